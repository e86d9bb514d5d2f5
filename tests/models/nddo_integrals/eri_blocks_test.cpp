// The NDDO supermatrix kept by atoms and atom pairs against the full
// supermatrix of the same molecule: the elements, the Coulomb and exchange
// builds and the two-particle densities through the block kernels, and the
// nuclear gradient of a two-particle density.
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_integrals/eri_blocks.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "models/nddo_scf/fock_builds.hpp"

#include "nddo_records.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace eri_blocks_test {
namespace {

using Vec = std::vector<double>;

std::int64_t super_size(int n) {
  const std::int64_t np = std::int64_t{n} * (n + 1) / 2;
  return np * (np + 1) / 2;
}

double max_difference(const Vec& a, const Vec& b) {
  double d = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

double max_abs(const Vec& a) {
  double d = 0.0;
  for (double x : a) d = std::max(d, std::fabs(x));
  return d;
}

struct Case {
  const char* name;
  bool nitrogen;
  test::NddoTestMolecule mol;
};

// The test molecule (every pair of the three types, v functions on C and
// O, l up to 2), and with the nitrogen record O N C H H with the atoms
// out of the record's type order.
std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"OHCH", false, test::nddo_test_molecule()});
  c.push_back({"ONCHH", true,
               {{8, 7, 6, 1, 1},
                {0.1, -0.2, 0.3, 2.2, 0.1, -0.4, -0.3, 2.4, 0.5, 1.9, 2.0, 1.1, -2.0, -0.6, 0.2}}});
  return c;
}

TEST(NddoEriBlocks, SameSupermatrixBuildsAndGradientAsTheFullStore) {
  test::init_runtime(64, 16);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    auto data = test::nddo_test_record(c.nitrogen);
    const int natom = c.mol.natom();
    const int* Z = c.mol.Z.data();
    const double* x = c.mol.xyz.data();
    const nddo_eri_blocks b = nddo_eri_block_layout(data.get(), Z, natom);
    const int n = b.n;
    ASSERT_EQ(n, nddo_layout(data.get(), Z, natom).n());
    ASSERT_EQ(b.blocks.size(), static_cast<std::size_t>(natom * (natom + 1) / 2));
    const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;

    // The elements: the blocks laid out in full are the full supermatrix,
    // every element outside the blocks 0 in both.
    Vec full(static_cast<std::size_t>(super_size(n))), V(static_cast<std::size_t>(b.size));
    nddo_eri_supermatrix(full.data(), x, Z, data.get(), natom);
    nddo_eri_supermatrix_blocks(V.data(), b, x, Z, data.get(), natom);
    Vec laid(full.size());
    nddo_eri_blocks_to_dense(laid.data(), V.data(), b, false);
    ASSERT_GT(max_abs(full), 0.1);
    EXPECT_LE(max_difference(laid, full), 1e-15);

    // Coulomb and exchange of random densities, open and closed shell.
    const Vec Pa = test::random_values(np, 11), Pb = test::random_values(np, 12);
    Vec J0(np), Ka0(np), Kb0(np), J1(np), Ka1(np), Kb1(np);
    nddo_fock_jk_supermatrix(J0.data(), Ka0.data(), Kb0.data(), Pa.data(), Pb.data(), full.data(), n);
    nddo_fock_jk_supermatrix(J1.data(), Ka1.data(), Kb1.data(), Pa.data(), Pb.data(), V.data(), n, &b);
    EXPECT_LE(max_difference(J1, J0), 1e-12 * max_abs(J0));
    EXPECT_LE(max_difference(Ka1, Ka0), 1e-12 * max_abs(Ka0));
    EXPECT_LE(max_difference(Kb1, Kb0), 1e-12 * max_abs(Kb0));
    nddo_fock_jk_supermatrix(J0.data(), Ka0.data(), Ka0.data(), Pa.data(), Pb.data(), full.data(), n);
    nddo_fock_jk_supermatrix(J1.data(), Ka1.data(), Ka1.data(), Pa.data(), Pb.data(), V.data(), n, &b);
    EXPECT_LE(max_difference(J1, J0), 1e-12 * max_abs(J0));
    EXPECT_LE(max_difference(Ka1, Ka0), 1e-12 * max_abs(Ka0));
    nddo_fock_j_supermatrix(J0.data(), Pa.data(), full.data(), n);
    nddo_fock_j_supermatrix(J1.data(), Pa.data(), V.data(), n, &b);
    EXPECT_LE(max_difference(J1, J0), 1e-12 * max_abs(J0));
    // Over the o functions alone (the leading ones): the leading part of
    // the full supermatrix, the leading functions of every block.
    const int n_o = nddo_layout(data.get(), Z, natom).n_o;
    ASSERT_LT(n_o, n);
    const std::size_t npo = static_cast<std::size_t>(n_o) * (n_o + 1) / 2;
    Vec Jo0(npo), Ko0(npo), Jo1(npo, 7.0), Ko1(npo, 7.0);
    nddo_fock_jk_supermatrix(Jo0.data(), Ko0.data(), Ko0.data(), Pa.data(), Pb.data(), full.data(), n_o);
    nddo_fock_jk_supermatrix(Jo1.data(), Ko1.data(), Ko1.data(), Pa.data(), Pb.data(), V.data(), n_o, &b);
    EXPECT_LE(max_difference(Jo1, Jo0), 1e-12 * max_abs(Jo0));
    EXPECT_LE(max_difference(Ko1, Ko0), 1e-12 * max_abs(Ko0));

    // Two-particle densities: every position of every block holds the
    // density's value there, and the gradient over the blocks equals the
    // gradient over the full density.
    const Vec C = test::random_values(np, 13), D = test::random_values(np, 14);
    Vec G0(full.size()), G1(V.size()), G1d(full.size());
    nddo_pair_density_jk(G0.data(), Pa.data(), Pb.data(), C.data(), D.data(), n);
    nddo_pair_density_jk(G1.data(), Pa.data(), Pb.data(), C.data(), D.data(), n, &b);
    nddo_eri_blocks_to_dense(G1d.data(), G1.data(), b, true);
    for (std::size_t k = 0; k < full.size(); ++k)
      if (full[k] != 0.0) {
        ASSERT_NEAR(G1d[k], G0[k], 1e-14) << k;
      }
    Vec g0(static_cast<std::size_t>(3 * natom), 0.0), g1(g0.size(), 0.0);
    nddo_eri_supermatrix_gradient(G0.data(), g0.data(), x, Z, data.get(), natom);
    nddo_eri_supermatrix_gradient_blocks(G1.data(), b, g1.data(), x, Z, data.get(), natom);
    ASSERT_GT(max_abs(g0), 1e-3);
    EXPECT_LE(max_difference(g1, g0), 1e-12 * max_abs(g0));
    // With the pair terms kept by the build for the gradient: the same
    // blocks and the same gradient, the terms not formed again.
    Vec Vk(V.size()), kept(2 * V.size()), gk(g0.size(), 0.0);
    nddo_eri_supermatrix_blocks(Vk.data(), b, x, Z, data.get(), natom, kept.data());
    EXPECT_LE(max_difference(Vk, V), 1e-14 * max_abs(V));
    nddo_eri_supermatrix_gradient_blocks(G1.data(), b, gk.data(), x, Z, data.get(), natom,
                                         kept.data());
    EXPECT_LE(max_difference(gk, g0), 1e-12 * max_abs(g0));
    nddo_pair_density_j(G0.data(), Pa.data(), C.data(), n);
    nddo_pair_density_j(G1.data(), Pa.data(), C.data(), n, &b);
    std::fill(g0.begin(), g0.end(), 0.0);
    std::fill(g1.begin(), g1.end(), 0.0);
    nddo_eri_supermatrix_gradient(G0.data(), g0.data(), x, Z, data.get(), natom);
    nddo_eri_supermatrix_gradient_blocks(G1.data(), b, g1.data(), x, Z, data.get(), natom);
    EXPECT_LE(max_difference(g1, g0), 1e-12 * max_abs(g0));
  }
}

} // namespace
} // namespace eri_blocks_test
} // namespace talvero
