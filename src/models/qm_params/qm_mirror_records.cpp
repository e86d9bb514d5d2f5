// Completion and check of the mirror records of same-type atom pairs.
#include "models/qm_params/qm_mirror_records.hpp"

#include "models/qm_params/qm_text.hpp"

#include <array>
#include <cstdio>

namespace talvero {

namespace {

// Tuples of at most 7 small signed numbers, as the lists store them.
using tuple7 = std::array<int, 7>;

tuple7 tuple_of(const qmdata_rec* q, int list, int width, int index) {
  tuple7 t{};
  const qm_list_byte* b = q->list[list] + static_cast<std::size_t>(width) * static_cast<std::size_t>(index);
  for (int k = 0; k < width; ++k) t[static_cast<std::size_t>(k)] = static_cast<signed char>(b[k]);
  return t;
}

int index_of(const qmdata_rec* q, int list, int width, const tuple7& t) {
  const int n = qm_list_count_of(q, list);
  for (int i = 0; i < n; ++i)
    if (tuple_of(q, list, width, i) == t) return i;
  return -1;
}

// The tuple with the two atoms' roles exchanged: (l2 l1 m) of the "fb"
// lists becomes (l1 l2 m); (l4 l3 l2 l1 kb ka m) of the two-centre lists
// (l1 l2 on the first atom, l3 l4 on the second, ka and kb their orders)
// becomes (l2 l1 l4 l3 ka kb m).
tuple7 mirror_of(const tuple7& t, int width) {
  if (width == 3) return {t[1], t[0], t[2], 0, 0, 0, 0};
  return {t[2], t[3], t[0], t[1], t[5], t[4], t[6]};
}

bool same_record(const qm_radial_rec& a, const qm_radial_rec& b) {
  for (int k = 0; k < 5; ++k)
    if (a.d[k] != b.d[k]) return false;
  return a.form == b.form && a.marks == b.marks;
}

int elements_of_type(const qmdata_rec* q, int type) {
  int count = 0;
  for (int z = 0; z <= QM_MAX_Z; ++z)
    if (q->entry_of_z[z] >= 0 && q->type_of_entry[q->entry_of_z[z]] == type) ++count;
  return count;
}

std::string written(const char* word, int z1, int z2, const tuple7& t, int width) {
  std::string s = std::string(word) + " " + std::to_string(z1) + " " + std::to_string(z2);
  for (int k = 0; k < width; ++k) s += " " + std::to_string(t[static_cast<std::size_t>(k)]);
  return s;
}

} // namespace

bool qm_has_mirror_records(int slot) {
  switch (slot) {
  case QS_FB: case QS_FDB: case QS_F2B: case QS_SO: case QS_PO: case QS_GB: case QS_G22B: case QS_G11B:
    return true;
  default:
    return false;
  }
}

int qm_mirror_record_index(const qmdata_rec* q, int slot, int e1, int e2, int index) {
  if (!qm_has_mirror_records(slot)) return -1;
  const int list = qm_key_list(q, slot, e1, e2);
  const int width = qm_key_width(slot);
  return index_of(q, list, width, mirror_of(tuple_of(q, list, width, index), width));
}

std::string qm_complete_mirror_records(qmdata_rec* q, const std::vector<qm_given_pair_record>& given) {
  struct completion {
    qm_radial_rec* to;
    const qm_radial_rec* from;
  };
  std::vector<completion> todo;
  for (const qm_given_pair_record& g : given) {
    const int list = qm_key_list(q, g.slot, g.e1, g.e2);
    const int width = qm_key_width(g.slot);
    const tuple7 t = tuple_of(q, list, width, g.index), m = mirror_of(t, width);
    const int mi = qm_mirror_record_index(q, g.slot, g.e1, g.e2, g.index);
    if (mi < 0 || mi == g.index) continue;  // no mirror in the list, or its own
    const int type = q->type_of_entry[g.e1];
    qm_radial_rec* block = qm_pair_blocks(q, g.slot)[qm_packed(type, type)];
    const qm_given_pair_record* other = nullptr;
    for (const qm_given_pair_record& h : given)
      if (h.slot == g.slot && q->type_of_entry[h.e1] == type && h.index == mi) other = &h;
    if (!other) {
      // A type of several elements keeps one table for all its element
      // pairs: a copy would change the pairs of two of its elements, whose
      // lighter atom comes first.
      if (elements_of_type(q, type) > 1)
        return "\"" + written(g.word, g.z1, g.z2, t, width) + "\" has no mirror \"" +
               written(g.word, g.z1, g.z2, m, width) +
               "\": two atoms of one element would interact by the order of the atoms, and the table of a type of "
               "several elements cannot be completed (give the mirror)";
      todo.push_back({&block[mi], &block[g.index]});
      continue;
    }
    if (!same_record(block[mi], block[g.index]))
      return "\"" + written(g.word, g.z1, g.z2, t, width) + "\" and its mirror \"" +
             written(other->word, other->z1, other->z2, m, width) +
             "\" differ: two atoms of one type would interact by the order of the atoms (give the two records "
             "the same values, or only one of them)";
  }
  for (const completion& c : todo) *c.to = *c.from;
  return {};
}

} // namespace talvero
