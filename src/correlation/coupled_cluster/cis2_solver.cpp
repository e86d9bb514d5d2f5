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
#include "correlation/coupled_cluster/cis_solvers.hpp"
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
  static double dot2(const std::vector<double>& x, const std::vector<double>& y) {
    double s = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
    return 2.0 * s;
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

bool dcc_cis2_solver(const dcc_cis2_records& r, double threshold, const double* eref,
                     double* energies, int o, int v, int couple, int nstates, int f) {
  const i64 len = i64{o} * v;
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
  // records live on the master), so that the states' residuals and
  // candidates of a pass are shared out over the processes, state s on
  // process s mod P; the master gathers them and does the rest. What the
  // master sends in a pass travels in two broadcasts: the new sigma vectors
  // with the eigenpairs, and the convergence flag with the new vector.
  const std::size_t L = static_cast<std::size_t>(len), ns = static_cast<std::size_t>(nstates);
  const std::size_t MM = static_cast<std::size_t>(M);
  std::vector<std::vector<double>> X(MM), Y(MM);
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
      X[j].assign(from, from + static_cast<std::ptrdiff_t>(L));
    }
  }
  std::vector<double> H(MM * (MM + 1) / 2, 0.0), Hc(H.size()), V(MM * MM), lambda(MM);
  std::vector<double> norm(ns), c0(norm);
  // Per pass: the states' vectors T, candidates and squared residual norms,
  // summed onto the master (zeros from the processes that do not own them).
  std::vector<double> part(ns * (2 * L + 1));
  // The master's sends: sigma vectors K .. O-1, the nstates eigenvalues and
  // eigenvectors; then the flag and the new vector.
  std::vector<double> sent(ns * L + ns + ns * MM), next(L + 1);
  int K = 0, O = nstates, converged = 0;
  for (;;) {
    for (int k = K; k < O; ++k) {
      if (run_state.master) sp.write(r.Tvo, 0, X[k]);
      double p = 0.0;
      dcc_cis2_state_step(r, &p, k == 0 ? 1 : 0, o, v, k);
      Y[k].assign(L, 0.0);
      if (run_state.master) {
        Y[k] = sp.read(r.Yvo, 0);
        if (k == 0 && couple == 0) std::fill(Y[k].begin(), Y[k].end(), 0.0);
        sp.write(rec::ci_Y, k, Y[k]);
        for (int j = 0; j <= k; ++j) packed(H, j, k) = subspace::dot2(X[j], Y[k]);
        packed(H, 0, k) += p;
      }
    }
    const std::size_t nY = static_cast<std::size_t>(O - K) * L;
    if (run_state.master) {
      const std::size_t n = static_cast<std::size_t>(O) * (O + 1) / 2;
      std::copy_n(H.begin(), n, Hc.begin());
      if (couple == 0)
        for (int j = 1; j < O; ++j) packed(Hc, 0, j) = 0.0;
      eig_sym_lowest(Hc.data(), V.data(), lambda.data(), O, nstates);
      for (int k = K; k < O; ++k) std::copy(Y[k].begin(), Y[k].end(), sent.begin() + (k - K) * L);
      std::copy_n(lambda.begin(), ns, sent.begin() + nY);
      std::copy_n(V.begin(), ns * O, sent.begin() + nY + ns);
    }
    message_long(sent.data(), static_cast<i64>(nY + ns + ns * O), MSG_DOUBLE, 0, 'b');
    if (!run_state.master) {
      for (int k = K; k < O; ++k) {
        const auto from = sent.begin() + static_cast<std::ptrdiff_t>((k - K) * L);
        std::copy(from, from + static_cast<std::ptrdiff_t>(L), Y[k].begin());
      }
      std::copy_n(sent.begin() + nY, ns, lambda.begin());
      std::copy_n(sent.begin() + nY + ns, ns * O, V.begin());
    }
    std::fill(part.begin(), part.end(), 0.0);
    for (int s = run_state.rank; s < nstates; s += run_state.nproc) {
      const double* vs = V.data() + static_cast<std::size_t>(s) * O;
      double* t = part.data() + s * L;
      double* cand = part.data() + (ns + s) * L;
      std::vector<double> res(L);
      for (int j = 0; j < O; ++j)
        for (std::size_t q = 0; q < L; ++q) t[q] += vs[j] * X[j][q];
      for (std::size_t q = 0; q < L; ++q) res[q] = lambda[s] * t[q];
      for (int j = 0; j < O; ++j) subspace::axpy(res, -vs[j], Y[j]);
      part[2 * ns * L + s] = subspace::dot2(res, res);
      for (int i = 0; i < o; ++i)
        for (int a = 0; a < v; ++a) {
          const std::size_t q = static_cast<std::size_t>(i) * v + a;
          res[q] /= e_v[a] - e_o[i];
        }
      std::copy(res.begin(), res.end(), cand);
      for (int j = 0; j < O; ++j) {
        const double w = subspace::dot2(X[j], res);
        for (std::size_t q = 0; q < L; ++q) cand[q] -= w * X[j][q];
      }
      for (std::size_t q = 0; q < L; ++q) cand[q] = -cand[q];
    }
    message_long(part.data(), static_cast<i64>(part.size()), MSG_DOUBLE, 0, '+');
    std::fill(next.begin(), next.end(), 0.0);
    if (run_state.master) {
      std::vector<std::vector<double>> cand(ns);
      for (int s = 0; s < nstates; ++s) {
        energies[s] = lambda[s] + *eref;
        c0[s] = V[static_cast<std::size_t>(s) * O];
        const double* t = part.data() + s * L;
        sp.write(r.U1, s, std::vector<double>(t, t + L));
        norm[s] = part[2 * ns * L + s];
        cand[s].assign(part.data() + (ns + s) * L, part.data() + (ns + s + 1) * L);
        sp.write(rec::ci_X, O + s, cand[s]);
      }
      rec_write(r.U0, 0, c0.data(), 8 * i64{nstates});
      double gmax = 0.0;
      for (int s = 0; s < nstates; ++s) {
        norm[s] = std::sqrt(norm[s]);
        gmax = std::max(gmax, norm[s]);
      }
      converged = gmax <= threshold ? 1 : 0;
      // The pass line goes out in one piece: the output may be unbuffered,
      // and each write wakes its reader.
      std::string line;
      append(line, " K=%3d: E=", O);
      for (int s = 0; s < nstates; ++s) append(line, " %11.8lf", lambda[s]);
      line += " g=";
      for (int s = 0; s < nstates; ++s) append(line, " %5.0e", norm[s]);
      line += converged != 0 ? "\n converged!\n" : "\n";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
      // One new vector: the dominant direction of the candidates.
      std::vector<double> S(ns * (ns + 1) / 2), W(ns * ns), mu(ns);
      for (int s = 0; s < nstates; ++s)
        for (int t = 0; t <= s; ++t) packed(S, t, s) = subspace::dot2(cand[s], cand[t]);
      eig_sym(S.data(), W.data(), mu.data(), nstates);
      const double top = mu[ns - 1];
      if (!(top > 0.0) || std::sqrt(top) <= limit2) {
        converged = 1;
      } else if (converged == 0 && O < M) {
        std::vector<double> x(L, 0.0);
        const double* c = W.data() + (ns - 1) * ns;
        for (int s = 0; s < nstates; ++s) subspace::axpy(x, c[s] / std::sqrt(top), cand[s]);
        sp.write(rec::ci_X, O, x);
        std::copy(x.begin(), x.end(), next.begin() + 1);
      }
      next[0] = converged;
    }
    message_long(next.data(), static_cast<i64>(next.size()), MSG_DOUBLE, 0, 'b');
    converged = next[0] != 0.0 ? 1 : 0;
    if (converged != 0 || O == M) break;
    X[O].assign(next.begin() + 1, next.end());
    K = O;
    O = std::min(O + 1, M);
  }
  // A full subspace that spans every single excitation is exact.
  const int done = converged != 0 || (whole && O == M) ? 1 : 0;
  if (run_state.master) {
    for (int s = 0; s < nstates; ++s) {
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
