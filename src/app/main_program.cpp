#include <kolt/app/main_program.hpp>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <kolt/app/hkl_writer.hpp>
#include <kolt/app/input_type.hpp>
#include <kolt/app/kts.hpp>
#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/core/replace_file.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/nexus/nexus_type.hpp>

namespace kolt {

namespace {

constexpr std::string_view kNoUbMatrix =
    "The KTS file gives no UB matrix (no ubmat line): h, k and l are written as zero.";

void console_line(std::string_view text) {
    std::fwrite("    ", 1, 4, stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);  // on record even when the run is stopped
}

// SIGXFSZ is ignored (when at its default), so that a write beyond a
// file-size limit fails like a write to a full disk and is reported; every
// other catchable signal that would end the process first removes the
// temporary file of the table being written.
void install_signal_handling() {
    struct sigaction old {};
    if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL)
        ::signal(SIGXFSZ, SIG_IGN);
    install_temporary_file_cleanup();
}

}  // namespace

void fatal_error_stop() {
    console_line("Fatal error: " + std::string(error_state.message.trimmed()));
    std::fflush(stdout);
    std::exit(1);
}

int main_program(int argc, const char* const* argv) {
    install_signal_handling();
    clear_error();
    if (argc < 2 || argv[1] == nullptr) {
        report_code_error("A kts filename must be given!", 1);
        fatal_error_stop();
    }
    // The name is taken whole, however long; only a regular file that can be
    // opened for reading is read, anything else is refused with the reason.
    const std::string kts(trim(argv[1]));
    if (path_kind(kts) == PathKind::absent) {
        report_code_error(message_with_name("KTS file ", kts, " not found"), 1);
        fatal_error_stop();
    }
    std::string why;
    if (std::FILE* f = open_regular_file(kts, &why); f != nullptr) {
        std::fclose(f);
    } else {
        report_code_error(message_with_name("KTS file ", kts, " cannot be opened: " + why), 1);
        fatal_error_stop();
    }

    InputType input;
    read_kts(kts, input);
    if (error_state.code != 0) fatal_error_stop();

    const std::string instrument_file(trim_both(input.instrument_file));
    read_current_instrm(instrument_file);
    if (error_state.code != 0) fatal_error_stop();
    const float w0 = current_instrm.wave;

    int code = 2;
    bool down = false;
    get_detector_orientation(code, down);

    if (input.nscans < 1) return 0;
    // Without a matrix the tables still list the counts by pixel and frame,
    // but every h, k and l is zero: the user is told once.
    if (!input.ubmat_given) console_line(kNoUbMatrix);
    const bool per_scan_wavelength = w0 < 0.01f;

    int skipped = 0;
    std::map<std::string, std::string> written;  // table name -> the scan that wrote it
    NexusType scan;
    for (const auto& entry : input.scans) {
        initialise_nexus(scan);
        const std::string& name = entry;
        console_line("Reading " + name);
        read_nexus(name, scan);
        if (nexus_error) {
            console_line(nexus_error_message);
            ++skipped;
            continue;
        }
        // An angle dataset that is there but unusable would leave its angle at
        // the default in every frame: a wrong table, so none is written.
        if (!scan.unusable_angle.empty()) {
            console_line("Angle dataset " + scan.unusable_angle + ". Scan cannot be processed.");
            ++skipped;
            continue;
        }
        if (per_scan_wavelength) current_instrm.wave = scan.wavelength;
        // A later scan of the same file code would replace the table of an earlier one.
        const std::string table = hkl_table_name(scan);
        if (const auto w = written.find(table); w != written.end()) {
            console_line("Table " + table + " was already written from scan " + w->second +
                         ". Scan cannot be processed.");
            ++skipped;
            continue;
        }
        if (current_instrm.wave < 0.1f) {
            console_line("No wavelength found. Scan cannot be processed.");
            ++skipped;
            continue;
        }
        const HklResult result = write_hkl_file(input, scan, code, down, stdout);
        if (!result.ok) {
            console_line(result.reason);
            ++skipped;
        } else {
            written.emplace(table, name);
        }
    }
    std::fflush(stdout);
    return skipped == 0 ? 0 : 2;
}

}  // namespace kolt
