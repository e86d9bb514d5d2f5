// The triples kernels and the CISDT solver of the unrestricted spin-orbital
// family against a determinant reference: a random model with two unrelated
// orbital sets (non-canonical, full Fock blocks), amplitudes applied as
// operator strings to the reference and every kernel output compared with
// <mu|H - Eref|...> element by element, with all four triples blocks
// non-empty; the transposes under the weighted products; and for three
// electrons, where singles, doubles and triples span every determinant,
// the CISDT states against full CI.
#include "correlation/unrestricted/ucc_cisdt.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "correlation/unrestricted/ucc_densities.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"
#include "ucc_triples_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero::ucc_triples_test {
namespace {

using test::cc::Tensor;
using namespace test::ucc;

constexpr double tol = 1e-13;

double* w(Tensor& t) { return t.v.data(); }
const double* c(const Tensor& t) { return t.v.data(); }

double max_diff(const Triples& x, const Triples& y) {
  double d = 0.0;
  for (int blk = 0; blk < 4; ++blk)
    d = std::max(d, test::ucc::max_diff(triples_block(x, blk), triples_block(y, blk)));
  return d;
}
double dot(const Tensor& x, const Tensor& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x.v[k] * y.v[k];
  return s;
}
double weighted_dot(const Singles& x, const Singles& y) { return dot(x.a, y.a) + dot(x.b, y.b); }
double weighted_dot(const Doubles& x, const Doubles& y) {
  return dot(x.aa, y.aa) / 4 + dot(x.bb, y.bb) / 4 + dot(x.ab, y.ab);
}

void from_t1(const Model& m, Triples& G, const Singles& T) {
  const Spaces& s = m.s;
  ucc_t3_from_t1_t2_product(w(G.aaa), w(G.bbb), w(G.aab), w(G.abb), c(T.a), c(T.b),
                            m.r("vvooaa"), m.r("vvoobb"), m.r("vvooab"), s.oa, s.ob, s.va, s.vb);
}
void to_t1(const Model& m, Singles& G, const Triples& T) {
  const Spaces& s = m.s;
  ucc_t1_residual_from_t3(w(G.a), w(G.b), c(T.aaa), c(T.bbb), c(T.aab), c(T.abb), m.r("vvooaa"),
                          m.r("vvoobb"), m.r("vvooab"), s.oa, s.ob, s.va, s.vb);
}
void from_t2(const Model& m, Triples& G, const Doubles& T) {
  const Spaces& s = m.s;
  ucc_t3_residual_from_t2(w(G.aaa), w(G.bbb), w(G.aab), w(G.abb), c(T.aa), c(T.bb), c(T.ab),
                          m.f("voa"), m.f("vob"), m.r("voooaa"), m.r("vooobb"), m.r("voooab"),
                          m.r("voooba"), m.r("vvvoaa"), m.r("vvvobb"), m.r("vvvoab"),
                          m.r("vvvoba"), s.oa, s.ob, s.va, s.vb);
}
void to_t2(const Model& m, Doubles& G, const Triples& T) {
  const Spaces& s = m.s;
  ucc_t2_residual_from_t3(w(G.aa), w(G.bb), w(G.ab), c(T.aaa), c(T.bbb), c(T.aab), c(T.abb),
                          m.f("voa"), m.f("vob"), m.r("voooaa"), m.r("vooobb"), m.r("voooab"),
                          m.r("voooba"), m.r("vvvoaa"), m.r("vvvobb"), m.r("vvvoab"),
                          m.r("vvvoba"), s.oa, s.ob, s.va, s.vb);
}
void t3_linear(const Model& m, Triples& G, const Triples& T) {
  const Spaces& s = m.s;
  ucc_t3_residual_t3_linear(w(G.aaa), w(G.bbb), w(G.aab), w(G.abb), c(T.aaa), c(T.bbb),
                            c(T.aab), c(T.abb), m.f("ooa"), m.f("oob"), m.f("vva"), m.f("vvb"),
                            m.r("ooooaa"), m.r("oooobb"), m.r("ooooab"), m.r("vovoaa"),
                            m.r("vovobb"), m.r("vovoab"), m.r("vovoba"), m.r("vvooab"),
                            m.r("vvvvaa"), m.r("vvvvbb"), m.r("vvvvab"), s.oa, s.ob, s.va, s.vb);
}

// (3, 4, 4, 3): every triples block holds distinct excitations; (2, 1, 3, 4):
// the same-spin triples have only repeated indices.
const Spaces cases[] = {{3, 4, 4, 3}, {2, 1, 3, 4}};

TEST(UccTriplesKernels, CouplingsAreHamiltonianProjections) {
  test::init_runtime();
  for (const Spaces& s : cases) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 31 + s.oa);
    const Singles T1 = random_singles(s, 3);
    const Doubles T2 = random_doubles(s, 5);
    const Triples T3 = random_triples(s, 7);
    const State ref = reference_state(m);
    const State HS = apply_hamiltonian(m, apply_singles(m, T1, ref));
    const State HD = apply_hamiltonian(m, apply_doubles(m, T2, ref));
    const State HT = apply_hamiltonian(m, apply_triples(m, T3, ref));

    Triples G3 = zero_triples(s);
    from_t1(m, G3, T1);
    EXPECT_LT(max_diff(G3, project_triples(m, HS)), tol) << "triples from singles";
    G3 = zero_triples(s);
    from_t2(m, G3, T2);
    EXPECT_LT(max_diff(G3, project_triples(m, HD)), tol) << "triples from doubles";
    G3 = zero_triples(s);
    t3_linear(m, G3, T3);
    EXPECT_LT(max_diff(G3, project_triples(m, HT)), tol) << "triples from triples";

    Singles G1 = zero_singles(s);
    to_t1(m, G1, T3);
    const Singles P1 = project_singles(m, HT);
    EXPECT_LT(test::ucc::max_diff(G1.a, P1.a), tol) << "alpha singles from triples";
    EXPECT_LT(test::ucc::max_diff(G1.b, P1.b), tol) << "beta singles from triples";
    Doubles G2 = zero_doubles(s);
    to_t2(m, G2, T3);
    const Doubles P2 = project_doubles(m, HT);
    EXPECT_LT(test::ucc::max_diff(G2.aa, P2.aa), tol) << "aa doubles from triples";
    EXPECT_LT(test::ucc::max_diff(G2.bb, P2.bb), tol) << "bb doubles from triples";
    EXPECT_LT(test::ucc::max_diff(G2.ab, P2.ab), tol) << "ab doubles from triples";
  }
}

// The couplings back into singles and doubles are the transposes of those
// into the triples, and the triples block is symmetric, in the weighted
// products; the Jacobi step inverts the diagonal of the triples block.
TEST(UccTriplesKernels, TransposesAndJacobiStep) {
  test::init_runtime();
  const Spaces s{3, 4, 4, 3};
  const Model m = random_model(s, 41);
  const Singles S1 = random_singles(s, 11);
  const Doubles U2 = random_doubles(s, 13);
  const Triples T = random_triples(s, 17), U = random_triples(s, 23);

  Triples A = zero_triples(s);
  from_t1(m, A, S1);
  Singles B = zero_singles(s);
  to_t1(m, B, T);
  EXPECT_NEAR(weighted_dot(T, A), weighted_dot(S1, B), 1e-13);

  A = zero_triples(s);
  from_t2(m, A, U2);
  Doubles D = zero_doubles(s);
  to_t2(m, D, T);
  EXPECT_NEAR(weighted_dot(T, A), weighted_dot(U2, D), 1e-13);

  Triples HT = zero_triples(s), HU = zero_triples(s);
  t3_linear(m, HT, T);
  t3_linear(m, HU, U);
  EXPECT_NEAR(weighted_dot(U, HT), weighted_dot(T, HU), 1e-13);

  // With diagonal Fock blocks and no integrals the triples block is minus
  // the denominator: a Jacobi step from zero followed by the block gives
  // back minus the residual (elements with repeated indices, zero in an
  // antisymmetric residual, stay zero).
  Model diag = m;
  for (auto& [name, t] : diag.F)
    if (t.dims[0] == t.dims[1] && name != "voa" && name != "vob")
      for (int q = 0; q < t.dims[1]; ++q)
        for (int p = 0; p < t.dims[0]; ++p)
          if (p != q) t(p, q) = 0.0;
  for (auto& [name, t] : diag.R)
    for (double& x : t.v) x = 0.0;
  Triples X = zero_triples(s), Y = zero_triples(s);
  ucc_t3_update_denominators(w(X.aaa), w(X.bbb), w(X.aab), w(X.abb), c(T.aaa), c(T.bbb), 0.0,
                             c(T.aab), c(T.abb), diag.f("ooa"), diag.f("oob"), diag.f("vva"),
                             diag.f("vvb"), s.oa, s.ob, s.va, s.vb);
  t3_linear(diag, Y, X);
  for (int blk = 0; blk < 4; ++blk) {
    const Tensor &y = triples_block(Y, blk), &t = triples_block(T, blk);
    double d = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) d = std::max(d, std::fabs(y.v[k] + t.v[k]));
    EXPECT_LT(d, 1e-13) << "block " << blk;
  }
}

// The state of a CI vector as a sum over determinants.
State state_of(const Model& m, const ucc_cisdt_layout& n, const double* x) {
  const Spaces& s = m.s;
  const ucc_cisdt_vector v = ucc_cisdt_at(const_cast<double*>(x), n);
  Singles t1 = zero_singles(s);
  Doubles t2 = zero_doubles(s);
  Triples t3 = zero_triples(s);
  std::copy(v.sd.a, v.sd.a + n.sd.a, t1.a.v.begin());
  std::copy(v.sd.b, v.sd.b + n.sd.b, t1.b.v.begin());
  std::copy(v.sd.aa, v.sd.aa + n.sd.aa, t2.aa.v.begin());
  std::copy(v.sd.bb, v.sd.bb + n.sd.bb, t2.bb.v.begin());
  std::copy(v.sd.ab, v.sd.ab + n.sd.ab, t2.ab.v.begin());
  std::copy(v.aaa, v.aaa + n.aaa, t3.aaa.v.begin());
  std::copy(v.bbb, v.bbb + n.bbb, t3.bbb.v.begin());
  std::copy(v.aab, v.aab + n.aab, t3.aab.v.begin());
  std::copy(v.abb, v.abb + n.abb, t3.abb.v.begin());
  const State ref = reference_state(m);
  State psi = apply_singles(m, t1, ref);
  for (const State& part : {apply_doubles(m, t2, ref), apply_triples(m, t3, ref)})
    for (const auto& [d, y] : part) psi[d] += y;
  psi[m.ref] += v.c0[0];
  return psi;
}

// Eigenvalues of H - Eref over every determinant of the model's electron
// counts, ascending.
std::vector<double> full_ci(const Model& m) {
  std::vector<std::uint64_t> dets;
  const int n = m.n;
  for (std::uint64_t a = 0; a < (std::uint64_t{1} << n); ++a)
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << n); ++b)
      if (__builtin_popcountll(a) == m.s.oa && __builtin_popcountll(b) == m.s.ob)
        dets.push_back(a | b << n);
  const int D = int(dets.size());
  std::vector<double> H(std::size_t(D) * (D + 1) / 2), V(std::size_t(D) * D), e(D);
  for (int q = 0; q < D; ++q) {
    const State hq = apply_hamiltonian(m, {{dets[q], 1.0}});
    for (int p = q; p < D; ++p) {
      const auto it = hq.find(dets[p]);
      H[std::size_t(p) * (p + 1) / 2 + q] = it == hq.end() ? 0.0 : it->second;
    }
  }
  eig_sym(H.data(), V.data(), e.data(), D);
  return e;
}

// Three electrons: the lowest states equal full CI, the weights of every
// state add up to one and each vector is an eigenvector of H - Eref.
TEST(UccCisdt, ThreeElectronsGiveFullCi) {
  test::init_runtime();
  const Spaces three[] = {{2, 1, 2, 3}, {1, 2, 3, 2}};
  for (const Spaces& s : three) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 53 + s.oa, 0.3);
    const ucc_blocks b = blocks_of(m);
    const ucc_cisdt_layout n = ucc_cisdt_layout_of(b.d);
    const int N = 3;
    std::vector<double> X(std::size_t(N) * n.length()), E(N);
    ucc_cisdt_solve(b, N, X.data(), E.data());
    const std::vector<double> fci = full_ci(m);
    for (int k = 0; k < N; ++k) {
      EXPECT_NEAR(E[k], fci[k], 1e-10) << "state " << k;
      const double* x = X.data() + std::size_t(k) * n.length();
      EXPECT_NEAR(ucc_cisdt_dot(x, x, n), 1.0, 1e-12);
      const State psi = state_of(m, n, x);
      EXPECT_NEAR(test::ucc::dot(psi, psi), 1.0, 1e-12);
      State r = apply_hamiltonian(m, psi);
      for (const auto& [d, y] : psi) r[d] -= E[k] * y;
      double worst = 0.0;
      for (const auto& [d, y] : r) worst = std::max(worst, std::fabs(y));
      EXPECT_LT(worst, 1e-6) << "state " << k; // residual norm threshold of the solver
    }
  }
}

// The product of the solver is H - Eref over the reference, singles,
// doubles and triples: a random CI vector against the determinant
// projections.
TEST(UccCisdt, ProductIsTheProjectedHamiltonian) {
  test::init_runtime();
  const Spaces s{3, 4, 4, 3};
  const Model m = random_model(s, 61);
  const ucc_blocks b = blocks_of(m);
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(b.d);
  const std::int64_t L = n.length();
  EXPECT_EQ(L, 1 + n.singles() + n.doubles() + n.triples());
  EXPECT_EQ(n.triples(), 4 * 4 * 4 * 3 * 3 * 3 + 3 * 3 * 3 * 4 * 4 * 4 + 4 * 4 * 3 * 3 * 3 * 4 +
                             4 * 3 * 3 * 3 * 4 * 4);
  std::vector<double> x(L), y(L);
  const Singles t1 = random_singles(s, 71);
  const Doubles t2 = random_doubles(s, 73);
  const Triples t3 = random_triples(s, 79);
  ucc_cisdt_vector v = ucc_cisdt_at(x.data(), n);
  v.c0[0] = 0.7;
  std::copy(t1.a.v.begin(), t1.a.v.end(), v.sd.a);
  std::copy(t1.b.v.begin(), t1.b.v.end(), v.sd.b);
  std::copy(t2.aa.v.begin(), t2.aa.v.end(), v.sd.aa);
  std::copy(t2.bb.v.begin(), t2.bb.v.end(), v.sd.bb);
  std::copy(t2.ab.v.begin(), t2.ab.v.end(), v.sd.ab);
  for (int blk = 0; blk < 4; ++blk) {
    const Tensor& T = triples_block(t3, blk);
    double* at[] = {v.aaa, v.bbb, v.aab, v.abb};
    std::copy(T.v.begin(), T.v.end(), at[blk]);
  }
  ucc_cisdt_product(b, x.data(), y.data());
  const State Hpsi = apply_hamiltonian(m, state_of(m, n, x.data()));
  const ucc_cisdt_vector g = ucc_cisdt_at(y.data(), n);
  EXPECT_NEAR(g.c0[0], test::ucc::project(m, Hpsi, {}), tol);
  const Singles p1 = project_singles(m, Hpsi);
  const Doubles p2 = project_doubles(m, Hpsi);
  const Triples p3 = project_triples(m, Hpsi);
  auto diff = [](const double* a, const Tensor& t) {
    double d = 0.0;
    for (std::size_t k = 0; k < t.size(); ++k) d = std::max(d, std::fabs(a[k] - t.v[k]));
    return d;
  };
  EXPECT_LT(diff(g.sd.a, p1.a), tol);
  EXPECT_LT(diff(g.sd.b, p1.b), tol);
  EXPECT_LT(diff(g.sd.aa, p2.aa), tol);
  EXPECT_LT(diff(g.sd.bb, p2.bb), tol);
  EXPECT_LT(diff(g.sd.ab, p2.ab), tol);
  EXPECT_LT(diff(g.aaa, p3.aaa), tol);
  EXPECT_LT(diff(g.bbb, p3.bbb), tol);
  EXPECT_LT(diff(g.aab, p3.aab), tol);
  EXPECT_LT(diff(g.abb, p3.abb), tol);
}

// Refusals stop the run with a message: more states than the reference and
// the singles can start, and a triples residual over a vanishing
// denominator.
TEST(UccCisdt, RefusalsStopWithAMessage) {
  test::init_runtime();
  const Spaces s{2, 1, 2, 3};
  const Model m = random_model(s, 67, 0.3);
  const ucc_blocks b = blocks_of(m);
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(b.d);
  const int N = int(n.singles()) + 2;
  const test::ChildResult many = test::run_in_child([&] {
    std::vector<double> X(std::size_t(N) * n.length()), E(N);
    ucc_cisdt_solve(b, N, X.data(), E.data());
  });
  EXPECT_EQ(many.status, 1) << many.out;
  EXPECT_NE(many.out.find("\n U_CISDT: 9 states asked for, but the reference and its 7 single"
                          " excitations start at most 8"),
            std::string::npos)
      << many.out;

  // Alpha occupied levels -1, -2, -3 and virtual levels -1.5, -2, -2.5, -3:
  // the alpha triple (0,1,2; 0,1,2) has the denominator -6 + 6 = 0.
  const Spaces t{3, 4, 4, 3};
  Triples T = zero_triples(t), G = zero_triples(t);
  std::vector<double> fooa(9, 0.0), foob(16, 0.0), fvva(16, 0.0), fvvb(9, 0.0);
  for (int p = 0; p < 3; ++p) fooa[p * 4] = -1.0 - p;
  for (int p = 0; p < 4; ++p) foob[p * 5] = -1.0 - p;
  for (int p = 0; p < 4; ++p) fvva[p * 5] = -1.5 - 0.5 * p;
  for (int p = 0; p < 3; ++p) fvvb[p * 4] = 1.0 + p;
  G.aaa(0, 1, 2, 0, 1, 2) = 1e-3;
  const test::ChildResult zero = test::run_in_child([&] {
    ucc_t3_update_denominators(w(T.aaa), w(T.bbb), w(T.aab), w(T.abb), c(G.aaa), c(G.bbb), 0.0,
                               c(G.aab), c(G.abb), fooa.data(), foob.data(), fvva.data(),
                               fvvb.data(), t.oa, t.ob, t.va, t.vb);
  });
  EXPECT_EQ(zero.status, 1) << zero.out;
  EXPECT_NE(zero.out.find("the orbital-energy denominator of the triples amplitudes vanishes for"
                          " the alpha-alpha-alpha occupied orbitals 1 2 3 and virtual orbitals"
                          " 1 2 3"),
            std::string::npos)
      << zero.out;
}

// Through the records: the handler returns the energy of the selected state,
// printed on its " St." line, and writes the densities of that state's
// reference, singles and doubles part, whose contraction with the blocks
// (every one-particle block with its Fock block, the two-particle part by
// ucc_energy_from_densities) is <Psi_SD|H - Eref|Psi_SD> from the
// determinant reference.
TEST(UccCisdt, HandlerWritesTheDensitiesOfTheSelectedState) {
  const Spaces s{2, 1, 2, 3};
  const ucc_dims d{2, 1, 2, 3};
  const Model m = random_model(s, 83, 0.3);
  const char* pairs[] = {"oo", "vo", "vv"};
  const char* kClass[] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
  const char* kSpin[] = {"aa", "ba", "bb", "ab"}; // the order of ucc_spin
  const ucc_record_set& r = ucc_records();
  test::init_runtime(16, 16);
  for (int k = 0; k < 3; ++k)
    for (int sp = 0; sp < 2; ++sp)
      test::write_doubles(r.F[k][sp].text, m.F.at(std::string(pairs[k]) + "ab"[sp]).v);
  for (int c = 0; c < kUccClasses; ++c)
    for (int sp = 0; sp < kUccSpins; ++sp)
      test::write_doubles(r.R[c][sp].text, m.R.at(std::string(kClass[c]) + kSpin[sp]).v);
  ucc_create_method_records(d);
  const int N = 3, selected = 1;
  double e = 0.0;
  const std::string out = test::capture_stdout([&] { e = ucc_cisdt(d, N, selected); });
  std::smatch line;
  ASSERT_TRUE(std::regex_search(out, line, std::regex(" St\\.  1: E= *(\\S+),"))) << out;
  EXPECT_NEAR(e, std::stod(line[1]), 6e-9);

  const ucc_blocks b = blocks_of(m);
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(b.d);
  std::vector<double> X(std::size_t(N) * n.length()), E(N);
  test::capture_stdout([&] { ucc_cisdt_solve(b, N, X.data(), E.data()); });
  EXPECT_EQ(e, E[selected]);
  // The state without its triples.
  double* x = X.data() + std::size_t(selected) * n.length();
  std::fill(x + 1 + n.sd.total(), x + n.length(), 0.0);
  const State sd = state_of(m, n, x);
  const double want = test::ucc::dot(sd, apply_hamiltonian(m, sd));
  double one = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int sp = 0; sp < 2; ++sp) {
      const std::vector<double>& F = m.F.at(std::string(pairs[k]) + "ab"[sp]).v;
      const std::vector<double> D = test::read_doubles(r.D[k][sp].text, std::int64_t(F.size()));
      for (std::size_t q = 0; q < F.size(); ++q) one += D[q] * F[q];
    }
  EXPECT_NEAR(one + ucc_energy_from_densities(d), want, 1e-12);
}

} // namespace
} // namespace talvero::ucc_triples_test
