// Configuration interaction with all single, double and triple excitations
// of the unrestricted reference (the method word "CISDT"): the CI vector and
// its metric, the product of H - Eref with one vector, the block subspace
// solver for the lowest states and the handler.
#pragma once

#include "correlation/unrestricted/ucc_blocks.hpp"

#include <cstdint>

namespace talvero {

// Element counts of the blocks of one CI vector, in its order: c0, the
// singles a, b, the doubles aa, bb, ab (full arrays) and the triples aaa,
// bbb, aab, abb (full arrays, layouts of ucc_kernels.hpp). 64-bit.
struct ucc_cisdt_layout {
  ucc_sd_sizes sd;
  std::int64_t aaa = 0, bbb = 0, aab = 0, abb = 0;
  std::int64_t singles() const { return sd.singles(); }
  std::int64_t doubles() const { return sd.doubles(); }
  std::int64_t triples() const { return aaa + bbb + aab + abb; }
  std::int64_t length() const { return 1 + sd.total() + triples(); }
};
// Stops the run with a message when a count does not fit in 63 bits.
ucc_cisdt_layout ucc_cisdt_layout_of(const ucc_dims& d);

// The blocks of the vector at p.
struct ucc_cisdt_vector {
  double* c0;
  ucc_sd sd;
  double *aaa, *bbb, *aab, *abb;
};
ucc_cisdt_vector ucc_cisdt_at(double* p, const ucc_cisdt_layout& n);

// <x|y> counting every distinct determinant once: 1 on c0 and the singles
// and the mixed doubles, 1/4 on the same-spin doubles and the mixed triples,
// 1/36 on the same-spin triples.
double ucc_cisdt_dot(const double* x, const double* y, const ucc_cisdt_layout& n);

// sigma = (H - Eref) c projected on the reference and all singles, doubles
// and triples (sigma overwritten).
void ucc_cisdt_product(const ucc_blocks& b, const double* c, double* sigma);

// The lowest N states of the CISDT problem over the blocks b by the
// family's subspace solver started from the reference and the N - 1 lowest
// CIS vectors. Prints the banner, the CIS energies and the iteration log
// (and a note when it ends unconverged); X receives the N normalised state
// vectors (N * length() doubles) and E their energies above the reference.
// Stops the run with a message when N is below 1 or N - 1 exceeds the
// number of singles, or when the vectors cannot be counted in 63 bits.
void ucc_cisdt_solve(const ucc_blocks& b, int N, double* X, double* E);

// Doubles of work space of the handler for N states, and of its two
// subspace records (trial and product vectors, 3 N vectors each).
std::int64_t ucc_cisdt_work_doubles(const ucc_dims& d, int N);
std::int64_t ucc_cisdt_record_doubles(const ucc_dims& d, int N);

// The handler: checks the state counts (stops with a message naming the
// `state` key), reads the blocks, solves, prints the " St." line of every
// state, writes the density records of the reference, singles and doubles
// part of state s and returns its energy.
double ucc_cisdt(const ucc_dims& d, int N, int s);

} // namespace talvero
