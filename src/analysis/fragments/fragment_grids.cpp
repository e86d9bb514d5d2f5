// Atom-centred fragment grids. Points exist only for the shells of the own
// range; basis values are taken in blocks of BFG_BLOCK points.
#include "analysis/fragments/fragment_grids.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_scalar_relativistic.hpp"
#include "dft/grids/angular_shells.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
// Scale given to bfg_angular_shell. The radial weights that the grid fit supplies already contain
// 4 pi.
constexpr double kInv4Pi = 0.07957747154594767;

// Places the shells' points; weights are the bare angular weights.
void place_shells(double* points, double* weights, const fragment_grid_rec& g, const int* counts,
                  int first, int count) {
  // Orientation of the angular grid, shared by all shells of one atom.
  double frame[9];
  i64 p = 0;
  for (int s = first; s < first + count; ++s) {
    // Shells are numbered atom by atom: with nr = 400, shell 805 is radius 5 of atom 2.
    const int A = s / g.nr, k = s % g.nr;
    // A process's range may begin in the middle of an atom, so the frame is set up at the first
    // shell as well as at each atom's first radius.
    if (s == first || k == 0) grid_atom_orientation(frame, g.coords, A, g.natom, 0.0);
    bfg_angular_shell(points + 3 * p, weights + p, g.coords + 3 * A, frame, counts[s], g.r[k],
                      kInv4Pi);
    // Points are packed from the start of the range, not of the whole grid; the buffers must hold
    // the sum of counts over the range.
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
    // p runs on across shells in the order used by place_shells, so both need the same counts,
    // first and count.
    for (int j = 0; j < counts[s]; ++j, ++p) {
      double pa = 1.0;
      // A lone atom owns all space, so its partition weight stays 1 and the partition call is
      // skipped.
      if (g.natom > 1) {
        grid_atom_partition_weights(P.data(), points + 3 * p, g.coords, 3, g.natom);
        pa = P[static_cast<std::size_t>(A)];
      }
      // Scales in place: the weights must come in as bare angular weights, and a second call would
      // apply the factors twice.
      weights[p] *= pa * g.W[k];
    }
  }
}

// The list is passed on without a length and ends with -1 instead.
std::vector<int> all_atoms(int n) {
  std::vector<int> list(static_cast<std::size_t>(n) + 1);
  for (int a = 0; a < n; ++a) list[static_cast<std::size_t>(a)] = a;
  list[static_cast<std::size_t>(n)] = -1;
  return list;
}

} // namespace

// Proposes the next rung of the ladder for each shell, or the lowest rung for all when src is
// null. Returns 1 as soon as one shell has no next rung, which ends the refinement in
// prop_grid_adapt_shells.
int prop_grid_refine_counts(int* dst, const int* src, int n) {
  if (src == nullptr) {
    for (int i = 0; i < n; ++i) dst[i] = kFragmentLadder[0];
    return 0;
  }
  int stuck = 0;
  for (int i = 0; i < n; ++i) {
    int next = -1;
    // The last of the eight rungs is never matched, so a count at the top, or one not on the
    // ladder, leaves next at -1 and is kept.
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

// Cuts the shells into consecutive ranges of nearly equal total weight and returns the one of
// rank. The loop replays the ranges of all lower ranks, so no communication is needed. Weights 3,
// 4, 3 on two processes: the first target is 5, shell 1 would take the sum from 3 to 7, equally
// far from it, and a tie passes the shell on; the ranges are shell 0 and shells 1 to 2. Ranks left
// over once the shells run out get first = n and count = 0.
void prop_split_shells_for(int* first, int* count, const int* weights, int n, int nproc,
                           int rank) {
  i64 T = 0;
  for (int i = 0; i < n; ++i) T += weights[i];
  int start = 0;
  i64 c = 0;
  *first = n;
  *count = 0;
  for (int p = 0; p < nproc && start < n; ++p) {
    // Cumulative target, rounded up. Measuring from the start of the list keeps one range's
    // rounding from adding to the next; the last target is exactly T.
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
    // The shell that crosses the target goes to whichever side leaves the sum nearer to it. The
    // last process has no successor and takes it in any case.
    if (c - target < target - before || p == nproc - 1) {
      end = k + 1;
    } else {
      end = k;
      // Takes the passed-on shell out of the running sum, since the next process counts it again.
      // If it was the first shell of the range, this range is empty.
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

// Each process computes its range alone, so the weights must be identical on all processes for the
// ranges to fit together without gaps or overlaps.
void prop_split_shells(int* first, int* count, const int* weights, int n) {
  prop_split_shells_for(first, count, weights, n, run_state.nproc, run_state.rank);
}

// The weights leave here without the Becke and radial factors; prop_fragment_points keeps such a
// copy as omega.
void prop_grid_shell_points(double* points, double* weights, const fragment_grid_rec& g,
                            const int* counts, int first, int count) {
  place_shells(points, weights, g, counts, first, count);
}

void prop_grid_shell_points_becke(double* points, double* weights, const fragment_grid_rec& g,
                                  const int* counts, int first, int count) {
  place_shells(points, weights, g, counts, first, count);
  apply_becke(points, weights, g, counts, first, count);
}

namespace {

// Four doubles in one vector (two registers without AVX); element-wise
// arithmetic, so every lane sees the operations of the scalar loop.
using v4 = double __attribute__((vector_size(32)));
using v4u = double __attribute__((vector_size(32), aligned(8), may_alias));

// acc[q] = sum_i chi_i[q] (sum_j d_ij chi_j[q]) over the ne listed functions
// (chi: ne rows of BFG_BLOCK; row i of d at rows + i ld, gathered by
// gather(i) when rows is null), each sum in increasing order as the plain
// loops form it. Compiled for AVX2 as well (same arithmetic, wider
// vectors), chosen at load time.
[[gnu::target_clones("avx2", "default")]]
void density_block(double* acc, const double* chi, int ne, const double* full, int nf,
                   const int* idx, bool listed_all, double* row) {
  constexpr int NB = BFG_BLOCK;
  // A block of 32 points is held as eight vectors of four doubles.
  constexpr int NV = NB / 4;
  static_assert(NV == 8, "eight vectors per block");
  v4 a[NV];
  for (int k = 0; k < NV; ++k) a[k] = v4{0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < ne; ++i) {
    const double* di;
    // With all functions listed the rows of the full matrix are used in place, which requires idx
    // to be 0 to nf - 1 in order.
    if (listed_all) {
      di = full + static_cast<i64>(i) * nf;
    } else {
      const double* src = full + static_cast<i64>(idx[i]) * nf;
      // Gathers the listed columns so that d_ij lines up with row j of chi.
      for (int j = 0; j < ne; ++j) row[j] = src[idx[j]];
      di = row;
    }
    // Eight named accumulators: the compiler keeps them in registers.
    const v4 z{0.0, 0.0, 0.0, 0.0};
    v4 t0 = z, t1 = z, t2 = z, t3 = z, t4 = z, t5 = z, t6 = z, t7 = z;
    for (int j = 0; j < ne; ++j) {
      const double d = di[j];
      const v4u* cj = reinterpret_cast<const v4u*>(chi + static_cast<i64>(j) * NB);
      t0 += d * cj[0];
      t1 += d * cj[1];
      t2 += d * cj[2];
      t3 += d * cj[3];
      t4 += d * cj[4];
      t5 += d * cj[5];
      t6 += d * cj[6];
      t7 += d * cj[7];
    }
    const v4u* ci = reinterpret_cast<const v4u*>(chi + static_cast<i64>(i) * NB);
    const v4 t[NV] = {t0, t1, t2, t3, t4, t5, t6, t7};
    for (int k = 0; k < NV; ++k) a[k] += ci[k] * t[k];
  }
  // All BFG_BLOCK lanes are written even for a short block, so acc needs the full length and
  // callers read only the first np values.
  for (int k = 0; k < NV; ++k) *reinterpret_cast<v4u*>(acc + 4 * k) = a[k];
}

} // namespace

void prop_density_on_points(double* rho, const double* points, const double* D,
                            const basis_rec* basis, const basis_rec* small, i64 P, double floor) {
  constexpr int NB = BFG_BLOCK;
  const int nf = basis->nf;
  const std::vector<int> atoms = all_atoms(basis->natom);
  // With small components each function needs four rows, the value and its three derivatives; the
  // same buffer serves both basis sets.
  std::vector<double> chi(static_cast<std::size_t>(std::max(nf, 1)) * NB * (small ? 4 : 1));
  std::vector<double> component(small ? static_cast<std::size_t>(std::max(nf, 1)) * NB : 0);
  std::vector<double> row(static_cast<std::size_t>(std::max(nf, 1)));
  // The full matrix is indexed by these function numbers for both basis sets, so small must number
  // its functions as basis does.
  std::vector<int> idx(static_cast<std::size_t>(std::max(nf, 1)));
  // The full symmetric matrix once, so that a block reads whole rows.
  std::vector<double> full(static_cast<std::size_t>(nf) * nf);
  for (int i = 0; i < nf; ++i)
    for (int j = 0; j <= i; ++j)
      full[static_cast<std::size_t>(i) * nf + j] = full[static_cast<std::size_t>(j) * nf + i] =
          D[static_cast<i64>(i) * (i + 1) / 2 + j];
  alignas(32) double acc[NB];
  for (i64 p0 = 0; p0 < P; p0 += NB) {
    // The last block may be short: 70 points are taken as 32, 32 and 6.
    const int np = static_cast<int>(std::min<i64>(NB, P - p0));
    const int ne = bfg_basis_values_block(basis, points + 3 * p0, np, atoms.data(), chi.data(),
                                          idx.data(), 0);
    density_block(acc, chi.data(), ne, full.data(), nf, idx.data(), ne == nf, row.data());
    double sum[NB];
    // Saved before the small components are added, because their evaluation overwrites chi, idx
    // and acc.
    for (int q = 0; q < np; ++q) sum[q] = acc[q];
    if (small) {
      // Small components: 1/4 sum over c of D_mn d_c S_m d_c S_n, one
      // density of the derivative blocks per direction.
      const int ns = bfg_basis_values_block(small, points + 3 * p0, np, atoms.data(), chi.data(),
                                            idx.data(), 1);
      // Function i has its rows at 4i to 4i + 3. Row 4i, the value, is skipped; the derivative
      // rows are copied together into the layout that density_block expects.
      for (int c = 1; c <= 3; ++c) {
        for (int i = 0; i < ns; ++i)
          std::copy_n(chi.data() + (static_cast<i64>(i) * 4 + c) * NB, NB,
                      component.data() + static_cast<i64>(i) * NB);
        density_block(acc, component.data(), ns, full.data(), nf, idx.data(), ns == nf,
                      row.data());
        for (int q = 0; q < np; ++q) sum[q] += 0.25 * acc[q];
      }
    }
    // Raises tiny or slightly negative sums to the floor, so that with a positive floor later
    // divisions by rho stay finite.
    for (int q = 0; q < np; ++q) rho[p0 + q] = std::max(sum[q], floor);
  }
}

basis_rec* prop_small_component_basis(const char* basis_name, molecule_rec* mol, int four,
                                      double threshold) {
  // The null pointer is what tells prop_density_on_points to leave out the small components.
  if (four == 0) return nullptr;
  // A separate record is loaded because the conversion changes it in place; the orbital basis
  // stays as it was. The cutoff radii are set afterwards, for the converted functions.
  basis_rec* small = bas_load(1, basis_name, mol);
  grid_small_component_basis(small);
  bfg_shell_cutoff_radii(small, threshold);
  return small;
}

fragment_points_rec prop_fragment_points(const fragment_grid_rec& g, const int* counts,
                                         const double* D, const basis_rec* basis,
                                         const basis_rec* small, bool becke) {
  fragment_points_rec pts;
  const int nsh = g.nr * g.natom;
  // Shells are weighted by their point counts, so the processes get similar numbers of points
  // rather than of shells.
  prop_split_shells(&pts.first, &pts.count, counts, nsh);
  // Offsets of the own shells with one extra entry for the end: counts 6, 14, 26 give 0, 6, 20,
  // 46, and shell s holds the points from start[s] up to start[s + 1].
  pts.start.assign(static_cast<std::size_t>(pts.count) + 1, 0);
  for (int s = 0; s < pts.count; ++s)
    pts.start[static_cast<std::size_t>(s) + 1] =
        pts.start[static_cast<std::size_t>(s)] + counts[pts.first + s];
  const i64 P = pts.size();
  pts.xyz.resize(static_cast<std::size_t>(3 * P));
  pts.w.resize(static_cast<std::size_t>(P));
  pts.rho.resize(static_cast<std::size_t>(P));
  if (becke) {
    prop_grid_shell_points(pts.xyz.data(), pts.w.data(), g, counts, pts.first, pts.count);
    // The bare angular weights are copied before apply_becke scales w in place. Without becke,
    // omega stays empty and w itself remains bare.
    pts.omega = pts.w;
    apply_becke(pts.xyz.data(), pts.w.data(), g, counts, pts.first, pts.count);
  } else
    prop_grid_shell_points(pts.xyz.data(), pts.w.data(), g, counts, pts.first, pts.count);
  prop_density_on_points(pts.rho.data(), pts.xyz.data(), D, basis, small, P, 1e-20);
  return pts;
}

namespace {

// sum P_A omega over the points of shell s with n angular points.
double shell_becke_integral(const fragment_grid_rec& g, int s, int n, std::vector<double>& xyz,
                            std::vector<double>& w, std::vector<double>& P) {
  // Same placement as in place_shells, but for a trial count n that need not be the one in the
  // counts array. The caller's buffers are reused from shell to shell.
  const int A = s / g.nr, k = s % g.nr;
  xyz.resize(static_cast<std::size_t>(3 * n));
  w.resize(static_cast<std::size_t>(n));
  double frame[9];
  grid_atom_orientation(frame, g.coords, A, g.natom, 0.0);
  bfg_angular_shell(xyz.data(), w.data(), g.coords + 3 * A, frame, n, g.r[k], kInv4Pi);
  double sum = 0.0;
  for (int j = 0; j < n; ++j) {
    double pa = 1.0;
    if (g.natom > 1) {
      grid_atom_partition_weights(P.data(), xyz.data() + 3 * j, g.coords, 3, g.natom);
      pa = P[static_cast<std::size_t>(A)];
    }
    // Neither W_k nor a density enters, so the sum shows only how well n angular points integrate
    // the partition weight.
    sum += pa * w[static_cast<std::size_t>(j)];
  }
  return sum;
}

// acc[idx[i]] += sum_q w[q] chi_i(q)^2 over the np points of one block for
// each of its ne listed functions (values chi_i at i * BFG_BLOCK).
void prop_add_weighted_squares(double* acc, const double* chi, const int* idx, const double* w,
                               int ne, int np) {
  for (int i = 0; i < ne; ++i) {
    const double* __restrict ci = chi + static_cast<std::size_t>(i) * BFG_BLOCK;
    double a = 0.0;
    for (int q = 0; q < np; ++q) a += w[q] * ci[q] * ci[q];
    // idx maps the block's function back to its number in the whole basis; acc builds up over the
    // blocks of a shell, so the caller clears it first.
    acc[static_cast<std::size_t>(idx[i])] += a;
  }
}

} // namespace

void prop_grid_shell_weight_change(double* change, const fragment_grid_rec& g, const int* counts,
                                   const int* proposed, int first, int count) {
  const int nsh = g.nr * g.natom;
  // The whole table is cleared although only the own range is filled, so that summing over the
  // processes gives the complete table.
  for (int s = 0; s < nsh; ++s) change[s] = 0.0;
  std::vector<double> xyz, w, P(static_cast<std::size_t>(std::max(g.natom, 1)));
  for (int s = first; s < first + count; ++s)
    change[s] = shell_becke_integral(g, s, counts[s], xyz, w, P) -
                shell_becke_integral(g, s, proposed[s], xyz, w, P);
}

void prop_grid_shell_scores(double* scores, const fragment_grid_rec& g, const basis_rec* basis,
                            const int* counts, int first, int count) {
  constexpr int NB = BFG_BLOCK;
  const int nsh = g.nr * g.natom;
  // Shells of other processes stay zero, which makes the '+' reduction in prop_grid_adapt_shells
  // assemble the full list.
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
      prop_add_weighted_squares(acc.data(), chi.data(), idx.data(), w.data() + p0, ne, np);
    }
    double best = 0.0;
    // The score is the largest integral of chi_i^2 over the shell among the basis functions, so
    // the function with the greatest weight on the shell decides.
    for (double a : acc) best = std::max(best, std::fabs(a));
    scores[s] = best;
  }
}

// Raises the angular count of each shell until its score settles. All processes must call it
// together; it leaves the same counts on each of them.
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
    // One shell at the top of the ladder ends the refinement for all, before any new scores are
    // computed.
    if (prop_grid_refine_counts(proposed.data(), counts, nsh) != 0) break;
    prop_split_shells(&first, &count, counts, nsh);
    // s_new holds the scores of the last proposal. A shell that accepted it now has that count, so
    // the next comparison is with the following rung. A shell that refused gets the same proposal
    // again, its difference is zero, and it stays at its count for good.
    if (run_state.master) s_old = s_new;
    prop_grid_shell_scores(s_new.data(), g, basis, proposed.data(), first, count);
    message(s_new.data(), nsh, MSG_DOUBLE, 0, '+');
    int stop = 0;
    if (run_state.master) {
      double big = 0.0;
      for (int s = 0; s < nsh; ++s)
        big = std::max(big, std::fabs(s_old[static_cast<std::size_t>(s)] -
                                      s_new[static_cast<std::size_t>(s)]));
      // Multiplying by nr bounds the change of a whole atom: with nr = 400 and a threshold of 1e-8
      // a shell counts as settled once its score moves by at most 2.5e-11.
      const double gval = g.nr * big;
      stop = gval <= threshold ? 1 : 0;
      std::printf(" Nw=%7d g=%14.12lf\n", static_cast<int>(prop_count_total(counts, nsh)), gval);
      std::fflush(stdout);
    }
    // Only the master has the summed scores and can decide; the others must learn of it to leave
    // in the same pass. On a stop the current, smaller counts are kept, since the proposal changed
    // too little.
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) break;
    if (run_state.master)
      for (int s = 0; s < nsh; ++s)
        if (g.nr * std::fabs(s_old[static_cast<std::size_t>(s)] -
                             s_new[static_cast<std::size_t>(s)]) > threshold)
          counts[s] = proposed[static_cast<std::size_t>(s)];
    // The next split and proposal are computed separately on each process, so the master's updated
    // counts must reach all of them first.
    message(counts, nsh, MSG_INT, 0, 'b');
  }
}

std::int64_t prop_count_total(const int* counts, int n) {
  // Summed in 64 bits, so that adding many int counts does not overflow.
  i64 t = 0;
  for (int i = 0; i < n; ++i) t += counts[i];
  return t;
}

} // namespace talvero
