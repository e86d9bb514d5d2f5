/*
 * Builds two-centre blocks and their first and second derivatives as polynomials in the transverse
 * components x and y. A table of the powers (x + iy)^k, or of one of their derivatives, is made
 * first and then combined with the reduced elements; this step is linear in the table, so the same
 * code serves values and derivatives. The reduction goes the other way for a block at y = 0 by
 * dividing out powers of x. The matrix routines apply both to every shell pair and step through
 * the list by the returned counts, so both need the same L1, L2 and x.
 */
#include "models/nddo_integrals/azimuthal_blocks.hpp"

#include "models/nddo_integrals/gaunt_matrix.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace talvero {

namespace {

constexpr int kMaxK = 8;            // powers k = 0..7
constexpr int kMaxBlockAzimuthalBlocks = 13 * 13;  // (2l+1)^2, l <= 6

double sign_of_azimuthal_blocks(int p) { return (p & 1) ? -1.0 : 1.0; }

// Real and imaginary parts of (x + iy)^k or of one of its derivatives.
struct Powers {
  // The zero start matters for derivative tables: the orders that differentiate to zero are never
  // assigned.
  double R[kMaxK] = {};
  double I[kMaxK] = {};
  double re(int k) const { return R[k < 0 ? -k : k]; }
  // A negative k gives the complex conjugate of power |k|, not its reciprocal: re(-2) is R[2] and
  // im(-2) is -I[2]. Differentiation in x and y keeps this relation, so it holds for derivative
  // tables too.
  double im(int k) const { return k < 0 ? -I[-k] : I[k]; }
};

// order 0: the powers; 1: d/dx; 2: d/dy; 3: d2/dx2; 4: d2/dxdy; 5: d2/dy2.
Powers powers(double x, double y, int top, int order) {
  Powers p;
  p.R[0] = 1.0;
  for (int k = 1; k <= top; ++k) {
    // Complex multiplication by x + iy. For x = 1, y = 2 the first power is (1, 2) and the second
    // (1 - 4, 2 + 2) = (-3, 4).
    p.R[k] = x * p.R[k - 1] - y * p.I[k - 1];
    p.I[k] = y * p.R[k - 1] + x * p.I[k - 1];
  }
  if (order == 0) return p;
  Powers d;
  for (int k = 0; k <= top; ++k) {
    if (order <= 2 && k >= 1) {
      const double f = k;
      if (order == 1) {
        d.R[k] = f * p.R[k - 1];
        d.I[k] = f * p.I[k - 1];
      } else {
        // With z = x + iy, d/dx of z^k is k z^(k-1), and d/dy has a further factor i, which turns
        // (R, I) into (-I, R).
        d.R[k] = -f * p.I[k - 1];
        d.I[k] = f * p.R[k - 1];
      }
    } else if (order > 2 && k >= 2) {
      // Second derivatives are k (k-1) z^(k-2) times 1, i or -1 for xx, xy and yy, so the yy table
      // is the negative of the xx table.
      const double f = static_cast<double>(k) * (k - 1);
      if (order == 3) {
        d.R[k] = f * p.R[k - 2];
        d.I[k] = f * p.I[k - 2];
      } else if (order == 4) {
        d.R[k] = -f * p.I[k - 2];
        d.I[k] = f * p.R[k - 2];
      } else {
        d.R[k] = -f * p.R[k - 2];
        d.I[k] = -f * p.I[k - 2];
      }
    }
  }
  return d;
}

int expand(double* block, const double* u, int l1, int l2, const Powers& P) {
  const int nr = 2 * l1 + 1;
  std::fill(block, block + nr * (2 * l2 + 1), 0.0);
  auto at = [&](int r, int c) -> double& { return block[r + nr * c]; };
  int n = 0;
  for (int i = 0; i <= l2; ++i)
    for (int j = 0; j <= l1; ++j) {
      const double s = sign_of_azimuthal_blocks(l1 - j);
      if (i == 0 && j == 0) {
        // R[0] is 1 in the table of powers but 0 in every derivative table, which makes this
        // constant element vanish there.
        at(0, 0) = s * u[n++] * P.R[0];
      } else if (i == 0) {
        const double v = s * u[n++];
        at(2 * j - 1, 0) = v * P.R[j];
        at(2 * j, 0) = v * P.I[j];
      } else if (j == 0) {
        const double v = s * u[n++];
        at(0, 2 * i - 1) = v * P.R[i];
        at(0, 2 * i) = v * P.I[i];
      } else {
        const double A = s * u[n], B = s * u[n + 1];
        n += 2;
        // A goes with the power j - i, which may be negative, and B with j + i. For i = j = 1 the
        // diagonal elements are A + B(x^2 - y^2) and A - B(x^2 - y^2) before the sign s, and both
        // off-diagonal ones are 2Bxy.
        const int d = j - i;
        at(2 * j - 1, 2 * i - 1) = A * P.re(d) + B * P.R[j + i];
        at(2 * j, 2 * i) = A * P.re(d) - B * P.R[j + i];
        at(2 * j, 2 * i - 1) = B * P.I[j + i] + A * P.im(d);
        at(2 * j - 1, 2 * i) = B * P.I[j + i] - A * P.im(d);
      }
    }
  return n;
}

int multipole(double* block, const double* u, int l1, int l2, int Lmax, const Powers& P) {
  const int n = (2 * l1 + 1) * (2 * l2 + 1);
  std::fill(block, block + n, 0.0);
  nddo_gaunt_matrix g;
  double row[13];
  int count = 0;
  for (int L = std::abs(l1 - l2); L <= std::min(Lmax, l1 + l2); L += 2) {
    nddo_gaunt_build(&g, L, l1, l2);
    // row is the (0, L) block for this direction, as expand() would give it; the sign rule yields
    // +1 there because the first function has l = 0.
    row[0] = u[count] * P.R[0];
    for (int i = 1; i <= L; ++i) {
      row[2 * i - 1] = u[count + i] * P.R[i];
      row[2 * i] = u[count + i] * P.I[i];
    }
    // Each L uses up L + 1 numbers. For l1 = l2 = 1 and Lmax >= 2, L = 0 and L = 2 take 1 + 3 = 4.
    count += L + 1;
    for (int c = 0; c < n; ++c) {
      double s = 0.0;
      for (int M = 0; M < g.rows; ++M) s += g(M, c) * row[M];
      block[c] += s;
    }
  }
  return count;
}

double max_diff(double* d, const double* a, const double* b, int n) {
  double m = 0.0;
  for (int k = 0; k < n; ++k) {
    d[k] = a[k] - b[k];
    m = std::max(m, std::fabs(d[k]));
  }
  return m;
}

} // namespace

// One number per pair of orders and a second one where both orders are positive: (1, 2) needs 6 +
// 2 = 8 for its 15 elements.
int nddo_block_azimuthal_count(int l1, int l2) { return (l1 + 1) * (l2 + 1) + l1 * l2; }

int nddo_block_azimuthal_expand(double* block, const double* reduced, int l1, int l2, double x,
                                double y) {
  return expand(block, reduced, l1, l2, powers(x, y, l1 + l2, 0));
}

int nddo_block_azimuthal_expand_deriv(double* dx, double* dy, const double* reduced, int l1,
                                      int l2, double x, double y) {
  // Both passes read the same list, so the count is returned once and not summed.
  expand(dx, reduced, l1, l2, powers(x, y, l1 + l2, 1));
  return expand(dy, reduced, l1, l2, powers(x, y, l1 + l2, 2));
}

int nddo_block_azimuthal_expand_deriv2(double* dxx, double* dxy, double* dyy,
                                       const double* reduced, int l1, int l2, double x,
                                       double y) {
  expand(dxx, reduced, l1, l2, powers(x, y, l1 + l2, 3));
  expand(dxy, reduced, l1, l2, powers(x, y, l1 + l2, 4));
  return expand(dyy, reduced, l1, l2, powers(x, y, l1 + l2, 5));
}

int nddo_block_azimuthal_reduce(double* reduced, const double* block, int l1, int l2, double x) {
  const int nr = 2 * l1 + 1;
  auto at = [&](int r, int c) { return block[r + nr * c]; };
  // 1/x^k, with 0 in place of the powers that x = 0 leaves undetermined.
  double inv[kMaxK];
  inv[0] = 1.0;
  // inv[0] stays 1 even at x = 0, so elements that do not depend on x, such as A for j = i, are
  // still recovered.
  for (int k = 1; k < kMaxK; ++k) inv[k] = x == 0.0 ? 0.0 : inv[k - 1] / x;
  int n = 0;
  for (int i = 0; i <= l2; ++i)
    for (int j = 0; j <= l1; ++j) {
      const double s = sign_of_azimuthal_blocks(l1 - j);
      if (i == 0 && j == 0) {
        reduced[n++] = s * at(0, 0);
      } else if (i == 0) {
        // Only the cosine element is read, since the sine one is zero at y = 0. Multiplying by s
        // undoes the sign, as s is 1 or -1.
        reduced[n++] = s * at(2 * j - 1, 0) * inv[j];
      } else if (j == 0) {
        reduced[n++] = s * at(0, 2 * i - 1) * inv[i];
      } else {
        const double cc = at(2 * j - 1, 2 * i - 1), ss = at(2 * j, 2 * i);
        // At y = 0 the half sum leaves A x^|j-i| and the half difference B x^(j+i). For x = 2, j =
        // 2, i = 1 these are 2A and 8B, which inv[1] = 1/2 and inv[3] = 1/8 reduce to A and B.
        reduced[n++] = s * 0.5 * (cc + ss) * inv[std::abs(j - i)];
        reduced[n++] = s * 0.5 * (cc - ss) * inv[j + i];
      }
    }
  return n;
}

int nddo_multipole_block_azimuthal(double* block, const double* reduced, int l1, int l2, int Lmax,
                                   double x, double y) {
  return multipole(block, reduced, l1, l2, Lmax, powers(x, y, l1 + l2, 0));
}

int nddo_multipole_block_azimuthal_deriv(double* dx, double* dy, const double* reduced, int l1,
                                         int l2, int Lmax, double x, double y) {
  multipole(dx, reduced, l1, l2, Lmax, powers(x, y, l1 + l2, 1));
  return multipole(dy, reduced, l1, l2, Lmax, powers(x, y, l1 + l2, 2));
}

int nddo_multipole_block_azimuthal_deriv2(double* dxx, double* dxy, double* dyy,
                                          const double* reduced, int l1, int l2, int Lmax,
                                          double x, double y) {
  multipole(dxx, reduced, l1, l2, Lmax, powers(x, y, l1 + l2, 3));
  multipole(dxy, reduced, l1, l2, Lmax, powers(x, y, l1 + l2, 4));
  return multipole(dyy, reduced, l1, l2, Lmax, powers(x, y, l1 + l2, 5));
}

int nddo_block_matrix_reduce(double* reduced, const double* matrix, int* blocks, int L1, int L2,
                             double x) {
  const int ld = (L1 + 1) * (L1 + 1);
  double buf[kMaxBlockAzimuthalBlocks];
  int total = 0;
  for (int l2 = 0; l2 <= L2; ++l2)
    for (int l1 = 0; l1 <= L1; ++l1) {
      const int nr = 2 * l1 + 1, nc = 2 * l2 + 1;
      for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) buf[r + nr * c] = matrix[l1 * l1 + r + ld * (l2 * l2 + c)];
      const int k = nddo_block_azimuthal_reduce(reduced + total, buf, l1, l2, x);
      if (blocks)
        for (int i = 0; i < k; ++i) blocks[total + i] = l2 * (L1 + 1) + l1;
      total += k;
    }
  return total;
}

int nddo_block_matrix_expand(double* matrix, const double* reduced, int L1, int L2, double x) {
  const int ld = (L1 + 1) * (L1 + 1);
  double buf[kMaxBlockAzimuthalBlocks];
  int total = 0;
  for (int l2 = 0; l2 <= L2; ++l2)
    for (int l1 = 0; l1 <= L1; ++l1) {
      const int nr = 2 * l1 + 1, nc = 2 * l2 + 1;
      // At x = 0 the numbers the reduction returned as 0 are multiplied by a zero power, so the
      // round trip still restores the block.
      total += nddo_block_azimuthal_expand(buf, reduced + total, l1, l2, x, 0.0);
      for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) matrix[l1 * l1 + r + ld * (l2 * l2 + c)] = buf[r + nr * c];
    }
  return total;
}

double nddo_check_block_reduction(const double* matrix, int L1, int L2, double x) {
  const int nr = (L1 + 1) * (L1 + 1), nc = (L2 + 1) * (L2 + 1), n = nr * nc;
  double list[16 * 16], back[16 * 16], diff[16 * 16];
  const int nu = nddo_block_matrix_reduce(list, matrix, nullptr, L1, L2, x);
  // back needs no zero fill because every block is written. Cosine-sine elements of the input are
  // not read by the reduction and come back as zero, so nonzero ones show up in rmax.
  nddo_block_matrix_expand(back, list, L1, L2, x);
  const double rmax = max_diff(diff, back, matrix, n);
  std::printf("L=%d,%d nu=%d rmax=%17.15lf\n", L1, L2, nu, rmax);
  if (rmax > 1e-10) out_print_matrix(diff, nr, nc, 0);
  std::fflush(stdout);
  return rmax;
}

double nddo_check_azimuthal_derivs(const double* reduced, int l1, int l2, double x, double y) {
  const double h = 1e-4;
  const int nr = 2 * l1 + 1, nc = 2 * l2 + 1, n = nr * nc;
  double dx[kMaxBlockAzimuthalBlocks], dy[kMaxBlockAzimuthalBlocks], dxx[kMaxBlockAzimuthalBlocks], dxy[kMaxBlockAzimuthalBlocks], dyy[kMaxBlockAzimuthalBlocks];
  double p[kMaxBlockAzimuthalBlocks], m[kMaxBlockAzimuthalBlocks], num[kMaxBlockAzimuthalBlocks], d[kMaxBlockAzimuthalBlocks];
  double px[kMaxBlockAzimuthalBlocks], py[kMaxBlockAzimuthalBlocks], mx[kMaxBlockAzimuthalBlocks], my[kMaxBlockAzimuthalBlocks];
  nddo_block_azimuthal_expand_deriv(dx, dy, reduced, l1, l2, x, y);
  nddo_block_azimuthal_expand_deriv2(dxx, dxy, dyy, reduced, l1, l2, x, y);
  double worst = 0.0;
  // Compares against whatever num holds, so central() must run before each call.
  auto report = [&](const char* name, const double* analytic) {
    const double e = max_diff(d, analytic, num, n);
    worst = std::max(worst, e);
    std::printf("%s: max=%12.10lf\n", name, e);
    out_print_matrix(analytic, nr, nc, 0);
    std::printf("d:\n");
    out_print_matrix(d, nr, nc, 0);
  };
  auto central = [&](const double* a, const double* b) {
    for (int k = 0; k < n; ++k) num[k] = (a[k] - b[k]) * (0.5 / h);
  };
  nddo_block_azimuthal_expand(p, reduced, l1, l2, x + h, y);
  nddo_block_azimuthal_expand(m, reduced, l1, l2, x - h, y);
  central(p, m);
  report("vx", dx);
  nddo_block_azimuthal_expand(p, reduced, l1, l2, x, y + h);
  nddo_block_azimuthal_expand(m, reduced, l1, l2, x, y - h);
  central(p, m);
  report("vy", dy);
  // One pair of shifted evaluations serves two checks: the x shift of dx tests dxx and that of dy
  // tests dxy. The y shift further down tests dxy again, from dx, and then dyy.
  nddo_block_azimuthal_expand_deriv(px, py, reduced, l1, l2, x + h, y);
  nddo_block_azimuthal_expand_deriv(mx, my, reduced, l1, l2, x - h, y);
  central(px, mx);
  report("vxx", dxx);
  central(py, my);
  report("vyx", dxy);
  nddo_block_azimuthal_expand_deriv(px, py, reduced, l1, l2, x, y + h);
  nddo_block_azimuthal_expand_deriv(mx, my, reduced, l1, l2, x, y - h);
  central(px, mx);
  report("vxy", dxy);
  central(py, my);
  report("vyy", dyy);
  std::fflush(stdout);
  return worst;
}

} // namespace talvero
