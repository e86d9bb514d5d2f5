// Atom classes of a reference set of molecules for model parametrisation:
// atoms whose bonded neighbourhoods (up to K bonds, K and the bond radii from
// the "rb" group of standard input) are the same form one class. Value
// groups of sorted values, and type names set from per-atom values.
#pragma once

namespace talvero {

struct molecule_rec;

// Master only. Classes the atoms of the count molecules, checks them against
// the atoms' type names and prints the class table. With a file pattern,
// empty type names get their class names and each molecule is written as a
// "$molecule" group to the pattern with '*' replaced by its name (standard
// output when the pattern has no '*').
void mol_atom_type_classes(molecule_rec* const* molecules, const char* const* names,
                           const char* file_pattern, int count);

// Master only. Classes the atoms as above, checks each molecule's values
// (one per atom) against its charge, splits the classes of each atomic
// number into groups of equal value and prints the class table with values.
void mol_atom_value_classes(molecule_rec* const* molecules, const double* const* values,
                            const char* const* names, int count);

// Sorts order (n entries indexing values) by ascending value, stable; a new
// group starts where two consecutive values differ by at least tolerance;
// each group's entries are then sorted ascending. offsets receives the
// group starts followed by n. Returns the number of groups.
int mol_group_values(const double* values, int* order, int* offsets, int n, double tolerance);

// Master only. Sets every empty type name from the atom's value; with null
// values clears every type name instead.
void mol_charge_labels(molecule_rec* const* molecules, const double* const* values, int count);

// The label of one value in a buffer of width bytes: "0", "%+d" for a whole
// number, "%+d/2" for a half, else fixed point with width - 5 decimals.
void mol_charge_label(char* buffer, int width, double value);

} // namespace talvero
