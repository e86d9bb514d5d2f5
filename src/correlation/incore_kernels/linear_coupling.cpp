/*
 * Adds the couplings between singles and doubles, and the singles-to-singles terms, as loops over
 * dense integral blocks. The exported functions that link singles and doubles are thin wrappers
 * over two shared routines, singles_from_doubles and ick::doubles_from_singles; a null Fvo passed
 * to either drops the Fock terms, which is how the _ints forms work. Results are accumulated, so a
 * caller that wants these terms alone zeroes the output first. Inputs are reread while outputs are
 * written, so the two must not overlap.
 */
#include "correlation/incore_kernels/linear_coupling.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"

#include <vector>

namespace talvero {

using ick::i64;

namespace {

// The two Fock terms of the singles operator, added to the element totals.
void singles_fock_terms(double* R1, const double* X1, const double* Foo, const double* Fvv, i64 o,
                        i64 v) {
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      // Row i of X1 and row a of Fvv are both contiguous. A null Fock block simply contributes
      // nothing.
      if (Fvv) t += ick::dot(X1 + i * v, Fvv + a * v, v);
      if (Foo) t -= ick::dot_strided(Foo + i * o, X1 + a, o, v);
      R1[i * v + a] += t;
    }
}

void singles_from_doubles(double* R1, const double* T2, const double* Fvo, const double* Rvooo,
                          const double* Rvvvo, i64 o, i64 v) {
  const ick::Shape s{o, v};
  // T~[k][i][c][d] = 2 T[k][i][c][d] - T[k][i][d][c], formed once so that
  // every sum below runs over contiguous rows.
  std::vector<double> Tt(static_cast<std::size_t>(o * o * v * v));
  for (i64 ki = 0; ki < o * o; ++ki) {
    const double* t = T2 + ki * v * v;
    double* u = Tt.data() + ki * v * v;
    // With v = 2, u[1] = 2 t[1] - t[2] and u[2] = 2 t[2] - t[1], while a diagonal element such as
    // u[0] is just t[0]. Each element needs its transposed partner unchanged, so T2 is not
    // overwritten in place.
    for (i64 c = 0; c < v; ++c)
      for (i64 d = 0; d < v; ++d) u[c * v + d] = 2.0 * t[c * v + d] - t[d * v + c];
  }
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) {
        const double* tk = Tt.data() + s.oovv(k, i, 0, 0);
        // Here a is the last index of T~, so c steps through the block in strides of v.
        if (Fvo)
          for (i64 c = 0; c < v; ++c) t += tk[c * v + a] * Fvo[k * v + c];
        // sum_cd T~[k][i][c][d] V[k][a][c][d]
        t += ick::dot(tk, Rvvvo + s.ovvv(k, a, 0, 0), v * v);
      }
      // With a in third place of T~, the sum over c is one contiguous row of each array.
      for (i64 l = 0; l < o; ++l)
        for (i64 k = 0; k < o; ++k)
          // sum_c T~[l][k][a][c] W[l][k][i][c]
          t -= ick::dot(Tt.data() + s.oovv(l, k, a, 0), Rvooo + s.ooov(l, k, i, 0), v);
      R1[i * v + a] += t;
    }
}

} // namespace

// Adds c times the doubles terms. For fixed i, j and a, the terms of the first loop nest are
// scalars times rows over b, hence axpy; the remaining term has integrals contiguous in a and gets
// its own nest.
void ick::doubles_from_singles(double* R2, const double* X1, const double* Fvo,
                               const double* Rvooo, const double* Rvvvo, i64 o, i64 v, double c) {
  const ick::Shape s{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r = R2 + s.oovv(i, j, a, 0);
        if (Fvo) {
          ick::axpy(r, c * Fvo[i * v + a], X1 + j * v, v);
          ick::axpy(r, c * X1[i * v + a], Fvo + j * v, v);
        }
        for (i64 e = 0; e < v; ++e) ick::axpy(r, c * X1[j * v + e], Rvvvo + s.ovvv(i, e, a, 0), v);
        for (i64 k = 0; k < o; ++k) {
          ick::axpy(r, -c * Rvooo[s.ooov(j, i, k, a)], X1 + k * v, v);
          ick::axpy(r, -c * X1[k * v + a], Rvooo + s.ooov(i, j, k, 0), v);
        }
      }
  // sum_c X1[i][c] V[j][c][b][a], reading V[j][c] row by row (contiguous in
  // a) into the block R2[i][j] with stride v.
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double* r = R2 + s.oovv(i, j, 0, 0);
      for (i64 e = 0; e < v; ++e) {
        const double x = c * X1[i * v + e];
        const double* blk = Rvvvo + s.ovvv(j, e, 0, 0);
        for (i64 b = 0; b < v; ++b) {
          // Row b of the integral block lands in column b of the pair block: with v = 2, b = 1 and
          // a = 0, blk[2] is added to r[1].
          const double* row = blk + b * v;
          for (i64 a = 0; a < v; ++a) r[a * v + b] += x * row[a];
        }
      }
    }
}


void ick_t1_residual_t1_linear(double* R1, const double* X1, const double* Foo, const double* Fvv,
                               const double* Rvovo, const double* Rvvoo, int o, int v) {
  const ick::Shape s{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      if (Fvv) t += ick::dot(X1 + i * v, Fvv + a * v, v);
      if (Foo) t -= ick::dot_strided(Foo + i * o, X1 + a, o, v);
      for (i64 k = 0; k < o; ++k)
        for (i64 c = 0; c < v; ++c)
          t += X1[k * v + c] * (2.0 * Rvvoo[s.oovv(k, i, c, a)] - Rvovo[s.ovov(k, a, i, c)]);
      R1[i * v + a] += t;
    }
}

void ick_t1_residual_t1_linear_coulomb(double* R1, const double* X1, const double* Foo,
                                       const double* Fvv, const double* Rvovo, const double*, int o,
                                       int v) {
  const ick::Shape s{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      // Unlike ick_t1_residual_t1_linear, this reads both Fock blocks unconditionally, so neither
      // may be null.
      double t = ick::dot(X1 + i * v, Fvv + a * v, v) - ick::dot_strided(Foo + i * o, X1 + a, o, v);
      for (i64 k = 0; k < o; ++k) t -= ick::dot(X1 + k * v, Rvovo + s.ovov(k, a, i, 0), v);
      R1[i * v + a] += t;
    }
}

void ick_t1_fock_action(double* R1, const double* X1, const double* Foo, const double* Fvv, int o,
                        int v) {
  singles_fock_terms(R1, X1, Foo, Fvv, o, v);
}

void ick_t1_residual_from_t2(double* R1, const double* T2, const double* Fvo, const double* Rvooo,
                             const double* Rvvvo, int o, int v) {
  singles_from_doubles(R1, T2, Fvo, Rvooo, Rvvvo, o, v);
}

void ick_t1_residual_from_t2_ints(double* R1, const double* T2, const double* Rvooo,
                                  const double* Rvvvo, int o, int v) {
  singles_from_doubles(R1, T2, nullptr, Rvooo, Rvvvo, o, v);
}

void ick_t2_residual_from_t1(double* R2, const double* X1, const double* Fvo, const double* Rvooo,
                             const double* Rvvvo, int o, int v) {
  ick::doubles_from_singles(R2, X1, Fvo, Rvooo, Rvvvo, o, v, 1.0);
}

void ick_t2_residual_from_t1_ints(double* R2, const double* X1, const double* Rvooo,
                                  const double* Rvvvo, int o, int v) {
  ick::doubles_from_singles(R2, X1, nullptr, Rvooo, Rvvvo, o, v, 1.0);
}

} // namespace talvero
