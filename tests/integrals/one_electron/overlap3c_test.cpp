// Three-centre overlaps with a fit basis: on a diatomic every (mn|J) is a
// triple overlap of one function with a product on the other centre, so the
// Hermite drivers are checked against the one-dimensional-table triple
// blocks; the gradient against central differences; the mixed overlap of a
// basis with itself against the overlap matrix; and the s-function closed
// form of the three-centre term.
#include "integrals/one_electron/overlap3c.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace overlap3c_test {
namespace {

using test::make_shell_set;

// Checks the fit, matrix, gradient and mixed-overlap drivers on small hand-built bases. Bases owns
// the coordinates and builds an orbital and a fit basis on them; reference_tensor turns the
// diatomic case into a full (mn|J) table, which the projections and matrices are then contracted
// against. The three-atom cases cover what that table cannot: a closed formula for s functions,
// and differences of a scalar energy for the gradient. Symmetric matrices are packed lower
// triangles, with several sets stored one after another.
std::size_t pk(int i, int j) {
  return i >= j ? std::size_t(i) * (i + 1) / 2 + j : std::size_t(j) * (j + 1) / 2 + i;
}

// Orbital and fit bases over the same coordinate array.
struct Bases {
  // Both bases are built on this buffer and the gradient test shifts its elements in place, so the
  // vector must not be resized or reassigned while they are in use.
  std::vector<double> coords;
  basis_rec* A = nullptr;
  basis_rec* B = nullptr;
  void* mark = nullptr;
  explicit Bases(std::vector<double> xyz) : coords(std::move(xyz)) {
    shell_set_rec* orb =
        make_shell_set({{0, {{4.0, 0.5}, {0.9, 0.7}}}, {1, {{1.3, 1.0}}}, {2, {{0.8, 1.0}}}});
    // The first allocation of the constructor, so releasing it in the destructor also covers the
    // later sets and both bases.
    mark = orb;
    shell_set_rec* orb2 = make_shell_set({{0, {{1.5, 1.0}}}, {1, {{0.7, 1.0}}}});
    shell_set_rec* fit = make_shell_set({{0, {{6.0, 1.0}}},
                                         {0, {{1.1, 1.0}}},
                                         {1, {{1.6, 1.0}}},
                                         {2, {{1.2, 1.0}}},
                                         {1, {{0.5, 0.8}}}});
    const int natom = static_cast<int>(coords.size() / 3);
    std::vector<int> ia(natom), ib(natom, 0);
    // Orbital sets alternate, 0, 1, 0 for three atoms, while every atom has the same fit set.
    // Unequal orbital sets make the block sizes of m and n differ on a diatomic, so exchanged
    // indices show up in the comparison.
    for (int a = 0; a < natom; ++a) ia[a] = a % 2;
    const shell_set_rec* const so[2] = {orb, orb2};
    const shell_set_rec* const sf[1] = {fit};
    A = bas_build(natom, ia.data(), so, coords.data());
    B = bas_build(natom, ib.data(), sf, coords.data());
  }
  ~Bases() { mem(mark, 0, -1); }
};

// T[(m nA + n) nB + J] = (mn|J) of a diatomic from triple blocks.
std::vector<double> reference_tensor(const Bases& b) {
  const basis_rec* A = b.A;
  const basis_rec* B = b.B;
  const int nA = A->nf, nB = B->nf;
  std::vector<double> T(std::size_t(nA) * nA * nB, 0.0);
  // Sized by the largest atom of each basis, so one buffer serves every combination of atoms.
  std::vector<double> blk(std::size_t(A->nf_max) * A->nf_max * B->nf_max);
  for (int am = 0; am < 2; ++am)
    for (int an = 0; an < 2; ++an)
      for (int aj = 0; aj < 2; ++aj) {
        // Functions of an atom are the half-open range from atom_first[a] to atom_first[a + 1];
        // the counts nm, nn and nj are also the strides of the blocks read below.
        const int fm = A->atom_first[am], nm = A->atom_first[am + 1] - fm;
        const int fn = A->atom_first[an], nn = A->atom_first[an + 1] - fn;
        const int fj = B->atom_first[aj], nj = B->atom_first[aj + 1] - fj;
        // Takes indices local to the atoms of m, n and J and adds the first function of each, so
        // the three branches differ only in how they read blk.
        auto put = [&](int i, int k, int l, double v) {
          T[(std::size_t(fm + i) * nA + fn + k) * nB + fj + l] = v;
        };
        const double* R[2] = {b.coords.data(), b.coords.data() + 3};
        if (am == an) { // m, n on one centre: J is the single function
          int1e_shell_triple_block(R[aj], R[am], B->sets[aj], A->sets[am], A->sets[an], blk.data(),
                                   0.0, 0);
          for (int l = 0; l < nj; ++l)
            for (int i = 0; i < nm; ++i)
              for (int k = 0; k < nn; ++k) put(i, k, l, blk[(std::size_t(l) * nm + i) * nn + k]);
        } else if (aj == an) { // m alone
          int1e_shell_triple_block(R[am], R[an], A->sets[am], A->sets[an], B->sets[aj], blk.data(),
                                   0.0, 0);
          for (int i = 0; i < nm; ++i)
            for (int k = 0; k < nn; ++k)
              for (int l = 0; l < nj; ++l) put(i, k, l, blk[(std::size_t(i) * nn + k) * nj + l]);
        } else { // n alone (aj == am)
          // The lone set is now that of n, yet order 1 keeps the index of m slowest, which is why
          // the unpacking loops equal those of the branch above. Order 0 would give (k nm + i) nj
          // + l instead.
          int1e_shell_triple_block(R[an], R[am], A->sets[an], A->sets[am], B->sets[aj], blk.data(),
                                   0.0, 1);
          // order 1: (fB nA + fA) nC + fC with A = n's set, B = m's set.
          for (int i = 0; i < nm; ++i)
            for (int k = 0; k < nn; ++k)
              for (int l = 0; l < nj; ++l) put(i, k, l, blk[(std::size_t(i) * nn + k) * nj + l]);
        }
      }
  return T;
}

std::vector<double> random_packed(int n, int sets, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  // One triangle per set: n = 3 and sets = 2 give 12 values, the second set starting at 6.
  std::vector<double> D(std::size_t(sets) * n * (n + 1) / 2);
  for (double& x : D) x = u(gen);
  return D;
}

class Overlap3c : public ::testing::Test {
 protected:
  // Runs before each test body, hence before its first shell set or basis is allocated.
  void SetUp() override { test::init_runtime(64, 4); }
};

TEST_F(Overlap3c, FitProjectionsAndMatricesMatchTripleBlocks) {
  // Exactly two atoms, as reference_tensor loops over atoms 0 and 1 only.
  Bases b({0.1, -0.3, 0.2, 0.4, 0.9, 1.6});
  const int nA = b.A->nf, nB = b.B->nf, n = 2;
  const std::vector<double> T = reference_tensor(b);
  const std::vector<double> D = random_packed(nA, n, 5);
  const std::size_t P = std::size_t(nA) * (nA + 1) / 2;
  std::vector<double> S(P);
  int1e_overlap(S.data(), b.A, 1e-15);
  // The 9.0 must be overwritten: a driver that added to its output would miss the references by 9.
  // The matrix driver below has the opposite rule.
  std::vector<double> g(std::size_t(nB) * n, 9.0), N(n, 9.0);
  int1e_overlap3c_fit(b.A, b.B, D.data(), g.data(), N.data(), n, 1e-15);
  for (int k = 0; k < n; ++k) {
    // Summing over both m and q counts each off-diagonal density element twice, as the trace of
    // two full symmetric matrices requires.
    double nref = 0.0;
    for (int m = 0; m < nA; ++m)
      for (int q = 0; q < nA; ++q) nref += D[k * P + pk(m, q)] * S[pk(m, q)];
    EXPECT_NEAR(N[k], nref, 1e-12);
    for (int J = 0; J < nB; ++J) {
      double ref = 0.0;
      for (int m = 0; m < nA; ++m)
        for (int q = 0; q < nA; ++q)
          ref += D[k * P + pk(m, q)] * T[(std::size_t(m) * nA + q) * nB + J];
      EXPECT_NEAR(g[k * nB + J], ref, 1e-12) << k << " " << J;
    }
  }
  // Matrices from coefficients and weights, added to what is there.
  std::vector<double> c(std::size_t(nB) * n);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::sin(1.0 + i);
  const double w[2] = {0.3, -1.2};
  std::vector<double> M(P * n, 1.0);
  int1e_overlap3c_fit_matrices(b.A, b.B, M.data(), c.data(), w, n, 1e-15);
  for (int k = 0; k < n; ++k)
    for (int m = 0; m < nA; ++m)
      for (int q = 0; q <= m; ++q) {
        // The 1.0 is the starting content of M. An off-diagonal element holds its integral once,
        // without the factor two of the traces above.
        double ref = 1.0 + w[k] * S[pk(m, q)];
        for (int J = 0; J < nB; ++J) ref += c[k * nB + J] * T[(std::size_t(m) * nA + q) * nB + J];
        EXPECT_NEAR(M[k * P + pk(m, q)], ref, 1e-12) << k << " " << m << " " << q;
      }
}

TEST_F(Overlap3c, SFunctionThreeCentreClosedForm) {
  // Three centres, one s function each in the orbital basis (atoms 0, 1)
  // and one in the fit basis (atom 2); D picks the (0, 1) product.
  std::vector<double> xyz = {0.0, 0.0, 0.0, 1.1, 0.3, -0.2, 0.4, -0.9, 0.7};
  shell_set_rec* sa = make_shell_set({{0, {{0.8, 1.0}}}});
  shell_set_rec* sb = make_shell_set({{0, {{1.3, 1.0}}}});
  shell_set_rec* none = make_shell_set({});
  shell_set_rec* sg = make_shell_set({{0, {{0.6, 1.0}}}});
  // Entries index so: the orbital basis gets nothing on atom 2 and the fit basis nothing on atoms
  // 0 and 1, which leaves the single integral (01|J).
  const int ia[3] = {0, 1, 2}, ib[3] = {2, 2, 3};
  const shell_set_rec* const so[4] = {sa, sb, none, sg};
  basis_rec* A = bas_build(3, ia, so, xyz.data());
  basis_rec* B = bas_build(3, ib, so, xyz.data());
  ASSERT_EQ(A->nf, 2);
  ASSERT_EQ(B->nf, 1);
  // The packed order is 00, 10, 11. The two equal off-diagonal halves add up to 1, so g is the
  // bare integral.
  const std::vector<double> D = {0.0, 0.5, 0.0}; // D_01 = D_10 = 0.5
  double g = 0.0, N = 0.0;
  int1e_overlap3c_fit(A, B, D.data(), &g, &N, 1, 0.0);
  const double a = 0.8, bb = 1.3, gam = 0.6, p = a + bb;
  double AB2 = 0.0, PF2 = 0.0;
  for (int x = 0; x < 3; ++x) {
    // The product of the two orbitals is one Gaussian of exponent p = 2.1 centred at P, scaled by
    // exp(-a bb AB2 / p). Its overlap with the fit function then depends only on the distance from
    // P to atom 2.
    const double P = (a * xyz[x] + bb * xyz[3 + x]) / p;
    AB2 += (xyz[x] - xyz[3 + x]) * (xyz[x] - xyz[3 + x]);
    PF2 += (P - xyz[6 + x]) * (P - xyz[6 + x]);
  }
  // No normalization factors appear, so the formula holds for primitives whose coefficients are
  // exactly 1.
  const double ref = std::exp(-a * bb * AB2 / p) * std::exp(-p * gam * PF2 / (p + gam)) *
                     std::pow(3.141592653589793 / (p + gam), 1.5);
  EXPECT_NEAR(g, ref, 1e-14);
  // sa was allocated first, so this also covers the other sets and both bases.
  mem(sa, 0, -1);
}

TEST_F(Overlap3c, GradientMatchesCentralDifferences) {
  // A third atom brings in integrals over three different centres, which a diatomic does not have.
  Bases b({0.1, -0.3, 0.2, 0.4, 0.9, 1.6, -1.2, 0.5, 0.8});
  const int nA = b.A->nf, nB = b.B->nf, n = 2;
  const std::vector<double> D = random_packed(nA, n, 9);
  std::vector<double> c(std::size_t(nB) * n);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = std::cos(0.5 + 2.0 * i);
  const double w[2] = {0.7, -0.4};
  // Uses the same D, c and w as the gradient call; only the coordinates change between
  // evaluations.
  auto energy = [&] {
    std::vector<double> g(std::size_t(nB) * n), N(n);
    int1e_overlap3c_fit(b.A, b.B, D.data(), g.data(), N.data(), n, 1e-15);
    double e = 0.0;
    for (int k = 0; k < n; ++k) {
      e += w[k] * N[k];
      for (int J = 0; J < nB; ++J) e += c[k * nB + J] * g[k * nB + J];
    }
    return e;
  };
  std::vector<double> grad(9, 0.0);
  int1e_overlap3c_fit_grad(grad.data(), D.data(), c.data(), w, b.A, b.B, 1e-15, n);
  const double h = 1e-5;
  double sum[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < 9; ++i) {
    const double x0 = b.coords[i];
    b.coords[i] = x0 + h;
    const double ep = energy();
    b.coords[i] = x0 - h;
    const double em = energy();
    // Puts back the saved value instead of adding h again, so no rounding drift reaches the next
    // coordinate.
    b.coords[i] = x0;
    EXPECT_NEAR(grad[i], (ep - em) / (2 * h), 1e-7) << i;
    // Coordinate i is direction i % 3 of atom i / 3; i = 7 is y of atom 2.
    sum[i % 3] += grad[i];
  }
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-12); // translation
}

TEST_F(Overlap3c, MixedOverlapOfABasisWithItselfIsTheOverlap) {
  test::TestBasis tb({0.0, 0.0, 0.0, 1.0, 0.5, -0.3, -0.8, 1.1, 0.6});
  const int n = tb.basis->nf;
  // SAB is a full n by n square, so each off-diagonal element of S is compared twice, at (i, j)
  // and at (j, i).
  std::vector<double> S(std::size_t(n) * (n + 1) / 2), SAB(std::size_t(n) * n);
  int1e_overlap(S.data(), tb.basis, 1e-15);
  int1e_overlap_mixed(tb.basis, tb.basis, SAB.data(), 1e-15);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) EXPECT_NEAR(SAB[std::size_t(j) * n + i], S[pk(i, j)], 1e-14);
}

} // namespace
}  // namespace overlap3c_test
} // namespace talvero
