// Basis values at points from the Cartesian coefficients of the real solid
// harmonics and the contracted radial sums.
#include "integrals/shells/basis_values.hpp"

#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Matches the highest order for which gint_sph_coef_tables holds coefficients; raising it alone
// would index past those tables.
constexpr int kMaxLBasisValues = 9;
// Orders 0 to 9 with 2l + 1 harmonics each make 100 values.
constexpr int kHarmonics = (kMaxLBasisValues + 1) * (kMaxLBasisValues + 1);

// Real solid harmonics of d up to order L (<= 9): order l at l^2 ... (l+1)^2 - 1.
void solid_harmonics(double* out, const double* d, int L) {
  const int* const* triples = nullptr;
  const double* const* coef = nullptr;
  gint_cart_tables(&triples, nullptr, nullptr);
  gint_sph_coef_tables(&coef);
  double pw[3][kMaxLBasisValues + 1];
  // Powers are built by repeated multiplication from 1, so a zero component of d still has zeroth
  // power 1.
  for (int k = 0; k < 3; ++k) {
    pw[k][0] = 1.0;
    for (int i = 1; i <= L; ++i) pw[k][i] = pw[k][i - 1] * d[k];
  }
  // Sized for the 55 monomials of order 9 and overwritten for each l.
  double mono[(kMaxLBasisValues + 1) * (kMaxLBasisValues + 2) / 2];
  for (int l = 0; l <= L; ++l) {
    const int nc = (l + 1) * (l + 2) / 2;
    for (int c = 0; c < nc; ++c) {
      const int* t = triples[l] + 3 * c;
      mono[c] = pw[0][t[0]] * pw[1][t[1]] * pw[2][t[2]];
    }
    for (int m = 0; m < 2 * l + 1; ++m) {
      const double* row = coef[l] + static_cast<i64>(m) * nc;
      double s = 0.0;
      for (int c = 0; c < nc; ++c) s += row[c] * mono[c];
      out[l * l + m] = s;
    }
  }
}

} // namespace

void int2e_atom_basis_values_at_point(double* values, const double* point, const double* centre,
                                      const shell_set_rec* set) {
  const int ns = set->ns;
  for (int f = 0; f < set->nf; ++f) values[f] = 0.0;
  // Values are already cleared, so every early return leaves zeros. This check must precede the
  // read of exp_radius2[0], which a set without exponents lacks.
  if (set->ne < 1 || ns < 1) return;
  const double d[3] = {point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]};
  const double R2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // Relies on entry 0 being the largest squared radius; otherwise a farther-reaching exponent
  // would be cut off.
  if (R2 > set->exp_radius2[0]) return;
  double Y[kHarmonics];
  solid_harmonics(Y, d, set->lmax < kMaxLBasisValues ? set->lmax : kMaxLBasisValues);
  // Taken after the early returns, which therefore have nothing to release.
  double* g = mem_take_doubles(ns);
  for (int s = 0; s < ns; ++s) g[s] = 0.0;
  for (int e = 0; e < set->ne; ++e) {
    if (R2 > set->exp_radius2[e]) continue;
    const double w = std::exp(-set->exponent[e] * R2);
    const double* c = set->c1 + static_cast<i64>(e) * ns;
    // One exponential serves all shells, since the shells of a set share its exponents.
    for (int s = 0; s < ns; ++s) g[s] += w * c[s];
  }
  for (int s = 0; s < ns; ++s) {
    if (g[s] == 0.0) continue;
    const int l = set->shell_l[s];
    double* v = values + set->shell_first[s];
    // The harmonics of order l start at l^2, so a p shell reads Y[1] to Y[3].
    for (int m = 0; m < 2 * l + 1; ++m) v[m] = g[s] * Y[l * l + m];
  }
  mem(g, 0, -1);
}

void int2e_basis_values_at_points(const basis_rec* basis, double* out, const double* points,
                                  int count) {
  if (!run_state.master) return;
  // Large enough for any atom's functions; the extra element keeps the request nonzero when nf_max
  // is 0.
  double* buf = mem_take_doubles(basis->nf_max + 1);
  for (int i = 0; i < basis->natom; ++i) {
    const int first = basis->atom_first[i], nf = basis->atom_first[i + 1] - first;
    for (int k = 0; k < count; ++k) {
      int2e_atom_basis_values_at_point(buf, points + 3 * k, basis->coords + 3 * i,
                                       basis->sets[i]);
      // The atom's values are scattered with stride count: with count = 100, function 7 at point 3
      // lands at 703.
      for (int f = 0; f < nf; ++f) out[static_cast<i64>(first + f) * count + k] = buf[f];
    }
  }
  mem(buf, 0, -1);
}

} // namespace talvero
