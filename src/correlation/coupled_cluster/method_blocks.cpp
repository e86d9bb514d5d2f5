// The method blocks of the closed-shell dispatcher, one per method, and the
// fourth-order singles energy of the CCD-based triples words.
#include "correlation/coupled_cluster/method_blocks.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/intermediate_kernels.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/cc0d_solver.hpp"
#include "correlation/coupled_cluster/cc2_solver.hpp"
#include "correlation/coupled_cluster/cc_densities.hpp"
#include "correlation/coupled_cluster/cis_solvers.hpp"
#include "correlation/coupled_cluster/density_transform.hpp"
#include "correlation/coupled_cluster/ionised_states.hpp"
#include "correlation/coupled_cluster/mp_solvers.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "correlation/coupled_cluster/triples.hpp"
#include "correlation/excited/davidson_step.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using M = dcc_method;

bool is_mp(M m) { return m >= M::mp3 && m <= M::mp4sdtq; }

// CC02 and CC0D run at least 16 iterations, whatever the ci key says.
constexpr int kRelaxedOrbitalsLeast = 16;

void print_pair(const char* first, double value, double total) {
  if (!run_state.master) return;
  std::printf(first, value);
  std::printf("\n E     = %15.10lf\n", total);
  std::fflush(stdout);
}

// The context of one block: the call, its properties and roles.
class block {
public:
  block(const dcc_dispatch_args& a, const dcc_method_properties& p, const dcc_roles& r)
      : a_(a), p_(p), r_(r), o_(a.n_occ), v_(a.n_virt) {}
  void run();

private:
  double* E() const { return a_.energies; }
  void mp();
  template <class Q>
  void fill(Q& q) const;
  void cis0();
  void cis2(int couple);
  void cc2();
  void relaxed_orbitals();
  void transition_moments() const;
  void cid();
  void cisd();
  void ccd();
  void ccsd();
  void ccsd_state();
  void ccsd_state_density();
  void ionised_states();
  void ionised_ccsd_state();
  void pt4();
  void singles_e41();
  // The density steps of a derivative run.
  bool densities() const { return a_.derivatives != 0; }
  dcc_density_targets targets() const;
  dcc_density_work work() const;
  int full_mode() const { return p_.diag_density != 0 ? 0 : 1; }
  void e1_ccd(const char* Y2);
  void e1_ccsd(const char* Y1, const char* Y2, int start);
  // The first-order equations and the density of the words with E(4)1 and
  // triples on top of CCD or CCSD.
  void ccd_singles_response();
  void ccsd_triples_response();
  // Triples of the CCD- and CCSD-based words (G the back-contraction).
  double triples(const char* X, const char* G);
  void ccsd_triples();
  void singles_adjusted_doubles(); // "ci.Avvoo" = T2 - 1/2 sym(t1 t1)
  void add_doubles(const char* dst, const char* src, double scale) {
    const double one[1] = {1.0};
    drec_combine_square_blocks(dst, src, one, 0, 0, 1, scale, o_, v_, 0);
  }

  const dcc_dispatch_args& a_;
  const dcc_method_properties& p_;
  const dcc_roles& r_;
  int o_, v_;
};

void block::mp() {
  const dcc_mp_sizes s{a_.n_orb, a_.n_core, o_, v_, p_.ao_ladder};
  dcc_solve_mp(dcc_mp_order_of(a_.method), dcc_mp_block_records(a_.method, r_, a_.ao_eri, a_.coef),
               s, a_.ref_energy, E());
}

// The members the requests of the amplitude solvers share, by name: the
// integral records, orbital energies, threshold, energies, counts, the AO
// ladder's records and the iteration settings.
template <class Q>
void block::fill(Q& q) const {
  q.eo = rec::dcc_eo;
  q.ev = rec::dcc_ev;
  q.oooo = rec::dcc_Roooo;
  q.vvoo = rec::dcc_Rvvoo;
  q.vovo = rec::dcc_Rvovo;
  q.threshold = a_.thresholds[1];
  if constexpr (requires { q.total_energy; }) {
    q.reference_energy = a_.ref_energy;
    q.total_energy = E();
  }
  q.N = o_;
  q.V = v_;
  q.iterations = a_.max_iter;
  if constexpr (requires { q.K; }) q.K = a_.diis_size;
  if constexpr (requires { q.vvvv; }) q.vvvv = r_.vvvv_rec;
  if constexpr (requires { q.Fvo; }) {
    q.Fvo = rec::dcc_Fvo;
    q.vooo = rec::dcc_Rvooo;
    q.vvvo = rec::dcc_Rvvvo;
  }
  if constexpr (requires { q.eri; }) {
    q.Tao = rec::dcc_Tnnoo;
    q.Gao = rec::dcc_Gnnoo;
    q.eri = a_.ao_eri;
    q.coef = a_.coef;
    q.n = a_.n_orb;
    q.c0 = a_.n_core;
  }
  if constexpr (requires { q.ao_ladder; }) q.ao_ladder = p_.ao_ladder;
}

// CI singles states with the reference as state 0: E[k] the total energy of
// state k (E[0] the reference), from the K - 1 lowest singlets.
void block::cis0() {
  const int K = a_.n_states;
  if (K > 1)
    dcc_cis_solver(rec::dcc_eo, rec::dcc_ev, rec::dcc_Rvvoo, rec::dcc_Rvovo, rec::dcc_U1, E() + 1,
                   a_.thresholds[0], o_, v_, K - 1);
  if (run_state.master) {
    E()[0] = *a_.ref_energy;
    for (int k = 1; k < K; ++k) E()[k] += *a_.ref_energy;
  }
  if (!densities()) return;
  dcc_cis0_density(targets(), rec::dcc_Tvo, rec::dcc_U1, o_, v_, a_.state_a, a_.state_b);
  // No four-occupied or vooo density: clear the records the density
  // back-transformation reads.
  drec_combine_square_blocks(rec::dcc_Roooo, rec::dcc_Roooo, nullptr, 0, 0, 0, 0.0, o_, o_, 0);
  drec_combine_distributed(r_.resp_vooo, r_.resp_vooo, nullptr, 0, 0, 0, 0.0, o_, v_ * o_);
}

dcc_cis2_density_records cis2_density_records() {
  dcc_cis2_density_records d;
  d.Doo = rec::dcc_Doo;
  d.Dvv = rec::dcc_Dvv;
  d.Dvo = rec::dcc_Dvo;
  d.eo = rec::dcc_eo;
  d.ev = rec::dcc_ev;
  d.Fvo = rec::dcc_Fvo;
  d.Rvooo = rec::dcc_Rvooo;
  d.Rvvoo = rec::dcc_Rvvoo;
  d.Rvvvo = rec::dcc_Rvvvo;
  d.Qoo = rec::dcc_Qoo;
  d.Qvv = rec::dcc_Qvv;
  d.Qvo = rec::dcc_Qvo;
  d.Tvo = rec::dcc_Tvo;
  d.Uvo = rec::dcc_Uvo;
  d.Tvvoo = rec::dcc_Tvvoo;
  d.Uvvoo = rec::dcc_Uvvoo;
  d.Zvvoo = rec::dcc_Zvvoo;
  d.Vvvoo = rec::dcc_Vvvoo;
  d.Yvvoo = rec::dcc_Yvvoo;
  d.U0 = rec::dcc_U0;
  d.U1 = rec::dcc_U1;
  return d;
}

// Second-order corrected CI singles states (state 0 the correlated ground
// state): E[k] the total energy of state k; the table of transition
// moments for an energy run, the state's density for a gradient.
void block::cis2(int couple) {
  // The subspace starts from the reference and the R - 1 lowest CIS states
  // (R >= K the roots it converges), so that K may reach the whole space of
  // the reference and the singles and no state below the K-th is left out.
  const int K = a_.n_states, R = dcc_cis2_roots(K, o_, v_);
  if (R > 1) {
    std::vector<double> cis(static_cast<std::size_t>(R - 1), 0.0);
    dcc_cis_solver(rec::dcc_eo, rec::dcc_ev, rec::dcc_Rvvoo, rec::dcc_Rvovo, rec::dcc_U1,
                   cis.data(), a_.thresholds[0], o_, v_, R - 1);
  }
  dcc_cis2_records q;
  q.eo = rec::dcc_eo;
  q.ev = rec::dcc_ev;
  q.Fvo = rec::dcc_Fvo;
  q.Rvooo = rec::dcc_Rvooo;
  q.Rvovo = rec::dcc_Rvovo;
  q.Rvvoo = rec::dcc_Rvvoo;
  q.Rvvvo = rec::dcc_Rvvvo;
  q.Qoo = rec::dcc_Qoo;
  q.Qvv = rec::dcc_Qvv;
  q.Qvo = rec::dcc_Qvo;
  q.Tvo = rec::dcc_Tvo;
  q.Yvo = rec::dcc_Yvo;
  q.Tvvoo = rec::dcc_Tvvoo;
  q.Yvvoo = rec::dcc_Yvvoo;
  q.U0 = rec::dcc_U0;
  q.U1 = rec::dcc_U1;
  const bool done = dcc_cis2_solver(q, a_.thresholds[1], a_.ref_energy, E(), o_, v_, couple, K,
                                    a_.max_iter);
  if (!done) {
    if (run_state.master) {
      std::printf("\n CIS(2) states not converged within the subspace of %d vectors per state"
                  " (key iterations of the ci group): no result is reported\n",
                  a_.max_iter);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  if (!densities()) {
    transition_moments();
    return;
  }
  dcc_cis2_state_density(cis2_density_records(), targets(), o_, v_, a_.state_a);
  drec_combine_square_blocks(rec::dcc_Roooo, rec::dcc_Roooo, nullptr, 0, 0, 0, 0.0, o_, o_, 0);
}

// The transition moments between every state up to the second selector and
// each later state: energy difference, 2/3 |dE| r^2, |r| and its components.
void block::transition_moments() const {
  timer_op("transition moments", '0');
  timer_op("transition moments", '-');
  if (run_state.master) {
    std::printf("\n transition moments:\n");
    std::printf("   states      E        2*E*r*r/3    r          rx         ry         rz\n");
  }
  const dcc_cis2_density_records d = cis2_density_records();
  const int n = a_.n_orb, c = a_.n_core, K = a_.n_states;
  dcc_cis2_pair_table pairs(d, o_, v_, K);
  for (int i = 0; i <= a_.state_b; ++i)
    for (int j = i + 1; j < K; ++j) {
      dcc_cis2_pair_transition_density(d, o_, v_, j, i, &pairs);
      if (!run_state.master) continue;
      dcc_ao_density_from_mo_block(a_.density, a_.coef, rec::dcc_Doo, n, c, c, 1.0, 0.0, o_, o_);
      dcc_ao_density_from_mo_block(a_.density, a_.coef, rec::dcc_Dvv, n, c + o_, c + o_, 1.0, 1.0,
                                   v_, v_);
      dcc_ao_density_from_mo_block(a_.density, a_.coef, rec::dcc_Dvo, n, c + o_, c, 1.0, 1.0, v_,
                                   o_);
      double r[3] = {0.0, 0.0, 0.0};
      mat_rec_trace_products(a_.density, a_.dipole, r, 0, 3, n);
      const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
      const double dE = E()[j] - E()[i];
      std::printf(" %3d -> %3d  %9.6lf  %9.7lf  %9.6lf %10.6lf %10.6lf %10.6lf\n", i, j, dE,
                  std::fabs(dE) * (2.0 / 3.0) * r2, std::sqrt(r2), r[0], r[1], r[2]);
      std::fflush(stdout);
    }
  timer_op("transition moments", '+');
  timer_op("transition moments", 'r');
}

// CC2 over the canonical orbitals of the transformation; no density.
void block::cc2() {
  dcc_cc2_request q;
  q.eo = rec::dcc_eo;
  q.ev = rec::dcc_ev;
  q.Fvo = rec::dcc_Fvo;
  q.oooo = rec::dcc_Roooo;
  q.vooo = rec::dcc_Rvooo;
  q.vvoo = rec::dcc_Rvvoo;
  q.vovo = rec::dcc_Rvovo;
  q.vvvo = rec::dcc_Rvvvo;
  q.T1 = rec::dcc_Tvo;
  q.T2 = rec::dcc_Tvvoo;
  q.G1 = rec::dcc_Gvo;
  q.G2 = rec::dcc_Gvvoo;
  q.A = rec::dcc_Avvoo;
  q.threshold = a_.thresholds[1];
  q.reference_energy = a_.ref_energy;
  q.total_energy = E();
  q.N = o_;
  q.V = v_;
  q.iterations = a_.max_iter;
  ccs::require_converged(dcc_cc2_solver(q), "CC2 equations");
}

// CCD in Brueckner orbitals (CC0D) or first-order doubles in orbitals with
// a vanishing singles residual (CC02); the solvers transform the integrals
// themselves and leave the relaxed orbitals in the caller's coefficient
// record.
void block::relaxed_orbitals() {
  dcc_cc0d_request q;
  q.ao_eri = a_.ao_eri;
  q.hcore = a_.hcore;
  q.fock = a_.fock;
  q.coef = a_.coef;
  q.orb_energy = a_.orb_energy;
  q.threshold = a_.thresholds[1];
  q.nuc_repulsion = a_.nuc_repulsion;
  double e0 = 0.0;
  q.reference_energy = &e0;
  q.total_energy = E();
  q.n = a_.n_orb;
  q.nc = a_.n_core;
  q.no = o_;
  q.nv = v_;
  const bool least = a_.max_iter < kRelaxedOrbitalsLeast;
  q.iterations = least ? kRelaxedOrbitalsLeast : a_.max_iter;
  q.K = a_.diis_size;
  // The line names the limit that held: the least one, or the ci key's.
  const std::string limit =
      least ? "the least limit of CC02 and CC0D, above " + std::to_string(a_.max_iter) +
                  " of key iterations of the ci group"
            : std::string(dcc_ci_iterations_limit);
  const dcc_solver_result r = a_.method == M::cc02 ? dcc_cc02_solver(q) : dcc_cc0d_solver(q);
  ccs::require_converged(r, a_.method == M::cc02 ? "CC02 equations" : "CC0D equations",
                         limit.c_str());
}

void block::cid() {
  if (p_.ao_ladder != 0) {
    dcc_cid_request q;
    fill(q);
    q.T = rec::dcc_Tvvoo;
    q.Z = rec::dcc_Zvvoo;
    q.G = rec::dcc_Gvvoo;
    q.Zao = r_.ao_pair_z;
    ccs::require_converged(dcc_solve_cid(q), "CID equations");
  } else {
    dcc_cid_stored_request q;
    fill(q);
    q.T = rec::dcc_Tvvoo;
    ccs::require_converged(dcc_solve_cid_stored(q), "CID equations");
  }
  if (densities()) dcc_cid_density(targets(), rec::dcc_Tvvoo, o_, v_, full_mode());
}

void block::cisd() {
  dcc_cisd_request q;
  fill(q);
  q.T1 = rec::dcc_Tvo;
  q.T2 = rec::dcc_Tvvoo;
  q.Z = rec::dcc_Zvvoo;
  q.Zao = r_.ao_pair_z;
  ccs::require_converged(dcc_solve_cisd(q), "CISD equations");
  if (densities()) dcc_cisd_density(targets(), rec::dcc_Tvo, rec::dcc_Tvvoo, o_, v_);
}

void block::ccd() {
  dcc_ccd_request q;
  fill(q);
  q.T = rec::dcc_Tvvoo;
  q.G = rec::dcc_Gvvoo;
  q.Woooo = rec::dcc_Qoooo;
  q.Wvvoo = rec::dcc_Qvvoo;
  q.Xoo = rec::dcc_Qoo;
  q.Xvv = rec::dcc_Qvv;
  ccs::require_converged(dcc_solve_ccd(q), "CCD equations");
}

void block::ccsd() {
  dcc_ccsd_request q;
  fill(q);
  q.T1 = rec::dcc_Tvo;
  q.T2 = rec::dcc_Tvvoo;
  q.G1 = rec::dcc_Gvo;
  q.G2 = rec::dcc_Gvvoo;
  q.A = rec::dcc_Avvoo;
  q.B = rec::dcc_Bvvoo;
  q.Qoooo = rec::dcc_Qoooo;
  q.Qvooo = rec::dcc_Qvooo;
  q.Qvvoo = rec::dcc_Qvvoo;
  q.Qoo = rec::dcc_Qoo;
  q.Qvo = rec::dcc_Qvo;
  q.Qvv = rec::dcc_Qvv;
  ccs::require_converged(dcc_solve_ccsd(q), "CCSD equations");
}

// The K - 1 lowest excited states of CCSD together, started from more CIS
// states than that (correlation reorders them); state s, in order of
// energy, is the result: E[k] the total energy of state k (E[0] the CCSD
// energy).
void block::ccsd_state() {
  ccsd();
  const int K = a_.n_states, s = a_.state_a;
  // A degenerate set of CIS states at the end of the starts is taken whole
  // (nitrogen 6-31G: the thirteenth start at 1.04132 hartree, its partner
  // the fourteenth): one member alone starts the subspace in a direction of
  // no symmetry of the molecule's.
  const int slots = dcc_ccsd_state_start_slots(K - 1, o_, v_);
  std::vector<double> cis(static_cast<std::size_t>(slots), 0.0);
  dcc_cis_solver(rec::dcc_eo, rec::dcc_ev, rec::dcc_Rvvoo, rec::dcc_Rvovo, rec::dcc_U1,
                 cis.data(), a_.thresholds[0], o_, v_, slots);
  const int starts =
      corr_whole_degenerate_count(cis.data(), slots, dcc_ccsd_state_starts(K - 1, o_, v_));
  if (run_state.master) {
    std::printf(" state=%d\n", s);
    std::fflush(stdout);
  }
  dcc_ccsd_state_request q;
  fill(q);
  q.Fvo = rec::dcc_Fvo;
  q.vooo = rec::dcc_Rvooo;
  q.vvvo = rec::dcc_Rvvvo;
  q.T1 = rec::dcc_Tvo;
  q.T2 = rec::dcc_Tvvoo;
  q.U1 = rec::dcc_Uvo;
  q.U2 = rec::dcc_Uvvoo;
  q.V1 = rec::dcc_Vvo;
  q.V2 = rec::dcc_Vvvoo;
  q.G1 = rec::dcc_Gvo;
  q.G2 = rec::dcc_Gvvoo;
  q.A = rec::dcc_Avvoo;
  q.Qoooo = rec::dcc_Qoooo;
  q.Qvooo = rec::dcc_Qvooo;
  q.Qvvoo = rec::dcc_Qvvoo;
  q.Qoo = rec::dcc_Qoo;
  q.Qvo = rec::dcc_Qvo;
  q.Qvv = rec::dcc_Qvv;
  q.Tao = rec::dcc_T1nnoo;
  q.Gao = rec::dcc_G1nnoo;
  q.Zao = rec::dcc_Z1nnoo;
  q.Yao = rec::dcc_Y1nnoo;
  q.total_energy = E() + s;
  q.K = a_.diis_size_states;
  q.starts = rec::dcc_U1;
  q.n_starts = starts;
  q.n_states = K - 1;
  q.target = s - 1;
  q.state_energies = E() + 1;
  // The left vector enters the state's density alone: an energy needs
  // none.
  q.left = densities() ? 1 : 0;
  const dcc_ccsd_state_result r = dcc_solve_ccsd_state(q);
  ccs::require_converged(r.right, "CCSD excited-state equations (right vector)");
  if (!densities()) return;
  ccs::require_converged(r.left, "CCSD excited-state equations (left vector)");
  ccsd_state_density();
}

// The relaxed density of the state energy L = <V | J(T) U> + <Z | F(T)>,
// with J(T) = dG/dT - T (dE/dT) the state matrix of the solver (its
// eigenvalue the correlation energy of the state) and F(T) = G(T) - E(T) T
// the amplitude equations. Z solves the first-order equations with the
// right-hand side dL/dT = <V | d2G/dT2 U> - (dE/dT . U) V; the state terms
// overwrite the targets and the terms of Z are added.
void block::ccsd_state_density() {
  const int o = o_, v = v_;
  dcc_state_records s;
  dcc_residual_records& b = s.base;
  b.Fvo = rec::dcc_Fvo;
  b.vooo = rec::dcc_Rvooo;
  b.vvoo = rec::dcc_Rvvoo;
  b.vvvo = rec::dcc_Rvvvo;
  b.T1 = rec::dcc_Tvo;
  b.Qoo = rec::dcc_Qoo;
  b.Qvv = rec::dcc_Qvv;
  b.Qvo = rec::dcc_Qvo;
  b.Qoooo = rec::dcc_Qoooo;
  b.Qvooo = rec::dcc_Qvooo;
  b.Qvvoo = rec::dcc_Qvvoo;
  b.No = o;
  b.Nv = v;
  s.U1 = rec::dcc_Uvo;
  s.U2 = rec::dcc_Uvvoo;
  s.V1 = rec::dcc_Vvo;
  s.V2 = rec::dcc_Vvvoo;
  s.Y1 = rec::dcc_Yvo;
  s.Y2 = rec::dcc_Yvvoo;
  dcc_ccsdsd_response_rhs(s);
  // The rank-one term of J: dE/dT . U = 2 <U1 | Fvo> + <U2 | R~>.
  const double slope = ccs::broadcast(ccs::dot_singles(rec::dcc_Uvo, rec::dcc_Fvo, o, v) +
                                      ccs::dot_doubles(rec::dcc_Uvvoo, rec::dcc_Rvvoo, o, v));
  const double w[1] = {-slope};
  drec_combine_replicated(rec::dcc_Yvo, rec::dcc_Vvo, w, 0, 0, 1, 1.0, v, o);
  drec_combine_square_blocks(rec::dcc_Yvvoo, rec::dcc_Vvvoo, w, 0, 0, 1, 1.0, o, v, 0);
  e1_ccsd(rec::dcc_Yvo, rec::dcc_Yvvoo, 1);
  dcc_state_density_records d;
  d.T1 = rec::dcc_Tvo;
  d.T2 = rec::dcc_Tvvoo;
  d.U1 = rec::dcc_Uvo;
  d.U2 = rec::dcc_Uvvoo;
  d.V1 = rec::dcc_Vvo;
  d.V2 = rec::dcc_Vvvoo;
  d.S1 = rec::dcc_Svo;
  d.S2 = rec::dcc_Svvoo;
  d.W1 = rec::dcc_Gvo;
  d.W2 = rec::dcc_Gvvoo;
  dcc_ccsdsd_density(targets(), d, work(), o, v);
  dcc_ccsd_density(targets(), rec::dcc_Tvo, rec::dcc_Tvvoo, rec::dcc_Zvo, rec::dcc_Zvvoo, work(),
                   o, v, 1, 1);
}

dcc_density_targets block::targets() const {
  dcc_density_targets d;
  d.oo = r_.dens_oo;
  d.vv = r_.dens_vv;
  d.vo = rec::dcc_Dvo;
  d.oooo = rec::dcc_Roooo;
  d.vooo = r_.resp_vooo;
  d.vvoo = r_.resp_vvoo;
  d.vovo = rec::dcc_Rvovo;
  d.vvvo = r_.resp_vvvo;
  d.vvvv = r_.vvvv_rec;
  return d;
}

dcc_density_work block::work() const {
  dcc_density_work w;
  w.A = rec::dcc_Avvoo;
  w.Qoooo = rec::dcc_Qoooo;
  w.Qvooo = rec::dcc_Qvooo;
  w.Qvvoo = rec::dcc_Qvvoo;
  w.Qoo = rec::dcc_Qoo;
  w.Qvo = rec::dcc_Qvo;
  w.Qvv = rec::dcc_Qvv;
  return w;
}

// The first-order equations of CCD with the right-hand side Y2.
void block::e1_ccd(const char* Y2) {
  dcc_e1_ccd_request q;
  fill(q);
  q.T2 = rec::dcc_Tvvoo;
  q.Z2 = rec::dcc_Zvvoo;
  q.Y2 = Y2;
  q.G2 = rec::dcc_Gvvoo;
  q.Woooo = rec::dcc_Qoooo;
  q.Wvvoo = rec::dcc_Qvvoo;
  q.Xoo = rec::dcc_Qoo;
  q.Xvv = rec::dcc_Qvv;
  q.Tao = r_.ao_pair_z;
  q.Gao = r_.ao_pair_y;
  ccs::require_converged(dcc_solve_e1_ccd(q), "E1(CCD) equations");
}

void block::ccd_singles_response() {
  add_doubles(rec::dcc_Yvvoo, rec::dcc_Rvvoo, 1.0);
  e1_ccd(rec::dcc_Yvvoo);
  dcc_ccd_density(targets(), rec::dcc_Tvvoo, rec::dcc_Zvvoo, work(), o_, v_, full_mode(), 1);
}

void block::ccsd_triples_response() {
  const M m = a_.method;
  add_doubles(rec::dcc_Yvvoo, rec::dcc_Rvvoo, 1.0);
  if (m == M::ccsd4t_1) drec_combine_replicated(rec::dcc_Yvo, rec::dcc_Yvo, nullptr, 0, 0, 0, 0.0, v_, o_);
  e1_ccsd(rec::dcc_Yvo, rec::dcc_Yvvoo, 1);
  // The two-particle blocks that the density adds to start from zero.
  drec_combine_replicated(rec::dcc_Dvo, rec::dcc_Dvo, nullptr, 0, 0, 0, 0.0, v_, o_);
  drec_combine_square_blocks(rec::dcc_Roooo, rec::dcc_Roooo, nullptr, 0, 0, 0, 0.0, o_, o_, 0);
  drec_combine_square_blocks(rec::dcc_Rvovo, rec::dcc_Rvovo, nullptr, 0, 0, 0, 0.0, o_, v_, 0);
  if (r_.vvvv_rec != nullptr)
    drec_combine_square_blocks(r_.vvvv_rec, r_.vvvv_rec, nullptr, 0, 0, 0, 0.0, v_, v_, 0);
  const double one[1] = {1.0};
  drec_combine_square_blocks(r_.resp_vvoo, rec::dcc_Tvvoo, one, 0, 0, 1, m == M::ccsd4t ? 1.0 : 0.0,
                             o_, v_, 1);
  dcc_ccsd_density(targets(), rec::dcc_Tvo, rec::dcc_Tvvoo, rec::dcc_Zvo, rec::dcc_Zvvoo, work(),
                   o_, v_, 0, 1);
}

// The first-order equations of CCSD with the right-hand sides (Y1, Y2).
void block::e1_ccsd(const char* Y1, const char* Y2, int start) {
  dcc_e1_ccsd_request q;
  fill(q);
  q.T1 = rec::dcc_Tvo;
  q.T2 = rec::dcc_Tvvoo;
  q.Z1 = rec::dcc_Zvo;
  q.Z2 = rec::dcc_Zvvoo;
  q.Y1 = Y1;
  q.Y2 = Y2;
  q.G1 = rec::dcc_Gvo;
  q.G2 = rec::dcc_Gvvoo;
  q.A = rec::dcc_Avvoo;
  q.B = rec::dcc_Bvvoo;
  q.Qoooo = rec::dcc_Qoooo;
  q.Qvooo = rec::dcc_Qvooo;
  q.Qvvoo = rec::dcc_Qvvoo;
  q.Qoo = rec::dcc_Qoo;
  q.Qvo = rec::dcc_Qvo;
  q.Qvv = rec::dcc_Qvv;
  q.Tao = r_.ao_pair_z;
  q.Gao = r_.ao_pair_y;
  q.start = start;
  ccs::require_converged(dcc_solve_e1_ccsd(q), "E1(CCSD) equations");
}

// E(4)1 of the converged CCD doubles, added to E[0] and printed.
void block::singles_e41() {
  const double e41 =
      dcc_singles_energy_e41(rec::dcc_eo, rec::dcc_ev, rec::dcc_Rvooo, rec::dcc_Rvvvo, rec::dcc_Tvo,
                             rec::dcc_Tvvoo, rec::dcc_Yvvoo, o_, v_);
  if (run_state.master) E()[0] += e41;
  print_pair("\n E(4)1 = %15.10lf", e41, run_state.master ? E()[0] : 0.0);
}

double block::triples(const char* X, const char* G) {
  dcc_triples_records t;
  t.vvvo = rec::dcc_Rvvvo;
  t.vooo = rec::dcc_Rvooo;
  t.T = X;
  t.eo = rec::dcc_eo;
  t.ev = rec::dcc_ev;
  t.Gvvvo = r_.resp_vvvo;
  t.Gvooo = r_.resp_vooo;
  t.G = G;
  t.do_ = rec::dcc_do;
  t.dv = rec::dcc_dv;
  return dcc_triples_energy(t, o_, v_);
}

void block::singles_adjusted_doubles() {
  drec_create(rec::dcc_Avvoo, v_, v_, o_, o_, 1);
  add_doubles(rec::dcc_Avvoo, rec::dcc_Tvvoo, 0.0);
  dcc_make_xaj_ybi(rec::dcc_Avvoo, rec::dcc_Tvo, rec::dcc_Tvo, o_, v_, 1, -0.5, 1.0);
}

// The perturbative triples of CCSD4T, CCSD4T#1 and CCSD4T#2.
void block::ccsd_triples() {
  const M m = a_.method;
  const bool adjusted = m == M::ccsd4t || m == M::ccsd4t_2;
  if (adjusted) singles_adjusted_doubles();
  timer_op("vvvvooo terms", '0');
  double e32 = 0.0, e31 = 0.0, e43 = 0.0;
  if (m == M::ccsd4t) {
    dcc_triples_records t;
    t.vvoo = rec::dcc_Rvvoo;
    t.vvvo = rec::dcc_Rvvvo;
    t.vooo = rec::dcc_Rvooo;
    t.t = rec::dcc_Tvo;
    t.T = rec::dcc_Avvoo;
    t.eo = rec::dcc_eo;
    t.ev = rec::dcc_ev;
    t.Gr = r_.resp_vvoo;
    t.Gvvvo = r_.resp_vvvo;
    t.Gvooo = r_.resp_vooo;
    t.Gvo = rec::dcc_Yvo;
    t.G = rec::dcc_Yvvoo;
    t.do_ = rec::dcc_do;
    t.dv = rec::dcc_dv;
    const dcc_triples_st_energies e = dcc_triples_st_energy(t, o_, v_);
    e32 = e.triples;
    e31 = e.singles;
  } else {
    e43 = triples(m == M::ccsd4t_1 ? rec::dcc_Tvvoo : rec::dcc_Avvoo, rec::dcc_Yvvoo);
  }
  drec_symmetrize_pairs(rec::dcc_Yvvoo, o_, v_, 0);
  if (m != M::ccsd4t_1)
    dcc_sum_xabji_ybi(rec::dcc_Yvvoo, rec::dcc_Tvo, rec::dcc_Yvo, o_, v_, -2, -1.0,
                      m == M::ccsd4t ? 1.0 : 0.0);
  if (run_state.master) {
    if (m == M::ccsd4t) {
      E()[0] += e32 + e31;
      std::printf(" E(4)32 = %15.10lf\n", e32);
      std::printf(" E(4)31 = %15.10lf\n", e31);
      std::printf(" E(4)3  = %15.10lf\n", e32 + e31);
      std::printf(" E      = %15.10lf\n", E()[0]);
      std::fflush(stdout);
    } else {
      E()[0] += e43;
    }
  }
  if (m != M::ccsd4t) print_pair("\n E(4)3 = %15.10lf", e43, run_state.master ? E()[0] : 0.0);
  timer_op("vvvvooo terms", 'r');
  if (adjusted) rec_free(rec::dcc_Avvoo);
}

// CISDI: the ionised state of the first selector among the lowest K - 1
// roots (state 0 the reference); its total energy goes to E[state].
void block::ionised_states() {
  dcc_cisdi_request q;
  q.ints = {rec::dcc_eo, rec::dcc_ev, rec::dcc_Fvo, rec::dcc_Roooo, rec::dcc_Rvooo,
            rec::dcc_Rvvoo, rec::dcc_Rvovo};
  q.work_o = rec::dcc_Tvo;
  q.work_voo = rec::dcc_Tvvoo;
  q.threshold = a_.thresholds[1];
  q.n_states = a_.n_states - 1;
  q.target = a_.state_a - 1;
  q.max_iter = a_.max_iter;
  const double eref = run_state.master ? *a_.ref_energy : 0.0;
  const double e = dcc_cisdi_solver(q, eref, o_, v_);
  if (run_state.master) E()[a_.state_a] = e;
  if (densities()) dcc_cisdi_density(targets(), rec::dcc_Tvo, rec::dcc_Tvvoo, o_, v_);
}

// CCSDI: the ionised state of the first selector (1 .. K-1), started from
// the selector-th highest occupied orbital on the CCSD ground state (E[0]);
// its total energy goes to E[state].
void block::ionised_ccsd_state() {
  ccsd();
  dcc_ccsdi_request q;
  q.ints = {rec::dcc_eo, rec::dcc_ev, rec::dcc_Fvo, rec::dcc_Roooo, rec::dcc_Rvooo,
            rec::dcc_Rvvoo, rec::dcc_Rvovo};
  q.vvvo = rec::dcc_Rvvvo;
  q.T1 = rec::dcc_Tvo;
  q.T2 = rec::dcc_Tvvoo;
  q.threshold = a_.thresholds[1];
  q.state = a_.state_a - 1;
  const double eref = run_state.master ? *a_.ref_energy : 0.0;
  const double e = dcc_ccsdi_solver(q, eref, o_, v_);
  if (run_state.master) E()[a_.state_a] = e;
}

// The fourth-order sequence over orbitals that diagonalise their own
// zeroth-order operator: the orbital energies of "ea" (the eigenvalues the
// PT4 driver left there) replace the diagonals of the transformed Fock
// matrix, and the occupied and virtual Fock blocks carry the rest.
void block::pt4() {
  if (run_state.master) {
    std::vector<double> e(static_cast<std::size_t>(a_.n_orb));
    rec_read(a_.orb_energy, 0, e.data(), 8 * std::int64_t(a_.n_orb));
    rec_write(rec::dcc_eo, 0, e.data() + a_.n_core, 8 * std::int64_t(o_));
    rec_write(rec::dcc_ev, 0, e.data() + a_.n_core + o_, 8 * std::int64_t(v_));
  }
  const M member = a_.method == M::pt4sdq ? M::mp4sdq : M::mp4sdtq;
  dcc_mp_records m = dcc_mp_block_records(member, r_, a_.ao_eri, a_.coef);
  m.Foo = rec::dcc_Foo;
  m.Fvv = rec::dcc_Fvv;
  m.energy_only = true;
  const dcc_mp_sizes s{a_.n_orb, a_.n_core, o_, v_, p_.ao_ladder};
  dcc_solve_mp(dcc_mp_order_of(member), m, s, a_.ref_energy, E());
}

void block::run() {
  const M m = a_.method;
  if (is_mp(m)) return mp();
  switch (m) {
  case M::cis0:
    return cis0();
  case M::cis2:
    return cis2(1);
  case M::cis2x:
    return cis2(0);
  case M::cc2:
    return cc2();
  case M::cc0d:
  case M::cc02:
    return relaxed_orbitals();
  case M::cid:
    return cid();
  case M::cisd:
    return cisd();
  case M::ccd:
    ccd();
    if (densities()) {
      e1_ccd(rec::dcc_Rvvoo);
      dcc_ccd_density(targets(), rec::dcc_Tvvoo, rec::dcc_Zvvoo, work(), o_, v_, full_mode(), 0);
    }
    return;
  case M::ccd4s:
    ccd();
    singles_e41();
    if (densities()) {
      dcc_singles_density_terms(targets(), rec::dcc_Tvo, rec::dcc_Tvvoo, o_, v_, full_mode(), 0);
      ccd_singles_response();
    }
    return;
  case M::ccd4st: {
    ccd();
    singles_e41();
    timer_op("vvvvooo terms", '0');
    drec_create(rec::dcc_Gvvoo, v_, v_, o_, o_, 1);
    const double e43 = triples(rec::dcc_Tvvoo, rec::dcc_Gvvoo);
    drec_symmetrize_pairs(rec::dcc_Gvvoo, o_, v_, 0);
    add_doubles(rec::dcc_Yvvoo, rec::dcc_Gvvoo, 1.0);
    rec_free(rec::dcc_Gvvoo);
    if (run_state.master) E()[0] += e43;
    print_pair("\n E(4)3 = %15.10lf", e43, run_state.master ? E()[0] : 0.0);
    timer_op("vvvvooo terms", 'r');
    if (densities()) {
      dcc_singles_density_terms(targets(), rec::dcc_Tvo, rec::dcc_Tvvoo, o_, v_, 0, 1);
      ccd_singles_response();
    }
    return;
  }
  case M::ccsd:
    ccsd();
    if (densities()) {
      e1_ccsd(rec::dcc_Fvo, rec::dcc_Rvvoo, 0);
      dcc_ccsd_density(targets(), rec::dcc_Tvo, rec::dcc_Tvvoo, rec::dcc_Zvo, rec::dcc_Zvvoo,
                       work(), o_, v_, full_mode(), 0);
    }
    return;
  case M::ccsdsd:
    return ccsd_state();
  case M::cisdi:
    return ionised_states();
  case M::ccsdi:
    return ionised_ccsd_state();
  case M::pt4sdq:
  case M::pt4sdtq:
    return pt4();
  case M::ccsd4t:
  case M::ccsd4t_1:
  case M::ccsd4t_2:
    ccsd();
    ccsd_triples();
    if (densities()) ccsd_triples_response();
    return;
  default:
    break;
  }
  // Words of no block here stop before any record exists (the dispatcher
  // checks them first); reaching this point is a fault of the caller.
  run_abort();
}

} // namespace

dcc_mp_order dcc_mp_order_of(dcc_method m) {
  switch (m) {
  case M::mp4d:
    return dcc_mp_order::mp4d;
  case M::mp4dq:
    return dcc_mp_order::mp4dq;
  case M::mp4sdq:
    return dcc_mp_order::mp4sdq;
  case M::mp4sdtq:
    return dcc_mp_order::mp4sdtq;
  default:
    return dcc_mp_order::mp3;
  }
}

dcc_mp_records dcc_mp_block_records(dcc_method method, const dcc_roles& r, const char* eri,
                                    const char* coef) {
  dcc_mp_records m;
  m.eo = rec::dcc_eo;
  m.ev = rec::dcc_ev;
  m.oooo = rec::dcc_Roooo;
  m.vvoo = rec::dcc_Rvvoo;
  m.vovo = rec::dcc_Rvovo;
  m.vvvv = r.vvvv_rec;
  m.T = rec::dcc_Tvvoo;
  m.Z = rec::dcc_Zvvoo;
  m.Doo = rec::dcc_Doo;
  m.Dvv = rec::dcc_Dvv;
  m.d_oooo = rec::dcc_Roooo;
  m.d_vvoo = r.resp_vvoo;
  m.d_vovo = rec::dcc_Rvovo;
  m.d_vvvv = r.vvvv_rec;
  m.Tao1 = rec::dcc_Tnnoo;
  m.Gao1 = rec::dcc_Gnnoo;
  m.eri = eri;
  m.coef = coef;
  if (method != M::mp3) {
    m.Tao2 = r.ao_pair_z;
    m.Gao2 = r.ao_pair_y;
  }
  if (method >= M::mp4dq) {
    m.Qoooo = rec::dcc_Qoooo;
    m.Qvvoo = rec::dcc_Qvvoo;
    m.Qoo = rec::dcc_Qoo;
    m.Qvv = rec::dcc_Qvv;
  }
  if (method >= M::mp4sdq) {
    m.vooo = rec::dcc_Rvooo;
    m.vvvo = rec::dcc_Rvvvo;
    m.Tvo = rec::dcc_Tvo;
    m.d_vooo = r.resp_vooo;
    m.d_vvvo = r.resp_vvvo;
  }
  if (method == M::mp4sdtq) {
    m.Doo = m.Dvv = nullptr;
    m.do_ = rec::dcc_do;
    m.dv = rec::dcc_dv;
  }
  return m;
}

dcc_roles dcc_bind_roles(dcc_method m, const dcc_method_properties& p) {
  dcc_roles r;
  r.resp_vvoo = p.triples ? rec::dcc_Pvvoo : rec::dcc_Rvvoo;
  r.resp_vooo = p.triples ? rec::dcc_Pvooo : rec::dcc_Rvooo;
  r.resp_vvvo = p.triples ? rec::dcc_Pvvvo : rec::dcc_Rvvvo;
  if (p.ao_ladder == 0) {
    r.vvvv_rec = rec::dcc_Rvvvv;
    r.nv_recs[0] = rec::dcc_Rnnnv;
    r.nv_recs[1] = rec::dcc_Rnvnv;
    r.nv_recs[2] = rec::dcc_Rnvvv;
  }
  r.ao_pair_z = m == M::mp3 ? rec::dcc_Tnnoo : rec::dcc_Znnoo;
  r.ao_pair_y = m == M::mp3 ? rec::dcc_Gnnoo : rec::dcc_Ynnoo;
  r.dens_oo = p.diag_density ? rec::dcc_do : rec::dcc_Doo;
  r.dens_vv = p.diag_density ? rec::dcc_dv : rec::dcc_Dvv;
  return r;
}

void dcc_run_method_block(const dcc_dispatch_args& a, const dcc_method_properties& p,
                          const dcc_roles& r) {
  block b(a, p, r);
  b.run();
}

double dcc_singles_energy_e41(const char* eo, const char* ev, const char* vooo, const char* vvvo,
                              const char* Tvo, const char* T, const char* Y, int No, int Nv) {
  const char* G = rec::dcc_Gvo;
  drec_create(G, Nv, No, 0, 0, 1);
  dcc_term_xbijk_ybajk(vooo, T, G, No, Nv, -1.0, 0.0);
  dcc_term_xbcaj_ybcij(vvvo, T, G, No, Nv);
  drec_singles_denominator_combine(Tvo, G, eo, ev, No, Nv, 0.0, -1.0, -1);
  double e41 = 0.0;
  drec_dot2_replicated(Tvo, G, &e41, 0, 0, 1, Nv, No);
  drec_combine_square_blocks(Y, Y, nullptr, 0, 0, 0, 0.0, No, Nv, 0);
  dcc_make_xabcj_yci(Y, vvvo, Tvo, No, Nv, 4.0);
  dcc_make_xakji_ybk(Y, vooo, Tvo, No, Nv, -4.0);
  drec_symmetrize_pairs(Y, No, Nv, 0);
  rec_free(G);
  return e41;
}

} // namespace talvero
