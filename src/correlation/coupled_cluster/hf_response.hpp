// The orbital relaxation of the closed-shell reference for the correlated
// densities of the distributed family: the virtual-occupied response by a
// preconditioned conjugate-gradient iteration, the occupied-core rotations
// in closed form, and the relaxed AO density and energy-weighted density.
#pragma once

namespace talvero {

struct dcc_hf_response_records {
  const char* D = nullptr;      // packed N x N: the relaxed AO density (total) on return
  const char* W = nullptr;      // packed N x N: the AO energy-weighted density on return
  const char* Doo = nullptr;    // correlated density blocks (active occupied, virtual)
  const char* Dvv = nullptr;
  const char* energies = nullptr; // orbital energies (N)
  const char* Xvo = nullptr;    // work: 2 slots of N x N (solution, direction)
  const char* Wvo = nullptr;    // work: 3 slots of N x N (right-hand side, residual, A p)
  const char* Wno = nullptr;    // Lagrangian W(mu, q), N x N
  const char* coef = nullptr;   // MO coefficients, N x N
  const char* D0 = nullptr;     // packed: Q_o Q_o^T on return
  const char* D1 = nullptr;     // packed: the density of the two-electron derivative step
  const char* F1 = nullptr;     // packed: two-electron matrix of D1 (work)
  const char* eri = nullptr;    // stored AO integrals
};

// Collective. threshold: the residual norm that ends the iteration;
// state 1 for the density of one state (the reference occupation added),
// 0 for a transition density. A vanishing orbital-energy difference of an
// occupied-core or virtual-occupied pair stops the run naming the orbitals.
void dcc_hf_response(const dcc_hf_response_records& r, double threshold, int N, int nc, int no,
                     int nv, int state, int max_iterations);

} // namespace talvero
