// Reordering of orbitals so that those resembling a reference set lead.
#pragma once

namespace talvero {

// Moves the k orbitals of the first n columns of the orbital record (m
// rows each) whose projections onto the space of the k reference orbitals
// have the largest squared norms (sum_i ((S R)^T x_j)_i^2; equal norms: the
// lower orbital first) to the front, both groups keeping their incoming
// order; the energies move with their orbitals. Records: overlap packed
// m x m, reference k columns, orbitals, energies. k > n stops the run with
// a message. Collective; the master reads and writes.
void prop_select_orbitals_by_overlap(const char* overlap, const char* reference,
                                     const char* orbitals, const char* energies, int m, int k,
                                     int n);

} // namespace talvero
