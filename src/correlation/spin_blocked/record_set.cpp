// The start records of the spin-blocked family and the switches of a run.
#include "correlation/spin_blocked/record_set.hpp"

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/record_names.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

// Both switches start false, and two independent lists turn them on, so a method missing from a
// list keeps that switch off whatever v4 is. Example: ccsd4t with v4 = 0 gets both switches and
// class_set() 3; with v4 = 1 it keeps p_group alone and class_set() 4. mp4sdtq stands only in the
// second list, so v4 has no effect on it.
sbcc_switches sbcc_run_switches(dcc_method method, int v4) {
  using enum dcc_method;
  sbcc_switches s;
  switch (method) {
  case cid: case ccd: case ccd4s: case ccd4st: case ccsd: case ccsd4t: case ccsd4t_1: case ccsd4t_2:
    // Any nonzero v4, negative values included, selects the ladder over MO integrals. A method
    // belongs in this list only if its residual can be built without the vvvv integrals.
    // sbcc_cisd_residual passes ladder = 1 unconditionally, so cisd has to stay out.
    s.stored_ladder = v4 == 0;
    break;
  default:
    break;
  }
  switch (method) {
  case mp4sdtq: case ccd4st: case ccsd4t: case ccsd4t_1: case ccsd4t_2:
    // This choice does not look at v4: the P records are needed with either ladder route.
    s.p_group = true;
    break;
  default:
    break;
  }
  return s;
}

// The list depends on nothing but the two arguments, so equal arguments give the same rows in the
// same order; creation and freeing both rely on that. Rows that end in false are replicated, and
// rows that leave the flag out are distributed. The flag cannot be derived from the counts: with
// No_b = 0 a distributed row such as sb_Rvvoobb also has c = d = 0, just like the replicated
// sb_Fvvb.
std::vector<sbcc_record_entry> sbcc_start_records(const sbcc_dims& d, const sbcc_switches& s) {
  // Fock blocks, energies, diagonals and the integral records of every run.
  std::vector<sbcc_record_entry> r{
      {rec::sb_Fnoa, d.N, d.No_a, 0, 0, 1, false},
      {rec::sb_Fnob, d.N, d.No_b, 0, 0, 1, false},
      {rec::sb_Fnva, d.N, d.Nv_a, 0, 0, 1, false},
      {rec::sb_Fnvb, d.N, d.Nv_b, 0, 0, 1, false},
      {rec::sb_Fooa, d.No_a, d.No_a, 0, 0, 1, false},
      {rec::sb_Foob, d.No_b, d.No_b, 0, 0, 1, false},
      {rec::sb_Fvoa, d.Nv_a, d.No_a, 0, 0, 1, false},
      {rec::sb_Fvob, d.Nv_b, d.No_b, 0, 0, 1, false},
      {rec::sb_Fvva, d.Nv_a, d.Nv_a, 0, 0, 1, false},
      {rec::sb_Fvvb, d.Nv_b, d.Nv_b, 0, 0, 1, false},
      {rec::sb_eoa, 1, d.No_a, 0, 0, 1, false},
      {rec::sb_eob, 1, d.No_b, 0, 0, 1, false},
      {rec::sb_eva, 1, d.Nv_a, 0, 0, 1, false},
      {rec::sb_evb, 1, d.Nv_b, 0, 0, 1, false},
      {rec::sb_doa, 1, d.No_a, 0, 0, 1, false},
      {rec::sb_dob, 1, d.No_b, 0, 0, 1, false},
      {rec::sb_dva, 1, d.Nv_a, 0, 0, 1, false},
      {rec::sb_dvb, 1, d.Nv_b, 0, 0, 1, false},
      {rec::sb_Rnnnoa, d.N, -1, d.N, d.No_a, 1},
      {rec::sb_Rnnnob, d.N, -1, d.N, d.No_b, 1},
      {rec::sb_Rnonoa, d.N, -1, d.No_a, d.No_a, 1},
      {rec::sb_Rnonob, d.N, -1, d.No_b, d.No_b, 1},
      {rec::sb_Rnvnoa, d.N, -1, d.Nv_a, d.No_a, 1},
      {rec::sb_Rnvnob, d.N, -1, d.Nv_b, d.No_b, 1},
      {rec::sb_Rnoooaa, d.N, d.No_a, d.No_a, d.No_a, 1},
      {rec::sb_Rnooobb, d.N, d.No_b, d.No_b, d.No_b, 1},
      {rec::sb_Rnoooab, d.N, d.No_b, d.No_a, d.No_b, 1},
      {rec::sb_Rnoooba, d.N, d.No_a, d.No_b, d.No_a, 1},
      {rec::sb_Rnvooaa, d.N, d.Nv_a, d.No_a, d.No_a, 1},
      {rec::sb_Rnvoobb, d.N, d.Nv_b, d.No_b, d.No_b, 1},
      {rec::sb_Rnvooab, d.N, d.Nv_b, d.No_a, d.No_b, 1},
      {rec::sb_Rnovoaa, d.N, d.Nv_a, d.No_a, d.No_a, 1},
      {rec::sb_Rnovobb, d.N, d.Nv_b, d.No_b, d.No_b, 1},
      {rec::sb_Rnovoab, d.N, d.Nv_a, d.No_b, d.No_b, 1},
      {rec::sb_Rnovoba, d.N, d.Nv_b, d.No_a, d.No_a, 1},
      {rec::sb_Rnvvoaa, d.N, d.Nv_a, d.Nv_a, d.No_a, 1},
      {rec::sb_Rnvvobb, d.N, d.Nv_b, d.Nv_b, d.No_b, 1},
      {rec::sb_Rnvvoab, d.N, d.Nv_b, d.Nv_a, d.No_b, 1},
      {rec::sb_Rnvvoba, d.N, d.Nv_a, d.Nv_b, d.No_a, 1},
      {rec::sb_Rooooaa, d.No_a, d.No_a, d.No_a, d.No_a, 1},
      {rec::sb_Roooobb, d.No_b, d.No_b, d.No_b, d.No_b, 1},
      {rec::sb_Rooooab, d.No_a, d.No_b, d.No_a, d.No_b, 1},
      {rec::sb_Rvoooaa, d.Nv_a, d.No_a, d.No_a, d.No_a, 1},
      {rec::sb_Rvooobb, d.Nv_b, d.No_b, d.No_b, d.No_b, 1},
      {rec::sb_Rvoooab, d.Nv_a, d.No_b, d.No_a, d.No_b, 1},
      {rec::sb_Rvoooba, d.Nv_b, d.No_a, d.No_b, d.No_a, 1},
      {rec::sb_Rvvooaa, d.Nv_a, d.Nv_a, d.No_a, d.No_a, 1},
      {rec::sb_Rvvoobb, d.Nv_b, d.Nv_b, d.No_b, d.No_b, 1},
      {rec::sb_Rvvooab, d.Nv_a, d.Nv_b, d.No_a, d.No_b, 1},
      {rec::sb_Rvvooba, d.Nv_b, d.Nv_a, d.No_b, d.No_a, 1},
      {rec::sb_Rvovoaa, d.Nv_a, d.Nv_a, d.No_a, d.No_a, 1},
      {rec::sb_Rvovobb, d.Nv_b, d.Nv_b, d.No_b, d.No_b, 1},
      {rec::sb_Rvovoab, d.Nv_a, d.Nv_a, d.No_b, d.No_b, 1},
      {rec::sb_Rvovoba, d.Nv_b, d.Nv_b, d.No_a, d.No_a, 1},
      {rec::sb_Rvvvoaa, d.Nv_a, d.Nv_a, d.Nv_a, d.No_a, 1},
      {rec::sb_Rvvvobb, d.Nv_b, d.Nv_b, d.Nv_b, d.No_b, 1},
      {rec::sb_Rvvvoab, d.Nv_a, d.Nv_b, d.Nv_a, d.No_b, 1},
      {rec::sb_Rvvvoba, d.Nv_b, d.Nv_a, d.Nv_b, d.No_a, 1}};
  // The vvvv-type classes, with the ladder formed over MO integrals.
  if (!s.stored_ladder)
    r.insert(r.end(), {
      {rec::sb_Rnnnva, d.N, -1, d.N, d.Nv_a, 1},
      {rec::sb_Rnnnvb, d.N, -1, d.N, d.Nv_b, 1},
      {rec::sb_Rnvnva, d.N, -1, d.Nv_a, d.Nv_a, 1},
      {rec::sb_Rnvnvb, d.N, -1, d.Nv_b, d.Nv_b, 1},
      {rec::sb_Rnvvvaa, d.N, d.Nv_a, d.Nv_a, d.Nv_a, 1},
      {rec::sb_Rnvvvbb, d.N, d.Nv_b, d.Nv_b, d.Nv_b, 1},
      {rec::sb_Rnvvvab, d.N, d.Nv_b, d.Nv_a, d.Nv_b, 1},
      {rec::sb_Rvvvvaa, d.Nv_a, d.Nv_a, d.Nv_a, d.Nv_a, 1},
      {rec::sb_Rvvvvbb, d.Nv_b, d.Nv_b, d.Nv_b, d.Nv_b, 1},
      {rec::sb_Rvvvvab, d.Nv_a, d.Nv_b, d.Nv_a, d.Nv_b, 1}});
  // The density records of the triples words.
  if (s.p_group)
    r.insert(r.end(), {
      {rec::sb_Pvoooaa, d.Nv_a, d.No_a, d.No_a, d.No_a, 1},
      {rec::sb_Pvooobb, d.Nv_b, d.No_b, d.No_b, d.No_b, 1},
      {rec::sb_Pvoooab, d.Nv_a, d.No_b, d.No_a, d.No_b, 1},
      {rec::sb_Pvoooba, d.Nv_b, d.No_a, d.No_b, d.No_a, 1},
      {rec::sb_Pvvooaa, d.Nv_a, d.Nv_a, d.No_a, d.No_a, 1},
      {rec::sb_Pvvoobb, d.Nv_b, d.Nv_b, d.No_b, d.No_b, 1},
      {rec::sb_Pvvooab, d.Nv_a, d.Nv_b, d.No_a, d.No_b, 1},
      {rec::sb_Pvvvoaa, d.Nv_a, d.Nv_a, d.Nv_a, d.No_a, 1},
      {rec::sb_Pvvvobb, d.Nv_b, d.Nv_b, d.Nv_b, d.No_b, 1},
      {rec::sb_Pvvvoab, d.Nv_a, d.Nv_b, d.Nv_a, d.No_b, 1},
      {rec::sb_Pvvvoba, d.Nv_b, d.Nv_a, d.Nv_b, d.No_a, 1}});
  // The AO-pair records of the stored-ladder route.
  if (s.stored_ladder)
    r.insert(r.end(), {
      {rec::sb_Tnnooaa, d.N, d.N, d.No_a, d.No_a, 1},
      {rec::sb_Tnnoobb, d.N, d.N, d.No_b, d.No_b, 1},
      {rec::sb_Tnnooab, d.N, d.N, d.No_a, d.No_b, 1},
      {rec::sb_Znnooaa, d.N, d.N, d.No_a, d.No_a, 1},
      {rec::sb_Znnoobb, d.N, d.N, d.No_b, d.No_b, 1},
      {rec::sb_Znnooab, d.N, d.N, d.No_a, d.No_b, 1},
      {rec::sb_Gnnooaa, d.N, d.N, d.No_a, d.No_a, 1},
      {rec::sb_Gnnoobb, d.N, d.N, d.No_b, d.No_b, 1},
      {rec::sb_Gnnooab, d.N, d.N, d.No_a, d.No_b, 1},
      {rec::sb_Ynnooaa, d.N, d.N, d.No_a, d.No_a, 1},
      {rec::sb_Ynnoobb, d.N, d.N, d.No_b, d.No_b, 1},
      {rec::sb_Ynnooab, d.N, d.N, d.No_a, d.No_b, 1}});
  // Amplitudes, response amplitudes, densities and orbital-response work.
  r.insert(r.end(), {
      {rec::sb_Tvoa, d.Nv_a, d.No_a, 0, 0, 1, false},
      {rec::sb_Tvob, d.Nv_b, d.No_b, 0, 0, 1, false},
      {rec::sb_Tvvooaa, d.Nv_a, d.Nv_a, d.No_a, d.No_a, 1},
      {rec::sb_Tvvoobb, d.Nv_b, d.Nv_b, d.No_b, d.No_b, 1},
      {rec::sb_Tvvooab, d.Nv_a, d.Nv_b, d.No_a, d.No_b, 1},
      {rec::sb_Tvvooba, d.Nv_b, d.Nv_a, d.No_b, d.No_a, 1},
      {rec::sb_Zvoa, d.Nv_a, d.No_a, 0, 0, 1, false},
      {rec::sb_Zvob, d.Nv_b, d.No_b, 0, 0, 1, false},
      {rec::sb_Zvvooaa, d.Nv_a, d.Nv_a, d.No_a, d.No_a, 1},
      {rec::sb_Zvvoobb, d.Nv_b, d.Nv_b, d.No_b, d.No_b, 1},
      {rec::sb_Zvvooab, d.Nv_a, d.Nv_b, d.No_a, d.No_b, 1},
      {rec::sb_Zvvooba, d.Nv_b, d.Nv_a, d.No_b, d.No_a, 1},
      {rec::sb_Dooa, d.No_a, d.No_a, 0, 0, 1, false},
      {rec::sb_Doob, d.No_b, d.No_b, 0, 0, 1, false},
      {rec::sb_Dvoa, d.Nv_a, d.No_a, 0, 0, 1, false},
      {rec::sb_Dvob, d.Nv_b, d.No_b, 0, 0, 1, false},
      {rec::sb_Dvva, d.Nv_a, d.Nv_a, 0, 0, 1, false},
      {rec::sb_Dvvb, d.Nv_b, d.Nv_b, 0, 0, 1, false},
      {rec::sb_Wnoa, d.N, d.N, 0, 0, 1, false},
      {rec::sb_Wnob, d.N, d.N, 0, 0, 1, false},
      {rec::sb_Wvoa, d.Nv_a, d.Nc + d.No_a, 0, 0, 3, false},
      {rec::sb_Wvob, d.Nv_b, d.Nc + d.No_b, 0, 0, 3, false},
      {rec::sb_Xvoa, d.Nv_a, d.Nc + d.No_a, 0, 0, 2, false},
      {rec::sb_Xvob, d.Nv_b, d.Nc + d.No_b, 0, 0, 2, false},
      {rec::sb_Wnna, d.N, -1, 0, 0, 1, false},
      {rec::sb_Wnnb, d.N, -1, 0, 0, 1, false},
      {rec::sb_D0nna, d.N, -1, 0, 0, 1, false},
      {rec::sb_D0nnb, d.N, -1, 0, 0, 1, false},
      {rec::sb_D1nna, d.N, -1, 0, 0, 1, false},
      {rec::sb_D1nnb, d.N, -1, 0, 0, 1, false},
      {rec::sb_F1nna, d.N, -1, 0, 0, 1, false},
      {rec::sb_F1nnb, d.N, -1, 0, 0, 1, false}});
  // Check on the size: 58 common rows at the front and 32 at the end, with either 10 vvvv-type or
  // 12 AO-pair rows between them, and 11 P rows if asked for. With both switches on this gives 58
  // + 11 + 12 + 32 = 113. A row added to a block changes the counts stated in the header.
  return r;
}

// Example with No_b = 0 and No_a = 2: sb_Rvvoobb arrives with c = d = 0 and is created with the
// last counts 1 and 0, so it stays distributed but holds no columns. sb_Rvvooab has c = 2, d = 0
// and passes unchanged, because the test needs both counts to be zero. sb_Fvob is marked
// replicated and also passes unchanged.
void sbcc_create_record(const sbcc_record_entry& e) {
  if (e.distributed && e.c == 0 && e.d == 0) drec_create(e.name, e.a, e.b, 1, 0, e.slots);
  else drec_create(e.name, e.a, e.b, e.c, e.d, e.slots);
}

sbcc_created_records::~sbcc_created_records() {
  // Runs at the end of scope, also when an exception unwinds it. Since the records are collective,
  // all processes have to leave the scope at the same point of their sequence of record calls.
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) rec_free(*it);
}

// The object keeps the pointer and not a copy of the text, so the name has to outlive it; a
// temporary string would leave the destructor with a dangling pointer. The replicated argument is
// the inverse of the distributed field of sbcc_record_entry.
void sbcc_created_records::add(const char* name, int a, int b, int c, int d, int slots,
                               bool replicated) {
  sbcc_create_record({name, a, b, c, d, slots, !replicated});
  // The name is noted only after creation has returned, so a creation that throws leaves nothing
  // for the destructor to free.
  names_.push_back(name);
}

// The returned count is the length of the list, for example 102 with the stored ladder on and no P
// group.
int sbcc_create_start_records(const sbcc_dims& d, const sbcc_switches& s) {
  const auto list = sbcc_start_records(d, s);
  for (const auto& e : list) sbcc_create_record(e);
  return static_cast<int>(list.size());
}

void sbcc_free_start_records(const sbcc_dims& d, const sbcc_switches& s) {
  // The list is built again instead of being remembered, so the switches have to be those used at
  // creation. With stored_ladder flipped, the loop would ask for the 10 vvvv-type names and leave
  // the 12 AO-pair records allocated. The dimensions affect the sizes in the rows but not the
  // names used here.
  const auto list = sbcc_start_records(d, s);
  for (auto it = list.rbegin(); it != list.rend(); ++it) rec_free(it->name);
}

} // namespace talvero
