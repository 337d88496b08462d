// LU factorisation of a square real matrix and the solution of A x = b from it.
//
// Matrices are FArray<float, 2> indexed (row, column), 0-based; n is the
// number of rows. Row numbers in `order` and `p` are 0-based.
// None of these routines writes the error record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <kolt/foundation/core/farray.hpp>

namespace kolt {

// Absolute pivot floor of the eliminations: 2^-23.
inline constexpr float lu_pivot_floor = 1.1920929e-7f;

// Factors a in place with implicit row scaling and partial pivoting (P A = L U:
// multipliers of L below the diagonal, U on and above it).
// d: +1 or -1 by the parity of the row interchanges.
// singular: true when a row's largest magnitude is <= 2^-23 (a is then
//   unchanged, d = 1) or when a pivot's magnitude is <= 2^-23 (that pivot is
//   replaced by +2^-23 and the factorisation goes on).
// order (optional): order[j] is the row exchanged with row j at step j
//   (order[j] >= j; order[j] == j when nothing was exchanged); resized to n.
// A matrix that is not square is left unchanged and flagged singular.
void lu_decomp(FArray<float, 2>& a, float& d, bool& singular, std::vector<std::int32_t>* order = nullptr);

// Replaces b by the solution x of A x = b, from the factors and the order of
// lu_decomp (which must have returned singular = false). When the sizes do not
// agree or an order entry is out of range, b is left unchanged.
void lu_back_substitution(const FArray<float, 2>& lu, std::span<const std::int32_t> order, std::span<float> b);

// Factorisation without row scaling or singularity test that leaves the rows
// in place: p[i] is the row of a holding row i of the factors (p resized to n).
// Zero pivots give infinite or NaN entries. A matrix that is not square is left
// unchanged, p = 0..n-1.
void lu_decomp_permuted(FArray<float, 2>& a, std::vector<std::int32_t>& p);

}  // namespace kolt
