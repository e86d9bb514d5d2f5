// Far-density suppression by Gauss-Newton steps on a far-element correction.
#include "analysis/mbf_density/sparse_orb_far_density.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "scf/local/population_localization.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {
namespace sofar {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr int kMaxPasses = 64;
// Length limit handed to vec_trust_step_eigbasis for the update of u in one pass.
constexpr double kTrustRadius = 1.0 / 32.0;
// Floor for the squared response eigenvalues, which serve as curvatures of the step. It takes over
// where |h| is below 1e-8, so a direction to which the far density hardly responds still has a
// non-zero curvature.
constexpr double kCurvatureFloor = 1e-16;

inline i64 tri(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// Gives 0 for an empty array, so with no far elements the maximum meets any tolerance tol >= 0.
double max_abs(const double* x, int n) {
  double m = 0.0;
  for (int k = 0; k < n; ++k) m = std::max(m, std::fabs(x[k]));
  return m;
}

// "label" and the values as one row; an empty row is an empty line.
void print_row(const char* label, const double* x, int len, int digits, bool newline) {
  std::printf("%s%s", label, newline ? "\n" : "");
  if (len > 0) out_print_matrix(x, 1, -len, digits);
  else std::printf("\n");
}

// Collective: Fmo = V^T F V (packed, master).
void orbital_fock(double* Fmo, double* X, const double* F, const double* V, int n) {
  mat_mult(F, V, X, n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(V, X, Fmo, n, n, n, 1.0, 0.0, -1, 1, 0);
}

// Master's state of the iterations.
struct FarState {
  int n = 0, No = 0, L = 0;
  std::vector<int> far;
  // u is the accumulated correction per far index and U the same numbers spread over a packed n x
  // n matrix. Vprev holds the orbitals of the previous pass, O their overlap with the new ones and
  // s the weights drawn from O. W and h are the eigenvectors and eigenvalues of H, and gt is g in
  // that eigenbasis.
  Vec u, U, Vprev, O, s, g, H, W, h, gt, q, step, X;
};

// Order of the maximum-overlap assignment: by descending weight s in the
// previous occupied space, then the first No and the rest each by ascending
// eigenvalue (stable sorts). Permutes V, e and s.
void overlap_reorder(double* V, double* e, double* s, int n, int No) {
  // The first sort decides which No vectors are occupied; the two later ones only order each side.
  // With s = (0.9, 0.1, 0.8), e = (-1, -0.5, 0) and No = 2 the order becomes 0, 2, 1: vector 2 is
  // occupied although vector 1 has the lower eigenvalue.
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [s](int a, int b) { return s[a] > s[b]; });
  auto by_energy = [e](int a, int b) { return e[a] < e[b]; };
  std::stable_sort(order.begin(), order.begin() + No, by_energy);
  std::stable_sort(order.begin() + No, order.end(), by_energy);
  mat_permute_rows(V, order.data(), n, n);
  Vec tmp(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) tmp[k] = e[order[k]];
  std::copy(tmp.begin(), tmp.end(), e);
  for (int k = 0; k < n; ++k) tmp[k] = s[order[k]];
  std::copy(tmp.begin(), tmp.end(), s);
}

// Collective: D = sum of v v^T over the first No vectors (packed, master).
void occupied_density(double* D, const double* V, int n, int No) {
  if (No > 0) {
    mat_mult(V, V, D, n, No, n, 1.0, 0.0, 1, -1, 0);
  } else if (run_state.master) {
    // No product is formed for No = 0, so D is cleared here; otherwise it would keep its old
    // contents.
    std::fill(D, D + tri(n), 0.0);
  }
}

// Master: g = -(D on the far elements) and H = -(density response).
// Returns max |g|.
double gauss_newton_step(FarState& st, const double* D, const double* V, const double* e) {
  // g is treated as a residual and H as its first-order derivative with respect to u, hence the
  // same sign change on both. When the occupied eigenvalues all lie below the virtual ones, the
  // negated response has no negative eigenvalues.
  const int L = st.L;
  for (int k = 0; k < L; ++k) st.g[k] = -D[st.far[k]];
  oos_density_response_matrix(st.H.data(), V, e, st.far.data(), L, st.n, st.No);
  for (i64 k = 0; k < tri(L); ++k) st.H[k] = -st.H[k];
  return max_abs(st.g.data(), L);
}

} // namespace sofar

void oos_density_response_matrix(double* H, const double* V, const double* e, const int* far,
                                 int L, int n, int No) {
  using sofar::i64;
  std::vector<int> ri(static_cast<std::size_t>(std::max(L, 0))), rj(ri.size());
  for (int k = 0; k < L; ++k) {
    const i64 x = far[k];
    if (x < 0) {
      std::printf("i>j\n");
      std::fflush(stdout);
      run_abort();
    }
    // Inverts k = i(i+1)/2 + j. The 0.5 under the root, where 0.25 would be exact at a row start,
    // keeps rounding from dropping into the row before. For x = 4, sqrt(8.5) - 0.5 = 2.42 gives i
    // = 2 and j = 4 - 3 = 1.
    const int i = static_cast<int>(std::floor(std::sqrt(2.0 * static_cast<double>(x) + 0.5) - 0.5));
    const i64 j = x - sofar::tri(i);
    if (i < j || j < 0 || i >= n) {
      std::printf("i>j\n");
      std::fflush(stdout);
      run_abort();
    }
    ri[k] = i;
    rj[k] = static_cast<int>(j);
  }
  // Cleared before the early return, so the caller gets a zero matrix when there are no
  // occupied-virtual pairs.
  std::fill(H, H + sofar::tri(L), 0.0);
  if (No <= 0 || No >= n || L <= 0) return;
  sofar::Vec a(static_cast<std::size_t>(L));
  for (int o = 0; o < No; ++o) {
    const double* vo = V + static_cast<i64>(o) * n;
    for (int v = No; v < n; ++v) {
      const double den = e[o] - e[v];
      if (den == 0.0) continue;
      const double* vv = V + static_cast<i64>(v) * n;
      // For an element off the diagonal, a[k] is both the coupling of o and v by a unit change of
      // U there and the density change that mixing them causes there. H is therefore a sum of
      // scaled products a a^T, and the lower triangle is enough.
      for (int k = 0; k < L; ++k) a[k] = vv[rj[k]] * vo[ri[k]] + vv[ri[k]] * vo[rj[k]];
      const double f = 1.0 / den;
      double* row = H;
      for (int k1 = 0; k1 < L; ++k1) {
        const double b = f * a[k1];
        for (int k2 = 0; k2 <= k1; ++k2) row[k2] += b * a[k2];
        row += k1 + 1;
      }
    }
  }
}

// Each pass diagonalises F + U, chooses the occupied set, forms D and turns its far elements into
// a change of u, which enters U in the next pass. The master holds the matrices and prints; the
// other processes take part in the collective calls and must leave the loop in the same pass.
void oos_far_density_suppress(double* V, double* e, double* D, const double* F,
                              const double* mask, const int* off, double tol, int n, int No,
                              int nblk) {
  using namespace sofar;
  if (n < 1) return;
  if (No < 0 || No > n) {
    if (run_state.master)
      std::printf("\n far-density suppression: %d occupied orbitals for a matrix of order %d\n",
                  No, n);
    std::fflush(stdout);
    run_stop_all();
  }
  const bool master = run_state.master != 0;
  const i64 c = tri(n);
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  FarState st;
  st.n = n;
  st.No = No;
  if (master) {
    int* list = nullptr;
    st.L = mbfx_select_indices(&list, mask, 0, static_cast<int>(c), 0.0);
    st.far.assign(list, list + st.L);
    // The indices are already copied into st.far, so nothing below depends on list.
    mem(list, 0, -1);
    std::printf("NN=%6d\nL =%6d\n", static_cast<int>(c), st.L);
  }
  // The other processes still have L = 0 here and need the master's value for the collective
  // diagonalisation of the L x L matrix.
  message(&st.L, 1, MSG_INT, 0, 'b');
  const int L = st.L;
  const std::size_t pc = master ? static_cast<std::size_t>(c) : 0;
  const std::size_t pL = master ? static_cast<std::size_t>(L) : 0;
  st.u.assign(pL, 0.0);
  st.U.assign(pc, 0.0);
  st.Vprev.assign(master ? nn : 0, 0.0);
  st.O.assign(master ? static_cast<std::size_t>(No) * n : 0, 0.0);
  st.s.assign(master ? static_cast<std::size_t>(n) : 0, 0.0);
  st.g.assign(pL, 0.0);
  st.H.assign(master ? static_cast<std::size_t>(tri(L)) : 0, 0.0);
  st.W.assign(master ? static_cast<std::size_t>(L) * L : 0, 0.0);
  st.h.assign(pL, 0.0);
  st.gt.assign(pL, 0.0);
  st.q.assign(pL, 0.0);
  st.step.assign(pL, 0.0);
  st.X.assign(master ? nn : 0, 0.0);
  Vec Ft(pc);
  double E0 = 0.0;
  int stop = 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (master) {
      // U is rebuilt from the whole of u and is zero off the far list, so F is changed on the far
      // elements alone.
      std::fill(st.U.begin(), st.U.end(), 0.0);
      for (int k = 0; k < L; ++k) st.U[st.far[k]] = st.u[k];
      std::printf("U:\n");
      out_print_partitioned_matrix(st.U.data(), off, off, n, 0, 5);
      for (i64 k = 0; k < c; ++k) Ft[k] = F[k] + st.U[k];
    }
    eig_sym_mpi(Ft.data(), V, e, n);
    // Pass 0 has no earlier occupied space to compare with and keeps the order in which
    // eig_sym_mpi delivers the vectors.
    if (pass > 0) {
      if (No > 0) mat_mult(st.Vprev.data(), V, st.O.data(), No, n, n, 1.0, 0.0, -1, 1, 1);
      if (master) {
        for (int k = 0; k < n; ++k) {
          // w is the squared length of the projection of new vector k onto the previous occupied
          // space, between 0 and 1 for orthonormal vectors.
          double w = 0.0;
          for (int o = 0; o < No; ++o) {
            const double x = st.O[static_cast<std::size_t>(k) * No + o];
            w += x * x;
          }
          st.s[k] = w;
        }
        overlap_reorder(V, e, st.s.data(), n, No);
      }
    }
    occupied_density(D, V, n, No);
    double gmax = 0.0;
    // In pass 0 u is still zero, so E0 sums the occupied eigenvalues of F itself and is the
    // reference for dE.
    run_master_only([&] {
      if (pass == 0)
        for (int o = 0; o < No; ++o) E0 += e[o];
      // Copied after the reordering, so the next pass measures its overlaps against the occupied
      // set chosen here.
      std::copy(V, V + nn, st.Vprev.begin());
      if (pass > 0) print_row("s:", st.s.data(), n, 5, true);
      print_row("e:", e, n, 5, true);
      std::printf("C:\n");
      out_print_partitioned_matrix(V, off, nullptr, n, n, 5);
      std::printf("D:\n");
      out_print_partitioned_matrix(D, off, off, n, 0, 5);
      gmax = gauss_newton_step(st, D, V, e);
    });
    eig_sym_mpi(st.H.data(), st.W.data(), st.h.data(), L);
    if (master) {
      for (int k = 0; k < L; ++k) {
        double x = 0.0;
        for (int l = 0; l < L; ++l) x += st.W[static_cast<std::size_t>(k) * L + l] * st.g[l];
        st.gt[k] = x;
      }
      print_row("h:", st.h.data(), L, 8, false);
      print_row("g:", st.gt.data(), L, 8, false);
      // Least-squares form of the step: the gradient is h gt and the curvature h^2, so a negative
      // h does not reverse the direction. For h = -2 and gt = 3 they are -6 and 4, and the
      // unrestricted step is 1.5, equal to -gt/h.
      for (int k = 0; k < L; ++k) {
        st.gt[k] *= st.h[k];
        st.h[k] = std::max(st.h[k] * st.h[k], kCurvatureFloor);
      }
      vec_trust_step_eigbasis(st.step.data(), st.q.data(), st.gt.data(), st.h.data(),
                              st.W.data(), nullptr, kTrustRadius, L, L, 1);
      std::printf("it=%2d: g=%13.10lf d=%13.10lf\n", pass, gmax, max_abs(st.step.data(), L));
    }
    // stop was set at the end of the pass before, after that pass had added its step to u. The
    // loop thus ends with V, e and D computed from the final u, and the step found in this last
    // pass is dropped.
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) break;
    if (master) {
      for (int k = 0; k < L; ++k) st.u[k] += st.step[k];
      stop = gmax <= tol ? 1 : 0;
    }
  }
  Vec Fmo(pc);
  // Taken with F, not F + U, so the occupied trace minus E0 is the energy cost of removing the far
  // density.
  orbital_fock(Fmo.data(), st.X.data(), F, V, n);
  if (master) {
    double E = 0.0;
    for (int o = 0; o < No; ++o) E += Fmo[static_cast<std::size_t>(tri(o) + o)];
    std::printf(" dE = %13.8lf\n", E - E0);
    std::printf("F:\n");
    out_print_matrix(Fmo.data(), n, 0, 5);
    // Occupied and virtual vectors are localised apart, so the two spaces do not mix and D still
    // describes the occupied one. The values in e belong to the orbitals before this step.
    if (No > 0) lri_localize_jacobi_sweeps_blocks(V, V, off, n, No, nblk);
    if (n - No > 0) {
      double* Vv = V + static_cast<i64>(No) * n;
      lri_localize_jacobi_sweeps_blocks(Vv, Vv, off, n, n - No, nblk);
    }
  }
  orbital_fock(Fmo.data(), st.X.data(), F, V, n);
  if (master) {
    std::printf("F:\n");
    out_print_matrix(Fmo.data(), n, 0, 5);
    std::printf("C:\n");
    out_print_partitioned_matrix(V, off, nullptr, n, n, 5);
  }
}

} // namespace talvero
