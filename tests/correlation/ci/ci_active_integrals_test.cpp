// Frozen-core operator and active integrals from records, against plain
// loops over square matrices and a direct four-index transformation of a
// random integral tensor with the full eightfold symmetry.
#include "correlation/ci/ci_active_integrals.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace ci_active_integrals_test {
namespace {

using i64 = std::int64_t;

constexpr record_name<double> c_rec{"t.cai.C"};
constexpr record_name<double> h_rec{"t.cai.h"};
// Changes meaning during the first test: it goes in as G and holds the sum h + G after the call,
// which the test reads back from this record.
constexpr record_name<double> g_rec{"t.cai.G"};
constexpr record_name<double> dc_rec{"t.cai.Dc"};
constexpr record_name<double> ha_rec{"t.cai.Ha"};
constexpr record_name<double> half_rec{"t.cai.half"};
constexpr record_name<double> third_rec{"t.cai.third"};
constexpr record_name<double> act_rec{"t.cai.act"};

// Accepts the indices in either order: (1, 3) and (3, 1) both give 3 * 4 / 2 + 1 = 7. The cast
// comes before the product, so that is formed in 64 bits.
i64 packed_pair(int i, int j) { return i >= j ? i64(i) * (i + 1) / 2 + j : i64(j) * (j + 1) / 2 + i; }

struct IntegralCase {
  // Basis size, core orbitals and active orbitals. The core takes the first nc columns of C and
  // the active space the next no, so nc + no must not exceed N.
  int N, nc, no;
};
// Core and no core, one active orbital, all orbitals active, a virtual
// space left over.
const IntegralCase kCases[] = {{5, 1, 3}, {4, 0, 4}, {3, 0, 1}, {6, 2, 2}, {5, 2, 3}};

// Takes the generator by reference, so successive calls continue one sequence and C, h and G get
// different values.
std::vector<double> random_vector(std::size_t n, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> x(n);
  for (double& v : x) v = u(gen);
  return x;
}

TEST(CiActiveIntegrals, FrozenCoreOperatorAndEnergy) {
  unsigned seed = 3;
  for (const IntegralCase& c : kCases) {
    test::init_runtime(16, 16);
    std::mt19937 gen(seed += 7);
    const int N = c.N;
    const i64 np = i64(N) * (N + 1) / 2;
    // Orbital k occupies N consecutive values from k * N. The columns are random and not
    // orthonormal, so the checks are plain matrix identities.
    const std::vector<double> C = random_vector(std::size_t(N) * N, gen);
    const std::vector<double> h = random_vector(std::size_t(np), gen);
    const std::vector<double> G = random_vector(std::size_t(np), gen);
    std::vector<double> Dc(std::size_t(np), 0.0);
    // Dc sums over the nc core orbitals without an occupation factor of 2, which is why the energy
    // below weights h twice. With nc = 0 it stays zero.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < c.nc; ++k) Dc[std::size_t(packed_pair(i, j))] += C[k * N + i] * C[k * N + j];
    rec_write_as(c_rec, C.data(), i64(C.size()));
    rec_write_as(h_rec, h.data(), np);
    rec_write_as(g_rec, G.data(), np);
    rec_write_as(dc_rec, Dc.data(), np);
    // A nonzero start shows that the routine adds the core energy to the value it is given instead
    // of replacing it.
    double energy = 1.25;
    mcscf_active_hamiltonian_from_fock(ha_rec, h_rec, g_rec, dc_rec, c_rec, &energy, N, c.nc, c.no);

    // Square sums: 2 Tr(h Dc) + Tr(G Dc).
    double expect = 1.25;
    // Running over the full square counts an off-diagonal element twice, as the trace of a product
    // of symmetric matrices needs. A single pass over the packed triangle would count it once.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        expect += (2.0 * h[std::size_t(packed_pair(i, j))] + G[std::size_t(packed_pair(i, j))]) * Dc[std::size_t(packed_pair(i, j))];
    EXPECT_NEAR(energy, expect, 1e-12) << N << c.nc << c.no;
    // A zero density contributes exactly nothing, so the start value must survive bit for bit and
    // no tolerance is needed.
    if (c.nc == 0) {
      EXPECT_EQ(energy, 1.25);
    }
    std::vector<double> F(static_cast<std::size_t>(np));
    std::vector<double> Ha(static_cast<std::size_t>(c.no * (c.no + 1) / 2));
    rec_read_as(g_rec, F.data(), np);
    for (i64 k = 0; k < np; ++k) EXPECT_NEAR(F[std::size_t(k)], h[std::size_t(k)] + G[std::size_t(k)], 1e-15);
    rec_read_as(ha_rec, Ha.data(), i64(Ha.size()));
    for (int t = 0; t < c.no; ++t)
      for (int u = 0; u <= t; ++u) {
        // Reference for Ha(t, u) = C_t^T F C_u with the F read back from the record. The offset nc
        // skips the core columns.
        double x = 0.0;
        for (int i = 0; i < N; ++i)
          for (int j = 0; j < N; ++j)
            x += C[(c.nc + t) * N + i] * F[std::size_t(packed_pair(i, j))] * C[(c.nc + u) * N + j];
        EXPECT_NEAR(Ha[std::size_t(packed_pair(t, u))], x, 1e-12);
      }
  }
}

TEST(CiActiveIntegrals, ThirdAndFourthIndexEqualADirectTransformation) {
  unsigned seed = 11;
  for (const IntegralCase& c : kCases) {
    test::init_runtime(16, 16);
    std::mt19937 gen(seed += 5);
    const int N = c.N, no = c.no;
    const i64 np = i64(N) * (N + 1) / 2, pairs = i64(no) * (no + 1) / 2;
    const std::vector<double> C = random_vector(std::size_t(N) * N, gen);
    // (mu nu|la si) = sum_k A_k(mu nu) A_k(la si) + B(mu nu) B(la si):
    // symmetric in each pair and between the pairs.
    const std::vector<double> A = random_vector(std::size_t(3 * np), gen);
    // Stored as a full np x np matrix although it is symmetric, so a lookup needs no ordering of
    // the two pairs.
    std::vector<double> eri(std::size_t(np * np));
    for (i64 x = 0; x < np; ++x)
      for (i64 y = 0; y < np; ++y) {
        double v = 0.0;
        for (int k = 0; k < 3; ++k) v += A[std::size_t(k * np + x)] * A[std::size_t(k * np + y)];
        eri[std::size_t(x * np + y)] = v;
      }
    auto ao = [&](int m, int n, int l, int s) { return eri[std::size_t(packed_pair(m, n) * np + packed_pair(l, s))]; };
    auto Ca = [&](int mu, int t) { return C[std::size_t((c.nc + t) * N + mu)]; };
    // Half-transformed blocks (mu nu|t u), one per pair.
    std::vector<double> half(std::size_t(pairs * np), 0.0);
    // Transforms the second pair to active orbitals and leaves (m, n) in the basis. Block (t, u)
    // starts at packed_pair(t, u) * np.
    for (int t = 0; t < no; ++t)
      for (int u = 0; u <= t; ++u)
        for (int m = 0; m < N; ++m)
          for (int n = 0; n <= m; ++n) {
            double x = 0.0;
            for (int l = 0; l < N; ++l)
              for (int s = 0; s < N; ++s) x += ao(m, n, l, s) * Ca(l, t) * Ca(s, u);
            half[std::size_t(packed_pair(t, u) * np + packed_pair(m, n))] = x;
          }
    rec_write_as(c_rec, C.data(), i64(C.size()));
    rec_write_as(half_rec, half.data(), i64(half.size()));
    // The sizes are in bytes, 8 for each double. For N = 5 and no = 3 there are 6 pairs, so third
    // takes 6 * 5 * 3 = 90 values or 720 bytes, and act 6 * 7 / 2 = 21 values or 168 bytes.
    rec_alloc(third_rec, 8 * pairs * N * no);
    rec_alloc(act_rec, 8 * pairs * (pairs + 1) / 2);
    // This fills third_rec, which the next call reads, so the order is fixed.
    mcscf_transform_active_third_index(third_rec, half_rec, c_rec, N, c.nc, no);
    mcscf_transform_active_fourth_index(act_rec, third_rec, c_rec, N, c.nc, no);
    std::vector<double> third(std::size_t(pairs * N * no)), act(std::size_t(pairs * (pairs + 1) / 2));
    rec_read_as(third_rec, third.data(), i64(third.size()));
    rec_read_as(act_rec, act.data(), i64(act.size()));
    // Goes straight from the basis integrals through all four indices and uses neither half nor
    // third, so a mistake in the intermediates cannot cancel out.
    auto mo = [&](int v, int w, int t, int u) {
      double x = 0.0;
      for (int m = 0; m < N; ++m)
        for (int n = 0; n < N; ++n)
          for (int l = 0; l < N; ++l)
            for (int s = 0; s < N; ++s) x += Ca(m, v) * Ca(n, w) * ao(m, n, l, s) * Ca(l, t) * Ca(s, u);
      return x;
    };
    for (int t = 0; t < no; ++t)
      for (int u = 0; u <= t; ++u) {
        for (int m = 0; m < N; ++m)
          for (int v = 0; v < no; ++v) {
            double x = 0.0;
            // One remaining basis index n goes over to the active orbital v. Within a block of N *
            // no values m runs fastest, then v.
            for (int n = 0; n < N; ++n) x += half[std::size_t(packed_pair(t, u) * np + packed_pair(m, n))] * Ca(n, v);
            EXPECT_NEAR(third[std::size_t(packed_pair(t, u) * N * no + v * N + m)], x, 1e-12);
          }
        // Every row, those whose pairs reach beyond t included.
        for (int v = 0; v < no; ++v)
          for (int w = 0; w <= v; ++w) {
            // The result is packed over pairs of pairs, so an element with (v, w) beyond (t, u) is
            // the same number as its mirror image and is checked there.
            if (packed_pair(v, w) > packed_pair(t, u)) continue;
            EXPECT_NEAR(act[std::size_t(packed_pair(packed_pair(t, u), packed_pair(v, w)))], mo(v, w, t, u), 1e-11)
                << N << c.nc << no << " (" << v << w << "|" << t << u << ")";
          }
      }
  }
}

// The listing labels each element by the fixed index c: below it (l, j, i,
// c), at it the ordered pair first, above it (j, l, c, i).
TEST(ActiveIntegrals, FourIndexListLabelsEachBlockByTheFixedIndex) {
  // Twelve values for c = 1: three blocks of 2 x 2, with l running fastest and then j.
  const std::vector<double> a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string out =
      test::capture_stdout([&] { corr_print_four_index_list(a.data(), 1, 2, 3); });
  // The blocks have i = 0, 1 and 2, so each of the three label orders appears once. At i = c the
  // values 6 and 7 share the label 0 1 1 1, because (l, j) = (1, 0) and (0, 1) are both printed as
  // the ordered pair.
  const std::string want = "  0  0  0  1   1.00000000\n"
                           "  1  0  0  1   2.00000000\n"
                           "  0  1  0  1   3.00000000\n"
                           "  1  1  0  1   4.00000000\n"
                           "  0  0  1  1   5.00000000\n"
                           "  0  1  1  1   6.00000000\n"
                           "  0  1  1  1   7.00000000\n"
                           "  1  1  1  1   8.00000000\n"
                           "  0  0  1  2   9.00000000\n"
                           "  0  1  1  2  10.00000000\n"
                           "  1  0  1  2  11.00000000\n"
                           "  1  1  1  2  12.00000000\n";
  EXPECT_EQ(out, want);
  // A zero extent, of the inner pair here or of the block count below, must print nothing at all.
  EXPECT_EQ(test::capture_stdout([&] { corr_print_four_index_list(a.data(), 0, 0, 3); }), "");
  EXPECT_EQ(test::capture_stdout([&] { corr_print_four_index_list(a.data(), 0, 2, 0); }), "");
}

} // namespace
}  // namespace ci_active_integrals_test
} // namespace talvero
