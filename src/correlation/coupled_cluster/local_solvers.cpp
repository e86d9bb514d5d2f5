/*
 * Solves the closed-shell doubles equations of MP2 and CCD over orbitals whose Fock blocks are not
 * diagonal, and turns the solutions into densities, pair energies and listings. Amplitudes,
 * residuals and integrals live in named records: the functions hand names to the record helpers,
 * and scratch records are tied to scopes that free them. The conjugate gradient in doubles_cg
 * supplies the MP2 amplitudes, which both CCD solvers take as their start before they pass a
 * residual callback to a shared iteration driver. Multipliers are solved after converged
 * amplitudes, and the densities need both. Orbital domains must be written before the pair domains
 * that are read from them.
 */
#include "correlation/coupled_cluster/local_solvers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/cc_kernels/cc_listings.hpp"
#include "correlation/coupled_cluster/cc_densities.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/pair_record_helpers.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "correlation/coupled_cluster/residual_blocks.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "correlation/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/local_three_index.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Passes of the first-order doubles solver and of the unmasked local MP2.
constexpr int kDoublesFockIterations = 32;
constexpr int kLmp2PcgIterations = 32;

const char* const kDoublesTimers[] = {"vvoooo terms", "vvvooo terms", "vvvvoo terms"};

// Sends one operation to all three timers. The solvers pass '0' before the first record is created
// and 'r' when the timed work is over: before the multipliers in dcc_solve_local_ccd, after them
// in dcc_solve_lccd_mp2.
void timers(char op) {
  for (const char* t : kDoublesTimers) timer_op(t, op);
}

// One "*" per member at the given positions, one line per list.
void print_marks(const std::vector<int>& lists, const std::vector<int>& counts, int v, int n) {
  out_print_occupation_strings(lists.data(), counts.data(), v, n);
}

// Y = A X over doubles: Y = sym(2 Fvv X - 2 X Foo), masked with the domains.
void apply_fock(const dcc_lmp2_request& r, const char* X, const char* Y) {
  const int o = r.o, v = r.v;
  // The factor 0.0 clears Y, because both products below add to what it holds.
  ccs::set_doubles(Y, X, 0.0, o, v);
  // One-sided products with the factor 2: averaging each element with its partner (ba, ji)
  // afterwards gives Fvv X + X Fvv - Foo X - X Foo. This holds for an X that has the pair symmetry
  // itself.
  drec_matrix_times_vv_slabs(Y, X, r.Fvv, o, v, 1, 2.0, 1.0);
  drec_vv_slabs_times_matrix(Y, X, r.Foo, o, v, 1, -2.0, 1.0);
  drec_symmetrize_pairs(Y, o, v, 0);
  // The product is cut to the domains so that the residual updated with it stays zero outside
  // them, and with it the next direction and the amplitudes.
  if (r.domains) dcc_mask_pair_domains(Y, r.domains, o, v);
}

// The multipliers: DIIS on (ZVVOO, GVVOO) from Z = T with the residual of
// the Lagrangian's stationarity in T.
void lambda_iteration(const dcc_lccd_mp2_request& r, ccs::diis_history& history,
                      const ccs::fock_basis_step& step) {
  const int O = r.O, V = r.V;
  ccs::set_doubles(r.ZVVOO, r.TVVOO, 1.0, O, V);
  // The history comes from the amplitude iteration. Its stored vectors belong to other equations
  // and must not enter the extrapolation of Z.
  history.restart();
  // Filled by position, so the order here has to follow the member order of dcc_two_space_records.
  const dcc_two_space_records q{r.FOO,  r.FVV,   r.RVVOO, r.TVVOO, r.ZVVOO, r.GVVOO,
                                r.Roooo, r.Rvvoo, r.Rvovo, r.Rvvvv, r.Tvvoo, r.Zvvoo,
                                r.Gvvoo, r.Qoo,   r.Qvv,   r.Qoooo, r.Qvvoo, O,
                                V,       r.o,     r.v};
  const ccs::vector_parts parts{r.ZVVOO, r.GVVOO, nullptr, nullptr};
  double g = 0.0;
  int it = 0, converged = 0;
  for (;; ++it) {
    dcc_ccd_two_space_residual(q);
    if (r.domains) dcc_mask_pair_domains(r.GVVOO, r.domains, O, V);
    g = std::sqrt(std::fabs(ccs::dot_doubles(r.GVVOO, r.GVVOO, O, V)));
    if (run_state.master) {
      std::printf(" it.%3d: G =%12.10lf\n", it, g);
      std::fflush(stdout);
      // Written as threshold >= g so that a norm that is not a number counts as not converged.
      converged = r.threshold >= g ? 1 : 0;
    }
    // The master decides and the others take over its answer; otherwise the processes could leave
    // the loop on different passes and wait for each other in the collective calls.
    converged = ccs::broadcast(converged);
    // Leaving before the step keeps ZVVOO and GVVOO of the same pass. With iterations = 1 the
    // residual is formed once and Z is still the copy of T.
    if (converged || it + 1 >= r.iterations) break;
    history.extrapolate(parts);
    step.apply(parts, r.domains);
  }
  if (converged) return;
  g = ccs::broadcast(g);
  ccs::report_not_converged("CCD multipliers", it + 1, g, r.threshold);
  run_stop_not_converged((std::string(r.word) + " multiplier equations").c_str(), it + 1,
                         "iterations", r.limit, g);
}

} // namespace

void dcc_lccd_mp2_fock_density(const char* DOO, const char* DVV, const char* TVVOO,
                               const char* ZVVOO, int O, int V) {
  // The factor 0.0 overwrites DOO, and DVV below, so neither needs clearing. The signs are those
  // of the Fock blocks in apply_fock: minus for the occupied, plus for the virtual. The
  // contraction of T with Z is not symmetric in its two free indices, hence the symmetrisation
  // after each.
  dcc_term_xabik_yabjk(TVVOO, ZVVOO, DOO, O, V, -2.0, 0.0);
  drec_symmetrize_square(DOO, O);
  dcc_term_xacij_ybcij(TVVOO, ZVVOO, DVV, O, V, 2.0, 0.0);
  drec_symmetrize_square(DVV, V);
}

// Works in place: the Fock and integral records are overwritten by density blocks, so nothing that
// still needs the integrals may run after it. TVVOO and ZVVOO are only inputs here, and the
// fragment part comes last because it replaces or refers to the leading block of the finished
// RVVOO.
void dcc_lccd_mp2_density(const dcc_lccd_mp2_density_request& r) {
  const int O = r.O, V = r.V, o = r.o, v = r.v;
  dcc_lccd_mp2_fock_density(r.FOO, r.FVV, r.TVVOO, r.ZVVOO, O, V);
  const double one[1] = {1.0};
  // The first call overwrites RVVOO (factor 0.0) and the second adds to it (1.0), which leaves Z~
  // + T~.
  drec_combine_square_blocks(r.RVVOO, r.ZVVOO, one, 0, 0, 1, 0.0, O, V, 1);
  drec_combine_square_blocks(r.RVVOO, r.TVVOO, one, 0, 0, 1, 1.0, O, V, 1);
  // ROOOO alone selects the form. When it is given, RVOVO must be given too, since it is cleared
  // without a test of its own; RVVVV may still be null.
  const bool two_sets = r.ROOOO == nullptr;
  if (!two_sets) {
    ccs::set_doubles(r.ROOOO, r.ROOOO, 0.0, O, O);
    ccs::set_doubles(r.RVOVO, r.RVOVO, 0.0, O, V);
    if (r.RVVVV) ccs::set_doubles(r.RVVVV, r.RVVVV, 0.0, V, V);
  }
  if (!r.Tvvoo) return;
  // The fragment's one-particle terms of the CCD density are not part of
  // this Lagrangian (its Fock terms act on the molecule's amplitudes).
  ccs::record_scope work;
  // These two records only receive the one-particle terms. Nothing reads them afterwards, and they
  // go with the scope on return.
  work.create_replicated(rec::dcc_Doo, o, o);
  work.create_replicated(rec::dcc_Dvv, v, v);
  dcc_density_targets d;
  d.oo = rec::dcc_Doo;
  d.vv = rec::dcc_Dvv;
  d.oooo = r.Roooo;
  d.vvoo = r.Rvvoo;
  d.vovo = r.Rvovo;
  d.vvvv = r.Rvvvv;
  dcc_density_work w;
  w.A = rec::dcc_Avvoo;
  w.Qoooo = rec::dcc_Qoooo;
  w.Qvvoo = rec::dcc_Qvvoo;
  w.Qoo = rec::dcc_Qoo;
  w.Qvv = rec::dcc_Qvv;
  dcc_ccd_density(d, r.Tvvoo, r.Zvvoo, w, o, v, 1, 0);
  if (two_sets) {
    // The fragment's exchange integrals are the leading block of the
    // molecule's: of their whole density the molecule's record already
    // holds that block.
    work.create_doubles(rec::dcc_Yvvoo, o, v);
    // The last argument gives the direction of the copy: 1 takes the leading o, v block out of the
    // molecule's record, 0 writes the fragment's block into it.
    dcc_copy_subspace_blocks(r.RVVOO, rec::dcc_Yvvoo, O, V, o, v, 1);
    const double minus[1] = {-1.0};
    // The fragment record keeps the difference, so that both sets together count the block once.
    // If the fragment density has 0.5 where RVVOO has 0.3, Rvvoo ends with 0.2 and the sum is 0.5
    // again.
    drec_combine_square_blocks(r.Rvvoo, rec::dcc_Yvvoo, minus, 0, 0, 1, 1.0, o, v, 0);
    return;
  }
  // With one set the fragment blocks overwrite the leading blocks. This must follow the filling
  // and clearing above, which would otherwise wipe them out.
  dcc_copy_subspace_blocks(r.RVVOO, r.Rvvoo, O, V, o, v, 0);
  dcc_copy_subspace_blocks(r.ROOOO, r.Roooo, O, O, o, o, 0);
  dcc_copy_subspace_blocks(r.RVOVO, r.Rvovo, O, V, o, v, 0);
  if (r.RVVVV && r.Rvvvv) dcc_copy_subspace_blocks(r.RVVVV, r.Rvvvv, V, V, v, v, 0);
}

void dcc_local_orbital_domains(const char* Qvo, const char* eo, const char* ev, const char* Kvo,
                               int o, int v, double threshold) {
  if (!run_state.master) return;
  const i64 ov = i64(o) * v;
  // Every buffer has at least one element, so the arrays stay usable when o or v is zero.
  std::vector<double> Q(static_cast<std::size_t>(ov > 0 ? ov : 1)),
      E(static_cast<std::size_t>(ov > 0 ? ov : 1)), e_o(static_cast<std::size_t>(o > 0 ? o : 1)),
      e_v(static_cast<std::size_t>(v > 0 ? v : 1));
  if (ov > 0) {
    rec_read(Qvo, 0, Q.data(), 8 * ov);
    rec_read(eo, 0, e_o.data(), 8 * i64(o));
    rec_read(ev, 0, e_v.data(), 8 * i64(v));
  }
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      const i64 k = a + i64(v) * i;
      // Second-order estimate of the pair (i, i) exciting into a, a. For K = 0.02, ev = 0.5 and eo
      // = -0.5 it is 0.0004 / 1.0 = 4e-4, which a threshold of 1e-4 keeps.
      E[std::size_t(k)] = Q[std::size_t(k)] * Q[std::size_t(k)] / (e_v[std::size_t(a)] - e_o[std::size_t(i)]);
    }
  std::printf("Evo:\n");
  if (ov > 0) out_print_matrix(E.data(), v, o, 0);
  std::vector<int> L(static_cast<std::size_t>(o), 0), lists(static_cast<std::size_t>(ov), 0);
  for (int i = 0; i < o; ++i) {
    int n = 0;
    int* list = lists.data() + i64(v) * i;
    // Running a upwards makes each list increasing, which the sorted union in
    // dcc_local_pair_domains relies on.
    for (int a = 0; a < v; ++a) {
      const double e = E[std::size_t(a + i64(v) * i)];
      // A comparison with NaN is false, so the case 0 / 0 of a vanishing gap needs its own test to
      // keep the virtual.
      if (std::isnan(e) || e >= threshold) list[n++] = a;
    }
    L[std::size_t(i)] = n;
    // The end mark is written only if a slot is free; a full list is bounded by its count. With v
    // = 3 and the domain {0, 2} the slots are 0, 2, -1.
    if (n < v) list[n] = -1;
  }
  // One record of 4-byte integers: the o counts first, then the lists, so the list of i starts at
  // o + v i. dcc_local_pair_domains reads the same layout.
  std::vector<int> all(static_cast<std::size_t>(o + ov), 0);
  for (int i = 0; i < o; ++i) all[std::size_t(i)] = L[std::size_t(i)];
  for (i64 k = 0; k < ov; ++k) all[std::size_t(o + k)] = lists[std::size_t(k)];
  if (o > 0) rec_write(Kvo, 0, all.data(), 4 * (o + ov));
  std::printf("Lv:\n");
  if (o > 0) out_print_int_matrix(L.data(), o, 1, 0);
  std::printf("Kvo:\n");
  if (o > 0) print_marks(lists, L, v, o);
  std::fflush(stdout);
}

void dcc_local_pair_domains(const char* Kvoo, const char* Kvo, int o, int v) {
  if (!run_state.master) return;
  const i64 ov = i64(o) * v, o2 = i64(o) * o;
  if (o < 1) return;
  std::vector<int> dom(static_cast<std::size_t>(o + ov));
  rec_read(Kvo, 0, dom.data(), 4 * (o + ov));
  std::vector<int> out(static_cast<std::size_t>(o2 + o2 * v), 0);
  // Room for both lists end to end. Shared indices appear once in the union, so its length stays
  // within the v slots of the output.
  std::vector<int> u(static_cast<std::size_t>(2 * i64(v) + 1));
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j) {
      const int* li = dom.data() + o + i64(v) * i;
      const int* lj = dom.data() + o + i64(v) * j;
      // The lengths come from the stored counts, not from the -1 mark. {0, 2} and {1, 2} give {0,
      // 1, 2} with n = 3, the same for (i, j) and (j, i).
      const int n = lri_sorted_list_union(li, dom[std::size_t(i)], lj, dom[std::size_t(j)], u.data());
      const i64 pair = i64(i) * o + j;
      out[std::size_t(pair)] = n;
      for (int e = 0; e < n; ++e) out[std::size_t(o2 + pair * v + e)] = u[std::size_t(e)];
    }
  rec_write(Kvoo, 0, out.data(), 4 * (o2 + o2 * v));
  std::printf("Lvoo:\n");
  out_print_int_matrix(out.data(), o, o, 0);
  std::printf("Kvoo:\n");
  std::vector<int> lists(out.begin() + o2, out.end()), counts(out.begin(), out.begin() + o2);
  print_marks(lists, counts, v, static_cast<int>(o2));
  std::fflush(stdout);
}

namespace {

// The preconditioned conjugate gradient of A T = -R (A of apply_fock).
// energy_lines: the Hylleraas energy of every pass is printed and stored in
// the total-energy cell, and the histogram of T follows; otherwise only the
// residual norm is printed.
dcc_solver_result doubles_cg(const dcc_lmp2_request& r, bool energy_lines) {
  const int o = r.o, v = r.v;
  dcc_solver_result out;
  ccs::record_scope work;
  const char* G = rec::dcc_Gvvoo_tmp;
  const char* X = rec::dcc_Xvvoo_tmp;
  const char* Y = rec::dcc_Yvvoo_tmp;
  const char* Z = rec::dcc_Zvvoo_tmp;
  work.create_doubles(G, o, v);
  work.create_doubles(X, o, v);
  work.create_doubles(Y, o, v);
  work.create_doubles(Z, o, v);
  ccs::set_doubles(G, r.R, 1.0, o, v);
  // A residual that starts at zero outside the domains stays so, because the division by D is
  // elementwise and apply_fock masks its product.
  if (r.domains) dcc_mask_pair_domains(G, r.domains, o, v);
  ccs::set_doubles(r.T, G, 0.0, o, v);
  double p = 0.0, E = 0.0, g = 0.0;
  for (int it = 0; it < r.iterations; ++it) {
    // Preconditioned residual: X = -G / D, with D built from the diagonal Fock elements.
    drec_doubles_denominator_combine(X, G, r.eo, r.ev, o, v, 0.0, -1.0, -1);
    if (it > 0) {
      // A-conjugate to the previous direction Z (Y = A Z, p = <Z | A Z~>).
      const double xy = ccs::dot_doubles(X, Y, o, v);
      // Y and p still belong to the previous direction here, so this must come before apply_fock
      // overwrites Y. With xy = 0.2 and p = 0.5, beta is -0.4 and the product of the new X with A
      // Z becomes 0.2 - 0.4 * 0.5 = 0.
      const double beta = run_state.master && p != 0.0 ? -xy / p : 0.0;
      ccs::add_doubles(X, Z, beta, o, v);
    }
    apply_fock(r, X, Y);
    p = ccs::dot_doubles(X, Y, o, v);
    const double xg = ccs::dot_doubles(X, G, o, v);
    // A vanishing curvature means a vanishing direction (and residual): no
    // step is taken.
    const double alpha = run_state.master && p != 0.0 ? -xg / p : 0.0;
    // The same alpha moves T along X and G along A X, which keeps G = R + A T without another
    // application of A. With xg = -0.3 and p = 0.6, alpha is 0.5 and the new <X | G~> is -0.3 +
    // 0.5 * 0.6 = 0.
    ccs::add_doubles(r.T, X, alpha, o, v);
    ccs::add_doubles(G, Y, alpha, o, v);
    // Since G = R + A T, the sum is 2 <T | R~> + <T | A T~>, which is stationary at the solution:
    // an error in T enters the energy only in second order.
    if (energy_lines)
      E = ccs::dot_doubles(r.T, r.R, o, v) + ccs::dot_doubles(r.T, G, o, v);
    g = std::sqrt(std::fabs(ccs::dot_doubles(G, G, o, v)));
    int converged = 0;
    if (run_state.master) {
      if (energy_lines) {
        // reference_energy is dereferenced whenever total_energy is set, so a request gives both
        // or leaves total_energy null.
        if (r.total_energy) *r.total_energy = *r.reference_energy + E;
        std::printf(" It=%2d: E=%16.12lf g=%7.1e\n", it, E, g);
      } else {
        std::printf(" it=%2d: g=%7.1e\n", it, g);
      }
      converged = r.threshold >= g ? 1 : 0;
      if (converged) std::printf(" converged.\n");
      std::fflush(stdout);
    }
    converged = ccs::broadcast(converged);
    out.passes = it + 1;
    if (converged) {
      out.converged = 1;
      break;
    }
    // The direction is saved for the next pass, whose conjugation needs it after X has been
    // overwritten.
    ccs::set_doubles(Z, X, 1.0, o, v);
  }
  out.energy = ccs::broadcast(E);
  out.residual = ccs::broadcast(g);
  return out;
}

} // namespace

// A request with a null limit serves as a start for other equations: it returns unconverged
// amplitudes after a printed line, while any other request stops the run. The histogram of T is
// printed in both of the cases that return.
dcc_solver_result dcc_solve_lmp2_domains(const dcc_lmp2_request& r) {
  const dcc_solver_result out = doubles_cg(r, true);
  if (!out.converged && r.iterations > 0)
    ccs::report_not_converged(r.limit ? "local MP2" : "MP2 start", out.passes, out.residual,
                              r.threshold);
  if (r.limit) ccs::require_converged(out, (std::string(r.word) + " equations").c_str(), r.limit);
  dcc_amplitude_histogram(r.T, 0, r.o, r.v);
  return out;
}

// G takes the place of R and X that of T; domains and energy cells stay null. doubles_cg does not
// look at the limit, so an unconverged end neither stops the run nor prints a message: the caller
// has to test the returned result.
dcc_solver_result dcc_doubles_fock_cg(const dcc_doubles_fock_cg_args& a) {
  dcc_lmp2_request r;
  r.Foo = a.Foo;
  r.Fvv = a.Fvv;
  r.eo = a.eo;
  r.ev = a.ev;
  r.R = a.G;
  r.T = a.X;
  r.threshold = a.threshold;
  r.o = a.o;
  r.v = a.v;
  r.iterations = kDoublesFockIterations;
  return doubles_cg(r, false);
}

dcc_solver_result dcc_solve_lmp2_pcg(const dcc_lmp2_pcg_request& a) {
  dcc_print_pair_diagonals_sorted(a.R, "Rvo", a.o, a.v);
  dcc_lmp2_request r;
  r.Foo = a.Foo;
  r.Fvv = a.Fvv;
  r.eo = a.eo;
  r.ev = a.ev;
  r.R = a.R;
  r.T = a.T;
  r.threshold = a.threshold;
  r.o = a.o;
  r.v = a.v;
  r.iterations = kLmp2PcgIterations;
  const dcc_solver_result out = doubles_cg(r, true);
  if (!out.converged) {
    ccs::report_not_converged("local MP2", out.passes, out.residual, r.threshold);
    ccs::require_converged(out, "local MP2 equations", "a fixed limit of the pair variant");
  }
  // R can be used again here because the solver worked on its own copy of it.
  dcc_pair_energies(a.R, a.T, a.pair_energies, a.o, a.v);
  return out;
}

dcc_solver_result dcc_solve_local_ccd(const dcc_local_ccd_request& r) {
  constexpr int kHistory = 5;
  ccs::check_settings(kHistory, r.iterations);
  const int o = r.o, v = r.v;
  if (run_state.master) {
    std::printf("\n\n CCD:\n No=%2d, Nv=%3d, Nvvoo=%9lld\n", o, v,
                static_cast<long long>(o) * o * v * v);
    std::fflush(stdout);
  }
  timers('0');
  dcc_solver_result out;
  {
    ccs::record_scope records;
    records.create_doubles(r.Gvvoo, o, v);
    records.create_replicated(r.Qoo, o, o);
    records.create_replicated(r.Qvv, v, v);
    records.create(r.Qoooo, o, o, o, o);
    records.create_doubles(r.Qvvoo, o, v);
    dcc_lmp2_request start;
    start.Foo = r.Foo;
    start.Fvv = r.Fvv;
    start.eo = r.eo;
    start.ev = r.ev;
    start.R = r.Rvvoo;
    start.T = r.Tvvoo;
    start.threshold = r.threshold;
    start.o = o;
    start.v = v;
    start.iterations = r.iterations;
    start.limit = nullptr; // a start: the CCD iterations decide
    // The result is ignored on purpose: an unconverged start is still a usable first guess.
    dcc_solve_lmp2_domains(start);
    const double e2 = ccs::dot_doubles(r.Tvvoo, r.Rvvoo, o, v);
    if (run_state.master) {
      std::printf("     E(2)  =%14.10lf\n", e2);
      std::fflush(stdout);
    }
    dcc_residual_records rr;
    // The residual takes the full Fock blocks under the names eo and ev, together with
    // noncanonical = 1. The iterations below take the vectors of diagonal elements under the same
    // names; the two must not be swapped.
    rr.eo = r.Foo;
    rr.ev = r.Fvv;
    rr.noncanonical = 1;
    rr.oooo = r.Roooo;
    rr.vvoo = r.Rvvoo;
    rr.vovo = r.Rvovo;
    rr.vvvv = r.Rvvvv;
    rr.T2 = r.Tvvoo;
    rr.G2 = r.Gvvoo;
    rr.Qoo = r.Qoo;
    rr.Qvv = r.Qvv;
    rr.Qoooo = r.Qoooo;
    rr.Qvvoo = r.Qvvoo;
    rr.No = o;
    rr.Nv = v;
    ccs::energy_iteration s;
    s.eo = r.eo;
    s.ev = r.ev;
    s.v = ccs::vector_parts{r.Tvvoo, r.Gvvoo, nullptr, nullptr};
    s.R2 = r.Rvvoo;
    s.N = o;
    s.V = v;
    s.K = kHistory;
    s.iterations = r.iterations;
    s.threshold = r.threshold;
    s.line = " it.%3d: E =%14.10lf, T =%12.8lf, G =%12.10lf\n";
    s.method = "local CCD";
    s.reference_energy = r.reference_energy;
    s.total_energy = r.total_energy;
    // Both iterations keep a pointer to this object, so it has to outlive the amplitude and the
    // multiplier pass.
    const ccs::fock_basis_step step(r.Foo, r.Fvv, o, v);
    s.fock = &step;
    ccs::pass_figures last;
    out = ccs::run_energy_iteration(s, [&] { dcc_residual_ccd(rr); }, &last);
    ccs::require_converged(out, "local CCD equations", r.limit);
    if (run_state.master) {
      std::printf(" Total Energy = %15.8lf\n", *r.total_energy);
      std::fflush(stdout);
    }
    dcc_list_local_doubles(r.Tvvoo, r.listing, o, v);
    timers('r');
    // The multipliers from the normalised amplitudes, with the energy of
    // the last amplitude pass.
    ccs::set_doubles(r.Zvvoo, r.Tvvoo, run_state.master ? 1.0 / (1.0 + last.nT) : 0.0, o, v);
    // Set only now, since ZVVOO's counterpart Zvvoo has no content during the amplitude passes;
    // the same rr then serves the multiplier residual.
    rr.Z2 = r.Zvvoo;
    ccs::response_iteration z;
    z.eo = r.eo;
    z.ev = r.ev;
    z.v = ccs::vector_parts{r.Zvvoo, r.Gvvoo, nullptr, nullptr};
    z.Y2 = r.Rvvoo;
    // The energy is held fixed at the converged value, which makes the multiplier equations linear
    // in Z.
    z.ec = out.energy;
    z.N = o;
    z.V = v;
    z.K = kHistory;
    z.iterations = r.iterations;
    z.threshold = r.threshold;
    z.method = "local CCD multipliers";
    z.fock = &step;
    ccs::require_converged(ccs::run_response_iteration(z, [&] { dcc_ccd_response_residual(rr); }),
                           "local CCD multiplier equations", r.limit);
  }
  return out;
}

void dcc_pair_energies(const char* R, const char* T, const char* E, int o, int v) {
  // B is the length of the block of one j: o sub-blocks of v x v, the one of i starting at i * vv.
  const i64 vv = i64(v) * v, B = vv * o, oo = i64(o) * o;
  MemDoubles buf(2 * B + oo);
  double* r = buf.data();
  double* t = r + B;
  double* e = t + B;
  // Each process fills only the columns j it owns; the zeros elsewhere let the reduction assemble
  // the matrix by summing.
  vec_fill(e, oo, 0.0);
  const cck::slices Rs{R, B, o}, Ts{T, B, o};
  for (int j = 0; j < o; ++j) {
    if (!drec_owns(j)) continue;
    Rs.read(j, r);
    Ts.read(j, t);
    for (int i = 0; i < o; ++i) {
      double* tij = t + i * vv;
      // Forms 2 T - T^T in the buffer, so the record keeps T. The pair 0.3 and 0.1 becomes 0.5 and
      // -0.1, and a diagonal element is unchanged.
      mat_transpose_combine(tij, tij, v, 2.0, -1.0);
      e[i + i64(o) * j] = vec_dot(r + i * vv, tij, vv);
    }
  }
  cck::reduce(e, oo, 0);
  if (!run_state.master) return;
  if (oo > 0) rec_write(E, 0, e, 8 * oo);
  std::printf("E=%22.15e\n", vec_sum(e, oo));
  std::printf("Eoo:\n");
  if (oo > 0) out_print_matrix(e, o, o, 0);
  std::fflush(stdout);
}

namespace {

// Master: the overlaps <canonical | local> of the active occupied (O x O)
// and of the virtual (V x V) columns, U(i, k) at i + O k.
void canonical_overlaps(const dcc_listing_orbitals& m, int O, int V, std::vector<double>& U,
                        std::vector<double>& W) {
  const int N = m.N, A = O + V;
  // Offset of the first correlated column, past the nc columns in front of it.
  const i64 first = i64(N) * m.nc;
  std::vector<double> S(std::size_t(i64(N) * (N + 1) / 2)), Cc(std::size_t(i64(N) * N)),
      Cl(std::size_t(i64(N) * N)), H(std::size_t(i64(N) * A));
  rec_read(m.overlap, 0, S.data(), 8 * i64(S.size()));
  rec_read(m.canonical, 0, Cc.data(), 8 * i64(Cc.size()));
  rec_read(m.local, 0, Cl.data(), 8 * i64(Cl.size()));
  // H = S C_local over the correlated columns.
  mat_mult_blocked(S.data(), Cl.data() + first, H.data(), N, N, A, 1.0, 0.0, 0, 1, 1);
  U.assign(std::size_t(i64(O) * O), 0.0);
  W.assign(std::size_t(i64(V) * V), 0.0);
  // U = C_can^T (S C_local) over the occupied columns; the -1 transposes the left factor.
  mat_mult_blocked(Cc.data() + first, H.data(), U.data(), O, N, O, 1.0, 0.0, -1, 1, 1);
  // H begins at the first correlated column while Cc begins at column 0, so the virtual columns
  // lie at N O in H but at first + N O in Cc.
  mat_mult_blocked(Cc.data() + first + i64(N) * O, H.data() + i64(N) * O, W.data(), V, N, V, 1.0,
                   0.0, -1, 1, 1);
}

} // namespace

void dcc_list_local_doubles(const char* T, const dcc_listing_orbitals& m, int O, int V) {
  if (!m.local || O < 1 || V < 1) return dcc_list_largest_doubles(T, 0, O, V, 32, 0.1);
  ccs::record_scope work;
  work.create_replicated(rec::dcc_Coo_can, O, O);
  work.create_replicated(rec::dcc_Cvv_can, V, V);
  if (run_state.master) {
    std::vector<double> U, W;
    canonical_overlaps(m, O, V, U, W);
    rec_write(rec::dcc_Coo_can, 0, U.data(), 8 * i64(U.size()));
    rec_write(rec::dcc_Cvv_can, 0, W.data(), 8 * i64(W.size()));
  }
  work.create_doubles(rec::dcc_XVVOO_can, O, V);
  work.create_doubles(rec::dcc_TVVOO_can, O, V);
  const char* X = rec::dcc_XVVOO_can;
  const char* Y = rec::dcc_TVVOO_can;
  // The first virtual and the first occupied index of every pair block
  // carried over, then the two halves of each pair exchanged
  // (Y(ab, ij) <- Y(ba, ji)); twice, so that all four indices are.
  const char* from = T;
  for (int half = 0; half < 2; ++half) {
    drec_matrix_times_vv_slabs(X, from, rec::dcc_Cvv_can, O, V, -1, 1.0, 0.0);
    drec_vv_slabs_times_matrix(Y, X, rec::dcc_Coo_can, O, V, -1, 1.0, 0.0);
    drec_symmetrize_pairs(Y, O, V, 1);
    // The second half reads the result of the first. That works because X is complete before Y is
    // overwritten, and T is only read.
    from = Y;
  }
  dcc_list_largest_doubles(Y, 0, O, V, 32, 0.1);
}

// One evaluation for the current TVVOO. The fragment block is finished in Gvvoo first and then
// placed in GVVOO, to which the Fock terms of the whole molecule are added.
void dcc_residual_lccd_mp2(const dcc_lccd_mp2_request& r) {
  const int O = r.O, V = r.V, o = r.o, v = r.v;
  // The step changes TVVOO alone, so the fragment copy has to be renewed before every evaluation.
  dcc_copy_subspace_blocks(r.TVVOO, r.Tvvoo, O, V, o, v, 1);
  ccs::set_doubles(r.GVVOO, r.RVVOO, 1.0, O, V);
  ccs::set_doubles(r.Gvvoo, r.Rvvoo, 1.0, o, v);
  const double ef = ccs::dot_doubles(r.Rvvoo, r.Tvvoo, o, v);
  if (run_state.master) {
    std::printf("E(CCD)=%12.8lf\n", ef);
    std::fflush(stdout);
  }
  ccs::add_doubles(r.Gvvoo, r.Tvvoo, -ef, o, v);
  ccs::linear_doubles_terms(r.Gvvoo, r.Roooo, r.Rvvoo, r.Rvovo, r.Rvvvv, r.Tvvoo, o, v);
  const ccs::quadratic_work q{r.Qvvoo, r.Qvv, r.Qoo, r.Qoooo};
  ccs::quadratic_block(r.Gvvoo, r.Tvvoo, r.Rvvoo, r.Tvvoo, q, o, v);
  // Replaces the leading block, including the RVVOO copied there, by one that started from the
  // fragment integrals. It must precede the Fock terms, which would be lost in that block
  // otherwise.
  dcc_copy_subspace_blocks(r.GVVOO, r.Gvvoo, O, V, o, v, 0);
  drec_matrix_times_vv_slabs(r.GVVOO, r.TVVOO, r.FVV, O, V, 1, 2.0, 1.0);
  drec_vv_slabs_times_matrix(r.GVVOO, r.TVVOO, r.FOO, O, V, 1, -2.0, 1.0);
  // The Fock products are one-sided with the factor 2, as in apply_fock, so the symmetrisation
  // comes after all terms; the mask follows it and leaves no element outside the domains.
  drec_symmetrize_pairs(r.GVVOO, O, V, 0);
  if (r.domains) dcc_mask_pair_domains(r.GVVOO, r.domains, O, V);
}

dcc_solver_result dcc_solve_lccd_mp2(const dcc_lccd_mp2_request& r) {
  ccs::check_settings(r.diis, r.iterations);
  const int O = r.O, V = r.V, o = r.o, v = r.v;
  if (run_state.master) {
    std::printf("\n\n CCD:\n No=%2d, Nv=%3d, Nvvoo=%9lld\n", o, v,
                static_cast<long long>(o) * o * v * v);
    std::fflush(stdout);
  }
  timers('0');
  dcc_solver_result out;
  {
    ccs::record_scope records;
    records.create_doubles(r.GVVOO, O, V);
    records.create_doubles(r.Gvvoo, o, v);
    records.create_replicated(r.Qoo, o, o);
    records.create_replicated(r.Qvv, v, v);
    records.create(r.Qoooo, o, o, o, o);
    records.create_doubles(r.Qvvoo, o, v);
    dcc_lmp2_request start;
    start.Foo = r.FOO;
    start.Fvv = r.FVV;
    start.eo = r.eo;
    start.ev = r.ev;
    start.R = r.RVVOO;
    start.T = r.TVVOO;
    start.threshold = r.threshold;
    start.domains = r.domains;
    start.o = O;
    start.v = V;
    start.iterations = r.iterations;
    start.limit = nullptr; // a start: the CCD iterations decide
    dcc_solve_lmp2_domains(start);
    const double e2 = ccs::dot_doubles(r.TVVOO, r.RVVOO, O, V);
    if (run_state.master) {
      std::printf("     E(2)  =%14.10lf\n", e2);
      std::fflush(stdout);
    }
    ccs::diis_history history(O, V, r.diis, false);
    const ccs::fock_basis_step step(r.FOO, r.FVV, O, V);
    ccs::pair_energy_iteration loop;
    loop.eo = r.eo;
    loop.ev = r.ev;
    loop.v = ccs::vector_parts{r.TVVOO, r.GVVOO, nullptr, nullptr};
    loop.R2 = r.RVVOO;
    loop.N = O;
    loop.V = V;
    loop.iterations = r.iterations;
    loop.threshold = r.threshold;
    loop.line = " it.%3d: E =%14.10lf, T =%12.8lf, G =%12.10lf\n";
    loop.reference_energy = r.reference_energy;
    loop.total_energy = r.total_energy;
    loop.fock = &step;
    loop.domains = r.domains;
    // The callback reads TVVOO and leaves GVVOO, the two records the loop holds in loop.v.
    out = ccs::run_pair_energy_iteration(loop, history, [&] { dcc_residual_lccd_mp2(r); });
    if (!out.converged) ccs::report_not_converged("CCD", out.passes, out.residual, r.threshold);
    ccs::require_converged(out, (std::string(r.word) + " equations").c_str(), r.limit);
    if (run_state.master) {
      std::printf(" Total Energy = %15.8lf\n", *r.total_energy);
      std::fflush(stdout);
    }
    // Has to stay inside the scope: it reuses the residual and scratch records, the DIIS history
    // and the step of the amplitude iteration, and needs converged amplitudes.
    if (r.lambda) lambda_iteration(r, history, step);
  }
  dcc_list_local_doubles(r.TVVOO, r.listing, O, V);
  timers('r');
  return out;
}

void dcc_amplitude_histogram(const char* rec, int slot, int o, int v) {
  const i64 block = i64(v) * v * o;
  long long counts[10] = {};
  std::vector<double> buf(static_cast<std::size_t>(block > 0 ? block : 1));
  for (int j = 0; j < o; ++j) {
    if (!drec_owns(j)) continue;
    rec_read(rec, 8 * drec_block_offset(j, block, o, slot), buf.data(), 8 * block);
    for (i64 k = 0; k < block; ++k) {
      const double t = std::fabs(buf[std::size_t(k)]);
      // The last bin is the default, so an exact zero, for which the logarithm is infinite, lands
      // there; so does a NaN, which fails t > 0.
      int d = 9;
      if (t > 0.0) {
        // 0.03 gives floor(1.52) = 1 and is counted in the row 0.1, so a row holds magnitudes up
        // to its printed value and above a tenth of it. 2.5 gives -1 and is clamped to 0; 1e-12
        // gives 12 and is clamped to 9.
        const double f = std::floor(-std::log10(t));
        d = f < 0.0 ? 0 : (f > 9.0 ? 9 : static_cast<int>(f));
      }
      ++counts[d];
    }
  }
  // Each process has counted only the blocks it owns, so the sum has to precede the printing.
  message(counts, 10, MSG_LONG, 0, '+');
  if (run_state.master) {
    for (int d = 0; d < 10; ++d) std::printf(" %11.9lf %10lld\n", std::pow(10.0, -d), counts[d]);
    std::fflush(stdout);
  }
}

} // namespace talvero
