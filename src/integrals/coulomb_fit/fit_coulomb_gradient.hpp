// Nuclear gradients of the density-fitted Coulomb terms, summed over the
// atoms' Cartesian coordinates. The drivers add into the caller's gradient
// (3 natom doubles, x, y, z of atom 0, then atom 1, ...) on the master; the
// other processes' arrays are neither read nor written. How the terms make
// an energy gradient (the 1/2 and the sign of the metric term) is the
// caller's choice: for E_J = 1/2 d^T V^-1 d with c = V^-1 d,
//   dE_J/dX = int2e_coulomb_fit_grad(D, c) - 1/2 int2e_coulomb_fit_grad_pair(c, c).
// All three are collective and run under the timer "Coulomb-type Gradient".
#pragma once

namespace talvero {

struct basis_rec;

// g_X += sum_s sum_mn sum_P c_P,s d(P|mn)/dX D_mn,s. D: n packed densities
// over the orbital basis, c: nfit x n fit vectors, both read on the master
// only. w: operator parameter (0 plain 1/r, w > 0 erfc(sqrt(w) r)/r); thr:
// screening threshold (0 <= thr < 1). Atom rows are dealt i mod nproc as in
// the projection; the fit atom's derivative follows from translational
// invariance.
void int2e_coulomb_fit_grad(double* g, const double* D, const double* c, const basis_rec* orbital,
                            const basis_rec* fit, int n, double w, double thr);

// g_X += d/dX sum_s a_s^T V b_s, V_PQ = (P|Q) with the operator of parameter
// w (0 plain, w > 0 attenuated). a, b: nfit x n, read on the master only.
// Atom rows i mod nproc; diagonal atom blocks contribute nothing.
void int2e_coulomb_fit_grad_pair(double* g, const double* a, const double* b,
                                 const basis_rec* fit, int n, double w);

// g_X += d/dX sum_PQ M_PQ V_PQ for a packed symmetric nfit x nfit matrix M
// (master's copy read; each process receives the column strips of its row
// atoms). Operator: kind and parameter as for int2e_aux_coulomb_metric.
void int2e_coulomb_fit_grad_fitmat(double* g, const double* M, const basis_rec* fit, int kind,
                                   double parameter);

} // namespace talvero
