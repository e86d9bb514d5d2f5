/*
 * Looks up pair keys, element blocks and parameter addresses in the NDDO record. The atom check
 * and the selector parser both go through nddo_atom_type_of, so they agree on which elements the
 * record holds. The addresses handed out point into the caller's record and stay valid only while
 * that record does.
 */
#include "models/nddo/nddo_data_record.hpp"

#include "molecule/elements.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvero {

int nddo_pair_key_find(const char* name) {
  for (int k = 0; k < NDDO_PAIR_KEYS; ++k)
    if (std::strcmp(nddo_pair_keys[k].name, name) == 0) return k;
  return -1;
}

const nddo_atom_type_rec* nddo_atom_type_of(const nddo_data_rec* data, int Z) {
  // The range test must come first because Z indexes type_of_Z, which has 55 entries (0 to 54).
  if (Z < 1 || Z > NDDO_MAX_Z) return nullptr;
  const int t = data->type_of_Z[Z];
  if (t < 0 || t >= data->ntypes) return nullptr;
  return &data->atom_type[t];
}

void nddo_check_atom_types(const nddo_data_rec* data, const int* Z, int natom) {
  for (int a = 0; a < natom; ++a) {
    if (nddo_atom_type_of(data, Z[a])) continue;
    if (run_state.master) {
      std::printf("\n atom %d: element %s (Z=%d) has no NDDO parameters in the data file\n", a + 1,
                  mol_element_symbol(Z[a]), Z[a]);
      std::fflush(stdout);
    }
    run_stop_all();
  }
}

int nddo_select_parameters(nddo_data_rec* data, const char* const* selectors, int count,
                           double** addresses) {
  int found = 0;
  // Two selectors may name one parameter; its address is kept once, so addresses needs room for at
  // most count entries.
  auto add = [&](double* p) {
    for (int i = 0; i < found; ++i)
      if (addresses[i] == p) return;
    addresses[found++] = p;
  };
  for (int s = 0; s < count; ++s) {
    const char* text = selectors[s];
    char* end = nullptr;
    // strtol stops at the first character that is not part of the number: "2:1aqq" gives k = 2, l
    // = 1 and leaves end at "aqq"; "1e0" gives k = 1 and leaves "e0".
    const long k = std::strtol(text, &end, 10);
    long l = -1;
    if (*end == ':') l = std::strtol(end + 1, &end, 10);
    const bool pair = l >= 0;
    if (k < 1 || k > NDDO_MAX_TYPES || (pair && (l < 1 || l > NDDO_MAX_TYPES))) return -s;
    const nddo_atom_type_rec* element = nddo_atom_type_of(data, static_cast<int>(k));
    if (!element || element->bf < 0) return -s;
    if (!pair) {
      if (std::strcmp(end, "e0") == 0)
        add(&data->atom_type[data->type_of_Z[k]].E0);
      continue;
    }
    // Pair numbers are type numbers counted from 1.
    if (k > data->ntypes || l > data->ntypes) return -s;
    nddo_pair_rec& p = data->pair[nddo_pair_index(static_cast<int>(k) - 1, static_cast<int>(l) - 1)];
    if (std::strcmp(end, "aqq") == 0) add(&p.eij.a);
    else if (std::strcmp(end, "cqq") == 0) add(&p.eij.c[0]);
  }
  return found;
}

} // namespace talvero
