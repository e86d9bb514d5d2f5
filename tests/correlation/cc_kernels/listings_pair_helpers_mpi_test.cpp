// Amplitude listings and pair-record helpers on any process count: the
// largest-amplitude lists equal a brute-force selection from the dense
// record, the sorted pair diagonals (with a NaN) are sorted into a total
// order, and the subspace copies, domain masks and the back-transformation
// of two pair indices equal their dense formulas.
#include "correlation/cc_kernels/cc_listings.hpp"
#include "correlation/cc_kernels/pair_record_helpers.hpp"

#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace talvero::listings_pair_helpers_tests {
namespace listings_pair_helpers_mpi_test {
namespace {

using namespace test::cc;

constexpr int no = 3, nv = 4;

// What the master prints while every process runs the collective call.
std::string printed(const std::function<void()>& call) {
  if (run_state.master) return test::capture_stdout(call);
  call();
  return {};
}

std::string line(const char* fmt, int a, int b, int c, int d, double x) {
  char s[96];
  std::snprintf(s, sizeof s, fmt, a, b, c, d, x);
  return s;
}

TEST(ListingsMpi, LargestAmplitudesAreTheLargestOfTheRecord) {
  const Tensor T = random_tensor({nv, nv, no, no}, 1), S = random_tensor({nv, no}, 2);
  const int h = 2, K = 7;
  const double t = 0.3;
  // Brute force: positions by decreasing magnitude, cut at K and at t.
  auto order = [](const Tensor& X) {
    std::vector<std::size_t> p(X.size());
    std::iota(p.begin(), p.end(), 0);
    std::stable_sort(p.begin(), p.end(), [&](std::size_t a, std::size_t b) { return std::fabs(X.v[a]) > std::fabs(X.v[b]); });
    return p;
  };
  std::string doubles, singles, ion;
  const auto pd = order(T), ps = order(S);
  for (int e = 0; e < K && std::fabs(T.v[pd[e]]) >= t; ++e) {
    const std::size_t g = pd[e];
    const int a = int(g % nv), b = int(g / nv % nv), i = int(g / (nv * nv) % no), j = int(g / (nv * nv * no));
    doubles += line(" %2d,%2d -> %3d,%3d : %10.7lf\n", h + i + 1, h + j + 1, h + no + a + 1, h + no + b + 1, T.v[g]);
  }
  for (int e = 0; e < K && std::fabs(S.v[ps[e]]) >= t; ++e) {
    const std::size_t g = ps[e];
    char s[96];
    std::snprintf(s, sizeof s, " %2d    -> %3d     : %10.7lf\n", h + int(g / nv) + 1, h + no + int(g % nv) + 1, S.v[g]);
    singles += s;
    std::snprintf(s, sizeof s, " %2d    -> *     : %10.7lf\n", h + int(g) + 1, S.v[g]);
    ion += s;
  }
  std::string got_d, got_s, got_i, got_none;
  run_on_records({{rec::test::t_T, T}, {rec::test::t_S, S, false}}, 0, [&] {
    got_d = printed([&] { dcc_list_largest_doubles(rec::test::t_T, h, no, nv, K, t); });
    got_none = printed([&] { dcc_list_largest_doubles(rec::test::t_T, h, no, nv, 1000, 2.0); });
    got_s = printed([&] { dcc_list_largest_singles(rec::test::t_S, h, no, nv, K, t); });
    got_i = printed([&] { dcc_list_largest_ionization(rec::test::t_S, h, no * nv, K, t); });
  });
  if (run_state.master) {
    EXPECT_EQ(got_d, doubles);
    EXPECT_EQ(got_s, singles);
    EXPECT_EQ(got_i, ion);
    EXPECT_EQ(got_none, "");
  }
}

// A pair and its mirror image hold equal amplitudes up to their last bits,
// which depend on the order of the sums (the process count): the lines come
// by printed magnitude and then by position, on any process count.
TEST(ListingsMpi, AmplitudesEqualAsPrintedComeByPosition) {
  Tensor T({nv, nv, no, no}), S({nv, no});
  const double up = std::nextafter(0.25, 1.0), down = std::nextafter(0.125, 0.0);
  T(1, 0, 2, 0) = -0.25; // position 33, in slice 0
  T(0, 1, 0, 2) = -up;   // position 100, in slice 2: larger in its last bit
  T(2, 3, 2, 1) = 0.125; // position 94, in slice 1
  T(3, 2, 1, 2) = down;  // position 123, in slice 2: smaller in its last bit
  S(1, 0) = 0.5;
  S(0, 2) = std::nextafter(0.5, 1.0);
  const std::string doubles = line(" %2d,%2d -> %3d,%3d : %10.7lf\n", 3, 1, 5, 4, -0.25) +
                              line(" %2d,%2d -> %3d,%3d : %10.7lf\n", 1, 3, 4, 5, -up) +
                              line(" %2d,%2d -> %3d,%3d : %10.7lf\n", 3, 2, 6, 7, 0.125) +
                              line(" %2d,%2d -> %3d,%3d : %10.7lf\n", 2, 3, 7, 6, down);
  const std::string singles = "  1    ->   5     :  0.5000000\n"
                              "  3    ->   4     :  0.5000000\n";
  std::string got_d, got_s;
  run_on_records({{rec::test::t_T, T}, {rec::test::t_S, S, false}}, 0, [&] {
    got_d = printed([] { dcc_list_largest_doubles(rec::test::t_T, 0, no, nv, 8, 0.1); });
    got_s = printed([] { dcc_list_largest_singles(rec::test::t_S, 0, no, nv, 8, 0.1); });
  });
  if (run_state.master) {
    EXPECT_EQ(got_d, doubles);
    EXPECT_EQ(got_s, singles);
  }
}

TEST(ListingsMpi, RecordBlocksAndSortedPairDiagonals) {
  Tensor T = random_tensor({nv, nv, no, no}, 3);
  T(1, 1, 1, 1) = std::nan("");
  T(3, 3, 1, 1) = std::nan("");
  // Expected: each column of diagonals in decreasing order, NaN last.
  Tensor D({nv, no});
  for (int i = 0; i < no; ++i) {
    std::vector<double> num, nan;
    for (int p = 0; p < nv; ++p) (std::isnan(T(p, p, i, i)) ? nan : num).push_back(T(p, p, i, i));
    std::sort(num.begin(), num.end(), [](double a, double b) { return a > b; });
    num.insert(num.end(), nan.begin(), nan.end());
    for (int p = 0; p < nv; ++p) D(p, i) = num[p];
  }
  const std::string expect = "diagonals:\n" + test::capture_stdout([&] { out_print_matrix(D.v.data(), nv, no, 0); });
  std::string sorted, blocks;
  run_on_records({{rec::test::t_T, T}}, 0, [&] {
    sorted = printed([] { dcc_print_pair_diagonals_sorted(rec::test::t_T, "diagonals", no, nv); });
    blocks = printed([] { dcc_print_distributed_record(rec::test::t_T, nv, nv, no, no); });
  });
  if (run_state.master) {
    EXPECT_EQ(sorted, expect);
    EXPECT_EQ(test::count_of(blocks, "t.T("), no * no);
    EXPECT_NE(blocks.find("t.T(2,1):\n"), std::string::npos);
  }
}

TEST(ListingsMpi, DescendingComparisonIsATotalOrder) {
  const double nan = std::nan(""), inf = INFINITY;
  struct cmp_case {
    double x, y;
    int expect;
  };
  for (const cmp_case c : {cmp_case{2, 1, -1}, {1, 2, 1}, {1, 1, 0}, {nan, nan, 0}, {nan, 1, 1}, {1, nan, -1},
                           {-inf, nan, -1}, {nan, -inf, 1}})
    EXPECT_EQ(dcc_compare_descending(&c.x, &c.y), c.expect) << c.x << " " << c.y;
}

TEST(PairHelpersMpi, SubspaceCopiesAndDomainMasks) {
  const int A = 4, F = 5, c = 3;
  const Tensor L = random_tensor({F, F, A, no}, 4), Sm = random_tensor({c, c, no, no}, 5);
  // Large to small: the leading corners of the first n blocks.
  const Tensor small = run_on_records({{rec::test::t_L, L}, {rec::test::t_S, Tensor({c, c, no, no})}}, 1,
                                      [=] { dcc_copy_subspace_blocks(rec::test::t_L, rec::test::t_S, A, F, no, c, 1); });
  Tensor corner({c, c, no, no}), merged = L;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int q = 0; q < c; ++q)
        for (int p = 0; p < c; ++p) {
          corner(p, q, j, i) = L(p, q, j, i);
          merged(p, q, j, i) = Sm(p, q, j, i);
        }
  EXPECT_EQ(max_abs_diff(small, corner), 0.0);
  const Tensor big = run_on_records({{rec::test::t_L, L}, {rec::test::t_S, Sm}}, 0,
                                    [=] { dcc_copy_subspace_blocks(rec::test::t_L, rec::test::t_S, A, F, no, c, 0); });
  EXPECT_EQ(max_abs_diff(big, merged), 0.0);
  // Domains: pair (j, i) keeps rows and columns in its list; an empty
  // domain zeroes, a full one keeps everything.
  const Tensor X = random_tensor({nv, nv, no, no}, 6);
  std::vector<int> dom(no * no + nv * no * no, 0);
  Tensor expect = X;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      const int pair = j + no * i, size = pair % (nv + 1);
      std::vector<int> list;
      for (int e = 0; e < size; ++e) list.push_back((3 * e + pair) % nv);
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      dom[pair] = int(list.size());
      std::copy(list.begin(), list.end(), dom.begin() + no * no + nv * pair);
      for (int g = 0; g < nv; ++g)
        for (int r = 0; r < nv; ++r) {
          const bool in = std::count(list.begin(), list.end(), r) && std::count(list.begin(), list.end(), g);
          if (!in) expect(r, g, j, i) = 0.0;
        }
    }
  drec_create(rec::test::t_K, int(dom.size()), 1, 0, 0, 1);
  if (run_state.master) test::write_ints(rec::test::t_K, dom);
  const Tensor masked = run_on_records({{rec::test::t_X, X}}, 0, [&] { dcc_mask_pair_domains(rec::test::t_X, rec::test::t_K, no, nv); });
  rec_free(rec::test::t_K);
  EXPECT_EQ(max_abs_diff(masked, expect), 0.0);
}

TEST(PairHelpersMpi, BackTransformationOfTwoPairIndices) {
  const int a = 5;
  const Tensor X = random_tensor({no, no, no, no}, 7), Am = random_tensor({a, no}, 8), Pm = random_tensor({a, no}, 9);
  const Tensor O0 = random_tensor({a, a, no, no}, 10);
  const double b = -0.6;
  const Tensor one = einsum("rj,sl,kilj->rski", Pm, Am, X);
  for (int flag : {0, 1}) {
    const Tensor got = run_on_records({{rec::test::t_A, Am, false}, {rec::test::t_P, Pm, false}, {rec::test::t_X, X}, {rec::test::t_O, O0}}, 3,
                                      [=] { dcc_backtransform_pair_indices(rec::test::t_O, rec::test::t_X, rec::test::t_A, rec::test::t_P, no, a, b, flag); });
    const Tensor add = flag ? lin(1.0, one, 1.0, einsum("rj,sl,kilj->rski", Am, Pm, X)) : one;
    EXPECT_LT(max_abs_diff(got, lin(1.0, O0, b, add)), 1e-12) << "flag " << flag;
  }
  // With P = A the flag doubles the contribution.
  const Tensor twice = run_on_records({{rec::test::t_A, Am, false}, {rec::test::t_X, X}, {rec::test::t_O, Tensor(O0.dims)}}, 2,
                                      [=] { dcc_backtransform_pair_indices(rec::test::t_O, rec::test::t_X, rec::test::t_A, rec::test::t_A, no, a, b, 1); });
  EXPECT_LT(max_abs_diff(twice, scaled(2.0 * b, einsum("rj,sl,kilj->rski", Am, Am, X))), 1e-12);
}

} // namespace
}  // namespace listings_pair_helpers_mpi_test
} // namespace talvero::listings_pair_helpers_tests
