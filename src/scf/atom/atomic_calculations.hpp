// Atomic calculations: every atom of the molecule solved as a free,
// spherically averaged atom in its own basis functions. The atomic orbitals
// go into the atom's shell set inside "Basis"; with density fitting the
// fitted free-atom densities go to "atomic_d", and "da" = "db" = half of it.
#pragma once

namespace talvero {

struct shell_set_rec;
struct ecp_atom_rec;
struct atom_config_rec;
struct functional_rec;

// Collective. The master solves every atom, stores "Basis" (and with "fit"
// nonzero "atomic_d", "da", "db"); with print != 0 it prints " atomic
// solutions:" and every atom's orbitals. Timer "atomic calculations".
void scf_atomic_calculations(int print);

// One atom. S: its orbital shell set (changed); F: its fit shell set or
// null; E: its ECP entry or null; A: its configuration; d: the fitted-density
// vector from the atom's first fit function, or null; z = |Z| (0: nothing is
// done); c: speed of light; zeta: Gaussian nuclear exponent; functional: a
// private copy that is adapted in place; fitxc, four: as in the records of
// those names. Electrons of an l beyond what the atom's shells of that l
// hold (2(2l + 1) per shell) stop the run with a message.
void scf_atom_solve(shell_set_rec* S, const shell_set_rec* F, const ecp_atom_rec* E,
                    const atom_config_rec* A, double* d, int z, double c, double zeta,
                    functional_rec* functional, int fitxc, int four);

// Electrons per spin of the radial shells of one l: `electrons` of l spread
// over n shells of 2l + 1 components, shell after shell, alpha before beta
// (every shell full but the last, which is high-spin). Returns 0, or -1 when
// the electrons do not fit into the n shells (the counts are then unset).
int scf_atom_shell_electrons(double* alpha, double* beta, int electrons, int l, int n);

// The private functional copy of the atomic SCF: x_scale 1; Hartree-Fock
// (no DFT exchange), the VT2 expansion and the polynomial-expansion
// functionals become B88 exchange without correlation.
void scf_atom_adapt_functional(functional_rec* functional);

} // namespace talvero
