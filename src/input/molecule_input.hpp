// The molecule of the input: the molecule group read into a new record,
// periodic cells replicated, electrons counted, the geometry oriented and
// symmetrised, and the report lines.
#pragma once

namespace talvero {

struct molecule_rec;

// Master: returns a new record on the memory stack, or null when the input
// holds no such group. An empty file name means standard input; occurrence
// counts from 1. print enables the report lines.
molecule_rec* mol_read_input(const char* file, const char* group, int occurrence, int print);

} // namespace talvero
