// The dataset-reading helpers: sizes that do not fit are refused, never overrun.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "nexus/h5.hpp"
#include "support/h5_fixture.hpp"
#include "support/tmpdir.hpp"

namespace kolt::h5 {
namespace {

class H5HelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("helpers.h5");
        {
            test::H5Fixture f(path);
            f.scalar("rank0", 1.5f);
            f.floats("one", {2.5f});
            f.floats("one_by_one", {3.5f}, {1, 1});
            f.floats("two", {4.f, 5.f});
            f.ints("three", {1, 2, 3});
            f.text("text5", "abcde");
            f.text("array_text", "xyz", 8, true);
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
    File file;
};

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
    EXPECT_EQ(nul_cut(buffer), "");  // no NUL in a full buffer
    std::string text = "kept";
    EXPECT_TRUE(read_text(open("text5"), 6, text));
    EXPECT_EQ(text, "abcde");
    EXPECT_TRUE(read_text(open("text5"), 3, text));  // cut to the buffer
    EXPECT_EQ(text, "");
    EXPECT_TRUE(read_text(open("array_text"), 20, text));
    EXPECT_EQ(text, "xyz");
    text = "kept";
    EXPECT_FALSE(read_text(open("names"), 80, text));  // variable-length strings
    EXPECT_FALSE(read_text(open("three"), 80, text));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(read_text_buffer(open("three"), 4, buffer));
    EXPECT_EQ(buffer, std::string(4, '\0'));
}

TEST_F(H5HelpersTest, VariableLengthNamesAreCutAndPadded) {
    std::vector<std::string> names;
    ASSERT_TRUE(read_vlen_texts(open("names"), 20, names));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "omega" + std::string(15, ' '));
    EXPECT_EQ(names[1], std::string(20, 'n'));
    EXPECT_FALSE(read_vlen_texts(open("array_text"), 20, names));
    EXPECT_EQ(names.size(), 2u);
}

TEST(ReversedExtents, LowerRankPadsHigherRankRefused) {
    EXPECT_EQ(reversed_extents<3>({2, 3, 4}), (std::array<std::size_t, 3>{4, 3, 2}));
    EXPECT_EQ(reversed_extents<4>({2, 3, 4}), (std::array<std::size_t, 4>{4, 3, 2, 1}));
    EXPECT_FALSE(reversed_extents<3>({1, 2, 3, 4}).has_value());
    EXPECT_FALSE(reversed_extents<3>({1, 2, hsize_t{1} << 40}).has_value());
}

}  // namespace
}  // namespace kolt::h5
