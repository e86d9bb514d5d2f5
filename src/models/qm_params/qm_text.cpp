// Record kinds of the "qmdata" text and their key lists.
#include "models/qm_params/qm_text.hpp"


namespace talvero {

namespace {

using F = qm_form;
using B = qm_bound;

// Ties each keyword of the parameter text to the shape of its line, the slot its values live in
// and the L bound of the per-L kinds. A lookup by word yields a row; its slot then selects a key
// list from the entries' L codes and the number of integers per tuple in that list. The writer
// follows this path for its keyed lines, so a row, its key-list case and its width have to agree.
// The rows p, f0 and sd carry slot -1 because those values sit in plain members of the set.
constexpr qm_record_kind KINDS[] = {
    {"ea", F::scalar, QS_EA, B::la, "ea"},
    {"aeb", F::scalar, QS_AEB, B::la, "ea"},
    {"r0", F::scalar, QS_R0, B::la, "ea"},
    {"ra", F::scalar, QS_RA, B::la, "ea"},
    {"una", F::una, QS_UNA, B::la, "da"},
    {"aunb", F::scalar_pair, QS_AUNB, B::la, "ba"},
    {"asdb", F::scalar_pair, QS_ASDB, B::la, "ba"},
    {"bub", F::scalar_pair, QS_BUB, B::la, "ba"},
    {"bu1b", F::scalar_pair, QS_BU1B, B::la, "ba"},
    {"bu2b", F::scalar_pair, QS_BU2B, B::la, "ba"},
    {"beo", F::scalar_pair, QS_BEO, B::la, "ba"},
    {"bvb", F::scalar_pair, QS_BVB, B::la, "ba"},
    {"fa", F::per_l, QS_FA, B::la, "fa"},
    {"fda", F::per_l, QS_FDA, B::la, "fa"},
    {"aff", F::per_l, QS_AFF, B::la, "fa"},
    {"agb", F::per_l, QS_AGB, B::la, "fa"},
    {"ag0b", F::per_l, QS_AG0B, B::la, "fa"},
    {"f2a", F::per_l, QS_F2A, B::lb, "fa"},
    {"ag1b", F::per_l, QS_AG1B, B::lb, "fa"},
    {"f1a", F::per_l, QS_F1A, B::lab_min, "fa"},
    {"cf", F::per_l, QS_CF, B::lc, "fa"},
    {"cu", F::per_l, QS_CU, B::lc, "fa"},
    {"ce", F::per_l, QS_CE, B::lc, "fa"},
    {"aub", F::per_l_pair, QS_AUB, B::la, "ab"},
    {"afb", F::per_l_pair, QS_AFB, B::la, "ab"},
    {"afdb", F::per_l_pair, QS_AFDB, B::la, "ab"},
    {"au0b", F::per_l_pair, QS_AU0B, B::la, "ab"},
    {"af0b", F::per_l_pair, QS_AF0B, B::la, "ab"},
    {"afo", F::per_l_pair, QS_AFO, B::la, "ab"},
    {"avb", F::per_l_pair, QS_AVB, B::la, "ab"},
    {"ayb", F::per_l_pair, QS_AYB, B::la, "ab"},
    {"byb", F::per_l_pair, QS_BYB, B::la, "ab"},
    {"ag6", F::per_l_pair, QS_AG6, B::la, "ab"},
    {"au1b", F::per_l_pair, QS_AU1B, B::lb, "ab"},
    {"au2b", F::per_l_pair, QS_AU2B, B::lb, "ab"},
    {"af1b", F::per_l_pair, QS_AF1B, B::lb, "ab"},
    {"af2b", F::per_l_pair, QS_AF2B, B::lb, "ab"},
    {"aeo", F::per_l_pair, QS_AEO, B::lc, "ab"},
    {"aof", F::per_l_pair, QS_AOF, B::lc, "ab"},
    {"ga", F::keyed_entry, QS_GA, B::la, "ga"},
    {"za", F::keyed_entry, QS_ZA, B::la, "ga"},
    {"g22a", F::keyed_entry, QS_G22A, B::la, "g22a"},
    {"g20a", F::keyed_entry, QS_G20A, B::la, "g20a"},
    {"g10a", F::keyed_entry, QS_G10A, B::la, "g10a"},
    {"z10a", F::keyed_entry, QS_Z10A, B::la, "g10a"},
    {"g12a", F::keyed_entry, QS_G12A, B::la, "g12a"},
    {"g11a", F::keyed_entry, QS_G11A, B::la, "g11a"},
    {"ha", F::keyed_entry, QS_HA, B::la, "ha"},
    {"qa", F::keyed_entry, QS_QA, B::la, "qa"},
    {"q2a", F::keyed_entry, QS_Q2A, B::la, "q2a"},
    {"q1a", F::keyed_entry, QS_Q1A, B::la, "q1a"},
    {"rb", F::rb, QS_RB, B::la, "rb"},
    {"unb", F::unb, QS_UNB, B::la, "db"},
    {"eb", F::type_radial, QS_EB, B::la, "eb"},
    {"sdb", F::type_radial, QS_SDB, B::la, "eb"},
    {"fb", F::keyed_packed, QS_FB, B::la, "fb"},
    {"fdb", F::keyed_packed, QS_FDB, B::la, "fb"},
    {"f2b", F::keyed_packed, QS_F2B, B::la, "fb"},
    {"so", F::keyed_packed, QS_SO, B::la, "fb"},
    {"po", F::keyed_packed, QS_PO, B::la, "fb"},
    {"f1b", F::keyed_square, QS_F1B, B::la, "f1b"},
    {"fs", F::keyed_square, QS_FS, B::la, "f1b"},
    {"fo", F::keyed_square, QS_FO, B::la, "f1b"},
    {"us", F::keyed_square, QS_US, B::la, "f1b"},
    {"ub", F::keyed_square, QS_UB, B::la, "ub"},
    {"u2b", F::keyed_square, QS_U2B, B::la, "ub"},
    {"u1b", F::keyed_square, QS_U1B, B::la, "u1b"},
    {"fu", F::keyed_square, QS_FU, B::la, "u1b"},
    {"uo", F::keyed_square, QS_UO, B::la, "u1b"},
    {"eo", F::per_l_radial, QS_EO, B::lc, "eo"},
    {"es", F::per_l_radial, QS_ES, B::lc, "eo"},
    {"gb", F::keyed_packed, QS_GB, B::la, "gb"},
    {"g22b", F::keyed_packed, QS_G22B, B::la, "gb"},
    {"g20b", F::keyed_square, QS_G20B, B::la, "g20b"},
    {"g10b", F::keyed_square, QS_G10B, B::la, "g10b"},
    {"g12b", F::keyed_square, QS_G12B, B::la, "g10b"},
    {"g11b", F::keyed_packed, QS_G11B, B::la, "g11b"},
    {"vb", F::keyed_square, QS_VB, B::la, "vb"},
    {"yb", F::keyed_square, QS_YB, B::la, "yb"},
    {"wb", F::keyed_packed, QS_WB, B::la, "wb"},
    {"ec", F::ec, QS_EC, B::la, "ec"},
    {"fc", F::fc, QS_FC, B::la, "fc"},
    {"uc", F::uc, QS_UC, B::la, "uc"},
    {"p", F::p, -1, B::la, "p"},
    {"f0", F::f0, -1, B::la, "f0"},
    {"sd", F::sd, -1, B::la, "sd"},
    {"k", F::k, QS_KROWS, B::la, "k"},
};

} // namespace

// Scans the table in order and compares whole words, so "f" or "fbx" does not match "fb". The
// pointer refers to the static table and stays valid for the whole run.
const qm_record_kind* qm_find_record_kind(std::string_view word) {
  for (const auto& k : KINDS)
    if (word == k.word) return &k;
  return nullptr;
}

// Each case passes a base number and the L codes that pick one list from that base on. The bases
// lie 4 apart for one code, 16 for two, 64 for three and 256 for four, which leaves room for codes
// 0 to 3: 112 with two codes is followed by 128, that with three by 192, and that with four by
// 448. A new family needs a range that overlaps none of these.
int qm_key_list(const qmdata_rec* q, int slot, int e1, int e2) {
  const int a1 = q->l1[e1], b1 = q->l2[e1], c1 = q->l3[e1];
  // A negative e2 means there is no second entry. Its codes become -1 without indexing the arrays,
  // so per-entry kinds can pass -1 here.
  const int a2 = e2 >= 0 ? q->l1[e2] : -1, b2 = e2 >= 0 ? q->l2[e2] : -1;
  const int c2 = e2 >= 0 ? q->l3[e2] : -1;
  switch (slot) {
  case QS_GA: case QS_ZA: return qm_list_number(0, a1);
  // Shares base 0 with the case above but passes the second set's code, so both kinds draw on the
  // same group of lists.
  case QS_G22A: return qm_list_number(0, b1);
  case QS_G20A: return qm_list_number(4, b1, a1);
  case QS_G10A: case QS_Z10A: return qm_list_number(20, b1, a1);
  case QS_G12A: return qm_list_number(36, b1, a1);
  case QS_G11A: return qm_list_number(52, b1, a1);
  case QS_HA: return qm_list_number(68, a1);
  case QS_QA: return qm_list_number(88, a1);
  case QS_Q2A: return qm_list_number(88, b1);
  case QS_Q1A: return qm_list_number(92, b1, a1);
  case QS_FB: case QS_FDB: return qm_list_number(72, a1, a2);
  case QS_F2B: return qm_list_number(72, b1, b2);
  case QS_SO: case QS_PO: return qm_list_number(72, c1, c2);
  case QS_F1B: return qm_list_number(72, b1, a2);
  case QS_FS: case QS_FO: case QS_US: return qm_list_number(72, a1, c2);
  // Depends on the first entry alone although the kind has two centres. Swapping e1 and e2 can
  // therefore give another list, and callers must keep the order of the line's elements.
  case QS_UB: return qm_list_number(88, a1);
  case QS_U2B: return qm_list_number(88, b1);
  case QS_U1B: return qm_list_number(92, b1, a1);
  // Same base as the case above with the codes of other sets; the order of the arguments matters,
  // as it decides which list is taken.
  case QS_FU: case QS_UO: return qm_list_number(92, a1, c1);
  case QS_GB: return qm_list_number(112, a1, a2);
  case QS_G22B: return qm_list_number(112, b1, b2);
  case QS_G20B: return qm_list_number(112, b1, a2);
  case QS_G10B: return qm_list_number(128, b1, a1, a2);
  case QS_G12B: return qm_list_number(128, b1, a1, b2);
  case QS_G11B: return qm_list_number(192, b1, a1, b2, a2);
  case QS_VB: return qm_list_number(108, a1);
  case QS_YB: return qm_list_number(448, a1, a2);
  case QS_WB: return qm_list_number(464, a1, a2);
  case QS_FC: return qm_list_number(480, a1, a2);
  case QS_UC: return qm_list_number(496, a1);
  default: return -1;
  }
}

// The width is also the stride through a list: tuple i starts at byte width * i, so tuple 2 of a
// 7-wide list starts at byte 14. A wrong width would misread every tuple after the first. Kinds
// that share a list must have the same width.
int qm_key_width(int slot) {
  switch (slot) {
  case QS_GA: case QS_ZA: case QS_G22A: case QS_G20A: case QS_G10A: case QS_Z10A: case QS_G12A:
  case QS_G11A:
    return 5;
  case QS_HA: return 9;
  case QS_GB: case QS_G22B: case QS_G20B: case QS_G10B: case QS_G12B: case QS_G11B: case QS_VB:
  case QS_YB: case QS_WB:
    return 7;
  case QS_FC: case QS_UC: return 4;
  // Covers the keyed kinds with three integers, such as QS_FB, QS_UB and QS_QA, and also slots
  // that have no tuple; it is no test for a keyed slot.
  default: return 3;
  }
}

// A negative value marks a pair that was not set, so an explicit 0 is kept. The writer's rb lines
// are compared with the same rule, and the two must change together.
void qm_default_pair_radii(double* rb, const double* ra, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double& v = rb[qm_packed(i, j)];
      // With entry values 1.2 and 1.6 an unset pair becomes 1.4; with 1.2 and 0 it becomes 0. On
      // the diagonal the mean is the entry's own value.
      if (v < 0) v = (ra[i] > 0 && ra[j] > 0) ? (ra[i] + ra[j]) * 0.5 : 0.0;
    }
}

} // namespace talvero
