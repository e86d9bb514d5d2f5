// Fit-metric solves with the factored Coulomb metric and the fitted
// Coulomb-plus-XC response of perturbed occupied orbitals.
#include "scf/ri/fit_solver.hpp"

#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/householder.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr i64 packed_fit_solver(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// Offsets and lengths count doubles and are converted to bytes here. An empty block does not touch
// the record at all.
void read_doubles_fit_solver(const char* rec, i64 offset, double* buf, i64 n) {
  if (n > 0) rec_read(rec, 8 * offset, buf, 8 * n);
}

void write_doubles_fit_solver(const char* rec, i64 offset, const double* buf, i64 n) {
  if (n > 0) rec_write(rec, 8 * offset, buf, 8 * n);
}

} // namespace

// The tridiagonal form needs two more vectors of nfit behind the packed matrix. For nfit = 4 that
// is 10 doubles with invert = 0 and 18 otherwise.
std::int64_t scf_fit_metric_size(int nfit, int invert) {
  return packed_fit_solver(nfit) + (invert != 0 ? 2 * static_cast<i64>(nfit) : 0);
}

// Factors A in place. With invert = 0 it becomes an LDL^T factorisation; otherwise A keeps the
// Householder vectors, followed by the diagonal d and the off-diagonal e of the tridiagonal
// matrix. A must have the length given by scf_fit_metric_size for the same invert.
void scf_fit_metric_factor(double* A, int nfit, int invert) {
  if (nfit <= 0) return;
  if (invert == 0) {
    mat_packed_ldlt_mpi(A, nfit);
    return;
  }
  double* d = run_state.master ? A + packed_fit_solver(nfit) : nullptr;
  double* e = run_state.master ? d + nfit : nullptr;
  eig_householder_tridiag_mpi(A, d, e, nfit);
  // e[0] is never written by the reduction; keep the record deterministic.
  if (run_state.master) e[0] = 0.0;
}

// mode must agree with the invert used for factoring, since zero and nonzero values imply
// different contents of metric. The shift has no effect in mode 0. X and B may be the same array.
void scf_fit_metric_solve(double shift, const double* metric, double* X, const double* B, int n,
                          int m, int mode) {
  if (n <= 0 || m <= 0) return;
  if (mode == 0) {
    mat_packed_ldlt_solve(metric, X, B, n, m);
    return;
  }
  const i64 total = static_cast<i64>(n) * m;
  if (X != B) vec_copy(X, B, total);
  const double* d = metric + packed_fit_solver(n);
  const double* e = d + n;
  // With A = Q T Q^T the solve has three steps: apply Q^T, solve with the tridiagonal T, apply Q.
  // The last argument selects the direction, and mode decides between the plain and the refined
  // tridiagonal solve.
  eig_householder_back(metric, X, n, m, -1);
  if (mode == 1)
    mat_tridiag_solve(d, e, X, n, m, shift);
  else
    mat_tridiag_solve_refined(d, e, X, n, m, shift);
  eig_householder_back(metric, X, n, m, 1);
}

// Runs from perturbed orbitals to densities, fit coefficients, kernel and Coulomb potentials in
// the fit basis, and back to matrices times occupied orbitals. Integral steps and matrix products
// outside the master block are called on all processes, while the metric solves and the kernel run
// on the master.
void scf_fit_coulomb_response(const scf_fit_response_request& q) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, q.molecule);
  basis_rec* basis = bas_load(1, q.basis, mol);
  basis_rec* fit = bas_load(1, q.fit, mol);
  if (q.count <= 0) {
    mem(mol, 0, -1);
    return;
  }

  const int nbf = basis->nf, nfit = fit->nf;
  // Number of matrices handled at once: a closed shell carries alpha only, an open shell count
  // alpha matrices followed by count beta ones.
  const int m = q.closed ? q.count : 2 * q.count;
  const i64 pk = packed_fit_solver(nbf);
  const i64 pf = packed_fit_solver(nfit);
  const i64 fv = static_cast<i64>(nfit) * q.count; // one block of fit vectors
  const i64 nocc_max = q.nocc_a > q.nocc_b ? q.nocc_a : q.nocc_b;
  const i64 ob = static_cast<i64>(nbf) * nocc_max;

  // Fit vectors: da1, db1, fa1, fb1 blocks of count vectors each.
  double* da1 = mem_take_doubles_master(4 * fv);
  double* db1 = master ? da1 + fv : nullptr;
  double* fa1 = master ? db1 + fv : nullptr;
  double* fb1 = master ? fa1 + fv : nullptr;

  // First-order densities D1 = C C1^T + C1 C^T, alpha then beta.
  double* D1 = mem_take_doubles_master(pk * m);
  {
    // Sized for the larger of the two occupations, so both spins can share it.
    double* C = mem_take_doubles_master(2 * ob);
    double* C1 = master ? C + ob : nullptr;
    auto densities = [&](const char* C_rec, const char* C1_rec, int nocc, i64 first) {
      const i64 blk = static_cast<i64>(nbf) * nocc;
      if (master) read_doubles_fit_solver(C_rec, 0, C, blk);
      for (int i = 0; i < q.count; ++i) {
        if (master) read_doubles_fit_solver(C1_rec, i * blk, C1, blk);
        double* Di = master ? D1 + (first + i) * pk : nullptr;
        // Neither product is symmetric alone; the second adds the transpose of the first, and only
        // the sum is a valid packed symmetric matrix.
        mat_mult(C, C1, Di, nbf, nocc, nbf, 1.0, 0.0, 1, -1, 0);
        mat_mult(C1, C, Di, nbf, nocc, nbf, 1.0, 1.0, 1, -1, 0);
      }
    };
    densities(q.Ca, q.Ca1, q.nocc_a, 0);
    if (!q.closed) densities(q.Cb, q.Cb1, q.nocc_b, q.count);
    mem_give_master(C);
  }

  // First-order fit coefficients: A^-1 (P|mn) D1_mn, alpha then beta
  // (da1 and db1 are adjacent, so the m vectors land in place).
  if (q.four == 0)
    int2e_coulomb_fit_rhs(D1, da1, basis, fit, m, 0.0, q.thresh);
  else
    int2e_coulomb_fit_rhs_rel(D1, da1, basis, fit, m, 1, q.thresh);
  mem_give_master(D1);

  const i64 msize = scf_fit_metric_size(nfit, q.invert);
  if (master) {
    double* A = mem_take_doubles(msize);
    read_doubles_fit_solver(q.metric, 0, A, msize);
    scf_fit_metric_solve(q.shift, A, da1, da1, nfit, m, q.invert);

    // XC kernel in the fit basis.
    double* K = mem_take_doubles(static_cast<i64>(nfit) * nfit);
    if (q.closed) {
      // Only alpha was fitted, so beta is a copy. The Coulomb sum further down then counts both
      // spins.
      vec_copy(db1, da1, fv);
      write_doubles_fit_solver(q.da1, 0, da1, fv);
      write_doubles_fit_solver(q.db1, 0, db1, fv);
      read_doubles_fit_solver(q.faa, 0, K, pf);
      mat_mult_blocked(K, da1, fa1, nfit, nfit, q.count, 1.0, 0.0, 0, 1, 1);
      // The records receive the bare kernel products, before the metric solve and without the
      // Coulomb part.
      write_doubles_fit_solver(q.fa1, 0, fa1, fv);
      // fb1 has not been filled yet at this point, so the alpha vectors are written for beta as
      // well.
      write_doubles_fit_solver(q.fb1, 0, fa1, fv);
    } else {
      write_doubles_fit_solver(q.da1, 0, da1, fv);
      write_doubles_fit_solver(q.db1, 0, db1, fv);
      read_doubles_fit_solver(q.faa, 0, K, pf);
      mat_mult_blocked(K, da1, fa1, nfit, nfit, q.count, 1.0, 0.0, 0, 1, 1);
      read_doubles_fit_solver(q.fbb, 0, K, pf);
      mat_mult_blocked(K, db1, fb1, nfit, nfit, q.count, 1.0, 0.0, 0, 1, 1);
      read_doubles_fit_solver(q.fab, 0, K, static_cast<i64>(nfit) * nfit);
      // The mixed kernel has alpha rows and beta columns: it acts directly on the beta
      // coefficients here and transposed on the alpha ones in the next product. Both add to the
      // same-spin terms.
      mat_mult_blocked(K, db1, fa1, nfit, nfit, q.count, 1.0, 1.0, 1, 1, 1);
      mat_mult_blocked(K, da1, fb1, nfit, nfit, q.count, 1.0, 1.0, -1, 1, 1);
      write_doubles_fit_solver(q.fa1, 0, fa1, fv);
      write_doubles_fit_solver(q.fb1, 0, fb1, fv);
    }
    mem(K, 0, -1);

    // Potentials: metric-solved kernel term plus the total first-order
    // density coefficients (Coulomb).
    scf_fit_metric_solve(q.shift, A, fa1, fa1, nfit, q.closed ? q.count : 2 * q.count, q.invert);
    // Has to happen after the solve and before the sums below, so that each spin receives the
    // Coulomb part exactly once.
    if (q.closed) vec_copy(fb1, fa1, fv);
    // The Coulomb part needs no further solve, because da1 and db1 already are metric-solved
    // coefficients. Both spins get the same total, da1 + db1.
    vec_axpy(fa1, da1, fv, 1.0);
    vec_axpy(fa1, db1, fv, 1.0);
    vec_axpy(fb1, da1, fv, 1.0);
    vec_axpy(fb1, db1, fv, 1.0);
    mem(A, 0, -1);
  }

  // First-order Coulomb-plus-XC matrices J[f1] and their products with the
  // occupied orbitals.
  double* J = mem_take_doubles_master(pk * m);
  if (master) vec_fill(J, pk * m, 0.0);
  if (q.four == 0)
    int2e_coulomb_fit_jmat(J, fa1, basis, fit, m, 0.0, q.thresh);
  else
    int2e_coulomb_fit_jmat_rel(J, fa1, basis, fit, m, 1, q.thresh);
  {
    double* C = mem_take_doubles_master(2 * ob);
    double* F = master ? C + ob : nullptr;
    auto contract = [&](const char* C_rec, const char* F_rec, int nocc, i64 first) {
      const i64 blk = static_cast<i64>(nbf) * nocc;
      if (master) read_doubles_fit_solver(C_rec, 0, C, blk);
      for (int i = 0; i < q.count; ++i) {
        // Collective, so the loop runs on all processes and those other than the master pass null
        // buffers. J is packed symmetric, C dense.
        mat_mult(master ? J + (first + i) * pk : nullptr, C, F, nbf, nbf, nocc, 1.0, 0.0, 0, 1,
                 1);
        if (master) write_doubles_fit_solver(F_rec, i * blk, F, blk);
      }
    };
    contract(q.Ca, q.F1Ca, q.nocc_a, 0);
    if (!q.closed) contract(q.Cb, q.F1Cb, q.nocc_b, q.count);
    mem_give_master(C);
  }
  mem_give_master(J);
  mem_give_master(da1);
  // The molecule was loaded first, so releasing it also gives back the two basis sets stacked
  // above it.
  mem(mol, 0, -1);
}

} // namespace talvero
