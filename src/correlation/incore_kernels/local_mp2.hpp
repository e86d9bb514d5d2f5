// Local MP2 kernels over a non-orthogonal virtual basis of v functions with
// metric S: the Fock action on doubles, orbital and pair domains, the
// pair-domain first-order amplitudes and the preconditioned descent that
// solves K + A T = 0 inside the pair domains.
//
// Doubles arrays are [i][j][a][b] (o, o, v, v); T_ij is the v x v block of
// the pair, products are row-major ((X Y)[a][b] = sum_c X[a][c] Y[c][b]).
#pragma once

namespace talvero {

// R_ij += S Q S + S T_ij Fvv + Fvv T_ij S,
// Q = -sum_m (Foo[j][m] T_im + Foo[i][m] T_mj): the operator A.
void ick_t2_fock_action_metric(double* R, const double* T, const double* Foo, const double* Fvv,
                               const double* S, int o, int v);

// D[i][a] = X[i][i][a][a].
void ick_t2_extract_iiaa(double* D, const double* X, int o, int v);

// W[i][j][a][b] = max(M[i][a], M[j][a]) * max(M[i][b], M[j][b]).
void ick_pair_domain_mask(double* W, const double* M, int o, int v);

// T += for every pair the solution of K_ij + S T_ij Fvv + Fvv T_ij S
// - (Foo[i][i] + Foo[j][j]) S T_ij S = 0 inside the pair domain (the
// functions of the masked metric S o W_ij with eigenvalues >= 1e-8, in
// their pseudo-canonical form). A pair with an empty domain adds nothing.
void ick_lmp2_pair_precondition(double* T, const double* K, const double* W, const double* Foo,
                                const double* Fvv, const double* S, int o, int v);

// Result of the descent: steps taken, and whether it stopped on |xz| <=
// 1e-16 (converged) or on a search direction without curvature.
struct lmp2_descent {
  int steps = 0;
  bool converged = false;
  bool flat = false;
  double xz = 0.0;
};

// T = the solution of K + A T = 0 in the pair domains of W by at most 8
// preconditioned steps with exact line searches, one "iter=" line per step.
lmp2_descent ick_lmp2_iterate(double* T, const double* K, const double* Foo, const double* Fvv,
                              const double* S, const double* W, int o, int v);

} // namespace talvero
