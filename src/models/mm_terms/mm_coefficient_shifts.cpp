// Charge and coordination coefficient shifts of the MM force field.
#include "models/mm_terms/mm_coefficient_shifts.hpp"

#include "models/mm_terms/mm_angle_arms.hpp"
#include "models/mm_terms/mm_charge_flux.hpp"
#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_pair_scatter.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <vector>

namespace talvero {

namespace {

constexpr int kFaR0CoefficientShifts = 5;                               // fa: r0
constexpr int kQaU1CoefficientShifts = 7;                               // qa: u1
constexpr int kUbCCoefficientShifts = 0, kUbACoefficientShifts = 2, kUbOCoefficientShifts = 3;            // ub: c, a, o
constexpr int kShMCoefficientShifts = 0;                                // uc, usc: ints m


} // namespace

void mm_pair_coefficient_shifts(double* u, double* gradient, double* hessian, double* du,
                                const double* q, const mm_term_lists& s) {
  const int n = s.n;
  // Nothing is written for an empty system, so outputs keep the values the caller gave them.
  if (n < 1) return;
  mmdata_rec* r = s.record;
  const mm_kind_desc fa = *mm_param_kind(r, MM_FA), qa = *mm_param_kind(r, MM_QA),
                     ub = *mm_param_kind(r, MM_UB);
  // The highest derivative any requested output needs; a Hessian request also yields the first
  // derivatives in v. The charges q are read only for the gradient and the Hessian, so a pass for
  // u or du alone needs none.
  const int order = hessian ? 2 : (gradient || du) ? 1 : 0;
  const std::size_t N = static_cast<std::size_t>(n);
  double v[10];
  for (int i = 0; i < n; ++i) {
    const int ti = s.type[i];
    if (u) u[i] += mm_type_entry(qa, ti)[kQaU1CoefficientShifts];
    const double* xi = s.coords + 3 * i;
    // Adds what one neighbour l does to the coefficient of owner i. Only u[i] changes here; l's
    // own coefficient is shifted when l is the owner, with the entry values of that side.
    auto shift = [&](int l, int g) {
      const int tl = s.type[l];
      const mm_entry e = mm_owner_entry(ub, mm_pair_bond_class(r, ti, tl, g), ti, tl);
      if (!e) return;
      // The cut-off radius is the mean of the two types' r0, so it is the same whichever atom owns
      // the shift.
      const double rc = 0.5 * (mm_type_entry(fa, ti)[kFaR0CoefficientShifts] + mm_type_entry(fa, tl)[kFaR0CoefficientShifts]);
      mm_pair_peak_linear(v, xi, s.coords + 3 * l, order, e.v[kUbCCoefficientShifts], 0.0, e.v[kUbACoefficientShifts], e.v[kUbOCoefficientShifts],
                          rc);
      if (u) u[i] += v[0];
      if (gradient) mm_pair_grad_add(gradient, v + 1, i, l, q[i]);
      if (hessian) {
        // The shift depends on x_i - x_l alone. Both diagonal blocks therefore take the same
        // second derivatives and the mixed block takes them negated, which keeps the Hessian
        // invariant under translation.
        mm_hess_add_sym_block(hessian, v + 4, i, i, q[i]);
        mm_hess_add_sym_block(hessian, v + 4, l, l, q[i]);
        mm_hess_add_sym_block(hessian, v + 4, i, l, -q[i]);
      }
      if (du)
        for (int k = 0; k < 3; ++k) {
          // Row i is the owner and the column is the moved coordinate. With n = 4, i = 1, l = 2
          // and k = 0 the two elements are du[1 + 4*3] = du[13] and du[1 + 4*6] = du[25], equal
          // and opposite.
          du[i + N * (3 * i + k)] += v[1 + k];
          du[i + N * (3 * l + k)] -= v[1 + k];
        }
    };
    for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
      shift(s.bond_partner[k], s.bond_rank[k]);
    // Near partners have no bond, so they look up their entry with code 0.
    for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k) shift(s.near_partner[k], 0);
  }
}

// Visits each centre atom M with its arm pairs (A, B), evaluates one angle function per pair and
// spreads it over the three atoms with entry weights. X and dX need no y; the gradient and Hessian
// are skipped when y is null.
void mm_angle_coefficient_shifts(double* X, double* gradient, double* hessian, double* dX,
                                 const double* y, const mm_term_lists& s, int selector) {
  const int n = s.n;
  mmdata_rec* r = s.record;
  if (n < 1 || r->nangle_class < 1) return;
  const mm_kind_desc fa = *mm_param_kind(r, MM_FA), cb = *mm_param_kind(r, MM_CB),
                     kind = *mm_param_kind(r, selector == 0 ? MM_UC : MM_USC);
  const int order = hessian ? 2 : (gradient || dX) ? 1 : 0;
  const std::size_t N = static_cast<std::size_t>(n);
  std::vector<mm_arm> bonded, near;
  double sh[28];
  for (int M = 0; M < n; ++M) {
    const int tM = s.type[M];
    const int G = r->generic_arms[tM];
    // A negative generic_arms value marks a centre type that takes no part in angle terms.
    if (G < 0) continue;
    mm_centre_arms(bonded, near, cb, s, M);
    const double r0M = mm_type_entry(fa, tM)[kFaR0CoefficientShifts];
    mm_for_arm_pairs(bonded, near, G, [&](const mm_arm& a, const mm_arm& b) {
      // The slot is the start of the centre type's block plus the index of the pair of arm
      // numbers; pairs without an entry contribute nothing.
      const mm_entry e = mm_slot_entry(kind, r->angle_start[tM] + mm_pair_index(a.number, b.number));
      if (!e) return;
      const int A = a.atom, B = b.atom, tA = s.type[A], tB = s.type[B];
      const double rca = 0.5 * (mm_type_entry(fa, tA)[kFaR0CoefficientShifts] + r0M);
      const double rcb = 0.5 * (mm_type_entry(fa, tB)[kFaR0CoefficientShifts] + r0M);
      const double* xA = s.coords + 3 * A;
      const double* xB = s.coords + 3 * B;
      mm_arm_angle_series(sh, xA, xB, s.coords + 3 * M, e.v, e.i[kShMCoefficientShifts] >= 0, a, b, rca, rcb, order);
      double w[3];
      mm_angle_shift_weights(w, e, a, b, tA, tB);
      // Same order as the weights w: the two arm ends first, the centre last.
      const int atoms[3] = {A, B, M};
      if (X)
        for (int z = 0; z < 3; ++z) X[atoms[z]] += w[z] * sh[0];
      if (dX)
        for (int z = 0; z < 3; ++z)
          for (int k = 0; k < 3; ++k) {
            // sh[1..3] are the derivatives by A and sh[4..6] those by B. The centre takes minus
            // their sum, because moving all three atoms together leaves the angle and both arm
            // lengths unchanged.
            dX[atoms[z] + N * (3 * A + k)] += w[z] * sh[1 + k];
            dX[atoms[z] + N * (3 * B + k)] += w[z] * sh[4 + k];
            dX[atoms[z] + N * (3 * M + k)] -= w[z] * (sh[1 + k] + sh[4 + k]);
          }
      if (!y || !(gradient || hessian)) return;
      // Contracting y with the weights first gives one factor for the whole angle: y . X changes
      // by v times the change of sh[0], since w does not depend on the coordinates.
      const double v = w[0] * y[A] + w[1] * y[B] + w[2] * y[M];
      if (gradient)
        for (int k = 0; k < 3; ++k) {
          gradient[3 * A + k] += v * sh[1 + k];
          gradient[3 * B + k] += v * sh[4 + k];
          gradient[3 * M + k] -= v * (sh[1 + k] + sh[4 + k]);
        }
      if (hessian) mm_angle_hessian_add(hessian, sh, A, B, M, v);
    });
  }
}

} // namespace talvero
