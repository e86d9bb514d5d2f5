// The derivatives the spin-blocked triples step adds to its P, Y and
// orbital-energy targets, against central differences of its own energy
// E_T + E_ST (same-spin and mixed cases, with singles) on any process
// count. Random inputs with the symmetry of the real records: the same-spin
// doubles and vvoo blocks antisymmetric in both index pairs, the same-spin
// vvvo blocks in their virtual pair and the vooo blocks in their occupied
// pair; each record moved along a random direction of the same symmetry.
// The energy is quadratic in every record but the orbital energies, so the
// two-point difference is exact there; the orbital energies take the
// five-point one. The same-spin doubles target holds four times the
// derivative, the mixed vvoo target a quarter of it; every target keeps
// what it held before the call.
#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/triples.hpp"

#include "dense_cc_reference.hpp"
#include "finite_difference.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero::sb_triples_tests {
namespace triples_mpi_test {
namespace {

using namespace test::cc;

constexpr int O1 = 4, O2 = 2, V1 = 3, V2 = 4;

// Antisymmetric in the first pair (and in the last pair with both set).
Tensor anti(const Tensor& x, bool first, bool last) {
  Tensor y = x;
  if (first) y = lin(1.0, y, -1.0, einsum("abij->baij", y));
  if (last) y = lin(1.0, y, -1.0, einsum("abij->abji", y));
  return y;
}

// One record of the step: its name, shape and symmetry, and its target.
struct Entry {
  const char* name;
  std::vector<int> dims;
  bool dist, anti_first, anti_last;
  const char* target;
  double factor; // target = factor * derivative
};

const std::vector<Entry>& entries() {
  using namespace rec;
  static const std::vector<Entry> e = {
      {sb_Tvvooaa, {V1, V1, O1, O1}, true, true, true, sb_Yvvooaa, 4.0},
      {sb_Tvvooab, {V1, V2, O1, O2}, true, false, false, sb_Yvvooab, 1.0},
      {sb_Tvvooba, {V2, V1, O2, O1}, true, false, false, sb_Yvvooba, 1.0},
      {sb_Rvvvoaa, {V1, V1, V1, O1}, true, true, false, sb_Pvvvoaa, 1.0},
      {sb_Rvvvoab, {V1, V2, V1, O2}, true, false, false, sb_Pvvvoab, 1.0},
      {sb_Rvvvoba, {V2, V1, V2, O1}, true, false, false, sb_Pvvvoba, 1.0},
      {sb_Rvoooaa, {V1, O1, O1, O1}, true, false, true, sb_Pvoooaa, 1.0},
      {sb_Rvoooab, {V1, O2, O1, O2}, true, false, false, sb_Pvoooab, 1.0},
      {sb_Rvoooba, {V2, O1, O2, O1}, true, false, false, sb_Pvoooba, 1.0},
      {sb_Rvvooaa, {V1, V1, O1, O1}, true, true, true, sb_Pvvooaa, 1.0},
      {sb_Rvvooab, {V1, V2, O1, O2}, true, false, false, sb_Pvvooab, 0.25},
      {sb_Tvoa, {V1, O1}, false, false, false, sb_Yvoa, 1.0},
      {sb_Tvob, {V2, O2}, false, false, false, sb_Yvob, 1.0},
      {sb_eoa, {O1}, false, false, false, sb_doa, 1.0},
      {sb_eob, {O2}, false, false, false, sb_dob, 1.0},
      {sb_eva, {V1}, false, false, false, sb_dva, 1.0},
      {sb_evb, {V2}, false, false, false, sb_dvb, 1.0},
  };
  return e;
}

constexpr std::size_t kFirstEnergy = 13; // the orbital energies follow

Tensor random_like(const Entry& e, unsigned seed, double scale) {
  return scaled(scale, anti(random_tensor(e.dims, seed), e.anti_first, e.anti_last));
}

// Orbital energies apart enough that no denominator comes near zero.
Tensor energies(const Entry& e, unsigned seed, double centre) {
  Tensor t = random_tensor(e.dims, seed);
  for (double& x : t.v) x = centre + 0.3 * x;
  return t;
}

void put(const char* name, const Tensor& t, bool dist) {
  if (dist) put_dist(name, t);
  else put_rep(name, t);
}

Tensor get(const char* name, const std::vector<int>& dims, bool dist) {
  return dist ? get_dist(name, dims) : get_rep(name, dims);
}

// E_T + E_ST of the inputs on every process; with targets, their content
// after the call (they start from start).
double triples_energy(const std::vector<Tensor>& in, const std::vector<Tensor>* start,
                      std::vector<Tensor>* out) {
  using namespace rec;
  const std::vector<Entry>& es = entries();
  for (std::size_t k = 0; k < es.size(); ++k) put(es[k].name, in[k], es[k].dist);
  if (start)
    for (std::size_t k = 0; k < es.size(); ++k) put(es[k].target, (*start)[k], es[k].dist);
  const sbcc_triples_records r{sb_Tvvooaa, sb_Tvvooab, sb_Tvvooba, sb_Rvvvoaa, sb_Rvvvoab,
                               sb_Rvvvoba, sb_Rvoooaa, sb_Rvoooab, sb_Rvoooba, sb_Rvvooaa,
                               sb_Rvvooab, sb_Tvoa,    sb_Tvob,    sb_eoa,     sb_eob,
                               sb_eva,     sb_evb};
  const sbcc_triples_targets t{sb_Pvvvoaa, sb_Pvvvoab, sb_Pvvvoba, sb_Pvoooaa, sb_Pvoooab,
                               sb_Pvoooba, sb_Pvvooaa, sb_Pvvooab, sb_Yvvooaa, sb_Yvvooab,
                               sb_Yvvooba, sb_Yvoa,    sb_Yvob,    sb_doa,     sb_dob,
                               sb_dva,     sb_dvb};
  const sbcc_triples_energies e =
      sbcc_triples_energy(r, O1, O2, V1, V2, 1, start ? &t : nullptr);
  double sum = e.t_same + e.t_mixed + e.st_same + e.st_mixed;
  message_long(&sum, 1, MSG_DOUBLE, 0, 'b');
  if (start) {
    out->clear();
    for (const Entry& x : es) out->push_back(get(x.target, x.dims, x.dist));
    for (std::size_t k = es.size(); k-- > 0;) rec_free(es[k].target);
  }
  for (std::size_t k = es.size(); k-- > 0;) rec_free(es[k].name);
  return sum;
}

double dot(const Tensor& a, const Tensor& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a.v[k] * b.v[k];
  return s;
}

TEST(SpinBlockedTriplesMpi, TargetsHoldTheDerivativesOfTheEnergy) {
  const std::vector<Entry>& es = entries();
  std::vector<Tensor> x, start, dirs;
  for (std::size_t k = 0; k < es.size(); ++k) {
    const unsigned seed = 100 + 7 * unsigned(k);
    if (k < kFirstEnergy) x.push_back(random_like(es[k], seed, 0.5));
    else x.push_back(energies(es[k], seed, k < kFirstEnergy + 2 ? -1.0 : 1.0));
    start.push_back(random_like(es[k], seed + 1, 1.0));
    dirs.push_back(random_like(es[k], seed + 2, 1.0));
  }
  std::vector<Tensor> after;
  const double e0 = triples_energy(x, &start, &after);
  EXPECT_LT(std::fabs(e0), 1e3);
  EXPECT_GT(std::fabs(e0), 1e-6);
  for (std::size_t k = 0; k < es.size(); ++k) {
    SCOPED_TRACE(es[k].name);
    auto moved = [&](double s) {
      std::vector<Tensor> y = x;
      y[k] = lin(1.0, x[k], s, dirs[k]);
      return triples_energy(y, nullptr, nullptr);
    };
    const double h = 1e-3;
    const double fd = k < kFirstEnergy ? (moved(h) - moved(-h)) / (2.0 * h)
                                       : test::central_difference(moved, 0.0, h);
    const double analytic = dot(lin(1.0, after[k], -1.0, start[k]), dirs[k]) / es[k].factor;
    EXPECT_NEAR(analytic, fd, 1e-9 * (1.0 + std::fabs(fd)));
  }
}

// No occupied pair of the first spin: no triple, zero energies, and the
// targets keep their content.
TEST(SpinBlockedTriplesMpi, OneOccupiedOrbitalHasNoTriples) {
  using namespace rec;
  const int o1 = 1, o2 = 2, v1 = 3, v2 = 2;
  struct R {
    const char* name;
    std::vector<int> dims;
    bool dist;
  };
  const std::vector<R> rs = {
      {sb_Tvvooaa, {v1, v1, o1, o1}, true}, {sb_Tvvooab, {v1, v2, o1, o2}, true},
      {sb_Tvvooba, {v2, v1, o2, o1}, true}, {sb_Rvvvoaa, {v1, v1, v1, o1}, true},
      {sb_Rvvvoab, {v1, v2, v1, o2}, true}, {sb_Rvvvoba, {v2, v1, v2, o1}, true},
      {sb_Rvoooaa, {v1, o1, o1, o1}, true}, {sb_Rvoooab, {v1, o2, o1, o2}, true},
      {sb_Rvoooba, {v2, o1, o2, o1}, true}, {sb_eoa, {o1}, false},
      {sb_eob, {o2}, false},                {sb_eva, {v1}, false},
      {sb_evb, {v2}, false},                {sb_Pvvvoaa, {v1, v1, v1, o1}, true},
      {sb_Pvvvoab, {v1, v2, v1, o2}, true}, {sb_Pvvvoba, {v2, v1, v2, o1}, true},
      {sb_Pvoooaa, {v1, o1, o1, o1}, true}, {sb_Pvoooab, {v1, o2, o1, o2}, true},
      {sb_Pvoooba, {v2, o1, o2, o1}, true}, {sb_Yvvooaa, {v1, v1, o1, o1}, true},
      {sb_Yvvooab, {v1, v2, o1, o2}, true}, {sb_Yvvooba, {v2, v1, o2, o1}, true},
      {sb_doa, {o1}, false},                {sb_dob, {o2}, false},
      {sb_dva, {v1}, false},                {sb_dvb, {v2}, false}};
  std::vector<Tensor> before;
  for (std::size_t k = 0; k < rs.size(); ++k) {
    before.push_back(random_tensor(rs[k].dims, 500 + unsigned(k)));
    put(rs[k].name, before.back(), rs[k].dist);
  }
  const sbcc_triples_records r{sb_Tvvooaa, sb_Tvvooab, sb_Tvvooba, sb_Rvvvoaa, sb_Rvvvoab,
                               sb_Rvvvoba, sb_Rvoooaa, sb_Rvoooab, sb_Rvoooba, nullptr,
                               nullptr,    nullptr,    nullptr,    sb_eoa,     sb_eob,
                               sb_eva,     sb_evb};
  const sbcc_triples_targets t{sb_Pvvvoaa, sb_Pvvvoab, sb_Pvvvoba, sb_Pvoooaa, sb_Pvoooab,
                               sb_Pvoooba, nullptr,    nullptr,    sb_Yvvooaa, sb_Yvvooab,
                               sb_Yvvooba, nullptr,    nullptr,    sb_doa,     sb_dob,
                               sb_dva,     sb_dvb};
  const sbcc_triples_energies e = sbcc_triples_energy(r, o1, o2, v1, v2, 0, &t);
  if (run_state.master) {
    EXPECT_EQ(e.t_same, 0.0);
    EXPECT_EQ(e.t_mixed, 0.0);
  }
  for (std::size_t k = rs.size(); k-- > 0;) {
    SCOPED_TRACE(rs[k].name);
    const Tensor now = get(rs[k].name, rs[k].dims, rs[k].dist);
    EXPECT_EQ(max_abs_diff(now, before[k]), 0.0);
    rec_free(rs[k].name);
  }
}

} // namespace
}  // namespace triples_mpi_test
} // namespace talvero::sb_triples_tests
