// Tabulated two-centre terms and four-index block conversions.
#include "models/nddo_sparse/tabulated_terms.hpp"

#include "integrals/shells/lagrange_weights.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Interpolates a tabulated quantity of two atoms, with its derivative by the position of the first
// atom, and returns it in the molecular frame. nddo_tabulated_pair_term puts the pair into the
// table's order, blends eight neighbouring points, scatters the values into a bond-frame block,
// rotates that block index by index and reorders it for the caller's a and b. The mode selects the
// data block and the output packing. The helpers share one convention: full arrays run with the
// first index fastest, and a pair a >= b sits at a(a+1)/2 + b.
inline std::size_t tri(std::size_t a) { return a * (a + 1) / 2; }
// The order of the arguments does not matter: (1, 3) and (3, 1) both give 6 + 1 = 7.
inline std::size_t pair_of(int a, int b) {
  return a >= b ? tri(static_cast<std::size_t>(a)) + static_cast<std::size_t>(b)
                : tri(static_cast<std::size_t>(b)) + static_cast<std::size_t>(a);
}

} // namespace

namespace {

// Shells of one index of a block: (l, first function) in function order.
using Shells = std::vector<std::pair<int, int>>;

// Shell l starts l * l functions after first, since the lower shells hold that many together. With
// L = 2 and first = 4 the entries are (0, 4), (1, 5) and (2, 8), which cover functions 4 to 12
// without a gap.
Shells atom_shells(int L, int first) {
  Shells s;
  for (int l = 0; l <= L; ++l) s.emplace_back(l, first + l * l);
  return s;
}

// Rotation tables of the real harmonics: D_l row by row, then with the
// gradient the three derivative blocks.
struct HarmonicTables {
  // t[l] holds square blocks of (2l + 1)^2 numbers one after the other. For l = 1, block 2, c = 1
  // and k = 0 the position is 2 * 9 + 3 * 1 + 0 = 21.
  std::vector<std::vector<double>> t;
  double D(int l, int block, int c, int k) const {
    const int m = 2 * l + 1;
    return t[l][static_cast<std::size_t>(block) * m * m + static_cast<std::size_t>(m) * c + k];
  }
};

// Index q of the array (dims, first index fastest) transformed within each
// shell: new component c = sum_k D(c, k) old component k, with the
// rotation (block 0) or its derivative by component block - 1.
void rotate_index(std::vector<double>& A, const std::vector<int>& dims, int q, const Shells& shells,
                  const HarmonicTables& R, int block) {
  // stride is the distance between neighbours along index q, and outer counts the repeats of the
  // index above it. For dims 5, 5, 5, 5 and q = 2, stride is 25 and outer is 625 / (5 * 25) = 5.
  std::size_t stride = 1, total = 1;
  for (int i = 0; i < q; ++i) stride *= static_cast<std::size_t>(dims[i]);
  for (int d : dims) total *= static_cast<std::size_t>(d);
  const std::size_t m = static_cast<std::size_t>(dims[q]), outer = total / (m * stride);
  std::vector<double> old(m), out(m);
  for (std::size_t o = 0; o < outer; ++o)
    for (std::size_t s = 0; s < stride; ++s) {
      const std::size_t base = o * m * stride + s;
      // The line is copied out first because each new component mixes all old components of its
      // shell. The shells have to cover the whole index, as a function left out would receive a
      // stale element of out.
      for (std::size_t f = 0; f < m; ++f) old[f] = A[base + f * stride];
      for (const auto& [l, first] : shells)
        for (int c = 0; c < 2 * l + 1; ++c) {
          double v = 0;
          for (int k = 0; k < 2 * l + 1; ++k) v += R.D(l, block, c, k) * old[first + k];
          out[first + c] = v;
        }
      for (std::size_t f = 0; f < m; ++f) A[base + f * stride] = out[f];
    }
}

// Eight-fold packed (pair a >= b at a(a+1)/2 + b, element (ab, cd), ab >= cd)
// from and to the full n^4 array, first index fastest.
void packed8_expand(const double* packed, std::vector<double>& full, int n) {
  const std::size_t s1 = static_cast<std::size_t>(n), s2 = s1 * s1, s3 = s2 * s1;
  full.assign(s3 * s1, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d <= c; ++d) {
          const std::size_t ab = pair_of(a, b), cd = pair_of(c, d);
          // A pair of pairs is stored once, the larger pair first. For n = 2, (1, 0, 1, 1) has ab
          // = 1 and cd = 2 and is skipped; its mirror (1, 1, 1, 0) reads element 3 + 1 = 4 and
          // fills both places.
          if (cd > ab) continue;
          const double x = packed[tri(ab) + cd];
          const int idx[8][4] = {{a, b, c, d}, {b, a, c, d}, {a, b, d, c}, {b, a, d, c},
                                 {c, d, a, b}, {d, c, a, b}, {c, d, b, a}, {d, c, b, a}};
          // With equal indices some of the eight targets coincide and simply get the same value
          // again, so this has to be an assignment and not a sum.
          for (const auto& t : idx) full[t[0] + s1 * t[1] + s2 * t[2] + s3 * t[3]] = x;
        }
}

// With na = 0 the swap of the two function sets leaves each index where it is, so this packs in
// the original order.
void packed8_gather(double* packed, const std::vector<double>& full, int n) {
  nddo_block_rows_unpack(packed, full.data(), 0, n);
}

// Where one mode's values lie and which array they fill. dims and shells run in parallel, one
// entry for each index; packed is also the number of doubles written to value and to each gradient
// component.
struct ModeBlock {
  std::size_t offset = 0; // first double of the mode's data, from the pair's start
  int nvalues = 0, npairs = 0, list = 0;
  std::size_t packed = 0;  // bond-frame target size
  std::vector<int> dims;   // full array
  std::vector<Shells> shells;
};

} // namespace

void nddo_tabulated_pair_term(double* value, std::span<double> gradient, const double* Ra,
                              const double* Rb, const nddo_atom_type_rec& a,
                              const nddo_atom_type_rec& b, const nddo_pair_table_rec& table,
                              int mode) {
  if (mode >= 1 && mode != 1 && mode != 2 && mode != 3 && mode != 8 && mode != 9) {
    std::printf(" tabulated pair term: mode %d?\n", mode);
    run_abort();
  }
  // The table keeps an element pair once, smaller Z first, and d follows that order. When the
  // atoms are swapped, sign = -1 turns a derivative by d into one by Ra. For equal Z, a counts as
  // the first.
  const bool a_first = a.Z <= b.Z;
  const int hz = a_first ? b.Z : a.Z, lz = a_first ? a.Z : b.Z;
  const double sign = a_first ? 1.0 : -1.0;
  double d[3];
  for (int c = 0; c < 3; ++c) d[c] = a_first ? Ra[c] - Rb[c] : Rb[c] - Ra[c];
  // Z = 1 and Z = 5 give 15 + 1 = 16. The index has to stay within the 22 entries of start, and
  // the interpolation window needs at least 8 points.
  const int pair = hz * (hz + 1) / 2 + lz;
  if (lz < 1 || pair >= 22 || table.npts < 8) {
    std::printf(" no tabulated term for the elements %d and %d\n", lz, hz);
    run_abort();
  }
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double x = r / (r + table.r0);
  const double h = 1.0 / (table.npts + table.skip - 1);
  // Puts x between the fourth and fifth of the eight points. With npts = 100, skip = 5 and x =
  // 0.505, x / h is 52.52, so k0 = 52 - 5 - 3 = 44 and x falls between points 47 and 48. Near the
  // ends the clamp keeps the window inside the table, at the cost of a window that is no longer
  // centred.
  int k0 = static_cast<int>(x / h) - table.skip - 3;
  k0 = std::max(0, std::min(k0, table.npts - 8));
  double w[8], dw[8];
  const bool grad = !gradient.empty();
  gint_lagrange8(w, grad ? dw : nullptr, x - (table.skip + k0) * h, h);
  // dx/dR_a = sign r0 / ((r + r0)^2 r) times the difference vector.
  const double vf = r > 0 ? sign * table.r0 / ((r + table.r0) * (r + table.r0) * r) : 0.0;
  const std::size_t npts = static_cast<std::size_t>(table.npts);
  const std::size_t pair_start = static_cast<std::size_t>(table.start[pair]);
  auto outside = [] {
    std::printf(" tabulated term outside its table\n");
    run_abort();
  };

  if (mode < 1) {
    // The scalar curve comes first in the pair's data with one value for each point, so the eight
    // points are adjacent doubles.
    if (pair_start + static_cast<std::size_t>(k0) + 8 > table.data.size()) outside();
    const double* f = table.data.data() + pair_start + k0;
    if (value != nullptr) {
      double s = 0;
      for (int k = 0; k < 8; ++k) s += w[k] * f[k];
      *value = s;
    }
    if (grad) {
      double s = 0;
      for (int k = 0; k < 8; ++k) s += dw[k] * f[k];
      // Chain rule: s is the slope in x, and vf * d[c] is the derivative of x by component c of
      // Ra.
      for (int c = 0; c < 3; ++c) gradient[c] = s * vf * d[c];
    }
    return;
  }

  // The mode's data block, index list and block shape.
  const int l1 = a_first ? a.L : b.L, l2 = a_first ? b.L : a.L;
  const int n1 = (l1 + 1) * (l1 + 1), n2 = (l2 + 1) * (l2 + 1), k2 = l1 + 4 * l2;
  // The arrays below have 4 entries by L and 16 by k2, so this check has to come before the first
  // read. L = 3 on both atoms gives the last index, 3 + 4 * 3 = 15.
  if (l1 < 0 || l1 > 3 || l2 < 0 || l2 > 3) outside();
  const std::size_t c1s = static_cast<std::size_t>(table.count1[l1][1]);
  const std::size_t c1l = static_cast<std::size_t>(table.count1[l2][1]);
  const std::size_t c2 = static_cast<std::size_t>(table.count2[k2][1]);
  const std::size_t c8 = static_cast<std::size_t>(table.count8[k2][1]);
  ModeBlock m;
  // Skips the two scalar curves; the branches then add the blocks in front of their own. With npts
  // = 100, c1s = 1, c1l = 3 and c2 = 2, mode 3 starts at 200 + 100 * (1 + 3 + 2) = 800.
  m.offset = 2 * npts;
  if (mode == 1) {
    const int la = a.L, na = (la + 1) * (la + 1);
    // Mode 1 describes atom a alone, so the block is the smaller-Z one when a comes first and the
    // larger-Z one otherwise.
    const bool small = a_first;
    m.offset += small ? 0 : npts * c1s;
    m.nvalues = table.count1[small ? l1 : l2][1];
    m.npairs = table.count1[small ? l1 : l2][0];
    m.list = table.list1[small ? l1 : l2];
    m.dims = {na, na};
    m.shells = {atom_shells(la, 0), atom_shells(la, 0)};
    m.packed = static_cast<std::size_t>(na) * na;
  } else if (mode == 2 || mode == 3) {
    m.offset += npts * (c1s + c1l + (mode == 3 ? c2 : 0));
    m.nvalues = table.count2[k2][1];
    m.npairs = table.count2[k2][0];
    m.list = table.list2[k2];
    m.dims = {n1, n2};
    m.shells = {atom_shells(l1, 0), atom_shells(l2, 0)};
    m.packed = static_cast<std::size_t>(n1) * n2;
  } else {
    const bool eight = mode == 8;
    m.offset += npts * (c1s + c1l + 2 * c2 + (eight ? 0 : c8));
    m.nvalues = eight ? table.count8[k2][1] : table.count9[k2][1];
    m.npairs = eight ? table.count8[k2][0] : table.count9[k2][0];
    m.list = eight ? table.list8[k2] : table.list9[k2];
    if (eight) {
      const int n = n1 + n2;
      Shells u = atom_shells(l1, 0);
      // The second atom's shells are shifted by n1, so one shell list serves all four indices of
      // the union set.
      for (const auto& s : atom_shells(l2, n1)) u.push_back(s);
      m.dims = {n, n, n, n};
      m.shells = {u, u, u, u};
      const std::size_t T = tri(static_cast<std::size_t>(n));
      // For n = 5 there are T = 15 function pairs and 15 * 16 / 2 = 120 packed elements.
      m.packed = tri(T);
    } else {
      m.dims = {n1, n1, n2, n2};
      m.shells = {atom_shells(l1, 0), atom_shells(l1, 0), atom_shells(l2, 0), atom_shells(l2, 0)};
      m.packed = tri(static_cast<std::size_t>(n1)) * tri(static_cast<std::size_t>(n2));
    }
  }
  const std::size_t nv = static_cast<std::size_t>(m.nvalues);
  // Tests the end of the eighth point and the end of the index list, which takes two integers for
  // each pair, before either is read.
  if (pair_start + m.offset + (static_cast<std::size_t>(k0) + 8) * nv > table.data.size() || m.npairs < 0 ||
      static_cast<std::size_t>(m.list) + 2 * static_cast<std::size_t>(m.npairs) > table.index.size())
    outside();

  // Interpolated values (and their x derivatives) placed into the bond
  // frame and expanded to the full array.
  const double* P = table.data.data() + pair_start + m.offset + static_cast<std::size_t>(k0) * nv;
  std::vector<double> vals(nv, 0.0), dvals(nv, 0.0);
  for (int k = 0; k < 8; ++k)
    for (std::size_t q = 0; q < nv; ++q) {
      vals[q] += w[k] * P[k * nv + q];
      if (grad) dvals[q] += dw[k] * P[k * nv + q];
    }
  const int* pairs = table.index.data() + m.list;
  auto bond_frame = [&](std::vector<double>& v) {
    std::vector<double> target(m.packed, 0.0), full;
    // Positions that the list does not name stay zero, and one interpolated value can serve
    // several positions.
    nddo_index_pair_copy(target.data(), v.data(), pairs, m.npairs, 0);
    if (mode <= 3) return target;
    if (mode == 8) {
      packed8_expand(target.data(), full, m.dims[0]);
    } else {
      std::size_t total = 1;
      for (int dd : m.dims) total *= static_cast<std::size_t>(dd);
      full.assign(total, 0.0);
      // Order -1 matches the index list of mode 9, where the smaller-Z atom's pairs are the slow
      // index.
      nddo_pack_4index(target.data(), full.data(), n1, n2, -1, 1);
    }
    return full;
  };
  const std::vector<double> B0 = bond_frame(vals);
  const std::vector<double> dB0 = grad ? bond_frame(dvals) : std::vector<double>{};

  // Rotation into the molecular frame.
  double frame[90];
  mol_unit_vector_derivs(frame, d, grad ? 1 : 0);
  const int lmax = std::max(l1, l2);
  HarmonicTables R;
  R.t.resize(static_cast<std::size_t>(std::max(lmax, 0)) + 1);
  std::vector<double*> ptr;
  for (int l = 0; l <= lmax; ++l) {
    R.t[l].assign(static_cast<std::size_t>(4) * (2 * l + 1) * (2 * l + 1), 0.0);
    // The pointers stay valid because R.t already has its final size and no inner table is resized
    // afterwards.
    ptr.push_back(R.t[l].data());
  }
  spf_harmonic_tables(ptr.data(), frame, lmax, grad ? 1 : 0);
  const int nidx = static_cast<int>(m.dims.size());
  auto rotate_all = [&](std::vector<double> A, int special, int block) {
    // With special = -1 each index gets the plain rotation; otherwise index special gets
    // derivative block `block` and the others stay plain, which is one term of the product rule.
    for (int q = 0; q < nidx; ++q) rotate_index(A, m.dims, q, m.shells[q], R, q == special ? block : 0);
    return A;
  };

  // Output in the layout a's position asks for.
  auto emit = [&](const std::vector<double>& full, double* out) {
    if (mode <= 3) {
      if (mode == 1 || a_first) {
        std::copy(full.begin(), full.end(), out);
      } else {
        const int r0 = m.dims[0], c0 = m.dims[1];
        // Here the rows of full belong to b and the columns to a, so the block is transposed to
        // make a's functions the first index.
        for (int i = 0; i < r0; ++i)
          for (int j = 0; j < c0; ++j) out[j + static_cast<std::size_t>(c0) * i] = full[i + static_cast<std::size_t>(r0) * j];
      }
    } else if (mode == 8) {
      if (a_first) packed8_gather(out, full, m.dims[0]);
      else nddo_block_rows_unpack(out, full.data(), n1, n2);
    } else {
      // The copy is needed because nddo_pack_4index takes a non-const array, although it only
      // reads it in this direction.
      std::vector<double> f = full;
      // b's pairs end up slow either way: b owns the last two indices when a comes first, and the
      // first two otherwise.
      nddo_pack_4index(out, f.data(), n1, n2, a_first ? 1 : -1, 0);
    }
  };
  const std::size_t out_size = m.packed;
  if (value != nullptr) emit(rotate_all(B0, -1, 0), value);
  if (grad) {
    if (gradient.size() < 3 * out_size) outside();
    const std::vector<double> dB = rotate_all(dB0, -1, 0);
    for (int c = 0; c < 3; ++c) {
      std::vector<double> G(dB.size());
      // Radial part of the gradient: the slope of the table values, rotated like the values
      // themselves.
      for (std::size_t k = 0; k < G.size(); ++k) G[k] = dB[k] * vf * d[c];
      // Angular part: each index in turn takes the differentiated rotation. A four-index mode
      // therefore needs 3 * 4 = 12 further passes of rotate_all.
      for (int q = 0; q < nidx; ++q) {
        const std::vector<double> T = rotate_all(B0, q, 1 + c);
        for (std::size_t k = 0; k < G.size(); ++k) G[k] += sign * T[k];
      }
      emit(G, gradient.data() + c * out_size);
    }
  }
}

// pairs holds 2 * count integers. In the reverse direction several targets may name one source
// position, and the last one listed then wins.
void nddo_index_pair_copy(double* target, double* source, const int* pairs, int count, int direction) {
  for (int q = 0; q < count; ++q) {
    if (direction < 1) target[pairs[2 * q]] = source[pairs[2 * q + 1]];
    else source[pairs[2 * q + 1]] = target[pairs[2 * q]];
  }
}

// For na = 1 and nb = 2 the new functions 0, 1, 2 are the old functions 1, 2, 0. packed receives
// T(T+1)/2 elements, with T = n(n+1)/2.
void nddo_block_rows_unpack(double* packed, const double* full, int na, int nb) {
  const int n = na + nb;
  const std::size_t s1 = static_cast<std::size_t>(n), s2 = s1 * s1, s3 = s2 * s1;
  // Position in the original order of function a of the swapped order.
  auto old = [na, nb](int a) { return static_cast<std::size_t>(a < nb ? na + a : a - nb); };
  std::vector<int> first, second; // the function pairs a >= b in pair order
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      first.push_back(a);
      second.push_back(b);
    }
  std::size_t at = 0;
  // The running counter equals ab(ab+1)/2 + cd, because the function pairs were listed in pair
  // order.
  for (std::size_t ab = 0; ab < first.size(); ++ab)
    for (std::size_t cd = 0; cd <= ab; ++cd)
      packed[at++] = full[old(first[ab]) + s1 * old(second[ab]) + s2 * old(first[cd]) + s3 * old(second[cd])];
}

// For p = q = 2, pair (1, 0) is ij = 1 and pair (1, 1) is kl = 2. The element lies at 1 * 3 + 2 =
// 5 for order < 0 and at 2 * 3 + 1 = 7 otherwise.
void nddo_pack_4index(double* packed, double* full, int p, int q, int order, int direction) {
  const std::size_t P = tri(static_cast<std::size_t>(p)), Q = tri(static_cast<std::size_t>(q));
  const std::size_t sp = static_cast<std::size_t>(p), spp = sp * sp, sppq = spp * static_cast<std::size_t>(q);
  auto at = [&](int i, int j, int k, int l) {
    return static_cast<std::size_t>(i) + sp * static_cast<std::size_t>(j) + spp * static_cast<std::size_t>(k) +
           sppq * static_cast<std::size_t>(l);
  };
  for (int i = 0; i < p; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < q; ++k)
        for (int l = 0; l <= k; ++l) {
          const std::size_t ij = pair_of(i, j), kl = pair_of(k, l);
          double& x = packed[order < 0 ? ij * Q + kl : kl * P + ij];
          // Packing reads just the elements with i >= j and k >= l, so the array has to be
          // symmetric within both pairs for nothing to be lost.
          if (direction < 1) {
            x = full[at(i, j, k, l)];
          } else {
            full[at(i, j, k, l)] = full[at(j, i, k, l)] = full[at(i, j, l, k)] = full[at(j, i, l, k)] = x;
          }
        }
}

} // namespace talvero
