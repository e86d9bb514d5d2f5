// Orbital response of the local-correlation Lagrangians. The matrix work is
// the master's (dense products of N x N matrices); the two-electron builds
// over the stored integrals are collective.
#include "correlation/coupled_cluster/orbital_response.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

// Rotations between orbitals closer in energy than this are left out.
constexpr double kDegenerate = 1e-12;

// Turns a 64-bit count or index into a vector size; a count below zero becomes an empty vector.
std::size_t elems(i64 n) { return static_cast<std::size_t>(n > 0 ? n : 0); }
// N is widened first: for N = 50000 the product N (N + 1) is about 2.5e9, too large for a 32-bit
// int.
i64 packed(int N) { return i64(N) * (N + 1) / 2; }
// Row-wise lower triangle from zero, the same for either order of the arguments: pk(2, 1) = pk(1,
// 2) = 3 + 1 = 4.
i64 pk(int p, int q) { return p >= q ? i64(p) * (p + 1) / 2 + q : i64(q) * (q + 1) / 2 + p; }

// n and offset count doubles, the record calls count bytes. An empty block gives an empty vector
// without touching the record.
Mat read(const char* name, i64 n, i64 offset = 0) {
  Mat x(elems(n));
  if (n > 0) rec_read(name, 8 * offset, x.data(), 8 * n);
  return x;
}
void write(const char* name, const Mat& x, i64 offset = 0) {
  if (!x.empty()) rec_write(name, 8 * offset, x.data(), 8 * i64(x.size()));
}

// Full symmetric N x N matrix of a packed one, and back (lower triangle).
Mat unpack_square(const Mat& p, int N) {
  Mat m(elems(i64(N) * N));
  for (int r = 0; r < N; ++r)
    for (int c = 0; c <= r; ++c) m[elems(r + i64(N) * c)] = m[elems(c + i64(N) * r)] = p[elems(pk(r, c))];
  return m;
}
// Reads the lower triangle alone, so m has to be symmetric for nothing to be lost.
Mat pack(const Mat& m, int N) {
  Mat p(elems(packed(N)));
  for (int r = 0; r < N; ++r)
    for (int c = 0; c <= r; ++c) p[elems(pk(r, c))] = m[elems(r + i64(N) * c)];
  return p;
}

// C = op(A) op(B) with the storage codes of mat_mult_blocked.
Mat product(const double* A, const double* B, int m, int k, int n, int ca, int cb) {
  // Code 1 takes a factor as stored, -1 transposed; the result is m x n with k the summed
  // dimension. An empty sum (k = 0) gives zeros.
  Mat C(elems(i64(m) * n), 0.0);
  if (m > 0 && n > 0 && k > 0) mat_mult_blocked(A, B, C.data(), m, k, n, 1.0, 0.0, ca, cb, 1);
  return C;
}

double dot(const Mat& x, const Mat& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}

} // namespace

void dcc_pair_rotation_weights(double* S, double* Wt, const double* V, const double* e, int n,
                               double threshold) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const i64 ji = j + i64(n) * i, ij = i + i64(n) * j;
      const double de = e[j] - e[i];
      // The diagonal and near-degenerate pairs get no rotation, which avoids dividing by a
      // vanishing de; their Wt is then the averaged V term alone.
      S[ji] = (j == i || std::fabs(de) <= threshold) ? 0.0 : -0.5 * (V[ji] - V[ij]) / de;
      Wt[ji] = -0.25 * (V[ji] + V[ij]) - 0.5 * S[ji] * (e[j] + e[i]);
    }
}

// Adds the occupied and virtual rotation parts to D, but replaces E and Wvo outright. E is left in
// the orbital basis, packed with the occupied orbitals first.
void dcc_response_rhs_setup(const char* D, const char* E, const char* Wno, const char* Cmo,
                            const char* Wvo, const char* energies, int N, int No) {
  if (!run_state.master) return;
  const int Nv = N - No;
  const i64 N2 = i64(N) * N;
  const Mat C = read(Cmo, N2), W = read(Wno, N2), e = read(energies, N);
  // The first No columns of Cmo and Wno are occupied, the remaining Nv virtual.
  const double* Co = C.data();
  const double* Cv = C.data() + i64(N) * No;
  const double* Wo = W.data();
  const double* Wv = W.data() + i64(N) * No;
  const Mat V = product(Co, Wo, No, N, No, -1, 1);   // Co^T Wo
  const Mat T = product(Cv, Wv, Nv, N, Nv, -1, 1);   // Cv^T Wv
  const Mat P = product(Cv, Wo, Nv, N, No, -1, 1);   // Cv^T Wo
  const Mat Q = product(Wv, Co, Nv, N, No, -1, 1);   // Wv^T Co
  Mat So(elems(i64(No) * No)), Wto(So.size()), Sv(elems(i64(Nv) * Nv)), Wtv(Sv.size());
  dcc_pair_rotation_weights(So.data(), Wto.data(), V.data(), e.data(), No, kDegenerate);
  dcc_pair_rotation_weights(Sv.data(), Wtv.data(), T.data(), e.data() + No, Nv, kDegenerate);
  // D += [Co So, Cv Sv] Cmo^T.
  Mat K(elems(N2), 0.0);
  if (No > 0) mat_mult_blocked(Co, So.data(), K.data(), N, No, No, 1.0, 0.0, 1, 1, 1);
  if (Nv > 0)
    mat_mult_blocked(Cv, Sv.data(), K.data() + i64(N) * No, N, Nv, Nv, 1.0, 0.0, 1, 1, 1);
  // K Cmo^T = Co So Co^T + Cv Sv Cv^T is symmetric as So and Sv are, so adding its lower triangle
  // to the packed D is enough.
  const Mat KC = product(K.data(), C.data(), N, N, N, 1, -1);
  Mat Dp = read(D, packed(N));
  for (int r = 0; r < N; ++r)
    for (int c = 0; c <= r; ++c) Dp[elems(pk(r, c))] += KC[elems(r + i64(N) * c)];
  write(D, Dp);
  Mat Ep(elems(packed(N)), 0.0), rhs(elems(i64(Nv) * No));
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j) Ep[elems(pk(i, j))] = Wto[elems(i + i64(No) * j)];
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b <= a; ++b) Ep[elems(pk(No + a, No + b))] = Wtv[elems(a + i64(Nv) * b)];
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const i64 k = a + i64(Nv) * i;
      Ep[elems(pk(No + a, i))] = -0.5 * Q[elems(k)];
      // The right-hand side is the antisymmetric combination of P and Q, while E keeps the Q part
      // alone.
      rhs[elems(k)] = 0.5 * (P[elems(k)] - Q[elems(k)]);
    }
  write(E, Ep);
  write(Wvo, rhs);
}

// Preconditioned conjugate gradients for A X = -W, where A is the orbital energy differences plus
// the two-electron response. The vectors live on the master; the others take part in the
// collective builds and the convergence broadcast. Returns the number of passes made.
int dcc_orbital_response_cg(const dcc_orbital_response_records& r, double threshold, int N,
                            int No, int max_iterations, const char* limit) {
  const int Nv = N - No;
  const i64 nvo = i64(Nv) * No;
  const char* Z = rec::dcc_tmp_Zvo;
  Mat e, res, p, Ap, X;
  double h_old = 0.0;
  if (run_state.master) {
    // Three vectors of nvo doubles: the direction, A times the direction, and the residual. The 8
    // extra bytes keep the length above zero when nvo = 0.
    rec_alloc(Z, 8 * 3 * nvo + 8);
    e = read(r.energies, N);
    X.assign(elems(nvo), 0.0);
    write(r.X, X);
    // X starts at zero, so the first residual is W itself; later res = W + A X holds through the
    // paired updates.
    res = read(r.W, nvo);
    write(Z, res, 2 * nvo);
  }
  int passes = 0, converged = 0;
  for (int k = 0; k < max_iterations; ++k) {
    passes = k + 1;
    if (run_state.master) {
      Mat z(elems(nvo));
      // Preconditioning by the orbital energy differences, the part of A that is diagonal.
      mat_div_orbital_energy_diff(z.data(), res.data(), e.data(), e.data() + No, No, Nv, 0.0);
      if (k > 0) {
        // A-conjugate to the previous direction; a direction that carried
        // no curvature (h_old = 0) is dropped.
        const double beta = h_old != 0.0 ? -dot(z, Ap) / h_old : 0.0;
        for (i64 q = 0; q < nvo; ++q) z[elems(q)] += beta * p[elems(q)];
      }
      p = z;
      // The direction must be in the record before the collective transformation below reads it.
      write(Z, p);
    }
    drec_ao_from_vo_block(r.D1, r.coef, Z, N, No, 0, 0);
    int2e_stored_jk_multi(r.F1, r.D1, r.eri, N, 1);
    drec_vo_block_from_ao(r.F1, r.coef, Z, N, No, 1);
    if (run_state.master) {
      // The build left the two-electron part in the second vector; the energy-difference part is
      // joined to it next, completing A p.
      Ap = read(Z, nvo, nvo);
      mat_orbital_energy_diff(Ap.data(), p.data(), e.data(), e.data() + No, No, Nv);
      write(Z, Ap, nvo);
      const double L = dot(p, res), h = dot(p, Ap);
      // A vanishing curvature means a vanishing direction, so a vanishing
      // residual: no step.
      const double alpha = h != 0.0 ? L / h : 0.0;
      for (i64 q = 0; q < nvo; ++q) {
        res[elems(q)] -= alpha * Ap[elems(q)];
        X[elems(q)] -= alpha * p[elems(q)];
      }
      h_old = h;
      // The test uses the plain 2-norm of the updated residual, not the preconditioned one.
      const double g = std::sqrt(dot(res, res));
      write(Z, res, 2 * nvo);
      write(r.X, X);
      std::printf(" it. %2d: g=%7.1e\n", k, g);
      std::fflush(stdout);
      converged = g <= threshold ? 1 : 0;
    }
    // Only the master knows the residual, yet all processes must leave the loop in the same pass,
    // or the next collective build would wait for absent ones.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged != 0) break;
  }
  if (run_state.master) rec_free(Z);
  // With a null limit an unconverged solution is accepted, and the caller sees passes equal to
  // max_iterations.
  if (!converged && limit)
    run_stop_not_converged("orbital response (Z-vector) equations", passes, "iterations", limit);
  return passes;
}

void drec_subtract_energy_weighted_vo(const char* E, const char* X, const char* energies, int N,
                                      int No) {
  if (!run_state.master) return;
  const int Nv = N - No;
  Mat Ep = read(E, packed(N));
  const Mat x = read(X, i64(Nv) * No), e = read(energies, N);
  // Touches the virtual-occupied block alone: e[i] = -0.5 and x = 0.02 raise the element by 0.01.
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) Ep[elems(pk(No + a, i))] -= e[elems(i)] * x[elems(a + i64(Nv) * i)];
  write(E, Ep);
}

void drec_subtract_projected_oo_block(const char* F, const char* Cmo, const char* E, int N,
                                      int No) {
  if (!run_state.master) return;
  const Mat Fm = unpack_square(read(F, packed(N)), N), C = read(Cmo, i64(N) * N);
  const Mat H = product(Fm.data(), C.data(), N, N, No, 1, 1);
  const Mat M = product(C.data(), H.data(), No, N, No, -1, 1);
  // In row-wise packing the occupied block is the leading part of E, 6 numbers for No = 3, so
  // reading and writing just that leaves the other blocks alone.
  Mat Eoo = read(E, packed(No));
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j) Eoo[elems(pk(i, j))] -= M[elems(i + i64(No) * j)];
  write(E, Eoo);
}

void dcc_occupied_fock_block(const char* F, const char* Cmo, const char* out, int N, int Nocc) {
  if (!run_state.master) return;
  const int Nv = N - Nocc;
  const Mat Fm = unpack_square(read(F, packed(N)), N), C = read(Cmo, i64(N) * N);
  const Mat H = product(Fm.data(), C.data(), N, N, Nocc, 1, 1);
  const Mat B = product(C.data() + i64(N) * Nocc, H.data(), Nv, N, Nocc, -1, 1);
  // Adds to what out already holds, so the record must be filled beforehand, here by
  // dcc_response_rhs_setup.
  Mat x = read(out, i64(Nv) * Nocc);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] += B[k];
  write(out, x);
}

void dcc_energy_weighted_density_to_ao(const char* W, const char* Cmo, const char* energies, int N,
                                       int Nocc) {
  if (!run_state.master) return;
  Mat Wp = read(W, packed(N));
  const Mat C = read(Cmo, i64(N) * N), e = read(energies, N);
  // The reference part, diagonal in the orbital basis, has to go in before the transformation; an
  // occupied energy of -0.5 adds 1.0.
  for (int i = 0; i < Nocc; ++i) Wp[elems(pk(i, i))] -= 2.0 * e[elems(i)];
  const Mat Wm = unpack_square(Wp, N);
  const Mat T = product(C.data(), Wm.data(), N, N, N, 1, 1);
  // The AO matrix C W C^T replaces the orbital-basis one in the same record, so a second call
  // would transform it again.
  write(W, pack(product(T.data(), C.data(), N, N, N, 1, -1), N));
}

// P becomes Cocc Cocc^T, D gains 2P and total gets half the new D. With P = 0.4 and a correlation
// part of 0.05, D = 0.85 and total = 0.425.
void dcc_add_reference_density(const char* P, const char* total, const char* D, const char* Cmo,
                               int N, int Nocc) {
  if (!run_state.master) return;
  const Mat C = read(Cmo, i64(N) * N);
  const Mat Pp = pack(product(C.data(), C.data(), N, Nocc, N, 1, -1), N);
  Mat Dp = read(D, packed(N)), half(Pp.size());
  for (std::size_t k = 0; k < Dp.size(); ++k) {
    Dp[k] += 2.0 * Pp[k];
    half[k] = 0.5 * Dp[k];
  }
  write(D, Dp);
  write(P, Pp);
  write(total, half);
}

void dcc_local_relaxed_density(const dcc_local_relaxed_density_records& r, double tolerance,
                               int N, int Nocc, int max_iterations, const char* limit) {
  // From here D is the correlation density without its virtual-occupied block, and W is in the
  // orbital basis.
  dcc_response_rhs_setup(r.D, r.W, r.Wno, r.coef, r.Wvo, r.energies, N, Nocc);
  // The two-electron matrix of the correlation density joins the
  // right-hand side (the Fock matrix depends on the occupied orbitals).
  int2e_stored_jk_multi(r.F1, r.D, r.eri, N, 1);
  dcc_occupied_fock_block(r.F1, r.coef, r.Wvo, N, Nocc);
  // F1 and D1 serve as scratch in the solver, so the F1 just used on the right-hand side is lost.
  const dcc_orbital_response_records z{r.eri, r.F1, r.D1, r.coef, r.energies, r.Xvo, r.Wvo};
  dcc_orbital_response_cg(z, tolerance, N, Nocc, max_iterations, limit);
  drec_subtract_energy_weighted_vo(r.W, r.Xvo, r.energies, N, Nocc);
  // Adds the solution to D, where the solver's call with a final 0 builds D1 afresh. F1 is then
  // rebuilt, as the density has changed.
  drec_ao_from_vo_block(r.D, r.coef, r.Xvo, N, Nocc, 0, 1);
  int2e_stored_jk_multi(r.F1, r.D, r.eri, N, 1);
  drec_subtract_projected_oo_block(r.F1, r.coef, r.W, N, Nocc);
  // Must follow both corrections to W, which work in the orbital basis.
  dcc_energy_weighted_density_to_ao(r.W, r.coef, r.energies, N, Nocc);
  // Comes last because the two-electron matrix above has to be that of the correlation density
  // alone, before the reference joins D.
  dcc_add_reference_density(r.D0, r.D1, r.D, r.coef, N, Nocc);
}

} // namespace talvero
