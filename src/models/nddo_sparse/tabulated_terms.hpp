// Two-centre quantities of element pairs interpolated from distance tables
// (8-point Lagrange interpolation in the reduced distance x = r / (r + r0)),
// and conversions between full and pair-packed four-index blocks.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace talvero {

struct nddo_atom_type_rec;

// Table of curves per element pair (pair index h(h+1)/2 + l of the larger
// and smaller atomic numbers, below 22). Stored point p of a curve lies at
// x = (skip + p) / (npts + skip - 1); the last one is x = 1 (infinite
// distance). The data of one pair, from start[pair], are consecutive blocks
// of npts points, every point holding its values contiguously: curve 0 (the
// scalar term), curve 1 (not read here), the one-centre block of the
// smaller-Z atom (count1[l1][1] values) and of the larger-Z atom
// (count1[l2][1]), the two two-centre blocks (modes 2 and 3,
// count2[l1 + 4 l2][1] each), the four-index block over the union set (mode
// 8) and the block of function pairs of one atom against those of the
// other (mode 9). l1 and l2 are the L of the smaller-Z and larger-Z atom
// (for one element the first argument counts as the smaller). The index
// lists (pairs of target position and value position, counts in entry 0
// of the count arrays) start at list*[...] in index and place the
// interpolated values into the bond-frame blocks:
// - modes 1 to 3: full blocks, first index fastest (mode 1 (La+1)^2 square,
//   modes 2 and 3 (l1+1)^2 x (l2+1)^2, the smaller-Z atom's functions first);
// - mode 8: the eight-fold packed supermatrix over the union set (the
//   smaller-Z atom's functions first);
// - mode 9: the function pairs of the smaller-Z atom (slow) against those
//   of the larger-Z atom (fast), each pair a >= b at a(a+1)/2 + b.
struct nddo_pair_table_rec {
  double r0 = 1.0;
  int npts = 0;
  int skip = 0;
  std::array<int, 22> start{};
  int count1[4][2] = {};
  int count2[16][2] = {};
  int count8[16][2] = {};
  int count9[16][2] = {};
  int list1[4] = {};
  int list2[16] = {};
  int list8[16] = {};
  int list9[16] = {};
  std::vector<int> index;
  std::vector<double> data;
};

// Term of atoms a and b; value may be null, gradient (derivative with
// respect to the position of a) is formed when not empty.
// mode 0: one scalar, gradient 3 values.
// modes 1 to 3: a full block, first index fastest, rotated into the
//   molecular frame: mode 1 over atom a's functions (both indices), modes
//   2 and 3 with a's functions as the first index; the gradient holds the
//   three derivative blocks (x, y, z) one after the other.
// mode 8: the eight-fold packed supermatrix over a's functions then b's
//   (the near-pair layout with j = a), gradient three such blocks.
// mode 9: the function pairs of b (slow) against those of a (fast) (the
//   far-pair layout with i = b, k = a), gradient three such blocks.
// Other modes stop the run.
void nddo_tabulated_pair_term(double* value, std::span<double> gradient, const double* Ra,
                              const double* Rb, const nddo_atom_type_rec& a,
                              const nddo_atom_type_rec& b, const nddo_pair_table_rec& table,
                              int mode);

// direction < 1: target[pairs[2q]] = source[pairs[2q+1]]; otherwise the
// reverse, for q < count.
void nddo_index_pair_copy(double* target, double* source, const int* pairs, int count, int direction);

// The n^4 array full (n = na + nb, first index fastest) over a union set of
// na then nb functions, into the eight-fold packed form over the same set in
// the swapped order (the nb functions first).
void nddo_block_rows_unpack(double* packed, const double* full, int na, int nb);

// F(i, j, k, l), i, j < p and k, l < q, strides 1, p, p^2, p^2 q, and its
// packed form over the pairs i >= j and k >= l: order < 0 with the (i, j)
// pairs as the slow index, otherwise the (k, l) pairs. direction < 1 reads
// the full array into the packed form; otherwise every packed element goes
// to its four symmetric positions of the full array.
void nddo_pack_4index(double* packed, double* full, int p, int q, int order, int direction);

} // namespace talvero
