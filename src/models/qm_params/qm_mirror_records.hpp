// Mirror records of the tables over unordered type pairs. A record of two
// atoms of one type names the shells of the first atom and of the second;
// the model takes the pair with either atom first, so a record and its
// mirror (the same shells with the two atoms' roles exchanged) describe one
// interaction. A set that gives a record without its mirror gets the mirror
// completed as a copy (for a type of one element); a set that gives both
// with other values, or leaves out a mirror in a type of several elements,
// would make the energy depend on the order of the atoms and is refused.
//
// Tables: the one-electron pair records of the "fb" lists (fb, fdb, f2b, so,
// po) and the Coulomb records of the "gb" and "g11b" lists (gb, g22b,
// g11b).
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <string>
#include <vector>

namespace talvero {

// One record the set gave for two atoms of one type: its table, the entries
// and elements of the line, and its index in the table's list.
struct qm_given_pair_record {
  const char* word = "";  // the record's key word
  int slot = -1;
  int e1 = -1, e2 = -1;
  int z1 = 0, z2 = 0;
  int index = -1;
};

// True for the tables whose same-type records have mirrors.
bool qm_has_mirror_records(int slot);

// The index of the mirror of record `index` in the list of slot for the
// entries e1 and e2 (of one type): the same index for a record that is its
// own mirror, -1 when the list holds no mirror or the table has none.
int qm_mirror_record_index(const qmdata_rec* q, int slot, int e1, int e2, int index);

// Completes the missing mirrors of the given records and returns an empty
// text, or the message naming the record and its mirror that make the
// energy depend on atom order (nothing is completed then).
std::string qm_complete_mirror_records(qmdata_rec* q, const std::vector<qm_given_pair_record>& given);

} // namespace talvero
