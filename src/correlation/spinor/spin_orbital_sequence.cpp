// The spin-orbital SCF, MP2 and CISD sequence over the full complex
// integral array of the two-spinor basis, and its loop kernels.
#include "correlation/spinor/spin_orbital_sequence.hpp"

#include "correlation/record_names.hpp"
#include "correlation/spinor/spinor_fock.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/hermitian_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;
using cplx = so_complex;
using cvec = std::vector<cplx>;

// An array of complex numbers may be read as consecutive (re, im) doubles, which is the form the
// matrix, eigenvalue and rotation kernels take. The pointer is only a view, so the caller's vector
// must outlive its use.
double* dp(cplx* z) { return reinterpret_cast<double*>(z); }
const double* dp(const cplx* z) { return reinterpret_cast<const double*>(z); }

// Sizes are counted in complex elements and converted to bytes at 16 each. For n = 0 the record is
// not touched and an empty vector comes back.
cvec read_complex(const char* name, i64 n) {
  cvec v(static_cast<std::size_t>(n));
  if (n > 0) rec_read(name, 0, v.data(), 16 * n);
  return v;
}

// Re sum conj(x) y.
double re_dot(const cvec& x, const cvec& y) {
  // Each term is Re x Re y + Im x Im y, so re_dot(x, x) is the squared norm. The length is taken
  // from x, and y must be at least as long.
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += (std::conj(x[k]) * y[k]).real();
  return s;
}

// The inputs of one method: S, H, V and C, the density of the first nocc
// orbitals, F = H + J - K and E = 1/2 Re sum conj(H + F) D + enuc.
struct so_state {
  int N;
  cvec S, H, V, C, D, F;
  double energy = 0.0;

  // Reads the full, unpacked records, so mcm_sn_fill_records must have run first. V dominates the
  // memory with N^4 elements of 16 bytes: N = 20 gives 160000 elements, about 2.6 MB, and doubling
  // N multiplies that by 16.
  so_state(const char* orbitals, int n) : N(n) {
    const i64 n2 = static_cast<i64>(n) * n;
    S = read_complex(rec::ci_Snn, n2);
    H = read_complex(rec::ci_Hnn, n2);
    V = read_complex(rec::ci_Vnnnn, n2 * n2);
    C = read_complex(orbitals, n2);
    D.assign(static_cast<std::size_t>(n2), 0.0);
    F.assign(static_cast<std::size_t>(n2), 0.0);
  }
  // k = N is allowed as the start of an empty range, as happens with no virtual orbitals; the
  // pointer is then one past the end and must not be read.
  cplx* col(int k) { return C.data() + static_cast<i64>(N) * k; }

  // Works on the current C, so it must be called again after the occupied orbitals change. D, F
  // and energy always belong together after a call.
  void fock(int nocc, double enuc) {
    const i64 n = N;
    for (i64 q = 0; q < n; ++q)
      for (i64 p = 0; p < n; ++p) {
        cplx d = 0.0;
        for (int k = 0; k < nocc; ++k) d += C[p + n * k] * std::conj(C[q + n * k]);
        D[p + n * q] = d;
      }
    // F restarts from H on each call, because the two kernels below only add to what they find.
    F = H;
    mcm_so_coulomb_add(F.data(), D.data(), V.data(), N);
    mcm_so_exchange_add(F.data(), D.data(), V.data(), N);
    // With F = H + G this is Re tr(H D) + 1/2 Re tr(G D): the one-electron part is counted in full
    // and each electron pair once.
    energy = 0.5 * (re_dot(H, D) + re_dot(F, D)) + enuc;
  }
  // Gives C_l^H F C_r for nl columns from l0 and nr columns from r0. It uses the stored F, so
  // fock() must come first.
  cvec block(int l0, int nl, int r0, int nr) {
    cvec M(static_cast<std::size_t>(static_cast<i64>(nl) * nr));
    mcm_so_fock_block(M.data(), F.data(), col(l0), col(r0), N, nl, nr);
    return M;
  }
  // <p1 p2||p3 p4> over the column ranges (first, count) of the four spaces.
  cvec antisym(int f1, int d1, int f2, int d2, int f3, int d3, int f4, int d4) {
    // W is laid out with the first index fastest, and its size is the product of the four counts,
    // so an empty space gives an empty array.
    cvec W(static_cast<std::size_t>(static_cast<i64>(d1) * d2 * d3 * d4));
    mcm_so_antisym_transform(W.data(), V.data(), {col(f1), col(f2), col(f3), col(f4), d1, d2, d3, d4},
                             N);
    return W;
  }
};

} // namespace

// F(p,q) += sum_rs V(p,q,r,s) conj D(r,s), with V stored as p + N q + N^2 r + N^3 s. For a
// Hermitian density conj D(r,s) is D(s,r). Fixing (r,s) outside lets the inner loop run through
// one contiguous N x N slice of V.
void mcm_so_coulomb_add(cplx* F, const cplx* D, const cplx* V, int N) {
  const i64 n = N, n2 = n * n;
  for (i64 s = 0; s < n; ++s)
    for (i64 r = 0; r < n; ++r) {
      const cplx d = std::conj(D[r + n * s]);
      const cplx* v = V + n2 * (r + n * s);
      for (i64 k = 0; k < n2; ++k) F[k] += v[k] * d;
    }
}

// F(p,q) -= sum_rs V(p,s,r,q) conj D(r,s): compared with the Coulomb sum, the second and fourth
// indices of V are exchanged. The innermost loop is over p, the fastest index of both V and F.
void mcm_so_exchange_add(cplx* F, const cplx* D, const cplx* V, int N) {
  const i64 n = N, n2 = n * n;
  for (i64 q = 0; q < n; ++q)
    for (i64 r = 0; r < n; ++r)
      for (i64 s = 0; s < n; ++s) {
        const cplx d = std::conj(D[r + n * s]);
        const cplx* v = V + n * s + n2 * (r + n * q);
        cplx* f = F + n * q;
        for (i64 p = 0; p < n; ++p) f[p] -= v[p] * d;
      }
}

void mcm_so_fock_block(cplx* M, const cplx* F, const cplx* Cl, const cplx* Cr, int N, int nl,
                       int nr) {
  // An empty space leaves M untouched and keeps zero dimensions away from the matrix kernel.
  if (nl < 1 || nr < 1) return;
  cvec FC(static_cast<std::size_t>(static_cast<i64>(N) * nr));
  // The product is formed in two steps, F C_r (N x nr) and then C_l^H times that, so the cost
  // grows as N^2 nr + nl N nr.
  mat_cmult_blocked(dp(F), dp(Cr), dp(FC.data()), N, N, nr, 1.0, 0.0, 0.0, 0.0, 1, 1, 1);
  mat_cmult_blocked(dp(Cl), dp(FC.data()), dp(M), nl, N, nr, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
}

// Diagonalises F within one group of columns and replaces them by the mixture C U. The span of the
// group is unchanged, so doing this to all occupied orbitals alters neither the density nor the
// energy. The columns must be orthonormal in S for e to hold orbital energies.
void mcm_so_canonicalize_block(const cplx* F, cplx* C, double* e, int N, int count) {
  if (count < 1) return;
  const i64 nc = static_cast<i64>(N) * count;
  cvec P(static_cast<std::size_t>(nc)), A(static_cast<std::size_t>(static_cast<i64>(count) * (count + 1) / 2)),
      U(static_cast<std::size_t>(static_cast<i64>(count) * count));
  mat_cmult_blocked(dp(F), dp(C), dp(P.data()), N, N, count, 1.0, 0.0, 0.0, 0.0, 1, 1, 1);
  // A has room for the packed triangle only, count (count + 1) / 2 elements, so this product must
  // be written packed, unlike the one before it.
  mat_cmult_blocked(dp(C), dp(P.data()), dp(A.data()), count, N, count, 1.0, 0.0, 0.0, 0.0, -1, 1,
                    0);
  eig_hermitian(dp(A.data()), dp(U.data()), e, count);
  // The rows of U are the eigenvectors: read column-major, U is the unitary.
  mat_cmult_blocked(dp(C), dp(U.data()), dp(P.data()), N, count, count, 1.0, 0.0, 0.0, 0.0, 1, 1, 1);
  // Vectors and energies are passed together so that column k and e[k] still match after the sort.
  eig_csort_vectors(dp(P.data()), e, N, count, 1);
  // The new columns are built in P because the product still reads C while it is formed; only the
  // finished result is copied back.
  for (i64 k = 0; k < nc; ++k) C[k] = P[k];
}

// W(p1,p2,p3,p4) = sum conj C1(p) conj C2(r) C3(q) C4(s) [V(p,q,r,s) - V(r,q,p,s)]. One index is
// transformed at a time, and the work arrays hold a single p4, so the scratch space is N^3 rather
// than another N^4.
void mcm_so_antisym_transform(cplx* W, const cplx* V, const so_transform_spaces& t, int N) {
  const i64 n = N, n2 = n * n, n3 = n2 * n;
  const i64 d1 = t.d1, d2 = t.d2, d3 = t.d3;
  cvec Q(static_cast<std::size_t>(n3)), Pm(static_cast<std::size_t>(n2)), u(static_cast<std::size_t>(n));
  for (int p4 = 0; p4 < t.d4; ++p4) {
    // Q(p, r, q) = sum_s [V(p,q,r,s) - V(r,q,p,s)] C4(s, p4).
    const cplx* c4 = t.C4 + n * p4;
    // Q belongs to one p4 and is accumulated over s, so it has to be cleared for each new p4.
    std::fill(Q.begin(), Q.end(), cplx(0.0));
    for (i64 s = 0; s < n; ++s) {
      const cplx c = c4[s];
      // A zero coefficient contributes exactly nothing, and skipping it saves a whole N^3 pass.
      if (c == cplx(0.0)) continue;
      // The difference is taken here, in the basis functions: exchanging p and r flips its sign,
      // which makes W antisymmetric in p1 and p2 when both run over the same space.
      for (i64 r = 0; r < n; ++r)
        for (i64 q = 0; q < n; ++q)
          for (i64 p = 0; p < n; ++p)
            Q[p + n * r + n2 * q] +=
                (V[p + n * q + n2 * r + n3 * s] - V[r + n * q + n2 * p + n3 * s]) * c;
    }
    for (int p3 = 0; p3 < t.d3; ++p3) {
      const cplx* c3 = t.C3 + n * p3;
      std::fill(Pm.begin(), Pm.end(), cplx(0.0));
      // Third index: Pm(p,r) = sum_q Q(p,r,q) C3(q,p3), without conjugation, since p3 and p4 are
      // the ket orbitals.
      for (i64 q = 0; q < n; ++q)
        for (i64 k = 0; k < n2; ++k) Pm[k] += Q[k + n2 * q] * c3[q];
      for (int p2 = 0; p2 < t.d2; ++p2) {
        const cplx* c2 = t.C2 + n * p2;
        // The bra orbitals p2 and p1 enter conjugated. u depends on p2 only, so it is formed once
        // and reused for every p1.
        for (i64 p = 0; p < n; ++p) {
          cplx s = 0.0;
          for (i64 r = 0; r < n; ++r) s += Pm[p + n * r] * std::conj(c2[r]);
          u[p] = s;
        }
        for (int p1 = 0; p1 < t.d1; ++p1) {
          const cplx* c1 = t.C1 + n * p1;
          cplx s = 0.0;
          for (i64 p = 0; p < n; ++p) s += u[p] * std::conj(c1[p]);
          W[p1 + d1 * (p2 + d2 * (p3 + d3 * p4))] = s;
        }
      }
    }
  }
}

// Applies one plane rotation per pair (a,i), one after the other. Later pairs act on columns
// already rotated by earlier ones, so the result agrees with the exponential of the full X only to
// first order, and the loop order affects the higher orders.
void mcm_so_rotate_orbitals(cplx* Co, cplx* Cv, const cplx* X, int N, int o, int v) {
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      const cplx z = X[a + static_cast<i64>(v) * i];
      const double theta = std::abs(z);
      // Avoids 0/0 in sin(theta)/theta; a zero parameter means no rotation.
      if (theta == 0.0) continue;
      // s keeps the phase of z and has modulus sin(theta), so |s|^2 + cos^2 = 1. For z = 0.3i, s
      // is about 0.296i and the cosine about 0.955.
      const cplx s = (std::sin(theta) / theta) * z;
      vec_crot(dp(Co + static_cast<i64>(N) * i), dp(Cv + static_cast<i64>(N) * a), N, s.real(),
               s.imag(), std::cos(theta), 0.0);
    }
}

// One diagonal step, T1 += R1 / (F_ii - F_aa). With F_ii = -0.5, F_aa = 0.3 and R1 = 0.08 the
// change is -0.1. It adds to T1, so a first estimate needs T1 zeroed. No denominator may be zero,
// which a gap between occupied and virtual diagonals ensures.
void mcm_so_update_singles(cplx* T1, const cplx* R1, const cplx* Foo, const cplx* Fvv, int o,
                           int v) {
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      const i64 k = a + static_cast<i64>(v) * i;
      T1[k] += R1[k] / (Foo[i + static_cast<i64>(o) * i].real() - Fvv[a + static_cast<i64>(v) * a].real());
    }
}

void mcm_so_update_doubles(cplx* T2, const cplx* R2, const cplx* Foo, const cplx* Fvv, int o,
                           int v) {
  // The position k is the same layout as so_index::t2: a fastest, then b, i and j.
  const i64 vv = static_cast<i64>(v) * v;
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i)
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          const i64 k = a + v * b + vv * (i + static_cast<i64>(o) * j);
          // Only the Fock diagonals enter. With both occupied values -0.5 and both virtual values
          // 0.3 the denominator is -1.6.
          const double d = Foo[i + static_cast<i64>(o) * i].real() + Foo[j + static_cast<i64>(o) * j].real() -
                           Fvv[a + static_cast<i64>(v) * a].real() - Fvv[b + static_cast<i64>(v) * b].real();
          T2[k] += R2[k] / d;
        }
}

namespace {
// Index helpers of the amplitude and integral layouts.
struct so_index {
  // The extents are 64-bit so that every product is formed in 64 bits: v = 300 already gives 8.1e9
  // elements for vvvv, beyond a 32-bit int. In each layout the first argument runs fastest,
  // matching the output of mcm_so_antisym_transform.
  i64 o, v;
  i64 t1(i64 a, i64 i) const { return a + v * i; }
  i64 t2(i64 a, i64 b, i64 i, i64 j) const { return a + v * (b + v * (i + o * j)); }
  i64 oo(i64 i, i64 j) const { return i + o * j; }
  i64 vv(i64 a, i64 b) const { return a + v * b; }
  i64 oooo(i64 i, i64 j, i64 k, i64 l) const { return i + o * (j + o * (k + o * l)); }
  i64 vovo(i64 a, i64 k, i64 c, i64 i) const { return a + v * (k + o * (c + v * i)); }
  i64 vvvv(i64 a, i64 b, i64 c, i64 d) const { return a + v * (b + v * (c + v * d)); }
  i64 vooo(i64 a, i64 k, i64 i, i64 j) const { return a + v * (k + o * (i + o * j)); }
  i64 vvvo(i64 a, i64 b, i64 c, i64 i) const { return a + v * (b + v * (c + v * i)); }
};
} // namespace

// M(k,i) += sum_jl conj P(k,j) Q(j,l) R(i,l). Only P is conjugated, and M is added to, not
// cleared. Q is nj x nl, P nk x nj, R ni x nl and M nk x ni.
void mcm_so_conj_triple_product(const cplx* Q, cplx* M, const cplx* P, const cplx* R,
                                const so_triple_sizes& n) {
  const i64 nk = n.nk, nj = n.nj, nl = n.nl, ni = n.ni;
  // Column i of M gathers the columns of conj(P) weighted by (Q R^T)(j, i),
  // each weight formed once and used at once.
  for (i64 i = 0; i < ni; ++i)
    for (i64 j = 0; j < nj; ++j) {
      cplx t = 0.0;
      for (i64 l = 0; l < nl; ++l) t += Q[j + nj * l] * R[i + ni * l];
      const cplx* p = P + nk * j;
      cplx* m = M + nk * i;
      for (i64 k = 0; k < nk; ++k) m[k] += std::conj(p[k]) * t;
    }
}

// Adds to R1 the singles acting on themselves. The last sum has a minus sign because the stored
// block is <ak||ci>, the negative of <ak||ic>.
void mcm_so_cisd_r1_from_t1(cplx* R1, const cplx* T1, const so_cisd_blocks& w, int o, int v) {
  const so_index x{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      cplx s = 0.0;
      // A null Foo leaves out both Fock sums, and Fvv is then not read either.
      if (w.Foo != nullptr) {
        for (i64 c = 0; c < v; ++c) s += w.Fvv[x.vv(a, c)] * T1[x.t1(c, i)];
        for (i64 k = 0; k < o; ++k) s -= w.Foo[x.oo(k, i)] * T1[x.t1(a, k)];
      }
      for (i64 k = 0; k < o; ++k)
        for (i64 c = 0; c < v; ++c) s -= w.Wvovo[x.vovo(a, k, c, i)] * T1[x.t1(c, k)];
      R1[x.t1(a, i)] += s;
    }
}

void mcm_so_cisd_r1_from_t2(cplx* R1, const cplx* T2, const so_cisd_blocks& w, int o, int v) {
  const so_index x{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      cplx s = 0.0;
      // Only the virtual-occupied block is stored; its conjugate supplies F(k,c), since F is
      // Hermitian.
      for (i64 k = 0; k < o; ++k)
        for (i64 c = 0; c < v; ++c) s += std::conj(w.Fvo[x.t1(c, k)]) * T2[x.t2(a, c, i, k)];
      // The conjugate turns the stored <ci||lk> into <lk||ci>. The factor 1/2 is there because the
      // sum visits each pair (k,l) in both orders, with equal contributions.
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l)
          for (i64 c = 0; c < v; ++c)
            s -= 0.5 * std::conj(w.Wvooo[x.vooo(c, i, l, k)]) * T2[x.t2(c, a, l, k)];
      // Likewise the conjugate of <cd||ak> is <ak||cd>, and 1/2 corrects for counting (c,d) and
      // (d,c).
      for (i64 k = 0; k < o; ++k)
        for (i64 d = 0; d < v; ++d)
          for (i64 c = 0; c < v; ++c)
            s += 0.5 * std::conj(w.Wvvvo[x.vvvo(c, d, a, k)]) * T2[x.t2(c, d, i, k)];
      R1[x.t1(a, i)] += s;
    }
}

void mcm_so_cisd_r2_from_t1(cplx* R2, const cplx* T1, const so_cisd_blocks& w, int o, int v) {
  const so_index x{o, v};
  for (i64 j = 0; j < o; ++j)
    for (i64 i = 0; i < o; ++i)
      for (i64 b = 0; b < v; ++b)
        for (i64 a = 0; a < v; ++a) {
          // The four products form the antisymmetric combination: exchanging a with b, or i with
          // j, changes the sign of the sum. R2 must keep this property, because the norms and
          // energies weight doubles by 1/4.
          cplx s = w.Fvo[x.t1(a, i)] * T1[x.t1(b, j)] - w.Fvo[x.t1(b, i)] * T1[x.t1(a, j)] +
                   w.Fvo[x.t1(b, j)] * T1[x.t1(a, i)] - w.Fvo[x.t1(a, j)] * T1[x.t1(b, i)];
          // The second term of each sum is the first with (a,i) and (b,j) exchanged, which
          // together with the antisymmetry of W keeps the result antisymmetric in both pairs.
          for (i64 k = 0; k < o; ++k)
            s -= w.Wvooo[x.vooo(a, k, i, j)] * T1[x.t1(b, k)] +
                 w.Wvooo[x.vooo(b, k, j, i)] * T1[x.t1(a, k)];
          for (i64 c = 0; c < v; ++c)
            s += w.Wvvvo[x.vvvo(b, a, c, i)] * T1[x.t1(c, j)] +
                 w.Wvvvo[x.vvvo(a, b, c, j)] * T1[x.t1(c, i)];
          R2[x.t2(a, b, i, j)] += s;
        }
}

void mcm_so_cisd_r2_from_t2(cplx* R2, const cplx* T2, const so_cisd_blocks& w, int o, int v) {
  const so_index x{o, v};
  for (i64 j = 0; j < o; ++j)
    for (i64 i = 0; i < o; ++i)
      for (i64 b = 0; b < v; ++b)
        for (i64 a = 0; a < v; ++a) {
          cplx s = 0.0;
          // The same switch as in the singles routine: without Foo, neither Fock block is read.
          if (w.Foo != nullptr) {
            for (i64 c = 0; c < v; ++c)
              s += w.Fvv[x.vv(a, c)] * T2[x.t2(c, b, i, j)] + w.Fvv[x.vv(b, c)] * T2[x.t2(a, c, i, j)];
            for (i64 k = 0; k < o; ++k)
              s -= w.Foo[x.oo(k, i)] * T2[x.t2(a, b, k, j)] + w.Foo[x.oo(k, j)] * T2[x.t2(a, b, i, k)];
          }
          for (i64 l = 0; l < o; ++l)
            for (i64 k = 0; k < o; ++k) s += 0.5 * w.Woooo[x.oooo(i, j, k, l)] * T2[x.t2(a, b, k, l)];
          // The conjugate of Wvovo(c,i,a,k) is <ak||ci>. The four terms are one contraction with a
          // and b, and i and j, exchanged, the sign changing with each single exchange.
          for (i64 k = 0; k < o; ++k)
            for (i64 c = 0; c < v; ++c)
              s += std::conj(w.Wvovo[x.vovo(c, i, a, k)]) * T2[x.t2(c, b, j, k)] -
                   std::conj(w.Wvovo[x.vovo(c, i, b, k)]) * T2[x.t2(c, a, j, k)] -
                   std::conj(w.Wvovo[x.vovo(c, j, a, k)]) * T2[x.t2(c, b, i, k)] +
                   std::conj(w.Wvovo[x.vovo(c, j, b, k)]) * T2[x.t2(c, a, i, k)];
          for (i64 d = 0; d < v; ++d)
            for (i64 c = 0; c < v; ++c) s += 0.5 * w.Wvvvv[x.vvvv(a, b, c, d)] * T2[x.t2(c, d, i, j)];
          R2[x.t2(a, b, i, j)] += s;
        }
}

// Expands the packed S and H to full matrices on the master, then loads the integral array. The
// methods read these records, so this comes before any of them.
void mcm_sn_fill_records(const sn_records& r, int N) {
  const i64 n = N, n2 = n * n, nn = n * (n + 1) / 2;
  if (run_state.master) {
    for (const auto& [full, packed] : {std::pair{rec::ci_Snn, r.overlap}, std::pair{rec::ci_Hnn, r.hamiltonian}}) {
      const cvec P = read_complex(packed, nn);
      cvec M(static_cast<std::size_t>(n2));
      for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j) {
          // Packed element i(i+1)/2 + j is the upper element (j,i), and its conjugate goes below
          // the diagonal. For i = 2, j = 1 it is element 4, stored at M(1,2) and conjugated at
          // M(2,1).
          const cplx z = P[i * (i + 1) / 2 + j];
          M[j + n * i] = z;
          M[i + n * j] = std::conj(z);
        }
      rec_write(full, 0, M.data(), 16 * n2);
    }
  }
  mcm_load_spinor_eri(rec::ci_Vnnnn, r.stream);
}

// On entry *energy holds the nuclear repulsion, on return the energy of the last evaluation.
// Starting orbitals are read from the record and the final ones written back to it.
void mcm_sn_scf(const char* orbitals, double* energy, int nocc, int N) {
  so_state st(orbitals, N);
  const i64 n = N, n2 = n * n;
  const int nvirt = N - nocc;
  // Orthonormal columns in the metric S (packed for the Gram-Schmidt).
  {
    cvec Sp(static_cast<std::size_t>(n * (n + 1) / 2));
    // Packs the upper triangle column by column, the same order that mcm_sn_fill_records unpacks.
    for (i64 c = 0; c < n; ++c)
      for (i64 rr = 0; rr <= c; ++rr) Sp[c * (c + 1) / 2 + rr] = st.S[rr + n * c];
    if (orth_cgram_schmidt_drop(dp(Sp.data()), dp(st.C.data()), N, N, 0.0) < N) {
      std::printf(" the starting spinors are linearly dependent\n");
      run_abort();
    }
  }
  // Saved before the loop, because *energy is overwritten in each iteration while every energy
  // needs the bare repulsion.
  const double enuc = *energy;
  std::vector<double> e(static_cast<std::size_t>(n));
  for (int it = 0; it < 80; ++it) {
    st.fock(nocc, enuc);
    *energy = st.energy;
    // Occupied and virtual columns are diagonalised separately, so D, and with it F and the
    // energy, stay valid. The step below divides by differences of Fock diagonals, which are
    // orbital energies only after this.
    mcm_so_canonicalize_block(st.F.data(), st.col(0), e.data(), N, nocc);
    mcm_so_canonicalize_block(st.F.data(), st.col(nocc), e.data() + nocc, N, nvirt);
    const cvec Foo = st.block(0, nocc, 0, nocc), Fvo = st.block(nocc, nvirt, 0, nocc),
               Fvv = st.block(nocc, nvirt, nocc, nvirt);
    // g is the norm of the virtual-occupied Fock block, which vanishes at a stationary point. With
    // no virtual orbitals it is zero and the loop ends at once.
    double g = 0.0;
    for (const cplx& z : Fvo) g += std::norm(z);
    g = std::sqrt(g);
    std::printf("iter=%2d: E=%15.12lf g=%10.8lf\n", it, st.energy, g);
    std::fflush(stdout);
    // Leaving before the rotation keeps C as the canonical orbitals of the Fock matrix just
    // evaluated, matching e.
    if (g <= 1e-8) break;
    // X starts from zero, so the update yields F_ai / (e_i - e_a) itself, the first-order rotation
    // that reduces the gradient.
    cvec X(Fvo.size(), 0.0);
    mcm_so_update_singles(X.data(), Fvo.data(), Foo.data(), Fvv.data(), nocc, nvirt);
    mcm_so_rotate_orbitals(st.col(0), st.col(nocc), X.data(), N, nocc, nvirt);
  }
  rec_write(orbitals, 0, st.C.data(), 16 * n2);
  std::printf("e:\n");
  out_print_matrix(e.data(), N, 1, 0);
  std::printf("C:\n");
  mat_cprint(dp(st.C.data()), N, N, 0);
  std::fflush(stdout);
}

namespace {

// E0 over all occupied orbitals, printed; the active Fock blocks.
struct so_reference {
  // The initialisers run in the order of declaration: the state is loaded first, then the counts
  // are set. For N = 10, nc = 2, No = 3 the active occupied columns are 2 to 4 and the v = 5
  // virtuals are 5 to 9.
  so_state st;
  int nc, o, v;
  cvec Foo, Fvv, Fvo;
  so_reference(const char* orbitals, double* energy, int nc_, int No, int N)
      : st(orbitals, N), nc(nc_), o(No), v(N - nc_ - No) {
    // The density includes the nc core orbitals, so their field is in F and E0 although they are
    // left out of the blocks below. *energy goes in as the nuclear repulsion and comes out as E0.
    st.fock(nc + o, *energy);
    *energy = st.energy;
    std::printf(" E0=%18.12lf\n", st.energy);
    Foo = st.block(nc, o, nc, o);
    Fvv = st.block(nc + o, v, nc + o, v);
    Fvo = st.block(nc + o, v, nc, o);
  }
  int occ() const { return nc; }
  int vir() const { return nc + o; }
};

} // namespace

// Second-order energy from doubles alone; singles are not included, which fits orbitals whose Fvo
// has converged to zero. e2 may be null.
void mcm_sn_mp2(const char* orbitals, double* energy, int nc, int No, int N, double* e2) {
  so_reference ref(orbitals, energy, nc, No, N);
  const int o = ref.o, v = ref.v;
  const cvec B = ref.st.antisym(ref.vir(), v, ref.vir(), v, ref.occ(), o, ref.occ(), o);
  // From zero amplitudes the update gives exactly B / d.
  cvec T2(B.size(), 0.0);
  mcm_so_update_doubles(T2.data(), B.data(), ref.Foo.data(), ref.Fvv.data(), o, v);
  // The sum runs over all a, b, i, j, so each distinct double excitation appears four times with
  // the same product; 1/4 counts it once.
  const double e = 0.25 * re_dot(B, T2);
  std::printf(" E2=%18.12lf\n", e);
  std::fflush(stdout);
  if (e2 != nullptr) *e2 = e;
}

void mcm_sn_cisd(const char* orbitals, double* energy, int nc, int No, int N, double* total) {
  so_reference ref(orbitals, energy, nc, No, N);
  const int o = ref.o, v = ref.v, fo = ref.occ(), fv = ref.vir();
  // B is both the source of the doubles residual and their coupling to the reference.
  const cvec B = ref.st.antisym(fv, v, fv, v, fo, o, fo, o);
  const cvec Woooo = ref.st.antisym(fo, o, fo, o, fo, o, fo, o);
  const cvec Wvovo = ref.st.antisym(fv, v, fo, o, fv, v, fo, o);
  // Usually the largest block, with v^4 elements: v = 40 needs 2560000 of them, about 41 MB.
  const cvec Wvvvv = ref.st.antisym(fv, v, fv, v, fv, v, fv, v);
  const cvec Wvooo = ref.st.antisym(fv, v, fo, o, fo, o, fo, o);
  const cvec Wvvvo = ref.st.antisym(fv, v, fv, v, fv, v, fo, o);
  const so_cisd_blocks w{ref.Fvo.data(), ref.Foo.data(), ref.Fvv.data(), Woooo.data(),
                         Wvovo.data(),   Wvvvv.data(),   Wvooo.data(),   Wvvvo.data()};
  cvec T2(B.size(), 0.0), T1(ref.Fvo.size(), 0.0), R1(T1.size(), 0.0), R2(T2.size());
  // The iteration starts from the second-order doubles, and the first singles are then derived
  // from those doubles.
  mcm_so_update_doubles(T2.data(), B.data(), ref.Foo.data(), ref.Fvv.data(), o, v);
  std::printf(" E2=%18.12lf\n", 0.25 * re_dot(B, T2));
  mcm_so_cisd_r1_from_t2(R1.data(), T2.data(), w, o, v);
  mcm_so_update_singles(T1.data(), R1.data(), ref.Foo.data(), ref.Fvv.data(), o, v);
  std::printf(" E1=%18.12lf\n", re_dot(R1, T1));
  double e = 0.0;
  for (int it = 0; it < 64; ++it) {
    // All four products use the amplitudes from before the update, the same ones that enter R1 and
    // R2 below.
    const double m1 = re_dot(T1, T1), m2 = re_dot(T2, T2), a1 = re_dot(ref.Fvo, T1),
                 a2 = re_dot(B, T2);
    // The reference coefficient is fixed at 1, so its coupling to the singles is Fvo itself; the
    // doubles start from B in the same way.
    R1 = ref.Fvo;
    mcm_so_cisd_r1_from_t1(R1.data(), T1.data(), w, o, v);
    mcm_so_cisd_r1_from_t2(R1.data(), T2.data(), w, o, v);
    R2 = B;
    mcm_so_cisd_r2_from_t1(R2.data(), T1.data(), w, o, v);
    mcm_so_cisd_r2_from_t2(R2.data(), T2.data(), w, o, v);
    const double b1 = re_dot(R1, T1), b2 = re_dot(R2, T2);
    // Expectation value over norm, with the 1 for the reference. a1 and a2 are added explicitly
    // and are also contained in b1 and b2, because R1 and R2 began with Fvo and B; the coupling to
    // the reference thus counts twice, as a Hermitian form requires.
    e = (0.25 * a2 + a1 + 0.25 * b2 + b1) / (0.25 * m2 + m1 + 1.0);
    // Turns the product into the residual (H - e) T. It has to follow b1 and b2, which need the
    // product without this shift.
    for (std::size_t k = 0; k < R1.size(); ++k) R1[k] -= e * T1[k];
    for (std::size_t k = 0; k < R2.size(); ++k) R2[k] -= e * T2[k];
    // Doubles carry 1/4 here too, so g is the norm over distinct excitations.
    const double g = std::sqrt(re_dot(R1, R1) + 0.25 * re_dot(R2, R2));
    std::printf(" E =%18.12lf g=%10.8lf\n", e, g);
    std::fflush(stdout);
    if (g <= 1e-8) break;
    mcm_so_update_singles(T1.data(), R1.data(), ref.Foo.data(), ref.Fvv.data(), o, v);
    mcm_so_update_doubles(T2.data(), R2.data(), ref.Foo.data(), ref.Fvv.data(), o, v);
  }
  // e is measured from the reference energy, so E0 is added for the total.
  std::printf(" E =%18.12lf\n", *energy + e);
  std::fflush(stdout);
  if (total != nullptr) *total = *energy + e;
}

void mcm_sn_require_one_process() {
  // To be called by every process: only the master prints, but all of them go on to the stop.
  if (run_state.nproc <= 1) return;
  if (run_state.master)
    std::printf("\n the spin-orbital SCF, MP2 and CISD sequence runs on one process only"
                ": start the job with mpiexec -n 1\n");
  run_stop_all();
}

void mcm_sn_run(const sn_records& r, int N, double enuc, int nc, int No, double* energy) {
  mcm_sn_require_one_process();
  const i64 n2 = static_cast<i64>(N) * N;
  std::printf(" Nc=%d No=%d Nv=%d N=%d\n", nc, No, N - nc - No, N);
  rec_alloc(r.orbitals, 16 * n2);
  const record_name<double> records[] = {rec::ci_Snn, rec::ci_Hnn, rec::ci_Wnn,
                                         rec::ci_Dnn, rec::ci_Vnnnn, rec::ci_Pnnnn};
  // The order of the list fixes the sizes: the first four records are N x N, the last two N^4.
  for (int k = 0; k < 6; ++k) rec_alloc(records[k], 16 * (k < 4 ? n2 : n2 * n2));
  mcm_sn_fill_records(r, N);
  double e = enuc;
  // The SCF occupies nc + No orbitals; the core is set apart only in the correlation steps, which
  // read the orbitals the SCF wrote back.
  mcm_sn_scf(r.orbitals, &e, nc + No, N);
  // Each method takes the nuclear repulsion through e and overwrites it with its reference energy,
  // so it is reset before every call; otherwise the SCF energy would be added as if it were
  // repulsion.
  e = enuc;
  mcm_sn_mp2(r.orbitals, &e, nc, No, N);
  e = enuc;
  double total = 0.0;
  mcm_sn_cisd(r.orbitals, &e, nc, No, N, &total);
  if (energy != nullptr) *energy = total;
  // Released in reverse order of allocation. The orbital record is not in the list and stays for
  // the caller.
  for (int k = 5; k >= 0; --k) rec_free(records[k]);
}

} // namespace talvero
