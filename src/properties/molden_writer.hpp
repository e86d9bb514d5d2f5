// Orbitals in the Molden format on standard output, every line behind a
// caller's tag, for orbital viewers.
#pragma once

namespace talvero {

// Writes the molecule, its basis and the orbitals (all arguments naming
// records). na, nb: alpha and beta electron counts (orbital counts for
// natural orbitals). closed != 0: one set of orbitals (cb and vb unused).
// occupied_only != 0: the coefficient records hold the na (nb) occupied
// orbitals, else nbf per spin. mode > 0: va, vb are orbital energies and
// occupations follow from the counts; 0: va, vb are occupation numbers and
// the energies are 0; < 0: energies 0, occupations from the counts. Master
// only: returns at once on the other processes.
void write_molden(const char* molecule, const char* basis, const char* ca, const char* cb,
                  const char* va, const char* vb, const char* tag, int na, int nb, int closed,
                  int occupied_only, int mode);

} // namespace talvero
