// The rotation SCF of the screened NDDO driver over test-made matrices and
// pair-block integrals: its Fock kernels equal dense contractions over the
// supermatrix the integrals define, its two-particle density gives the
// two-electron energy, the SCF ends at the energy and density of a dense
// Roothaan SCF on the same matrices (closed and open shell), and the
// driver's gradient equals central differences of its energy through
// smooth geometry-dependent test builders. Every process count gives the
// master's dense reference.
#include "models/nddo_sparse/drivers.hpp"
#include "models/nddo_sparse/rotation_scf.hpp"

#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "models/nddo/atom_setup.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "nddo_records.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace rotation_scf_mpi_test {
namespace {

using Vec = std::vector<double>;
using test::packed_at;

// C, H, C, H (o sets 4, 1, 4, 1) along x; neighbours within 2.5 bohr.
const std::vector<int> kZ = {6, 1, 6, 1};
const std::vector<int> kF = {0, 4, 5, 9, 10};
constexpr int kN = 4, kn = 10;
const Vec kXyz = {0.0, 0.0, 0.0, 2.0, 0.3, 0.0, 4.1, -0.2, 0.25, 6.0, 0.1, -0.3};

const nddo_pair_estimate kNeighbours = [](const double* x, const double* y, int, int) {
  return std::fabs(x[0] - y[0]) < 2.5 ? 1.0 : 0.0;
};

int atom_of(int f) {
  int a = 0;
  while (kF[a + 1] <= f) ++a;
  return a;
}

std::int64_t one_centre_pairs() {
  std::int64_t s = 0;
  for (int a = 0; a < kN; ++a) s += (kF[a + 1] - kF[a]) * (kF[a + 1] - kF[a] + 1) / 2;
  return s;
}

// The pair-block integrals in their stated order: fn(k, l, m, d) for the
// atoms of process rank (all atoms when rank < 0).
template <class Fn>
void walk_blocks(const nddo_pair_block_layout& lay, int rank, Fn&& fn) {
  for (int i = 0; i < kN; ++i) {
    if (rank >= 0 && lay.owner[i] != rank) continue;
    for (int e = 0; e < lay.pairs.L[i]; ++e) {
      const int j = lay.pairs.list(i)[e];
      for (int k = kF[i]; k < kF[i + 1]; ++k)
        for (int l = kF[j]; l < kF[j + 1] && (j != i || l <= k); ++l)
          for (int c = 0; c < kN; ++c)
            for (int m = kF[c]; m < kF[c + 1]; ++m)
              for (int d = kF[c]; d <= m; ++d) fn(k, l, m, d);
    }
  }
}

// Dense supermatrix over packed pairs from held values val(k, l, m, d): a
// two-centre bra holds its integral once, two different one-centre pairs
// hold theirs twice (their mean counts).
struct Super {
  int np = kn * (kn + 1) / 2;
  Vec V = Vec(static_cast<std::size_t>(np) * np, 0.0);
  double operator()(int p, int q, int r, int s) const {
    return V[packed_at(p, q) * np + packed_at(r, s)];
  }
};
template <class Val>
Super dense_super(const nddo_pair_block_layout& lay, const Val& val) {
  Super S;
  walk_blocks(lay, -1, [&](int k, int l, int m, int d) {
    const std::size_t b = packed_at(k, l), t = packed_at(m, d);
    const double g = val(k, l, m, d);
    if (atom_of(k) != atom_of(l)) {
      S.V[b * S.np + t] = S.V[t * S.np + b] = g;
    } else if (b == t) {
      S.V[b * S.np + t] = g;
    } else {
      S.V[b * S.np + t] += 0.5 * g;
      S.V[t * S.np + b] += 0.5 * g;
    }
  });
  return S;
}

// J_pq = sum (pq|rs) D_rs, K_pr = -sum (pq|rs) D_qs over full n x n D.
void dense_jk(const Super& V, const Vec& D, Vec& J, Vec& K) {
  J.assign(static_cast<std::size_t>(kn) * kn, 0.0);
  K = J;
  for (int p = 0; p < kn; ++p)
    for (int q = 0; q < kn; ++q)
      for (int r = 0; r < kn; ++r)
        for (int s = 0; s < kn; ++s) {
          J[p + kn * q] += V(p, q, r, s) * D[r + kn * s];
          K[p + kn * r] -= V(p, q, r, s) * D[q + kn * s];
        }
}

struct Layout {
  nddo_pair_lists pairs = nddo_pair_screen_table(kXyz, kNeighbours, 0.5);
  nddo_pair_blocks blocks = nddo_balance_pair_blocks(pairs, kF);
  nddo_pair_block_layout lay{kF, pairs, blocks.owner, one_centre_pairs()};
};

Vec random_symmetric(std::mt19937& gen, double scale) {
  std::uniform_real_distribution<double> u(-1, 1);
  Vec A(static_cast<std::size_t>(kn) * kn);
  for (int r = 0; r < kn; ++r)
    for (int c = 0; c <= r; ++c) A[r + kn * c] = A[c + kn * r] = scale * u(gen);
  return A;
}

double max_packed_diff(const Vec& packed, const Vec& dense) {
  double m = 0;
  for (int p = 0; p < kn; ++p)
    for (int q = 0; q <= p; ++q) m = std::max(m, std::fabs(packed[packed_at(p, q)] - dense[p + kn * q]));
  return m;
}

TEST(NddoRotationScf, FockKernelsAndTwoParticleDensityEqualDenseContractions) {
  const Layout L;
  // Unrelated values for every held integral, the two copies of a
  // one-centre integral included.
  auto val = [](int k, int l, int m, int d) {
    return 0.5 * std::sin(1.3 * k + 0.7 * l * l + 2.1 * m + 0.37 * d * d + 0.11 * k * m);
  };
  Vec mine;
  walk_blocks(L.lay, run_state.rank, [&](int k, int l, int m, int d) { mine.push_back(val(k, l, m, d)); });
  ASSERT_EQ(static_cast<std::int64_t>(mine.size()), nddo_pair_block_count(L.lay, run_state.rank));
  const Super V = dense_super(L.lay, val);
  std::mt19937 gen(76);
  const Vec Da = random_symmetric(gen, 0.5), Db = random_symmetric(gen, 0.5);
  const std::size_t np = kn * (kn + 1) / 2;
  const bool master = run_state.master;
  Vec Ja(np), Jb(np), Ka(np), Kb(np);
  Vec dJa, dKa, dJb, dKb;
  dense_jk(V, Da, dJa, dKa);
  dense_jk(V, Db, dJb, dKb);
  for (int closed : {0, 1}) {
    nddo_fock_pair_ab(Ja, Jb, Ka, Kb, test::dense_to_packed(Da, kn), test::dense_to_packed(Db, kn), mine, L.lay,
                      closed);
    if (!master) continue;
    EXPECT_LT(max_packed_diff(Ja, dJa), 1e-12) << closed;
    EXPECT_LT(max_packed_diff(Ka, dKa), 1e-12) << closed;
    EXPECT_LT(max_packed_diff(Jb, closed ? dJa : dJb), 1e-12) << closed;
    EXPECT_LT(max_packed_diff(Kb, closed ? dKa : dKb), 1e-12) << closed;
  }
  // General densities: the exchange is not symmetric.
  std::uniform_real_distribution<double> u(-1, 1);
  Vec Na(static_cast<std::size_t>(kn) * kn), Nb(Na.size());
  for (double& x : Na) x = 0.5 * u(gen);
  for (double& x : Nb) x = 0.5 * u(gen);
  Vec fKa(Na.size()), fKb(Na.size());
  nddo_fock_pair_ab_full(Ja, Jb, fKa, fKb, Na, Nb, mine, L.lay, 0);
  if (master) {
    Vec J, K;
    dense_jk(V, Na, J, K);
    EXPECT_LT(max_packed_diff(Ja, J), 1e-12);
    EXPECT_LT(test::dense_max_diff(fKa, K), 1e-12);
    dense_jk(V, Nb, J, K);
    EXPECT_LT(max_packed_diff(Jb, J), 1e-12);
    EXPECT_LT(test::dense_max_diff(fKb, K), 1e-12);
  }
  // sum Gamma g over the processes is the two-electron energy.
  Vec P(Da.size());
  for (std::size_t k = 0; k < P.size(); ++k) P[k] = Da[k] + Db[k];
  Vec gamma(mine.size());
  nddo_fock_pair_closed(gamma, test::dense_to_packed(P, kn), L.lay);
  nddo_fock_pair_open(gamma, test::dense_to_packed(Da, kn), L.lay);
  nddo_fock_pair_open(gamma, test::dense_to_packed(Db, kn), L.lay);
  double e2 = 0;
  for (std::size_t t = 0; t < mine.size(); ++t) e2 += gamma[t] * mine[t];
  message(&e2, 1, MSG_DOUBLE, 0, '+');
  if (master) {
    double ref = 0;
    for (int p = 0; p < kn; ++p)
      for (int q = 0; q < kn; ++q)
        for (int r = 0; r < kn; ++r)
          for (int s = 0; s < kn; ++s)
            ref += 0.5 * V(p, q, r, s) *
                   (P[p + kn * q] * P[r + kn * s] - Da[p + kn * r] * Da[q + kn * s] - Db[p + kn * r] * Db[q + kn * s]);
    EXPECT_NEAR(e2, ref, 1e-12 * (1 + std::fabs(ref)));
  }
}

// ---- a smooth model: matrices and integrals as functions of the geometry

double r2(const Vec& x, int a, int b) {
  double s = 0;
  for (int c = 0; c < 3; ++c) s += (x[3 * a + c] - x[3 * b + c]) * (x[3 * a + c] - x[3 * b + c]);
  return s;
}
// d r2(a, b) / d x_{atom, c} added with weight w.
void add_dr2(Vec& g, const Vec& x, int a, int b, double w) {
  for (int c = 0; c < 3; ++c) {
    const double d = 2 * (x[3 * a + c] - x[3 * b + c]) * w;
    g[3 * a + c] += d;
    g[3 * b + c] -= d;
  }
}

constexpr double kAlpha = 0.1, kBeta = 0.3;

// Constant parts: overlap and one-electron couplings, on-atom one-electron
// blocks and the on-site shifts from the other atoms.
struct Constants {
  Vec s0, h0, h1, c;
  Constants() {
    std::mt19937 gen(136);
    std::uniform_real_distribution<double> u(-1, 1);
    s0.assign(static_cast<std::size_t>(kn) * kn, 0.0);
    h0 = h1 = s0;
    for (int r = 0; r < kn; ++r)
      for (int q = 0; q <= r; ++q) {
        s0[r + kn * q] = s0[q + kn * r] = 0.12 * u(gen);
        h0[r + kn * q] = h0[q + kn * r] = r == q ? -1.0 + 0.25 * r : 0.05 * u(gen);
        h1[r + kn * q] = h1[q + kn * r] = 0.15 * u(gen);
      }
    for (int r = 0; r < kn; ++r) c.push_back(0.2 + 0.05 * r);
  }
};
const Constants& constants() {
  static const Constants k;
  return k;
}

Vec model_S(const Vec& x) {
  const Constants& K = constants();
  Vec S(static_cast<std::size_t>(kn) * kn, 0.0);
  for (int p = 0; p < kn; ++p)
    for (int q = 0; q < kn; ++q) {
      const int A = atom_of(p), B = atom_of(q);
      S[p + kn * q] = A == B ? (p == q ? 1.0 : 0.0) : K.s0[p + kn * q] * std::exp(-kAlpha * r2(x, A, B));
    }
  return S;
}
Vec model_H(const Vec& x) {
  const Constants& K = constants();
  Vec H(static_cast<std::size_t>(kn) * kn, 0.0);
  for (int p = 0; p < kn; ++p)
    for (int q = 0; q < kn; ++q) {
      const int A = atom_of(p), B = atom_of(q);
      if (A != B) {
        H[p + kn * q] = K.h1[p + kn * q] * std::exp(-kAlpha * r2(x, A, B));
        continue;
      }
      H[p + kn * q] = K.h0[p + kn * q];
      if (p == q)
        for (int C = 0; C < kN; ++C)
          if (C != A) H[p + kn * q] -= K.c[p] * std::exp(-kBeta * r2(x, A, C));
    }
  return H;
}
// sum_pq W_pq dM_pq/dx (W packed) for M = S (mode 1) or H (mode 0).
void model_matrix_gradient(Vec& g, const Vec& x, const Vec& W, int mode) {
  const Constants& K = constants();
  for (int p = 0; p < kn; ++p)
    for (int q = 0; q < kn; ++q) {
      const int A = atom_of(p), B = atom_of(q);
      const double w = W[packed_at(p, q)];
      if (A != B) {
        const double m = (mode == 1 ? K.s0 : K.h1)[p + kn * q] * std::exp(-kAlpha * r2(x, A, B));
        add_dr2(g, x, A, B, -kAlpha * m * w);
      } else if (mode == 0 && p == q) {
        for (int C = 0; C < kN; ++C)
          if (C != A) add_dr2(g, x, A, C, kBeta * K.c[p] * std::exp(-kBeta * r2(x, A, C)) * w);
      }
    }
}

// (kl|md) = g0 phi((r2(i,c) + r2(j,c))/2) psi(r2(i,j)) with i, j, c the
// atoms of k, l and m; g0 symmetric in the two pairs.
double g0(int k, int l, int m, int d) {
  const std::size_t b = packed_at(k, l), t = packed_at(m, d);
  const double h = std::sin(12.9898 * static_cast<double>(std::max(b, t)) + 78.233 * static_cast<double>(std::min(b, t)));
  return 0.08 * (1.0 + 0.3 * h) * (k == l ? 1.0 : 0.4) * (m == d ? 1.0 : 0.4);
}
double phi(double u) { return 1.0 / std::sqrt(1.0 + 0.25 * u); }
double dphi(double u) { return -0.125 / std::pow(1.0 + 0.25 * u, 1.5); }
double psi(double u) { return std::exp(-0.2 * u); }

double model_g(const Vec& x, int k, int l, int m, int d) {
  const int i = atom_of(k), j = atom_of(l), c = atom_of(m);
  return g0(k, l, m, d) * phi(0.5 * (r2(x, i, c) + r2(x, j, c))) * psi(r2(x, i, j));
}
void model_g_gradient(Vec& grad, const Vec& x, int k, int l, int m, int d, double w) {
  const int i = atom_of(k), j = atom_of(l), c = atom_of(m);
  const double u = 0.5 * (r2(x, i, c) + r2(x, j, c)), base = g0(k, l, m, d) * w;
  const double a = base * dphi(u) * psi(r2(x, i, j)), b = base * phi(u) * -0.2 * psi(r2(x, i, j));
  add_dr2(grad, x, i, c, 0.5 * a);
  add_dr2(grad, x, j, c, 0.5 * a);
  add_dr2(grad, x, i, j, b);
}

// Dense UHF Roothaan iterations in the Loewdin basis from the eigenvectors
// of the start matrix: energy and total density.
struct DenseScf {
  double energy = 0;
  Vec P;
};
Vec dense_power(const Vec& A, double e) {
  Vec w, U;
  test::jacobi_eigen(A, kn, w, &U);
  Vec D(static_cast<std::size_t>(kn) * kn, 0.0);
  for (int k = 0; k < kn; ++k) D[k + k * kn] = std::pow(w[k], e);
  return test::dense_mul(test::dense_mul(U, D, kn, kn, kn), U, kn, kn, kn, false, true);
}
DenseScf dense_scf(const Vec& S, const Vec& H, const Vec& start, const Super& V, int Na, int Nb, double Ecore) {
  const Vec X = dense_power(S, -0.5);
  Vec w, C;
  test::jacobi_eigen(start, kn, w, &C);
  Vec Ca = C, Cb = C;
  DenseScf r;
  Vec last;
  for (int it = 0; it < 2000; ++it) {
    auto density = [&](const Vec& Cs, int occ) {
      Vec D(static_cast<std::size_t>(kn) * kn, 0.0);
      for (int k = 0; k < occ; ++k)
        for (int p = 0; p < kn; ++p)
          for (int q = 0; q < kn; ++q) D[p + kn * q] += Cs[p + kn * k] * Cs[q + kn * k];
      return test::dense_mul(test::dense_mul(X, D, kn, kn, kn), X, kn, kn, kn);
    };
    const Vec Da = density(Ca, Na), Db = density(Cb, Nb);
    Vec Ja, Ka, Jb, Kb;
    dense_jk(V, Da, Ja, Ka);
    dense_jk(V, Db, Jb, Kb);
    Vec Fa(H.size()), Fb(H.size());
    double E = Ecore;
    r.P.assign(H.size(), 0.0);
    for (std::size_t k = 0; k < H.size(); ++k) {
      Fa[k] = H[k] + Ja[k] + Jb[k] + Ka[k];
      Fb[k] = H[k] + Ja[k] + Jb[k] + Kb[k];
      E += 0.5 * (Da[k] * (H[k] + Fa[k]) + Db[k] * (H[k] + Fb[k]));
      r.P[k] = Da[k] + Db[k];
    }
    r.energy = E;
    // Until the density itself settles (the energy settles much earlier).
    if (!last.empty() && test::dense_max_diff(r.P, last) < 1e-14) break;
    last = r.P;
    test::jacobi_eigen(test::dense_mul(test::dense_mul(X, Fa, kn, kn, kn), X, kn, kn, kn), kn, w, &Ca);
    test::jacobi_eigen(test::dense_mul(test::dense_mul(X, Fb, kn, kn, kn), X, kn, kn, kn), kn, w, &Cb);
  }
  return r;
}

// The pair-block integrals of the model on this process.
Vec model_integrals(const Vec& x, const nddo_pair_block_layout& lay) {
  Vec v;
  walk_blocks(lay, run_state.rank, [&](int k, int l, int m, int d) { v.push_back(model_g(x, k, l, m, d)); });
  return v;
}

TEST(NddoRotationScf, ScfEndsAtTheDenseScfEnergyAndDensity) {
  const Layout L;
  const Vec S = model_S(kXyz), H = model_H(kXyz);
  const Vec ints = model_integrals(kXyz, L.lay);
  const Super V = dense_super(L.lay, [](int k, int l, int m, int d) { return model_g(kXyz, k, l, m, d); });
  const bool master = run_state.master;
  const std::size_t np = kn * (kn + 1) / 2;
  for (auto [Na, Nb] : {std::pair{5, 5}, std::pair{6, 4}}) {
    // Start orbitals: the eigenvectors of H, as the driver takes them.
    Vec U(master ? static_cast<std::size_t>(kn) * kn : 0), e(master ? kn : 0);
    Vec Hp = test::dense_to_packed(H, kn), Sp = test::dense_to_packed(S, kn), start = Hp;
    eig_sym_mpi(start.data(), U.data(), e.data(), kn);
    Vec W1(np), W2(np), gamma(ints.size());
    double E = 0.75; // the entry energy is carried as E_core
    nddo_unrestricted_scf_args a;
    a.H = Hp;
    a.S = Sp;
    a.integrals = ints;
    a.U = U;
    a.e = e;
    a.W1 = W1;
    a.W2 = W2;
    a.gamma = gamma;
    a.energy = &E;
    a.tolerance = 1e-12;
    a.Na = Na;
    a.Nb = Nb;
    a.limit = 300;
    const nddo_unrestricted_scf_result res = nddo_scf_unrestricted(a, L.lay);
    EXPECT_LT(res.gradient, 1e-12);
    EXPECT_TRUE(res.converged);
    EXPECT_LT(res.iterations, 300);
    if (!master) continue;
    const DenseScf ref = dense_scf(S, H, H, V, Na, Nb, 0.75);
    EXPECT_NEAR(E, ref.energy, 1e-10) << Na << " " << Nb;
    EXPECT_NEAR(res.energy, E, 0.0);
    EXPECT_LT(max_packed_diff(W1, ref.P), 1e-10) << Na << " " << Nb;
  }
}

TEST(NddoRotationScf, StepCapAndIterationLimit) {
  const Layout L;
  const Vec S = model_S(kXyz), H = model_H(kXyz);
  const Vec ints = model_integrals(kXyz, L.lay);
  const bool master = run_state.master;
  const std::size_t np = kn * (kn + 1) / 2;
  // Random start orbitals: far from the solution, the first steps reach
  // the cap; with tolerance 0 the flag is set at i = limit - 2 and the
  // iteration after it is the last.
  std::mt19937 gen(5);
  Vec start = test::dense_to_packed(random_symmetric(gen, 1.0), kn);
  Vec U(master ? static_cast<std::size_t>(kn) * kn : 0), e(master ? kn : 0);
  eig_sym_mpi(start.data(), U.data(), e.data(), kn);
  Vec Hp = test::dense_to_packed(H, kn), Sp = test::dense_to_packed(S, kn), W1(np), W2(np), gamma(ints.size());
  double E = 0;
  nddo_unrestricted_scf_args a;
  a.H = Hp;
  a.S = Sp;
  a.integrals = ints;
  a.U = U;
  a.e = e;
  a.W1 = W1;
  a.W2 = W2;
  a.gamma = gamma;
  a.energy = &E;
  a.tolerance = 0.0;
  a.Na = 6;
  a.Nb = 4;
  a.limit = 6;
  const nddo_unrestricted_scf_result res = nddo_scf_unrestricted(a, L.lay);
  EXPECT_EQ(res.iterations, 6);
  EXPECT_FALSE(res.converged);
  ASSERT_EQ(res.steps.size(), 6u);
  EXPECT_NEAR(res.steps[0], 0.25, 1e-15);
  for (double x : res.steps) EXPECT_LE(x, 0.25 + 1e-15);
}

// Driver runs with the model's builders at positions x.
struct DriverRun {
  double energy = 0;
  Vec gradient;
};
DriverRun run_driver(const Vec& x, const nddo_data_rec* data, int multiplicity) {
  nddo_screened_builders b;
  b.pair_estimate = kNeighbours;
  b.orbital_build = [&](std::span<double> packed, int set, int mode) {
    ASSERT_EQ(set, 0);
    const Vec P = test::dense_to_packed(mode == 0 ? model_S(x) : model_H(x), kn);
    ASSERT_EQ(P.size(), packed.size());
    std::copy(P.begin(), P.end(), packed.begin());
  };
  b.pair_block_build = [&](std::span<double> out, const nddo_pair_block_layout& lay) {
    const Vec v = model_integrals(x, lay);
    ASSERT_EQ(v.size(), out.size());
    std::copy(v.begin(), v.end(), out.begin());
  };
  b.gradient_build = [&](std::span<const double> W, std::span<double> g, int mode) {
    Vec gg(g.begin(), g.end());
    model_matrix_gradient(gg, x, Vec(W.begin(), W.end()), mode == 0 ? 0 : 1);
    std::copy(gg.begin(), gg.end(), g.begin());
  };
  b.pair_block_gradient = [&](std::span<const double> gamma, std::span<double> g, const nddo_pair_block_layout& lay) {
    Vec gg(g.begin(), g.end());
    std::size_t at = 0;
    walk_blocks(lay, run_state.rank, [&](int k, int l, int m, int d) { model_g_gradient(gg, x, k, l, m, d, gamma[at++]); });
    std::copy(gg.begin(), gg.end(), g.begin());
  };
  DriverRun r;
  r.gradient.assign(3 * kN, 0.0);
  Vec dipole(9, 1.0);
  nddo_run_unrestricted(&r.energy, r.gradient, dipole, {kZ, x, 0, multiplicity}, data, 0.5, b);
  message(&r.energy, 1, MSG_DOUBLE, 0, 'b');
  message(r.gradient.data(), 3 * kN, MSG_DOUBLE, 0, 'b');
  return r;
}

TEST(NddoRotationScf, DriverEnergyAndGradientMatchDenseScfAndDifferences) {
  auto data = test::nddo_test_record();
  test::nddo_add_test_hamiltonian(*data);
  const nddo_atom_type_rec* el[kN];
  nddo_atom_setup_out out;
  out.elements = el;
  nddo_atom_setup(out, data.get(), kZ.data(), kN);
  double Ecore = 0;
  for (int i = 0; i < kN; ++i) {
    Ecore += el[i]->E0;
    for (int j = 0; j < i; ++j) Ecore += el[i]->nval * el[j]->nval / std::sqrt(r2(kXyz, i, j));
  }
  const Layout L;
  const Super V = dense_super(L.lay, [](int k, int l, int m, int d) { return model_g(kXyz, k, l, m, d); });
  for (int mult : {1, 3}) {
    const DriverRun r = run_driver(kXyz, data.get(), mult);
    const int Nb = (10 - mult + 1) / 2, Na = mult + Nb - 1;
    if (run_state.master) {
      const Vec H = model_H(kXyz);
      const DenseScf ref = dense_scf(model_S(kXyz), H, H, V, Na, Nb, Ecore);
      EXPECT_NEAR(r.energy, ref.energy, 1e-10) << mult;
    }
    // Every term depends on distances only: no net force.
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int a = 0; a < kN; ++a) s += r.gradient[3 * a + c];
      EXPECT_NEAR(s, 0.0, 1e-10) << mult;
    }
    test::expect_gradient_coordinates([&](const Vec& y) { return run_driver(y, data.get(), mult).energy; }, kXyz,
                                      r.gradient, {0, 4, 8, 9, 11}, 1e-6);
  }
}

} // namespace
} // namespace rotation_scf_mpi_test
} // namespace talvero
