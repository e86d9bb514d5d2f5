// Names of the records of the model potentials.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "models/force_fields/mma_pairs.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<mma_data_rec> mma_data{"mma_data"};
// The bond-model parameter record, stored by the "$bmdata" group loader.
inline constexpr record_name<mixed_layout> bmdata{"bmdata"};
// The NDDO parameters of the selected elements, written by the data-file reader.
inline constexpr record_name<nddo_data_rec> nddo_data{"nddo_data"};

} // namespace talvero::rec
