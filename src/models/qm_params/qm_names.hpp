// Binding of parametrisation names to single values of the QM parameter set.
// A name is the record kind and the integer fields of the line that sets the
// value, joined by ':', then the selector characters where the line carries
// several values (e.g. "fb:1:6:0:1:0:b1", "una:6:u", "ec:1:1:6:ai").
#pragma once

#include "models/qm_params/fit_param_rec.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Binds the first count records in order and sets their ranges. Returns
// count when every name was bound, else -(i + 1) for the first name i that
// cannot be bound (later names are not examined).
int qm_resolve_param_names(fit_param_rec* params, qmdata_rec* set, int count);

// Unordered type pair and entry triple indices; -1 when an element has no
// entry.
int qm_type_pair_index(const qmdata_rec* set, int z1, int z2);
long long qm_entry_triple_index(const qmdata_rec* set, int z1, int z2, int z3);

} // namespace talvero
