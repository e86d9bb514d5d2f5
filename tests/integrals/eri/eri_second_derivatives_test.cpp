// Four-centre second-derivative kernel: the 78 sums of the density
// contraction of an (atom, L) quartet against central differences of the
// first-derivative contraction (int2e_grad_density_contract) with the
// density held fixed, shells s to d with several shells and primitives per
// block, on four separate atoms and on shared ones; translational
// invariance of every centre column; the exchange of bra and ket; the
// primitive kernel, its screening and the operator records.
#include "integrals/eri/eri_derivatives.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace eri_second_derivatives_test {
namespace {

class EriSecondDerivatives : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(256, 4); }
};

// Shells s, p, d, two of each L, contraction depths 1 to 3.
shell_set_rec* rich_set() {
  return test::make_shell_set({{0, {{5.1, 0.3}, {1.3, 0.6}, {0.35, 0.4}}},
                               {0, {{0.9, 1.0}}},
                               {1, {{2.2, 0.5}, {0.6, 0.7}}},
                               {1, {{0.45, 1.0}}},
                               {2, {{1.4, 0.8}, {0.5, 0.4}}},
                               {2, {{0.7, 1.0}}}});
}

struct Molecule {
  std::vector<double> xyz = {0.1, -0.2, 0.3, 1.4, 0.5, -0.6, -0.7, 1.2, 0.9, 0.6, -1.1, -1.3};
  basis_rec* basis = nullptr;
  Molecule(const shell_set_rec* set, int natom) {
    xyz.resize(3 * natom);
    std::vector<int> index(natom, 0);
    const shell_set_rec* const sets[1] = {set};
    basis = bas_build(natom, index.data(), sets, xyz.data());
  }
};

// (a b | c d): atoms and angular momenta.
struct Quartet {
  int atom[4];
  int L[4];
};

struct List {
  prim_pair_rec* head = nullptr;
  int n = 0;
};

// (first atom x, L1; second atom y, L2) with the first (order 1, 7 sets)
// or second (order 2, 28 sets) derivative expansions.
List make_list(const basis_rec* basis, int x, int L1, int y, int L2, int order) {
  List l;
  const shell_set_rec* s1 = basis->sets[x];
  const shell_set_rec* s2 = basis->sets[y];
  const double* p1 = basis->coords + 3 * x;
  const double* p2 = basis->coords + 3 * y;
  gint_pairs_lblock(&l.head, &l.n, s1, s2, p1, p2, 0.0, L1, L2, order, order == 2 ? 28 : 7);
  if (l.n == 0) return l;
  if (order == 2)
    gint_pairexp_hess(l.head, s1, s2, p1, p2, l.n, 0.0, L1, L2);
  else
    gint_pairexp_grad(l.head, s1, s2, p1, p2, l.n, 0.0, L1, L2);
  return l;
}

std::size_t block_size(const basis_rec* basis, const Quartet& q) {
  std::size_t n = 1;
  for (int x = 0; x < 4; ++x)
    n *= static_cast<std::size_t>(basis->sets[q.atom[x]]->l_count[q.L[x]]) * (2 * q.L[x] + 1);
  return n;
}

// Sums of the first (12) or second (78) derivative contraction; bra (d, c),
// ket (b, a).
std::vector<double> sums(const basis_rec* basis, const Quartet& q, const std::vector<double>& D,
                         int order, const double* op = nullptr) {
  const auto& A = q.atom;
  const auto& L = q.L;
  std::vector<double> out(order == 2 ? 78 : 12, 0.0);
  const List ket = make_list(basis, A[1], L[1], A[0], L[0], order);
  const List bra = make_list(basis, A[3], L[3], A[2], L[2], order);
  const shell_set_rec* const* S = basis->sets;
  if (order == 2)
    int2e_hess_density_contract(D.data(), out.data(), op, bra.head, ket.head, S[A[3]], S[A[2]],
                                S[A[1]], S[A[0]], bra.n, ket.n, L[3], L[2], L[1], L[0], 0.0);
  else
    int2e_grad_density_contract(D.data(), out.data(), op, bra.head, ket.head, S[A[3]], S[A[2]],
                                S[A[1]], S[A[0]], bra.n, ket.n, L[3], L[2], L[1], L[0], 0.0);
  if (ket.head != nullptr)
    mem(ket.head, 0, -1);
  else if (bra.head != nullptr)
    mem(bra.head, 0, -1);
  return out;
}

// The symmetric 12 x 12 matrix over the centres d, c, b, a of the 78 sums.
std::vector<double> full_matrix(const std::vector<double>& v) {
  std::vector<double> F(144, 0.0);
  const auto put = [&](int r, int s, double x) { F[12 * r + s] = F[12 * s + r] = x; };
  for (int k = 0; k < 4; ++k) {
    int at = 6 * k;
    for (int u = 0; u < 3; ++u)
      for (int w = 0; w <= u; ++w) put(3 * k + u, 3 * k + w, v[at++]);
  }
  const int blocks[6][3] = {{0, 1, 24}, {0, 2, 33}, {1, 2, 42}, {0, 3, 51}, {1, 3, 60}, {2, 3, 69}};
  for (const auto& b : blocks)
    for (int q = 0; q < 3; ++q)
      for (int p = 0; p < 3; ++p) put(3 * b[0] + p, 3 * b[1] + q, v[b[2] + 3 * q + p]);
  return F;
}

double largest(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s = std::max(s, std::fabs(x));
  return s;
}

// Every centre column sums to zero over the four centres.
void expect_translation_invariance(const std::vector<double>& F) {
  const double scale = largest(F);
  for (int col = 0; col < 12; ++col)
    for (int p = 0; p < 3; ++p) {
      double s = 0.0;
      for (int i = 0; i < 4; ++i) s += F[12 * (3 * i + p) + col];
      EXPECT_NEAR(s, 0.0, 1e-11 * scale) << "column " << col << " direction " << p;
    }
}

// Atom-level second derivatives of the quartet from the 78 sums against
// central differences of the atom gradient of the first-derivative
// contraction, every coordinate of every atom of the quartet.
void expect_matches_differences(Molecule& m, const Quartet& q, const std::vector<double>& D) {
  const auto F = full_matrix(sums(m.basis, q, D, 2));
  const int centre_atom[4] = {q.atom[3], q.atom[2], q.atom[1], q.atom[0]}; // d, c, b, a
  const double scale = largest(F);
  ASSERT_GT(scale, 1e-6);
  expect_translation_invariance(F);
  const int natom = static_cast<int>(m.xyz.size() / 3);
  const double h = 1e-4;
  for (int A = 0; A < natom; ++A)
    for (int c = 0; c < 3; ++c) {
      double& coord = m.xyz[3 * A + c];
      const double keep = coord;
      std::vector<double> g[4];
      const double steps[4] = {h, -h, 2 * h, -2 * h};
      for (int k = 0; k < 4; ++k) {
        coord = keep + steps[k];
        g[k] = sums(m.basis, q, D, 1);
      }
      coord = keep;
      for (int B = 0; B < natom; ++B)
        for (int b = 0; b < 3; ++b) {
          double fd = 0.0, an = 0.0;
          for (int i = 0; i < 4; ++i) {
            if (centre_atom[i] != B) continue;
            const int x = 3 * i + b;
            fd += (8 * (g[0][x] - g[1][x]) - (g[2][x] - g[3][x])) / (12 * h);
            for (int j = 0; j < 4; ++j)
              if (centre_atom[j] == A) an += F[12 * (3 * i + b) + 3 * j + c];
          }
          EXPECT_NEAR(an, fd, 1e-9 * scale) << "atoms " << B << " " << A << " coords " << b << " "
                                            << c;
        }
    }
}

TEST_F(EriSecondDerivatives, DensityContractionMatchesDifferencesOfTheGradientContraction) {
  shell_set_rec* set = rich_set();
  struct Case {
    int natom;
    Quartet q;
  };
  const std::vector<Case> cases = {
      // Four separate atoms.
      {4, {{0, 1, 2, 3}, {0, 0, 0, 0}}},
      {4, {{0, 1, 2, 3}, {1, 0, 0, 0}}},
      {4, {{0, 1, 2, 3}, {0, 1, 0, 0}}},
      {4, {{0, 1, 2, 3}, {0, 0, 1, 0}}},
      {4, {{0, 1, 2, 3}, {0, 0, 0, 1}}},
      {4, {{0, 1, 2, 3}, {1, 1, 1, 1}}},
      {4, {{0, 1, 2, 3}, {2, 1, 0, 1}}},
      {4, {{0, 1, 2, 3}, {0, 2, 2, 1}}},
      {4, {{0, 1, 2, 3}, {2, 2, 2, 2}}},
      // Shared and coincident centres.
      {2, {{0, 0, 1, 1}, {1, 1, 2, 0}}},
      {2, {{1, 0, 1, 0}, {2, 2, 0, 1}}},
      {2, {{0, 1, 1, 1}, {0, 2, 1, 2}}},
      {3, {{2, 0, 1, 2}, {1, 0, 2, 1}}},
      {1, {{0, 0, 0, 0}, {2, 1, 1, 0}}},
  };
  unsigned seed = 21;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "atoms " << c.q.atom[0] << c.q.atom[1] << c.q.atom[2]
                                      << c.q.atom[3] << " L " << c.q.L[0] << c.q.L[1] << c.q.L[2]
                                      << c.q.L[3]);
    Molecule m(set, c.natom);
    const auto D = test::random_values(block_size(m.basis, c.q), seed++);
    expect_matches_differences(m, c.q, D);
  }
  mem(set, 0, -1);
}

// Swapping the bra and the ket (density transposed) moves the bra-bra
// blocks to the ket-ket places and turns each cross block into the
// transpose of its counterpart; the two orders take the cross sums on
// different sides (e != f).
TEST_F(EriSecondDerivatives, SwappingBraAndKetTransposesTheBlocks) {
  shell_set_rec* set = rich_set();
  Molecule m(set, 4);
  const Quartet q{{0, 1, 2, 3}, {2, 1, 0, 1}};
  const Quartet w{{2, 3, 0, 1}, {0, 1, 2, 1}};
  const auto D = test::random_values(block_size(m.basis, q), 5);
  const shell_set_rec* const* S = m.basis->sets;
  int n[4], comp[4];
  for (int x = 0; x < 4; ++x) {
    n[x] = S[q.atom[x]]->l_count[q.L[x]];
    comp[x] = 2 * q.L[x] + 1;
  }
  const int e = comp[0] * comp[1], f = comp[2] * comp[3];
  std::vector<double> Dt(D.size());
  for (int sa = 0; sa < n[0]; ++sa)
    for (int sb = 0; sb < n[1]; ++sb)
      for (int sc = 0; sc < n[2]; ++sc)
        for (int sd = 0; sd < n[3]; ++sd) {
          const std::size_t from = ((sa * n[1] + sb) * n[2] + sc) * n[3] + sd;
          const std::size_t to = ((sc * n[3] + sd) * n[0] + sa) * n[1] + sb;
          for (int k = 0; k < e; ++k)
            for (int j = 0; j < f; ++j) Dt[to * e * f + j * e + k] = D[from * e * f + k * f + j];
        }
  const auto v = sums(m.basis, q, D, 2);
  const auto t = sums(m.basis, w, Dt, 2);
  const double scale = largest(v);
  ASSERT_GT(scale, 1e-6);
  const auto near = [&](int a, int b) { EXPECT_NEAR(t[a], v[b], 1e-12 * scale) << a << " " << b; };
  for (int x = 0; x < 12; ++x) {
    near(x, 12 + x);
    near(12 + x, x);
  }
  for (int x = 0; x < 9; ++x) {
    near(24 + x, 69 + x);
    near(69 + x, 24 + x);
  }
  // Cross blocks (A1, A3), (A2, A3), (A1, A4), (A2, A4) of the swapped
  // call against the transposes of (A1, A3), (A1, A4), (A2, A3), (A2, A4).
  const int from[4] = {33, 51, 42, 60}, to[4] = {33, 42, 51, 60};
  for (int b = 0; b < 4; ++b)
    for (int qq = 0; qq < 3; ++qq)
      for (int p = 0; p < 3; ++p) near(to[b] + 3 * qq + p, from[b] + 3 * p + qq);
  mem(set, 0, -1);
}

// One primitive couple: the primitive kernel equals the one-record
// contraction, and a threshold at the couple's bound leaves the sum as it
// was.
TEST_F(EriSecondDerivatives, PrimitiveKernelAgreesAndScreens) {
  shell_set_rec* set = test::make_shell_set({{1, {{0.8, 1.0}}}, {2, {{1.3, 1.0}}}});
  Molecule m(set, 4);
  const Quartet q{{0, 1, 2, 3}, {1, 2, 2, 1}};
  const auto D = test::random_values(block_size(m.basis, q), 3);
  const auto want = sums(m.basis, q, D, 2);
  const List ket = make_list(m.basis, 1, 2, 0, 1, 2);
  const List bra = make_list(m.basis, 3, 1, 2, 2, 2);
  ASSERT_EQ(ket.n, 1);
  ASSERT_EQ(bra.n, 1);
  std::vector<double> got(78, 0.0);
  int2e_hess_prim_kernel(got.data(), D.data(), nullptr, bra.head, ket.head, 15, 15, 0.0);
  const double scale = largest(want);
  ASSERT_GT(scale, 1e-6);
  for (int x = 0; x < 78; ++x) EXPECT_NEAR(got[x], want[x], 1e-13 * scale) << x;
  const double bound =
      std::fabs(std::sqrt(bra.head->p * ket.head->p / (bra.head->p + ket.head->p)) * bra.head->K *
                ket.head->K / kTwoPi52);
  std::vector<double> kept(78, 0.25);
  int2e_hess_prim_kernel(kept.data(), D.data(), nullptr, bra.head, ket.head, 15, 15, bound);
  for (double v : kept) EXPECT_EQ(v, 0.25);
  mem(ket.head, 0, -1);
  mem(set, 0, -1);
}

// erfc(sqrt(w) r)/r (E = 1, F = -1) plus erf(sqrt(w) r)/r (E = 0, F = 1) is
// 1/r; the long-range part alone differs from it.
TEST_F(EriSecondDerivatives, OperatorRecordsSplitTheCoulombOperator) {
  shell_set_rec* set = rich_set();
  Molecule m(set, 4);
  const Quartet q{{0, 1, 2, 3}, {1, 2, 0, 1}};
  const auto D = test::random_values(block_size(m.basis, q), 8);
  const double sr[3] = {0.4, 1.0, -1.0}, lr[3] = {0.4, 0.0, 1.0};
  const auto h0 = sums(m.basis, q, D, 2);
  const auto h1 = sums(m.basis, q, D, 2, sr);
  const auto h2 = sums(m.basis, q, D, 2, lr);
  const double scale = largest(h0);
  for (int x = 0; x < 78; ++x) {
    EXPECT_NEAR(h1[x] + h2[x], h0[x], 1e-12 * scale) << x;
    EXPECT_GT(std::fabs(h2[x] - h0[x]), 1e-9 * scale) << x;
  }
  mem(set, 0, -1);
}

} // namespace
}  // namespace eri_second_derivatives_test
} // namespace talvero
