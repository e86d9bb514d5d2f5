// The NDDO two-electron supermatrix kept by atoms and atom pairs. An
// element (ij|kl) of the fitted model is non-zero only when its four
// functions lie on at most two atoms: those on one atom a sit in the atom
// block of a (the one-centre terms plus the one-centre parts of every pair
// correction of a), those on two atoms in the pair block of the two. Each
// block is packed twice over its own functions (pair_eri.hpp), so the dense
// kernels run on it unchanged; the store grows as the number of atom pairs
// where the full supermatrix grows as the fourth power of the functions.
//
// A pair block of a supermatrix holds 0 at the positions whose four
// functions lie on one atom (the atom blocks hold them). A two-particle
// density in this layout holds its value at every position of every block
// (a value depends only on its four functions), so that a pair block holds
// the whole density over the pair's functions, as the pair's gradient
// needs it.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct nddo_data_rec;

struct nddo_eri_block {
  std::int64_t offset = 0;  // first element in the store
  int first_function = 0;   // its functions at functions[first_function ...]
  int n = 0;                // functions of the block
  int first = 0, second = -1; // atoms (second -1: an atom block)
};

struct nddo_eri_blocks {
  int n = 0;               // functions of the molecule
  int natom = 0;
  int largest = 0;         // functions of the largest block
  std::int64_t size = 0;   // elements of all blocks
  // Atom blocks 0..natom-1 (o then v functions of the atom), then the pair
  // blocks of (h, i < h) for h = 1..natom-1 in order (the pair's first atom
  // o, second atom o, first v, second v, as the pair terms are laid out).
  std::vector<nddo_eri_block> blocks;
  std::vector<int> functions; // global function of each block function
  const int* functions_of(const nddo_eri_block& b) const { return functions.data() + b.first_function; }
};

// The blocks of the molecule's atoms (Z, natom) in the record's layout.
nddo_eri_blocks nddo_eri_block_layout(const nddo_data_rec* data, const int* Z, int natom);

// V in blocks: the same elements nddo_eri_supermatrix writes, the
// one-centre ones summed in the same order. With kept (2 b.size doubles,
// or null) each pair block's bond-frame terms and their R-derivatives are
// kept at the block's offset and at b.size past it, for the gradient.
void nddo_eri_supermatrix_blocks(double* V, const nddo_eri_blocks& b, const double* coords,
                                 const int* Z, const nddo_data_rec* data, int natom,
                                 double* kept = nullptr);
// gradient (3 per atom) += the sum over all index quadruples of
// Gamma dV/dx with Gamma a two-particle density in blocks; with kept (the
// terms kept by nddo_eri_supermatrix_blocks at the same coordinates) the
// pair terms are not evaluated again.
void nddo_eri_supermatrix_gradient_blocks(const double* Gamma, const nddo_eri_blocks& b,
                                          double* gradient, const double* coords, const int* Z,
                                          const nddo_data_rec* data, int natom,
                                          const double* kept = nullptr);
// The full supermatrix (packed twice over all b.n functions) of V in
// blocks, or of a two-particle density in blocks (density: each position
// from its own block; else the blocks added).
void nddo_eri_blocks_to_dense(double* dense, const double* V, const nddo_eri_blocks& b,
                              bool density);

} // namespace talvero
