// Pattern records: sizing by record type, trimming by mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/numor/diffpatt.hpp>

#include "support/case_name.hpp"

namespace kolt {
namespace {

constexpr const char* kFailure = "Allocate_Pattern@DIFFPATT: Failed the attempt to allocate a DiffPat_Type!";

// A default DiffPatEType has npts 0, so the call without a count fails. The loop then checks that
// a failing call on an allocated pattern leaves npts, the value at y[1] and point_status as they
// were, for 0, -1 and INT_MIN alike.
TEST(AllocatePattern, CountBelowOneFailsAndKeepsThePattern) {
    DiffPatEType fresh;
    allocate_pattern(fresh);  // npts 0
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.code, 1);
    EXPECT_EQ(error_state.message, kFailure);
    EXPECT_TRUE(fresh.x.empty());
    EXPECT_FALSE(fresh.is_x);

    DiffPatEType p;
    allocate_pattern(p, 3);
    p.y[1] = 7.f;
    for (const std::int32_t bad : {0, -1, INT_MIN}) {
        allocate_pattern(p, bad);
        EXPECT_EQ(error_state.code, 1) << bad;
        EXPECT_EQ(p.npts, 3);
        ASSERT_EQ(p.y.size(), 3u);
        EXPECT_EQ(p.y[1], 7.f);
        EXPECT_EQ(p.point_status.size(), 3u);
    }
}

// The earlier error set here is expected to be cleared by a successful call. One point of an E
// record gives each float array a single 0 and point_status a single 1, sets every is_ flag, and
// restores the scalar defaults aux_factor 1 and tsample 298.
TEST(AllocatePattern, OnePointOfAnExtendedRecord) {
    set_error(1, "earlier");
    DiffPatEType p;
    allocate_pattern(p, 1);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_FALSE(error_state.flag);
    EXPECT_EQ(p.npts, 1);
    for (const auto* v : {&p.x, &p.y, &p.sigma, &p.extra1, &p.extra2}) {
        ASSERT_EQ(v->size(), 1u);
        EXPECT_EQ((*v)[0], 0.f);
    }
    EXPECT_EQ(p.point_status, std::vector<std::int32_t>{1});
    EXPECT_EQ(p.ncontrib, std::vector<std::int32_t>{0});
    EXPECT_TRUE(p.is_x && p.is_y && p.is_sigma && p.is_extra1 && p.is_extra2 && p.is_point_status);
    EXPECT_EQ(p.aux_factor, 1.f);
    EXPECT_EQ(p.tsample, 298.f);
}

// Through a DiffPatType reference, the G record still gets its ncontrib and point_status arrays
// and has its g_words zeroed, so the allocation follows the object's dynamic type.
TEST(AllocatePattern, ActsOnTheActualTypeBehindABaseReference) {
    DiffPatGType g;
    g.g_words = {1, 2, 3, 4};
    DiffPatType& base = g;
    allocate_pattern(base, 4);
    EXPECT_EQ(g.ncontrib.size(), 4u);
    EXPECT_EQ(g.point_status.size(), 4u);
    EXPECT_TRUE(g.is_point_status);
    EXPECT_EQ(g.g_words, (std::array<std::int32_t, 4>{0, 0, 0, 0}));

    DiffPatType plain;
    plain.npts = 2;  // no count: the pattern's own npts
    allocate_pattern(plain);
    EXPECT_EQ(error_state.code, 0);
    EXPECT_EQ(plain.x.size(), 2u);
    EXPECT_EQ(plain.sigma.size(), 2u);
}

// Reallocating after a DATA release gives arrays of the new size 2. The stale 1, 9 and 0 are gone,
// point_status is back at 1, and the released sigma and extra1 come back with their flags set.
TEST(AllocatePattern, AgainReplacesEveryArrayAndRestoresTrimmedOnes) {
    DiffPatEType p;
    allocate_pattern(p, 5);
    p.x[4] = 1.f;
    p.ncontrib[0] = 9;
    p.point_status[2] = 0;
    release_pattern_arrays(p, "DATA");
    allocate_pattern(p, 2);
    EXPECT_EQ(p.npts, 2);
    EXPECT_EQ(p.x, std::vector<float>(2, 0.f));
    EXPECT_EQ(p.ncontrib, std::vector<std::int32_t>(2, 0));
    EXPECT_EQ(p.point_status, std::vector<std::int32_t>(2, 1));
    EXPECT_EQ(p.sigma.size(), 2u);
    EXPECT_EQ(p.extra1.size(), 2u);
    EXPECT_TRUE(p.is_sigma && p.is_extra1 && p.is_point_status);
}

TEST(AllocatePattern, StorageThatCannotBeHadIsAFailureNotAnException) {
    // Five float and two int32 arrays per point make 28 bytes. At INT_MAX points the E record
    // therefore needs about 28 * INT_MAX bytes, and the test runs only where physical memory is
    // smaller than that.
    const double physical = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    if (physical > 28.0 * INT_MAX) GTEST_SKIP() << "this machine could hold the largest pattern";
    DiffPatEType p;
    allocate_pattern(p, 2);
    // The request is expected to fail through error_state rather than throw, and to leave the
    // two-point pattern intact.
    allocate_pattern(p, INT_MAX);
    EXPECT_TRUE(error_state.flag);
    EXPECT_EQ(error_state.message, kFailure);
    EXPECT_EQ(p.npts, 2);
    EXPECT_EQ(p.x.size(), 2u);
}

// Which side arrays are present after one release, per record type and mode.
struct ReleaseCase {
    const char* mode;
    bool extended;  // E record (else plain)
    // Expected presence after the release; extra1, extra2 and point_status are checked only for E
    // records.
    bool sigma, extra1, extra2, point_status;
};

class ReleasePattern : public ::testing::TestWithParam<ReleaseCase> {};

// In every case npts, x and y keep their values and sizes. ncontrib is expected to survive any
// mode.
TEST_P(ReleasePattern, ReleasesWhatTheModeDoesNotNeed) {
    const ReleaseCase& c = GetParam();
    std::unique_ptr<DiffPatType> p;
    if (c.extended) p = std::make_unique<DiffPatEType>(); else p = std::make_unique<DiffPatType>();
    allocate_pattern(*p, 3);
    p->x[0] = 1.f;
    p->y[2] = 2.f;
    release_pattern_arrays(*p, c.mode);
    EXPECT_EQ(p->npts, 3);
    EXPECT_EQ(p->x, (std::vector<float>{1.f, 0.f, 0.f}));
    EXPECT_EQ(p->y, (std::vector<float>{0.f, 0.f, 2.f}));
    EXPECT_EQ(!p->sigma.empty(), c.sigma);
    // dynamic_cast yields null for a plain record, so the flag and E-only checks run only for
    // extended cases.
    if (auto* e = dynamic_cast<DiffPatEType*>(p.get())) {
        EXPECT_EQ(e->ncontrib.size(), 3u);
        EXPECT_TRUE(e->is_x && e->is_y);
        EXPECT_EQ(e->is_sigma, c.sigma);
        EXPECT_EQ(!e->extra1.empty(), c.extra1);
        EXPECT_EQ(e->is_extra1, c.extra1);
        EXPECT_EQ(!e->extra2.empty(), c.extra2);
        EXPECT_EQ(e->is_extra2, c.extra2);
        EXPECT_EQ(!e->point_status.empty(), c.point_status);
        EXPECT_EQ(e->is_point_status, c.point_status);
    }
}

// DATA releases every side array and DATAS keeps only sigma. RIETV keeps sigma, extra1 and extra2,
// GRAPH keeps sigma and point_status, and DAT or an empty mode releases nothing. Case and leading
// blanks do not matter, and dataset and graphics act as DATAS and GRAPH.
INSTANTIATE_TEST_SUITE_P(
    Modes, ReleasePattern,
    ::testing::Values(
        ReleaseCase{"DATA", false, false, false, false, false},
        ReleaseCase{"GRAPH", false, true, false, false, false},
        ReleaseCase{"DATA", true, false, false, false, false},
        ReleaseCase{"  data", true, false, false, false, false},
        ReleaseCase{"DATAS", true, true, false, false, false},
        ReleaseCase{"dataset", true, true, false, false, false},
        ReleaseCase{"RIETV", true, true, true, true, false},
        ReleaseCase{"GRAPH", true, true, false, false, true},
        ReleaseCase{"graphics", true, true, false, false, true},
        ReleaseCase{"PRF", true, true, true, true, true},
        ReleaseCase{"DAT", true, true, true, true, true},
        ReleaseCase{"", true, true, true, true, true}),
    [](const auto& info) {
        // The record kind is appended because the DATA and GRAPH modes appear once for each kind.
        return test::case_name(info.param.mode) + (info.param.extended ? "_extended" : "_plain");
    });

// On a G record, GRAPH zeroes g_words 1 and 3 and releases extra1.
TEST(ReleasePattern, GraphClearsTwoWordsOfTheFurtherExtension) {
    DiffPatGType g;
    allocate_pattern(g, 2);
    g.g_words = {1, 2, 3, 4};
    release_pattern_arrays(g, "Graph");
    EXPECT_EQ(g.g_words, (std::array<std::int32_t, 4>{1, 0, 3, 0}));
    EXPECT_TRUE(g.extra1.empty());
    // A second release of the same arrays is harmless.
    release_pattern_arrays(g, "DATA");
    EXPECT_TRUE(g.sigma.empty());
    EXPECT_FALSE(g.is_extra1);
}

}  // namespace
}  // namespace kolt
