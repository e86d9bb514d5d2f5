// Density matrix from the pair coordinates.
#include "models/dm_pair/dm_density.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_block_square.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_blocks_ph.hpp"
#include "models/qm_model/qm_blocks.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {
namespace {

// Unit vector from B to A in the order z, x, y.
void unit_zxy(double* u, const double* A, const double* B) {
  const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double s = 1.0 / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  u[0] = d[2] * s, u[1] = d[0] * s, u[2] = d[1] * s;
}

// Arguments are swapped when c exceeds r, so either triangle can be addressed: packed(1, 3) and
// packed(3, 1) both give 3 * 4 / 2 + 1 = 7.
std::int64_t packed(int r, int c) {
  return r >= c ? static_cast<std::int64_t>(r) * (r + 1) / 2 + c
                : static_cast<std::int64_t>(c) * (c + 1) / 2 + r;
}

// The walk over the pairs of either layout: the pair's coordinates, with
// the hybrid angles of the atom-hybrid layout gathered in.
struct PairWalk {
  const double* x;
  const int* flags;
  int n, layout, k, b;
  std::vector<int> rank;
  PairWalk(const double* x_, const int* f, int n_, int layout_)
      : x(x_), flags(f), n(n_), layout(layout_), rank(n_) {
    b = 0;
    for (int a = 0; a < n; ++a) rank[a] = flags[a] ? b++ : -1;
    // In the atom-hybrid layout the b angles lead the vector, so the pair values start at b; in
    // the pair-hybrid layout they start at 0.
    k = layout ? 0 : b;
  }
  // p receives (a), (a, t) or (a, t_j, t_i, v); advances the offset.
  void next(double* p, int i, int j) {
    // The offset depends on the pairs passed before, so callers must ask for each pair once, in
    // the order i = 1 .. n-1, j = 0 .. i-1.
    const bool fi = flags[i] != 0, fj = flags[j] != 0;
    if (layout) {
      const int len = fi && fj ? 6 : fi || fj ? 2 : 1;
      for (int m = 0; m < len; ++m) p[m] = x[k + m];
      k += len;
      return;
    }
    p[0] = x[k];
    if (fi && fj) {
      // The shared angles are fetched by rank and set in the order t_j, t_i, which gives p the
      // same form as in the pair-hybrid layout, so one block routine serves both.
      p[1] = x[rank[j]], p[2] = x[rank[i]];
      for (int m = 0; m < 3; ++m) p[3 + m] = x[k + 1 + m];
      k += 4;
    } else {
      if (fi || fj) p[1] = x[rank[fi ? i : j]];
      k += 1;
    }
  }
};

// Function offsets of the atoms (n + 1 values).
std::vector<int> function_offsets(const int* flags, int n) {
  std::vector<int> o(n + 1, 0);
  for (int a = 0; a < n; ++a) o[a + 1] = o[a] + (flags[a] ? 4 : 1);
  return o;
}

} // namespace

void dm_pair1_offdiag(double* block, const double* at, const double* R_plain,
                      const double* R_flagged) {
  double e[3];
  unit_zxy(e, R_plain, R_flagged);
  const double a = std::fabs(at[0]), c = std::cos(at[1]), s = std::sin(at[1]);
  block[0] = a * c;
  for (int m = 0; m < 3; ++m) block[1 + m] = a * s * e[m];
}

void dm_pair2_offdiag(double* block, const double* p, const double* R1, const double* R2) {
  double u[3];
  unit_zxy(u, R1, R2);
  const double a = std::fabs(p[0]);
  // u points from atom 2 to atom 1, hence the minus sign in h1 and none in h2: each hybrid points
  // at its partner when its angle lies between 0 and pi.
  const double h1[4] = {std::cos(p[1]), -std::sin(p[1]) * u[0], -std::sin(p[1]) * u[1],
                        -std::sin(p[1]) * u[2]};
  const double h2[4] = {std::cos(p[2]), std::sin(p[2]) * u[0], std::sin(p[2]) * u[1],
                        std::sin(p[2]) * u[2]};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) block[r + 4 * c] = a * h1[r] * h2[c];
  const double* v = p + 3;
  const double cu = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
  const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // For v = 0 the denominator would vanish, so k is set to 0 and the pi part is zero. With u = (1,
  // 0, 0) and v = (3, 4, 0), cu = 3, k = 1/8 and w = (0, 4, 0): the direction along w gets 3 +
  // 16/8 = 5 = |v|, the other one across the bond 3.
  const double k = vv > 0 ? 1.0 / (std::sqrt(vv) + std::fabs(cu)) : 0.0;
  double w[3];
  for (int m = 0; m < 3; ++m) w[m] = v[m] - cu * u[m];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      block[1 + r + 4 * (1 + c)] +=
          std::fabs(cu) * ((r == c ? 1.0 : 0.0) - u[r] * u[c]) + k * w[r] * w[c];
}

void dm_density_matrix(double* D, const double* x, const double* V, const double* R,
                       const int* flags, int n, int layout, int with_atoms) {
  const std::vector<int> off = function_offsets(flags, n);
  const int nf = off[n];
  // The pair loop writes off-diagonal blocks only, so the diagonal ones keep these zeros unless
  // the atom variables are added.
  vec_fill(D, static_cast<std::int64_t>(nf) * (nf + 1) / 2, 0.0);
  PairWalk walk(x, flags, n, layout);
  double p[6], block[16];
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      walk.next(p, i, j);
      const bool fi = flags[i] != 0, fj = flags[j] != 0;
      const int oi = off[i], oj = off[j];
      if (!fi && !fj) {
        D[packed(oj, oi)] = std::fabs(p[0]);
      } else if (fi != fj) {
        // The plain atom's position goes first whichever of i and j it is, so the hybrid direction
        // runs from flagged to plain.
        dm_pair1_offdiag(block, p, R + 3 * (fi ? j : i), R + 3 * (fi ? i : j));
        for (int m = 0; m < 4; ++m) D[fi ? packed(oj, oi + m) : packed(oj + m, oi)] = block[m];
      } else {
        // Atom j is atom 1 here, matching t_j before t_i in p; rows r then belong to j and columns
        // c to i.
        dm_pair2_offdiag(block, p, R + 3 * j, R + 3 * i);
        for (int c = 0; c < 4; ++c)
          for (int r = 0; r < 4; ++r) D[packed(oj + r, oi + c)] = block[r + 4 * c];
      }
    }
  if (!with_atoms) return;
  // V stores one value per plain atom and ten per flagged atom, the lower triangle row by row; o
  // runs over V while off gives the place in D.
  for (int a = 0, o = 0; a < n; ++a) {
    const int len = flags[a] ? 4 : 1;
    for (int r = 0, m = 0; r < len; ++r)
      for (int c = 0; c <= r; ++c, ++m) D[packed(off[a] + r, off[a] + c)] = V[o + m];
    o += flags[a] ? 10 : 1;
  }
}

void dm_pair_orders(double* out, const double* x, const double* R, const int* flags, int n,
                    int layout) {
  PairWalk walk(x, flags, n, layout);
  double p[6];
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      walk.next(p, i, j);
      // The block need not be formed: its sigma and pi parts are orthogonal, so their squares add
      // up. For u = (1, 0, 0) and v = (3, 4, 0) the pi share is 9 + 25 = 34.
      double order = p[0] * p[0];
      if (flags[i] && flags[j]) {
        double u[3];
        unit_zxy(u, R + 3 * j, R + 3 * i);
        const double* v = p + 3;
        const double c = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
        order += c * c + v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      }
      out[i * (i - 1) / 2 + j] = order;
    }
}

void dm_density_cube(double* D, const int* flags, int n) {
  const std::vector<int> off = function_offsets(flags, n);
  qm_block_cube(D, D, off.data(), n);
}

void dm_density_print(const double* targets, const double* x, const double* R, const int* flags,
                      int nf, int n, int layout, int e) {
  const int b = dm_count_nonzero(flags, n);
  const int P = dm_pair_count(n, b, layout), Lb = n + 9 * b;
  const std::int64_t np = static_cast<std::int64_t>(nf) * (nf + 1) / 2;
  MemDoubles D(np), DD(np), B(Lb);
  dm_density_matrix(D.data(), x, x + P, R, flags, n, layout, e);
  mat_mult_blocked(D.data(), D.data(), DD.data(), nf, nf, nf, 1.0, 0.0, 0, 0, 0);
  if (e)
    for (std::int64_t k = 0; k < np; ++k) DD[k] -= 2.0 * D[k];
  std::printf("D:\n");
  out_print_matrix(D.data(), nf, 0, 0);
  std::printf("DD:\n");
  out_print_matrix(DD.data(), nf, 0, 0);
  (layout ? dm_blocks_ph : dm_blocks)(B.data(), x, R, flags, n);
  if (e) dm_block_square(B.data(), x + P, targets, flags, n, e);
  // o is advanced before a, because the step depends on the flag of the atom just printed.
  for (int a = 0, o = 0; a < n; o += flags[a] ? 10 : 1, ++a)
    out_print_matrix(B.data() + o, flags[a] ? 4 : 1, 0, 0);
}

} // namespace talvero
