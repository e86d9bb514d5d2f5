// Literal contractions of the in-core kernel formulas (included by
// dense_incore_reference.hpp): every sum written out over the full index
// ranges, intermediates formed as plain arrays, no symmetry used. Each
// reference takes the arguments of the kernel of the same name and adds into
// (or, where the kernel overwrites, writes) the same outputs.
#pragma once

#include <vector>

namespace talvero::test::dense_incore::ref {

// Read-only and writable views of row-major arrays.
struct M2 {
  // The view neither owns p nor knows the leading extent, so an index out of range goes
  // undetected. The last index runs fastest: with e2 = 3, element (1, 2) is p[1 * 3 + 2] = p[5].
  const double* p;
  int e2;
  double operator()(int a, int b) const { return p[size_t(a) * e2 + b]; }
};
struct M4 {
  const double* p;
  int e2, e3, e4;
  // The cast on the first index carries the whole product over to size_t, so a large four-index
  // array does not overflow int. With e2 = 2 and e3 = e4 = 3, element (1, 0, 2, 1) is at ((1 * 2 +
  // 0) * 3 + 2) * 3 + 1 = 25.
  double operator()(int a, int b, int c, int d) const { return p[((size_t(a) * e2 + b) * e3 + c) * e4 + d]; }
};
struct W2 {
  double* p;
  int e2;
  // The const covers the pointer held, not the doubles behind it, so a const W2 can still be
  // written through. The kernels depend on this, since they keep writable views as const locals or
  // temporaries.
  double& operator()(int a, int b) const { return p[size_t(a) * e2 + b]; }
};
struct W4 {
  double* p;
  int e2, e3, e4;
  double& operator()(int a, int b, int c, int d) const { return p[((size_t(a) * e2 + b) * e3 + c) * e4 + d]; }
};
// 2 X[i][j][a][b] - X[i][j][b][a]
struct S4 {
  // The last two indices of x are swapped on reading, so they must have the same extent. With x(i,
  // j, 0, 1) = 0.5 and x(i, j, 1, 0) = 0.2 the view gives 0.8 at (0, 1) and -0.1 at (1, 0); for a
  // = b it returns x itself.
  M4 x;
  double operator()(int i, int j, int a, int b) const { return 2.0 * x(i, j, a, b) - x(i, j, b, a); }
};

struct Views {
  // These two extents fix every shape. A method name lists the indices from slowest to fastest,
  // whereas the integral parameters of the kernels are spelt the other way round: Rvvvo is read
  // with ovvv, Rvooo with ooov and Rvvoo with oovv.
  int o, v;
  M2 ov(const double* p) const { return {p, v}; }
  M2 oo(const double* p) const { return {p, o}; }
  M2 vv(const double* p) const { return {p, v}; }
  M4 oovv(const double* p) const { return {p, o, v, v}; }
  M4 ovov(const double* p) const { return {p, v, o, v}; }
  M4 oooo(const double* p) const { return {p, o, o, o}; }
  M4 ooov(const double* p) const { return {p, o, o, v}; }
  M4 ovvv(const double* p) const { return {p, v, v, v}; }
  M4 vvvv(const double* p) const { return {p, v, v, v}; }
  // These overloads are chosen by the constness of the pointer. A W4 does not convert to an M4, so
  // a double* that is to be read as M4 must first be cast to const double*, as
  // sd_residual_t1_terms does.
  W2 ov(double* p) const { return {p, v}; }
  W2 oo(double* p) const { return {p, o}; }
  W2 vv(double* p) const { return {p, v}; }
  W4 oovv(double* p) const { return {p, o, v, v}; }
  W4 ovov(double* p) const { return {p, v, o, v}; }
  W4 oooo(double* p) const { return {p, o, o, o}; }
  W4 ooov(double* p) const { return {p, o, o, v}; }
  W4 ovvv(double* p) const { return {p, v, v, v}; }
  W4 vvvv(double* p) const { return {p, v, v, v}; }
  // Nothing is copied: the combination is formed at each access, so later changes to the array
  // show through the view.
  S4 st(const double* p) const { return {oovv(p)}; }
};

// ----------------------------------------------------------------- products

inline double energy_t1_closed(const double* X, const double* Y, int o, int v) {
  // X and Y are walked as flat arrays, so they need the same layout but no view. With o = 1, v =
  // 2, X = {1, 2} and Y = {3, 4} the result is 6 + 16 = 22; an empty occupied or virtual range
  // gives 0.
  double s = 0.0;
  for (size_t k = 0; k < size_t(o) * v; ++k) s += 2.0 * X[k] * Y[k];
  return s;
}
// The sum runs over ordered pairs, so (i, j, a, b) and (j, i, b, a) both count and no factor of
// one half appears. One occupied and one virtual orbital with T = 0.5 and K = 0.4 give (1.0 - 0.5)
// * 0.4 = 0.2.
inline double energy_t2_closed(const double* T, const double* K, int o, int v) {
  const Views w{o, v};
  const M4 t = w.oovv(T), k = w.oovv(K);
  double s = 0.0;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) s += (2.0 * t(i, j, a, b) - t(i, j, b, a)) * k(i, j, a, b);
  return s;
}

// ----------------------------------------------------------- linear coupling

inline void t1_residual_t1_linear(double* R1, const double* X1, const double* Foo, const double* Fvv,
                                  const double* Rvovo, const double* Rvvoo, int o, int v) {
  // R1 is updated element by element while X1 is still being read, so the two arrays must not
  // overlap. The same holds for the later kernels that add to their output inside a loop still
  // reading the inputs.
  const Views w{o, v};
  const M2 x = w.ov(X1);
  const M4 J = w.ovov(Rvovo), K = w.oovv(Rvvoo);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      double t = 0.0;
      // A null Fock block drops its own term, and the two blocks are tested separately, so the
      // integral part can be evaluated alone.
      if (Fvv)
        for (int c = 0; c < v; ++c) t += x(i, c) * w.vv(Fvv)(a, c);
      if (Foo)
        for (int k = 0; k < o; ++k) t -= w.oo(Foo)(i, k) * x(k, a);
      // K enters with factor two and J once with a minus sign. For o = v = 1, x = 2, Fvv = 0.5,
      // Foo = -0.5, K = 0.3 and J = 0.2 the three steps give 1.0 + 1.0 + 2 * (0.6 - 0.2) = 2.8.
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) t += x(k, c) * (2.0 * K(k, i, c, a) - J(k, a, i, c));
      w.ov(R1)(i, a) += t;
    }
}

// Variant of t1_residual_t1_linear without the K term; the unnamed parameter stands in the place
// of Rvvoo and is not read. Foo and Fvv are read without a null test here, so both must be given.
// With x = 2, Fvv = 0.5, Foo = -0.5 and J = 0.2 the result is 1.0 + 1.0 - 0.4 = 1.6.
inline void t1_residual_t1_linear_coulomb(double* R1, const double* X1, const double* Foo,
                                          const double* Fvv, const double* Rvovo, const double*, int o,
                                          int v) {
  const Views w{o, v};
  const M2 x = w.ov(X1);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      double t = 0.0;
      for (int c = 0; c < v; ++c) t += x(i, c) * w.vv(Fvv)(a, c);
      for (int k = 0; k < o; ++k) t -= w.oo(Foo)(i, k) * x(k, a);
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) t -= x(k, c) * w.ovov(Rvovo)(k, a, i, c);
      w.ov(R1)(i, a) += t;
    }
}

// Adds what t1_residual_t1_linear would add with zero integrals, but needs both Fock blocks. For
// diagonal blocks x(i, a) is multiplied by Fvv(a, a) - Foo(i, i), so 0.5 and -0.5 give a factor of
// 1.
inline void t1_fock_action(double* R1, const double* X1, const double* Foo, const double* Fvv, int o, int v) {
  const Views w{o, v};
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      double t = 0.0;
      for (int c = 0; c < v; ++c) t += w.ov(X1)(i, c) * w.vv(Fvv)(a, c);
      for (int k = 0; k < o; ++k) t -= w.oo(Foo)(i, k) * w.ov(X1)(k, a);
      w.ov(R1)(i, a) += t;
    }
}

// The spin-combined doubles are contracted with Fvo, with the ovvv integrals and, with a minus
// sign, with the ooov integrals. For o = v = 1, T = 0.1, Fvo = 0.2, V = 0.4 and W = 0.3 this adds
// 0.02 + 0.04 - 0.03 = 0.03.
inline void t1_residual_from_t2(double* R1, const double* T2, const double* Fvo, const double* Rvooo,
                                const double* Rvvvo, int o, int v) {
  const Views w{o, v};
  const S4 tt = w.st(T2);
  const M4 W = w.ooov(Rvooo), V = w.ovvv(Rvvvo);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      double t = 0.0;
      // Fvo is optional; t1_residual_from_t2_ints depends on this test, because it forwards a null
      // pointer here.
      if (Fvo)
        for (int k = 0; k < o; ++k)
          for (int c = 0; c < v; ++c) t += tt(k, i, c, a) * w.ov(Fvo)(k, c);
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c)
          for (int d = 0; d < v; ++d) t += tt(k, i, c, d) * V(k, a, c, d);
      // The free virtual index a now stands third in tt and the summed c fourth, the reverse of
      // the Fvo term. tt is not symmetric in its last two indices, so exchanging them, or l with k
      // in just one factor, would move the factor two to the wrong half.
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) t -= tt(l, k, a, c) * W(l, k, i, c);
      w.ov(R1)(i, a) += t;
    }
}
inline void t1_residual_from_t2_ints(double* R1, const double* T2, const double* Rvooo, const double* Rvvvo,
                                     int o, int v) {
  t1_residual_from_t2(R1, T2, nullptr, Rvooo, Rvvvo, o, v);
}

// Each product is added together with its partner under the exchange of (i, a) with (j, b), so the
// increment has that symmetry for whatever inputs are given; a new term needs both halves to keep
// it. For o = v = 1, Fvo = 0.2, x = 0.5, V = 0.4 and W = 0.3 it is 0.2 + 0.4 - 0.3 = 0.3.
inline void t2_residual_from_t1(double* R2, const double* X1, const double* Fvo, const double* Rvooo,
                                const double* Rvvvo, int o, int v) {
  const Views w{o, v};
  const M2 x = w.ov(X1);
  const M4 W = w.ooov(Rvooo), V = w.ovvv(Rvvvo);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          double t = 0.0;
          if (Fvo) t += w.ov(Fvo)(i, a) * x(j, b) + x(i, a) * w.ov(Fvo)(j, b);
          for (int c = 0; c < v; ++c) t += x(i, c) * V(j, c, b, a) + x(j, c) * V(i, c, a, b);
          for (int k = 0; k < o; ++k) t -= W(j, i, k, a) * x(k, b) + W(i, j, k, b) * x(k, a);
          w.oovv(R2)(i, j, a, b) += t;
        }
}
// Passing null for Fvo leaves the two integral contractions, which are still added in
// exchange-symmetric pairs.
inline void t2_residual_from_t1_ints(double* R2, const double* X1, const double* Rvooo, const double* Rvvvo,
                                     int o, int v) {
  t2_residual_from_t1(R2, X1, nullptr, Rvooo, Rvvvo, o, v);
}

// ------------------------------------------------------------ doubles linear

inline void t2_residual_t2_linear(double* R2, const double* T2, const double* Foo, const double* Fvv,
                                  const double* Roooo, const double* Rvovo, const double* Rvvoo,
                                  const double* Rvvvv, int o, int v) {
  // Foo and Fvv may be null, but the four integral arrays are read without a test. Symmetry of the
  // increment under exchange of (i, a) with (j, b) is not built in: it rests on T2, Roooo and
  // Rvvvv having it.
  const Views w{o, v};
  const M4 t = w.oovv(T2), J = w.ovov(Rvovo), K = w.oovv(Rvvoo), O4 = w.oooo(Roooo), V4 = w.vvvv(Rvvvv);
  const S4 tt = w.st(T2);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          double s = 0.0;
          if (Fvv)
            for (int e = 0; e < v; ++e) s += t(i, j, a, e) * w.vv(Fvv)(b, e) + t(i, j, e, b) * w.vv(Fvv)(a, e);
          if (Foo)
            for (int m = 0; m < o; ++m) s -= w.oo(Foo)(j, m) * t(i, m, a, b) + w.oo(Foo)(i, m) * t(m, j, a, b);
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) s += t(i, j, c, d) * V4(a, b, c, d);
          // K meets the spin-combined doubles, while J meets the plain ones. The four J products
          // cover the four ways of tying one free virtual and one free occupied index to J: (b,
          // j), (b, i), (a, i) and (a, j).
          for (int m = 0; m < o; ++m)
            for (int e = 0; e < v; ++e)
              s += K(i, m, a, e) * tt(m, j, e, b) + K(j, m, b, e) * tt(i, m, a, e) - J(m, b, j, e) * t(i, m, a, e) -
                   J(m, b, i, e) * t(m, j, a, e) - J(m, a, i, e) * t(j, m, b, e) - J(m, a, j, e) * t(m, i, b, e);
          // m and n run over ordered pairs with weight one, like c and d in the virtual sum. For o
          // = v = 1 with t = 0.1, Fvv = 0.5, Foo = -0.5, V4 = 0.7, K = 0.2, J = 0.6 and O4 = 0.8
          // the whole kernel gives 0.1 + 0.1 + 0.07 + 0.04 - 0.24 + 0.08 = 0.15.
          for (int m = 0; m < o; ++m)
            for (int n = 0; n < o; ++n) s += t(m, n, a, b) * O4(i, j, m, n);
          w.oovv(R2)(i, j, a, b) += s;
        }
}

// The Fock part of t2_residual_t2_linear alone, scaled by s and without null tests. For diagonal
// blocks the bracket multiplies t(i, j, a, b) by the two virtual values minus the two occupied
// ones: 0.5 and 0.7 against -0.4 and -0.6 give 2.2.
inline void t2_fock_action(double* R2, const double* T2, const double* Foo, const double* Fvv, int o, int v,
                           double s) {
  const Views w{o, v};
  const M4 t = w.oovv(T2);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          double x = 0.0;
          for (int e = 0; e < v; ++e) x += t(i, j, a, e) * w.vv(Fvv)(b, e) + t(i, j, e, b) * w.vv(Fvv)(a, e);
          for (int m = 0; m < o; ++m) x -= w.oo(Foo)(j, m) * t(i, m, a, b) + w.oo(Foo)(i, m) * t(m, j, a, b);
          w.oovv(R2)(i, j, a, b) += s * x;
        }
}

// --------------------------------------------------------- doubles quadratic

inline void t2_residual_quadratic_ccd(double* R2, const double* X, const double* Y, const double* W, int o,
                                      int v, double s) {
  // X is contracted with W first and the results then act on Y, so X and Y have different roles.
  // The final loop reads every intermediate in full, so all of them must be complete before it
  // starts.
  const Views w{o, v};
  const M4 x = w.oovv(X), y = w.oovv(Y), g4 = w.oovv(W);
  const S4 xt = w.st(X), yt = w.st(Y);
  // S takes its size from Q, which works because the declarators are initialised from left to
  // right. The loops below add without clearing, so they need these arrays to start at zero.
  Vec P(size_t(o) * o * o * o), Q(w.o * size_t(v) * o * v), S(Q.size()), Goo(size_t(o) * o), Gvv(size_t(v) * v);
  const W4 p = w.oooo(P.data()), q = w.ovov(Q.data()), sv = w.ovov(S.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) p(i, j, k, l) += x(i, j, c, d) * g4(k, l, c, d);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int b = 0; b < v; ++b)
          for (int m = 0; m < o; ++m)
            for (int e = 0; e < v; ++e) {
              // q gathers the spin-combined part and sv the part with the occupied pair of x
              // swapped. For o = v = 1, x = 2 and W = 3, q = 0.5 * (6 - 6) = 0 and sv = 3, which
              // makes Goo and Gvv equal to 0 + 2 * 3 = 6.
              q(i, a, k, b) += 0.5 * (xt(i, m, a, e) * g4(m, k, e, b) - x(i, m, a, e) * g4(m, k, b, e));
              sv(i, a, k, b) += 0.5 * x(m, i, a, e) * g4(m, k, b, e);
            }
  // g becomes twice the trace of Goo; Gvv has the same trace, as both sum q + 2 sv over equal
  // index pairs. When X and W are unchanged by exchanging (i, a) with (j, b), 0.5 g equals
  // energy_t2_closed(X, W).
  double g = 0.0;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a) Goo[size_t(i) * o + j] += q(i, a, j, a) + 2.0 * sv(i, a, j, a);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int m = 0; m < o; ++m) Gvv[size_t(a) * v + b] += q(m, a, m, b) + 2.0 * sv(m, a, m, b);
  for (int i = 0; i < o; ++i) g += 2.0 * Goo[size_t(i) * o + i];
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          // With o = v = 1, x = 2 and W = 3 the contributions in order are 6y - 12y - 12y + 12y +
          // 6y = 0, from g, Gvv, Goo, the ring terms and p. This cancellation exposes a wrong sign
          // or factor after a change.
          double t = 0.5 * g * y(i, j, a, b);
          for (int e = 0; e < v; ++e)
            t -= Gvv[size_t(b) * v + e] * y(i, j, a, e) + Gvv[size_t(a) * v + e] * y(i, j, e, b);
          for (int m = 0; m < o; ++m)
            t -= Goo[size_t(j) * o + m] * y(i, m, a, b) + Goo[size_t(i) * o + m] * y(m, j, a, b);
          // q multiplies the spin-combined Y and comes as a pair. sv multiplies plain Y in four
          // products, because its free occupied index can be i or j and its free virtual index a
          // or b.
          for (int m = 0; m < o; ++m)
            for (int e = 0; e < v; ++e)
              t += q(j, b, m, e) * yt(i, m, a, e) + q(i, a, m, e) * yt(m, j, e, b) + sv(i, b, m, e) * y(m, j, a, e) +
                   sv(j, b, m, e) * y(i, m, a, e) + sv(i, a, m, e) * y(m, j, e, b) + sv(j, a, m, e) * y(i, m, e, b);
          for (int m = 0; m < o; ++m)
            for (int n = 0; n < o; ++n) t += p(i, j, m, n) * y(m, n, a, b);
          w.oovv(R2)(i, j, a, b) += s * t;
        }
}


// ------------------------------------------------------- spin-adapted folds

inline void t1_contract_spin_adapted(const double* X, const double* W, double* R, double* P, double* Q,
                                     int o, int v) {
  // R may be null, but P and Q are written without a test. They differ in shape: P is ooov and Q
  // is ovvv. For o = v = 1, W = 0.5 and x = 0.2, R and Q gain 0.2 and P loses 0.2.
  const Views w{o, v};
  const M2 x = w.ov(X);
  const S4 sw = w.st(W);
  if (R)
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        for (int k = 0; k < o; ++k)
          for (int c = 0; c < v; ++c) w.ov(R)(i, a) += 2.0 * sw(k, i, c, a) * x(k, c);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int c = 0; c < v; ++c)
          for (int m = 0; m < o; ++m) w.ovvv(Q)(i, a, b, c) += 2.0 * sw(i, m, b, c) * x(m, a);
  // P sums over the virtual index of x and takes a minus sign, while Q above sums over the
  // occupied index and takes a plus. The index of x left free is k here and a in Q.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          for (int c = 0; c < v; ++c) w.ooov(P)(i, j, k, a) += -2.0 * x(k, c) * sw(i, j, c, a);
}

// ------------------------------------------------------------ pair densities

inline void densities_from_t2_pair(const double* X, const double* Y, double* Doo, double* Dvv, double* Poooo,
                                   double* Pvovo, double* Pvvoo, double* Pvvvv, int o, int v) {
  // Each output is tested by itself, so a subset can be requested with null pointers. In Doo and
  // Dvv a product of plain X and spin-combined Y is added with its mirror image, which makes both
  // symmetric matrices.
  const Views w{o, v};
  const M4 x = w.oovv(X);
  const S4 sy = w.st(Y), sx = w.st(X);
  if (Doo)
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int k = 0; k < o; ++k)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d)
              w.oo(Doo)(i, j) += -(x(j, k, c, d) * sy(i, k, c, d) + sy(j, k, c, d) * x(i, k, c, d));
  // The trace added here is the exact opposite of the one added to Doo, since both reduce to twice
  // the sum of x * sy. For o = v = 1, x = 0.5 and y = 0.2 Dvv gains 0.2 and Doo loses 0.2.
  if (Dvv)
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int k = 0; k < o; ++k)
          for (int l = 0; l < o; ++l)
            for (int c = 0; c < v; ++c)
              w.vv(Dvv)(a, b) += sy(k, l, c, b) * x(k, l, c, a) + x(k, l, c, b) * sy(k, l, c, a);
  // The two products are each other's image under exchange of the pairs (i, j) and (k, l), so the
  // added block has that symmetry. Pvvvv below is built the same way over virtual pairs, also with
  // the factor one half.
  if (Poooo)
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int k = 0; k < o; ++k)
          for (int l = 0; l < o; ++l)
            for (int c = 0; c < v; ++c)
              for (int d = 0; d < v; ++d)
                w.oooo(Poooo)(i, j, k, l) += 0.5 * (sy(k, l, c, d) * x(i, j, c, d) + x(k, l, c, d) * sy(i, j, c, d));
  // The four products cover whether X or Y carries k, and whether the free virtual indices stand
  // third or fourth. The storage is crossed: a is in the same factor as k but is stored next to i.
  if (Pvovo)
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        for (int k = 0; k < o; ++k)
          for (int b = 0; b < v; ++b)
            for (int m = 0; m < o; ++m)
              for (int d = 0; d < v; ++d)
                w.ovov(Pvovo)(i, a, k, b) += -(x(m, k, a, d) * sy(m, i, b, d) + sy(m, i, d, b) * x(m, k, d, a) +
                                               sy(m, k, a, d) * x(m, i, b, d) + sy(m, k, d, a) * x(m, i, d, b));
  // In contrast to Pvovo, i goes with a and k with b, and both factors are spin-combined.
  if (Pvvoo)
    for (int i = 0; i < o; ++i)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          for (int b = 0; b < v; ++b)
            for (int m = 0; m < o; ++m)
              for (int d = 0; d < v; ++d)
                w.oovv(Pvvoo)(i, k, a, b) += sy(m, k, d, b) * sx(m, i, d, a) + sx(m, k, d, b) * sy(m, i, d, a);
  if (Pvvvv)
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int c = 0; c < v; ++c)
          for (int d = 0; d < v; ++d)
            for (int m = 0; m < o; ++m)
              for (int n = 0; n < o; ++n)
                w.vvvv(Pvvvv)(a, b, c, d) += 0.5 * (sy(m, n, c, d) * x(m, n, a, b) + x(m, n, c, d) * sy(m, n, a, b));
}

// Dvv and Doo are needed without a test. They receive opposite traces, plus and minus twice the
// sum of x * y, so their total trace does not change.
inline void densities_from_t1_pair(const double* X, const double* Y, double* Doo, double* Dvv, double* Pvovo,
                                   double* Pvvoo, int o, int v) {
  const Views w{o, v};
  const M2 x = w.ov(X), y = w.ov(Y);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k) w.vv(Dvv)(a, b) += x(k, a) * y(k, b) + x(k, b) * y(k, a);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int c = 0; c < v; ++c) w.oo(Doo)(i, j) += -(x(j, c) * y(i, c) + x(i, c) * y(j, c));
  // A null Pvvoo skips both two-particle blocks. When it is given, Pvovo must be given as well,
  // because it is not tested separately.
  if (!Pvvoo) return;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          const double d = x(i, a) * y(j, b) + x(j, b) * y(i, a);
          w.oovv(Pvvoo)(i, j, a, b) += 2.0 * d;
          // The same product d goes to Pvovo with a and b exchanged and weight -1. For o = v = 1,
          // x = 1 and y = 0.5, d is 1, so Pvvoo gains 2 and Pvovo loses 1.
          w.ovov(Pvovo)(i, b, j, a) += -d;
        }
}

// ------------------------------------------------- singles-doubles products

inline void t2_terms_t1_pair(const double* X, const double* Y, const double* W, double* Z, double xs, int o,
                             int v) {
  // W is used as the combination sw throughout. In r and p the index of Y comes first and that of
  // X second; the final loop relies on this, since the free index must come from Y and the summed
  // one must link X to W.
  const Views w{o, v};
  const M2 x = w.ov(X), y = w.ov(Y);
  const S4 sw = w.st(W);
  Vec q(size_t(o) * v), r(size_t(v) * v), p(size_t(o) * o);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) q[size_t(i) * v + a] += sw(k, i, c, a) * x(k, c);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k) r[size_t(a) * v + b] += y(k, a) * x(k, b);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int c = 0; c < v; ++c) p[size_t(i) * o + j] += y(i, c) * x(j, c);
  // s is twice the inner product of X and Y, taken from the trace of p; r has the same trace.
  double s = 0.0;
  for (int i = 0; i < o; ++i) s += 2.0 * p[size_t(i) * o + i];
  auto Q = [&](int i, int a) { return q[size_t(i) * v + a]; };
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          // With o = v = 1 and x = y = W = 1 the intermediates are q = r = p = 1 and s = 2. The
          // sum is then 2 + 2 + 2 - 1 - 1 - 2 - 2 = 0, a quick test of the signs.
          double t = s * sw(i, j, a, b) + 2.0 * y(j, b) * Q(i, a) + 2.0 * y(i, a) * Q(j, b) - y(j, a) * Q(i, b) -
                     y(i, b) * Q(j, a);
          for (int m = 0; m < o; ++m) t -= p[size_t(j) * o + m] * sw(i, m, a, b) + p[size_t(i) * o + m] * sw(m, j, a, b);
          for (int c = 0; c < v; ++c) t -= r[size_t(b) * v + c] * sw(i, j, a, c) + r[size_t(a) * v + c] * sw(i, j, c, b);
          w.oovv(Z)(i, j, a, b) += xs * t;
        }
}

// Works in two passes. The first uses f, Gv and Go for D and for one share of P3; the second
// builds ovov, ooov and oooo intermediates for V3 and the remaining share of P3. P3 is therefore
// complete only after the last loop. h scales all three outputs.
inline void density_t1_t2_terms(const double* T, const double* X, const double* U, double* D, double* P3,
                                double* V3, double h, int o, int v) {
  const Views w{o, v};
  const M2 x = w.ov(X);
  const M4 t = w.oovv(T), u = w.oovv(U);
  const S4 st = w.st(T), su = w.st(U);
  Vec f(size_t(o) * v), Gv(size_t(v) * v), Go(size_t(o) * o);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) f[size_t(i) * v + a] += x(k, c) * st(k, i, c, a);
  // In Gv and Go the first index comes from U and the second from T. The uses below keep the free
  // index on U and contract the T side with x, so exchanging the two indices gives another
  // quantity.
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) Gv[size_t(a) * v + b] += 2.0 * u(k, l, c, a) * st(k, l, c, b);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c)
          for (int d = 0; d < v; ++d) Go[size_t(i) * o + j] += 2.0 * u(k, i, c, d) * st(k, j, c, d);
  double s0 = 0.0;
  for (int i = 0; i < o; ++i) s0 += 2.0 * Go[size_t(i) * o + i];
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      // With o = v = 1 and all inputs and h equal to one, f = 1, Gv = Go = 2 and s0 = 4, so the
      // four terms are 2 - 2 - 2 + 2 = 0.
      double t1 = 0.5 * h * x(i, a) * s0;
      for (int k = 0; k < o; ++k) t1 -= h * x(k, a) * Go[size_t(i) * o + k];
      for (int c = 0; c < v; ++c) t1 -= h * x(i, c) * Gv[size_t(a) * v + c];
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) t1 += 2.0 * h * su(k, i, c, a) * f[size_t(k) * v + c];
      w.ov(D)(i, a) += t1;
    }
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          w.ooov(P3)(i, j, k, a) += -h * (2.0 * x(j, a) * Go[size_t(i) * o + k] - x(i, a) * Go[size_t(j) * o + k]);
  // Qm takes its size from Pm, so Pm must stay before it in the declaration.
  Vec Pm(size_t(o) * v * o * v), Qm(Pm.size()), Rr(size_t(o) * o * o * v), f2(size_t(o) * v), Gv2(size_t(v) * v),
      Sm(size_t(o) * o * o * o);
  const W4 pm = w.ovov(Pm.data()), qm = w.ovov(Qm.data()), rr = w.ooov(Rr.data()), sm = w.oooo(Sm.data());
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int b = 0; b < v; ++b)
          for (int m = 0; m < o; ++m)
            for (int e = 0; e < v; ++e) {
              // Both place the index pair of U first and that of T second. With single orbitals
              // and unit inputs pm = 1 - 1 = 0 and qm = 1, so pm + 2 qm gives Gv2 = 2, the value
              // of Gv.
              pm(i, a, k, b) += u(m, i, e, a) * st(m, k, e, b) - u(m, i, a, e) * t(m, k, e, b);
              qm(i, a, k, b) += u(m, i, a, e) * t(m, k, b, e);
            }
  // When T and U are unchanged by exchanging (i, a) with (j, b), Gv2 equals Gv, and f2 below
  // equals f. For inputs without that symmetry they can differ, so replacing one by the other
  // would change what the kernel computes.
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k) Gv2[size_t(a) * v + b] += pm(k, a, k, b) + 2.0 * qm(k, a, k, b);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          for (int c = 0; c < v; ++c) rr(i, j, k, a) += x(k, c) * t(i, j, c, a);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k) f2[size_t(i) * v + a] += 2.0 * rr(k, i, k, a) - rr(i, k, k, a);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int c = 0; c < v; ++c) {
          // With single orbitals and unit inputs the contributions are 2 from Gv2, 2 from f2, 2 *
          // (1 - 2) = -2 from pm and qm, and -2 from rr, which add up to 0.
          double z = h * (2.0 * x(i, b) * Gv2[size_t(c) * v + a] - x(i, c) * Gv2[size_t(b) * v + a]);
          for (int m = 0; m < o; ++m) {
            z += 2.0 * h * su(m, i, c, b) * f2[size_t(m) * v + a];
            z += 2.0 * h * (x(m, c) * (2.0 * pm(i, b, m, a) + qm(i, b, m, a)) - x(m, b) * (pm(i, c, m, a) + 2.0 * qm(i, c, m, a)));
            for (int n = 0; n < o; ++n) z -= 2.0 * h * rr(m, n, i, a) * su(m, n, b, c);
          }
          w.ovvv(V3)(i, a, b, c) += z;
        }
  // sm takes its first pair from U and its second from T. The weights below tell sm(i, j, m, k)
  // from sm(i, j, k, m), so the order within the second pair matters too.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) sm(i, j, k, l) += 2.0 * u(i, j, c, d) * t(k, l, c, d);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a) {
          double z = 0.0;
          for (int c = 0; c < v; ++c)
            z += 2.0 * h * ((pm(i, a, k, c) + 2.0 * qm(i, a, k, c)) * x(j, c) - (2.0 * pm(j, a, k, c) + qm(j, a, k, c)) * x(i, c)) -
                 2.0 * h * su(i, j, c, a) * f2[size_t(k) * v + c];
          for (int m = 0; m < o; ++m) z -= h * x(m, a) * (sm(i, j, m, k) - 2.0 * sm(i, j, k, m));
          // This adds to the share of P3 left by the first pass. With single orbitals and unit
          // inputs the first pass gives -(4 - 2) = -2 and this one 2 - 2 + 2 = 2, so only the sum
          // of both cancels.
          w.ooov(P3)(i, j, k, a) += z;
        }
}

// ----------------------------------------------- higher-order products

// The stage of an oooo intermediate P with a singles array Z.
inline void oooo_stage(double* R1, const Vec& P, const double* Z, const double* K, double xs, int o, int v) {
  // The callers fill P with its first pair from a doubles array and its second pair from two
  // singles arrays. q keeps that order, and because it is not symmetric, r sums over its first
  // index while the last step sums over its second.
  const Views w{o, v};
  const M4 p = w.oooo(P.data());
  const M2 z = w.ov(Z);
  const S4 sk = w.st(K);
  Vec q(size_t(o) * o), r(size_t(o) * v), g(size_t(o) * v);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int m = 0; m < o; ++m) q[size_t(i) * o + j] += 2.0 * p(m, i, m, j) - p(i, m, m, j);
  // t is twice the trace of q. For o = v = 1 with p = z = 1 this gives q = 1, t = 2 and r = 2 - 2
  // = 0, which leaves only the g part of the stage.
  double t = 0.0;
  for (int i = 0; i < o; ++i) t += 2.0 * q[size_t(i) * o + i];
  for (int k = 0; k < o; ++k)
    for (int a = 0; a < v; ++a) {
      double x = t * z(k, a);
      for (int m = 0; m < o; ++m) x -= 2.0 * q[size_t(m) * o + k] * z(m, a);
      r[size_t(k) * v + a] = x;
    }
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) w.ov(R1)(i, a) += xs * r[size_t(k) * v + c] * sk(k, i, c, a);
  // In this second contribution Z meets K first, with the factor -2 already inside g, and q then
  // acts on the remaining occupied index. r must be complete before it is used, but g depends on
  // neither q nor r.
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) g[size_t(i) * v + a] += -2.0 * sk(k, i, c, a) * z(k, c);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k) w.ov(R1)(i, a) += xs * q[size_t(i) * o + k] * g[size_t(k) * v + a];
}

// The result is quadratic in Y and linear in X. P is first built from Y twice and staged with X,
// then built from one Y and one X in both orders and staged with Y, which covers each position X
// can take.
inline void t1_terms_t1_squared(double* R1, const double* Y, const double* X, const double* T, const double* K,
                                double xs, int o, int v) {
  const Views w{o, v};
  const M2 x = w.ov(X), y = w.ov(Y);
  const M4 t = w.oovv(T), k4 = w.oovv(K);
  const S4 sk = w.st(K);
  Vec P(size_t(o) * o * o * o);
  const W4 p = w.oooo(P.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) p(i, j, k, l) += t(i, j, c, d) * y(k, c) * y(l, d);
  oooo_stage(R1, P, X, K, xs, o, v);
  // Supplies the product that oooo_stage does not contain. With single orbitals and unit inputs
  // the stage adds -2 xs and this loop +2 xs.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c) w.ov(R1)(k, a) += 2.0 * xs * p(m, k, i, j) * x(m, c) * sk(i, j, c, a);
  // P is reused and the next loop adds into it, so the values of the first round must be removed.
  std::fill(P.begin(), P.end(), 0.0);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) p(i, j, k, l) += t(i, j, c, d) * (y(k, c) * x(l, d) + x(k, c) * y(l, d));
  oooo_stage(R1, P, Y, K, xs, o, v);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c) {
              w.ov(R1)(k, a) += xs * (p(m, k, i, j) - p(k, m, i, j)) * y(m, c) * (k4(i, j, c, a) - k4(i, j, a, c));
              w.ov(R1)(k, a) += 2.0 * xs * p(m, k, i, j) * y(m, c) * k4(i, j, c, a);
            }
}

// The unnamed factor does not enter: R1 and R2 are added to with weight one. R2 receives products
// that are linear in T and in U and quadratic in X, while R1 receives products quadratic in T and
// linear in U and X.
inline void sd_oooo_product_terms(double* R1, double* R2, const double* X, const double* T, const double* U,
                                  double, int o, int v) {
  const Views w{o, v};
  const M2 x = w.ov(X);
  const M4 t = w.oovv(T), u = w.oovv(U);
  const size_t n4 = size_t(o) * o * o * o;
  Vec B1(n4), B2(n4), B3(n4), S(n4);
  const W4 b1 = w.oooo(B1.data()), b2 = w.oooo(B2.data()), b3 = w.oooo(B3.data()), sm = w.oooo(S.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) {
              // The first index pair of b1 belongs to T and the second to U, so b1(i, j, m, n) and
              // b1(m, n, i, j) differ in general. In b2 and b3 the second pair belongs to the
              // singles.
              b1(i, j, k, l) += t(i, j, c, d) * u(k, l, c, d);
              b2(i, j, k, l) += t(i, j, c, d) * x(k, c) * x(l, d);
              b3(i, j, k, l) += u(i, j, c, d) * x(k, c) * x(l, d);
              sm(i, j, k, l) += t(i, j, c, d) * t(k, l, c, d);
            }
  // b3 is read in both orders. In b3(m, n, i, j) the singles carry the free i and j, and U is
  // joined to T through m and n; in b3(i, j, m, n) U carries i and j, and the singles are joined
  // to T.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          for (int m = 0; m < o; ++m)
            for (int n = 0; n < o; ++n)
              w.oovv(R2)(i, j, a, b) += u(m, n, a, b) * b2(i, j, m, n) + t(m, n, a, b) * (b3(m, n, i, j) + b3(i, j, m, n)) +
                                        x(m, a) * x(n, b) * b1(i, j, m, n);
  // T appears twice in each product: both times inside sm, which then meets U, or once inside b1
  // and once outside it. The free i is the last index of sm or b1, and x is summed over the index
  // before it.
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c)
              w.ov(R1)(i, a) += x(m, c) * ((2.0 * u(k, l, c, a) - u(k, l, a, c)) * sm(k, l, m, i) +
                                           (2.0 * t(k, l, c, a) - t(k, l, a, c)) * b1(k, l, m, i));
}

// ------------------------------------------------------------------ CIS

inline double cis_element(const double* Foo, const double* Fvv, const double* Jx, const double* Kx, int o,
                          int v, int i, int a, int j, int b, double c) {
  // One matrix element between the single excitations (i, a) and (j, b). With c = 2 it is the
  // element that t1_residual_t1_linear applies, provided K is unchanged by exchanging the two
  // pairs; with c = 0 it is that of t1_residual_t1_linear_coulomb. For i = j, a = b, Fvv = 0.5,
  // Foo = -0.5, K = 0.2, J = 0.6 and c = 2 it is 0.5 + 0.5 + 0.4 - 0.6 = 0.8.
  const Views w{o, v};
  return (i == j ? w.vv(Fvv)(a, b) : 0.0) - (a == b ? w.oo(Foo)(i, j) : 0.0) + c * w.oovv(Kx)(i, j, a, b) -
         w.ovov(Jx)(j, a, i, b);
}


// ------------------------------------------------------ non-linear singles

inline void t1_residual_nonlinear(double* R1, double* R2, const double* Y, const double* T, const double* X,
                                  const double* K, int o, int v, double s) {
  // Two independent halves share the scratch arrays. The first adds to R1 from T, X and K; the
  // second adds to R2 from Y, X and K. Both outputs are needed, as neither is tested for null.
  const Views w{o, v};
  const M2 x = w.ov(X), y = w.ov(Y);
  const M4 k4 = w.oovv(K);
  const S4 tt = w.st(T), kt = w.st(K);
  Vec r(size_t(o) * v), P(size_t(o) * o), Q(size_t(v) * v);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) r[size_t(i) * v + a] += tt(i, k, a, c) * x(k, c);
  // The first index of P and of Q comes from T and the second from K. The R1 loop sums x over the
  // T side and leaves the K side free, hence P(k, i) and Q(c, a) there.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c)
          for (int d = 0; d < v; ++d) P[size_t(i) * o + j] += 2.0 * tt(k, i, c, d) * k4(k, j, c, d);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) Q[size_t(a) * v + b] += 2.0 * tt(k, l, a, c) * k4(k, l, b, c);
  double S = 0.0;
  for (int i = 0; i < o; ++i) S += 2.0 * P[size_t(i) * o + i];
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      // S is twice the trace of P, and P already holds a factor two, which is why 0.25 and 0.5
      // appear. With single orbitals and unit inputs P = Q = 2, S = 4 and r = 1, giving 1 - 1 - 1
      // + 1 = 0.
      double z = 0.25 * s * S * x(i, a);
      for (int k = 0; k < o; ++k) z -= 0.5 * s * P[size_t(k) * o + i] * x(k, a);
      for (int c = 0; c < v; ++c) z -= 0.5 * s * Q[size_t(c) * v + a] * x(i, c);
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) z += s * r[size_t(k) * v + c] * kt(k, i, c, a);
      w.ov(R1)(i, a) += z;
    }
  // From here the three arrays hold different quantities: K contracted with Y in r, and the
  // products of Y and X in P and Q. The loops only add, so the values of the first half have to be
  // cleared.
  std::fill(r.begin(), r.end(), 0.0);
  std::fill(P.begin(), P.end(), 0.0);
  std::fill(Q.begin(), Q.end(), 0.0);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) r[size_t(i) * v + a] += kt(i, k, a, c) * y(k, c);
  for (int m = 0; m < o; ++m)
    for (int i = 0; i < o; ++i)
      for (int c = 0; c < v; ++c) P[size_t(m) * o + i] += y(m, c) * x(i, c);
  for (int c = 0; c < v; ++c)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k) Q[size_t(c) * v + a] += y(k, c) * x(k, a);
  double S2 = 0.0;
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) S2 += 2.0 * y(i, a) * x(i, a);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          // The free occupied and virtual indices of P and Q belong to X, and the summed first
          // index belongs to Y. With single orbitals and unit inputs r = P = Q = 1 and S2 = 2, so
          // the terms are 2 + 2 - 2 - 2 = 0.
          double z = s * S2 * k4(i, j, a, b) + s * (x(i, a) * r[size_t(j) * v + b] + x(j, b) * r[size_t(i) * v + a]);
          for (int m = 0; m < o; ++m) z -= s * (P[size_t(m) * o + j] * k4(i, m, a, b) + P[size_t(m) * o + i] * k4(m, j, a, b));
          for (int c = 0; c < v; ++c) z -= s * (Q[size_t(c) * v + b] * k4(i, j, a, c) + Q[size_t(c) * v + a] * k4(i, j, c, b));
          w.oovv(R2)(i, j, a, b) += z;
        }
}

// Counterpart of the R1 half of t1_residual_nonlinear with the parts of T and K exchanged: here K
// is contracted with x and T carries the free indices. Accordingly q and V are read with their
// first index, the one from T, free.
inline void t2_oo_vv_intermediates(double* R1, const double* X, const double* T, const double* K, int o, int v,
                                   double s) {
  const Views w{o, v};
  const M2 x = w.ov(X);
  const M4 k4 = w.oovv(K);
  const S4 tt = w.st(T), kt = w.st(K);
  Vec q(size_t(o) * o), V(size_t(v) * v), U(size_t(o) * v);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c)
          for (int d = 0; d < v; ++d) q[size_t(i) * o + j] += tt(k, i, c, d) * k4(k, j, c, d);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) V[size_t(a) * v + b] += tt(k, l, c, a) * k4(k, l, c, b);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) U[size_t(i) * v + a] += x(k, c) * kt(k, i, c, a);
  // t is the plain trace of q, because q and V carry no factor two here. Unit weights then
  // correspond to the 0.25 and 0.5 of t1_residual_nonlinear; single orbitals with unit inputs give
  // 1 - 1 - 1 + 1 = 0.
  double t = 0.0;
  for (int i = 0; i < o; ++i) t += q[size_t(i) * o + i];
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      double z = t * x(i, a);
      for (int k = 0; k < o; ++k) z -= q[size_t(i) * o + k] * x(k, a);
      for (int c = 0; c < v; ++c) z -= V[size_t(a) * v + c] * x(i, c);
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) z += tt(k, i, c, a) * U[size_t(k) * v + c];
      w.ov(R1)(i, a) += s * z;
    }
}

// Contracts the two pairs (k, l) and (d, e) of T3 with K and leaves i and a free. In s1 and s3 the
// free i is the third occupied index of T3, in s2 the first.
inline void t1_residual_from_t3(double* R1, const double* T3, const double* K, int o, int v) {
  const Ix ix{o, v};
  const Views w{o, v};
  const M4 k4 = w.oovv(K);
  auto t3 = [&](int i, int j, int k, int a, int b, int c) { return T3[ix.ooovvv(i, j, k, a, b, c)]; };
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      double s1 = 0.0, s2 = 0.0, s3 = 0.0;
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int d = 0; d < v; ++d)
            for (int e = 0; e < v; ++e) {
              // km changes sign when d and e are exchanged and vanishes for d = e, so any part of
              // T3 symmetric in those two indices drops out of s1 and s2. With a single virtual
              // orbital only s3 remains.
              const double km = k4(k, l, d, e) - k4(k, l, e, d);
              s1 += (t3(k, l, i, d, e, a) - t3(k, l, i, a, e, d) - t3(k, l, i, e, d, a)) * km;
              s2 += t3(i, k, l, a, d, e) * km;
              s3 += t3(k, l, i, d, e, a) * k4(k, l, d, e);
            }
      // s1 and s2 run over ordered k, l and ordered d, e and are weighted by one quarter; s3 uses
      // plain K and has weight one.
      w.ov(R1)(i, a) += (s1 + s2) / 4.0 + s3;
    }
}

// --------------------------------------------------------- amplitude products

inline void t1_from_t2_fock_ov(double* R, const double* X, const double* T, int o, int v, double s) {
  // The Fvo term of t1_residual_from_t2 with X in the place of Fvo and a scale s. There is no
  // temporary, so R must not overlap X or T.
  const Views w{o, v};
  const M4 t = w.oovv(T);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) w.ov(R)(i, a) += s * (2.0 * t(k, i, c, a) - t(k, i, a, c)) * w.ov(X)(k, c);
}

// The four products put the difference "direct minus virtual-swapped" once on each array and once
// on each index pair. The result is therefore unchanged by exchanging A with B, or (i, a) with (j,
// b). With a single virtual orbital each difference is zero and nothing is added.
inline void t2_ring_product(double* Z, const double* A, const double* B, int o, int v, double s) {
  const Views w{o, v};
  const M4 a4 = w.oovv(A), b4 = w.oovv(B);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c)
              w.oovv(Z)(i, j, a, b) += s * ((b4(m, i, c, a) - b4(m, i, a, c)) * a4(m, j, c, b) +
                                            (b4(m, j, c, b) - b4(m, j, b, c)) * a4(m, i, c, a) +
                                            b4(m, j, c, b) * (a4(m, i, c, a) - a4(m, i, a, c)) +
                                            b4(m, i, c, a) * (a4(m, j, c, b) - a4(m, j, b, c)));
}

// --------------------------------------------------------------- overlap

inline void sd_overlap_terms(double* Z1, double* Z2, const double* Y1, const double* Y2, const double* X1,
                             const double* X2, int o, int v) {
  // Z1 and Z2 are optional and computed in separate blocks with their own P, R and Q, which mean
  // different things in each. Z1 is built from X1, X2 and Y2, and Z2 from X1, X2 and Y1.
  const Views w{o, v};
  const M2 x1 = w.ov(X1), y1 = w.ov(Y1);
  const M4 x2 = w.oovv(X2);
  const S4 y2t = w.st(Y2), x2t = w.st(X2);
  if (Z1) {
    Vec P(size_t(o) * o), R(size_t(v) * v), Q(size_t(o) * v);
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int k = 0; k < o; ++k)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) P[size_t(i) * o + j] += 2.0 * x2(k, i, c, d) * y2t(k, j, c, d);
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int k = 0; k < o; ++k)
          for (int l = 0; l < o; ++l)
            for (int c = 0; c < v; ++c) R[size_t(a) * v + b] += 2.0 * x2(k, l, c, a) * y2t(k, l, c, b);
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        for (int k = 0; k < o; ++k)
          for (int c = 0; c < v; ++c) Q[size_t(i) * v + a] += x1(k, c) * y2t(k, i, c, a);
    // Twice the trace of R, which equals twice the trace of P, since both traces are the full sum
    // of 2 x2 * y2t.
    double sigma = 0.0;
    for (int a = 0; a < v; ++a) sigma += 2.0 * R[size_t(a) * v + a];
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) {
        // P and R hold a factor two, so the weights are a quarter and a half. With single orbitals
        // and unit inputs P = R = 2, Q = 1 and sigma = 4, and the terms are 1 - 1 - 1 + 1 = 0.
        double z = sigma / 4.0 * x1(i, a);
        for (int k = 0; k < o; ++k) z -= 0.5 * x1(k, a) * P[size_t(i) * o + k];
        for (int c = 0; c < v; ++c) z -= 0.5 * x1(i, c) * R[size_t(a) * v + c];
        for (int k = 0; k < o; ++k)
          for (int c = 0; c < v; ++c) z += Q[size_t(k) * v + c] * x2t(k, i, c, a);
        w.ov(Z1)(i, a) += z;
      }
  }
  if (Z2) {
    Vec P(size_t(o) * o), R(size_t(v) * v), Q(size_t(o) * v);
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        for (int k = 0; k < o; ++k)
          for (int c = 0; c < v; ++c) Q[size_t(i) * v + a] += y1(k, c) * x2t(k, i, c, a);
    // Here the first index of P and R comes from X1 and the second from Y1. Below, the free index
    // is the first one and Y1 is contracted with X2.
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int c = 0; c < v; ++c) P[size_t(i) * o + j] += x1(i, c) * y1(j, c);
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int k = 0; k < o; ++k) R[size_t(a) * v + b] += x1(k, a) * y1(k, b);
    double sigma = 0.0;
    for (int i = 0; i < o; ++i) sigma += 2.0 * P[size_t(i) * o + i];
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int a = 0; a < v; ++a)
          for (int b = 0; b < v; ++b) {
            // With single orbitals and unit inputs Q = P = R = 1 and sigma = 2, so the terms are 1
            // + 1 + 2 - 2 - 2 = 0.
            double z = Q[size_t(j) * v + b] * x1(i, a) + Q[size_t(i) * v + a] * x1(j, b) + sigma * x2(i, j, a, b);
            for (int m = 0; m < o; ++m) z -= x2(i, m, a, b) * P[size_t(j) * o + m] + x2(m, j, a, b) * P[size_t(i) * o + m];
            for (int c = 0; c < v; ++c) z -= x2(i, j, a, c) * R[size_t(b) * v + c] + x2(i, j, c, b) * R[size_t(a) * v + c];
            w.oovv(Z2)(i, j, a, b) += z;
          }
  }
}


// ------------------------------------------- doubles terms with singles

inline void t2_residual_nonlinear(double* R2, const double* X, const double* T, const double* F,
                                  const double* Rvooo, const double* Rvvvo, int o, int v, double s) {
  // The three groups belong to the three integral arrays: group 1 to F, group 2 to the ovvv array
  // and group 3 to the ooov array. They share no intermediates and meet only in the last
  // statement, so each can be studied with the other two arrays set to zero.
  const Views w{o, v};
  const M2 x = w.ov(X), f1 = w.ov(F);
  const M4 t = w.oovv(T), W = w.ooov(Rvooo), V = w.ovvv(Rvvvo);
  const S4 tt = w.st(T);
  const size_t ov = size_t(o) * v;
  // Group 1.
  Vec f(ov), Po(size_t(o) * o), Pv(size_t(v) * v);
  double phi = 0.0;
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) f[size_t(i) * v + a] += tt(i, k, a, c) * f1(k, c);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int c = 0; c < v; ++c) Po[size_t(i) * o + j] += x(i, c) * f1(j, c);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k) Pv[size_t(a) * v + b] += x(k, a) * f1(k, b);
  for (int k = 0; k < o; ++k)
    for (int c = 0; c < v; ++c) phi += 2.0 * x(k, c) * f1(k, c);
  // Group 2.
  Vec p(ov * ov), q(ov * ov), Gv(size_t(v) * v), Z(size_t(o) * o * o * v), z(ov);
  const W4 pp = w.ovov(p.data()), qq = w.ovov(q.data()), zz = w.ooov(Z.data());
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int b = 0; b < v; ++b)
          for (int c = 0; c < v; ++c) {
            // pp and qq contract x with the fourth and the third index of V. qq already holds its
            // minus sign, so the final loop adds it.
            pp(i, a, k, b) += x(i, c) * V(k, a, b, c);
            qq(i, a, k, b) -= V(k, a, c, b) * x(i, c);
          }
  // The two minus signs combine: Gv(a, b) is the sum over k and c of x(k, c) * (2 V(k, a, c, b) -
  // V(k, a, b, c)). It is an addition to the virtual block, which is why g2 adds it while g1
  // subtracts Pv.
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k) Gv[size_t(a) * v + b] -= pp(k, a, k, b) + 2.0 * qq(k, a, k, b);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) zz(i, j, k, a) += 2.0 * t(i, j, c, d) * V(k, a, c, d);
  // Traces zz with the weights 2 and -1 to obtain a singles-like array. The factor two inside zz
  // is undone by the 0.5 in g2.
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k) z[size_t(i) * v + a] += 2.0 * zz(k, i, k, a) - zz(i, k, k, a);
  // Group 3.
  Vec r(size_t(o) * o * o * v), y(ov), S4a(size_t(o) * o * o * o), Yo(size_t(o) * o);
  // s4 is filled with a minus sign, so subtracting it in g3 gives a positive contribution. rr
  // collects three ring products, the last using the difference of t and twice its
  // occupied-swapped partner.
  const W4 rr = w.ooov(r.data()), s4 = w.oooo(S4a.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c)
              rr(i, j, k, a) += t(j, m, a, c) * W(m, k, i, c) + W(m, k, j, c) * t(m, i, a, c) +
                                (t(m, j, a, c) - 2.0 * t(j, m, a, c)) * W(k, m, i, c);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) y[size_t(i) * v + a] += tt(k, l, a, c) * W(k, l, i, c);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) s4(i, j, k, l) -= W(i, j, k, c) * x(l, c);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) Yo[size_t(i) * o + j] += x(k, c) * (2.0 * W(j, k, i, c) - W(k, j, i, c));
  auto F_ = [&](const Vec& A, int i, int a) { return A[size_t(i) * v + a]; };
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          // With single orbitals and unit inputs f = Po = Pv = 1 and phi = 2, so g1 = 2 + 1 + 1 -
          // 2 - 2 = 0.
          double g1 = phi * t(i, j, a, b) + x(j, b) * F_(f, i, a) + F_(f, j, b) * x(i, a);
          for (int m = 0; m < o; ++m) g1 -= Po[size_t(j) * o + m] * t(i, m, a, b) + Po[size_t(i) * o + m] * t(m, j, a, b);
          for (int c = 0; c < v; ++c) g1 -= Pv[size_t(b) * v + c] * t(i, j, a, c) + Pv[size_t(a) * v + c] * t(i, j, c, b);
          // With the same unit inputs pp = 1, qq = -1, Gv = 1 and zz = z = 2. The steps are 2 from
          // z, 2 from Gv, 2 - 4 from pp and qq, and -2 from zz, which sum to 0.
          double g2 = 0.5 * (x(j, b) * F_(z, i, a) + F_(z, j, b) * x(i, a));
          for (int c = 0; c < v; ++c) g2 += t(i, j, c, b) * Gv[size_t(a) * v + c] + Gv[size_t(b) * v + c] * t(i, j, a, c);
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c)
              g2 += pp(j, b, m, c) * tt(i, m, a, c) + tt(m, j, c, b) * pp(i, a, m, c) + t(m, j, a, c) * qq(i, b, m, c) +
                    t(i, m, a, c) * qq(j, b, m, c) + t(m, j, c, b) * qq(i, a, m, c) + t(i, m, c, b) * qq(j, a, m, c);
          for (int m = 0; m < o; ++m) g2 -= 0.5 * (zz(j, i, m, a) * x(m, b) + x(m, a) * zz(i, j, m, b));
          // With unit inputs rr = y = Yo = 1 and s4 = -1. The steps are -2 from y, -2 from Yo, +2
          // from rr and +2 from s4, so this group cancels by itself like the other two.
          double g3 = -(x(j, b) * F_(y, i, a) + F_(y, j, b) * x(i, a));
          for (int m = 0; m < o; ++m) {
            g3 -= t(m, j, a, b) * Yo[size_t(i) * o + m] + Yo[size_t(j) * o + m] * t(i, m, a, b);
            g3 += rr(j, i, m, a) * x(m, b) + x(m, a) * rr(i, j, m, b);
            for (int n = 0; n < o; ++n) g3 -= t(m, n, a, b) * (s4(n, m, j, i) + s4(m, n, i, j));
          }
          w.oovv(R2)(i, j, a, b) += s * (g1 + g2 + g3);
        }
}

// The increment is cubic in X and linear in Y. It is the first-order change, for X moving along Y,
// of an expression quartic in X, so p2 is the matching change of p1. With Y = X, p2 is 2 p1 and
// the result is four times that quartic expression.
inline void t2_terms_from_two_singles(double* R2, const double* X, const double* Y, const double* K, int o, int v,
                                      double s) {
  const Views w{o, v};
  const M2 x = w.ov(X), y = w.ov(Y);
  const M4 k4 = w.oovv(K);
  const size_t n4 = size_t(o) * o * o * o;
  Vec W1(n4), W2(n4);
  const W4 p1 = w.oooo(W1.data()), p2 = w.oooo(W2.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) {
              p1(i, j, k, l) += k4(i, j, c, d) * x(k, c) * x(l, d);
              p2(i, j, k, l) += k4(i, j, c, d) * (x(k, c) * y(l, d) + y(k, c) * x(l, d));
            }
  // Fills q with the weighted partial trace of P and returns twice the trace of q. The assign sets
  // size and zeros, so the vector passed in may be empty; q1 and q2 are usable only after the
  // calls that initialise t1 and t2.
  auto q_of = [&](const W4& P, Vec& q) {
    q.assign(size_t(o) * o, 0.0);
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int k = 0; k < o; ++k) q[size_t(i) * o + j] += 2.0 * P(k, i, k, j) - P(k, i, j, k);
    double t = 0.0;
    for (int i = 0; i < o; ++i) t += 2.0 * q[size_t(i) * o + i];
    return t;
  };
  Vec q1, q2;
  const double t1 = q_of(p1, q1), t2 = q_of(p2, q2);
  // The minus sign is inside u, so the final expression adds all of its terms. The sum runs over
  // the first index of q.
  auto u = [&](const Vec& q, const M2& Z, int i, int a) {
    double r = 0.0;
    for (int k = 0; k < o; ++k) r -= q[size_t(k) * o + i] * Z(k, a);
    return r;
  };
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          // With o = v = 1 and unit inputs, p1 = q1 = 1, p2 = q2 = 2, t1 = 2 and t2 = 4. The three
          // blocks give 3 * (4 + 4) = 24, 6 * (-4 - 4) = -48 and 6 * (2 + 2) = 24, so the
          // increment is 0.
          double z = 3.0 * s * ((y(i, a) * x(j, b) + x(i, a) * y(j, b)) * t1 + x(i, a) * x(j, b) * t2);
          z += 6.0 * s * (u(q1, y, i, a) * x(j, b) + x(i, a) * u(q1, y, j, b) + y(j, b) * u(q1, x, i, a) +
                          y(i, a) * u(q1, x, j, b) + x(i, a) * u(q2, x, j, b) + x(j, b) * u(q2, x, i, a));
          for (int m = 0; m < o; ++m)
            for (int n = 0; n < o; ++n)
              z += 6.0 * s * ((y(m, a) * x(n, b) + x(m, a) * y(n, b)) * p1(m, n, i, j) + x(m, a) * x(n, b) * p2(m, n, i, j));
          w.oovv(R2)(i, j, a, b) += z;
        }
}

// ------------------------------------------------- quadratic general

inline void t2_residual_quadratic_general(double* R1, double* R2, const double* Y, const double* T, const double* U,
                                          const double* F, const double* Rvooo, const double* Rvvvo, int o, int v,
                                          double s) {
  // The two scopes are independent. The first computes R1 from T, U and the integrals without
  // using Y; the second computes R2 from Y, U and the integrals without using T. Names such as P,
  // Q and S belong to the second scope alone.
  const Views w{o, v};
  const M2 y = w.ov(Y), f = w.ov(F);
  const M4 t = w.oovv(T), u = w.oovv(U), O = w.ooov(Rvooo), V = w.ovvv(Rvvvo);
  const S4 tt = w.st(T), ut = w.st(U);
  const size_t ov = size_t(o) * v, n4 = size_t(o) * o * o * o, n3 = size_t(o) * o * o * v;
  {
    Vec Wv(n4), A(ov * ov), B(ov * ov), Goo(size_t(o) * o), Gvv(size_t(v) * v), Z(n3), z(ov), zp(ov);
    const W4 W = w.oooo(Wv.data()), a4 = w.ovov(A.data()), b4 = w.ovov(B.data()), zz = w.ooov(Z.data());
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int k = 0; k < o; ++k)
          for (int l = 0; l < o; ++l)
            for (int c = 0; c < v; ++c)
              for (int d = 0; d < v; ++d) W(i, j, k, l) += 2.0 * t(i, j, c, d) * u(k, l, c, d);
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        for (int k = 0; k < o; ++k)
          for (int b = 0; b < v; ++b)
            for (int m = 0; m < o; ++m)
              for (int d = 0; d < v; ++d) {
                // a4 and b4 are pm and qm of density_t1_t2_terms with the two index pairs
                // exchanged: the first pair belongs to T here and the second to U. Goo and Gvv
                // inherit this order, so the R1 loop contracts F with the T side, as in go(l, i)
                // and gv(c, a).
                a4(i, a, k, b) += tt(m, i, d, a) * u(m, k, d, b) - t(m, i, d, a) * u(m, k, b, d);
                b4(i, a, k, b) += t(m, i, a, d) * u(m, k, b, d);
              }
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int c = 0; c < v; ++c) Goo[size_t(i) * o + j] += a4(i, c, j, c) + 2.0 * b4(i, c, j, c);
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int k = 0; k < o; ++k) Gvv[size_t(a) * v + b] += a4(k, a, k, b) + 2.0 * b4(k, a, k, b);
    double g = 0.0;
    for (int i = 0; i < o; ++i) g += 2.0 * Goo[size_t(i) * o + i];
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int k = 0; k < o; ++k)
          for (int a = 0; a < v; ++a)
            for (int c = 0; c < v; ++c)
              for (int d = 0; d < v; ++d) zz(i, j, k, a) += 2.0 * t(i, j, c, d) * V(k, a, c, d);
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        for (int l = 0; l < o; ++l) z[size_t(i) * v + a] += 2.0 * zz(l, i, l, a) - zz(i, l, l, a);
    // zp is the ooov counterpart of z. The two enter R1 as the difference z - zp, multiplied by
    // the spin-combined U.
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        for (int l = 0; l < o; ++l)
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c) zp[size_t(i) * v + a] += 2.0 * tt(l, m, a, c) * O(l, m, i, c);
    auto go = [&](int i, int j) { return Goo[size_t(i) * o + j]; };
    auto gv = [&](int a, int b) { return Gvv[size_t(a) * v + b]; };
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) {
        // With single orbitals, unit inputs and s = 1, a4 = 0, b4 = 1, Goo = Gvv = W = zz = z = zp
        // = 2 and g = 4. The F terms are 1 - 1 - 1 + 1, the V terms 1 - 1 + 1 - 1 and the O terms
        // -1 + 1 + 1 - 1: each integral array cancels separately, which helps to locate a wrong
        // sign.
        double r = s / 4.0 * g * f(i, a);
        for (int l = 0; l < o; ++l) r -= s / 2.0 * go(l, i) * f(l, a);
        for (int c = 0; c < v; ++c) r -= s / 2.0 * gv(c, a) * f(i, c);
        for (int k = 0; k < o; ++k)
          for (int c = 0; c < v; ++c) r += s * f(k, c) * (2.0 * a4(k, c, i, a) + b4(k, c, i, a));
        for (int c = 0; c < v; ++c)
          for (int d = 0; d < v; ++d) r += s / 2.0 * gv(d, c) * (2.0 * V(i, c, a, d) - V(i, c, d, a));
        for (int m = 0; m < o; ++m)
          for (int l = 0; l < o; ++l) r -= s / 2.0 * go(m, l) * (2.0 * O(m, i, l, a) - O(i, m, l, a));
        for (int m = 0; m < o; ++m)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) {
              // a4 and b4 meet opposite weightings of V: in one the factor two sits on V(m, c, d,
              // a), in the other on V(m, c, a, d). The pair of lines with O below follows the same
              // pattern.
              r += s * a4(m, d, i, c) * (2.0 * V(m, c, d, a) - V(m, c, a, d));
              r -= s * b4(m, d, i, c) * (2.0 * V(m, c, a, d) - V(m, c, d, a));
            }
        for (int m = 0; m < o; ++m)
          for (int l = 0; l < o; ++l)
            for (int c = 0; c < v; ++c) {
              r += s * b4(m, c, l, a) * (2.0 * O(m, i, l, c) - O(i, m, l, c));
              r -= s * a4(m, c, l, a) * (2.0 * O(i, m, l, c) - O(m, i, l, c));
            }
        for (int m = 0; m < o; ++m)
          for (int n = 0; n < o; ++n)
            for (int l = 0; l < o; ++l) r += s / 2.0 * (2.0 * W(m, n, l, i) - W(m, n, i, l)) * O(m, n, l, a);
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) r += s / 2.0 * ut(l, i, c, a) * (z[size_t(l) * v + c] - zp[size_t(l) * v + c]);
        for (int m = 0; m < o; ++m)
          for (int n = 0; n < o; ++n)
            for (int c = 0; c < v; ++c) r -= s / 2.0 * zz(m, n, i, c) * ut(m, n, a, c);
        w.ov(R1)(i, a) += r;
      }
  }
  {
    // In Q the singles replace the virtual index next to the last one of U: q(l, i, m, a) has l
    // and i from U and m from y. The traced array yv then combines q(l, i, l, a) and q(i, l, l, a)
    // with weights 2 and -1.
    Vec Q(n3), yv(ov), P(size_t(o) * o), Pv(size_t(v) * v), V4(n4), Vo(size_t(o) * o), S(ov * ov), Sp(ov * ov),
        Sv(size_t(v) * v);
    const W4 q = w.ooov(Q.data()), v4 = w.oooo(V4.data()), sm = w.ovov(S.data()), sp = w.ovov(Sp.data());
    for (int l = 0; l < o; ++l)
      for (int i = 0; i < o; ++i)
        for (int m = 0; m < o; ++m)
          for (int a = 0; a < v; ++a)
            for (int c = 0; c < v; ++c) q(l, i, m, a) += y(m, c) * u(l, i, c, a);
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a)
        for (int l = 0; l < o; ++l) yv[size_t(i) * v + a] += 2.0 * q(l, i, l, a) - q(i, l, l, a);
    // The first index of P and Pv comes from Y and the second from F. The R2 loop sums over the
    // first and leaves the F index free.
    for (int k = 0; k < o; ++k)
      for (int j = 0; j < o; ++j)
        for (int c = 0; c < v; ++c) P[size_t(k) * o + j] += y(k, c) * f(j, c);
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a)
        for (int l = 0; l < o; ++l) Pv[size_t(b) * v + a] += y(l, b) * f(l, a);
    double phi = 0.0;
    for (int i = 0; i < o; ++i)
      for (int c = 0; c < v; ++c) phi += 2.0 * y(i, c) * f(i, c);
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int k = 0; k < o; ++k)
          for (int l = 0; l < o; ++l)
            for (int c = 0; c < v; ++c) v4(i, j, k, l) += O(i, j, k, c) * y(l, c);
    // Partial trace of v4 over the orbital joined to y, with weights 2 and -1. It acts as an
    // occupied block and is subtracted below.
    for (int i = 0; i < o; ++i)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l) Vo[size_t(i) * o + k] += 2.0 * v4(i, l, k, l) - v4(l, i, k, l);
    for (int i = 0; i < o; ++i)
      for (int b = 0; b < v; ++b)
        for (int k = 0; k < o; ++k)
          for (int a = 0; a < v; ++a)
            for (int c = 0; c < v; ++c) {
              // The two arrays differ in which index of V is free. In sp the last index a is the
              // second index of V and b the third, so sp(i, b, k, a) is not sm with V merely
              // transposed. sp already holds its minus sign.
              sm(i, b, k, a) += y(k, c) * V(i, b, c, a);
              sp(i, b, k, a) -= V(i, a, b, c) * y(k, c);
            }
    // The swapped order sp(l, a, l, b) makes b the second index of V in both parts. Sv(b, a) is
    // thus the sum of y(l, c) * (2 V(l, b, c, a) - V(l, b, a, c)), the same construction as Gv in
    // t2_residual_nonlinear.
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a)
        for (int l = 0; l < o; ++l) Sv[size_t(b) * v + a] += 2.0 * sm(l, b, l, a) + sp(l, a, l, b);
    auto Y_ = [&](int i, int a) { return yv[size_t(i) * v + a]; };
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int a = 0; a < v; ++a)
          for (int b = 0; b < v; ++b) {
            // With single orbitals and unit inputs Y_ = P = Pv = 1 and phi = 2, so the F part is 2
            // + 2 - 2 - 2 = 0. The V and O parts below cancel separately too.
            double r = f(i, a) * Y_(j, b) + f(j, b) * Y_(i, a) + phi * u(i, j, a, b);
            for (int k = 0; k < o; ++k) r -= P[size_t(k) * o + j] * u(i, k, a, b) + P[size_t(k) * o + i] * u(k, j, a, b);
            for (int c = 0; c < v; ++c) r -= Pv[size_t(c) * v + b] * u(i, j, a, c) + Pv[size_t(c) * v + a] * u(i, j, c, b);
            for (int m = 0; m < o; ++m) r -= O(j, i, m, a) * Y_(m, b) + O(i, j, m, b) * Y_(m, a);
            for (int c = 0; c < v; ++c) r += Y_(i, c) * V(j, c, b, a) + Y_(j, c) * V(i, c, a, b);
            for (int l = 0; l < o; ++l)
              for (int n = 0; n < o; ++n) {
                // These lines contract Q with O in fixed combinations. O(n, j, l, b), for example,
                // meets q(i, l, n, a) - 2 q(l, i, n, a), whose parts stand on different lines.
                // Each product has its partner under exchange of (i, a) with (j, b), so changing
                // one line means changing its counterpart.
                r += q(j, l, n, a) * O(i, n, l, b) + q(i, l, n, b) * O(j, n, l, a);
                r += q(j, l, n, b) * O(n, i, l, a) + q(i, l, n, a) * O(n, j, l, b);
                r += q(l, j, n, b) * O(i, n, l, a) + q(l, i, n, a) * O(j, n, l, b);
                r -= 2.0 * (q(l, i, n, a) * O(n, j, l, b) + q(l, j, n, b) * O(n, i, l, a));
              }
            for (int m = 0; m < o; ++m)
              for (int c = 0; c < v; ++c) r -= q(i, j, m, c) * V(m, c, a, b) + q(j, i, m, c) * V(m, c, b, a);
            // v4 takes i and j in both orders, with m and n reversed along with them, which is
            // what exchange symmetry in the pairs (i, a) and (j, b) asks for.
            for (int m = 0; m < o; ++m)
              for (int n = 0; n < o; ++n) r += u(m, n, a, b) * (v4(j, i, n, m) + v4(i, j, m, n));
            for (int n = 0; n < o; ++n) r -= Vo[size_t(j) * o + n] * u(i, n, a, b) + Vo[size_t(i) * o + n] * u(n, j, a, b);
            for (int c = 0; c < v; ++c) r += u(i, j, c, b) * Sv[size_t(c) * v + a] + Sv[size_t(c) * v + b] * u(i, j, a, c);
            for (int m = 0; m < o; ++m)
              for (int c = 0; c < v; ++c) {
                // sp is negative by construction, so subtracting it adds to r; sm is positive and
                // is removed. sp meets the spin-combined U, while sm meets plain U once directly
                // and once with the virtual indices crossed.
                r -= sp(j, b, m, c) * ut(i, m, a, c) + ut(j, m, b, c) * sp(i, a, m, c);
                r -= sm(j, c, m, b) * u(i, m, a, c) + u(j, m, b, c) * sm(i, c, m, a);
                r -= sm(j, c, m, a) * u(i, m, c, b) + u(j, m, c, a) * sm(i, c, m, b);
              }
            w.oovv(R2)(i, j, a, b) += s * r;
          }
  }
}


// --------------------------------------------------------- trilinear

inline void sd_residual_t1_terms(double* R1, double* R2, const double* X1, const double* X2, const double* T1,
                                 const double* T2, const double* Foo, const double* Fvv, const double* Roooo,
                                 const double* Rvovo, const double* Rvvoo, const double* Rvvvv, int o, int v) {
  // First the linear action on T1 and T2 is stored in Q1 and D2; then these, together with the
  // integrals dressed by T1, are contracted with X1 and X2. The result is linear in the X arrays,
  // and R1 and R2 are written only in the two output loops at the end.
  const Views w{o, v};
  const M2 x1 = w.ov(X1), t1 = w.ov(T1);
  const M4 x2 = w.oovv(X2), t2 = w.oovv(T2), Ro = w.oooo(Roooo), J = w.ovov(Rvovo), K = w.oovv(Rvvoo),
           Rv = w.vvvv(Rvvvv);
  const S4 x2t = w.st(X2), t2t = w.st(T2);
  const size_t ov = size_t(o) * v, oo = size_t(o) * o, vv = size_t(v) * v, n2 = ov * ov;
  Vec Q1(ov, 0.0), D2(n2, 0.0);
  // The callee adds to its output, so Q1 has to start at zero. Null Foo or Fvv is passed on and
  // handled there; the loop for D2 repeats the test for its own terms.
  t1_residual_t1_linear(Q1.data(), T1, Foo, Fvv, Rvovo, Rvvoo, o, v);
  const W4 d2 = w.oovv(D2.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          double z = 0.0;
          if (Foo)
            for (int m = 0; m < o; ++m) z -= w.oo(Foo)(j, m) * t2(i, m, a, b) + w.oo(Foo)(i, m) * t2(m, j, a, b);
          if (Fvv)
            for (int c = 0; c < v; ++c) z += t2(i, j, c, b) * w.vv(Fvv)(a, c) + t2(i, j, a, c) * w.vv(Fvv)(b, c);
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) z += t2(i, j, c, d) * Rv(a, b, c, d);
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c) {
              // When T2 and K are unchanged by exchanging (i, a) with (j, b), D2 equals what
              // t2_residual_t2_linear adds for T2. The indices are placed differently here, so
              // inputs without that symmetry can give different values.
              z += 2.0 * t2(m, j, c, b) * K(m, i, c, a) + 2.0 * t2(i, m, a, c) * K(m, j, c, b) -
                   K(m, j, c, b) * t2(i, m, c, a) - K(m, i, c, a) * t2(m, j, b, c);
              z -= J(m, b, i, c) * t2(m, j, a, c) + J(m, b, j, c) * t2(i, m, a, c) + J(m, a, i, c) * t2(m, j, c, b) +
                   J(m, a, j, c) * t2(i, m, c, b);
            }
          for (int m = 0; m < o; ++m)
            for (int n = 0; n < o; ++n) z += t2(m, n, a, b) * Ro(i, j, m, n);
          d2(i, j, a, b) = z;
        }
  // The cast selects the reading overload; without it the writable view would come back, which
  // cannot initialise an M4. D and Dt look straight into D2, so D2 must be complete here and stay
  // unchanged afterwards.
  const M4 D = w.oovv(static_cast<const double*>(D2.data()));
  const S4 Dt{D};
  auto q1 = [&](int i, int a) { return Q1[size_t(i) * v + a]; };
  // These arrays are accumulators that must start at zero, apart from M and L, whose elements are
  // assigned outright. M is the largest in the virtual range, with o * v * v * v elements.
  Vec Poo(oo), Pvv(vv), Uoo(oo), Uvv(vv), Y1(ov), Fm(n2), Em(n2), Goo(oo), Gvv(vv), Wm(oo * oo), Woo(oo), Wvv(vv),
      Rx(ov), Rt(ov), Sx(ov), M(ov * vv), G(n2), H(n2), I(n2), N(oo * ov), L(oo * ov), Jm(oo * oo), Km(oo * ov);
  for (int i = 0; i < o; ++i)
    for (int k = 0; k < o; ++k)
      for (int a = 0; a < v; ++a) {
        // The index order differs between the two: Poo has T1 first and X1 second, Uoo has X1
        // first and Q1 second. In the output loops the free index must fall on T1 or Q1, which is
        // why Poo is read as (j, m) but Uoo as (m, j).
        Poo[size_t(i) * o + k] += t1(i, a) * x1(k, a);
        Uoo[size_t(i) * o + k] += x1(i, a) * q1(k, a);
      }
  double sig1 = 0.0, sig2 = 0.0, sig3 = 0.0, sig4 = 0.0;
  for (int i = 0; i < o; ++i) sig1 += 2.0 * Poo[size_t(i) * o + i];
  // sig2 has to be taken at this point, while Uoo holds only the product of X1 and Q1. Later the
  // jm terms are added to Uoo, and a trace taken then would include them.
  for (int i = 0; i < o; ++i) sig2 += 2.0 * Uoo[size_t(i) * o + i];
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k) {
        Pvv[size_t(a) * v + b] += t1(k, a) * x1(k, b);
        Uvv[size_t(a) * v + b] += x1(k, a) * q1(k, b);
      }
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) Y1[size_t(i) * v + a] += q1(k, c) * x2t(k, i, c, a);
  const W4 fm = w.oovv(Fm.data()), em = w.oovv(Em.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c) {
              // fm holds the spin-combined products of X2 and T2 and em the product with both
              // virtual pairs swapped. Their traces appear as fm + 2 em; with single orbitals and
              // unit inputs fm = 0 and em = 1, so Goo = Gvv = 2.
              fm(i, j, a, b) += 2.0 * x2(m, i, c, a) * t2(m, j, c, b) - x2(m, i, c, a) * t2(m, j, b, c) -
                                x2(m, i, a, c) * t2(m, j, c, b);
              em(i, j, a, b) += x2(m, i, a, c) * t2(m, j, b, c);
            }
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int c = 0; c < v; ++c) Goo[size_t(i) * o + j] += fm(i, j, c, c) + 2.0 * em(i, j, c, c);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k) Gvv[size_t(a) * v + b] += fm(k, k, a, b) + 2.0 * em(k, k, a, b);
  for (int i = 0; i < o; ++i) sig3 += 2.0 * Goo[size_t(i) * o + i];
  const W4 wm = w.oooo(Wm.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) wm(i, j, k, l) += 2.0 * x2(i, j, c, d) * t2(k, l, c, d);
  // Same role as Goo, with the stored action D in the place of T2: the first index comes from X2
  // and the second from D.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c)
          for (int d = 0; d < v; ++d) Woo[size_t(i) * o + j] += 2.0 * D(k, j, c, d) * x2t(k, i, c, d);
  for (int i = 0; i < o; ++i) sig4 += 2.0 * Woo[size_t(i) * o + i];
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) Wvv[size_t(a) * v + b] += 2.0 * D(k, l, c, b) * x2t(k, l, c, a);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) {
          // Three singles-like arrays from one pattern: Rx is X1 with T2, Rt is T1 with X2, and Sx
          // is X1 with D. Y1 above is the fourth, Q1 with X2, and it still receives more terms
          // below.
          Rx[size_t(i) * v + a] += x1(k, c) * t2t(k, i, c, a);
          Rt[size_t(i) * v + a] += t1(k, c) * x2t(k, i, c, a);
          Sx[size_t(i) * v + a] += x1(k, c) * Dt(k, i, c, a);
        }
  const W4 mm = w.ovvv(M.data());
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int c = 0; c < v; ++c) {
          // mm is an ovvv-like integral made by contracting T1 with the vvvv, ovov and oovv
          // integrals. lm below is its ooov counterpart, made from the oooo, ovov and oovv
          // integrals.
          double z = 0.0;
          for (int d = 0; d < v; ++d) z += t1(i, d) * Rv(d, a, b, c);
          for (int m = 0; m < o; ++m) z -= J(i, a, m, c) * t1(m, b) + K(i, m, b, a) * t1(m, c);
          mm(i, a, b, c) = z;
        }
  const W4 gm = w.ovov(G.data()), hm = w.ovov(H.data()), im = w.oovv(I.data());
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int b = 0; b < v; ++b)
          for (int c = 0; c < v; ++c) {
            // gm, hm and im are contractions of X1 with mm. im is stored as (i, k, b, a), with the
            // second index of mm moved to the end, so im(i, m, a, c) contains mm(i, c, a, d).
            gm(i, a, k, b) += x1(k, c) * (mm(i, a, c, b) - mm(i, a, b, c));
            hm(i, a, k, b) += x1(k, c) * mm(i, a, c, b);
            im(i, k, b, a) += x1(k, c) * mm(i, a, b, c);
          }
  // gm + hm equals x1 times (2 mm(k, a, c, b) - mm(k, a, b, c)), so this subtracts a spin-combined
  // trace. It completes Uvv, which the doubles output reads.
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int k = 0; k < o; ++k) Uvv[size_t(a) * v + b] -= gm(k, a, k, b) + hm(k, a, k, b);
  const W4 nm = w.ooov(N.data()), lm = w.ooov(L.data()), jm = w.oooo(Jm.data()), km = w.ooov(Km.data());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a) {
          for (int c = 0; c < v; ++c)
            for (int d = 0; d < v; ++d) nm(i, j, k, a) += 0.5 * x2(i, j, c, d) * mm(k, a, c, d);
          double z = 0.0;
          for (int m = 0; m < o; ++m) z += Ro(i, j, k, m) * t1(m, a);
          for (int c = 0; c < v; ++c) z -= J(i, c, k, a) * t1(j, c) + K(k, j, c, a) * t1(i, c);
          lm(i, j, k, a) = z;
        }
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      double z = 0.0;
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c)
          for (int d = 0; d < v; ++d) z += x2(k, i, c, d) * (2.0 * mm(k, a, c, d) - mm(k, a, d, c));
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) z += lm(k, l, i, c) * (2.0 * x2(l, k, c, a) - x2(k, l, c, a));
      // Completes Y1 with the parts of X2 that meet mm and lm; the singles output then multiplies
      // the total by the spin-combined T2. The loops for mm and lm therefore have to come first.
      Y1[size_t(i) * v + a] += z;
    }
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) jm(i, j, k, l) += x1(l, c) * lm(i, j, k, c);
  // Completes Uoo with the traced jm terms, the occupied counterpart of the change made to Uvv. In
  // each term the last index of jm is the one that comes from X1.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k) Uoo[size_t(i) * o + j] += jm(k, j, i, k) - 2.0 * jm(j, k, i, k);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          for (int c = 0; c < v; ++c) km(i, j, k, a) += x1(k, c) * t2(i, j, c, a);
  auto A2 = [](const Vec& A, int e2, int p, int q) { return A[size_t(p) * e2 + q]; };
  // Singles output.
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      // Goo, Gvv, Woo and Wvv contain a factor two, and sig3 and sig4 another, so the collected
      // sum is weighted by 0.25. sig3 belongs to Q1 and sig4 to T1, matching the arrays used in
      // the traces.
      double z = sig3 * q1(i, a) + sig4 * t1(i, a);
      for (int k = 0; k < o; ++k) z -= 2.0 * q1(k, a) * A2(Goo, o, k, i) + 2.0 * A2(Woo, o, k, i) * t1(k, a);
      for (int c = 0; c < v; ++c) z -= 2.0 * q1(i, c) * A2(Gvv, v, c, a) + 2.0 * A2(Wvv, v, c, a) * t1(i, c);
      double r = 0.25 * z;
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c) r += A2(Rt, v, k, c) * Dt(k, i, c, a) + A2(Y1, v, k, c) * t2t(k, i, c, a);
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c) r += nm(k, l, i, c) * (2.0 * t2(k, l, c, a) - 4.0 * t2(k, l, a, c));
      for (int c = 0; c < v; ++c)
        for (int d = 0; d < v; ++d) r += A2(Gvv, v, d, c) * (mm(i, c, a, d) - 0.5 * mm(i, c, d, a));
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l) r += A2(Goo, o, l, k) * (lm(l, i, k, a) - 0.5 * lm(i, l, k, a));
      // fm and em exchange their weights 2 and 1 between the two orderings of mm, and the lm terms
      // below repeat this with the occupied indices.
      for (int k = 0; k < o; ++k)
        for (int c = 0; c < v; ++c)
          for (int d = 0; d < v; ++d)
            r += (2.0 * fm(k, i, d, c) + em(k, i, d, c)) * mm(k, c, d, a) - (2.0 * em(k, i, d, c) + fm(k, i, d, c)) * mm(k, c, a, d);
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int c = 0; c < v; ++c)
            r += (2.0 * fm(k, l, c, a) + em(k, l, c, a)) * lm(i, k, l, c) - (2.0 * em(k, l, c, a) + fm(k, l, c, a)) * lm(k, i, l, c);
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l)
          for (int m = 0; m < o; ++m) r += wm(l, m, k, i) * (0.5 * lm(m, l, k, a) - lm(l, m, k, a));
      // With o = v = 1 and unit inputs, Q1 = 1, D = 0 and mm = lm = -1. The steps of r in order
      // are -1 - 1 + 1 - 1 - 1 + 1 + 1 + 1 = 0, which checks the relative signs of the whole
      // singles part.
      w.ov(R1)(i, a) += r;
    }
  // Doubles output.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          // sig2 goes with T2 because it already contains Q1, and sig1 goes with D because it
          // contains T1 itself. Every product thus holds the linear action, or an integral dressed
          // by T1, exactly once.
          double r = sig2 * t2(i, j, a, b) + sig1 * D(i, j, a, b);
          r += A2(Rx, v, i, a) * q1(j, b) + A2(Rx, v, j, b) * q1(i, a);
          r += t1(i, a) * A2(Sx, v, j, b) + t1(j, b) * A2(Sx, v, i, a);
          for (int m = 0; m < o; ++m) {
            r -= D(i, m, a, b) * A2(Poo, o, j, m) + D(m, j, a, b) * A2(Poo, o, i, m);
            r -= A2(Uoo, o, m, j) * t2(i, m, a, b) + A2(Uoo, o, m, i) * t2(m, j, a, b);
            r += A2(Rx, v, m, a) * lm(i, j, m, b) + A2(Rx, v, m, b) * lm(j, i, m, a);
          }
          for (int c = 0; c < v; ++c) {
            r -= D(i, j, c, b) * A2(Pvv, v, a, c) + D(i, j, a, c) * A2(Pvv, v, b, c);
            r -= A2(Uvv, v, c, b) * t2(i, j, a, c) + A2(Uvv, v, c, a) * t2(i, j, c, b);
            r += A2(Rx, v, i, c) * mm(j, c, b, a) + A2(Rx, v, j, c) * mm(i, c, a, b);
          }
          for (int m = 0; m < o; ++m)
            for (int c = 0; c < v; ++c) {
              // gm and hm remove ring products with plain T2. im meets the difference of T2 and
              // its virtual-swapped partner: the additions and subtractions on the next two lines
              // belong together.
              r -= gm(j, c, m, b) * t2(i, m, a, c) + gm(i, c, m, a) * t2(m, j, c, b);
              r -= hm(j, c, m, a) * t2(i, m, c, b) + hm(i, c, m, b) * t2(m, j, a, c);
              r += t2(j, m, b, c) * im(i, m, a, c) + t2(m, i, c, a) * im(j, m, b, c);
              r -= im(i, m, a, c) * t2(j, m, c, b) + im(j, m, b, c) * t2(m, i, a, c);
              r -= mm(m, c, a, b) * km(i, j, m, c) + mm(m, c, b, a) * km(j, i, m, c);
            }
          for (int m = 0; m < o; ++m)
            for (int n = 0; n < o; ++n) {
              // The second statement is the image of this one under exchange of (i, a) with (j,
              // b). km carries X1 and T2, lm carries T1 and the integrals.
              r += 2.0 * km(m, i, n, a) * lm(n, j, m, b) - lm(j, n, m, b) * km(m, i, n, a) -
                   lm(n, j, m, b) * km(i, m, n, a) - lm(i, n, m, b) * km(j, m, n, a);
              r += 2.0 * km(m, j, n, b) * lm(n, i, m, a) - lm(i, n, m, a) * km(m, j, n, b) -
                   lm(j, n, m, a) * km(i, m, n, b) - lm(n, i, m, a) * km(j, m, n, b);
              r -= t2(m, n, a, b) * (jm(i, j, m, n) + jm(j, i, n, m));
            }
          // With single orbitals and unit inputs the steps of r are 2 + 2 - 4 - 2 - 4 - 2 + 2 - 2
          // + 2 + 2 + 2 + 2 = 0, leaving out the terms with D and gm, which vanish for these
          // values.
          w.oovv(R2)(i, j, a, b) += r;
        }
}

} // namespace talvero::test::dense_incore::ref
