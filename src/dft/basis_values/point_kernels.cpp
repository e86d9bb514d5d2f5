// Point kernels: one sweep over the packed rows of the listed block of D
// forms D x for the needed component vectors x (values and derivatives laid
// out component by component); densities and their nuclear derivatives are
// dot products of those over the list atoms' ranges. The matrix kernels
// scatter weighted products into the packed rows.
#include "dft/basis_values/point_kernels.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/grids/near_atoms.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Second-derivative component of directions c, d (1 x, 2 y, 3 z).
constexpr int kC2[4][4] = {{0, 1, 2, 3}, {1, 4, 7, 8}, {2, 7, 5, 9}, {3, 8, 9, 6}};
// Third-derivative component of directions c, e, d.
constexpr int kC3[4][4][4] = {
    {},
    {{}, {0, 10, 13, 14}, {0, 13, 15, 19}, {0, 14, 19, 17}},
    {{}, {0, 13, 15, 19}, {0, 15, 11, 16}, {0, 19, 16, 18}},
    {{}, {0, 14, 19, 17}, {0, 19, 16, 18}, {0, 17, 18, 12}},
};

// Offset of 0-based row k in the packed lower triangle. Rows 0, 1 and 2 hold 1, 2 and 3 elements,
// so row 3 starts at 6 and element (3,1) sits at 7. The product is formed in 64 bits, so a large k
// does not overflow int.
inline i64 point_kernels_row_start(int k) {
  return static_cast<i64>(k) * (k + 1) / 2;
}

// Takes work space for that many doubles from the memory stack. Nothing here clears it, so a
// caller must set what it later reads. Releasing a block also releases those taken after it, which
// is why a kernel takes one block, carves it up and hands back only its start.
double* take(i64 doubles) {
  return static_cast<double*>(mem(nullptr, doubles * static_cast<i64>(sizeof(double)), 1));
}

// x[c n + i] = chi[i m + c] for the first ncomp components.
void transpose(double* x, const double* chi, int m, int n, int ncomp) {
  // chi keeps the m components of one function together, while x keeps one component of all
  // functions together, so that the dot products run over contiguous memory. With m = 4 and n = 3,
  // component 2 of function 1 moves from chi[6] to x[7].
  for (int i = 0; i < n; ++i) {
    const double* row = chi + static_cast<i64>(i) * m;
    for (int c = 0; c < ncomp; ++c) x[static_cast<i64>(c) * n + i] = row[c];
  }
}

// y[v] = D x[v] (D restricted to the listed functions) for nv vectors, from
// the stored lower triangle: row i gives y_i = t . x over 0..i and adds
// x_i t_j to y_j for j < i, t the gathered row.
void sweep(double* const* y, const double* const* x, int nv, double* t, const double* D,
           const int* idx, int n) {
  // The rows must be taken in ascending order: y[v][i] is assigned at row i and receives additions
  // only from later rows, so y needs no zero fill. For n = 2, row 0 sets y_0 = D00 x_0, then row 1
  // sets y_1 = D10 x_0 + D11 x_1 and adds D10 x_1 to y_0.
  for (int i = 0; i < n; ++i) {
    // idx has to ascend: only then is idx[j] <= idx[i] for every j <= i, and the gathered elements
    // lie inside the stored part of row idx[i].
    vec_gather(t, D + point_kernels_row_start(idx[i]), idx, i + 1);
    for (int v = 0; v < nv; ++v) {
      y[v][i] = vec_dot(t, x[v], i + 1);
      // Length i, not i + 1: the diagonal element is already in the dot product and would
      // otherwise count twice.
      vec_axpy(y[v], t, i, x[v][i]);
    }
  }
}

// Sweep for the second-derivative kernels: y0 = D x0 and, for every list
// atom B and direction e, Z[(3B + e - 1) n ...] = D x_e restricted to B's
// functions.
void sweep_z(double* y0, double* Z, double* t, const double* x, const double* D, const int* idx,
             const int* off, int n, int na) {
  const i64 zlen = 3 * static_cast<i64>(n) * na;
  // The products are accumulated, and for an atom after the one that owns row i, element i is
  // reached only through the axpy of later rows, so Z has to start from zero.
  vec_fill(Z, zlen, 0.0);
  // Walking the rows atom by atom tells which atom owns row i. off must split 0 .. n - 1 without
  // gaps, with off[0] = 0 and off[na] = n, or some y0[i] would stay unset.
  for (int a = 0; a < na; ++a) {
    for (int i = off[a]; i < off[a + 1]; ++i) {
      vec_gather(t, D + point_kernels_row_start(idx[i]), idx, i + 1);
      y0[i] = vec_dot(t, x, i + 1);
      vec_axpy(y0, t, i, x[i]);
      for (int e = 1; e <= 3; ++e) {
        const double* xe = x + static_cast<i64>(e) * n;
        for (int b = 0; b <= a; ++b) {
          // In the row's own atom the range stops after the diagonal, since t holds only positions
          // 0 .. i. With off = {0, 3, 7} and i = 4, atom 0 takes positions 0..2 and atom 1 takes
          // 3..4.
          const int j0 = off[b], j1 = b == a ? i + 1 : off[b + 1];
          Z[(3 * static_cast<i64>(b) + e - 1) * n + i] += vec_dot(t + j0, xe + j0, j1 - j0);
        }
        // The mirrored half of the triangle: function i belongs to atom a, so its value enters
        // only a's block, for all positions j < i.
        vec_axpy(Z + (3 * static_cast<i64>(a) + e - 1) * n, t, i, xe[i]);
      }
    }
  }
}

// Dot product over positions j0 .. j1 - 1.
inline double dot_range(const double* u, const double* v, int j0, int j1) {
  return vec_dot(u + j0, v + j0, j1 - j0);
}

// The three rows of first derivatives of (rho, gradient) for one list atom
// (positions j0 .. j1 - 1): slot 0 from y[0] = D x0, slots 1..3 (nslot 4)
// from y[1..3] = D x_1..3.
void grid_density_d1_atom_block(double* rows, const double* x, const double* const* y, int n,
                                int j0, int j1, int nslot) {
  // Moving a nucleus by +h shifts its functions as moving the point by -h would, hence the minus
  // sign. The factor 2 stands for the two equal terms of the symmetric D. Slots d >= 1 apply the
  // product rule to the density gradient, one term through D x_d and one through the second
  // derivatives.
  for (int c = 1; c <= 3; ++c) {
    // Each row takes 8 doubles, of which only the first nslot are written; three rows make the
    // stride of 24 per atom.
    double* r = rows + 8 * (c - 1);
    const double* xc = x + static_cast<i64>(c) * n;
    r[0] = -2.0 * dot_range(xc, y[0], j0, j1);
    for (int d = 1; d < nslot; ++d)
      r[d] = -2.0 * (dot_range(xc, y[d], j0, j1) +
                     dot_range(x + static_cast<i64>(kC2[c][d]) * n, y[0], j0, j1));
  }
}

// Entry (c, e) of the pair block of list atoms a >= b: the cross terms
// through Z and, within one atom, the same-atom terms.
void pair_entry(double* entry, const double* x, const double* const* y, const double* Z, int n,
                int a, int b, int c, int e, const int* off, int nslot) {
  const int a0 = off[a], a1 = off[a + 1], b0 = off[b], b1 = off[b + 1];
  const double* Zac = Z + (3 * static_cast<i64>(a) + c - 1) * n;
  const double* Zbe = Z + (3 * static_cast<i64>(b) + e - 1) * n;
  const double* xe = x + static_cast<i64>(e) * n;
  // Zac is D times the c derivatives of atom a's functions alone, so its dot product with x_e over
  // b's range is the double sum over i in a and j in b. The minus signs of the two nuclear
  // derivatives cancel.
  double v = 2.0 * dot_range(xe, Zac, b0, b1);
  // Both derivatives can fall on the same function only when the two atoms are the same.
  if (a == b) v += 2.0 * dot_range(x + static_cast<i64>(kC2[c][e]) * n, y[0], a0, a1);
  entry[0] = v;
  for (int d = 1; d < nslot; ++d) {
    // Slot d is the derivative of slot 0 along direction d at the point. The cross term splits in
    // two, according to which factor receives the extra derivative, and the same-atom term below
    // splits likewise into a third derivative with D x_0 and a second derivative with D x_d.
    double g = 2.0 * dot_range(x + static_cast<i64>(kC2[c][d]) * n, Zbe, a0, a1) +
               2.0 * dot_range(x + static_cast<i64>(kC2[e][d]) * n, Zac, b0, b1);
    if (a == b)
      g += 2.0 * (dot_range(x + static_cast<i64>(kC3[c][e][d]) * n, y[0], a0, a1) +
                  dot_range(x + static_cast<i64>(kC2[c][e]) * n, y[d], a0, a1));
    entry[d] = g;
  }
}

// The pairs form a square matrix of dimension 3 na with 8 doubles per entry; atoms count from 0
// and directions from 1. For na = 2, the entry a = 1, c = 2, b = 0, e = 3 is row 4, column 2, so
// it starts at (4 * 6 + 2) * 8 = 208.
inline double* pair_at(double* pairs, int na, int a, int c, int b, int e) {
  const i64 dim = 3 * static_cast<i64>(na);
  return pairs + ((3 * static_cast<i64>(a) + c - 1) * dim + 3 * static_cast<i64>(b) + e - 1) * 8;
}

// The 3 x 3 entries of an off-diagonal atom pair a > b.
void grid_density_d2_pair_block(double* pairs, const double* x, const double* const* y,
                                const double* Z, int n, int na, int a, int b, const int* off,
                                int nslot) {
  // All nine entries are needed, because (c, e) and (e, c) differ between two atoms. Only the
  // block with a > b is written; its transpose (b, a) is not filled, so readers must stay on or
  // below the diagonal blocks.
  for (int c = 1; c <= 3; ++c)
    for (int e = 1; e <= 3; ++e)
      pair_entry(pair_at(pairs, na, a, c, b, e), x, y, Z, n, a, b, c, e, off, nslot);
}

// A diagonal atom block: the entries (x,x), (y,y), (z,z), (y,x), (z,x),
// (z,y), then (y,x) copied to (x,y), (z,x) to (x,z) and (z,y) to (y,z).
void grid_density_d2_diag_block(double* pairs, const double* x, const double* const* y,
                                const double* Z, int n, int na, int a, const int* off, int nslot) {
  for (int c = 1; c <= 3; ++c)
    for (int e = 1; e <= c; ++e)
      pair_entry(pair_at(pairs, na, a, c, a, e), x, y, Z, n, a, a, c, e, off, nslot);
  // The sources lie below the diagonal, so this copy has to follow the loop that computes them.
  for (int c = 1; c <= 3; ++c)
    for (int e = c + 1; e <= 3; ++e) {
      const double* src = pair_at(pairs, na, a, e, a, c);
      double* dst = pair_at(pairs, na, a, c, a, e);
      for (int d = 0; d < nslot; ++d) dst[d] = src[d];
    }
}

// Point values, first-derivative rows and pair blocks of the
// second-derivative kernels (nslot 1: local, 4: gradient).
void density_d2(double* out, double* atoms, double* pairs, const double* D, const double* chi,
                const int* idx, const int* off, int m, int n, int na, int nslot) {
  // Length of Z: one vector of n values for each direction of each list atom.
  const i64 zlen = 3 * static_cast<i64>(n) * na;
  // One block holds x (n m), t (n), y[0] (n), for the gradient case also y[1..3] (3 n), and last
  // Z. With n = 10, m = 20, na = 3 and nslot 4 that is 200 + 50 + 90 = 340 doubles. The local case
  // reads components up to 9, the gradient case up to 19, so m must be at least 10 or 20.
  double* x = take(static_cast<i64>(n) * m + (nslot == 1 ? 2 : 5) * static_cast<i64>(n) + zlen);
  double* t = x + static_cast<i64>(n) * m;
  double* y[4] = {t + n, nullptr, nullptr, nullptr};
  double* Z = y[0] + n;
  if (nslot > 1) {
    for (int d = 1; d < 4; ++d) y[d] = t + static_cast<i64>(d + 1) * n;
    Z = t + 5 * static_cast<i64>(n);
  }
  transpose(x, chi, m, n, m);
  sweep_z(y[0], Z, t, x, D, idx, off, n, na);
  // D x_d is the sum over the atoms of the restricted products.
  for (int d = 1; d < nslot; ++d) {
    // Every function belongs to exactly one list atom, so adding the restricted products gives the
    // full D x_d without another sweep over D. This must precede the atom loop, which reads
    // y[1..3].
    vec_fill(y[d], n, 0.0);
    for (int b = 0; b < na; ++b) vec_axpy(y[d], Z + (3 * static_cast<i64>(b) + d - 1) * n, n, 1.0);
  }
  out[0] = vec_dot(x, y[0], n);
  // rho is the double sum of chi_i D_ij chi_j; differentiating either factor gives the same value
  // for symmetric D, hence the 2.
  for (int d = 1; d < nslot; ++d) out[d] = 2.0 * vec_dot(x + static_cast<i64>(d) * n, y[0], n);
  for (int a = 0; a < na; ++a) {
    grid_density_d1_atom_block(atoms + 24 * static_cast<i64>(a), x, y, n, off[a], off[a + 1],
                               nslot);
    for (int b = 0; b < a; ++b) grid_density_d2_pair_block(pairs, x, y, Z, n, na, a, b, off, nslot);
    grid_density_d2_diag_block(pairs, x, y, Z, n, na, a, off, nslot);
  }
  mem(x, 0, -1);
}

// Point values and first-derivative rows (nslot 1: local, 4: gradient).
void density_d1(double* out, double* atoms, const double* D, const double* chi, const int* idx,
                const int* off, int m, int n, int na, int nslot) {
  // The space is for four product vectors and t whatever nslot is. With nslot 1 the sweep leaves
  // y[1..3] unset, and nothing reads them.
  double* x = take(static_cast<i64>(n) * m + 5 * static_cast<i64>(n));
  double* t = x + static_cast<i64>(n) * m;
  double* y[4];
  const double* xv[4];
  for (int d = 0; d < 4; ++d) {
    y[d] = t + static_cast<i64>(d + 1) * n;
    xv[d] = x + static_cast<i64>(d) * n;
  }
  transpose(x, chi, m, n, m);
  // One pass over D serves all nslot vectors, so each row is gathered only once.
  sweep(y, xv, nslot, t, D, idx, n);
  out[0] = vec_dot(x, y[0], n);
  for (int d = 1; d < nslot; ++d) out[d] = 2.0 * vec_dot(xv[d], y[0], n);
  for (int a = 0; a < na; ++a)
    grid_density_d1_atom_block(atoms + 24 * static_cast<i64>(a), x, y, n, off[a], off[a + 1],
                               nslot);
  mem(x, 0, -1);
}

} // namespace

void grid_scatter_axpy2(double* y, const int* idx, int n, double a, const double* x, double b,
                        const double* z) {
  // The odd n mod 4 elements go first, so the unrolled loop covers a multiple of four: n = 7 does
  // 0..2 singly and then 3..6. For n <= 0, r is 0 and neither loop runs; without the test, n = -1
  // would give r = 3.
  const int r = n > 0 ? n & 3 : 0;
  for (int j = 0; j < r; ++j) y[idx[j]] += a * x[j] + b * z[j];
  for (int j = r; j < n; j += 4) {
    y[idx[j]] += a * x[j] + b * z[j];
    y[idx[j + 1]] += a * x[j + 1] + b * z[j + 1];
    y[idx[j + 2]] += a * x[j + 2] + b * z[j + 2];
    y[idx[j + 3]] += a * x[j + 3] + b * z[j + 3];
  }
}

void grid_scatter_axpy5(double* y, const int* idx, int n, const double* s, const double* const* v) {
  // Local copies, since a store through y could alias s as far as the compiler can tell and would
  // force the factors to be read again.
  const double s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4];
  const double *v0 = v[0], *v1 = v[1], *v2 = v[2], *v3 = v[3], *v4 = v[4];
  auto term = [&](int j) { return s0 * v0[j] + s1 * v1[j] + s2 * v2[j] + s3 * v3[j] + s4 * v4[j]; };
  const int r = n > 0 ? n & 3 : 0;
  for (int j = 0; j < r; ++j) y[idx[j]] += term(j);
  for (int j = r; j < n; j += 4) {
    y[idx[j]] += term(j);
    y[idx[j + 1]] += term(j + 1);
    y[idx[j + 2]] += term(j + 2);
    y[idx[j + 3]] += term(j + 3);
  }
}

void grid_density_point(double* out, const double* D, const double* chi, const int* idx, int m,
                        int n) {
  // Room for x, the gathered row t and the single product vector y0. Only component 0 is used, but
  // all m are transposed, so x needs the full n m.
  double* x = take(static_cast<i64>(n) * m + 2 * static_cast<i64>(n));
  double* t = x + static_cast<i64>(n) * m;
  double* y0 = t + n;
  const double* xv[1] = {x};
  transpose(x, chi, m, n, m);
  sweep(&y0, xv, 1, t, D, idx, n);
  out[0] = vec_dot(x, y0, n);
  mem(x, 0, -1);
}

void grid_density_grad_point(double* out, const double* D, const double* chi, const int* idx, int m,
                             int n) {
  double* x = take(static_cast<i64>(n) * m + 2 * static_cast<i64>(n));
  double* t = x + static_cast<i64>(n) * m;
  double* y0 = t + n;
  const double* xv[1] = {x};
  transpose(x, chi, m, n, m);
  sweep(&y0, xv, 1, t, D, idx, n);
  out[0] = vec_dot(x, y0, n);
  // The gradient needs no further products with D: by symmetry 2 x_d . D x_0 is enough, so one
  // vector is swept. chi must carry at least the components 0..3.
  for (int d = 1; d <= 3; ++d) out[d] = 2.0 * vec_dot(x + static_cast<i64>(d) * n, y0, n);
  mem(x, 0, -1);
}

void grid_density_tau_point(double* out, const double* D, const double* chi, const int* idx, int m,
                            int n) {
  double* x = take(static_cast<i64>(n) * m + 5 * static_cast<i64>(n));
  double* t = x + static_cast<i64>(n) * m;
  double* y[4];
  const double* xv[4];
  for (int d = 0; d < 4; ++d) {
    y[d] = t + static_cast<i64>(d + 1) * n;
    xv[d] = x + static_cast<i64>(d) * n;
  }
  transpose(x, chi, m, n, m);
  // Unlike the gradient alone, tau needs D applied to the three derivative vectors too, so four
  // vectors are swept.
  sweep(y, xv, 4, t, D, idx, n);
  out[0] = vec_dot(x, y[0], n);
  double tau = 0.0;
  for (int d = 1; d <= 3; ++d) {
    out[d] = 2.0 * vec_dot(xv[d], y[0], n);
    tau += vec_dot(xv[d], y[d], n);
  }
  // The plain sum over directions of x_d . D x_d, with no factor 1/2; a caller using the kinetic
  // energy density with that factor has to apply it.
  out[4] = tau;
  mem(x, 0, -1);
}

void grid_density_lapl_point(double* out, const double* D, const double* chi, const int* idx, int m,
                             int n) {
  // Seven vectors follow x: t, y[0..3], L and y[4], the product D L.
  double* x = take(static_cast<i64>(n) * m + 7 * static_cast<i64>(n));
  double* t = x + static_cast<i64>(n) * m;
  double* y[5];
  const double* xv[5];
  for (int d = 0; d < 4; ++d) {
    y[d] = t + static_cast<i64>(d + 1) * n;
    xv[d] = x + static_cast<i64>(d) * n;
  }
  double* L = t + 5 * static_cast<i64>(n);
  y[4] = L + n;
  xv[4] = L;
  transpose(x, chi, m, n, m);
  // Components 4, 5 and 6 are xx, yy and zz, so L holds the Laplacian of each function. It must be
  // ready before the sweep, which takes it as the fifth vector.
  for (int i = 0; i < n; ++i)
    L[i] = x[4 * static_cast<i64>(n) + i] + x[5 * static_cast<i64>(n) + i] +
           x[6 * static_cast<i64>(n) + i];
  sweep(y, xv, 5, t, D, idx, n);
  out[0] = vec_dot(x, y[0], n);
  double tau = 0.0;
  for (int d = 1; d <= 3; ++d) {
    out[d] = 2.0 * vec_dot(xv[d], y[0], n);
    tau += vec_dot(xv[d], y[d], n);
  }
  out[4] = tau;
  // The sum of chi_i D_ij lapl chi_j, without the factor 2. The Laplacian of the density follows
  // as 2 out[5] + 2 out[4].
  out[5] = vec_dot(L, y[0], n);
  out[6] = vec_dot(L, y[4], n);
  mem(x, 0, -1);
}

// Writes slot 0 of each row only. chi needs the values and first derivatives, so m >= 4.
void grid_density_d1_lda(double* out, double* atoms, const double* D, const double* chi,
                         const int* idx, const int* off, int m, int n, int na) {
  density_d1(out, atoms, D, chi, idx, off, m, n, na, 1);
}

// Slots 1..3 hold derivatives of the density gradient and read second derivatives, so m >= 10.
void grid_density_d1_gga(double* out, double* atoms, const double* D, const double* chi,
                         const int* idx, const int* off, int m, int n, int na) {
  density_d1(out, atoms, D, chi, idx, off, m, n, na, 4);
}

void grid_density_d2_lda(double* out, double* atoms, double* pairs, const double* D,
                         const double* chi, const int* idx, const int* off, int m, int n, int na) {
  density_d2(out, atoms, pairs, D, chi, idx, off, m, n, na, 1);
}

// Reads third derivatives up to component 19, so m >= 20.
void grid_density_d2_gga(double* out, double* atoms, double* pairs, const double* D,
                         const double* chi, const int* idx, const int* off, int m, int n, int na) {
  density_d2(out, atoms, pairs, D, chi, idx, off, m, n, na, 4);
}

void grid_vxc_matrix_point(double w, double* F, const double* v, const double* chi, const int* idx,
                           int m, int n) {
  double* x = take(n);
  transpose(x, chi, m, n, 1);
  const double s = w * v[0];
  // Adds w v[0] chi_i chi_j for j <= i only, since F is a packed lower triangle. idx must ascend
  // here as in the sweeps, or elements would land in other rows.
  for (int i = 0; i < n; ++i) vec_scatter_axpy(F + point_kernels_row_start(idx[i]), x, idx, i + 1, s * x[i]);
  mem(x, 0, -1);
}

void grid_vxc_matrix_gga_point(double w, double* F, const double* v, const double* chi,
                               const int* idx, int m, int n) {
  double* x = take(5 * static_cast<i64>(n));
  double* u = x + 4 * static_cast<i64>(n);
  transpose(x, chi, m, n, 4);
  // The update below adds u_i chi_j + chi_i u_j, which counts the v[0] part twice, hence the 0.5.
  // With w = 1, v[0] = 2, zero v[1..3] and chi = (3, 5), u = (3, 5), and element (1,0) receives 15
  // + 15 = 30 = 2 * 3 * 5.
  for (int i = 0; i < n; ++i)
    u[i] = w * (0.5 * v[0] * x[i] + v[1] * x[n + i] + v[2] * x[2 * static_cast<i64>(n) + i] +
                v[3] * x[3 * static_cast<i64>(n) + i]);
  for (int i = 0; i < n; ++i)
    grid_scatter_axpy2(F + point_kernels_row_start(idx[i]), idx, i + 1, u[i], x, x[i], u);
  mem(x, 0, -1);
}

void grid_vxc_matrix_tau_point(double w, double* F, const double* v, const double* chi,
                               const int* idx, int m, int n) {
  double* x = take((static_cast<i64>(m) + 1) * n);
  double* u = x + static_cast<i64>(m) * n;
  transpose(x, chi, m, n, m);
  const double* x1 = x + n;
  const double* x2 = x + 2 * static_cast<i64>(n);
  const double* x3 = x + 3 * static_cast<i64>(n);
  for (int i = 0; i < n; ++i)
    u[i] = w * (0.5 * v[0] * x[i] + v[1] * x1[i] + v[2] * x2[i] + v[3] * x3[i]);
  const double st = w * v[4];
  const double* vecs[5] = {x, u, x1, x2, x3};
  for (int i = 0; i < n; ++i) {
    // The factors pair with vecs by position: the first two give the symmetric density and
    // gradient part, the last three add w v[4] times the dot product of the two functions'
    // gradients.
    const double s[5] = {u[i], x[i], st * x1[i], st * x2[i], st * x3[i]};
    grid_scatter_axpy5(F + point_kernels_row_start(idx[i]), idx, i + 1, s, vecs);
  }
  mem(x, 0, -1);
}

void grid_vxc_matrix_d1_point(double w, double* F1, const double* v, const double* chi,
                              const int* idx, const int* off, const int* atom_numbers, int nbf,
                              int m, int n, int c0, int na) {
  double* x = take(4 * static_cast<i64>(n));
  transpose(x, chi, m, n, 4);
  // Length of one packed matrix. F1 holds three per atom, ordered by atom number and then
  // direction: with nbf = 10, np = 55 and the x matrix of atom 2 starts at 6 * 55 = 330.
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const double s = w * v[0];
  const int g0 = atom_numbers[c0];
  for (int c = 0; c < na; ++c) {
    // Atom c0 gets no terms of its own. Its matrices take the negative of what every other list
    // atom adds, so the contributions of this point sum to zero over the atoms, as a common shift
    // of atoms and point requires.
    if (c == c0) continue;
    const int g = atom_numbers[c], j0 = off[c], j1 = off[c + 1];
    for (int d = 1; d <= 3; ++d) {
      double* Fc = F1 + (3 * static_cast<i64>(g) + d - 1) * np;
      double* Fo = F1 + (3 * static_cast<i64>(g0) + d - 1) * np;
      const double* xd = x + static_cast<i64>(d) * n;
      // Rows of atom c: -s dchi_i/dx_d chi_j, j <= i.
      for (int i = j0; i < j1; ++i) {
        // Only the products of functions are differentiated; v and w stay fixed. Pairs with both
        // functions on atom c are met here and again in the column loop, once for each factor of
        // the product rule, so the diagonal rightly gets both terms.
        const double a = -s * xd[i];
        vec_scatter_axpy(Fc + point_kernels_row_start(idx[i]), x, idx, i + 1, a);
        vec_scatter_axpy(Fo + point_kernels_row_start(idx[i]), x, idx, i + 1, -a);
      }
      // Columns of atom c: -s chi_i dchi_j/dx_d, j <= i.
      for (int i = j0; i < n; ++i) {
        // Cuts atom c's columns at the diagonal. With j0 = 2 and j1 = 5, row i = 3 takes two
        // columns (2 and 3) and row i = 7 takes all three.
        const int len = std::min(j1, i + 1) - j0;
        const double a = -s * x[i];
        vec_scatter_axpy(Fc + point_kernels_row_start(idx[i]), xd + j0, idx + j0, len, a);
        vec_scatter_axpy(Fo + point_kernels_row_start(idx[i]), xd + j0, idx + j0, len, -a);
      }
    }
  }
  mem(x, 0, -1);
}

void grid_vxc_matrix_d1_gga_point(double w, double* F1, const double* v, const double* chi,
                                  const int* idx, const int* off, const int* atom_numbers, int nbf,
                                  int m, int n, int c0, int na) {
  // Ten components of x followed by u0 and its derivatives u_1..3, n doubles each.
  double* x = take(14 * static_cast<i64>(n));
  double* u0 = x + 10 * static_cast<i64>(n);
  transpose(x, chi, m, n, 10);
  auto comp = [&](int c) { return x + static_cast<i64>(c) * n; };
  for (int i = 0; i < n; ++i)
    u0[i] = w * (0.5 * v[0] * x[i] + v[1] * comp(1)[i] + v[2] * comp(2)[i] + v[3] * comp(3)[i]);
  for (int d = 1; d <= 3; ++d) {
    // u_d is u0 with every function replaced by its derivative along d, so the values become first
    // derivatives and the first derivatives become second ones, while the weights v stay the same.
    double* ud = u0 + static_cast<i64>(d) * n;
    const double *xd = comp(d), *xdx = comp(kC2[d][1]), *xdy = comp(kC2[d][2]),
                 *xdz = comp(kC2[d][3]);
    for (int i = 0; i < n; ++i)
      ud[i] = w * (0.5 * v[0] * xd[i] + v[1] * xdx[i] + v[2] * xdy[i] + v[3] * xdz[i]);
  }
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int g0 = atom_numbers[c0];
  for (int c = 0; c < na; ++c) {
    if (c == c0) continue;
    const int g = atom_numbers[c], j0 = off[c], j1 = off[c + 1];
    for (int d = 1; d <= 3; ++d) {
      double* Fc = F1 + (3 * static_cast<i64>(g) + d - 1) * np;
      double* Fo = F1 + (3 * static_cast<i64>(g0) + d - 1) * np;
      const double* xd = comp(d);
      const double* ud = u0 + static_cast<i64>(d) * n;
      // Rows of atom c: -(u_d,i chi_j + dchi_i/dx_d u_0,j), j <= i.
      for (int i = j0; i < j1; ++i) {
        double* rc = Fc + point_kernels_row_start(idx[i]);
        double* ro = Fo + point_kernels_row_start(idx[i]);
        // The product rule on chi_i u_0,j + u_0,i chi_j with the derivative on function i; c0's
        // row takes the same update with the opposite sign.
        grid_scatter_axpy2(rc, idx, i + 1, -ud[i], x, -xd[i], u0);
        grid_scatter_axpy2(ro, idx, i + 1, ud[i], x, xd[i], u0);
      }
      // Columns of atom c: -(u_0,i dchi_j/dx_d + chi_i u_d,j), j <= i.
      for (int i = j0; i < n; ++i) {
        const int len = std::min(j1, i + 1) - j0;
        double* rc = Fc + point_kernels_row_start(idx[i]);
        double* ro = Fo + point_kernels_row_start(idx[i]);
        grid_scatter_axpy2(rc, idx + j0, len, -u0[i], xd + j0, -x[i], ud + j0);
        grid_scatter_axpy2(ro, idx + j0, len, u0[i], xd + j0, x[i], ud + j0);
      }
    }
  }
  mem(x, 0, -1);
}

void grid_density_derivs_at_point(double* out, double* atoms, double* pairs, const basis_rec* basis,
                                  const double* point, const double* D, const int* list, int L) {
  // The list ends at its first negative entry.
  int na = 0;
  while (list[na] >= 0) ++na;
  // Number of derivatives up to order L + 1 in three directions: 4, 10 and 20 for L = 0, 1 and 2,
  // matching the evaluator and the kernel chosen below.
  const int m = (L + 2) * (L + 3) * (L + 4) / 6;
  double* chi = take(static_cast<i64>(m) * basis->nf);
  // Sized for the case that every basis function is listed; off needs na + 1 entries, the last one
  // closing the final atom's range.
  auto* idx = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(basis->nf) + na + 1), 1));
  int* off = idx + basis->nf;
  int n;
  if (L <= 0)
    n = bfg_basis_values_d1(basis, point, list, chi, idx, off);
  else if (L == 1)
    n = bfg_basis_values_d2(basis, point, list, chi, idx, off);
  else
    n = bfg_basis_values_d3(basis, point, list, chi, idx, off);
  // atoms is written only from L = 1 and pairs only from L = 2, so a caller at a lower level may
  // pass null for them.
  if (L <= 0)
    grid_density_grad_point(out, D, chi, idx, m, n);
  else if (L == 1)
    grid_density_d1_gga(out, atoms, D, chi, idx, off, m, n, na);
  else
    grid_density_d2_gga(out, atoms, pairs, D, chi, idx, off, m, n, na);
  // Releases idx and off as well, as they were taken after chi.
  mem(chi, 0, -1);
}

// Checks the level L derivatives against central differences of the level L - 1 results and prints
// both the numerical values and the deviations. The coordinates in basis are displaced in place,
// so nothing else may use them during the call.
void grid_density_derivs_fd_check(basis_rec* basis, const double* point, const double* D, int L) {
  const int natom = basis->natom;
  auto* list = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(natom) + 1), 1));
  const int na =
      grid_atoms_near_point(list, nullptr, basis->coords, basis->atom_radius2, point, -1, natom);
  const i64 dim = 3 * static_cast<i64>(na);
  // Analytic values, rows and pairs; displaced values and rows (+ and -).
  double* out = take(3 * (4 + 24 * static_cast<i64>(na)) + 8 * dim * dim + 8);
  // out, atoms and pairs are the analytic results; op, ap and om, am hold the two displaced runs,
  // each 4 + 24 na doubles.
  double* atoms = out + 4;
  double* pairs = atoms + 24 * static_cast<i64>(na);
  double* op = pairs + 8 * dim * dim;
  double* ap = op + 4;
  double* om = ap + 24 * static_cast<i64>(na);
  double* am = om + 4;
  double num[4], diff[4];
  grid_density_derivs_at_point(out, atoms, pairs, basis, point, D, list, L);
  std::printf("d:");
  out_print_matrix(out, 1, 4, 0);
  for (int a = 0; L >= 1 && a < na; ++a) {
    for (int c = 0; c < 3; ++c) {
      const i64 ic = 3 * static_cast<i64>(a) + c;
      double* R = basis->coords + 3 * static_cast<i64>(list[a]) + c;
      // The coordinate is put back from this copy, since adding and subtracting the step could
      // leave it changed in the last bits. The atom list is not rebuilt for the displaced points,
      // so row a means the same atom in all three runs.
      const double keep = *R;
      *R = keep + 1e-4;
      // At level L - 1 <= 1 no pair blocks are written, so null is enough.
      grid_density_derivs_at_point(op, ap, nullptr, basis, point, D, list, L - 1);
      *R = keep - 1e-4;
      grid_density_derivs_at_point(om, am, nullptr, basis, point, D, list, L - 1);
      *R = keep;
      // Coordinate number counted from 1 over the whole molecule: atom 2, direction 0 prints as 7.
      const int qi = 3 * list[a] + c + 1;
      for (int s = 0; s < 4; ++s) {
        // Central difference: 5000 = 1 / (2 * 1e-4).
        num[s] = (op[s] - om[s]) * 5000.0;
        diff[s] = atoms[8 * ic + s] - num[s];
      }
      std::printf("dx(%d): max=%5.0e\n", qi, vec_max_abs(diff, 4));
      out_print_matrix(num, 1, 4, 0);
      out_print_matrix(diff, 1, 4, 0);
      // At L = 1 the displaced runs return only point values and leave ap and am unset, so the
      // rows must not be read.
      if (L < 2) continue;
      // Entries (ic, jc) for every earlier or same coordinate jc.
      for (int b = 0; b <= a; ++b) {
        for (int e = 0; e < 3; ++e) {
          const i64 jc = 3 * static_cast<i64>(b) + e;
          // Stays in the lower triangle, the part of the pair matrix that is filled for different
          // atoms.
          if (jc > ic) break;
          const double* entry = pairs + 8 * (ic * dim + jc);
          for (int s = 0; s < 4; ++s) {
            // Differencing row jc under a displacement of coordinate ic gives the mixed second
            // derivative (ic, jc).
            num[s] = (ap[8 * jc + s] - am[8 * jc + s]) * 5000.0;
            diff[s] = entry[s] - num[s];
          }
          std::printf("dxx(%d,%d): max=%5.0e\n", qi, 3 * list[b] + e + 1, vec_max_abs(diff, 4));
          out_print_matrix(num, 1, 4, 0);
          out_print_matrix(diff, 1, 4, 0);
        }
      }
    }
  }
  std::fflush(stdout);
  mem(list, 0, -1);
}

} // namespace talvero
