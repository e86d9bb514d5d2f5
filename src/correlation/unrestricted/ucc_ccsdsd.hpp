// Excited states on the coupled-cluster singles and doubles ground state of
// the "U_" family (method word "CCSDSD"). The ground state is iterated with
// the pair products of the singles carried by the quadratic doubles kernel;
// each excited state k = 1 .. N-1 is a singles-doubles vector B, started
// from the k-th lowest CIS vector, iterated to a solution of the linear
// problem R(B) = E Q(B) around the ground-state amplitudes T, where
// Q(B) = B with the disconnected doubles T1 B1 + B1 T1 added and R is linear
// in B. This is not the equation-of-motion problem: the map is the family's
// own.
#pragma once

#include "correlation/unrestricted/ucc_blocks.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct ucc_ccsdsd_result {
  double e0 = 0.0;             // ground-state energy above the reference
  std::vector<double> t;       // ground-state amplitudes (layout of ucc_sd_at)
  std::vector<double> energy;  // energy[k - 1]: state k above the reference
  std::vector<double> vectors; // state k's B (normalised) at (k - 1) L
};

// Runs the ground state and the states 1 .. N-1 over the blocks b, printing
// the log. Stops the run with a message when N - 1 exceeds the singles, when
// the ground state or a state does not converge.
ucc_ccsdsd_result ucc_ccsdsd_solve(const ucc_blocks& b, int N);

// The handler: reads the blocks, solves and returns the energy of state s
// above the reference (s = 0: the ground state). Stops with a message for
// s outside 0 .. N-1.
double ucc_ccsdsd(const ucc_dims& d, int N, int s);

// Doubles of work space of the handler.
std::int64_t ucc_ccsdsd_work_doubles(const ucc_dims& d);

} // namespace talvero
