// Density blocks of a closed-shell ionised-state CI vector: one-hole part
// h[i] (o) and two-hole-one-particle part X[i][j][a] (o, o, v), with the
// spin-adapted combination 2 X[i][j][a] - X[j][i][a]. Each kernel takes a
// bra and a ket vector and adds into its outputs (the caller zeroes them).
// Layouts: Doo[i][j], Dvo[i][a], Dvv[a][b], Poooo[k][l][i][j],
// Pvooo[i][j][k][a], Pvovo[i][a][k][b], Pvvoo[i][k][a][b].
#pragma once

namespace talvero {

// Doo[j][i] -= (x[j] y[i] + x[i] y[j]) / 2.
void ick_ip_density_oo_from_1h(const double* x, const double* y, double* Doo, int o);

// Dvo[i][a] += sum_k (2 X[k][i][a] - X[i][k][a]) h[k];
// Pvooo[i][j][k][a] -= (2 X[i][j][a] - X[j][i][a]) h[k].
void ick_ip_densities_1h_2h1p(const double* h, const double* X, double* Dvo, double* Pvooo, int o,
                              int v);

// The two-hole-one-particle pair (X bra, Y ket) into Doo, Dvv, Poooo, Pvovo
// and Pvvoo; symmetric under the exchange of X and Y.
void ick_ip_densities_2h1p_pair(const double* X, const double* Y, double* Doo, double* Dvv,
                                double* Poooo, double* Pvovo, double* Pvvoo, int o, int v);

} // namespace talvero
