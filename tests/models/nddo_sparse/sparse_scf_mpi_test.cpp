// Sparse distributed SCF against a dense SCF written in the test on the
// same matrices (Loewdin basis by Jacobi rotations, density-difference Fock
// matrices from a dense four-index array): the closed-shell energies agree,
// and the high-spin open-shell result is stationary under every allowed
// orbital rotation (central differences of the test's own energy).
#include "models/nddo_sparse/sparse_scf.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace talvero {
namespace {

using Vec = std::vector<double>;

Vec mm(const Vec& A, const Vec& B, int n, bool ta = false, bool tb = false) {
  Vec C(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += (ta ? A[k + i * n] : A[i + k * n]) * (tb ? B[j + k * n] : B[k + j * n]);
      C[i + j * n] = s;
    }
  return C;
}

struct System {
  Vec xyz;
  std::vector<int> F, owners;
  nddo_pair_lists lists;
  int n = 0;
  Vec S, H, occ, G;    // dense S, H (column-major), occupations, four-index G
  Vec metric, core, near, far; // this process's slabs
  Vec packedS, packedH;
};

std::size_t g4(int n, int a, int b, int c, int d) {
  return ((static_cast<std::size_t>(a) * n + b) * n + c) * n + d;
}

// Four atoms on a line: neighbours are adjacent atoms, the rest far pairs.
System make_system() {
  System s;
  const std::vector<int> nf = {2, 1, 2, 1};
  const int N = 4, P = run_state.nproc;
  for (int i = 0; i < N; ++i)
    for (double c : {2.0 * i, 0.0, 0.0}) s.xyz.push_back(c);
  s.F.assign(N + 1, 0);
  for (int i = 0; i < N; ++i) s.F[i + 1] = s.F[i] + nf[i];
  s.n = s.F[N];
  const int n = s.n;
  s.lists = nddo_pair_list_build(s.xyz, 2.5);
  for (int i = 0; i < N; ++i) s.owners.push_back((i + 1) % P);
  auto atom = [&](int f) { int a = 0; while (s.F[a + 1] <= f) ++a; return a; };
  auto near = [&](int f, int g) { return std::abs(atom(f) - atom(g)) <= 1; };
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-1, 1);
  s.S.assign(static_cast<std::size_t>(n) * n, 0.0);
  s.H = s.S;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) {
      const double sv = r == c ? 1.0 : near(r, c) ? 0.15 * u(gen) : 0.0;
      const double hv = r == c ? -1.5 + 0.4 * r : near(r, c) ? 0.2 * u(gen) : 0.0;
      s.S[r + c * n] = s.S[c + r * n] = sv;
      s.H[r + c * n] = s.H[c + r * n] = hv;
    }
  s.occ = {1.0, 0.5, 1.0, 1.0, 0.5, 1.0};
  s.packedS = test::dense_to_packed(s.S, n);
  s.packedH = test::dense_to_packed(s.H, n);
  // Integrals: positive, Coulomb-like; an integral held in several blocks
  // counts once (its later copies are 0).
  s.G.assign(static_cast<std::size_t>(n) * n * n * n, 0.0);
  std::set<std::array<int, 4>> seen;
  auto put = [&](int a, int b, int c, int d, bool mine, Vec& slab) {
    std::array<int, 4> key = {std::max(a, b), std::min(a, b), std::max(c, d), std::min(c, d)};
    if (key[0] * (key[0] + 1) / 2 + key[1] < key[2] * (key[2] + 1) / 2 + key[3])
      key = {key[2], key[3], key[0], key[1]};
    double v = 0;
    if (seen.insert(key).second) {
      v = 0.3 / (1.0 + 0.5 * std::fabs(s.xyz[3 * atom(a)] - s.xyz[3 * atom(c)])) * (a == b ? 1.0 : 0.3) *
          (c == d ? 1.0 : 0.3) * (1.0 + 0.1 * u(gen));
      for (auto [i, j, k, l] : {std::array<int, 4>{a, b, c, d}, {b, a, c, d}, {a, b, d, c}, {b, a, d, c},
                                {c, d, a, b}, {d, c, a, b}, {c, d, b, a}, {d, c, b, a}})
        s.G[g4(n, i, j, k, l)] = v;
    }
    if (mine) slab.push_back(v);
  };
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < s.lists.L[i]; ++k) {
      const int j = s.lists.list(i)[k];
      std::vector<int> U;
      if (j != i)
        for (int f = s.F[j]; f < s.F[j + 1]; ++f) U.push_back(f);
      for (int f = s.F[i]; f < s.F[i + 1]; ++f) U.push_back(f);
      std::vector<std::pair<int, int>> pr;
      for (std::size_t a = 0; a < U.size(); ++a)
        for (std::size_t b = 0; b <= a; ++b) pr.emplace_back(U[a], U[b]);
      for (std::size_t ab = 0; ab < pr.size(); ++ab)
        for (std::size_t cd = 0; cd <= ab; ++cd)
          put(pr[ab].first, pr[ab].second, pr[cd].first, pr[cd].second, s.owners[i] == run_state.rank, s.near);
    }
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < i; ++k) {
      if (std::abs(i - k) <= 1) continue;
      for (int a = s.F[i]; a < s.F[i + 1]; ++a)
        for (int b = s.F[i]; b <= a; ++b)
          for (int c = s.F[k]; c < s.F[k + 1]; ++c)
            for (int d = s.F[k]; d <= c; ++d) put(a, b, c, d, s.owners[i] == run_state.rank, s.far);
    }
  return s;
}

struct Dense {
  int n;
  Vec U, lam, Sh, Smh, Pref, HL;
};

Dense loewdin(const System& s) {
  Dense d{s.n, {}, {}, {}, {}, {}, {}};
  const int n = s.n;
  test::jacobi_eigen(s.S, n, d.lam, &d.U);
  auto power = [&](double e) {
    Vec D(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) D[k + k * n] = std::pow(d.lam[k], e);
    return mm(mm(d.U, D, n), d.U, n, false, true);
  };
  d.Sh = power(0.5);
  d.Smh = power(-0.5);
  Vec O(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) O[k + k * n] = 0.5 * s.occ[k];
  d.Pref = mm(mm(d.Sh, O, n), d.Sh, n);
  d.HL = mm(mm(d.Smh, s.H, n), d.Smh, n);
  return d;
}

// Energy of orbitals C (column-major) with nb doubly and na - nb singly
// occupied, and the two Fock matrices.
double energy(const System& s, const Dense& d, const Vec& C, int na, int nb, double E0, Vec* Fa_out = nullptr) {
  const int n = s.n;
  Vec Pa(static_cast<std::size_t>(n) * n, 0.0), Pb = Pa;
  for (int k = 0; k < na; ++k)
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const double x = C[r + k * n] * C[c + k * n];
        Pa[r + c * n] += x;
        if (k < nb) Pb[r + c * n] += x;
      }
  for (std::size_t k = 0; k < Pa.size(); ++k) {
    Pa[k] -= d.Pref[k];
    Pb[k] -= d.Pref[k];
  }
  Vec Fa = d.HL, Fb = d.HL;
  for (int m = 0; m < n; ++m)
    for (int v = 0; v < n; ++v)
      for (int l = 0; l < n; ++l)
        for (int t = 0; t < n; ++t) {
          const double j = s.G[g4(n, m, v, l, t)] * (Pa[l + t * n] + Pb[l + t * n]);
          Fa[m + v * n] += j - s.G[g4(n, m, l, v, t)] * Pa[l + t * n];
          Fb[m + v * n] += j - s.G[g4(n, m, l, v, t)] * Pb[l + t * n];
        }
  double E = E0;
  for (std::size_t k = 0; k < Pa.size(); ++k)
    E += 0.5 * ((d.HL[k] + Fa[k]) * Pa[k] + (d.HL[k] + Fb[k]) * Pb[k]) + 2 * d.HL[k] * d.Pref[k];
  if (Fa_out) *Fa_out = Fa;
  return E;
}

nddo_sparse_layout layout_of(const System& s) { return {s.F, s.lists, s.owners}; }

void fill_slabs(System& s) {
  const nddo_sparse_layout lay = layout_of(s);
  s.metric.assign(static_cast<std::size_t>(nddo_sparse_h_counts(nullptr, s.F, s.lists, s.owners)), 0.0);
  s.core = s.metric;
  Vec ps = run_state.master ? s.packedS : Vec{}, ph = run_state.master ? s.packedH : Vec{};
  nddo_sparse_dense_transfer(ps, s.metric, lay, 1);
  nddo_sparse_dense_transfer(ph, s.core, lay, 1);
}

TEST(NddoSparseScf, ClosedShellEqualsADenseScf) {
  System s = make_system();
  fill_slabs(s);
  const Dense d = loewdin(s);
  const int n = s.n, No = 2;
  const double E0 = 0.7;
  // Dense Roothaan iterations from the core guess.
  Vec w, C;
  test::jacobi_eigen(d.HL, n, w, &C);
  const Vec C0 = C;
  double E = 0, Eold = 1;
  for (int it = 0; it < 200 && std::fabs(E - Eold) > 1e-14; ++it) {
    Eold = E;
    Vec Fa;
    E = energy(s, d, C, No, No, E0, &Fa);
    test::jacobi_eigen(Fa, n, w, &C);
  }
  Vec Cs = run_state.master ? C0 : Vec{}, eps(run_state.master ? n : 0);
  double Es = E0;
  nddo_sparse_scf_args a;
  a.metric = s.metric;
  a.core = s.core;
  a.near = s.near;
  a.far = s.far;
  a.occupations = s.occ;
  a.C = Cs;
  a.orbital_energies = eps;
  a.energy = &Es;
  a.threshold = 1e-9;
  a.Na = a.Nb = No;
  nddo_scf_sparse(a, layout_of(s));
  if (!run_state.master) return;
  EXPECT_NEAR(Es, E, 1e-10);
  EXPECT_NEAR(energy(s, d, Cs, No, No, E0), E, 1e-10);
  // The orbital energies are those of the converged dense Fock matrix.
  for (int k = 0; k < n; ++k) EXPECT_NEAR(eps[k], w[k], 1e-7) << k;
}

TEST(NddoSparseScf, OpenShellEndsStationary) {
  System s = make_system();
  fill_slabs(s);
  const Dense d = loewdin(s);
  const int n = s.n, na = 3, nb = 2;
  const double E0 = -0.2;
  Vec w, C;
  test::jacobi_eigen(d.HL, n, w, &C);
  const double Estart = energy(s, d, C, na, nb, E0);
  Vec Cs = run_state.master ? C : Vec{}, eps(run_state.master ? n : 0);
  double Es = E0;
  nddo_sparse_scf_args a;
  a.metric = s.metric;
  a.core = s.core;
  a.near = s.near;
  a.far = s.far;
  a.occupations = s.occ;
  a.C = Cs;
  a.orbital_energies = eps;
  a.energy = &Es;
  a.threshold = 1e-9;
  a.Na = na;
  a.Nb = nb;
  nddo_scf_sparse(a, layout_of(s));
  if (!run_state.master) return;
  EXPECT_LT(Es, Estart);
  EXPECT_NEAR(energy(s, d, Cs, na, nb, E0), Es, 1e-10);
  // Rotations between the d, s and v sets (one pair at a time) leave the
  // energy stationary.
  const double h = 1e-4;
  const int first[3] = {0, nb, na}, last[3] = {nb, na, n};
  for (int x = 0; x < 3; ++x)
    for (int y = x + 1; y < 3; ++y)
      for (int p = first[x]; p < last[x]; ++p)
        for (int q = first[y]; q < last[y]; ++q) {
          double e[2];
          for (int sgn = 0; sgn < 2; ++sgn) {
            const double t = sgn ? -h : h;
            Vec R = Cs;
            for (int r = 0; r < n; ++r) {
              R[r + p * n] = std::cos(t) * Cs[r + p * n] + std::sin(t) * Cs[r + q * n];
              R[r + q * n] = -std::sin(t) * Cs[r + p * n] + std::cos(t) * Cs[r + q * n];
            }
            e[sgn] = energy(s, d, R, na, nb, E0);
          }
          EXPECT_NEAR((e[0] - e[1]) / (2 * h), 0.0, 1e-7) << p << " " << q;
        }
}

} // namespace
} // namespace talvero
