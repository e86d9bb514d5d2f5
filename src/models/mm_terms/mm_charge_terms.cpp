// Second-order charge terms of the MM force field.
#include "models/mm_terms/mm_charge_terms.hpp"

#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_pair_scatter.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

// Fields used here.
constexpr int kQaAChargeTerms = 4, kQaBChargeTerms = 5, kQaU2ChargeTerms = 8; // qa: a, b, u2
constexpr int kFaR0ChargeTerms = 5;                     // fa: r0
constexpr int kUbC2 = 1, kUbAChargeTerms = 2, kUbOChargeTerms = 3; // ub: c2, a, o


// 1/r of the pair (P, Q) as a pair result.
void inverse_distance(double* out, const double* P, const double* Q, int order) {
  // Result layout: value at 0, gradient with respect to P at 1 to 3, packed second derivatives at
  // 4 to 9. For d = (2, 0, 0) the value is 0.5, the x gradient -0.25, the xx element 0.25 and the
  // yy element -0.125. The points must not coincide.
  double d[3];
  for (int a = 0; a < 3; ++a) d[a] = P[a] - Q[a];
  const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double r = std::sqrt(r2), ir = 1.0 / r, ir3 = ir / r2;
  out[0] = ir;
  if (order < 1) return;
  for (int a = 0; a < 3; ++a) out[1 + a] = -d[a] * ir3;
  if (order < 2) return;
  int p = 4;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b) out[p++] = 3.0 * d[a] * d[b] * ir3 / r2 - (a == b ? ir3 : 0.0);
}

// The parameter views that the charge terms read.
struct ChargeParams {
  const mmdata_rec* r;
  // Descriptor copies for the four parameter kinds used; the record itself is only referenced and
  // must outlive this object.
  mm_kind_desc fa, qa, ub, eb;
  explicit ChargeParams(mmdata_rec* rec)
      : r(rec), fa(*mm_param_kind(rec, MM_FA)), qa(*mm_param_kind(rec, MM_QA)),
        ub(*mm_param_kind(rec, MM_UB)), eb(*mm_param_kind(rec, MM_EB)) {}

  // Entries that the terms read unconditionally; a missing one stops.
  const double* type_entry(const mm_kind_desc& d, int t) const {
    return mm_type_entry(d, t);
  }
  double rc(int ti, int tj) const {
    return 0.5 * (type_entry(fa, ti)[kFaR0ChargeTerms] + type_entry(fa, tj)[kFaR0ChargeTerms]);
  }
  // Damped element with j as the first point.
  void damped(double* out, const double* xj, const double* xi, int ti, int tj, int full,
              int order) const {
    // The b parameters are combined by their arithmetic mean and the a parameters by their
    // harmonic mean. Since xj is the first point, callers must scatter the gradient in the order
    // (j, i).
    const double* qi = type_entry(qa, ti);
    const double* qj = type_entry(qa, tj);
    mm_pair_damped_coulomb(out, xj, xi, full, order, 0.5 * (qi[kQaBChargeTerms] + qj[kQaBChargeTerms]),
                           mm_harmonic_mean(qi[kQaAChargeTerms], qj[kQaAChargeTerms]), rc(ti, tj));
  }
  // Whether a bond partner of rank g is excluded from the interaction.
  bool excluded(int ti, int tj, int g) const {
    return mm_pair_excluded(r, eb, ti, tj, g);
  }
  // Neighbour shift of i's hardness from neighbour l (false: no ub entry).
  bool shift(double* out, const double* xi, const double* xl, int ti, int tl, int g,
             int order) const {
    // The entry is looked up for the ordered types ti, tl, so the shift of i by l may differ from
    // that of l by i. Callers therefore visit all neighbours of i here, not just those of lower
    // index. The first point is xi, so gradients are scattered as (i, l).
    const mm_entry e = mm_owner_entry(ub, mm_pair_bond_class(r, ti, tl, g), ti, tl);
    if (!e) return false;
    mm_pair_peak_linear(out, xi, xl, order, e.v[kUbC2], 0.0, e.v[kUbAChargeTerms], e.v[kUbOChargeTerms], rc(ti, tl));
    return true;
  }
};

int derivative_order(const double* hessian, bool first) { return hessian ? 2 : first ? 1 : 0; }

// Calls f(l, rank) for every bond partner and then every near neighbour of i.
template <class F> void for_neighbours_charge_terms(const mm_term_lists& s, int i, F&& f) {
  for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k) f(s.bond_partner[k], s.bond_rank[k]);
  for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k) f(s.near_partner[k], 0);
}

} // namespace

void mm_charge_second_order_hess(double* J, double* gradient, double* hessian, double* dphi,
                                 const double* q, const mm_term_lists& s) {
  const int n = s.n;
  if (n < 1) return;
  const ChargeParams p(s.record);
  // The pointers gradient and dphi become one flag: either needs first derivatives, while a
  // Hessian raises the order to 2.
  const int order = derivative_order(hessian, gradient || dphi);
  const std::size_t N = static_cast<std::size_t>(n);
  // The clearing is needed because excluded pairs are skipped below without writing their element.
  // J is a packed triangle, 6 elements for n = 3. The other outputs are only added to.
  if (J) std::memset(J, 0, sizeof(double) * N * (N + 1) / 2);
  std::vector<int> mark(N);
  double v[10];
  for (int i = 0; i < n; ++i) {
    const double* xi = s.coords + 3 * i;
    const int ti = s.type[i];
    // Neighbour table of atom i: -1 for no neighbour, 0 for a near neighbour, otherwise the bond
    // rank. It is rebuilt for each i, so the loop over j can classify a pair without searching the
    // lists.
    std::fill(mark.begin(), mark.end(), -1);
    for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
      mark[s.bond_partner[k]] = s.bond_rank[k];
    for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k) mark[s.near_partner[k]] = 0;

    for (int j = 0; j < i; ++j) {
      const double* xj = s.coords + 3 * j;
      const int tj = s.type[j];
      // Only ranks of 1 and above are tested for exclusion. Other neighbours get the damped
      // element, and pairs outside the lists the plain 1/r.
      if (mark[j] >= 1 && p.excluded(ti, tj, mark[j])) continue;
      if (mark[j] >= 0)
        p.damped(v, xj, xi, ti, tj, 1, order);
      else
        inverse_distance(v, xj, xi, order);
      if (J) J[mm_packed_at(i, j)] = v[0];
      const double qq = q[i] * q[j];
      if (gradient) mm_pair_grad_add(gradient, v + 1, j, i, qq);
      if (hessian) {
        // v depends only on xj - xi, which gives equal diagonal blocks and a mixed block of
        // opposite sign. The factor qq makes this the Hessian of q_i q_j J_ij at fixed charges.
        mm_hess_add_sym_block(hessian, v + 4, j, j, qq);
        mm_hess_add_sym_block(hessian, v + 4, i, i, qq);
        mm_hess_add_sym_block(hessian, v + 4, j, i, -qq);
      }
      if (dphi)
        for (int k = 0; k < 3; ++k) {
          const std::size_t cj = N * (3 * j + k), ci = N * (3 * i + k);
          // Derivative of the potential phi = J q at fixed q, stored with the atom index fastest.
          // Row j is scaled by the charge of i and row i by that of j; moving i reverses the sign.
          dphi[j + cj] += q[i] * v[1 + k];
          dphi[i + cj] += q[j] * v[1 + k];
          dphi[j + ci] -= q[i] * v[1 + k];
          dphi[i + ci] -= q[j] * v[1 + k];
        }
    }

    double jii = p.type_entry(p.qa, ti)[kQaU2ChargeTerms];
    // The diagonal energy is 0.5 J_ii q_i^2, so q_i = 0.4 gives a factor of 0.08. dphi below uses
    // q_i without the half, since it differentiates J_ii q_i.
    const double half = 0.5 * q[i] * q[i];
    for_neighbours_charge_terms(s, i, [&](int l, int g) {
      if (!p.shift(v, xi, s.coords + 3 * l, ti, s.type[l], g, order)) return;
      jii += v[0];
      if (gradient) mm_pair_grad_add(gradient, v + 1, i, l, half);
      if (hessian) {
        mm_hess_add_sym_block(hessian, v + 4, i, i, half);
        mm_hess_add_sym_block(hessian, v + 4, l, l, half);
        mm_hess_add_sym_block(hessian, v + 4, i, l, -half);
      }
      if (dphi)
        for (int k = 0; k < 3; ++k) {
          dphi[i + N * (3 * i + k)] += q[i] * v[1 + k];
          dphi[i + N * (3 * l + k)] -= q[i] * v[1 + k];
        }
    });
    // Written only after the loop, when jii holds the type's own value plus the shifts from all
    // neighbours.
    if (J) J[mm_packed_at(i, i)] = jii;
  }
}

void mm_charge_second_order(double* phi, double* gradient, const double* q,
                            const mm_term_lists& s) {
  const int n = s.n;
  if (n < 1) return;
  const ChargeParams p(s.record);
  const int P = run_state.nproc, me = run_state.rank;
  double v[10];
  // Atoms are split cyclically among the processes, and pairs are taken from their higher index.
  // The results are partial sums that also reach atoms of other ranks.
  for (int i = me; i < n; i += P) {
    const double* xi = s.coords + 3 * i;
    const int ti = s.type[i];
    for_neighbours_charge_terms(s, i, [&](int l, int g) {
      if (l >= i) return;
      const double* xl = s.coords + 3 * l;
      const int tl = s.type[l];
      if (p.excluded(ti, tl, g)) {
        // An excluded pair contributes -1/r, which cancels its term in a plain 1/r sum over all
        // pairs such as that of mm_point_charge_pairs.
        inverse_distance(v, xl, xi, 1);
        for (double& x : v) x = -x;
      } else {
        p.damped(v, xl, xi, ti, tl, 0, 1);
      }
      if (phi) {
        phi[l] += q[i] * v[0];
        phi[i] += q[l] * v[0];
      }
      if (gradient) mm_pair_grad_add(gradient, v + 1, l, i, q[i] * q[l]);
    });
    // m is built like the diagonal element in mm_charge_second_order_hess: the type's value plus
    // neighbour shifts. It is multiplied by q[i] only once complete, giving the diagonal part of
    // the potential.
    double m = p.type_entry(p.qa, ti)[kQaU2ChargeTerms];
    const double half = 0.5 * q[i] * q[i];
    for_neighbours_charge_terms(s, i, [&](int l, int g) {
      if (!p.shift(v, xi, s.coords + 3 * l, ti, s.type[l], g, 1)) return;
      m += v[0];
      if (gradient) mm_pair_grad_add(gradient, v + 1, i, l, half);
    });
    if (phi) phi[i] += m * q[i];
  }
}

void mm_point_charge_pairs(double* phi, double* gradient, const double* q, const double* coords,
                           int n) {
  const int P = run_state.nproc, me = run_state.rank;
  // Four values suffice because at most first derivatives are requested here.
  double v[4];
  for (int i = me; i < n; i += P)
    for (int j = 0; j < i; ++j) {
      inverse_distance(v, coords + 3 * j, coords + 3 * i, gradient ? 1 : 0);
      if (phi) {
        // Both atoms receive the potential of the other, as i visits only lower indices. With j as
        // the first point, the gradient is scattered as (j, i).
        phi[j] += q[i] * v[0];
        phi[i] += q[j] * v[0];
      }
      if (gradient) mm_pair_grad_add(gradient, v + 1, j, i, q[i] * q[j]);
    }
}

} // namespace talvero
