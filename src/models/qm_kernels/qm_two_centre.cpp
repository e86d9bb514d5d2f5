// Two-centre one-electron element.
#include "models/qm_kernels/qm_two_centre.hpp"

#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_rotation_tables.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

constexpr int MAXL_two_centre = 3;
constexpr int SHELL_two_centre = 2 * MAXL_two_centre + 1;        // largest shell dimension
constexpr int TABLE_two_centre = 10 * SHELL_two_centre * SHELL_two_centre;  // D, 3 first, 6 second derivatives

// X (r x c, column-major) = D1 (r x r, row-major) * B (r x c, column-major) * D2^T (D2 c x c row-major),
// r = 2 l1 + 1 and c = 2 l2 + 1: the rows of B rotated by D2, then the
// columns of the result by D1.
void rotate(double* x, const double* d1, const double* b, const double* d2, int r, int c) {
  double t[SHELL_two_centre * SHELL_two_centre];
  qm_rot_cols_table[(c - 1) / 2](b, d2, t, r, 0);
  qm_rot_vec_table[(r - 1) / 2](d1, t, x, c, 0);
}


// Index of the packed pair (i, j), i >= j, of the six second derivatives.
int pk_two_centre(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

} // namespace

double qm_scale_mean(double s, double t, int mix) {
  if (mix == 2) return std::sqrt(s * t);
  return s + t == 0 ? 0.0 : 2.0 * s * t / (s + t);
}

void qm_two_centre_element(const qm_two_centre_args& a) {
  if (a.la < 0 || a.lb < 0) return;
  const double v[3] = {a.pos_a[0] - a.pos_b[0], a.pos_a[1] - a.pos_b[1], a.pos_a[2] - a.pos_b[2]};
  const int order = a.order;
  double r, u[3], h[6];
  qm_distance_derivs(&r, u, h, v, std::max(order, 1));
  const int na = (a.la + 1) * (a.la + 1), nbf = (a.lb + 1) * (a.lb + 1);
  const int nblocks = order == 0 ? 1 : order == 1 ? 3 : 6;
  const int block_size = na * nbf;
  // Zero the destination blocks of this call (the square on-site block in
  // full; the two-centre block in full). At or beyond the cut-off every
  // radial term vanishes with its derivatives, and so do the blocks.
  for (int q = 0; q < nblocks; ++q) std::fill(a.out + q * block_size, a.out + (q + 1) * block_size, 0.0);
  if (a.rc > 0 && r >= a.rc) return;
  double frame[90];
  mol_unit_vector_derivs(frame, v, order);
  double tables[MAXL_two_centre + 1][TABLE_two_centre];
  double* tp[MAXL_two_centre + 1] = {tables[0], tables[1], tables[2], tables[3]};
  spf_harmonic_tables(tp, frame, std::max(a.la, a.lb), order);

  const qm_radial_rec* rec = a.radial;
  for (int l2 = 0; l2 <= a.lb; ++l2) {
    const int l1_end = a.full == 0 ? l2 : a.la;
    for (int l1 = 0; l1 <= l1_end; ++l1) {
      const int n = std::min(l1, l2), mix = rec->marks;
      // Scale and prefactor of the shell pair.
      double w = 1.0, p = 1.0;
      if (a.scale_a && mix != 0) {
        if (a.full >= 1) {
          w = qm_scale_mean(a.scale_a[l1].a, a.scale_b[l2].a, mix);
          p = a.scale_a[l1].c * a.scale_b[l2].c;
        } else {
          double c = a.scale_a[l1].a, q = a.scale_a[l1].c;
          if (a.scale_b) {
            c = 0.5 * (a.scale_a[l1].a + a.scale_b[l2].a);
            q = 0.5 * (a.scale_a[l1].c + a.scale_b[l2].c);
          }
          w = qm_scale_mean(c, a.probe[0], 1);
          p = q * a.probe[1];
        }
      }
      // Radial terms and their r-derivatives.
      double R[3][MAXL_two_centre + 1] = {};
      for (int k = 0; k <= n; ++k, ++rec) {
        double f[3] = {0, 0, 0};
        qm_pair_radial_term(&f[0], order >= 1 ? &f[1] : nullptr, order >= 2 ? &f[2] : nullptr, *rec, w, p, r, a.rc);
        for (int d = 0; d <= order; ++d) R[d][k] = f[d];
      }
      // Pair-frame blocks from R, R' and R''.
      const int r1 = 2 * l1 + 1, c2 = 2 * l2 + 1;
      double Bp[3][SHELL_two_centre * SHELL_two_centre] = {};
      for (int d = 0; d <= order; ++d) {
        if (a.full >= 1) {
          nddo_axial_block_expand(Bp[d], R[d], l1, l2);
        } else {
          // R_k is the coefficient of multipole order L_k = |l1 - l2| + 2k.
          nddo_axial_block_from_multipoles(Bp[d], R[d], l1, l2, l1 + l2);
        }
      }
      const double* D1 = tables[l1];
      const double* D2 = tables[l2];
      const int s1 = r1 * r1, s2 = c2 * c2;
      auto d1 = [&](int k) { return D1 + s1 * (1 + k); };
      auto d2 = [&](int k) { return D2 + s2 * (1 + k); };
      auto d1h = [&](int i, int j) { return D1 + s1 * (4 + pk_two_centre(i, j)); };
      auto d2h = [&](int i, int j) { return D2 + s2 * (4 + pk_two_centre(i, j)); };
      double X[6][SHELL_two_centre * SHELL_two_centre] = {};
      if (order == 0) {
        rotate(X[0], D1, Bp[0], D2, r1, c2);
      } else if (order == 1) {
        for (int j = 0; j < 3; ++j) {
          qm_add_rotated_block(X[j], 1.0, d1(j), Bp[0], D2, r1, c2);
          qm_add_rotated_block(X[j], 1.0, D1, Bp[0], d2(j), r1, c2);
          qm_add_rotated_block(X[j], u[j], D1, Bp[1], D2, r1, c2);
        }
      } else {
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j <= i; ++j) {
            double* x = X[pk_two_centre(i, j)];
            qm_add_rotated_block(x, 1.0, d1h(i, j), Bp[0], D2, r1, c2);
            qm_add_rotated_block(x, 1.0, D1, Bp[0], d2h(i, j), r1, c2);
            qm_add_rotated_block(x, 1.0, d1(i), Bp[0], d2(j), r1, c2);
            qm_add_rotated_block(x, 1.0, d1(j), Bp[0], d2(i), r1, c2);
            qm_add_rotated_block(x, u[i], d1(j), Bp[1], D2, r1, c2);
            qm_add_rotated_block(x, u[i], D1, Bp[1], d2(j), r1, c2);
            qm_add_rotated_block(x, u[j], d1(i), Bp[1], D2, r1, c2);
            qm_add_rotated_block(x, u[j], D1, Bp[1], d2(i), r1, c2);
            qm_add_rotated_block(x, h[pk_two_centre(i, j)], D1, Bp[1], D2, r1, c2);
            qm_add_rotated_block(x, u[i] * u[j], D1, Bp[2], D2, r1, c2);
          }
      }
      // Placement at rows l1^2, columns l2^2 (code 1) or transposed (-1);
      // the square on-site block also gets its mirror (l2, l1).
      for (int q = 0; q < nblocks; ++q) {
        double* dst = a.out + q * block_size;
        for (int j = 0; j < c2; ++j)
          for (int i = 0; i < r1; ++i) {
            const double val = X[q][i + r1 * j];
            const int row = l1 * l1 + i, col = l2 * l2 + j;
            auto put = [&](int rr, int cc, int code) {
              if (code > 0) dst[rr + na * cc] = val;
              else dst[cc + nbf * rr] = val;
            };
            put(row, col, a.code);
            if (a.full == 0 && l1 != l2) put(col, row, a.code);
          }
      }
    }
  }
}

void qm_check_two_centre_element(const double* pos_a, const double* pos_b, const qm_radial_rec* radial,
                                 int la, int lb, int full, double rc) {
  const int n = (la + 1) * (la + 1) * (lb + 1) * (lb + 1);
  const double probe[2] = {1.0, 1.0};
  auto block = [&](double* out, const double* pa, int order) {
    qm_two_centre_args a;
    a.out = out;
    a.pos_a = pa;
    a.pos_b = pos_b;
    a.radial = radial;
    a.rc = rc;
    a.probe = probe;
    a.la = la;
    a.lb = lb;
    a.full = full;
    a.order = order;
    qm_two_centre_element(a);
  };
  double g[3 * 256], hh[6 * 256], vp[256], vm[256], gp[3 * 256], gm[3 * 256];
  block(g, pos_a, 1);
  block(hh, pos_a, 2);
  const char axis[3] = {'x', 'y', 'z'};
  for (int o = 0; o < 3; ++o) {
    double p[3] = {pos_a[0], pos_a[1], pos_a[2]};
    p[o] += 1e-4;
    block(vp, p, 0);
    block(gp, p, 1);
    p[o] -= 2e-4;
    block(vm, p, 0);
    block(gm, p, 1);
    double worst = 0;
    for (int i = 0; i < n; ++i) worst = std::max(worst, std::fabs((vp[i] - vm[i]) / 2e-4 - g[o * n + i]));
    std::printf("H%c: max=%12.10lf\n", axis[o], worst);
    for (int i = 0; i < 3; ++i) {
      double w2 = 0;
      for (int k = 0; k < n; ++k)
        w2 = std::max(w2, std::fabs((gp[i * n + k] - gm[i * n + k]) / 2e-4 - hh[pk_two_centre(i, o) * n + k]));
      std::printf("H%c%c: max=%12.10lf\n", axis[i], axis[o], w2);
    }
  }
  std::fflush(stdout);
}

void qm_add_rotated_block(double* acc, double f, const double* d1, const double* b, const double* d2,
                          int r, int c) {
  double x[SHELL_two_centre * SHELL_two_centre];
  rotate(x, d1, b, d2, r, c);
  for (int i = 0; i < r * c; ++i) acc[i] += f * x[i];
}

} // namespace talvero
