// Full-basis contraction kernels: plain loops over contiguous rows, the
// four-index kernels one index at a time through n^3, n^2 and n
// intermediates of one memory-stack block.
#include "correlation/model_methods/full_basis_kernels.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"

#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {

namespace {

using i64 = std::int64_t;

void axpy_full_basis_kernels(double* y, const double* x, i64 n, double a) {
  for (i64 k = 0; k < n; ++k) y[k] += a * x[k];
}

double dot_full_basis_kernels(const double* x, const double* y, i64 n) {
  double s = 0.0;
  for (i64 k = 0; k < n; ++k) s += x[k] * y[k];
  return s;
}

// R(q, r, s) = sum_p c[p] W(p, q, r, s) for one row c of the first
// coefficient set; W antisymmetrised in (q, s) when anti is set.
void first_index(double* R, double* R1, const double* V, const double* c, int n, bool anti) {
  // V is stored with p slowest, so each p owns a contiguous block of n^3 values and the
  // contraction is a sum of scaled blocks.
  const i64 n3 = i64(n) * n * n;
  std::fill(R1, R1 + n3, 0.0);
  for (int p = 0; p < n; ++p)
    if (c[p] != 0.0) axpy_full_basis_kernels(R1, V + p * n3, n3, c[p]);
  // Without antisymmetrisation the sum is just copied, so callers find the result in R either way
  // and may treat R1 as scratch.
  if (!anti) {
    std::copy(R1, R1 + n3, R);
    return;
  }
  const i64 n2 = i64(n) * n;
  // Subtracting the element with q and s exchanged makes R vanish for q = s. It needs the separate
  // source R1, because an update in place would read elements already changed.
  for (int q = 0; q < n; ++q)
    for (int r = 0; r < n; ++r)
      for (int s = 0; s < n; ++s) R[q * n2 + r * n + s] = R1[q * n2 + r * n + s] - R1[s * n2 + r * n + q];
}

} // namespace

// Forms P = X M Y^T with row-major matrices: X is c x a, M is a x a, Y is b x a and P is c x b.
// With acc = 0 each row of P is cleared first, otherwise the product is added to what P holds.
void mcm_matrix_triple_product(double* P, const double* M, const double* Y, const double* X,
                               int a, int b, int c, int acc) {
  for (int i = 0; i < c; ++i) {
    double* row = P + i64(i) * b;
    if (acc == 0) std::fill(row, row + b, 0.0);
    for (int j = 0; j < a; ++j) {
      double s = 0.0;
      for (int k = 0; k < a; ++k) s += X[i64(i) * a + k] * M[i64(k) * a + j];
      for (int l = 0; l < b; ++l) row[l] += Y[i64(l) * a + j] * s;
    }
  }
}

// Adds B^T X A to the a x a matrix P, where B is c x a, X is c x b and A is b x a, and then
// symmetrises P.
void mcm_symmetric_product_add(const double* X, double* P, const double* A, const double* B,
                               int a, int b, int c) {
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < b; ++j) {
      double s = 0.0;
      for (int k = 0; k < c; ++k) s += B[i64(k) * a + i] * X[i64(k) * b + j];
      axpy_full_basis_kernels(P + i64(i) * a, A + i64(j) * a, a, s);
    }
  // The averaging covers all of P, including what it held on entry, not just the new product: a
  // pair of elements 1 and 3 becomes 2 and 2.
  for (int i = 0; i < a; ++i)
    for (int l = 0; l < i; ++l) {
      const double m = 0.5 * (P[i64(i) * a + l] + P[i64(l) * a + i]);
      P[i64(i) * a + l] = P[i64(l) * a + i] = m;
    }
}

// Adds the derivatives of the sum of X(i, l) (B M A^T)(i, l), with X as a fixed weight. P receives
// the derivative by A and Q the one by B, in the shapes of A and B. Both are added to, so the
// caller sets their starting values.
void mcm_triple_product_gradient(const double* X, const double* M, const double* A,
                                 const double* B, double* P, double* Q, int a, int b, int c) {
  for (int i = 0; i < c; ++i)
    for (int j = 0; j < a; ++j) {
      // s1 is an element of B M and s2 one of X A; each is the part of the product that remains
      // when the factor being differentiated is taken out.
      double s1 = 0.0;
      for (int k = 0; k < a; ++k) s1 += B[i64(i) * a + k] * M[i64(k) * a + j];
      for (int l = 0; l < b; ++l) P[i64(l) * a + j] += X[i64(i) * b + l] * s1;
      double s2 = 0.0;
      for (int l = 0; l < b; ++l) s2 += X[i64(i) * b + l] * A[i64(l) * a + j];
      for (int k = 0; k < a; ++k) Q[i64(i) * a + k] += M[i64(k) * a + j] * s2;
    }
}

// Adds x times the sum over kl of D(kl) V(kl, ij) to J(ij). The summed pair is the slow one of V,
// so each density element scales one contiguous row of n^2 values, and zero elements are passed
// over.
void mcm_coulomb_contract(double* J, const double* D, const double* V, int n, double x) {
  const i64 n2 = i64(n) * n;
  for (i64 kl = 0; kl < n2; ++kl)
    if (D[kl] != 0.0) axpy_full_basis_kernels(J, V + kl * n2, n2, x * D[kl]);
}

// Subtracts x times the sum over k and l of D(k, l) V(i, l, k, j) from K(i, j). The minus sign is
// part of the kernel, so a positive x lowers K.
void mcm_exchange_contract(double* K, const double* D, const double* V, int n, double x) {
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < n; ++l)
      for (int k = 0; k < n; ++k) {
        const double d = D[i64(k) * n + l];
        if (d != 0.0) axpy_full_basis_kernels(K + i64(i) * n, V + i * n3 + l * n2 + i64(k) * n, n, -x * d);
      }
}

// Adds the four-index weight x/2 (D1(kl) D2(ij) + D2(kl) D1(ij)), the product of the two densities
// made symmetric under exchange of the pairs. With D1 = D2 = D it reduces to x D(kl) D(ij).
void mcm_coulomb_density_add(const double* D1, const double* D2, double* P, int n, double x) {
  const i64 n2 = i64(n) * n;
  for (i64 kl = 0; kl < n2; ++kl) {
    double* row = P + kl * n2;
    const double a = 0.5 * x * D1[kl], b = 0.5 * x * D2[kl];
    for (i64 ij = 0; ij < n2; ++ij) row[ij] += a * D2[ij] + b * D1[ij];
  }
}

// The exchange counterpart places D(k, l) D(i, j) at V's position (i, l, k, j) and subtracts it,
// with the same index order and sign as the exchange contraction. Summed against V, it therefore
// gives the energy of that contraction with the two densities averaged over their roles.
void mcm_exchange_density_add(const double* D1, const double* D2, double* P, int n, double x) {
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < n; ++l)
      for (int k = 0; k < n; ++k) {
        double* row = P + i * n3 + l * n2 + i64(k) * n;
        const double a = 0.5 * x * D1[i64(k) * n + l], b = 0.5 * x * D2[i64(k) * n + l];
        const double* d2 = D2 + i64(i) * n;
        const double* d1 = D1 + i64(i) * n;
        for (int j = 0; j < n; ++j) row[j] -= a * d2[j] + b * d1[j];
      }
}

namespace {

// S (n x n) := R (n^3, first index already taken) contracted with c3 over
// its third index in the physicists' order, over its second in the
// chemists' order.
void contract_third_index(double* S, const double* R, const double* c3, int n, bool chem) {
  const i64 n2 = i64(n) * n;
  std::fill(S, S + n2, 0.0);
  // The physicists' order leaves S(q, s), the chemists' order S(r, s). In both cases s stays the
  // fast index, so the later steps with C2 and C1 need not know which order was used.
  if (!chem) {
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        if (c3[r] != 0.0) axpy_full_basis_kernels(S + i64(q) * n, R + q * n2 + i64(r) * n, n, c3[r]);
  } else {
    for (int q = 0; q < n; ++q)
      if (c3[q] != 0.0) axpy_full_basis_kernels(S, R + q * n2, n2, c3[q]);
  }
}

// The contractions of one block of mcm_transform_4index behind the first:
// R the first intermediate of row i4, S and t work space.
void transform_rest(double* T, const double* R, double* S, double* t, const double* C1,
                    const double* C2, const double* C3, int n, int d1, int d2, int d3, int i4,
                    bool chem, int acc) {
  // S depends on i3 but not on i2 and is formed once per row of C3, then shared by all rows of C2.
  for (int i3 = 0; i3 < d3; ++i3) {
    const double* c3 = C3 + i64(i3) * n;
    // S(x, s): x the index left for C2.
    contract_third_index(S, R, c3, n, chem);
    for (int i2 = 0; i2 < d2; ++i2) {
      const double* c2 = C2 + i64(i2) * n;
      std::fill(t, t + n, 0.0);
      for (int x = 0; x < n; ++x)
        if (c2[x] != 0.0) axpy_full_basis_kernels(t, S + i64(x) * n, n, c2[x]);
      // The index i1 runs fastest and i4 slowest in T. With d1 = 2, d2 = 3 and d3 = 4, the row i4
      // = 1, i3 = 2, i2 = 1 starts at ((1 * 4 + 2) * 3 + 1) * 2 = 38.
      double* out = T + ((i64(i4) * d3 + i3) * d2 + i2) * d1;
      for (int i1 = 0; i1 < d1; ++i1) {
        const double e = dot_full_basis_kernels(C1 + i64(i1) * n, t, n);
        out[i1] = acc == 0 ? e : out[i1] + e;
      }
    }
  }
}

// transform_rest (flags bit 1 clear, acc 0) by blocked products: for each
// q the (s, r) matrix of R times C3 gives S for every row of C3 at once;
// then t = S C2 and the block rows C1^T t.
void transform_rest_blocked(const mcm_transform_target& b, const double* R, int n, int i4) {
  const i64 n2 = i64(n) * n;
  MemDoubles work(i64(n) * b.d3 + n2 * b.d3 + i64(n) * b.d2);
  double* Oq = work.data();
  double* SS = Oq + i64(n) * b.d3;
  double* tb = SS + n2 * b.d3;
  for (int q = 0; q < n; ++q) {
    // Read column-major, the block of one q is the matrix (s, r), and the rows of C3 serve as
    // columns. The product thus sums over r, which is the physicists' order and the one this
    // routine handles.
    mat_mult_blocked(R + q * n2, b.C3, Oq, n, n, b.d3, 1.0, 0.0, 1, 1, 1);
    // Column i3 of the product becomes column q of the n x n matrix kept for that i3. After the
    // loop over q each such matrix is complete as (s, q), ready for the product with C2.
    for (int i3 = 0; i3 < b.d3; ++i3)
      std::copy(Oq + i64(n) * i3, Oq + i64(n) * (i3 + 1), SS + n * (q + i64(n) * i3));
  }
  for (int i3 = 0; i3 < b.d3; ++i3) {
    mat_mult_blocked(SS + n2 * i3, b.C2, tb, n, n, b.d2, 1.0, 0.0, 1, 1, 1);
    double* out = b.T + (i64(i4) * b.d3 + i3) * b.d2 * b.d1;
    // The result is d1 x d2 column-major, which is exactly T's layout with i1 fastest. The zero
    // factor on the old contents means the block is overwritten.
    mat_mult_blocked(b.C1, tb, out, b.d1, n, b.d2, 1.0, 0.0, -1, 1, 1);
  }
}

} // namespace

// Bit 1 of flags antisymmetrises V in q and s, and bit 2 selects the chemists' order; flags = 3
// asks for both. C4 acts on p and C1 on s throughout, while C3 and C2 take r and q, or q and r in
// the chemists' order. If any dimension is zero, T is left as it was, even with acc = 0.
void mcm_transform_4index(double* T, const double* V, const double* C1, const double* C2,
                          const double* C3, const double* C4, int n, int d1, int d2, int d3,
                          int d4, int flags, int acc) {
  if (d1 <= 0 || d2 <= 0 || d3 <= 0 || d4 <= 0) return;
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  const bool anti = (flags & 1) != 0, chem = (flags & 2) != 0;
  MemDoubles work(2 * n3 + n2 + n);
  double* R = work.data();
  double* R1 = R + n3;
  double* S = R1 + n3;
  double* t = S + n2;
  for (int i4 = 0; i4 < d4; ++i4) {
    first_index(R, R1, V, C4 + i64(i4) * n, n, anti);
    transform_rest(T, R, S, t, C1, C2, C3, n, d1, d2, d3, i4, chem, acc);
  }
}

// Serves several targets that share V and C4, so the step that runs over all n^4 elements of V is
// done once for all of them. Each target's T is overwritten; there is no accumulating form here.
void mcm_transform_4index_shared(std::span<const mcm_transform_target> targets, const double* V,
                                 const double* C4, int n, int d4, int flags) {
  if (d4 <= 0 || targets.empty()) return;
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  const bool anti = (flags & 1) != 0, chem = (flags & 2) != 0;
  // The first contraction of a run of rows of C4 at once, as one blocked
  // product (V as n^3 x n, column-major, times the run of rows); the run
  // bounds the intermediate to 16 n^3 doubles.
  const int run = std::min(d4, 16);
  MemDoubles work(i64(run) * n3 + n3 + n2 + n);
  double* R1 = work.data();
  double* R = R1 + i64(run) * n3;
  double* S = R + n3;
  double* t = S + n2;
  for (int i0 = 0; i0 < d4; i0 += run) {
    // The last run may be shorter: d4 = 40 is handled as 16, 16 and 8 rows.
    const int rows = std::min(run, d4 - i0);
    mat_mult_blocked(V, C4 + i64(i0) * n, R1, int(n3), n, rows, 1.0, 0.0, 1, 1, 1);
    for (int k = 0; k < rows; ++k) {
      // R is rebuilt for each row of C4 and then read by all targets, so the target routines must
      // leave it unchanged.
      const double* r1 = R1 + i64(k) * n3;
      if (!anti) {
        std::copy(r1, r1 + n3, R);
      } else {
        for (int q = 0; q < n; ++q)
          for (int r = 0; r < n; ++r)
            for (int s2 = 0; s2 < n; ++s2)
              R[q * n2 + r * n + s2] = r1[q * n2 + r * n + s2] - r1[s2 * n2 + r * n + q];
      }
      for (const mcm_transform_target& b : targets)
        if (b.d1 > 0 && b.d2 > 0 && b.d3 > 0) {
          // The chemists' order goes through the plain loops, because the blocked routine sums C3
          // over r.
          if (chem)
            transform_rest(b.T, R, S, t, b.C1, b.C2, b.C3, n, b.d1, b.d2, b.d3, i0 + k, chem, 0);
          else
            transform_rest_blocked(b, R, n, i0 + k);
        }
    }
  }
}

// Here T is a weight on the transformed integrals, and G1 to G4 receive the derivatives of the
// weighted sum with respect to the four coefficient sets. Each i4 runs the transformation forwards
// to get R, S and t, then carries the weight back through tb, Sb and Rb. The gradients are added
// to, so the caller sets their starting values.
void mcm_transform_4index_gradient(const double* T, const double* V, const double* C1,
                                   const double* C2, const double* C3, const double* C4,
                                   double* G1, double* G2, double* G3, double* G4, int n, int d1,
                                   int d2, int d3, int d4, int flags) {
  if (d1 <= 0 || d2 <= 0 || d3 <= 0 || d4 <= 0) return;
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  const bool anti = (flags & 1) != 0, chem = (flags & 2) != 0;
  MemDoubles work(3 * n3 + 2 * n2 + 2 * n);
  double* R = work.data();  // forward intermediates of one i4 ...
  double* Rb = R + n3;      // ... and the weight pulled back to them
  double* R1 = Rb + n3;
  double* S = R1 + n3;
  double* Sb = S + n2;
  double* t = Sb + n2;
  double* tb = t + n;
  for (int i4 = 0; i4 < d4; ++i4) {
    first_index(R, R1, V, C4 + i64(i4) * n, n, anti);
    std::fill(Rb, Rb + n3, 0.0);
    for (int i3 = 0; i3 < d3; ++i3) {
      const double* c3 = C3 + i64(i3) * n;
      contract_third_index(S, R, c3, n, chem);
      std::fill(Sb, Sb + n2, 0.0);
      for (int i2 = 0; i2 < d2; ++i2) {
        const double* c2 = C2 + i64(i2) * n;
        const double* w = T + ((i64(i4) * d3 + i3) * d2 + i2) * d1;
        std::fill(t, t + n, 0.0);
        for (int x = 0; x < n; ++x)
          if (c2[x] != 0.0) axpy_full_basis_kernels(t, S + i64(x) * n, n, c2[x]);
        std::fill(tb, tb + n, 0.0);
        for (int i1 = 0; i1 < d1; ++i1) {
          if (w[i1] == 0.0) continue;
          // t is the integral with all but the last index contracted, so it is the derivative by a
          // row of C1. The same weight times C1 gives tb, the weight seen one step earlier.
          axpy_full_basis_kernels(G1 + i64(i1) * n, t, n, w[i1]);
          axpy_full_basis_kernels(tb, C1 + i64(i1) * n, n, w[i1]);
        }
        double* g2 = G2 + i64(i2) * n;
        // This sum runs over all x, even where c2[x] is zero: the derivative by a coefficient does
        // not vanish with the coefficient. The test for zero belongs to the pull-back into Sb,
        // which does carry the factor c2[x].
        for (int x = 0; x < n; ++x) g2[x] += dot_full_basis_kernels(S + i64(x) * n, tb, n);
        for (int x = 0; x < n; ++x)
          if (c2[x] != 0.0) axpy_full_basis_kernels(Sb + i64(x) * n, tb, n, c2[x]);
      }
      double* g3 = G3 + i64(i3) * n;
      if (!chem) {
        for (int q = 0; q < n; ++q)
          for (int r = 0; r < n; ++r) {
            // Like Sb before it, the gradient of C3 is taken for every r, with the test for zero
            // confined to the pull-back into Rb.
            g3[r] += dot_full_basis_kernels(R + q * n2 + i64(r) * n, Sb + i64(q) * n, n);
            if (c3[r] != 0.0) axpy_full_basis_kernels(Rb + q * n2 + i64(r) * n, Sb + i64(q) * n, n, c3[r]);
          }
      } else {
        for (int q = 0; q < n; ++q) {
          g3[q] += dot_full_basis_kernels(R + q * n2, Sb, n2);
          if (c3[q] != 0.0) axpy_full_basis_kernels(Rb + q * n2, Sb, n2, c3[q]);
        }
      }
    }
    // G4[i4][p] += sum_qrs W(p, q, r, s) Rb(q, r, s).
    if (anti) {
      // Instead of antisymmetrising V again, the exchange of q and s is moved onto the weight,
      // which gives the same sum. R1 is free to hold the result because the forward step of this
      // i4 is finished with it.
      std::copy(Rb, Rb + n3, R1);
      for (int q = 0; q < n; ++q)
        for (int r = 0; r < n; ++r)
          for (int s = 0; s < n; ++s) R1[q * n2 + i64(r) * n + s] -= Rb[s * n2 + i64(r) * n + q];
    }
    const double* weight = anti ? R1 : Rb;
    double* g4 = G4 + i64(i4) * n;
    for (int p = 0; p < n; ++p) g4[p] += dot_full_basis_kernels(V + p * n3, weight, n3);
  }
}

// Replaces each element of the n^4 array by the mean over the index exchanges within the pairs pq
// and rs and between the pairs. The loops visit pairs with q <= p and s <= r, the second pair not
// beyond the first, so each set of equivalent elements is handled once.
void mcm_symmetrise_eightfold(double* P, int n) {
  const i64 N = n;
  auto at = [N](i64 p, i64 q, i64 r, i64 s) { return ((p * N + q) * N + r) * N + s; };
  for (i64 p = 0; p < N; ++p)
    for (i64 q = 0; q <= p; ++q)
      for (i64 r = 0; r <= p; ++r)
        for (i64 s = 0; s <= (r == p ? q : r); ++s) {
          const i64 pos[8] = {at(p, q, r, s), at(q, p, r, s), at(p, q, s, r), at(q, p, s, r),
                              at(r, s, p, q), at(s, r, p, q), at(r, s, q, p), at(s, r, q, p)};
          // Each distinct position occurs equally often among the eight,
          // so the plain mean of the eight is the mean over the orbit.
          double m = 0.0;
          // All eight values are read before any is written. For (1, 0, 0, 0) four distinct places
          // occur twice each: the values 4, 0, 0, 0 sum to 8 and become 1 each, which keeps their
          // total of 4.
          for (i64 k : pos) m += P[k];
          m *= 0.125;
          for (i64 k : pos) P[k] = m;
        }
}

// The transpose of the forward transformation: it spreads the weights T over the full basis and
// adds them to P, with the same meaning of flag bits 1 and 2. P is not cleared, so contributions
// from several calls can be collected in it.
void mcm_back_transform_4index(const double* T, double* P, const double* C1, const double* C2,
                               const double* C3, const double* C4, int n, int d1, int d2,
                               int d3, int d4, int flags) {
  const i64 n2 = i64(n) * n, n3 = n2 * n;
  const bool anti = (flags & 1) != 0, chem = (flags & 2) != 0;
  if (d1 > 0 && d2 > 0 && d3 > 0 && d4 > 0) {
    MemDoubles work(n3 + n2 + n);
    double* R = work.data();
    double* S = R + n3;
    double* t = S + n2;
    for (int i4 = 0; i4 < d4; ++i4) {
      std::fill(R, R + n3, 0.0);
      for (int i3 = 0; i3 < d3; ++i3) {
        std::fill(S, S + n2, 0.0);
        for (int i2 = 0; i2 < d2; ++i2) {
          // The weights are read in the layout the forward transformation writes, and the indices
          // are expanded in the opposite order, from C1 up to C4.
          const double* w = T + ((i64(i4) * d3 + i3) * d2 + i2) * d1;
          std::fill(t, t + n, 0.0);
          for (int i1 = 0; i1 < d1; ++i1)
            if (w[i1] != 0.0) axpy_full_basis_kernels(t, C1 + i64(i1) * n, n, w[i1]);
          const double* c2 = C2 + i64(i2) * n;
          for (int x = 0; x < n; ++x)
            if (c2[x] != 0.0) axpy_full_basis_kernels(S + i64(x) * n, t, n, c2[x]);
        }
        const double* c3 = C3 + i64(i3) * n;
        // The branch mirrors the forward contraction: c3 spreads S over r in the physicists' order
        // and over q in the chemists' order.
        if (!chem) {
          for (int q = 0; q < n; ++q)
            for (int r = 0; r < n; ++r)
              if (c3[r] != 0.0) axpy_full_basis_kernels(R + q * n2 + i64(r) * n, S + i64(q) * n, n, c3[r]);
        } else {
          for (int q = 0; q < n; ++q)
            if (c3[q] != 0.0) axpy_full_basis_kernels(R + q * n2, S, n2, c3[q]);
        }
      }
      const double* c4 = C4 + i64(i4) * n;
      for (int p = 0; p < n; ++p) {
        // Both the direct and the exchanged contribution carry the factor c4[p], so a zero
        // coefficient lets the whole block be passed over.
        if (c4[p] == 0.0) continue;
        axpy_full_basis_kernels(P + p * n3, R, n3, c4[p]);
        // The forward step subtracts the element with q and s exchanged, so its transpose adds R
        // at (p, q, r, s) and subtracts it at (p, s, r, q).
        if (anti)
          for (int q = 0; q < n; ++q)
            for (int r = 0; r < n; ++r)
              for (int s = 0; s < n; ++s)
                P[p * n3 + s * n2 + i64(r) * n + q] -= c4[p] * R[q * n2 + i64(r) * n + s];
      }
    }
  }
  // This step stands outside the test for empty dimensions, so an empty block still symmetrises P.
  // It averages everything collected so far; bit 4 puts it off, for instance until the last of
  // several calls.
  if ((flags & 4) == 0) mcm_symmetrise_eightfold(P, n);
}

} // namespace talvero
