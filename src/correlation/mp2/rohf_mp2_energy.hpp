// Second-order energy of a restricted open-shell reference over the
// first-index-transformed integrals of the active alpha occupied orbitals,
// in seven excitation classes: closed orbitals i, j, open orbitals t, u (an
// electron leaving t counts e_t + delta_t, one entering u counts
// e_u - delta_u), virtual orbitals a, b.
#pragma once

namespace talvero {

// Class energies in the printed order: i->a, ij->ab, it->sb, it->ab,
// ij->sb, ij->st, st->ab.
constexpr int kRohfMp2Classes = 7;

// Collective. Slabs of the na_act active alpha occupied orbitals nc ..
// nc+na_act-1 (the first no closed, the rest open) in slab_record;
// coefficients (N x N), orbital energies and shifts (N doubles, read at the
// open orbitals) read on the master. E (7 doubles) is complete on the
// master; returns their sum there.
double mcscf_rohf_mp2_energy(const char* slab_record, const char* coef_record,
                             const char* energy_record, const char* shift_record, double* E,
                             int nc, int na_act, int no, int N);

// Adds the class energies of slab i (0-based among the active alpha
// occupied orbitals) into E. work: (no + ns) N^2 + N (no + ns) + 2 N^2
// doubles.
void mcscf_rohf_mp2_slab_energy(double* E, const double* slab, const double* Cmo, const double* e,
                                const double* delta, int i, int nc, int no, int ns, int N,
                                double* work);

} // namespace talvero
