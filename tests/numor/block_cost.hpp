// The memory a numor reader spends on frame blocks that announce more than
// they hold, beyond what the plain file of the same lines costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "support/child_peak.hpp"
#include "support/numor_file.hpp"
#include "support/tmpdir.hpp"

namespace kolt::test {

// make(lines, crafted) writes a numor file holding about `lines` lines: the
// plain one, or the crafted one whose frame block announces more than it
// holds; read(path) reads it. Each is read in a child whose address space is
// capped at 1 GiB, at 20,000 and at 500,000 lines. Returns how much more the
// crafted file's peak grows between the two sizes than the plain file's, or
// nullopt when a child failed (a growth may be negative: no value stands for
// a failure).
inline std::optional<long long> crafted_growth_over_plain(const std::function<std::string(std::int32_t, bool)>& make,
                                           const std::function<void(const std::string&)>& read) {
    const std::int32_t sizes[2] = {20000, 500000};
    std::string path[2][2];  // [size][crafted]; all files first, so that every child starts alike
    for (int k = 0; k < 2; ++k)
        for (int crafted = 0; crafted < 2; ++crafted) path[k][crafted] = make(sizes[k], crafted != 0);
    long long peak[2][2] = {};
    for (int k = 0; k < 2; ++k)
        for (int crafted = 0; crafted < 2; ++crafted) {
            peak[k][crafted] = child_peak_bytes(
                [&] {
                    read(path[k][crafted]);
                    return 0;
                },
                std::size_t{1} << 30);
            if (peak[k][crafted] < 0) return std::nullopt;
        }
    return (peak[1][1] - peak[0][1]) - (peak[1][0] - peak[0][0]);
}

// The `make` of crafted_growth_over_plain for a reader of frame blocks: the
// file `start` (a numor file up to its frame blocks) with one frame added,
// written into dir. The frame: its parameters (F block) and counts (I
// block), then a V block of `lines` empty lines. The crafted frame's counts
// block announces `lines` text lines (text) or ten times `lines` values it
// does not hold. params and counts must outlive the maker.
inline std::function<std::string(std::int32_t, bool)> announcing_frame_files(const TempDir& dir, NumorFile start,
                                                                            std::span<const float> params,
                                                                            std::span<const std::int32_t> counts,
                                                                            bool text) {
    return [&dir, start = std::move(start), params, counts, text](std::int32_t lines, bool crafted) {
        NumorFile f = start;
        f.f_block(params);
        f.i_block(counts, {}, crafted && !text ? std::optional(10 * lines) : std::nullopt,
                  crafted && text ? std::optional(lines) : std::nullopt);
        f.v_block(NumorFile::Lines(static_cast<std::size_t>(lines)));
        std::string name = std::to_string(lines);
        name.append(crafted ? "c" : "p");
        return f.write(dir, name);
    };
}

}  // namespace kolt::test
