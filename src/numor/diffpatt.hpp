// Diffraction-pattern records and the two operations that size and trim them.
//
// Three record types, each extending the previous one: DiffPatType (the
// curve), DiffPatEType (plus experimental conditions and per-point side
// arrays) and DiffPatGType (a further extension of which only four words are
// touched here). Both operations take any of the three through a reference to
// the base and act on the actual type of the object.
//
// Per-point arrays have npts entries (0-based) and are empty while absent.
// A default-constructed record is the reset state: texts blank, numbers zero,
// flags false, arrays absent, aux_factor 1.0 and tsample 298.0.
//
// sigma holds variances unless sigma_is_stddev is true (standard deviations).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <kolt/foundation/core/ftext.hpp>

namespace kolt {

struct DiffPatType {
    DiffPatType() = default;
    DiffPatType(const DiffPatType&) = default;
    DiffPatType(DiffPatType&&) = default;
    DiffPatType& operator=(const DiffPatType&) = default;
    DiffPatType& operator=(DiffPatType&&) = default;
    virtual ~DiffPatType() = default;

    FText<180> title;
    FText<20> diff_kind;  // the builders write "neutrons_cw"
    FText<20> scat_var;   // the builders write "2theta"
    std::vector<FText<512>> text_lines;  // not used by any operation here
    float xmin = 0.f;
    float xmax = 0.f;
    float ymin = 0.f;
    float ymax = 0.f;
    float step = 0.f;
    std::int32_t npts = 0;
    bool sigma_is_stddev = false;
    float wave = 0.f;
    std::array<std::int32_t, 4> aux_words{};  // zero; not used
    std::vector<float> x;
    std::vector<float> y;
    std::vector<float> sigma;
};

struct DiffPatEType : DiffPatType {
    FText<30> instr;
    FText<592> extra_text;   // blank; not used
    float aux_factor = 1.f;  // not used
    float monitor = 0.f;
    float norm_mon = 0.f;
    float count_time = 0.f;
    float tsample = 298.f;
    float tset = 0.f;
    std::int32_t aux_word = 0;  // zero; not used
    bool is_x = false;
    bool is_y = false;
    bool is_sigma = false;
    bool is_extra1 = false;
    bool is_extra2 = false;
    bool is_point_status = false;
    std::vector<float> extra1;
    std::vector<float> extra2;
    std::vector<std::int32_t> point_status;
    std::vector<std::int32_t> ncontrib;
};

struct DiffPatGType : DiffPatEType {
    std::array<std::int32_t, 4> g_words{};
};

// Sizes the pattern for `count` points (the pattern's own npts when absent):
// npts = count, x, y, sigma zero; for E and G records also extra1, extra2 and
// ncontrib zero, point_status 1 and the six is_ flags true; for G records
// g_words zero. Every earlier point is discarded. Clears the error record
// first. A count below 1, or one whose storage cannot be had, reports
// "Allocate_Pattern@DIFFPATT: Failed the attempt to allocate a DiffPat_Type!"
// (flag and code 1) and leaves the pattern as it was.
void allocate_pattern(DiffPatType& pattern, std::optional<std::int32_t> count = {});

// Releases the per-point arrays that a use of the pattern does not need. The
// mode is taken in upper case, left-adjusted, cut to 5 characters:
//   "DATA"  sigma; E/G records also extra1, extra2, point_status
//   "DATAS" E/G records: extra1, extra2, point_status
//   "RIETV" E/G records: point_status
//   "GRAPH" E/G records: extra1, extra2; G records also zero g_words[1], [3]
//   "PRF" and any other word: nothing.
// The is_ flag of each released array is cleared (also when it was absent).
// x, y, ncontrib, npts, is_x and is_y never change. Reports nothing.
void release_pattern_arrays(DiffPatType& pattern, std::string_view mode);

}  // namespace kolt
