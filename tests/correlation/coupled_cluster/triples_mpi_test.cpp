// The triples energies on any process count, from random pair-symmetric
// amplitudes and random integral blocks: the vvvo and vooo accumulators are
// the derivatives of the energy with respect to the integral records, the
// pair-symmetric part of the doubles accumulator that with respect to the
// amplitudes, do and dv those with respect to the orbital energies (central
// differences); in the singles variant the first energy is the plain one,
// Gr the derivative of the second energy with respect to the vvoo
// integrals and Gvo half that with respect to the singles. One occupied
// orbital has no triple: zero energy and zero records. On any process count
// (occupied counts that do not divide evenly among the processes included)
// the energies and records equal the serial sum of the per-triple steps
// over every triple.
#include "correlation/coupled_cluster/triples.hpp"

#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace talvero::triples_tests {
namespace triples_mpi_test {
namespace {

using test::cc::get_dist;
using test::cc::get_rep;
using test::cc::put_dist;
using test::cc::put_rep;
using test::cc::random_tensor;
using test::cc::Tensor;

struct inputs {
  int o, v;
  Tensor T, R3, R1, R, t, eo, ev;
};

inputs make_inputs(int o, int v) {
  inputs d{o, v, Tensor({v, v, o, o}), random_tensor({v, v, v, o}, 11),
           random_tensor({v, o, o, o}, 12), random_tensor({v, v, o, o}, 13),
           random_tensor({v, o}, 14), Tensor({o}), Tensor({v})};
  const Tensor X = random_tensor({v, v, o, o}, 10);
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i)
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) d.T(a, b, i, j) = 0.3 * (X(a, b, i, j) + X(b, a, j, i));
  for (int i = 0; i < o; ++i) d.eo(i) = -1.3 + 0.35 * i;
  for (int a = 0; a < v; ++a) d.ev(a) = 0.4 + 0.3 * a;
  return d;
}

struct outputs {
  double e1 = 0.0, e2 = 0.0; // plain energy (or first), singles-triples energy
  Tensor G, Gvvvo, Gvooo, Gr, Gvo, d_o, d_v;
};

// One call on records made from d; energies and records on every process.
outputs run(const inputs& d, bool singles) {
  const int o = d.o, v = d.v;
  put_dist(rec::test::t_T, d.T);
  put_dist(rec::test::t_R, d.R3);
  put_dist(rec::test::t_Q, d.R1);
  put_rep(rec::test::t_eo, d.eo);
  put_rep(rec::test::t_ev, d.ev);
  if (singles) {
    put_dist(rec::test::t_V, d.R);
    put_rep(rec::test::t_S, d.t);
    put_dist(rec::test::t_Z, test::cc::garbage({v, v, o, o}));
    put_rep(rec::test::t_W, test::cc::garbage({v, o}));
  }
  put_dist(rec::test::t_G, test::cc::garbage({v, v, o, o}));
  put_dist(rec::test::t_X, test::cc::garbage({v, v, v, o}));
  put_dist(rec::test::t_Y, test::cc::garbage({v, o, o, o}));
  put_rep(rec::test::t_D, test::cc::garbage({o}));
  put_rep(rec::test::t_P, test::cc::garbage({v}));
  dcc_triples_records r;
  r.vvvo = rec::test::t_R;
  r.vooo = rec::test::t_Q;
  r.T = rec::test::t_T;
  r.eo = rec::test::t_eo;
  r.ev = rec::test::t_ev;
  r.G = rec::test::t_G;
  r.Gvvvo = rec::test::t_X;
  r.Gvooo = rec::test::t_Y;
  r.do_ = rec::test::t_D;
  r.dv = rec::test::t_P;
  outputs out;
  double e[2] = {0.0, 0.0};
  if (singles) {
    r.vvoo = rec::test::t_V;
    r.t = rec::test::t_S;
    r.Gr = rec::test::t_Z;
    r.Gvo = rec::test::t_W;
    const dcc_triples_st_energies s = dcc_triples_st_energy(r, o, v);
    e[0] = s.triples;
    e[1] = s.singles;
  } else {
    e[0] = dcc_triples_energy(r, o, v);
  }
  message(e, 2, MSG_DOUBLE, 0, 'b');
  out.e1 = e[0];
  out.e2 = e[1];
  out.G = get_dist(rec::test::t_G, {v, v, o, o});
  out.Gvvvo = get_dist(rec::test::t_X, {v, v, v, o});
  out.Gvooo = get_dist(rec::test::t_Y, {v, o, o, o});
  out.d_o = get_rep(rec::test::t_D, {o});
  out.d_v = get_rep(rec::test::t_P, {v});
  if (singles) {
    out.Gr = get_dist(rec::test::t_Z, {v, v, o, o});
    out.Gvo = get_rep(rec::test::t_W, {v, o});
  }
  for (const char* name : {rec::test::t_P, rec::test::t_D, rec::test::t_Y, rec::test::t_X,
                           rec::test::t_G})
    rec_free(name);
  if (singles)
    for (const char* name : {rec::test::t_W, rec::test::t_Z, rec::test::t_S, rec::test::t_V})
      rec_free(name);
  for (const char* name : {rec::test::t_ev, rec::test::t_eo, rec::test::t_Q, rec::test::t_R,
                           rec::test::t_T})
    rec_free(name);
  return out;
}

constexpr double kStep = 1e-4;

// Central difference of energy(d) when change(d, s) moves the inputs by s.
double difference(const inputs& d, const std::function<void(inputs&, double)>& change,
                  const std::function<double(const outputs&)>& energy, bool singles) {
  inputs up = d, down = d;
  change(up, kStep);
  change(down, -kStep);
  return (energy(run(up, singles)) - energy(run(down, singles))) / (2.0 * kStep);
}

// A few elements of each input, spread over the dealt index.
std::vector<std::size_t> samples(const Tensor& X) {
  std::vector<std::size_t> s;
  for (std::size_t k = 1; k < X.size(); k += X.size() / 5 + 1) s.push_back(k);
  return s;
}

void expect_derivatives(const inputs& d, bool singles) {
  const outputs base = run(d, singles);
  const auto total = [&](const outputs& x) { return x.e1 + x.e2; };
  const auto second = [](const outputs& x) { return x.e2; };
  const double tol = 1e-7 * (1.0 + std::fabs(total(base)));
  for (std::size_t k : samples(d.R3)) {
    const double fd = difference(d, [k](inputs& x, double s) { x.R3.v[k] += s; }, total, singles);
    EXPECT_NEAR(base.Gvvvo.v[k], fd, tol) << "vvvo element " << k;
  }
  for (std::size_t k : samples(d.R1)) {
    const double fd = difference(d, [k](inputs& x, double s) { x.R1.v[k] += s; }, total, singles);
    EXPECT_NEAR(base.Gvooo.v[k], fd, tol) << "vooo element " << k;
  }
  // The pair-symmetric part of G: T(a,b,l,m) and T(b,a,l,m) moved together.
  const int v = d.v;
  for (std::size_t k : samples(d.T)) {
    const int a = int(k % v), b = int(k / v % v);
    const std::size_t kt = k - a - std::size_t(v) * b + b + std::size_t(v) * a;
    const double fd = difference(
        d,
        [&](inputs& x, double s) {
          x.T.v[k] += s;
          if (kt != k) x.T.v[kt] += s;
        },
        total, singles);
    const double g = kt != k ? base.G.v[k] + base.G.v[kt] : 2.0 * base.G.v[k];
    EXPECT_NEAR(g, kt != k ? fd : 2.0 * fd, tol) << "doubles element " << k;
  }
  for (int i = 0; i < d.o; ++i) {
    const double fd =
        difference(d, [i](inputs& x, double s) { x.eo.v[i] += s; }, total, singles);
    EXPECT_NEAR(base.d_o.v[i], fd, tol) << "occupied orbital " << i;
  }
  for (int a = 0; a < d.v; ++a) {
    const double fd =
        difference(d, [a](inputs& x, double s) { x.ev.v[a] += s; }, total, singles);
    EXPECT_NEAR(base.d_v.v[a], fd, tol) << "virtual orbital " << a;
  }
  if (!singles) return;
  for (std::size_t k : samples(d.R)) {
    const double fd = difference(d, [k](inputs& x, double s) { x.R.v[k] += s; }, second, true);
    EXPECT_NEAR(base.Gr.v[k], fd, tol) << "vvoo element " << k;
  }
  for (std::size_t k = 0; k < d.t.size(); ++k) {
    const double fd = difference(d, [k](inputs& x, double s) { x.t.v[k] += s; }, second, true);
    EXPECT_NEAR(2.0 * base.Gvo.v[k], fd, tol) << "singles element " << k;
  }
}

// The serial sum of the per-triple steps over the triples (j, i, k), j < i,
// from the dense inputs: the energies and every accumulator.
outputs triple_sum(const inputs& d, bool singles) {
  const int o = d.o, v = d.v;
  const std::size_t vv = std::size_t(v) * v, nT = o * vv, n3 = vv * v, n1 = std::size_t(v) * o * o;
  outputs r{0.0, 0.0, Tensor({v, v, o, o}), Tensor({v, v, v, o}), Tensor({v, o, o, o}),
            Tensor({v, v, o, o}), Tensor({v, o}), Tensor({o}), Tensor({v})};
  auto blocks = [&](int m) {
    return dcc_triples_index_blocks{&d.T.v[m * nT], &d.R3.v[m * n3], &d.R1.v[m * n1],
                                    &d.R.v[m * nT]};
  };
  auto acc = [&](int m) {
    return dcc_triples_index_accumulators{&r.G.v[m * nT], &r.Gvvvo.v[m * n3], &r.Gvooo.v[m * n1],
                                          &r.Gr.v[m * nT]};
  };
  std::vector<double> W(n3), V(n3), Wb(n3), Vb(n3);
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  const dcc_triples_point_out out{Wb.data(), Vb.data(), r.d_o.v.data(), r.d_v.v.data(), sums};
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < i; ++j)
      for (int k = 0; k < o; ++k) {
        const auto p = blocks(j), q = blocks(i), s = blocks(k);
        dcc_triples_w_build(W.data(), p, q, s, j, i, k, o, v);
        if (singles) {
          dcc_triples_singles_term(V.data(), p.R, q.R, s.R, d.t.v.data(), j, i, k, o, v);
          dcc_triples_st_point(W.data(), V.data(), d.eo.v.data(), d.ev.v.data(), out, j, i, k, v);
        } else {
          dcc_triples_point(W.data(), d.eo.v.data(), d.ev.v.data(), out, j, i, k, v);
        }
        const auto aj = acc(j), ai = acc(i), ak = acc(k);
        dcc_triples_backcontract(Wb.data(), p, q, s, aj, ai, ak, j, i, k, o, v);
        if (singles)
          dcc_triples_st_backcontract(Vb.data(), p.R, q.R, s.R, d.t.v.data(), aj.Gr, ai.Gr,
                                      ak.Gr, r.Gvo.v.data(), j, i, k, o, v);
      }
  r.e1 = sums[0] + sums[1];
  r.e2 = sums[2] + sums[3];
  return r;
}

TEST(TriplesMpi, EveryProcessCountGivesTheSerialSumOfTheTriples) {
  // Seven and five occupied orbitals leave one or two over on two and three
  // processes, with partly filled groups of pairs.
  for (const int o : {7, 5})
    for (const bool singles : {false, true}) {
      const inputs d = make_inputs(o, 4);
      const outputs x = run(d, singles), ref = triple_sum(d, singles);
      const double tol = 1e-12 * (1.0 + std::fabs(ref.e1));
      EXPECT_NEAR(x.e1, ref.e1, tol) << o << " occupied, singles " << singles;
      EXPECT_NEAR(x.e2, ref.e2, tol) << o << " occupied, singles " << singles;
      std::vector<std::pair<const Tensor*, const Tensor*>> pairs = {
          {&x.G, &ref.G}, {&x.Gvvvo, &ref.Gvvvo}, {&x.Gvooo, &ref.Gvooo}, {&x.d_o, &ref.d_o},
          {&x.d_v, &ref.d_v}};
      if (singles) {
        pairs.push_back({&x.Gr, &ref.Gr});
        pairs.push_back({&x.Gvo, &ref.Gvo});
      }
      for (const auto& [a, b] : pairs)
        EXPECT_LT(test::cc::max_abs_diff(*a, *b), 1e-12 * (1.0 + test::cc::max_abs(*b)))
            << o << " occupied, singles " << singles;
    }
}

TEST(TriplesMpi, AccumulatorsAreTheEnergyDerivatives) {
  const inputs d = make_inputs(3, 4);
  expect_derivatives(d, false);
}

TEST(TriplesMpi, SinglesVariantDerivativesAndFirstEnergy) {
  const inputs d = make_inputs(3, 4);
  const outputs plain = run(d, false), st = run(d, true);
  EXPECT_NEAR(st.e1, plain.e1, 1e-13);
  EXPECT_NE(st.e2, 0.0);
  expect_derivatives(d, true);
}

TEST(TriplesMpi, OneOccupiedOrbitalHasNoTriples) {
  const outputs r = run(make_inputs(1, 3), true);
  EXPECT_EQ(r.e1, 0.0);
  EXPECT_EQ(r.e2, 0.0);
  for (const Tensor* x : {&r.G, &r.Gvvvo, &r.Gvooo, &r.Gr, &r.Gvo, &r.d_o, &r.d_v})
    for (double e : x->v) EXPECT_EQ(e, 0.0);
}

} // namespace
}  // namespace triples_mpi_test
} // namespace talvero::triples_tests
