// First trial vectors of the single-excitation solvers.
#include "correlation/excited/singles_initial_vectors.hpp"

#include "correlation/excited/davidson_step.hpp"

#include "numeric/kernels/sorting.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Differences e(first + no + a) - e(first + i) of one spin block.
void differences_singles_initial_vectors(const char* e_rec, double* out, double* e, int first, int no, int nv) {
  // Starting the read at orbital first skips the frozen core, so e[0] is the lowest active
  // occupied energy and e[no] the lowest virtual one. The buffer needs room for no + nv values.
  rec_read(e_rec, 8 * static_cast<i64>(first), e, 8 * static_cast<i64>(no + nv));
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) out[static_cast<i64>(i) * nv + a] = e[no + a] - e[i];
}

// Master: the differences of both spin blocks (empty elsewhere).
std::vector<double> singles_differences(const char* ea, const char* eb, int first, int na,
                                        int nb, int nva, int nvb, int restricted) {
  // Only the master reads the energy records. The others hand an empty vector to the collective
  // planning calls below, together with the same length L.
  if (!run_state.master) return {};
  const i64 La = static_cast<i64>(na) * nva;
  const i64 L = La + (restricted ? 0 : static_cast<i64>(nb) * nvb);
  std::vector<double> diag(static_cast<std::size_t>(L)),
      e(static_cast<std::size_t>(na + nva + nb + nvb));
  // Both spins load their energies into the same buffer from its start, so the beta call may
  // overwrite the alpha energies once the alpha differences are formed.
  differences_singles_initial_vectors(ea, diag.data(), e.data(), first, na, nva);
  if (!restricted) differences_singles_initial_vectors(eb, diag.data() + La, e.data(), first, nb, nvb);
  return diag;
}

} // namespace

corr_davidson_start corr_singles_start_plan(const char* ea, const char* eb, int first, int na,
                                            int nb, int nva, int nvb, int restricted,
                                            int nroots) {
  const i64 L = static_cast<i64>(na) * nva + (restricted ? 0 : static_cast<i64>(nb) * nvb);
  const std::vector<double> diag = singles_differences(ea, eb, first, na, nb, nva, nvb, restricted);
  return corr_davidson_start_plan(diag.data(), static_cast<int>(L), nroots);
}

int corr_singles_followed_roots(const char* ea, const char* eb, int first, int na, int nb,
                                int nva, int nvb, int restricted, int nroots) {
  const i64 L = static_cast<i64>(na) * nva + (restricted ? 0 : static_cast<i64>(nb) * nvb);
  const std::vector<double> diag = singles_differences(ea, eb, first, na, nb, nva, nvb, restricted);
  return corr_davidson_followed_roots(diag.data(), static_cast<int>(L), nroots);
}

void corr_initial_singles_vectors(const char* T, const char* D, const char* ea, const char* eb,
                                  int first, int na, int nb, int nva, int nvb, int restricted,
                                  int count, int print) {
  if (!run_state.master) return;
  const i64 La = static_cast<i64>(na) * nva;
  const i64 L = La + (restricted ? 0 : static_cast<i64>(nb) * nvb);
  const int c = std::max(count, 0);
  // One block holds three vectors of length L, the energies, then c values and c positions. The
  // positions are 64-bit integers stored in slots of doubles, which have the same size.
  MemDoubles work(3 * L + na + nva + nb + nvb + 2 * c);
  double* diag = work.data();
  double* copy = diag + L;
  double* unit = copy + L;
  double* e = unit + L;
  double* value = e + na + nva + nb + nvb;
  auto* pos = reinterpret_cast<i64*>(value + c);

  differences_singles_initial_vectors(ea, diag, e, first, na, nva);
  if (!restricted) differences_singles_initial_vectors(eb, diag + La, e, first, nb, nvb);
  rec_write(D, 0, diag, 8 * L);
  std::copy_n(diag, L, copy);
  // Repeated minimum search on the copy: a chosen element is raised to 1e8 so that the next search
  // passes over it. With differences 0.5, 0.3, 0.4 and c = 2 the positions are 1 and 2. This
  // relies on count being at most L and on real differences staying below 1e8.
  for (int j = 0; j < c; ++j) {
    const i64 p = vec_index_min(copy, static_cast<int>(L));
    pos[j] = p;
    value[j] = copy[p];
    copy[p] = 1e8;
  }
  if (print) {
    std::printf(" initial vectors:\n");
    for (int j = 0; j < c; ++j) {
      // Turns a position back into its orbital pair. With first = 0, na = 2 and nva = 3, position
      // 4 gives i = 1 and a = 1, printed as 2 -> 4.
      const bool beta = pos[j] >= La;
      const i64 q = beta ? pos[j] - La : pos[j];
      const int nv = beta ? nvb : nva, no = beta ? nb : na;
      const int i = static_cast<int>(q / nv), a = static_cast<int>(q % nv);
      if (restricted)
        std::printf(" %3d  -> %4d   e = %10.7lf\n", first + i + 1, first + no + a + 1, value[j]);
      else
        std::printf(" %3d%c -> %4d%c  e = %10.7lf\n", first + i + 1, beta ? 'b' : 'a',
                    first + no + a + 1, beta ? 'b' : 'a', value[j]);
    }
    std::fflush(stdout);
  }
  // A single buffer serves all the unit vectors: each pass sets one element, writes the vector at
  // its slot in T and clears the element again, so no earlier 1 leaks into the next vector.
  std::fill_n(unit, L, 0.0);
  for (int j = 0; j < c; ++j) {
    unit[pos[j]] = 1.0;
    rec_write(T, 8 * j * L, unit, 8 * L);
    unit[pos[j]] = 0.0;
  }
}

} // namespace talvero
