// The fitted-potential inversion model on two light atoms (eight orbital
// and eighteen fit functions, the three-index integrals from the program's
// own records, a random overlap, inverse metric and charges) with dense
// oracles: the potential matrix, fit vectors and densities straight from
// (P|mn), and the Fermi-Amaldi start with its charge constraint.
#pragma once

#include "selfcheck/ri_potential_solver.hpp"

#include "../integrals/coulomb_fit/fit_projection_support.hpp"
#include "jacobi_eigen.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "selfcheck/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::fit_potential {

using i64 = std::int64_t;
using Vec = std::vector<double>;

inline i64 tri(i64 n) { return n * (n + 1) / 2; }
inline i64 at(int p, int q) { return p >= q ? tri(p) + q : tri(q) + p; }

inline ri_potential_records records() {
  ri_potential_records r;
  r.S = rec::S;
  r.H0 = rec::H;
  r.layout = rec::test::fp_I;
  r.values = rec::test::fp_V;
  r.Vinv = rec::test::Vinv;
  r.q = rec::test::q;
  r.Cmo = rec::test::Cmo;
  r.e = rec::test::e;
  r.D0 = rec::D;
  r.F = rec::test::t_F;
  r.x = rec::test::x;
  return r;
}

// The dense model: (P|mn), overlap, inverse metric and charges.
struct fit_model {
  int o = 0, t = 0;
  Vec T, S, Vinv, q;

  // sum_P x_P (mn|P), packed.
  Vec potential(const Vec& x) const {
    Vec J(tri(o), 0.0);
    for (int m = 0; m < o; ++m)
      for (int n = 0; n <= m; ++n)
        for (int P = 0; P < t; ++P) J[tri(m) + n] += x[P] * T[(i64(P) * o + m) * o + n];
    return J;
  }
  // (P|D) over all m, n.
  Vec fit_vector(const Vec& D) const {
    Vec v(t, 0.0);
    for (int P = 0; P < t; ++P)
      for (int m = 0; m < o; ++m)
        for (int n = 0; n < o; ++n) v[P] += T[(i64(P) * o + m) * o + n] * D[at(m, n)];
    return v;
  }
  Vec times_vinv(const Vec& v) const {
    Vec y(t, 0.0);
    for (int P = 0; P < t; ++P)
      for (int Q = 0; Q < t; ++Q) y[P] += Vinv[at(P, Q)] * v[Q];
    return y;
  }
  // 2 C_occ C_occ^T of the h lowest S-orthonormal orbitals of A (packed).
  Vec density(const Vec& A, int h) const {
    Vec Sf(i64(o) * o), w, U;
    for (int m = 0; m < o; ++m)
      for (int n = 0; n < o; ++n) Sf[m * o + n] = S[at(m, n)];
    test::jacobi_eigen(Sf, o, w, &U);
    Vec Z(i64(o) * o); // S^-1/2 columns
    for (int k = 0; k < o; ++k)
      for (int m = 0; m < o; ++m) Z[k * o + m] = U[m + o * k] / std::sqrt(w[k]);
    Vec Ap(i64(o) * o, 0.0);
    for (int k = 0; k < o; ++k)
      for (int l = 0; l < o; ++l)
        for (int m = 0; m < o; ++m)
          for (int n = 0; n < o; ++n) Ap[k * o + l] += Z[k * o + m] * A[at(m, n)] * Z[l * o + n];
    Vec e, V;
    test::jacobi_eigen(Ap, o, e, &V);
    Vec D(tri(o), 0.0);
    for (int i = 0; i < h; ++i) {
      Vec c(o, 0.0);
      for (int k = 0; k < o; ++k)
        for (int m = 0; m < o; ++m) c[m] += Z[k * o + m] * V[k + o * i];
      for (int m = 0; m < o; ++m)
        for (int n = 0; n <= m; ++n) D[tri(m) + n] += 2 * c[m] * c[n];
    }
    return D;
  }
  // The start of the search for D0: Fermi-Amaldi fit, charge 2h - 1.
  Vec start(const Vec& D0, int h) const {
    const Vec d = times_vinv(fit_vector(D0));
    Vec x(t);
    for (int P = 0; P < t; ++P) x[P] = (1 - 0.5 / h) * d[P];
    const Vec g = times_vinv(q);
    double s1 = 0, s2 = 0;
    for (int P = 0; P < t; ++P) {
      s1 += q[P] * g[P];
      s2 += q[P] * x[P];
    }
    for (int P = 0; P < t; ++P) x[P] += ((2.0 * h - 1) - s2) / s1 * g[P];
    return x;
  }
};

inline fit_model store_model(const test::FitSystem& sys) {
  fit_model m;
  m.o = sys.nbf();
  m.t = sys.nfit();
  ri_sparse3_write(rec::test::fp_I, rec::test::fp_V, sys.orbital, sys.fit, 0.0);
  m.T = test::dense_stored(rec::test::fp_I, rec::test::fp_V, m.o, m.t);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  m.S.assign(tri(m.o), 0.0);
  for (int p = 0; p < m.o; ++p)
    for (int q = 0; q <= p; ++q) m.S[tri(p) + q] = (p == q ? 1.0 : 0.15 * u(gen));
  Vec B(i64(m.t) * m.t);
  for (double& b : B) b = u(gen);
  m.Vinv.assign(tri(m.t), 0.0);
  for (int P = 0; P < m.t; ++P)
    for (int Q = 0; Q <= P; ++Q) {
      double s = P == Q ? 0.5 : 0.0;
      for (int k = 0; k < m.t; ++k) s += B[P * m.t + k] * B[Q * m.t + k] / m.t;
      m.Vinv[tri(P) + Q] = s;
    }
  m.q.resize(m.t);
  for (double& x : m.q) x = 1.0 + u(gen);
  return m;
}

inline void put(record_name<double> name, const Vec& v) {
  if (!run_state.master) return;
  if (!rec_exists(name)) rec_alloc(name, 8 * i64(v.size()));
  rec_write_as(name, v.data(), i64(v.size()));
}

struct solve_result {
  std::string out;
  Vec x, C;
  int iterations = 0;
  double last_r = 1;
};

inline solve_result solve(const fit_model& m, const Vec& H0, const Vec& D0, int h) {
  const ri_potential_records r = records();
  put(r.S, m.S);
  put(r.H0, H0);
  put(r.D0, D0);
  put(r.Vinv, m.Vinv);
  put(r.q, m.q);
  put(r.Cmo, Vec(i64(m.o) * m.o));
  put(r.e, Vec(m.o));
  put(r.x, Vec(m.t));
  solve_result s;
  s.out = test::capture_stdout([&] { test_ri_potential_solver(r, h, m.o, m.t); });
  s.x.resize(m.t);
  if (run_state.master) rec_read_as(r.x, s.x.data(), m.t);
  std::istringstream in(s.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(" Iter=", 0) == 0) ++s.iterations;
    if (line.rfind(" r=", 0) == 0) s.last_r = std::stod(line.substr(3));
  }
  for (const char* name : {rec::ri_Rmno.text, rec::ri_Rmvo.text}) EXPECT_FALSE(rec_exists(name)) << name;
  if (!run_state.master) return s;
  for (const char* name : {r.F.text, rec::v_Do.text, rec::ri_Qmm.text, rec::ri_v.text, rec::ri_d.text,
                           rec::ri_u.text, rec::ri_c.text})
    EXPECT_FALSE(rec_exists(name)) << name;
  return s;
}

// H0 for which the start potential of the density of A gives back A (so
// the fitted density of the start is the reference one), with that density
// and the start coefficients.
struct matched_start {
  Vec H0, D0, x0;
};

inline matched_start match_start(const fit_model& m, const Vec& A, int h) {
  matched_start s;
  s.D0 = m.density(A, h);
  s.x0 = m.start(s.D0, h);
  const Vec J0 = m.potential(s.x0);
  s.H0.resize(tri(m.o));
  for (i64 k = 0; k < tri(m.o); ++k) s.H0[k] = A[k] - J0[k];
  return s;
}

// The density of H0 + sum_P x1_P (mn|P) with x1 = x0 plus a small
// perturbation free of charge (q . (x1 - x0) = 0). The response of this
// model is stiff, so the step model holds only near the solution; there the
// iteration converges quadratically.
inline Vec known_reference(const fit_model& m, const Vec& H0, const Vec& x0, int h, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  Vec delta(m.t);
  double qq = 0, qd = 0;
  for (int P = 0; P < m.t; ++P) {
    delta[P] = 1e-5 * u(gen);
    qq += m.q[P] * m.q[P];
    qd += m.q[P] * delta[P];
  }
  Vec x1 = x0;
  for (int P = 0; P < m.t; ++P) x1[P] += delta[P] - qd / qq * m.q[P];
  const Vec J1 = m.potential(x1);
  Vec A1(tri(m.o));
  for (i64 k = 0; k < tri(m.o); ++k) A1[k] = H0[k] + J1[k];
  return m.density(A1, h);
}

} // namespace talvero::test::fit_potential
