// Names of the cases of a parameterised test: what the case tries, as a
// test name GoogleTest takes (letters, digits and underscores).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace kolt::test {

// "24 positions" -> "24_positions"; an empty text -> "empty".
inline std::string case_name(std::string_view what) {
    std::string n;
    for (const char ch : what) {
        const bool word = std::isalnum(static_cast<unsigned char>(ch)) != 0;
        if (word)
            n += ch;
        else if (!n.empty() && n.back() != '_')
            n += '_';
    }
    while (!n.empty() && n.back() == '_') n.pop_back();
    return n.empty() ? "empty" : n;
}

// Name generator for cases whose parameter has a `what` text.
struct NamedByWhat {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        return case_name(info.param.what);
    }
};

}  // namespace kolt::test
