/*
 * Deals atom pairs over the processes by their predicted number of integral values, then lets each
 * process compute and write its own share of half-transformed integrals. The stage broadcasts
 * coefficients and shell-pair estimates from the master and combines them into orbital-shell
 * estimates. The balance function turns these into pair owners and predicted totals, which size
 * the output record before the integral writer starts. The writer's block and value counts are
 * finally summed onto the master. Both functions exchange messages, so all processes must enter
 * them together.
 */
#include "correlation/mp2/half_transformed_stage.hpp"

#include <cstdio>
#include <vector>

#include "integrals/eri/eri_mo_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Needs x >= y. With y = 0 it gives the number of pairs of x items: 4 atoms give 10.
inline i64 pair_index_half_transformed_stage(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

// Shell and orbital numbers travel in 16-bit fields of the block tags.
constexpr int kTagLimit = 65536;

} // namespace

void mcscf_half_transformed_pair_balance(const double* s, const int* shell_first,
                                         const int* atom_first_shell, int* owner,
                                         std::int64_t* blocks, std::int64_t* values,
                                         double threshold, int n, int nsh, int natom) {
  (void)nsh;
  const int P = run_state.nproc, me = run_state.rank;
  const i64 npair = pair_index_half_transformed_stage(natom, 0);
  // Counts of this process's share of the pairs, summed onto the master.
  std::vector<i64> count(2 * npair, 0);
  for (i64 A = 0; A < natom; ++A)
    for (i64 B = 0; B <= A; ++B) {
      const i64 ab = pair_index_half_transformed_stage(A, B);
      // The counting is shared out round-robin. Pairs of other processes stay zero here, so the
      // sum below fills the table without double counting.
      if (ab % P != me) continue;
      i64 nb = 0, nv = 0;
      for (int X = atom_first_shell[A]; X < atom_first_shell[A + 1]; ++X)
        for (int Y = atom_first_shell[B]; Y < atom_first_shell[B + 1]; ++Y) {
          const i64 len = i64(shell_first[X + 1] - shell_first[X]) *
                          (shell_first[Y + 1] - shell_first[Y]);
          const double* sx = s + i64(n) * X;
          const double* sy = s + i64(n) * Y;
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
              if (sx[i] * sy[j] > threshold) {
                nb += 1;
                nv += len;
              }
        }
      count[2 * ab] = nb;
      count[2 * ab + 1] = nv;
    }
  message(count.data(), static_cast<int>(2 * npair), MSG_LONG, 0, '+');
  for (int p = 0; p < P; ++p) blocks[p] = values[p] = 0;
  if (run_state.master)
    for (i64 ab = 0; ab < npair; ++ab) {
      // A pair with nothing above the threshold leaves the totals untouched and so does not
      // influence later choices.
      if (count[2 * ab + 1] == 0) {
        owner[ab] = -1;
        continue;
      }
      int best = 0;
      // Pairs of 5, 3 and 4 values on two processes go to 0, 1 and 1, giving totals of 5 and 7;
      // the next pair goes to 0.
      for (int p = 1; p < P; ++p)
        if (values[p] < values[best]) best = p;
      owner[ab] = best;
      blocks[best] += count[2 * ab];
      values[best] += count[2 * ab + 1];
    }
  message(owner, static_cast<int>(npair), MSG_INT, 0, 'b');
  message(blocks, P, MSG_LONG, 0, 'b');
  message(values, P, MSG_LONG, 0, 'b');
}

void mcscf_half_transformed_integrals_stage(const half_transformed_args& a) {
  const int P = run_state.nproc, me = run_state.rank, n = a.n;
  molecule_rec* mol = mol_load(1, a.molecule);
  basis_rec* basis = bas_load(1, a.basis, mol);
  const int f = basis->nf, nsh = basis->nshell, natom = basis->natom;
  if (nsh >= kTagLimit || n >= kTagLimit) {
    if (run_state.master)
      std::printf("\n integral-direct pair blocks: %d shells and %d orbitals, at most %d each\n",
                  nsh, n, kTagLimit - 1);
    run_stop_all();
  }
  const i64 nq = pair_index_half_transformed_stage(nsh, 0);
  {
    // These buffers end with the enclosing braces, before the molecule block is released at the
    // end.
    MemDoubles C(i64(f) * n), Q(nq), Cf(i64(f) * n), r(i64(n) * nsh), q(i64(nsh) * nsh),
        s(i64(n) * nsh);
    if (run_state.master) {
      rec_read(a.coefficients, 8 * i64(a.first) * f, C.data(), 8 * i64(f) * n);
      rec_read(a.estimates, 0, Q.data(), 8 * nq);
    }
    message(C.data(), f * n, MSG_DOUBLE, 0, 'b');
    message(Q.data(), static_cast<int>(nq), MSG_DOUBLE, 0, 'b');
    // Function-major coefficients for the integral writer.
    for (i64 k = 0; k < n; ++k)
      for (i64 mu = 0; mu < f; ++mu) Cf[mu * n + k] = C[mu + f * k];
    // s = r q, r(k, X) the absolute coefficient sums of orbital k on shell X.
    mat_seg_col_abs_sums(C.data(), r.data(), basis->shell_first, nsh, n);
    for (i64 x = 0; x < nsh; ++x)
      for (i64 y = 0; y <= x; ++y) q[x + nsh * y] = q[y + nsh * x] = Q[pair_index_half_transformed_stage(x, y)];
    // s(k, Y) sums r(k, X) q(X, Y) over all shells X, hence the packed estimates are first
    // expanded to a full symmetric matrix.
    mat_mult_blocked(r.data(), q.data(), s.data(), n, nsh, nsh, 1.0, 0.0, 1, 1, 1);

    std::vector<int> owner(static_cast<std::size_t>(pair_index_half_transformed_stage(natom, 0)));
    std::vector<i64> pb(P), pv(P);
    mcscf_half_transformed_pair_balance(s.data(), basis->shell_first, basis->atom_first_shell,
                                        owner.data(), pb.data(), pv.data(), a.threshold, n, nsh,
                                        natom);
    // One word per predicted block and per predicted value, plus a part fixed by n and nsh. With
    // 10 blocks, 40 values, n = 2 and nsh = 3 this is 66 words, or 528 bytes.
    const i64 words = pb[me] + 2 * i64(n) * n + nsh + 5 + pv[me];
    rec_alloc(a.output, 8 * words);
    // Entries of other processes must be zero for the closing sums to be right.
    for (int p = 0; p <= P; ++p) a.blocks[p] = a.values[p] = 0;
    eri_mo_pair_args w;
    w.owner = owner.data();
    w.item_counts = a.blocks;
    w.value_counts = a.values;
    w.n = n;
    int2e_eri_mo_pair_transform(a.output, basis, Cf.data(), Q.data(), a.threshold, w);
  }
  // Copying the own count into slot P makes one sum deliver both results: {7, 0, 7} and {0, 5, 5}
  // add up to {7, 5, 12}.
  a.blocks[P] = a.blocks[me];
  a.values[P] = a.values[me];
  message(a.blocks, P + 1, MSG_LONG, 0, '+');
  message(a.values, P + 1, MSG_LONG, 0, '+');
  mem(mol, 0, -1);
}

} // namespace talvero
