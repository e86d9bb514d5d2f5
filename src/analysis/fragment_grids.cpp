// Atom-centred fragment grids. Points exist only for the shells of the own
// range; basis values are taken in blocks of BFG_BLOCK points.
#include "analysis/fragment_grids.hpp"

#include "dft/angular_shells.hpp"
#include "dft/basis_on_grid.hpp"
#include "dft/molecular_grid.hpp"
#include "dft/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr double kInv4Pi = 0.07957747154594767;

// Places the shells' points; weights are the bare angular weights.
void place_shells(double* points, double* weights, const fragment_grid_rec& g, const int* counts,
                  int first, int count) {
  double frame[9];
  i64 p = 0;
  for (int s = first; s < first + count; ++s) {
    // Shells are numbered atom by atom, nr to each: with nr = 50, s = 120 is shell k = 20 of atom
    // A = 2.
    const int A = s / g.nr, k = s % g.nr;
    // The frame is kept for all shells of one atom. A range may begin in the middle of an atom, so
    // its first shell needs a frame as well.
    if (s == first || k == 0) grid_atom_orientation(frame, g.coords, A, g.natom, 0.0);
    bfg_angular_shell(points + 3 * p, weights + p, g.coords + 3 * A, frame, counts[s], g.r[k],
                      kInv4Pi);
    // Shells lie back to back, so the arrays must hold the sum of counts[s] over the range, and
    // index 0 belongs to shell `first`.
    p += counts[s];
  }
}

// Multiplies each point's weight by its atom's Becke weight and W_k.
void apply_becke(double* points, double* weights, const fragment_grid_rec& g, const int* counts,
                 int first, int count) {
  std::vector<double> P(static_cast<std::size_t>(std::max(g.natom, 1)));
  i64 p = 0;
  for (int s = first; s < first + count; ++s) {
    const int A = s / g.nr, k = s % g.nr;
    for (int j = 0; j < counts[s]; ++j, ++p) {
      double pa = 1.0;
      if (g.natom > 1) {
        grid_atom_partition_weights(P.data(), points + 3 * p, g.coords, 3, g.natom);
        pa = P[static_cast<std::size_t>(A)];
      }
      weights[p] *= pa * g.W[k];
    }
  }
}

std::vector<int> all_atoms(int n) {
  std::vector<int> list(static_cast<std::size_t>(n) + 1);
  for (int a = 0; a < n; ++a) list[static_cast<std::size_t>(a)] = a;
  list[static_cast<std::size_t>(n)] = -1;
  return list;
}

} // namespace

// With a null src every count becomes the first entry of kFragmentLadder. Otherwise each count
// moves one entry up; one that is at the eighth entry, or not on the ladder, is copied unchanged
// and makes the result 1.
int prop_grid_refine_counts(int* dst, const int* src, int n) {
  if (src == nullptr) {
    for (int i = 0; i < n; ++i) dst[i] = kFragmentLadder[0];
    return 0;
  }
  int stuck = 0;
  for (int i = 0; i < n; ++i) {
    int next = -1;
    for (int j = 0; j + 1 < 8; ++j)
      if (src[i] == kFragmentLadder[j]) next = kFragmentLadder[j + 1];
    if (next < 0) {
      dst[i] = src[i];
      stuck = 1;
    } else {
      dst[i] = next;
    }
  }
  return stuck;
}

// Cuts the shells into consecutive ranges of nearly equal weight. Every process works out the
// ranges of the lower ranks itself, without messages, so the weights must agree on all processes
// or ranges would overlap or leave gaps. Four shells of weight 6 on 3 processes have targets 8,
// 16, 24 and give ranges of 1, 2 and 1 shells.
void prop_split_shells_for(int* first, int* count, const int* weights, int n, int nproc,
                           int rank) {
  i64 T = 0;
  for (int i = 0; i < n; ++i) T += weights[i];
  int start = 0;
  i64 c = 0;
  *first = n;
  *count = 0;
  // Ranks left over when the shells run out keep the empty range first = n, count = 0.
  for (int p = 0; p < nproc && start < n; ++p) {
    const i64 target = (T * (p + 1) + nproc - 1) / nproc;
    int k = start;
    i64 before = c;
    for (;;) {
      before = c;
      c += weights[k];
      if (c >= target || k == n - 1) break;
      ++k;
    }
    int end;
    // Shell k reaches the target. It is taken if the overshoot is smaller than the shortfall
    // without it, else it is left to the next rank. One shell of weight 10 on 3 processes: rank 0
    // has target 4, overshoot 6 against shortfall 4, and gets nothing; rank 1 has target 7 and
    // takes it.
    if (c - target < target - before || p == nproc - 1) {
      end = k + 1;
    } else {
      end = k;
      c = before;
    }
    if (p == rank) {
      *first = start;
      *count = end - start;
      return;
    }
    start = end;
  }
}

void prop_split_shells(int* first, int* count, const int* weights, int n) {
  prop_split_shells_for(first, count, weights, n, run_state.nproc, run_state.rank);
}

void prop_grid_shell_points(double* points, double* weights, const fragment_grid_rec& g,
                            const int* counts, int first, int count) {
  place_shells(points, weights, g, counts, first, count);
}

void prop_grid_shell_points_becke(double* points, double* weights, const fragment_grid_rec& g,
                                  const int* counts, int first, int count) {
  place_shells(points, weights, g, counts, first, count);
  apply_becke(points, weights, g, counts, first, count);
}

// Sums D_ij chi_i chi_j at each point, with D a packed lower triangle. Each block works only with
// the ne functions returned for it, and idx maps these back to basis numbers.
void prop_density_on_points(double* rho, const double* points, const double* D,
                            const basis_rec* basis, i64 P, double floor) {
  constexpr int NB = BFG_BLOCK;
  const int nf = basis->nf;
  const std::vector<int> atoms = all_atoms(basis->natom);
  std::vector<double> chi(static_cast<std::size_t>(nf) * NB), t(static_cast<std::size_t>(nf) * NB);
  std::vector<double> d;
  std::vector<int> idx(static_cast<std::size_t>(nf));
  for (i64 p0 = 0; p0 < P; p0 += NB) {
    const int np = static_cast<int>(std::min<i64>(NB, P - p0));
    const int ne = bfg_basis_values_block(basis, points + 3 * p0, np, atoms.data(), chi.data(),
                                          idx.data(), 0);
    // The loops over q run to NB even for a short last block; the surplus entries of acc are
    // dropped when np values are copied to rho.
    double acc[NB] = {};
    d.resize(static_cast<std::size_t>(ne) * ne);
    for (int i = 0; i < ne; ++i)
      for (int j = 0; j < ne; ++j) {
        // The larger index is the row: functions 2 and 4 give 4 * 5 / 2 + 2 = 12. Both (i, j) and
        // (j, i) read this element, so off-diagonal elements must be stored undoubled.
        const i64 a = std::max(idx[i], idx[j]), b = std::min(idx[i], idx[j]);
        d[static_cast<std::size_t>(i) * ne + j] = D[a * (a + 1) / 2 + b];
      }
    for (int i = 0; i < ne; ++i) {
      double* __restrict ti = t.data() + static_cast<std::size_t>(i) * NB;
      for (int q = 0; q < NB; ++q) ti[q] = 0.0;
      const double* di = d.data() + static_cast<std::size_t>(i) * ne;
      for (int j = 0; j < ne; ++j) {
        const double dij = di[j];
        const double* __restrict cj = chi.data() + static_cast<std::size_t>(j) * NB;
        for (int q = 0; q < NB; ++q) ti[q] += dij * cj[q];
      }
      const double* __restrict ci = chi.data() + static_cast<std::size_t>(i) * NB;
      for (int q = 0; q < NB; ++q) acc[q] += ci[q] * ti[q];
    }
    for (int q = 0; q < np; ++q) rho[p0 + q] = std::max(acc[q], floor);
  }
}

fragment_points_rec prop_fragment_points(const fragment_grid_rec& g, const int* counts,
                                         const double* D, const basis_rec* basis, bool becke) {
  fragment_points_rec pts;
  const int nsh = g.nr * g.natom;
  prop_split_shells(&pts.first, &pts.count, counts, nsh);
  // Offsets of the own shells plus a closing entry: counts 6 and 14 give 0, 6, 20.
  pts.start.assign(static_cast<std::size_t>(pts.count) + 1, 0);
  for (int s = 0; s < pts.count; ++s)
    pts.start[static_cast<std::size_t>(s) + 1] =
        pts.start[static_cast<std::size_t>(s)] + counts[pts.first + s];
  const i64 P = pts.size();
  pts.xyz.resize(static_cast<std::size_t>(3 * P));
  pts.w.resize(static_cast<std::size_t>(P));
  pts.rho.resize(static_cast<std::size_t>(P));
  if (becke)
    prop_grid_shell_points_becke(pts.xyz.data(), pts.w.data(), g, counts, pts.first, pts.count);
  else
    prop_grid_shell_points(pts.xyz.data(), pts.w.data(), g, counts, pts.first, pts.count);
  // The floor keeps rho positive, so that the logarithmic form of the minimisation can divide by
  // it.
  prop_density_on_points(pts.rho.data(), pts.xyz.data(), D, basis, P, 1e-20);
  return pts;
}

// The score of a shell is the largest integral of chi_i^2 over it among the basis functions i,
// with Becke and radial weights. Shells outside the range stay zero, so a sum over the processes
// gives the complete list.
void prop_grid_shell_scores(double* scores, const fragment_grid_rec& g, const basis_rec* basis,
                            const int* counts, int first, int count) {
  constexpr int NB = BFG_BLOCK;
  const int nsh = g.nr * g.natom;
  for (int s = 0; s < nsh; ++s) scores[s] = 0.0;
  const int nf = basis->nf;
  const std::vector<int> atoms = all_atoms(basis->natom);
  std::vector<double> chi(static_cast<std::size_t>(nf) * NB), acc(static_cast<std::size_t>(nf));
  std::vector<int> idx(static_cast<std::size_t>(nf));
  std::vector<double> xyz, w;
  for (int s = first; s < first + count; ++s) {
    const int n = counts[s];
    xyz.resize(static_cast<std::size_t>(3 * n));
    w.resize(static_cast<std::size_t>(n));
    // The frame depends on the atom only, so the shell is placed alone.
    prop_grid_shell_points_becke(xyz.data(), w.data(), g, counts, s, 1);
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int p0 = 0; p0 < n; p0 += NB) {
      const int np = std::min(NB, n - p0);
      const int ne = bfg_basis_values_block(basis, xyz.data() + 3 * p0, np, atoms.data(),
                                            chi.data(), idx.data(), 0);
      for (int i = 0; i < ne; ++i) {
        const double* __restrict ci = chi.data() + static_cast<std::size_t>(i) * NB;
        double a = 0.0;
        for (int q = 0; q < np; ++q) a += w[static_cast<std::size_t>(p0 + q)] * ci[q] * ci[q];
        // idx may differ from block to block, so the sums are kept under the full basis number.
        acc[static_cast<std::size_t>(idx[i])] += a;
      }
    }
    double best = 0.0;
    for (double a : acc) best = std::max(best, std::fabs(a));
    scores[s] = best;
  }
}

// All shells start at the first ladder entry. Each pass scores the next entry for every shell and
// moves up those whose score changes by more than threshold / nr. It ends when none does, when
// some shell has no further entry, or after ten passes. Collective.
void prop_grid_adapt_shells(int* counts, const fragment_grid_rec& g, const basis_rec* basis,
                            double threshold) {
  const int nsh = g.nr * g.natom;
  std::vector<double> s_new(static_cast<std::size_t>(nsh)), s_old(static_cast<std::size_t>(nsh));
  std::vector<int> proposed(static_cast<std::size_t>(nsh));
  prop_grid_refine_counts(counts, nullptr, nsh);
  int first = 0, count = 0;
  prop_split_shells(&first, &count, counts, nsh);
  prop_grid_shell_scores(s_new.data(), g, basis, counts, first, count);
  message(s_new.data(), nsh, MSG_DOUBLE, 0, '+');
  for (int pass = 0; pass < 10; ++pass) {
    if (prop_grid_refine_counts(proposed.data(), counts, nsh) != 0) break;
    // The split follows counts although proposed is scored: the result needs only ranges that
    // cover each shell once, the rest is load balance.
    prop_split_shells(&first, &count, counts, nsh);
    // s_new holds the scores of the last proposal, also for shells that were not moved up. Such a
    // shell gets the same proposal again, its difference vanishes, and it stays where it is.
    if (run_state.master) s_old = s_new;
    prop_grid_shell_scores(s_new.data(), g, basis, proposed.data(), first, count);
    message(s_new.data(), nsh, MSG_DOUBLE, 0, '+');
    int stop = 0;
    if (run_state.master) {
      double big = 0.0;
      for (int s = 0; s < nsh; ++s)
        big = std::max(big, std::fabs(s_old[static_cast<std::size_t>(s)] -
                                      s_new[static_cast<std::size_t>(s)]));
      const double gval = g.nr * big;
      stop = gval <= threshold ? 1 : 0;
      std::printf(" Nw=%7d g=%14.12lf\n", static_cast<int>(prop_count_total(counts, nsh)), gval);
      std::fflush(stdout);
    }
    // Only the master has the summed scores, so it decides for all; a process that left the loop
    // alone would miss the collective calls that follow.
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) break;
    if (run_state.master)
      for (int s = 0; s < nsh; ++s)
        if (g.nr * std::fabs(s_old[static_cast<std::size_t>(s)] -
                             s_new[static_cast<std::size_t>(s)]) > threshold)
          counts[s] = proposed[static_cast<std::size_t>(s)];
    message(counts, nsh, MSG_INT, 0, 'b');
  }
}

std::int64_t prop_count_total(const int* counts, int n) {
  i64 t = 0;
  for (int i = 0; i < n; ++i) t += counts[i];
  return t;
}

} // namespace talvero
