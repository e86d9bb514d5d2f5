// The bond-model energy driver: per-atom sums, the terms in their fixed
// order, the charge equilibration, the gradient by adjoint propagation, and
// the job that stores the results.
#include "models/bond_model/bm_energy.hpp"

#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_terms.hpp"
#include "models/model_jobs.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "models/record_names.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

constexpr double kKcal = 627.5095515769344;

// Stops when the parameters switch on a term this version does not compute
// for the atoms present, naming the term's routine.
void refuse_missing_terms(const bm_system& m, bool hessian) {
  const bmdata_rec* r = m.rec;
  const int nt = r->ntypes;
  std::vector<char> present(nt, 0);
  for (int i = 0; i < m.n; ++i) present[m.type[i]] = 1;
  const char* missing = nullptr;
  for (int u = 0; u < nt && !missing && m.n >= 3; ++u)
    for (int v = 0; v < nt && !missing; ++v)
      for (int t = 0; t < nt && !missing; ++t) {
        if (!present[t] || !present[u] || !present[v]) continue;
        const double* ec = r->ec[bm_ec_index(r, t, u, v)];
        if (ec[1] != 0 || ec[2] != 0)
          missing = "bond-model angle sums (bm_ec_extra_energy)";
        else if (r->ey[bm_ey_index(r, t, u, v)][0] != 0)
          missing = "bond-model three-body term (bm_ey_energy)";
      }
  const int nez = nt * nt * bm_pair_count(nt);
  for (int k = 0; k < nez && !missing && m.n >= 4; ++k) {
    const bm_ez_entry& e = r->ez[k];
    if (e.present && (e.v[0] != 0 || e.v[1] != 0 || e.v[2] != 0 || e.v[4] != 0))
      missing = "bond-model four-body term (bm_ez_energy)";
  }
  if (!missing && hessian) missing = "bond-model analytic Hessian (bm_energy)";
  if (missing) run_not_available_alone(missing);
}

// The raw total order of a pair, and with sums the sigma correction applied.
double printed_bond_order(const bm_system& m, const double* s, int j, int i) {
  const bmdata_rec* p = m.rec;
  const int tj = m.type[j], ti = m.type[i];
  const int channels = bm_three_channel(p, tj, ti) ? 3 : 1;
  double raw[3];
  bm_pair_decay(raw, m.R + 3 * j, m.R + 3 * i, p->ob[bm_pair(tj, ti)], p->oa[tj], p->oa[ti],
                channels, 0);
  double b = 0;
  for (int c = 0; c < channels; ++c) b += raw[c];
  if (!s) return b;
  double Fs[10], Fp[10];
  bm_bo_corr_pair(Fs, Fp, p->oa[tj], p->oa[ti], p->n[tj][3], p->n[ti][3], b, s[j], s[i],
                  p->ob[bm_pair(tj, ti)].flag, 0);
  return b * Fs[0];
}

} // namespace

void bm_print_sd(const double* s, const bm_system& m) {
  if (s) {
    std::printf("s,d:");
    for (int i = 0; i < m.n; ++i) std::printf(" %7.5lf %8.5lf\n", s[i], s[i] - m.rec->n[m.type[i]][3]);
  }
  std::printf("\nb:");
  for (int i = 1; i < m.n; ++i) {
    for (int j = 0; j < i; ++j) std::printf(" %8.6lf", printed_bond_order(m, s, j, i));
    std::printf("\n");
  }
}

void bm_print_s_table(const bm_sums& q, const double* s8, const bm_system& m) {
  std::printf("\n     s        so       sa        sn        sb        sc          s8");
  std::printf("\n");
  for (int i = 0; i < m.n; ++i) {
    const int t = m.type[i];
    double sn[3];
    bm_sf_stair(sn, m.rec->ea[t], m.rec->n[t], 0, 0, q.so[i]);
    std::printf(" %2d %8.6lf %8.6lf %8.6lf %9.6lf %9.6lf %9.6lf %11.6lf\n", m.rec->n[t][0], q.s[i],
                q.so[i], q.sa[i], sn[0], q.sb[i], q.sc[i], s8[i]);
  }
}

namespace {

struct ChargeModel {
  std::vector<double> q;
  double E = 0;
};

// Charges that minimise chi.q + q.A q / 2 at total charge Q, and their energy.
ChargeModel equilibrate(const bm_system& m, double Q) {
  const int n = m.n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> A(np), chi(n), V(static_cast<std::size_t>(n) * n), lambda(n);
  bm_eq_matrix(A.data(), chi.data(), m);
  eig_jacobi(A.data(), V.data(), lambda.data(), n, 0);
  if (n > 0 && !(lambda[0] > 0)) {
    std::printf("\n bond model: the charge matrix is not positive definite (smallest eigenvalue "
                "%.6e); the charges would not be stationary\n",
                lambda[0]);
    run_abort();
  }
  // u = A^-1 1 and q0 = -A^-1 chi through the eigenvectors.
  std::vector<double> u(n, 0.0), q0(n, 0.0);
  for (int k = 0; k < n; ++k) {
    const double* v = V.data() + static_cast<std::size_t>(k) * n;
    double v1 = 0, vc = 0;
    for (int i = 0; i < n; ++i) v1 += v[i], vc += v[i] * chi[i];
    for (int i = 0; i < n; ++i) {
      u[i] += v[i] * v1 / lambda[k];
      q0[i] -= v[i] * vc / lambda[k];
    }
  }
  double su = 0, sq = 0;
  for (int i = 0; i < n; ++i) su += u[i], sq += q0[i];
  ChargeModel c;
  c.q.resize(n);
  if (n == 0) return c;
  const double mu = (Q - sq) / su;
  double cq = 0;
  for (int i = 0; i < n; ++i) {
    c.q[i] = q0[i] + mu * u[i];
    cq += chi[i] * c.q[i];
  }
  c.E = cq / 2 + Q * mu / 2;
  return c;
}

void print_line(const char* label, double e) {
  std::printf("%s%15.8lf (%13.6lf)\n", label, e, kKcal * e);
}

} // namespace

void bm_energy(const bm_outputs& out, const double* positions, const int* z,
               const bmdata_rec* record, double Q, int n, int print) {
  std::vector<int> type(n > 0 ? n : 1);
  if (bm_map_types(type.data(), z, record, n) != 0) {
    std::printf("num?\n");
    run_abort();
  }
  const bm_system m{positions, type.data(), record, n};
  refuse_missing_terms(m, out.hessian != nullptr || out.dipole_x != nullptr);

  const std::size_t N = n > 0 ? static_cast<std::size_t>(n) : 0;
  std::vector<double> work(12 * N, 0.0);
  double* w = work.data();
  const bm_sums q{w, w + N, w + 2 * N, w + 3 * N, w + 4 * N};
  double *ds = w + 5 * N, *dso = w + 6 * N, *dsa = w + 7 * N, *dsb = w + 8 * N, *dsc = w + 9 * N;
  double *s8 = w + 10 * N, *ds8 = w + 11 * N;
  bm_raw_bo_sums(q.s, m);
  bm_bo_sums(q.so, q.sa, q.s, m);
  bm_weighted_bo_sums(q.sb, q.sc, q.so, q.s, m);
  bm_bo8_sums(s8, q.s, m);
  const bm_sums_view view{q.s, q.so, q.sa, s8};
  if (print) {
    bm_print_sd(nullptr, m);
    bm_print_sd(q.s, m);
    bm_print_s_table(q, s8, m);
  }

  const double E0 = bm_e0_energy(m);
  double Eb = bm_eb_energy(ds, q.s, m);
  Eb += bm_eb_stab_energy(dso, ds, q.so, q.s, m);
  const double Ep = bm_ep_term(dso, q.so, m);
  const double Es = bm_es_term(dsb, dsc, dso, q.sb, q.sc, q.so, m);
  const ChargeModel charges = equilibrate(m, Q);
  const double Eq = charges.E;
  const double Ec = bm_ec_energy(ds8, dsa, dso, ds, view, m);
  // The angle sums, three-body and four-body terms are refused above whenever
  // the parameters switch them on, so their sums are zero here.
  const double Eu1 = 0, Eu2 = 0, Ey = 0, Ez = 0, Ez2 = 0;
  const double E = E0 + Eb + Ep + Es + Ec + Eu1 + Eu2 + Ey + Ez + Ez2 + Eq;
  if (print) {
    print_line(" E  = ", E);
    print_line(" E0 = ", E0);
    print_line(" Eb = ", Eb);
    print_line(" Ep = ", Ep);
    print_line(" Es = ", Es);
    print_line(" Ec = ", Ec);
    print_line("      ", Eu1);
    print_line("      ", Eu2);
    print_line(" Ey = ", Ey);
    print_line(" Ez = ", Ez);
    print_line("      ", Ez2);
    print_line(" Eq = ", Eq);
  }
  if (out.energy) *out.energy = E;
  if (out.dipole)
    for (int k = 0; k < 3; ++k) out.dipole[k] = 0;
  if (out.polar)
    for (int k = 0; k < 6; ++k) out.polar[k] = 0;
  if (out.gradient) {
    double* g = out.gradient;
    for (std::size_t k = 0; k < 3 * N; ++k) g[k] = 0;
    bm_e0_gradient(g, m);
    bm_eb_gradient(g, q.s, m);
    bm_eb_stab_gradient(g, q.so, q.s, m);
    bm_ec_gradient(g, view, m);
    bm_bo8_sums_gradient(g, ds, ds8, q.s, m);
    bm_weighted_bo_sums_gradient(g, dso, ds, dsb, dsc, q.so, q.s, m);
    bm_bo_sums_gradient(g, ds, dso, dsa, q.s, m);
    bm_raw_bo_sums_gradient(g, ds, m);
    bm_eq_gradient(g, charges.q.data(), m);
  }
  if (out.dipole_x)
    for (std::size_t k = 0; k < 9 * N; ++k) out.dipole_x[k] = 0;
}

void bm_fd_check(const double* positions, const int* z, const bmdata_rec* record, double Q, int n,
                 double* gmax_out) {
  const int n3 = 3 * n;
  std::vector<double> x(positions, positions + n3), g(n3);
  double E = 0, Ep = 0, Em = 0;
  bm_energy({.energy = &E, .gradient = g.data()}, x.data(), z, record, Q, n, 0);
  std::printf("\nE=%18.15lf\n", E);
  const double h = 0x1p-16;
  double gmax = 0;
  for (int k = 0; k < n3; ++k) {
    const double x0 = x[k];
    x[k] = x0 + h;
    bm_energy({.energy = &Ep}, x.data(), z, record, Q, n, 0);
    x[k] = x0 - h;
    bm_energy({.energy = &Em}, x.data(), z, record, Q, n, 0);
    x[k] = x0;
    const double num = (Ep - Em) * 32768;
    std::printf(" g%c=%13.10lf (%13.10lf)\n", "xyz"[k % 3], g[k], g[k] - num);
    gmax = std::fmax(gmax, std::fabs(g[k] - num));
    std::fflush(stdout);
  }
  std::printf("gmax=%14.12lf\n", gmax);
  if (gmax_out) *gmax_out = gmax;
}

void bm_evaluate(int mode, int) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  auto* head = static_cast<char*>(mem(nullptr, 120, 1));
  if (run_state.master) rec_read(rec::bmdata, 0, head, 120);
  message(head, 120, MSG_CHAR, 0, 'b');
  const int nd = reinterpret_cast<bmdata_rec*>(head)->nd;
  auto* record = static_cast<bmdata_rec*>(mem(head, nd, 1));
  if (run_state.master) rec_read(rec::bmdata, 0, record, nd);
  message(record, nd, MSG_CHAR, 0, 'b');
  bm_params_fixup(record);
  if (run_state.master) {
    const int n = mol->natom;
    const std::int64_t n3 = 3 * static_cast<std::int64_t>(n);
    std::vector<double> grad(n3 > 0 ? n3 : 1), dipole(3);
    double field[3] = {0, 0, 0}, E = 0;
    if (rec_exists(rec::field)) rec_read(rec::field, 0, field, sizeof field); // not used
    if (mode >= 2) run_not_available_alone("bond-model analytic Hessian (bm_energy)");
    bm_energy({.energy = &E, .gradient = grad.data(), .dipole = dipole.data()},
              mol->coords, mol->z, record, mol->frag_charge[0], n, mode < 1);
    rec_write(rec::Energy, 0, &E, sizeof E);
    rec_write(rec::Dipole, 0, dipole.data(), 24);
    rec_write(rec::Gradient, 0, grad.data(), n3 * 8);
    rec_write(rec::Hessian, 0, nullptr, 0);
    if (mode < 0) bm_fd_check(mol->coords, mol->z, record, mol->frag_charge[0], n, nullptr);
  }
  mem(record, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
