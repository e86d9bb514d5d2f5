// State, transition and state-averaged densities of CI vectors of the
// level-truncated determinant space.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Collective. The vector record holds vectors of NK doubles one after the
// other in level-block order. Each density record (written on the master:
// alpha, beta and total one-particle density, n(n+1)/2 doubles packed, and
// the two-particle density, packed twice, one half of the spin-summed
// density) receives weight times the density of the pair (s0, s1) plus factor
// times its previous content. For s0 != s1 the pair density is the
// transition density symmetrised over the two states (for orthonormal
// states, without the reference's own terms). weight 0 leaves the records as
// they are.
void mcscf_dci_state_densities(double weight, double factor, record_name<double> vector_record,
                               record_name<double> da_record, record_name<double> db_record, record_name<double> d_record,
                               record_name<double> p_record, int s0, int s1, int na, int nb, int n,
                               int K);

} // namespace talvero
