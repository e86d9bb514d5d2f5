// State, transition and state-averaged densities of CI vectors of the
// level-truncated determinant space.
#pragma once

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
void mcscf_dci_state_densities(double weight, double factor, const char* vector_record,
                               const char* da_record, const char* db_record, const char* d_record,
                               const char* p_record, int s0, int s1, int na, int nb, int n,
                               int K);

// Collective. The densities of one state of an active-space CI, formed in
// the records rec::ci_Da, ci_Db, ci_D and ci_P (its vector in rec::ci_TI),
// the total density printed after " density matrix:"; the records are freed
// again. vectors (master) holds
// the CI vectors: in level-block order of the space of largest level K when
// truncated != 0, else over the full space in string order; null (master)
// skips the report.
void corr_ci_state_density_report(const double* vectors, int truncated, int state, int na, int nb,
                                  int n, int K);

} // namespace talvero
