// Density blocks of an ionised-state vector: a normalised vector of one-hole
// and two-hole-one-particle parts removes exactly one electron (the traces
// of the occupied and virtual blocks add up to minus its norm), and the
// pair blocks do not depend on which vector is the bra.
#include "correlation/incore_kernels/ionised_densities.hpp"
#include "correlation/incore_kernels/products_updates.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace talvero::ionised_densities_test {
namespace {

using Vec = std::vector<double>;

// Pairs are (occupied, virtual). The two counts differ in each shape, so an index stride that took
// o for v would reach the wrong element.
const std::pair<int, int> kShapes[] = {{1, 2}, {2, 3}, {3, 2}};

// Output blocks of one shape, zero-filled by the vector constructors. The zero start matters
// because the trace test sends two kernels into the same Doo and reads their sum.
struct blocks {
  Vec Doo, Dvv, Dvo, Poooo, Pvooo, Pvovo, Pvvoo;
  blocks(int o, int v)
      : Doo(std::size_t(o) * o), Dvv(std::size_t(v) * v), Dvo(std::size_t(o) * v),
        Poooo(std::size_t(o) * o * o * o), Pvooo(std::size_t(o) * o * o * v),
        Pvovo(std::size_t(o) * o * v * v), Pvvoo(std::size_t(o) * o * v * v) {}
};

TEST(IonisedDensities, NormalisedStateRemovesOneElectron) {
  for (const auto& [o, v] : kShapes) {
    SCOPED_TRACE(testing::Message() << "o=" << o << " v=" << v);
    Vec h = test::random_vec(std::size_t(o), 11 + o);
    Vec X = test::random_vec(std::size_t(o) * o * v, 17 + v);
    double e = 0.0;
    const double nh = ick_product_1h(h.data(), h.data(), &e, o);
    const double nx = ick_product_2h1p(X.data(), X.data(), &e, o, v);
    ASSERT_GT(nx, 0.0);
    // One factor for both parts keeps their ratio. With nh = 3 and nx = 1 it is 0.5, and the two
    // products become 0.75 and 0.25, which add up to 1.
    const double scale = 1.0 / std::sqrt(nh + nx);
    for (double& x : h) x *= scale;
    for (double& x : X) x *= scale;
    blocks d(o, v);
    ick_ip_density_oo_from_1h(h.data(), h.data(), d.Doo.data(), o);
    ick_ip_densities_1h_2h1p(h.data(), X.data(), d.Dvo.data(), d.Pvooo.data(), o, v);
    // Has to add to the Doo that the one-hole part already filled. At weights 0.75 and 0.25 the
    // holes give -0.75 - 2 * 0.25 = -1.25 and the particle +0.25, so the trace is -1.
    ick_ip_densities_2h1p_pair(X.data(), X.data(), d.Doo.data(), d.Dvv.data(), d.Poooo.data(),
                               d.Pvovo.data(), d.Pvvoo.data(), o, v);
    double trace = 0.0;
    for (int i = 0; i < o; ++i) trace += d.Doo[std::size_t(i) * o + i];
    for (int a = 0; a < v; ++a) trace += d.Dvv[std::size_t(a) * v + a];
    EXPECT_NEAR(trace, -1.0, 1e-13);
  }
}

TEST(IonisedDensities, PairBlocksSymmetricInBraAndKet) {
  for (const auto& [o, v] : kShapes) {
    SCOPED_TRACE(testing::Message() << "o=" << o << " v=" << v);
    const Vec X = test::random_vec(std::size_t(o) * o * v, 3);
    const Vec Y = test::random_vec(std::size_t(o) * o * v, 5);
    // Each order of bra and ket gets its own zeroed set, so neither result builds on the other.
    blocks xy(o, v), yx(o, v);
    ick_ip_densities_2h1p_pair(X.data(), Y.data(), xy.Doo.data(), xy.Dvv.data(), xy.Poooo.data(),
                               xy.Pvovo.data(), xy.Pvvoo.data(), o, v);
    ick_ip_densities_2h1p_pair(Y.data(), X.data(), yx.Doo.data(), yx.Dvv.data(), yx.Poooo.data(),
                               yx.Pvovo.data(), yx.Pvvoo.data(), o, v);
    // Dvo and Pvooo are left out because the pair kernel does not receive them.
    const std::pair<const Vec*, const Vec*> pairs[] = {{&xy.Doo, &yx.Doo},
                                                       {&xy.Dvv, &yx.Dvv},
                                                       {&xy.Poooo, &yx.Poooo},
                                                       {&xy.Pvovo, &yx.Pvovo},
                                                       {&xy.Pvvoo, &yx.Pvvoo}};
    for (const auto& [a, b] : pairs)
      for (std::size_t k = 0; k < a->size(); ++k) EXPECT_NEAR((*a)[k], (*b)[k], 1e-13);
  }
}

} // namespace
} // namespace talvero::ionised_densities_test
