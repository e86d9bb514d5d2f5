// The Davidson subspace step, its orthonormalisation of new vectors and
// the unit start vectors.
#include "correlation/excited/davidson_step.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

void read_vector(const char* name, i64 k, double* v, i64 len) {
  rec_read(name, 8 * k * len, v, 8 * len);
}

// A count of 0 writes nothing; master_step passes it when a batch yields no accepted vector.
void write_vectors(const char* name, i64 k, const double* v, i64 len, i64 count) {
  if (count > 0) rec_write(name, 8 * k * len, v, 8 * len * count);
}

// Master: v -= (t_i . v) t_i for the K vectors t_i of the trial record and
// each of the n vectors v (one sweep over the record).
void sweep_trial_vectors(double* v, int n, const char* trial, int K, i64 len, double* buffer) {
  // Each coefficient is taken from v as already reduced by the earlier t_i, and each trial vector
  // is read once for all n vectors. buffer must not overlap v.
  for (int i = 0; i < K; ++i) {
    read_vector(trial, i, buffer, len);
    for (int l = 0; l < n; ++l)
      vec_axpy(v + l * len, buffer, len, -vec_dot(buffer, v + l * len, len));
  }
}

double norm_of_vector(const double* x, i64 len) { return std::sqrt(vec_dot(x, x, len)); }

// Master: the step itself; returns the new K and nnew.
void master_step(const corr_davidson_records& r, double* lambda, double* rho, double threshold,
                 int* K, int* nnew, const corr_davidson_sizes& s) {
  const i64 len = s.len;
  const int Kn = *K + *nnew, nroots = s.nroots, batch = std::max(1, s.batch);
  const i64 np = i64{Kn} * (Kn + 1) / 2;
  // One block holds the packed matrix, the eigenvector columns of length Kn and the eigenvalues:
  // for Kn = 3 that is 6 + 9 + 3 = 18 doubles.
  MemDoubles small(np + i64{Kn} * Kn + Kn);
  double* G = small.data();
  double* V = G + np;
  double* w = V + i64{Kn} * Kn;
  MemDoubles vectors((batch + 2) * len);
  double* b = vectors.data();
  double* D = b + len;
  double* buf = D + len;

  // Packed by rows, the old K rows are an unchanged prefix of the larger matrix, so new rows only
  // append to them.
  if (*K > 0) rec_read(r.subspace, 0, G, 8 * (i64{*K} * (*K + 1) / 2));
  for (int g = *K; g < Kn; g += batch) {
    const int c = std::min(batch, Kn - g);
    rec_read(r.sigma, 8 * g * len, buf, 8 * len * c);
    // Fills just the lower triangle of the new rows. With K = 2, Kn = 5 and batch = 2, the first
    // pass forms rows 2 and 3 against vectors 0 to 3, the second row 4 against vectors 0 to 4.
    for (int j = 0; j < g + c; ++j) {
      read_vector(r.trial, j, b, len);
      for (int k = std::max(g, j); k < g + c; ++k)
        G[i64{k} * (k + 1) / 2 + j] = vec_dot(b, buf + (k - g) * len, len);
    }
  }
  rec_write(r.subspace, 0, G, 8 * np);
  MemDoubles copy(np);
  std::copy_n(G, np, copy.data());
  // Only the nroots lowest pairs are used: the upper spectrum is not formed.
  eig_sym_lowest(copy.data(), V, w, Kn, nroots);
  std::copy_n(w, nroots, lambda);

  // D is loaded once and kept for all batches. In mode 2 it is squared in memory alone, and the
  // record keeps the plain differences.
  read_vector(r.diagonal, 0, D, len);
  if (s.mode == 2)
    for (i64 i = 0; i < len; ++i) D[i] *= D[i];
  int added = 0;
  for (int u = 0; u < nroots; u += batch) {
    const int c = std::min(batch, nroots - u);
    std::fill_n(buf, c * len, 0.0);
    for (int j = 0; j < Kn; ++j) {
      read_vector(r.trial, j, b, len);
      for (int l = 0; l < c; ++l) vec_axpy(buf + l * len, b, len, V[i64{u + l} * Kn + j]);
    }
    write_vectors(r.ritz, u, buf, len, c);
    // buf holds the Ritz vectors x, already saved to the ritz record, and is now turned into the
    // residuals A x - lambda x in place, without a second set of vectors.
    for (int l = 0; l < c; ++l) vec_scale(buf + l * len, len, -lambda[u + l]);
    for (int j = 0; j < Kn; ++j) {
      read_vector(r.sigma, j, b, len);
      for (int l = 0; l < c; ++l) vec_axpy(buf + l * len, b, len, V[i64{u + l} * Kn + j]);
    }
    for (int l = 0; l < c; ++l) {
      double* x = buf + l * len;
      // The norm is taken before the division by D, so rho measures the residual itself and not
      // the preconditioned correction.
      rho[u + l] = std::sqrt(vec_dot(x, x, len));
      for (i64 i = 0; i < len; ++i) x[i] /= D[i];
    }
    // The roots that have not converged give the candidates (a residual
    // that is not a number counts as not converged).
    int candidates = 0;
    for (int l = 0; l < c; ++l) {
      if (threshold >= rho[u + l]) continue;
      // Closes the gaps left by converged roots. candidates never exceeds l, so no vector still to
      // be examined is overwritten.
      if (candidates != l) std::copy_n(buf + l * len, len, buf + candidates * len);
      ++candidates;
    }
    // Counting the vectors added by earlier batches makes this batch orthogonal to them too, which
    // is why each batch is written before the next one starts. b serves as the read buffer here,
    // and the trial record needs room for up to Kn + nroots vectors.
    const int accepted =
        corr_orthonormalise_new_vectors(buf, candidates, r.trial, Kn + added, len, threshold, b);
    write_vectors(r.trial, Kn + added, buf, len, accepted);
    added += accepted;
  }
  *K = Kn;
  *nnew = added;
}

} // namespace

int corr_orthonormalise_new_vectors(int n, double smallest, const corr_new_vector_ops& ops) {
  if (n <= 0) return 0;
  // Two sweeps over the trial vectors for all new vectors together.
  std::vector<double> first(n), second(n);
  ops.sweep_trial(0, n);
  for (int l = 0; l < n; ++l) first[l] = ops.norm(l);
  ops.sweep_trial(0, n);
  for (int l = 0; l < n; ++l) second[l] = ops.norm(l);
  // Then in order against the new vectors kept before; a vector that loses
  // more than half of its norm to them takes one more sweep over the trial
  // vectors (what it lost brought back rounding along them).
  int kept = 0;
  for (int l = 0; l < n; ++l) {
    double nu = second[l];
    // The negated comparisons also drop a norm that is not a number. With first = 1e-3, a second
    // norm of 4e-4 is dropped even if it is above smallest, since it is under 5e-4.
    if (!(nu > smallest) || !(nu >= 0.5 * first[l])) continue;
    if (kept > 0) {
      ops.sweep_kept(l, kept);
      ops.sweep_kept(l, kept);
      const double before = nu;
      nu = ops.norm(l);
      // For example, a norm falling from 1.0 to 0.3 triggers the extra sweeps, and the vector then
      // survives only if at least 0.15 is left.
      if (nu < 0.5 * before) {
        ops.sweep_trial(l, 1);
        ops.sweep_kept(l, kept);
        ops.sweep_kept(l, kept);
        const double again = ops.norm(l);
        if (!(again >= 0.5 * nu)) continue;
        nu = again;
      }
      if (!(nu > smallest)) continue;
    }
    // kept is at most l, so the move overwrites only slots already dealt with.
    ops.move_scaled(l, 1.0 / nu, kept);
    ++kept;
  }
  return kept;
}

int corr_orthonormalise_new_vectors(double* v, int n, const char* trial, int K, long long len,
                                    double smallest, double* buffer) {
  // The lambdas capture the arguments by reference and are used only within this call.
  corr_new_vector_ops ops;
  ops.sweep_trial = [&](int first, int count) {
    sweep_trial_vectors(v + i64{first} * len, count, trial, K, len, buffer);
  };
  ops.sweep_kept = [&](int l, int count) {
    double* x = v + i64{l} * len;
    for (int q = 0; q < count; ++q) vec_axpy(x, v + q * len, len, -vec_dot(v + q * len, x, len));
  };
  ops.norm = [&](int l) { return norm_of_vector(v + i64{l} * len, len); };
  ops.move_scaled = [&](int l, double f, int q) {
    vec_scale(v + i64{l} * len, len, f);
    if (q != l) std::copy_n(v + i64{l} * len, len, v + i64{q} * len);
  };
  return corr_orthonormalise_new_vectors(n, smallest, ops);
}

void corr_davidson_subspace_step(const corr_davidson_records& r, double* eigenvalues,
                                 double* residual_norms, double threshold, int* K, int* nnew,
                                 const corr_davidson_sizes& s) {
  if (run_state.master) master_step(r, eigenvalues, residual_norms, threshold, K, nnew, s);
  // The other processes take both counts from the master, so all of them agree on the next
  // products to form; eigenvalues and residual norms are not sent.
  message(K, 1, MSG_INT, 0, 'b');
  message(nnew, 1, MSG_INT, 0, 'b');
}

int corr_whole_degenerate_count(const double* d, int len, int count) {
  if (run_state.master && len > 0) {
    std::vector<double> sorted(d, d + len);
    std::sort(sorted.begin(), sorted.end());
    // Neighbours are compared in sorted order: 0.1, 0.2, 0.2, 0.5 with count = 2 gives 3. A chain
    // of steps within 1e-6 is taken whole, even if its ends lie further apart.
    count = std::clamp(count, 1, len);
    while (count < len && sorted[count] - sorted[count - 1] <= 1e-6) ++count;
  }
  // Reached for an empty d as well, so every process must make the call.
  message(&count, 1, MSG_INT, 0, 'b');
  return len > 0 ? count : 0;
}

int corr_start_vector_count(const double* d, int len, int nroots) {
  // 3 roots ask for max(12, 19) = 19 vectors, 6 roots for max(24, 22) = 24, before the degenerate
  // set is completed.
  return corr_whole_degenerate_count(d, len, std::max({4 * nroots, nroots + 16, 1}));
}

int corr_start_vector_count(const char* diagonal, int len, int nroots) {
  std::vector<double> d(run_state.master ? static_cast<std::size_t>(len) : 0);
  if (run_state.master && len > 0) read_vector(diagonal, 0, d.data(), len);
  return corr_start_vector_count(d.data(), len, nroots);
}

int corr_davidson_roots(int asked, int len) {
  if (len <= 0) return 0;
  const int a = std::clamp(asked, 1, len);
  // Asking for 5 of 100 gives 5 + 4 = 9 roots, asking for 20 gives 30. The sum is formed in 64
  // bits before it is cut to len.
  return static_cast<int>(std::min<i64>(len, i64{a} + std::max(4, a / 2)));
}

int corr_davidson_followed_roots(const double* d, int len, int asked) {
  return corr_whole_degenerate_count(d, len, corr_davidson_roots(asked, len));
}

corr_davidson_start corr_davidson_start_plan(const double* d, int len, int asked) {
  corr_davidson_start s;
  s.roots = corr_davidson_roots(asked, len);
  // The count follows from the enlarged number of roots: 5 asked become 9, hence at least 36
  // vectors if len allows.
  s.vectors = corr_start_vector_count(d, len, s.roots);
  return s;
}

corr_davidson_start corr_davidson_start_plan(const char* diagonal, int len, int asked) {
  corr_davidson_start s;
  s.roots = corr_davidson_roots(asked, len);
  s.vectors = corr_start_vector_count(diagonal, len, s.roots);
  return s;
}

void corr_initial_unit_vectors(const char* trial, const double* d, int len, int count) {
  if (!run_state.master || count <= 0) return;
  MemDoubles work(len);
  double* unit = work.data();
  std::vector<int> order(static_cast<std::size_t>(len));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [d](int a, int b) { return d[a] < d[b]; });
  std::fill_n(unit, len, 0.0);
  for (int i = 0; i < std::min(count, len); ++i) {
    unit[order[i]] = 1.0;
    write_vectors(trial, i, unit, len, 1);
    // Clearing the element restores the zero vector for the next start vector.
    unit[order[i]] = 0.0;
  }
}

void corr_initial_unit_vectors(const char* trial, const char* diagonal, int len, int count) {
  if (!run_state.master || count <= 0) return;
  std::vector<double> d(static_cast<std::size_t>(len));
  read_vector(diagonal, 0, d.data(), len);
  corr_initial_unit_vectors(trial, d.data(), len, count);
}

} // namespace talvero
