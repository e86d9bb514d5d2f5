// The one-electron model solution against closed forms: the eigen equation
// H C = C e with orthonormal C, the energy as tr(D H), an idempotent closed-
// shell density, the doublet traces tr Ds = 1 and tr D = Na + Nb, the open-
// shell singlet equal to the closed shell, and degenerate levels filled as in
// the start orbitals.
#include "models/qm_model/qm_one_electron.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_one_electron_test {
namespace {

using Vec = std::vector<double>;

int qoe_packed(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

Vec qoe_core(int n) {
  Vec h(static_cast<std::size_t>(n * (n + 1) / 2));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) h[qoe_packed(i, j)] = i == j ? -1.0 + 0.4 * i : 0.1 * std::sin(1.0 + 3 * i + 7 * j);
  return h;
}

struct Solved {
  double energy = 0;
  Vec c, e, d, ds;
};

Solved qoe_solve(const Vec& h, int n, int na, int nbe, int closed, const double* start = nullptr) {
  Solved s;
  const int sets = closed ? 1 : 2;
  s.c.assign(static_cast<std::size_t>(sets * n * n), 0.0);
  s.e.assign(static_cast<std::size_t>(sets * n), 0.0);
  s.d.assign(h.size(), 0.0);
  s.ds.assign(h.size(), 0.0);
  qm_one_electron_args a;
  a.energy = &s.energy;
  a.orbitals = s.c.data();
  a.orbital_energies = s.e.data();
  a.density = s.d.data();
  a.spin_density = s.ds.data();
  a.core = h.data();
  a.start = start;
  a.na = na;
  a.nb_electrons = nbe;
  a.nb = n;
  a.closed = closed;
  qm_one_electron_solution(a);
  return s;
}

double trace(const Vec& p, int n) {
  double t = 0;
  for (int i = 0; i < n; ++i) t += p[qoe_packed(i, i)];
  return t;
}

// tr(P H) of two packed symmetric matrices.
double trace_product(const Vec& p, const Vec& h, int n) {
  double t = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) t += p[qoe_packed(i, j)] * h[qoe_packed(i, j)];
  return t;
}

class QmOneElectron : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmOneElectron, ClosedShellIsTheAufbauFillingOfH) {
  const int n = 6;
  const Vec h = qoe_core(n);
  const Solved s = qoe_solve(h, n, 2, 2, 1);
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < n; ++i) {
      double hc = 0;
      for (int j = 0; j < n; ++j) hc += h[qoe_packed(i, j)] * s.c[k * n + j];
      EXPECT_NEAR(hc, s.e[k] * s.c[k * n + i], 1e-12);
    }
    for (int l = 0; l < n; ++l) {
      double o = 0;
      for (int i = 0; i < n; ++i) o += s.c[k * n + i] * s.c[l * n + i];
      EXPECT_NEAR(o, k == l ? 1.0 : 0.0, 1e-12);
    }
    if (k > 0) {
      EXPECT_LE(s.e[k - 1], s.e[k]);
    }
  }
  EXPECT_NEAR(s.energy, 2 * (s.e[0] + s.e[1]), 1e-14);
  EXPECT_NEAR(s.energy, trace_product(s.d, h, n), 1e-12);
  EXPECT_NEAR(trace(s.d, n), 4.0, 1e-12);
  // (D/2)^2 = D/2.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double dd = 0;
      for (int k = 0; k < n; ++k) dd += 0.25 * s.d[qoe_packed(i, k)] * s.d[qoe_packed(k, j)];
      EXPECT_NEAR(dd, 0.5 * s.d[qoe_packed(i, j)], 1e-12);
    }
  for (double v : s.ds) EXPECT_EQ(v, 0.0);
}

TEST_F(QmOneElectron, DoubletAndOpenShellSinglet) {
  const int n = 5;
  const Vec h = qoe_core(n);
  for (int closed : {1, 0}) {
    const Solved s = qoe_solve(h, n, 3, 2, closed);
    EXPECT_NEAR(trace(s.ds, n), 1.0, 1e-12) << closed;
    EXPECT_NEAR(trace(s.d, n), 5.0, 1e-12) << closed;
    EXPECT_NEAR(s.energy, trace_product(s.d, h, n), 1e-12) << closed;
  }
  const Solved c = qoe_solve(h, n, 2, 2, 1), o = qoe_solve(h, n, 2, 2, 0);
  EXPECT_NEAR(c.energy, o.energy, 1e-12);
  for (std::size_t i = 0; i < c.d.size(); ++i) {
    EXPECT_NEAR(c.d[i], o.d[i], 1e-12);
    EXPECT_NEAR(o.ds[i], 0.0, 1e-12);
  }
}

TEST_F(QmOneElectron, DegenerateLevelsFollowTheStart) {
  // H = diag(-1, -0.5, -0.5, 0): one of the two -0.5 levels is occupied. The
  // start occupies u = (e1 + e2)/sqrt2 (and e0); its virtual space holds
  // v = (e1 - e2)/sqrt2 and e3.
  const int n = 4;
  Vec h(10, 0.0);
  const double diag[4] = {-1.0, -0.5, -0.5, 0.0};
  for (int i = 0; i < n; ++i) h[qoe_packed(i, i)] = diag[i];
  const double r = std::sqrt(0.5);
  for (int sign : {1, -1}) {
    const Vec start = {1, 0, 0, 0, 0, r, sign * r, 0, 0, r, -sign * r, 0, 0, 0, 0, 1};
    for (int closed : {1, 0}) {
      Vec st = start;
      if (!closed) st.insert(st.end(), start.begin(), start.end());
      const Solved s = qoe_solve(h, n, 2, 2, closed, st.data());
      EXPECT_NEAR(s.energy, -3.0, 1e-12);
      // D = 2 (e0 e0^T + u u^T).
      const double u[4] = {0, r, sign * r, 0}, e0[4] = {1, 0, 0, 0};
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          EXPECT_NEAR(s.d[qoe_packed(i, j)], 2 * (e0[i] * e0[j] + u[i] * u[j]), 1e-10) << sign << closed;
    }
  }
}

} // namespace
}  // namespace qm_one_electron_test
} // namespace talvero
