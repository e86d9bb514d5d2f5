// Angle geometry and the valence-angle term Ec with the eighth-power sums
// s8 that its angle environment uses.
#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_terms.hpp"

#include <cmath>

namespace talvero {

void bm_angle_cos(double* c, double* dP, double* dQ, const double* P, const double* Q,
                  const double* O) {
  double u[3], v[3];
  for (int a = 0; a < 3; ++a) u[a] = P[a] - O[a], v[a] = Q[a] - O[a];
  const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const double d = 1 / std::sqrt(uu * vv);
  *c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) * d;
  if (!dP) return;
  for (int a = 0; a < 3; ++a) {
    dP[a] = v[a] * d - *c * u[a] / uu;
    dQ[a] = u[a] * d - *c * v[a] / vv;
  }
}

namespace {

// Total corrected bond order of (j first, i second) with orders (e, f).
void total_order(bm_bo_result_rec& r, const bm_system& m, const double* s, int j, int i, int e,
                 int f) {
  bm_pair_bond_order(r, m, s, j, i, e, f);
  bm_bo_total(r, e >= 1 ? 6 : 3);
}

} // namespace

void bm_bo8_sums(double* s8, const double* s, const bm_system& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result_rec r;
      total_order(r, m, s, j, i, 0, 0);
      const double b8 = std::pow(r.c[0][0], 8);
      s8[i] += b8;
      s8[j] += b8;
    }
}

void bm_bo8_sums_gradient(double* grad, double* ds, const double* ds8, const double* s,
                          const bm_system& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result_rec r;
      total_order(r, m, s, j, i, 1, 1);
      const double u = 8 * std::pow(r.c[0][0], 7) * (ds8[i] + ds8[j]);
      bm_add_pair_gradient(grad, j, i, u, r.c[0] + 3);
      ds[j] += u * r.c[0][1];
      ds[i] += u * r.c[0][2];
    }
}

namespace {

// The centre's factors of one angle: coordination window g, environment Z
// and the pieces of their derivatives by so, sa, s8.
struct Centre {
  double g[3], q[3], H, Z, damp;
};
Centre centre_factors(const bm_system& m, const double* ec, const bm_sums_view& v, int i) {
  const int t = m.type[i];
  const bmdata_rec* p = m.rec;
  Centre c;
  bm_sf_window_offset(c.g, ec, p->ac[t], p->oa[t], 1, v.so[i]);
  bm_sf_stair(c.q, p->ea[t], p->n[t], -1, 1, v.so[i]);
  c.H = p->ac[t][3] * c.q[0] - v.so[i] + p->oa[t][4];
  c.damp = -std::expm1(-v.s8[i]);
  c.Z = v.sa[i] + c.damp * c.H;
  return c;
}

// Visits every angle j-i-k (j > k, both not i) whose ec amplitude is not 0.
template <typename Fn>
void each_angle(const bm_system& m, Fn fn) {
  const bmdata_rec* p = m.rec;
  for (int i = 0; i < m.n; ++i)
    for (int j = 1; j < m.n; ++j) {
      if (j == i) continue;
      for (int k = 0; k < j; ++k) {
        if (k == i) continue;
        const double* ec = p->ec[bm_ec_index(p, m.type[j], m.type[i], m.type[k])];
        if (ec[0] == 0) continue;
        fn(i, j, k, ec);
      }
    }
}

} // namespace

double bm_ec_energy(double* ds8, double* dsa, double* dso, double* ds, const bm_sums_view& v,
                    const bm_system& m) {
  double E = 0;
  each_angle(m, [&](int i, int j, int k, const double* ec) {
    const double* ac = m.rec->ac[m.type[i]];
    bm_bo_result_rec bj, bk;
    total_order(bj, m, v.s, j, i, 0, 1);
    total_order(bk, m, v.s, k, i, 0, 1);
    double fj[21], fk[21];
    bm_sf_power_decay_chain(fj, bj.c[0], ec, ac, 0, 1);
    bm_sf_power_decay_chain(fk, bk.c[0], ec, ac, 0, 1);
    const Centre c = centre_factors(m, ec, v, i);
    double cs;
    bm_angle_cos(&cs, nullptr, nullptr, m.R + 3 * k, m.R + 3 * j, m.R + 3 * i);
    double V[6];
    bm_sf_angle_well(V, ec, ac, 1, cs, c.Z, m.rec->c0);
    E += fj[0] * fk[0] * c.g[0] * V[0];
    const double a = c.g[0] * V[0];
    ds[j] += a * fk[0] * fj[1];
    ds[i] += a * (fk[0] * fj[2] + fj[0] * fk[2]);
    ds[k] += a * fj[0] * fk[1];
    const double P = fj[0] * fk[0] * c.g[0] * V[2];
    dso[i] += fj[0] * fk[0] * V[0] * c.g[1] + c.damp * P * (ac[3] * c.q[1] - 1);
    dsa[i] += P;
    ds8[i] += P * std::exp(-v.s8[i]) * c.H;
  });
  return E;
}

void bm_ec_gradient(double* grad, const bm_sums_view& v, const bm_system& m) {
  each_angle(m, [&](int i, int j, int k, const double* ec) {
    const double* ac = m.rec->ac[m.type[i]];
    bm_bo_result_rec bj, bk;
    total_order(bj, m, v.s, j, i, 1, 0);
    total_order(bk, m, v.s, k, i, 1, 0);
    double fj[21], fk[21];
    bm_sf_power_decay_chain(fj, bj.c[0], ec, ac, 1, 0);
    bm_sf_power_decay_chain(fk, bk.c[0], ec, ac, 1, 0);
    const Centre c = centre_factors(m, ec, v, i);
    double cs, dk[3], dj[3];
    bm_angle_cos(&cs, dk, dj, m.R + 3 * k, m.R + 3 * j, m.R + 3 * i);
    double V[6];
    bm_sf_angle_well(V, ec, ac, 1, cs, c.Z, m.rec->c0);
    const double w = fj[0] * fk[0] * c.g[0] * V[1];
    for (int a = 0; a < 3; ++a) {
      const double gj = fk[0] * c.g[0] * V[0] * fj[3 + a] + w * dj[a];
      const double gk = fj[0] * c.g[0] * V[0] * fk[3 + a] + w * dk[a];
      grad[3 * j + a] += gj;
      grad[3 * k + a] += gk;
      grad[3 * i + a] -= gj + gk;
    }
  });
}

} // namespace talvero
