/*
 * Factors a square float matrix so that linear systems can be solved from the factors. lu_decomp
 * uses scaled partial pivoting, exchanges whole rows, and records each exchange in order.
 * lu_back_substitution replays those exchanges on a right-hand side before the two triangular
 * solves. lu_decomp_permuted performs unscaled elimination without moving rows, reaching them
 * through the index vector p, whose format differs from order.
 */
#include <kolt/foundation/maths/lu.hpp>

#include <cmath>

#include <kolt/foundation/maths/tolerance.hpp>

namespace kolt {

void lu_decomp(FArray<float, 2>& a, float& d, bool& singular, std::vector<std::int32_t>* order) {
    const std::size_t n = a.extent(0);
    singular = false;
    d = 1.0f;
    if (order) {
        order->resize(n);
        for (std::size_t i = 0; i < n; ++i) (*order)[i] = static_cast<std::int32_t>(i);
    }
    if (a.extent(1) != n) {
        singular = true;
        return;
    }

    // s[i] first holds row i's largest magnitude and later its reciprocal, so each pivot is judged
    // by its size relative to its own row. A row at or below the floor stops the routine at once,
    // with a unchanged.
    std::vector<float> s(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        float big = 0.0f;
        for (std::size_t j = 0; j < n; ++j) {
            const float v = std::fabs(a(i, j));
            if (j == 0 || v > big) big = v;
        }
        s[i] = big;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] <= lu_pivot_floor) {
            singular = true;
            return;
        }
    }
    for (std::size_t i = 0; i < n; ++i) s[i] = 1.0f / s[i];

    // Example: a = [[1, 2], [3, 4]] has s = {1/2, 1/4}. At j = 0 the scaled values 0.5 and 0.75
    // choose row 1 and set d = -1. Then a(1,0) = 1/3 and a(1,1) = 2 - 4/3 = 2/3, so det =
    // d*3*(2/3) = -2.
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t imax = j;
        float big = s[j] * std::fabs(a(j, j));
        for (std::size_t i = j + 1; i < n; ++i) {
            const float v = s[i] * std::fabs(a(i, j));
            if (v > big) {
                big = v;
                imax = i;
            }
        }
        // Whole rows are exchanged, earlier multipliers included, so L stays consistent with the
        // permutation. The displaced row's scale moves with it to s[imax], and s[j] is not read
        // again.
        if (imax != j) {
            for (std::size_t c = 0; c < n; ++c) exchange_values_r(a(imax, c), a(j, c));
            d = -d;
            s[imax] = s[j];
        }
        if (order) (*order)[j] = static_cast<std::int32_t>(imax);
        // The replacement is +2^-23 whatever the pivot's sign, so the elimination finishes without
        // dividing by zero.
        if (std::fabs(a(j, j)) <= lu_pivot_floor) {
            a(j, j) = lu_pivot_floor;
            singular = true;
        }
        for (std::size_t i = j + 1; i < n; ++i) a(i, j) = a(i, j) / a(j, j);
        // Rank-one update: each product a(i,j)*a(j,k) is rounded, then subtracted.
        for (std::size_t k = j + 1; k < n; ++k)
            for (std::size_t i = j + 1; i < n; ++i) {
                const float prod = a(i, j) * a(j, k);
                a(i, k) = a(i, k) - prod;
            }
    }
}

void lu_back_substitution(const FArray<float, 2>& lu, std::span<const std::int32_t> order, std::span<float> b) {
    const std::size_t n = lu.extent(0);
    if (lu.extent(1) != n || order.size() < n || b.size() < n) return;
    for (std::size_t i = 0; i < n; ++i)
        if (order[i] < 0 || static_cast<std::size_t>(order[i]) >= n) return;

    // Forward substitution; the sums start at the first non-zero entry.
    bool started = false;
    std::size_t ii = 0;
    // Each step applies the exchange of step i to b before b[i] is used, matching the row order of
    // the factors. While the sum has not started, every entry before ii is zero, so starting at ii
    // skips only zero products. No division is needed here because L has a unit diagonal.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t l = static_cast<std::size_t>(order[i]);
        float t = b[l];
        b[l] = b[i];
        if (started) {
            float sum = 0.0f;
            for (std::size_t k = ii; k < i; ++k) sum += lu(i, k) * b[k];
            t = t - sum;
        } else if (t != 0.0f) {
            started = true;
            ii = i;
        }
        b[i] = t;
    }
    // Back substitution.
    for (std::size_t r = n; r-- > 0;) {
        float sum = 0.0f;
        for (std::size_t k = r + 1; k < n; ++k) sum += lu(r, k) * b[k];
        // Divides by U's diagonal, whose entries lu_decomp has replaced wherever their magnitude
        // fell to 2^-23 or below.
        b[r] = (b[r] - sum) / lu(r, r);
    }
}

void lu_decomp_permuted(FArray<float, 2>& a, std::vector<std::int32_t>& p) {
    const std::size_t n = a.extent(0);
    p.resize(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::int32_t>(i);
    if (n < 2 || a.extent(1) != n) return;
    // The last column needs no elimination, so j stops at n-2. Rows are reached through p: a(p[r],
    // j) stores the multiplier and row p[j] holds U.
    for (std::size_t j = 0; j + 1 < n; ++j) {
        std::size_t k = j;
        float big = std::fabs(a(static_cast<std::size_t>(p[j]), j));
        for (std::size_t i = j + 1; i < n; ++i) {
            const float v = std::fabs(a(static_cast<std::size_t>(p[i]), j));
            if (v > big) {
                big = v;
                k = i;
            }
        }
        // Example: [[1, 2], [3, 4]] gives p = {1, 0}, then a(0,0) = 1/3 and a(0,1) = 2/3. Row 1
        // stays [3, 4] as the first row of U.
        if (k != j) exchange_values_i(p[j], p[k]);
        const std::size_t pj = static_cast<std::size_t>(p[j]);
        for (std::size_t r = j + 1; r < n; ++r) {
            const std::size_t pr = static_cast<std::size_t>(p[r]);
            a(pr, j) = a(pr, j) / a(pj, j);
        }
        for (std::size_t c = j + 1; c < n; ++c)
            for (std::size_t r = j + 1; r < n; ++r) {
                const std::size_t pr = static_cast<std::size_t>(p[r]);
                const float prod = a(pr, j) * a(pj, c);
                a(pr, c) = a(pr, c) - prod;
            }
    }
}

}  // namespace kolt
