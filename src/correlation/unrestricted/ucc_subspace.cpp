#include "correlation/unrestricted/ucc_subspace.hpp"

#include "correlation/excited/davidson_step.hpp"
#include "correlation/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The preconditioner leaves out the state energies, so higher roots take
// more than the few dozen iterations of the lowest ones.
constexpr int kMaxIterations = 128;
constexpr double kThreshold = 1e-12;
constexpr double kDropNorm = 0.1 * kThreshold;

i64 record_doubles(i64 L, int N, int per_root) {
  if (L < 1 || N < 1 || L > std::numeric_limits<i64>::max() / 8 / (per_root + 1) / N) {
    std::printf("\n U_ subspace solver: %d states of %lld amplitudes do not fit a record\n", N,
                static_cast<long long>(L));
    run_abort();
  }
  return (per_root + 1) * i64(N) * L;
}

} // namespace

ucc_subspace::ucc_subspace(i64 L, int N, int per_root) : L_(L), N_(N), per_root_(per_root) {
  const i64 n = record_doubles(L, N, per_root);
  rec_alloc(rec::ci_TN, 8 * n);
  rec_alloc(rec::ci_GN, 8 * n);
}

ucc_subspace::~ucc_subspace() {
  rec_free(rec::ci_GN);
  rec_free(rec::ci_TN);
}

void ucc_subspace::write_trial(int k, const double* x) {
  rec_write_as(rec::ci_TN, x, L_, i64(k) * L_);
}

void ucc_subspace::read_trial(int k, double* x) const {
  rec_read_as(rec::ci_TN, x, L_, i64(k) * L_);
}

void ucc_subspace::report_convergence(const char* method) const {
  if (converged_) return;
  std::printf("\n %s: not converged (largest squared residual norm %.2e, threshold %.0e, at"
              " most %d iterations)\n",
              method, largest_, kThreshold, kMaxIterations);
  std::fflush(stdout);
  run_abort();
}

std::vector<double> ucc_subspace::solve(const ucc_subspace_method& m, int s, double* energy) {
  const int N = N_, M = per_root_ * N;
  const i64 L = L_;
  auto slot = [L](int k) { return i64(k) * L; };
  const i64 packed = i64(M) * (M + 1) / 2;
  MemDoubles G(packed), Gwork(packed), V(i64(M) * M), E(M), rho(N);
  MemDoubles x(L), y(L), c(L);
  int n = N, with_products = 0, rows = 0;
  converged_ = false;
  // The Ritz vectors of the last diagonalisation (staged in slots M ...
  // M + N - 1) into slots 0 ... N - 1.
  auto move_ritz = [&] {
    for (int k = 0; k < N; ++k)
      for (const record_name<double> name : {rec::ci_TN, rec::ci_GN}) {
        rec_read_as(name, x.data(), L, slot(M + k));
        rec_write_as(name, x.data(), L, slot(k));
      }
  };
  for (int it = 0; it < kMaxIterations; ++it) {
    // Products of the vectors that have none yet.
    for (int k = with_products; k < n; ++k) {
      rec_read_as(rec::ci_TN, x.data(), L, slot(k));
      vec_fill(y.data(), L, 0.0);
      m.product(y.data(), x.data());
      rec_write_as(rec::ci_GN, y.data(), L, slot(k));
    }
    with_products = n;
    // New rows of the subspace matrix.
    for (int k = rows; k < n; ++k) {
      rec_read_as(rec::ci_GN, y.data(), L, slot(k));
      for (int l = 0; l <= k; ++l) {
        rec_read_as(rec::ci_TN, x.data(), L, slot(l));
        G[i64(k) * (k + 1) / 2 + l] = m.dot(y.data(), x.data());
      }
    }
    rows = n;
    vec_copy(Gwork.data(), G.data(), i64(n) * (n + 1) / 2);
    eig_sym(Gwork.data(), V.data(), E.data(), n);
    *energy = E[s];
    std::printf(" E:\n");
    out_print_matrix(E.data(), 1, N, 0);
    // The N Ritz vectors and their products into the staging slots.
    for (int k = 0; k < N; ++k) {
      for (auto [name, out] : {std::pair{rec::ci_TN, &x}, std::pair{rec::ci_GN, &y}}) {
        vec_fill(out->data(), L, 0.0);
        for (int l = 0; l < n; ++l) {
          rec_read_as(name, c.data(), L, slot(l));
          vec_axpy(out->data(), c.data(), L, V[i64(k) * n + l]);
        }
        rec_write_as(name, out->data(), L, slot(M + k));
      }
    }
    int open = 0;
    for (int k = 0; k < N; ++k) {
      rec_read_as(rec::ci_TN, x.data(), L, slot(M + k));
      rec_read_as(rec::ci_GN, y.data(), L, slot(M + k));
      vec_axpy(y.data(), x.data(), L, -E[k]);
      rho[k] = m.dot(y.data(), y.data());
      if (!(rho[k] <= kThreshold)) ++open;
    }
    // Collapse onto the Ritz vectors when the corrections would not fit.
    if (n + open > M) {
      move_ritz();
      n = with_products = N;
      rows = 0;
    }
    // Corrections of the states above the threshold, each orthogonalised
    // against the subspace so far (the corrections of earlier states
    // included). A converged state adds nothing: its correction would be
    // rounding noise, scaled up to unit norm.
    const int before = n;
    for (int k = 0; k < N; ++k) {
      if (rho[k] <= kThreshold) continue;
      rec_read_as(rec::ci_TN, x.data(), L, slot(M + k));
      rec_read_as(rec::ci_GN, y.data(), L, slot(M + k));
      vec_axpy(y.data(), x.data(), L, -E[k]);
      vec_fill(x.data(), L, 0.0);
      m.precondition(x.data(), y.data());
      if (m.project) m.project(x.data());
      // Two sweeps (one leaves components along the subspace of the size of
      // its rounding relative to what is left, and the subspace matrix then
      // has roots below the operator's); a correction that lies in the
      // subspace to within rounding is dropped.
      corr_new_vector_ops ops;
      ops.sweep_trial = [&](int, int) {
        for (int l = 0; l < n; ++l) {
          rec_read_as(rec::ci_TN, c.data(), L, slot(l));
          vec_axpy(x.data(), c.data(), L, -m.dot(c.data(), x.data()));
        }
        if (m.project) m.project(x.data());
      };
      ops.norm = [&](int) { return std::sqrt(std::max(m.dot(x.data(), x.data()), 0.0)); };
      ops.move_scaled = [&](int, double f, int) { vec_scale(x.data(), L, f); };
      if (corr_orthonormalise_new_vectors(1, kDropNorm, ops) == 1) {
        rec_write_as(rec::ci_TN, x.data(), L, slot(n));
        ++n;
      }
    }
    std::printf(" g:\n");
    out_print_matrix(rho.data(), 1, N, 0);
    std::fflush(stdout);
    largest_ = vec_max_abs(rho.data(), N);
    converged_ = open == 0;
    // Without a correction the subspace cannot improve: the residuals stand.
    if (n == before || converged_) break;
  }
  move_ritz();
  return std::vector<double>(E.data(), E.data() + N);
}

} // namespace talvero
