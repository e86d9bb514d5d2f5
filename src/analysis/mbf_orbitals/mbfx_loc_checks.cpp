// Developer checks of the localisation objective: the full Hessian from
// Hessian-vector products with its symmetry defect and eigenpairs, and
// central differences of the energy and the gradient.
#include "analysis/mbf_orbitals/mbfx_loc_objective.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Central differences have an error of order step squared, while rounding in E is divided by the
// step, so a smaller step does not give ever better digits.
constexpr double kLocFdStep = 1e-4;

// Every process: stops the run, with the need named, unless the master's
// memory stack holds `doubles` more doubles.
void loccheck_require_memory(i64 doubles, const char* what) {
  // Processes other than the master keep this 1 only until the master's verdict arrives below.
  int fits = 1;
  if (run_state.master) {
    i64 left = 0;
    // The remaining room arrives in bytes. With 1128 bytes left, (1128 - 128) / 8 allows 125
    // doubles.
    mem(&left, 0, 'm');
    // A block is rounded up to 64 bytes and must stay strictly below the top.
    fits = doubles <= (left - 128) / 8 ? 1 : 0;
    if (!fits) {
      std::printf("\n %s needs %lld doubles (%.1lf MiB) of work space; the memory stack has"
                  " %.1lf MiB left\n",
                  what, static_cast<long long>(doubles), doubles * 8.0 / 1048576.0,
                  static_cast<double>(left) / 1048576.0);
      std::fflush(stdout);
    }
  }
  // The master's verdict goes to every process, so that all of them stop together or all go on to
  // the collective calls.
  message(&fits, 1, MSG_INT, 0, 'b');
  if (!fits) run_stop_all();
}

// Evaluates the undisplaced X and leaves its gradient in G, which both checks use afterwards. The
// evaluation is collective, so it comes before the return of the other processes.
void loccheck_print_start(const mbfx_loc_terms& t, double* G, const double* F, const double* X,
                          const int* r, const int* pivots, int N, int M, int nblk) {
  double E = 0.0;
  mbfx_loc_terms_energy_gradient(t, &E, G, nullptr, F, X, r, pivots, N, M, nblk);
  if (!run_state.master) return;
  std::printf("f=%14.10lf\n", E);
  std::printf("G:\n");
  out_print_matrix(G, N, M, 0);
}

// Only the pointers to xyz and centres are stored, so both arrays must outlive the returned terms.
mbfx_loc_terms loccheck_terms(double* centres, const double* xyz, double a, double b, double c,
                              double h, double q, double p0, double p1, int variant) {
  mbfx_loc_terms t;
  t.a = a;
  t.b = b;
  t.c = c;
  t.h = h;
  t.q = q;
  t.p0 = p0;
  t.p1 = p1;
  t.variant = variant;
  t.xyz = xyz;
  t.centres = centres;
  return t;
}

} // namespace

void mbfx_loc_hessian_check(const double* F, const double* X, double* centres,
                            const double* xyz, const int* r, const int* pivots, double a,
                            double b, double c, double h, double q, double p0, double p1, int N,
                            int M, int nblk, int variant) {
  const mbfx_loc_terms t = loccheck_terms(centres, xyz, a, b, c, h, q, p0, p1, variant);
  // The products are formed in 64 bits, because L * L leaves the int range once L passes 46340.
  // For N = 3 and M = 2, L = 6, LL = 36 and Lp = 21.
  const i64 L = i64{N} * M, LL = L * L, Lp = L * (L + 1) / 2;
  if (L < 1) return;
  // G, the unit vector, H (dense), its packed copy, the eigenvectors and
  // eigenvalues.
  const i64 need = 3 * L + 2 * LL + Lp + 64;
  // The test comes before the allocation, so a problem that is too large ends with the printed
  // need. For L = 6 the need is 18 + 72 + 21 + 64 = 175 doubles.
  loccheck_require_memory(need, "the full Hessian of the localisation objective");
  double* G = mem_take_doubles_master(need);
  double* e = G ? G + L : nullptr;
  double* H = G ? e + L : nullptr;
  double* P = G ? H + LL : nullptr;
  double* V = G ? P + Lp : nullptr;
  double* w = G ? V + LL : nullptr;
  loccheck_print_start(t, G, F, X, r, pivots, N, M, nblk);
  // The product with unit vector k is column k of the Hessian. Every process runs the loop because
  // each product is collective, but only the master fills e. In variant 0 a pivot entry of e plays
  // no part, so its column is zero and each vector adds a zero eigenvalue.
  for (i64 k = 0; k < L; ++k) {
    if (run_state.master) {
      for (i64 l = 0; l < L; ++l) e[l] = 0.0;
      e[k] = 1.0;
    }
    mbfx_loc_terms_hessvec(t, H ? H + k * L : nullptr, F, X, e, r, pivots, N, M, nblk);
  }
  if (run_state.master) {
    double asym = 0.0;
    for (i64 k = 0; k < L; ++k)
      for (i64 l = 0; l <= k; ++l) {
        // H[k + l * L] comes from product l and H[l + k * L] from product k, so their difference
        // tests two separate evaluations against each other.
        asym = std::fmax(asym, std::fabs(H[k + l * L] - H[l + k * L]));
        P[k * (k + 1) / 2 + l] = H[k + l * L];
      }
    std::printf("asymm=%14.12lf\n", asym);
    std::printf("H:\n");
    out_print_matrix(P, static_cast<int>(L), 0, 0);
  }
  eig_sym_mpi(P, V, w, static_cast<int>(L));
  if (run_state.master) {
    for (i64 k = 0; k < L; ++k) {
      double gk = 0.0;
      // The gradient's component along eigenvector k. At a stationary point all of these vanish,
      // and a negative h then marks a direction in which the energy falls.
      for (i64 l = 0; l < L; ++l) gk += G[l] * V[k * L + l];
      std::printf("h=%12.8lf g=%12.8lf\n", w[k], gk);
      out_print_matrix(V + k * L, N, M, 0);
    }
    std::fflush(stdout);
  }
  // G is the start of the one block that holds all six arrays, so this releases them together.
  mem_give_master(G);
}

void mbfx_loc_fd_check(const double* F, double* X, double* centres, const double* xyz,
                       const int* r, const int* pivots, double a, double b, double c, double h,
                       double q, double p0, double p1, int N, int M, int nblk, int variant) {
  const mbfx_loc_terms t = loccheck_terms(centres, xyz, a, b, c, h, q, p0, p1, variant);
  const i64 L = i64{N} * M;
  if (L < 1) return;
  // G0, G+, G-, the unit vector and the analytic column.
  double* G0 = mem_take_doubles_master(5 * L);
  double* Gp = G0 ? G0 + L : nullptr;
  double* Gm = G0 ? Gp + L : nullptr;
  double* e = G0 ? Gm + L : nullptr;
  double* Y = G0 ? e + L : nullptr;
  loccheck_print_start(t, G0, F, X, r, pivots, N, M, nblk);
  double max_g = 0.0, max_h = 0.0;
  for (int j = 0; j < M; ++j)
    for (int i = 0; i < N; ++i) {
      const i64 k = i64{j} * N + i;
      if (run_state.master) {
        for (i64 l = 0; l < L; ++l) e[l] = 0.0;
        e[k] = 1.0;
      }
      // The analytic column belongs to the undisplaced X, so it is formed before the element is
      // moved.
      mbfx_loc_terms_hessvec(t, Y, F, X, e, r, pivots, N, M, nblk);
      double Ep = 0.0, Em = 0.0, x0 = 0.0;
      if (run_state.master) {
        // The old value is kept and written back, since adding and subtracting the step could
        // leave a rounding error in the caller's X.
        x0 = X[k];
        X[k] = x0 + kLocFdStep;
      }
      mbfx_loc_terms_energy_gradient(t, &Ep, Gp, nullptr, F, X, r, pivots, N, M, nblk);
      if (run_state.master) X[k] = x0 - kLocFdStep;
      mbfx_loc_terms_energy_gradient(t, &Em, Gm, nullptr, F, X, r, pivots, N, M, nblk);
      // The other processes stay in the loop, because the next element needs them again for its
      // three collective evaluations.
      if (!run_state.master) continue;
      X[k] = x0;
      const double d = (Ep - Em) / (2.0 * kLocFdStep);
      for (i64 l = 0; l < L; ++l) {
        const double num = (Gp[l] - Gm[l]) * (0.5 / kLocFdStep);
        // The maximum covers the whole column, while the printed line shows its diagonal element
        // only.
        max_h = std::fmax(max_h, std::fabs(num - Y[l]));
        // The slot of G+ is reused to carry the numerical diagonal element to the print below;
        // later l read other slots.
        if (l == k) Gp[l] = num;
      }
      max_g = std::fmax(max_g, std::fabs(d - G0[k]));
      std::printf(" %3d %3d %12.8lf (%11.8lf) %12.8lf (%11.8lf)\n", i + 1, j + 1, d, d - G0[k],
                  Gp[k], Gp[k] - Y[k]);
    }
  if (run_state.master) {
    std::printf("max=%14.12lf\n", max_g);
    std::printf("max=%14.12lf\n", max_h);
    std::fflush(stdout);
  }
  mem_give_master(G0);
}

} // namespace talvero
