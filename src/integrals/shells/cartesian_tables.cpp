/*
 * Builds on demand, and keeps for the life of the process, the numbering of Cartesian exponent
 * triples and the Cartesian coefficients of the real solid harmonics. The harmonic tables are
 * derived from the triple tables, so gint_sph_coef_tables calls gint_cart_tables first. Callers
 * receive addresses into static storage and must not free them.
 */
#include "integrals/shells/cartesian_tables.hpp"

#include "integrals/shells/spherical_transform.hpp"
#include "numeric/kernels/cartesian_powers.hpp"

#include <cstdio>

namespace talvero {

namespace {

constexpr int kOrders = kCartMaxOrder + 1;
constexpr int kLookupBase = 23;
// Codes add without carry while each summed exponent stays at most 40: (1,0,2) is 3363, (0,1,0) is
// 41, and their sum 3404 is the code of (1,1,2).
constexpr int kCodeBase = 41;

int triples[3 * kCartTripleCount];
const int* triples_by_order[kOrders];
int lookup_table[kCartLookupSize];
int code_table[kCartTripleCount];
bool cart_not_built = true;

void build_cart_tables() {
  triples_by_order[0] = triples;
  // Order L - 1 has L(L + 1)/2 triples of three ints, so order 1 starts at int 3 and order 2 at
  // int 12.
  for (int L = 1; L < kOrders; ++L)
    triples_by_order[L] = triples_by_order[L - 1] + 3 * L * (L + 1) / 2;
  // The triples must be listed first, because the encoding and the index are both computed from
  // them.
  spf_cart_powers_list(triples, kCartMaxOrder);
  spf_cart_powers_encode(code_table, triples, kCodeBase, kCartMaxOrder);
  spf_cart_powers_index(lookup_table, triples, kLookupBase, kCartMaxOrder);
  cart_not_built = false;
}

void print_cart_tables() {
  for (int L = 0; L < kOrders; ++L) {
    const int offset = L * (L + 1) * (L + 2) / 6;
    for (int k = 0; k < (L + 1) * (L + 2) / 2; ++k) {
      const int* n = triples_by_order[L] + 3 * k;
      std::printf(" L=%2d k=%3d n=%2d,%2d,%2d nnn=%6d i=%4d\n", L, k, n[0], n[1], n[2],
                  code_table[offset + k], lookup_table[n[0] + 23 * n[1] + 529 * n[2]]);
    }
  }
}

constexpr int kSphMaxL = 9;

// Evaluated at compile time to size the coefficient array; the ten tables together take 3190
// doubles.
constexpr int sph_coef_total() {
  int total = 0;
  for (int L = 0; L <= kSphMaxL; ++L) total += (2 * L + 1) * (L + 1) * (L + 2) / 2;
  return total;
}

double sph_coefs[sph_coef_total()];
const double* sph_coef_by_L[kSphMaxL + 1];
bool sph_not_built = true;

} // namespace

void gint_cart_tables(const int* const** triples_by_L, const int** lookup, const int** codes) {
  if (cart_not_built) {
    build_cart_tables();
    if (!triples_by_L && !lookup && !codes) {
      print_cart_tables();
      return;
    }
  }
  if (triples_by_L) *triples_by_L = triples_by_order;
  if (lookup) *lookup = lookup_table;
  if (codes) *codes = code_table;
}

void gint_sph_coef_tables(const double* const** out) {
  if (sph_not_built) {
    const int* const* per_L = nullptr;
    const int* lookup = nullptr;
    gint_cart_tables(&per_L, &lookup, nullptr);
    double unit[55] = {};
    double row[2 * kSphMaxL + 1];
    double* next = sph_coefs;
    for (int L = 0; L <= kSphMaxL; ++L) {
      const int nc = (L + 1) * (L + 2) / 2, offset = L * (L + 1) * (L + 2) / 6;
      sph_coef_by_L[L] = next;
      // Row k of C_L from the unit vector of component k, stored at the
      // component's lookup position within L.
      for (int k = 0; k < nc; ++k) {
        const int* n = per_L[L] + 3 * k;
        // lookup gives a global position; subtracting the count of lower-order triples (4 for L =
        // 2) gives the column within L.
        const int pos = lookup[n[0] + 23 * n[1] + 529 * n[2]] - offset;
        unit[k] = 1.0;
        gint_cart_to_sph(unit, row, L, 0);
        // Clearing the entry restores the all-zero vector that the next component and the next
        // order start from.
        unit[k] = 0.0;
        for (int m = 0; m < 2 * L + 1; ++m) next[m * nc + pos] = row[m];
      }
      next += (2 * L + 1) * nc;
    }
    sph_not_built = false;
  }
  if (out) *out = sph_coef_by_L;
}

} // namespace talvero
