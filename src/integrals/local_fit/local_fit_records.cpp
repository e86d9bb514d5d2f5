// Consistency check of stored local-fit three-centre records.
#include "integrals/local_fit/local_fit_records.hpp"

#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The codes form a ranking: the check reports the largest one found over the processes, so a
// partner fault on one process hides a header fault on another. kFine has to stay zero because the
// combined verdict is tested against zero.
enum Fault : int {
  kFine = 0,
  kHeader = 1,   // shell counts or offsets
  kRows = 2,     // row shells
  kLists = 3,    // list counts, order or range
  kPartners = 4, // a listed orbital shell outside the partner atoms
};

const char* reason(int fault) {
  switch (fault) {
  case kHeader: return "its shell counts or function offsets differ from the bases";
  case kRows: return "its row shells differ from those the owner table gives the process";
  case kLists: return "a shell list is out of range or not ascending";
  case kPartners: return "a listed orbital shell lies on no partner atom of its row atom";
  }
  return "";
}

// The order must be strict, so duplicates fail too: with limit 5 the list 0 2 4 passes and 0 2 2
// does not. An empty list passes.
bool ascending_in_range(const int* list, int n, int limit) {
  for (int k = 0; k < n; ++k)
    if (list[k] < 0 || list[k] >= limit || (k > 0 && list[k] <= list[k - 1])) return false;
  return true;
}

// The fault of this process's record, kFine when it fits.
int own_fault(const char* name, const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
              const int* Krr, int n_o) {
  const int natom = orbital->natom, nS = orbital->nshell, nF = fit->nshell;
  int counts[2];
  // The two counts are read on their own because the length of the full header depends on them.
  rec_read(name, 0, counts, 8);
  if (counts[0] != nS || counts[1] != nF) return kHeader;
  // Two counts, nS + 1 and nF + 1 offsets, t and nS row slots: nS = 3 and nF = 4 give 2 + 4 + 5 +
  // 1 + 3 = 15 ints.
  const i64 header = 2 * static_cast<i64>(nS) + nF + 5;
  std::vector<int> h(header);
  rec_read(name, 0, h.data(), 4 * header);
  const int* offA = h.data() + 2;
  const int* offB = offA + nS + 1;
  for (int s = 0; s <= nS; ++s)
    if (offA[s] != orbital->shell_first[s]) return kHeader;
  for (int s = 0; s <= nF; ++s)
    if (offB[s] != fit->shell_first[s]) return kHeader;
  const int t = offB[nF + 1];
  const int* rows = offB + nF + 2;
  std::vector<int> expected;
  for (int i = 0; i < natom; ++i)
    if (Kpr[i] == run_state.rank)
      for (int s = orbital->atom_first_shell[i]; s < orbital->atom_first_shell[i + 1]; ++s)
        expected.push_back(s);
  // Testing t before the rows keeps the loop below within both arrays, whatever number the record
  // holds.
  if (t != static_cast<int>(expected.size())) return kRows;
  for (int r = 0; r < t; ++r)
    if (rows[r] != expected[r]) return kRows;

  // Atom of every orbital shell.
  std::vector<int> atom_of(nS);
  for (int i = 0; i < natom; ++i)
    for (int s = orbital->atom_first_shell[i]; s < orbital->atom_first_shell[i + 1]; ++s)
      atom_of[s] = i;
  std::vector<int> partner(natom), list;
  i64 at = 4 * header;
  for (int r = 0; r < t; ++r) {
    const int s = rows[r], width = orbital->shell_first[s + 1] - orbital->shell_first[s];
    if (n_o < 0) {
      list.resize(static_cast<std::size_t>(nS) + nF + 2);
      rec_read(name, at, list.data(), 4 * static_cast<i64>(list.size()));
      at += 4 * static_cast<i64>(list.size());
      const int nA = list[0], nB = list[nS + 1];
      // The counts decide how many slots the order test reads, so they must be known to fit first.
      if (nA < 0 || nA > nS || nB < 0 || nB > nF) return kLists;
      if (!ascending_in_range(list.data() + 1, nA, nS) ||
          !ascending_in_range(list.data() + nS + 2, nB, nF))
        return kLists;
      if (!Krr) continue;
      std::fill(partner.begin(), partner.end(), 0);
      std::vector<int> p(natom);
      const int np = local_fit_partners(Krr, natom, atom_of[s], p.data());
      for (int q = 0; q < np; ++q)
        if (p[q] >= 0 && p[q] < natom) partner[p[q]] = 1;
      for (int k = 0; k < nA; ++k)
        if (!partner[atom_of[list[1 + k]]]) return kPartners;
    } else {
      list.resize(static_cast<std::size_t>(nF) + 1);
      rec_read(name, at, list.data(), 4 * static_cast<i64>(list.size()));
      at += 4 * static_cast<i64>(list.size());
      const int nB = list[0];
      if (nB < 0 || nB > nF || !ascending_in_range(list.data() + 1, nB, nF)) return kLists;
      i64 TB = 0;
      // TB is summed from the stored list, which is why the list had to pass its range test before
      // it may index offB.
      for (int k = 0; k < nB; ++k) TB += offB[list[1 + k] + 1] - offB[list[1 + k]];
      // The value blocks are stepped over unread to reach the next row's list: width 3, n_o = 10
      // and TB = 20 skip 4800 bytes.
      at += 8 * static_cast<i64>(width) * n_o * TB;
    }
  }
  return kFine;
}

} // namespace

// The order of Krr is kept and the entries are not checked against natom, so callers that index
// with them must do so. A row 4 7 -1 gives 2 partners; partners needs room for natom entries.
int local_fit_partners(const int* Krr, int natom, int i, int* partners) {
  int n = 0;
  for (int q = 0; q < natom; ++q) {
    const int j = Krr[static_cast<i64>(i) * natom + q];
    if (j < 0) break;
    partners[n++] = j;
  }
  return n;
}

void local_fit_check_records(const char* name, const basis_rec* orbital, const basis_rec* fit,
                             const int* Kpr, const int* Krr, int n_o) {
  const int fault = own_fault(name, orbital, fit, Kpr, Krr, n_o);
  // Largest fault code first, then the highest process with it.
  int word = fault == kFine ? 0 : fault * 65536 + run_state.rank;
  // Code and process share one int so that a single maximum carries both: fault 2 on process 5 is
  // 131077, which beats fault 1 on process 7 (65543) and splits back into 2 and 5. This holds for
  // process numbers below 65536.
  message(&word, 1, MSG_INT, 0, '>');
  message(&word, 1, MSG_INT, 0, 'b');
  if (word == 0) return;
  // Every process holds the verdict: all of them stop together.
  if (run_state.master) {
    std::printf("\n stored three-centre record %s of process %d does not fit this call: %s\n",
                name, word % 65536, reason(word / 65536));
    std::fflush(stdout);
  }
  run_stop_all();
  run_abort();
}

} // namespace talvero
