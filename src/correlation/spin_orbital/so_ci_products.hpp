// The product-space CI words of the spin-orbital family: the doubles CI
// with squared-doubles quadruples, and the de-excitation contractions that
// project triples and quadruples arrays back onto singles and doubles.
// Layouts as in so_records.hpp and so_triples.hpp; a quadruples array holds
// (a,b,c,d,i,j,k,l) at a + Nv b + Nv^2 c + Nv^3 d + Nv^4 (i + No j + No^2 k
// + No^3 l). The contractions add to their output at every element, so an
// antisymmetric input gives an antisymmetric output.
#pragma once

#include "correlation/spin_orbital/so_dispatch.hpp"
#include "correlation/spin_orbital/so_records.hpp"

#include <cstdint>

namespace talvero {

// Y(a,i) += x/4 sum_cdkl A(c,d,k,l) Z(a,c,d,i,k,l), A vvoo, Z triples.
void so_doubles_singles_contract(double* Y, const double* A, const double* Z, double x,
                                 so_dims d);

// Y(a,b,i,j) += x sum_ck B(c,k) T3(a,b,c,i,j,k), B vo, T3 triples.
void so_vvoo_add_vvvooo_times_vo(double* Y, const double* B, const double* T3, double x,
                                 so_dims d);

// Y(a,b,i,j) += x/4 sum_cdkl A(c,d,k,l) Q(a,b,c,d,i,j,k,l), A vvoo, Q
// quadruples.
void so_doubles_pair_contract(double* Y, const double* A, const double* Q, double x, so_dims d);

// G2 += scale times the doubles projection through D1 of the
// excitation-level-preserving quadruples Hamiltonian (Fock blocks, oooo and
// vvvv ladders, vovo rings) on the pair product of D2 and D3, from
// intermediates of at most four indices: two calls with D2 and D3 exchanged
// add scale/2 D1 o (H44 (D2 ^ D3)); one call with D2 = D3 = T adds
// scale/4 sum T(cdkl) (H44 (T ^ T))(abcd,ijkl). Visits a < b, i < j and
// writes the three signed copies.
void so_doubles_pair_product_hamiltonian(double* G2, const double* D1, const double* D2,
                                         const double* D3, const double* Foo, const double* Fvv,
                                         const double* Roooo, const double* Rvovo,
                                         const double* Rvvvv, double scale, so_dims d);

// G2 += scale times the doubles projection through D1 of the quadruples
// that the triples array T3 reaches through Fvo, Rvooo and Rvvvo:
// scale/4 sum D1(cdkl) (H43 T3)(abcd,ijkl), from intermediates of at most
// four indices. Visits a < b, i < j and writes the three signed copies.
void so_doubles_triples_hamiltonian(double* G2, const double* D1, const double* T3,
                                    const double* Fvo, const double* Rvooo, const double* Rvvvo,
                                    double scale, so_dims d);

// Y += x U o (V ^ W) (U o the doubles contraction of U with a quadruples
// array, V ^ W the antisymmetrised pair product) through the oooo and ovov
// intermediates of the quadratic doubles kernel, in both orders of V, W.
void so_doubles_intermediates(double* Y, const double* U, const double* V, const double* W,
                              double x, so_dims d);

// CIDD_N10: the doubles CI ground state by Jacobi steps, then the same
// amplitudes X in |0> + X + X^2/2 with the quadruples stored, following the
// gradient of its Rayleigh quotient; stores the correlation energy.
void so_run_cidd_n10(const so_call& c);

// CIDD: the same iteration with every quadruples term as doubles
// contractions (no array beyond doubles size).
void so_run_cidd(const so_call& c);

// CISDSD_N10 (CISDSD_T_N10 without the quadruples T2 C2): the ground-state
// CISD amplitudes, then the NE lowest states (1 + T1 + T2)(c0 + C1 + C2)|0>
// of the generalised eigenproblem of their overlap and Hamiltonian in a
// growing subspace started from the bordered singles matrix; the state
// lines " St. " with the weights of c0, C1 and C2. Stores no energy.
void so_run_cisdsd_n10(const so_call& c);
void so_run_cisdsd_t_n10(const so_call& c);

// CISDSD (CISDSD_T): the same states with the images formed without a
// quadruples array (the T2 C2 parts through doubles contractions); only the
// TA and TG lines of each basis vector are printed.
void so_run_cisdsd(const so_call& c);
void so_run_cisdsd_t(const so_call& c);

// CISDSD_P (CISDSD_T_P): the NE - 1 excited states (1 + T1 + T2)(C1 + C2)|0>
// one at a time from the CIS states, each by Jacobi steps on the singles
// and doubles of H X with its Rayleigh quotient. Stores no energy.
void so_run_cisdsd_p(const so_call& c);
void so_run_cisdsd_t_p(const so_call& c);
std::int64_t so_cisdsd_work_doubles(so_method m, so_dims d);

// CIS+SD: the reference and the NE - 1 lowest CIS states, each dressed with
// a number, singles and doubles; the NE lowest roots of H y = E S y in a
// growing subspace, printed per iteration (" E:", " g:"). CISSD forms the
// triples parts through factorised kernels, CISSD_N8 through a stored
// triples array; CISSD1 solves one root on each reference state alone
// (" state %2d: E="). Store no energy.
void so_run_cissd(const so_call& c);
void so_run_cissd_n8(const so_call& c);
void so_run_cissd1(const so_call& c);

// Doubles of work space the product-space words take (0 for the others).
std::int64_t so_product_ci_work_doubles(so_method m, so_dims d);

} // namespace talvero
