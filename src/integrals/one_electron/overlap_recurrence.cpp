// One-dimensional overlap recurrence, block accumulation and the spherical
// output kernels of the overlap-type operators.
#include "integrals/one_electron/overlap_recurrence.hpp"

#include "integrals/shells/spherical_transform.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

// Raises the power on A along column 0 first, then builds each further column from the two before
// it, and last forms derivatives from the finished overlaps. Entry (0, 0) must be set beforehand,
// as everything scales from it. Rows run to la + d because each derivative order reads one row
// higher. With a = 1, b = 3, X = 2: PA = -1.5, PB = 0.5, g = 0.125, so S(1, 0) = -1.5 S(0, 0) and
// S(2, 0) = 2.375 S(0, 0).
void int1e_overlap_1d_table(double *S, int la, int lb, int d, double a, double b, double X) {
  const double p = a + b;
  const double PA = -b * X / p;
  const double PB = a * X / p;
  const double g = 0.5 / p;
  const int N = la + d;
  // First column.
  if (N >= 1)
    S[1] = PA * S[0];
  for (int i = 1; i < N; ++i)
    S[i + 1] = PA * S[i] + i * g * S[i - 1];
  // Column j + 1 from columns j and j - 1.
  for (int j = 0; j < lb; ++j) {
    const double *c0 = S + kOvlStride * j;
    const double *cm = S + kOvlStride * (j - 1); // read only when j > 0
    double *c1 = S + kOvlStride * (j + 1);
    const double jg = j * g;
    c1[0] = PB * c0[0] + (j > 0 ? jg * cm[0] : 0.0);
    // Column 1 has no column before it, so the j = 0 pass must leave out the cm term.
    if (j > 0) {
      for (int i = 1; i <= N; ++i)
        c1[i] = PB * c0[i] + i * g * c0[i - 1] + jg * cm[i];
    } else {
      for (int i = 1; i <= N; ++i)
        c1[i] = PB * c0[i] + i * g * c0[i - 1];
    }
  }
  if (d < 1)
    return;
  // Differentiating (x - A)^i exp(-a (x - A)^2) by A gives 2a times power i + 1 minus i times
  // power i - 1. Row N has no row above it to read, so the derivative stops at row N - 1.
  const double t = 2.0 * a;
  for (int j = 0; j <= lb; ++j) {
    const double *s = S + kOvlStride * j;
    double *d1 = S + kOvlBlock + kOvlStride * j;
    d1[0] = t * s[1];
    for (int i = 1; i < N; ++i)
      d1[i] = t * s[i + 1] - i * s[i - 1];
  }
  if (d < 2)
    return;
  // The first-derivative rule applied twice: 4a^2 S(i + 2) - 2a(2i + 1) S(i) + i(i - 1) S(i - 2).
  // Rows 0 and 1 are written out because row i - 2 does not exist for them.
  const double t2 = t * t;
  for (int j = 0; j <= lb; ++j) {
    const double *s = S + kOvlStride * j;
    double *d2 = S + 2 * kOvlBlock + kOvlStride * j;
    d2[0] = t2 * s[2] - t * s[0];
    // With la = 0 and d = 2, N is 2 and only row 0 is valid; row 1 would read s[3], which was not
    // filled.
    if (N - 2 >= 1)
      d2[1] = t2 * s[3] - 3.0 * t * s[1];
    for (int i = 2; i <= N - 2; ++i)
      d2[i] = t2 * s[i + 2] - (2 * i + 1) * t * s[i] + double(i) * (i - 1) * s[i - 2];
  }
}

// Every odd moment comes out zero, since the chain of odd entries starts from M(1) = 0. For a =
// 0.5 and M(0) = 1 the even ones are M(2) = 1 and M(4) = 3. K = 0 leaves M untouched.
void int1e_gauss_moments_1d(double *M, int K, double a) {
  if (K >= 1)
    M[1] = 0.0;
  const double h = 0.5 / a;
  for (int k = 1; k < K; ++k)
    M[k + 1] = k * h * M[k - 1];
}

void int1e_block_accumulate(double *out, const double *block, int ld, int c0, int r0, int nc,
                            double x, int nr) {
  if (nc <= 0)
    return;
  for (int i = 0; i < nr; ++i) {
    // The row offset is widened to 64 bits before the multiplication, so a large matrix does not
    // overflow int.
    double *o = out + static_cast<std::int64_t>(r0 + i) * ld + c0;
    const double *s = block + static_cast<std::int64_t>(i) * nc;
    for (int j = 0; j < nc; ++j)
      o[j] += x * s[j];
  }
}

// ld, c0, r0 and nc count complex elements, and only the pointer offsets are doubled. Because x is
// real, real and imaginary parts scale alike and one flat loop over 2 nc doubles is enough.
void int1e_block_accumulate_complex(double *out, const double *block, int ld, int c0, int r0,
                                    int nc, double x, int nr) {
  if (nc <= 0)
    return;
  for (int i = 0; i < nr; ++i) {
    double *o = out + 2 * (static_cast<std::int64_t>(r0 + i) * ld + c0);
    const double *s = block + 2 * static_cast<std::int64_t>(i) * nc;
    for (int j = 0; j < 2 * nc; ++j)
      o[j] += x * s[j];
  }
}

// Adds into the block instead of overwriting it, so a caller who wants a plain scaled copy must
// zero the block first.
void int1e_block_gather_complex(const double *matrix, double *block, int ld, int c0, int r0, int nc,
                                double x, int nr) {
  if (nc <= 0)
    return;
  for (int i = 0; i < nr; ++i) {
    const double *m = matrix + 2 * (static_cast<std::int64_t>(r0 + i) * ld + c0);
    double *b = block + 2 * static_cast<std::int64_t>(i) * nc;
    for (int j = 0; j < 2 * nc; ++j)
      b[j] += x * m[j];
  }
}

// The order flag selects only how the source block is laid out; the destination layout is fixed.
// With e1 = 2, e2 = 3, e3 = 1, element i = 1, j = 0 is read from block[3] when order is 1 and from
// block[1] otherwise.
void int1e_block_accumulate3(double *out, const double *block, int L3, int L2, int o3, int o2,
                             double x, int o1, int e3, int e2, int e1, int order) {
  for (int i = 0; i < e1; ++i)
    for (int j = 0; j < e2; ++j) {
      double *o =
          out +
          static_cast<std::int64_t>(L3) * (o2 + static_cast<std::int64_t>(L2) * (o1 + i) + j) + o3;
      const double *s =
          block + static_cast<std::int64_t>(e3) * (order == 1 ? e2 * i + j : i + e1 * j);
      for (int k = 0; k < e3; ++k)
        o[k] += x * s[k];
    }
}

namespace {

// Shared frame of the two-centre output kernels: nb Cartesian blocks filled
// by fill(products, ax, ay, az, bx, by, bz) (nb values per element), then
// transformed block by block to spherical form.
template <int NB, typename Fill>
void out_kernel_overlap_recurrence(double *out, cart_lists cart, int La, int Lb, Fill &&fill) {
  const int na = (La + 1) * (La + 2) / 2, nbc = (Lb + 1) * (Lb + 2) / 2;
  const int nblk = na * nbc;
  // The size is in bytes, 8 per double. The blocks lie one after another because the spherical
  // transform takes one whole block at a time.
  auto *work = static_cast<double *>(mem(nullptr, static_cast<std::int64_t>(NB) * nblk * 8, 1));
  const int *ta = cart[La];
  const int *tb = cart[Lb];
  // Not initialised, so each fill must set all NB entries.
  double v[NB];
  for (int ib = 0; ib < nbc; ++ib) {
    const int *b = tb + 3 * ib;
    for (int ia = 0; ia < na; ++ia) {
      const int *a = ta + 3 * ia;
      fill(v, a[0], a[1], a[2], b[0], b[1], b[2]);
      const int pos = ia + na * ib;
      for (int k = 0; k < NB; ++k)
        work[k * nblk + pos] = v[k];
    }
  }
  // Input and output blocks have different strides: for La = 1, Lb = 2 a Cartesian block holds 3 x
  // 6 = 18 values and a spherical one 3 x 5 = 15.
  const int nsph = (2 * La + 1) * (2 * Lb + 1);
  for (int k = 0; k < NB; ++k)
    gint_cart_to_sph_block(work + k * nblk, out + k * nsph, La, Lb, 0);
  mem(work, 0, -1);
}

constexpr int D1 = kOvlBlock;
constexpr int D2 = 2 * kOvlBlock;

} // namespace

void int1e_out_overlap(double *out, const double *X, const double *Y, const double *Z,
                       cart_lists cart, int La, int Lb) {
  out_kernel_overlap_recurrence<1>(out, cart, La, Lb, [&](double *v, int ax, int ay, int az, int bx, int by, int bz) {
    // The literal 23 is the table stride kOvlStride, here and in the kernels below, so they must
    // change together.
    v[0] = X[ax + 23 * bx] * Y[ay + 23 * by] * Z[az + 23 * bz];
  });
}

// Each Cartesian direction of A enters one axis table only, so one factor is replaced by its
// derivative and the other two stay plain. The tables must have been filled with d >= 1.
void int1e_out_overlap_d1(double *out, const double *X, const double *Y, const double *Z,
                          cart_lists cart, int La, int Lb) {
  out_kernel_overlap_recurrence<3>(out, cart, La, Lb, [&](double *v, int ax, int ay, int az, int bx, int by, int bz) {
    const int ix = ax + 23 * bx, iy = ay + 23 * by, iz = az + 23 * bz;
    const double x = X[ix], y = Y[iy], z = Z[iz];
    v[0] = X[D1 + ix] * y * z;
    v[1] = x * Y[D1 + iy] * z;
    v[2] = x * y * Z[D1 + iz];
  });
}

void int1e_out_overlap_d2(double *out, const double *X, const double *Y, const double *Z,
                          cart_lists cart, int La, int Lb) {
  // Diagonal elements take the second-derivative block of one axis, mixed ones the product of two
  // first derivatives, so the tables need d = 2. The order is the packed lower triangle: yz is row
  // 2, column 1, hence 2 * 3 / 2 + 1 = 4.
  out_kernel_overlap_recurrence<6>(out, cart, La, Lb, [&](double *v, int ax, int ay, int az, int bx, int by, int bz) {
    const int ix = ax + 23 * bx, iy = ay + 23 * by, iz = az + 23 * bz;
    const double x = X[ix], y = Y[iy], z = Z[iz];
    const double x1 = X[D1 + ix], y1 = Y[D1 + iy], z1 = Z[D1 + iz];
    v[0] = X[D2 + ix] * y * z;
    v[1] = x1 * y1 * z;
    v[2] = x * Y[D2 + iy] * z;
    v[3] = x1 * y * z1;
    v[4] = x * y1 * z1;
    v[5] = x * y * Z[D2 + iz];
  });
}

void int1e_out_moments1(double *out, const double *X, const double *Y, const double *Z,
                        cart_lists cart, int La, int Lb) {
  out_kernel_overlap_recurrence<4>(out, cart, La, Lb, [&](double *v, int ax, int ay, int az, int bx, int by, int bz) {
    const int ix = ax + 23 * bx, iy = ay + 23 * by, iz = az + 23 * bz;
    const double x = X[ix], y = Y[iy], z = Z[iz];
    v[0] = x * y * z;
    // Multiplying by x - A_x raises the power on A by one, which is the next row of the same
    // column. The tables must therefore reach row La + 1.
    v[1] = X[ix + 1] * y * z;
    v[2] = x * Y[iy + 1] * z;
    v[3] = x * y * Z[iz + 1];
  });
}

void int1e_out_moments2(double *out, const double *X, const double *Y, const double *Z,
                        cart_lists cart, int La, int Lb) {
  out_kernel_overlap_recurrence<10>(out, cart, La, Lb, [&](double *v, int ax, int ay, int az, int bx, int by, int bz) {
    const int ix = ax + 23 * bx, iy = ay + 23 * by, iz = az + 23 * bz;
    const double x = X[ix], y = Y[iy], z = Z[iz];
    const double x1 = X[ix + 1], y1 = Y[iy + 1], z1 = Z[iz + 1];
    v[0] = x * y * z;
    v[1] = x1 * y * z;
    v[2] = x * y1 * z;
    v[3] = x * y * z1;
    // Squares read two rows up, so these tables must reach row La + 2, while mixed products need
    // one extra row on each of two axes.
    v[4] = X[ix + 2] * y * z;
    v[5] = x * Y[iy + 2] * z;
    v[6] = x * y * Z[iz + 2];
    v[7] = x1 * y1 * z;
    v[8] = x1 * y * z1;
    v[9] = x * y1 * z1;
  });
}

// The moment factor is part of the raised power, so differentiating row ix + 1 already includes
// its own derivative. This needs derivative rows up to La + 1, that is, a table filled with la =
// La + 1 and d = 1.
void int1e_out_moments1_d1(double *out, const double *X, const double *Y, const double *Z,
                           cart_lists cart, int La, int Lb) {
  out_kernel_overlap_recurrence<16>(out, cart, La, Lb, [&](double *v, int ax, int ay, int az, int bx, int by, int bz) {
    const int ix = ax + 23 * bx, iy = ay + 23 * by, iz = az + 23 * bz;
    // Plain and raised factors, each with its derivative along its axis.
    const double x0 = X[ix], x1 = X[ix + 1], dx0 = X[D1 + ix], dx1 = X[D1 + ix + 1];
    const double y0 = Y[iy], y1 = Y[iy + 1], dy0 = Y[D1 + iy], dy1 = Y[D1 + iy + 1];
    const double z0 = Z[iz], z1 = Z[iz + 1], dz0 = Z[D1 + iz], dz1 = Z[D1 + iz + 1];
    v[0] = x0 * y0 * z0;
    v[1] = x1 * y0 * z0;
    v[2] = x0 * y1 * z0;
    v[3] = x0 * y0 * z1;
    v[4] = dx0 * y0 * z0;
    // Where derivative and moment share an axis, the differentiated raised factor is used;
    // elsewhere the two act on separate axes. Block 6 = 4 * 1 + 2 thus pairs dx0 with y1.
    v[5] = dx1 * y0 * z0;
    v[6] = dx0 * y1 * z0;
    v[7] = dx0 * y0 * z1;
    v[8] = x0 * dy0 * z0;
    v[9] = x1 * dy0 * z0;
    v[10] = x0 * dy1 * z0;
    v[11] = x0 * dy0 * z1;
    v[12] = x0 * y0 * dz0;
    v[13] = x1 * y0 * dz0;
    v[14] = x0 * y1 * dz0;
    v[15] = x0 * y0 * dz1;
  });
}

void int1e_out_angmom(double *out, const double *X, const double *Y, const double *Z,
                      cart_lists cart, int La, const double *A, const double *B, int Lb) {
  // These differences vanish when both centres coincide, and all three blocks are then zero.
  const double Dx = B[0] - A[0], Dy = B[1] - A[1], Dz = B[2] - A[2];
  out_kernel_overlap_recurrence<3>(out, cart, La, Lb, [&](double *v, int ax, int ay, int az, int bx, int by, int bz) {
    const int ix = ax + 23 * bx, iy = ay + 23 * by, iz = az + 23 * bz;
    const double x0 = X[ix], y0 = Y[iy], z0 = Z[iz];
    const double s = x0 * y0 * z0;
    // The tables give moments about A; adding A times the overlap moves them to the origin, since
    // x = (x - A_x) + A_x.
    const double x = X[ix + 1] * y0 * z0 + A[0] * s;
    const double y = x0 * Y[iy + 1] * z0 + A[1] * s;
    const double z = x0 * y0 * Z[iz + 1] + A[2] * s;
    // Half the cross product of B - A with r. For B - A = (0, 0, 2) the three values are -y, x and
    // 0.
    v[0] = 0.5 * (Dy * z - Dz * y);
    v[1] = 0.5 * (Dz * x - Dx * z);
    v[2] = 0.5 * (Dx * y - Dy * x);
  });
}

void int1e_out_triple(double *out, const double *X, const double *Y, const double *Z,
                      cart_lists cart, int La, int Lb, int Lc) {
  const int na = (La + 1) * (La + 2) / 2, nbc = (Lb + 1) * (Lb + 2) / 2;
  const int ncc = (Lc + 1) * (Lc + 2) / 2;
  const int nma = 2 * La + 1, nmb = 2 * Lb + 1, nmc = 2 * Lc + 1;
  const int nblk = na * nbc;
  // Per spherical mc one Cartesian (La, Lb) block, then the spherical block.
  auto *work = static_cast<double *>(
      mem(nullptr, (static_cast<std::int64_t>(nmc) * nblk + nma * nmb) * 8, 1));
  // The tail of the work area holds one spherical (La, Lb) block and is reused for every mc.
  double *sph = work + static_cast<std::int64_t>(nmc) * nblk;
  // Sized for order 9: 10 * 11 / 2 = 55 Cartesian and 2 * 9 + 1 = 19 spherical components. A
  // higher Lc would overrun both.
  double cvec[55], svec[19];
  const int *ta = cart[La];
  const int *tb = cart[Lb];
  const int *tc = cart[Lc];
  for (int ib = 0; ib < nbc; ++ib) {
    const int *b = tb + 3 * ib;
    for (int ia = 0; ia < na; ++ia) {
      const int *a = ta + 3 * ia;
      for (int ic = 0; ic < ncc; ++ic) {
        const int *c = tc + 3 * ic;
        // Both functions sit on B, so their powers of x - B_x add and the pair is read as a single
        // column b + c.
        cvec[ic] = X[a[0] + 23 * (b[0] + c[0])] * Y[a[1] + 23 * (b[1] + c[1])] *
                   Z[a[2] + 23 * (b[2] + c[2])];
      }
      gint_cart_to_sph(cvec, svec, Lc, 0);
      for (int mc = 0; mc < nmc; ++mc)
        work[static_cast<std::int64_t>(mc) * nblk + ia + na * ib] = svec[mc];
    }
  }
  for (int mc = 0; mc < nmc; ++mc) {
    gint_cart_to_sph_block(work + static_cast<std::int64_t>(mc) * nblk, sph, La, Lb, 0);
    // Scatters the block so that mc runs fastest. With La = 0 and Lc = 1, the element mc = 2, ma =
    // 0, mb = 1 goes to 2 + 3 * 1 = 5.
    for (int mb = 0; mb < nmb; ++mb)
      for (int ma = 0; ma < nma; ++ma)
        out[mc + nmc * (ma + nma * mb)] = sph[ma + nma * mb];
  }
  mem(work, 0, -1);
}

// Moments about the centre again come from raising one power, so each axis vector must reach L +
// 1. For the x component of L = 1 the plain integral contains M(1) = 0, while its x moment
// contains M(2) and survives.
void int1e_out_shell_moments(double *out, const double *Mx, const double *My, const double *Mz,
                             cart_lists cart, int L) {
  const int nc = (L + 1) * (L + 2) / 2, nm = 2 * L + 1;
  double c[4][55];
  const int *t = cart[L];
  for (int k = 0; k < nc; ++k) {
    const int ax = t[3 * k], ay = t[3 * k + 1], az = t[3 * k + 2];
    c[0][k] = Mx[ax] * My[ay] * Mz[az];
    c[1][k] = Mx[ax + 1] * My[ay] * Mz[az];
    c[2][k] = Mx[ax] * My[ay + 1] * Mz[az];
    c[3][k] = Mx[ax] * My[ay] * Mz[az + 1];
  }
  for (int q = 0; q < 4; ++q)
    gint_cart_to_sph(c[q], out + q * nm, L, 0);
}

} // namespace talvero
