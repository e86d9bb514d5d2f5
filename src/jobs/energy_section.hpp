// The "$Energy" result section.
#pragma once

namespace talvero {

// Master only. Null record names leave their items out; number < 0 gives an
// unnumbered section.
void out_write_energy_group(const char* energy, const char* gradient, const char* hessian,
                            const char* dipole, const char* polariz, const char* dipole_deriv,
                            const char* polariz_deriv, const char* dispersion, int natom,
                            const char* tag, int number);

} // namespace talvero
