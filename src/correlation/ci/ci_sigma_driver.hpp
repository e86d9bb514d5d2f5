// Sigma product and diagonal preconditioner of the level-blocked determinant
// CI on vectors kept in records. Vector v of a record starts at double v*NK
// (NK the dimension of the level space of limit K), its blocks in the order
// of the level tables (ci_strings.hpp). The one-electron record holds the
// packed active h (n(n+1)/2 doubles), the two-electron record the integrals
// (tu|vw) packed twice.
//
// Both are collective: every process calls with the same arguments; only
// the master's records and pointer are used. At most two CI blocks are in
// memory at a time.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

// sigma_v = (H - E_ref) c_v over the active space, written block by block
// into vector v of the sigma record (every block of it, zeros first); E_ref,
// the energy of the reference determinant, is stored through eref on the
// master. The last argument is accepted and ignored.
void corr_dci_sigma_driver(record_name<double> sigma, record_name<double> trial,
                           record_name<double> one_electron, record_name<double> two_electron,
                           double* eref, int v, int na, int nb, int n, int K, int unused);

// Vector v of the target record = vector v of the source record divided,
// determinant by determinant, by the sum of the particle minus hole
// reference Fock diagonals of its excitations; zero on the reference
// determinant.
void corr_dci_precondition(record_name<double> one_electron, record_name<double> two_electron,
                           record_name<double> target, record_name<double> source, int v, int na,
                           int nb, int n, int K);

// Vector v of the target record = vector v of the source record (the
// residual of a root) divided, determinant by determinant, by
// <D|H|D> - E_ref - shift, shift the root's eigenvalue relative to E_ref
// (read on the master); the reference determinant included. A denominator
// smaller than 1e-2 in magnitude is replaced by 1e-2 of its sign.
void corr_dci_precondition_shifted(record_name<double> one_electron,
                                   record_name<double> two_electron, record_name<double> target,
                                   record_name<double> source, int v, double shift, int na,
                                   int nb, int n, int K);

} // namespace talvero
