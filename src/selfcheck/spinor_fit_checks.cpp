// Checks of the density-fitted two-spinor integrals: the three-index array
// against the Coulomb matrices of single fit functions, and the exact
// four-index integrals against their fitted form.
#include "selfcheck/spinor_fit_checks.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_spinor.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "selfcheck/loaded_system.hpp"

#include <algorithm>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kScreen = 1e-12;

// Largest modulus over count complex numbers, in chunks of int length.
double cmax_abs(const double* z, i64 count) {
  double worst = 0.0;
  constexpr i64 chunk = i64{1} << 28;
  for (i64 k = 0; k < count; k += chunk)
    worst = std::max(worst, vec_cmax_abs(z + 2 * k, static_cast<int>(std::min(chunk, count - k))));
  return worst;
}

// Reads count complex numbers of a record from its start, in chunks.
void read_complex(record_name<double> record, double* out, i64 count) {
  constexpr i64 chunk = i64{1} << 26;
  for (i64 k = 0; k < count; k += chunk)
    rec_read(record, 16 * k, out + 2 * k, 16 * std::min(chunk, count - k));
}

// Master: y -= x over count complex numbers.
void csubtract(double* y, const double* x, i64 count) {
  for (i64 k = 0; k < 2 * count; ++k) y[k] -= x[k];
}

// The verdict on every process: the master's decision broadcast, one line.
bool verdict(const char* what, double deviation, double limit) {
  int pass = deviation <= limit ? 1 : 0; // a NaN deviation fails
  message(&pass, 1, MSG_INT, 0, 'b');
  if (run_state.master) {
    std::printf(" %s: largest deviation %.3e, tolerance %.3e: %s\n", what, deviation, limit,
                pass ? "passed" : "FAILED");
    std::fflush(stdout);
  }
  return pass != 0;
}

// Coefficient vectors per call of the Coulomb-matrix builder, whose work
// space grows with the number of vectors it takes at once.
constexpr int kVectorsPerCall = 8;

// Every process: the packed Coulomb matrices J_P of the M single fit
// functions, one after the other in J (master, M f complex numbers), from
// the columns of the M x M identity.
void single_function_coulomb_matrices(const loaded_system& in, double* J, double* unit, int M,
                                      i64 f) {
  if (run_state.master) {
    vec_fill(J, 2 * M * f, 0.0);
    vec_fill(unit, i64{M} * M, 0.0);
    for (int P = 0; P < M; ++P) unit[i64{P} * M + P] = 1.0;
  }
  for (int P = 0; P < M; P += kVectorsPerCall) {
    const int count = std::min(kVectorsPerCall, M - P);
    int2e_coulomb_fit_jmat_spinor(in.basis, in.fit, run_state.master ? J + 2 * P * f : nullptr,
                                  run_state.master ? unit + i64{P} * M : nullptr, count, kScreen);
  }
}

// Master: row P of the M x n^2 array R is the full form of the packed J_P
// (F: n^2 complex numbers of work space).
void expand_rows(double* R, double* J, double* F, int n, int M, i64 f) {
  const int nn = n * n;
  for (int P = 0; P < M; ++P) {
    mat_cblock_copy(J + 2 * P * f, F, n, n, 0, 0, 0, n, n, 1);
    mat_cblock_copy(R, F, M, nn, 1, P, 0, 1, nn, 0);
  }
}

} // namespace

double test_vmnn_work_doubles(int n, int M) {
  const double nn = double(n) * n;
  return 2.0 * (2.0 * M * nn + nn) + double(M) * M;
}

double test_vnnnn_work_doubles(int n, int M) {
  const double nn = double(n) * n, m = M;
  return 2.0 * (nn * nn + 2.0 * m * nn + m * (m + 1) / 2) + m * m + m * (m + 1) / 2 + m;
}

void test_spinor_fit_memory_check(const char* what, double doubles) {
  i64 left = 0;
  mem(&left, 0, 'm');
  // Each block is rounded up to 64 bytes and stays below the top.
  const double need = 8.0 * doubles + 64.0 * 4;
  int fits = need <= double(left) ? 1 : 0;
  message(&fits, 1, MSG_INT, 0, 'b');
  if (fits) return;
  if (run_state.master)
    std::printf("\n %s needs %.0f MiB of work space on the master, %.0f MiB are left: raise"
                " `$system memory=` or use a smaller basis\n",
                what, need / 1048576.0, double(left) / 1048576.0);
  run_stop_all();
}

bool test_vmnn_spinor_3index(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                             record_name<basis_rec> fit_basis, record_name<double> record,
                             double tolerance) {
  const loaded_system in(molecule, basis, fit_basis);
  const int n = 2 * in.basis->nf, M = in.fit->nf;
  const i64 nn = i64{n} * n, f = i64{n} * (n + 1) / 2, size = M * nn;
  test_spinor_fit_memory_check("the check of the three-index spinor integrals",
                               test_vmnn_work_doubles(n, M));
  double* R = mem_take_doubles_master(2 * (2 * size + nn) + i64{M} * M);
  double* J = run_state.master ? R + 2 * size : nullptr;
  double* F = run_state.master ? J + 2 * size : nullptr;
  double* unit = run_state.master ? F + 2 * nn : nullptr;
  single_function_coulomb_matrices(in, J, unit, M, f);
  double deviation = 0.0, limit = 0.0;
  if (run_state.master) {
    expand_rows(R, J, F, n, M, f);
    std::printf("Rmnn:\n");
    mat_cprint(R, M, static_cast<int>(nn), 0);
    read_complex(record, J, size);
    csubtract(J, R, size);
    deviation = cmax_abs(J, size);
    limit = tolerance * std::max(1.0, cmax_abs(R, size));
    std::printf("max=%12.5e\n", deviation);
    std::fflush(stdout);
  }
  mem_give_master(R);
  return verdict("three-index spinor integrals against the single-function Coulomb matrices",
                 deviation, limit);
}

bool test_vnnnn_spinor_4index(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                              record_name<basis_rec> fit_basis, record_name<double> record,
                              double tolerance) {
  const loaded_system in(molecule, basis, fit_basis);
  const int n = 2 * in.basis->nf, M = in.fit->nf;
  const i64 nn = i64{n} * n, f = i64{n} * (n + 1) / 2, size = M * nn, mm = i64{M} * (M + 1) / 2;
  test_spinor_fit_memory_check("the check of the fitted four-index spinor integrals",
                               test_vnnnn_work_doubles(n, M));
  double* R = mem_take_doubles_master(2 * (nn * nn + 2 * size + mm));
  double* J = run_state.master ? R + 2 * nn * nn : nullptr;
  double* K = run_state.master ? J + 2 * size : nullptr;
  double* Vc = run_state.master ? K + 2 * size : nullptr;
  double* vectors = mem_take_doubles_master(i64{M} * M + mm + M);
  double* V = run_state.master ? vectors + i64{M} * M : nullptr;
  double* lambda = run_state.master ? V + mm : nullptr;
  single_function_coulomb_matrices(in, J, vectors, M, f);

  // V^-1 = sum_k v_k v_k^T / |lambda_k| from the eigenpairs of the metric.
  int2e_aux_coulomb_metric(V, in.fit, 0, 0.0);
  eig_sym_mpi(V, vectors, lambda, M);
  if (run_state.master) mat_scale_rows_pow(vectors, lambda, M, M, 1);
  mat_mult(vectors, vectors, V, M, M, M, 1.0, 0.0, 1, -1, 0);

  double deviation = 0.0;
  if (run_state.master) {
    vec_real_to_complex(Vc, V, static_cast<int>(mm));
    // K = the M x n^2 array of all J_P (R the work space before it is
    // read), then J = V^-1 K and K = conj(K): R - K^H J is
    // R - sum_PQ J_P[x] (V^-1)_PQ J_Q[y].
    expand_rows(K, J, R, n, M, f);
    read_complex(record, R, nn * nn);
    const int cols = static_cast<int>(nn);
    mat_cmult_blocked(Vc, K, J, M, M, cols, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
    for (i64 k = 0; k < size; ++k) K[2 * k + 1] = -K[2 * k + 1];
    mat_cmult_blocked(K, J, R, cols, M, cols, -1.0, 0.0, 1.0, 0.0, -1, 1, 1);
    deviation = cmax_abs(R, nn * nn);
    std::printf("max=%12.5e\n", deviation);
    std::fflush(stdout);
  }
  mem_give_master(R);
  return verdict("fitted four-index spinor integrals against the exact ones", deviation,
                 tolerance);
}

} // namespace talvero
