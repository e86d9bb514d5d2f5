// Localisation objective of a set of M unit vectors in a minimal basis over
// atom blocks, its gradient and its Hessian-vector product under pivot
// normalisation, and two developer checks of the derivatives.
//
// F: packed symmetric N x N. X: M vectors of length N, vector i at i*N.
// Block offsets r[0 .. nblk], N = r[nblk]. Pivot p_i of vector i: the vector
// entering the objective is y_i = X_i with y_i[p_i] = rho_i =
// sqrt(1 - sum_{k != p_i} X_i[k]^2); the stored X_i[p_i] plays no part, and
// the caller keeps that sum below 1. With S_ij = y_i.y_j, Phi_ij = y_i^T F
// y_j and w_ib the squared norm of the block-b segment of y_i:
//   E = a sum_i Phi_ii + b sum_{i>j} Phi_ij^2 + c sum_{i>j} S_ij^2
//       - h sum_i sum_b w_ib^2.
// Gradients and products have the layout of X with pivot entries 0.
//
// The two main operations are collective (matrix products): every process
// calls them with the same N, M and nblk; the arrays matter on the master
// and the results are formed there.
#pragma once

namespace talvero {

// E and D = dE/dX on the master.
void mbfx_loc_energy_gradient(double* energy, double* D, const double* F, const double* X,
                              const int* r, const int* pivots, double a, double b, double c,
                              double h, int N, int M, int nblk);

// Hv = (d^2E/dX^2) v on the master; the pivot entries of v play no part.
void mbfx_loc_hessvec(double* Hv, const double* F, const double* X, const double* v,
                      const int* r, const int* pivots, double a, double b, double c, double h,
                      int N, int M, int nblk);

// The localisation term of one vector u with weight x: energy (may be null)
// -= x sum_b w_b^2, G[b] += -4x w_b u[b]. Serial.
void mbfx_block_loc_penalty(double* energy, double* G, const double* u, const int* r, int nblk,
                            double x);

// Its Hessian-vector product: Hv[b] += -4x w_b v[b] - 8x (u[b].v[b]) u[b].
void mbfx_block_loc_hessvec(double* Hv, const double* u, const double* v, const int* r, int nblk,
                            double x);

// The objective a localisation run works with: this file's (variant 0) or
// the sphere-masked one (variant nonzero: radius p0, width p1, trace weight
// a, coupling weight b, overlap weight c, leakage weight q, the coordinates
// xyz and the sphere centres, null for self-determined centres). Collective.
struct mbfx_loc_terms {
  double a = 0.0, b = 0.0, c = 0.0, h = 0.0, q = 0.0, p0 = 0.0, p1 = 0.0;
  int variant = 0;
  const double* xyz = nullptr;
  double* centres = nullptr;
};
// E, the gradient and (variant only, hdiag given) the constant diagonal.
// Returns, on the master, the number of vectors without weight inside their
// spheres (variant only; they enter with weight 0), else 0.
int mbfx_loc_terms_energy_gradient(const mbfx_loc_terms& t, double* energy, double* G,
                                    double* hdiag, const double* F, const double* X,
                                    const int* r, const int* pivots, int N, int M, int nblk);
int mbfx_loc_terms_hessvec(const mbfx_loc_terms& t, double* Hv, const double* F,
                           const double* X, const double* v, const int* r, const int* pivots,
                            int N, int M, int nblk);
// Master, sphere variant: every vector X_i (i < M) replaced by its product
// with the mask values of its own centroid sphere, scaled to unit length
// (a product without weight stays zero). Returns the number of those.
int mbfx_loc_terms_weight_vectors(const mbfx_loc_terms& t, double* X, const int* r, int N,
                                   int M, int nblk);

// Developer checks, collective. Variant flag nonzero: the sphere-masked
// objective (radius p0, width p1, weights a, b, c, q, the centres and the
// coordinates) in place of the objective above.
//
// Full Hessian from products with every unit vector: "f=", "G:", "asymm="
// (largest |H_kl - H_lk|), "H:" (packed), then per eigenpair "h= g=" and
// the eigenvector. Stops with a message naming the need when the L x L
// Hessian (L = N*M) does not fit in the memory stack.
void mbfx_loc_hessian_check(const double* F, const double* X, double* centres,
                            const double* xyz, const int* r, const int* pivots, double a,
                            double b, double c, double h, double q, double p0, double p1, int N,
                            int M, int nblk, int variant);

// Central differences of the energy and the gradient with step 1e-4 for
// every element of X (restored afterwards): one line per element, then
// "max=" for the gradient and "max=" for the Hessian columns.
void mbfx_loc_fd_check(const double* F, double* X, double* centres, const double* xyz,
                       const int* r, const int* pivots, double a, double b, double c, double h,
                       double q, double p0, double p1, int N, int M, int nblk, int variant);

} // namespace talvero
