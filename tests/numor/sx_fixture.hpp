// Single-crystal numor files for the reader tests.
//
// The integer header holds 100 * i at position i and the real header the
// value i at position i (so each field shows where it came from), except
// the positions that shape the file: detector (2), nangles (5), nframes (7)
// and npixels (24). Frame k (0-based) carries time 1000 (k + 1), monitor
// 10 + k, total 100 + k and angles 2000 (k + 1) + 1000 a, and counts
// 10 k + p + 1 for pixel p.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/numor_file.hpp"

namespace kolt::test {

struct SxFrame {
    std::vector<float> values;
    std::vector<std::int32_t> counts;
};

inline SxFrame sx_frame(std::int32_t k, std::int32_t nvalues, std::int32_t npixels) {
    SxFrame f;
    const float base[3] = {1000.0f * static_cast<float>(k + 1), 10.0f + static_cast<float>(k),
                           100.0f + static_cast<float>(k)};
    for (std::int32_t v = 0; v < nvalues; ++v)
        f.values.push_back(v < 3 ? base[v] : 2000.0f * static_cast<float>(k + 1) + 1000.0f * static_cast<float>(v - 3));
    for (std::int32_t p = 0; p < npixels; ++p) f.counts.push_back(10 * k + p + 1);
    return f;
}

struct SxNumor {
    std::string a1 = "TK2 user123456date-2026-12-16 12:00 rest";
    std::int32_t numor = 4711;
    std::string a2 = std::string("Sample title") + std::string(60, ' ').substr(12) + std::string(12, ' ') + "omega   ";
    std::int32_t detector = 2;
    std::int32_t nangles = 2;
    std::int32_t npixels = 6;
    std::vector<SxFrame> frames;
    std::int32_t nframes = -1;  // announced frames; -1: frames.size()
    bool s_blocks = false;      // an S block before each frame (always for TK1)

    // `n` frames of nangles + 3 values and npixels counts.
    SxNumor& standard_frames(std::int32_t n) {
        frames.clear();
        for (std::int32_t k = 0; k < n; ++k) frames.push_back(sx_frame(k, nangles + 3, npixels));
        return *this;
    }

    std::vector<std::int32_t> ints() const {
        std::vector<std::int32_t> v;
        for (std::int32_t i = 1; i <= 31; ++i) v.push_back(100 * i);
        v[1] = detector;
        v[4] = nangles;
        v[6] = nframes >= 0 ? nframes : static_cast<std::int32_t>(frames.size());
        v[23] = npixels;
        return v;
    }
    static std::vector<float> reals() {
        std::vector<float> v;
        for (std::int32_t i = 1; i <= 50; ++i) v.push_back(static_cast<float>(i));
        return v;
    }

    NumorFile header() const {
        NumorFile f;
        const auto i = ints();
        const auto r = reals();
        f.r_block(numor).a_block(a1).a_block(a2).i_block(i).f_block(r);
        return f;
    }
    NumorFile& add_frame(NumorFile& f, std::size_t k, bool with_s) const {
        if (with_s) f.s_block({static_cast<std::int32_t>(k + 1), 0, 0, 0, 0});
        f.f_block(frames[k].values).i_block(frames[k].counts);
        return f;
    }
    NumorFile file() const {
        NumorFile f = header();
        for (std::size_t k = 0; k < frames.size(); ++k) add_frame(f, k, s_blocks);
        return f;
    }
};

}  // namespace kolt::test
