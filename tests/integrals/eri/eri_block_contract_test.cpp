// Block contraction over the whole range of the Boys argument: the (ss|ss)
// closed form, and blocks through d against the pair-list kernel (which
// takes its Boys values from gint_boys) at separations from zero to far;
// with the lists' non-zero terms built beforehand the same bits.
#include "integrals/eri/eri_kernels.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace eri_block_contract_test {
namespace {

class EriBlockContract : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(256, 4); }
};

// Two atoms of one shell set, the second at distance R along `dir`.
basis_rec* two_atoms(const shell_set_rec* set, double R, const double* dir,
                     std::vector<double>& xyz) {
  xyz = {0.2, -0.1, 0.3, 0.2 + R * dir[0], -0.1 + R * dir[1], 0.3 + R * dir[2]};
  const int index[2] = {0, 0};
  const shell_set_rec* const sets[1] = {set};
  return bas_build(2, index, sets, xyz.data());
}

// Contracted block (i la, j lb | k lc, l ld) of all shells of those L:
// shell quartet ((a nj + b) nk + c) nl + d, each of its spherical values.
// found: the kernel reads the lists' non-zero terms built beforehand;
// keep_ket, keep_bra: the shell pairs computed (null: all).
std::vector<double> block(const basis_rec* basis, int i, int la, int j, int lb, int k, int lc,
                          int l, int ld, bool found = false,
                          const unsigned char* keep_ket = nullptr,
                          const unsigned char* keep_bra = nullptr) {
  const shell_set_rec* const* S = basis->sets;
  const double* c = basis->coords;
  prim_pair_rec* bra = nullptr;
  prim_pair_rec* ket = nullptr;
  int nb = 0, nk = 0;
  const int shells =
      S[i]->l_count[la] * S[j]->l_count[lb] * S[k]->l_count[lc] * S[l]->l_count[ld];
  std::vector<double> out(
      static_cast<std::size_t>(shells) * (2 * la + 1) * (2 * lb + 1) * (2 * lc + 1) * (2 * ld + 1),
      0.0);
  gint_pairs_lblock(&bra, &nb, S[j], S[i], c + 3 * j, c + 3 * i, 0.0, lb, la, 0, 1);
  if (nb == 0) return out; // all pairs too far apart
  gint_pairexp_value(bra, S[j], S[i], c + 3 * j, c + 3 * i, nb, 0.0, lb, la);
  gint_pairs_lblock(&ket, &nk, S[l], S[k], c + 3 * l, c + 3 * k, 0.0, ld, lc, 0, 1);
  if (nk > 0) gint_pairexp_value(ket, S[l], S[k], c + 3 * l, c + 3 * k, nk, 0.0, ld, lc);
  std::fill(out.begin(), out.end(), -7.0);
  int2e_pair_terms tk, tb;
  if (found) {
    int2e_pair_terms_build(&tk, ket, nk, (2 * lc + 1) * (2 * ld + 1));
    int2e_pair_terms_build(&tb, bra, nb, (2 * la + 1) * (2 * lb + 1));
  }
  int2e_eri_block_contract(out.data(), nullptr, ket, bra, S[l], S[k], 0.0, S[j], S[i], nk, nb,
                           ld, lc, lb, la, found ? &tk : nullptr, found ? &tb : nullptr, keep_ket,
                           keep_bra);
  mem(bra, 0, -1);
  return out;
}

// The same quartet through shell-pair lists and int2e_eri_pairlist_kernel,
// for shells sa ... sd within their L (the first by default).
std::vector<double> pairlist_block(const basis_rec* basis, int i, int la, int j, int lb, int k,
                                   int lc, int l, int ld, int sa = 0, int sb = 0, int sc = 0,
                                   int sd = 0) {
  const shell_set_rec* const* S = basis->sets;
  const double* c = basis->coords;
  prim_pair_rec** tb = nullptr;
  prim_pair_rec** tk = nullptr;
  int *nb = nullptr, *nk = nullptr;
  gint_pairs_by_shell(&tb, &nb, S[j], S[i], c + 3 * j, c + 3 * i, 0.0, 0, 1);
  gint_pairexp_shellpairs(tb, S[j], S[i], c + 3 * j, c + 3 * i);
  gint_pairs_by_shell(&tk, &nk, S[l], S[k], c + 3 * l, c + 3 * k, 0.0, 0, 1);
  gint_pairexp_shellpairs(tk, S[l], S[k], c + 3 * l, c + 3 * k);
  const int xb = (S[i]->l_first[la] + sa) * S[j]->ns + S[j]->l_first[lb] + sb;
  const int xk = (S[k]->l_first[lc] + sc) * S[l]->ns + S[l]->l_first[ld] + sd;
  const int m1 = (2 * lc + 1) * (2 * ld + 1), m2 = (2 * la + 1) * (2 * lb + 1);
  std::vector<double> out(static_cast<std::size_t>(m1) * m2);
  int2e_eri_pairlist_kernel(out.data(), tk[xk], tb[xb], nk[xk], nb[xb], m1, 0.0, m2);
  mem(tb, 0, -1);
  return out;
}

// Normalised s functions of exponent a on two atoms R apart:
// (aa|bb) = 2 pi^(5/2) N^4 / (p q sqrt(p+q)) F_0(a R^2), p = q = 2a, with
// F_0(T) = sqrt(pi/T) erf(sqrt T) / 2; T across the Taylor grid, both sides
// of the switch to the asymptotic form (T = 36) and beyond.
TEST_F(EriBlockContract, SsssOverTheWholeBoysRangeMatchesClosedForm) {
  const double a = 1.1;
  const double N = std::pow(2.0 * a / M_PI, 0.75);
  shell_set_rec* set = test::make_shell_set({{0, {{a, N}}}});
  const double dir[3] = {1.0 / 3.0, 2.0 / 3.0, -2.0 / 3.0};
  for (const double T : {0.0, 1e-3, 0.0312, 0.47, 3.3, 12.97, 35.99, 36.01, 52.7, 99.0}) {
    std::vector<double> xyz;
    const basis_rec* basis = two_atoms(set, std::sqrt(T / a), dir, xyz);
    const double p = 2.0 * a;
    const double F0 = T < 1e-12 ? 1.0 : 0.5 * std::sqrt(M_PI / T) * std::erf(std::sqrt(T));
    const double expect =
        2.0 * std::pow(M_PI, 2.5) * N * N * N * N / (p * p * std::sqrt(2.0 * p)) * F0;
    const auto got = block(basis, 0, 0, 0, 0, 1, 0, 1, 0);
    EXPECT_NEAR(got[0], expect, 1e-14 * expect) << "T " << T;
  }
  mem(set, 0, -1);
}

// Blocks of s, p and d (Hermite orders up to 8) with bra and ket on one atom
// each or spanning both, at separations from coincident to far apart.
TEST_F(EriBlockContract, BlocksThroughDAgreeWithPairListKernelAtAllDistances) {
  shell_set_rec* set =
      test::make_shell_set({{0, {{1.3, 0.7}, {0.4, 0.5}}}, {1, {{0.9, 1.0}}}, {2, {{1.1, 1.0}}}});
  const double dir[3] = {2.0 / 3.0, -1.0 / 3.0, 2.0 / 3.0};
  const int atoms[][4] = {{0, 0, 1, 1}, {0, 1, 0, 1}, {1, 0, 1, 1}};
  for (const double R : {0.0, 0.6, 1.7, 3.2, 4.9, 6.6, 8.8}) {
    std::vector<double> xyz;
    const basis_rec* basis = two_atoms(set, R, dir, xyz);
    for (const auto& q : atoms)
      for (int la = 0; la <= 2; ++la)
        for (int lb = 0; lb <= 2; ++lb)
          for (int lc = 0; lc <= 2; ++lc)
            for (int ld = 0; ld <= 2; ++ld) {
              const auto got = block(basis, q[0], la, q[1], lb, q[2], lc, q[3], ld);
              const auto ref = pairlist_block(basis, q[0], la, q[1], lb, q[2], lc, q[3], ld);
              // The terms found beforehand give the same values bit for bit.
              ASSERT_EQ(block(basis, q[0], la, q[1], lb, q[2], lc, q[3], ld, true), got)
                  << "R " << R << " atoms " << q[0] << q[1] << q[2] << q[3] << " L " << la
                  << lb << lc << ld;
              double scale = 1e-300;
              for (double v : ref) scale = std::max(scale, std::fabs(v));
              for (std::size_t x = 0; x < ref.size(); ++x)
                ASSERT_NEAR(got[x], ref[x], 1e-12 * scale)
                    << "R " << R << " atoms " << q[0] << q[1] << q[2] << q[3] << " L " << la
                    << lb << lc << ld << " at " << x;
            }
  }
  mem(set, 0, -1);
}

// General contraction as in the correlation-consistent sets: two s and two p
// shells over shared exponents, so that a primitive pair feeds several
// shell pairs; every shell quartet of the group block against the pair-list
// kernel of its own shells; with shell pairs left out on either side the
// others keep their bits and the quartets left out are zero.
TEST_F(EriBlockContract, SharedExponentShellsAgreeWithPairListKernel) {
  // Shell pairs (a' 2 + b') kept on a side, as bit masks.
  const int masks[][2] = {{1, 8}, {6, 7}, {11, 15}, {15, 2}, {4, 0}};
  shell_set_rec* set = test::make_shell_set({{0, {{4.1, 0.3}, {1.3, 0.7}, {0.4, 0.5}}},
                                             {0, {{4.1, -0.2}, {1.3, 0.1}, {0.4, 0.9}}},
                                             {1, {{2.2, 0.4}, {0.6, 0.8}}},
                                             {1, {{2.2, -0.5}, {0.6, 1.0}}}});
  const double dir[3] = {-2.0 / 3.0, 2.0 / 3.0, 1.0 / 3.0};
  const int atoms[][4] = {{0, 0, 1, 1}, {0, 1, 0, 1}};
  for (const double R : {0.0, 1.9}) {
    std::vector<double> xyz;
    const basis_rec* basis = two_atoms(set, R, dir, xyz);
    for (const auto& q : atoms)
      for (int L = 0; L < 16; ++L) {
        const int la = L >> 3, lb = (L >> 2) & 1, lc = (L >> 1) & 1, ld = L & 1;
        const auto got = block(basis, q[0], la, q[1], lb, q[2], lc, q[3], ld);
        ASSERT_EQ(block(basis, q[0], la, q[1], lb, q[2], lc, q[3], ld, true), got)
            << "R " << R << " atoms " << q[0] << q[1] << q[2] << q[3] << " L " << la << lb << lc
            << ld;
        const std::size_t f = (2 * la + 1) * (2 * lb + 1) * (2 * lc + 1) * (2 * ld + 1);
        for (const auto& m : masks) {
          unsigned char kb[4], kk[4];
          for (int p = 0; p < 4; ++p) {
            kb[p] = (m[0] >> p) & 1;
            kk[p] = (m[1] >> p) & 1;
          }
          const auto part = block(basis, q[0], la, q[1], lb, q[2], lc, q[3], ld, true, kk, kb);
          for (int x = 0; x < 16; ++x) {
            const bool kept = kb[x >> 2] && kk[x & 3];
            for (std::size_t e = 0; e < f; ++e)
              ASSERT_EQ(part[x * f + e], kept ? got[x * f + e] : 0.0)
                  << "R " << R << " masks " << m[0] << " " << m[1] << " L " << la << lb << lc
                  << ld << " quartet " << x;
          }
        }
        for (int x = 0; x < 16; ++x) {
          const int sa = x >> 3, sb = (x >> 2) & 1, sc = (x >> 1) & 1, sd = x & 1;
          const auto ref =
              pairlist_block(basis, q[0], la, q[1], lb, q[2], lc, q[3], ld, sa, sb, sc, sd);
          double scale = 1e-300;
          for (double v : ref) scale = std::max(scale, std::fabs(v));
          for (std::size_t e = 0; e < f; ++e)
            ASSERT_NEAR(got[x * f + e], ref[e], 1e-12 * scale)
                << "R " << R << " atoms " << q[0] << q[1] << q[2] << q[3] << " L " << la << lb
                << lc << ld << " shells " << sa << sb << sc << sd << " at " << e;
        }
      }
  }
  mem(set, 0, -1);
}

} // namespace
}  // namespace eri_block_contract_test
} // namespace talvero
