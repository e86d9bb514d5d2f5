// CIS-DFT excited states.
#include "correlation/excited/cis_dft_states.hpp"

#include "analysis/density/density_sets.hpp"
#include "correlation/excited/singles_initial_vectors.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ks/cis_dft_vectors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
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

// Energies closer than this keep their order (exactly degenerate states
// would swap on rounding).
constexpr double kOrderTolerance = 1e-10;

// A state whose energy rose by more than this (hartree) since its last
// step starts its DIIS history afresh (the depth of scf_cis_diis).
constexpr double kRise = 1e-6;

// Orbital energies closer than this (relative above 1 hartree) form one
// degenerate set: the grid splits a pi pair by far less.
constexpr double kDegenerateOrbitals = 1e-6;

// Master: the order of the states by energy, a state moved below another
// only when it lies lower by more than kOrderTolerance (insertion, so that
// states of equal energy keep their order). Returns whether any moved.
bool energy_order(const std::vector<double>& E, std::vector<int>& order) {
  const int n = static_cast<int>(E.size());
  order.resize(static_cast<std::size_t>(n));
  bool moved = false;
  for (int k = 0; k < n; ++k) {
    int at = k;
    while (at > 0 && E[k] < E[order[at - 1]] - kOrderTolerance) {
      order[at] = order[at - 1];
      --at;
      moved = true;
    }
    order[at] = k;
  }
  return moved;
}

// Master: the blocks of record r, `per` blocks of `width` doubles for each
// state from block `first` on, into the new order of the states.
void reorder_blocks(const char* r, const std::vector<int>& order, i64 width, int per, int first) {
  const i64 n = static_cast<i64>(order.size()), state = per * width;
  std::vector<double> was(static_cast<std::size_t>(n * state)), now(was.size());
  rec_read(r, 8 * first * width, was.data(), 8 * n * state);
  for (i64 k = 0; k < n; ++k)
    std::copy_n(was.begin() + order[k] * state, state, now.begin() + k * state);
  rec_write(r, 8 * first * width, now.data(), 8 * n * state);
}

// The converged set: every asked state's residual at the threshold, and
// every state of the margin as well converged or above the highest asked
// one by more than twice its residual (what further steps may still lower
// it by), so that none of them comes down past the asked ones.
bool converged_set(const std::vector<double>& E, const std::vector<double>& g, int asked,
                   double threshold) {
  for (int k = 0; k < static_cast<int>(E.size()); ++k) {
    const double r = std::fabs(g[k]);
    if (r <= threshold) continue;
    if (k < asked || E[k] - E[asked - 1] <= 2.0 * r) return false;
  }
  return true;
}

// Master: the orbitals of record C (norb columns of norb coefficients)
// into record out, each degenerate set of occupied and of virtual
// orbitals turned to its orientation along the basis functions
// (eig_align_degenerate_vectors). A state's energy is not quadratic in its
// amplitudes, so the stationary state that a start at a pair of orbitals of
// a degenerate set reaches depends on where the eigensolver left them, and
// that orientation changes with the process count: nitrogen STO-3G gave
// its first pair at 0.31186 hartree on one process, 0.31190 on two, and
// carbon monoxide stopped unconverged. Along the basis functions a
// molecule on its symmetry axes starts at pairs of one symmetry of the
// axes (pi_x -> pi_x*, not a mixture of Sigma and Delta), which the steps
// keep. Turning occupied among occupied and virtual among virtual orbitals
// leaves the ground state unchanged.
void aligned_orbitals(const char* C, const char* e, const char* out, int norb, int nocc) {
  const i64 n = norb;
  std::vector<double> c(static_cast<std::size_t>(n * n)), w(static_cast<std::size_t>(n));
  rec_read(C, 0, c.data(), 8 * n * n);
  rec_read(e, 0, w.data(), 8 * n);
  eig_align_degenerate_vectors(c.data(), w.data(), norb, nocc, kDegenerateOrbitals);
  eig_align_degenerate_vectors(c.data() + n * nocc, w.data() + nocc, norb, norb - nocc,
                               kDegenerateOrbitals);
  rec_write(out, 0, c.data(), 8 * n * n);
}

} // namespace

// The iterations follow more states than asked from unit vectors at the
// smallest orbital-energy differences (the margin of the shared Davidson
// start, a degenerate set at its end whole) and keep them in order of
// energy. Each state is stationary among the vectors orthogonal to the
// states below it, so a vector whose energy falls below a lower one's
// changes places with it: in the order of their differences the e' ->
// a2'' pair of CH3+, split by the functional, came upper member first, and
// water STO-3G listed its third state second; a state whose difference lay
// above the asked ones was left out. After a change of places the
// residuals are formed again and the DIIS history changes places with the
// states (CH3+ 6-31G, eight states: 22 iterations, 29 with a restart);
// each state takes DIIS weights of its own, over a history that starts
// afresh when its energy rises. The lowest `states` are the result.
void scf_cis_dft_states(const cis_dft_records& names, const cis_dft_settings& s, double* E) {
  const int N = s.states, nocc = s.nocc, nvirt = s.norb - s.nocc;
  const int k = corr_singles_followed_roots(names.energies, names.energies, 0, nocc, nocc, nvirt,
                                            nvirt, 1, N);
  const int u = 2 * k + 1;
  const i64 m = static_cast<i64>(nocc) * nvirt;
  const i64 t = static_cast<i64>(s.norb) * (s.norb + 1) / 2;
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');

  std::vector<double> P, Q;
  combination_matrices(P, Q, k);
  // Work of the master: the state energies, the determinant energies by
  // term and the norms.
  std::vector<double> Es(k, 0.0), Eh(2 * k), EJ(2 * k), Ex(2 * k), Ec(2 * k), g(k, 0.0);
  std::vector<int> order, depth(static_cast<std::size_t>(k), 0);
  std::vector<double> Eprev(static_cast<std::size_t>(k), std::numeric_limits<double>::infinity());
  const char* created[] = {rec::cis_A,  rec::cis_T,  rec::cis_G, rec::cis_D,
                           rec::cis_F,  rec::cis_TK, rec::cis_GK, rec::cis_C};
  if (run_state.master) {
    std::printf("\n\n CIS-DFT Model for Excited States\n");
    const i64 sizes[] = {m,     k * m, k * m, u * t, u * t, kHistory * k * m, kHistory * k * m,
                         i64{s.norb} * s.norb};
    for (int r = 0; r < 8; ++r) rec_alloc(created[r], 8 * sizes[r]);
    aligned_orbitals(names.orbitals, names.energies, rec::cis_C, s.norb, nocc);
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
    scf_cis_state_densities(rec::cis_D, rec::cis_C, rec::cis_T, s.norb, nocc, k);
    prop_density_set_energies(sets, model, {Es.data(), Eh.data(), EJ.data(), Ex.data(), Ec.data()});
    scf_cis_residuals(rec::cis_F, rec::cis_C, rec::cis_T, rec::cis_G, g.data(), s.norb, nocc,
                      k);
    // States out of order change places (vectors and Fock matrices); their
    // residuals are formed again against the new lower states.
    int moved = run_state.master && energy_order(Es, order) ? 1 : 0;
    message(&moved, 1, MSG_INT, 0, 'b');
    if (moved) {
      if (run_state.master) {
        reorder_blocks(rec::cis_T, order, m, 1, 0);
        reorder_blocks(rec::cis_F, order, t, 2, 1);
        for (int q = 0; q < std::min(count, kHistory); ++q) {
          reorder_blocks(rec::cis_TK, order, m, 1, q * k);
          reorder_blocks(rec::cis_GK, order, m, 1, q * k);
        }
        const std::vector<double> was = Es, before = Eprev;
        const std::vector<int> held = depth;
        for (int i = 0; i < k; ++i) {
          Es[i] = was[order[i]];
          Eprev[i] = before[order[i]];
          depth[i] = held[order[i]];
        }
      }
      scf_cis_residuals(rec::cis_F, rec::cis_C, rec::cis_T, rec::cis_G, g.data(), s.norb,
                        nocc, k);
    }
    const double seconds = timer_op(kTimer, 't');  // collective
    if (run_state.master) {
      std::printf(" Iteration %2d: time = %7.1lf\n", it, seconds);
      print_row(" E =", Es.data(), k);
      print_row(" g =", g.data(), k);
      std::fflush(stdout);
      converged = converged_set(Es, g, N, s.threshold) ? 1 : 0;
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged || it + 1 == s.iterations) break;
    // A state whose energy rose takes the plain step (DIIS depth 1) and
    // builds its history again from the point that step reaches (depth 0
    // now, 1 at the next step): DIIS goes to any stationary point, and in a
    // set of near-degenerate states it led the sixth state of CH3+ 6-31G
    // up towards a saddle point against its steps, 1e-3 from convergence
    // at the iteration limit; kept in the history, the point that rose
    // pulled the states of CH4 6-31G back to it every second step. The
    // steps alone lead down.
    if (run_state.master) {
      for (int i = 0; i < k; ++i) {
        depth[i] = Es[i] > Eprev[i] + kRise ? 0 : std::min(depth[i] + 1, kHistory);
        Eprev[i] = Es[i];
      }
    }
    scf_cis_diis(rec::cis_T, rec::cis_G, rec::cis_TK, rec::cis_GK, &slot, &count, kHistory,
                 static_cast<int>(k * m), k, depth);
    scf_cis_update_vectors(rec::cis_T, rec::cis_G, rec::cis_A, nocc, nvirt, k);
  }

  // The last energies of an iteration stopped by its limit are no result
  // (the flag is every process's).
  if (done > 0 && !converged)
    run_stop_not_converged("CIS-DFT states", done, "iterations", "key iterations of the scf group");
  if (run_state.master) {
    for (int i = 0; i < N && done > 0; ++i) {
      E[i] = Es[i];
      std::printf(" state %2d: E = %15.8lf, DE = %11.8lf\n", i + 1, E[i], E[i] - s.ground);
    }
    for (int r = 7; r >= 0; --r) rec_free(created[r]);
  }
  timer_op(kTimer, '+');
  timer_op(kTimer, 'r');
}

} // namespace talvero
