// Scan type, axis code, start/width/step and coupling from the moved flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <kolt/nexus/readers.hpp>

namespace kolt {
namespace {

// Builds a record of `nframes` frames through initialise_nexus and sets its instrument name; each
// test then fills the angles it needs with ramp.
NexusType scan(int nframes, const char* instrument = "") {
    NexusType n;
    initialise_nexus(n, std::vector<std::int32_t>{1, 1, nframes});
    n.instrument_name = instrument;
    return n;
}

// Linear ramp of one slot over the frames.
void ramp(NexusType& n, int slot, float from, float to) {
    // With a single frame only `from` is stored, which avoids dividing by nframes - 1 = 0. Over 11
    // frames, 10 to 20 gives 10, 11, ..., 20.
    for (int f = 0; f < n.nframes; ++f)
        n.angles(slot, f) = n.nframes == 1 ? from : from + (to - from) * static_cast<float>(f) / (n.nframes - 1);
}

MovedFlags flags(std::initializer_list<int> slots) {
    // Value-initialised, so every slot not listed stays 0 and is not counted as moved.
    MovedFlags m{};
    for (int s : slots) m[s] = 1;
    return m;
}

// One moving slot at a time. A ramp of 10 to 20 over 11 frames gives start 10, width 10 and step
// 10 / (11 - 1) = 1. The coupling stays 0 with a single axis.
TEST(SetScanType, OneAxisTable) {
    struct Case {
        int slot;
        const char* type;
        int manip;
    };
    const Case cases[] = {
        {slot_phi, "phi", 4},     {slot_chi, "chi", 3}, {slot_omega, "omega", 2}, {slot_gamma, "gamma", 1},
        {slot_psi, "psi", 0},     {slot_canne, "canne", 0}, {slot_nu, "nu", 0},   {slot_2theta, "2theta", 1},
    };
    for (const auto& c : cases) {
        NexusType n = scan(11);
        ramp(n, c.slot, 10.f, 20.f);
        set_scan_type(n, flags({c.slot}));
        EXPECT_EQ(n.scan_type, c.type);
        EXPECT_EQ(n.manip, c.manip) << c.type;
        EXPECT_EQ(n.nmoving, 1);
        EXPECT_EQ(n.scan_start, 10.f);
        EXPECT_EQ(n.scan_width, 10.f);
        EXPECT_FLOAT_EQ(n.scan_step, 1.f);
        EXPECT_EQ(n.f_coupling, 0.f);
    }
}

TEST(SetScanType, PhiAsOmegaMovesPhiIntoOmega) {
    NexusType n = scan(3);
    // With the lowest bit of phi_as_omega set, the phi ramp is expected to land in the omega slot.
    // The phi slot is zeroed, and the scan is reported as omega with manip 2.
    n.phi_as_omega = 3;  // lowest bit set
    n.is_phi = true;
    ramp(n, slot_phi, 5.f, 7.f);
    set_scan_type(n, flags({slot_phi}));
    EXPECT_EQ(n.scan_type, "omega");
    EXPECT_EQ(n.manip, 2);
    EXPECT_EQ(n.scan_start, 5.f);
    EXPECT_EQ(n.scan_width, 2.f);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(n.angles(slot_omega, f), 5.f + f);
        EXPECT_EQ(n.angles(slot_phi, f), 0.f);
    }
    EXPECT_TRUE(n.is_phi);
    EXPECT_FALSE(n.is_omega);

    NexusType even = scan(3);
    even.phi_as_omega = 2;  // lowest bit clear
    ramp(even, slot_phi, 5.f, 7.f);
    set_scan_type(even, flags({slot_phi}));
    EXPECT_EQ(even.scan_type, "phi");
    EXPECT_EQ(even.manip, 4);
}

// Omega moves 10 to 12 over 5 frames, so the step is 2 / 4 = 0.5. The coupling is the width of the
// instrument's second axis over the omega width. For zebra, gamma 20 to 24 gives 4 / 2 = 2. For
// tk7, 2theta 40 to 46 gives 6 / 2 = 3.
TEST(SetScanType, TwoAxisCouplingTakesInstrumentSlot) {
    struct Case {
        const char* instrument;
        int second;  // the other moving slot
        float gamma_to;
        float coupling;
    };
    const Case cases[] = {
        {"zebra", slot_gamma, 24.f, 2.f},  // gamma 20 -> 24 over omega 10 -> 12
        {"tk7", slot_2theta, 20.f, 3.f},   // 2theta 40 -> 46 drives the coupling of tk7
        {"tk7  ", slot_2theta, 20.f, 3.f}, // trailing blanks do not count
        {"dmc", slot_2theta, 20.f, 0.f},   // constant gamma for other instruments
    };
    for (const auto& c : cases) {
        NexusType n = scan(5, c.instrument);
        ramp(n, slot_omega, 10.f, 12.f);
        ramp(n, slot_gamma, 20.f, c.gamma_to);
        ramp(n, slot_2theta, 40.f, 46.f);
        set_scan_type(n, flags({slot_omega, c.second}));
        EXPECT_EQ(n.scan_type, "omega") << c.instrument;
        EXPECT_EQ(n.manip, 2);
        EXPECT_EQ(n.nmoving, 2);
        EXPECT_EQ(n.scan_start, 10.f);
        EXPECT_EQ(n.scan_width, 2.f);
        EXPECT_FLOAT_EQ(n.scan_step, 0.5f);
        EXPECT_FLOAT_EQ(n.f_coupling, c.coupling) << c.instrument;
    }
}

// Gamma and 2theta moving together make canne the scan axis. When canne has zero width, the
// coupling must come out as 0 rather than a division by zero.
TEST(SetScanType, GammaAndTwoThetaScanUsesCanneWithFiniteCoupling) {
    NexusType n = scan(4);
    ramp(n, slot_gamma, 20.f, 26.f);
    ramp(n, slot_2theta, 40.f, 46.f);
    ramp(n, slot_canne, 3.f, 3.f);  // canne did not move: zero width
    set_scan_type(n, flags({slot_gamma, slot_2theta}));
    EXPECT_EQ(n.scan_type, "canne");
    EXPECT_EQ(n.manip, 2);
    EXPECT_EQ(n.scan_start, 3.f);
    EXPECT_EQ(n.scan_width, 0.f);
    EXPECT_EQ(n.f_coupling, 0.f);

    // 1e30 / 1e-30 exceeds the float range, yet the coupling must still be finite.
    NexusType tiny = scan(2);  // a width so small that the quotient overflows
    ramp(tiny, slot_gamma, 0.f, 1.e30f);
    ramp(tiny, slot_canne, 0.f, 1.e-30f);
    set_scan_type(tiny, flags({slot_gamma, slot_2theta}));
    EXPECT_TRUE(std::isfinite(tiny.f_coupling));
}

// Chi with omega, three axes, or none match no case. scan_type becomes "unknown" while manip and
// scan_start keep their earlier values, and nmoving still counts the flags equal to 1.
TEST(SetScanType, UnhandledCombinationsLeaveUnknown) {
    for (const MovedFlags& m : {flags({slot_chi, slot_omega}), flags({slot_omega, slot_gamma, slot_2theta}),
                                flags({})}) {
        NexusType n = scan(3);
        n.manip = 7;
        n.scan_start = 9.f;
        ramp(n, slot_chi, 1.f, 2.f);
        ramp(n, slot_omega, 1.f, 2.f);
        set_scan_type(n, m);
        EXPECT_EQ(n.scan_type, "unknown");
        EXPECT_EQ(n.manip, 7);
        EXPECT_EQ(n.scan_start, 9.f);
        EXPECT_EQ(n.nmoving, static_cast<int>(std::count(m.begin(), m.end(), 1)));
    }
}

TEST(SetScanType, OnlyFlagOneCountsAndOneFrameKeepsStep) {
    NexusType n = scan(3);
    ramp(n, slot_omega, 1.f, 3.f);
    MovedFlags m{};
    // Only a flag of exactly 1 marks a move, so -1 and 2 are ignored and nmoving is 1.
    m[slot_chi] = -1;
    m[slot_gamma] = 2;
    m[slot_omega] = 1;
    set_scan_type(n, m);
    EXPECT_EQ(n.scan_type, "omega");
    EXPECT_EQ(n.nmoving, 1);

    // With one frame there is no step to derive: the width is 0 and the step set beforehand is
    // kept.
    NexusType one = scan(1);
    one.scan_step = 0.25f;
    one.angles(slot_omega, 0) = 4.f;
    set_scan_type(one, flags({slot_omega}));
    EXPECT_EQ(one.scan_width, 0.f);
    EXPECT_EQ(one.scan_step, 0.25f);

    // A record of zero frames must not index the angles at all.
    NexusType none;  // no frames at all: no crash, nothing derived
    none.nframes = 0;
    set_scan_type(none, flags({slot_omega}));
    EXPECT_EQ(none.scan_type, "unknown");
}

}  // namespace
}  // namespace kolt
