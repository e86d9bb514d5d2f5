// Atom blocks from pair coordinates: layout counts, the block values against
// a dense construction of hybrids and pi blocks written here, their
// symmetries (rotation, pi-vector sign and reflection, end exchange), and
// every derivative wrapper against five-point differences of the wrapper one
// order below, on a five-atom molecule with every kind of pair.
#include "models/dm_pair/dm_blocks.hpp"

#include "dm_model_data.hpp"
#include "finite_difference.hpp"
#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_block_kernels.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace dm_blocks_test {
namespace {

using Vec = std::vector<double>;
constexpr int kN = test::kDmPairN;
const int* const kFlags = test::kDmPairFlags;
constexpr double kMu[10] = {1, 2, 1, 2, 2, 1, 2, 2, 2, 1};

struct Fixture {
  int b = dm_count_nonzero(kFlags, kN);
  int L = dm_block_length(kFlags, kN);
  int P = dm_pair_count(kN, b, 0);
  Vec R = Vec(test::kDmPairXyz, test::kDmPairXyz + 3 * kN);
  Vec c, dc, dc2, W;
  Fixture() {
    c = test::random_vec(P, 11);
    for (int k = 0; k < b; ++k) c[k] = 0.9 + 0.4 * c[k]; // hybrid angles
    dc = test::random_vec(P, 12);
    dc2 = test::random_vec(P, 13);
    W = test::random_vec(L, 14);
  }
  Vec blocks(const Vec& x, const Vec& r) const {
    Vec B(L);
    dm_blocks(B.data(), x.data(), r.data(), kFlags, kN);
    return B;
  }
  // W . B with the trace weights of the flagged blocks.
  double weighted(const Vec& x, const Vec& r) const {
    const Vec B = blocks(x, r);
    double s = 0;
    for (int a = 0, o = 0; a < kN; o += kFlags[a] ? 10 : 1, ++a)
      for (int m = 0; m < (kFlags[a] ? 10 : 1); ++m)
        s += (kFlags[a] ? kMu[m] : 1.0) * W[o + m] * B[o + m];
    return s;
  }
  Vec along(const Vec& x, const Vec& d, double s) const {
    Vec y = x;
    for (int k = 0; k < P; ++k) y[k] += s * d[k];
    return y;
  }
  Vec moved(int k, double s) const {
    Vec r = R;
    r[k] += s;
    return r;
  }
};

// Dense 4 x 4 (row-major) from a packed block and back.
void unpack(double* M, const double* B) {
  for (int i = 0, m = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++m) M[4 * i + j] = M[4 * j + i] = B[m];
}

TEST(DmPairBlocks, LayoutCounts) {
  const int flags[3] = {1, 0, 1};
  EXPECT_EQ(dm_block_length(flags, 3), 21);
  EXPECT_EQ(dm_pair_count(3, 2, 0), 8);
}

// The blocks against hybrids and pi blocks built densely per pair, and the
// pi block's eigen structure: zero along the bond, g^2 + |q_perp|^2 along
// q_perp, g^2 in the remaining direction.
TEST(DmPairBlocks, ValuesMatchDenseConstruction) {
  test::init_runtime(4, 1);
  const Fixture f;
  const Vec B = f.blocks(f.c, f.R);
  // Dense 4 x 4 per atom (a plain atom uses entry 0).
  std::vector<double> dense(16 * kN, 0.0);
  std::vector<int> rank(kN), off(kN);
  for (int a = 0, r = 0, o = 0; a < kN; ++a) {
    rank[a] = r, off[a] = o;
    r += kFlags[a] ? 1 : 0;
    o += kFlags[a] ? 10 : 1;
  }
  int e = f.b;
  for (int i = 1; i < kN; ++i)
    for (int j = 0; j < i; ++j) {
      const double t = f.c[e];
      double u[3], n2 = 0; // unit vector from i to j, Cartesian
      for (int k = 0; k < 3; ++k) u[k] = f.R[3 * j + k] - f.R[3 * i + k], n2 += u[k] * u[k];
      for (double& x : u) x /= std::sqrt(n2);
      const double ub[3] = {u[2], u[0], u[1]};
      auto add_hybrid = [&](int atom, double sign) { // hybrid toward the partner
        const double th = f.c[rank[atom]];
        const double h[4] = {std::cos(th), sign * std::sin(th) * ub[0], sign * std::sin(th) * ub[1],
                             sign * std::sin(th) * ub[2]};
        for (int p = 0; p < 4; ++p)
          for (int q = 0; q < 4; ++q) dense[16 * atom + 4 * p + q] += t * t * h[p] * h[q];
      };
      if (kFlags[i]) add_hybrid(i, 1.0);  // i = R_b side: points along +u (toward j)
      if (kFlags[j]) add_hybrid(j, -1.0); // j points toward i
      if (!kFlags[i]) dense[16 * i] += t * t;
      if (!kFlags[j]) dense[16 * j] += t * t;
      if (kFlags[i] && kFlags[j]) {
        const double* q = &f.c[e + 1];
        const double g = q[0] * ub[0] + q[1] * ub[1] + q[2] * ub[2];
        double qp[3];
        for (int k = 0; k < 3; ++k) qp[k] = q[k] - g * ub[k];
        for (int atom : {i, j})
          for (int p = 0; p < 3; ++p)
            for (int s = 0; s < 3; ++s)
              dense[16 * atom + 4 * (p + 1) + s + 1] +=
                  g * g * ((p == s ? 1.0 : 0.0) - ub[p] * ub[s]) + qp[p] * qp[s];
      }
      e += kFlags[i] && kFlags[j] ? 4 : 1;
    }
  for (int a = 0; a < kN; ++a) {
    if (!kFlags[a]) {
      EXPECT_NEAR(B[off[a]], dense[16 * a], 1e-13);
      continue;
    }
    double M[16];
    unpack(M, &B[off[a]]);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(M[k], dense[16 * a + k], 1e-13) << a << " " << k;
  }
  // Pi alone: t = 0 and q with parts along and across the bond.
  const double Ra[3] = {0.3, -0.2, 0.4}, Rb[3] = {1.1, 0.9, -0.5}, cs[2] = {0.6, 0.8};
  const double q[3] = {0.3, -0.5, 0.7};
  double Ba[10], Bb[10];
  dm_pair2_blocks(Ba, Bb, {0.0, cs, cs, q}, Ra, Rb);
  double ub[3], n = 0;
  for (int k = 0; k < 3; ++k) n += (Ra[k] - Rb[k]) * (Ra[k] - Rb[k]);
  n = std::sqrt(n);
  ub[0] = (Ra[2] - Rb[2]) / n, ub[1] = (Ra[0] - Rb[0]) / n, ub[2] = (Ra[1] - Rb[1]) / n;
  const double g = q[0] * ub[0] + q[1] * ub[1] + q[2] * ub[2];
  double qp[3], qp2 = 0;
  for (int k = 0; k < 3; ++k) qp[k] = q[k] - g * ub[k], qp2 += qp[k] * qp[k];
  auto apply = [&](const double* v, double* out) {
    double M[16];
    unpack(M, Ba);
    for (int p = 0; p < 3; ++p) {
      out[p] = 0;
      for (int s = 0; s < 3; ++s) out[p] += M[4 * (p + 1) + s + 1] * v[s];
    }
  };
  double out[3];
  apply(ub, out);
  for (double x : out) EXPECT_NEAR(x, 0.0, 1e-14);
  apply(qp, out);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], (g * g + qp2) * qp[k], 1e-14);
  for (int m = 0; m < 10; ++m) EXPECT_EQ(Ba[m], Bb[m]);
  for (int m : {0, 1, 3, 6}) EXPECT_EQ(Ba[m], 0.0);
}

// Blocks rotate with the molecule (p components as a vector in z, x, y);
// the pi block does not see the sign of q or of its bond component; the
// two ends of a flagged pair exchange with the atoms.
TEST(DmPairBlocks, Symmetries) {
  test::init_runtime(4, 1);
  const Fixture f;
  const Vec B = f.blocks(f.c, f.R);
  // Rotation about a skew axis (Cartesian), applied to positions and q.
  const double ax[3] = {0.36, 0.48, 0.8}, ang = 0.7, co = std::cos(ang), si = std::sin(ang);
  double Q[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      Q[3 * i + j] = co * (i == j) + (1 - co) * ax[i] * ax[j] +
                     si * ((i == 1 && j == 0) - (i == 0 && j == 1)) * ax[2] +
                     si * ((i == 0 && j == 2) - (i == 2 && j == 0)) * ax[1] +
                     si * ((i == 2 && j == 1) - (i == 1 && j == 2)) * ax[0];
  // The rotation in the (z, x, y) order of the p functions.
  const int cart[3] = {2, 0, 1};
  double U[9];
  for (int p = 0; p < 3; ++p)
    for (int s = 0; s < 3; ++s) U[3 * p + s] = Q[3 * cart[p] + cart[s]];
  Vec R2(3 * kN), c2 = f.c;
  for (int a = 0; a < kN; ++a)
    for (int i = 0; i < 3; ++i) {
      R2[3 * a + i] = 0;
      for (int j = 0; j < 3; ++j) R2[3 * a + i] += Q[3 * i + j] * f.R[3 * a + j];
    }
  Vec c3 = f.c; // pi vectors negated or with the bond part reflected
  int e = f.b;
  for (int i = 1; i < kN; ++i)
    for (int j = 0; j < i; ++j) {
      if (kFlags[i] && kFlags[j]) {
        for (int p = 0; p < 3; ++p) {
          c2[e + 1 + p] = 0;
          for (int s = 0; s < 3; ++s) c2[e + 1 + p] += U[3 * p + s] * f.c[e + 1 + s];
        }
        double ub[3], n = 0, g = 0;
        for (int p = 0; p < 3; ++p)
          ub[p] = f.R[3 * j + cart[p]] - f.R[3 * i + cart[p]], n += ub[p] * ub[p];
        for (double& x : ub) x /= std::sqrt(n);
        for (int p = 0; p < 3; ++p) g += ub[p] * f.c[e + 1 + p];
        for (int p = 0; p < 3; ++p)
          c3[e + 1 + p] = (i % 2) ? -f.c[e + 1 + p] : f.c[e + 1 + p] - 2 * g * ub[p];
      }
      e += kFlags[i] && kFlags[j] ? 4 : 1;
    }
  const Vec B2 = f.blocks(c2, R2);
  EXPECT_LT(test::max_abs_difference(f.blocks(c3, f.R), B), 1e-14);
  for (int a = 0, o = 0; a < kN; o += kFlags[a] ? 10 : 1, ++a) {
    if (!kFlags[a]) {
      EXPECT_NEAR(B2[o], B[o], 1e-13);
      continue;
    }
    double M[16], M2[16], V[16] = {1, 0, 0, 0};
    unpack(M, &B[o]);
    unpack(M2, &B2[o]);
    for (int p = 0; p < 3; ++p)
      for (int s = 0; s < 3; ++s) V[4 * (p + 1) + s + 1] = U[3 * p + s];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double x = 0;
        for (int k = 0; k < 4; ++k)
          for (int l = 0; l < 4; ++l) x += V[4 * i + k] * M[4 * k + l] * V[4 * j + l];
        EXPECT_NEAR(M2[4 * i + j], x, 1e-13) << a << i << j;
      }
  }
  // End exchange of one flagged pair.
  const double Ra[3] = {0.3, -0.2, 0.4}, Rb[3] = {1.1, 0.9, -0.5};
  const double ca[2] = {std::cos(0.8), std::sin(0.8)}, cb[2] = {std::cos(1.3), std::sin(1.3)};
  const double q[3] = {0.3, -0.5, 0.7};
  double A1[10], B1[10], A2[10], Bx[10];
  dm_pair2_blocks(A1, B1, {0.7, ca, cb, q}, Ra, Rb);
  dm_pair2_blocks(A2, Bx, {0.7, cb, ca, q}, Rb, Ra);
  for (int m = 0; m < 10; ++m) {
    EXPECT_NEAR(A1[m], Bx[m], 1e-15);
    EXPECT_NEAR(B1[m], A2[m], 1e-15);
  }
}

// Each derivative wrapper against differences of the wrapper one order
// below (all Cartesian coordinates, or along the steps dc and dc2).
TEST(DmPairBlocks, DerivativesMatchDifferences) {
  test::init_runtime(8, 1);
  const Fixture f;
  const int n3 = 3 * kN, P = f.P, L = f.L, wide = P + 2;
  auto grad = [&](const Vec& x, const Vec& r) {
    Vec g(n3, 0.0);
    dm_blocks_grad(g.data(), f.W.data(), x.data(), r.data(), kFlags, kN);
    return g;
  };
  auto hess = [&](const Vec& x, const Vec& r) {
    Vec h(n3 * (n3 + 1) / 2, 0.0);
    dm_blocks_hess(h.data(), f.W.data(), x.data(), r.data(), kFlags, kN);
    return h;
  };
  auto dgeom = [&](const Vec& x, const Vec& r) {
    Vec J(n3 * L);
    dm_blocks_dgeom(J.data(), x.data(), r.data(), kFlags, kN);
    return J;
  };
  auto dcoord = [&](const Vec& x, const Vec& d, const Vec& r) {
    Vec B(L);
    dm_blocks_dcoord(B.data(), x.data(), d.data(), r.data(), kFlags, kN);
    return B;
  };
  auto coord_grad = [&](const Vec& x, const Vec& r) {
    Vec g(P, 0.0);
    dm_blocks_coord_grad(f.W.data(), g.data(), x.data(), r.data(), kFlags, kN);
    return g;
  };
  auto hessvec = [&](const Vec& x, const Vec& d, const Vec& r) {
    Vec g(P, 0.0);
    dm_blocks_coord_hessvec(f.W.data(), g.data(), x.data(), d.data(), r.data(), kFlags, kN);
    return g;
  };
  auto cross = [&](const Vec& x, const Vec& r) {
    Vec M(n3 * wide, 0.0);
    dm_blocks_cross(f.W.data(), M.data(), x.data(), r.data(), kFlags, wide, kN);
    return M;
  };
  // Rows of a Cartesian derivative matrix (3n rows of `width`) against the
  // differences of fn over each coordinate.
  auto rows = [&](const Vec& analytic, int width, const std::function<Vec(const Vec&)>& fn) {
    double worst = 0, scale = 1;
    for (int k = 0; k < n3; ++k) {
      const Vec d = test::central_difference_vector([&](double s) { return fn(f.moved(k, s)); });
      for (int l = 0; l < static_cast<int>(d.size()); ++l) {
        worst = std::max(worst, std::fabs(analytic[k * width + l] - d[l]));
        scale = std::max(scale, std::fabs(d[l]));
      }
    }
    return worst / scale;
  };
  auto along = [&](const Vec& analytic, const Vec& step, const std::function<Vec(const Vec&)>& fn) {
    const Vec d =
        test::central_difference_vector([&](double s) { return fn(f.along(f.c, step, s)); });
    double scale = 1;
    for (double x : d) scale = std::max(scale, std::fabs(x));
    return test::max_abs_difference(analytic, d) / scale;
  };
  auto hess_rows = [&](const Vec& h) { // packed to dense rows
    Vec D(n3 * n3);
    for (int p = 0; p < n3; ++p)
      for (int q = 0; q <= p; ++q) D[p * n3 + q] = D[q * n3 + p] = h[p * (p + 1) / 2 + q];
    return D;
  };
  Vec coordg_fd(P);
  for (int k = 0; k < P; ++k) {
    Vec e(P, 0.0);
    e[k] = 1;
    coordg_fd[k] = test::central_difference_vector(
        [&](double s) { return Vec{f.weighted(f.along(f.c, e, s), f.R)}; })[0];
  }
  Vec wgrad_fd(n3);
  for (int k = 0; k < n3; ++k)
    wgrad_fd[k] = test::central_difference_vector(
        [&](double s) { return Vec{f.weighted(f.c, f.moved(k, s))}; })[0];

  Vec d2B(L), dJ(n3 * L), gd(n3, 0.0), hd(n3 * (n3 + 1) / 2, 0.0), third(P, 0.0),
      Md(n3 * wide, 0.0);
  dm_blocks_d2coord(d2B.data(), f.c.data(), f.dc.data(), f.dc2.data(), f.R.data(), kFlags, kN);
  dm_blocks_dgeom_dcoord(dJ.data(), f.c.data(), f.dc.data(), f.R.data(), kFlags, kN);
  dm_blocks_grad_dcoord(gd.data(), f.W.data(), f.dc.data(), f.c.data(), f.R.data(), kFlags, kN);
  dm_blocks_hess_dcoord(hd.data(), f.W.data(), f.dc.data(), f.c.data(), f.R.data(), kFlags, kN);
  dm_blocks_coord_third(f.W.data(), third.data(), f.c.data(), f.dc.data(), f.dc2.data(), f.R.data(),
                        kFlags, kN);
  dm_blocks_cross_dcoord(f.W.data(), Md.data(), f.c.data(), f.dc.data(), f.R.data(), kFlags, wide,
                         kN);
  const struct {
    const char* name;
    double deviation;
  } cases[] = {
      {"dgeom", rows(dgeom(f.c, f.R), L, [&](const Vec& r) { return f.blocks(f.c, r); })},
      {"grad", test::max_abs_difference(grad(f.c, f.R), wgrad_fd)},
      {"hess", rows(hess_rows(hess(f.c, f.R)), n3, [&](const Vec& r) { return grad(f.c, r); })},
      {"dcoord",
       along(dcoord(f.c, f.dc, f.R), f.dc, [&](const Vec& x) { return f.blocks(x, f.R); })},
      {"d2coord", along(d2B, f.dc2, [&](const Vec& x) { return dcoord(x, f.dc, f.R); })},
      {"dgeom_dcoord", along(dJ, f.dc, [&](const Vec& x) { return dgeom(x, f.R); })},
      {"coord_grad", test::max_abs_difference(coord_grad(f.c, f.R), coordg_fd)},
      {"coord_hessvec",
       along(hessvec(f.c, f.dc, f.R), f.dc, [&](const Vec& x) { return coord_grad(x, f.R); })},
      {"coord_third", along(third, f.dc2, [&](const Vec& x) { return hessvec(x, f.dc, f.R); })},
      {"cross", rows(cross(f.c, f.R), wide, [&](const Vec& r) { return coord_grad(f.c, r); })},
      {"cross_dcoord", along(Md, f.dc, [&](const Vec& x) { return cross(x, f.R); })},
      {"grad_dcoord", along(gd, f.dc, [&](const Vec& x) { return grad(x, f.R); })},
      {"hess_dcoord", along(hd, f.dc, [&](const Vec& x) { return hess(x, f.R); })},
  };
  for (const auto& c : cases) EXPECT_LT(c.deviation, 1e-9) << c.name;
  // Columns behind the pair coordinates stay untouched.
  const Vec M = cross(f.c, f.R);
  for (int k = 0; k < n3; ++k) {
    EXPECT_EQ(M[k * wide + P], 0.0);
    EXPECT_EQ(M[k * wide + P + 1], 0.0);
  }
  // Translation invariance: the gradient sums to zero per axis, Hessian
  // blocks (k, l) sum to zero over l.
  const Vec g = grad(f.c, f.R), H = hess_rows(hess(f.c, f.R));
  for (int m = 0; m < 3; ++m) {
    double s = 0;
    for (int a = 0; a < kN; ++a) s += g[3 * a + m];
    EXPECT_NEAR(s, 0.0, 1e-13);
    for (int p = 0; p < n3; ++p) {
      double h = 0;
      for (int a = 0; a < kN; ++a) h += H[p * n3 + 3 * a + m];
      EXPECT_NEAR(h, 0.0, 1e-12);
    }
  }
}

TEST(DmPairBlocks, Pair2HessianCheck) {
  const double Ra[3] = {0.3, -0.2, 0.4}, Rb[3] = {1.1, 0.9, -0.5};
  const double ca[2] = {std::cos(0.8), std::sin(0.8)}, cb[2] = {std::cos(1.3), std::sin(1.3)};
  const double q[3] = {0.3, -0.5, 0.7};
  const Vec Wa = test::random_vec(10, 21), Wb = test::random_vec(10, 22);
  testing::internal::CaptureStdout();
  const double worst = dm_test_pair2_grad(Wa.data(), Wb.data(), {0.7, ca, cb, q}, Ra, Rb);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_LT(worst, std::ldexp(1.0, -32)); // the step 2^-16 squared
  EXPECT_NE(out.find("exx:"), std::string::npos);
  EXPECT_NE(out.find("max="), std::string::npos);
}

// Pure s (theta = 0) and pure p (theta = pi/2) hybrids, and a single atom.
TEST(DmPairBlocks, EdgeCases) {
  test::init_runtime(4, 1);
  const double Ra[3] = {0.3, -0.2, 0.4}, Rb[3] = {1.1, 0.9, -0.5};
  const double pure_s[2] = {1.0, 0.0}, pure_p[2] = {0.0, 1.0};
  double Ba[10], Bb[10];
  dm_pair1_blocks(Ba, Bb, {0.8, pure_s}, Ra, Rb);
  EXPECT_EQ(Ba[0], 0.8 * 0.8);
  EXPECT_EQ(Bb[0], 0.8 * 0.8);
  for (int m = 1; m < 10; ++m) EXPECT_EQ(Bb[m], 0.0);
  dm_pair1_blocks(Ba, Bb, {0.8, pure_p}, Ra, Rb);
  for (int m : {0, 1, 3, 6}) EXPECT_EQ(Bb[m], 0.0);
  EXPECT_NEAR(Bb[2] + Bb[5] + Bb[9], 0.8 * 0.8, 1e-15);
  // One atom: its block is zeroed, the Jacobian is 3 x 10 zeros.
  const int one[1] = {1};
  const double c[1] = {0.5}, R[3] = {0, 0, 0};
  double B[10], J[30];
  for (double& x : B) x = 7;
  for (double& x : J) x = 7;
  dm_blocks(B, c, R, one, 1);
  dm_blocks_dgeom(J, c, R, one, 1);
  for (double x : B) EXPECT_EQ(x, 0.0);
  for (double x : J) EXPECT_EQ(x, 0.0);
}

} // namespace
}  // namespace dm_blocks_test
} // namespace talvero
