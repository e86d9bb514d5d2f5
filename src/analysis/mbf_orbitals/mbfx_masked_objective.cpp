/*
 * Evaluates the masked orbital objective with its analytic gradient, and checks that gradient by
 * central differences. The objective masks and normalises the coefficient rows, collects the terms
 * of f together with their derivatives by the normalised rows, and then carries these back through
 * the normalisation and the masks to the coefficients and centroids. The work arrays are reused
 * for different quantities along the way, so the order of the steps matters. The matrix products
 * stand outside the master's blocks because the other processes take part in them with null
 * arrays.
 */
#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"

#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace mbfx_masked_objective_impl {

using i64 = std::int64_t;

// Sum of squares of the packed m x m triangle after its diagonal is cleared.
double off_diagonal_squares(double* P, int m) {
  // Besides returning the sum, this prepares P for the gradient: with a zero diagonal, the product
  // of the rows with P sums over j != i only. The diagonal of row i sits at i(i+1)/2 + i =
  // i(i+3)/2, so row 2 has it at 5.
  double sum = 0.0;
  for (int i = 0; i < m; ++i) {
    P[i64{i} * (i + 3) / 2] = 0.0;
    for (int j = 0; j < i; ++j) {
      const double v = P[i64{i} * (i + 1) / 2 + j];
      sum += v * v;
    }
  }
  return sum;
}

} // namespace mbfx_masked_objective_impl

void mbfx_centroid_weights(double* W, const double* b, const double* R, const int* offs,
                           int nblk, int m, double a, double d) {
  const int n = offs[nblk];
  for (int i = 0; i < m; ++i)
    for (int A = 0; A < nblk; ++A) {
      double w = 0.0;
      mbfx_sphere_switch_hess(&w, nullptr, nullptr, b + 3 * i, R + 3 * A, a, d);
      std::fill(W + i64{i} * n + offs[A], W + i64{i} * n + offs[A + 1], w);
    }
}

// Adds to X, so the caller chooses the starting value; the objective starts from -b to get the
// offset of the centre. With x = 1, populations 0.25 and 0.75 on atoms at 0 and 2 along an axis
// add 1.5.
void mbfx_orbital_centroids(double* X, const double* P, const double* Q, const double* R,
                            const int* offs, int nblk, double x, int m) {
  const int n = offs[nblk];
  for (int i = 0; i < m; ++i)
    for (int A = 0; A < nblk; ++A) {
      const int lo = offs[A];
      const double t = x * vec_dot(P + i64{i} * n + lo, Q + i64{i} * n + lo, offs[A + 1] - lo);
      for (int k = 0; k < 3; ++k) X[3 * i + k] += t * R[3 * A + k];
    }
}

void mbfx_centroid_gradient(const double* X, double* Out, const double* In, const double* R,
                            const int* offs, int nblk, double x, int m) {
  const int n = offs[nblk];
  for (int i = 0; i < m; ++i)
    for (int A = 0; A < nblk; ++A) {
      const double* XA = X + 3 * i;
      const double* RA = R + 3 * A;
      const double t = x * (XA[0] * RA[0] + XA[1] * RA[1] + XA[2] * RA[2]);
      const int lo = offs[A];
      vec_axpy(Out + i64{i} * n + lo, In + i64{i} * n + lo, offs[A + 1] - lo, t);
    }
}

void mbfx_population_penalty_cols(double* f, double* G, const double* B, const int* offs,
                                  int nblk, int ncols, double x) {
  const int n = offs[nblk];
  for (int i = 0; i < ncols; ++i)
    mbfx_population_penalty(f, G + i64{i} * n, B + i64{i} * n, offs, nblk, x);
}

// Subtracting squares favours orbitals gathered on few atoms: with x = 1, populations (1, 0) lower
// f by 1 but (0.5, 0.5) by only 0.5. The factor 4 is 2t from the square times 2 B from t.
void mbfx_population_penalty(double* f, double* G, const double* B, const int* offs, int nblk,
                             double x) {
  for (int A = 0; A < nblk; ++A) {
    const int lo = offs[A], len = offs[A + 1] - lo;
    const double t = vec_dot(B + lo, B + lo, len);
    *f -= x * t * t;
    vec_axpy(G + lo, B + lo, len, -4.0 * x * t);
  }
}

void mbfx_weight_chain_centroid(const double* GW, double* Gb, const double* b, const double* R,
                                const int* offs, int nblk, double a, double d, int m) {
  const int n = offs[nblk];
  for (int i = 0; i < m; ++i)
    for (int A = 0; A < nblk; ++A) {
      double w = 0.0, g[3];
      mbfx_sphere_switch_hess(&w, g, nullptr, b + 3 * i, R + 3 * A, a, d);
      // The mask has one value for the whole atom block, so the derivatives of its functions can
      // be summed before the single gradient vector is applied.
      double sum = 0.0;
      for (int mu = offs[A]; mu < offs[A + 1]; ++mu) sum += GW[i64{i} * n + mu];
      for (int k = 0; k < 3; ++k) Gb[3 * i + k] += sum * g[k];
    }
}

int mbfx_masked_objective(double* f, double* G, double* Gb, const double* F, const double* B,
                          const double* b, double a, double d, double wE, double wf, double ws,
                          double wc, double wr, double wq, const double* R, const int* offs,
                          int nblk, int m) {
  using namespace mbfx_masked_objective_impl;
  const int n = offs[nblk];
  const i64 nm = i64{n} * m;
  const bool master = run_state.master;
  // S (later Phi), W, d, T (later D), then s, X (3 per row) and o.
  double* base = mem_take_doubles_master(i64{m} * (m + 1) / 2 + 3 * nm + 6 * i64{m});
  double *S = nullptr, *W = nullptr, *dm = nullptr, *T = nullptr, *s = nullptr, *X = nullptr;
  int zero_rows = 0;
  if (master) {
    S = base;
    W = S + i64{m} * (m + 1) / 2;
    dm = W + nm;
    T = dm + nm;
    s = T + nm;
    X = s + m;
    // Masked rows and their norms; a row masked out entirely stays 0.
    mbfx_centroid_weights(W, b, R, offs, nblk, m, a, d);
    for (i64 k = 0; k < nm; ++k) dm[k] = W[k] * B[k];
    for (int i = 0; i < m; ++i) {
      double* di = dm + i64{i} * n;
      const double c = vec_dot(di, di, n);
      s[i] = std::sqrt(c);
      if (c > 0.0)
        vec_scale(di, n, 1.0 / s[i]);
      else
        ++zero_rows;
    }
  }
  // Overlaps between the masked orbitals.
  mat_mult(dm, dm, S, m, n, m, 1.0, 0.0, -1, 1, 0);
  // The first term assigns f and the next product overwrites G, so callers need not clear either;
  // later terms add to them.
  if (master) *f = ws * off_diagonal_squares(S, m);
  mat_mult(dm, S, G, n, m, m, 2.0 * ws, 0.0, 1, 0, 1);
  // Energies and Fock couplings.
  mat_mult(F, dm, T, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(dm, T, S, m, n, m, 1.0, 0.0, -1, 1, 0);
  if (master) {
    // The energies are on the diagonal of Phi and must be read before off_diagonal_squares clears
    // it.
    for (int i = 0; i < m; ++i) *f += wE * S[i64{i} * (i + 3) / 2];
    vec_axpy(G, T, nm, 2.0 * wE);
    *f += wf * off_diagonal_squares(S, m);
  }
  // Last use of T as F d; its space holds D from here on, so this product cannot move below the
  // loop over the rows.
  mat_mult(T, S, G, n, m, m, 2.0 * wf, 1.0, 1, 0, 1);
  if (master) {
    // Atom populations and the distance of each orbital's centre from its
    // centroid.
    mbfx_population_penalty_cols(f, G, dm, offs, nblk, m, wq);
    for (int k = 0; k < 3 * m; ++k) X[k] = -b[k];
    mbfx_orbital_centroids(X, dm, dm, R, offs, nblk, 1.0, m);
    *f += wr * vec_dot(X, X, 3 * i64{m});
    // X = sum_A t_A R_A - b, so wr |X|^2 gives 2 wr X . R_A times 2 d, hence the factor 4 wr; the
    // derivative by b is -2 wr X.
    mbfx_centroid_gradient(X, G, dm, R, offs, nblk, 4.0 * wr, m);
    if (Gb)
      for (int k = 0; k < 3 * m; ++k) Gb[k] = -2.0 * wr * X[k];
    // Truncated weight D = B/s - d; G is df/dd with B/s held fixed, then
    // the chain through the normalisation gives df/du.
    double* D = T;
    for (int i = 0; i < m; ++i) {
      const i64 r = i64{i} * n;
      // Dividing by s would fail for such a row. D is cleared too because it enters the
      // coefficient gradient at the end.
      if (s[i] == 0.0) {
        std::fill_n(D + r, n, 0.0);
        std::fill_n(G + r, n, 0.0);
        continue;
      }
      for (int mu = 0; mu < n; ++mu) D[r + mu] = B[r + mu] / s[i] - dm[r + mu];
      *f += wc * vec_dot(D + r, D + r, n);
      vec_axpy(G + r, D + r, n, -2.0 * wc);
      // Turns df/dd into df/du: divide by s, then remove the part along d, since lengthening u
      // leaves d unchanged. G must be scaled before o is formed from it.
      vec_scale(G + r, n, 1.0 / s[i]);
      double o = -vec_dot(G + r, dm + r, n);
      vec_scale(D + r, n, 1.0 / s[i]);
      // s also appears in B/s, whose length changes with u; this adds -2 wc (D . B)/s^2 along d. D
      // already carries one factor 1/s here.
      const double mu_i = vec_dot(D + r, B + r, n) / s[i];
      o -= 2.0 * wc * mu_i;
      vec_axpy(G + r, dm + r, n, o);
    }
    // Dependence of the masks on the centroids (d is free now).
    if (Gb) {
      // u = W o B makes df/dW = B o df/du. This needs G before it becomes df/dB below, and it
      // destroys the normalised rows, which have no further use.
      double* GW = dm;
      for (i64 k = 0; k < nm; ++k) GW[k] = B[k] * G[k];
      mbfx_weight_chain_centroid(GW, Gb, b, R, offs, nblk, a, d, m);
    }
    // B acts through the mask and directly through B/s. For B = (1, 1), W = (1, 0) and the wc term
    // alone, s = 1 and D = (0, 1); G is (-2 wc, -2 wc) before this line and (-2 wc, 2 wc) after,
    // matching f = wc (B_2/B_1)^2.
    for (i64 k = 0; k < nm; ++k) G[k] = W[k] * G[k] + 2.0 * wc * D[k];
  }
  mem_give_master(base);
  return zero_rows;
}

double mbfx_masked_objective_fd_check(const double* F, double* B, double* b, const double* R,
                                      const int* offs, int nblk, double a, double d, double wE,
                                      double wf, double ws, double wc, double wr, double wq,
                                      int m) {
  const int n = offs[nblk];
  const i64 nm = i64{n} * m;
  const bool master = run_state.master;
  // A power of two is exact in binary, so forming the difference quotient adds no rounding from
  // the step itself.
  const double h = 1.0 / 65536.0;
  double* G = mem_take_doubles_master(nm + 3 * i64{m} + nm);
  double* Gb = master ? G + nm : nullptr;
  double* Gs = master ? Gb + 3 * m : nullptr; // gradient of the shifted points, unused
  double f = 0.0;
  mbfx_masked_objective(&f, G, Gb, F, B, b, a, d, wE, wf, ws, wc, wr, wq, R, offs, nblk, m);
  if (master) {
    std::printf("f = %14.10lf\n", f);
    std::printf("G:\n");
    out_print_matrix(G, n, m, 0);
    std::printf("g:\n");
    out_print_matrix(Gb, 3, m, 0);
    std::printf("\n");
  }
  double worst = 0.0;
  // One pass over the coefficients (x = B) and one over the centroids (x = b).
  for (int pass = 0; pass < 2; ++pass) {
    double* x = pass == 0 ? B : b;
    const double* g = pass == 0 ? G : Gb;
    const i64 count = pass == 0 ? nm : 3 * i64{m};
    const i64 line = pass == 0 ? n : 3;
    // The loop bounds come from the sizes alone, so the processes make equal numbers of collective
    // calls. Each coordinate costs two evaluations: 52 for n = 10 and m = 2 over both passes.
    for (i64 k = 0; k < count; ++k) {
      double fp = 0.0, fm = 0.0, saved = 0.0;
      if (master) {
        saved = x[k];
        x[k] = saved + h;
      }
      mbfx_masked_objective(&fp, Gs, nullptr, F, B, b, a, d, wE, wf, ws, wc, wr, wq, R, offs,
                            nblk, m);
      if (master) x[k] = saved - h;
      mbfx_masked_objective(&fm, Gs, nullptr, F, B, b, a, d, wE, wf, ws, wc, wr, wq, R, offs,
                            nblk, m);
      if (master) {
        // Writing back the saved value restores the coordinate bit for bit; adding h again could
        // leave a rounding error.
        x[k] = saved;
        const double diff = g[k] - (fp - fm) * 0.5 * 65536.0;
        worst = std::max(worst, std::fabs(diff));
        std::printf(" %12.8lf (%11.8lf)", g[k], diff);
        if (k % line == line - 1) std::printf("\n");
        std::fflush(stdout);
      }
    }
    if (master) std::printf("\n");
  }
  if (master) {
    std::printf("max=%9.2e\n", worst);
    std::fflush(stdout);
  }
  mem_give_master(G);
  return worst;
}

} // namespace talvero
