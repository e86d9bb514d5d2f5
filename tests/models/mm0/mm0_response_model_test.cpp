// The MM0 response model: its pseudo-inverse against the Moore-Penrose
// conditions; the charge relaxation, charge response and induced-multipole
// algebra against central differences of models whose inputs are given
// functions of a few parameters; the multipoles of a dimer from the site
// matrices; the whole model against the derivative check, the far-field
// limit of its outside-point response, closed forms and invariances.
#include "models/mm0/mm0_response_model.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvero::mm0_response_model_test {
namespace {

std::size_t packed(std::size_t p, std::size_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

std::vector<double> unpack(const std::vector<double>& P, int n) {
  std::vector<double> F(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) F[i * n + j] = P[packed(i, j)];
  return F;
}

std::vector<double> product(const std::vector<double>& X, const std::vector<double>& Y, int n) {
  std::vector<double> Z(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) Z[i * n + j] += X[i * n + k] * Y[k * n + j];
  return Z;
}

TEST(Mm0ResponseModel, PseudoInverseOfAChargeTransferMatrix) {
  // O: a transfer matrix of four atoms (pair couplings s_ij on a chain;
  // rows sum to zero, so the total charge is its null space), A positive
  // definite; S = O + O A O is then positive semi-definite of rank 3.
  const int n = 4;
  const double s[3] = {0.7, 0.4, 1.3};
  std::vector<double> O(16, 0.0), A(16, 0.0);
  for (int k = 0; k < 3; ++k) {
    O[k * n + k] += s[k];
    O[(k + 1) * n + k + 1] += s[k];
    O[k * n + k + 1] -= s[k];
    O[(k + 1) * n + k] -= s[k];
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i * n + j] = i == j ? 1.5 : 0.3 / (1.0 + std::abs(i - j));
  const std::vector<double> OAO = product(product(O, A, n), O, n);
  std::vector<double> Sp(10);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) Sp[packed(i, j)] = O[i * n + j] + OAO[i * n + j];
  std::vector<double> Mp(10, -1.0);
  mm0_pseudo_inverse(Mp.data(), Sp.data(), n, "test");
  const std::vector<double> S = unpack(Sp, n), M = unpack(Mp, n);
  const std::vector<double> SMS = product(product(S, M, n), S, n),
                            MSM = product(product(M, S, n), M, n);
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(SMS[k], S[k], 1e-12);
    EXPECT_NEAR(MSM[k], M[k], 1e-12);
  }
  // The total charge is no transfer mode.
  for (int i = 0; i < n; ++i) {
    double row = 0.0;
    for (int j = 0; j < n; ++j) row += M[i * n + j];
    EXPECT_NEAR(row, 0.0, 1e-12);
  }
  // No transfer at all: Mp = 0.
  std::vector<double> zero(10, 0.0), Z(10, 5.0);
  mm0_pseudo_inverse(Z.data(), zero.data(), n, "test");
  for (double v : Z) EXPECT_EQ(v, 0.0);
}

TEST(Mm0ResponseModel, IndefiniteMatrixStops) {
  auto r = test::run_in_child([] {
    const double S[3] = {1.0, 0.0, -0.5};
    double Mp[3];
    mm0_pseudo_inverse(Mp, S, 2, "MM0 response model");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("MM0 response model: the charge-transfer response matrix has the negative"
                       " eigenvalue -5.000e-01"),
            std::string::npos)
      << r.out;
}

// A charge model of four atoms: pair transfer couplings s (all six pairs),
// a positive definite A, reference charges and potentials, and a further
// energy F(q) = sum c_i q_i^3 + d_i q_i^4 at the relaxed charges.
struct charge_model {
  double s[6] = {0.7, 0.4, 1.3, 0.2, 0.9, 0.5};  // pairs (1,0) (2,0) (2,1) (3,0) (3,1) (3,2)
  std::vector<double> A, q0 = {0.3, -0.4, 0.25, -0.05}, chi0 = {0.1, -0.3, 0.2, 0.05};
  double c[4] = {0.05, -0.1, 0.2, 0.03}, d[4] = {0.02, 0.04, -0.01, 0.1};
  charge_model() : A(10) {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) A[packed(i, j)] = i == j ? 1.2 + 0.1 * i : 0.35 / (i + j);
  }
  std::vector<double> O() const {
    std::vector<double> P(10, 0.0);
    int k = 0;
    for (int i = 1; i < 4; ++i)
      for (int j = 0; j < i; ++j, ++k) {
        P[packed(i, j)] -= s[k];
        P[packed(i, i)] += s[k];
        P[packed(j, j)] += s[k];
      }
    return P;
  }
  // Total energy; st keeps the state with W and the response filled.
  double energy(mm0_charge_state& st) const {
    const std::vector<double> Om = O();
    double E = mm0_relax_charges(st, Om.data(), A.data(), q0.data(), chi0.data(), 4, "test");
    for (int i = 0; i < 4; ++i) {
      const double q = st.q()[i];
      E += c[i] * q * q * q + d[i] * q * q * q * q;
      st.W()[i] = 3.0 * c[i] * q * q + 4.0 * d[i] * q * q * q;
    }
    mm0_charge_response(st, Om.data(), A.data());
    return E;
  }
  double energy() const {
    mm0_charge_state st;
    return energy(st);
  }
};

TEST(Mm0ResponseModel, RelaxedChargesAndResponseWeights) {
  charge_model m;
  mm0_charge_state st;
  const double E = m.energy(st);
  // The transfer amplitudes are stationary: O (chi + y) = 0; the total
  // charge is kept.
  const std::vector<double> O = m.O();
  for (int i = 0; i < 4; ++i) {
    double g = 0.0;
    for (int j = 0; j < 4; ++j) g += O[packed(i, j)] * (st.chi()[j] + st.y()[j]);
    EXPECT_NEAR(g, 0.0, 1e-13);
  }
  double sq = 0.0, sq0 = 0.0;
  for (int i = 0; i < 4; ++i) {
    sq += st.q()[i];
    sq0 += m.q0[i];
  }
  EXPECT_NEAR(sq, sq0, 1e-14);
  // The weights are the derivatives of the total energy by the couplings,
  // q0, chi0 and the elements of A.
  const double h = 1e-4;
  auto diff = [&](double& x) {
    const double keep = x;
    const double d = test::central_difference(
        [&](double u) {
          x = u;
          return m.energy();
        },
        keep, h);
    x = keep;
    return d;
  };
  int k = 0;
  for (int i = 1; i < 4; ++i)
    for (int j = 0; j < i; ++j, ++k)
      EXPECT_NEAR(diff(m.s[k]), st.Bz[packed(i, i)] + st.Bz[packed(j, j)] - 2.0 * st.Bz[packed(i, j)],
                  1e-9)
          << i << " " << j;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(diff(m.q0[i]), st.Vy[i], 1e-9) << i;
    EXPECT_NEAR(diff(m.chi0[i]), st.S[i], 1e-9) << i;
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(diff(m.A[packed(i, j)]), i == j ? st.Bv[i] : st.Bo[packed(i, j)], 1e-9)
          << i << " " << j;
  }
  EXPECT_NE(E, 0.0);
}

TEST(Mm0ResponseModel, WithoutTransferTheChargesStay) {
  charge_model m;
  for (double& v : m.s) v = 0.0;
  mm0_charge_state st;
  const double E = m.energy(st);
  double E0 = 0.0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(st.q()[i], m.q0[i]);
    EXPECT_EQ(st.dw()[i], 0.0);
    const double q = m.q0[i];
    E0 += m.chi0[i] * q + m.c[i] * q * q * q + m.d[i] * q * q * q * q;
    for (int j = 0; j < 4; ++j) E0 += 0.5 * q * m.A[packed(i, j)] * m.q0[j];
  }
  EXPECT_NEAR(E, E0, 1e-15);
}

// Every input of the charge model as a quadratic function of three
// parameters r, p(r) = p0 + u.r + r^T V r / 2, with F(q, r) = sum c_i q_i^3
// + d_i q_i^4 + q_i (e_i.r) + q_i^2 (g_i.r): the gradient by r from the
// response weights and the Hessian from them plus the response terms, both
// against central differences of the total energy.
constexpr int kR = 3;

struct quadratic {
  double p0 = 0.0, u[kR] = {}, V[kR][kR] = {};
  double value(const double* r) const {
    double v = p0;
    for (int a = 0; a < kR; ++a) {
      v += u[a] * r[a];
      for (int b = 0; b < kR; ++b) v += 0.5 * V[a][b] * r[a] * r[b];
    }
    return v;
  }
  double first(const double* r, int a) const {
    double v = u[a];
    for (int b = 0; b < kR; ++b) v += V[a][b] * r[b];
    return v;
  }
};

// Induced multipoles on the four atoms of the charge model below (levels 1,
// 0, 2, 1) in the field F = Fp(r) + Q(r)^T q with polarisability elements
// a(r) + (b + d.r) q_i + c q_i^2 / 2 of the block's own charge, and the
// interaction T(r): its energy, its charge derivative W, its gradient at
// fixed charges and its second derivatives by charges (Ai), by parameters
// and charges (Gm) and by parameters.
struct coupled_polarisation {
  static constexpr int n = 4, P = 3 + 8 + 3, NB = 6 + 36 + 6, NT = P * (P + 1) / 2;
  const int levels[n] = {1, 0, 2, 1};
  std::vector<quadratic> Fp, Q, a, T;
  std::vector<double> b, c;
  std::vector<std::array<double, kR>> d;
  std::vector<int> owner;

  coupled_polarisation() : Fp(P), Q(n * P), a(NB), T(NT), b(NB), c(NB), d(NB), owner(NB) {
    unsigned seed = 4242u;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return ((seed >> 8) % 2001u) / 1000.0 - 1.0;
    };
    auto fill = [&](quadratic& q, double p0, double scale) {
      q.p0 = p0;
      for (int x = 0; x < kR; ++x) {
        q.u[x] = scale * next();
        for (int y = 0; y <= x; ++y) q.V[x][y] = q.V[y][x] = scale * next();
      }
    };
    for (auto& f : Fp) fill(f, 0.2 * next(), 0.1);
    for (auto& f : Q) fill(f, 0.3 * next(), 0.1);
    for (auto& f : T) fill(f, 0.04 * next(), 0.02);
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
      const int m = levels[i] > 0 ? (levels[i] + 1) * (levels[i] + 1) - 1 : 0;
      for (int r = 0; r < m; ++r)
        for (int cc = 0; cc <= r; ++cc, ++k) {
          fill(a[k], r == cc ? 1.0 + 0.2 * next() : 0.1 * next(), 0.1);
          b[k] = 0.2 * next();
          c[k] = 0.3 * next();
          for (int x = 0; x < kR; ++x) d[k][x] = 0.1 * next();
          owner[k] = i;
        }
    }
  }

  struct state {
    std::vector<double> F, alpha, Tv, Ea;
    mm0_polarisation s;
  };

  state at(const double* r, const double* q) const {
    state z;
    z.F.assign(P, 0.0);
    for (int k = 0; k < P; ++k) {
      z.F[k] = Fp[k].value(r);
      for (int j = 0; j < n; ++j) z.F[k] += Q[j * P + k].value(r) * q[j];
    }
    z.alpha.assign(NB, 0.0);
    for (int k = 0; k < NB; ++k) z.alpha[k] = a[k].value(r) + (b[k] + dr(k, r)) * q[owner[k]] +
                                             0.5 * c[k] * q[owner[k]] * q[owner[k]];
    z.Tv.assign(NT, 0.0);
    for (int k = 0; k < NT; ++k) z.Tv[k] = T[k].value(r);
    mm0_polarisation_energy(z.s, z.F.data(), z.alpha.data(), z.Tv.data(), levels, n);
    z.Ea.assign(NB, 0.0);
    mm0_polarisation_block_weights(z.Ea.data(), z.s, z.F.data(), levels, n);
    return z;
  }
  double dr(int k, const double* r) const {
    double v = 0.0;
    for (int x = 0; x < kR; ++x) v += d[k][x] * r[x];
    return v;
  }
  double dalpha_dq(const double* r, const double* q, int k) const {
    return b[k] + dr(k, r) + c[k] * q[owner[k]];
  }
  // sum over atoms of trace(Ea_i X_i).
  double trace(const state& z, const std::vector<double>& X) const {
    double t[n], v = 0.0;
    mm0_block_trace(t, z.Ea.data(), X.data(), levels, n);
    for (double x : t) v += x;
    return v;
  }
  double muTmu(const state& z, const std::vector<double>& Tm) const {
    double v = 0.0;
    for (int i = 0; i < P; ++i)
      for (int j = 0; j < P; ++j) v += z.s.mu[i] * Tm[packed(i, j)] * z.s.mu[j];
    return v;
  }

  double energy_and_W(const double* r, const double* q, double* W) const {
    const state z = at(r, q);
    std::vector<double> ap(NB);
    for (int k = 0; k < NB; ++k) ap[k] = dalpha_dq(r, q, k);
    double t[n];
    mm0_block_trace(t, z.Ea.data(), ap.data(), levels, n);
    for (int j = 0; j < n; ++j) {
      W[j] += t[j];
      for (int k = 0; k < P; ++k) W[j] += Q[j * P + k].value(r) * z.s.R[k];
    }
    return z.s.energy;
  }

  // dF and d alpha by parameter x at fixed charges.
  std::vector<double> dF(const double* r, const double* q, int x) const {
    std::vector<double> v(P);
    for (int k = 0; k < P; ++k) {
      v[k] = Fp[k].first(r, x);
      for (int j = 0; j < n; ++j) v[k] += Q[j * P + k].first(r, x) * q[j];
    }
    return v;
  }
  std::vector<double> dA(const double* r, const double* q, int x) const {
    std::vector<double> v(NB);
    for (int k = 0; k < NB; ++k) v[k] = a[k].first(r, x) + d[k][x] * q[owner[k]];
    return v;
  }

  void gradient(const double* r, const double* q, double* g) const {
    const state z = at(r, q);
    for (int x = 0; x < kR; ++x) {
      const std::vector<double> f = dF(r, q, x);
      std::vector<double> dT(NT);
      for (int k = 0; k < NT; ++k) dT[k] = T[k].first(r, x);
      double v = trace(z, dA(r, q, x)) + 0.5 * muTmu(z, dT);
      for (int k = 0; k < P; ++k) v += z.s.R[k] * f[k];
      g[x] += v;
    }
  }

  void hessian(const double* r, const double* q, double* H, std::vector<double>& Ai,
               std::vector<double>& Gm) const {
    const state z = at(r, q);
    // Explicit second derivatives by the parameters.
    for (int x = 0; x < kR; ++x)
      for (int y = 0; y <= x; ++y) {
        std::vector<double> a2(NB), T2(NT);
        for (int k = 0; k < NB; ++k) a2[k] = a[k].V[x][y];
        for (int k = 0; k < NT; ++k) T2[k] = T[k].V[x][y];
        double v = trace(z, a2) + 0.5 * muTmu(z, T2);
        for (int k = 0; k < P; ++k) {
          double f2 = Fp[k].V[x][y];
          for (int j = 0; j < n; ++j) f2 += Q[j * P + k].V[x][y] * q[j];
          v += z.s.R[k] * f2;
        }
        H[packed(x, y)] += v;
      }
    // The response rows: the charges, then the parameters.
    const int nr = n + kR;
    mm0_polarisation_rows rows;
    rows.clear(nr, P);
    std::vector<double> tmp(P);
    auto alpha_rows = [&](int row, const std::vector<double>& da) {
      mm0_block_apply(tmp.data(), da.data(), z.F.data(), levels, n);
      for (int k = 0; k < P; ++k) rows.Aq[row * P + k] = -tmp[k];
      mm0_block_apply(tmp.data(), da.data(), z.s.Zf.data(), levels, n);
      for (int k = 0; k < P; ++k) rows.Az[row * P + k] = -tmp[k];
    };
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < P; ++k) rows.Ab[j * P + k] = Q[j * P + k].value(r);
      std::vector<double> da(NB, 0.0);
      for (int k = 0; k < NB; ++k)
        if (owner[k] == j) da[k] = dalpha_dq(r, q, k);
      alpha_rows(j, da);
    }
    for (int x = 0; x < kR; ++x) {
      const std::vector<double> f = dF(r, q, x);
      std::copy(f.begin(), f.end(), rows.Ab.begin() + (n + x) * P);
      alpha_rows(n + x, dA(r, q, x));
      for (int i = 0; i < P; ++i)
        for (int k = 0; k < P; ++k) rows.Ar[(n + x) * P + i] += T[packed(i, k)].first(r, x) * z.s.mu[k];
    }
    std::vector<double> Hp(static_cast<std::size_t>(nr) * (nr + 1) / 2, 0.0);
    mm0_polarisation_second_derivatives(Hp.data(), rows, z.s, z.alpha.data(), z.Tv.data(),
                                        levels, n);
    // Charges by charges, with the explicit second charge derivative of alpha.
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i <= j; ++i) Ai[packed(j, i)] += Hp[packed(j, i)];
      std::vector<double> a2(NB, 0.0);
      for (int k = 0; k < NB; ++k)
        if (owner[k] == j) a2[k] = c[k];
      Ai[packed(j, j)] += trace(z, a2);
    }
    // Parameters by charges, with the explicit mixed terms.
    for (int x = 0; x < kR; ++x)
      for (int j = 0; j < n; ++j) {
        double v = Hp[packed(n + x, j)];
        for (int k = 0; k < P; ++k) v += z.s.R[k] * Q[j * P + k].first(r, x);
        std::vector<double> a2(NB, 0.0);
        for (int k = 0; k < NB; ++k)
          if (owner[k] == j) a2[k] = d[k][x];
        Gm[n * x + j] += v + trace(z, a2);
      }
    for (int x = 0; x < kR; ++x)
      for (int y = 0; y <= x; ++y) H[packed(x, y)] += Hp[packed(n + x, n + y)];
  }
};

struct parametrised_model {
  quadratic s[6], A[10], q0[4], chi0[4];
  const coupled_polarisation* pol = nullptr;  // further energy terms, or none
  double c[4] = {0.05, -0.1, 0.2, 0.03}, d[4] = {0.02, 0.04, -0.01, 0.1};
  double e[4][kR] = {}, g[4][kR] = {};

  parametrised_model() {
    unsigned seed = 12345u;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return ((seed >> 8) % 2001u) / 1000.0 - 1.0;  // in [-1, 1]
    };
    auto fill = [&](quadratic& q, double p0, double scale) {
      q.p0 = p0;
      for (int a = 0; a < kR; ++a) {
        q.u[a] = scale * next();
        for (int b = 0; b <= a; ++b) q.V[a][b] = q.V[b][a] = scale * next();
      }
    };
    const double s0[6] = {0.7, 0.4, 1.3, 0.2, 0.9, 0.5};
    for (int k = 0; k < 6; ++k) fill(s[k], s0[k], 0.1);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) fill(A[packed(i, j)], i == j ? 1.2 + 0.1 * i : 0.35 / (i + j), 0.05);
    const double q00[4] = {0.3, -0.4, 0.25, -0.05}, chi00[4] = {0.1, -0.3, 0.2, 0.05};
    for (int i = 0; i < 4; ++i) {
      fill(q0[i], q00[i], 0.2);
      fill(chi0[i], chi00[i], 0.2);
      for (int a = 0; a < kR; ++a) {
        e[i][a] = 0.3 * next();
        g[i][a] = 0.2 * next();
      }
    }
  }

  // Values at r: O, A, q0, chi0.
  void values(const double* r, std::vector<double>& O, std::vector<double>& Am,
              std::vector<double>& q0v, std::vector<double>& chiv) const {
    O.assign(10, 0.0);
    Am.assign(10, 0.0);
    q0v.assign(4, 0.0);
    chiv.assign(4, 0.0);
    int k = 0;
    for (int i = 1; i < 4; ++i)
      for (int j = 0; j < i; ++j, ++k) {
        const double v = s[k].value(r);
        O[packed(i, j)] -= v;
        O[packed(i, i)] += v;
        O[packed(j, j)] += v;
      }
    for (int k2 = 0; k2 < 10; ++k2) Am[k2] = A[k2].value(r);
    for (int i = 0; i < 4; ++i) {
      q0v[i] = q0[i].value(r);
      chiv[i] = chi0[i].value(r);
    }
  }

  // Energy at r; with grad, the gradient from the response weights; with
  // hess (packed kR), the Hessian.
  double evaluate(const double* r, double* grad, double* hess) const {
    std::vector<double> O, Am, q0v, chiv;
    values(r, O, Am, q0v, chiv);
    mm0_charge_state st;
    double E = mm0_relax_charges(st, O.data(), Am.data(), q0v.data(), chiv.data(), 4, "test");
    double er[4], gr[4];
    for (int i = 0; i < 4; ++i) {
      er[i] = gr[i] = 0.0;
      for (int a = 0; a < kR; ++a) {
        er[i] += e[i][a] * r[a];
        gr[i] += g[i][a] * r[a];
      }
      const double q = st.q()[i];
      E += c[i] * q * q * q + d[i] * q * q * q * q + q * er[i] + q * q * gr[i];
      st.W()[i] = 3.0 * c[i] * q * q + 4.0 * d[i] * q * q * q + er[i] + 2.0 * q * gr[i];
    }
    if (pol) E += pol->energy_and_W(r, st.q(), st.W());
    if (!grad) return E;
    mm0_charge_response(st, O.data(), Am.data());
    // Weight of each coupling, of each element of A.
    double ws[6], wa[10];
    int k = 0;
    for (int i = 1; i < 4; ++i)
      for (int j = 0; j < i; ++j, ++k)
        ws[k] = st.Bz[packed(i, i)] + st.Bz[packed(j, j)] - 2.0 * st.Bz[packed(i, j)];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) wa[packed(i, j)] = i == j ? st.Bv[i] : st.Bo[packed(i, j)];
    for (int a = 0; a < kR; ++a) {
      double v = 0.0;
      for (int k2 = 0; k2 < 6; ++k2) v += ws[k2] * s[k2].first(r, a);
      for (int k2 = 0; k2 < 10; ++k2) v += wa[k2] * A[k2].first(r, a);
      for (int i = 0; i < 4; ++i) {
        const double q = st.q()[i];
        v += st.Vy[i] * q0[i].first(r, a) + st.S[i] * chi0[i].first(r, a) + q * e[i][a] +
             q * q * g[i][a];
      }
      grad[a] = v;
    }
    if (pol) pol->gradient(r, st.q(), grad);
    if (!hess) return E;
    // Explicit second derivatives with the weights.
    for (int a = 0; a < kR; ++a)
      for (int b = 0; b <= a; ++b) {
        double v = 0.0;
        for (int k2 = 0; k2 < 6; ++k2) v += ws[k2] * s[k2].V[a][b];
        for (int k2 = 0; k2 < 10; ++k2) v += wa[k2] * A[k2].V[a][b];
        for (int i = 0; i < 4; ++i) v += st.Vy[i] * q0[i].V[a][b] + st.S[i] * chi0[i].V[a][b];
        hess[packed(a, b)] = v;
      }
    // The parameter derivatives of the charge model's inputs.
    mm0_charge_derivs dv;
    dv.clear(kR, 4);
    auto dO_times = [&](std::vector<double>& out, const double* x) {
      for (int a = 0; a < kR; ++a) {
        int k3 = 0;
        for (int i = 1; i < 4; ++i)
          for (int j = 0; j < i; ++j, ++k3) {
            const double ds = s[k3].first(r, a);
            out[4 * a + i] += ds * (x[i] - x[j]);
            out[4 * a + j] += ds * (x[j] - x[i]);
          }
      }
    };
    auto dA_times = [&](std::vector<double>& out, const double* x) {
      for (int a = 0; a < kR; ++a)
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j) out[4 * a + i] += A[packed(i, j)].first(r, a) * x[j];
    };
    for (int a = 0; a < kR; ++a)
      for (int i = 0; i < 4; ++i) {
        dv.L0[4 * a + i] = q0[i].first(r, a);
        dv.Lc[4 * a + i] = chi0[i].first(r, a);
        dv.Gm[4 * a + i] = e[i][a] + 2.0 * st.q()[i] * g[i][a];
      }
    dO_times(dv.Dc, st.chi());
    dO_times(dv.Dy, st.y());
    dO_times(dv.Dw, st.W());
    dO_times(dv.Dv, st.Vc());
    dA_times(dv.Bq, st.q());
    dA_times(dv.Bd, st.dw());
    for (int i = 0; i < 4; ++i) {
      const double q = st.q()[i];
      dv.Ai[packed(i, i)] = 6.0 * c[i] * q + 12.0 * d[i] * q * q + 2.0 * gr[i];
    }
    if (pol) pol->hessian(r, st.q(), hess, dv.Ai, dv.Gm);
    mm0_charge_second_derivatives(hess, dv, st, O.data(), Am.data());
    return E;
  }
};

TEST(Mm0ResponseModel, ChargeResponseGradientAndHessian) {
  // Charges alone, then with induced multipoles in the charges' field.
  const coupled_polarisation induced;
  for (bool with_induced : {false, true}) {
    SCOPED_TRACE(with_induced);
    parametrised_model m;
    if (with_induced) m.pol = &induced;
    const double r[kR] = {0.1, -0.2, 0.15};
    double g[kR], H[kR * (kR + 1) / 2];
    m.evaluate(r, g, H);
    for (int a = 0; a < kR; ++a) {
      auto at = [&](double u, int k) {
        double x[kR] = {r[0], r[1], r[2]}, gg[kR];
        x[a] = u;
        const double E = m.evaluate(x, k < 0 ? nullptr : gg, nullptr);
        return k < 0 ? E : gg[k];
      };
      EXPECT_NEAR(g[a], test::central_difference([&](double u) { return at(u, -1); }, r[a], 1e-4),
                  1e-9)
          << a;
      for (int b = 0; b < kR; ++b)
        EXPECT_NEAR(H[packed(a, b)],
                    test::central_difference([&](double u) { return at(u, b); }, r[a], 1e-4),
                    1e-8)
            << a << " " << b;
    }
  }
}

// The polarisation energy of induced multipoles up to order 3 as a function
// of three parameters through the field, the polarisability blocks and the
// interaction matrix (each element quadratic in the parameters): gradient
// and Hessian against central differences.
struct polarisation_model {
  static constexpr int n = 4;
  const int levels[n] = {1, 0, 2, 3};
  static constexpr int P = 3 + 8 + 15, NB = 6 + 36 + 120, NT = P * (P + 1) / 2;
  std::vector<quadratic> F, alpha, T;
  bool with_T = true;

  polarisation_model() : F(P), alpha(NB), T(NT) {
    unsigned seed = 777u;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return ((seed >> 8) % 2001u) / 1000.0 - 1.0;
    };
    auto fill = [&](quadratic& q, double p0, double scale) {
      q.p0 = p0;
      for (int a = 0; a < kR; ++a) {
        q.u[a] = scale * next();
        for (int b = 0; b <= a; ++b) q.V[a][b] = q.V[b][a] = scale * next();
      }
    };
    for (auto& f : F) fill(f, 0.3 * next(), 0.2);
    std::size_t b = 0;
    for (int i = 0; i < n; ++i) {
      const int m = levels[i] > 0 ? (levels[i] + 1) * (levels[i] + 1) - 1 : 0;
      for (int r = 0; r < m; ++r)
        for (int c = 0; c <= r; ++c, ++b) fill(alpha[b], r == c ? 1.0 + 0.2 * next() : 0.1 * next(), 0.1);
    }
    for (auto& t : T) fill(t, 0.05 * next(), 0.02);
  }

  double evaluate(const double* r, double* grad, double* hess) const {
    std::vector<double> Fv(P), av(NB), Tv(NT);
    for (int k = 0; k < P; ++k) Fv[k] = F[k].value(r);
    for (int k = 0; k < NB; ++k) av[k] = alpha[k].value(r);
    for (int k = 0; k < NT; ++k) Tv[k] = T[k].value(r);
    const double* Tp = with_T ? Tv.data() : nullptr;
    mm0_polarisation s;
    mm0_polarisation_energy(s, Fv.data(), av.data(), Tp, levels, n);
    if (!grad) return s.energy;
    std::vector<double> Ea(NB), tr(n);
    mm0_polarisation_block_weights(Ea.data(), s, Fv.data(), levels, n);
    // First and second derivatives of the inputs by the parameters.
    auto first = [&](const std::vector<quadratic>& v, int a) {
      std::vector<double> d(v.size());
      for (std::size_t k = 0; k < v.size(); ++k) d[k] = v[k].first(r, a);
      return d;
    };
    auto second = [&](const std::vector<quadratic>& v, int a, int b) {
      std::vector<double> d(v.size());
      for (std::size_t k = 0; k < v.size(); ++k) d[k] = v[k].V[a][b];
      return d;
    };
    auto muTmu = [&](const std::vector<double>& Tm) {
      double e = 0.0;
      for (int i = 0; i < P; ++i)
        for (int j = 0; j < P; ++j) e += s.mu[i] * Tm[packed(i, j)] * s.mu[j];
      return with_T ? e : 0.0;
    };
    auto explicit_terms = [&](const std::vector<double>& dF, const std::vector<double>& da,
                              const std::vector<double>& dT) {
      double v = 0.0;
      for (int k = 0; k < P; ++k) v += s.R[k] * dF[k];
      mm0_block_trace(tr.data(), Ea.data(), da.data(), levels, n);
      for (double t : tr) v += t;
      return v + 0.5 * muTmu(dT);
    };
    for (int a = 0; a < kR; ++a) grad[a] = explicit_terms(first(F, a), first(alpha, a), first(T, a));
    if (!hess) return s.energy;
    for (int a = 0; a < kR; ++a)
      for (int b = 0; b <= a; ++b)
        hess[packed(a, b)] = explicit_terms(second(F, a, b), second(alpha, a, b), second(T, a, b));
    mm0_polarisation_rows d;
    d.clear(kR, P);
    for (int a = 0; a < kR; ++a) {
      const std::vector<double> dF = first(F, a), da = first(alpha, a), dT = first(T, a);
      std::vector<double> x(P);
      std::copy(dF.begin(), dF.end(), d.Ab.begin() + a * P);
      mm0_block_apply(x.data(), da.data(), Fv.data(), levels, n);
      for (int k = 0; k < P; ++k) d.Aq[a * P + k] = -x[k];
      mm0_block_apply(x.data(), da.data(), s.Zf.data(), levels, n);
      for (int k = 0; k < P; ++k) d.Az[a * P + k] = -x[k];
      if (with_T)
        for (int i = 0; i < P; ++i)
          for (int j = 0; j < P; ++j) d.Ar[a * P + i] += dT[packed(i, j)] * s.mu[j];
    }
    mm0_polarisation_second_derivatives(hess, d, s, av.data(), Tp, levels, n);
    return s.energy;
  }
};

TEST(Mm0ResponseModel, PolarisationGradientAndHessian) {
  for (bool with_T : {true, false}) {
    SCOPED_TRACE(with_T);
    polarisation_model m;
    m.with_T = with_T;
    const double r[kR] = {0.2, 0.1, -0.3};
    double g[kR], H[kR * (kR + 1) / 2];
    m.evaluate(r, g, H);
    for (int a = 0; a < kR; ++a) {
      auto at = [&](double u, int k) {
        double x[kR] = {r[0], r[1], r[2]}, gg[kR];
        x[a] = u;
        const double E = m.evaluate(x, k < 0 ? nullptr : gg, nullptr);
        return k < 0 ? E : gg[k];
      };
      EXPECT_NEAR(g[a], test::central_difference([&](double u) { return at(u, -1); }, r[a], 1e-4),
                  1e-9)
          << a;
      for (int b = 0; b < kR; ++b)
        EXPECT_NEAR(H[packed(a, b)],
                    test::central_difference([&](double u) { return at(u, b); }, r[a], 1e-4),
                    1e-8)
            << a << " " << b;
    }
  }
}

TEST(Mm0ResponseModel, PolarisationWithoutInteraction) {
  // T = 0: E = -F alpha F / 2 and R = mu; no components: nothing.
  const int levels[2] = {1, 0};
  const double F[3] = {0.2, -0.1, 0.4}, alpha[6] = {1.5, 0.1, 2.0, -0.2, 0.3, 1.1};
  mm0_polarisation s;
  mm0_polarisation_energy(s, F, alpha, nullptr, levels, 2);
  const double aF[3] = {1.5 * 0.2 + 0.1 * -0.1 - 0.2 * 0.4, 0.1 * 0.2 + 2.0 * -0.1 + 0.3 * 0.4,
                        -0.2 * 0.2 + 0.3 * -0.1 + 1.1 * 0.4};
  EXPECT_NEAR(s.energy, -0.5 * (F[0] * aF[0] + F[1] * aF[1] + F[2] * aF[2]), 1e-15);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.R[k], -aF[k], 1e-15);
  const int none[2] = {0, 0};
  mm0_polarisation e;
  mm0_polarisation_energy(e, nullptr, nullptr, nullptr, none, 2);
  EXPECT_EQ(e.P, 0);
  EXPECT_EQ(e.energy, 0.0);
}

// The induced multipoles of a water dimer (orders up to 3, all
// multipole-multipole orders on) at fixed charges and polarisability
// blocks, as a function of v = (charges, coordinates, field): first and
// second derivatives against central differences, and rotation invariance.
std::unique_ptr<mm0data_rec> read_params(const std::string& body) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

const char* const kSiteSet = R"(model eq 2 nv 3 vmm 6
type
 O = @8
 H = @1
atom { a0 a1 a2 a3 r0 } O 1.4 1.2 1.0 0.9 3.2  H 1.1 1.3 0.8 0.7 2.6
pair { c1 c2 c3 d1 d2 d3 } O 0 H 0.6 0.3 0.2 1.5 1.2 1.1  H 0 O 0.5 0.2 0.1 1.4 1.1 1.0  H 0 H 0.4 0.1 0.1 1.3 1.0 0.9  O 0 O 0.2 0.2 0.1 1.6 1.3 1.2
)";

struct dimer_multipoles {
  static constexpr int n = 6, nv = n + 3 * n + 3;
  const int types[n] = {0, 1, 1, 0, 1, 1}, levels[n] = {3, 1, 0, 2, 1, 1};
  std::unique_ptr<mm0data_rec> p = read_params(kSiteSet);
  std::vector<double> alpha;

  explicit dimer_multipoles(bool isotropic) {
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
      const int m = levels[i] > 0 ? (levels[i] + 1) * (levels[i] + 1) - 1 : 0;
      for (int r = 0; r < m; ++r) {
        const int lr = static_cast<int>(std::sqrt(r + 1.0));
        for (int c = 0; c <= r; ++c, ++k) {
          const double wave = std::sin(1.7 * k + 0.3);
          alpha.push_back(isotropic ? (r == c ? 1.0 + 0.3 * lr + 0.1 * i : 0.0)
                                    : (r == c ? 1.0 + 0.2 * wave : 0.05 * wave));
        }
      }
    }
  }

  // E(v) with g = dE/dv and the packed Hessian in v (either may be null).
  double evaluate(const std::vector<double>& v, double* g, double* H) const {
    const double *q = v.data(), *x = v.data() + n, *f = v.data() + 4 * n;
    mm0_site_args site;
    site.pos = x;
    site.types = types;
    site.levels = levels;
    site.params = p.get();
    site.n = n;
    mm0_multipole_part m;
    mm0_multipole_setup(m, site);
    std::vector<double> W(n, 0.0);
    mm0_multipole_evaluate(m, q, f, alpha.data(), W.data());
    if (!g) return m.pol.energy;
    std::fill(g, g + nv, 0.0);
    std::copy(W.begin(), W.end(), g);
    std::vector<double> Hx(H ? 3 * n * (3 * n + 1) / 2 : 0, 0.0);
    mm0_multipole_gradient(m, site, q, g + n, H ? Hx.data() : nullptr, g + 4 * n);
    if (!H) return m.pol.energy;
    mm0_polarisation_rows rows;
    rows.clear(nv, m.P);
    std::vector<double> Gm(3 * n * n, 0.0);
    mm0_multipole_rows(rows, Gm.data(), m, site, q);
    std::fill(H, H + nv * (nv + 1) / 2, 0.0);
    mm0_polarisation_second_derivatives(H, rows, m.pol, alpha.data(), m.T.data(), levels, n);
    for (int a = 0; a < 3 * n; ++a) {
      for (int b = 0; b <= a; ++b) H[packed(n + a, n + b)] += Hx[packed(a, b)];
      for (int j = 0; j < n; ++j) H[packed(n + a, j)] += Gm[a * n + j];
    }
    return m.pol.energy;
  }
};

std::vector<double> dimer_point() {
  std::vector<double> v = {0.3, -0.2, -0.1, -0.35, 0.2, 0.15};
  const double x[18] = {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.1, 1.11,
                        0.3, 0.4, 5.4, 0.3, 1.9, 6.3, 0.1, -0.9, 6.6};
  v.insert(v.end(), x, x + 18);
  v.insert(v.end(), {0.02, -0.01, 0.03});
  return v;
}

TEST(Mm0ResponseModel, InducedMultipolesOfADimer) {
  const dimer_multipoles d(false);
  const int nv = dimer_multipoles::nv;
  const std::vector<double> v0 = dimer_point();
  std::vector<double> g(nv), H(nv * (nv + 1) / 2);
  const double E = d.evaluate(v0, g.data(), H.data());
  EXPECT_GT(std::fabs(E), 1e-3);
  // Charges, coordinates of both molecules, field components.
  for (int k : {0, 2, 5, 6, 9, 13, 17, 20, 23, 24, 26}) {
    auto at = [&](double u, int j) {
      std::vector<double> v = v0, gg(nv);
      v[k] = u;
      const double e = d.evaluate(v, j < 0 ? nullptr : gg.data(), nullptr);
      return j < 0 ? e : gg[j];
    };
    EXPECT_NEAR(g[k], test::central_difference([&](double u) { return at(u, -1); }, v0[k], 1e-4),
                1e-9)
        << k;
    for (int j = 0; j < nv; ++j)
      EXPECT_NEAR(H[packed(k, j)],
                  test::central_difference([&](double u) { return at(u, j); }, v0[k], 1e-4), 1e-8)
          << k << " " << j;
  }
}

TEST(Mm0ResponseModel, InducedMultipolesAreRotationInvariant) {
  // Isotropic blocks: rotating the molecules and the field together leaves
  // the energy as it is.
  const dimer_multipoles d(true);
  const std::vector<double> v0 = dimer_point();
  const double c = std::cos(0.7), s = std::sin(0.7), ca = std::cos(-0.4), sa = std::sin(-0.4);
  // Rotation about z, then about x.
  auto rotate = [&](const double* in, double* out) {
    const double x = c * in[0] - s * in[1], y = s * in[0] + c * in[1], z = in[2];
    out[0] = x;
    out[1] = ca * y - sa * z;
    out[2] = sa * y + ca * z;
  };
  std::vector<double> v = v0;
  for (int a = 0; a < 7; ++a) rotate(v0.data() + 6 + 3 * a, v.data() + 6 + 3 * a);
  EXPECT_NEAR(d.evaluate(v, nullptr, nullptr), d.evaluate(v0, nullptr, nullptr), 1e-13);
}

// Model 2 on methanol with every term switched on: geometry terms, the
// charge terms of the atoms, pairs (transfer, coefficient shifts, qb of the
// listed C-O bond), angles (uc, vc, qc; the H-C-H ones with phases on
// outer atoms of one type) and four-atom chains (ut, uz), the
// damped Coulomb matrix, higher-order charge energies, induced multipoles up
// to order 3 on C and O (order 1 on H) with charge-dependent own and
// neighbour polarisabilities, the permanent field and every
// multipole-multipole order, in a uniform field.
const char* const kModelSet = R"(model eq 2 nv 3 vmm 6
type
 C = @6
 O = @8
 H = @1
atom { r0 q0 uq vq a0 v3q v4q avq } C 6.0 0.1 -0.2 0.9 1.5 0.04 0 0  O 5.0 -0.3 0.3 1.1 1.8 0.05 0.02 0.3  H 1.0 0.05 -0.1 0.8 1.2 0 0 0
atom { cq c6 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 ovh avh } C 0.5 1.1 1.2 1.0 0.9 1.5 0.8 0.4 0.3 0.2 0.1 0.2 1.5  O 0.6 1.2 1.3 1.1 1.0 1.2 0.7 0.3 0.4 0.2 0.1 0.1 2.0  H 0.3 0.5 1.4 0 0 0.6 0 0 0.2 0 0 0.3 1.8
bond { ro ar b0 b1 b2 roo aoo } C 0 H 2.0 1.0 -0.1 0.02 0.01 2.0 3.0  C 0 O 2.7 0.9 -0.15 0.02 0.01 2.7 2.0  O 0 H 1.8 1.1 -0.12 0.03 0.01 1.8 3.0  H 0 H 2.9 0.8 -0.01 0 0 2.9 0.5  C 1 O 2.6 0.9 -0.2 0.03 0.01 2.6 2.1
pair { c1 c2 c3 d1 d2 d3 } C 0 H 0.3 0.2 0.1 1.5 1.2 1.1  H 0 C 0.2 0.1 0.1 1.4 1.1 1.0  C 0 O 0.2 0.1 0.05 1.6 1.3 1.2  O 0 C 0.3 0.2 0.1 1.5 1.2 1.1  O 0 H 0.4 0.2 0.1 1.3 1.2 1.0  H 0 O 0.5 0.2 0.1 1.4 1.1 1.0  H 0 H 0.1 0.05 0 1.3 1.0 0.9
bond { rq0 aq0 q0r hq0r biqr bjqr } C 0 H 2.0 1.1 0.03 0.3 5 5  C 0 O 2.7 0.9 0.04 0.25 5 5  O 0 H 1.8 1.2 0.05 0.35 5 5  C 1 O 2.6 1.0 0.02 0.2 5 5
bond { qb } C 1 O 0.02
pair { aru arv ur vr bh1 bh2 bh3 ch1 ch2 ch3 cvh1 cvh2 cvh3 dh1 dh2 dh3 } C 0 H 1.0 1.2 0.05 0.1 0.05 0.03 0.02 0.04 0.03 0.02 0.02 0.01 0.01 1.0 0.9 0.8  H 0 C 1.1 0.9 -0.04 0.08 0.04 0 0 0.03 0 0 0.01 0 0 1.1 0 0  C 0 O 0.9 1.0 0.06 0.05 0.03 0.02 0.01 0.05 0.03 0.02 0.02 0.01 0.01 0.9 0.8 0.7  O 0 C 1.0 1.1 -0.05 0.07 0.04 0.03 0.02 0.03 0.02 0.01 0.01 0.01 0 1.0 0.9 0.8  O 0 H 1.2 1.0 0.04 0.06 0.05 0.03 0.02 0.04 0.03 0.02 0.02 0.01 0.01 1.2 1.0 0.9  H 0 O 0.8 1.3 -0.03 0.09 0.03 0 0 0.02 0 0 0.01 0 0 0.9 0 0
ec { h0s h1s h2s h3s h0rrs h1rrs h2rrs h3rrs } H 0 C 0 H 0.02 0.01 0.03 0.004 0.1 0.05 0.02 0.01  H 0 C 1 O 0.03 0.02 0.01 0.002 0.05 0.02 0.01 0  C 1 O 0 H 0.02 0.03 0.01 0.004 0.02 0.01 0 0
et { h0t h2t } H 0 H 0 O 1 C 0.02 0.3  H 0 H 0 H 0 C 0.01 0.2
ez { h0z h1z h2z h3z h0rz h1rz h2rz h3rz } H 0 C 1 O 0 H 0.01 0.02 -0.01 0.005 0.002 0.001 0 0
uc { u0s u1s u2s u3s u0rrs u1rrs u2rrs u3rrs dus cus } H 0 C 0 H 0.01 -0.02 0.03 0.002 0.05 0.01 0 0.01 0.11 0.17  H 0 C 1 O 0.02 0.03 0.01 0.004 0.1 0.05 0.02 0.01 0.07 0.19  C 1 O 0 H 0.03 0.01 0.02 0.01 0.02 0.01 0.01 0 0.09 0.23
vc { v0s v1s v2s v3s v0rrs v1rrs v2rrs v3rrs } H 0 C 1 O 0.02 0.01 0.03 0.004 0.1 0.05 0.02 0.01  C 1 O 0 H 0.01 0.02 0.01 0.003 0.02 0.01 0 0
qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs cqs biqc bkqc bjqc } H 0 C 0 H 0.02 0.01 0.03 0.004 0.05 0.02 0.01 0 0.21 0 5 5 5  H 0 C 1 O 0.02 0.03 0.01 0.004 0.1 0.05 0.02 0.01 0.13 0 5 5 5  C 1 O 0 H 0.03 0.01 0.02 0.01 0.02 0.01 0.01 0 0.06 0 5 5 5
ut { u0t u2t cut } H 0 H 0 O 1 C 0.02 0.3 0.08  H 0 H 0 H 0 C 0.01 0.2 0.17
uz { u0z u1z u2z u3z u0rz u1rz u2rz u3rz buz cuz duz } H 0 C 1 O 0 H 0.01 0.02 -0.01 0.005 0.002 0.001 0 0 0.09 0.07 0.13
)";

const std::vector<double> kMethanol = {0.0,  0.0,  0.0,  2.69, 0.0,   0.0,  3.20, 1.70,  0.3,
                                       -0.7, 1.94, 0.0,  -0.7, -0.97, 1.68, -0.7, -0.97, -1.68};
const int kMethanolZ[6] = {6, 8, 1, 1, 1, 1};
// The molecule lists the C-O bond with multiplicity 1.
const int kKlist[6] = {1, 0, -1, -1, -1, -1}, kKmult[6] = {1, 1, 0, 0, 0, 0};

mm0_model_call methanol_call(const mm0data_rec* p, const double* x, const double* field) {
  mm0_model_call c;
  c.coords = x;
  c.field = field;
  c.z = kMethanolZ;
  c.klist = kKlist;
  c.kmult = kKmult;
  c.params = p;
  c.K = 1;
  c.n = 6;
  return c;
}

TEST(Mm0ResponseModel, ModelPassesTheDerivativeCheck) {
  // Every term; without the multipole-multipole interaction; without
  // induced multipoles.
  const std::string set = kModelSet;
  for (const std::string& body :
       {set, std::string("model eq 2 nv 3 vmm 0\n") + set.substr(set.find("type")),
        set + "atom { h11 h22 h33 } C 0 0 0  O 0 0 0  H 0 0 0\n"}) {
    SCOPED_TRACE(body.substr(0, 24));
    const auto p = read_params(body);
    const double field[3] = {0.01, -0.02, 0.015};
    mm0_model_call c = methanol_call(p.get(), kMethanol.data(), field);
    const std::string out = test::capture_stdout([&] { mm0_check_derivatives(c); });
    double gmax = 1.0, hmax = 1.0;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("gmax="), "gmax=%lf\nhmax=%lf", &gmax, &hmax),
              2)
        << out;
    EXPECT_LT(gmax, 1e-6) << out;
    EXPECT_LT(hmax, 1e-6) << out;
    EXPECT_EQ(test::count_of(out, " g"), 21);
  }
}

// Energy and gradient of model 2 with every other output requested.
struct model_outputs {
  double energy = 0.0, dipole[3] = {}, pol[6] = {}, scalar = 0.0;
  std::vector<double> g = std::vector<double>(18), multipoles = std::vector<double>(96);
  std::vector<double> H = std::vector<double>(171);
  std::vector<double> potentials, response;
};

model_outputs run_model(const mm0data_rec* p, const double* x, const int* z, const int* klist,
                        const int* kmult, const double* field, const std::vector<double>& points) {
  model_outputs o;
  mm0_model_call c = methanol_call(p, x, field);
  c.z = z;
  c.klist = klist;
  c.kmult = kmult;
  const int B = static_cast<int>(points.size() / 3);
  o.potentials.assign(B, 0.0);
  o.response.assign(B * (B + 1) / 2, 0.0);
  c.energy = &o.energy;
  c.dipole = o.dipole;
  c.gradient = o.g.data();
  c.hessian = o.H.data();
  c.polarisability = o.pol;
  c.scalar = &o.scalar;
  c.multipoles = o.multipoles.data();
  c.npoints = B;
  c.points = points.data();
  c.potentials = o.potentials.data();
  c.point_response = o.response.data();
  mm0_model_dispatch(c);
  return o;
}

TEST(Mm0ResponseModel, ModelOutputsAndInvariances) {
  const auto p = read_params(kModelSet);
  const double field[3] = {0.01, -0.02, 0.015};
  // Two far points: a unit charge there acts on the molecule as the uniform
  // field u / L^2, so the potentials tend to Q / L + dipole.u / L^2 and the
  // response to u^T alpha u' / (L L')^2.
  const double L1 = 2000.0, L2 = 2500.0;
  const double u1[3] = {0.6, 0.0, 0.8}, u2[3] = {0.0, -0.6, 0.8};
  std::vector<double> points;
  for (int k = 0; k < 3; ++k) points.push_back(L1 * u1[k]);
  for (int k = 0; k < 3; ++k) points.push_back(L2 * u2[k]);
  const double none[3] = {0.0, 0.0, 0.0};
  const model_outputs o = run_model(p.get(), kMethanol.data(), kMethanolZ, kKlist, kKmult, none,
                                    points);
  double Q = 0.0;
  for (int i = 0; i < 6; ++i) Q += o.multipoles[16 * i];
  // The charges sum to the reference charges (0.1 - 0.3 + 4 x 0.05 = 0)
  // and qb on both atoms of the listed C-O bond.
  EXPECT_NEAR(Q, 2 * 0.02, 1e-13);
  auto alpha = [&](const double* a, const double* b) {
    double s = 0.0;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        s += a[x] * o.pol[x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x] * b[y];
    return s;
  };
  auto dot3 = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  EXPECT_NEAR(o.potentials[0] * L1 * L1, Q * L1 + dot3(o.dipole, u1), 1e-2 * std::fabs(dot3(o.dipole, u1)));
  EXPECT_NEAR(o.potentials[1] * L2 * L2, Q * L2 + dot3(o.dipole, u2), 1e-2 * std::fabs(dot3(o.dipole, u2)));
  EXPECT_NEAR(o.response[0] * std::pow(L1, 4), alpha(u1, u1), 2e-2 * std::fabs(alpha(u1, u1)));
  EXPECT_NEAR(o.response[2] * std::pow(L2, 4), alpha(u2, u2), 2e-2 * std::fabs(alpha(u2, u2)));
  EXPECT_NEAR(o.response[1] * L1 * L1 * L2 * L2, alpha(u1, u2), 2e-2 * std::fabs(alpha(u1, u1)));
  EXPECT_NEAR(o.scalar, 1.1 + 1.2 + 4 * 0.5, 1e-15);

  // Rotating the molecule and the field together keeps the energy; the
  // atoms in reverse order give the same energy and permuted gradient.
  const model_outputs f = run_model(p.get(), kMethanol.data(), kMethanolZ, kKlist, kKmult, field, {});
  const double c = std::cos(0.8), s = std::sin(0.8);
  std::vector<double> rot(18);
  double rfield[3];
  auto turn = [&](const double* in, double* out) {
    out[0] = c * in[0] + s * in[1];
    out[1] = -s * in[0] + c * in[1];
    out[2] = in[2];
  };
  for (int a = 0; a < 6; ++a) turn(kMethanol.data() + 3 * a, rot.data() + 3 * a);
  turn(field, rfield);
  const model_outputs r = run_model(p.get(), rot.data(), kMethanolZ, kKlist, kKmult, rfield, {});
  EXPECT_NEAR(r.energy, f.energy, 1e-12);
  std::vector<double> rev(18);
  int zr[6];
  const int kr[6] = {-1, -1, -1, -1, 5, 4}, mr[6] = {0, 0, 0, 0, 1, 1};
  for (int a = 0; a < 6; ++a) {
    zr[a] = kMethanolZ[5 - a];
    for (int k = 0; k < 3; ++k) rev[3 * a + k] = kMethanol[3 * (5 - a) + k];
  }
  const model_outputs v = run_model(p.get(), rev.data(), zr, kr, mr, field, {});
  EXPECT_NEAR(v.energy, f.energy, 1e-12);
  for (int a = 0; a < 6; ++a)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.g[3 * a + k], f.g[3 * (5 - a) + k], 1e-11);
  for (int i = 0; i < 18; ++i)
    for (int j = 0; j <= i; ++j) {
      const int io = 3 * (5 - i / 3) + i % 3, jo = 3 * (5 - j / 3) + j % 3;
      const int hi = std::max(io, jo), lo = std::min(io, jo);
      EXPECT_NEAR(v.H[i * (i + 1) / 2 + j], f.H[hi * (hi + 1) / 2 + lo], 1e-12) << i << " " << j;
    }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.dipole[k], f.dipole[k], 1e-12);
}

TEST(Mm0ResponseModel, WithoutInducedMultipolesTheChargesGiveDipoleAndPotentials) {
  // h11 = h22 = h33 = 0 everywhere: no induced components; the dipole is
  // sum S_i r_i and the outside potentials sum S_i / |p - r_i| of the
  // charges written with the multipoles.
  const auto p = read_params(std::string(kModelSet) +
                             "atom { h11 h22 h33 } C 0 0 0  O 0 0 0  H 0 0 0\n");
  const std::vector<double> points = {3.0, -2.0, 1.5, -4.0, 0.5, 2.5};
  const model_outputs o =
      run_model(p.get(), kMethanol.data(), kMethanolZ, kKlist, kKmult, nullptr, points);
  double mu[3] = {0.0, 0.0, 0.0}, V[2] = {0.0, 0.0};
  for (int i = 0; i < 6; ++i) {
    const double q = o.multipoles[16 * i];
    for (int k = 1; k < 16; ++k) EXPECT_EQ(o.multipoles[16 * i + k], 0.0);
    for (int k = 0; k < 3; ++k) mu[k] += q * kMethanol[3 * i + k];
    for (int b = 0; b < 2; ++b) {
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) r2 += std::pow(points[3 * b + k] - kMethanol[3 * i + k], 2);
      V[b] += q / std::sqrt(r2);
    }
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(o.dipole[k], mu[k], 1e-13);
  for (int b = 0; b < 2; ++b) EXPECT_NEAR(o.potentials[b], V[b], 1e-13);
}

TEST(Mm0ResponseModel, OneAtomPolarisabilityIsItsOwn) {
  // A lone uncharged atom with induced orders 1 to 3: only the order-1
  // components see a uniform field, so the polarisability is -h11 on the
  // diagonal and the dipole -h11 f.
  const auto p = read_params("model eq 2 nv 3 vmm 6\ntype\n O = @8\n"
                             "atom { uq vq a0 a1 a2 a3 h11 h22 h33 r0 } O 0.3 1.1 1.8 1.3 1.1 1.0"
                             " 1.7 0.9 0.4 3.0\n");
  const double x[3] = {0.2, -0.1, 0.4}, f[3] = {0.03, -0.02, 0.01};
  const int z[1] = {8}, kl[1] = {-1}, km[1] = {0};
  double E = 0.0, dip[3], g[3], pol[6], dd[9], H[6];
  mm0_model_call c;
  c.energy = &E;
  c.dipole = dip;
  c.gradient = g;
  c.polarisability = pol;
  c.dipole_derivs = dd;
  c.hessian = H;
  c.field = f;
  c.coords = x;
  c.z = z;
  c.klist = kl;
  c.kmult = km;
  c.params = p.get();
  c.K = 1;
  c.n = 1;
  mm0_model_dispatch(c);
  EXPECT_NEAR(E, -0.5 * 1.7 * (f[0] * f[0] + f[1] * f[1] + f[2] * f[2]), 1e-15);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(dip[a], -1.7 * f[a], 1e-15);
    EXPECT_NEAR(g[a], 0.0, 1e-15);
    for (int b = 0; b <= a; ++b) EXPECT_NEAR(pol[a * (a + 1) / 2 + b], a == b ? -1.7 : 0.0, 1e-15);
  }
  for (double v : dd) EXPECT_NEAR(v, 0.0, 1e-15);
  for (double v : H) EXPECT_NEAR(v, 0.0, 1e-15);
}

} // namespace
} // namespace talvero::mm0_response_model_test
