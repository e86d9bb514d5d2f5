// Cartesian all-pairs fields: closed forms for two charges, the Coulomb
// energy and forces of point charges, every field order against central
// differences of the order below, the moment convention against the
// charges it stands for, rotation invariance of the multipole energy, and
// the split of the pairs by owner.
#include "models/mm_terms/mm_site_fields.hpp"

#include "models/mm0/mm0_tensors.hpp"

#include "finite_difference.hpp"
#include "molecules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace talvero::mm_site_fields_test {
namespace {

// Exponents (a, b, c) of the Cartesian components of orders 0..4.
std::array<int, 3> exponents(int k) {
  const int s = mm0_cart_index[k];
  return {s % 9, (s / 9) % 9, s / 81};
}
int component_of(const std::array<int, 3>& e) {
  for (int k = 0; k < 35; ++k)
    if (exponents(k) == e) return k;
  return -1;
}

struct Atoms {
  std::vector<double> x;
  std::vector<int> F, K, owner;
  std::vector<double> M; // concatenated moments
  int n() const { return static_cast<int>(F.size()); }
  std::size_t field_size() const {
    std::size_t s = 0;
    for (int f : F) s += mm0_cart_count(f);
    return s;
  }
  std::vector<double> fields() const {
    std::vector<double> out(field_size(), 0.0);
    mm_cartesian_site_fields(out.data(), M.data(), x.data(), F.data(), K.data(), owner.data(),
                             n());
    return out;
  }
  // 1/2 sum_j sum_k M_j[k] fields_j[k] (field orders at least the moment orders).
  double energy() const {
    const std::vector<double> f = fields();
    double e = 0.0;
    std::size_t fo = 0, mo = 0;
    for (int j = 0; j < n(); ++j) {
      for (int k = 0; k < mm0_cart_count(K[j]); ++k) e += 0.5 * M[mo + k] * f[fo + k];
      fo += mm0_cart_count(F[j]);
      mo += mm0_cart_count(K[j]);
    }
    return e;
  }
};

// Cartesian moments of orders 0..K about c of point charges q at p:
// sum q d^a_x d^b_y d^c_z / (a! b! c!), d = p - c.
std::vector<double> cluster_moments(const std::vector<double>& q, const std::vector<double>& p,
                                    const double* c, int K) {
  const double fact[4] = {1, 1, 2, 6};
  std::vector<double> M(mm0_cart_count(K), 0.0);
  for (std::size_t s = 0; s < q.size(); ++s)
    for (int k = 0; k < mm0_cart_count(K); ++k) {
      const auto e = exponents(k);
      double t = q[s];
      for (int a = 0; a < 3; ++a)
        t *= std::pow(p[3 * s + a] - c[a], e[a]) / fact[e[a]];
      M[k] += t;
    }
  return M;
}

TEST(MmSiteFields, TwoChargesClosedForm) {
  Atoms s{{0.3, -0.2, 0.5, 1.9, 0.7, -1.1}, {1, 1}, {0, 0}, {0, 0}, {0.8, -0.3}};
  const std::vector<double> f = s.fields();
  const double R[3] = {0.3 - 1.9, -0.2 - 0.7, 0.5 + 1.1};
  const double r = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  EXPECT_NEAR(f[0], -0.3 / r, 1e-15);
  EXPECT_NEAR(f[4], 0.8 / r, 1e-15);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(f[1 + a], 0.3 * R[a] / (r * r * r), 1e-15);
    EXPECT_NEAR(f[5 + a], 0.8 * R[a] / (r * r * r), 1e-15);
  }
}

TEST(MmSiteFields, PointChargesOfAWaterDimerGiveTheCoulombSum) {
  Atoms s;
  s.x = {0.0, 0.0, 0.0, 1.81, 0.0, 0.1, -0.45, 1.75, -0.05,
         5.4, 0.3, 0.2, 6.0,  1.9, 0.4, 6.1,  -1.2, -0.3};
  s.M = {-0.82, 0.41, 0.41, -0.8, 0.39, 0.41};
  s.F.assign(6, 1);
  s.K.assign(6, 0);
  s.owner.assign(6, 0);
  double e = 0.0;
  std::vector<double> g(18, 0.0);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < i; ++j) {
      double d[3], r2 = 0.0;
      for (int a = 0; a < 3; ++a) {
        d[a] = s.x[3 * i + a] - s.x[3 * j + a];
        r2 += d[a] * d[a];
      }
      const double r = std::sqrt(r2), qq = s.M[i] * s.M[j];
      e += qq / r;
      for (int a = 0; a < 3; ++a) {
        g[3 * i + a] -= qq * d[a] / (r2 * r);
        g[3 * j + a] += qq * d[a] / (r2 * r);
      }
    }
  EXPECT_NEAR(s.energy(), e, 1e-12);
  const std::vector<double> f = s.fields();
  for (int j = 0; j < 6; ++j)
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(s.M[j] * f[4 * j + 1 + a], g[3 * j + a], 1e-12);
}

// Three atoms with moment orders 3, 2, 1 and field orders 4, 3, 2.
Atoms mixed_atoms() {
  Atoms s;
  s.x = {0.2, -0.4, 0.3, 2.6, 1.1, -0.8, -1.3, 2.2, 1.9};
  s.F = {4, 3, 2};
  s.K = {3, 2, 1};
  s.owner = {0, 0, 0};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < mm0_cart_count(s.K[j]); ++k)
      s.M.push_back(std::sin(1.3 * k + 0.7 * j + 0.2) * (k == 0 ? 0.6 : 0.3));
  return s;
}

TEST(MmSiteFields, EachOrderIsTheGradientOfTheOrderBelow) {
  Atoms s = mixed_atoms();
  const std::vector<double> f = s.fields();
  std::size_t fo = 0;
  for (int j = 0; j < s.n(); ++j) {
    for (int k = 1; k < mm0_cart_count(s.F[j]); ++k) {
      auto e = exponents(k);
      const int a = e[0] > 0 ? 0 : e[1] > 0 ? 1 : 2;
      --e[a];
      const int below = component_of(e);
      const double fd = test::central_difference(
          [&](double t) {
            Atoms m = s;
            m.x[3 * j + a] = t;
            return m.fields()[fo + below];
          },
          s.x[3 * j + a], 1e-3);
      EXPECT_NEAR(f[fo + k], fd, 1e-8 * (1.0 + std::fabs(fd))) << "atom " << j << " k " << k;
    }
    fo += mm0_cart_count(s.F[j]);
  }
}

TEST(MmSiteFields, MomentsStandForTheChargesTheyAreBuiltFrom) {
  // A compact cluster of charges about the origin, seen from a far probe.
  const std::vector<double> q = {0.7, -0.4, 0.25, -0.35};
  const std::vector<double> p = {0.03, -0.02, 0.01, -0.04, 0.02, 0.03,
                                 0.01, 0.04,  -0.03, 0.02, -0.03, -0.01};
  const double c[3] = {0.0, 0.0, 0.0};
  Atoms s;
  s.x = {0.0, 0.0, 0.0, 5.1, -3.2, 4.4};
  s.F = {0, 1};
  s.K = {3, 0};
  s.owner = {0, 0};
  s.M = cluster_moments(q, p, c, 3);
  s.M.push_back(0.0);
  const std::vector<double> f = s.fields();
  double phi = 0.0, e[3] = {0, 0, 0};
  for (std::size_t k = 0; k < q.size(); ++k) {
    double d[3], r2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      d[a] = s.x[3 + a] - p[3 * k + a];
      r2 += d[a] * d[a];
    }
    const double r = std::sqrt(r2);
    phi += q[k] / r;
    for (int a = 0; a < 3; ++a) e[a] -= q[k] * d[a] / (r2 * r);
  }
  // Omitted orders >= 4: about q d^4 / r^5, below 1e-10 here.
  EXPECT_NEAR(f[1], phi, 1e-10);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(f[2 + a], e[a], 1e-10);
}

TEST(MmSiteFields, MultipoleEnergyIsInvariantUnderRigidMotion) {
  // Each atom's moments are those of a small charge cluster about it, so
  // that moving the clusters with the atoms moves the moments exactly.
  const std::vector<double> q = {0.5, -0.3, 0.2};
  const std::vector<double> d = {0.3, 0.1, -0.2, -0.1, 0.25, 0.15, 0.05, -0.2, 0.3};
  const std::vector<double> x0 = {0.2, -0.4, 0.3, 2.6, 1.1, -0.8, -1.3, 2.2, 1.9, 1.0, -2.5, 0.4};
  const int K[4] = {3, 2, 1, 0};
  auto energy = [&](const std::vector<double>& x, const std::vector<double>& dd) {
    Atoms s;
    s.x = x;
    for (int j = 0; j < 4; ++j) {
      std::vector<double> p(9);
      for (int k = 0; k < 9; ++k) p[k] = x[3 * j + k % 3] + dd[k] * (1.0 + 0.3 * j);
      const std::vector<double> Mj = cluster_moments(q, p, &x[3 * j], K[j]);
      s.M.insert(s.M.end(), Mj.begin(), Mj.end());
      s.K.push_back(K[j]);
      s.F.push_back(K[j]);
      s.owner.push_back(0);
    }
    return s.energy();
  };
  std::vector<double> x = x0, dd = d;
  test::move_rigidly(x.data(), 4, 17u, {0.4, -1.3, 2.2});
  test::move_rigidly(dd.data(), 3, 17u, {0.0, 0.0, 0.0});
  const double e0 = energy(x0, d), e1 = energy(x, dd);
  EXPECT_GT(std::fabs(e0), 1e-3);
  EXPECT_NEAR(e1, e0, 1e-12);
}

TEST(MmSiteFields, PairsAreSplitByTheOwnerOfTheHigherAtom) {
  Atoms s = mixed_atoms();
  const std::vector<double> all = s.fields();
  // Owners other than this process's rank (0) contribute nothing here; the
  // two complementary assignments add up to the whole.
  Atoms a = s, b = s;
  a.owner = {1, 0, 1};
  b.owner = {0, 1, 0};
  const std::vector<double> fa = a.fields(), fb = b.fields();
  for (std::size_t k = 0; k < all.size(); ++k) EXPECT_NEAR(fa[k] + fb[k], all[k], 1e-13);
  Atoms none = s;
  none.owner = {1, 1, 1};
  for (double v : none.fields()) EXPECT_EQ(v, 0.0);
  Atoms one = s;
  std::vector<double> f(mm0_cart_count(4), 0.0);
  mm_cartesian_site_fields(f.data(), one.M.data(), one.x.data(), one.F.data(), one.K.data(),
                           one.owner.data(), 1);
  for (double v : f) EXPECT_EQ(v, 0.0);
}

} // namespace
} // namespace talvero::mm_site_fields_test
