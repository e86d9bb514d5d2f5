// Density-model analysis: the model runs by sub-code. Calls made by every
// process are the collective solvers (their data on the master); every
// other step runs on the master alone, whose work arrays are the only ones.
#include "analysis/mbf_density/blockden_reports.hpp"
#include "analysis/mbf_density/dmodel_analysis.hpp"
#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/mbfx_packed_model.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "analysis/mbf_fock/oos_block_energy.hpp"
#include "analysis/mbf_fock/oos_block_fit_checks.hpp"
#include "analysis/mbf_fock/oos_fit_common.hpp"
#include "analysis/mbf_fock/oos_gauss_newton.hpp"
#include "analysis/mbf_fock/oos_matrix_fit.hpp"
#include "analysis/mbf_fock/oos_model_checks.hpp"
#include "analysis/mbf_fock/oos_packed_fit.hpp"
#include "analysis/mbf_fock/oos_penalty_iteration.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "analysis/mbf_fock/oos_trace_target_chain.hpp"
#include "analysis/mbf_fock/oos_trace_target_fit.hpp"
#include "analysis/mbf_models/den_energy_minimize.hpp"
#include "analysis/mbf_models/eigfit_checks.hpp"
#include "analysis/mbf_models/eigfit_newton.hpp"
#include "analysis/mbf_models/idem_cg_solver.hpp"
#include "analysis/mbf_models/idem_direct.hpp"
#include "analysis/mbf_models/idem_dual_minimize.hpp"
#include "analysis/mbf_models/idem_dual_model.hpp"
#include "analysis/mbf_models/idem_multiplier_fit.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Powers of two as hexadecimal literals, so they are exact: 0x1p-10 is about 9.8e-4, 0x1p-24 about
// 6.0e-8 and 0x1p-40 about 9.1e-13.
constexpr double kTol10 = 0x1p-10, kTol12 = 0x1p-12, kTol20 = 0x1p-20, kTol24 = 0x1p-24,
                 kTol32 = 0x1p-32, kTol40 = 0x1p-40;

bool is_master() { return run_state.master != 0; }

// Callers pass a null U when their model has only the orbital values av and no block matrices.
void print_blocks(const DmodelWork& w, const double* U) {
  oos_print_fit_blocks(U, w.av, w.offs, w.G);
  std::fflush(stdout);
}

// Overwrites the reference indices in w.bond. The closing comparison does not depend on them, as
// it is given D and D0.
void print_bonds(const DmodelWork& w) {
  oos_block_bond_indices(w.bond, w.D, w.offs, w.G);
  std::printf("bond:\n");
  out_print_matrix(w.bond, w.G - 1, 0, 6);
}

void print_matrix(const char* label, const double* M, int n) {
  std::printf("%s\n", label);
  out_print_matrix(M, n, 0, 6);
}

void print_energy(const DmodelWork& w, const double* D) {
  const double E = mat_trace_product(w.F, D, w.n, 0, 0);
  std::printf("  E = %15.8lf\n", E);
  std::printf(" dE = %15.8lf\n", E - w.E0);
}

// Blocks lie one after another, each as a full nb x nb square. Sizes 2 and 1 give Nc = 5 with ones
// at positions 0, 3 and 4.
void set_identity_blocks(const DmodelWork& w) {
  vec_fill(w.U, w.Nc, 0.0);
  i64 at = 0;
  for (int b = 0; b < w.G; ++b) {
    const i64 nb = w.offs[b + 1] - w.offs[b];
    for (i64 i = 0; i < nb; ++i) w.U[at + i * nb + i] = 1.0;
    at += nb * nb;
  }
}

// out and in may be the same array, as in the effective-energy run, because each element is read
// before it is written.
void negate_copy(double* out, const double* in, i64 len) {
  for (i64 k = 0; k < len; ++k) out[k] = -in[k];
}

// The target is whatever w.D holds at the call: the reference projector when nothing has changed
// D, or the minimised density in the density-functional run. The fitted blocks and values are left
// in U and av.
void fit_block_model(DmodelWork& w, int maxit) {
  oos_denominator_fit_solve(w.D, w.F, w.U, w.av, w.offs, w.G, kTol24, maxit);
}

// Sub-code 0 (master alone): random start, derivative check of the fit.
void run_fit_check(DmodelWork& w) {
  if (!is_master()) return;
  // Shifts each entry by up to 1/16 either way; a draw of 0.75 adds 0.03125. This moves the check
  // away from the symmetric start of identity blocks and equal widths. The entries of U are drawn
  // before those of av, so the order of the loops fixes which draw goes where.
  for (i64 k = 0; k < w.Nc; ++k) w.U[k] += (spf_random_uniform48(0) - 0.5) / 8.0;
  for (int k = 0; k < w.n; ++k) w.av[k] += (spf_random_uniform48(0) - 0.5) / 8.0;
  oos_denominator_fit_check(w.D, w.F, w.U, w.av, w.offs, w.G);
}

// Sub-code 1: block model fitted to the reference, its density rebuilt.
void run_fit(DmodelWork& w) {
  fit_block_model(w, 128);
  if (!is_master()) return;
  print_blocks(w, w.U);
  // D was the target of the fit and is replaced here by the model's own density, so the bonds and
  // the matrix printed next belong to the model. The reference remains in D0.
  mbfx_block_denominator_density(w.D, w.F, w.q, w.U, w.av, w.offs, w.G);
  print_bonds(w);
  print_matrix("D:", w.D, w.n);
}

// Sub-codes 12 - 15: density-functional minimisation, then the fit.
void run_density_functional(DmodelWork& w) {
  // t & 3 turns sub-codes 12 to 15 into modes 0 to 3. The single weight w0 is passed for both
  // weight arguments, as in the check of sub-codes 8 to 11.
  oos_density_penalty_solve(w.D, w.F, w.q, w.offs, w.t & 3, w.G, 128, w.w0, w.w0, kTol24);
  if (is_master()) {
    const double E = mat_trace_product(w.F, w.D, w.n, 0, 0);
    const double Nd = mat_trace(w.D, w.n, 0);
    std::printf("  N = %15.8lf\n", Nd);
    std::printf(" dN = %15.8lf\n", Nd - w.N);
    std::printf("  E = %15.8lf\n", E);
    std::printf(" dE = %15.8lf\n", E - w.E0);
    // From here q holds the charges of the minimised density; the reference charges are still in
    // q0.
    oos_block_traces_packed(w.q, w.D, w.offs, w.G);
    std::printf("q:\n");
    out_print_matrix(w.q, w.G, 1, 0);
    print_bonds(w);
    std::fflush(stdout);
  }
  // Fits the blocks to the minimised D, not to the reference, so it has to follow the
  // minimisation.
  fit_block_model(w, 1024);
  if (is_master()) print_blocks(w, w.U);
}

// Sub-codes 32, 33: fit, then the residual checks over the block matrices
// and over the rotation angles (t & 1: the residual's representation).
void run_residual_checks(DmodelWork& w) {
  fit_block_model(w, 128);
  if (!is_master()) return;
  oos_residual_deriv_check(w.U, w.av, w.F, w.q, w.offs, w.G, w.t & 1);
  oos_residual_derivs_check(w.U, w.av, w.F, w.q, w.offs, w.G, w.t & 1);
}

// Sub-codes 36 - 39: orbital-value fits, then the idempotency fit of the
// rotation or packed-block model.
void run_orbital_value_fit(DmodelWork& w) {
  const bool total = (w.t & 1) != 0;
  // The even sub-codes 36 and 38 prescribe one trace per block through q. The odd ones, 37 and 39,
  // pass null and hold only the total N.
  const double* T = total ? nullptr : w.q;
  oos_gauss_newton_fit(w.av, w.F, nullptr, nullptr, T, w.offs, w.N, 0.0, kTol24, w.G, 1, 1024, 1);
  // Works on the same av as the call before; the density below is built from the values this
  // second call leaves.
  oos_gauss_newton_fit(w.av, w.F, nullptr, nullptr, T, w.offs, w.N, 0.0, kTol24, w.G, 2, 1024, 1);
  if (is_master()) {
    if (total)
      mbfx_block_denominator_fixed_trace(w.D, w.F, w.av, nullptr, nullptr, w.offs, w.N, w.G, 1);
    else
      mbfx_block_eigenbasis_fixed_trace(w.D, w.F, w.q, w.av, w.offs, w.G);
  }
  // Stands outside the master branches because every process has to enter it. The same holds for
  // the other spectrum and solver calls in these runs.
  oos_occupation_spectrum(w.D, w.n, w.No, 1);
  if (is_master()) print_blocks(w, w.U);
  // Bit 1 of the sub-code picks the second stage: 36 and 37 refine the rotations U with av, 38 and
  // 39 fit packed blocks Dq.
  if ((w.t & 2) == 0) {
    oos_newton_rotation_solve(w.U, w.av, w.F, T, w.offs, w.G, w.N, 0.0, kTol24, 1, 1024, 1);
    if (is_master()) {
      print_blocks(w, w.U);
      if (total)
        mbfx_block_denominator_density_global(w.D, w.F, w.U, w.av, w.offs, w.G, w.N, 1);
      else
        mbfx_block_denominator_density(w.D, w.F, w.q, w.U, w.av, w.offs, w.G);
    }
  } else {
    // The packed fit works on Dq, so Dq is first filled from the current U and av. That fit is
    // given the total N only, for 38 as well as 39.
    if (is_master()) mbfx_block_spectral_sum(w.Dq, w.U, w.av, w.offs, w.G);
    oos_kron_fit_solve(w.Dq, w.F, w.offs, w.G, 1024, 1, w.N, kTol24);
    if (is_master()) {
      mbfx_print_packed_blocks(w.Dq, w.offs, w.G);
      oos_packed_block_density(w.D, w.F, w.Dq, nullptr, w.offs, w.G, w.N, 1);
    }
  }
  oos_occupation_spectrum(w.D, w.n, w.No, 1);
  if (is_master()) oos_density_model_compare(w);
}

// Sub-codes 48 - 55: orbital values with the pair switch, then the
// effective matrix of the denominator energy (t & 7 its terms).
void run_effective_energy(DmodelWork& w) {
  // Sub-codes 48 to 55 give levels 0 to 7.
  const int level = w.t & 7;
  oos_gauss_newton_fit(w.av, w.F, w.z, w.y, nullptr, w.offs, w.N, 0.0, kTol24, w.G, 0, 1024, 1);
  if (is_master()) {
    // Only the first value is printed after this first stage; the full list follows after the
    // second one.
    std::printf("a=%11.8lf\n", w.av[0]);
    std::fflush(stdout);
  }
  oos_gauss_newton_fit(w.av, w.F, w.z, w.y, nullptr, w.offs, w.N, 0.0, kTol24, w.G, 1, 1024, 1);
  if (is_master()) {
    print_blocks(w, nullptr);
    mbfx_block_denominator_fixed_trace(w.D, w.F, w.av, w.z, w.y, w.offs, w.N, w.G, 1);
    // The density is formed first and then multiplied pairwise by the switch z, so the spectrum
    // below is that of the switched density.
    mbfx_scale_block_pairs(w.D, w.z, w.offs, 1, w.G);
  }
  oos_occupation_spectrum(w.D, w.n, w.No, 1);
  if (is_master()) {
    // A starts as minus the density formed with -1 as the last argument. It is not multiplied by
    // z, unlike D above.
    mbfx_block_denominator_fixed_trace(w.A, w.F, w.av, w.z, w.y, w.offs, w.N, w.G, -1);
    negate_copy(w.A, w.A, w.P);
    // At 1/2 a penalty of the form sum (e_a - 1/2)^2, as in the denominator energy model, is zero.
    // The orbital values fitted to F are dropped, since A and not F is the matrix from here on.
    vec_fill(w.av, w.n, 0.5);
  }
  oos_denominator_energy_minimize(w.D, w.A, w.F, w.av, w.z, w.y, w.N, w.w0, 1.0 / 64, 1.0 / 32,
                                  kTol24, kTol20, w.offs, w.G, 1, level, 1024, 32);
  if (is_master()) {
    print_blocks(w, nullptr);
    print_energy(w, w.D);
    std::printf(" dN = %15.8lf\n", mat_trace(w.D, w.n, 0) - w.N);
    std::fflush(stdout);
  }
  oos_occupation_spectrum(w.D, w.n, w.No, 1);
  if (is_master()) {
    oos_block_charge_compare(w.D, w.D0, w.offs, w.G);
    oos_block_bond_compare(w.D, w.D0, w.offs, w.G);
  }
  // Reached by sub-code 50 only.
  if (level == 2) {
    // Refits against the previous result as the measuring matrix.
    for (int pass = 0; pass < 4; ++pass) {
      // Each pass measures against the A of the pass before. The copy is needed because A itself
      // changes during the minimisation while the measuring matrix has to stay fixed.
      if (is_master()) vec_copy(w.A2, w.A, w.P);
      // Same call as above with A2 in place of F, the level fixed at 2 and both tolerances
      // tightened, to 2^-40 and 2^-32.
      oos_denominator_energy_minimize(w.D, w.A, w.A2, w.av, w.z, w.y, w.N, w.w0, 1.0 / 64,
                                      1.0 / 32, kTol40, kTol32, w.offs, w.G, 1, 2, 1024, 32);
      oos_occupation_spectrum(w.D, w.n, w.No, 1);
    }
  }
  if (is_master()) oos_density_model_compare(w);
}

// Sub-codes 63 - 67, 72, 73 start with the fit and the rotation solve.
void fit_rotations(DmodelWork& w, const double* T, int mode) {
  // Gives the rotation solve its starting U and av, fitted to the reference projector that D still
  // holds.
  fit_block_model(w, 1024);
  oos_newton_rotation_solve(w.U, w.av, w.F, T, w.offs, w.G, T ? 0.0 : w.N, 0.0, kTol24, mode,
                            1024, 1);
}

// Sub-codes 63 - 67: checks of the charge responses, or the charge fit.
void run_charge_models(DmodelWork& w) {
  // Sub-codes 64 and 66 give mode 0; 63, 65 and 67 give mode 1.
  const int mode = w.t == 63 ? 1 : (w.t & 1);
  fit_rotations(w, w.q, mode);
  if (w.t == 63) {
    // This check runs on the master alone, while the chain check after it is entered by every
    // process. Sub-code 63 then ends without printing the blocks.
    if (is_master()) oos_density_dot_check(w.U, w.av, w.F, w.q, w.offs, w.G);
    oos_trace_target_chain_check(w.U, w.av, w.F, w.q, w.offs, w.G, 0, 1);
    return;
  }
  if (is_master()) print_blocks(w, w.U);
  // 64 and 65 only check the derivatives of the objective; 66 and 67 go on to the charge fit.
  if (w.t <= 65) {
    oos_trace_target_objective_check(w.U, w.av, w.F, w.q, w.offs, w.G, w.t & 1);
    return;
  }
  // q0, s and qv come from the reference report: the reference charges, the pair matrix with 1 - G
  // on its diagonal, and a zero vector. q starts equal to q0 and is printed afterwards as the
  // result.
  oos_trace_target_newton(w.U, w.av, w.F, w.q, w.q0, w.s, kTol24, w.qv, w.offs, w.G, w.t & 1, 64);
  if (!is_master()) return;
  const double sum = vec_sum(w.q, w.G);
  std::printf("q: sum = %12.8lf (%11.8lf)\n", sum, sum - w.N);
  out_print_matrix(w.q, w.G, 3, 0); // q, q0 and qv are adjacent
  print_blocks(w, w.U);
}

// Sub-codes 72, 73: additive potential of the idempotency penalty.
void run_additive_potential(DmodelWork& w) {
  // Sub-code 72 prescribes the block traces in q, 73 only the total N.
  const double* T = (w.t & 1) ? nullptr : w.q;
  fit_block_model(w, 1024);
  oos_newton_rotation_solve(w.U, w.av, w.F, T, w.offs, w.G, w.N, 0.0, kTol24, w.t & 1, 1024, 1);
  if (is_master()) {
    print_blocks(w, w.U);
    // The potential starts at zero, so the first model matrix is F itself.
    vec_fill(w.A, w.P, 0.0);
  }
  oos_idempotency_penalty_iterate(w.D, w.A, w.F, T, w.U, w.av, w.N, w.w0, kTol24, w.offs, w.G,
                                  w.t & 1, 16);
  if (!is_master()) return;
  print_blocks(w, w.U);
  oos_density_model_compare(w);
}

// Sub-codes 80 - 83: effective matrix of the rotation model.
void run_effective_rotation(DmodelWork& w) {
  // There is no block fit before this solve: it starts from the identity blocks and the common
  // width a set by the reference report.
  oos_newton_rotation_solve(w.U, w.av, w.F, nullptr, w.offs, w.G, w.N, 0.0, kTol24, 1, 1024, 1);
  if (is_master()) {
    print_blocks(w, w.U);
    mbfx_block_denominator_density_global(w.D, w.F, w.U, w.av, w.offs, w.G, w.N, 1);
    // The minus sign puts the occupied space lowest: a projector D with eigenvalues 1 and 0 gives
    // A the eigenvalues -1 and 0.
    negate_copy(w.A, w.D, w.P);
    // 1/2 is the half-width of such an A. With Tr A^2 = No and (Tr A)^2 = No^2, the formula of
    // oos_density_model_half_width gives sqrt((n No - No^2) / (4 No (n - No))) = 1/2.
    vec_fill(w.av, w.n, 0.5);
  }
  // 80 and 81 have no method: the run ends here on every process.
  if (w.t < 82) run_stop_all();
  // Only sub-codes 82 and 83 get this far, and both make the same call.
  oos_matrix_fit_newton(w.A, w.F, w.U, w.av, w.offs, w.G, w.N, w.w0, w.w1, w.w2, kTol24, kTol10,
                        1, 128);
  if (!is_master()) return;
  print_matrix("A:", w.A, w.n);
  print_blocks(w, w.U);
  // The final density is built from the fitted A, not from F; the comparison then takes its energy
  // with F.
  mbfx_block_denominator_density_global(w.D, w.A, w.U, w.av, w.offs, w.G, w.N, 1);
  oos_density_model_compare(w);
}

// Sub-codes 84 - 87: effective matrix of the packed-block model.
void run_effective_packed(DmodelWork& w) {
  // U and av are still the start values here, so the packed fit begins from identity blocks and
  // the common width a.
  if (is_master()) mbfx_block_spectral_sum(w.Dq, w.U, w.av, w.offs, w.G);
  oos_kron_fit_solve(w.Dq, w.F, w.offs, w.G, 1024, 1, w.N, kTol24);
  if (is_master()) {
    mbfx_print_packed_blocks(w.Dq, w.offs, w.G);
    oos_packed_block_density(w.D, w.F, w.Dq, nullptr, w.offs, w.G, w.N, 1);
    negate_copy(w.A, w.D, w.P);
    vec_fill(w.av, w.n, 0.5);
    // Dq is rebuilt from identity blocks and widths 1/2, which discards the blocks just fitted.
    // The density they gave must therefore already be stored in A.
    set_identity_blocks(w);
    mbfx_block_spectral_sum(w.Dq, w.U, w.av, w.offs, w.G);
  }
  // 84 and 85 use the conjugate-gradient minimiser, 86 and 87 the Newton one. The low bit is
  // handed on to either.
  if (w.t & 2)
    oos_block_energy_newton_minimize(w.A, w.F, w.Dq, w.z, w.offs, w.t & 1, w.N, w.w0, w.w1, w.w2,
                                     kTol24, kTol10, w.G, 128);
  else
    oos_block_energy_cg_minimize(w.A, w.F, w.Dq, w.z, w.offs, w.t & 1, w.N, w.w0, w.w1, w.w2,
                                 kTol24, kTol10, w.G, 128, 16);
  if (!is_master()) return;
  print_matrix("A:", w.A, w.n);
  mbfx_print_packed_blocks(w.Dq, w.offs, w.G);
  oos_packed_block_density(w.D, w.A, w.Dq, nullptr, w.offs, w.G, w.N, 1);
  oos_density_model_compare(w);
}

// Sub-codes 96 - 99: potential models from weighted orbital values.
void run_potential_models(DmodelWork& w) {
  // A negative h means that av holds the widths themselves. With h >= 0 a width is av^2 + h, which
  // keeps it at or above h.
  double h = -1.0;
  if (w.t & 1) {
    if (is_master()) {
      // Solves a = x^2 + h for the start value: a = 0.28125 leaves 0.25 and av = 0.5. Below 2^-12
      // the root is replaced by 1/64, which is the root of 2^-12. Reading av[0] is enough because
      // the reference report filled av with one value.
      const double x = w.av[0] - 1.0 / 32;
      vec_fill(w.av, w.n, x < kTol12 ? 1.0 / 64 : std::sqrt(x));
    }
    // Set on every process, since h is an argument of collective solvers and also decides whether
    // the matrix product further down is entered.
    h = 1.0 / 32;
  }
  // The four constraint types are run in turn on the same av, so the values printed below are
  // those left by type 3.
  for (int ctype = 0; ctype < 4; ++ctype)
    oos_denominator_potential_solve(w.av, w.F, w.Zf, w.Yf, w.offs, w.G, w.N, h, kTol32, ctype,
                                    1024, 1);
  double hval = 0.0;
  if (is_master()) {
    print_blocks(w, nullptr);
    vec_fill(w.A, w.P, 0.0);
    // i(i+3)/2 is the packed position of the diagonal element (i, i): 0, 2, 5, 9 and so on. A
    // starts as the diagonal matrix of av.
    for (i64 i = 0; i < w.n; ++i) w.A[i * (i + 3) / 2] = w.av[i];
    vec_copy(w.D, w.D0, w.P);
  }
  const int n = w.n;
  // 96 takes the multiplier fit with an iterative density solve, 97 the Newton fit with a direct
  // one, 98 and 99 the dual minimisation.
  if ((w.t & 3) == 0) {
    oos_idem_multiplier_fit(w.A, w.F, w.Zf, n, 16, 128, w.N, w.w0, kTol20, kTol32);
    oos_idem_density_solve(w.D, w.F, w.A, w.Zf, n, 128, w.N, w.w0, kTol32);
  } else if ((w.t & 3) == 1) {
    oos_idem_multiplier_newton(w.A, w.F, w.Zf, n, 16, w.N, w.w0, kTol12);
    oos_idem_density_direct(w.D, &hval, w.F, w.A, w.Zf, n, w.N, w.w0, 0);
  } else {
    oos_dual_minimize(w.F, w.A, w.Zf, w.Yf, n, 1024, w.N, h, kTol40, kTol24, 2048, 16);
    if (h >= 0.0) {
      // Sub-code 99 only: A becomes A^2 + h on the diagonal, the matrix form of av^2 + h. D serves
      // as scratch for the square and is overwritten by the density solve that follows.
      mat_mult(w.A, w.A, w.D, n, n, n, 1.0, 0.0, 0, 0, 0);
      if (is_master()) {
        vec_copy(w.A, w.D, w.P);
        for (i64 i = 0; i < n; ++i) w.A[i * (i + 3) / 2] += h;
      }
    }
    // The shift argument is -1 even for 99, because A already contains the square and the shift.
    oos_dual_density_shifted(w.D, &hval, w.F, w.A, w.Zf, w.Yf, w.N, -1.0, kTol40, n, 1024);
    if (is_master())
      for (i64 k = 0; k < w.P; ++k) w.D[k] *= w.Zf[k];
  }
  if (is_master()) {
    // The solve of sub-code 96 returns no hval, so nothing is printed for it.
    if (w.t & 3) std::printf("h = %12.8lf\n", hval);
    print_matrix("A:", w.A, n);
    print_matrix("D:", w.D, n);
    oos_density_model_compare(w);
  }
  oos_occupation_spectrum(w.D, n, w.No, 1);
  // Replaces av by the eigenvalues of A. The orbital values and A itself have to be printed before
  // this call.
  eig_sym_mpi(w.A, w.R, w.av, n);
  if (is_master()) {
    std::printf("a:\n");
    out_print_matrix(w.av, n, 1, 0);
    std::fflush(stdout);
  }
}

} // namespace

bool oos_density_model_run(DmodelWork& w) {
  const int t = w.t;
  if (t == 0) {
    run_fit_check(w);
  } else if (t == 1) {
    run_fit(w);
  } else if (t >= 8 && t <= 11) {
    // Sub-codes 8 to 11 give modes 0 to 3. The check adds random shifts to D, so D is no longer
    // the reference afterwards.
    oos_density_penalty_check(w.D, w.F, w.q, w.offs, t & 3, w.G, w.w0, w.w0);
  } else if (t >= 12 && t <= 15) {
    run_density_functional(w);
  } else if (t == 32 || t == 33) {
    run_residual_checks(w);
  } else if (t >= 36 && t <= 39) {
    run_orbital_value_fit(w);
  } else if (t >= 48 && t <= 55) {
    run_effective_energy(w);
  } else if (t >= 63 && t <= 67) {
    run_charge_models(w);
  } else if (t == 72 || t == 73) {
    run_additive_potential(w);
  } else if (t >= 80 && t <= 83) {
    run_effective_rotation(w);
  } else if (t >= 84 && t <= 87) {
    run_effective_packed(w);
  } else if (t >= 96 && t <= 99) {
    run_potential_models(w);
  } else {
    // Any sub-code outside the ranges above, such as 2 or 68, ends here; the report has been
    // flushed already.
    return false;
  }
  std::fflush(stdout);
  return true;
}

} // namespace talvero
