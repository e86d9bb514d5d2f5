// The one- and two-particle transition density between two second-order
// corrected CI singles states, on a random closed-shell system and any
// process count: the density is a symmetric bilinear form of the two
// states (their singles parts and reference weights), so by polarisation
// it is half the state density of their sum less those of each (the state
// density being the one that the gradients check end to end); for one
// state twice it is that state's density, it does not depend on the order
// of the two states, and its one-particle blocks are those of the pair
// densities of the transition-moment table, to the bit the same whether the
// table keeps the states' first-order doubles or forms them again. Two
// shapes: 3 occupied slices, and 5, which leave one over on 2 and 4
// processes and two on 3.
#include "correlation/coupled_cluster/cc_densities.hpp"
#include "correlation/coupled_cluster/cis_solvers.hpp"

#include "cc_system_support.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace talvero::cis2_density_tests {
namespace cis2_densities_mpi_test {
namespace {

namespace di = test::dense_incore;
using test::cc::get_dist;
using test::cc::get_rep;
using test::cc::lin;
using test::cc::max_abs_diff;
using test::cc::put_dist;
using test::cc::put_rep;
using test::cc::Tensor;

constexpr int K = 3;

// The occupied and virtual counts of one case.
struct shape {
  int o, v;
};

dcc_cis2_density_records density_records() {
  using namespace rec;
  return {dcc_Doo,   dcc_Dvv,   dcc_Dvo,   dcc_eo,    dcc_ev,    dcc_Fvo,   dcc_Rvooo,
          dcc_Rvvoo, dcc_Rvvvo, dcc_Qoo,   dcc_Qvv,   dcc_Qvo,   dcc_Tvo,   dcc_Uvo,
          dcc_Tvvoo, dcc_Uvvoo, dcc_Zvvoo, dcc_Vvvoo, dcc_Yvvoo, dcc_U0,    dcc_U1};
}

// Targets apart from the integral records.
dcc_density_targets targets() {
  dcc_density_targets d;
  d.vooo = rec::dcc_Pvooo;
  d.vvoo = rec::dcc_Pvvoo;
  d.vovo = rec::dcc_Avvoo;
  d.vvvo = rec::dcc_Pvvvo;
  return d;
}

// The seven blocks of one density.
struct blocks {
  std::vector<Tensor> b;
};

blocks read_blocks(shape n) {
  const auto [o, v] = n;
  const dcc_density_targets d = targets();
  return {{get_rep(rec::dcc_Doo, {o, o}), get_rep(rec::dcc_Dvv, {v, v}),
           get_rep(rec::dcc_Dvo, {v, o}), get_dist(d.vooo, {v, o, o, o}),
           get_dist(d.vvoo, {v, v, o, o}), get_dist(d.vovo, {v, v, o, o}),
           get_dist(d.vvvo, {v, v, v, o})}};
}

double worst(const blocks& x, const blocks& y, std::size_t count = 7) {
  double w = 0.0;
  for (std::size_t k = 0; k < count; ++k) w = std::max(w, max_abs_diff(x.b[k], y.b[k]));
  return w;
}

class Records {
public:
  explicit Records(shape n) {
    using namespace rec;
    const auto [o, v] = n;
    drec_create(dcc_Doo, o, o, 0, 0, 1);
    drec_create(dcc_Dvv, v, v, 0, 0, 1);
    drec_create(dcc_Dvo, v, o, 0, 0, 1);
    drec_create(dcc_Tvo, v, o, 0, 0, 1);
    drec_create(dcc_Uvo, v, o, 0, 0, 1);
    for (const char* name : {dcc_Tvvoo.text, dcc_Uvvoo.text, dcc_Zvvoo.text, dcc_Vvvoo.text,
                             dcc_Yvvoo.text, dcc_Pvvoo.text, dcc_Avvoo.text})
      drec_create(name, v, v, o, o, 1);
    drec_create(dcc_Pvooo, v, o, o, o, 1);
    drec_create(dcc_Pvvvo, v, v, v, o, 1);
    drec_create(dcc_U0, 1, 1, 0, 0, K);
    drec_create(dcc_U1, v, o, 0, 0, K);
  }
  ~Records() {
    using namespace rec;
    for (const char* name :
         {dcc_U1.text, dcc_U0.text, dcc_Pvvvo.text, dcc_Pvooo.text, dcc_Avvoo.text,
          dcc_Pvvoo.text, dcc_Yvvoo.text, dcc_Vvvoo.text, dcc_Zvvoo.text, dcc_Uvvoo.text,
          dcc_Tvvoo.text, dcc_Uvo.text, dcc_Tvo.text, dcc_Dvo.text, dcc_Dvv.text, dcc_Doo.text})
      rec_free(name);
  }
};

blocks state(shape n, int s) {
  dcc_cis2_state_density(density_records(), targets(), n.o, n.v, s);
  return read_blocks(n);
}

blocks transition(shape n, int s, int t) {
  dcc_cis2_transition_density(density_records(), targets(), n.o, n.v, s, t);
  return read_blocks(n);
}

void check_densities(shape n) {
  const auto [o, v] = n;
  const di::System s = di::canonical_system(di::make_system(o, v, 31, false, 0.4));
  test::ccsolve::put_system(s);
  {
    Records records(n);
    // Slots 0 and 1: two states; slot 2 their sum.
    const Tensor U = test::cc::random_tensor({v, o}, 11), V = test::cc::random_tensor({v, o}, 12);
    const Tensor W = lin(1.0, U, 1.0, V);
    Tensor slots({v, o, K}), weights({K});
    for (int k = 0; k < v * o; ++k) {
      slots.v[k] = U.v[k];
      slots.v[v * o + k] = V.v[k];
      slots.v[2 * v * o + k] = W.v[k];
    }
    weights.v = {0.3, -0.2, 0.1};
    put_rep(rec::dcc_U1, slots);
    put_rep(rec::dcc_U0, weights);
    const blocks su = state(n, 0), sv = state(n, 1), sw = state(n, 2);
    blocks half;
    for (std::size_t k = 0; k < su.b.size(); ++k)
      half.b.push_back(lin(0.5, sw.b[k], -0.5, lin(1.0, su.b[k], 1.0, sv.b[k])));
    const blocks uv = transition(n, 0, 1);
    EXPECT_LT(worst(uv, half), 1e-12);
    EXPECT_GT(max_abs_diff(uv.b[4], Tensor({v, v, o, o})), 1e-3); // not trivially zero
    EXPECT_LT(worst(transition(n, 1, 0), uv), 1e-13);
    EXPECT_LT(worst(transition(n, 1, 1), sv), 1e-12);
    // The table's pairs in its order: each lower state with every later one,
    // so that a lower state stays for the next pair, and the doubles kept
    // from one pair serve a later one of another lower state.
    const std::vector<std::pair<int, int>> order = {{1, 0}, {2, 0}, {2, 1}};
    std::vector<blocks> reference;
    for (const auto& [j, i] : order) reference.push_back(transition(n, j, i));
    std::vector<blocks> table[2];
    for (const bool keep : {true, false}) {
      dcc_cis2_pair_table pairs(density_records(), o, v, K, keep);
      EXPECT_EQ(pairs.keeps(), keep);
      for (const auto& [j, i] : order) {
        dcc_cis2_pair_transition_density(density_records(), o, v, j, i, &pairs);
        table[keep].push_back(read_blocks(n));
      }
    }
    for (std::size_t p = 0; p < order.size(); ++p) {
      EXPECT_EQ(worst(table[1][p], table[0][p], 3), 0.0);
      EXPECT_LT(worst(table[1][p], reference[p], 3), 1e-13);
    }
    EXPECT_LT(worst(table[1][0], uv, 3), 1e-13);
    // A pair alone, without the table, forms what the table shares itself.
    dcc_cis2_pair_transition_density(density_records(), o, v, 2, 1);
    EXPECT_EQ(worst(read_blocks(n), table[1][2], 3), 0.0);
    // (U + V, V) is (U, V) plus (V, V).
    blocks sum;
    for (std::size_t k = 0; k < 3; ++k) sum.b.push_back(lin(1.0, uv.b[k], 1.0, sv.b[k]));
    EXPECT_LT(worst(table[1][2], sum, 3), 1e-12);
  }
  test::ccsolve::free_system();
}

TEST(Cis2DensitiesMpi, TransitionDensityIsTheBilinearFormOfTheStateDensity) {
  test::init_runtime(32, 32);
  for (const shape n : {shape{3, 4}, shape{5, 3}}) {
    SCOPED_TRACE(testing::Message() << "o = " << n.o << ", v = " << n.v);
    check_densities(n);
  }
}

} // namespace
}  // namespace cis2_densities_mpi_test
} // namespace talvero::cis2_density_tests
