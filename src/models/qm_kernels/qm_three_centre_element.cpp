// Three-centre one-electron element.
#include "models/qm_kernels/qm_three_centre_element.hpp"

#include "models/nddo_integrals/azimuthal_blocks.hpp"
#include "models/qm_kernels/qm_three_centre_radial.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstddef>

namespace talvero {

namespace {

constexpr int MAXL = 3;
constexpr int SHELL = 2 * MAXL + 1;
constexpr int SQ = SHELL * SHELL;
constexpr int TABLE = 10 * SQ;   // D, 3 first and 6 second derivatives
constexpr int MAXTERMS = 25;     // ((2*3+1)^2 + 1)/2

int block_terms(int l1, int l2, int flag) {
  return flag != 0 ? ((2 * l1 + 1) * (2 * l2 + 1) + 1) / 2 : (l1 + 1) * (l2 + 1);
}

// x = D1 b D2^T (D row-major square, b column-major r x c), added with factor f.
void add_rotated(double* x, double f, const double* d1, const double* b, const double* d2, int r, int c) {
  double t[SQ];
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) {
      double s = 0;
      for (int k = 0; k < c; ++k) s += b[i + r * k] * d2[c * j + k];
      t[i + r * j] = s;
    }
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) {
      double s = 0;
      for (int k = 0; k < r; ++k) s += d1[r * i + k] * t[k + r * j];
      x[i + r * j] += f * s;
    }
}

} // namespace

int qm_three_centre_element_terms(int la, int lb, int flag) {
  int n = 0;
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= (flag != 0 ? la : l2); ++l1) n += block_terms(l1, l2, flag);
  return n;
}

void qm_three_centre_element(const qm_three_centre_element_args& a) {
  if (a.lb < 0 || (a.flag != 0 && a.la < 0)) return;
  if (a.order > 1)
    run_not_available("second derivatives of the QM three-centre element (qm_three_centre_element)");
  const int order = a.order;
  const int ni = (a.la + 1) * (a.la + 1), nj = (a.lb + 1) * (a.lb + 1), n = ni * nj;
  const int nblocks = order == 0 ? 1 : 6;
  std::fill(a.out, a.out + static_cast<std::size_t>(nblocks) * n, 0.0);

  // Pair frame of u = A - B and the transverse position of T seen from the
  // midpoint of A and B.
  const double u[3] = {a.pos_a[0] - a.pos_b[0], a.pos_a[1] - a.pos_b[1], a.pos_a[2] - a.pos_b[2]};
  double frame[90];
  mol_unit_vector_derivs(frame, u, order);
  const double d[3] = {a.pos_t[0] - 0.5 * (a.pos_a[0] + a.pos_b[0]), a.pos_t[1] - 0.5 * (a.pos_a[1] + a.pos_b[1]),
                       a.pos_t[2] - 0.5 * (a.pos_a[2] + a.pos_b[2])};
  const double* ex = frame;
  const double* ey = frame + 3;
  const double x = ex[0] * d[0] + ex[1] * d[1] + ex[2] * d[2];
  const double y = ey[0] * d[0] + ey[1] * d[1] + ey[2] * d[2];
  // dx/dA_c, dx/dB_c and the same for y.
  double dxa[3] = {0, 0, 0}, dxb[3] = {0, 0, 0}, dya[3] = {0, 0, 0}, dyb[3] = {0, 0, 0};
  if (order >= 1)
    for (int c = 0; c < 3; ++c) {
      const double* dex = frame + 9 + 9 * c;
      const double* dey = dex + 3;
      const double px = dex[0] * d[0] + dex[1] * d[1] + dex[2] * d[2];
      const double py = dey[0] * d[0] + dey[1] * d[1] + dey[2] * d[2];
      dxa[c] = px - 0.5 * ex[c];
      dxb[c] = -px - 0.5 * ex[c];
      dya[c] = py - 0.5 * ey[c];
      dyb[c] = -py - 0.5 * ey[c];
    }
  const int lmax = std::max(a.la, a.lb);
  double tables[MAXL + 1][TABLE];
  double* tp[MAXL + 1] = {tables[0], tables[1], tables[2], tables[3]};
  spf_harmonic_tables(tp, frame, lmax, order);

  const int form = a.params[0].form;
  const qm_triad_rec* rec = a.params;
  for (int l2 = 0; l2 <= a.lb; ++l2)
    for (int l1 = 0; l1 <= (a.flag != 0 ? a.la : l2); ++l1) {
      const int K = block_terms(l1, l2, a.flag);
      // Radial terms: values and their Cartesian gradients by A and B.
      double f[MAXTERMS], g[6][MAXTERMS];
      for (int k = 0; k < K; ++k, ++rec) {
        qm_triad_rec p = *rec;
        p.form = form;
        double t[6] = {0, 0, 0, 0, 0, 0};
        qm_three_centre_term(t, a.pos_a, a.pos_b, a.pos_t, p, 0);
        f[k] = t[0];
        if (order >= 1) {
          qm_three_centre_term(t, a.pos_a, a.pos_b, a.pos_t, p, 1);
          for (int c = 0; c < 6; ++c) g[c][k] = t[c];
        }
      }
      const int r1 = 2 * l1 + 1, c2 = 2 * l2 + 1, sz = r1 * c2;
      auto expand = [&](double* blk, const double* v) {
        std::fill(blk, blk + sz, 0.0);
        if (a.flag != 0) nddo_block_azimuthal_expand(blk, v, l1, l2, x, y);
        else nddo_multipole_block_azimuthal(blk, v, l1, l2, l1 + l2, x, y);
      };
      double F[SQ];
      expand(F, f);
      const double* D1 = tables[l1];
      const double* D2 = tables[l2];
      const int s1 = r1 * r1, s2 = c2 * c2;
      double X[6][SQ] = {};
      if (order == 0) {
        add_rotated(X[0], 1.0, D1, F, D2, r1, c2);
      } else {
        double Fx[SQ], Fy[SQ];
        std::fill(Fx, Fx + sz, 0.0);
        std::fill(Fy, Fy + sz, 0.0);
        if (a.flag != 0) nddo_block_azimuthal_expand_deriv(Fx, Fy, f, l1, l2, x, y);
        else nddo_multipole_block_azimuthal_deriv(Fx, Fy, f, l1, l2, l1 + l2, x, y);
        for (int c = 0; c < 3; ++c) {
          // Pair-frame derivative blocks by A_c and B_c, then the turn of
          // the frame (+ for A, - for B).
          double FA[SQ], FB[SQ];
          expand(FA, g[c]);
          expand(FB, g[3 + c]);
          for (int e = 0; e < sz; ++e) {
            FA[e] += dxa[c] * Fx[e] + dya[c] * Fy[e];
            FB[e] += dxb[c] * Fx[e] + dyb[c] * Fy[e];
          }
          add_rotated(X[c], 1.0, D1, FA, D2, r1, c2);
          add_rotated(X[3 + c], 1.0, D1, FB, D2, r1, c2);
          const double* dD1 = D1 + s1 * (1 + c);
          const double* dD2 = D2 + s2 * (1 + c);
          for (int sgn = 0; sgn < 2; ++sgn) {
            const double w = sgn == 0 ? 1.0 : -1.0;
            add_rotated(X[3 * sgn + c], w, dD1, F, D2, r1, c2);
            add_rotated(X[3 * sgn + c], w, D1, F, dD2, r1, c2);
          }
        }
      }
      for (int q = 0; q < nblocks; ++q) {
        double* dst = a.out + static_cast<std::size_t>(q) * n;
        for (int j = 0; j < c2; ++j)
          for (int i = 0; i < r1; ++i) {
            const int row = l1 * l1 + i, col = l2 * l2 + j;
            dst[row + ni * col] = X[q][i + r1 * j];
            if (a.flag == 0 && l1 != l2) dst[col + ni * row] = X[q][i + r1 * j];
          }
      }
    }
}

} // namespace talvero
