// Density-fitted three-index integrals held in memory: the fit metric, its
// inverse in the four inversion modes, a factor W of that inverse
// (V^-1 = W^T W), and the three-index tensor B(Q, mn) = sum_P W(Q, P) (P|mn)
// over the orbital function pairs m >= n.
//
// Inversion modes (the `invert` setting, threshold t = `vcut`):
//   mode < 0   eigen-decomposition; the leading eigenvalues strictly below t
//              are dropped, the rest inverted: V^-1 = U_k v_k^-1 U_k^T
//   mode 0     the exact inverse, through the Cholesky factor V = L L^T
//   mode > 0   the level-shifted inverse (V + t I)^-1 (t is a shift added to
//              every eigenvalue, not a cut-off), through the Cholesky factor
//              of V + t I
// The factor W has naux rows: the kept eigenvectors scaled by v^-1/2 (mode
// < 0, naux <= M) or L^-1 (mode >= 0, naux = M, lower triangular).
//
// Packed symmetric matrices: element (P, Q), P >= Q, at P(P+1)/2 + Q.
#pragma once

#include "runtime/large_buffer.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct basis_rec;

// Factor of the (regularised) inverse of the packed M x M metric V: W row-
// major naux x M (row a at a M). lower != 0 marks a lower-triangular W. A
// non-positive Cholesky pivot stops the run with a message. Serial.
struct ri_metric_factor_rec {
  int M = 0;
  int naux = 0;
  int lower = 0;
  int dropped = 0;           // eigenvalues dropped (mode < 0)
  double vmin = 0.0;         // smallest and largest eigenvalue (mode < 0)
  double vmax = 0.0;
  std::vector<double> W;
};
ri_metric_factor_rec ri_metric_factor(const double* V, int M, int mode, double threshold);

// Packed inverse W^T W of a factor (M(M+1)/2 doubles). Serial.
void ri_metric_inverse_from_factor(double* Vinv, const ri_metric_factor_rec& f);

// Collective: the master reads the packed matrix of block `block` of the
// input record, replaces it by its inverse in the given mode and writes it
// as that block of the output record (which may be the input), printing
// " vmax=%5.0e" with the largest magnitude of the inverse (and, in eigen
// mode, the " v=..." line with the number of dropped eigenvalues).
void ri_invert_coulomb_metric(const char* out_rec, const char* in_rec, int block, int M, int mode,
                              double threshold);

// Collective: the Coulomb metric of the fit basis, written by the master as
// block `block` of out_rec (M(M+1)/2 doubles per block).
void ri_coulomb_metric_integrals(const char* out_rec, const char* molecule_name,
                                 const char* basis_rec_name, int block);

// The fitted tensor of one process: rows q0 ... q1-1 of B (of naux), each
// row the packed symmetric nbf x nbf matrix B_Q (npair = nbf(nbf+1)/2
// doubles), rows one after another.
struct ri_fit_tensor {
  int nbf = 0;
  int nfit = 0;
  int naux = 0;
  int q0 = 0;
  int q1 = 0;
  std::int64_t npair = 0;
  std::int64_t integrals = 0; // three-index integrals this process computed
  large_vector B;
  std::vector<double> factor; // W (naux x nfit, row-major) when kept for a gradient, else empty
  int factor_lower = 0;       // nonzero: W is lower triangular (naux = nfit)
  std::vector<double> work; // scratch of the Coulomb and exchange builds, kept between calls
};

// Multiplies the row-major nrow x ncol block T (nrow = M, row P at P ncol)
// by W from the left: returns the naux x ncol product, row-major. The
// lower-triangular factor is applied by blocked forward substitution in
// place (the returned vector is T's storage). Serial.
large_vector ri_apply_metric_factor(large_vector T, const ri_metric_factor_rec& f,
                                    std::int64_t ncol);

// The three-index integrals (P|mn) of the function-pair blocks (the shells
// of one L on atom A with those of one L on atom B, A >= B) that are dealt
// to this process, as a row-major nfit x ncol block whose columns
// are this process's function pairs in increasing packed order (cols).
// Primitive pairs and couples are screened at thr. dual != 0: the
// scalar-relativistic pair densities (product of the functions plus 1/4 the
// scalar product of their gradients, each with its own contraction).
large_vector ri_three_index_columns(const basis_rec* orbital, const basis_rec* fit, double thr,
                                    std::vector<std::int64_t>& cols, int dual = 0);

// Collective: the fitted tensor over all processes, fit rows dealt in
// contiguous ranges. orbital and fit: every process's loaded bases; factor:
// the same on every process. thr: the integral threshold (cutij); the
// primitive screening uses 0.001 thr; dual as for ri_three_index_columns.
// Timer "Coulomb-type Integrals".
ri_fit_tensor ri_fit_tensor_build(const basis_rec* orbital, const basis_rec* fit,
                                      const ri_metric_factor_rec& factor, double thr,
                                      int dual = 0);

} // namespace talvero
