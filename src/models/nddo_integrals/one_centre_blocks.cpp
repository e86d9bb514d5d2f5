/*
 * Converts four-index blocks and whole tensors between dense form and short lists of
 * rotation-invariant numbers, in both directions, for the one-centre and (a|bcd) forms. Block
 * routines contract with Gaunt matrices. Tensor routines walk the degree quadruples, moving a
 * cursor through the list by the count each block routine returns, so packing and expanding must
 * use the same limits and flags. The checks pack, re-expand and measure the difference. The
 * six-index expansion and the pair-product printout stand apart from that round trip.
 */
#include "models/nddo_integrals/one_centre_blocks.hpp"

#include "integrals/shells/gaunt_coefficients.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/four_index_blocks.hpp"
#include "models/nddo_integrals/gaunt_matrix.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

// Room for one dense block with degrees up to 3: 2*3+1 = 7 components per index, 2401 values in
// all. The tensor routines hold it as a local array, so their L1..L4 must not exceed 3.
constexpr int kMaxBlock4OneCentreBlocks = 7 * 7 * 7 * 7;

// Number of functions with degrees 0..L, the sum of 2l+1; L = 2 gives 1+3+5 = 9.
int dims_of(int L) { return (L + 1) * (L + 1); }

// Fixes the J sequence shared by count, expand and pack, and with it the meaning of each position
// in u. For (1 1|1 1) it calls fn with J = 0, 2; when the ranges of the two pairs do not overlap,
// as for (0 0|1 3), fn is not called.
template <class F>
void one_centre_orders(int l1, int l2, int l3, int l4, const F& fn) {
  // With an even total both pairs have the same parity, so the larger lower bound is a valid start
  // for either pair and steps of 2 stay valid for both.
  if ((l1 + l2 + l3 + l4) % 2) return;
  for (int J = std::max(std::abs(l1 - l2), std::abs(l3 - l4)); J <= std::min(l1 + l2, l3 + l4);
       J += 2)
    fn(J);
}

// Fixes the (L, J) sequence for the (a|bcd) form. L must stay the outer loop, because the block
// routines do their work per L when L changes. For l2 = l3 = l4 = 1 the pairs are (0,1), (2,1),
// (2,3).
template <class F>
void one_three_orders(int l1, int l2, int l3, int l4, const F& fn) {
  for (int L = std::abs(l3 - l4); L <= l3 + l4; L += 2)
    for (int J = std::abs(L - l2); J <= l2 + L; J += 2) fn(L, J);
}

// The rmax of the checks: the largest absolute elementwise deviation, 0 when n = 0.
double max_abs_diff_one_centre_blocks(const double* a, const double* b, long n) {
  double m = 0.0;
  for (long k = 0; k < n; ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}

// Blocks of the (a|bcd) walk; with flag = 0 the expansion also writes the
// image with indices 3 and 4 exchanged.
template <class F>
void one_three_walk(int L1, int L2, int L3, int L4, int flag, const F& fn) {
  // With flag = 0, l3 runs up to l4 and L3 is not consulted, which presumes L3 = L4. For L3 = L4 =
  // 1 that visits (l3, l4) = (0,0), (0,1), (1,1), while a nonzero flag adds (1,0).
  for (int l4 = 0; l4 <= L4; ++l4)
    for (int l3 = 0; l3 <= (flag ? L3 : l4); ++l3)
      for (int l2 = 0; l2 <= L2; ++l2)
        for (int l1 = 0; l1 <= L1; ++l1) fn(l1, l2, l3, l4);
}

} // namespace

int nddo_one_centre_4index_count(int l1, int l2, int l3, int l4) {
  int n = 0;
  one_centre_orders(l1, l2, l3, l4, [&](int) { ++n; });
  return n;
}

// Adds u_J times the product G1^T G2 for each J, with the order M summed out. Rows r run over the
// first pair, columns c over the second.
int nddo_one_centre_4index_expand(double* block, const double* u, int l1, int l2, int l3, int l4) {
  const int D1 = (2 * l1 + 1) * (2 * l2 + 1), D2 = (2 * l3 + 1) * (2 * l4 + 1);
  // The terms below accumulate, and the tensor walk hands in the same buffer for each block, so it
  // must start at zero. A quadruple with an odd sum thus yields a zero block and reads nothing
  // from u.
  std::fill(block, block + D1 * D2, 0.0);
  nddo_gaunt_matrix g1, g2;
  int n = 0;
  one_centre_orders(l1, l2, l3, l4, [&](int J) {
    // Each build sets the dimensions, norm and used values anew, so the two matrices can serve
    // every J without clearing.
    nddo_gaunt_build(&g1, J, l1, l2);
    nddo_gaunt_build(&g2, J, l3, l4);
    const double uJ = u[n++];
    for (int c = 0; c < D2; ++c)
      for (int r = 0; r < D1; ++r) {
        double s = 0.0;
        for (int M = 0; M < g1.rows; ++M) s += g1(M, r) * g2(M, c);
        block[r + D1 * c] += uJ * s;
      }
  });
  return n;
}

// Contracts the block with both Gaunt matrices at equal M. Different J are orthogonal, so each u_J
// comes out independently, and any part of the block outside the one-centre form is lost.
int nddo_one_centre_4index_pack(double* u, const double* block, int l1, int l2, int l3, int l4) {
  const int D1 = (2 * l1 + 1) * (2 * l2 + 1), D2 = (2 * l3 + 1) * (2 * l4 + 1);
  nddo_gaunt_matrix g1, g2;
  int n = 0;
  one_centre_orders(l1, l2, l3, l4, [&](int J) {
    nddo_gaunt_build(&g1, J, l1, l2);
    nddo_gaunt_build(&g2, J, l3, l4);
    double t = 0.0;
    for (int c = 0; c < D2; ++c)
      for (int M = 0; M < g1.rows; ++M) {
        double s = 0.0;
        for (int r = 0; r < D1; ++r) s += g1(M, r) * block[r + D1 * c];
        t += s * g2(M, c);
      }
    // The rows of G are orthogonal with squared length N/(2J+1), so a pure block gives t = u N1 N2
    // / (2J+1), and this factor undoes it. If J = 1 and N1 = N2 = 3, then t = 3u and 3u * 3/9 = u.
    u[n] = t * (2 * J + 1) / (g1.norm2 * g2.norm2);
    std::printf("u(%d|%d,%d|%d,%d)=%15.12lf\n", J, l1, l2, l3, l4, u[n]);
    ++n;
  });
  return n;
}

// Gives the list length the pack routine will write for the same limits and flags, without needing
// a tensor.
int nddo_tensor_one_centre_count(int L1, int L2, int L3, int L4, int flag12, int flag34,
                                 int flagP) {
  int n = 0;
  nddo_tensor_walk(L1, L2, L3, L4, flag12, flag34, flagP, [&](int l1, int l2, int l3, int l4) {
    n += nddo_one_centre_4index_count(l1, l2, l3, l4);
  });
  return n;
}

// Gathers each visited block into a dense buffer and appends its u_J to the list. The list carries
// no degree labels; position alone identifies a value.
int nddo_tensor_pack_one_centre(double* list, const double* tensor, int L1, int L2, int L3, int L4,
                                int flag12, int flag34, int flagP) {
  const int dims[4] = {dims_of(L1), dims_of(L2), dims_of(L3), dims_of(L4)};
  double block[kMaxBlock4OneCentreBlocks];
  int n = 0;
  nddo_tensor_walk(L1, L2, L3, L4, flag12, flag34, flagP, [&](int l1, int l2, int l3, int l4) {
    nddo_tensor_block_gather(block, tensor, dims, l1, l2, l3, l4);
    n += nddo_one_centre_4index_pack(list + n, block, l1, l2, l3, l4);
  });
  std::fflush(stdout);
  return n;
}

// Must be called with the limits and flags used for packing, or the cursor n drifts and later
// blocks read the wrong numbers.
int nddo_tensor_expand_one_centre(double* tensor, const double* list, int L1, int L2, int L3,
                                  int L4, int flag12, int flag34, int flagP) {
  const int dims[4] = {dims_of(L1), dims_of(L2), dims_of(L3), dims_of(L4)};
  double block[kMaxBlock4OneCentreBlocks];
  int n = 0;
  nddo_tensor_walk(L1, L2, L3, L4, flag12, flag34, flagP, [&](int l1, int l2, int l3, int l4) {
    n += nddo_one_centre_4index_expand(block, list + n, l1, l2, l3, l4);
    nddo_tensor_block_scatter(tensor, block, dims, l1, l2, l3, l4, flag12, flag34, flagP);
  });
  return n;
}

// Works in two stages. For fixed L, the axial (l1, J) blocks are coupled with l2 and summed over J
// into W(p1, p2, ML); flush then couples L with l3 and l4 and adds the result to the block.
int nddo_one_three_4index_block(double* block, const double* numbers, int l1, int l2, int l3,
                                int l4) {
  const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, D34 = (2 * l3 + 1) * (2 * l4 + 1);
  std::fill(block, block + n1 * n2 * D34, 0.0);
  nddo_gaunt_matrix gL, gJ;
  // The 13 is 2L+1 at L = 3+3 = 6, and the 19 below is 2J+1 at J = 3+6 = 9, so these buffers hold
  // degrees up to 3.
  std::vector<double> W(static_cast<std::size_t>(n1 * n2 * 13));
  double A[7 * 19];
  int n = 0, current = -1;
  auto flush = [&](int L) {
    if (L < 0) return;
    nddo_gaunt_build(&gL, L, l3, l4);
    const int mL = 2 * L + 1;
    for (int c = 0; c < D34; ++c)
      for (int p = 0; p < n1 * n2; ++p) {
        double s = 0.0;
        for (int M = 0; M < mL; ++M) s += W[p + n1 * n2 * M] * gL(M, c);
        block[p + n1 * n2 * c] += s;
      }
  };
  one_three_orders(l1, l2, l3, l4, [&](int L, int J) {
    // A new L means W holds the finished sum over J for the previous one. It has to be flushed
    // before W is cleared; on the first call current is -1 and flush returns at once.
    if (L != current) {
      flush(current);
      current = L;
      std::fill(W.begin(), W.end(), 0.0);
    }
    n += nddo_axial_block_expand(A, numbers + n, l1, J);
    nddo_gaunt_build(&gJ, J, l2, L);
    const int mJ = 2 * J + 1, mL = 2 * L + 1;
    // W(p1, p2, ML) += sum_MJ A(p1, MJ) G(J MJ; l2 p2; L ML).
    for (int ML = 0; ML < mL; ++ML)
      for (int p2 = 0; p2 < n2; ++p2)
        for (int p1 = 0; p1 < n1; ++p1) {
          double s = 0.0;
          for (int MJ = 0; MJ < mJ; ++MJ) s += A[p1 + n1 * MJ] * gJ(MJ, p2 + n2 * ML);
          W[p1 + n1 * (p2 + n2 * ML)] += s;
        }
  });
  // The last L has no successor to trigger its flush, so its contribution is added here.
  flush(current);
  return n;
}

// Reverses the two stages of the expansion: the (l3, l4) pair is projected onto L first, then l2
// and L are projected onto J, leaving an (l1, J) block whose axial elements are stored.
int nddo_one_three_4index_pack(double* numbers, const double* block, int l1, int l2, int l3,
                               int l4) {
  const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, D34 = (2 * l3 + 1) * (2 * l4 + 1);
  nddo_gaunt_matrix gL, gJ;
  std::vector<double> X(static_cast<std::size_t>(n1 * n2 * 13));
  double A[7 * 19];
  int n = 0, current = -1;
  one_three_orders(l1, l2, l3, l4, [&](int L, int J) {
    const int mL = 2 * L + 1, mJ = 2 * J + 1;
    if (L != current) {
      current = L;
      nddo_gaunt_build(&gL, L, l3, l4);
      // Dividing by the squared row length N/(2L+1) makes the projection the inverse of the
      // expansion; the factor for J below does the same for the second stage. X depends only on L,
      // so it is kept for all J of that L.
      const double f = static_cast<double>(mL) / gL.norm2;
      for (int M = 0; M < mL; ++M)
        for (int p = 0; p < n1 * n2; ++p) {
          double s = 0.0;
          for (int c = 0; c < D34; ++c) s += block[p + n1 * n2 * c] * gL(M, c);
          X[p + n1 * n2 * M] = f * s;
        }
    }
    nddo_gaunt_build(&gJ, J, l2, L);
    const double f = static_cast<double>(mJ) / gJ.norm2;
    for (int MJ = 0; MJ < mJ; ++MJ)
      for (int p1 = 0; p1 < n1; ++p1) {
        double s = 0.0;
        for (int ML = 0; ML < mL; ++ML)
          for (int p2 = 0; p2 < n2; ++p2)
            s += X[p1 + n1 * (p2 + n2 * ML)] * gJ(MJ, p2 + n2 * ML);
        A[p1 + n1 * MJ] = f * s;
      }
    n += nddo_axial_block_pack(numbers + n, A, l1, J);
  });
  return n;
}

// Blocks are packed in the order of one_three_walk, which the matching expansion repeats with the
// same flag.
int nddo_tensor_pack_one_three(double* list, const double* tensor, int L1, int L2, int L3, int L4,
                               int flag) {
  const int dims[4] = {dims_of(L1), dims_of(L2), dims_of(L3), dims_of(L4)};
  double block[kMaxBlock4OneCentreBlocks];
  int n = 0;
  one_three_walk(L1, L2, L3, L4, flag, [&](int l1, int l2, int l3, int l4) {
    nddo_tensor_block_gather(block, tensor, dims, l1, l2, l3, l4);
    n += nddo_one_three_4index_pack(list + n, block, l1, l2, l3, l4);
  });
  return n;
}

int nddo_tensor_expand_one_three(double* tensor, const double* list, int L1, int L2, int L3,
                                 int L4, int flag) {
  const int dims[4] = {dims_of(L1), dims_of(L2), dims_of(L3), dims_of(L4)};
  double block[kMaxBlock4OneCentreBlocks];
  int n = 0;
  one_three_walk(L1, L2, L3, L4, flag, [&](int l1, int l2, int l3, int l4) {
    n += nddo_one_three_4index_block(block, list + n, l1, l2, l3, l4);
    // Image of indices 3 and 4 only: the flags of the two-centre walk with
    // the 1-2 and pair symmetries off.
    nddo_tensor_block_scatter(tensor, block, dims, l1, l2, l3, l4, 1, flag, 1);
  });
  return n;
}

// Applies the three pair matrices to the coupling tensor T one index at a time, through X and Y,
// instead of summing over all three orders at once for each element.
int nddo_three_pair_invariant_block(double* block, const double* coefficients, int l1, int l2,
                                    int l3, int l4, int l5, int l6) {
  const int D1 = (2 * l1 + 1) * (2 * l2 + 1), D2 = (2 * l3 + 1) * (2 * l4 + 1),
            D3 = (2 * l5 + 1) * (2 * l6 + 1);
  std::fill(block, block + static_cast<long>(D1) * D2 * D3, 0.0);
  // An even total also makes L1+L2+L3 even for every triple below, since each L has the parity of
  // its pair.
  if ((l1 + l2 + l3 + l4 + l5 + l6) % 2) return 0;
  nddo_gaunt_matrix g1, g2, g3;
  std::vector<double> T(13 * 13 * 13), X, Y;
  int n = 0;
  for (int L3 = std::abs(l5 - l6); L3 <= l5 + l6; L3 += 2) {
    nddo_gaunt_build(&g3, L3, l5, l6);
    for (int L2 = std::abs(l3 - l4); L2 <= l3 + l4; L2 += 2) {
      nddo_gaunt_build(&g2, L2, l3, l4);
      for (int L1 = std::abs(l1 - l2); L1 <= l1 + l2; L1 += 2) {
        // Triples that break the triangle rule take no coefficient. With all six degrees 1, each L
        // is 0 or 2 and five of eight triples remain, read as (L1, L2, L3) = 000, 220, 202, 022,
        // 222.
        if (L1 > L2 + L3 || L2 > L1 + L3 || L3 > L1 + L2) continue;
        const double v = coefficients[n++];
        // The index has already advanced, so skipping a zero saves work without shifting the
        // coefficients that follow.
        if (v == 0.0) continue;
        nddo_gaunt_build(&g1, L1, l1, l2);
        const int m1 = 2 * L1 + 1, m2 = 2 * L2 + 1, m3 = 2 * L3 + 1;
        gint_gaunt_block(T.data(), L1, L2, L3);
        // X(M1, M2, k3) = sum_M3 T(M1, M2, M3) G3(M3, k3)
        X.assign(static_cast<std::size_t>(m1 * m2 * D3), 0.0);
        for (int k3 = 0; k3 < D3; ++k3)
          for (int M3 = 0; M3 < m3; ++M3) {
            const double g = g3(M3, k3);
            if (g == 0.0) continue;
            for (int q = 0; q < m1 * m2; ++q) X[q + m1 * m2 * k3] += T[q + m1 * m2 * M3] * g;
          }
        // Y(M1, k2, k3) = sum_M2 X(M1, M2, k3) G2(M2, k2)
        Y.assign(static_cast<std::size_t>(m1) * D2 * D3, 0.0);
        for (int k3 = 0; k3 < D3; ++k3)
          for (int k2 = 0; k2 < D2; ++k2)
            for (int M2 = 0; M2 < m2; ++M2) {
              const double g = g2(M2, k2);
              if (g == 0.0) continue;
              for (int M1 = 0; M1 < m1; ++M1)
                Y[M1 + m1 * (k2 + static_cast<long>(D2) * k3)] +=
                    X[M1 + m1 * (M2 + m2 * k3)] * g;
            }
        // D2 and D3 are treated as one running index q here, as both Y and block store k2 + D2 k3
        // contiguously after their first index.
        for (long q = 0; q < static_cast<long>(D2) * D3; ++q)
          for (int k1 = 0; k1 < D1; ++k1) {
            double s = 0.0;
            for (int M1 = 0; M1 < m1; ++M1) s += g1(M1, k1) * Y[M1 + m1 * q];
            block[k1 + D1 * q] += v * s;
          }
      }
    }
  }
  return n;
}

// Since packing keeps only the invariant part, rmax shows how far the tensor departs from the
// one-centre form. Elements the expansion does not write stay zero in back and are compared as
// such.
double nddo_check_one_centre_tensor(const double* tensor, int L1, int L2, int L3, int L4,
                                    int flag12, int flag34, int flagP) {
  const long n = static_cast<long>(dims_of(L1)) * dims_of(L2) * dims_of(L3) * dims_of(L4);
  std::vector<double> list(static_cast<std::size_t>(n) + 64), back(static_cast<std::size_t>(n));
  const int nu = nddo_tensor_pack_one_centre(list.data(), tensor, L1, L2, L3, L4, flag12, flag34,
                                             flagP);
  nddo_tensor_expand_one_centre(back.data(), list.data(), L1, L2, L3, L4, flag12, flag34, flagP);
  const double rmax = max_abs_diff_one_centre_blocks(back.data(), tensor, n);
  std::printf("L=%d,%d,%d,%d nu=%d rmax=%17.15lf\n", L1, L2, L3, L4, nu, rmax);
  std::fflush(stdout);
  return rmax;
}

// The same round trip for a single (a|bcd) block, useful for tracing a deviation to one degree
// quadruple.
double nddo_check_one_three_block(const double* block, int l1, int l2, int l3, int l4) {
  const long n = static_cast<long>(2 * l1 + 1) * (2 * l2 + 1) * (2 * l3 + 1) * (2 * l4 + 1);
  std::vector<double> list(static_cast<std::size_t>(n) + 64), back(static_cast<std::size_t>(n));
  const int nu = nddo_one_three_4index_pack(list.data(), block, l1, l2, l3, l4);
  nddo_one_three_4index_block(back.data(), list.data(), l1, l2, l3, l4);
  const double rmax = max_abs_diff_one_centre_blocks(back.data(), block, n);
  std::printf("L=%d,%d,%d,%d nu=%d rmax=%17.15lf\n", l1, l2, l3, l4, nu, rmax);
  std::fflush(stdout);
  return rmax;
}

double nddo_check_one_three_tensor(const double* tensor, int L1, int L2, int L3, int L4,
                                   int flag) {
  const long n = static_cast<long>(dims_of(L1)) * dims_of(L2) * dims_of(L3) * dims_of(L4);
  std::vector<double> list(static_cast<std::size_t>(n) + 64), back(static_cast<std::size_t>(n));
  const int nu = nddo_tensor_pack_one_three(list.data(), tensor, L1, L2, L3, L4, flag);
  nddo_tensor_expand_one_three(back.data(), list.data(), L1, L2, L3, L4, flag);
  const double rmax = max_abs_diff_one_centre_blocks(back.data(), tensor, n);
  std::printf("L=%d,%d,%d,%d nu=%d rmax=%17.15lf\n", L1, L2, L3, L4, nu, rmax);
  std::fflush(stdout);
  return rmax;
}

// Forms the products with plain loops; the triple product costs n*n*nq*nr multiplications.
void nddo_print_pair_products(const double* P, const double* Q, const double* R, int n, int nq,
                              int nr) {
  std::vector<double> S(static_cast<std::size_t>(n) * (n + 1) / 2), A(static_cast<std::size_t>(n) * n);
  // Fills the shared S with the lower triangle of M M^T, element (i, j) at i(i+1)/2 + j; (2, 1)
  // lands at 4. Each call overwrites S, so it has to be printed before the next one.
  auto outer = [&](const double* M, int m) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0.0;
        for (int k = 0; k < m; ++k) s += M[i + n * k] * M[j + n * k];
        S[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = s;
      }
  };
  std::printf("Sii:\n");
  outer(Q, nq);
  out_print_matrix(S.data(), n, 0, 0);
  std::printf("Sjj:\n");
  outer(R, nr);
  out_print_matrix(S.data(), n, 0, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int a = 0; a < nq; ++a)
        for (int b = 0; b < nr; ++b) s += Q[i + n * a] * P[a + nq * b] * R[j + n * b];
      A[i + static_cast<std::size_t>(n) * j] = s;
    }
  std::printf("A:\n");
  // The full matrix passes n as its column count, where the packed triangles above pass 0.
  out_print_matrix(A.data(), n, n, 0);
  std::fflush(stdout);
}

} // namespace talvero
