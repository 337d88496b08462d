// Fixed-layout text listings of numor records for a human reader. Each
// writes whole lines to `out` (standard output by default), reads only the
// record (and, for single-crystal numors, the current instrument's angle
// unit), changes nothing and reports nothing.
//
// Only what a record holds is shown: an element outside its array (counts or
// a per-frame table smaller than the record's sizes, a parameter list shorter
// than its count) gives a blank field. A number too wide for its field shows
// as asterisks.
#pragma once

#include <cstdio>

#include <kolt/numor/generic_numor.hpp>
#include <kolt/numor/numor_records.hpp>

namespace kolt {

// Header listing of a powder numor: identification, scan, monitor and time,
// sample environment.
void print_powder_numor_header(const PowderNumorType& numor, std::FILE* out = stdout);

// Full listing of a powder numor: the header values with the setting angles,
// the sizes, then the counts profile of every frame, ten cells to a line
// (the last line of a frame holds what is left; no profile without counts).
void print_powder_numor(const PowderNumorType& numor, std::FILE* out = stdout);

// Header listing of a single-crystal numor, with the orientation matrix. The
// scan values carry the unit " r.l.u." for a "q-scan", otherwise the
// instrument's angle unit.
void print_sxtal_numor_header(const SxtalNumorType& numor, std::FILE* out = stdout);

// Full listing of a single-crystal numor: header values, angles, orientation
// matrix, sizes and one line per frame (time, monitor, the first two moving
// angles, total counts and, when the record holds counts, their sum).
void print_sxtal_numor(const SxtalNumorType& numor, std::FILE* out = stdout);

// Listing of a numor held as named parameter lists: identification, sample
// information and, for the TK0 and TK5 instruments, their parameter sections.
void print_generic_numor(const GenericNumorType& numor, std::FILE* out = stdout);

}  // namespace kolt
