// The records of the spin-blocked family: the dimensions of a run, the
// switches its method and the `v4` setting fix, and the start records the
// driver creates (in this order) and frees (in the reverse order).
//
// Orbital columns of "Ca" ("Cb"): Nc core, then No_a (No_b) active occupied,
// then Nv_a (Nv_b) virtual; N = Nc + No_a + Nv_a = Nc + No_b + Nv_b. Pair
// records follow correlation/spin_blocked/record_operations.hpp: a record
// "ci.Xvvooxy" has the virtual index of spin x fastest, then that of spin y,
// the occupied index of spin x, and the dealt occupied index of spin y.
#pragma once

#include <vector>

#include "methods/method_table.hpp"

namespace talvero {

struct sbcc_dims {
  int N, Nc, No_a, No_b, Nv_a, Nv_b;
};

// Fixed for a run. stored_ladder: the particle-particle ladder comes from
// the stored AO integrals through the AO-pair records (no vvvv-type records,
// integral class set 3); p_group: the density records of the triples words.
struct sbcc_switches {
  bool stored_ladder = false;
  bool p_group = false;
  int class_set() const { return stored_ladder ? 3 : 4; }
};

// The switches of a method of the family with the given `v4` setting: the
// stored ladder for v4 = 0 and the CID, CCD and CCSD-based methods (never
// for MP3 and CISD), the P group for MP4SDTQ, CCD4ST and the CCSD4T words.
sbcc_switches sbcc_run_switches(dcc_method method, int v4);

// One start record: its name and the five creation arguments of drec_create.
struct sbcc_record_entry {
  const char* name;
  int a, b, c, d, slots;
  bool distributed = true;
};

// Collective: creates a record of the family. A distributed record whose
// two last counts are both zero (dealt over an empty occupied space, such as
// the beta one of a two-electron triplet) is created empty on every process
// rather than as the replicated record drec_create makes of those counts.
void sbcc_create_record(const sbcc_record_entry& e);

// Collective: records of the family created in order by add and freed in
// the reverse order at the end of scope.
class sbcc_created_records {
public:
  sbcc_created_records() = default;
  sbcc_created_records(const sbcc_created_records&) = delete;
  sbcc_created_records& operator=(const sbcc_created_records&) = delete;
  ~sbcc_created_records();
  // Distributed (pair) records; replicated ones have c = d = 0 and
  // replicated set.
  void add(const char* name, int a, int b, int c, int d, int slots = 1, bool replicated = false);

private:
  std::vector<const char*> names_;
};

// The start records of a run in creation order: 100 with the stored ladder
// off and no P group, 102 with it on (the 12 AO-pair records take the place
// of the 10 records of the vvvv-type classes), 11 more with the P group.
std::vector<sbcc_record_entry> sbcc_start_records(const sbcc_dims& d, const sbcc_switches& s);

// Collective: creates the start records in order; returns their count.
int sbcc_create_start_records(const sbcc_dims& d, const sbcc_switches& s);
// Collective: frees them in the exact reverse order of creation.
void sbcc_free_start_records(const sbcc_dims& d, const sbcc_switches& s);

} // namespace talvero
