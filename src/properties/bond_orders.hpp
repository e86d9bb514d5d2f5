// Mulliken atomic charges, atomic spin populations and Mayer bond orders of
// the occupied alpha and beta orbitals, or of the density matrices of a
// correlated density.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Collective. Loads "Molecule" and "Basis" on every process (the first two
// arguments and restricted are not used); the master reads the packed
// overlap and the first Na (Nb) columns of the alpha (beta) orbitals,
// accumulates both spins and prints the two tables.
void prop_bond_orders(record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec, record_name<double> overlap_rec,
                      record_name<double> alpha_rec, record_name<double> beta_rec, int Na, int Nb,
                      int restricted);

// The same tables from the packed density matrices of the two spins, each
// multiplied by factor (0.5 gives both spins from the total density of a
// closed shell): the populations of a correlated or multiconfiguration
// density, which no set of occupied orbitals gives. Collective; the master
// reads the records.
void prop_density_bond_orders(record_name<double> overlap_rec, record_name<double> alpha_rec,
                              record_name<double> beta_rec, double factor);

// Master: "Overlap populations" (charge q and spin s per atom) and the
// "Bond orders" rows with the partners whose |B| exceeds threshold. B is the
// packed lower triangle over atoms; z the atomic numbers (labels).
void prop_print_bond_orders(const double* B, const double* q, const double* s, const int* z,
                            int nat, double threshold);

// One spin's contribution from G = S P (dense m x m, column-major): q[a]
// -= sign-independent population, s[a] += sign x population, B(j, l) +=
// 2 sum G(nu, mu) G(mu, nu) over mu of j, nu of l (l < j).
void prop_bond_order_accumulate(const double* G, double* B, double* q, double* s,
                                const int* first_function, int m, double sign, int nat);

} // namespace talvero
