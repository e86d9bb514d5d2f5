// Name resolver of the QM parameter set.
#include "models/qm_params/qm_names.hpp"

#include "models/qm_params/qm_text.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

namespace {

// Turns parameter names into pointers to the doubles they denote inside the parameter record,
// together with the atomic numbers concerned. The resolver passes each name to bind, which looks
// up the kind before the first colon, splits the rest into integers and a selector, checks them
// against the set, and finds the value by element entry or by atom type. The pointers aim into the
// record and its arrays, so these must stay in place while the names are in use. Atomic numbers
// are checked here before they index any table; an element without an entry makes the name fail.
bool valid_z(const qmdata_rec* q, int z) { return z >= 0 && z <= QM_MAX_Z && q->entry_of_z[z] >= 0; }

// Kinds that a name may bind: the per-entry scalars named ea and aeb only,
// the per-L pairs without af2b, no rb, p or k.
bool nameable(const qm_record_kind& k) {
  switch (k.form) {
  case qm_form::scalar: return k.slot == QS_EA || k.slot == QS_AEB;
  case qm_form::per_l_pair: return k.slot != QS_AF2B;
  case qm_form::rb:
  case qm_form::p:
  case qm_form::k: return false;
  default: return true;
  }
}

// The name split at ':' into the kind, integer fields and an optional
// selector.
struct Parsed {
  std::string kind;
  // Atomic numbers first, then L or the list tuple, in written order.
  std::vector<int> ints;
  std::string selector;
};

// Accepts an optional sign and digits only; an empty field, a lone sign or trailing text fails.
bool parse_int(const std::string& w, int& v) {
  if (w.empty()) return false;
  std::size_t i = (w[0] == '-' || w[0] == '+') ? 1 : 0;
  if (i == w.size()) return false;
  for (std::size_t k = i; k < w.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(w[k]))) return false;
  // Six characters, sign included, keep the value within 999999, so atoi cannot overflow.
  if (w.size() > 6) return false;
  v = std::atoi(w.c_str());
  return true;
}

// Splits; ints_wanted integer fields, then a selector when wanted.
bool split(const char* name, int ints_wanted, bool selector, Parsed& p) {
  std::vector<std::string> f;
  std::string cur;
  for (const char* c = name; *c; ++c) {
    if (*c == ':') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(*c);
    }
  }
  f.push_back(cur);
  // The number of fields must match exactly: five integers and a selector need seven parts with
  // the kind, and one more or fewer refuses the name.
  const std::size_t want = 1 + static_cast<std::size_t>(ints_wanted) + (selector ? 1 : 0);
  if (f.size() != want) return false;
  p.kind = f[0];
  p.ints.resize(static_cast<std::size_t>(ints_wanted));
  for (int i = 0; i < ints_wanted; ++i)
    if (!parse_int(f[1 + static_cast<std::size_t>(i)], p.ints[static_cast<std::size_t>(i)])) return false;
  if (selector) {
    p.selector = f.back();
    // Four characters is the longest selector in use, a letter with three digits in triad_value.
    if (p.selector.empty() || p.selector.size() > 4) return false;
  }
  return true;
}

int digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : -1; }

// The names overlap: b0 is the same value as c (d[1]) and b3 the same as o (d[4]); b1 and b2 reach
// d[2] and d[3].
double* radial_value(qm_radial_rec& r, const std::string& s) {
  if (s == "a") return &r.d[0];
  if (s == "c") return &r.d[1];
  if (s == "o") return &r.d[4];
  if (s.size() == 2 && s[0] == 'b' && digit(s[1]) >= 0 && digit(s[1]) <= 3) return &r.d[digit(s[1]) + 1];
  return nullptr;
}

// ai, aj, ak select h[0] to h[2] and oi, oj, ok h[3] to h[5]; all other selectors address the
// array b.
double* triad_value(qm_triad_rec& t, const std::string& s, bool ec) {
  if (s.size() == 2 && (s[0] == 'a' || s[0] == 'o')) {
    const int k = s[1] == 'i' ? 0 : s[1] == 'j' ? 1 : s[1] == 'k' ? 2 : -1;
    if (k < 0) return nullptr;
    return &t.h[(s[0] == 'o' ? 3 : 0) + k];
  }
  int index = -1;
  const char single = ec ? 'b' : 'c';
  if (s.size() == 2 && s[0] == single && digit(s[1]) >= 0) {
    index = digit(s[1]);
  } else if (s.size() == 4 && (s[0] == 'C' || (ec && s[0] == 'c'))) {
    // The three digits combine with strides 1, 5, 10 for C and 1, 3, 9 for c, the latter for ec
    // only: C121 is 1 + 10 + 10 = 21 and c121 is 1 + 6 + 9 = 16. Only the combined index is
    // bounded, so C203, which gives 32, is refused.
    const int n = digit(s[1]), p = digit(s[2]), r = digit(s[3]);
    if (n < 0 || p < 0 || r < 0) return nullptr;
    index = s[0] == 'C' ? n + 5 * p + 10 * r : n + 3 * p + 9 * r;
  }
  return index >= 0 && index < 30 ? &t.b[index] : nullptr;
}

// Position of the tuple in the list, or -1.
int find_tuple(const qmdata_rec* q, int list, const int* t, int width) {
  // The position found is also the index of the value in the array keyed by this list. Bytes are
  // compared as signed, so that a stored 255 matches a written -1.
  const int n = qm_list_count_of(q, list);
  for (int i = 0; i < n; ++i) {
    const qm_list_byte* b = q->list[list] + static_cast<std::size_t>(width) * i;
    bool same = true;
    for (int k = 0; k < width && same; ++k) same = static_cast<signed char>(b[k]) == t[k];
    if (same) return i;
  }
  return -1;
}

// Atomic numbers around z whose entries share z's type (elements without an
// entry are passed over).
void widen(const qmdata_rec* q, int z, int* range) {
  // Grows the range from z in both directions until an entry of another type. If 6 and 8 share a
  // type and 7 has no entry, the range is 6:8; elements of the same type beyond a different one
  // are not covered.
  const int t = q->type_of_entry[q->entry_of_z[z]];
  int lo = z, hi = z;
  for (int y = z - 1; y >= 0; --y) {
    const int e = q->entry_of_z[y];
    if (e < 0) continue;
    if (q->type_of_entry[e] != t) break;
    lo = y;
  }
  for (int y = z + 1; y <= QM_MAX_Z; ++y) {
    const int e = q->entry_of_z[y];
    if (e < 0) continue;
    if (q->type_of_entry[e] != t) break;
    hi = y;
  }
  range[0] = lo;
  range[1] = hi;
}

// Binds one name; null when it cannot be bound. zs receives the atomic
// numbers in the order their ranges are set.
double* bind(const char* name, qmdata_rec* q, std::vector<int>& zs) {
  const std::string n(name);
  // Any name that begins with wK binds the scale, whatever follows. This name, f0 and sd concern
  // no element, so zs stays empty and all ranges stay -1:-1.
  if (n.rfind("wK", 0) == 0) return &q->options.k_scale;
  if (n == "f0") return &q->f0;
  if (n == "sd") return &q->sd;
  const std::size_t colon = n.find(':');
  const qm_record_kind* k = qm_find_record_kind(n.substr(0, colon));
  if (!k || !nameable(*k) || colon == std::string::npos) return nullptr;
  const int width = qm_key_width(k->slot);
  Parsed p;
  // Fills zs only when every number is valid; the list order given here becomes the order of the
  // ranges.
  auto z_ok = [&](std::initializer_list<int> list) {
    for (int z : list)
      if (!valid_z(q, z)) return false;
    zs.assign(list);
    return true;
  };
  auto e = [q](int z) { return q->entry_of_z[z]; };
  auto t = [q](int z) { return q->type_of_entry[q->entry_of_z[z]]; };
  switch (k->form) {
  case qm_form::scalar:
    if (!split(name, 1, false, p) || !z_ok({p.ints[0]})) return nullptr;
    return &qm_doubles(q, k->slot)[e(p.ints[0])];
  case qm_form::una:
  case qm_form::scalar_pair: {
    if (!split(name, 1, true, p) || !z_ok({p.ints[0]})) return nullptr;
    qm_value_pair& v = qm_pairs(q, k->slot)[e(p.ints[0])];
    // The two forms share one storage pair but use other letters: u and v for una, a and c for
    // scalar_pair.
    const char first = k->form == qm_form::una ? 'u' : 'a', second = k->form == qm_form::una ? 'v' : 'c';
    if (p.selector.size() != 1) return nullptr;
    return p.selector[0] == first ? &v.a : p.selector[0] == second ? &v.c : nullptr;
  }
  case qm_form::per_l:
  case qm_form::per_l_pair: {
    const bool pair = k->form == qm_form::per_l_pair;
    if (!split(name, 2, pair, p) || !z_ok({p.ints[0]})) return nullptr;
    const int en = e(p.ints[0]), L = p.ints[1];
    // The highest L comes from the entry's own bound for the kind; the last case takes the smaller
    // of l1 and l2. With l1 = 2 and l2 = 1 it allows L = 0 and 1, and a bound of -1 refuses every
    // L.
    const int bound = k->bound == qm_bound::la   ? q->l1[en]
                      : k->bound == qm_bound::lb ? q->l2[en]
                      : k->bound == qm_bound::lc ? q->l3[en]
                      : (q->l2[en] < 0 ? -1 : std::min(q->l1[en], q->l2[en]));
    if (L < 0 || L > bound) return nullptr;
    if (!pair) return &qm_entry_doubles(q, k->slot)[en][L];
    qm_value_pair& v = qm_entry_pairs(q, k->slot)[en][L];
    return p.selector == "a" ? &v.a : p.selector == "c" ? &v.c : nullptr;
  }
  case qm_form::keyed_entry: {
    if (!split(name, 1 + width, false, p) || !z_ok({p.ints[0]})) return nullptr;
    const int en = e(p.ints[0]);
    // The tuple starts after the atomic number, hence the offset of 1; the two-atom kinds use 2
    // and the three-atom kinds 3.
    const int i = find_tuple(q, qm_key_list(q, k->slot, en, -1), p.ints.data() + 1, width);
    return i < 0 ? nullptr : &qm_entry_doubles(q, k->slot)[en][i];
  }
  case qm_form::unb: {
    if (!split(name, 2, true, p) || !z_ok({p.ints[0], p.ints[1]})) return nullptr;
    // Indexed by entries, first atom fastest, so exchanging the two atomic numbers names another
    // value.
    return radial_value(qm_radials(q, QS_UNB)[e(p.ints[0]) + q->n_entries * e(p.ints[1])], p.selector);
  }
  case qm_form::type_radial: {
    // The table holds one block per unordered type pair, so the name must give the lighter atom
    // first; equal numbers are allowed.
    if (!split(name, 2, true, p) || !z_ok({p.ints[0], p.ints[1]}) || p.ints[0] > p.ints[1]) return nullptr;
    return radial_value(qm_radials(q, k->slot)[qm_packed(t(p.ints[0]), t(p.ints[1]))], p.selector);
  }
  case qm_form::keyed_packed:
  case qm_form::keyed_square: {
    const bool packed = k->form == qm_form::keyed_packed;
    if (!split(name, 2 + width, true, p) || !z_ok({p.ints[0], p.ints[1]})) return nullptr;
    if (packed && p.ints[0] > p.ints[1]) return nullptr;
    const int z1 = p.ints[0], z2 = p.ints[1];
    const int i = find_tuple(q, qm_key_list(q, k->slot, e(z1), e(z2)), p.ints.data() + 2, width);
    if (i < 0) return nullptr;
    // The square table keeps both orders of the types apart, which is why only the packed kinds
    // require ascending atomic numbers.
    const int place = packed ? qm_packed(t(z1), t(z2)) : t(z1) + q->n_types * t(z2);
    return radial_value(qm_pair_blocks(q, k->slot)[place][i], p.selector);
  }
  case qm_form::per_l_radial: {
    if (!split(name, 3, true, p) || !z_ok({p.ints[0], p.ints[1]})) return nullptr;
    const int z1 = p.ints[0], z2 = p.ints[1], L = p.ints[2];
    // L is bounded by the first atom alone.
    if (L < 0 || L > q->l3[e(z1)]) return nullptr;
    return radial_value(qm_pair_blocks(q, k->slot)[t(z1) + q->n_types * t(z2)][L], p.selector);
  }
  case qm_form::ec:
  case qm_form::fc:
  case qm_form::uc: {
    const int nk = k->form == qm_form::ec ? 0 : 4;
    if (!split(name, 3 + nk, true, p)) return nullptr;
    const bool uc = k->form == qm_form::uc;
    // In a uc name the single atom Z is written first and the pair after it; the reordering brings
    // both layouts to pair, then third atom. The pair must be ascending, and a table absent from
    // the set refuses the name.
    const int z1 = uc ? p.ints[1] : p.ints[0], z2 = uc ? p.ints[2] : p.ints[1];
    const int z3 = uc ? p.ints[0] : p.ints[2];
    if (!z_ok({z1, z2, z3}) || z1 > z2 || !q->slot[k->slot]) return nullptr;
    const long long place = qm_entry_triple_index(q, z1, z2, z3);
    if (k->form == qm_form::ec) return triad_value(qm_triads(q)[place], p.selector, true);
    // The uc list depends on the third atom only, the fc list on the pair.
    const int list = uc ? qm_key_list(q, QS_UC, e(z3), -1) : qm_key_list(q, QS_FC, e(z1), e(z2));
    const int i = find_tuple(q, list, p.ints.data() + 3, 4);
    if (i < 0) return nullptr;
    return triad_value(qm_triad_blocks(q, k->slot)[place][i], p.selector, false);
  }
  default: return nullptr;
  }
}

} // namespace

int qm_type_pair_index(const qmdata_rec* q, int z1, int z2) {
  if (!valid_z(q, z1) || !valid_z(q, z2)) return -1;
  return qm_packed(q->type_of_entry[q->entry_of_z[z1]], q->type_of_entry[q->entry_of_z[z2]]);
}

// The third atom's entry runs fastest, with one run of n_entries per packed entry pair. The
// product is formed in 64 bits because it can outgrow an int. Gives -1 if any of the three has no
// entry.
long long qm_entry_triple_index(const qmdata_rec* q, int z1, int z2, int z3) {
  if (!valid_z(q, z1) || !valid_z(q, z2) || !valid_z(q, z3)) return -1;
  return q->entry_of_z[z3] +
         static_cast<long long>(q->n_entries) * qm_packed(q->entry_of_z[z1], q->entry_of_z[z2]);
}

// Stops at the first name that fails and returns its position counted from 1, negated: a failure
// at index 2 gives -3, and index 0 stays distinct from a count of 0. Parameters before it are
// already bound by then.
int qm_resolve_param_names(fit_param_rec* params, qmdata_rec* set, int count) {
  for (int i = 0; i < count; ++i) {
    fit_param_rec& f = params[i];
    // A name fills at most 31 of its 32 bytes: one without its terminator
    // is refused rather than read past its end.
    if (!std::memchr(f.name, '\0', sizeof f.name)) return -(i + 1);
    std::vector<int> zs;
    double* v = bind(f.name, set, zs);
    if (!v) return -(i + 1);
    f.value = v;
    for (int& x : f.q) x = -1;
    // A name with one atomic number keeps exactly that element, for example 6:6, because the
    // one-atom kinds are stored per entry and not per type.
    if (zs.size() == 1) {
      f.q[0] = f.q[1] = zs[0];
    } else {
      // Two or three atomic numbers, in the written order (uc: Z1, Z2, Z).
      for (std::size_t r = 0; r < zs.size() && r < 3; ++r) widen(set, zs[r], f.q + 2 * r);
    }
  }
  return count;
}

} // namespace talvero
