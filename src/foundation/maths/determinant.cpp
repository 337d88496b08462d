/*
 * Computes determinants of float, integer and complex matrices. The front ends check the order and
 * the array's extents, then copy the leading block into a fixed-size matrix for n = 2 to 4 or hand
 * larger orders to the general routines. detern_r, detern_i and pseudodeterm copy into a float
 * work array, factor it with lu_decomp and form the diagonal product through a sum of logarithms.
 * detern_c instead eliminates on its own copy with complete pivoting. Extent and singularity
 * failures are reported through report_code_error and give zero.
 */
#include <kolt/foundation/maths/determinant.hpp>

#include <cmath>
#include <string>
#include <vector>

#include <kolt/foundation/maths/lu.hpp>
#include <kolt/foundation/maths/tolerance.hpp>
#include <kolt/foundation/core/error_state.hpp>

namespace kolt {

namespace {

// True when a has at least n rows and n columns; otherwise reports
// "<who>: The array is smaller than NxN!" and gives false.
template <class T>
bool holds_order(const FArray<T, 2>& a, std::int32_t n, const char* who) {
    // A non-positive order reads no elements, so any array passes.
    if (n <= 0) return true;
    const auto un = static_cast<std::size_t>(n);
    if (a.extent(0) >= un && a.extent(1) >= un) return true;
    report_code_error(std::string(who) + ": The array is smaller than NxN!");
    return false;
}

// The caller has already checked the extents with holds_order; element (i, j) of the array becomes
// m[i][j].
template <class T, std::size_t N>
SqMat<T, N> leading(const FArray<T, 2>& a) {
    SqMat<T, N> m;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) m[i][j] = a(i, j);
    return m;
}

// Real copy of the leading n x n block (n >= 0).
template <class T>
FArray<float, 2> real_block(const FArray<T, 2>& a, std::int32_t n) {
    // A negative n is clamped to an empty block.
    const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
    FArray<float, 2> w({un, un});
    for (std::size_t j = 0; j < un; ++j)
        for (std::size_t i = 0; i < un; ++i) w(i, j) = static_cast<float>(a(i, j));
    return w;
}

// d * exp(sum ln|u(i)|) of a factorisation; false when it is singular.
bool lu_determinant(FArray<float, 2>& w, float& det) {
    float d = 1.0f;
    bool singular = false;
    lu_decomp(w, d, singular);
    if (singular) return false;
    // Summing ln|u(i)| avoids overflowing a plain product, and each negative u flips the sign
    // separately because the logarithm only sees magnitudes: u = (2, -3, 4) gives s = ln 24 and
    // one flip, so det = -24·d.
    float s = 0.0f;
    for (std::size_t i = 0; i < w.extent(0); ++i) {
        const float u = w(i, i);
        s += std::log(std::fabs(u));
        if (u < 0.0f) d = -d;
    }
    det = d * std::exp(s);
    return true;
}

}  // namespace

ComplexF determinant_c(const FArray<ComplexF, 2>& a, std::int32_t n) {
    const char* who = "MATHS@DETERMINANT_C";
    // Orders below 2 are refused here, although detern_c, detern_i and detern_r accept them.
    if (n <= 1) {
        report_code_error("MATHS@DETERMINANT_C: Dimension <=1 for Determinant procedure!");
        return {};
    }
    if (!holds_order(a, n, who)) return {};
    // Orders above 4 reach the general routine, which checks the extents again.
    switch (n) {
        case 2: return determinant_2x2_c(leading<ComplexF, 2>(a));
        case 3: return determinant_3x3_c(leading<ComplexF, 3>(a));
        case 4: return determinant_4x4_c(leading<ComplexF, 4>(a));
        default: return detern_c(a, n);
    }
}

std::int32_t determinant_i(const FArray<std::int32_t, 2>& a, std::int32_t n) {
    const char* who = "MATHS@DETERMINANT_I";
    if (n <= 1) {
        report_code_error("MATHS@DETERMINANT_I: Dimension <=1 for Determinant procedure!");
        return 0;
    }
    if (!holds_order(a, n, who)) return 0;
    switch (n) {
        case 2: return determinant_2x2_i(leading<std::int32_t, 2>(a));
        case 3: return determinant_3x3_i(leading<std::int32_t, 3>(a));
        case 4: return determinant_4x4_i(leading<std::int32_t, 4>(a));
        default: return detern_i(a, n);
    }
}

float determinant_r(const FArray<float, 2>& a, std::int32_t n) {
    const char* who = "MATHS@DETERMINANT_R";
    if (n <= 1) {
        report_code_error("MATHS@DETERMINANT_R: Dimension <=1 for Determinant procedure!");
        return 0.0f;
    }
    if (!holds_order(a, n, who)) return 0.0f;
    switch (n) {
        case 2: return determinant_2x2_r(leading<float, 2>(a));
        case 3: return determinant_3x3_r(leading<float, 3>(a));
        case 4: return determinant_4x4_r(leading<float, 4>(a));
        default: return detern_r(a, n);
    }
}

float detern_r(const FArray<float, 2>& a, std::int32_t n) {
    if (!holds_order(a, n, "MATHS@DETERN_R")) return 0.0f;
    FArray<float, 2> w = real_block(a, n);
    float det = 0.0f;
    if (!lu_determinant(w, det)) {
        report_code_error("MATHS@DETERN_R:The array is singular!");
        return 0.0f;
    }
    return det;
}

std::int32_t detern_i(const FArray<std::int32_t, 2>& a, std::int32_t n) {
    if (!holds_order(a, n, "MATHS@DETERN_I")) return 0;
    FArray<float, 2> w = real_block(a, n);
    float det = 0.0f;
    if (!lu_determinant(w, det)) {
        report_code_error("MATHS@DETERN_I:The array is singular!");
        return 0;
    }
    const float r = std::round(det);  // halves away from zero
    // NaN compares false in both range tests below, so it is caught first.
    if (std::isnan(r)) return 0;
    // 2147483648 is 2^31 and exact in float; a rounded value at or above it cannot be cast, so it
    // saturates, while -2^31 itself still fits and passes.
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r < -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(r);
}

float pseudodeterm(const FArray<ComplexF, 2>& a, std::int32_t n) {
    if (!holds_order(a, n, "MATHS@PSEUDODETERM")) return 0.0f;
    const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Builds [[Re, -Im], [Im, Re]]: a 1 x 1 matrix 3 + 4i becomes [[3, -4], [4, 3]], whose
    // determinant 25 is |3 + 4i|^2.
    FArray<float, 2> b({2 * un, 2 * un});
    for (std::size_t j = 0; j < un; ++j)
        for (std::size_t i = 0; i < un; ++i) {
            const ComplexF z = a(i, j);
            b(i, j) = z.re;
            b(i + un, j) = z.im;
            b(i, j + un) = -z.im;
            b(i + un, j + un) = z.re;
        }
    float det = 0.0f;
    if (!lu_determinant(b, det)) {
        report_code_error("MATHS@PSEUDODETERM: The array is singular!");
        return 0.0f;
    }
    return det;
}

ComplexF detern_c(const FArray<ComplexF, 2>& a, std::int32_t n) {
    if (!holds_order(a, n, "MATHS@DETERN_C")) return {};
    const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
    FArray<ComplexF, 2> w({un, un});
    for (std::size_t j = 0; j < un; ++j)
        for (std::size_t i = 0; i < un; ++i) w(i, j) = a(i, j);
    // c holds the pivot column of each step before it is overwritten, giving every other row its
    // own multiplier.
    std::vector<ComplexF> c(un);
    ComplexF det{1.0f, 0.0f};

    for (std::size_t k = 0; k < un; ++k) {
        // Complete pivoting: first largest modulus, row by row; (k, k) wins ties.
        std::size_t r = k, q = k;
        float big = complex_abs(w(k, k));
        for (std::size_t i = k; i < un; ++i)
            for (std::size_t j = k; j < un; ++j) {
                const float m = complex_abs(w(i, j));
                if (m > big) {
                    big = m;
                    r = i;
                    q = j;
                }
            }
        const ComplexF p = w(r, q);
        // A row exchange and a column exchange each flip the determinant's sign.
        if (r != k) det = -det;
        if (q != k) det = -det;
        det = det * p;
        // The running product is returned early and without a report once its modulus falls below
        // lu_pivot_floor.
        if (complex_abs(det) < lu_pivot_floor) return det;

        if (r != k)
            for (std::size_t j = 0; j < un; ++j) exchange_values(w(r, j), w(k, j));
        if (q != k)
            for (std::size_t i = 0; i < un; ++i) exchange_values(w(i, q), w(i, k));

        // Column k becomes the unit column and c[k] is cleared, so the reduction below leaves 1/p
        // at (k, k) and -c[i]/p in the other rows of that column.
        for (std::size_t i = 0; i < un; ++i) {
            c[i] = w(i, k);
            w(i, k) = ComplexF{};
        }
        c[k] = ComplexF{};
        w(k, k) = ComplexF{1.0f, 0.0f};

        // The pivot enters det before this check, so the product returned here already includes
        // it.
        if (complex_abs(p) < lu_pivot_floor) {
            report_code_error("MATHS@DETERN_C: Pivot too small for this complex array!");
            return det;
        }
        for (std::size_t j = 0; j < un; ++j) w(k, j) = complex_div(w(k, j), p);
        // Each row other than k loses c[i] times the divided row k, which clears its entries in
        // the pivot column.
        for (std::size_t j = 0; j < un; ++j)
            for (std::size_t i = 0; i < un; ++i)
                if (i != k) w(i, j) = w(i, j) - c[i] * w(k, j);
    }
    // det is the product of the pivots, signed by the exchanges: pivots 2 and 3 with one row
    // exchange give -6.
    return det;
}

}  // namespace kolt
