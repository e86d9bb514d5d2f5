// Multipole exports and the per-atom table of the DM charge models.
#include "models/dm/dm_exports.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {
// (2l+1)!! for l = 1..3.
constexpr double kScale[4] = {1.0, 3.0, 15.0, 105.0};
} // namespace

// Walks the atoms once and keeps in running the internal position where the next rank block
// starts, the first one right after the n charges. With n = 2, ranks {1, 0} and caller_ranks {1,
// 1}, index becomes 0, 2, 3, 4, 1, 0, 0, 0 and scale 1, 3, 3, 3, 1, 0, 0, 0. The scale table ends
// at rank 3, so a rank held by both sides must not exceed 3; a higher caller rank only adds zero
// entries.
void dm_multipole_map(std::vector<int>& index, std::vector<double>& scale, const int* caller_ranks,
                      const int* ranks, int n) {
  index.clear();
  scale.clear();
  int running = n;
  for (int a = 0; a < n; ++a) {
    index.push_back(a);
    scale.push_back(1.0);
    // The loop runs to the larger of the two ranks because a rank the caller leaves out still
    // occupies internal positions. With ranks 2 and caller rank 1, l = 2 writes nothing but moves
    // running on by 5; without that the next atom's multipoles would be read 5 places too early.
    for (int l = 1; l <= std::max(caller_ranks[a], ranks[a]); ++l) {
      const int w = 2 * l + 1;
      if (l <= caller_ranks[a])
        for (int c = 0; c < w; ++c) {
          const bool held = l <= ranks[a];
          // For a rank the model lacks, index 0 is a mere placeholder that stays in range; the
          // zero scale marks the entry, and the export functions test it before they read a value.
          index.push_back(held ? running + c : 0);
          scale.push_back(held ? kScale[l] : 0.0);
        }
      if (l <= ranks[a]) running += w;
    }
  }
}

// The caller provides out with the sum of (L'_a + 1)^2 entries, for example 4 + 1 = 5 for caller
// ranks 1 and 0. When all model ranks are 0, m is not read.
void dm_export_multipoles(double* out, const double* q, const double* m, const int* caller_ranks,
                          const int* ranks, int n) {
  std::vector<int> index;
  std::vector<double> scale;
  dm_multipole_map(index, scale, caller_ranks, ranks, n);
  for (std::size_t p = 0; p < index.size(); ++p) {
    const int i = index[p];
    // The scale is tested first, so a missing rank gives an exact 0 even if q[0], its placeholder,
    // is not finite.
    out[p] = scale[p] == 0 ? 0.0 : scale[p] * (i < n ? q[i] : m[i - n]);
  }
}

// For P caller positions, out receives P(P+1)/2 values, the lower triangle row by row.
void dm_export_response(double* out, const double* R, const int* caller_ranks, const int* ranks,
                        int n) {
  std::vector<int> index;
  std::vector<double> scale;
  dm_multipole_map(index, scale, caller_ranks, ranks, n);
  std::size_t k = 0;
  for (std::size_t p = 0; p < index.size(); ++p)
    for (std::size_t r = 0; r <= p; ++r, ++k) {
      // The caller's order mixes charges and multipoles, so p >= r does not imply index[p] >=
      // index[r]. The larger index must be the row of the packed triangle: internal indices 1 and
      // 2 give i = 2, j = 1 and element 2 * 3 / 2 + 1 = 4.
      const long i = std::max(index[p], index[r]), j = std::min(index[p], index[r]);
      // Both sides carry their factor, so a charge-dipole element is multiplied by 3 and a
      // dipole-dipole element by 9.
      out[k] = scale[p] * scale[r] == 0 ? 0.0 : scale[p] * scale[r] * R[i * (i + 1) / 2 + j];
    }
}

void dm_print_atoms(const double* column, const double* q0, const double* q, const double* m,
                    const int* ranks, const int* tix, const int* named, const dmdata_rec* dm,
                    int n) {
  for (int a = 0; a < n; ++a) {
    std::printf(" %3d %*s", dm->type[tix[a]].id, dm->name_width, dm->named[named[a]].name);
    if (column) std::printf(" %6.4lf", column[a]);
    std::printf(" %8.4lf %9.6lf", q0[a], q[a]);
    if (m) {
      for (int l = 1; l <= ranks[a]; ++l) {
        double s = 0;
        // The norm is taken over the components as stored, without the factors that the exports
        // apply.
        for (int c = 0; c < 2 * l + 1; ++c) s += m[c] * m[c];
        std::printf(" |%7.5lf|", std::sqrt(s));
        for (int c = 0; c < 2 * l + 1; ++c) std::printf(" %8.5lf", m[c]);
        // The local pointer steps past the rank just printed, so m must hold the blocks in atom
        // and rank order without gaps.
        m += 2 * l + 1;
      }
    }
    std::printf("\n");
  }
}

} // namespace talvero
