#include "app/hkl_writer.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/table_file.hpp"
#include "foundation/core/file_system.hpp"
#include "foundation/core/mat3.hpp"
#include "foundation/text/fixed_format.hpp"
#include "foundation/text/strings.hpp"
#include "instrument/geometry.hpp"
#include "instrument/instrument.hpp"
#include "instrument/rotations.hpp"

namespace kolt {

namespace {

constexpr std::size_t kLineWidth = 71;  // 70 characters and the newline
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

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

HklResult write_hkl_file(const InputType& input, const NexusType& scan, int code, bool down, std::FILE* console) {
    const std::string_view filcod = trim(scan.filcod);
    if (filcod.empty()) return {false, "The scan has no file code to name its table. Scan cannot be processed."};
    return write_hkl_table(std::string(filcod) + ".hkl", current_instrm, current_instrm.wave, input.ubinv, scan,
                           code, down, console);
}

HklResult write_hkl_table(const std::string& path, const DiffractometerType& instrm, float wave,
                          const Mat3f& ubinv, const NexusType& scan, int code, bool down, std::FILE* console) {
    std::string problem = hkl_scan_problem(instrm, scan);
    if (!problem.empty()) return {false, std::move(problem)};
    const auto cannot_create = [&](int err) {
        return HklResult{false, "Cannot create file " + path + ": " + std::strerror(err) +
                                    ". Scan cannot be processed."};
    };
    if (path_kind(path) == PathKind::directory) return cannot_create(EISDIR);

    const std::size_t nz = static_cast<std::size_t>(scan.nz);
    const std::size_t nx = static_cast<std::size_t>(scan.nx);
    const std::int32_t nframes = scan.nframes;
    const bool four_circle = geometry_of(scan) == Geometry::four_circle;

    // Working storage comes first, so that a shortage leaves no file behind.
    std::unique_ptr<char[]> buffer;
    std::vector<float> rel_gamma, rel_nu;
    std::vector<char> z_field, x_field;
    try {
        buffer.reset(new char[kBufferSize]);
        if (nframes > 0) {
            rel_gamma.resize(nz * nx);
            rel_nu.resize(nz * nx);
            z_field.resize(nz * 10);
            x_field.resize(nx * 10);
        }
    } catch (const std::bad_alloc&) {
        return {false, "Not enough memory for the table of " + path + ". Scan cannot be processed."};
    }

    TableFile out(path);
    if (!out.opened()) return cannot_create(out.error());
    char* const begin = buffer.get();
    char* const limit = begin + kBufferSize - kLineWidth;
    char* q = begin;
    for (const char* label : {"H", "K", "L", "Counts", "Pixel Z", "Pixel X", "Frame"}) q = fmt::put_a(q, label, 10);
    *q++ = '\n';

    // Detector angles of every pixel relative to the detector centre. The
    // centre enters the conversion as a final addition, so a table made with
    // the centre -0 (the exact identity of addition) plus the frame's centre
    // gives the same bits as converting each pixel with that centre.
    // Fields of pixel Z (by vertical index) and of pixel X (by horizontal index)
    // are formatted once as well.
    if (nframes > 0) {
        for (std::size_t ih = 0; ih < nx; ++ih) {
            for (std::size_t iv = 0; iv < nz; ++iv) {
                float px = static_cast<float>(ih), pz = static_cast<float>(iv);
                float xd = 0.f, zd = 0.f, g = 0.f, n = 0.f;
                pixel_angles_instrument(instrm, 1, 0, -0.0f, -0.0f, px, pz, xd, zd, g, n, false, 3);
                rel_gamma[iv + nz * ih] = g;
                rel_nu[iv + nz * ih] = n;
            }
        }
        for (std::size_t iv = 0; iv < nz; ++iv) {
            int pz = static_cast<int>(iv), px = 0;
            reorient_pixel(instrm.vert_pxel, instrm.horiz_pxel, code, down, pz, px);
            fmt::put_i10(&z_field[iv * 10], pz);
        }
        for (std::size_t ih = 0; ih < nx; ++ih) {
            int pz = 0, px = static_cast<int>(ih);
            reorient_pixel(instrm.vert_pxel, instrm.horiz_pxel, code, down, pz, px);
            fmt::put_i10(&x_field[ih * 10], px);
        }
    }

    const bool centre_from_tth = [&] {
        const std::string name = lower_case(instrm.name.trimmed());
        return name == "tk7" || name == "helixon";
    }();
    const int gamma_slot = centre_from_tth ? slot_2theta : slot_gamma;
    const Mat3f& ub = ubinv;

    for (std::int32_t i = 0; i < nframes && out.error() == 0; ++i) {
        progress_line(console, i + 1, nframes);
        const float* ang = scan.angles.column(i);
        float gamma0 = ang[gamma_slot];
        float nu0 = ang[slot_nu];
        if (std::fabs(instrm.gn_centre[0]) > 0.01f) gamma0 = instrm.gn_centre[0];
        if (std::fabs(instrm.gn_centre[1]) > 0.01f) nu0 = instrm.gn_centre[1];
        const float phi = ang[slot_phi];
        float chi = ang[slot_chi];
        float omega = scan.is_canne ? ang[slot_canne] : ang[slot_omega];
        omega = omega - instrm.ang_offsets[2];
        if (four_circle) chi = chi - instrm.ang_offsets[3];
        const float co = cosd(omega), so = sind(omega);
        const float cc = cosd(chi), sc = sind(chi);
        const float cp = cosd(phi), sp = sind(phi);

        char frame_field[10];
        fmt::put_i10(frame_field, i + 1);
        const std::int32_t* counts = scan.counts.column(std::size_t{0}, static_cast<std::size_t>(i));

        for (std::size_t ih = 0; ih < nx; ++ih) {
            const std::size_t col = nz * ih;
            for (std::size_t iv = 0; iv < nz; ++iv) {
                const float g = rel_gamma[col + iv] + gamma0;
                const float n = rel_nu[col + iv] + nu0;
                // The vector of z3_from_gamma_nu / z1_from_gamma_nu, with the
                // frame's sines and cosines computed once.
                Vec3f z = phi_apply_t(co, so, z4_from_gamma_nu(wave, g, n));
                if (four_circle) z = phi_apply_t(cp, sp, chi_apply_t(cc, sc, z));
                const Vec3f hkl = mat3_mul(ub, z);

                if (q > limit) {
                    out.write(begin, static_cast<std::size_t>(q - begin));
                    q = begin;
                }
                q = fmt::put_f10_4(q, hkl[0]);
                q = fmt::put_f10_4(q, hkl[1]);
                q = fmt::put_f10_4(q, hkl[2]);
                q = fmt::put_i10(q, counts[col + iv]);
                std::memcpy(q, &z_field[iv * 10], 10);
                std::memcpy(q + 10, &x_field[ih * 10], 10);
                std::memcpy(q + 20, frame_field, 10);
                q[30] = '\n';
                q += 31;
            }
        }
    }
    out.write(begin, static_cast<std::size_t>(q - begin));
    if (!out.commit())
        return {false, "Error writing file " + path + ": " + std::strerror(out.error()) +
                           ". The file has been removed."};
    return {};
}

}  // namespace kolt
