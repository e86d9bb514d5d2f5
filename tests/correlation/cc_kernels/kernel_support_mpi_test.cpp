// Shared pieces of the record kernels on any process count: the slices of a
// dealt record handed out in turn, gathered whole or broadcast one by one,
// against the stored slices (5 values dealt unevenly over 2 to 4 processes);
// the column parts of the slices left over in both modes of the split, and
// their posting to the owners; and the slice products of the kernels
// against their sums written out, a part of a slice (some pair columns)
// being those columns of the whole slice to the bit, with the Rvvvo-shaped
// operand as stored or transposed.
#include "correlation/cc_kernels/kernel_support.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero::kernel_support_tests {
namespace kernel_support_mpi_test {
namespace {

using namespace test::cc;

constexpr const char* kX = rec::test::t_X;

// Every process sees every slice exactly as stored, in both ways of sharing
// them (limit 0 forces the slice-by-slice broadcasts), also with fewer values
// than processes; the work space is given back afterwards.
TEST(KernelSupportMpi, SlicesInTurnHandEveryProcessEveryStoredSlice) {
  struct shape {
    int dealt;
    std::int64_t limit;
  };
  for (const shape c : {shape{5, cck::slices_in_turn::kWholeDoubles}, shape{5, 0}, shape{2, 0},
                        shape{2, cck::slices_in_turn::kWholeDoubles}}) {
    const Tensor T = random_tensor({4, 3, c.dealt}, 31u + static_cast<unsigned>(c.dealt));
    put_dist(kX, T);
    const std::int64_t S = 12, before = cck::free_doubles();
    {
      cck::slices_in_turn xs(cck::slices{kX, S, c.dealt}, c.dealt, c.limit);
      for (int s = 0; s < c.dealt; ++s) {
        const double* got = xs(s);
        for (std::int64_t k = 0; k < S; ++k)
          ASSERT_EQ(got[k], T.v[static_cast<std::size_t>(s * S + k)])
              << "dealt " << c.dealt << " limit " << c.limit << " slice " << s;
      }
    }
    EXPECT_EQ(cck::free_doubles(), before);
    rec_free(kX);
  }
}

// The column parts of a slice left over tile its width in process order. In
// the even mode the parts differ by at most one column; owner-lighter gives
// no owner of a left-over slice more than any other process, and none at
// all while the left-over slices are at most half the process count.
TEST(KernelSupportMpi, LeftOverPartsTileTheWidthInBothModes) {
  const int P = run_state.nproc;
  struct shape {
    int n, width;
  };
  for (const shape c : {shape{5, 53}, shape{7, 10}, shape{4, 9}, shape{3, 2}}) {
    const int r = c.n % P;
    for (const cck::left_over mode : {cck::left_over::even, cck::left_over::owner_lighter}) {
      const cck::even_split split(c.n, c.width, mode);
      ASSERT_EQ(split.full, c.n - r);
      ASSERT_EQ(split.first(0), 0);
      ASSERT_EQ(split.first(P), c.width);
      ASSERT_EQ(split.c0, split.first(run_state.rank));
      ASSERT_EQ(split.nc, split.first(run_state.rank + 1) - split.c0);
      int least = c.width, most = 0, owners_most = 0, others_least = c.width;
      for (int p = 0; p < P; ++p) {
        const int part = split.first(p + 1) - split.first(p);
        ASSERT_GE(part, 0) << "n " << c.n << " width " << c.width << " process " << p;
        least = std::min(least, part);
        most = std::max(most, part);
        if (p < r) owners_most = std::max(owners_most, part);
        else others_least = std::min(others_least, part);
      }
      if (mode == cck::left_over::even || r == 0) {
        EXPECT_LE(most - least, 1) << "n " << c.n << " width " << c.width;
      } else {
        EXPECT_LE(owners_most, others_least) << "n " << c.n << " width " << c.width;
        if (2 * r <= P) {
          EXPECT_EQ(owners_most, 0) << "n " << c.n << " width " << c.width;
        }
      }
    }
  }
}

// Each process fills only its own column part of every slice left over;
// once the parts are posted and in, the owner of each slice holds the whole
// slice, every other process still only its own part. Also with owners and
// other processes that take no columns (width 2 over 3 or 4 processes).
TEST(KernelSupportMpi, LeftOverPartsPostedReachTheOwnersInPlace) {
  const int P = run_state.nproc, me = run_state.rank;
  constexpr std::int64_t col = 3;
  struct shape {
    int n, width;
  };
  for (const shape c : {shape{5, 53}, shape{7, 10}, shape{3, 2}, shape{5, 2}}) {
    for (const cck::left_over mode : {cck::left_over::even, cck::left_over::owner_lighter}) {
      const cck::even_split split(c.n, c.width, mode);
      const std::int64_t S = col * c.width;
      auto value = [&](int e, std::int64_t k) { return 1000.0 * e + double(k); };
      std::vector<double> buf(std::size_t((c.n - split.full) * S), -1.0);
      auto slice = [&](int e) { return buf.data() + (e - split.full) * S; };
      for (int e = split.full; e < c.n; ++e)
        for (std::int64_t k = col * split.c0; k < col * (split.c0 + split.nc); ++k)
          slice(e)[k] = value(e, k);
      cck::post_left_over_parts(split, col,
                                [&](int e, int p) { return slice(e) + col * split.first(p); });
      msg_complete_posted();
      // Counted, not asserted, so that a failing process goes on to the
      // next case with the others.
      int wrong = 0;
      for (int e = split.full; e < c.n; ++e) {
        const bool owner = drec_owner(e) == me;
        for (std::int64_t k = 0; k < S; ++k) {
          const bool own = k >= col * split.c0 && k < col * (split.c0 + split.nc);
          wrong += slice(e)[k] == (owner || own ? value(e, k) : -1.0) ? 0 : 1;
        }
      }
      EXPECT_EQ(wrong, 0) << "n " << c.n << " width " << c.width << " on " << me << " of " << P;
    }
  }
}

// The pair rows of a slice (v^2 x o) of the columns b0 .. b0 + nb - 1.
std::vector<double> pair_rows(const std::vector<double>& z, int v, int o, int b0, int nb) {
  std::vector<double> part(std::size_t(v) * nb * o);
  cck::cut_rows(z.data(), std::int64_t{v} * v, std::int64_t{v} * b0, std::int64_t{v} * nb, o,
                part.data());
  return part;
}

TEST(KernelSupportMpi, SliceProductsAreTheirSumsAndPartsAreColumnsOfTheWhole) {
  struct shape {
    int o, v, i, b0, nb;
  };
  // v = 70 takes two summation tiles of the products.
  for (const shape c : {shape{3, 5, 1, 1, 3}, shape{2, 70, 0, 20, 33}, shape{4, 6, 3, 0, 6}}) {
    SCOPED_TRACE(testing::Message() << "o = " << c.o << ", v = " << c.v);
    const int o = c.o, v = c.v;
    const std::size_t v2 = std::size_t(v) * v;
    const Tensor X = random_tensor({v, o}, 3), Y = random_tensor({v, o}, 4),
                 Z0 = random_tensor({v, v, o}, 5), X3 = random_tensor({v, v, v}, 6),
                 X4 = random_tensor({v, o, o}, 7);
    std::vector<double> x3t(v2 * v);
    cck::transpose_blocks(X3.v.data(), std::int64_t(v2), v, 1, x3t.data());
    const cck::pair_part whole{0, v}, part{c.b0, c.nb};
    auto rows_of = [&](const std::vector<double>& z) { return pair_rows(z, v, o, c.b0, c.nb); };
    auto expect_near = [&](const std::vector<double>& got, auto want) {
      double worst = 0.0;
      for (int j = 0; j < o; ++j)
        for (int b = 0; b < v; ++b)
          for (int a = 0; a < v; ++a) {
            const std::size_t e = a + std::size_t(v) * b + v2 * j;
            worst = std::max(worst, std::abs(got[e] - want(a, b, j, Z0.v[e])));
          }
      EXPECT_LT(worst, 1e-12);
    };
    for (const int code : {1, -1}) {
      std::vector<double> z = Z0.v, zp = rows_of(Z0.v);
      cck::make_xaj_ybi_slice(z.data(), X.v.data(), Y.v.data(), c.i, o, v, code, 0.5, -1.5, whole);
      cck::make_xaj_ybi_slice(zp.data(), X.v.data(), Y.v.data(), c.i, o, v, code, 0.5, -1.5, part);
      expect_near(z, [&](int a, int b, int j, double z0) {
        const double s = code == 1 ? X(a, j) * Y(b, c.i) + Y(a, j) * X(b, c.i)
                                   : Y(a, c.i) * X(b, j) + X(a, c.i) * Y(b, j);
        return -1.5 * z0 + 0.5 * s;
      });
      EXPECT_EQ(zp, rows_of(z));
    }
    {
      std::vector<double> z = Z0.v, zp = rows_of(Z0.v);
      cck::make_xabcj_yci_rows(z.data(), X3.v.data(), 1, std::int64_t(v2), Y.v.data(), o, v, 2.0);
      cck::make_xabcj_yci_rows(zp.data(), x3t.data() + v2 * c.b0, -1, std::int64_t{v} * c.nb,
                               Y.v.data(), o, v, 2.0);
      expect_near(z, [&](int a, int b, int j, double z0) {
        double s = 0.0;
        for (int d = 0; d < v; ++d) s += X3(a, b, d) * Y(d, j);
        return z0 + 2.0 * s;
      });
      EXPECT_EQ(zp, rows_of(z));
    }
    {
      std::vector<double> z = Z0.v, zp = rows_of(Z0.v), y_rows(std::size_t(c.nb) * o);
      cck::cut_rows(Y.v.data(), v, c.b0, c.nb, o, y_rows.data());
      cck::make_xakji_ybk_slice(z.data(), X4.v.data(), Y.v.data(), o, v, v, -2.0);
      cck::make_xakji_ybk_slice(zp.data(), X4.v.data(), y_rows.data(), o, v, c.nb, -2.0);
      expect_near(z, [&](int a, int b, int j, double z0) {
        double s = 0.0;
        for (int k = 0; k < o; ++k) s += X4(a, k, j) * Y(b, k);
        return z0 - 2.0 * s;
      });
      EXPECT_EQ(zp, rows_of(z));
    }
  }
}

} // namespace
} // namespace kernel_support_mpi_test
} // namespace talvero::kernel_support_tests
