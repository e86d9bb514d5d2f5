// Denominator fit objective, denominator potential and block quartic
// objective with their derivatives; the block transform of a packed matrix.
#include "analysis/mbf_density/eigfit_objectives.hpp"

#include "analysis/mbf_fock/mbfx_denominators.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Block (r0.., c0..) of nr x nc of the packed N x N P into buf (column-major).
void read_block(const double* P, double* buf, int N, int r0, int c0, int nr, int nc) {
  // Flag 1 copies from P into buf, so the cast does not lead to a write through the const pointer;
  // oos_blockdiag_transform passes 0 for the opposite direction.
  mat_block_copy(const_cast<double*>(P), buf, N, N, 0, r0, c0, nr, nc, 1);
}

// Start of every block's transform inside U (count + 1 values).
std::vector<i64> transform_offsets(const int* offsets, int count) {
  // Blocks of sizes 2, 0 and 3 give 0, 4, 4, 13: an empty block adds nothing and shares its start
  // with the next one, and the last value is Nc.
  std::vector<i64> uo(static_cast<std::size_t>(count) + 1, 0);
  for (int b = 0; b < count; ++b) {
    const i64 n = offsets[b + 1] - offsets[b];
    uo[b + 1] = uo[b] + n * n;
  }
  return uo;
}

void fill_zero(double* x, i64 n) {
  for (i64 k = 0; k < n; ++k) x[k] = 0.0;
}

// X -= Y over n values; returns the sum of squares of the result.
double subtract_sumsq(double* X, const double* Y, i64 n) {
  double s = 0.0;
  for (i64 k = 0; k < n; ++k) {
    X[k] -= Y[k];
    s += X[k] * X[k];
  }
  return s;
}

void scale(double* x, i64 n, double a) {
  for (i64 k = 0; k < n; ++k) x[k] *= a;
}

} // namespace

// Sizes 2 and 3 give Nc = 4 + 9 = 13, Nr = 1 + 3 = 4 and nmax = 3. With count < 1 the loop does
// not run and the requested results are 0.
void eigfit_block_sizes(long* Nc, long* Nr, int* nmax, const int* offsets, int count) {
  long c = 0, r = 0;
  int m = 0;
  for (int b = 0; b < count; ++b) {
    const long n = offsets[b + 1] - offsets[b];
    c += n * n;
    r += n * (n - 1) / 2;
    if (n > m) m = static_cast<int>(n);
  }
  if (Nc != nullptr) *Nc = c;
  if (Nr != nullptr) *Nr = r;
  if (nmax != nullptr) *nmax = m;
}

// ---- denominator fit ------------------------------------------------------

void oos_denominator_fit_value_grad(double* f, double* G_U, double* G_e, const double* A,
                                    const double* B, const double* U, const double* e,
                                    const int* offsets, int count) {
  *f = 0.0;
  // Leaves before offsets[count] is read, so the gradients keep their old contents.
  if (count < 1) return;
  const int N = offsets[count];
  int nmax = 0;
  eigfit_block_sizes(nullptr, nullptr, &nmax, offsets, count);
  // Sized by the largest block, so that each of the three buffers holds any nj x ni pair block as
  // well as any diagonal block.
  const i64 bs = i64{nmax} * nmax;
  MemDoubles work(3 * bs);
  double* Ab = work.data();
  double* Bb = Ab + bs;
  double* X = Bb + bs;
  const std::vector<i64> uo = transform_offsets(offsets, count);
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const int oi = offsets[i], ni = offsets[i + 1] - oi;
    // Block i is cleared at the start of its own pass because the adjoint calls add to the
    // gradient. Its contributions come from this pass and, through the pair loop, from later ones;
    // clearing it any later would lose some of them.
    fill_zero(G_U + uo[i], i64{ni} * ni);
    fill_zero(G_e + oi, ni);
    if (ni < 1) continue;
    const double* Ui = U + uo[i];
    read_block(A, Ab, N, oi, oi, ni, ni);
    read_block(B, Bb, N, oi, oi, ni, ni);
    const double t = mat_trace(Ab, ni, 1);
    mbfx_denominator_fixed_trace(X, Bb, Ui, e + oi, ni, 1, t, 1);
    // After this call X holds the residual X - A, which is the derivative of half its square norm
    // and therefore goes into the adjoint below without a factor.
    sum += 0.5 * subtract_sumsq(X, Ab, i64{ni} * ni);
    // Has to come before the pair loop, which reuses Ab, Bb and X for the off-diagonal blocks.
    mbfx_fixed_trace_response_adjoint(G_U + uo[i], G_e + oi, X, Bb, Ui, e + oi, t, ni, 1);
    for (int j = 0; j < i; ++j) {
      const int oj = offsets[j], nj = offsets[j + 1] - oj;
      if (nj < 1) continue;
      const double* Uj = U + uo[j];
      read_block(B, Bb, N, oj, oi, nj, ni);
      read_block(A, Ab, N, oj, oi, nj, ni);
      mbfx_apply_denominator(X, Bb, Uj, Ui, e + oj, e + oi, nj, ni, 1, 1);
      sum += subtract_sumsq(X, Ab, i64{nj} * ni);
      // A pair block stands for itself and its mirror image, so its squares enter with weight 1
      // instead of 1/2, and the derivative with respect to X is twice the residual.
      scale(X, i64{nj} * ni, 2.0);
      mbfx_apply_denominator_adjoint(G_U + uo[j], G_U + uo[i], G_e + oj, G_e + oi, Bb, X, Uj,
                                     Ui, e + oj, e + oi, nj, ni, 1);
    }
  }
  *f = sum;
}

// Differentiates the gradient J^T R along (dU, de), J being the derivative of the model density
// and R the residual. The result has two parts: J^T applied to the change dX of the density, and
// the change of J^T applied to R. Both are added for each block and each pair.
void oos_denominator_fit_hessvec(double* H_U, double* H_e, const double* A, const double* B,
                                 const double* U, const double* e, const double* dU,
                                 const double* de, const int* offsets, int count) {
  if (count < 1) return;
  const int N = offsets[count];
  int nmax = 0;
  eigfit_block_sizes(nullptr, nullptr, &nmax, offsets, count);
  const i64 bs = i64{nmax} * nmax;
  MemDoubles work(4 * bs);
  double* Ab = work.data();
  double* Bb = Ab + bs;
  double* X = Bb + bs;
  double* dX = X + bs;
  const std::vector<i64> uo = transform_offsets(offsets, count);
  for (int i = 0; i < count; ++i) {
    const int oi = offsets[i], ni = offsets[i + 1] - oi;
    fill_zero(H_U + uo[i], i64{ni} * ni);
    fill_zero(H_e + oi, ni);
    if (ni < 1) continue;
    const double* Ui = U + uo[i];
    const double* dUi = dU + uo[i];
    read_block(A, Ab, N, oi, oi, ni, ni);
    read_block(B, Bb, N, oi, oi, ni, ni);
    const double t = mat_trace(Ab, ni, 1);
    mbfx_fixed_trace_response_deriv(X, dX, Bb, Ui, e + oi, dUi, t, de + oi, ni, 1);
    // Turns X into the residual that the curvature part needs; the sum of squares is not used
    // here.
    subtract_sumsq(X, Ab, i64{ni} * ni);
    // <dX, P> carries the first-order part, <R, dP> the curvature of P.
    mbfx_fixed_trace_deriv_adjoint(H_U + uo[i], H_e + oi, X, dX, Bb, Ui, t, e + oi, dUi,
                                   de + oi, ni, 1);
    for (int j = 0; j < i; ++j) {
      const int oj = offsets[j], nj = offsets[j + 1] - oj;
      if (nj < 1) continue;
      const double* Uj = U + uo[j];
      const double* dUj = dU + uo[j];
      const i64 m = i64{nj} * ni;
      read_block(B, Bb, N, oj, oi, nj, ni);
      read_block(A, Ab, N, oj, oi, nj, ni);
      mbfx_apply_denominator(X, Bb, Uj, Ui, e + oj, e + oi, nj, ni, 1, 1);
      mbfx_apply_denominator_deriv(dX, Bb, Uj, Ui, e + oj, e + oi, dUj, dUi, de + oj, de + oi,
                                   nj, ni, 1);
      subtract_sumsq(X, Ab, m);
      // Residual and density change both take the factor 2 of the pair terms, matching the
      // gradient.
      scale(X, m, 2.0);
      scale(dX, m, 2.0);
      // First-order part: the adjoint at fixed U and e, applied to dX.
      mbfx_apply_denominator_adjoint(H_U + uo[j], H_U + uo[i], H_e + oj, H_e + oi, Bb, dX, Uj,
                                     Ui, e + oj, e + oi, nj, ni, 1);
      // Curvature part: the derivative of the adjoint, applied to the residual. X stands before Bb
      // in this argument list, the reverse of the order in the call above.
      mbfx_apply_denominator_deriv_adjoint(H_U + uo[j], H_U + uo[i], H_e + oj, H_e + oi, X, Bb,
                                           Uj, Ui, e + oj, e + oi, dUj, dUi, de + oj, de + oi,
                                           nj, ni, 1);
    }
  }
}

void oos_denominator_fit_value_grad_rot(double* f, double* G_k, double* G_e, const double* A,
                                        const double* B, const double* U, const double* e,
                                        const int* offsets, int count) {
  *f = 0.0;
  if (count < 1) return;
  long Nc = 0;
  eigfit_block_sizes(&Nc, nullptr, nullptr, offsets, count);
  MemDoubles GU(Nc);
  oos_denominator_fit_value_grad(f, GU.data(), G_e, A, B, U, e, offsets, count);
  // With dU = U K the change of f is <G_U, U K>, so only the antisymmetric part of U_b^T G_b
  // counts. G_e needs no conversion, as the energies are not rotated.
  mbfx_block_antisym_product(G_k, GU.data(), U, offsets, count);
}

// A rotation is curved in k: its second-order term, contracted with the gradient in U, contributes
// to the Hessian. That is why the plain gradient is computed here beside the Hessian-vector
// product. H_e comes straight from the plain product, because e enters linearly.
void oos_denominator_fit_hessvec_rot(double* H_k, double* H_e, const double* A, const double* B,
                                     const double* U, const double* e, const double* dk,
                                     const double* de, const int* offsets, int count) {
  if (count < 1) return;
  const int N = offsets[count];
  long Nc = 0;
  eigfit_block_sizes(&Nc, nullptr, nullptr, offsets, count);
  MemDoubles work(3 * Nc + N);
  double* dU = work.data();
  double* GU = dU + Nc;
  double* HU = GU + Nc;
  double* Ge = HU + Nc;
  double f = 0.0;
  mbfx_block_apply_antisym(dU, U, dk, offsets, count);
  // Only GU is used further; f and Ge are by-products that need somewhere to go.
  oos_denominator_fit_value_grad(&f, GU, Ge, A, B, U, e, offsets, count);
  oos_denominator_fit_hessvec(HU, H_e, A, B, U, e, dU, de, offsets, count);
  mbfx_block_rotation_hessvec(H_k, GU, HU, U, dU, dk, offsets, count);
}

// ---- denominator potential ------------------------------------------------

namespace {

// The zero denominators of the potential: zero widths, a zero sum of the
// reciprocal widths and pair terms 0/0 or c/0.
int potential_faults(const double* a, const double* W, const double* V, int N) {
  int bad = 0;
  double S = 0.0;
  for (int i = 0; i < N; ++i) {
    if (a[i] == 0.0) ++bad;
    else S += -0.5 / a[i];
  }
  // S leaves out zero widths, so it is tested only when there are none. Widths 1 and -1 give S =
  // -0.5 + 0.5 = 0 and count as one fault.
  if (bad == 0 && S == 0.0) ++bad;
  for (int i = 1; i < N; ++i)
    for (int j = 0; j < i; ++j) {
      const i64 ij = i64{i} * (i + 1) / 2 + j;
      const double w = W[ij] * W[ij];
      // Also catches a pair whose weight and shift are both zero, even if its F element is zero.
      if ((a[i] + a[j]) * w + V[ij] == 0.0) ++bad;
    }
  return bad;
}

// mu of the common chemical potential.
double potential_mu(const double* a, const double* F, double x, int N) {
  // Chooses mu so that the occupations b_i (F_ii - mu) + 1/2 sum to x. For a = (1, 1), F_ii = (-1,
  // 1) and x = 1: S = -1, T = 0, mu = 0, and the occupations are 1 and 0. The widths must have
  // passed potential_faults, since a_i and S are divisors.
  double S = 0.0, T = 0.0;
  for (int i = 0; i < N; ++i) {
    const double b = -0.5 / a[i];
    S += b;
    T += b * F[i64{i} * (i + 3) / 2];
  }
  return (0.5 * N + T - x) / S;
}

} // namespace

int oos_denominator_potential(double* E, double* g, const double* a, const double* F,
                              const double* W, const double* V, double x, int N) {
  if (N <= 0) {
    *E = 0.0;
    return 0;
  }
  // Tested before the first write, so that E and g stay untouched on a fault.
  const int bad = potential_faults(a, W, V, N);
  if (bad != 0) return bad;
  const double mu = potential_mu(a, F, x, N);
  double e = 0.0;
  for (int i = 0; i < N; ++i) {
    const double Fii = F[i64{i} * (i + 3) / 2];
    const double c = -0.5 * (Fii - mu) / a[i];
    // With the occupation p = c + 1/2 this is p - p^2. The dependence of mu on a_i adds nothing:
    // the derivative of E with respect to each c_i is -mu, and the sum of the c_i is fixed by the
    // target trace.
    g[i] = 0.25 - c * c;
    e -= (c + 0.5) * Fii + a[i] * (c * c - 0.25);
  }
  for (int i = 1; i < N; ++i)
    for (int j = 0; j < i; ++j) {
      const i64 ij = i64{i} * (i + 1) / 2 + j;
      const double w = W[ij] * W[ij];
      // t is the off-diagonal element of the model density. The pair adds F^2 w / ((a_i + a_j) w +
      // V) to E, whose derivative with respect to either width is -t^2; this completes the
      // diagonal of P - P^2 in g.
      const double t = -F[ij] * w / ((a[i] + a[j]) * w + V[ij]);
      e -= F[ij] * t;
      g[i] -= t * t;
      g[j] -= t * t;
    }
  *E = e;
  return 0;
}

int oos_denominator_potential_hessian(double* H, const double* a, const double* F,
                                      const double* W, const double* V, double x, int N) {
  if (N <= 0) return 0;
  const int bad = potential_faults(a, W, V, N);
  if (bad != 0) return bad;
  const i64 c = i64{N} * (N + 1) / 2;
  fill_zero(H, c);
  const double mu = potential_mu(a, F, x, N);
  double S = 0.0;
  for (int i = 0; i < N; ++i) S += -0.5 / a[i];
  // S cannot be zero here, as potential_faults has already rejected that case.
  const double Sp = 1.0 / S;
  std::vector<double> d(N), u(N);
  for (int i = 0; i < N; ++i) {
    d[i] = 1.0 / a[i];
    // u_i is -2 c_i in terms of the gradient code, so g_i starts from 1/4 - u_i^2 / 4.
    u[i] = (F[i64{i} * (i + 3) / 2] - mu) * d[i];
  }
  for (int i = 0; i < N; ++i) {
    const i64 row = i64{i} * (i + 1) / 2;
    // The derivative of -u_i^2 / 4 with respect to a_i at fixed mu.
    H[row + i] += 0.5 * u[i] * u[i] * d[i];
    // The response of mu: dg_i/dmu = u_i d_i / 2 times dmu/da_j = u_j d_j / (2 S). This rank-one
    // term couples all widths, the diagonal included.
    for (int j = 0; j <= i; ++j) H[row + j] += 0.25 * Sp * u[i] * u[j] * d[i] * d[j];
  }
  for (int i = 1; i < N; ++i)
    for (int j = 0; j < i; ++j) {
      const i64 ij = i64{i} * (i + 1) / 2 + j;
      const double w = W[ij] * W[ij];
      const double q = w / ((a[i] + a[j]) * w + V[ij]);
      const double t = F[ij] * q;
      // The derivative of -t^2, using dq/da = -q^2. The pair depends on its widths only through
      // a_i + a_j, so the same h enters both diagonal elements and the cross element. The sign of
      // F drops out in the square.
      const double h = 2.0 * t * t * q;
      H[i64{i} * (i + 3) / 2] += h;
      H[i64{j} * (j + 3) / 2] += h;
      H[ij] += h;
    }
  return 0;
}

// ---- block quartic objective ----------------------------------------------

namespace {

// C (m x n) += alpha op(X) op(Y), serial.
void gemm(const double* X, const double* Y, double* C, int m, int k, int n, double alpha,
          double beta, int cx, int cy) {
  // beta scales the old C: 0 replaces it, 1 accumulates. A flag of -1 transposes its factor, 1
  // takes it as it stands.
  mat_mult_blocked(X, Y, C, m, k, n, alpha, beta, cx, cy, 1);
}

// Zeroes the diagonal of the n x n X and doubles its other elements;
// returns the sum of squares of the old off-diagonal elements.
double double_offdiag(double* X, int n) {
  // The doubled elements are the derivative of the returned sum. For the columns (1, 3) and (3, 2)
  // it returns 18 and leaves (0, 6) and (6, 0).
  double s = 0.0;
  for (int l = 0; l < n; ++l)
    for (int k = 0; k < n; ++k) {
      double& x = X[k + i64{l} * n];
      if (k == l) {
        x = 0.0;
      } else {
        s += x * x;
        x *= 2.0;
      }
    }
  return s;
}

// The shared loop of the quartic value, gradient and Hessian-vector
// product; dU null: value and gradient only.
void block_quartic(double* f, double* G, double* HV, const double* U, const double* dU,
                   const double* F, const int* offsets, int count, double A, double B) {
  long Nc = 0;
  int nmax = 0;
  eigfit_block_sizes(&Nc, nullptr, &nmax, offsets, count);
  const int N = offsets[count];
  const bool hv = dU != nullptr;
  // Cleared as a whole before the loops, because each pair adds to the blocks of both its
  // partners.
  fill_zero(G, Nc);
  if (hv) fill_zero(HV, Nc);
  const i64 bs = i64{nmax} * nmax;
  // The four extra buffers dS, dT, dD and dE are used only when hv is set.
  MemDoubles work((hv ? 7 : 3) * bs);
  double* Fb = work.data();
  double* S = Fb + bs;
  double* T = S + bs;
  double* dS = T + bs;
  double* dT = dS + bs;
  double* dD = dT + bs;
  double* dE = dD + bs;
  const std::vector<i64> uo = transform_offsets(offsets, count);
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const int oi = offsets[i], ni = offsets[i + 1] - oi;
    if (ni < 1) continue;
    const double* Ui = U + uo[i];
    double* Gi = G + uo[i];
    for (int j = 0; j < i; ++j) {
      const int oj = offsets[j], nj = offsets[j + 1] - oj;
      if (nj < 1) continue;
      const double* Uj = U + uo[j];
      double* Gj = G + uo[j];
      read_block(F, Fb, N, oj, oi, nj, ni);
      gemm(Fb, Ui, S, nj, ni, ni, 1.0, 0.0, 1, 1);  // S = F_ji U_i
      gemm(Fb, Uj, T, ni, nj, nj, 1.0, 0.0, -1, 1); // T = F_ji^T U_j
      // Must run while Fb still holds F_ji; D takes over that buffer just below.
      if (hv) {
        gemm(Fb, dU + uo[i], dS, nj, ni, ni, 1.0, 0.0, 1, 1);
        gemm(Fb, dU + uo[j], dT, ni, nj, nj, 1.0, 0.0, -1, 1);
        gemm(dU + uo[j], S, dD, nj, nj, ni, 1.0, 0.0, -1, 1); // dD = dU_j^T S + U_j^T dS
        gemm(Uj, dS, dD, nj, nj, ni, 1.0, 1.0, -1, 1);
      }
      double* D = Fb; // F_ji is no longer needed
      gemm(Uj, S, D, nj, nj, ni, 1.0, 0.0, -1, 1);
      const i64 m = i64{nj} * ni;
      for (i64 k = 0; k < m; ++k) {
        // For d = 0.5 the value falls by 0.0625 and D becomes E = -0.5; with dD = 0.1, dE is -0.3.
        // The copy d is taken first because D[k] is overwritten.
        const double d = D[k], d2 = d * d;
        sum -= d2 * d2;
        if (hv) dE[k] = -12.0 * d2 * dD[k];
        D[k] = -4.0 * d2 * d;
      }
      gemm(S, D, Gj, nj, ni, nj, 1.0, 1.0, 1, -1); // G_j += S E^T
      gemm(T, D, Gi, ni, nj, ni, 1.0, 1.0, 1, 1);  // G_i += T E
      if (hv) {
        double* Hj = HV + uo[j];
        double* Hi = HV + uo[i];
        // Product rule on the two gradient lines above: one term with the changed half-transform,
        // one with the changed E.
        gemm(dS, D, Hj, nj, ni, nj, 1.0, 1.0, 1, -1);
        gemm(S, dE, Hj, nj, ni, nj, 1.0, 1.0, 1, -1);
        gemm(dT, D, Hi, ni, nj, ni, 1.0, 1.0, 1, 1);
        gemm(T, dE, Hi, ni, nj, ni, 1.0, 1.0, 1, 1);
      }
    }
    // On-site term: the off-diagonal elements of U_i^T F_ii U_i.
    read_block(F, Fb, N, oi, oi, ni, ni);
    // The pair loop of block i is finished, so its buffers are free for F_ii U_i and U_i^T F_ii
    // U_i.
    double* P = S;
    double* X = T;
    gemm(Fb, Ui, P, ni, ni, ni, 1.0, 0.0, 1, 1);
    gemm(Ui, P, X, ni, ni, ni, 1.0, 0.0, -1, 1);
    if (hv) {
      const double* dUi = dU + uo[i];
      double* dP = dS;
      double* dX = dT;
      gemm(Fb, dUi, dP, ni, ni, ni, 1.0, 0.0, 1, 1);
      gemm(dUi, P, dX, ni, ni, ni, 1.0, 0.0, -1, 1);
      gemm(Ui, dP, dX, ni, ni, ni, 1.0, 1.0, -1, 1);
      // The doubling is linear, so the same call turns dX into the change of the doubled X; the
      // returned sum is dropped.
      double_offdiag(dX, ni);
    }
    // Must precede the gradient line, which needs X already doubled. U_i appears twice in U_i^T
    // F_ii U_i, and that factor 2 is the doubling, so the products below carry only A.
    sum += 0.5 * A * double_offdiag(X, ni);
    gemm(P, X, Gi, ni, ni, ni, A, 1.0, 1, 1);
    if (hv) {
      double* Hi = HV + uo[i];
      gemm(dS, X, Hi, ni, ni, ni, A, 1.0, 1, 1);
      gemm(P, dT, Hi, ni, ni, ni, A, 1.0, 1, 1);
    }
    // Quartic term of the transform itself.
    const i64 m = i64{ni} * ni;
    for (i64 k = 0; k < m; ++k) {
      const double u = Ui[k], u2 = u * u;
      Gi[k] -= 4.0 * B * u2 * u;
      sum -= B * u2 * u2;
      if (hv) HV[uo[i] + k] -= 12.0 * B * u2 * dU[uo[i] + k];
    }
  }
  // f is null when called for the Hessian-vector product, which has no use for the value.
  if (f != nullptr) *f = sum;
}

} // namespace

void oos_block_quartic_value_grad(double* f, double* G, const double* U, const double* F,
                                  const int* offsets, int count, double A, double B) {
  *f = 0.0;
  if (count < 1) return;
  block_quartic(f, G, nullptr, U, nullptr, F, offsets, count, A, B);
}

void oos_block_quartic_hessvec(double* G, double* HV, const double* U, const double* dU,
                               const double* F, const int* offsets, int count, double A,
                               double B) {
  if (count < 1) return;
  block_quartic(nullptr, G, HV, U, dU, F, offsets, count, A, B);
}

void oos_block_quartic_value_grad_rot(double* f, double* G_k, const double* U, const double* F,
                                      const int* offsets, int count, double A, double B) {
  *f = 0.0;
  if (count < 1) return;
  long Nc = 0;
  eigfit_block_sizes(&Nc, nullptr, nullptr, offsets, count);
  MemDoubles G(Nc);
  oos_block_quartic_value_grad(f, G.data(), U, F, offsets, count, A, B);
  mbfx_block_antisym_product(G_k, G.data(), U, offsets, count);
}

void oos_block_quartic_hessvec_rot(double* H_k, const double* U, const double* dk,
                                   const double* F, const int* offsets, int count, double A,
                                   double B) {
  if (count < 1) return;
  long Nc = 0;
  eigfit_block_sizes(&Nc, nullptr, nullptr, offsets, count);
  MemDoubles work(3 * Nc);
  double* dU = work.data();
  double* G = dU + Nc;
  double* HV = G + Nc;
  mbfx_block_apply_antisym(dU, U, dk, offsets, count);
  // Gives the gradient and the product in one sweep, both of which the rotation Hessian needs.
  oos_block_quartic_hessvec(G, HV, U, dU, F, offsets, count, A, B);
  mbfx_block_rotation_hessvec(H_k, G, HV, U, dU, dk, offsets, count);
}

void oos_blockdiag_transform(double* P, const double* Q, const double* U, const int* offsets,
                             int count) {
  if (count < 1) return;
  int nmax = 0;
  eigfit_block_sizes(nullptr, nullptr, &nmax, offsets, count);
  const int N = offsets[count];
  const i64 bs = i64{nmax} * nmax;
  MemDoubles work(2 * bs);
  double* S = work.data();
  double* T = S + bs;
  const std::vector<i64> uo = transform_offsets(offsets, count);
  for (int i = 0; i < count; ++i) {
    const int oi = offsets[i], ni = offsets[i + 1] - oi;
    if (ni < 1) continue;
    for (int j = 0; j <= i; ++j) {
      const int oj = offsets[j], nj = offsets[j + 1] - oj;
      if (nj < 1) continue;
      // Each block pair is read completely before its own result is written, and no pair touches
      // the elements of another, which is what lets P and Q be the same matrix.
      read_block(Q, T, N, oj, oi, nj, ni);
      gemm(T, U + uo[i], S, nj, ni, ni, 1.0, 0.0, 1, 1);
      // T has served as input by now and takes the result.
      gemm(U + uo[j], S, T, nj, nj, ni, 1.0, 0.0, -1, 1);
      mat_block_copy(P, T, N, N, 0, oj, oi, nj, ni, 0);
    }
  }
}

} // namespace talvero
