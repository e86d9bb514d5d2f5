// CI states of the unrestricted spin-orbital family against a determinant
// reference (a random model with unrelated alpha and beta orbitals and a
// non-canonical Fock matrix). The ionised-state product equals (H - Eref)
// on the vectors read as X1(i) a(i)|ref> + X2(a,i,j) a+(a) a(i) a(j)|ref>
// (j removed first, each same-spin hole pair once); with two electrons CISD
// is the full CI of the electron count and CISD(I) the exact one-electron
// states, both from the Hamiltonian matrix over every determinant.
#include "correlation/unrestricted/ucc_cisd.hpp"

#include "correlation/excited/ci_state_subspace.hpp"
#include "correlation/unrestricted/ucc_densities.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "correlation/unrestricted/ucc_records.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cmath>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace talvero::ucc_ci_states_test {
namespace {

using test::cc::Tensor;
using namespace test::ucc;
using Ops = std::vector<std::pair<int, bool>>;

// The operator strings of the ionised-state basis, in the kernels' layout.
struct IpBlock {
  const char* name;
  char spin_a, spin_i, spin_j; // particle (0: a one-hole block), holes
};
constexpr IpBlock kIpBlocks[] = {{"alpha hole", 0, 'a', 0},   {"beta hole", 0, 'b', 0},
                                 {"2h1p aa", 'a', 'a', 'a'},  {"2h1p bb", 'b', 'b', 'b'},
                                 {"2h1p ab", 'a', 'a', 'b'},  {"2h1p ba", 'b', 'b', 'a'}};

struct IpVector {
  std::vector<Tensor> x; // in the order of kIpBlocks
};

IpVector zero_ip(const Model& m) {
  IpVector v;
  for (const IpBlock& b : kIpBlocks)
    v.x.push_back(b.spin_a ? Tensor({m.dim('v', b.spin_a), m.dim('o', b.spin_i),
                                     m.dim('o', b.spin_j)})
                           : Tensor({m.dim('o', b.spin_i)}));
  return v;
}

// Random amplitudes, the same-spin blocks antisymmetric in their holes.
IpVector random_ip(const Model& m, unsigned seed) {
  IpVector v = zero_ip(m);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (std::size_t k = 0; k < v.x.size(); ++k) {
    for (double& x : v.x[k].v) x = u(rng);
    if (k == 2 || k == 3) {
      Tensor& t = v.x[k];
      for (int j = 0; j < t.dims[2]; ++j)
        for (int i = 0; i <= j; ++i)
          for (int a = 0; a < t.dims[0]; ++a) {
            const double y = i == j ? 0.0 : t(a, i, j);
            t(a, i, j) = y;
            t(a, j, i) = -y;
          }
    }
  }
  return v;
}

// Calls f(block, element, operator string) over every element.
template <class F>
void for_each_ip(const Model& m, const IpVector& v, F f) {
  for (std::size_t k = 0; k < v.x.size(); ++k) {
    const IpBlock& b = kIpBlocks[k];
    const Tensor& t = v.x[k];
    if (!b.spin_a) {
      for (int i = 0; i < t.dims[0]; ++i) f(k, std::size_t(i), Ops{{m.so('o', b.spin_i, i), false}});
      continue;
    }
    for (int j = 0; j < t.dims[2]; ++j)
      for (int i = 0; i < t.dims[1]; ++i)
        for (int a = 0; a < t.dims[0]; ++a)
          f(k, t.offset({a, i, j}),
            Ops{{m.so('v', b.spin_a, a), true},
                {m.so('o', b.spin_i, i), false},
                {m.so('o', b.spin_j, j), false}});
  }
}

State ip_state(const Model& m, const IpVector& v) {
  State psi;
  for_each_ip(m, v, [&](std::size_t k, std::size_t e, const Ops& ops) {
    const double w = (k == 2 || k == 3) ? 0.5 : 1.0;
    add_string(psi, reference_state(m), w * v.x[k].v[e], ops);
  });
  return psi;
}

IpVector ip_sigma(const Model& m, const IpVector& v) {
  IpVector s = zero_ip(m);
  const ucc_blocks b = blocks_of(m);
  const ucc_dims& d = b.d;
  auto F = [&](ucc_pair p, int sp) { return b.f(p, sp); };
  auto R = [&](ucc_class c, ucc_spin sp) { return b.r(c, sp); };
  using C = ucc_class;
  using S = ucc_spin;
  using P = ucc_pair;
  double* g[6];
  const double* x[6];
  for (int k = 0; k < 6; ++k) {
    g[k] = s.x[k].v.data();
    x[k] = v.x[k].v.data();
  }
  ucc_ip_1h_residual_fock(g[0], g[1], x[0], x[1], F(P::oo, 0), F(P::oo, 1), d.oa, d.ob);
  ucc_ip_1h_residual_from_2h1p(g[0], g[1], x[2], x[3], x[4], x[5], F(P::vo, 0), F(P::vo, 1),
                               R(C::vooo, S::aa), R(C::vooo, S::bb), R(C::vooo, S::ab),
                               R(C::vooo, S::ba), d.oa, d.ob, d.va, d.vb);
  ucc_ip_2h1p_residual_from_1h(g[2], g[3], g[4], g[5], x[0], x[1], F(P::vo, 0), F(P::vo, 1),
                               R(C::vooo, S::aa), R(C::vooo, S::bb), R(C::vooo, S::ab),
                               R(C::vooo, S::ba), d.oa, d.ob, d.va, d.vb);
  ucc_ip_2h1p_residual(g[2], g[3], g[4], g[5], x[2], x[3], x[4], x[5], F(P::oo, 0), F(P::oo, 1),
                       F(P::vv, 0), F(P::vv, 1), R(C::oooo, S::aa), R(C::oooo, S::bb),
                       R(C::oooo, S::ab), R(C::vovo, S::aa), R(C::vovo, S::bb),
                       R(C::vovo, S::ab), R(C::vovo, S::ba), R(C::vvoo, S::ab), d.oa, d.ob, d.va,
                       d.vb);
  return s;
}

TEST(UccCiStates, IonisedSigmaIsTheHamiltonianInBothSectors) {
  // Both hole spins with two or more holes, so that every block is full.
  const Spaces sizes[] = {{3, 2, 2, 3}, {2, 3, 3, 2}};
  for (const Spaces& sp : sizes) {
    const Model m = random_model(sp, 17 + unsigned(sp.oa));
    for (int sector = 0; sector < 3; ++sector) {
      SCOPED_TRACE(sector);
      IpVector v = random_ip(m, 5 + unsigned(sector));
      // Sector 0: holes of alpha only (X1a, X2aa, X2ba); 1: beta only; 2: both.
      const std::vector<int> keep = sector == 0   ? std::vector<int>{0, 2, 5}
                                    : sector == 1 ? std::vector<int>{1, 3, 4}
                                                  : std::vector<int>{0, 1, 2, 3, 4, 5};
      for (int k = 0; k < 6; ++k)
        if (std::find(keep.begin(), keep.end(), k) == keep.end())
          std::fill(v.x[k].v.begin(), v.x[k].v.end(), 0.0);
      const IpVector got = ip_sigma(m, v);
      const State h = apply_hamiltonian(m, ip_state(m, v));
      double worst = 0.0;
      for_each_ip(m, got, [&](std::size_t k, std::size_t e, const Ops& ops) {
        worst = std::max(worst, std::fabs(got.x[k].v[e] - project(m, h, ops)));
        if (std::find(keep.begin(), keep.end(), int(k)) == keep.end()) {
          EXPECT_EQ(got.x[k].v[e], 0.0) << kIpBlocks[k].name; // the sectors stay closed
        }
      });
      EXPECT_LT(worst, 1e-12);
    }
  }
}

TEST(UccCiStates, IonisedStepsDivideByTheDiagonal) {
  const Model m = random_model({2, 1, 2, 3}, 29);
  const ucc_blocks b = blocks_of(m);
  const ucc_dims& d = b.d;
  // The one-hole matrix is -Foo of each spin, without alpha-beta coupling.
  std::vector<double> H(6);
  ucc_ip_1h_matrix_packed(H.data(), b.f(ucc_pair::oo, 0), b.f(ucc_pair::oo, 1), 2, 1);
  const Tensor& Fa = m.F.at("ooa");
  const Tensor& Fb = m.F.at("oob");
  const std::vector<double> want = {-Fa(0, 0), -Fa(0, 1), -Fa(1, 1), 0.0, 0.0, -Fb(0, 0)};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(H[k], want[k]) << k;
  // With X zero the steps leave r / (Foo(i,i) + Foo(j,j) - Fvv(a,a) + shift).
  const IpVector r = random_ip(m, 3);
  IpVector x = zero_ip(m);
  const double shift = 0.25;
  ucc_ip_1h_update(x.x[0].v.data(), x.x[1].v.data(), r.x[0].v.data(), r.x[1].v.data(),
                   b.f(ucc_pair::oo, 0), b.f(ucc_pair::oo, 1), shift, d.oa, d.ob);
  ucc_ip_2h1p_update(x.x[2].v.data(), x.x[3].v.data(), x.x[4].v.data(), x.x[5].v.data(),
                     r.x[2].v.data(), r.x[3].v.data(), shift, r.x[4].v.data(), r.x[5].v.data(),
                     b.f(ucc_pair::oo, 0), b.f(ucc_pair::oo, 1), b.f(ucc_pair::vv, 0),
                     b.f(ucc_pair::vv, 1), d.oa, d.ob, d.va, d.vb);
  auto foo = [&](char s, int i) { return m.F.at(std::string("oo") + s)(i, i); };
  auto fvv = [&](char s, int a) { return m.F.at(std::string("vv") + s)(a, a); };
  for (int k = 0; k < 6; ++k) {
    const IpBlock& bl = kIpBlocks[k];
    const Tensor& t = x.x[k];
    if (!bl.spin_a) {
      for (int i = 0; i < t.dims[0]; ++i)
        EXPECT_NEAR(t(i), r.x[k](i) / (foo(bl.spin_i, i) + shift), 1e-15);
      continue;
    }
    for (int j = 0; j < t.dims[2]; ++j)
      for (int i = 0; i < t.dims[1]; ++i)
        for (int a = 0; a < t.dims[0]; ++a)
          EXPECT_NEAR(t(a, i, j),
                      r.x[k](a, i, j) /
                          (foo(bl.spin_i, i) + foo(bl.spin_j, j) - fvv(bl.spin_a, a) + shift),
                      1e-14);
  }
  // A vanishing denominator under a nonzero residual stops the run.
  const test::ChildResult c = test::run_in_child([] {
    const double Foo[] = {0.0}, S1[] = {1.0};
    double X1[] = {0.0};
    ucc_ip_1h_update(X1, X1, S1, S1, Foo, Foo, 0.0, 1, 0);
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("the orbital-energy denominator of the ionised states' one-hole part"
                       " vanishes for the alpha occupied orbital 1 (counted"),
            std::string::npos)
      << c.out;
  const test::ChildResult c2 = test::run_in_child([] {
    // Foo(0,0) + Foo(0,0) - Fvv(0,0) = 0 on the alpha-beta block.
    const double Fooa[] = {0.5}, Foob[] = {0.5}, Fvva[] = {1.0}, Fvvb[] = {3.0};
    double X[1] = {0.0};
    const double Z[1] = {0.0}, S[1] = {1.0};
    ucc_ip_2h1p_update(X, X, X, X, Z, Z, 0.0, S, Z, Fooa, Foob, Fvva, Fvvb, 1, 1, 1, 1);
  });
  EXPECT_EQ(c2.status, 1);
  EXPECT_NE(c2.out.find("the orbital-energy denominator of the ionised states' two-hole"
                        " one-particle part vanishes for the alpha-beta occupied orbitals 1 1 and"
                        " virtual orbital 1"),
            std::string::npos)
      << c2.out;
}

// The eigenvalues of H - Eref over the determinants with na alpha and nb
// beta electrons that keep (holes, particles) in the set `classes` relative
// to the reference (every one when empty), ascending.
std::vector<double> exact_energies(const Model& m, int na, int nb,
                                   const std::vector<std::pair<int, int>>& classes = {}) {
  std::vector<std::uint64_t> dets;
  const int n = m.n;
  for (std::uint64_t a = 0; a < (std::uint64_t{1} << n); ++a)
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << n); ++b) {
      const std::uint64_t d = a | b << n;
      if (std::popcount(a) != na || std::popcount(b) != nb) continue;
      const std::pair<int, int> c{std::popcount(m.ref & ~d), std::popcount(d & ~m.ref)};
      if (classes.empty() || std::find(classes.begin(), classes.end(), c) != classes.end())
        dets.push_back(d);
    }
  const int D = int(dets.size());
  std::vector<double> H(std::size_t(D) * (D + 1) / 2), V(std::size_t(D) * D), e(static_cast<std::size_t>(D));
  for (int q = 0; q < D; ++q) {
    const State h = apply_hamiltonian(m, {{dets[std::size_t(q)], 1.0}});
    for (int p = q; p < D; ++p) {
      const auto it = h.find(dets[std::size_t(p)]);
      H[std::size_t(p) * (p + 1) / 2 + std::size_t(q)] = it == h.end() ? 0.0 : it->second;
    }
  }
  eig_sym(H.data(), V.data(), e.data(), D);
  return e;
}

TEST(UccCiStates, CisdOfTwoElectronsIsTheFullCi) {
  // An opposite-spin pair and a same-spin pair.
  const Spaces sizes[] = {{1, 1, 3, 3}, {2, 0, 2, 4}};
  for (const Spaces& sp : sizes) {
    SCOPED_TRACE(sp.oa);
    test::init_runtime(16, 16);
    const Model m = random_model(sp, 41, 0.05, 0.1);
    const std::vector<double> exact = exact_energies(m, sp.oa, sp.ob);
    const ucc_blocks b = blocks_of(m);
    const int N = 4, s = 2;
    // Density accumulators laid out as the blocks.
    std::vector<std::vector<double>> store;
    ucc_ci_densities dens;
    const char* pairs[] = {"oo", "vo", "vv"};
    const char* kClass[] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
    const char* kSpin[] = {"aa", "ba", "bb", "ab"};
    store.reserve(40);
    for (int k = 0; k < 3; ++k)
      for (int x = 0; x < 2; ++x) {
        store.emplace_back(m.F.at(std::string(pairs[k]) + "ab"[x]).size());
        dens.D[k][x] = store.back().data();
      }
    for (int c = 0; c < kUccClasses; ++c)
      for (int x = 0; x < kUccSpins; ++x) {
        const bool missing = x == int(ucc_spin::ba) && (c == int(ucc_class::oooo) ||
                                                        c == int(ucc_class::vvoo) ||
                                                        c == int(ucc_class::vvvv));
        if (missing) continue;
        store.emplace_back(m.R.at(std::string(kClass[c]) + kSpin[x]).size());
        dens.P[c][x] = store.back().data();
      }
    double energy = 0.0;
    const std::vector<ucc_ci_state> st = ucc_cisd_solve(b, N, s, &energy, &dens);
    ASSERT_EQ(st.size(), std::size_t(N));
    for (int k = 0; k < N; ++k) {
      EXPECT_NEAR(st[std::size_t(k)].E, exact[std::size_t(k)], 1e-10) << k;
      const ucc_ci_state& x = st[std::size_t(k)];
      EXPECT_NEAR(x.T0 * x.T0 + x.T1 * x.T1 + x.T2 * x.T2, 1.0, 1e-12) << k;
    }
    EXPECT_EQ(energy, st[std::size_t(s)].E);
    // The densities of the selected state reproduce its energy: sum D.F plus
    // sum w P.R (w = 4 on the mixed oooo, vvoo and vvvv blocks).
    double e = 0.0;
    for (int k = 0; k < 3; ++k)
      for (int x = 0; x < 2; ++x) {
        const std::vector<double>& F = m.F.at(std::string(pairs[k]) + "ab"[x]).v;
        for (std::size_t q = 0; q < F.size(); ++q) e += dens.D[k][x][q] * F[q];
      }
    for (int c = 0; c < kUccClasses; ++c)
      for (int x = 0; x < kUccSpins; ++x) {
        if (!dens.P[c][x]) continue;
        const bool quarter = x == int(ucc_spin::ab) && (c == int(ucc_class::oooo) ||
                                                        c == int(ucc_class::vvoo) ||
                                                        c == int(ucc_class::vvvv));
        const std::vector<double>& R = m.R.at(std::string(kClass[c]) + kSpin[x]).v;
        for (std::size_t q = 0; q < R.size(); ++q)
          e += (quarter ? 4.0 : 1.0) * dens.P[c][x][q] * R[q];
      }
    EXPECT_NEAR(e, energy, 1e-10);
  }
}

TEST(UccCiStates, CisdiOfTwoElectronsGivesTheExactCationStates) {
  const Spaces sizes[] = {{1, 1, 3, 3}, {2, 0, 2, 4}};
  for (const Spaces& sp : sizes) {
    SCOPED_TRACE(sp.oa);
    test::init_runtime(16, 16);
    const Model m = random_model(sp, 43, 0.15);
    // One electron fewer, in either spin.
    std::vector<double> exact;
    if (sp.oa > 0)
      for (double x : exact_energies(m, sp.oa - 1, sp.ob)) exact.push_back(x);
    if (sp.ob > 0)
      for (double x : exact_energies(m, sp.oa, sp.ob - 1)) exact.push_back(x);
    std::sort(exact.begin(), exact.end());
    const int N = sp.oa + sp.ob, s = N - 1;
    double energy = 0.0;
    const std::vector<ucc_ci_state> st = ucc_cisdi_solve(blocks_of(m), N, s, &energy);
    ASSERT_EQ(st.size(), std::size_t(N));
    for (int k = 0; k < N; ++k) {
      const ucc_ci_state& x = st[std::size_t(k)];
      EXPECT_NEAR(x.E, exact[std::size_t(k)], 1e-10) << k;
      EXPECT_NEAR(x.T1 * x.T1 + x.T2 * x.T2, 1.0, 1e-12) << k;
    }
    EXPECT_EQ(energy, st[std::size_t(s)].E);
  }
}

// <D|H - Eref|D> of the reference with the spin orbitals `holes` emptied and
// `particles` filled.
double determinant_energy(const Model& m, std::initializer_list<int> holes,
                          std::initializer_list<int> particles) {
  std::uint64_t d = m.ref;
  for (int h : holes) d &= ~(std::uint64_t{1} << h);
  for (int p : particles) d |= std::uint64_t{1} << p;
  const State h = apply_hamiltonian(m, {{d, 1.0}});
  return h.at(d);
}

// The model energy of each start of the doubles and of the ionised
// satellites is the energy of its determinant, or for same-spin ones that
// of the determinant with the particles of the other spin (all open shells
// parallel), against the determinant Hamiltonian of a model with unrelated
// alpha and beta orbitals and of one with the same orbitals for both.
TEST(UccCiStates, StartModelsAreDeterminantEnergies) {
  for (const double mix : {-1.0, 0.0}) {
    SCOPED_TRACE(mix);
    const Model m = random_model({3, 3, 3, 3}, 61, mix);
    const ucc_blocks b = blocks_of(m);
    const char spin[2] = {'a', 'b'};
    const std::vector<ucc_double_start> d = ucc_double_starts(b, 8);
    ASSERT_GE(d.size(), 24u);
    for (const ucc_double_start& x : d) {
      const char s1 = x.block == 1 ? 'b' : 'a', s2 = x.block == 0 ? 'a' : 'b';
      const double own = determinant_energy(
          m, {m.so('o', s1, x.i), m.so('o', s2, x.j)}, {m.so('v', s1, x.a), m.so('v', s2, x.b)});
      double best = std::fabs(x.model - own);
      if (x.block < 2) {
        const char f = spin[1 - x.block];
        best = std::min(best, std::fabs(x.model - determinant_energy(
                                                       m, {m.so('o', s1, x.i), m.so('o', s1, x.j)},
                                                       {m.so('v', f, x.a), m.so('v', f, x.b)})));
      }
      EXPECT_LT(best, 1e-12) << x.block << " " << x.a << x.b << x.i << x.j;
    }
    const std::vector<ucc_ip_start> ip = ucc_ip_starts(b, 4);
    ASSERT_GE(ip.size(), 16u);
    // The spins of the particle and the two holes of each block.
    const char blocks[6][3] = {{}, {}, {'a', 'a', 'a'}, {'b', 'b', 'b'}, {'a', 'a', 'b'},
                               {'b', 'b', 'a'}};
    for (const ucc_ip_start& x : ip) {
      const char* k = blocks[x.block];
      const std::initializer_list<int> holes = {m.so('o', k[1], x.i), m.so('o', k[2], x.j)};
      double best = std::fabs(x.model - determinant_energy(m, holes, {m.so('v', k[0], x.a)}));
      if (x.block < 4)
        best = std::min(best, std::fabs(x.model - determinant_energy(
                                                       m, holes,
                                                       {m.so('v', k[0] == 'a' ? 'b' : 'a', x.a)})));
      EXPECT_LT(best, 1e-12) << x.block << " " << x.a << x.i << x.j;
    }
  }
}

// With the same orbitals for both spins the states have a total spin; in a
// model with close orbital energies a state of the cation without a
// one-hole part (no one-hole start reaches it) lies among the lowest six:
// the N states of the solvers are the N lowest eigenvalues of the
// determinant Hamiltonian over their spaces.
TEST(UccCiStates, LowestStatesAgainstTheDeterminantSpace) {
  test::init_runtime(16, 16);
  Model m = random_model({3, 3, 3, 3}, 23, 0.0, 0.05);
  const int M = m.N();
  for (int P = 0; P < M; ++P) m.h[P * M + P] *= 0.1;
  build_blocks(m);
  const ucc_blocks b = blocks_of(m);
  const int N = 10;
  const std::vector<double> cisd = exact_energies(m, 3, 3, {{0, 0}, {1, 1}, {2, 2}});
  double energy = 0.0;
  const std::vector<ucc_ci_state> st = ucc_cisd_solve(b, N, N - 1, &energy, nullptr);
  ASSERT_EQ(st.size(), std::size_t(N));
  for (int k = 0; k < N; ++k) EXPECT_NEAR(st[std::size_t(k)].E, cisd[std::size_t(k)], 1e-9) << k;
  // One electron fewer, either spin, over the one-hole and two-hole-one-
  // particle determinants.
  std::vector<double> cation = exact_energies(m, 2, 3, {{1, 0}, {2, 1}});
  for (double x : exact_energies(m, 3, 2, {{1, 0}, {2, 1}})) cation.push_back(x);
  std::sort(cation.begin(), cation.end());
  const int K = 6;
  const std::vector<ucc_ci_state> ip = ucc_cisdi_solve(b, K, 0, &energy);
  ASSERT_EQ(ip.size(), std::size_t(K));
  int satellites = 0;
  for (int k = 0; k < K; ++k) {
    EXPECT_NEAR(ip[std::size_t(k)].E, cation[std::size_t(k)], 1e-9) << k;
    if (ip[std::size_t(k)].T1 < 1e-8) ++satellites;
  }
  // Both spin components of a quartet (no one-hole part at all).
  EXPECT_EQ(satellites, 2);
}

// The handlers over the family's records: CISD writes the density records of
// the selected state, whose energy they reproduce (one-particle blocks with
// the Fock blocks, two-particle ones through the family's own sum).
TEST(UccCiStates, HandlersReadAndWriteTheFamilysRecords) {
  test::init_runtime(16, 16);
  const Model m = random_model({1, 1, 3, 3}, 41, 0.05, 0.1);
  const ucc_dims d{1, 1, 3, 3};
  const std::vector<double> exact = exact_energies(m, 1, 1);
  const ucc_record_set& r = ucc_records();
  const char* pairs[] = {"oo", "vo", "vv"};
  const char* kClass[] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
  const char* kSpin[] = {"aa", "ba", "bb", "ab"};
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s)
      test::write_doubles(r.F[k][s].text, m.F.at(std::string(pairs[k]) + "ab"[s]).v);
  for (int c = 0; c < kUccClasses; ++c)
    for (int s = 0; s < kUccSpins; ++s)
      test::write_doubles(r.R[c][s].text, m.R.at(std::string(kClass[c]) + kSpin[s]).v);
  ucc_create_method_records(d);
  const double e = ucc_cisd(d, 3, 1);
  EXPECT_NEAR(e, exact[1], 1e-10);
  double one = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) {
      const std::vector<double>& F = m.F.at(std::string(pairs[k]) + "ab"[s]).v;
      const std::vector<double> D = test::read_doubles(r.D[k][s].text, std::int64_t(F.size()));
      for (std::size_t x = 0; x < F.size(); ++x) one += D[x] * F[x];
    }
  EXPECT_NEAR(one + ucc_energy_from_densities(d), e, 1e-10);
  // One electron fewer: the lowest state of either hole spin.
  std::vector<double> cation = exact_energies(m, 0, 1);
  for (double x : exact_energies(m, 1, 0)) cation.push_back(x);
  std::sort(cation.begin(), cation.end());
  EXPECT_NEAR(ucc_cisdi(d, 2, 1), cation[1], 1e-10);
}

// A solve that missed its threshold, at the limit or with no correction
// left, stops through the shared not-converged stop with the residual norm
// reached; a converged one passes.
TEST(UccCiStates, UnconvergedStatesStopThroughTheSharedStop) {
  corr_ci_result r;
  r.iterations = 7;
  r.largest = 4e-10;
  r.stalled = true;
  const test::ChildResult stalled = test::run_in_child([&] { ucc_require_converged(r, "CISD"); });
  EXPECT_EQ(stalled.status, 1) << stalled.out;
  EXPECT_NE(stalled.out.find("\n CISD: no correction is left outside the subspace\n"),
            std::string::npos)
      << stalled.out;
  EXPECT_NE(stalled.out.find("\n CISD states not converged in 7 iterations, residual 2"),
            std::string::npos)
      << stalled.out;
  EXPECT_NE(stalled.out.find("(a fixed limit of the U_ family): no result is reported"),
            std::string::npos)
      << stalled.out;
  r.stalled = false;
  r.iterations = kUccCiIterations;
  const test::ChildResult limit = test::run_in_child([&] { ucc_require_converged(r, "CISDT"); });
  EXPECT_EQ(limit.status, 1) << limit.out;
  EXPECT_EQ(limit.out.find("no correction is left"), std::string::npos) << limit.out;
  EXPECT_NE(limit.out.find("\n CISDT states not converged in 128 iterations"), std::string::npos)
      << limit.out;
  r.converged = true;
  const test::ChildResult ok = test::run_in_child([&] { ucc_require_converged(r, "CISD"); });
  EXPECT_EQ(ok.status, 0) << ok.out;
}

TEST(UccCiStates, StateCountsBeyondTheSpaceStopNamingTheKey) {
  const ucc_dims d{2, 1, 1, 2}; // 4 singles, 3 holes
  struct Case {
    bool ionised;
    int N, s;
    const char* message;
  } cases[] = {
      {false, 6, 0, "U_CISD: 6 states asked for, but the reference and its 4 single excitations"
                    " start at most 5"},
      {false, 3, 3, "U_CISD: selected state 3 is not among the 3 states"},
      {true, 4, 0, "U_CISDI: 4 ionised states asked for, but there are only 3 occupied spin"
                   " orbitals"},
      {true, 2, -1, "U_CISDI: selected state -1 is not among the 2 states"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      if (c.ionised)
        ucc_check_cisdi_states(d, c.N, c.s);
      else
        ucc_check_cisd_states(d, c.N, c.s);
    });
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("`state` key of $control"), std::string::npos) << r.out;
  }
  // The largest counts pass.
  const test::ChildResult ok = test::run_in_child([&] {
    ucc_check_cisd_states(d, 5, 4);
    ucc_check_cisdi_states(d, 3, 2);
  });
  EXPECT_EQ(ok.status, 0) << ok.out;
}

} // namespace
} // namespace talvero::ucc_ci_states_test
