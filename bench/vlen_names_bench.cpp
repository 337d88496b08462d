// Times the read of many variable-length names (the names of scanned
// variables) through h5::read_vlen_texts, its heap check alone, and a plain
// HDF5 read of the same names for comparison.
//
//   bench_vlen_names [directory]      (default: the current directory)
//
// Writes four files there and removes them afterwards: 200,000 and 400,000
// names stored contiguously, 32,000 names in chunks of one name each, 200,000
// names in compressed chunks of 1000 (read through HDF5 for the check).
#include <hdf5.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>

namespace {

// Creates the dataset "names" holding variable-length C strings "variable_0" to "variable_<count -
// 1>". A chunk of 0 keeps the layout contiguous; deflate level 6 is used only in the case with
// chunks of 1000.
bool write_names(const std::string& path, hsize_t count, hsize_t chunk, bool deflate) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0) return false;
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    const hid_t space = H5Screate_simple(1, &count, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    if (chunk > 0) H5Pset_chunk(dcpl, 1, &chunk);
    if (deflate) H5Pset_deflate(dcpl, 6);
    const hid_t ds = H5Dcreate2(file, "names", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    // The strings in names must stay alive while ptrs points into them, until H5Dwrite returns.
    std::vector<std::string> names(count);
    std::vector<const char*> ptrs(count);
    for (hsize_t i = 0; i < count; ++i) {
        names[i] = "variable_" + std::to_string(i);
        ptrs[i] = names[i].c_str();
    }
    // A failed dataset creation makes ok false, but every handle is still closed.
    const bool ok = ds >= 0 && H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data()) >= 0;
    H5Dclose(ds);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Tclose(type);
    return H5Fclose(file) >= 0 && ok;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Plain read of every name, without any check (HDF5's own allocator).
bool plain_read(const kolt::h5::Dataset& ds, std::size_t count) {
    // H5Dread fills ptrs with strings that HDF5 allocates, and H5Dvlen_reclaim frees them, only
    // after a successful read. count must equal the dataset's element count, because ptrs is sized
    // from it.
    const hid_t type = H5Dget_type(ds.get());
    std::vector<char*> ptrs(count);
    const bool ok = H5Dread(ds.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data()) >= 0;
    const hid_t space = H5Dget_space(ds.get());
    if (ok) H5Dvlen_reclaim(type, space, H5P_DEFAULT, ptrs.data());
    H5Sclose(space);
    H5Tclose(type);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
    struct Case {
        const char* what;
        hsize_t count;
        hsize_t chunk;  // 0: contiguous
        bool deflate = false;
    };
    // The 32,000 single-name chunks make one chunk per element; the deflated case is read back
    // through HDF5 for the check.
    const Case cases[] = {
        {"200,000 contiguous names", 200000, 0},
        {"400,000 contiguous names", 400000, 0},
        {"32,000 names in chunks of one", 32000, 1},
        {"200,000 names, deflated chunks", 200000, 1000, true},
    };
    std::printf("%-32s %12s %12s %12s\n", "file", "checked read", "check alone", "plain read");
    int status = 0;
    for (const Case& c : cases) {
        // Every case reuses one path: the file is written at the start of the iteration and
        // removed at its end.
        const std::string path = (dir / "bench_vlen_names.h5").string();
        if (!write_names(path, c.count, c.chunk, c.deflate)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        kolt::h5::ErrorPrintingOff quiet;
        const kolt::h5::File file = kolt::h5::open_read_only(path);
        double checked = -1, check = -1, plain = -1;
        {
            // Each of the three timings opens the dataset afresh in its own block, so its handle
            // is closed before the next timing starts.
            const kolt::h5::Dataset ds = kolt::h5::open_dataset(file.get(), "names");
            std::vector<std::string> names;
            const auto t0 = std::chrono::steady_clock::now();
            // The read only counts as correct if it also returns exactly as many names as were
            // written.
            const bool ok = kolt::h5::read_vlen_texts(ds, 20, names) && names.size() == c.count;
            checked = seconds_since(t0);
            if (!ok) status = 1;
        }
        {
            const kolt::h5::Dataset ds = kolt::h5::open_dataset(file.get(), "names");
            const auto t0 = std::chrono::steady_clock::now();
            // Times vlen_references_sound on its own, without keeping the names.
            if (!kolt::h5::vlen_references_sound(ds)) status = 1;
            check = seconds_since(t0);
        }
        {
            const kolt::h5::Dataset ds = kolt::h5::open_dataset(file.get(), "names");
            const auto t0 = std::chrono::steady_clock::now();
            if (!plain_read(ds, c.count)) status = 1;
            plain = seconds_since(t0);
        }
        std::printf("%-32s %11.3fs %11.3fs %11.3fs\n", c.what, checked, check, plain);
        std::filesystem::remove(path);
    }
    // status is 1 when any checked read, check or plain read failed.
    if (status != 0) std::fprintf(stderr, "a read failed\n");
    return status;
}
