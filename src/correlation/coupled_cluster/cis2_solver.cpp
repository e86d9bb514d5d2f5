// Second-order corrected CI singles states: a subspace iteration over the
// reference determinant and single excitations with the second-order
// (first-order doubles) couplings folded into the sigma vectors.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/cc_kernels/cis2_sigma.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/coupled_cluster/cis_solvers.hpp"
#include "correlation/excited/davidson_step.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

using i64 = std::int64_t;

void dcc_cis2_state_step(const dcc_cis2_records& r, double* out, int h, int o, int v, int index) {
  dcc_cis2_sigma(r, out, h, o, v, index);
}

namespace {

// The master's view of the subspace: replicated v x o slots of "ci.X" and
// "ci.Y" read and written whole.
class subspace {
public:
  subspace(int o, int v) : len_(i64{o} * v) {}
  std::vector<double> read(const char* rec, int slot) const {
    std::vector<double> x(static_cast<std::size_t>(len_));
    rec_read(rec, 8 * len_ * slot, x.data(), 8 * len_);
    return x;
  }
  void write(const char* rec, int slot, const std::vector<double>& x) const {
    rec_write(rec, 8 * len_ * slot, x.data(), 8 * len_);
  }
  // The closed-shell metric of singles, 2 <x|y>.
  static double dot2_n(const double* x, const double* y, std::size_t n) {
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) s += x[k] * y[k];
    return 2.0 * s;
  }
  // dot2_n of y with each of the count vectors x + t stride into out[t]:
  // four sums at a time in one sweep (independent chains, where one sum is
  // bound by the latency of its additions), each in dot2_n's order.
  static void dot2_each(const double* x, std::size_t stride, int count, const double* y,
                        std::size_t n, double* out) {
    int t = 0;
    for (; t + 4 <= count; t += 4) {
      const double* a = x + static_cast<std::size_t>(t) * stride;
      const double* b = a + stride;
      const double* c = b + stride;
      const double* d = c + stride;
      double sa = 0.0, sb = 0.0, sc = 0.0, sd = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        sa += a[k] * y[k];
        sb += b[k] * y[k];
        sc += c[k] * y[k];
        sd += d[k] * y[k];
      }
      out[t] = 2.0 * sa;
      out[t + 1] = 2.0 * sb;
      out[t + 2] = 2.0 * sc;
      out[t + 3] = 2.0 * sd;
    }
    for (; t < count; ++t) out[t] = dot2_n(x + static_cast<std::size_t>(t) * stride, y, n);
  }
  static double dot2(const std::vector<double>& x, const std::vector<double>& y) {
    return dot2_n(x.data(), y.data(), x.size());
  }
  static void axpy(std::vector<double>& y, double a, const std::vector<double>& x) {
    for (std::size_t k = 0; k < x.size(); ++k) y[k] += a * x[k];
  }

private:
  i64 len_;
};

// Appends printf-formatted text to line.
template <typename... Args> void append(std::string& line, const char* format, Args... args) {
  char piece[64];
  const int n = std::snprintf(piece, sizeof piece, format, args...);
  line.append(piece, static_cast<std::size_t>(std::clamp(n, 0, int{sizeof piece} - 1)));
}

double& packed(std::vector<double>& H, int j, int k) {
  return j <= k ? H[static_cast<std::size_t>(k) * (k + 1) / 2 + j]
                : H[static_cast<std::size_t>(j) * (j + 1) / 2 + k];
}

// The starting space: the reference (no singles part) and the CIS states
// 0 .. nstates-2, orthonormalised in the metric 2 <x|y>. False when a CIS
// vector depends linearly on the earlier ones.
bool start_space(const dcc_cis2_records& r, const subspace& sp, int nstates, i64 len) {
  if (!run_state.master) return true;
  std::vector<std::vector<double>> X(static_cast<std::size_t>(nstates));
  X[0].assign(static_cast<std::size_t>(len), 0.0);
  sp.write(rec::ci_X, 0, X[0]);
  for (int i = 1; i < nstates; ++i) {
    X[i] = sp.read(r.U1, i - 1);
    double rest = subspace::dot2(X[i], X[i]);
    std::vector<double> q(static_cast<std::size_t>(i));
    for (int k = 0; k < i; ++k) {
      q[k] = subspace::dot2(X[k], X[i]);
      rest -= q[k] * q[k];
    }
    if (!(rest > 0.0)) return false;
    for (int k = 0; k < i; ++k) subspace::axpy(X[i], -q[k], X[k]);
    const double s = 1.0 / std::sqrt(rest);
    for (double& x : X[i]) x *= s;
    sp.write(rec::ci_X, i, X[i]);
  }
  return true;
}

} // namespace

int dcc_cis2_roots(int nstates, int o, int v) {
  const i64 space = i64{o} * v + 1;
  return corr_davidson_roots(nstates, static_cast<int>(std::min<i64>(space, 1 << 30)));
}

bool dcc_cis2_solver(const dcc_cis2_records& r, double threshold, const double* eref,
                     double* energies, int o, int v, int couple, int asked, int f) {
  const i64 len = i64{o} * v;
  // The roots converged; the asked ones are the lowest of them.
  const int nstates = asked >= 1 && i64{asked} <= len + 1 ? dcc_cis2_roots(asked, o, v) : asked;
  const bool whole = len < i64{f} * nstates;
  const int M = whole ? static_cast<int>(len) + 1 : f * nstates;
  if (nstates < 1 || f < 1 || nstates > M) {
    if (run_state.master)
      std::printf("\n CIS2: %d states with an iteration limit of %d; the limit must be at least 1"
                  " and the %d occupied and %d virtual orbitals give the reference and at most"
                  " %lld singly excited states\n",
                  nstates, f, o, v, static_cast<long long>(len));
    run_stop_all();
  }
  timer_op("CIS(2) Energy", '0');
  timer_op("CIS(2) Energy", '-');
  drec_create(rec::ci_X, v, o, 0, 0, nstates + M);
  drec_create(rec::ci_Y, v, o, 0, 0, nstates + M);
  drec_create(r.Qoo, o, o, 0, 0, 1);
  drec_create(r.Qvv, v, v, 0, 0, 1);
  drec_create(r.Qvo, v, o, 0, 0, 1);
  const double limit2 = 0.1 * threshold;
  if (run_state.master) {
    std::printf(" CIS2:\n");
    std::fflush(stdout);
  }
  const subspace sp(o, v);
  int dependent = start_space(r, sp, nstates, len) ? 0 : 1;
  message(&dependent, 1, MSG_INT, 0, 'b');
  if (dependent != 0) {
    if (run_state.master) {
      std::printf(" zero!\n");
      std::fflush(stdout);
    }
    run_stop_all();
  }
  // Every process keeps the subspace vectors and their sigma vectors (the
  // records live on the master) and runs the subspace step of every pass on
  // the same data: the subspace matrix, its tridiagonal reduction and the new
  // vector, so that nothing of it is sent and no process waits for another
  // there. The states are shared out, state s on process s mod P: their
  // eigenpairs, residuals and candidates, summed over all processes: each
  // element comes from one process and zeros from the others, so every
  // process holds the same bits, and so the same subspace and the same
  // decisions. Per pass the master sends the new sigma vectors with their
  // reference couplings, and the parts are summed once.
  const std::size_t L = static_cast<std::size_t>(len), ns = static_cast<std::size_t>(nstates);
  const std::size_t MM = static_cast<std::size_t>(M);
  // Subspace vector k at X + k L, its sigma vector at Y + k L.
  std::vector<double> Xs(MM * L), Ys(MM * L);
  double* const X = Xs.data();
  double* const Y = Ys.data();
  std::vector<double> e_o(static_cast<std::size_t>(o)), e_v(static_cast<std::size_t>(v));
  {
    std::vector<double> start(e_o.size() + e_v.size() + ns * L);
    if (run_state.master) {
      rec_read(r.eo, 0, start.data(), 8 * i64{o});
      rec_read(r.ev, 0, start.data() + o, 8 * i64{v});
      for (int j = 0; j < nstates; ++j)
        rec_read(rec::ci_X, 8 * len * j, start.data() + o + v + j * L, 8 * len);
    }
    message_long(start.data(), static_cast<i64>(start.size()), MSG_DOUBLE, 0, 'b');
    std::copy_n(start.begin(), o, e_o.begin());
    std::copy_n(start.begin() + o, v, e_v.begin());
    for (int j = 0; j < nstates; ++j) {
      const auto from = start.begin() + static_cast<std::ptrdiff_t>(o + v + j * L);
      std::copy(from, from + static_cast<std::ptrdiff_t>(L), X + j * L);
    }
  }
  std::vector<double> H(MM * (MM + 1) / 2, 0.0), Hc(H.size());
  std::vector<double> lambda(ns), norm(ns), c0(ns);
  // The own states' eigenpairs (values, vectors O x n_own: each process
  // solves only for its own states), their vectors T and residuals
  // (L x n_own), and the residuals' overlaps with the subspace.
  const int nproc = run_state.nproc, rank = run_state.rank;
  const int own = rank < nstates ? (nstates - 1 - rank) / nproc + 1 : 0;
  const std::size_t nown = static_cast<std::size_t>(own);
  std::vector<double> lambda_own(nown), Vown(MM * nown), Town(L * nown), Rown(L * nown),
      Wown(MM * nown);
  // The states' vectors T, candidates, squared residual norms, eigenvalues
  // and reference weights, summed over all processes (zeros from the
  // processes that do not own them): the rest in every pass, the vectors T
  // once, after the last. The eigenvalues and weights get -0 from the other
  // processes, which leaves every value, the sign of a zero too, as it is.
  std::vector<double> part(ns * (2 * L + 3));
  double* const part_lambda = part.data() + 2 * ns * L + ns;
  double* const part_c0 = part_lambda + ns;
  // The master's send: the reference couplings of the new sigma vectors
  // K .. O-1, then those vectors.
  std::vector<double> sent(ns + ns * L);
  std::vector<double> S(ns * (ns + 1) / 2), W(ns), mu(1);
  int K = 0, O = nstates, converged = 0;
  for (;;) {
    for (int k = K; k < O; ++k) {
      double* const yk = Y + k * L;
      if (run_state.master) rec_write(r.Tvo, 0, X + k * L, 8 * len);
      double p = 0.0;
      dcc_cis2_state_step(r, &p, k == 0 ? 1 : 0, o, v, k);
      if (run_state.master) {
        rec_read(r.Yvo, 0, yk, 8 * len);
        if (k == 0 && couple == 0) std::fill(yk, yk + L, 0.0);
        rec_write(rec::ci_Y, 8 * len * k, yk, 8 * len);
        sent[static_cast<std::size_t>(k - K)] = p;
      }
    }
    const std::size_t nk = static_cast<std::size_t>(O - K);
    if (run_state.master)
      std::copy(Y + K * L, Y + O * L, sent.begin() + static_cast<std::ptrdiff_t>(nk));
    message_long(sent.data(), static_cast<i64>(nk + nk * L), MSG_DOUBLE, 0, 'b');
    if (!run_state.master)
      std::copy_n(sent.begin() + static_cast<std::ptrdiff_t>(nk), nk * L, Y + K * L);
    for (int k = K; k < O; ++k) {
      subspace::dot2_each(X, L, k + 1, Y + k * L, L, &packed(H, 0, k));
      packed(H, 0, k) += sent[static_cast<std::size_t>(k - K)];
    }
    const std::size_t n = static_cast<std::size_t>(O) * (O + 1) / 2;
    std::copy_n(H.begin(), n, Hc.begin());
    if (couple == 0)
      for (int j = 1; j < O; ++j) packed(Hc, 0, j) = 0.0;
    eig_sym_lowest_strided(Hc.data(), Vown.data(), lambda_own.data(), O, nstates, rank, nproc);

    // The own states: T = X v_s, the residual r = lambda_s T - Y v_s and
    // |r|^2, the candidate -(r / (e_a - e_i)) projected off the subspace.
    std::fill(part.data(), part_lambda, 0.0);
    std::fill(part_lambda, part_lambda + 2 * ns, -0.0);
    if (own > 0) {
      const i64 Ol = O, nl = own, Ll = len;
      cck::mm(X, Vown.data(), Town.data(), Ll, Ol, nl, 1.0, 0.0, 1, 1, 1);
      cck::mm(Y, Vown.data(), Rown.data(), Ll, Ol, nl, -1.0, 0.0, 1, 1, 1);
      for (int c = 0; c < own; ++c) {
        const int st = rank + c * nproc;
        double* res = Rown.data() + c * L;
        const double* t = Town.data() + c * L;
        for (std::size_t q = 0; q < L; ++q) res[q] += lambda_own[c] * t[q];
        part[2 * ns * L + st] = subspace::dot2_n(res, res, L);
        part_lambda[st] = lambda_own[c];
        part_c0[st] = Vown[static_cast<std::size_t>(c) * O];
        for (int i = 0; i < o; ++i)
          for (int a = 0; a < v; ++a) res[static_cast<std::size_t>(i) * v + a] /= e_v[a] - e_o[i];
      }
      cck::mm(X, Rown.data(), Wown.data(), Ol, Ll, nl, 2.0, 0.0, -1, 1, 1);
      cck::mm(X, Wown.data(), Rown.data(), Ll, Ol, nl, -1.0, 1.0, 1, 1, 1);
      for (int c = 0; c < own; ++c) {
        const std::size_t st = static_cast<std::size_t>(rank + c * nproc);
        std::copy_n(Town.data() + c * L, L, part.data() + st * L);
        double* cand = part.data() + (ns + st) * L;
        const double* res = Rown.data() + c * L;
        for (std::size_t q = 0; q < L; ++q) cand[q] = -res[q];
      }
    }
    if (run_state.nproc > 1) cck::sum_all(part.data() + ns * L, static_cast<i64>(ns * (L + 3)));
    const double* cand = part.data() + ns * L;
    double gmax = 0.0;
    for (int s = 0; s < nstates; ++s) {
      lambda[s] = part_lambda[s];
      if (run_state.master && s < asked) energies[s] = lambda[s] + *eref;
      c0[s] = part_c0[s];
      norm[s] = std::sqrt(part[2 * ns * L + s]);
      gmax = std::max(gmax, norm[s]);
    }
    converged = gmax <= threshold ? 1 : 0;
    if (run_state.master) {
      // The pass line goes out in one piece: the output may be unbuffered,
      // and each write wakes its reader.
      std::string line;
      append(line, " K=%3d: E=", O);
      for (int s = 0; s < asked; ++s) append(line, " %11.8lf", lambda[s]);
      line += " g=";
      for (int s = 0; s < asked; ++s) append(line, " %5.0e", norm[s]);
      line += converged != 0 ? "\n converged!\n" : "\n";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
    // One new vector: the dominant direction of the candidates, the top
    // eigenpair of their overlaps (eig_sym's, alone).
    for (int s = 0; s < nstates; ++s)
      subspace::dot2_each(cand, L, s + 1, cand + s * L, L, &packed(S, 0, s));
    eig_sym_lowest_strided(S.data(), W.data(), mu.data(), nstates, nstates, nstates - 1, 1);
    const double top = mu[0];
    if (!(top > 0.0) || std::sqrt(top) <= limit2) converged = 1;
    if (converged != 0 || O == M) break;
    double* const x = X + static_cast<std::size_t>(O) * L;
    std::fill(x, x + L, 0.0);
    const double* c = W.data();
    for (int s = 0; s < nstates; ++s) {
      const double w = c[s] / std::sqrt(top);
      for (std::size_t q = 0; q < L; ++q) x[q] += w * cand[s * L + q];
    }
    if (run_state.master) rec_write(rec::ci_X, 8 * len * O, x, 8 * len);
    K = O;
    O = std::min(O + 1, M);
  }
  // The states' vectors and reference weights of the last pass.
  if (run_state.nproc > 1) cck::sum_all(part.data(), static_cast<i64>(ns * L));
  if (run_state.master) {
    for (int s = 0; s < asked; ++s) {
      const double* t = part.data() + s * L;
      sp.write(r.U1, s, std::vector<double>(t, t + L));
    }
    rec_write(r.U0, 0, c0.data(), 8 * i64{asked});
  }
  // A full subspace that spans every single excitation is exact.
  const int done = converged != 0 || (whole && O == M) ? 1 : 0;
  if (run_state.master) {
    for (int s = 0; s < asked; ++s) {
      std::printf(" state %3d: E=%14.8lf Ec=%11.8lf DE=%10.8lf T0=%8.6lf T1=%8.6lf\n", s,
                  energies[s], lambda[s], lambda[s] - lambda[0], std::fabs(c0[s]),
                  std::sqrt(std::max(0.0, 1.0 - c0[s] * c0[s])));
      std::fflush(stdout);
    }
  }
  rec_free(r.Qvo);
  rec_free(r.Qvv);
  rec_free(r.Qoo);
  rec_free(rec::ci_Y);
  rec_free(rec::ci_X);
  timer_op("CIS(2) Energy", '+');
  timer_op("CIS(2) Energy", 'r');
  return done != 0;
}

} // namespace talvero
