// The closed-shell dispatcher: checks, record set, transformation, method
// block, tails and the release of every record in reverse order.
#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/cis_solvers.hpp"
#include "correlation/coupled_cluster/density_transform.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/hf_response.hpp"
#include "correlation/coupled_cluster/ionised_states.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "correlation/coupled_cluster/method_blocks.hpp"
#include "correlation/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using M = dcc_method;

bool is_ladder(M m) { return m >= M::mp3 && m <= M::ccsdsd; }

// The fourth-order words with their own zeroth-order orbital energies take
// the records and transformation of the Moller-Plesset member they extend;
// the ionised states of CCSD those of CCSD.
M records_member(M m) {
  if (m == M::pt4sdq) return M::mp4sdq;
  if (m == M::pt4sdtq) return M::mp4sdtq;
  if (m == M::ccsdi) return M::ccsd;
  return m;
}

[[noreturn]] void stop_without_gradient(const char* word, dcc_method m) {
  const std::string text =
      std::string("analytic derivatives for ") + word + ": " + dcc_gradient_instead(m);
  run_not_available(text.c_str());
}

// The checks before any record exists: a word of no block, derivatives of
// a word without gradient densities, the settings the solvers take, and the room
// of the timer table for the family's timers that earlier calls did not
// create.
void check_call(const dcc_dispatch_args& a) {
  if (a.method == M::none) {
    if (run_state.master)
      std::printf("\n closed-shell dispatcher: no method block takes the theory word '%s'\n",
                  a.word);
    run_stop_all();
  }
  if (a.derivatives != 0 && !dcc_density_available(a.method))
    stop_without_gradient(a.word, a.method);
  int fault = 0;
  if (!dcc_orbital_spaces_fit(a.word, a.n_core, a.n_occ, a.n_virt, a.n_orb)) {
    fault = 1;
  } else if (!dcc_settings_fit(a.word, a.method, a.max_iter, a.diis_size)) {
    fault = 1;
  } else if (!dcc_states_fit(a)) {
    fault = 1;
  }
  if (fault == 0 && run_state.master && !dcc_timer_room_fits(a.word, dcc_timer_stage)) fault = 1;
  message(&fault, 1, MSG_INT, 0, 'b');
  if (fault != 0) run_stop_all();
}

void transform(const dcc_dispatch_args& a, const dcc_method_properties& p, const dcc_roles& r) {
  dcc_transformation_records t = dcc_standard_transformation_records(a.ao_eri, a.fock, a.coef);
  t.Rnnnv = r.nv_recs[0];
  t.Rnvnv = r.nv_recs[1];
  t.Rnvvv = r.nv_recs[2];
  t.Rvvvv = r.vvvv_rec;
  dcc_integral_transformation(t, a.n_orb, a.n_core, a.n_occ, a.n_virt, p.full_set, p.level, 1);
}

// The AO pair records of the particle-particle ladder made again from the
// converged amplitudes (and first-order amplitudes), so that the pair terms
// of the Lagrangian and of the AO density belong to the final vectors: T in
// "ci.Tnnoo" with its ladder in "ci.Gnnoo"; Z in ao_pair_z with, for the
// coupled-cluster words, its ladder in ao_pair_y.
void refresh_ao_pairs(const dcc_dispatch_args& a, const dcc_method_properties& p,
                      const dcc_roles& r) {
  const int n = a.n_orb, c = a.n_core, o = a.n_occ, v = a.n_virt;
  drec_create(rec::dcc_Gvvoo, v, v, o, o, 1);
  dcc_ladder_ao(a.ao_eri, a.coef, rec::dcc_Tnnoo, rec::dcc_Gnnoo, rec::dcc_Tvvoo, rec::dcc_Gvvoo,
                n, c, o, v);
  if (p.pair_set == 0) {
    // CI: Z = T / (1 + <T1|T1> + <T|T~>), half the weight of the density.
    double s2 = 0.0, s1 = 0.0;
    drec_dot_distributed(rec::dcc_Tvvoo, rec::dcc_Tvvoo, &s2, 0, 0, 1, o, v);
    if (p.full_set != 0) drec_dot2_replicated(rec::dcc_Tvo, rec::dcc_Tvo, &s1, 0, 0, 1, v, o);
    const double w[1] = {run_state.master ? 1.0 / (1.0 + s1 + s2) : 0.0};
    drec_combine_square_blocks(rec::dcc_Zvvoo, rec::dcc_Tvvoo, w, 0, 0, 1, 0.0, o, v, 0);
    dcc_vv_blocks_to_ao(rec::dcc_Zvvoo, r.ao_pair_z, a.coef, n, c, o, v);
  } else {
    dcc_ladder_ao(a.ao_eri, a.coef, r.ao_pair_z, r.ao_pair_y, rec::dcc_Zvvoo, rec::dcc_Gvvoo, n,
                  c, o, v);
  }
  if (p.pair_set == 2) {
    // An excited state: U in "ci.T1nnoo" with its ladder in "ci.G1nnoo", V
    // in "ci.Z1nnoo" with its ladder in "ci.Y1nnoo".
    dcc_ladder_ao(a.ao_eri, a.coef, rec::dcc_T1nnoo, rec::dcc_G1nnoo, rec::dcc_Uvvoo,
                  rec::dcc_Gvvoo, n, c, o, v);
    dcc_ladder_ao(a.ao_eri, a.coef, rec::dcc_Z1nnoo, rec::dcc_Y1nnoo, rec::dcc_Vvvoo,
                  rec::dcc_Gvvoo, n, c, o, v);
  }
  rec_free(rec::dcc_Gvvoo);
}

// The tails of a derivative run: the density back-transformation, the AO
// pair contractions, the pair-response blocks, the orbital response and the
// AO two-particle density over the stored integrals.
void derivative_tails(const dcc_dispatch_args& a, const dcc_method_properties& p,
                      const dcc_roles& r) {
  const int n = a.n_orb, c = a.n_core, o = a.n_occ, v = a.n_virt;
  // The perturbation members leave their final AO pair records themselves.
  const bool perturbation = a.method >= M::mp3 && a.method <= M::mp4sdtq;
  if (p.pair_set >= 0 && !perturbation) refresh_ao_pairs(a, p, r);
  dcc_density_transform_records t;
  t.quartets = a.ao_eri;
  t.coef = a.coef;
  t.W = rec::dcc_Wno;
  t.Rnnno = rec::dcc_Rnnno;
  t.Rnnnv = r.nv_recs[0];
  t.Rnnoo = rec::dcc_Rnnoo;
  t.Rnono = rec::dcc_Rnono;
  t.Rnvno = rec::dcc_Rnvno;
  t.Rnvnv = r.nv_recs[1];
  t.Rnooo = rec::dcc_Rnooo;
  t.Rnvoo = rec::dcc_Rnvoo;
  t.Rnovo = rec::dcc_Rnovo;
  t.Rnvvo = rec::dcc_Rnvvo;
  t.Rnvvv = r.nv_recs[2];
  t.Roooo = rec::dcc_Roooo;
  t.Rvooo = r.resp_vooo;
  t.Rvvoo = r.resp_vvoo;
  t.Rvovo = rec::dcc_Rvovo;
  t.Rvvvo = r.resp_vvvo;
  t.Rvvvv = r.vvvv_rec;
  dcc_density_transform(t, n, c, o, v, p.full_set, p.level);
  if (p.pair_set >= 0) {
    const double f = p.pair_set == 0 ? 2.0 : 1.0;
    dcc_sum_orbital_block(rec::dcc_Zvvoo, rec::dcc_Gnnoo, a.coef, rec::dcc_Wno, n, c, f, o, v);
    if (p.pair_set >= 1)
      dcc_sum_orbital_block(rec::dcc_Tvvoo, r.ao_pair_y, a.coef, rec::dcc_Wno, n, c, 1.0, o, v);
    if (p.pair_set == 2) {
      // The ladder of the state's form <V | J U>, both ways.
      dcc_sum_orbital_block(rec::dcc_Vvvoo, rec::dcc_G1nnoo, a.coef, rec::dcc_Wno, n, c, 1.0, o,
                            v);
      dcc_sum_orbital_block(rec::dcc_Uvvoo, rec::dcc_Y1nnoo, a.coef, rec::dcc_Wno, n, c, 1.0, o,
                            v);
    }
  }
  if (p.diag_density != 0) {
    dcc_pair_response_block(rec::dcc_Doo, rec::dcc_Wno, a.coef, rec::dcc_do, rec::dcc_eo, n, 1.0,
                            a.eps_pair, o, c);
    dcc_pair_response_block(rec::dcc_Dvv, rec::dcc_Wno, a.coef, rec::dcc_dv, rec::dcc_ev, n, 1.0,
                            a.eps_pair, v, c + o);
  }
  if (a.method == M::cis0 && a.state_a != a.state_b) {
    // A CI singles transition pair: the AO densities of the transition at
    // fixed orbitals in place of the orbital response.
    dcc_cis0_ao_density_records t0;
    t0.D2 = a.density;
    t0.W = a.wdensity;
    t0.Dvo = rec::dcc_Dvo;
    t0.coef = a.coef;
    t0.D0 = rec::dcc_D0nn;
    t0.D1 = rec::dcc_D1nn;
    t0.fock = a.fock;
    t0.F1 = rec::dcc_F1nn;
    t0.eri = a.ao_eri;
    dcc_cis0_ao_densities(t0, n, c, o);
  } else {
    dcc_hf_response_records h;
    h.D = a.density;
    h.W = a.wdensity;
    h.Doo = rec::dcc_Doo;
    h.Dvv = rec::dcc_Dvv;
    h.energies = a.orb_energy;
    h.Xvo = rec::dcc_Xvo;
    h.Wvo = rec::dcc_Wvo;
    h.Wno = rec::dcc_Wno;
    h.coef = a.coef;
    h.D0 = rec::dcc_D0nn;
    h.D1 = rec::dcc_D1nn;
    h.F1 = rec::dcc_F1nn;
    h.eri = a.ao_eri;
    dcc_hf_response(h, a.thresholds[0], n, c, o, v, 1, a.max_iter);
  }
  // The relaxed densities alone keep the integrals.
  if (a.derivatives == 2) return;
  dcc_stored_density_records s;
  s.quartets = a.ao_eri;
  s.coef = a.coef;
  s.D0 = rec::dcc_D0nn;
  s.D1 = rec::dcc_D1nn;
  s.Rnnno = rec::dcc_Rnnno;
  s.Rnnnv = r.nv_recs[0];
  s.X1 = rec::dcc_Tnnoo;
  s.Y1 = r.ao_pair_z;
  s.X2 = rec::dcc_T1nnoo;
  s.Y2 = rec::dcc_Z1nnoo;
  dcc_density_transform_stored(s, n, c, o, v, p.level, p.ao_ladder,
                               p.ao_ladder != 0 && p.pair_set == 2 ? 1 : 0);
}

} // namespace

bool dcc_density_available(dcc_method m) {
  return (m >= M::mp3 && m <= M::mp4sdtq) || m == M::cis0 || m == M::cis2 || m == M::cis2x ||
         m == M::cid || m == M::cisd || m == M::cisdi || m == M::ccd ||
         m == M::ccd4s || m == M::ccd4st || m == M::ccsd || m == M::ccsd4t ||
         m == M::ccsd4t_1 || m == M::ccsd4t_2 || m == M::ccsdsd || m == M::lmp2_n5 ||
         m == M::lccd || m == M::lccd_mp2;
}

const char* dcc_gradient_instead(dcc_method m) {
  switch (m) {
  case M::cc2:
    return "CC2 gives energies (task=energy): its solver forms no relaxed density; theory=ccsd"
           " has gradients";
  case M::cc0d:
    return "CC0D gives energies (task=energy): its solver forms no relaxed density; theory=ccd"
           " has gradients";
  case M::cc02:
    return "CC02 gives energies (task=energy): its solver forms no relaxed density; theory=mp2"
           " and theory=rn_cc02 (the model orbital-optimised CC02) have gradients";
  case M::ccsdi:
    return "CCSDI gives the energy of the ionised state (task=energy); theory=cisdi has"
           " gradients of ionised states";
  case M::pt4sdq:
  case M::pt4sdtq:
    return "the fourth order with its own occupied orbital energies gives energies"
           " (task=energy): those orbital energies have no response; theory=mp4sdq and"
           " theory=mp4sdtq have gradients";
  case M::ccd_mp2:
    return "CCD&MP2 gives energies (task=energy); theory=ccd and theory=lccd+mp2 have"
           " gradients";
  default:
    return "task=energy gives its energy";
  }
}

namespace {

// CCSDSD: one excited state (selector 1..K-1) started from a CIS state, and
// the excited-state DIIS history the solver keeps.
bool ccsd_state_fits(const dcc_dispatch_args& a) {
  const int K = a.n_states, singles = a.n_occ * a.n_virt;
  bool fits = true;
  if (K < 2 || a.state_a < 1 || a.state_a >= K || a.state_b < 0 || a.state_b >= K) {
    if (run_state.master)
      std::printf("\n theory %s: states %d and %d selected of %d; the first selects the excited"
                  " state, 1..%d (0 is the CCSD ground state), and each must lie in 0..%d\n",
                  a.word, a.state_a, a.state_b, K, K - 1, K - 1);
    fits = false;
  } else if (K - 1 > singles) {
    if (run_state.master)
      std::printf("\n theory %s: %d states asked for; %d occupied and %d virtual orbitals give"
                  " the ground state and at most %d singly excited states\n",
                  a.word, K, a.n_occ, a.n_virt, singles);
    fits = false;
  } else if (a.diis_size_states < 1 || a.diis_size_states > dcc_max_diis_states) {
    if (run_state.master)
      std::printf("\n theory %s: the excited-state DIIS history length (second value of key"
                  " ndiis of the ci group) is %d; it must lie in 1..%d\n",
                  a.word, a.diis_size_states, dcc_max_diis_states);
    fits = false;
  }
  return fits;
}

} // namespace

bool dcc_states_fit(const dcc_dispatch_args& a) {
  if (a.method == M::ccsdsd) return ccsd_state_fits(a);
  if (a.method == M::cisdi)
    // States 1 .. K-1 are the ionised states, as for the words of excited
    // states (state 0 the reference).
    return dcc_cisdi_request_fits(a.word, a.n_states - 1, a.state_a - 1, a.max_iter, a.n_occ);
  if (a.method == M::ccsdi)
    return dcc_ccsdi_request_fits(a.word, a.state_a - 1, a.n_occ);
  const bool cis2 = a.method == M::cis2 || a.method == M::cis2x;
  if (a.method != M::cis0 && !cis2) return true;
  const int K = a.n_states, singles = a.n_occ * a.n_virt;
  bool fits = true;
  if (K < 1 || a.state_a < 0 || a.state_a >= K || a.state_b < 0 || a.state_b >= K) {
    if (run_state.master)
      std::printf("\n theory %s: states %d and %d selected of %d (state 0 the %s);"
                  " each must lie in 0..%d\n",
                  a.word, a.state_a, a.state_b, K,
                  cis2 ? "correlated ground state" : "reference", K - 1);
    fits = false;
  } else if (K - 1 > singles) {
    if (run_state.master)
      std::printf("\n theory %s: %d states asked for; %d occupied and %d virtual orbitals give"
                  " the %s and at most %d singly excited states\n",
                  a.word, K, a.n_occ, a.n_virt, cis2 ? "ground state" : "reference", singles);
    fits = false;
  } else if (a.derivatives != 0 && a.state_a != a.state_b) {
    // A gradient is that of one state's energy. The coupling of the
    // reference to a singles state is a Fock element between occupied and
    // virtual SCF orbitals, zero at every geometry, so a transition pair
    // has no derivative to report.
    if (run_state.master)
      std::printf("\n theory %s: states %d and %d are two different states (state 0 the"
                  " %s); a gradient is that of one state's energy\n",
                  a.word, a.state_a, a.state_b, cis2 ? "correlated ground state" : "reference");
    fits = false;
  }
  return fits;
}

bool dcc_timer_room_fits(const char* word, const char* stage) {
  const int known = timer_table_count();
  const int anew = std::max(0, dcc_family_timers - timer_table_booked(stage));
  if (known + anew <= timer_table_limit) return true;
  std::printf("\n theory %s: %d named timers exist and the method may start %d more;"
              " the timer table holds at most %d\n",
              word, known, anew, timer_table_limit);
  return false;
}

bool dcc_orbital_spaces_fit(const char* word, int n_core, int n_occ, int n_virt, int n_orb) {
  if (n_occ >= 1 && n_virt >= 1 && n_core >= 0 && n_core + n_occ + n_virt == n_orb) return true;
  if (!run_state.master) return false;
  if (n_core >= 0 && n_occ >= 0 && n_virt >= 0 && n_core + n_occ + n_virt == n_orb)
    std::printf("\n theory %s: the reference has no %s (%d core, %d correlated occupied and %d"
                " virtual orbitals): there is nothing to correlate\n",
                word, n_virt < 1 ? "virtual orbital" : "correlated occupied orbital", n_core,
                n_occ, n_virt);
  else
    std::printf("\n theory %s: %d core, %d correlated occupied and %d virtual orbitals do not"
                " make %d orbitals with at least one occupied and one virtual orbital\n",
                word, n_core, n_occ, n_virt, n_orb);
  return false;
}

bool dcc_settings_fit(const char* word, dcc_method m, int max_iter, int diis_size) {
  // The perturbation words do not iterate.
  if ((m >= M::mp3 && m <= M::mp4sdtq) || m == M::pt4sdq || m == M::pt4sdtq) return true;
  // CCD&MP2 with a limit of 0 or less reports its MP2 start alone.
  if (max_iter < 1 && m != M::ccd_mp2) {
    if (run_state.master)
      std::printf("\n theory %s: the iteration limit (key iterations of the ci group) is %d;"
                  " it must be at least 1\n",
                  word, max_iter);
    return false;
  }
  if (diis_size < 1 || diis_size > dcc_max_diis) {
    if (run_state.master)
      std::printf("\n theory %s: the DIIS history length (first value of key ndiis of the ci"
                  " group) is %d; it must lie in 1..%d\n",
                  word, diis_size, dcc_max_diis);
    return false;
  }
  return true;
}

dcc_method_properties dcc_properties(dcc_method word_method, int store_vvvv) {
  const M m = records_member(word_method);
  dcc_method_properties p;
  p.ladder = is_ladder(m);
  p.full_set = (m == M::mp3 || m == M::mp4d || m == M::mp4dq || m == M::cid || m == M::ccd) ? 0 : 1;
  if (m == M::cis0 || m == M::cisdi)
    p.level = 2;
  else if (m == M::cis2 || m == M::cis2x || m == M::cc2 || m == M::cc02)
    p.level = 3;
  else if (p.ladder)
    p.level = store_vvvv != 0 ? 4 : 3;
  p.ao_ladder = p.ladder && store_vvvv == 0 ? 1 : 0;
  if (p.ao_ladder != 0)
    p.pair_set = (m == M::mp3 || m == M::cid || m == M::cisd) ? 0 : m == M::ccsdsd ? 2 : 1;
  p.triples =
      (m == M::mp4sdtq || m == M::ccd4st || m == M::ccsd4t || m == M::ccsd4t_1 || m == M::ccsd4t_2)
          ? 1
          : 0;
  p.diag_density = (p.triples != 0 || m == M::ccd4s) ? 1 : 0;
  return p;
}

std::vector<dcc_record_plan> dcc_dispatch_records(dcc_method m, int store_vvvv, int n, int c, int o,
                                                  int v, int K) {
  const dcc_method_properties p = dcc_properties(m, store_vvvv);
  const dcc_roles r = dcc_bind_roles(m, p);
  std::vector<dcc_record_plan> plan;
  auto repl = [&](const char* name, int a, int b, int slots = 1) {
    plan.push_back({name, a, b, 0, 0, slots});
  };
  auto dist = [&](const char* name, int a, int b, int cc, int d) {
    plan.push_back({name, a, b, cc, d, 1});
  };
  const bool full = p.full_set != 0;
  // Fock blocks, densities and orbital-energy vectors.
  repl(rec::dcc_Fnc, n, c);
  repl(rec::dcc_Fno, n, o);
  repl(rec::dcc_Fnv, n, v);
  repl(rec::dcc_Fcc, c, c);
  repl(rec::dcc_Foc, o, c);
  repl(rec::dcc_Fvc, v, c);
  repl(rec::dcc_Foo, o, o);
  repl(rec::dcc_Fvo, v, o);
  repl(rec::dcc_Fvv, v, v);
  repl(rec::dcc_Doo, o, o);
  repl(rec::dcc_Dvo, v, o);
  repl(rec::dcc_Dvv, v, v);
  repl(rec::dcc_ec, 1, c);
  repl(rec::dcc_eo, 1, o);
  repl(rec::dcc_ev, 1, v);
  repl(rec::dcc_do, 1, o);
  repl(rec::dcc_dv, 1, v);
  // Integral records dealt over the occupied index.
  dist(rec::dcc_Rnnno, n, -1, n, o);
  dist(rec::dcc_Rnnoo, n, n, o, o);
  dist(rec::dcc_Rnono, n, -1, o, o);
  if (full) dist(rec::dcc_Rnvno, n, -1, v, o);
  dist(rec::dcc_Rnooo, n, o, o, o);
  dist(rec::dcc_Rnvoo, n, v, o, o);
  dist(rec::dcc_Rnovo, n, v, o, o);
  if (full) dist(rec::dcc_Rnvvo, n, v, v, o);
  dist(rec::dcc_Roooo, o, o, o, o);
  if (full) dist(rec::dcc_Rvooo, v, o, o, o);
  dist(rec::dcc_Rvvoo, v, v, o, o);
  dist(rec::dcc_Rvovo, v, v, o, o);
  if (full) dist(rec::dcc_Rvvvo, v, v, v, o);
  // Four-virtual classes, dealt over the virtual index.
  if (p.level == 4) {
    dist(rec::dcc_Rnnnv, n, -1, n, v);
    dist(rec::dcc_Rnvnv, n, -1, v, v);
    dist(rec::dcc_Rnvvv, n, v, v, v);
    dist(rec::dcc_Rvvvv, v, v, v, v);
  }
  if (p.triples != 0) {
    dist(rec::dcc_Pvvoo, v, v, o, o);
    dist(rec::dcc_Pvooo, v, o, o, o);
    dist(rec::dcc_Pvvvo, v, v, v, o);
  }
  if (p.pair_set >= 0) {
    dist(rec::dcc_Tnnoo, n, n, o, o);
    dist(rec::dcc_Gnnoo, n, n, o, o);
    dist(r.ao_pair_z, n, n, o, o);
    dist(r.ao_pair_y, n, n, o, o);
    if (p.pair_set == 2) {
      dist(rec::dcc_T1nnoo, n, n, o, o);
      dist(rec::dcc_G1nnoo, n, n, o, o);
      dist(rec::dcc_Z1nnoo, n, n, o, o);
      dist(rec::dcc_Y1nnoo, n, n, o, o);
    }
  }
  // Amplitudes, states and the response records.
  if (full) {
    repl(rec::dcc_Tvo, v, o);
    dist(rec::dcc_Tvvoo, v, v, o, o);
    repl(rec::dcc_Zvo, v, o);
    dist(rec::dcc_Zvvoo, v, v, o, o);
    repl(rec::dcc_Uvo, v, o);
    dist(rec::dcc_Uvvoo, v, v, o, o);
    repl(rec::dcc_Vvo, v, o);
    dist(rec::dcc_Vvvoo, v, v, o, o);
    repl(rec::dcc_Yvo, v, o);
    dist(rec::dcc_Yvvoo, v, v, o, o);
    repl(rec::dcc_U0, 1, 1, K);
    // The excited CCSD states and the second-order singles start from more CIS
    // states than they report.
    const bool cis2 = m == dcc_method::cis2 || m == dcc_method::cis2x;
    const int u1_slots = m == dcc_method::ccsdsd ? dcc_ccsd_state_start_slots(K - 1, o, v)
                         : cis2                  ? std::max(K, dcc_cis2_roots(K, o, v))
                                                 : K;
    repl(rec::dcc_U1, v, o, u1_slots);
  } else {
    dist(rec::dcc_Tvvoo, v, v, o, o);
    dist(rec::dcc_Zvvoo, v, v, o, o);
  }
  repl(rec::dcc_Wno, n, n);
  repl(rec::dcc_Wvo, n, n, 3);
  repl(rec::dcc_Xvo, n, n, 2);
  repl(rec::dcc_D0nn, n, n);
  repl(rec::dcc_D1nn, n, n);
  repl(rec::dcc_F1nn, n, n);
  if (full) repl(rec::dcc_Jnn, n, n);
  return plan;
}

void dcc_closed_shell_dispatch(const dcc_dispatch_args& a) {
  check_call(a);
  const timer_booking booking(dcc_timer_stage);
  const dcc_method_properties p = dcc_properties(a.method, a.store_vvvv);
  const dcc_roles r = dcc_bind_roles(a.method, p);
  const int n = a.n_orb, c = a.n_core, o = a.n_occ, v = a.n_virt;
  const std::vector<dcc_record_plan> plan =
      dcc_dispatch_records(a.method, a.store_vvvv, n, c, o, v, std::max(a.n_states, 1));
  // Created records, newest last; a repeated creation only checks the size.
  std::vector<const char*> created;
  for (const dcc_record_plan& x : plan) {
    const bool again =
        std::any_of(created.begin(), created.end(), [&](const char* s) { return x.name == s; });
    drec_create(x.name.c_str(), x.dim_a, x.dim_b, x.dim_c, x.dealt, x.slots);
    if (!again) created.push_back(x.name.c_str());
  }
  // The orbital-relaxed words transform the integrals in every pass.
  if (a.method != M::cc0d && a.method != M::cc02) transform(a, p, r);
  dcc_run_method_block(a, p, r);
  // Only the gradient assembly and its report read the relaxed densities
  // "D" and "W" the tails write (over the reference's), so an energy run
  // skips them: the back-transformations and the orbital response.
  if (a.derivatives != 0) derivative_tails(a, p, r);
  for (auto it = created.rbegin(); it != created.rend(); ++it) rec_free(*it);
}

} // namespace talvero
