// Electron density and electric-field-gradient tensors at the nuclei, from
// the potential of the density (and of the other nuclei) and its first and
// second derivatives there.
#pragma once

namespace talvero {

// Density at the nuclei and traceless field-gradient tensors (principal
// values and axes), printed on the master. mode > 0: total density
// D_alpha + D_beta with the nuclear potential; mode < 0: spin density
// D_alpha - D_beta. four != 0 takes the relativistic potential of the
// density. Collective.
void prop_nuclear_density_efg(const char* molecule, const char* basis, const char* alpha,
                              const char* beta, int mode, int four);

} // namespace talvero
