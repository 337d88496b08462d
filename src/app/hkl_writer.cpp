#include <kolt/app/hkl_writer.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/core/mat3.hpp>
#include <kolt/foundation/core/replace_file.hpp>
#include <kolt/foundation/text/fixed_format.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/instrument/geometry.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/rotations.hpp>

namespace kolt {

namespace {

constexpr std::size_t kLineWidth = 71;  // 70 characters and the newline
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// Parallel path: lines per block aimed at (about 1.1 MB of text), the lines
// of one block of every worker together (fewer lines per block beyond eight
// workers, so that the buffers do not grow with the worker count), the
// smallest share of a frame worth a block of its own, and the blocks each
// worker may have formatted ahead of the writer.
constexpr std::size_t kBlockLines = 16384;
constexpr std::size_t kAllBlockLines = 8 * kBlockLines;
constexpr std::size_t kMinPartLines = 2048;
constexpr std::size_t kSlotsPerWorker = 2;

enum class Geometry { four_circle, normal_beam, other };

Geometry geometry_of(const NexusType& scan) {
    const std::string_view g = trim(scan.geometry);
    if (g == "4C") return Geometry::four_circle;
    if (g == "NB" || g == "MT") return Geometry::normal_beam;
    return Geometry::other;
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

void progress_line(std::FILE* console, std::int32_t frame, std::int32_t nframes) {
    if (console == nullptr) return;
    char line[64];
    char* q = line;
    std::memcpy(q, "        Processing frame ", 25);
    q = fmt::put_i(q + 25, frame, 6);
    std::memcpy(q, " of ", 4);
    q = fmt::put_i(q + 4, nframes, 6);
    *q++ = '\n';
    std::fwrite(line, 1, static_cast<std::size_t>(q - line), console);
    std::fflush(console);
}

char* put_header(char* q) {
    for (const char* label : {"H", "K", "L", "Counts", "Pixel Z", "Pixel X", "Frame"}) q = fmt::put_a(q, label, 10);
    *q++ = '\n';
    return q;
}

// What one frame contributes to every line: the detector centre, the sines
// and cosines of its diffractometer angles and its number as a field.
struct FrameSetting {
    float gamma0, nu0;
    float co, so, cc, sc, cp, sp;
    char field[10];
};

// The detector position of a frame: its centre, bit for bit. Frames of the
// same position have the same laboratory vector for each pixel.
std::uint64_t position_of(const FrameSetting& f) {
    return std::uint64_t{std::bit_cast<std::uint32_t>(f.gamma0)} << 32 | std::bit_cast<std::uint32_t>(f.nu0);
}

// Everything the pixel loop reads, prepared on the calling thread before
// any line is made; read only from then on.
struct TablePlan {
    std::size_t nz = 0, nx = 0, frame_lines = 0;
    std::int32_t nframes = 0;
    bool four_circle = false;
    float wave = 0.f;
    Mat3f ub{};
    const NexusType* scan = nullptr;
    // Detector angles of every pixel relative to the detector centre. The
    // centre enters the conversion as a final addition, so a table made with
    // the centre -0 (the exact identity of addition) plus the frame's centre
    // gives the same bits as converting each pixel with that centre.
    std::vector<float> rel_gamma, rel_nu;
    // Fields of pixel Z (by vertical index) and pixel X (by horizontal index).
    std::vector<char> z_field, x_field;
    std::vector<FrameSetting> frames;

    const std::int32_t* counts(std::int32_t frame) const {
        return scan->counts.column(std::size_t{0}, static_cast<std::size_t>(frame));
    }
};

// Whether any frame gives a line: frames without pixels give none, and
// their plan is not made.
bool has_lines(const TablePlan& p) { return p.nframes > 0 && p.frame_lines > 0; }

// Sizes the plan's storage; false when there is not enough memory.
bool size_plan(TablePlan& p) {
    try {
        if (has_lines(p)) {
            p.rel_gamma.resize(p.frame_lines);
            p.rel_nu.resize(p.frame_lines);
            p.z_field.resize(p.nz * 10);
            p.x_field.resize(p.nx * 10);
            p.frames.resize(static_cast<std::size_t>(p.nframes));
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void fill_plan(TablePlan& p, const DiffractometerType& instrm, const NexusType& scan, int code, bool down) {
    if (!has_lines(p)) return;
    for (std::size_t ih = 0; ih < p.nx; ++ih) {
        for (std::size_t iv = 0; iv < p.nz; ++iv) {
            float px = static_cast<float>(ih), pz = static_cast<float>(iv);
            float xd = 0.f, zd = 0.f, g = 0.f, n = 0.f;
            pixel_angles_instrument(instrm, 1, 0, -0.0f, -0.0f, px, pz, xd, zd, g, n, false, 3);
            p.rel_gamma[iv + p.nz * ih] = g;
            p.rel_nu[iv + p.nz * ih] = n;
        }
    }
    for (std::size_t iv = 0; iv < p.nz; ++iv) {
        int pz = static_cast<int>(iv), px = 0;
        reorient_pixel(instrm.vert_pxel, instrm.horiz_pxel, code, down, pz, px);
        fmt::put_i10(&p.z_field[iv * 10], pz);
    }
    for (std::size_t ih = 0; ih < p.nx; ++ih) {
        int pz = 0, px = static_cast<int>(ih);
        reorient_pixel(instrm.vert_pxel, instrm.horiz_pxel, code, down, pz, px);
        fmt::put_i10(&p.x_field[ih * 10], px);
    }

    const bool centre_from_tth = [&] {
        const std::string name = lower_case(instrm.name.trimmed());
        return name == "tk7" || name == "helixon";
    }();
    const int gamma_slot = centre_from_tth ? slot_2theta : slot_gamma;
    for (std::int32_t i = 0; i < p.nframes; ++i) {
        FrameSetting& f = p.frames[static_cast<std::size_t>(i)];
        const float* ang = scan.angles.column(i);
        float gamma0 = ang[gamma_slot];
        float nu0 = ang[slot_nu];
        if (std::fabs(instrm.gn_centre[0]) > 0.01f) gamma0 = instrm.gn_centre[0];
        if (std::fabs(instrm.gn_centre[1]) > 0.01f) nu0 = instrm.gn_centre[1];
        const float phi = ang[slot_phi];
        float chi = ang[slot_chi];
        float omega = scan.is_canne ? ang[slot_canne] : ang[slot_omega];
        omega = omega - instrm.ang_offsets[2];
        if (p.four_circle) chi = chi - instrm.ang_offsets[3];
        f.gamma0 = gamma0;
        f.nu0 = nu0;
        f.co = cosd(omega);
        f.so = sind(omega);
        f.cc = cosd(chi);
        f.sc = sind(chi);
        f.cp = cosd(phi);
        f.sp = sind(phi);
        fmt::put_i10(f.field, i + 1);
    }
}

// Laboratory vector of pixel `pix` (iv + nz * ih) in a frame.
inline Vec3f lab_vector(const TablePlan& p, std::size_t pix, const FrameSetting& f) {
    const float g = p.rel_gamma[pix] + f.gamma0;
    const float n = p.rel_nu[pix] + f.nu0;
    return z4_from_gamma_nu(p.wave, g, n);
}

// One line of the table from the pixel's laboratory vector.
inline char* put_line(char* q, const TablePlan& p, const FrameSetting& f, const Vec3f& lab, std::int32_t count,
                      std::size_t iv, std::size_t ih) {
    // The vector of z3_from_gamma_nu / z1_from_gamma_nu, with the frame's
    // sines and cosines computed once.
    Vec3f z = phi_apply_t(f.co, f.so, lab);
    if (p.four_circle) z = phi_apply_t(f.cp, f.sp, chi_apply_t(f.cc, f.sc, z));
    const Vec3f hkl = mat3_mul(p.ub, z);
    q = fmt::put_f10_4(q, hkl[0]);
    q = fmt::put_f10_4(q, hkl[1]);
    q = fmt::put_f10_4(q, hkl[2]);
    q = fmt::put_i10(q, count);
    std::memcpy(q, &p.z_field[iv * 10], 10);
    std::memcpy(q + 10, &p.x_field[ih * 10], 10);
    std::memcpy(q + 20, f.field, 10);
    q[30] = '\n';
    return q + 31;
}

// A table without lines: the header, and the console line of each frame.
void write_header_only(ReplaceFile& out, const TablePlan& p, std::FILE* console) {
    char header[kLineWidth];
    out.write(header, static_cast<std::size_t>(put_header(header) - header));
    for (std::int32_t i = 0; i < p.nframes; ++i) progress_line(console, i + 1, p.nframes);
}

// ---- the single-threaded path: every pixel converted in turn, the lines
// gathered in one buffer that is written whenever it is full.

void write_single(ReplaceFile& out, char* begin, const TablePlan& p, std::FILE* console) {
    char* const limit = begin + kBufferSize - kLineWidth;
    char* q = put_header(begin);
    for (std::int32_t i = 0; i < p.nframes && out.error() == 0; ++i) {
        progress_line(console, i + 1, p.nframes);
        const FrameSetting& f = p.frames[static_cast<std::size_t>(i)];
        const std::int32_t* counts = p.counts(i);
        for (std::size_t ih = 0; ih < p.nx; ++ih) {
            const std::size_t col = p.nz * ih;
            for (std::size_t iv = 0; iv < p.nz; ++iv) {
                if (q > limit) {
                    out.write(begin, static_cast<std::size_t>(q - begin));
                    q = begin;
                }
                q = put_line(q, p, f, lab_vector(p, col + iv, f), counts[col + iv], iv, ih);
            }
        }
    }
    out.write(begin, static_cast<std::size_t>(q - begin));
}

// ---- the parallel path.
//
// The lines after the header, frame by frame, are cut into blocks. A large
// frame is cut into parts, a multiple of the worker count per frame, so
// that worker w always makes the same parts of every frame; small frames
// are gathered, several to a block. Block k belongs to worker k mod T, which
// makes its blocks in order into its own few buffers; the calling thread
// writes block after block, in order, and gives each buffer back.

class BlockPlan {
public:
    BlockPlan(std::size_t frame_lines, std::size_t nframes, std::size_t workers) : fl_(frame_lines), nf_(nframes) {
        const std::size_t block_lines = std::clamp(kAllBlockLines / workers, kMinPartLines, kBlockLines);
        if (fl_ >= workers * kMinPartLines) {
            parts_ = workers * ((fl_ + workers * block_lines - 1) / (workers * block_lines));
            frames_per_block_ = 1;
            count_ = nf_ * parts_;
            max_lines_ = (fl_ + parts_ - 1) / parts_;
        } else {
            parts_ = 1;
            frames_per_block_ = fl_ == 0 ? nf_ : std::max<std::size_t>(1, block_lines / fl_);
            count_ = nf_ == 0 ? 0 : (nf_ + frames_per_block_ - 1) / frames_per_block_;
            max_lines_ = frames_per_block_ * fl_;
        }
    }
    std::size_t count() const { return count_; }
    std::size_t max_lines() const { return max_lines_; }

    struct Range {
        std::size_t frame_begin, frame_end;  // frames touched, [begin, end)
        std::size_t part;                    // the part of each frame (one part: the whole frame)
        std::size_t first, last;             // line range within each frame, [first, last)
    };
    Range range(std::size_t k) const {
        if (parts_ > 1 || frames_per_block_ == 1) {
            const std::size_t f = k / parts_, part = k % parts_;
            return {f, f + 1, part, part * fl_ / parts_, (part + 1) * fl_ / parts_};
        }
        const std::size_t f0 = k * frames_per_block_;
        return {f0, std::min(nf_, f0 + frames_per_block_), 0, 0, fl_};
    }

private:
    std::size_t fl_, nf_;
    std::size_t parts_ = 1, frames_per_block_ = 1, count_ = 0, max_lines_ = 0;
};

// Laboratory vectors shared by all workers: for each detector position that
// two or more frames have, one table of every pixel's vector, filled before
// the workers start and only read while they run. The positions with the
// most frames get a table, as long as the tables together take no more than
// the scan's counts (or one table). The vectors of other frames are
// computed line by line.
struct SharedVectors {
    std::vector<std::unique_ptr<Vec3f[]>> tables;
    std::vector<const FrameSetting*> table_frame;  // a frame of each table's position
    std::vector<const Vec3f*> of_frame;            // per frame: its position's table, or null
};

void choose_shared(SharedVectors& v, const TablePlan& p) {
    const std::size_t nf = p.frames.size(), fl = p.frame_lines;
    v.of_frame.assign(nf, nullptr);
    if (fl == 0 || nf < 2) return;
    // Frames ordered by position, then by number; each run of one position.
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed(nf);
    for (std::size_t i = 0; i < nf; ++i) keyed[i] = {position_of(p.frames[i]), i};
    std::sort(keyed.begin(), keyed.end());
    struct Run {
        std::size_t begin, frames;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < nf; ++i) {
        if (i == 0 || keyed[i].first != keyed[i - 1].first) runs.push_back({i, 0});
        ++runs.back().frames;
    }
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.frames > b.frames; });
    const std::size_t table_bytes = fl * sizeof(Vec3f);
    const std::size_t budget = std::max(table_bytes, fl * nf * sizeof(std::int32_t));
    for (std::size_t k = 0; k < runs.size() && runs[k].frames >= 2 && (k + 1) * table_bytes <= budget; ++k) {
        // Owned before the list grows, so that a list that cannot grow loses no table.
        auto table = std::make_unique_for_overwrite<Vec3f[]>(fl);
        v.tables.push_back(std::move(table));
        v.table_frame.push_back(&p.frames[keyed[runs[k].begin].second]);
        for (std::size_t j = runs[k].begin; j < runs[k].begin + runs[k].frames; ++j)
            v.of_frame[keyed[j].second] = v.tables.back().get();
    }
}

// Fills the shared tables, cut into pieces over up to `nworkers` threads
// (the calling thread takes the pieces of threads that do not start); all
// threads are ended on return.
void fill_shared(SharedVectors& v, const TablePlan& p, std::size_t nworkers) {
    const std::size_t fl = p.frame_lines;
    const std::size_t total = v.tables.size() * fl;
    if (total == 0) return;
    const auto fill = [&v, &p, fl](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin / fl; t * fl < end; ++t) {
            const std::size_t first = std::max(begin, t * fl) - t * fl;
            const std::size_t last = std::min(end, (t + 1) * fl) - t * fl;
            Vec3f* const out = v.tables[t].get();
            const FrameSetting& f = *v.table_frame[t];
            for (std::size_t pix = first; pix < last; ++pix) out[pix] = lab_vector(p, pix, f);
        }
    };
    const std::size_t pieces = std::clamp<std::size_t>(total / kMinPartLines, 1, nworkers);
    const auto piece = [&](std::size_t k) { fill(k * total / pieces, (k + 1) * total / pieces); };
    std::vector<std::thread> threads;
    std::size_t k = 1;
    try {
        threads.reserve(pieces - 1);
        for (; k < pieces; ++k) threads.emplace_back(piece, k);
    } catch (const std::exception&) {
    }
    piece(0);
    for (std::size_t j = k; j < pieces; ++j) piece(j);
    for (auto& t : threads) t.join();
}

// The exchange between the workers and the writing thread.
struct Exchange {
    std::mutex m;
    std::condition_variable filled;  // a buffer became ready for the writer
    std::condition_variable freed;   // a buffer was given back
    bool stop = false;
    struct Slot {
        std::size_t bytes = 0;
        bool ready = false;
    };
    std::vector<Slot> slots;  // worker * kSlotsPerWorker + slot
};

char* format_block(char* q, const TablePlan& p, const SharedVectors& v, const BlockPlan::Range& r) {
    for (std::size_t fi = r.frame_begin; fi < r.frame_end; ++fi) {
        const FrameSetting& f = p.frames[fi];
        const std::int32_t* counts = p.counts(static_cast<std::int32_t>(fi));
        std::size_t ih = r.first / p.nz, iv = r.first % p.nz;
        if (const Vec3f* lab = v.of_frame[fi]) {
            for (std::size_t pix = r.first; pix < r.last; ++pix) {
                q = put_line(q, p, f, lab[pix], counts[pix], iv, ih);
                if (++iv == p.nz) iv = 0, ++ih;
            }
        } else {
            for (std::size_t pix = r.first; pix < r.last; ++pix) {
                q = put_line(q, p, f, lab_vector(p, pix, f), counts[pix], iv, ih);
                if (++iv == p.nz) iv = 0, ++ih;
            }
        }
    }
    return q;
}

// Storage of the parallel path, sized before the file is made: each
// worker's buffers, the exchange and the shared vectors.
struct ParallelStore {
    std::vector<std::unique_ptr<char[]>> buffers;  // worker * kSlotsPerWorker + slot
    Exchange exchange;
    SharedVectors shared;
    std::size_t nworkers = 0;

    char* buffer(std::size_t w, std::size_t s) { return buffers[w * kSlotsPerWorker + s].get(); }
};

void worker_loop(std::size_t w, const TablePlan& p, const BlockPlan& blocks, ParallelStore& s) {
    Exchange& x = s.exchange;
    for (std::size_t k = w, n = 0; k < blocks.count(); k += s.nworkers, ++n) {
        const std::size_t slot_index = n % kSlotsPerWorker;
        Exchange::Slot& slot = x.slots[w * kSlotsPerWorker + slot_index];
        {
            std::unique_lock lock(x.m);
            x.freed.wait(lock, [&] { return x.stop || !slot.ready; });
            if (x.stop) return;
        }
        char* const begin = s.buffer(w, slot_index);
        const char* const end = format_block(begin, p, s.shared, blocks.range(k));
        {
            std::lock_guard lock(x.m);
            slot.bytes = static_cast<std::size_t>(end - begin);
            slot.ready = true;
        }
        x.filled.notify_one();
    }
}

// The parallel storage, sized (the shared vectors not yet filled); null when
// there is not enough memory.
std::unique_ptr<ParallelStore> make_parallel(const TablePlan& p, const BlockPlan& blocks, std::size_t nworkers) {
    try {
        auto store = std::make_unique<ParallelStore>();
        ParallelStore& s = *store;
        s.nworkers = nworkers;
        s.exchange.slots.resize(nworkers * kSlotsPerWorker);
        const std::size_t bytes = blocks.max_lines() * kLineWidth;
        s.buffers.resize(nworkers * kSlotsPerWorker);
        for (auto& b : s.buffers) b.reset(new char[bytes]);
        choose_shared(s.shared, p);
        return store;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Runs the workers and writes their blocks in order. False when the worker
// threads could not be started (nothing has been written then).
bool write_parallel(ReplaceFile& out, ParallelStore& s, const TablePlan& p, const BlockPlan& blocks,
                    std::FILE* console) {
    const std::size_t nworkers = s.nworkers;
    Exchange& x = s.exchange;
    std::vector<std::thread> threads;
    const auto stop_and_join = [&] {
        {
            std::lock_guard lock(x.m);
            x.stop = true;
        }
        x.freed.notify_all();
        for (auto& t : threads) t.join();
    };
    try {
        threads.reserve(nworkers);
        for (std::size_t w = 0; w < nworkers; ++w)
            threads.emplace_back(worker_loop, w, std::cref(p), std::cref(blocks), std::ref(s));
    } catch (const std::exception&) {
        stop_and_join();
        return false;
    }

    char header[kLineWidth];
    out.write(header, static_cast<std::size_t>(put_header(header) - header));
    std::size_t next_frame = 0;
    for (std::size_t k = 0; k < blocks.count() && out.error() == 0; ++k) {
        const BlockPlan::Range r = blocks.range(k);
        if (r.part == 0)
            for (; next_frame < r.frame_end; ++next_frame)
                progress_line(console, static_cast<std::int32_t>(next_frame + 1), p.nframes);
        const std::size_t w = k % nworkers, slot_index = (k / nworkers) % kSlotsPerWorker;
        Exchange::Slot& slot = x.slots[w * kSlotsPerWorker + slot_index];
        {
            std::unique_lock lock(x.m);
            x.filled.wait(lock, [&] { return slot.ready; });
        }
        out.write(s.buffer(w, slot_index), slot.bytes);
        {
            std::lock_guard lock(x.m);
            slot.ready = false;
        }
        x.freed.notify_all();
    }
    stop_and_join();
    return true;
}

std::size_t worker_count(int workers) {
    if (workers > 0) return static_cast<std::size_t>(workers);
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : hw;
}

}  // namespace

void get_detector_orientation(int& code, bool& down) {
    down = contains(lower_case(current_instrm.blfr.view()), "down");
    const std::string order = lower_case(current_instrm.data_ordering.view());
    const bool top = contains(order, "top");
    const bool left = contains(order, "left");
    if (top) {
        code = left ? 0 : 1;
    } else {
        code = left ? 3 : 2;
    }
}

void reorient_pixel(int code, bool down, int& pz, int& px) {
    reorient_pixel(current_instrm.vert_pxel, current_instrm.horiz_pxel, code, down, pz, px);
}

void reorient_pixel(int v, int h, int code, bool down, int& pz, int& px) {
    if (code == 0 || code == 1) pz = v - 1 - pz;
    if (code == 1 || code == 2) px = h - 1 - px;
    if (down) {
        pz = v - 1 - pz;
        px = h - 1 - px;
    }
}

std::string hkl_scan_problem(const DiffractometerType& instrm, const NexusType& scan) {
    if (geometry_of(scan) == Geometry::other)
        return "Geometry \"" + std::string(trim(scan.geometry)) +
               "\" is neither 4C, NB nor MT. Scan cannot be processed.";
    if (instrm.ipsd != 2 && instrm.ipsd != 3)
        return "The instrument's detector is neither flat nor cylindrical. Scan cannot be processed.";
    if (scan.nframes == 0 && scan.nz >= 0 && scan.nx >= 0) return {};
    const auto& c = scan.counts;
    if (scan.nz < 0 || scan.nx < 0 || scan.nframes < 0 || c.extent(0) != static_cast<std::size_t>(scan.nz) ||
        c.extent(1) != static_cast<std::size_t>(scan.nx) || c.extent(2) != static_cast<std::size_t>(scan.nframes))
        return "No three-dimensional counts in the scan. Scan cannot be processed.";
    if (scan.angles.extent(0) != static_cast<std::size_t>(n_angle_slots) ||
        scan.angles.extent(1) != static_cast<std::size_t>(scan.nframes))
        return "No per-frame angles in the scan. Scan cannot be processed.";
    return {};
}

std::string hkl_table_name(const NexusType& scan) {
    const std::string_view filcod = trim(scan.filcod);
    return filcod.empty() ? std::string() : std::string(filcod) + ".hkl";
}

HklResult write_hkl_file(const InputType& input, const NexusType& scan, int code, bool down, std::FILE* console) {
    const std::string table = hkl_table_name(scan);
    if (table.empty()) return {false, "The scan has no file code to name its table. Scan cannot be processed."};
    return write_hkl_table(table, current_instrm, current_instrm.wave, input.ubinv, scan, code, down, console);
}

HklResult write_hkl_table(const std::string& path, const DiffractometerType& instrm, float wave,
                          const Mat3f& ubinv, const NexusType& scan, int code, bool down, std::FILE* console,
                          int workers) {
    std::string problem = hkl_scan_problem(instrm, scan);
    if (!problem.empty()) return {false, std::move(problem)};
    const auto cannot_create = [&](int err) {
        return HklResult{false, "Cannot create file " + path + ": " + std::strerror(err) +
                                    ". Scan cannot be processed."};
    };
    if (path_kind(path) == PathKind::directory) return cannot_create(EISDIR);
    // The scan is in memory, but a table written over its file would lose it.
    if (same_file(path, trim(scan.filename)))
        return {false, "Table " + path + " is the scan file itself and is not replaced. Scan cannot be processed."};

    TablePlan p;
    p.nz = static_cast<std::size_t>(scan.nz);
    p.nx = static_cast<std::size_t>(scan.nx);
    p.frame_lines = p.nz * p.nx;
    p.nframes = scan.nframes;
    p.four_circle = geometry_of(scan) == Geometry::four_circle;
    p.wave = wave;
    p.ub = ubinv;
    p.scan = &scan;

    // Working storage comes first, so that a shortage leaves no file behind.
    // The parallel path falls back to the single-threaded one when its
    // storage cannot be had.
    const std::size_t nworkers = workers == kHklSingleThread ? 1 : worker_count(workers);
    const BlockPlan blocks(p.frame_lines, static_cast<std::size_t>(std::max(p.nframes, 0)), nworkers);
    const auto no_memory = [&] {
        return HklResult{false, "Not enough memory for the table of " + path + ". Scan cannot be processed."};
    };
    if (!size_plan(p)) return no_memory();
    fill_plan(p, instrm, scan, code, down);
    const bool lines = has_lines(p);
    std::unique_ptr<ParallelStore> store;
    if (lines && workers != kHklSingleThread) store = make_parallel(p, blocks, nworkers);
    std::unique_ptr<char[]> buffer;
    const auto size_buffer = [&] {
        try {
            buffer.reset(new char[kBufferSize]);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    if (lines && !store && !size_buffer()) return no_memory();

    ReplaceFile out(path);
    if (!out.opened()) return cannot_create(out.error());
    if (store) fill_shared(store->shared, p, nworkers);
    if (!lines) {
        write_header_only(out, p, console);
    } else if (!store || !write_parallel(out, *store, p, blocks, console)) {
        // The single-threaded path, also when no worker thread could be started.
        store.reset();
        if (!buffer && !size_buffer()) return no_memory();
        write_single(out, buffer.get(), p, console);
    }
    if (!out.commit()) {
        return {false, "Error writing file " + path + ": " + std::strerror(out.error()) +
                           ". The partial table was removed; " + path + ", if it existed, was left as it was."};
    }
    return {};
}

}  // namespace kolt
