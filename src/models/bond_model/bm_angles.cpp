// Angle geometry and the valence-angle term Ec with the eighth-power sums
// s8 that its angle environment uses.
#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_terms.hpp"

#include <cmath>
#include <vector>

namespace talvero {

// Cosine of the angle at O between P and Q, with gradients by P and Q when dP is given; dQ must
// then be given too. The gradient by O is minus the sum of the other two, which bm_ec_gradient
// relies on. P and Q must both differ from O, because the squared lengths are divisors.
template <class T>
void bm_angle_cos(T* c, bm_arg<T>* dP, bm_arg<T>* dQ, const T* P, const T* Q, const T* O) {
  T u[3], v[3];
  for (int a = 0; a < 3; ++a) u[a] = P[a] - O[a], v[a] = Q[a] - O[a];
  const T uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  const T vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const T d = 1 / bm_sqrt(uu * vv);
  *c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) * d;
  if (!dP) return;
  for (int a = 0; a < 3; ++a) {
    // With u = (1,0,0) and v = (0,2,0), d is 0.5 and c is 0, giving dP = (0,1,0) and dQ =
    // (0.5,0,0). The second term removes the part along the arm itself, since stretching an arm
    // does not change the angle.
    dP[a] = v[a] * d - *c * u[a] / uu;
    dQ[a] = u[a] * d - *c * v[a] / vv;
  }
}

// Adds second derivatives to the overload above. PP and QQ are packed triangles with (a, b), a <=
// b, at b(b + 1)/2 + a. PQ keeps all nine entries because it need not be symmetric, with the
// component of P running fastest. PQ and QQ must be given whenever PP is.
void bm_angle_cos(double* c, double* dP, double* dQ, double* PP, double* PQ, double* QQ,
                  const double* P, const double* Q, const double* O) {
  bm_angle_cos<double>(c, dP, dQ, P, Q, O);
  if (!dP || !PP) return;
  double u[3], v[3];
  for (int a = 0; a < 3; ++a) u[a] = P[a] - O[a], v[a] = Q[a] - O[a];
  const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const double d = 1 / std::sqrt(uu * vv), cs = *c;
  // d2c/du_a du_b = -d (v_a u_b + u_a v_b) / |u|^2 + 3 c u_a u_b / |u|^4
  // - c delta_ab / |u|^2, and the same with u and v exchanged.
  int k = 0;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a <= b; ++a, ++k) {
      const double delta = a == b ? 1.0 : 0.0;
      PP[k] = -d * (v[a] * u[b] + u[a] * v[b]) / uu + 3 * cs * u[a] * u[b] / (uu * uu) -
              cs * delta / uu;
      QQ[k] = -d * (u[a] * v[b] + v[a] * u[b]) / vv + 3 * cs * v[a] * v[b] / (vv * vv) -
              cs * delta / vv;
    }
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a)
      PQ[3 * b + a] = (a == b ? d : 0.0) - d * v[a] * v[b] / vv - d * u[a] * u[b] / uu +
                      cs * u[a] * v[b] / (uu * vv);
}

// Adds the eighth power of each pair's total order to both of its atoms. s8 is added to, not set,
// so it must start at zero. Strong bonds dominate: orders 1 and 0.5 at one atom give 1 +
// 0.00390625.
template <class T>
void bm_bo8_sums(T* s8, const T* s, const bm_system_t<T>& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result<T> r;
      bm_pair_total_order(r, m, s, j, i, 0, 0);
      const T b8 = bm_pow(r.c[0][0], 8);
      s8[i] += b8;
      s8[j] += b8;
    }
}

// Reverse step of bm_bo8_sums: ds8 holds the derivatives of an energy by s8 and must be complete,
// including what bm_ec_energy adds, before this runs. Results are added to grad and to ds, the
// derivatives by the raw sums.
template <class T>
void bm_bo8_sums_gradient(T* grad, T* ds, const T* ds8, const T* s, const bm_system_t<T>& m) {
  for (int i = 1; i < m.n; ++i)
    for (int j = 0; j < i; ++j) {
      bm_bo_result<T> r;
      bm_pair_total_order(r, m, s, j, i, 1, 1);
      // One pair's power sits in both atoms' sums, hence ds8[i] + ds8[j]. An order of 0.5 gives
      // the factor 8 * 0.5^7 = 0.0625.
      const T u = 8 * bm_pow(r.c[0][0], 7) * (ds8[i] + ds8[j]);
      bm_add_pair_gradient(grad, j, i, u, r.c[0] + 3);
      ds[j] += u * r.c[0][1];
      ds[i] += u * r.c[0][2];
    }
}

namespace {

// The centre's factors of one angle: coordination window g, environment Z
// and the pieces of their derivatives by so, sa, s8.
template <class T>
struct Centre {
  T g[3], q[3], H, Z, damp;
};
// Z = sa + (1 - exp(-s8)) * H, where H depends on so alone. At s8 = 0 Z is just sa; for large s8
// the whole of H counts. bm_ec_hessian rebuilds the same factors as jets, so a change here must be
// repeated there.
template <class T>
Centre<T> centre_factors(const bm_system_t<T>& m, const double* ec, const bm_sums_view_t<T>& v,
                         int i) {
  const int t = m.type[i];
  const bmdata_rec* p = m.rec;
  Centre<T> c;
  bm_sf_window_offset(c.g, ec, p->ac[t], p->oa[t], 1, v.so[i]);
  bm_sf_stair(c.q, p->ea[t], p->n[t], -1, 1, v.so[i]);
  c.H = p->ac[t][3] * c.q[0] - v.so[i] + p->oa[t][4];
  // expm1 keeps small values that 1 - exp would round away: s8 = 1e-18 gives 1e-18 instead of 0.
  c.damp = -bm_expm1(-v.s8[i]);
  c.Z = v.sa[i] + c.damp * c.H;
  return c;
}

// Visits every angle j-i-k (j > k, both not i) whose ec amplitude is not 0,
// with the total bond orders of (j, i) and (k, i) at orders (e, f), each
// pair computed once per centre, and the two damping factors. Angles with a
// damping factor below kBmAngleDampCutoff are skipped.
template <class T, typename Fn>
void each_angle(const bm_system_t<T>& m, const T* s, int e, int f, Fn fn) {
  const bmdata_rec* p = m.rec;
  std::vector<bm_bo_result<T>> bonds(m.n > 0 ? m.n : 1);
  const int oc = e > 2 ? 2 : e, os = f > 2 ? 2 : f;
  for (int i = 0; i < m.n; ++i) {
    const double* ac = p->ac[m.type[i]];
    // Reset for each centre, because bonds[a] is the pair (a, i). Slot i is not refilled, which is
    // fine as j and k both skip i.
    bool computed = false;
    for (int j = 1; j < m.n; ++j) {
      if (j == i) continue;
      for (int k = 0; k < j; ++k) {
        if (k == i) continue;
        const double* ec = p->ec[bm_ec_index(p, m.type[j], m.type[i], m.type[k])];
        if (ec[0] == 0) continue;
        if (!computed) {
          for (int a = 0; a < m.n; ++a)
            if (a != i) bm_pair_total_order(bonds[a], m, s, a, i, e, f);
          computed = true;
        }
        T fj[21], fk[21];
        // ec depends on the type of k as well, so fj cannot be moved out of the k loop.
        bm_sf_power_decay_chain(fj, bonds[j].c[0], ec, ac, oc, os);
        // Energy, gradient and Hessian all pass through this test, so they drop the same angles
        // and stay consistent with each other.
        if (bm_value(fj[0]) < kBmAngleDampCutoff) continue;
        bm_sf_power_decay_chain(fk, bonds[k].c[0], ec, ac, oc, os);
        if (bm_value(fk[0]) < kBmAngleDampCutoff) continue;
        fn(i, j, k, ec, fj, fk);
      }
    }
  }
}

} // namespace

// Returns the sum of fj * fk * g * V over the angles and adds its partial derivatives by the four
// kinds of sums. Positions are left out: bm_ec_gradient supplies their part at fixed sums.
template <class T>
T bm_ec_energy(T* ds8, T* dsa, T* dso, T* ds, const bm_sums_view_t<T>& v, const bm_system_t<T>& m) {
  T E = 0;
  each_angle(m, v.s, 0, 1, [&](int i, int j, int k, const double* ec, const T* fj, const T* fk) {
    const double* ac = m.rec->ac[m.type[i]];
    const Centre<T> c = centre_factors(m, ec, v, i);
    T cs;
    bm_angle_cos(&cs, nullptr, nullptr, m.R + 3 * k, m.R + 3 * j, m.R + 3 * i);
    T V[6];
    bm_sf_angle_well(V, ec, ac, 1, cs, c.Z, m.rec->c0);
    E += fj[0] * fk[0] * c.g[0] * V[0];
    const T a = c.g[0] * V[0];
    ds[j] += a * fk[0] * fj[1];
    // Atom i is the second atom of both bonds, so its raw sum enters through fj and through fk.
    ds[i] += a * (fk[0] * fj[2] + fj[0] * fk[2]);
    ds[k] += a * fj[0] * fk[1];
    const T P = fj[0] * fk[0] * c.g[0] * V[2];
    // so acts twice: directly in the window g, and through Z, whose derivative by so is damp *
    // (ac[3] * q[1] - 1).
    dso[i] += fj[0] * fk[0] * V[0] * c.g[1] + c.damp * P * (ac[3] * c.q[1] - 1);
    dsa[i] += P;
    ds8[i] += P * bm_exp(-v.s8[i]) * c.H;
  });
  return E;
}

// Position gradient with all sums held fixed, hence orders (1, 0). The share that runs through the
// sums has to come from the derivatives bm_ec_energy adds.
template <class T>
void bm_ec_gradient(T* grad, const bm_sums_view_t<T>& v, const bm_system_t<T>& m) {
  each_angle(m, v.s, 1, 0, [&](int i, int j, int k, const double* ec, const T* fj, const T* fk) {
    const double* ac = m.rec->ac[m.type[i]];
    const Centre<T> c = centre_factors(m, ec, v, i);
    T cs, dk[3], dj[3];
    bm_angle_cos(&cs, dk, dj, m.R + 3 * k, m.R + 3 * j, m.R + 3 * i);
    T V[6];
    bm_sf_angle_well(V, ec, ac, 1, cs, c.Z, m.rec->c0);
    const T w = fj[0] * fk[0] * c.g[0] * V[1];
    for (int a = 0; a < 3; ++a) {
      const T gj = fk[0] * c.g[0] * V[0] * fj[3 + a] + w * dj[a];
      const T gk = fj[0] * c.g[0] * V[0] * fk[3 + a] + w * dk[a];
      grad[3 * j + a] += gj;
      grad[3 * k + a] += gk;
      // One angle depends only on differences of positions, so its three contributions must cancel
      // and i takes minus the other two.
      grad[3 * i + a] -= gj + gk;
    }
  });
}

void bm_ec_hessian(const bm_hessian_sink& sink, const bm_sums_view& v, const bm_system& m) {
  using J = bm_ljet<15>;
  const bmdata_rec* p = m.rec;
  // Variables: atoms i, j, k; raw sums of j, k, i; so, sa, s8 of i.
  each_angle(m, v.s, 2, 2, [&](int i, int j, int k, const double* ec, const double* fj,
                               const double* fk) {
    const int t = m.type[i];
    const double* ac = p->ac[t];
    // Nine coordinates and six sums make the 15 jet variables. Coordinates follow the order of
    // lv.atom, so i starts at 0, j at 3 and k at 6; the offsets given to the bond and angle jets
    // below must agree.
    bm_local_vars lv;
    lv.atoms = 3;
    lv.atom[0] = i, lv.atom[1] = j, lv.atom[2] = k;
    const int xj = lv.add_sum(kBmQs, j), xk = lv.add_sum(kBmQs, k), xi = lv.add_sum(kBmQs, i);
    const int xo = lv.add_sum(kBmQso, i), xa = lv.add_sum(kBmQsa, i), x8 = lv.add_sum(kBmQs8, i);
    const J Fj = bm_lj_bond<15>(fj, 3, 0, xj, xi), Fk = bm_lj_bond<15>(fk, 6, 0, xk, xi);
    double cs, dk[3], dj[3], PP[6], PQ[9], QQ[6];
    bm_angle_cos(&cs, dk, dj, PP, PQ, QQ, m.R + 3 * k, m.R + 3 * j, m.R + 3 * i);
    const J Cs = bm_lj_angle<15>(cs, dk, dj, PP, PQ, QQ, 6, 3, 0);
    double g[3], q[3];
    bm_sf_window_offset(g, ec, ac, p->oa[t], 2, v.so[i]);
    bm_sf_stair(q, p->ea[t], p->n[t], -1, 2, v.so[i]);
    const J So = bm_lj_variable<15>(xo, v.so[i]);
    const J G = bm_lj_compose(So, g[0], g[1], g[2]);
    const J Hc = bm_lj_compose(So, ac[3] * q[0] - v.so[i] + p->oa[t][4], ac[3] * q[1] - 1,
                               ac[3] * q[2]);
    const double e8 = std::exp(-v.s8[i]);
    // The value is 1 - exp(-s8), its first derivative exp(-s8) and its second -exp(-s8).
    const J damp = bm_lj_compose(bm_lj_variable<15>(x8, v.s8[i]), -std::expm1(-v.s8[i]), e8, -e8);
    const J Z = bm_lj_variable<15>(xa, v.sa[i]) + damp * Hc;
    double V[6];
    bm_sf_angle_well(V, ec, ac, 2, cs, Z.v, p->c0);
    // The order must match V: cosine first, then Z.
    const J* args[2] = {&Cs, &Z};
    bm_lj_scatter(sink, lv, Fj * Fk * G * bm_lj_compose(args, V));
  });
}

// The template bodies live in this source file, so other sources can link only to the scalar types
// instantiated here.
template void bm_bo8_sums<double>(double* s8, const double* s, const bm_system_t<double>& m);
template void bm_bo8_sums_gradient<double>(double* grad, double* ds, const double* ds8,
                                           const double* s, const bm_system_t<double>& m);
template void bm_angle_cos<double>(double* c, bm_arg<double>* dP, bm_arg<double>* dQ,
                                   const double* P, const double* Q, const double* O);
template double bm_ec_energy<double>(double* ds8, double* dsa, double* dso, double* ds,
                                     const bm_sums_view_t<double>& v, const bm_system_t<double>& m);
template void bm_ec_gradient<double>(double* grad, const bm_sums_view_t<double>& v,
                                     const bm_system_t<double>& m);
template void bm_bo8_sums<bm_dual>(bm_dual* s8, const bm_dual* s, const bm_system_t<bm_dual>& m);
template void bm_bo8_sums_gradient<bm_dual>(bm_dual* grad, bm_dual* ds, const bm_dual* ds8,
                                            const bm_dual* s, const bm_system_t<bm_dual>& m);
template void bm_angle_cos<bm_dual>(bm_dual* c, bm_arg<bm_dual>* dP, bm_arg<bm_dual>* dQ,
                                    const bm_dual* P, const bm_dual* Q, const bm_dual* O);
template bm_dual bm_ec_energy<bm_dual>(bm_dual* ds8, bm_dual* dsa, bm_dual* dso, bm_dual* ds,
                                       const bm_sums_view_t<bm_dual>& v,
                                       const bm_system_t<bm_dual>& m);
template void bm_ec_gradient<bm_dual>(bm_dual* grad, const bm_sums_view_t<bm_dual>& v,
                                      const bm_system_t<bm_dual>& m);

} // namespace talvero
