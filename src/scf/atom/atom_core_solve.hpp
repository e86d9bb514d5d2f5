// Atomic model Hamiltonian: per angular momentum (or relativistic block) one
// diagonalisation of kinetic energy + nuclear attraction (+ ECP) + the
// Coulomb potential of the element's model density, giving the starting
// radial orbitals of the spherical-atom SCF; and the orbital sign convention.
#pragma once

namespace talvero {

struct shell_set_rec;
struct ecp_atom_rec;

// coef[l] (n_l x n_l, column = orbital) and energy[l] (n_l) receive the
// orbitals, orthonormal in the overlap metric, and their energies ascending,
// for l = 0 .. lmax of S. E: the ECP entry or null (its core electrons lower
// the nuclear charge and leave the model density); rel != 0 selects the
// scalar-relativistic kernels (no ECP matrix then); zeta: Gaussian nuclear
// exponent (0 point nucleus); c: speed of light. A near-linearly dependent
// block of S stops the run with a message.
void scf_atom_core_solve(double* const* coef, double* const* energy, const shell_set_rec* S,
                         const ecp_atom_rec* E, int z, int rel, double zeta, double c);

// Dirac form over the 2 lmax + 1 relativistic blocks (block 0: l = 0; block
// 2l - 1: j = l - 1/2; block 2l: j = l + 1/2; block b has n_((b+1)/2)
// shells); no ECP, neutral model density, no sign convention.
void scf_atom_core_solve_dirac(double* const* coef, double* const* energy, const shell_set_rec* S,
                               int z, double zeta, double c);

// For l = 0 .. ltop the first counts[l] orbitals of coef[l] get the sign that
// makes the largest-magnitude value of r R(r) over 51 radii from 0.005 to 10
// bohr positive (the first such radius decides ties).
void scf_atom_fix_orbital_signs(double* const* coef, const shell_set_rec* S, const int* counts,
                                int ltop);

} // namespace talvero
