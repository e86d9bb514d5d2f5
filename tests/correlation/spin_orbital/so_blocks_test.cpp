// The spin-orbital Fock and integral blocks from a random AO integral tensor
// with the eight-fold symmetry (written as a stored integral record),
// different alpha and beta orbitals and Fock matrices, against a brute-force
// spin-orbital transformation of the full AO tensor; with one frozen core
// orbital and without.
#include "correlation/spin_orbital/so_blocks.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero::so_blocks_tests {
namespace so_blocks_test {
namespace {

using test::cc::cols;
using test::cc::max_abs_diff;
using test::cc::Tensor;

TEST(SpinOrbitalBlocks, BruteForceSpinOrbitalTransformation) {
  test::init_runtime(32, 32);
  // The orbital count N comes from the tensor itself and sizes the orbital matrices, the packed
  // Fock matrices and the column offsets below.
  const test::SymTensor eri = test::make_sym_tensor({1, 3, 1, 2}, 71);
  const int N = eri.N;
  // Frozen orbitals and the active occupied counts of each spin. The last case has no beta
  // electrons, so its occupied list is all alpha, while two occupied spin orbitals still leave an
  // oooo element that can be nonzero.
  struct Case {
    int ncore, na, nb;
  } cases[] = {{1, 2, 1}, {0, 3, 3}, {0, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ncore) + " " + std::to_string(c.na) + " " + std::to_string(c.nb));
    // The seeds are fixed, so all cases share the same orbitals and differ only in how these are
    // split. The matrices are plain random numbers: the comparison is of linear algebra and needs
    // neither orthonormal orbitals nor a converged reference.
    const Tensor Ca = test::cc::random_tensor({N, N}, 72), Cb = test::cc::random_tensor({N, N}, 73);
    // Each Fock matrix is symmetric and stored as one packed triangle of N(N+1)/2 elements.
    const Tensor Fa = test::cc::random_tensor({N * (N + 1) / 2}, 74);
    const Tensor Fb = test::cc::random_tensor({N * (N + 1) / 2}, 75);
    test::write_sym_record(rec::test::t_eri, eri, [](int) { return true; });
    for (auto [name, t] : {std::pair{rec::test::t_C, &Ca}, std::pair{rec::test::t_Cb, &Cb},
                           std::pair{rec::test::t_F, &Fa}, std::pair{rec::test::t_Fb, &Fb}}) {
      // Record sizes and offsets are in bytes, hence 8 for each double.
      rec_alloc(name, std::int64_t(8 * t->size()));
      rec_write(name, 0, t->v.data(), std::int64_t(8 * t->size()));
    }
    const so_orbitals o{N, c.ncore, c.na, c.nb};
    const so_dims d = o.dims();
    const so_record_set r = so_default_records();
    so_create_records(r, d);
    so_block_sources in;
    in.Ca = rec::test::t_C;
    in.Cb = rec::test::t_Cb;
    in.Fa = rec::test::t_F;
    in.Fb = rec::test::t_Fb;
    in.ao_integrals = record_name<mixed_layout>(rec::test::t_eri.text);
    so_build_spin_orbital_blocks(r, in, o);

    // Spin orbitals as columns of [Ca | Cb] with their spins.
    Tensor C({N, 2 * N});
    // Alpha orbital k is column k and beta orbital k is column N + k, so a column number modulo N
    // gives back the spatial orbital.
    for (int k = 0; k < N; ++k)
      for (int mu = 0; mu < N; ++mu) C(mu, k) = Ca(mu, k), C(mu, N + k) = Cb(mu, k);
    // G is in charge-cloud order (pq|rs) over all 2N columns. It also holds elements whose pairs
    // mix spins; these are unphysical and are filtered out in anti.
    const Tensor G = test::cc::mo_eri(eri.T, N, C.v, cols{0, 2 * N}, cols{0, 2 * N},
                                      cols{0, 2 * N}, cols{0, 2 * N});
    struct SO {
      int spin, column;
    };
    // The order of these lists must match that of the records, since blocks are compared element
    // by element: alpha before beta, orbitals ascending. With one core orbital, two alpha and one
    // beta, occ holds columns 1, 2 and N + 1; columns 0 and N are in neither list.
    std::vector<SO> occ, vir;
    for (int i = 0; i < c.na; ++i) occ.push_back({0, c.ncore + i});
    for (int i = 0; i < c.nb; ++i) occ.push_back({1, N + c.ncore + i});
    for (int a = c.ncore + c.na; a < N; ++a) vir.push_back({0, a});
    for (int a = c.ncore + c.nb; a < N; ++a) vir.push_back({1, N + a});
    ASSERT_EQ(int(occ.size()), d.no);
    ASSERT_EQ(int(vir.size()), d.nv);
    // <pq||rs> = (pr|qs) - (ps|qr), each term present only if the spins within both of its pairs
    // agree. For p, r alpha and q, s beta only the first term survives.
    auto anti = [&](SO p, SO q, SO rr, SO s) {
      double v = 0.0;
      if (p.spin == rr.spin && q.spin == s.spin) v += G(p.column, rr.column, q.column, s.column);
      if (p.spin == s.spin && q.spin == rr.spin) v -= G(p.column, s.column, q.column, rr.column);
      return v;
    };
    // One element of X^T F X, zero between different spins. The larger index selects the packed
    // row, so (2,1) and (1,2) both read element 4.
    auto fock = [&](SO p, SO q) {
      if (p.spin != q.spin) return 0.0;
      const Tensor& F = p.spin == 0 ? Fa : Fb;
      const Tensor& X = p.spin == 0 ? Ca : Cb;
      const int a = p.column % N, b = q.column % N;
      double s = 0.0;
      for (int m = 0; m < N; ++m)
        for (int n = 0; n < N; ++n)
          s += X(m, a) * F(m >= n ? m * (m + 1) / 2 + n : n * (n + 1) / 2 + m) * X(n, b);
      return s;
    };
    auto check2 = [&](record_name<double> name, const std::vector<SO>& P, const std::vector<SO>& Q) {
      Tensor expect({int(P.size()), int(Q.size())});
      for (std::size_t q = 0; q < Q.size(); ++q)
        for (std::size_t p = 0; p < P.size(); ++p) expect(p, q) = fock(P[p], Q[q]);
      Tensor got(expect.dims);
      if (got.size()) rec_read(name, 0, got.v.data(), std::int64_t(8 * got.size()));
      EXPECT_LT(max_abs_diff(got, expect), 1e-12) << name.text;
    };
    auto check4 = [&](record_name<double> name, const std::vector<SO>& P, const std::vector<SO>& Q,
                      const std::vector<SO>& R, const std::vector<SO>& S) {
      Tensor expect({int(P.size()), int(Q.size()), int(R.size()), int(S.size())});
      for (std::size_t s = 0; s < S.size(); ++s)
        for (std::size_t rr = 0; rr < R.size(); ++rr)
          for (std::size_t q = 0; q < Q.size(); ++q)
            for (std::size_t p = 0; p < P.size(); ++p)
              expect(p, q, rr, s) = anti(P[p], Q[q], R[rr], S[s]);
      Tensor got(expect.dims);
      if (got.size()) rec_read(name, 0, got.v.data(), std::int64_t(8 * got.size()));
      EXPECT_LT(max_abs_diff(got, expect), 1e-11) << name.text;
      // Without a nonzero reference, a block of zeros on both sides would pass unnoticed.
      EXPECT_GT(test::cc::max_abs(expect), 0.0) << name.text;
    };
    check2(r.Foo, occ, occ);
    check2(r.Fvo, vir, occ);
    check2(r.Fvv, vir, vir);
    check4(r.Roooo, occ, occ, occ, occ);
    check4(r.Rvooo, vir, occ, occ, occ);
    check4(r.Rvvoo, vir, vir, occ, occ);
    check4(r.Rvovo, vir, occ, vir, occ);
    check4(r.Rvvvo, vir, vir, vir, occ);
    check4(r.Rvvvv, vir, vir, vir, vir);
    // The temporaries are gone; only the inputs and the set remain.
    EXPECT_FALSE(rec_exists(rec::ci_Rnnna));
    EXPECT_FALSE(rec_exists(rec::ci_Rnnnb));
    so_free_records(r);
    // The next case allocates records under these same names, so the inputs have to go as well.
    for (const char* name : {rec::test::t_Fb.text, rec::test::t_F.text, rec::test::t_Cb.text,
                             rec::test::t_C.text, rec::test::t_eri.text})
      rec_free(name);
  }
}

} // namespace
}  // namespace so_blocks_test
} // namespace talvero::so_blocks_tests
