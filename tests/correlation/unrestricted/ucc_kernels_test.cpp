// The unrestricted spin-orbital kernels against determinant projections: a
// random model with two unrelated orbital sets (non-canonical, full Fock
// blocks, o_a != o_b and v_a != v_b), amplitudes applied as operator strings
// to the reference, and every kernel output compared with <mu|H - Eref|...>
// element by element.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace talvero::ucc_kernels_test {
namespace {

using test::cc::Tensor;
using namespace test::ucc;

constexpr double tol = 1e-12;

// (Noa, Nob, Nva, Nvb) with Noa + Nva = Nob + Nvb (one AO basis); the last
// has no beta electrons.
const Spaces cases[] = {{3, 2, 2, 3}, {2, 1, 3, 4}, {2, 0, 2, 4}};

double* w(Tensor& t) { return t.v.data(); }
const double* c(const Tensor& t) { return t.v.data(); }

void expect_singles(const Singles& got, const Singles& want, const char* what) {
  EXPECT_LT(max_diff(got.a, want.a), tol) << what << " alpha";
  EXPECT_LT(max_diff(got.b, want.b), tol) << what << " beta";
}
void expect_doubles(const Doubles& got, const Doubles& want, const char* what) {
  EXPECT_LT(max_diff(got.aa, want.aa), tol) << what << " aa";
  EXPECT_LT(max_diff(got.bb, want.bb), tol) << what << " bb";
  EXPECT_LT(max_diff(got.ab, want.ab), tol) << what << " ab";
}

void t2_linear(const Model& m, Doubles& G, const Doubles& T, bool fock) {
  const Spaces& s = m.s;
  ucc_t2_residual_t2_linear(w(G.aa), w(G.bb), w(G.ab), c(T.aa), c(T.bb), c(T.ab),
                            fock ? m.f("ooa") : nullptr, fock ? m.f("oob") : nullptr,
                            fock ? m.f("vva") : nullptr, fock ? m.f("vvb") : nullptr,
                            m.r("ooooaa"), m.r("oooobb"), m.r("ooooab"), m.r("vovoaa"),
                            m.r("vovobb"), m.r("vovoab"), m.r("vovoba"), m.r("vvooab"),
                            m.r("vvvvaa"), m.r("vvvvbb"), m.r("vvvvab"), s.oa, s.ob, s.va, s.vb);
}

// The kernels linear in the amplitudes are the matrix elements of H - Eref
// between the singles and doubles determinants.
TEST(UccKernels, LinearTermsAreHamiltonianProjections) {
  test::init_runtime();
  for (const Spaces& s : cases) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 11 + s.oa + 7 * s.ob);
    const Singles T1 = random_singles(s, 3);
    const Doubles T2 = random_doubles(s, 5);
    const State ref = reference_state(m);
    const State HS = apply_hamiltonian(m, apply_singles(m, T1, ref));
    const State HD = apply_hamiltonian(m, apply_doubles(m, T2, ref));

    Singles G1 = zero_singles(s);
    ucc_t1_residual_t1_linear(w(G1.a), w(G1.b), c(T1.a), c(T1.b), m.f("ooa"), m.f("oob"),
                              m.f("vva"), m.f("vvb"), m.r("vovoaa"), m.r("vovobb"),
                              m.r("vvooab"), s.oa, s.ob, s.va, s.vb);
    expect_singles(G1, project_singles(m, HS), "singles from singles");

    G1 = zero_singles(s);
    ucc_t1_residual_from_t2(w(G1.a), w(G1.b), c(T2.aa), c(T2.bb), c(T2.ab), m.f("voa"),
                            m.f("vob"), m.r("voooaa"), m.r("vooobb"), m.r("voooab"),
                            m.r("voooba"), m.r("vvvoaa"), m.r("vvvobb"), m.r("vvvoab"),
                            m.r("vvvoba"), s.oa, s.ob, s.va, s.vb);
    expect_singles(G1, project_singles(m, HD), "singles from doubles");

    Doubles G2 = zero_doubles(s);
    ucc_t2_residual_from_t1(w(G2.aa), w(G2.bb), w(G2.ab), c(T1.a), c(T1.b), m.f("voa"),
                            m.f("vob"), m.r("voooaa"), m.r("vooobb"), m.r("voooab"),
                            m.r("voooba"), m.r("vvvoaa"), m.r("vvvobb"), m.r("vvvoab"),
                            m.r("vvvoba"), s.oa, s.ob, s.va, s.vb);
    expect_doubles(G2, project_doubles(m, HS), "doubles from singles");

    G2 = zero_doubles(s);
    t2_linear(m, G2, T2, true);
    expect_doubles(G2, project_doubles(m, HD), "doubles from doubles");

    // The mixed-spin variant: the projection of the mixed doubles alone.
    Doubles Tab = zero_doubles(s);
    Tab.ab = T2.ab;
    const Doubles want =
        project_doubles(m, apply_hamiltonian(m, apply_doubles(m, Tab, ref)));
    Tensor Gab({s.va, s.vb, s.oa, s.ob});
    ucc_t2ab_residual_t2ab_linear(w(Gab), c(T2.ab), m.f("ooa"), m.f("oob"), m.f("vva"),
                                  m.f("vvb"), m.r("ooooab"), m.r("vovoaa"), m.r("vovobb"),
                                  m.r("vovoab"), m.r("vovoba"), m.r("vvvvab"), s.oa, s.ob, s.va,
                                  s.vb);
    EXPECT_LT(max_diff(Gab, want.ab), tol) << "mixed-spin variant";

    // Null Fock blocks drop exactly the Fock terms: the same as zero blocks.
    Model mz = m;
    for (const char* f : {"ooa", "oob", "vva", "vvb"})
      for (double& x : mz.F.at(f).v) x = 0.0;
    Doubles Gnull = zero_doubles(s), Gzero = zero_doubles(s);
    t2_linear(m, Gnull, T2, false);
    t2_linear(mz, Gzero, T2, true);
    expect_doubles(Gnull, Gzero, "null Fock blocks");
  }
}

// The quadratic doubles terms are the doubles projection of H T2^2 / 2 (the
// disconnected energy product included), and the bilinear form in two sets
// L, Y satisfies Q(L, Y) + Q(Y, L) = <mu|H L Y|ref>. The memory stack is
// left as it was found.
TEST(UccKernels, QuadraticTermsAreProjectionsOfProducts) {
  test::init_runtime();
  for (const Spaces& s : cases) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 21 + s.oa + 7 * s.ob);
    const Doubles L = random_doubles(s, 7), Y = random_doubles(s, 9);
    const State ref = reference_state(m);
    auto quadratic = [&](Doubles& G, const Doubles& A, double f, const Doubles& B) {
      ucc_t2_residual_quadratic(w(G.aa), w(G.bb), w(G.ab), c(A.aa), c(A.bb), c(A.ab), f,
                                c(B.aa), c(B.bb), c(B.ab), m.r("vvooaa"), m.r("vvoobb"),
                                m.r("vvooab"), s.oa, s.ob, s.va, s.vb);
    };
    const State LL = apply_doubles(m, L, apply_doubles(m, L, ref));
    Doubles want = project_doubles(m, apply_hamiltonian(m, LL));
    Doubles G = zero_doubles(s);
    std::int64_t left = 0, after = 0;
    mem(&left, 0, 'm');
    quadratic(G, L, 0.5, L); // f = 1/2 against H T^2 / 2 times 1/2
    mem(&after, 0, 'm');
    EXPECT_EQ(after, left);
    for (Tensor* t : {&want.aa, &want.bb, &want.ab}) *t = test::cc::scaled(0.25, *t);
    expect_doubles(G, want, "Q(T, T)");

    const State LY = apply_doubles(m, L, apply_doubles(m, Y, ref));
    const Doubles want2 = project_doubles(m, apply_hamiltonian(m, LY));
    Doubles G2 = zero_doubles(s);
    quadratic(G2, L, 1.0, Y);
    quadratic(G2, Y, 1.0, L);
    expect_doubles(G2, want2, "Q(L, Y) + Q(Y, L)");
  }
}

// The non-linear singles terms are the singles projection of H T1 T2, and the
// singles products added to the doubles are the doubles part of X Y |ref>.
TEST(UccKernels, SinglesProductsAreProjectionsOfProducts) {
  test::init_runtime();
  for (const Spaces& s : cases) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 31 + s.oa + 7 * s.ob);
    const Singles T1 = random_singles(s, 13), X = random_singles(s, 15);
    const Doubles T2 = random_doubles(s, 17);
    const State ref = reference_state(m);

    const State ST = apply_singles(m, T1, apply_doubles(m, T2, ref));
    Singles want = project_singles(m, apply_hamiltonian(m, ST));
    Singles G1 = zero_singles(s);
    const double x = -0.75;
    ucc_t1_residual_nonlinear(w(G1.a), w(G1.b), c(T1.a), c(T1.b), c(T2.aa), c(T2.bb), x,
                              c(T2.ab), m.r("vvooaa"), m.r("vvoobb"), m.r("vvooab"), s.oa, s.ob,
                              s.va, s.vb);
    want.a = test::cc::scaled(x, want.a);
    want.b = test::cc::scaled(x, want.b);
    expect_singles(G1, want, "non-linear singles");

    const Doubles pair = project_doubles(m, apply_singles(m, X, apply_singles(m, T1, ref)));
    Doubles D = zero_doubles(s);
    ucc_t2_add_t1_outer(w(D.aa), w(D.bb), w(D.ab), c(X.a), c(X.b), c(T1.a), 1.0, c(T1.b), s.oa,
                        s.ob, s.va, s.vb);
    expect_doubles(D, pair, "singles products");
  }
}

// The singles-doubles products of the doubles residual are the doubles
// projection of H T1 T2, and the quartic singles terms with three slots T1
// and one slot Z1 that of H T1^3 Z1 (the derivative along Z1 of H T1^4 / 4).
TEST(UccKernels, NonlinearDoublesAreProjectionsOfProducts) {
  test::init_runtime();
  for (const Spaces& s : cases) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 81 + s.oa + 7 * s.ob);
    const Singles T1 = random_singles(s, 83), Z1 = random_singles(s, 85);
    const Doubles T2 = random_doubles(s, 87);
    const State ref = reference_state(m);
    auto scaled = [](Doubles d, double x) {
      for (Tensor* t : {&d.aa, &d.bb, &d.ab}) *t = test::cc::scaled(x, *t);
      return d;
    };
    const double x = 0.6;

    const State ST = apply_singles(m, T1, apply_doubles(m, T2, ref));
    Doubles G = zero_doubles(s);
    std::int64_t left = 0, after = 0;
    mem(&left, 0, 'm');
    ucc_t2_residual_nonlinear(w(G.aa), w(G.bb), w(G.ab), c(T1.a), c(T1.b), c(T2.aa), x,
                              c(T2.bb), c(T2.ab), m.f("voa"), m.f("vob"), m.r("voooaa"),
                              m.r("vooobb"), m.r("voooab"), m.r("voooba"), m.r("vvvoaa"),
                              m.r("vvvobb"), m.r("vvvoab"), m.r("vvvoba"), s.oa, s.ob, s.va,
                              s.vb);
    mem(&after, 0, 'm');
    EXPECT_EQ(after, left);
    expect_doubles(G, scaled(project_doubles(m, apply_hamiltonian(m, ST)), x), "H T1 T2");

    State T3Z = apply_singles(m, Z1, ref);
    for (int k = 0; k < 3; ++k) T3Z = apply_singles(m, T1, T3Z);
    Doubles Q = zero_doubles(s);
    ucc_t2_residual_t1_quartic(w(Q.aa), w(Q.bb), w(Q.ab), c(T1.a), c(T1.b), c(Z1.a), x, c(Z1.b),
                               m.r("vvooaa"), m.r("vvoobb"), m.r("vvooab"), s.oa, s.ob, s.va,
                               s.vb);
    expect_doubles(Q, scaled(project_doubles(m, apply_hamiltonian(m, T3Z)), x), "H T1^3 Z1");
  }
}

// The MP4 triples energy is sum over distinct triples of |<T|H|Psi1>|^2 / D
// with Psi1 the singles and doubles, D from the Fock diagonals, by spin
// components (printed) and in total.
TEST(UccKernels, Mp4TriplesEnergyIsASumOverTriplesDeterminants) {
  const Spaces more[] = {{3, 2, 2, 3}, {3, 3, 3, 3}, {2, 3, 4, 3}};
  for (const Spaces& s : more) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 101 + s.oa + 7 * s.ob);
    const Singles T1 = random_singles(s, 103);
    const Doubles T2 = random_doubles(s, 105);
    const State ref = reference_state(m);
    State psi = apply_singles(m, T1, ref);
    for (const auto& [d, x] : apply_doubles(m, T2, ref)) psi[d] += x;
    const State Hpsi = apply_hamiltonian(m, psi);
    // Components by the spins of the three excited electrons (alpha first).
    double want[4] = {0, 0, 0, 0};
    const char* spins[4] = {"aaa", "bbb", "aab", "abb"};
    for (int comp = 0; comp < 4; ++comp) {
      const char* sp = spins[comp];
      const int oc[3] = {m.dim('o', sp[0]), m.dim('o', sp[1]), m.dim('o', sp[2])};
      const int vc[3] = {m.dim('v', sp[0]), m.dim('v', sp[1]), m.dim('v', sp[2])};
      auto fo = [&](char spin, int i) { return m.F.at(spin == 'a' ? "ooa" : "oob")(i, i); };
      auto fv = [&](char spin, int a) { return m.F.at(spin == 'a' ? "vva" : "vvb")(a, a); };
      for (int i = 0; i < oc[0]; ++i)
        for (int j = sp[1] == sp[0] ? i + 1 : 0; j < oc[1]; ++j)
          for (int k = sp[2] == sp[1] ? j + 1 : 0; k < oc[2]; ++k)
            for (int a = 0; a < vc[0]; ++a)
              for (int b = sp[1] == sp[0] ? a + 1 : 0; b < vc[1]; ++b)
                for (int c2 = sp[2] == sp[1] ? b + 1 : 0; c2 < vc[2]; ++c2) {
                  const double W =
                      project(m, Hpsi,
                              {{m.so('v', sp[0], a), true}, {m.so('v', sp[1], b), true},
                               {m.so('v', sp[2], c2), true}, {m.so('o', sp[2], k), false},
                               {m.so('o', sp[1], j), false}, {m.so('o', sp[0], i), false}});
                  const double D = fo(sp[0], i) + fo(sp[1], j) + fo(sp[2], k) - fv(sp[0], a) -
                                   fv(sp[1], b) - fv(sp[2], c2);
                  want[comp] += W * W / D;
                }
    }
    double E = 0.0;
    const std::string out = test::capture_stdout([&] {
      ucc_mp4_triples_energy(c(T1.a), c(T1.b), c(T2.aa), c(T2.bb), c(T2.ab), m.f("voa"),
                             m.f("vob"), m.f("ooa"), m.f("oob"), m.f("vva"), m.f("vvb"),
                             m.r("vvooaa"), m.r("vvoobb"), m.r("vvooab"), m.r("voooaa"),
                             m.r("vooobb"), m.r("voooab"), m.r("voooba"), m.r("vvvoaa"),
                             m.r("vvvobb"), m.r("vvvoab"), m.r("vvvoba"), &E, s.oa, s.ob, s.va,
                             s.vb);
    });
    const double total = want[0] + want[1] + want[2] + want[3];
    EXPECT_NEAR(E, total, tol * std::max(1.0, std::abs(total)));
    const char* names[4] = {"Eaaa", "Ebbb", "Eaab", "Eabb"};
    for (int comp = 0; comp < 4; ++comp) {
      std::smatch hit;
      const std::regex line(std::string(names[comp]) + "= *(-?[0-9.]+)\n");
      ASSERT_TRUE(std::regex_search(out, hit, line)) << out;
      EXPECT_NEAR(std::stod(hit[1]), want[comp], 1e-11 * std::max(1.0, std::abs(want[comp])))
          << names[comp];
    }
  }
}

// One coupled-cluster singles-and-doubles iteration built from the kernels as
// the unrestricted CCSD equations combine them; the doubles it carries are the
// coefficients C2 = T2 + tau of e^T. Returns the energy of the amplitudes it
// was given.
double ccsd_step(const Model& m, Singles& T1, Doubles& C2) {
  const Spaces& s = m.s;
  Singles G1{m.F.at("voa"), m.F.at("vob")};
  Doubles G2{m.R.at("vvooaa"), m.R.at("vvoobb"), m.R.at("vvooab")};
  double E = 0.0;
  for (const auto& [F, T] : {std::pair{"voa", &T1.a}, std::pair{"vob", &T1.b}})
    for (std::size_t k = 0; k < T->size(); ++k) E += m.F.at(F).v[k] * T->v[k];
  for (const auto& [R, T, wt] : {std::tuple{"vvooaa", &C2.aa, 0.25},
                                 std::tuple{"vvoobb", &C2.bb, 0.25},
                                 std::tuple{"vvooab", &C2.ab, 1.0}})
    for (std::size_t k = 0; k < T->size(); ++k) E += wt * m.R.at(R).v[k] * T->v[k];
  ucc_t1_residual_t1_linear(w(G1.a), w(G1.b), c(T1.a), c(T1.b), m.f("ooa"), m.f("oob"),
                            m.f("vva"), m.f("vvb"), m.r("vovoaa"), m.r("vovobb"), m.r("vvooab"),
                            s.oa, s.ob, s.va, s.vb);
  ucc_t1_residual_from_t2(w(G1.a), w(G1.b), c(C2.aa), c(C2.bb), c(C2.ab), m.f("voa"), m.f("vob"),
                          m.r("voooaa"), m.r("vooobb"), m.r("voooab"), m.r("voooba"),
                          m.r("vvvoaa"), m.r("vvvobb"), m.r("vvvoab"), m.r("vvvoba"), s.oa, s.ob,
                          s.va, s.vb);
  ucc_t2_residual_from_t1(w(G2.aa), w(G2.bb), w(G2.ab), c(T1.a), c(T1.b), m.f("voa"), m.f("vob"),
                          m.r("voooaa"), m.r("vooobb"), m.r("voooab"), m.r("voooba"),
                          m.r("vvvoaa"), m.r("vvvobb"), m.r("vvvoab"), m.r("vvvoba"), s.oa, s.ob,
                          s.va, s.vb);
  t2_linear(m, G2, C2, true);
  Doubles X = C2;
  ucc_t2_add_t1_outer(w(X.aa), w(X.bb), w(X.ab), c(T1.a), c(T1.b), c(T1.a), -1.0 / 3, c(T1.b),
                      s.oa, s.ob, s.va, s.vb);
  ucc_t1_residual_nonlinear(w(G1.a), w(G1.b), c(T1.a), c(T1.b), c(X.aa), c(X.bb), 1.0, c(X.ab),
                            m.r("vvooaa"), m.r("vvoobb"), m.r("vvooab"), s.oa, s.ob, s.va, s.vb);
  ucc_t2_residual_nonlinear(w(G2.aa), w(G2.bb), w(G2.ab), c(T1.a), c(T1.b), c(X.aa), 1.0,
                            c(X.bb), c(X.ab), m.f("voa"), m.f("vob"), m.r("voooaa"),
                            m.r("vooobb"), m.r("voooab"), m.r("voooba"), m.r("vvvoaa"),
                            m.r("vvvobb"), m.r("vvvoab"), m.r("vvvoba"), s.oa, s.ob, s.va, s.vb);
  ucc_t2_residual_quadratic(w(G2.aa), w(G2.bb), w(G2.ab), c(C2.aa), c(C2.bb), c(C2.ab), 1.0,
                            c(C2.aa), c(C2.bb), c(C2.ab), m.r("vvooaa"), m.r("vvoobb"),
                            m.r("vvooab"), s.oa, s.ob, s.va, s.vb);
  ucc_t2_residual_t1_quartic(w(G2.aa), w(G2.bb), w(G2.ab), c(T1.a), c(T1.b), c(T1.a), -1.0 / 12,
                             c(T1.b), m.r("vvooaa"), m.r("vvoobb"), m.r("vvooab"), s.oa, s.ob,
                             s.va, s.vb);
  // The unlinked equations <mu|(H - Eref - E) e^T|ref> = 0.
  for (auto [G, T] : {std::pair{&G1.a, &T1.a}, std::pair{&G1.b, &T1.b}, std::pair{&G2.aa, &C2.aa},
                      std::pair{&G2.bb, &C2.bb}, std::pair{&G2.ab, &C2.ab}})
    for (std::size_t k = 0; k < G->size(); ++k) G->v[k] -= E * T->v[k];
  ucc_t1_update_denominators(w(T1.a), w(T1.b), c(G1.a), c(G1.b), m.f("ooa"), m.f("oob"), 0.0,
                             m.f("vva"), m.f("vvb"), s.oa, s.ob, s.va, s.vb);
  ucc_t2_update_denominators(w(C2.aa), w(C2.bb), w(C2.ab), c(G2.aa), c(G2.bb), c(G2.ab), 0.0,
                             m.f("ooa"), m.f("oob"), m.f("vva"), m.f("vvb"), s.oa, s.ob, s.va,
                             s.vb);
  return E;
}

// The kernel iteration solves the coupled-cluster equations: with the
// cluster doubles T2 = C2 - tau, <mu|(H - Eref - E) e^(T1 + T2)|ref> vanishes
// for every singles and doubles determinant. With two electrons the method is
// exact: (1 + T1 + C2)|ref> is an eigenvector of H - Eref with eigenvalue E.
// Covers the composition of the residual kernels, their factors and the
// meaning of the stored doubles.
TEST(UccKernels, CcsdFromTheKernelsSolvesTheCoupledClusterEquations) {
  test::init_runtime();
  const Spaces systems[] = {{1, 1, 4, 4}, {2, 0, 3, 5}, {3, 2, 2, 3}, {2, 1, 3, 4}};
  for (const Spaces& s : systems) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 111 + s.oa + 7 * s.ob, 0.1, 0.1);
    Singles T1 = zero_singles(s);
    Doubles C2 = zero_doubles(s);
    double E = 0.0, last = 1.0;
    int cycles = 0;
    for (; cycles < 500 && (cycles < 2 || std::abs(E - last) > 1e-14); ++cycles) {
      last = E;
      E = ccsd_step(m, T1, C2);
    }
    ASSERT_LT(cycles, 500);
    E = ccsd_step(m, T1, C2); // the energy of the converged amplitudes
    EXPECT_LT(E, -1e-3);
    const State ref = reference_state(m);

    // e^T |ref> with T2 = C2 - tau (tau the doubles part of T1^2 / 2).
    Doubles T2 = C2;
    ucc_t2_add_t1_outer(w(T2.aa), w(T2.bb), w(T2.ab), c(T1.a), c(T1.b), c(T1.a), -0.5, c(T1.b),
                        s.oa, s.ob, s.va, s.vb);
    State eT = ref, term = ref;
    for (int n = 1; n <= s.oa + s.ob; ++n) {
      State next = apply_singles(m, T1, term);
      for (const auto& [d, x] : apply_doubles(m, T2, term)) next[d] += x;
      term.clear();
      for (const auto& [d, x] : next) term[d] = x / n;
      for (const auto& [d, x] : term) eT[d] += x;
    }
    State r = apply_hamiltonian(m, eT);
    for (const auto& [d, x] : eT) r[d] -= E * x;
    const Singles r1 = project_singles(m, r);
    const Doubles r2 = project_doubles(m, r);
    const Singles z1 = zero_singles(s);
    const Doubles z2 = zero_doubles(s);
    EXPECT_LT(std::max(max_diff(r1.a, z1.a), max_diff(r1.b, z1.b)), 1e-11);
    EXPECT_LT(std::max({max_diff(r2.aa, z2.aa), max_diff(r2.bb, z2.bb), max_diff(r2.ab, z2.ab)}),
              1e-11);
    EXPECT_NEAR(E, r[m.ref] + E, 1e-13); // E = <ref|H - Eref|e^T ref>

    if (s.oa + s.ob == 2) {
      State psi = apply_singles(m, T1, ref);
      for (const auto& [d, x] : apply_doubles(m, C2, ref)) psi[d] += x;
      psi[m.ref] += 1.0;
      State h = apply_hamiltonian(m, psi);
      for (const auto& [d, x] : psi) h[d] -= E * x;
      double worst = 0.0;
      for (const auto& [d, x] : h) worst = std::max(worst, std::abs(x));
      EXPECT_LT(worst, 1e-11);
    }
  }
}

// The contraction helper of the kernels against a dense reference at sizes
// where it runs as a tiled matrix product, in one or several column panels;
// the output is added to, scaled by the factor.
TEST(UccKernels, ProductHelperMatchesDenseContractions) {
  test::init_runtime(64, 16);
  struct Case {
    const char *out, *a, *b;
    std::vector<int> da, db;
    std::int64_t panel;
  };
  const Case table[] = {
      {"abij", "ciak", "cbkj", {7, 5, 7, 5}, {7, 7, 5, 5}, 0},
      {"ij", "ki", "kj", {40, 40}, {40, 300}, 1},
      {"ai", "dcik", "dcak", {10, 10, 8, 8}, {10, 10, 10, 8}, 0},
      {"abij", "ai", "bj", {20, 10}, {20, 10}, 1},
  };
  for (const Case& t : table) {
    SCOPED_TRACE(std::string(t.a) + "," + t.b + "->" + t.out);
    const Tensor A = test::cc::random_tensor(t.da, 3), B = test::cc::random_tensor(t.db, 5);
    Tensor want = test::cc::einsum(std::string(t.a) + "," + t.b + "->" + t.out, {&A, &B});
    Tensor got = test::cc::random_tensor(want.dims, 7);
    want = test::cc::lin(1.0, got, -0.5, want);
    int on[4] = {1, 1, 1, 1}, na[4] = {1, 1, 1, 1}, nb[4] = {1, 1, 1, 1};
    for (std::size_t k = 0; k < want.dims.size(); ++k) on[k] = want.dims[k];
    for (std::size_t k = 0; k < t.da.size(); ++k) na[k] = t.da[k];
    for (std::size_t k = 0; k < t.db.size(); ++k) nb[k] = t.db[k];
    ucc_add_product(w(got), t.out, on, -0.5, {c(A), t.a, {na[0], na[1], na[2], na[3]}},
                    {c(B), t.b, {nb[0], nb[1], nb[2], nb[3]}}, t.panel);
    EXPECT_LT(max_diff(got, want), 1e-12);
  }
}

// At spaces where the kernels contract through tiled matrix products, the
// doubles terms linear and quadratic in the doubles equal their dense
// spin-orbital formulas, cut into the three spin blocks.
TEST(UccKernels, DoublesKernelsMatchSpinOrbitalFormulas) {
  test::init_runtime(64, 16);
  const Spaces s{4, 3, 9, 10};
  const Model m = random_model(s, 121);
  const SpinOrbitalBlocks so = spin_orbital_blocks(m);
  const Doubles T2 = random_doubles(s, 123);
  const Tensor t = spin_orbital_doubles(m, so, T2);
  using test::cc::einsum;
  using test::cc::lin;

  // P(ab) f_bc t_ij^ac - P(ij) f_kj t_ik^ab + 1/2 <kl||ij> t_kl^ab
  // + 1/2 <ab||cd> t_ij^cd + P(ij) P(ab) <kb||cj> t_ik^ac.
  Tensor R = antisym_ab(einsum("acij,bc->abij", t, so.fvv));
  R = lin(1.0, R, -1.0, antisym_ij(einsum("abik,kj->abij", t, so.foo)));
  R = lin(1.0, R, 0.5, einsum("klij,abkl->abij", so.Woooo, t));
  R = lin(1.0, R, 0.5, einsum("abcd,cdij->abij", so.Wvvvv, t));
  R = lin(1.0, R, 1.0, antisym_ij(antisym_ab(einsum("kbcj,acik->abij", so.Wovvo, t))));
  Doubles G = zero_doubles(s);
  t2_linear(m, G, T2, true);
  expect_doubles(G, spin_blocks_of(m, R), "linear");

  // 1/4 <kl||cd> t_ij^cd t_kl^ab + P(ij) <kl||cd> t_ik^ac t_jl^bd
  // - 1/2 P(ij) <kl||cd> t_ik^dc t_lj^ab - 1/2 P(ab) <kl||cd> t_lk^ac t_ij^db + Htr t_ij^ab.
  const Tensor I = einsum("klcd,cdij->klij", so.Woovv, t);
  Tensor Q = test::cc::scaled(0.25, einsum("klij,abkl->abij", I, t));
  const Tensor Z = einsum("acik,klcd->aild", t, so.Woovv);
  Q = lin(1.0, Q, 1.0, antisym_ij(einsum("aild,bdjl->abij", Z, t)));
  const Tensor Mo = einsum("klcd,dcik->li", so.Woovv, t);
  Q = lin(1.0, Q, -0.5, antisym_ij(einsum("li,ablj->abij", Mo, t)));
  const Tensor Nv = einsum("klcd,aclk->da", so.Woovv, t);
  Q = lin(1.0, Q, -0.5, antisym_ab(einsum("da,dbij->abij", Nv, t)));
  double Htr = 0.0;
  for (int l = 0; l < so.no; ++l)
    for (int k = 0; k < so.no; ++k)
      for (int d = 0; d < so.nv; ++d)
        for (int c2 = 0; c2 < so.nv; ++c2) Htr += 0.25 * so.Woovv(k, l, c2, d) * t(c2, d, k, l);
  Q = lin(1.0, Q, Htr, t);
  Doubles GQ = zero_doubles(s);
  ucc_t2_residual_quadratic(w(GQ.aa), w(GQ.bb), w(GQ.ab), c(T2.aa), c(T2.bb), c(T2.ab), 1.0,
                            c(T2.aa), c(T2.bb), c(T2.ab), m.r("vvooaa"), m.r("vvoobb"),
                            m.r("vvooab"), s.oa, s.ob, s.va, s.vb);
  expect_doubles(GQ, spin_blocks_of(m, Q), "quadratic");
}

// The Jacobi steps against the element formulas: singles, then doubles with
// the same-spin blocks brought back to their antisymmetric part (diagonals
// included, whatever the old amplitudes held); a shift enters every divisor.
TEST(UccKernels, UpdateStepsDivideAndAntisymmetrise) {
  const Spaces s{3, 2, 2, 3};
  const Model m = random_model(s, 41);
  const double shift = 0.3;
  const Singles G1 = random_singles(s, 43), T1 = random_singles(s, 45);
  Singles U1 = T1;
  ucc_t1_update_denominators(w(U1.a), w(U1.b), c(G1.a), c(G1.b), m.f("ooa"), m.f("oob"), shift,
                             m.f("vva"), m.f("vvb"), s.oa, s.ob, s.va, s.vb);
  for (char sp : {'a', 'b'}) {
    const char* oo = sp == 'a' ? "ooa" : "oob";
    const char* vv = sp == 'a' ? "vva" : "vvb";
    const Tensor &g = sp == 'a' ? G1.a : G1.b, &t = sp == 'a' ? T1.a : T1.b,
                 &u = sp == 'a' ? U1.a : U1.b;
    for (int i = 0; i < g.dims[1]; ++i)
      for (int a = 0; a < g.dims[0]; ++a)
        EXPECT_NEAR(u(a, i), t(a, i) + g(a, i) / (m.F.at(oo)(i, i) - m.F.at(vv)(a, a) + shift),
                    1e-14);
  }

  // Old amplitudes and residuals with no symmetry at all.
  Doubles T2, G2;
  for (auto [X, seed] : {std::pair{&T2, 51u}, std::pair{&G2, 61u}}) {
    X->aa = test::cc::random_tensor({s.va, s.va, s.oa, s.oa}, seed);
    X->bb = test::cc::random_tensor({s.vb, s.vb, s.ob, s.ob}, seed + 1);
    X->ab = test::cc::random_tensor({s.va, s.vb, s.oa, s.ob}, seed + 2);
  }
  Doubles U2 = T2;
  ucc_t2_update_denominators(w(U2.aa), w(U2.bb), w(U2.ab), c(G2.aa), c(G2.bb), c(G2.ab), shift,
                             m.f("ooa"), m.f("oob"), m.f("vva"), m.f("vvb"), s.oa, s.ob, s.va,
                             s.vb);
  for (const char* sp : {"aa", "bb", "ab"}) {
    const Tensor& t = sp[0] != sp[1] ? T2.ab : sp[0] == 'a' ? T2.aa : T2.bb;
    const Tensor& g = sp[0] != sp[1] ? G2.ab : sp[0] == 'a' ? G2.aa : G2.bb;
    const Tensor& u = sp[0] != sp[1] ? U2.ab : sp[0] == 'a' ? U2.aa : U2.bb;
    const Tensor& F1o = m.F.at(sp[0] == 'a' ? "ooa" : "oob");
    const Tensor& F2o = m.F.at(sp[1] == 'a' ? "ooa" : "oob");
    const Tensor& F1v = m.F.at(sp[0] == 'a' ? "vva" : "vvb");
    const Tensor& F2v = m.F.at(sp[1] == 'a' ? "vva" : "vvb");
    auto step = [&](int a, int b, int i, int j) {
      return t(a, b, i, j) +
             g(a, b, i, j) / (F1o(i, i) + F2o(j, j) - F1v(a, a) - F2v(b, b) + shift);
    };
    for (int j = 0; j < t.dims[3]; ++j)
      for (int i = 0; i < t.dims[2]; ++i)
        for (int b = 0; b < t.dims[1]; ++b)
          for (int a = 0; a < t.dims[0]; ++a) {
            const double want =
                sp[0] != sp[1] ? step(a, b, i, j)
                               : (step(a, b, i, j) - step(b, a, i, j) - step(a, b, j, i) +
                                  step(b, a, j, i)) / 4;
            EXPECT_NEAR(u(a, b, i, j), want, 1e-13) << sp << " " << a << b << i << j;
          }
  }
}

// A zero denominator under a nonzero residual stops the run and names the
// orbitals; a zero residual leaves its element alone.
TEST(UccKernels, ZeroDenominatorsStopWithTheOrbitals) {
  // One alpha occupied and two virtuals; Fooa(0,0) = Fvva(1,1).
  const double Fooa[] = {0.5}, Fvva[] = {2.0, 0.0, 0.0, 0.5}, Foob[] = {-1.0}, Fvvb[] = {1.0};
  double T1a[2] = {0, 0}, T1b[1] = {0};
  const double G1a[2] = {0.1, 0.0}, G1b[1] = {0.2};
  ucc_t1_update_denominators(T1a, T1b, G1a, G1b, Fooa, Foob, 0.0, Fvva, Fvvb, 1, 1, 2, 1);
  EXPECT_EQ(T1a[1], 0.0);
  EXPECT_DOUBLE_EQ(T1b[0], -0.1);
  const test::ChildResult r = test::run_in_child([&] {
    const double G[2] = {0.0, 1.0};
    double T[2] = {0, 0}, Tb[1] = {0};
    ucc_t1_update_denominators(T, Tb, G, G1b, Fooa, Foob, 0.0, Fvva, Fvvb, 1, 1, 2, 1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n U_ family: the orbital-energy denominator of the singles amplitudes"
                       " vanishes for the alpha occupied orbital 1 and virtual orbital 2 (counted"
                       " after the frozen core and from the first virtual)"),
            std::string::npos)
      << r.out;
  // Levels that meet to rounding (a denominator of 1e-14) stop as well.
  const test::ChildResult tiny = test::run_in_child([&] {
    const double G[2] = {0.0, 1.0};
    double T[2] = {0, 0}, Tb[1] = {0};
    ucc_t1_update_denominators(T, Tb, G, G1b, Fooa, Foob, 1e-14, Fvva, Fvvb, 1, 1, 2, 1);
  });
  EXPECT_EQ(tiny.status, 1);
  EXPECT_NE(tiny.out.find("denominator of the singles amplitudes vanishes"), std::string::npos)
      << tiny.out;
  // A same-spin diagonal element (here every alpha-alpha one, Noa = 1) is
  // zeroed by the antisymmetrisation, so its vanishing denominator
  // (2 Fooa(0,0) - 2 Fvva(1,1)) does not stop the run.
  {
    std::vector<double> Taa(4, 0.3), Tbb(1), Tab(2), Gaa(4, 1.0), Gbb(1), Gab(2);
    ucc_t2_update_denominators(Taa.data(), Tbb.data(), Tab.data(), Gaa.data(), Gbb.data(),
                               Gab.data(), 0.0, Fooa, Foob, Fvva, Fvvb, 1, 1, 2, 1);
    for (double x : Taa) EXPECT_EQ(x, 0.0);
  }
  // Mixed doubles: Fooa(0) + Foob(0) - Fvva(a) - Fvvb(0) = 0.5 - 1 - 0.5 - 1 + 2 with shift 2.
  const test::ChildResult r2 = test::run_in_child([&] {
    std::vector<double> Taa(4), Tbb(1), Tab(2), Gaa(4), Gbb(1), Gab = {0.0, 3.0};
    ucc_t2_update_denominators(Taa.data(), Tbb.data(), Tab.data(), Gaa.data(), Gbb.data(),
                               Gab.data(), 2.0, Fooa, Foob, Fvva, Fvvb, 1, 1, 2, 1);
  });
  EXPECT_EQ(r2.status, 1);
  EXPECT_NE(r2.out.find("the orbital-energy denominator of the doubles amplitudes vanishes for the"
                        " alpha-beta occupied orbitals 1 1 and virtual orbitals 2 1"),
            std::string::npos)
      << r2.out;
}

// Block element counts are 64-bit products (216^4 passes 2^31); a count that
// does not fit, or a negative dimension, stops the run with a message.
TEST(UccKernels, BlockCountsAreSixtyFourBitAndChecked) {
  EXPECT_EQ(ucc_block_count("Rvvvvaa", {216, 216, 216, 216}).n, std::int64_t{2176782336});
  EXPECT_EQ(ucc_block_count("T2ab", {3, 0, 2, 2}).n, 0);
  for (const std::initializer_list<int>& dims :
       {std::initializer_list<int>{1 << 30, 1 << 30, 1 << 30}, std::initializer_list<int>{4, -1}}) {
    const test::ChildResult r = test::run_in_child([&] { ucc_block_count("Rvvvvab", dims); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Rvvvvab: the block of"), std::string::npos) << r.out;
  }
}

// The density blocks of a singles-and-doubles vector without its reference
// part reproduce its energy: sum D F + sum w P R = <Psi|H - Eref|Psi>, with
// w = 4 on the mixed oooo, vvoo and vvvv blocks (which stand for their
// electron-exchanged partners too) and 1 elsewhere.
TEST(UccKernels, DensitiesReproduceTheEnergyOfTheAmplitudes) {
  test::init_runtime();
  for (const Spaces& s : cases) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 71 + s.oa + 7 * s.ob);
    const Singles T1 = random_singles(s, 73);
    const Doubles T2 = random_doubles(s, 75);
    const State ref = reference_state(m);
    State psi = apply_singles(m, T1, ref);
    for (const auto& [d, x] : apply_doubles(m, T2, ref)) psi[d] += x;
    const double want = dot(psi, apply_hamiltonian(m, psi));

    std::map<std::string, Tensor> D, P;
    for (const auto& [name, f] : m.F) D[name] = Tensor(f.dims);
    for (const auto& [name, r] : m.R) P[name] = Tensor(r.dims);
    auto d = [&](const char* n) { return w(D.at(n)); };
    auto p = [&](const char* n) { return w(P.at(n)); };
    ucc_densities_from_t1_t1(c(T1.a), c(T1.b), c(T1.a), c(T1.b), d("ooa"), d("oob"), d("vva"),
                             d("vvb"), p("vovoaa"), p("vovobb"), p("vvooab"), s.oa, s.ob, s.va,
                             s.vb);
    for (int k = 0; k < 2; ++k)
      ucc_densities_from_t1_t2(c(T1.a), c(T1.b), c(T2.aa), c(T2.bb), c(T2.ab), d("voa"),
                               d("vob"), p("voooaa"), p("vooobb"), p("voooab"), p("voooba"),
                               p("vvvoaa"), p("vvvobb"), p("vvvoab"), p("vvvoba"), s.oa, s.ob,
                               s.va, s.vb);
    ucc_densities_from_t2(c(T2.aa), c(T2.bb), c(T2.ab), c(T2.aa), c(T2.bb), c(T2.ab), d("ooa"),
                          d("oob"), d("vva"), d("vvb"), p("ooooaa"), p("oooobb"), p("ooooab"),
                          p("vovoaa"), p("vovobb"), p("vovoab"), p("vovoba"), p("vvooab"),
                          p("vvvvaa"), p("vvvvbb"), p("vvvvab"), s.oa, s.ob, s.va, s.vb);
    double e = 0.0;
    for (const auto& [name, x] : D)
      for (std::size_t k = 0; k < x.size(); ++k) e += x.v[k] * m.F.at(name).v[k];
    for (const auto& [name, x] : P) {
      const double wt = name == "ooooab" || name == "vvooab" || name == "vvvvab" ? 4.0 : 1.0;
      for (std::size_t k = 0; k < x.size(); ++k) e += wt * x.v[k] * m.R.at(name).v[k];
    }
    EXPECT_NEAR(e, want, tol * std::max(1.0, std::abs(want)));
  }
}

} // namespace
} // namespace talvero::ucc_kernels_test
