// Designators of DM parameters for the parametrisation tool: each short text
// (such as "oa:wa:6", the wa value of the oa entry of type 6) is resolved to
// one value slot of the record.
#include "models/dm/dm_fields.hpp"
#include "models/dm/dm_params.hpp"
#include "models/qm_params/fit_param_rec.hpp"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace talvero {

namespace {

// Position of the sub-name among the names, or -1.
int sub_index(const char* sub, std::span<const char* const> names) {
  // The position found is used directly as a value index, so each name list must keep the order of
  // the stored values.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (std::strcmp(sub, names[i]) == 0) return static_cast<int>(i);
  return -1;
}
// Lets callers pass a braced list; the span only refers to that list, which lives until the call
// ends.
int sub_index(const char* sub, std::initializer_list<const char*> names) {
  return sub_index(sub, std::span<const char* const>(names.begin(), names.size()));
}

// The sub-names of the records with sizes, in the order of their values
// (the field names of the table, dm_fields.hpp).
constexpr const char* kSaNames[] = {"a", "r"};
constexpr const char* kUaNames[] = {"u", "v", "a", "b", "o"};
// Each name covers two values, selected by s, so w occupies slots 4 and 5, the ones
// dm_pair_ob_weights squares.
constexpr const char* kObNames[] = {"a", "o", "w"};
constexpr const char* kVaNames[] = {"v", "vs", "a"};
constexpr const char* kVbNames[] = {"u", "ui", "uj", "v", "a", "o"};
constexpr const char* kZbNames[] = {"c", "a", "o"};

// slot points into the caller's record and owns nothing. An id stays -1 when the designator names
// no such type.
struct Resolved {
  double* slot = nullptr;
  int id1 = -1, id2 = -1;
};

// A type id of the record, by its index; false when it has none.
bool type_of(const dmdata_rec* r, int id, int& t) {
  t = dm_type_index(r, id);
  return t >= 0;
}

// Dispatches on the three-character prefix, parses the rest and checks types, ranges and sub-name
// before out is written, so a false return leaves out unchanged.
bool resolve(const char* text, dmdata_rec* r, Resolved& out) {
  // Tested before the length check because this record needs neither a colon nor a type; both ids
  // remain -1.
  if (std::strncmp(text, "ws", 2) == 0) {
    out.slot = &r->ws[0];
    return true;
  }
  if (std::strlen(text) < 3 || text[2] != ':') return false;
  const std::string_view form(text, 3);
  // Room for two characters and the terminator, matching the width 2 in the scan formats; n1 and
  // n2 match width 31 in the same way.
  char sub[3] = {};
  char c = 0;
  int a = 0, b = 0, s = 0, t = 0, u = 0;
  char n1[32] = {}, n2[32] = {};
  if (form == "sa:") {
    if (std::sscanf(text, "sa:%1c:%d", &c, &a) != 2 || !type_of(r, a, t)) return false;
    // %1c stores no terminator, so the letter is made into a string before the comparison.
    const char one[2] = {c, 0};
    const int i = sub_index(one, kSaNames);
    if (i < 0) return false;
    out = {&r->sa[t][i], a, -1};
    return true;
  }
  if (form == "oa:" || form == "ea:" || form == "ua:") {
    if (std::sscanf(text + 3, "%2[^:]:%d", sub, &a) != 2 || !type_of(r, a, t)) return false;
    int i;
    double* base;
    if (form == "oa:") {
      i = sub_index(sub, {"wa", "wc", "b", "a"});
      base = r->oa[t];
    } else if (form == "ea:") {
      i = sub_index(sub, {"e", "eu", "ev", "d2", "w4", "h"});
      base = r->ea[t].v;
    } else {
      i = sub_index(sub, kUaNames);
      base = r->ua[t];
    }
    // The index is checked before it is added to base, so an unknown sub-name never forms a
    // pointer.
    if (i < 0) return false;
    out = {base + i, a, -1};
    return true;
  }
  if (form == "ub:") {
    if (std::sscanf(text + 3, "%2[^:]:%d:%d", sub, &a, &b) != 3 || !type_of(r, a, t) ||
        !type_of(r, b, u))
      return false;
    const int i = sub_index(sub, {"u", "v", "ui", "uj"});
    if (i < 0) return false;
    // Uses the same ordered index as switch_pair in the charge terms, so a and b are not
    // interchangeable.
    out = {&r->ub[t + u * r->nt][i], a, b};
    return true;
  }
  if (form == "va:" || form == "za:") {
    const bool z = form == "za:";
    int k = 0;
    if (std::sscanf(text + 3, "%2[^:]:%d:%d", sub, &k, &a) != 3 || !type_of(r, a, t)) return false;
    if (z ? (k < 0 || k > 3) : (k < 1 || k > 3)) return false;
    const int i = z ? sub_index(sub, {"v", "vs", "y"}) : sub_index(sub, kVaNames);
    if (i < 0) return false;
    // za counts k from 0 with four values per name, va from 1 with three: vs with k = 2 gives slot
    // 4 in va and slot 6 in za.
    out = {z ? &r->za[t][4 * i + k] : &r->va[t][3 * i + k - 1], a, -1};
    return true;
  }
  if (form == "ob:" || form == "eb:") {
    const bool o = form == "ob:";
    int filled;
    if (o) {
      filled = std::sscanf(text + 3, "%1c:%d:%d:%d", &c, &a, &b, &s);
      sub[0] = c;
    } else {
      filled = std::sscanf(text + 3, "%2[^:]:%d:%d:%d", sub, &a, &b, &s);
    }
    // The last number is optional, and leaving it out selects the first of the two values.
    if (filled == 3) s = 0;
    if ((filled != 3 && filled != 4) || s < 0 || s > 1) return false;
    if (!type_of(r, a, t) || !type_of(r, b, u)) return false;
    const int i = o ? sub_index(sub, kObNames) : sub_index(sub, {"c", "a", "o"});
    if (i < 0) return false;
    const int p = dm_pair_index(t, u);
    out = {o ? &r->ob[p][2 * i + s] : &r->eb[p].v[2 * i + s], a, b};
    return true;
  }
  if (form == "vb:" || form == "zb:") {
    const bool z = form == "zb:";
    int k = 0;
    int filled;
    if (z) {
      filled = std::sscanf(text + 3, "%1c:%d:%31[^:]:%31s", &c, &k, n1, n2);
      sub[0] = c;
    } else {
      filled = std::sscanf(text + 3, "%2[^:]:%d:%31[^:]:%31s", sub, &k, n1, n2);
    }
    if (filled != 4) return false;
    if (z ? (k < 0 || k > 3) : (k < 1 || k > 3)) return false;
    // These two records are addressed by type names instead of numeric ids; the ids reported back
    // come from the named entries found here.
    const int i1 = dm_named_type_index(r, n1, 0), i2 = dm_named_type_index(r, n2, 0);
    if (i1 < 0 || i2 < 0) return false;
    const int i = z ? sub_index(sub, kZbNames) : sub_index(sub, kVbNames);
    if (i < 0) return false;
    // The entry is ordered, with the first name running fastest over nb named types.
    const int entry = i1 + i2 * r->nb;
    out = {z ? &r->zb[entry][4 * i + k] : &r->vb[entry][3 * i + k - 1], r->named[i1].id,
           r->named[i2].id};
    return true;
  }
  return false;
}

} // namespace

const DataFieldSpec* dm_designator_field(const char* designator) {
  char text[33] = {};
  std::strncpy(text, designator, 32);
  if (std::strncmp(text, "ws", 2) == 0) return data_table_dmdata.field("ws", "penalty");
  if (std::strlen(text) < 4 || text[2] != ':') return nullptr;
  const std::string record(text, 2);
  char sub[3] = {};
  // These records have one-letter sub-names. Unlike %1c in resolve, the bracket format adds a
  // terminator, so sub can be used as it is.
  const bool one_letter = record == "sa" || record == "ob" || record == "zb";
  if (std::sscanf(text + 3, one_letter ? "%1[a-z]" : "%2[^:]", sub) != 1) return nullptr;
  return data_table_dmdata.field(record.c_str(), sub);
}

// A failure returns -(position + 1), so that a failure of the first
// designator (position 0) is negative and never taken for a count.
int dm_parse_designators(fit_param_rec* entries, dmdata_rec* r, int count) {
  if (count <= 0) return 0;
  for (int e = 0; e < count; ++e) {
    char text[33] = {};
    // Copies the full 32 bytes of the name; the 33rd byte stays zero and ends the text even when
    // the name fills its field.
    std::memcpy(text, entries[e].name, 32);
    Resolved got;
    // Stops at the first failure, so a bad second designator returns -2 while the first entry is
    // already bound.
    if (!resolve(text, r, got)) return -(e + 1);
    fit_param_rec& p = entries[e];
    // The entry keeps a pointer into the record, so r must outlive the entries, and writing
    // through value changes the record itself.
    p.value = got.slot;
    // Each id fills two neighbouring places: a designator with one type a gives a, a and then six
    // times -1.
    const int q[8] = {got.id1, got.id1, got.id2, got.id2, -1, -1, -1, -1};
    std::memcpy(p.q, q, sizeof q);
  }
  return count;
}

} // namespace talvero
