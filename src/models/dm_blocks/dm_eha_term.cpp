/*
 * Evaluates a term linear in the occupation blocks Y, so its weight blocks H do not depend on Y
 * and the derivatives come from the general block routines. Apart from dm_eha_weights, each public
 * routine builds an EhaBlocks, which computes Y first and then H, and passes both to the matching
 * dm_block_energy routine. Results are added to the caller's arrays, which are not cleared here.
 */
#include "models/dm_blocks/dm_eha_term.hpp"
#include "models/dm_blocks/dm_block_derivatives.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"

#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {

namespace {

// The occupation blocks Y and the weights H (cleared, then filled; E added
// when given) of one evaluation.
struct EhaBlocks {
  MemDoubles Y, H;
  EhaBlocks(double* E, const double* W, const double* G, const double* X, const double* h,
            const int* flags, int N)
      : Y(dm_block_vector_length(flags, N)), H(dm_block_vector_length(flags, N)) {
    const int lb = dm_block_vector_length(flags, N);
    MemDoubles w(N);
    std::fill(w.data(), w.data() + N, 1.0);
    dm_density_blocks(Y.data(), W, G, X, w.data(), flags, 0.0, N);
    // dm_eha_weights adds into H and skips s-atoms, so their single entry keeps the 0 set here.
    std::fill(H.data(), H.data() + lb, 0.0);
    dm_eha_weights(E, H.data(), Y.data(), h, flags, N);
  }
};

} // namespace

void dm_eha_weights(double* E, double* Hout, const double* Y, const double* h, const int* flags,
                    int N) {
  double e = 0;
  // The offset moves on continue too, while p moves for p-atoms only, because h has no entry for
  // the others.
  for (int a = 0, at = 0, p = 0; a < N; at += flags[a] ? 10 : 1, ++a) {
    if (!flags[a]) continue;
    const double v = h[p++];
    // With v = 0.4 the weights are -0.3, 0.1, 0.1, 0.1; a block with diagonal 1.5, 0.5, 0.5, 0.5
    // adds -0.45 + 0.15 = -0.3 to e.
    const double d[4] = {-0.75 * v, 0.25 * v, 0.25 * v, 0.25 * v};
    const int diag[4] = {0, 2, 5, 9};
    for (int k = 0; k < 4; ++k) {
      Hout[at + diag[k]] += d[k];
      e += d[k] * Y[at + diag[k]];
    }
  }
  if (E) *E += e;
}

void dm_eha_energy(double* E, double* gW, const double* W, double* phi, const double* G,
                   const double* X, const double* h, const int* flags, int N) {
  EhaBlocks b(E, W, G, X, h, flags, N);
  dm_block_energy_grad_params(gW, W, phi, b.H.data(), b.Y.data(), X, flags, N);
}

void dm_eha_grad(double* grad, const double* W, const double* G, const double* X,
                 const double* h, const int* flags, int N) {
  EhaBlocks b(nullptr, W, G, X, h, flags, N);
  dm_block_energy_grad_coord(grad, b.H.data(), b.Y.data(), W, X, flags, N);
}

void dm_eha_hess(double* Hess, const double* W, const double* G, const double* X,
                 const double* h, const int* flags, int N) {
  EhaBlocks b(nullptr, W, G, X, h, flags, N);
  dm_block_energy_hess_coord(Hess, b.H.data(), b.Y.data(), W, X, flags, N);
}

void dm_eha_cross(double* CX, const double* W, double* Z, const double* G, const double* X,
                  const double* h, const int* flags, int L, int N) {
  EhaBlocks b(nullptr, W, G, X, h, flags, N);
  dm_block_energy_hess_coord_param(CX, W, Z, b.H.data(), b.Y.data(), X, flags, L, N);
}

void dm_eha_coord_hess(double* CX, const double* A, const double* W, double* Z, const double* O,
                       const double* G, const double* X, const double* h, const int* flags, int L,
                       int N, int count) {
  EhaBlocks b(nullptr, W, G, X, h, flags, N);
  const int lb = dm_block_vector_length(flags, N);
  // The result is linear in H, so halving H gives the half Hessian without scaling what CX and Z
  // already hold.
  for (int e = 0; e < lb; ++e) b.H.data()[e] *= 0.5;
  dm_block_energy_hess_param(CX, A, W, Z, O, b.H.data(), b.Y.data(), X, flags, L, N, count);
}

} // namespace talvero
