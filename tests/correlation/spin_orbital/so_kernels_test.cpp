// The shared kernels of the spin-orbital family: the worked examples of the
// amplitude steps, the doubles residual and the quadruples product as one
// table of unit cases; the doubles terms against their textbook forms
// (dense contractions); the quadruples route of the quadratic doubles term
// against the intermediate route; and the explicit MP4 quadruples sum
// against the quadratic-term form it replaces; the short paths of the
// quadratic, singles-doubles and left-vector bilinear terms on exactly
// antisymmetric operands against their general paths, and the split of the
// quadratic term.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"

#include "dense_cc_reference.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero::so_kernels_tests {
namespace so_kernels_test {
namespace {

using test::cc::einsum;
using test::cc::lin;
using test::cc::max_abs_diff;
using test::cc::Tensor;
using test::so::p_ab;
using test::so::p_ij;

Tensor zeros(std::vector<int> dims) { return Tensor(std::move(dims)); }
Tensor vvoo(so_dims d) { return zeros({d.nv, d.nv, d.no, d.no}); }

// The antisymmetric doubles array of No = Nv = 2 with D(0,1,0,1) = 1.
Tensor unit_doubles() {
  Tensor D = vvoo({2, 2});
  D(0, 1, 0, 1) = D(1, 0, 1, 0) = 1.0;
  D(1, 0, 0, 1) = D(0, 1, 1, 0) = -1.0;
  return D;
}

struct Case {
  const char* name;
  std::function<void()> check;
};

TEST(SpinOrbitalKernels, WorkedExamples) {
  test::init_runtime(16, 16);
  const Case cases[] = {
      {"doubles step, No = Nv = 2, R2(0,1,0,1) = 4",
       [] {
         const so_dims d{2, 2};
         const double Foo[4] = {-1, 0, 0, -1}, Fvv[4] = {1, 0, 0, 1};
         Tensor T = vvoo(d), R = vvoo(d);
         R(0, 1, 0, 1) = 4.0;
         so_t2_update_denominators(T.v.data(), R.v.data(), Foo, Fvv, 0.0, d);
         Tensor expect = vvoo(d);
         expect(0, 1, 0, 1) = expect(1, 0, 1, 0) = -1.0;
         expect(1, 0, 0, 1) = expect(0, 1, 1, 0) = 1.0;
         EXPECT_EQ(max_abs_diff(T, expect), 0.0);
       }},
      {"doubles step reads only a <= b, i <= j and keeps diagonals zero",
       [] {
         const so_dims d{2, 2};
         const double Foo[4] = {-1, 0, 0, -1}, Fvv[4] = {1, 0, 0, 1};
         Tensor T = vvoo(d), R = vvoo(d);
         R(1, 0, 0, 1) = 3.0; // a > b: never read
         R(1, 1, 0, 1) = 5.0; // a = b
         so_t2_update_denominators(T.v.data(), R.v.data(), Foo, Fvv, 0.0, d);
         EXPECT_EQ(test::cc::max_abs(T), 0.0);
       }},
      {"singles step with a shift",
       [] {
         const so_dims d{2, 3};
         const double Foo[4] = {-1.0, 0.3, 0.3, -2.0};
         const double Fvv[9] = {1.0, 0.2, 0.1, 0.2, 1.5, 0.4, 0.1, 0.4, 3.0};
         std::vector<double> T(6, 0.5), R = {1, 2, 3, 4, 5, 6};
         so_t1_update_denominators(T.data(), R.data(), Foo, Fvv, 0.25, d);
         for (int i = 0; i < 2; ++i)
           for (int a = 0; a < 3; ++a)
             EXPECT_DOUBLE_EQ(T[std::size_t(a + 3 * i)],
                              0.5 + R[std::size_t(a + 3 * i)] / (Foo[3 * i] - Fvv[4 * a] + 0.25));
       }},
      {"antisymmetry error of a single 1 is 1; antisymmetrising removes it",
       [] {
         const so_dims d{2, 2};
         Tensor T = vvoo(d);
         T(0, 1, 0, 1) = 1.0;
         EXPECT_EQ(so_vvoo_antisymmetry_error(T.v.data(), d), 1.0);
         so_vvoo_antisymmetrize(T.v.data(), d);
         EXPECT_EQ(so_vvoo_antisymmetry_error(T.v.data(), d), 0.0);
         EXPECT_EQ(T(0, 1, 0, 1), 0.25);
         Tensor U = unit_doubles();
         so_vvoo_antisymmetrize(U.v.data(), d);
         EXPECT_EQ(max_abs_diff(U, unit_doubles()), 0.0);
       }},
      {"quadratic term of the unit array: the unlinked product cancels the rest",
       [] {
         const so_dims d{2, 2};
         const Tensor D = unit_doubles();
         Tensor R = test::so::random_doubles(d, 5);
         const Tensor R0 = R;
         so_t2_residual_quadratic(R.v.data(), D.v.data(), D.v.data(), D.v.data(), 0.7, d);
         EXPECT_LT(max_abs_diff(R, R0), 1e-15);
       }},
      {"No = 1: the antisymmetrising doubles kernels leave R2 zero",
       [] {
         const so_dims d{1, 3};
         const test::so::System s = test::so::random_system(1, 3, 11);
         const Tensor T2 = test::cc::random_tensor({3, 3, 1, 1}, 12);
         const Tensor T1 = test::cc::random_tensor({3, 1}, 13);
         const Tensor T4 = test::cc::random_tensor({3, 3, 3, 3, 1, 1, 1, 1}, 14);
         for (int k = 0; k < 3; ++k) {
           Tensor R = test::cc::random_tensor({3, 3, 1, 1}, 15);
           if (k == 0)
             so_t2_residual_from_t1(R.v.data(), T1.v.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                                    s.Rvvvo.v.data(), d);
           if (k == 1)
             so_t2_residual_t2_linear(R.v.data(), T2.v.data(), s.Foo.v.data(), s.Fvv.v.data(),
                                      s.Roooo.v.data(), s.Rvovo.v.data(), s.Rvvvv.v.data(), d);
           if (k == 2) so_t2_residual_from_t4(R.v.data(), T4.v.data(), s.Rvvoo.v.data(), d);
           EXPECT_EQ(test::cc::max_abs(R), 0.0) << k;
         }
       }},
      {"quadruples product of t at (0,1,0,1) and u at (2,3,2,3)",
       [] {
         const so_dims d{4, 4};
         const double t = 0.3, u = -0.7;
         Tensor D = vvoo(d);
         auto put = [&](int a, int b, int i, int j, double x) {
           D(a, b, i, j) = D(b, a, j, i) = x;
           D(b, a, i, j) = D(a, b, j, i) = -x;
         };
         put(0, 1, 0, 1, t);
         put(2, 3, 2, 3, u);
         Tensor T4 = zeros({4, 4, 4, 4, 4, 4, 4, 4});
         so_t4_add_scaled_t2_t2_product(T4.v.data(), D.v.data(), D.v.data(), 0.5, d);
         EXPECT_DOUBLE_EQ(T4(0, 1, 2, 3, 0, 1, 2, 3), t * u);
         EXPECT_DOUBLE_EQ(T4(1, 0, 2, 3, 0, 1, 2, 3), -t * u);
         EXPECT_DOUBLE_EQ(T4(2, 3, 0, 1, 2, 3, 0, 1), t * u);
         EXPECT_EQ(T4(0, 0, 2, 3, 0, 1, 2, 3), 0.0);
         EXPECT_EQ(T4(0, 1, 2, 3, 0, 1, 1, 3), 0.0);
         // Exchanging the operands changes nothing.
         Tensor U = zeros({4, 4, 4, 4, 4, 4, 4, 4});
         const Tensor A = test::so::random_doubles(d, 21), B = test::so::random_doubles(d, 22);
         T4 = zeros({4, 4, 4, 4, 4, 4, 4, 4});
         so_t4_add_scaled_t2_t2_product(T4.v.data(), A.v.data(), B.v.data(), 1.0, d);
         so_t4_add_scaled_t2_t2_product(U.v.data(), B.v.data(), A.v.data(), 1.0, d);
         EXPECT_LT(max_abs_diff(T4, U), 1e-15);
       }},
      {"quadruples product with No = 3 changes nothing",
       [] {
         const so_dims d{3, 4};
         const Tensor A = test::so::random_doubles(d, 23);
         Tensor T4 = test::cc::random_tensor({4, 4, 4, 4, 3, 3, 3, 3}, 24);
         const Tensor T0 = T4;
         so_t4_add_scaled_t2_t2_product(T4.v.data(), A.v.data(), A.v.data(), 0.5, d);
         EXPECT_EQ(max_abs_diff(T4, T0), 0.0);
       }},
      {"MP4 energy kernels: No = 0 gives 0 whatever the slot held",
       [] {
         const so_dims d{0, 3};
         const double F[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
         const double none[1] = {0.0};
         double e = 5.0;
         so_mp4_triples_energy(none, none, none, none, F, none, none, none, &e, d);
         EXPECT_EQ(e, 0.0);
         e = 5.0;
         so_mp4_quadruples_energy(none, none, none, F, &e, d);
         EXPECT_EQ(e, 0.0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// The doubles terms linear in the doubles and in the singles, and the
// quadratic term, against their textbook forms over a random system.
TEST(SpinOrbitalKernels, DoublesTermsAreTheTextbookContractions) {
  test::init_runtime(16, 16);
  const int no = 3, nv = 4;
  const so_dims d{no, nv};
  const test::so::System s = test::so::random_system(no, nv, 31);
  const Tensor T = test::so::random_doubles(d, 32);
  const Tensor T1 = test::cc::scaled(0.1, test::cc::random_tensor({nv, no}, 33));
  const Tensor R0 = test::so::random_doubles(d, 34);

  // Linear in T: P(ab) f_bc t_acij - P(ij) f_mj t_abim + 1/2 <ab||cd> t_cdij
  // + 1/2 <mn||ij> t_abmn - P(ij) P(ab) sum t_acim <cj||bm>.
  const Tensor fock = lin(1.0, p_ab(einsum("acij,bc->abij", T, s.Fvv)), -1.0,
                          p_ij(einsum("abim,jm->abij", T, s.Foo)));
  const Tensor ladders = lin(0.5, einsum("cdij,cdab->abij", T, s.Rvvvv), 0.5,
                             einsum("abmn,mnij->abij", T, s.Roooo));
  const Tensor ring = p_ij(p_ab(einsum("acim,cjbm->abij", T, s.Rvovo)));
  const Tensor linear = lin(1.0, lin(1.0, fock, 1.0, ladders), -1.0, ring);
  // T as drawn and its copy antisymmetric to the last bit (the kernels'
  // short paths) give the same terms.
  const Tensor Tx = test::so::exactly_antisymmetric(T);
  Tensor R = R0;
  for (const Tensor* t : {&T, &Tx}) {
    SCOPED_TRACE(t == &T ? "as drawn" : "exactly antisymmetric");
    R = R0;
    so_t2_residual_t2_linear(R.v.data(), t->v.data(), s.Foo.v.data(), s.Fvv.v.data(),
                             s.Roooo.v.data(), s.Rvovo.v.data(), s.Rvvvv.v.data(), d);
    EXPECT_LT(max_abs_diff(R, lin(1.0, R0, 1.0, linear)), 1e-14);
    // Without Fock blocks only the ladders and rings.
    R = R0;
    so_t2_residual_t2_linear(R.v.data(), t->v.data(), nullptr, nullptr, s.Roooo.v.data(),
                             s.Rvovo.v.data(), s.Rvvvv.v.data(), d);
    EXPECT_LT(max_abs_diff(R, lin(1.0, R0, 1.0, lin(1.0, ladders, -1.0, ring))), 1e-14);
  }

  // Linear in T1: P(ij) P(ab) t_ai f_bj + P(ij) <ab||cj> t_ci - P(ab) <am||ij> t_bm.
  const Tensor from_t1 =
      lin(1.0,
          lin(1.0, p_ij(p_ab(einsum("ai,bj->abij", T1, s.Fvo))), 1.0,
              p_ij(einsum("abcj,ci->abij", s.Rvvvo, T1))),
          -1.0, p_ab(einsum("amij,bm->abij", s.Rvooo, T1)));
  R = R0;
  so_t2_residual_from_t1(R.v.data(), T1.v.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                         s.Rvvvo.v.data(), d);
  EXPECT_LT(max_abs_diff(R, lin(1.0, R0, 1.0, from_t1)), 1e-14);

  // Quadratic, with <mn||cd> = V(c,d,m,n): 1/4 <mn||cd> t_cdij t_abmn
  // + P(ij) <mn||cd> t_acim t_bdjn - 1/2 P(ij) <mn||cd> t_dcim t_abnj
  // - 1/2 P(ab) <mn||cd> t_acnm t_dbij, plus E t with E = 1/4 <V, t>.
  const Tensor& V = s.Rvvoo;
  const double E = 0.25 * einsum("abij,abij->", V, T).v[0];
  Tensor quad = lin(0.25, einsum("cdmn,cdij,abmn->abij", {&V, &T, &T}), 1.0,
                    p_ij(einsum("cdmn,acim,bdjn->abij", {&V, &T, &T})));
  quad = lin(1.0, quad, -0.5, p_ij(einsum("cdmn,dcim,abnj->abij", {&V, &T, &T})));
  quad = lin(1.0, quad, -0.5, p_ab(einsum("cdmn,acnm,dbij->abij", {&V, &T, &T})));
  quad = lin(1.0, quad, E, T);
  for (double x : {1.0, -0.5})
    for (const Tensor* t : {&T, &Tx}) {
      R = R0;
      so_t2_residual_quadratic(R.v.data(), t->v.data(), t->v.data(), V.v.data(), x, d);
      EXPECT_LT(max_abs_diff(R, lin(1.0, R0, x, quad)), 1e-14) << x << (t == &T ? "" : " exact");
    }
}

// CCD through the quadruples array: 1/4 sum T4 V with T4 = 1/2 T^T equals
// the quadratic term with A = B = T (antisymmetrised by the visits).
TEST(SpinOrbitalKernels, QuadruplesRouteIsTheQuadraticTerm) {
  test::init_runtime(16, 16);
  for (const so_dims d : {so_dims{4, 4}, so_dims{4, 5}, so_dims{5, 4}}) {
    SCOPED_TRACE(std::to_string(d.no) + " " + std::to_string(d.nv));
    const test::so::System s = test::so::random_system(d.no, d.nv, 41);
    const Tensor T = test::so::random_doubles(d, 42, 0.3);
    const Tensor R0 = test::so::random_doubles(d, 43);
    Tensor viaQ = R0, viaT4 = R0;
    so_t2_residual_quadratic(viaQ.v.data(), T.v.data(), T.v.data(), s.Rvvoo.v.data(), 1.0, d);
    Tensor T4 = zeros({d.nv, d.nv, d.nv, d.nv, d.no, d.no, d.no, d.no});
    so_t4_add_scaled_t2_t2_product(T4.v.data(), T.v.data(), T.v.data(), 0.5, d);
    so_t2_residual_from_t4(viaT4.v.data(), T4.v.data(), s.Rvvoo.v.data(), d);
    EXPECT_LT(max_abs_diff(viaQ, viaT4), 1e-13);
  }
}

// With the first-order doubles Y = V / D, the explicit eight-index sum of
// the quadruples energy is 1/4 <Q(Y, Y, V), Y>; off-diagonal Fock elements
// change neither.
TEST(SpinOrbitalKernels, ExplicitQuadruplesSumIsTheQuadraticForm) {
  test::init_runtime(16, 16);
  const so_dims d{4, 4};
  for (double offdiag : {0.0, 0.3}) {
    const test::so::System s = test::so::random_system(d.no, d.nv, 51, offdiag);
    Tensor Y = vvoo(d);
    so_t2_update_denominators(Y.v.data(), s.Rvvoo.v.data(), s.Foo.v.data(), s.Fvv.v.data(), 0.0,
                              d);
    Tensor Q = vvoo(d);
    so_t2_residual_quadratic(Q.v.data(), Y.v.data(), Y.v.data(), s.Rvvoo.v.data(), 1.0, d);
    const double quadratic = 0.25 * einsum("abij,abij->", Q, Y).v[0];
    double e = 7.0;
    so_mp4_quadruples_energy(Y.v.data(), s.Rvvoo.v.data(), s.Foo.v.data(), s.Fvv.v.data(), &e,
                             d);
    EXPECT_NEAR(e, quadratic, 1e-14 + 1e-12 * std::abs(quadratic)) << offdiag;
    EXPECT_NE(e, 0.0);
  }
}

// The doubles densities against their contractions.
TEST(SpinOrbitalKernels, DoublesDensitiesAreTheSymmetrisedProducts) {
  test::init_runtime(16, 16);
  const so_dims d{3, 4};
  const Tensor A = test::so::random_doubles(d, 61), B = test::so::random_doubles(d, 62);
  auto both = [&](const char* spec) {
    return lin(1.0, einsum(spec, A, B), 1.0, einsum(spec, B, A));
  };
  Tensor Doo = test::cc::random_tensor({3, 3}, 63), Dvv = test::cc::random_tensor({4, 4}, 64);
  Tensor Poooo = test::cc::random_tensor({3, 3, 3, 3}, 65);
  Tensor Pvovo = test::cc::random_tensor({4, 3, 4, 3}, 66);
  Tensor Pvvvv = test::cc::random_tensor({4, 4, 4, 4}, 67);
  const Tensor D0 = Doo, V0 = Dvv, O0 = Poooo, X0 = Pvovo, W0 = Pvvvv;
  so_density_from_doubles(A.v.data(), B.v.data(), Doo.v.data(), Dvv.v.data(), Poooo.v.data(),
                          Pvovo.v.data(), Pvvvv.v.data(), d);
  EXPECT_LT(max_abs_diff(Doo, lin(1.0, D0, -0.25, both("cdki,cdkj->ij"))), 1e-14);
  EXPECT_LT(max_abs_diff(Dvv, lin(1.0, V0, 0.25, both("ackl,bckl->ab"))), 1e-14);
  EXPECT_LT(max_abs_diff(Poooo, lin(1.0, O0, 1.0 / 16, both("cdij,cdkl->ijkl"))), 1e-14);
  EXPECT_LT(max_abs_diff(Pvovo, lin(1.0, X0, -0.5, both("bcim,acjm->aibj"))), 1e-14);
  EXPECT_LT(max_abs_diff(Pvvvv, lin(1.0, W0, 1.0 / 16, both("abkl,cdkl->abcd"))), 1e-14);
  // Absent two-particle outputs are skipped.
  so_density_from_doubles(A.v.data(), B.v.data(), Doo.v.data(), Dvv.v.data(), nullptr, nullptr,
                          nullptr, d);
  EXPECT_LT(max_abs_diff(Doo, lin(1.0, D0, -0.5, both("cdki,cdkj->ij"))), 1e-14);
}

// The exact antisymmetry test against single-element edits of an exactly
// antisymmetric array: any element off its images (at a < b or a > b, i < j
// or i > j, the first and the last pair), a nonzero repeated index or a NaN
// fails it; a negative zero at a repeated index keeps it.
TEST(SpinOrbitalKernels, ExactAntisymmetryUnderSingleEdits) {
  const so_dims d{3, 4};
  const Tensor X = test::so::exactly_antisymmetric(test::so::random_doubles(d, 71, 1.0));
  struct Edit {
    const char* what;
    int a, b, i, j;
    bool bump;     // the next double above the element, else value
    double value;
    bool exact;
  };
  const Edit edits[] = {
      {"a < b, i < j", 1, 3, 0, 2, true, 0.0, false},
      {"a > b, i < j", 3, 0, 1, 2, true, 0.0, false},
      {"a < b, i > j", 0, 2, 2, 1, true, 0.0, false},
      {"a > b, i > j", 3, 2, 2, 1, true, 0.0, false},
      {"first pair", 0, 1, 0, 1, true, 0.0, false},
      {"a = b", 2, 2, 0, 1, false, 0.5, false},
      {"i = j", 0, 3, 1, 1, false, 0.5, false},
      {"a = b, i = j", 1, 1, 2, 2, false, 0.5, false},
      {"not a number", 1, 2, 0, 1, false, std::nan(""), false},
      {"negative zero", 2, 2, 0, 2, false, -0.0, true},
  };
  ASSERT_TRUE(so_exactly_antisymmetric(X.v.data(), d));
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    Tensor Y = X;
    double& y = Y(e.a, e.b, e.i, e.j);
    y = e.bump ? std::nextafter(y, INFINITY) : e.value;
    EXPECT_EQ(so_exactly_antisymmetric(Y.v.data(), d), e.exact);
  }
}

// The quadratic term, the non-linear singles-doubles term and the
// left-vector bilinear terms on exactly antisymmetric operands (the
// intermediates over index pairs, the products by transposition) against the
// same operands as drawn (the general paths), the latter also as kept
// intermediates of the amplitudes applied to the left vector; the quadratic term as its
// one-index part plus its ring part, which is symmetric in A and B, also
// with A an outer product of singles that is never formed.
TEST(SpinOrbitalKernels, ShortPathsAndSplitOfTheQuadraticTerms) {
  test::init_runtime(16, 16);
  const so_dims d{4, 5};
  const test::so::System s = test::so::random_system(d.no, d.nv, 81);
  const Tensor A = test::so::random_doubles(d, 82, 1.0), B = test::so::random_doubles(d, 83, 1.0);
  const Tensor Ax = test::so::exactly_antisymmetric(A), Bx = test::so::exactly_antisymmetric(B);
  const Tensor V = test::so::exactly_antisymmetric(s.Rvvoo);
  const Tensor R0 = test::so::random_doubles(d, 84);
  const double x = -0.7;
  auto close = [](const Tensor& got, const Tensor& want) {
    return max_abs_diff(got, want) < 1e-13 * (1.0 + test::cc::max_abs(want));
  };
  auto quadratic = [&](const Tensor& a, const Tensor& b) {
    Tensor R = R0;
    so_t2_residual_quadratic(R.v.data(), a.v.data(), b.v.data(), V.v.data(), x, d);
    return R;
  };
  auto rings = [&](const Tensor& a, const Tensor& b, double w) {
    Tensor R = vvoo(d);
    so_quadratic_rings(R.v.data(), a.v.data(), b.v.data(), V.v.data(), w, d);
    return R;
  };
  ASSERT_FALSE(so_exactly_antisymmetric(A.v.data(), d) || so_exactly_antisymmetric(B.v.data(), d));
  ASSERT_TRUE(so_exactly_antisymmetric(Ax.v.data(), d) && so_exactly_antisymmetric(V.v.data(), d));
  const Tensor general = quadratic(A, B);
  ASSERT_GT(test::cc::max_abs(lin(1.0, general, -1.0, R0)), 1e-2);
  const std::pair<const Tensor*, const Tensor*> operands[] = {{&Ax, &Bx}, {&Ax, &B}, {&A, &Bx}};
  for (const auto& [a, b] : operands) {
    SCOPED_TRACE(std::string(a == &Ax ? "A exact" : "A drawn") +
                 (b == &Bx ? ", B exact" : ", B drawn"));
    EXPECT_TRUE(close(quadratic(*a, *b), general));
    // One-index part, then the ring part.
    so_quadratic_intermediates q(d);
    Tensor R = R0;
    so_quadratic_form_one_index(q, a->v.data(), V.v.data(), d);
    so_quadratic_apply_weighted(R.v.data(), q, b->v.data(), x, 0.0, d);
    EXPECT_TRUE(close(lin(1.0, R, 1.0, rings(*a, *b, x)), general));
    // The kept intermediates with the rings taken twice.
    so_quadratic_form(q, a->v.data(), V.v.data(), d);
    R = R0;
    so_quadratic_apply_weighted(R.v.data(), q, b->v.data(), x, 2.0, d);
    EXPECT_TRUE(close(R, lin(1.0, general, 1.0, rings(*a, *b, x))));
    EXPECT_TRUE(close(rings(*b, *a, 1.0), rings(*a, *b, 1.0)));
  }
  EXPECT_GT(test::cc::max_abs(rings(Ax, Bx, 1.0)), 1e-2);
  // The ring part with A an outer product of singles, not formed.
  const Tensor S1 = test::cc::random_tensor({d.nv, d.no}, 87);
  const Tensor S2 = test::cc::random_tensor({d.nv, d.no}, 88);
  Tensor O = vvoo(d), P = vvoo(d);
  so_vvoo_add_vo_outer(O.v.data(), S1.v.data(), S2.v.data(), 1.5, d);
  so_quadratic_rings_outer(P.v.data(), S1.v.data(), S2.v.data(), 1.5, Bx.v.data(), V.v.data(), x,
                           d);
  EXPECT_TRUE(close(P, rings(O, Bx, x)));
  // The rings of that outer product with a given Q, and the linear doubles
  // terms as their rings through so_linear_ring_intermediate and the rest.
  Tensor Qr = vvoo(d), Po = R0, Pf = R0;
  so_ring_intermediate(Qr.v.data(), A.v.data(), V.v.data(), d);
  so_add_ring_products_outer(Po.v.data(), S1.v.data(), S2.v.data(), 1.5, Qr.v.data(), x, d);
  so_add_ring_products(Pf.v.data(), O.v.data(), Qr.v.data(), x, d);
  EXPECT_GT(test::cc::max_abs(lin(1.0, Pf, -1.0, R0)), 1e-2);
  EXPECT_TRUE(close(Po, Pf));
  Tensor Lr = vvoo(d), Lu = vvoo(d);
  so_t2_residual_t2_linear(Lr.v.data(), Ax.v.data(), s.Foo.v.data(), s.Fvv.v.data(),
                           s.Roooo.v.data(), s.Rvovo.v.data(), s.Rvvvv.v.data(), d);
  so_t2_residual_t2_linear_unringed(Lu.v.data(), Ax.v.data(), s.Foo.v.data(), s.Fvv.v.data(),
                                    s.Roooo.v.data(), s.Rvvvv.v.data(), d);
  so_linear_ring_intermediate(Qr.v.data(), s.Rvovo.v.data(), d);
  so_add_ring_products(Lu.v.data(), Ax.v.data(), Qr.v.data(), 1.0, d);
  EXPECT_TRUE(close(Lu, Lr));

  const Tensor T1 = test::cc::random_tensor({d.nv, d.no}, 85);
  Tensor R = R0, Rx = R0;
  so_t2_residual_t1_nonlinear(R.v.data(), T1.v.data(), A.v.data(), s.Fvo.v.data(),
                              s.Rvooo.v.data(), s.Rvvvo.v.data(), x, d);
  so_t2_residual_t1_nonlinear(Rx.v.data(), T1.v.data(), Ax.v.data(), s.Fvo.v.data(),
                              s.Rvooo.v.data(), s.Rvvvo.v.data(), x, d);
  EXPECT_GT(test::cc::max_abs(lin(1.0, R, -1.0, R0)), 1e-2);
  EXPECT_TRUE(close(Rx, R));
  // The left-vector bilinear terms, both outputs.
  const Tensor G0 = test::cc::random_tensor({d.nv, d.no}, 86);
  Tensor G = G0, Gx = G0;
  R = R0;
  Rx = R0;
  so_sd_bilinear_terms_full(G.v.data(), R.v.data(), T1.v.data(), A.v.data(), B.v.data(),
                            s.Fvo.v.data(), s.Rvooo.v.data(), s.Rvvvo.v.data(), x, d);
  so_sd_bilinear_terms_full(Gx.v.data(), Rx.v.data(), T1.v.data(), Ax.v.data(), Bx.v.data(),
                            s.Fvo.v.data(), s.Rvooo.v.data(), s.Rvvvo.v.data(), x, d);
  EXPECT_GT(test::cc::max_abs(lin(1.0, G, -1.0, G0)), 1e-2);
  EXPECT_TRUE(close(Gx, G));
  EXPECT_TRUE(close(Rx, R));
  // Their intermediates of T1 and T2 formed once and applied to an exactly
  // antisymmetric and to a drawn Z2, the rings through the kept Es.
  so_sd_bilinear_intermediates qT(d);
  so_sd_bilinear_full_form(qT, T1.v.data(), Ax.v.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                           s.Rvvvo.v.data(), d);
  for (const Tensor* z : {&Bx, &B}) {
    SCOPED_TRACE(z == &Bx ? "Z2 exact" : "Z2 drawn");
    Tensor Gs = G0, Rs = R0;
    so_sd_bilinear_full_apply(Gs.v.data(), Rs.v.data(), qT, T1.v.data(), Ax.v.data(), z->v.data(),
                              s.Fvo.v.data(), s.Rvooo.v.data(), s.Rvvvo.v.data(), x, d);
    so_add_ring_products(Rs.v.data(), z->v.data(), qT.Es.data(), -x, d);
    EXPECT_TRUE(close(Gs, G));
    EXPECT_TRUE(close(Rs, R));
  }
}

} // namespace
}  // namespace so_kernels_test
} // namespace talvero::so_kernels_tests
