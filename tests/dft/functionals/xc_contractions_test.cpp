#include "dft/functionals/xc_contractions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace xc_contractions_test {
namespace {

// Full derivative tensors over the 8 variables (a0..a3, b0..b3) and the
// blocks packed from them with the entry lists of the block layout, written
// out here independently of the library's index helpers.
constexpr int kPair[10][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 1},
                              {1, 2}, {2, 2}, {1, 3}, {2, 3}, {3, 3}};
// d2ab (a ; b), alpha direction fastest in the gradient-gradient group.
constexpr int kAB[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {2, 0}, {3, 0}, {1, 1},
                            {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}};
constexpr int kTriple[20][3] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 1, 1},
                                {0, 1, 2}, {0, 2, 2}, {0, 1, 3}, {0, 2, 3}, {0, 3, 3},
                                {1, 1, 1}, {1, 1, 2}, {1, 2, 2}, {2, 2, 2}, {1, 1, 3},
                                {1, 2, 3}, {2, 2, 3}, {1, 3, 3}, {2, 3, 3}, {3, 3, 3}};
// (pair of the doubled spin ; index of the single spin) for d3aab; d3abb
// uses the same list as (index of a ; pair of b).
constexpr int kPS[40][3] = {
    {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {1, 1, 0},
    {1, 2, 0}, {2, 2, 0}, {1, 3, 0}, {2, 3, 0}, {3, 3, 0}, {0, 1, 1}, {0, 2, 1}, {0, 3, 1},
    {0, 1, 2}, {0, 2, 2}, {0, 3, 2}, {0, 1, 3}, {0, 2, 3}, {0, 3, 3}, {1, 1, 1}, {1, 2, 1},
    {2, 2, 1}, {1, 3, 1}, {2, 3, 1}, {3, 3, 1}, {1, 1, 2}, {1, 2, 2}, {2, 2, 2}, {1, 3, 2},
    {2, 3, 2}, {3, 3, 2}, {1, 1, 3}, {1, 2, 3}, {2, 2, 3}, {1, 3, 3}, {2, 3, 3}, {3, 3, 3}};

struct Tensors {
  double d1[8];
  double D2[8][8];
  double D3[8][8][8];
};

using Blocks = xc_deriv_blocks;

Tensors random_tensors(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Tensors t;
  for (double& v : t.d1) v = u(rng);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j <= i; ++j) t.D2[i][j] = t.D2[j][i] = u(rng);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= j; ++k) {
        const double v = u(rng);
        const int a[3] = {i, j, k};
        int perm[3] = {0, 1, 2};
        do {
          t.D3[a[perm[0]]][a[perm[1]]][a[perm[2]]] = v;
        } while (std::next_permutation(perm, perm + 3));
      }
  return t;
}

Blocks pack(const Tensors& t) {
  Blocks b;
  for (int i = 0; i < 4; ++i) {
    b.d1a[i] = t.d1[i];
    b.d1b[i] = t.d1[4 + i];
  }
  for (int e = 0; e < 10; ++e) {
    b.d2aa[e] = t.D2[kPair[e][0]][kPair[e][1]];
    b.d2bb[e] = t.D2[4 + kPair[e][0]][4 + kPair[e][1]];
  }
  for (int e = 0; e < 16; ++e) b.d2ab[e] = t.D2[kAB[e][0]][4 + kAB[e][1]];
  for (int e = 0; e < 20; ++e) {
    const int* x = kTriple[e];
    b.d3aaa[e] = t.D3[x[0]][x[1]][x[2]];
    b.d3bbb[e] = t.D3[4 + x[0]][4 + x[1]][4 + x[2]];
  }
  for (int e = 0; e < 40; ++e) {
    const int* x = kPS[e];
    b.d3aab[e] = t.D3[x[0]][x[1]][4 + x[2]];
    b.d3abb[e] = t.D3[x[2]][4 + x[0]][4 + x[1]];
  }
  return b;
}

using Vec8 = std::array<double, 8>;

Vec8 random_vec(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec8 v;
  for (double& x : v) x = u(rng);
  return v;
}

constexpr double kTol = 1e-13;

TEST(XcContractions, PairDotAndResponseContract) {
  std::mt19937_64 rng(1);
  for (int trial = 0; trial < 5; ++trial) {
    const Tensors t = random_tensors(rng);
    const Blocks b = pack(t);
    const Vec8 u = random_vec(rng), v = random_vec(rng);
    double dot = 0.0;
    for (int i = 0; i < 8; ++i) dot += u[i] * v[i];
    EXPECT_NEAR(xc_pair_dot(u.data(), u.data() + 4, v.data(), v.data() + 4, 1), dot, kTol);
    EXPECT_NEAR(xc_pair_dot(u.data(), u.data() + 4, v.data(), v.data() + 4, 0),
                u[0] * v[0] + u[4] * v[4], kTol);

    double oa[4], ob[4];
    xc_response_contract(oa, ob, b.d2aa, b.d2ab, b.d2bb, v.data(), v.data() + 4, 1);
    for (int i = 0; i < 8; ++i) {
      double s = 0.0;
      for (int j = 0; j < 8; ++j) s += t.D2[i][j] * v[j];
      EXPECT_NEAR(i < 4 ? oa[i] : ob[i - 4], s, kTol) << "component " << i;
    }
  }
}

TEST(XcContractions, ThirdOrderContraction) {
  std::mt19937_64 rng(2);
  for (int trial = 0; trial < 5; ++trial) {
    const Tensors t = random_tensors(rng);
    const Blocks b = pack(t);
    const Vec8 v = random_vec(rng);
    double aa[10], ab[16], bb[10];
    xc_response_contract3(aa, ab, bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, v.data(), v.data() + 4,
                          1);
    // K(x, y) = sum_z D3(x, y, z) v(z), checked through the packing lists.
    auto K = [&](int x, int y) {
      double s = 0.0;
      for (int z = 0; z < 8; ++z) s += t.D3[x][y][z] * v[z];
      return s;
    };
    for (int e = 0; e < 10; ++e) {
      EXPECT_NEAR(aa[e], K(kPair[e][0], kPair[e][1]), kTol) << "aa " << e;
      EXPECT_NEAR(bb[e], K(4 + kPair[e][0], 4 + kPair[e][1]), kTol) << "bb " << e;
    }
    for (int e = 0; e < 16; ++e) EXPECT_NEAR(ab[e], K(kAB[e][0], 4 + kAB[e][1]), kTol) << "ab " << e;

    // Contracting the result once more gives the double contraction.
    double qa[4], qb[4];
    xc_response_contract(qa, qb, aa, ab, bb, v.data(), v.data() + 4, 1);
    for (int x = 0; x < 8; ++x) {
      double s = 0.0;
      for (int y = 0; y < 8; ++y)
        for (int z = 0; z < 8; ++z) s += t.D3[x][y][z] * v[y] * v[z];
      EXPECT_NEAR(x < 4 ? qa[x] : qb[x - 4], s, 1e-12);
    }
  }
}

TEST(XcContractions, LocalFlagTouchesOnlyTheDensityElement) {
  std::mt19937_64 rng(3);
  const Tensors t = random_tensors(rng);
  const Blocks b = pack(t);
  const Vec8 v = random_vec(rng), w = random_vec(rng);
  constexpr double kOld = 77.0;

  double oa[4], ob[4];
  std::fill_n(oa, 4, kOld);
  std::fill_n(ob, 4, kOld);
  xc_response_contract(oa, ob, b.d2aa, b.d2ab, b.d2bb, v.data(), v.data() + 4, 0);
  EXPECT_NEAR(oa[0], t.D2[0][0] * v[0] + t.D2[0][4] * v[4], kTol);
  EXPECT_NEAR(ob[0], t.D2[4][0] * v[0] + t.D2[4][4] * v[4], kTol);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(oa[i], kOld);
    EXPECT_EQ(ob[i], kOld);
  }

  double aa[10], ab[16], bb[10];
  std::fill_n(aa, 10, kOld);
  std::fill_n(ab, 16, kOld);
  std::fill_n(bb, 10, kOld);
  xc_response_contract3(aa, ab, bb, b.d3aaa, b.d3aab, b.d3abb, b.d3bbb, v.data(), v.data() + 4, 0);
  EXPECT_NEAR(aa[0], t.D3[0][0][0] * v[0] + t.D3[0][0][4] * v[4], kTol);
  EXPECT_NEAR(ab[0], t.D3[0][4][0] * v[0] + t.D3[0][4][4] * v[4], kTol);
  EXPECT_NEAR(bb[0], t.D3[4][4][0] * v[0] + t.D3[4][4][4] * v[4], kTol);
  for (int e = 1; e < 10; ++e) {
    EXPECT_EQ(aa[e], kOld);
    EXPECT_EQ(bb[e], kOld);
  }
  for (int e = 1; e < 16; ++e) EXPECT_EQ(ab[e], kOld);

  double k2[16];
  std::fill_n(k2, 16, kOld);
  xc_closed_shell_kernel2(k2, b.d2aa, b.d2ab, 0);
  EXPECT_NEAR(k2[0], t.D2[0][0] + t.D2[0][4], kTol);
  for (int e = 1; e < 16; ++e) EXPECT_EQ(k2[e], kOld);

  double M[16], k3[4];
  for (int e = 0; e < 16; ++e) M[e] = 0.1 * (e + 1);
  std::fill_n(k3, 4, kOld);
  xc_closed_shell_kernel3_contract(k3, b.d3aaa, b.d3aab, M, 0);
  EXPECT_NEAR(k3[0], (t.D3[0][0][0] + 3.0 * t.D3[0][0][4]) * M[0], kTol);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(k3[i], kOld);

  // Energy and gradient terms with g = 0 see only density components.
  double sum = 0.5;
  xc_response_energy_point(&sum, b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, v.data(), v.data() + 4,
                           w.data(), w.data() + 4, 0);
  const double q0 = w[0], q4 = w[4];
  const double e_ref = 0.5 + t.d1[0] * v[0] + t.d1[4] * v[4] +
                       0.25 * (t.D2[0][0] * q0 * q0 + 2 * t.D2[0][4] * q0 * q4 +
                               t.D2[4][4] * q4 * q4);
  EXPECT_NEAR(sum, e_ref, kTol);
}

TEST(XcContractions, ClosedShellKernels) {
  std::mt19937_64 rng(4);
  for (int trial = 0; trial < 4; ++trial) {
    const Tensors t = random_tensors(rng);
    const Blocks b = pack(t);
    double k2[16];
    xc_closed_shell_kernel2(k2, b.d2aa, b.d2ab, 1);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(k2[4 * i + j], t.D2[i][j] + 0.5 * (t.D2[i][4 + j] + t.D2[j][4 + i]), kTol);

    double M[16];
    for (double& m : M) m = std::uniform_real_distribution<double>(-1, 1)(rng);
    double k3[4];
    xc_closed_shell_kernel3_contract(k3, b.d3aaa, b.d3aab, M, 1);
    // Direct sum; derivatives with three gradient indices are dropped.
    auto D3 = [&](int x, int y, int z) {
      const bool all_grad = x % 4 != 0 && y % 4 != 0 && z % 4 != 0;
      return all_grad ? 0.0 : t.D3[x][y][z];
    };
    for (int i = 0; i < 4; ++i) {
      double s = 0.0;
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
          s += (D3(i, j, k) + D3(i, j, 4 + k) + D3(i, k, 4 + j) + D3(j, k, 4 + i)) * M[4 * j + k];
      EXPECT_NEAR(k3[i], s, 1e-12) << "component " << i;
    }
  }
}

TEST(XcContractions, SingleEntryCases) {
  // d2ab with only (1;2) = 1.
  double d2aa[10] = {}, d2bb[10] = {}, d2ab[16] = {};
  d2ab[10] = 1.0;
  const double va[4] = {1.0, 2.0, 3.0, 4.0}, vb[4] = {5.0, 6.0, 7.0, 8.0};
  double oa[4], ob[4];
  xc_response_contract(oa, ob, d2aa, d2ab, d2bb, va, vb, 1);
  const double ea[4] = {0.0, vb[2], 0.0, 0.0}, eb[4] = {0.0, 0.0, va[1], 0.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(oa[i], ea[i]);
    EXPECT_EQ(ob[i], eb[i]);
  }
  // d2ab with only (2;1) = 1: symmetrised into out[6] and out[9].
  std::fill_n(d2ab, 16, 0.0);
  d2ab[8] = 1.0;
  double k2[16];
  xc_closed_shell_kernel2(k2, d2aa, d2ab, 1);
  for (int e = 0; e < 16; ++e) EXPECT_EQ(k2[e], e == 6 || e == 9 ? 0.5 : 0.0) << e;

  // The kernel-3 contraction never reads the pure-gradient triples.
  double d3aaa[20] = {}, d3aab[40] = {};
  for (int e = 10; e < 20; ++e) d3aaa[e] = 1e30;
  for (int e = 22; e < 40; ++e) d3aab[e] = 1e30;
  d3aab[0] = 1.0;
  double M[16] = {};
  M[0] = 1.0;
  double k3[4];
  xc_closed_shell_kernel3_contract(k3, d3aaa, d3aab, M, 1);
  EXPECT_EQ(k3[0], 3.0);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(k3[i], 0.0);
  for (int e = 0; e < 16; ++e) M[e] = 1.0;
  xc_closed_shell_kernel3_contract(k3, d3aaa, d3aab, M, 1);
  for (int i = 0; i < 4; ++i) EXPECT_LT(std::abs(k3[i]), 10.0);
}

TEST(XcContractions, ResponseEnergyAndGradientTerms) {
  std::mt19937_64 rng(5);
  for (int g = 0; g <= 1; ++g) {
    SCOPED_TRACE(g);
    const Tensors t = random_tensors(rng);
    const Blocks b = pack(t);
    const Vec8 p = random_vec(rng), q = random_vec(rng);
    const int nv = g ? 4 : 1;
    auto used = [nv](int x) { return x % 4 < nv; };

    // sum += d1 . p + 1/4 q D2 q
    double e_ref = 0.25;
    for (int x = 0; x < 8; ++x) {
      if (!used(x)) continue;
      e_ref += t.d1[x] * p[x];
      for (int y = 0; y < 8; ++y)
        if (used(y)) e_ref += 0.25 * q[x] * t.D2[x][y] * q[y];
    }
    double sum = 0.25;
    xc_response_energy_point(&sum, b.d1a, b.d1b, b.d2aa, b.d2ab, b.d2bb, p.data(), p.data() + 4,
                             q.data(), q.data() + 4, g);
    EXPECT_NEAR(sum, e_ref, 1e-12);

    // Gradient terms over three records 8 doubles apart.
    const int count = 3;
    std::vector<double> C[2], E[2], G[2];
    for (int s = 0; s < 2; ++s) {
      C[s].resize(8 * count);
      E[s].resize(8 * count);
      G[s].resize(8 * count);
      for (int i = 0; i < 8 * count; ++i) {
        C[s][i] = std::uniform_real_distribution<double>(-1, 1)(rng);
        E[s][i] = std::uniform_real_distribution<double>(-1, 1)(rng);
        G[s][i] = std::uniform_real_distribution<double>(-1, 1)(rng);
      }
    }
    double out[count + 1];
    out[count] = -5.0;
    const xc_gradient_point_operands v{p.data(),    p.data() + 4, q.data(),    q.data() + 4,
                                       C[0].data(), C[1].data(),  E[0].data(), E[1].data(),
                                       G[0].data(), G[1].data()};
    xc_gradient_point_terms(out, b, v, g, count);
    EXPECT_EQ(out[count], -5.0);
    for (int i = 0; i < count; ++i) {
      auto rec = [i](const std::vector<double>* a, int x) { return a[x / 4][8 * i + x % 4]; };
      double ref = 0.0;
      for (int x = 0; x < 8; ++x) {
        if (!used(x)) continue;
        double P = 0.0, Q = 0.0, R = 0.0;
        for (int y = 0; y < 8; ++y) {
          if (!used(y)) continue;
          P += t.D2[x][y] * p[y];
          R += t.D2[x][y] * q[y];
          for (int z = 0; z < 8; ++z)
            if (used(z)) Q += t.D3[x][y][z] * q[y] * q[z];
        }
        ref += (t.d1[x] + P + 0.25 * Q) * rec(C, x) + t.d1[x] * rec(E, x) + 0.5 * R * rec(G, x);
      }
      EXPECT_NEAR(out[i], ref, 1e-12) << "record " << i;
    }

    // count = 0 writes nothing.
    double none = 9.0;
    xc_gradient_point_terms(&none, b, v, g, 0);
    EXPECT_EQ(none, 9.0);
  }
}

} // namespace
}  // namespace xc_contractions_test
} // namespace talvero
