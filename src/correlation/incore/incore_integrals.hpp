// The integral part of the in-core record set: Fock and dipole blocks, the
// virtual overlap and the six two-electron blocks over the active orbitals,
// and the block-copy primitive of four-index arrays.
#pragma once

#include "correlation/incore/incore_records.hpp"

namespace talvero {

// Offsets (o), counts (c) and destination offsets (d) and extents (e) of the
// four indices, fastest first, for icc_block_add_exchange.
struct icc_block_spec {
  int o[4] = {0, 0, 0, 0};
  int c[4] = {0, 0, 0, 0};
  int d[4] = {0, 0, 0, 0};
  int e[4] = {0, 0, 0, 0}; // e[3] is not read
};

// For i < c3, j < c2, k < c1, l < c0 with D the destination element at
// (d0+l) + e0 ((d1+k) + e1 ((d2+j) + e2 (d3+i))): sign >= 0 adds
// src[o3+i][o2+j][o1+k][o0+l], sign <= 0 subtracts src[o3+i][o2+j][o0+l][o1+k]
// (sign 0 both); src is a cube of side g. Accumulates; 64-bit offsets.
void icc_block_add_exchange(double* dst, const double* src, const icc_block_spec& s, int g,
                            int sign);

struct icc_integral_sources {
  record_name<double> orbitals;  // Nbasis columns of Nbasis coefficients
  record_name<double> overlap;   // packed AO overlap
  record_name<double> fock;      // packed AO Fock matrix
  record_name<double> dipoles;   // packed x, y, z moment matrices, or none
  // Projected mode: Nbasis x Nbasis columns, the virtual functions (the
  // virtual count is then Nbasis); none for the virtual orbitals.
  record_name<double> projected;
  const char* ao_integrals = nullptr; // the stored AO two-electron integrals
  int nbasis = 0, ncore = 0;
};

// Fills "ci_Foo", "ci_Fvo", "ci_Fvv" (block 0 the Fock matrix, blocks 1-3
// the dipole matrices when given), "ci_Svv" and the six "ci_R" blocks of r
// over the active orbitals ncore .. nbasis-1 (r.no occupied first). The
// store and the memory stack hold nothing more afterwards.
void icc_prepare_integrals(const icc_record_set& r, const icc_integral_sources& in);

} // namespace talvero
