// The MM0 response model (model 2) and its pieces: the pseudo-inverse of the
// charge-transfer response matrix, the relaxation of the charges through
// the transfer matrix O and the linear charge response to the energy terms
// added at the relaxed charges, with the weights that carry both into the
// gradient and the second derivatives through the charges; the
// polarisation energy of the induced multipoles with its second
// derivatives through the multipoles' response.
#pragma once

#include "models/mm0/mm0_model.hpp"
#include "models/mm0/mm0_params.hpp"
#include "models/mm0/mm0_site_matrices.hpp"

#include <vector>

namespace talvero {

// Mp (packed n x n, overwritten) = sum over eigenpairs of the packed
// symmetric matrix S with lambda above mm0_eigenvalue_threshold of
// v v^T / lambda. Eigenvalues within the threshold of zero (the charge
// modes that no transfer reaches, for instance the total charge) are
// dropped, so S = 0 gives Mp = 0. S is positive semi-definite for a sound
// parameter set; an eigenvalue below minus the threshold names `what` and
// stops the run.
void mm0_pseudo_inverse(double* Mp, const double* S, int n, const char* what);

// The charge model of n atoms: charges q = q0 + O x with x minimising
// q.chi0 + q^T A q / 2 + x^T O x / 2 (O, A packed symmetric; A includes the
// atomic hardnesses). Vectors that the second-derivative stages contract
// together lie one after the other: chi, y, W, Vc in cyw (4n), q, dw in
// qdw (2n).
struct mm0_charge_state {
  int n = 0;
  std::vector<double> Mp;      // packed pseudo-inverse of O + O A O
  std::vector<double> cyw;     // chi (potential at q), y = x, W, Vc = A dw
  std::vector<double> qdw;     // q, dw
  std::vector<double> dq, b;   // q - q0; the transfer response -Mp O W
  std::vector<double> S, Vy;   // effective charges q + dw; W + chi + A dw
  std::vector<double> Bz, Bo;  // packed weights of O and of A
  std::vector<double> Bv;      // weights of the diagonal hardnesses
  double* chi() { return cyw.data(); }
  double* y() { return cyw.data() + n; }
  double* W() { return cyw.data() + 2 * n; }
  double* Vc() { return cyw.data() + 3 * n; }
  double* q() { return qdw.data(); }
  double* dw() { return qdw.data() + n; }
  const double* chi() const { return cyw.data(); }
  const double* y() const { return cyw.data() + n; }
  const double* W() const { return cyw.data() + 2 * n; }
  const double* Vc() const { return cyw.data() + 3 * n; }
  const double* q() const { return qdw.data(); }
  const double* dw() const { return qdw.data() + n; }
};

// Relaxes the charges: st.q, st.dq, st.y, st.Mp and st.chi = chi0 + A q
// (the potential at the relaxed charges); W is cleared. Returns the charge
// energy q.chi0 + q^T A q / 2 + y^T O y / 2 at the minimum.
double mm0_relax_charges(mm0_charge_state& st, const double* O, const double* A,
                         const double* q0, const double* chi0, int n, const char* what);

// With st.W = dF/dq of further energy terms F(q) evaluated at the relaxed
// charges: the linear response dw of the charges to W, the effective
// charges S, and the weights with which the derivatives of O (Bz), of q0
// (Vy), of chi0 (S), of the off-diagonal and diagonal elements of A (Bo,
// Bv) give the gradient of the charge energy plus F.
void mm0_charge_response(mm0_charge_state& st, const double* O, const double* A);

// Derivatives by nr parameters (coordinates, field components) of the
// quantities of the charge model, each nr x n row-major (row = parameter):
//   L0  dq0;   Lc  dchi0 at fixed charges (completed here to the derivative
//   of chi at fixed y);   Dc, Dy, Dw, Dv  dO applied to chi, y, W and Vc;
//   Bq, Bd  dA applied to q and to dw;   Gm  d2F/dq (completed here);
//   Ai  packed n x n d2F/dq2 (F the energy terms behind W).
// The derivative of the charges by the parameters is left in Lq.
struct mm0_charge_derivs {
  int nr = 0;
  std::vector<double> L0, Lc, Dc, Dy, Dw, Dv, Bq, Bd, Gm, Ai;
  std::vector<double> Lq;
  // Every matrix nr x n (Ai packed n x n), zero.
  void clear(int rows, int n);
};

// Adds to the packed nr x nr matrix H the second derivatives of the charge
// energy plus F that come through the response of the charges (the explicit
// second derivatives of O, A, q0, chi0 and F at fixed charges are added by
// the callers with the weights of mm0_charge_response); fills d.Lq.
void mm0_charge_second_derivatives(double* H, mm0_charge_derivs& d, const mm0_charge_state& st,
                                   const double* O, const double* A);

// Induced multipoles in the field F at the P components (atom blocks of
// (L_i + 1)^2 - 1 components in atom order, levels L_i): the polarisation
// energy -F^T alpha F / 2 + (alpha F)^T T (alpha F) / 2, alpha the
// block-diagonal polarisability (per atom a packed symmetric block, atoms
// with L_i = 0 take no room) and T the packed P x P interaction of the
// induced components (null: none).
struct mm0_polarisation {
  int P = 0;
  double energy = 0.0;
  std::vector<double> mu;  // -alpha F
  std::vector<double> Zf;  // T mu
  std::vector<double> R;   // mu - alpha Zf = dE/dF
};
void mm0_polarisation_energy(mm0_polarisation& s, const double* F, const double* alpha,
                             const double* T, const int* levels, int n);

// dE/d alpha block by block, -F F^T / 2 - sym(F Zf^T), packed like alpha;
// the derivative by a block's parameter x is the trace with d alpha/dx,
// off-diagonal elements counted twice (mm0_block_trace).
void mm0_polarisation_block_weights(double* E_alpha, const mm0_polarisation& s,
                                    const double* F, const int* levels, int n);

// trace(X_i Y_i) of the packed symmetric blocks of atom i (off-diagonal
// elements twice), for every atom into out (N).
void mm0_block_trace(double* out, const double* X, const double* Y, const int* levels, int n);

// z = alpha x block by block (P-vectors).
void mm0_block_apply(double* z, const double* alpha, const double* x, const int* levels, int n);

// The second derivatives of the polarisation energy by nr parameters (the
// charges, coordinates, field components) that come through the response
// of the induced multipoles, added to the packed nr x nr matrix H. Rows
// (nr x P each, row = parameter): Ab = dF, Aq = -(d alpha) F,
// Az = -(d alpha) Zf, Ar = (dT) mu. With Ao = d mu = Aq - alpha Ab:
//   H += 2 sym(Ab Aq^T) - Ab alpha Ab^T + Ao T Ao^T + 2 sym(Ar Ao^T)
//        + 2 sym(Ab Az^T).
// The explicit terms (R, dE/d alpha and mu mu^T / 2 with the second
// derivatives of F, alpha and T) are the callers'. With the charges as the
// first rows (Ab = row j of Q, Aq and Az from alpha'_j on atom j's block,
// Ar = 0), the charge block plus alpha'' traced with dE/d alpha is Ai of
// mm0_charge_derivs, the parameter-charge block plus the explicit mixed
// terms (R with dQ/dr, dE/d alpha with d2 alpha/dq dr) is its Gm, and the
// parameter block belongs to the Hessian; W = Q R + alpha' traced with
// dE/d alpha.
struct mm0_polarisation_rows {
  int nr = 0;
  std::vector<double> Ab, Aq, Az, Ar;
  void clear(int rows, int P);
};
void mm0_polarisation_second_derivatives(double* H, const mm0_polarisation_rows& d,
                                         const mm0_polarisation& s, const double* alpha,
                                         const double* T, const int* levels, int n);

// The induced-multipole part of the response model at given charges and
// polarisability blocks: the field F = K + D^T f + Q^T q at the P
// components (K the permanent field of the other atoms, D the map of a
// uniform field f onto the order-1 components, Q (N x P) the interaction
// of unit charges with the components), the interaction T of the
// components (none when the record's vmm < 1) and the polarisation.
struct mm0_multipole_part {
  int n = 0, P = 0;
  std::vector<int> levels;
  std::vector<double> Q, T, K, D, F;
  mm0_polarisation pol;
};

// Builds Q, T, K and D; site: positions, types, levels, the molecule's
// lists and the record (outputs and weights unset).
void mm0_multipole_setup(mm0_multipole_part& m, const mm0_site_args& site);

// F and the polarisation at the charges q with the field (3, or null) and
// the blocks alpha; W (N, or null) += Q R.
void mm0_multipole_evaluate(mm0_multipole_part& m, const double* q, const double* field,
                            const double* alpha, double* W);

// At fixed charges and blocks: gradient (3N) += R.dF + mu^T dT mu / 2 and
// hessian (packed 3N, or null) += their second derivatives at fixed R and
// mu; dipole (3, or null) += D R.
void mm0_multipole_gradient(const mm0_multipole_part& m, const mm0_site_args& site,
                            const double* q, double* gradient, double* hessian, double* dipole);

// The response rows of the charges (rows 0..N-1: Ab = Q), coordinates
// (rows N..4N-1: Ab = dF at fixed charges, Ar = dT mu) and field (rows
// 4N..4N+2: Ab = D); rows must hold 4N + 3 cleared rows of P. Gm (3N x N,
// or null) += d(Q R)/dr at fixed R.
void mm0_multipole_rows(mm0_polarisation_rows& rows, double* Gm, const mm0_multipole_part& m,
                        const mm0_site_args& site, const double* q);

// The molecule as the response model's charge terms see it: interaction
// lists (N x width, bonded first) for the angle and four-atom loops, the
// molecule's neighbour lists (N x K) for the Coulomb exclusions, the
// bond-number sums, the formal charges (or null) and the uniform field (or
// null).
struct mm0_response_molecule {
  const double* coords = nullptr;
  const int* types = nullptr;
  const int* colon = nullptr;
  const int* lists = nullptr;
  const int* mults = nullptr;
  int width = 0;
  const int* klist = nullptr;
  const int* kmult = nullptr;
  int K = 0;
  const double* bsum = nullptr;
  const double* field = nullptr;
  const mm0data_rec* params = nullptr;
  int n = 0;
};

// The inputs of the charge model apart from the pair charge-transfer terms
// (which add to all three and give O): q0 (formal charge plus q0, shifted
// by the qc terms), chi0 (uq, the uc, ut and uz terms and r_i.f) and A
// (packed: the damped Coulomb matrix plus the hardness vq with the vc
// terms on the diagonal).
void mm0_response_charge_inputs(double* q0, double* chi0, double* A,
                                const mm0_response_molecule& m);

// Their first derivatives contracted with the weights of
// mm0_charge_response: gradient (3N) and hessian (packed 3N, or null) of
// the coordinate dependence of q0, chi0 and A at fixed weights; dipole (3,
// or null) += X S; dipole_derivs (9N, or null) += the S_i on the diagonals.
void mm0_response_charge_gradient(double* gradient, double* hessian, double* dipole,
                                  double* dipole_derivs, const mm0_charge_state& st,
                                  const mm0_response_molecule& m);

// The rows of mm0_charge_derivs for the 3N coordinates and then the three
// field components (d.nr = 3N + 3): L0, Lc, Bq and Bd of these terms.
void mm0_response_charge_rows(mm0_charge_derivs& d, mm0_charge_state& st,
                              const mm0_response_molecule& m);

// Model 2, the response model: reference energies and the geometry-only
// valence terms, charges relaxed through the transfer matrix, the atoms'
// higher-order charge energies and the polarisation energy of the induced
// multipoles at the relaxed charges, with the exact first and second
// derivatives by coordinates, field and unit charges at the outside points
// (the charges respond linearly to the terms added after their
// relaxation).
void mm0_model_response(const mm0_model_call& call);

} // namespace talvero
