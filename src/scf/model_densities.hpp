// Model atomic densities: per-element exponents of the last electron of the
// model density (record "guess_a", key `a` of the group `guess`).
#pragma once

namespace talvero {

constexpr int SCF_GUESS_ELEMENTS = 102;

// Fills a[Z - 1], Z = 1 .. 102, with the built-in exponents (bohr^-2).
void scf_guess_default_exponents(double* a);

} // namespace talvero
