/*
 * Evaluates closed-shell triples contractions element by element, with plain nested loops over
 * dense arrays and no state kept between calls. The addressing struct turns orbital indices into
 * offsets for every kernel. Products with doubles, singles and triples accumulate in a triples
 * array; the denominator update divides such an array into the amplitudes and restores their
 * antisymmetry; the remaining kernels contract triples down to doubles, singles or an energy.
 * Several factors of one half hold only for input antisymmetric under j <-> k and b <-> c. Apart
 * from the energy, results are added, so the caller must initialise the output arrays.
 */
#include "correlation/incore_kernels/triples_coupling.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Element addressing of the arrays of o occupied and v virtual orbitals.
struct shape {
  // 64-bit extents keep the offset products from overflowing: o = 20 and v = 100 already give
  // 8,000,000,000 triples elements, beyond a 32-bit int.
  i64 o, v;
  // Horner form of the offset. With o = 2 and v = 3, (1, 0, 1, 2, 0, 1) gives 5 for the occupied
  // part, then 17, 51 and 154, out of 216 elements. Each (i, j, k) thus owns one contiguous block
  // of v^3 doubles.
  i64 t3(i64 i, i64 j, i64 k, i64 a, i64 b, i64 c) const {
    return ((((i * o + j) * o + k) * v + a) * v + b) * v + c;
  }
  i64 oovv(i64 i, i64 j, i64 a, i64 b) const { return ((i * o + j) * v + a) * v + b; }
  i64 ovov(i64 i, i64 a, i64 j, i64 b) const { return ((i * v + a) * o + j) * v + b; }
  i64 ovvv(i64 i, i64 a, i64 b, i64 c) const { return ((i * v + a) * v + b) * v + c; }
  i64 ooov(i64 i, i64 j, i64 k, i64 a) const { return ((i * o + j) * o + k) * v + a; }
  i64 oooo(i64 i, i64 j, i64 k, i64 l) const { return ((i * o + j) * o + k) * o + l; }
  i64 vvvv(i64 a, i64 b, i64 c, i64 d) const { return ((a * v + b) * v + c) * v + d; }
};

// The singles-doubles product of one element.
inline double t1_t2_product(const shape& n, const double* X, const double* T, i64 i, i64 j, i64 k,
                            i64 a, i64 b, i64 c) {
  const i64 v = n.v;
  // The terms change sign under b <-> c for any T. Under j <-> k the first one does so only if
  // T[j][k][b][c] = T[k][j][c][b], so doubles lacking that pair symmetry would spoil the
  // antisymmetry of the triples.
  return X[i * v + a] * (T[n.oovv(j, k, b, c)] - T[n.oovv(j, k, c, b)]) +
         X[j * v + b] * T[n.oovv(i, k, a, c)] - X[j * v + c] * T[n.oovv(i, k, a, b)] +
         X[k * v + c] * T[n.oovv(i, j, a, b)] - X[k * v + b] * T[n.oovv(i, j, a, c)];
}

} // namespace

void ick_t3_from_t1_t2_product(double* Z3, const double* X1, const double* T2, int o, int v) {
  // Scale 1.0 makes this the plain product; both entry points share one loop, so they cannot drift
  // apart.
  ick_t3_add_t1_t2_antisym(Z3, X1, T2, o, v, 1.0);
}

void ick_t3_add_t1_t2_antisym(double* Z3, const double* X, const double* T, int o, int v,
                              double s) {
  const shape n{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b)
            for (i64 c = 0; c < v; ++c)
              Z3[n.t3(i, j, k, a, b, c)] += s * t1_t2_product(n, X, T, i, j, k, a, b, c);
}

void ick_t3_residual_from_t2(double* Z3, const double* T2, const double* Fvo, const double* Rvooo,
                             const double* Rvvvo, int o, int v) {
  const shape n{o, v};
  auto T = [&](i64 p, i64 q, i64 x, i64 y) { return T2[n.oovv(p, q, x, y)]; };
  // The occupied index comes first in this array, and e, the summed virtual, takes the second
  // place in each use below.
  auto V = [&](i64 p, i64 x, i64 y, i64 z) { return Rvvvo[n.ovvv(p, x, y, z)]; };
  // Here the virtual index comes last, and m, the summed occupied, takes the third place.
  auto W = [&](i64 p, i64 q, i64 r, i64 x) { return Rvooo[n.ooov(p, q, r, x)]; };
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b)
            for (i64 c = 0; c < v; ++c) {
              // Fvo is addressed as [occupied][virtual], the layout of the singles it replaces.
              double z = t1_t2_product(n, Fvo, T2, i, j, k, a, b, c);
              double ze = 0.0;
              // The eight products form partners of opposite sign under j <-> k or b <-> c:
              // T(i,k,e,c) V(j,e,b,a) goes with T(i,j,e,c) V(k,e,b,a) and with T(i,k,e,b)
              // V(j,e,c,a). Changing one term without its partners breaks the antisymmetry of Z3.
              for (i64 e = 0; e < v; ++e)
                ze += T(i, k, e, c) * V(j, e, b, a) + T(i, j, e, b) * V(k, e, c, a) +
                      (T(j, k, b, e) - T(j, k, e, b)) * V(i, e, a, c) +
                      T(i, j, a, e) * (V(k, e, c, b) - V(k, e, b, c)) -
                      (V(j, e, c, b) - V(j, e, b, c)) * T(i, k, a, e) -
                      V(i, e, a, b) * (T(j, k, c, e) - T(j, k, e, c)) -
                      V(k, e, b, a) * T(i, j, e, c) - V(j, e, c, a) * T(i, k, e, b);
              double zm = 0.0;
              // Same pairing as in the virtual sum, with an occupied index contracted instead.
              for (i64 m = 0; m < o; ++m)
                zm += T(m, j, a, c) * W(i, k, m, b) + T(m, k, a, b) * W(i, j, m, c) +
                      (T(k, m, b, c) - T(k, m, c, b)) * W(j, i, m, a) +
                      T(i, m, a, c) * (W(j, k, m, b) - W(k, j, m, b)) -
                      (W(j, k, m, c) - W(k, j, m, c)) * T(i, m, a, b) -
                      W(k, i, m, a) * (T(j, m, b, c) - T(j, m, c, b)) -
                      W(i, j, m, b) * T(m, k, a, c) - W(i, k, m, c) * T(m, j, a, b);
              z += ze;
              z += zm;
              Z3[n.t3(i, j, k, a, b, c)] += z;
            }
}

// Every element of Z3 is written while later ones still read other elements of X3, so the two
// arrays must not overlap.
void ick_t3_residual_t3_linear(double* Z3, const double* X3, const double* Foo, const double* Fvv,
                               const double* Roooo, const double* Rvovo, const double* Rvvoo,
                               const double* Rvvvv, int o, int v) {
  const shape n{o, v};
  auto X = [&](i64 i, i64 j, i64 k, i64 a, i64 b, i64 c) { return X3[n.t3(i, j, k, a, b, c)]; };
  auto J = [&](i64 p, i64 x, i64 q, i64 y) { return Rvovo[n.ovov(p, x, q, y)]; };
  auto K = [&](i64 p, i64 q, i64 x, i64 y) { return Rvvoo[n.oovv(p, q, x, y)]; };
  auto V = [&](i64 a, i64 b, i64 c, i64 d) { return Rvvvv[n.vvvv(a, b, c, d)]; };
  auto W = [&](i64 i, i64 j, i64 k, i64 l) { return Roooo[n.oooo(i, j, k, l)]; };
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b)
            for (i64 c = 0; c < v; ++c) {
              double f = 0.0;
              // Whole rows of the Fock blocks enter, diagonal included. With both blocks present
              // the diagonal part is -d X(i,j,k,a,b,c), where d is the unshifted denominator of
              // ick_t3_update_denominators.
              if (Fvv)
                for (i64 e = 0; e < v; ++e)
                  f += X(i, j, k, a, e, c) * Fvv[b * v + e] + Fvv[c * v + e] * X(i, j, k, a, b, e) +
                       Fvv[a * v + e] * X(i, j, k, e, b, c);
              if (Foo)
                for (i64 m = 0; m < o; ++m)
                  f -= Foo[k * o + m] * X(i, j, m, a, b, c) + Foo[j * o + m] * X(i, m, k, a, b, c) +
                       Foo[i * o + m] * X(m, j, k, a, b, c);
              double z = f;
              double l3 = 0.0, l4 = 0.0;
              for (i64 e = 0; e < v; ++e)
                for (i64 g = 0; g < v; ++g) {
                  // The pair (b, c) has equal spin. Exchanging e and g flips the sign of both
                  // factors, so (e, g) = (0, 1) and (1, 0) contribute equally; the factor 0.5
                  // applied after the loop removes this double count.
                  l3 += X(i, j, k, a, e, g) * (V(b, c, e, g) - V(b, c, g, e));
                  // The pairs (a, b) and (a, c) have opposite spins, so e and g are
                  // distinguishable and the full sum counts without a half.
                  l4 += X(i, j, k, e, g, c) * V(a, b, e, g) + V(a, c, e, g) * X(i, j, k, e, b, g);
                }
              z += 0.5 * l3;
              z += l4;
              double r = 0.0;
              for (i64 m = 0; m < o; ++m)
                for (i64 e = 0; e < v; ++e)
                  r += -X(i, m, k, a, e, c) * (J(m, b, j, e) - K(j, m, b, e)) -
                       (J(m, c, k, e) - K(k, m, c, e)) * X(i, j, m, a, b, e) -
                       X(i, j, m, a, e, c) * (J(m, b, k, e) - K(k, m, b, e)) -
                       X(i, m, k, a, b, e) * (J(m, c, j, e) - K(j, m, c, e)) +
                       K(i, m, a, e) *
                           (X(m, j, k, e, b, c) - X(m, j, k, c, b, e) - X(m, j, k, b, e, c)) -
                       J(m, a, k, e) * X(i, j, m, e, b, c) - X(i, m, k, e, b, c) * J(m, a, j, e) -
                       J(m, c, i, e) * X(m, j, k, a, b, e) - X(m, j, k, a, e, c) * J(m, b, i, e) +
                       X(k, m, i, c, e, a) * K(m, j, e, b) + X(j, m, i, b, e, a) * K(m, k, e, c) -
                       X(j, m, i, c, e, a) * K(m, k, e, b) - K(m, j, e, c) * X(k, m, i, b, e, a) -
                       X(m, j, k, e, b, c) * (J(m, a, i, e) - K(i, m, a, e));
              z += r;
              double l6 = 0.0, l7 = 0.0;
              for (i64 m = 0; m < o; ++m)
                for (i64 q = 0; q < o; ++q) {
                  // Occupied counterpart of l3: m and q replace the equal-spin pair (j, k), and
                  // ordered pairs are again counted twice, hence the later 0.5.
                  l6 += X(i, m, q, a, b, c) * (W(j, k, m, q) - W(j, k, q, m));
                  // Opposite-spin pairs (i, j) and (i, k), summed in full.
                  l7 += X(m, q, k, a, b, c) * W(i, j, m, q) + W(i, k, m, q) * X(m, j, q, a, b, c);
                }
              z += 0.5 * l6;
              z += l7;
              Z3[n.t3(i, j, k, a, b, c)] += z;
            }
}

void ick_t2_residual_from_t3(double* R2, const double* X3, const double* Fvo, const double* Rvooo,
                             const double* Rvvvo, int o, int v) {
  const shape n{o, v};
  auto X = [&](i64 i, i64 j, i64 k, i64 a, i64 b, i64 c) { return X3[n.t3(i, j, k, a, b, c)]; };
  auto V = [&](i64 p, i64 x, i64 y, i64 z) { return Rvvvo[n.ovvv(p, x, y, z)]; };
  auto W = [&](i64 p, i64 q, i64 r, i64 x) { return Rvooo[n.ooov(p, q, r, x)]; };
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
          for (i64 m = 0; m < o; ++m)
            for (i64 e = 0; e < v; ++e) {
              // The second product is the first with (i, a) and (j, b) exchanged. The sums below
              // are built the same way, so for antisymmetric X3 the doubles keep R2[i][j][a][b] =
              // R2[j][i][b][a].
              s1 += Fvo[m * v + e] * (X(i, m, j, a, e, b) + X(j, m, i, b, e, a));
              for (i64 f = 0; f < v; ++f)
                s2 += X(i, j, m, a, e, f) * (V(m, b, f, e) - V(m, b, e, f)) +
                      2.0 * X(i, j, m, e, b, f) * V(m, a, f, e) +
                      2.0 * X(j, m, i, e, f, a) * V(m, b, f, e) +
                      X(j, m, i, b, e, f) * (V(m, a, e, f) - V(m, a, f, e));
              for (i64 q = 0; q < o; ++q) {
                // Both factors are antisymmetric in m and q, so this sum is halved too; s4 runs
                // over opposite-spin pairs and is not.
                s3 += (W(q, m, j, e) - W(m, q, j, e)) * X(i, m, q, a, e, b) +
                      (W(q, m, i, e) - W(m, q, i, e)) * X(j, m, q, b, e, a);
                s4 += W(q, m, i, e) * X(q, m, j, a, e, b) + W(q, m, j, e) * X(q, m, i, b, e, a);
              }
            }
          double& out = R2[n.oovv(i, j, a, b)];
          out += s1;
          out += 0.5 * s2;
          out -= 0.5 * s3;
          out -= s4;
        }
}

void ick_t3_update_denominators(double* T3, const double* R3, const double* Foo, const double* Fvv,
                                int o, int v, double shift) {
  const shape n{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b)
            for (i64 c = 0; c < v; ++c) {
              // The denominator is unchanged by j <-> k and b <-> c, so the division itself does
              // not disturb the antisymmetry. Only Fock diagonals are read, and both blocks are
              // required here, unlike in ick_t3_residual_t3_linear.
              const double d = Foo[i * o + i] + Foo[j * o + j] + Foo[k * o + k] -
                               Fvv[a * v + a] - Fvv[b * v + b] - Fvv[c * v + c] + shift;
              const i64 at = n.t3(i, j, k, a, b, c);
              T3[at] += R3[at] / d;
            }
  // Each quadruple {jk, kj} x {bc, cb} of an (i, a) becomes antisymmetric
  // under both exchanges; quadruples with j = k or b = c vanish.
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k <= j; ++k)
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b)
            for (i64 c = 0; c <= b; ++c) {
              double& p = T3[n.t3(i, j, k, a, b, c)];
              double& q = T3[n.t3(i, j, k, a, c, b)];
              double& r = T3[n.t3(i, k, j, a, b, c)];
              double& t = T3[n.t3(i, k, j, a, c, b)];
              // Computed before any write, because the references coincide when j = k (p with r, q
              // with t) or b = c (p with q, r with t); the sum then cancels to zero. Values (4, 0,
              // 0, 0) become (1, -1, -1, 1), and an already antisymmetric quadruple such as (x,
              // -x, -x, x) stays as it is.
              const double d = 0.25 * (p - q - r + t);
              p = d;
              t = d;
              q = -d;
              r = -d;
            }
}

double ick_energy_t3_closed(const double* X, const double* Y, double* E, int o, int v) {
  const shape n{o, v};
  double s = 0.0;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b)
            for (i64 c = 0; c < v; ++c) {
              // The cyclic orders stay within one (i, j, k) block. For arrays antisymmetric in b
              // and c their sum equals X_abc - X_cba - X_bac, the equal-spin combination.
              const i64 abc = n.t3(i, j, k, a, b, c), cab = n.t3(i, j, k, c, a, b),
                        bca = n.t3(i, j, k, b, c, a);
              // No denominator is applied. The weights 1/18 and 1/2 are twice the 1/36 and 1/4
              // that the triples energy kernels use before their final factor 2.
              s += (Y[abc] + Y[cab] + Y[bca]) * (X[abc] + X[cab] + X[bca]) / 18.0 +
                   Y[abc] * X[abc] / 2.0;
            }
  *E = s;
  return s;
}

void ick_t1_from_t3_t2(double* R, const double* T, const double* Z, int o, int v, double s) {
  const shape n{o, v};
  auto z = [&](i64 i, i64 j, i64 k, i64 a, i64 b, i64 c) { return Z[n.t3(i, j, k, a, b, c)]; };
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double sum = 0.0;
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l)
          for (i64 b = 0; b < v; ++b)
            for (i64 c = 0; c < v; ++c) {
              // For doubles with pair symmetry tp and tpp are equal; reading both avoids assuming
              // it.
              const double t = T[n.oovv(k, l, b, c)], tp = T[n.oovv(k, l, c, b)],
                           tpp = T[n.oovv(l, k, b, c)];
              // The free pair (i, a) moves through different slots of Z to reach the different
              // spin cases. Some products coincide after relabelling: exchanging b and c turns -tp
              // z(i,k,l,a,b,c) into t z(i,k,l,a,b,c) when Z is antisymmetric, so terms cannot be
              // dropped singly without changing the common factor 1/4.
              sum += 2.0 * t * z(k, l, i, b, c, a) + t * z(k, l, i, a, b, c) +
                     t * z(k, l, i, c, a, b) - tp * z(k, l, i, b, c, a) -
                     tp * z(k, l, i, a, b, c) - tp * z(k, l, i, c, a, b) +
                     t * z(i, k, l, a, b, c) - tp * z(i, k, l, a, b, c) +
                     tp * z(k, l, i, c, b, a) + tpp * z(l, k, i, b, c, a) +
                     t * z(l, k, i, c, b, a);
            }
      R[i * v + a] += 0.25 * s * sum;
    }
}

} // namespace talvero
