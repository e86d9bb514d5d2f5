// Localisation objective, gradient and Hessian-vector product under pivot
// normalisation, and the checks of its derivatives.
#include "analysis/mbf_orbitals/mbfx_loc_objective.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "analysis/mbf_orbitals/mbfx_sphere_objective.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Null stays null, so processes without the master's block never do arithmetic on a null pointer.
inline double* locobj_at(double* base, i64 k) { return base ? base + k : nullptr; }

// The packed triangle holds each pair once. With the diagonal zeroed beforehand, as the caller
// does, the result is the sum over i > j; for M = 3, three of the six entries count.
double locobj_packed_sumsq(const double* P, int M) {
  double s = 0.0;
  const i64 np = i64{M} * (M + 1) / 2;
  for (i64 q = 0; q < np; ++q) s += P[q] * P[q];
  return s;
}

// y_i = X_i with the pivot entry replaced by rho_i; returns rho_i.
double locobj_pivot_vector(double* y, const double* x, int p, int N) {
  double s = 0.0;
  for (int k = 0; k < N; ++k) {
    y[k] = x[k];
    if (k != p) s += x[k] * x[k];
  }
  // Needs s < 1, since callers divide by rho. For x = (0.6, 0.1, 0) and p = 1, s = 0.36 and rho =
  // 0.8, so y = (0.6, 0.8, 0) and the stored 0.1 is ignored.
  const double rho = std::sqrt(1.0 - s);
  y[p] = rho;
  return rho;
}

// The master's arrays of one evaluation: y, F y, the gradient, and the
// packed Phi and S; with a direction also dy, F dy, dPhi and dS.
struct LocobjWork {
  double* area = nullptr;
  double *y = nullptr, *Fy = nullptr, *g = nullptr, *Phi = nullptr, *S = nullptr;
  double *dy = nullptr, *Fdy = nullptr, *H = nullptr, *dPhi = nullptr, *dS = nullptr;
  double *rho = nullptr, *drho = nullptr;
  LocobjWork(int N, int M, bool second) {
    const i64 nm = i64{N} * M, np = i64{M} * (M + 1) / 2;
    // Must agree with the offsets below. For N = 4 and M = 2, nm = 8 and np = 3, which gives 34
    // doubles, or 64 with a direction; dS then starts at 61 and ends at 64.
    const i64 total = (second ? 6 : 3) * nm + (second ? 4 : 2) * np + 2 * i64{M};
    area = mem_take_doubles_master(total > 0 ? total : 1);
    y = locobj_at(area, 0);
    Fy = locobj_at(area, nm);
    g = locobj_at(area, 2 * nm);
    Phi = locobj_at(area, 3 * nm);
    S = locobj_at(area, 3 * nm + np);
    rho = locobj_at(area, 3 * nm + 2 * np);
    drho = locobj_at(area, 3 * nm + 2 * np + M);
    // Without a direction the second group of pointers stays null and must not be used.
    if (!second) return;
    const i64 o = 3 * nm + 2 * np + 2 * i64{M};
    dy = locobj_at(area, o);
    Fdy = locobj_at(area, o + nm);
    H = locobj_at(area, o + 2 * nm);
    dPhi = locobj_at(area, o + 3 * nm);
    dS = locobj_at(area, o + 3 * nm + np);
  }
  ~LocobjWork() { mem_give_master(area); }
  // A copy would give the same block back twice.
  LocobjWork(const LocobjWork&) = delete;
  LocobjWork& operator=(const LocobjWork&) = delete;
};

// P (packed) = T + T^T of the dense M x M T.
void locobj_symmetrise(double* P, const double* T, int M) {
  // Diagonal entries come out as 2 T_ii; the callers zero them afterwards.
  for (int i = 0; i < M; ++i)
    for (int j = 0; j <= i; ++j)
      P[i64{i} * (i + 1) / 2 + j] = T[i + i64{j} * M] + T[j + i64{i} * M];
}

} // namespace

// Adds to G, which must already hold the other terms. A positive x rewards weight gathered in one
// block: u = (0.6, 0.8) lowers the energy by x when both entries share a block, but by 0.5392 x
// when each has its own.
void mbfx_block_loc_penalty(double* energy, double* G, const double* u, const int* r, int nblk,
                            double x) {
  for (int b = 0; b < nblk; ++b) {
    double w = 0.0;
    for (int k = r[b]; k < r[b + 1]; ++k) w += u[k] * u[k];
    if (energy) *energy -= x * w * w;
    for (int k = r[b]; k < r[b + 1]; ++k) G[k] += -4.0 * x * w * u[k];
  }
}

// Differentiates -4x w u along v: the change of u gives the first term, and the change 2 (u.v) of
// w gives the second. Here v is the change of u itself, so under pivot normalisation its pivot
// entry must already be the change of rho.
void mbfx_block_loc_hessvec(double* Hv, const double* u, const double* v, const int* r, int nblk,
                            double x) {
  for (int b = 0; b < nblk; ++b) {
    double w = 0.0, uv = 0.0;
    for (int k = r[b]; k < r[b + 1]; ++k) {
      w += u[k] * u[k];
      uv += u[k] * v[k];
    }
    for (int k = r[b]; k < r[b + 1]; ++k) Hv[k] += -4.0 * x * w * v[k] - 8.0 * x * uv * u[k];
  }
}

void mbfx_loc_energy_gradient(double* energy, double* D, const double* F, const double* X,
                              const int* r, const int* pivots, double a, double b, double c,
                              double h, int N, int M, int nblk) {
  // An empty problem sets the energy on the master, leaves D untouched and skips the products on
  // every process.
  if (M < 1 || N < 1) {
    if (run_state.master) *energy = 0.0;
    return;
  }
  const i64 nm = i64{N} * M;
  LocobjWork w(N, M, false);
  if (run_state.master)
    for (int i = 0; i < M; ++i)
      w.rho[i] = locobj_pivot_vector(w.y + i64{i} * N, X + i64{i} * N, pivots[i], N);
  mat_mult(F, w.y, w.Fy, N, N, M, 1.0, 0.0, 0, 1, 1);
  mat_mult(w.y, w.Fy, w.Phi, M, N, M, 1.0, 0.0, -1, 1, 0);
  mat_mult(w.y, w.y, w.S, M, N, M, 1.0, 0.0, -1, 1, 0);
  double E = 0.0;
  if (run_state.master) {
    // The trace is read before the diagonal is zeroed. Entry i (i + 3) / 2 is the packed diagonal:
    // 0, 2, 5 for i = 0, 1, 2.
    for (int i = 0; i < M; ++i) E += a * w.Phi[i64{i} * (i + 3) / 2];
    // The coupling and overlap sums run over i > j only. Zeroed diagonals keep the self terms out
    // of both the energy and the gradient products below.
    mbfx_zero_packed_diagonal(w.Phi, M);
    mbfx_zero_packed_diagonal(w.S, M);
    E += b * locobj_packed_sumsq(w.Phi, M) + c * locobj_packed_sumsq(w.S, M);
    // Sets g rather than adding to it, so it must precede the products, which accumulate onto it.
    for (i64 q = 0; q < nm; ++q) w.g[q] = 2.0 * a * w.Fy[q];
  }
  // Each pair occurs once in the energy, so the derivative of b Phi_ij^2 with respect to y_i is 2b
  // Phi_ij F y_j, with no further factor of two.
  mat_mult(w.Fy, w.Phi, w.g, N, M, M, 2.0 * b, 1.0, 1, 0, 1);
  mat_mult(w.y, w.S, w.g, N, M, M, 2.0 * c, 1.0, 1, 0, 1);
  if (!run_state.master) return;
  for (int i = 0; i < M; ++i) {
    const double* yi = w.y + i64{i} * N;
    double* gi = w.g + i64{i} * N;
    // The penalty has to be in gi before f is formed, because f needs the complete derivative with
    // respect to the pivot component.
    mbfx_block_loc_penalty(&E, gi, yi, r, nblk, h);
    const int p = pivots[i];
    const double f = gi[p] / w.rho[i];
    double* Di = D + i64{i} * N;
    // Chain rule with d rho / dX_k = -X_k / rho: moving X_k also moves the pivot component.
    for (int k = 0; k < N; ++k) Di[k] = gi[k] - f * yi[k];
    // The line above cancels here only up to rounding; the pivot entry has to be exactly 0.
    Di[p] = 0.0;
  }
  *energy = E;
}

void mbfx_loc_hessvec(double* Hv, const double* F, const double* X, const double* v,
                      const int* r, const int* pivots, double a, double b, double c, double h,
                      int N, int M, int nblk) {
  if (M < 1 || N < 1) return;
  const i64 nm = i64{N} * M;
  LocobjWork w(N, M, true);
  // Dense M x M scratch for the unsymmetric halves dy^T F y and dy^T y.
  double* T = mem_take_doubles_master(i64{M} * M);
  if (run_state.master)
    for (int i = 0; i < M; ++i) {
      const int p = pivots[i];
      const double* xi = X + i64{i} * N;
      const double* vi = v + i64{i} * N;
      double* dyi = w.dy + i64{i} * N;
      w.rho[i] = locobj_pivot_vector(w.y + i64{i} * N, xi, p, N);
      double t = 0.0;
      for (int k = 0; k < N; ++k) {
        dyi[k] = vi[k];
        if (k != p) t += xi[k] * vi[k];
      }
      // Derivative of rho along v. With x = 0.6 and v = 1 in the only other entry, rho = 0.8 and
      // drho = -0.75.
      w.drho[i] = -t / w.rho[i];
      // Replaces whatever v holds at the pivot, so dy is the true first-order change of y.
      dyi[p] = w.drho[i];
    }
  mat_mult(F, w.y, w.Fy, N, N, M, 1.0, 0.0, 0, 1, 1);
  mat_mult(F, w.dy, w.Fdy, N, N, M, 1.0, 0.0, 0, 1, 1);
  mat_mult(w.y, w.Fy, w.Phi, M, N, M, 1.0, 0.0, -1, 1, 0);
  mat_mult(w.y, w.y, w.S, M, N, M, 1.0, 0.0, -1, 1, 0);
  mat_mult(w.dy, w.Fy, T, M, N, M, 1.0, 0.0, -1, 1, 1);
  // As F is symmetric, y^T F dy is the transpose of T, which saves a second product. T is reused
  // for dS, so dPhi must be finished first.
  if (run_state.master) locobj_symmetrise(w.dPhi, T, M);
  mat_mult(w.dy, w.y, T, M, N, M, 1.0, 0.0, -1, 1, 1);
  if (run_state.master) {
    locobj_symmetrise(w.dS, T, M);
    mbfx_zero_packed_diagonal(w.Phi, M);
    mbfx_zero_packed_diagonal(w.S, M);
    mbfx_zero_packed_diagonal(w.dPhi, M);
    mbfx_zero_packed_diagonal(w.dS, M);
    for (i64 q = 0; q < nm; ++q) {
      // The gradient is rebuilt here as well, because the curvature of rho multiplies its pivot
      // component.
      w.g[q] = 2.0 * a * w.Fy[q];
      w.H[q] = 2.0 * a * w.Fdy[q];
    }
  }
  // From here g gathers the gradient terms and H their derivatives along dy. By the product rule
  // each pair term gives H two parts, one from the changed matrix and one from the changed
  // vectors.
  mat_mult(w.Fy, w.Phi, w.g, N, M, M, 2.0 * b, 1.0, 1, 0, 1);
  mat_mult(w.Fy, w.dPhi, w.H, N, M, M, 2.0 * b, 1.0, 1, 0, 1);
  mat_mult(w.Fdy, w.Phi, w.H, N, M, M, 2.0 * b, 1.0, 1, 0, 1);
  mat_mult(w.y, w.S, w.g, N, M, M, 2.0 * c, 1.0, 1, 0, 1);
  mat_mult(w.y, w.dS, w.H, N, M, M, 2.0 * c, 1.0, 1, 0, 1);
  mat_mult(w.dy, w.S, w.H, N, M, M, 2.0 * c, 1.0, 1, 0, 1);
  if (run_state.master)
    for (int i = 0; i < M; ++i) {
      const i64 o = i64{i} * N;
      const double *yi = w.y + o, *dyi = w.dy + o;
      double *gi = w.g + o, *Hi = w.H + o, *out = Hv + o;
      // Only the gradient is wanted, so no energy is passed. It must be complete before gamma is
      // read.
      mbfx_block_loc_penalty(nullptr, gi, yi, r, nblk, h);
      mbfx_block_loc_hessvec(Hi, yi, dyi, r, nblk, h);
      // Second-order chain rule of the pivot: y_p = rho(X).
      const int p = pivots[i];
      const double rho = w.rho[i], drho = w.drho[i], gamma = gi[p];
      // fdy is the factor f of the gradient, and fy is its derivative along v. Differentiating g_k
      // - f y_k gives the three terms of the next line.
      const double fy = Hi[p] / rho - gamma * drho / (rho * rho), fdy = gamma / rho;
      for (int k = 0; k < N; ++k) out[k] = Hi[k] - fdy * dyi[k] - fy * yi[k];
      out[p] = 0.0;
    }
  // T was taken after the block of w and is given back before the destructor of w releases that
  // one.
  mem_give_master(T);
}

// Variant 0 ignores hdiag, q, the sphere data and the coordinates, while the sphere objective does
// not receive h. Any nonzero variant selects the latter, including the -1 set by mbfx_loc_run.
int mbfx_loc_terms_energy_gradient(const mbfx_loc_terms& t, double* energy, double* G,
                                   double* hdiag, const double* F, const double* X,
                                   const int* r, const int* pivots, int N, int M, int nblk) {
  if (t.variant == 0) {
    mbfx_loc_energy_gradient(energy, G, F, X, r, pivots, t.a, t.b, t.c, t.h, N, M, nblk);
    return 0;
  }
  return mbfx_sphere_objective_hdiag(energy, G, hdiag, F, X, t.centres, t.xyz, r, pivots, N, M,
                                     nblk, t.p0, t.p1, t.a, t.b, t.c, t.q);
}

// Selects by the same test as the energy, so the same t gives a product that belongs to that
// gradient.
int mbfx_loc_terms_hessvec(const mbfx_loc_terms& t, double* Hv, const double* F,
                           const double* X, const double* v, const int* r, const int* pivots,
                           int N, int M, int nblk) {
  if (t.variant == 0) {
    mbfx_loc_hessvec(Hv, F, X, v, r, pivots, t.a, t.b, t.c, t.h, N, M, nblk);
    return 0;
  }
  return mbfx_sphere_hessvec(Hv, F, X, v, t.centres, t.xyz, r, pivots, N, M, nblk, t.p0, t.p1,
                             t.a, t.b, t.c, t.q);
}

// Overwrites X in place; locsolve_finish saves X first and restores it after printing.
int mbfx_loc_terms_weight_vectors(const mbfx_loc_terms& t, double* X, const int* r, int N,
                                  int M, int nblk) {
  double* u = mem_take_doubles(N > 0 ? N : 1);
  int empty = 0;
  for (int i = 0; i < M; ++i) {
    double* xi = X + i64{i} * N;
    // The mask is formed from the unweighted vector, so this must precede the multiplication of
    // xi.
    mbfx_orbital_sphere_mask(u, nullptr, nullptr, nullptr, nullptr, nullptr, t.p0, t.p1, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, xi, nullptr, t.xyz, r,
                             nblk, 0);
    double s = 0.0;
    for (int k = 0; k < N; ++k) {
      xi[k] *= u[k];
      s += xi[k] * xi[k];
    }
    // Guards the division: a vector that the mask reduces to zero stays zero and is counted.
    if (s > 0.0) {
      const double f = 1.0 / std::sqrt(s);
      for (int k = 0; k < N; ++k) xi[k] *= f;
    } else {
      ++empty;
    }
  }
  mem(u, 0, -1);
  return empty;
}

} // namespace talvero
