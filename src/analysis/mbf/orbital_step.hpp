// The orbital step of the MBF analyses: the Fock problem F phi = e S phi in
// a non-orthogonal function set, its energy E = sum of weighted occupied
// orbital energies, the matrix derivatives D = dE/dF and W = dE/dS (over
// both triangles: dE = sum_rs D_rs dF_rs + W_rs dS_rs) and their first-order
// changes along given perturbations (dF_t, dS_t). Matrices packed.
#pragma once

namespace talvero {

// Smallest magnitude of an orbital-energy difference in the response (2^-24).
constexpr double mbf_response_threshold = 5.9604644775390625e-08;

// Arguments of the orbital step; dF, dS, dD, dW hold k packed matrices one
// after another and are not touched when k == 0.
struct mbf_orbital_step_args {
  double* E = nullptr;
  double* D = nullptr;
  double* W = nullptr;
  double* dD = nullptr;
  double* dW = nullptr;
  const double* occ = nullptr; // n weights (null: 1 for every orbital)
  const double* F = nullptr;
  const double* S = nullptr;
  const double* dF = nullptr;
  const double* dS = nullptr;
  int n = 0, na = 0, nb = 0, k = 0;
};

// Collective (operands and results on the master).
void mbf_orbital_step(const mbf_orbital_step_args& a);
// Serial form with unit occupations.
void mbf_density_response(const mbf_orbital_step_args& a);
// The step with the first nc of the a.n functions as core: the others made
// orthogonal to them (T = [[I, Y], [0, I]], Y = -Scc^-1 Scv), the core-valence
// Fock block of T^T F T dropped, the step over T^T F T and T^T S T and its
// results carried back through T, with T's dependence on S in W and dW.
// Collective. nc = 0 is mbf_orbital_step.
void mbf_orbital_step_core(const mbf_orbital_step_args& a, int nc);
// Serial form of the core step with unit occupations.
void mbf_orbital_step_schmidt_core(const mbf_orbital_step_args& a, int nc);
// First-order orbital coefficients U (dense n x n, phi1_j = sum_i phi_i
// U_ij) and energies e1 from the packed F1 = Phi^T dF Phi, S1 = Phi^T dS Phi:
// U_ii = -S1_ii/2, U_ij = (F1_ij - e_j S1_ij)/(e_j - e_i) with a gap below
// thr replaced by thr of its sign; e1_i = F1_ii - e_i S1_ii.
void mbf_orbital_response(double* U, double* e1, const double* F1, const double* S1,
                          const double* e, int n, double thr);
// Finite-difference check of mbf_orbital_step over every packed element of
// S and then F (steps 2^-16, random occupations): prints "kc=%d", one
// "%c(%2d,%2d) = %12.8lf (%12.8lf)" line per element and the "Dx"/"Wx"
// second-derivative differences with their "max=%5.0e" lines; kc != 0
// checks the core step with nc core functions. Returns the
// largest first- and second-derivative differences. Collective.
void mbf_orbital_step_check(double* max_first, double* max_second, const double* F,
                            const double* S, int nc, int nv, int na, int nb, int kc);

} // namespace talvero
