// Potential of the model charges and moments at points.
#include "models/dm/dm_potential.hpp"

#include "models/dm/dm_mpole_tensor.hpp"
#include "models/dm/dm_pair_functions.hpp"

namespace talvero {

// Sums charge and moment contributions of the atoms at each point and stores the negated total.
void dm_model_potential(double* V, const double* P, const double* R, const double* x,
                        const double* m, const int* k, int n, int np) {
  for (int p = 0; p < np; ++p) {
    const double* at = P + 3 * p;
    double v = 0;
    // Restarts for each point and runs on across atoms: with ranks 1 and 2, atom 0 uses m[0..2]
    // and atom 1 uses m[3..10].
    int offset = 0;
    for (int a = 0; a < n; ++a) {
      double inv;
      dm_pair_inverse_r(&inv, at, R + 3 * a, 0);
      v += x[a] * inv;
      const double d[3] = {at[0] - R[3 * a], at[1] - R[3 * a + 1], at[2] - R[3 * a + 2]};
      for (int l = 1; l <= k[a]; ++l) {
        // Seven components are enough for rank 3, the highest that fits.
        double t[7];
        dm_mpole_tensor(t, d, 0, l, 0);
        for (int c = 0; c < 2 * l + 1; ++c) v += m[offset + c] * t[c];
        offset += 2 * l + 1;
      }
    }
    V[p] = -v;
  }
}

} // namespace talvero
