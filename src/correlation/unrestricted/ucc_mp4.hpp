// Fourth-order Moller-Plesset energies of the "U_" family, term by term.
#pragma once

#include "correlation/unrestricted/ucc_blocks.hpp"

#include <cstdint>

namespace talvero {

struct ucc_mp4_energies {
  double S = 0.0; // squared norm of the first-order wavefunction
  double e2_1 = 0.0, e2_2 = 0.0, e2 = 0.0;
  double e3_1 = 0.0, e3_2 = 0.0, e3 = 0.0;
  double e4_1 = 0.0, e4_2 = 0.0, e4_3 = 0.0, e4_4 = 0.0, e4_r = 0.0, e4 = 0.0;
  double total() const { return (e2 + e3) + e4; }
};

// The second-, third- and fourth-order energies over the diagonal Fock
// denominators of the blocks b (singles from the vo Fock blocks included;
// E(4)3 the triples part, whose spin components the triples kernel prints).
// Prints every term.
ucc_mp4_energies ucc_mp4_terms(const ucc_blocks& b);

// The MP4 handler: reads the blocks and returns E(2) + E(3) + E(4).
double ucc_mp4(const ucc_dims& d);

std::int64_t ucc_mp4_work_doubles(const ucc_dims& d);

} // namespace talvero
