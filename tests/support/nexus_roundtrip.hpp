// Writing a small NeXus file in a test and reading it back with read_nexus.
#pragma once

#include <functional>
#include <string>

#include <kolt/nexus/nexus_type.hpp>
#include "support/h5_fixture.hpp"

namespace kolt::test {

// Counts dataset at `path` with HDF5 dimensions (nframes, slow, fast), each
// element holding f*100 + slow*10 + fast so that its position can be checked.
void indexed_counts(H5Fixture& h, const std::string& path, int nframes, int slow, int fast);

// Creates `group` in a fresh file, lets `fill` add datasets, and reads the
// file back with read_nexus.
NexusType write_and_read(const std::string& group, const std::function<void(H5Fixture&)>& fill);

// An OXR scan with the example's counts, wavelength and geometry (as the mode
// code). By default of the instrument TK7 with scanned variables: omega and
// 2theta move together (2theta = 2 omega + gamma - 2 omega_start), monitor,
// time and phi are scanned, chi, gamma and nu fixed. With `helixon`: a
// helixon scan without scanned variables, whose detector angle is the
// example's gamma stored as 2theta, with nu, virtual_cgap and the normalising
// monitor.
bool write_example_oxr(const std::string& path, const ExampleScan& s, bool helixon = false);

// The record as display_nexus shows it.
std::string shown(const NexusType& scan);

}  // namespace kolt::test
