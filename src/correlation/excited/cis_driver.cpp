// CI singles over the stored AO integrals.
#include "correlation/excited/cis_driver.hpp"

#include "correlation/excited/davidson_step.hpp"
#include "correlation/excited/singles_configurations.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/stored_batch.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/report_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimersCisDriver[] = {"CI-Singles", "Integral Transformation", "Fock Matrix",
                                   "Matrix Multiply"};

void timers_cis_driver(int op) {
  for (const char* t : kTimersCisDriver) timer_op(t, op);
}

// One spin block of the singles vectors: its orbitals (N x N, column-major,
// master) and energies, occupied and virtual counts and where the block
// starts in a vector.
struct Block {
  const double* C = nullptr;
  const double* e = nullptr;
  int no = 0, nv = 0;
  i64 off = 0;
  i64 size() const { return i64{no} * nv; }
  const double* Co() const { return C; }
  const double* Cv() const { return C ? C + i64{no} * (no + nv) : nullptr; }
};

// Orbitals and energies of both spins, read on the master.
struct Orbitals {
  int N = 0;
  std::vector<double> Ca, Cb, ea, eb;
  Orbitals(int n, bool beta, bool same = false) : N(n) {
    const i64 n2 = i64{n} * n;
    Ca.resize(n2);
    ea.resize(n);
    if (beta) {
      Cb.resize(n2);
      eb.resize(n);
    }
    if (!run_state.master) return;
    rec_read(rec::Ca, 0, Ca.data(), 8 * n2);
    rec_read(rec::ea, 0, ea.data(), 8 * i64{n});
    // A restricted reference has one set of orbitals for both spins.
    if (beta) {
      rec_read(same ? rec::Ca : rec::Cb, 0, Cb.data(), 8 * n2);
      rec_read(same ? rec::ea : rec::eb, 0, eb.data(), 8 * i64{n});
    }
  }
};

// Collective: T = C_v X C_o^T (N x N column-major) of one block of x.
void transition_density(const Block& b, int N, const double* x, double* T, double* work) {
  mat_mult(b.Cv(), x + b.off, work, N, b.nv, b.no, 1.0, 0.0, 1, 1, 1);
  mat_mult(work, b.Co(), T, N, b.no, N, 1.0, 0.0, 1, -1, 1);
}

// Collective: s = C_v^T F C_o (nv x no) into the block of s.
void project(const Block& b, int N, const double* F, double* s, double* work) {
  mat_mult(b.Cv(), F, work, b.nv, N, N, 1.0, 0.0, -1, 1, 1);
  mat_mult(work, b.Co(), s + b.off, b.nv, N, b.no, 1.0, 0.0, 1, 1, 1);
}

void read_slot(const char* name, i64 k, double* v, i64 len) {
  rec_read(name, 8 * k * len, v, 8 * len);
}
void write_slot(const char* name, i64 k, const double* v, i64 len) {
  rec_write(name, 8 * k * len, v, 8 * len);
}

// The driver's sizes and spin blocks; limit names what sets Kmax. The
// iteration converges R roots (M <= R: the M states asked and a margin above
// them, corr_davidson_start_plan); the M lowest are the states.
struct Problem {
  int N = 0, M = 0, R = 0, Kmax = 0;
  i64 Nvo = 0;
  bool closed = true;
  std::vector<Block> blocks;
  const char* limit = "";
};

// Collective: states whose largest residual element (rmax, master) is not
// below eps when the subspace limit ended the iteration are no result: the
// run stops with status 1.
void require_converged_cis_driver(const Problem& p, const std::vector<double>& rmax, double eps,
                                  const char* what) {
  int open = 0;
  if (run_state.master)
    for (double r : rmax) open += r < eps ? 0 : 1;
  message(&open, 1, MSG_INT, 0, 'b');
  if (open > 0) run_stop_not_converged(what, p.Kmax, "trial vectors", p.limit);
}

Problem make_problem(const mcscf_cis_args& a, const Orbitals& o, bool spin_flip) {
  Problem p;
  p.N = a.N;
  if (spin_flip) {
    // Alpha occupied times beta virtual: the occupied columns of "Ca", the
    // virtual ones of "Cb". Kept as one block with its own orbital matrix.
    p.closed = false;
    Block b;
    b.no = a.Na;
    b.nv = a.N - a.Nb;
    p.blocks.push_back(b);
    p.Nvo = b.size();
  } else {
    p.closed = a.restricted != 0 && a.Na == a.Nb;
    Block alpha{o.Ca.data(), o.ea.data(), a.Na, a.N - a.Na, 0};
    p.blocks.push_back(alpha);
    if (!p.closed) {
      Block beta{o.Cb.data(), o.eb.data(), a.Nb, a.N - a.Nb, alpha.size()};
      p.blocks.push_back(beta);
    }
    p.Nvo = 0;
    for (const Block& b : p.blocks) p.Nvo += b.size();
  }
  p.M = static_cast<int>(std::min<i64>(std::max(a.states, 1), p.Nvo));
  p.R = p.M;
  return p;
}

// Master: orbital-energy differences e(no + a) - e(i) of every block.
void differences_cis_driver(const Problem& p, double* De) {
  for (const Block& b : p.blocks)
    for (int i = 0; i < b.no; ++i)
      for (int v = 0; v < b.nv; ++v) De[b.off + i64{i} * b.nv + v] = b.e[b.no + v] - b.e[i];
}

// Collective: sigma vectors of trial vectors K .. K+n-1 of `trial` into the
// same slots of `sigma` (transition densities into "DaT"/"DbT" blocks
// 0 .. n-1, response matrices into "FaT"/"FbT").
// After an extension step: with nothing added or the subspace full, the
// master copies the M current vectors of `current` into the trial record for
// one final pass from them (K = 0, n = M); otherwise the K + added trial
// vectors go on. Returns whether the next pass is the final one (broadcast).
bool restart_or_continue(const Problem& p, const char* current, double* buffer, i64 L,
                         int added, int& K, int& n) {
  int control[3] = {K, added, 0};
  if (run_state.master && (added == 0 || K + added > p.Kmax)) {
    for (int m = 0; m < p.M; ++m) {
      read_slot(current, m, buffer, L);
      write_slot(rec::TCISM, m, buffer, L);
    }
    control[0] = 0;
    control[1] = p.M;
    control[2] = 1;
  }
  message(control, 3, MSG_INT, 0, 'b');
  K = control[0];
  n = control[1];
  return control[2] != 0;
}

struct SigmaBuild {
  const Problem& p;
  record_name<mixed_layout> integrals;
  const double* De; // master
  double* x;        // Nvo
  double* s;        // Nvo
  double* T;        // N^2
  double* work;     // N^2
  bool spin_flip = false;
  const double* Ca = nullptr; // spin flip: occupied alpha, virtual beta
  const double* Cb = nullptr;

  void run(const char* trial, const char* sigma, int K, int n) const {
    const int N = p.N;
    const i64 n2 = i64{N} * N;
    for (int b = 0; b < n; ++b) {
      if (run_state.master) read_slot(trial, K + b, x, p.Nvo);
      if (spin_flip) {
        mat_mult(Cb + i64{N} * (N - p.blocks[0].nv), x, work, N, p.blocks[0].nv, p.blocks[0].no,
                 1.0, 0.0, 1, 1, 1);
        mat_mult(work, Ca, T, N, p.blocks[0].no, N, 1.0, 0.0, 1, -1, 1);
        if (run_state.master) rec_write(rec::DaT, 8 * b * n2, T, 8 * n2);
        continue;
      }
      for (std::size_t q = 0; q < p.blocks.size(); ++q) {
        transition_density(p.blocks[q], N, x, T, work);
        if (run_state.master) rec_write(q == 0 ? rec::DaT : rec::DbT, 8 * b * n2, T, 8 * n2);
      }
    }
    timer_op("Integral Transformation", '-');
    if (spin_flip)
      gint_stored_exchange_general(rec::FaT, rec::DaT, integrals, N, n);
    else if (p.closed)
      gint_stored_fock_general(rec::FaT, rec::DaT, integrals, N, n);
    else
      gint_stored_fock_general_uhf(rec::FaT, rec::FbT, rec::DaT, rec::DbT, integrals, N, n);
    timer_op("Integral Transformation", '+');
    for (int b = 0; b < n; ++b) {
      if (spin_flip) {
        if (run_state.master) rec_read(rec::FaT, 8 * b * n2, T, 8 * n2);
        const Block& bl = p.blocks[0];
        mat_mult(Cb + i64{N} * (N - bl.nv), T, work, bl.nv, N, N, 1.0, 0.0, -1, 1, 1);
        mat_mult(work, Ca, s, bl.nv, N, bl.no, 1.0, 0.0, 1, 1, 1);
      } else {
        for (std::size_t q = 0; q < p.blocks.size(); ++q) {
          if (run_state.master) rec_read(q == 0 ? rec::FaT : rec::FbT, 8 * b * n2, T, 8 * n2);
          project(p.blocks[q], N, T, s, work);
        }
      }
      if (!run_state.master) continue;
      read_slot(trial, K + b, x, p.Nvo);
      for (i64 i = 0; i < p.Nvo; ++i) s[i] += De[i] * x[i];
      write_slot(sigma, K + b, s, p.Nvo);
    }
  }
};

// Master arrays of the CIS subspace iteration.
struct Subspace {
  std::vector<double> H, V, w, omega, rmax;
  // States that have converged: each keeps the vector, Rayleigh quotient
  // and residual it converged with, whatever later subspaces give.
  std::vector<char> kept;
};

// Master: which eigenvector of the K-dimensional subspace each state takes.
// A kept state's own vector (slot m of "TCIS", in the span of the trial
// vectors) is the eigenvector it overlaps most; the other states take, in
// ascending order, the lowest eigenvectors that are not a kept state's.
std::vector<int> choose_roots(const Subspace& S, int K, int M, i64 L, double* t, double* x) {
  std::vector<int> pick(M, -1);
  std::vector<char> taken(K, 0);
  std::vector<int> kept;
  for (int m = 0; m < M; ++m)
    if (S.kept[m]) kept.push_back(m);
  if (!kept.empty()) {
    // y(i, c) = t_i . X(c), the kept vectors in the trial basis.
    const int nk = static_cast<int>(kept.size());
    std::vector<double> y(static_cast<std::size_t>(i64{K} * nk), 0.0);
    for (int c = 0; c < nk; ++c) {
      read_slot(rec::TCIS, kept[c], x, L);
      for (int i = 0; i < K; ++i) {
        read_slot(rec::TCISM, i, t, L);
        y[i + i64{K} * c] = vec_dot(t, x, L);
      }
    }
    for (int c = 0; c < nk; ++c) {
      int best = -1;
      double most = -1.0;
      for (int k = 0; k < K; ++k) {
        if (taken[k]) continue;
        double o = 0.0;
        for (int i = 0; i < K; ++i) o += S.V[i64{k} * K + i] * y[i + i64{K} * c];
        if (std::fabs(o) > most) {
          most = std::fabs(o);
          best = k;
        }
      }
      if (best >= 0) taken[best] = 1;
      pick[kept[c]] = best;
    }
  }
  int next = 0;
  for (int m = 0; m < M; ++m) {
    if (S.kept[m]) continue;
    while (next < K && taken[next]) ++next;
    pick[m] = std::min(next++, K - 1);
  }
  return pick;
}

// Master, before the final pass: the states' vectors in "TCIS" in ascending
// order of their Rayleigh quotients (a kept state may lie above a state
// found later), each normalised.
void order_states_cis_driver(Subspace& S, int M, i64 L, double* X) {
  std::vector<int> order(M);
  for (int m = 0; m < M; ++m) order[m] = m;
  std::stable_sort(order.begin(), order.end(),
                   [&S](int a, int b) { return S.omega[a] < S.omega[b]; });
  for (int m = 0; m < M; ++m) read_slot(rec::TCIS, m, X + m * L, L);
  const std::vector<double> omega = S.omega, rmax = S.rmax;
  const std::vector<char> kept = S.kept;
  for (int m = 0; m < M; ++m) {
    double* x = X + order[m] * L;
    const double nu = std::sqrt(vec_dot(x, x, L));
    if (nu > 0.0 && std::isfinite(nu)) vec_scale(x, L, 1.0 / nu);
    write_slot(rec::TCIS, m, x, L);
    S.omega[m] = omega[order[m]];
    S.rmax[m] = rmax[order[m]];
    S.kept[m] = kept[order[m]];
  }
}

// The subspace iteration from the `start` trial vectors in "TCISM": it
// converges the R roots, then a final pass over the M lowest; on return
// "TCIS" holds the M lowest states first, "DaT"/"FaT" (and beta) their
// transition densities and response matrices, omega the Rayleigh quotients
// (master). A root counts as converged when its largest residual element is
// below eps (master).
void cis_iterations(const Problem& p, const SigmaBuild& build, double eps, Subspace& S,
                    int start) {
  const i64 L = p.Nvo;
  const int M = p.M, R = p.R;
  S.H.assign(static_cast<std::size_t>(i64{p.Kmax} * (p.Kmax + 1) / 2), 0.0);
  S.omega.assign(R, 0.0);
  S.rmax.assign(R, 0.0);
  S.kept.assign(R, 0);
  MemDoubles vectors(run_state.master ? (i64{2} * R + 2) * L : 1);
  double* X = vectors.data();      // R Ritz vectors
  double* Rv = X + i64{R} * L;     // R residuals / new vectors
  double* t = Rv + i64{R} * L;     // one vector
  double* u = t + L;               // one vector
  int K = 0, n = start, final_pass = 0, iteration = 0;
  for (;;) {
    // The products in groups of at most M (the density and response
    // records hold M matrices).
    for (int b = 0; b < n; b += M) build.run(rec::TCISM, rec::YCISM, K + b, std::min(M, n - b));
    const double cpu = timer_op("CI-Singles", 't'); // collective
    int added = 0;
    if (run_state.master) {
      // The roots of this pass: all R, the M states in the final one.
      const int roots = final_pass ? M : R;
      // Rows of the new columns.
      for (int j = K; j < K + n; ++j) {
        read_slot(rec::YCISM, j, u, L);
        for (int i = 0; i <= j; ++i) {
          read_slot(rec::TCISM, i, t, L);
          S.H[i + i64{j} * (j + 1) / 2] = vec_dot(t, u, L);
        }
      }
      K += n;
      S.V.assign(static_cast<std::size_t>(i64{K} * K), 0.0);
      S.w.assign(K, 0.0);
      std::vector<int> pick(roots);
      if (final_pass) {
        // The final pass recomputes every state from its own vector.
        S.kept.assign(R, 0);
        for (int m = 0; m < M; ++m) {
          S.V[i64{m} * K + m] = 1.0;
          S.w[m] = S.H[m + i64{m} * (m + 1) / 2];
          pick[m] = m;
        }
      } else {
        std::vector<double> copy(S.H.begin(), S.H.begin() + i64{K} * (K + 1) / 2);
        eig_sym(copy.data(), S.V.data(), S.w.data(), K);
        pick = choose_roots(S, K, R, L, t, u);
      }
      // Ritz vectors and residuals of the roots not kept.
      std::fill_n(X, 2 * i64{R} * L, 0.0);
      for (int i = 0; i < K; ++i) {
        read_slot(rec::TCISM, i, t, L);
        read_slot(rec::YCISM, i, u, L);
        for (int m = 0; m < roots; ++m) {
          if (S.kept[m]) continue;
          vec_axpy(X + m * L, t, L, S.V[i64{pick[m]} * K + i]);
          vec_axpy(Rv + m * L, u, L, S.V[i64{pick[m]} * K + i]);
        }
      }
      int nr = 0;
      for (int m = 0; m < roots; ++m) {
        if (S.kept[m]) continue;
        S.omega[m] = S.w[pick[m]];
        write_slot(rec::TCIS, m, X + m * L, L);
        if (m < M) write_slot(rec::YCIS, m, Rv + m * L, L);
        double* r = Rv + m * L;
        vec_axpy(r, X + m * L, L, -S.omega[m]);
        S.rmax[m] = vec_max_abs(r, L);
        if (eps > S.rmax[m]) {
          if (!final_pass) S.kept[m] = 1;
          continue;
        }
        double* dst = Rv + nr * L;
        for (i64 i = 0; i < L; ++i) dst[i] = r[i] / build.De[i];
        ++nr;
      }
      added = corr_orthonormalise_new_vectors(Rv, nr, rec::TCISM, K, L, 0.01 * eps, t);
      if (K + added <= p.Kmax)
        for (int l = 0; l < added; ++l) write_slot(rec::TCISM, K + l, Rv + l * L, L);
      double worst = 0.0;
      for (int m = 0; m < roots; ++m) worst = std::max(worst, S.rmax[m]);
      std::printf(" iteration %2d: subspace = %3d, rmax = %7.1e, time = %6.1lf\n", iteration, K,
                  worst, cpu);
      std::printf(" E:");
      for (int m = 0; m < M; ++m) std::printf("%8.5lf", S.omega[m]);
      std::printf("\n r:");
      for (int m = 0; m < M; ++m) std::printf(" %6.0e ", S.rmax[m]);
      std::printf("\n");
      std::fflush(stdout);
      if (!final_pass && (added == 0 || K + added > p.Kmax)) order_states_cis_driver(S, R, L, X);
    }
    if (final_pass) break;
    final_pass = restart_or_continue(p, rec::TCIS, t, L, added, K, n);
    ++iteration;
  }
  require_converged_cis_driver(p, S.rmax, eps, "CIS states");
}

// The density and orbital-response stage over the final states.
struct DensityStage {
  const Problem& p;
  record_name<mixed_layout> integrals{};
  double eps;
  int N = 0;
  i64 U = 0, n2 = 0;

  const char* dens(std::size_t q) const { return q == 0 ? rec::DaN : rec::DbN; }
  const char* wrec(std::size_t q) const { return q == 0 ? rec::WaCIS : rec::WbCIS; }
  const char* frec(std::size_t q) const { return q == 0 ? rec::FaT : rec::FbT; }
  const char* xrec(std::size_t q) const { return q == 0 ? rec::DaX : rec::DbX; }

  // Collective: out (packed) = beta out + alpha C M C^T, C N x m, M m x m
  // symmetric (full).
  void back(const double* C, const double* Msm, int m, double* out, double alpha, double beta,
            double* work) const {
    mat_mult(C, Msm, work, N, m, m, 1.0, 0.0, 1, 1, 1);
    mat_mult(work, C, out, N, m, N, alpha, beta, 1, -1, 0);
  }
  // Collective: out (packed) = beta out + A B^T + B A^T, A and B N x m.
  void sym(const double* A, const double* B, int m, double* out, double beta) const {
    mat_mult(A, B, out, N, m, N, 1.0, beta, 1, -1, 0);
    mat_mult(B, A, out, N, m, N, 1.0, 1.0, 1, -1, 0);
  }
  // Collective: Cl^T F Cr (F packed: code 0, full: 1).
  void block(const double* F, int code, const double* Cl, int ml, const double* Cr, int mr,
             double* out, double* work) const {
    mat_mult(F, Cr, work, N, N, mr, 1.0, 0.0, code, 1, 1);
    mat_mult(Cl, work, out, ml, N, mr, 1.0, 0.0, -1, 1, 1);
  }

  // Unrelaxed difference and energy-weighted densities and the first
  // Lagrangian part Y of every state.
  void unrelaxed(double* x, double* y) const {
    const int M = p.M;
    const int omax = std::max(p.blocks[0].no, p.blocks.back().no);
    const int vmax = std::max(p.blocks[0].nv, p.blocks.back().nv);
    std::vector<double> F(n2), work(i64{N} * N), A(i64{N} * omax), Fvo(i64{vmax} * omax),
        Foo(i64{omax} * omax), Fvv(i64{vmax} * vmax), Poo(i64{omax} * omax),
        Pvv(i64{vmax} * vmax), P(U), W(U);
    for (int k = 0; k < M; ++k) {
      if (run_state.master) read_slot(rec::TCIS, k, x, p.Nvo);
      for (std::size_t q = 0; q < p.blocks.size(); ++q) {
        const Block& b = p.blocks[q];
        const int no = b.no, nv = b.nv;
        const double* X = x + b.off;
        double* Y = y + b.off;
        if (run_state.master) rec_read(frec(q), 8 * k * n2, F.data(), 8 * n2);
        block(F.data(), 1, b.Cv(), nv, b.Co(), no, Fvo.data(), work.data());
        block(F.data(), 1, b.Co(), no, b.Co(), no, Foo.data(), work.data());
        block(F.data(), 1, b.Cv(), nv, b.Cv(), nv, Fvv.data(), work.data());
        mat_mult(X, Foo.data(), Y, nv, no, no, -1.0, 0.0, 1, -1, 1);
        mat_mult(b.Cv(), Y, A.data(), N, nv, no, 1.0, 0.0, 1, 1, 1);
        sym(A.data(), b.Co(), no, W.data(), 0.0);
        mat_mult(Fvv.data(), X, Y, nv, nv, no, 1.0, 1.0, -1, 1, 1);
        mat_mult(X, X, Poo.data(), no, nv, no, -1.0, 0.0, -1, 1, 1);
        mat_mult(X, X, Pvv.data(), nv, no, nv, 1.0, 0.0, 1, -1, 1);
        back(b.Co(), Poo.data(), no, P.data(), 1.0, 0.0, work.data());
        back(b.Cv(), Pvv.data(), nv, P.data(), 1.0, 1.0, work.data());
        if (run_state.master) {
          for (int i = 0; i < no; ++i)
            for (int j = 0; j < no; ++j) Poo[i + i64{j} * no] *= b.e[i] + b.e[j];
          for (int a = 0; a < nv; ++a)
            for (int c = 0; c < nv; ++c) Pvv[a + i64{c} * nv] *= b.e[no + a] + b.e[no + c];
        }
        mat_mult(Fvo.data(), X, Poo.data(), no, nv, no, 1.0, 1.0, -1, 1, 1);
        mat_mult(X, Fvo.data(), Poo.data(), no, nv, no, 1.0, 1.0, -1, 1, 1);
        mat_mult(Fvo.data(), X, Pvv.data(), nv, no, nv, 1.0, 1.0, 1, -1, 1);
        mat_mult(X, Fvo.data(), Pvv.data(), nv, no, nv, 1.0, 1.0, 1, -1, 1);
        back(b.Co(), Poo.data(), no, W.data(), -0.5, 1.0, work.data());
        back(b.Cv(), Pvv.data(), nv, W.data(), -0.5, 1.0, work.data());
        if (run_state.master) {
          rec_write(dens(q), 8 * k * U, P.data(), 8 * U);
          rec_write(wrec(q), 8 * k * U, W.data(), 8 * U);
        }
      }
      if (run_state.master) write_slot(rec::YCIS, k, y, p.Nvo);
    }
  }

  // Collective: G of the n packed densities (pairs) of `in` into "FaT"
  // ("FbT") as packed blocks.
  void fock(record_name<double> in_a, record_name<double> in_b, int n) const {
    timer_op("Fock Matrix", '-');
    if (p.closed)
      int2e_stored_jk_multi(rec::FaT, in_a, integrals, N, n);
    else
      int2e_stored_jk_pair(rec::FaT, rec::FbT, in_a, in_b, integrals, N, n);
    timer_op("Fock Matrix", '+');
  }

  // L = Y + C_v^T G C_o and W -= C_o (C_o^T G C_o) C_o^T per state.
  void lagrangians(double* y) const {
    fock(rec::DaN, rec::DbN, p.M);
    const int omax = std::max(p.blocks[0].no, p.blocks.back().no);
    std::vector<double> G(U), W(U), work(i64{N} * N), Goo(i64{omax} * omax);
    for (int k = 0; k < p.M; ++k) {
      if (run_state.master) read_slot(rec::YCIS, k, y, p.Nvo);
      for (std::size_t q = 0; q < p.blocks.size(); ++q) {
        const Block& b = p.blocks[q];
        if (run_state.master) {
          rec_read(frec(q), 8 * k * U, G.data(), 8 * U);
          rec_read(wrec(q), 8 * k * U, W.data(), 8 * U);
        }
        std::vector<double> s(i64{b.nv} * b.no);
        block(G.data(), 0, b.Cv(), b.nv, b.Co(), b.no, s.data(), work.data());
        block(G.data(), 0, b.Co(), b.no, b.Co(), b.no, Goo.data(), work.data());
        back(b.Co(), Goo.data(), b.no, W.data(), -1.0, 1.0, work.data());
        if (run_state.master) {
          vec_axpy(y + b.off, s.data(), b.size(), 1.0);
          rec_write(wrec(q), 8 * k * U, W.data(), 8 * U);
        }
      }
      if (run_state.master) write_slot(rec::YCIS, k, y, p.Nvo);
    }
  }

  // Collective: densities Dz of trial vectors K .. K+n-1 into "DaX"/"DbX",
  // their G, and the products De z + C_v^T G C_o into "YCISM".
  void products(int K, int n, const double* De, double* z, double* s) const {
    const int omax = std::max(p.blocks[0].no, p.blocks.back().no);
    std::vector<double> A(i64{N} * omax), P(U), work(i64{N} * N);
    for (int b = 0; b < n; ++b) {
      if (run_state.master) read_slot(rec::TCISM, K + b, z, p.Nvo);
      for (std::size_t q = 0; q < p.blocks.size(); ++q) {
        const Block& bl = p.blocks[q];
        mat_mult(bl.Cv(), z + bl.off, A.data(), N, bl.nv, bl.no, 1.0, 0.0, 1, 1, 1);
        sym(A.data(), bl.Co(), bl.no, P.data(), 0.0);
        if (run_state.master) rec_write(xrec(q), 8 * b * U, P.data(), 8 * U);
      }
    }
    fock(rec::DaX, rec::DbX, n);
    std::vector<double> G(U);
    for (int b = 0; b < n; ++b) {
      for (std::size_t q = 0; q < p.blocks.size(); ++q) {
        const Block& bl = p.blocks[q];
        if (run_state.master) rec_read(frec(q), 8 * b * U, G.data(), 8 * U);
        block(G.data(), 0, bl.Cv(), bl.nv, bl.Co(), bl.no, s + bl.off, work.data());
      }
      if (!run_state.master) continue;
      read_slot(rec::TCISM, K + b, z, p.Nvo);
      for (i64 i = 0; i < p.Nvo; ++i) s[i] += De[i] * z[i];
      write_slot(rec::YCISM, K + b, s, p.Nvo);
    }
  }

  // The response equations A' z = -L of all states by a subspace iteration.
  void response(const double* De, double* z, double* s) const {
    const i64 L = p.Nvo;
    const int M = p.M;
    std::vector<double> H, Lk, R, b, c, V, w;
    if (run_state.master) {
      H.assign(static_cast<std::size_t>(i64{p.Kmax} * (p.Kmax + 1) / 2), 0.0);
      Lk.resize(M * L);
      R.resize(M * L);
      for (int k = 0; k < M; ++k) {
        read_slot(rec::YCIS, k, Lk.data() + k * L, L);
        for (i64 i = 0; i < L; ++i) R[k * L + i] = Lk[k * L + i] / De[i];
      }
    }
    int control[3] = {0, 0, 0};
    if (run_state.master) {
      control[1] = corr_orthonormalise_new_vectors(R.data(), M, rec::TCISM, 0, L, 0.01 * eps, z);
      for (int l = 0; l < control[1]; ++l) write_slot(rec::TCISM, l, R.data() + l * L, L);
    }
    message(control, 3, MSG_INT, 0, 'b');
    if (control[1] == 0) {
      // Every Lagrangian vanishes (a one-electron reference, whose CIS
      // states are stationary in its orbitals): the solutions are zero.
      if (run_state.master) {
        std::fill_n(z, L, 0.0);
        for (int k = 0; k < M; ++k) write_slot(rec::XCIS, k, z, L);
      }
      return;
    }
    int K = control[0], n = control[1], final_pass = control[2], iteration = 0;
    std::vector<double> rmax(M, 0.0);
    for (;;) {
      products(K, n, De, z, s);
      const double cpu = timer_op("CI-Singles", 't'); // collective
      int added = 0;
      if (run_state.master) {
        for (int j = K; j < K + n; ++j) {
          read_slot(rec::YCISM, j, s, L);
          for (int i = 0; i <= j; ++i) {
            read_slot(rec::TCISM, i, z, L);
            H[i + i64{j} * (j + 1) / 2] = vec_dot(z, s, L);
          }
        }
        K += n;
        b.assign(static_cast<std::size_t>(i64{K} * M), 0.0);
        for (int i = 0; i < K; ++i) {
          read_slot(rec::TCISM, i, z, L);
          for (int k = 0; k < M; ++k) b[i + i64{k} * K] = vec_dot(z, Lk.data() + k * L, L);
        }
        c.assign(static_cast<std::size_t>(i64{K} * M), 0.0);
        if (final_pass) {
          for (int k = 0; k < M; ++k) c[k + i64{k} * K] = 1.0;
        } else {
          std::vector<double> copy(H.begin(), H.begin() + i64{K} * (K + 1) / 2);
          V.assign(static_cast<std::size_t>(i64{K} * K), 0.0);
          w.assign(K, 0.0);
          eig_sym(copy.data(), V.data(), w.data(), K);
          // A zero eigenvalue (a direction without curvature) is left out.
          const double big = std::max(std::fabs(w.front()), std::fabs(w.back()));
          for (int m = 0; m < K; ++m) {
            if (!(std::fabs(w[m]) > 1e-14 * big)) continue;
            const double* v = V.data() + i64{m} * K;
            for (int k = 0; k < M; ++k) {
              double f = 0.0;
              for (int j = 0; j < K; ++j) f += v[j] * b[j + i64{k} * K];
              f /= w[m];
              for (int i = 0; i < K; ++i) c[i + i64{k} * K] -= v[i] * f;
            }
          }
        }
        std::vector<double> Z(M * L, 0.0);
        for (int k = 0; k < M; ++k) std::copy_n(Lk.data() + k * L, L, R.data() + k * L);
        for (int i = 0; i < K; ++i) {
          read_slot(rec::TCISM, i, z, L);
          read_slot(rec::YCISM, i, s, L);
          for (int k = 0; k < M; ++k) {
            vec_axpy(Z.data() + k * L, z, L, c[i + i64{k} * K]);
            vec_axpy(R.data() + k * L, s, L, c[i + i64{k} * K]);
          }
        }
        int nr = 0;
        for (int k = 0; k < M; ++k) {
          write_slot(rec::XCIS, k, Z.data() + k * L, L);
          double* r = R.data() + k * L;
          rmax[k] = vec_max_abs(r, L);
          if (!(rmax[k] >= eps)) continue;
          double* dst = R.data() + nr * L;
          for (i64 i = 0; i < L; ++i) dst[i] = r[i] / De[i];
          ++nr;
        }
        added = corr_orthonormalise_new_vectors(R.data(), nr, rec::TCISM, K, L, 0.01 * eps, z);
        if (K + added <= p.Kmax)
          for (int l = 0; l < added; ++l) write_slot(rec::TCISM, K + l, R.data() + l * L, L);
        double worst = 0.0;
        for (double r : rmax) worst = std::max(worst, r);
        std::printf(" iteration %2d: subspace = %3d, rmax = %7.1e, time = %6.1lf\n", iteration,
                    K, worst, cpu);
        std::printf(" r:");
        for (double r : rmax) std::printf(" %6.0e ", r);
        std::printf("\n");
        std::fflush(stdout);
      }
      if (final_pass) break;
      final_pass = restart_or_continue(p, rec::XCIS, z, L, added, K, n);
      ++iteration;
    }
    require_converged_cis_driver(p, rmax, eps, "CIS orbital response equations");
  }

  // Relaxed densities of every state and the state-weighted density "D".
  void relax(const double* weights, double* z) const {
    const int omax = std::max(p.blocks[0].no, p.blocks.back().no);
    std::vector<double> P(U), Dz(U), G(U), W(U), Goo(i64{omax} * omax), Q(i64{N} * omax),
        work(i64{N} * N), total(U, 0.0);
    double wsum = 0.0;
    for (int k = 0; k < p.M; ++k) {
      if (run_state.master) {
        read_slot(rec::XCIS, k, z, p.Nvo);
        wsum += weights[k];
      }
      for (std::size_t q = 0; q < p.blocks.size(); ++q) {
        const Block& b = p.blocks[q];
        if (run_state.master) {
          rec_read(dens(q), 8 * k * U, P.data(), 8 * U);
          rec_read(xrec(q), 8 * k * U, Dz.data(), 8 * U);
          rec_read(frec(q), 8 * k * U, G.data(), 8 * U);
          rec_read(wrec(q), 8 * k * U, W.data(), 8 * U);
        }
        block(G.data(), 0, b.Co(), b.no, b.Co(), b.no, Goo.data(), work.data());
        back(b.Co(), Goo.data(), b.no, W.data(), -1.0, 1.0, work.data());
        mat_mult(b.Cv(), z + b.off, Q.data(), N, b.nv, b.no, 1.0, 0.0, 1, 1, 1);
        if (run_state.master)
          for (int i = 0; i < b.no; ++i) vec_scale(Q.data() + i64{i} * N, N, b.e[i]);
        mat_mult(Q.data(), b.Co(), work.data(), N, b.no, N, 1.0, 0.0, 1, -1, 0);
        mat_mult(b.Co(), Q.data(), work.data(), N, b.no, N, 1.0, 1.0, 1, -1, 0);
        if (!run_state.master) continue;
        vec_axpy(W.data(), work.data(), U, -1.0);
        vec_axpy(P.data(), Dz.data(), U, 1.0);
        if (p.closed) {
          vec_scale(P.data(), U, 0.5);
          vec_scale(W.data(), U, 0.5);
        }
        rec_write(dens(q), 8 * k * U, P.data(), 8 * U);
        rec_write(wrec(q), 8 * k * U, W.data(), 8 * U);
        vec_axpy(total.data(), P.data(), U, (p.closed ? 2.0 : 1.0) * weights[k]);
      }
    }
    // The reference density of both spins.
    for (std::size_t q = 0; q < p.blocks.size(); ++q) {
      const Block& b = p.blocks[q];
      mat_mult(b.Co(), b.Co(), P.data(), N, b.no, N, p.closed ? 2.0 : 1.0, 0.0, 1, -1, 0);
      if (run_state.master) vec_axpy(total.data(), P.data(), U, wsum);
    }
    if (run_state.master) rec_write(rec::D, 0, total.data(), 8 * U);
  }
};

// Master: the state table and the dominant configurations.
void report_cis_driver(const Problem& p, const double* E, int Na) {
  const int N = p.N, M = p.M;
  const i64 n2 = i64{N} * N, np = i64{N} * (N + 1) / 2;
  std::vector<double> S(3 * np), T(n2), x(p.Nvo);
  rec_read(rec::Sxyz, 0, S.data(), 8 * 3 * np);
  std::vector<double> P(np);
  std::printf("\n st.      Total       Excitation   Wavelength   Transition    Dipole  \n"
              " No.      Energy      Energy         (nm)       Moment        Change  \n");
  for (int k = 0; k < M; ++k) {
    double R[3] = {0.0, 0.0, 0.0};
    for (std::size_t q = 0; q < p.blocks.size(); ++q) {
      rec_read(q == 0 ? rec::DaT : rec::DbT, 8 * k * n2, T.data(), 8 * n2);
      const double f = p.closed ? 0.7071067811865476 * 2.0 : 1.0;
      for (int c = 0; c < 3; ++c) {
        double tr = 0.0;
        for (int r = 0; r < N; ++r)
          for (int s = 0; s < N; ++s) {
            const i64 e = r >= s ? i64{r} * (r + 1) / 2 + s : i64{s} * (s + 1) / 2 + r;
            tr += S[c * np + e] * T[r + i64{s} * N];
          }
        R[c] += f * tr;
      }
    }
    double dm[3] = {0.0, 0.0, 0.0};
    for (std::size_t q = 0; q < p.blocks.size(); ++q) {
      rec_read(q == 0 ? rec::DaN : rec::DbN, 8 * k * np, P.data(), 8 * np);
      for (int c = 0; c < 3; ++c)
        dm[c] += (p.closed ? 2.0 : 1.0) * mat_trace_product(S.data() + c * np, P.data(), N, 0, 0);
    }
    const double dE = E[k + 1] - E[0];
    std::printf(" %3d %14.8lf %12.8lf %s %12.8lf %10.6lf\n", k + 1, E[k + 1], dE,
                out_wavelength_field(dE, 12, 6).c_str(), std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]),
                std::sqrt(dm[0] * dm[0] + dm[1] * dm[1] + dm[2] * dm[2]));
  }
  std::printf("\n dominant configurations:\n");
  const Block& a = p.blocks[0];
  const Block& b = p.blocks.back();
  for (int k = 0; k < M; ++k) {
    std::printf("\n st. %2d : E = %11.7lf\n\n", k + 1, E[k + 1] - E[0]);
    read_slot(rec::TCIS, k, x.data(), p.Nvo);
    corr_print_singles_configurations(x.data(), 0, a.no, a.nv, b.no, b.nv, p.closed);
    std::printf("\n");
  }
  std::fflush(stdout);
}

} // namespace

int mcscf_cis_state_count(const mcscf_cis_args& a) {
  const i64 nvo = a.restricted != 0 && a.Na == a.Nb
                      ? i64{a.Na} * (a.N - a.Na)
                      : i64{a.Na} * (a.N - a.Na) + i64{a.Nb} * (a.N - a.Nb);
  return static_cast<int>(std::min<i64>(std::max(a.states, 1), nvo));
}

void mcscf_cis_stop_without_excitations(const char* word, const mcscf_cis_args& a,
                                        bool spin_flip) {
  const i64 pairs = spin_flip ? i64{a.Na} * (a.N - a.Nb) : mcscf_cis_state_count(a);
  if (pairs > 0) return;
  if (run_state.master) {
    std::printf("\n theory %s: the reference has no %s (%d alpha and %d beta electrons in %d"
                " orbitals): there is no CI singles state\n",
                word,
                spin_flip ? "single excitation of an alpha electron into a beta virtual orbital"
                          : "single excitation",
                a.Na, a.Nb, a.N);
    std::fflush(stdout);
  }
  run_stop_all();
}

void mcscf_cis_driver(const mcscf_cis_args& a) {
  mcscf_cis_stop_without_excitations("CIS", a, false);
  timers_cis_driver('0');
  timer_op("CI-Singles", '-');
  if (a.restricted != 0 && a.Na != a.Nb) {
    if (run_state.master)
      std::printf("\n CIS: CI singles takes closed-shell or unrestricted orbitals, not"
                  " restricted open-shell ones; set restrict=0 in $scf\n");
    run_stop_all();
  }
  const Orbitals o(a.N, a.restricted == 0);
  Problem p = make_problem(a, o, false);
  const int N = a.N, M = p.M;
  const i64 L = p.Nvo, n2 = i64{N} * N;
  const i64 U = i64{N} * (N + 1) / 2;
  MemDoubles De(run_state.master ? L : 1);
  if (run_state.master) differences_cis_driver(p, De.data());
  // More roots converged than states and more start vectors than roots, so
  // that no state below the highest one asked is left out.
  const corr_davidson_start start = corr_davidson_start_plan(De.data(), static_cast<int>(L), M);
  const int G = start.vectors;
  p.R = start.roots;
  p.Kmax = static_cast<int>(
      std::min<i64>(L, std::max<i64>(i64{std::max(a.factor, 1)} * p.R, G + p.R)));
  p.limit = "key iterations of the scf group, times the roots converged";
  const char* work_records[] = {rec::TCIS, rec::YCIS, rec::XCIS, rec::TCISM, rec::YCISM,
                                rec::FaT,  rec::FbT,  rec::DaX,  rec::DbX};
  if (run_state.master) {
    std::printf("\n Configuration Interaction with Single Substitutions:\n"
                " N = %4d, Na = %3d, Nb = %3d, Nvo = %6lld\n",
                N, a.Na, a.Nb, static_cast<long long>(L));
    if (a.core > 0)
      std::printf(" every occupied orbital takes part: CIS excites from the %d core orbital%s"
                  " of $scf core too\n",
                  a.core, a.core == 1 ? "" : "s");
    const i64 sizes[] = {p.R * L, (M + 3) * L, M * L, p.Kmax * L, p.Kmax * L,
                         M * n2, M * n2, M * U, M * U};
    for (int r = 0; r < 9; ++r) rec_alloc(work_records[r], 8 * sizes[r]);
    write_slot(rec::YCIS, M, De.data(), L);
  }
  // Start vectors at the smallest differences (first among equals).
  corr_initial_unit_vectors(rec::TCISM, De.data(), static_cast<int>(L), G);
  MemDoubles vec(2 * L + 2 * n2);
  const SigmaBuild build{p, a.integrals, De.data(), vec.data(), vec.data() + L,
                         vec.data() + 2 * L, vec.data() + 2 * L + n2};
  Subspace S;
  cis_iterations(p, build, a.eps, S, G);
  const DensityStage stage{p, a.integrals, a.eps, N, U, n2};
  stage.unrelaxed(vec.data(), vec.data() + L);
  stage.lagrangians(vec.data() + L);
  stage.response(De.data(), vec.data(), vec.data() + L);
  stage.relax(a.weights, vec.data());
  if (run_state.master) {
    for (int k = 1; k <= M; ++k) a.energies[k] = a.energies[0] + S.omega[k - 1];
    report_cis_driver(p, a.energies, a.Na);
    for (int r = 8; r >= 0; --r) rec_free(work_records[r]);
  }
  timer_op("CI-Singles", '+');
  timers_cis_driver('r');
}

void mcscf_spin_flip_cis_driver(const mcscf_cis_args& a, double* energies) {
  mcscf_cis_stop_without_excitations("CISM", a, true);
  timers_cis_driver('0');
  timer_op("CI-Singles", '-');
  const Orbitals o(a.N, true, a.restricted != 0);
  Problem p = make_problem(a, o, true);
  const int N = a.N, M = p.M;
  const i64 L = p.Nvo, n2 = i64{N} * N;
  MemDoubles De(run_state.master ? L : 1);
  if (run_state.master) {
    const Block& b = p.blocks[0];
    for (int i = 0; i < b.no; ++i)
      for (int v = 0; v < b.nv; ++v)
        De[i64{i} * b.nv + v] = o.eb[a.Nb + v] - o.ea[i];
  }
  const corr_davidson_start start = corr_davidson_start_plan(De.data(), static_cast<int>(L), M);
  const int G = start.vectors, R = start.roots;
  p.R = R;
  p.Kmax = static_cast<int>(std::min<i64>(L, std::max<i64>(i64{32} * R, G + R)));
  p.limit = "a fixed limit of 32 per root converged";
  const char* records[] = {rec::TCIS, rec::cis_Evo, rec::DaT, rec::FaT, rec::cis_TK, rec::cis_GK,
                           rec::cis_HKK};
  if (run_state.master) {
    std::printf("\n CIS: N=%4d, Na=%3d, Nb=%3d, Nvo=%6lld\n", N, a.Na, a.Nb,
                static_cast<long long>(L));
    // The trial record keeps room for the roots' new vectors behind Kmax.
    const i64 sizes[] = {R * L, L, M * n2, M * n2, (p.Kmax + R) * L, p.Kmax * L,
                         i64{p.Kmax} * p.Kmax};
    for (int r = 0; r < 7; ++r) rec_alloc(records[r], 8 * sizes[r]);
  }
  if (run_state.master) write_slot(rec::cis_Evo, 0, De.data(), L);
  corr_initial_unit_vectors(rec::cis_TK, rec::cis_Evo, static_cast<int>(L), G);
  MemDoubles vec(2 * L + 2 * n2);
  SigmaBuild build{p, a.integrals, De.data(), vec.data(), vec.data() + L,
                   vec.data() + 2 * L, vec.data() + 2 * L + n2};
  build.spin_flip = true;
  build.Ca = o.Ca.data();
  build.Cb = o.Cb.data();
  std::vector<double> omega(R, 0.0), g(R, 0.0);
  int K = 0, n = G;
  const corr_davidson_records dr{rec::TCIS, rec::cis_TK, rec::cis_GK, rec::cis_Evo, rec::cis_HKK};
  const corr_davidson_sizes ds{static_cast<int>(L), R, R, 1};
  do {
    // In groups of at most M products (the density records hold M).
    for (int b = 0; b < n; b += M) build.run(rec::cis_TK, rec::cis_GK, K + b, std::min(M, n - b));
    corr_davidson_subspace_step(dr, omega.data(), g.data(), a.eps, &K, &n, ds);
    if (run_state.master) {
      std::printf(" K=%3d: E=", K);
      for (int m = 0; m < M; ++m) std::printf("%10.8lf,", omega[m]);
      std::printf(" g=");
      for (int m = 0; m < M; ++m) std::printf("%5.0e%c", g[m], m + 1 < M ? ',' : '\n');
      std::fflush(stdout);
    }
  } while (n > 0 && K + n <= p.Kmax);
  // New vectors left over at the subspace limit: states above the threshold.
  if (n > 0) run_stop_not_converged("CISM states", p.Kmax, "trial vectors", p.limit);
  if (run_state.master) {
    if (energies) std::copy_n(omega.begin(), M, energies);
    for (int r = 6; r >= 0; --r) rec_free(records[r]);
  }
  timer_op("CI-Singles", '+');
  timers_cis_driver('r');
}

} // namespace talvero
