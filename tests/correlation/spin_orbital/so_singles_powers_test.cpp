// The singles-power kernels of the doubles residual and the one-pass
// bilinear residual: the quartic and singles-squared-times-doubles kernels
// against the quadratic doubles kernel on pair products of the singles, the
// other singles-power kernels against the doubles and singles terms of pair
// products they replace, and the bilinear residual against dense
// contractions.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "dense_cc_reference.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace talvero::so_singles_powers_tests {
namespace so_singles_powers_test {
namespace {

using test::cc::einsum;
using test::cc::lin;
using test::cc::max_abs;
using test::cc::max_abs_diff;
using test::cc::Tensor;

Tensor vvoo(so_dims d) { return Tensor({d.nv, d.nv, d.no, d.no}); }

// [X^Y](a,b,i,j) = X(a,i) Y(b,j) + Y(a,i) X(b,j) - X(a,j) Y(b,i) - Y(a,j) X(b,i).
Tensor pair(const Tensor& X, const Tensor& Y, so_dims d) {
  Tensor P = vvoo(d);
  // P changes sign under a <-> b and under i <-> j, is unchanged when X and Y trade places, and
  // for X = Y equals 2 [X(a,i) X(b,j) - X(a,j) X(b,i)]. The factors 1/2, 2 and 8 in the cases
  // below come from that 2.
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < d.nv; ++a)
          P(a, b, i, j) = X(a, i) * Y(b, j) + Y(a, i) * X(b, j) - X(a, j) * Y(b, i) -
                          Y(a, j) * X(b, i);
  return P;
}

// Q(A, B, W) of the quadratic doubles kernel with unit scale, added to zero.
Tensor quadratic(const Tensor& A, const Tensor& B, const Tensor& W, so_dims d) {
  Tensor Q = vvoo(d);
  so_t2_residual_quadratic(Q.v.data(), A.v.data(), B.v.data(), W.v.data(), 1.0, d);
  return Q;
}

struct Case {
  const char* name;
  std::function<void()> check;
};

// Four occupied and four virtual orbitals at least: below that the quadratic
// kernel, the quadruples term 1/4 <W, 1/2 A^B>, vanishes for antisymmetric
// operands.
TEST(SpinOrbitalSinglesPowers, KernelsAreQuadraticTermsOfPairProducts) {
  test::init_runtime(16, 16);
  const so_dims d{4, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 71);
  const Tensor A = test::cc::random_tensor({d.nv, d.no}, 72);
  const Tensor B = test::cc::random_tensor({d.nv, d.no}, 73);
  const Tensor T = test::so::random_doubles(d, 74, 1.0);
  const Tensor W = test::so::random_doubles(d, 75, 1.0);
  // Non-zero start for the residual, so that a kernel which overwrote R instead of adding to it
  // would fail.
  const Tensor R0 = test::so::random_doubles(d, 76);
  // s(a,b,i,j) = A(a,i) A(b,j) - A(a,j) A(b,i).
  const Tensor sA = test::cc::scaled(0.5, pair(A, A, d));
  const Tensor AB = pair(A, B, d);
  const double x = -0.7;
  // Runs a kernel on a private copy of R0 and returns only what it added; R0 itself stays intact
  // for the next case.
  auto after = [&](const std::function<void(double*)>& call) {
    Tensor R = R0;
    call(R.v.data());
    return lin(1.0, R, -1.0, R0);
  };
  // The lower bound keeps two vanishing arrays from passing as equal. The error bound is absolute
  // for small references and relative for large ones: with max |want| = 9 it is 1e-12.
  auto expect_close = [](const Tensor& got, const Tensor& want) {
    EXPECT_GT(max_abs(want), 1e-2);
    EXPECT_LT(max_abs_diff(got, want), 1e-13 * (1.0 + max_abs(want)));
  };
  const Case cases[] = {
      {"quartic(A, A, W, x) = 8x Q(s, s, W)",
       [&] {
         const Tensor got = after([&](double* R) {
           so_t2_residual_t1_quartic(R, A.v.data(), A.v.data(), W.v.data(), x, d);
         });
         // This is the next case with B = A: A^A = 2s turns 2x [Q(s, 2s) + Q(2s, s)] into 8x Q(s,
         // s), which is -5.6 Q(s, s) at x = -0.7.
         expect_close(got, test::cc::scaled(8 * x, quadratic(sA, sA, W, d)));
       }},
      {"quartic(A, B, W, x) = 2x [Q(s, A^B, W) + Q(A^B, s, W)]",
       [&] {
         const Tensor got = after([&](double* R) {
           so_t2_residual_t1_quartic(R, A.v.data(), B.v.data(), W.v.data(), x, d);
         });
         // A enters three times, twice through s and once in A^B, and B only once, so the two
         // singles arguments cannot be exchanged here.
         expect_close(got, lin(2 * x, quadratic(sA, AB, W, d), 2 * x, quadratic(AB, sA, W, d)));
       }},
      {"squared_t2(A, B, T, W, x) = x [Q(T, A^B, W) + Q(A^B, T, W)]",
       [&] {
         const Tensor got = after([&](double* R) {
           so_t2_residual_t1_squared_t2(R, A.v.data(), B.v.data(), T.v.data(), W.v.data(), x, d);
         });
         expect_close(got, lin(x, quadratic(T, AB, W, d), x, quadratic(AB, T, W, d)));
       }},
      {"t1_quadratic(A, A, x) = the linear doubles terms of x A^A (both Fock blocks)",
       [&] {
         const Tensor got = after([&](double* R) {
           so_t2_residual_t1_quadratic(R, A.v.data(), A.v.data(), s.Foo.v.data(),
                                       s.Fvv.v.data(), s.Roooo.v.data(), s.Rvovo.v.data(),
                                       s.Rvvvv.v.data(), x, d);
         });
         // The scale goes into the doubles because so_t2_residual_t2_linear takes none; its terms
         // are linear in them, so this equals scaling the result.
         const Tensor P = test::cc::scaled(x, pair(A, A, d));
         Tensor want = vvoo(d);
         so_t2_residual_t2_linear(want.v.data(), P.v.data(), s.Foo.v.data(), s.Fvv.v.data(),
                                  s.Roooo.v.data(), s.Rvovo.v.data(), s.Rvvvv.v.data(), d);
         expect_close(got, want);
       }},
      {"t1_cubic(A, A, x) = the singles-doubles terms of A with x A^A",
       [&] {
         const Tensor got = after([&](double* R) {
           so_t2_residual_t1_cubic(R, A.v.data(), A.v.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                                   s.Rvvvo.v.data(), x, d);
         });
         const Tensor P = test::cc::scaled(x, pair(A, A, d));
         Tensor want = vvoo(d);
         // Here x sits in P and the kernel's own scale stays 1; putting x in both places would
         // give x squared.
         so_t2_residual_t1_nonlinear(want.v.data(), A.v.data(), P.v.data(), s.Fvo.v.data(),
                                     s.Rvooo.v.data(), s.Rvvvo.v.data(), 1.0, d);
         expect_close(got, want);
       }},
      {"singles t1_quadratic(A, A, x) = the singles terms of the doubles x/2 A^A",
       [&] {
         Tensor got({d.nv, d.no}), want({d.nv, d.no});
         so_t1_residual_t1_quadratic(got.v.data(), A.v.data(), A.v.data(), s.Fvo.v.data(),
                                     s.Rvooo.v.data(), s.Rvvvo.v.data(), x, d);
         // Half of A^A is s, so P is x s, or -0.7 s here. The doubles cases above used x A^A = 2x
         // s instead.
         const Tensor P = test::cc::scaled(x / 2, pair(A, A, d));
         so_t1_residual_from_t2(want.v.data(), P.v.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                                s.Rvvvo.v.data(), d);
         expect_close(got, want);
       }},
      {"singles t1_cubic(A, A, A, x) = the non-linear singles terms of A with x/2 A^A",
       [&] {
         Tensor got({d.nv, d.no}), want({d.nv, d.no});
         so_t1_residual_t1_cubic(got.v.data(), A.v.data(), A.v.data(), A.v.data(),
                                 s.Rvvoo.v.data(), x, d);
         const Tensor P = test::cc::scaled(x / 2, pair(A, A, d));
         so_t1_residual_nonlinear(want.v.data(), A.v.data(), P.v.data(), s.Rvvoo.v.data(), 1.0, d);
         expect_close(got, want);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// The seven quadratic terms q(U, V) of the bilinear residual, summed over
// n, m, f, e, as dense contractions (w = W(e,f,m,n)).
Tensor bilinear_q(const Tensor& U, const Tensor& V, const Tensor& W) {
  // U carries the external virtual pair and V the external occupied pair, so q(U, V) and q(V, U)
  // differ and the full residual needs their sum.
  Tensor q = test::cc::scaled(0.25, einsum("abmn,efmn,efij->abij", {&U, &W, &V}));
  // The two rings are each other's a <-> b image. Their i <-> j images are not written here: they
  // appear when q(V, U) is added, or by themselves when U = V.
  q = lin(1.0, q, 1.0, einsum("ebmj,efmn,afin->abij", {&U, &W, &V}));
  q = lin(1.0, q, 1.0, einsum("aemj,efmn,bfin->abij", {&U, &W, &V}));
  // In these two terms V and W close to a virtual-virtual matrix that replaces one virtual index
  // of U; the next two do the same with an occupied-occupied matrix.
  q = lin(1.0, q, -0.5, einsum("efmn,afmn,ebij->abij", {&W, &V, &U}));
  q = lin(1.0, q, -0.5, einsum("efmn,bfmn,aeij->abij", {&W, &V, &U}));
  q = lin(1.0, q, -0.5, einsum("efmn,efin,abmj->abij", {&W, &V, &U}));
  q = lin(1.0, q, -0.5, einsum("efmn,efjn,abim->abij", {&W, &V, &U}));
  return q;
}

TEST(SpinOrbitalSinglesPowers, BilinearResidualIsTheDenseSum) {
  test::init_runtime(16, 16);
  const so_dims d{4, 4};
  const test::so::System s = test::so::random_system(d.no, d.nv, 81);
  const Tensor X = test::so::random_doubles(d, 82, 1.0);
  const Tensor Y = test::so::random_doubles(d, 83, 1.0);
  const Tensor& W = s.Rvvoo;
  auto full = [&](const Tensor& w, const Tensor& x, const Tensor& y) {
    // The garbage would spoil the comparison if the bilinear kernel added to its output: it has to
    // set R itself, unlike the adding kernels of the first test.
    Tensor R = test::cc::garbage({d.nv, d.nv, d.no, d.no});
    so_t2_residual_full_bilinear(R.v.data(), w.v.data(), x.v.data(), s.Foo.v.data(),
                                 s.Fvv.v.data(), s.Roooo.v.data(), y.v.data(), s.Rvovo.v.data(),
                                 s.Rvvvv.v.data(), d);
    return R;
  };
  Tensor linear = vvoo(d);
  so_t2_residual_t2_linear(linear.v.data(), X.v.data(), s.Foo.v.data(), s.Fvv.v.data(),
                           s.Roooo.v.data(), s.Rvovo.v.data(), s.Rvvvv.v.data(), d);
  const Tensor quad = lin(1.0, bilinear_q(X, Y, W), 1.0, bilinear_q(Y, X, W));
  // Y enters once unchanged as the constant term and again inside the quadratic terms, while only
  // X goes through the linear ones.
  const Tensor want = lin(1.0, lin(1.0, Y, 1.0, linear), 1.0, quad);
  const Tensor got = full(W, X, Y);
  EXPECT_LT(max_abs_diff(got, want), 1e-13 * (1.0 + max_abs(want)));

  // One doubles array: its quadratic terms are the textbook coupled-cluster
  // doubles terms through <mn||cd> = W(c,d,m,n), each counted twice.
  Tensor text = test::cc::scaled(0.25, einsum("cdmn,cdij,abmn->abij", {&W, &X, &X}));
  text = lin(1.0, text, 1.0, test::so::p_ij(einsum("cdmn,acim,bdjn->abij", {&W, &X, &X})));
  text = lin(1.0, text, -0.5, test::so::p_ij(einsum("cdmn,dcim,abnj->abij", {&W, &X, &X})));
  text = lin(1.0, text, -0.5, test::so::p_ab(einsum("cdmn,acnm,dbij->abij", {&W, &X, &X})));
  EXPECT_LT(max_abs_diff(bilinear_q(X, X, W), text), 1e-13);

  // Exchanging X and Y changes only the constant and linear terms.
  Tensor linear_y = vvoo(d);
  so_t2_residual_t2_linear(linear_y.v.data(), Y.v.data(), s.Foo.v.data(), s.Fvv.v.data(),
                           s.Roooo.v.data(), s.Rvovo.v.data(), s.Rvvvv.v.data(), d);
  // Taking off the constant and linear terms of the exchanged call leaves its quadratic part,
  // which must be the same sum q(X, Y) + q(Y, X) as before.
  const Tensor swapped = lin(1.0, full(W, Y, X), -1.0, lin(1.0, X, 1.0, linear_y));
  EXPECT_LT(max_abs_diff(swapped, quad), 1e-13 * (1.0 + max_abs(quad)));
  EXPECT_GT(max_abs(quad), 1e-2);

  // X = 0: the constant term at a < b, i < j with its signed copies, zero on
  // a repeated index, whatever Y holds elsewhere.
  const Tensor Yr = test::cc::random_tensor({d.nv, d.nv, d.no, d.no}, 84);
  // With X = 0 the linear and quadratic parts vanish, as each carries a factor of X. Yr is not
  // antisymmetrised, so using an element outside a < b, i < j would show.
  const Tensor zero = vvoo(d);
  const Tensor R = full(W, zero, Yr);
  double worst = 0.0;
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < d.nv; ++a) {
          // For (a,b,i,j) = (2,1,0,3) the sign is -1 and the expected value -Yr(1,2,0,3); with
          // both pairs reversed the two signs cancel.
          const double sign = (a < b ? 1.0 : -1.0) * (i < j ? 1.0 : -1.0);
          const double v = (a == b || i == j)
                               ? 0.0
                               : sign * Yr(std::min(a, b), std::max(a, b), std::min(i, j),
                                           std::max(i, j));
          worst = std::max(worst, std::abs(R(a, b, i, j) - v));
        }
  // Exact equality works here because copies and sign flips do no rounding.
  EXPECT_EQ(worst, 0.0);
}

} // namespace
}  // namespace so_singles_powers_test
} // namespace talvero::so_singles_powers_tests
