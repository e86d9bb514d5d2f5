// Density kernels of the level-blocked determinant CI against sums built
// determinant by determinant from bit-string operators; the reference
// completion; the Hamiltonian block kernel against the operator-built
// Hamiltonian.
#include "correlation/ci/ci_density_kernels.hpp"

#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "random_data.hpp"
#include "test_support.hpp"
#include "ci_reference.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

namespace talvero {
namespace ci_density_kernels_test {
namespace {

using test::ci_pack;

// A length mismatch ends only this helper, because ASSERT_EQ returns from the function it stands
// in; the calling test goes on to its next comparison.
void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tol) << "element " << k;
}

// K caps the sum of the alpha level p and the beta level q. With 2 + 2 electrons in 4 orbitals
// each spin reaches level 2, so K = 4 is the complete space; with 2 + 2 in 5 orbitals K = 3 leaves
// out block (2,2).
struct Case {
  int na, nb, n, K;
};
// Closed-shell and high-spin spaces, complete and truncated.
const Case kSpaces[] = {{2, 2, 4, 4}, {3, 1, 5, 3}, {2, 1, 5, 2}, {2, 2, 5, 3}};

// Partner level offsets and arrays of the classes (1 alpha, 2 beta, 4 two).
struct ClassInfo {
  // With the y block at levels (p, q), the x block lies at (p + dp, q + dq).
  int dp, dq, mask;
  // Weight of x[J] * y[I] in the reference sums: 2 where the table has no class with the opposite
  // offsets, 1 for a block paired with itself and for the last two rows, which are each other's
  // reverse.
  double factor; // vector-pair factor
};
// The row number is the class number that call_vector and call_matrix switch on, so rows and cases
// must keep the same order.
const ClassInfo kClasses[] = {{0, 0, 7, 1.0},  {-1, 0, 5, 2.0},  {0, -1, 6, 2.0},
                              {-2, 0, 4, 2.0}, {-1, -1, 4, 2.0}, {0, -2, 4, 2.0},
                              {1, -1, 4, 1.0}, {-1, 1, 4, 1.0}};

// A kernel is handed only some of the three arrays. The others keep the caller's fill, so the
// comparison then also requires their reference sums to vanish.
void call_vector(int c, const double* x, const double* y, double* a, double* b, double* P, int na,
                 int nb, int n, int p, int q) {
  switch (c) {
  case 0: dci_vdens_same_block(x, y, a, b, P, na, nb, n, p, q); break;
  case 1: dci_vdens_alpha_down1(x, y, a, P, na, nb, n, p, q); break;
  case 2: dci_vdens_beta_down1(x, y, b, P, na, nb, n, p, q); break;
  case 3: dci_vdens_alpha_down2(x, y, P, na, nb, n, p, q); break;
  case 4: dci_vdens_both_down1(x, y, P, na, nb, n, p, q); break;
  case 5: dci_vdens_beta_down2(x, y, P, na, nb, n, p, q); break;
  case 6: dci_vdens_alpha_up_beta_down(x, y, P, na, nb, n, p, q); break;
  default: dci_vdens_alpha_down_beta_up(x, y, P, na, nb, n, p, q); break;
  }
}

// Class 7 has no case of its own and would fall into the default, the kernel of class 6, so the
// caller has to leave it out.
void call_matrix(int c, const double* G, double* a, double* b, double* P, int na, int nb, int n,
                 int p, int q) {
  switch (c) {
  case 0: dci_mdens_same_block(G, a, b, P, na, nb, n, p, q); break;
  case 1: dci_mdens_alpha_down1(G, a, P, na, nb, n, p, q); break;
  case 2: dci_mdens_beta_down1(G, b, P, na, nb, n, p, q); break;
  case 3: dci_mdens_alpha_down2(G, P, na, nb, n, p, q); break;
  case 4: dci_mdens_both_down1(G, P, na, nb, n, p, q); break;
  case 5: dci_mdens_beta_down2(G, P, na, nb, n, p, q); break;
  default: dci_mdens_alpha_up_beta_down(G, P, na, nb, n, p, q); break;
  }
}

// Every kernel of both families, for every non-empty block pair of its
// class, equals the normal-ordered sums over the same determinant pairs;
// values already in the arrays survive.
TEST(CiDensityKernels, EveryKernelMatchesDeterminantSums) {
  for (const Case& s : kSpaces) {
    SCOPED_TRACE(testing::Message() << s.na << "," << s.nb << " in " << s.n << " K=" << s.K);
    const test::LevelBasis L = test::level_basis(s.na, s.nb, s.n, s.K);
    const int NK = static_cast<int>(L.bits.size()), g = s.n * (s.n + 1) / 2;
    const std::vector<double> x = test::random_vec(NK, 3), y = test::random_vec(NK, 4);
    const int* A = L.tables.alpha_count();
    const int* B = L.tables.beta_count();
    int calls = 0;
    for (int p = 0; p <= s.K; ++p)
      for (int q = 0; p + q <= s.K; ++q) {
        // Some levels cannot be reached: three alpha electrons in five orbitals find only two
        // empty ones, so no alpha string has level 3.
        if (A[p] * B[q] == 0) continue;
        for (int c = 0; c < 8; ++c) {
          const ClassInfo& k = kClasses[c];
          const int pp = p + k.dp, qq = q + k.dq;
          // The sign tests stand first so that A and B are never read at a negative level; the
          // test of the sum then keeps both levels at or below K.
          if (pp < 0 || qq < 0 || pp + qq > s.K || A[pp] * B[qq] == 0) continue;
          SCOPED_TRACE(testing::Message() << "block " << p << "," << q << " class " << c);
          ++calls;
          const int c0 = L.tables.offset(p, q), r0 = L.tables.offset(pp, qq);
          const int nc = A[p] * B[q], nr = A[pp] * B[qq];
          // The callback receives positions in the whole level space, so x and y are indexed
          // without offsets, while the kernels get pointers to the start of their blocks.
          const test::NormalSums ref = test::normal_ordered_sums(
              L, pp, qq, p, q, [&](int J, int I) { return k.factor * x[J] * y[I]; });
          // A kernel that overwrote its elements instead of adding to them would come out 0.5 too
          // low once the fill is subtracted.
          std::vector<double> a(g, 0.5), b(g, 0.5), P(static_cast<std::size_t>(g) * (g + 1) / 2, 0.5);
          call_vector(c, x.data() + r0, y.data() + c0, a.data(), b.data(), P.data(), s.na, s.nb, s.n, p, q);
          for (double& v : a) v -= 0.5;
          for (double& v : b) v -= 0.5;
          for (double& v : P) v -= 0.5;
          expect_near(a, ref.a, 1e-12);
          expect_near(b, ref.b, 1e-12);
          expect_near(P, ref.two, 1e-12);
          if (c == 7) continue;
          const std::vector<double> G = test::random_vec(static_cast<std::size_t>(nr) * nc, 11 + c);
          // G is stored by columns with nr rows, the row belonging to the partner block. The class
          // factor is not applied here: the matrix kernels must take G as it stands.
          const test::NormalSums mref = test::normal_ordered_sums(
              L, pp, qq, p, q, [&](int J, int I) { return G[(J - r0) + nr * (I - c0)]; });
          std::fill(a.begin(), a.end(), 0.0);
          std::fill(b.begin(), b.end(), 0.0);
          std::fill(P.begin(), P.end(), 0.0);
          call_matrix(c, G.data(), a.data(), b.data(), P.data(), s.na, s.nb, s.n, p, q);
          expect_near(a, mref.a, 1e-12);
          expect_near(b, mref.b, 1e-12);
          expect_near(P, mref.two, 1e-12);
        }
      }
    // Guards against a loop whose skips leave hardly any kernel call to compare.
    EXPECT_GT(calls, 8);
  }
}

// Small worked cases: the elements each kernel changes, by hand (array 0
// alpha, 1 beta, 2 two-particle); every other element stays zero.
TEST(CiDensityKernels, WorkedCases) {
  struct Touch {
    int array, index;
    double value;
  };
  struct Worked {
    int kernel, na, nb, n, p, q;
    std::vector<double> x, y;
    std::vector<Touch> touched;
  };
  const double w = 6.0;
  // In the second case 2 * 0.5 * y gives 1, 2, 3, 4 at alpha slots (2,0), (3,0), (2,1), (3,1),
  // packed as 3, 6, 4, 7. In the fourth, 2 * 0.5 * 0.25 = 0.25 lands in {31,20} = 31 and, with the
  // sign turned, in {30,21} = 25. In the first case of kernel 6 two products share slot {20,10} =
  // 7: 1 * 100 + 10 * 1 = 110.
  const std::vector<Worked> cases = {
      {0, 1, 1, 2, 1, 1, {2.0}, {3.0}, {{0, 0, -w}, {0, 2, w}, {1, 0, -w}, {1, 2, w}, {2, 0, w}, {2, 2, 2 * w}, {2, 3, -4 * w}, {2, 5, w}}},
      {1, 2, 2, 4, 1, 0, {0.5}, {1, 2, 3, 4}, {{0, 3, 1}, {0, 6, 2}, {0, 4, 3}, {0, 7, 4}}},
      {2, 1, 2, 4, 0, 1, {1.0}, {0, 1, 0, 0}, {{1, 6, 2}}},
      {3, 2, 1, 4, 2, 0, {0.5}, {0.25}, {{2, 31, 0.25}, {2, 25, -0.25}}},
      {4, 1, 1, 3, 1, 1, {0.5}, {1, 2, 3, 4}, {{2, 2, 1}, {2, 7, 5}, {2, 9, 4}}},
      {6, 1, 1, 3, 0, 1, {1, 10}, {1, 100}, {{2, 2, 1}, {2, 7, 110}, {2, 9, 1000}}},
      {6, 2, 2, 4, 1, 1, {1.0}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {{2, 13, -1}}},
      {7, 1, 1, 3, 1, 0, {1, 10}, {1, 100}, {{2, 2, 1}, {2, 7, 110}, {2, 9, 1000}}},
      {7, 2, 2, 4, 1, 1, {1.0}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {{2, 24, -1}}},
  };
  for (const Worked& c : cases) {
    SCOPED_TRACE(testing::Message() << "kernel " << c.kernel << " " << c.na << "," << c.nb << " in " << c.n);
    const int g = c.n * (c.n + 1) / 2;
    std::vector<double> out[3] = {std::vector<double>(g, 0.0), std::vector<double>(g, 0.0),
                                  std::vector<double>(static_cast<std::size_t>(g) * (g + 1) / 2, 0.0)};
    call_vector(c.kernel, c.x.data(), c.y.data(), out[0].data(), out[1].data(), out[2].data(), c.na, c.nb,
                c.n, c.p, c.q);
    for (const Touch& t : c.touched) {
      EXPECT_NEAR(out[t.array][t.index], t.value, 1e-14) << t.array << " " << t.index;
      // Clearing each checked element lets the loop below demand exact zeros everywhere, so a
      // stray contribution of any size fails.
      out[t.array][t.index] = 0.0;
    }
    for (const auto& v : out)
      for (double e : v) EXPECT_EQ(e, 0.0);
  }
}

// Completion of zero sums and of a single one-particle change.
TEST(CiDensityKernels, ReferenceCompletion) {
  {
    std::vector<double> a(1, 0.0), b(1, 0.0), P(1, 0.0);
    dci_density_add_reference(a.data(), b.data(), P.data(), 1, 1, 1, 1);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(b[0], 1.0);
    EXPECT_EQ(P[0], 1.0);
  }
  {
    std::vector<double> a(3, 0.0), b(3, 0.0), P(6, 0.0);
    // Two doubly filled orbitals have the pair energy J00 + J11 + 4 J01 - 2 K01. Slot {11,00}
    // stands for two index orders, hence 4 / 2 = 2, and {10,10} for four, hence -2 / 4 = -0.5.
    dci_density_add_reference(a.data(), b.data(), P.data(), 2, 2, 2, 1);
    EXPECT_EQ(a, (std::vector<double>{1.0, 0.0, 1.0}));
    EXPECT_EQ(b, a);
    // Slots {00,00}, {10,00}, {10,10}, {11,00}, {11,10}, {11,11}.
    EXPECT_EQ(P, (std::vector<double>{1.0, 0.0, -0.5, 2.0, 0.0, 1.0}));
    std::vector<double> z(3, 0.0), zb(3, 0.0), zP(6, 0.0);
    // With the last argument 0 the reference's own density is left out, so zero sums stay zero.
    dci_density_add_reference(z.data(), zb.data(), zP.data(), 2, 2, 2, 0);
    EXPECT_EQ(z, std::vector<double>(3, 0.0));
    EXPECT_EQ(zP, std::vector<double>(6, 0.0));
  }
  {
    // na = 1, nb = 0, n = 3: a change 4 at alpha slot (2,1) adds 4 to
    // {21,00} and -4 to {20,10} before the division by 2 x 2 and 2 x 2 x 2.
    std::vector<double> a(6, 0.0), b(6, 0.0), P(21, 0.0);
    a[ci_pack(2, 1)] = 4.0;
    // The last argument 0 leaves out the reference values, yet the change still combines with the
    // occupied alpha orbital 0, which is how the two-particle slots get filled.
    dci_density_add_reference(a.data(), b.data(), P.data(), 1, 0, 3, 0);
    EXPECT_EQ(a[ci_pack(2, 1)], 2.0);
    for (int k = 0; k < 21; ++k) {
      double want = 0.0;
      // The divisor counts the index orders sharing a slot: 2 for each unequal pair and 2 more
      // when the two pairs differ, so 4 for {21,00} and 8 for {20,10}.
      if (k == ci_pack(ci_pack(2, 1), ci_pack(0, 0))) want = 4.0 / 4.0;
      if (k == ci_pack(ci_pack(2, 0), ci_pack(1, 0))) want = -4.0 / 8.0;
      EXPECT_EQ(P[k], want) << k;
    }
  }
}

// Diagonal blocks of <I|H - E_ref|J> against the operator-built Hamiltonian
// in the level-space phases.
TEST(CiDensityKernels, HamiltonianBlocksMatchOperatorHamiltonian) {
  for (const Case& s : {Case{2, 2, 4, 4}, Case{3, 1, 5, 3}}) {
    SCOPED_TRACE(testing::Message() << s.na << "," << s.nb << " in " << s.n);
    const test::ActiveIntegrals I = test::random_active_integrals(s.n, 29 + s.n);
    const test::DeterminantBasis b = test::determinant_basis(s.na, s.nb, s.n);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const std::size_t F = b.bits.size();
    const test::LevelBasis L = test::level_basis(s.na, s.nb, s.n, s.K);
    const int g = s.n * (s.n + 1) / 2;
    std::vector<double> Fa(g), Fb(g);
    double eref = 0.0;
    dci_reference_fock(Fa.data(), Fb.data(), &eref, I.h.data(), I.g.data(), s.na, s.nb, s.n);
    // The level space begins with the reference determinant, while the operator basis has its own
    // order; the index map carries bit strings from one to the other.
    const int ref = b.index.at(L.bits[0]);
    EXPECT_NEAR(eref, H[ref * F + ref], 1e-12);
    const int* A = L.tables.alpha_count();
    const int* B = L.tables.beta_count();
    for (int p = 0; p <= s.K; ++p)
      for (int q = 0; p + q <= s.K; ++q) {
        const int N = A[p] * B[q], o = L.tables.offset(p, q);
        if (N == 0) continue;
        // The fill 9.0 exposes elements the kernel leaves unwritten or merely adds to: unlike the
        // density kernels, this one must overwrite its output.
        std::vector<double> M(static_cast<std::size_t>(N) * N, 9.0);
        dci_hmat_same_block(M.data(), Fa.data(), Fb.data(), I.g.data(), s.na, s.nb, s.n, p, q);
        for (int j = 0; j < N; ++j)
          for (int i = 0; i < N; ++i) {
            const int fi = b.index.at(L.bits[o + i]), fj = b.index.at(L.bits[o + j]);
            // Each basis vector carries its phase, so an element takes the product of two signs;
            // on the diagonal it is 1. E_ref is a multiple of the unit matrix and enters only
            // there.
            const double want = L.sign[o + i] * L.sign[o + j] * H[fi * F + fj] - (i == j ? eref : 0.0);
            EXPECT_NEAR(M[i + std::size_t(N) * j], want, 1e-12) << p << "," << q << " " << i << "," << j;
          }
      }
  }
}

// Strings are held as 64-bit masks: a larger active space stops clearly.
TEST(CiDensityKernels, StopsBeyondSixtyFourOrbitals) {
  // The kernel is expected to end the process, so it runs in a child whose status and output can
  // be examined.
  const test::ChildResult r = test::run_in_child([] {
    double x = 1.0, y = 1.0;
    // Both arrays have full length for 65 orbitals, 2145 and 2301585 elements, leaving the orbital
    // count as the only limit exceeded.
    std::vector<double> a(65 * 66 / 2), P(a.size() * (a.size() + 1) / 2);
    dci_vdens_same_block(&x, &y, a.data(), a.data(), P.data(), 1, 1, 65, 0, 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("CI densities: 65 active orbitals, at most 64 are supported"), std::string::npos) << r.out;
}

} // namespace
}  // namespace ci_density_kernels_test
} // namespace talvero
