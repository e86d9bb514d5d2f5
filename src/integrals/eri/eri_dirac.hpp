// Four-centre Coulomb integrals over spinor functions with kinetic balance
// for one primitive quartet: the bra pair (b, a) and the ket pair (d, c)
// each carry, per pair component (first centre's harmonic fastest), five
// Hermite expansions (L, S, Z, X, Y: the product, grad . grad and the z, x,
// y components of grad x grad of the two functions; gint_pairexp_stl).
// The Hermite table is built on P_ket - P_bra; prefactor K_1 K_2 /
// (2 pi^(5/2)); a quartet is screened out when cut >= |sqrt(mu) K_1 K_2| /
// (2 pi^(5/2)), mu = p q / (p + q).
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

#include <cstdint>

namespace talvero {

struct shell_set_rec;
struct basis_rec;

// out: 25 real blocks one after another, block 5 i + j the bra density i
// against the ket density j (densities in the order L, S, Z, X, Y); each
// block nbra x nket values, element (bra component, ket component) at
// bra nket + ket. Returns 1 (out untouched) when screened out, else 0.
// ket_t: null, or the ket record's blocks as int2e_eri_dirac_ket_transpose
// left them (for a ket record met by many bra records).
int int2e_eri_dirac_kernel(double* out, double cut, const prim_pair_rec* ket,
                           const prim_pair_rec* bra, int nket, int nbra,
                           const double* ket_t = nullptr);
std::int64_t int2e_eri_dirac_ket_transpose_doubles(const prim_pair_rec* ket, int nket);
void int2e_eri_dirac_ket_transpose(double* ket_t, const prim_pair_rec* ket, int nket);

// Complex spinor quartet blocks of one primitive quartet (d and c the ket
// pair's first and second centre, b and a the bra pair's): LL|LL, LL|SS,
// SS|LL and SS|SS (bra densities | ket densities), each 2 (4La+2) (4Lb+2)
// (4Lc+2) (4Ld+2) complex values indexed [spinor of a][b][c][d][q], last
// fastest; q = 0 the integral with the ket spin coupling, q = 1 with it
// complex-conjugated (the two ket spinors exchanged). Returns 1 (outputs
// untouched) when screened out, else 0.
int int2e_eri_dirac_prim(double* llll, double* llss, double* ssll, double* ssss,
                         const prim_pair_rec* ket, const prim_pair_rec* bra, double cut, int Ld,
                         int Lc, int Lb, int La);

// Spinor quartet blocks laid out [a spinor (4La+2)][b spinor (4Lb+2)][c
// spinor (4Lc+2)][d spinor and q, 2 (4Ld+2)]: dst += src times a coefficient
// chosen per element by j. inner: (e for the 4Ld entries of the j = Ld-1/2
// d spinors, f for the rest) times (g for c spinors below 2Lc, h for the
// rest); the a and b indices only count rows. outer: (e for b spinors below
// 2Lb, f for the rest) times (g for a spinors below 2La, h for the rest),
// over whole slabs of 2 (4Lc+2)(4Ld+2) values. No effect when all four are
// zero.
void gint_spinor_contract_inner(double* dst, const double* src, int Ld, int Lc, int Lb, int La,
                                double e, double f, double g, double h);
void gint_spinor_contract_outer(double* dst, const double* src, int Ld, int Lc, int Lb, int La,
                                double e, double f, double g, double h);

// Contracted spinor quartets of the (atom, L) blocks: bra list with the b
// set as first and the a set as second centre, ket list with d first and c
// second, both from gint_pairs_lblock (Hermite order raised by 2, five
// sets) filled by gint_pairexp_stl. out (cleared first): [shell of a][shell
// of b][shell of c][shell of d][spinor quartet values as in
// int2e_eri_dirac_prim], over the shells of La, Lb, Lc, Ld of the sets. Each
// spinor function takes its shell's large coefficient of its j (matrix 1
// for j = L-1/2, matrix 3 for j = L+1/2) in a large density and half its
// small coefficient (matrices 2 and 4) in a small one.
// A run of shells of one L of a set: lo counted from the set's first shell
// of that L, n < 0 all of them from lo on.
struct eri_dirac_shell_range {
  int lo = 0, n = -1;
};
struct eri_dirac_sides {
  const prim_pair_rec* ket;
  const prim_pair_rec* bra;
  const shell_set_rec* set_d;
  const shell_set_rec* set_c;
  const shell_set_rec* set_b;
  const shell_set_rec* set_a;
  int nket, nbra; // records of the two lists
  int Ld, Lc, Lb, La;
  // The contraction may cover a part of the shells of each L (its output
  // then runs over those shells only); every shell by default.
  eri_dirac_shell_range range_d{}, range_c{}, range_b{}, range_a{};
};
void int2e_eri_dirac_contract(double* out, const eri_dirac_sides& s, double cut);
// Whether int2e_eri_dirac_contract may sum the bra primitives before the
// (b, a) step (on by default; off: one step per bra primitive, the values
// equal to rounding). Returns the state set.
bool int2e_eri_dirac_bra_sums(bool on);

// Stores every significant spinor quartet of the basis on this process's
// record `name`: two 64-bit counts (items, complex values), the largest
// item length 2 (4Lmax+2)^4 and the shell count as 32-bit integers, the
// first spinor function of every shell (b + 1 32-bit integers, twice the
// scalar ones), then the items back to back: a 16-byte header of four
// 32-bit shell numbers d, c, b, a and the quartet's spinor values (complex,
// as in int2e_eri_dirac_contract). owner: per packed pair of (atom, L)
// blocks (every L of an atom counted, atoms without shells have none) the
// process that computes it, -1 when insignificant. Quartets a >= b, c >= d,
// packed cd <= ab, kept when their largest modulus is above thr and scaled
// by 1/2 for a = b, for c = d and for (c, d) = (a, b). Count arrays (P + 1
// entries): on entry this process's slots hold the estimates that size the
// record (which grows when they were short); on return the master holds
// every process's counts and the totals in slot P. Collective; timer
// "Two-Electron Integrals".
void int2e_eri_dirac(const char* name, const basis_rec* basis, const int* owner,
                     std::int64_t* integral_counts, std::int64_t* block_counts, double thr,
                     double cut);

// Derivative side. Pair records of the gradient lists carry 35 Hermite
// expansions per pair component (gint_pairexp_stl_grad, order raised by 3):
// the five densities, then set 5 + 6 j + s, the derivative s (first centre
// x, y, z, second centre x, y, z) of density j.
//
// Kernel: D holds 25 real blocks as the output of int2e_eri_dirac_kernel
// (block 5 i + j: bra density i against ket density j, [bra component][ket
// component]). Adds to acc[0 .. 5] the ket centre derivatives (ket first
// centre x, y, z, second centre x, y, z) and to acc[6 .. 11] the bra ones
// of sum D (bra | ket). Returns 1 (acc untouched) when screened out, else 0.
int int2e_eri_dirac_grad_kernel(double* acc, const double* D, double cut,
                                const prim_pair_rec* ket, const prim_pair_rec* bra, int nket,
                                int nbra);

// Primitive step: the four complex density blocks (LL|LL, LL|SS, SS|LL,
// SS|SS, laid out as the outputs of int2e_eri_dirac_prim) back to the 25
// real blocks (mat_spinor_block_adjoint), then the kernel.
void int2e_eri_dirac_grad_prim(double* acc, const double* llll, const double* llss,
                               const double* ssll, const double* ssss, const prim_pair_rec* ket,
                               double cut, const prim_pair_rec* bra, int Ld, int Lc, int Lb,
                               int La);

// Transpose of int2e_eri_dirac_contract: density block laid out as its
// output (over the shells of the sides' ranges), pair lists of the 35-set
// kind; adds the quartet's 12 centre
// derivatives (d, c, b, a, each x, y, z) to acc.
void int2e_eri_dirac_grad_decontract(const double* density, double* acc,
                                     const eri_dirac_sides& s, double cut);

// Adds to grad (natoms x 3, significant on the master) the two-electron
// gradient of the record `name` written by int2e_eri_dirac whose item
// values were replaced by two-particle density elements D: the sum over
// items of Re(sum D dI), the items weighted as the writer weighted its
// integrals. Collective; timer "Two-Electron Gradient".
void int2e_eri_dirac_grad(const char* name, const basis_rec* basis, double* grad, double thr);

} // namespace talvero
