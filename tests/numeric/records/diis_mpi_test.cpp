// The collective DIIS pieces on several processes, checked on the master
// against plain-loop references.
#include "../record_test_reference.hpp"
#include "diis_reference.hpp"
#include "numeric/records/diis.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace diis_mpi_test {
namespace {

using ref::Mat;

// The other processes skip the write, so in the tests below the input records are put in place on
// the master alone.
void put_master(const char* name, const Mat& a) {
  if (run_state.master) ref::put(name, a);
}
// Mirrors put_master: records exist to be freed only where they were written.
void free_master(std::initializer_list<const char*> names) {
  if (run_state.master)
    for (const char* r : names) rec_free(r);
}

TEST(DiisMpi, ResidualRowAndExtrapolation) {
  // H holds K = 3 packed slots of L = 2485 doubles; the residual goes to slot s = 1, which starts
  // at byte 19880.
  const int n = 70, nocc = 40, K = 3, s = 1;
  const std::size_t L = static_cast<std::size_t>(n) * (n + 1) / 2;
  const Mat Fp = ref::random_sym_packed(n, 1), Sp = ref::random_spd_packed(n, 2);
  // The empty metric means Euclidean, so the columns of C are orthonormal in the plain sense.
  const Mat C = ref::orthonormalize(ref::random_values(n * n, 3), {}, n, n);
  const Mat X = ref::random_values(n * n, 4);
  put_master(rec::F, Fp);
  put_master(rec::S, Sp);
  put_master(rec::qm_C, C);
  put_master(rec::X, X);
  put_master(rec::H, Mat(K * L, 0.5));
  Mat out(2, 0.0);
  diis_residual_row(rec::H, rec::F, rec::S, rec::qm_C, rec::X, out.data(), nocc, n, s, 2);
  if (run_state.master) {
    const Mat F = ref::unpack(Fp, n), S = ref::unpack(Sp, n);
    // Only the first nocc columns of C enter the density D; the residual is then X^T (S D F - F D
    // S) X, stored as its packed lower triangle.
    const Mat D = ref::mul(C, C, n, nocc, n, false, true);
    Mat G = ref::mul(ref::mul(S, D, n, n, n), F, n, n, n);
    const Mat G2 = ref::mul(ref::mul(F, D, n, n, n), S, n, n, n);
    for (std::size_t i = 0; i < G.size(); ++i) G[i] -= G2[i];
    const Mat E = ref::pack(ref::mul(X, ref::mul(G, X, n, n, n), n, n, n, true), n);
    EXPECT_LT(ref::max_diff(ref::get(rec::H, L, static_cast<std::int64_t>(s * L) * 8), E), 1e-10);
    double ee = 0, e0 = 0;
    for (double x : E) {
      // The dot products run over packed elements, each counted once. Slot 0 still holds 0.5
      // throughout, hence the factor in e0.
      ee += x * x;
      e0 += 0.5 * x;
    }
    EXPECT_NEAR(out[1], ee, 1e-10 * ee);
    // The terms of e0 can cancel to almost nothing, so the tolerance is scaled by ee instead.
    EXPECT_NEAR(out[0], e0, 1e-10 * std::fabs(ee));
  }
  // Extrapolation with weights only on slot 2, which holds F.
  if (run_state.master) rec_write(rec::H, static_cast<std::int64_t>(2 * L) * 8, Fp.data(), L * 8);
  const double w[3] = {0.0, 0.0, 1.0}; // meaningful on the master only
  diis_fock_extrapolate_diag(rec::H, rec::qm_C, rec::test::e, w, 10, 0, n, 3);
  if (run_state.master) {
    // qm_C is read back because the call replaces it. The new columns must make C^T F C diagonal
    // with e on the diagonal, a test that does not depend on eigenvector signs.
    const Mat Cn = ref::get(rec::qm_C, n * n), e = ref::get(rec::test::e, n);
    const Mat A = ref::mul(Cn, ref::mul(ref::unpack(Fp, n), Cn, n, n, n), n, n, n, true);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_NEAR(A[i + j * n], i == j ? e[i] : 0.0, 1e-12);
  }
  free_master({rec::test::e, rec::H, rec::X, rec::qm_C, rec::S, rec::F});
}

TEST(DiisMpi, FourComponentResidual) {
  const int n = 5, nocc = 40;
  // Each process builds the same input from the fixed seed, since in.c is passed on all of them;
  // only the master stores it.
  const ref4c::FourComponentInput in = ref4c::make_input(n, nocc, 2.0, 300);
  if (run_state.master) in.store();
  // Of the 36 block pairs, 28 are full n x n and 8 are packed triangles: 700 + 120 = 820 doubles
  // for n = 5.
  const std::size_t vlen = 28 * n * n + 8 * n * (n + 1) / 2;
  put_master(rec::H, Mat(vlen, 0.0));
  double norm = 0;
  test::capture_stdout([&] { norm = diis_residual_4c(rec::H, rec::F, rec::test::P, rec::S, rec::qm_C, n, in.c, nocc, 0); });
  if (run_state.master) {
    const Mat want = ref4c::residual_4c_reference(in);
    EXPECT_LT(ref::max_diff(ref::get(rec::H, vlen), want), 1e-10);
    // Unlike out[1] in the test above, the returned value is the square root of the sum of
    // squares.
    double nn = 0;
    for (double x : want) nn += x * x;
    EXPECT_NEAR(norm, std::sqrt(nn), 1e-9);
  }
  free_master({rec::H, rec::qm_C, rec::test::P, rec::F, rec::S});
}

} // namespace
}  // namespace diis_mpi_test
} // namespace talvero
