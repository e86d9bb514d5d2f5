// Unitary tables between the 2(2l+1) real-harmonic spin-orbitals of a shell
// and its 4l+2 two-component spinors, l = 0..9, and the transformations of
// spinor-pair integral blocks into their four spin components (s, z, x, y)
// over real harmonics.
//
// Harmonics mu = 0..2l: m = 0, then cos/sin of m = 1..l. Spinors kappa =
// 0..4l+1: the 2l of j = l-1/2, then the 2l+2 of j = l+1/2, each j in pairs
// (m_j = +t+1/2, -t-1/2). T_alpha(l) and T_beta(l) are (2l+1) x (4l+2)
// complex, column-major; spinor kappa = sum_mu T_alpha(mu,kappa) h_mu alpha +
// T_beta(mu,kappa) h_mu beta, and [T_alpha; T_beta] is unitary.
#pragma once

namespace talvero {

// Builds all tables on the first call and returns the addresses of
// T_alpha(l) and T_beta(l) (null for l outside 0..9).
void spf_spin_orbit_tables(const double** out_alpha, const double** out_beta, int l);

// For count pairs of spinor blocks of shells la, lb: the input holds, per
// spinor pair e = kappa + lambda*(4la+2), 2*count consecutive complex values;
// P_i is the block at position 2i, Q_i at 2i+1. With
// Y_ss'(X) = T_s(la) X T_s'(lb)^H the components are
//   s: Y_aa + Y_bb, z: i(Y_bb - Y_aa), x: i(Y_ab + Y_ba), y: Y_ba - Y_ab,
// each formed as comp(P_i) + conj(comp(Q_i)) and stored (complex) at
// out[i + (mu + nu*(2la+1))*count]. out_z, out_x, out_y only when out_z is
// not null. Work space from the memory stack.
void spf_spinor_block_to_pauli(const double* in, double* out_s, double* out_z, double* out_x,
                               double* out_y, int la, int lb, int count);

// Bra stage: block i of in is the (4lr+2) x (4lt+2) complex matrix at
// in + i*(4lr+2)(4lt+2) complex elements; the real parts of the four
// components (as above, with lr, lt) go column-major to out + i*(2lr+1)(2lt+1)
// (real). out_z, out_x, out_y only when out_z is not null; nothing when in is
// null.
void spf_spinor_bra_to_pauli(const double* in, double* out_s, double* out_z, double* out_x,
                             double* out_y, int lr, int lt, int count);

// Four-index block over spinors of (lr, lt | la, lb) into 16 real arrays
// out[4*ket + bra], components ordered s, z, x, y: the ket stage on (la, lb)
// with count = (4lr+2)(4lt+2), then the bra stage on each ket component with
// count = (2la+1)(2lb+1). out[4] null skips the ket components z, x, y;
// out[4*ket + 1] null skips that ket component's bra z, x, y.
void spf_spinor_integrals_to_real(const double* in, double* const* out, int lr, int lt, int la,
                                  int lb);

} // namespace talvero
