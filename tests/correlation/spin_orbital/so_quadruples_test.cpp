// The quadruples kernels against the determinant oracle: the doubles and
// triples couplings into the quadruples equal <Phi_Q|H_N|c2 + c3>, and the
// quadruples-to-quadruples terms are the block of H - E_ref over the
// quadruple determinants; the products and the denominator step on unit
// examples and their full, signed storage.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"

#include "random_data.hpp"
#include "so_quadruples_oracle.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace talvero::so_quadruples_tests {
namespace so_quadruples_test {
namespace {

using Vec = std::vector<double>;
using test::so::DetHamiltonian;
using test::so::DetState;

int parity(const int* p, int n) {
  int inv = 0;
  for (int x = 0; x < n; ++x)
    for (int y = x + 1; y < n; ++y) inv += p[x] > p[y];
  return inv % 2 ? -1 : 1;
}

// Every arrangement (v permuted, o permuted) of a rank-r tuple with its
// sign, visited as f(v', o', sign).
template <class F>
void arrangements(const int* v, const int* o, int r, F&& f) {
  int pv[6] = {0, 1, 2, 3, 4, 5}, po[6] = {0, 1, 2, 3, 4, 5};
  std::sort(pv, pv + r);
  do {
    std::sort(po, po + r);
    do {
      int vv[6], oo[6];
      for (int k = 0; k < r; ++k) {
        vv[k] = v[pv[k]];
        oo[k] = o[po[k]];
      }
      f(vv, oo, parity(pv, r) * parity(po, r));
    } while (std::next_permutation(po, po + r));
  } while (std::next_permutation(pv, pv + r));
}

std::size_t pos(const int* v, const int* o, int r, so_dims d) {
  std::size_t p = 0, s = 1;
  for (int k = 0; k < r; ++k, s *= std::size_t(d.nv)) p += std::size_t(v[k]) * s;
  for (int k = 0; k < r; ++k, s *= std::size_t(d.no)) p += std::size_t(o[k]) * s;
  return p;
}

// Visits the strictly increasing tuples of rank r as f(v, o).
template <class F>
void canonical(so_dims d, int r, F&& f) {
  int v[6], o[6];
  auto first = [](int* x, int r, int n) {
    for (int k = 0; k < r; ++k) x[k] = k;
    return r <= n;
  };
  auto next = [](int* x, int r, int n) {
    for (int k = r - 1; k >= 0; --k)
      if (x[k] < n - r + k) {
        ++x[k];
        for (int m = k + 1; m < r; ++m) x[m] = x[m - 1] + 1;
        return true;
      }
    return false;
  };
  if (!first(o, r, d.no) || !first(v, r, d.nv)) return;
  do {
    first(v, r, d.nv);
    do f(v, o);
    while (next(v, r, d.nv));
  } while (next(o, r, d.no));
}

// A complete antisymmetric rank-r excitation array with random canonical
// elements.
Vec random_excitations(so_dims d, int r, unsigned seed) {
  std::size_t n = 1;
  for (int k = 0; k < r; ++k) n *= std::size_t(d.no) * std::size_t(d.nv);
  Vec X(n, 0.0);
  const Vec g = test::random_values(n, seed);
  canonical(d, r, [&](const int* v, const int* o) {
    const double x = g[pos(v, o, r, d)];
    arrangements(v, o, r, [&](const int* vv, const int* oo, int s) { X[pos(vv, oo, r, d)] = s * x; });
  });
  return X;
}

double max_abs_of(const Vec& x) {
  double m = 0.0;
  for (double v : x) m = std::max(m, std::abs(v));
  return m;
}

// sum over the canonical elements of X times their determinants.
DetState state_of(const DetHamiltonian& h, const Vec& X, int r, so_dims d) {
  DetState psi;
  canonical(d, r, [&](const int* v, const int* o) {
    for (const auto& [det, s] : test::so::det_excited(h, v, o, r)) psi[det] += s * X[pos(v, o, r, d)];
  });
  return psi;
}

TEST(SpinOrbitalQuadruples, CouplingsFromDoublesAndTriplesMatchTheDeterminants) {
  test::init_runtime(16, 16);
  for (const so_dims d : {so_dims{4, 4}, so_dims{4, 5}, so_dims{5, 4}}) {
    SCOPED_TRACE(testing::Message() << "No=" << d.no << " Nv=" << d.nv);
    const DetHamiltonian h = test::so::random_det_hamiltonian(d.no, d.nv, 7u + unsigned(d.nv));
    const test::so::System s = h.blocks();
    const Vec c2 = random_excitations(d, 2, 11), c3 = random_excitations(d, 3, 12);
    DetState psi = state_of(h, c2, 2, d);
    for (const auto& [det, x] : state_of(h, c3, 3, d)) psi[det] += x;
    const DetState hpsi = test::so::det_apply_hn(h, psi);
    Vec R4(std::size_t(d.vvvv() * d.oooo()), 0.0);
    so_t4_add_t2_t2_product(R4.data(), c2.data(), s.Rvvoo.v.data(), d);
    so_t4_residual_from_t3(R4.data(), c3.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                           s.Rvvvo.v.data(), d);
    double worst = 0.0, biggest = 0.0;
    canonical(d, 4, [&](const int* v, const int* o) {
      const double ref = test::so::det_overlap(test::so::det_excited(h, v, o, 4), hpsi);
      biggest = std::max(biggest, std::abs(ref));
      worst = std::max(worst, std::abs(R4[pos(v, o, 4, d)] - ref));
      // The arrangements carry the signed copies.
      arrangements(v, o, 4, [&](const int* vv, const int* oo, int sg) {
        worst = std::max(worst, std::abs(R4[pos(vv, oo, 4, d)] - sg * R4[pos(v, o, 4, d)]));
      });
    });
    EXPECT_GT(biggest, 1e-3);
    EXPECT_LT(worst, 1e-12);
  }
}

// The canonical-element matrix of the quadruples-to-quadruples terms is the
// block of H_N over the quadruple determinants (element by element, hence
// with its eigenvalues).
TEST(SpinOrbitalQuadruples, LinearTermsAreTheQuadruplesBlockOfTheHamiltonian) {
  test::init_runtime(32, 16);
  const so_dims d{5, 5};
  const DetHamiltonian h = test::so::random_det_hamiltonian(d.no, d.nv, 29);
  const test::so::System s = h.blocks();
  std::vector<std::array<int, 8>> tuples;
  canonical(d, 4, [&](const int* v, const int* o) {
    tuples.push_back({v[0], v[1], v[2], v[3], o[0], o[1], o[2], o[3]});
  });
  ASSERT_EQ(tuples.size(), 25u);
  const std::size_t n4 = std::size_t(d.vvvv() * d.oooo());
  Vec T4(n4), S4(n4);
  double worst = 0.0, biggest = 0.0;
  for (const auto& q : tuples) {
    std::fill(T4.begin(), T4.end(), 0.0);
    arrangements(q.data(), q.data() + 4, 4,
                 [&](const int* vv, const int* oo, int sg) { T4[pos(vv, oo, 4, d)] = sg; });
    std::fill(S4.begin(), S4.end(), 0.0);
    so_t4_residual_t4_linear(S4.data(), T4.data(), s.Foo.v.data(), s.Fvv.v.data(), s.Roooo.v.data(),
                             s.Rvovo.v.data(), s.Rvvvv.v.data(), d);
    const DetState hq = test::so::det_apply_hn(h, test::so::det_excited(h, q.data(), q.data() + 4, 4));
    for (const auto& p : tuples) {
      const double ref = test::so::det_overlap(test::so::det_excited(h, p.data(), p.data() + 4, 4), hq);
      biggest = std::max(biggest, std::abs(ref));
      worst = std::max(worst, std::abs(S4[pos(p.data(), p.data() + 4, 4, d)] - ref));
    }
  }
  EXPECT_GT(biggest, 1.0);
  EXPECT_LT(worst, 1e-12);
}

// Unit examples of the doubles product: 576 non-zeros and the split signs;
// every element is written, zero at a repeated index.
TEST(SpinOrbitalQuadruples, DoublesProductUnitExamples) {
  test::init_runtime(16, 16);
  const so_dims d{4, 4};
  const std::size_t n2 = std::size_t(d.vvoo()), n4 = std::size_t(d.vvvv() * d.oooo());
  auto unit2 = [&](int a, int b, int i, int j) {
    Vec X(n2, 0.0);
    const int v[2] = {a, b}, o[2] = {i, j};
    arrangements(v, o, 2, [&](const int* vv, const int* oo, int sg) { X[pos(vv, oo, 2, d)] = sg; });
    return X;
  };
  const int c0[4] = {0, 1, 2, 3};
  Vec T4(n4, 5.0);
  T4[pos(c0, c0, 4, d)] = 0.0;
  so_t4_add_t2_t2_product(T4.data(), unit2(0, 1, 0, 1).data(), unit2(2, 3, 2, 3).data(), d);
  EXPECT_EQ(T4[pos(c0, c0, 4, d)], 1.0);
  const int v1[4] = {1, 0, 2, 3}, v2[4] = {3, 2, 1, 0};
  EXPECT_EQ(T4[pos(v1, c0, 4, d)], -1.0);
  EXPECT_EQ(T4[pos(v2, v2, 4, d)], 1.0);
  EXPECT_EQ(std::count_if(T4.begin(), T4.end(), [](double x) { return x != 0.0; }), 576);
  Vec U(n4, 0.0);
  so_t4_add_t2_t2_product(U.data(), unit2(0, 2, 0, 1).data(), unit2(1, 3, 2, 3).data(), d);
  EXPECT_EQ(U[pos(c0, c0, 4, d)], -1.0);
}

// The denominator step: canonical old value plus R4 / D, the signed copies,
// zeros at repeated indices; a vanishing denominator stops the run.
TEST(SpinOrbitalQuadruples, DenominatorUpdate) {
  test::init_runtime(16, 16);
  const so_dims d{4, 5};
  const std::size_t n4 = std::size_t(d.vvvv() * d.oooo());
  const Vec R4 = test::random_values(n4, 3), T0 = test::random_values(n4, 4);
  Vec Foo(std::size_t(d.oo()), 0.3), Fvv(std::size_t(d.vv()), -0.2);
  for (int i = 0; i < d.no; ++i) Foo[std::size_t(i) * (d.no + 1)] = -1.0 - 0.1 * i;
  for (int a = 0; a < d.nv; ++a) Fvv[std::size_t(a) * (d.nv + 1)] = 0.5 + 0.2 * a;
  Vec T4 = T0;
  const double shift = 0.25;
  so_t4_update_denominators(T4.data(), R4.data(), Foo.data(), Fvv.data(), shift, d);
  double worst = 0.0;
  std::size_t written = 0;
  canonical(d, 4, [&](const int* v, const int* o) {
    double den = shift;
    for (int k = 0; k < 4; ++k)
      den += Foo[std::size_t(o[k]) * (d.no + 1)] - Fvv[std::size_t(v[k]) * (d.nv + 1)];
    const std::size_t p = pos(v, o, 4, d);
    const double x = T0[p] + R4[p] / den;
    arrangements(v, o, 4, [&](const int* vv, const int* oo, int sg) {
      worst = std::max(worst, std::abs(T4[pos(vv, oo, 4, d)] - sg * x));
      ++written;
    });
  });
  EXPECT_LT(worst, 1e-14);
  // Everything else (a repeated index) is zero.
  const std::size_t nonzero = std::size_t(std::count_if(T4.begin(), T4.end(), [](double x) { return x != 0.0; }));
  EXPECT_EQ(nonzero, written);
  Vec Fz(std::size_t(d.vv()), 0.0), Oz(std::size_t(d.oo()), 0.0);
  const test::ChildResult r = test::run_in_child([&] {
    Vec T = T0;
    so_t4_update_denominators(T.data(), R4.data(), Oz.data(), Fz.data(), 0.0, d);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("an orbital-energy denominator of the quadruples amplitudes vanishes"),
            std::string::npos)
      << r.out;
}

TEST(SpinOrbitalQuadruples, TriplesFromQuadruplesMatchTheDeterminants) {
  test::init_runtime(16, 16);
  for (const so_dims d : {so_dims{4, 5}, so_dims{5, 4}}) {
    SCOPED_TRACE(testing::Message() << "No=" << d.no << " Nv=" << d.nv);
    const DetHamiltonian h = test::so::random_det_hamiltonian(d.no, d.nv, 41u + unsigned(d.nv));
    const test::so::System s = h.blocks();
    const Vec c4 = random_excitations(d, 4, 43);
    const DetState hpsi = test::so::det_apply_hn(h, state_of(h, c4, 4, d));
    Vec R3(std::size_t(d.vvvo() * d.oo()), 0.0);
    so_t3_residual_from_t4(R3.data(), c4.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                           s.Rvvvo.v.data(), d);
    double worst = 0.0, biggest = 0.0;
    canonical(d, 3, [&](const int* v, const int* o) {
      const double ref = test::so::det_overlap(test::so::det_excited(h, v, o, 3), hpsi);
      biggest = std::max(biggest, std::abs(ref));
      worst = std::max(worst, std::abs(R3[pos(v, o, 3, d)] - ref));
    });
    EXPECT_GT(biggest, 1e-3);
    EXPECT_LT(worst, 1e-12);
  }
}

// The scaled singles-triples product is x <Phi_Q| T1 T3 |ref> with the
// operators T1 = sum t(a,i) a+ i and T3 of the stored triples.
TEST(SpinOrbitalQuadruples, SinglesTriplesProductIsTheOperatorProduct) {
  test::init_runtime(32, 16);
  const so_dims d{5, 5};
  const DetHamiltonian h = test::so::random_det_hamiltonian(d.no, d.nv, 51);
  const Vec t1 = test::random_values(std::size_t(d.vo()), 52), t3 = random_excitations(d, 3, 53);
  const DetState psi3 = state_of(h, t3, 3, d);
  DetState psi;
  for (int i = 0; i < d.no; ++i)
    for (int a = 0; a < d.nv; ++a)
      test::so::det_add_string(psi, psi3, t1[std::size_t(a + d.nv * i)], {{d.no + a, true}, {i, false}});
  const double x = 0.7;
  Vec Q(std::size_t(d.vvvv() * d.oooo()), 3.0);
  canonical(d, 4, [&](const int* v, const int* o) { Q[pos(v, o, 4, d)] = 0.0; });
  so_t4_add_scaled_t1_t3_product(Q.data(), t1.data(), t3.data(), x, d);
  double worst = 0.0, biggest = 0.0;
  std::size_t nonzero = 0;
  canonical(d, 4, [&](const int* v, const int* o) {
    const double ref = x * test::so::det_overlap(test::so::det_excited(h, v, o, 4), psi);
    biggest = std::max(biggest, std::abs(ref));
    worst = std::max(worst, std::abs(Q[pos(v, o, 4, d)] - ref));
    nonzero += 576;
  });
  EXPECT_GT(biggest, 1e-2);
  EXPECT_LT(worst, 1e-13);
  // Every element outside the 576 copies of the canonical tuples is zero.
  EXPECT_EQ(std::size_t(std::count_if(Q.begin(), Q.end(), [](double q) { return q != 0.0; })), nonzero);
}

// The vvoo block carries a quintuple (all five occupied and virtual spin
// orbitals at (5,5): one determinant) into the triples, and a hextuple (one
// at (6,6)) into the quadruples: both equal <Phi|H_N|Psi> of the
// determinants, the hextuple being the product of the doubles and
// quadruples operators on the reference.
TEST(SpinOrbitalQuadruples, QuintupleAndHextupleCouplingsMatchTheDeterminants) {
  test::init_runtime(16, 16);
  {
    const so_dims d{5, 5};
    const DetHamiltonian h = test::so::random_det_hamiltonian(d.no, d.nv, 61);
    const test::so::System s = h.blocks();
    std::size_t n5 = 1;
    for (int k = 0; k < 5; ++k) n5 *= std::size_t(d.vo());
    Vec T5(n5, 0.0);
    const int all[5] = {0, 1, 2, 3, 4};
    const double t5 = 0.7;
    arrangements(all, all, 5, [&](const int* vv, const int* oo, int sg) { T5[pos(vv, oo, 5, d)] = sg * t5; });
    DetState psi;
    for (const auto& [det, x] : test::so::det_excited(h, all, all, 5)) psi[det] = t5 * x;
    const DetState hpsi = test::so::det_apply_hn(h, psi);
    Vec R3(std::size_t(d.vvvo() * d.oo()), 0.0);
    so_t3_residual_from_t5(R3.data(), T5.data(), s.Rvvoo.v.data(), d);
    double worst = 0.0, biggest = 0.0;
    canonical(d, 3, [&](const int* v, const int* o) {
      const double ref = test::so::det_overlap(test::so::det_excited(h, v, o, 3), hpsi);
      biggest = std::max(biggest, std::abs(ref));
      worst = std::max(worst, std::abs(R3[pos(v, o, 3, d)] - ref));
    });
    EXPECT_GT(biggest, 1e-3);
    EXPECT_LT(worst, 1e-13);
  }
  {
    const so_dims d{6, 6};
    const DetHamiltonian h = test::so::random_det_hamiltonian(d.no, d.nv, 71);
    const test::so::System s = h.blocks();
    const Vec t2 = random_excitations(d, 2, 72), t4 = random_excitations(d, 4, 73);
    DetState psi;
    const DetState psi4 = state_of(h, t4, 4, d);
    canonical(d, 2, [&](const int* v, const int* o) {
      test::so::det_add_string(psi, psi4, t2[pos(v, o, 2, d)],
                               {{d.no + v[0], true}, {d.no + v[1], true}, {o[1], false}, {o[0], false}});
    });
    // Only the hextuple part (every virtual occupied) reaches the
    // quadruples through the vvoo block alone.
    const int all[6] = {0, 1, 2, 3, 4, 5};
    const auto hex = test::so::det_excited(h, all, all, 6).begin()->first;
    DetState psi6;
    if (psi.count(hex)) psi6[hex] = psi.at(hex);
    const DetState hpsi = test::so::det_apply_hn(h, psi6);
    Vec R4(std::size_t(d.vvvv() * d.oooo()), 0.0);
    so_t4_residual_from_t2_t4(R4.data(), t2.data(), t4.data(), s.Rvvoo.v.data(), d);
    double worst = 0.0, biggest = 0.0;
    canonical(d, 4, [&](const int* v, const int* o) {
      const double ref = test::so::det_overlap(test::so::det_excited(h, v, o, 4), hpsi);
      biggest = std::max(biggest, std::abs(ref));
      worst = std::max(worst, std::abs(R4[pos(v, o, 4, d)] - ref));
    });
    EXPECT_GT(biggest, 1e-3);
    EXPECT_LT(worst, 1e-12);
  }
}

// The triples and doubles kernels of the operator products T1 T3 and X X
// equal the stored-quadruples route: the product formed as a quadruples
// array, then contracted into the triples (through Fvo, Rvooo, Rvvvo) or
// the doubles (through the vvoo block). Compared on distinct indices.
TEST(SpinOrbitalQuadruples, ProductKernelsEqualTheStoredQuadruplesRoute) {
  test::init_runtime(32, 16);
  for (const so_dims d : {so_dims{4, 5}, so_dims{5, 4}}) {
    SCOPED_TRACE(testing::Message() << "No=" << d.no << " Nv=" << d.nv);
    const DetHamiltonian h = test::so::random_det_hamiltonian(d.no, d.nv, 81u + unsigned(d.no));
    const test::so::System s = h.blocks();
    const Vec t1 = test::random_values(std::size_t(d.vo()), 82);
    const Vec t2 = random_excitations(d, 2, 83), t3 = random_excitations(d, 3, 84);
    const std::size_t n3 = std::size_t(d.vvvo() * d.oo()), n4 = std::size_t(d.vvvv() * d.oooo());
    auto distinct_diff = [&](const Vec& x, const Vec& y, int r) {
      double worst = 0.0;
      canonical(d, r, [&](const int* v, const int* o) {
        worst = std::max(worst, std::abs(x[pos(v, o, r, d)] - y[pos(v, o, r, d)]));
      });
      return worst;
    };
    // T1 T3 into the triples.
    Vec Q(n4, 0.0), A(n3, 0.0), B(n3, 0.0);
    so_t4_add_scaled_t1_t3_product(Q.data(), t1.data(), t3.data(), 1.0, d);
    so_t3_residual_from_t4(A.data(), Q.data(), s.Fvo.v.data(), s.Rvooo.v.data(), s.Rvvvo.v.data(), d);
    so_t3_residual_t1_t3(B.data(), t1.data(), t3.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                         s.Rvvvo.v.data(), 1.0, d);
    EXPECT_GT(max_abs_of(A), 1e-3);
    EXPECT_LT(distinct_diff(A, B, 3), 1e-12);
    // T1 T3 into the doubles.
    Vec D1(std::size_t(d.vvoo()), 0.0), D2(std::size_t(d.vvoo()), 0.0);
    so_t2_residual_from_t4(D1.data(), Q.data(), s.Rvvoo.v.data(), d);
    so_t2_residual_t1_t3(D2.data(), t1.data(), t3.data(), s.Rvvoo.v.data(), 1.0, d);
    EXPECT_GT(max_abs_of(D1), 1e-3);
    EXPECT_LT(distinct_diff(D1, D2, 2), 1e-12);
    // X X into the triples.
    std::fill(Q.begin(), Q.end(), 0.0);
    so_t4_add_t2_t2_product(Q.data(), t2.data(), t2.data(), d);
    std::fill(A.begin(), A.end(), 0.0);
    std::fill(B.begin(), B.end(), 0.0);
    so_t3_residual_from_t4(A.data(), Q.data(), s.Fvo.v.data(), s.Rvooo.v.data(), s.Rvvvo.v.data(), d);
    so_t3_residual_t2_t2(B.data(), t2.data(), t2.data(), s.Fvo.v.data(), s.Rvooo.v.data(),
                         s.Rvvvo.v.data(), 1.0, d);
    EXPECT_GT(max_abs_of(A), 1e-3);
    EXPECT_LT(distinct_diff(A, B, 3), 1e-12);
  }
}

} // namespace
}  // namespace so_quadruples_test
} // namespace talvero::so_quadruples_tests
