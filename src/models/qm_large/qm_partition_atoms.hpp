// Spatial partition of atoms for distributed work over atom pairs: recursive
// bisection along principal axes into groups of balanced weight, and domain
// centres placed by simulated annealing with each atom assigned to its
// nearest centre. Coordinates are 3 doubles per atom (bohr).
#pragma once

namespace talvero {

// Partitions m atoms into count groups. order_given 0: the atoms 0 .. m-1
// (order is output); 1: the m atoms listed in order (global numbers). On
// return the atoms of group g are order[group_offsets[g] - offset_shift] ...
// up to group_offsets[g + 1] - offset_shift, ascending within a group;
// group_of_atom[a] = first_group + g for every listed atom a (indexed by
// atom, like weights and coordinates); group_offsets has count + 1 entries.
// A segment whose first atom alone outweighs the balanced share gets that
// atom as its first part, so every split makes progress.
void qm_bisect_atoms(int* group_of_atom, int* order, int* group_offsets, const int* weights,
                     const double* coordinates, int m, int count, int order_given, int first_group,
                     int offset_shift);

// Reorders the m listed atoms by ascending projection of their coordinates on
// the principal axis of their spread (stable for equal projections).
void qm_sort_along_principal_axis(int* atoms, const double* coordinates, int m);

// Places count centres (3 doubles each; the start when start_given, else
// random in the atoms' bounding sphere) by simulated annealing of the sum of
// squared distances of the n atoms to their nearest centre, over `steps`
// steps (at least the start evaluation) of length step_length. centres
// receives the best centres, nearest the nearest best centre of each atom
// (the later one on a tie). Returns the best sum.
double qm_anneal_centres(int* nearest, double* centres, const double* coordinates, int n, int count, int steps,
                         double step_length, int start_given);

// Every process anneals with its own random stream (seeded by its process
// number + 1; the master's start centres when start_given); all receive the
// result of the process with the lowest sum (the first on ties) and that sum
// (collective).
double qm_anneal_centres_parallel(int* nearest, double* centres, const double* coordinates, int n, int count,
                                  int steps, double step_length, int start_given);

// Prints the partition as a molecule input group (master only).
void qm_print_partition(const double* coordinates, const int* atomic_numbers, const int* order,
                        const int* group_offsets, int count);

} // namespace talvero
