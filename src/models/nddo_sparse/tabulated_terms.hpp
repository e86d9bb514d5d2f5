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
// distance). The data of one pair starts at start[pair] with curve 0, one
// value per point (the scalar term).
struct nddo_pair_table_rec {
  double r0 = 1.0;
  int npts = 0;
  int skip = 0;
  std::array<int, 22> start{};
  std::vector<double> data;
};

// Scalar term (mode 0) of atoms a and b and, when gradient is not empty,
// its derivative with respect to the position of a (3 values). Any other
// mode is a block of the bond frame that this version does not tabulate:
// the run stops with a message.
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
