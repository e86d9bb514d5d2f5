// Exchange-correlation point records and derivative blocks: the one layout
// through which every XC form, the evaluator, the screening chain rule, the
// response contractions and the grid loops exchange values at a grid point.
//
// Variables. Each spin channel s (a = alpha, b = beta) has four variables,
// index 0 the spin density rho_s and indices 1, 2, 3 the x, y, z components
// of its gradient. A spin input (`xc_spin_input`) is 4 doubles
// (rho_s, d rho_s/dx, d rho_s/dy, d rho_s/dz); kernels take it as
// `const double*`.
//
// Derivative blocks (`xc_deriv_blocks`): nine arrays of partial derivatives
// of the energy density (energy per volume). Index sets of one spin are
// unordered and stored once:
//
//   d1a, d1b      4   variables 0, 1, 2, 3
//   d2aa, d2bb   10   00, 01, 02, 03, 11, 12, 22, 13, 23, 33
//   d2ab         16   (a ; b): (0;0), (0;1), (0;2), (0;3), (1;0), (2;0), (3;0),
//                     then (i;j), i, j = 1..3, with the ALPHA index running
//                     fastest: (1;1), (2;1), (3;1), (1;2), (2;2), (3;2),
//                     (1;3), (2;3), (3;3)  ->  entry 7 + (i-1) + 3 (j-1)
//   d3aaa, d3bbb 20   000, 001, 002, 003, 011, 012, 022, 013, 023, 033,
//                     111, 112, 122, 222, 113, 123, 223, 133, 233, 333
//   d3aab        40   (pair of a ; index of b), see xc_d3aab_index
//   d3abb        40   (index of a ; pair of b), see xc_d3abb_index
//
// Within one spin, entries with more density indices come first; gradient
// pairs run xx, xy, yy, xz, yz, zz and triples xxx, xxy, xyy, yyy, xxz, xyz,
// yyz, xzz, yzz, zzz. Cross-spin derivatives live only in d2ab, d3aab, d3abb.
//
// Mixed-spin gradient-gradient order. Two descriptions of this layout
// disagree on the 3 x 3 gradient-gradient group of d2ab: one puts the alpha
// direction fastest ((1;2) at entry 10, (2;1) at entry 8), the other the
// beta direction fastest ((1;2) at entry 8). This system uses ALPHA FASTEST,
// entry 7 + (i-1) + 3 (j-1) for (g_a,i ; g_b,j), the order of the layout's
// owner, which the evaluator, the chain rule and the grid loops follow. The
// third-order mixed blocks agree in both descriptions: in d3aab and d3abb
// the gradient of the spin taken twice runs fastest within each 3 x 3 group
// (entry 13 + 3k + i for rho_P g_P,i g_S,k). The functionals here give
// symmetric alpha-beta gradient groups, so the two orders agree in value for
// them; writers and readers still go through xc_d2ab_index so that a form
// without that symmetry comes out right.
//
// Calling conventions of the kernels: a derivative order 0 to 3 (values
// above 3 act as 3); a kernel of order n reads and writes only the blocks of
// orders 1..n, so callers may pass null for the others; forms add (+=) into
// the blocks, which the evaluator clears before the first form of a point.
#pragma once

#include <array>

namespace talvero {

// Number of variables of one spin channel and lengths of the nine blocks.
inline constexpr int xc_spin_input_len = 4;
inline constexpr int xc_d1_len = 4;     // d1a, d1b
inline constexpr int xc_d2_len = 10;    // d2aa, d2bb
inline constexpr int xc_d2ab_len = 16;  // d2ab
inline constexpr int xc_d3_len = 20;    // d3aaa, d3bbb
inline constexpr int xc_d3ab_len = 40;  // d3aab, d3abb

// One spin channel at a point: (rho, gx, gy, gz).
using xc_spin_input = std::array<double, xc_spin_input_len>;
// Name under which the correlation kernels refer to the same record.
using xc_spin_point = xc_spin_input;

// The nine blocks gathered in one contiguous record (164 doubles, in the
// order d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb). Kernels take
// the arrays one by one; this record is storage for callers that want it.
struct xc_deriv_blocks {
  double d1a[xc_d1_len];
  double d1b[xc_d1_len];
  double d2aa[xc_d2_len];
  double d2ab[xc_d2ab_len];
  double d2bb[xc_d2_len];
  double d3aaa[xc_d3_len];
  double d3aab[xc_d3ab_len];
  double d3abb[xc_d3ab_len];
  double d3bbb[xc_d3_len];
};
static_assert(sizeof(xc_deriv_blocks) == 164 * sizeof(double));

// Doubles of the blocks up to a derivative order: 0, 8, 44, 164.
constexpr int xc_blocks_len(int order) {
  return order <= 0 ? 0 : order == 1 ? 8 : order == 2 ? 44 : 164;
}

// ---- entry positions (variables v = 0 density, 1..3 gradient x, y, z) ----

// Pair of gradient directions I <= J (0..2) among xx, xy, yy, xz, yz, zz.
constexpr int xc_grad_pair(int i, int j) {
  if (i > j) { const int t = i; i = j; j = t; }
  return j * (j + 1) / 2 + i;
}

// Triple of gradient directions (0..2) among xxx, xxy, ..., zzz.
constexpr int xc_grad_triple(int i, int j, int k) {
  if (i > j) { const int t = i; i = j; j = t; }
  if (j > k) { const int t = j; j = k; k = t; }
  if (i > j) { const int t = i; i = j; j = t; }
  return k * (k + 1) * (k + 2) / 6 + j * (j + 1) / 2 + i;
}

// d2aa / d2bb entry of the variables u, v (0..3, any order).
constexpr int xc_d2_index(int u, int v) {
  if (u > v) { const int t = u; u = v; v = t; }
  return u == 0 ? v : 4 + xc_grad_pair(u - 1, v - 1);
}

// d2ab entry of variable u of spin a and variable v of spin b.
constexpr int xc_d2ab_index(int u, int v) {
  if (u == 0) return v;
  if (v == 0) return 3 + u;
  return 7 + (u - 1) + 3 * (v - 1);
}

// d3aaa / d3bbb entry of the variables u, v, w (0..3, any order).
constexpr int xc_d3_index(int u, int v, int w) {
  if (u > v) { const int t = u; u = v; v = t; }
  if (v > w) { const int t = v; v = w; w = t; }
  if (u > v) { const int t = u; u = v; v = t; }
  if (v == 0) return w;                           // 000, 00k
  if (u == 0) return 4 + xc_grad_pair(v - 1, w - 1);  // 0jk
  return 10 + xc_grad_triple(u - 1, v - 1, w - 1);
}

// Entry of (pair u, v of the spin P taken twice ; variable w of spin S) in a
// mixed third-order block: d3aab with P = a, S = b.
constexpr int xc_d3_pair_single_index(int u, int v, int w) {
  if (u > v) { const int t = u; u = v; v = t; }
  if (v == 0) return w == 0 ? 0 : 3 + w;          // (00;0), (00;k)
  if (u == 0) return w == 0 ? v : 13 + 3 * (w - 1) + (v - 1);  // (0i;0), (0i;k)
  const int p = xc_grad_pair(u - 1, v - 1);
  return w == 0 ? 7 + p : 22 + 6 * (w - 1) + p;   // (ij;0), (ij;k)
}

// d3aab entry of the variables u, v of spin a and w of spin b.
constexpr int xc_d3aab_index(int u, int v, int w) {
  return xc_d3_pair_single_index(u, v, w);
}

// d3abb entry of the variable u of spin a and v, w of spin b.
constexpr int xc_d3abb_index(int u, int v, int w) {
  return xc_d3_pair_single_index(v, w, u);
}

// Sets the blocks of orders 1..order to zero (order <= 0: nothing; pointers
// of higher orders are not touched and may be null).
void xc_blocks_clear(int order, double* d1a, double* d1b, double* d2aa,
                     double* d2ab, double* d2bb, double* d3aaa, double* d3aab,
                     double* d3abb, double* d3bbb);

} // namespace talvero
