// The "$Energy" result section.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Master only. Null record names leave their items out; number < 0 gives an
// unnumbered section.
void out_write_energy_group(record_name<double> energy, record_name<double> gradient, record_name<double> hessian,
                            record_name<double> dipole, record_name<double> polariz, record_name<double> dipole_deriv,
                            record_name<double> polariz_deriv, record_name<double> dispersion, int natom,
                            const char* tag, int number);

} // namespace talvero
