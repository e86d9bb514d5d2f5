// The residual assemblers of the closed-shell doubles and singles-and-doubles
// equations on any process count against the determinant space of small
// random closed-shell systems (Fvo not zero): at random amplitudes the CID
// and CISD residuals are the projections of (H - E0)(1 + T) Phi0, the CCD
// residual (canonical, and noncanonical with the Fock blocks) and the CCSD
// residual those of (H - E0) exp(T) Phi0, the CCSD doubles being held as the
// coefficients t2 + t1 t1 of exp(T) Phi0. At the exact CCD and CCSD
// amplitudes (Jacobi steps on the linked projections) the residuals are the
// exact correlation energy times the amplitudes, and the solvers converge to
// those amplitudes and that energy. The first-order (left-hand) residuals
// are the gradient of the Lagrangian E(T) + <Z | G(T) - E(T) T> (five-point
// differences along random directions), and the left vector of the
// first-order solvers makes it stationary. The two-space residual over the
// whole space is the first-order residual less <R | T~> Z, and over a
// smaller subspace it leaves the rest at the right-hand side and the Fock
// part.
#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "correlation/coupled_cluster/sd_residuals.hpp"
#include "numeric/linear_algebra/general_eigen.hpp"

#include "cc_system_support.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace talvero::cc_residual_tests {
namespace residuals_mpi_test {
namespace {

namespace di = test::dense_incore;
using test::cc::garbage;
using test::cc::get_dist;
using test::cc::get_rep;
using test::cc::max_abs_diff;
using test::cc::put_dist;
using test::cc::put_rep;
using test::cc::Tensor;
using test::ccsolve::doubles_tensor;
using test::ccsolve::singles_tensor;

struct amplitudes {
  di::Vec T1, T2;
};

amplitudes random_amplitudes(int o, int v, bool singles) {
  amplitudes t;
  t.T1 = singles ? di::random_array(std::size_t(o) * v, 5, 0.1) : di::Vec(std::size_t(o) * v, 0.0);
  t.T2 = di::pair_symmetric(di::random_array(std::size_t(o) * o * v * v, 6, 0.1), o, v);
  return t;
}

enum class method { cid, ccd, cisd, ccsd };

// The CCSD solvers hold the doubles as the coefficients C2 = t2 + t1 t1 of
// the doubly excited determinants in exp(T) Phi0. From C2 to t2 (sign -1)
// and back (sign 1).
di::Vec cluster_doubles(const amplitudes& t, int o, int v, double sign = -1.0) {
  const di::Ix x{o, v};
  di::Vec t2 = t.T2;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) t2[x.oovv(i, j, a, b)] += sign * t.T1[x.ov(i, a)] * t.T1[x.ov(j, b)];
  return t2;
}

dcc_residual_records system_records(int o, int v, bool canonical) {
  dcc_residual_records r;
  r.eo = canonical ? rec::dcc_eo : rec::dcc_Foo;
  r.ev = canonical ? rec::dcc_ev : rec::dcc_Fvv;
  r.noncanonical = canonical ? 0 : 1;
  r.Fvo = rec::dcc_Fvo;
  r.oooo = rec::dcc_Roooo;
  r.vooo = rec::dcc_Rvooo;
  r.vvoo = rec::dcc_Rvvoo;
  r.vovo = rec::dcc_Rvovo;
  r.vvvo = rec::dcc_Rvvvo;
  r.vvvv = rec::dcc_Rvvvv;
  r.T1 = rec::dcc_Tvo;
  r.T2 = rec::dcc_Tvvoo;
  r.G1 = rec::dcc_Gvo;
  r.G2 = rec::dcc_Gvvoo;
  r.Qoo = rec::dcc_Qoo;
  r.Qvv = rec::dcc_Qvv;
  r.Qvo = rec::dcc_Qvo;
  r.Qoooo = rec::dcc_Qoooo;
  r.Qvooo = rec::dcc_Qvooo;
  r.Qvvoo = rec::dcc_Qvvoo;
  r.A = rec::dcc_Avvoo;
  r.No = o;
  r.Nv = v;
  return r;
}

// The assembler's residuals at T (G1 zero for the doubles-only methods); the
// work records start as NaN, so a step that reads one before writing it shows.
void assemble(method m, const dcc_residual_records& r, const amplitudes& t, Tensor& G1, Tensor& G2) {
  const int o = r.No, v = r.Nv;
  const bool singles = m == method::cisd || m == method::ccsd;
  put_rep(rec::dcc_Tvo, singles_tensor(t.T1, o, v));
  put_dist(rec::dcc_Tvvoo, doubles_tensor(t.T2, o, v));
  put_rep(rec::dcc_Gvo, garbage({v, o}));
  put_dist(rec::dcc_Gvvoo, garbage({v, v, o, o}));
  put_rep(rec::dcc_Qoo, garbage({o, o}));
  put_rep(rec::dcc_Qvv, garbage({v, v}));
  put_rep(rec::dcc_Qvo, garbage({v, o}));
  put_dist(rec::dcc_Qoooo, garbage({o, o, o, o}));
  put_dist(rec::dcc_Qvooo, garbage({v, o, o, o}));
  put_dist(rec::dcc_Qvvoo, garbage({v, v, o, o}));
  put_dist(rec::dcc_Avvoo, garbage({v, v, o, o}));
  switch (m) {
  case method::cid:
    dcc_residual_cid(r.eo, r.ev, r.oooo, r.vvoo, r.vovo, r.vvvv, r.T2, r.G2, o, v);
    break;
  case method::ccd:
    dcc_residual_ccd(r);
    break;
  case method::cisd:
    dcc_residual_cisd(r, 1.0);
    break;
  case method::ccsd:
    dcc_residual_ccsd(r);
    break;
  }
  G1 = singles ? get_rep(rec::dcc_Gvo, {v, o}) : Tensor({v, o});
  G2 = get_dist(rec::dcc_Gvvoo, {v, v, o, o});
  for (const char* name : {rec::dcc_Avvoo.text, rec::dcc_Qvvoo.text, rec::dcc_Qvooo.text,
                           rec::dcc_Qoooo.text, rec::dcc_Qvo.text, rec::dcc_Qvv.text,
                           rec::dcc_Qoo.text, rec::dcc_Gvvoo.text, rec::dcc_Gvo.text,
                           rec::dcc_Tvvoo.text, rec::dcc_Tvo.text})
    rec_free(name);
}

struct residual_case {
  method m;
  bool canonical, singles;
  const char* name;
};

TEST(CcResidualsMpi, EveryAssemblerEqualsTheDeterminantProjection) {
  test::init_runtime(32, 32);
  constexpr int o = 3, v = 4;
  const di::System base = di::make_system(o, v, 21, false, 0.5);
  const di::System canon = di::canonical_system(base);
  const residual_case cases[] = {{method::cid, true, false, "CID"},
                                 {method::ccd, true, false, "CCD"},
                                 {method::ccd, false, false, "CCD noncanonical"},
                                 {method::cisd, true, true, "CISD"},
                                 {method::ccsd, true, false, "CCSD without singles"},
                                 {method::ccsd, true, true, "CCSD"}};
  for (const residual_case& c : cases) {
    const di::System& s = c.canonical ? canon : base;
    const di::DeterminantSpace d = di::determinant_space(s);
    const amplitudes t = random_amplitudes(o, v, c.singles);
    di::Vec R1, R2;
    if (c.m == method::cid || c.m == method::cisd) di::exact_ci_sigma(d, t.T1, t.T2, R1, R2);
    else di::exact_cc_unlinked_residual(d, t.T1, cluster_doubles(t, o, v), R1, R2);
    test::ccsolve::put_system(s, c.canonical);
    Tensor G1, G2;
    assemble(c.m, system_records(o, v, c.canonical), t, G1, G2);
    test::ccsolve::free_system(c.canonical);
    EXPECT_LT(max_abs_diff(G2, doubles_tensor(R2, o, v)), 1e-12) << c.name;
    if (c.m == method::ccsd || c.m == method::cisd) {
      EXPECT_LT(max_abs_diff(G1, singles_tensor(R1, o, v)), 1e-12) << c.name;
    }
  }
}

// The solver on the records of put_system, stored vvvv ladder; returns its
// correlation energy, the amplitudes in T.
dcc_solver_result solve(method m, int o, int v, amplitudes& t) {
  using namespace rec;
  drec_create(dcc_Tvo, v, o, 0, 0, 1);
  drec_create(dcc_Tvvoo, v, v, o, o, 1);
  const double zero = 0.0;
  double total = 0.0;
  dcc_solver_result res;
  ::talvero::test::capture_stdout([&] {
    if (m == method::ccsd)
      res = dcc_solve_ccsd({dcc_eo, dcc_ev, dcc_Fvo, dcc_Roooo, dcc_Rvooo, dcc_Rvvoo, 1e-11,
                            dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv, dcc_Tvo, dcc_Tvvoo, dcc_Gvo,
                            dcc_Gvvoo, dcc_Avvoo, dcc_Bvvoo, dcc_Qoooo, dcc_Qvooo, dcc_Qvvoo,
                            dcc_Qoo, dcc_Qvo, dcc_Qvv, nullptr, nullptr, nullptr, nullptr, &zero,
                            &total, 0, 0, o, v, 0, 100, 8});
    else
      res = dcc_solve_ccd({dcc_eo, dcc_ev, dcc_Roooo, dcc_Rvvoo, dcc_Rvovo, dcc_Rvvvv, 1e-11,
                           dcc_Tvvoo, dcc_Gvvoo, dcc_Qoooo, dcc_Qvvoo, dcc_Qoo, dcc_Qvv, nullptr,
                           nullptr, nullptr, nullptr, &zero, &total, 0, 0, o, v, 0, 100, 8});
  });
  const Tensor T1 = m == method::ccsd ? get_rep(dcc_Tvo, {v, o}) : Tensor({v, o});
  const Tensor T2 = get_dist(dcc_Tvvoo, {v, v, o, o});
  rec_free(dcc_Tvvoo);
  rec_free(dcc_Tvo);
  t.T1.assign(T1.v.begin(), T1.v.end());
  t.T2.assign(T2.v.begin(), T2.v.end());
  return res;
}

// <X | Y~> over doubles tensors and 2 <X | Y> over singles tensors.
double doubles_dot(const Tensor& X, const Tensor& Y) {
  const Tensor Yt = test::cc::tilde(Y);
  double s = 0.0;
  for (std::size_t k = 0; k < X.size(); ++k) s += X.v[k] * Yt.v[k];
  return s;
}

double singles_dot(const Tensor& X, const Tensor& Y) {
  double s = 0.0;
  for (std::size_t k = 0; k < X.size(); ++k) s += 2.0 * X.v[k] * Y.v[k];
  return s;
}

// The left vector Z of the first-order equations (Z1 zero for CCD).
struct left_vector {
  Tensor Z1, Z2;
};

// The Lagrangian E(T) + <Z | G(T) - E(T) T> of the coupled-cluster
// equations with the assembler's residual G and E = 2 <T1|Fvo> + <T2|R~>.
double lagrangian(method m, const dcc_residual_records& r, const amplitudes& t, const left_vector& z,
                  const Tensor& F, const Tensor& R) {
  const int o = r.No, v = r.Nv;
  Tensor G1, G2;
  assemble(m, r, t, G1, G2);
  const Tensor T1 = singles_tensor(t.T1, o, v), T2 = doubles_tensor(t.T2, o, v);
  const double e = doubles_dot(T2, R) + singles_dot(T1, F);
  return e + doubles_dot(z.Z2, test::cc::lin(1.0, G2, -e, T2)) +
         singles_dot(z.Z1, test::cc::lin(1.0, G1, -e, T1));
}

// The first-order residual of the assembler with the right-hand side
// (Fvo, R), less E(T) Z: the gradient of the Lagrangian in the metric of
// the products above.
left_vector response_gradient(method m, const dcc_residual_records& r, const amplitudes& t,
                              const left_vector& z, const Tensor& F, const Tensor& R) {
  const int o = r.No, v = r.Nv;
  const bool singles = m == method::ccsd;
  put_rep(rec::dcc_Tvo, singles_tensor(t.T1, o, v));
  put_dist(rec::dcc_Tvvoo, doubles_tensor(t.T2, o, v));
  put_rep(rec::dcc_Zvo, z.Z1);
  put_dist(rec::dcc_Zvvoo, z.Z2);
  put_rep(rec::dcc_Gvo, F);
  put_dist(rec::dcc_Gvvoo, R);
  put_rep(rec::dcc_Qoo, garbage({o, o}));
  put_rep(rec::dcc_Qvv, garbage({v, v}));
  put_rep(rec::dcc_Qvo, garbage({v, o}));
  put_dist(rec::dcc_Qoooo, garbage({o, o, o, o}));
  put_dist(rec::dcc_Qvooo, garbage({v, o, o, o}));
  put_dist(rec::dcc_Qvvoo, garbage({v, v, o, o}));
  put_dist(rec::dcc_Avvoo, garbage({v, v, o, o}));
  put_dist(rec::dcc_Bvvoo, garbage({v, v, o, o}));
  dcc_residual_records rr = r;
  rr.Z1 = rec::dcc_Zvo;
  rr.Z2 = rec::dcc_Zvvoo;
  rr.B = rec::dcc_Bvvoo;
  if (singles) dcc_ccsd_response_residual(rr);
  else dcc_ccd_response_residual(rr);
  left_vector g{singles ? get_rep(rec::dcc_Gvo, {v, o}) : Tensor({v, o}),
                get_dist(rec::dcc_Gvvoo, {v, v, o, o})};
  for (const char* name : {rec::dcc_Bvvoo.text, rec::dcc_Avvoo.text, rec::dcc_Qvvoo.text,
                           rec::dcc_Qvooo.text, rec::dcc_Qoooo.text, rec::dcc_Qvo.text,
                           rec::dcc_Qvv.text, rec::dcc_Qoo.text, rec::dcc_Gvvoo.text,
                           rec::dcc_Gvo.text, rec::dcc_Zvvoo.text, rec::dcc_Zvo.text,
                           rec::dcc_Tvvoo.text, rec::dcc_Tvo.text})
    rec_free(name);
  const Tensor T1 = singles_tensor(t.T1, o, v), T2 = doubles_tensor(t.T2, o, v);
  const double e = doubles_dot(T2, R) + singles_dot(T1, F);
  g.Z1 = test::cc::lin(1.0, g.Z1, -e, z.Z1);
  g.Z2 = test::cc::lin(1.0, g.Z2, -e, z.Z2);
  return g;
}

// d/dh of the Lagrangian at T + h P (five-point rule, exact for the
// polynomial degrees of the residuals).
double lagrangian_slope(method m, const dcc_residual_records& r, const amplitudes& t,
                        const amplitudes& p, const left_vector& z, const Tensor& F,
                        const Tensor& R) {
  const double h = 1e-3;
  auto at = [&](double x) {
    amplitudes u = t;
    for (std::size_t k = 0; k < u.T1.size(); ++k) u.T1[k] += x * p.T1[k];
    for (std::size_t k = 0; k < u.T2.size(); ++k) u.T2[k] += x * p.T2[k];
    return lagrangian(m, r, u, z, F, R);
  };
  return (at(-2 * h) - 8 * at(-h) + 8 * at(h) - at(2 * h)) / (12 * h);
}

TEST(CcResidualsMpi, FirstOrderResidualsAreTheLagrangianGradient) {
  test::init_runtime(32, 32);
  constexpr int o = 3, v = 4;
  const di::System s = di::canonical_system(di::make_system(o, v, 21, false, 0.5));
  test::ccsolve::put_system(s);
  const dcc_residual_records r = system_records(o, v, true);
  const Tensor F = get_rep(rec::dcc_Fvo, {v, o}), R = get_dist(rec::dcc_Rvvoo, {v, v, o, o});
  for (method m : {method::ccd, method::ccsd}) {
    const bool singles = m == method::ccsd;
    const amplitudes t = random_amplitudes(o, v, singles);
    left_vector z{singles ? test::cc::scaled(0.1, test::cc::random_tensor({v, o}, 41)) : Tensor({v, o}),
                  Tensor({v, v, o, o})};
    const di::Vec z2 = di::pair_symmetric(di::random_array(std::size_t(o) * o * v * v, 42, 0.1), o, v);
    z.Z2 = doubles_tensor(z2, o, v);
    const left_vector g = response_gradient(m, r, t, z, F, R);
    for (unsigned seed : {51u, 52u}) {
      amplitudes p;
      p.T1 = singles ? di::random_array(std::size_t(o) * v, seed, 1.0) : di::Vec(std::size_t(o) * v, 0.0);
      p.T2 = di::pair_symmetric(di::random_array(std::size_t(o) * o * v * v, seed + 10, 1.0), o, v);
      const double slope = lagrangian_slope(m, r, t, p, z, F, R);
      const double along = doubles_dot(doubles_tensor(p.T2, o, v), g.Z2) +
                           singles_dot(singles_tensor(p.T1, o, v), g.Z1);
      EXPECT_NEAR(along, slope, 1e-9) << (singles ? "CCSD" : "CCD") << " direction " << seed;
    }
  }
  test::ccsolve::free_system();
}

// The first-order solver for the amplitudes T held in "ci.Tvo" and
// "ci.Tvvoo", right-hand side (Fvo, R); returns the left vector.
left_vector solve_first_order(method m, int o, int v, dcc_solver_result& res) {
  using namespace rec;
  ::talvero::test::capture_stdout([&] {
    if (m == method::ccsd)
      res = dcc_solve_e1_ccsd({dcc_eo, dcc_ev, dcc_Fvo, dcc_Roooo, dcc_Rvooo, dcc_Rvvoo, 1e-11,
                               dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv, dcc_Tvo, dcc_Tvvoo, dcc_Zvo,
                               dcc_Zvvoo, dcc_Fvo, dcc_Rvvoo, dcc_Gvo, dcc_Gvvoo, dcc_Avvoo,
                               dcc_Bvvoo, dcc_Qoooo, dcc_Qvooo, dcc_Qvvoo, dcc_Qoo, dcc_Qvo,
                               dcc_Qvv, nullptr, nullptr, nullptr, nullptr, 0, 0, o, v, 0, 0, 100,
                               8});
    else
      res = dcc_solve_e1_ccd({dcc_eo, dcc_ev, dcc_Roooo, dcc_Rvvoo, dcc_Rvovo, dcc_Rvvvv, 1e-11,
                              dcc_Tvvoo, dcc_Zvvoo, dcc_Rvvoo, dcc_Gvvoo, dcc_Qoooo, dcc_Qvvoo,
                              dcc_Qoo, dcc_Qvv, nullptr, nullptr, nullptr, nullptr, 0, 0, o, v, 0,
                              100, 8});
  });
  return {m == method::ccsd ? get_rep(dcc_Zvo, {v, o}) : Tensor({v, o}),
          get_dist(dcc_Zvvoo, {v, v, o, o})};
}

TEST(CcResidualsMpi, AtTheExactAmplitudesTheResidualIsTheEnergyTimesT) {
  test::init_runtime(32, 32);
  constexpr int o = 2, v = 3;
  const di::System s = di::canonical_system(di::make_system(o, v, 7, false, 0.3));
  const di::DeterminantSpace d = di::determinant_space(s);
  test::ccsolve::put_system(s);
  const Tensor F = get_rep(rec::dcc_Fvo, {v, o}), R = get_dist(rec::dcc_Rvvoo, {v, v, o, o});
  for (method m : {method::ccd, method::ccsd}) {
    const bool singles = m == method::ccsd;
    amplitudes exact;
    const double e = di::exact_cc_solution(s, d, singles, exact.T1, exact.T2);
    exact.T2 = cluster_doubles(exact, o, v, 1.0);
    Tensor G1, G2;
    assemble(m, system_records(o, v, true), exact, G1, G2);
    const Tensor T1 = singles_tensor(exact.T1, o, v), T2 = doubles_tensor(exact.T2, o, v);
    EXPECT_LT(max_abs_diff(G2, test::cc::scaled(e, T2)), 1e-12) << singles;
    if (singles) {
      EXPECT_LT(max_abs_diff(G1, test::cc::scaled(e, T1)), 1e-12);
    }
    amplitudes found;
    dcc_solver_result r = solve(m, o, v, found);
    EXPECT_EQ(r.converged, 1) << singles;
    EXPECT_NEAR(r.energy, e, 1e-11) << singles;
    Tensor F2({v, v, o, o});
    F2.v = found.T2;
    EXPECT_LT(max_abs_diff(F2, T2), 1e-10) << singles;
    if (singles) {
      Tensor F1({v, o});
      F1.v = found.T1;
      EXPECT_LT(max_abs_diff(F1, T1), 1e-10);
    }
    // The left vector of the first-order equations at the solver's
    // amplitudes makes the Lagrangian stationary.
    drec_create(rec::dcc_Tvo, v, o, 0, 0, 1);
    drec_create(rec::dcc_Tvvoo, v, v, o, o, 1);
    drec_create(rec::dcc_Zvo, v, o, 0, 0, 1);
    drec_create(rec::dcc_Zvvoo, v, v, o, o, 1);
    put_rep(rec::dcc_Tvo, singles_tensor(found.T1, o, v));
    put_dist(rec::dcc_Tvvoo, doubles_tensor(found.T2, o, v));
    const left_vector z = solve_first_order(m, o, v, r);
    for (const char* name : {rec::dcc_Zvvoo.text, rec::dcc_Zvo.text, rec::dcc_Tvvoo.text, rec::dcc_Tvo.text})
      rec_free(name);
    EXPECT_EQ(r.converged, 1) << singles;
    const dcc_residual_records rr = system_records(o, v, true);
    for (unsigned seed : {61u, 62u}) {
      amplitudes p;
      p.T1 = singles ? di::random_array(std::size_t(o) * v, seed, 1.0) : di::Vec(std::size_t(o) * v, 0.0);
      p.T2 = di::pair_symmetric(di::random_array(std::size_t(o) * o * v * v, seed + 10, 1.0), o, v);
      EXPECT_NEAR(lagrangian_slope(m, rr, found, p, z, F, R), 0.0, 1e-9) << singles << " " << seed;
    }
  }
  test::ccsolve::free_system();
}


// A random state vector (pair-symmetric doubles) of elements up to 0.3.
left_vector random_state(int o, int v, unsigned seed) {
  const di::Vec d = di::random_array(std::size_t(o) * o * v * v, seed + 1, 0.3);
  return {test::cc::scaled(0.3, test::cc::random_tensor({v, o}, seed)),
          doubles_tensor(di::pair_symmetric(d, o, v), o, v)};
}

// A random direction in the amplitudes, its singles and doubles parts on
// request.
amplitudes random_direction(int o, int v, unsigned seed, bool singles, bool doubles) {
  const std::size_t n1 = std::size_t(o) * v, n2 = n1 * n1;
  amplitudes p;
  p.T1 = singles ? di::random_array(n1, seed, 1.0) : di::Vec(n1, 0.0);
  p.T2 = doubles ? di::pair_symmetric(di::random_array(n2, seed + 10, 1.0), o, v)
                  : di::Vec(n2, 0.0);
  return p;
}

// The excited-state left residual of V at T: the assembler's (G1, G2), the
// work records starting as NaN.
left_vector state_left_residual(const dcc_residual_records& r, const amplitudes& t,
                                const left_vector& vv) {
  const int o = r.No, v = r.Nv;
  put_rep(rec::dcc_Tvo, singles_tensor(t.T1, o, v));
  put_dist(rec::dcc_Tvvoo, doubles_tensor(t.T2, o, v));
  put_rep(rec::dcc_Vvo, vv.Z1);
  put_dist(rec::dcc_Vvvoo, vv.Z2);
  put_rep(rec::dcc_Gvo, garbage({v, o}));
  put_dist(rec::dcc_Gvvoo, garbage({v, v, o, o}));
  put_rep(rec::dcc_Qoo, garbage({o, o}));
  put_rep(rec::dcc_Qvv, garbage({v, v}));
  put_rep(rec::dcc_Qvo, garbage({v, o}));
  put_dist(rec::dcc_Qoooo, garbage({o, o, o, o}));
  put_dist(rec::dcc_Qvooo, garbage({v, o, o, o}));
  put_dist(rec::dcc_Qvvoo, garbage({v, v, o, o}));
  put_dist(rec::dcc_Avvoo, garbage({v, v, o, o}));
  dcc_state_records s;
  s.base = r;
  s.V1 = rec::dcc_Vvo;
  s.V2 = rec::dcc_Vvvoo;
  dcc_ccsdsd_residual(s);
  left_vector g{get_rep(rec::dcc_Gvo, {v, o}), get_dist(rec::dcc_Gvvoo, {v, v, o, o})};
  for (const char* name : {rec::dcc_Avvoo.text, rec::dcc_Qvvoo.text, rec::dcc_Qvooo.text,
                           rec::dcc_Qoooo.text, rec::dcc_Qvo.text, rec::dcc_Qvv.text,
                           rec::dcc_Qoo.text, rec::dcc_Gvvoo.text, rec::dcc_Gvo.text,
                           rec::dcc_Vvvoo.text, rec::dcc_Vvo.text, rec::dcc_Tvvoo.text,
                           rec::dcc_Tvo.text})
    rec_free(name);
  return g;
}

// d/dh of the CCSD residual at T + h P (five-point rule).
left_vector residual_slope(const dcc_residual_records& r, const amplitudes& t,
                           const amplitudes& p) {
  const double h = 1e-3;
  const double w[4] = {1.0, -8.0, 8.0, -1.0}, x[4] = {-2 * h, -h, h, 2 * h};
  const int o = r.No, v = r.Nv;
  left_vector d{Tensor({v, o}), Tensor({v, v, o, o})};
  for (int k = 0; k < 4; ++k) {
    amplitudes u = t;
    for (std::size_t n = 0; n < u.T1.size(); ++n) u.T1[n] += x[k] * p.T1[n];
    for (std::size_t n = 0; n < u.T2.size(); ++n) u.T2[n] += x[k] * p.T2[n];
    Tensor G1, G2;
    assemble(method::ccsd, r, u, G1, G2);
    d.Z1 = test::cc::lin(1.0, d.Z1, w[k] / (12 * h), G1);
    d.Z2 = test::cc::lin(1.0, d.Z2, w[k] / (12 * h), G2);
  }
  return d;
}

// The excited-state left residual of V is the transpose of the CCSD
// Jacobian in the solver's coordinates (T1 and the doubles coefficients):
// <L(V) | P> = <V | dG/dh at T + h P> along random directions P, with the
// stored vvvv ladder and without it (the ladder then added by the caller
// through the ladder kernel, as the solvers do over the AO integrals).
TEST(CcResidualsMpi, ExcitedStateLeftResidualIsTheTransposedJacobian) {
  test::init_runtime(32, 32);
  constexpr int o = 3, v = 4;
  const di::System s = di::canonical_system(di::make_system(o, v, 21, false, 0.5));
  test::ccsolve::put_system(s);
  const amplitudes t = random_amplitudes(o, v, true);
  const left_vector vv = random_state(o, v, 71);
  const dcc_residual_records r = system_records(o, v, true);
  dcc_residual_records no_ladder = r;
  no_ladder.vvvv = nullptr;
  left_vector g = state_left_residual(no_ladder, t, vv);
  put_dist(rec::dcc_Vvvoo, vv.Z2);
  put_dist(rec::dcc_Gvvoo, Tensor({v, v, o, o}));
  dcc_term_xabcd_ycdij(rec::dcc_Gvvoo, rec::dcc_Rvvvv, rec::dcc_Vvvoo, o, v);
  drec_symmetrize_pairs(rec::dcc_Gvvoo, o, v, 0);
  g.Z2 = test::cc::lin(1.0, g.Z2, 1.0, get_dist(rec::dcc_Gvvoo, {v, v, o, o}));
  rec_free(rec::dcc_Gvvoo);
  rec_free(rec::dcc_Vvvoo);
  const left_vector cases[] = {state_left_residual(r, t, vv), g};
  for (unsigned seed : {81u, 82u}) {
    const amplitudes p = random_direction(o, v, seed, true, true);
    const Tensor P1 = singles_tensor(p.T1, o, v), P2 = doubles_tensor(p.T2, o, v);
    const left_vector jp = residual_slope(r, t, p);
    const double expect = doubles_dot(vv.Z2, jp.Z2) + singles_dot(vv.Z1, jp.Z1);
    for (const left_vector& l : cases) {
      EXPECT_NEAR(doubles_dot(P2, l.Z2) + singles_dot(P1, l.Z1), expect, 1e-9)
          << "direction " << seed << (&l == cases ? ", stored ladder" : ", ladder added");
    }
  }
  test::ccsolve::free_system();
}

// The excited-state right residual of U at T, with or without the stored
// ladder (the work records starting as NaN).
left_vector state_right_residual(const dcc_residual_records& r, const amplitudes& t,
                                 const left_vector& u) {
  const int o = r.No, v = r.Nv;
  put_rep(rec::dcc_Tvo, singles_tensor(t.T1, o, v));
  put_dist(rec::dcc_Tvvoo, doubles_tensor(t.T2, o, v));
  put_rep(rec::dcc_Uvo, u.Z1);
  put_dist(rec::dcc_Uvvoo, u.Z2);
  put_rep(rec::dcc_Gvo, garbage({v, o}));
  put_dist(rec::dcc_Gvvoo, garbage({v, v, o, o}));
  put_rep(rec::dcc_Qoo, garbage({o, o}));
  put_rep(rec::dcc_Qvv, garbage({v, v}));
  put_rep(rec::dcc_Qvo, garbage({v, o}));
  put_dist(rec::dcc_Qoooo, garbage({o, o, o, o}));
  put_dist(rec::dcc_Qvooo, garbage({v, o, o, o}));
  put_dist(rec::dcc_Qvvoo, garbage({v, v, o, o}));
  put_dist(rec::dcc_Avvoo, garbage({v, v, o, o}));
  dcc_state_records s;
  s.base = r;
  s.U1 = rec::dcc_Uvo;
  s.U2 = rec::dcc_Uvvoo;
  dcc_residual_ccsd_state(s);
  if (r.vvvv == nullptr) {
    // The caller's ladder, as the solvers add it over the AO integrals.
    put_dist(rec::dcc_Qvvoo, Tensor({v, v, o, o}));
    dcc_term_xabcd_ycdij(rec::dcc_Qvvoo, rec::dcc_Rvvvv, rec::dcc_Uvvoo, o, v);
    drec_symmetrize_pairs(rec::dcc_Qvvoo, o, v, 0);
    const double one = 1.0;
    drec_combine_square_blocks(rec::dcc_Gvvoo, rec::dcc_Qvvoo, &one, 0, 0, 1, 1.0, o, v, 0);
  }
  left_vector g{get_rep(rec::dcc_Gvo, {v, o}), get_dist(rec::dcc_Gvvoo, {v, v, o, o})};
  for (const char* name : {rec::dcc_Avvoo.text, rec::dcc_Qvvoo.text, rec::dcc_Qvooo.text,
                           rec::dcc_Qoooo.text, rec::dcc_Qvo.text, rec::dcc_Qvv.text,
                           rec::dcc_Qoo.text, rec::dcc_Gvvoo.text, rec::dcc_Gvo.text,
                           rec::dcc_Uvvoo.text, rec::dcc_Uvo.text, rec::dcc_Tvvoo.text,
                           rec::dcc_Tvo.text})
    rec_free(name);
  return g;
}

// The excited-state right residual of U is the CCSD Jacobian applied to U:
// the slope of the CCSD residual along U (five-point differences) at
// random amplitudes, with the stored ladder and with the ladder added by
// the caller; at T = 0 the doubles that the singles alone generate (the
// start of the state's doubles) are the doubles part of that slope along
// (U1, 0).
TEST(CcResidualsMpi, ExcitedStateRightResidualIsTheJacobian) {
  test::init_runtime(32, 32);
  constexpr int o = 3, v = 4;
  const di::System s = di::canonical_system(di::make_system(o, v, 21, false, 0.5));
  test::ccsolve::put_system(s);
  const dcc_residual_records r = system_records(o, v, true);
  dcc_residual_records no_ladder = r;
  no_ladder.vvvv = nullptr;
  const amplitudes t = random_amplitudes(o, v, true);
  for (unsigned seed : {81u, 82u}) {
    const amplitudes p = random_direction(o, v, seed, true, true);
    const left_vector u{singles_tensor(p.T1, o, v), doubles_tensor(p.T2, o, v)};
    const left_vector jp = residual_slope(r, t, p);
    const dcc_residual_records* forms[] = {&r, &no_ladder};
    for (const dcc_residual_records* x : forms) {
      SCOPED_TRACE(x == &r ? "stored ladder" : "ladder added");
      const left_vector g = state_right_residual(*x, t, u);
      EXPECT_LT(max_abs_diff(g.Z1, jp.Z1), 1e-9) << seed;
      EXPECT_LT(max_abs_diff(g.Z2, jp.Z2), 1e-9) << seed;
    }
  }
  const amplitudes zero = random_amplitudes(o, v, false);
  amplitudes t0 = zero;
  std::fill(t0.T2.begin(), t0.T2.end(), 0.0);
  const amplitudes p = random_direction(o, v, 83, true, false);
  const left_vector jp = residual_slope(r, t0, p);
  put_rep(rec::dcc_Uvo, singles_tensor(p.T1, o, v));
  put_dist(rec::dcc_Gvvoo, garbage({v, v, o, o}));
  dcc_residual_ccsd_state_extra(rec::dcc_Fvo, rec::dcc_Rvooo, rec::dcc_Rvvvo, rec::dcc_Uvo,
                                rec::dcc_Gvvoo, o, v);
  EXPECT_LT(max_abs_diff(get_dist(rec::dcc_Gvvoo, {v, v, o, o}), jp.Z2), 1e-9);
  rec_free(rec::dcc_Gvvoo);
  rec_free(rec::dcc_Uvo);
  test::ccsolve::free_system();
}

// The record tensors (T1[a,i], T2[a,b,i,j]) as amplitudes of the dense
// layouts.
amplitudes amplitudes_of(const Tensor& T1, const Tensor& T2, int o, int v) {
  const di::Ix x{o, v};
  amplitudes t;
  t.T1.assign(std::size_t(o) * v, 0.0);
  t.T2.assign(std::size_t(o) * o * v * v, 0.0);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      t.T1[x.ov(i, a)] = T1(a, i);
      for (int j = 0; j < o; ++j)
        for (int b = 0; b < v; ++b) t.T2[x.oovv(i, j, a, b)] = T2(a, b, i, j);
    }
  return t;
}

// d/dh of the amplitude equations F(T) = G(T) - E(T) T (E = 2 <T1|Fvo> +
// <T2|R~>) at T + h P, five-point rule (exact for their degree).
left_vector equations_slope(const dcc_residual_records& r, const amplitudes& t,
                            const amplitudes& p, const Tensor& F, const Tensor& R) {
  const double h = 1e-3;
  const double w[4] = {1.0, -8.0, 8.0, -1.0}, x[4] = {-2 * h, -h, h, 2 * h};
  const int o = r.No, v = r.Nv;
  left_vector d{Tensor({v, o}), Tensor({v, v, o, o})};
  for (int k = 0; k < 4; ++k) {
    amplitudes u = t;
    for (std::size_t n = 0; n < u.T1.size(); ++n) u.T1[n] += x[k] * p.T1[n];
    for (std::size_t n = 0; n < u.T2.size(); ++n) u.T2[n] += x[k] * p.T2[n];
    Tensor G1, G2;
    assemble(method::ccsd, r, u, G1, G2);
    const Tensor T1 = singles_tensor(u.T1, o, v), T2 = doubles_tensor(u.T2, o, v);
    const double e = doubles_dot(T2, R) + singles_dot(T1, F);
    d.Z1 = test::cc::lin(1.0, d.Z1, w[k] / (12 * h), test::cc::lin(1.0, G1, -e, T1));
    d.Z2 = test::cc::lin(1.0, d.Z2, w[k] / (12 * h), test::cc::lin(1.0, G2, -e, T2));
  }
  return d;
}

// The CCSD ground state of a random canonical system without symmetry
// (every state couples to the reference), put on the records: the
// amplitudes, with the Fock block and pair integrals of the energy.
struct random_ccsd {
  Tensor F, R, T1, T2;
  dcc_solver_result ground;
};
random_ccsd ccsd_of_random_system(int o, int v, unsigned seed) {
  ::talvero::test::ccsolve::put_system(
      di::canonical_system(di::make_system(o, v, seed, false, 0.3)));
  random_ccsd c{get_rep(rec::dcc_Fvo, {v, o}), get_dist(rec::dcc_Rvvoo, {v, v, o, o}),
                Tensor({v, o}), Tensor({v, v, o, o}), {}};
  amplitudes found;
  c.ground = solve(method::ccsd, o, v, found);
  c.T1.v = found.T1;
  c.T2.v = found.T2;
  return c;
}

// The amplitude and state records of the excited-state solver (T holding
// T1, T2; U and V), and their release in reverse order.
void create_state_records(const Tensor& T1, const Tensor& T2, int o, int v) {
  using namespace rec;
  for (const auto& [one, two] : {std::pair{dcc_Tvo.text, dcc_Tvvoo.text},
                                 std::pair{dcc_Uvo.text, dcc_Uvvoo.text},
                                 std::pair{dcc_Vvo.text, dcc_Vvvoo.text}}) {
    drec_create(one, v, o, 0, 0, 1);
    drec_create(two, v, v, o, o, 1);
  }
  put_rep(dcc_Tvo, T1);
  put_dist(dcc_Tvvoo, T2);
}
void free_state_records() {
  using namespace rec;
  for (const char* name : {dcc_Vvvoo.text, dcc_Vvo.text, dcc_Uvvoo.text, dcc_Uvo.text,
                           dcc_Tvvoo.text, dcc_Tvo.text})
    rec_free(name);
}

// The excited-state solver on a random system without symmetry (every
// state couples to the reference), from the singles of one pair: the right
// vector is an eigenvector of the Jacobian of the amplitude equations at
// the CCSD amplitudes (their derivative by differences, the energy's
// derivative included) with the excitation energy E - E(CCSD), the left
// vector the left eigenvector of the same value, and <V | U> = 1 (stored
// ladder; the suite runs on one to four processes). An iteration limit
// short of convergence returns the unconverged right vector after that
// many passes, without a left iteration; a limit that the right vector
// meets but the left one does not (its DIIS history cut to one vector, a
// plain preconditioned iteration) ends the left iteration at the limit;
// asked for the right vector alone (no density follows), the solver makes
// the same right passes and no left one.
TEST(CcResidualsMpi, ExcitedStateSolverGivesEigenvectorsOfTheAmplitudeJacobian) {
  ::talvero::test::init_runtime(32, 32);
  using namespace rec;
  constexpr int o = 2, v = 3;
  const random_ccsd c = ccsd_of_random_system(o, v, 7);
  ASSERT_EQ(c.ground.converged, 1);
  const Tensor &F = c.F, &R = c.R, &T1 = c.T1, &T2 = c.T2;
  const dcc_solver_result& ground = c.ground;
  // The left-limit run's limit lies just past the passes the right vector
  // takes in the first run: its pass counts move with rounding (they
  // differ between process counts), so no fixed limit lies between them.
  int right_passes = 0;
  double right_energy = 0.0;
  const struct {
    int pair, limit, left, history;
  } runs[] = {{0, 200, 1, 8}, {4, 200, 1, 8}, {0, 3, 1, 8}, {0, -1, 1, 1}, {0, 200, 0, 8}};
  for (auto [pair, limit, left, history] : runs) {
    const bool left_limit = limit < 0;
    if (left_limit) limit = right_passes + 1;
    SCOPED_TRACE(pair);
    SCOPED_TRACE(limit);
    create_state_records(T1, T2, o, v);
    Tensor U0({v, o});
    U0.v[pair] = 1.0;
    put_rep(dcc_Uvo, U0);
    const double zero = 0.0;
    double total = 0.0;
    dcc_ccsd_state_result res;
    const std::string log = ::talvero::test::capture_stdout([&] {
      res = dcc_solve_ccsd_state({dcc_eo,    dcc_ev,    dcc_Fvo,   dcc_Roooo, dcc_Rvooo,
                                  dcc_Rvvoo, 1e-9,      dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv,
                                  dcc_Tvo,   dcc_Tvvoo, dcc_Uvo,   dcc_Uvvoo, dcc_Vvo,
                                  dcc_Vvvoo, dcc_Gvo,   dcc_Gvvoo, dcc_Avvoo, dcc_Qoooo,
                                  dcc_Qvooo, dcc_Qvvoo, dcc_Qoo,   dcc_Qvo,   dcc_Qvv,
                                  nullptr,   nullptr,   nullptr,   nullptr,   nullptr,
                                  nullptr,   &zero,     &total,    0,         0,
                                  o,         v,         0,         limit,     history,
                                  left});
    });
    if (pair == 0 && limit == 200 && left) {
      right_passes = res.right.passes;
      right_energy = res.right.energy;
    }
    if (!left) {
      EXPECT_EQ(res.right.converged, 1) << log;
      EXPECT_EQ(res.right.passes, right_passes);
      EXPECT_EQ(res.right.energy, right_energy);
      EXPECT_EQ(res.left.passes, 0);
      if (run_state.master) {
        // No pass line after the summary of the right vector.
        const std::size_t at = log.find(" Total Energy =");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(" it.", at), std::string::npos) << log;
      }
      free_state_records();
      continue;
    }
    if (limit == 3) {
      // The limit ends the right iteration unconverged; the left one does
      // not start.
      EXPECT_EQ(res.right.converged, 0);
      EXPECT_EQ(res.right.passes, 3);
      EXPECT_EQ(res.left.passes, 0);
      free_state_records();
      continue;
    }
    if (left_limit) {
      // The right vector converges within the limit, the slower left one
      // stops at it, unconverged and said so.
      EXPECT_EQ(res.right.converged, 1) << log;
      EXPECT_LT(res.right.passes, limit);
      EXPECT_EQ(res.left.converged, 0) << log;
      EXPECT_EQ(res.left.passes, limit);
      if (run_state.master) {
        const std::string said = "CCSD excited state (left vector): not converged in " +
                                 std::to_string(limit) + " iterations";
        EXPECT_NE(log.find(said), std::string::npos) << log;
      }
      free_state_records();
      continue;
    }
    EXPECT_EQ(res.right.converged, 1) << log;
    EXPECT_EQ(res.left.converged, 1) << log;
    EXPECT_NEAR(res.overlap, 1.0, 1e-12);
    const double omega = res.right.energy - ground.energy;
    if (run_state.master) {
      EXPECT_NEAR(total, res.right.energy, 1e-14);
    }
    const left_vector u{get_rep(dcc_Uvo, {v, o}), get_dist(dcc_Uvvoo, {v, v, o, o})};
    const left_vector l{get_rep(dcc_Vvo, {v, o}), get_dist(dcc_Vvvoo, {v, v, o, o})};
    free_state_records();
    EXPECT_NEAR(doubles_dot(l.Z2, u.Z2) + singles_dot(l.Z1, u.Z1), 1.0, 1e-10);
    const dcc_residual_records r = system_records(o, v, true);
    const amplitudes t = amplitudes_of(T1, T2, o, v);
    const left_vector ju = equations_slope(r, t, amplitudes_of(u.Z1, u.Z2, o, v), F, R);
    EXPECT_LT(max_abs_diff(ju.Z1, ::talvero::test::cc::scaled(omega, u.Z1)), 1e-7);
    EXPECT_LT(max_abs_diff(ju.Z2, ::talvero::test::cc::scaled(omega, u.Z2)), 1e-7);
    for (unsigned seed : {91u, 92u}) {
      const amplitudes p = random_direction(o, v, seed, true, true);
      const left_vector jp = equations_slope(r, t, p, F, R);
      const double vjp = doubles_dot(l.Z2, jp.Z2) + singles_dot(l.Z1, jp.Z1);
      const double vp = doubles_dot(l.Z2, doubles_tensor(p.T2, o, v)) +
                        singles_dot(l.Z1, singles_tensor(p.T1, o, v));
      EXPECT_NEAR(vjp, omega * vp, 1e-7) << seed;
    }
  }
  ::talvero::test::ccsolve::free_system();
}

// The lowest states of the solver against the whole spectrum of the
// Jacobian of the amplitude equations (its columns by differences along
// the singles and the pair-symmetric doubles, the singlet space of the
// closed-shell amplitudes; a dense eigensolver for its eigenvalues), on a
// random system without symmetry: started from every singles vector, the
// three states solved together are the three lowest excitation energies
// in order, each its total energy; the selected second state leaves its
// right vector, an eigenvector of that energy, and its left vector.
TEST(CcResidualsMpi, ExcitedStatesAreTheLowestOfTheJacobianInOrder) {
  ::talvero::test::init_runtime(32, 32);
  using namespace rec;
  constexpr int o = 2, v = 3, ov = o * v, states = 3;
  const random_ccsd c = ccsd_of_random_system(o, v, 13);
  ASSERT_EQ(c.ground.converged, 1);
  const Tensor &F = c.F, &R = c.R, &T1 = c.T1, &T2 = c.T2;
  const dcc_solver_result& ground = c.ground;
  const dcc_residual_records r = system_records(o, v, true);
  const amplitudes t = amplitudes_of(T1, T2, o, v);
  // The basis: singles (i, a), then the pairs p = (i, a) <= q = (j, b) of
  // pair-symmetric doubles.
  std::vector<std::pair<int, int>> basis;
  for (int p = 0; p < ov; ++p) basis.push_back({p, -1});
  for (int p = 0; p < ov; ++p)
    for (int q = p; q < ov; ++q) basis.push_back({p, q});
  const int n = static_cast<int>(basis.size());
  const di::Ix x{o, v};
  std::vector<double> J(std::size_t(n) * n);
  for (int c = 0; c < n; ++c) {
    amplitudes d{di::Vec(std::size_t(ov), 0.0), di::Vec(std::size_t(ov) * ov, 0.0)};
    const auto [p, q] = basis[std::size_t(c)];
    if (q < 0) {
      d.T1[std::size_t(p)] = 1.0;
    } else {
      d.T2[x.oovv(p / v, q / v, p % v, q % v)] = 1.0;
      d.T2[x.oovv(q / v, p / v, q % v, p % v)] = 1.0;
    }
    const left_vector jd = equations_slope(r, t, d, F, R);
    for (int k = 0; k < n; ++k) {
      const auto [a, b] = basis[std::size_t(k)];
      J[std::size_t(k) + std::size_t(n) * c] =
          b < 0 ? jd.Z1(a % v, a / v) : jd.Z2(a % v, b % v, a / v, b / v);
    }
  }
  std::vector<double> wr(static_cast<std::size_t>(n)), wi(wr), X(J.size());
  ASSERT_TRUE(eig_general_sorted(J.data(), n, wr.data(), wi.data(), X.data()));
  for (int k = 0; k < states; ++k) ASSERT_EQ(wi[std::size_t(k)], 0.0) << k;
  // Every singles vector a start (2 <x | x> = 1).
  drec_create(dcc_U1, v, o, 0, 0, ov);
  for (int k = 0; k < ov; ++k) {
    std::vector<double> u(std::size_t(ov), 0.0);
    u[std::size_t((k % v) + v * (k / v))] = std::sqrt(0.5);
    if (run_state.master) rec_write(dcc_U1, 8 * std::int64_t(ov) * k, u.data(), 8 * ov);
  }
  create_state_records(T1, T2, o, v);
  const double zero = 0.0;
  double total = 0.0, energies[states] = {};
  dcc_ccsd_state_request q{dcc_eo,    dcc_ev,    dcc_Fvo,   dcc_Roooo, dcc_Rvooo, dcc_Rvvoo,
                           1e-9,      dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv, dcc_Tvo,   dcc_Tvvoo,
                           dcc_Uvo,   dcc_Uvvoo, dcc_Vvo,   dcc_Vvvoo, dcc_Gvo,   dcc_Gvvoo,
                           dcc_Avvoo, dcc_Qoooo, dcc_Qvooo, dcc_Qvvoo, dcc_Qoo,   dcc_Qvo,
                           dcc_Qvv,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,
                           nullptr,   &zero,     &total,    0,         0,         o,
                           v,         0,         200,       8,         1};
  q.starts = dcc_U1;
  q.n_starts = ov;
  q.n_states = states;
  q.target = 1;
  q.state_energies = energies;
  dcc_ccsd_state_result res;
  const std::string log =
      ::talvero::test::capture_stdout([&] { res = dcc_solve_ccsd_state(q); });
  EXPECT_EQ(res.right.converged, 1) << log;
  EXPECT_EQ(res.left.converged, 1) << log;
  EXPECT_NEAR(res.overlap, 1.0, 1e-12);
  if (run_state.master) {
    for (int k = 0; k < states; ++k)
      EXPECT_NEAR(energies[k] - ground.energy, wr[std::size_t(k)], 1e-8) << k;
    EXPECT_EQ(total, energies[1]);
  }
  const double omega = res.right.energy - ground.energy;
  EXPECT_NEAR(omega, wr[1], 1e-8);
  const left_vector u{get_rep(dcc_Uvo, {v, o}), get_dist(dcc_Uvvoo, {v, v, o, o})};
  const left_vector l{get_rep(dcc_Vvo, {v, o}), get_dist(dcc_Vvvoo, {v, v, o, o})};
  free_state_records();
  rec_free(dcc_U1);
  EXPECT_NEAR(doubles_dot(u.Z2, u.Z2) + singles_dot(u.Z1, u.Z1), 1.0, 1e-12);
  const left_vector ju = equations_slope(r, t, amplitudes_of(u.Z1, u.Z2, o, v), F, R);
  EXPECT_LT(max_abs_diff(ju.Z1, ::talvero::test::cc::scaled(omega, u.Z1)), 1e-7);
  EXPECT_LT(max_abs_diff(ju.Z2, ::talvero::test::cc::scaled(omega, u.Z2)), 1e-7);
  const amplitudes p = random_direction(o, v, 93, true, true);
  const left_vector jp = equations_slope(r, t, p, F, R);
  EXPECT_NEAR(doubles_dot(l.Z2, jp.Z2) + singles_dot(l.Z1, jp.Z1),
              omega * (doubles_dot(l.Z2, doubles_tensor(p.T2, o, v)) +
                       singles_dot(l.Z1, singles_tensor(p.T1, o, v))),
              1e-7);
  ::talvero::test::ccsolve::free_system();
}

// The assembler's right-hand sides (Y1, Y2) of the state with right vector
// U and left vector V at T1; its Q records must not exist.
left_vector state_rhs(const dcc_residual_records& r, const amplitudes& t, const left_vector& u,
                      const left_vector& vv) {
  const int o = r.No, v = r.Nv;
  put_rep(rec::dcc_Tvo, singles_tensor(t.T1, o, v));
  put_rep(rec::dcc_Uvo, u.Z1);
  put_dist(rec::dcc_Uvvoo, u.Z2);
  put_rep(rec::dcc_Vvo, vv.Z1);
  put_dist(rec::dcc_Vvvoo, vv.Z2);
  put_rep(rec::dcc_Yvo, garbage({v, o}));
  put_dist(rec::dcc_Yvvoo, garbage({v, v, o, o}));
  dcc_state_records s;
  s.base = r;
  s.U1 = rec::dcc_Uvo;
  s.U2 = rec::dcc_Uvvoo;
  s.V1 = rec::dcc_Vvo;
  s.V2 = rec::dcc_Vvvoo;
  s.Y1 = rec::dcc_Yvo;
  s.Y2 = rec::dcc_Yvvoo;
  dcc_ccsdsd_response_rhs(s);
  left_vector y{get_rep(rec::dcc_Yvo, {v, o}), get_dist(rec::dcc_Yvvoo, {v, v, o, o})};
  // The state vectors and the singles are read only.
  EXPECT_EQ(max_abs_diff(get_rep(rec::dcc_Tvo, {v, o}), singles_tensor(t.T1, o, v)), 0.0);
  EXPECT_EQ(max_abs_diff(get_rep(rec::dcc_Uvo, {v, o}), u.Z1), 0.0);
  EXPECT_EQ(max_abs_diff(get_dist(rec::dcc_Uvvoo, {v, v, o, o}), u.Z2), 0.0);
  EXPECT_EQ(max_abs_diff(get_rep(rec::dcc_Vvo, {v, o}), vv.Z1), 0.0);
  EXPECT_EQ(max_abs_diff(get_dist(rec::dcc_Vvvoo, {v, v, o, o}), vv.Z2), 0.0);
  for (const char* name : {rec::dcc_Yvvoo.text, rec::dcc_Yvo.text, rec::dcc_Vvvoo.text,
                           rec::dcc_Vvo.text, rec::dcc_Uvvoo.text, rec::dcc_Uvo.text,
                           rec::dcc_Tvo.text})
    rec_free(name);
  return y;
}

// The right-hand sides of the state's first-order equations are the
// gradient in T of <U | L_T(V)> = <V | J(T) U> (five-point differences of
// the left residual along random singles and doubles directions); the
// builder writes only Y and leaves the store as it found it.
TEST(CcResidualsMpi, ExcitedStateRightHandSidesAreTheGradientOfTheStateForm) {
  test::init_runtime(32, 32);
  constexpr int o = 3, v = 4;
  const di::System s = di::canonical_system(di::make_system(o, v, 21, false, 0.5));
  test::ccsolve::put_system(s);
  const dcc_residual_records r = system_records(o, v, true);
  const amplitudes t = random_amplitudes(o, v, true);
  const left_vector vv = random_state(o, v, 71), u = random_state(o, v, 91);
  auto integrals = [&] {
    return std::vector<Tensor>{
        get_rep(rec::dcc_Fvo, {v, o}), get_dist(rec::dcc_Rvooo, {v, o, o, o}),
        get_dist(rec::dcc_Rvvoo, {v, v, o, o}), get_dist(rec::dcc_Rvvvo, {v, v, v, o})};
  };
  const std::vector<Tensor> before = integrals();
  const std::int64_t space = rec_free_space();
  const left_vector y = state_rhs(r, t, u, vv);
  EXPECT_EQ(rec_free_space(), space);
  const std::vector<Tensor> after = integrals();
  for (std::size_t k = 0; k < before.size(); ++k)
    EXPECT_EQ(max_abs_diff(before[k], after[k]), 0.0) << "integral record " << k;
  auto form = [&](const amplitudes& x) {
    const left_vector g = state_left_residual(r, x, vv);
    return doubles_dot(u.Z2, g.Z2) + singles_dot(u.Z1, g.Z1);
  };
  for (unsigned seed : {81u, 82u}) {
    for (const bool singles : {true, false}) {
      const amplitudes p = random_direction(o, v, seed, singles, !singles);
      const double h = 1e-3;
      auto at = [&](double x) {
        amplitudes w = t;
        for (std::size_t k = 0; k < w.T1.size(); ++k) w.T1[k] += x * p.T1[k];
        for (std::size_t k = 0; k < w.T2.size(); ++k) w.T2[k] += x * p.T2[k];
        return form(w);
      };
      const double slope = (at(-2 * h) - 8 * at(-h) + 8 * at(h) - at(2 * h)) / (12 * h);
      const double along = doubles_dot(doubles_tensor(p.T2, o, v), y.Z2) +
                           singles_dot(singles_tensor(p.T1, o, v), y.Z1);
      EXPECT_NEAR(along, slope, 1e-9)
          << "direction " << seed << (singles ? " singles" : " doubles");
    }
  }
  test::ccsolve::free_system();
}

// The two-space residual over a leading subspace (No, Nv) of the system
// (o, v) in noncanonical orbitals: "ci.GVVOO" from the large records.
Tensor two_space_residual(const amplitudes& t, const Tensor& Z, int No, int Nv) {
  constexpr int o = 3, v = 4;
  using namespace rec;
  const Tensor R = get_dist(dcc_Rvvoo, {v, v, o, o});
  // The subspace integrals are the leading blocks of the large ones.
  auto lead = [&](const char* name, std::vector<int> big, std::vector<int> small) {
    const Tensor B = get_dist(name, big);
    Tensor S(small);
    std::vector<int> idx(4);
    for (int l = 0; l < small[3]; ++l)
      for (int k = 0; k < small[2]; ++k)
        for (int j = 0; j < small[1]; ++j)
          for (int i = 0; i < small[0]; ++i) S(i, j, k, l) = B(i, j, k, l);
    return S;
  };
  const Tensor oooo = lead(dcc_Roooo, {o, o, o, o}, {No, No, No, No});
  const Tensor vvoo = lead(dcc_Rvvoo, {v, v, o, o}, {Nv, Nv, No, No});
  const Tensor vovo = lead(dcc_Rvovo, {v, v, o, o}, {Nv, Nv, No, No});
  const Tensor vvvv = lead(dcc_Rvvvv, {v, v, v, v}, {Nv, Nv, Nv, Nv});
  namespace t2 = rec::test;
  put_dist(t2::t_R, R);
  put_dist(t2::t_T, doubles_tensor(t.T2, o, v));
  put_dist(t2::t_Z, Z);
  put_dist(t2::t_G, garbage({v, v, o, o}));
  put_dist(t2::Roooo_s, oooo);
  put_dist(t2::Rvvoo_s, vvoo);
  put_dist(t2::Rvovo_s, vovo);
  put_dist(t2::Rvvvv_s, vvvv);
  put_dist(t2::Tvvoo_s, garbage({Nv, Nv, No, No}));
  put_dist(t2::Zvvoo_s, garbage({Nv, Nv, No, No}));
  put_dist(t2::Gvvoo_s, garbage({Nv, Nv, No, No}));
  put_rep(dcc_Qoo, garbage({No, No}));
  put_rep(dcc_Qvv, garbage({Nv, Nv}));
  put_dist(dcc_Qoooo, garbage({No, No, No, No}));
  put_dist(dcc_Qvvoo, garbage({Nv, Nv, No, No}));
  std::string text = ::talvero::test::capture_stdout([&] {
    dcc_ccd_two_space_residual({dcc_Foo, dcc_Fvv, t2::t_R, t2::t_T, t2::t_Z, t2::t_G, t2::Roooo_s,
                                t2::Rvvoo_s, t2::Rvovo_s, t2::Rvvvv_s, t2::Tvvoo_s, t2::Zvvoo_s,
                                t2::Gvvoo_s, dcc_Qoo, dcc_Qvv, dcc_Qoooo, dcc_Qvvoo, o, v, No, Nv});
  });
  if (run_state.master) {
    EXPECT_NE(text.find("E(CCD)="), std::string::npos) << text;
  }
  const Tensor G = get_dist(t2::t_G, {v, v, o, o});
  for (const char* name : {dcc_Qvvoo.text, dcc_Qoooo.text, dcc_Qvv.text, dcc_Qoo.text,
                           t2::Gvvoo_s.text, t2::Zvvoo_s.text, t2::Tvvoo_s.text, t2::Rvvvv_s.text,
                           t2::Rvovo_s.text, t2::Rvvoo_s.text, t2::Roooo_s.text, t2::t_G.text,
                           t2::t_Z.text, t2::t_T.text, t2::t_R.text})
    rec_free(name);
  return G;
}

TEST(CcResidualsMpi, TwoSpaceResidualOverTheWholeSpaceIsTheFirstOrderResidual) {
  test::init_runtime(32, 32);
  constexpr int o = 3, v = 4;
  const di::System s = di::make_system(o, v, 21, false, 0.5);
  test::ccsolve::put_system(s, false);
  const amplitudes t = random_amplitudes(o, v, false);
  const Tensor Z = doubles_tensor(di::pair_symmetric(di::random_array(std::size_t(o) * o * v * v, 42, 0.1), o, v), o, v);
  const Tensor whole = two_space_residual(t, Z, o, v);
  // The first-order residual of the same Z (noncanonical, vvvv ladder),
  // right-hand side R, less <R | T~> Z.
  dcc_residual_records r = system_records(o, v, false);
  const Tensor R = get_dist(rec::dcc_Rvvoo, {v, v, o, o});
  const Tensor T2 = doubles_tensor(t.T2, o, v);
  put_dist(rec::dcc_Tvvoo, T2);
  put_dist(rec::dcc_Zvvoo, Z);
  put_dist(rec::dcc_Gvvoo, R);
  put_rep(rec::dcc_Qoo, garbage({o, o}));
  put_rep(rec::dcc_Qvv, garbage({v, v}));
  put_dist(rec::dcc_Qoooo, garbage({o, o, o, o}));
  put_dist(rec::dcc_Qvvoo, garbage({v, v, o, o}));
  r.Z2 = rec::dcc_Zvvoo;
  dcc_ccd_response_residual(r);
  const Tensor G = get_dist(rec::dcc_Gvvoo, {v, v, o, o});
  for (const char* name : {rec::dcc_Qvvoo.text, rec::dcc_Qoooo.text, rec::dcc_Qvv.text,
                           rec::dcc_Qoo.text, rec::dcc_Gvvoo.text, rec::dcc_Zvvoo.text,
                           rec::dcc_Tvvoo.text})
    rec_free(name);
  EXPECT_LT(max_abs_diff(whole, test::cc::lin(1.0, G, -doubles_dot(T2, R), Z)), 1e-12);
  // Over a smaller subspace the elements outside it are the right-hand side
  // and the Fock part of Z, pair-symmetrised.
  const int No = 2, Nv = 3;
  const Tensor part = two_space_residual(t, Z, No, Nv);
  const Tensor Foo = get_rep(rec::dcc_Foo, {o, o}), Fvv = get_rep(rec::dcc_Fvv, {v, v});
  const Tensor fock = test::cc::lin(2.0, test::cc::einsum("ea,ebij->abij", Fvv, Z), -2.0,
                                    test::cc::einsum("abli,lj->abji", Z, Foo));
  const Tensor outside = test::cc::lin(1.0, R, 1.0, fock);
  double worst = 0.0;
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i)
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          if (i < No && j < No && a < Nv && b < Nv) continue;
          const double expect = 0.5 * (outside(a, b, i, j) + outside(b, a, j, i));
          worst = std::max(worst, std::fabs(part(a, b, i, j) - expect));
        }
  EXPECT_LT(worst, 1e-12);
  test::ccsolve::free_system(false);
}

} // namespace
}  // namespace residuals_mpi_test
} // namespace talvero::cc_residual_tests
