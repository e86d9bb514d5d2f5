// TDDFT excited states.
#include "correlation/excited/tddft_states.hpp"

#include "correlation/excited/davidson_step.hpp"
#include "correlation/excited/singles_initial_vectors.hpp"
#include "correlation/excited/tddft_gradient.hpp"
#include "correlation/excited/tddft_kernels.hpp"
#include "correlation/excited/tddft_response.hpp"
#include "correlation/record_names.hpp"
#include "dft/basis_values/grid_value_cache.hpp"
#include "integrals/coulomb_fit/fit_integral_store.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/report_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimersStates[] = {"Excitation Energies", "Coulomb-type Integrals",
                                   "Numerical Integration", "Matrix Multiply"};

void timers_states(int op) {
  for (const char* t : kTimersStates) timer_op(t, op);
}

// Master: the state lines and the spectrum table.
void print_states(const double* omega, const double* R, double e_ref, int K) {
  for (int s = 0; s < K; ++s)
    std::printf(" state %4d: E = %15.8lf, DE = %9.6lf, R = %9.6lf,%9.6lf,%9.6lf\n", s + 1,
                e_ref + omega[s], omega[s], R[3 * s], R[3 * s + 1], R[3 * s + 2]);
  const char* rule = " +-------+-------------------+------------+-------------+------------+";
  std::printf("\n Electronic Spectrum:\n%s\n"
              " | state | excitation energy | wavelength | transition  | oscillator |\n"
              " | no.   |    (au)     (ev)  |    (nm)    | moment (au) | strength   |\n%s",
              rule, rule);
  for (int s = 0; s < K; ++s) {
    const double w = omega[s];
    const double r = std::sqrt(R[3 * s] * R[3 * s] + R[3 * s + 1] * R[3 * s + 1] +
                               R[3 * s + 2] * R[3 * s + 2]);
    std::printf("\n | %5d | %8.5lf %8.4lf | %s |  %10.6lf | %10.6lf |", s + 1, w,
                w * 27.211652, out_wavelength_field(w, 10, 5).c_str(), r, 2.0 / 3.0 * w * r * r);
  }
  std::printf("\n%s\n", rule);
  std::fflush(stdout);
}

// Keeps the ground-state kernels, opens the fit-integral store and the grid
// value cache; the reserve covers a response batch (densities, fit vectors,
// the metric and the grid-walk buffers) with a generous margin.
void keep_response_data(corr_tddft_response_data& d, grid_xc_kernel_keep& keep,
                        const scf_data_rec& scf, int K) {
  const i64 n = d.basis->nf, nfit = d.fit->nf;
  const i64 reserve =
      (i64{128} << 20) + 128 * (n * n + nfit * nfit) + 64 * i64{K} * (n * n + nfit);
  // The kernels first (a few hundred bytes per point, each saving a
  // functional evaluation): this process's share of the points with room for
  // uneven shells, up to half of what is left beyond the reserve.
  keep.capacity = grid_xc_kernel_keep_capacity(d.grid, reserve);
  if (keep.capacity > 0) {
    keep.data = mem_take_doubles(keep.capacity * grid_xc_kernel_keep_len);
    d.keep = &keep;
  }
  int2e_coulomb_fit_store_open(d.basis, d.fit, scf.cutij[0], reserve);
  grid_value_cache_open(reserve);
}

} // namespace

namespace {

// Collective. The iteration stops at its subspace limit Kmax even with
// roots still above the threshold: those are named, and a selected state
// that is not converged stops the run rather than hand on its energy.
// The roots past the K states asked (converged so that none below state K is
// left out) are named as such.
void report_open_states(std::vector<double>& g, int K, int open, int Kmax, int selected,
                        double threshold) {
  message(&open, 1, MSG_INT, 0, 'b');
  if (open == 0) return;
  message(g.data(), static_cast<int>(g.size()), MSG_DOUBLE, 0, 'b');
  if (run_state.master) {
    for (std::size_t k = 0; k < g.size(); ++k)
      if (!(g[k] < threshold))
        std::printf(" TDDFT %s %zu not converged: residual %.1e after the subspace limit"
                    " Kmax = %d\n",
                    static_cast<int>(k) < K ? "state" : "root (above the states asked)", k + 1,
                    g[k], Kmax);
    std::fflush(stdout);
  }
  if (!(g[static_cast<std::size_t>(selected)] < threshold)) {
    if (run_state.master)
      std::printf("\n TDDFT: the selected state %d is not converged; ask for more states"
                  " (state=N,...) or a looser convergence\n",
                  selected + 1);
    run_stop_all();
  }
}

// Collective. The response is formed with the square roots of the orbital
// gaps e_a - e_i: a reference whose lowest virtual orbital does not lie
// above its highest occupied one (of either spin) has no TDDFT states, and
// the run stops rather than hand on a result that is not a number.
void stop_unless_gaps_positive(const scf_data_rec& scf, bool closed) {
  int bad = 0;
  if (run_state.master) {
    const int n = scf.nbasis;
    std::vector<double> e(n);
    for (int q = 0; q < (closed ? 1 : 2) && !bad; ++q) {
      const int no = q == 0 ? scf.na : scf.nb;
      if (no == 0 || no == n) continue;
      rec_read(q == 0 ? rec::ea : rec::eb, 0, e.data(), 8 * i64{n});
      if (e[no] - e[no - 1] > 0.0) continue;
      const char* spin = closed ? "" : q == 0 ? "a" : "b";
      std::printf("\n TDDFT needs positive orbital gaps: the lowest virtual orbital %d%s"
                  " (%.6lf) does not lie above the highest occupied one %d%s (%.6lf)\n",
                  no + 1, spin, e[no], no, spin, e[no - 1]);
      std::fflush(stdout);
      bad = 1;
    }
  }
  message(&bad, 1, MSG_INT, 0, 'b');
  if (bad) run_stop_all();
}

} // namespace

double corr_tddft_excited_states(const corr_tddft_inputs& in) {
  const scf_data_rec& scf = *in.scf;
  const bool closed = scf.restrict_ != 0;
  if (closed && scf.na != scf.nb) {
    if (run_state.master)
      std::printf("\n TDDFT takes closed-shell or unrestricted references, not restricted"
                  " open-shell ones; set restrict=0 in $scf\n");
    run_stop_all();
  }
  stop_unless_gaps_positive(scf, closed);
  const int n = scf.nbasis, Na = scf.na, Nb = scf.nb, K = in.states;
  const int nva = n - Na, nvb = n - Nb;
  const i64 La = i64{Na} * nva, Lb = closed ? La : i64{Nb} * nvb;
  const i64 L = closed ? La : La + Lb;
  // More roots converged than states and more start vectors than roots, so
  // that no state below the highest one asked is left out; the K lowest
  // roots are the states.
  const corr_davidson_start start =
      corr_singles_start_plan(rec::ea, rec::eb, 0, Na, Nb, nva, nvb, closed ? 1 : 0, K);
  const int M = start.vectors, Rn = start.roots;
  const int Kmax = static_cast<int>(std::min<i64>(L, M + i64{Rn} * (scf.iterations[0] + 1)));
  const int B = std::min(Rn, closed ? 20 : 10);
  const i64 U = i64{n} * (n + 1) / 2;
  if (run_state.master) {
    std::printf("\n\n Time-Dependent Density Functional Theory for Excited States:\n"
                " Na = %3d, Nb = %3d, La = %7lld, Lb = %7lld, L = %7lld, Kmax = %3d\n",
                Na, Nb, static_cast<long long>(La), static_cast<long long>(Lb),
                static_cast<long long>(L), Kmax);
  }
  timers_states('0');
  timer_op(kTimersStates[0], '-');
  // The trial record keeps room for one more set of roots behind Kmax.
  const char* records[] = {rec::td_X, rec::td_H, rec::td_E0, rec::td_XK, rec::td_YK,
                           rec::td_Xa, rec::td_Xb, rec::td_Ya, rec::td_Yb};
  if (run_state.master && in.gradient) rec_alloc(rec::td_XI, 8 * L);
  if (run_state.master) {
    const i64 sizes[] = {Rn * L, i64{Kmax} * (Kmax + 1) / 2, L, (Kmax + Rn) * L, (Kmax + Rn) * L,
                         B * U, B * U, B * U, B * U};
    for (int r = 0; r < 9; ++r) rec_alloc(records[r], 8 * std::max<i64>(sizes[r], 1));
  }
  const corr_tddft_space space{rec::Ca, rec::Cb, rec::ea, rec::eb, n, Na, Nb, closed ? 1 : 0};
  corr_initial_singles_vectors(rec::td_XK, rec::td_E0, rec::ea, rec::eb, 0, Na, Nb, nva, nvb,
                               closed ? 1 : 0, M, 1);
  const corr_tddft_response_records rr{rec::Molecule, rec::Basis, rec::Basis2, rec::Grid,
                                       rec::td_Ya,    rec::td_Yb, rec::td_Xa,  rec::td_Xb,
                                       rec::invA,     rec::da,    rec::db,     rec::grid_W};
  corr_tddft_response_settings rs;
  rs.cut = scf.cutij[0];
  rs.shift = scf.vcut[0];
  rs.invert = scf.invert;
  rs.closed = closed ? 1 : 0;
  rs.four = scf.four;
  const corr_davidson_records dr{rec::td_X, rec::td_XK, rec::td_YK, rec::td_E0, rec::td_H};
  const corr_davidson_sizes ds{static_cast<int>(L), Rn, B, 2};
  std::vector<double> omega(Rn, 0.0), g(Rn, 0.0);
  // Every Davidson step repeats the fitted Coulomb builds and the grid walk
  // over the same bases: their three-centre integrals and fit-function
  // values are kept in what the memory stack has left beyond a reserve for
  // the steps' own work.
  corr_tddft_response_data data = corr_tddft_response_open(rr);
  grid_xc_kernel_keep kept_kernels;
  keep_response_data(data, kept_kernels, scf, Rn);
  int k = 0, m = M, t = 0;
  for (;;) {
    for (int first = k; first < k + m; first += B) {
      const int c = std::min(B, k + m - first);
      corr_tddft_trial_densities(space, rec::td_Xa, rec::td_Xb, rec::td_XK, first, c);
      rs.count = c;
      corr_tddft_response_matrices(data, rr, rs, in.functional);
      // The products go to the trial vectors' positions.
      corr_tddft_sigma_vectors(space, rec::td_Ya, rec::td_Yb, rec::td_YK, rec::td_XK, first, c);
    }
    corr_davidson_subspace_step(dr, omega.data(), g.data(), scf.convergence[0], &k, &m, ds);
    if (run_state.master) {
      for (double& w : omega) w = std::sqrt(w);
      std::printf(" iteration %2d: K = %3d\n E = ", t, k);
      for (int s = 0; s < K; ++s) std::printf(" %10.7lf", omega[s]);
      std::printf("\n g = ");
      for (int s = 0; s < K; ++s) std::printf(" %10.7lf", g[s]);
      std::printf("\n");
      std::fflush(stdout);
    }
    // The new vectors are taken while they fit in the subspace limit; the
    // trial records keep room for the roots that the step after them may
    // add. (Stopping as soon as k + m + roots passed Kmax would end a subspace that
    // spans every single excitation one step before it is exact.)
    if (m == 0 || k + m > Kmax) break;
    ++t;
  }
  grid_value_cache_close();
  int2e_coulomb_fit_store_close();
  corr_tddft_response_close(data);
  message(omega.data(), K, MSG_DOUBLE, 0, 'b');
  report_open_states(g, K, m, Kmax, in.selected, scf.convergence[0]);
  std::vector<double> R(3 * K, 0.0);
  corr_tddft_transition_moments(space, rec::Sxyz, rec::td_X, R.data(), omega.data(), K);
  corr_tddft_print_state_excitations(rec::td_X, omega.data(), Na, Nb, nva, nvb, 0.05,
                                     closed ? 1 : 0, K);
  double selected = 0.0;
  if (run_state.master) {
    print_states(omega.data(), R.data(), in.reference_energy, K);
    selected = omega[in.selected];
    if (in.gradient) {
      // The selected vector with the factors of the gradient stage.
      std::vector<double> x(L);
      rec_read(rec::td_X, 8 * in.selected * L, x.data(), 8 * L);
      vec_scale(x.data(), L, std::sqrt(1.0 / selected) * (closed ? 0.7071067811865476 : 1.0));
      rec_write(rec::td_XI, 0, x.data(), 8 * L);
    }
    for (int r = 8; r >= 0; --r) rec_free(records[r]);
  }
  timer_op(kTimersStates[0], '+');
  timers_states('r');
  if (in.gradient) {
    double w = selected;
    message(&w, 1, MSG_DOUBLE, 0, 'b');
    corr_tddft_gradient_stage(scf, in.functional, rr, w, Kmax);
    if (run_state.master) rec_free(rec::td_XI);
  }
  return selected;
}

} // namespace talvero
