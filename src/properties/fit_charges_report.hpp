// Charges carried by the s functions of the fitted densities.
#pragma once

namespace talvero {

// Master: loads "Molecule" and the fit basis "Basis2", reads the fit
// coefficients "da", "db" and "atomic_d" and prints, per atom and per s fit
// function, the charges a q, b q, (a+b) q, (a-b) q and (a+b-t) q (q the
// integral of the function), the per-atom sums and the alpha, beta and
// total sums.
void out_print_fit_charges();

} // namespace talvero
