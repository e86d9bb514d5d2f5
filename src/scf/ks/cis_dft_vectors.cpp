// Vector steps of the CIS-DFT excited-state iterations.
#include "scf/ks/cis_dft_vectors.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// No step denominator is smaller (hartree): the coupling of pairs that
// share an orbital adds that much to the curvature.
constexpr double kSmallestDenominator = 0.25;

double* at_cis_dft_vectors(double* base, i64 offset) { return base ? base + offset : nullptr; }

// Master: x -= (y . x) y.
void project_out(double* x, const double* y, i64 n) { vec_axpy(x, y, n, -vec_dot(y, x, n)); }

// The occupied and virtual orbitals of record C on the master.
void read_orbitals(const char* C, double* Co, double* Cv, int nbf, int nocc) {
  if (!run_state.master) return;
  const i64 no = static_cast<i64>(nbf) * nocc;
  const i64 nv = static_cast<i64>(nbf) * (nbf - nocc);
  rec_read(C, 0, Co, 8 * no);
  rec_read(C, 8 * no, Cv, 8 * nv);
}

// Collective: R = M Q M^T (packed nbf x nbf) for M nbf x m, Q packed m x m;
// W is an nbf x m work matrix.
void sandwich_cis_dft_vectors(const double* M, const double* Q, double* W, double* R, int nbf, int m) {
  mat_mult(M, Q, W, nbf, m, m, 1.0, 0.0, 1, 0, 1);
  mat_mult(W, M, R, nbf, m, nbf, 1.0, 0.0, 1, -1, 0);
}

// Collective: Q = M^T F M (packed m x m) for F packed nbf x nbf.
void project(const double* F, const double* M, double* W, double* Q, int nbf, int m) {
  mat_mult(F, M, W, nbf, nbf, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(M, W, Q, m, nbf, m, 1.0, 0.0, -1, 1, 0);
}

} // namespace

void scf_cis_state_densities(const char* D, const char* C, const char* T, int nbf, int nocc,
                             int nstates) {
  const int nvirt = nbf - nocc;
  const i64 N2 = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const i64 L = static_cast<i64>(nocc) * nvirt;
  const i64 no = static_cast<i64>(nbf) * nocc, nv = static_cast<i64>(nbf) * nvirt;
  const i64 wide = static_cast<i64>(nbf) * std::max(nocc, nvirt);
  const i64 Po = static_cast<i64>(nocc) * (nocc + 1) / 2, Pv = static_cast<i64>(nvirt) * (nvirt + 1) / 2;
  double* R = mem_take_doubles_master(N2 + no + nv + wide + Po + Pv + L + 1);
  double* Co = at_cis_dft_vectors(R, N2);
  double* Cv = at_cis_dft_vectors(Co, no);
  double* W = at_cis_dft_vectors(Cv, nv);
  double* Poo = at_cis_dft_vectors(W, wide);
  double* Pvv = at_cis_dft_vectors(Poo, Po);
  double* X = at_cis_dft_vectors(Pvv, Pv);
  read_orbitals(C, Co, Cv, nbf, nocc);

  if (nocc > 0) {
    mat_mult(Co, Co, R, nbf, nocc, nbf, 1.0, 0.0, 1, -1, 0);
  } else if (run_state.master) {
    std::fill_n(R, N2, 0.0);
  }
  if (run_state.master) rec_write(D, 0, R, 8 * N2);
  for (int k = 0; k < nstates; ++k) {
    if (run_state.master) rec_read(T, 8 * k * L, X, 8 * L);
    // Hole: P_oo = -X^T X; particle: P_vv = X X^T.
    mat_mult(X, X, Poo, nocc, nvirt, nocc, -1.0, 0.0, -1, 1, 0);
    sandwich_cis_dft_vectors(Co, Poo, W, R, nbf, nocc);
    if (run_state.master) rec_write(D, 8 * (2 * k + 1) * N2, R, 8 * N2);
    mat_mult(X, X, Pvv, nvirt, nocc, nvirt, 1.0, 0.0, 1, -1, 0);
    sandwich_cis_dft_vectors(Cv, Pvv, W, R, nbf, nvirt);
    if (run_state.master) rec_write(D, 8 * (2 * k + 2) * N2, R, 8 * N2);
  }
  mem_give_master(R);
}

void scf_cis_residuals(const char* F, const char* C, const char* T, const char* G, double* norms,
                       int nbf, int nocc, int nstates) {
  const int nvirt = nbf - nocc;
  const i64 N2 = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const i64 L = static_cast<i64>(nocc) * nvirt;
  const i64 no = static_cast<i64>(nbf) * nocc, nv = static_cast<i64>(nbf) * nvirt;
  const i64 wide = static_cast<i64>(nbf) * std::max(nocc, nvirt);
  const i64 Po = static_cast<i64>(nocc) * (nocc + 1) / 2, Pv = static_cast<i64>(nvirt) * (nvirt + 1) / 2;
  double* Fk = mem_take_doubles_master(N2 + no + nv + wide + Po + Pv + 3 * L + 1);
  double* Co = at_cis_dft_vectors(Fk, N2);
  double* Cv = at_cis_dft_vectors(Co, no);
  double* W = at_cis_dft_vectors(Cv, nv);
  double* Qoo = at_cis_dft_vectors(W, wide);
  double* Qvv = at_cis_dft_vectors(Qoo, Po);
  double* X = at_cis_dft_vectors(Qvv, Pv);
  double* R = at_cis_dft_vectors(X, L);
  double* Y = at_cis_dft_vectors(R, L);
  read_orbitals(C, Co, Cv, nbf, nocc);

  for (int k = 0; k < nstates; ++k) {
    if (run_state.master) rec_read(F, 8 * (2 * k + 1) * N2, Fk, 8 * N2);
    project(Fk, Co, W, Qoo, nbf, nocc);
    if (run_state.master) rec_read(F, 8 * (2 * k + 2) * N2, Fk, 8 * N2);
    project(Fk, Cv, W, Qvv, nbf, nvirt);
    if (run_state.master) rec_read(T, 8 * k * L, X, 8 * L);
    mat_mult(Qvv, X, R, nvirt, nvirt, nocc, 1.0, 0.0, 0, 1, 1);
    mat_mult(X, Qoo, R, nvirt, nocc, nocc, -1.0, 1.0, 1, 0, 1);
    if (!run_state.master) continue;
    project_out(R, X, L);
    for (int j = 0; j < k; ++j) {
      rec_read(T, 8 * j * L, Y, 8 * L);
      project_out(R, Y, L);
    }
    rec_write(G, 8 * k * L, R, 8 * L);
    norms[k] = std::sqrt(vec_dot(R, R, L));
  }
  mem_give_master(Fk);
}

void scf_cis_diis(const char* T, const char* G, const char* TK, const char* GK, int* slot,
                  int* count, int K, int n, int parts, std::span<const int> depth) {
  if (!run_state.master || K < 1) return;
  const int m = std::min(*count + 1, K);
  const int p = std::max(parts, 1);
  const i64 len = n, part = len / p;
  const i64 tri = static_cast<i64>(m) * (m + 1) / 2;
  MemDoubles work(3 * len + tri + static_cast<i64>(m) * p);
  double* x = work.data();
  double* y = x + len;
  double* acc = y + len;
  double* B = acc + len;
  double* w = B + tri;

  rec_read(T, 0, x, 8 * len);
  rec_write(TK, 8 * *slot * len, x, 8 * len);
  rec_read(G, 0, x, 8 * len);
  rec_write(GK, 8 * *slot * len, x, 8 * len);
  std::vector<int> used;
  for (int s = 0; s < p; ++s) {
    // The slots of part s: its newest depth[s], the current one first.
    const int d = depth.empty() ? m : std::clamp(depth[static_cast<std::size_t>(s)], 1, m);
    used.clear();
    for (int age = 0; age < d; ++age) used.push_back((*slot - age + K) % K);
    const i64 at = s * part;
    for (int i = 0; i < d; ++i) {
      rec_read(GK, 8 * (used[i] * len + at), x, 8 * part);
      for (int j = 0; j <= i; ++j) {
        rec_read(GK, 8 * (used[j] * len + at), y, 8 * part);
        B[static_cast<i64>(i) * (i + 1) / 2 + j] = vec_dot(x, y, part);
      }
    }
    // Weights of part s in row s of the p x m matrix (column-major).
    diis_coefficients(B, acc, d);
    for (int i = 0; i < m; ++i) w[static_cast<i64>(i) * p + s] = 0.0;
    for (int i = 0; i < d; ++i) w[static_cast<i64>(used[i]) * p + s] = acc[i];
  }
  std::printf("diis:");
  out_print_matrix(w, p, m, 0);
  const char* hist[2] = {TK, GK};
  const char* cur[2] = {T, G};
  for (int r = 0; r < 2; ++r) {
    std::fill_n(acc, len, 0.0);
    for (int i = 0; i < m; ++i) {
      rec_read(hist[r], 8 * i * len, x, 8 * len);
      for (int s = 0; s < p; ++s)
        vec_axpy(acc + s * part, x + s * part, part, w[static_cast<i64>(i) * p + s]);
    }
    rec_write(cur[r], 0, acc, 8 * len);
  }
  *slot = (*slot + 1) % K;
  *count = m;
}

void scf_cis_update_vectors(const char* T, const char* G, const char* A, int nocc, int nvirt,
                            int nstates) {
  if (nstates < 1) return;
  // The master updates while the others wait: its stop ends every process.
  run_master_only([&] {
    const i64 L = static_cast<i64>(nocc) * nvirt;
    MemDoubles work(4 * L);
    double* a = work.data();
    double* x = a + L;
    double* g = x + L;
    double* y = g + L;
    rec_read(A, 0, a, 8 * L);
    for (int k = 0; k < nstates; ++k) {
      rec_read(T, 8 * k * L, x, 8 * L);
      rec_read(G, 8 * k * L, g, 8 * L);
      // The state's own difference: a step with the differences alone is
      // too short by (A - w) / A along pairs near the state's energy, which
      // left the upper states of CH3+ unconverged at the iteration limit.
      double w = 0.0;
      for (i64 q = 0; q < L; ++q) w += a[q] * x[q] * x[q];
      w /= std::max(vec_dot(x, x, L), 1e-300);
      for (i64 q = 0; q < L; ++q)
        x[q] -= g[q] / std::max(std::fabs(a[q] - w), kSmallestDenominator);
      for (int j = 0; j < k; ++j) {
        rec_read(T, 8 * j * L, y, 8 * L);
        project_out(x, y, L);
      }
      const double norm = std::sqrt(vec_dot(x, x, L));
      if (!(norm > 1e-10)) {
        std::printf("\n CIS-DFT: the trial vector of state %d depends linearly on the lower"
                    " states\n", k + 1);
        run_abort();
      }
      vec_scale(x, L, 1.0 / norm);
      rec_write(T, 8 * k * L, x, 8 * L);
    }
  });
}

} // namespace talvero
