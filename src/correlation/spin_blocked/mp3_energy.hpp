// The spin-blocked MP3 energy: first-order amplitudes T = -R / D, the
// second-order energy <T, R>_w and the third-order energy <T, V T>_w, V T
// the linear doubles terms without the orbital-energy term (MO ladder).
#pragma once

#include "correlation/spin_blocked/residual_builders.hpp"

namespace talvero {

// The density records of a derivative run: the second-order amplitudes Z
// and the one-particle blocks (replicated No x No, Nv x Nv). The pair
// densities are written over the integral records of r: oooo, vovo and
// vvvv, and the vvoo records ("P" = (T + Z2) / 2 with its ring parts).
struct sbcc_mp3_density_records {
  const char *Zvvooaa, *Zvvoobb, *Zvvooab;
  const char *Dooa, *Doob, *Dvva, *Dvvb;
};

// Collective. The master's *e_out = e_ref + E(2) + E(3). The G records of
// r are created and freed here; the Rvvvv records must exist. With density
// set the second-order amplitudes follow and the densities of the energy
// E(2) + E(3) are written (the integral records then hold densities).
void sbcc_mp3_energy(const sbcc_doubles_records& r, const sbcc_counts& n, double e_ref,
                     double* e_out, const sbcc_mp3_density_records* density = nullptr);

} // namespace talvero
