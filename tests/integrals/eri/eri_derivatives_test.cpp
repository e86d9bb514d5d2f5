// Four-centre first-derivative kernels, each against central differences of
// the energy kernels (int2e_eri_block_contract and its relativistic form):
// E(X) = sum D (ab|cd) for a random density block of an (atom, L) quartet on
// four separate atoms, shells s to g with contraction depths 1 to 3. The
// four centre vectors must sum to zero, on separate and on shared atoms
// (all twelve components are computed independently), and a rigid
// rotation of the molecule rotates them.
#include "integrals/eri/eri_derivatives.hpp"

#include "../estimate_test_support.hpp"
#include "finite_difference.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "molecules.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace eri_derivatives_test {
namespace {

using test::ShellSpec;

class EriDerivatives : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(256, 4); }
};

// Shells s ... g: several per L with 1 to 3 primitives, so that the (atom,
// L) blocks hold more than one shell and primitives are shared.
shell_set_rec* rich_set(bool rel) {
  shell_set_rec* set = test::make_shell_set({{0, {{5.1, 0.3}, {1.3, 0.6}, {0.35, 0.4}}},
                                             {0, {{0.9, 1.0}}},
                                             {1, {{2.2, 0.5}, {0.6, 0.7}}},
                                             {1, {{0.45, 1.0}}},
                                             {2, {{1.4, 0.8}, {0.5, 0.4}}},
                                             {3, {{0.8, 1.0}}},
                                             {4, {{1.1, 1.0}}}});
  if (rel) {
    // Second coefficient set: a different contraction of the same exponents.
    for (int x = 0; x < set->ne * set->ns; ++x)
      set->c2[x] = set->c1[x] == 0.0 ? 0.0 : 0.7 * set->c1[x] + 0.1 * (x % 3);
  }
  return set;
}

// Four atoms of one shell set at spread-out positions (bohr).
struct Molecule4 {
  std::vector<double> xyz = {0.1, -0.2, 0.3, 1.4, 0.5, -0.6, -0.7, 1.2, 0.9, 0.6, -1.1, -1.3};
  basis_rec* basis = nullptr;
  explicit Molecule4(const shell_set_rec* set, int natom = 4) {
    xyz.resize(3 * natom);
    std::vector<int> index(natom, 0);
    const shell_set_rec* const sets[1] = {set};
    basis = bas_build(natom, index.data(), sets, xyz.data());
  }
};

// An (atom, L) quartet (a b | c d): atoms and angular momenta.
struct Quartet {
  int atom[4];
  int L[4];
};

struct List {
  prim_pair_rec* head = nullptr;
  int n = 0;
};

// List of (first atom x, L1; second atom y, L2): value (order 0, one set),
// gradient (order 1, seven sets), relativistic value (2, 2) or gradient (3,
// 14).
List make_list(const basis_rec* basis, int x, int L1, int y, int L2, bool grad, bool rel) {
  List l;
  const shell_set_rec* s1 = basis->sets[x];
  const shell_set_rec* s2 = basis->sets[y];
  const double* p1 = basis->coords + 3 * x;
  const double* p2 = basis->coords + 3 * y;
  const int extra = rel ? (grad ? 3 : 2) : (grad ? 1 : 0);
  const int sets = rel ? (grad ? 14 : 2) : (grad ? 7 : 1);
  gint_pairs_lblock(&l.head, &l.n, s1, s2, p1, p2, 0.0, L1, L2, extra, sets);
  if (l.n == 0) return l;
  if (rel && grad)
    gint_pairexp_value2_grad(l.head, s1, s2, p1, p2, l.n, 0.0, L1, L2);
  else if (rel)
    gint_pairexp_value2(l.head, s1, s2, p1, p2, l.n, 0.0, L1, L2);
  else if (grad)
    gint_pairexp_grad(l.head, s1, s2, p1, p2, l.n, 0.0, L1, L2);
  else
    gint_pairexp_value(l.head, s1, s2, p1, p2, l.n, 0.0, L1, L2);
  return l;
}

std::size_t block_size(const basis_rec* basis, const Quartet& q) {
  std::size_t n = 1;
  for (int x = 0; x < 4; ++x)
    n *= static_cast<std::size_t>(basis->sets[q.atom[x]]->l_count[q.L[x]]) * (2 * q.L[x] + 1);
  return n;
}

// The contracted integrals of the quartet, [s_a][s_b][s_c][s_d][a][b][c][d].
std::vector<double> integrals(const basis_rec* basis, const Quartet& q, bool rel) {
  const auto& A = q.atom;
  const auto& L = q.L;
  std::vector<double> out(block_size(basis, q), 0.0);
  const List ket = make_list(basis, A[1], L[1], A[0], L[0], false, rel);
  const List bra = make_list(basis, A[3], L[3], A[2], L[2], false, rel);
  const shell_set_rec* const* S = basis->sets;
  if (bra.n > 0 && ket.n > 0) {
    if (rel)
      int2e_eri_block_contract_rel(out.data(), bra.head, ket.head, S[A[3]], S[A[2]], 0.0, S[A[1]],
                                   S[A[0]], bra.n, ket.n, L[3], L[2], L[1], L[0]);
    else
      int2e_eri_block_contract(out.data(), nullptr, bra.head, ket.head, S[A[3]], S[A[2]], 0.0,
                               S[A[1]], S[A[0]], bra.n, ket.n, L[3], L[2], L[1], L[0]);
  }
  if (ket.head != nullptr)
    mem(ket.head, 0, -1);
  else if (bra.head != nullptr)
    mem(bra.head, 0, -1);
  return out;
}

double energy(const basis_rec* basis, const Quartet& q, const std::vector<double>& D, bool rel) {
  const auto v = integrals(basis, q, rel);
  double E = 0.0;
  for (std::size_t x = 0; x < v.size(); ++x) E += D[x] * v[x];
  return E;
}

// The 12 derivative sums of the density contraction: d, c, b, a.
std::array<double, 12> gradient(const basis_rec* basis, const Quartet& q,
                                const std::vector<double>& D, bool rel) {
  const auto& A = q.atom;
  const auto& L = q.L;
  std::array<double, 12> g{};
  const List ket = make_list(basis, A[1], L[1], A[0], L[0], true, rel);
  const List bra = make_list(basis, A[3], L[3], A[2], L[2], true, rel);
  const shell_set_rec* const* S = basis->sets;
  if (rel)
    int2e_grad_density_contract_rel(D.data(), g.data(), bra.head, ket.head, S[A[3]], S[A[2]],
                                    S[A[1]], S[A[0]], bra.n, ket.n, L[3], L[2], L[1], L[0], 0.0);
  else
    int2e_grad_density_contract(D.data(), g.data(), nullptr, bra.head, ket.head, S[A[3]], S[A[2]],
                                S[A[1]], S[A[0]], bra.n, ket.n, L[3], L[2], L[1], L[0], 0.0);
  if (ket.head != nullptr)
    mem(ket.head, 0, -1);
  else if (bra.head != nullptr)
    mem(bra.head, 0, -1);
  return g;
}

// Slot of centre x (0 = a ... 3 = d) in the 12 components.
int slot_of(int x) { return 3 * (3 - x); }

// Central differences of the energy in every coordinate of the four atoms.
std::array<double, 12> numeric_gradient(Molecule4& m, const Quartet& q,
                                        const std::vector<double>& D, bool rel) {
  std::array<double, 12> g{};
  const double h = 1e-4;
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 3; ++c) {
      double& coord = m.xyz[3 * q.atom[x] + c];
      const double keep = coord;
      g[slot_of(x) + c] = test::central_difference(
          [&](double u) {
            coord = u;
            const double E = energy(m.basis, q, D, rel);
            coord = keep;
            return E;
          },
          keep, h);
    }
  return g;
}

void expect_matches(const std::array<double, 12>& got, const std::array<double, 12>& want,
                    const char* what) {
  double scale = 1e-12;
  for (double v : want) scale = std::max(scale, std::fabs(v));
  for (int x = 0; x < 12; ++x) EXPECT_NEAR(got[x], want[x], 2e-8 * scale) << what << " comp " << x;
}

// Translational invariance: the four centre vectors sum to zero.
void expect_translation_sum_zero(const std::array<double, 12>& g, const char* what) {
  double scale = 1e-300;
  for (double v : g) scale = std::max(scale, std::fabs(v));
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c] + g[9 + c], 0.0, 1e-12 * scale) << what << " " << c;
}

const std::vector<Quartet> kTable = {
    {{0, 1, 2, 3}, {0, 0, 0, 0}}, {{0, 1, 2, 3}, {1, 0, 0, 0}}, {{0, 1, 2, 3}, {0, 1, 0, 0}},
    {{0, 1, 2, 3}, {0, 0, 1, 0}}, {{0, 1, 2, 3}, {0, 0, 0, 1}}, {{0, 1, 2, 3}, {1, 1, 1, 1}},
    {{0, 1, 2, 3}, {2, 1, 0, 1}}, {{0, 1, 2, 3}, {2, 2, 2, 2}}, {{0, 1, 2, 3}, {3, 0, 1, 2}},
    {{0, 1, 2, 3}, {0, 3, 2, 1}}, {{0, 1, 2, 3}, {3, 3, 1, 0}}, {{0, 1, 2, 3}, {1, 2, 3, 3}},
    {{0, 1, 2, 3}, {4, 0, 0, 1}}, {{0, 1, 2, 3}, {2, 1, 4, 0}},
};

TEST_F(EriDerivatives, DensityContractionMatchesFiniteDifferencesOfTheEnergyKernel) {
  shell_set_rec* set = rich_set(false);
  Molecule4 m(set);
  unsigned seed = 11;
  for (const Quartet& q : kTable) {
    const auto D = test::random_values(block_size(m.basis, q), seed++);
    const auto g = gradient(m.basis, q, D, false);
    const auto ref = numeric_gradient(m, q, D, false);
    expect_matches(g, ref, "plain");
    expect_translation_sum_zero(g, "plain");
  }
  mem(set, 0, -1);
}

TEST_F(EriDerivatives, RelativisticContractionMatchesFiniteDifferencesOfTheEnergyKernel) {
  shell_set_rec* set = rich_set(true);
  Molecule4 m(set);
  unsigned seed = 41;
  for (std::size_t k = 0; k < 10; ++k) {
    const Quartet& q = kTable[k];
    const auto D = test::random_values(block_size(m.basis, q), seed++);
    const auto g = gradient(m.basis, q, D, true);
    const auto ref = numeric_gradient(m, q, D, true);
    expect_matches(g, ref, "relativistic");
    expect_translation_sum_zero(g, "relativistic");
  }
  mem(set, 0, -1);
}

// Quartets on shared atoms: the sums of the four centre vectors vanish,
// although each component is computed on its own.
TEST_F(EriDerivatives, CentreVectorsSumToZeroOnSharedAtoms) {
  shell_set_rec* set = rich_set(false);
  const std::vector<Quartet> shared = {{{0, 0, 0, 0}, {2, 1, 1, 1}},
                                       {{0, 0, 1, 1}, {1, 1, 2, 0}},
                                       {{1, 0, 1, 0}, {3, 2, 0, 1}},
                                       {{0, 1, 1, 1}, {0, 2, 1, 3}}};
  unsigned seed = 77;
  for (const Quartet& q : shared)
    for (bool rel : {false, true}) {
      shell_set_rec* s2 = rel ? rich_set(true) : nullptr;
      Molecule4 mr(rel ? s2 : set, 2);
      const auto D = test::random_values(block_size(mr.basis, q), seed++);
      const auto g = gradient(mr.basis, q, D, rel);
      double scale = 0.0;
      for (double v : g) scale = std::max(scale, std::fabs(v));
      ASSERT_GT(scale, 1e-6);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c] + g[9 + c], 0.0, 1e-12 * scale);
      if (s2 != nullptr) mem(s2, 0, -1);
    }
  mem(set, 0, -1);
}

// Rotating the molecule rotates every centre vector. The density block is
// S_ab S_cd (S the overlap matrix of the molecule), which turns with the
// spherical components, so that the traced energy is invariant and its
// derivatives at fixed density are covariant.
std::vector<double> overlap_density(const basis_rec* basis, const Quartet& q) {
  const int n = basis->nf;
  std::vector<double> S(static_cast<std::size_t>(n) * (n + 1) / 2);
  int1e_overlap(S.data(), const_cast<basis_rec*>(basis), 0.0);
  std::vector<std::vector<int>> fn(4);
  for (int x = 0; x < 4; ++x) {
    const shell_set_rec* set = basis->sets[q.atom[x]];
    for (int s = 0; s < set->l_count[q.L[x]]; ++s)
      fn[x].push_back(basis->atom_first[q.atom[x]] + set->shell_first[set->l_first[q.L[x]] + s]);
  }
  std::vector<double> D(block_size(basis, q));
  const int w[4] = {2 * q.L[0] + 1, 2 * q.L[1] + 1, 2 * q.L[2] + 1, 2 * q.L[3] + 1};
  std::size_t k = 0;
  for (int sa : fn[0])
    for (int sb : fn[1])
      for (int sc : fn[2])
        for (int sd : fn[3])
          for (int ma = 0; ma < w[0]; ++ma)
            for (int mb = 0; mb < w[1]; ++mb)
              for (int mc = 0; mc < w[2]; ++mc)
                for (int md = 0; md < w[3]; ++md)
                  D[k++] = S[test::pk(sa + ma, sb + mb)] * S[test::pk(sc + mc, sd + md)];
  return D;
}

TEST_F(EriDerivatives, CentreVectorsRotateWithTheMolecule) {
  shell_set_rec* set = rich_set(false);
  Molecule4 m(set);
  for (const Quartet& q :
       {Quartet{{0, 1, 2, 3}, {2, 1, 1, 3}}, Quartet{{0, 2, 2, 3}, {1, 2, 0, 1}}}) {
    const std::vector<double> keep = m.xyz;
    const auto g = gradient(m.basis, q, overlap_density(m.basis, q), false);
    const auto R = test::random_quaternion_rotation(9);
    test::move_rigidly(m.xyz.data(), 4, 9, {0.3, -0.4, 0.5});
    const auto gr = gradient(m.basis, q, overlap_density(m.basis, q), false);
    m.xyz = keep;
    double scale = 0.0;
    for (double v : g) scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 1e-8);
    for (int x = 0; x < 4; ++x)
      for (int i = 0; i < 3; ++i) {
        double want = 0.0;
        for (int j = 0; j < 3; ++j) want += R[i][j] * g[3 * x + j];
        EXPECT_NEAR(gr[3 * x + i], want, 1e-11 * scale);
      }
  }
  mem(set, 0, -1);
}

// The primitive kernels and the contracted derivative integrals agree with
// the density contraction: tracing the twelve blocks of the contracted
// derivative integrals with D gives its sums.
TEST_F(EriDerivatives, ContractedDerivativeIntegralsTraceToTheDensitySums) {
  shell_set_rec* set = rich_set(false);
  Molecule4 m(set);
  unsigned seed = 101;
  for (const Quartet& q : kTable) {
    const auto& A = q.atom;
    const auto& L = q.L;
    const shell_set_rec* const* S = m.basis->sets;
    const auto D = test::random_values(block_size(m.basis, q), seed++);
    const auto want = gradient(m.basis, q, D, false);
    const List ket = make_list(m.basis, A[1], L[1], A[0], L[0], true, false);
    const List bra = make_list(m.basis, A[3], L[3], A[2], L[2], true, false);
    const std::size_t n = block_size(m.basis, q);
    const int f = (2 * L[3] + 1) * (2 * L[2] + 1), e = (2 * L[1] + 1) * (2 * L[0] + 1);
    const std::size_t h = static_cast<std::size_t>(e) * f;
    std::vector<double> O(12 * n, -1.0);
    int2e_deriv1_lblock_contract(O.data(), nullptr, bra.head, ket.head, S[A[3]], S[A[2]], S[A[1]],
                                 S[A[0]], bra.n, ket.n, L[3], L[2], L[1], L[0], 0.0);
    std::array<double, 12> got{};
    for (std::size_t sq = 0; sq < n / h; ++sq)
      for (int x = 0; x < 12; ++x)
        for (std::size_t v = 0; v < h; ++v) got[x] += O[(sq * 12 + x) * h + v] * D[sq * h + v];
    expect_matches(got, want, "lblock integrals");
    mem(ket.head, 0, -1);
  }
  mem(set, 0, -1);
}

// One contracted shell quartet through shell-pair lists (coefficients
// folded into the expansions) against central differences of the
// pair-list energy kernel, entry by entry.
TEST_F(EriDerivatives, ShellPairKernelMatchesFiniteDifferencesOfThePairListKernel) {
  shell_set_rec* set = rich_set(false);
  Molecule4 m(set);
  struct ShellQuartet {
    int atom[4];
    int shell[4]; // shell index within the atom
  };
  // Shells: 0, 1 s; 2, 3 p; 4 d; 5 f; 6 g.
  const std::vector<ShellQuartet> cases = {{{0, 1, 2, 3}, {0, 1, 0, 0}},
                                           {{0, 1, 2, 3}, {2, 0, 3, 4}},
                                           {{0, 1, 2, 3}, {4, 4, 5, 2}},
                                           {{0, 1, 2, 3}, {6, 0, 1, 3}}};
  for (const auto& sq : cases) {
    auto block = [&](bool grad, std::vector<double>* O) {
      const shell_set_rec* const* S = m.basis->sets;
      const double* c = m.basis->coords;
      prim_pair_rec** tk = nullptr;
      prim_pair_rec** tb = nullptr;
      int *nk = nullptr, *nb = nullptr;
      const int* A = sq.atom;
      const int* s = sq.shell;
      gint_pairs_by_shell(&tk, &nk, S[A[1]], S[A[0]], c + 3 * A[1], c + 3 * A[0], 0.0, grad ? 1 : 0,
                          grad ? 7 : 1);
      gint_pairs_by_shell(&tb, &nb, S[A[3]], S[A[2]], c + 3 * A[3], c + 3 * A[2], 0.0, grad ? 1 : 0,
                          grad ? 7 : 1);
      if (grad) {
        gint_pairexp_shellpairs_grad(tk, S[A[1]], S[A[0]], c + 3 * A[1], c + 3 * A[0]);
        gint_pairexp_shellpairs_grad(tb, S[A[3]], S[A[2]], c + 3 * A[3], c + 3 * A[2]);
      } else {
        gint_pairexp_shellpairs(tk, S[A[1]], S[A[0]], c + 3 * A[1], c + 3 * A[0]);
        gint_pairexp_shellpairs(tb, S[A[3]], S[A[2]], c + 3 * A[3], c + 3 * A[2]);
      }
      const int xk = s[0] * S[A[1]]->ns + s[1];
      const int xb = s[2] * S[A[3]]->ns + s[3];
      const int La = S[A[0]]->shell_l[s[0]], Lb = S[A[1]]->shell_l[s[1]];
      const int Lc = S[A[2]]->shell_l[s[2]], Ld = S[A[3]]->shell_l[s[3]];
      const int f = (2 * Ld + 1) * (2 * Lc + 1), e = (2 * Lb + 1) * (2 * La + 1);
      O->assign(static_cast<std::size_t>(grad ? 12 : 1) * e * f, 0.0);
      if (grad)
        int2e_deriv1_shellpair_kernel(O->data(), tb[xb], tk[xk], nb[xb], nk[xk], f, e, 0.0);
      else
        int2e_eri_pairlist_kernel(O->data(), tb[xb], tk[xk], nb[xb], nk[xk], f, 0.0, e);
      mem(tk, 0, -1);
    };
    std::vector<double> O, v;
    block(true, &O);
    const std::size_t h = O.size() / 12;
    double scale = 0.0;
    for (double x : O) scale = std::max(scale, std::fabs(x));
    // Translational invariance entry by entry.
    for (std::size_t k = 0; k < h; ++k)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(O[c * h + k] + O[(3 + c) * h + k] + O[(6 + c) * h + k] + O[(9 + c) * h + k],
                    0.0, 1e-12 * scale);
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) {
        double& coord = m.xyz[3 * sq.atom[x] + c];
        const double keep = coord, step = 1e-4;
        std::vector<double> p1, m1, p2, m2;
        coord = keep + step, block(false, &p1);
        coord = keep - step, block(false, &m1);
        coord = keep + 2 * step, block(false, &p2);
        coord = keep - 2 * step, block(false, &m2);
        coord = keep;
        for (std::size_t k = 0; k < h; ++k) {
          const double fd = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * step);
          EXPECT_NEAR(O[(slot_of(x) + c) * h + k], fd, 2e-8 * scale);
        }
      }
  }
  mem(set, 0, -1);
}

// A single primitive couple: the primitive kernels against the one-record
// form of the density contraction, and screening by the bound.
TEST_F(EriDerivatives, PrimitiveKernelsAgreeAndScreen) {
  shell_set_rec* set = test::make_shell_set({{1, {{0.8, 1.0}}}, {2, {{1.3, 1.0}}}});
  Molecule4 m(set);
  const Quartet q{{0, 1, 2, 3}, {1, 2, 2, 1}};
  const auto D = test::random_values(block_size(m.basis, q), 3);
  const auto want = gradient(m.basis, q, D, false);
  const List ket = make_list(m.basis, 1, 2, 0, 1, true, false);
  const List bra = make_list(m.basis, 3, 1, 2, 2, true, false);
  ASSERT_EQ(ket.n, 1);
  ASSERT_EQ(bra.n, 1);
  const int f = 15, e = 15;
  std::array<double, 12> g{};
  int2e_grad_prim_kernel(g.data(), D.data(), nullptr, bra.head, ket.head, f, e, 0.0);
  expect_matches(g, want, "prim kernel");
  std::vector<double> O(12 * 225, 7.0);
  ASSERT_EQ(int2e_deriv1_prim_kernel(O.data(), nullptr, bra.head, ket.head, f, e, 0.0), 0);
  std::array<double, 12> t{};
  for (int x = 0; x < 12; ++x)
    for (int v = 0; v < 225; ++v) t[x] += O[x * 225 + v] * D[v];
  expect_matches(t, want, "deriv1 prim kernel");
  // A threshold at the couple's bound screens it.
  const double bound =
      std::fabs(std::sqrt(bra.head->p * ket.head->p / (bra.head->p + ket.head->p)) * bra.head->K *
                ket.head->K / kTwoPi52);
  std::array<double, 12> z{};
  int2e_grad_prim_kernel(z.data(), D.data(), nullptr, bra.head, ket.head, f, e, bound);
  for (double v : z) EXPECT_EQ(v, 0.0);
  std::fill(O.begin(), O.end(), 7.0);
  EXPECT_EQ(int2e_deriv1_prim_kernel(O.data(), nullptr, bra.head, ket.head, f, e, bound), 1);
  EXPECT_EQ(O[5], 7.0);
  mem(ket.head, 0, -1);
  mem(set, 0, -1);
}

// Operator records: erfc(sqrt(w) r)/r (E = 1, F = -1) plus erf(sqrt(w)
// r)/r (E = 0, F = 1) is the plain 1/r.
TEST_F(EriDerivatives, OperatorRecordsSplitTheCoulombOperator) {
  shell_set_rec* set = rich_set(false);
  Molecule4 m(set);
  const Quartet q{{0, 1, 2, 3}, {1, 2, 0, 1}};
  const auto& A = q.atom;
  const auto& L = q.L;
  const shell_set_rec* const* S = m.basis->sets;
  const auto D = test::random_values(block_size(m.basis, q), 8);
  const List ket = make_list(m.basis, A[1], L[1], A[0], L[0], true, false);
  const List bra = make_list(m.basis, A[3], L[3], A[2], L[2], true, false);
  const double sr[3] = {0.4, 1.0, -1.0}, lr[3] = {0.4, 0.0, 1.0};
  std::array<double, 12> g0{}, g1{}, g2{};
  auto run = [&](const double* op, std::array<double, 12>& g) {
    int2e_grad_density_contract(D.data(), g.data(), op, bra.head, ket.head, S[A[3]], S[A[2]],
                                S[A[1]], S[A[0]], bra.n, ket.n, L[3], L[2], L[1], L[0], 0.0);
  };
  run(nullptr, g0);
  run(sr, g1);
  run(lr, g2);
  double scale = 0.0;
  for (double v : g0) scale = std::max(scale, std::fabs(v));
  for (int x = 0; x < 12; ++x) {
    EXPECT_NEAR(g1[x] + g2[x], g0[x], 1e-12 * scale);
    EXPECT_GT(std::fabs(g2[x] - g0[x]), 1e-9 * scale);
  }
  mem(ket.head, 0, -1);
  mem(set, 0, -1);
}

} // namespace
}  // namespace eri_derivatives_test
} // namespace talvero
