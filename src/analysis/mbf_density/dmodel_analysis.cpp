// Density-model analysis: input checks, work arrays, the reference density
// and its report, and the closing comparison that the model runs share.
#include "analysis/mbf_density/dmodel_analysis.hpp"

#include "analysis/mbf_density/blockden_reports.hpp"
#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Every process holds offs, No and G: all find the same fault and stop
// together.
void dmodel_check_input(const int* offs, int No, int G) {
  // The empty string stands for "no fault found": each later test runs only while line[0] is still
  // the terminator, so the first fault is the one reported.
  char line[160] = "";
  if (G < 1) {
    // G is tested first because the other branches read offs[0] and offs[G], which need at least
    // one block.
    std::snprintf(line, sizeof line, "%d atom blocks: at least one is needed", G);
  } else if (offs[0] != 0) {
    std::snprintf(line, sizeof line, "the first block offset is %d, not 0", offs[0]);
  } else {
    // Equal neighbouring offsets pass, so an empty block is allowed. Offsets 0, 3, 2 stop at b = 1
    // and are reported as block 2 with offsets 3, 2.
    for (int b = 0; b < G && line[0] == '\0'; ++b)
      if (offs[b + 1] < offs[b])
        std::snprintf(line, sizeof line, "block %d ends before it starts (offsets %d, %d)",
                      b + 1, offs[b], offs[b + 1]);
    // The half-width and the occupation spectra need occupied and virtual
    // orbitals.
    if (line[0] == '\0' && (No <= 0 || No >= offs[G]))
      std::snprintf(line, sizeof line,
                    "%d occupied orbitals of %d functions: it needs 0 < No < n", No, offs[G]);
  }
  if (line[0] == '\0') return;
  if (run_state.master) {
    std::printf("\n density-model analysis: %s\n", line);
    std::fflush(stdout);
  }
  run_stop_all();
}

// Carves the master's work block in the fixed order of the arrays.
double* dmodel_take_work(DmodelWork& w) {
  const i64 n = w.n, G = w.G;
  // The sum must match the take() calls below term by term; a new array needs a change in both
  // places. (Nc + n)/2 is the packed size of all blocks together: sizes 2 and 3 give Nc = 13 and n
  // = 5, hence 9 = 3 + 6.
  const i64 total = 6 * w.P + n * n + 2 * n + w.Nc + (w.Nc + n) / 2 + 3 * G + 3 * w.npair +
                    G * (G - 1) / 2;
  double* block = mem_take_doubles_master(total);
  if (!block) return nullptr;
  double* p = block;
  auto take = [&p](i64 len) {
    double* at = p;
    p += len;
    return at;
  };
  w.D = take(w.P);
  w.D0 = take(w.P);
  w.A = take(w.P);
  w.A2 = take(w.P);
  w.Zf = take(w.P);
  w.Yf = take(w.P);
  w.R = take(n * n);
  w.e = take(n);
  w.av = take(n);
  w.U = take(w.Nc);
  w.Dq = take((w.Nc + n) / 2);
  // q, q0 and qv must stay neighbours in this order, since the charge fit prints them as three
  // columns starting at q.
  w.q = take(G);
  w.q0 = take(G);
  w.qv = take(G);
  w.s = take(w.npair);
  w.z = take(w.npair);
  w.y = take(w.npair);
  w.bond = take(G * (G - 1) / 2);
  return block;
}

// Master: the atom-pair switch z (printed when a radius is set), its
// complement y = 1 - z^2, both spread over the block pairs (Zf, Yf).
void dmodel_pair_switch(DmodelWork& w) {
  if (w.r0 > 0.0) {
    const int M = mbfx_block_pair_switch(w.z, w.X, nullptr, w.G, w.r0, w.r1);
    std::printf("z: %d/%lld = %8.6lf\n", M, w.npair,
                static_cast<double>(M) / static_cast<double>(w.npair));
    out_print_matrix(w.z, w.G, 0, 6);
  } else {
    vec_fill(w.z, w.npair, 1.0);
  }
  vec_fill(w.Zf, w.P, 1.0);
  mbfx_scale_block_pairs(w.Zf, w.z, w.offs, 1, w.G);
  // A pair with z = 1 gets y = 0, one with z = 0.6 gets 0.64. Without a radius every z is 1, so y
  // vanishes everywhere.
  for (i64 k = 0; k < w.npair; ++k) w.y[k] = 1.0 - w.z[k] * w.z[k];
  vec_fill(w.Yf, w.P, 1.0);
  mbfx_scale_block_pairs(w.Yf, w.y, w.offs, 0, w.G);
}

// Master: the reference report of the projector D and the start values.
void dmodel_reference_report(DmodelWork& w) {
  const int n = w.n, G = w.G, No = w.No;
  w.E0 = vec_sum(w.e, No);
  std::printf(" E0 = %15.8lf\n", w.E0);
  std::printf("eo:\n");
  out_print_matrix(w.e, No, 1, 0);
  std::printf("ev:\n");
  out_print_matrix(w.e + No, n - No, 1, 0);
  oos_block_traces_packed(w.q, w.D, w.offs, G);
  // The model runs may overwrite q and D; q0 here and D0 below keep the reference values for the
  // later comparisons.
  vec_copy(w.q0, w.q, G);
  std::printf("q:\n");
  out_print_matrix(w.q, G, 1, 0);
  oos_block_bond_indices(w.bond, w.D, w.offs, G);
  std::printf("bond:\n");
  // The G(G-1)/2 pairs of different blocks fill a packed triangle of order G - 1, which is why
  // that order is passed.
  out_print_matrix(w.bond, G - 1, 0, 6);
  vec_copy(w.D0, w.D, w.P);
  std::printf("D:\n");
  out_print_matrix(w.D, n, 0, 6);
  vec_fill(w.s, w.npair, 1.0);
  // The diagonal becomes 1 - G while the other pairs stay 1, so each row of the full matrix sums
  // to zero: for G = 3 a row holds -2, 1, 1.
  for (i64 b = 0; b < G; ++b) w.s[b * (b + 1) / 2 + b] -= G;
  std::printf("s:\n");
  out_print_matrix(w.s, G, 0, 6);
  vec_fill(w.qv, G, 0.0);
  w.a = oos_density_model_half_width(w.F, n, No);
  std::printf("a=%11.8lf\n", w.a);
  vec_fill(w.av, n, w.a);
  vec_fill(w.U, w.Nc, 0.0);
  i64 at = 0;
  for (int b = 0; b < G; ++b) {
    const i64 nb = w.offs[b + 1] - w.offs[b];
    // Together with av = a this is the common start of the models: identity blocks and one width
    // for all functions. Several runs use U and av without setting them first.
    for (i64 i = 0; i < nb; ++i) w.U[at + i * nb + i] = 1.0;
    at += nb * nb;
  }
  std::fflush(stdout);
}

} // namespace

double oos_density_model_half_width(const double* F, int n, int No) {
  // Also keeps the divisor below from being zero.
  if (No <= 0 || No >= n) return 0.0;
  const double tr = mat_trace(F, n, 0);
  const double tp = mat_trace_product(F, F, n, 0, 0);
  const i64 den = 4 * i64{No} * (n - No);
  // For No levels at c - a and n - No levels at c + a the result is exactly a, whatever c is. With
  // n = 2, No = 1 and levels -1 and 1: tr = 0, tp = 2, rad = (2 * 2 - 0) / 4 = 1, so a = 1.
  const double rad = (n * tp - tr * tr) / static_cast<double>(den);
  return rad > 0.0 ? std::sqrt(rad) : 0.0;
}

void oos_density_model_compare(const DmodelWork& w) {
  const double E = mat_trace_product(w.F, w.D, w.n, 0, 0);
  std::printf("  E = %15.8lf\n", E);
  std::printf(" dE = %15.8lf\n", E - w.E0);
  oos_block_charge_compare(w.D, w.D0, w.offs, w.G);
  oos_block_bond_compare(w.D, w.D0, w.offs, w.G);
  std::fflush(stdout);
}

void oos_density_model_analysis(const double* F, const double* X, const int* offs,
                                const double* w, const double* rr, int No, int G, int t) {
  dmodel_check_input(offs, No, G);
  const bool master = run_state.master != 0;
  DmodelWork work;
  work.F = F;
  work.X = X;
  work.offs = offs;
  // Reading offs[G] relies on the input check above having passed.
  work.n = offs[G];
  work.G = G;
  work.No = No;
  work.t = t;
  work.N = No;
  work.P = i64{work.n} * (work.n + 1) / 2;
  work.npair = i64{G} * (G + 1) / 2;
  // Sum of the squared block sizes, the length of U: sizes 2 and 3 give 4 + 9 = 13. The first
  // factor is widened so that the product is formed in 64 bits.
  for (int b = 0; b < G; ++b) work.Nc += i64{offs[b + 1] - offs[b]} * (offs[b + 1] - offs[b]);
  work.w0 = w[0];
  work.w1 = w[1];
  work.w2 = w[2];
  work.r0 = rr[0];
  work.r1 = rr[1];
  double* block = nullptr;
  if (master) {
    std::printf("\n\n t = %d\n", t);
    std::printf("\n No = %d  N = %d  Nc = %lld  w = %12.6lf,%12.6lf,%12.6lf\n", No, work.n,
                work.Nc, work.w0, work.w1, work.w2);
    std::printf(" r = %10.6lf,%9.6lf\n", work.r0, work.r1);
    block = dmodel_take_work(work);
    dmodel_pair_switch(work);
    // F is const and is read again by the half-width and the models, so the eigen-solve works on a
    // copy in D, which the product below then replaces with the projector.
    vec_copy(work.D, F, work.P);
  }
  // The projector onto the No lowest orbitals, without a factor 2.
  eig_sym_mpi(work.D, work.R, work.e, work.n);
  mat_mult(work.R, work.R, work.D, work.n, No, work.n, 1.0, 0.0, 1, -1, 0);
  // Must come before the model run: it sets E0, D0, q, q0, s, qv, U and av, which the models take
  // as reference data or start values.
  if (master) dmodel_reference_report(work);
  oos_density_model_run(work);
  // Every work array points into this block, so it can be released only after the model run has
  // ended.
  mem_give_master(block);
}

} // namespace talvero
