/*
 * Resets and sizes powder and single-crystal numor records, fills vectors of them, and formats run
 * numbers as six digits. init_numor clears the record, stores the sizes given and allocates its
 * two arrays when the sizes are positive. allocate_numors empties the vector, resizes it and then
 * runs the initialiser on each record. Allocation failure is reported through the error flag,
 * never by an exception leaving these functions.
 */
#include <kolt/numor/numor_records.hpp>

#include <cstdio>
#include <exception>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt {

namespace {

constexpr const char* kNoMemory = "Not enough memory for the numor arrays";

// Stores the sizes given and allocates the arrays both records share.
template <class Numor>
void init_numor(Numor& numor, std::optional<std::int32_t> nangles, std::optional<std::int32_t> npixels,
                std::optional<std::int32_t> nframes) {
    // Resetting first releases any arrays from earlier use and zeroes every field before the new
    // sizes go in.
    numor = Numor{};
    // Sizes are stored whatever their value, zero or negative included; only the arrays below
    // require them to be positive.
    if (nframes) numor.nframes = *nframes;
    if (npixels) numor.npixels = *npixels;
    if (nangles) numor.nangles = *nangles;
    try {
        // With nangles 2 and nframes 5, frame_params becomes 5 rows by 5 columns.
        if (nangles && nframes && *nangles > 0 && *nframes > 0)
            numor.frame_params.resize({static_cast<std::size_t>(*nangles) + 3, static_cast<std::size_t>(*nframes)});
        if (npixels && nframes && *npixels > 0 && *nframes > 0)
            numor.counts.resize({static_cast<std::size_t>(*npixels), static_cast<std::size_t>(*nframes)});
    } catch (const std::exception&) {
        // After a failure both arrays end absent, even one that was allocated before the throw.
        numor.frame_params.release();
        numor.counts.release();
        report_flag_error(kNoMemory);
    }
}

template <class Numor, class Init>
void allocate_numors(std::int32_t n, std::vector<Numor>& numors, Init init) {
    // Swapping with an empty vector frees the old records and their capacity.
    std::vector<Numor>().swap(numors);
    // A count of zero or less leaves the vector empty and reports nothing.
    if (n <= 0) return;
    try {
        numors.resize(static_cast<std::size_t>(n));
    } catch (const std::exception&) {
        std::vector<Numor>().swap(numors);
        report_flag_error(kNoMemory);
        return;
    }
    // Each record is initialised on its own. If one record's arrays fail, the error is reported
    // and the loop goes on to the rest.
    for (auto& numor : numors) init(numor);
}

}  // namespace

void init_powder_numor(PowderNumorType& numor, std::optional<std::int32_t> nangles,
                       std::optional<std::int32_t> npixels, std::optional<std::int32_t> nframes) {
    init_numor(numor, nangles, npixels, nframes);
}

void init_sxtal_numor(SxtalNumorType& numor, std::optional<std::int32_t> nangles,
                      std::optional<std::int32_t> npixels, std::optional<std::int32_t> nframes) {
    init_numor(numor, nangles, npixels, nframes);
}

void allocate_powder_numors(std::int32_t n, std::optional<std::int32_t> npixels,
                            std::optional<std::int32_t> nangles, std::optional<std::int32_t> nframes,
                            std::vector<PowderNumorType>& numors) {
    // The lambda passes nangles before npixels, the initialiser's order, while this function takes
    // npixels first.
    allocate_numors(n, numors, [&](PowderNumorType& p) { init_powder_numor(p, nangles, npixels, nframes); });
}

void allocate_sxtal_numors(std::int32_t n, std::optional<std::int32_t> npixels,
                           std::optional<std::int32_t> nangles, std::optional<std::int32_t> nframes,
                           std::vector<SxtalNumorType>& numors) {
    allocate_numors(n, numors, [&](SxtalNumorType& s) { init_sxtal_numor(s, nangles, npixels, nframes); });
}

std::string numor_six_digits(std::int32_t numor) {
    // Eight bytes hold the six digits plus the terminator. For example, 42 becomes "000042".
    if (numor < 0 || numor > 999999) return "******";
    char b[8];
    std::snprintf(b, sizeof b, "%06d", static_cast<int>(numor));
    return b;
}

}  // namespace kolt
