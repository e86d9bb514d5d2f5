// Periodic images of a cell and the folding of image derivatives onto the
// home atoms and the six cell variables.
#include "molecule/periodic_images.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Position of cell variable (vector r, component s), s <= r.
inline int cell_var(int r, int s) { return r * (r + 1) / 2 + s; }

inline i64 packed_periodic_images(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

} // namespace

void mol_cell_images(double* images, const double* home, const double* cell, const int* triples,
                     int c, int m) {
  if (c < 1 || m < 1) return;
  const i64 na = 3 * static_cast<i64>(c);
  // Blocks from the last to the first, so that images may be home itself.
  for (int k = m - 1; k >= 0; --k) {
    const int* t = triples + 3 * k;
    double shift[3];
    for (int a = 0; a < 3; ++a) shift[a] = t[0] * cell[a] + t[1] * cell[3 + a] + t[2] * cell[6 + a];
    double* out = images + k * na;
    for (i64 i = 0; i < na; i += 3)
      for (int a = 0; a < 3; ++a) out[i + a] = home[i + a] + shift[a];
  }
}

void mol_cell_fold_gradient(double* grad, const int* triples, int c, int m) {
  if (c < 1 || m < 1) return;
  const i64 na = 3 * static_cast<i64>(c);
  double cellg[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int k = 0; k < m; ++k) {
    const int* t = triples + 3 * k;
    const double* g = grad + k * na;
    double sum[3] = {0.0, 0.0, 0.0};
    for (i64 i = 0; i < na; i += 3)
      for (int a = 0; a < 3; ++a) sum[a] += g[i + a];
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s <= r; ++s) cellg[cell_var(r, s)] += t[r] * sum[s];
    if (k > 0)
      for (i64 i = 0; i < na; ++i) grad[i] += g[i];
  }
  // The cell entries overwrite the start of image block 1, read above.
  for (int v = 0; v < 6; ++v) grad[na + v] = cellg[v];
}

void mol_cell_fold_hessian(double* hess, const int* triples, int c, int m) {
  if (c < 1 || m < 1) return;
  const i64 na = 3 * static_cast<i64>(c);
  const i64 N = na * m;
  const i64 nv = na + 6;
  const i64 nF = nv * (nv + 1) / 2;
  const i64 nG = na * m * 3;     // G[(x*m + l)*3 + b]: sum of H(P, Q), P on home variable x,
                                 // Q in image l with component b
  const i64 nU = 9 * 3 * i64{m}; // U[(3r + a)*3m + 3l + b]: sum of t_r(k_P) H(P, Q), P of
                                 // component a, Q in image l with component b
  auto* F = static_cast<double*>(mem(nullptr, (nF + nG + nU) * 8, 1));
  double* G = F + nF;
  double* U = G + nG;
  for (i64 s = 0; s < nF + nG + nU; ++s) F[s] = 0.0;
  const i64 m3 = 3 * i64{m};

  // One pass over the packed image Hessian: element (p, q), q <= p, stands
  // for the ordered pairs (P, Q) and (Q, P).
  for (i64 p = 0; p < N; ++p) {
    const int k = static_cast<int>(p / na);
    const i64 x = p - k * na;
    const int a = static_cast<int>(x % 3);
    const int* tk = triples + 3 * k;
    const double* row = hess + p * (p + 1) / 2;
    double* Frow = F + x * (x + 1) / 2;
    for (int l = 0; l <= k; ++l) {
      const int* tl = triples + 3 * l;
      const double* h = row + l * na;
      const i64 len = l < k ? na : x + 1; // up to and including the diagonal
      double sig[3] = {0.0, 0.0, 0.0};
      // Atom-atom part and the pairs (Q, P) of the atom-cell part.
      double* Gk = G + k * 3 + a; // G[(y*m + k)*3 + a] at Gk + y*m*3
      for (i64 y = 0; y < len; ++y) {
        const double v = h[y];
        sig[y % 3] += v;
        if (y < x) {
          Frow[y] += v;
        } else if (y > x) {
          F[y * (y + 1) / 2 + x] += v;
        }
        Gk[y * m3] += v;
      }
      if (l == k) {
        // Diagonal element: one ordered pair, counted once above as (Q, P);
        // its home-home entry gets it once here.
        Frow[x] += h[x];
      } else {
        // Pairs of atom x in image k with the same atom in image l: the two
        // orders both land on the diagonal home entry.
        Frow[x] += 2.0 * h[x];
      }
      // Pairs (P, Q): P on home variable x of image k, Q in image l.
      double* Gx = G + (x * m + l) * 3;
      for (int b = 0; b < 3; ++b) Gx[b] += sig[b];
      for (int r = 0; r < 3; ++r)
        for (int b = 0; b < 3; ++b) U[(3 * r + a) * m3 + 3 * l + b] += tk[r] * sig[b];
      // Pairs (Q, P), Q != P.
      if (l == k) sig[a] -= h[x];
      for (int r = 0; r < 3; ++r)
        for (int b = 0; b < 3; ++b) U[(3 * r + b) * m3 + 3 * k + a] += tl[r] * sig[b];
    }
    // The diagonal element went into G as (Q, P) above, which is the same
    // ordered pair as (P, Q): remove the second count.
    G[(x * m + k) * 3 + a] -= row[p];
  }

  // Atom-cell block: F(x, (r, s)) = sum_l t_r(l) G[x][l][s].
  for (i64 x = 0; x < na; ++x) {
    const double* Gx = G + x * m * 3;
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s <= r; ++s) {
        double v = 0.0;
        for (int l = 0; l < m; ++l) v += triples[3 * l + r] * Gx[3 * l + s];
        F[packed_periodic_images(na + cell_var(r, s), x)] += v;
      }
  }
  // Cell-cell block: F((r, s), (u, b)) = sum_l t_u(l) U[(r, s)][(l, b)].
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s <= r; ++s)
      for (int u = 0; u < 3; ++u)
        for (int b = 0; b <= u; ++b) {
          const i64 i = na + cell_var(r, s), j = na + cell_var(u, b);
          if (j > i) continue;
          double v = 0.0;
          for (int l = 0; l < m; ++l) v += triples[3 * l + u] * U[(3 * r + s) * m3 + 3 * l + b];
          F[packed_periodic_images(i, j)] += v;
        }

  for (i64 s = 0; s < nF; ++s) hess[s] = F[s];
  mem(F, 0, -1);
}

} // namespace talvero
