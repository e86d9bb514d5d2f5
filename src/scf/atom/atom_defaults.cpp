// Built-in atomic shell configurations.
#include "scf/atom/atom_defaults.hpp"

#include <algorithm>

namespace talvero {

namespace {

// Rows by range of Z (last Z of the range): active and core shells of s, p, d, f.
struct ShellRange {
  int last_z;
  int active[4];
  int core[4];
};

// Rows must stay in ascending last_z, since the lookup takes the first row whose last_z is not
// below z: Z = 26 passes the row ending at 19 and gets the one ending at 30.
constexpr ShellRange kRanges[] = {
    {0, {0, 0, 0, 0}, {0, 0, 0, 0}},   {2, {1, 0, 0, 0}, {0, 0, 0, 0}},
    {4, {2, 1, 0, 0}, {0, 0, 0, 0}},   {10, {2, 1, 0, 0}, {1, 0, 0, 0}},
    {12, {3, 2, 0, 0}, {1, 0, 0, 0}},  {18, {3, 2, 0, 0}, {2, 1, 0, 0}},
    {19, {4, 3, 0, 0}, {2, 1, 0, 0}},  {30, {4, 3, 1, 0}, {2, 1, 0, 0}},
    {36, {4, 3, 1, 0}, {3, 2, 1, 0}},  {37, {5, 4, 1, 0}, {3, 2, 1, 0}},
    {48, {5, 4, 2, 0}, {3, 2, 1, 0}},  {54, {5, 4, 2, 0}, {4, 3, 2, 0}},
    {55, {6, 5, 2, 0}, {4, 3, 2, 0}},  {57, {6, 5, 3, 0}, {4, 3, 2, 0}},
    {70, {6, 5, 3, 1}, {3, 2, 1, 0}},  {80, {6, 5, 3, 1}, {4, 3, 2, 1}},
    {86, {6, 5, 3, 1}, {5, 4, 3, 1}},  {87, {7, 6, 3, 1}, {5, 4, 3, 1}},
    {89, {7, 6, 4, 1}, {5, 4, 3, 1}},  {102, {7, 6, 4, 2}, {4, 3, 2, 1}},
    {105, {7, 6, 4, 2}, {5, 4, 3, 2}},
};

// Filling order of the subshells: angular momentum and capacity.
struct Subshell {
  int l;
  int capacity;
};

// One d electron goes in ahead of the f shell and the other nine after it, so Z = 58 ends with s
// 12, p 24, d 21, f 1.
constexpr Subshell kFilling[] = {
    {0, 2}, {0, 2}, {1, 6}, {0, 2},  {1, 6}, {0, 2}, {2, 10}, {1, 6}, {0, 2}, {2, 10}, {1, 6},
    {0, 2}, {2, 1}, {3, 14}, {2, 9}, {1, 6}, {0, 2}, {2, 1},  {3, 14}, {2, 9}, {1, 6},
};

} // namespace

// Each array needs 10 (zmax + 1) ints, with zmax as clamped; row z is indexed by l, and entries
// above l = 3 are zero.
void scf_atom_default_shells(int* active, int* core, int* occupation, int zmax) {
  if (zmax > SCF_ATOM_MAX_Z) zmax = SCF_ATOM_MAX_Z;
  for (int z = 0; z <= zmax; ++z) {
    const ShellRange* range = &kRanges[0];
    for (const ShellRange& r : kRanges) {
      if (z <= r.last_z) {
        range = &r;
        break;
      }
    }
    int* a = active + 10 * z;
    int* c = core + 10 * z;
    int* o = occupation + 10 * z;
    for (int l = 0; l < 10; ++l) {
      a[l] = l < 4 ? range->active[l] : 0;
      c[l] = l < 4 ? range->core[l] : 0;
      o[l] = 0;
    }
    int left = z;
    for (const Subshell& s : kFilling) {
      if (left <= 0) break;
      const int take = left < s.capacity ? left : s.capacity;
      o[s.l] += take;
      left -= take;
    }
  }
}

// Electrons beyond the neutral total are dropped, and a count of zero or less leaves out all zero.
// out must not overlap neutral, because it is cleared before neutral is read.
void scf_atom_ion_occupation(int* out, const int* neutral, int electrons) {
  static constexpr int kOrder[][2] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}, {3, 2},
                                      {4, 1}, {5, 0}, {4, 2}, {5, 1}, {6, 0}, {4, 3}, {5, 2},
                                      {6, 1}, {7, 0}, {5, 3}, {6, 2}, {7, 1}};
  std::fill(out, out + 10, 0);
  for (const auto& sub : kOrder) {
    const int l = sub[1];
    // The last term is what the neutral atom still has in this l after the lower shells. For Z =
    // 57 (d 21, f 0) the 4f entry gets nothing and the 57th electron goes to 5d.
    const int m = std::min({electrons, 4 * l + 2, neutral[l] - out[l]});
    if (m <= 0) continue;
    out[l] += m;
    electrons -= m;
  }
}

} // namespace talvero
