// Rotation matrices, diffraction-vector frames and the conversion between
// detector pixels and the detector angles gamma and nu.
//
// Angles in degrees, wavelengths in angstrom, vectors in reciprocal angstrom
// with modulus 2 sin(theta) / lambda. Frames: z1 fixed to the phi axis (crystal
// frame), z2 = Phi(phi) z1, z3 = Chi(chi) z2, z4 = Omega(omega) z3 the laboratory
// frame (y along the beam, z up). Matrices are m[row][col].
#pragma once

#include <kolt/foundation/core/mat3.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/instrument/rotations.hpp>

namespace kolt {

// Chi(a): rows (c, 0, s), (0, 1, 0), (-s, 0, c).
Mat3f chi_rotation_matrix(float angle);
// Phi(a), also Omega(a): rows (c, s, 0), (-s, c, 0), (0, 0, 1).
Mat3f phi_rotation_matrix(float angle);
// Rotation about x: rows (1, 0, 0), (0, c, -s), (0, s, c).
Mat3f x_rotation_matrix(float angle);

// z1 of a reflection in the horizontal plane: closed form and through the frames.
Vec3f z1_from_four_circle(float lambda, float two_theta, float omega, float chi, float phi);
Vec3f z1_from_four_circle_matrix(float lambda, float two_theta, float omega, float chi, float phi);

// Diffraction vector of the beam scattered towards detector angles gamma, nu.
// These run once per pixel of every frame: no allocation, one sine/cosine per angle.
void z1_from_gamma_nu(Vec3f& z1, float lambda, float chi, float phi, float gamma, float omega, float nu);
void z3_from_gamma_nu(Vec3f& z3, float lambda, float gamma, float omega, float nu);
Vec3f z1_from_gamma_nu(float lambda, float chi, float phi, float gamma, float omega, float nu);
Vec3f z3_from_gamma_nu(float lambda, float gamma, float omega, float nu);

// Frame changes.
Vec3f z1_from_z2(const Vec3f& z2, float phi);
Vec3f z1_from_z3(const Vec3f& z3, float chi, float phi);
Vec3f z1_from_z4(const Vec3f& z4, float omega, float chi, float phi);
Vec3f z2_from_z1(const Vec3f& z1, float phi);
Vec3f z3_from_z1(const Vec3f& z1, float chi, float phi);
Vec3f z4_from_z1(const Vec3f& z1, float omega, float chi, float phi);

// Pixel <-> angles on the detector of `instrm` (ipsd 2 flat, 3 cylindrical).
//   nbin: horizontal factor (the detector is taken as nbin x horiz_pxel pixels
//         of pitch cathode_gap / nbin);
//   dir 0: (px, pz) -> (gamma, nu); any other value: (gamma, nu) -> (px, pz);
//   gamma0, nu0: angles of the detector centre;
//   px, pz: pixel coordinates, 0 .. N-1, centre at (N-1)/2 (reals, not rounded);
//   xd, zd: local detector coordinates (written in both directions);
//   use_shifts: apply det_shifts (cylindrical detector, while is_det_shifts), the entry at the
//         nearest integer of the incoming px as 0-based index, clamped to the table;
//   origin: 0 vertical axis reversed, 1 both reversed, 2 horizontal reversed,
//         any other value none.
// Clears the error record on entry; an unknown detector type gives code -1 and
// "Unknown detector" and leaves gamma, nu (or px, pz) unwritten.
void pixel_angles_instrument(const DiffractometerType& instrm, int nbin, int dir, float gamma0, float nu0,
                             float& px, float& pz, float& xd, float& zd, float& gamma, float& nu,
                             bool use_shifts = false, int origin = 3);

// The pixel -> angles conversion for a detector given by its parameters.
// counts = (horizontal, vertical), pitches = (horizontal, vertical).
void pixel_to_angles_params(float px, float pz, float gamma0, float nu0, int ipsd, int horiz_pxel,
                            int vert_pxel, float horiz_pitch, float vert_pitch, float dist, float ox, float oy,
                            float oz, float& gamma, float& nu, int origin = 3, int nbin = 1);

}  // namespace kolt
