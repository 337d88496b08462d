/*
 * Inverts real, integer and complex square matrices. The front ends copy the argument, check its
 * shape, and send orders 2 to 4 to closed_inverse, which forms the adjugate over the determinant
 * on SqMat copies made by to_sq and written back by from_sq. Larger orders go to matinv, an
 * in-place Gauss-Jordan elimination, for complex data, or to invert_matrix for real data, which
 * factors with lu_decomp and solves one column at a time with lu_back_substitution. Failures go to
 * report_code_error, after which each path leaves the result it defines.
 */
#include <kolt/foundation/maths/inverse.hpp>

#include <cmath>
#include <span>
#include <string>

#include <kolt/foundation/maths/determinant.hpp>
#include <kolt/foundation/maths/lu.hpp>
#include <kolt/foundation/maths/tolerance.hpp>
#include <kolt/foundation/core/error_state.hpp>

namespace kolt {

namespace {

// These overloads are picked by the element type, so one closed_inverse body can compare and
// divide both float and ComplexF determinants.
float magnitude(float x) { return std::fabs(x); }
float magnitude(ComplexF z) { return complex_abs(z); }
float reciprocal(float d) { return 1.0f / d; }
ComplexF reciprocal(ComplexF d) { return complex_reciprocal(d); }

// Cofactor C(r, c): (-1)^(r+c) times the determinant of a without row r and column c.
template <class T, std::size_t N>
T cofactor(const SqMat<T, N>& a, int r, int c) {
    // rows and cols collect, in ascending order, the N-1 indices left after deleting row r and
    // column c. Three slots are enough because closed_inverse is used only for N = 2, 3 and 4.
    // Example for N = 3, r = 0, c = 1: rows = {1, 2} and cols = {0, 2}, so m = a[1][0]*a[2][2] -
    // a[1][2]*a[2][0], negated because r + c is odd.
    int rows[3], cols[3];
    for (int i = 0, k = 0; i < static_cast<int>(N); ++i)
        if (i != r) rows[k++] = i;
    for (int j = 0, k = 0; j < static_cast<int>(N); ++j)
        if (j != c) cols[k++] = j;
    T m;
    if constexpr (N == 2) {
        m = a[rows[0]][cols[0]];
    } else if constexpr (N == 3) {
        m = a[rows[0]][cols[0]] * a[rows[1]][cols[1]] - a[rows[0]][cols[1]] * a[rows[1]][cols[0]];
    } else {
        m = detail::det3_sub<T>(a, rows[0], rows[1], rows[2], cols[0], cols[1], cols[2]);
    }
    return ((r + c) % 2 == 0) ? m : -m;
}

// `scale` multiplies the tolerance of the singularity test.
template <class T, std::size_t N>
SqMat<T, N> closed_inverse(const SqMat<T, N>& a, const char* message, double scale = 1.0) {
    // Test value: the determinant routine's value, judged against the tolerance.
    T test;
    // A failed test only reports. Control then falls through, and the inverse is still built and
    // returned.
    if constexpr (N == 2) test = detail::det2<T>(a);
    else if constexpr (N == 3) test = detail::det3<T>(a);
    else test = detail::det4<T>(a);
    // With scale = 1 this is an absolute test on |det|. matinv3_r_scaled passes a scale that grows
    // with the size of the matrix's entries.
    if (static_cast<double>(magnitude(test)) <= static_cast<double>(get_maths_tolerance()) * scale)
        report_code_error(message);

    // cof[i][j] holds the signed cofactor of entry (i, j). For N = 4 its first row is reused below
    // to expand the determinant.
    SqMat<T, N> cof;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) cof[i][j] = cofactor<T, N>(a, static_cast<int>(i), static_cast<int>(j));

    // Determinant for the division, directly from the entries.
    T d;
    if constexpr (N == 2) {
        d = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    } else if constexpr (N == 3) {
        d = a[0][0] * a[1][1] * a[2][2] + a[0][1] * a[1][2] * a[2][0] + a[0][2] * a[1][0] * a[2][1] -
            a[0][2] * a[1][1] * a[2][0] - a[0][0] * a[1][2] * a[2][1] - a[0][1] * a[1][0] * a[2][2];
    } else {
        // Laplace expansion along row 0, using the cofactors already stored in cof.
        d = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2] + a[0][3] * cof[0][3];
    }
    const T r = reciprocal(d);
    SqMat<T, N> res;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) res[i][j] = cof[j][i] * r;
    return res;
}

// Copies the leading N x N entries of a. Callers switch on n only after the square check, so a
// always has at least N rows and columns.
template <class T, std::size_t N>
SqMat<T, N> to_sq(const FArray<T, 2>& a) {
    SqMat<T, N> m;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) m[i][j] = a(i, j);
    return m;
}

// Writes m into the leading N x N block of out, which the callers have already resized to n x n.
template <class T, std::size_t N>
void from_sq(const SqMat<T, N>& m, FArray<T, 2>& out) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) out(i, j) = m[i][j];
}

// Shape checks of the front ends; false when reported.
bool shape_ok(std::size_t n, std::size_t m, const char* kind) {
    // The size test runs first, so a 1 x 3 matrix gets the dimension message rather than the
    // square one. Only one report is made per call.
    if (n < 2 || m < 2) {
        report_code_error(std::string("Inverse_Matrix@KOLT_Maths: The dimension of the ") + kind +
                          " arrary have to be > 1!");
        return false;
    }
    if (n != m) {
        report_code_error(std::string("Inverse_Matrix@KOLT_Maths: The ") + kind + " arrary have to be square NxN!");
        return false;
    }
    return true;
}

// Real front end on a float matrix (the argument is a private copy).
void inverse_real(const FArray<float, 2>& a, FArray<float, 2>& inverse, const char* kind) {
    const std::size_t n = a.extent(0), m = a.extent(1);
    // The resize runs before the shape test, so a refused matrix still leaves an n x n result,
    // with n taken from the rows.
    inverse.resize({n, n});
    if (!shape_ok(n, m, kind)) return;
    switch (n) {
        case 2: from_sq(matinv2_r(to_sq<float, 2>(a)), inverse); break;
        case 3: from_sq(matinv3_r(to_sq<float, 3>(a)), inverse); break;
        case 4: from_sq(matinv4_r(to_sq<float, 4>(a)), inverse); break;
        // Orders of 5 and above take the LU path, which makes its own singularity reports.
        default: invert_matrix(a, inverse); break;
    }
}

}  // namespace

SqMat<float, 2> matinv2_r(const SqMat<float, 2>& a) {
    return closed_inverse(a, "MATINV2_R@MATHS: Determinant is zero, singular matrix!");
}
Mat3f matinv3_r(const Mat3f& a) { return closed_inverse(a, "MATINV3_R@MATHS: Determinant is zero, singular matrix!"); }
// Scaling every entry by s multiplies both det and the product of the row lengths by s^3, so the
// test gives the same answer in any units. By Hadamard's inequality the product is also an upper
// bound on |det|. A zero row makes the product 0, and the test then reports only when det is
// exactly 0.
Mat3f matinv3_r_scaled(const Mat3f& a) {
    double rows = 1.0;  // in double: no underflow for rows of small entries
    for (const auto& row : a) {
        double sum = 0.0;
        for (float v : row) sum += static_cast<double>(v) * static_cast<double>(v);
        rows *= std::sqrt(sum);
    }
    return closed_inverse(a, "MATINV3_R@MATHS: Determinant is zero, singular matrix!", rows);
}
SqMat<float, 4> matinv4_r(const SqMat<float, 4>& a) {
    return closed_inverse(a, "MATINV4_R@MATHS: Determinant is zero, singular matrix!");
}
SqMat<ComplexF, 2> matinv2_c(const SqMat<ComplexF, 2>& a) {
    return closed_inverse(a, "MATINV2_C@MATHS: Determinant is zero, singular matrix!");
}
SqMat<ComplexF, 3> matinv3_c(const SqMat<ComplexF, 3>& a) {
    return closed_inverse(a, "MATINV3_C@MATHS: Determinant is zero, singular matrix!");
}
SqMat<ComplexF, 4> matinv4_c(const SqMat<ComplexF, 4>& a) {
    return closed_inverse(a, "MATINV4_C@MATHS: Determinant is zero, singular matrix!");
}

void inverse_matrix_r(const FArray<float, 2>& a, FArray<float, 2>& inverse) {
    const FArray<float, 2> copy = a;  // the argument may be the result itself
    inverse_real(copy, inverse, "real");
}

// Goes straight to the closed form with no shape checks. A singular matrix is reported by
// matinv3_r, and its result is assigned regardless.
void inverse_matrix_r(const Mat3f& a, Mat3f& inverse) { inverse = matinv3_r(a); }

void inverse_matrix_i(const FArray<std::int32_t, 2>& a, FArray<float, 2>& inverse) {
    const std::size_t n = a.extent(0), m = a.extent(1);
    // work keeps the argument's full shape, so inverse_real sees the same extents the integer
    // array had.
    FArray<float, 2> work({n, m});
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = 0; i < n; ++i) work(i, j) = static_cast<float>(a(i, j));  // nearest, ties to even
    // The shape is judged before the conversion matters; the messages name the integer kind.
    inverse_real(work, inverse, "integer");
}

void inverse_matrix_c(const FArray<ComplexF, 2>& a, FArray<ComplexF, 2>& inverse) {
    // The copy is taken before inverse is resized, so a and inverse may name the same array, as in
    // the real front end.
    const FArray<ComplexF, 2> copy = a;
    const std::size_t n = copy.extent(0), m = copy.extent(1);
    inverse.resize({n, n});
    if (!shape_ok(n, m, "complex")) return;
    switch (n) {
        case 2: from_sq(matinv2_c(to_sq<ComplexF, 2>(copy)), inverse); break;
        case 3: from_sq(matinv3_c(to_sq<ComplexF, 3>(copy)), inverse); break;
        case 4: from_sq(matinv4_c(to_sq<ComplexF, 4>(copy)), inverse); break;
        // matinv returns a new n x n array, which replaces inverse. matinv makes its own reports
        // for a singular matrix.
        default: inverse = matinv(copy, static_cast<std::int32_t>(n)); break;
    }
}

FArray<ComplexF, 2> matinv(const FArray<ComplexF, 2>& a, std::int32_t n) {
    // A non-positive n counts as 0, which gives an empty result and skips the elimination loop.
    const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
    FArray<ComplexF, 2> result({un, un});
    // Only the leading n x n block is used, so a larger array is accepted.
    if (a.extent(0) < un || a.extent(1) < un) {
        report_code_error("MatInv@KOLT_Maths: The array is smaller than NxN!");
        return result;
    }
    FArray<ComplexF, 2> c({un, un});
    for (std::size_t j = 0; j < un; ++j)
        for (std::size_t i = 0; i < un; ++i) c(i, j) = a(i, j);
    std::vector<ComplexF> w(un);
    std::vector<std::size_t> prow(un), pcol(un);
    ComplexF det{1.0f, 0.0f};

    for (std::size_t k = 0; k < un; ++k) {
        std::size_t r = k, q = k;
        // The search starts from the diagonal and moves only on a strictly larger modulus, so ties
        // keep the current position and avoid needless exchanges.
        float big = complex_abs(c(k, k));
        for (std::size_t i = k; i < un; ++i)
            for (std::size_t j = k; j < un; ++j) {
                const float m = complex_abs(c(i, j));
                if (m > big) {
                    big = m;
                    r = i;
                    q = j;
                }
            }
        prow[k] = r;
        pcol[k] = q;
        const ComplexF p = c(r, q);
        // det is the running signed product of the pivots, so the test judges the leading k+1
        // block as a whole. Example: ten pivots of modulus 0.1 give |det| = 1e-10, which is below
        // 2^-23 and stops the inversion.
        if (r != k) det = -det;
        if (q != k) det = -det;
        det = det * p;
        if (complex_abs(det) < lu_pivot_floor) {
            report_code_error("MatInv@KOLT_Maths: Singular matrix!");
            return result;
        }
        if (r != k)
            for (std::size_t j = 0; j < un; ++j) exchange_values(c(k, j), c(r, j));
        if (q != k)
            for (std::size_t i = 0; i < un; ++i) exchange_values(c(i, k), c(i, q));
        // Column k is saved in w and replaced by the unit column e_k. After the scaling and
        // elimination below, that column holds 1/p on the diagonal and -w[i]/p elsewhere, which
        // are this step's entries of the inverse.
        for (std::size_t i = 0; i < un; ++i) {
            w[i] = c(i, k);
            c(i, k) = ComplexF{};
        }
        w[k] = ComplexF{};
        c(k, k) = ComplexF{1.0f, 0.0f};
        if (complex_abs(p) < lu_pivot_floor) {
            report_code_error("MatInv@KOLT_Maths: Pivot to small to work fine!");
            return result;
        }
        // Row k is divided by the pivot before the elimination, so each other row subtracts w[i]
        // times the normalised row.
        for (std::size_t j = 0; j < un; ++j) c(k, j) = complex_div(c(k, j), p);
        for (std::size_t j = 0; j < un; ++j)
            for (std::size_t i = 0; i < un; ++i)
                if (i != k) c(i, j) = c(i, j) - w[i] * c(k, j);
    }
    // Undo the exchanges: rows by the pivot columns, then columns by the pivot rows.
    for (std::size_t k = un; k-- > 0;)
        if (pcol[k] != k)
            for (std::size_t j = 0; j < un; ++j) exchange_values(c(k, j), c(pcol[k], j));
    // c holds the inverse of the matrix after all exchanges. A column exchange of the matrix
    // therefore becomes a row exchange of its inverse, and a row exchange becomes a column
    // exchange. Both loops replay the exchanges from the last step back.
    for (std::size_t k = un; k-- > 0;)
        if (prow[k] != k)
            for (std::size_t i = 0; i < un; ++i) exchange_values(c(i, k), c(i, prow[k]));
    return c;
}

void invert_matrix(const FArray<float, 2>& a, FArray<float, 2>& inverse, std::vector<std::int32_t>* perm) {
    const std::size_t n = a.extent(0);
    FArray<float, 2> work({n, n});
    // The copy is made only when a has at least n columns. Extra columns are ignored, so a wider
    // array inverts its leading n x n block. A narrower array leaves work as constructed and is
    // flagged singular below.
    if (a.extent(1) >= n)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < n; ++i) work(i, j) = a(i, j);
    float d = 1.0f;
    bool singular = false;
    std::vector<std::int32_t> order;
    // lu_decomp fills order with n entries even when it flags the matrix singular, so the copy
    // into perm is always in range.
    lu_decomp(work, d, singular, &order);
    if (a.extent(1) < n) singular = true;  // not square: nothing to factor
    if (perm) {
        if (perm->size() < n) perm->resize(n);
        for (std::size_t i = 0; i < n; ++i) (*perm)[i] = order[i];
    }
    const char* message = "Invert_Matrix@KOLT_Maths: Singular Matrix using LU_Decomp procedure";
    if (singular) {
        report_code_error(message);
        // The caller receives the work matrix, either factored in place or left as copied when
        // lu_decomp stopped early.
        inverse = work;
        return;
    }
    float s = 0.0f;
    // |det| is the product of the U pivots. Summing their logarithms avoids an overflowing
    // intermediate product, and the threshold is the smallest normal float. Example: pivots 1e-20
    // and 1e-20 give s of about -92.1 and exp(s) of about 1e-40, so the matrix is reported.
    for (std::size_t i = 0; i < n; ++i) s += std::log(std::fabs(work(i, i)));
    if (std::exp(s) <= 1.1754944e-38f) {
        report_code_error(message);
        inverse = work;
        return;
    }
    inverse.resize({n, n});
    for (std::size_t i = 0; i < n; ++i) {
        // Setting this entry turns column i of the freshly resized array into e_i. Back
        // substitution then replaces it in place with column i of the inverse.
        inverse(i, i) = 1.0f;
        lu_back_substitution(work, order, std::span<float>(inverse.column(i), n));
    }
}

}  // namespace kolt
