// Small numor files of the powder instruments, built for the reader tests.
#pragma once

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include "support/numor_file.hpp"

namespace kolt::test {

// The error record's message, trimmed.
inline std::string message() { return error_state.message.str(); }

// Raises the header-only switch of the numor readers for one test scope.
struct HeaderOnly {
    HeaderOnly() { header_only = true; }
    ~HeaderOnly() { header_only = false; }
    HeaderOnly(const HeaderOnly&) = delete;
    HeaderOnly& operator=(const HeaderOnly&) = delete;
};

// A1 text: instrument (4), experiment name (10), date (18).
inline std::string a1_text(const std::string& instrument) {
    return padded(instrument, 4) + "EXPNAME001" + "16-Dec-26 14:00:00";
}
inline constexpr const char* kHeader = "EXPNAME001   16-Dec-26 14:00:00";

// The opening blocks of a numor file: R (numor), A1 naming the instrument,
// A2 and an S block of zeros.
inline NumorFile numor_start(std::int32_t numor, const std::string& instrument, const std::string& a2 = "t") {
    NumorFile f;
    f.r_block(numor).a_block(a1_text(instrument)).a_block(a2).s_block({0, 0, 0, 0, 0});
    return f;
}

// A file of the given raw lines (an altered copy of another file's lines).
inline NumorFile from_lines(const NumorFile::Lines& lines) {
    NumorFile f;
    for (const auto& l : lines) f.line(l);
    return f;
}

// n values first, first + step, ...
inline std::vector<float> reals(std::size_t n, float first, float step = 1.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = first + step * static_cast<float>(i);
    return v;
}
inline std::vector<std::int32_t> ints(std::size_t n, std::int32_t first, std::int32_t step = 1) {
    std::vector<std::int32_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = first + step * static_cast<std::int32_t>(i);
    return v;
}

// Integer header: I(4) principal angle 4, I(5) nangles, I(7) nframes,
// I(9) angle-calculation type 9, I(24) npixels, I(25..31) 250..256.
inline std::vector<std::int32_t> int_header(std::int32_t nangles, std::int32_t nframes, std::int32_t npixels) {
    std::vector<std::int32_t> v(31, 0);
    v[3] = 4;
    v[4] = nangles;
    v[6] = nframes;
    v[8] = 9;
    v[23] = npixels;
    for (int k = 0; k < 7; ++k) v[24 + k] = 250 + k;
    return v;
}

// Real header of 50 values: F(k) = k + 0.5.
inline std::vector<float> real_header(std::size_t n = 50) { return reals(n, 1.5f); }

// TK3 record of one frame: monitor, time (thousandths), nangles angles, counts.
inline std::vector<std::int32_t> tk3_records(std::int32_t nangles, std::int32_t npixels, std::int32_t nframes) {
    std::vector<std::int32_t> v;
    for (std::int32_t k = 0; k < nframes; ++k) {
        v.push_back(1000 + k);        // monitor
        v.push_back(2000 * (k + 1));  // time in thousandths
        for (std::int32_t a = 0; a < nangles; ++a) v.push_back(10000 * (k + 1) + 500 * a);
        for (std::int32_t p = 0; p < npixels; ++p) v.push_back(100 * k + p);
    }
    return v;
}

// TK3: 2 angles, 25 cells, 3 frames unless told otherwise.
inline NumorFile tk3_file(std::int32_t nangles = 2, std::int32_t npixels = 25, std::int32_t nframes = 3,
                          const std::string& instrument = "TK3") {
    NumorFile f = numor_start(4711, instrument, "A TK3 title that is longer than thirty-two characters");
    f.f_block(real_header()).i_block(int_header(nangles, nframes, npixels)).i_block(tk3_records(nangles, npixels, nframes));
    return f;
}

}  // namespace kolt::test
