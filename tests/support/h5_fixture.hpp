// A tiny HDF5 file writer for building scan files in tests and examples.
// Free of any test framework, so a plain program can link it.
//
// Dimensions are given in HDF5 order (slowest first). Paths are absolute
// within the file; missing intermediate groups are created.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolt::test {

// A chunked dataset of 32-bit integers (dims and chunk in HDF5 order). The
// values, when given (all of them), are written through the filters; deflate
// compresses; unlimited makes every maximum extent unlimited (which gives the
// chunks another index). Then the chunk at each element offset of raw_chunks
// is stored with the bytes raw_bytes as they are, past the filters
// (H5Dwrite_chunk): so a small file declares compressed chunks of any size.
// With neither values nor raw chunks the dataset is declared but never
// written, and every value reads as the fill value.
struct ChunkedInts {
    std::vector<hsize_t> dims{};
    std::vector<hsize_t> chunk{};
    std::vector<std::int32_t> values{};
    bool deflate = false;
    bool unlimited = false;
    std::vector<std::vector<hsize_t>> raw_chunks{};
    std::string raw_bytes = std::string(16, '\0');
};

class H5Fixture {
public:
    // Creates (or truncates) the file; latest_format writes it in the newest
    // file format (whose chunked datasets use other chunk indexes).
    explicit H5Fixture(const std::string& path, bool latest_format = false);
    ~H5Fixture();
    H5Fixture(const H5Fixture&) = delete;
    H5Fixture& operator=(const H5Fixture&) = delete;

    // False once any call failed (or the file could not be created).
    bool ok() const { return ok_; }
    // Closes the file (also done by the destructor); a failed close counts
    // as a failed call.
    void close();
    hid_t id() const { return file_; }

    void group(const std::string& path);

    // Any numeric dataset: file type, memory type, data, dims (empty dims = scalar).
    void dataset(const std::string& path, hid_t file_type, hid_t mem_type, const void* data,
                 const std::vector<hsize_t>& dims);
    // 32-bit floats / integers; dims empty = one-dimensional of values.size().
    void floats(const std::string& path, const std::vector<float>& values, std::vector<hsize_t> dims = {});
    void ints(const std::string& path, const std::vector<std::int32_t>& values, std::vector<hsize_t> dims = {});
    void chunked_ints(const std::string& path, const ChunkedInts& spec);
    // Zeros in compressed chunks, every chunk of the extents stored as the
    // bytes deflate makes of a chunk of zeros: a small file that declares
    // and holds any number of values. Returns the bytes of all the stored
    // chunks (0 after a failure).
    std::size_t deflated_zeros(const std::string& path, const std::vector<hsize_t>& dims,
                               const std::vector<hsize_t>& chunk);
    // Scalar (rank 0) datasets.
    void scalar(const std::string& path, float value);
    void scalar(const std::string& path, std::int32_t value);
    // One fixed-length string of `size` bytes (0 = the text's length), NUL
    // padded (or padded as `pad` says: blanks for H5T_STR_SPACEPAD); rank 0,
    // or rank 1 of one element when one_element_array is set.
    void text(const std::string& path, std::string_view value, std::size_t size = 0,
              bool one_element_array = false, H5T_str_t pad = H5T_STR_NULLPAD);
    // A one-dimensional dataset of variable-length strings (ASCII, or UTF-8
    // as many NeXus writers store them).
    void vlen_texts(const std::string& path, const std::vector<std::string>& values, bool utf8 = false);
    // A scalar variable-length string.
    void vlen_text(const std::string& path, const std::string& value);
    // A fixed-length string attribute on an existing object.
    void text_attribute(const std::string& object, const std::string& name, std::string_view value);

private:
    hid_t file_ = -1;
    hid_t lcpl_ = -1;
    bool ok_ = false;
    void check(bool good) {
        if (!good) ok_ = false;
    }
};

// The bytes of a zlib stream (as deflate stores them) of one chunk of
// 32-bit zeros of the given dimensions; empty after a failure.
std::string deflated_zero_chunk(const std::vector<hsize_t>& chunk);

// Small complete scans of the ZEBRA, DMC and WOMBAT layouts (for tests and
// the examples). The angles are those the reader is to give the record; each
// writer stores them the way its layout does (DMC: rotation_angle = -omega,
// detector_position = gamma - 65.9474; WOMBAT: azimuthal_angle = gamma - 60).
// Counts: a background plus one Gaussian peak at the detector centre in the
// middle frame, so that counts(z, x, f) of the record is example_count(scan,
// z, x, f). Only omega moves (omega_start + f * omega_step); the other angles
// are written as one value each.
struct ExampleScan {
    int nframes = 5;
    int nz = 6;  // pixels along z (the record's first, fastest index)
    int nx = 8;  // pixels along x
    float wavelength = 1.383f;
    std::string geometry = "NB";  // ZEBRA and WOMBAT: "NB" or "4C"
    float omega_start = 20.f;
    float omega_step = 0.25f;
    float phi = 0.f;    // written for "4C" only, unless phi_chi_in_nb
    float chi = 0.f;    // written for "4C" only, unless phi_chi_in_nb
    bool phi_chi_in_nb = false;  // ZEBRA and WOMBAT: phi and chi written for "NB" too
    float gamma = 45.f;
    float nu = 0.f;     // ZEBRA only (DMC and WOMBAT have nu 0)
    std::vector<float> hkl{1.f, 0.f, 0.f};                          // ZEBRA only
    std::vector<float> ub{0.1f, 0.f, 0.f, 0.f, 0.1f, 0.f, 0.f, 0.f, 0.1f};  // ZEBRA only, row by row
    std::int32_t monitor = 10000;
    float peak = 400.f;
    float background = 3.f;
    std::string user = "Example User";
    std::string end_time = "2024-01-01 12:00:00";
    H5T_str_t text_pad = H5T_STR_NULLPAD;  // the padding of the fixed-length texts
};

// The detector count of pixel (z, x) in frame f (0-based) of an example scan.
std::int32_t example_count(const ExampleScan& scan, int z, int x, int f);

// Each writes one complete scan file; false when the file could not be written.
bool write_example_zebra(const std::string& path, const ExampleScan& scan = {});
bool write_example_dmc(const std::string& path, const ExampleScan& scan = {});
bool write_example_wombat(const std::string& path, const ExampleScan& scan = {});

// A WOMBAT scan of `nframes` frames without pixels (counts of extents
// (nframes, 0, 8)) whose per-frame omega (msom) is nframes zeros compressed
// in chunks of up to 2^20 values: a few kB, whatever the frame count.
// Returns the bytes of msom's stored chunks; 0 when the file could not be
// written.
std::size_t write_pixelless_wombat(const std::string& path, hsize_t nframes);

// The file address of the header of the object at `name` in the file at
// `path` (opened by HDF5 alone, so that files the checks refuse are found
// too).
std::size_t object_address(const std::string& path, const char* name);

}  // namespace kolt::test
