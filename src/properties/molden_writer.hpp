// Orbitals in the Molden format on standard output, every line behind a
// caller's tag, for orbital viewers.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Writes the molecule, its basis and the orbitals (all arguments naming
// records). na, nb: alpha and beta electron counts (orbital counts for
// natural orbitals). closed != 0: one set of orbitals (cb and vb unused).
// occupied_only != 0: the coefficient records hold the na (nb) occupied
// orbitals, else nbf per spin. mode > 0: va, vb are orbital energies and
// occupations follow from the counts; 0: va, vb are occupation numbers and
// the energies are 0; < 0: energies 0, occupations from the counts. Master
// only: returns at once on the other processes.
void write_molden(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> ca, record_name<double> cb,
                  record_name<double> va, record_name<double> vb, const char* tag, int na, int nb, int closed,
                  int occupied_only, int mode);

} // namespace talvero
