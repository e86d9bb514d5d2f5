// Closed-shell ionised-state products over one-hole and two-hole-one-
// particle amplitudes: the configuration-interaction blocks and the terms
// through the ground-state singles and doubles. Plain loop nests; the
// intermediates are built once per call so that each output element costs
// O(o + v).
#include "correlation/incore_kernels/ionised_sigma.hpp"

#include "runtime/memory_stack.hpp"

#include <cstddef>
#include <cstdint>

namespace talvero {

namespace {

using std::size_t;

// Extents are converted to size_t once, so offsets are formed in that type and cannot overflow int
// for large o and v.
struct ix {
  size_t o, v;
  ix(int o_, int v_) : o(size_t(o_)), v(size_t(v_)) {}
  size_t ov(size_t i, size_t a) const { return i * v + a; }
  size_t oo(size_t i, size_t j) const { return i * o + j; }
  size_t vv(size_t a, size_t b) const { return a * v + b; }
  size_t h2(size_t i, size_t j, size_t a) const { return (i * o + j) * v + a; }
  size_t oovv(size_t i, size_t j, size_t a, size_t b) const { return ((i * o + j) * v + a) * v + b; }
  size_t ovov(size_t i, size_t a, size_t j, size_t b) const { return ((i * v + a) * o + j) * v + b; }
  size_t oooo(size_t i, size_t j, size_t k, size_t l) const { return ((i * o + j) * o + k) * o + l; }
  size_t ooov(size_t i, size_t j, size_t k, size_t a) const { return ((i * o + j) * o + k) * v + a; }
  size_t ovvv(size_t i, size_t a, size_t b, size_t c) const { return ((i * v + a) * v + b) * v + c; }
};

// 2 X[i][j][a] - X[j][i][a].
inline double xt(const double* X, const ix& n, size_t i, size_t j, size_t a) {
  // For i = j this is simply X[i][i][a].
  return 2.0 * X[n.h2(i, j, a)] - X[n.h2(j, i, a)];
}
// 2 Y[i][j][a][b] - Y[i][j][b][a].
inline double yt(const double* Y, const ix& n, size_t i, size_t j, size_t a, size_t b) {
  return 2.0 * Y[n.oovv(i, j, a, b)] - Y[n.oovv(i, j, b, a)];
}

} // namespace

// Packs the lower triangle row by row, so element (2, 1) lands at 2 * 3 / 2 + 1 = 4. The sign is
// flipped to match ick_1h_residual_1h, which subtracts M times the vector. Elements of M above the
// diagonal are never read, so the packed form represents M only when M is symmetric.
void ick_1h_matrix_packed(double* P, const double* M, int o) {
  for (int i = 0; i < o; ++i)
    for (int j = 0; j <= i; ++j) P[size_t(i) * (i + 1) / 2 + j] = -M[size_t(i) * o + j];
}

// R1h and X1h must be different arrays, since every X1h[j] is read again after R1h[i] has been
// updated.
void ick_1h_residual_1h(double* R1h, const double* X1h, const double* M, int o) {
  for (int i = 0; i < o; ++i) {
    double s = 0.0;
    for (int j = 0; j < o; ++j) s += M[size_t(i) * o + j] * X1h[j];
    R1h[i] -= s;
  }
}

// This is the transpose of ick_2h1p_residual_from_1h when the two-hole-one-particle side is
// contracted through the spin-adapted combination. Both use the same elements Fvo[j][e] and
// Rvooo[k][j][i][e], so a changed sign or index order in one must be matched in the other to keep
// that relation.
void ick_1h_residual_from_2h1p(double* R1h, const double* X2h1p, const double* Fvo,
                               const double* Rvooo, int o, int v) {
  const ix n(o, v);
  for (size_t i = 0; i < n.o; ++i) {
    double s = 0.0;
    for (size_t j = 0; j < n.o; ++j)
      for (size_t e = 0; e < n.v; ++e) s += xt(X2h1p, n, i, j, e) * Fvo[n.ov(j, e)];
    double t = 0.0;
    for (size_t k = 0; k < n.o; ++k)
      for (size_t j = 0; j < n.o; ++j)
        for (size_t e = 0; e < n.v; ++e) t += Rvooo[n.ooov(k, j, i, e)] * xt(X2h1p, n, k, j, e);
    R1h[i] += s;
    R1h[i] -= t;
  }
}

void ick_2h1p_residual_from_1h(double* R2h1p, const double* X1h, const double* Fvo,
                               const double* Rvooo, int o, int v) {
  const ix n(o, v);
  for (size_t i = 0; i < n.o; ++i)
    for (size_t j = 0; j < n.o; ++j)
      for (size_t e = 0; e < n.v; ++e) {
        double s = 0.0;
        // The hole l of the one-hole vector takes the third index of Rvooo; i and j keep the order
        // they have in the result.
        for (size_t l = 0; l < n.o; ++l) s += Rvooo[n.ooov(i, j, l, e)] * X1h[l];
        R2h1p[n.h2(i, j, e)] += X1h[i] * Fvo[n.ov(j, e)] - s;
      }
}

// Adds the Fock terms, the hole-particle terms and the hole-hole term in turn for one element. X
// must be separate from R2h1p, because each element reads X at many other positions.
void ick_2h1p_residual_2h1p_linear(double* R2h1p, const double* X, const double* Foo,
                                   const double* Fvv, const double* Roooo, const double* Rvovo,
                                   const double* Rvvoo, int o, int v) {
  const ix n(o, v);
  for (size_t i = 0; i < n.o; ++i)
    for (size_t j = 0; j < n.o; ++j)
      for (size_t a = 0; a < n.v; ++a) {
        double s = 0.0;
        for (size_t e = 0; e < n.v; ++e) s += X[n.h2(i, j, e)] * Fvv[n.vv(e, a)];
        // Each hole of the pair is replaced in turn by l, with a minus sign; the virtual Fock term
        // above has a plus sign.
        for (size_t l = 0; l < n.o; ++l)
          s -= Foo[n.oo(l, j)] * X[n.h2(i, l, a)] + Foo[n.oo(l, i)] * X[n.h2(l, j, a)];
        for (size_t l = 0; l < n.o; ++l)
          for (size_t e = 0; e < n.v; ++e)
            s += xt(X, n, i, l, e) * Rvvoo[n.oovv(j, l, a, e)] -
                 Rvovo[n.ovov(l, a, j, e)] * X[n.h2(i, l, e)] -
                 Rvovo[n.ovov(l, a, i, e)] * X[n.h2(l, j, e)];
        for (size_t l = 0; l < n.o; ++l)
          for (size_t m = 0; m < n.o; ++m) s += X[n.h2(l, m, a)] * Roooo[n.oooo(j, i, m, l)];
        R2h1p[n.h2(i, j, a)] += s;
      }
}

// Folds A and Y into two intermediates that do not depend on the output hole in the way it is
// contracted last: q over one virtual index and P shaped like A. Both are built unscaled, and s is
// applied once when they are added to R1h.
void ick_1h_residual_from_2h1p_t1(double* R1h, const double* A, const double* X,
                                  const double* Y, int o, int v, double s) {
  const ix n(o, v);
  MemDoubles work(std::int64_t(n.o * n.v + n.v));
  double* P = work.data();
  double* q = P + n.o * n.v;
  for (size_t e = 0; e < n.v; ++e) {
    double t = 0.0;
    // The holes of X run in the reverse order to those of Y, (k, j) against (j, k), while the
    // adapted form of Y exchanges its virtual indices f and e.
    for (size_t j = 0; j < n.o; ++j)
      for (size_t k = 0; k < n.o; ++k)
        for (size_t f = 0; f < n.v; ++f) t += yt(Y, n, j, k, f, e) * X[n.h2(k, j, f)];
    q[e] = -t;
  }
  for (size_t i = 0; i < n.o; ++i)
    for (size_t e = 0; e < n.v; ++e) {
      double t = 0.0;
      // Contracting A with the adapted Y over k and f first leaves an o x v array, so the final
      // sum over j and e needs no further loop over Y.
      for (size_t k = 0; k < n.o; ++k)
        for (size_t f = 0; f < n.v; ++f) t += A[n.ov(k, f)] * yt(Y, n, k, i, f, e);
      P[n.ov(i, e)] = t;
    }
  for (size_t i = 0; i < n.o; ++i) {
    double t = 0.0;
    for (size_t e = 0; e < n.v; ++e) t += q[e] * A[n.ov(i, e)];
    R1h[i] += s * t;
    double u = 0.0;
    for (size_t j = 0; j < n.o; ++j)
      for (size_t e = 0; e < n.v; ++e) u += P[n.ov(j, e)] * xt(X, n, i, j, e);
    R1h[i] += s * u;
  }
}

// Combines a term proportional to X1h with one that mixes its holes. For o = v = 1 with B = 0.5, Y
// = 0.2 and X1h = 1, E is 0.1 and P is -0.2, so the two contributions are 0.1 s and -0.1 s and
// cancel. The minus sign stored in P is therefore essential.
void ick_1h_residual_1h_t2(double* R1h, const double* B, const double* X1h, const double* Y,
                           int o, int v, double s) {
  const ix n(o, v);
  MemDoubles work(std::int64_t(n.o * n.v * n.v));
  double* P = work.data();
  for (size_t i = 0; i < n.o; ++i)
    for (size_t a = 0; a < n.v; ++a)
      for (size_t b = 0; b < n.v; ++b) {
        double t = 0.0;
        // The virtual indices enter as (b, a), so a in P[i][a][b] belongs to hole i and b to the
        // contracted hole l; the later product with B relies on this.
        for (size_t l = 0; l < n.o; ++l) t += yt(Y, n, l, i, b, a) * X1h[l];
        P[(i * n.v + a) * n.v + b] = -t;
      }
  // E is one number for the whole call, the full contraction of B with the adapted Y, and so is
  // computed before the loop over output holes.
  double E = 0.0;
  for (size_t i = 0; i < n.o; ++i)
    for (size_t j = 0; j < n.o; ++j)
      for (size_t a = 0; a < n.v; ++a)
        for (size_t b = 0; b < n.v; ++b) E += B[n.oovv(i, j, a, b)] * yt(Y, n, i, j, a, b);
  for (size_t i = 0; i < n.o; ++i) {
    R1h[i] += s * X1h[i] * E;
    double t = 0.0;
    for (size_t j = 0; j < n.o; ++j)
      for (size_t a = 0; a < n.v; ++a)
        for (size_t b = 0; b < n.v; ++b)
          t += B[n.oovv(j, i, a, b)] * P[(j * n.v + a) * n.v + b];
    R1h[i] += s * t;
  }
}

// Builds the contractions of A with F and W first, then applies them to X. For o = v = 1, in units
// of A F X, the F terms are +2 from g, +1 from p, -2 from the two q terms and -1 from r, which sum
// to zero.
void ick_2h1p_residual_2h1p_t1(double* R2h1p, const double* A, const double* X, const double* F,
                               const double* U, const double* W, int o, int v, double s) {
  (void)U;  // its blocks add nothing (see the header)
  const ix n(o, v);
  MemDoubles work(std::int64_t(n.o + n.o * n.o + 2 * n.v * n.v));
  // The four blocks follow one another in a single allocation: p (o), q (o x o), r (v x v) and Qvv
  // (v x v). The requested size must change with any of them.
  double* p = work.data();
  double* q = p + n.o;
  double* r = q + n.o * n.o;
  double* Qvv = r + n.v * n.v;
  for (size_t i = 0; i < n.o; ++i) {
    double t = 0.0;
    for (size_t j = 0; j < n.o; ++j)
      for (size_t e = 0; e < n.v; ++e) t += F[n.ov(j, e)] * xt(X, n, i, j, e);
    // The stored minus sign is undone by the subtraction of A[k][a] * p[j] below, so this term
    // enters the residual with a plus sign.
    p[i] = -t;
    for (size_t j = 0; j < n.o; ++j) {
      double u = 0.0;
      for (size_t e = 0; e < n.v; ++e) u += A[n.ov(i, e)] * F[n.ov(j, e)];
      q[n.oo(i, j)] = u;
    }
  }
  for (size_t a = 0; a < n.v; ++a)
    for (size_t b = 0; b < n.v; ++b) {
      double t = 0.0;
      for (size_t m = 0; m < n.o; ++m) t += A[n.ov(m, a)] * F[n.ov(m, b)];
      r[n.vv(a, b)] = t;
    }
  // g is twice the trace of q and needs q complete. It multiplies X itself, whereas q and r
  // replace one index of X at a time.
  double g = 0.0;
  for (size_t i = 0; i < n.o; ++i) g += q[n.oo(i, i)];
  g *= 2.0;
  for (size_t b = 0; b < n.v; ++b)
    for (size_t c = 0; c < n.v; ++c) {
      double t = 0.0;
      for (size_t m = 0; m < n.o; ++m)
        for (size_t e = 0; e < n.v; ++e)
          t += A[n.ov(m, e)] * (2.0 * W[n.ovvv(m, b, e, c)] - W[n.ovvv(m, b, c, e)]);
      Qvv[n.vv(b, c)] = t;
    }
  for (size_t j = 0; j < n.o; ++j)
    for (size_t k = 0; k < n.o; ++k)
      for (size_t a = 0; a < n.v; ++a) {
        double t = g * X[n.h2(j, k, a)] - A[n.ov(k, a)] * p[j];
        // q[k][m] replaces the second hole of X and q[j][m] the first. The first index of q comes
        // from A and is the output hole, so q must not be transposed.
        for (size_t m = 0; m < n.o; ++m)
          t -= q[n.oo(k, m)] * X[n.h2(j, m, a)] + q[n.oo(j, m)] * X[n.h2(m, k, a)];
        for (size_t e = 0; e < n.v; ++e) t -= r[n.vv(a, e)] * X[n.h2(j, k, e)];
        R2h1p[n.h2(j, k, a)] += s * t;
      }
  for (size_t j = 0; j < n.o; ++j)
    for (size_t k = 0; k < n.o; ++k)
      for (size_t a = 0; a < n.v; ++a) {
        double t = 0.0;
        for (size_t e = 0; e < n.v; ++e) t += X[n.h2(j, k, e)] * Qvv[n.vv(a, e)];
        R2h1p[n.h2(j, k, a)] += s * t;
      }
}

// Forms contractions with y or X alone first, so that the final loop over i, j, c does not carry
// the sum over the one-hole vector inside its other sums. The work blocks q, r, S, P and p3 have
// sizes v, o v, o^2 v, o^2 v and v^3 in that order.
void ick_2h1p_residual_from_1h_t2(double* R, const double* X, const double* y, const double* Z1,
                                  const double* U, const double* A, int o, int v, double s) {
  const ix n(o, v);
  const size_t oov = n.o * n.o * n.v;
  MemDoubles work(std::int64_t(2 * oov + n.v + n.o * n.v + n.v * n.v * n.v));
  double* q = work.data();
  double* r = q + n.v;
  double* S = r + n.o * n.v;
  double* P = S + oov;
  double* p3 = P + oov;
  for (size_t a = 0; a < n.v; ++a) {
    double t = 0.0;
    for (size_t j = 0; j < n.o; ++j) t += y[j] * Z1[n.ov(j, a)];
    q[a] = t;
    for (size_t b = 0; b < n.v; ++b)
      for (size_t c = 0; c < n.v; ++c) {
        double u = 0.0;
        for (size_t l = 0; l < n.o; ++l) u += y[l] * A[n.ovvv(l, a, b, c)];
        p3[(a * n.v + b) * n.v + c] = u;
      }
  }
  for (size_t i = 0; i < n.o; ++i)
    for (size_t j = 0; j < n.o; ++j)
      for (size_t c = 0; c < n.v; ++c) {
        double t = 0.0, u = 0.0;
        // S contracts y with the first index of U and P with the second. P also carries a minus
        // sign, so its two products later add to the result although they stand in a subtracted
        // sum.
        for (size_t l = 0; l < n.o; ++l) {
          t += y[l] * U[n.ooov(l, i, j, c)];
          u += U[n.ooov(i, l, j, c)] * y[l];
        }
        S[n.h2(i, j, c)] = t;
        P[n.h2(i, j, c)] = -u;
      }
  for (size_t i = 0; i < n.o; ++i)
    for (size_t a = 0; a < n.v; ++a) {
      // r contains no y. It gathers the contractions of X with Z1, A and U into one o x v array,
      // which then enters as an outer product with y[i].
      double t = 0.0;
      for (size_t k = 0; k < n.o; ++k)
        for (size_t e = 0; e < n.v; ++e) t += yt(X, n, k, i, e, a) * Z1[n.ov(k, e)];
      for (size_t k = 0; k < n.o; ++k)
        for (size_t e = 0; e < n.v; ++e)
          for (size_t f = 0; f < n.v; ++f)
            t += X[n.oovv(k, i, e, f)] * (2.0 * A[n.ovvv(k, a, e, f)] - A[n.ovvv(k, a, f, e)]);
      for (size_t k = 0; k < n.o; ++k)
        for (size_t l = 0; l < n.o; ++l)
          for (size_t e = 0; e < n.v; ++e)
            t -= (2.0 * U[n.ooov(k, l, i, e)] - U[n.ooov(l, k, i, e)]) * X[n.oovv(k, l, a, e)];
      r[n.ov(i, a)] = t;
    }
  for (size_t i = 0; i < n.o; ++i)
    for (size_t j = 0; j < n.o; ++j)
      for (size_t c = 0; c < n.v; ++c) {
        double& out = R[n.h2(i, j, c)];
        out += s * y[i] * r[n.ov(j, c)];
        double t = 0.0;
        for (size_t e = 0; e < n.v; ++e) t += q[e] * X[n.oovv(j, i, c, e)];
        // The ov Fock term enters whole (with half of it the product is no
        // longer the transformed Hamiltonian when Fvo is not zero).
        out -= s * t;
        t = 0.0;
        for (size_t e = 0; e < n.v; ++e)
          for (size_t f = 0; f < n.v; ++f)
            t += p3[(c * n.v + e) * n.v + f] * X[n.oovv(j, i, f, e)];
        out -= s * t;
        t = 0.0;
        for (size_t l = 0; l < n.o; ++l)
          for (size_t e = 0; e < n.v; ++e)
            t += S[n.h2(l, i, e)] * yt(X, n, l, j, e, c) + P[n.h2(l, i, e)] * X[n.oovv(l, j, e, c)] +
                 P[n.h2(l, j, e)] * X[n.oovv(l, i, c, e)];
        out -= s * t;
      }
}

namespace {

// The six steps shared by the two bilinear 2h1p kernels: Yv(p, q, e) is the
// 2h1p factor (an array, or the products y[p] T[q][e]); the Gvv, Goo blocks
// and the closing terms differ and come from the caller.
struct bilinear_blocks {
  // Private copies of the extents, so build can run its loops without the index object's fields.
  size_t o, v;
  MemDoubles mem;
  // These point into mem and own nothing. Their order in the constructor and the summed size in
  // the initialiser must agree.
  double *q, *r, *S, *P, *Gvv, *Goo, *p4;
  bilinear_blocks(const ix& n)
      : o(n.o), v(n.v),
        mem(std::int64_t(n.v * n.v * n.v + n.v + 3 * n.o * n.o * n.v + n.v * n.v + n.o * n.o)) {
    q = mem.data();
    r = q + v * v * v;
    S = r + o * o * v;
    P = S + o * o * v;
    Gvv = P + o * o * v;
    Goo = Gvv + v * v;
    p4 = Goo + o * o;
  }
  // Fills q, r, S, P and p4 from one 2h1p factor and Z, and leaves Gvv and Goo untouched. The
  // caller must fill those two before its final loop.
  template <class Yf>
  void build(const ix& n, const Yf& Yv, const double* Z) {
    for (size_t a = 0; a < v; ++a)
      for (size_t b = 0; b < v; ++b)
        for (size_t c = 0; c < v; ++c) {
          double t = 0.0;
          for (size_t l = 0; l < o; ++l)
            for (size_t m = 0; m < o; ++m) t += Yv(l, m, c) * Z[n.oovv(m, l, a, b)];
          q[(a * v + b) * v + c] = -t;
        }
    for (size_t i = 0; i < o; ++i)
      for (size_t j = 0; j < o; ++j)
        for (size_t c = 0; c < v; ++c) {
          double rr = 0.0, ss = 0.0, pp = 0.0;
          for (size_t l = 0; l < o; ++l)
            for (size_t m = 0; m < v; ++m) {
              const double a1 = Z[n.oovv(l, j, c, m)] * Yv(i, l, m);
              const double a2 = Z[n.oovv(l, j, m, c)] * Yv(l, i, m);
              const double a3 = Yv(l, i, m) * Z[n.oovv(l, j, c, m)];
              const double a4 = 2.0 * Yv(i, l, m) * Z[n.oovv(l, j, m, c)];
              // The three sums share the four products, so r equals S + P apart from rounding. For
              // o = v = 1 with the factor and Z equal to 1, r = 1 + 1 - 1 - 2 = -1, S = -1 and P =
              // 0.
              rr += a1 + a2 - a3 - a4;
              ss -= a3;
              pp += a1 + a2 - a4;
            }
          r[n.h2(i, j, c)] = rr;
          S[n.h2(i, j, c)] = ss;
          P[n.h2(i, j, c)] = pp;
        }
    for (size_t c = 0; c < v; ++c) {
      double t = 0.0;
      // Needs S and r finished for every diagonal hole pair; since r is S + P, p4 holds the sum
      // over j of 2 S + P.
      for (size_t j = 0; j < o; ++j) t += S[n.h2(j, j, c)] + r[n.h2(j, j, c)];
      p4[c] = t;
    }
  }
};

} // namespace

// Evaluates the product of X, Y and Z through the shared blocks and two closed contractions of Z
// with X. For o = v = 1, in units of s X Y Z, the six additions to the result are +1, -1, +2, -1,
// -2 and +1 and sum to zero, a quick test of any change to signs or factors.
void ick_2h1p_residual_2h1p_t2(double* R, const double* X, const double* Y, const double* Z,
                               int o, int v, double s) {
  const ix n(o, v);
  bilinear_blocks b(n);
  b.build(n, [&](size_t p, size_t q, size_t e) { return Y[n.h2(p, q, e)]; }, Z);
  for (size_t a = 0; a < n.v; ++a)
    for (size_t c = 0; c < n.v; ++c) {
      double t = 0.0;
      for (size_t k = 0; k < n.o; ++k)
        for (size_t l = 0; l < n.o; ++l)
          for (size_t e = 0; e < n.v; ++e)
            t += 3.0 * Z[n.oovv(k, l, e, a)] * X[n.oovv(k, l, e, c)] +
                 Z[n.oovv(k, l, a, e)] * X[n.oovv(k, l, c, e)] -
                 Z[n.oovv(k, l, a, e)] * X[n.oovv(k, l, e, c)] -
                 Z[n.oovv(k, l, e, a)] * X[n.oovv(k, l, c, e)];
      b.Gvv[n.vv(a, c)] = t;
    }
  double sigma = 0.0;
  for (size_t i = 0; i < n.o; ++i)
    for (size_t j = 0; j < n.o; ++j) {
      double t = 0.0;
      for (size_t k = 0; k < n.o; ++k)
        for (size_t e = 0; e < n.v; ++e)
          for (size_t f = 0; f < n.v; ++f)
            t += Z[n.oovv(k, i, e, f)] * X[n.oovv(k, j, e, f)] +
                 Z[n.oovv(i, k, e, f)] * X[n.oovv(j, k, e, f)] -
                 Z[n.oovv(i, k, f, e)] * X[n.oovv(j, k, e, f)];
      // The factor 2 gives Goo the same normalisation as Gvv, so both take the weight 0.5 below.
      b.Goo[n.oo(i, j)] = 2.0 * t;
      // The trace is taken as soon as each diagonal element is stored; sigma later scales Y
      // itself.
      if (i == j) sigma += b.Goo[n.oo(i, i)];
    }
  for (size_t i = 0; i < n.o; ++i)
    for (size_t j = 0; j < n.o; ++j)
      for (size_t c = 0; c < n.v; ++c) {
        double& out = R[n.h2(i, j, c)];
        double t = 0.0;
        for (size_t e = 0; e < n.v; ++e)
          for (size_t f = 0; f < n.v; ++f)
            t += X[n.oovv(j, i, f, e)] * b.q[(f * n.v + e) * n.v + c];
        out -= s * t;
        t = 0.0;
        for (size_t e = 0; e < n.v; ++e) t += b.p4[e] * X[n.oovv(j, i, c, e)];
        out += 0.5 * s * t;
        t = 0.0;
        for (size_t l = 0; l < n.o; ++l)
          for (size_t m = 0; m < n.v; ++m)
            t += b.P[n.h2(i, l, m)] * X[n.oovv(l, j, c, m)] -
                 X[n.oovv(l, j, m, c)] * b.P[n.h2(i, l, m)] -
                 X[n.oovv(l, i, c, m)] * b.S[n.h2(j, l, m)] -
                 X[n.oovv(j, l, c, m)] * b.r[n.h2(i, l, m)];
        out += s * t;
        t = 0.0;
        for (size_t e = 0; e < n.v; ++e) t += Y[n.h2(i, j, e)] * b.Gvv[n.vv(e, c)];
        out -= 0.5 * s * t;
        t = 0.0;
        for (size_t l = 0; l < n.o; ++l)
          t += Y[n.h2(i, l, c)] * b.Goo[n.oo(l, j)] + Y[n.h2(l, j, c)] * b.Goo[n.oo(l, i)];
        out -= 0.5 * s * t;
        out += 0.5 * s * sigma * Y[n.h2(i, j, c)];
      }
}

// For Z with pair symmetry this equals ick_2h1p_residual_2h1p_t2 with Y[i][j][e] = y[i] T[j][e]
// and X[i][j][a][b] = 2 T[i][a] T[j][b]. The products are formed in the loops instead of being
// stored as arrays, and the factor 2 is carried by the coefficients.
void ick_2h1p_residual_from_1h_t1t1(double* R, const double* T, const double* y,
                                    const double* Z, int o, int v, double s) {
  const ix n(o, v);
  bilinear_blocks b(n);
  // The factor is evaluated on demand from y and T, so no array of o^2 v elements is needed for
  // it.
  b.build(n, [&](size_t p, size_t q, size_t e) { return y[p] * T[n.ov(q, e)]; }, Z);
  for (size_t a = 0; a < n.v; ++a)
    for (size_t c = 0; c < n.v; ++c) {
      double t = 0.0;
      for (size_t k = 0; k < n.o; ++k)
        for (size_t l = 0; l < n.o; ++l)
          for (size_t e = 0; e < n.v; ++e)
            t += T[n.ov(l, e)] * T[n.ov(k, c)] *
                 (2.0 * Z[n.oovv(k, l, a, e)] - Z[n.oovv(k, l, e, a)]);
      // The 4 is the factor 2 of the closed contraction times the 2 from the product form of X;
      // Goo below carries the same 4.
      b.Gvv[n.vv(a, c)] = 4.0 * t;
    }
  double sigma = 0.0;
  for (size_t i = 0; i < n.o; ++i)
    for (size_t j = 0; j < n.o; ++j) {
      double t = 0.0;
      for (size_t k = 0; k < n.o; ++k)
        for (size_t e = 0; e < n.v; ++e)
          for (size_t f = 0; f < n.v; ++f)
            t += T[n.ov(k, e)] * T[n.ov(j, f)] *
                 (2.0 * Z[n.oovv(i, k, f, e)] - Z[n.oovv(i, k, e, f)]);
      b.Goo[n.oo(i, j)] = 4.0 * t;
      if (i == j) sigma += b.Goo[n.oo(i, i)];
    }
  for (size_t i = 0; i < n.o; ++i)
    for (size_t j = 0; j < n.o; ++j)
      for (size_t c = 0; c < n.v; ++c) {
        double& out = R[n.h2(i, j, c)];
        double t = 0.0;
        for (size_t e = 0; e < n.v; ++e)
          for (size_t f = 0; f < n.v; ++f)
            t += T[n.ov(i, e)] * T[n.ov(j, f)] * b.q[(f * n.v + e) * n.v + c];
        // The coefficient is 2 s where the general kernel has s, again from the doubled product;
        // the p4 term likewise has s in place of 0.5 s.
        out -= 2.0 * s * t;
        t = 0.0;
        for (size_t e = 0; e < n.v; ++e) t += b.p4[e] * T[n.ov(i, e)] * T[n.ov(j, c)];
        out += s * t;
        t = 0.0;
        for (size_t l = 0; l < n.o; ++l)
          for (size_t m = 0; m < n.v; ++m)
            t += b.P[n.h2(i, l, m)] * T[n.ov(j, m)] * T[n.ov(l, c)] -
                 T[n.ov(j, c)] * T[n.ov(l, m)] * b.P[n.h2(i, l, m)] -
                 T[n.ov(i, m)] * T[n.ov(l, c)] * b.S[n.h2(j, l, m)] -
                 T[n.ov(j, c)] * T[n.ov(l, m)] * b.r[n.h2(i, l, m)];
        out += 2.0 * s * t;
        t = 0.0;
        // The weight stays at 0.5 here, as in the Goo and sigma terms, because Gvv and Goo already
        // contain the doubling; putting it in twice would break the match with the general kernel.
        for (size_t e = 0; e < n.v; ++e) t += T[n.ov(j, e)] * y[i] * b.Gvv[n.vv(e, c)];
        out -= 0.5 * s * t;
        t = 0.0;
        for (size_t l = 0; l < n.o; ++l)
          t += T[n.ov(l, c)] * y[i] * b.Goo[n.oo(l, j)] + T[n.ov(j, c)] * y[l] * b.Goo[n.oo(l, i)];
        out -= 0.5 * s * t;
        out += 0.5 * s * sigma * y[i] * T[n.ov(j, c)];
      }
}

} // namespace talvero
