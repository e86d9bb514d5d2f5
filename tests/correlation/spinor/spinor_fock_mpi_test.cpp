// The two-spinor Fock build over every process's integral stream: G = J - K
// of a random Hermitian density equals the direct sums over the full N^4
// integral array (either form of the kernel, with the same bits), and a
// zero density gives G = 0; the separable
// two-particle density replaces every block's values.
#include "correlation/record_names.hpp"
#include "correlation/spinor/spinor_fock.hpp"
#include "correlation/spinor/spinor_stream.hpp"
#include "integrals/integral_stages.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "spinor_inputs.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero {
namespace spinor_fock_mpi_test {
namespace {

using i64 = std::int64_t;
using cplx = std::complex<double>;

TEST(SpinorFockMpi, StreamFockEqualsDenseCoulombMinusExchange) {
  const bool master = run_state.master != 0;
  // The mark taken here is handed back by the last line of the test, after the records are freed.
  void* mark = mem(nullptr, 8, 1);
  const int N = test::store_spinor_inputs({0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.1, -1.4309,
                                           -0.8867});
  // nn counts the elements of a packed triangle with its diagonal. Each is a complex number, so a
  // matrix takes 2 * nn doubles or 16 * nn bytes: N = 3 would give 6 elements, 12 doubles and 96
  // bytes.
  const i64 nn = static_cast<i64>(N) * (N + 1) / 2, n = N;
  test::capture_stdout(
      [] { gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-14); });
  {
    // The build reads the stream in place; that pass hands out the same
    // blocks as the windowed one.
    spinor_stream_reader windowed(rec::Vnnnn);
    spinor_stream_reader in_place(rec::Vnnnn, true);
    const i64 len = windowed.header().maxlen;
    int sw[4], si[4];
    const double *vw = nullptr, *vi = nullptr;
    i64 blocks = 0;
    while (windowed.next(sw, &vw)) {
      // Both readers must advance in step, since block k of one is compared with block k of the
      // other.
      ASSERT_TRUE(in_place.next(si, &vi)) << blocks;
      ASSERT_EQ(std::memcmp(sw, si, sizeof sw), 0) << blocks;
      // A block holds two complex values for every index quartet, hence the leading 2. Four shells
      // of two spinors give u = 32 values, or 512 bytes in the comparison below.
      const i64 u = 2 * i64{windowed.header().len(sw[0])} * windowed.header().len(sw[1]) *
                    windowed.header().len(sw[2]) * windowed.header().len(sw[3]);
      ASSERT_LE(u, len);
      ASSERT_EQ(std::memcmp(vw, vi, static_cast<std::size_t>(16 * u)), 0) << blocks;
      ++blocks;
    }
    // The loop ends when the windowed reader runs out, so a surplus block of the in-place reader
    // would show only here.
    EXPECT_FALSE(in_place.next(si, &vi));
    EXPECT_EQ(blocks, windowed.header().nblocks);
  }
  std::vector<double> D = test::random_vec(static_cast<std::size_t>(2 * nn), 7);
  // A Hermitian matrix has a real diagonal. Element (p, p) is number p(p+1)/2 + p of the triangle,
  // and + 1 picks its imaginary part: for p = 2 that is element 5, double 11.
  for (int p = 0; p < N; ++p) D[2 * (static_cast<i64>(p) * (p + 1) / 2 + p) + 1] = 0.0;
  if (master) {
    rec_alloc(rec::Dnn, 16 * nn);
    rec_alloc(rec::Fnn, 16 * nn);
    test::write_doubles(rec::Dnn, D);
  }
  // Both forms of the kernel (256-bit and two-lane) give the same bits.
  std::vector<std::vector<double>> forms;
  for (const bool wide : {false, true}) {
    // The call returns the form now in effect, so a processor without the 256-bit form skips that
    // pass and leaves a single entry in forms.
    if (mcm_spinor_fock_wide(wide) != wide) continue;
    mcm_spinor_fock_build(rec::Fnn, rec::Dnn, rec::Vnnnn);
    if (master) forms.push_back(test::read_doubles(rec::Fnn, 2 * nn));
  }
  mcm_spinor_fock_wide(true);
  // On processes other than the master forms is empty, so the loop body, and with it forms[0], is
  // not reached.
  for (const auto& f : forms) EXPECT_EQ(f, forms[0]);
  mcm_load_spinor_eri(rec::Rnnnn, rec::Vnnnn);
  if (master) {
    const std::vector<double> G = test::read_doubles(rec::Fnn, 2 * nn);
    const std::vector<double> R = test::read_doubles(rec::Rnnnn, 2 * n * n * n * n);
    const auto eri = [&](int p, int q, int r, int s) {
      // The first index runs fastest, and the factor 2 steps over real and imaginary parts.
      const i64 k = 2 * (p + n * (q + n * (r + n * s)));
      return cplx(R[k], R[k + 1]);
    };
    const auto dens = [&](int r, int c) {
      // The triangle is stored column by column for r <= c; an element below the diagonal is the
      // conjugate of its mirror image. For dens(2, 1) this gives k = 2 * (3 + 1) = 8, the stored
      // (1, 2), returned conjugated.
      const i64 k = 2 * (r <= c ? static_cast<i64>(c) * (c + 1) / 2 + r
                                : static_cast<i64>(r) * (r + 1) / 2 + c);
      return r <= c ? cplx(D[k], D[k + 1]) : cplx(D[k], -D[k + 1]);
    };
    double gmax = 0.0, worst = 0.0;
    for (int c = 0; c < N; ++c)
      for (int r = 0; r <= c; ++r) {
        // Coulomb takes the density as (b, a) and exchange as (a, b). For a complex density the
        // two differ by a conjugation, so a swapped pair in the build would show up here.
        cplx g = 0.0;
        for (int a = 0; a < N; ++a)
          for (int b = 0; b < N; ++b)
            g += eri(r, c, a, b) * dens(b, a) - eri(r, a, b, c) * dens(a, b);
        const i64 k = 2 * (static_cast<i64>(c) * (c + 1) / 2 + r);
        worst = std::max(worst, std::abs(g - cplx(G[k], G[k + 1])));
        gmax = std::max(gmax, std::abs(g));
      }
    // Without a sizeable G the relative bound on the next line would say little.
    EXPECT_GT(gmax, 1.0);
    EXPECT_LT(worst, 1e-12 * gmax);
    // The array has the symmetries of the integrals.
    EXPECT_LT(std::abs(eri(1, 5, 7, 2) - eri(7, 2, 1, 5)), 1e-14 * gmax);
    // Exchanging the indices within both pairs conjugates the integral, whereas exchanging the two
    // pairs leaves it unchanged.
    EXPECT_LT(std::abs(eri(1, 5, 7, 2) - std::conj(eri(5, 1, 2, 7))), 1e-14 * gmax);
    rec_write(rec::Dnn, 0, std::vector<double>(2 * nn, 0.0).data(), 16 * nn);
  }
  // Fnn still holds the G of the random density, so zeros afterwards also show that the build
  // replaces its old contents.
  mcm_spinor_fock_build(rec::Fnn, rec::Dnn, rec::Vnnnn);
  if (master) {
    const std::vector<double> G = test::read_doubles(rec::Fnn, 2 * nn);
    for (double x : G) ASSERT_EQ(x, 0.0);
    rec_free(rec::Rnnnn);
    rec_free(rec::Fnn);
    rec_free(rec::Dnn);
  }
  rec_free(rec::Vnnnn);
  if (master) rec_free(rec::Qnn);
  mem(mark, 0, -1);
}

// The separable two-particle density written over the stream: every block
// (the stream spans several windows) holds the values of the formula for
// random Hermitian X and D, headers unchanged.
TEST(SpinorFockMpi, SeparableDensityOverwritesEveryBlock) {
  const bool master = run_state.master != 0;
  void* mark = mem(nullptr, 8, 1);
  const int N = test::store_spinor_inputs({0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.1, -1.4309,
                                           -0.8867});
  const i64 nn = static_cast<i64>(N) * (N + 1) / 2;
  test::capture_stdout(
      [] { gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-14); });
  std::vector<double> X = test::random_vec(static_cast<std::size_t>(2 * nn), 5);
  std::vector<double> D = test::random_vec(static_cast<std::size_t>(2 * nn), 6);
  if (master) {
    rec_alloc(rec::Dnn, 16 * nn);
    rec_alloc(rec::Wnn, 16 * nn);
    test::write_doubles(rec::Dnn, D);
    test::write_doubles(rec::Wnn, X);
  }
  // This process's blocks before the rewrite.
  i64 counts[2];
  std::int32_t sizes[2];
  // The stream starts with two 8-byte counts, two 4-byte sizes and sizes[1] + 1 shell offsets, and
  // the blocks follow without padding: sizes[1] = 7 would put them at byte 24 + 32 = 56. A block
  // header of four 4-byte shell numbers is as long as one complex value, so counts[0] headers and
  // counts[1] values together make counts[0] + counts[1] units of 16 bytes.
  rec_read(rec::Vnnnn, 0, counts, 16);
  rec_read(rec::Vnnnn, 16, sizes, 8);
  std::vector<std::int32_t> first(static_cast<std::size_t>(sizes[1]) + 1);
  rec_read(rec::Vnnnn, 24, first.data(), 4 * (i64{sizes[1]} + 1));
  const i64 start = 24 + 4 * (i64{sizes[1]} + 1);
  std::vector<double> before(static_cast<std::size_t>(2 * (counts[0] + counts[1])));
  rec_read(rec::Vnnnn, start, before.data(), 16 * (counts[0] + counts[1]));
  mcm_separable_2pdm(rec::Wnn, rec::Dnn, rec::Vnnnn);
  std::vector<double> after(before.size());
  rec_read(rec::Vnnnn, start, after.data(), 16 * (counts[0] + counts[1]));
  // Each process checks its own blocks against the matrices the master wrote to the records.
  message_long(X.data(), 2 * nn, MSG_DOUBLE, 0, 'b');
  message_long(D.data(), 2 * nn, MSG_DOUBLE, 0, 'b');
  const auto full = [&](const std::vector<double>& M, int r, int c) {
    const i64 k = 2 * (r <= c ? static_cast<i64>(c) * (c + 1) / 2 + r
                              : static_cast<i64>(r) * (r + 1) / 2 + c);
    return r <= c ? cplx(M[k], M[k + 1]) : cplx(M[k], -M[k + 1]);
  };
  const auto x = [&](int r, int c) { return full(X, r, c); };
  const auto d = [&](int r, int c) { return full(D, r, c); };
  i64 pos = 0;
  double worst = 0.0;
  // pos counts units of 16 bytes: one for the header, then two per index quartet. A block of four
  // two-spinor shells moves it on by 33.
  for (i64 b = 0; b < counts[0]; ++b) {
    ASSERT_EQ(std::memcmp(&before[2 * pos], &after[2 * pos], 16), 0) << b;
    std::int32_t h[4];
    std::memcpy(h, &after[2 * pos], 16);
    ++pos;
    // The loops must follow the storage order, with p fastest and s slowest, because pos only
    // moves forward.
    for (int s = first[h[3]]; s < first[h[3] + 1]; ++s)
      for (int r = first[h[2]]; r < first[h[2] + 1]; ++r)
        for (int q = first[h[1]]; q < first[h[1] + 1]; ++q)
          for (int p = first[h[0]]; p < first[h[0] + 1]; ++p, pos += 2) {
            // The two values stored side by side belong to (p, q, r, s) and to the same quartet
            // with p and q exchanged; g1 follows from g0 by that exchange and the Hermitian
            // symmetry.
            const cplx g0 = std::conj(d(p, q) * x(r, s)) + std::conj(x(p, q) * d(r, s)) -
                            d(q, r) * std::conj(x(p, s)) - x(q, r) * std::conj(d(p, s));
            const cplx g1 = d(p, q) * std::conj(x(r, s)) + x(p, q) * std::conj(d(r, s)) -
                            d(p, r) * std::conj(x(q, s)) - x(p, r) * std::conj(d(q, s));
            worst = std::max(worst, std::abs(g0 - cplx(after[2 * pos], after[2 * pos + 1])));
            worst = std::max(worst, std::abs(g1 - cplx(after[2 * pos + 2], after[2 * pos + 3])));
          }
  }
  // Ending exactly at the total shows that the headers and shell offsets account for the whole
  // stream.
  EXPECT_EQ(pos, counts[0] + counts[1]);
  EXPECT_LT(worst, 1e-13);
  // With more processes each holds only a share of the blocks, which may be smaller, so the size
  // is checked for a single process alone.
  if (run_state.nproc == 1) {
    EXPECT_GT(counts[0] + counts[1], 32768); // several windows
  }
  if (master) {
    rec_free(rec::Wnn);
    rec_free(rec::Dnn);
  }
  rec_free(rec::Vnnnn);
  if (master) rec_free(rec::Qnn);
  mem(mark, 0, -1);
}

} // namespace
}  // namespace spinor_fock_mpi_test
} // namespace talvero
