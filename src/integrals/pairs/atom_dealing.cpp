// Greedy dealing of orbital atoms to processes by predicted integral counts.
#include "integrals/pairs/atom_dealing.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cstring>

namespace talvero {

void gint_deal_atoms_by_estimates(const double* E, const int* shellFirst,
                                  const int* atomFirstShell, int* owner, std::int64_t* blocks,
                                  std::int64_t* integrals, double thr, int nS, int natom) {
  using i64 = std::int64_t;
  const int nproc = run_state.nproc;
  // Per atom: significant shell pairs and their function products.
  auto* counts = static_cast<i64*>(mem(nullptr, 16 * static_cast<i64>(natom) + 8, 1));
  // Both counts share one buffer, pair counts first and function products after them, so a single
  // message can sum them.
  i64* pairs = counts;
  i64* work = counts + natom;
  std::memset(counts, 0, sizeof(i64) * 2 * static_cast<std::size_t>(natom));
  for (int i = run_state.rank; i < natom; i += nproc)
    for (int s = atomFirstShell[i]; s < atomFirstShell[i + 1]; ++s)
      for (int t = 0; t < nS; ++t) {
        // The estimates are a packed lower triangle, so the larger shell index selects the row: s
        // = 2, t = 4 reads element 4 * 5 / 2 + 2 = 12. A pair of shells on different atoms is
        // counted once for each atom.
        const double e = s >= t ? E[static_cast<i64>(s) * (s + 1) / 2 + t]
                                : E[static_cast<i64>(t) * (t + 1) / 2 + s];
        if (e < thr) continue; // a NaN estimate counts as significant
        pairs[i] += 1;
        work[i] += static_cast<i64>(shellFirst[s + 1] - shellFirst[s]) *
                   (shellFirst[t + 1] - shellFirst[t]);
      }
  message(counts, 2 * natom, MSG_LONG, 0, '+');
  if (run_state.master) {
    for (int u = 0; u < nproc; ++u) blocks[u] = integrals[u] = 0;
    for (int i = 0; i < natom; ++i) {
      // With two processes and work 10, 4, 5, the first atom goes to process 0 and the other two
      // to process 1, which ends at 9. An atom without work adds nothing to the loads.
      int u = 0;
      for (int v = 1; v < nproc; ++v)
        if (integrals[v] < integrals[u]) u = v;
      blocks[u] += pairs[i];
      integrals[u] += work[i];
      owner[i] = work[i] != 0 ? u : -1;
    }
  }
  message(owner, natom, MSG_INT, 0, 'b');
  message(blocks, nproc, MSG_LONG, 0, 'b');
  message(integrals, nproc, MSG_LONG, 0, 'b');
  mem(counts, 0, -1);
}

} // namespace talvero
