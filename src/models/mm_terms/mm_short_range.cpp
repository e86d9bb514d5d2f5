// Short-range pair term of the MM force field.
#include "models/mm_terms/mm_short_range.hpp"

#include "models/mm_terms/mm_angle_arms.hpp"
#include "models/mm_terms/mm_charge_flux.hpp"
#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_pair_scatter.hpp"
#include "models/mm_terms/mm_sb_share.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Positions in the parameter arrays of the kind named at the end of the line.
constexpr int kEaEShortRange = 0;                                                    // ea: e
constexpr int kFaAp = 1, kFaOp = 2, kFaAe = 3, kFaCe = 4, kFaR0ShortRange = 5;       // fa
constexpr int kQaCqShortRange = 0, kQaQShortRange = 1, kQaAShortRange = 4, kQaBShortRange = 5, kQaU1ShortRange = 7, kQaU2ShortRange = 8; // qa
// The names up to kEbAe index an entry's v; kEbMv and kEbM index its integers i. kEbB0, kEbB1 and
// kEbB2 must stay consecutive, since pair_terms passes e + kEbB0 as a three-coefficient array.
constexpr int kEbB0 = 0, kEbB1 = 1, kEbB2 = 2, kEbCi = 3, kEbCj = 4, kEbW = 5, kEbA = 6,
              kEbO = 7, kEbCe = 8, kEbAe = 9, kEbMv = 0, kEbM = 1;          // eb
constexpr int kUbCShortRange = 0, kUbAShortRange = 2, kUbOShortRange = 3;                                // ub
constexpr int kShMShortRange = 0;                                                    // uc, usc, ec ints m


// Copies the kind descriptors once per call of a term, so that the pair loops need not look them
// up again. r is borrowed, and the record must outlive this object.
struct PairParams {
  mmdata_rec* r;
  mm_kind_desc ea, fa, qa, eb, sb, ub, cb, ec, uc, usc;
  explicit PairParams(mmdata_rec* rec)
      : r(rec), ea(*mm_param_kind(rec, MM_EA)), fa(*mm_param_kind(rec, MM_FA)),
        qa(*mm_param_kind(rec, MM_QA)), eb(*mm_param_kind(rec, MM_EB)),
        sb(*mm_param_kind(rec, MM_SB)), ub(*mm_param_kind(rec, MM_UB)),
        cb(*mm_param_kind(rec, MM_CB)), ec(*mm_param_kind(rec, MM_EC)),
        uc(*mm_param_kind(rec, MM_UC)), usc(*mm_param_kind(rec, MM_USC)) {}
  const double* type_entry(const mm_kind_desc& d, int t) const {
    return mm_type_entry(d, t);
  }
};

// Whether the higher-index atom i takes the first-written values of an
// unordered entry: (type(i) >= type(l)) equals (ref0 after ref1).
bool i_first(const mm_entry& e, int ti, int tl) { return (ti >= tl) == (e.refs[0] > e.refs[2]); }

// Core, shift and bond-form parts of the pair (l, i), l the first point,
// written into acc (zeroed here). rc is returned.
double pair_terms(double* acc, const PairParams& p, const mm_term_lists& s, int i, int l, int g,
                  int order, mm_entry* eb_out) {
  const int ti = s.type[i], tl = s.type[l];
  const double* xi = s.coords + 3 * i;
  const double* xl = s.coords + 3 * l;
  const double* fi = p.type_entry(p.fa, ti);
  const double* fl = p.type_entry(p.fa, tl);
  const double* qi = p.type_entry(p.qa, ti);
  const double* ql = p.type_entry(p.qa, tl);
  // One cut-off per pair, the mean of the two types' values; the angle arms below form theirs the
  // same way.
  const double rc = 0.5 * (fi[kFaR0ShortRange] + fl[kFaR0ShortRange]);
  const int cls = mm_pair_bond_class(p.r, ti, tl, g);
  const mm_entry eb = mm_slot_entry(p.eb, cls);
  *eb_out = eb;
  for (int k = 0; k < 10; ++k) acc[k] = 0.0;
  // Only the first m entries of t are written at a given order, so add must stop there.
  const int m = order > 2 ? 10 : order == 2 ? 10 : order == 1 ? 4 : 1;
  double t[10];
  auto add = [&](double x) {
    for (int k = 0; k < m; ++k) acc[k] += x * t[k];
  };
  // Applies without a bond entry as well; only an entry with a non-zero kEbMv switches it off.
  // With full = 0 and the factor -cq cq this is cq_i cq_l S (1/r - a b), which ends at rc.
  if (!eb || eb.i[kEbMv] != 0) {
    mm_pair_damped_coulomb(t, xl, xi, 0, order, 0.5 * (qi[kQaBShortRange] + ql[kQaBShortRange]),
                           mm_harmonic_mean(qi[kQaAShortRange], ql[kQaAShortRange]), rc);
    add(-qi[kQaCqShortRange] * ql[kQaCqShortRange]);
  }
  // These entries have an owner, so a pair can have two: the one owned by l is weighted with l's
  // cq, the one owned by i with i's. Both are evaluated with l as the first point to match acc.
  const mm_entry ul = mm_owner_entry(p.ub, cls, tl, ti), ui = mm_owner_entry(p.ub, cls, ti, tl);
  if (ul) {
    mm_pair_peak_linear(t, xl, xi, order, ul.v[kUbCShortRange], 0.0, ul.v[kUbAShortRange], ul.v[kUbOShortRange], rc);
    add(-ql[kQaCqShortRange]);
  }
  if (ui) {
    mm_pair_peak_linear(t, xl, xi, order, ui.v[kUbCShortRange], 0.0, ui.v[kUbAShortRange], ui.v[kUbOShortRange], rc);
    add(-qi[kQaCqShortRange]);
  }
  if (!eb) return rc;
  const double* e = eb.v;
  // Form -1 is the quadratic form, and positive values are bit sets: 2 picks the peaked form over
  // the polynomial-exponential one, 1 brings the types' ap into the steepness, 4 adds an
  // exponential. Form 5 is thus the polynomial with steepness e[kEbA] * ap plus the extra
  // exponential. Form 0 adds nothing.
  const int form = eb.i[kEbM];
  if (form == -1) {
    mm_pair_quadratic_over_r(t, xl, xi, order, e[kEbB0], e[kEbB1], e[kEbO]);
    add(1.0);
  } else if (form > 0) {
    const double ap = mm_harmonic_mean(fi[kFaAp], fl[kFaAp]);
    if (form & 2) {
      const double alpha = (form & 1) ? e[kEbA] * ap : e[kEbA];
      mm_pair_peak_linear(t, xl, xi, order, e[kEbB0], e[kEbB1], alpha,
                          0.5 * (fi[kFaOp] + fl[kFaOp]) + e[kEbO], rc);
      add(1.0);
    } else {
      const double a = (form & 1) ? e[kEbA] * ap : mm_harmonic_mean(qi[kQaAShortRange], ql[kQaAShortRange]);
      // This function and mm_pair_exp_add accumulate by themselves, so they take acc directly and
      // not t with add.
      mm_pair_poly_exp_add(acc, xl, xi, e + kEbB0, order, a, rc);
    }
    if (form & 4)
      mm_pair_exp_add(acc, xl, xi, order, e[kEbCe] * fi[kFaCe] * fl[kFaCe],
                      e[kEbAe] * mm_harmonic_mean(fi[kFaAe], fl[kFaAe]), rc);
  }
  return rc;
}

// acc into energy, gradient (l +, i -) and Hessian.
void scatter(const double* acc, double* energy, double* gradient, double* hessian, int l, int i) {
  if (energy) *energy += acc[0];
  // acc holds derivatives for the first point, which is l; i receives the opposite sign, and so
  // does the mixed block of the Hessian.
  if (gradient) mm_pair_grad_add(gradient, acc + 1, l, i, 1.0);
  if (hessian) {
    mm_hess_add_sym_block(hessian, acc + 4, l, l, 1.0);
    mm_hess_add_sym_block(hessian, acc + 4, i, i, 1.0);
    mm_hess_add_sym_block(hessian, acc + 4, l, i, -1.0);
  }
}

// Calls f(l, rank) for the bond entries and then the near entries of i.
template <class F> void for_neighbours_short_range(const mm_term_lists& s, int i, F&& f) {
  // Near partners are reported with rank 0, which is what mm_pair_bond_class then receives for
  // them.
  for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k) f(s.bond_partner[k], s.bond_rank[k]);
  for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k) f(s.near_partner[k], 0);
}


} // namespace

// Works at fixed Nw: gradient and hessian hold the explicit position dependence only, while dEdNw
// and D give the derivative by Nw and its position derivative for the chain rule. Null outputs are
// skipped, and they decide the order evaluated. Unlike mm_bonded_terms, it runs over all atoms on
// the calling process.
void mm_bond_pairs_hess(double* energy, double* gradient, double* hessian, double* dEdNw,
                        double* D, const double* Nw, const mm_term_lists& s) {
  const int n = s.n;
  if (n < 1) return;
  const PairParams p(s.record);
  const int order = hessian ? 2 : (gradient || D) ? 1 : 0;
  const std::size_t N = static_cast<std::size_t>(n);
  double acc[10], P[10], Ps[10];
  for (int i = 0; i < n; ++i) {
    const int ti = s.type[i];
    for_neighbours_short_range(s, i, [&](int l, int g) {
      // Takes a pair once, from its higher-index atom, so that atom's list must contain the
      // partner.
      if (l >= i) return;
      mm_entry eb;
      const double rc = pair_terms(acc, p, s, i, l, g, order, &eb);
      if (eb) {
        const int tl = s.type[l];
        const double* e = eb.v;
        const double* xi = s.coords + 3 * i;
        const double* xl = s.coords + 3 * l;
        // The coordination term multiplies a peaked function of height factor 1 with the entry's
        // unscaled steepness, whatever bond form pair_terms used.
        mm_pair_peak_linear(P, xl, xi, order, 1.0, 0.0, e[kEbA], e[kEbO], rc);
        const bool first = i_first(eb, ti, tl);
        const double ci = first ? e[kEbCi] : e[kEbCj], cl = first ? e[kEbCj] : e[kEbCi];
        double wi = 0.0, wl = 0.0;
        for (double& x : Ps) x = 0.0;
        // mm_sb_share leaves the step untouched for form 0, so the constant 1 with zero
        // derivatives must be in place before the call.
        Ps[0] = 1.0;
        // With w = 0 the sb entry is not looked up, so a pair without one is accepted; otherwise
        // its absence stops the run.
        if (e[kEbW] != 0.0) {
          mm_sb_share(Ps, wi, wl, p.sb, mm_pair_bond_class(p.r, ti, tl, g), xl, xi, order, rc, ti,
                      tl, i, l, "eb", "the coordination bond term");
          wi *= e[kEbW];
          wl *= e[kEbW];
        }
        // The pair's own share is taken out of both coordination numbers. With ci = 0.5, cl = 0.3,
        // wi = wl = 1, step 0.8, Nw[i] = 3 and Nw[l] = 2, kappa = 0.5 * 2.2 + 0.3 * 1.2 = 1.46.
        const double kappa = ci * (Nw[i] - wi * Ps[0]) + cl * (Nw[l] - wl * Ps[0]);
        // Derivative of kappa by the step; it is -0.8 for the same numbers. Because the removed
        // share moves with the pair distance, kappa is not a constant in the derivatives below.
        const double kw = -(ci * wi + cl * wl);
        const int m = order >= 2 ? 10 : order == 1 ? 4 : 1;
        for (int k = 0; k < m; ++k) acc[k] += kappa * P[k];
        if (order >= 1 && kw != 0.0)
          for (int a = 0; a < 3; ++a) acc[1 + a] += kw * P[0] * Ps[1 + a];
        if (order >= 2 && kw != 0.0) {
          int t = 0;
          // Product rule for kappa P: the two mixed gradient products, then the curvature of the
          // step. The loop with b <= a runs through the packed order xx, xy, yy, xz, yz, zz, so t
          // matches acc + 4.
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b <= a; ++b, ++t)
              acc[4 + t] += kw * (P[1 + a] * Ps[1 + b] + Ps[1 + a] * P[1 + b]) + kw * P[0] * Ps[4 + t];
        }
        if (dEdNw) {
          dEdNw[i] += ci * P[0];
          dEdNw[l] += cl * P[0];
        }
        if (D)
          for (int a = 0; a < 3; ++a) {
            const double ge = P[1 + a];
            // D is N x 3N, column by column: the row is the atom whose Nw is differentiated, the
            // column a coordinate. Only P depends on position in dEdNw, so the step does not enter
            // here.
            D[l + N * (3 * l + a)] += cl * ge;
            D[l + N * (3 * i + a)] -= cl * ge;
            D[i + N * (3 * l + a)] += ci * ge;
            D[i + N * (3 * i + a)] -= ci * ge;
          }
      }
      scatter(acc, energy, gradient, hessian, l, i);
    });
  }
}

// Adds this process's share of the energy, the gradient and the coefficients gn and phi. The
// potential-like parts go to gn and phi without entering energy, while their position derivatives,
// weighted with Nc and q, go straight into gradient. The coordination bond term is left to
// mm_bond_pairs_hess.
void mm_bonded_terms(double* energy, double* gradient, double* gn, double* phi, const double* Nc,
                     const double* q, const mm_term_lists& s) {
  const int n = s.n;
  if (n < 1) return;
  const PairParams p(s.record);
  const int P = run_state.nproc, me = run_state.rank;
  double acc[10], v[10];
  // Atoms are dealt out in turn by rank. Partners may belong to another process, so the complete
  // arrays are the sum over all processes.
  for (int i = me; i < n; i += P) {
    const int ti = s.type[i];
    const double* qa = p.type_entry(p.qa, ti);
    // The one-centre energy is e minus the quadratic in the type's own q. For e = -1, U1 = 0.2, U2
    // = 0.4 and q = 0.5 it is -1 - (0.05 + 0.1) = -1.15.
    const double* ea = p.type_entry(p.ea, ti);
    *energy += ea[kEaEShortRange] - (0.5 * qa[kQaU2ShortRange] * qa[kQaQShortRange] * qa[kQaQShortRange] + qa[kQaU1ShortRange] * qa[kQaQShortRange]);
    phi[i] += qa[kQaU1ShortRange];
    for_neighbours_short_range(s, i, [&](int l, int g) {
      if (l >= i) return;
      mm_entry eb;
      pair_terms(acc, p, s, i, l, g, 1, &eb);
      scatter(acc, energy, gradient, nullptr, l, i);
    });
    const double* xi = s.coords + 3 * i;
    const double r0i = p.type_entry(p.fa, ti)[kFaR0ShortRange];
    // No l >= i test here: an entry belongs to its owner i, and the partner's own entry is handled
    // when the partner is visited.
    for_neighbours_short_range(s, i, [&](int l, int g) {
      const int tl = s.type[l];
      const mm_entry e = mm_owner_entry(p.ub, mm_pair_bond_class(p.r, ti, tl, g), ti, tl);
      if (!e) return;
      const double rc = 0.5 * (r0i + p.type_entry(p.fa, tl)[kFaR0ShortRange]);
      mm_pair_peak_linear(v, xi, s.coords + 3 * l, 1, e.v[kUbCShortRange], 0.0, e.v[kUbAShortRange], e.v[kUbOShortRange], rc);
      phi[i] += v[0];
      // pair_terms already added the same function with weight -cq_i, so the gradient from this
      // entry carries q[i] - cq_i in total. The cut-off and parameters must therefore stay the
      // same in both places.
      mm_pair_grad_add(gradient, v + 1, i, l, q[i]);
    });
  }

  mmdata_rec* r = s.record;
  if (r->nangle_class < 1) return;
  std::vector<mm_arm> bonded, near;
  double sh[28];
  for (int M = me; M < n; M += P) {
    const int tM = s.type[M];
    const int G = r->generic_arms[tM];
    // A negative value skips the centre before any arms are gathered.
    if (G < 0) continue;
    mm_centre_arms(bonded, near, p.cb, s, M);
    const double r0M = p.type_entry(p.fa, tM)[kFaR0ShortRange];
    mm_for_arm_pairs(bonded, near, G, [&](const mm_arm& a, const mm_arm& b) {
      // Angle classes of a centre type start at angle_start and are numbered by the pair of arm
      // numbers.
      const int cls = r->angle_start[tM] + mm_pair_index(a.number, b.number);
      const int A = a.atom, B = b.atom, tA = s.type[A], tB = s.type[B];
      const double rca = 0.5 * (p.type_entry(p.fa, tA)[kFaR0ShortRange] + r0M);
      const double rcb = 0.5 * (p.type_entry(p.fa, tB)[kFaR0ShortRange] + r0M);
      const double* xA = s.coords + 3 * A;
      const double* xB = s.coords + 3 * B;
      const double* xM = s.coords + 3 * M;
      // Reads whatever sh holds at the time, so it must follow the series it belongs to. The apex
      // takes minus the sum of the two arm gradients, which leaves no net force.
      auto add_gradient = [&](double x) {
        for (int k = 0; k < 3; ++k) {
          gradient[3 * A + k] += x * sh[1 + k];
          gradient[3 * B + k] += x * sh[4 + k];
          gradient[3 * M + k] -= x * (sh[1 + k] + sh[4 + k]);
        }
      };
      // Angle energy.
      if (const mm_entry e = mm_slot_entry(p.ec, cls)) {
        mm_arm_angle_series(sh, xA, xB, xM, e.v, e.i[kShMShortRange] >= 0, a, b, rca, rcb, 1);
        *energy += sh[0];
        add_gradient(1.0);
      }
      // Coordination and charge coefficient shifts.
      for (int sel = 1; sel >= 0; --sel) {
        // The two passes differ only in their target: usc entries feed gn and pair with Nc, uc
        // entries feed phi and pair with q.
        const mm_entry e = mm_slot_entry(sel == 1 ? p.usc : p.uc, cls);
        if (!e) continue;
        mm_arm_angle_series(sh, xA, xB, xM, e.v, e.i[kShMShortRange] >= 0, a, b, rca, rcb, 1);
        double w[3];
        mm_angle_shift_weights(w, e, a, b, tA, tB);
        const double wA = w[0], wB = w[1], wM = w[2];
        double* X = sel == 1 ? gn : phi;
        const double* y = sel == 1 ? Nc : q;
        X[A] += wA * sh[0];
        X[B] += wB * sh[0];
        X[M] += wM * sh[0];
        // Position derivative of the sum of X times y for this angle at fixed y, so the weights
        // must match the three additions above. With wA = wB = 0.5, wM = 0, y[A] = 0.2 and y[B] =
        // 0.4 the factor is 0.3.
        add_gradient(wA * y[A] + wB * y[B] + wM * y[M]);
      }
    });
  }
}

} // namespace talvero
