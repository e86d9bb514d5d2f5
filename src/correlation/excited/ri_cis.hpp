// Density-fitted CI singles: the Tamm-Dancoff excited states of the RI-HF
// reference over the fitted three-index tensor the reference kept, B_Q
// with (mn|ls) = sum_Q B_Q,mn B_Q,ls. Per spin the tensor rows are taken to
// the active occupied orbitals once (the occupied-occupied and
// occupied-virtual blocks of C^T B_Q C), and a singles vector x gives
//   closed-shell singlets: s = D x + 2 sum_Q B_Q,ov g_Q - sum_Q B_Q,vv X B_Q,oo
//   unrestricted:          s_s = D x_s + sum_Q B_Q,ov(s) g_Q - sum_Q B_Q,vv(s) X_s B_Q,oo(s)
// with g_Q = sum_s B_Q,ov(s) . x_s and D the orbital-energy differences;
// the virtual-virtual products are formed in the AO basis,
// B_Q,vv Y = C_v^T B_Q (C_v Y), and never held.
//
// Singles vectors: per spin block element (i, a) at i nv + a (an nv x no
// column-major matrix), the alpha block first, over the active orbitals
// (core orbitals 0 .. nc-1 frozen).
#pragma once

#include <vector>

namespace talvero {

struct ri_fit_tensor;

struct scf_ricis_args {
  const ri_fit_tensor* tensor = nullptr;
  double eps = 1e-6;   // residual norm below which a state counts as converged (1e-8 at least)
  double e_ref = 0.0;  // the reference energy (master), for the state table
  int nc = 0;          // frozen core orbitals
  int na = 0, nb = 0;  // active alpha and beta occupied orbitals (Na - nc, Nb - nc)
  int N = 0;           // orbitals
  int restricted = 1;  // nonzero: one orbital set "Ca"/"ea" (na == nb)
  int states = 1;      // requested; M = min(states, number of single excitations)
  int iterations = 64; // subspace iterations allowed
};

// Collective. The orbital-energy differences into "itE0", unit start
// vectors at the smallest ones into "itX", and the active-orbital blocks of
// this process's tensor rows (ri_cis_prepare), then the Davidson iterations
// over them. Prints the iterations, the state table (total and excitation
// energies, wavelength, transition-moment norm from "Sxyz") and the
// dominant configurations. Every record it makes is freed again. Returns
// the excitation energies (master; empty on the other processes). A
// restricted reference with na != nb and states that do not converge in the
// iterations allowed stop the run with a message.
std::vector<double> scf_ricis(const scf_ricis_args& a);

} // namespace talvero
