/*
 * Scales contracted shells to unit norm, sums their radial moments and lists them, using
 * closed-form one-centre integrals. The coefficient matrices hold exponent e and shell s at e ns +
 * s. Stored coefficients refer to unnormalised primitives, and the listings multiply by
 * primitive_norm only while printing. bas_print_tagged nevertheless changes the basis, because it
 * runs bas_shell_normalize on each set it lists. bas_function_table spreads the shell sums of
 * bas_shell_coef_by_l over the individual functions.
 */
#include "integrals/shells/basis_shells.hpp"

#include "integrals/hermite/onecentre_coulomb.hpp"
#include "integrals/one_electron/radial_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// sqrt(R(2L + 2, 2a)): the factor that turns a stored coefficient into the
// coefficient of the normalised primitive.
double primitive_norm(int L, double a) {
  return std::sqrt(int1e_radial_gauss_integral(2 * L + 2, 2 * a));
}

} // namespace

// The norm is the double sum of ci cj times the primitive integral over all exponent pairs, taken
// from c1 alone. Since it is quadratic in the coefficients, the shell is scaled by the inverse
// root: a norm of 4 gives 0.5.
void bas_shell_normalize(shell_set_rec* set, int coulomb) {
  const int ne = set->ne, ns = set->ns;
  const double* a = set->exponent;
  for (int s = 0; s < ns; ++s) {
    const int L = set->shell_l[s];
    double norm = 0.0;
    for (int i = 0; i < ne; ++i) {
      const double ci = set->c1[static_cast<i64>(i) * ns + s];
      if (ci == 0.0) continue;
      for (int j = 0; j < ne; ++j) {
        const double cj = set->c1[static_cast<i64>(j) * ns + s];
        if (cj == 0.0) continue;
        const double overlap = coulomb ? irec_solid_coulomb_onecentre(L, a[i], a[j])
                                       : int1e_radial_gauss_integral(2 * L + 2, a[i] + a[j]);
        norm += ci * cj * overlap;
      }
    }
    // A shell without weight (all coefficients zero) stays zero rather than
    // turning into NaN.
    if (!(norm > 0.0)) continue;
    const double scale = 1.0 / std::sqrt(norm);
    // All four matrices get the factor derived from c1, which preserves their ratios to one
    // another.
    for (double* m : {set->c1, set->c2, set->c3, set->c4})
      for (int e = 0; e < ne; ++e) m[static_cast<i64>(e) * ns + s] *= scale;
  }
}

void bas_shell_coef_by_l(double* out, const shell_set_rec* set, int power) {
  const int ns = set->ns;
  std::fill(out, out + ns, 0.0);
  for (int e = 0; e < set->ne; ++e) {
    const double a = set->exponent[e];
    // Shells of an L above exp_lmax[e] receive nothing from this exponent. l_first[L] to l_first[L
    // + 1] spans the shells of one L, so the integral is computed once for all of them.
    for (int L = 0; L <= set->exp_lmax[e] && L <= set->lmax; ++L) {
      const double r = int1e_radial_gauss_integral(power + 2 * L + 2, a);
      for (int s = set->l_first[L]; s < set->l_first[L + 1]; ++s)
        out[s] += set->c1[static_cast<i64>(e) * ns + s] * r;
    }
  }
}

void bas_shell_set_print(const shell_set_rec* set, int flag, double factor) {
  const int ne = set->ne, ns = set->ns;
  std::printf("\n Lmax = %d, na = %2d, nc = %2d, nL = ", set->lmax, ne, ns);
  for (int L = 0; L <= set->lmax; ++L) std::printf("%2d%c", set->l_count[L], L < set->lmax ? ',' : '\n');
  // With lmax < 0 the loop above prints no count and therefore no line end, so it is supplied
  // here.
  if (set->lmax < 0) std::printf("\n");
  std::printf("                L=       ");
  for (int s = 0; s < ns; ++s) {
    std::printf("    %d    ", set->shell_l[s]);
    if (flag) std::printf("         ");
  }
  std::printf("\n");
  for (int e = 0; e < ne; ++e) {
    const double a = set->exponent[e];
    std::printf(" a=%10.5e, L=%d,%d, c=", a, set->exp_lmin[e], set->exp_lmax[e]);
    for (int s = 0; s < ns; ++s) {
      const double g = primitive_norm(set->shell_l[s], a);
      const i64 k = static_cast<i64>(e) * ns + s;
      std::printf(" %8.5lf", set->c1[k] * g);
      if (flag) std::printf(" %8.5lf", set->c2[k] * g * factor);
    }
    std::printf("\n");
  }
}

void bas_print_tagged(const molecule_rec* mol, basis_rec* basis, int coulomb) {
  std::printf("\n");
  for (int a = 0; a < basis->natom; ++a) {
    const int z = mol->z[a];
    bool seen = false;
    // An element is listed at its first atom only; the sets of its later atoms are not visited, so
    // this call does not normalise them separately.
    for (int b = 0; b < a && !seen; ++b) seen = mol->z[b] == z;
    if (seen) continue;
    shell_set_rec* set = basis->sets[a];
    bas_shell_normalize(set, coulomb);
    const int ns = set->ns;
    std::printf("bas>\nbas>          %02d %3d\nbas>\n", z, ns);
    for (int s = 0; s < ns; ++s) {
      const int L = set->shell_l[s];
      // last is the highest exponent index with a nonzero coefficient, and nonzero is the count
      // printed in the shell's header. Coefficients (0.3, 0, 0.7) give last = 2 and nonzero = 2.
      int last = -1, nonzero = 0;
      for (int e = 0; e < set->ne; ++e) {
        if (set->c1[static_cast<i64>(e) * ns + s] == 0.0) continue;
        last = e;
        ++nonzero;
      }
      if (last < 0) {
        // A shell without coefficients: its L and a zero count.
        std::printf("bas> %d %2d\n", L, 0);
        continue;
      }
      const double al = set->exponent[last];
      std::printf("bas> %d %2d %16.8e %16.8e\n", L, nonzero, al,
                  set->c1[static_cast<i64>(last) * ns + s] * primitive_norm(L, al));
      // The remaining exponents follow in descending index. Zeros are skipped exactly as in the
      // count, so header and number of lines agree; in the example only e = 0 is left.
      for (int e = last - 1; e >= 0; --e) {
        const double c = set->c1[static_cast<i64>(e) * ns + s];
        if (c == 0.0) continue;
        const double ae = set->exponent[e];
        std::printf("bas>      %16.8e %16.8e\n", ae, c * primitive_norm(L, ae));
      }
    }
    std::printf("bas>\n");
  }
}

// f runs on across atoms and shells, so desc needs four ints, and moments one double, for every
// function of the basis.
void bas_function_table(int* desc, double* moments, const basis_rec* basis) {
  std::vector<double> sums;
  i64 f = 0;
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    if (moments) {
      sums.assign(static_cast<std::size_t>(set->ns), 0.0);
      bas_shell_coef_by_l(sums.data(), set, 0);
    }
    for (int s = 0; s < set->ns; ++s) {
      const int L = set->shell_l[s];
      // The index restarts at 0 for each L: with two s shells and one p shell, the p shell is s =
      // 2, l_first[1] = 2 and its index is 0.
      const int index = s - set->l_first[L];
      for (int m = 0; m < 2 * L + 1; ++m, ++f) {
        int* d = desc + 4 * f;
        d[0] = a;
        d[1] = L;
        d[2] = index;
        d[3] = m;
        if (moments) moments[f] = sums[static_cast<std::size_t>(s)];
      }
    }
  }
}

} // namespace talvero
