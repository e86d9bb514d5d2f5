// Fock builds that couple the first and second function sets of the QM
// model, and the one-centre Coulomb build of the [AA|AA] store.
//
// Block starts s hold 2 n_at + 1 entries: s[a] the first first-set function
// of atom a, s[n_at] = N1, s[n_at + a] the first second-set function of atom
// a (counted over both sets) and s[2 n_at] = N1 + N2.
//
// The cross tensor joins a first-set pair on one atom with a (first-set,
// second-set) product on one atom: for each atom A in order, for each earlier
// atom B in order the sub-blocks [A1A1|B1B2] and [B1B1|A1A2], then A's
// [A1A1|A1A2]; each in pair x mixed form, element (p n_Y1 + y1) n_Y2 + y2
// with p = i(i+1)/2 + j (i >= j) the block-local pair of the pair atom and
// y2 fastest. It stands for tau(ij|kl) = tau(ji|kl) with (i, j) the pair and
// (k, l) the (first, second) product, and nothing else.
//
// P and F are packed symmetric; only their leading first-set part is used.
// The cross matrix X is dense, N2 rows (second-set functions counted from
// N1) by N1 columns, column-major: X(sigma, lambda) at lambda N2 + sigma -
// N1. Xt is the symmetric matrix over both sets with X as its (second,
// first) block. All builds add into their output and return the number of
// tensor entries walked (0 for n_at < 1).
#pragma once

#include <cstdint>

namespace talvero {

// X(sigma, lambda) += sum_{mu nu} tau(mu nu|lambda sigma) P_{mu nu}
std::int64_t qm_fock_coulomb_mixed(double* X, const double* P, const double* tensor, const int* s, int n_at);
// X(sigma, nu) += f sum_{lambda mu} tau(nu lambda|mu sigma) P_{lambda mu}
std::int64_t qm_fock_exchange_mixed(double* X, const double* P, const double* tensor, const int* s, int n_at,
                                    double f);
// F_{mu nu} += sum_{lambda sigma} tau(mu nu|lambda sigma) Xt_{lambda sigma}
std::int64_t qm_fock_coulomb_from_cross(double* F, const double* X, const double* tensor, const int* s,
                                        int n_at);
// F_{mu nu} += f sum_{lambda sigma} tau(mu lambda|nu sigma) Xt_{lambda sigma}
std::int64_t qm_fock_exchange_from_cross(double* F, const double* X, const double* tensor, const int* s,
                                         int n_at, double f);
// Density products of the cross tensor: store += the weights d/dtau of
// fc <Y, J_mixed(P)> + fx <Y, K_mixed(P)> (<,> the sum over the cross
// matrix elements), so that their dot product with the tensor is that sum
// and their contraction with tensor derivatives its nuclear derivatives.
std::int64_t qm_cross_density_products(double* store, const double* P, const double* Y, const int* s, int n_at,
                                       double fc, double fx);
// Number of entries of the cross tensor.
std::int64_t qm_cross_tensor_size(const int* s, int n_at);

// F += J(P) over every atom's 8-fold [A1A1|A1A1] block of the one-centre
// store (atoms back to back); returns the count walked.
std::int64_t qm_fock_coulomb_onecentre_blocks(double* F, const double* P, const double* tensor, const int* s,
                                              int n_at);

} // namespace talvero
