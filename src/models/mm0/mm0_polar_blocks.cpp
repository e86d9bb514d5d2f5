// Polarisability blocks of the polarisable MM0 models and their block
// algebra.
#include "models/mm0/mm0_polar_blocks.hpp"

#include "integrals/shells/gaunt_coefficients.hpp"
#include "models/mm0/mm0_charge_functions.hpp"
#include "models/mm0/mm0_damped_blocks.hpp"
#include "models/mm0/mm0_pair_charge.hpp"
#include "models/mm0/mm0_valence.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvero {

namespace {

// Atom columns.
constexpr int kCqPolarBlocks = 2, kA0PolarBlocks = 10, kA1 = 11, kH11PolarBlocks = 14, kVh11 = 17, kOvh = 20, kAvh = 21, kR0PolarBlocks = 23;
// Bond entry doubles.
constexpr int kRooPolarBlocks = 6, kAooPolarBlocks = 7;
// Pair entry columns.
constexpr int kBh1 = 10, kCh1 = 13, kCvh1 = 16, kDh1 = 19;

// Number of components of orders 1 .. L, without the single one of order 0: 3, 8 and 15 for L = 1,
// 2 and 3.
int nmul_polar_blocks(int L) { return L > 0 ? (L + 1) * (L + 1) - 1 : 0; }
// Length of a packed triangle of m rows and also the start of row m. For 15 components it is 120,
// the size of the work blocks in mm0_polar_blocks.
int npk(int m) { return m * (m + 1) / 2; }

// Only the lower triangle is stored, row by row; swapping p and q gives the same place.
std::size_t packed_polar_blocks(std::size_t p, std::size_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// trace(W B) of two packed symmetric m x m blocks.
double trace_packed(const double* W, const double* B, int m) {
  double t = 0.0;
  for (int r = 0; r < m; ++r) {
    const double* w = W + npk(r);
    const double* b = B + npk(r);
    // Elements off the diagonal are stored once but occur twice in the full product, hence the
    // factor 2.
    for (int c = 0; c < r; ++c) t += 2.0 * w[c] * b[c];
    t += w[r] * b[r];
  }
  return t;
}

// z += s B x for a packed symmetric m x m block.
void matvec_packed(double* z, const double* B, const double* x, int m, double s) {
  // Adds to z without clearing it, so callers that want the bare product zero z first.
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < m; ++c) z[r] += s * B[packed_polar_blocks(r, c)] * x[c];
}

// Adds s to the diagonal of order l (components l^2 - 1 .. l^2 + 2l - 1).
void add_order_diagonal(double* block, int l, double s) {
  for (int u = l * l - 1; u < l * l + 2 * l; ++u) block[packed_polar_blocks(u, u)] += s;
}

// Adds s M (a (2l+1) x (2l+1) matrix, column fastest) to the order-l block.
void add_order_block(double* block, int l, const double* M, double s) {
  // For l = 2 the block starts at component 3 and is 5 wide. Only v <= u is read, so M has to be
  // symmetric.
  const int o = l * l - 1, w = 2 * l + 1;
  for (int u = 0; u < w; ++u)
    for (int v = 0; v <= u; ++v) block[packed_polar_blocks(o + u, o + v)] += s * M[u * w + v];
}

struct offsets_polar_blocks {
  std::vector<int> comp, blk;
};

// Running sums with one extra entry that holds the total. Levels {1, 2} give comp = {0, 3, 11} and
// blk = {0, 6, 42}.
offsets_polar_blocks offsets_of(const int* levels, int n) {
  offsets_polar_blocks o;
  o.comp.assign(n + 1, 0);
  o.blk.assign(n + 1, 0);
  for (int i = 0; i < n; ++i) {
    const int m = nmul_polar_blocks(levels[i]);
    o.comp[i + 1] = o.comp[i] + m;
    o.blk[i + 1] = o.blk[i] + npk(m);
  }
  return o;
}

} // namespace

void mm0_polar_self_block(double* block, double* dblock, double* ddblock, const double* t, int L,
                          double q) {
  const int nb = npk(nmul_polar_blocks(L));
  for (double* b : {block, dblock, ddblock})
    if (b) std::fill(b, b + nb, 0.0);
  // The highest derivative asked for sets the order, so ddblock may be requested without dblock.
  const int order = ddblock ? 2 : dblock ? 1 : 0;
  for (int l = 1; l <= L; ++l) {
    double p[3] = {0, 0, 0};
    // The columns hold one value per order for l = 1 .. 3; a larger l would run into the columns
    // of the next quantity.
    mm0_charge_polarisability(p, l, order, q, t[kH11PolarBlocks + l - 1], t[kVh11 + l - 1], t[kCqPolarBlocks], t[kAvh],
                              t[kOvh]);
    if (block) add_order_diagonal(block, l, p[0]);
    if (dblock) add_order_diagonal(dblock, l, p[1]);
    if (ddblock) add_order_diagonal(ddblock, l, p[2]);
  }
}

// Contribution of one neighbour j to the block of site i, with derivatives by the charge of i and
// by r_i. Null outputs are skipped; the others are cleared first, so the caller does the summing.
void mm0_polar_pair_block(const mm0_polar_pair_out& out, double q, const double* ri,
                          const double* rj, const double* ti, const double* tj, const double* bond,
                          const double* pair, int L) {
  const int m = nmul_polar_blocks(L), nb = npk(m);
  double* all[6] = {out.block,     out.dblock,        out.ddblock,
                    out.dblock_dr, out.ddblock_dqdr, out.d2block_drdr};
  // Number of packed blocks behind each pointer: one for a value, three for x, y, z and six for
  // the symmetric second derivatives.
  const int count[6] = {1, 1, 1, 3, 3, 6};
  for (int k = 0; k < 6; ++k)
    if (all[k]) std::fill(all[k], all[k] + count[k] * nb, 0.0);
  const double rc = 0.5 * (ti[kR0PolarBlocks] + tj[kR0PolarBlocks]);
  const bool want_r = out.dblock_dr || out.ddblock_dqdr || out.d2block_drdr;
  const int nderiv = out.d2block_drdr ? 2 : want_r ? 1 : 0;
  // The mixed output needs the first charge derivative even when dblock itself is not requested.
  const int qorder = out.ddblock ? 2 : (out.dblock || out.ddblock_dqdr) ? 1 : 0;
  // Isotropic part of the neighbour: independent of the charge.
  for (int l = 1; l <= L; ++l) {
    const double bh = pair[kBh1 + l - 1];
    if (bh == 0.0) continue;
    double v = 0.0, g[3] = {0, 0, 0}, h[6] = {0, 0, 0, 0, 0, 0};
    mm0_radial_pair(&v, want_r ? g : nullptr, nderiv == 2 ? h : nullptr, ri, rj, bond[kAooPolarBlocks],
                    bond[kRooPolarBlocks], rc, bh, 0.0);
    if (out.block) add_order_diagonal(out.block, l, v);
    if (out.dblock_dr)
      for (int k = 0; k < 3; ++k) add_order_diagonal(out.dblock_dr + k * nb, l, g[k]);
    if (out.d2block_drdr)
      for (int k = 0; k < 6; ++k) add_order_diagonal(out.d2block_drdr + k * nb, l, h[k]);
  }
  // Anisotropic part: the neighbour's direction through a rank-2 site
  // interaction, coupled into order l by the Gaunt coefficients (l, l, 2).
  double s[50], gaunt[7 * 7 * 5], M[10][49];
  for (int l = 1; l <= L; ++l) {
    const double ch = pair[kCh1 + l - 1], cvh = pair[kCvh1 + l - 1];
    // Both have to be zero to skip the order, because either one alone can feed
    // mm0_charge_polarisability below.
    if (ch == 0.0 && cvh == 0.0) continue;
    const double al = ti[kA1 + l - 1], a0 = tj[kA0PolarBlocks];
    // Harmonic mean of the two exponents: 1 and 3 give 2*1*3/4 = 1.5. The test avoids 0/0 when
    // their sum is zero.
    const double p[3] = {al + a0 != 0.0 ? 2.0 * al * a0 / (al + a0) : 0.0, pair[kDh1 + l - 1],
                         0.0};
    mm0_damped_multipole_block(s, rj, ri, p, 5, 0, 2, rc, nderiv);
    const int w = 2 * l + 1, nblk = nderiv == 2 ? 10 : nderiv == 1 ? 4 : 1;
    gint_gaunt_block(gaunt, l, l, 2);
    for (int d = 0; d < nblk; ++d) {
      // Derivatives come by the point r_j; those by r_i change sign at odd order.
      const double sign = (d >= 1 && d <= 3) ? -1.0 : 1.0;
      for (int u = 0; u < w; ++u)
        for (int v = 0; v < w; ++v) {
          // Sums the five rank-2 components of set d into one element of the order-l matrix.
          double t = 0.0;
          for (int c = 0; c < 5; ++c) t += gaunt[u + w * v + w * w * c] * s[5 * d + c];
          M[d][u * w + v] = sign * t;
        }
    }
    // The charge enters only through b and the geometry only through M, so each output is a
    // product of one entry of each; the mixed one pairs b[1] with the first derivatives.
    double b[3] = {0, 0, 0};
    mm0_charge_polarisability(b, l, qorder, q, ch, cvh, ti[kCqPolarBlocks], ti[kAvh], ti[kOvh]);
    if (out.block) add_order_block(out.block, l, M[0], b[0]);
    if (out.dblock) add_order_block(out.dblock, l, M[0], b[1]);
    if (out.ddblock) add_order_block(out.ddblock, l, M[0], b[2]);
    for (int k = 0; k < 3; ++k) {
      if (out.dblock_dr) add_order_block(out.dblock_dr + k * nb, l, M[1 + k], b[0]);
      if (out.ddblock_dqdr) add_order_block(out.ddblock_dqdr + k * nb, l, M[1 + k], b[1]);
    }
    if (out.d2block_drdr)
      for (int k = 0; k < 6; ++k) add_order_block(out.d2block_drdr + k * nb, l, M[4 + k], b[0]);
  }
}

// Works in one of two ways. With no derivative output requested it builds the blocks, self part
// first and then the neighbours. If any is requested, a.blocks is input instead: its entries are
// the weights that the block derivatives are traced with.
void mm0_polar_blocks(const mm0_polar_args& a) {
  const int n = a.n;
  const mm0data_rec* p = a.params;
  const int T = p->type_count;
  const offsets_polar_blocks off = offsets_of(a.levels, n);
  const int G = off.comp[n];
  const bool derivative = a.gradient || a.hessian || a.mixed || a.contraction;
  const std::size_t n3 = 3 * static_cast<std::size_t>(n);
  // Three blocks of 120, two sets of three and one set of six: 360 + 360 + 360 + 720 = 15*120. A
  // site above L = 3 would not fit.
  std::vector<double> work(15 * 120);
  double* blk = work.data();
  double* dblk = blk + 120;
  double* ddblk = dblk + 120;
  double* dr = ddblk + 120;
  double* dqdr = dr + 360;
  double* d2 = dqdr + 360;
  for (int i = 0; i < n; ++i) {
    const int L = a.levels[i], m = nmul_polar_blocks(L), nb = npk(m);
    if (m == 0) continue;
    const int ti = a.types[i];
    const double q = a.charges ? a.charges[i] : 0.0;
    double* Bi = a.blocks + off.blk[i];
    double* dBi = a.dblocks ? a.dblocks + off.blk[i] : nullptr;
    double* ddBi = a.ddblocks ? a.ddblocks + off.blk[i] : nullptr;
    // The self block overwrites the output and must come before the neighbour sums. It does not
    // depend on positions, so the derivative path has no use for it.
    if (!derivative) mm0_polar_self_block(Bi, dBi, ddBi, p->atom[ti], L, q);
    // Runs over ordered pairs: the effect of j on block i differs from that of i on block j.
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const int tj = a.types[j];
      const int hi = std::max(ti, tj), lo = std::min(ti, tj);
      const double* bond = p->bond[hi * (hi + 1) / 2 + lo].v;
      // The same index as for a multiplicity-0 pair line in the parameter reader: the site is the
      // first type on the line, the neighbour the second.
      const double* pair = p->pair[ti + T * tj];
      mm0_polar_pair_out o;
      if (!derivative) {
        o.block = blk;
        o.dblock = dBi ? dblk : nullptr;
        o.ddblock = ddBi ? ddblk : nullptr;
        mm0_polar_pair_block(o, q, a.coords + 3 * i, a.coords + 3 * j, p->atom[ti], p->atom[tj],
                             bond, pair, L);
        for (int k = 0; k < nb; ++k) Bi[k] += blk[k];
        if (dBi)
          for (int k = 0; k < nb; ++k) dBi[k] += dblk[k];
        if (ddBi)
          for (int k = 0; k < nb; ++k) ddBi[k] += ddblk[k];
        continue;
      }
      o.dblock_dr = dr;
      o.ddblock_dqdr = a.mixed ? dqdr : nullptr;
      o.d2block_drdr = a.hessian ? d2 : nullptr;
      mm0_polar_pair_block(o, q, a.coords + 3 * i, a.coords + 3 * j, p->atom[ti], p->atom[tj],
                           bond, pair, L);
      if (a.gradient)
        for (int k = 0; k < 3; ++k) {
          // The pair block depends on r_i - r_j alone, so j gets the opposite of i's share.
          // Results are added to a.gradient, which is not cleared here.
          const double g = trace_packed(Bi, dr + k * nb, m);
          a.gradient[3 * i + k] += g;
          a.gradient[3 * j + k] -= g;
        }
      if (a.hessian) {
        double S[6];
        // For the same reason one 3 x 3 set serves both diagonal parts and, with the sign changed,
        // the i, j part.
        for (int k = 0; k < 6; ++k) S[k] = trace_packed(Bi, d2 + k * nb, m);
        mm0_hess_add_pair_sym(a.hessian, S, i, i, 1.0);
        mm0_hess_add_pair_sym(a.hessian, S, j, j, 1.0);
        mm0_hess_add_pair_sym(a.hessian, S, i, j, -1.0);
      }
      if (a.mixed)
        for (int k = 0; k < 3; ++k) {
          const double g = trace_packed(Bi, dqdr + k * nb, m);
          // Rows are coordinates, columns charges. Block i depends on the charge of i only, so
          // both rows go to column i.
          a.mixed[(3 * static_cast<std::size_t>(i) + k) * n + i] += g;
          a.mixed[(3 * static_cast<std::size_t>(j) + k) * n + i] -= g;
        }
      if (a.contraction)
        for (int c = 0; c < a.ncolumns; ++c) {
          const double* x = a.columns + static_cast<std::size_t>(c) * G + off.comp[i];
          // For each input column Z holds 3n rows of G components, and only the components of site
          // i are touched for this pair.
          double* Z = a.contraction + static_cast<std::size_t>(c) * n3 * G;
          for (int k = 0; k < 3; ++k) {
            matvec_packed(Z + (3 * static_cast<std::size_t>(i) + k) * G + off.comp[i],
                          dr + k * nb, x, m, 1.0);
            matvec_packed(Z + (3 * static_cast<std::size_t>(j) + k) * G + off.comp[i],
                          dr + k * nb, x, m, -1.0);
          }
        }
    }
  }
}

// mode and the sign of n choose the operation. For mode >= 1 it is Z = beta Z + alpha A X, with
// mode 0 a trace per site, and with a negative mode either an update of A (n < 0) or a product y A
// x per site and column.
void mm0_block_ops(double* A, const double* X, const double* Y, double* Z, const int* levels,
                   int N, double alpha, double beta, int n, int mode) {
  const offsets_polar_blocks off = offsets_of(levels, N);
  const int G = off.comp[N];
  // With beta = 0 the old value is not read at all, so Z may come in uninitialised.
  auto scaled = [&](double& z, double v) { z = (beta == 0.0 ? 0.0 : beta * z) + alpha * v; };
  std::vector<double> t(15);
  for (int i = 0; i < N; ++i) {
    const int m = nmul_polar_blocks(levels[i]);
    const int c0 = off.comp[i];
    double* Ai = A + off.blk[i];
    if (mode >= 1 && n > 0) {
      if (m == 0) continue;
      for (int c = 0; c < n; ++c) {
        const double* x = X + static_cast<std::size_t>(c) * G + c0;
        double* z = Z + static_cast<std::size_t>(c) * G + c0;
        std::fill(t.begin(), t.end(), 0.0);
        matvec_packed(t.data(), Ai, x, m, 1.0);
        for (int r = 0; r < m; ++r) scaled(z[r], t[r]);
      }
    } else if (mode >= 1 && n < 0) {
      if (m == 0) continue;
      const double* x = X + c0;
      // One vector is spread over N columns: column i receives only the part of site i, and its
      // other entries are left alone.
      double* z = Z + static_cast<std::size_t>(i) * G + c0;
      std::fill(t.begin(), t.end(), 0.0);
      matvec_packed(t.data(), Ai, x, m, 1.0);
      for (int r = 0; r < m; ++r) scaled(z[r], t[r]);
    } else if (mode == 0) {
      // A site without components still gets its entry, as beta times the old value.
      scaled(Z[i], m > 0 ? trace_packed(Ai, X + off.blk[i], m) : 0.0);
    } else if (n < 0) {
      const double* x = X + c0;
      const double* y = Y + c0;
      // Symmetrised outer product of x and y; on the diagonal the half cancels and alpha x[r] y[r]
      // remains.
      for (int r = 0; r < m; ++r)
        for (int c = 0; c <= r; ++c)
          Ai[npk(r) + c] = beta * Ai[npk(r) + c] + 0.5 * alpha * (x[r] * y[c] + y[r] * x[c]);
    } else {
      std::fill(t.begin(), t.end(), 0.0);
      // alpha is already in t, so the sum below applies beta only and does not go through
      // scaled().
      if (m > 0) matvec_packed(t.data(), Ai, Y + c0, m, alpha);
      for (int c = 0; c < n; ++c) {
        const double* x = X + static_cast<std::size_t>(c) * G + c0;
        double v = 0.0;
        for (int r = 0; r < m; ++r) v += t[r] * x[r];
        double& z = Z[static_cast<std::size_t>(c) * N + i];
        z = (beta == 0.0 ? 0.0 : beta * z) + v;
      }
    }
  }
}

} // namespace talvero
