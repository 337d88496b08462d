/*
 * Interpolates tabulated float data with cubic splines or straight lines, and also smooths data
 * and searches it by bisection. Both second-derivative routines validate with spline_inputs_ok and
 * then share one tridiagonal solve that differs only in its end rows. spline_value reads those
 * second derivatives back, and spline_first_derivs chains the chord-ended solve with two
 * spline_value calls per knot. linear_interpolation finds its interval with bisect_locate_r, and
 * refused outputs get their zero content from zero_first.
 */
#include <kolt/foundation/maths/splines.hpp>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt {

namespace {

// Only +infinity compares greater than this, so it is the switch for a natural end. A NaN
// derivative compares false and is used as a value.
constexpr float kLargest = std::numeric_limits<float>::max();

// Checks the common limits of the spline routines; reports and returns false
// when they are not met.
bool spline_inputs_ok(const char* routine, std::size_t out_size, std::span<const float> x, std::span<const float> y,
                      std::int32_t n) {
    std::string msg = std::string("MATHS@") + routine + ": ";
    // n is checked before the cast to size_t, so a negative count is refused rather than wrapped.
    // Only equality of neighbouring abscissae is tested, not their order.
    if (n < 2) {
        report_code_error(msg + "at least two points are needed");
        return false;
    }
    const auto un = static_cast<std::size_t>(n);
    if (out_size < un || x.size() < un || y.size() < un) {
        report_code_error(msg + "the arrays hold fewer values than the number of points");
        return false;
    }
    for (std::size_t i = 1; i < un; ++i) {
        if (x[i] == x[i - 1]) {
            report_code_error(msg + "two successive abscissae are equal");
            return false;
        }
    }
    return true;
}

void zero_first(std::span<float> v, std::int32_t n) {
    // Clamps the count to the span and treats a negative n as 0, so a refusal never writes past y2
    // or dy.
    const auto k = std::min<std::size_t>(v.size(), n > 0 ? static_cast<std::size_t>(n) : 0);
    std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), 0.0f);
}

// Tridiagonal solve shared by both end conditions. natural_*: the end row is
// natural; otherwise the first row is y2 = -0.5 with right-hand side u0 and the
// last row has qn = 0.5 with un.
void solve_second_derivs(std::span<float> y2, std::span<const float> x, std::span<const float> y, std::int32_t n,
                         bool natural_start, float u0, bool natural_end, float un) {
    // Forward sweep of the tridiagonal solve: y2[i] temporarily holds the eliminated
    // super-diagonal coefficient and u[i] the modified right-hand side. The back sweep overwrites
    // y2 with the second derivatives. Callers guarantee n >= 2, so u[n-2] and y2[n-2] exist.
    std::vector<float> u(static_cast<std::size_t>(n), 0.0f);
    if (natural_start) {
        y2[0] = 0.0f;
        u[0] = 0.0f;
    } else {
        y2[0] = -0.5f;
        u[0] = u0;
    }
    for (std::int32_t i = 1; i < n - 1; ++i) {
        // sig is the left interval's share of the two-interval span. The continuity equation
        // divided by span/6 reads sig*y2[i-1] + 2*y2[i] + (1-sig)*y2[i+1] = 6*(slope
        // difference)/span, which this row eliminates.
        const float sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const float p = sig * y2[i - 1] + 2.0f;
        y2[i] = (sig - 1.0f) / p;
        u[i] = (6.0f * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                    (x[i + 1] - x[i - 1]) -
                sig * u[i - 1]) /
               p;
    }
    const float qn = natural_end ? 0.0f : 0.5f;
    const float unn = natural_end ? 0.0f : un;
    // Example with n = 2 and chord ends: the loop is skipped and u[0] = 0, so y2[1] = (0 -
    // 0.5*0)/(0.5*(-0.5) + 1) = 0 and then y2[0] = -0.5*0 + 0 = 0, the straight line.
    y2[n - 1] = (unn - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0f);
    for (std::int32_t k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

}  // namespace

void spline_second_derivs_chord(std::span<float> y2, std::span<const float> x, std::span<const float> y,
                                std::int32_t n) {
    if (!spline_inputs_ok("SPLINE_SECOND_DERIVS_CHORD", y2.size(), x, y, n)) {
        zero_first(y2, n);
        return;
    }
    // u0 = un = 0 is the clamped form with each end slope equal to its chord's slope. In
    // spline_second_derivs, u0 vanishes when yp1 equals (y[1] - y[0]) / (x[1] - x[0]).
    solve_second_derivs(y2, x, y, n, false, 0.0f, false, 0.0f);
}

void spline_second_derivs(std::span<float> y2, std::span<const float> x, std::span<const float> y, std::int32_t n,
                          float yp1, float ypn) {
    if (!spline_inputs_ok("SPLINE_SECOND_DERIVS", y2.size(), x, y, n)) {
        zero_first(y2, n);
        return;
    }
    // Both values are computed before the end choice is made. For a natural end the value is still
    // passed but ignored by solve_second_derivs.
    const float u0 = (3.0f / (x[1] - x[0])) * ((y[1] - y[0]) / (x[1] - x[0]) - yp1);
    const float un = (3.0f / (x[n - 1] - x[n - 2])) * (ypn - (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]));
    solve_second_derivs(y2, x, y, n, yp1 > kLargest, u0, ypn > kLargest, un);
}

float spline_value(float xv, std::span<const float> x, std::span<const float> y, std::span<const float> y2,
                   std::int32_t n) {
    if (n < 2) {
        report_code_error("MATHS@SPLINE_VALUE: at least two points are needed");
        return 0.0f;
    }
    const auto un = static_cast<std::size_t>(n);
    if (x.size() < un || y.size() < un || y2.size() < un) {
        report_code_error("MATHS@SPLINE_VALUE: the arrays hold fewer values than the number of points");
        return 0.0f;
    }
    // For ascending data inside the table, the bisection keeps x[klo] <= xv < x[khi]. Outside the
    // table klo stays 0 or khi stays n-1, so the end interval's cubic is evaluated beyond its
    // knots.
    std::int32_t klo = 0, khi = n - 1;
    while (khi - klo > 1) {
        const std::int32_t k = (khi + klo) / 2;
        if (x[k] > xv)
            khi = k;
        else
            klo = k;
    }
    const float h = x[khi] - x[klo];
    if (h == 0.0f) {
        report_code_error("MATHS@SPLINE_VALUE: two successive abscissae are equal");
        return y[klo];
    }
    const float a = (x[khi] - xv) / h;
    const float b = (xv - x[klo]) / h;
    // a and b are the linear weights and sum to 1, and the cubic terms vanish at both knots.
    // Example at the midpoint, a = b = 0.5: each cubic factor is 0.125 - 0.5 = -0.375, so the
    // correction is -(y2[klo] + y2[khi]) * h * h / 16.
    return a * y[klo] + b * y[khi] + ((a * a * a - a) * y2[klo] + (b * b * b - b) * y2[khi]) * (h * h) * 0.16666667f;
}

void spline_first_derivs(std::span<float> dy, std::span<const float> x, std::span<const float> y, std::int32_t n) {
    // Zeroing first means a refusal leaves dy at 0 with no further step. On input that passed the
    // checks, spline_second_derivs_chord repeats them and refuses nothing.
    zero_first(dy, n);
    if (!spline_inputs_ok("SPLINE_FIRST_DERIVS", dy.size(), x, y, n)) return;
    std::vector<float> work(static_cast<std::size_t>(n));
    spline_second_derivs_chord(work, x, y, n);
    for (std::int32_t i = 0; i < n; ++i) {
        const float h = i < n - 1 ? x[i + 1] - x[i] : x[n - 1] - x[n - 2];
        const float half = h / 2.0f;
        // At knot 0 the lower point lies left of x[0], and at knot n-1 the upper point lies right
        // of x[n-1]; both fall on the extended end cubics. Each spline_value call bisects again.
        dy[i] = (spline_value(x[i] + half, x, y, work, n) - spline_value(x[i] - half, x, y, work, n)) / h;
    }
}

float linear_interpolation(float xv, std::span<const float> x, std::span<const float> y) {
    const std::size_t m = std::min(x.size(), y.size());
    if (m < 2) {
        report_code_error("MATHS@LINEAR_INTERPOLATION: at least two points are needed");
        // With one point, y[0] is returned after the report. With none, no element is read.
        return m == 1 ? y[0] : 0.0f;
    }
    std::int32_t j = bisect_locate_r(x.first(m), xv);
    // bisect_locate_r returns m-1 for xv at or past the last abscissa. Clamping to m-2 keeps j+1
    // in range and extends the last interval. Example: x = {0, 1, 2} and xv = 5 give 2 from the
    // search, j becomes 1, and the slope of [1, 2] is extended.
    j = std::min<std::int32_t>(j, static_cast<std::int32_t>(m) - 2);
    const float dx = x[j + 1] - x[j];
    if (dx == 0.0f) {
        report_code_error("MATHS@LINEAR_INTERPOLATION: two successive abscissae are equal");
        return y[j];
    }
    return (xv - x[j]) * (y[j + 1] - y[j]) / dx + y[j];
}

void binomial_smoothing(std::span<float> ys, std::span<const float> y, std::int32_t n, std::int32_t npass) {
    // n is cut to the shorter array so that neither copy reads or writes past its span.
    n = std::min<std::int32_t>(n, static_cast<std::int32_t>(std::min(ys.size(), y.size())));
    if (n <= 0) return;
    const auto un = static_cast<std::size_t>(n);
    std::copy(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(un), ys.begin());
    if (n < 6 || npass < 1) return;
    // cur and next alternate, so each pass reads only the values of the previous pass.
    std::vector<float> cur(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(un));
    std::vector<float> next(un);
    for (std::int32_t pass = 0; pass < npass; ++pass) {
        const float* v = cur.data();
        const std::int32_t L = n - 1;  // last index
        // Weights cut off at the ends are renormalised by those that remain: 10+5+1 = 16 at index
        // 0, 10+10+5+1 = 26 at index 1 and 5+10+10+5+1 = 31 at index 2, against 32 inside. A
        // constant sequence is therefore left unchanged. Index 2 reads v[5], which is why fewer
        // than 6 points pass through unchanged.
        next[0] = (10.0f * v[1] + 5.0f * v[2] + v[3]) * 0.0625f;
        next[1] = (10.0f * v[0] + 10.0f * v[2] + 5.0f * v[3] + v[4]) * 0.03846154f;
        next[2] = (5.0f * v[0] + 10.0f * v[1] + 10.0f * v[3] + 5.0f * v[4] + v[5]) * 0.032258064f;
        // With exactly 6 points this loop is empty, and the three end formulas on each side cover
        // every index.
        for (std::int32_t i = 3; i <= n - 4; ++i)
            next[i] = (v[i - 3] + 5.0f * v[i - 2] + 10.0f * v[i - 1] + 10.0f * v[i + 1] + 5.0f * v[i + 2] + v[i + 3]) *
                      0.03125f;
        next[L - 2] = (v[L - 5] + 5.0f * v[L - 4] + 10.0f * v[L - 3] + 10.0f * v[L - 1] + 5.0f * v[L]) * 0.032258064f;
        next[L - 1] = (v[L - 4] + 5.0f * v[L - 3] + 10.0f * v[L - 2] + 10.0f * v[L]) * 0.03846154f;
        next[L] = (v[L - 3] + 5.0f * v[L - 2] + 10.0f * v[L - 1]) * 0.0625f;
        cur.swap(next);
    }
    std::copy(cur.begin(), cur.end(), ys.begin());
}

std::int32_t bisect_locate_r(std::span<const float> x, float xv, std::optional<std::int32_t> n) {
    std::int64_t m = static_cast<std::int64_t>(x.size());
    // A negative or zero n gives m < 1 and a result of -1.
    if (n && *n < m) m = *n;
    if (m < 1) return -1;
    // 1-based bisection over x(1..m), returned 0-based.
    auto at = [&](std::int64_t j) { return x[static_cast<std::size_t>(j - 1)]; };
    // The end tests follow the direction of the data, so that a descending
    // table is searched as well as an ascending one.
    const bool ascending = at(1) < at(m);
    // Equal end values count as descending. With m = 1, one of the two end tests always returns 0.
    if (ascending ? xv <= at(1) : xv >= at(1)) return 0;
    if (ascending ? xv >= at(m) : xv <= at(m)) return static_cast<std::int32_t>(m - 1);
    // jl = 0 and ju = m + 1 are sentinels just outside the 1-based table. The loop keeps xv beyond
    // at(jl) and not beyond at(ju) in the data's direction. Example: x = {1, 2, 3, 4} and xv =
    // 2.5. jm = 2 moves jl to 2, jm = 3 moves ju to 3, and the result 1 satisfies x[1] = 2 < 2.5
    // <= x[2] = 3.
    std::int64_t jl = 0, ju = m + 1;
    while (ju - jl > 1) {
        const std::int64_t jm = (ju + jl) / 2;
        if ((xv > at(jm)) == ascending)
            jl = jm;
        else
            ju = jm;
    }
    return static_cast<std::int32_t>(jl - 1);
}

std::int32_t bisect_locate_i(std::span<const std::int32_t> x, std::int32_t xv, std::optional<std::int32_t> n) {
    std::int64_t m = static_cast<std::int64_t>(x.size());
    if (n && *n < m) m = *n;
    if (m < 1) return -1;
    auto at = [&](std::int64_t j) { return x[static_cast<std::size_t>(j - 1)]; };
    // Unlike the real search, there is no clamping at the ends: values outside the table give -1.
    if (xv < at(1) || xv > at(m)) return -1;
    std::int64_t jl = 0, ju = m + 1;
    while (ju - jl > 1) {
        const std::int64_t jm = (ju + jl) / 2;
        // jl moves only past values strictly below xv, so it ends on the last such entry. Example
        // with x = {10, 20, 30}: xv = 20 gives 0 and xv = 25 gives 1. xv = 10 gives -1 because no
        // entry is below it.
        if (at(jm) < xv)
            jl = jm;
        else
            ju = jm;
    }
    return static_cast<std::int32_t>(jl - 1);
}

}  // namespace kolt
