/*
 * Computes scalar products of amplitude arrays and applies diagonal (Jacobi) corrections to
 * amplitudes. The products overwrite *E and also return the value, while the updates change T in
 * place, element by element, from a residual that they only read. The denominator loops share one
 * order of steps: skip a zero numerator, test the denominator, then divide. No state is kept
 * between calls. Symmetrization is a separate step that the updates do not perform.
 */
#include "correlation/incore_kernels/products_updates.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"

namespace talvero {

using ick::i64;

double ick_energy_t1_closed(const double* X, const double* Y, double* E, int o, int v) {
  *E = 2.0 * ick::dot(X, Y, i64{o} * v);
  return *E;
}

double ick_energy_t2_closed(const double* T, const double* K, double* E, int o, int v) {
  // Widened before multiplying, since v * v can exceed a 32-bit int: v = 50000 gives 2.5e9.
  const i64 vv = i64{v} * v;
  double s = 0.0;
  for (i64 ij = 0; ij < i64{o} * o; ++ij) s += ick::dot_tilde(K + ij * vv, T + ij * vv, v);
  *E = s;
  return s;
}

double ick_product_1h(const double* X, const double* Y, double* E, int n) {
  *E = ick::dot(X, Y, n);
  return *E;
}

// The exchange partner swaps the two occupied indices, as there is just one virtual index. For i
// == j, x and xt coincide and the weight 2 x - x reduces to x.
double ick_product_2h1p(const double* X, const double* Y, double* E, int o, int v) {
  double s = 0.0;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      const double* x = X + (i * o + j) * v;
      const double* xt = X + (j * o + i) * v;
      const double* y = Y + (i * o + j) * v;
      for (i64 a = 0; a < v; ++a) s += (2.0 * x[a] - xt[a]) * y[a];
    }
  *E = s;
  return s;
}

double ick_energy_diagonal_pairs(const double* V, const double* Foo, const double* Fvv, double* E,
                                 int o, int v) {
  const ick::Shape s{o, v};
  double e = 0.0;
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      const double num = V[s.oovv(i, i, a, a)];
      const double d = Foo[i * o + i] - Fvv[a * v + a];
      // Must come before the denominator test, so that a zero integral over a zero gap contributes
      // nothing instead of stopping the run.
      if (num == 0.0) continue;
      if (cc_denominator_vanishes(d)) ick::zero_denominator("diagonal pair energies", int(i), -1, -1, int(a), -1, -1);
      e += num / d;
    }
  *E = e;
  return e;
}

// The shift is added to F_ii - F_aa, so with occupied levels below virtual ones a negative shift
// damps the step. For F_ii = -0.5, F_aa = 0.3 and r = 0.08, d = -0.8 and T changes by -0.1; a
// shift of -0.2 makes d = -1.0 and the change -0.08.
void ick_t1_update_denominators(double* T, const double* R, const double* Foo, const double* Fvv,
                                int o, int v, double shift) {
  for (i64 i = 0; i < o; ++i) {
    const double ei = Foo[i * o + i] + shift;
    for (i64 a = 0; a < v; ++a) {
      const double r = R[i * v + a];
      if (r == 0.0) continue;
      const double d = ei - Fvv[a * v + a];
      if (cc_denominator_vanishes(d)) ick::zero_denominator("singles amplitudes", int(i), -1, -1, int(a), -1, -1);
      T[i * v + a] += r / d;
    }
  }
}

void ick_t2_update_denominators(double* T, const double* R, const double* Foo, const double* Fvv,
                                int o, int v, double shift) {
  const ick::Shape s{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      const double eij = Foo[i * o + i] + Foo[j * o + j] + shift;
      for (i64 a = 0; a < v; ++a) {
        // The denominator is built up in stages, eij, eija, then d, so the inner loop subtracts
        // just one virtual energy.
        const double eija = eij - Fvv[a * v + a];
        const i64 base = s.oovv(i, j, a, 0);
        for (i64 b = 0; b < v; ++b) {
          const double r = R[base + b];
          if (r == 0.0) continue;
          const double d = eija - Fvv[b * v + b];
          if (cc_denominator_vanishes(d))
            ick::zero_denominator("doubles amplitudes", int(i), int(j), -1, int(a), int(b), -1);
          T[base + b] += r / d;
        }
      }
    }
}

void ick_1h_update_denominators(double* T, const double* R, const double* Foo, int o, double shift) {
  for (i64 i = 0; i < o; ++i) {
    if (R[i] == 0.0) continue;
    // With no virtual index, nothing offsets the occupied energy, so d is the shifted F_ii itself.
    const double d = Foo[i * o + i] + shift;
    if (cc_denominator_vanishes(d)) ick::zero_denominator("ionised states' one-hole part", int(i), -1, -1, -1, -1, -1);
    T[i] += R[i] / d;
  }
}

void ick_2h1p_update_denominators(double* T, const double* R, const double* Foo, const double* Fvv,
                                  int o, int v, double shift) {
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        const i64 x = (i * o + j) * v + a;
        if (R[x] == 0.0) continue;
        const double d = Foo[i * o + i] + Foo[j * o + j] - Fvv[a * v + a] + shift;
        if (cc_denominator_vanishes(d))
          ick::zero_denominator("ionised states' two-hole one-particle part", int(i), int(j), -1, int(a), -1, -1);
        T[x] += R[x] / d;
      }
}

// Here d is virtual minus occupied, the reverse of the other updates, hence the subtraction from
// T. With zero integrals, F_ii = F_jj = -0.5 and F_aa = F_bb = 0.3, d = 1.6 and T -= R / 1.6, the
// same step as ick_t2_update_denominators with d = -1.6 and no shift.
void ick_t2_update_full_diagonal(double* T, const double* R, const double* Foo, const double* Fvv,
                                 const double* Roooo, const double* Rvovo, const double* Rvvoo,
                                 const double* Rvvvv, int o, int v) {
  const ick::Shape s{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          const i64 x = s.oovv(i, j, a, b);
          if (R[x] == 0.0) continue;
          // Rvvoo enters for the matched pairs (i, a) and (j, b) only, Rvovo for all four
          // occupied-virtual combinations.
          const double d = Fvv[a * v + a] + Fvv[b * v + b] - Foo[i * o + i] - Foo[j * o + j] +
                           Roooo[s.oooo(i, j, i, j)] + Rvvvv[s.vvvv(a, b, a, b)] +
                           Rvvoo[s.oovv(i, i, a, a)] + Rvvoo[s.oovv(j, j, b, b)] -
                           Rvovo[s.ovov(i, a, i, a)] - Rvovo[s.ovov(i, b, i, b)] -
                           Rvovo[s.ovov(j, a, j, a)] - Rvovo[s.ovov(j, b, j, b)];
          if (cc_denominator_vanishes(d))
            ick::zero_denominator("doubles amplitudes (full diagonal)", int(i), int(j), -1, int(a), int(b), -1);
          T[x] -= R[x] / d;
        }
}

void ick_t2_symmetrize(double* X, int o, int v) {
  const ick::Shape s{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j <= i; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          // For i == j the partner (i, i, b, a) lies in the same block, so half of it suffices.
          // For i > j the partner is in block (j, i), which the loop does not visit, so every (a,
          // b) is needed. Values 3 and 1 both become 2.
          if (i == j && b > a) continue;
          const i64 p = s.oovv(i, j, a, b), q = s.oovv(j, i, b, a);
          const double m = 0.5 * (X[p] + X[q]);
          X[p] = m;
          X[q] = m;
        }
}

} // namespace talvero
