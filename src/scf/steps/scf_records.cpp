// Occupation cases, rotation-vector layouts and orbital-column transfers of
// the SCF records.
#include "scf/steps/scf_records.hpp"

#include "runtime/scratch_store.hpp"

namespace talvero {

scf_occupation scf_occupation_case(int na, int nb, int restricted) {
  if (restricted == 0) return scf_occupation::unrestricted;
  return na == nb ? scf_occupation::closed_shell : scf_occupation::restricted_open;
}

// For nmo = 5, na = 3, nb = 2 and restricted orbitals the blocks are 1 x 2 at offset 0, 2 x 2 at
// offset 2 and 2 x 1 at offset 6, so the length is 8.
scf_rotation_layout scf_rotation_layout_of(int nmo, int na, int nb, int restricted) {
  scf_rotation_layout r{};
  r.occupation = scf_occupation_case(na, nb, restricted);
  std::int64_t offset = 0;
  // Fills the next entry and places it right behind the previous block. The order of the calls
  // below therefore fixes block numbers as well as offsets, and the step algebra picks blocks by
  // number.
  auto add = [&](int upper_first, int upper_count, int lower_first, int lower_count, int spin) {
    scf_rotation_block& b = r.block[r.nblocks++];
    b.upper_first = upper_first;
    b.upper_count = upper_count;
    b.lower_first = lower_first;
    b.lower_count = lower_count;
    b.offset = offset;
    b.spin = spin;
    // The cast widens the product before it is formed, so a large block does not overflow int.
    offset += static_cast<std::int64_t>(upper_count) * lower_count;
  };
  switch (r.occupation) {
  case scf_occupation::closed_shell:
    add(na, nmo - na, 0, na, 0);
    break;
  case scf_occupation::restricted_open:
    add(nb, na - nb, 0, nb, 0);       // open x closed
    add(na, nmo - na, 0, nb, 0);      // virtual x closed
    add(na, nmo - na, nb, na - nb, 0); // virtual x open
    break;
  case scf_occupation::unrestricted:
    add(na, nmo - na, 0, na, 0);
    add(nb, nmo - nb, 0, nb, 1);
    break;
  }
  r.length = offset;
  return r;
}

std::int64_t scf_rotation_length(int nmo, int na, int nb, int restricted) {
  return scf_rotation_layout_of(nmo, na, nb, restricted).length;
}

void scf_read_columns(const char* rec, double* buf, int n, int first, int count) {
  // An empty range touches neither the record nor buf, so a count of 0 is a valid call.
  if (count <= 0 || n <= 0) return;
  rec_read(rec, scf_column_offset(n, first), buf, 8 * static_cast<std::int64_t>(n) * count);
}

void scf_write_columns(const char* rec, const double* buf, int n, int first, int count) {
  if (count <= 0 || n <= 0) return;
  rec_write(rec, scf_column_offset(n, first), buf, 8 * static_cast<std::int64_t>(n) * count);
}

} // namespace talvero
