/*
 * Contracts two multipole expansions with derivatives of 1/r taken at unit distance along z,
 * sorted by total degree L. The distance itself stays out of the coefficients, so one result
 * serves every R.
 */
#include "models/nddo_gaussian/multipole_z.hpp"

#include "integrals/hermite/unit_axis_coulomb.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {
namespace {

int expansion_size(int n) { return (n + 1) * (n + 2) * (n + 3) / 6; }

} // namespace

void nddo_multipole_interaction_z(double* out, const double* A, const double* B, int nA, int nB,
                                  int d, int e) {
  const int nL = nA + nB + 1;
  // Clearing precedes the guard, so nA = -1 with nB = 3 still zeroes its three values per pair.
  if (d > 0 && e > 0 && nL > 0) std::fill(out, out + static_cast<std::int64_t>(e) * d * nL, 0.0);
  if (nA < 0 || nB < 0 || e < 1) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  const int gA = expansion_size(nA), gB = expansion_size(nB);
  // Seeds, the derivative table of 1/r at (0, 0, 1), and a scratch vector.
  MemDoubles work(68962 + gA);
  double* seq = work.data();
  double* table = seq + 41;
  double* scratch = table + 68921;
  irec_unit_z_coulomb_table(table, seq, nA + nB);
  for (int lb = 0; lb <= nB; ++lb) {
    // Degrees below lb fill the first b0 places: lb = 2 takes entries 4 to 9.
    const int b0 = lb * (lb + 1) * (lb + 2) / 6, nb = (lb + 1) * (lb + 2) / 2;
    for (int la = 0; la <= nA; ++la) {
      const int a0 = la * (la + 1) * (la + 2) / 6, na = (la + 1) * (la + 2) / 2;
      for (int k = 0; k < e; ++k) {
        irec_gather_dot_set(scratch, table, B + static_cast<std::int64_t>(k) * gB + b0, codes + a0,
                            codes + b0, na, nb);
        // Differentiating 1/r at the other centre flips the sign once per degree, so odd lb is
        // negated.
        if (lb % 2 == 1)
          for (int a = 0; a < na; ++a) scratch[a] = -scratch[a];
        for (int i = 0; i < d; ++i) {
          const double* Ai = A + static_cast<std::int64_t>(i) * gA + a0;
          double s = 0.0;
          for (int a = 0; a < na; ++a) s += scratch[a] * Ai[a];
          // Several degree pairs share one L, such as (0,2), (1,1) and (2,0), hence the +=.
          out[(static_cast<std::int64_t>(k) * d + i) * nL + la + lb] += s;
        }
      }
    }
  }
}

} // namespace talvero
