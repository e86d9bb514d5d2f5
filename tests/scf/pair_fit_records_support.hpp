// Writes a hand-made pair fit, coefficients f.c(P, m, k) over atoms with
// basis offsets f.aoOff and fit offsets f.fitOff, as this process's layout
// and values records: row atom B on process B mod nproc, each row with its
// partner atoms A (f.partner(A, B)) and the fit functions on A and on B.
#pragma once

#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>
#include <vector>

namespace talvero::test {

template <class Fit>
void write_pair_fit_records(const Fit& f, const char* layout, const char* values) {
  const int nA = f.nA;
  const auto& aoOff = f.aoOff;
  const auto& fitOff = f.fitOff;
  std::vector<int> own;
  for (int B = 0; B < nA; ++B)
    if (B % run_state.nproc == run_state.rank) own.push_back(B);
  std::vector<std::int32_t> h = {nA, static_cast<int>(own.size())};
  h.insert(h.end(), aoOff.begin(), aoOff.end());
  h.insert(h.end(), fitOff.begin(), fitOff.end());
  for (int q = 0; q < nA; ++q) h.push_back(q < static_cast<int>(own.size()) ? own[q] : 0);
  for (int B = 0; B < nA; ++B) {
    int k = 0;
    for (int A = 0; A < nA; ++A)
      if (f.partner(A, B)) {
        h.push_back(A);
        ++k;
      }
    for (; k < nA; ++k) h.push_back(-1);
  }
  std::vector<double> v;
  for (int B : own)
    for (int A = 0; A < nA; ++A) {
      if (!f.partner(A, B)) continue;
      for (int X : {A, B}) {
        for (int k = aoOff[B]; k < aoOff[B + 1]; ++k)
          for (int m = aoOff[A]; m < aoOff[A + 1]; ++m)
            for (int P = fitOff[X]; P < fitOff[X + 1]; ++P) v.push_back(f.c(P, m, k));
        if (A == B) break;
      }
    }
  rec_alloc(layout, 4 * static_cast<std::int64_t>(h.size()));
  rec_write(layout, 0, h.data(), 4 * static_cast<std::int64_t>(h.size()));
  rec_alloc(values, 8 * static_cast<std::int64_t>(v.size() + 1));
  if (!v.empty()) rec_write(values, 0, v.data(), 8 * static_cast<std::int64_t>(v.size()));
}

} // namespace talvero::test
