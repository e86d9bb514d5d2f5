// Names of the records of the exchange-correlation layer.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<functional_rec> functional{"functional"};

} // namespace talvero::rec
