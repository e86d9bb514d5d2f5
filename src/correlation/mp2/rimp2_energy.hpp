// RI-MP2 energies of closed-shell and unrestricted references from the
// fitted three-index tensor of the RI-HF step, B(Q, mn) with
// (mn|ls) = sum_Q B(Q, mn) B(Q, ls): the occupied-virtual slices
// X_i(Q, a) = (C_o^T B_Q C_v)(i, a) of the correlated occupied orbitals,
// dealt over the processes by orbital, and their pair blocks
// (ia|jb) = X_i^T X_j.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct ri_fit_tensor;

// Energy parts on the master: E2, the same-spin sums of each spin and the
// opposite-spin sum.
struct rimp2_energy_parts {
  double e2 = 0.0, aa = 0.0, bb = 0.0, ab = 0.0;
};

// The slices of one spin: nown slices of naux x v doubles (column-major,
// (Q, a) at Q + naux a), slice k holding correlated orbital rank + k P.
struct ri_ov_slices {
  double* X = nullptr;
  int naux = 0;
  int o = 0; // correlated occupied orbitals
  int v = 0; // virtual orbitals
  int nown = 0;
};

// Collective. Slices of the correlated orbitals nc .. nc+o-1 of the
// coefficients C (N x N column-major, on every process) with the virtual
// orbitals nc+o .. N-1, from this process's tensor rows; the caller's X
// holds nown naux v doubles.
void ri_ov_slices_build(ri_ov_slices& s, const ri_fit_tensor& t, const double* C, int nc);

// Collective. Closed shell: E_os = sum_ij sum_ab (ia|jb)^2 / D and
// E_ss = sum_ij sum_ab (ia|jb) [(ia|jb) - (ib|ja)] / D over all ordered
// pairs, D = e_i + e_j - e_a - e_b; parts aa = bb = E_ss / 2, ab = E_os.
// e: the N orbital energies, nc frozen core orbitals.
rimp2_energy_parts ri_mp2_amplitudes(const ri_ov_slices& s, const double* e, int nc);

// Collective. Unrestricted: same-spin sums of alpha and of beta
// (1/2 sum_ij sum_ab K (K - K^T) / D) and the opposite-spin sum.
rimp2_energy_parts ri_mp2_amplitudes_uhf(const ri_ov_slices& a, const ri_ov_slices& b,
                                         const double* ea, const double* eb, int nc);

// Collective. The correlated occupied block of the unrelaxed MP2 density of
// each spin (o x o, column-major; closed shell: Pa alone), summed onto the
// master: -1/2 sum_i Tt_ij . Tt_ik over the same-spin pairs (closed shell
// also - sum_i T_ij . T_ik) and - sum_i' T_ji' . T_ki' over the pairs with
// the other spin, T = (ia|jb)/D, Tt = T - T^T.
void ri_mp2_occupied_density(const ri_ov_slices& a, const ri_ov_slices& b, const double* ea,
                             const double* eb, int nc, int closed, double* Pa, double* Pb);

struct lri_rimp2_args {
  const ri_fit_tensor* tensor = nullptr;
  const char* Ca = nullptr;
  const char* Cb = nullptr;
  const char* ea = nullptr;
  const char* eb = nullptr;
  double* energy = nullptr; // master: the reference energy on entry, the total on return
  int ncore = 0, oa = 0, ob = 0, nbf = 0;
  int restrict_ = 1;        // nonzero: closed shell over "Ca", "ea"
};

// Collective. RI-MP2 with the correlated occupied orbitals re-canonicalised
// with the Fock matrix plus the potential of the expansion functional of
// the SCF density (spin-averaged for open shells, which run unrestricted),
// the virtual ones with the Fock matrix: "Ca"/"ea" (and beta) are replaced.
// With a gradient record the master writes the derivatives of E2 with
// respect to the functional's coefficients there. Returns E2 (master).
double lri_rimp2_df(const lri_rimp2_args& a, record_name<double> gradient, int grid);

// Collective. lri_rimp2_df with the derivative check of lri_df_param_check.
void lri_rimp2_df_param(const lri_rimp2_args& a);

// Collective. Prints the parts and the total on the master; returns E2
// there.
double lri_rimp2_stored(const lri_rimp2_args& a);

// Master: adds E2 to *energy and prints the parts and the total.
void ri_mp2_report(const rimp2_energy_parts& e, double* energy, bool closed);

} // namespace talvero
