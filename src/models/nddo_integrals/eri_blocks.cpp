/*
 * Stores a two-electron supermatrix as one doubly packed block per atom followed by one per atom
 * pair, and works on that store. The layout function fixes offsets and function lists first; the
 * fill, the gradient and the dense expansion then walk the same block list, so they need a layout
 * built from the same record and atoms. The fill moves the one-atom elements of each pair block
 * into the atom blocks, while the gradient reads a density whose pair blocks are complete.
 */
#include "models/nddo_integrals/eri_blocks.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "models/nddo_integrals/pair_eri.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 pair_of(i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

// Counts the pairs i >= j of n functions, then the pairs of those pairs: n = 4 gives 10 pairs and
// 55 elements.
i64 super_size(int n) {
  const i64 np = i64{n} * (n + 1) / 2;
  return np * (np + 1) / 2;
}

// Calls visit(position, i, j, k, l) for every element of a supermatrix
// over n functions in storage order.
template <class Visit>
void for_each_element(int n, Visit&& visit) {
  // The running position equals pair_of(pair_of(i, j), pair_of(k, l)), so the loop order must stay
  // as it is.
  i64 at = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= i; ++k) {
        // Keeps pair (k, l) at or below pair (i, j): for k < i every l up to k qualifies, for k =
        // i only l up to j. With i = 1, j = 0 the visits are (0, 0) and (1, 0).
        const int lmax = k < i ? k : j;
        for (int l = 0; l <= lmax; ++l) visit(at++, i, j, k, l);
      }
}

// Appends a block at the current end of the store. The offset and first_function are read before
// size and functions grow, so blocks lie one after another without gaps: a block of 4 functions at
// offset 0 puts the next at 55. An empty range adds no functions.
void add_block(nddo_eri_blocks& b, int first, int second, const int* start, const int* len,
               int count) {
  nddo_eri_block k;
  k.offset = b.size;
  k.first_function = static_cast<int>(b.functions.size());
  k.first = first;
  k.second = second;
  for (int r = 0; r < count; ++r)
    for (int t = 0; t < len[r]; ++t) b.functions.push_back(start[r] + t);
  k.n = static_cast<int>(b.functions.size()) - k.first_function;
  b.largest = std::max(b.largest, k.n);
  b.size += super_size(k.n);
  b.blocks.push_back(k);
}

// Where the functions of a pair block lie: side 0 on the pair's first
// atom, 1 on its second, and the function's place in that atom's block
// (o functions, then v functions).
struct PairSides {
  std::vector<int> side, place;
};

// Follows the pair order o of a, o of b, v of a, v of b. With no_a = 1, no_b = 1, nv_a = 3, nv_b =
// 0, function 1 is place 0 on side 1, and functions 2 to 4 are places 1 to 3 on side 0.
PairSides pair_sides(int no_a, int no_b, int nv_a, int nv_b) {
  PairSides p;
  const int n = no_a + no_b + nv_a + nv_b;
  p.side.resize(static_cast<std::size_t>(n));
  p.place.resize(static_cast<std::size_t>(n));
  for (int q = 0; q < n; ++q) {
    int side, place;
    if (q < no_a) side = 0, place = q;
    else if (q < no_a + no_b) side = 1, place = q - no_a;
    else if (q < no_a + no_b + nv_a) side = 0, place = no_a + q - no_a - no_b;
    else side = 1, place = no_b + q - no_a - no_b - nv_a;
    p.side[static_cast<std::size_t>(q)] = side;
    p.place[static_cast<std::size_t>(q)] = place;
  }
  return p;
}

} // namespace

nddo_eri_blocks nddo_eri_block_layout(const nddo_data_rec* data, const int* Z, int natom) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  nddo_eri_blocks b;
  b.n = f.n();
  b.natom = natom;
  // Atom blocks plus pairs: 3 atoms give 3 + 3 = 6 = 3 * 4 / 2.
  b.blocks.reserve(static_cast<std::size_t>(i64{natom} * (natom + 1) / 2));
  // Atom blocks go in first so that a block's index is its atom's index, which the fill relies on.
  for (int a = 0; a < natom; ++a) {
    const int start[2] = {f.first_o[a], f.v_index(a, 0)};
    const int len[2] = {f.element[a]->no, f.element[a]->nv};
    add_block(b, a, -1, start, len, 2);
  }
  for (int h = 1; h < natom; ++h)
    for (int i = 0; i < h; ++i) {
      // nddo_pair_first decides which of the two atoms leads, so the first atom may have the
      // higher index; c is the other one.
      const int a = nddo_pair_first(h, i, Z), c = a == h ? i : h;
      const int start[4] = {f.first_o[a], f.first_o[c], f.v_index(a, 0), f.v_index(c, 0)};
      const int len[4] = {f.element[a]->no, f.element[c]->no, f.element[a]->nv,
                          f.element[c]->nv};
      add_block(b, a, c, start, len, 4);
    }
  return b;
}

void nddo_eri_supermatrix_blocks(double* V, const nddo_eri_blocks& b, const double* coords,
                                 const int* Z, const nddo_data_rec* data, int natom,
                                 double* kept) {
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  // One-centre terms and moved pair elements are added to the atom blocks, which must therefore
  // start from zero.
  std::fill(V, V + b.size, 0.0);
  for (int a = 0; a < natom; ++a) {
    const nddo_eri_block& k = b.blocks[static_cast<std::size_t>(a)];
    // Inside an atom block the o functions start at 0 and the v functions at no, the same places
    // pair_sides assigns.
    nddo_onecentre_eri_add(V + k.offset, k.n, &data->onecentre[f.type[a]], 0, f.element[a]->no,
                           f.element[a]->L, f.element[a]->Lv, 1.0);
  }
  for (std::size_t q = static_cast<std::size_t>(natom); q < b.blocks.size(); ++q) {
    const nddo_eri_block& k = b.blocks[q];
    const int a = k.first, c = k.second;
    const nddo_atom_type_rec *ea = f.element[a], *ec = f.element[c];
    double* W = V + k.offset;
    // Both halves of kept use the offsets of V, so the ranges belonging to atom blocks are left
    // unwritten there.
    if (kept)
      nddo_pair_eri_molecular_keep(W, kept + k.offset, kept + b.size + k.offset, coords + 3 * a,
                                   coords + 3 * c, &data->onecentre[f.type[a]],
                                   &data->onecentre[f.type[c]],
                                   &data->pair[nddo_pair_index(f.type[a], f.type[c])], ea->L,
                                   ec->L, ea->Lv, ec->Lv);
    else
      nddo_pair_eri_molecular(W, coords + 3 * a, coords + 3 * c, &data->onecentre[f.type[a]],
                              &data->onecentre[f.type[c]],
                              &data->pair[nddo_pair_index(f.type[a], f.type[c])], ea->L, ec->L,
                              ea->Lv, ec->Lv, 0);
    // The elements on one atom join that atom's block.
    const PairSides p = pair_sides(ea->no, ec->no, ea->nv, ec->nv);
    double* on[2] = {V + b.blocks[static_cast<std::size_t>(a)].offset,
                     V + b.blocks[static_cast<std::size_t>(c)].offset};
    // An element moves only if all four functions share a side. Its old position is then cleared,
    // because adding the blocks in nddo_eri_blocks_to_dense would otherwise count it twice.
    for_each_element(k.n, [&](i64 at, int i, int j, int s, int l) {
      const int side = p.side[static_cast<std::size_t>(i)];
      if (p.side[static_cast<std::size_t>(j)] != side || p.side[static_cast<std::size_t>(s)] != side ||
          p.side[static_cast<std::size_t>(l)] != side)
        return;
      const auto pl = [&](int q) { return p.place[static_cast<std::size_t>(q)]; };
      on[side][pair_of(pair_of(pl(i), pl(j)), pair_of(pl(s), pl(l)))] += W[at];
      W[at] = 0.0;
    });
  }
}

void nddo_eri_supermatrix_gradient_blocks(const double* Gamma, const nddo_eri_blocks& b,
                                          double* gradient, const double* coords, const int* Z,
                                          const nddo_data_rec* data, int natom,
                                          const double* kept) {
  // The one-centre terms take no coordinates, so a single atom contributes no gradient.
  if (natom < 2) return;
  const nddo_function_layout f = nddo_layout(data, Z, natom);
  // Scratch for three derivative blocks of the largest block, reused for every pair; each pair
  // spaces its three blocks by its own M.
  MemDoubles D(3 * super_size(b.largest));
  for (std::size_t q = static_cast<std::size_t>(natom); q < b.blocks.size(); ++q) {
    const nddo_eri_block& k = b.blocks[q];
    const int a = k.first, c = k.second;
    const nddo_atom_type_rec *ea = f.element[a], *ec = f.element[c];
    const i64 M = super_size(k.n);
    if (kept)
      nddo_pair_eri_molecular_gradient(D.data(), kept + k.offset, kept + b.size + k.offset,
                                       coords + 3 * a, coords + 3 * c, ea->L, ec->L, ea->Lv,
                                       ec->Lv);
    else
      nddo_pair_eri_molecular(D.data(), coords + 3 * a, coords + 3 * c,
                              &data->onecentre[f.type[a]], &data->onecentre[f.type[c]],
                              &data->pair[nddo_pair_index(f.type[a], f.type[c])], ea->L, ec->L,
                              ea->Lv, ec->Lv, 1);
    // The derivatives are with respect to the first atom; the second gets the opposite sign, so
    // each pair adds zero net force. The one-atom positions count here too, since the pair
    // correction there also depends on the distance.
    for (int x = 0; x < 3; ++x) {
      const double g = nddo_eri_packed_contract(D.data() + x * M, Gamma + k.offset, k.n);
      gradient[3 * a + x] += g;
      gradient[3 * c + x] -= g;
    }
  }
}

void nddo_eri_blocks_to_dense(double* dense, const double* V, const nddo_eri_blocks& b,
                              bool density) {
  std::fill(dense, dense + super_size(b.n), 0.0);
  for (const nddo_eri_block& k : b.blocks) {
    const int* g = b.functions_of(k);
    for_each_element(k.n, [&](i64 at, int i, int j, int s, int l) {
      // The global indices g need not ascend within a pair block, so both index levels are
      // reordered by pair_of.
      const i64 to = pair_of(pair_of(g[i], g[j]), pair_of(g[s], g[l]));
      // A density value on one atom recurs in that atom's block and in every pair block of the
      // atom, so it is assigned; with 3 atoms, adding would count it three times. For V the pair
      // blocks hold 0 there, and assigning would erase the atom block's value.
      if (density) dense[to] = V[k.offset + at];
      else dense[to] += V[k.offset + at];
    });
  }
}

} // namespace talvero
