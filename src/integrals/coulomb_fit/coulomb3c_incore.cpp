// In-core three-index Coulomb integrals: every orbital atom pair's expanded
// primitive pairs against every fit atom's one-centre lists, kept per fit
// atom for the whole call.
#include "integrals/coulomb_fit/coulomb3c_incore.hpp"

#include "integrals/centre_blocks/threecentre_blocks.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kPairSlots = 100;

// One-centre lists by L of every fit atom, on the memory stack.
struct FitLists {
  // Stride between atoms in lists and counts; the max keeps it positive for a basis without
  // functions. With fit->lmax = 3 it is 5, so the lists of atom 2 start at index 10.
  int slots = 1;
  std::vector<prim_centre_rec*> lists;
  std::vector<int> counts;
  // The records lie on the memory stack and no destructor returns them. The caller sets a mark
  // before building this object and releases it after the last use.
  FitLists(const basis_rec* fit) {
    slots = std::max(fit->lmax + 2, 1);
    lists.assign(static_cast<std::size_t>(fit->natom) * slots, nullptr);
    counts.assign(lists.size(), 0);
    for (int k = 0; k < fit->natom; ++k) {
      const shell_set_rec* sk = fit->sets[k];
      // Atoms without functions keep null lists and zero counts; the loops over fit atoms skip
      // them by the same test.
      if (sk->lmax < 0 || sk->nf == 0) continue;
      gint_onecentre_by_l(lists.data() + k * slots, counts.data() + k * slots, sk,
                          fit->coords + 3 * k, 1);
      gint_onecentre_sph_by_l(lists.data() + k * slots, counts.data() + k * slots, sk);
    }
  }
  prim_centre_rec* const* of(int k) const { return lists.data() + k * slots; }
  const int* counts_of(int k) const { return counts.data() + k * slots; }
};

// Expanded primitive pairs of atoms (b, a), b's shells first; false when
// none survive the threshold. dual: the two-set pairs of the
// scalar-relativistic pair densities.
bool atom_pairs(const basis_rec* orbital, int a, int b, double threshold,
                prim_pair_rec** table, int* counts, int dual = 0) {
  const shell_set_rec* sa = orbital->sets[a];
  const shell_set_rec* sb = orbital->sets[b];
  // The callers reuse one table for all atom pairs, so each slot is reset, even before the early
  // return, to leave no pointers to released pairs.
  std::fill(table, table + kPairSlots, nullptr);
  std::fill(counts, counts + kPairSlots, 0);
  if (sa->lmax < 0 || sb->lmax < 0 || sa->nf == 0 || sb->nf == 0) return false;
  const double* pa = orbital->coords + 3 * a;
  const double* pb = orbital->coords + 3 * b;
  // Sets and positions are passed with b first, and the expansion calls below must use the same
  // order. The pairs stay on the memory stack, so callers set a mark before calling and release it
  // whether the result is true or false.
  gint_pairs_by_l(table, counts, sb, sa, pb, pa, threshold, dual ? 2 : 0, dual ? 2 : 1);
  if (std::none_of(counts, counts + kPairSlots, [](int c) { return c > 0; })) return false;
  if (dual)
    gint_pairexp_by_l_stl(table, counts, sb, sa, pb, pa);
  else
    gint_pairexp_by_l(table, counts, sb, sa, pb, pa);
  return true;
}

void stop_on_many_processes(const char* what) {
  // Only the master prints, but each process goes on to the stop call.
  if (run_state.nproc <= 1) return;
  if (run_state.master) std::printf("\n the in-core %s are built on one process only"
                                    ": start the job with mpiexec -n 1\n", what);
  run_stop_all();
}

} // namespace

void int2e_coulomb3c_block_kernel(double* out, prim_centre_rec* const* fit_by_l,
                                  const int* fit_counts, prim_pair_rec* const* pairs_by_slot,
                                  const int* pair_counts, const shell_set_rec* fit_set,
                                  const shell_set_rec* set_a, const shell_set_rec* set_b) {
  // Sets go in as b, a to match the pair lists, whose first centre is b. The callers read the
  // result with a slowest, then b, and the fit function fastest.
  gint_3c_atoms_block(out, fit_set, set_b, set_a, fit_by_l, pairs_by_slot, 0.0, fit_counts,
                      pair_counts);
}

void int2e_coulomb3c_full_incore(const basis_rec* orbital, const basis_rec* fit, double* out,
                                 double threshold) {
  stop_on_many_processes("three-index Coulomb integrals");
  timer_op("Coulomb-type Integrals", '-');
  const int N = orbital->nf, M = fit->nf;
  // Packed lower triangle of N(N+1)/2 orbital pairs with M fit values each. Clearing matters
  // because atom pairs that do not survive the threshold are never copied.
  vec_fill(out, static_cast<i64>(M) * N * (N + 1) / 2, 0.0);
  void* mark = mem(nullptr, 8, 1);
  {
    // The inner scope ends the life of fits before the mark is released, so the object never
    // outlives the records it points to.
    const FitLists fits(fit);
    i64 largest_orbital = 0, largest_fit = 0;
    for (int a = 0; a < orbital->natom; ++a)
      largest_orbital = std::max<i64>(largest_orbital, orbital->sets[a]->nf);
    for (int k = 0; k < fit->natom; ++k) largest_fit = std::max<i64>(largest_fit, fit->sets[k]->nf);
    // Sized once for the largest atoms and taken before the pair marks, so releasing a pair leaves
    // it in place.
    double* block =
        mem_take_doubles(std::max<i64>(1, largest_orbital * largest_orbital * largest_fit));
    prim_pair_rec* table[kPairSlots];
    int counts[kPairSlots];
    for (int i = 0; i < orbital->natom; ++i)
      for (int j = 0; j <= i; ++j) {
        void* pair_mark = mem(nullptr, 8, 1);
        if (atom_pairs(orbital, i, j, threshold, table, counts)) {
          const int nfi = orbital->sets[i]->nf, nfj = orbital->sets[j]->nf;
          const int fi = orbital->atom_first[i], fj = orbital->atom_first[j];
          for (int k = 0; k < fit->natom; ++k) {
            const shell_set_rec* sk = fit->sets[k];
            if (sk->lmax < 0 || sk->nf == 0) continue;
            const int nfk = sk->nf, fk = fit->atom_first[k];
            int2e_coulomb3c_block_kernel(block, fits.of(k), fits.counts_of(k), table, counts, sk,
                                         orbital->sets[i], orbital->sets[j]);
            for (int a = 0; a < nfi; ++a)
              for (int b = 0; b < nfj; ++b) {
                const i64 m = fi + a, n = fj + b;
                // Only drops elements when i equals j, where the square atom block holds both
                // triangles; for i > j each m already exceeds each n.
                if (m < n) continue;
                const double* src = block + (i64{a} * nfj + b) * nfk;
                // Row m(m+1)/2 + n of the triangle, then the fit offset. For m = 2, n = 1, M = 10
                // and fk = 3 the copy starts at 4 * 10 + 3 = 43.
                std::copy(src, src + nfk, out + (m * (m + 1) / 2 + n) * M + fk);
              }
          }
        }
        mem(pair_mark, 0, -1);
      }
  }
  mem(mark, 0, -1);
  timer_op("Coulomb-type Integrals", '+');
}

void int2e_coulomb3c_atom_rows(const basis_rec* orbital, const basis_rec* fit, int h,
                               const int* partners, int npartners, double threshold, double* out,
                               int dual) {
  const int N = orbital->nf, M = fit->nf, nfh = orbital->sets[h]->nf;
  // Columns of atoms that are not in partners, or whose pairs were all screened out, keep this
  // zero.
  vec_fill(out, static_cast<i64>(nfh) * N * M, 0.0);
  if (nfh == 0) return;
  void* mark = mem(nullptr, 8, 1);
  {
    const FitLists fits(fit);
    prim_pair_rec* table[kPairSlots];
    int counts[kPairSlots];
    std::vector<double> block;
    // A null partners means all orbital atoms, and npartners is then ignored.
    const int count = partners ? npartners : orbital->natom;
    for (int x = 0; x < count; ++x) {
      const int q = partners ? partners[x] : x;
      void* pair_mark = mem(nullptr, 8, 1);
      if (atom_pairs(orbital, h, q, threshold, table, counts, dual)) {
        const int nfq = orbital->sets[q]->nf, fq = orbital->atom_first[q];
        for (int k = 0; k < fit->natom; ++k) {
          const shell_set_rec* sk = fit->sets[k];
          if (sk->lmax < 0 || sk->nf == 0) continue;
          const int nfk = sk->nf, fk = fit->atom_first[k];
          block.resize(static_cast<std::size_t>(nfh) * nfq * nfk);
          // Both branches hand over q before h, as the pair lists do; the kernel wrapper swaps its
          // last two arguments itself, so h comes first in that call.
          if (dual)
            gint_3c_atoms_block_dual(block.data(), sk, orbital->sets[q], orbital->sets[h],
                                     fits.of(k), table, 0.0, fits.counts_of(k), counts);
          else
            int2e_coulomb3c_block_kernel(block.data(), fits.of(k), fits.counts_of(k), table,
                                         counts, sk, orbital->sets[h], orbital->sets[q]);
          for (int a = 0; a < nfh; ++a)
            for (int b = 0; b < nfq; ++b) {
              const double* src = block.data() + (i64{a} * nfq + b) * nfk;
              // Rows are full, not triangular: N columns of M fit values for each function of h.
              // With N = 4, M = 10, a = 1, fq = 2, b = 1 and fk = 3 the target is (4 + 3) * 10 + 3
              // = 73.
              std::copy(src, src + nfk, out + (i64{a} * N + fq + b) * M + fk);
            }
        }
      }
      mem(pair_mark, 0, -1);
    }
  }
  mem(mark, 0, -1);
}

void int2e_coulomb3c_rows_to_record(const basis_rec* orbital, const basis_rec* fit,
                                    const char* name, double threshold) {
  timer_op("Coulomb-type Integrals", '-');
  const int N = orbital->nf, M = fit->nf;
  std::vector<std::int32_t> own;
  // Atoms are dealt round robin by rank: with 3 processes and 7 atoms, rank 1 takes atoms 1 and 4.
  // The list holds their function numbers, in the order in which the rows follow.
  for (int h = run_state.rank; h < orbital->natom; h += run_state.nproc)
    for (int m = orbital->atom_first[h]; m < orbital->atom_first[h + 1]; ++m) own.push_back(m);
  const i64 count = static_cast<i64>(own.size());
  // Layout in bytes: a 4-byte row count, the 4-byte function numbers, then N * M doubles per row.
  // For 5 rows the doubles start at byte 24.
  rec_alloc(name, 4 + 4 * count + 8 * count * N * M);
  const auto h32 = static_cast<std::int32_t>(count);
  rec_write(name, 0, &h32, 4);
  if (count > 0) rec_write(name, 4, own.data(), 4 * count);
  i64 at = 4 + 4 * count;
  std::vector<double> rows;
  // Must visit the atoms exactly as the loop that built own did, since a row is identified only by
  // its position in that list. Atoms without functions add nothing to either.
  for (int h = run_state.rank; h < orbital->natom; h += run_state.nproc) {
    const int nfh = orbital->sets[h]->nf;
    if (nfh == 0) continue;
    rows.resize(static_cast<std::size_t>(nfh) * N * M);
    int2e_coulomb3c_atom_rows(orbital, fit, h, nullptr, 0, threshold, rows.data());
    rec_write(name, at, rows.data(), 8 * static_cast<i64>(rows.size()));
    at += 8 * static_cast<i64>(rows.size());
  }
  timer_op("Coulomb-type Integrals", '+');
}

} // namespace talvero
