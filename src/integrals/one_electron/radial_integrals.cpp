/*
 * Splits one-centre Gaussian integrals into a radial factor that already carries the full solid
 * angle 4 pi and an angular factor that is a mean over the unit sphere, so their product is the
 * whole integral. The spherical-harmonic means come from the Cartesian monomial means by three
 * successive transformations. A separate scan condenses a three-index table into its distinct
 * magnitudes and signed references to them. The remaining routines integrate basis functions over
 * all space, atom by atom on the master.
 */
#include "integrals/one_electron/radial_integrals.hpp"

#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

constexpr int kRadialMaxPower = 21;

// G[k] = 2 pi Gamma((k+1)/2), k = 0 ... 21.
double radial_table[kRadialMaxPower + 1];
int radial_table_unbuilt = 1;

// The recurrence steps k by two, so it needs both seeds: even entries grow from entry 0, odd ones
// from entry 1. For example, entry 2 = 11.1367 * 0.5 = 5.5683 = pi^(3/2).
void build_radial_table() {
  radial_table[0] = 11.136655993663416;   // 2 pi^(3/2)
  radial_table[1] = 6.283185307179586;    // 2 pi
  // Gamma(x + 1) = x Gamma(x)
  for (int k = 0; k + 2 <= kRadialMaxPower; ++k)
    radial_table[k + 2] = radial_table[k] * ((k + 1) * 0.5);
}

constexpr int ncart_radial_integrals(int L) { return (L + 1) * (L + 2) / 2; }

} // namespace

// Equals 4 pi times the integral of r^k exp(-a r^2) over r from 0 to infinity, for a > 0. The r^2
// of the volume element must be counted in k: k = 2 gives (pi/a)^(3/2).
double int1e_radial_gauss_integral(int k, double a) {
  if (radial_table_unbuilt) {
    build_radial_table();
    radial_table_unbuilt = 0;
  }
  if (k < 0) return 0.0;
  if (k > kRadialMaxPower) {
    std::printf("\n a radial Gaussian integral of the power r^%d is needed, above %d: the angular"
                " momenta of the basis functions are too high for it; use a basis without its"
                " highest shells\n",
                k, kRadialMaxPower);
    run_abort();
  }
  return radial_table[k] / std::pow(a, (k + 1) * 0.5);
}

void int1e_sphere_monomial_averages(double* out, const int* ca, const int* cb, const int* cc,
                                    int la, int lb, int lc) {
  const int na = ncart_radial_integrals(la), nb = ncart_radial_integrals(lb), nc = ncart_radial_integrals(lc);
  // s[j] = (2j-1)!! for j = 0 ... (la+lb+lc)/2 + 1; s(2j) in the text.
  const int top = (la + lb + lc) / 2 + 1;
  double* s = static_cast<double*>(mem(nullptr, static_cast<std::int64_t>(top + 1) * 8, 1));
  s[0] = 1.0;
  for (int j = 1; j <= top; ++j) s[j] = s[j - 1] * (2 * j - 1);
  for (int c = 0; c < nc; ++c)
    for (int b = 0; b < nb; ++b)
      for (int a = 0; a < na; ++a) {
        const int nx = ca[3 * a] + cb[3 * b] + cc[3 * c];
        const int ny = ca[3 * a + 1] + cb[3 * b + 1] + cc[3 * c + 1];
        const int nz = ca[3 * a + 2] + cb[3 * b + 2] + cc[3 * c + 2];
        double v = 0.0;
        // An odd power of any coordinate averages to zero by symmetry. Otherwise x^2 gives s[1]
        // s[0] s[0] / s[2] = 1/3, and x^2 y^2 gives 1/15.
        if (nx % 2 == 0 && ny % 2 == 0 && nz % 2 == 0)
          v = s[nx / 2] * s[ny / 2] * s[nz / 2] / s[(nx + ny + nz) / 2 + 1];
        out[a + na * (b + nb * c)] = v;
      }
  mem(s, 0, -1);
}

void int1e_sphere_harmonic_triple_averages(double* out, const double* const* C,
                                           const int* const* comp, int la, int lb, int lc) {
  const int na = ncart_radial_integrals(la), nb = ncart_radial_integrals(lb), nc = ncart_radial_integrals(lc);
  const int sa = 2 * la + 1, sb = 2 * lb + 1, sc = 2 * lc + 1;
  // X: the Cartesian means, later each transposed intermediate; Y: each product.
  double* X = static_cast<double*>(
      mem(nullptr, static_cast<std::int64_t>(na) * nb * (nc + sc) * 8, 1));
  // Y shares X's allocation, so the single release at the end covers both. Later intermediates fit
  // because 2L+1 never exceeds the Cartesian count (L+1)(L+2)/2.
  double* Y = X + static_cast<long>(na) * nb * nc;
  int1e_sphere_monomial_averages(X, comp[la], comp[lb], comp[lc], la, lb, lc);
  // (a, b, c) -> (a, b, mc) -> transposed (mc, a, b)
  mat_mult_blocked(X, C[lc], Y, na * nb, nc, sc, 1.0, 0.0, 1, 1, 1);
  mat_block_copy(Y, X, sc, na * nb, -1, 0, 0, sc, na * nb, 1);
  // (mc, a, b) -> (mc, a, mb) -> transposed (mb, mc, a)
  mat_mult_blocked(X, C[lb], Y, sc * na, nb, sb, 1.0, 0.0, 1, 1, 1);
  mat_block_copy(Y, X, sb, sc * na, -1, 0, 0, sb, sc * na, 1);
  // (mb, mc, a) -> (mb, mc, ma) -> transposed (ma, mb, mc)
  mat_mult_blocked(X, C[la], Y, sb * sc, na, sa, 1.0, 0.0, 1, 1, 1);
  mat_block_copy(Y, out, sa, sb * sc, -1, 0, 0, sa, sb * sc, 1);
  mem(X, 0, -1);
}

void int1e_distinct_magnitudes(const double* table, double* magnitudes, int* entries,
                               int* nmagnitudes, int* nentries, int n1, double tol, int n2,
                               int n3) {
  int nm = 0, ne = 0;
  for (int i3 = 0; i3 < n3; ++i3)
    for (int i2 = 0; i2 < n2; ++i2)
      for (int i1 = 0; i1 < n1; ++i1) {
        const double v = table[i1 + static_cast<long>(n1) * (i2 + static_cast<long>(n2) * i3)];
        const double mag = std::fabs(v);
        // The negated test also drops NaN entries.
        if (!(mag > tol)) continue;
        int m = 0;
        while (m < nm && !(std::fabs(mag - magnitudes[m]) <= tol)) ++m;
        // The first value met represents its group and is not updated. Both output arrays must
        // allow for every table element being kept and distinct.
        if (m == nm) magnitudes[nm++] = mag;
        int* e = entries + 4 * ne++;
        e[0] = i1;
        e[1] = i2;
        e[2] = i3;
        // Counting from 1 lets the sign survive for the first magnitude: 0.5, -0.5, 0.3 give the
        // codes 1, -1, 2.
        e[3] = v > 0 ? m + 1 : -(m + 1);
      }
  *nmagnitudes = nm;
  *nentries = ne;
}

void int1e_function_integrals(const shell_set_rec* set, double* out) {
  const int ns = set->ns;
  for (int f = 0; f < set->nf; ++f) out[f] = 0.0;
  for (int e = 0; e < set->ne; ++e) {
    const double q = 3.141592653589793 / set->exponent[e];
    const double w = q * std::sqrt(q);
    const double* c = set->c1 + static_cast<std::int64_t>(e) * ns;
    int f = 0;
    for (int s = 0; s < ns; ++s) {
      const int L = set->shell_l[s];
      // Only s functions have a nonzero integral over space, (pi/a)^(3/2) per primitive; f still
      // advances past the other shells to stay aligned with out.
      if (L == 0) out[f] += w * c[s];
      f += 2 * L + 1;
    }
  }
}

void int1e_basis_function_integrals(const basis_rec* basis, double* out) {
  // Other processes return with out untouched.
  if (!run_state.master || basis->natom < 1) return;
  for (int a = 0; a < basis->natom; ++a)
    int1e_function_integrals(basis->sets[a], out + basis->atom_first[a]);
}

} // namespace talvero
