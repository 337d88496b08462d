// Calibration files written by the tests.
#pragma once

#include <string>
#include <vector>

namespace kolt::test {

// Values joined by blanks ("%g" form).
std::string joined(const std::vector<float>& values);

// TK3: a title line, the positions line and the efficiencies line.
std::string tk3_file(const std::vector<float>& positions, const std::vector<float>& efficiencies);

// TK6 file parts; tk6_file joins them in the order given by `order` (a
// string of the letters a, z, e), each section after its keyword line.
struct Tk6File {
    std::vector<std::string> angle_lines;   // positions, six to a line
    std::vector<std::string> zone_lines;    // 64 lines
    std::vector<std::string> effic_lines;   // per detector 21 lines of 6 and one of 2
    std::string angles_keyword = "# angles";
    std::string zones_keyword = "# zones";
    std::string effic_keyword = "# efficiencies";
    std::string order = "aze";
    std::string text(const char* newline = "\n", bool last_newline = true) const;
};

// Positions d * 1.25, every pair on "0 127 128 255", and the value of list
// place j of detector d (0-based) from tk6_value.
Tk6File tk6_standard();
float tk6_value(int d, int j);
// Lines of six values and a closing line of two for one detector's list.
std::vector<std::string> tk6_detector_lines(const std::vector<float>& list);

}  // namespace kolt::test
