/*
 * Builds the function layout of a molecule as running sums of the o and v counts of its atoms. The
 * atom check runs first because the loop uses type_of_Z as an index without a test. The layout
 * keeps pointers into the record, which must outlive it.
 */
#include "models/nddo/nddo_functions.hpp"

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

nddo_function_layout nddo_layout(const nddo_data_rec* data, const int* Z, int natom) {
  nddo_check_atom_types(data, Z, natom);
  nddo_function_layout f;
  f.natom = natom;
  f.first_o.assign(static_cast<std::size_t>(natom) + 1, 0);
  f.first_v.assign(static_cast<std::size_t>(natom) + 1, 0);
  for (int a = 0; a < natom; ++a) {
    const int t = data->type_of_Z[Z[a]];
    const nddo_atom_type_rec* e = &data->atom_type[t];
    f.type.push_back(t);
    f.element.push_back(e);
    // Atoms with no = 4, 1, 1 give first_o = 0, 4, 5, 6; the extra last entry is the total n_o =
    // 6.
    f.first_o[static_cast<std::size_t>(a) + 1] = f.first_o[static_cast<std::size_t>(a)] + e->no;
    f.first_v[static_cast<std::size_t>(a) + 1] = f.first_v[static_cast<std::size_t>(a)] + e->nv;
  }
  f.n_o = f.first_o.back();
  f.n_v = f.first_v.back();
  return f;
}

} // namespace talvero
