/*
 * Builds the text of the calibration files that the tests write. joined prints floats with "%.7g",
 * separated by single blanks. tk3_file lays out three lines from it. The TK6 helpers build the
 * standard 128-detector parts, and Tk6File::text joins those parts in the letter order held in
 * `order`.
 */
#include "calibration_fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kolt::test {

std::string joined(const std::vector<float>& values) {
    std::string s;
    char buf[32];
    for (const float v : values) {
        // "%.7g" gives 10.f as "10" and 1.5f as "1.5", so whole values carry no decimal point.
        std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
        if (!s.empty()) s += ' ';
        s += buf;
    }
    return s;
}

std::string tk3_file(const std::vector<float>& positions, const std::vector<float>& efficiencies) {
    return "TK3 calibration\n" + joined(positions) + "\n" + joined(efficiencies) + "\n";
}

std::vector<std::string> tk6_detector_lines(const std::vector<float>& list) {
    std::vector<std::string> lines;
    std::size_t k = 0;
    // Takes six values a line while more than two remain, then puts the rest on a last line: 128
    // values give 21 lines of six and one line of two.
    while (list.size() - k > 2) {
        lines.push_back(joined(std::vector<float>(list.begin() + k, list.begin() + k + 6)));
        k += 6;
    }
    lines.push_back(joined(std::vector<float>(list.begin() + k, list.end())));
    return lines;
}

// The whole part is the 1-based detector and the thousandths are the 1-based place, so
// tk6_value(2, 4) is 3.005.
float tk6_value(int d, int j) { return static_cast<float>(d + 1) + static_cast<float>(j + 1) / 1000.f; }

Tk6File tk6_standard() {
    Tk6File f;
    std::vector<float> pos;
    for (int d = 0; d < 128; ++d) pos.push_back(static_cast<float>(d) * 1.25f);
    for (std::size_t k = 0; k < pos.size(); k += 6)
        f.angle_lines.push_back(joined(std::vector<float>(pos.begin() + k, pos.begin() + std::min<std::size_t>(k + 6, pos.size()))));
    for (int k = 0; k < 64; ++k) f.zone_lines.push_back("0 127 128 255");
    for (int d = 0; d < 128; ++d) {
        std::vector<float> list;
        for (int j = 0; j < 128; ++j) list.push_back(tk6_value(d, j));
        for (auto& l : tk6_detector_lines(list)) f.effic_lines.push_back(l);
    }
    return f;
}

std::string Tk6File::text(const char* newline, bool last_newline) const {
    std::vector<std::string> all{"TK6 calibration file"};
    for (const char part : order) {
        // The letter 'a' picks the angles and 'z' picks the zones; every other letter picks the
        // efficiencies.
        const auto& [keyword, lines] =
            part == 'a' ? std::pair{angles_keyword, angle_lines}
                        : part == 'z' ? std::pair{zones_keyword, zone_lines} : std::pair{effic_keyword, effic_lines};
        all.push_back(keyword);
        all.insert(all.end(), lines.begin(), lines.end());
    }
    std::string s;
    for (std::size_t i = 0; i < all.size(); ++i) {
        s += all[i];
        // Each line but the last is followed by `newline`, and the last is too only when
        // last_newline is set.
        if (i + 1 < all.size() || last_newline) s += newline;
    }
    return s;
}

}  // namespace kolt::test
