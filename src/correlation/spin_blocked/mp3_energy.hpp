// The spin-blocked MP3 energy: first-order amplitudes T = -R / D, the
// second-order energy <T, R>_w and the third-order energy <T, V T>_w, V T
// the linear doubles terms without the orbital-energy term (MO ladder).
#pragma once

#include "correlation/spin_blocked/residual_builders.hpp"

namespace talvero {

// Collective. The master's *e_out = e_ref + E(2) + E(3). The G records of
// r are created and freed here; the Rvvvv records must exist.
void sbcc_mp3_energy(const sbcc_doubles_records& r, const sbcc_counts& n, double e_ref,
                     double* e_out);

} // namespace talvero
