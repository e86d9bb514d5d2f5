// Per-point steps of the nuclear second derivatives of grid integrals.
#include "dft/grid_integrals/xc_hessian_points.hpp"

#include "dft/functionals/xc_blocks.hpp"
#include "molecule/basis_record.hpp"

#include <cmath>

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Basis-value entries of the derivatives along the coordinates (x, y, z =
// 0, 1, 2), in the component order of the basis-value service.
constexpr int kXcHessianPointsD2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
// Third-derivative entries, symmetric under any reordering of the three axes: xxy is entry 13
// whether read as [0][0][1], [0][1][0] or [1][0][0], and xyz is 19 in all six orders.
constexpr int kD3[3][3][3] = {{{10, 13, 14}, {13, 15, 19}, {14, 19, 17}},
                              {{13, 15, 19}, {15, 11, 16}, {19, 16, 18}},
                              {{14, 19, 17}, {19, 16, 18}, {17, 18, 12}}};

// Offset of row i in a packed lower triangle, so element (i, j) with j <= i sits at tri(i) + j.
// Row 7 starts at 28. The 64-bit type keeps the product from overflowing int for large coordinate
// counts.
inline i64 tri(i64 i) { return i * (i + 1) / 2; }

inline double dot(const double* a, const double* b, int L) {
  double s = 0.0;
  for (int q = 0; q < L; ++q) s += a[q] * b[q];
  return s;
}

// y = F x for a 4 x 4 row-major F over the first L variables.
inline void apply4(double* y, const double* F, const double* x, int L) {
  for (int p = 0; p < L; ++p) y[p] = dot(F + 4 * p, x, L);
}

} // namespace

// Turns first- and second-order densities into derivatives of the energy density: E1[t] = v .
// D1[t] and E2[t][u] = v . D2[t][u] + D1[u]^T F D1[t], summed over both spins and their cross
// terms. Density records are 8 doubles apart, but at most the first four (density, then its
// gradient) are read. D2 is read and E2 written for u <= t, so the upper triangle of E2 keeps its
// old contents.
void grid_chain_rule_d2_spin(double* E1, double* E2, const double* Da1, const double* Db1,
                             const double* Da2, const double* Db2, const double* v_a,
                             const double* v_b, const double* k_aa, const double* k_ab,
                             const double* k_bb, int m, int gradient) {
  // With L = 1 just element 0 of each 4 x 4 array is filled; the later products are cut at the
  // same L, so the unset elements are not read.
  const int L = gradient ? 4 : 1;
  double Faa[16], Fbb[16], Fab[16], Fba[16];
  for (int p = 0; p < L; ++p)
    for (int q = 0; q < L; ++q) {
      Faa[4 * p + q] = k_aa[xc_d2_index(p, q)];
      Fbb[4 * p + q] = k_bb[xc_d2_index(p, q)];
      Fab[4 * p + q] = k_ab[xc_d2ab_index(p, q)];
      // The alpha-beta block is not symmetric: its rows are alpha variables and its columns beta
      // ones. The beta side therefore needs the transpose.
      Fba[4 * q + p] = Fab[4 * p + q];
    }
  for (int t = 0; t < m; ++t) {
    const double* at = Da1 + 8 * t;
    const double* bt = Db1 + 8 * t;
    E1[t] = dot(v_a, at, L) + dot(v_b, bt, L);
    // ga = F_aa a_t + F_ab b_t, gb = F_bb b_t + F_ab^T a_t.
    double ga[4], gb[4], x[4];
    // The kernel is applied to coordinate t once here, which leaves short dot products for the
    // loop over u.
    apply4(ga, Faa, at, L);
    apply4(x, Fab, bt, L);
    for (int p = 0; p < L; ++p) ga[p] += x[p];
    apply4(gb, Fbb, bt, L);
    apply4(x, Fba, at, L);
    for (int p = 0; p < L; ++p) gb[p] += x[p];
    const double* At = Da2 + 8 * static_cast<i64>(m) * t;
    const double* Bt = Db2 + 8 * static_cast<i64>(m) * t;
    double* row = E2 + static_cast<i64>(m) * t;
    for (int u = 0; u <= t; ++u)
      row[u] = dot(v_a, At + 8 * u, L) + dot(v_b, Bt + 8 * u, L) + dot(Da1 + 8 * u, ga, L) +
               dot(Db1 + 8 * u, gb, L);
  }
}

// One-density form of grid_chain_rule_d2_spin, with the same record layout and the same
// lower-triangle output, for a single set of v and k.
void grid_chain_rule_d2(double* E1, double* E2, const double* D1, const double* D2,
                        const double* v, const double* k, int m, int gradient) {
  const int L = gradient ? 4 : 1;
  double F[16];
  for (int p = 0; p < L; ++p)
    for (int q = 0; q < L; ++q) F[4 * p + q] = k[xc_d2_index(p, q)];
  for (int t = 0; t < m; ++t) {
    const double* at = D1 + 8 * t;
    E1[t] = dot(v, at, L);
    double g[4];
    apply4(g, F, at, L);
    const double* At = D2 + 8 * static_cast<i64>(m) * t;
    double* row = E2 + static_cast<i64>(m) * t;
    for (int u = 0; u <= t; ++u) row[u] = dot(v, At + 8 * u, L) + dot(D1 + 8 * u, g, L);
  }
}

// Rebuilds the owner's blocks from the condition that moving every atom together changes nothing,
// so each row sums to zero over the atoms. What the owner's blocks held before is discarded. The
// stride s selects one component of interleaved records: with s = 8, passing M + q treats
// component q. For two atoms with o = 0 and block (1, 1) = h, blocks (1, 0) and (0, 1) become -h
// and (0, 0) becomes h. With n = 1 the block becomes zero.
void grid_hess_translational_fill(double* M, int s, int o, int n) {
  const i64 m = 3 * static_cast<i64>(n);
  auto at = [&](i64 t, i64 u) -> double& { return M[s * (m * t + u)]; };
  // Mirroring has to come first, because the sums below run across whole rows and so read both
  // triangles.
  for (i64 t = 0; t < m; ++t)
    for (i64 u = 0; u < t; ++u) at(u, t) = at(t, u);
  // Blocks (I, o) and (o, I) for the other atoms, then (o, o).
  for (int I = 0; I < n; ++I) {
    if (I == o) continue;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double sum = 0.0;
        for (int J = 0; J < n; ++J)
          if (J != o) sum += at(3 * I + a, 3 * J + b);
        at(3 * I + a, 3 * o + b) = -sum;
        at(3 * o + b, 3 * I + a) = -sum;
      }
  }
  // The owner's diagonal block sums the (o, J) blocks, so it must follow the loop that writes
  // them.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      double sum = 0.0;
      for (int J = 0; J < n; ++J)
        if (J != o) sum += at(3 * o + a, 3 * J + b);
      at(3 * o + a, 3 * o + b) = -sum;
    }
}

// Adds the second derivatives of the product w e for one point, when weight and energy density
// depend on the same listed atoms. The list must be strictly ascending: columns are placed by atom
// number within packed row I, and a larger number at an earlier position would land beyond that
// row's end. For list {0, 2}, i = 1, a = 1 gives row 7, and j = 0, b = 2 gives element 28 + 2 =
// 30.
void grid_hess_product_scatter(double w, double e, double* H, const int* list, const double* W2,
                               const double* E2, const double* W1, const double* E1, int n) {
  const i64 m = 3 * static_cast<i64>(n);
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      const i64 t = 3 * i + a, I = 3 * static_cast<i64>(list[i]) + a;
      double* Hrow = H + tri(I);
      const double* e2 = E2 + m * t;
      const double* w2 = W2 + m * t;
      for (int j = 0; j <= i; ++j) {
        // On the diagonal block the columns stop at a, which keeps to the lower triangle.
        const int bmax = j == i ? a : 2;
        for (int b = 0; b <= bmax; ++b) {
          const i64 u = 3 * j + b;
          Hrow[3 * static_cast<i64>(list[j]) + b] +=
              w * e2[u] + e * w2[u] + W1[t] * E1[u] + E1[t] * W1[u];
        }
      }
    }
}

// Variant for weights that depend on every atom: W1 and W2 run over all 3N coordinates by atom
// number, while E1 and E2 stay indexed by list position. The w E2 term goes through
// grid_hess_scatter_packed, so the list must be ascending here too.
void grid_hess_product_scatter_full(double w, double e, double* H, const int* list,
                                    const double* W2, const double* E2, const double* W1,
                                    const double* E1, int n, int N) {
  grid_hess_scatter_packed(w, H, list, E2, n);
  const i64 N3 = 3 * static_cast<i64>(N);
  // E1 W1^T + W1 E1^T on the lower triangle: list rows, then list columns.
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      const i64 I = 3 * static_cast<i64>(list[i]) + a;
      const double x = E1[3 * i + a];
      double* Hrow = H + tri(I);
      for (i64 J = 0; J <= I; ++J) Hrow[J] += x * W1[J];
    }
  // Together with the loop above, a diagonal element of a listed coordinate receives E1 W1 twice,
  // as the product rule requires.
  for (i64 I = 0; I < N3; ++I) {
    double* Hrow = H + tri(I);
    for (int j = 0; j < n; ++j)
      for (int b = 0; b < 3; ++b) {
        const i64 J = 3 * static_cast<i64>(list[j]) + b;
        // Rows cover all atoms here, so a listed column can lie above the diagonal and has to be
        // skipped.
        if (J <= I) Hrow[J] += E1[3 * j + b] * W1[I];
      }
  }
  for (i64 I = 0; I < N3; ++I) {
    double* Hrow = H + tri(I);
    const double* w2 = W2 + N3 * I;
    for (i64 J = 0; J <= I; ++J) Hrow[J] += e * w2[J];
  }
}

// Adds x times the lower triangle of the list-indexed matrix M to packed H. An ascending list
// keeps each column inside its row.
void grid_hess_scatter_packed(double x, double* H, const int* list, const double* M, int n) {
  const i64 m = 3 * static_cast<i64>(n);
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      const i64 t = 3 * i + a, I = 3 * static_cast<i64>(list[i]) + a;
      double* Hrow = H + tri(I);
      const double* row = M + m * t;
      for (int j = 0; j <= i; ++j) {
        const int bmax = j == i ? a : 2;
        for (int b = 0; b <= bmax; ++b)
          Hrow[3 * static_cast<i64>(list[j]) + b] += x * row[3 * j + b];
      }
    }
}

// Density at a point and its derivatives as the nuclei move with the point held fixed. A function
// depends on point minus nucleus, so each nuclear derivative flips the sign of the electron one:
// first derivatives are negated, second ones are not. A gradient run reads 20 components per
// function, otherwise 10, and ncomp must be at least that. Without gradient, elements 1 to 3 of
// the D1 records and of the same-atom D2 records are not written.
void grid_fitted_density_d2(double* out, double* D1, double* D2, const double* coef,
                            const double* values, const int* functions, const int* offsets,
                            int ncomp, int n, int gradient) {
  const int ncut = gradient ? 20 : 10;
  const i64 m = 3 * static_cast<i64>(n);
  out[0] = out[1] = out[2] = out[3] = 0.0;
  for (int i = 0; i < n; ++i) {
    // Atom i's part with its derivatives along the electron coordinate.
    double p[20] = {};
    for (int k = offsets[i]; k < offsets[i + 1]; ++k) {
      const double c = coef[functions[k]];
      const double* X = values + static_cast<i64>(k) * ncomp;
      for (int q = 0; q < ncut; ++q) p[q] += c * X[q];
    }
    out[0] += p[0];
    if (gradient)
      for (int q = 1; q < 4; ++q) out[q] += p[q];
    for (int c = 0; c < 3; ++c) {
      double* r = D1 + 8 * (3 * i + c);
      r[0] = -p[1 + c];
      if (gradient)
        for (int d = 0; d < 3; ++d) r[1 + d] = -p[kXcHessianPointsD2[c][d]];
      const i64 t = 3 * i + c;
      double* row = D2 + 8 * m * t;
      // The density is linear in the functions and each belongs to one atom, so derivatives mixing
      // two atoms vanish. They are still written, since the chain rule reads them.
      for (i64 u = 0; u < 3 * i; ++u)
        for (int q = 0; q < 4; ++q) row[8 * u + q] = 0.0;
      for (int d = 0; d <= c; ++d) {
        double* x = row + 8 * (3 * i + d);
        x[0] = p[kXcHessianPointsD2[c][d]];
        if (gradient)
          for (int e = 0; e < 3; ++e) x[1 + e] = p[kD3[c][d][e]];
      }
    }
  }
}

// Density of one atom from its orbitals, sum of n psi^2, with its nuclear derivatives: out[0] the
// value, out[1..3] the first, out[4..9] the second. Function numbers are shifted by first to index
// the atom's own coefficients.
void grid_atom_density_point_d2(double* out, const double* coef, const double* occ,
                                const double* values, const int* functions, int ncomp, int first,
                                int count, int nf, int norb) {
  for (int q = 0; q < 10; ++q) out[q] = 0.0;
  for (int k = 0; k < norb; ++k) {
    const double n = occ[k];
    if (n == 0.0) continue;
    const double* C = coef + static_cast<i64>(k) * nf;
    double psi[10] = {};
    for (int f = 0; f < count; ++f) {
      const double a = C[functions[f] - first];
      const double* X = values + static_cast<i64>(f) * ncomp;
      for (int q = 0; q < 10; ++q) psi[q] += a * X[q];
    }
    out[0] += n * psi[0] * psi[0];
    for (int c = 0; c < 3; ++c) out[1 + c] -= 2.0 * n * psi[0] * psi[1 + c];
    // xx, yy, zz, xy, xz, yz: the entries of the basis values in that order.
    constexpr int kPair[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    for (int q = 0; q < 6; ++q) {
      const int c = kPair[q][0], d = kPair[q][1];
      out[4 + q] += 2.0 * n * (psi[0] * psi[kXcHessianPointsD2[c][d]] + psi[1 + c] * psi[1 + d]);
    }
  }
}

// Multiplies w by the owner's share P_o / S, where P_j is atom j's density to the power 4/3 and S
// their sum, and forms the derivatives over the list. These follow S with P_o held fixed, so the
// entries of the owner's own coordinates are not its full derivatives;
// grid_hess_translational_fill rebuilds such blocks of a second-order matrix from the other atoms.
// An empty list gives weight zero and leaves W1 and W2 untouched.
void grid_density_weight_d2(double* w, double* W1, double* W2, const shell_set_rec* const* sets,
                            const double* values, const int* list, const int* offsets,
                            const int* functions, const int* first, int ncomp, int o, int n) {
  if (n < 1) {
    *w = 0.0;
    return;
  }
  const i64 m = 3 * static_cast<i64>(n);
  constexpr int kPair[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
  double S = 0.0, P_own = 0.0;
  // W1 holds g_j, the diagonal blocks of W2 h_j until the weight is known.
  for (int j = 0; j < n; ++j) {
    // sets and first are indexed by atom number, offsets by list position.
    const int B = list[j];
    const shell_set_rec* set = sets[B];
    const int d = set->four > 1 ? 2 * set->nf : set->nf;
    double r[10];
    grid_atom_density_point_d2(r, set->work, set->work_v2,
                               values + static_cast<i64>(ncomp) * offsets[j],
                               functions + offsets[j], ncomp, first[B], offsets[j + 1] - offsets[j], d, d);
    // The negated test also catches a NaN density. A floored atom counts as a constant, so its
    // derivatives are zero, and its P of 1e-16 keeps S above zero.
    const bool floored = !(r[0] > 1e-12);
    const double x = floored ? 1e-12 : r[0];
    const double P = std::pow(x, 4.0 / 3.0);
    const double q1 = floored ? 0.0 : (4.0 / 3.0) * P / x;
    const double q2 = floored ? 0.0 : (4.0 / 9.0) * P / (x * x);
    for (int c = 0; c < 3; ++c) {
      W1[3 * j + c] = q1 * r[1 + c];
      for (int e = 0; e <= c; ++e)
        W2[m * (3 * j + c) + 3 * j + e] = q2 * r[1 + c] * r[1 + e] + q1 * r[4 + kPair[c][e]];
    }
    S += P;
    if (j == o) P_own = P;
  }
  double c1 = 0.0, c2 = 0.0;
  if (S > 0.0) {
    *w = *w * P_own / S;
    // Since w = w0 P_o / S, the factors are c1 = -w / S on the derivatives of S and c2 = 2 w / S^2
    // on their products. With P = 3 and 1, owner first and w0 = 2: w = 1.5, c1 = -0.375, c2 =
    // 0.1875.
    c1 = -*w / S;
    c2 = -2.0 * c1 / S;
  } else {
    *w = 0.0;
  }
  for (int j = 0; j < n; ++j)
    for (int c = 0; c < 3; ++c) {
      const i64 t = 3 * j + c;
      double* row = W2 + m * t;
      for (int k = 0; k < j; ++k)
        for (int e = 0; e < 3; ++e) row[3 * k + e] = c2 * W1[t] * W1[3 * k + e];
      // Each diagonal-block element still holds h_j when read here and is replaced in the same
      // step.
      for (int e = 0; e <= c; ++e)
        row[3 * j + e] = c2 * W1[t] * W1[3 * j + e] + c1 * row[3 * j + e];
    }
  // W1 is scaled last, because the loop above needs the unscaled g_j of both atoms.
  for (i64 t = 0; t < m; ++t) W1[t] *= c1;
}

} // namespace talvero
