// Pair switching values of the DM model's code -32.
#include "models/dm/dm_pair_values.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_evaluator.hpp"
#include "models/dm/dm_pair_functions.hpp"

#include <vector>

namespace talvero {

// Gives one switching value per atom pair of a geometry: the entry point resolves types, derives p
// flags from them, then passes both to the pair loop, which evaluates one or two channels at order
// 0.
void dm_pair_value_matrix(double* out, const double* R, const int* s, const int* tix,
                          const dmdata_rec* dm, int n) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const int c = s[i] != 0 && s[j] != 0 ? 2 : 1;
      double F[2];
      dm_pair_fermi(F, R + 3 * j, R + 3 * i, dm->ob[dm_pair_index(tix[i], tix[j])], c, 0);
      // For three atoms, pairs (1,0), (2,0), (2,1) land at 0, 1, 2; no diagonal is stored.
      out[static_cast<long>(i) * (i - 1) / 2 + j] = c == 1 ? F[0] : F[0] + 2 * F[1];
    }
}

void dm_eval_m32(double* out, const double* R, const int* Z, const dmdata_rec* dm, int n,
                 int /*print*/) {
  if (n <= 0) return;
  std::vector<int> tix(n), lm(2 * static_cast<std::size_t>(n)), s(n);
  dm_require_types(tix.data(), lm.data(), Z, dm, n);
  int nbf = 0;
  // Reads tix, so the types must be resolved first.
  dm_atom_set_counts(s.data(), &nbf, tix.data(), dm, n);
  if (out) dm_pair_value_matrix(out, R, s.data(), tix.data(), dm, n);
}

} // namespace talvero
