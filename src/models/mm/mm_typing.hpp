// Atom typing by fragment templates: bonds from the input connectivity or
// from distances, every embedding of every template into the bond graph,
// claims of the owned atoms in template order, type labels and template bond
// orders written into the molecule. Bond lists are CSR over directed bonds
// (offsets[N+1], per-atom counts, partner and order arrays).
#pragma once

#include "models/mm0/mm_fragments.hpp"
#include "molecule/molecule_record.hpp"

#include <vector>

namespace talvero {

// Bonds i > j with |x_i - x_j|^2 <= R^2, R the pair radius of the elements.
// With partner null counts (and fills offsets and counts when given); with
// partner fills the lists over the offsets of the counting pass. Returns the
// number of directed bonds. Each atom's partners come in increasing order
// (the order of the plain all-pairs test), found through a cell list in time
// linear in the atoms.
int mm_distance_bonds(int* partner, int* offsets, int* counts, const int* z,
                      const double* coords, const double* pair_radius, int n);

// The bond graph a template is matched against.
struct mm_bond_graph {
  const int* z;
  const int* counts;
  const int* partner;
  const int* offsets;
  int n;
};

// Every embedding of the template (images of its atoms in template atom
// order, appended to matches); the count, or -1 when the template's own
// neighbour lists do not connect its atoms.
int mm_fragment_embeddings(std::vector<int>& matches, const mm_bond_graph& g,
                           const mm_fragment& fragment);

// Walks count matches of n atoms: a match whose owned atoms are all free
// claims them (number first, first + 1, ...; '+'), one whose owned atoms all
// belong to one match is a repeat ('.'), any other is rejected ('?'). The
// accepted ones are compacted to the front; returns their number.
int mm_claim_matches(int* matches, int* claims, const int* owned, int n, int count, int first,
                     bool verbose);

// The accepted matches of every template in record order.
struct mm_match_set {
  std::vector<int> matches; // images, template after template
  std::vector<int> nmatch;  // accepted matches per template (-1: not connected)
  std::vector<int> claims;  // per atom the global match number, -1 unclaimed
};
mm_match_set mm_match_fragments(const mm_bond_graph& g, const double* coords,
                                const mmfrag_rec& templates, bool verbose);

// Types the molecule (connectivity mode c, see the typing rules): 0 typed
// (and for c < 0 the bonds agree), 1 some atom untyped, 2 (c < 0) the bonds
// differ from the k-lists.
int mm_type_molecule(molecule_rec* mol, const mmfrag_rec& templates, int c, bool verbose);

// Master: types the stored molecule by the stored templates and stores it
// back (c > 0); an untyped atom or differing bonds print " mmtype ?" and
// stop the run.
void mm_assign_types(const char* molecule, const char* templates);

} // namespace talvero
