// Lines per second of the .hkl writer on a synthetic scan of 640 x 256 pixels
// and 50 frames: the single-threaded path, the parallel path (the program's),
// a straightforward writer that converts each pixel with the per-pixel
// routines and formats each line with one snprintf, and the time to write the
// same number of bytes with plain large write calls (what copying the table
// costs). All tables are compared byte for byte.
//
//   bench_hkl_writer [directory for the two tables]   (default: the temporary directory)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <kolt/app/hkl_writer.hpp>
#include <kolt/foundation/text/fixed_format.hpp>
#include <kolt/instrument/geometry.hpp>
#include <kolt/instrument/instrument.hpp>

namespace {

using namespace kolt;

// Each table has 640 * 256 * 50 = 8,192,000 data lines, not counting the header line, and every
// lines-per-second figure divides by that count.
constexpr int kNx = 640, kNz = 256, kFrames = 50;

// Fills the global current_instrm, which get_detector_orientation, both writers and plain_writer
// read, so main must call it before any of them.
void set_instrument() {
    init_current_instrm();
    auto& ci = current_instrm;
    ci.name = "bench";
    ci.ipsd = 3;  // cylindrical
    ci.dist_det = 488.f;
    ci.horiz_pxel = kNx;
    ci.vert_pxel = kNz;
    ci.cathode_gap = 2.5f;
    ci.anode_gap = 1.56f;
    ci.wave = 1.17f;
    ci.data_ordering = "top left";
}

// The counts depend only on (z, x, f) and lie in 0..996. For example, pixel z = 1, x = 1 of frame
// 0 holds (7 + 13) % 997 = 20. The dims are given as {kNz, kNx, kFrames}, which matches the
// counts(z, x, f) index order.
NexusType make_scan() {
    NexusType s;
    const std::int32_t dims[] = {kNz, kNx, kFrames};
    initialise_nexus(s, dims);
    s.geometry = "4C";
    s.filcod = "bench";
    for (int f = 0; f < kFrames; ++f) {
        s.angles(slot_phi, f) = 12.f;
        s.angles(slot_chi, f) = 38.f;
        // Omega steps by 0.1 per frame: 5.0 at frame 0, 9.9 at frame 49.
        s.angles(slot_omega, f) = 5.f + 0.1f * static_cast<float>(f);
        s.angles(slot_gamma, f) = 35.f;
        s.angles(slot_nu, f) = 2.f;
        for (int x = 0; x < kNx; ++x)
            for (int z = 0; z < kNz; ++z) s.counts(z, x, f) = (z * 7 + x * 13 + f * 31) % 997;
    }
    return s;
}

// The F10.4 field as the table shows it, through one snprintf per line:
// a value that rounds to zero loses its minus sign; values that do not fit
// the field (never in this scan) take the general formatter.
bool plain_line(char* line, const Vec3f& h, std::int32_t c, int pz, int px, int frame) {
    float v[3];
    for (int k = 0; k < 3; ++k) {
        // The negated test also rejects NaN, because every comparison with NaN is false. Such a
        // value then goes to the fmt::put_f path in plain_writer.
        if (!(std::fabs(h[k]) < 9999.0f)) return false;
        // For example, -0.00003 would print as "   -0.0000"; replacing it with 0 gives "
        // 0.0000".
        v[k] = std::fabs(static_cast<double>(h[k])) < 5.0e-5 ? 0.0f : h[k];
    }
    // Seven 10-character fields and a newline make 71 characters, and with the terminator 72.
    // Values below 9999 in magnitude fit 10 characters at four decimals, and the integers of this
    // scan (counts below 997, pixels below 640, frames up to 50) fit as well.
    std::snprintf(line, 72, "%10.4f%10.4f%10.4f%10d%10d%10d%10d\n", v[0], v[1], v[2], c, pz, px, frame);
    return true;
}

// Walks frame, then horizontal pixel, then vertical pixel. The byte comparison in main only passes
// if the parallel and single-threaded writers emit lines in this same order. Frames are printed
// 1-based.
void plain_writer(const std::string& path, const InputType& input, const NexusType& s, int code, bool down) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    std::fprintf(out, "%10s%10s%10s%10s%10s%10s%10s\n", "H", "K", "L", "Counts", "Pixel Z", "Pixel X", "Frame");
    const auto& ci = current_instrm;
    // 80 bytes holds the 71 characters and terminator of either formatting path.
    char line[80];
    for (int f = 0; f < s.nframes; ++f) {
        const float g0 = s.angles(slot_gamma, f), n0 = s.angles(slot_nu, f);
        for (int ih = 0; ih < s.nx; ++ih)
            for (int iv = 0; iv < s.nz; ++iv) {
                // Only the printed pixel numbers are reoriented; the geometry below uses the
                // stored indices ih and iv.
                int pz = iv, px = ih;
                reorient_pixel(code, down, pz, px);
                float fx = static_cast<float>(ih), fz = static_cast<float>(iv), xd, zd, g, n;
                pixel_angles_instrument(ci, 1, 0, g0, n0, fx, fz, xd, zd, g, n, false, 3);
                const float omega = s.angles(slot_omega, f) - ci.ang_offsets[2];
                const float chi = s.angles(slot_chi, f) - ci.ang_offsets[3];
                Vec3f z;
                z1_from_gamma_nu(z, ci.wave, chi, s.angles(slot_phi, f), g, omega, n);
                // H, K and L are ubinv times the vector from z1_from_gamma_nu.
                const Vec3f hkl = mat3_mul(input.ubinv, z);
                if (!plain_line(line, hkl, s.counts(iv, ih, f), pz, px, f + 1)) {
                    // Fallback path: the put_f and put_i results advance q, and each field is 10
                    // wide as in the snprintf format.
                    char* q = line;
                    for (float v : hkl) q = fmt::put_f(q, v, 10, 4);
                    for (long long v : {static_cast<long long>(s.counts(iv, ih, f)), static_cast<long long>(pz),
                                        static_cast<long long>(px), static_cast<long long>(f + 1)})
                        q = fmt::put_i(q, v, 10);
                    *q++ = '\n';
                    *q = '\0';
                }
                std::fputs(line, out);
            }
    }
    std::fclose(out);
}

// Compares the two files in 1 MiB blocks. The result is false when either file cannot be opened,
// when a pair of reads returns different lengths (so files of different sizes differ), or when the
// bytes differ.
bool same_files(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
        // Stops only after the comparison has confirmed that both reads returned 0 bytes.
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// Writes `bytes` bytes in blocks of 1 MiB to a new file, as a copy would.
bool plain_copy_write(const std::string& path, std::size_t bytes) {
    // The content is irrelevant: only the amount of data written is timed.
    std::vector<char> block(std::size_t{1} << 20, 'x');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    while (bytes > 0 && ok) {
        const std::size_t n = std::min(bytes, block.size());
        // A short write subtracts what was written and loops again; a return of 0 or -1 stops the
        // loop. For example, 2.5 MiB is written as 1 MiB, 1 MiB and 0.5 MiB.
        const ssize_t k = ::write(fd, block.data(), n);
        ok = k > 0;
        if (ok) bytes -= static_cast<std::size_t>(k);
    }
    // The file is closed even after a failed write, and either failure makes the result false.
    return ::close(fd) == 0 && ok;
}

// User plus system time of the whole process, summed over all its threads, so it counts the
// parallel writer's total work rather than its wall time.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

template <class F>
double seconds(F&& run) {
    // Wall time on the steady clock, which system clock changes do not affect.
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    // With no argument the tables go to the system's temporary directory.
    const std::filesystem::path dir = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const std::string fast_path = (dir / "bench_fast.hkl").string();
    const std::string plain_path = (dir / "bench_plain.hkl").string();

    set_instrument();
    int code = 0;
    bool down = false;
    // The same code and down are passed to both writers and to plain_writer so that their pixel
    // numbers agree.
    get_detector_orientation(code, down);
    InputType input;
    // A fixed matrix shared by every writer, so all tables must come out identical.
    input.ubinv = {{{4.1f, 0.3f, -0.2f}, {-0.25f, 3.9f, 0.1f}, {0.15f, -0.05f, 6.2f}}};
    const NexusType scan = make_scan();
    const double lines = static_cast<double>(kNx) * kNz * kFrames;

    const std::string single_path = (dir / "bench_single.hkl").string();
    const std::string copy_path = (dir / "bench_copy.hkl").string();
    const auto& ci = current_instrm;
    bool ok = true;
    // Median of three runs of the two paths of the writer.
    const auto median3 = [](auto&& run) {
        double t[3];
        // Each of the three runs rewrites the same file, and the middle of the sorted times is
        // returned.
        for (double& v : t) v = seconds(run);
        std::sort(t, t + 3);
        return t[1];
    };
    const double c0 = cpu_seconds();
    const double t_par = median3([&] {
        // Placing && ok after the call keeps a failure from an earlier run; each run still
        // executes.
        ok = write_hkl_table(fast_path, ci, ci.wave, input.ubinv, scan, code, down, nullptr).ok && ok;
    });
    const double c1 = cpu_seconds();
    const double t_single = median3([&] {
        ok = write_hkl_table(single_path, ci, ci.wave, input.ubinv, scan, code, down, nullptr, kHklSingleThread).ok &&
             ok;
    });
    const double c2 = cpu_seconds();
    // The snprintf writer runs only once, not three times for a median.
    const double t_plain = seconds([&] { plain_writer(plain_path, input, scan, code, down); });
    // The parallel table's size sets how many bytes the copy writes.
    const std::size_t bytes = static_cast<std::size_t>(std::filesystem::file_size(fast_path));
    const double t_copy = median3([&] { ok = plain_copy_write(copy_path, bytes) && ok; });
    // If any write failed, the files are not compared. Both comparisons are against the parallel
    // table.
    const bool same = ok && same_files(fast_path, plain_path) && same_files(fast_path, single_path);
    // The files are removed before the report is printed, including the copy file, which is never
    // compared.
    for (const auto& p : {fast_path, plain_path, single_path, copy_path}) std::remove(p.c_str());

    std::printf("scan: %d x %d pixels, %d frames, %.0f lines, %.1f MB\n", kNx, kNz, kFrames, lines,
                static_cast<double>(bytes) / 1e6);
    std::printf("parallel writer (%u threads): %8.3f s  %12.0f lines/s\n", std::thread::hardware_concurrency(), t_par,
                lines / t_par);
    std::printf("single-threaded writer      : %8.3f s  %12.0f lines/s\n", t_single, lines / t_single);
    std::printf("snprintf per line           : %8.3f s  %12.0f lines/s\n", t_plain, lines / t_plain);
    std::printf("plain write of the bytes    : %8.3f s  %12.0f lines/s\n", t_copy, lines / t_copy);
    std::printf("processor time per run      : parallel %.3f s, single %.3f s\n", (c1 - c0) / 3, (c2 - c1) / 3);
    std::printf("parallel / single speed-up  : %8.2f\n", t_single / t_par);
    std::printf("parallel writer / copy      : %8.2f\n", t_par / t_copy);
    std::printf("tables identical            : %s\n", same ? "yes" : "NO");
    // Exits with status 1 if any write failed or any table differs.
    return same ? 0 : 1;
}
