// One-centre terms of an element from its Gaussian functions: the
// shell-averaged one-electron terms within and between its o and v sets and
// the rotational invariants of its one-centre two-electron integrals.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

struct functional_rec;

// Fills every count and value of the one-centre block and prints them
// ("foo:", "fvo:", "fvv:", "goooo:" ... "gvvvv:"). With the element's df
// switch set, functional (then required) adds the exchange-correlation
// terms of the atom's model density.
void nddo_fit_onecentre(const nddo_atom_type_rec& e, nddo_onecentre_rec& one,
                        const functional_rec* functional);

} // namespace talvero
