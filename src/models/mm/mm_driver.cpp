// Theory MM: the polarisable force field on every process. Atomic
// quantities (coordination numbers, charges, site moments) are built by the
// owners and shared; the terms add their shares; the induced moments are
// found on the master; the chain rule then carries the energy derivatives
// by the atomic quantities back to the coordinates.
#include "models/mm/mm_drivers.hpp"

#include "models/mm/mm_entries.hpp"
#include "models/mm/mm_sites.hpp"
#include "models/mm_terms/mm_charge_flux.hpp"
#include "models/mm_terms/mm_charge_terms.hpp"
#include "models/mm_terms/mm_coordination.hpp"
#include "models/mm_terms/mm_electrostatics.hpp"
#include "models/mm_terms/mm_inverse_sixth.hpp"
#include "models/mm_terms/mm_multipole_pairs.hpp"
#include "models/mm_terms/mm_short_range.hpp"
#include "models/mm_terms/mm_site_conversions.hpp"
#include "models/mm_terms/mm_site_fields.hpp"
#include "models/mm_terms/mm_site_moments.hpp"
#include "models/mm_terms/mm_site_polarisability.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using vec = std::vector<double>;

double dot(const vec& a, const vec& b, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

void sum_and_share(vec& v, std::size_t n) {
  message(v.data(), static_cast<int>(n), MSG_DOUBLE, 0, '+');
  message(v.data(), static_cast<int>(n), MSG_DOUBLE, 0, 'b');
}

// c_i = c6 (x_i - cq) (mode 1) or x_i += c6 c_i (mode -1) from the "qa"
// entry of each atom's type (required).
void mm_charge_dispersion_coeffs(double* c, double* x, const int* type, mmdata_rec* record,
                                 int n, int mode) {
  const mm_kind_desc qa = *mm_param_kind(record, MM_QA);
  constexpr int kCq = 0, kC6 = 6;
  for (int i = 0; i < n; ++i) {
    const double* e = mm_type_entry(qa, type[i]);
    if (mode >= 1)
      c[i] = e[kC6] * (x[i] - e[kCq]);
    else
      x[i] += e[kC6] * c[i];
  }
}


// One evaluation: the set-up and the arrays of the atomic quantities and
// their energy derivatives, run phase by phase.
struct mm_evaluation {
  const mm_molecule_view& m;
  mmdata_rec* record;
  mm_driver_setup s;
  mm_term_lists lists{};
  int n = 0;
  std::size_t N = 0, Q = 0, Q1 = 0;
  const int* L = nullptr;
  const int* L1 = nullptr;
  double* gradient = nullptr;
  double E = 0.0;
  vec cn, gcn, q, phi, c, gc, M, F, A, dA, mu, Fp, X, Xi, V;

  mm_evaluation(const mm_molecule_view& m_, mmdata_rec* r, double* g)
      : m(m_), record(r), gradient(g) {
    n = m.n;
    mm_driver_setup_build(s, m, record, true);
    lists = s.lists(m.coords, record);
    N = static_cast<std::size_t>(n);
    Q = s.Q;
    Q1 = s.Q1;
    L = s.L.data();
    L1 = s.L1.data();
    auto zeros = [](vec& v, std::size_t k) { v.assign(std::max<std::size_t>(k, 1), 0.0); };
    for (vec* v : {&cn, &gcn, &q, &phi, &c, &gc}) zeros(*v, N);
    zeros(M, Q);
    zeros(F, Q);
    zeros(A, 2 * Q1);
    zeros(dA, 2 * Q1);
    zeros(mu, Q1);
    zeros(Fp, Q1);
    zeros(X, mm_cart_total(L, n));
    zeros(Xi, mm_cart_total(L1, n));
    zeros(V, mm_cart_total(s.Lm_plus.data(), n));
    std::fill(gradient, gradient + 3 * N, 0.0);
  }

  // Coordination numbers, charges and site moments, built by their owners and shared.
  void atomic_quantities() {
    mm_coordination(cn.data(), nullptr, nullptr, lists);
    sum_and_share(cn, N);
    mm_charge_flux(q.data(), nullptr, nullptr, s.formal.data(), lists);
    sum_and_share(q, N);
    mm_site_moment_io pb;
    pb.M = M.data();
    pb.n = cn.data();
    pb.L = L;
    mm_pb_moments(pb, lists);
    sum_and_share(M, Q);
  }

  // The terms linear in the atomic quantities.
  void first_order_terms() {
    mm_bonded_terms(&E, gradient, gcn.data(), phi.data(), cn.data(), q.data(), lists);
    mm_coupling_io vb;
    vb.G = F.data();
    vb.gradient = gradient;
    vb.M = M.data();
    vb.L = L;
    mm_vb_coupling(vb, lists);
    E += dot(cn, gcn, N) + 0.5 * dot(q, phi, N) + 0.5 * dot(M, F, Q);
  }

  // Pair terms: near-pair corrections, then the undamped all-pairs step.
  void pair_terms() {
    mm_charge_second_order(phi.data(), gradient, q.data(), lists);
    mm_multipole_charge_term(F.data(), phi.data(), gradient, M.data(), q.data(), L, lists, 0);
    mm_multipole_pair_term(F.data(), F.data(), gradient, M.data(), M.data(), L, L, lists, 0);
    mm_multipole_charge_term(Fp.data(), nullptr, nullptr, nullptr, q.data(), L1, lists, 1);
    mm_multipole_pair_term(Fp.data(), nullptr, nullptr, nullptr, M.data(), L1, L, lists, 1);
    mm_sph_cart_convert(X.data(), q.data(), L, nullptr, n, 1, 1.0);
    mm_sph_cart_convert(X.data(), M.data(), L, L, n, 1, 1.0);
    mm_cartesian_site_fields(V.data(), X.data(), m.coords, s.Lm_plus.data(), L, s.owner.data(), n);
    mm_sph_cart_convert(V.data(), phi.data(), s.Lm_plus.data(), nullptr, n, -1, 1.0);
    mm_sph_cart_convert(V.data(), F.data(), s.Lm_plus.data(), L, n, -1, 1.0);
    mm_sph_cart_convert(V.data(), Fp.data(), s.Lm_plus.data(), L1, n, -1, 1.0);
    mm_far_field_forces(gradient, V.data(), X.data(), s.Lm_plus.data(), L, n, 1.0);
    E += 0.5 * dot(q, phi, N) + 0.5 * dot(M, F, Q);
    message(Fp.data(), static_cast<int>(Q1), MSG_DOUBLE, 0, '+');
  }

  // Direct induction on the master (mu = -A Fp) and the forces of the induced moments.
  void induction() {
    if (run_state.master && Q1 > 0) {
      mm_pol_blocks(A.data(), dA.data(), nullptr, q.data(), s.type.data(), L1, record, n);
      mm_pol_apply(A.data(), Fp.data(), nullptr, mu.data(), L1, n, -1.0, 1, 1);
      E += 0.5 * dot(mu, Fp, Q1);
      mm_pol_apply(dA.data(), Fp.data(), Fp.data(), phi.data(), L1, n, -0.5, 1, 0);
    }
    message(mu.data(), static_cast<int>(Q1), MSG_DOUBLE, 0, 'b');
    mm_multipole_charge_term(nullptr, phi.data(), gradient, mu.data(), q.data(), L1, lists, 1);
    mm_multipole_pair_term(nullptr, F.data(), gradient, mu.data(), M.data(), L1, L, lists, 1);
    mm_sph_cart_convert(Xi.data(), mu.data(), L1, L1, n, 1, 1.0);
    mm_far_field_forces(gradient, V.data(), Xi.data(), s.Lm_plus.data(), L1, n, 1.0);
    // The field of the induced moments at the permanent charges and moments.
    std::fill(V.begin(), V.end(), 0.0);
    mm_cartesian_site_fields(V.data(), Xi.data(), m.coords, s.L_plus.data(), L1, s.owner.data(), n);
    mm_sph_cart_convert(V.data(), phi.data(), s.L_plus.data(), nullptr, n, -1, 1.0);
    mm_sph_cart_convert(V.data(), F.data(), s.L_plus.data(), L, n, -1, 1.0);
    mm_far_field_forces(gradient, V.data(), X.data(), s.L_plus.data(), L, n, 1.0);
  }

  // Dispersion with charge-dependent coefficients.
  void dispersion() {
    mm_charge_dispersion_coeffs(c.data(), q.data(), s.type.data(), record, n, 1);
    mm_c6_damped_term(gc.data(), gradient, c.data(), lists);
    mm_c6_all_pairs_term(gc.data(), gradient, c.data(), m.coords, n);
    E += 0.5 * dot(c, gc, N);
    mm_charge_dispersion_coeffs(gc.data(), phi.data(), s.type.data(), record, n, -1);
  }

  // Chain rule back to the coordinates and the sums onto the master.
  void chain_rule() {
    sum_and_share(phi, N);
    sum_and_share(F, Q);
    mm_charge_flux(nullptr, phi.data(), gradient, s.formal.data(), lists);
    mm_site_moment_io back;
    back.gradient = gradient;
    back.G = F.data();
    back.dEdn = gcn.data();
    back.n = cn.data();
    back.L = L;
    mm_pb_moments(back, lists);
    sum_and_share(gcn, N);
    mm_coordination(nullptr, gcn.data(), gradient, lists);
    message(&E, 1, MSG_DOUBLE, 0, '+');
    message(gradient, 3 * n, MSG_DOUBLE, 0, '+');
  }
};

} // namespace

void mm_driver_mm(double* energy, double* dipole, double* gradient, const mm_molecule_view& m,
                  mmdata_rec* record, double* charge_sum) {
  timer_op("MM", '-');
  mm_evaluation e(m, record, gradient);
  e.atomic_quantities();
  if (charge_sum) *charge_sum = std::accumulate(e.q.begin(), e.q.begin() + e.n, 0.0);
  e.first_order_terms();
  e.pair_terms();
  e.induction();
  e.dispersion();
  e.chain_rule();
  *energy = e.E;
  std::fill(dipole, dipole + 3, 0.0);
  if (run_state.master) {
    mm_dipole_charges(dipole, e.q.data(), m.coords, e.n);
    mm_dipole_moments(dipole, e.M.data(), e.L, e.n);
    mm_dipole_moments(dipole, e.mu.data(), e.L1, e.n);
  }
  timer_op("MM", '+');
}

} // namespace talvero
