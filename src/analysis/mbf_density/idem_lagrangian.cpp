// Lagrangian, Hessian product, residual, constraint Jacobian and the two
// explicit matrices of the idempotent density model.
#include "analysis/mbf_density/idem_lagrangian.hpp"

#include "analysis/mbf_density/idem_support.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

namespace talvero {

using idem::i64;
using idem::idx;
using idem::packed_size;

// The work matrices share one block: P starts as Y∘W and ends as P - Y, while T holds P^2 and then
// P^2 - P. A, Y and W are still read after G and GA are first written, so neither result may share
// their storage.
void oos_idem_lagrangian(double* E, double* G, double* GA, double* dmu, const double* F,
                         const double* Y, double N, double mu, double s, const double* A,
                         const double* W, int n) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* P = mem_take_doubles_master(2 * c);
  double* T = master ? P + c : nullptr;
  double e = 0.0;
  if (master) {
    vec_mul(P, Y, W, c);
    e = mat_trace_product(F, P, n, 0, 0);
    vec_copy(G, F, c);
    const double t = mat_trace(P, n, 0) - N;
    e -= mu * t;
    *dmu = -t;
    mat_add_diag_scalar(G, n, 0, -mu);
  }
  mat_mult(P, P, T, n, n, n, 1.0, 0.0, 0, 0, 0);
  if (master) {
    vec_axpy(T, P, c, -1.0);
    e += mat_trace_product(A, T, n, 0, 0);
    vec_copy(GA, T, c);
  }
  // A P and P A are transposes of each other; only their sum is symmetric and fits the packed
  // form.
  mat_mult(A, P, G, n, n, n, 1.0, 1.0, 0, 0, 0);
  mat_mult(P, A, G, n, n, n, 1.0, 1.0, 0, 0, 0);
  if (master) {
    vec_axpy(G, A, c, -1.0);
    // The mask covers the F, mu and A terms only, so it comes before the penalty term is added.
    vec_mul(G, G, W, c);
    // P is overwritten with P - Y here, after its last use as the density.
    vec_axpy(P, Y, c, -1.0);
    e -= 0.5 * s * mat_trace_product(P, Y, n, 0, 0);
    // Element by element the penalty is quadratic in Y, so its factor 1/2 cancels in the gradient.
    // With W = 0.5 and Y = 0.4, P - Y is -0.2: a diagonal-type term adds 0.04 s to E and 0.2 s to
    // G. Where W = 1 both vanish.
    vec_axpy(G, P, c, -s);
    *E = e;
  }
  mem_give_master(P);
}

void oos_idem_hessian_product(double* R, const double* D, const double* A, const double* W,
                              int n, double s) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* T = mem_take_doubles_master(c);
  if (master) vec_mul(T, D, W, c);
  mat_mult(A, T, R, n, n, n, 1.0, 0.0, 0, 0, 0);
  mat_mult(T, A, R, n, n, n, 1.0, 1.0, 0, 0, 0);
  if (master) {
    vec_mul(R, R, W, c);
    // T turns from D_W into D_W - D once both products have used it. D is read here after R was
    // written, so R may not be D.
    vec_axpy(T, D, c, -1.0);
    vec_axpy(R, T, c, -s);
  }
  mem_give_master(T);
}

void oos_idem_residual(double* R, const double* Y, const double* W, int n) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* T = mem_take_doubles_master(c);
  if (master) vec_mul(T, Y, W, c);
  mat_mult(T, T, R, n, n, n, 1.0, 0.0, 0, 0, 0);
  if (master) vec_axpy(R, T, c, -1.0);
  mem_give_master(T);
}

void oos_idem_constraint_adjoint(const double* X, double* R, const double* Y, const double* W,
                                 int n) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* T = mem_take_doubles_master(c);
  if (master) vec_mul(T, Y, W, c);
  mat_mult(X, T, R, n, n, n, 1.0, 0.0, 0, 0, 0);
  mat_mult(T, X, R, n, n, n, 1.0, 1.0, 0, 0, 0);
  if (master) {
    // X enters unmasked and the whole sum is masked afterwards; the Jacobian does the reverse,
    // masking its input and leaving its result unmasked. This is what makes the two transposes of
    // each other.
    vec_axpy(R, X, c, -1.0);
    vec_mul(R, R, W, c);
  }
  mem_give_master(T);
}

void oos_idem_constraint_jacobian(double* M1, double* M2, const double* Y, const double* W,
                                  int n, int direction) {
  // The sign also decides which argument is written: M1 is the input and M2 the result here, the
  // other way round below.
  if (direction < 0) {
    oos_idem_constraint_adjoint(M1, M2, Y, W, n);
    return;
  }
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* P = mem_take_doubles_master(2 * c);
  double* D = master ? P + c : nullptr;
  if (master) {
    vec_mul(P, Y, W, c);
    vec_mul(D, M2, W, c);
  }
  mat_mult(P, D, M1, n, n, n, 1.0, 0.0, 0, 0, 0);
  mat_mult(D, P, M1, n, n, n, 1.0, 1.0, 0, 0, 0);
  if (master) vec_axpy(M1, D, c, -1.0);
  mem_give_master(P);
}

namespace {

// Adds v to element (x, y) of a packed symmetric matrix of order c (the one
// stored element of the pair).
inline void add_sym(double* H, i64 x, i64 y, double v) { H[idx(x, y)] += v; }

} // namespace

// H has c(c+1)/2 elements with c = n(n+1)/2, so n = 3 gives c = 6 and 21 doubles.
void oos_idem_hessian_matrix(double* H, const double* A, const double* W, int n, double s) {
  const i64 c = packed_size(n);
  vec_fill(H, packed_size(c), 0.0);
  for (i64 i = 0; i < n; ++i) {
    for (i64 k = 0; k <= i; ++k) {
      const i64 j = idx(i, k);
      const double wj = W[j];
      for (i64 l = 0; l < n; ++l) {
        const i64 d = idx(k, l), e = idx(i, l);
        // A pair of different positions is reached once from each side but has one stored element.
        // With i, k, l all different, two visits of 1/4 add up to the 1/2 that a unit matrix has
        // at each mirror; for l = k the first term falls on the diagonal of H and is visited once.
        const double f = (l == k ? 1.0 : 0.5) * (l == i ? 1.0 : 0.5);
        add_sym(H, j, e, f * wj * A[d] * W[e]);
        add_sym(H, j, d, f * wj * A[e] * W[d]);
      }
      add_sym(H, j, j, s * (1.0 - wj) * (i == k ? 1.0 : 0.5));
    }
  }
}

void oos_idem_multiplier_kernel_matrix(double* K, const double* B, const double* W, int n,
                                       double /*unused*/) {
  const i64 c = packed_size(n);
  vec_fill(K, c * c, 0.0);
  for (i64 i = 0; i < n; ++i) {
    for (i64 j = 0; j <= i; ++j) {
      const i64 p = idx(i, j);
      for (i64 k = 0; k < n; ++k) {
        const i64 b = idx(j, k), q = idx(i, k);
        // One factor is the unit matrix's 1/2 off the diagonal, the other halves the coefficient
        // in B. K is dense and row p is filled only from its own (i, j), so nothing is counted
        // twice.
        const double d = (j == k ? 1.0 : 0.5) * (i == k ? 1.0 : 0.5);
        K[p + c * b] += d * W[p] * W[q] * B[q];
        K[p + c * q] += d * W[p] * W[b] * B[b];
      }
    }
  }
}

} // namespace talvero
