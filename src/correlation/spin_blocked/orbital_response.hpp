// The orbital relaxation of the unrestricted reference for the densities of
// the spin-blocked family: the occupied-core rotations in closed form, the
// virtual-occupied response of both spins together by a preconditioned
// conjugate-gradient iteration over the stored-integral Fock build, and the
// relaxed AO densities and energy-weighted densities.
#pragma once

#include "correlation/spin_blocked/record_set.hpp"

namespace talvero {

// Replicated records (master); packed matrices hold the lower triangle.
struct sbcc_orbital_response_records {
  const char* Da = nullptr;   // out: relaxed AO density of each spin (packed)
  const char* Db = nullptr;
  const char* D = nullptr;    // out: Da + Db
  const char* Wa = nullptr;   // out: AO energy-weighted density of each spin (packed)
  const char* Wb = nullptr;
  const char* W = nullptr;    // out: Wa + Wb
  const char* Dooa = nullptr; // correlation blocks: active occupied, virtual
  const char* Doob = nullptr;
  const char* Dvva = nullptr;
  const char* Dvvb = nullptr;
  const char* ea = nullptr;   // all N orbital energies of each spin
  const char* eb = nullptr;
  const char* Xvoa = nullptr; // work: 2 slots of Nv x (Nc + No) (solution, direction)
  const char* Xvob = nullptr;
  const char* Wvoa = nullptr; // work: 3 slots (right-hand side, residual, A p)
  const char* Wvob = nullptr;
  const char* Wnoa = nullptr; // orbital Lagrangians, N x N, AO by MO
  const char* Wnob = nullptr;
  const char* Ca = nullptr;   // MO coefficients, N x N
  const char* Cb = nullptr;
  const char* D0a = nullptr;  // out: reference AO densities (packed)
  const char* D0b = nullptr;
  const char* D1a = nullptr;  // work; out: relaxed AO densities of each spin
  const char* D1b = nullptr;
  const char* F1a = nullptr;  // work: two-electron matrices of D1a, D1b
  const char* F1b = nullptr;
  const char* eri = nullptr;  // stored AO integrals
};

// Collective. threshold: the residual measure g = sqrt(2 (|r_a|^2 +
// |r_b|^2)) that ends the iteration; max_iterations >= 1 (an iteration
// limit reached prints a not-converged line; the last solution is used).
// Vanishing occupied-core or virtual-occupied orbital-energy differences
// stop the run naming the orbitals. Returns whether the iteration converged.
bool sbcc_orbital_response(const sbcc_orbital_response_records& r, double threshold,
                           const sbcc_dims& d, int max_iterations);

} // namespace talvero
