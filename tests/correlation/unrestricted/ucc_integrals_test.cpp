// The spin-blocked Fock and integral blocks of the unrestricted
// spin-orbital family from a random AO integral tensor with the eight-fold
// symmetry (written as a stored integral record) and different alpha and
// beta orbitals and Fock matrices, against a brute-force transformation of
// the full AO tensor; with a frozen core orbital and o_a != o_b, and for
// a restricted closed shell (beta blocks equal to the alpha ones).
#include "correlation/unrestricted/ucc_integrals.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero::ucc_integrals_tests {
namespace ucc_integrals_test {
namespace {

using test::cc::cols;
using test::cc::max_abs_diff;
using test::cc::Tensor;

TEST(UccIntegrals, BlocksAreTheBruteForceTransformation) {
  test::init_runtime(32, 32);
  const test::SymTensor eri = test::make_sym_tensor({1, 3, 1, 2}, 91);
  const int N = eri.N;
  struct Case {
    int nc, oa, ob;
    bool restricted;
  } cases[] = {{1, 3, 2, false}, {0, 2, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nc) + " " + std::to_string(c.oa) + " " + std::to_string(c.ob));
    const Tensor Ca = test::cc::random_tensor({N, N}, 92);
    const Tensor Cb = c.restricted ? Ca : test::cc::random_tensor({N, N}, 93);
    const Tensor Fa = test::cc::random_tensor({N * (N + 1) / 2}, 94);
    const Tensor Fb = c.restricted ? Fa : test::cc::random_tensor({N * (N + 1) / 2}, 95);
    test::write_sym_record(rec::test::t_eri, eri, [](int) { return true; });
    for (auto [name, t] : {std::pair{rec::test::t_C, &Ca}, std::pair{rec::test::t_Cb, &Cb},
                           std::pair{rec::test::t_F, &Fa}, std::pair{rec::test::t_Fb, &Fb}}) {
      rec_alloc(name, std::int64_t(8 * t->size()));
      rec_write(name, 0, t->v.data(), std::int64_t(8 * t->size()));
    }
    ucc_reference_records in;
    in.Ca = rec::test::t_C;
    in.Cb = rec::test::t_Cb;
    in.Fa = rec::test::t_F;
    in.Fb = rec::test::t_Fb;
    in.ao_integrals = rec::test::t_eri.text;
    ucc_transform_integrals(in, N, c.nc, c.oa, c.ob);

    const int m = N - c.nc;
    const ucc_dims d{c.oa, c.ob, m - c.oa, m - c.ob};
    // Columns of [Ca | Cb]: orbital (virtual?, spin, index) of the active set.
    Tensor C({N, 2 * N});
    for (int k = 0; k < N; ++k)
      for (int mu = 0; mu < N; ++mu) C(mu, k) = Ca(mu, k), C(mu, N + k) = Cb(mu, k);
    const Tensor G = test::cc::mo_eri(eri.T, N, C.v, cols{0, 2 * N}, cols{0, 2 * N},
                                      cols{0, 2 * N}, cols{0, 2 * N});
    auto column = [&](bool virt, int spin, int k) {
      const int o = spin == 0 ? c.oa : c.ob;
      return spin * N + c.nc + (virt ? o : 0) + k;
    };
    const ucc_record_set& r = ucc_records();
    // Fock blocks: C_p^T F C_q of each spin.
    for (int k = 0; k < 3; ++k)
      for (int s = 0; s < 2; ++s) {
        const bool v1 = k != int(ucc_pair::oo), v2 = k == int(ucc_pair::vv);
        const int o = s == 0 ? c.oa : c.ob, v = m - o;
        Tensor expect({v1 ? v : o, v2 ? v : o});
        const Tensor& F = s == 0 ? Fa : Fb;
        for (int q = 0; q < expect.dims[1]; ++q)
          for (int p = 0; p < expect.dims[0]; ++p) {
            double x = 0.0;
            const int a = column(v1, s, p), b = column(v2, s, q);
            for (int mu = 0; mu < N; ++mu)
              for (int nu = 0; nu < N; ++nu)
                x += C(mu, a) * F(mu >= nu ? mu * (mu + 1) / 2 + nu : nu * (nu + 1) / 2 + mu) *
                     C(nu, b);
            expect(p, q) = x;
          }
        Tensor got(expect.dims);
        if (got.size()) rec_read(r.F[k][s], 0, got.v.data(), std::int64_t(8 * got.size()));
        EXPECT_LT(max_abs_diff(got, expect), 1e-12) << r.F[k][s].text;
      }
    // Integral blocks: <wx||yz> = (wy|xz) - (wz|xy) for one spin, (wy|xz)
    // across the spins; w and y of electron 1, x and z of electron 2.
    constexpr bool kinds[kUccClasses][4] = {{false, false, false, false},
                                            {true, false, false, false},
                                            {true, true, false, false},
                                            {true, false, true, false},
                                            {true, true, true, false},
                                            {true, true, true, true}};
    constexpr int electron_spins[kUccSpins][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int cl = 0; cl < kUccClasses; ++cl)
      for (int s = 0; s < kUccSpins; ++s) {
        const std::array<int, 4> x = ucc_block_extents(d, ucc_class(cl), ucc_spin(s));
        const int s1 = electron_spins[s][0], s2 = electron_spins[s][1];
        Tensor expect({x[0], x[1], x[2], x[3]});
        for (int z = 0; z < x[3]; ++z)
          for (int y = 0; y < x[2]; ++y)
            for (int q = 0; q < x[1]; ++q)
              for (int w = 0; w < x[0]; ++w) {
                const int W = column(kinds[cl][0], s1, w), X = column(kinds[cl][1], s2, q),
                          Y = column(kinds[cl][2], s1, y), Z = column(kinds[cl][3], s2, z);
                double v = G(W, Y, X, Z);
                if (s1 == s2) v -= G(W, Z, X, Y);
                expect(w, q, y, z) = v;
              }
        Tensor got(expect.dims);
        if (got.size()) rec_read(r.R[cl][s], 0, got.v.data(), std::int64_t(8 * got.size()));
        EXPECT_LT(max_abs_diff(got, expect), 1e-11) << r.R[cl][s].text;
        EXPECT_GT(test::cc::max_abs(expect), 0.0) << r.R[cl][s].text;
        // A restricted closed shell: the beta and alpha blocks agree.
        if (c.restricted && s == int(ucc_spin::bb)) {
          Tensor alpha(expect.dims);
          rec_read(r.R[cl][int(ucc_spin::aa)], 0, alpha.v.data(), std::int64_t(8 * alpha.size()));
          EXPECT_EQ(max_abs_diff(got, alpha), 0.0) << r.R[cl][s].text;
        }
      }
    // The intermediates are gone and the set is freed in its own order.
    for (const char* name : {rec::ci_Rnnnp.text, rec::ci_Rnnnq.text, rec::ci_Rnpnp.text,
                             rec::ci_Rnqnp.text, rec::ci_Rnqnq.text, rec::ci_Rnpnq.text})
      EXPECT_FALSE(rec_exists(name)) << name;
    ucc_free_integral_records();
    for (const char* name : {rec::test::t_Fb.text, rec::test::t_F.text, rec::test::t_Cb.text,
                             rec::test::t_C.text, rec::test::t_eri.text})
      rec_free(name);
  }
}

} // namespace
}  // namespace ucc_integrals_test
} // namespace talvero::ucc_integrals_tests
