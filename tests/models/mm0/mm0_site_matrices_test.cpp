// The MM0 site matrices: every derivative contraction against central
// differences of the built matrices, translation invariance, the zero
// own-site blocks, and the two per-site helpers.
#include "models/mm0/mm0_site_matrices.hpp"
#include "models/mm0/mm0_site_hooks.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvero::mm0_site_matrices_test {
namespace {

// The returned record is owned by the test and must outlive every mm0_site_args built from it,
// because those keep only the raw pointer.
std::unique_ptr<mm0data_rec> params(const std::string& body) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

const char* const kSet = R"(model eq 0 nv 3 vmm 3
type
 O = @8
 H = @1
atom { a0 a1 a2 a3 r0 } O 1.4 1.2 1.0 0.9 3.2  H 1.1 1.3 0.8 0.7 2.6
pair { c1 c2 d1 d2 } O 0 H 0.6 0.3 1.5 1.2  H 0 O 0.5 0.2 1.4 1.1  H 0 H 0.4 0.1 1.3 1.0  O 0 O 0.2 0.2 1.6 1.3
bond { bn } O 0 H 0.25  H 0 H 0.05  O 0 O 0.4
)";

// Sites O (L = 2), H (L = 0), H (L = 1): G = 8 + 0 + 3.
const std::vector<double> kPos = {0.0, 0.0, 0.0, 1.43, 0.2, 1.11, -1.3, 0.1, 1.2};
// A site of level L owns (L + 1)^2 - 1 components, so the blocks start at 0, 8 and 8. The two H
// sites share a type but not a level, which shows that size follows the level.
const int kTypes[3] = {0, 1, 1}, kLevels[3] = {2, 0, 1};
constexpr int N = 3, G = 11;

// Reproducible numbers without a simple symmetry, so exchanged or transposed components change the
// contracted sums.
std::vector<double> pattern(std::size_t m, double s) {
  std::vector<double> v(m);
  for (std::size_t k = 0; k < m; ++k) v[k] = s * std::sin(1.3 * k + 0.4) + 0.1;
  return v;
}

// The struct stores the pointer pos and no coordinates, so the vector behind it must stay alive
// until the builder has run.
mm0_site_args base(const mm0data_rec* p, const double* pos) {
  mm0_site_args a;
  a.pos = pos;
  a.types = kTypes;
  a.levels = kLevels;
  a.params = p;
  a.n = N;
  return a;
}

// Checks gradient, Hessian and the d-matrices of one builder against
// central differences (step 1e-4; values of order 1) of the scalar f
// (gradient) and of the vectors v1, v2.
void check_builder(const mm0data_rec* p, const std::function<void(mm0_site_args&)>& build,
                   const std::function<double(const std::vector<double>&)>& f,
                   const std::function<std::vector<double>(const std::vector<double>&)>& v1,
                   const std::function<std::vector<double>(const std::vector<double>&)>& v2,
                   std::vector<double>& weights, std::size_t n1, std::size_t n2) {
  // Nine coordinates give 9 * 10 / 2 = 45 packed Hessian entries. d1 and d2 hold one row per
  // coordinate, of n1 and n2 entries.
  std::vector<double> g(9, 0.0), H(45, 0.0), d1(9 * n1, 0.0), d2(9 * n2, 0.0);
  mm0_site_args a = base(p, kPos.data());
  a.gradient = g.data();
  a.hessian = H.data();
  // A builder with only one contracted vector gets a null pointer for the other and is not asked
  // for it.
  a.d1 = n1 ? d1.data() : nullptr;
  a.d2 = n2 ? d2.data() : nullptr;
  // X changes its role: when derivatives are requested it supplies the weights of the contraction,
  // while in the plain builds of the tests it receives the matrix.
  a.X = weights.data();
  build(a);
  // k % 3 is the axis, so sum collects each axis over the sites and must vanish under translation.
  // largest ensures that the gradient is not trivially zero.
  double sum[3] = {0, 0, 0}, largest = 0.0;
  for (int k = 0; k < 9; ++k) {
    sum[k % 3] += g[k];
    largest = std::max(largest, std::fabs(g[k]));
  }
  EXPECT_GT(largest, 1e-3);
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-12);
  for (int x = 0; x < 9; ++x) {
    std::vector<double> P = kPos, M = kPos;
    // Both points are shifted by 1e-4 in opposite directions, hence the divisor 2e-4 in all
    // quotients below.
    P[x] += 1e-4;
    M[x] -= 1e-4;
    EXPECT_NEAR(g[x], (f(P) - f(M)) / 2e-4, 1e-7) << x;
    // The gradient at the shifted points for the Hessian.
    std::vector<double> gp(9, 0.0), gm(9, 0.0);
    // Only the gradient is requested at the shifted points, with the same weights as at the
    // centre, so its difference is row x of the Hessian.
    mm0_site_args b = base(p, P.data());
    b.gradient = gp.data();
    b.X = weights.data();
    build(b);
    // A fresh base drops the pointer to gp. Without it the second build would write to the
    // gradient of the first point, and the weights must be set again as well.
    b = base(p, M.data());
    b.gradient = gm.data();
    b.X = weights.data();
    build(b);
    for (int y = 0; y < 9; ++y)
      EXPECT_NEAR(H[std::max(x, y) * (std::max(x, y) + 1) / 2 + std::min(x, y)],
                  (gp[y] - gm[y]) / 2e-4, 1e-6)
          << x << " " << y;
    const std::vector<double> p1 = v1(P), m1 = v1(M);
    for (std::size_t c = 0; c < n1; ++c)
      EXPECT_NEAR(d1[x * n1 + c], (p1[c] - m1[c]) / 2e-4, 1e-7) << x << " " << c;
    // With n2 = 0 the callers pass an empty v2, and calling an empty std::function throws, so this
    // test must come before the call.
    if (!n2) continue;
    const std::vector<double> p2 = v2(P), m2 = v2(M);
    for (std::size_t c = 0; c < n2; ++c)
      EXPECT_NEAR(d2[x * n2 + c], (p2[c] - m2[c]) / 2e-4, 1e-7) << x << " " << c;
  }
}

TEST(Mm0SiteMatrices, ChargeMultipoleMatrixAndItsDerivatives) {
  const auto p = params(kSet);
  EXPECT_EQ(mm0_site_total_components(kLevels, N), G);
  const std::vector<double> q = {0.3, -0.2, 0.15}, mu = pattern(G, 0.4);
  std::vector<double> W = pattern(N * G, 0.7);
  auto A_at = [&](const std::vector<double>& x) {
    // The fill of 5.0 makes the zero checks meaningful: an own-site entry that the builder left
    // untouched would still read 5.
    std::vector<double> A(N * G, 5.0);
    mm0_site_args a = base(p.get(), x.data());
    a.X = A.data();
    mm0_charge_multipole_blocks(a);
    return A;
  };
  const std::vector<double> A = A_at(kPos);
  // Own-site columns are zero; H (L = 0) owns none.
  for (int c = 0; c < 8; ++c) EXPECT_EQ(A[0 * G + c], 0.0);
  // Site 2 owns columns 8 to 10, so its own charge row must be zero there, although other rows may
  // use the same columns.
  for (int c = 8; c < 11; ++c) EXPECT_EQ(A[2 * G + c], 0.0);
  EXPECT_NE(A[1 * G + 0], 0.0);
  // The scalar whose gradient and Hessian the builder returns: the sum of W * A over all N * G
  // entries, with W held fixed while the sites move.
  auto f = [&](const std::vector<double>& x) {
    const std::vector<double> B = A_at(x);
    double s = 0.0;
    for (int k = 0; k < N * G; ++k) s += W[k] * B[k];
    return s;
  };
  // Charges contracted over the rows leave one value per component, so d1 has rows of G = 11. Amu
  // contracts over the columns instead and leaves one per site, so d2 has rows of N = 3.
  auto qA = [&](const std::vector<double>& x) {
    const std::vector<double> B = A_at(x);
    std::vector<double> v(G, 0.0);
    for (int i = 0; i < N; ++i)
      for (int c = 0; c < G; ++c) v[c] += q[i] * B[i * G + c];
    return v;
  };
  auto Amu = [&](const std::vector<double>& x) {
    const std::vector<double> B = A_at(x);
    std::vector<double> v(N, 0.0);
    for (int i = 0; i < N; ++i)
      for (int c = 0; c < G; ++c) v[i] += B[i * G + c] * mu[c];
    return v;
  };
  check_builder(
      p.get(),
      [&](mm0_site_args& a) {
        a.q = q.data();
        a.mu = mu.data();
        mm0_charge_multipole_blocks(a);
      },
      f, qA, Amu, W, G, N);
}

// Symmetric lookup in the packed lower triangle: pk(8, 0) and pk(0, 8) both give 8 * 9 / 2 = 36.
std::size_t pk(int x, int y) {
  return std::max(x, y) * (std::max(x, y) + 1) / 2 + std::min(x, y);
}

TEST(Mm0SiteMatrices, MultipoleMultipoleMatrixAndItsDerivatives) {
  const auto p = params(kSet);
  const std::vector<double> mu = pattern(G, 0.4);
  std::vector<double> W = pattern(G * (G + 1) / 2, 0.5);
  auto B_at = [&](const std::vector<double>& x) {
    std::vector<double> B(G * (G + 1) / 2, 5.0);
    mm0_site_args a = base(p.get(), x.data());
    a.X = B.data();
    mm0_multipole_multipole_blocks(a);
    return B;
  };
  const std::vector<double> B = B_at(kPos);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y <= x; ++y) EXPECT_EQ(B[pk(x, y)], 0.0);
  // Components 8 to 10 belong to the last H site. Together with 0 to 7 of O they form the two
  // diagonal blocks, and only the 3 x 8 block between them can be nonzero.
  for (int x = 8; x < 11; ++x)
    for (int y = 8; y <= x; ++y) EXPECT_EQ(B[pk(x, y)], 0.0);
  EXPECT_NE(B[pk(8, 0)], 0.0);
  // Weights only on the blocks between sites, as the contraction reads them.
  auto f = [&](const std::vector<double>& x) {
    const std::vector<double> b = B_at(x);
    double s = 0.0;
    // Rows 8 to 10 and columns 0 to 7 visit each of the 24 stored entries once. The mirrored half
    // is not added, so the weights carry no factor of two.
    for (int y = 8; y < 11; ++y)
      for (int c = 0; c < 8; ++c) s += W[pk(y, c)] * b[pk(y, c)];
    return s;
  };
  // This product runs over the full symmetric matrix, so each stored entry between the sites acts
  // on both: B(8, 0) enters v[8] with mu[0] and v[0] with mu[8].
  auto Bmu = [&](const std::vector<double>& x) {
    const std::vector<double> b = B_at(x);
    std::vector<double> v(G, 0.0);
    for (int r = 0; r < G; ++r)
      for (int c = 0; c < G; ++c) v[r] += b[pk(r, c)] * mu[c];
    return v;
  };
  check_builder(
      p.get(),
      [&](mm0_site_args& a) {
        a.mu = mu.data();
        mm0_multipole_multipole_blocks(a);
      },
      f, Bmu, nullptr, W, G, 0);
}

TEST(Mm0SiteMatrices, BondFieldAndItsDerivatives) {
  const auto p = params(kSet);
  const std::vector<double> mu = pattern(G, 0.4);
  auto K_at = [&](const std::vector<double>& x) {
    std::vector<double> K(G, 0.0);
    mm0_site_args a = base(p.get(), x.data());
    a.X = K.data();
    mm0_bond_multipole_terms(a);
    return K;
  };
  // The moments themselves are the weights of this scalar.
  auto f = [&](const std::vector<double>& x) {
    const std::vector<double> K = K_at(x);
    double s = 0.0;
    for (int c = 0; c < G; ++c) s += mu[c] * K[c];
    return s;
  };
  // No separate weights exist for this builder, so an empty vector fills the argument and X
  // carries nothing to read.
  std::vector<double> none;
  check_builder(
      p.get(),
      [&](mm0_site_args& a) {
        a.mu = mu.data();
        mm0_bond_multipole_terms(a);
      },
      f, K_at, nullptr, none, G, 0);
  // The order-1 components of the O site feel the field of both H sites.
  const std::vector<double> K = K_at(kPos);
  for (int c = 0; c < 3; ++c) EXPECT_NE(K[c], 0.0);
}

TEST(Mm0SiteMatrices, PerSiteHelpers) {
  const auto p = params(kSet);
  // O bonded to both H; the H atoms list each other too.
  const int lists[6] = {1, 2, 0, 2, 0, 1}, mults[6] = {0, 0, 0, 0, 0, 0};
  double out[3] = {9, 9, 9};
  // O sums two O-H increments, 0.25 + 0.25 = 0.5. Each H sums one O-H and one H-H, 0.25 + 0.05 =
  // 0.3. The initial 9s must not enter, so the sums replace what was there.
  mm0_pair_increment_sums(out, kTypes, lists, mults, p.get(), 2, 3);
  EXPECT_NEAR(out[0], 0.5, 1e-15);
  EXPECT_NEAR(out[1], 0.3, 1e-15);
  EXPECT_NEAR(out[2], 0.3, 1e-15);
  // Level -1 owns no components, so mu holds 3 + 0 + 8 = 11 values and those of the last site
  // start at mu[3].
  const int levels[3] = {1, -1, 2};
  const double q[3] = {0.5, 0.7, -0.25};
  std::vector<double> mu(3 + 8);
  for (int k = 0; k < 11; ++k) mu[k] = k + 1;
  // Each site has a row of 16 slots, whatever its level: the charge first, then orders 1 and 2
  // from slots 1 and 4. The rows start at 0, 16 and 32.
  std::vector<double> packed(48, 9.0);
  mm0_pack_site_multipoles(packed.data(), q, mu.data(), levels, 3);
  EXPECT_EQ(packed[0], 0.5);
  EXPECT_EQ(packed[1], 3.0);
  EXPECT_EQ(packed[3], 9.0);
  EXPECT_EQ(packed[4], 0.0);
  // The whole row of a site with level -1 is zero, including its charge slot, even though q[1] is
  // 0.7.
  for (int k = 16; k < 32; ++k) EXPECT_EQ(packed[k], 0.0);
  EXPECT_EQ(packed[32], -0.25);
  // Order 1 is scaled by 3 and order 2 by 15: mu[3] = 4 gives 12, and mu[6] = 7 gives 105 in slot
  // 36. Slot 41 lies above order 2 and is cleared.
  EXPECT_EQ(packed[33], 12.0);
  EXPECT_EQ(packed[36], 15.0 * 7.0);
  EXPECT_EQ(packed[40], 15.0 * 11.0);
  EXPECT_EQ(packed[41], 0.0);
}

TEST(Mm0SiteHooks, LeaveEveryArgumentAsItIs) {
  // Two sites of level 2 (8 components each): the hooks see the field,
  // gradient, Hessian, weights and derivative rows and change none.
  const double pos[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 2.0};
  const int types[2] = {0, 0}, levels[2] = {2, 2}, lists[2] = {1, 0}, mults[2] = {1, 1};
  mm0_site_args site;
  site.pos = pos;
  site.types = types;
  site.levels = levels;
  site.lists = lists;
  site.mults = mults;
  site.nk = 1;
  site.n = 2;
  // Two sites give 6 coordinates and 16 components, hence 6 * 7 / 2 = 21 Hessian entries and 6
  // rows of 16 derivatives.
  std::vector<double> field(16), grad(6), hess(21), mu(16), rows(6 * 16);
  // Every slot of a vector gets a different value, so clearing, scaling or reordering the data
  // would be noticed.
  for (std::vector<double>* v : {&field, &grad, &hess, &mu, &rows})
    for (std::size_t k = 0; k < v->size(); ++k) (*v)[k] = 0.25 * static_cast<double>(k) - 1.0;
  // The copies must be taken before the first hook runs, since the comparisons below are exact.
  const auto f0 = field, g0 = grad, h0 = hess, m0 = mu, r0 = rows;
  mm0_multipole_site_hook(field.data(), site);
  mm0_multipole_site_grad_hook(grad.data(), hess.data(), mu.data(), site);
  // The gradient hook must also accept a null Hessian, as in a run that needs the gradient alone.
  mm0_multipole_site_grad_hook(grad.data(), nullptr, mu.data(), site);
  mm0_multipole_site_deriv_hook(rows.data(), site);
  EXPECT_EQ(field, f0);
  EXPECT_EQ(grad, g0);
  EXPECT_EQ(hess, h0);
  EXPECT_EQ(mu, m0);
  EXPECT_EQ(rows, r0);
}

} // namespace
} // namespace talvero::mm0_site_matrices_test
