/*
 * Compares vectors under the current maths tolerance, sorts int32 or float values by index with a
 * quicksort, bubble-sorts int32 arrays and tests values for being integers or zero. The three
 * equal_vector forms share one template and differ only in the element comparison lambda. sort_i
 * and sort_r both call detail::index_sort with the full 50-entry stack.
 */
#include <kolt/foundation/maths/vectors.hpp>

#include <algorithm>
#include <array>
#include <cmath>

#include <kolt/foundation/maths/tolerance.hpp>
#include <kolt/foundation/core/error_state.hpp>

namespace kolt {

namespace {

template <class T, class Eq>
bool equal_vector(std::span<const T> a, std::span<const T> b, std::optional<std::int32_t> n, const char* message,
                  Eq eq) {
    // The length check comes before the empty check, so an empty vector against a non-empty one
    // reports and gives false.
    if (a.size() != b.size()) {
        report_code_error(message);
        return false;
    }
    if (a.empty()) return true;
    std::size_t count = a.size();
    // n only lowers the count, and never below 1: with length 5, n = 3 compares 3 elements, n = -2
    // compares 1 and n = 9 compares 5.
    if (n && *n < static_cast<std::int64_t>(count)) count = *n < 1 ? 1 : static_cast<std::size_t>(*n);
    for (std::size_t i = 0; i < count; ++i)
        if (!eq(a[i], b[i])) return false;
    return true;
}

}  // namespace

bool equal_vector_c(std::span<const ComplexF> a, std::span<const ComplexF> b, std::optional<std::int32_t> n) {
    // The tolerance is read once per call and captured by the lambda.
    const float tol = get_maths_tolerance();
    return equal_vector(a, b, n, "MATHS@EQUAL_VECTOR_C: The size of A and B vector are different!",
                        [tol](ComplexF x, ComplexF y) {
                            return std::fabs(x.re - y.re) <= tol && std::fabs(x.im - y.im) <= tol;
                        });
}

bool equal_vector_i(std::span<const std::int32_t> a, std::span<const std::int32_t> b, std::optional<std::int32_t> n) {
    return equal_vector(a, b, n, "MATHS@EQUAL_VECTOR_I: The size of A and B vector are different!",
                        [](std::int32_t x, std::int32_t y) { return x == y; });
}

bool equal_vector_r(std::span<const float> a, std::span<const float> b, std::optional<std::int32_t> n) {
    const float tol = get_maths_tolerance();
    return equal_vector(a, b, n, "MATHS@EQUAL_VECTOR_R: The size of A and B vector are different!",
                        [tol](float x, float y) { return std::fabs(x - y) <= tol; });
}

namespace detail {

template <class T>
void index_sort(std::span<std::int32_t> order, std::span<const T> values, std::int32_t n_in, int stack_capacity,
                const char* overflow_message) {
    // The sort length is the smallest of n_in and the two span lengths: n_in 10 with 6 order slots
    // and 8 values sorts 6 entries.
    const std::int64_t n =
        std::min<std::int64_t>({n_in, static_cast<std::int64_t>(order.size()), static_cast<std::int64_t>(values.size())});
    if (n <= 0) return;
    // Positions below are counted from 1 as in the usual statement of the
    // method; order holds 0-based indices into values.
    auto ord = [&](std::int64_t pos) -> std::int32_t& { return order[static_cast<std::size_t>(pos - 1)]; };
    auto val = [&](std::int64_t pos) -> T { return values[static_cast<std::size_t>(ord(pos))]; };
    auto swap_pos = [&](std::int64_t x, std::int64_t y) { exchange_values(ord(x), ord(y)); };

    // order starts as the identity 0..n-1 and is only permuted afterwards, so every index stays
    // below n and within values.
    for (std::int64_t i = 1; i <= n; ++i) ord(i) = static_cast<std::int32_t>(i - 1);
    std::array<std::int64_t, 50> stack{};  // pending ranges as (lower, upper) pairs
    // Capping the capacity at 50 keeps every push inside the fixed array.
    stack_capacity = std::clamp(stack_capacity, 0, 50);
    int jstack = 0;
    std::int64_t l = 1, ir = n;
    for (;;) {
        // A range with ir - l < 7 holds at most 7 entries and is finished by insertion.
        if (ir - l < 7) {
            // Straight insertion.
            for (std::int64_t j = l + 1; j <= ir; ++j) {
                const std::int32_t p = ord(j);
                const T a = values[static_cast<std::size_t>(p)];
                std::int64_t i = j - 1;
                for (; i >= l; --i) {
                    // Stopping on <= leaves equal values where they are and shifts only strictly
                    // greater entries.
                    if (val(i) <= a) break;
                    ord(i + 1) = ord(i);
                }
                ord(i + 1) = p;
            }
            // An empty stack means every pending range is sorted.
            if (jstack == 0) return;
            ir = stack[static_cast<std::size_t>(jstack - 1)];
            l = stack[static_cast<std::size_t>(jstack - 2)];
            jstack -= 2;
        } else {
            // Median of three: values(l+1) <= values(l) <= values(ir).
            const std::int64_t k = (l + ir) / 2;
            // The middle entry is moved next to l first, so the three compare-exchanges draw on
            // the first, middle and last entries.
            swap_pos(k, l + 1);
            if (val(l + 1) > val(ir)) swap_pos(l + 1, ir);
            if (val(l) > val(ir)) swap_pos(l, ir);
            if (val(l + 1) > val(l)) swap_pos(l + 1, l);
            // The pivot stays at l during partitioning, and the scans start just inside the two
            // ends.
            std::int64_t i = l + 1, j = ir;
            const std::int32_t p = ord(l);
            const T a = values[static_cast<std::size_t>(p)];
            for (;;) {
                // The bounds never stop a scan of ordered values (the median of
                // three leaves sentinels); they only keep unordered ones (NaN) in range.
                do ++i;
                while (i < ir && val(i) < a);
                do --j;
                while (j > l && val(j) > a);
                if (j <= i) break;
                swap_pos(i, j);
            }
            // The pivot moves to position j, its final place: entries to its left are not greater
            // and entries to its right are not smaller.
            ord(l) = ord(j);
            ord(j) = p;
            // On overflow, order is left a permutation that is only partly sorted.
            if (jstack + 2 > stack_capacity) {
                report_code_error(overflow_message);
                return;
            }
            jstack += 2;
            // The larger part is pushed and the smaller handled next. For l = 1, ir = 20, j = 5, i
            // = 6, the 15 entries 6..20 are pushed and 1..4 is sorted next.
            if (ir - i + 1 >= j - l) {
                stack[static_cast<std::size_t>(jstack - 1)] = ir;
                stack[static_cast<std::size_t>(jstack - 2)] = i;
                ir = j - 1;
            } else {
                stack[static_cast<std::size_t>(jstack - 1)] = j - 1;
                stack[static_cast<std::size_t>(jstack - 2)] = l;
                l = i;
            }
        }
    }
}

// These explicit instantiations let the header's template declaration link for int32 and float.
template void index_sort<std::int32_t>(std::span<std::int32_t>, std::span<const std::int32_t>, std::int32_t, int,
                                       const char*);
template void index_sort<float>(std::span<std::int32_t>, std::span<const float>, std::int32_t, int, const char*);

}  // namespace detail

void sort_i(std::span<std::int32_t> order, std::span<const std::int32_t> values, std::int32_t n) {
    detail::index_sort(order, values, n, 50, "MATHS@SORT_I: NSTACK too small in SORT_I procedure");
}

void sort_r(std::span<std::int32_t> order, std::span<const float> values, std::int32_t n) {
    detail::index_sort(order, values, n, 50, "MATHS@SORT_R: NSTACK too small in SORT_R procedure");
}

void exchange_sort_i(std::span<std::int32_t> a, std::optional<std::int32_t> n) {
    std::int64_t m = static_cast<std::int64_t>(a.size());
    // n cuts the length only when it is smaller; a negative n gives m <= 1 and nothing changes.
    if (n && *n < m) m = *n;
    if (m <= 1) return;
    for (std::int64_t last = m - 1; last >= 1; --last) {
        bool exchanged = false;
        for (std::int64_t i = 0; i < last; ++i) {
            auto& x = a[static_cast<std::size_t>(i)];
            auto& y = a[static_cast<std::size_t>(i + 1)];
            if (y < x) {
                exchange_values(x, y);
                exchanged = true;
            }
        }
        // A pass with no exchange means the prefix is already ascending, so the remaining passes
        // are skipped.
        if (!exchanged) break;
    }
}

bool is_integer_v(std::span<const float> v) {
    for (float x : v)
        if (!is_integer_s(x)) return false;
    return true;
}

bool is_integer_m(const FArray<float, 2>& m) {
    // The matrix's contiguous storage is viewed as one flat span, so every element is tested.
    return is_integer_v(std::span<const float>(m.data(), m.size()));
}

bool is_zero_c(ComplexF z) { return complex_abs(z) <= get_maths_tolerance(); }

}  // namespace kolt
