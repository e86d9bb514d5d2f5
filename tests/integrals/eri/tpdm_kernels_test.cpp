// Two-particle density kernels against the formulas written out element by
// element, over a table of shell sizes; the unrestricted kernel with equal
// spins against the restricted one.
#include "integrals/eri/tpdm_kernels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace {

// A symmetric density over the functions of four shells (sizes n), m spin
// components, in the pair-block layout: block (x, y) element (i, j).
struct Density {
  std::array<int, 4> n, first;
  int N, m;
  std::vector<double> full; // N x N x m
  std::vector<std::vector<double>> blocks;
  Density(std::array<int, 4> sizes, int comps, unsigned seed) : n(sizes), m(comps) {
    N = 0;
    for (int s = 0; s < 4; ++s) first[s] = N, N += n[s];
    full.assign(static_cast<std::size_t>(N) * N * m, 0.0);
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int c = 0; c < m; ++c)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) full[(p * N + q) * m + c] = full[(q * N + p) * m + c] = u(g);
    blocks.resize(16);
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y)
        for (int j = 0; j < n[y]; ++j)
          for (int i = 0; i < n[x]; ++i)
            for (int c = 0; c < m; ++c) blocks[4 * x + y].push_back(at(first[x] + i, first[y] + j, c));
  }
  double at(int p, int q, int c) const { return full[(p * N + q) * m + c]; }
  const double* block(int x, int y) const { return blocks[4 * x + y].data(); }
};

TEST(TpdmKernels, MatchTheirFormulas) {
  const std::array<int, 4> sizes[] = {{1, 1, 1, 1}, {3, 1, 5, 3}, {5, 7, 3, 1}, {7, 7, 7, 7}};
  for (const auto& s : sizes) {
    const Density r(s, 1, 11), u(s, 2, 12);
    const int total = s[0] * s[1] * s[2] * s[3];
    std::vector<double> out_r(total, 0.5), out_u(total, 0.5), k_r(total, 0.5), k_u(total, 0.5);
    irec_tpdm_k_rhf(k_r.data(), r.block(0, 2), r.block(1, 2), r.block(0, 3), r.block(1, 3), s[0],
                    s[1], s[2], s[3]);
    irec_tpdm_k_uhf(k_u.data(), u.block(0, 2), u.block(1, 2), u.block(0, 3), u.block(1, 3), s[0],
                    s[1], s[2], s[3]);
    irec_tpdm_rhf(out_r.data(), r.block(0, 1), r.block(2, 3), r.block(0, 2), r.block(1, 2),
                  r.block(0, 3), r.block(1, 3), s[0], s[1], s[2], s[3]);
    irec_tpdm_uhf(out_u.data(), u.block(0, 1), u.block(2, 3), u.block(0, 2), u.block(1, 2),
                  u.block(0, 3), u.block(1, 3), s[0], s[1], s[2], s[3]);
    for (int l = 0; l < s[3]; ++l)
      for (int k = 0; k < s[2]; ++k)
        for (int j = 0; j < s[1]; ++j)
          for (int i = 0; i < s[0]; ++i) {
            const int a = r.first[0] + i, b = r.first[1] + j, c = r.first[2] + k, d = r.first[3] + l;
            const double kr =
                -4 * (r.at(a, c, 0) * r.at(b, d, 0) + r.at(b, c, 0) * r.at(a, d, 0));
            double ku = 0.0;
            for (int t = 0; t < 2; ++t)
              ku -= 2 * (u.at(a, c, t) * u.at(b, d, t) + u.at(b, c, t) * u.at(a, d, t));
            const double er = 0.5 + 16 * r.at(a, b, 0) * r.at(c, d, 0) + kr;
            const double eu =
                0.5 + 4 * (u.at(a, b, 0) + u.at(a, b, 1)) * (u.at(c, d, 0) + u.at(c, d, 1)) + ku;
            const int e = i + s[0] * (j + s[1] * (k + s[2] * l));
            EXPECT_NEAR(out_r[e], er, 1e-12);
            EXPECT_NEAR(out_u[e], eu, 1e-12);
            EXPECT_NEAR(k_r[e], 0.5 + kr, 1e-12);
            EXPECT_NEAR(k_u[e], 0.5 + ku, 1e-12);
          }
  }
}

TEST(TpdmKernels, EqualSpinsGiveTheRestrictedBlock) {
  const std::array<int, 4> s = {3, 5, 1, 3};
  const Density r(s, 1, 5);
  // Both spin components equal to the restricted density.
  Density u(s, 2, 5);
  for (int p = 0; p < r.N; ++p)
    for (int q = 0; q < r.N; ++q)
      for (int c = 0; c < 2; ++c) u.full[(p * r.N + q) * 2 + c] = r.at(p, q, 0);
  u.blocks.assign(16, {});  // blocks of the edited matrix
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      for (int j = 0; j < s[y]; ++j)
        for (int i = 0; i < s[x]; ++i)
          for (int c = 0; c < 2; ++c) u.blocks[4 * x + y].push_back(u.at(u.first[x] + i, u.first[y] + j, c));
  const int total = s[0] * s[1] * s[2] * s[3];
  std::vector<double> out_r(total, 0.0), out_u(total, 0.0);
  irec_tpdm_rhf(out_r.data(), r.block(0, 1), r.block(2, 3), r.block(0, 2), r.block(1, 2),
                r.block(0, 3), r.block(1, 3), s[0], s[1], s[2], s[3]);
  irec_tpdm_uhf(out_u.data(), u.block(0, 1), u.block(2, 3), u.block(0, 2), u.block(1, 2),
                u.block(0, 3), u.block(1, 3), s[0], s[1], s[2], s[3]);
  for (int e = 0; e < total; ++e) EXPECT_NEAR(out_u[e], out_r[e], 1e-12);
}

} // namespace
} // namespace talvero
