// All electron-repulsion integrals of a small basis in one in-core array:
// every canonical shell quartet from the contracted shell-pair lists of all
// atom pairs, kept for the whole call.
#include "integrals/eri/eri_incore.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 tri_incore(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }

// Shell-pair lists of the atom pair (first atom y, second atom x): entry
// sx ns(y) + sy.
struct ByShellIncore {
  prim_pair_rec** table = nullptr;
  int* counts = nullptr;
  int nsy = 0;
};

ByShellIncore build_by_shell_incore(const basis_rec* basis, int x, int y, double tp) {
  ByShellIncore t;
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  if (sx->ns == 0 || sy->ns == 0) return t;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_by_shell(&t.table, &t.counts, sy, sx, py, px, tp, 0, 1);
  gint_pairexp_shellpairs(t.table, sy, sx, py, px);
  t.nsy = sy->ns;
  return t;
}

} // namespace

void int2e_eri_incore_require_one_process() {
  if (run_state.nproc <= 1) return;
  if (run_state.master)
    std::printf("\n the in-core two-electron integral array is built on one process only"
                ": start the job with mpiexec -n 1\n");
  run_stop_all();
}

void int2e_eri_full_incore(const basis_rec* basis, double* out, double threshold) {
  timer_op("Two-Electron Integrals", '-');
  int2e_eri_incore_require_one_process();
  const int N = basis->natom, S = basis->nshell;
  const int* fs = basis->atom_first_shell;
  const int* first = basis->shell_first;
  const i64 F = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  vec_fill(out, F * (F + 1) / 2, 0.0);
  const i64 side = 2 * static_cast<i64>(std::max(basis->lmax, 0)) + 1;
  double* quartet = mem_take_doubles(side * side * side * side);

  // Lists of every atom pair, released together at the end.
  std::vector<ByShellIncore> lists(static_cast<std::size_t>(tri_incore(N, 0)));
  void* first_taken = nullptr;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      ByShellIncore& t = lists[tri_incore(i, j)];
      t = build_by_shell_incore(basis, i, j, threshold * 1e-4);
      if (first_taken == nullptr && t.table != nullptr) first_taken = t.table;
    }
  // Shell -> atom and position within the atom.
  std::vector<int> atom_of(S), local(S);
  for (int a = 0; a < N; ++a)
    for (int s = fs[a]; s < fs[a + 1]; ++s) {
      atom_of[s] = a;
      local[s] = s - fs[a];
    }
  // The list of shell pair (a, b), a >= b: atoms i >= j of a, b.
  auto list_of = [&](int a, int b, prim_pair_rec** head, int* count) {
    const int x = atom_of[a], y = atom_of[b], sx = local[a], sy = local[b];
    const ByShellIncore& t = lists[tri_incore(x, y)];
    if (t.table == nullptr) {
      *count = 0;
      return false;
    }
    const i64 slot = static_cast<i64>(sx) * t.nsy + sy;
    *head = t.table[slot];
    *count = t.counts[slot];
    return *count > 0;
  };

  for (int a = 0; a < S; ++a)
    for (int b = 0; b <= a; ++b) {
      prim_pair_rec* bra = nullptr;
      int nbra = 0;
      if (!list_of(a, b, &bra, &nbra)) continue;
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= (c < a ? c : b); ++d) {
          prim_pair_rec* ket = nullptr;
          int nket = 0;
          if (!list_of(c, d, &ket, &nket)) continue;
          const int na = first[a + 1] - first[a], nb = first[b + 1] - first[b];
          const int nc = first[c + 1] - first[c], nd = first[d + 1] - first[d];
          int2e_eri_pairlist_kernel(quartet, ket, bra, nket, nbra, nc * nd, threshold, na * nb);
          // Shells follow the atoms, so a >= b puts b on the list's first
          // atom: quartet[(ia nb + ib) nc nd + ic nd + id].
          for (int ia = 0; ia < na; ++ia)
            for (int ib = 0; ib < nb; ++ib) {
              const int m = first[a] + ia, n = first[b] + ib;
              if (a == b && n > m) continue;
              const i64 bra_pair = static_cast<i64>(ia) * nb + ib;
              const i64 pq = tri_incore(m, n);
              for (int ic = 0; ic < nc; ++ic)
                for (int id = 0; id < nd; ++id) {
                  const int l = first[c] + ic, s = first[d] + id;
                  if (c == d && s > l) continue;
                  const i64 rs = tri_incore(l, s);
                  if (c == a && d == b && rs > pq) continue;
                  const i64 ket_pair = static_cast<i64>(ic) * nd + id;
                  out[tri_incore(pq, rs)] = quartet[bra_pair * nc * nd + ket_pair];
                }
            }
        }
    }
  if (first_taken != nullptr) mem(first_taken, 0, -1);
  mem(quartet, 0, -1);
  timer_op("Two-Electron Integrals", '+');
}

} // namespace talvero
