// Pieces of the MM0 response model (model 2): the pseudo-inverse of the
// charge-transfer response matrix, the relaxation of the charges through
// the transfer matrix O and the linear charge response to the energy terms
// added at the relaxed charges, with the weights that carry both into the
// gradient.
#pragma once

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

} // namespace talvero
