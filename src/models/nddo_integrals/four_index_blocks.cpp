/*
 * Converts four-index blocks between dense storage and compact lists, in a raw axial form and a
 * coupled form. Packing and expanding of a form run through the same walker, which is what keeps
 * their list orders identical. The tensor routines visit the canonical blocks, pass each through a
 * small dense buffer, choose the raw form when limit is negative, and advance the list by the
 * count each block routine returns. The check routines pack, expand again and compare.
 */
#include "models/nddo_integrals/four_index_blocks.hpp"

#include "integrals/shells/gaunt_coefficients.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/gaunt_matrix.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

// Sizes the stack buffer of the tensor routines, so their shells must not exceed l = 3; two such
// shells couple to at most L = 6, hence the 13 = 2 * 6 + 1 below.
constexpr int kMaxBlock4FourIndexBlocks = 7 * 7 * 7 * 7; // l <= 3
constexpr int kMaxAxial = 13 * 13;        // an (L1, L2) block, L <= 6

// Position of the function of order o and kind k (0 cos or order 0, 1 sin).
int position_four_index_blocks(int o, int k) { return o == 0 ? 0 : 2 * o - 1 + k; }

// The components of the product of functions of orders p and q: index 0 the
// sum (or the single) component, index 1 the difference component.
struct PairComponents {
  // Number of valid entries in order; with count 1 the second entry is filler that the walk does
  // not look at.
  int count;
  int order[2];
};
PairComponents components_four_index_blocks(int p, int q) {
  if (p == 0 || q == 0) return {1, {p + q, 0}};
  // Orders 2 and 1 give {3, 1}; equal orders give a difference component of order 0.
  return {2, {p + q, std::abs(p - q)}};
}

// Coefficient of the product of (p, kind kp) and (q, kind kq) on component
// c (0 sum or single, 1 difference) of type T (0 cos, 1 sin).
double coefficient(int p, int kp, int q, int kq, int c, int T) {
  // An order-0 factor is constant in the angle, so the product keeps the kind of the other factor
  // with weight 1.
  if (p == 0 || q == 0) {
    const int type = p == 0 ? kq : kp;
    return c == 0 && type == T ? 1.0 : 0.0;
  }
  // The difference component is stored with order |p-q|, and sin((p-q)x) changes sign when p < q.
  // For p = q that sine vanishes, hence 0.
  const double sgn = p > q ? 1.0 : (p < q ? -1.0 : 0.0);
  if (kp == kq) { // cos cos or sin sin: cos components
    if (T != 0) return 0.0;
    // From cos p cos q = (cos(p-q) + cos(p+q)) / 2 and sin p sin q = (cos(p-q) - cos(p+q)) / 2:
    // only the sum component of sin sin is negative.
    return c == 1 ? 0.5 : (kp == 0 ? 0.5 : -0.5);
  }
  if (T != 1) return 0.0;
  if (c == 0) return 0.5;
  // sin p cos q holds +sin(p-q) / 2 and cos p sin q holds -sin(p-q) / 2; the sum component is +1/2
  // for both.
  return kp == 1 ? 0.5 * sgn : -0.5 * sgn;
}

// Calls fn(o1, o2, o3, o4, c12, c34) for every raw number in storage order.
template <class F>
void raw_walk(int l1, int l2, int l3, int l4, const F& fn) {
  // This nesting defines the raw list order, which expand, pack and count all take from here;
  // changing it changes the meaning of stored lists.
  for (int o4 = 0; o4 <= l4; ++o4)
    for (int o3 = 0; o3 <= l3; ++o3)
      for (int o2 = 0; o2 <= l2; ++o2)
        for (int o1 = 0; o1 <= l1; ++o1) {
          const PairComponents a = components_four_index_blocks(o1, o2), b = components_four_index_blocks(o3, o4);
          // Components of different order do not couple about the axis, so just the equal orders
          // have a number. For orders (1 1 | 1 1) both sides offer {2, 0}, which leaves (sum, sum)
          // and (dif, dif).
          for (int ca = 0; ca < a.count; ++ca)
            for (int cb = 0; cb < b.count; ++cb)
              if (a.order[ca] == b.order[cb]) fn(o1, o2, o3, o4, ca, cb);
        }
}

// (L1, L2) pairs of the coupled form in storage order.
template <class F>
void coupled_walk(int l1, int l2, int l3, int l4, int limit, const F& fn) {
  // L1 and S both move in steps of 2, so L2 = S - L1 keeps the parity of l3 + l4. For four p
  // shells and limit 4 the pairs are (0,0), (0,2), (2,0), (2,2). As S is the outer loop, a larger
  // limit only appends pairs, and a limit below a0 + b0 gives none.
  const int a0 = std::abs(l1 - l2), b0 = std::abs(l3 - l4);
  const int top = std::min(limit, l1 + l2 + l3 + l4);
  for (int S = a0 + b0; S <= top; S += 2)
    for (int L1 = a0; L1 <= l1 + l2; L1 += 2) {
      const int L2 = S - L1;
      // S - L1 can leave the range that l3 and l4 couple to, even below zero, so such pairs are
      // passed over.
      if (L2 < b0 || L2 > l3 + l4) continue;
      fn(L1, L2);
    }
}

double max_abs_diff_four_index_blocks(const double* a, const double* b, int n) {
  double m = 0.0;
  for (int k = 0; k < n; ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}

} // namespace

int nddo_axial_4index_expand(double* block, const double* raw, int l1, int l2, int l3, int l4) {
  const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, n3 = 2 * l3 + 1, n4 = 2 * l4 + 1;
  // The elements are accumulated below, and those the axial symmetry forbids are not touched
  // again, so the block must start at zero.
  std::fill(block, block + n1 * n2 * n3 * n4, 0.0);
  int n = 0;
  raw_walk(l1, l2, l3, l4, [&](int o1, int o2, int o3, int o4, int ca, int cb) {
    // The stored number is a quarter of the component's strength; pack applies the matching 0.25.
    const double u = 4.0 * raw[n++];
    // Order 0 has no sine function, so its kind loop runs once.
    for (int k4 = 0; k4 <= (o4 ? 1 : 0); ++k4)
      for (int k3 = 0; k3 <= (o3 ? 1 : 0); ++k3)
        for (int k2 = 0; k2 <= (o2 ? 1 : 0); ++k2)
          for (int k1 = 0; k1 <= (o1 ? 1 : 0); ++k1) {
            double v = 0.0;
            // Cosine couples to cosine and sine to sine with the same number; a mixed coupling of
            // the two is zero by axial symmetry.
            for (int T = 0; T < 2; ++T)
              v += coefficient(o1, k1, o2, k2, ca, T) * coefficient(o3, k3, o4, k4, cb, T);
            if (v == 0.0) continue;
            const int p1 = position_four_index_blocks(o1, k1), p2 = position_four_index_blocks(o2, k2), p3 = position_four_index_blocks(o3, k3),
                      p4 = position_four_index_blocks(o4, k4);
            // Several raw numbers can reach one element, so they add: the all-cosine element of
            // orders (1 1 | 1 1) receives raw from (sum, sum) and raw from (dif, dif), each as 4 *
            // 0.5 * 0.5.
            block[p1 + n1 * (p2 + n2 * (p3 + n3 * p4))] += u * v;
          }
  });
  return n;
}

int nddo_axial_4index_pack(double* raw, const double* block, int l1, int l2, int l3, int l4) {
  const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, n3 = 2 * l3 + 1;
  auto at = [&](int p1, int p2, int p3, int p4) {
    return block[p1 + n1 * (p2 + n2 * (p3 + n3 * p4))];
  };
  int n = 0;
  // Recovers each number from the cosine-type elements alone. Sine-type elements carry the same
  // numbers in an axially symmetric block, and whatever breaks that symmetry is not recorded.
  raw_walk(l1, l2, l3, l4, [&](int o1, int o2, int o3, int o4, int ca, int cb) {
    // The elements each side offers: (kinds, weight); a two-component pair
    // offers cos cos (+1) and sin sin (+1 for the difference, -1 for the
    // sum), a one-component pair its cos (or order-0) element alone.
    struct Offer {
      int k1, k2;
      double w;
    };
    auto offers = [](int p, int q, int c, Offer* out) {
      if (p == 0 || q == 0) {
        out[0] = {0, 0, 1.0};
        return 1;
      }
      out[0] = {0, 0, 1.0};
      // With cos cos = (dif + sum) / 2 and sin sin = (dif - sum) / 2, adding the two leaves the
      // difference component and subtracting leaves the sum, so neither leaks into the other.
      out[1] = {1, 1, c == 1 ? 1.0 : -1.0};
      return 2;
    };
    Offer a[2], b[2];
    const int na = offers(o1, o2, ca, a), nb = offers(o3, o4, cb, b);
    double s = 0.0;
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j)
        s += a[i].w * b[j].w *
             at(position_four_index_blocks(o1, a[i].k1), position_four_index_blocks(o2, a[i].k2), position_four_index_blocks(o3, b[j].k1),
                position_four_index_blocks(o4, b[j].k2));
    // For orders (1 1 | 0 0) expand puts 2 raw into both cos cos and sin sin; their sum 4 raw
    // times 0.25 gives raw back.
    raw[n++] = 0.25 * s;
  });
  return n;
}

int nddo_two_centre_4index_block(double* block, const double* coupled, int l1, int l2, int l3,
                                 int l4, int limit, int scaled) {
  const int D1 = (2 * l1 + 1) * (2 * l2 + 1), D2 = (2 * l3 + 1) * (2 * l4 + 1);
  std::fill(block, block + D1 * D2, 0.0);
  nddo_gaunt_matrix g1, g2;
  // T holds up to 13 rows of M for 7 * 7 = 49 function pairs, again the limit l <= 3.
  double A[kMaxAxial], T[13 * 49];
  int n = 0;
  coupled_walk(l1, l2, l3, l4, limit, [&](int L1, int L2) {
    // n is the running read position, so the (L1, L2) blocks must be consumed in the walk's order.
    n += scaled ? nddo_axial_block_expand_scaled(A, coupled + n, L1, L2)
                : nddo_axial_block_expand(A, coupled + n, L1, L2);
    nddo_gaunt_build(&g1, L1, l1, l2);
    nddo_gaunt_build(&g2, L2, l3, l4);
    const int m1 = 2 * L1 + 1;
    // T = A G2 (m1 x D2); block += G1^T T. A is diagonal; rows of T beyond
    // the 2 L2 + 1 rows of G2 are zero (G2 is not read there: past its last
    // column it holds no values).
    const int m2 = 2 * L2 + 1;
    for (int c = 0; c < D2; ++c)
      for (int M = 0; M < m1; ++M) T[M + m1 * c] = M < m2 ? A[M + m1 * M] * g2(M, c) : 0.0;
    for (int c = 0; c < D2; ++c)
      for (int r = 0; r < D1; ++r) {
        double s = 0.0;
        for (int M = 0; M < m1; ++M) s += g1(M, r) * T[M + m1 * c];
        // Each (L1, L2) adds its share, which is why the block was cleared before the walk.
        block[r + D1 * c] += s;
      }
  });
  return n;
}

// Projects the block on each (L1, L2) as Y = f G1 block G2^T. Terms with L1 + L2 above limit are
// dropped, so expanding again restores the block only up to that limit.
int nddo_two_centre_4index_pack(double* coupled, const double* block, int l1, int l2, int l3,
                                int l4, int limit, int scaled) {
  const int D1 = (2 * l1 + 1) * (2 * l2 + 1), D2 = (2 * l3 + 1) * (2 * l4 + 1);
  nddo_gaunt_matrix g1, g2;
  double Y[kMaxAxial], T[13 * 49];
  int n = 0;
  coupled_walk(l1, l2, l3, l4, limit, [&](int L1, int L2) {
    nddo_gaunt_build(&g1, L1, l1, l2);
    nddo_gaunt_build(&g2, L2, l3, l4);
    const int m1 = 2 * L1 + 1, m2 = 2 * L2 + 1;
    for (int c = 0; c < D2; ++c)
      for (int M = 0; M < m1; ++M) {
        double s = 0.0;
        for (int r = 0; r < D1; ++r) s += g1(M, r) * block[r + D1 * c];
        T[M + m1 * c] = s;
      }
    // For pack to undo expand, the rows of each Gaunt matrix must be orthogonal with squared
    // length norm2 / (2L + 1); f cancels those two lengths.
    const double f = static_cast<double>(m1 * m2) / (g1.norm2 * g2.norm2);
    for (int N = 0; N < m2; ++N)
      for (int M = 0; M < m1; ++M) {
        double s = 0.0;
        for (int c = 0; c < D2; ++c) s += T[M + m1 * c] * g2(N, c);
        Y[M + m1 * N] = f * s;
      }
    // Only what the axial packer keeps of Y reaches the list.
    n += scaled ? nddo_axial_block_pack_scaled(coupled + n, Y, L1, L2)
                : nddo_axial_block_pack(coupled + n, Y, L1, L2);
  });
  return n;
}

int nddo_two_centre_4index_block_kcoupled(double* block, const double* coefficients, int l1,
                                          int l2, int l3, int l4, int limit) {
  const int D1 = (2 * l1 + 1) * (2 * l2 + 1), D2 = (2 * l3 + 1) * (2 * l4 + 1);
  std::fill(block, block + D1 * D2, 0.0);
  nddo_gaunt_matrix g1, g2;
  // Room for L1 and L2 up to 6 and K up to 9, as 19 = 2 * 9 + 1.
  std::vector<double> K3(13 * 13 * 19);
  double T[13 * 49];
  int n = 0;
  // Here L2 is the outer loop, unlike in coupled_walk, and limit bounds K rather than L1 + L2, so
  // the two coefficient lists are not interchangeable.
  for (int L2 = std::abs(l3 - l4); L2 <= l3 + l4; L2 += 2)
    for (int L1 = std::abs(l1 - l2); L1 <= l1 + l2; L1 += 2) {
      nddo_gaunt_build(&g1, L1, l1, l2);
      nddo_gaunt_build(&g2, L2, l3, l4);
      const int m1 = 2 * L1 + 1, m2 = 2 * L2 + 1;
      // For L1 = L2 = 2 and limit 4 this reads K = 0, 2, 4. A limit below |L1 - L2| reads nothing
      // for the pair.
      for (int K = std::abs(L1 - L2); K <= std::min(limit, L1 + L2); K += 2) {
        // L1 + L2 can reach 12, but K3 has room for orders up to 9, so the run stops before the
        // array is filled.
        if (K > 9) {
          std::printf("\n NDDO blocks: coupled order %d above 9\n", K);
          run_abort();
        }
        gint_gaunt_block(K3.data(), L1, L2, K); // order-0 slice: the first m1 m2
        const double c = coefficients[n++];
        for (int col = 0; col < D2; ++col)
          for (int M = 0; M < m1; ++M) {
            double s = 0.0;
            // T = K3 G2 with M as row; the next loops add c G1^T T to the block.
            for (int N = 0; N < m2; ++N) s += K3[M + m1 * N] * g2(N, col);
            T[M + m1 * col] = s;
          }
        for (int col = 0; col < D2; ++col)
          for (int r = 0; r < D1; ++r) {
            double s = 0.0;
            for (int M = 0; M < m1; ++M) s += g1(M, r) * T[M + m1 * col];
            block[r + D1 * col] += c * s;
          }
      }
    }
  return n;
}

// Counts by the same walks that pack and expand use. For four p shells this gives 9 raw numbers,
// and 6 coupled ones at limit 4: 1 + 1 + 1 + 3.
int nddo_4index_block_count(int l1, int l2, int l3, int l4, int limit) {
  int n = 0;
  if (limit < 0)
    raw_walk(l1, l2, l3, l4, [&](int, int, int, int, int, int) { ++n; });
  else
    coupled_walk(l1, l2, l3, l4, limit, [&](int L1, int L2) { n += std::min(L1, L2) + 1; });
  return n;
}

// Gives the list length to allocate before packing; limit and flags must be the same there. With
// L1..L4 = 1, all flags zero and limit < 0, six canonical blocks hold 19 numbers, against 256
// dense elements.
int nddo_tensor_4index_count(int L1, int L2, int L3, int L4, int limit, int flag12, int flag34,
                             int flagP) {
  int n = 0;
  nddo_tensor_walk(L1, L2, L3, L4, flag12, flag34, flagP, [&](int l1, int l2, int l3, int l4) {
    n += nddo_4index_block_count(l1, l2, l3, l4, limit);
  });
  return n;
}

void nddo_tensor_block_gather(double* block, const double* tensor, const int* dims, int l1, int l2,
                              int l3, int l4) {
  const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, n3 = 2 * l3 + 1, n4 = 2 * l4 + 1;
  // The last extent is not needed to form an address, so dims[3] is not read.
  const long d1 = dims[0], d2 = dims[1], d3 = dims[2];
  int k = 0;
  for (int p4 = 0; p4 < n4; ++p4)
    for (int p3 = 0; p3 < n3; ++p3)
      for (int p2 = 0; p2 < n2; ++p2)
        for (int p1 = 0; p1 < n1; ++p1)
          block[k++] = tensor[(l1 * l1 + p1) +
                              d1 * ((l2 * l2 + p2) + d2 * ((l3 * l3 + p3) + d3 * (l4 * l4 + p4)))];
}

void nddo_tensor_block_scatter(double* tensor, const double* block, const int* dims, int l1,
                               int l2, int l3, int l4, int flag12, int flag34, int flagP) {
  const int n1 = 2 * l1 + 1, n2 = 2 * l2 + 1, n3 = 2 * l3 + 1, n4 = 2 * l4 + 1;
  const long d1 = dims[0], d2 = dims[1], d3 = dims[2];
  // The images use the same strides with the indices exchanged, so a zero flag requires the
  // exchanged indices to have equal extents.
  auto put = [&](int a, int b, int c, int d, double v) {
    tensor[a + d1 * (b + d2 * (c + d3 * d))] = v;
  };
  int k = 0;
  for (int p4 = 0; p4 < n4; ++p4)
    for (int p3 = 0; p3 < n3; ++p3)
      for (int p2 = 0; p2 < n2; ++p2)
        for (int p1 = 0; p1 < n1; ++p1) {
          const double v = block[k++];
          const int i1 = l1 * l1 + p1, i2 = l2 * l2 + p2, i3 = l3 * l3 + p3, i4 = l4 * l4 + p4;
          // With all flags zero an element goes to eight places. When indices coincide, some
          // places are the same and the last write remains, so a block that is its own image must
          // already be symmetric.
          put(i1, i2, i3, i4, v);
          if (!flag12) put(i2, i1, i3, i4, v);
          if (!flag34) put(i1, i2, i4, i3, v);
          if (!flag12 && !flag34) put(i2, i1, i4, i3, v);
          // Pair exchange carries the exchanges within each pair along, each still subject to its
          // own flag.
          if (!flagP) {
            put(i3, i4, i1, i2, v);
            if (!flag12) put(i3, i4, i2, i1, v);
            if (!flag34) put(i4, i3, i1, i2, v);
            if (!flag12 && !flag34) put(i4, i3, i2, i1, v);
          }
        }
}

int nddo_tensor_pack_4index_blocks(double* list, const double* tensor, int L1, int L2, int L3,
                                   int L4, int limit, int flag12, int flag34, int flagP) {
  const int dims[4] = {(L1 + 1) * (L1 + 1), (L2 + 1) * (L2 + 1), (L3 + 1) * (L3 + 1),
                       (L4 + 1) * (L4 + 1)};
  // Reused for every canonical block; gather overwrites all the elements that the packer then
  // reads.
  double block[kMaxBlock4FourIndexBlocks];
  int n = 0;
  nddo_tensor_walk(L1, L2, L3, L4, flag12, flag34, flagP, [&](int l1, int l2, int l3, int l4) {
    nddo_tensor_block_gather(block, tensor, dims, l1, l2, l3, l4);
    // A negative limit selects the raw form; otherwise the coupled form is written unscaled (last
    // argument 0). Expansion must be given the same limit.
    n += limit < 0 ? nddo_axial_4index_pack(list + n, block, l1, l2, l3, l4)
                   : nddo_two_centre_4index_pack(list + n, block, l1, l2, l3, l4, limit, 0);
  });
  return n;
}

int nddo_tensor_expand_4index_blocks(double* tensor, const double* list, int L1, int L2, int L3,
                                     int L4, int limit, int flag12, int flag34, int flagP) {
  const int dims[4] = {(L1 + 1) * (L1 + 1), (L2 + 1) * (L2 + 1), (L3 + 1) * (L3 + 1),
                       (L4 + 1) * (L4 + 1)};
  double block[kMaxBlock4FourIndexBlocks];
  int n = 0;
  // The tensor is not cleared here: canonical blocks and their declared images are written, and
  // anything else keeps its former value.
  nddo_tensor_walk(L1, L2, L3, L4, flag12, flag34, flagP, [&](int l1, int l2, int l3, int l4) {
    n += limit < 0 ? nddo_axial_4index_expand(block, list + n, l1, l2, l3, l4)
                   : nddo_two_centre_4index_block(block, list + n, l1, l2, l3, l4, limit, 0);
    nddo_tensor_block_scatter(tensor, block, dims, l1, l2, l3, l4, flag12, flag34, flagP);
  });
  return n;
}

// The result is near zero when the block has axial symmetry and limit reaches l1 + l2 + l3 + l4.
// This routine uses the coupled form for every limit, so a negative one packs nothing and rmax
// becomes the largest absolute element.
double nddo_check_4index_block(const double* block, int l1, int l2, int l3, int l4, int limit,
                               int scaled) {
  const int n = (2 * l1 + 1) * (2 * l2 + 1) * (2 * l3 + 1) * (2 * l4 + 1);
  std::vector<double> list(static_cast<std::size_t>(n) + 64), back(static_cast<std::size_t>(n));
  const int nu = nddo_two_centre_4index_pack(list.data(), block, l1, l2, l3, l4, limit, scaled);
  nddo_two_centre_4index_block(back.data(), list.data(), l1, l2, l3, l4, limit, scaled);
  const double rmax = max_abs_diff_four_index_blocks(back.data(), block, n);
  std::printf("L=%d,%d,%d,%d nu=%d rmax=%17.15lf\n", l1, l2, l3, l4, nu, rmax);
  std::fflush(stdout);
  return rmax;
}

double nddo_check_4index_tensor(const double* tensor, int L1, int L2, int L3, int L4, int limit,
                                int flag12, int flag34, int flagP) {
  const long n = static_cast<long>((L1 + 1) * (L1 + 1)) * (L2 + 1) * (L2 + 1) * (L3 + 1) *
                 (L3 + 1) * (L4 + 1) * (L4 + 1);
  // back starts at zero, so tensor elements that the expansion does not write count with their
  // full size in rmax.
  std::vector<double> list(static_cast<std::size_t>(n) + 64), back(static_cast<std::size_t>(n));
  const int nu = nddo_tensor_pack_4index_blocks(list.data(), tensor, L1, L2, L3, L4, limit,
                                                flag12, flag34, flagP);
  nddo_tensor_expand_4index_blocks(back.data(), list.data(), L1, L2, L3, L4, limit, flag12,
                                   flag34, flagP);
  // Comparing the whole tensor also exposes a symmetry that a zero flag declares but the tensor
  // does not have, since the images overwrite the other elements.
  const double rmax = max_abs_diff_four_index_blocks(back.data(), tensor, static_cast<int>(n));
  std::printf("L=%d,%d,%d,%d nu=%d rmax=%17.15lf\n", L1, L2, L3, L4, nu, rmax);
  std::fflush(stdout);
  return rmax;
}

} // namespace talvero
