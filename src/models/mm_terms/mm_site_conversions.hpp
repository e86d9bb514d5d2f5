// Site-moment conversions of the MM force field between the real
// solid-harmonic site vectors (per atom ranks 1..L, rank l at l^2 - 1) and
// the Cartesian vectors of the all-pairs field step (per atom degrees
// 0..L, (L+1)(L+2)(L+3)/6 components in the system's Cartesian order:
// 1; x y z; xx yy zz xy xz yz; ...), the forces of a Cartesian
// field-derivative vector on Cartesian moments, and the dipole helpers.
// The rank-1 block (s0, s1, s2) is the Cartesian dipole
// (x, y, z) = sqrt(3) (s1, s2, s0).
#pragma once

namespace talvero {

// Position in the Cartesian list of x c, y c, z c (k = 0, 1, 2) for a
// component c of degree 0..3 (positions 0..19).
int mm_cart_raise(int c, int k);

// dir >= 0: X += scale * Cartesian form of S; dir < 0: S += scale *
// spherical form of X. Blocks of X follow the degrees Lc, blocks of S the
// ranks Ls; with Ls null S holds one scalar per atom, paired with the
// degree-0 component. Ls[i] above Lc[i] stops the run.
void mm_sph_cart_convert(double* X, double* S, const int* Lc, const int* Ls, int n, int dir,
                         double scale);

// out_k = sum over the components c of degrees 0..L of X_i: V_i[raise(c, k)]
// X_i[c]; V_i holds degrees 0..L+1, L at most 3.
void mm_site_force(double* out, const double* V, const double* X, int L);
// gradient[3i + k] += scale * the site force of atom i; the blocks of V
// follow Lv, those of X follow Lx (Lv[i] >= Lx[i] + 1, Lx[i] <= 3, else the
// run stops).
void mm_far_field_forces(double* gradient, const double* V, const double* X, const int* Lv,
                         const int* Lx, int n, double scale);

// dipole += sum q_i r_i.
void mm_dipole_charges(double* dipole, const double* q, const double* coords, int n);
// dipole += sqrt(3) (s1, s2, s0) of the rank-1 block of every site with L > 0.
void mm_dipole_moments(double* dipole, const double* S, const int* L, int n);
// D (3 x len, row-major, len the spherical vector length) = the derivative
// of mm_dipole_moments by S.
void mm_dipole_moment_matrix(double* D, const int* L, int len, int n);

// out[k len + i] = in[3 i + k].
void mm_transpose_n3(double* out, const double* in, int len);
// v_i += s_i w for n 3-vectors v_i.
void mm_add_scaled_vec3(double* v, const double* s, const double* w, int n);
// Adds s_i to the diagonal of the 3 x 3 block i.
void mm_add_block_diagonal(double* B, const double* s, int n);

} // namespace talvero
