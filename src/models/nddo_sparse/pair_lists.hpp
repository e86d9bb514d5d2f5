// Atom-pair neighbour lists of the sparse NDDO path, the dealing of atoms to
// processes by estimated work, and the sizes of the distributed slabs.
//
// Layouts of the distributed data (each process holds the atoms it owns, in
// ascending order; F is the first-function table, nf_i = F[i+1] - F[i],
// d_i = nf_i (nf_i + 1) / 2):
// - one-electron slab: per owned atom i and lower neighbour j (list order)
//   an nf_i x nf_j block, element (mu of j, nu of i) at
//   (nu - F[i]) nf_j + (mu - F[j]);
// - near-pair two-electron slab: per owned atom i and lower neighbour j the
//   eight-fold packed supermatrix over the union set (the functions of j,
//   then those of i; only i's when j = i);
// - far-pair two-electron slab: per owned atom i and atom k < i outside its
//   list, a row-major d_i x d_k block over the function pairs (a >= b) of i
//   against those of k.
//
// Every operation is collective and leaves identical results on all
// processes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace talvero {

// Neighbour lists: list i holds the atoms within the cut-off (itself
// included), ascending; its lower part (entries <= i) ends with i.
struct nddo_pair_lists {
  std::vector<int> M;       // entries of each list
  std::vector<int> L;       // entries of each lower part
  std::vector<int> start;   // N + 1 list starts, fixed when the lists are built
  std::vector<int> entries; // list storage; entries past M[i] are 0

  int natom() const { return static_cast<int>(M.size()); }
  const int* list(int i) const { return entries.data() + start[i]; }
  int total() const;
};

// Lists of all atoms within R bohr (distance R included) of the N x 3
// positions xyz; the master's R counts.
nddo_pair_lists nddo_pair_list_build(std::span<const double> xyz, double R);

// Pair estimate of atoms j <= i from their positions and indices; symmetric
// in the two atoms, large for pairs that matter.
using nddo_pair_estimate = std::function<double(const double* xj, const double* xi, int j, int i)>;

// Keeps the pairs whose estimate is not below the threshold (NaN keeps
// too; an atom always keeps its pair with itself). List starts stay; the
// freed tail entries become 0. Returns the new total of entries.
int nddo_pair_list_prune(nddo_pair_lists& lists, std::span<const double> xyz,
                         const nddo_pair_estimate& estimate, double threshold);

// Work estimate per atom for block-sparse products over the pattern:
// sum over lower neighbours j of nf_i nf_j sum_k nf_k^2 over the atoms k in
// both lists.
std::vector<std::int64_t> nddo_pair_list_cost(std::span<const int> F, const nddo_pair_lists& lists);

// Deals n weighted items to the processes: by descending weight (ties in
// item order) to the least loaded process (the lowest rank on ties); weight
// 0 gives owner -1.
std::vector<int> nddo_balance_owners(std::span<const std::int64_t> weight);

// This process's doubles of the one-electron slab; counts (P + 1 entries,
// the last the total) when not null.
std::int64_t nddo_sparse_h_counts(std::vector<std::int64_t>* counts, std::span<const int> F,
                                  const nddo_pair_lists& lists, std::span<const int> owners);
// The same for the near-pair (flag 0) or far-pair (flag 1) slab.
std::int64_t nddo_sparse_v_counts(std::vector<std::int64_t>* counts, std::span<const int> F,
                                  const nddo_pair_lists& lists, std::span<const int> owners,
                                  int flag);

} // namespace talvero
