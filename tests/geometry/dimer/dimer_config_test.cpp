// Rigid-dimer placement: the configuration maps against directly rotated
// copies, parameter derivatives against central differences, and the
// fragment set-up against the input geometry's distances.
#include "geometry/dimer/dimer_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace dimer_config_test {
namespace {

using Vec = std::vector<double>;

// Rotation matrix of the unit quaternion (x, y, z, w), column-major, written
// out term by term.
void quaternion_matrix(double* R, const double* q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double m[9] = {x * x - y * y - z * z + w * w, 2 * (x * y + z * w), 2 * (x * z - y * w),
                       2 * (x * y - z * w), -x * x + y * y - z * z + w * w, 2 * (y * z + x * w),
                       2 * (x * z + y * w), 2 * (y * z - x * w), -x * x - y * y + z * z + w * w};
  for (int i = 0; i < 9; ++i) R[i] = m[i];
}

Vec random_vec(std::mt19937& rng, int n, double s = 1.0) {
  std::uniform_real_distribution<double> u(-s, s);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

TEST(DimerConfig, PlacementFromConfigurationIsTheRotatedCopy) {
  std::mt19937 rng(3);
  const int d = 4;
  Vec P = random_vec(rng, 3 * d), q = random_vec(rng, 7, 2.0);
  const double l = std::sqrt(q[3] * q[3] + q[4] * q[4] + q[5] * q[5] + q[6] * q[6]);
  Vec qn = q;
  for (int k = 3; k < 7; ++k) qn[k] /= l;
  double R[9];
  quaternion_matrix(R, qn.data() + 3);
  Vec X(3 * d), basis(16);
  opt_rigid_rotation_with_derivatives(X.data(), nullptr, nullptr, P.data(), q.data(), basis.data(),
                                      nullptr, 3, 3, d);
  for (int k = 0; k < d; ++k)
    for (int i = 0; i < 3; ++i) {
      const double ref = R[i] * P[3 * k] + R[3 + i] * P[3 * k + 1] + R[6 + i] * P[3 * k + 2] + q[i];
      EXPECT_NEAR(X[3 * k + i], ref, 1e-13);
    }
  // Parameters at the configuration reproduce the placement; they are zero
  // in the rotation part, and a direction maps linearly.
  Vec a(6), X2(3 * d), q2(7);
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q.data(), basis.data(),
                                      a.data(), 3, 3, -1);
  for (int j = 3; j < 6; ++j) EXPECT_EQ(a[j], 0.0);
  opt_rigid_rotation_with_derivatives(X2.data(), nullptr, nullptr, P.data(), q2.data(),
                                      basis.data(), a.data(), 3, 3, d);
  for (int i = 0; i < 3 * d; ++i) EXPECT_NEAR(X2[i], X[i], 1e-13);
  for (int k = 0; k < 7; ++k) EXPECT_NEAR(q2[k], k < 3 ? q[k] : qn[k], 1e-14);
}

TEST(DimerConfig, PointAndLinearKinds) {
  // kA = 1 keeps only t_z; an atom B sits at t whatever the orientation.
  Vec q = {0.3, -0.4, 2.5, 0.1, 0.2, 0.3, 0.4}, basis(16), a(1), X(3), P = {0, 0, 0};
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q.data(), basis.data(),
                                      a.data(), 1, 0, -1);
  EXPECT_EQ(a[0], 2.5);
  opt_rigid_rotation_with_derivatives(X.data(), nullptr, nullptr, P.data(), q.data(), basis.data(),
                                      nullptr, 1, 0, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(X[i], q[i]);
  // A linear B on its z axis points along the configuration's axis.
  Vec ql = {1, 2, 3, 0, 0.6, 0.8, 0}, Pl = {0, 0, -1.1, 0, 0, 1.1}, Xl(6);
  opt_rigid_rotation_with_derivatives(Xl.data(), nullptr, nullptr, Pl.data(), ql.data(),
                                      basis.data(), nullptr, 2, 2, 2);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(Xl[3 + i] - Xl[i], 2.2 * ql[3 + i], 1e-14);
}

// dX and d2X against central differences of the placement.
void check_derivatives(int kA, int kB) {
  std::mt19937 rng(11 + kB);
  const int d = 3, npar = kA + kB, nb = 3 * d;
  Vec P = random_vec(rng, nb), q = random_vec(rng, 7), basis(16), a(npar);
  if (kB == 2) q[6] = 0.0;
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q.data(), basis.data(),
                                      a.data(), kA, kB, -1);
  for (int j = kA; j < npar; ++j) a[j] = 0.1 * (j - kA + 1); // away from the reference
  Vec X(nb), dX(nb * npar), d2X(nb * npar * (npar + 1) / 2);
  auto place = [&](const Vec& ap, double* out, double* o1, double* o2) {
    Vec aw = ap;
    opt_rigid_rotation_with_derivatives(out, o1, o2, P.data(), nullptr, basis.data(), aw.data(),
                                        kA, kB, d);
  };
  place(a, X.data(), dX.data(), d2X.data());
  const double h = 1e-4;
  for (int p = 0; p < npar; ++p) {
    Vec ap = a, am = a, Xp(nb), Xm(nb), dXp(nb * npar), dXm(nb * npar);
    ap[p] += h, am[p] -= h;
    place(ap, Xp.data(), dXp.data(), nullptr);
    place(am, Xm.data(), dXm.data(), nullptr);
    for (int i = 0; i < nb; ++i) EXPECT_NEAR(dX[p * nb + i], (Xp[i] - Xm[i]) / (2 * h), 1e-7);
    for (int s = 0; s <= p; ++s)
      for (int i = 0; i < nb; ++i)
        EXPECT_NEAR(d2X[(p * (p + 1) / 2 + s) * nb + i],
                    (dXp[s * nb + i] - dXm[s * nb + i]) / (2 * h), 1e-7);
  }
}

TEST(DimerConfig, DerivativesMatchCentralDifferences) {
  check_derivatives(3, 3);
  check_derivatives(2, 2);
  check_derivatives(3, 2);
  check_derivatives(1, 0);
}

// All pair distances of two point lists agree.
void expect_same_distances(const Vec& a, const Vec& b, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double da = 0, db = 0;
      for (int c = 0; c < 3; ++c) {
        da += std::pow(a[3 * i + c] - a[3 * j + c], 2);
        db += std::pow(b[3 * i + c] - b[3 * j + c], 2);
      }
      EXPECT_NEAR(std::sqrt(da), std::sqrt(db), 1e-10);
    }
}

struct SetupCase {
  Vec coords;
  int nA, nB, kA, kB;
};

TEST(DimerConfig, SetupPlacesBackTheInputDimer) {
  const std::vector<SetupCase> cases = {
      // bent triatomic A, bent triatomic B
      {{0.1, 0.2, 0.3, 1.9, 0.1, 0.4, -0.4, 1.8, 0.2, 4.0, 3.0, 1.0, 5.2, 4.1, 1.3, 3.1, 4.4, 0.2},
       3, 3, 3, 3},
      // diatomic A, atom B: one linear and one point fragment
      {{0, 0, 0, 0.5, 1.0, 2.0, 3.0, -1.0, 4.0}, 2, 1, 2, 0},
      // two diatomics: A becomes non-linear in kind
      {{0, 0, 0, 0.5, 1.0, 2.0, 3.0, -1.0, 4.0, 4.0, 1.0, 3.5}, 2, 2, 3, 2},
      // atom A, bent triatomic B
      {{1, 1, 1, 0, 0, 5, 1.5, 0.2, 5.5, -0.2, 1.4, 6}, 1, 3, 1, 3},
  };
  for (const SetupCase& c : cases) {
    const int n = c.nA + c.nB;
    Vec X0(3 * n), u0(7), basis(16);
    double rA = 0, rB = 0;
    int kA = 0, kB = 0;
    opt_dimer_setup_fragments(X0.data(), c.coords.data(), u0.data(), &rA, &rB, &kA, &kB, c.nA,
                              c.nB);
    EXPECT_EQ(kA, c.kA);
    EXPECT_EQ(kB, c.kB);
    Vec placed = X0;
    opt_rigid_rotation_with_derivatives(placed.data() + 3 * c.nA, nullptr, nullptr,
                                        X0.data() + 3 * c.nA, u0.data(), basis.data(), nullptr,
                                        kA, kB, c.nB);
    expect_same_distances(placed, c.coords, n);
    if (kA == 1) { // an atom A stays at the origin
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(X0[i], 0.0, 1e-14);
    }
  }
}

TEST(DimerConfig, DistancesOfPointsAndVectors) {
  const Vec p = {0, 0, 0, 3, 4, 0, 0, 0, 1.5};
  EXPECT_DOUBLE_EQ(opt_min_pair_distance(p.data(), 3), 1.5);
  EXPECT_EQ(opt_min_pair_distance(p.data(), 1), 0.0);
  EXPECT_DOUBLE_EQ(opt_vec_distance_sq(p.data(), p.data() + 3, 3), 25.0);
}

} // namespace
}  // namespace dimer_config_test
} // namespace talvero
