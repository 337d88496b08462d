/*
 * Builds HDF5 files for tests through H5Fixture, which holds the file and a link-creation list
 * that makes missing groups, and keeps in ok_ whether every call has succeeded so far. The typed
 * writers (floats, ints, scalars, texts) build a type and a dataspace and go through dataset();
 * chunked_ints builds chunked datasets, and deflated_zeros uses it to store one prepared zlib
 * stream at every chunk origin. The example writers compose those calls into ZEBRA, DMC and WOMBAT
 * layouts whose counts come from example_count, and object_address reads an object's header
 * address back from a finished file.
 */
#include "support/h5_fixture.hpp"
#include "support/dataset_storage.hpp"

#if H5_VERSION_GE(1, 12, 0)
#include <H5VLnative.h>
#endif

#include <algorithm>
#include <cmath>

namespace kolt::test {

H5Fixture::H5Fixture(const std::string& path, bool latest_format) {
    const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    // Latest bounds on both sides make HDF5 use its newest object formats; if the access list
    // cannot be made, the file is created with default access.
    if (fapl >= 0 && latest_format) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
    file_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl >= 0 ? fapl : H5P_DEFAULT);
    if (fapl >= 0) H5Pclose(fapl);
    lcpl_ = H5Pcreate(H5P_LINK_CREATE);
    if (lcpl_ >= 0) H5Pset_create_intermediate_group(lcpl_, 1);
    // ok_ starts true only when both the file and the link-creation list exist; later calls can
    // only clear it, through check.
    ok_ = file_ >= 0 && lcpl_ >= 0;
}

H5Fixture::~H5Fixture() { close(); }

void H5Fixture::close() {
    if (lcpl_ >= 0) H5Pclose(lcpl_);
    // A failed close clears ok_; the ids are then set to -1, so a second close, or the destructor
    // after an explicit close, does nothing.
    if (file_ >= 0) check(H5Fclose(file_) >= 0);
    lcpl_ = file_ = -1;
}

void H5Fixture::group(const std::string& path) {
    // lcpl_ creates any missing intermediate groups, so "/a/b/c" can be made in an empty file.
    const hid_t g = H5Gcreate2(file_, path.c_str(), lcpl_, H5P_DEFAULT, H5P_DEFAULT);
    check(g >= 0);
    if (g >= 0) H5Gclose(g);
}

void H5Fixture::dataset(const std::string& path, hid_t file_type, hid_t mem_type, const void* data,
                        const std::vector<hsize_t>& dims) {
    // Empty dims give a scalar dataspace of one element; otherwise the maxima equal the extents.
    const hid_t space = dims.empty() ? H5Screate(H5S_SCALAR)
                                     : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    const hid_t ds = H5Dcreate2(file_, path.c_str(), file_type, space, lcpl_, H5P_DEFAULT, H5P_DEFAULT);
    // One check covers both the space and the dataset and the write is checked on its own, so a
    // failure at either point clears ok_.
    check(space >= 0 && ds >= 0);
    if (ds >= 0) {
        // HDF5 converts from mem_type to file_type while writing, so native values land in the
        // little-endian file types used below.
        check(H5Dwrite(ds, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0);
        H5Dclose(ds);
    }
    if (space >= 0) H5Sclose(space);
}

void H5Fixture::floats(const std::string& path, const std::vector<float>& values, std::vector<hsize_t> dims) {
    // Empty dims become one dimension of values.size(); given dims must hold exactly values.size()
    // elements, since H5Dwrite reads one value per element.
    if (dims.empty()) dims = {values.size()};
    dataset(path, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, values.data(), dims);
}

void H5Fixture::ints(const std::string& path, const std::vector<std::int32_t>& values, std::vector<hsize_t> dims) {
    if (dims.empty()) dims = {values.size()};
    dataset(path, H5T_STD_I32LE, H5T_NATIVE_INT32, values.data(), dims);
}

void H5Fixture::chunked_ints(const std::string& path, const ChunkedInts& spec) {
    const int rank = static_cast<int>(spec.dims.size());
    // Every maximum extent is unlimited when asked; otherwise the maxima equal the extents.
    const std::vector<hsize_t> unlimited(spec.dims.size(), H5S_UNLIMITED);
    const hid_t space = H5Screate_simple(rank, spec.dims.data(), spec.unlimited ? unlimited.data() : nullptr);
    const hid_t plist = H5Pcreate(H5P_DATASET_CREATE);
    // The chunk needs one extent per dimension; deflate level 6 is added after the chunk layout it
    // depends on.
    check(space >= 0 && plist >= 0 && spec.chunk.size() == spec.dims.size() &&
          H5Pset_chunk(plist, rank, spec.chunk.data()) >= 0 && (!spec.deflate || H5Pset_deflate(plist, 6) >= 0));
    const hid_t ds = H5Dcreate2(file_, path.c_str(), H5T_STD_I32LE, space, lcpl_, plist, H5P_DEFAULT);
    check(ds >= 0);
    if (ds >= 0) {
        // Values are written only when given, must then cover every element, and pass through the
        // deflate filter when it is set.
        if (!spec.values.empty())
            check(H5Dwrite(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, spec.values.data()) >= 0);
        // Each raw chunk is stored with filter mask 0, which tells HDF5 every filter ran, so the
        // bytes are later inflated as they stand; an offset of the wrong rank fails the check.
        for (const auto& offset : spec.raw_chunks)
            check(offset.size() == spec.dims.size() &&
                  H5Dwrite_chunk(ds, H5P_DEFAULT, 0, offset.data(), spec.raw_bytes.size(), spec.raw_bytes.data()) >= 0);
        H5Dclose(ds);
    }
    if (plist >= 0) H5Pclose(plist);
    if (space >= 0) H5Sclose(space);
}

std::size_t H5Fixture::deflated_zeros(const std::string& path, const std::vector<hsize_t>& dims,
                                      const std::vector<hsize_t>& chunk) {
    // Values stay empty and unlimited stays off, so only the raw chunks fill the dataset.
    ChunkedInts spec{.dims = dims, .chunk = chunk, .deflate = true, .raw_bytes = deflated_zero_chunk(chunk)};
    check(!spec.raw_bytes.empty() && chunk.size() == dims.size() && !dims.empty());
    // A failed check, here or earlier, returns 0 before any origin is counted.
    if (!ok_) return 0;
    // Every chunk origin, the last dimension fastest.
    std::vector<hsize_t> origin(dims.size(), 0);
    // Counts like an odometer: dims {5, 4} with chunk {2, 4} visit {0,0}, {2,0}, {4,0}; the last
    // origin reaches 4, not below 4, so it wraps to 0 and the first steps by 2 until 6 passes 5
    // and the loop stops with 3 chunks.
    for (bool more = true; more;) {
        spec.raw_chunks.push_back(origin);
        more = false;
        for (std::size_t d = dims.size(); d-- > 0 && !more;) {
            origin[d] += chunk[d];
            more = origin[d] < dims[d];
            if (!more) origin[d] = 0;
        }
    }
    chunked_ints(path, spec);
    // The chunk count times the stream length, or 0 when any write failed.
    return ok_ ? spec.raw_chunks.size() * spec.raw_bytes.size() : 0;
}

void H5Fixture::scalar(const std::string& path, float value) {
    dataset(path, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, &value, {});
}

void H5Fixture::scalar(const std::string& path, std::int32_t value) {
    dataset(path, H5T_STD_I32LE, H5T_NATIVE_INT32, &value, {});
}

void H5Fixture::text(const std::string& path, std::string_view value, std::size_t size, bool one_element_array,
                     H5T_str_t pad) {
    // Size 0 takes the text's length, but at least 1, so an empty text still has a one-byte type.
    if (size == 0) size = value.empty() ? 1 : value.size();
    std::string buf(size, pad == H5T_STR_SPACEPAD ? ' ' : '\0');
    // Longer texts are cut to size and shorter ones keep the padding, so "abc" with size 5 and
    // H5T_STR_SPACEPAD stores "abc  ".
    buf.replace(0, std::min(size, value.size()), value.substr(0, size));
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, size);
    H5Tset_strpad(type, pad);
    // The same string type serves as file and memory type, so no conversion happens.
    dataset(path, type, type, buf.data(), one_element_array ? std::vector<hsize_t>{1} : std::vector<hsize_t>{});
    H5Tclose(type);
}

void H5Fixture::vlen_texts(const std::string& path, const std::vector<std::string>& values, bool utf8) {
    std::vector<const char*> ptrs;
    // The pointers point into values, which outlives the write in dataset.
    for (const auto& v : values) ptrs.push_back(v.c_str());
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    if (utf8) H5Tset_cset(type, H5T_CSET_UTF8);
    dataset(path, type, type, ptrs.data(), {values.size()});
    H5Tclose(type);
}

void H5Fixture::vlen_text(const std::string& path, const std::string& value) {
    const char* p = value.c_str();
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    // A scalar variable-length string is written from the address of its one pointer.
    dataset(path, type, type, &p, {});
    H5Tclose(type);
}

void H5Fixture::text_attribute(const std::string& object, const std::string& name, std::string_view value) {
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, value.empty() ? 1 : value.size());
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attr = H5Acreate_by_name(file_, object.c_str(), name.c_str(), type, space, H5P_DEFAULT,
                                         H5P_DEFAULT, H5P_DEFAULT);
    check(attr >= 0);
    if (attr >= 0) {
        // An empty value is stored as one NUL byte, matching the one-byte type above.
        std::string buf(value.empty() ? 1 : value.size(), '\0');
        buf.replace(0, value.size(), value);
        check(H5Awrite(attr, type, buf.data()) >= 0);
        H5Aclose(attr);
    }
    H5Sclose(space);
    H5Tclose(type);
}

std::string deflated_zero_chunk(const std::vector<hsize_t>& chunk) {
    unsigned long long n = 1;
    // Product of the extents times 4 bytes, so chunk {2, 4} asks for a stream of 32 zero bytes; an
    // empty chunk vector gives one element.
    for (const hsize_t c : chunk) n *= c;
    return deflated("", n * sizeof(std::int32_t));
}

std::int32_t example_count(const ExampleScan& scan, int z, int x, int f) {
    // Centres lie halfway through each range: with nz 6, nx 8 and nframes 5 they are 2.5, 3.5 and
    // 2. The peak is a Gaussian of width 1 in pixels and frames; at z 2, x 3, f 2, r2 is 0.5, so v
    // = 3 + 400 * exp(-0.25), about 314.52, which rounds to 315.
    const double zc = 0.5 * (scan.nz - 1), xc = 0.5 * (scan.nx - 1), fc = 0.5 * (scan.nframes - 1);
    const double r2 = (z - zc) * (z - zc) + (x - xc) * (x - xc);
    const double v = scan.background + scan.peak * std::exp(-r2 / 2.0 - (f - fc) * (f - fc) / 2.0);
    return static_cast<std::int32_t>(std::lround(v));
}

namespace {

// Frames stored as (nframes, nx, nz) when z_fastest, else (nframes, nz, nx).
std::vector<std::int32_t> example_frames(const ExampleScan& s, bool z_fastest) {
    std::vector<std::int32_t> v;
    v.reserve(static_cast<std::size_t>(s.nframes) * s.nz * s.nx);
    for (int f = 0; f < s.nframes; ++f) {
        // With z_fastest z is the inner loop, so consecutive values step along z; otherwise they
        // step along x.
        if (z_fastest) {
            for (int x = 0; x < s.nx; ++x)
                for (int z = 0; z < s.nz; ++z) v.push_back(example_count(s, z, x, f));
        } else {
            for (int z = 0; z < s.nz; ++z)
                for (int x = 0; x < s.nx; ++x) v.push_back(example_count(s, z, x, f));
        }
    }
    return v;
}

std::vector<float> example_omega(const ExampleScan& s, float sign) {
    std::vector<float> v;
    // Sign -1 gives the negated angles the DMC layout stores.
    for (int f = 0; f < s.nframes; ++f) v.push_back(sign * (s.omega_start + static_cast<float>(f) * s.omega_step));
    return v;
}

std::vector<hsize_t> frame_dims(const ExampleScan& s, bool z_fastest) {
    const hsize_t nf = static_cast<hsize_t>(s.nframes), nz = static_cast<hsize_t>(s.nz),
                  nx = static_cast<hsize_t>(s.nx);
    // The frame index is always slowest; the order of the other two matches example_frames for the
    // same flag.
    return z_fastest ? std::vector<hsize_t>{nf, nx, nz} : std::vector<hsize_t>{nf, nz, nx};
}

}  // namespace

bool write_example_zebra(const std::string& path, const ExampleScan& s) {
    // Each call below clears the fixture's ok flag on failure while later calls still run, so the
    // result reports whether any of them failed.
    H5Fixture h(path);
    h.scalar("/entry1/ZEBRA/monochromator/wavelength", s.wavelength);
    h.text("/entry1/user/name", s.user, 80, false, s.text_pad);
    h.text("/entry1/end_time", s.end_time, 80, false, s.text_pad);
    // The mode text is "bi" for the 4C geometry and "nb" for any other.
    h.text("/entry1/zebra_mode", s.geometry == "4C" ? "bi" : "nb", 80, false, s.text_pad);
    // hkl and ub are written only with exactly 3 and 9 values, so a scan with other sizes leaves
    // them out.
    if (s.hkl.size() == 3) {
        h.scalar("/entry1/sample/h", s.hkl[0]);
        h.scalar("/entry1/sample/k", s.hkl[1]);
        h.scalar("/entry1/sample/l", s.hkl[2]);
    }
    if (s.ub.size() == 9) h.floats("/entry1/sample/UB", s.ub, {3, 3});
    // ZEBRA frames have z fastest; DMC and WOMBAT frames have x fastest.
    h.ints("/entry1/ZEBRA/area_detector2/data", example_frames(s, true), frame_dims(s, true));
    // One monitor count per frame, all equal.
    h.ints("/entry1/beam_monitor/data", std::vector<std::int32_t>(static_cast<std::size_t>(s.nframes), s.monitor));
    if (s.geometry == "4C" || s.phi_chi_in_nb) {
        h.floats("/entry1/sample/phi", {s.phi});
        h.floats("/entry1/sample/chi", {s.chi});
    }
    h.floats("/entry1/sample/rotation_angle", example_omega(s, 1.f));
    h.floats("/entry1/ZEBRA/area_detector2/polar_angle", {s.gamma});
    h.floats("/entry1/ZEBRA/area_detector2/tilt_angle", {s.nu});
    return h.ok();
}

bool write_example_dmc(const std::string& path, const ExampleScan& s) {
    H5Fixture h(path);
    h.scalar("/entry/DMC/monochromator/wavelength", s.wavelength);
    h.text("/entry/user/name", s.user, 80, false, s.text_pad);
    h.text("/entry/end_time", s.end_time, 80, false, s.text_pad);
    h.ints("/entry/DMC/detector/data", example_frames(s, false), frame_dims(s, false));
    h.floats("/entry/DMC/detector/detector_position", {s.gamma - 65.9474f});
    h.ints("/entry1/monitor1/data", std::vector<std::int32_t>(static_cast<std::size_t>(s.nframes), s.monitor));
    h.floats("/entry/sample/rotation_angle", example_omega(s, -1.f));
    return h.ok();
}

bool write_example_wombat(const std::string& path, const ExampleScan& s) {
    H5Fixture h(path);
    h.text("/entry1/user/name", s.user, 80, false, s.text_pad);
    h.text("/entry1/end_time", s.end_time, 80, false, s.text_pad);
    h.ints("/entry1/data/hmm_xy", example_frames(s, false), frame_dims(s, false));
    h.ints("/entry1/monitor/bm1_counts", std::vector<std::int32_t>(static_cast<std::size_t>(s.nframes), s.monitor));
    if (s.geometry == "4C" || s.phi_chi_in_nb) {
        h.floats("/entry1/sample/euler_phi", {s.phi});
        h.floats("/entry1/sample/euler_chi", {s.chi});
    }
    // 4C scans store omega as euler_omega, others as msom.
    if (s.geometry == "4C")
        h.floats("/entry1/sample/euler_omega", example_omega(s, 1.f));
    else
        h.floats("/entry1/sample/msom", example_omega(s, 1.f));
    h.floats("/entry1/sample/azimuthal_angle", {s.gamma - 60.f});
    return h.ok();
}

std::size_t write_pixelless_wombat(const std::string& path, hsize_t nframes) {
    H5Fixture h(path);
    h.text("/entry1/user/name", "Example User", 80);
    // The middle extent 0 leaves no elements, so the empty values vector is enough.
    h.ints("/entry1/data/hmm_xy", {}, {nframes, 0, 8});
    // Chunks hold at most 2^20 values: nframes 3,000,000 gives chunk 1,048,576 and origins 0,
    // 1,048,576 and 2,097,152, three copies of the same small stream.
    const std::size_t stored = h.deflated_zeros("/entry1/sample/msom", {nframes}, {std::min<hsize_t>(nframes, 1 << 20)});
    return h.ok() ? stored : 0;
}

std::size_t object_address(const std::string& path, const char* name) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
#if H5_VERSION_GE(1, 12, 0)
    // From HDF5 1.12 objects are identified by tokens, which the native connector converts back to
    // a file address; older versions report the address directly.
    H5O_info2_t info{};
    haddr_t addr = HADDR_UNDEF;
    H5Oget_info_by_name3(file, name, &info, H5O_INFO_BASIC, H5P_DEFAULT);
    H5VLnative_token_to_addr(file, info.token, &addr);
#else
    H5O_info_t info{};
    H5Oget_info_by_name2(file, name, &info, H5O_INFO_BASIC, H5P_DEFAULT);
    const haddr_t addr = info.addr;
#endif
    // The file is opened read-only and closed before returning, and the address is returned as a
    // size_t.
    if (file >= 0) H5Fclose(file);
    return addr;
}

}  // namespace kolt::test
