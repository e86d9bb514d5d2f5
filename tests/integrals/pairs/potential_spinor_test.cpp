// Two-spinor potential matrices and pair densities of one atom pair.
// References for the matrices: the five real
// operator matrices of gint_prim_2c_multi (run with the large and small
// coefficients of each j combination) turned into spinor blocks shell pair by
// shell pair; the 2 x 2 spin matrix of s shells; Hermiticity under exchange of
// the two atoms with a nuclear potential; and, for a potential centred on the
// atom, the spin-orbit structure: diagonal in j and m_j, with the splitting
// of l.s (l/2 for j = l + 1/2, -(l+1)/2 for j = l - 1/2). The densities are
// the transpose of the matrices: sum over pairs of density . potential equals
// Re sum conj(D) W over both components, and the centre-derivative densities
// contracted with a fixed point-charge potential are the central differences
// of that energy.
#include "integrals/pairs/potential_spinor.hpp"

#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/spinor_blocks.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace talvero {
namespace potential_spinor_test {
namespace {

using cd = std::complex<double>;
using cvec = std::vector<cd>;
using Vec3 = std::array<double, 3>;

double* raw(cvec& v) { return reinterpret_cast<double*>(v.data()); }

// One shell: L and per primitive (exponent, large j-, small j-, large j+,
// small j+) coefficients.
struct Shell {
  int L;
  std::vector<std::array<double, 5>> prims;
};

// pick < 0: the four sets as given (sets 1..4 = large j-, small j-, large j+,
// small j+); pick 0 / 1: a two-set copy whose sets 1 and 2 are the large and
// small coefficients of j- / j+.
shell_set_rec* make_set(const std::vector<Shell>& shells, int pick) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    shell_input_rec& s = in[k];
    s = shell_input_rec{};
    s.L = shells[k].L;
    s.n = static_cast<int>(shells[k].prims.size());
    for (int p = 0; p < s.n; ++p) {
      const auto& q = shells[k].prims[p];
      s.exponent[p] = q[0];
      if (pick < 0) {
        for (int m = 0; m < 4; ++m) s.coef[m][p] = q[1 + m];
      } else {
        s.coef[0][p] = q[1 + 2 * pick];
        s.coef[1][p] = q[2 + 2 * pick];
      }
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

// Spinor blocks of one shell pair from the five real operator blocks:
// large-large from operator 0, small-small from operator 1 plus the spin part
// of operators 2, 3, 4 (z, x, y).
struct SpinorPair {
  int lA, lB;
  cvec q[8]; // large (-,-), (+,-), (-,+), (+,+), then small
  SpinorPair(int a, int b, std::vector<double> ops[5]) : lA(a), lB(b) {
    for (int k = 0; k < 8; ++k) q[k].assign(rows(k) * cols(k) + 1, 0.0);
    int1e_spinor_block(raw(q[0]), raw(q[1]), raw(q[2]), raw(q[3]), ops[0].data(), lA, lB, 1);
    int1e_spinor_block(raw(q[4]), raw(q[5]), raw(q[6]), raw(q[7]), ops[1].data(), lA, lB, 1);
    int2e_spinor_block_transform(raw(q[4]), raw(q[5]), raw(q[6]), raw(q[7]), ops[2].data(),
                                 ops[3].data(), ops[4].data(), lA, lB, 1);
  }
  int rows(int k) const { return (k & 1) ? 2 * lA + 2 : 2 * lA; }
  int cols(int k) const { return (k & 2) ? 2 * lB + 2 : 2 * lB; }
};

// Element (p, q) of complex matrix m of out (2 nfA x 2 nfB each).
cd element(const std::vector<double>& out, int m, int ldA, int ldB, int p, int q) {
  const std::size_t at = 2 * (static_cast<std::size_t>(m) * ldA * ldB + p + ldA * q);
  return {out[at], out[at + 1]};
}

class PotentialSpinor : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 1);
    mark = mem(nullptr, 8, 1);
  }
  void TearDown() override { mem(mark, 0, -1); }
  void* mark = nullptr;

  const std::vector<Shell> shellsA{
      {0, {{3.1, 0.4, 0.9, 0.5, 1.1}, {0.6, 0.7, 0.3, 0.8, 0.2}}},
      {1, {{1.7, 0.6, 1.3, -0.4, 0.7}, {0.5, 0.5, 0.6, 0.9, -0.3}}},
      {2, {{0.9, 1.0, 0.8, 0.6, 1.2}}},
  };
  // No p shell on B: blocks of an absent angular momentum are skipped.
  const std::vector<Shell> shellsB{
      {2, {{2.2, 0.3, 0.7, 0.8, 0.4}, {0.4, 0.9, -0.5, 0.2, 0.6}}},
      {0, {{1.1, 0.5, 1.4, 0.7, 0.9}}},
  };
  const Vec3 A0{0.1, -0.2, 0.3}, B0{-0.5, 0.4, 1.0};
};

// Random potentials, two sets: every quadrant of every shell pair equals the
// spinor transform of the real operator blocks computed with the coefficient
// sets of the quadrant's j values.
TEST_F(PotentialSpinor, QuadrantsMatchRealOperatorMatrices) {
  const int c = 2;
  shell_set_rec* setA = make_set(shellsA, -1);
  shell_set_rec* setB = make_set(shellsB, -1);
  shell_set_rec* jA[2] = {make_set(shellsA, 0), make_set(shellsA, 1)};
  shell_set_rec* jB[2] = {make_set(shellsB, 0), make_set(shellsB, 1)};
  prim_pair_rec* list = nullptr;
  int n = 0;
  gint_pairs_by_exponent(&list, &n, A0.data(), B0.data(), setA, setB, 0.0, 2, c, 0, 0);
  ASSERT_GT(n, 0);
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < n; ++k)
    for (int e = 0; e < c * gint_ncomp(list[k].Lsum); ++e) list[k].buf2[e] = u(rng);

  const int nfA = setA->nf, nfB = setB->nf, ldA = 2 * nfA, ldB = 2 * nfB;
  std::vector<double> out(4 * static_cast<std::size_t>(ldA) * ldB * c, 7.0);
  gint_prim_2c_spinor(list, n, A0.data(), B0.data(), setA, setB, out.data(), c);

  // Real operator matrices per j combination (sA, sB): 5c matrices each.
  std::vector<double> real[2][2];
  for (int sA = 0; sA < 2; ++sA)
    for (int sB = 0; sB < 2; ++sB) {
      real[sA][sB].assign(5 * c * static_cast<std::size_t>(nfA) * nfB, 0.0);
      gint_prim_2c_multi(list, nullptr, A0.data(), B0.data(), jA[sA], jB[sB], real[sA][sB].data(),
                         n, 5, c, 1);
    }
  double worst = 0.0, largest = 0.0;
  for (int s = 0; s < c; ++s)
    for (int i = 0; i < setB->ns; ++i)
      for (int j = 0; j < setA->ns; ++j) {
        const int lA = setA->shell_l[j], lB = setB->shell_l[i];
        const int fA = setA->shell_first[j], fB = setB->shell_first[i];
        const int wA = 2 * lA + 1, wB = 2 * lB + 1;
        for (int k = 0; k < 4; ++k) { // quadrant (j of A, j of B)
          const int sA = k & 1, sB = (k >> 1) & 1;
          std::vector<double> ops[5];
          for (int o = 0; o < 5; ++o) {
            const double* M = real[sA][sB].data() + static_cast<std::size_t>(5 * s + o) * nfA * nfB;
            for (int cc = 0; cc < wB; ++cc)
              for (int r = 0; r < wA; ++r) ops[o].push_back(M[fA + r + nfA * (fB + cc)]);
          }
          const SpinorPair ref(lA, lB, ops);
          const int r0 = 2 * fA + (sA ? 2 * lA : 0), c0 = 2 * fB + (sB ? 2 * lB : 0);
          for (int big = 0; big < 2; ++big) {
            const cvec& q = ref.q[4 * big + k];
            for (int cc = 0; cc < ref.cols(k); ++cc)
              for (int r = 0; r < ref.rows(k); ++r) {
                const cd got = element(out, 2 * s + big, ldA, ldB, r0 + r, c0 + cc);
                worst = std::max(worst, std::abs(got - q[r + ref.rows(k) * cc]));
                largest = std::max(largest, std::abs(got));
              }
          }
        }
      }
  EXPECT_GT(largest, 1e-2);
  EXPECT_LT(worst, 1e-12 * largest);
}

// s shells only: j = 1/2, one 2 x 2 block per shell pair; large-large is the
// plain potential matrix times the unit matrix, small-small the spin matrix
// [[S0 + iZ, -Y - iX], [Y - iX, S0 - iZ]] of the operator matrices.
TEST_F(PotentialSpinor, SShellsGiveTheSpinMatrix) {
  const std::vector<Shell> sa{{0, {{2.0, 0.1, 0.2, 0.4, 0.3}, {0.5, 0.2, 0.6, 0.7, 0.8}}}};
  const std::vector<Shell> sb{{0, {{1.2, 0.3, 0.3, 0.5, 0.9}}}, {0, {{0.3, 0.4, 0.1, 0.6, 1.1}}}};
  shell_set_rec* setA = make_set(sa, -1);
  shell_set_rec* setB = make_set(sb, -1);
  shell_set_rec* pA = make_set(sa, 1);
  shell_set_rec* pB = make_set(sb, 1);
  prim_pair_rec* list = nullptr;
  int n = 0;
  gint_pairs_by_exponent(&list, &n, A0.data(), B0.data(), setA, setB, 0.0, 2, 1, 0, 0);
  const double pos[3] = {0.3, 0.2, -0.4}, zeta = 0.0, weight = 3.0;
  int1e_potential_kernel(list, pos, &zeta, &weight, n, 1, 1);
  const int nfB = setB->nf;
  std::vector<double> out(4 * 2 * nfB * 2, 0.0), real(5 * nfB, 0.0);
  gint_prim_2c_spinor(list, n, A0.data(), B0.data(), setA, setB, out.data(), 1);
  gint_prim_2c_multi(list, nullptr, A0.data(), B0.data(), pA, pB, real.data(), n, 5, 1, 1);
  for (int b = 0; b < nfB; ++b) {
    const double S0 = real[b], T = real[nfB + b], Z = real[2 * nfB + b], X = real[3 * nfB + b],
                 Y = real[4 * nfB + b];
    EXPECT_GT(std::abs(Z) + std::abs(X) + std::abs(Y), 1e-4); // off-centre potential
    const cd large[2][2] = {{S0, 0.0}, {0.0, S0}};
    const cd small[2][2] = {{T + cd(0, Z), -Y - cd(0, X)}, {Y - cd(0, X), T - cd(0, Z)}};
    for (int p = 0; p < 2; ++p)
      for (int q = 0; q < 2; ++q) {
        EXPECT_LT(std::abs(element(out, 0, 2, 2 * nfB, p, 2 * b + q) - large[p][q]), 1e-13);
        EXPECT_LT(std::abs(element(out, 1, 2, 2 * nfB, p, 2 * b + q) - small[p][q]), 1e-13);
      }
  }
}

// Nuclear potential of two centres: the (B, A) matrices are the adjoints of
// the (A, B) ones, and the one-atom matrices are Hermitian.
TEST_F(PotentialSpinor, HermitianUnderExchangeOfAtoms) {
  shell_set_rec* setA = make_set(shellsA, -1);
  shell_set_rec* setB = make_set(shellsB, -1);
  const double pos[6] = {A0[0], A0[1], A0[2], 0.9, -0.6, 0.2};
  const double zeta[2] = {0.0, 0.0}, weight[2] = {6.0, 1.0};
  auto matrices = [&](const Vec3& P, const Vec3& Q, shell_set_rec* sP, shell_set_rec* sQ) {
    prim_pair_rec* list = nullptr;
    int n = 0;
    gint_pairs_by_exponent(&list, &n, P.data(), Q.data(), sP, sQ, 0.0, 2, 2, 0, 0);
    int1e_potential_kernel(list, pos, zeta, weight, n, 2, 1);
    // Sum of both centres' blocks into block 0.
    for (int k = 0; k < n; ++k) {
      const int len = gint_ncomp(list[k].Lsum);
      for (int e = 0; e < len; ++e) list[k].buf2[e] += list[k].buf2[len + e];
    }
    std::vector<double> out(16 * static_cast<std::size_t>(sP->nf) * sQ->nf);
    gint_prim_2c_spinor(list, n, P.data(), Q.data(), sP, sQ, out.data(), 1);
    mem(list, 0, -1);
    return out;
  };
  const int ldA = 2 * setA->nf, ldB = 2 * setB->nf;
  const auto AB = matrices(A0, B0, setA, setB);
  const auto BA = matrices(B0, A0, setB, setA);
  const auto AA = matrices(A0, A0, setA, setA);
  double worst = 0.0, worst_aa = 0.0, largest = 0.0;
  for (int m = 0; m < 2; ++m) {
    for (int p = 0; p < ldA; ++p)
      for (int q = 0; q < ldB; ++q) {
        const cd x = element(AB, m, ldA, ldB, p, q);
        largest = std::max(largest, std::abs(x));
        worst = std::max(worst, std::abs(x - std::conj(element(BA, m, ldB, ldA, q, p))));
      }
    for (int p = 0; p < ldA; ++p)
      for (int q = 0; q < ldA; ++q)
        worst_aa = std::max(worst_aa, std::abs(element(AA, m, ldA, ldA, p, q) -
                                               std::conj(element(AA, m, ldA, ldA, q, p))));
  }
  EXPECT_GT(largest, 1e-2);
  EXPECT_LT(worst, 1e-12);
  EXPECT_LT(worst_aa, 1e-12);
}

// A point charge on the atom itself: the small-small block of a p and of a d
// shell with itself is diagonal over the spinors, constant within each j,
// and its deviation from the j average splits as l.s does.
TEST_F(PotentialSpinor, CentralPotentialSplitsLikeSpinOrbit) {
  const std::vector<Shell> shells{{1, {{1.4, 0.8, 0.9, 0.8, 0.9}, {0.35, 0.4, 0.5, 0.4, 0.5}}},
                                  {2, {{0.8, 1.0, 0.7, 1.0, 0.7}}}};
  shell_set_rec* set = make_set(shells, -1);
  prim_pair_rec* list = nullptr;
  int n = 0;
  gint_pairs_by_exponent(&list, &n, A0.data(), A0.data(), set, set, 0.0, 2, 1, 0, 0);
  const double zeta = 0.0, weight = 4.0;
  int1e_potential_kernel(list, A0.data(), &zeta, &weight, n, 1, 1);
  const int ld = 2 * set->nf;
  std::vector<double> out(16 * static_cast<std::size_t>(set->nf) * set->nf);
  gint_prim_2c_spinor(list, n, A0.data(), A0.data(), set, set, out.data(), 1);
  for (int s = 0; s < set->ns; ++s) {
    const int l = set->shell_l[s], f = 2 * set->shell_first[s], w = 4 * l + 2;
    double off = 0.0, spread = 0.0;
    const double dm = element(out, 1, ld, ld, f, f).real();
    const double dp = element(out, 1, ld, ld, f + 2 * l, f + 2 * l).real();
    for (int p = 0; p < w; ++p)
      for (int q = 0; q < w; ++q) {
        const cd x = element(out, 1, ld, ld, f + p, f + q);
        if (p != q) off = std::max(off, std::abs(x));
        else spread = std::max(spread, std::abs(x - (p < 2 * l ? dm : dp)));
      }
    EXPECT_LT(off, 1e-12) << l;
    EXPECT_LT(spread, 1e-12) << l;
    const double mean = (2 * l * dm + (2 * l + 2) * dp) / (4 * l + 2);
    EXPECT_GT(std::abs(dp - mean), 1e-3) << l;
    EXPECT_NEAR((dm - mean) / (dp - mean), -(l + 1.0) / l, 1e-10) << l;
  }
}

// Adjoint identity between the density and the potential kernels for random
// complex large and small matrices and random potentials, two sets; the
// density kernel also links the pair buffers one after another.
TEST_F(PotentialSpinor, DensitiesAreTheTransposeOfTheMatrices) {
  const int c = 2;
  shell_set_rec* setA = make_set(shellsA, -1);
  shell_set_rec* setB = make_set(shellsB, -1);
  prim_pair_rec* list = nullptr;
  int n = 0;
  gint_pairs_by_exponent(&list, &n, A0.data(), B0.data(), setA, setB, 0.0, 2, c, 0, 0);
  ASSERT_GT(n, 1);
  const int ldA = 2 * setA->nf, ldB = 2 * setB->nf;
  const std::size_t msize = 2 * static_cast<std::size_t>(ldA) * ldB;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> D(2 * c * msize);
  for (double& x : D) x = u(rng);
  gint_prim_1e_stl_spinor(list, n, A0.data(), B0.data(), setA, setB, D.data(), c);
  std::vector<std::vector<double>> dens(n), pot(n);
  for (int k = 0; k < n; ++k) {
    const int len = gint_ncomp(list[k].Lsum);
    EXPECT_EQ(list[k].buf2, list[k].buf);
    EXPECT_EQ(list[k + 1].buf, list[k].buf + c * len);
    dens[k].assign(list[k].buf, list[k].buf + c * len);
    pot[k].resize(c * len);
    for (double& x : pot[k]) x = u(rng);
    list[k].buf2 = pot[k].data();
  }
  std::vector<double> W(2 * c * msize);
  gint_prim_2c_spinor(list, n, A0.data(), B0.data(), setA, setB, W.data(), c);
  for (int s = 0; s < c; ++s) {
    double lhs = 0.0, rhs = 0.0, scale = 0.0;
    for (int k = 0; k < n; ++k) {
      const int len = gint_ncomp(list[k].Lsum);
      for (int e = 0; e < len; ++e) {
        lhs += dens[k][s * len + e] * pot[k][s * len + e];
        scale += std::abs(dens[k][s * len + e] * pot[k][s * len + e]);
      }
    }
    // Re conj(D) W = re re + im im, both components of set s.
    for (std::size_t e = 0; e < 2 * msize; ++e) rhs += D[2 * s * msize + e] * W[2 * s * msize + e];
    EXPECT_GT(scale, 1e-2) << s;
    EXPECT_NEAR(lhs, rhs, 1e-12 * scale) << s;
  }
}

// Energy of the spinor densities of two sets in the potential of a fixed
// point charge: value kernel at displaced centres against the derivative
// kernel at the reference geometry, for all six centre coordinates.
TEST_F(PotentialSpinor, DensityDerivativesMatchCentralDifferences) {
  const int c = 2;
  shell_set_rec* setA = make_set(shellsA, -1);
  shell_set_rec* setB = make_set(shellsB, -1);
  const std::size_t msize = 8 * static_cast<std::size_t>(setA->nf) * setB->nf;
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> D(2 * c * msize);
  for (double& x : D) x = u(rng);
  const double C[3] = {0.4, 0.7, -0.3}, zeta = 0.0, weight = 2.0;
  // Per set: sum over pairs of (density vector q of the set) . V.
  auto contract = [&](const Vec3& P, const Vec3& Q, bool grad) {
    const int nvec = grad ? 6 : 1;
    prim_pair_rec* list = nullptr;
    int n = 0;
    gint_pairs_by_exponent(&list, &n, P.data(), Q.data(), setA, setB, 0.0, grad ? 3 : 2,
                           nvec * c, 0, 0);
    if (grad)
      gint_prim_1e_stl_spinor_grad(list, n, P.data(), Q.data(), setA, setB, D.data(), c);
    else
      gint_prim_1e_stl_spinor(list, n, P.data(), Q.data(), setA, setB, D.data(), c);
    std::vector<double> sum(nvec * c, 0.0);
    for (int k = 0; k < n; ++k) {
      const int len = gint_ncomp(list[k].Lsum);
      const std::vector<double> dens(list[k].buf, list[k].buf + nvec * c * len);
      int1e_potential_kernel(list + k, C, &zeta, &weight, 1, 1, 1);
      for (int q = 0; q < nvec * c; ++q)
        for (int e = 0; e < len; ++e) sum[q] += dens[q * len + e] * list[k].buf2[e];
    }
    mem(list, 0, -1);
    return sum;
  };
  const std::vector<double> g = contract(A0, B0, true);
  double size = 0.0;
  for (double x : g) size += std::abs(x);
  EXPECT_GT(size, 1e-2);
  const double h = 1e-4;
  for (int d = 0; d < 6; ++d) {
    Vec3 Ap = A0, Am = A0, Bp = B0, Bm = B0;
    (d < 3 ? Ap : Bp)[d % 3] += h;
    (d < 3 ? Am : Bm)[d % 3] -= h;
    const std::vector<double> ep = contract(Ap, Bp, false), em = contract(Am, Bm, false);
    for (int s = 0; s < c; ++s) {
      const double fd = (ep[s] - em[s]) / (2 * h);
      EXPECT_NEAR(g[6 * s + d], fd, 1e-7 * (1.0 + std::abs(fd))) << d << " set " << s;
    }
  }
}

} // namespace
}  // namespace potential_spinor_test
} // namespace talvero
