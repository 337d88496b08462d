// Times the read of a scan reached through a long path that passes one group
// many times (test::write_looped_scan: a group holding a hard link to
// itself, the scan's top group behind a soft link to /g/g/.../g/entry1),
// against HDF5 alone opening and reading the same datasets through the same
// soft link, and checks that the record read is the original scan's.
//
//   bench_path_walk [directory] [repeats ...]   (default: the current directory; 250 1000 4000 16000)
//
// Writes its files there and removes them afterwards.
#include <hdf5.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <kolt/nexus/nexus_type.hpp>
#include "support/h5_fixture.hpp"
#include "support/looped_group.hpp"
#include "support/nexus_roundtrip.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string record_of(const std::string& path) {
    kolt::NexusType scan;
    kolt::read_nexus(path, scan);
    if (kolt::nexus_error) return "error: " + kolt::nexus_error_message;
    scan.filename = "scan";
    scan.filcod = "scan";
    return kolt::test::shown(scan);
}

// The datasets beneath the scan's top group, by their paths from it.
std::vector<std::string> datasets_of(const std::string& path, const std::string& top) {
    std::vector<std::string> names;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t group = H5Gopen2(file, top.c_str(), H5P_DEFAULT);
#if H5_VERSION_GE(1, 12, 0)
    H5Ovisit3(
        group, H5_INDEX_NAME, H5_ITER_NATIVE,
        [](hid_t, const char* name, const H5O_info2_t* info, void* out) -> herr_t {
            if (info->type == H5O_TYPE_DATASET) static_cast<std::vector<std::string>*>(out)->push_back(name);
            return 0;
        },
        &names, H5O_INFO_BASIC);
#else
    H5Ovisit2(
        group, H5_INDEX_NAME, H5_ITER_NATIVE,
        [](hid_t, const char* name, const H5O_info_t* info, void* out) -> herr_t {
            if (info->type == H5O_TYPE_DATASET) static_cast<std::vector<std::string>*>(out)->push_back(name);
            return 0;
        },
        &names, H5O_INFO_BASIC);
#endif
    H5Gclose(group);
    H5Fclose(file);
    return names;
}

// HDF5 alone: opens the file and reads each dataset through the soft link.
bool hdf5_read(const std::string& path, const std::string& top, const std::vector<std::string>& names) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return false;
    bool ok = true;
    for (const std::string& name : names) {
        const hid_t ds = H5Dopen2(file, ("/" + top + "/" + name).c_str(), H5P_DEFAULT);
        const hid_t type = H5Dget_type(ds);
        const hid_t space = H5Dget_space(ds);
        const auto n = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space));
        std::vector<unsigned char> buffer(n * H5Tget_size(type) + 1);
        ok = ok && ds >= 0 && H5Dread(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()) >= 0;
        H5Sclose(space);
        H5Tclose(type);
        H5Dclose(ds);
    }
    return H5Fclose(file) >= 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
    std::vector<int> repeats;
    for (int i = 2; i < argc; ++i) repeats.push_back(std::atoi(argv[i]));
    if (repeats.empty()) repeats = {250, 1000, 4000, 16000};
    const std::string source = (dir / "bench_loop_source.h5").string(), looped = (dir / "bench_loop.h5").string();
    if (!kolt::test::write_example_zebra(source)) return 1;
    const std::string original = record_of(source);
    const std::vector<std::string> names = datasets_of(source, "entry1");
    std::printf("%-14s %8s %10s %12s %12s  %s\n", "layout", "repeats", "bytes", "HDF5 s", "read_nexus s", "record");
    int status = 0;
    for (const auto layout : {kolt::test::LoopedLayout::symbol_table, kolt::test::LoopedLayout::dense})
        for (const int k : repeats) {
            if (!kolt::test::write_looped_scan(source, "entry1", looped, k, layout)) return 1;
            auto t0 = std::chrono::steady_clock::now();
            const bool plain = hdf5_read(looped, "entry1", names);
            const double hdf5_s = seconds_since(t0);
            t0 = std::chrono::steady_clock::now();
            const std::string record = record_of(looped);
            const double read_s = seconds_since(t0);
            const bool same = record == original;
            if (!plain || !same) status = 1;
            std::printf("%-14s %8d %10ju %12.3f %12.3f  %s\n",
                        layout == kolt::test::LoopedLayout::dense ? "dense" : "symbol table", k,
                        static_cast<std::uintmax_t>(std::filesystem::file_size(looped)), plain ? hdf5_s : -1.0,
                        read_s, same ? "original" : record.substr(0, 200).c_str());
            std::fflush(stdout);
        }
    std::filesystem::remove(source);
    std::filesystem::remove(looped);
    return status;
}
