// Restricted open-shell Z-vector solver over the stored two-electron
// integrals.
#include "correlation/mp2/zvector_rohf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/record_names.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// C = alpha op(A) op(B) + beta C with C m x n and inner dimension k; a flag of -1 transposes that
// factor. No leading dimensions are passed, so every operand has to be contiguous, as blocks of
// whole columns of C are.
void mm_zvector_rohf(const double* A, int ca, const double* B, int cb, double* C, int m, int k, int n,
        double alpha, double beta) {
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, ca, cb, 1);
}

void unpack_zvector_rohf(const double* P, double* F, int N) {
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) F[p + i64(N) * q] = F[q + i64(N) * p] = P[i64(p) * (p + 1) / 2 + q];
}

// Reads the lower triangle only; an asymmetric F would lose its upper half without notice.
Vec pack_zvector_rohf(const double* F, int N) {
  Vec P(i64(N) * (N + 1) / 2);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) P[i64(p) * (p + 1) / 2 + q] = F[p + i64(N) * q];
  return P;
}

// Either index order reaches the same element, and the reference allows assignment.
double& at_zvector_rohf(Vec& P, int p, int q) {
  if (p < q) std::swap(p, q);
  return P[i64(p) * (p + 1) / 2 + q];
}

// The master's state: coefficients, energies, the MO Fock blocks and the
// sizes of the three spaces.
struct State {
  // d counts the doubly occupied orbitals with the core, s the open shells, v the virtuals, in
  // this column order. For nc = 1, na = 4, nb = 2, N = 10 they are 3, 2 and 5.
  int N = 0, d = 0, s = 0, v = 0;
  Vec C, e;
  // These point into C and own nothing. They hold only while C keeps its storage, so a copied
  // State would still point into the original.
  const double *Cd = nullptr, *Cs = nullptr, *Cv = nullptr;
  // F_b(d,d), F_b(s,s), F_a(s,s), F_a(v,v), F_b(v,d), F_b(v,s), F_a(s,d),
  // F_a(v,d), F_avg(s,d), F_avg(v,s).
  Vec Fbdd, Fbss, Fass, Favv, Fbvd, Fbvs, Fasd, Favd, Fsd, Fvs;
  // Block sizes of the response vector, which is laid out as (s,d), (v,d), (v,s), each by columns
  // with the first-named space running fastest. All routines below rely on this order.
  i64 sd() const { return i64(s) * d; }
  i64 vd() const { return i64(v) * d; }
  i64 vs() const { return i64(v) * s; }
  i64 nz() const { return sd() + vd() + vs(); }
};

// Cx^T F Cy of a full N x N matrix.
Vec block_zvector_rohf(const State& st, const double* F, const double* Cx, int nx, const double* Cy, int ny) {
  // An empty column space still gets one column of scratch, so the buffer is never of zero length
  // for N > 0.
  Vec T(i64(st.N) * std::max(ny, 1)), out(i64(nx) * ny);
  mm_zvector_rohf(F, 1, Cy, 1, T.data(), st.N, st.N, ny, 1.0, 0.0);
  mm_zvector_rohf(Cx, -1, T.data(), 1, out.data(), nx, st.N, ny, 1.0, 0.0);
  return out;
}

// Packed C M C^T of a full N x N MO matrix.
Vec to_ao(const State& st, const double* M) {
  const int N = st.N;
  Vec T(i64(N) * N), R(i64(N) * N);
  // T = C M, then R = T C^T. Packing keeps one triangle, so M must be a full symmetric matrix with
  // both halves filled.
  mm_zvector_rohf(st.C.data(), 1, M, 1, T.data(), N, N, N, 1.0, 0.0);
  mm_zvector_rohf(T.data(), 1, st.C.data(), -1, R.data(), N, N, N, 1.0, 0.0);
  return pack_zvector_rohf(R.data(), N);
}

// Collective: G_a = J[A + B] - K[A], G_b = J[A + B] - K[B] of the packed
// AO densities on the master, full N x N there.
void pair_build(const mcscf_zvector_rohf_args& a, const Vec& A, const Vec& B, Vec& Ga, Vec& Gb) {
  const int N = a.N;
  const i64 np = i64(N) * (N + 1) / 2;
  // The other processes have no densities; they take part in the integral build and then return
  // with Ga and Gb untouched.
  if (run_state.master) {
    rec_write(rec::zr_Xa, 0, A.data(), 8 * np);
    rec_write(rec::zr_Xb, 0, B.data(), 8 * np);
  }
  int2e_stored_jk_uhf(no_record, rec::zr_Za, rec::zr_Zb, rec::zr_Xa, rec::zr_Xb, a.integrals, N);
  if (!run_state.master) return;
  Vec P(np);
  Ga.assign(i64(N) * N, 0.0);
  Gb.assign(i64(N) * N, 0.0);
  rec_read(rec::zr_Za, 0, P.data(), 8 * np);
  unpack_zvector_rohf(P.data(), Ga.data(), N);
  rec_read(rec::zr_Zb, 0, P.data(), 8 * np);
  unpack_zvector_rohf(P.data(), Gb.data(), N);
}

// The three two-electron blocks C_s^T G_b C_d, C_v^T (G_a + G_b) C_d and
// C_v^T G_a C_s in response-vector order.
Vec g_blocks(const State& st, const Vec& Ga, const Vec& Gb) {
  Vec out(st.nz());
  // Each rotation sees the spins whose occupation it changes: doubly to open is a beta excitation,
  // since alpha fills both spaces, open to virtual is an alpha one, and doubly to virtual acts in
  // both spins.
  const Vec sd = block_zvector_rohf(st, Gb.data(), st.Cs, st.s, st.Cd, st.d);
  Vec Gab(Ga);
  vec_axpy(Gab.data(), Gb.data(), i64(Gab.size()), 1.0);
  const Vec vd = block_zvector_rohf(st, Gab.data(), st.Cv, st.v, st.Cd, st.d);
  const Vec vs = block_zvector_rohf(st, Ga.data(), st.Cv, st.v, st.Cs, st.s);
  std::copy(sd.begin(), sd.end(), out.begin());
  std::copy(vd.begin(), vd.end(), out.begin() + st.sd());
  std::copy(vs.begin(), vs.end(), out.begin() + st.sd() + st.vd());
  return out;
}

// Packed AO trial densities of a response vector u (master):
// T = C_s u_sd + C_v u_vd, D_b = T C_d^T + C_d T^T; T2 = C_v u_vs - C_d u_sd^T,
// D_a = D_b + T2 C_s^T + C_s T2^T.
void trial_densities(const State& st, const double* u, Vec& A, Vec& B) {
  const int N = st.N, d = st.d, s = st.s, v = st.v;
  const double* usd = u;
  const double* uvd = u + st.sd();
  const double* uvs = uvd + st.vd();
  Vec T(i64(N) * std::max(d, 1));
  Vec T2(i64(N) * std::max(s, 1));
  Vec F(i64(N) * N);
  // T gathers both excitations out of the doubly occupied space; the second product has beta = 1
  // and adds to the first.
  mm_zvector_rohf(st.Cs, 1, usd, 1, T.data(), N, s, d, 1.0, 0.0);
  mm_zvector_rohf(st.Cv, 1, uvd, 1, T.data(), N, v, d, 1.0, 1.0);
  mm_zvector_rohf(T.data(), 1, st.Cd, -1, F.data(), N, d, N, 1.0, 0.0);
  mm_zvector_rohf(st.Cd, 1, T.data(), -1, F.data(), N, d, N, 1.0, 1.0);
  // B must be packed here, because F is then reused as the starting point of the alpha density.
  B = pack_zvector_rohf(F.data(), N);
  mm_zvector_rohf(st.Cv, 1, uvs, 1, T2.data(), N, v, s, 1.0, 0.0);
  // The term with -u_sd^T cancels the open-doubly part that F took over from the beta density. The
  // alpha density is left with the (v,d) and (v,s) rotations only, matching the spin choice in
  // g_blocks.
  mm_zvector_rohf(st.Cd, 1, usd, -1, T2.data(), N, d, s, -1.0, 1.0);
  mm_zvector_rohf(T2.data(), 1, st.Cs, -1, F.data(), N, s, N, 1.0, 1.0);
  mm_zvector_rohf(st.Cs, 1, T2.data(), -1, F.data(), N, s, N, 1.0, 1.0);
  A = pack_zvector_rohf(F.data(), N);
}

// Hessian product: the two-electron blocks plus the Fock-matrix terms.
void hessian_fock_terms(const State& st, const double* u, double* Au) {
  // Everything here is added to Au, so the caller has to put the two-electron blocks there first.
  const int d = st.d, s = st.s, v = st.v;
  const double* usd = u;
  const double* uvd = u + st.sd();
  const double* uvs = uvd + st.vd();
  double* Asd = Au;
  double* Avd = Au + st.sd();
  double* Avs = Avd + st.vd();
  // For converged orbitals F_b(s,d), F_a(v,s) and (F_a + F_b)(v,d) vanish. The couplings between
  // blocks are then transposes of each other, for example F_b(v,s)^T here and 2 F_avg(v,s) in the
  // (v,d) rows, which gives the symmetric operator that conjugate gradients require.
  mm_zvector_rohf(st.Fbss.data(), 1, usd, 1, Asd, s, s, d, 1.0, 1.0);
  mm_zvector_rohf(usd, 1, st.Fbdd.data(), 1, Asd, s, d, d, -1.0, 1.0);
  mm_zvector_rohf(st.Fbvs.data(), -1, uvd, 1, Asd, s, v, d, 1.0, 1.0);
  mm_zvector_rohf(uvs, -1, st.Fbvd.data(), 1, Asd, s, v, d, 1.0, 1.0);
  // This diagonal uses orbital energies instead of Fock blocks, so it presumes an average Fock
  // matrix that is diagonal within the doubly occupied and virtual spaces. The factor 2 is the sum
  // over both spins.
  for (int k = 0; k < d; ++k)
    for (int aa = 0; aa < v; ++aa)
      Avd[aa + i64(v) * k] += 2.0 * (st.e[d + s + aa] - st.e[k]) * uvd[aa + i64(v) * k];
  // Twice the averaged Fock block is F_a + F_b, again because both spins rotate.
  mm_zvector_rohf(st.Fvs.data(), 1, usd, 1, Avd, v, s, d, 2.0, 1.0);
  mm_zvector_rohf(uvs, 1, st.Fsd.data(), 1, Avd, v, s, d, -2.0, 1.0);
  mm_zvector_rohf(st.Favv.data(), 1, uvs, 1, Avs, v, v, s, 1.0, 1.0);
  mm_zvector_rohf(uvs, 1, st.Fass.data(), 1, Avs, v, s, s, -1.0, 1.0);
  mm_zvector_rohf(st.Favd.data(), 1, usd, -1, Avs, v, d, s, -1.0, 1.0);
  mm_zvector_rohf(uvd, 1, st.Fasd.data(), -1, Avs, v, d, s, -1.0, 1.0);
}

// Preconditioner: orbital-energy differences (twice for virtual-doubly).
void precondition(const State& st, const Vec& r, Vec& z) {
  // Approximates the Hessian by its diagonal; this affects the speed of convergence, not the
  // solution. m runs through the blocks in storage order: with d = 2, s = 1, v = 3, element 4 is
  // (v,d) with aa = 2, k = 0, giving 0.5 r / (e[5] - e[0]).
  const int d = st.d, s = st.s, v = st.v;
  const double* e = st.e.data();
  i64 m = 0;
  for (int k = 0; k < d; ++k)
    for (int t = 0; t < s; ++t, ++m) z[m] = r[m] / (e[d + t] - e[k]);
  for (int k = 0; k < d; ++k)
    for (int aa = 0; aa < v; ++aa, ++m) z[m] = 0.5 * r[m] / (e[d + s + aa] - e[k]);
  for (int t = 0; t < s; ++t)
    for (int aa = 0; aa < v; ++aa, ++m) z[m] = r[m] / (e[d + s + aa] - e[d + t]);
}

// Master: reads the orbitals and forms the ten Fock blocks.
void read_state(const mcscf_zvector_rohf_args& a, State& st) {
  // The sizes d, s and v must already be set in st, since they fix the column offsets and the
  // block shapes.
  const int N = a.N;
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  st.C.assign(n2, 0.0);
  st.e.assign(N, 0.0);
  rec_read(a.Ca, 0, st.C.data(), 8 * n2);
  rec_read(a.ea, 0, st.e.data(), 8 * i64(N));
  // Taken after the assign above, which may move the storage of C.
  st.Cd = st.C.data();
  st.Cs = st.Cd + i64(st.d) * N;
  st.Cv = st.Cs + i64(st.s) * N;
  Vec P(np), Fa(n2), Fb(n2), Fm(n2);
  rec_read(a.Fa, 0, P.data(), 8 * np);
  unpack_zvector_rohf(P.data(), Fa.data(), N);
  rec_read(a.Fb, 0, P.data(), 8 * np);
  unpack_zvector_rohf(P.data(), Fb.data(), N);
  // The spin average supplies the (s,d) and (v,s) blocks used in the right-hand side and in the
  // (v,d) rows of the Hessian.
  for (i64 m = 0; m < n2; ++m) Fm[m] = 0.5 * (Fa[m] + Fb[m]);
  const int d = st.d, s = st.s, v = st.v;
  st.Fbdd = block_zvector_rohf(st, Fb.data(), st.Cd, d, st.Cd, d);
  st.Fbss = block_zvector_rohf(st, Fb.data(), st.Cs, s, st.Cs, s);
  st.Fass = block_zvector_rohf(st, Fa.data(), st.Cs, s, st.Cs, s);
  st.Favv = block_zvector_rohf(st, Fa.data(), st.Cv, v, st.Cv, v);
  st.Fbvd = block_zvector_rohf(st, Fb.data(), st.Cv, v, st.Cd, d);
  st.Fbvs = block_zvector_rohf(st, Fb.data(), st.Cv, v, st.Cs, s);
  st.Fasd = block_zvector_rohf(st, Fa.data(), st.Cs, s, st.Cd, d);
  st.Favd = block_zvector_rohf(st, Fa.data(), st.Cv, v, st.Cd, d);
  st.Fsd = block_zvector_rohf(st, Fm.data(), st.Cs, s, st.Cd, d);
  st.Fvs = block_zvector_rohf(st, Fm.data(), st.Cv, v, st.Cs, s);
}

// Master: the spin densities D_a, D_b = 1/2 D +- 1/2 diag(lzab) (full MO).
void spin_split(const Vec& Dp, const Vec& lz, int N, Vec& Da, Vec& Db) {
  // The halves add up to D and differ by lz on the diagonal: D_pp = 0.4 with lz = 0.1 gives 0.25
  // for alpha and 0.15 for beta. Off-diagonal elements are shared equally.
  Da.assign(i64(N) * N, 0.0);
  unpack_zvector_rohf(Dp.data(), Da.data(), N);
  vec_scale(Da.data(), i64(N) * N, 0.5);
  Db = Da;
  for (int p = 0; p < N; ++p) {
    Da[p + i64(N) * p] += 0.5 * lz[p];
    Db[p + i64(N) * p] -= 0.5 * lz[p];
  }
}

} // namespace

void mcscf_zvector_solve_rohf(const mcscf_zvector_rohf_args& a) {
  const int N = a.N, nc = a.nc;
  const bool master = run_state.master != 0;
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  State st;
  // Sizes are known on all processes, the matrices on the master alone.
  st.N = N;
  st.d = nc + a.nb;
  st.s = a.na - a.nb;
  st.v = N - nc - a.na;
  const int d = st.d, s = st.s, v = st.v;
  const i64 nz = st.nz();
  if (master) {
    rec_alloc(rec::zr_Xa, 8 * np);
    rec_alloc(rec::zr_Xb, 8 * np);
    rec_alloc(rec::zr_Za, 8 * np);
    rec_alloc(rec::zr_Zb, 8 * np);
  }

  // Set-up: W, the frozen-core block and the right-hand side.
  Vec Dp, lz, W, L, b, Ga, Gb, Xa, Xb, Ma, Mb;
  if (master) {
    read_state(a, st);
    Dp.assign(np, 0.0);
    lz.assign(N, 0.0);
    rec_read(a.D, 0, Dp.data(), 8 * np);
    rec_read(a.lzab, 0, lz.data(), 8 * i64(N));
    Vec Y(n2);
    rec_read(a.Ya, 0, Y.data(), 8 * n2);
    L.assign(n2, 0.0);
    // L = Y^T C, with the first index from Y and the second from C, so L(p, q) and L(q, p) differ
    // in general.
    mm_zvector_rohf(Y.data(), -1, st.C.data(), 1, L.data(), N, N, N, 1.0, 0.0);
    auto Lf = [&](int p, int q) { return L[p + i64(N) * q]; };
    W.assign(np, 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) at_zvector_rohf(W, p, q) = -0.25 * (Lf(p, q) + Lf(q, p));
    // Only doubly occupied partners k >= nc are coupled to the core here. The elements come
    // directly from the energy gap and enter both Dd and the spin densities below, so they have to
    // be set first.
    for (int k = nc; k < d; ++k)
      for (int c = 0; c < nc; ++c)
        at_zvector_rohf(Dp, k, c) = (Lf(k, c) + Lf(c, k)) / (2.0 * (st.e[k] - st.e[c]));
    rec_write(a.D, 0, Dp.data(), 8 * np);
    // Full square copies of the diagonal blocks of D, since the matrix products cannot use packed
    // storage.
    Vec Dd(i64(d) * d), Ds(i64(s) * s), Dv(i64(v) * v);
    for (int p = 0; p < d; ++p)
      for (int q = 0; q < d; ++q) Dd[p + i64(d) * q] = at_zvector_rohf(Dp, p, q);
    for (int p = 0; p < s; ++p)
      for (int q = 0; q < s; ++q) Ds[p + i64(s) * q] = at_zvector_rohf(Dp, d + p, d + q);
    for (int p = 0; p < v; ++p)
      for (int q = 0; q < v; ++q) Dv[p + i64(v) * q] = at_zvector_rohf(Dp, d + s + p, d + s + q);
    b.assign(nz, 0.0);
    double* bsd = b.data();
    double* bvd = bsd + st.sd();
    double* bvs = bvd + st.vd();
    // First half of the right-hand side, the products with D on the left. There is no such term
    // for (v,d), whose block is still zero.
    mm_zvector_rohf(Ds.data(), 1, st.Fsd.data(), 1, bsd, s, s, d, 1.0, 0.0);
    mm_zvector_rohf(Dv.data(), 1, st.Fvs.data(), 1, bvs, v, v, s, 1.0, 0.0);
    for (int k = 0; k < d; ++k)
      for (int t = 0; t < s; ++t) {
        // W takes minus this partial sum, D F + L/2, before the opposite terms are subtracted
        // further down. The same holds for the two loops that follow, so the subtraction must not
        // be moved ahead of them.
        double& x = bsd[t + i64(s) * k];
        x += 0.5 * Lf(d + t, k);
        at_zvector_rohf(W, d + t, k) = -x;
      }
    for (int k = 0; k < d; ++k)
      for (int aa = 0; aa < v; ++aa) {
        double& x = bvd[aa + i64(v) * k];
        x = 0.5 * Lf(d + s + aa, k);
        at_zvector_rohf(W, d + s + aa, k) = -x;
      }
    for (int t = 0; t < s; ++t)
      for (int aa = 0; aa < v; ++aa) {
        double& x = bvs[aa + i64(v) * t];
        x += 0.5 * Lf(d + s + aa, d + t);
        at_zvector_rohf(W, d + s + aa, d + t) = -x;
      }
    // Second half: the products with D on the right and the transposed L elements. For (s,d) the
    // one-electron part becomes D_ss F - F D_dd + (L(t, k) - L(k, t)) / 2.
    mm_zvector_rohf(st.Fsd.data(), 1, Dd.data(), 1, bsd, s, d, d, -1.0, 1.0);
    mm_zvector_rohf(st.Fvs.data(), 1, Ds.data(), 1, bvs, v, s, s, -1.0, 1.0);
    for (int k = 0; k < d; ++k) {
      for (int t = 0; t < s; ++t) bsd[t + i64(s) * k] -= 0.5 * Lf(k, d + t);
      for (int aa = 0; aa < v; ++aa) bvd[aa + i64(v) * k] -= 0.5 * Lf(k, d + s + aa);
    }
    for (int t = 0; t < s; ++t)
      for (int aa = 0; aa < v; ++aa) bvs[aa + i64(v) * t] -= 0.5 * Lf(d + t, d + s + aa);
    // The densities hold the correction with its core block but no solution yet; their response
    // completes the right-hand side.
    spin_split(Dp, lz, N, Ma, Mb);
    Xa = to_ao(st, Ma.data());
    Xb = to_ao(st, Mb.data());
  }
  pair_build(a, Xa, Xb, Ga, Gb);
  Vec r, x, u, Au, z;
  int done = 0;
  if (master) {
    const Vec g = g_blocks(st, Ga, Gb);
    for (i64 m = 0; m < nz; ++m) b[m] -= g[m];
    r = b;
    x.assign(nz, 0.0);
    u.assign(nz, 0.0);
    Au.assign(nz, 0.0);
    z.assign(nz, 0.0);
    // A right-hand side within the threshold leaves x = 0 (the first step
    // would divide 0 by 0 when it vanishes).
    double g0 = 0.0;
    for (i64 m = 0; m < nz; ++m) g0 = std::max(g0, std::fabs(r[m]));
    done = g0 <= a.threshold ? 1 : 0;
  }
  // All processes must agree on done, or some would skip the collective builds that others wait
  // in.
  message(&done, 1, MSG_INT, 0, 'b');

  // Preconditioned conjugate gradients.
  double uAu_old = 0.0;
  for (int it = 0; it < 48 && !done; ++it) {
    if (master) {
      precondition(st, r, z);
      if (it == 0) {
        u = z;
      } else {
        // Uses Au of the previous step, so it has to precede the new product. The resulting u is
        // conjugate to the previous direction.
        const double beta = vec_dot(z.data(), Au.data(), nz) / uAu_old;
        for (i64 m = 0; m < nz; ++m) u[m] = z[m] - beta * u[m];
      }
      trial_densities(st, u.data(), Xa, Xb);
    }
    pair_build(a, Xa, Xb, Ga, Gb);
    int converged = 0;
    if (master) {
      // Assignment discards the old product; the Fock terms are then added on top.
      Au = g_blocks(st, Ga, Gb);
      hessian_fock_terms(st, u.data(), Au.data());
      const double uAu = vec_dot(u.data(), Au.data(), nz);
      const double alpha = vec_dot(u.data(), r.data(), nz) / uAu;
      uAu_old = uAu;
      double g = 0.0;
      for (i64 m = 0; m < nz; ++m) {
        // The residual is carried forward by the same step that updates x, without another
        // integral pass.
        r[m] -= alpha * Au[m];
        x[m] += alpha * u[m];
        g = std::max(g, std::fabs(r[m]));
      }
      std::printf(" iter %2d: g = %10.8lf\n", it, g);
      std::fflush(stdout);
      converged = g <= a.threshold ? 1 : 0;
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    // Convergence in the last permitted iteration still sets done, so the stop below is not
    // reached.
    if (converged) done = 1;
  }
  // An unconverged response would give a relaxed density, and so a
  // gradient, that is silently wrong.
  if (!done)
    run_stop_not_converged("orbital response (Z-vector) equations", 48, "iterations",
                           "a fixed limit of the Z-vector solver");

  // Assembly: the solution into the spin densities, the energy-weighted
  // density and the AO results.
  if (master) {
    // Rebuilt from the packed correction, which the iterations left unchanged, so that the
    // solution can be inserted into fresh matrices.
    spin_split(Dp, lz, N, Ma, Mb);
    const double* xsd = x.data();
    const double* xvd = xsd + st.sd();
    const double* xvs = xvd + st.vd();
    auto set = [&](Vec& M, int p, int q, double val) {
      M[p + i64(N) * q] = val;
      M[q + i64(N) * p] = val;
    };
    for (int k = 0; k < d; ++k) {
      // Same spin pattern as the trial densities: (s,d) goes to beta, (v,d) to both spins and
      // (v,s) to alpha.
      for (int t = 0; t < s; ++t) set(Mb, d + t, k, xsd[t + i64(s) * k]);
      for (int aa = 0; aa < v; ++aa) {
        set(Mb, d + s + aa, k, xvd[aa + i64(v) * k]);
        set(Ma, d + s + aa, k, xvd[aa + i64(v) * k]);
      }
    }
    for (int t = 0; t < s; ++t)
      for (int aa = 0; aa < v; ++aa) set(Ma, d + s + aa, d + t, xvs[aa + i64(v) * t]);
    auto space = [&](int p) { return p < d ? 0 : (p < d + s ? 1 : 2); };
    const double* e = st.e.data();
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        const double Dpq = Ma[p + i64(N) * q] + Mb[p + i64(N) * q];
        // Only pairs within one space and (v,d) pairs are weighted here, the latter with the
        // doubly occupied energy and Dpq = 2 x. The (s,d) and (v,s) pairs get Fock products
        // instead, because the open-shell terms are not diagonal.
        if (space(p) == space(q))
          at_zvector_rohf(W, p, q) -= 0.5 * (e[p] + e[q]) * Dpq;
        else if (space(p) == 2 && space(q) == 0)
          at_zvector_rohf(W, p, q) -= e[q] * Dpq;
      }
    // W(s,d) -= x_sd F_b(d,d) + x_vs^T F_a(v,d); W(v,d) -= x_vs F_a(s,d);
    // W(v,s) -= x_vs F_a(s,s) + x_vd F_a(s,d)^T.
    Vec Tsd(st.sd()), Tvd(st.vd()), Tvs(st.vs());
    mm_zvector_rohf(xsd, 1, st.Fbdd.data(), 1, Tsd.data(), s, d, d, 1.0, 0.0);
    mm_zvector_rohf(xvs, -1, st.Favd.data(), 1, Tsd.data(), s, v, d, 1.0, 1.0);
    mm_zvector_rohf(xvs, 1, st.Fasd.data(), 1, Tvd.data(), v, s, d, 1.0, 0.0);
    mm_zvector_rohf(xvs, 1, st.Fass.data(), 1, Tvs.data(), v, s, s, 1.0, 0.0);
    mm_zvector_rohf(xvd, 1, st.Fasd.data(), -1, Tvs.data(), v, d, s, 1.0, 1.0);
    // The products are collected in separate blocks first and then subtracted from the packed W.
    for (int k = 0; k < d; ++k) {
      for (int t = 0; t < s; ++t) at_zvector_rohf(W, d + t, k) -= Tsd[t + i64(s) * k];
      for (int aa = 0; aa < v; ++aa) at_zvector_rohf(W, d + s + aa, k) -= Tvd[aa + i64(v) * k];
    }
    for (int t = 0; t < s; ++t)
      for (int aa = 0; aa < v; ++aa) at_zvector_rohf(W, d + s + aa, d + t) -= Tvs[aa + i64(v) * t];
    // Xa and Xb now describe the relaxed correction, still without the reference; they are reused
    // for the final spin densities.
    Xa = to_ao(st, Ma.data());
    Xb = to_ao(st, Mb.data());
  }
  pair_build(a, Xa, Xb, Ga, Gb);
  if (master) {
    Vec Gab(Ga);
    vec_axpy(Gab.data(), Gb.data(), n2, 1.0);
    // The doubly occupied block responds to both spins, while rows of the open shells see only the
    // alpha field, as beta leaves those orbitals empty.
    const Vec Wdd = block_zvector_rohf(st, Gab.data(), st.Cd, d, st.Cd, d);
    const Vec Wss = block_zvector_rohf(st, Ga.data(), st.Cs, s, st.Cs, s);
    const Vec Wsd = block_zvector_rohf(st, Ga.data(), st.Cs, s, st.Cd, d);
    for (int k = 0; k < d; ++k)
      for (int l = 0; l <= k; ++l) at_zvector_rohf(W, k, l) -= Wdd[k + i64(d) * l];
    for (int t = 0; t < s; ++t) {
      for (int w = 0; w <= t; ++w) at_zvector_rohf(W, d + t, d + w) -= Wss[t + i64(s) * w];
      for (int k = 0; k < d; ++k) at_zvector_rohf(W, d + t, k) -= Wsd[t + i64(s) * k];
    }
    // Reference part: 2 e_k on the doubly occupied diagonal, F_a(s,s) and
    // F_a(s,d) in the open rows.
    Vec Wf(n2);
    unpack_zvector_rohf(W.data(), Wf.data(), N);
    // Each doubly occupied orbital carries two electrons, hence 2 e_k. The open-doubly terms are
    // subtracted in both halves because to_ao multiplies the full matrix.
    for (int k = 0; k < d; ++k) Wf[k + i64(N) * k] -= 2.0 * st.e[k];
    for (int t = 0; t < s; ++t) {
      for (int w = 0; w < s; ++w) Wf[(d + t) + i64(N) * (d + w)] -= st.Fass[t + i64(s) * w];
      for (int k = 0; k < d; ++k) {
        Wf[(d + t) + i64(N) * k] -= st.Fasd[t + i64(s) * k];
        Wf[k + i64(N) * (d + t)] -= st.Fasd[t + i64(s) * k];
      }
    }
    const Vec Wao = to_ao(st, Wf.data());
    rec_write(a.W, 0, Wao.data(), 8 * np);
    // Reference densities, then reference plus correction per spin.
    Vec Ref(n2, 0.0);
    // Ref is filled in stages: with the doubly occupied diagonal alone it gives the beta
    // reference, and adding the open shells turns it into the alpha one. The order of the two
    // transformations therefore matters.
    for (int k = 0; k < d; ++k) Ref[k + i64(N) * k] = 1.0;
    const Vec D0b = to_ao(st, Ref.data());
    for (int t = 0; t < s; ++t) Ref[(d + t) + i64(N) * (d + t)] = 1.0;
    const Vec D0a = to_ao(st, Ref.data());
    rec_write(a.D0b, 0, D0b.data(), 8 * np);
    rec_write(a.D0a, 0, D0a.data(), 8 * np);
    Vec Dtot(np);
    for (i64 m = 0; m < np; ++m) {
      // Xa and Xb pass from correction to complete spin density, and their sum is the total.
      Xa[m] += D0a[m];
      Xb[m] += D0b[m];
      Dtot[m] = Xa[m] + Xb[m];
    }
    rec_write(a.Da, 0, Xa.data(), 8 * np);
    rec_write(a.Db, 0, Xb.data(), 8 * np);
    // Replaces the MO correction kept in this record since set-up with the total AO density.
    rec_write(a.D, 0, Dtot.data(), 8 * np);
    // The scratch records were allocated on the master alone and are freed there, in reverse
    // order.
    rec_free(rec::zr_Zb);
    rec_free(rec::zr_Za);
    rec_free(rec::zr_Xb);
    rec_free(rec::zr_Xa);
  }
}

} // namespace talvero
