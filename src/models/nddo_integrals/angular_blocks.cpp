/*
 * Converts two-centre blocks to short lists of numbers and back, as axial elements or as multipole
 * coefficients. The matrix routines walk the shell pairs, copy each block through a stack buffer
 * and use the converter that the sign of Lmax selects. The counts returned by the converters are
 * the only bookkeeping of the list, so packing and expanding must use the same L1, L2, Lmax and
 * full. Nothing is kept between calls.
 */
#include "models/nddo_integrals/angular_blocks.hpp"

#include "models/nddo_integrals/gaunt_matrix.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace talvero {

namespace {

constexpr int kMaxBlockAngularBlocks = 13 * 13; // (2l+1)^2 for l <= 6

double sign_of_angular_blocks(int p) { return (p & 1) ? -1.0 : 1.0; }

// Copies block (l1, l2) between a block matrix of leading dimension ld and
// a (2l1+1) x (2l2+1) buffer; to_matrix selects the direction.
void copy_block(double* matrix, double* block, int ld, int l1, int l2, bool to_matrix) {
  // Shell l starts at index l*l because the shells below it hold l*l functions together; l = 2
  // covers indices 4 to 8.
  const int r0 = l1 * l1, c0 = l2 * l2, nr = 2 * l1 + 1, nc = 2 * l2 + 1;
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) {
      double& m = matrix[(r0 + r) + static_cast<long>(ld) * (c0 + c)];
      if (to_matrix) m = block[r + nr * c];
      else block[r + nr * c] = m;
    }
}

int pack_one(double* out, const double* block, int l1, int l2, int Lmax) {
  return Lmax < 0 ? nddo_axial_block_pack(out, block, l1, l2)
                  : nddo_axial_block_to_multipoles(out, block, l1, l2, Lmax);
}

int expand_one(double* block, const double* in, int l1, int l2, int Lmax) {
  return Lmax < 0 ? nddo_axial_block_expand(block, in, l1, l2)
                  : nddo_axial_block_from_multipoles(block, in, l1, l2, Lmax);
}

} // namespace

int nddo_axial_block_expand(double* block, const double* a, int l1, int l2) {
  const int nr = 2 * l1 + 1, m = std::min(l1, l2);
  std::fill(block, block + nr * (2 * l2 + 1), 0.0);
  block[0] = sign_of_angular_blocks(l1) * a[0];
  for (int k = 1; k <= m; ++k) {
    const double v = sign_of_angular_blocks(l1 + k) * a[k];
    // A step of nr + 1 in column-major storage moves one place along the diagonal. For l1 = 1, l2
    // = 2 (nr = 3) and k = 1 the positions are 4 and 8, that is (1,1) and (2,2), and the signs
    // give -a[0] and +a[1].
    block[(2 * k - 1) * (nr + 1)] = v;
    block[2 * k * (nr + 1)] = v;
  }
  return m + 1;
}

int nddo_axial_block_pack(double* a, const double* block, int l1, int l2) {
  const int nr = 2 * l1 + 1, m = std::min(l1, l2);
  a[0] = sign_of_angular_blocks(l1) * block[0];
  for (int k = 1; k <= m; ++k)
    a[k] = sign_of_angular_blocks(l1 + k) * 0.5 * (block[(2 * k - 1) * (nr + 1)] + block[2 * k * (nr + 1)]);
  return m + 1;
}

int nddo_axial_block_expand_scaled(double* block, const double* a, int l1, int l2) {
  const int nr = 2 * l1 + 1, m = std::min(l1, l2);
  double f[7];
  spf_axial_pair_factors(f, l1, l2);
  std::fill(block, block + nr * (2 * l2 + 1), 0.0);
  block[0] = f[0] * a[0];
  for (int k = 1; k <= m; ++k) {
    block[(2 * k - 1) * (nr + 1)] = f[k] * a[k];
    block[2 * k * (nr + 1)] = f[k] * a[k];
  }
  return m + 1;
}

int nddo_axial_block_pack_scaled(double* a, const double* block, int l1, int l2) {
  const int nr = 2 * l1 + 1, m = std::min(l1, l2);
  double f[7];
  spf_axial_pair_factors(f, l1, l2);
  // The factors are divided out here, so f[0] to f[m] must all be nonzero.
  a[0] = block[0] / f[0];
  for (int k = 1; k <= m; ++k)
    a[k] = 0.5 * (block[(2 * k - 1) * (nr + 1)] + block[2 * k * (nr + 1)]) / f[k];
  return m + 1;
}

int nddo_axial_block_from_multipoles(double* block, const double* c, int l1, int l2, int Lmax) {
  const int n = (2 * l1 + 1) * (2 * l2 + 1);
  std::fill(block, block + n, 0.0);
  // An Lmax below |l1 - l2| leaves the loop empty: the block stays zero and the count is 0. For l1
  // = 1, l2 = 2, Lmax = 2 only L = 1 contributes, since the next value is 3.
  const int top = std::min(Lmax, l1 + l2);
  int count = 0;
  nddo_gaunt_matrix g;
  for (int L = std::abs(l1 - l2); L <= top; L += 2) {
    nddo_gaunt_build(&g, L, l1, l2);
    const double cL = c[count++];
    for (int k = 0; k < n; ++k) block[k] += cL * g(0, k);
  }
  return count;
}

int nddo_axial_block_to_multipoles(double* c, const double* block, int l1, int l2, int Lmax) {
  const int n = (2 * l1 + 1) * (2 * l2 + 1);
  const int top = std::min(Lmax, l1 + l2);
  int count = 0;
  nddo_gaunt_matrix g;
  for (int L = std::abs(l1 - l2); L <= top; L += 2) {
    nddo_gaunt_build(&g, L, l1, l2);
    double s = 0.0;
    for (int k = 0; k < n; ++k) s += g(0, k) * block[k];
    // Projection onto the order-0 row. It recovers c_L when the rows of different L are orthogonal
    // and each has squared length norm2 / (2L + 1).
    c[count++] = (2 * L + 1) * s / g.norm2;
  }
  return count;
}

int nddo_matrix_pack_blocks(double* list, const double* matrix, int* blocks, int L1, int L2,
                            int Lmax, int full) {
  // With full = 0 the row shell runs up to l2, so L2 must not exceed L1, or rows would pass the
  // leading dimension.
  const int ld = (L1 + 1) * (L1 + 1);
  double buf[kMaxBlockAngularBlocks];
  int total = 0, number = 0;
  for (int l2 = 0; l2 <= L2; ++l2)
    for (int l1 = 0; l1 <= (full ? L1 : l2); ++l1, ++number) {
      copy_block(const_cast<double*>(matrix), buf, ld, l1, l2, false);
      const int k = pack_one(list + total, buf, l1, l2, Lmax);
      if (blocks)
        for (int i = 0; i < k; ++i) blocks[total + i] = number;
      total += k;
    }
  return total;
}

int nddo_matrix_expand_blocks(double* matrix, const double* list, int L1, int L2, int Lmax,
                              int full) {
  const int ld = (L1 + 1) * (L1 + 1);
  double buf[kMaxBlockAngularBlocks], tr[kMaxBlockAngularBlocks];
  int total = 0;
  for (int l2 = 0; l2 <= L2; ++l2)
    for (int l1 = 0; l1 <= (full ? L1 : l2); ++l1) {
      total += expand_one(buf, list + total, l1, l2, Lmax);
      copy_block(matrix, buf, ld, l1, l2, true);
      // The mirror block repeats the values of (l1, l2) with their sign. In axial form with l1 =
      // 0, l2 = 1 both (0,1) and (1,0) get +a[0], while full = 1 reads a separate number for (1,0)
      // and negates it.
      if (!full && l1 != l2) {
        const int nr = 2 * l1 + 1, nc = 2 * l2 + 1;
        for (int c = 0; c < nc; ++c)
          for (int r = 0; r < nr; ++r) tr[c + nc * r] = buf[r + nr * c];
        copy_block(matrix, tr, ld, l2, l1, true);
      }
    }
  return total;
}

int nddo_shell_diagonal_pack(double* values, const double* matrix, int L, int n) {
  const int ld = (L + 1) * (L + 1), top = std::min(n, L);
  for (int l = 0; l <= top; ++l) {
    double s = 0.0;
    for (int p = l * l; p <= l * l + 2 * l; ++p) s += matrix[p + static_cast<long>(ld) * p];
    values[l] = s / (2 * l + 1);
  }
  return top + 1;
}

int nddo_shell_diagonal_expand(double* matrix, const double* values, int L, int n) {
  const int ld = (L + 1) * (L + 1), top = std::min(n, L);
  // For n > L the columns past shell L exist and stay zero.
  std::fill(matrix, matrix + static_cast<long>(ld) * (n + 1) * (n + 1), 0.0);
  for (int l = 0; l <= top; ++l)
    for (int p = l * l; p <= l * l + 2 * l; ++p) matrix[p + static_cast<long>(ld) * p] = values[l];
  return top + 1;
}

double nddo_check_matrix_blocks(const double* matrix, int L1, int L2, int Lmax, int full) {
  const int nr = (L1 + 1) * (L1 + 1), nc = (L2 + 1) * (L2 + 1), n = nr * nc;
  // The buffers hold 256 elements, so rows times columns must not exceed that; L1 = L2 = 3 just
  // fits.
  double list[16 * 16], back[16 * 16], diff[16 * 16];
  const int nu = nddo_matrix_pack_blocks(list, matrix, nullptr, L1, L2, Lmax, full);
  // With full = 0 and L1 > L2 the expansion leaves the row shells above L2 unwritten, so they need
  // a defined value.
  std::fill(back, back + n, 0.0);
  nddo_matrix_expand_blocks(back, list, L1, L2, Lmax, full);
  double rmax = 0.0;
  for (int k = 0; k < n; ++k) {
    // The difference also shows what the short form cannot hold, such as off-diagonal elements of
    // a block in axial form.
    diff[k] = back[k] - matrix[k];
    rmax = std::max(rmax, std::fabs(diff[k]));
  }
  std::printf("L=%d,%d nu=%d rmax=%17.15lf\n", L1, L2, nu, rmax);
  if (rmax > 1e-10) {
    std::printf("V:\n");
    out_print_matrix(matrix, nr, nc, 0);
    std::printf("r:\n");
    out_print_matrix(diff, nr, nc, 0);
  }
  std::fflush(stdout);
  return rmax;
}

} // namespace talvero
