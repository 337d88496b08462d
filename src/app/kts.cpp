#include <kolt/app/kts.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <kolt/foundation/maths/inverse.hpp>
#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/free_read.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/foundation/text/text_file.hpp>

namespace kolt {

namespace {

void report(std::string_view text) { report_code_error(text, 1); }

}  // namespace

void read_kts_lines(std::span<const std::string> lines, InputType& input) {
    input = InputType{};
    if (lines.empty()) {
        report("No scans found in kts file");
        return;
    }
    const std::size_t nlines = lines.size();
    // The scan names of the last "scans" line, taken when the reading ends
    // (also at a failure): a later "scans" line replaces the list of an
    // earlier one, and copying every list as its line is met would cost the
    // file's lines once for every "scans" line.
    std::size_t list_at = 0, list_count = 0;
    const auto take_scan_names = [&] {
        input.scans.assign(list_count, std::string{});
        for (std::size_t k = 0; k < list_count; ++k) input.scans[k].assign(trim_both(lines[list_at + 1 + k]));
    };
    const auto report_with_names = [&](std::string_view text) {
        take_scan_names();
        report(text);
    };
    for (std::size_t c = 0; c < nlines; ++c) {
        const std::string_view l = trim_both(lines[c]);
        if (is_blank(l)) continue;
        const std::size_t p = l.find(' ');
        const std::string_view word = l.substr(0, p);
        const std::string_view rest = p == std::string_view::npos ? std::string_view{} : l.substr(p + 1);
        const std::string keyword = lower_case(word);

        if (keyword == "instrument_file") {
            input.instrument_file.assign(rest);
        } else if (keyword == "scans") {
            std::int32_t n = 0;
            if (!free_read(rest, n)) {
                report_with_names("Error reading kts file");
                return;
            }
            input.nscans = n;
            // The names must all be there (a count beyond the end of the
            // file is refused before anything is sized by it).
            const std::size_t count = static_cast<std::size_t>(std::max(n, 0));
            if (count > nlines - 1 - c) {
                report_with_names("Error reading kts file");
                return;
            }
            list_at = c;
            list_count = count;
        } else if (keyword == "ubmat") {
            for (std::size_t r = 0; r < 3; ++r) {
                const std::size_t at = c + 1 + r;
                if (at >= nlines ||
                    !free_read(lines[at], input.ubmat[r][0], input.ubmat[r][1], input.ubmat[r][2])) {
                    report_with_names("Error reading kts file");
                    return;
                }
            }
            // det(UB) is 1 / cell volume: the matrix is judged singular against
            // its own scale, so that a large cell is not taken for a singular
            // matrix. A singular matrix leaves the inversion's report standing;
            // reading goes on.
            input.ubinv = matinv3_r_scaled(input.ubmat);
            input.ubmat_given = true;
        }
    }
    take_scan_names();
    if (input.nscans == 0) {
        report("No scans found in kts file");
    } else if (is_blank(input.instrument_file)) {
        report("Instrument file not found in kts file");
    }
}

void read_kts(std::string_view filename, InputType& input) {
    FileType file = load_file(filename, kWholeRecord, RecordForm::keywords);
    std::vector<std::string> lines;
    lines.reserve(file.line.size());
    for (auto& l : file.line) lines.push_back(std::move(l.str));
    read_kts_lines(lines, input);
}

}  // namespace kolt
