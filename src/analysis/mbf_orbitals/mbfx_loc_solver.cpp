// Truncated-Newton solver of the localisation objective and the analysis of
// the type codes 400 - 499 built on it.
#include "analysis/mbf_orbitals/mbfx_loc_solver.hpp"

#include "analysis/mbf_orbitals/mbfx_loc_objective.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kLocStepCap = 0.0625; // largest move of one vector per outer iteration
constexpr double kLocCurvFloor = 0.001;
constexpr int kLocInnerMax = 64;

inline double* locsolve_at(double* base, i64 k) { return base ? base + k : nullptr; }

// The master's work space of one solve.
struct LocSolveWork {
  double* area = nullptr;
  double *g = nullptr, *x = nullptr, *gr = nullptr, *v = nullptr, *Hv = nullptr, *p = nullptr,
         *Hp = nullptr, *saved = nullptr, *FX = nullptr, *e = nullptr, *Phi = nullptr,
         *S = nullptr, *D = nullptr;
  int* piv = nullptr;
  LocSolveWork(int N, int M) {
    const i64 nm = i64{N} * M, mp = i64{M} * (M + 1) / 2, np = i64{N} * (N + 1) / 2;
    // Pivots stored behind the doubles, N ints in N/2 + 1 doubles.
    const i64 total = 9 * nm + M + 2 * mp + np + N / 2 + 1;
    area = mem_take_doubles_master(total);
    if (!area) return;
    double* at = area;
    for (double** q : {&g, &x, &gr, &v, &Hv, &p, &Hp, &saved, &FX}) {
      *q = at;
      at += nm;
    }
    e = at;
    Phi = e + M;
    S = Phi + mp;
    D = S + mp;
    piv = reinterpret_cast<int*>(D + np);
  }
  ~LocSolveWork() { mem_give_master(area); }
  LocSolveWork(const LocSolveWork&) = delete;
  LocSolveWork& operator=(const LocSolveWork&) = delete;
};

// Largest Euclidean norm of the M vectors of length N of A.
double locsolve_max_norm(const double* A, int N, int M) {
  double m = 0.0;
  for (int i = 0; i < M; ++i) {
    double s = 0.0;
    for (int k = 0; k < N; ++k) s += A[i64{i} * N + k] * A[i64{i} * N + k];
    m = std::fmax(m, std::sqrt(s));
  }
  return m;
}

// Pivot of each of the count vectors (first largest |component|), the vector
// negated when that component is negative.
void locsolve_pivots(double* X, int* piv, int N, int count) {
  for (int i = 0; i < count; ++i) {
    double* xi = X + i64{i} * N;
    int k0 = 0;
    for (int k = 1; k < N; ++k)
      if (std::fabs(xi[k]) > std::fabs(xi[k0])) k0 = k;
    piv[i] = k0;
    if (xi[k0] < 0.0)
      for (int k = 0; k < N; ++k) xi[k] = -xi[k];
  }
}

// Every vector made of unit length; a zero vector is left as it is.
void locsolve_normalise(double* X, int N, int count) {
  for (int i = 0; i < count; ++i) {
    double* xi = X + i64{i} * N;
    const double s = std::sqrt(vec_dot(xi, xi, N));
    if (s > 0.0)
      for (int k = 0; k < N; ++k) xi[k] /= s;
  }
}

// The pivot component made to follow from unit length: sqrt(1 - s) with s
// the squared norm of the others, or the vector scaled by 1/sqrt(s) (pivot
// 0) when s >= 1.
void locsolve_pivot_renormalise(double* X, const int* piv, int N, int M) {
  for (int i = 0; i < M; ++i) {
    double* xi = X + i64{i} * N;
    xi[piv[i]] = 0.0;
    const double s = vec_dot(xi, xi, N);
    if (s < 1.0) {
      xi[piv[i]] = std::sqrt(1.0 - s);
    } else {
      const double f = 1.0 / std::sqrt(s);
      for (int k = 0; k < N; ++k) xi[k] *= f;
    }
  }
}

// Masked vectors without weight inside their spheres enter with weight 0;
// the run says how many there are.
void locsolve_report_empty(int count) {
  if (count > 0) std::printf(" %d vectors have no weight inside their spheres\n", count);
}

int locsolve_share(int status) {
  message(&status, 1, MSG_INT, 0, 'b');
  return status;
}

// Conjugate gradients on H x = -g with unit directions; x and the residual
// gr = g + H x on the master. Ends at 64 iterations or a nonzero status.
void locsolve_inner(LocSolveWork& w, const mbfx_loc_terms& t, const double* F, const double* X,
                    const int* r, int N, int M, int nblk, double tol) {
  const i64 L = i64{N} * M;
  double pHp = 0.0;
  for (int it = 0; it < kLocInnerMax; ++it) {
    if (run_state.master) {
      for (i64 k = 0; k < L; ++k) w.v[k] = w.gr[k];
      if (it > 0) {
        const double f = vec_dot(w.v, w.Hp, L) / pHp;
        for (i64 k = 0; k < L; ++k) w.v[k] -= f * w.p[k];
      }
      const double vn = std::sqrt(vec_dot(w.v, w.v, L));
      if (vn > 0.0)
        for (i64 k = 0; k < L; ++k) w.v[k] /= vn;
    }
    mbfx_loc_terms_hessvec(t, w.Hv, F, X, w.v, r, w.piv, N, M, nblk);
    int status = 0;
    if (run_state.master) {
      const double xg = vec_dot(w.v, w.gr, L), xy = vec_dot(w.v, w.Hv, L);
      double alpha = -xg / std::fmax(xy, kLocCurvFloor);
      const double vmax = locsolve_max_norm(w.v, N, M);
      bool capped = false;
      if (std::fabs(alpha) * vmax > kLocStepCap) {
        alpha *= kLocStepCap / (std::fabs(alpha) * vmax);
        capped = true;
      }
      std::printf("xg=%12.8lf xy=%12.8lf\n", xg, xy);
      for (i64 k = 0; k < L; ++k) {
        w.x[k] += alpha * w.v[k];
        w.gr[k] += alpha * w.Hv[k];
      }
      std::swap(w.p, w.v);
      std::swap(w.Hp, w.Hv);
      pHp = xy;
      // A capped step reaches the largest move: it ends the loop even when
      // rounding leaves its length just below the cap.
      if (capped || locsolve_max_norm(w.x, N, M) > kLocStepCap)
        status = -1;
      else if (locsolve_max_norm(w.gr, N, M) <= tol)
        status = 1;
      else if (xy <= kLocCurvFloor)
        status = -2;
    }
    if (locsolve_share(status) != 0) return;
  }
}

// The closing report: "C:", "S:", "F:" and "D:" of the (weighted) vectors,
// then the vectors sorted by their diagonal energies.
void locsolve_finish(LocSolveWork& w, const mbfx_loc_terms& t, double* X, const double* F,
                     const int* r, int N, int M, int nblk) {
  const i64 L = i64{N} * M;
  if (run_state.master) {
    for (i64 k = 0; k < L; ++k) w.saved[k] = X[k];
    if (t.variant) locsolve_report_empty(mbfx_loc_terms_weight_vectors(t, X, r, N, M, nblk));
  }
  mat_mult(F, X, w.FX, N, N, M, 1.0, 0.0, 0, 1, 1);
  mat_mult(X, w.FX, w.Phi, M, N, M, 1.0, 0.0, -1, 1, 0);
  mat_mult(X, X, w.S, M, N, M, 1.0, 0.0, -1, 1, 0);
  mat_mult(X, X, w.D, N, M, N, 1.0, 0.0, 1, -1, 0);
  if (!run_state.master) return;
  std::printf("C:\n");
  out_print_matrix(X, N, M, 0);
  std::printf("S:\n");
  out_print_matrix(w.S, M, 0, 0);
  std::printf("F:\n");
  out_print_matrix(w.Phi, M, 0, 0);
  std::printf("D:\n");
  out_print_matrix(w.D, N, 0, 0);
  for (i64 k = 0; k < L; ++k) X[k] = w.saved[k];
  for (int i = 0; i < M; ++i) w.e[i] = w.Phi[i64{i} * (i + 3) / 2];
  eig_sort_vectors(X, w.e, N, M, 1);
  std::fflush(stdout);
}

} // namespace

void mbfx_loc_solve(double* X, const double* F, const double* coordinates, const double* params,
                    const int* r, int M, double a, double b, double c, double h, double q,
                    double tol, int nblk, int variant, int maxit) {
  const int N = r[nblk];
  if (N < 1) return;
  // More vectors than the set holds cannot be optimised: all of them are.
  if (M < 1 || M > N) M = N;
  const i64 L = i64{N} * M;
  mbfx_loc_terms t;
  t.a = a;
  t.b = b;
  t.c = c;
  t.h = h;
  t.q = q;
  t.p0 = params[0];
  t.p1 = params[1];
  t.variant = variant;
  t.xyz = coordinates;
  LocSolveWork w(N, M);
  if (run_state.master) {
    locsolve_normalise(X, N, N);
    locsolve_pivots(X, w.piv, N, N);
  }
  for (int it = 0; it < maxit; ++it) {
    double E = 0.0;
    const int empty = mbfx_loc_terms_energy_gradient(t, &E, w.g, nullptr, F, X, r, w.piv, N, M, nblk);
    int status = 0;
    if (run_state.master) {
      locsolve_report_empty(empty);
      const double gmax = locsolve_max_norm(w.g, N, M);
      std::printf("E=%14.10lf g=%12.8lf\n", E, gmax);
      std::fflush(stdout);
      for (i64 k = 0; k < L; ++k) {
        w.gr[k] = w.g[k];
        w.x[k] = 0.0;
      }
      status = gmax <= tol ? 1 : 0;
    }
    if (locsolve_share(status) != 0) break;
    locsolve_inner(w, t, F, X, r, N, M, nblk, tol);
    if (!run_state.master) continue;
    std::printf("x=%12.10lf\n", locsolve_max_norm(w.x, N, M));
    for (i64 k = 0; k < L; ++k) X[k] += w.x[k];
    locsolve_pivot_renormalise(X, w.piv, N, M);
    locsolve_pivots(X, w.piv, N, M);
    std::printf("k:");
    out_print_int_matrix(w.piv, 1, M, 0);
    std::fflush(stdout);
  }
  locsolve_finish(w, t, X, F, r, N, M, nblk);
}

void mbfx_loc_run(const double* F, const double* coordinates, const int* r, const double* params,
                  int No, int nblk) {
  const int N = r[nblk];
  if (N < 1) return;
  int variant = 0;
  if (run_state.master) variant = params[0] > 0.0 ? -1 : 0;
  variant = locsolve_share(variant);
  const i64 np = i64{N} * (N + 1) / 2, nn = i64{N} * N;
  double* Fc = mem_take_doubles_master(np + nn + N);
  double* X = Fc ? Fc + np : nullptr;
  double* e = Fc ? X + nn : nullptr;
  if (run_state.master)
    for (i64 k = 0; k < np; ++k) Fc[k] = F[k];
  eig_sym_mpi(Fc, X, e, N);
  if (run_state.master) {
    double E = 0.0;
    for (int i = 0; i < No && i < N; ++i) E += e[i];
    std::printf("E=%14.10lf\n", E);
    std::printf("e:\n");
    out_print_matrix(e, N, 1, 0);
    for (i64 k = 0; k < nn; ++k) X[k] = 0.0;
    for (int i = 0; i < N; ++i) X[i64{i} * (N + 1)] = 1.0;
  }
  const double h = variant ? 0.0 : 0.0625;
  mbfx_loc_solve(X, F, coordinates, params, r, 0, 0.0, 1.0, 8.0, h, 0.5, 1e-8, nblk, variant,
                 512);
  mbfx_loc_solve(X, F, coordinates, params, r, No, 1.0, 1.0, 8.0, h, 0.5, 1e-8, nblk, variant,
                 512);
  mem_give_master(Fc);
}

} // namespace talvero
