// Small in-core SCF: DIIS on the Fock matrices of both spins, diagonalised
// in the fixed basis of the orthonormalised starting orbitals.
#include "scf/hf/small_scf.hpp"

#include "integrals/eri/stored_jk.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/hf/hf_loops.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/rows_packed_product.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kHistory = 4;
constexpr int kMaxIterations = 48;
constexpr double kConverged = 1e-6;

inline i64 tri(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// D = C_o C_o^T (packed) over the first k columns of C.
void density_small_scf(double* D, const double* C, int n, int k) {
  if (k > 0)
    mat_mult_blocked(C, C, D, n, k, n, 1.0, 0.0, 1, -1, 0);
  else
    vec_fill(D, tri(n, 0), 0.0);
}

// Work space of one spin: Fock and error histories (newest first).
struct Spin {
  double* C = nullptr;  // orbitals (caller's)
  double* e = nullptr;  // orbital energies (caller's)
  int nocc = 0;
  double* D = nullptr;  // packed density
  double* K = nullptr;  // packed exchange
  double* F = nullptr;  // kHistory packed Fock matrices
  double* E = nullptr;  // kHistory packed error vectors
};

// Commutator error of one spin in the fixed basis, packed lower triangle:
// e = T1 T2^T - T2 T1^T, T1 = U^T F C_o, T2 = U^T S C_o.
void error_vector(double* e, const double* F, const double* S, const double* U, const double* C,
                  int n, int nocc, double* work) {
  const i64 np = tri(n, 0);
  if (nocc == 0) {
    vec_fill(e, np, 0.0);
    return;
  }
  const i64 block = static_cast<i64>(n) * nocc;
  double* X = work;
  double* T1 = work + block;
  double* T2 = work + 2 * block;
  mat_mult_blocked(F, C, X, n, n, nocc, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(U, X, T1, n, n, nocc, 1.0, 0.0, -1, 1, 1);
  mat_mult_blocked(S, C, X, n, n, nocc, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(U, X, T2, n, n, nocc, 1.0, 0.0, -1, 1, 1);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int k = 0; k < nocc; ++k)
        s += T1[p + static_cast<i64>(k) * n] * T2[q + static_cast<i64>(k) * n] -
             T2[p + static_cast<i64>(k) * n] * T1[q + static_cast<i64>(k) * n];
      e[tri(p, q)] = s;
    }
}

// The Fock builder of one iteration: J and the exchange of each spin from
// the spins' densities and orbitals.
using FockBuild = std::function<void(double* J, Spin& a, Spin& b)>;

// The iterations shared by both solvers; `coulomb_line` prints "EJ=".
void small_loop(const double* S, const double* H, Spin& a, Spin& b, double* e_elec, int n,
                bool closed, const FockBuild& build, bool coulomb_line) {
  if (run_state.nproc > 1) {
    if (run_state.master) std::printf("\n the small in-core SCF runs on one process only"
                                      ": start the job with mpiexec -n 1\n");
    run_stop_all();
  }
  timer_op("SCF Equations", '0');
  timer_op("SCF Equations", '-');
  const i64 np = tri(n, 0), n2 = static_cast<i64>(n) * n;
  const int nspin = closed ? 1 : 2;
  Spin* spins[2] = {&a, &b};

  double* block = mem_take_doubles(n2 + np + 2 * n2 + 3 * n2 + 10 + kHistory);
  double* U = block;
  double* J = U + n2;
  double* T = J + np;  // n x n products
  double* V = T + n2;  // eigenvectors
  double* W = V + n2;  // 3 n^2 work
  double* Bm = W + 3 * n2;
  double* w = Bm + 10;
  for (int s = 0; s < nspin; ++s) {
    Spin& x = *spins[s];
    orth_gram_schmidt_drop(S, x.C, n, n, 0.0);
    x.D = mem_take_doubles(np);
    x.K = mem_take_doubles(np);
    x.F = mem_take_doubles(kHistory * np);
    x.E = mem_take_doubles(kHistory * np);
  }
  vec_copy(U, a.C, n2);
  if (closed) {
    b.D = a.D;
    b.K = a.K;
  }
  if (run_state.master) {
    std::printf("\n it.       energy       energy change    gradient     time\n");
    std::fflush(stdout);
  }
  *e_elec = 0.0;
  for (int s = 0; s < nspin; ++s) density_small_scf(spins[s]->D, spins[s]->C, n, spins[s]->nocc);

  int h = 0; // stored history entries
  for (int it = 0; it < kMaxIterations; ++it) {
    build(J, a, b);
    const double e_prev = *e_elec;
    const double coul =
        0.5 * (mat_trace_product(J, a.D, n, 0, 0) + mat_trace_product(J, b.D, n, 0, 0));
    *e_elec = mat_trace_product(H, a.D, n, 0, 0) + mat_trace_product(H, b.D, n, 0, 0) + coul +
              0.5 * (mat_trace_product(a.K, a.D, n, 0, 0) + mat_trace_product(b.K, b.D, n, 0, 0));
    if (coulomb_line && run_state.master) std::printf("EJ=%12.8lf\n", coul);

    // Newest Fock matrices and error vectors in slot 0.
    h = h < kHistory ? h + 1 : kHistory;
    for (int s = 0; s < nspin; ++s) {
      Spin& x = *spins[s];
      for (i64 k = 0; k < np; ++k) x.F[k] = H[k] + J[k] + x.K[k];
      error_vector(x.E, x.F, S, U, x.C, n, x.nocc, W);
    }
    for (int k = 0; k < h; ++k)
      for (int l = 0; l <= k; ++l) {
        double v = 0.0;
        for (int s = 0; s < nspin; ++s)
          v += vec_dot(spins[s]->E + k * np, spins[s]->E + l * np, np);
        Bm[tri(k, l)] = v;
      }
    const double gradient = std::sqrt(Bm[0]);
    // The reading is a collective step: every process takes it.
    const double seconds = timer_op("SCF Equations", 't');
    if (run_state.master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%9.1lf\n", it, *e_elec,
                  it > 0 ? *e_elec - e_prev : 0.0, gradient, seconds);
      std::fflush(stdout);
    }
    diis_coefficients(Bm, w, h);
    if (it > 0 && gradient < kConverged) break;

    // Extrapolated Fock matrix in the fixed basis, diagonalised.
    for (int s = 0; s < nspin; ++s) {
      Spin& x = *spins[s];
      double* Fx = W;
      vec_fill(Fx, np, 0.0);
      for (int k = 0; k < h; ++k) vec_axpy(Fx, x.F + k * np, np, w[k]);
      mat_mult_blocked(Fx, U, T, n, n, n, 1.0, 0.0, 0, 1, 1);
      double* Fp = W + np;
      mat_mult_blocked(U, T, Fp, n, n, n, 1.0, 0.0, -1, 1, 0);
      eig_sym(Fp, V, x.e, n);
      mat_mult_blocked(U, V, x.C, n, n, n, 1.0, 0.0, 1, 1, 1);
    }
    // The last orbitals are no converged solution: nothing is handed on.
    if (it == kMaxIterations - 1)
      run_stop_not_converged("small SCF equations", kMaxIterations, "iterations",
                             "fixed limit of the small in-core SCF", gradient);

    // Older entries move back one place; the oldest of four drops out.
    for (int s = 0; s < nspin; ++s) {
      Spin& x = *spins[s];
      for (int k = (h < kHistory ? h : kHistory - 1); k > 0; --k) {
        vec_copy(x.F + k * np, x.F + (k - 1) * np, np);
        vec_copy(x.E + k * np, x.E + (k - 1) * np, np);
      }
      density_small_scf(x.D, x.C, n, x.nocc);
    }
  }
  timer_op("SCF Equations", '+');
  timer_op("SCF Equations", 'r');
  mem(block, 0, -1);
}

// Adds -sum_i Q_i^T M Q_i into K and M Q_i c_i into d for the occupied
// orbitals of C, with Q_i(P, m) = sum_v (P|m v) C(v, i) (naux x n
// column-major) the half-transformed rows of all orbitals at once.
void ri_exchange(double* K, double* d, const double* C, const double* B, const double* M, int n,
                 int nocc, int naux) {
  const i64 block = static_cast<i64>(naux) * n;
  double* Q = mem_take_doubles(block * nocc + block);
  double* R = Q + block * nocc;
  mcm_rows_packed_times_dense(Q, B, C, n, nocc, naux);
  for (int i = 0; i < nocc; ++i) {
    const double* c = C + static_cast<i64>(i) * n;
    const double* Qi = Q + block * i;
    mat_mult_blocked(M, Qi, R, naux, naux, n, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(Qi, R, K, n, naux, n, -1.0, 1.0, -1, 1, 0);
    for (int m = 0; m < n; ++m) vec_axpy(d, R + static_cast<i64>(m) * naux, naux, c[m]);
  }
  mem(Q, 0, -1);
}

// J_mn = f sum_P (mn|P) d_P.
void ri_coulomb(double* J, const double* d, const double* B, int n, int naux, double f) {
  const i64 np = tri(n, 0);
  for (i64 k = 0; k < np; ++k) J[k] = f * vec_dot(B + k * naux, d, naux);
}

} // namespace

void scf_small_ri_fock(double* J, double* K, const double* C, const double* B, const double* M,
                       int n, int nocc, int naux) {
  double* d = mem_take_doubles(naux > 0 ? naux : 1);
  vec_fill(K, tri(n, 0), 0.0);
  vec_fill(d, naux, 0.0);
  ri_exchange(K, d, C, B, M, n, nocc, naux);
  ri_coulomb(J, d, B, n, naux, 2.0);
  mem(d, 0, -1);
  if (run_state.master) {
    std::printf("FK:\n");
    out_print_matrix(K, n, 0, 0);
  }
}

void scf_small_ri_fock_uhf(double* J, double* Ka, double* Kb, const double* Ca, const double* Cb,
                           const double* B, const double* M, int n, int Na, int Nb, int naux) {
  double* d = mem_take_doubles(naux > 0 ? naux : 1);
  vec_fill(Ka, tri(n, 0), 0.0);
  vec_fill(Kb, tri(n, 0), 0.0);
  vec_fill(d, naux, 0.0);
  ri_exchange(Ka, d, Ca, B, M, n, Na, naux);
  ri_exchange(Kb, d, Cb, B, M, n, Nb, naux);
  ri_coulomb(J, d, B, n, naux, 1.0);
  mem(d, 0, -1);
}

void scf_small_loop(const double* S, const double* H, const double* eri, double* Ca, double* Cb,
                    double* ea, double* eb, double* e_elec, int n, int Na, int Nb, int closed) {
  Spin a{Ca, ea, Na}, b{closed ? Ca : Cb, closed ? ea : eb, closed ? Na : Nb};
  small_loop(S, H, a, b, e_elec, n, closed != 0,
             [&](double* J, Spin& x, Spin& y) {
               if (closed)
                 int2e_incore_jk(J, x.K, x.D, eri, n);
               else
                 int2e_incore_jk_uhf(J, x.K, y.K, x.D, y.D, eri, n);
             },
             false);
}

void scf_small_loop_ri(const double* S, const double* H, const double* M, const double* B,
                       double* Ca, double* Cb, double* ea, double* eb, double* e_elec, int n,
                       int Na, int Nb, int closed, int naux) {
  Spin a{Ca, ea, Na}, b{closed ? Ca : Cb, closed ? ea : eb, closed ? Na : Nb};
  small_loop(S, H, a, b, e_elec, n, closed != 0,
             [&](double* J, Spin& x, Spin& y) {
               if (closed)
                 scf_small_ri_fock(J, x.K, x.C, B, M, n, x.nocc, naux);
               else
                 scf_small_ri_fock_uhf(J, x.K, y.K, x.C, y.C, B, M, n, x.nocc, y.nocc, naux);
             },
             true);
}

void scf_small_quasi_newton_start(const double* S, const double* H, const double* eri,
                                  double e_nuc, int n, int Na, int Nb, int closed) {
  const i64 np = tri(n, 0);
  scf_data_rec data{};
  rec_read_as(rec::scf_data, &data, 1);
  rec_alloc(rec::S, 8 * np);
  rec_alloc(rec::H, 8 * np);
  rec_write_as(rec::S, S, np);
  rec_write_as(rec::H, H, np);
  std::vector<double> Da(np), Db(closed ? 0 : np), J(np), Ka(np), Kb(closed ? 0 : np);
  scf_hf_records records;
  scf_hf_fock_hook hook;
  hook.title = "\n Hartree-Fock Equations (in-core integrals):\n";
  hook.build = [&](record_name<double>, record_name<double>, int) {
    rec_read_as(records.Da, Da.data(), np);
    if (closed) {
      int2e_incore_jk(J.data(), Ka.data(), Da.data(), eri, n);
    } else {
      rec_read_as(records.Db, Db.data(), np);
      int2e_incore_jk_uhf(J.data(), Ka.data(), Kb.data(), Da.data(), Db.data(), eri, n);
      rec_write_as(records.Fb, Kb.data(), np);
    }
    rec_write_as(records.FJ, J.data(), np);
    rec_write_as(records.Fa, Ka.data(), np);
  };
  hook.finish = [] { return 0.0; };
  scf_hf_settings set = scf_hf_settings_of(data, e_nuc);
  set.Na = Na;
  set.Nb = Nb;
  set.n = n;
  set.restricted = closed ? 1 : 0;
  scf_hf_loop_hooked(records, set, hook);
}

} // namespace talvero
