// Real public NeXus files from the shared folder (never copied into the
// repository). Each test skips when the folder is not there.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>

namespace kolt {
namespace {

const std::string folder = std::string(KOLT_REALDATA) + "/nexusformat-exampledata";

#define REALDATA_FILE(var, name)                                                         \
    const std::string var = folder + "/" + (name);                                       \
    if (!std::filesystem::exists(var)) GTEST_SKIP() << "real data file not available: " << var

TEST(RealData, OldLayoutPsiFilesAreUnknownSources) {
    for (const char* name : {"dmc01.h5", "sans2009n012333.hdf"}) {
        REALDATA_FILE(path, name);
        NexusType s;
        read_nexus(path, s);
        SCOPED_TRACE(name);
        EXPECT_TRUE(nexus_error);
        EXPECT_EQ(nexus_error_message, "read_nexus: unknown source");
        EXPECT_EQ(s.source, "unknown");
        EXPECT_EQ(s.instrument_name, "");
        EXPECT_EQ(s.npixels, 0);
        EXPECT_EQ(s.filename, path);
    }
}

// An ANSTO file with "entry1/data" but without "hmm_xy" takes the WOMBAT path.
TEST(RealData, AnstoFileWithoutHmmXyReportsMissingData) {
    REALDATA_FILE(path, "PLP0006018.nx.hdf");
    NexusType s;
    read_nexus(path, s);
    EXPECT_TRUE(nexus_error);
    EXPECT_EQ(nexus_error_message, "read_nexus_ansto_wombat: data not found in nexus.");
    EXPECT_EQ(s.source, "ansto-wombat");
    EXPECT_EQ(s.filcod, "PLP0006018");
    EXPECT_EQ(s.instrument_name, "wombat");
    EXPECT_EQ(s.user, "Arthur Smith");
    EXPECT_EQ(s.end_time, "2010-12-17 15:24:02");
    EXPECT_EQ(s.geometry, "NB");
    EXPECT_EQ(s.wavelength, 0.f);
    EXPECT_EQ(s.nframes, 0);
    EXPECT_EQ(s.npixels, 0);
    EXPECT_FALSE(s.is_monitor);
    EXPECT_FALSE(s.angles.allocated());
}

// The deflate-compressed, chunked "hmm" dataset reads through the ordinary
// array read; each frame's sum equals the file's own total counts.
TEST(RealData, CompressedChunkedCountsReadThroughTheArrayRead) {
    REALDATA_FILE(path, "PLP0006018.nx.hdf");
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    ASSERT_TRUE(file);
    const h5::Dataset hmm = h5::open_dataset(file.get(), "entry1/data/hmm");
    ASSERT_TRUE(hmm);
    {
        const h5::Plist create(H5Dget_create_plist(hmm.get()));
        ASSERT_TRUE(create);
        ASSERT_EQ(H5Pget_layout(create.get()), H5D_CHUNKED);
        ASSERT_GE(H5Pget_nfilters(create.get()), 1);
    }
    // Every chunk is in the file, as the counts check asks.
    const auto chunks = h5::chunk_count(hmm);
    ASSERT_TRUE(chunks);
    EXPECT_GT(chunks->needed, 0u);
    EXPECT_EQ(chunks->stored, chunks->needed);
    EXPECT_TRUE(h5::chunks_stored(hmm));
    const auto dims = h5::extent(hmm);
    ASSERT_TRUE(dims);
    EXPECT_EQ(*dims, (std::vector<hsize_t>{20, 1000, 221, 1}));
    const auto ext = h5::reversed_extents<4>(*dims);
    ASSERT_TRUE(ext);
    FArray<std::int32_t, 4> counts;
    ASSERT_TRUE(h5::allocate(counts, *ext));
    ASSERT_TRUE(h5::read_into(hmm, counts.data(), counts.size()));

    std::vector<std::int32_t> totals(20);
    ASSERT_TRUE(h5::read_values(h5::open_dataset(file.get(), "entry1/instrument/detector/total_counts"),
                                totals.data(), totals.size()));
    const std::size_t frame = counts.extent(0) * counts.extent(1) * counts.extent(2);
    for (std::size_t f = 0; f < 20; ++f) {
        long long sum = 0;
        for (std::size_t i = 0; i < frame; ++i) sum += counts.data()[f * frame + i];
        EXPECT_EQ(sum, totals[f]) << "frame " << f;
        EXPECT_GT(sum, 0);
    }
}

}  // namespace
}  // namespace kolt
