// The sort steps of the local three-index records on a synthetic chain of
// 60 AO segments (14 functions each), 60 fit segments (40 functions each)
// and 120 orbitals, each row listing the orbitals and fit segments near it;
// one process. Seconds and MB/s (record doubles moved) of the row-to-orbital
// sort, the redistribution and the two backward sorts, with all memory
// (one pass over the input) and with the memory stack squeezed so that the
// local sorts run in four or five groups (as many passes over their input).
// Run: build/bench/local_sorts_bench (about 2 s; the squeezed "Pmon_sort"
// runs near half its one-pass rate, the others near their one-pass rates).
#include "bench_support.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_three_index.hpp"
#include "correlation/record_names.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;
using i64 = std::int64_t;

constexpr int kNA = 60, kNB = 60, kNocc = 120, kFa = 14, kFb = 40;

// Row layout "Iman" and values "Rman": row s lists the orbitals within 10
// of 2s and the fit segments within 4 of s.
i64 write_rows() {
  std::vector<int> L = {kNocc, kNA, kNB, kNA};
  for (int s = 0; s <= kNA; ++s) L.push_back(s * kFa);
  for (int s = 0; s <= kNB; ++s) L.push_back(s * kFb);
  for (int s = 0; s < kNA; ++s) L.push_back(s);
  std::vector<std::vector<int>> lo(kNA), lb(kNA);
  for (int s = 0; s < kNA; ++s) {
    for (int o = std::max(0, 2 * s - 10); o <= std::min(kNocc - 1, 2 * s + 10); ++o)
      lo[s].push_back(o);
    for (int b = std::max(0, s - 4); b <= std::min(kNB - 1, s + 4); ++b) lb[s].push_back(b);
  }
  for (int s = 0; s < kNA; ++s) L.push_back(static_cast<int>(lo[s].size()));
  for (int s = 0; s < kNA; ++s) L.push_back(static_cast<int>(lb[s].size()));
  for (int s = 0; s < kNA; ++s)
    for (int q = 0; q < kNocc; ++q) L.push_back(q < int(lo[s].size()) ? lo[s][q] : 0);
  for (int s = 0; s < kNA; ++s)
    for (int q = 0; q < kNB; ++q) L.push_back(q < int(lb[s].size()) ? lb[s][q] : 0);
  rec_alloc("Iman", 4 * i64(L.size()));
  rec_write("Iman", 0, L.data(), 4 * i64(L.size()));
  i64 total = 0;
  for (int s = 0; s < kNA; ++s) total += i64(kFa) * kFb * i64(lb[s].size()) * i64(lo[s].size());
  std::vector<double> v(static_cast<std::size_t>(total));
  for (i64 i = 0; i < total; ++i) v[static_cast<std::size_t>(i)] = 1.0 + double(i % 977);
  rec_alloc("Rman", 8 * total);
  rec_write("Rman", 0, v.data(), 8 * total);
  return total;
}

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{1024} << 20, 0);
  rec_open("", -2048);
  const i64 rows = write_rows();
  lri_sort_rmon("Rmna", "Imna", "Rman", "Iman");
  const i64 orbs = lri_read_orbital_layout("Imna").blockOff[kNocc];
  rec_alloc("Qmna", 8 * orbs);
  rec_alloc("Qman", 8 * rows);
  std::printf(" row form %.1f MB, orbital form %.1f MB\n", 8e-6 * double(rows),
              8e-6 * double(orbs));
  std::printf(" %-10s %-14s %9s %9s\n", "memory", "step", "seconds", "MB/s");
  for (const bool tight : {false, true}) {
    // Squeezed: the chunks hold about a quarter of the output forms.
    i64 left = 0;
    mem(&left, 0, 'm');
    const i64 keep = std::max(orbs, rows) / 8 + i64(kNB * kFb) * kNA * kFa;
    void* pad = tight ? mem(nullptr, left - 8 * keep, 1) : nullptr;
    const char* label = tight ? "squeezed" : "one pass";
    auto report = [&](const char* step, double t, i64 doubles) {
      std::printf(" %-10s %-14s %9.4f %9.1f\n", label, step, t, 8e-6 * double(doubles) / t);
    };
    report("Rmon_sort", best_seconds([] { lri_sort_rmon("Rmna", "Imna", "Rman", "Iman"); }, 3),
           rows + orbs);
    report("Rmno_sort", best_seconds([] { lri_sort_rmno(rec::RMNa, rec::IMNa, rec::Rmna, rec::Imna); }, 3),
           2 * orbs);
    report("Pmno_sort", best_seconds([] { lri_sort_pmno("RMNa", "IMNa", "Qmna", "Imna"); }, 3),
           2 * orbs);
    report("Pmon_sort", best_seconds([] { lri_sort_pmon("Qmna", "Imna", "Qman", "Iman"); }, 3),
           rows + orbs);
    if (pad) mem(pad, 0, -1);
  }
  return 0;
}
