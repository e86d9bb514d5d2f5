// Overlap, moment and magnetic-overlap matrices of water in shipped library
// bases against quadrature of the basis functions; translation rules;
// closed forms and screening on hand-made shell sets.
#include "integrals/one_electron/overlap_matrices.hpp"

#include "molecule/record_names.hpp"
#include "overlap_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace overlap_matrices_test {
namespace {

using test::packed;

// Water loaded from stored records, with atom positions that a test may move. When the library
// file is absent, basis stays null, and each test must check that before it calls n() or U().
struct Water {
  molecule_rec *mol = nullptr;
  basis_rec *basis = nullptr;
  double coords[9];
  explicit Water(const char *set) {
    if (!test::store_water_basis(set))
      return;
    mol = mol_load(0, rec::Molecule);
    basis = bas_load(0, rec::Basis, mol);
    for (int k = 0; k < 9; ++k)
      coords[k] = test::kWater[k];
    // Points the basis at the member array, so that a change to coords moves the atoms for the
    // next integral call. The pointer refers into this object, which therefore has to stay where
    // it was constructed.
    basis->coords = coords;
  }
  ~Water() {
    // The basis was loaded after the molecule, and this one release from mol is the only one made.
    // mol is null when the constructor returned early.
    if (mol)
      mem(mol, 0, -1);
  }
  int n() const { return basis->nf; }
  std::size_t U() const { return static_cast<std::size_t>(n()) * (n() + 1) / 2; }
};

class OverlapMatrices : public ::testing::TestWithParam<const char *> {};

TEST_P(OverlapMatrices, WaterMatchesQuadrature) {
  Water w(GetParam());
  if (!w.basis)
    GTEST_SKIP() << "no shipped library " << GetParam();
  const int n = w.n();
  // STO-3G has 5 functions on oxygen and 1 on each hydrogen, 7 in all; cc-pVDZ has 14 + 2 * 5 =
  // 24.
  ASSERT_EQ(n, std::string(GetParam()) == "STO-3G" ? 7 : 24);
  const std::size_t U = w.U();
  // Components follow each other as complete packed triangles of U entries, so element (I, J) of
  // component k is at k * U + I (I + 1) / 2 + J.
  std::vector<double> S(U), D(3 * U), Q(6 * U), L(3 * U);
  int1e_overlap(S.data(), w.basis, 1e-15);
  int1e_dipole(D.data(), w.basis, 1e-15);
  int1e_second_moments(w.basis, Q.data(), 1e-15);
  int1e_angmom(L.data(), w.basis, 1e-15);

  const auto f = test::basis_functions(w.basis, w.coords);
  for (int I = 0; I < n; ++I) {
    EXPECT_NEAR(packed(S.data(), I, I), 1.0, 1e-12) << I;
    for (int J = 0; J <= I; ++J) {
      // Entry 0 is the overlap, 1 to 3 are x, y, z, and 4 to 9 are xx, yy, zz, xy, xz, yz, the
      // order in which Q is compared. With d functions the polynomial has degree at most 2 + 2 + 2
      // = 6 along an axis, and the 8-point rule is exact up to degree 15.
      const auto m = test::quad_moments(f[J], f[I]);
      const double s = packed(S.data(), I, J);
      EXPECT_NEAR(s, m[0], 1e-12) << I << " " << J;
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(packed(D.data() + k * U, I, J), m[1 + k], 1e-11);
      for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(packed(Q.data() + k * U, I, J), m[4 + k], 1e-11);
      // 1/2 (R_I - R_J) x r with r about the origin.
      const double d[3] = {f[I].centre[0] - f[J].centre[0], f[I].centre[1] - f[J].centre[1],
                           f[I].centre[2] - f[J].centre[2]};
      const double l[3] = {0.5 * (d[1] * m[3] - d[2] * m[2]), 0.5 * (d[2] * m[1] - d[0] * m[3]),
                           0.5 * (d[0] * m[2] - d[1] * m[1])};
      for (int k = 0; k < 3; ++k) {
        const double v = L[k * U + static_cast<std::size_t>(I) * (I + 1) / 2 + J];
        EXPECT_NEAR(v, I == J ? 0.0 : l[k], 1e-11) << I << " " << J << " " << k;
      }
    }
  }
}

// Moving the molecule by v leaves S unchanged and adds v_k S to dipole k.
TEST_P(OverlapMatrices, TranslationRules) {
  Water w(GetParam());
  if (!w.basis)
    GTEST_SKIP() << "no shipped library " << GetParam();
  const std::size_t U = w.U();
  std::vector<double> S0(U), D0(3 * U), S1(U), D1(3 * U);
  int1e_overlap(S0.data(), w.basis, 1e-12);
  int1e_dipole(D0.data(), w.basis, 1e-12);
  const double v[3] = {1.7, -0.6, 2.3};
  // The shift acts through basis->coords, which points at this array. The first pair of matrices
  // must be complete before it.
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      w.coords[3 * i + k] += v[k];
  int1e_overlap(S1.data(), w.basis, 1e-12);
  int1e_dipole(D1.data(), w.basis, 1e-12);
  for (std::size_t q = 0; q < U; ++q) {
    EXPECT_NEAR(S1[q], S0[q], 1e-13);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(D1[k * U + q], D0[k * U + q] + v[k] * S0[q], 1e-12);
  }
}

TEST_P(OverlapMatrices, AtomNormsAreBlockNorms) {
  Water w(GetParam());
  if (!w.basis)
    GTEST_SKIP() << "no shipped library " << GetParam();
  // Three atoms give 3 * 4 / 2 = 6 pairs, and the start value -1 exposes a pair that was not
  // written.
  std::vector<double> S(w.U()), norms(6, -1.0);
  int1e_overlap(S.data(), w.basis, 1e-12);
  int1e_overlap_atom_norms(w.basis, norms.data(), 1e-12);
  const int *first = w.basis->atom_first;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      // atom_first has one entry past the last atom, so first[i + 1] also ends the range of atom
      // 2.
      for (int I = first[i]; I < first[i + 1]; ++I)
        for (int J = first[j]; J < first[j + 1]; ++J)
          s += std::pow(packed(S.data(), I, J), 2);
      EXPECT_NEAR(norms[i * (i + 1) / 2 + j], std::sqrt(s), 1e-13) << i << " " << j;
    }
}

// Runs each TEST_P once per basis. STO-3G covers s and p shells only, while cc-pVDZ adds d
// functions on oxygen.
INSTANTIATE_TEST_SUITE_P(Water, OverlapMatrices, ::testing::Values("STO-3G", "cc-pVDZ"));

// A set of s shells with one primitive each (coefficients as given).
shell_set_rec *s_shells(std::initializer_list<std::pair<double, double>> prims) {
  std::vector<shell_input_rec> in(prims.size());
  int k = 0;
  for (auto [a, c] : prims) {
    shell_input_rec &s = in[k++];
    // Clears the record first, so that the fields not set below are zero.
    s = shell_input_rec{};
    s.L = 0;
    s.n = 1;
    s.exponent[0] = a;
    s.coef[0][0] = c;
  }
  // No normalization follows, which is why the closed forms below can use the coefficients
  // directly.
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

TEST(OverlapBlock, SPrimitivesClosedFormAndScreening) {
  test::init_runtime(16, 1);
  const double a = 0.8, b = 2.5, cA = 0.7, cB = 1.3;
  shell_set_rec *set = s_shells({{a, cA}, {b, cB}});
  ASSERT_EQ(set->nf, 2);
  // Looks up where exponent a ended up instead of assuming that the set keeps the input order.
  const int fa = set->exponent[0] == a ? 0 : 1; // function of exponent a
  const double R[3] = {0.2, 0.1, -0.4};
  double out[4];
  int1e_overlap_block(out, set, set, R, R, 1.0); // threshold 1: same centre only
  // The block is 2 x 2 with the first function running fastest, so this is the a-b element: entry
  // 2 when fa is 0, entry 1 when fa is 1. At one centre the exponential factor is 1.
  EXPECT_NEAR(out[fa + 2 * (1 - fa)], cA * cB * std::pow(std::numbers::pi / (a + b), 1.5), 1e-15);
  EXPECT_NEAR(out[fa + 2 * fa], cA * cA * std::pow(std::numbers::pi / (2 * a), 1.5), 1e-14);

  // Two centres: threshold 1 drops every pair; threshold 0 keeps t <= 50.
  shell_set_rec *one = s_shells({{1.0, 1.0}});
  const double t_near = 49.9, t_far = 50.1; // t = a b R^2 / (a + b) = R^2 / 2
  // The pairs straddle the cutoff of 50: at threshold 0, t = 49.9 is kept and t = 50.1 is dropped.
  // A threshold of -1 also keeps 49.9.
  for (auto [t, thr, zero] : {std::tuple{t_near, 1.0, true}, std::tuple{t_near, 0.0, false},
                              std::tuple{t_far, 0.0, true}, std::tuple{t_near, -1.0, false}}) {
    // With both exponents 1, a distance of sqrt(2t) gives exactly the wanted exponent: R^2 = 99.8
    // for t = 49.9.
    const double B[3] = {0.0, 0.0, std::sqrt(2 * t)}, O[3] = {0, 0, 0};
    // A dropped pair must be written as zero; if the block were left untouched, the -1 would
    // remain.
    double s = -1.0;
    int1e_overlap_block(&s, one, one, O, B, thr);
    // The kept value is about 4e-22, so an ordinary tolerance would accept zero as well; 1e-30
    // still checks about eight digits.
    if (zero)
      EXPECT_EQ(s, 0.0) << t << " " << thr;
    else
      EXPECT_NEAR(s, std::pow(std::numbers::pi / 2, 1.5) * std::exp(-t), 1e-30) << t << " " << thr;
  }
}

} // namespace
}  // namespace overlap_matrices_test
} // namespace talvero
