// Built-in valence tables by atomic number Z = 0 .. 102: the largest angular
// momentum of the valence shell and the number of valence electrons.
#pragma once

namespace talvero {

// Copy entries 0 .. n into dest (n+1 ints); a negative n copies nothing.
// n must not exceed 102.
void qm_copy_valence_lmax(int* dest, int n);
void qm_copy_valence_electrons(int* dest, int n);

} // namespace talvero
