#include "correlation/ci_orbital_response.hpp"

#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/matrix_multiply.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

std::size_t sz(i64 n) { return static_cast<std::size_t>(n); }

struct Spaces {
  int N = 0, nc = 0, no = 0, nv = 0;
  const double* C = nullptr;
  const char* integrals = nullptr;
};

// Master: C^T A C and C M C^T (N x N).
Mat to_mo(const Mat& A, const Spaces& s) {
  const int N = s.N;
  Mat T(sz(i64(N) * N)), R(T.size());
  mat_mult_blocked(A.data(), s.C, T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(s.C, T.data(), R.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
  return R;
}

Mat to_ao(const Mat& M, const Spaces& s) {
  const int N = s.N;
  Mat T(sz(i64(N) * N)), R(T.size());
  mat_mult_blocked(s.C, M.data(), T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(T.data(), s.C, R.data(), N, N, N, 1.0, 0.0, 1, -1, 1);
  return R;
}

// Collective: the MO matrix C^T G[D] C of the symmetric AO matrix D (master),
// G[D] = 2 J[D] - K[D] from the stored integrals.
Mat fock_2e_mo(const Mat& D, const Spaces& s) {
  const int N = s.N;
  const i64 np = i64(N) * (N + 1) / 2;
  if (run_state.master) {
    Mat P(sz(np));
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q)
        P[sz(i64(p) * (p + 1) / 2 + q)] = 0.5 * (D[sz(p + i64(N) * q)] + D[sz(q + i64(N) * p)]);
    rec_write(rec::ci_zD, 0, P.data(), 8 * np);
  }
  int2e_stored_jk_multi(rec::ci_zG, rec::ci_zD, s.integrals, N, 1);
  Mat G;
  if (run_state.master) {
    Mat P(sz(np));
    rec_read(rec::ci_zG, 0, P.data(), 8 * np);
    rec_free(rec::ci_zG);
    rec_free(rec::ci_zD);
    G.assign(sz(i64(N) * N), 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q)
        G[sz(p + i64(N) * q)] = G[sz(q + i64(N) * p)] = P[sz(i64(p) * (p + 1) / 2 + q)];
    G = to_mo(G, s);
  }
  return G;
}

// Collective: the virtual-occupied block of the Hartree-Fock Hessian
// product, (A u)_ai = (C^T G[D] C)_ai with D = C_v u C_o^T + C_o u^T C_v^T
// (u at a + nv i), without the orbital-energy differences.
Mat hessian_2e(const Mat& u, const Spaces& s) {
  const int N = s.N, no = s.no, nv = s.nv;
  Mat D;
  if (run_state.master) {
    Mat M(sz(i64(N) * N), 0.0);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        M[sz(no + a + i64(N) * i)] = M[sz(i + i64(N) * (no + a))] = u[sz(a + i64(nv) * i)];
    D = to_ao(M, s);
  }
  const Mat G = fock_2e_mo(D, s);
  Mat y;
  if (run_state.master) {
    y.assign(sz(i64(nv) * no), 0.0);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) y[sz(a + i64(nv) * i)] = G[sz(no + a + i64(N) * i)];
  }
  return y;
}

// Collective: x with (e_a - e_i) x_ai + (A x)_ai = b_ai by preconditioned
// conjugate gradients (the Hessian of a stable closed-shell reference is
// positive definite). Returns the iterations taken.
int solve_response(Mat& x, const Mat& b, const Mat& e, const Spaces& s, double threshold) {
  const int no = s.no, nv = s.nv;
  const i64 n = i64(nv) * no;
  const bool master = run_state.master != 0;
  auto delta = [&](i64 m) { return e[sz(s.no + m % nv)] - e[sz(m / nv)]; };
  Mat r, z, u, Au;
  int done = 0;
  if (master) {
    x.assign(sz(n), 0.0);
    r = b;
    z.assign(sz(n), 0.0);
    u.assign(sz(n), 0.0);
    double g = 0.0;
    for (double v : r) g = std::max(g, std::fabs(v));
    done = g <= threshold ? 1 : 0;
  }
  message(&done, 1, MSG_INT, 0, 'b');
  double rz_old = 0.0, g = 0.0;
  int it = 0;
  for (; it < 100 && !done; ++it) {
    if (master) {
      for (i64 m = 0; m < n; ++m) z[sz(m)] = r[sz(m)] / delta(m);
      const double rz = vec_dot(r.data(), z.data(), n);
      const double beta = it == 0 ? 0.0 : rz / rz_old;
      rz_old = rz;
      for (i64 m = 0; m < n; ++m) u[sz(m)] = z[sz(m)] + beta * u[sz(m)];
    }
    Au = hessian_2e(u, s);
    if (master) {
      for (i64 m = 0; m < n; ++m) Au[sz(m)] += delta(m) * u[sz(m)];
      const double alpha = rz_old / vec_dot(u.data(), Au.data(), n);
      g = 0.0;
      for (i64 m = 0; m < n; ++m) {
        x[sz(m)] += alpha * u[sz(m)];
        r[sz(m)] -= alpha * Au[sz(m)];
        g = std::max(g, std::fabs(r[sz(m)]));
      }
      done = g <= threshold ? 1 : 0;
    }
    message(&done, 1, MSG_INT, 0, 'b');
  }
  if (!done) {
    if (master)
      std::printf("\n CI orbital response: no convergence in %d iterations (residual %.3e)\n",
                  it, g);
    run_abort();
  }
  return it;
}

} // namespace

corr_ci_response corr_ci_orbital_response(const corr_ci_response_input& in) {
  Spaces s;
  s.N = in.N;
  s.nc = in.nc;
  s.no = in.no;
  s.nv = in.N - in.no;
  s.C = in.C;
  s.integrals = in.integrals;
  const int N = s.N, nc = s.nc, no = s.no, nv = s.nv;
  const i64 N2 = i64(N) * N;
  const bool master = run_state.master != 0;
  auto ix = [N](int p, int q) { return sz(p + i64(N) * q); };
  corr_ci_response out;

  // Orbital energies: the diagonal of the Fock matrix of the reference.
  Mat e(sz(N), 0.0), w;
  if (master) {
    out.D0.assign(sz(N2), 0.0);
    mat_mult_blocked(in.C, in.C, out.D0.data(), N, no, N, 1.0, 0.0, 1, -1, 1);
  }
  const Mat G0 = fock_2e_mo(out.D0, s);
  if (master) {
    const Mat h = to_mo(Mat(in.h, in.h + N2), s);
    for (int p = 0; p < N; ++p) e[sz(p)] = h[ix(p, p)] + G0[ix(p, p)];
    w.assign(sz(N2), 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) w[ix(p, q)] = 2.0 * (in.X[ix(p, q)] - in.X[ix(q, p)]);
  }

  // Core against correlated occupied orbitals; their coupling moves into
  // the right-hand side of the occupied-virtual equations.
  Mat Z(master ? sz(N2) : 0, 0.0), b;
  int degenerate = 0;
  if (master)
    for (int j = nc; j < no; ++j)
      for (int i = 0; i < nc; ++i) {
        const double d = e[sz(j)] - e[sz(i)];
        if (std::fabs(d) < 1e-6) {
          degenerate = 1;
          continue;
        }
        Z[ix(j, i)] = Z[ix(i, j)] = 0.5 * w[ix(j, i)] / d;
      }
  message(&degenerate, 1, MSG_INT, 0, 'b');
  if (degenerate) {
    if (master)
      std::printf("\n CI orbital response: a frozen core orbital is degenerate with a"
                  " correlated occupied orbital; change core=\n");
    run_abort();
  }
  Mat Gc;
  if (nc > 0 && no > nc) Gc = fock_2e_mo(master ? to_ao(Z, s) : Mat(), s);
  if (master) {
    b.assign(sz(i64(nv) * no), 0.0);
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        b[sz(a + i64(nv) * i)] = w[ix(no + a, i)] - (Gc.empty() ? 0.0 : 2.0 * Gc[ix(no + a, i)]);
  }
  Mat x;
  out.iterations = solve_response(x, b, e, s, in.threshold);

  // Z, its two-electron Fock part R, and the overlap terms
  // Omega_pq = Z_pq (e_p + e_q) / 2 + R_pq (occupied pairs) or R_pq / 2
  // (virtual-occupied pairs, both orders).
  if (master)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) Z[ix(no + a, i)] = Z[ix(i, no + a)] = 0.5 * x[sz(a + i64(nv) * i)];
  Mat Zao;
  if (master) Zao = to_ao(Z, s);
  const Mat R = fock_2e_mo(Zao, s);
  if (!master) return out;
  Mat Om(sz(N2), 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) {
      double v = 0.5 * Z[ix(p, q)] * (e[sz(p)] + e[sz(q)]);
      if (p < no && q < no)
        v += R[ix(p, q)];
      else if (p < no || q < no)
        v += 0.5 * R[ix(p, q)];
      Om[ix(p, q)] = v;
    }
  out.Z = std::move(Zao);
  out.W = to_ao(Om, s);
  std::printf(" CI orbital response: %d iterations\n", out.iterations);
  std::fflush(stdout);
  return out;
}

} // namespace talvero
