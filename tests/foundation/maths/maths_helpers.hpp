// Small builders shared by the maths tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <kolt/foundation/maths/complex.hpp>
#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/farray.hpp>

namespace kolt::testing {

// Matrix from its rows.
template <class T>
FArray<T, 2> rows(std::initializer_list<std::initializer_list<T>> r) {
    const std::size_t n = r.size(), m = n ? r.begin()->size() : 0;
    FArray<T, 2> a({n, m});
    std::size_t i = 0;
    for (const auto& row : r) {
        std::size_t j = 0;
        for (const T& v : row) a(i, j++) = v;
        ++i;
    }
    return a;
}

template <class T>
FArray<T, 2> scaled_identity(std::size_t n, T s) {
    FArray<T, 2> a({n, n});
    for (std::size_t i = 0; i < n; ++i) a(i, i) = s;
    return a;
}

inline FArray<ComplexF, 2> complex_scaled_identity(std::size_t n, ComplexF s) {
    FArray<ComplexF, 2> a({n, n});
    for (std::size_t i = 0; i < n; ++i) a(i, i) = s;
    return a;
}

inline std::string message() { return std::string(error_state.message.trimmed()); }

// Sets a report standing before a call, to see whether the call touches it.
inline void preset_error() {
    clear_error();
    report_code_error("earlier report");
}

}  // namespace kolt::testing
