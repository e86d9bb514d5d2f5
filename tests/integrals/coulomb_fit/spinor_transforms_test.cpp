// Real <-> two-spinor transforms of shell-pair and shell-quartet blocks,
// checked against a plain reference that forms the 2 x 2 spin matrix M of the
// components and sums U_s^H M_st U_t term by term over the coupling tables.
#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/eri/eri_kernels.hpp"

#include "integrals/one_electron/spinor_blocks.hpp"
#include "numeric/kernels/spinor_tables.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace talvero {
namespace spinor_transforms_test {
namespace {

using cd = std::complex<double>;
using cvec = std::vector<cd>;
using rvec = std::vector<double>;
const cd kI(0.0, 1.0);

double* raw(cvec& v) { return reinterpret_cast<double*>(v.data()); }

rvec random_real(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  rvec v(n);
  for (double& x : v) x = u(rng);
  return v;
}
cvec random_complex(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  cvec v(n);
  for (cd& z : v) z = {u(rng), u(rng)};
  return v;
}
cvec to_complex(const rvec& r) { return cvec(r.begin(), r.end()); }

// Stacked coupling table of l: U[s][mu + w kappa], s = 0 spin up, 1 down.
struct Coupling {
  int w = 0;
  cvec U[2];
};
Coupling coupling(int l) {
  const double *a = nullptr, *b = nullptr;
  spf_spin_orbit_tables(&a, &b, l);
  Coupling c;
  c.w = 2 * l + 1;
  const auto* za = reinterpret_cast<const cd*>(a);
  const auto* zb = reinterpret_cast<const cd*>(b);
  c.U[0].assign(za, za + 2 * c.w * c.w);
  c.U[1].assign(zb, zb + 2 * c.w * c.w);
  return c;
}

// P (2 w1 x 2 w2) = sum_st U_s(l1)^H M_st U_t(l2) with M_aa = S0 + iZ,
// M_bb = S0 - iZ, M_ab = -Y - iX, M_ba = Y - iX (Z empty: M = S0 1).
cvec reference_spinor(int l1, int l2, const cvec& S0, const cvec& Z, const cvec& X,
                      const cvec& Y) {
  const Coupling u1 = coupling(l1), u2 = coupling(l2);
  const int w1 = u1.w, w2 = u2.w;
  cvec P(4 * w1 * w2, 0.0);
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t)
      for (int p = 0; p < 2 * w1; ++p)
        for (int q = 0; q < 2 * w2; ++q) {
          cd sum = 0.0;
          for (int r = 0; r < w1; ++r)
            for (int c = 0; c < w2; ++c) {
              const int e = r + w1 * c;
              cd m = (s == t) ? S0[e] : 0.0;
              if (!Z.empty()) {
                if (s == 0 && t == 0) m += kI * Z[e];
                if (s == 1 && t == 1) m -= kI * Z[e];
                if (s == 0 && t == 1) m = -Y[e] - kI * X[e];
                if (s == 1 && t == 0) m = Y[e] - kI * X[e];
              }
              sum += std::conj(u1.U[s][r + w1 * p]) * m * u2.U[t][c + w2 * q];
            }
          P[p + 2 * w1 * q] += sum;
        }
  return P;
}

// The four j blocks of a 2 w1 x 2 w2 spinor block, and the reverse.
struct JBlocks {
  cvec b[4]; // (-,-), (+,-), (-,+), (+,+)
};
const int kRow0[4] = {0, 1, 0, 1}, kCol0[4] = {0, 0, 1, 1};
JBlocks split(const cvec& P, int l1, int l2) {
  JBlocks j;
  const int ld = 4 * l1 + 2;
  for (int k = 0; k < 4; ++k) {
    const int nr = kRow0[k] ? 2 * l1 + 2 : 2 * l1, nc = kCol0[k] ? 2 * l2 + 2 : 2 * l2;
    const int r0 = kRow0[k] ? 2 * l1 : 0, c0 = kCol0[k] ? 2 * l2 : 0;
    j.b[k].resize(nr * nc + 1); // +1: never empty, so data() is valid
    for (int c = 0; c < nc; ++c)
      for (int r = 0; r < nr; ++r) j.b[k][r + nr * c] = P[r0 + r + ld * (c0 + c)];
  }
  return j;
}
cvec join(const JBlocks& j, int l1, int l2) {
  const int ld = 4 * l1 + 2;
  cvec P(ld * (4 * l2 + 2));
  for (int k = 0; k < 4; ++k) {
    const int nr = kRow0[k] ? 2 * l1 + 2 : 2 * l1, nc = kCol0[k] ? 2 * l2 + 2 : 2 * l2;
    const int r0 = kRow0[k] ? 2 * l1 : 0, c0 = kCol0[k] ? 2 * l2 : 0;
    for (int c = 0; c < nc; ++c)
      for (int r = 0; r < nr; ++r) P[r0 + r + ld * (c0 + c)] = j.b[k][r + nr * c];
  }
  return P;
}

double max_diff(const cvec& a, const cvec& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}
double max_diff(const rvec& a, const rvec& b, double scale = 1.0) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - scale * b[i]));
  return d;
}

class SpinorTransforms : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 1); }
  std::mt19937_64 rng{20261217};
};

// s-s pair: U_a(0) = (1, 0), U_b(0) = (0, 1), so the spinor block is M itself.
TEST_F(SpinorTransforms, SShellPairIsTheSpinMatrix) {
  const double S0 = 0.7, Z = -0.3, X = 0.45, Y = 1.2;
  cvec out(4);
  int2e_spinor_blocks_from_real(raw(out), &S0, &Z, &X, &Y, 0, 0, 1);
  const cd want[4] = {S0 + kI * Z, Y - kI * X, -Y - kI * X, S0 - kI * Z}; // column-major
  for (int k = 0; k < 4; ++k) EXPECT_LT(std::abs(out[k] - want[k]), 1e-15) << k;
}

// Row layouts of the multi-block routines against the reference, with and
// without spin blocks.
TEST_F(SpinorTransforms, BlockRowsMatchReference) {
  const int count = 3;
  const std::pair<int, int> cases[] = {{0, 2}, {1, 1}, {3, 1}, {2, 4}, {4, 3}};
  for (const auto& [l1, l2] : cases) {
    const int nb = (2 * l1 + 1) * (2 * l2 + 1);
    rvec comp[4];
    for (rvec& c : comp) c = random_real(rng, count * nb);
    for (const bool spin : {false, true}) {
      cvec rows(count * 4 * nb), seq(count * 4 * nb);
      int2e_spinor_blocks_from_real(raw(rows), comp[0].data(), spin ? comp[1].data() : nullptr,
                                    spin ? comp[2].data() : nullptr,
                                    spin ? comp[3].data() : nullptr, l1, l2, count);
      // The same blocks one after another for the bra transform.
      rvec seqin[4];
      for (int k = 0; k < 4; ++k) {
        seqin[k].resize(count * nb);
        for (int i = 0; i < count; ++i)
          for (int e = 0; e < nb; ++e) seqin[k][i * nb + e] = comp[k][i + count * e];
      }
      int2e_spinor_bra_transform(raw(seq), seqin[0].data(), spin ? seqin[1].data() : nullptr,
                                 spin ? seqin[2].data() : nullptr,
                                 spin ? seqin[3].data() : nullptr, l1, l2, count);
      for (int i = 0; i < count; ++i) {
        cvec c[4];
        for (int k = 0; k < 4; ++k)
          for (int e = 0; e < nb; ++e) c[k].push_back(comp[k][i + count * e]);
        const cvec ref =
            reference_spinor(l1, l2, c[0], spin ? c[1] : cvec{}, c[2], c[3]);
        cvec got_row(4 * nb), got_seq(seq.begin() + i * 4 * nb, seq.begin() + (i + 1) * 4 * nb);
        for (int e = 0; e < 4 * nb; ++e) got_row[e] = rows[i + count * e];
        EXPECT_LT(max_diff(got_row, ref), 1e-13) << l1 << l2 << spin << i;
        EXPECT_LT(max_diff(got_seq, ref), 1e-13) << l1 << l2 << spin << i;
      }
    }
  }
}

// Shell pair, l1, l2 = 0..4: the scalar block (int1e_spinor_block) plus the
// spin part added by the back direction equals the reference spinor block;
// the forward directions return 2 S0, 2 Z, 2 X, 2 Y; a scalar-only block has
// no spin part and a spin-only block no scalar part; adding twice adds the
// spin part twice.
TEST_F(SpinorTransforms, ShellPairRoundTrip) {
  for (int l1 = 0; l1 <= 4; ++l1)
    for (int l2 = 0; l2 <= 4; ++l2) {
      const int nb = (2 * l1 + 1) * (2 * l2 + 1);
      const rvec S0 = random_real(rng, nb), Z = random_real(rng, nb), X = random_real(rng, nb),
                 Y = random_real(rng, nb);
      JBlocks j = split(cvec(4 * nb), l1, l2);
      rvec s0 = S0;
      int1e_spinor_block(raw(j.b[0]), raw(j.b[1]), raw(j.b[2]), raw(j.b[3]), s0.data(), l1, l2, 1);
      const cvec scalar = join(j, l1, l2);
      rvec z = Z, x = X, y = Y;
      int2e_spinor_block_transform(raw(j.b[0]), raw(j.b[1]), raw(j.b[2]), raw(j.b[3]), z.data(),
                                   x.data(), y.data(), l1, l2, 1);
      const cvec full = join(j, l1, l2);
      EXPECT_LT(max_diff(full, reference_spinor(l1, l2, to_complex(S0), to_complex(Z),
                                                to_complex(X), to_complex(Y))),
                1e-13)
          << l1 << l2;
      EXPECT_EQ(z, Z); // inputs of the back direction unchanged
      // Forward: 2 Z, 2 X, 2 Y and 2 S0; the j blocks stay as they are.
      int2e_spinor_block_transform(raw(j.b[0]), raw(j.b[1]), raw(j.b[2]), raw(j.b[3]), z.data(),
                                   x.data(), y.data(), l1, l2, 0);
      EXPECT_LT(max_diff(z, Z, 2.0), 1e-13) << l1 << l2;
      EXPECT_LT(max_diff(x, X, 2.0), 1e-13) << l1 << l2;
      EXPECT_LT(max_diff(y, Y, 2.0), 1e-13) << l1 << l2;
      EXPECT_EQ(join(j, l1, l2), full);
      int1e_spinor_block(raw(j.b[0]), raw(j.b[1]), raw(j.b[2]), raw(j.b[3]), s0.data(), l1, l2, 0);
      EXPECT_LT(max_diff(s0, S0, 2.0), 1e-13) << l1 << l2;
      // Scalar only: no spin part.
      JBlocks js = split(scalar, l1, l2);
      int2e_spinor_block_transform(raw(js.b[0]), raw(js.b[1]), raw(js.b[2]), raw(js.b[3]),
                                   z.data(), x.data(), y.data(), l1, l2, 0);
      for (const rvec* v : {&z, &x, &y})
        for (double e : *v) EXPECT_LT(std::abs(e), 1e-13) << l1 << l2;
      // Spin only: no scalar part.
      cvec spin(4 * nb);
      for (int e = 0; e < 4 * nb; ++e) spin[e] = full[e] - scalar[e];
      JBlocks jz = split(spin, l1, l2);
      int1e_spinor_block(raw(jz.b[0]), raw(jz.b[1]), raw(jz.b[2]), raw(jz.b[3]), s0.data(), l1, l2,
                         0);
      for (double e : s0) EXPECT_LT(std::abs(e), 1e-13) << l1 << l2;
      // Back direction once more on the full block: the spin part twice.
      rvec z2 = Z, x2 = X, y2 = Y;
      int2e_spinor_block_transform(raw(j.b[0]), raw(j.b[1]), raw(j.b[2]), raw(j.b[3]), z2.data(),
                                   x2.data(), y2.data(), l1, l2, 1);
      const cvec twice = join(j, l1, l2);
      for (int e = 0; e < 4 * nb; ++e)
        EXPECT_LT(std::abs(twice[e] - scalar[e] - 2.0 * spin[e]), 1e-13) << l1 << l2 << e;
    }
}

// Ket transform: row 2i from the components, row 2i + 1 from their complex
// conjugates; real components give two identical rows.
TEST_F(SpinorTransforms, KetRowsAndConjugates) {
  const std::pair<int, int> cases[] = {{1, 2}, {3, 0}};
  for (const auto& [l1, l2] : cases) {
    const int count = 2;
    const int nb = (2 * l1 + 1) * (2 * l2 + 1);
    cvec comp[4];
    for (cvec& c : comp) c = random_complex(rng, count * nb);
    cvec out(2 * count * 4 * nb);
    int2e_spinor_ket_transform(raw(out), raw(comp[0]), raw(comp[1]), raw(comp[2]), raw(comp[3]),
                               l1, l2, count);
    for (int i = 0; i < count; ++i)
      for (int conj = 0; conj < 2; ++conj) {
        cvec c[4];
        for (int k = 0; k < 4; ++k)
          for (int e = 0; e < nb; ++e) {
            const cd v = comp[k][i + count * e];
            c[k].push_back(conj ? std::conj(v) : v);
          }
        const cvec ref = reference_spinor(l1, l2, c[0], c[1], c[2], c[3]);
        cvec got(4 * nb);
        for (int e = 0; e < 4 * nb; ++e) got[e] = out[2 * i + conj + 2 * count * e];
        EXPECT_LT(max_diff(got, ref), 1e-13) << l1 << l2 << i << conj;
      }
    // Real components, scalar only.
    for (cd& z : comp[0]) z = z.real();
    int2e_spinor_ket_transform(raw(out), raw(comp[0]), nullptr, nullptr, nullptr, l1, l2, count);
    for (int i = 0; i < count; ++i)
      for (int e = 0; e < 4 * nb; ++e)
        EXPECT_EQ(out[2 * i + 2 * count * e], out[2 * i + 1 + 2 * count * e]) << i << e;
  }
}

// A window of j blocks: every element in it has the bits of the whole
// transform, for the bra and the ket transform and either kernel width.
TEST_F(SpinorTransforms, WindowedTransformsFormTheirElementsAsTheWholeOne) {
  const int count = 3;
  const std::pair<int, int> shells[] = {{0, 1}, {1, 1}, {2, 1}, {1, 3}};
  for (const bool wide : {true, false}) {
    int2e_wide_kernels(wide);
    for (const auto& [l1, l2] : shells) {
      const int nb = (2 * l1 + 1) * (2 * l2 + 1), m1 = 4 * l1 + 2, m2 = 4 * l2 + 2;
      rvec comp[4];
      for (rvec& c : comp) c = random_real(rng, count * nb);
      cvec ccomp[4];
      for (cvec& c : ccomp) c = random_complex(rng, count * nb);
      cvec bra_all(count * 4 * nb), ket_all(2 * count * 4 * nb);
      int2e_spinor_bra_transform(raw(bra_all), comp[0].data(), comp[1].data(), comp[2].data(),
                                 comp[3].data(), l1, l2, count);
      int2e_spinor_ket_transform(raw(ket_all), raw(ccomp[0]), raw(ccomp[1]), raw(ccomp[2]),
                                 raw(ccomp[3]), l1, l2, count);
      // j- and j+ rows and columns (l = 0 has only j+).
      const std::vector<std::pair<int, int>> rows = {{0, 2 * l1}, {2 * l1, m1}};
      const std::vector<std::pair<int, int>> cols = {{0, 2 * l2}, {2 * l2, m2}};
      for (const auto& [r0, r1] : rows)
        for (const auto& [c0, c1] : cols) {
          const spinor_window w{r0, r1, c0, c1};
          cvec bra(count * 4 * nb), ket(2 * count * 4 * nb);
          int2e_spinor_bra_transform(raw(bra), comp[0].data(), comp[1].data(), comp[2].data(),
                                     comp[3].data(), l1, l2, count, w);
          int2e_spinor_ket_transform(raw(ket), raw(ccomp[0]), raw(ccomp[1]), raw(ccomp[2]),
                                     raw(ccomp[3]), l1, l2, count, w);
          for (int q = c0; q < c1; ++q)
            for (int p = r0; p < r1; ++p) {
              const int e = p + m1 * q;
              for (int i = 0; i < count; ++i)
                EXPECT_EQ(bra[i * 4 * nb + e], bra_all[i * 4 * nb + e]) << l1 << l2 << wide;
              for (int i = 0; i < 2 * count; ++i)
                EXPECT_EQ(ket[i + 2 * count * e], ket_all[i + 2 * count * e]) << l1 << l2 << wide;
            }
        }
    }
  }
  int2e_wide_kernels(true);
}

// Shell quartet: bra spinor pairs from the four bra blocks of each ket group,
// then the ket transform over the four ket groups; with a null second group
// only the ket scalar group enters.
TEST_F(SpinorTransforms, QuartetMatchesTwoStageReference) {
  const int l1 = 1, l2 = 0, l3 = 2, l4 = 1;
  const int n12 = (2 * l1 + 1) * (2 * l2 + 1), n34 = (2 * l3 + 1) * (2 * l4 + 1);
  const int A = 4 * n12;
  rvec blk[16];
  const double* ptr[16];
  for (int k = 0; k < 16; ++k) {
    blk[k] = random_real(rng, n12 * n34);
    ptr[k] = blk[k].data();
  }
  for (const bool spin_ket : {true, false}) {
    const double* use[16];
    for (int k = 0; k < 16; ++k) use[k] = (!spin_ket && k >= 4) ? nullptr : ptr[k];
    cvec out(2 * A * 4 * n34);
    int2e_spinor_eri_transform(raw(out), use, l1, l2, l3, l4);
    // Bra stage per ket group and ket real pair.
    const int ngroup = spin_ket ? 4 : 1;
    std::vector<cvec> Bg(4, cvec(A * n34));
    for (int g = 0; g < ngroup; ++g)
      for (int k = 0; k < n34; ++k) {
        cvec c[4];
        for (int b = 0; b < 4; ++b)
          for (int e = 0; e < n12; ++e) c[b].push_back(blk[4 * g + b][e + n12 * k]);
        const cvec P = reference_spinor(l1, l2, c[0], c[1], c[2], c[3]);
        for (int a = 0; a < A; ++a) Bg[g][a + A * k] = P[a];
      }
    double worst = 0.0;
    for (int a = 0; a < A; ++a)
      for (int conj = 0; conj < 2; ++conj) {
        cvec c[4];
        for (int g = 0; g < ngroup; ++g)
          for (int k = 0; k < n34; ++k) {
            const cd v = Bg[g][a + A * k];
            c[g].push_back(conj ? std::conj(v) : v);
          }
        const cvec ref = reference_spinor(l3, l4, c[0], spin_ket ? c[1] : cvec{}, c[2], c[3]);
        for (int e = 0; e < 4 * n34; ++e)
          worst = std::max(worst, std::abs(out[2 * a + conj + 2 * A * e] - ref[e]));
      }
    EXPECT_LT(worst, 1e-12) << spin_ket;
  }
}

} // namespace
}  // namespace spinor_transforms_test
} // namespace talvero
