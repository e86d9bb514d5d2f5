// Rotation Newton solvers and the difference check of the pair-distance
// penalty objective.
#include "analysis/mbf_rotations/mbfx_pair_rotation_newton.hpp"

#include "analysis/mbf_fock/oos_fit_common.hpp"
#include "analysis/mbf_rotations/mbfx_pair_penalty.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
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

using pairnewt_i64 = std::int64_t;

constexpr double kPairnewtFloor = 9.5367431640625e-07; // 2^-20
constexpr double kPairnewtRadius = 0.0625;
constexpr double kPairnewtStep = 1.52587890625e-05;    // 2^-16
constexpr double kPairnewtCos = 0.9999999998835847;    // sqrt(1 - 2^-32)

void pairnewt_print(const char* label, const double* a, int n, int m) {
  std::printf("%s\n", label);
  out_print_matrix(a, n, m, 0);
}

// Every process: refuses, with the need named, work space that the memory
// stack of the master does not have; the master's verdict is shared so that
// all stop together.
void pairnewt_require_memory(pairnewt_i64 doubles, int np, const char* what) {
  int refuse = 0;
  std::int64_t left = 0;
  if (run_state.master) {
    mem(&left, 0, 'm');
    // With the eigen-solver's few vectors of np and the 64-byte rounding.
    const double need = 8.0 * (static_cast<double>(doubles) + 8.0 * np) + 64.0 * 8.0;
    refuse = need > static_cast<double>(left) ? 1 : 0;
    if (refuse) {
      std::printf("\n %s: %d rotation angles need %.1f MB of work space, %.1f MB are left\n",
                  what, np, need / 1048576.0, static_cast<double>(left) / 1048576.0);
      std::fflush(stdout);
    }
  }
  message(&refuse, 1, MSG_INT, 0, 'b');
  if (refuse) run_stop_all();
}

// The largest block the objective and its Hessian product take meanwhile.
pairnewt_i64 pairnewt_product_size(int n, int m) {
  const pairnewt_i64 nm = pairnewt_i64{n} * m, mm = pairnewt_i64{m} * m;
  return 5 * nm + mm + m + 2 * mm + 64;
}

// The master's work space of the solver: packed Hessian, its eigenvectors
// and eigenvalues, the gradient, unit direction, Hessian column, raised
// eigenvalues, gradient and step in the eigenbasis, and the angle step.
struct PairnewtWork {
  double *area = nullptr, *H = nullptr, *Z = nullptr, *h = nullptr, *g = nullptr;
  double *dir = nullptr, *col = nullptr, *hr = nullptr, *gam = nullptr, *d = nullptr;
  double* step = nullptr;
  static pairnewt_i64 size(int np) {
    const pairnewt_i64 p = np;
    return p * (p + 1) / 2 + p * p + 8 * p + 1;
  }
  explicit PairnewtWork(int np) {
    area = mem_take_doubles_master(size(np));
    if (!area) return;
    const pairnewt_i64 p = np;
    H = area;
    Z = H + p * (p + 1) / 2;
    h = Z + p * p;
    g = h + p;
    dir = g + p;
    col = dir + p;
    hr = col + p;
    gam = hr + p;
    d = gam + p;
    step = d + p;
  }
  ~PairnewtWork() { mem_give_master(area); }
  PairnewtWork(const PairnewtWork&) = delete;
  PairnewtWork& operator=(const PairnewtWork&) = delete;
};

// All: the packed Hessian, column by column from the products along the
// unit angles, and its eigen-decomposition.
void pairnewt_hessian_eigen(PairnewtWork& w, const double* Y, const double* F, const double* z,
                            const int* offs, double x, int m, int k, int nblk, int np) {
  for (int p = 0; p < np; ++p) {
    if (run_state.master)
      for (int q = 0; q < np; ++q) w.dir[q] = q == p ? 1.0 : 0.0;
    mbfx_rotation_hvp(w.col, w.dir, Y, F, z, offs, x, m, k, nblk);
    if (run_state.master)
      for (int q = p; q < np; ++q) w.H[pairnewt_i64{q} * (q + 1) / 2 + p] = w.col[q];
  }
  eig_sym_mpi(w.H, w.Z, w.h, np);
}

// Master: the trust step from the gradient and the Hessian eigenpairs.
void pairnewt_step(PairnewtWork& w, int np) {
  for (int q = 0; q < np; ++q) {
    const double* Zq = w.Z + pairnewt_i64{q} * np;
    double s = 0.0;
    for (int p = 0; p < np; ++p) s += Zq[p] * w.g[p];
    w.gam[q] = s;
    w.hr[q] = std::fabs(w.h[q]) < kPairnewtFloor ? kPairnewtFloor : w.h[q];
  }
  vec_trust_step_eigbasis(w.step, w.d, w.gam, w.hr, w.Z, nullptr, kPairnewtRadius, np, np, 1);
}

void pairnewt_dump(const PairnewtWork& w, int np) {
  pairnewt_print("g:", w.gam, 1, np);
  pairnewt_print("d:", w.d, 1, np);
  pairnewt_print("h:", w.h, 1, np);
  pairnewt_print("C:", w.Z, np, np);
  std::fflush(stdout);
}

} // namespace

void mbfx_rotation_newton(double* Y, const double* F, const double* z, const int* offs, int m,
                          int k, double x, double gconv, int nblk, int maxit) {
  if (m < 1 || nblk < 1 || maxit <= 0) return;
  const int n = offs[nblk];
  const int np = m * (m - 1) / 2;
  pairnewt_require_memory(PairnewtWork::size(np) + pairnewt_product_size(n, m), np,
                          "rotation Newton solver");
  PairnewtWork w(np);
  for (int it = 0; it < maxit;) {
    double f = 0.0;
    mbfx_rotation_gradient(&f, w.g, Y, F, z, offs, x, m, k, nblk);
    const double gmax = run_state.master ? oos_max_abs_or_nan(w.g, np) : 0.0;
    if (run_state.master) {
      std::printf("It=%3d: f=%16.12lf g=%13.10lf\n", it, f, gmax);
      std::fflush(stdout);
    }
    if (it < 0) break;
    if (np > 0) {
      pairnewt_hessian_eigen(w, Y, F, z, offs, x, m, k, nblk, np);
      if (run_state.master) pairnewt_step(w, np);
    }
    if (run_state.master) {
      // A value that is not a number never counts as converged.
      if (gconv >= gmax) it = it == 0 ? -2 : -(it + 1);
      if (it < 0 || it + 1 >= maxit) pairnewt_dump(w, np);
    }
    message(&it, 1, MSG_INT, 0, 'b');
    mat_rotate_by_angles(Y, Y, w.step, n, m, m);
    ++it;
  }
}

void mbfx_pair_rotation_newton(double* Y, const double* F, const double* z, const int* offs,
                               int m, int nblk) {
  mbfx_rotation_newton(Y, F, z, offs, m, 0, 1.0, kPairnewtStep, nblk, 256);
}

void mbfx_rotation_fd_check(const double* Y, const double* F, const double* z, const int* offs,
                            int m, int k, double x, int nblk) {
  if (m < 1 || nblk < 1) return;
  const int n = offs[nblk];
  const int np = m * (m - 1) / 2;
  const pairnewt_i64 p = np, nm = pairnewt_i64{n} * m;
  const pairnewt_i64 need = nm + 4 * p + 3 * p * p + 1;
  pairnewt_require_memory(need + pairnewt_product_size(n, m), np, "rotation derivative check");
  // The rotated copy, g, g+, g-, the unit angle, Hn, H and their difference.
  double* Yc = mem_take_doubles_master(need);
  double* g = Yc ? Yc + nm : nullptr;
  double* gp = g ? g + p : nullptr;
  double* gm = gp ? gp + p : nullptr;
  double* dir = gm ? gm + p : nullptr;
  double* Hn = dir ? dir + p : nullptr;
  double* H = Hn ? Hn + p * p : nullptr;
  double* S = H ? H + p * p : nullptr;
  double f = 0.0, fp = 0.0, fm = 0.0;
  mbfx_rotation_gradient(&f, g, Y, F, z, offs, x, m, k, nblk);
  if (run_state.master) {
    std::printf("\nf = %13.10lf\n", f);
    pairnewt_print("g:", g, m - 1, 0);
  }
  const double s = kPairnewtStep, c = kPairnewtCos;
  for (int r = 1; r < m; ++r)
    for (int q = 0; q < r; ++q) {
      const pairnewt_i64 at = pairnewt_i64{r} * (r - 1) / 2 + q;
      for (int sign = 1; sign >= -1; sign -= 2) {
        if (run_state.master) {
          for (pairnewt_i64 e = 0; e < nm; ++e) Yc[e] = Y[e];
          vec_plane_rotate(Yc + pairnewt_i64{r} * n, Yc + pairnewt_i64{q} * n, n, sign * s, c);
        }
        mbfx_rotation_gradient(sign > 0 ? &fp : &fm, sign > 0 ? gp : gm, Yc, F, z, offs, x, m, k,
                               nblk);
      }
      if (run_state.master) {
        std::printf("G(%2d,%2d) = %12.8lf (%11.8lf)\n", q + 1, r + 1, g[at],
                    g[at] - (fp - fm) * 0.5 * 65536.0);
        for (pairnewt_i64 e = 0; e < p; ++e) {
          Hn[e + at * p] = (gp[e] - gm[e]) * 32768.0;
          dir[e] = e == at ? 1.0 : 0.0;
        }
      }
      mbfx_rotation_hvp(H ? H + at * p : nullptr, dir, Y, F, z, offs, x, m, k, nblk);
    }
  if (run_state.master) {
    pairnewt_print("Hn:", Hn, np, np);
    double dmax = 0.0;
    for (pairnewt_i64 a = 0; a < p; ++a)
      for (pairnewt_i64 b = 0; b < p; ++b) S[a + b * p] = 0.5 * (Hn[a + b * p] + Hn[b + a * p]);
    pairnewt_print("Hn(s):", S, np, np);
    pairnewt_print("H:", H, np, np);
    for (pairnewt_i64 e = 0; e < p * p; ++e) {
      S[e] -= H[e];
      // NaN is kept, so that a broken derivative never passes as small.
      const double a = std::fabs(S[e]);
      if (!(a <= dmax)) dmax = a;
    }
    std::printf("max=%5.0e\n", dmax);
    out_print_matrix(S, np, np, 0);
    std::fflush(stdout);
  }
  mem_give_master(Yc);
}

} // namespace talvero
