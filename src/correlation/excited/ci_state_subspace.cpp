#include "correlation/excited/ci_state_subspace.hpp"

#include "correlation/excited/davidson_step.hpp"
#include "correlation/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Trial vectors per root the subspace holds at most before it collapses,
// and the fewest it works with (a Ritz vector and its correction); a single
// root gains most from a longer history.
constexpr int kPerRoot = 8, kFewestPerRoot = 2, kFewestOneRoot = 16;
// Starts tracked beyond the first NE and their degenerate partners: in
// stretched water STO-3G the lowest CISD triplet (0.025 hartree) grows from
// the CIS states beyond the fourth, the first four giving 0.075.
constexpr int kGuards = 8;
// A start vector that keeps at most this norm after its orthogonalisation
// lies in the span of those before it.
constexpr double kStartDrop = 1e-8;

int most_vectors(int roots) { return std::max(kPerRoot * roots, kFewestOneRoot); }

} // namespace

int corr_ci_tracked_roots(const double* model, int n, int NE) {
  if (NE >= n) return n;
  // The first index after the degenerate set that holds index k - 1.
  auto shell_end = [&](int k) {
    int e = k;
    while (e < n && std::abs(model[e] - model[k - 1]) <= kCorrCiDegenerate) ++e;
    return e;
  };
  const int first = NE > 0 ? shell_end(NE) : 0;
  return shell_end(std::min(n, first + std::max(NE, kGuards)));
}

int corr_ci_tracked_most(int n, int NE) {
  // Two degenerate sets completed, each taken as large as the guards.
  return std::min(n, NE + std::max(NE, kGuards) + 2 * kGuards);
}

int corr_ci_block_roots(int starts, int N) {
  return std::min(starts, N + std::max(N, kGuards));
}

corr_ci_room corr_ci_subspace_room(const char* name, int NE, int R, i64 slot_doubles, int S) {
  S = std::max(S, R);
  const double slot = 2.0 * 8.0 * double(slot_doubles);
  const double room = double(rec_free_space());
  for (int r = R; r >= NE; --r) {
    // The starts of the tracked roots beyond r are left out with them.
    const int starts = S - (R - r);
    const int want = std::max(most_vectors(r), starts + r);
    const int fits = int(std::min(room / slot - double(r), double(want)));
    if (fits < kFewestPerRoot * r) continue;
    if (r < R)
      std::printf(" %s: %d roots are tracked, not %d: the record store holds no more trial"
                  " vectors\n",
                  name, r, R);
    return {r, fits, std::min(starts, fits - r)};
  }
  std::printf("\n %s: the trial and sigma vectors need %.0lf MB of records; the record"
              " store has %.0lf MB left\n",
              name, slot * double((kFewestPerRoot + 1) * NE) / 1048576.0, room / 1048576.0);
  std::fflush(stdout);
  run_abort();
}

std::int64_t corr_ci_subspace_work_doubles(std::int64_t length, int tracked, int starts) {
  const i64 M = std::max(most_vectors(tracked), starts + tracked);
  return 3 * length + M * (M + 1) + M * M + M + tracked + 8 * 64;
}

int corr_ci_subspace::open(int N, int R, int S) {
  S = std::max(S, R);
  if (L_ < 1 || N < 1 || R < N ||
      L_ > std::numeric_limits<i64>::max() / 16 / (i64(most_vectors(R)) + S + R)) {
    std::printf("\n %s: %d states of %lld amplitudes do not fit a record\n", name_, N,
                static_cast<long long>(L_));
    std::fflush(stdout);
    run_abort();
  }
  const corr_ci_room room = corr_ci_subspace_room(name_, N, R, L_, S);
  N_ = N;
  R_ = room.roots;
  S_ = room.starts;
  capacity_ = room.vectors;
  const i64 n = i64(capacity_ + R_) * L_;
  rec_alloc(rec::ci_TN, 8 * n);
  rec_alloc(rec::ci_GN, 8 * n);
  open_ = true;
  return S_;
}

void corr_ci_subspace::release() {
  if (!open_) return;
  rec_free(rec::ci_GN);
  rec_free(rec::ci_TN);
  open_ = false;
}

int corr_ci_subspace::write_starts(int count, const std::function<void(int, double*)>& make,
                                   const std::function<double(const double*, const double*)>& dot) {
  const i64 L = L_;
  MemDoubles x(L), c(L);
  int written = 0;
  for (int k = 0; k < count && written < S_; ++k) {
    make(k, x.data());
    corr_new_vector_ops ops;
    ops.sweep_trial = [&](int, int) {
      for (int l = 0; l < written; ++l) {
        read_trial(l, c.data());
        vec_axpy(x.data(), c.data(), L, -dot(c.data(), x.data()));
      }
    };
    ops.norm = [&](int) { return std::sqrt(std::max(dot(x.data(), x.data()), 0.0)); };
    ops.move_scaled = [&](int, double f, int) { vec_scale(x.data(), L, f); };
    if (corr_orthonormalise_new_vectors(1, kStartDrop, ops) == 1) write_trial(written++, x.data());
  }
  if (written < N_) {
    std::printf("\n %s: %d independent start vectors for %d states\n", name_, written, N_);
    std::fflush(stdout);
    run_abort();
  }
  S_ = written;
  R_ = std::min(R_, written);
  return written;
}

void corr_ci_subspace::write_trial(int k, const double* x) {
  rec_write_as(rec::ci_TN, x, L_, i64(k) * L_);
}

void corr_ci_subspace::read_trial(int k, double* x) const {
  rec_read_as(rec::ci_TN, x, L_, i64(k) * L_);
}

corr_ci_result corr_ci_subspace::solve(const corr_ci_space& m, const corr_ci_settings& set,
                                       int s, double* energy) {
  const int N = N_, R = R_, M = capacity_;
  if (S_ < R) S_ = R; // starts written one by one with write_trial
  const i64 L = L_;
  auto slot = [L](int k) { return i64(k) * L; };
  const i64 packed = i64(M) * (M + 1) / 2;
  // G: the subspace matrix <sigma_k|c_l>, P: <sigma_k|sigma_l> (packed).
  MemDoubles G(packed), P(packed), Gwork(packed), V(i64(M) * M), E(M), Et(R), w(R), nu(R);
  MemDoubles x(L), y(L), c(L);
  // Tracked root t is Ritz vector row[t] of the last diagonalisation.
  std::vector<int> row(static_cast<std::size_t>(R));
  std::vector<char> staged(std::size_t(R), 0);
  // The followed start and the overlaps <c_l|start> of the trial vectors.
  MemDoubles first(set.follow_first_start ? L : 0);
  std::vector<double> ov(std::size_t(M), 0.0);
  if (set.follow_first_start) {
    read_trial(0, first.data());
    ov[0] = 1.0;
  }
  int n = S_, with_products = 0, rows = 0, eigen_size = 0;
  corr_ci_result out;
  auto at = [](int k, int l) { return k >= l ? i64(k) * (k + 1) / 2 + l : i64(l) * (l + 1) / 2 + k; };
  auto ritz = [&](int t) { return V.data() + i64(row[std::size_t(t)]) * eigen_size; };
  // Ritz vector of tracked root t and its product into staging slot M + t.
  auto stage = [&](int t) {
    for (auto [name, v] : {std::pair{rec::ci_TN, &x}, std::pair{rec::ci_GN, &y}}) {
      vec_fill(v->data(), L, 0.0);
      for (int l = 0; l < eigen_size; ++l) {
        rec_read_as(name, c.data(), L, slot(l));
        vec_axpy(v->data(), c.data(), L, ritz(t)[l]);
      }
      rec_write_as(name, v->data(), L, slot(M + t));
    }
    staged[std::size_t(t)] = 1;
  };
  // The staged Ritz vectors into slots 0 ... R - 1, the others staged first.
  auto move_ritz = [&] {
    for (int t = 0; t < R; ++t)
      if (!staged[std::size_t(t)]) stage(t);
    for (int t = 0; t < R; ++t)
      for (const record_name<double> name : {rec::ci_TN, rec::ci_GN}) {
        rec_read_as(name, x.data(), L, slot(M + t));
        rec_write_as(name, x.data(), L, slot(t));
      }
    std::vector<double> moved(std::size_t(M), 0.0);
    for (int t = 0; t < R; ++t)
      for (int l = 0; l < eigen_size; ++l) moved[std::size_t(t)] += ritz(t)[l] * ov[std::size_t(l)];
    ov = moved;
  };
  // y = the residual of staged tracked root t (x its vector).
  auto residual = [&](int t) {
    rec_read_as(rec::ci_TN, x.data(), L, slot(M + t));
    rec_read_as(rec::ci_GN, y.data(), L, slot(M + t));
    vec_axpy(y.data(), x.data(), L, -Et[t]);
    if (m.project) m.project(y.data());
  };
  // A further root lies above the asked ones whatever its residual still
  // changes (its energy moves by about its residual norm, twice for a
  // margin).
  auto settled = [&](int t, double norm) { return t >= N && Et[t] - 2.0 * norm > Et[N - 1]; };
  auto done = [&](int t) { return w[t] <= set.threshold || settled(t, nu[t]); };
  bool finished = false;
  auto iterate = [&] {
    // Products of the vectors that have none yet, and their rows of G and P.
    for (int k = with_products; k < n; ++k) {
      rec_read_as(rec::ci_TN, x.data(), L, slot(k));
      vec_fill(y.data(), L, 0.0);
      m.product(y.data(), x.data());
      rec_write_as(rec::ci_GN, y.data(), L, slot(k));
    }
    with_products = n;
    for (int k = rows; k < n; ++k) {
      rec_read_as(rec::ci_GN, y.data(), L, slot(k));
      for (int l = 0; l <= k; ++l) {
        rec_read_as(rec::ci_TN, x.data(), L, slot(l));
        G[at(k, l)] = m.dot(y.data(), x.data());
        rec_read_as(rec::ci_GN, x.data(), L, slot(l));
        P[at(k, l)] = m.dot(y.data(), x.data());
      }
    }
    rows = n;
    vec_copy(Gwork.data(), G.data(), i64(n) * (n + 1) / 2);
    if (m.eigen)
      m.eigen(Gwork.data(), V.data(), E.data(), n);
    else
      eig_sym(Gwork.data(), V.data(), E.data(), n);
    eigen_size = n;
    *energy = E[s];
    std::printf(" E:\n");
    out_print_matrix(E.data(), 1, N, 0);
    // The lowest R Ritz vectors; with a followed start, the one of largest
    // overlap with it in place of the highest further root when it lies
    // above them (the ground state of F2 at 1.5 times its bond, whose first
    // Ritz value lay above ten excited states').
    for (int t = 0; t < R; ++t) row[std::size_t(t)] = t;
    if (set.follow_first_start && R > N) {
      int best = 0;
      double most = -1.0;
      for (int k = 0; k < n; ++k) {
        double q = 0.0;
        for (int l = 0; l < n; ++l) q += V[i64(k) * n + l] * ov[std::size_t(l)];
        if (std::fabs(q) > most) most = std::fabs(q), best = k;
      }
      if (best >= R) row[std::size_t(R - 1)] = best;
    }
    for (int t = 0; t < R; ++t) Et[t] = E[row[std::size_t(t)]];
    std::fill(staged.begin(), staged.end(), 0);
    // The asked roots from their vectors; a further one first from the
    // subspace matrices (|r|^2 = v P v - E^2 for orthonormal trial vectors,
    // coarse but enough to see it settled above the asked ones, which
    // spares forming its vector), from its vector when it is not.
    int open = 0;
    for (int t = 0; t < R; ++t) {
      if (t >= N) {
        double vpv = 0.0;
        const double* v = ritz(t);
        for (int l = 0; l < n; ++l)
          for (int q = 0; q < n; ++q) vpv += v[l] * v[q] * P[at(l, q)];
        const double r2 = std::max(vpv - Et[t] * Et[t], 0.0);
        if (settled(t, std::sqrt(r2))) {
          nu[t] = std::sqrt(r2);
          w[t] = set.norm_measure ? nu[t] : r2;
          continue;
        }
      }
      stage(t);
      residual(t);
      const double r2 = m.dot(y.data(), y.data());
      nu[t] = std::sqrt(std::max(r2, 0.0));
      w[t] = set.norm_measure ? nu[t] : r2;
      if (!done(t)) ++open;
    }
    // Collapse onto the Ritz vectors when the corrections would not fit.
    if (n + open > M) {
      move_ritz();
      n = with_products = R;
      rows = 0;
    }
    // Corrections of the roots not done, each orthonormalised against the
    // subspace so far (the corrections of earlier roots included). A done
    // root adds nothing: its correction would be rounding noise, scaled up
    // to unit norm.
    const int before = n;
    for (int t = 0; t < R; ++t) {
      if (done(t)) continue;
      residual(t);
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
      if (corr_orthonormalise_new_vectors(1, set.drop, ops) == 1) {
        rec_write_as(rec::ci_TN, x.data(), L, slot(n));
        if (set.follow_first_start) ov[std::size_t(n)] = m.dot(x.data(), first.data());
        ++n;
      }
    }
    std::printf(" g:\n");
    out_print_matrix(w.data(), 1, N, 0);
    std::fflush(stdout);
    out.largest = vec_max_abs(w.data(), N);
    out.converged = open == 0;
    // Without a correction the subspace cannot improve: the residuals stand.
    out.stalled = !out.converged && n == before;
    finished = out.converged || out.stalled;
  };
  for (int it = 0; it < set.iterations && !finished; ++it) {
    out.iterations = it + 1;
    if (m.iteration)
      m.iteration(iterate);
    else
      iterate();
  }
  // The Ritz vectors of the last diagonalisation, whose subspace is still
  // in slots 0 ... eigen_size - 1 when no collapse followed it.
  move_ritz();
  out.energies.assign(E.data(), E.data() + N);
  out.measures.assign(w.data(), w.data() + N);
  return out;
}

} // namespace talvero
