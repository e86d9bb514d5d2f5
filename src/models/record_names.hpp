// Names of the records of the model potentials.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "models/force_fields/mma_pairs.hpp"
#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<mma_data_rec> mma_data{"mma_data"};

} // namespace talvero::rec
