// Denominator kernels, the eigenbasis denominator operator and the one-block
// fixed-trace responses.
#include "analysis/mbf_fock/mbfx_denominators.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {
namespace {

using i64 = long;

// C = beta C + alpha op(A) op(B), C dense m x n.
void mm(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
        double beta, int codeA, int codeB) {
  // Codes 1 and -1 take an operand as stored or transposed, as the shapes in the callers show; k
  // is the inner dimension the two operands share.
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, codeA, codeB, 1);
}

void copy(double* y, const double* x, i64 n) {
  for (i64 k = 0; k < n; ++k) y[k] = x[k];
}

// Operand Q in the frame of (R, S): QS = Q S, RQ = R^T Q, M = R^T Q S.
void frame_product(double* QS, double* RQ, double* M, const double* Q, const double* R,
                   const double* S, int nr, int nc) {
  // QS comes first because the third product builds M from it. All three results are kept, since
  // the derivative and adjoint sweeps reuse the half-transformed QS and RQ.
  mm(Q, S, QS, nr, nc, nc, 1.0, 0.0, 1, 1);
  mm(R, Q, RQ, nr, nr, nc, 1.0, 0.0, -1, 1);
  mm(R, QS, M, nr, nr, nc, 1.0, 0.0, -1, 1);
}

// Derivative of R^T Q S along (dR, dS) from QS and RQ: dM = dR^T QS + RQ dS.
void frame_product_deriv(double* dM, const double* QS, const double* RQ, const double* dR,
                         const double* dS, int nr, int nc) {
  // This product overwrites dM (beta 0) and the next one adds to it (beta 1), so the two cannot
  // change places. dM must not overlap RQ, which is read only after dM has been written.
  mm(dR, QS, dM, nr, nr, nc, 1.0, 0.0, -1, 1);
  mm(RQ, dS, dM, nr, nc, nc, 1.0, 1.0, 1, 1);
}

// Overwrites the whole square, off-diagonals included. Callers pass d = 1 for the identity, -1 to
// build the minus sign of the response in, or a shift to get a multiple of I.
void set_identity(double* X, int n, double d) {
  for (i64 k = 0; k < i64{n} * n; ++k) X[k] = 0.0;
  for (int j = 0; j < n; ++j) X[j + i64{j} * n] = d;
}

// Since every response here is linear in its operand, adding d to the diagonal of Q or G stands in
// for a separate response of the identity scaled by d.
void add_diagonal(double* X, int n, double d) {
  for (int j = 0; j < n; ++j) X[j + i64{j} * n] += d;
}

double trace(const double* X, int n) {
  double t = 0.0;
  for (int j = 0; j < n; ++j) t += X[j + i64{j} * n];
  return t;
}

// Y += a X over n elements.
void axpy(double* Y, const double* X, double a, i64 n) {
  for (i64 k = 0; k < n; ++k) Y[k] += a * X[k];
}

} // namespace

// Runs over every stored element, so for full square matrices both triangles count. With n = 0 the
// result is 0.
double mbfx_denominator_dot(const double* X, const double* Y, long n) {
  double s = 0.0;
  for (long k = 0; k < n; ++k) s += X[k] * Y[k];
  return s;
}

// The trace can vanish although no single energy is zero: e = (-1, 1) gives the identity response
// the diagonal 0.5, -0.5, whose sum is 0, and no shift can then move the particle number. The test
// is for exactly zero, infinity or NaN; a tiny trace passes and gives a very large shift.
double mbfx_denominator_trace_inverse(double t, const char* where) {
  if (t == 0.0 || !std::isfinite(t)) {
    std::printf("\n %s: the response of the identity has trace %g; the shift fixing the "
                "particle number is undefined (orbital energies too close to a zero sum)\n",
                where, t);
    // Flushed before the abort so that the message is not left in the output buffer.
    std::fflush(stdout);
    run_abort();
  }
  return 1.0 / t;
}

// ---- elementwise kernels ------------------------------------------------

void mbfx_divide_scaled_denominator(double* X, const double* Q, const double* v, const double* q,
                                    int nr, int nc, double a, double b) {
  for (int i = 0; i < nc; ++i) {
    const i64 c = i64{i} * nr;
    const double qi = q[i];
    int j = 0;
    for (; j + 1 < nr; j += 2) { // two at a time (paired vector lanes)
      const double w0 = 1.0 / (a * (v[j] + qi) + b), w1 = 1.0 / (a * (v[j + 1] + qi) + b);
      // Both elements are read and scaled before either is stored, which is what lets X and Q be
      // the same array.
      const double x0 = w0 * Q[c + j], x1 = w1 * Q[c + j + 1];
      X[c + j] = x0;
      X[c + j + 1] = x1;
    }
    // Takes the last row when nr is odd: for nr = 3 the pair loop handles rows 0 and 1 and this
    // loop row 2; for nr = 1 only this loop runs.
    for (; j < nr; ++j) X[c + j] = (1.0 / (a * (v[j] + qi) + b)) * Q[c + j];
  }
}

void mbfx_divide_denominator_with_deriv(double* X, double* dX, const double* R, const double* v,
                                        const double* q, const double* dv, double a, double b,
                                        const double* dq, int nr, int nc) {
  for (int i = 0; i < nc; ++i) {
    const i64 c = i64{i} * nr;
    for (int j = 0; j < nr; ++j) {
      const double w = 1.0 / (a * (v[j] + q[i]) + b);
      // The denominator is d = a(v_j + q_i) + b. With b constant, its change along the direction
      // is a(dv_j + dq_i), which supplies the single factor a in dX.
      const double r = R[c + j];
      X[c + j] = w * r;
      dX[c + j] = -a * w * w * (dv[j] + dq[i]) * r;
    }
  }
}

// The denominator is linear in the energies, so the mixed derivative has no term from a second
// derivative of d. Only 2 w^3 d1 d2 remains, with d1 = a s1 and d2 = a s2; for a = 1, w = 0.5, s1
// = s2 = 1 and r = 1 it is 0.25.
void mbfx_divide_denominator_second_deriv(double* X, double* dX1, double* dX2, double* dXX,
                                          const double* R, const double* v, double a, double b,
                                          const double* q, const double* dv1, const double* dq1,
                                          const double* dv2, const double* dq2, int nr, int nc) {
  for (int i = 0; i < nc; ++i) {
    const i64 c = i64{i} * nr;
    for (int j = 0; j < nr; ++j) {
      const double w = 1.0 / (a * (v[j] + q[i]) + b);
      const double r = R[c + j];
      const double s1 = dv1[j] + dq1[i], s2 = dv2[j] + dq2[i];
      X[c + j] = w * r;
      dX1[c + j] = -a * w * w * s1 * r;
      dX2[c + j] = -a * w * w * s2 * r;
      dXX[c + j] = 2.0 * a * a * w * w * w * s1 * s2 * r;
    }
  }
}

// A and B enter as fixed factors and only w is differentiated. Example with a = 1, b = 0, v = q =
// 1, A = 2, B = 4: w = 0.5 and t = 0.25 * 8 = 2, added to both gv_j and gq_i. If gv and gq are one
// array and i = j, that entry gains 4. The outputs are accumulated, so the caller has to
// initialise them.
void mbfx_denominator_energy_grad(const double* A, const double* B, double* gv, double* gq,
                                  const double* v, const double* q, double a, double b, int nr,
                                  int nc) {
  for (int i = 0; i < nc; ++i) {
    const i64 c = i64{i} * nr;
    double col = 0.0;
    for (int j = 0; j < nr; ++j) {
      const double w = 1.0 / (a * (v[j] + q[i]) + b);
      const double t = a * w * w * A[c + j] * B[c + j];
      gv[j] += t;
      col += t;
    }
    gq[i] += col;
  }
}

void mbfx_denominator_energy_grad_deriv(const double* A, const double* B, double* gv, double* gq,
                                        const double* v, const double* q, double a, double b,
                                        const double* dv, const double* dq, int nr, int nc) {
  for (int i = 0; i < nc; ++i) {
    const i64 c = i64{i} * nr;
    double col = 0.0;
    for (int j = 0; j < nr; ++j) {
      const double w = 1.0 / (a * (v[j] + q[i]) + b);
      // Only the weight a w^2 changes along the direction, and its derivative is -2 a^2 w^3 (dv_j
      // + dq_i). A and B are held fixed, so their own variation has to be accumulated by separate
      // calls.
      const double t = -2.0 * a * a * w * w * w * (dv[j] + dq[i]) * A[c + j] * B[c + j];
      gv[j] += t;
      col += t;
    }
    gq[i] += col;
  }
}

// The case a = 1, b = 0 of the scaled division. The operator calls it in place on its own work
// array as well as from Q into that array.
void mbfx_divide_energy_sums(double* X, const double* Q, const double* e, const double* f, int nr,
                             int nc) {
  for (int i = 0; i < nc; ++i) {
    const i64 c = i64{i} * nr;
    const double fi = f[i];
    int j = 0;
    for (; j + 1 < nr; j += 2) { // two at a time (paired vector lanes)
      const double w0 = 1.0 / (e[j] + fi), w1 = 1.0 / (e[j + 1] + fi);
      const double x0 = w0 * Q[c + j], x1 = w1 * Q[c + j + 1];
      X[c + j] = x0;
      X[c + j + 1] = x1;
    }
    for (; j < nr; ++j) X[c + j] = (1.0 / (e[j] + fi)) * Q[c + j];
  }
}

void mbfx_divide_energy_sums_deriv(double* Y, double* dY, const double* M, const double* dM,
                                   const double* e, const double* f, const double* de,
                                   const double* df, int nr, int nc) {
  for (int i = 0; i < nc; ++i) {
    const i64 c = i64{i} * nr;
    const double fi = f[i], dfi = df[i];
    int j = 0;
    for (; j + 1 < nr; j += 2) { // two at a time (paired vector lanes)
      const double w0 = 1.0 / (e[j] + fi), w1 = 1.0 / (e[j + 1] + fi);
      // All four inputs are loaded before anything is stored: dY needs the old M, which the write
      // to Y destroys when Y is M.
      const double m0 = M[c + j], m1 = M[c + j + 1], dm0 = dM[c + j], dm1 = dM[c + j + 1];
      const double y0 = w0 * m0, y1 = w1 * m1;
      // Example: e_j + f_i = 2, M = 4, dM = 2, de_j + df_i = 0.5. Then w = 0.5, Y = 2 and dY = 1 -
      // 0.5 * 0.25 * 4 = 0.5.
      const double dy0 = w0 * dm0 - (de[j] + dfi) * w0 * w0 * m0;
      const double dy1 = w1 * dm1 - (de[j + 1] + dfi) * w1 * w1 * m1;
      Y[c + j] = y0;
      Y[c + j + 1] = y1;
      dY[c + j] = dy0;
      dY[c + j + 1] = dy1;
    }
    for (; j < nr; ++j) {
      const double w = 1.0 / (e[j] + fi);
      const double m = M[c + j], dm = dM[c + j];
      Y[c + j] = w * m;
      dY[c + j] = w * dm - (de[j] + dfi) * w * w * m;
    }
  }
}

// Reverse step of the division for an objective -sum E w M, the minus being the one in X = -R Y
// S^T. Its energy gradient is +w^2 E M, which is the product of the two scaled entries, so no
// extra factor of w is needed.
void mbfx_divide_energy_sums_adjoint(double* M, double* E, double* ge, double* gf, const double* e,
                                     const double* f, int nr, int nc) {
  for (int i = 0; i < nc; ++i) {
    const i64 c = i64{i} * nr;
    const double fi = f[i];
    double col = 0.0;
    int j = 0;
    for (; j + 1 < nr; j += 2) { // two at a time (paired vector lanes)
      const double w0 = 1.0 / (e[j] + fi), w1 = 1.0 / (e[j + 1] + fi);
      const double m0 = w0 * M[c + j], m1 = w1 * M[c + j + 1];
      const double g0 = w0 * E[c + j], g1 = w1 * E[c + j + 1];
      M[c + j] = m0;
      M[c + j + 1] = m1;
      E[c + j] = g0;
      E[c + j + 1] = g1;
      const double t0 = g0 * m0, t1 = g1 * m1;
      ge[j] += t0;
      ge[j + 1] += t1;
      col += t0;
      col += t1;
    }
    for (; j < nr; ++j) {
      const double w = 1.0 / (e[j] + fi);
      const double m = w * M[c + j], g = w * E[c + j];
      M[c + j] = m;
      E[c + j] = g;
      const double t = g * m;
      ge[j] += t;
      col += t;
    }
    gf[i] += col;
  }
}

void mbfx_divide_energy_sums_deriv_adjoint(double* E, double* dE, double* M, double* dM,
                                           double* ge, double* gf, const double* e,
                                           const double* f, const double* de, const double* df,
                                           int nr, int nc) {
  for (int i = 0; i < nc; ++i) {
    const i64 c = i64{i} * nr;
    double col = 0.0;
    for (int j = 0; j < nr; ++j) {
      const double w = 1.0 / (e[j] + f[i]);
      const double s = -(de[j] + df[i]) * w * w;
      // The old M and E are kept in locals because dy, dey and t all need them, while the four
      // arrays are overwritten at the end of the pass.
      const double m = M[c + j], g = E[c + j];
      const double dy = w * dM[c + j] + s * m;
      const double dey = w * dE[c + j] + s * g;
      // Gradient of -(dE w M + E w dM + E s M) with respect to the energy sum. Example: sum 2, de
      // + df = 1, M = 4, E = 2, dM = dE = 0. Then s = -0.25, dy = -1, dey = -0.5 and t = 1 * (-1)
      // + 2 * (-0.5) = -2, which matches the derivative of 8/D^2 at D = 2, namely -16/8.
      const double t = (w * g) * dy + (w * m) * dey;
      ge[j] += t;
      col += t;
      M[c + j] = w * m;
      dM[c + j] = dy;
      E[c + j] = w * g;
      dE[c + j] = dey;
    }
    gf[i] += col;
  }
}

void mbfx_energy_sum_reciprocals(double* W, const double* e, const double* f, int nr, int nc) {
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nr; ++j) W[j + i64{i} * nr] = 1.0 / (e[j] + f[i]);
}

// The two derivative arrays hold the same numbers because w depends on e_j and f_i only through
// their sum.
void mbfx_energy_sum_reciprocal_derivs(double* W, double* W1, double* W2, const double* e,
                                       const double* f, int nr, int nc) {
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nr; ++j) {
      const i64 k = j + i64{i} * nr;
      const double w = 1.0 / (e[j] + f[i]);
      W[k] = w;
      W1[k] = -w * w;
      W2[k] = -w * w;
    }
}

void mbfx_energy_sum_reciprocal_second_derivs(double* W, double* W1, double* W2, double* W11,
                                              double* W12, double* W22, const double* e,
                                              const double* f, int nr, int nc) {
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nr; ++j) {
      const i64 k = j + i64{i} * nr;
      const double w = 1.0 / (e[j] + f[i]);
      W[k] = w;
      W1[k] = W2[k] = -w * w;
      W11[k] = W12[k] = W22[k] = 2.0 * w * w * w;
    }
}

void mbfx_energy_sum_reciprocal_jacobians(double* W, double* Je, double* Jf, const double* e,
                                          const double* f, int nr, int nc) {
  if (nr <= 0 || nc <= 0) return;
  const i64 N = i64{nr} * nc;
  // Element (j, i) of W depends on one entry of e and one of f, so nearly all of both Jacobians is
  // zero and has to be cleared first; the loop below sets just one entry per row in each.
  for (i64 k = 0; k < N * nr; ++k) Je[k] = 0.0;
  for (i64 k = 0; k < N * nc; ++k) Jf[k] = 0.0;
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nr; ++j) {
      // Position of (j, i) in W and also the row in both Jacobians. For nr = 2, nc = 3, N = 6,
      // element (1, 2) has k = 5, so Je is set at 5 + 1 * 6 = 11 and Jf at 5 + 2 * 6 = 17.
      const i64 k = j + i64{i} * nr;
      const double w = 1.0 / (e[j] + f[i]);
      W[k] = w;
      Je[k + i64{j} * N] = -w * w;
      Jf[k + i64{i} * N] = -w * w;
    }
}

// ---- the denominator operator ------------------------------------------

void mbfx_apply_denominator(double* X, const double* Q, const double* R, const double* S,
                            const double* e, const double* f, int nr, int nc, int tin, int tout) {
  // An empty block returns before any work space is taken and leaves X untouched.
  if (nr <= 0 || nc <= 0) return;
  const i64 N = i64{nr} * nc;
  // Q is read completely into T or Y before X is written, so X may be Q. The fixed-trace routines
  // rely on this when they turn an identity into its response in place.
  MemDoubles work(2 * N);
  double* T = work.data();
  double* Y = T + N;
  if (tin) {
    mm(Q, S, T, nr, nc, nc, 1.0, 0.0, 1, 1);
    mm(R, T, Y, nr, nr, nc, 1.0, 0.0, -1, 1);
    mbfx_divide_energy_sums(Y, Y, e, f, nr, nc);
  } else {
    mbfx_divide_energy_sums(Y, Q, e, f, nr, nc);
  }
  if (tout) {
    mm(R, Y, T, nr, nr, nc, 1.0, 0.0, 1, 1);
    // The minus sign of the operator enters here through alpha. For a 1 x 1 block with R = S = 1,
    // e = -1, f = -0.5 and Q = 0.3, Y = -0.2 and X = 0.2, and (e + f) X = -0.3 = -Q.
    mm(T, S, X, nr, nc, nc, -1.0, 0.0, 1, -1);
  } else {
    for (i64 k = 0; k < N; ++k) X[k] = -Y[k];
  }
}

void mbfx_apply_denominator_deriv(double* dX, const double* Q, const double* R, const double* S,
                                  const double* e, const double* f, const double* dR,
                                  const double* dS, const double* de, const double* df, int nr,
                                  int nc, int tout) {
  if (nr <= 0 || nc <= 0) return;
  const i64 N = i64{nr} * nc;
  MemDoubles work(4 * N);
  double* QS = work.data();
  double* RQ = QS + N;
  double* M = RQ + N;
  double* dM = M + N;
  frame_product(QS, RQ, M, Q, R, S, nr, nc);
  frame_product_deriv(dM, QS, RQ, dR, dS, nr, nc);
  // Works in place: from here on M holds Y and dM holds dY.
  mbfx_divide_energy_sums_deriv(M, dM, M, dM, e, f, de, df, nr, nc);
  if (!tout) {
    for (i64 k = 0; k < N; ++k) dX[k] = -dM[k];
    return;
  }
  // QS has served its purpose once dM is formed, so its storage is reused.
  double* T = QS; // dR Y + R dY
  mm(dR, M, T, nr, nr, nc, 1.0, 0.0, 1, 1);
  mm(R, dM, T, nr, nr, nc, 1.0, 1.0, 1, 1);
  mm(T, S, dX, nr, nc, nc, -1.0, 0.0, 1, -1);
  // RQ is free for the same reason and takes R Y for the last product-rule term, the one that
  // moves S.
  double* RY = RQ;
  mm(R, M, RY, nr, nr, nc, 1.0, 0.0, 1, 1);
  // Added to dX with beta 1, so it must follow the product above, which overwrites dX with the
  // terms moving R and Y.
  mm(RY, dS, dX, nr, nc, nc, -1.0, 1.0, 1, -1);
}

void mbfx_apply_denominator_adjoint(double* gR, double* gS, double* ge, double* gf,
                                    const double* Q, const double* G, const double* R,
                                    const double* S, const double* e, const double* f, int nr,
                                    int nc, int tin) {
  if (nr <= 0 || nc <= 0) return;
  const i64 N = i64{nr} * nc;
  MemDoubles work(6 * N);
  double* GS = work.data();
  double* RG = GS + N;
  double* E0 = RG + N;
  double* QS = E0 + N;
  double* RQ = QS + N;
  double* M = RQ + N;
  // G is taken into the eigenbases as E0 = R^T G S, the weight of Y in <G, -R Y S^T>. GS and RG
  // are kept for the output-side gradients below.
  frame_product(GS, RG, E0, G, R, S, nr, nc);
  if (tin) {
    frame_product(QS, RQ, M, Q, R, S, nr, nc);
  } else {
    // Q is already in the eigenbases here, so the input side does not depend on R and S and the
    // tin terms below drop out.
    copy(M, Q, N);
  }
  // Leaves Y = M/D in M and E0/D in E0. The products below need these scaled forms, so they cannot
  // be moved ahead of this call.
  mbfx_divide_energy_sums_adjoint(M, E0, ge, gf, e, f, nr, nc);
  if (tin) {
    // Input side: M = R^T Q S changes with S through RQ and with R through QS, each weighted by
    // the scaled E0.
    mm(RQ, E0, gS, nc, nr, nc, -1.0, 1.0, -1, 1);
    mm(QS, E0, gR, nr, nc, nr, -1.0, 1.0, 1, -1);
  }
  // Output side: X = -R Y S^T changes directly with R and S. As all four products add with beta 1,
  // gR and gS may be one array that collects both.
  mm(GS, M, gR, nr, nc, nr, -1.0, 1.0, 1, -1);
  mm(RG, M, gS, nc, nr, nc, -1.0, 1.0, -1, 1);
}

// The objective reduces to -(<dE, Y> + <E, dY>) with E = R^T G S and dE its derivative along (dR,
// dS). R and S enter both through E, dE and through M, dM, so each pair supplies its own group of
// gradient products.
void mbfx_apply_denominator_deriv_adjoint(double* gR, double* gS, double* ge, double* gf,
                                          const double* G, const double* Q, const double* R,
                                          const double* S, const double* e, const double* f,
                                          const double* dR, const double* dS, const double* de,
                                          const double* df, int nr, int nc, int tout) {
  if (nr <= 0 || nc <= 0) return;
  const i64 N = i64{nr} * nc;
  MemDoubles work(12 * N);
  double* GS = work.data();
  double* RG = GS + N;   // R^T G
  double* dRG = RG + N;  // dR^T G
  double* GdS = dRG + N; // G dS
  double* E = GdS + N;
  double* dE = E + N;
  double* QS = dE + N;
  double* RQ = QS + N;  // R^T Q
  double* dRQ = RQ + N; // dR^T Q
  double* QdS = dRQ + N;
  double* M = QdS + N;
  double* dM = M + N;
  if (tout) {
    mm(G, S, GS, nr, nc, nc, 1.0, 0.0, 1, 1);
    mm(R, G, RG, nr, nr, nc, 1.0, 0.0, -1, 1);
    mm(dR, G, dRG, nr, nr, nc, 1.0, 0.0, -1, 1);
    mm(G, dS, GdS, nr, nc, nc, 1.0, 0.0, 1, 1);
    mm(R, GS, E, nr, nr, nc, 1.0, 0.0, -1, 1);
    frame_product_deriv(dE, GS, RG, dR, dS, nr, nc);
  } else {
    // Without the output rotation the derivative is just -dY. G then acts as E directly, does not
    // vary with R or S, and its derivative part is zero.
    copy(E, G, N);
    for (i64 k = 0; k < N; ++k) dE[k] = 0.0;
  }
  mm(Q, S, QS, nr, nc, nc, 1.0, 0.0, 1, 1);
  mm(R, Q, RQ, nr, nr, nc, 1.0, 0.0, -1, 1);
  mm(dR, Q, dRQ, nr, nr, nc, 1.0, 0.0, -1, 1);
  mm(Q, dS, QdS, nr, nc, nc, 1.0, 0.0, 1, 1);
  mm(R, QS, M, nr, nr, nc, 1.0, 0.0, -1, 1);
  frame_product_deriv(dM, QS, RQ, dR, dS, nr, nc);
  // M, dM become Y, dY; E, dE become Ed, dEd.
  mbfx_divide_energy_sums_deriv_adjoint(E, dE, M, dM, ge, gf, e, f, de, df, nr, nc);
  if (tout) {
    // These four terms differentiate E and dE. dE pairs with Y and contributes through dR^T G and
    // G dS; E pairs with dY and contributes through RG and GS.
    mm(dRG, M, gS, nc, nr, nc, -1.0, 1.0, -1, 1);
    mm(RG, dM, gS, nc, nr, nc, -1.0, 1.0, -1, 1);
    mm(GdS, M, gR, nr, nc, nr, -1.0, 1.0, 1, -1);
    mm(GS, dM, gR, nr, nc, nr, -1.0, 1.0, 1, -1);
  }
  // The corresponding terms of M and dM, needed for either value of tout. The scaled E goes with
  // dM, through Q dS and dR^T Q, and dE goes with M, through QS and RQ.
  mm(QdS, E, gR, nr, nc, nr, -1.0, 1.0, 1, -1);
  mm(QS, dE, gR, nr, nc, nr, -1.0, 1.0, 1, -1);
  mm(dRQ, E, gS, nc, nr, nc, -1.0, 1.0, -1, 1);
  mm(RQ, dE, gS, nc, nr, nc, -1.0, 1.0, -1, 1);
}

// ---- fixed-trace responses of one block ---------------------------------

void mbfx_eigenbasis_fixed_trace(double* P, const double* Q, const double* e, int n, double N) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(nn);
  double* s = work.data();
  // Starting from -I makes the division give A(I) directly, with diagonal -1/(2 e_i).
  set_identity(s, n, -1.0);
  mbfx_divide_scaled_denominator(s, s, e, e, n, n, 1.0, 0.0);
  mbfx_divide_scaled_denominator(P, Q, e, e, n, n, 1.0, 0.0);
  for (i64 k = 0; k < nn; ++k) P[k] = -P[k];
  add_diagonal(P, n, 0.5);
  const double inv = mbfx_denominator_trace_inverse(trace(s, n), "eigenbasis fixed-trace density");
  // Example: e = (-1, -0.5), Q diagonal (0.4, 0.2), N = 2. The s diagonal is (0.5, 1) with trace
  // 1.5, P before the shift has diagonal (0.7, 0.7), so mu = 0.6/1.5 = 0.4 and the final diagonal
  // is (0.9, 1.1) with trace 2.
  const double mu = (N - trace(P, n)) * inv;
  axpy(P, s, mu, nn);
}

void mbfx_eigenbasis_fixed_trace_deriv(double* P, double* dP, const double* Q, const double* e,
                                       const double* de, int n, double N) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(3 * nn);
  double* W = work.data();
  double* dW = W + nn;
  double* I = dW + nn;
  set_identity(I, n, 1.0);
  // de is passed for both the row and the column direction, since the same energies appear on both
  // sides of the sum.
  mbfx_divide_denominator_with_deriv(W, dW, I, e, e, de, 1.0, 0.0, de, n, n);
  mbfx_divide_denominator_with_deriv(P, dP, Q, e, e, de, 1.0, 0.0, de, n, n);
  for (i64 k = 0; k < nn; ++k) {
    W[k] = -W[k];
    dW[k] = -dW[k];
    P[k] = -P[k];
    dP[k] = -dP[k];
  }
  add_diagonal(P, n, 0.5);
  const double inv = mbfx_denominator_trace_inverse(trace(W, n), "eigenbasis fixed-trace density");
  const double mu = (N - trace(P, n)) * inv;
  // Follows from differentiating tr P0 + mu tr W = N at fixed N: tr dP0 + mu tr dW + dmu tr W = 0.
  const double dmu = -(mu * trace(dW, n) + trace(dP, n)) * inv;
  axpy(P, W, mu, nn);
  axpy(dP, W, dmu, nn);
  axpy(dP, dW, mu, nn);
}

void mbfx_eigenbasis_fixed_trace_adjoint(double* ge, double* G, double* Q, const double* e, int n,
                                         double N) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(2 * nn);
  double* s = work.data();
  double* P0 = s + nn;
  set_identity(s, n, -1.0);
  mbfx_divide_scaled_denominator(s, s, e, e, n, n, 1.0, 0.0);
  // P0 is +Q/D here, without the operator's minus sign and without I/2, which is why the trace
  // enters mu as 0.5 n - tr P0.
  mbfx_divide_scaled_denominator(P0, Q, e, e, n, n, 1.0, 0.0);
  const double inv = mbfx_denominator_trace_inverse(trace(s, n), "eigenbasis fixed-trace density");
  const double mu = (N - (0.5 * n - trace(P0, n))) * inv;
  // With mu folded into Q, the density is I/2 plus the response of one operand, and a single
  // gradient pass covers both parts.
  add_diagonal(Q, n, mu);
  // Accounts for the dependence of mu on e: a change of the response trace moves mu by minus that
  // change over tr s, which amounts to subtracting <s, G>/tr s from the diagonal of G.
  add_diagonal(G, n, -mbfx_denominator_dot(s, G, nn) * inv);
  // ge is passed for rows and columns, so each energy collects its contributions from both sides
  // of the sum.
  mbfx_denominator_energy_grad(G, Q, ge, ge, e, e, 1.0, 0.0, n, n);
}

void mbfx_denominator_fixed_trace(double* P, const double* Q, const double* R, const double* e,
                                  int n, int tin, double N, int tout) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(nn);
  double* W = work.data();
  set_identity(W, n, 1.0);
  // tin and tout are the same for W and P, so both traces are taken in the same frame.
  mbfx_apply_denominator(W, W, R, R, e, e, n, n, tin, tout);
  mbfx_apply_denominator(P, Q, R, R, e, e, n, n, tin, tout);
  // The I/2 goes in before the trace is taken, so mu covers only what is left to reach N.
  add_diagonal(P, n, 0.5);
  const double inv = mbfx_denominator_trace_inverse(trace(W, n), "fixed-trace density");
  const double mu = (N - trace(P, n)) * inv;
  axpy(P, W, mu, nn);
}

void mbfx_denominator_zero_trace(double* X, const double* Q, const double* R, const double* e,
                                 int n, int tout) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(nn);
  double* W = work.data();
  set_identity(W, n, 1.0);
  mbfx_apply_denominator(W, W, R, R, e, e, n, n, 1, tout);
  mbfx_apply_denominator(X, Q, R, R, e, e, n, n, 1, tout);
  const double inv = mbfx_denominator_trace_inverse(trace(W, n), "zero-trace response");
  // Adding c W changes the trace by c tr W = -tr X, which leaves the result traceless apart from
  // rounding.
  const double c = -trace(X, n) * inv;
  axpy(X, W, c, nn);
}

void mbfx_denominator_zero_trace_adjoint(double* X, const double* G, const double* R,
                                         const double* e, int n, int t) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(2 * nn);
  double* W = work.data();
  double* Gp = W + nn;
  set_identity(W, n, 1.0);
  mbfx_apply_denominator(W, W, R, R, e, e, n, n, 1, t);
  copy(Gp, G, nn);
  const double inv = mbfx_denominator_trace_inverse(trace(W, n), "zero-trace response");
  add_diagonal(Gp, n, -mbfx_denominator_dot(W, G, nn) * inv);
  // The flags trade places: the forward map uses (1, t) and its transpose (t, 1), because the
  // operator is symmetric apart from which side is rotated.
  mbfx_apply_denominator(X, Gp, R, R, e, e, n, n, t, 1);
}

namespace {

// The pieces every fixed-trace derivative needs: W = A(I), W' its
// derivative, P0 = A(Q) + I/2, P0' the derivative of A(Q), mu and mu'.
struct FixedTraceParts {
  // The four arrays belong to the caller and hold n * n values each; the structure owns no
  // storage.
  double* W;
  double* dW;
  double* P0;
  double* dP0;
  // inv_tw is 1/tr W and dtw is tr W'. Both are kept because the adjoint needs them again for its
  // projections.
  double inv_tw = 0, mu = 0, dmu = 0, dtw = 0;
};

void fixed_trace_parts(FixedTraceParts& p, const double* Q, const double* R, const double* e,
                       const double* dR, double N, const double* de, int n, int tout,
                       const char* where) {
  // Q must not share storage with P0, since Q is read only after this line has overwritten P0.
  set_identity(p.P0, n, 1.0); // the identity, used before P0 is formed
  mbfx_apply_denominator(p.W, p.P0, R, R, e, e, n, n, 1, tout);
  // Has to run before the next call, which replaces the identity in P0 by the response of Q.
  mbfx_apply_denominator_deriv(p.dW, p.P0, R, R, e, e, dR, dR, de, de, n, n, tout);
  mbfx_apply_denominator(p.P0, Q, R, R, e, e, n, n, 1, tout);
  // The constant I/2 counts in the trace that fixes mu but adds nothing to dP0.
  add_diagonal(p.P0, n, 0.5);
  mbfx_apply_denominator_deriv(p.dP0, Q, R, R, e, e, dR, dR, de, de, n, n, tout);
  p.inv_tw = mbfx_denominator_trace_inverse(trace(p.W, n), where);
  p.mu = (N - trace(p.P0, n)) * p.inv_tw;
  p.dtw = trace(p.dW, n);
  p.dmu = -(p.mu * p.dtw + trace(p.dP0, n)) * p.inv_tw;
}

} // namespace

void mbfx_fixed_trace_response_deriv(double* P, double* dP, const double* Q, const double* R,
                                     const double* e, const double* dR, double N,
                                     const double* de, int n, int tout) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(2 * nn);
  // P and dP themselves serve as P0 and dP0, so the shift terms below complete them in place.
  FixedTraceParts p{work.data(), work.data() + nn, P, dP};
  fixed_trace_parts(p, Q, R, e, dR, N, de, n, tout, "fixed-trace density");
  axpy(P, p.W, p.mu, nn);
  axpy(dP, p.W, p.dmu, nn);
  // The derivative of mu W has two parts, mu' W and mu W'; leaving one out would break tr dP = 0.
  axpy(dP, p.dW, p.mu, nn);
}

void mbfx_fixed_trace_response_adjoint(double* gR, double* ge, const double* G, const double* Q,
                                       const double* R, const double* e, double N, int n,
                                       int tout) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(3 * nn);
  double* W = work.data();
  double* Qp = W + nn;
  double* Gp = Qp + nn;
  set_identity(W, n, 1.0);
  mbfx_apply_denominator(W, W, R, R, e, e, n, n, 1, tout);
  // Qp is only scratch here: the response of Q is needed just for its trace, and the buffer is
  // then refilled with Q + mu I.
  mbfx_apply_denominator(Qp, Q, R, R, e, e, n, n, 1, tout);
  const double inv = mbfx_denominator_trace_inverse(trace(W, n), "fixed-trace density");
  const double mu = (N - (trace(Qp, n) + 0.5 * n)) * inv;
  copy(Qp, Q, nn);
  add_diagonal(Qp, n, mu);
  copy(Gp, G, nn);
  add_diagonal(Gp, n, -mbfx_denominator_dot(W, G, nn) * inv);
  // Gp goes into the Q slot, Qp into the G slot, and tout is passed as tin. Since <G, A(Q; 1,
  // tout)> = <Q, A(G; tout, 1)>, this handles either value of tout although the adjoint itself
  // covers only a rotated output.
  mbfx_apply_denominator_adjoint(gR, gR, ge, ge, Gp, Qp, R, R, e, e, n, n, tout);
}

void mbfx_fixed_trace_deriv_adjoint(double* gR, double* ge, double* G2, double* G1, double* Q,
                                    const double* R, double N, const double* e, const double* dR,
                                    const double* de, int n, int tout) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(4 * nn);
  FixedTraceParts p{work.data(), work.data() + nn, work.data() + 2 * nn, work.data() + 3 * nn};
  fixed_trace_parts(p, Q, R, e, dR, N, de, n, tout, "fixed-trace density");
  // From here on Q stands for Q + mu I, so dP becomes the derivative of A at this fixed operand
  // plus mu' W.
  add_diagonal(Q, n, p.mu);
  // Both products need G2 as it was passed in, so they are taken before its diagonal is shifted.
  const double wg2 = mbfx_denominator_dot(p.W, G2, nn);
  const double dwg2 = mbfx_denominator_dot(p.dW, G2, nn);
  const double u = -wg2 * p.inv_tw;
  // Removes the explicit dependence on mu': its change is replaced by the trace condition on dP,
  // which puts u on the diagonal of G2.
  add_diagonal(G2, n, u);
  // Does the same for mu, which enters through <W, G1>, through <W', G2> and, by way of the
  // condition on mu', through u tr W'.
  add_diagonal(G1, n, -(p.dtw * u + mbfx_denominator_dot(p.W, G1, nn) + dwg2) * p.inv_tw);
  // First of three accumulating passes: the value term <G1, A(Q + mu I)>, with the operands
  // swapped as in the plain adjoint.
  mbfx_apply_denominator_adjoint(gR, gR, ge, ge, G1, Q, R, R, e, e, n, n, tout);
  mbfx_apply_denominator_deriv_adjoint(gR, gR, ge, ge, G2, Q, R, R, e, e, dR, dR, de, de, n, n,
                                       tout);
  set_identity(Q, n, p.dmu);
  // The remaining term mu' <G2, A(I)>, where mu' is held fixed because its variation is already
  // contained in the shifted diagonals.
  mbfx_apply_denominator_adjoint(gR, gR, ge, ge, G2, Q, R, R, e, e, n, n, tout);
}

// This is the change of the fixed-trace density per unit of N: only mu depends on N, with slope
// 1/tr A(I).
void mbfx_unit_trace_response(double* W, const double* R, const double* e, int n, int tout) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  set_identity(W, n, 1.0);
  mbfx_apply_denominator(W, W, R, R, e, e, n, n, 1, tout);
  const double inv = mbfx_denominator_trace_inverse(trace(W, n), "unit-trace response");
  for (i64 k = 0; k < nn; ++k) W[k] *= inv;
}

void mbfx_unit_trace_response_dot(double* out, const double* G, const double* R, const double* e,
                                  int n, int tout) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(nn);
  double* W = work.data();
  set_identity(W, n, 1.0);
  mbfx_apply_denominator(W, W, R, R, e, e, n, n, 1, tout);
  *out = mbfx_denominator_dot(W, G, nn) *
         mbfx_denominator_trace_inverse(trace(W, n), "unit-trace response");
}

void mbfx_unit_trace_response_dot_deriv(double* out, const double* G, const double* R,
                                        const double* e, const double* dR, const double* de, int n,
                                        int tout) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(3 * nn);
  double* I = work.data();
  double* W = I + nn;
  double* dW = W + nn;
  set_identity(I, n, 1.0);
  mbfx_apply_denominator(W, I, R, R, e, e, n, n, 1, tout);
  mbfx_apply_denominator_deriv(dW, I, R, R, e, e, dR, dR, de, de, n, n, tout);
  const double inv = mbfx_denominator_trace_inverse(trace(W, n), "unit-trace response");
  *out = (mbfx_denominator_dot(dW, G, nn) - mbfx_denominator_dot(W, G, nn) * trace(dW, n) * inv) *
         inv;
}

void mbfx_unit_trace_response_adjoint(double* gR, double* ge, const double* G, const double* R,
                                      const double* e, int n, double N, int tout) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(3 * nn);
  double* W = work.data();
  double* Qp = W + nn;
  double* Gp = Qp + nn;
  set_identity(W, n, 1.0);
  mbfx_apply_denominator(W, W, R, R, e, e, n, n, 1, tout);
  const double inv = mbfx_denominator_trace_inverse(trace(W, n), "unit-trace response");
  // N/t_W is put into the operand as a constant, so the pass below differentiates only A(I); the
  // variation of t_W is carried by the diagonal shift of Gp.
  set_identity(Qp, n, N * inv);
  copy(Gp, G, nn);
  add_diagonal(Gp, n, -mbfx_denominator_dot(W, G, nn) * inv);
  mbfx_apply_denominator_adjoint(gR, gR, ge, ge, Gp, Qp, R, R, e, e, n, n, tout);
}

} // namespace talvero
