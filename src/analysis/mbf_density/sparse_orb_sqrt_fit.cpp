// Square-root density fit by an augmented Lagrangian.
#include "analysis/mbf_density/sparse_orb_sqrt_fit.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {
namespace sosqrt {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Displacement of one variable in the central differences of fit_check.
constexpr double kCheckStep = 1e-4;
// Start value of both penalty weights, mu for the matrix constraint and nu for the electron count;
// fit_solve can only double them.
constexpr double kStartWeight = 16.0;
constexpr double kTrustRadius = 1.0 / 32.0;
// Bound on the norm of the x and y gradient at which an outer cycle counts as converged.
constexpr double kGradientStop = 1e-8;

inline i64 tri(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// Row i of packed index e (i(i+1)/2 <= e < (i+1)(i+2)/2).
int packed_row(i64 e) {
  // The root gives only a first guess, which the integer loops below correct, so rounding for
  // large e does no harm. For e = 5, sqrt(10.25) - 0.5 = 2.70 gives row 2.
  int i = static_cast<int>(std::floor(std::sqrt(2.0 * static_cast<double>(e) + 0.25) - 0.5));
  while (i > 0 && tri(i) > e) --i;
  while (tri(i + 1) <= e) ++i;
  return i;
}

// Work arrays of one evaluation; sized on the master only (the other
// processes' operands of the collective products are not read).
struct Work {
  int n = 0;
  i64 c = 0;
  // P, Q and L are the variables as packed matrices and R the residual of the matrix constraint;
  // the d-names hold their changes. S1, S2 and X are overwritten by the products, so a result left
  // there must be used before the next one. The Lagrangian routine, which has no changes to store,
  // puts M and N into dP and dQ.
  Vec P, Q, L, R, dP, dQ, dL, dR, S1, S2, X;
  // Weight of a packed element in a trace of a product of two symmetric
  // matrices and in the pattern derivative: 2 off the diagonal, 1 on it.
  Vec w;
  explicit Work(int n_) : n(n_), c(tri(n_)) {
    const std::size_t pc = run_state.master ? static_cast<std::size_t>(c) : 0;
    for (Vec* v : {&P, &Q, &L, &R, &dP, &dQ, &dL, &dR, &S1, &S2, &w}) v->assign(pc, 0.0);
    X.assign(run_state.master ? static_cast<std::size_t>(n) * n : 0, 0.0);
    if (run_state.master)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) w[static_cast<std::size_t>(tri(i) + j)] = i == j ? 1.0 : 2.0;
  }
};

void scatter(double* M, i64 c, const int* list, int len, const double* v) {
  // Clearing first makes the elements off the pattern zero; the list alone decides which elements
  // are variables.
  for (i64 k = 0; k < c; ++k) M[k] = 0.0;
  for (int k = 0; k < len; ++k) M[list[k]] = v[k];
}

// out[k] = w M over the pattern: the doubled matrix derivative, diagonal
// halved.
void gather(double* out, const double* M, const double* w, const int* list, int len) {
  // An off-diagonal variable stands for two equal matrix elements, (i, j) and (j, i), so its
  // derivative counts twice.
  for (int k = 0; k < len; ++k) out[k] = w[list[k]] * M[list[k]];
}

// Tr(A B) of two packed symmetric matrices.
double trace_product(const double* A, const double* B, const double* w, i64 c) {
  // The packed form stores each off-diagonal pair once, and w restores the second copy. For A = B
  // with packed values 1, 2, 3 the sum is 1 + 2*4 + 9 = 18.
  double s = 0.0;
  for (i64 k = 0; k < c; ++k) s += w[k] * A[k] * B[k];
  return s;
}

double packed_trace(const double* A, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += A[tri(i) + i];
  return s;
}

// Collective: S = A B (packed), for A B known to be symmetric.
void product_symmetric(const double* A, const double* B, double* S, int n) {
  // The packed result keeps one triangle, so the symmetry of the product is a precondition, not
  // something this call produces.
  mat_mult(A, B, S, n, n, n, 1.0, 0.0, 0, 0, 0);
}

// Master: S = X + X^T (packed) for the dense n x n X.
void add_transpose(double* S, const double* X, int n) {
  // The return comes before S and X are touched, as they have no storage on the other processes.
  if (!run_state.master) return;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      S[tri(i) + j] = X[i + static_cast<i64>(j) * n] + X[j + static_cast<i64>(i) * n];
}

// Collective: S = X + X^T (packed) with X = A B. The operands are read on
// the master only (null elsewhere).
void product_sum_transpose(double* S, double* X, int n, const double* A, const double* B) {
  mat_mult(A, B, X, n, n, n, 1.0, 0.0, 0, 0, 1);
  add_transpose(S, X, n);
}

// Collective: the same with X = A B + C D.
void product_sum_transpose(double* S, double* X, int n, const double* A, const double* B,
                           const double* C, const double* D) {
  mat_mult(A, B, X, n, n, n, 1.0, 0.0, 0, 0, 1);
  // The factor 1.0 before the target adds C D to the A B already in X, so one transposition serves
  // both products.
  mat_mult(C, D, X, n, n, n, 1.0, 1.0, 0, 0, 1);
  add_transpose(S, X, n);
}

// Collective: R = I - P P - Q Q and cN = No - Tr(P P) (master).
void constraint_residuals(Work& ws, double* cN, int No) {
  // Leaves P P in S1 and Q Q in S2. The Lagrangian routine takes its energy term from S1, so no
  // other product may be written there in between.
  const int n = ws.n;
  product_symmetric(ws.P.data(), ws.P.data(), ws.S1.data(), n);
  product_symmetric(ws.Q.data(), ws.Q.data(), ws.S2.data(), n);
  if (!run_state.master) return;
  for (i64 k = 0; k < ws.c; ++k) ws.R[k] = -ws.S1[k] - ws.S2[k];
  for (int i = 0; i < n; ++i) ws.R[tri(i) + i] += 1.0;
  *cN = No - packed_trace(ws.S1.data(), n);
}

} // namespace sosqrt

// The value is Tr(F P P) + lambda cN + nu/2 cN^2 + Tr(Lambda R) + mu/2 Tr(R R). P and Q enter
// through their squares only, so its gradient needs just two more symmetrised products: M with P,
// and N with Q. All processes must call it, but the results are written on the master alone.
void oos_sqrt_density_lagrangian(double* Lv, double* gx, double* gy, double* gz, double* cN,
                                 const double* F, double mu, double nu, const double* x,
                                 const double* y, const double* z, double lambda,
                                 const int* dlist, const int* ulist, int Ld, int Lu, int n,
                                 int No) {
  using namespace sosqrt;
  Work ws(n);
  const bool master = run_state.master != 0;
  const i64 c = ws.c;
  if (master) {
    scatter(ws.P.data(), c, dlist, Ld, x);
    scatter(ws.Q.data(), c, dlist, Ld, y);
    scatter(ws.L.data(), c, ulist, Lu, z);
  }
  double cn = 0.0;
  // This is a collective call, so it stands outside the master branches.
  constraint_residuals(ws, &cn, No); // S1 = P P
  // M = F - Lambda - mu R into dP, N = Lambda + mu R into dQ.
  if (master) {
    // S1 still holds P P at this point; the first product further down overwrites it.
    const double* w = ws.w.data();
    double v = trace_product(F, ws.S1.data(), w, c);
    v += lambda * cn + 0.5 * nu * cn * cn;
    v += trace_product(ws.L.data(), ws.R.data(), w, c);
    v += 0.5 * mu * trace_product(ws.R.data(), ws.R.data(), w, c);
    *Lv = v;
    *cN = cn;
    for (i64 k = 0; k < c; ++k) {
      // A change of P P acts on the energy directly and on R with a minus sign, which gives F -
      // Lambda - mu R. Q Q acts through R alone, so F is absent from N.
      ws.dP[k] = F[k] - ws.L[k] - mu * ws.R[k];
      ws.dQ[k] = ws.L[k] + mu * ws.R[k];
    }
  }
  product_sum_transpose(ws.S1.data(), ws.X.data(), n, ws.dP.data(), ws.P.data());
  product_sum_transpose(ws.S2.data(), ws.X.data(), n, ws.dQ.data(), ws.Q.data());
  if (!master) return;
  // Derivative of the two electron-count terms: cN changes by -2 Tr(P dP), and the factor in front
  // of it is lambda + nu cN.
  const double a = 2.0 * (nu * cn + lambda);
  for (i64 k = 0; k < c; ++k) {
    ws.S1[k] -= a * ws.P[k];
    ws.S2[k] = -ws.S2[k];
  }
  gather(gx, ws.S1.data(), ws.w.data(), dlist, Ld);
  gather(gy, ws.S2.data(), ws.w.data(), dlist, Ld);
  // The value is linear in Lambda, so its derivative is the residual R itself, weighted like the
  // other pattern derivatives.
  gather(gz, ws.R.data(), ws.w.data(), ulist, Lu);
}

// Differentiates the gradient of oos_sqrt_density_lagrangian along (dx, dy, dz, dlambda) by the
// product rule, without storing a Hessian. A change of the value or gradient there has to be
// repeated here; fit_check compares the two numerically.
void oos_sqrt_density_hessvec(double* hx, double* hy, double* hz, double* hlambda,
                              const double* F, const double* x, double mu, double nu,
                              const double* y, const double* z, double lambda, const double* dx,
                              const double* dy, const double* dz, double dlambda,
                              const int* dlist, const int* ulist, int Ld, int Lu, int n,
                              int No) {
  using namespace sosqrt;
  Work ws(n);
  const bool master = run_state.master != 0;
  const i64 c = ws.c;
  if (master) {
    scatter(ws.P.data(), c, dlist, Ld, x);
    scatter(ws.Q.data(), c, dlist, Ld, y);
    scatter(ws.L.data(), c, ulist, Lu, z);
    scatter(ws.dP.data(), c, dlist, Ld, dx);
    scatter(ws.dQ.data(), c, dlist, Ld, dy);
    scatter(ws.dL.data(), c, ulist, Lu, dz);
  }
  double cn = 0.0;
  constraint_residuals(ws, &cn, No);
  // dR = -(dP P + P dP + dQ Q + Q dQ).
  product_sum_transpose(ws.dR.data(), ws.X.data(), n, ws.dP.data(), ws.P.data(), ws.dQ.data(),
                        ws.Q.data());
  // Sized on the master only. Elsewhere data() is passed from empty vectors into the collective
  // products.
  Vec M, dM, N, dN;
  double c1 = 0.0, dc1 = 0.0, dcn = 0.0;
  if (master) {
    for (i64 k = 0; k < c; ++k) ws.dR[k] = -ws.dR[k];
    // Change of cN = No - Tr(P P). It is also the lambda component of the result, because the
    // gradient with respect to lambda is cN.
    dcn = -2.0 * trace_product(ws.dP.data(), ws.P.data(), ws.w.data(), c);
    c1 = nu * cn + lambda;
    dc1 = nu * dcn + dlambda;
    M.resize(static_cast<std::size_t>(c));
    dM.resize(M.size());
    N.resize(M.size());
    dN.resize(M.size());
    for (i64 k = 0; k < c; ++k) {
      M[k] = F[k] - ws.L[k] - mu * ws.R[k];
      // F is constant and drops out of the change of M; only Lambda and R vary.
      dM[k] = -ws.dL[k] - mu * ws.dR[k];
      N[k] = ws.L[k] + mu * ws.R[k];
      dN[k] = ws.dL[k] + mu * ws.dR[k];
    }
  }
  // dGP = (dM P + M dP) + transpose - 2 dc1 P - 2 c1 dP.
  product_sum_transpose(ws.S1.data(), ws.X.data(), n, dM.data(), ws.P.data(), M.data(),
                        ws.dP.data());
  // dGQ = -((dN Q + N dQ) + transpose).
  product_sum_transpose(ws.S2.data(), ws.X.data(), n, dN.data(), ws.Q.data(), N.data(),
                        ws.dQ.data());
  if (!master) return;
  for (i64 k = 0; k < c; ++k) {
    // Product rule on the count term 2 c1 P of the gradient, where both the factor and P change.
    ws.S1[k] -= 2.0 * (dc1 * ws.P[k] + c1 * ws.dP[k]);
    ws.S2[k] = -ws.S2[k];
  }
  gather(hx, ws.S1.data(), ws.w.data(), dlist, Ld);
  gather(hy, ws.S2.data(), ws.w.data(), dlist, Ld);
  gather(hz, ws.dR.data(), ws.w.data(), ulist, Lu);
  *hlambda = dcn;
}

namespace sosqrt {

// The fit's state: patterns, variables and the last gradient (master).
struct FitState {
  const double* F = nullptr;
  int n = 0, No = 0, Ld = 0, Lu = 0, K = 0;
  std::vector<int> dl, ul;
  // All four groups share one vector, with z starting at 2 Ld and lambda in the last slot K - 1.
  // The gradient has the same layout, so g[K-1] is cN, the derivative with respect to lambda.
  Vec v, g; // variables and gradient, K each: x, y, z, lambda
  double Lv = 0.0, mu = kStartWeight, nu = kStartWeight;

  double* x() { return v.data(); }
  double* y() { return v.data() + Ld; }
  double* z() { return v.data() + 2 * Ld; }
  double& lambda() { return v[static_cast<std::size_t>(K - 1)]; }
  double cN() const { return g[static_cast<std::size_t>(K - 1)]; }
  const double* gz() const { return g.data() + 2 * Ld; }

  // Collective: Lv and g at the variables vv (master).
  void evaluate(const double* vv, double& lv, double* gg) const {
    // cn is returned separately by the Lagrangian routine and is put into the lambda slot here,
    // which completes the K gradient values.
    double cn = 0.0;
    oos_sqrt_density_lagrangian(&lv, gg, gg + Ld, gg + 2 * Ld, &cn, F, mu, nu, vv, vv + Ld,
                                vv + 2 * Ld, run_state.master ? vv[K - 1] : 0.0, dl.data(),
                                ul.data(), Ld, Lu, n, No);
    if (run_state.master) gg[K - 1] = cn;
  }
  void evaluate() { evaluate(v.data(), Lv, g.data()); }

  // Collective: the Hessian column of unit vector j (master), K values.
  void hessian_column(int j, Vec& e, double* col) const {
    // e must come in as all zeros. The one entry set here is cleared again at the end, so the
    // caller can use the same vector for every column.
    if (run_state.master) e[static_cast<std::size_t>(j)] = 1.0;
    const double* vv = v.data();
    const double* d = e.data();
    oos_sqrt_density_hessvec(col, col + Ld, col + 2 * Ld, col + K - 1, F, vv, mu, nu, vv + Ld,
                             vv + 2 * Ld, run_state.master ? vv[K - 1] : 0.0, d, d + Ld,
                             d + 2 * Ld, run_state.master ? d[K - 1] : 0.0, dl.data(),
                             ul.data(), Ld, Lu, n, No);
    if (run_state.master) e[static_cast<std::size_t>(j)] = 0.0;
  }
};

double norm(const double* a, int len) {
  double s = 0.0;
  for (int k = 0; k < len; ++k) s += a[k] * a[k];
  return std::sqrt(s);
}

std::vector<int> select_pattern(const double* M, i64 c) {
  int* list = nullptr;
  const int len = mbfx_select_indices(&list, M, 1, static_cast<int>(c), 0.0);
  std::vector<int> out(list, list + len);
  // The list is copied into out before this call, so the returned vector does not depend on it.
  mem(list, 0, -1);
  return out;
}

// Patterns and start values: P = D0, Q = I - D0 on d, Lambda = D0 F D0 on u.
void fit_setup(FitState& st, const double* D0, const double* mask) {
  const int n = st.n;
  const i64 c = tri(n);
  const bool master = run_state.master != 0;
  Vec M2(master ? static_cast<std::size_t>(c) : 0);
  // For a mask without negative elements, the nonzero pattern of mask times mask covers every
  // element that P P or Q Q can reach from pattern d. Lambda therefore lives on this wider
  // pattern.
  product_symmetric(mask, mask, M2.data(), n);
  int sizes[2] = {0, 0};
  if (master) {
    st.dl = select_pattern(mask, c);
    st.ul = select_pattern(M2.data(), c);
    st.Ld = static_cast<int>(st.dl.size());
    st.Lu = static_cast<int>(st.ul.size());
    std::printf("\nNN=%5d\nLd=%5d\nLu=%5d\n", static_cast<int>(c), st.Ld, st.Lu);
    // Two numbers carry both lengths. With Ld = 5 and Lu = 6 they are 17 and 10, and each process
    // recovers Ld = 10/2 and Lu = 17 - 10 - 1. The index lists themselves stay on the master.
    sizes[0] = 2 * st.Ld + st.Lu + 1;
    sizes[1] = 2 * st.Ld;
  }
  message(sizes, 2, MSG_INT, 0, 'b');
  st.K = sizes[0];
  st.Ld = sizes[1] / 2;
  st.Lu = st.K - sizes[1] - 1;
  Vec X(master ? static_cast<std::size_t>(n) * n : 0);
  Vec DFD(master ? static_cast<std::size_t>(c) : 0);
  // Both products are collective and must run before the other processes return below.
  mat_mult(D0, st.F, X.data(), n, n, n, 1.0, 0.0, 0, 0, 1);
  mat_mult(X.data(), D0, DFD.data(), n, n, n, 1.0, 0.0, 1, 0, 0);
  // Allocated with K entries on every process, so the offsets taken by x(), y() and z() point into
  // real storage everywhere.
  st.v.assign(static_cast<std::size_t>(st.K), 0.0);
  st.g.assign(st.v.size(), 0.0);
  if (!master) return;
  for (int k = 0; k < st.Ld; ++k) {
    const int e = st.dl[static_cast<std::size_t>(k)];
    // The last element of row i is the diagonal one, at i(i+1)/2 + i. For e = 5 the row is 2 and
    // tri(3) - 1 = 5, so it is diagonal; e = 4 is not.
    const bool diagonal = e == tri(packed_row(e) + 1) - 1;
    st.x()[k] = D0[e];
    st.y()[k] = (diagonal ? 1.0 : 0.0) - D0[e];
  }
  for (int k = 0; k < st.Lu; ++k) st.z()[k] = DFD[st.ul[static_cast<std::size_t>(k)]];
  st.lambda() = 0.0;
}

// Gradient and Hessian against central differences at the start, and the
// Hessian's eigen-decomposition.
void fit_check(FitState& st) {
  const bool master = run_state.master != 0;
  const int K = st.K;
  // Fills st.g with the analytic gradient that the loop compares against.
  st.evaluate();
  const std::size_t pk = static_cast<std::size_t>(K);
  Vec H(master ? static_cast<std::size_t>(tri(K)) : 0), col(pk), e(pk, 0.0);
  Vec gp(pk), gm(pk), vv(st.v);
  // Each variable costs two evaluations and one Hessian product. These are collective, so the
  // other processes run the same loop and skip only the comparison.
  for (int i = 0; i < K; ++i) {
    double lp = 0.0, lm = 0.0;
    if (master) vv[i] = st.v[i] + kCheckStep;
    st.evaluate(vv.data(), lp, gp.data());
    if (master) vv[i] = st.v[i] - kCheckStep;
    st.evaluate(vv.data(), lm, gm.data());
    // Restored from st.v, not by adding the step back, so no rounding error carries over to the
    // next variable.
    if (master) vv[i] = st.v[i];
    st.hessian_column(i, e, col.data());
    if (!master) continue;
    // Largest deviation between column i from the Hessian product and the central difference of
    // the gradient.
    double ymax = 0.0;
    for (int j = 0; j < K; ++j)
      ymax = std::fmax(ymax, std::fabs((gp[j] - gm[j]) * (0.5 / kCheckStep) - col[j]));
    // Only the elements up to the diagonal are kept. Symmetry of the full matrix is assumed here,
    // while ymax covers the whole column.
    for (int j = 0; j <= i; ++j) H[static_cast<std::size_t>(tri(i) + j)] = col[j];
    std::printf("g(%4d)=%16.12lf (%15.12lf)  ymax=%5.0e\n", i + 1, st.g[i],
                st.g[i] - (lp - lm) * (0.5 / kCheckStep), ymax);
  }
  if (master) {
    std::printf("H:\n");
    out_print_matrix(H.data(), K, 0, 5);
  }
  Vec T(master ? static_cast<std::size_t>(K) * K : 0), h(pk);
  eig_sym_mpi(H.data(), T.data(), h.data(), K);
  if (!master) return;
  // The gradient projected onto each eigenvector, so every printed g can be read against the h of
  // the same direction.
  Vec gt(pk);
  for (int k = 0; k < K; ++k) {
    double s = 0.0;
    for (int j = 0; j < K; ++j) s += T[static_cast<std::size_t>(k) * K + j] * st.g[j];
    gt[k] = s;
  }
  std::printf("h:\n");
  out_print_matrix(h.data(), 1, -K, 5);
  std::printf("g:\n");
  out_print_matrix(gt.data(), 1, -K, 5);
  std::printf("T:\n");
  out_print_matrix(T.data(), K, K, 5);
}

// One Newton pass in x and y; returns gxy (master).
double fit_pass(FitState& st, int p) {
  const bool master = run_state.master != 0;
  // Only x and y take part in the step. Lambda and its scalar partner stay fixed during a pass and
  // change between outer cycles in fit_solve.
  const int m = 2 * st.Ld;
  st.evaluate();
  const std::size_t pm = master ? static_cast<std::size_t>(m) : 0;
  Vec H(master ? static_cast<std::size_t>(tri(m)) : 0), col(st.v.size());
  Vec e(st.v.size(), 0.0);
  for (int j = 0; j < m; ++j) {
    // One product per variable gives column j. Its first j + 1 values fill packed row j by
    // symmetry, and the parts for z and lambda are ignored.
    st.hessian_column(j, e, col.data());
    if (master)
      for (int i = 0; i <= j; ++i) H[static_cast<std::size_t>(tri(j) + i)] = col[i];
  }
  Vec V(master ? pm * pm : 0), h(pm);
  eig_sym_mpi(H.data(), V.data(), h.data(), m);
  // The diagonalisation was the last collective call of the pass. The 0.0 returned here is not
  // used, because the master alone judges convergence.
  if (!master) return 0.0;
  // Measured at the variables before the step, like the energy and residuals printed below.
  const double gxy = norm(st.g.data(), m);
  Vec gt(pm), step(pm), q(pm);
  for (int k = 0; k < m; ++k) {
    double s = 0.0;
    for (int j = 0; j < m; ++j) s += V[static_cast<std::size_t>(k) * m + j] * st.g[j];
    gt[k] = s;
  }
  // The step is formed from the gradient components along the eigenvectors and limited by the
  // trust radius, since the Hessian may have small or negative eigenvalues away from a minimum.
  vec_trust_step_eigbasis(step.data(), q.data(), gt.data(), h.data(), V.data(), nullptr,
                          kTrustRadius, m, m, 1);
  std::printf("It=%2d: E=%15.10lf e=%9.6lf n=%9.6lf r=%9.6lf g=%10.8lf d=%10.8lf h=%7.5lf,%8.1lf\n",
              p, st.Lv, st.lambda(), st.cN(), norm(st.gz(), st.Lu), gxy, norm(step.data(), m),
              m > 0 ? h[0] : 0.0, m > 0 ? h[pm - 1] : 0.0);
  std::fflush(stdout);
  for (int k = 0; k < m; ++k) st.v[k] += step[k];
  return gxy;
}

// Outer cycles: multiplier and weight updates, then up to inner passes.
void fit_solve(FitState& st, int inner, int outer) {
  const bool master = run_state.master != 0;
  double gz_prev = 0.0, cn_prev = 0.0;
  for (int r = 0; r < outer; ++r) {
    // The first cycle runs with the start multipliers and weights, as there are no earlier
    // residuals to judge by.
    if (r > 0 && master) {
      const double gzn = norm(st.gz(), st.Lu), cn = std::fabs(st.cN());
      for (int k = 0; k < st.Lu; ++k) st.z()[k] += st.mu * st.gz()[k];
      st.lambda() += st.nu * st.cN();
      // A weight is doubled unless its residual fell below a quarter of the earlier one: from 0.4
      // it has to drop under 0.1. The two constraints are judged apart, so mu and nu can drift
      // away from each other.
      if (gzn >= 0.25 * gz_prev) st.mu *= 2.0;
      if (cn >= 0.25 * cn_prev) st.nu *= 2.0;
      gz_prev = gzn;
      cn_prev = cn;
    }
    int stop = 0;
    for (int p = 0; p < inner; ++p) {
      const double gxy = fit_pass(st, p);
      // The residuals at the start values become the first reference for the quarter test.
      if (r == 0 && p == 0 && master) {
        gz_prev = norm(st.gz(), st.Lu);
        cn_prev = std::fabs(st.cN());
      }
      // The flag comes from the pass before, so one more pass, including its step, follows the one
      // that met the bound, provided inner allows it.
      if (stop) break;
      if (master) stop = gxy <= kGradientStop ? 1 : 0;
      // All processes need the same flag; otherwise some would leave the loop while others wait in
      // a collective call.
      message(&stop, 1, MSG_INT, 0, 'b');
    }
  }
}

} // namespace sosqrt

// D0 supplies the start values and is replaced only at the end. fit_setup has to run first, as it
// sets the patterns and lengths that the later stages use. With outer <= 0 no pass is made, and D0
// becomes the square of its own restriction to pattern d.
void oos_sqrt_density_fit(double* D0, const double* F, const double* mask, int n, int No,
                          int inner, int outer) {
  using namespace sosqrt;
  if (n < 1) return;
  if (No < 0 || No > n) {
    if (run_state.master)
      std::printf("\n square-root density fit: %d occupied orbitals for a matrix of order %d\n",
                  No, n);
    std::fflush(stdout);
    run_stop_all();
  }
  FitState st;
  st.F = F;
  st.n = n;
  st.No = No;
  fit_setup(st, D0, mask);
  // Check mode: derivatives are tested at the start point and D0 is left unchanged.
  if (inner <= 0) {
    fit_check(st);
    return;
  }
  fit_solve(st, inner, outer);
  const bool master = run_state.master != 0;
  const i64 c = tri(n);
  Vec P(master ? static_cast<std::size_t>(c) : 0), PP(P.size());
  // The result is P P, not P. It is positive semidefinite by construction and can be nonzero
  // outside pattern d, where P itself is zero.
  if (master) scatter(P.data(), c, st.dl.data(), st.Ld, st.x());
  product_symmetric(P.data(), P.data(), PP.data(), n);
  if (master)
    for (i64 k = 0; k < c; ++k) D0[k] = PP[k];
}

} // namespace talvero
