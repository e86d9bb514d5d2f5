// Effective-core-potential matrices (local and semi-local terms) and the
// kinetic-energy correction matrix, over the orbital basis.
#pragma once

namespace talvero {

struct basis_rec;
struct ecp_atom_rec;

// Adds the local term of every atom's potential to one packed symmetric
// matrix (master). Collective.
void ecp_local_matrix(double* out, const basis_rec* basis, const ecp_atom_rec* ecp);

// Adds the semi-local term: per_atom 0 sums all atoms into one packed matrix,
// 1 puts atom C's term into packed matrix C. Collective.
void ecp_semilocal_matrix(double* out, const basis_rec* basis, const ecp_atom_rec* ecp,
                          int per_atom);

// Adds 1/2 <grad m| f |grad n> of the kinetic-energy corrections to a packed
// symmetric matrix (master). Collective.
void int1e_kinetic_correction(double* out, const basis_rec* basis, const ecp_atom_rec* ecp,
                              double threshold);

} // namespace talvero
