// The dataset-reading helpers: sizes that do not fit are refused, never overrun.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include "support/h5_fixture.hpp"
#include "support/tmpdir.hpp"

namespace kolt::h5 {
namespace {

class H5HelpersTest : public ::testing::Test {
protected:
    // The fixture is written in an inner scope, so the H5Fixture is destroyed before
    // open_read_only opens the same path for reading.
    void SetUp() override {
        path = dir.file("helpers.h5");
        {
            test::H5Fixture f(path);
            f.scalar("rank0", 1.5f);
            f.floats("one", {2.5f});
            // One value in a rank-2 extent of 1 by 1: ScalarReadNeedsExactlyOneValue expects it to
            // read as a scalar, just like rank 0 and a single element of rank 1.
            f.floats("one_by_one", {3.5f}, {1, 1});
            f.floats("two", {4.f, 5.f});
            f.ints("three", {1, 2, 3});
            f.text("text5", "abcde");
            f.text("array_text", "xyz", 8, true);
            // The second name has 30 characters, longer than the 20 that
            // VariableLengthNamesAreCutAndPadded allows, so that test sees it cut.
            f.vlen_texts("names", {"omega", std::string(30, 'n')});
            ASSERT_TRUE(f.ok());
        }
        file = open_read_only(path);
        ASSERT_TRUE(file);
    }
    Dataset open(const char* name) { return open_dataset(file.get(), name); }
    test::TempDir dir;
    std::string path;
    ErrorPrintingOff quiet;
    // Members are destroyed in reverse order, so file is closed before quiet and before dir
    // removes the temporary directory.
    File file;
};

// A failed read leaves v unchanged: after the three refusals, v still holds 3.5 from the 1-by-1
// read.
TEST_F(H5HelpersTest, ScalarReadNeedsExactlyOneValue) {
    float v = -1.f;
    EXPECT_TRUE(read_scalar(open("rank0"), v));
    EXPECT_EQ(v, 1.5f);
    EXPECT_TRUE(read_scalar(open("one"), v));
    EXPECT_EQ(v, 2.5f);
    EXPECT_TRUE(read_scalar(open("one_by_one"), v));
    EXPECT_EQ(v, 3.5f);
    EXPECT_FALSE(read_scalar(open("two"), v));
    EXPECT_FALSE(read_scalar(open("missing"), v));
    EXPECT_FALSE(read_scalar(open("text5"), v));
    EXPECT_EQ(v, 3.5f);
}

// The integer dataset has 3 values. Counts of 2 and 4 are refused without writing to dest. The
// exact count converts the three values to float and leaves dest[3] at 9.
TEST_F(H5HelpersTest, FixedCountReadsRefuseOtherSizes) {
    std::array<float, 4> dest{9.f, 9.f, 9.f, 9.f};
    EXPECT_FALSE(read_values(open("three"), dest.data(), 2));
    EXPECT_FALSE(read_values(open("three"), dest.data(), 4));
    EXPECT_EQ(dest, (std::array<float, 4>{9.f, 9.f, 9.f, 9.f}));
    EXPECT_TRUE(read_values(open("three"), dest.data(), 3));
    EXPECT_EQ(dest, (std::array<float, 4>{1.f, 2.f, 3.f, 9.f}));
}

TEST_F(H5HelpersTest, FixedTextReads) {
    std::string buffer;
    EXPECT_TRUE(read_text_buffer(open("text5"), 5, buffer));
    EXPECT_EQ(buffer, "abcde");
    // "abcde" fills all 5 bytes, so nul_cut finds no terminator and gives an empty string rather
    // than the text.
    EXPECT_EQ(nul_cut(buffer), "");  // no NUL in a full buffer
    std::string text = "kept";
    EXPECT_TRUE(read_text(open("text5"), 6, text));
    EXPECT_EQ(text, "abcde");
    // A 3-byte buffer holds only part of the 5 characters, and the result is empty rather than
    // "abc".
    EXPECT_TRUE(read_text(open("text5"), 3, text));  // cut to the buffer
    EXPECT_EQ(text, "");
    EXPECT_TRUE(read_text(open("array_text"), 20, text));
    EXPECT_EQ(text, "xyz");
    text = "kept";
    EXPECT_FALSE(read_text(open("names"), 80, text));  // variable-length strings
    EXPECT_FALSE(read_text(open("three"), 80, text));
    // A refused read_text leaves its output as it was, here "kept".
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(read_text_buffer(open("three"), 4, buffer));
    // read_text_buffer refuses the integers but still leaves the buffer as 4 NUL bytes.
    EXPECT_EQ(buffer, std::string(4, '\0'));
}

TEST_F(H5HelpersTest, VariableLengthNamesAreCutAndPadded) {
    std::vector<std::string> names;
    ASSERT_TRUE(read_vlen_texts(open("names"), 20, names));
    ASSERT_EQ(names.size(), 2u);
    // Names shorter than the width are padded with spaces, e.g. "omega" (5) plus 15 spaces makes
    // 20. The 30-character name is cut to 20.
    EXPECT_EQ(names[0], "omega" + std::string(15, ' '));
    EXPECT_EQ(names[1], std::string(20, 'n'));
    // Fixed-length text is refused here, and names keeps its two earlier entries.
    EXPECT_FALSE(read_vlen_texts(open("array_text"), 20, names));
    EXPECT_EQ(names.size(), 2u);
}

// Every file format and chunk index (old B-tree, fixed and extensible arrays,
// new B-tree, single chunk) gives the chunks that are in the file.
TEST(ChunkCount, ChunksInTheFileAreCountedWhateverTheirIndex) {
    test::TempDir dir;
    // All four combinations of format and maximum extent rewrite the same path, so each pass reads
    // only the file it has just written.
    for (const bool latest : {false, true}) {
        for (const bool unlimited : {false, true}) {
            SCOPED_TRACE(testing::Message() << (latest ? "latest format" : "oldest format")
                                            << (unlimited ? ", unlimited" : ", fixed"));
            const std::string path = dir.file("chunks.h5");
            {
                test::H5Fixture f(path, latest);
                // A 6-by-4 extent in 2-by-4 chunks needs 6/2 = 3 chunks.
                const std::vector<hsize_t> dims{6, 4}, chunk{2, 4};
                const std::vector<std::int32_t> values(24, 7);
                f.chunked_ints("none", {.dims = dims, .chunk = chunk, .unlimited = unlimited});
                // Two raw chunks at rows 0 and 4 make 2 of the 3 stored. 32 bytes is one chunk of
                // 8 four-byte integers, so the text is used for each chunk.
                f.chunked_ints("part", {.dims = dims,
                                        .chunk = chunk,
                                        .unlimited = unlimited,
                                        .raw_chunks = {{0, 0}, {4, 0}},
                                        .raw_bytes = std::string(32, '\1')});
                f.chunked_ints("all", {.dims = dims, .chunk = chunk, .values = values, .deflate = true,
                                       .unlimited = unlimited});
                f.chunked_ints("single", {.dims = {2, 4}, .chunk = {2, 4}, .values = std::vector<std::int32_t>(8, 1),
                                          .unlimited = unlimited});
                // A zero extent needs no chunks, and a contiguous dataset counts as 0 needed and 0
                // stored.
                f.chunked_ints("empty", {.dims = {0, 4}, .chunk = {2, 4}, .unlimited = unlimited});
                f.ints("contiguous", {1, 2, 3});
                ASSERT_TRUE(f.ok());
            }
            ErrorPrintingOff quiet;
            const File file = open_read_only(path);
            ASSERT_TRUE(file);
            struct Case {
                const char* name;
                hsize_t needed, stored;
            };
            for (const Case c : {Case{"none", 3, 0}, Case{"part", 3, 2}, Case{"all", 3, 3}, Case{"single", 1, 1},
                                 Case{"empty", 0, 0}, Case{"contiguous", 0, 0}}) {
                SCOPED_TRACE(c.name);
                const Dataset ds = open_dataset(file.get(), c.name);
                const auto count = chunk_count(ds);
                ASSERT_TRUE(count);
                EXPECT_EQ(count->needed, c.needed);
                EXPECT_EQ(count->stored, c.stored);
                // chunks_stored is true only when every needed chunk is stored: "none" (3, 0)
                // gives false, while "empty" (0, 0) gives true.
                EXPECT_EQ(chunks_stored(ds), c.stored == c.needed);
            }
            std::vector<std::int32_t> read(24);
            EXPECT_TRUE(read_into(open_dataset(file.get(), "all"), read.data(), read.size()));
            EXPECT_EQ(read, std::vector<std::int32_t>(24, 7));
            // A dataset that cannot be opened gives no count at all, rather than zeros.
            EXPECT_FALSE(chunk_count(open_dataset(file.get(), "missing")));
        }
    }
}

TEST(ReversedExtents, LowerRankPadsHigherRankRefused) {
    // The extents come back in reverse order.
    EXPECT_EQ(reversed_extents<3>({2, 3, 4}), (std::array<std::size_t, 3>{4, 3, 2}));
    // A rank below N is padded with trailing 1s.
    EXPECT_EQ(reversed_extents<4>({2, 3, 4}), (std::array<std::size_t, 4>{4, 3, 2, 1}));
    EXPECT_FALSE(reversed_extents<3>({1, 2, 3, 4}).has_value());
    // An extent of 2 to the 40th is refused even at a rank that fits.
    EXPECT_FALSE(reversed_extents<3>({1, 2, hsize_t{1} << 40}).has_value());
}

}  // namespace
}  // namespace kolt::h5
