// The singles matrix of the open-shell reference against the Fock-operator
// matrix of the spin-orbital single excitations written out in the test:
// <i->a, s| F - E0 |j->b, s> = delta_ij F^s_ab - delta_ab F^s_ji, the alpha
// excitations out of the doubly and singly occupied orbitals into the
// virtual ones, the beta ones out of the doubly occupied orbitals into the
// singly occupied and virtual ones.
#include "correlation/model_methods/model_reference.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace talvero {
namespace model_singles_test {

using Vec = std::vector<double>;

TEST(ModelSingles, SigmaIsTheSpinOrbitalFockMatrix) {
  for (auto [d, s, v] : {std::array{2, 1, 3}, std::array{3, 0, 2}, std::array{1, 2, 2}}) {
    SCOPED_TRACE(s);
    const int m = d + s + v;
    auto symmetric = [m](unsigned seed) {
      Vec F = test::random_vec(std::size_t(m) * m, seed);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < i; ++j) F[i * m + j] = F[j * m + i];
      return F;
    };
    const Vec Fa = symmetric(1), Fb = symmetric(2);
    auto blk = [m](const Vec& F, int r0, int nr, int c0, int nc) {
      Vec B(std::max(nr * nc, 1));
      for (int i = 0; i < nr; ++i)
        for (int j = 0; j < nc; ++j) B[i * nc + j] = F[(r0 + i) * m + c0 + j];
      return B;
    };
    const int S0 = d, V0 = d + s;
    const Vec a_dd = blk(Fa, 0, d, 0, d), b_dd = blk(Fb, 0, d, 0, d), a_ds = blk(Fa, 0, d, S0, s),
              a_ss = blk(Fa, S0, s, S0, s), b_ss = blk(Fb, S0, s, S0, s),
              b_sv = blk(Fb, S0, s, V0, v), a_vv = blk(Fa, V0, v, V0, v),
              b_vv = blk(Fb, V0, v, V0, v);
    // The excitations (spin, from, to) in the order of the four blocks.
    struct Ex {
      int spin, i, a;
    };
    std::vector<Ex> ex;
    for (int i = 0; i < d; ++i)
      for (int k = 0; k < s; ++k) ex.push_back({1, i, S0 + k});
    for (int i = 0; i < d; ++i)
      for (int a = 0; a < v; ++a) ex.push_back({0, i, V0 + a});
    for (int i = 0; i < d; ++i)
      for (int a = 0; a < v; ++a) ex.push_back({1, i, V0 + a});
    for (int k = 0; k < s; ++k)
      for (int a = 0; a < v; ++a) ex.push_back({0, S0 + k, V0 + a});
    const int N = int(ex.size());
    const int n1 = d * s, n2 = d * v;
    for (int c = 0; c < N; ++c) {
      Vec x(N, 0.0), sg(N, 0.0);
      x[c] = 1.0;
      icc_rohf_cis_sigma(sg.data(), sg.data() + n1, sg.data() + n1 + n2, sg.data() + n1 + 2 * n2,
                         x.data(), x.data() + n1, x.data() + n1 + n2, x.data() + n1 + 2 * n2,
                         a_dd.data(), b_dd.data(), a_ds.data(), a_ss.data(), b_ss.data(),
                         b_sv.data(), a_vv.data(), b_vv.data(), d, s, v);
      for (int r = 0; r < N; ++r) {
        const Ex& p = ex[r];
        const Ex& q = ex[c];
        const Vec& F = p.spin == 0 ? Fa : Fb;
        double want = 0.0;
        if (p.spin == q.spin) {
          if (p.i == q.i) want += F[p.a * m + q.a];
          if (p.a == q.a) want -= F[q.i * m + p.i];
        }
        EXPECT_NEAR(sg[r], want, 1e-14) << r << " " << c;
      }
    }
  }
}

} // namespace model_singles_test
} // namespace talvero
