/*
 * Sums smooth steps of pair distances into per-atom coordination numbers, and later turns energy
 * derivatives by those numbers into forces and second derivatives. Both kernels walk the same
 * pairs, each taken once from its higher-index atom, and share the entry lookup and the step
 * evaluation. The plain kernel deals the atoms over the processes, while the weighted one runs
 * over all atoms. A value pass has to come first, because the derivative pass takes energy
 * derivatives that depend on the finished numbers.
 */
#include "models/mm_terms/mm_coordination.hpp"

#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_pair_scatter.hpp"
#include "runtime/run.hpp"

#include <cstring>

namespace talvero {

namespace {

// The "sb" view of the kernels: atom cut-off radii, pair records and sides.
struct step_params {
  // The descriptors are held by value, but record and type are borrowed pointers that must outlive
  // this view.
  mm_kind_desc fa, sb;
  const mmdata_rec* record;
  const int* type;

  double r0(int i) const { return fa.entry_values(fa.lookup[type[i]])[5]; }
  double s(int i) const { return fa.entry_values(fa.lookup[type[i]])[0]; }
  // The "sb" entry of the pair (i, j) with the partner's bond code, or -1.
  int entry(int i, int j, int code) const {
    // Callers must test for a negative result before reading values, ints or references of the
    // entry.
    return sb.lookup[mm_pair_bond_class(record, type[i], type[j], code)];
  }
};

step_params step_view(mmdata_rec* record, const int* type) {
  return {mm_kind_named(record, "fa"), mm_kind_named(record, "sb"), record, type};
}

// The step f of an "sb" entry of form k != 0 with its derivatives by the
// first point x_j (the second is x_i).
void step(double* out, const step_params& p, int e, int i, int j, const double* coords, int order) {
  const double* v = p.sb.entry_values(e);
  const int k = p.sb.entry_ints(e)[0];
  const double a = v[2], o = v[3], rc = 0.5 * (p.r0(i) + p.r0(j));
  const double* xi = coords + 3 * i;
  const double* xj = coords + 3 * j;
  // x_j goes in as the first point, so out[1..3] is the gradient by j and callers negate it for i.
  // The prefactor is 1 here; per-side weights are applied by the callers.
  mm_radial_form(out, k, xj, xi, order, 1.0, a, o, rc);
}

// Visits the pairs of atom i once, from the higher-index atom: bond list,
// then near list, partners below i.
template <class F> void pairs_of(int i, const mm_term_lists& s, F&& f) {
  // The partner < i test keeps a pair from being counted twice: atoms 5 and 2 meet only while i =
  // 5. An atom's number is thus complete only after the loop over all i.
  for (int q = s.bond_offsets[i]; q < s.bond_offsets[i + 1]; ++q)
    if (s.bond_partner[q] < i) f(s.bond_partner[q], s.bond_rank[q]);
  for (int q = s.near_offsets[i]; q < s.near_offsets[i + 1]; ++q)
    if (s.near_partner[q] < i) f(s.near_partner[q], 0);
}

} // namespace

// Searches the kinds linearly by name and returns a copy of the descriptor; an unknown name yields
// the one found under index -1.
mm_kind_desc mm_kind_named(mmdata_rec* record, const char* name) {
  for (int k = 0; k < MM_KIND_COUNT; ++k) {
    const auto d = mm_param_kind(record, k);
    if (d && std::strcmp(d->name, name) == 0) return *d;
  }
  return *mm_param_kind(record, -1);
}

void mm_coordination(double* N, const double* dEdN, double* grad, const mm_term_lists& lists) {
  const double* coords = lists.coords;
  const int n = lists.n;
  const step_params p = step_view(lists.record, lists.type);
  // All atoms are cleared, not just the own ones, because an own atom i also adds to partners j
  // that belong to other processes.
  if (!grad)
    for (int i = 0; i < n; ++i) N[i] = 0.0;
  for (int i = 0; i < n; ++i) {
    if (i % run_state.nproc != run_state.rank) continue;
    // Only the owning process subtracts the reference, so it enters once when the partial sums are
    // added up.
    if (!grad) N[i] -= p.s(i);
    pairs_of(i, lists,
             [&](int j, int code) {
               const int e = p.entry(i, j, code);
               if (e < 0) return;
               // Form 0 is a constant step: the pair counts as a full 1 at any distance and has no
               // gradient.
               const bool constant = p.sb.entry_ints(e)[0] == 0;
               if (!grad) {
                 double f[10];
                 if (!constant) step(f, p, e, i, j, coords, 0);
                 const double add = constant ? 1.0 : f[0];
                 N[i] += add;
                 N[j] += add;
                 return;
               }
               if (constant) return;
               double f[10];
               step(f, p, e, i, j, coords, 1);
               // The same step enters N[i] and N[j], so its energy derivative is the sum of both:
               // 0.2 and 0.3 give 0.5.
               const double v = dEdN[i] + dEdN[j];
               for (int c = 0; c < 3; ++c) {
                 grad[3 * j + c] += v * f[1 + c];
                 grad[3 * i + c] -= v * f[1 + c];
               }
             });
  }
}

void mm_coordination_mm1(double* Nw, double* Ns, double* dNw, double* dNs, double* grad,
                         double* hess, const double* dEdNw, const double* dEdNs,
                         const mm_term_lists& lists) {
  const double* coords = lists.coords;
  const int* type = lists.type;
  const int n = lists.n;
  const step_params p = step_view(lists.record, type);
  const int order = hess ? 2 : (dNw || dNs || grad) ? 1 : 0;
  // dEdNw and dEdNs are read only when a gradient or Hessian is requested, so a pass for values or
  // dNw and dNs may leave them null.
  const bool energy_pass = grad || hess;
  for (int i = 0; i < n; ++i)
    pairs_of(i, lists,
             [&](int j, int code) {
               const int e = p.entry(i, j, code);
               if (e < 0) return;
               const double* v = p.sb.entry_values(e);
               const int* refs = p.sb.entry_refs(e);
               // The partner j (j < i) takes the first side exactly when the
               // entry's references and the atoms' types are in the same order.
               const bool j_first = (refs[2] < refs[0]) == (type[i] < type[j]);
               // Picks each atom's own weight. With types 3 for i and 1 for j and references 1 and
               // 3 at places 0 and 2, both comparisons are false, so j takes v[0] and i takes
               // v[1]. Like types also compare equal and give j the first side.
               const double wj = j_first ? v[0] : v[1], wi = j_first ? v[1] : v[0];
               if (p.sb.entry_ints(e)[0] == 0) {
                 // A constant pair adds its bare weights to Nw; it leaves Ns and all derivatives
                 // as they are.
                 if (Nw) Nw[i] += wi, Nw[j] += wj;
                 return;
               }
               double f[10];
               step(f, p, e, i, j, coords, order);
               if (Nw) Nw[i] += wi * f[0], Nw[j] += wj * f[0];
               if (Ns) Ns[i] += wi * wi * f[0] * f[0], Ns[j] += wj * wj * f[0] * f[0];
               for (int c = 0; c < 3 && (dNw || dNs); ++c) {
                 // The coordinate index is long so that the product with n below is not computed
                 // in int.
                 const long kj = 3L * j + c, ki = 3L * i + c;
                 if (dNw) {
                   dNw[j + n * kj] += wj * f[1 + c];
                   dNw[j + n * ki] -= wj * f[1 + c];
                   dNw[i + n * kj] += wi * f[1 + c];
                   dNw[i + n * ki] -= wi * f[1 + c];
                 }
                 if (dNs) {
                   // Ns holds (w f)^2 per pair, whose derivative is 2 w^2 f f'.
                   const double sj = 2.0 * wj * wj * f[0] * f[1 + c];
                   const double si = 2.0 * wi * wi * f[0] * f[1 + c];
                   dNs[j + n * kj] += sj;
                   dNs[j + n * ki] -= sj;
                   dNs[i + n * kj] += si;
                   dNs[i + n * ki] -= si;
                 }
               }
               if (!energy_pass) return;
               const double mu = wi * wi * dEdNs[i] + wj * wj * dEdNs[j];
               // lambda is dE/df of this pair by the chain rule. With wi = 1, wj = 2, f = 0.5,
               // dEdNw = 0.1 and 0.2, dEdNs = 0.3 and 0.1 for i and j, mu is 0.7 and lambda is 0.1
               // + 0.4 + 0.7 = 1.2.
               const double lambda = wi * dEdNw[i] + wj * dEdNw[j] + 2.0 * f[0] * mu;
               if (grad)
                 for (int c = 0; c < 3; ++c) {
                   grad[3 * j + c] += lambda * f[1 + c];
                   grad[3 * i + c] -= lambda * f[1 + c];
                 }
               if (hess) {
                 // Index pairs of the packed order xx, xy, yy, xz, yz, zz. The 2 mu f' f' part of
                 // h comes from lambda itself depending on f through the squared contributions.
                 const int pa[6] = {0, 0, 1, 0, 1, 2}, pb[6] = {0, 1, 1, 2, 2, 2};
                 double h[6];
                 for (int q = 0; q < 6; ++q)
                   h[q] = lambda * f[4 + q] + 2.0 * mu * f[1 + pa[q]] * f[1 + pb[q]];
                 mm_hess_add_sym_block(hess, h, j, j, 1.0);
                 mm_hess_add_sym_block(hess, h, i, i, 1.0);
                 mm_hess_add_sym_block(hess, h, i, j, -1.0);
               }
             });
}

} // namespace talvero
