// Redundant internal coordinates from the bond graph: bonds, non-linear
// angles, torsions about bonds, out-of-plane torsions, torsions across
// linear chains and linear-bend pairs at linear centres.
#pragma once

namespace talvero {

// Writes the list (room for max_k + 2 records) for the geometry (3N
// doubles, bohr) and returns the number of records; a list longer than
// max_k prints "MaxK=%d" and stops the run.
int ic_generate_coordinates(int* list, const double* coords, const int* Z, int N, int max_k);

// The list for coords whose bond graph also holds the bonds of the geometry
// kept (the start of an optimisation) that are stretched in coords by at
// most a quarter of their kept length: a bond that grows past its length
// limit on the way keeps its coordinate, one that breaks leaves. The
// geometric tests see coords only; kept = coords gives
// ic_generate_coordinates' list.
int ic_generate_coordinates_keeping_bonds(int* list, const double* coords, const double* kept,
                                          const int* Z, int N, int max_k);

// One list valid for two geometries of the same atoms: the union of both
// bond graphs, every geometric test applied to both.
int ic_generate_coordinates_two_structures(int* list, const double* coords1,
                                           const double* coords2, const int* Z, int N,
                                           int max_k);

} // namespace talvero
