/*
 * Accumulates pairwise sums and their position derivatives for the DM model, and evaluates
 * quadratic forms in bond-direction vectors. Coordination sums visit each unordered pair once,
 * while the multipole descriptors visit ordered pairs, because the receiving atom sets the rank
 * and the table row. The value, gradient and Hessian routines of one quantity walk the same pairs
 * with the same offsets, so the weights given to the latter two must follow the layout filled by
 * the first. Positions enter through differences only, so the second atom's derivative is minus
 * the first's.
 */
#include "models/dm/dm_pair_kernels.hpp"

#include "models/dm/dm_moment_terms.hpp"
#include "models/dm/dm_pair_functions.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace {

// Largest descriptor: rank 3, 16 values per component, ten components.
constexpr int kMax = 16;
// Row and column of packed entry k, going column by column through the upper triangle: k = 3 is
// (0, 2), that is xz. Second derivatives in a value set use the same order.
constexpr int kPairIPairKernels[6] = {0, 0, 1, 0, 1, 2};
constexpr int kPairJPairKernels[6] = {0, 1, 1, 2, 2, 2};

// Switch of the pair and its derivatives on R_first - R_second.
void pair_switch(double* f, const double* R, const int* t, const dmdata_rec* dm, int first,
                 int second, int nderiv) {
  // With count 1 only set 0 is evaluated, so k comes from element 0 of the entry and r0 from
  // element 2. Swapping first and second flips the sign of the gradient.
  dm_pair_fermi(f, R + 3 * first, R + 3 * second, dm->ob[dm_pair_index(t[first], t[second])], 1,
                nderiv);
}

int lmax_of(const int* t, const dmdata_rec* dm, int a) { return dm->type[t[a]].lmax; }
// The index is ordered: the entry of (a, j) differs from that of (j, a) whenever the two b values
// differ.
const double* zb_entry(const int* b, const dmdata_rec* dm, int a, int j) {
  return dm->zb[b[a] + b[j] * dm->nb];
}

// Offsets of V and S per atom; returns their total lengths.
void descriptor_offsets(int* ov, int* os, int* nv, int* ns, const int* t, const dmdata_rec* dm,
                        int n) {
  *nv = *ns = 0;
  // An atom with negative lmax still gets an offset but adds no length. For lmax 1, -1, 0 the
  // offsets are ov = 0, 4, 4 and os = 0, 2, 2, with totals 5 and 3.
  for (int a = 0; a < n; ++a) {
    const int L = lmax_of(t, dm, a);
    ov[a] = *nv, os[a] = *ns;
    if (L < 0) continue;
    *nv += (L + 1) * (L + 1);
    *ns += L + 1;
  }
}

// Pair geometry with a direction vector turned to Cartesian order.
struct DirPair {
  // q is the squared length, not the distance. The kernels divide by it, so the two positions must
  // differ.
  double R[3], q;
};
DirPair dir_pair(const double* R1, const double* R2) {
  DirPair p{{R1[0] - R2[0], R1[1] - R2[1], R1[2] - R2[2]}, 0.0};
  p.q = p.R[0] * p.R[0] + p.R[1] * p.R[1] + p.R[2] * p.R[2];
  return p;
}
// Goes from (z, x, y) to (x, y, z), so that A[kAxis[j]] = a[j].
void cartesian(double* A, const double* a) { A[0] = a[1], A[1] = a[2], A[2] = a[0]; }
double dot3(const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }
// Cartesian axis of the p-order component j (z, x, y).
constexpr int kAxis[3] = {2, 0, 1};

} // namespace

double dm_dir_sq_value(double* out, const double* a, const double* R1, const double* R2) {
  const DirPair p = dir_pair(R1, R2);
  double A[3];
  cartesian(A, a);
  // (a.u)^2 is formed as (A.R)^2 / q, which needs no square root.
  const double aR = dot3(A, p.R);
  *out = dot3(A, A) + aR * aR / p.q;
  return aR / p.q;
}

void dm_dir_sq_grad(double* g, const double* a, const double* R1, const double* R2) {
  const DirPair p = dir_pair(R1, R2);
  double A[3];
  cartesian(A, a);
  const double h = dot3(A, p.R) / p.q;
  // The result is perpendicular to R, since (a.u)^2 does not depend on the distance. For A = (1,
  // 0, 0) and R = (1, 1, 0), q = 2 and h = 0.5, giving g = (0.5, -0.5, 0).
  for (int i = 0; i < 3; ++i) g[i] = 2 * h * A[i] - 2 * h * h * p.R[i];
}

void dm_dir_sq_hess(double* S, const double* a, const double* R1, const double* R2) {
  const DirPair p = dir_pair(R1, R2);
  double A[3], e[3];
  cartesian(A, a);
  const double h = dot3(A, p.R) / p.q;
  // e / q is the gradient of h, so differentiating 2 h A - 2 h^2 R gives the symmetric product 2
  // e_i e_j / q and leaves -2 h^2 on the diagonal.
  for (int i = 0; i < 3; ++i) e[i] = A[i] - 2 * h * p.R[i];
  for (int k = 0; k < 6; ++k) {
    const int i = kPairIPairKernels[k], j = kPairJPairKernels[k];
    S[k] = 2 / p.q * e[i] * e[j] - (i == j ? 2 * h * h : 0.0);
  }
}

double dm_dir_pair_value(double* out, const double* a, const double* b, const double* R1,
                         const double* R2) {
  const DirPair p = dir_pair(R1, R2);
  double A[3], B[3];
  cartesian(A, a), cartesian(B, b);
  const double ab = 2 * dot3(A, B);
  *out = 2 * dot3(A, p.R) * dot3(B, p.R) / p.q + ab;
  // Only the part independent of R is returned; the full value goes to out.
  return ab;
}

void dm_dir_pair_grad(double* g, const double* a, const double* b, const double* R1,
                      const double* R2) {
  std::fill_n(g, 3, 0.0);
  dm_dir_pair_grad_add(1.0, g, a, b, R1, R2);
}

void dm_dir_sq_grad_add(double s, double* acc, const double* a, const double* R1,
                        const double* R2) {
  const DirPair p = dir_pair(R1, R2);
  double A[3];
  cartesian(A, a);
  const double au = dot3(A, p.R) / std::sqrt(p.q), r = std::sqrt(p.q);
  // The sum stays in (z, x, y) order: a[j] is used as given and R is permuted to match.
  for (int j = 0; j < 3; ++j) acc[j] += 2 * s * au * p.R[kAxis[j]] / r + 2 * s * a[j];
}

void dm_dir_sq_grad_add_b(double s, double* acc, const double* a, const double* R1,
                          const double* R2) {
  dm_dir_sq_grad_add(s, acc, a, R1, R2);
}

// Differentiates 2 h A - 2 h^2 R over a_j, using dh/da_j = R_j / q. Rows are Cartesian but columns
// are (z, x, y), so the 2 s h term lands at (2, 0), (0, 1) and (1, 2) instead of on the diagonal.
void dm_dir_sq_hess_add(double s, double* M, const double* a, const double* R1,
                        const double* R2) {
  const DirPair p = dir_pair(R1, R2);
  double A[3];
  cartesian(A, a);
  const double h = dot3(A, p.R) / p.q;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      M[3 * i + j] += 2 * s / p.q * (A[i] - 2 * h * p.R[i]) * p.R[kAxis[j]] +
                      (kAxis[j] == i ? 2 * s * h : 0.0);
}

void dm_dir_sq_hess_add_b(double s, double* M, const double* a, const double* R1,
                          const double* R2) {
  dm_dir_sq_hess_add(s, M, a, R1, R2);
}

void dm_dir_pair_grad_add(double s, double* acc, const double* a, const double* b,
                          const double* R1, const double* R2) {
  const DirPair p = dir_pair(R1, R2);
  double A[3], B[3];
  cartesian(A, a), cartesian(B, b);
  const double ha = dot3(A, p.R) / p.q, hb = dot3(B, p.R) / p.q;
  // Bilinear counterpart of dm_dir_sq_grad: with a = b it gives s times twice that gradient.
  for (int i = 0; i < 3; ++i) acc[i] += s * (2 * hb * A[i] + 2 * ha * B[i] - 4 * ha * hb * p.R[i]);
}

void dm_dir_pair_hess_add(double s, double* S, const double* a, const double* b, const double* R1,
                          const double* R2) {
  const DirPair p = dir_pair(R1, R2);
  double A[3], B[3], ea[3], eb[3];
  cartesian(A, a), cartesian(B, b);
  const double ha = dot3(A, p.R) / p.q, hb = dot3(B, p.R) / p.q;
  for (int i = 0; i < 3; ++i) ea[i] = A[i] - 2 * ha * p.R[i], eb[i] = B[i] - 2 * hb * p.R[i];
  for (int k = 0; k < 6; ++k) {
    const int i = kPairIPairKernels[k], j = kPairJPairKernels[k];
    // Both products are summed because ea_i eb_j alone is not symmetric, while only one triangle
    // is stored.
    S[k] += s * (2 / p.q * (ea[i] * eb[j] + eb[i] * ea[j]) - (i == j ? 4 * ha * hb : 0.0));
  }
}

// The form is quadratic in a, so its second derivatives do not depend on a.
void dm_dir_unit_hess(double s, double* S, const double*, const double* R1, const double* R2) {
  const DirPair p = dir_pair(R1, R2);
  // Packed (z, x, y) entries: zz, xz, xx, yz, yx, yy.
  int k = 0;
  // i and j count (z, x, y) components here, so the Cartesian pair tables above do not describe
  // this block.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      const int ci = kAxis[i], cj = kAxis[j];
      S[k] = 2 * s * ((i == j ? 1.0 : 0.0) + p.R[ci] * p.R[cj] / p.q);
    }
}

void dm_dir_products(double* out, const double* ca, const double* bb, const double* R1,
                     const double* R2) {
  const double c = ca[0], beta = bb[0];
  // The first three entries are the value, first and second derivative at t = 0 of (c + t beta)^2;
  // the last three are the same for the direction form at a + t b. For c = 3 and beta = 2 they
  // begin 9, 12, 8.
  out[0] = c * c;
  out[1] = 2 * c * beta;
  out[2] = 2 * beta * beta;
  dm_dir_sq_value(out + 3, ca + 1, R1, R2);
  double pv = 0;
  dm_dir_pair_value(&pv, ca + 1, bb + 1, R1, R2);
  out[4] = pv;
  double bv = 0;
  dm_dir_sq_value(&bv, bb + 1, R1, R2);
  out[5] = 2 * bv;
}

void dm_bond_pair_features(double* out, const double* v, const double* R, const int* s, int n,
                           int extra, double x) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      // The output length depends on the pair: with extra set, 6 values for p-p, 2 for s-p and 1
      // for s-s; without it, 4, 1 and 1.
      const bool pa = s[a] != 0, pb = s[b] != 0;
      *out++ = std::sqrt(v[0]);
      if (pa && pb) {
        if (extra) *out++ = x, *out++ = x;
        const DirPair p = dir_pair(R + 3 * b, R + 3 * a);
        // A vector of length f along u has |a|^2 + (a.u)^2 = 2 f^2, so this length reproduces v_1:
        // v_1 = 8 gives f = 2 and 4 + 4. The input must not be negative.
        const double f = std::sqrt(v[1] / 2) / std::sqrt(p.q);
        for (int j = 0; j < 3; ++j) *out++ = f * p.R[kAxis[j]];
        v += 2;
      } else {
        if (extra && (pa || pb)) *out++ = x;
        v += 1;
      }
    }
}

void dm_coord_numbers(double* c, double* D, const double* R, const int* t, const dmdata_rec* dm,
                      int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double f[4];
      // b is passed first, so the derivatives belong to b with a plus sign and to a with a minus
      // sign. Without D only f[0] is requested, hence the early continue below.
      pair_switch(f, R, t, dm, b, a, D ? 1 : 0);
      c[a] += f[0];
      c[b] += f[0];
      if (!D) continue;
      for (int k = 0; k < 3; ++k)
        for (int m : {a, b}) {
          // The row is the moved coordinate and the column m the atom whose number changes; both
          // numbers of the pair change equally. 3L makes the index arithmetic long instead of int.
          D[(3L * b + k) * n + m] += f[1 + k];
          D[(3L * a + k) * n + m] -= f[1 + k];
        }
    }
}

void dm_coord_gradient(double* G, const double* w, const double* R, const int* t,
                       const dmdata_rec* dm, int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double f[4];
      pair_switch(f, R, t, dm, b, a, 1);
      // The switch of this pair is part of both c_a and c_b, so its derivative carries both
      // weights.
      const double s = w[a] + w[b];
      for (int k = 0; k < 3; ++k) {
        G[3 * b + k] += s * f[1 + k];
        G[3 * a + k] -= s * f[1 + k];
      }
    }
}

void dm_coord_hessian(double* H, const double* w, const double* R, const int* t,
                      const dmdata_rec* dm, int n) {
  for (int a = 1; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      double f[10];
      pair_switch(f, R, t, dm, b, a, 2);
      const double s = w[a] + w[b];
      // f + 4 skips the value and gradient. The block is even in the pair vector, so it enters
      // both diagonal blocks with +s and the cross block with -s.
      mat_hessian_add_block_sym(H, f + 4, a, a, s);
      mat_hessian_add_block_sym(H, f + 4, b, b, s);
      mat_hessian_add_block_sym(H, f + 4, a, b, -s);
    }
}

void dm_pair_mpole_block(double* E, const double* R1, const double* R2, const double* e, int L,
                         int order) {
  if (L < 0) return;
  const int rows = order <= 0 ? 1 : order == 1 ? 4 : 10, w = (L + 1) * (L + 1);
  double blk[10 * 7];
  for (int l = 0; l <= L; ++l) {
    // blk holds 2l + 1 values per component, whereas E reserves w. For L = 2 (w = 9), rank 1 of
    // component 2 moves from blk[6..8] to E[19..21].
    dm_pair_tensor_block(blk, R1, R2, 3, l, 0, e[4 + l], e[8 + l], order);
    const int s = 2 * l + 1;
    for (int r = 0; r < rows; ++r)
      for (int i = 0; i < s; ++i) E[r * w + l * l + i] = e[l] * blk[r * s + i];
  }
}

void dm_pair_mpole_energy(double* V, double* S, double* DV, double* DS, const double* R,
                          const int* t, const int* b, const dmdata_rec* dm, int n) {
  std::vector<int> ov(static_cast<size_t>(n)), os(static_cast<size_t>(n));
  int nv = 0, ns = 0;
  descriptor_offsets(ov.data(), os.data(), &nv, &ns, t, dm, n);
  double E[4 * kMax];
  for (int a = 0; a < n; ++a) {
    const int L = lmax_of(t, dm, a), w = (L + 1) * (L + 1);
    if (L < 0) continue;
    for (int j = 0; j < n; ++j) {
      // Both atoms must take part, but the length of E follows the rank of a alone.
      if (j == a || lmax_of(t, dm, j) < 0) continue;
      dm_pair_mpole_block(E, R + 3 * a, R + 3 * j, zb_entry(b, dm, a, j), L, DV ? 1 : 0);
      for (int i = 0; i < w; ++i) V[ov[a] + i] += E[i];
      for (int l = 0; l <= L; ++l)
        for (int i = l * l; i < (l + 1) * (l + 1); ++i) S[os[a] + l] -= E[i] * E[i];
      if (!DV) continue;
      for (int k = 0; k < 3; ++k) {
        const double* dE = E + (1 + k) * w;
        for (int i = 0; i < w; ++i) {
          // Moving j also changes the descriptor of a, so both coordinate rows write to the
          // columns of a, with opposite signs.
          DV[(3L * a + k) * nv + ov[a] + i] += dE[i];
          DV[(3L * j + k) * nv + ov[a] + i] -= dE[i];
        }
        for (int l = 0; l <= L; ++l) {
          double d = 0;
          // Squares are taken per pair before the sum over j, so the derivative of S uses this
          // pair's E, not the accumulated V.
          for (int i = l * l; i < (l + 1) * (l + 1); ++i) d += E[i] * dE[i];
          DS[(3L * a + k) * ns + os[a] + l] -= 2 * d;
          DS[(3L * j + k) * ns + os[a] + l] += 2 * d;
        }
      }
    }
  }
}

void dm_pair_mpole_grad(double* G, const double* U, const double* W, const double* R,
                        const int* t, const int* b, const dmdata_rec* dm, int n) {
  std::vector<int> ov(static_cast<size_t>(n)), os(static_cast<size_t>(n));
  int nv = 0, ns = 0;
  descriptor_offsets(ov.data(), os.data(), &nv, &ns, t, dm, n);
  double E[4 * kMax];
  for (int a = 0; a < n; ++a) {
    const int L = lmax_of(t, dm, a), w = (L + 1) * (L + 1);
    if (L < 0) continue;
    for (int j = 0; j < n; ++j) {
      if (j == a || lmax_of(t, dm, j) < 0) continue;
      dm_pair_mpole_block(E, R + 3 * a, R + 3 * j, zb_entry(b, dm, a, j), L, 1);
      double y[kMax];
      // y is the derivative of U.E - W |E|^2 over E, with the minus sign of S already included. U
      // = 1, W = 0.5 and E = 0.2 give 0.8.
      for (int l = 0; l <= L; ++l)
        for (int i = l * l; i < (l + 1) * (l + 1); ++i)
          y[i] = U[ov[a] + i] - 2 * W[os[a] + l] * E[i];
      for (int k = 0; k < 3; ++k) {
        double g = 0;
        for (int i = 0; i < w; ++i) g += E[(1 + k) * w + i] * y[i];
        G[3 * a + k] += g;
        G[3 * j + k] -= g;
      }
    }
  }
}

void dm_pair_mpole_hess(double* H, const double* U, const double* W, const double* R,
                        const int* t, const int* b, const dmdata_rec* dm, int n) {
  std::vector<int> ov(static_cast<size_t>(n)), os(static_cast<size_t>(n));
  int nv = 0, ns = 0;
  descriptor_offsets(ov.data(), os.data(), &nv, &ns, t, dm, n);
  double E[10 * kMax];
  for (int a = 0; a < n; ++a) {
    const int L = lmax_of(t, dm, a), w = (L + 1) * (L + 1);
    if (L < 0) continue;
    for (int j = 0; j < n; ++j) {
      if (j == a || lmax_of(t, dm, j) < 0) continue;
      dm_pair_mpole_block(E, R + 3 * a, R + 3 * j, zb_entry(b, dm, a, j), L, 2);
      double d[6];
      for (int q = 0; q < 6; ++q) {
        // Second derivatives must come in the packed pair order, since entry q is combined with
        // the first derivatives di and dj of the same axes.
        const double* d2 = E + (4 + q) * w;
        const double* di = E + (1 + kPairIPairKernels[q]) * w;
        const double* dj = E + (1 + kPairJPairKernels[q]) * w;
        double s = 0;
        for (int l = 0; l <= L; ++l) {
          // Differentiating -W |E|^2 twice gives -2 W (E d2 + di dj). Any dependence of U and W on
          // the positions is not included here.
          const double wl = W[os[a] + l];
          for (int i = l * l; i < (l + 1) * (l + 1); ++i)
            s += d2[i] * U[ov[a] + i] - 2 * wl * (E[i] * d2[i] + di[i] * dj[i]);
        }
        d[q] = s;
      }
      mat_hessian_add_block_sym(H, d, a, a, 1.0);
      mat_hessian_add_block_sym(H, d, j, j, 1.0);
      mat_hessian_add_block_sym(H, d, a, j, -1.0);
    }
  }
}

} // namespace talvero
