/*
 * Evaluates the reference energy, the pair energy, the orbital gradients, the doubles residuals
 * and the constant part of the response equations from dense integrals over the whole orbital
 * space. The two step functions start alike: they transform the integrals into the current
 * orbitals, build both spins' Fock matrices from them and contract these with the amplitudes
 * through a spin-relative view. Equations are written for a spin s with u as the other one and
 * looped over both, while the alpha-beta doubles get one pass of their own. The cutting helpers
 * and the element counts together fix the memory layout of the blocks, so they have to change
 * together.
 */
#include "correlation/full_basis_unrestricted/uncc_model.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

using i64 = std::int64_t;

// out(P,Q,R,S) = sum C1(p,P) C2(q,Q) C3(r,R) C4(s,S) V(p,q,r,s), chemists'
// order kept; one quarter transformation after the other (tmp and out hold
// N^4 doubles each).
void uncc_transform_chemists(const double* V, const double* C1, const double* C2, const double* C3,
                             const double* C4, int N, double* tmp, double* out) {
  // A quarter step contracts one index by a matrix product, and the data moves from V to tmp, out,
  // tmp and out again, so the result lands in out after the fourth step. V is read in the first
  // step alone. N^3 goes to the multiply as an int, which holds it up to N = 1290.
  const i64 n = N, n2 = n * n, n3 = n2 * n;
  mat_mult_blocked(C1, V, tmp, N, N, int(n3), 1.0, 0.0, -1, 1, 1);
  // The data is now (P,q,r,s). For a fixed rs the slab is an N x N matrix (P,q) that C2 multiplies
  // from the right; with N = 3, rs = 4 starts at element 36.
  for (i64 rs = 0; rs < n2; ++rs)
    mat_mult_blocked(tmp + rs * n2, C2, out + rs * n2, N, N, N, 1.0, 0.0, 1, 1, 1);
  // For a fixed s the pair PQ acts as one row index of length N^2, so r is contracted without
  // reordering anything.
  for (i64 s = 0; s < n; ++s)
    mat_mult_blocked(out + s * n3, C3, tmp + s * n3, int(n2), N, N, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(tmp, C4, out, int(n3), N, N, 1.0, 0.0, 1, 1, 1);
}

void uncc_full_fock(const uncc_mo_integrals& g, const uncc_counts& n, double* fock) {
  const int N = n.N;
  for (int s = 0; s < 2; ++s) {
    // Core orbitals come first and the occupied ones follow, so a loop from zero to occ covers
    // both spaces in one run.
    const int occ = n.Nc + n.No(s), other = n.Nc + n.No(1 - s);
    double* F = fock + i64(s) * N * N;
    for (int q = 0; q < N; ++q)
      for (int p = 0; p < N; ++p) {
        double x = g.one(s, p, q);
        // For p = k or q = k the integral difference vanishes by itself, so no k has to be left
        // out.
        for (int k = 0; k < occ; ++k) x += g.anti(s, p, k, q, k);
        for (int K = 0; K < other; ++K) x += g.mixed(s, p, K, q, K);
        F[p + i64(N) * q] = x;
      }
  }
}

i64 uncc_counts::doubles(int block) const {
  // The cast stands first so that the whole product is formed in 64 bits. With N = 5, Nc = 1, Noa
  // = 2 and Nob = 1 there are 2 alpha and 3 beta virtuals, and the blocks hold 16, 9 and 12
  // elements.
  if (block == 0) return i64(Nva()) * Nva() * Noa * Noa;
  if (block == 1) return i64(Nvb()) * Nvb() * Nob * Nob;
  return i64(Nva()) * Nvb() * Noa * Nob;
}

i64 uncc_counts::rotations(int block) const {
  // Even blocks are alpha and odd ones beta; the pair 0-1, 2-3 or 4-5 picks the kind. The counts
  // of the example above give 2, 1, 2, 3, 4 and 3 elements.
  const int s = block % 2;
  if (block < 2) return i64(No(s)) * Nc;
  if (block < 4) return i64(Nv(s)) * Nc;
  return i64(Nv(s)) * No(s);
}

i64 uncc_counts::rotations_total() const {
  i64 t = 0;
  for (int b = 0; b < 6; ++b) t += rotations(b);
  return t;
}

double* uncc_cut_rotations(double* at, const uncc_counts& n, uncc_rotation_set* out) {
  // An empty block, for example with Nc = 0, gets the same address as the block after it.
  for (int b = 0; b < 6; ++b) {
    out->b[b] = at;
    at += n.rotations(b);
  }
  return at;
}

double* uncc_cut_vector(double* at, const uncc_counts& n, uncc_vector* out) {
  // The inner call runs first and returns where the doubles start, so a vector lies in memory as
  // the six rotation blocks followed by aa, bb and ab, rotations_total() + doubles_total()
  // elements in all.
  return uncc_cut_doubles(uncc_cut_rotations(at, n, &out->r), n, &out->d);
}

double* uncc_cut_doubles(double* at, const uncc_counts& n, uncc_doubles_set* out) {
  for (int b = 0; b < 3; ++b) {
    out->b[b] = at;
    at += n.doubles(b);
  }
  return at;
}

i64 uncc_mo_integrals::work_doubles(int N) {
  const i64 n2 = i64(N) * N;
  // Two one-electron matrices, three integral arrays and one N^4 scratch array; for N = 10 that is
  // 200 + 40000 doubles. The pointers set in the constructor add up to this sum.
  return 2 * n2 + 4 * n2 * n2;
}

uncc_mo_integrals::uncc_mo_integrals(const double* hao, const double* V, const double* Ca,
                                     const double* Cb, int n)
    : N(n), h{}, g{}, block_(mem_take_doubles(work_doubles(n))) {
  const i64 n2 = i64(N) * N, n4 = n2 * n2;
  double* ha = block_;
  double* hb = ha + n2;
  double* g0 = hb + n2;
  double* tmp = g0 + 3 * n4;
  // h_s = C_s^T h C_s through the first quarter-transformation's buffer.
  const double* C[2] = {Ca, Cb};
  double* hs[2] = {ha, hb};
  for (int s = 0; s < 2; ++s) {
    mat_mult_blocked(C[s], hao, tmp, N, N, N, 1.0, 0.0, -1, 1, 1);
    mat_mult_blocked(tmp, C[s], hs[s], N, N, N, 1.0, 0.0, 1, 1, 1);
  }
  uncc_transform_chemists(V, Ca, Ca, Ca, Ca, N, tmp, g0);
  uncc_transform_chemists(V, Cb, Cb, Cb, Cb, N, tmp, g0 + n4);
  uncc_transform_chemists(V, Ca, Ca, Cb, Cb, N, tmp, g0 + 2 * n4);
  h[0] = ha;
  h[1] = hb;
  for (int k = 0; k < 3; ++k) g[k] = g0 + k * n4;
}

// The release also drops whatever was taken from the stack later, so the object has to outlive
// such buffers. The functions below declare it before their Fock buffer, which is therefore
// destroyed first.
uncc_mo_integrals::~uncc_mo_integrals() { mem(block_, 0, -1); }

void uncc_energy_gradient(const uncc_step_inputs& in, double* E0, double* E2,
                          const uncc_rotation_set& G, const uncc_doubles_set& R,
                          const uncc_fock_set& Fb) {
  const uncc_counts& n = in.n;
  const int N = n.N, Nc = n.Nc;
  const uncc_mo_integrals g(in.h, in.V, in.Ca, in.Cb, N);
  MemDoubles fock(2 * i64(N) * N);
  uncc_full_fock(g, n, fock.data());
  auto F = [&](int s, int p, int q) { return fock[i64(s) * N * N + p + i64(N) * q]; };
  const uncc_amplitude_view t{in.T, n};

  // Reference energy: sum of h over the occupied spin orbitals plus half the
  // antisymmetrised pair sum.
  double e0 = 0.0;
  // The half undoes the counting of both k,l and l,k, and k = l adds nothing because <kk||kk> is
  // zero. The alpha-beta sum below meets a pair once and has no half.
  for (int s = 0; s < 2; ++s) {
    const int occ = Nc + n.No(s);
    for (int k = 0; k < occ; ++k) e0 += g.one(s, k, k);
    for (int k = 0; k < occ; ++k)
      for (int l = 0; l < occ; ++l) e0 += 0.5 * g.anti(s, k, l, k, l);
  }
  for (int k = 0; k < Nc + n.Noa; ++k)
    for (int L = 0; L < Nc + n.Nob; ++L) e0 += g.mixed(0, k, L, k, L);
  *E0 = e0;

  // Fock blocks and the core rotations' gradients.
  for (int s = 0; s < 2; ++s) {
    const int no = n.No(s), nv = n.Nv(s), ov = Nc + no;
    for (int y = 0; y < Nc; ++y)
      for (int x = 0; x < Nc; ++x) Fb.cc[s][x + i64(Nc) * y] = F(s, x, y);
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) Fb.oo[s][i + i64(no) * j] = F(s, Nc + i, Nc + j);
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) Fb.vv[s][a + i64(nv) * b] = F(s, ov + a, ov + b);
    for (int x = 0; x < Nc; ++x) {
      for (int i = 0; i < no; ++i) G.b[s][i + i64(no) * x] = F(s, Nc + i, x);
      for (int a = 0; a < nv; ++a) G.b[2 + s][a + i64(nv) * x] = F(s, ov + a, x);
    }
  }

  // Occupied-virtual gradients.
  for (int s = 0; s < 2; ++s) {
    const int u = 1 - s;
    const int no = n.No(s), nv = n.Nv(s), ov = Nc + no;
    const int nO = n.No(u), nV = n.Nv(u), oV = Nc + nO;
    // Singles-type residual: the bare Fock element, the amplitudes folded with the
    // occupied-virtual Fock block, a subtracted term that sums over two occupied amplitude indices
    // (m) and an added one that sums over two virtual ones (e).
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double x = F(s, ov + a, Nc + i);
        for (int k = 0; k < no; ++k)
          for (int b = 0; b < nv; ++b) {
            x += t.ss(s, a, b, i, k) * F(s, ov + b, Nc + k);
            double m = 0.0, e = 0.0;
            for (int l = 0; l < no; ++l)
              m += t.ss(s, a, b, l, k) * g.anti(s, ov + b, Nc + i, Nc + k, Nc + l);
            for (int c = 0; c < nv; ++c)
              e += t.ss(s, c, b, i, k) * g.anti(s, ov + c, ov + b, ov + a, Nc + k);
            // The same-spin sums meet a product twice, with l,k or c,b in either order, hence the
            // halves. The mixed sums below have no such repeat.
            x += -0.5 * m + 0.5 * e;
          }
        for (int K = 0; K < nO; ++K)
          for (int B = 0; B < nV; ++B) {
            x += t.mix(s, a, B, i, K) * F(u, oV + B, Nc + K);
            double m = 0.0, e = 0.0;
            for (int l = 0; l < no; ++l)
              m += t.mix(s, a, B, l, K) * g.mixed(u, oV + B, Nc + i, Nc + K, Nc + l);
            for (int c = 0; c < nv; ++c)
              e += t.mix(s, c, B, i, K) * g.mixed(s, ov + c, oV + B, ov + a, Nc + K);
            x += -m + e;
          }
        G.b[4 + s][a + i64(nv) * i] = x;
      }
  }

  // Doubles residuals and the pair energy.
  double e2 = 0.0;
  for (int s = 0; s < 2; ++s) {
    const int no = n.No(s), nv = n.Nv(s), ov = Nc + no;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            const double v = g.anti(s, ov + a, ov + b, Nc + i, Nc + j);
            // r vanishes for converged amplitudes. With a diagonal Fock matrix, occupied energies
            // of -0.5, virtual ones of 0.75 and v = 0.1, the sums below add 2.5 t, so t = -0.04
            // gives r = 0. Off-diagonal Fock elements are included, so the orbitals need not be
            // canonical.
            double r = v;
            for (int m = 0; m < no; ++m)
              r -= t.ss(s, a, b, m, j) * F(s, Nc + i, Nc + m) +
                   t.ss(s, a, b, i, m) * F(s, Nc + j, Nc + m);
            for (int e = 0; e < nv; ++e)
              r += t.ss(s, e, b, i, j) * F(s, ov + a, ov + e) +
                   t.ss(s, a, e, i, j) * F(s, ov + b, ov + e);
            R.b[s][a + i64(nv) * (b + i64(nv) * (i + i64(no) * j))] = r;
            // The full block holds a distinct excitation four times, with a,b and i,j in either
            // order, hence the quarter; the ab block holds it once.
            e2 += 0.25 * v * t.ss(s, a, b, i, j);
          }
  }
  {
    const int oa = n.Noa, ob = n.Nob, va = n.Nva(), vb = n.Nvb();
    const int ova = Nc + oa, ovb = Nc + ob;
    for (int J = 0; J < ob; ++J)
      for (int i = 0; i < oa; ++i)
        for (int B = 0; B < vb; ++B)
          for (int a = 0; a < va; ++a) {
            const double v = g.mixed(0, ova + a, ovb + B, Nc + i, Nc + J);
            double r = v;
            for (int m = 0; m < oa; ++m) r -= t.mix(0, a, B, m, J) * F(0, Nc + i, Nc + m);
            for (int M = 0; M < ob; ++M) r -= t.mix(0, a, B, i, M) * F(1, Nc + J, Nc + M);
            for (int e = 0; e < va; ++e) r += t.mix(0, e, B, i, J) * F(0, ova + a, ova + e);
            for (int E = 0; E < vb; ++E) r += t.mix(0, a, E, i, J) * F(1, ovb + B, ovb + E);
            R.b[2][a + i64(va) * (B + i64(vb) * (i + i64(oa) * J))] = r;
            e2 += v * t.mix(0, a, B, i, J);
          }
  }
  *E2 = e2;
}

void uncc_response_setup(const uncc_step_inputs& in, const uncc_rotation_set& B,
                         const uncc_doubles_set& Bd) {
  const uncc_counts& n = in.n;
  const int N = n.N, Nc = n.Nc;
  const uncc_mo_integrals g(in.h, in.V, in.Ca, in.Cb, N);
  MemDoubles fock(2 * i64(N) * N);
  uncc_full_fock(g, n, fock.data());
  auto F = [&](int s, int p, int q) { return fock[i64(s) * N * N + p + i64(N) * q]; };
  const uncc_amplitude_view t{in.T, n};

  for (int s = 0; s < 2; ++s) {
    const int u = 1 - s;
    const int no = n.No(s), nv = n.Nv(s), ov = Nc + no;
    const int nO = n.No(u), nV = n.Nv(u), oV = Nc + nO;
    // Core-occupied: no Fock term (both orbitals occupied in the reference).
    for (int x = 0; x < Nc; ++x)
      for (int i = 0; i < no; ++i) {
        // The occupied orbital is the upper one here and loses t times the core orbital, so x
        // replaces i in the integrals of E2 with a minus sign. Replacing i or j gives the same
        // term, which turns the quarter of E2 into a half.
        double r = 0.0;
        for (int k = 0; k < no; ++k)
          for (int e = 0; e < nv; ++e)
            for (int b = 0; b < nv; ++b)
              r -= 0.5 * t.ss(s, e, b, k, i) * g.anti(s, ov + e, ov + b, Nc + k, x);
        for (int K = 0; K < nO; ++K)
          for (int e = 0; e < nv; ++e)
            for (int E = 0; E < nV; ++E)
              r -= t.mix(s, e, E, i, K) * g.mixed(u, oV + E, ov + e, Nc + K, x);
        B.b[s][i + i64(no) * x] = r;
      }
    // Core-virtual.
    for (int x = 0; x < Nc; ++x)
      for (int a = 0; a < nv; ++a) {
        double r = 2.0 * F(s, ov + a, x);
        for (int k = 0; k < no; ++k)
          for (int l = 0; l < no; ++l)
            for (int e = 0; e < nv; ++e)
              r -= 0.5 * t.ss(s, e, a, l, k) * g.anti(s, Nc + l, Nc + k, ov + e, x);
        for (int k = 0; k < no; ++k)
          for (int L = 0; L < nO; ++L)
            for (int E = 0; E < nV; ++E)
              r -= t.mix(s, a, E, k, L) * g.mixed(u, Nc + L, Nc + k, oV + E, x);
        B.b[2 + s][a + i64(nv) * x] = r;
      }
    // Occupied-virtual.
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        // E0 changes by twice the Fock element. In E2 the virtual a loses i, which gives the two
        // subtracted sums, and i gains a, which gives the two added ones.
        double r = 2.0 * F(s, ov + a, Nc + i);
        for (int k = 0; k < no; ++k)
          for (int l = 0; l < no; ++l)
            for (int e = 0; e < nv; ++e)
              r -= 0.5 * t.ss(s, e, a, l, k) * g.anti(s, ov + e, Nc + i, Nc + l, Nc + k);
        for (int k = 0; k < no; ++k)
          for (int L = 0; L < nO; ++L)
            for (int E = 0; E < nV; ++E)
              r -= t.mix(s, a, E, k, L) * g.mixed(u, oV + E, Nc + i, Nc + L, Nc + k);
        for (int k = 0; k < no; ++k)
          for (int e = 0; e < nv; ++e)
            for (int b = 0; b < nv; ++b)
              r += 0.5 * t.ss(s, e, b, i, k) * g.anti(s, ov + e, ov + b, ov + a, Nc + k);
        for (int K = 0; K < nO; ++K)
          for (int Bv = 0; Bv < nV; ++Bv)
            for (int e = 0; e < nv; ++e)
              r += t.mix(s, e, Bv, i, K) * g.mixed(s, ov + e, oV + Bv, ov + a, Nc + K);
        B.b[4 + s][a + i64(nv) * i] = r;
      }
    // Doubles: a quarter of the integrals.
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a)
            Bd.b[s][a + i64(nv) * (b + i64(nv) * (i + i64(no) * j))] =
                0.25 * g.anti(s, ov + a, ov + b, Nc + i, Nc + j);
  }
  // The derivative of E2 by t is a quarter of the integral for aa and bb but the whole integral
  // for ab. As the ab block counts four times in the product of response vectors, the same 0.25
  // serves here too.
  const int oa = n.Noa, ob = n.Nob, va = n.Nva(), vb = n.Nvb();
  for (int J = 0; J < ob; ++J)
    for (int i = 0; i < oa; ++i)
      for (int Bv = 0; Bv < vb; ++Bv)
        for (int a = 0; a < va; ++a)
          Bd.b[2][a + i64(va) * (Bv + i64(vb) * (i + i64(oa) * J))] =
              0.25 * g.mixed(0, Nc + oa + a, Nc + ob + Bv, Nc + i, Nc + J);
}

} // namespace talvero
