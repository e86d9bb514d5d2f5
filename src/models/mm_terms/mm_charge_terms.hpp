// Second-order charge terms of the MM force field: E2 = 1/2 q^T J q with
// J_ii the hardness of atom i shifted by its neighbours and J_ij the
// Coulomb interaction of two charges (plain 1/r for atoms in none of each
// other's lists, damped for near neighbours and bond partners, none for
// bond partners whose "eb" entry excludes them).
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// All pairs, serially. J (packed N x N, zeroed first), gradient (3N) and
// Hessian (packed 3N) of E2 at fixed q, and dphi (N x 3N, atom fastest),
// the coordinate derivatives of J q at fixed q; every output may be null;
// all but J are added to.
void mm_charge_second_order_hess(double* J, double* gradient, double* hessian, double* dphi,
                                 const double* q, const mm_term_lists& lists);

// Listed pairs and the diagonal of the own atoms (index modulo the process
// count): adds to phi the diagonal and the corrections that turn the plain
// 1/r of every listed pair into its damped or excluded element, and adds
// their gradient at fixed q. Partial sums for the caller to reduce.
void mm_charge_second_order(double* phi, double* gradient, const double* q,
                            const mm_term_lists& lists);

// The plain point-charge interaction of all pairs j < i of the own atoms i:
// phi_j += q_i / r, phi_i += q_j / r and the gradient of q_i q_j / r.
void mm_point_charge_pairs(double* phi, double* gradient, const double* q, const double* coords,
                           int n);

} // namespace talvero
