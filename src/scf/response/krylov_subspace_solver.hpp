// Record-based subspace solver for A x = -z with a symmetric operator known
// through the products A v that the caller computes, and an approximate
// inverse diagonal of A as preconditioner. Every vector lives in a named
// scratch record; one call adds the newest products to the reduced problem,
// solves it, writes the solutions and residual norms and appends new
// orthonormal trial vectors for the systems not yet converged.
//
// Protocol: old = new = 0, z in Z and the inverse diagonal in A, call (this
// first call only makes trial vectors); then repeatedly write A x of the new
// trial vectors (positions old .. old+new-1 of XK) to the same positions of
// YK and call again, while new > 0 and the caller's vector limit allows.
#pragma once

namespace talvero {

// Record names. Vector j of a record occupies doubles [j n, (j+1) n).
struct lri_krylov_records {
  const char* X = nullptr;  // m solutions (written)
  const char* Z = nullptr;  // m right-hand sides (read)
  const char* XK = nullptr; // orthonormal trial vectors (read, appended)
  const char* YK = nullptr; // their products (read)
  const char* A = nullptr;  // n doubles, inverse diagonal (read)
  const char* XY = nullptr; // reduced matrix, packed k x k (read, rewritten)
  const char* XZ = nullptr; // reduced right-hand sides, k x m, column r for z_r
};

// Collective; the master works, and both counters are broadcast. xnorm (m
// doubles, or null) and rnorm (m doubles) receive the solution and residual
// norms on the master; threshold bounds the residual norms and the
// dependence of new vectors; radius (or null) limits the reduced step by a
// level shift that also enters the residual.
void lri_krylov_subspace_solver(const lri_krylov_records& r, double* xnorm, double* rnorm,
                                const double* threshold, const double* radius, int* old_count,
                                int* new_count, int m, int n);

} // namespace talvero
