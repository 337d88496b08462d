/*
 * Sizes and trims the per-point arrays of diffraction-pattern records, acting on the actual type
 * of the object reached through a base reference by dynamic_cast. allocate_pattern builds every
 * new array in locals and swaps them into the pattern only once all of them exist, so a failed
 * allocation leaves the pattern as it was. release_pattern_arrays frees arrays by swapping them
 * with empty vectors, so their storage goes too, and clears the matching is_ flags.
 */
#include <kolt/numor/diffpatt.hpp>

#include <new>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/storage.hpp>
#include <kolt/foundation/text/strings.hpp>

namespace kolt {

namespace {

// One message serves both failure paths: a count below 1 or too large, and a bad_alloc while the
// arrays are built.
constexpr std::string_view kAllocateFailure =
    "Allocate_Pattern@DIFFPATT: Failed the attempt to allocate a DiffPat_Type!";

// Releases the array and its storage.
template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

void allocate_pattern(DiffPatType& pattern, std::optional<std::int32_t> count) {
    clear_error();
    const std::int32_t n = count ? *count : pattern.npts;
    auto* e = dynamic_cast<DiffPatEType*>(&pattern);
    // Bytes per point given to storage_within_memory: seven 4-byte arrays for E and G records,
    // three for the plain curve. Example: 1000 points of an E record ask for 1000 × 28 bytes.
    const std::size_t per_point = e != nullptr ? 7 * 4 : 3 * 4;
    // The n < 1 test comes first, so a negative count is never cast to size_t.
    if (n < 1 || !storage_within_memory(static_cast<std::size_t>(n), per_point)) {
        report_flag_error(kAllocateFailure);
        return;
    }
    const auto size = static_cast<std::size_t>(n);
    // Everything is made before anything of the pattern changes.
    try {
        std::vector<float> x(size), y(size), sigma(size);
        std::vector<float> extra1, extra2;
        std::vector<std::int32_t> point_status, ncontrib;
        if (e != nullptr) {
            extra1.assign(size, 0.f);
            extra2.assign(size, 0.f);
            point_status.assign(size, 1);
            ncontrib.assign(size, 0);
        }
        // Nothing below allocates, so npts and the arrays change together; the old arrays move
        // into the locals and are freed when the try block ends.
        pattern.npts = n;
        pattern.x.swap(x);
        pattern.y.swap(y);
        pattern.sigma.swap(sigma);
        if (e != nullptr) {
            e->extra1.swap(extra1);
            e->extra2.swap(extra2);
            e->point_status.swap(point_status);
            e->ncontrib.swap(ncontrib);
            e->is_x = e->is_y = e->is_sigma = true;
            e->is_extra1 = e->is_extra2 = e->is_point_status = true;
        }
    } catch (const std::bad_alloc&) {
        report_flag_error(kAllocateFailure);
        return;
    }
    // This runs after the try block, so g_words are zeroed only when the allocation succeeded.
    if (auto* g = dynamic_cast<DiffPatGType*>(&pattern)) g->g_words.fill(0);
}

void release_pattern_arrays(DiffPatType& pattern, std::string_view mode) {
    // Example: "  rietveld" becomes "RIETVELD" after the upper-casing and left trim, then "RIETV"
    // after the cut; "data" becomes "DATA " after the cut, and the trailing trim turns that into
    // "DATA".
    const std::string word(trim(trim_left(upper_case(mode)).substr(0, 5)));
    auto* e = dynamic_cast<DiffPatEType*>(&pattern);
    if (word == "DATA") {
        release(pattern.sigma);
        // A plain record has only sigma to release; it has no is_ flags to clear.
        if (e == nullptr) return;
        e->is_sigma = false;
        release(e->extra1);
        release(e->extra2);
        release(e->point_status);
        e->is_extra1 = e->is_extra2 = e->is_point_status = false;
    } else if (word == "DATAS") {
        if (e == nullptr) return;
        release(e->extra1);
        release(e->extra2);
        release(e->point_status);
        e->is_extra1 = e->is_extra2 = e->is_point_status = false;
    } else if (word == "RIETV") {
        if (e == nullptr) return;
        release(e->point_status);
        e->is_point_status = false;
    } else if (word == "GRAPH") {
        if (e == nullptr) return;
        release(e->extra1);
        release(e->extra2);
        e->is_extra1 = e->is_extra2 = false;
        if (auto* g = dynamic_cast<DiffPatGType*>(&pattern)) {
            // A G record is also an E record, so the earlier return for a record that is not E
            // also skips this step.
            g->g_words[1] = 0;
            g->g_words[3] = 0;
        }
    }
    // "PRF" and every other word: nothing.
}

}  // namespace kolt
