// The valence tables, built from their runs of equal values or of counts.
#include "models/qm_params/qm_valence.hpp"

#include <array>

namespace talvero {

namespace {

constexpr int TABLE = 103;

// Largest valence angular momentum: runs (last Z of the run, value).
constexpr std::array<std::array<int, 2>, 13> LMAX_RUNS = {{{0, -1}, {2, 0}, {19, 1}, {29, 2},
                                                           {37, 1}, {47, 2}, {55, 1}, {57, 2},
                                                           {70, 3}, {80, 2}, {87, 1}, {89, 2},
                                                           {102, 3}}};
// Valence electrons: runs (first Z, last Z, count at the first Z), counting
// up by one.
constexpr std::array<std::array<int, 3>, 11> ELECTRON_RUNS = {{{0, 2, 0},
                                                               {3, 10, 1},
                                                               {11, 18, 1},
                                                               {19, 30, 1},
                                                               {31, 36, 3},
                                                               {37, 48, 1},
                                                               {49, 54, 3},
                                                               {55, 70, 1},
                                                               {71, 80, 3},
                                                               {81, 86, 3},
                                                               {87, 102, 1}}};

constexpr std::array<int, TABLE> make_lmax() {
  std::array<int, TABLE> t{};
  int z = 0;
  for (const auto& run : LMAX_RUNS)
    for (; z <= run[0]; ++z) t[z] = run[1];
  return t;
}

constexpr std::array<int, TABLE> make_electrons() {
  std::array<int, TABLE> t{};
  for (const auto& run : ELECTRON_RUNS)
    for (int z = run[0]; z <= run[1]; ++z) t[z] = run[2] + (z - run[0]);
  return t;
}

constexpr std::array<int, TABLE> LMAX = make_lmax();
constexpr std::array<int, TABLE> ELECTRONS = make_electrons();

void copy(const std::array<int, TABLE>& from, int* dest, int n) {
  for (int z = 0; z <= n; ++z) dest[z] = from[z];
}

} // namespace

void qm_copy_valence_lmax(int* dest, int n) { copy(LMAX, dest, n); }
void qm_copy_valence_electrons(int* dest, int n) { copy(ELECTRONS, dest, n); }

} // namespace talvero
