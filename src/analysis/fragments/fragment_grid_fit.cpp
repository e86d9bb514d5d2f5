// Atomic fragments fitted on the grid by Newton steps.
#include "analysis/fragments/fragment_grid_fit.hpp"

#include "analysis/fragments/fragment_grids.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
using dvec = std::vector<double>;
constexpr int NR = kFragmentRadialFunctions;
constexpr double kN0 = 55.9259594610761;  // 34^(3/2) / sqrt(4 pi)
constexpr double kFourPiGridFit = 12.566370614359172;

// Sends the master's values to every process. The length comes from the local vector, so v must
// already have the same size everywhere.
void bcast_grid_fit(dvec& v) { message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, 'b'); }
// Adds up the processes' vectors element by element. The fit reads the sums on the master only.
void reduce_grid_fit(dvec& v) { message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, '+'); }

// This process's E, g and packed H at the coefficients c.
void accumulate(double* E, dvec& g, dvec& H, const dvec& c, const fragment_points_rec& pts,
                const double* coords, int N) {
  // Atom A owns the 200 entries from NR * A on; b, c, g and the rows of H all share this order.
  const int n = NR * N;
  // Both arrays still hold the last iteration's reduced (and, for H, rescaled) values on the
  // master, so they are cleared before summing.
  std::fill(g.begin(), g.end(), 0.0);
  std::fill(H.begin(), H.end(), 0.0);
  dvec b(static_cast<std::size_t>(n));
  double e = 0.0;
  for (i64 p = 0; p < pts.size(); ++p) {
    const double rho = pts.rho[static_cast<std::size_t>(p)];
    // The terms below divide by rho. Written as a negated comparison, the test also skips a NaN
    // density.
    if (!(rho > 0.0)) continue;
    const double w = pts.w[static_cast<std::size_t>(p)];
    const double* x = pts.xyz.data() + 3 * p;
    for (int A = 0; A < N; ++A) prop_fragment_radial_basis(b.data() + NR * A, x, coords + 3 * A);
    double rm = 0.0;
    for (int i = 0; i < n; ++i) rm += c[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
    const double d = rm - rho;
    e += 0.5 * d * d / rho * w;
    // First and second derivative factors of the point's term: dE/dc_i = gw b_i and d2E/dc_i dc_j
    // = hw b_i b_j. With rho = 2, rm = 3 and w = 0.1 the point adds 0.025 to E, and gw = hw =
    // 0.05. hw does not depend on c, so the functional is quadratic and H is the same in each
    // iteration.
    const double gw = d / rho * w, hw = w / rho;
    for (int i = 0; i < n; ++i) {
      const double bi = b[static_cast<std::size_t>(i)];
      // Far from an atom the exponential underflows and its functions are exactly zero; their rows
      // gain nothing from this point.
      if (bi == 0.0) continue;
      g[static_cast<std::size_t>(i)] += gw * bi;
      // Row i of the packed lower triangle starts at i(i+1)/2, so row 2 starts at element 3.
      double* __restrict row = H.data() + static_cast<i64>(i) * (i + 1) / 2;
      const double s = hw * bi;
      const double* __restrict bj = b.data();
      for (int j = 0; j <= i; ++j) row[j] += s * bj[j];
    }
  }
  *E = e;
}

} // namespace

void prop_fragment_radial_basis(double* out, const double* point, const double* centre) {
  const double dx = point[0] - centre[0], dy = point[1] - centre[1], dz = point[2] - centre[2];
  const double x = 34.0 * std::sqrt(dx * dx + dy * dy + dz * dz);
  // The exponential enters the recursion's start, so that large x gives
  // zeros rather than the product of an overflow and an underflow.
  const double e = kN0 * std::exp(-0.5 * x);
  // l2 and l1 carry L_0 = 1 and L_1 = 3 - x, both already multiplied by N0 e^(-x/2).
  double l2 = e, l1 = (3.0 - x) * e;
  out[0] = l2 / std::sqrt(2.0);
  out[1] = l1 / std::sqrt(6.0);
  for (int i = 2; i < NR; ++i) {
    // Three-term recurrence of the Laguerre polynomials L_i^(2). At x = 0 the start values 1 and 3
    // give (5 * 3 - 3 * 1) / 2 = 6 for i = 2. The unnormalised l is carried on, since the
    // recurrence does not hold for the scaled out[i].
    const double l = ((2.0 * i + 1.0 - x) * l1 - (i + 1.0) * l2) / i;
    out[i] = l / std::sqrt((i + 1.0) * (i + 2.0));
    l2 = l1;
    l1 = l;
  }
}

void prop_fit_fragments_grid(const char* molecule, const char* basis_name, const char* density,
                             int four, fragment_fit_result* result) {
  timer_op("Atomic Fragments", '0');
  timer_op("Atomic Fragments", '-');
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  bfg_shell_cutoff_radii(basis, 1e-20);
  const int nb = basis->nf, N = mol->natom;
  // Packed lower triangle. Only the master reads the record, but each process needs all of D to
  // evaluate the density at its own points.
  dvec D(static_cast<std::size_t>(nb) * (nb + 1) / 2);
  if (master) rec_read(density, 0, D.data(), static_cast<i64>(D.size()) * 8);
  bcast_grid_fit(D);

  constexpr int nr = 400;
  dvec r(nr), W(nr);
  for (int k = 0; k < nr; ++k) {
    double dr = 0.0;
    grid_radial_logm(&r[static_cast<std::size_t>(k)], &dr, 3, k, nr, 300.0 / 17.0);
    // The radial weight holds the full solid angle, 4 pi r^2 dr.
    W[static_cast<std::size_t>(k)] = kFourPiGridFit * r[static_cast<std::size_t>(k)] *
                                     r[static_cast<std::size_t>(k)] * dr;
  }
  // The grid record points into r, W and the molecule's coordinates, so these must stay alive and
  // unresized while g is in use.
  const fragment_grid_rec g{mol->coords, N, r.data(), W.data(), nr};
  std::vector<int> counts(static_cast<std::size_t>(N * nr));
  prop_grid_adapt_shells(counts.data(), g, basis, 1e-8);
  const basis_rec* small = prop_small_component_basis(basis_name, mol, four, 1e-20);
  const fragment_points_rec pts =
      prop_fragment_points(g, counts.data(), D.data(), basis, small, true);

  // Each process sums w rho over its own points; the reduction gives the integrated electron count
  // on the master.
  double electrons = 0.0;
  for (i64 p = 0; p < pts.size(); ++p)
    electrons += pts.w[static_cast<std::size_t>(p)] * pts.rho[static_cast<std::size_t>(p)];
  message(&electrons, 1, MSG_DOUBLE, 0, '+');
  if (master) {
    std::printf(" charge=%15.12lf\n", electrons);
    std::fflush(stdout);
  }

  const int n = NR * N;
  const std::size_t nn = static_cast<std::size_t>(n) * (n + 1) / 2;
  // From c = 0 the model density is zero and each point contributes w rho / 2, so the first E
  // printed is half the electron count.
  dvec c(static_cast<std::size_t>(n), 0.0), grad(static_cast<std::size_t>(n)), H(nn);
  dvec V(static_cast<std::size_t>(n) * n), w(static_cast<std::size_t>(n)), v(w), Hp(nn), step(w);
  double E = 0.0;
  // With a quadratic functional the first step already reaches the minimum in the kept directions;
  // later passes remove rounding error and confirm convergence.
  for (int it = 0; it < 8; ++it) {
    accumulate(&E, grad, H, c, pts, mol->coords, N);
    reduce_grid_fit(grad);
    reduce_grid_fit(H);
    message(&E, 1, MSG_DOUBLE, 0, '+');
    if (master) {
      std::printf(" E=%14.12lf\n", E);
      std::printf("g:\n");
      out_print_matrix(grad.data(), n, 1, 0);
      std::printf("H:\n");
      out_print_matrix(H.data(), n, 0, 0);
      // Unit diagonal; functions that no point reaches drop out.
      for (int i = 0; i < n; ++i) {
        // Packed position of the diagonal element, i(i+1)/2 + i; for i = 2 this is 5.
        const double d = H[static_cast<std::size_t>(i) * (i + 3) / 2];
        // A zero factor clears the function's whole row and column, which yields a zero eigenvalue
        // that the filter below discards.
        v[static_cast<std::size_t>(i)] = d > 0.0 ? 1.0 / std::sqrt(d) : 0.0;
      }
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          H[static_cast<std::size_t>(i) * (i + 1) / 2 + j] *=
              v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(j)];
    }
    // Called by all processes, hence outside the master blocks. The code below relies on ascending
    // eigenvalues and on eigenvector k lying contiguously at V + k n.
    eig_sym_mpi(H.data(), V.data(), w.data(), n);
    int Z = 0, converged = 0;
    if (master) {
      // The largest eigenvalue sets the scale of the filter: with top = 50, modes at or below 5e-9
      // are dropped. Their inverses would blow up nearly dependent combinations of functions.
      const double top = w[static_cast<std::size_t>(n - 1)];
      while (Z < n && w[static_cast<std::size_t>(Z)] <= 1e-10 * top) ++Z;
      std::printf("N0=%d\n", Z);
      std::printf("h:\n");
      out_print_matrix(w.data(), 1, -n, 0);
      std::printf("C:\n");
      out_print_matrix(V.data(), n, -n, 0);
      // Filtered inverse sum over kept j of v_j v_j^T / lambda_j, then the
      // normalisation undone.
      std::fill(Hp.begin(), Hp.end(), 0.0);
      for (int k = Z; k < n; ++k) {
        const double f = 1.0 / w[static_cast<std::size_t>(k)];
        const double* vk = V.data() + static_cast<std::size_t>(k) * n;
        for (int i = 0; i < n; ++i) {
          const double s = f * vk[i];
          double* row = Hp.data() + static_cast<std::size_t>(i) * (i + 1) / 2;
          for (int j = 0; j <= i; ++j) row[j] += s * vk[j];
        }
      }
      double sg = 0.0;
      std::fill(step.begin(), step.end(), 0.0);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          // H was scaled to v_i H_ij v_j, so the inverse of the unscaled matrix is v_i Hp_ij v_j.
          const double h = Hp[static_cast<std::size_t>(i) * (i + 1) / 2 + j] *
                           v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(j)];
          step[static_cast<std::size_t>(i)] -= h * grad[static_cast<std::size_t>(j)];
          // Only the lower triangle is stored; this adds the mirrored element, and the test keeps
          // the diagonal from counting twice.
          if (j != i) step[static_cast<std::size_t>(j)] -= h * grad[static_cast<std::size_t>(i)];
        }
      for (int i = 0; i < n; ++i) sg += step[static_cast<std::size_t>(i)] * grad[static_cast<std::size_t>(i)];
      // sg is -g^T H^-1 g, so gamma is the Newton decrement and gamma^2 / 2 the drop in E that the
      // step predicts.
      const double gamma = std::sqrt(std::fabs(sg));
      converged = gamma <= 1e-7 ? 1 : 0;
      std::printf(" It=%d E=%14.12lf g=%12.10lf\n", it, E, gamma);
      // The step is taken even when converged, so the final c is one step ahead of the E that was
      // printed and is returned.
      for (int i = 0; i < n; ++i) c[static_cast<std::size_t>(i)] += step[static_cast<std::size_t>(i)];
      std::printf("c:\n");
      out_print_matrix(c.data(), NR, N, 0);
      std::fflush(stdout);
    }
    // All processes need the same c for the next accumulation and the same flag to leave the loop
    // together; otherwise some would wait in a collective call.
    bcast_grid_fit(c);
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (master && result) {
    result->c = c;
    result->electrons = electrons;
    result->E = E;
  }
  mem(mol, 0, -1);
  timer_op("Atomic Fragments", '+');
  timer_op("Atomic Fragments", 'r');
}

} // namespace talvero
