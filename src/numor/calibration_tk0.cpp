// The TK0 calibration file: one detector of N cells, read in free format.
#include <new>
#include <string>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/maths/vectors.hpp>
#include <kolt/foundation/text/free_read.hpp>
#include <kolt/foundation/text/text_file.hpp>
#include <kolt/foundation/text/text_record.hpp>
#include <kolt/numor/calibration.hpp>

namespace kolt {

namespace {

// Values in free format over the records of an open file: separated by
// blanks, commas or line ends, as many records as needed.
class ValueStream {
public:
    explicit ValueStream(std::FILE* f) : f_(f) {}

    // The first record, of which only `maxlen` characters count.
    bool first_record(std::string& out, std::size_t maxlen) { return read_record(f_, out, maxlen); }

    // Reads values into out[0..n-1] starting on the next record; whatever
    // follows the last value on its record is skipped. False at the end of
    // the file or at a token that is not a number.
    bool read(float* out, std::size_t n) {
        bool have_record = false;
        FreeReader reader{std::string_view{}};
        for (std::size_t k = 0; k < n;) {
            std::string_view tok;
            if (have_record && reader.next_token(tok)) {
                if (!parse_real(tok, out[k])) return false;
                ++k;
                continue;
            }
            // Records are kept whole: cutting one could cut a number in two.
            // A record too long to hold cannot be read.
            try {
                if (!read_record(f_, rec_, std::string::npos / 2)) return false;
            } catch (const std::bad_alloc&) {
                return false;
            }
            reader = FreeReader(rec_);
            have_record = true;
        }
        return true;
    }

private:
    std::FILE* f_;
    std::string rec_;
};

// The cell count from line 1: between the first "(" (or the start of the
// line) and the first ")".
bool cell_count(const std::string& line, std::int32_t& n) {
    const std::size_t open = line.find('(');
    const std::size_t close = line.find(')');
    if (close == std::string::npos || (open != std::string::npos && close < open)) return false;
    const std::size_t start = open == std::string::npos ? 0 : open + 1;
    return free_read(std::string_view(line).substr(start, close - start), n);
}

}  // namespace

void read_detector_calibration_tk0(std::string_view filename, CalibrationDetectorType& calib) {
    detail::start_calibration(calib);
    const std::string name(trim(filename));
    auto fail = [](const std::string& message) {
        std::vector<std::int32_t>().swap(calibration_sort_index);
        report_flag_error(message);
    };

    auto use = file_present(name) ? open_files().open_or_reuse(name) : OpenFileRegistry::Use{};
    if (use.stream == nullptr) {
        fail(" Problems reading Calibration File: " + name + ", for TK0 Instrument");
        return;
    }
    struct Release {
        OpenFileRegistry::Use& use;
        ~Release() { open_files().release(use); }
    } release{use};
    ValueStream values(use.stream);

    const std::string count_message =
        " Problem reading the number of points of the TK0 detector in calibration file: " + name;
    std::string line1;
    std::int32_t n = 0;
    if (!values.first_record(line1, 160) || !cell_count(line1, n) || n < 0) {
        fail(count_message);
        return;
    }
    // Every value takes at least one character: a count beyond the bytes
    // after line 1 of the file open here cannot be read and is not used to
    // size anything.
    const std::int64_t left = open_file_bytes_left(use.stream);
    if (left < 0 || n > left) {
        fail(count_message);
        return;
    }
    calib.name = "TK0";
    calib.num_det = n;
    calib.num_pix = 1;
    try {
        calibration_sort_index.assign(static_cast<std::size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        fail(count_message);
        return;
    }
    if (!detail::allocate_calibration(calib, n, 1, true)) {
        fail(count_message);
        return;
    }

    if (!values.read(calib.positions.data(), static_cast<std::size_t>(n))) {
        fail(" Problem reading cell positions of TK0 detector in calibration file: " + name);
        return;
    }
    calib.is_positions = true;
    if (!values.read(calib.efficiency.data(), static_cast<std::size_t>(n))) {
        fail(" Problem reading efficiencies of TK0 detector in calibration file: " + name);
        return;
    }

    sort_r(calibration_sort_index, calib.positions, n);
    if (error_state.code != 0) {  // the sort ran out of stack: the order is not complete
        fail(std::string(error_state.message.trimmed()));
        return;
    }
    for (std::int32_t c = 0; c < n; ++c) {
        float& e = calib.efficiency(0, c);
        if (e <= 0.f) {
            calib.active(0, c) = 0;
        } else {
            e = 1.f / e;
        }
    }
    calibration_loaded = true;
}

}  // namespace kolt
