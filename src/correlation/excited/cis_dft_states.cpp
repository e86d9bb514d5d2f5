// CIS-DFT excited states.
#include "correlation/excited/cis_dft_states.hpp"

#include "analysis/density/density_sets.hpp"
#include "correlation/excited/singles_initial_vectors.hpp"
#include "correlation/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ks/cis_dft_vectors.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimer = "CIS-DFT Energies";
constexpr int kHistory = 5;

// P (u x 4k): per state i the alpha/beta densities of the alpha-excited
// determinant (D0 + Dh + Dp, D0) and of the triplet (D0 + Dp, D0 + Dh).
// Q (2k x k): E_i = 2 E(2i) - E(2i + 1).
void combination_matrices(std::vector<double>& P, std::vector<double>& Q, int k) {
  const int u = 2 * k + 1;
  P.assign(static_cast<std::size_t>(u) * 4 * k, 0.0);
  Q.assign(static_cast<std::size_t>(2 * k) * k, 0.0);
  auto set = [&](int row, int col) { P[static_cast<std::size_t>(col) * u + row] = 1.0; };
  for (int i = 0; i < k; ++i) {
    const int h = 1 + 2 * i, p = 2 + 2 * i;
    for (int r : {0, h, p}) set(r, 4 * i);
    set(0, 4 * i + 1);
    for (int r : {0, p}) set(r, 4 * i + 2);
    for (int r : {0, h}) set(r, 4 * i + 3);
    Q[static_cast<std::size_t>(i) * 2 * k + 2 * i] = 2.0;
    Q[static_cast<std::size_t>(i) * 2 * k + 2 * i + 1] = -1.0;
  }
}

void print_row(const char* label, const double* x, int k) {
  std::printf("%s", label);
  for (int i = 0; i < k; ++i) std::printf(" %15.8lf", x[i]);
  std::printf("\n");
}

} // namespace

void scf_cis_dft_states(const cis_dft_records& names, const cis_dft_settings& s, double* E) {
  const int k = s.states, nocc = s.nocc, nvirt = s.norb - s.nocc;
  const int u = 2 * k + 1;
  const i64 m = static_cast<i64>(nocc) * nvirt;
  const i64 t = static_cast<i64>(s.norb) * (s.norb + 1) / 2;
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');

  std::vector<double> P, Q;
  combination_matrices(P, Q, k);
  // Work of the master: the determinant energies by term and the norms.
  std::vector<double> Eh(2 * k), EJ(2 * k), Ex(2 * k), Ec(2 * k), g(k, 0.0);
  const char* created[] = {rec::cis_A, rec::cis_T, rec::cis_G, rec::cis_D,
                           rec::cis_F, rec::cis_TK, rec::cis_GK};
  if (run_state.master) {
    std::printf("\n\n CIS-DFT Model for Excited States\n");
    const i64 sizes[] = {m, k * m, k * m, u * t, u * t, kHistory * k * m, kHistory * k * m};
    for (int r = 0; r < 7; ++r) rec_alloc(created[r], 8 * sizes[r]);
    std::printf("p:\n");
    out_print_matrix(P.data(), u, 4 * k, 0);
    std::printf("q:\n");
    out_print_matrix(Q.data(), 2 * k, k, 0);
  }
  corr_initial_singles_vectors(rec::cis_T, rec::cis_A, names.energies, names.energies, 0, nocc,
                               nocc, nvirt, nvirt, 1, k, 1);

  const density_set_records sets{names.molecule, names.basis,       names.fit_basis,
                                 names.grid,     rec::cis_F,        rec::cis_D,
                                 names.hamiltonian, names.metric_factor, names.weights};
  const density_set_model model{P.data(), Q.data(), s.base, s.cut, s.functional,
                                u,        2 * k,    k,      s.invert, s.shift};
  int slot = 0, count = 0, done = 0, converged = 0;
  for (int it = 0; it < s.iterations; ++it) {
    done = it + 1;
    scf_cis_state_densities(rec::cis_D, names.orbitals, rec::cis_T, s.norb, nocc, k);
    prop_density_set_energies(sets, model, {E, Eh.data(), EJ.data(), Ex.data(), Ec.data()});
    scf_cis_residuals(rec::cis_F, names.orbitals, rec::cis_T, rec::cis_G, g.data(), s.norb, nocc,
                      k);
    const double seconds = timer_op(kTimer, 't');  // collective
    if (run_state.master) {
      std::printf(" Iteration %2d: time = %7.1lf\n", it, seconds);
      print_row(" E =", E, k);
      print_row(" g =", g.data(), k);
      std::fflush(stdout);
      double gmax = 0.0;
      for (double x : g) gmax = std::fmax(gmax, std::fabs(x));
      converged = gmax <= s.threshold ? 1 : 0;
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged || it + 1 == s.iterations) break;
    scf_cis_diis(rec::cis_T, rec::cis_G, rec::cis_TK, rec::cis_GK, &slot, &count, kHistory,
                 static_cast<int>(k * m));
    scf_cis_update_vectors(rec::cis_T, rec::cis_G, rec::cis_A, nocc, nvirt, k);
  }

  // The last energies of an iteration stopped by its limit are no result
  // (the flag is every process's).
  if (done > 0 && !converged)
    run_stop_not_converged("CIS-DFT states", done, "iterations", "key iterations of the scf group");
  if (run_state.master) {
    for (int i = 0; i < k && done > 0; ++i)
      std::printf(" state %2d: E = %15.8lf, DE = %11.8lf\n", i + 1, E[i], E[i] - s.ground);
    for (int r = 6; r >= 0; --r) rec_free(created[r]);
  }
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

} // namespace talvero
