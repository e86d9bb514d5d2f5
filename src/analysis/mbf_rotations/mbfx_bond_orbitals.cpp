// Bond-orbital construction by rotation sequences and by group merging, and
// the block eigenbasis report of the higher sub-codes.
#include "analysis/mbf_rotations/mbfx_bond_orbitals.hpp"

#include "analysis/mbf_rotations/mbfx_block_eigenbasis.hpp"
#include "analysis/mbf_rotations/mbfx_rotation_sequences.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kBondMaxOuter = 128;
constexpr int kBondMaxInner = 32;
constexpr double kBondTol = 5.9604644775390625e-8; // 2^-24
constexpr double kBondPairThreshold = 0.03125;     // 1/32
// Compared with the absolute Fock coupling of an occupied and a virtual orbital; a coupling equal
// to it still merges.
constexpr double kBondMergeThreshold = 0.0625;
// Upper bound on the search and pair-adding cycles of the rotation-sequence construction.
constexpr int kBondMaxCycles = 32;

inline i64 bond_at(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

int* bond_take_ints(i64 n) { return static_cast<int*>(mem(nullptr, (n > 0 ? n : 1) * 4, 1)); }

// The basis size from the master's group offsets, on every process.
int bond_shared_size(const int* grp, int ng) {
  // grp is read on the master alone, so the other processes may pass null, but all of them must
  // make this call for the broadcast to complete.
  int n = run_state.master ? grp[ng] : 0;
  message(&n, 1, MSG_INT, 0, 'b');
  return n;
}

// Collective: W (packed) = C^T F C, with T an n x n scratch (master only).
void bond_fock_in_orbitals(double* W, double* T, const double* F, const double* C, int n) {
  // The half-transformed F C goes to T first, then C^T is applied from the left and only the
  // packed triangle of the symmetric result is kept in W. Every process has to enter both
  // products, even those holding null arrays.
  mat_mult(F, C, T, n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(C, T, W, n, n, n, 1.0, 0.0, -1, 1, 0);
}

void bond_print_orbitals(const double* C, const int* K, int nb, int n) {
  std::printf("K:\n");
  out_print_int_matrix(K, nb, n, 0);
  std::printf("C:\n");
  out_print_matrix(C, n, n, 0);
}

// Columns of C and rows of K in the order idx (new i = old idx[i]).
void bond_permute(double* C, int* K, const int* idx, int nb, int n) {
  const i64 nn = i64{n} * n;
  // The columns and rows are read from copies, because moving them in place would overwrite ones
  // still to be read.
  double* Cw = mem_take_doubles(nn > 0 ? nn : 1);
  int* Kw = bond_take_ints(i64{n} * nb);
  std::memcpy(Cw, C, sizeof(double) * nn);
  std::memcpy(Kw, K, sizeof(int) * i64{n} * nb);
  for (int i = 0; i < n; ++i) {
    std::memcpy(C + i64{i} * n, Cw + i64{idx[i]} * n, sizeof(double) * n);
    std::memcpy(K + i64{i} * nb, Kw + i64{idx[i]} * nb, sizeof(int) * nb);
  }
  mem(Cw, 0, -1);
}

void bond_start_orbitals(double* C, int* K, const int* offs, int nb) {
  // Zero rotations are passed, with null angles and pairs, so C and K come back as the set from
  // which rotations or merges start.
  mbfx_rotseq_orbitals(C, nullptr, K, offs, nullptr, 0, nb);
}

// t = 0, master: the rotation-sequence construction.
void bond_rotation_sequences(const double* F, const int* offs, int No, int nb) {
  const int n = offs[nb];
  const i64 maxp = i64{n} * (n - 1) / 2;
  // Room for the n(n - 1)/2 distinct pairs, two ints each, followed by the n x nb table K.
  int* pairs = bond_take_ints(2 * maxp + i64{n} * nb);
  int* K = pairs + 2 * maxp;
  double* theta = mem_take_doubles(maxp + i64{n} * n + 1);
  double* C = theta + maxp;
  int P = 0;
  // The sequence starts with all pairs inside each block, lower index first, at angle zero. Blocks
  // of sizes 2 and 3 give 1 + 3 = 4 pairs.
  for (int b = 0; b < nb; ++b)
    for (int i = offs[b]; i < offs[b + 1]; ++i)
      for (int j = offs[b]; j < i; ++j) {
        pairs[2 * P] = j;
        pairs[2 * P + 1] = i;
        theta[P] = 0.0;
        ++P;
      }
  mbfx_rotseq_search(F, theta, pairs, offs, P, n, -1, kBondMaxOuter, kBondMaxInner, kBondTol);
  int added = mbfx_rotseq_add_pairs(F, theta, pairs, P, n, 0, kBondPairThreshold);
  // When no pair between blocks is added, the construction ends here and no orbitals are printed.
  if (added > 0) {
    // A rotation by zero changes nothing, so lengthening the sequence keeps the orbitals already
    // found as the starting point of the next search.
    for (int k = P; k < P + added; ++k) theta[k] = 0.0;
    P += added;
    int mode = 0;
    for (int cycle = 1;; ++cycle) {
      mbfx_rotseq_search(F, theta, pairs, offs, P, n, mode, kBondMaxOuter, kBondMaxInner,
                         kBondTol);
      mbfx_rotseq_orbitals(C, theta, K, offs, pairs, P, nb);
      bond_print_orbitals(C, K, nb, n);
      // Leaving before pairs are added means the orbitals last printed come from a search over the
      // full current sequence.
      if (cycle >= kBondMaxCycles) break;
      // The first cycle searches in mode 0 and adds nothing. The second repeats the search over
      // the same pairs with mode = No, and from then on each cycle adds pairs until none qualifies
      // or the cycle limit is reached.
      if (cycle > 1) {
        added = mbfx_rotseq_add_pairs(F, theta, pairs, P, n, No, kBondPairThreshold);
        if (added == 0) break;
        for (int k = P; k < P + added; ++k) theta[k] = 0.0;
        P += added;
      }
      mode = No;
    }
  }
  std::fflush(stdout);
  mem(pairs, 0, -1);
}

// t = 1, every process: groups over atom sets, merged cycle by cycle.
void bond_group_merging(const double* F, const int* offs, int No, int nb) {
  const int n = offs[nb];
  const bool master = run_state.master;
  double *C = nullptr, *e = nullptr, *W = nullptr, *T = nullptr;
  int *K = nullptr, *grp = nullptr, *cnt = nullptr;
  int* ints = nullptr;
  // Only the master owns arrays; elsewhere the pointers stay null and the process just takes part
  // in the collective calls.
  if (master) {
    ints = bond_take_ints(i64{n} * nb + (n + 1) + n);
    K = ints;
    grp = K + i64{n} * nb;
    cnt = grp + n + 1;
    C = mem_take_doubles(2 * i64{n} * n + i64{n} * (n + 1) / 2 + n);
    T = C + i64{n} * n;
    W = T + i64{n} * n;
    e = W + i64{n} * (n + 1) / 2;
    bond_start_orbitals(C, K, offs, nb);
    for (int b = 0; b <= nb; ++b) grp[b] = offs[b];
  }
  const i64 max_cycles = i64{n} * (n + 1) / 2;
  int ng = 0;
  for (i64 cycle = 0; cycle < max_cycles; ++cycle) {
    // Each cycle regroups the orbitals by equal rows of K, diagonalises F within the groups, fills
    // the levels, then merges across groups. The order matters: the occupations need the new
    // energies, and the merge needs cnt for the current grouping.
    ng = master ? mbfx_regroup_orbitals(C, K, grp, nb, n) : 0;
    message(&ng, 1, MSG_INT, 0, 'b');
    mbfx_group_diagonalise(F, C, e, grp, ng);
    if (master) {
      double out[3];
      mbfx_group_occupations(out, cnt, e, grp, ng, No);
      i64 s = 0;
      // The nonzero entries of K are reported as a count and as a fraction of its n*nb places, a
      // measure of how far the orbitals have spread over the blocks.
      for (i64 k = 0; k < i64{n} * nb; ++k)
        if (K[k] != 0) ++s;
      std::printf(" n = %3d k = %9lld, %7.5lf E = %16.8lf eo = %12.8lf ev = %12.8lf\n", ng,
                  static_cast<long long>(s), static_cast<double>(s) / (double(n) * nb), out[0],
                  out[1], out[2]);
      std::fflush(stdout);
    }
    // The merge changes K alone; C and the groups follow at the next regrouping. Its result is the
    // same on every process, so all of them leave the loop in the same cycle.
    if (mbfx_merge_coupled_groups(F, C, K, cnt, grp, nb, ng, kBondMergeThreshold) == 0) break;
  }
  if (master) mbfx_order_occupied_first(C, K, cnt, grp, nb, n, ng);
  // Stays outside the master branch because the products are collective; C is by now in
  // occupied-first order, so W is too.
  bond_fock_in_orbitals(W, T, F, C, n);
  if (master) {
    std::printf("F:\n");
    out_print_matrix(W, n, 0, 0);
    std::fflush(stdout);
    mem(ints, 0, -1);
  }
}

// t >= 2, master: the report over the atom blocks in their own order.
void bond_block_report(const double* F, const int* offs, int No, int nb) {
  const int n = offs[nb];
  int* list = bond_take_ints(i64{nb} + (nb + 1) + n);
  int* grp = list + nb;
  int* perm = grp + nb + 1;
  // Each block is its own group and perm is the identity, so the second diagonalisation of the
  // report runs over the same blocks as the first. The final 1 asks for U1 to be computed.
  for (int b = 0; b < nb; ++b) list[b] = b;
  for (int b = 0; b <= nb; ++b) grp[b] = b;
  for (int i = 0; i < n; ++i) perm[i] = i;
  double* U1 = mem_take_doubles(2 * i64{n} * n + n);
  double* U2 = U1 + i64{n} * n;
  double* e = U2 + i64{n} * n;
  mbfx_block_eigenbasis_report(F, U1, U2, e, offs, list, grp, perm, offs, nb, nb, nb, No, 1);
  mem(list, 0, -1);
}

} // namespace

void mbfx_group_offsets(int* go, const int* offs, const int* list, const int* grp, int ng) {
  go[0] = 0;
  for (int g = 0; g < ng; ++g) {
    // Each group starts where the previous one ends and grows by the sizes of its listed blocks.
    // Sizes 2, 3, 1 with list {0, 2, 1} and grp {0, 2, 3} give go = {0, 3, 6}.
    go[g + 1] = go[g];
    for (int j = grp[g]; j < grp[g + 1]; ++j) go[g + 1] += offs[list[j] + 1] - offs[list[j]];
  }
}

void mbfx_group_diagonalise(const double* F, double* C, double* e, const int* grp, int ng) {
  const int n = bond_shared_size(grp, ng);
  const i64 nn = i64{n} * n, np = i64{n} * (n + 1) / 2;
  // W, then T: n^2 for the product, reused for a group's packed block, its
  // eigenvectors and the group's new columns (at most 3 n^2 in all).
  double* W = mem_take_doubles_master(np + 3 * nn + 1);
  double* T = W ? W + np : nullptr;
  bond_fock_in_orbitals(W, T, F, C, n);
  // The other processes may leave only after the products above, which need them all.
  if (!run_state.master) return;
  std::printf("F:\n");
  out_print_matrix(W, n, 0, 0);
  for (int g = 0; g < ng; ++g) {
    const int s = grp[g + 1] - grp[g], o = grp[g];
    if (s < 1) continue;
    double* A = T;
    double* V = A + i64{s} * (s + 1) / 2;
    double* X = V + i64{s} * s;
    // W is not refreshed as groups are processed: rotating one group's columns leaves the diagonal
    // blocks of the other groups unchanged, so each block read here is still current.
    for (i64 r = 0; r < s; ++r)
      for (i64 c = 0; c <= r; ++c) A[r * (r + 1) / 2 + c] = W[bond_at(o + r, o + c)];
    eig_jacobi(A, V, e + o, s, 0);
    // The new columns are formed in X and copied back, since the product reads the old ones
    // throughout. Only this group's columns are mixed, so its orbitals keep the same span.
    mat_mult_blocked(C + i64{o} * n, V, X, n, s, s, 1.0, 0.0, 1, 1, 1);
    std::memcpy(C + i64{o} * n, X, sizeof(double) * i64{n} * s);
  }
  std::printf("e:\n");
  out_print_matrix(e, 1, n, 0);
  std::printf("C:\n");
  out_print_matrix(C, n, n, 0);
  mem(W, 0, -1);
}

void mbfx_group_occupations(double* out, int* cnt, const double* e, const int* grp, int ng,
                            int No) {
  const int n = grp[ng];
  int* idx = bond_take_ints(3 * i64{n});
  int* sortw = idx + n;
  int* owner = sortw + n;
  vec_sort_index_double(e, idx, sortw, n);
  // owner maps an orbital back to its group, so that levels filled in global energy order can be
  // counted per group.
  for (int g = 0; g < ng; ++g) {
    cnt[g] = 0;
    for (int i = grp[g]; i < grp[g + 1]; ++i) owner[i] = g;
  }
  // Clamped to 0..n, so the loop and the two frontier energies below never index outside idx.
  const int m = No < 0 ? 0 : (No > n ? n : No);
  out[0] = 0.0;
  // Fills the m lowest levels whatever their group. Energies {-1.0, 0.2, 0.5} and {-0.4, 0.1} with
  // No = 3 give cnt = {1, 2}, a sum of -1.3, highest occupied 0.1 and lowest virtual 0.2. Energies
  // ascend within a group, so its first cnt[g] orbitals are the occupied ones, which the merge and
  // the final ordering depend on.
  for (int k = 0; k < m; ++k) {
    out[0] += e[idx[k]];
    ++cnt[owner[idx[k]]];
  }
  out[1] = m >= 1 ? e[idx[m - 1]] : 0.0;
  out[2] = m < n ? e[idx[m]] : 0.0;
  std::printf("no:\n");
  out_print_int_matrix(cnt, 1, ng, 0);
  mem(idx, 0, -1);
}

int mbfx_merge_coupled_groups(const double* F, const double* C, int* K, const int* cnt,
                              const int* grp, int nb, int ng, double thr) {
  const int n = bond_shared_size(grp, ng);
  const i64 nn = i64{n} * n, np = i64{n} * (n + 1) / 2;
  double* W = mem_take_doubles_master(np + nn + 1);
  double* T = W ? W + np : nullptr;
  bond_fock_in_orbitals(W, T, F, C, n);
  int accepted = 0;
  if (run_state.master) {
    std::printf("F:\n");
    out_print_matrix(W, n, 0, 0);
    // Candidates (j, i), j < i: j in an earlier group than i, one of them
    // occupied and the other virtual. At most n^2/4 of them; T (n^2
    // doubles) holds their values and the ints follow.
    const i64 maxc = nn / 4 + 1;
    int* cand = bond_take_ints(2 * maxc + 2 * maxc + n);
    int* idx = cand + 2 * maxc;
    int* sortw = idx + maxc;
    int* taken = sortw + maxc;
    double* val = T;
    i64 nc = 0;
    auto add = [&](int j, int i) {
      cand[2 * nc] = j;
      cand[2 * nc + 1] = i;
      // Stored negated so that an ascending sort puts the strongest coupling first.
      val[nc] = -std::fabs(W[bond_at(i, j)]);
      ++nc;
    };
    for (int g = 0; g < ng; ++g)
      for (int h = 0; h < g; ++h) {
        // Splits each group into occupied go..gv-1 and virtual gv..ge-1. Pairs inside one group
        // are left out, as the group diagonalisation has already removed their coupling.
        const int go = grp[g], gv = grp[g] + cnt[g], ge = grp[g + 1];
        const int ho = grp[h], hv = grp[h] + cnt[h], he = grp[h + 1];
        for (int i = go; i < gv; ++i)
          for (int j = hv; j < he; ++j) add(j, i);
        for (int i = gv; i < ge; ++i)
          for (int j = ho; j < hv; ++j) add(j, i);
      }
    vec_sort_index_double(val, idx, sortw, static_cast<int>(nc));
    for (i64 r = 0; r < nc; ++r)
      std::printf(" %4d %4d %12.8lf\n", cand[2 * idx[r]] + 1, cand[2 * idx[r] + 1] + 1,
                  val[idx[r]]);
    for (int i = 0; i < n; ++i) taken[i] = 0;
    // Greedy choice, strongest first, each orbital used at most once per call. With threshold
    // 0.0625 and couplings 0.30 for (1, 4), 0.20 for (1, 5) and 0.10 for (2, 5), the first and
    // third are accepted and the second is skipped because 1 is taken.
    for (i64 r = 0; r < nc; ++r) {
      const int c = idx[r];
      // The list is sorted, so the first coupling under the threshold ends the search.
      if (-val[c] < thr) break;
      const int j = cand[2 * c], i = cand[2 * c + 1];
      if (taken[i] || taken[j]) continue;
      std::printf(" ij = %4d,%4d F = %12.8lf\n", j + 1, i + 1, W[bond_at(i, j)]);
      taken[i] = taken[j] = 1;
      for (int b = 0; b < nb; ++b) {
        // Both orbitals receive the union of their block flags. Equal rows are what the next
        // regrouping looks for, so this is what brings the pair into one group; former group mates
        // keep their old rows.
        const int v = K[i64{i} * nb + b] | K[i64{j} * nb + b];
        K[i64{i} * nb + b] = K[i64{j} * nb + b] = v;
      }
      ++accepted;
    }
    std::fflush(stdout);
    mem(W, 0, -1);
  }
  // Shared so that every process returns the same count and callers can use it to control
  // collective loops.
  message(&accepted, 1, MSG_INT, 0, 'b');
  return accepted;
}

int mbfx_group_identical_rows(int* idx, int* grp, const int* K, int nb, int n) {
  if (n < 1) {
    grp[0] = 0;
    return 0;
  }
  for (int i = 0; i < n; ++i) idx[i] = i;
  int ng = 0;
  grp[0] = 0;
  // Place i takes the first remaining orbital whose row equals that of place i - 1; if there is
  // none, a new group opens at i. Rows a, b, a, b give idx = {0, 2, 1, 3} and grp = {0, 2, 4}. The
  // swaps can reorder what remains, so groups need not follow the order of first appearance.
  for (int i = 1; i < n; ++i) {
    const int* row = K + i64{idx[i - 1]} * nb;
    int found = -1;
    for (int j = i; j < n && found < 0; ++j)
      if (std::memcmp(K + i64{idx[j]} * nb, row, sizeof(int) * nb) == 0) found = j;
    if (found >= 0) {
      const int x = idx[i];
      idx[i] = idx[found];
      idx[found] = x;
    } else {
      grp[++ng] = i;
    }
  }
  // Closes the last group, so grp[ng] = n, the value from which the other routines take the basis
  // size.
  grp[++ng] = n;
  return ng;
}

int mbfx_regroup_orbitals(double* C, int* K, int* grp, int nb, int n) {
  int* idx = bond_take_ints(n);
  const int ng = mbfx_group_identical_rows(idx, grp, K, nb, n);
  // C and K move together, so row i of K goes on describing column i of C. Energies and occupation
  // counts are not permuted and must be recomputed for the new grouping.
  bond_permute(C, K, idx, nb, n);
  bond_print_orbitals(C, K, nb, n);
  mem(idx, 0, -1);
  return ng;
}

void mbfx_order_occupied_first(double* C, int* K, const int* cnt, const int* grp, int nb, int n,
                               int ng) {
  int* idx = bond_take_ints(n);
  int r = 0;
  // Takes the first cnt[g] orbitals of each group, then the rest of each group in a second pass.
  // Afterwards grp no longer describes the column order.
  for (int g = 0; g < ng; ++g)
    for (int i = grp[g]; i < grp[g] + cnt[g]; ++i) idx[r++] = i;
  for (int g = 0; g < ng; ++g)
    for (int i = grp[g] + cnt[g]; i < grp[g + 1]; ++i) idx[r++] = i;
  bond_permute(C, K, idx, nb, n);
  bond_print_orbitals(C, K, nb, n);
  mem(idx, 0, -1);
}

void mbfx_bond_orbital_analysis(const double* F, const double* xyz, const int* offs,
                                const double* penalty, const double* distance, int No, int nb,
                                int t) {
  // Only t = 1 contains collective products, so every process must enter it with the same t; for
  // other values the master works alone.
  if (t != 1 && !run_state.master) return;
  const int n = offs[nb];
  if (run_state.master) {
    std::printf("\n\n t = %d\n", t);
    std::printf("N=%d No=%d\n", n, No);
    std::fflush(stdout);
  }
  if (t == 0)
    bond_rotation_sequences(F, offs, No, nb);
  else if (t == 1)
    bond_group_merging(F, offs, No, nb);
  else if (t >= 2)
    bond_block_report(F, offs, No, nb);
}

} // namespace talvero
