// Undamped all-pairs electrostatics through Cartesian multipoles.
#include "models/mm_terms/mm_site_fields.hpp"

#include "models/mm0/mm0_tensors.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

// Adds the mutual fields of one pair from a single interaction tensor, whose order covers the
// larger need of the two directions; with F = 4 and K = 3 that is 7, the last order the series
// array holds. The all-atom routine checks the orders first, then calls this for pairs j < i in
// the rows its process owns. Both ends of a pair are updated, so an owned row also writes into
// blocks of atoms owned elsewhere.
void mm_cartesian_pair_fields(double* fields_j, double* fields_i, const double* Mj,
                              const double* Mi, const double* rj, const double* ri, int Fj,
                              int Fi, int Kj, int Ki) {
  const double R[3] = {rj[0] - ri[0], rj[1] - ri[1], rj[2] - ri[2]};
  const int a = Fi + Kj, b = Fj + Ki;
  const int L = a > b ? a : b;
  double series[MM_FIELD_ORDER_MAX + MM_MOMENT_ORDER_MAX + 1];
  double T[729];
  mm0_coulomb_radial_series(series, L, R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  mm0_coulomb_tensor(T, series, R, L);
  // The tensor is taken at r_j - r_i: receiver minus source for the fields
  // at j, source minus receiver for those at i.
  mm0_multipole_potential_derivs(fields_j, T, Mi, Fj, Ki, 0);
  mm0_multipole_potential_derivs(fields_i, T, Mj, Fi, Kj, -1);
}

void mm_cartesian_site_fields(double* fields, const double* moments, const double* positions,
                              const int* field_orders, const int* moment_orders,
                              const int* owners, int n) {
  if (n < 2) return;
  for (int i = 0; i < n; ++i)
    if (field_orders[i] < 0 || field_orders[i] > MM_FIELD_ORDER_MAX || moment_orders[i] < 0 ||
        moment_orders[i] > MM_MOMENT_ORDER_MAX) {
      std::printf(" mm: atom %d has field order %d and moment order %d (at most %d and %d)\n",
                  i + 1, field_orders[i], moment_orders[i], MM_FIELD_ORDER_MAX,
                  MM_MOMENT_ORDER_MAX);
      run_abort();
    }
  const int me = run_state.rank;
  // Atom 0 has no partner j < i, so the offsets start just past its blocks.
  long fi = mm0_cart_count(field_orders[0]), mi = mm0_cart_count(moment_orders[0]);
  for (int i = 1; i < n; ++i) {
    if (owners[i] == me) {
      double* Fi = fields + fi;
      const double* Mi = moments + mi;
      const double* ri = positions + 3 * i;
      long fj = 0, mj = 0;
      for (int j = 0; j < i; ++j) {
        mm_cartesian_pair_fields(fields + fj, Fi, moments + mj, Mi, positions + 3 * j, ri,
                                 field_orders[j], field_orders[i], moment_orders[j],
                                 moment_orders[i]);
        fj += mm0_cart_count(field_orders[j]);
        mj += mm0_cart_count(moment_orders[j]);
      }
    }
    // Advanced for rows of other processes too; otherwise the next owned atom would use the wrong
    // blocks.
    fi += mm0_cart_count(field_orders[i]);
    mi += mm0_cart_count(moment_orders[i]);
  }
}

} // namespace talvero
