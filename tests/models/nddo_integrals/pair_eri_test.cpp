// Two-electron terms of an atom pair in the bond frame: the reflection
// symmetries of the bond frame, the R-derivatives against central
// differences, the limits of the pair correction (no two-centre terms and
// no overlap: nothing; far apart: the two-centre terms alone), the stop
// on a key whose record count does not fit its functions; a pair of single
// s functions against the general path bit for bit.
#include "models/nddo_integrals/pair_eri.hpp"

#include "nddo_records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvero {
namespace pair_eri_test {
namespace {

using Vec = std::vector<double>;

struct EriTypePair {
  int tf, ts;  // types of the first and the second atom
};
// C-O (l up to 2, v sets on both), H-C (no v set on H), C-C.
constexpr EriTypePair kPairs[] = {{1, 2}, {0, 1}, {1, 1}};

std::size_t eri_pair_at(int i, int j) {
  const std::size_t a = static_cast<std::size_t>(std::max(i, j)), b = static_cast<std::size_t>(std::min(i, j));
  return a * (a + 1) / 2 + b;
}
std::size_t eri_super_at(int p, int q, int r, int s) {
  const std::size_t P = eri_pair_at(p, q), Q = eri_pair_at(r, s);
  return std::max(P, Q) * (std::max(P, Q) + 1) / 2 + std::min(P, Q);
}

struct EriPairFixture {
  std::unique_ptr<nddo_data_rec> data = test::nddo_test_record();
  int L[2], L2[2], n;
  const nddo_pair_rec* pair;
  const nddo_onecentre_rec* one[2];
  explicit EriPairFixture(const EriTypePair& p) {
    const int t[2] = {p.tf, p.ts};
    n = 0;
    for (int a = 0; a < 2; ++a) {
      L[a] = data->atom_type[t[a]].L;
      L2[a] = data->atom_type[t[a]].Lv;
      n += (L[a] + 1) * (L[a] + 1) + (L2[a] + 1) * (L2[a] + 1);
      one[a] = &data->onecentre[t[a]];
    }
    pair = &data->pair[nddo_pair_index(p.tf, p.ts)];
  }
  std::size_t size() const {
    const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
    return np * (np + 1) / 2;
  }
  Vec bond_frame(double R) const {
    Vec V(size(), -7.0);
    nddo_pair_eri_bond_frame(V.data(), pair, L[0], L[1], R, L2[0], L2[1], 0);
    return V;
  }
  Vec correction(double R, const nddo_pair_rec* p = nullptr) const {
    Vec V(size(), -7.0);
    nddo_pair_eri_orthogonalised(V.data(), nullptr, one[0], one[1], p ? p : pair, L[0], R, L[1],
                                 L2[0], L2[1]);
    return V;
  }
  // Signs of the pair functions under the reflection y -> -y (flip_x 0)
  // or x -> -x (1): order k cos components and sin components.
  std::vector<int> signs(int flip_x) const {
    std::vector<int> s;
    const int ls[4] = {L[0], L[1], L2[0], L2[1]};
    for (int set = 0; set < 4; ++set)
      for (int l = 0; l <= ls[set]; ++l)
        for (int p = 0; p < 2 * l + 1; ++p) {
          const int k = (p + 1) / 2;
          const bool sine = p > 0 && p % 2 == 0;
          const int parity = k % 2 ? -1 : 1;
          s.push_back(flip_x ? (sine ? -parity : parity) : (sine ? -1 : 1));
        }
    return s;
  }
};

// Largest element that a reflection would flip.
double eri_odd_part(const Vec& V, const std::vector<int>& s, int n) {
  double m = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t)
          if (s[p] * s[q] * s[r] * s[t] < 0) m = std::max(m, std::fabs(V[eri_super_at(p, q, r, t)]));
  return m;
}

double eri_largest(const Vec& V) {
  double m = 0.0;
  for (double x : V) m = std::max(m, std::fabs(x));
  return m;
}

TEST(NddoPairEri, BondFrameReflectionsAndRadialDerivatives) {
  test::init_runtime(64, 8);
  for (const EriTypePair& p : kPairs) {
    const EriPairFixture f(p);
    const Vec V = f.bond_frame(2.2), C = f.correction(2.2);
    EXPECT_GT(eri_largest(V), 0.01);
    EXPECT_GT(eri_largest(C), 1e-4);
    for (int flip : {0, 1}) {
      EXPECT_LT(eri_odd_part(V, f.signs(flip), f.n), 1e-15) << p.tf << p.ts << " " << flip;
      EXPECT_LT(eri_odd_part(C, f.signs(flip), f.n), 1e-13) << p.tf << p.ts << " " << flip;
    }
    double d1 = 1.0, d2 = 1.0;
    const std::string out = test::capture_stdout([&] {
      d1 = nddo_check_pair_radial_deriv(f.pair, f.L[0], f.L[1], f.L2[0], f.L2[1], 2.2);
      d2 = nddo_check_pair_orthogonalised_radial_deriv(f.one[0], f.one[1], f.pair, f.L[0], f.L[1],
                                                       f.L2[0], 2.2, f.L2[1]);
    });
    EXPECT_LT(d1, 1e-8) << p.tf << p.ts;
    EXPECT_LT(d2, 1e-8) << p.tf << p.ts;
    EXPECT_NE(out.find("Vr:"), std::string::npos);
  }
}

TEST(NddoPairEri, LimitsOfThePairCorrection) {
  test::init_runtime(64, 8);
  const EriPairFixture f(kPairs[0]);
  // Without two-centre terms and overlap: the one-centre terms of both
  // atoms come back unchanged and the correction vanishes.
  const auto empty = std::make_unique<nddo_pair_rec>();
  const Vec none = f.correction(2.0, empty.get());
  EXPECT_LT(eri_largest(none), 1e-14);
  // Far apart the overlap vanishes and the correction is the two-centre
  // terms alone.
  const Vec far = f.correction(45.0), V = f.bond_frame(45.0);
  double diff = 0.0;
  for (std::size_t k = 0; k < V.size(); ++k) diff = std::max(diff, std::fabs(far[k] - V[k]));
  EXPECT_LT(diff, 1e-12);
  EXPECT_GT(eri_largest(V), 1e-12);
  // A key whose record count does not fit stops the run naming it.
  const auto r = test::run_in_child([&] {
    test::init_runtime(64, 8);
    auto broken = test::nddo_test_record();
    broken->pair[nddo_pair_index(1, 2)].nterm[nddo_pair_key_find("gvovoijij")] -= 1;
    Vec W(f.size());
    nddo_pair_eri_bond_frame(W.data(), &broken->pair[nddo_pair_index(1, 2)], f.L[0], f.L[1], 2.0,
                             f.L2[0], f.L2[1], 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("gvovoijij has"), std::string::npos) << r.out;
}

// A pair of single s functions (H-H) takes the correction without the
// general path's work arrays: the same bits, value and R-derivative, at
// short and long distances, with and without the one-centre terms; a key
// whose record count does not fit stops the run naming it as before.
TEST(NddoPairEri, PairOfSFunctionsGivesTheGeneralPathsBits) {
  test::init_runtime(64, 8);
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  const EriPairFixture f({0, 0});
  ASSERT_EQ(f.n, 2);
  auto bare = test::nddo_test_record();
  bare->onecentre[0].ngoooo = 0;
  const nddo_onecentre_rec* const ones[] = {f.one[0], &bare->onecentre[0]};
  for (const nddo_onecentre_rec* one : ones)
    for (double R : {0.7, 1.45, 2.9, 8.0})
      for (bool deriv : {false, true}) {
        Vec fast(6, -7.0), dfast(6, -7.0), general(6, -5.0), dgeneral(6, -5.0);
        nddo_pair_eri_orthogonalised(fast.data(), deriv ? dfast.data() : nullptr, one, one, f.pair,
                                     0, R, 0, -1, -1);
        nddo_pair_eri_orthogonalised_general(general.data(), deriv ? dgeneral.data() : nullptr,
                                             one, one, f.pair, 0, R, 0, -1, -1);
        for (int e = 0; e < 6; ++e) {
          EXPECT_EQ(bits(fast[e]), bits(general[e])) << R << " " << deriv << " " << e;
          if (deriv) {
            EXPECT_EQ(bits(dfast[e]), bits(dgeneral[e])) << R << " " << e;
          }
        }
      }
  const auto r = test::run_in_child([&] {
    test::init_runtime(64, 8);
    auto broken = test::nddo_test_record();
    broken->pair[nddo_pair_index(0, 0)].nterm[nddo_pair_key_find("gooooijij")] += 1;
    Vec W(6);
    nddo_pair_eri_orthogonalised(W.data(), nullptr, &broken->onecentre[0], &broken->onecentre[0],
                                 &broken->pair[nddo_pair_index(0, 0)], 0, 1.4, 0, -1, -1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("gooooijij has 2 values"), std::string::npos) << r.out;
}

TEST(NddoPairEri, PackedRowOfIndex) {
  for (int i = 0; i < 3000; i += 7)
    for (int j : {0, i / 2, i}) EXPECT_EQ(nddo_packed_row_of_index(static_cast<long long>(i) * (i + 1) / 2 + j), i);
}

} // namespace
}  // namespace pair_eri_test
} // namespace talvero
