// Singles and doubles residual terms of the spin-orbital family. The
// contractions over two indices run as matrix products of sorted copies.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"
#include "correlation/spin_orbital/so_triples_spin.hpp"
#include "correlation/spin_orbital/so_triples_storage.hpp"
#include "correlation/spin_orbital/so_packed_triples.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// C = beta C + alpha op(A) op(B), column-major, op(A) m x k.
void gemm_doubles_residual(const double* A, int codeA, const double* B, int codeB, double* C, i64 m, i64 k,
          i64 n, double alpha, double beta) {
  if (m <= 0 || n <= 0) return;
  mat_mult_blocked(A, B, C, int(m), int(k), int(n), alpha, beta, codeA, codeB, 1);
}

// Offsets of a vvoo array and of a vo x vo matrix.
struct Layout {
  i64 V, VV, VVO, K;
  explicit Layout(so_dims d)
      : V(d.nv), VV(d.vv()), VVO(d.vv() * d.no), K(d.vo()) {}
  i64 vvoo(int a, int b, int i, int j) const { return a + V * b + VV * i + VVO * j; }
  // Element (p, q) = ((a, i), (b, j)) of a vo x vo matrix.
  i64 vovo(int a, int i, int b, int j) const { return (a + V * i) + K * (b + V * j); }
};

// The visits of the antisymmetrising kernels: R2 takes R2 + S at a <= b,
// i <= j, zero on the diagonals, and the signed copies.
void visit_add(double* R2, const double* S, so_dims d) {
  const Layout L(d);
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a <= b; ++a) {
          const i64 p = L.vvoo(a, b, i, j);
          const double v = (a == b || i == j) ? 0.0 : R2[p] + S[p];
          R2[p] = v;
          R2[L.vvoo(b, a, i, j)] = -v;
          R2[L.vvoo(a, b, j, i)] = -v;
          R2[L.vvoo(b, a, j, i)] = v;
        }
}


// Spin classes of compound indices, when every spin orbital has a definite
// spin (d.noa, d.nva known; the alpha orbitals first in each range). A pair
// pq = p + n1 q of two ranges has the classes 0 (both alpha), 1 (both beta),
// 2 (p alpha, q beta) and 3 (p beta, q alpha); a pair p < q of one range at
// p + q(q-1)/2 the classes 0, 1 and 2 (p alpha, q beta). With spin conserved
// the matrices that the doubles kernels multiply vanish exactly outside some
// class blocks, and their products take only the blocks that do not: about a
// sixth of the full products.
struct SpinClasses {
  bool known = false;
  int n = 0;  // classes
  std::vector<i64> order;  // position in class order -> compound index
  std::vector<unsigned char> cls;  // compound index -> class
  i64 start[5] = {0, 0, 0, 0, 0};
  i64 count() const { return start[n]; }
  i64 size(int c) const { return start[c + 1] - start[c]; }
  void finish(int classes) {
    known = true;
    n = classes;
    i64 counts[4] = {0, 0, 0, 0};
    for (unsigned char c : cls) ++counts[c];
    for (int c = 0; c < n; ++c) start[c + 1] = start[c] + counts[c];
    i64 next[4] = {start[0], start[1], start[2], start[3]};
    order.resize(cls.size());
    for (std::size_t pq = 0; pq < cls.size(); ++pq) order[std::size_t(next[cls[pq]]++)] = i64(pq);
  }
};

SpinClasses product_classes(int n1, int n1a, int n2, int n2a) {
  SpinClasses s;
  if (n1a < 0 || n2a < 0 || n1a > n1 || n2a > n2) return s;
  s.cls.resize(std::size_t(i64(n1) * n2));
  for (int q = 0; q < n2; ++q)
    for (int p = 0; p < n1; ++p) {
      const bool pb = p >= n1a, qb = q >= n2a;
      s.cls[std::size_t(p + i64(n1) * q)] = pb == qb ? (pb ? 1 : 0) : (qb ? 2 : 3);
    }
  s.finish(4);
  return s;
}

SpinClasses pair_classes(int n1, int n1a) {
  SpinClasses s;
  if (n1a < 0 || n1a > n1) return s;
  for (int q = 0; q < n1; ++q)
    for (int p = 0; p < q; ++p) {
      const bool pb = p >= n1a, qb = q >= n1a;
      s.cls.push_back(pb == qb ? (pb ? 1 : 0) : 2);
    }
  s.finish(3);
  return s;
}

SpinClasses vo_classes(so_dims d) { return product_classes(d.nv, d.nva, d.no, d.noa); }
SpinClasses oo_classes(so_dims d) { return product_classes(d.no, d.noa, d.no, d.noa); }

// The blocks (r, c) where a matrix may be nonzero, bit 4 r + c.
using SpinMask = unsigned;
constexpr SpinMask spin_bit(int r, int c) { return 1u << (4 * r + c); }
// The sorted copy W(ai, cm) = X(a,c,i,m) of a vvoo array (and Rvooo(e,i,m,l)
// at (em, il)): spins {a, c} = {i, m}.
constexpr SpinMask kPairMask = spin_bit(0, 0) | spin_bit(0, 1) | spin_bit(1, 0) |
                               spin_bit(1, 1) | spin_bit(2, 3) | spin_bit(3, 2);
// A ring intermediate Q(cm, ai) (and Rvovo(c,i,a,m) at (ai, cm)): spins
// {c, i} = {a, m}.
constexpr SpinMask kRingMask = spin_bit(0, 0) | spin_bit(0, 1) | spin_bit(1, 0) |
                               spin_bit(1, 1) | spin_bit(2, 2) | spin_bit(3, 3);
// Pairs against pairs of the same spins (the pair ladders and doubles).
constexpr SpinMask kPairsMask = spin_bit(0, 0) | spin_bit(1, 1) | spin_bit(2, 2);
// The pair differences Up(ef, ck) of Rvvvo: spins {e, f} = {c, k}.
constexpr SpinMask kVvvoPairsMask =
    spin_bit(0, 0) | spin_bit(1, 1) | spin_bit(2, 2) | spin_bit(2, 3);

SpinMask transposed(SpinMask m) {
  SpinMask t = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m & spin_bit(r, c)) t |= spin_bit(c, r);
  return t;
}

// True when the matrix A (rows of classes R, columns of classes C) vanishes
// exactly outside the blocks of mask.
bool spin_blocks_exact(const double* A, SpinMask mask, const SpinClasses& R,
                       const SpinClasses& C) {
  const i64 m = R.count(), n = C.count();
  for (i64 j = 0; j < n; ++j) {
    const int cj = C.cls[std::size_t(j)];
    const double* Aj = A + m * j;
    for (int r = 0; r < R.n; ++r) {
      if (mask & spin_bit(r, cj)) continue;
      for (i64 q = R.start[r]; q < R.start[r + 1]; ++q)
        if (Aj[R.order[std::size_t(q)]] != 0.0) return false;
    }
  }
  return true;
}

// A matrix stored with rows of classes R and columns of classes C, vanishing
// outside the blocks of mask, taken transposed when trans.
struct SpinOperand {
  const double* A;
  bool trans;
  SpinMask mask;
  const SpinClasses& R;
  const SpinClasses& C;
  const SpinClasses& rows() const { return trans ? C : R; }
  const SpinClasses& cols() const { return trans ? R : C; }
  bool nonzero(int r, int c) const { return (trans ? transposed(mask) : mask) & spin_bit(r, c); }
  // Block (r, c) of op(A), contiguous.
  void gather(int r, int c, double* out) const {
    const i64 ld = R.count();
    const SpinClasses &P = rows(), &Q = cols();
    const i64 nr = P.size(r), nc = Q.size(c);
    const i64 *po = P.order.data() + P.start[r], *qo = Q.order.data() + Q.start[c];
    if (!trans) {
      for (i64 q = 0; q < nc; ++q) {
        const double* Aq = A + ld * qo[q];
        for (i64 p = 0; p < nr; ++p) out[p + nr * q] = Aq[po[p]];
      }
    } else {
      for (i64 p = 0; p < nr; ++p) {
        const double* Ap = A + ld * po[p];
        for (i64 q = 0; q < nc; ++q) out[p + nr * q] = Ap[qo[q]];
      }
    }
  }
};

// C = alpha op(A) op(B) when both vanish exactly outside their blocks: then
// block (r, c) of C is the sum over the classes k with blocks (r, k) of
// op(A) and (k, c) of op(B), zero without one (its zeros written). False,
// with C untouched, when the spins are not known or a zero block holds a
// nonzero element: the caller takes the full product.
bool spin_blocked_product(const SpinOperand& A, const SpinOperand& B, double* C, double alpha) {
  if (!A.R.known || !A.C.known || !B.R.known || !B.C.known) return false;
  if (!spin_blocks_exact(A.A, A.mask, A.R, A.C) || !spin_blocks_exact(B.A, B.mask, B.R, B.C))
    return false;
  const SpinClasses &M = A.rows(), &Kc = A.cols(), &N = B.cols();
  const i64 m = M.count(), n = N.count();
  i64 na = 0, nb = 0, nc = 0;
  for (int r = 0; r < M.n; ++r)
    for (int k = 0; k < Kc.n; ++k) na = std::max(na, M.size(r) * Kc.size(k));
  for (int k = 0; k < Kc.n; ++k)
    for (int c = 0; c < N.n; ++c) nb = std::max(nb, Kc.size(k) * N.size(c));
  for (int r = 0; r < M.n; ++r)
    for (int c = 0; c < N.n; ++c) nc = std::max(nc, M.size(r) * N.size(c));
  std::fill(C, C + m * n, 0.0);
  MemDoubles Ab(na), Bb(nb), Cb(nc);
  for (int r = 0; r < M.n; ++r)
    for (int c = 0; c < N.n; ++c) {
      const i64 nr = M.size(r), ncol = N.size(c);
      if (nr == 0 || ncol == 0) continue;
      bool any = false;
      for (int k = 0; k < Kc.n; ++k) {
        const i64 nk = Kc.size(k);
        if (nk == 0 || !A.nonzero(r, k) || !B.nonzero(k, c)) continue;
        A.gather(r, k, Ab.data());
        B.gather(k, c, Bb.data());
        gemm_doubles_residual(Ab.data(), 1, Bb.data(), 1, Cb.data(), nr, nk, ncol, alpha,
                              any ? 1.0 : 0.0);
        any = true;
      }
      if (!any) continue;
      const i64 *ro = M.order.data() + M.start[r], *co = N.order.data() + N.start[c];
      for (i64 q = 0; q < ncol; ++q) {
        double* Cq = C + m * co[q];
        for (i64 p = 0; p < nr; ++p) Cq[ro[p]] = Cb[p + nr * q];
      }
    }
  return true;
}

// C = alpha op(A) op(B) (op(A) m x k, op(B) k x n): by spin blocks where
// they hold exactly, else the full product.
void spin_product(const SpinOperand& A, const SpinOperand& B, double* C, i64 m, i64 k, i64 n,
                  double alpha) {
  if (!spin_blocked_product(A, B, C, alpha))
    so_matmul(A.A, A.trans, B.A, B.trans, C, m, k, n, alpha, 0.0);
}

// The square case: K x K matrices over vo pairs (K = Nv No).
void spin_product(const double* A, SpinMask ma, const double* B, bool transB, SpinMask mb,
                  double* C, double alpha, so_dims d) {
  const SpinClasses s = vo_classes(d);
  const i64 K = d.vo();
  spin_product({A, false, ma, s, s}, {B, transB, mb, s, s}, C, K, K, K, alpha);
}

// Y(mn, ij) = 1/2 sum_cd V(c,d,m,n) A(c,d,i,j) into q. When A and V are
// both exactly antisymmetric, so is Y, and it is formed and stored over the
// pairs m < n, i < j only, as sum_{c<d} V(c,d,m,n) A(c,d,i,j) (a tenth of
// the products).
// The ring intermediate Q(cm, ai) = 1/2 sum_dn V(c,d,m,n) A(a,d,i,n), over
// vovo copies of both operands.
void form_ring(double* Q, const double* A, const double* V, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  const i64 M = d.vvoo();
  MemDoubles W1(M), W2(M);
  for (int n = 0; n < no; ++n)
    for (int dd = 0; dd < nv; ++dd)
      for (int m = 0; m < no; ++m)
        for (int c = 0; c < nv; ++c) {
          W1[L.vovo(c, m, dd, n)] = V[L.vvoo(c, dd, m, n)];
          W2[L.vovo(c, m, dd, n)] = A[L.vvoo(c, dd, m, n)];
        }
  spin_product(W1.data(), kPairMask, W2.data(), true, kPairMask, Q, 0.5, d);
}

void form_y(so_quadratic_intermediates& q, const double* A, const double* V, so_dims d,
            bool antisymmetric) {
  const Layout L(d);
  const i64 pv = i64(d.nv) * (d.nv - 1) / 2, po = i64(d.no) * (d.no - 1) / 2;
  q.packed_y = antisymmetric;
  if (!antisymmetric) {
    gemm_doubles_residual(V, -1, A, 1, q.Y.data(), d.oo(), L.VV, d.oo(), 0.5, 0.0);
    return;
  }
  if (pv == 0 || po == 0) {
    std::fill(q.Y.data(), q.Y.data() + po * po, 0.0);
    return;
  }
  MemDoubles Vp(pv * po), Ap(pv * po);
  i64 mn = 0;
  for (int n = 0; n < d.no; ++n)
    for (int m = 0; m < n; ++m, ++mn) {
      i64 cd = 0;
      for (int dd = 0; dd < d.nv; ++dd)
        for (int c = 0; c < dd; ++c, ++cd) {
          Vp[cd + pv * mn] = V[L.vvoo(c, dd, m, n)];
          Ap[cd + pv * mn] = A[L.vvoo(c, dd, m, n)];
        }
    }
  gemm_doubles_residual(Vp.data(), -1, Ap.data(), 1, q.Y.data(), po, pv, po, 1.0, 0.0);
}

// R2 += x sum_mn B(a,b,m,n) Y(m,n,i,j) for the Y of form_y; a packed Y with
// an exactly antisymmetric B runs over the pairs a < b, m < n, i < j (the
// sum over m, n is twice that over m < n) and writes the four signed copies.
void apply_y(double* R2, const so_quadratic_intermediates& q, const double* B, double x,
             bool b_antisymmetric, so_dims d) {
  const Layout L(d);
  const int no = d.no, nv = d.nv;
  if (!q.packed_y) {
    gemm_doubles_residual(B, 1, q.Y.data(), 1, R2, L.VV, d.oo(), d.oo(), x, 1.0);
    return;
  }
  const i64 pv = i64(nv) * (nv - 1) / 2, po = i64(no) * (no - 1) / 2;
  if (pv == 0 || po == 0) return;
  if (!b_antisymmetric) {
    // The full Y from its exact antisymmetry.
    MemDoubles Y(d.oooo());
    std::fill(Y.data(), Y.data() + d.oooo(), 0.0);
    i64 ij = 0;
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < j; ++i, ++ij) {
        i64 mn = 0;
        for (int n = 0; n < no; ++n)
          for (int m = 0; m < n; ++m, ++mn) {
            const double y = q.Y[mn + po * ij];
            const i64 o = no, oo = d.oo();
            Y[(m + o * n) + oo * (i + o * j)] = y;
            Y[(n + o * m) + oo * (i + o * j)] = -y;
            Y[(m + o * n) + oo * (j + o * i)] = -y;
            Y[(n + o * m) + oo * (j + o * i)] = y;
          }
      }
    gemm_doubles_residual(B, 1, Y.data(), 1, R2, L.VV, d.oo(), d.oo(), x, 1.0);
    return;
  }
  MemDoubles Bp(pv * po), C(pv * po);
  so_pack_pairs(B, Bp.data(), d);
  gemm_doubles_residual(Bp.data(), 1, q.Y.data(), 1, C.data(), pv, po, po, 2.0 * x, 0.0);
  so_add_pairs(R2, C.data(), d);
}
// S(a,b,i,j) += x [H(ai,bj) - H(bi,aj) - H(aj,bi) + H(bj,ai)] for a vo x vo
// matrix H: the four ring products of an antisymmetric array from one.
void ring_read_add(double* S, const double* H, double x, so_dims d) {
  const Layout L(d);
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < d.nv; ++a) {
          double& s = S[L.vvoo(a, b, i, j)];
          s += x * H[L.vovo(a, i, b, j)];
          s += x * -H[L.vovo(b, i, a, j)];
          s += x * -H[L.vovo(a, j, b, i)];
          s += x * H[L.vovo(b, j, a, i)];
        }
}

} // namespace

// The sorted copies of an exactly antisymmetric array that the ring products
// read are one matrix up to exact sign changes and a transposition, and one
// matrix product serves for four.
bool so_exactly_antisymmetric(const double* B, so_dims d) {
  const Layout L(d);
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a <= b; ++a) {
          const double v = B[L.vvoo(a, b, i, j)];
          if (B[L.vvoo(b, a, i, j)] != -v || B[L.vvoo(a, b, j, i)] != -v ||
              B[L.vvoo(b, a, j, i)] != v)
            return false;
        }
  return true;
}

void so_pack_pairs(const double* X, double* P, so_dims d) {
  const Layout L(d);
  const i64 pv = i64(d.nv) * (d.nv - 1) / 2;
  i64 ij = 0;
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < j; ++i, ++ij) {
      i64 ab = 0;
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < b; ++a, ++ab) P[ab + pv * ij] = X[L.vvoo(a, b, i, j)];
    }
}

void so_add_pairs(double* X, const double* P, so_dims d) {
  const Layout L(d);
  const i64 pv = i64(d.nv) * (d.nv - 1) / 2;
  i64 ij = 0;
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < j; ++i, ++ij) {
      i64 ab = 0;
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < b; ++a, ++ab) {
          const double c = P[ab + pv * ij];
          X[L.vvoo(a, b, i, j)] += c;
          X[L.vvoo(b, a, i, j)] -= c;
          X[L.vvoo(a, b, j, i)] -= c;
          X[L.vvoo(b, a, j, i)] += c;
        }
    }
}

void so_t1_residual_t1_linear(double* R1, const double* T1, const double* Foo,
                              const double* Fvv, const double* Rvovo, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      if (Fvv)
        for (int c = 0; c < nv; ++c) s += Fvv[a + L.V * c] * T1[c + L.V * i];
      if (Foo)
        for (int k = 0; k < no; ++k) s -= Foo[i + i64(no) * k] * T1[a + L.V * k];
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s -= Rvovo[L.vovo(a, k, c, i)] * T1[c + L.V * k];
      R1[a + L.V * i] += s;
    }
}

void so_t1_residual_from_t2(double* R1, const double* T2, const double* Fvo,
                            const double* Rvooo, const double* Rvvvo, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  const i64 VO = L.K, VOO = L.K * no;
  // Y(a, i) = sum_k sum_ec Rvvvo(e,c,a,k) T2(e,c,i,k).
  MemDoubles Y(d.vo());
  so_contract_leading_blocks(Rvvvo, T2, Y.data(), nv, L.VV, no, no, 1.0);
  // O(a, i) = sum_clk T2(a,c,l,k) Rvooo(c,i,k,l): T2 as an Nv x Nv No^2
  // matrix times Rvooo sorted to (c l k, i).
  MemDoubles Rs(d.vooo()), O(d.vo());
  for (int l = 0; l < no; ++l)
    for (int k = 0; k < no; ++k)
      for (int i = 0; i < no; ++i)
        for (int c = 0; c < nv; ++c)
          Rs[c + L.V * l + VO * k + VOO * i] = Rvooo[c + L.V * i + VO * k + VOO * l];
  gemm_doubles_residual(T2, 1, Rs.data(), 1, O.data(), nv, VOO, no, 1.0, 0.0);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double f = 0.0, v = 0.0, o = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) f += T2[L.vvoo(a, c, i, k)] * Fvo[c + L.V * k];
      v = Y[a + L.V * i];
      o = O[a + L.V * i];
      R1[a + L.V * i] += f + 0.5 * (v - o);
    }
}

void so_t2_residual_from_t1(double* R2, const double* T1, const double* Fvo,
                            const double* Rvooo, const double* Rvvvo, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  const i64 VO = L.K, VVV = L.VV * L.V;
  auto t = [&](int a, int i) { return T1[a + L.V * i]; };
  auto f = [&](int a, int i) { return Fvo[a + L.V * i]; };
  // As matrix products: Yv(a,b,i,j) = sum_c Rvvvo(a,b,c,j) T1(c,i), one j at
  // a time, and Yo(a,b,i,j) = sum_m Rvooo(a,m,i,j) T1(b,m), one (i, j) at a
  // time; the terms are read at (a,b,i,j) and (b,a,j,i).
  const i64 M = d.vvoo();
  MemDoubles Yv(M), Yo(M);
  for (int j = 0; j < no; ++j)
    gemm_doubles_residual(Rvvvo + VVV * j, 1, T1, 1, Yv.data() + L.VVO * j, L.VV, nv, no, 1.0,
                          0.0);
  for (i64 ij = 0; ij < d.oo(); ++ij)
    gemm_doubles_residual(Rvooo + VO * ij, 1, T1, -1, Yo.data() + L.VV * ij, nv, no, nv, 1.0,
                          0.0);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          const i64 p = L.vvoo(a, b, i, j);
          double v = 0.0;
          if (a != b && i != j) {
            const i64 q = L.vvoo(b, a, j, i);
            double s = t(a, i) * f(b, j) + f(a, i) * t(b, j) - t(a, j) * f(b, i) -
                       t(b, i) * f(a, j);
            s += Yv[p] + Yv[q];
            s -= Yo[p] + Yo[q];
            v = R2[p] + s;
          }
          R2[p] = v;
          R2[L.vvoo(b, a, i, j)] = -v;
          R2[L.vvoo(a, b, j, i)] = -v;
          R2[L.vvoo(b, a, j, i)] = v;
        }
}

namespace {

// so_t2_residual_t2_linear, its ring terms left out when rings is false.
// Rp and Ro of so_ladder_pairs.
void form_ladder_pairs(double* Rp, double* Ro, const double* Roooo, const double* Rvvvv,
                       so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  i64 ab = 0;
  const i64 pv = i64(nv) * (nv - 1) / 2, po = i64(no) * (no - 1) / 2;
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < b; ++a, ++ab) {
      i64 cd = 0;
      for (int dd = 0; dd < nv; ++dd)
        for (int c = 0; c < dd; ++c, ++cd)
          Rp[cd + pv * ab] = 0.5 * (Rvvvv[c + L.V * dd + L.VV * (a + L.V * b)] -
                                    Rvvvv[dd + L.V * c + L.VV * (a + L.V * b)]);
    }
  i64 ij = 0;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < j; ++i, ++ij) {
      i64 mn = 0;
      for (int n = 0; n < no; ++n)
        for (int m = 0; m < n; ++m, ++mn)
          Ro[mn + po * ij] = 0.5 * (Roooo[m + i64(no) * (n + i64(no) * (i + i64(no) * j))] -
                                    Roooo[n + i64(no) * (m + i64(no) * (i + i64(no) * j))]);
    }
}

void t2_linear(double* R2, const double* T2, const double* Foo, const double* Fvv,
               const double* Roooo, const double* Rvovo, const double* Rvvvv, bool rings,
               const so_ladder_pairs* ladder, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  const i64 M = d.vvoo(), K = L.K;
  if (M == 0) return;
  MemDoubles S(M), Rr(M), Ts(M), H(M);
  const bool antisymmetric = so_exactly_antisymmetric(T2, d);
  // Ladders: 1/2 sum_cd Rvvvv(c,d,a,b) T2(c,d,i,j) and 1/2 sum_mn T2(a,b,m,n)
  // Roooo(m,n,i,j).
  if (antisymmetric) {
    // Only S at a < b, i < j is read by the visit below, and T2 vanishes at
    // c = d: the vvvv ladder runs over the pairs c < d with the factor
    // 1/2 [Rvvvv(c,d,a,b) - Rvvvv(d,c,a,b)], for the pairs a < b, i < j.
    const i64 pv = i64(nv) * (nv - 1) / 2, po = i64(no) * (no - 1) / 2;
    std::fill(S.data(), S.data() + M, 0.0);
    if (pv > 0 && po > 0) {
      MemDoubles Rl(ladder ? 1 : pv * pv), Rol(ladder ? 1 : po * po), Tp(pv * po), Sp(pv * po);
      if (!ladder) form_ladder_pairs(Rl.data(), Rol.data(), Roooo, Rvvvv, d);
      const double* Rp = ladder ? ladder->Rp.data() : Rl.data();
      const double* Ro = ladder ? ladder->Ro.data() : Rol.data();
      i64 ij = 0;
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < j; ++i, ++ij) {
          i64 cd = 0;
          for (int dd = 0; dd < nv; ++dd)
            for (int c = 0; c < dd; ++c, ++cd) Tp[cd + pv * ij] = T2[L.vvoo(c, dd, i, j)];
        }
      const SpinClasses pvc = pair_classes(nv, d.nva), poc = pair_classes(no, d.noa);
      spin_product({Rp, true, kPairsMask, pvc, pvc}, {Tp.data(), false, kPairsMask, pvc, poc},
                   Sp.data(), pv, pv, po, 1.0);
      // The oooo ladder over the pairs m < n with 1/2 [Roooo(m,n,i,j) -
      // Roooo(n,m,i,j)], for the pairs i < j.
      gemm_doubles_residual(Tp.data(), 1, Ro, 1, Sp.data(), pv, po, po, 1.0, 1.0);
      ij = 0;
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < j; ++i, ++ij) {
          i64 q = 0;
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < b; ++a, ++q) S[L.vvoo(a, b, i, j)] = Sp[q + pv * ij];
        }
    }
    // Fock terms: with X = Fvv T2 and Y(ab,i,j) = sum_m T2(a,b,i,m) Foo(j,m)
    // they are X(a,b,i,j) - X(b,a,i,j) - Y(a,b,i,j) + Y(a,b,j,i), at a < b,
    // i < j (the elements the visit reads).
    if (Fvv || Foo) {
      double* X = H.data();
      double* Y = Ts.data();
      if (Fvv) gemm_doubles_residual(Fvv, 1, T2, 1, X, nv, nv, i64(nv) * d.oo(), 1.0, 0.0);
      if (Foo) gemm_doubles_residual(T2, 1, Foo, -1, Y, L.VVO, no, no, 1.0, 0.0);
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < j; ++i)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < b; ++a) {
              double f = 0.0;
              if (Fvv) f += X[L.vvoo(a, b, i, j)] - X[L.vvoo(b, a, i, j)];
              if (Foo) f -= Y[L.vvoo(a, b, i, j)] - Y[L.vvoo(a, b, j, i)];
              S[L.vvoo(a, b, i, j)] += f;
            }
    }
  } else {
    gemm_doubles_residual(Rvvvv, -1, T2, 1, S.data(), L.VV, L.VV, d.oo(), 0.5, 0.0);
    gemm_doubles_residual(T2, 1, Roooo, 1, S.data(), L.VV, d.oo(), d.oo(), 0.5, 1.0);
    // Fock terms as matrix products: T2(., ., i, j) Fvv^T and Fvv T2 over the
    // (b, ij) columns; T2(., ., ., j) Foo^T over i and T2 Foo^T over j.
    if (Fvv) {
      for (i64 ij = 0; ij < d.oo(); ++ij)
        gemm_doubles_residual(T2 + L.VV * ij, 1, Fvv, -1, S.data() + L.VV * ij, nv, nv, nv, 1.0,
                              1.0);
      gemm_doubles_residual(Fvv, 1, T2, 1, S.data(), nv, nv, i64(nv) * d.oo(), 1.0, 1.0);
    }
    if (Foo) {
      for (int j = 0; j < no; ++j)
        gemm_doubles_residual(T2 + L.VVO * j, 1, Foo, -1, S.data() + L.VVO * j, L.VV, no, no,
                              -1.0, 1.0);
      gemm_doubles_residual(T2, 1, Foo, -1, S.data(), L.VVO, no, no, -1.0, 1.0);
    }
  }
  if (!rings) {
    visit_add(R2, S.data(), d);
    return;
  }
  // Rings, with Rr(ai, cm) = Rvovo(c, i, a, m):
  // sum_mc Rvovo(c,i,a,m) T2(c,b,m,j) + T2(a,c,i,m) Rvovo(c,j,b,m) at (ai, bj)
  // and T2(a,c,m,j) Rvovo(c,i,b,m) + T2(c,b,i,m) Rvovo(c,j,a,m) at (aj, bi).
  for (int m = 0; m < no; ++m)
    for (int c = 0; c < nv; ++c)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) Rr[L.vovo(a, i, c, m)] = Rvovo[L.vovo(c, i, a, m)];
  auto sort = [&](auto element) {
    for (int q2 = 0; q2 < no; ++q2)
      for (int q1 = 0; q1 < nv; ++q1)
        for (int p2 = 0; p2 < no; ++p2)
          for (int p1 = 0; p1 < nv; ++p1) Ts[L.vovo(p1, p2, q1, q2)] = element(p1, p2, q1, q2);
  };
  if (antisymmetric) {
    // With T2 antisymmetric the four sorted copies below are Ts(ai, cm) =
    // T2(a,c,i,m), its transpose and their negatives: with G = Ts Rr^T the
    // first pair of products is G + G^T, the second its negative.
    sort([&](int a, int i, int c, int m) { return T2[L.vvoo(a, c, i, m)]; });
    spin_product(Ts.data(), kPairMask, Rr.data(), true, kRingMask, H.data(), 1.0, d);
    for (int j = 0; j < no; ++j)
      for (int b = 0; b < nv; ++b)
        for (int i = 0; i < no; ++i)
          for (int a = 0; a < nv; ++a)
            S[L.vvoo(a, b, i, j)] -= (H[L.vovo(a, i, b, j)] + H[L.vovo(b, j, a, i)]) -
                                     (H[L.vovo(a, j, b, i)] + H[L.vovo(b, i, a, j)]);
    visit_add(R2, S.data(), d);
    return;
  }
  sort([&](int c, int m, int b, int j) { return T2[L.vvoo(c, b, m, j)]; });
  gemm_doubles_residual(Rr.data(), 1, Ts.data(), 1, H.data(), K, K, K, 1.0, 0.0);
  sort([&](int a, int i, int c, int m) { return T2[L.vvoo(a, c, i, m)]; });
  gemm_doubles_residual(Ts.data(), 1, Rr.data(), -1, H.data(), K, K, K, 1.0, 1.0);
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) S[L.vvoo(a, b, i, j)] -= H[L.vovo(a, i, b, j)];
  sort([&](int a, int j, int c, int m) { return T2[L.vvoo(a, c, m, j)]; });
  gemm_doubles_residual(Ts.data(), 1, Rr.data(), -1, H.data(), K, K, K, 1.0, 0.0);
  sort([&](int c, int m, int b, int i) { return T2[L.vvoo(c, b, i, m)]; });
  gemm_doubles_residual(Rr.data(), 1, Ts.data(), 1, H.data(), K, K, K, 1.0, 1.0);
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) S[L.vvoo(a, b, i, j)] -= H[L.vovo(a, j, b, i)];
  visit_add(R2, S.data(), d);
}

} // namespace

void so_t2_residual_t2_linear(double* R2, const double* T2, const double* Foo,
                              const double* Fvv, const double* Roooo, const double* Rvovo,
                              const double* Rvvvv, so_dims d) {
  t2_linear(R2, T2, Foo, Fvv, Roooo, Rvovo, Rvvvv, true, nullptr, d);
}

void so_t2_residual_t2_linear_unringed(double* R2, const double* T2, const double* Foo,
                                       const double* Fvv, const double* Roooo,
                                       const double* Rvvvv, so_dims d) {
  t2_linear(R2, T2, Foo, Fvv, Roooo, nullptr, Rvvvv, false, nullptr, d);
}

void so_t2_residual_t2_linear_unringed(double* R2, const double* T2, const double* Foo,
                                       const double* Fvv, const double* Roooo,
                                       const double* Rvvvv, const so_ladder_pairs& ladder,
                                       so_dims d) {
  t2_linear(R2, T2, Foo, Fvv, Roooo, nullptr, Rvvvv, false, &ladder, d);
}

so_ladder_pairs::so_ladder_pairs(const double* Roooo, const double* Rvvvv, so_dims d)
    : Rp(i64(d.nv) * (d.nv - 1) / 2 * (i64(d.nv) * (d.nv - 1) / 2)),
      Ro(i64(d.no) * (d.no - 1) / 2 * (i64(d.no) * (d.no - 1) / 2)) {
  if (d.nv > 1 && d.no > 1) form_ladder_pairs(Rp.data(), Ro.data(), Roooo, Rvvvv, d);
}

void so_linear_ring_intermediate(double* Q, const double* Rvovo, so_dims d) {
  const Layout L(d);
  for (int j = 0; j < d.no; ++j)
    for (int b = 0; b < d.nv; ++b)
      for (int m = 0; m < d.no; ++m)
        for (int c = 0; c < d.nv; ++c) Q[L.vovo(c, m, b, j)] = -Rvovo[L.vovo(c, j, b, m)];
}

void so_ring_intermediate(double* Q, const double* A, const double* V, so_dims d) {
  if (d.vvoo() == 0) return;
  form_ring(Q, A, V, d);
}

so_quadratic_intermediates::so_quadratic_intermediates(so_dims d)
    : Q(d.vvoo()), Y(d.oooo()), Xoo(d.oo()), Xvv(d.vv()) {}

void so_quadratic_form(so_quadratic_intermediates& q, const double* A, const double* V,
                       so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  const i64 M = d.vvoo();
  q.sigma = 0.0;
  if (M == 0) return;
  double *Q = q.Q.data(), *Xoo = q.Xoo.data(), *Xvv = q.Xvv.data();
  form_ring(Q, A, V, d);
  // Y(mn, ij) = 1/2 sum_cd V(c,d,m,n) A(c,d,i,j).
  form_y(q, A, V, d, so_exactly_antisymmetric(A, d) && so_exactly_antisymmetric(V, d));
  for (int i = 0; i < no; ++i)
    for (int m = 0; m < no; ++m) {
      double s = 0.0;
      for (int c = 0; c < nv; ++c) s += Q[L.vovo(c, m, c, i)];
      Xoo[m + i64(no) * i] = s;
    }
  for (int a = 0; a < nv; ++a)
    for (int e = 0; e < nv; ++e) {
      double s = 0.0;
      for (int m = 0; m < no; ++m) s += Q[L.vovo(e, m, a, m)];
      Xvv[e + L.V * a] = s;
    }
  for (int m = 0; m < no; ++m) q.sigma += Xoo[m + i64(no) * m];
}

void so_quadratic_form_one_index(so_quadratic_intermediates& q, const double* A,
                                 const double* V, so_dims d) {
  const int no = d.no, nv = d.nv;
  q.sigma = 0.0;
  if (d.vvoo() == 0) return;
  double *Xoo = q.Xoo.data(), *Xvv = q.Xvv.data();
  // Y(mn, ij) = 1/2 sum_cd V(c,d,m,n) A(c,d,i,j); the traces of Q directly:
  // Xoo(m,i) = 1/2 sum_n sum_cd V(c,d,m,n) A(c,d,i,n), Xvv(e,a) = 1/2
  // sum_dmn V(e,d,m,n) A(a,d,m,n).
  form_y(q, A, V, d, so_exactly_antisymmetric(A, d) && so_exactly_antisymmetric(V, d));
  so_contract_leading_blocks(V, A, Xoo, no, d.vv(), no, no, 0.5);
  gemm_doubles_residual(V, 1, A, -1, Xvv, nv, i64(nv) * d.oo(), nv, 0.5, 0.0);
  for (int m = 0; m < no; ++m) q.sigma += Xoo[m + i64(no) * m];
}

void so_quadratic_apply_weighted(double* R2, const so_quadratic_intermediates& q,
                                 const double* B, double x, double rings, so_dims d) {
  so_quadratic_apply_weighted(R2, q, B, x, rings, so_antisymmetry_of(B, d), d);
}

void so_quadratic_apply_weighted(double* R2, const so_quadratic_intermediates& q,
                                 const double* B, double x, double rings, so_antisymmetry b,
                                 so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  const i64 M = d.vvoo();
  if (M == 0) return;
  const double *Xoo = q.Xoo.data(), *Xvv = q.Xvv.data();
  const double sigma = q.sigma;
  MemDoubles S(M);
  for (i64 p = 0; p < M; ++p) R2[p] += x * (0.5 * sigma * B[p]);
  // The one-index intermediates: S = -Xvv^T B - B(., ., i, j) Xvv - sum_m
  // [Xoo(m,i) B(a,b,m,j) + B(a,b,i,m) Xoo(m,j)]. For an exactly
  // antisymmetric B the second and third products are the first's and B
  // Xoo's with (a, b) or (i, j) exchanged, negated.
  const bool b_antisymmetric = b == so_antisymmetry::exact;
  if (b_antisymmetric) {
    MemDoubles C(M);
    gemm_doubles_residual(Xvv, -1, B, 1, S.data(), nv, nv, i64(nv) * d.oo(), 1.0, 0.0);
    gemm_doubles_residual(B, 1, Xoo, 1, C.data(), L.VVO, no, no, 1.0, 0.0);
    for (int j = 0; j < no; ++j)
      for (int i = 0; i <= j; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a <= b; ++a) {
            const i64 p = L.vvoo(a, b, i, j), pb = L.vvoo(b, a, i, j), pj = L.vvoo(a, b, j, i),
                      pbj = L.vvoo(b, a, j, i);
            const double sab = S[p], sba = S[pb], saj = S[pj], sbj = S[pbj];
            S[p] = -(sab - sba) - (C[p] - C[pj]);
            S[pb] = -(sba - sab) - (C[pb] - C[pbj]);
            S[pj] = -(saj - sbj) - (C[pj] - C[p]);
            S[pbj] = -(sbj - saj) - (C[pbj] - C[pb]);
          }
  } else {
    gemm_doubles_residual(Xvv, -1, B, 1, S.data(), nv, nv, i64(nv) * d.oo(), -1.0, 0.0);
    for (i64 ij = 0; ij < d.oo(); ++ij)
      gemm_doubles_residual(B + L.VV * ij, 1, Xvv, 1, S.data() + L.VV * ij, nv, nv, nv, -1.0, 1.0);
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            double s = 0.0;
            for (int m = 0; m < no; ++m)
              s -= Xoo[m + i64(no) * i] * B[L.vvoo(a, b, m, j)] +
                   Xoo[m + i64(no) * j] * B[L.vvoo(a, b, i, m)];
            S[L.vvoo(a, b, i, j)] += s;
          }
  }
  if (rings != 0.0) so_add_ring_products(S.data(), B, q.Q.data(), rings, b, d);
  for (i64 p = 0; p < M; ++p) R2[p] += x * S[p];
  apply_y(R2, q, B, 0.5 * x, b_antisymmetric, d);
}

void so_quadratic_apply(double* R2, const so_quadratic_intermediates& q, const double* B,
                        double x, so_dims d) {
  so_quadratic_apply_weighted(R2, q, B, x, 1.0, d);
}

void so_quadratic_rings(double* R2, const double* A, const double* B, const double* V, double x,
                        so_dims d) {
  const i64 M = d.vvoo();
  if (M == 0) return;
  MemDoubles Q(M);
  form_ring(Q.data(), A, V, d);
  so_add_ring_products(R2, B, Q.data(), x, d);
}

void so_quadratic_rings_outer(double* R2, const double* X, const double* Y, double xs,
                              const double* B, const double* V, double x, so_dims d) {
  if (d.vvoo() == 0) return;
  MemDoubles Q(d.vvoo());
  so_outer_ring_intermediate(Q.data(), X, Y, V, d);
  so_add_ring_products(R2, B, Q.data(), 0.5 * xs * x, d);
}

void so_outer_ring_intermediate(double* Q, const double* X, const double* Y, const double* V,
                                so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  const i64 M = d.vvoo(), K = L.K, KO = K * no;
  if (M == 0) return;
  // With A = xs [X^Y], A(a,d,i,n) = xs [X(a,i) Y(d,n) + Y(a,i) X(d,n) -
  // X(a,n) Y(d,i) - Y(a,n) X(d,i)], the ring intermediate Q(cm, ai) = 1/2
  // sum_dn V(c,d,m,n) A(a,d,i,n) is 1/2 xs [X(a,i) hY(c,m) + Y(a,i) hX(c,m)
  // - sum_n X(a,n) gY(c,m,n,i) - sum_n Y(a,n) gX(c,m,n,i)] with g_Z(c,m,n,i)
  // = sum_d V(c,d,m,n) Z(d,i) and h_Z(c,m) = sum_n g_Z(c,m,n,n): No Nv times
  // fewer products than forming A.
  MemDoubles Vs(M), gX(KO * no), gY(KO * no), hX(K), hY(K);
  for (int n = 0; n < no; ++n)
    for (int m = 0; m < no; ++m)
      for (int dd = 0; dd < nv; ++dd)
        for (int c = 0; c < nv; ++c)
          Vs[(c + L.V * m + K * n) + KO * dd] = V[L.vvoo(c, dd, m, n)];
  gemm_doubles_residual(Vs.data(), 1, X, 1, gX.data(), KO, nv, no, 1.0, 0.0);
  gemm_doubles_residual(Vs.data(), 1, Y, 1, gY.data(), KO, nv, no, 1.0, 0.0);
  for (i64 cm = 0; cm < K; ++cm) {
    double sx = 0.0, sy = 0.0;
    for (int n = 0; n < no; ++n) {
      sx += gX[cm + K * n + KO * n];
      sy += gY[cm + K * n + KO * n];
    }
    hX[cm] = sx;
    hY[cm] = sy;
  }
  for (i64 ai = 0; ai < K; ++ai)
    for (i64 cm = 0; cm < K; ++cm) Q[cm + K * ai] = X[ai] * hY[cm] + Y[ai] * hX[cm];
  for (int i = 0; i < no; ++i) {
    double* Qi = Q + K * (L.V * i);
    gemm_doubles_residual(gY.data() + KO * i, 1, X, -1, Qi, K, no, nv, -1.0, 1.0);
    gemm_doubles_residual(gX.data() + KO * i, 1, Y, -1, Qi, K, no, nv, -1.0, 1.0);
  }
}

void so_add_ring_products_outer(double* S, const double* X, const double* Y, double xs,
                                const double* Q, double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const i64 M = d.vvoo(), K = d.vo(), OK = i64(no) * K;
  if (M == 0) return;
  // With B = xs [X^Y], B(a,c,i,m) = xs [Y(a,i) X(c,m) + X(a,i) Y(c,m) -
  // Y(a,m) X(c,i) - X(a,m) Y(c,i)], the product H(ai, bj) = sum_cm B(a,c,i,m)
  // Q(cm, bj) is xs [Y(a,i) qX(bj) + X(a,i) qY(bj) - sum_m Y(a,m) GX(m,i,bj)
  // - sum_m X(a,m) GY(m,i,bj)] with qZ(bj) = sum_cm Z(c,m) Q(cm, bj) and
  // GZ(m,i,bj) = sum_c Z(c,i) Q(c,m,bj): Q read as an Nv x No K matrix.
  MemDoubles H(M), G(OK * no), Gt(OK * no), qX(K), qY(K);
  gemm_doubles_residual(X, -1, Q, 1, qX.data(), 1, K, K, 1.0, 0.0);
  gemm_doubles_residual(Y, -1, Q, 1, qY.data(), 1, K, K, 1.0, 0.0);
  auto subtract = [&](const double* Z, const double* W, double beta) {
    // G(i, m, bj) = sum_c Z(c,i) Q(c,m,bj), then sorted to (m, i, bj).
    gemm_doubles_residual(Z, -1, Q, 1, G.data(), no, nv, OK, 1.0, 0.0);
    for (i64 bj = 0; bj < K; ++bj)
      for (int i = 0; i < no; ++i)
        for (int m = 0; m < no; ++m)
          Gt[m + no * (i + no * bj)] = G[i + no * (m + no * bj)];
    gemm_doubles_residual(W, 1, Gt.data(), 1, H.data(), nv, no, OK, -1.0, beta);
  };
  subtract(X, Y, 0.0);
  subtract(Y, X, 1.0);
  for (i64 bj = 0; bj < K; ++bj)
    for (i64 ai = 0; ai < K; ++ai) H[ai + K * bj] += Y[ai] * qX[bj] + X[ai] * qY[bj];
  ring_read_add(S, H.data(), xs * x, d);
}

void so_t2_residual_quadratic(double* R2, const double* A, const double* B, const double* V,
                              double x, so_dims d) {
  if (d.vvoo() == 0) return;
  so_quadratic_intermediates q(d);
  so_quadratic_form(q, A, V, d);
  so_quadratic_apply(R2, q, B, x, d);
}

void so_add_ring_products(double* S, const double* B, const double* Q, double x, so_dims d) {
  so_add_ring_products(S, B, Q, x, so_antisymmetry_of(B, d), d);
}

void so_add_ring_products(double* S, const double* B, const double* Q, double x,
                          so_antisymmetry b, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Layout L(d);
  const i64 M = d.vvoo(), K = L.K;
  if (M == 0) return;
  MemDoubles W1(M), W2(M);
  if (b == so_antisymmetry::exact) {
    // The four sorted copies of an antisymmetric B are W(pq, cm) = B(p,c,q,m)
    // with exact sign changes, so their products with Q are H = W Q and its
    // negative, bitwise those of the four separate products.
    for (int m = 0; m < no; ++m)
      for (int c = 0; c < nv; ++c)
        for (int q = 0; q < no; ++q)
          for (int p = 0; p < nv; ++p) W1[L.vovo(p, q, c, m)] = B[L.vvoo(p, c, q, m)];
    spin_product(W1.data(), kPairMask, Q, false, kRingMask, W2.data(), 1.0, d);
    ring_read_add(S, W2.data(), x, d);
    return;
  }
  // Each term: B sorted to (pq, cm), times Q, read at the index pairs of the
  // term.
  auto ring = [&](auto element, auto at) {
    for (int m = 0; m < no; ++m)
      for (int c = 0; c < nv; ++c)
        for (int q = 0; q < no; ++q)
          for (int p = 0; p < nv; ++p) W1[L.vovo(p, q, c, m)] = element(p, q, c, m);
    gemm_doubles_residual(W1.data(), 1, Q, 1, W2.data(), K, K, K, 1.0, 0.0);
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) S[L.vvoo(a, b, i, j)] += x * W2[at(a, b, i, j)];
  };
  // B(a,c,i,m) Q(c,m,b,j); B(c,b,i,m) Q(c,m,a,j); B(a,c,m,j) Q(c,m,b,i);
  // B(c,b,m,j) Q(c,m,a,i).
  ring([&](int a, int i, int c, int m) { return B[L.vvoo(a, c, i, m)]; },
       [&](int a, int b, int i, int j) { return L.vovo(a, i, b, j); });
  ring([&](int b, int i, int c, int m) { return B[L.vvoo(c, b, i, m)]; },
       [&](int a, int b, int i, int j) { return L.vovo(b, i, a, j); });
  ring([&](int a, int j, int c, int m) { return B[L.vvoo(a, c, m, j)]; },
       [&](int a, int b, int i, int j) { return L.vovo(a, j, b, i); });
  ring([&](int b, int j, int c, int m) { return B[L.vvoo(c, b, m, j)]; },
       [&](int a, int b, int i, int j) { return L.vovo(b, j, a, i); });
}

so_vvvo_pairs::so_vvvo_pairs(const double* U, so_dims d)
    : Up(std::max<i64>(i64(d.nv) * (d.nv - 1) / 2 * d.vo(), 1)) {
  const int nv = d.nv;
  const i64 pv = i64(nv) * (nv - 1) / 2, K = d.vo(), V = nv, VV = d.vv();
  for (i64 ck = 0; ck < K; ++ck) {
    i64 ef = 0;
    for (int f = 0; f < nv; ++f)
      for (int e = 0; e < f; ++e, ++ef)
        Up[ef + pv * ck] = U[e + V * f + VV * ck] - U[f + V * e + VV * ck];
  }
}

namespace {

// Q from the pair differences Up of U and an exactly antisymmetric T: the
// pairs i < j are formed (each element the same sum as over all (i, j)) and
// copied with their signs, as Q is antisymmetric in (i, j) with T.
void contract_vvvo_pairs(const double* Up, const double* T, double* Q, so_dims d) {
  const int nv = d.nv, no = d.no;
  const i64 pv = i64(nv) * (nv - 1) / 2, K = d.vo(), V = nv, VV = d.vv();
  const i64 po = i64(no) * (no - 1) / 2;
  MemDoubles Tp(pv * std::max<i64>(po, 1)), Qp(K * std::max<i64>(po, 1));
  i64 ij = 0;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < j; ++i, ++ij) {
      i64 ef = 0;
      for (int f = 0; f < nv; ++f)
        for (int e = 0; e < f; ++e, ++ef)
          Tp[ef + pv * ij] = T[e + V * f + VV * (i + i64(no) * j)];
    }
  if (po > 0) {
    const SpinClasses s = vo_classes(d), pvc = pair_classes(nv, d.nva),
                      poc = pair_classes(no, d.noa);
    spin_product({Up, true, kVvvoPairsMask, pvc, s}, {Tp.data(), false, kPairsMask, pvc, poc},
                 Qp.data(), K, pv, po, 1.0);
  }
  for (int i = 0; i < no; ++i) {
    double* diagonal = Q + K * (i + i64(no) * i);
    std::fill(diagonal, diagonal + K, 0.0);
  }
  ij = 0;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < j; ++i, ++ij) {
      const double* q = Qp.data() + K * ij;
      double* up = Q + K * (i + i64(no) * j);
      double* lo = Q + K * (j + i64(no) * i);
      for (i64 ck = 0; ck < K; ++ck) {
        up[ck] = q[ck];
        lo[ck] = -q[ck];
      }
    }
}

} // namespace

void so_contract_vvvo_doubles(const double* U, const double* T, double* Q, bool antisymmetric,
                              so_dims d) {
  const i64 pv = i64(d.nv) * (d.nv - 1) / 2;
  if (!antisymmetric || pv == 0) {
    so_contract_leading(U, T, Q, d.vo(), d.vv(), d.oo());
    return;
  }
  const so_vvvo_pairs pairs(U, d);
  contract_vvvo_pairs(pairs.Up.data(), T, Q, d);
}

void so_contract_vvvo_doubles(const so_vvvo_pairs& U, const double* T, double* Q, so_dims d) {
  if (d.nv < 2) {
    // No pairs e < f: every sum is empty.
    std::fill(Q, Q + d.vooo(), 0.0);
    return;
  }
  contract_vvvo_pairs(U.Up.data(), T, Q, d);
}

void so_matmul(const double* A, bool transA, const double* B, bool transB, double* C, i64 m,
               i64 k, i64 n, double alpha, double beta) {
  if (m <= 0 || n <= 0) return;
  if (k <= 0) {
    for (i64 p = 0; p < m * n; ++p) C[p] = beta == 0.0 ? 0.0 : beta * C[p];
    return;
  }
  gemm_doubles_residual(A, transA ? -1 : 1, B, transB ? -1 : 1, C, m, k, n, alpha, beta);
}

void so_contract_leading(const double* A, const double* B, double* C, i64 p, i64 r, i64 q) {
  if (p <= 0 || q <= 0) return;
  if (r <= 0) {
    for (i64 k = 0; k < p * q; ++k) C[k] = 0.0;
    return;
  }
  gemm_doubles_residual(A, -1, B, 1, C, p, r, q, 1.0, 0.0);
}

void so_contract_vovo_copies(const double* A, const double* B, double* C, so_dims d) {
  const i64 K = d.vo();
  if (K == 0) return;
  const SpinClasses s = vo_classes(d);
  spin_product({A, true, kPairMask, s, s}, {B, false, kPairMask, s, s}, C, K, K, K, 1.0);
}

void so_contract_vovo_vooo_copies(const double* A, const double* B, double* C, so_dims d) {
  const i64 K = d.vo(), OO = d.oo();
  if (K == 0 || OO == 0) return;
  const SpinClasses s = vo_classes(d), o = oo_classes(d);
  spin_product({A, true, kPairMask, s, s}, {B, false, kPairMask, s, o}, C, K, K, OO, 1.0);
}

void so_contract_oovo_copies(const double* A, const double* B, double* C, so_dims d) {
  const i64 K = d.vo(), OO = d.oo();
  if (K == 0) return;
  const SpinClasses s = vo_classes(d), o = oo_classes(d);
  spin_product({A, true, kPairMask, o, s}, {B, false, kRingMask, o, s}, C, K, OO, K, 1.0);
}

void so_contract_leading_blocks(const double* A, const double* B, double* C, i64 p, i64 r,
                                i64 q, i64 n, double x) {
  if (p <= 0 || q <= 0) return;
  std::fill(C, C + p * q, 0.0);
  if (r <= 0) return;
  for (i64 b = 0; b < n; ++b) gemm_doubles_residual(A + r * p * b, -1, B + r * q * b, 1, C, p, r, q, x, 1.0);
}

void so_t2_residual_from_t4(double* R2, const double* T4, const double* V, so_dims d) {
  const i64 M = d.vvoo(), VV = d.vv(), OO = d.oo();
  if (M == 0) return;
  MemDoubles S(M);
  // T4 at (ab, cd, ij, nm) = ab + VV (cd + VV (ij + OO nm)); V at cd + VV nm.
  for (i64 ij = 0; ij < OO; ++ij)
    for (i64 ab = 0; ab < VV; ++ab) {
      double s = 0.0;
      for (i64 nm = 0; nm < OO; ++nm) {
        const double* t = T4 + ab + VV * VV * (ij + OO * nm);
        const double* v = V + VV * nm;
        for (i64 cd = 0; cd < VV; ++cd) s += t[VV * cd] * v[cd];
      }
      S[ab + VV * ij] = 0.25 * s;
    }
  visit_add(R2, S.data(), d);
}

} // namespace talvero

namespace talvero {

namespace {

template <class Source>
void t1_from_t3_into(double* R1, const Source& T3, const double* W, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  // T3(a,e,c,i,l,k) = T3(e,c,a,l,k,i), read along (e,c).
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l) {
          const so_t3_row r = T3.at(0, 0, a, l, k, i);
          if (r.p) s += r.s * so_dot(W + ix.vvoo(0, 0, l, k), r.p, nv * nv);
        }
      R1[ix.vo(a, i)] += 0.25 * s;
    }
}

template <class Source>
void t2_from_t3_into(double* R2, const Source& T3, const double* Fvo, const double* Rvooo,
                     const double* Rvvvo, so_dims d) {
  const int no = d.no, nv = d.nv;
  const i64 M = d.vvoo();
  if (M == 0) return;
  const so_index ix(d);
  const bool spin = T3.spin_exact(d) &&
                    so_spin_exact_all({{Fvo, "vo"}, {Rvooo, "vooo"}, {Rvvvo, "vvvo"}}, d);
  MemDoubles S(M);
  // Blocks over virtual pairs take the Rvvvo sums of each occupied pair as
  // products over the pairs e < f: U(a,b) = sum_m sum_{e<f} T3(e,f,a,m,i,j)
  // (Rvvvo(e,f,b,m) - Rvvvo(f,e,b,m)).
  constexpr bool kPairs = std::is_same_v<Source, so_t3_block_source>;
  std::optional<so_t3_pair_sums_work> ps;
  const double* U = nullptr;
  if constexpr (kPairs) ps.emplace(Rvvvo, *T3.order, d);
  // T3 read along its contiguous first index (or first two) through its
  // antisymmetry: T3(a,b,e,i,j,m) = T3(e,a,b,m,i,j), T3(a,e,f,i,j,m) =
  // T3(e,f,a,m,i,j), T3(e,b,f,i,j,m) = -T3(e,f,b,m,i,j), T3(a,b,e,n,j,m) =
  // T3(e,a,b,n,j,m), T3(a,b,e,i,n,m) = T3(e,a,b,i,n,m). A pair whose virtual
  // and occupied indices hold different numbers of alpha spin orbitals takes
  // zero when every operand conserves spin.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < j; ++i) {
      if constexpr (kPairs) U = ps->of(T3, i, j, spin, d);
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < b; ++a) {
          if (spin && (a < d.nva) + (b < d.nva) != (i < d.noa) + (j < d.noa)) {
            S[ix.vvoo(a, b, i, j)] = 0.0;
            continue;
          }
          double s = 0.0;
          for (int m = 0; m < no; ++m) {
            const so_t3_row r = T3.at(0, a, b, m, i, j);
            if (r.p) s += r.s * so_dot(r.p, Fvo + ix.vo(0, m), nv);
          }
          double u = 0.0;
          if constexpr (kPairs)
            u = U[a + nv * b] - U[b + nv * a];
          else
            u = so_t3_vvvo_exchange_sum(T3, a, b, i, j, Rvvvo, d);
          // T3(e,a,b,n,j,m) and T3(e,a,b,i,n,m) conserve spin for e of one
          // spin only.
          const int rest = -(a < d.nva) - (b < d.nva);
          double w = 0.0;
          for (int m = 0; m < no; ++m)
            for (int n = 0; n < no; ++n) {
              const int mn = rest + (m < d.noa) + (n < d.noa);
              const so_virtual_range e1(spin, mn + (j < d.noa), d), e2(spin, mn + (i < d.noa), d);
              const so_t3_row r1 = T3.at(e1.lo, a, b, n, j, m), r2 = T3.at(e2.lo, a, b, i, n, m);
              const double w1 =
                  r1.p ? r1.s * so_dot(Rvooo + ix.vooo(e1.lo, i, m, n), r1.p, e1.size()) : 0.0;
              const double w2 =
                  r2.p ? r2.s * so_dot(r2.p, Rvooo + ix.vooo(e2.lo, j, m, n), e2.size()) : 0.0;
              w += w1 + w2;
            }
          S[ix.vvoo(a, b, i, j)] = s + 0.5 * u - 0.5 * w;
        }
    }
  visit_add(R2, S.data(), d);
}

} // namespace

void so_t1_residual_from_t3(double* R1, const double* T3, const double* W, so_dims d) {
  t1_from_t3_into(R1, so_t3_full_source(T3, d), W, d);
}

void so_t1_packed_residual_from_t3(double* R1, const so_t3_block_source& T3, const double* W,
                                   so_dims d) {
  t1_from_t3_into(R1, T3, W, d);
}

void so_t2_residual_from_t3(double* R2, const double* T3, const double* Fvo, const double* Rvooo,
                            const double* Rvvvo, so_dims d) {
  t2_from_t3_into(R2, so_t3_full_source(T3, d), Fvo, Rvooo, Rvvvo, d);
}

void so_t2_packed_residual_from_t3(double* R2, const so_t3_block_source& T3, const double* Fvo,
                                   const double* Rvooo, const double* Rvvvo, so_dims d) {
  t2_from_t3_into(R2, T3, Fvo, Rvooo, Rvvvo, d);
}

} // namespace talvero
