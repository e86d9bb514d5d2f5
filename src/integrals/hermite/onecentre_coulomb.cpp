/*
 * Evaluates one-centre Coulomb integrals over two Gaussian exponents in closed form. For powers k
 * and m it takes a polynomial in b/a from a coefficient table built on the first call, then
 * applies the prefactors; the solid harmonic variant needs only a short product and no table.
 */
#include "integrals/hermite/onecentre_coulomb.hpp"

#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

constexpr double kTwoPi52OnecentreCoulomb = 34.986836655249725;   // 2 pi^(5/2)
constexpr int kMaxPower = 10;

// T[m][k][i], i = 0 ... k+m: coefficients of the polynomial in x = b/a that
// J_km carries over a b sqrt(a + b) (with the factors of step 3 below).
double irec_sphgauss_table[11][11][21];
int sphgauss_unbuilt = 1;

void build_sphgauss_table() {
  auto& T = irec_sphgauss_table;
  T[0][0][0] = kTwoPi52OnecentreCoulomb;
  for (int k = 0; k <= 9; ++k) {
    T[0][k + 1][0] = (k + 1) * T[0][k][0];
    // Inner coefficients mix two neighbours of the row before, while the two ends have one source
    // each. From k = 0 to 1 the row becomes 1 and 1.5 times the starting constant.
    for (int g = 1; g <= k; ++g)
      T[0][k + 1][g] = (2 * k + 2.5 - g) * T[0][k][g - 1] + (k + 1 - g) * T[0][k][g];
    T[0][k + 1][k + 1] = (k + 1.5) * T[0][k][k];
  }
  // Raises m separately for each k, starting from the m = 0 rows finished above; the last row, k =
  // m = 10, ends at index 20, the final slot.
  for (int k = 0; k <= 10; ++k)
    for (int m = 0; m <= 9; ++m) {
      T[m + 1][k][0] = (m + 1.5) * T[m][k][0];
      for (int h = 1; h <= k + m; ++h)
        T[m + 1][k][h] = (h - k) * T[m][k][h - 1] + (m + h + 1.5) * T[m][k][h];
      T[m + 1][k][k + m + 1] = (m + 1) * T[m][k][k + m];
    }
}

} // namespace

double irec_sphgauss_coulomb(int k, int m, double a, double b) {
  if (sphgauss_unbuilt) {
    build_sphgauss_table();
    sphgauss_unbuilt = 0;
  }
  // Tested before the upper limit, so a negative power gives zero even when the other one is too
  // large.
  if (k < 0 || m < 0) return 0.0;
  if (k > kMaxPower || m > kMaxPower) {
    std::printf("\n the one-centre Coulomb integrals need powers k=%d and m=%d, and their table"
                " holds 0 to %d: the angular momenta of the basis functions (with the derivatives asked for) are too high for these integrals; use a basis without its highest shells\n",
                k, m, kMaxPower);
    run_abort();
  }
  const double* c = irec_sphgauss_table[m][k];
  const double x = b / a;
  // Horner's scheme from the highest power: c[0] belongs to x^(k+m) and c[k+m] is the constant
  // term.
  double P = c[0];
  for (int i = 1; i <= k + m; ++i) P = P * x + c[i];
  const double apb = a + b;
  double J = P / (a * b * std::sqrt(apb));
  const double fm = a / (b * apb);
  for (int i = 0; i < m; ++i) J *= fm;
  const double fk = 1.0 / apb;
  for (int i = 0; i < k; ++i) J *= fk;
  return J;
}

double irec_solid_coulomb_onecentre(int L, double a, double b) {
  if (L < 0 || L > 9) {
    std::printf("\n one-centre Coulomb integral of a solid harmonic of degree %d: the degrees"
                " run from 0 to 9, the angular momenta of basis functions\n",
                L);
    run_abort();
  }
  const double apb = a + b;
  // The loop multiplies in (j - 1/2)/(a + b) per degree, so L = 2 gives 0.75/(a + b)^2 times the
  // root; L = 0 matches the k = m = 0 integral above.
  double s = std::sqrt(1.0 / apb);
  for (int j = 1; j <= L; ++j) s *= (j - 0.5) / apb;
  return kTwoPi52OnecentreCoulomb * s / (a * b);
}

} // namespace talvero
