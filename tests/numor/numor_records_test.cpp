/*
 * Tests the numor record initialisers, the list makers that fill a vector of records, and the
 * six-digit numor text. One table of size cases drives both initialisers through a single template
 * check. That check reads back the stored sizes, whether each array is allocated, its extents and
 * its zero fill. The remaining tests cover four things: re-initialising clears every field, the
 * list makers resize the vector to the requested count, an impossible allocation sets the shared
 * error state, and out-of-range numbers print as asterisks.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt {
namespace {

// Each case gives the three optional sizes and the expected extents; an unset optional must be
// stored as 0.
struct SizeCase {
    std::optional<std::int32_t> nangles, npixels, nframes;
    std::size_t params_rows, params_cols, counts_rows, counts_cols;  // 0: not allocated
};

// Frame_params is allocated here only when nangles and nframes are positive, as 5 rows for nangles
// 2 by nframes. Counts is allocated only when npixels and nframes are positive, as npixels by
// nframes; {0, 10, 5} gives counts 10x5 and no table. A zero or negative nframes leaves both
// arrays unallocated.
const SizeCase kSizes[] = {
    {{}, {}, {}, 0, 0, 0, 0},
    {2, 10, 0, 0, 0, 0, 0},
    {2, 10, -3, 0, 0, 0, 0},
    {0, 10, 5, 0, 0, 10, 5},
    {2, {}, 4, 5, 4, 0, 0},
    {2, 7, 4, 5, 4, 7, 4},
    {{}, 7, 4, 0, 0, 7, 4},
};

// Init adapts each initialiser to one call shape, so the same table checks both record types.
template <class Numor, class Init>
void check_sizes(Init init) {
    for (const auto& c : kSizes) {
        Numor n;
        init(n, c.nangles, c.npixels, c.nframes);
        EXPECT_EQ(n.nangles, c.nangles.value_or(0));
        EXPECT_EQ(n.npixels, c.npixels.value_or(0));
        EXPECT_EQ(n.nframes, c.nframes.value_or(0));
        // An unallocated array must report extents of 0, matching the 0 rows and columns in the
        // table.
        EXPECT_EQ(n.frame_params.allocated(), c.params_rows > 0);
        EXPECT_EQ(n.frame_params.extent(0), c.params_rows);
        EXPECT_EQ(n.frame_params.extent(1), c.params_cols);
        EXPECT_EQ(n.counts.extent(0), c.counts_rows);
        EXPECT_EQ(n.counts.extent(1), c.counts_cols);
        // Looping to size() runs no iterations on an unallocated array; an allocated one must
        // start zero-filled.
        for (std::size_t i = 0; i < n.frame_params.size(); ++i) EXPECT_EQ(n.frame_params.data()[i], 0.0f);
        for (std::size_t i = 0; i < n.counts.size(); ++i) EXPECT_EQ(n.counts.data()[i], 0.0f);
    }
}

TEST(NumorRecords, InitialisersStoreSizesAndAllocateOnlyPositiveShapes) {
    check_sizes<PowderNumorType>([](PowderNumorType& n, auto a, auto p, auto f) { init_powder_numor(n, a, p, f); });
    check_sizes<SxtalNumorType>([](SxtalNumorType& n, auto a, auto p, auto f) { init_sxtal_numor(n, a, p, f); });
}

TEST(NumorRecords, ReinitialisingReleasesEverything) {
    SxtalNumorType s;
    init_sxtal_numor(s, 1, 4, 2);
    s.filename = "/data/numor";
    s.title = "a title";
    s.numor = 7;
    s.ub[1][2] = 3.0f;
    s.selected_frames = {0, 1};
    s.counts(3, 1) = 5.0f;
    // Called with no sizes, the initialiser clears the strings, the numbers, the ub matrix, the
    // frame selection and both arrays.
    init_sxtal_numor(s);
    EXPECT_TRUE(s.filename.empty());
    EXPECT_TRUE(s.title.blank());
    EXPECT_EQ(s.numor, 0);
    EXPECT_EQ(s.ub[1][2], 0.0f);
    EXPECT_TRUE(s.selected_frames.empty());
    EXPECT_FALSE(s.counts.allocated());
    EXPECT_FALSE(s.frame_params.allocated());

    PowderNumorType p;
    init_powder_numor(p, 0, 3, 1);
    p.instrument = "TK3";
    p.aux_ints[6] = 9;
    // Only nframes is given: it is stored as 2, but without pixels no counts are allocated, and
    // the earlier instrument and aux_ints are cleared.
    init_powder_numor(p, {}, {}, 2);
    EXPECT_TRUE(p.instrument.blank());
    EXPECT_EQ(p.aux_ints[6], 0);
    EXPECT_EQ(p.nframes, 2);
    EXPECT_FALSE(p.counts.allocated());
}

TEST(NumorRecords, ListMakersTakeThePixelCountFirst) {
    std::vector<PowderNumorType> powders(5);
    // The count of numors comes first, then npixels, nangles and nframes. The vector of 5 shrinks
    // to 3 records, each holding counts of 10x4 and a table of 5 rows.
    allocate_powder_numors(3, 10, 2, 4, powders);
    ASSERT_EQ(powders.size(), 3u);
    for (const auto& p : powders) {
        EXPECT_EQ(p.npixels, 10);
        EXPECT_EQ(p.nangles, 2);
        EXPECT_EQ(p.frame_params.extent(0), 5u);
        EXPECT_EQ(p.counts.extent(0), 10u);
        EXPECT_EQ(p.counts.extent(1), 4u);
    }
    // A count of 0 empties the list, and a negative count at the sxtal call does the same.
    allocate_powder_numors(0, 10, 2, 4, powders);
    EXPECT_TRUE(powders.empty());

    std::vector<SxtalNumorType> sxtals(2);
    allocate_sxtal_numors(-1, {}, {}, {}, sxtals);
    EXPECT_TRUE(sxtals.empty());
    allocate_sxtal_numors(2, 6, {}, 3, sxtals);
    ASSERT_EQ(sxtals.size(), 2u);
    EXPECT_EQ(sxtals[1].counts.extent(0), 6u);
    EXPECT_FALSE(sxtals[1].frame_params.allocated());
}

TEST(NumorRecords, ArraysThatCannotBeAllocatedAreReported) {
    clear_error();
    PowderNumorType p;
    // Sizes near the int32 maximum cannot be allocated: error code 1 is set, the sizes are still
    // stored and neither array is left allocated.
    init_powder_numor(p, 2147483000, 2147483000, 2147483000);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message, "Not enough memory for the numor arrays");
    EXPECT_EQ(p.nframes, 2147483000);
    EXPECT_FALSE(p.counts.allocated());
    EXPECT_FALSE(p.frame_params.allocated());
    // The error state is global, so it is cleared to keep it from reaching later tests.
    clear_error();
}

TEST(NumorRecords, SixDigitNumorText) {
    const struct {
        std::int32_t numor;
        const char* text;
    } cases[] = {{0, "000000"}, {42, "000042"}, {999999, "999999"}, {1000000, "******"}, {-1, "******"}};
    for (const auto& c : cases) EXPECT_EQ(numor_six_digits(c.numor), c.text) << c.numor;
}

}  // namespace
}  // namespace kolt
