// Sparse slab kernels against dense contractions written in the test: the
// held integrals are spread over a dense four-index array at all their
// symmetry-equivalent positions, J, K and the two-electron energy are
// contracted from it, and the transfer is checked element by element.
#include "models/nddo_sparse/sparse_kernels.hpp"

#include "dense_reference.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace talvero {
namespace sparse_kernels_mpi_test {
namespace {

using Vec = std::vector<double>;

// Checks three kernels on slabs that are dealt out over the processes by atom. One list of
// positions, enumerated in the storage order of the slabs, drives both sides: every process draws
// the same random values for it, keeps those of its own atoms as near and far slabs, and adds all
// of them into a dense array. The kernels see only the slabs, the reference loops only the dense
// array, and the master compares. Kernel calls and the energy sum run on every process before any
// branch on the master.
struct Fixture {
  Vec xyz;
  // F holds offsets with one extra entry: atom i has functions F[i] to F[i+1]-1. For the five-atom
  // fixture F is {0, 2, 3, 6, 7, 9}, so atom 2 has functions 3, 4 and 5.
  std::vector<int> F, owners;
  nddo_pair_lists lists;
  int nf = 0;
};

// Five atoms on a line, 1 to 3 functions each; neighbours within 2.5 bohr,
// so that the outer atoms form far pairs.
Fixture fixture(int deal) {
  Fixture f;
  const std::vector<int> nf = {2, 1, 3, 1, 2};
  const int N = static_cast<int>(nf.size()), P = run_state.nproc;
  for (int i = 0; i < N; ++i)
    for (double c : {2.0 * i, 0.1 * i, 0.0}) f.xyz.push_back(c);
  f.F.assign(N + 1, 0);
  for (int i = 0; i < N; ++i) f.F[i + 1] = f.F[i] + nf[i];
  f.nf = f.F[N];
  f.lists = nddo_pair_list_build(f.xyz, 2.5);
  // Two different deals of atoms to processes: with P = 3 the owners are 1, 2, 0, 1, 2 for deal 0
  // and 2, 1, 0, 2, 1 for deal 1.
  for (int i = 0; i < N; ++i) f.owners.push_back(deal == 0 ? (i + 1) % P : P - 1 - i % P);
  return f;
}

// The fixed seed gives every process the same numbers, so the values need no broadcast.
Vec random_vec(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Vec v(n);
  for (double& x : v) x = u(g);
  return v;
}

// Global functions of every stored slab position of all atoms, in the
// layout order, with the slab (0 near, 1 far) and the owner.
struct Position {
  std::array<int, 4> f;
  int slab, owner;
};

// The order of the result is what gives a value its place in a slab, so the loops here must follow
// the layout exactly.
std::vector<Position> positions(const Fixture& fx) {
  std::vector<Position> out;
  const int N = fx.lists.natom();
  auto fun = [&](int i) {
    std::vector<int> v;
    for (int a = fx.F[i]; a < fx.F[i + 1]; ++a) v.push_back(a);
    return v;
  };
  // Lower-triangle pairs with the diagonal: three functions give 6 pairs, hence 6 * 7 / 2 = 21
  // positions in a near block.
  auto pairs = [](const std::vector<int>& u) {
    std::vector<std::pair<int, int>> p;
    for (std::size_t a = 0; a < u.size(); ++a)
      for (std::size_t b = 0; b <= a; ++b) p.emplace_back(u[a], u[b]);
    return p;
  };
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < fx.lists.L[i]; ++k) {
      const int j = fx.lists.list(i)[k];
      // A near block spans the functions of both atoms, the neighbour's first. For an atom with
      // itself the functions enter once, otherwise each would be doubled.
      std::vector<int> u = j == i ? std::vector<int>{} : fun(j);
      for (int a : fun(i)) u.push_back(a);
      const auto p = pairs(u);
      for (std::size_t ab = 0; ab < p.size(); ++ab)
        for (std::size_t cd = 0; cd <= ab; ++cd)
          out.push_back({{p[ab].first, p[ab].second, p[cd].first, p[cd].second}, 0, fx.owners[i]});
    }
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < i; ++k) {
      // Far blocks are the pairs k < i that the list of i does not name. They hold the full
      // rectangle of i's pairs (slow) by k's pairs (fast), with no triangle, since bra and ket lie
      // on different atoms.
      bool near = false;
      for (int e = 0; e < fx.lists.L[i]; ++e) near = near || fx.lists.list(i)[e] == k;
      if (near) continue;
      for (auto ab : pairs(fun(i)))
        for (auto cd : pairs(fun(k))) out.push_back({{ab.first, ab.second, cd.first, cd.second}, 1, fx.owners[i]});
    }
  return out;
}

TEST(NddoSparseKernels, FockBuildAndPairDensityEqualDenseContractions) {
  for (int deal : {0, 1})
    for (int closed : {1, 0}) {
      const Fixture fx = fixture(deal);
      const int n = fx.nf;
      const std::vector<Position> pos = positions(fx);
      // One value per global position, drawn before the split by owner, so that value q means the
      // same integral on every process.
      const Vec values = random_vec(pos.size(), 31);
      // This process's slabs, and the dense array of all held integrals.
      Vec near, far;
      Vec G(static_cast<std::size_t>(n) * n * n * n, 0.0);
      auto at = [n](int a, int b, int c, int d) {
        return ((static_cast<std::size_t>(a) * n + b) * n + c) * n + d;
      };
      for (std::size_t q = 0; q < pos.size(); ++q) {
        const auto [a, b, c, d] = pos[q].f;
        if (pos[q].owner == run_state.rank) (pos[q].slab == 0 ? near : far).push_back(values[q]);
        // The set removes coinciding images: (a, a, a, a) has one, not eight, and would otherwise
        // be added eight times.
        const std::set<std::array<int, 4>> images = {{a, b, c, d}, {b, a, c, d}, {a, b, d, c}, {b, a, d, c},
                                                     {c, d, a, b}, {d, c, a, b}, {c, d, b, a}, {d, c, b, a}};
        // Adding, not assigning, matters: functions of one atom recur in its own block and in each
        // near block with a neighbour, and the integral is the sum of these parts.
        for (const auto& m : images) G[at(m[0], m[1], m[2], m[3])] += values[q];
      }
      const nddo_sparse_layout lay{fx.F, fx.lists, fx.owners};
      const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
      const Vec Pa = random_vec(np, 41), Pb = closed ? Pa : random_vec(np, 42);
      Vec J(np), Ka(np), Kb(np);
      nddo_sparse_fock_build(J, Ka, Kb, {Pa, Pb, closed}, near, far, lay);
      const test::DenseMat A = test::packed_to_dense(Pa, n), B = test::packed_to_dense(Pb, n);
      long double E2 = 0; // extended precision: the reference sums n^4 terms
      for (int m = 0; m < n; ++m)
        for (int v = 0; v <= m; ++v) {
          double j = 0, ka = 0, kb = 0;
          for (int l = 0; l < n; ++l)
            for (int s = 0; s < n; ++s) {
              const std::size_t ls = test::dense_at(l, s, n);
              // Coulomb pairs (m v | l s) with the total density; exchange pairs (m l | v s) with
              // one spin's density and carries the minus sign.
              j += G[at(m, v, l, s)] * (A[ls] + B[ls]);
              ka -= G[at(m, l, v, s)] * A[ls];
              kb -= G[at(m, l, v, s)] * B[ls];
            }
          if (run_state.master) {
            EXPECT_NEAR(J[test::packed_at(m, v)], j, 1e-12);
            EXPECT_NEAR(Ka[test::packed_at(m, v)], ka, 1e-12);
            // With closed set, the beta exchange is not compared.
            if (!closed) {
              EXPECT_NEAR(Kb[test::packed_at(m, v)], kb, 1e-12);
            }
          }
        }
      for (int m = 0; m < n; ++m)
        for (int v = 0; v < n; ++v)
          for (int l = 0; l < n; ++l)
            for (int s = 0; s < n; ++s) {
              const auto d = [n](int x, int y) { return test::dense_at(x, y, n); };
              E2 += 0.5L * G[at(m, v, l, s)] *
                    static_cast<long double>((A[d(m, v)] + B[d(m, v)]) * (A[d(l, s)] + B[d(l, s)]) - A[d(m, l)] * A[d(v, s)] -
                     B[d(m, l)] * B[d(v, s)]);
            }
      // Sum of Gamma g over every stored position of every process.
      Vec gn = near, gf = far;
      nddo_sparse_pair_density({Pa, Pb, closed}, gn, gf, lay);
      long double el = 0;
      for (std::size_t q = 0; q < near.size(); ++q) el += static_cast<long double>(gn[q]) * near[q];
      for (std::size_t q = 0; q < far.size(); ++q) el += static_cast<long double>(gf[q]) * far[q];
      double e = static_cast<double>(el);
      // Each process has only its own part of the energy, so the parts are summed before the
      // master compares.
      message(&e, 1, MSG_DOUBLE, 0, '+');
      if (run_state.master) {
        EXPECT_NEAR(e, static_cast<double>(E2), 1e-14) << deal << closed;
      }
    }
}

TEST(NddoSparseKernels, SingleFunctionGivesTheClosedForms) {
  const Vec xyz = {0, 0, 0};
  const std::vector<int> F = {0, 1}, owners = {run_state.nproc - 1};
  const nddo_pair_lists lists = nddo_pair_list_build(xyz, 1.0);
  const nddo_sparse_layout lay{F, lists, owners};
  const double g = 0.8, pa = 0.7, pb = 0.3;
  const bool mine = owners[0] == run_state.rank;
  // The last process holds the single integral; the others pass empty slabs.
  Vec near(mine ? 1 : 0, g), far;
  Vec J(1), Ka(1), Kb(1);
  nddo_sparse_fock_build(J, Ka, Kb, {Vec{pa}, Vec{pb}, 0}, near, far, lay);
  // Must follow the Fock build, since it replaces the integral in near. The result is ((pa + pb)^2
  // - pa^2 - pb^2) / 2 = pa * pb = 0.21.
  nddo_sparse_pair_density({Vec{pa}, Vec{pb}, 0}, near, far, lay);
  if (run_state.master) {
    EXPECT_NEAR(J[0], (pa + pb) * g, 1e-15);
    EXPECT_NEAR(Ka[0], -pa * g, 1e-15);
    EXPECT_NEAR(Kb[0], -pb * g, 1e-15);
  }
  if (mine) {
    EXPECT_NEAR(near[0], pa * pb, 1e-15);
  }
}

TEST(NddoSparseKernels, TransferKeepsTheHeldBlocksAndSkipsUnheldAtoms) {
  for (int deal : {0, 1}) {
    Fixture fx = fixture(deal);
    // Only the rows of atom 3 drop out. Its column in the rows of atom 4 stays, because a block
    // belongs to the owner of its row atom.
    fx.owners[3] = -1; // an atom that no process holds
    const nddo_sparse_layout lay{fx.F, fx.lists, fx.owners};
    const int n = fx.nf;
    const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
    const Vec M = random_vec(np, 51);
    Vec slab(static_cast<std::size_t>(nddo_sparse_h_counts(nullptr, fx.F, fx.lists, fx.owners)), 0.0);
    Vec sent = run_state.master ? M : Vec{};
    nddo_sparse_dense_transfer(sent, slab, lay, 1);
    // Filled with -1 so that an element the transfer leaves unwritten differs from the expected
    // zero.
    Vec back(run_state.master ? np : 0, -1.0);
    nddo_sparse_dense_transfer(back, slab, lay, 0);
    if (!run_state.master) continue;
    // Last atom whose offset is not above f: for f = 3 the first larger offset is F[3] = 6, which
    // gives atom 2.
    auto atom = [&](int f) { return static_cast<int>(std::upper_bound(fx.F.begin(), fx.F.end(), f) - fx.F.begin()) - 1; };
    for (int r = 0; r < n; ++r)
      for (int s = 0; s <= r; ++s) {
        const int i = atom(r), j = atom(s);
        bool held = fx.owners[i] >= 0;
        bool listed = false;
        for (int e = 0; e < fx.lists.L[i]; ++e) listed = listed || fx.lists.list(i)[e] == j;
        held = held && listed;
        // Exact equality, as the values are only moved and never computed with.
        EXPECT_EQ(back[test::packed_at(r, s)], held ? M[test::packed_at(r, s)] : 0.0) << r << " " << s;
      }
  }
}

} // namespace
}  // namespace sparse_kernels_mpi_test
} // namespace talvero
