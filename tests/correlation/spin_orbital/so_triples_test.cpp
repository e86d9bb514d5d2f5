// The triples kernels and drivers of the spin-orbital family against the
// second-quantised determinant oracle: the CISDT sigma vector is H_N on the
// CI vector, the product kernels are H_N on operator products of amplitudes
// projected on the triples or doubles, and CCSDT and CISDT of three
// electrons are full CI; CCSDT of two non-interacting fragments of two and
// three electrons is the sum of their full-CI correlation energies.
#include "correlation/spin_orbital/so_triples.hpp"

#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/scratch_store.hpp"
#include "so_triples_oracle.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::so_triples_tests {
namespace so_triples_test {
namespace {

using test::so::Model;
using test::so::State;
using Vec = std::vector<double>;
using test::cc::Tensor;

double max_abs(const Vec& x) {
  double m = 0.0;
  for (double v : x) m = std::max(m, std::abs(v));
  return m;
}

double max_abs_diff(const Vec& x, const Vec& y) {
  double m = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) m = std::max(m, std::abs(x[k] - y[k]));
  return m;
}

State sum(const State& x, const State& y, double b = 1.0) {
  State out = x;
  for (const auto& [det, c] : y) out[det] += b * c;
  return out;
}

// The CISDT sigma vector built from the kernels equals H_N on the CI vector
// c0 + C1 + C2 + C3, projected on the reference, singles, doubles and
// triples (Fock off-diagonal elements present).
TEST(SpinOrbitalTriples, CisdtSigmaIsTheHamiltonianOnDeterminants) {
  test::init_runtime(32, 32);
  for (const so_dims d : {so_dims{3, 3}, so_dims{3, 4}}) {
    SCOPED_TRACE(std::to_string(d.no) + "," + std::to_string(d.nv));
    const Model m = test::so::random_model(d.no, d.nv, 7 + unsigned(d.nv), 0.1);
    const test::so::System s = m.blocks();
    const so_blocks_view b = test::so::blocks_view(s);
    const double c0 = 0.7;
    const Vec C1 = test::so::random_amplitudes(m, 1, 11, 0.3);
    const Vec C2 = test::so::random_amplitudes(m, 2, 12, 0.3);
    const Vec C3 = test::so::random_amplitudes(m, 3, 13, 0.3);
    const State ref = test::so::reference_state(m);
    State psi = {{test::so::reference_bits(m), c0}};
    psi = sum(psi, test::so::apply_amplitudes(m, 1, C1.data(), ref));
    psi = sum(psi, test::so::apply_amplitudes(m, 2, C2.data(), ref));
    psi = sum(psi, test::so::apply_amplitudes(m, 3, C3.data(), ref));
    const State h = test::so::apply_hamiltonian(m, psi);

    Vec g1(C1.size(), 0.0), g2(C2.size(), 0.0), g3(C3.size(), 0.0);
    const double g0 = vec_dot(b.Fvo, C1.data(), d.vo()) + vec_dot(b.V, C2.data(), d.vvoo()) / 4;
    vec_axpy(g1.data(), b.Fvo, d.vo(), c0);
    so_t1_residual_t1_linear(g1.data(), C1.data(), b.Foo, b.Fvv, b.Rvovo, d);
    so_t1_residual_from_t2(g1.data(), C2.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t1_residual_from_t3(g1.data(), C3.data(), b.V, d);
    vec_axpy(g2.data(), b.V, d.vvoo(), c0);
    so_t2_residual_from_t1(g2.data(), C1.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t2_residual_t2_linear(g2.data(), C2.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
    so_t2_residual_from_t3(g2.data(), C3.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_vvvooo_add_vo_vvoo_product(g3.data(), C1.data(), b.V, d);
    so_t3_residual_from_t2(g3.data(), C2.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t3_residual_t3_linear(g3.data(), C3.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);

    EXPECT_NEAR(g0, test::so::coefficient(m, h, {}, {}), 1e-13);
    EXPECT_LT(test::so::max_projection_error(m, 1, g1.data(), h), 1e-13);
    EXPECT_LT(test::so::max_projection_error(m, 2, g2.data(), h), 1e-13);
    EXPECT_LT(test::so::max_projection_error(m, 3, g3.data(), h), 1e-13);
    EXPECT_GT(max_abs(g3), 0.1);
  }
}

// The kernels of the four- and five-fold parts of exp(T) against H_N on the
// operator products: T1 T3 and X Y (quadruples) projected on the triples
// and T1 T3 on the doubles at four occupied and four virtual spin orbitals,
// Y X3 (quintuples) on the triples at five and five, where the direct
// evaluation of the same sum agrees too; the doubles terms of T1 T3 also
// through the stored quadruples. Smaller sizes leave these kernels
// with nothing to compute.
TEST(SpinOrbitalTriples, ProductKernelsAreTheHamiltonianOnOperatorProducts) {
  test::init_runtime(32, 32);
  {
    const so_dims d{4, 4};
    const Model m = test::so::random_model(d.no, d.nv, 21, 0.1, 0.5);
    const test::so::System s = m.blocks();
    const so_blocks_view b = test::so::blocks_view(s);
    const Vec T1 = test::so::random_amplitudes(m, 1, 22, 0.5);
    const Vec X = test::so::random_amplitudes(m, 2, 23, 0.5);
    const Vec Y = test::so::random_amplitudes(m, 2, 24, 0.5);
    const Vec T3 = test::so::random_amplitudes(m, 3, 25, 0.5);
    const State ref = test::so::reference_state(m);
    const State t1t3 = test::so::apply_amplitudes(
        m, 1, T1.data(), test::so::apply_amplitudes(m, 3, T3.data(), ref));
    const State xy = test::so::apply_amplitudes(m, 2, X.data(),
                                                test::so::apply_amplitudes(m, 2, Y.data(), ref));
    const State h13 = test::so::apply_hamiltonian(m, t1t3);
    const State h22 = test::so::apply_hamiltonian(m, xy);

    Vec R3(std::size_t(so_t3_size(d)), 0.0);
    so_t3_residual_t1_t3(R3.data(), T1.data(), T3.data(), b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
    EXPECT_GT(max_abs(R3), 0.01);
    EXPECT_LT(test::so::max_projection_error(m, 3, R3.data(), h13), 1e-13 * max_abs(R3) + 1e-15);

    std::fill(R3.begin(), R3.end(), 0.0);
    so_t3_residual_t2_t2(R3.data(), X.data(), Y.data(), b.Fvo, b.Rvooo, b.Rvvvo, 0.5, d);
    so_t3_residual_t2_t2(R3.data(), Y.data(), X.data(), b.Fvo, b.Rvooo, b.Rvvvo, 0.5, d);
    EXPECT_GT(max_abs(R3), 0.01);
    EXPECT_LT(test::so::max_projection_error(m, 3, R3.data(), h22), 1e-13 * max_abs(R3) + 1e-15);

    Vec R2(std::size_t(d.vvoo()), 0.0);
    so_t2_residual_t1_t3(R2.data(), T1.data(), T3.data(), b.V, 1.0, d);
    EXPECT_GT(max_abs(R2), 0.01);
    EXPECT_LT(test::so::max_projection_error(m, 2, R2.data(), h13), 1e-13 * max_abs(R2) + 1e-15);
    // The same through the stored quadruples of T1 T3 and the doubles
    // kernel of a quadruples array.
    const Vec T4 = test::so::amplitudes_of(m, 4, t1t3);
    Vec Q2(R2.size(), 0.0);
    so_t2_residual_from_t4(Q2.data(), T4.data(), b.V, d);
    EXPECT_LT(max_abs_diff(Q2, R2), 1e-13 * max_abs(R2));
  }
  {
    const so_dims d{5, 5};
    const Model m = test::so::random_model(d.no, d.nv, 31, 0.1, 0.5);
    const test::so::System s = m.blocks();
    const Vec Y = test::so::random_amplitudes(m, 2, 32, 0.5);
    const Vec X = test::so::random_amplitudes(m, 3, 33, 0.5);
    const State ref = test::so::reference_state(m);
    const State yx = test::so::apply_amplitudes(m, 2, Y.data(),
                                                test::so::apply_amplitudes(m, 3, X.data(), ref));
    const State h = test::so::apply_hamiltonian(m, yx);
    Vec R3(std::size_t(so_t3_size(d)), 0.0), D3(R3.size(), 0.0);
    so_t3_residual_t2_t3(R3.data(), Y.data(), X.data(), s.Rvvoo.v.data(), d);
    so_t3_residual_t2_t3_direct(D3.data(), Y.data(), X.data(), s.Rvvoo.v.data(), d);
    EXPECT_GT(max_abs(R3), 0.01);
    EXPECT_LT(test::so::max_projection_error(m, 3, R3.data(), h), 1e-13 * max_abs(R3) + 1e-15);
    EXPECT_LT(max_abs_diff(R3, D3), 1e-13 * max_abs(R3));
  }
}

// With the spins known (three alpha of five occupied, three of six virtual)
// and operands that conserve spin, the triples kernels visit only the tuples
// (and pairs) that conserve spin: their results are those with the spins
// unknown up to rounding and conserve spin exactly. Operands that do not
// conserve spin take every tuple: the same bits as with the spins unknown.
TEST(SpinOrbitalTriples, SpinConservingTuplesGiveTheFullProducts) {
  test::init_runtime(32, 32);
  const so_dims d{5, 6}, ds{5, 6, 3, 3};
  const Model m = test::so::random_model(d.no, d.nv, 41, 0.1, 0.5);
  const test::so::System drawn = m.blocks();
  const test::so::System s = test::so::spin_conserving(drawn, ds.noa, ds.nva);
  auto conserving = [&](const Vec& x, const char* kinds) {
    std::vector<int> dims;
    for (const char* k = kinds; *k; ++k) dims.push_back(*k == 'o' ? d.no : d.nv);
    Tensor t(dims);
    t.v = x;
    return test::so::spin_conserving(t, kinds, ds.noa, ds.nva).v;
  };
  struct Operands {
    Vec T1, T2, Y2, T3, R3, R2;
  };
  auto operands = [&](bool conserve) {
    auto draw = [&](int level, unsigned seed, const char* kinds) {
      const Vec x = test::so::random_amplitudes(m, level, seed, 0.5);
      return conserve ? conserving(x, kinds) : x;
    };
    return Operands{draw(1, 42, "vo"),     draw(2, 43, "vvoo"),   draw(2, 44, "vvoo"),
                    draw(3, 45, "vvvooo"), draw(3, 46, "vvvooo"), draw(2, 47, "vvoo")};
  };
  const Operands cons = operands(true), gen = operands(false);
  struct Case {
    const char* name;
    bool doubles;
    void (*run)(Vec& R, const Operands& o, const so_blocks_view& b, so_dims dd);
  };
  const Case cases[] = {
      {"t1_t3", false,
       [](Vec& R, const Operands& o, const so_blocks_view& b, so_dims dd) {
         so_t3_residual_t1_t3(R.data(), o.T1.data(), o.T3.data(), b.Fvo, b.Rvooo, b.Rvvvo, 0.7,
                              dd);
       }},
      {"t2_t2", false,
       [](Vec& R, const Operands& o, const so_blocks_view& b, so_dims dd) {
         so_t3_residual_t2_t2(R.data(), o.T2.data(), o.Y2.data(), b.Fvo, b.Rvooo, b.Rvvvo, 0.5,
                              dd);
       }},
      {"t2_t3", false,
       [](Vec& R, const Operands& o, const so_blocks_view& b, so_dims dd) {
         so_t3_residual_t2_t3(R.data(), o.Y2.data(), o.T3.data(), b.V, dd);
       }},
      {"t3_linear", false,
       [](Vec& R, const Operands& o, const so_blocks_view& b, so_dims dd) {
         so_t3_residual_t3_linear(R.data(), o.T3.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv,
                                  dd);
       }},
      {"vo_vvoo", false,
       [](Vec& R, const Operands& o, const so_blocks_view&, so_dims dd) {
         so_vvvooo_add_scaled_vo_vvoo_product(R.data(), o.T1.data(), o.T2.data(), 0.3, dd);
       }},
      {"t2_from_t3", true,
       [](Vec& R, const Operands& o, const so_blocks_view& b, so_dims dd) {
         so_t2_residual_from_t3(R.data(), o.T3.data(), b.Fvo, b.Rvooo, b.Rvvvo, dd);
       }},
      {"t2_t1_t3", true,
       [](Vec& R, const Operands& o, const so_blocks_view& b, so_dims dd) {
         so_t2_residual_t1_t3(R.data(), o.T1.data(), o.T3.data(), b.V, 0.7, dd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](const test::so::System& sys, const Operands& o, so_dims dd) {
      Vec R = c.doubles ? o.R2 : o.R3;
      c.run(R, o, test::so::blocks_view(sys), dd);
      return R;
    };
    const Vec start = c.doubles ? cons.R2 : cons.R3;
    const Vec full = run(s, cons, d), blocked = run(s, cons, ds);
    Vec change(full.size());
    for (std::size_t k = 0; k < full.size(); ++k) change[k] = full[k] - start[k];
    EXPECT_GT(max_abs(change), 1e-2);
    EXPECT_LT(max_abs_diff(blocked, full), 1e-13 * max_abs(full));
    EXPECT_EQ(conserving(blocked, c.doubles ? "vvoo" : "vvvooo"), blocked);
    EXPECT_EQ(run(drawn, gen, ds), run(drawn, gen, d));
  }
}

// H on a singles-doubles product, directly and through intermediates, is
// the triples-linear kernel on the product array (blocks with the
// symmetries of real orbitals, both Fock blocks full).
TEST(SpinOrbitalTriples, HamiltonianOnAProductIsTheLinearTermOnTheProduct) {
  test::init_runtime(32, 32);
  const so_dims d{3, 4};
  const Model m = test::so::random_model(d.no, d.nv, 41, 0.2);
  const test::so::System s = m.blocks();
  const so_blocks_view b = test::so::blocks_view(s);
  const Vec Y = test::so::random_amplitudes(m, 1, 42, 0.5);
  const Vec X = test::so::random_amplitudes(m, 2, 43, 0.5);
  const std::size_t n3 = std::size_t(so_t3_size(d));
  Vec Z(n3, 0.0), L(n3, 0.0), P(n3, 0.0), Q(n3, 0.0);
  so_vvvooo_add_vo_vvoo_product(Z.data(), Y.data(), X.data(), d);
  so_t3_residual_t3_linear(L.data(), Z.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  so_vvvooo_add_hamiltonian_on_product(P.data(), Y.data(), X.data(), b.Foo, b.Fvv, b.Roooo,
                                       b.Rvovo, b.Rvvvv, d);
  so_vvvooo_add_hamiltonian_on_product_factored(Q.data(), Y.data(), X.data(), b.Foo, b.Fvv,
                                                b.Roooo, b.Rvovo, b.Rvvvv, d);
  EXPECT_GT(max_abs(L), 0.1);
  EXPECT_LT(max_abs_diff(P, L), 1e-13 * max_abs(L));
  EXPECT_LT(max_abs_diff(Q, L), 1e-13 * max_abs(L));
}

// The triples step from zero amplitudes: every element, all 36 orderings
// of each tuple, is the residual over its shifted orbital-energy difference,
// and zero at a repeated index.
TEST(SpinOrbitalTriples, TriplesStepDividesByTheOrbitalEnergyDifferences) {
  const so_dims d{3, 4};
  const Model m = test::so::random_model(d.no, d.nv, 71, 0.2);
  const test::so::System s = m.blocks();
  const Vec R3 = test::so::random_amplitudes(m, 3, 72, 1.0);
  Vec T3(R3.size(), 0.0);
  const double shift = 0.25;
  so_t3_update_denominators(T3.data(), R3.data(), s.Foo.v.data(), s.Fvv.v.data(), shift, d);
  const so_t3_index t(d);
  double err = 0.0;
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < d.no; ++j)
      for (int i = 0; i < d.no; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b < d.nv; ++b)
            for (int a = 0; a < d.nv; ++a) {
              const bool repeated = a == b || b == c || a == c || i == j || j == k || i == k;
              const double D = s.Foo(i, i) + s.Foo(j, j) + s.Foo(k, k) - s.Fvv(a, a) -
                               s.Fvv(b, b) - s.Fvv(c, c) + shift;
              const std::int64_t p = t.at(a, b, c, i, j, k);
              err = std::max(err, std::abs(T3[std::size_t(p)] -
                                           (repeated ? 0.0 : R3[std::size_t(p)] / D)));
            }
  EXPECT_LT(err, 1e-15);
  EXPECT_GT(max_abs(T3), 0.01);
}

struct DriverRun {
  double energy = 0.0;
  std::string out;
};

DriverRun run_driver(void (*driver)(const so_call&), const test::so::System& s, int NE = 1) {
  const so_record_set r = so_default_records();
  if (!rec_exists(r.Foo)) so_create_records(r, s.d);
  test::so::write_blocks(s, r);
  DriverRun run;
  so_call c;
  c.records = r;
  c.energy = &run.energy;
  c.dims = s.d;
  c.NE = NE;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  driver(c);
  run.out = testing::internal::GetCapturedStdout();
  so_free_records(r);
  return run;
}

std::vector<std::string> lines_starting(const std::string& out, const std::string& start) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) found.push_back(line);
  return found;
}

// Three electrons: CCSDT, every CISDT state and CISDT1 are full CI. The
// first triples-stage line repeats the converged singles-doubles line (the
// triples start at zero and add nothing to it).
TEST(SpinOrbitalTriples, ThreeElectronsGiveFullCi) {
  test::init_runtime(64, 64);
  for (const so_dims d : {so_dims{3, 3}, so_dims{3, 4}}) {
    SCOPED_TRACE(std::to_string(d.no) + "," + std::to_string(d.nv));
    const Model m = test::so::random_model(d.no, d.nv, 51 + unsigned(d.nv), 0.1);
    const test::so::System s = m.blocks();
    const std::vector<double> fci = test::so::full_ci_energies(m);
    const DriverRun cc = run_driver(so_ccsdt_run, s);
    EXPECT_NEAR(cc.energy, fci[0], 1e-9) << cc.out;
    // Stage lines: " E=... T=t1,t2 G=g1,g2" then " E=... T=t1,t2,t3 G=g1,g2,g3".
    const auto lines = lines_starting(cc.out, " E=");
    {
    std::size_t first3 = 0;
    while (first3 < lines.size() && std::count(lines[first3].begin(), lines[first3].end(), ',') < 4)
      ++first3;
    ASSERT_GT(first3, 0u) << cc.out;
    ASSERT_LT(first3, lines.size()) << cc.out;
    const std::string& last2 = lines[first3 - 1];
    const std::string& next = lines[first3];
    // E, the T1 and T2 norms and the G1 and G2 norms are the same numbers.
    auto fields = [](const std::string& l) {
      std::string t = l;
      for (char& ch : t)
        if (ch == ',' || ch == '=' || ch == 'E' || ch == 'T' || ch == 'G') ch = ' ';
      std::istringstream in(t);
      std::vector<double> v;
      for (double x; in >> x;) v.push_back(x);
      return v;
    };
    const Vec a = fields(last2), c = fields(next);
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(a[0], c[0]);
    EXPECT_EQ(a[1], c[1]);
    EXPECT_EQ(a[2], c[2]);
    EXPECT_EQ(c[3], 0.0);
    EXPECT_EQ(a[3], c[4]);
    EXPECT_EQ(a[4], c[5]);
    }

    const DriverRun ci = run_driver(so_cisdt_run, s, 3);
    EXPECT_NEAR(ci.energy, fci[0], 1e-9) << ci.out;
    const auto states = lines_starting(ci.out, " St. ");
    ASSERT_EQ(states.size(), 3u) << ci.out;
    for (const std::string& line : states) {
      const double e = std::stod(line.substr(line.find("E=") + 2));
      double nearest = 1e9;
      for (double x : fci) nearest = std::min(nearest, std::abs(x - e));
      EXPECT_LT(nearest, 1e-7) << line;
    }
    const DriverRun one = run_driver(so_cisdt1_run, s);
    EXPECT_NEAR(one.energy, fci[0], 1e-9) << one.out;
  }
}

// Up to four electrons CISDTQ spans every determinant: its states are full-CI
// states (the lowest one stored, to 1e-9) and the weights of each printed state add
// up to one. CI12345 carries a five-fold block that stays zero and gives the
// same states.
TEST(SpinOrbitalTriples, FourFoldCiOfFourElectronsIsFullCi) {
  test::init_runtime(128, 128);
  const struct {
    so_dims d;
    void (*driver)(const so_call&);
    int NE;
    int levels;
  } cases[] = {{{4, 4}, so_run_cisdtq, 3, 4},
               {{3, 4}, so_run_cisdtq, 2, 4},
               {{4, 3}, so_run_ci12345, 2, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.d.no) + "," + std::to_string(c.d.nv) + " levels " +
                 std::to_string(c.levels));
    const Model m = test::so::random_model(c.d.no, c.d.nv, 71 + unsigned(c.d.nv), 0.1);
    const std::vector<double> fci = test::so::full_ci_energies(m);
    const DriverRun ci = run_driver(c.driver, m.blocks(), c.NE);
    EXPECT_NEAR(ci.energy, fci[0], 1e-9) << ci.out;
    const auto states = lines_starting(ci.out, " St. ");
    ASSERT_EQ(states.size(), std::size_t(c.NE)) << ci.out;
    for (const std::string& line : states) {
      const double e = std::stod(line.substr(line.find("E=") + 2));
      double nearest = 1e9;
      for (double x : fci) nearest = std::min(nearest, std::abs(x - e));
      // The excited states of the random models converge slowly in the 32
      // iterations of the collapsing solver.
      EXPECT_LT(nearest, 1e-6) << line;
      double norm = 0.0;
      for (int k = 0; k <= c.levels; ++k) {
        const std::string label = (k == 0 ? " T" : ",T") + std::to_string(k) + "=";
        const std::size_t at = line.find(label);
        ASSERT_NE(at, std::string::npos) << line;
        norm += std::pow(std::stod(line.substr(at + label.size())), 2);
      }
      EXPECT_NEAR(norm, 1.0, 1e-7) << line;
      if (c.levels == 5) {
        EXPECT_NE(line.find(",T5=0.00000000"), std::string::npos) << line;
      }
    }
    const std::string header =
        c.levels == 5 ? "level 5 is carried in the vectors but not coupled"
                      : "\n CISDTQ: N1=" + std::to_string(c.d.no * c.d.nv) + " N2=";
    EXPECT_NE(ci.out.find(header), std::string::npos) << ci.out;
  }
}

// Two fragments of two and three electrons without interaction: the CCSDT
// energy is the sum of the fragments' full-CI correlation energies, which
// needs every product of the four- and five-fold parts of exp(T).
TEST(SpinOrbitalTriples, CcsdtOfNonInteractingFragmentsAddsUp) {
  test::init_runtime(64, 64);
  const Model x = test::so::random_model(2, 2, 61, 0.4, 0.6);
  const Model y = test::so::random_model(3, 3, 62, 0.4, 0.6);
  const Model m = test::so::fragments(x, y);
  const double expected = test::so::full_ci_energies(x)[0] + test::so::full_ci_energies(y)[0];
  const DriverRun cc = run_driver(so_ccsdt_run, m.blocks());
  EXPECT_NEAR(cc.energy, expected, 1e-9) << cc.out;
}

} // namespace
}  // namespace so_triples_test
} // namespace talvero::so_triples_tests
