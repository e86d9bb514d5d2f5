// The overlap and Hamiltonian projections of two singles-doubles sets
// against determinants: with |u> = U1 U2 |ref> and |x> = (H - Eref) T1 T2 |ref>
// (or T1 T2 |ref> for the overlap) built from operator strings, the singles
// output (a,i) is <E_ai U2 ref|x> and the doubles output (a,b,i,j) is
// <E_abij U1 ref|x>, element by element, on a random non-canonical model;
// the singles and doubles routes then both give <u|x>.
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "correlation/unrestricted/ucc_cc.hpp"
#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::ucc_projection_kernels_test {
namespace {

using test::cc::Tensor;
using namespace test::ucc;

// Bounds the elementwise comparisons and the scalar ones alike, as an absolute difference and not
// relative to the size of the value.
constexpr double tol = 1e-12;

// Noa + Nva = Nob + Nvb; Nva != Nvb and Noa != Nob in the first two.
const Spaces cases[] = {{3, 2, 2, 3}, {2, 1, 3, 4}, {3, 3, 3, 3}};

// Hands the kernels a raw pointer into the tensor's own storage, so the tensor must outlive the
// call and must not be resized during it.
double* w(Tensor& t) { return t.v.data(); }
const double* c(const Tensor& t) { return t.v.data(); }

// The rightmost operator acts first: the doubles on the reference, then the singles on that
// result. The tests build bra and ket alike with this, so both follow one convention.
State product_state(const Model& m, const Singles& s, const Doubles& d) {
  return apply_singles(m, s, apply_doubles(m, d, reference_state(m)));
}

// The gradients of <U1 U2 ref|x>: <E_ai U2 ref|x> and <E_abij U1 ref|x>.
struct Gradients {
  // Also used for the raw kernel outputs, prefilled or not, so that oracle and kernel results
  // compare block by block.
  Singles q1;
  Doubles q2;
};
// The bra is linear in U1 and in U2, so the derivative by one amplitude replaces that operator
// with its bare excitation string and leaves the other factor whole. Hence the singles gradient
// needs only U2 on the reference and the doubles gradient only U1 on it. Both are formed once,
// outside the loops.
Gradients oracle_gradients(const Model& m, const Singles& u1, const Doubles& u2, const State& x) {
  const Spaces& s = m.s;
  // The zero blocks also supply the loop extents below, through their dims.
  Gradients g{zero_singles(s), zero_doubles(s)};
  const State d = apply_doubles(m, u2, reference_state(m));
  const State e = apply_singles(m, u1, reference_state(m));
  for (char spin : {'a', 'b'}) {
    Tensor& X = spin == 'a' ? g.q1.a : g.q1.b;
    for (int i = 0; i < X.dims[1]; ++i)
      for (int a = 0; a < X.dims[0]; ++a) {
        // A new state for each element, so that the dot product sees this one string and nothing
        // from earlier elements.
        State y;
        add_string(y, d, 1.0, {{m.so('v', spin, a), true}, {m.so('o', spin, i), false}});
        X(a, i) = dot(y, x);
      }
  }
  // Same-spin blocks are filled in full, not just for a<b and i<j. An element with i equal to j
  // annihilates one orbital twice and stays zero: with spaces {2, 1, 3, 4} the single beta
  // electron makes the whole bb block zero.
  for (const char* sp : {"aa", "bb", "ab"}) {
    Tensor& X = sp[0] != sp[1] ? g.q2.ab : sp[0] == 'a' ? g.q2.aa : g.q2.bb;
    for (int j = 0; j < X.dims[3]; ++j)
      for (int i = 0; i < X.dims[2]; ++i)
        for (int b = 0; b < X.dims[1]; ++b)
          for (int a = 0; a < X.dims[0]; ++a) {
            State y;
            // The order a, b, j, i fixes the sign. Writing i before j would flip every doubles
            // element, since the two annihilators anticommute. Index a pairs with i in the first
            // spin and b with j in the second.
            add_string(y, e, 1.0,
                       {{m.so('v', sp[0], a), true},
                        {m.so('v', sp[1], b), true},
                        {m.so('o', sp[1], j), false},
                        {m.so('o', sp[0], i), false}});
            X(a, b, i, j) = dot(y, x);
          }
  }
  return g;
}

// The length comes from x, so y must hold at least as many elements.
double dot_all(const Tensor& x, const Tensor& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.v.size(); ++k) s += x.v[k] * y.v[k];
  return s;
}
double singles_route(const Singles& u, const Singles& q) {
  return dot_all(u.a, q.a) + dot_all(u.b, q.b);
}
// In a full same-spin block each distinct quadruple a<b, i<j appears four times, and the sign
// changes cancel in the product, hence 0.25. With three orbitals of each kind, 36 of the 81
// elements can be nonzero, for 9 distinct quadruples. Mixed-spin elements are each distinct and
// count once.
double doubles_route(const Doubles& u, const Doubles& q) {
  return 0.25 * dot_all(u.aa, q.aa) + 0.25 * dot_all(u.bb, q.bb) + dot_all(u.ab, q.ab);
}

// The checks are non-fatal, so a single failing run names every block that is off.
void expect_gradients(const Gradients& got, const Gradients& want) {
  EXPECT_LT(max_diff(got.q1.a, want.q1.a), tol) << "alpha singles";
  EXPECT_LT(max_diff(got.q1.b, want.q1.b), tol) << "beta singles";
  EXPECT_LT(max_diff(got.q2.aa, want.q2.aa), tol) << "aa doubles";
  EXPECT_LT(max_diff(got.q2.bb, want.q2.bb), tol) << "bb doubles";
  EXPECT_LT(max_diff(got.q2.ab, want.q2.ab), tol) << "ab doubles";
}

// The u amplitudes belong to the bra and the t amplitudes to the ket.
struct Sets {
  Singles u1, t1;
  Doubles u2, t2;
};
// Bra and ket draw from different seeds, so a kernel call that mixed up u and t would change the
// result.
Sets random_sets(const Spaces& s, unsigned seed) {
  return {random_singles(s, seed), random_singles(s, seed + 2), random_doubles(s, seed + 4),
          random_doubles(s, seed + 8)};
}

// Outputs start from a nonzero fill: the kernels add and never clear.
Gradients prefilled(const Spaces& s, unsigned seed) {
  return {random_singles(s, seed), random_doubles(s, seed + 2)};
}
// Removes the fill, leaving what the kernel added. Both arguments must come from the same spaces,
// as the loops take their length from the first.
Gradients increments(const Gradients& after, const Gradients& before) {
  Gradients d = after;
  auto sub = [](Tensor& x, const Tensor& y) {
    for (std::size_t k = 0; k < x.v.size(); ++k) x.v[k] -= y.v[k];
  };
  sub(d.q1.a, before.q1.a);
  sub(d.q1.b, before.q1.b);
  sub(d.q2.aa, before.q2.aa);
  sub(d.q2.bb, before.q2.bb);
  sub(d.q2.ab, before.q2.ab);
  return d;
}

// A null alpha singles or aa doubles pointer switches off that whole branch. The other output
// pointers of the branch are still passed, and must then stay unwritten.
void overlap(const Model& m, Gradients& q, const Sets& x, bool singles, bool doubles) {
  const Spaces& s = m.s;
  ucc_sd_overlap_projections(singles ? w(q.q1.a) : nullptr, w(q.q1.b),
                             doubles ? w(q.q2.aa) : nullptr, w(q.q2.bb), w(q.q2.ab), c(x.u1.a),
                             c(x.u1.b), c(x.u2.aa), c(x.u2.bb), c(x.u2.ab), c(x.t1.a), c(x.t1.b),
                             c(x.t2.aa), c(x.t2.bb), c(x.t2.ab), s.oa, s.ob, s.va, s.vb);
}

// Bra and ket have the same excitation level, so Hamiltonian terms that change the level cannot
// contribute; accordingly no vo Fock, vooo or vvvo block is passed.
void hamiltonian(const Model& m, Gradients& q, const Sets& x) {
  const Spaces& s = m.s;
  ucc_sd_hamiltonian_projections(
      w(q.q1.a), w(q.q1.b), w(q.q2.aa), w(q.q2.bb), w(q.q2.ab), c(x.u1.a), c(x.u1.b),
      c(x.u2.aa), c(x.u2.bb), c(x.u2.ab), c(x.t1.a), c(x.t1.b), c(x.t2.aa), c(x.t2.bb),
      c(x.t2.ab), m.f("ooa"), m.f("oob"), m.f("vva"), m.f("vvb"), m.r("ooooaa"), m.r("oooobb"),
      m.r("ooooab"), m.r("vovoaa"), m.r("vovobb"), m.r("vovoab"), m.r("vovoba"), m.r("vvooab"),
      m.r("vvvvaa"), m.r("vvvvbb"), m.r("vvvvab"), s.oa, s.ob, s.va, s.vb);
}

TEST(UccProjectionKernels, OverlapProjectionsAreDeterminantGradients) {
  test::init_runtime();
  for (const Spaces& s : cases) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 31);
    const Sets x = random_sets(s, 41);
    const State xt = product_state(m, x.t1, x.t2);
    const Gradients want = oracle_gradients(m, x.u1, x.u2, xt);
    const Gradients before = prefilled(s, 51);
    Gradients q = before;
    overlap(m, q, x, true, true);
    const Gradients d = increments(q, before);
    expect_gradients(d, want);
    const double S = dot(product_state(m, x.u1, x.u2), xt);
    // Guards the two route checks below, which would mean little if the overlap itself were close
    // to zero.
    EXPECT_GT(std::fabs(S), 1e-3);
    // The overlap is of first degree in U1 and in U2 separately, so contracting either gradient
    // with its own amplitudes returns the full value with no extra factor.
    EXPECT_NEAR(singles_route(x.u1, d.q1), S, tol);
    EXPECT_NEAR(doubles_route(x.u2, d.q2), S, tol);

    // Each switch leaves its branch's outputs alone.
    Gradients only_doubles = before, only_singles = before;
    // Both copies start from the same fill as the full run. Skipped outputs must therefore match
    // it exactly, while computed ones are held to the full run within the tolerance.
    overlap(m, only_doubles, x, false, true);
    overlap(m, only_singles, x, true, false);
    EXPECT_EQ(max_diff(only_doubles.q1.a, before.q1.a), 0.0);
    EXPECT_EQ(max_diff(only_doubles.q1.b, before.q1.b), 0.0);
    EXPECT_LT(max_diff(only_doubles.q2.ab, q.q2.ab), tol);
    EXPECT_EQ(max_diff(only_singles.q2.aa, before.q2.aa), 0.0);
    EXPECT_EQ(max_diff(only_singles.q2.ab, before.q2.ab), 0.0);
    EXPECT_LT(max_diff(only_singles.q1.b, q.q1.b), tol);
  }
}

TEST(UccProjectionKernels, HamiltonianProjectionsAreDeterminantGradients) {
  test::init_runtime();
  for (const Spaces& s : cases) {
    SCOPED_TRACE(testing::Message() << s.oa << "," << s.ob << "," << s.va << "," << s.vb);
    const Model m = random_model(s, 32);
    const Sets x = random_sets(s, 42);
    // The Hamiltonian acts on the ket alone, so the oracle for the bra derivatives serves here
    // unchanged.
    const State xt = apply_hamiltonian(m, product_state(m, x.t1, x.t2));
    const Gradients want = oracle_gradients(m, x.u1, x.u2, xt);
    const Gradients before = prefilled(s, 52);
    Gradients q = before;
    hamiltonian(m, q, x);
    const Gradients d = increments(q, before);
    expect_gradients(d, want);
    const double E = dot(product_state(m, x.u1, x.u2), xt);
    EXPECT_GT(std::fabs(E), 1e-3);
    EXPECT_NEAR(singles_route(x.u1, d.q1), E, tol);
    EXPECT_NEAR(doubles_route(x.u2, d.q2), E, tol);
  }
}

// The closing checks of a converged CCSD: both routes of each pair agree and
// equal the determinant overlap and coupling of the first-order amplitudes
// with the final ones.
TEST(UccProjectionKernels, CcsdClosingChecksAgreePairwise) {
  test::init_runtime();
  const Spaces s{3, 2, 2, 3};
  const Model m = random_model(s, 11, 0.15);
  const ucc_blocks b = blocks_of(m);
  const ucc_sd_sizes n = ucc_sd_sizes_of(b.d);
  std::vector<double> t(std::size_t(n.total()));
  const ucc_solution sol = ucc_ccsd_solve(b, t.data(), {});
  // Fatal, because everything below relies on the converged amplitudes.
  ASSERT_TRUE(sol.converged);
  const ucc_ccsd_checks k = ucc_ccsd_closing_checks(b, t.data());
  EXPECT_NEAR(k.s12t12_singles, k.s12t12_doubles, tol);
  EXPECT_NEAR(k.e12t12_singles, k.e12t12_doubles, tol);

  // The same numbers from determinants.
  Singles t1 = zero_singles(s), u1 = zero_singles(s);
  Doubles t2 = zero_doubles(s), u2 = zero_doubles(s);
  const double* p = t.data();
  // Unpacks the flat solver vector by a running pointer, so this order must match its layout:
  // singles alpha, beta, then doubles aa, bb, ab. A wrong order would scramble amplitudes without
  // any error here.
  for (Tensor* x : {&t1.a, &t1.b, &t2.aa, &t2.bb, &t2.ab})
    for (double& v : x->v) v = *p++;
  // Only the diagonal Fock elements enter the denominator, even though the model is non-canonical.
  // With f_ai = 0.1, f_ii = -1.0 and f_aa = 0.5 the amplitude is 0.1 / -1.5, about -0.067.
  auto first_order = [&](const char* f, const char* o, const char* v, Tensor& x) {
    for (int i = 0; i < x.dims[1]; ++i)
      for (int a = 0; a < x.dims[0]; ++a)
        x(a, i) = m.F.at(f)(a, i) / (m.F.at(o)(i, i) - m.F.at(v)(a, a));
  };
  first_order("voa", "ooa", "vva", u1.a);
  first_order("vob", "oob", "vvb", u1.b);
  // Names o1 and v1 go with i and a, o2 and v2 with j and bb; for the mixed block that means alpha
  // first. An integral of 0.3 over -1.0 - 0.8 - 0.5 - 0.7 = -3.0 gives -0.1.
  auto first_order2 = [&](const char* r, const char* o1, const char* o2, const char* v1,
                          const char* v2, Tensor& x) {
    for (int j = 0; j < x.dims[3]; ++j)
      for (int i = 0; i < x.dims[2]; ++i)
        for (int bb = 0; bb < x.dims[1]; ++bb)
          for (int a = 0; a < x.dims[0]; ++a)
            x(a, bb, i, j) = m.R.at(r)(a, bb, i, j) /
                             (m.F.at(o1)(i, i) + m.F.at(o2)(j, j) - m.F.at(v1)(a, a) -
                              m.F.at(v2)(bb, bb));
  };
  first_order2("vvooaa", "ooa", "ooa", "vva", "vva", u2.aa);
  first_order2("vvoobb", "oob", "oob", "vvb", "vvb", u2.bb);
  first_order2("vvooab", "ooa", "oob", "vva", "vvb", u2.ab);
  const State pu = product_state(m, u1, u2), pt = product_state(m, t1, t2);
  // Comparing the singles routes is enough, since the pairwise checks above already tie the
  // doubles routes to them.
  EXPECT_NEAR(k.s12t12_singles, dot(pu, pt), tol);
  EXPECT_NEAR(k.e12t12_singles, dot(pu, apply_hamiltonian(m, pt)), tol);
}

} // namespace
} // namespace talvero::ucc_projection_kernels_test
