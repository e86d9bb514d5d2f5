/*
 * Estimates the size of shell-pair integrals and uses the estimates to predict and deal out
 * integral work. The Schwarz routine builds the packed estimate matrix from blocks dealt over the
 * processes and leaves the sum on the master only, while the screening routines read the matrix on
 * every process, so it has to be distributed in between. Each screening routine counts a cyclic
 * share of the surviving integrals and sums the counts onto the master. Where owners are wanted,
 * the master deals the items greedily, and the results are then broadcast. Scratch space comes
 * from a stack, so releasing one block also releases those taken after it.
 */
#include "integrals/pairs/integral_estimates.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "integrals/hermite/pair_hermite.hpp"

#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/schwarz_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

template <class T>
T* take(i64 n) {
  // The block is not cleared here; callers that add into one zero it first.
  return static_cast<T*>(mem(nullptr, n * static_cast<i64>(sizeof(T)), 1));
}

inline i64 packed_index(int i, int j) {
  // Symmetric in its arguments: (1, 3) and (3, 1) both give 3 * 4 / 2 + 1 = 7.
  return i >= j ? static_cast<i64>(i) * (i + 1) / 2 + j : static_cast<i64>(j) * (j + 1) / 2 + i;
}

inline int nfun(const int* first, int s) { return first[s + 1] - first[s]; }

// Master: gives the items, in order, to the process with the fewest
// integrals so far (lowest number on ties); -1 for an item without
// integrals. Counts entries 0 ... P-1 are zeroed and filled.
void assign_owners(const std::int64_t* blocks, const std::int64_t* integrals, i64 n, int* owner,
                   std::int64_t* block_counts, std::int64_t* integral_counts,
                   bool print_pairs = false) {
  const int P = run_state.nproc;
  for (int q = 0; q < P; ++q) block_counts[q] = integral_counts[q] = 0;
  int g = 0, h = 0; // group pair of item i when printing
  for (i64 i = 0; i < n; ++i) {
    int best = 0;
    // The strict comparison keeps the lowest process number on ties, so the result depends only on
    // the counts and their order.
    for (int q = 1; q < P; ++q)
      if (integral_counts[q] < integral_counts[best]) best = q;
    if (integrals[i] > 0) {
      block_counts[best] += blocks[i];
      integral_counts[best] += integrals[i];
      owner[i] = best;
    } else {
      owner[i] = -1;
    }
    if (print_pairs) {
      // The partner group h is printed before g. For an item without integrals p is -1, and Nv is
      // the unchanged load of the process that would have been next.
      std::printf(" %2d,%2d: p=%2d, nv=%6lld, Nv=%10lld\n", h, g, owner[i],
                  static_cast<long long>(integrals[i]),
                  static_cast<long long>(integral_counts[best]));
      // Follows the index g(g+1)/2 + h: items 0, 1, 2, 3 are (h, g) = (0,0), (0,1), (1,1), (0,2).
      if (++h > g) {
        ++g;
        h = 0;
      }
    }
  }
}

// Fenwick tree of 64-bit sums over positions 0 ... n-1.
struct Fenwick {
  // Storage belongs to the caller and must hold n zeros before the first add.
  std::int64_t* t;
  i64 n;
  void add(i64 i, std::int64_t v) {
    // Positions are shifted to start at 1, as i & -i would be 0 at position 0 and the loop would
    // not advance. With n = 8, adding at position 2 updates t[2], t[3] and t[7].
    for (++i; i <= n; i += i & -i) t[i - 1] += v;
  }
  // Sum over positions 0 ... len-1.
  std::int64_t prefix(i64 len) const {
    std::int64_t s = 0;
    // Strips the lowest set bit each time: prefix(3) is t[2] + t[1], and prefix(0) is 0.
    for (i64 i = len; i > 0; i -= i & -i) s += t[i - 1];
    return s;
  }
};

} // namespace

void gint_schwarz_block(double* out, const prim_pair_rec* list, const shell_set_rec* setB,
                        const shell_set_rec* setA, int count, int LB, double tau, int LA) {
  // Number of spherical component pairs of one shell pair; (p|p) is a b x b block over them.
  const int b = (2 * LA + 1) * (2 * LB + 1);
  const int fA = setA->l_first[LA], nA = setA->l_first[LA + 1] - fA;
  const int fB = setB->l_first[LB], nB = setB->l_first[LB + 1] - fB;
  double* block = take<double>(static_cast<i64>(b) * b);
  vec_fill(out, static_cast<i64>(nA) * nB, 0.0);
  for (int k = 0; k < count; ++k) {
    const prim_pair_rec& r = list[k];
    // A nonzero return means that the block holds no result to use, so this primitive pair adds
    // nothing.
    if (int2e_eri_prim_kernel(block, nullptr, &r, &r, b, b, tau) != 0) continue;
    // The root of the largest self-repulsion element acts as a norm of the primitive pair. The
    // norm of a sum cannot exceed the sum of the norms, so adding |c c'| m over the primitives
    // bounds the contracted pair from above, apart from primitives dropped by screening.
    const double m = std::sqrt(vec_max_abs(block, static_cast<i64>(b) * b));
    // The list's first centre is B: ia indexes B's exponents, ib A's.
    const double* cA = setA->c1 + static_cast<i64>(r.ib) * setA->ns + fA;
    // Coefficients are stored exponent by exponent with ns shells in each row, so cB[iB] is the
    // weight of exponent r.ia in shell fB + iB of this set.
    const double* cB = setB->c1 + static_cast<i64>(r.ia) * setB->ns + fB;
    for (int iA = 0; iA < nA; ++iA)
      for (int iB = 0; iB < nB; ++iB) {
        const double g = cA[iA] * cB[iB];
        if (g != 0.0) out[static_cast<i64>(iA) * nB + iB] += std::fabs(g) * m;
      }
  }
  mem(block, 0, -1);
}

void gint_schwarz_estimates(const basis_rec* basis, double* Q, double tau) {
  // An estimate is the square root of an integral, so the primitive threshold is on the squared
  // scale: tau = 1e-5 gives tp = 1e-12, whose root is a tenth of tau.
  const double tp = 0.01 * tau * tau;
  const int S = basis->nshell;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  // The master accumulates directly in the caller's array; the others need scratch of the same
  // size because their Q may be null.
  double* Qw = run_state.master ? Q : take<double>(nq);
  vec_fill(Qw, nq, 0.0);

  const int N = basis->natom, P = run_state.nproc, rank = run_state.rank;
  i64 W = 0;
  for (int A = 0; A < N; ++A) {
    const shell_set_rec* setA = basis->sets[A];
    for (int B = 0; B <= A; ++B) {
      const shell_set_rec* setB = basis->sets[B];
      for (int LA = 0; LA <= setA->lmax; ++LA) {
        // On one atom, (LA, LB) and (LB, LA) describe the same shell pairs, so only LB <= LA is
        // visited.
        const int lbmax = A == B ? LA : setB->lmax;
        for (int LB = 0; LB <= lbmax; ++LB) {
          // Every process must advance W for every block, before any other skip, so that all
          // number the blocks alike. With three processes, rank 1 computes blocks 1, 4, 7 and so
          // on.
          if (W++ % P != rank) continue;
          // The block is computed where the atoms stand: the largest
          // component of (p|p) for l > 0 depends on the orientation of the
          // pair, not on the distance alone.
          const double* posA = basis->coords + 3 * A;
          const double* posB = basis->coords + 3 * B;
          prim_pair_rec* list = nullptr;
          int count = 0;
          // B is passed as the first centre, which is why ia refers to its exponents in
          // gint_schwarz_block.
          gint_pairs_lblock(&list, &count, setB, setA, posB, posA, tp, LB, LA, 0, 1);
          if (list == nullptr) continue;
          // The expansions must be filled before the block is computed, since the kernel reads
          // them from the records.
          gint_pairexp_value(list, setB, setA, posB, posA, count, 0.0, LB, LA);
          const int nA = setA->l_first[LA + 1] - setA->l_first[LA];
          const int nB = setB->l_first[LB + 1] - setB->l_first[LB];
          double* block = take<double>(static_cast<i64>(nA) * nB);
          gint_schwarz_block(block, list, setB, setA, count, LB, tp, LA);
          // Rows: B's shells of LB; columns: A's shells of LA; block element
          // (row iB, column iA) at iA nB + iB.
          mat_block_copy(Qw, block, 0, 0, 0, basis->atom_first_shell[B] + setB->l_first[LB],
                         basis->atom_first_shell[A] + setA->l_first[LA], nB, nA, 0);
          // The block was taken after the list, so this releases both.
          mem(list, 0, -1);
        }
      }
    }
  }
  // Each block was computed by one process and is zero on the others, so the sum simply assembles
  // the matrix.
  message(Qw, static_cast<int>(nq), MSG_DOUBLE, 0, '+');
  if (!run_state.master) mem(Qw, 0, -1);
}

namespace {

// Collective: the predicted shell quartets and integrals of every group pair
// as bra (bra pairs counted j mod P), summed onto the master.
void count_group_pairs(const double* Q, const int* first_function, const int* group_first,
                       std::int64_t* quartets, std::int64_t* integrals, double tau, int S, int G,
                       int canonical) {
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  const i64 ngp = static_cast<i64>(G) * (G + 1) / 2;
  // A pair that fails even against the largest estimate cannot be part of a surviving quartet, so
  // it can be left out of the list.
  const double Qmax = vec_max_abs(Q, nq);

  // Significant pairs in list order: group g, partner group h <= g, shell k
  // of g, shell l of h, l <= k. First count them, then store them.
  const auto walk = [&](auto&& visit) {
    // Both passes must visit the same pairs in the same order, as the first sizes the arrays that
    // the second fills. The limit l <= k matters only when h equals g, because groups are runs of
    // consecutive shells.
    for (int g = 0; g < G; ++g)
      for (int h = 0; h <= g; ++h)
        for (int k = group_first[g]; k < group_first[g + 1]; ++k)
          for (int l = group_first[h]; l < group_first[h + 1] && l <= k; ++l)
            if (Q[static_cast<i64>(k) * (k + 1) / 2 + l] * Qmax > tau) visit(l, k);
  };
  i64 npairs = 0;
  walk([&](int, int) { ++npairs; });

  // Taken before all other scratch here, so that its release at the end frees everything.
  int* group_of = take<int>(S > 0 ? S : 1);
  for (int g = 0; g < G; ++g)
    for (int k = group_first[g]; k < group_first[g + 1]; ++k) group_of[k] = g;
  int* pairs = take<int>(2 * npairs + 1);
  double* value = take<double>(npairs + 1);
  {
    i64 j = 0;
    walk([&](int l, int k) {
      pairs[2 * j] = l;
      pairs[2 * j + 1] = k;
      value[j] = Q[static_cast<i64>(k) * (k + 1) / 2 + l];
      ++j;
    });
  }
  for (i64 i = 0; i < ngp; ++i) quartets[i] = integrals[i] = 0;

  // Kets in descending order of their estimate: for a bra of estimate q the
  // significant kets (Q' q > tau) form a prefix of that order, found by
  // bisection; their count and function-product sum come from Fenwick trees
  // over the sorted positions, holding the kets 0 ... j (canonical) or all.
  i64* order = take<i64>(npairs + 1);
  i64* rank_of = take<i64>(npairs + 1);
  auto* tree_count = take<std::int64_t>(npairs + 1);
  auto* tree_weight = take<std::int64_t>(npairs + 1);
  for (i64 i = 0; i < npairs; ++i) {
    order[i] = i;
    tree_count[i] = tree_weight[i] = 0;
  }
  // Ties are broken by list position, which makes the order fully determined.
  std::sort(order, order + npairs, [&](i64 a, i64 b) {
    return value[a] > value[b] || (value[a] == value[b] && a < b);
  });
  // The inverse permutation: estimates 0.2, 0.9, 0.5 give order 1, 2, 0 and rank_of 2, 0, 1.
  for (i64 i = 0; i < npairs; ++i) rank_of[order[i]] = i;
  Fenwick counts{tree_count, npairs}, weights{tree_weight, npairs};
  const auto weight = [&](i64 j) {
    return static_cast<std::int64_t>(nfun(first_function, pairs[2 * j])) *
           nfun(first_function, pairs[2 * j + 1]);
  };
  if (!canonical)
    for (i64 j = 0; j < npairs; ++j) {
      counts.add(rank_of[j], 1);
      weights.add(rank_of[j], weight(j));
    }
  for (i64 j = 0; j < npairs; ++j) {
    // Pair j enters the trees before its own query, so the bra itself counts among its kets. The
    // insertion must also precede the rank test: each process needs the kets of all earlier pairs,
    // including those whose bras it does not handle.
    if (canonical) {
      counts.add(rank_of[j], 1);
      weights.add(rank_of[j], weight(j));
    }
    if (j % P != rank) continue;
    const double q = value[j];
    // Length of the prefix of kets with value * q > tau.
    i64 lo = 0, hi = npairs;
    // Positions before lo pass the test and those from hi on fail it. For sorted values 0.9, 0.5,
    // 0.2 with q = 0.5 and tau = 0.2, the products are 0.45, 0.25 and 0.1, so lo ends at 2.
    while (lo < hi) {
      const i64 mid = lo + (hi - lo) / 2;
      if (value[order[mid]] * q > tau)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The prefix may cover kets not yet inserted; they are still zero in the trees and so do not
    // count.
    const std::int64_t n = counts.prefix(lo);
    if (n == 0) continue;
    const int k = pairs[2 * j + 1], l = pairs[2 * j];
    const int g = group_of[k], h = group_of[l];
    const i64 gp = static_cast<i64>(g) * (g + 1) / 2 + h;
    quartets[gp] += n;
    // The bra's function product factors out of the sum: a bra of 3 x 5 functions with ket
    // products 9 and 1 gives 15 * 10 = 150 integrals.
    integrals[gp] += weight(j) * weights.prefix(lo);
  }
  mem(group_of, 0, -1);
  message_long(quartets, ngp, MSG_LONG, 0, '+');
  message_long(integrals, ngp, MSG_LONG, 0, '+');
}

} // namespace

void gint_screen_pairs(const double* Q, const int* first_function, const int* group_first,
                       int* owner, std::int64_t* block_counts, std::int64_t* integral_counts,
                       double tau, int S, int G, int canonical) {
  const int P = run_state.nproc;
  const i64 ngp = static_cast<i64>(G) * (G + 1) / 2;
  auto* quartets = take<std::int64_t>(ngp + 1);
  auto* integrals = take<std::int64_t>(ngp + 1);
  count_group_pairs(Q, first_function, group_first, quartets, integrals, tau, S, G, canonical);
  if (run_state.master) {
    assign_owners(quartets, integrals, ngp, owner, block_counts, integral_counts);
    std::int64_t bsum = 0, isum = 0;
    for (int q = 0; q < P; ++q) {
      bsum += block_counts[q];
      isum += integral_counts[q];
    }
    // Entry P holds the total, so both count arrays need P + 1 entries on every process.
    block_counts[P] = bsum;
    integral_counts[P] = isum;
  }
  mem(quartets, 0, -1);
  message_long(owner, ngp, MSG_INT, 0, 'b');
  message(block_counts, P + 1, MSG_LONG, 0, 'b');
  message(integral_counts, P + 1, MSG_LONG, 0, 'b');
}

void gint_screen_pair_costs(const double* Q, const int* first_function, const int* group_first,
                            std::int64_t* integrals, double tau, int S, int G, int canonical,
                            std::int64_t* quartets) {
  const i64 ngp = static_cast<i64>(G) * (G + 1) / 2;
  // Without a caller's array the quartet counts still need a place, as the counting routine always
  // writes them.
  std::int64_t* q = quartets ? quartets : take<std::int64_t>(ngp + 1);
  count_group_pairs(Q, first_function, group_first, q, integrals, tau, S, G, canonical);
  if (!quartets) mem(q, 0, -1);
  // The counting leaves complete sums on the master only. Either all processes pass quartets or
  // none does, because the second broadcast depends on it.
  message_long(integrals, ngp, MSG_LONG, 0, 'b');
  if (quartets) message_long(quartets, ngp, MSG_LONG, 0, 'b');
}

void gint_screen_rows(const double* Q, const int* first_function, const int* group_first,
                      int* owner, std::int64_t* block_counts, std::int64_t* integral_counts,
                      double tau, int S, int R) {
  const int P = run_state.nproc, rank = run_state.rank;
  auto* blocks = take<std::int64_t>(R + 1);
  auto* integrals = take<std::int64_t>(R + 1);
  for (int r = 0; r < R; ++r) blocks[r] = integrals[r] = 0;
  for (int r = rank; r < R; r += P)
    for (int j = group_first[r]; j < group_first[r + 1]; ++j) {
      const std::int64_t nj = nfun(first_function, j);
      // All shells l are visited, not just l <= j, so a pair of shells in different groups counts
      // towards both rows. The estimate is compared with tau directly, and equality is enough.
      for (int l = 0; l < S; ++l)
        if (Q[packed_index(j, l)] >= tau) {
          ++blocks[r];
          integrals[r] += nj * nfun(first_function, l);
        }
    }
  message(blocks, R, MSG_LONG, 0, '+');
  message(integrals, R, MSG_LONG, 0, '+');
  // Only entries 0 ... P-1 are set here and broadcast below; no total is stored.
  if (run_state.master) assign_owners(blocks, integrals, R, owner, block_counts, integral_counts);
  mem(blocks, 0, -1);
  message(owner, R, MSG_INT, 0, 'b');
  message(block_counts, P, MSG_LONG, 0, 'b');
  message(integral_counts, P, MSG_LONG, 0, 'b');
}

void gint_screen_pairs_full(const double* Q, const int* first_function, const int* group_first,
                            int* owner, std::int64_t* block_counts,
                            std::int64_t* integral_counts, double tau, int S, int G) {
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 ngp = static_cast<i64>(G) * (G + 1) / 2;
  const double Qmax = vec_max_abs(Q, static_cast<i64>(S) * S);

  // Partner lists: the shells j with Q(i, j) > tau/Qmax, in increasing j; none
  // at all when every estimate is zero.
  i64* start = take<i64>(static_cast<i64>(S) + 1);
  // Partners of shell i occupy start[i] ... start[i+1]-1 in one shared array: counts 2, 0, 3 give
  // start = 0, 2, 2, 5.
  start[0] = 0;
  // Each quartet test multiplies two estimates, neither above Qmax, so a factor not above tau /
  // Qmax cannot lead to a product above tau. The test on Qmax avoids a division by zero.
  const double cut = Qmax > 0.0 ? tau / Qmax : 0.0;
  const auto partner = [&](int i, int j) {
    return Qmax > 0.0 && Q[static_cast<i64>(i) * S + j] > cut;
  };
  for (int i = 0; i < S; ++i) {
    i64 n = 0;
    for (int j = 0; j < S; ++j) n += partner(i, j);
    start[i + 1] = start[i] + n;
  }
  int* partners = take<int>(start[S] + 1);
  for (int i = 0; i < S; ++i) {
    i64 at = start[i];
    for (int j = 0; j < S; ++j)
      if (partner(i, j)) partners[at++] = j;
  }

  auto* quartets = take<std::int64_t>(ngp + 1);
  auto* integrals = take<std::int64_t>(ngp + 1);
  for (i64 i = 0; i < ngp; ++i) quartets[i] = integrals[i] = 0;
  i64 gp = 0;
  for (int g = 0; g < G; ++g)
    for (int h = 0; h <= g; ++h, ++gp) {
      // gp advances in the loop header, so skipped group pairs are still numbered and all
      // processes agree on the dealing.
      if (gp % P != rank) continue;
      for (int k = group_first[g]; k < group_first[g + 1]; ++k)
        for (int l = group_first[h]; l < group_first[h + 1] && l <= k; ++l) {
          const std::int64_t nkl =
              static_cast<std::int64_t>(nfun(first_function, k)) * nfun(first_function, l);
          // The estimates couple k with a and l with b, so each combination is tested on its own.
          // Partners a and b run independently over both lists, with no ordering between them.
          for (i64 pa = start[k]; pa < start[k + 1]; ++pa) {
            const int a = partners[pa];
            const double qa = Q[static_cast<i64>(k) * S + a];
            const std::int64_t na = nkl * nfun(first_function, a);
            for (i64 pb = start[l]; pb < start[l + 1]; ++pb) {
              const int b = partners[pb];
              if (qa * Q[static_cast<i64>(l) * S + b] > tau) {
                ++quartets[gp];
                integrals[gp] += na * nfun(first_function, b);
              }
            }
          }
        }
    }
  message(quartets, static_cast<int>(ngp), MSG_LONG, 0, '+');
  message(integrals, static_cast<int>(ngp), MSG_LONG, 0, '+');
  if (run_state.master) {
    assign_owners(quartets, integrals, ngp, owner, block_counts, integral_counts, true);
    std::fflush(stdout);
  }
  // Releases the partner lists and both count arrays as well, so it must follow the dealing that
  // reads them.
  mem(start, 0, -1);
  message(owner, static_cast<int>(ngp), MSG_INT, 0, 'b');
  message(block_counts, P, MSG_LONG, 0, 'b');
  message(integral_counts, P, MSG_LONG, 0, 'b');
}

} // namespace talvero
