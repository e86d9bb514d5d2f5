// Density-matrix minimisation over distributed sparse block matrices.
#include "models/nddo_sparse/density_minimize.hpp"

#include "numeric/linear_algebra/density_matrix_minimize.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace talvero {

namespace {

// The result is a position within row i, the form that block(i, k) takes. It is -1 when the row
// has no block (i, i), which a caller must rule out before indexing.
int diagonal_slot(const nddo_block_pattern& p, int i) {
  for (int k = 0; k < p.ncols(i); ++k)
    if (p.row(i)[k] == i) return k;
  return -1;
}

// The broadcast from process 0 overwrites the local copy, so every process returns the master's
// decision. Both loops of the minimiser end through it, which keeps the processes in the same
// sequence of collective calls.
int broadcast_flag(int flag) {
  message(&flag, 1, MSG_INT, 0, 'b');
  return flag;
}

// Orbital shares of the boxes: no (certainly occupied) and mo (candidates).
struct box_shares {
  std::vector<int> no, mo;
};

box_shares box_occupations(const nddo_block_pattern& p, std::span<const int> e, int No) {
  const int n = p.n();
  box_shares s;
  s.no.assign(n, 0);
  s.mo.assign(n, 0);
  if (run_state.master) {
    const long long Ne = std::accumulate(e.begin(), e.end(), 0LL);
    // Spreads the gap between No and Ne/2 over the boxes in proportion to their electrons, so the
    // shares m add up to No. The caller has already refused Ne <= 0.
    const double co = (2.0 * No - static_cast<double>(Ne)) * 0.5 / static_cast<double>(Ne);
    for (int i = 0; i < n; ++i) {
      // With e = {5, 4} and No = 4, co is -0.5/9 and m is 2.222 and 1.778. The whole parts give no
      // = {2, 1}, and each remainder rounds up to one candidate, mo = {1, 1}.
      const double m = (e[i] % 2) * 0.5 + e[i] / 2 + e[i] * co;
      s.no[i] = std::min(p.size[i], static_cast<int>(m));
      // Keeps no + mo within the box size, so the candidate eigenvalues read later stay inside w.
      s.mo[i] = std::min(static_cast<int>(std::ceil(m - s.no[i])), p.size[i] - s.no[i]);
    }
    std::printf("Ne/2=%3.1lf, No=%d, co=%12.9lf\n", 0.5 * static_cast<double>(Ne), No, co);
    std::vector<int> table(2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      table[2 * i] = s.no[i];
      table[2 * i + 1] = s.mo[i];
    }
    out_print_int_matrix(table.data(), n, -2, 0);
    std::fflush(stdout);
  }
  message(s.no.data(), n, MSG_INT, 0, 'b');
  message(s.mo.data(), n, MSG_INT, 0, 'b');
  return s;
}

} // namespace

void nddo_dist_block_initial_density(nddo_block_matrix& D, const nddo_block_matrix& H,
                                     std::span<const int> box_electrons, int No) {
  const nddo_block_pattern& p = H.pattern();
  const int n = p.n();
  long long Ne = 0;
  bool bad = static_cast<int>(box_electrons.size()) != n || No < 0;
  for (int e : box_electrons) {
    bad = bad || e < 0;
    Ne += e;
  }
  const long long nf = nddo_dist_block_counts(p).dimension;
  if (bad || Ne <= 0 || No > nf) {
    if (run_state.master)
      std::printf(" density minimisation: %lld box electrons for %d occupied orbitals and %lld functions\n",
                  Ne, No, nf);
    run_stop_all();
  }
  for (int i = 0; i < n; ++i)
    if (p.size[i] > 0 && diagonal_slot(p, i) < 0) {
      if (run_state.master) std::printf(" density minimisation: box %d has no diagonal block\n", i + 1);
      run_stop_all();
    }
  box_shares s = box_occupations(p, box_electrons, No);
  std::vector<int> coff(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) coff[i + 1] = coff[i] + s.mo[i];
  const int h = coff[n];
  // Orbitals still to hand out among the h candidates. For no = {2, 1}, mo = {1, 1} and No = 4, g
  // is 1 and h is 2.
  const int g = No - std::accumulate(s.no.begin(), s.no.end(), 0);
  std::vector<double> cand(static_cast<std::size_t>(h), 0.0);

  for (int i = 0; i < n; ++i) {
    if (!D.owned(i)) continue;
    std::span<double> row = D.row_data(i);
    std::fill(row.begin(), row.end(), 0.0);
    const int m = p.size[i];
    if (m == 0) continue;
    const double* b = H.block(i, diagonal_slot(p, i));
    std::vector<double> A(static_cast<std::size_t>(m) * (m + 1) / 2), w(m);
    for (int r = 0; r < m; ++r)
      for (int c = 0; c <= r; ++c) A[r * (r + 1) / 2 + c] = 0.5 * (b[r * m + c] + b[c * m + r]);
    // D's diagonal block keeps the eigenvectors until the final counts are known, because no[i]
    // can still grow below. The last loop then replaces them with the projector.
    double* V = D.block(i, diagonal_slot(p, i));
    eig_sym(A.data(), V, w.data(), m);
    for (int k = 0; k < s.mo[i]; ++k) cand[coff[i] + k] = w[s.no[i] + k];
    std::printf(" ne/2=%3.1lf no=%d mo=%d nf=%d:\n", 0.5 * box_electrons[i], s.no[i], s.mo[i], m);
    // Printed by the owner of the box (the matrix printers print on the master only).
    for (int k = 0; k < std::min(m, s.no[i] + s.mo[i] + 1); ++k) std::printf(" %11.8lf", w[k]);
    std::printf("\n");
    std::fflush(stdout);
  }
  // Each candidate is filled in by the owner of its box and is zero elsewhere, so the sum gives
  // the master the complete list.
  message(cand.data(), h, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    std::vector<int> order(static_cast<std::size_t>(h));
    std::iota(order.begin(), order.end(), 0);
    // A stable sort leaves equal eigenvalues in box order, so a tie goes to the lower box.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cand[a] < cand[b]; });
    std::vector<int> box_of(static_cast<std::size_t>(h));
    for (int i = 0; i < n; ++i)
      for (int k = coff[i]; k < coff[i + 1]; ++k) box_of[k] = i;
    for (int q = 0; q < std::min(g, h); ++q) ++s.no[box_of[order[q]]];
  }
  message(s.no.data(), n, MSG_INT, 0, 'b');

  // Projector onto the no lowest eigenvectors (stored row by row).
  for (int i = 0; i < n; ++i) {
    if (!D.owned(i) || p.size[i] == 0) continue;
    const int m = p.size[i];
    double* V = D.block(i, diagonal_slot(p, i));
    std::vector<double> proj(static_cast<std::size_t>(m) * m, 0.0);
    for (int k = 0; k < s.no[i]; ++k)
      for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) proj[r * m + c] += V[k * m + r] * V[k * m + c];
    std::copy(proj.begin(), proj.end(), V);
  }
}

nddo_density_result nddo_density_minimize(const nddo_block_matrix& H,
                                          std::span<const int> box_electrons, int No) {
  const nddo_block_pattern& p = H.pattern();
  // Products are cut to H's pattern in all of these. K and W, with c_prev, carry the previous
  // direction into the next pass, so nothing between may use them as scratch.
  nddo_block_matrix D(p), G(p), X(p), K(p), W(p), T(p);
  nddo_dist_block_initial_density(D, H, box_electrons, No);
  const bool master = run_state.master;
  nddo_density_result res;
  double c_prev = 0;
  for (int pass = 0; pass < 48; ++pass) {
    const double q = nddo_dist_block_trace(D);
    const double E = nddo_dist_block_dot(H, D);
    if (master) std::printf("q=%15.10lf\nE=%15.10lf\n", q, E);
    // G = DH + HD - 2DHD.
    nddo_dist_block_multiply(H, D, T, 1.0, 0.0);
    // The product routine takes its left factor second: T is DH and this gives G = -DHD. Adding T
    // and then the transpose supplies HD and the other -DHD, as H and D are symmetric.
    nddo_dist_block_multiply(D, T, G, -1.0, 0.0);
    nddo_dist_block_axpy(G, T, 1.0);
    nddo_dist_block_scale(X, 0.0);
    nddo_dist_block_add_transpose(X, G, 1.0);
    nddo_dist_block_axpy(G, X, 1.0);
    const double gg = nddo_dist_block_dot(G, G);
    int stop = 0;
    if (master) {
      std::printf("gg=%12.9lf\n", gg);
      stop = std::sqrt(gg) <= 1e-7;
    }
    res.passes = pass + 1;
    if (broadcast_flag(stop)) {
      res.converged = 1;
      break;
    }
    // Direction, conjugated from the second pass on, projected onto the
    // tangent space: X = DY + YD - 2DYD.
    nddo_dist_block_scale(X, 0.0);
    // Reductions leave their result on the master and axpy broadcasts its factor, so the other
    // processes can pass 0 here.
    nddo_dist_block_axpy(X, G, master ? 1.0 / std::sqrt(gg) : 0.0);
    if (pass > 0) {
      const double xk = nddo_dist_block_dot(X, K);
      // W is the previous direction and c_prev its product with K, so the new X has no component
      // along K: xk - (xk / c_prev) c_prev = 0.
      nddo_dist_block_axpy(X, W, master ? -xk / c_prev : 0.0);
    }
    nddo_dist_block_multiply(X, D, W, 1.0, 0.0);
    nddo_dist_block_multiply(D, W, X, -1.0, 0.0);
    nddo_dist_block_axpy(X, W, 1.0);
    nddo_dist_block_scale(W, 0.0);
    nddo_dist_block_add_transpose(W, X, 1.0);
    nddo_dist_block_axpy(X, W, 1.0);
    // Curvature direction K = X (H - 2DH), symmetrised.
    nddo_dist_block_scale(T, -2.0);
    // T still holds DH from the gradient, so H - 2DH costs no further product. This works only
    // while D is unchanged, that is, before the step below.
    nddo_dist_block_axpy(T, H, 1.0);
    nddo_dist_block_multiply(T, X, K, 1.0, 0.0);
    nddo_dist_block_scale(W, 0.0);
    nddo_dist_block_add_transpose(W, K, 1.0);
    nddo_dist_block_axpy(K, W, 1.0);
    const double xg = nddo_dist_block_dot(X, G);
    const double xy = nddo_dist_block_dot(X, K);
    const double xmax = nddo_dist_block_max_abs(X);
    double step = 0;
    if (master) {
      c_prev = xy;
      // Dividing by the absolute value keeps the step opposite in sign to xg even when the
      // curvature xy is negative.
      step = -xg / std::fabs(xy);
      // Limits the largest element change to 0.1. A step of -2 with xmax = 0.2 would change 0.4,
      // so it is scaled by 0.1/0.4 to -0.5.
      if (std::fabs(step) * xmax > 0.1) step *= 0.1 / (std::fabs(step) * xmax);
      std::printf("xg=%12.8lf\nxy=%12.8lf\n s=%12.8lf\n", xg, xy, step);
    }
    nddo_dist_block_axpy(D, X, step);
    nddo_dist_block_scale(W, 0.0);
    // Saves the direction for the next pass, because the purification uses X as scratch.
    nddo_dist_block_axpy(W, X, 1.0);
    // McWeeny purification D = 3D^2 - 2D^3, symmetrised.
    for (int it = 0; it < 8; ++it) {
      nddo_dist_block_multiply(D, D, G, -1.0, 0.0);
      // G is now D - D^2, so its norm measures the distance from idempotency. D - G + 2DG then
      // equals 3D^2 - 2D^3, which moves an eigenvalue of 0.9 to 0.972 and one of 0.1 to 0.028.
      nddo_dist_block_axpy(G, D, 1.0);
      const double r2 = nddo_dist_block_dot(G, G);
      nddo_dist_block_multiply(G, D, X, 1.0, 0.0);
      nddo_dist_block_axpy(D, G, -1.0);
      nddo_dist_block_axpy(D, X, 2.0);
      nddo_dist_block_scale(X, 0.0);
      nddo_dist_block_add_transpose(X, D, 1.0);
      nddo_dist_block_axpy(D, X, 1.0);
      nddo_dist_block_scale(D, 0.5);
      int done = 0;
      if (master) {
        std::printf(" d=%12.8lf\n", std::sqrt(r2));
        done = std::sqrt(r2) < 1e-7;
      }
      std::fflush(stdout);
      if (broadcast_flag(done)) break;
    }
  }
  res.trace = nddo_dist_block_trace(D);
  res.energy = nddo_dist_block_dot(H, D);

  // Dense check on the master: refinement of the gathered D and the
  // eigenvalues of H.
  const long long nf = nddo_dist_block_counts(p).dimension;
  const int nfi = static_cast<int>(nf);
  const std::size_t np = static_cast<std::size_t>(nf * (nf + 1) / 2);
  std::vector<double> Hp(master ? np : 0);
  res.D_block.assign(master ? np : 0, 0.0);
  nddo_dist_block_gather_packed(Hp, H);
  nddo_dist_block_gather_packed(res.D_block, D);
  // The dense refinement works on this copy, so D_block keeps the block-sparse result for
  // comparison.
  res.D = res.D_block;
  nddo_density_matrix_minimize(Hp.data(), res.D.data(), nfi, No, 0);
  if (master) {
    std::printf("H:\n");
    out_print_matrix(Hp.data(), nfi, 0, 0);
    std::printf("D:\n");
    out_print_matrix(res.D.data(), nfi, 0, 0);
    std::fflush(stdout);
  }
  std::vector<double> V(master ? static_cast<std::size_t>(nf * nf) : 0), w(master ? nf : 0);
  eig_sym_mpi(Hp.data(), V.data(), w.data(), nfi);
  if (master) {
    // The starting density stopped the run for No above the dimension, so this range stays inside
    // w.
    res.lowest_sum = std::accumulate(w.begin(), w.begin() + No, 0.0);
    std::printf("        E=%16.12lf\n", res.lowest_sum);
    std::fflush(stdout);
  }
  return res;
}

} // namespace talvero
