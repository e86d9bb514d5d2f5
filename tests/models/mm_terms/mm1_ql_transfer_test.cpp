// Theory MM_1 environment-dependent charge transfer: conservation, the
// single-partner and w = 0 limits, and the total charge derivatives (with
// the environment moments moving), G_A, X, gradient and Hessian against
// finite differences.
#include "models/mm_terms/mm1_charge_transfer.hpp"
#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_environment.hpp"

#include "mm_term_fixtures.hpp"
#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace talvero::mm1_ql_transfer_test {
namespace {

// "ql" and "tb" entries of both forms (direction-only k = 1 and profiled),
// with w = 1, w = 0 and a fractional w, bonded and near.
const char *const kParams = R"(ta
  1 H
  6 C
  8 O
fa { r0 } H 6.0 C 7.0 O 6.5
ql { q1 q2 q3 w a o k } O 1 H 0.2 0.3 -0.1 1 0 0 1  H 1 O -0.4 0.25 0.15 0.6 1.0 1.9 0
ql { q1 q2 q3 w a o k } C 1 H 0.35 -0.2 0.1 1 1.1 2.1 0  C 1 O 0.15 0.4 0.3 0 0 0 1
ql { q1 q2 q3 w a o k } O 1 C -0.25 0.1 0.2 1 0.8 2.3 0  O 0 H 0.1 -0.3 0.2 1 1.2 2.0 0
tb { c1 c2 c3 a o k } O 1 H 0.7 -0.4 0.3 0 0 1 H 1 O 0.5 0.6 -0.2 1.1 1.8 0
tb { c1 c2 c3 a o k } C 1 H -0.3 0.8 0.5 0.9 2.0 0 C 1 O 0.6 0.2 -0.7 0 0 1
tb { c1 c2 c3 a o k } O 1 C 0.4 -0.5 0.9 1.2 2.4 0 O 0 H 0.3 0.7 0.2 1.0 2.2 0
)";

// The transfer depends on environment moments, so evaluation takes two steps: moments() computes A
// from a geometry, then charges() turns a geometry and an A into charges. Keeping the steps apart
// lets a test either move A with the atoms or hold it fixed.
class MmQlTransferMm1 : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    ASSERT_NE(r, nullptr);
    const int H = test::mm_type_of(r, "H"), C = test::mm_type_of(r, "C"),
              O = test::mm_type_of(r, "O");
    mol.add(C, 0.0, 0.0, 0.0);
    mol.add(O, 2.65, 0.1, -0.1);
    mol.add(H, 3.3, 1.7, 0.3);
    mol.add(H, -0.7, 1.9, 0.2);
    mol.add(H, -0.6, -1.0, 1.6);
    mol.add(H, 4.1, -1.9, 0.8);
    const int co = mm_bond_rank(r, C, O, 1), oh = mm_bond_rank(r, O, H, 1),
              ch = mm_bond_rank(r, C, H, 1);
    mol.bonds = {{0, 1, co}, {1, 2, oh}, {0, 3, ch}, {0, 4, ch}};
    mol.near = {{1, 5}, {2, 5}};
    // Highest moment rank per atom, in atom order. Rank 0 on atom 3 means that this hydrogen owns
    // no moments, though it can still be the partner of another atom.
    Lt = {3, 2, 1, 0, 2, 1};
    for (int l : Lt)
      Qt += l > 0 ? (l + 1) * (l + 1) - 1 : 0;
    phi = {0.3, -0.7, 0.45, 0.2, -0.15, -0.35};
  }
  // Environment moments and (optionally) their derivatives at x.
  std::vector<double> moments(const std::vector<double> &x, std::vector<double> *dA = nullptr) {
    test::MmTermMolecule m = mol;
    m.x = x;
    const int n = m.n();
    // S and dS are work arrays for the moment call and are dropped on return. dS has 3n * 3n = 324
    // values, three components per atom for each of the 18 coordinates.
    std::vector<double> A(Qt, 0.0), S(n * 3, 0.0), dS(9 * n * n, 0.0);
    mm_environment_io io;
    io.A = A.data();
    io.S = S.data();
    io.Lt = Lt.data();
    // The pointer is taken after assign, which may reallocate the vector. Without dA the
    // derivative pointers stay unset and just the moments are requested.
    if (dA) {
      dA->assign(3 * n * Qt, 0.0);
      io.dA = dA->data();
      io.dS = dS.data();
    }
    mm_tb_moments_mm1(io, m.lists(r));
    return A;
  }
  std::vector<double> charges(const std::vector<double> &x, const std::vector<double> &A) {
    test::MmTermMolecule m = mol;
    m.x = x;
    // The charges start at zero, so the result is the transfer alone and its sum should be zero.
    std::vector<double> q(m.n(), 0.0);
    mm_ql_term_io io;
    io.q = q.data();
    io.A = A.data();
    io.Lt = Lt.data();
    mm_ql_term_mm1(io, m.lists(r));
    return q;
  }
  mmdata_rec *r = nullptr;
  test::MmTermMolecule mol;
  std::vector<int> Lt;
  int Qt = 0;
  std::vector<double> phi;
};

TEST_F(MmQlTransferMm1, ConservesChargeAndMovesIt) {
  const std::vector<double> A = moments(mol.x), q = charges(mol.x, A);
  EXPECT_NEAR(std::accumulate(q.begin(), q.end(), 0.0), 0.0, 1e-12);
  // Zero charges throughout would satisfy the conservation check, so some movement is required as
  // well.
  double moved = 0.0;
  for (double v : q)
    moved += std::fabs(v);
  EXPECT_GT(moved, 1e-3);
}

TEST_F(MmQlTransferMm1, SinglePartnerLimits) {
  // One O-H pair: with w = 1 the site's moments are the partner's own
  // block and nothing moves; with w = 0 the full moments are used.
  const int H = test::mm_type_of(r, "H"), O = test::mm_type_of(r, "O");
  test::MmTermMolecule m;
  m.add(O, 0.0, 0.0, 0.0);
  m.add(H, 1.1, 1.3, -0.4);
  m.bonds = {{0, 1, mm_bond_rank(r, O, H, 1)}};
  // Only O carries moments, 3 of rank 1 and 5 of rank 2. With rank 0 on H, the H 1 O entry has no
  // moments to act on, and the expected values involve O's side alone.
  std::vector<int> lt = {2, 0};
  std::vector<double> A(8, 0.0);
  mm_environment_io env;
  env.A = A.data();
  env.Lt = lt.data();
  mm_tb_moments_mm1(env, m.lists(r));
  std::vector<double> q(2, 0.0);
  mm_ql_term_io io;
  io.q = q.data();
  io.A = A.data();
  io.Lt = lt.data();
  mm_ql_term_mm1(io, m.lists(r));
  EXPECT_NEAR(q[0], 0.0, 1e-15);
  EXPECT_NEAR(q[1], 0.0, 1e-15);
  // The same pair with w = 0: e = B . A, B the ql-weighted direction
  // block, which for k = 1 is the tb block rescaled rank by rank.
  const mm_kind_desc ql = *mm_param_kind(r, MM_QL);
  // The entry is looked up with O as owner, since O 1 H and H 1 O are separate entries with
  // different values.
  double *c = const_cast<double *>(mm_owner_entry(ql, mm_pair_bond_class(r, O, H, 1), O, H).v);
  // The values follow the header q1 q2 q3 w, so index 3 is w. The change is made in the record
  // itself, which the next call reads through m.lists(r).
  c[3] = 0.0;
  // q is not cleared between the two calls. The first one left it at zero within 1e-15, so the
  // second result can be compared directly.
  mm_ql_term_mm1(io, m.lists(r));
  double e = 0.0;
  // Ratios of the ql to the tb coefficients of O 1 H: 0.2 / 0.7 = 0.286 for rank 1 and 0.3 / -0.4
  // = -0.75 for rank 2. Multiplying a rank of A by its ratio replaces the tb weight by the ql
  // weight; q3 plays no part because O stops at rank 2.
  const double w[2] = {0.2 / 0.7, 0.3 / -0.4};
  // Rank l starts at l * l - 1, so rank 1 takes slots 0 to 2 and rank 2 takes slots 3 to 7, which
  // fills the 8 values.
  for (int l = 1; l <= 2; ++l)
    for (int k = 0; k < 2 * l + 1; ++k)
      e += w[l - 1] * A[l * l - 1 + k] * A[l * l - 1 + k];
  EXPECT_NEAR(q[0], e, 1e-13);
  EXPECT_NEAR(q[1], -e, 1e-13);
}

TEST_F(MmQlTransferMm1, TotalChargeDerivativesAgainstFiniteDifferences) {
  const int n = mol.n();
  std::vector<double> dA;
  // The moment derivatives must be ready before the charge call, which needs them to include the
  // movement of A in dq.
  const std::vector<double> A = moments(mol.x, &dA);
  std::vector<double> dq(3 * n * n, 0.0);
  mm_ql_term_io io;
  io.dq = dq.data();
  io.A = A.data();
  io.dA = dA.data();
  io.Lt = Lt.data();
  mm_ql_term_mm1(io, mol.lists(r));
  // The reference recomputes the moments at each displaced geometry. Reusing A would drop the part
  // of dq that comes through dA.
  test::mm_expect_close(
      dq,
      test::mm_fd_jacobian([&](const std::vector<double> &x) { return charges(x, moments(x)); },
                           mol.x),
      1e-8, "dq");
}

TEST_F(MmQlTransferMm1, DerivativePassAtFixedMomentsAgainstFiniteDifferences) {
  const int n = mol.n(), M = 3 * n;
  const std::vector<double> A0 = moments(mol.x);
  // Weighting the charges with fixed potentials gives one scalar whose derivatives are the outputs
  // of the pass. phi has to vary between atoms, because conservation would make the sum zero for a
  // constant phi.
  auto energy = [&](const std::vector<double> &x, const std::vector<double> &A) {
    const std::vector<double> q = charges(x, A);
    return std::inner_product(q.begin(), q.end(), phi.begin(), 0.0);
  };
  // The pass reads A0 whatever x is, so gradient, Hessian and GA are partial derivatives at fixed
  // moments. GA is requested on every call and returned; the others are optional.
  auto pass = [&](const std::vector<double> &x, std::vector<double> *g, std::vector<double> *H,
                  std::vector<double> *X) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> GA(Qt, 0.0);
    mm_ql_term_io io;
    io.gradient = g ? g->data() : nullptr;
    io.hessian = H ? H->data() : nullptr;
    io.phi = phi.data();
    io.GA = GA.data();
    io.X = X ? X->data() : nullptr;
    io.A = A0.data();
    io.Lt = Lt.data();
    mm_ql_term_mm1(io, m.lists(r));
    return GA;
  };
  // With M = 18 and Qt = 37, X holds 666 mixed derivatives, one for each pair of a coordinate and
  // a moment component.
  std::vector<double> g(M, 0.0), H(M * (M + 1) / 2, 0.0), X(M * Qt, 0.0);
  const std::vector<double> GA = pass(mol.x, &g, &H, &X);
  // Each moment component is shifted alone by 1e-3 either way. Linearity in A makes the difference
  // quotient exact up to rounding, which allows the tight relative tolerance.
  for (int c = 0; c < Qt; ++c) {
    std::vector<double> p = A0, m = A0;
    p[c] += 1e-3; // the energy is linear in A
    m[c] -= 1e-3;
    EXPECT_NEAR(GA[c], (energy(mol.x, p) - energy(mol.x, m)) / 2e-3, 1e-10 * (1 + std::fabs(GA[c])))
        << c;
  }
  for (int k = 0; k < M; ++k)
    EXPECT_NEAR(g[k],
                test::mm_coordinate_difference(
                    [&](const std::vector<double> &x) { return energy(x, A0); }, mol.x, k),
                1e-8)
        << k;
  // The Hessian reference is the difference of analytic gradients, so this check relies on the
  // gradient that the loop above compares with the energy.
  const std::vector<double> fg = test::mm_fd_jacobian(
      [&](const std::vector<double> &x) {
        std::vector<double> gx(M, 0.0);
        pass(x, &gx, nullptr, nullptr);
        return gx;
      },
      mol.x);
  for (int a = 0; a < M; ++a)
    for (int b = 0; b <= a; ++b)
      EXPECT_NEAR(test::packed_at(H, a, b), fg[a + M * b], 1e-7) << a << "," << b;
  // X is the change of GA with the coordinates while A0 stays fixed, so differencing the GA
  // returned by the pass gives its reference.
  test::mm_expect_close(
      X,
      test::mm_fd_jacobian_rows(
          [&](const std::vector<double> &x) { return pass(x, nullptr, nullptr, nullptr); }, mol.x),
      1e-8, "mixed coordinate-moment derivatives");
}

} // namespace
} // namespace talvero::mm1_ql_transfer_test
