// The fitted-against-direct check of the three-centre blocks, over three
// hydrogens (s functions in both sets: every block is one number, a
// function of the three distances alone): records that reproduce the
// direct values at the geometry give maxima of 0 at the given positions
// and at the standard orientation (which keeps the distances), and one
// perturbed record shows in its own set pair by exactly its perturbation.
#include "models/nddo_scf/three_centre_fock_check.hpp"

#include "models/nddo_gaussian/gauss_potential.hpp"
#include "nddo_gauss_elements.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace talvero {
namespace three_centre_fock_check_test {
namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(NddoThreeCentreFockTest, FittedBlocksMatchedAndAPlantedRecordFaultFound) {
  test::init_runtime(16, 8);
  const auto el = test::nddo_gauss_elements();
  const nddo_atom_type_rec* H = el.H.get();
  ASSERT_EQ(H->L, 0);
  ASSERT_EQ(H->Lv, 0);
  const double P[9] = {0.3, -0.2, 0.1, 0.9, 1.1, -0.4, -0.8, 0.5, 1.2};
  auto triple = std::make_unique<nddo_triple_rec>();
  std::memset(static_cast<void*>(triple.get()), 0, sizeof(nddo_triple_rec));
  nddo_triple_term_rec* keys[4] = {triple->fooij, triple->fvoij, triple->fovij, triple->fvvij};
  const int sets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int k = 0; k < 4; ++k) {
    double v = 0.0;
    nddo_threecentre_potential_block(&v, P, P + 3, P + 6, H, H, 1.0, H, sets[k][0], sets[k][1], 0);
    // A constant record: exp(0) times the one coefficient.
    keys[k][0].n[0] = keys[k][0].n[1] = keys[k][0].n[2] = 1;
    keys[k][0].c[0] = v;
  }
  const nddo_three_centre_atoms atoms{P, P + 3, P + 6, H, H, H};
  double worst = 1.0;
  const std::string out = test::capture_stdout([&] { worst = nddo_three_centre_fock_test(atoms, *triple); });
  EXPECT_LT(worst, 1e-12);
  EXPECT_EQ(out.rfind("(1,1;1)\n", 0), 0u) << out;
  EXPECT_EQ(count(out, "max(oo)=0.0000000000\n"), 2) << out;
  EXPECT_EQ(count(out, "max(vv)=0.0000000000\n"), 2) << out;
  // The distances printed for both orientations are the same.
  const std::size_t d1 = out.find("rij="), d2 = out.find("rij=", d1 + 1);
  ASSERT_NE(d2, std::string::npos);
  EXPECT_EQ(out.substr(d1, out.find('\n', d1) - d1), out.substr(d2, out.find('\n', d2) - d2));
  EXPECT_NE(out.find("ri= 0.000000, 0.000000,"), std::string::npos) << out;
  // Planted fault: one record of the vo key off by 0.01.
  triple->fvoij[0].c[0] += 0.01;
  const std::string bad = test::capture_stdout([&] { worst = nddo_three_centre_fock_test(atoms, *triple); });
  EXPECT_NEAR(worst, 0.01, 1e-12);
  EXPECT_EQ(count(bad, "max(vo)=0.0100000000\n"), 2) << bad;
  EXPECT_EQ(count(bad, "max(ov)=0.0000000000\n"), 2) << bad;
}

} // namespace
} // namespace three_centre_fock_check_test
} // namespace talvero
