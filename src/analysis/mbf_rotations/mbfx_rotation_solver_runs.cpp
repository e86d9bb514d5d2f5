/*
 * Reports the exact orbitals of the Fock matrix and then lets the sub-code choose what is done to
 * the orbital matrix C. One work space is shared by all steps: the prologue fills C with
 * eigenvectors, the chosen run changes C in place, and the reports read C and put energies in e.
 * The energy step also reorders the columns of C, so its position between two solver calls
 * matters. W0 and W1 are scratch that steps overwrite, except where a run keeps a mask in W1. The
 * work pointers are null off the master, but solver and matrix calls outside the master branches
 * are reached by every process, so loop exits decided on the master are sent to the others first.
 */
#include "analysis/mbf_rotations/mbfx_rotation_solver_runs.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_rotations/mbfx_block_selection.hpp"
#include "analysis/mbf_rotations/mbfx_orbital_cg.hpp"
#include "analysis/mbf_rotations/mbfx_orbital_fd_checks.hpp"
#include "analysis/mbf_rotations/mbfx_orbital_newton.hpp"
#include "analysis/mbf_rotations/mbfx_pair_diagnostics.hpp"
#include "analysis/mbf_rotations/mbfx_pair_fit.hpp"
#include "analysis/mbf_rotations/mbfx_rotation_objective.hpp"
#include "analysis/mbf_rotations/mbfx_vector_energies.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kSearchIterations = 8192;
constexpr int kSearchTrials = 12;
constexpr double kSearchTol = 1e-8;
// One eighth of kSearchTol, so the slope along a search direction is brought lower than the
// gradient limit that ends the outer loop.
constexpr double kSearchLineTol = 1.25e-9;
constexpr double kSearchCurvatureFloor = 1e-6;
// Directions are scaled to a largest component of 1, so this is also the largest rotation angle of
// the first trial step.
constexpr double kSearchMaxStep = 0.125;

// The master's work space: W0, W1 and C (n x n each), e (n), and the int
// area I (nblk x n).
struct rotruns_work {
  int n = 0, No = 0, nblk = 0;
  double *area = nullptr, *W0 = nullptr, *W1 = nullptr, *C = nullptr, *e = nullptr;
  int* I = nullptr;
  // Orbitals are stored one after another with n values each, so the virtual ones begin No * n
  // doubles in. Off the master the result stays null instead of being an offset from null.
  double* Cv() const { return C ? C + i64{No} * n : nullptr; }
};

rotruns_work rotruns_take(int n, int No, int nblk) {
  rotruns_work w;
  w.n = n;
  w.No = No;
  w.nblk = nblk;
  // Off the master all pointers stay null, and the identity and copy helpers below do nothing when
  // given null, so they can be called on every process.
  if (!run_state.master) return w;
  const i64 nn = i64{n} * n;
  // The int area lives in the tail of the double area, two ints to a double and rounded up: nblk =
  // 3 and n = 5 need 15 ints, which take 8 doubles, plus one spare.
  w.area = mem_take_doubles(3 * nn + n + (i64{nblk} * n + 1) / 2 + 1);
  w.W0 = w.area;
  w.W1 = w.W0 + nn;
  w.C = w.W1 + nn;
  w.e = w.C + nn;
  w.I = reinterpret_cast<int*>(w.e + n);
  return w;
}

void rotruns_identity(double* C, int n) {
  if (!C) return;
  for (i64 q = 0; q < i64{n} * n; ++q) C[q] = 0.0;
  for (int k = 0; k < n; ++k) C[i64{k} * n + k] = 1.0;
}

void rotruns_copy(double* to, const double* from, i64 len) {
  if (!to) return;
  for (i64 q = 0; q < len; ++q) to[q] = from[q];
}

// Over the first No entries this gives the occupied energy only while e is in ascending order,
// which mbfx_vector_energies establishes for orbitals that a solver has changed.
double rotruns_sum(const double* e, int m) {
  double s = 0.0;
  for (int k = 0; k < m; ++k) s += e[k];
  return s;
}

// Master: "e:", the column numbers and the energies as one row.
void rotruns_print_energies(const double* e, int n) {
  std::printf("e:\n");
  out_print_index_row(1, n, 0);
  out_print_matrix(e, 1, n, 0);
}

// Energies sorted, then the bond analysis of the first m vectors.
void rotruns_close(const double* F, rotruns_work& w, const int* offs, int m) {
  // With m = n the sort brings the lowest No orbitals to the front. With m = No it reorders the
  // occupied columns only and leaves the virtual ones alone. The bond analysis takes the first No
  // columns whatever m is.
  mbfx_vector_energies(F, w.C, w.e, w.n, m);
  mbfx_bond_analysis(F, w.C, offs, w.nblk, w.No, 0);
}

// Prologue: the exact orbitals, E0 and their bond analysis. Returns E0.
double rotruns_prologue(const double* F, rotruns_work& w, const int* offs) {
  const int n = w.n;
  // The eigen-solver destroys its input, so it works on a copy of the packed triangle and F stays
  // intact for the later runs.
  rotruns_copy(w.W0, F, i64{n} * (n + 1) / 2);
  eig_sym_mpi(w.W0, w.C, w.e, n);
  // Only the master gets the real sum. The other processes return 0.0, which does no harm because
  // E0 is used only in master printing.
  double E0 = 0.0;
  if (run_state.master) {
    E0 = rotruns_sum(w.e, w.No);
    std::printf("\n\n E0 = %15.10lf\n", E0);
    rotruns_print_energies(w.e, n);
    std::printf("C:\n");
    out_print_matrix(w.C, n, n, 0);
    std::fflush(stdout);
  }
  mbfx_bond_analysis(F, w.C, offs, w.nblk, w.No, 0);
  return E0;
}

// Closing report of sub-codes 4 and 5: the orbitals against the exact
// occupied energy, their Fock matrix, populations and bond table.
void rotruns_closing_report(const double* F, rotruns_work& w, const int* offs, double E0) {
  const int n = w.n, nblk = w.nblk;
  mbfx_vector_energies(F, w.C, w.e, n, n);
  mat_mult(F, w.C, w.W1, n, n, n, 1.0, 0.0, 0, 1, 1);
  // W1 holds F C, so this product is C^T F C, the Fock matrix in the basis of the orbitals, stored
  // as a packed triangle. It follows the energy sort, so its diagonal is in the order of e.
  mat_mult(w.C, w.W1, w.W0, n, n, n, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    const double E = rotruns_sum(w.e, w.No);
    // dE is zero when the first No orbitals span the exact occupied space, whatever rotation is
    // applied among them.
    std::printf("\n E0 = %16.12lf\n E  = %16.12lf\n dE = %16.12lf\n", E0, E, E - E0);
    std::printf("F:\n");
    out_print_matrix(w.W0, n, 0, 0);
    rotruns_print_energies(w.e, n);
    std::printf("C:\n");
    out_print_matrix(w.C, n, n, 0);
    // W0 is reused here, so the packed Fock matrix has to be printed before this call.
    mbfx_block_column_norms(w.W0, w.C, offs, nblk, n);
    std::printf("p:\n");
    out_print_matrix(w.W0, nblk, n, 0);
  }
  // Builds D = 2 C C^T from the first No columns, as a packed triangle over the basis functions.
  // It overwrites the populations just printed and sits outside the master branches because every
  // process takes part.
  mat_mult(w.C, w.C, w.W0, n, w.No, n, 2.0, 0.0, 1, -1, 0);
  if (run_state.master) {
    mbfx_block_pair_norms(w.W1, w.W0, offs, nblk);
    std::printf("bond:\n");
    // A single block has no pairs, so there is no triangle to print.
    if (nblk > 1) out_print_matrix(w.W1, nblk - 1, 0, 0);
    std::fflush(stdout);
  }
}

// Sub-code 5: conjugate-gradient search over all pair rotations of C for
// the off-diagonal objective, with a secant line search on d.g.
void rotruns_pair_search(const double* F, rotruns_work& w, const int* offs, const double* p) {
  const int n = w.n, nblk = w.nblk;
  // There is one angle for each pair of orbitals, so n = 4 gives m = 6. sm keeps the area sizes
  // nonzero when n = 1 and m = 0.
  const i64 m = i64{n} * (n - 1) / 2, nn = i64{n} * n, sm = m > 0 ? m : 1;
  // g, d, Hd, s (the previous direction, and the trial angles during the
  // line search) and the saved orbitals.
  double* area = mem_take_doubles_master(4 * sm + nn);
  double *g = area, *d = nullptr, *Hd = nullptr, *s = nullptr, *C0 = nullptr;
  if (area) {
    d = g + sm;
    Hd = d + sm;
    s = Hd + sm;
    C0 = s + sm;
  }
  double f = 0.0;
  for (int It = 0; It < kSearchIterations; ++It) {
    mbfx_rot_offdiag_value_grad(&f, g, F, w.C, offs, nblk, p[1], p[2], p[3], n);
    int go = 1;
    double gm = 0.0;
    if (run_state.master) {
      gm = vec_max_abs(g, m);
      std::printf("It=%4d: f=%16.12lf g=%13.10lf\n", It, f, gm);
      std::fflush(stdout);
      // A negative value means converged, while the iteration number is never negative. A gradient
      // of exactly zero also stops here, so the division by gm below has a nonzero divisor.
      go = gm <= kSearchTol ? -1 : It;
    }
    // The other processes have no gradient maximum of their own. Without this broadcast they would
    // stay in the loop and wait in the next collective call after the master had left.
    message(&go, 1, MSG_INT, 0, 'b');
    if (go < 0) break;
    // Starts from steepest descent, scaled so that the largest component is 1 in magnitude.
    if (run_state.master)
      for (i64 q = 0; q < m; ++q) d[q] = -g[q] / gm;
    if (It > 0) {
      // Applies the Hessian at the new orbitals to the previous direction s, which the conjugation
      // below needs. The call is collective, so it stays outside the master branch.
      mbfx_rot_objective_hessvec(Hd, F, w.C, s, offs, nblk, 1.0, p[1], p[2], p[3], n, 0);
      if (run_state.master) {
        const double sHs = vec_dot(s, Hd, m);
        // A direction of zero curvature cannot be conjugated against.
        if (sHs != 0.0) {
          // Removes the part of d that is not conjugate to s. If d.Hs = 0.6 and s.Hs = 2.0, beta
          // is 0.3 and the new product is 0.6 - 0.3 * 2.0 = 0.
          const double beta = vec_dot(d, Hd, m) / sHs;
          for (i64 q = 0; q < m; ++q) d[q] -= beta * s[q];
        }
        // Subtracting beta s changes the scale, so d is brought back to a largest component of 1.
        // Otherwise the step limit would no longer be a limit on the angle.
        const double dm = vec_max_abs(d, m);
        if (dm > 0.0)
          for (i64 q = 0; q < m; ++q) d[q] /= dm;
      }
    }
    // Hd is overwritten with the Hessian applied to the new direction, which supplies the
    // curvature for the first step.
    mbfx_rot_objective_hessvec(Hd, F, w.C, d, offs, nblk, 1.0, p[1], p[2], p[3], n, 0);
    mbfx_secant_search line;
    double t = 0.0;
    if (run_state.master) {
      const double d1 = vec_dot(d, g, m);
      const double c = std::fmax(vec_dot(d, Hd, m), kSearchCurvatureFloor);
      // A Newton step along d, cut to the step limit: slope -0.02 with curvature 0.5 gives 0.04,
      // while curvature 0.1 would give 0.2 and is cut to 0.125. The curvature floor keeps the
      // divisor positive, so the step goes downhill even where the curvature is negative, and a
      // positive slope gives a negative t.
      t = std::fmin(std::fmax(-d1 / c, -kSearchMaxStep), kSearchMaxStep);
      // Each trial starts again from these saved orbitals, because t is measured from the start of
      // the line and not from the last trial.
      rotruns_copy(C0, w.C, nn);
      std::printf(" d = %10.8lf f = %13.10lf g = %11.8lf\n", 0.0, 0.0, d1);
      line.A = {0.0, f, d1};
      line.f0 = f;
    }
    for (int j = 0; j < kSearchTrials; ++j) {
      if (run_state.master) {
        rotruns_copy(w.C, C0, nn);
        // s now holds trial angles and no longer the previous direction. That is allowed because
        // the conjugation has already used it.
        for (i64 q = 0; q < m; ++q) s[q] = t * d[q];
      }
      mat_rotate_by_angles(w.C, w.C, s, n, n, n);
      mbfx_rot_offdiag_value_grad(&f, g, F, w.C, offs, nblk, p[1], p[2], p[3], n);
      int more = 1;
      if (run_state.master) {
        const double dd = vec_dot(d, g, m);
        std::printf(" d = %10.8lf f = %13.10lf g = %11.8lf\n", t, f - line.f0, dd);
        std::fflush(stdout);
        more = std::fabs(dd) <= kSearchLineTol ? 0 : 1;
        // The secant step is asked for only while the slope is still too large. It receives t by
        // address, so the next trial uses the value it leaves there.
        if (more) more = mbfx_secant_next_step(&t, &line, {t, f, dd}) ? 1 : 0;
      }
      // The stop decision is made on the master and has to reach all processes before the next
      // collective rotation.
      message(&more, 1, MSG_INT, 0, 'b');
      if (!more) break;
    }
    // Puts the direction back in place of the trial angles, since the next iteration conjugates
    // against it. C keeps the last trial, and f and g are evaluated afresh at the top of the loop.
    if (run_state.master) rotruns_copy(s, d, m);
  }
  mem_give_master(area);
}

// Sub-code 10: the normalised objective of all orbitals, then passes over
// the occupied ones with the smooth-penalty width z halved each pass.
void rotruns_width_passes(const double* F, rotruns_work& w, const int* offs, const double* p) {
  const int n = w.n, nblk = w.nblk;
  double z = 0.125;
  if (run_state.master) std::printf("\n\n z = %12.10lf\n\n", z);
  // The first stage treats all n orbitals at the starting width. Sorting all of them afterwards
  // puts the lowest No in front for the occupied passes.
  mbfx_norm_objective_newton(F, w.C, offs, nblk, n, 512, 0.0, 1.0, p[0], p[1], p[2], z, 1e-6);
  rotruns_close(F, w, offs, n);
  for (int pass = 0; pass < 16; ++pass) {
    if (run_state.master) std::printf("\n\n z = %12.10lf\n\n", z);
    mbfx_norm_objective_newton(F, w.C, offs, nblk, w.No, 512, 1.0, 0.0, p[0], p[1], p[2], z, 1e-6);
    rotruns_close(F, w, offs, n);
    z = z / 2.0;
    // The test uses the width already halved for the next pass. With p[3] = 0.03 the passes use
    // 0.125, 0.0625 and 0.03125, and the loop ends when z becomes 0.015625. With p[3] = 0 all 16
    // passes run.
    if (p[3] > z) break;
  }
}

// The rotation runs of sub-codes 2 (Newton) and 3 (conjugate gradients):
// occupied, virtual, then all orbitals.
void rotruns_three_sets(const double* F, rotruns_work& w, const int* offs, const double* p,
                        bool newton) {
  const int n = w.n, No = w.No, Nv = n - No, nblk = w.nblk;
  if (newton)
    mbfx_rot_objective_newton(nullptr, w.C, offs, nblk, No, 0, 512, 0.0, p[1], p[2], p[3], 1e-8);
  else
    mbfx_rot_penalty_cg(w.C, offs, nblk, No, p[1], p[2], p[3]);
  // Sorts only the occupied columns, so the virtual ones are still in place for the separate run
  // that follows.
  rotruns_close(F, w, offs, No);
  if (newton)
    mbfx_rot_objective_newton(nullptr, w.Cv(), offs, nblk, Nv, 0, 512, 0.0, p[1], p[2], p[3],
                              1e-8);
  else
    mbfx_rot_penalty_cg(w.Cv(), offs, nblk, Nv, p[1], p[2], p[3]);
  // Sorts both sets together, so a column may cross the boundary between them. The final run
  // therefore starts with the lowest No orbitals in front.
  mbfx_vector_energies(F, w.C, w.e, n, n);
  mbfx_bond_analysis(F, w.C, offs, nblk, n, 0);
  if (newton)
    mbfx_rot_objective_newton(F, w.C, offs, nblk, n, No, 512, 0.0, p[1], p[2], p[3], 1e-8);
  else
    mbfx_rot_objective_cg(F, w.C, offs, nblk, n, No, 8192, 0.0, p[1], p[2], p[3], 1e-8);
  rotruns_close(F, w, offs, n);
  // rotruns_close has printed the table for the first No orbitals, and this adds the one for all
  // n.
  mbfx_bond_analysis(F, w.C, offs, nblk, n, 0);
}

} // namespace

void mbfx_rotation_solver_runs(const double* F, const int* offs, const double* penalty, int No,
                               int nblk, int k) {
  const int n = offs[nblk];
  const double* p = penalty;
  rotruns_work w = rotruns_take(n, No, nblk);
  // Runs before the switch, so sub-codes 0, 2, 3, 7, 8 and 14 start from the exact orbitals. The
  // others that are handled replace C with the identity first.
  const double E0 = rotruns_prologue(F, w, offs);
  const bool master = run_state.master != 0;
  switch (k) {
  case 0:
    mbfx_rot_objective_fd_check(F, w.C, offs, nblk, n, No, 1.0, p[1], p[2], p[3]);
    break;
  case 2:
    rotruns_three_sets(F, w, offs, p, true);
    break;
  case 3:
    rotruns_three_sets(F, w, offs, p, false);
    break;
  case 4:
    rotruns_identity(w.C, n);
    mbfx_rot_objective_newton(F, w.C, offs, nblk, n, 0, 512, 1.0, p[1], p[2], p[3], 1e-8);
    rotruns_closing_report(F, w, offs, E0);
    break;
  case 5:
    rotruns_identity(w.C, n);
    rotruns_pair_search(F, w, offs, p);
    rotruns_closing_report(F, w, offs, E0);
    break;
  case 7:
    mbfx_norm_objective_fd_check(F, w.C, offs, nblk, No, 1.0, 0.125, p[0], p[1], p[2], p[3]);
    break;
  case 8:
    mbfx_norm_objective_fd_check(F, w.C, offs, nblk, No, 1.0, -1.0, p[0], p[1], p[2], p[3]);
    break;
  case 9:
    rotruns_identity(w.C, n);
    mbfx_norm_objective_newton(F, w.C, offs, nblk, n, 512, 0.0, 1.0, p[0], p[1], p[2], p[3], 1e-6);
    // The sort between the two stages decides which No columns the second, occupied stage works
    // on.
    rotruns_close(F, w, offs, n);
    mbfx_norm_objective_newton(F, w.C, offs, nblk, No, 512, 1.0, 0.0, p[0], p[1], p[2], p[3],
                               1e-6);
    mbfx_bond_analysis(F, w.C, offs, nblk, No, 0);
    break;
  case 10:
    rotruns_identity(w.C, n);
    rotruns_width_passes(F, w, offs, p);
    break;
  case 11:
    rotruns_identity(w.C, n);
    mbfx_norm_objective_cg(F, w.C, nullptr, offs, nblk, n, 4096, 0.0, 1.0, p[0], p[1], p[2], p[3],
                           1e-6);
    rotruns_close(F, w, offs, n);
    mbfx_norm_objective_cg(F, w.C, nullptr, offs, nblk, No, 8192, 1.0, 0.0, p[0], p[1], p[2],
                           p[3], 1e-6);
    rotruns_close(F, w, offs, No);
    mbfx_norm_block_deletion_scan(F, w.C, offs, nblk, No, 1.0, 0.0, p[0], p[1], 0.0, 0.0, 0.01);
    break;
  case 12:
    rotruns_identity(w.C, n);
    // W1 carries the mask into the solver call below, so it must not be used as scratch in
    // between.
    if (master) mbfx_function_coupling_mask(w.W1, F, offs, nblk, 0.03125);
    mbfx_norm_objective_cg(F, w.C, w.W1, offs, nblk, n, 4096, 0.0, 1.0, p[0], 0.0, 0.0, 0.0, 1e-6);
    mbfx_vector_energies(F, w.C, w.e, n, n);
    mbfx_bond_analysis(F, w.C, offs, nblk, n, 0);
    // The mask is rebuilt from the sorted orbitals of the first stage, replacing the one derived
    // from F.
    if (master) mbfx_vector_block_mask(w.W1, w.C, offs, nblk, n, 1e-10);
    mbfx_norm_objective_cg(F, w.C, w.W1, offs, nblk, No, 4096, 1.0, 0.0, p[0], p[1], p[2], p[3],
                           1e-6);
    mbfx_vector_energies(F, w.C, w.e, n, No);
    mbfx_bond_analysis(F, w.C, offs, nblk, No, 1);
    break;
  case 14:
    mbfx_norm_objective_cg(F, w.C, nullptr, offs, nblk, No, 8192, 1.0, -1.0, p[0], p[1], p[2],
                           p[3], 1e-6);
    mbfx_vector_energies(F, w.C, w.e, n, No);
    mbfx_bond_analysis(F, w.C, offs, nblk, No, 1);
    break;
  case 16:
    // The pair fit runs on the master alone, and the other processes join again at the collective
    // closing step.
    if (master) {
      mbfx_block_coupling_mask(w.I, F, offs, nblk, 0.0625);
      std::printf("\ni:\n");
      out_print_int_matrix(w.I, nblk, n, 0);
      rotruns_identity(w.C, n);
      mbfx_pair_fit(F, w.C, offs, w.I, nblk, n);
    }
    rotruns_close(F, w, offs, n);
    break;
  case 32:
    if (master) {
      rotruns_identity(w.C, n);
      // F is const, so the diagnostics are handed a copy of the packed triangle in W1.
      rotruns_copy(w.W1, F, i64{n} * (n + 1) / 2);
      mbfx_pair_diagnostics(w.W1, w.C, w.e, offs, nblk);
    }
    break;
  default:
    break;
  }
  if (master) std::fflush(stdout);
  mem_give_master(w.area);
}

} // namespace talvero
