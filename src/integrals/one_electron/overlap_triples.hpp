// Overlap-type quantities beyond the two-centre matrices: the triple
// overlap of one shell set with the product of two sets on a second centre,
// the integral and first moments of every function of a shell set, and the
// same over a whole basis about the coordinate origin.
#pragma once

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// out (nA nB nC doubles, zeroed first) = integrals of f_A(r - A) f_B(r - B)
// f_C(r - B) for the set SA on A and the sets SB, SC on B; element
// (fA, fB, fC) at (fB nA + fA) nC + fC when order == 1, else at
// (fA nB + fB) nC + fC. Primitive triples with a u |A - B|^2 / (a + u) above
// -ln(threshold) (u = b + c; 50 for threshold <= 0) are skipped. Every L up
// to 9, the two B sets' largest L summed at most 22.
void int1e_shell_triple_block(const double* A, const double* B, const shell_set_rec* SA,
                              const shell_set_rec* SB, const shell_set_rec* SC, double* out,
                              double threshold, int order);

// out: four vectors of set->nf doubles (zeroed first): the integral of each
// function over all space, then its x, y and z first moments about the
// set's own centre.
void int1e_shell_moments_kernel(double* out, const shell_set_rec* set);

// On the master: out (4n doubles): integral of every function of the basis,
// then its x, y and z first moments about the origin. Other processes
// return at once.
void int1e_function_moments(const basis_rec* basis, double* out);

} // namespace talvero
