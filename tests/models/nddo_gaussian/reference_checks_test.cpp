// The checks of the fitted two-electron terms against the Gaussian
// reference, on terms fitted to that reference: H and C whose o and v sets
// are orthonormal on each atom (as the fitted model takes them), the H-C
// pair. The one-centre terms reproduce the atoms' supermatrices exactly,
// the pair overlap and terms in the bond frame, orthogonalised and in a
// molecular frame within the fit tolerance; a one-centre value moved by
// 0.1 shows as max=0.1 at its place.
#include "models/nddo_fit/onecentre_terms.hpp"
#include "models/nddo_fit/pair_terms.hpp"
#include "models/nddo_gaussian/reference_checks.hpp"

#include "nddo_gauss_elements.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace talvero {
namespace reference_checks_test {
namespace {

constexpr double kTau = 1.0 / 1024;

// An element with shells l = 0..L over two primitives each (exponents
// exps[l]): the o function the first primitive, the v function the second
// one orthogonalised against it and normalised.
std::unique_ptr<nddo_atom_type_rec> orthonormal_element(int Z, const std::vector<std::array<double, 2>>& exps,
                                                        const std::vector<int>& ne) {
  auto e = std::make_unique<nddo_atom_type_rec>();
  const int L = static_cast<int>(exps.size()) - 1;
  e->Z = Z;
  e->L = e->Lv = L;
  e->no = e->nv = (L + 1) * (L + 1);
  e->lcore = -1;
  e->ecp = -1;
  for (std::size_t l = 0; l < ne.size(); ++l) {
    e->ne[l] = ne[l];
    e->nval += ne[l];
  }
  for (int l = 0; l <= L; ++l) {
    const double a = exps[static_cast<std::size_t>(l)][0], b = exps[static_cast<std::size_t>(l)][1];
    const double S = std::pow(2.0 * std::sqrt(a * b) / (a + b), l + 1.5), norm = 1.0 / std::sqrt(1.0 - S * S);
    test::nddo_gauss_set_shell(*e, l, 0, {a, b}, {1.0, 0.0});
    test::nddo_gauss_set_shell(*e, l, 1, {a, b}, {-S * norm, norm});
  }
  return e;
}

struct Elements {
  std::unique_ptr<nddo_atom_type_rec> H = orthonormal_element(1, {{0.9, 0.25}}, {1}),
                                      C = orthonormal_element(6, {{1.6, 0.45}, {1.1, 0.3}}, {2, 2});
};

struct FittedPair {
  Elements g;
  std::unique_ptr<nddo_onecentre_rec> one_h = std::make_unique<nddo_onecentre_rec>(),
                                      one_c = std::make_unique<nddo_onecentre_rec>();
  std::unique_ptr<nddo_pair_rec> pair = std::make_unique<nddo_pair_rec>();
  FittedPair() {
    test::capture_stdout([&] {
      nddo_fit_onecentre(*g.H, *one_h, nullptr);
      nddo_fit_onecentre(*g.C, *one_c, nullptr);
      nddo_fit_pair_sf_terms(*g.H, *g.C, *pair, nullptr, kTau);
      nddo_fit_pair_g_terms(*g.H, *g.C, *pair, nullptr, kTau);
    });
  }
};

TEST(NddoReferenceChecks, FittedTermsAgainstTheGaussianReference) {
  test::init_runtime(256, 64);
  const FittedPair f;
  const nddo_atom_type_rec *H = f.g.H.get(), *C = f.g.C.get();
  double one_h = 0, one_c = 0, bond = 0, orth = 0, mol = 0;
  const double coords[6] = {0.3, -0.4, 1.2, -0.8, 0.5, -0.6};
  const std::string out = test::capture_stdout([&] {
    one_h = nddo_check_onecentre_vs_reference(H, f.one_h.get());
    one_c = nddo_check_onecentre_vs_reference(C, f.one_c.get());
    bond = nddo_check_pair_vs_reference(H, C, f.one_h.get(), f.one_c.get(), f.pair.get(), 2.1);
    orth = nddo_check_pair_orthogonalised_vs_reference(H, C, f.one_h.get(), f.one_c.get(), f.pair.get(), 2.1);
    mol = nddo_check_pair_molecular_vs_reference(H, C, f.one_h.get(), f.one_c.get(), f.pair.get(), coords);
  });
  EXPECT_LT(one_h, 1e-10) << out;
  EXPECT_LT(one_c, 1e-10) << out;
  // The fit's target is a weighted mean error of each term over the
  // distances; single elements at one distance stay within a few of it.
  EXPECT_LT(bond, 4 * kTau) << out;
  EXPECT_LT(orth, 8 * kTau) << out;
  EXPECT_LT(mol, 8 * kTau) << out;
  // Without the fitted pair terms the same checks show the two-centre
  // integrals themselves.
  const auto empty = std::make_unique<nddo_pair_rec>();
  double unfitted = 0;
  test::capture_stdout([&] {
    unfitted = nddo_check_pair_vs_reference(H, C, f.one_h.get(), f.one_c.get(), empty.get(), 2.1);
  });
  EXPECT_GT(unfitted, 100 * bond);
  std::printf(" largest differences: one-centre %.3g %.3g, pair %.3g, orthogonalised %.3g, molecular %.3g\n",
              one_h, one_c, bond, orth, mol);
  for (const char* line : {"No=1 Nv=1\n", "No=4 Nv=4\n", "r=2.1000000000\nNo=1,4 Nv=1,4\nS:\n", "r:\n", "ijkl="})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  // H's (ss|ss) of its o function moved: the difference 0.1 at (0, 0, 0, 0).
  nddo_onecentre_rec moved = *f.one_h;
  moved.goooo[0] += 0.1;
  double worst = 0;
  const std::string shifted = test::capture_stdout([&] { worst = nddo_check_onecentre_vs_reference(H, &moved); });
  EXPECT_NEAR(worst, 0.1, 1e-10);
  EXPECT_NE(shifted.find("max=0.1000000000:\nijkl=0,0,0,0\n"), std::string::npos) << shifted;
}

} // namespace
}  // namespace reference_checks_test
} // namespace talvero
