// Tabulated functions y(x) of single-precision reals: cubic splines, linear
// interpolation, binomial smoothing and bisection searches.
//
// Arrays are 0-based spans; n is the number of points used (the first n of
// each array). All arithmetic is single precision. The abscissae are strictly
// ascending wherever a routine searches them.
//
// Errors: the spline and interpolation routines refuse what they cannot
// compute (fewer than two points, arrays shorter than n, two equal successive
// abscissae where a division needs their difference) by setting the error
// record's code to 1 with a message, flag untouched; their outputs are then 0
// (or the nearest defined value, as each routine says). They never read or
// write outside the spans given. The searches and the smoothing report nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kolt {

// Second derivatives y2[0..n-1] of the cubic spline through (x[i], y[i]) whose
// first derivatives at both ends equal the slopes of the first and last chords.
// n = 2 gives y2 = 0 (the straight line). On refusal y2[0..n-1] is 0.
void spline_second_derivs_chord(std::span<float> y2, std::span<const float> x, std::span<const float> y,
                                std::int32_t n);

// The same with first derivative yp1 at x[0] and ypn at x[n-1]; a value above
// the largest finite float (+infinity) makes that end natural (y2 = 0 there).
void spline_second_derivs(std::span<float> y2, std::span<const float> x, std::span<const float> y, std::int32_t n,
                          float yp1, float ypn);

// Value at xv of the spline with knots x, values y and second derivatives y2.
// Outside [x[0], x[n-1]] the end interval's cubic is extended. On refusal
// (n < 2, short arrays, equal bracketing abscissae) the result is 0, or y at
// the lower bracketing knot for equal ones.
float spline_value(float xv, std::span<const float> x, std::span<const float> y, std::span<const float> y2,
                   std::int32_t n);

// First derivatives dy[0..n-1] of the chord-ended spline at every knot: the
// central difference of the spline over one interval length (the last knot
// uses the last interval's length). On refusal dy[0..n-1] is 0.
void spline_first_derivs(std::span<float> dy, std::span<const float> x, std::span<const float> y, std::int32_t n);

// Straight-line value at xv between the two points of (x, y) that bracket it;
// below x[0] the first interval and at or above the last abscissa the last
// interval is extended. Uses min(x.size(), y.size()) points. One point gives
// y[0], none 0, and both are refused, as are two equal abscissae (the value is
// then y at the lower one).
float linear_interpolation(float xv, std::span<const float> x, std::span<const float> y);

// ys[0..n-1] = y smoothed npass times with the weights 1 5 10 0 10 5 1 over the
// points i-3 .. i+3 (the point itself left out), cut at the ends and divided by
// the weights that remain. With fewer than 6 points or fewer than one pass ys
// receives y unchanged. n is cut to the shorter of the two arrays.
void binomial_smoothing(std::span<float> ys, std::span<const float> y, std::int32_t n, std::int32_t npass);

// Bisection in x[0..m-1], m = x.size() or n when n is given and smaller.
// Returns the 0-based j with x[j] < xv <= x[j+1] for ascending data; xv <= x[0]
// gives 0 (tested first), xv >= x[m-1] gives m-1. For descending data the j
// with x[j] >= xv > x[j+1]; xv >= x[0] gives 0, xv <= x[m-1] gives m-1.
// m < 1 gives -1.
std::int32_t bisect_locate_r(std::span<const float> x, float xv, std::optional<std::int32_t> n = std::nullopt);

// Integer bisection in ascending x[0..m-1]: the largest 0-based j with
// x[j] < xv; -1 when xv is outside [x[0], x[m-1]], equals x[0], or m < 1.
std::int32_t bisect_locate_i(std::span<const std::int32_t> x, std::int32_t xv,
                             std::optional<std::int32_t> n = std::nullopt);

}  // namespace kolt
