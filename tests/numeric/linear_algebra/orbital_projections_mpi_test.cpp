// Record-level projections on several processes; sizes reach the split
// matrix products. Checked on the master with plain loops.
#include "../record_test_reference.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace orbital_projections_mpi_test {
namespace {

using ref::Mat;

// Orthonormalizes 70 vectors of length 70 in two blocks. The projection calls stand outside the
// master branches, so every process takes part in them, while the records are filled, read and
// freed on the master alone.
TEST(OrbitalProjectionsMpi, LowdinBlocks) {
  const int len = 70, m = 40, k = 30;
  const Mat Sp = ref::overlap_like_packed(len, 1.2), S = ref::unpack(Sp, len);
  const Mat X0 = ref::random_values(len * (m + k), 1);
  if (run_state.master) {
    ref::put(rec::S, Sp);
    ref::put(rec::X, X0);
  }
  orth_rec_project_lowdin(rec::X, rec::S, len, 0, m);
  // This call relies on the one before it: vectors 0 to 39 must already be orthonormal in the
  // metric S, because the 30 new vectors are projected off them.
  orth_rec_project_lowdin(rec::X, rec::S, len, m, k);
  if (run_state.master) {
    const Mat X = ref::get(rec::X, len * (m + k));
    const int nv = m + k;
    // Vectors are stored as columns, so this is X^T S X over all 70 of them; it tests each block
    // and the orthogonality between the blocks at once.
    EXPECT_LT(ref::max_diff(ref::mul(X, ref::mul(S, X, len, len, nv), nv, len, nv, true),
                            ref::identity(nv)),
              1e-11);
    // The second block lies in the span of the original vectors, off the
    // first block: new block 2 has no component along old block 1.
    const Mat T = ref::mul(X, ref::mul(S, X0, len, len, nv), nv, len, nv, true);
    for (int i = m; i < nv; ++i)
      for (int j = 0; j < m; ++j) EXPECT_NEAR(T[i + j * nv], 0.0, 1e-11);
    rec_free(rec::X);
    rec_free(rec::S);
  }
}

TEST(OrbitalProjectionsMpi, ComplementProjectorAndCommutator) {
  const int n = 70, m = 40;
  const Mat Sp = ref::random_spd_packed(n, 2), S = ref::unpack(Sp, n);
  const Mat Fp = ref::random_sym_packed(n, 3), F = ref::unpack(Fp, n);
  // With Q = 1 - X X^T S, the identity Q Q = Q follows from X^T S X = 1, so X has to be
  // orthonormal in S before it is stored.
  const Mat X = ref::orthonormalize(ref::random_values(n * m, 4), S, n, m);
  const Mat M = ref::random_values(n * n, 5);
  if (run_state.master) {
    ref::put(rec::S, Sp);
    ref::put(rec::F, Fp);
    ref::put(rec::X, X);
    ref::put(rec::test::M, M);
  }
  orth_rec_complement_projector(rec::S, rec::F, rec::X, rec::test::S_p, rec::test::F_p, rec::test::Q, n, m);
  // The routine also prints, so its output is captured. Of the optional inputs only M is given;
  // no_record fills the other places.
  test::capture_stdout([&] { orth_rec_commutator_product(rec::test::R, rec::X, rec::F, no_record, rec::test::M, no_record, no_record, n, m); });
  if (run_state.master) {
    const Mat Q = ref::get(rec::test::Q, n * n);
    EXPECT_LT(ref::max_diff(ref::mul(Q, Q, n, n, n), Q), 1e-11);
    EXPECT_LT(ref::max_diff(ref::unpack(ref::get(rec::test::S_p, Sp.size()), n),
                            ref::mul(Q, ref::mul(S, Q, n, n, n), n, n, n, true)),
              1e-11);
    EXPECT_LT(ref::max_diff(ref::unpack(ref::get(rec::test::F_p, Fp.size()), n),
                            ref::mul(Q, ref::mul(F, Q, n, n, n), n, n, n, true)),
              1e-11);
    Mat K = ref::mul(M, F, n, n, n);
    const Mat K2 = ref::mul(F, M, n, n, n, false, true);
    // F is symmetric, so F M^T is the transpose of M F and K comes out symmetric; the minus sign
    // covers the whole sum.
    for (std::size_t i = 0; i < K.size(); ++i) K[i] = -(K[i] + K2[i]);
    EXPECT_LT(ref::max_diff(ref::get(rec::test::R, n * m), ref::mul(K, X, n, n, m)), 1e-11);
    for (const char* r : {rec::test::R, rec::test::F_p, rec::test::S_p, rec::test::Q, rec::test::M,
                          rec::X, rec::F, rec::S})
      rec_free(r);
  }
}

} // namespace
}  // namespace orbital_projections_mpi_test
} // namespace talvero
