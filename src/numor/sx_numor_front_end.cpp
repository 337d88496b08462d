/*
 * Dispatches a single-crystal numor read by instrument code. It clears the error state and ignores
 * blank arguments. It then upper-cases and trims the instrument name, takes the trimmed first four
 * characters as the code, refuses compressed files, and creates a HeaderOnlyScope from the
 * header-only flag before calling the TK2, TK7, TK9 or TK1 reader. An unknown code, or running out
 * of memory, becomes a flag error.
 */
#include <cstdio>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/sx_numor_readers.hpp>

namespace kolt {

void read_sxtal_numor_by_instrument(std::string_view filename, std::string_view instrument,
                                    SxtalNumorType& numor, bool header_only_wanted,
                                    std::optional<std::span<const std::int32_t>> frames) {
    clear_error();
    if (is_blank(filename) || is_blank(instrument)) return;
    try {
        const std::string name = upper_case(trim_both(instrument));
        const std::string_view code = trim(std::string_view(name).substr(0, 4));
        const std::string_view file = trim(filename);
        if (refuse_compressed_numor(file)) return;
        HeaderOnlyScope scope(header_only_wanted);
        if (code == "TK2") {
            read_ascii_numor_tk2(file, numor);
        } else if (code == "TK7") {
            read_ascii_numor_tk7(file, numor);
        } else if (code == "TK9") {
            read_ascii_numor_tk9(file, numor);
        } else if (code == "TK1" || name == "TK1_HB") {
            std::fputs(" => Reading ASCII files\n", stdout);
            std::fflush(stdout);
            read_ascii_numor_tk1(file, numor, frames);
        } else {
            report_flag_error(" Not Implemented for the SXTAL Instrument name: " + std::string(trim(instrument)));
        }
    } catch (const std::bad_alloc&) {
        report_flag_error(" Not enough memory to read the numor");
    }
}

}  // namespace kolt
