// The uncalled kernels of the spin-orbital family: the vooo and vvvo update
// steps (antisymmetric result, diagonal unchanged, closed form), the quartic
// products through intermediates against their direct loops and against
// dense contractions, the implicit triples contraction (closed form of one
// orbital each, separation of its outputs, bilinearity, the Fock terms
// against dense contractions), and the scalar and ring-product kernels
// against dense contractions.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "dense_cc_reference.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::so_quartic_products_tests {
namespace {

using test::cc::einsum;
using test::cc::lin;
using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::random_tensor;
using test::cc::Tensor;

TEST(SpinOrbitalUpdateSteps, VoooAndVvvoStepsAreAntisymmetricWithTheClosedFormDenominators) {
  const so_dims d{2, 3};
  const Tensor Foo = random_tensor({2, 2}, 1), Fvv = random_tensor({3, 3}, 2);
  Tensor Fo = Foo, Fv = Fvv;
  // Only the diagonals are replaced, so the off-diagonal Fock elements stay random and a step that
  // let them into a denominator would miss the closed form. The occupied diagonal is -1, -2 and
  // the virtual one 1, 1.5, 2, which keeps each difference between -4 and -2, far from zero.
  for (int k = 0; k < 2; ++k) Fo(k, k) = -1.0 - k;
  for (int a = 0; a < 3; ++a) Fv(a, a) = 1.0 + 0.5 * a;
  {
    const Tensor R = random_tensor({3, 2, 2, 2}, 3);
    Tensor X({3, 2, 2, 2});
    so_vooo_update_denominators(X.v.data(), R.v.data(), Fo.v.data(), Fv.v.data(), d);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k)
          for (int a = 0; a < 3; ++a) {
            // The pair (j, i) runs over both orders and the diagonal, so this also forces X(a, k,
            // i, i) to zero.
            EXPECT_NEAR(X(a, k, j, i), -X(a, k, i, j), 1e-15);
            if (j < i) {
              // The denominator belongs to the pair (a, k), not to the antisymmetric pair (j, i):
              // for a = 0, k = 1 it is -2 - 1 = -3 whatever j and i are. The reference reads R at
              // j < i; the other half follows from the antisymmetry checked above.
              EXPECT_NEAR(X(a, k, j, i), R(a, k, j, i) / (Fo(k, k) - Fv(a, a)), 1e-14);
            }
            if (j == i) {
              EXPECT_NEAR(X(a, k, i, i), 0.0, 1e-15);
            }
          }
  }
  {
    const Tensor R = random_tensor({3, 3, 3, 2}, 4);
    // X starts from random values and is compared through its change, so the step has to add to
    // the old amplitudes rather than replace them.
    Tensor X = random_tensor({3, 3, 3, 2}, 5);
    const Tensor X0 = X;
    so_vvvo_update_denominators(X.v.data(), R.v.data(), Fo.v.data(), Fv.v.data(), d);
    for (int i = 0; i < 2; ++i)
      for (int c = 0; c < 3; ++c)
        for (int b = 0; b < 3; ++b)
          for (int a = 0; a < 3; ++a) {
            // The expected change takes R from a < b and gives a > b its negative: X(2, 0, c, i)
            // changes by -R(0, 2, c, i) / (Fo(i, i) - Fv(c, c)). At a == b the old value must
            // survive, even though it is random and nonzero here.
            const double want = a == b   ? 0.0
                                : a < b ? R(a, b, c, i) / (Fo(i, i) - Fv(c, c))
                                         : -R(b, a, c, i) / (Fo(i, i) - Fv(c, c));
            EXPECT_NEAR(X(a, b, c, i) - X0(a, b, c, i), want, 1e-14);
          }
  }
}

TEST(SpinOrbitalQuarticProducts, IntermediateAndDirectFormsEqualTheDenseContractions) {
  test::init_runtime(32, 32);
  const so_dims d{3, 2};
  const Tensor X = random_tensor({2, 3}, 11);
  const Tensor Y = test::so::random_doubles(d, 12, 1.0), Z = test::so::random_doubles(d, 13, 1.0);
  // Dense reference, term by term.
  Tensor q = einsum("abkl,cdkl,ci,dj->abij", {&Y, &Z, &X, &X});
  q = lin(1.0, q, 1.0, einsum("abkl,cdij,ck,dl->abij", {&Y, &Z, &X, &X}));
  q = lin(1.0, q, 1.0, einsum("cdij,abkl,ck,dl->abij", {&Y, &Z, &X, &X}));
  // The factor 0.5 on q also halves the three terms summed so far, so all four enter the reference
  // with weight 1/2.
  q = lin(0.5, q, 0.5, einsum("cdij,cdkl,ak,bl->abij", {&Y, &Z, &X, &X}));
  // Y enters each singles term twice, which makes the term quartic although it holds a single X.
  // Both terms carry 1/4.
  const Tensor p = lin(0.25, einsum("delk,bclk,cm,deim->bi", {&Y, &Z, &X, &Y}), 0.25,
                       einsum("delm,deik,ck,bclm->bi", {&Y, &Z, &X, &Y}));
  for (const bool direct : {false, true}) {
    // Nonzero starting values show that the kernels accumulate into P and Q; the starting arrays
    // are subtracted before the comparison.
    Tensor P = random_tensor({2, 3}, 14), Q = test::so::random_doubles(d, 15);
    const Tensor P0 = P, Q0 = Q;
    if (direct)
      so_sd_add_quartic_products_direct(P.v.data(), Q.v.data(), X.v.data(), Y.v.data(),
                                        Z.v.data(), d);
    else
      so_sd_add_quartic_products(P.v.data(), Q.v.data(), X.v.data(), Y.v.data(), Z.v.data(), d);
    // The bound scales with the largest reference element, and the streamed flag tells which of
    // the two forms failed.
    EXPECT_LT(max_abs_diff(lin(1.0, P, -1.0, P0), p), 1e-12 * max_abs(p)) << direct;
    EXPECT_LT(max_abs_diff(lin(1.0, Q, -1.0, Q0), q), 1e-12 * max_abs(q)) << direct;
  }
}

struct TriplesCall {
  Tensor Y1, Y2;
};

// Runs the kernel on fresh zero outputs shaped like X1 and X2, so the result is its contribution
// alone. The blocks are handed over as raw pointers into s, which must outlive the call, and are
// matched by position: Foo, Fvv, Roooo, Rvovo, Rvvvv.
TriplesCall implicit_triples(const Tensor& X1, const Tensor& X2, const Tensor& T1,
                             const Tensor& T2, const test::so::System& s) {
  TriplesCall r{Tensor(X1.dims), Tensor(X2.dims)};
  const so_fock_ladder_blocks h{s.Foo.v.data(), s.Fvv.v.data(), s.Roooo.v.data(),
                                s.Rvovo.v.data(), s.Rvvvv.v.data()};
  so_sd_add_implicit_triples_terms(r.Y1.v.data(), r.Y2.v.data(), X1.v.data(), X2.v.data(),
                                   T1.v.data(), T2.v.data(), h, s.d);
  return r;
}

TEST(SpinOrbitalImplicitTriples, OneOrbitalEachCountsNineTermsPerGroup) {
  test::init_runtime(32, 32);
  test::so::System s = test::so::random_system(1, 1, 31);
  const double fo = -0.7, fv = 0.4, oo = 0.3, vovo = 0.2, vv = 0.9, t1 = 0.5, t2 = -0.25;
  // These are the five blocks the kernel receives, so the outcome depends on the chosen numbers
  // and not on the random system.
  s.Foo.v = {fo}, s.Fvv.v = {fv}, s.Roooo.v = {oo}, s.Rvovo.v = {vovo}, s.Rvvvv.v = {vv};
  // The single doubles element is nonzero although an antisymmetric array would have to vanish
  // here. With one orbital of each kind all index permutations coincide, so the nine terms of a
  // group add up instead of cancelling, which makes their number and signs visible.
  Tensor T1({1, 1}, t1), T2({1, 1, 1, 1}, t2), X1({1, 1}, 2.0), X2({1, 1, 1, 1}, 3.0);
  // p = t1 (fv - fo - vovo), r = t2 (2 fv - 2 fo + oo/2 + vv/2), s = vv t1, q = oo t1.
  const double p = t1 * (fv - fo - vovo), r = t2 * (2 * fv - 2 * fo + 0.5 * oo + 0.5 * vv);
  // With these values p = 0.5 * 0.9 = 0.45 and r = -0.25 * 2.8 = -0.7. The four groups give -3.15,
  // -1.0125, -1.0125 and -0.3375, so S = -5.5125, Y1 = 0.75 S = -4.134375 and Y2 = 2 S = -11.025.
  const double S = 9 * t1 * r + 9 * t2 * p + 9 * t2 * vv * t1 + 9 * t2 * oo * t1;
  const TriplesCall c = implicit_triples(X1, X2, T1, T2, s);
  EXPECT_NEAR(c.Y1(0, 0), 0.25 * 3.0 * S, 1e-14);
  EXPECT_NEAR(c.Y2(0, 0, 0, 0), 2.0 * S, 1e-14);
}

TEST(SpinOrbitalImplicitTriples, OutputsSeparateAndVanishWithEitherAmplitude) {
  test::init_runtime(32, 32);
  const test::so::System s = test::so::random_system(2, 2, 41, 0.2);
  const Tensor T1 = random_tensor({2, 2}, 42), T2 = random_tensor({2, 2, 2, 2}, 43);
  const Tensor X1 = random_tensor({2, 2}, 44), X2 = random_tensor({2, 2, 2, 2}, 45);
  const Tensor z1(T1.dims), z2(T2.dims);
  const TriplesCall full = implicit_triples(X1, X2, T1, T2, s);
  // Both outputs must be clearly nonzero, or the comparisons below would hold trivially.
  EXPECT_GT(max_abs(full.Y1), 1e-3);
  EXPECT_GT(max_abs(full.Y2), 1e-3);
  // Y1 is X2 contracted with S and Y2 is X1 contracted with S, so clearing one input must empty
  // one output exactly and leave the other as it was.
  const TriplesCall no_x2 = implicit_triples(X1, z2, T1, T2, s);
  EXPECT_EQ(max_abs(no_x2.Y1), 0.0);
  EXPECT_LT(max_abs_diff(no_x2.Y2, full.Y2), 1e-14);
  const TriplesCall no_x1 = implicit_triples(z1, X2, T1, T2, s);
  EXPECT_EQ(max_abs(no_x1.Y2), 0.0);
  EXPECT_LT(max_abs_diff(no_x1.Y1, full.Y1), 1e-14);
  // Each term of S is a product of one T1 and one T2 factor, so a zero in either clears both
  // outputs exactly, not just to rounding.
  for (const TriplesCall& c : {implicit_triples(X1, X2, z1, T2, s), implicit_triples(X1, X2, T1, z2, s)}) {
    EXPECT_EQ(max_abs(c.Y1), 0.0);
    EXPECT_EQ(max_abs(c.Y2), 0.0);
  }
  // Linear in T1: doubling it doubles both outputs.
  const TriplesCall twice = implicit_triples(X1, X2, lin(2.0, T1, 0.0, T1), T2, s);
  EXPECT_LT(max_abs_diff(twice.Y1, lin(2.0, full.Y1, 0.0, full.Y1)), 1e-12);
  EXPECT_LT(max_abs_diff(twice.Y2, lin(2.0, full.Y2, 0.0, full.Y2)), 1e-12);
}

// With the two-electron blocks zero, S is the Fock part alone: its 18
// singles-times-r and doubles-times-p terms as dense contractions.
TEST(SpinOrbitalImplicitTriples, FockTermsEqualTheDenseContractions) {
  test::init_runtime(32, 32);
  test::so::System s = test::so::random_system(2, 3, 51, 0.3);
  // Zero ladder blocks remove the vv T1 and oo T1 groups altogether and reduce p and r to their
  // Fock parts.
  for (Tensor* t : {&s.Roooo, &s.Rvovo, &s.Rvvvv}) t->v.assign(t->v.size(), 0.0);
  const Tensor T1 = random_tensor({3, 2}, 52), T2 = random_tensor({3, 3, 2, 2}, 53);
  const Tensor X1 = random_tensor({3, 2}, 54), X2 = random_tensor({3, 3, 2, 2}, 55);
  const Tensor p = lin(1.0, einsum("bc,ci->bi", s.Fvv, T1), -1.0, einsum("ik,bk->bi", s.Foo, T1));
  Tensor r = lin(-1.0, einsum("im,abmj->abij", s.Foo, T2), -1.0, einsum("jm,abim->abij", s.Foo, T2));
  r = lin(1.0, r, 1.0, einsum("acij,bc->abij", T2, s.Fvv));
  r = lin(1.0, r, 1.0, einsum("cbij,ac->abij", T2, s.Fvv));
  Tensor S({3, 3, 3, 2, 2, 2});
  auto add = [&](const char* spec, const Tensor& A, const Tensor& B) {
    S = lin(1.0, S, 1.0, einsum(spec, A, B));
  };
  // One virtual and one occupied index go to the singles, 3 * 3 = 9 choices, and the other four go
  // to r. The permutation sign sits in the index order: exchanging i and j in "ai,cbkj" gives
  // "aj,cbki" with a minus, written as "aj,cbik" with a plus. T2 is not antisymmetric here, so
  // reordering the letters of a spec changes the numbers.
  const char* singles_r[] = {"ai,cbkj->abcijk", "aj,cbik->abcijk", "ak,cbji->abcijk",
                             "ci,bakj->abcijk", "cj,baik->abcijk", "ck,baji->abcijk",
                             "bi,cajk->abcijk", "bj,caki->abcijk", "bk,caij->abcijk"};
  for (const char* e : singles_r) add(e, T1, r);
  const char* doubles_p[] = {"cbkj,ai->abcijk", "cbik,aj->abcijk", "cbji,ak->abcijk",
                             "ackj,bi->abcijk", "acik,bj->abcijk", "acji,bk->abcijk",
                             "bakj,ci->abcijk", "baik,cj->abcijk", "baji,ck->abcijk"};
  for (const char* e : doubles_p) add(e, T2, p);
  Tensor want1({3, 2}), want2({3, 3, 2, 2});
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k)
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 3; ++c) {
              // X2 is read with both pairs reversed relative to S. For antisymmetric doubles the
              // two signs would cancel, but this X2 is plain random, so the order (b, a, j, i) is
              // part of what is checked.
              want1(c, k) += 0.25 * X2(b, a, j, i) * S(a, b, c, i, j, k);
              want2(c, b, k, j) += X1(a, i) * S(a, b, c, i, j, k);
            }
  const TriplesCall got = implicit_triples(X1, X2, T1, T2, s);
  EXPECT_LT(max_abs_diff(got.Y1, want1), 1e-12 * max_abs(want1));
  EXPECT_LT(max_abs_diff(got.Y2, want2), 1e-12 * max_abs(want2));
}

TEST(SpinOrbitalProductKernels, ScalarAndRingProductEqualTheDenseContractions) {
  const so_dims d{2, 3};
  const Tensor V = random_tensor({3, 3, 2, 2}, 61), X = random_tensor({3, 2}, 62),
               Y = random_tensor({3, 2}, 63);
  // The nonzero start shows that the scalar is overwritten, not accumulated. The second call, with
  // no occupied orbitals, must likewise replace the previous result by zero.
  double e = 99.0;
  so_scalar_from_vvoo_vo_vo(&e, V.v.data(), X.v.data(), Y.v.data(), d);
  EXPECT_NEAR(e, einsum("abij,ai,bj->", {&V, &X, &Y}).v[0], 1e-13);
  so_scalar_from_vvoo_vo_vo(&e, V.v.data(), X.v.data(), Y.v.data(), so_dims{0, 3});
  EXPECT_EQ(e, 0.0);
  const Tensor A = random_tensor({3, 3, 2, 2}, 64), B = random_tensor({3, 3, 2, 2}, 65);
  Tensor R = random_tensor({3, 3, 2, 2}, 66);
  const Tensor R0 = R;
  so_vvoo_add_ring_product(R.v.data(), A.v.data(), B.v.data(), 0.5, d);
  // The four terms antisymmetrize A(acik) B(bcjk): exchanging a and b gives the second, i and j
  // the fourth, each with a minus. Both exchanges together give A(bcjk) B(acik), the third term,
  // with a plus.
  Tensor s = einsum("acik,bcjk->abij", A, B);
  s = lin(1.0, s, -1.0, einsum("bcik,acjk->abij", A, B));
  s = lin(1.0, s, 1.0, einsum("acik,bcjk->abij", B, A));
  s = lin(1.0, s, -1.0, einsum("acjk,bcik->abij", A, B));
  EXPECT_LT(max_abs_diff(lin(1.0, R, -1.0, R0), test::cc::scaled(0.5, s)), 1e-13);
}

} // namespace
} // namespace talvero::so_quartic_products_tests
