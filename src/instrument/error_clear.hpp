// Clearing the error record on every pixel of a conversion.
#pragma once

#include <array>
#include <cstring>

#include <kolt/foundation/core/error_state.hpp>

namespace kolt {

// clear_error(), touching the record only when it is not clear already.
// nlines and lines are written by clear_error alone, so flag, code, nlines and
// the message tell whether the record is clear.
inline void clear_error_if_set() {
    static const std::array<char, 180> blanks = [] {
        std::array<char, 180> b;
        b.fill(' ');
        return b;
    }();
    static_assert(decltype(error_state.message)::size() == 180);
    if (error_state.flag || error_state.code != 0 || error_state.nlines != 0 ||
        std::memcmp(error_state.message.data(), blanks.data(), blanks.size()) != 0)
        clear_error();
}

}  // namespace kolt
