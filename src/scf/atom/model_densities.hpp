// Model atomic densities: per element a few s-type Gaussians carrying Z - 1
// electrons, plus one Gaussian of the last electron whose exponent is a
// per-element setting (record "guess_a", key `a` of the group `guess`).
#pragma once

namespace talvero {

struct basis_rec;
struct molecule_rec;
struct ecp_atom_rec;

constexpr int SCF_GUESS_ELEMENTS = 102;
constexpr int SCF_MODEL_MAX_GAUSSIANS = 6; // tabulated Gaussians per element

// Fills a[Z - 1], Z = 1 .. 102, with the built-in exponents (bohr^-2).
void scf_guess_default_exponents(double* a);

// The tabulated Gaussians of element z (clamped to 1 .. 102) with n_c core
// electrons taken off the innermost ones first: writes M exponents and
// weights q (e/pi)^(3/2) (room for 6 each) and returns M (0 for hydrogen).
// An element whose row is not in the table stops the run with a message.
int scf_atom_density_gaussians(double* exponents, double* weights, int z, int n_c);

// Replaces (or adds) the row of element z (2 .. 102) for the rest of this
// process: m = M_z Gaussians, exponents and charges innermost first. Used by
// the tool that fits the table, whose atomic calculations start from a row.
void scf_atom_density_set_row(int z, int m, const double* exponents, const double* charges);

// The model densities of all atoms of the molecule as a basis record with one
// contracted s function per atom (new memory-stack block, the caller's).
// ecp: N entries or null; core electrons are removed only when the first
// entry's kind is positive. a: the 102 exponents of the last electron.
basis_rec* scf_guess_model_density_basis(const molecule_rec* mol, const ecp_atom_rec* ecp,
                                         const double* a);

} // namespace talvero
