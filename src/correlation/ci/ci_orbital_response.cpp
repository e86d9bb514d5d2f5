#include "correlation/ci/ci_orbital_response.hpp"

#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

std::size_t sz_orbital_response(i64 n) { return static_cast<std::size_t>(n); }

struct Spaces {
  int N = 0, nc = 0, na = 0, nb = 0;
  const double* C = nullptr;
  record_name<mixed_layout> integrals{};
  Mat f[2];                               // master: MO Fock matrices of alpha and beta
  std::vector<std::pair<int, int>> pairs; // rotations p > q between blocks
  double n(int spin, int p) const { return p < (spin == 0 ? na : nb) ? 1.0 : 0.0; }
};

// Master: C^T A C and C M C^T (N x N).
Mat to_mo(const Mat& A, const Spaces& s) {
  const int N = s.N;
  Mat T(sz_orbital_response(i64(N) * N)), R(T.size());
  mat_mult_blocked(A.data(), s.C, T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(s.C, T.data(), R.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
  return R;
}

Mat to_ao(const Mat& M, const Spaces& s) {
  const int N = s.N;
  Mat T(sz_orbital_response(i64(N) * N)), R(T.size());
  mat_mult_blocked(s.C, M.data(), T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(T.data(), s.C, R.data(), N, N, N, 1.0, 0.0, 1, -1, 1);
  return R;
}

// Master: the packed symmetric part of A and its full form.
void write_packed_orbital_response(const char* name, const Mat& A, int N) {
  Mat P(sz_orbital_response(i64(N) * (N + 1) / 2));
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      P[sz_orbital_response(i64(p) * (p + 1) / 2 + q)] = 0.5 * (A[sz_orbital_response(p + i64(N) * q)] + A[sz_orbital_response(q + i64(N) * p)]);
  rec_write(name, 0, P.data(), 8 * i64(P.size()));
}

Mat read_full(const char* name, int N) {
  Mat P(sz_orbital_response(i64(N) * (N + 1) / 2)), F(sz_orbital_response(i64(N) * N));
  rec_read(name, 0, P.data(), 8 * i64(P.size()));
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      F[sz_orbital_response(p + i64(N) * q)] = F[sz_orbital_response(q + i64(N) * p)] = P[sz_orbital_response(i64(p) * (p + 1) / 2 + q)];
  return F;
}

// Collective: the MO matrices C^T G^s C of the symmetric AO matrices A, B
// (master), G^a = J[A + B] - K[A], G^b = J[A + B] - K[B], from the stored
// integrals.
void fock_2e_mo(const Mat& A, const Mat& B, const Spaces& s, Mat G[2]) {
  const int N = s.N;
  if (run_state.master) {
    write_packed_orbital_response(rec::ci_zDa, A, N);
    write_packed_orbital_response(rec::ci_zDb, B, N);
  }
  int2e_stored_jk_uhf(no_record, rec::ci_zGa, rec::ci_zGb, rec::ci_zDa, rec::ci_zDb, s.integrals, N);
  if (!run_state.master) return;
  G[0] = to_mo(read_full(rec::ci_zGa, N), s);
  G[1] = to_mo(read_full(rec::ci_zGb, N), s);
  for (const char* name : {rec::ci_zGb.text, rec::ci_zGa.text, rec::ci_zDb.text, rec::ci_zDa.text})
    rec_free(name);
}

// Collective. For the MO weights Y^a, Y^b (symmetric, master) of
// Phi = sum_s tr(Y^s f^s): the derivatives of Phi by the rotations of
// s.pairs, 2 sum_s [(Y^s f^s)_qp - (Y^s f^s)_pq + (n^s_q - n^s_p) Q^s_pq]
// with Q^s = C^T G^s(C Y^a C^T, C Y^b C^T) C; Q is kept when asked.
Mat weight_derivative(const Mat Y[2], const Spaces& s, Mat* Q = nullptr) {
  const int N = s.N;
  Mat G[2], A, B;
  if (run_state.master) {
    A = to_ao(Y[0], s);
    B = to_ao(Y[1], s);
  }
  fock_2e_mo(A, B, s, G);
  Mat d;
  if (!run_state.master) return d;
  d.assign(s.pairs.size(), 0.0);
  for (int spin = 0; spin < 2; ++spin) {
    Mat YF(sz_orbital_response(i64(N) * N));
    mat_mult_blocked(Y[spin].data(), s.f[spin].data(), YF.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
    for (std::size_t k = 0; k < s.pairs.size(); ++k) {
      const auto [p, q] = s.pairs[k];
      d[k] += 2.0 * (YF[sz_orbital_response(q + i64(N) * p)] - YF[sz_orbital_response(p + i64(N) * q)] +
                     (s.n(spin, q) - s.n(spin, p)) * G[spin][sz_orbital_response(p + i64(N) * q)]);
    }
  }
  if (Q != nullptr) {
    Q[0] = std::move(G[0]);
    Q[1] = std::move(G[1]);
  }
  return d;
}

// Master: adds to Y^a, Y^b the weights of the conditions g_pq scaled by
// u over s.pairs: Y^s_pq = Y^s_qp += u_pq (n^s_q - n^s_p).
void add_condition_weights(Mat Y[2], const Mat& u, const Spaces& s) {
  const int N = s.N;
  for (int spin = 0; spin < 2; ++spin)
    for (std::size_t k = 0; k < s.pairs.size(); ++k) {
      const auto [p, q] = s.pairs[k];
      const double v = u[k] * (s.n(spin, q) - s.n(spin, p));
      Y[spin][sz_orbital_response(p + i64(N) * q)] += v;
      Y[spin][sz_orbital_response(q + i64(N) * p)] += v;
    }
}

// Collective: x with H x = b by preconditioned conjugate gradients (the
// Hessian of a stable reference is positive definite); the products come
// from weight_derivative. Returns the iterations taken.
int solve_response(Mat& x, const Mat& b, const Spaces& s, double threshold) {
  const int N = s.N;
  const bool master = run_state.master != 0;
  const std::size_t n = s.pairs.size();
  Mat r, z, u, dg(n);
  for (std::size_t k = 0; k < n && master; ++k) {
    const auto [p, q] = s.pairs[k];
    double v = 0.0;
    for (int spin = 0; spin < 2; ++spin)
      v += 2.0 * (s.n(spin, q) - s.n(spin, p)) *
           (s.f[spin][sz_orbital_response(p + i64(N) * p)] - s.f[spin][sz_orbital_response(q + i64(N) * q)]);
    dg[k] = std::max(std::fabs(v), 0.05);
  }
  int done = 0;
  if (master) {
    x.assign(n, 0.0);
    r = b;
    z.assign(n, 0.0);
    u.assign(n, 0.0);
    double g = 0.0;
    for (double v : r) g = std::max(g, std::fabs(v));
    done = g <= threshold ? 1 : 0;
  }
  message(&done, 1, MSG_INT, 0, 'b');
  double rz_old = 0.0, g = 0.0;
  int it = 0;
  for (; it < 100 && !done; ++it) {
    Mat Y[2];
    if (master) {
      for (std::size_t k = 0; k < n; ++k) z[k] = r[k] / dg[k];
      const double rz = vec_dot(r.data(), z.data(), i64(n));
      const double beta = it == 0 ? 0.0 : rz / rz_old;
      rz_old = rz;
      for (std::size_t k = 0; k < n; ++k) u[k] = z[k] + beta * u[k];
      Y[0].assign(sz_orbital_response(i64(N) * N), 0.0);
      Y[1].assign(sz_orbital_response(i64(N) * N), 0.0);
      add_condition_weights(Y, u, s);
    }
    const Mat Hu = weight_derivative(Y, s);
    if (master) {
      const double alpha = rz_old / vec_dot(u.data(), Hu.data(), i64(n));
      g = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        x[k] += alpha * u[k];
        r[k] -= alpha * Hu[k];
        g = std::max(g, std::fabs(r[k]));
      }
      done = g <= threshold ? 1 : 0;
    }
    message(&done, 1, MSG_INT, 0, 'b');
  }
  if (!done) {
    if (master)
      std::printf("\n CI orbital response: no convergence in %d iterations (residual %.3e)\n",
                  it, g);
    run_stop_all();
  }
  return it;
}

} // namespace

corr_ci_response corr_ci_orbital_response(const corr_ci_response_input& in) {
  Spaces s;
  s.N = in.N;
  s.nc = in.nc;
  s.na = in.na;
  s.nb = in.nb;
  s.C = in.C;
  s.integrals = in.integrals;
  const int N = s.N, nc = s.nc, na = s.na, nb = s.nb;
  const i64 N2 = i64(N) * N;
  const bool master = run_state.master != 0;
  auto ix = [N](int p, int q) { return sz_orbital_response(p + i64(N) * q); };
  // Rotations between the doubly occupied, open and virtual blocks.
  auto block = [&](int p) { return p < nb ? 0 : (p < na ? 1 : 2); };
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < p; ++q)
      if (block(p) != block(q)) s.pairs.emplace_back(p, q);
  corr_ci_response out;

  // Fock matrices of the reference and the CI orbital gradient.
  Mat D[2], G[2], w;
  if (master) {
    D[0].assign(sz_orbital_response(N2), 0.0);
    D[1].assign(sz_orbital_response(N2), 0.0);
    mat_mult_blocked(in.C, in.C, D[0].data(), N, na, N, 1.0, 0.0, 1, -1, 1);
    mat_mult_blocked(in.C, in.C, D[1].data(), N, nb, N, 1.0, 0.0, 1, -1, 1);
  }
  fock_2e_mo(D[0], D[1], s, G);
  if (master) {
    const Mat h = to_mo(Mat(in.h, in.h + N2), s);
    for (int spin = 0; spin < 2; ++spin) {
      s.f[spin] = G[spin];
      for (i64 k = 0; k < N2; ++k) s.f[spin][sz_orbital_response(k)] += h[sz_orbital_response(k)];
    }
    w.assign(sz_orbital_response(N2), 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) w[ix(p, q)] = 2.0 * (in.X[ix(p, q)] - in.X[ix(q, p)]);
  }

  // Core against the other doubly occupied orbitals (canonical
  // conditions): weights Y^s_ji = z_ji / 4 of f^s.
  Mat Y[2];
  int degenerate = 0;
  if (master) {
    Y[0].assign(sz_orbital_response(N2), 0.0);
    Y[1].assign(sz_orbital_response(N2), 0.0);
    for (int j = nc; j < nb; ++j)
      for (int i = 0; i < nc; ++i) {
        const double d = 0.5 * (s.f[0][ix(j, j)] + s.f[1][ix(j, j)] - s.f[0][ix(i, i)] -
                                s.f[1][ix(i, i)]);
        if (std::fabs(d) < 1e-6) {
          degenerate = 1;
          continue;
        }
        for (int spin = 0; spin < 2; ++spin)
          Y[spin][ix(j, i)] = Y[spin][ix(i, j)] = 0.25 * w[ix(j, i)] / d;
      }
  }
  message(&degenerate, 1, MSG_INT, 0, 'b');
  if (degenerate) {
    if (master)
      std::printf("\n CI orbital response: a frozen core orbital is degenerate with a"
                  " correlated doubly occupied orbital; change core=\n");
    run_stop_all();
  }
  Mat b;
  if (master) {
    b.assign(s.pairs.size(), 0.0);
    for (std::size_t k = 0; k < s.pairs.size(); ++k)
      b[k] = w[ix(s.pairs[k].first, s.pairs[k].second)];
  }
  if (nc > 0 && nb > nc) {
    const Mat c = weight_derivative(Y, s);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] -= c[k];
  }
  Mat x;
  out.iterations = solve_response(x, b, s, in.threshold);

  // All weights, their two-electron Fock parts Q and the overlap terms
  // Omega = 1/2 sum_s (f^s Y^s + Y^s f^s + N^s Q^s + Q^s N^s).
  if (master) add_condition_weights(Y, x, s);
  Mat Q[2];
  weight_derivative(Y, s, Q);
  if (!master) return out;
  Mat Om(sz_orbital_response(N2), 0.0), FY(sz_orbital_response(N2));
  for (int spin = 0; spin < 2; ++spin) {
    mat_mult_blocked(s.f[spin].data(), Y[spin].data(), FY.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q)
        Om[ix(p, q)] += 0.5 * (FY[ix(p, q)] + FY[ix(q, p)]) +
                        0.5 * (s.n(spin, p) + s.n(spin, q)) * Q[spin][ix(p, q)];
  }
  out.W = to_ao(Om, s);
  const Mat Ya = to_ao(Y[0], s), Yb = to_ao(Y[1], s);
  out.Z.assign(sz_orbital_response(N2), 0.0);
  out.D0.assign(sz_orbital_response(N2), 0.0);
  for (i64 k = 0; k < N2; ++k) {
    out.Z[sz_orbital_response(k)] = Ya[sz_orbital_response(k)] + Yb[sz_orbital_response(k)];
    out.D0[sz_orbital_response(k)] = D[0][sz_orbital_response(k)] + D[1][sz_orbital_response(k)];
  }
  if (na != nb) {
    out.Xs.assign(sz_orbital_response(N2), 0.0);
    out.Ds.assign(sz_orbital_response(N2), 0.0);
    for (i64 k = 0; k < N2; ++k) {
      out.Xs[sz_orbital_response(k)] = 0.5 * (Ya[sz_orbital_response(k)] - Yb[sz_orbital_response(k)]);
      out.Ds[sz_orbital_response(k)] = D[0][sz_orbital_response(k)] - D[1][sz_orbital_response(k)];
    }
  }
  std::printf(" CI orbital response: %d iterations\n", out.iterations);
  std::fflush(stdout);
  return out;
}

} // namespace talvero
