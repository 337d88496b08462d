// The one entry point for reading a powder numor by instrument code.
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/powder_readers.hpp>

namespace kolt {

void read_powder_numor_by_instrument(std::string_view filename, std::string_view instrument,
                                     PowderNumorType& numor, bool header_only_read) {
    // The record and the error record are reset first, so a blank name or code returns an empty
    // record and no error.
    numor = PowderNumorType{};
    clear_error();
    if (is_blank(filename) || is_blank(instrument)) return;

    // Only the first four characters count, trimmed and upper-cased: " tk3x" gives "TK3".
    const std::string code = upper_case(trim_both(instrument.substr(0, std::min<std::size_t>(4, instrument.size()))));
    const std::string_view path = trim(filename);
    if (refuse_compressed_numor(path)) return;

    // The header-only switch is raised for this call and lowered when the scope ends, on every
    // path.
    HeaderOnlyScope scope(header_only_read);
    // An unknown code is reported with the trimmed instrument text.
    if (code == "TK3")
        read_ascii_numor_tk3(path, numor);
    else if (code == "TK5")
        read_ascii_numor_tk5(path, numor);
    else if (code == "TK6")
        read_ascii_numor_tk6(path, numor);
    else if (code == "TK8")
        read_ascii_numor_tk8(path, numor);
    else if (code == "TK0")
        read_ascii_numor_tk0(path, numor);
    else
        report_flag_error(" Not Implemented for the Powder Instrument name: " + std::string(trim(instrument)));
}

}  // namespace kolt
