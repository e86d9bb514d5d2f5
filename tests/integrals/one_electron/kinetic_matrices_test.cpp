/*
 * Compares kinetic-energy integrals, their moments, an angular-momentum derivative operator and
 * geometric derivatives with independent references. Values are tested against quadrature:
 * one-dimensional tables from a fine grid are multiplied over x, y and z, contracted and
 * transformed into blocks, which are packed into a triangle where a whole matrix is needed.
 * Derivatives are tested against central differences of the next lower order, so a failure in a
 * value routine can also show up in the derivative tests. Those tests move atoms by writing to the
 * coordinates in place and restoring them afterwards. Blocks keep the function of the first set as
 * the fastest index, and components follow one another as whole blocks.
 */
#include "integrals/one_electron/kinetic_matrices.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/one_electron/overlap_recurrence.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <random>
#include <vector>

namespace talvero {
namespace kinetic_matrices_test {
namespace {

using test::make_shell_set;
using test::ShellSpec;
using test::TestBasis;

class KineticMatrices : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 4); }
};

std::size_t tri(std::size_t n) { return n * (n + 1) / 2; }

// ---------------------------------------------------------------------------
// Independent reference: primitive one-dimensional integrals by the
// trapezoidal rule on a fine grid (spectrally accurate for Gaussians),
// contracted and transformed with the solid-harmonic coefficients.

struct Quad1d {
  // S(i, j) = int f_i g_j, D(i, j) = int f_i' g_j', M(i, j) = int f_i' (x-A) g_j'
  // G(i, j) = int f_i (x - mid) g_j, P(i, j) = int f_i g_j',
  // O(i, j) = int f_i x g_j, Q(i, j) = int f_i' x g_j',
  // M2(i, j) = int f_i' (x-A)^2 g_j'
  double S[6][6], D[6][6], M[6][6], G[6][6], P[6][6], O[6][6], Q[6][6], M2[6][6];
};

// Fills all eight tables in one pass over the grid. The functions are bare powers times Gaussians,
// (x-A)^i exp(-a (x-A)^2), without normalisation; contraction coefficients are applied by the
// callers.
Quad1d quad1d(double a, double A, double b, double B) {
  Quad1d q{};
  // For the steepest STO-3G oxygen primitive paired with itself (130.7 + 130.7) the Gaussian has a
  // standard deviation of about 0.044, which is some 22 steps.
  const double h = 0.002;
  // Both centres are at least 14 away at either end. Two hydrogen primitives with exponent 0.1689
  // give a factor of about exp(-66), or 2e-29, there.
  const double lo = std::min(A, B) - 14.0, hi = std::max(A, B) + 14.0;
  const int n = static_cast<int>((hi - lo) / h) + 1;
  // The end points get full weight instead of the usual half, which makes no difference because
  // the integrand has died out there.
  for (int k = 0; k <= n; ++k) {
    const double x = lo + k * h, xa = x - A, xb = x - B;
    const double e = std::exp(-a * xa * xa - b * xb * xb);
    if (e < 1e-300) continue;
    // Tables go up to power 5, but the derivative of power 5 contains power 6, so seven entries
    // are needed.
    double fa[7], fb[7];
    fa[0] = fb[0] = 1.0;
    for (int i = 1; i < 7; ++i) {
      fa[i] = fa[i - 1] * xa;
      fb[i] = fb[i - 1] * xb;
    }
    for (int i = 0; i < 6; ++i) {
      // Derivative of (x-A)^i exp(-a (x-A)^2) with the exponential left out, as e already holds
      // it: i = 1 gives 1 - 2 a (x-A)^2, and i = 0 has only the second part.
      const double di = (i > 0 ? i * fa[i - 1] : 0.0) - 2.0 * a * fa[i + 1];
      for (int j = 0; j < 6; ++j) {
        const double dj = (j > 0 ? j * fb[j - 1] : 0.0) - 2.0 * b * fb[j + 1];
        q.S[i][j] += h * e * fa[i] * fb[j];
        q.D[i][j] += h * e * di * dj;
        q.M[i][j] += h * e * di * xa * dj;
        q.G[i][j] += h * e * fa[i] * (x - 0.5 * (A + B)) * fb[j];
        q.P[i][j] += h * e * fa[i] * dj;
        q.O[i][j] += h * e * fa[i] * x * fb[j];
        q.Q[i][j] += h * e * di * x * dj;
        q.M2[i][j] += h * e * di * xa * xa * dj;
      }
    }
  }
  return q;
}

// Reference contracted blocks between the shells of two sets: component 0
// kinetic, components 1..3 the gradient moments about A (when moments).
// angmom: instead the three components of the antisymmetric operator
// 1/2 <f | [(r - G) x grad]_k | g> + 1/4 [(B - A) x W]_k.
std::vector<double> reference_block(const double* A, const double* B, const shell_set_rec* sa,
                                    const shell_set_rec* sb, bool moments, bool angmom = false) {
  // cart[L] + 3 * i points to the x, y and z powers of Cartesian function i, which pick the row or
  // column in each one-dimensional table.
  const int* const* cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);
  const double* const* sph = nullptr;
  gint_sph_coef_tables(&sph);
  // Component k of the result starts at k * nA * nB, and within it element (fa, fb) is at fa + nA
  // * fb. angmom takes precedence over moments.
  const int nA = sa->nf, nB = sb->nf, nc = angmom ? 3 : moments ? 4 : 1;
  std::vector<double> out(static_cast<std::size_t>(nc) * nA * nB, 0.0);
  for (int ea = 0; ea < sa->ne; ++ea)
    for (int eb = 0; eb < sb->ne; ++eb) {
      const double a = sa->exponent[ea], b = sb->exponent[eb];
      Quad1d q[3];
      // The grid sum is the costly step and depends only on the exponents and centres, so it is
      // done once per exponent pair, outside the shell loops.
      for (int k = 0; k < 3; ++k) q[k] = quad1d(a, A[k], b, B[k]);
      for (int shA = 0; shA < sa->ns; ++shA)
        for (int shB = 0; shB < sb->ns; ++shB) {
          // c1 has one row per exponent and one column per shell. A zero means that the shell does
          // not use this exponent, and the pair is skipped.
          const double c = sa->c1[ea * sa->ns + shA] * sb->c1[eb * sb->ns + shB];
          if (c == 0.0) continue;
          const int La = sa->shell_l[shA], Lb = sb->shell_l[shB];
          // Number of Cartesian functions of angular momentum L, against 2L + 1 spherical ones: 6
          // and 5 for d.
          const int na = (La + 1) * (La + 2) / 2, nb = (Lb + 1) * (Lb + 2) / 2;
          for (int ia = 0; ia < na; ++ia)
            for (int ib = 0; ib < nb; ++ib) {
              const int* pa = cart[La] + 3 * ia;
              const int* pb = cart[Lb] + 3 * ib;
              double S[3], D[3], M[3], G[3], P[3], O[3], Q[3];
              for (int k = 0; k < 3; ++k) {
                S[k] = q[k].S[pa[k]][pb[k]];
                D[k] = q[k].D[pa[k]][pb[k]];
                M[k] = q[k].M[pa[k]][pb[k]];
                G[k] = q[k].G[pa[k]][pb[k]];
                P[k] = q[k].P[pa[k]][pb[k]];
                O[k] = q[k].O[pa[k]][pb[k]];
                Q[k] = q[k].Q[pa[k]][pb[k]];
              }
              double v[4];
              if (angmom) {
                double W[3];
                for (int k = 0; k < 3; ++k) {
                  const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
                  // W[k] is the sum over q of <d_q f | x_k | d_q g>. For q = k the factor x and
                  // both derivatives fall in the same direction, hence Q; the other two terms pair
                  // O with a D.
                  W[k] = Q[k] * S[k1] * S[k2] + O[k] * (D[k1] * S[k2] + S[k1] * D[k2]);
                }
                const double R[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
                for (int k = 0; k < 3; ++k) {
                  const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
                  // G is taken about the midpoint of A and B in this direction, so the first part
                  // is component k of the cross product of (r - midpoint) with the gradient.
                  // Component k is k1 times k2 minus k2 times k1, in cyclic order.
                  v[k] = 0.5 * S[k] * (G[k1] * P[k2] - G[k2] * P[k1]) +
                         0.25 * (R[k1] * W[k2] - R[k2] * W[k1]);
                }
              } else {
              v[0] = 0.5 * (D[0] * S[1] * S[2] + S[0] * D[1] * S[2] + S[0] * S[1] * D[2]);
              for (int m = 0; m < 3 && moments; ++m) {
                // 1/2 sum_q <d_q f | (x_m - A_m) | d_q g>
                double t = 0.0;
                for (int dq = 0; dq < 3; ++dq) {
                  double prod = 1.0;
                  for (int k = 0; k < 3; ++k) {
                    // Without a derivative in direction m, the factor x_m - A_m just raises the
                    // power of f by one, hence S[pa + 1]. For m = 0 and dq = 1 the product is
                    // S[pa[0] + 1] in x, D in y and S in z. The table size of 6 limits this to La
                    // <= 4.
                    if (k == dq && k == m)
                      prod *= M[k];
                    else if (k == dq)
                      prod *= D[k];
                    else if (k == m)
                      prod *= q[k].S[pa[k] + 1][pb[k]];
                    else
                      prod *= S[k];
                  }
                  t += prod;
                }
                v[1 + m] = 0.5 * t;
              }
              }
              for (int ma = 0; ma < 2 * La + 1; ++ma)
                for (int mb = 0; mb < 2 * Lb + 1; ++mb) {
                  // Each Cartesian pair is spread over all spherical pairs: row m, column i of
                  // sph[L] is the weight of Cartesian i in spherical function m.
                  const double w = c * sph[La][ma * na + ia] * sph[Lb][mb * nb + ib];
                  const int fa = sa->shell_first[shA] + ma, fb = sb->shell_first[shB] + mb;
                  for (int k = 0; k < nc; ++k)
                    out[static_cast<std::size_t>(k) * nA * nB + fa + nA * fb] += w * v[k];
                }
            }
        }
    }
  return out;
}

// Reference contracted blocks of the six second moments about A, xx, yy,
// zz, xy, xz, yz: 1/2 sum_q <d_q f | (x - A)_a (x - A)_b | d_q g>.
std::vector<double> reference_second_moments(const double* A, const double* B,
                                             const shell_set_rec* sa, const shell_set_rec* sb) {
  const int* const* cart = nullptr;
  gint_cart_tables(&cart, nullptr, nullptr);
  const double* const* sph = nullptr;
  gint_sph_coef_tables(&sph);
  // Each row gives the powers of x - A, y - A and z - A for one component and adds up to 2.
  // Raising the power of f by up to two keeps the row index within the tables for La <= 3.
  static constexpr int kPowers[6][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2},
                                        {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
  const int nA = sa->nf, nB = sb->nf;
  std::vector<double> out(static_cast<std::size_t>(6) * nA * nB, 0.0);
  for (int ea = 0; ea < sa->ne; ++ea)
    for (int eb = 0; eb < sb->ne; ++eb) {
      Quad1d q[3];
      for (int k = 0; k < 3; ++k) q[k] = quad1d(sa->exponent[ea], A[k], sb->exponent[eb], B[k]);
      for (int shA = 0; shA < sa->ns; ++shA)
        for (int shB = 0; shB < sb->ns; ++shB) {
          const double c = sa->c1[ea * sa->ns + shA] * sb->c1[eb * sb->ns + shB];
          if (c == 0.0) continue;
          const int La = sa->shell_l[shA], Lb = sb->shell_l[shB];
          const int na = (La + 1) * (La + 2) / 2, nb = (Lb + 1) * (Lb + 2) / 2;
          for (int ia = 0; ia < na; ++ia)
            for (int ib = 0; ib < nb; ++ib) {
              const int* pa = cart[La] + 3 * ia;
              const int* pb = cart[Lb] + 3 * ib;
              double v[6];
              for (int m = 0; m < 6; ++m) {
                double t = 0.0;
                for (int dq = 0; dq < 3; ++dq) {
                  double prod = 1.0;
                  for (int k = 0; k < 3; ++k) {
                    const int p = kPowers[m][k], i = pa[k], j = pb[k];
                    // The direction that carries both derivatives takes its p factors from D, M or
                    // M2; the others raise the power of f by p. For xy with dq = 0 this is M in x,
                    // S[i + 1] in y and plain S in z.
                    prod *= k != dq ? q[k].S[i + p][j]
                            : p == 0 ? q[k].D[i][j]
                            : p == 1 ? q[k].M[i][j]
                                     : q[k].M2[i][j];
                  }
                  t += prod;
                }
                v[m] = 0.5 * t;
              }
              for (int ma = 0; ma < 2 * La + 1; ++ma)
                for (int mb = 0; mb < 2 * Lb + 1; ++mb) {
                  const double w = c * sph[La][ma * na + ia] * sph[Lb][mb * nb + ib];
                  const int fa = sa->shell_first[shA] + ma, fb = sb->shell_first[shB] + mb;
                  for (int k = 0; k < 6; ++k)
                    out[static_cast<std::size_t>(k) * nA * nB + fa + nA * fb] += w * v[k];
                }
            }
        }
    }
  return out;
}

// Packed T from reference blocks.
std::vector<double> reference_matrix(const basis_rec* basis) {
  std::vector<double> T(tri(basis->nf), 0.0);
  for (int i = 0; i < basis->natom; ++i)
    for (int j = 0; j <= i; ++j) {
      // Atom j, the lower one, comes first, so fa counts along the columns of T and fb along the
      // rows. The operator is symmetric, so no separate transposed block is needed.
      const auto blk = reference_block(basis->coords + 3 * j, basis->coords + 3 * i,
                                       basis->sets[j], basis->sets[i], false);
      const int nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
      for (int fb = 0; fb < ni; ++fb)
        for (int fa = 0; fa < nj; ++fa) {
          const int I = basis->atom_first[i] + fb, J = basis->atom_first[j] + fa;
          // For i == j the block covers both triangles and this test keeps the lower one; for
          // different atoms it always holds.
          if (I >= J) T[tri(I) + J] = blk[fa + nj * fb];
        }
    }
  return T;
}

// STO-3G sets of H and O with primitive-normalised coefficients, then shell
// normalisation.
shell_set_rec* sto3g_set(const std::vector<ShellSpec>& spec) {
  // The coefficients are scaled in a copy, since the lists kH and kO are used again by other
  // tests.
  std::vector<ShellSpec> s = spec;
  for (auto& sh : s)
    for (auto& [a, c] : sh.prims) {
      // (2a/pi)^(3/4) normalises an s primitive, and a p primitive needs another 2 sqrt(a). Shells
      // above p would get only the s factor, so the lists must stay with s and p.
      c *= std::pow(2.0 * a / M_PI, 0.75);
      if (sh.L == 1) c *= 2.0 * std::sqrt(a);
    }
  shell_set_rec* set = make_shell_set(s);
  bas_shell_normalize(set, 0);
  return set;
}

const std::vector<ShellSpec> kH = {
    {0, {{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.1688554, 0.44463454}}}};
const std::vector<ShellSpec> kO = {
    {0, {{130.70932, 0.15432897}, {23.808861, 0.53532814}, {6.4436083, 0.44463454}}},
    {0, {{5.0331513, -0.09996723}, {1.1695961, 0.39951283}, {0.380389, 0.70011547}}},
    {1, {{5.0331513, 0.15591627}, {1.1695961, 0.60768372}, {0.380389, 0.39195739}}}};

// The shells of element Z from the "$basis" group of a library file (the
// coefficients as listed, then shell normalisation).
shell_set_rec* library_set(const std::string& name, int Z) {
  std::ifstream in(test::source_dir() + "/data/basis/" + name);
  std::string line;
  // Skips everything up to and including the line that starts with "$basis".
  while (std::getline(in, line) && line.rfind("$basis", 0) != 0) {
  }
  std::vector<ShellSpec> shells;
  while (std::getline(in, line)) {
    std::istringstream head(line);
    int z = 0, ns = 0;
    // An element header is two integers, the element number and its count of shells; lines that do
    // not begin that way, such as comments and blanks, are passed over.
    if (!(head >> z >> ns)) continue;
    // The shells of other elements are read as well and then dropped, because otherwise their
    // lines of numbers could be taken for element headers.
    for (int k = 0; k < ns; ++k) {
      std::getline(in, line);
      ShellSpec sh;
      int np = 0;
      std::istringstream(line) >> sh.L >> np;
      for (int e = 0; e < np; ++e) {
        std::getline(in, line);
        double a = 0, c = 0;
        std::istringstream(line) >> a >> c;
        sh.prims.push_back({a, c});
      }
      if (z == Z) shells.push_back(sh);
    }
    // Stops after the wanted element, so a later group in the file cannot add shells to it. If no
    // header carries Z, the list stays empty.
    if (z == Z) break;
  }
  shell_set_rec* set = make_shell_set(shells);
  bas_shell_normalize(set, 0);
  return set;
}

// The x coordinate of 0.1 takes one hydrogen out of the yz plane, so elements that would vanish by
// reflection in that plane are tested too. coords is declared before basis because the constructor
// passes its data to bas_build.
struct Water {
  std::vector<double> coords = {0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.1, -1.4309, -0.8867};
  basis_rec* basis = nullptr;
  explicit Water(bool dz = false) {
    const shell_set_rec* sets[2] = {dz ? library_set("cc-pVDZ", 8) : sto3g_set(kO),
                                    dz ? library_set("cc-pVDZ", 1) : sto3g_set(kH)};
    // Oxygen takes set 0 and both hydrogens share set 1.
    const int index[3] = {0, 1, 1};
    basis = bas_build(3, index, sets, coords.data());
  }
};

// Runs over the length of a, so b must be at least as long.
double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}

// Largest difference relative to the size of the elements (at least 1): the
// truncation error of a central difference grows with the derivatives.
double rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  // The scale comes from the first argument only; the calls below put the analytic or quadrature
  // values there. A largest element of 50 with a difference of 1e-6 gives 2e-8.
  double scale = 1.0;
  for (double x : a) scale = std::max(scale, std::fabs(x));
  return max_diff(a, b) / scale;
}

// ---------------------------------------------------------------------------

// One-dimensional tables T_0 and T_1 and the first-derivative block of T_0
// against quadrature; with lb = 0 only the column j = 0 is written.
TEST_F(KineticMatrices, OneDimensionalTablesMatchQuadrature) {
  const double a = 0.9, b = 0.35, A = 0.3, B = -0.55, h = 1e-4;
  // Within a table, j columns are 23 apart and derivative blocks 529 = 23 * 23 apart, so 1587
  // entries hold three blocks.
  std::vector<double> S(1587, 0.0), T0(1587, 0.0), T1(1587, 0.0);
  // The product of two Gaussians integrates to this value, and the overlap recurrence builds the
  // higher powers from it. S goes up to power 3 although T_0 is wanted only up to 2, since a
  // derivative raises the power by one.
  S[0] = std::sqrt(M_PI / (a + b)) * std::exp(-a * b / (a + b) * (A - B) * (A - B));
  int1e_overlap_1d_table(S.data(), 3, 3, 1, a, b, A - B);
  int1e_kinetic_1d_table(T0.data(), S.data(), 0, 2, 2, 1, a, b);
  int1e_kinetic_1d_table(T1.data(), S.data(), 1, 1, 2, 0, a, b);
  const Quad1d q = quad1d(a, A, b, B), qp = quad1d(a, A + h, b, B), qm = quad1d(a, A - h, b, B);
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 2; ++j) {
      // The tables already contain the factor 1/2 of the kinetic energy, and quad1d does not.
      EXPECT_NEAR(T0[i + 23 * j], 0.5 * q.D[i][j], 1e-12) << i << j;
      if (i <= 1) {
        EXPECT_NEAR(T1[i + 23 * j], 0.5 * q.M[i][j], 1e-12) << i << j;
      }
      // The block at 529 is the derivative with respect to the position of A, so the reference
      // moves A by h either way and keeps B fixed.
      EXPECT_NEAR(T0[529 + i + 23 * j], 0.5 * (qp.D[i][j] - qm.D[i][j]) / (2 * h), 1e-7) << i << j;
    }
  // The value -7.0 marks entries that must stay untouched: after a call with lb = 0, column 1
  // still has to hold it in both the value and the derivative block.
  std::vector<double> col(1058, -7.0);
  int1e_kinetic_1d_table(col.data(), S.data(), 0, 1, 0, 1, a, b);
  for (int i = 0; i <= 2; ++i) EXPECT_NEAR(col[i], 0.5 * q.D[i][0], 1e-12);
  for (int i = 0; i <= 1; ++i) EXPECT_EQ(col[529 + i], T0[529 + i]);
  for (int i = 0; i < 23; ++i) {
    EXPECT_EQ(col[23 + i], -7.0);
    EXPECT_EQ(col[529 + 23 + i], -7.0);
  }
}

TEST_F(KineticMatrices, TwoSFunctionsGiveClosedForm) {
  const double a = 1.3, b = 0.45, ca = 0.7, cb = 1.9;
  std::vector<double> xyz = {0.1, -0.2, 0.3, 0.9, 0.4, -0.5};
  const shell_set_rec* sets[2] = {make_shell_set({{0, {{a, ca}}}}),
                                  make_shell_set({{0, {{b, cb}}}})};
  const int index[2] = {0, 1};
  basis_rec* basis = bas_build(2, index, sets, xyz.data());
  std::vector<double> T(3);
  int1e_kinetic(T.data(), basis, 1e-15);
  double R2 = 0.0;
  for (int k = 0; k < 3; ++k) R2 += (xyz[k] - xyz[3 + k]) * (xyz[k] - xyz[3 + k]);
  // Here R2 = 0.64 + 0.36 + 0.64 = 1.64, so u = 0.585 * 1.64 / 1.75, about 0.548, and the factor 3
  // - 2u is about 1.904.
  const double p = a + b, u = a * b * R2 / p;
  // The coefficients are read back from the sets, so the formula uses the same numbers as the
  // integral code.
  const double c0 = basis->sets[0]->c1[0], c1 = basis->sets[1]->c1[0];
  const double expected = a * b / p * (3.0 - 2.0 * u) * std::pow(M_PI / p, 1.5) * std::exp(-u);
  EXPECT_NEAR(T[1], c0 * c1 * expected, 1e-14);
  // The same formula with b = a and R2 = 0: a * a / (2a) * 3 gives 1.5 a.
  EXPECT_NEAR(T[0], c0 * c0 * 1.5 * a * std::pow(M_PI / (2 * a), 1.5), 1e-13);
}

// Published STO-3G values of H2 at R = 1.4 bohr (zeta 1.24).
TEST_F(KineticMatrices, HydrogenMoleculeStoThreeG) {
  std::vector<double> xyz = {0.0, 0.0, 0.0, 0.0, 0.0, 1.4};
  const shell_set_rec* sets[1] = {sto3g_set(kH)};
  const int index[2] = {0, 0};
  basis_rec* basis = bas_build(2, index, sets, xyz.data());
  std::vector<double> T(3);
  int1e_kinetic(T.data(), basis, 1e-15);
  // Packed order is (0,0), (1,0), (1,1). The two diagonal values agree because the atoms are
  // alike, and the tolerance matches the four printed decimals.
  EXPECT_NEAR(T[0], 0.7600, 1e-4);
  EXPECT_NEAR(T[1], 0.2365, 1e-4);
  EXPECT_NEAR(T[2], 0.7600, 1e-4);
}

TEST_F(KineticMatrices, WaterStoThreeGMatchesQuadrature) {
  Water w;
  std::vector<double> T(tri(w.basis->nf));
  // With a threshold this small, any contribution lost to screening stays far below the tolerance
  // of 1e-10.
  int1e_kinetic(T.data(), w.basis, 1e-20);
  EXPECT_LT(max_diff(T, reference_matrix(w.basis)), 1e-10);
  // translational invariance
  for (std::size_t k = 0; k < w.coords.size(); ++k) w.coords[k] += k % 3 == 0 ? 0.7 : -1.3;
  // The molecule has now moved as a whole by (0.7, -1.3, -1.3), since k % 3 == 0 selects x.
  std::vector<double> T2(T.size());
  int1e_kinetic(T2.data(), w.basis, 1e-20);
  EXPECT_LT(max_diff(T, T2), 1e-12);
}

TEST_F(KineticMatrices, WaterCcPvdzMatchesQuadrature) {
  Water w(true);
  // Oxygen has 3 s, 2 p and 1 d shell, 14 functions, and each hydrogen 2 s and 1 p, 5 functions:
  // 14 + 5 + 5 = 24. The test ends here if the basis file was not read as expected.
  ASSERT_EQ(w.basis->nf, 24);
  std::vector<double> T(tri(w.basis->nf));
  int1e_kinetic(T.data(), w.basis, 1e-20);
  const auto ref = reference_matrix(w.basis);
  // Steep core functions give elements well above 1, so the error is measured relative to the
  // largest one.
  EXPECT_LT(rel_diff(ref, T), 1e-11);
  // normalised functions: the kinetic diagonal is positive
  for (int I = 0; I < w.basis->nf; ++I) EXPECT_GT(T[tri(I) + I], 0.0);
}

// s, p, d shells with contractions and a shared exponent.
TEST_F(KineticMatrices, ContractedSpdBasisMatchesQuadrature) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  std::vector<double> T(tri(tb.basis->nf));
  int1e_kinetic(T.data(), tb.basis, 1e-20);
  EXPECT_LT(max_diff(T, reference_matrix(tb.basis)), 1e-10);
}

TEST_F(KineticMatrices, AngmomDerivMatchesQuadratureAndIsAntisymmetric) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  basis_rec* basis = tb.basis;
  const int n = basis->nf;
  const std::size_t nt = tri(n);
  // Three components, each a packed triangle of nt elements.
  std::vector<double> M(3 * nt);
  int1e_angmom_deriv(M.data(), basis, 1e-20);
  double err = 0.0, anti = 0.0;
  for (int i = 0; i < basis->natom; ++i)
    for (int j = 0; j <= i; ++j) {
      const auto ref = reference_block(basis->coords + 3 * j, basis->coords + 3 * i,
                                       basis->sets[j], basis->sets[i], false, true);
      const int nj = basis->sets[j]->nf, ni = basis->sets[i]->nf;
      for (int c = 0; c < 3; ++c)
        for (int fb = 0; fb < ni; ++fb)
          for (int fa = 0; fa < nj; ++fa) {
            // element (mu, nu) = <chi_mu | op | chi_nu>, mu on atom j
            const int mu = basis->atom_first[j] + fa, nu = basis->atom_first[i] + fb;
            const double r = ref[c * nj * ni + fa + nj * fb];
            // An antisymmetric operator has a zero diagonal, so the quadrature value itself must
            // vanish; it is recorded apart from the stored elements.
            if (mu == nu) {
              anti = std::max(anti, std::fabs(r));
              continue;
            }
            // The triangle holds the element with the smaller index on the left, and the other
            // order follows by a change of sign. (1, 3) is M[6 + 1] and (3, 1) is its negative;
            // the second case occurs only within one atom.
            const double stored = mu < nu ? M[c * nt + tri(nu) + mu] : -M[c * nt + tri(mu) + nu];
            err = std::max(err, std::fabs(stored - r));
          }
    }
  EXPECT_LT(err, 1e-10);
  EXPECT_LT(anti, 1e-10);
}

TEST_F(KineticMatrices, ExchangingAtomsTransposesBlock) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7});
  const shell_set_rec* s0 = tb.basis->sets[0];
  const shell_set_rec* s1 = tb.basis->sets[1];
  const double* r0 = tb.basis->coords;
  const double* r1 = r0 + 3;
  const int n0 = s0->nf, n1 = s1->nf;
  std::vector<double> b01(n0 * n1), b10(n0 * n1);
  // Each block has its own first set as the fastest index, so the same element is at f0 + n0 * f1
  // in one and f1 + n1 * f0 in the other.
  int1e_kinetic_block(r0, r1, s0, s1, b01.data(), 1e-20);
  int1e_kinetic_block(r1, r0, s1, s0, b10.data(), 1e-20);
  for (int f0 = 0; f0 < n0; ++f0)
    for (int f1 = 0; f1 < n1; ++f1) EXPECT_NEAR(b01[f0 + n0 * f1], b10[f1 + n1 * f0], 1e-13);
}

TEST_F(KineticMatrices, MomentsBlockMatchesQuadrature) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7});
  const double* r0 = tb.basis->coords;
  const double* r1 = r0 + 3;
  for (int order = 0; order < 2; ++order) {
    // The moments are taken about the first centre, so the exchanged pair is not a transpose of
    // the first and needs its own reference.
    const shell_set_rec* sa = tb.basis->sets[order];
    const shell_set_rec* sb = tb.basis->sets[1 - order];
    const double* A = order ? r1 : r0;
    const double* B = order ? r0 : r1;
    std::vector<double> blk(4 * sa->nf * sb->nf);
    int1e_kinetic_moments_block(blk.data(), sa, sb, A, B, 1e-20);
    EXPECT_LT(max_diff(blk, reference_block(A, B, sa, sb, true)), 1e-10);
  }
}

// The ten components of the second-moment kernel: the kinetic value and
// the gradient dipoles as the moments kernel gives them, the six second
// moments against quadrature; d functions on both orders of the pair.
TEST_F(KineticMatrices, SecondMomentsBlockMatchesQuadrature) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7});
  const double* r0 = tb.basis->coords;
  const double* r1 = r0 + 3;
  for (int order = 0; order < 2; ++order) {
    const shell_set_rec* sa = tb.basis->sets[order];
    const shell_set_rec* sb = tb.basis->sets[1 - order];
    const double* A = order ? r1 : r0;
    const double* B = order ? r0 : r1;
    const std::size_t nab = static_cast<std::size_t>(sa->nf) * sb->nf;
    // Ten components: one kinetic value, three first moments and six second moments.
    std::vector<double> blk(10 * nab), first(4 * nab);
    int1e_kinetic_moments2_block(blk.data(), sa, sb, A, B, 1e-20);
    int1e_kinetic_moments_block(first.data(), sa, sb, A, B, 1e-20);
    EXPECT_LT(max_diff(std::vector<double>(blk.begin(), blk.begin() + 4 * nab), first), 1e-13);
    // Components 4 to 9 must follow the order xx, yy, zz, xy, xz, yz of the reference.
    EXPECT_LT(max_diff(std::vector<double>(blk.begin() + 4 * nab, blk.end()),
                       reference_second_moments(A, B, sa, sb)),
              1e-10);
  }
}

// Finite differences of a pair kernel with respect to the first centre.
template <class Value>
std::vector<double> central_difference(Value value, const double* A, int ncomp_value, int k,
                                       int comp, std::size_t nblk, double h = 1e-4) {
  // Works on copies, so the caller's centre is never changed.
  double Ap[3] = {A[0], A[1], A[2]}, Am[3] = {A[0], A[1], A[2]};
  Ap[k] += h;
  Am[k] -= h;
  // value writes all ncomp_value components at once, so the buffers must hold them all even though
  // only comp is used.
  std::vector<double> vp(ncomp_value * nblk), vm(ncomp_value * nblk), d(nblk);
  value(Ap, vp.data());
  value(Am, vm.data());
  for (std::size_t e = 0; e < nblk; ++e)
    d[e] = (vp[comp * nblk + e] - vm[comp * nblk + e]) / (2 * h);
  return d;
}

TEST_F(KineticMatrices, PairDerivativesMatchFiniteDifferences) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7});
  const shell_set_rec* sa = tb.basis->sets[0];
  const shell_set_rec* sb = tb.basis->sets[1];
  // The pair kernels take their centres as arguments, so the first one can be placed freely; this
  // point has no coordinate in common with B.
  const double A[3] = {0.1, -0.2, 0.05};
  const double* B = tb.basis->coords + 3;
  const std::size_t nblk = static_cast<std::size_t>(sa->nf) * sb->nf;
  // Six second derivatives are enough by symmetry. The sixteen components are the four of the
  // moments kernel, once as values and once for each of the three derivative directions.
  std::vector<double> d1(3 * nblk), d2(6 * nblk), md1(16 * nblk), m(4 * nblk);
  int1e_kinetic_block_d1(A, B, sa, sb, d1.data(), 1e-20);
  int1e_kinetic_block_d2(A, B, sa, sb, d2.data(), 1e-20);
  int1e_kinetic_moments_block_d1(md1.data(), sa, sb, A, B, 1e-20);
  int1e_kinetic_moments_block(m.data(), sa, sb, A, B, 1e-20);
  auto value = [&](const double* X, double* out) { int1e_kinetic_block(X, B, sa, sb, out, 1e-20); };
  auto first = [&](const double* X, double* out) {
    int1e_kinetic_block_d1(X, B, sa, sb, out, 1e-20);
  };
  // Moments about the moving centre: the derivative moves the factor too.
  auto moments = [&](const double* X, double* out) {
    int1e_kinetic_moments_block(out, sa, sb, X, B, 1e-20);
  };
  // Second derivatives are stored as a packed triangle, xx, xy, yy, xz, yz, zz. This is not the
  // order of the second moments above, so the two must not share an index table.
  const int pair_index[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
  for (int k = 0; k < 3; ++k) {
    const auto fd = central_difference(value, A, 1, k, 0, nblk);
    const std::vector<double> an(d1.begin() + k * nblk, d1.begin() + (k + 1) * nblk);
    EXPECT_LT(rel_diff(an, fd), 1e-7) << "d1 " << k;
    for (int l = 0; l < 3; ++l) {
      // Differentiates component l of the first derivative along k. Both (k, l) and (l, k) are
      // compared with the one stored block.
      const auto fd2 = central_difference(first, A, 3, k, l, nblk);
      const int c = pair_index[k][l];
      const std::vector<double> an2(d2.begin() + c * nblk, d2.begin() + (c + 1) * nblk);
      EXPECT_LT(rel_diff(an2, fd2), 1e-7) << "d2 " << k << l;
    }
    for (int mcomp = 0; mcomp < 4; ++mcomp) {
      const auto fdm = central_difference(moments, A, 4, k, mcomp, nblk);
      // Group 0 holds the values and group k + 1 the derivatives along k, so k = 2 with mcomp = 3
      // is component 15, the last one.
      const int c = 4 * (k + 1) + mcomp;
      const std::vector<double> anm(md1.begin() + c * nblk, md1.begin() + (c + 1) * nblk);
      EXPECT_LT(rel_diff(anm, fdm), 1e-7) << "moments d1 " << k << mcomp;
    }
  }
  // value members of the sixteen-component kernel
  for (int c = 0; c < 4; ++c)
    for (std::size_t e = 0; e < nblk; ++e) EXPECT_EQ(md1[c * nblk + e], m[c * nblk + e]);
  // Component 0 of each derivative group is the kinetic derivative itself and must agree with
  // int1e_kinetic_block_d1 to the last bit.
  for (int k = 0; k < 3; ++k)
    for (std::size_t e = 0; e < nblk; ++e)
      EXPECT_EQ(md1[4 * (k + 1) * nblk + e], d1[k * nblk + e]);
}

TEST_F(KineticMatrices, DerivativeMatricesAndGradientMatchFiniteDifferences) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  basis_rec* basis = tb.basis;
  const int N = basis->natom;
  const std::size_t nt = tri(basis->nf);
  // The matrix for an atom and direction c starts at (3 * atom + c) * nt.
  std::vector<double> dT(3 * N * nt);
  int1e_kinetic_deriv1(dT.data(), basis, 0, N, 1e-20);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::vector<double> D(nt);
  for (double& x : D) x = U(rng);
  std::vector<double> grad(3 * N, 0.0);
  int1e_kinetic_grad(grad.data(), D.data(), basis, 1e-20);
  const double h = 1e-4;
  std::vector<double> Tp(nt), Tm(nt);
  for (int atom = 0; atom < N; ++atom)
    for (int c = 0; c < 3; ++c) {
      // A reference into the coordinates the basis works with, so each call of int1e_kinetic below
      // sees the displaced atom without a new basis.
      double& x = tb.coords[3 * atom + c];
      const double x0 = x;
      x = x0 + h;
      int1e_kinetic(Tp.data(), basis, 1e-20);
      x = x0 - h;
      int1e_kinetic(Tm.data(), basis, 1e-20);
      x = x0;
      const double* an = dT.data() + (3 * atom + c) * nt;
      double g = 0.0, err = 0.0;
      for (int I = 0; I < basis->nf; ++I)
        for (int J = 0; J <= I; ++J) {
          const std::size_t e = tri(I) + J;
          const double fd = (Tp[e] - Tm[e]) / (2 * h);
          err = std::max(err, std::fabs(fd - an[e]));
          // Builds the expected gradient from the same differences; off-diagonal elements count
          // twice because D and T are stored as triangles.
          g += (I == J ? 1.0 : 2.0) * D[e] * fd;
        }
      EXPECT_LT(err, 1e-7) << atom << " " << c;
      // The tolerance is wider than for single elements, as their errors add up in the trace.
      EXPECT_NEAR(grad[3 * atom + c], g, 1e-6) << atom << " " << c;
    }
  // translational invariance: the matrices sum to zero over the atoms
  for (int c = 0; c < 3; ++c)
    for (std::size_t e = 0; e < nt; ++e) {
      double s = 0.0;
      for (int atom = 0; atom < N; ++atom) s += dT[(3 * atom + c) * nt + e];
      EXPECT_NEAR(s, 0.0, 1e-12);
    }
  // a window of one atom gives that atom's matrices
  std::vector<double> w(3 * nt);
  // First atom 1, one atom: the result must equal matrices 3 to 5 of the full set, which start at
  // 3 * nt.
  int1e_kinetic_deriv1(w.data(), basis, 1, 1, 1e-20);
  for (std::size_t e = 0; e < 3 * nt; ++e) EXPECT_EQ(w[e], dT[3 * nt + e]);
}

// The density-traced Hessian against central differences of the gradient.
TEST_F(KineticMatrices, SecondDerivativesMatchFiniteDifferencesOfGradient) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  basis_rec* basis = tb.basis;
  const int N = basis->natom, n3 = 3 * N;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  std::vector<double> D(tri(basis->nf));
  for (double& x : D) x = U(rng);
  // Packed triangle over all coordinates; three atoms give 9 coordinates and 45 elements.
  std::vector<double> H(tri(n3), 0.0);
  int1e_kinetic_second_deriv(H.data(), D.data(), basis, 1e-20);
  const double h = 1e-4;
  double scale = 1.0, err = 0.0;
  for (double x : H) scale = std::max(scale, std::fabs(x));
  for (int p = 0; p < n3; ++p) {
    double& x = tb.coords[p];
    const double x0 = x;
    std::vector<double> gp(n3, 0.0), gm(n3, 0.0);
    x = x0 + h;
    int1e_kinetic_grad(gp.data(), D.data(), basis, 1e-20);
    x = x0 - h;
    int1e_kinetic_grad(gm.data(), D.data(), basis, 1e-20);
    x = x0;
    // Only q <= p is stored, and the difference of gradient component q under a displacement of p
    // gives element (p, q).
    for (int q = 0; q <= p; ++q)
      err = std::max(err, std::fabs((gp[q] - gm[q]) / (2 * h) - H[tri(p) + q]));
  }
  EXPECT_LT(err / scale, 1e-7);
}

TEST_F(KineticMatrices, SingleAtomHasNoDerivatives) {
  TestBasis tb({0.4, 0.1, -0.3});
  const std::size_t nt = tri(tb.basis->nf);
  // dT starts at 1.0, so zeros show that it was written, while the gradient and Hessian start at
  // zero and must have nothing added. The comparisons are exact, so a round-off remainder would
  // fail too.
  std::vector<double> dT(3 * nt, 1.0), grad(3, 0.0), D(nt, 1.0), H(6, 0.0);
  int1e_kinetic_deriv1(dT.data(), tb.basis, 0, 1, 1e-10);
  int1e_kinetic_grad(grad.data(), D.data(), tb.basis, 1e-10);
  int1e_kinetic_second_deriv(H.data(), D.data(), tb.basis, 1e-10);
  for (double x : dT) EXPECT_EQ(x, 0.0);
  for (double x : grad) EXPECT_EQ(x, 0.0);
  for (double x : H) EXPECT_EQ(x, 0.0);
}

TEST_F(KineticMatrices, ThresholdOneKeepsOnlySameCentrePairs) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7});
  std::vector<double> T(tri(tb.basis->nf)), Tref(T.size());
  // A threshold of 1.0 must drop the block between the two atoms, while 0.0 in the next call keeps
  // it and provides the reference.
  int1e_kinetic(T.data(), tb.basis, 1.0);
  int1e_kinetic(Tref.data(), tb.basis, 0.0);
  const int n0 = tb.basis->sets[0]->nf;
  for (int I = 0; I < tb.basis->nf; ++I)
    for (int J = 0; J <= I; ++J) {
      // True when both functions are on the first atom or both on the second. These blocks must
      // not depend on the threshold at all, so they are compared exactly.
      const bool same = (I < n0) == (J < n0);
      EXPECT_EQ(T[tri(I) + J], same ? Tref[tri(I) + J] : 0.0);
    }
}

} // namespace
}  // namespace kinetic_matrices_test
} // namespace talvero
