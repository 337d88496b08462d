// Scans written again by the usual tools: h5repack with its filter and
// layout options, and names written the way h5py writes a growing list. Each
// gives the record of the original scan. The tools are run as programs; a
// test skips, saying why, when they are not installed (scripts/setup
// installs them).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <kolt/nexus/h5.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

bool runs(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool h5repack_available() { return runs("command -v h5repack"); }

bool h5py_available() { return runs("/usr/bin/python3 -c 'import h5py'"); }

struct Scan {
    const char* name;
    std::function<bool(const std::string&)> write;
};

const std::vector<Scan>& scans() {
    static const std::vector<Scan> all = {
        {"OXR", [](const std::string& p) { return test::write_example_oxr(p, test::ExampleScan{}); }},
        {"ZEBRA", [](const std::string& p) { return test::write_example_zebra(p); }},
        {"DMC", [](const std::string& p) { return test::write_example_dmc(p); }},
        {"WOMBAT", [](const std::string& p) { return test::write_example_wombat(p); }},
    };
    return all;
}

struct Repack {
    const char* name;     // what the case tries, as a test name
    const char* options;  // h5repack's options
};

// Filters as h5repack lists them apply in the order given (the first one
// applied first when writing).
const Repack repacks[] = {
    {"Gzip1", "-f GZIP=1"},
    {"Gzip9", "-f GZIP=9"},
    {"ShuffleThenGzip", "-f SHUF -f GZIP=5"},
    {"GzipThenShuffle", "-f GZIP=5 -f SHUF"},
    {"GzipThenFletcher", "-f GZIP=6 -f FLET"},
    {"FletcherThenGzip", "-f FLET -f GZIP=6"},
    {"SzipNN", "-f SZIP=8,NN"},
    {"SzipEC", "-f SZIP=8,EC"},
    {"Szip2NN", "-f SZIP=2,NN"},  // the smallest and largest blocks
    {"Szip32NN", "-f SZIP=32,NN"},
    {"SzipThenShuffle", "-f SZIP=8,NN -f SHUF"},
    {"ShuffleThenSzipThenFletcher", "-f SHUF -f SZIP=8,NN -f FLET"},
    {"ScaleOffsetIntegers", "-f SOFF=0,IN"},
    {"ScaleOffsetIntegersThenGzip", "-f SOFF=0,IN -f GZIP=5"},
    {"ScaleOffsetDecimalScale", "-f SOFF=2,DS"},
    {"Chunks7", "-l CHUNK=7"},
    {"Chunks2x3Gzip", "-l CHUNK=2x3 -f GZIP=4"},
    {"Chunks1x2x3Shuffle", "-l CHUNK=1x2x3 -f SHUF -f GZIP=1"},
};

struct Case {
    std::size_t scan;
    Repack repack;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << scans()[c.scan].name << " through h5repack " << c.repack.options;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (std::size_t s = 0; s < scans().size(); ++s)
        for (const Repack& r : repacks) out.push_back({s, r});
    return out;
}

// Reads `path`: the record, or the error message.
std::string record_of(const std::string& path, const std::string& as_name) {
    NexusType scan;
    read_nexus(path, scan);
    if (nexus_error) return "error: " + nexus_error_message;
    scan.filename = as_name;  // the names differ, not the scans
    scan.filcod = as_name;
    return test::shown(scan);
}

class Repacked : public testing::TestWithParam<Case> {};

TEST_P(Repacked, GivesTheOriginalRecord) {
    if (!h5repack_available()) GTEST_SKIP() << "h5repack (hdf5-tools) is not installed";
    const Case& c = GetParam();
    test::TempDir dir;
    const std::string original = dir.file("original.h5"), path = dir.file("repacked.h5");
    ASSERT_TRUE(scans()[c.scan].write(original));
    const std::string expected = record_of(original, "scan");
    ASSERT_EQ(expected.rfind("error: ", 0), std::string::npos) << expected;
    ASSERT_TRUE(runs("h5repack " + std::string(c.repack.options) + " " + original + " " + path))
        << "h5repack " << c.repack.options;
    EXPECT_EQ(record_of(path, "scan"), expected) << "h5repack " << c.repack.options;
}

INSTANTIATE_TEST_SUITE_P(Tools, Repacked, testing::ValuesIn(cases()), [](const testing::TestParamInfo<Case>& info) {
    return std::string(scans()[info.param.scan].name) + "_" + info.param.repack.name;
});

// n-bit through h5repack on the datasets of numbers (h5repack 1.10 itself
// crashes when it packs variable-length names).
TEST(Repacked, NbitOnTheCountsAndAngles) {
    if (!h5repack_available()) GTEST_SKIP() << "h5repack (hdf5-tools) is not installed";
    test::TempDir dir;
    const std::string original = dir.file("original.h5"), path = dir.file("repacked.h5");
    ASSERT_TRUE(scans()[0].write(original));
    const std::string expected = record_of(original, "scan");
    ASSERT_TRUE(runs("h5repack -f entry0/data_scan/detector_data/data,entry0/data_scan/scanned_variables/data:NBIT "
                     "-f entry0/wavelength:NBIT " +
                     original + " " + path));
    EXPECT_EQ(record_of(path, "scan"), expected);
}

// The names of the scanned variables as h5py writes a list that grows: an
// empty dataset of unlimited extent in deflated chunks of 1024 names, made
// larger, then written.
const char* const h5py_names = R"(
import sys, h5py
with h5py.File(sys.argv[1], 'r+') as f:
    path = sys.argv[2]
    names = [n.decode() if isinstance(n, bytes) else n for n in f[path][()]]
    del f[path]
    d = f.create_dataset(path, shape=(0,), maxshape=(None,), dtype=h5py.string_dtype(), compression='gzip')
    d.resize((len(names),))
    d[:] = names
)";

TEST(WrittenByH5py, GrowingListOfNamesGivesTheOriginalRecord) {
    if (!h5py_available()) GTEST_SKIP() << "h5py (python3-h5py) is not installed";
    test::TempDir dir;
    const std::string original = dir.file("original.h5"), path = dir.file("h5py.h5"), script = dir.file("names.py");
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(h5py_names, f);
        std::fclose(f);
    }
    ASSERT_TRUE(scans()[0].write(original));
    ASSERT_TRUE(scans()[0].write(path));
    ASSERT_TRUE(
        runs("/usr/bin/python3 " + script + " " + path + " entry0/data_scan/scanned_variables/variables_names/name"));
    EXPECT_EQ(record_of(path, "scan"), record_of(original, "scan"));
}

// Many names in h5py's chunks of 1024: every chunk full or partly written.
TEST(WrittenByH5py, NamesInChunksOf1024ReadAsWritten) {
    if (!h5py_available()) GTEST_SKIP() << "h5py (python3-h5py) is not installed";
    test::TempDir dir;
    const std::string path = dir.file("names.h5");
    for (const int n : {130, 1024, 2500}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(runs("/usr/bin/python3 -c \"import h5py\nwith h5py.File('" + path +
                         "', 'w') as f:\n d = f.create_dataset('names', shape=(0,), maxshape=(None,), "
                         "dtype=h5py.string_dtype(), compression='gzip')\n d.resize((" +
                         std::to_string(n) + ",))\n d[:] = ['variable %d' % i for i in range(" + std::to_string(n) +
                         ")]\""));
        h5::ErrorPrintingOff quiet;
        const h5::File file = h5::open_read_only(path);
        const h5::Dataset ds = h5::open_dataset(file.get(), "names");
        std::vector<std::string> texts;
        std::string why;
        ASSERT_TRUE(h5::read_vlen_texts(ds, 16, texts, &why)) << why;
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; i += 97) {
            std::string want = "variable " + std::to_string(i);
            want.resize(16, ' ');
            EXPECT_EQ(texts[static_cast<std::size_t>(i)], want);
        }
    }
}

}  // namespace
}  // namespace kolt
