// Integral-direct two-electron gradient over shell quartets: densities laid
// out by shell pairs, atom pairs dealt over the processes by their
// estimated work, density-weighted Schwarz screening, the quartet's
// two-particle density block contracted with its twelve derivative blocks.
#include "scf/two_electron_gradient.hpp"

#include "integrals/eri/eri_derivatives.hpp"
#include "integrals/eri/tpdm_kernels.hpp"
#include "integrals/integral_estimates.hpp"
#include "integrals/pair_hermite.hpp"
#include "integrals/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/segment_layouts.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimer = "Two-Electron Gradient";

// Index into a packed lower triangle, symmetric in its arguments: (2, 1) and (1, 2) both give 2 *
// 3 / 2 + 1 = 4.
i64 packed_index(i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

// Shell-pair lists of atom x (first centre) and atom y with the value and
// the six centre derivatives of their Hermite expansions; the list of
// shells (sx, sy) is entry sy nsx + sx. Null table: no pairs.
struct PairLists {
  prim_pair_rec** table = nullptr;
  int* counts = nullptr;
  int nsx = 0;
};

// Pairs are kept by the primitive threshold t. Callers pass the second atom of a pair as x, so the
// quartet walk finds shells (a, b) at a * nsx + b, with b running fastest.
PairLists build_lists(const basis_rec* basis, int x, int y, double t) {
  PairLists L;
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  L.nsx = sx->ns;
  // An atom without shells leaves the table null; callers then skip the pair and have nothing to
  // release.
  if (sx->ns == 0 || sy->ns == 0) return L;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_by_shell(&L.table, &L.counts, sx, sy, px, py, t, 1, 7);
  gint_pairexp_shellpairs_grad(L.table, sx, sy, px, py);
  return L;
}

// The quartets of one bra atom pair (i, j) with one ket atom pair (k, l).
struct QuartetWalk {
  const scf_grad_2e_input& in;
  const basis_rec* basis;
  int S, m;
  double* P; // density-product block
  double* O; // twelve derivative blocks

  // boff counts the elements of one density, while the m densities share the layout, so an offset
  // of 10 becomes 20 when m is 2.
  const double* block(int x, int y) const {
    return in.density + m * in.boff[static_cast<i64>(y) * S + x];
  }
  double norm(int x, int y) const { return in.norms[packed_index(x, y)]; }

  // Visits each distinct shell quartet of the two atom pairs once and adds its contribution to G.
  // The atom loops must already supply each pair of atom pairs only once.
  void run(double* G, int i, int j, int k, int l, const PairLists& bra, const PairLists& ket) {
    const int* afs = basis->atom_first_shell;
    const int* first = basis->shell_first;
    const bool same_pair = i == k && j == l;
    for (int a = afs[i]; a < afs[i + 1]; ++a) {
      // On a single atom, (a, b) and (b, a) are the same pair, so b stops at a.
      const int b_end = i == j ? a + 1 : afs[j + 1];
      for (int b = afs[j]; b < b_end; ++b) {
        // Local shell numbers: with nsx = 3, the third shell of i and the second of j give 2 * 3 +
        // 1 = 7.
        const i64 sb = static_cast<i64>(a - afs[i]) * bra.nsx + (b - afs[j]);
        const int nbl = bra.counts[sb];
        if (nbl == 0) continue;
        const i64 ab = packed_index(a, b);
        const double Qab = in.estimates[ab];
        const int na = first[a + 1] - first[a], nb = first[b + 1] - first[b];
        for (int c = afs[k]; c < afs[k + 1]; ++c) {
          const int d_end = k == l ? c + 1 : afs[l + 1];
          for (int d = afs[l]; d < d_end; ++d) {
            const i64 cd = packed_index(c, d);
            // When bra and ket share the atom pair, (ab, cd) and (cd, ab) would both turn up; only
            // cd <= ab is kept. Different atom pairs need no such test.
            if (same_pair && cd > ab) continue;
            const i64 sk = static_cast<i64>(c - afs[k]) * ket.nsx + (d - afs[l]);
            const int nkl = ket.counts[sk];
            if (nkl == 0) continue;
            // The three products cover the three ways of pairing four shells in the two densities,
            // so the bound holds Coulomb-like and exchange-like terms alike.
            const double F = norm(a, c) * norm(b, d) + norm(a, b) * norm(c, d) +
                             norm(a, d) * norm(b, c);
            // The comparison includes equality, so a quartet whose bound is exactly zero is
            // dropped even with cut = 0.
            if (in.cut >= F * Qab * in.estimates[cd]) continue;
            const int nc = first[c + 1] - first[c], nd = first[d + 1] - first[d];
            const int f = nb * na, e = nd * nc;
            const i64 ef = static_cast<i64>(e) * f;
            std::fill(P, P + ef, 0.0);
            // Block order (b, a, d, c): b fastest, the integral order of the
            // derivative kernel with bra (b, a) and ket (d, c).
            if (m == 1)
              irec_tpdm_rhf(P, block(b, a), block(d, c), block(b, d), block(a, d), block(b, c),
                            block(a, c), nb, na, nd, nc);
            else
              irec_tpdm_uhf(P, block(b, a), block(d, c), block(b, d), block(a, d), block(b, c),
                            block(a, c), nb, na, nd, nc);
            // Each coincidence halves the weight, because fewer of the eight index permutations
            // are distinct: four different shells give 1, a == b alone gives 0.5, and four equal
            // shells give 0.125.
            double w = 1.0;
            if (a == b) w *= 0.5;
            if (c == d) w *= 0.5;
            if (ab == cd) w *= 0.5;
            // The kernel gets a threshold a thousand times tighter than the quartet test, for
            // example 1e-13 for a cut of 1e-10.
            int2e_deriv1_shellpair_kernel(O, bra.table[sb], ket.table[sk], nbl, nkl, f, e,
                                          in.cut * 1e-3);
            // The centres follow the block order (b, a, d, c). Block x belongs to centre x / 3 and
            // axis x % 3: x = 7 is the y derivative on atom l. Repeated atoms simply accumulate.
            const int atoms[4] = {j, i, l, k};
            for (int x = 0; x < 12; ++x)
              G[3 * atoms[x / 3] + x % 3] += w * vec_dot(P, O + x * ef, ef);
          }
        }
      }
    }
  }
};

} // namespace

// Adds this process's share to G without clearing it; the caller must sum G over the processes.
// Densities, norms, estimates and the owner table have to be complete on every process beforehand.
void scf_grad_two_electron_kernel(double* G, const scf_grad_2e_input& in) {
  const basis_rec* basis = in.basis;
  const int N = basis->natom;
  const int S = basis->nshell;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  double qmax = 0.0, nmax = 0.0;
  for (i64 p = 0; p < nq; ++p) {
    qmax = std::max(qmax, in.estimates[p]);
    nmax = std::max(nmax, in.norms[p]);
  }
  // With no estimates or no density there is nothing to add, and the division below would have a
  // zero divisor.
  if (qmax <= 0.0 || nmax <= 0.0) return;
  // Larger integrals or densities tighten the primitive threshold: cut = 1e-10, qmax = 5 and nmax
  // = 2 give 1e-10 / 80 = 1.25e-12.
  const double t = in.cut / (8.0 * qmax * nmax);
  int maxf = 1;
  for (int s = 0; s < S; ++s) maxf = std::max(maxf, basis->shell_first[s + 1] - basis->shell_first[s]);
  const i64 q4 = static_cast<i64>(maxf) * maxf * maxf * maxf;
  // One density block plus twelve derivative blocks, sized for the largest shell: six functions
  // give 1296 elements per block and 16848 in all.
  double* P = mem_take_doubles(13 * q4);
  QuartetWalk walk{in, basis, S, in.closed ? 1 : 2, P, P + q4};
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      // Work is divided by bra atom pair alone; pairs marked -1 match no rank and drop out here
      // too.
      if (in.owner[packed_index(i, j)] != run_state.rank) continue;
      const PairLists bra = build_lists(basis, j, i, t);
      if (bra.table == nullptr) continue;
      for (int k = 0; k <= i; ++k) {
        // Keeps (k, l) from passing (i, j): for i = 3, j = 1, l ends at 1 when k = 3 but at 2 when
        // k = 2.
        const int lmax = k < i ? k : j;
        for (int l = 0; l <= lmax; ++l) {
          // A ket pair is skipped only when marked -1. One owned by another process is still
          // needed, since its owner handles it only as a bra.
          if (in.owner[packed_index(k, l)] == -1) continue;
          const PairLists ket = build_lists(basis, l, k, t);
          if (ket.table == nullptr) continue;
          walk.run(G, i, j, k, l, bra, ket);
          // The ket lists are newer than the bra lists on the memory stack, so they are released
          // first, before the next ket is built.
          mem(ket.table, 0, -1);
        }
      }
      mem(bra.table, 0, -1);
    }
  mem(P, 0, -1);
}

// Adds the two-electron part to the gradient record. The master does the record reading and
// writing; densities and estimates are broadcast, so each process can screen and compute its own
// atom pairs.
void scf_grad_two_electron(const char* molecule, const char* basis_name, const char* gradient,
                           const char* Da, const char* Db, const char*, double cut, const char*,
                           const char*, const char*, const char* estimates, i64* counters,
                           i64* counters2, int, int closed, int excited) {
  if (excited != 0)
    run_not_available("two-particle densities of CI singles states (irec_tpdm_rhf_excited)");
  timer_op(kTimer, '-');
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int N = mol->natom;
  const int S = basis->nshell;
  const int n = basis->nf;
  const int m = closed ? 1 : 2;
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  const i64 na = static_cast<i64>(N) * (N + 1) / 2;

  // Block offsets, then the gradient, the densities in block layout, the
  // norms, the estimates, one packed matrix and the owner table.
  auto* boff = static_cast<i64*>(mem(nullptr, 8 * (static_cast<i64>(S) * S + 1), 1));
  auto* len = static_cast<int*>(mem(nullptr, 4 * (S + 1), 1));
  mat_block_pair_offsets(boff, len, basis->shell_first, S);
  double* G = mem_take_doubles(3 * N + m * static_cast<i64>(n) * n + 2 * nq + np + 1);
  double* D = G + 3 * N;
  double* norms = D + m * static_cast<i64>(n) * n;
  double* Q = norms + nq;
  double* M = Q + nq;
  auto* owner = static_cast<int*>(mem(nullptr, 4 * (na + 1), 1));
  std::fill(G, G + 3 * N, 0.0);
  std::fill(norms, norms + nq, 0.0);
  // Only the master loads the earlier gradient. The others start from zero, so the closing sum
  // counts the old contributions once rather than once per process.
  if (run_state.master) rec_read(gradient, 0, G, 8 * 3 * static_cast<i64>(N));

  const char* names[2] = {Da, Db};
  for (int c = 0; c < m; ++c) {
    if (run_state.master) rec_read(names[c], 0, M, 8 * np);
    message(M, static_cast<int>(np), MSG_DOUBLE, 0, 'b');
    mat_block_layout_copy(M, D, basis->shell_first, boff, c, m, 0, 1, S, 0, 1);
    mat_block_abs_sums(M, norms, basis->shell_first, S, 0);
  }
  if (run_state.master) rec_read(estimates, 0, Q, 8 * nq);
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, 'b');

  // Dividing cut by the largest density norm lets pair screening allow for the density: cut =
  // 1e-10 with nmax = 4 gives 2.5e-11. A zero density keeps the plain cut.
  const double nmax = nq > 0 ? *std::max_element(norms, norms + nq) : 0.0;
  gint_screen_pairs(Q, basis->shell_first, basis->atom_first_shell, owner, counters, counters2,
                    nmax > 0.0 ? cut / nmax : cut, S, N, 1);

  scf_grad_2e_input in;
  in.basis = basis;
  in.density = D;
  in.norms = norms;
  in.estimates = Q;
  in.boff = boff;
  in.owner = owner;
  in.cut = cut;
  in.closed = closed;
  scf_grad_two_electron_kernel(G, in);

  message(G, 3 * N, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(gradient, 0, G, 8 * 3 * static_cast<i64>(N));
  // len, the array block starting at G, and owner were taken after boff and have no release of
  // their own; they go with it on the memory stack.
  mem(boff, 0, -1);
  mem(basis, 0, -1);
  mem(mol, 0, -1);
  timer_op(kTimer, '+');
}

} // namespace talvero
