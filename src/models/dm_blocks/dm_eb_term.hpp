// The Eb term of the pair-coordinate DM models: per atom pair (j > k) the
// squared amplitude t weighted by the switch f1(r) and, for two p-atoms,
// the pi vector p through Q(p, R) = (p.u)^2 + p.p weighted by f2(r):
// Eb = sum f1 t^2 + f2 Q. R = X_k - X_j. The variable vector W holds Na
// hybrid angles (not used here), then per pair t, followed for two p-atoms
// by p in the order z, x, y. The switches come from the pair's "eb" entry.
// Every routine adds into its outputs.
#pragma once

namespace talvero {

struct dmdata_rec;

// E += Eb; gW (may be null) += dEb/dW.
void dm_eb_energy(double* E, double* gW, const double* W, const double* X, const int* flags,
                  const int* types, const dmdata_rec* dm, int N);
// grad (3N) += dEb/dX.
void dm_eb_grad(double* grad, const double* W, const double* X, const int* flags,
                const int* types, const dmdata_rec* dm, int N);
// Hess (packed 3N x 3N) += d2Eb/dX2; CX (3N rows of L) += d2Eb/dX dW; with
// A (3N rows of L) also CX += half the variable Hessian applied to A.
void dm_eb_hess(double* Hess, double* CX, const double* W, const double* A, const double* X,
                const int* flags, const int* types, const dmdata_rec* dm, int L, int N);
void dm_eb_hess_plain(double* Hess, double* CX, const double* W, const double* X,
                      const int* flags, const int* types, const dmdata_rec* dm, int L, int N);

// Developer check: per Cartesian coordinate central differences (step
// 2^-12) of the energy, gradient and variable gradient against the
// analytic gradient ("g(%3d)" lines), Hessian row and mixed row ("max="
// lines, the second after "u:"). W holds L values. Returns the largest
// deviation.
double dm_test_eb(const double* W, const double* X, const int* flags, const int* types,
                  const dmdata_rec* dm, int L, int N);

} // namespace talvero
