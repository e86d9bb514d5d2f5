// Geometry-dependent atomic charges of the MM force field.
#include "models/mm_terms/mm_charge_flux.hpp"

#include "models/mm_terms/mm_angle_arms.hpp"
#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_pair_scatter.hpp"
#include "models/mm_terms/mm_sb_share.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Partial derivatives of a function W(F, r1, r2) of F = u.v, r1 = |u|,
// r2 = |v|, up to second order.
struct AnglePartials {
  // F, r1 and r2 are treated as independent variables here; angle_cartesian applies the chain rule
  // to coordinates. The zero defaults matter: legendre_series accumulates into these fields and
  // leaves derivatives above the requested order at zero.
  double w = 0, f = 0, r1 = 0, r2 = 0;
  double ff = 0, f1 = 0, f2 = 0, r11 = 0, r22 = 0, r12 = 0;
};

// S = sum_k p_k F^k g_k h_k with the power coefficients of a Legendre set.
AnglePartials legendre_series(const double* c, double F, const double* g, const double* h,
                              int order) {
  // Regroups sum_l c[l] P_l(x) by powers of x, using P2 = 1.5 x^2 - 0.5 and P3 = 2.5 x^3 - 1.5 x.
  // For c = {1, 0, 1, 0} this gives p = {0.5, 0, 1.5, 0}. The powers of 1/r that turn F^k into
  // cos^k have to come with g and h.
  const double p[4] = {c[0] - 0.5 * c[2], c[1] - 1.5 * c[3], 1.5 * c[2], 2.5 * c[3]};
  AnglePartials s;
  double Fk[4] = {1.0, F, F * F, F * F * F};
  for (int k = 0; k < 4; ++k) {
    const double pk = p[k];
    s.w += pk * Fk[k] * g[k] * h[k];
    if (order < 1) continue;
    // The k = 0 term does not depend on F, and the test also keeps Fk[k - 1] from being read at
    // index -1. The second derivative below is guarded in the same way for k < 2.
    const double dF = k > 0 ? k * Fk[k - 1] : 0.0;
    s.f += pk * dF * g[k] * h[k];
    // g and h hold four values, then four first derivatives, then four second derivatives with
    // respect to their own arm length, hence the offsets 4 + k and 8 + k.
    s.r1 += pk * Fk[k] * g[4 + k] * h[k];
    s.r2 += pk * Fk[k] * g[k] * h[4 + k];
    if (order < 2) continue;
    const double dFF = k > 1 ? k * (k - 1) * Fk[k - 2] : 0.0;
    s.ff += pk * dFF * g[k] * h[k];
    s.f1 += pk * dF * g[4 + k] * h[k];
    s.f2 += pk * dF * g[k] * h[4 + k];
    s.r11 += pk * Fk[k] * g[8 + k] * h[k];
    s.r22 += pk * Fk[k] * g[k] * h[8 + k];
    s.r12 += pk * Fk[k] * g[4 + k] * h[4 + k];
  }
  return s;
}

// Cartesian value, gradients and second derivatives of W in the layout of
// the angular result.
void angle_cartesian(double* out, const AnglePartials& s, const double* u, const double* v,
                     double r1, double r2, int order) {
  out[0] = s.w;
  if (order < 1) return;
  for (int a = 0; a < 3; ++a) {
    // Chain rule with dF/dA = v and dr1/dA = u / r1; for B the roles of u and v swap. Both arm
    // lengths must be nonzero from order 1 on.
    out[1 + a] = s.f * v[a] + s.r1 * u[a] / r1;
    out[4 + a] = s.f * u[a] + s.r2 * v[a] / r2;
  }
  if (order < 2) return;
  const double i1 = 1.0 / r1, i2 = 1.0 / r2;
  int p = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b, ++p) {
      const double del = a == b ? 1.0 : 0.0;
      // Packed lower triangle in the order xx, yx, yy, zx, zy, zz, so p runs from 0 to 5 and fills
      // 7-12 for A and 22-27 for B. The last term is the curvature of the arm length itself, (del
      // - u_a u_b / r1^2) / r1.
      out[7 + p] = s.ff * v[a] * v[b] + s.f1 * (v[a] * u[b] + u[a] * v[b]) * i1 +
                   s.r11 * u[a] * u[b] * i1 * i1 + s.r1 * (del * i1 - u[a] * u[b] * i1 * i1 * i1);
      out[22 + p] = s.ff * u[a] * u[b] + s.f2 * (u[a] * v[b] + v[a] * u[b]) * i2 +
                    s.r22 * v[a] * v[b] * i2 * i2 +
                    s.r2 * (del * i2 - v[a] * v[b] * i2 * i2 * i2);
    }
  // Row: B component i; column: A component j.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[13 + 3 * i + j] = (s.ff * u[i] + s.f2 * v[i] * i2) * v[j] + (i == j ? s.f : 0.0) +
                            (s.f1 * u[i] + s.r12 * v[i] * i2) * u[j] * i1;
}

} // namespace

void mm_angle_legendre_pair(double* out1, double* out2, const double* A, const double* B,
                            const double* Q, const double* coef1, double ar, double a1,
                            double a2, double o1, double o2, double rc1, double rc2,
                            const double* coef2, int order) {
  // Orders outside 0 to 2 are clamped, so a negative order still yields the values.
  const int nd = order < 0 ? 0 : (order > 2 ? 2 : order);
  double u[3], v[3];
  for (int a = 0; a < 3; ++a) {
    u[a] = A[a] - Q[a];
    v[a] = B[a] - Q[a];
  }
  const double r1 = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const double r2 = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double F = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  double g[12] = {}, h[12] = {};
  // Both shapes share these radial factors, so they are computed once and only the Legendre
  // coefficients differ between the two series.
  mm_radial_damped_powers(g, nd, r1, a1, o1, rc1);
  mm_radial_damped_powers(h, nd, r2, a2, o2, rc2);

  angle_cartesian(out1, legendre_series(coef1, F, g, h, nd), u, v, r1, r2, nd);

  // V2 = t S2 with t = tanh(ar (r1 - r2)).
  const AnglePartials s = legendre_series(coef2, F, g, h, nd);
  const double t = std::tanh(ar * (r1 - r2));
  // Derivatives of t by r1 and r2. Since t depends only on r1 - r2, a derivative by r2 flips the
  // sign once, which makes t22 equal t11 and t12 its negative. At r1 = r2 with ar = 1, t = 0 but
  // t1 = 1 and t2 = -1, so V2 vanishes there while its gradient need not.
  const double t1 = ar * (1.0 - t * t), t2 = -t1;
  const double t11 = -2.0 * ar * t * t1, t22 = t11, t12 = -t11;
  // Product rule for t times S2. As t does not depend on F, derivatives by F alone are only
  // scaled, while those by r1 or r2 pick up extra terms from t1, t2 and the second derivatives of
  // t.
  AnglePartials w;
  w.w = t * s.w;
  w.f = t * s.f;
  w.r1 = t1 * s.w + t * s.r1;
  w.r2 = t2 * s.w + t * s.r2;
  w.ff = t * s.ff;
  w.f1 = t1 * s.f + t * s.f1;
  w.f2 = t2 * s.f + t * s.f2;
  w.r11 = t11 * s.w + 2.0 * t1 * s.r1 + t * s.r11;
  w.r22 = t22 * s.w + 2.0 * t2 * s.r2 + t * s.r22;
  w.r12 = t12 * s.w + t1 * s.r2 + t2 * s.r1 + t * s.r12;
  angle_cartesian(out2, w, u, v, r1, r2, nd);
}

namespace {

// These constants index an entry's array of doubles v, or its integer array i where the trailing
// note says ints. They must match the field order of the parameter record.
constexpr int kFaR0ChargeFlux = 5;                                 // fa: r0
constexpr int kQaQChargeFlux = 1;                                  // qa: q
constexpr int kQbQb = 0, kQbQ = 1, kQbAChargeFlux = 14, kQbOChargeFlux = 15; // qb: qb, q, a, o
constexpr int kQbKChargeFlux = 0;                                  // qb ints: k
constexpr int kQcbA = 0, kQcbO = 1;                      // qcb: a, o
// The first four doubles of a qc entry serve as the Legendre coefficients of the first shape.
// Starting at kQcC0r, index 5, lies either a single scale factor or a second set of four
// coefficients (5 to 8), depending on the mode.
constexpr int kQcDb = 4, kQcC0r = 5, kQcAr = 9;          // qc: db, c0r, ar
constexpr int kQcM = 0;                                  // qc ints: m

struct FluxParams {
  const mmdata_rec* r;
  // The kind descriptors are copied by value, but r remains a plain pointer, so the record must
  // outlive this object.
  mm_kind_desc fa, qa, qb, sb, qcb, qc;
  explicit FluxParams(mmdata_rec* rec)
      : r(rec), fa(*mm_param_kind(rec, MM_FA)), qa(*mm_param_kind(rec, MM_QA)),
        qb(*mm_param_kind(rec, MM_QB)), sb(*mm_param_kind(rec, MM_SB)),
        qcb(*mm_param_kind(rec, MM_QCB)), qc(*mm_param_kind(rec, MM_QC)) {}
  const double* type_entry(const mm_kind_desc& d, int t) const {
    return mm_type_entry(d, t);
  }
  double rc(int ti, int tj) const {
    // Arithmetic mean of the two types' r0 values: 4 and 6 give a cut-off of 5. It is symmetric in
    // ti and tj, so the order of the arguments does not matter.
    return 0.5 * (type_entry(fa, ti)[kFaR0ChargeFlux] + type_entry(fa, tj)[kFaR0ChargeFlux]);
  }
};

// Whether the partner j of the pair visited from i takes the record's
// first side: (ref1 < ref0) equals (type(i) < type(j)).
bool partner_first(const mm_entry& e, int ti, int tj) {
  // Only the relative order of refs and types is compared. With refs[0] = 1, refs[2] = 2, ti = 5
  // and tj = 3 both comparisons are false, so j, the atom of lower type, is first. With equal refs
  // and equal types the result is also true, which settles the tie in favour of the partner.
  return (e.refs[2] < e.refs[0]) == (ti < tj);
}

// The charge flux of one angle u-c-e: weights, shape blocks and the scale
// of the antisymmetric part.
struct AngleFlux {
  int u, e, c;
  // wu + we + wc is zero, and the second shape enters as +s on u and -s on e, so the angle only
  // moves charge among its three atoms and the total is kept.
  double wu, we, wc, s;
  double v1[28], v2[28];
};

// Fills a for the angle of arms u and e at centre c; false when the angle
// has no parameters.
bool angle_flux(AngleFlux& a, const FluxParams& p, const mm_term_lists& s, int c,
                const mm_arm& u, const mm_arm& e, int order) {
  const mmdata_rec* r = p.r;
  const int tc = s.type[c], tu = s.type[u.atom], te = s.type[e.atom];
  // The slot is the start of the centre type's block plus an index for the pair of arm numbers. An
  // empty slot means that this angle carries no flux, and a is then left untouched.
  const mm_entry q = mm_slot_entry(p.qc, r->angle_start[tc] + mm_pair_index(u.number, e.number));
  if (!q) return false;
  const int ref0 = q.refs[0], conn1 = q.refs[1], conn2 = q.refs[3], ref2 = q.refs[4];
  // Decides which arm is the first side of the entry. Types settle it when the two refs differ;
  // with equal refs the connection codes of the arms break the tie.
  const bool u_first =
      ref0 != ref2 ? (ref0 < ref2) == (tu < te) : (conn2 < conn1) == (e.code < u.code);
  // Swapping the arms negates pp, which negates y and keeps z, so wu and we change places and the
  // charges do not depend on the order in which the arms were visited.
  const double pp = u_first ? q.v[kQcDb] : -q.v[kQcDb];
  // With pp = 0, y = 0 and z = 1, giving weights -0.5, -0.5 and 1: the centre gains what both arms
  // lose. With pp = 1, y = 1 and z = 0, giving 1, -1 and 0: a pure transfer between the arms. With
  // pp = 0.5 they are 0.3125, -1.0625 and 0.75.
  const double y = pp * (1.5 - 0.5 * pp * pp), z = 1.0 - pp * pp;
  a.u = u.atom;
  a.e = e.atom;
  a.c = c;
  a.wu = y - 0.5 * z;
  a.we = -y - 0.5 * z;
  a.wc = z;
  const double* A = s.coords + 3 * u.atom;
  const double* B = s.coords + 3 * e.atom;
  const double* M = s.coords + 3 * c;
  const int mode = q.i[kQcM];
  if (mode <= 0) {
    mm_angle_legendre(a.v1, A, B, M, q.v, order);
    // The callers reuse one AngleFlux for all angles, so v2 is cleared instead of keeping the
    // shape of an earlier angle. The zero scale also makes the D factor of the callers vanish.
    std::fill(a.v2, a.v2 + 28, 0.0);
    a.s = 0.0;
    return true;
  }
  // Mode 1 reuses the first coefficient set for V2 and scales it by the entry's c0r value; higher
  // modes have a full second set and unit scale. V2 needs no sign from pp: swapping the arms flips
  // the sign of the tanh as well as that of s on the two atoms.
  mm_angle_legendre_pair(a.v1, a.v2, A, B, M, q.v, q.v[kQcAr], u.entry.v[kQcbA],
                         e.entry.v[kQcbA], u.entry.v[kQcbO], e.entry.v[kQcbO],
                         p.rc(tu, tc), p.rc(te, tc), mode == 1 ? q.v : q.v + kQcC0r, order);
  a.s = mode == 1 ? q.v[kQcC0r] : 1.0;
  return true;
}

// W times the gradient of the shape v1 plus D times that of v2 on the arm
// atoms, the centre's by translation invariance.
void add_flux_gradient(double* gradient, const AngleFlux& a, double W, double D) {
  for (int k = 0; k < 3; ++k) {
    // W and D are the potentials contracted with the weights of the two shapes, so one combined
    // gradient replaces three separate charge gradients. Subtracting gA + gB at the centre makes
    // the three contributions sum to zero.
    const double gA = W * a.v1[1 + k] + D * a.v2[1 + k];
    const double gB = W * a.v1[4 + k] + D * a.v2[4 + k];
    gradient[3 * a.u + k] += gA;
    gradient[3 * a.e + k] += gB;
    gradient[3 * a.c + k] -= gA + gB;
  }
}

} // namespace

void mm_charge_flux(double* q, const double* phi, double* gradient, const int* formal,
                    const mm_term_lists& s) {
  const int n = s.n;
  const FluxParams p(s.record);
  const int P = run_state.nproc, me = run_state.rank;
  // The gradient pointer alone selects the pass. In the gradient pass q and formal are not
  // touched, so both may be null then.
  const bool value = gradient == nullptr;
  if (value) std::fill(q, q + n, 0.0);
  double t[10];
  // Atoms are dealt out cyclically: with three processes, rank 1 visits 1, 4, 7 and so on.
  // Contributions still land on partner atoms owned by other ranks, so q and gradient need their
  // full length on each process.
  for (int i = me; i < n; i += P) {
    const int ti = s.type[i];
    if (value) q[i] += formal[i] + p.type_entry(p.qa, ti)[kQaQChargeFlux];
    auto pair = [&](int j, int g) {
      // A pair is handled only from its higher index, so one that is listed under both atoms
      // counts once. The same test fixes which process evaluates it.
      if (j >= i) return;
      const int tj = s.type[j];
      const mm_entry e = mm_slot_entry(p.qb, mm_pair_bond_class(p.r, ti, tj, g));
      if (!e) return;
      const bool jfirst = partner_first(e, ti, tj);
      const int A = jfirst ? j : i, B = jfirst ? i : j;
      const int k = e.i[kQbKChargeFlux];
      if (value) {
        // This part goes to both atoms with the same sign, so unlike the transfer terms it changes
        // the total charge. Being constant, it adds nothing to the gradient.
        q[i] += e.v[kQbQb];
        q[j] += e.v[kQbQb];
      }
      // Form 0 is a transfer that does not depend on the distance, so the gradient pass has
      // nothing to do for it.
      if (k == 0) {
        if (value) {
          q[A] += e.v[kQbQ];
          q[B] -= e.v[kQbQ];
        }
        return;
      }
      mm_radial_form(t, k, s.coords + 3 * A, s.coords + 3 * B, value ? 0 : 1, e.v[kQbQ],
                  e.v[kQbAChargeFlux], e.v[kQbOChargeFlux], p.rc(ti, tj));
      if (value) {
        q[A] += t[0];
        q[B] -= t[0];
      } else {
        // The transfer t enters the sum as phi[A] t - phi[B] t, hence the potential difference as
        // factor. A is the first point of the radial form, so its gradient belongs to A.
        mm_pair_grad_add(gradient, t + 1, A, B, phi[A] - phi[B]);
      }
    };
    // Bonded partners pass their bond rank and near neighbours pass 0; the rank takes part in
    // choosing the parameter class.
    for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
      pair(s.bond_partner[k], s.bond_rank[k]);
    for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k) pair(s.near_partner[k], 0);
  }

  if (s.record->nangle_class < 1) return;
  std::vector<mm_arm> bonded, near;
  AngleFlux a;
  for (int c = me; c < n; c += P) {
    const int G = s.record->generic_arms[s.type[c]];
    // A negative generic_arms value marks a centre type without angle flux.
    if (G < 0) continue;
    mm_centre_arms(bonded, near, p.qcb, s, c);
    mm_for_arm_pairs(bonded, near, G, [&](const mm_arm& u, const mm_arm& e) {
      if (!angle_flux(a, p, s, c, u, e, value ? 0 : 1)) return;
      if (value) {
        // For weights -0.5, -0.5 and 1 and v1[0] = 0.1, u and e each lose 0.05 and the centre
        // gains 0.1. The v2 part then shifts a.s * a.v2[0] from e to u.
        q[a.u] += a.wu * a.v1[0] + a.s * a.v2[0];
        q[a.e] += a.we * a.v1[0] - a.s * a.v2[0];
        q[a.c] += a.wc * a.v1[0];
        return;
      }
      const double W = a.wu * phi[a.u] + a.we * phi[a.e] + a.wc * phi[a.c];
      const double D = a.s * (phi[a.u] - phi[a.e]);
      add_flux_gradient(gradient, a, W, D);
    });
  }
}

namespace {

// kQbQ1i and kQbQ1j each start a run of three coefficients, at 7 to 9 and 10 to 12, followed by
// kQbW at 13. Lt must therefore not exceed 3 for an atom.
constexpr int kQbQi = 2, kQbQj = 3, kQbQii = 4, kQbQjj = 5, kQbQij = 6, kQbQ1i = 7, kQbQ1j = 10,
              kQbW = 13;                                    // qb

// Offsets of the per-atom site values (running sums of Lt).
std::vector<int> site_offsets(const int* Lt, int n) {
  // The extra last element is the total number of site values: Lt = {1, 3, 0} gives {0, 1, 4, 4}.
  // Without Lt all offsets are zero and no site value is read.
  std::vector<int> off(n + 1, 0);
  for (int a = 0; a < n; ++a) off[a + 1] = off[a] + (Lt ? Lt[a] : 0);
  return off;
}

} // namespace

void mm_angle_charge_flux_mm1(double* q, double* dq, double* gradient, double* hessian,
                              const double* phi, const mm_term_lists& s) {
  const int n = s.n;
  if (s.record->nangle_class < 1 || n < 1) return;
  const FluxParams p(s.record);
  // Only the highest derivative that an output needs is evaluated. All outputs here are added to,
  // so the caller must initialise them, and the loop runs over all centres without splitting them
  // among processes.
  const int order = hessian ? 2 : (dq || gradient) ? 1 : 0;
  // The index arithmetic for the n x 3n matrices is done in std::size_t, because 3 n^2 already
  // passes the range of a 32-bit int at n = 30000.
  const std::size_t N = static_cast<std::size_t>(n);
  std::vector<mm_arm> bonded, near;
  AngleFlux a;
  for (int c = 0; c < n; ++c) {
    const int G = s.record->generic_arms[s.type[c]];
    if (G < 0) continue;
    mm_centre_arms(bonded, near, p.qcb, s, c);
    mm_for_arm_pairs(bonded, near, G, [&](const mm_arm& u, const mm_arm& e) {
      if (!angle_flux(a, p, s, c, u, e, order)) return;
      if (q) {
        q[a.u] += a.wu * a.v1[0] + a.s * a.v2[0];
        q[a.e] += a.we * a.v1[0] - a.s * a.v2[0];
        q[a.c] += a.wc * a.v1[0];
      }
      if (dq) {
        const int rows[3] = {a.u, a.e, a.c};
        // Rows follow the order u, e, centre. w1 weights the first shape; w2 holds the
        // antisymmetric part, in which the centre has no share.
        const double w1[3] = {a.wu, a.we, a.wc}, w2[3] = {a.s, -a.s, 0.0};
        for (int z = 0; z < 3; ++z)
          for (int k = 0; k < 3; ++k) {
            const double dA = w1[z] * a.v1[1 + k] + w2[z] * a.v2[1 + k];
            const double dB = w1[z] * a.v1[4 + k] + w2[z] * a.v2[4 + k];
            dq[rows[z] + N * (3 * a.u + k)] += dA;
            dq[rows[z] + N * (3 * a.e + k)] += dB;
            dq[rows[z] + N * (3 * a.c + k)] -= dA + dB;
          }
      }
      if (!phi) return;
      const double W = a.wu * phi[a.u] + a.we * phi[a.e] + a.wc * phi[a.c];
      const double D = a.s * (phi[a.u] - phi[a.e]);
      if (gradient) add_flux_gradient(gradient, a, W, D);
      if (hessian) {
        // The weights do not depend on geometry, so the Hessian is linear in the two shapes. The
        // second call is skipped when D is zero, as it is for angles without a second shape.
        mm_angle_hessian_add(hessian, a.v1, a.u, a.e, a.c, W);
        if (D != 0.0) mm_angle_hessian_add(hessian, a.v2, a.u, a.e, a.c, D);
      }
    });
  }
}

void mm_bond_charge_flux_mm1(const mm_bond_flux_io& io, const mm_term_lists& s) {
  const int n = s.n;
  if (n < 1) return;
  const FluxParams p(s.record);
  const int order = io.hessian ? 2 : (io.dq || io.gradient) ? 1 : 0;
  const bool derivative = io.phi && (io.gradient || io.hessian || io.dEdNw || io.dEdsigma ||
                                     io.Hw || io.Hs);
  const std::size_t N = static_cast<std::size_t>(n);
  const std::vector<int> off = site_offsets(io.Lt, n);
  const std::size_t St = static_cast<std::size_t>(off[n]);
  double f[10], h[10];
  for (int i = 0; i < n; ++i) {
    const int ti = s.type[i];
    auto pair = [&](int j, int g) {
      if (j >= i) return;
      const int tj = s.type[j];
      const int cls = mm_pair_bond_class(p.r, ti, tj, g);
      const mm_entry e = mm_slot_entry(p.qb, cls);
      if (!e) return;
      const bool jfirst = partner_first(e, ti, tj);
      const int A = jfirst ? j : i, B = jfirst ? i : j;
      const double* c = e.v;
      const int k = e.i[kQbKChargeFlux];
      if (io.q) {
        io.q[i] += c[kQbQb];
        io.q[j] += c[kQbQb];
      }
      // Form 0 moves the plain constant only: coordination numbers and site values are not used
      // for it, and it has no derivatives.
      if (k == 0) {
        if (io.q) {
          io.q[A] += c[kQbQ];
          io.q[B] -= c[kQbQ];
        }
        return;
      }
      const double* xA = s.coords + 3 * A;
      const double* xB = s.coords + 3 * B;
      const double rc = p.rc(ti, tj);
      // The form is evaluated with unit amplitude because the amplitude T built below varies with
      // geometry too; keeping f and T apart lets the product rule be applied explicitly.
      mm_radial_form(f, k, xA, xB, order, 1.0, c[kQbAChargeFlux], c[kQbOChargeFlux], rc);

      // The pair's own share of the coordination numbers.
      const double w = c[kQbW];
      double wA = 0.0, wB = 0.0;
      // With w = 0 the share below is skipped, and these neutral values keep h defined while sA
      // and sB are zero.
      for (double& x : h) x = 0.0;
      h[0] = 1.0;
      if (w != 0.0) {
        double wi = 0.0, wj = 0.0;
        mm_sb_share(h, wi, wj, p.sb, cls, xA, xB, order, rc, ti, tj, i, j, "qb",
                    "a charge flux with w != 0");
        // The share is returned in terms of i and j, while everything below is written for the
        // oriented pair A, B.
        wA = A == i ? wi : wj;
        wB = A == i ? wj : wi;
      }
      const double sA = -w * wA, sB = -w * wB; // dnA/dh, dnB/dh
      // Removes this pair's own contribution from the coordination number: Nw = 3, w = 1, wA = 1
      // and h = 0.8 give nA = 2.2. A missing Nw counts as zero.
      const double nA = (io.Nw ? io.Nw[A] : 0.0) + sA * h[0];
      const double nB = (io.Nw ? io.Nw[B] : 0.0) + sB * h[0];
      const double qi = c[kQbQi], qj = c[kQbQj], qii = c[kQbQii], qjj = c[kQbQjj],
                   qij = c[kQbQij];
      // The amplitude is a quadratic polynomial in nA and nB plus linear site terms. With qi =
      // 0.1, qii = 0.02, qij = 0.01, qj = qjj = 0, nA = 2 and nB = 3, the polynomial adds 0.2 +
      // 0.08 + 0.06 = 0.34 to the constant, and TA below is 0.21.
      double T = c[kQbQ] + qi * nA + qj * nB + qii * nA * nA + qjj * nB * nB + qij * nA * nB;
      const int LA = io.Lt ? io.Lt[A] : 0, LB = io.Lt ? io.Lt[B] : 0;
      for (int l = 0; l < LA; ++l) T += c[kQbQ1i + l] * io.sigma[off[A] + l];
      for (int l = 0; l < LB; ++l) T += c[kQbQ1j + l] * io.sigma[off[B] + l];
      const double TA = qi + 2.0 * qii * nA + qij * nB; // dT/dnA
      const double TB = qj + 2.0 * qjj * nB + qij * nA; // dT/dnB
      const double Th = TA * sA + TB * sB;              // dT/dh
      const double Thh = 2.0 * qii * sA * sA + 2.0 * qjj * sB * sB + 2.0 * qij * sA * sB;
      const double TAh = 2.0 * qii * sA + qij * sB, TBh = 2.0 * qjj * sB + qij * sA;
      const bool has_h = w != 0.0;

      if (io.q) {
        io.q[A] += T * f[0];
        io.q[B] -= T * f[0];
      }
      if (io.dq) {
        // Row A gets d tau / dx, row B its negative.
        auto both = [&](std::size_t col, double v) {
          io.dq[A + N * col] += v;
          io.dq[B + N * col] -= v;
        };
        for (int a = 0; a < 3; ++a) {
          // Explicit dependence on the pair distance, through the radial form and through the
          // share h that is taken out of both coordination numbers.
          const double d = T * f[1 + a] + (has_h ? f[0] * Th * h[1 + a] : 0.0);
          both(3 * A + a, d);
          both(3 * B + a, -d);
        }
        // Nw and sigma can depend on the position of any atom, so this indirect part runs over all
        // 3n columns for each pair.
        for (std::size_t col = 0; col < 3 * N; ++col) {
          double d = 0.0;
          if (io.dNw) d += f[0] * (TA * io.dNw[A + N * col] + TB * io.dNw[B + N * col]);
          if (io.dsigma) {
            for (int l = 0; l < LA; ++l) d += f[0] * c[kQbQ1i + l] * io.dsigma[off[A] + l + St * col];
            for (int l = 0; l < LB; ++l) d += f[0] * c[kQbQ1j + l] * io.dsigma[off[B] + l + St * col];
          }
          if (d != 0.0) both(col, d);
        }
      }
      if (!derivative) return;
      const double Delta = io.phi[A] - io.phi[B], D = Delta * f[0];
      if (io.dEdNw) {
        // These are partial derivatives at fixed positions. The gradient and Hessian below hold Nw
        // and sigma fixed, so their response to the coordinates still has to be added through
        // dEdNw and dEdsigma.
        io.dEdNw[A] += D * TA;
        io.dEdNw[B] += D * TB;
      }
      if (io.dEdsigma) {
        for (int l = 0; l < LA; ++l) io.dEdsigma[off[A] + l] += D * c[kQbQ1i + l];
        for (int l = 0; l < LB; ++l) io.dEdsigma[off[B] + l] += D * c[kQbQ1j + l];
      }
      if (io.gradient) {
        double g[3];
        for (int a = 0; a < 3; ++a) g[a] = Delta * T * f[1 + a] + (has_h ? D * Th * h[1 + a] : 0.0);
        mm_pair_grad_add(io.gradient, g, A, B, 1.0);
      }
      if (io.hessian) {
        double S[6];
        int t = 0;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b <= a; ++b, ++t) {
            S[t] = Delta * T * f[4 + t];
            if (has_h)
              S[t] += Delta * Th * (f[1 + a] * h[1 + b] + h[1 + a] * f[1 + b]) + D * Th * h[4 + t] +
                      D * Thh * h[1 + a] * h[1 + b];
          }
        mm_hess_add_sym_block(io.hessian, S, A, A, 1.0);
        mm_hess_add_sym_block(io.hessian, S, B, B, 1.0);
        // The pair term depends only on xA - xB, so the diagonal blocks get S and the mixed block
        // gets -S.
        mm_hess_add_sym_block(io.hessian, S, A, B, -1.0);
      }
      if (io.Hw)
        for (int a = 0; a < 3; ++a) {
          // Explicit derivative of D * TA at fixed Nw, entered in full; moving B has the opposite
          // effect to moving A.
          const double rA = Delta * TA * f[1 + a] + (has_h ? D * TAh * h[1 + a] : 0.0);
          const double rB = Delta * TB * f[1 + a] + (has_h ? D * TBh * h[1 + a] : 0.0);
          io.Hw[A + N * (3 * A + a)] += rA;
          io.Hw[A + N * (3 * B + a)] -= rA;
          io.Hw[B + N * (3 * A + a)] += rB;
          io.Hw[B + N * (3 * B + a)] -= rB;
        }
      if (io.Hw && io.dNw)
        for (std::size_t col = 0; col < 3 * N; ++col) {
          const double nwA = io.dNw[A + N * col], nwB = io.dNw[B + N * col];
          // The full derivative would be D (2 qii nwA + qij nwB). Half of it is stored so that the
          // product of dNw with Hw plus its transpose counts this quadratic term once.
          io.Hw[A + N * col] += D * (qii * nwA + 0.5 * qij * nwB);
          io.Hw[B + N * col] += D * (qjj * nwB + 0.5 * qij * nwA);
        }
      if (io.Hs)
        for (int a = 0; a < 3; ++a) {
          for (int l = 0; l < LA; ++l) {
            // Stored doubled, unlike Hw. There is no h term because dEdsigma is D times a constant
            // coefficient and D varies only through f.
            const double v = 2.0 * Delta * c[kQbQ1i + l] * f[1 + a];
            io.Hs[off[A] + l + St * (3 * A + a)] += v;
            io.Hs[off[A] + l + St * (3 * B + a)] -= v;
          }
          for (int l = 0; l < LB; ++l) {
            const double v = 2.0 * Delta * c[kQbQ1j + l] * f[1 + a];
            io.Hs[off[B] + l + St * (3 * A + a)] += v;
            io.Hs[off[B] + l + St * (3 * B + a)] -= v;
          }
        }
    };
    for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
      pair(s.bond_partner[k], s.bond_rank[k]);
    for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k) pair(s.near_partner[k], 0);
  }
}

} // namespace talvero
