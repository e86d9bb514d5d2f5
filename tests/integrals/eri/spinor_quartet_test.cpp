// One shell-type quartet of two-spinor Coulomb integrals: the contracted
// block equals the brute-force sum over primitive quartets of the primitive
// spinor integrals (LL|LL, LL|SS, SS|LL, SS|SS) times the large and halved
// small coefficients of each spinor's j, for contracted shells of several
// angular momenta; lists that screen everything out give a zero block.
#include "integrals/eri/spinor_quartet.hpp"

#include "integrals/eri/eri_dirac.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include "spinor_inputs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace spinor_quartet_test {

using ShellIn = test::spinor_shell_input;

// Large (small = false) or halved small coefficient of spinor s of shell
// `shell` (set-local) at exponent e: j = L - 1/2 for the first 2L spinors.
double coef(const shell_set_rec* set, int e, int shell, int L, int s, bool small) {
  const long long x = static_cast<long long>(e) * set->ns + shell;
  const bool minus = L > 0 && s < 2 * L;
  if (small) return 0.5 * (minus ? set->c2[x] : set->c4[x]);
  return minus ? set->c1[x] : set->c3[x];
}

// The block by brute force over primitive quartets (value pair data p).
std::vector<double> brute_force(const spinor_quartet_pairs& p, const spinor_quartet_sets& q) {
  const int La = q.L[0], Lb = q.L[1], Lc = q.L[2], Ld = q.L[3];
  const int na = 4 * La + 2, nb = 4 * Lb + 2, nc = 4 * Lc + 2, nd = 4 * Ld + 2;
  const int per = na * nb * nc * nd * 2; // complex values of one shell quartet
  int K[4], first[4];
  for (int k = 0; k < 4; ++k) {
    K[k] = q.set[k]->l_count[q.L[k]];
    first[k] = q.set[k]->l_first[q.L[k]];
  }
  std::vector<double> out(static_cast<std::size_t>(2) * per * K[0] * K[1] * K[2] * K[3], 0.0);
  std::vector<double> prim(static_cast<std::size_t>(8) * per);
  double* type[4] = {prim.data(), prim.data() + 2 * per, prim.data() + 4 * per,
                     prim.data() + 6 * per};
  for (int kb = 0; kb < p.nbra; ++kb)
    for (int kk = 0; kk < p.nket; ++kk) {
      const prim_pair_rec &rb = p.bra[kb], &rk = p.ket[kk];
      std::fill(prim.begin(), prim.end(), 0.0);
      if (int2e_eri_dirac_prim(type[0], type[1], type[2], type[3], &rk, &rb, 0.0, Ld, Lc, Lb,
                               La) != 0)
        continue;
      // Exponents: bra first centre 2, second 1; ket first 4, second 3.
      const int ea = rb.ib, eb = rb.ia, ec = rk.ib, ed = rk.ia;
      for (int A = 0; A < K[0]; ++A)
        for (int B = 0; B < K[1]; ++B)
          for (int C = 0; C < K[2]; ++C)
            for (int D = 0; D < K[3]; ++D) {
              double* o = out.data() + 2LL * per * (((A * K[1] + B) * K[2] + C) * K[3] + D);
              for (int t = 0; t < 4; ++t) {
                const bool bra_small = t >= 2, ket_small = t % 2 == 1;
                for (int sa = 0; sa < na; ++sa)
                  for (int sb = 0; sb < nb; ++sb)
                    for (int sc = 0; sc < nc; ++sc)
                      for (int sd = 0; sd < nd; ++sd) {
                        const double w =
                            coef(q.set[0], ea, first[0] + A, La, sa, bra_small) *
                            coef(q.set[1], eb, first[1] + B, Lb, sb, bra_small) *
                            coef(q.set[2], ec, first[2] + C, Lc, sc, ket_small) *
                            coef(q.set[3], ed, first[3] + D, Ld, sd, ket_small);
                        const int at = 2 * (((sa * nb + sb) * nc + sc) * nd + sd);
                        for (int m = 0; m < 4; ++m) o[2 * at + m] += w * type[t][2 * at + m];
                      }
              }
            }
    }
  return out;
}

struct Case {
  const char* name;
  std::array<int, 4> L;
};

class SpinorQuartet : public ::testing::TestWithParam<Case> {};

TEST_P(SpinorQuartet, BlockIsTheBruteForceContractionOfPrimitiveQuartets) {
  test::init_runtime(64, 4);
  void* mark = mem(nullptr, 8, 1);
  // Every set has s, p and d shells; two contracted s and p shells on set 1.
  const shell_set_rec* s1 = test::spinor_contracted_set({{0, {{3.1, 0.6, 0.0, 0.7, 0.5}, {0.7, 0.5, 0.0, 0.4, 0.8}}},
                                      {0, {{1.2, 0.3, 0.0, 1.0, -0.6}}},
                                      {1, {{1.5, 0.7, 0.9, 0.5, -0.4}, {0.4, 0.4, 0.6, 0.3, 0.2}}},
                                      {1, {{0.9, 1.0, -0.3, 0.8, 0.7}}},
                                      {2, {{1.1, 0.9, 0.4, 0.6, 1.2}}}});
  const shell_set_rec* s2 = test::spinor_contracted_set({{0, {{2.0, 1.0, 0.0, 0.8, 0.3}}},
                                      {1, {{0.8, 0.6, 0.5, 1.0, 0.9}}},
                                      {2, {{1.4, 0.5, -0.7, 0.9, 0.4}}}});
  const double p1[3] = {0.1, -0.2, 0.3}, p2[3] = {0.5, 0.4, 1.1}, p3[3] = {-0.7, 0.6, -0.2},
               p4[3] = {0.3, -0.9, 0.5};
  const std::array<int, 4> L = GetParam().L;
  const spinor_quartet_sets q{{s1, s2, s2, s1}, {p1, p2, p3, p4}, {L[0], L[1], L[2], L[3]}};
  const spinor_quartet_pairs p = int2e_spinor_quartet_pairs(q, 0.0, false);
  ASSERT_GT(p.nbra, 0);
  ASSERT_GT(p.nket, 0);
  const long long n = int2e_spinor_quartet_size(q);
  std::vector<double> block(static_cast<std::size_t>(2 * n), 7.0);
  int2e_spinor_quartet_block(block.data(), p, q, 0.0);
  const std::vector<double> ref = brute_force(p, q);
  ASSERT_EQ(ref.size(), block.size());
  double worst = 0.0, largest = 0.0;
  for (std::size_t k = 0; k < ref.size(); ++k) {
    worst = std::max(worst, std::fabs(block[k] - ref[k]));
    largest = std::max(largest, std::fabs(ref[k]));
  }
  EXPECT_GT(largest, 1e-2);
  EXPECT_LT(worst, 1e-12 * std::max(1.0, largest));
  mem(mark, 0, -1);
}

INSTANTIATE_TEST_SUITE_P(Shells, SpinorQuartet,
                         ::testing::Values(Case{"ssss", {0, 0, 0, 0}}, Case{"psps", {1, 0, 1, 0}},
                                           Case{"pdsp", {1, 2, 0, 1}}, Case{"dpdp", {2, 1, 2, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Centres so far apart that no primitive pair survives the threshold: empty
// lists and a zero block.
TEST(SpinorQuartetScreening, FarPairsGiveAZeroBlock) {
  test::init_runtime(64, 4);
  void* mark = mem(nullptr, 8, 1);
  const shell_set_rec* s = test::spinor_contracted_set({{1, {{1.5, 0.7, 0.9, 0.5, -0.4}}}});
  const double a[3] = {0, 0, 0}, b[3] = {0, 0, 40.0};
  const spinor_quartet_sets q{{s, s, s, s}, {a, b, a, b}, {1, 1, 1, 1}};
  const spinor_quartet_pairs p = int2e_spinor_quartet_pairs(q, 1e-10, false);
  EXPECT_EQ(p.nbra + p.nket, 0);
  EXPECT_EQ(p.ket, nullptr);
  std::vector<double> block(static_cast<std::size_t>(2 * int2e_spinor_quartet_size(q)), 1.0);
  EXPECT_EQ(block.size(), 2u * 2 * 6 * 6 * 6 * 6);
  int2e_spinor_quartet_block(block.data(), p, q, 1e-10);
  EXPECT_EQ(*std::max_element(block.begin(), block.end()), 0.0);
  mem(mark, 0, -1);
}

} // namespace spinor_quartet_test
} // namespace talvero
