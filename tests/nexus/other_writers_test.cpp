// Scans written again by the usual tools: h5repack with its filter and
// layout options, and names written the way h5py writes a growing list. Each
// gives the record of the original scan. Filter pipelines that h5py's
// low-level calls set read as HDF5 reads them back, or are refused where it
// does not. The tools are run as programs; a test skips, saying why, when
// they are not installed (scripts/setup installs them).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/nexus_type.hpp>
#include "support/child_peak.hpp"
#include "support/h5_fixture.hpp"
#include "support/nexus_roundtrip.hpp"
#include "support/program_run.hpp"
#include "support/tmpdir.hpp"

namespace kolt {
namespace {

using test::h5py_available;
using test::runs;

bool h5repack_available() { return runs("command -v h5repack"); }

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

// Reads `path`: the record, named "scan" whatever the file's name, or the
// error message.
std::string record_of(const std::string& path) {
    NexusType scan;
    read_nexus(path, scan);
    if (nexus_error) return "error: " + nexus_error_message;
    scan.filename = "scan";  // the names differ, not the scans
    scan.filcod = "scan";
    return test::shown(scan);
}

class Repacked : public testing::TestWithParam<Case> {};

TEST_P(Repacked, GivesTheOriginalRecord) {
    if (!h5repack_available()) GTEST_SKIP() << "h5repack (hdf5-tools) is not installed";
    const Case& c = GetParam();
    test::TempDir dir;
    const std::string original = dir.file("original.h5"), path = dir.file("repacked.h5");
    ASSERT_TRUE(scans()[c.scan].write(original));
    const std::string expected = record_of(original);
    ASSERT_EQ(expected.rfind("error: ", 0), std::string::npos) << expected;
    ASSERT_TRUE(runs("h5repack " + std::string(c.repack.options) + " " + original + " " + path))
        << "h5repack " << c.repack.options;
    EXPECT_EQ(record_of(path), expected) << "h5repack " << c.repack.options;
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
    const std::string expected = record_of(original);
    ASSERT_TRUE(runs("h5repack -f entry0/data_scan/detector_data/data,entry0/data_scan/scanned_variables/data:NBIT "
                     "-f entry0/wavelength:NBIT " +
                     original + " " + path));
    EXPECT_EQ(record_of(path), expected);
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
    EXPECT_EQ(record_of(path), record_of(original));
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

// The names of the scanned variables kept as a log by h5py: `count` names
// (the scan's own, then counters whose values are zeros) written block by
// block into chunks of `block` names, the file flushed after each block as
// a log is (which keeps the global heap collections at 4 KiB); then every
// other name of each block written again `rewrites` times, block after
// block, the same texts. Each rewrite removes the old string and stores the
// new one in a collection with room, mostly the one it left, under that
// collection's next index: the indexes climb while the file does not grow.
// Prints "same" when h5py reads every name back.
const char* const h5py_rewritten_names = R"(
import sys, h5py, numpy as np
path, count, block, rewrites = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
table, names_path = 'entry0/data_scan/scanned_variables/data', 'entry0/data_scan/scanned_variables/variables_names/name'
with h5py.File(path, 'r+') as f:
    names = [n.decode() for n in f[names_path][()]]
    names += ['counter %05d' % i for i in range(len(names), count)]
    data = f[table][()]
    data = np.vstack([data, np.zeros((count - len(data), data.shape[1]), data.dtype)])
    del f[table], f[names_path]
    f.create_dataset(table, data=data)
    d = f.create_dataset(names_path, shape=(0,), maxshape=(None,), chunks=(block,), dtype=h5py.string_dtype())
    for s in range(0, count, block):
        d.resize((min(count, s + block),))
        d[s:] = names[s:s + block]
        f.flush()
    for s in range(0, count, block):
        for r in range(rewrites):
            d[s:s + block:2] = names[s:s + block:2]
with h5py.File(path, 'r') as f:
    print('same' if [n.decode() for n in f[names_path][()]] == names else 'other')
)";

// 4,800 names in blocks of 100, rewritten 250 times: the 38 collections of
// 4 KiB that hold them reach indexes near 16,000, and the tables HDF5 makes
// for them take 21 MB, above twice the file (350 KB) and 16 MiB but far
// below the ceiling within which writers' rewrites are read. The scan is
// read as the original.
TEST(WrittenByH5py, NamesRewrittenManyTimesGiveTheOriginalRecord) {
    if (!h5py_available()) GTEST_SKIP() << "h5py (python3-h5py) is not installed";
    test::TempDir dir;
    const std::string original = dir.file("original.h5"), path = dir.file("h5py.h5");
    ASSERT_TRUE(scans()[0].write(original));
    ASSERT_TRUE(scans()[0].write(path));
    const std::string script = dir.write("rewrite.py", h5py_rewritten_names);
    const test::RunResult run = test::run_program("/usr/bin/python3", dir.path(), script + " " + path + " 4800 100 250");
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_EQ(run.out, "same\n");
    const std::string expected = record_of(original);
    ASSERT_EQ(expected.rfind("error: ", 0), std::string::npos) << expected;
    EXPECT_EQ(record_of(path), expected);
}

// The names of the scanned variables in chunks of 2, gzip-compressed or not,
// copied by h5copy into a file of fewer address and length bytes: the copy
// keeps each chunk at its size in the file it came from and holds the names
// in the first part of it, which HDF5 reads. From a file of 8-byte addresses
// into one of 4-byte ones: 16 bytes a name, the names in the first 12; from
// one of 4-byte addresses into one of 2-byte ones: 12 bytes a name, the
// names in the first 10. The source is the scan copied by h5copy into a file
// of its sizes, its names then written again in chunks by h5py.
TEST(CopiedByH5copy, NamesInChunksIntoAFileOfFewerAddressBytes) {
    if (!runs("command -v h5copy")) GTEST_SKIP() << "h5copy (hdf5-tools) is not installed";
    if (!h5py_available()) GTEST_SKIP() << "h5py (python3-h5py) is not installed";
    const std::string names = "entry0/data_scan/scanned_variables/variables_names/name";
    // A file of n-byte addresses and lengths holding nothing.
    const auto empty_file = [](const std::string& path, int n) {
        const std::string sizes = std::to_string(n) + ", " + std::to_string(n);
        return runs("/usr/bin/python3 -c \"import h5py\np = h5py.h5p.create(h5py.h5p.FILE_CREATE)\n"
                    "p.set_sizes(" + sizes + ")\nh5py.h5f.create(b'" + path + "', fcpl=p).close()\"");
    };
    const auto h5copy = [](const std::string& from, const std::string& to) {
        return runs("h5copy -i " + from + " -o " + to + " -s /entry0 -d /entry0");
    };
    const struct {
        int from, to;  // address and length bytes of the source and of the copy
    } cases[] = {{8, 4}, {4, 2}};
    for (const auto& c : cases)
        for (const bool gzip : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.from << "-byte into " << c.to << "-byte addresses, "
                                            << (gzip ? "gzip" : "unfiltered"));
            test::TempDir dir;
            const std::string original = dir.file("original.h5"), source = dir.file("source.h5"),
                              path = dir.file("copy.h5");
            ASSERT_TRUE(scans()[0].write(original));
            ASSERT_TRUE(empty_file(source, c.from) && h5copy(original, source));
            ASSERT_TRUE(runs("/usr/bin/python3 -c \"import h5py\nwith h5py.File('" + source + "', 'r+') as f:\n"
                             " n = f['" + names + "'][()]\n del f['" + names + "']\n f.create_dataset('" + names +
                             "', data=n, chunks=(2,), dtype=h5py.string_dtype()" +
                             (gzip ? ", compression='gzip'" : "") + ")\""));
            ASSERT_TRUE(empty_file(path, c.to) && h5copy(source, path));
            EXPECT_EQ(record_of(path), record_of(original));
        }
}

// Files of a dataset "d" through the filters given (in the order they are
// applied when writing), set through h5py's low-level calls, with the values
// beside it unfiltered as "v". Arguments: "write" or "read", a directory,
// then name=values:stage,stage,...[:stage,...], the stages after the second
// colon left out of every chunk by its filter mask (each chunk made through
// the others, then stored as it is). Writing makes <name>.h5; reading prints
// "hdf5 <version of the HDF5 h5py runs>", then "<name> same" (h5py reads the
// values written), "<name> other" (other values, or a failed read), "<name>
// crash" or "<name> no-szip" (HDF5 has no szip encoder). Each file is
// written and read in a child of its own, the reading in another process
// than the writing, so that no buffer HDF5 left filled while writing is
// taken again while reading (run with new blocks of the heap filled, bytes
// HDF5 leaves unwritten show).
// Values: "bytes", one chunk of 100 32-bit integers whose bytes are i, i, i,
// i, so that a shuffle undone on another number of elements mixes them up;
// "f32-deflate-sized" and "f32-szip-sized", one chunk of 48 floats whose
// bytes that stage stores in exactly 192 bytes, their own size
// ("f32be-deflate-sized": big-endian floats); the others
// 240 counts like those of a detector (3 to 403), in chunks of 48: "i32"
// 32-bit integers, "i12", "i27", "i28" integers of that many significant
// bits (in 2 bytes, 4, 4: HDF5 1.14 opens no type of more unused bits),
// "u8" bytes (the counts modulo 128), "f32" floats, "f64" doubles,
// "f64-odd" doubles of 1 for odd counts and 0 for even ones,
// "f32-ones-first" floats whose first chunk holds ones; "i32-single",
// "i12-single", ... in chunks of one value, "i12-pairs" of two.
const char* const h5py_pipelines = R"(
import os, sys, h5py, numpy as np
from h5py import h5d, h5f, h5p, h5s, h5t, h5z
szip = h5z.filter_avail(h5z.FILTER_SZIP) and \
    h5z.get_filter_info(h5z.FILTER_SZIP) & h5z.FILTER_CONFIG_ENCODE_ENABLED
z, x = np.meshgrid(np.arange(6), np.arange(8), indexing='ij')
counts = np.concatenate([3 + np.round(400 * np.exp(-((z - 2.5)**2 + (x - 3.5)**2) / 4 - (f - 2)**2)).ravel()
                         for f in range(5)])
def pipeline(chunk, stages):
    dcpl = h5p.create(h5p.DATASET_CREATE)
    dcpl.set_chunk((chunk,))
    for s in stages:
        {'shuffle': lambda: dcpl.set_shuffle(),
         'nbit': lambda: dcpl.set_filter(h5z.FILTER_NBIT, h5z.FLAG_OPTIONAL),
         'scaleoffset-full': lambda: dcpl.set_scaleoffset(h5z.SO_INT, 32),
         'scaleoffset': lambda: dcpl.set_scaleoffset(h5z.SO_INT, 0),
         'scaleoffset7': lambda: dcpl.set_scaleoffset(h5z.SO_INT, 7),
         'scaleoffset9': lambda: dcpl.set_scaleoffset(h5z.SO_INT, 9),
         'scaleoffset-decimal': lambda: dcpl.set_scaleoffset(h5z.SO_FLOAT_DSCALE, 0),
         'deflate': lambda: dcpl.set_deflate(6),
         'fletcher32': lambda: dcpl.set_fletcher32(),
         'szip': lambda: dcpl.set_szip(h5z.SZIP_NN_OPTION_MASK, 8)}[s]()
    return dcpl
def sized(stage, t):
    # Finite floats, some of them ones, tried until the stage, applied to
    # them as type t, stores them in as many bytes as they take.
    for seed in range(100000):
        rng = np.random.default_rng(seed)
        v = (rng.integers(0, 2**31, 48).astype(np.uint32) & 0xBFFFFFFF).view(np.float32)
        v[30 + seed % 19:] = 1
        fapl = h5p.create(h5p.FILE_ACCESS)
        fapl.set_fapl_core(backing_store=False)
        f = h5f.create(b'sized%d.h5' % seed, h5f.ACC_TRUNC, fapl=fapl)
        d = h5d.create(f, b'd', t, h5s.create_simple((48,)), dcpl=pipeline(48, [stage]))
        d.write(h5s.ALL, h5s.ALL, v)
        mask, data = d.read_direct_chunk((0,))
        f.close()
        if mask == 0 and len(data) == 192:
            return v
def values(kind):
    if kind == 'bytes':
        return h5t.STD_I32LE, (np.arange(100, dtype=np.uint32) * 0x01010101).view(np.int32), 100
    if kind == 'u8':
        return h5t.STD_U8LE, (counts % 128).astype(np.uint8), 48
    if kind == 'f32':
        return h5t.IEEE_F32LE, counts.astype(np.float32), 48
    if kind == 'f64':
        return h5t.IEEE_F64LE, counts.astype(np.float64), 48
    if kind == 'f64-odd':
        return h5t.IEEE_F64LE, (counts % 2).astype(np.float64), 48
    if kind == 'f32-ones-first':
        v = counts.astype(np.float32)
        v[:48] = 1
        return h5t.IEEE_F32LE, v, 48
    if kind.endswith('-sized'):
        t = h5t.IEEE_F32BE if kind.startswith('f32be') else h5t.IEEE_F32LE
        return t, sized(kind.split('-')[1], t), 48
    bits = int(kind[1:].split('-')[0])
    t = (h5t.STD_I16LE if bits <= 16 else h5t.STD_I32LE).copy()
    t.set_precision(bits)
    chunk = {'single': 1, 'pairs': 2}.get(kind.split('-')[-1], 48)
    return t, counts.astype(np.int32), chunk
def write(path, kind, stages, skipped):
    t, v, chunk = values(kind)
    with h5py.File(path, 'w') as f:
        space = h5s.create_simple(v.shape)
        d = h5d.create(f.id, b'd', t, space, dcpl=pipeline(chunk, stages))
        if skipped:
            made = h5d.create(f.id, b'made', t, space, dcpl=pipeline(chunk, [s for s in stages if s not in skipped]))
            made.write(h5s.ALL, h5s.ALL, v)
            mask = sum(1 << stages.index(s) for s in skipped)
            for start in range(0, len(v), chunk):
                d.write_direct_chunk((start,), made.read_direct_chunk((start,))[1], mask)
            del f['made']
        else:
            d.write(h5s.ALL, h5s.ALL, v)
        h5d.create(f.id, b'v', t, space).write(h5s.ALL, h5s.ALL, v)
def read(path):
    with h5py.File(path, 'r') as f:
        return 'same' if np.array_equal(f['d'][()], f['v'][()]) else 'other'
mode, folder = sys.argv[1:3]
if mode == 'read':
    print('hdf5', h5py.version.hdf5_version, flush=True)
for arg in sys.argv[3:]:
    name, pipeline_text = arg.split('=')
    kind, stages, skipped = (pipeline_text + ':').split(':')[:3]
    stages, skipped = stages.split(','), [s for s in skipped.split(',') if s]
    path = folder + '/' + name + '.h5'
    if 'szip' in stages + kind.split('-') and not szip:
        if mode == 'read':
            print(name, 'no-szip', flush=True)
        continue
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
        try:
            said = write(path, kind, stages, skipped) if mode == 'write' else read(path)
        except Exception:
            said = 'other'
        os.write(w, (said or '').encode())
        os._exit(0)
    os.close(w)
    said = os.read(r, 64).decode()
    os.close(r)
    os.waitpid(pid, 0)
    if mode == 'read':
        print(name, said or 'crash', flush=True)
)";

// HDF5 from 1.14.4 on fails the read of a scale-offset chunk whose header
// keeps every bit of the type (its values stored whole), which earlier
// versions read and every version writes: where that makes a difference, a
// case says what each gives.
bool fails_whole_scaleoffset_chunks(unsigned major, unsigned minor, unsigned release) {
    return std::tie(major, minor, release) >= std::make_tuple(1u, 14u, 4u);
}

struct Pipeline {
    const char* name;      // what the case tries, as a test name
    const char* pipeline;  // the values, then the stages in the order they are applied when writing
    const char* h5py;      // how h5py reads it back: "same" or "other" ("": either)
    std::string why;       // the start of the refusal; empty: read as written
    // As h5py and the project read it through HDF5 1.14.4 and later, where
    // that differs (null: as above).
    const char* h5py_later = nullptr;
    const char* why_later = nullptr;
};

void PrintTo(const Pipeline& p, std::ostream* os) { *os << p.pipeline; }

const std::string misread = "is stored through a filter pipeline that HDF5 does not read back as written";
const std::string other_values =
    "is stored through a filter pipeline that HDF5 reads back as other values than were written";
const char* const whole_chunk = "has a scale-offset chunk that keeps its values whole, which HDF5 ";

const Pipeline pipelines[] = {
    // n-bit of a type that needs no packing and scale-offset at full
    // precision pass the data through, giving HDF5's whole buffer: after a
    // deflate stage that buffer is larger than the data, and a shuffle or
    // Fletcher-32 stage read after it works on the wrong size
    {"ShuffleNbitDeflate", "bytes:shuffle,nbit,deflate", "other", misread},
    {"ShuffleNbitDeflateFletcher", "bytes:shuffle,nbit,deflate,fletcher32", "other", misread},
    {"ShuffleScaleOffsetDeflate", "bytes:shuffle,scaleoffset-full,deflate", "other", misread},
    {"FletcherNbitDeflate", "bytes:fletcher32,nbit,deflate", "other", misread},
    // nothing read after the whole buffer
    {"NbitDeflate", "bytes:nbit,deflate", "same", ""},
    {"NbitShuffleDeflate", "bytes:nbit,shuffle,deflate", "same", ""},
    // read before it, szip, scale-offset that unpacks and a shuffle that is
    // undone leave a buffer of exactly their data
    {"ShuffleNbitSzip", "bytes:shuffle,nbit,szip", "same", ""},
    {"ShuffleNbitScaleOffsetDeflate", "bytes:shuffle,nbit,scaleoffset,deflate", "same", ""},
    {"FletcherNbitShuffleDeflate", "bytes:fletcher32,nbit,shuffle,deflate", "same", ""},
    // read after it, szip and deflate stop where their data end
    {"SzipNbitDeflate", "bytes:szip,nbit,deflate", "same", ""},
    {"DeflateNbitFletcher", "bytes:deflate,nbit,fletcher32", "same", ""},
    {"ShuffleDeflateNbitDeflate", "bytes:shuffle,deflate,nbit,deflate", "same", ""},
    // a stage that keeps only some bits of each value (n-bit that packs,
    // scale-offset of a decimal scale or of fewer bits than the integer's,
    // szip of pixels that are not whole bytes) given other bytes than the
    // values: bits are lost
    {"ShuffleNbit12", "i12:shuffle,nbit", "other", other_values},
    {"ShuffleScaleOffset9", "i32:shuffle,scaleoffset9", "other", other_values},
    {"Nbit12Szip", "i12:nbit,szip", "other", other_values},
    {"Nbit12ShuffleSzip", "i12:nbit,shuffle,szip", "other", other_values},
    {"ScaleOffset9Szip12", "i12:scaleoffset9,szip,deflate", "other", other_values},
    // a decimal scale-offset stage given other bytes than the values keeps
    // them whole in a chunk whose header keeps every bit of the type (as
    // the shuffled counts and the outputs of deflate and szip of their own
    // size are kept): read, where HDF5 reads such chunks; a chunk that keeps
    // fewer bits (shuffled ones) loses some
    {"ShuffleScaleOffsetDecimal", "f32:shuffle,scaleoffset-decimal", "same", "", "other", whole_chunk},
    {"DeflateToTheChunkScaleOffsetDecimal", "f32-deflate-sized:deflate,scaleoffset-decimal", "same", "", "other",
     whole_chunk},
    {"SzipToTheChunkScaleOffsetDecimal", "f32-szip-sized:szip,scaleoffset-decimal", "same", "", "other",
     whole_chunk},
    // (big-endian: HDF5 keeps the values in the order of the machine that
    // wrote them, and turns them back to the type's)
    {"DeflateToTheChunkScaleOffsetDecimalBigEndian", "f32be-deflate-sized:deflate,scaleoffset-decimal", "same", "",
     "other", whole_chunk},
    {"ShuffleOfOnesScaleOffsetDecimal", "f32-ones-first:shuffle,scaleoffset-decimal", "other", other_values},
    // given the values, or bytes a stage before left as they were: read
    {"Nbit12ShuffleDeflate", "i12:nbit,shuffle,deflate", "same", ""},
    {"ScaleOffset9DeflateShuffleSzip", "i32:scaleoffset9,deflate,shuffle,szip", "same", ""},
    {"PassThroughNbitScaleOffset9", "i32:nbit,scaleoffset9,deflate", "same", ""},
    {"ShuffleOfBytesScaleOffset7", "u8:shuffle,scaleoffset7", "same", ""},
    // automatic scale-offset keeps every bit of any bytes
    {"ShuffleScaleOffsetAutomaticDeflate", "bytes:shuffle,scaleoffset,deflate", "same", ""},
    // szip of 32-bit pixels unpacks whole words only, and leaves the bytes
    // after them unwritten: read where the stage read next ends before them
    {"ShuffleScaleOffsetSzip", "i32:shuffle,scaleoffset,szip", "other", other_values},
    {"Nbit27Szip", "i27:nbit,szip", "other", other_values},
    {"Nbit28Szip", "i28:nbit,szip", "same", ""},
    {"ScaleOffsetSzipDeflate", "i32:scaleoffset,szip,deflate", "other", other_values},
    // szip applied to some chunks, left out by the mask of the others
    {"ScaleOffset9SzipDeflate", "i32:scaleoffset9,szip,deflate", "same", ""},
    // doubles through szip of 64-bit pixels, unpacked as whole words of 8
    // bytes: read after a shuffle; after a stage that leaves other than
    // whole words (decimal scale-offset of ones and zeros: 28 bytes, 3 words
    // and a half), the 4 bytes after the last word are left unwritten
    {"ShuffleSzipOfDoubles", "f64:shuffle,szip", "same", ""},
    {"ScaleOffsetDecimalSzipOfDoubles", "f64-odd:scaleoffset-decimal,szip", "other", other_values},
    // shuffle left out of every chunk by its mask: n-bit is given the values
    {"ShuffleSkippedNbit12", "i12:shuffle,nbit:shuffle", "same", ""},
    // shuffle leaves a chunk of one value as it is: n-bit is given the
    // values (each stored chunk is that of n-bit alone); of two values it
    // mixes their bytes
    {"ShuffleNbit10OfSingleValues", "i10-single:shuffle,nbit", "same", ""},
    {"ShuffleNbit20OfSingleValues", "i20-single:shuffle,nbit", "same", ""},
    {"ShuffleNbit31OfSingleValues", "i31-single:shuffle,nbit,deflate", "same", ""},
    {"ShuffleScaleOffset9OfSingleValues", "i32-single:shuffle,scaleoffset9", "same", ""},
    {"ShuffleNbit12OfPairs", "i12-pairs:shuffle,nbit", "other", other_values},
    // scale-offset given deflate's or szip's bytes reads beyond them (in a
    // chunk that keeps its values whole, the values' size from the chunk's
    // 21 + the output's): what h5py gets depends on the bytes that follow
    // them, and HDF5 1.14.4 and later fail it
    {"DeflateScaleOffset", "i32:deflate,scaleoffset", "", "has a scale-offset chunk of "},
    {"DeflateScaleOffsetDecimal", "f32:deflate,scaleoffset-decimal", "", "has a scale-offset chunk of ", "other"},
    {"SzipScaleOffsetDecimal", "f32:szip,scaleoffset-decimal", "", "has a scale-offset chunk of ", "other"},
    // one value a chunk (all of a chunk's values alike: no bit kept), the
    // deflate stream cut at the value's 4 bytes
    {"DeflateScaleOffsetOfSingleValues", "i32-single:deflate,scaleoffset", "other",
     "is stored through scale-offset packing given the output of deflate, not the values"},
};

using PipelineByH5py = testing::TestWithParam<Pipeline>;

// How h5py read a case's file back: "same", "other", "crash", "no-szip"
// (empty when h5py did not run), and the version of the HDF5 it runs.
struct ReadBack {
    std::string said;
    unsigned major = 0, minor = 0, release = 0;
};

// Writes the case's file with h5py into `dir` and reads it back in a fresh
// process.
ReadBack h5py_read_back(const test::TempDir& dir, const Pipeline& p) {
    const std::string args = dir.write("pipelines.py", h5py_pipelines) + " {} " + dir.path().string() + " " +
                             p.name + "=" + p.pipeline;
    const auto run = [&](const std::string& env, const char* mode, const std::string& out) {
        std::string command = env + "/usr/bin/python3 " + args;
        command.replace(command.find("{}"), 2, mode);
        return std::system((command + " >" + out + " 2>/dev/null").c_str()) == 0;
    };
    ReadBack r;
    if (!run("", "write", "/dev/null")) return r;
    // New blocks of the heap filled with 0x5A, none taken from a cache
    // unfilled.
    const std::string out = dir.file("read_back.txt");
    if (!run("GLIBC_TUNABLES=glibc.malloc.tcache_count=0 MALLOC_PERTURB_=165 ", "read", out)) return r;
    const std::string text = test::read_file(out);
    if (std::sscanf(text.c_str(), "hdf5 %u.%u.%u", &r.major, &r.minor, &r.release) != 3) return r;
    const std::string start = "\n" + std::string(p.name) + " ";
    const std::size_t at = text.find(start);
    if (at == std::string::npos) return r;
    const std::size_t from = at + start.size();
    r.said = text.substr(from, text.find('\n', from) - from);
    return r;
}

// Why "d" is refused (storage, then the read), or "" when it is read as the
// values of "v"; "read, other values" when it is read otherwise.
std::string outcome(const std::string& path) {
    h5::ErrorPrintingOff quiet;
    const h5::File file = h5::open_read_only(path);
    const h5::Dataset ds = h5::open_dataset(file.get(), "d"), plain = h5::open_dataset(file.get(), "v");
    if (!ds || !plain) return "no dataset";
    if (std::string why = h5::storage_refusal(ds); !why.empty()) return why;
    const std::size_t n = h5::element_count(ds).value_or(0);
    std::vector<double> got(n, -1), expected(n, -2);
    std::string why;
    if (!h5::read_whole(ds, H5T_NATIVE_DOUBLE, got.data(), H5P_DEFAULT, &why)) return why.empty() ? "not read" : why;
    if (!h5::read_whole(plain, H5T_NATIVE_DOUBLE, expected.data(), H5P_DEFAULT, &why)) return "values not read";
    return got == expected ? "" : "read, other values";
}

// Each file is read in a child under a memory limit: HDF5 may crash on the
// pipelines it misreads.
TEST_P(PipelineByH5py, RefusedExactlyWhereHdf5MisreadsIt) {
    if (!h5py_available()) GTEST_SKIP() << "h5py (python3-h5py) is not installed";
    const Pipeline& p = GetParam();
    const test::TempDir dir;
    const ReadBack h5py = h5py_read_back(dir, p);
    ASSERT_FALSE(h5py.said.empty()) << "h5py did not write or read " << p.pipeline;
    if (h5py.said == "no-szip") GTEST_SKIP() << "HDF5 has no szip encoder here";
    const char* h5py_expected = p.h5py;
    if (p.h5py_later != nullptr && fails_whole_scaleoffset_chunks(h5py.major, h5py.minor, h5py.release))
        h5py_expected = p.h5py_later;
    if (*h5py_expected != '\0') {
        ASSERT_EQ(h5py.said, h5py_expected) << "h5py (HDF5 " << h5py.major << "." << h5py.minor << "."
                                            << h5py.release << ") reads " << p.pipeline << " otherwise";
    }
    // The project's own read, through the HDF5 it is built with.
    unsigned major = 0, minor = 0, release = 0;
    ASSERT_GE(H5get_libversion(&major, &minor, &release), 0);
    std::string why = p.why;
    if (p.why_later != nullptr && fails_whole_scaleoffset_chunks(major, minor, release)) why = p.why_later;
    const std::string path = dir.file(std::string(p.name) + ".h5"), report = path + ".outcome";
    const auto got = test::text_from_child([&] { return outcome(path); }, report, 1ull << 30);
    ASSERT_TRUE(got) << "the read crashed or ran out of memory";
    if (why.empty())
        EXPECT_EQ(*got, "");
    else
        EXPECT_EQ(got->rfind(why, 0), 0u) << *got;
}

INSTANTIATE_TEST_SUITE_P(WrittenByH5py, PipelineByH5py, testing::ValuesIn(pipelines),
                         [](const testing::TestParamInfo<Pipeline>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolt
