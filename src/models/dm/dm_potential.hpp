// Electrostatic potential of the DM model's atomic charges and moments at
// points.
#pragma once

namespace talvero {

// V_p = -sum_a [x_a / |P_p - R_a| + sum_{l=1..k_a} m_{a,l} . T(0, l)(P_p - R_a)]
// for the np points P (three doubles each); m holds the moment components of
// all atoms in atom order, rank after rank (2l + 1 each). V is written.
void dm_model_potential(double* V, const double* P, const double* R, const double* x,
                        const double* m, const int* k, int n, int np);

} // namespace talvero
