// Dense integral blocks of the configuration-class CI and the four-virtual
// contractions, against the unpacked four-index integrals: every block
// element, the Coulomb and exchange tables, the element functions against
// the Slater-Condon formulas over packed integrals, and the blocked, per-row
// and one-configuration contractions against sums written out here.
#include "correlation/config_ci/gci_blocks.hpp"
#include "correlation/config_ci/gci_classes.hpp"

#include "ci_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace gci_blocks_test {
namespace {

using i64 = std::int64_t;

// The c internal orbitals come first and the Nv virtual ones follow, so virtual x is orbital c + x
// in the full arrays. Blocks are compared exactly, since their elements are integrals taken over
// without arithmetic; the energy and Fock elements are sums and get a tolerance.
TEST(GciBlocks, BlocksAndElementFunctionsAgainstFullIntegrals) {
  test::init_runtime();
  const int c = 4, Nv = 3, n = c + Nv;
  const test::ActiveIntegrals I = test::random_active_integrals(n, 7);
  auto g = [&](int p, int q, int r, int s) { return I.full[((p * n + q) * n + r) * n + s]; };
  const gci_integral_blocks B = corr_gci_integral_blocks(I.h.data(), I.g.data(), c, Nv);
  for (int i = 0; i < c; ++i)
    for (int j = 0; j < c; ++j) {
      EXPECT_EQ(B.h_ii[i * c + j], I.h1[i * n + j]);
      for (int k = 0; k < c; ++k) {
        // The tables for k hold (kk|ij) and (ik|jk) with k as the slowest index, so the matrix of
        // one occupied orbital is contiguous and can be added as a whole.
        EXPECT_EQ(B.j_ii[(k * c + i) * c + j], g(k, k, i, j));
        EXPECT_EQ(B.k_ii[(k * c + i) * c + j], g(i, k, j, k));
        for (int l = 0; l < c; ++l) EXPECT_EQ(B.g_iiii[((i * c + j) * c + k) * c + l], g(i, j, k, l));
      }
      for (int x = 0; x < Nv; ++x) {
        for (int k = 0; k < c; ++k) {
          EXPECT_EQ(B.g_iiiv[((i * c + j) * c + k) * Nv + x], g(i, j, k, c + x));
          // These two tables have no index j, so one pass of the j loop covers them.
          if (j == 0) {
            EXPECT_EQ(B.j_iv[(k * c + i) * Nv + x], g(k, k, i, c + x));
            EXPECT_EQ(B.k_iv[(k * c + i) * Nv + x], g(i, k, c + x, k));
          }
        }
        for (int y = 0; y < Nv; ++y) {
          EXPECT_EQ(B.g_iivv[((i * c + j) * Nv + x) * Nv + y], g(i, j, c + x, c + y));
          // The order of the virtual indices matters here: element (i, j, x, y) is (iy|xj), with i
          // paired to y and not to x.
          EXPECT_EQ(B.g_ivvi[((i * c + j) * Nv + x) * Nv + y], g(i, c + y, c + x, j));
        }
      }
    }
  for (int k = 0; k < c; ++k)
    for (int x = 0; x < Nv; ++x) {
      EXPECT_EQ(B.h_iv[k * Nv + x], I.h1[k * n + c + x]);
      for (int y = 0; y < Nv; ++y) {
        EXPECT_EQ(B.h_vv[x * Nv + y], I.h1[(c + x) * n + c + y]);
        EXPECT_EQ(B.j_vv[(k * Nv + x) * Nv + y], g(k, k, c + x, c + y));
        EXPECT_EQ(B.k_vv[(k * Nv + x) * Nv + y], g(c + x, k, c + y, k));
        for (int z = 0; z < Nv; ++z)
          EXPECT_EQ(B.g_ivvv[((k * Nv + x) * Nv + y) * Nv + z], g(k, c + x, c + y, c + z));
      }
    }
  // The size is counted in elements, not bytes. For c = 4 and Nv = 3 the index ranges give 37
  // one-electron, 844 two-electron and 296 Coulomb and exchange elements, 1177 in total.
  EXPECT_EQ(corr_gci_blocks_size(c, Nv),
            i64(B.h_ii.size() + B.h_iv.size() + B.h_vv.size() + B.g_iiii.size() +
                B.g_iiiv.size() + B.g_iivv.size() + B.g_ivvi.size() + B.g_ivvv.size() +
                B.j_ii.size() + B.k_ii.size() + B.j_iv.size() + B.k_iv.size() + B.j_vv.size() +
                B.k_vv.size()));
  // Diagonal energy and single-replacement elements of the lists (alpha
  // {0, 2, 3}, beta {1, 3}) against the Slater-Condon formulas.
  const int al[] = {0, 2, 3}, be[] = {1, 3};
  EXPECT_NEAR(corr_gci_det_energy(B.h_ii.data(), B.j_ii.data(), B.k_ii.data(), al, be, 3, 2, c),
              corr_det_diagonal(I.h.data(), I.g.data(), al, be, 3, 2), 1e-13);
  // The loops include holes that are empty in the alpha list, such as h = 1, and cases with p = h.
  // The two functions must agree there too, not only for allowed replacements.
  for (int h = 0; h < c; ++h)
    for (int p = 0; p < c; ++p)
      EXPECT_NEAR(corr_gci_fock_element(B.h_ii.data(), B.j_ii.data(), B.k_ii.data(), al, be, h,
                                        p, 3, 2, c, c),
                  corr_det_single(I.h.data(), I.g.data(), al, be, h, p, 3, 2), 1e-13);
  // One-electron diagonal sum of a list, written out.
  EXPECT_EQ(corr_gci_list_h_sum(B.h_ii.data(), al, 3, c),
            I.h1[0] + I.h1[2 * n + 2] + I.h1[3 * n + 3]);
  // An empty list must give exactly zero.
  EXPECT_EQ(corr_gci_list_h_sum(B.h_ii.data(), al, 0, c), 0.0);
}

TEST(GciBlocks, FourVirtualContractionsAgainstSums) {
  test::init_runtime();
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int c = 2, nq = 3;
  // Nv = 0 leaves no amplitudes at all, and Nv = 1 leaves one opposite-spin amplitude but no
  // same-spin pair. Both must pass through the kernels without special handling by the caller.
  for (int Nv = 0; Nv <= 6; ++Nv) {
    SCOPED_TRACE(Nv);
    const int n = c + Nv;
    const test::ActiveIntegrals I = test::random_active_integrals(n, 11 + Nv);
    auto g = [&](int p, int q, int r, int s) {
      return I.full[(((c + p) * n + c + q) * n + c + r) * n + c + s];
    };
    // V2 counts ordered virtual pairs and P the pairs with the first index larger: 36 and 15 for
    // Nv = 6.
    const i64 V2 = i64(Nv) * Nv, P = i64(Nv) * (Nv - 1) / 2;
    // Opposite spin: sigma(y, x) = sum (yy'|xx') t(y', x').
    std::vector<double> t(static_cast<std::size_t>(nq * V2 + 1)), ref(t.size(), 0.0);
    // The vectors have one element more than the kernels need. It keeps them nonempty for Nv = 0
    // and acts as a guard: its input is random but its reference stays 0, so a write to that
    // output element shows up in the comparison.
    for (double& v : t) v = u(gen);
    for (int q = 0; q < nq; ++q)
      for (int y = 0; y < Nv; ++y)
        for (int x = 0; x < Nv; ++x)
          for (int z = 0; z < Nv; ++z)
            for (int w = 0; w < Nv; ++w)
              ref[q * V2 + y * Nv + x] += g(y, z, x, w) * t[q * V2 + z * Nv + w];
    std::vector<double> a(t.size(), 0.0), b(t.size(), 0.0), d(t.size(), 0.0);
    corr_gci_vvvv_opposite(a.data(), t.data(), I.g.data(), c, Nv, nq);
    corr_gci_vvvv_opposite_rows(b.data(), t.data(), I.g.data(), c, Nv, nq);
    // The one-configuration form sees a single block of V2 numbers, so the caller moves both
    // pointers by q * V2.
    for (int q = 0; q < nq; ++q)
      corr_gci_vvvv_opposite_one(d.data() + q * V2, t.data() + q * V2, I.g.data(), c, Nv);
    for (std::size_t k = 0; k < t.size(); ++k) {
      EXPECT_NEAR(a[k], ref[k], 1e-12);
      EXPECT_NEAR(b[k], ref[k], 1e-12);
      EXPECT_NEAR(d[k], ref[k], 1e-12);
    }
    // Same spin: sigma(ab) = sum over e > f of [(ae|bf) - (af|be)] t(ef).
    t.assign(static_cast<std::size_t>(nq * P + 1), 0.0);
    for (double& v : t) v = u(gen);
    ref.assign(t.size(), 0.0);
    // Pairs are packed as A(A-1)/2 + Bb, so (1,0), (2,0) and (2,1) become 0, 1 and 2. Each pair e
    // > f enters once with the antisymmetrized integral, so no factor one half is needed.
    for (int q = 0; q < nq; ++q)
      for (int A = 1; A < Nv; ++A)
        for (int Bb = 0; Bb < A; ++Bb)
          for (int e = 1; e < Nv; ++e)
            for (int f = 0; f < e; ++f)
              ref[q * P + A * (A - 1) / 2 + Bb] +=
                  (g(A, e, Bb, f) - g(A, f, Bb, e)) * t[q * P + e * (e - 1) / 2 + f];
    // The outputs must be cleared and resized, because they still hold the opposite-spin results
    // with V2 elements per configuration instead of P.
    a.assign(t.size(), 0.0);
    b.assign(t.size(), 0.0);
    d.assign(t.size(), 0.0);
    corr_gci_vvvv_same(a.data(), t.data(), I.g.data(), c, Nv, nq);
    corr_gci_vvvv_same_rows(b.data(), t.data(), I.g.data(), c, Nv, nq);
    for (int q = 0; q < nq; ++q)
      corr_gci_vvvv_same_one(d.data() + q * P, t.data() + q * P, I.g.data(), c, Nv);
    for (std::size_t k = 0; k < t.size(); ++k) {
      EXPECT_NEAR(a[k], ref[k], 1e-12);
      EXPECT_NEAR(b[k], ref[k], 1e-12);
      EXPECT_NEAR(d[k], ref[k], 1e-12);
    }
  }
}

} // namespace
}  // namespace gci_blocks_test
} // namespace talvero
