// The reference four-centre Coulomb matrix: J[D]_mn = sum_kl (mn|kl) D_kl
// of one or more packed densities, without stored integrals, from the
// Hermite pair densities of the atom pairs and the pair-list Coulomb kernel.
#pragma once

namespace talvero {

struct basis_rec;

// Collective; every process passes the same basis, nsets and threshold. J
// and D (nsets packed n x n matrices each, one after another) matter on the
// master, whose J is added to; outer atoms are dealt i mod P and the other
// processes' shares summed onto the master. Timer "Coulomb Matrix".
void gint_coulomb_matrix_2c(double* J, const double* D, const basis_rec* basis, int nsets,
                            double threshold);

} // namespace talvero
