// Reference charges of theory MM_1 and its small auxiliary operations: the
// coordination start values, the plain and the integer (charge-level)
// reference models with the equalised charges, the dispersion coefficient
// sum and the potential matrices of the atoms at external points.
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// Cn_i = -s of the type's "fa" entry (0 without one).
void mm_coordination_start(double *Cn, const int *type, mmdata_rec *record, int n);

// qb_i = formal_i + q, cq_i = cq of the type's "qa" entry (both 0 without).
void mm_reference_charges(double *qb, double *cq, const int *type, const int *formal,
                          mmdata_rec *record, int n);

// cq, uq, vq of each atom's "qa" entry (required).
void mm_level_parameters(double *cq, double *uq, double *vq, const int *type, mmdata_rec *record,
                         int n);

// Adds to uq_i, vq_i the shifts u m, v m of every bonded and near partner
// with a "yb" entry (written with the atom's type first), m the radial
// peak factor of the entry (k nonzero) or 1 (k = 0).
void mm_level_pair_shifts(double *uq, double *vq, const mm_term_lists &lists);

// Integer charges: the levels c = mq_i - 1 .. nq_i of every atom with
// energies -uq_i - c vq_i, filled in ascending order (ties in atom order)
// with sum mq - total charge electrons; qint_i = mq_i less its filled
// levels. Returns 1 (nothing written) when the total charge is above the
// sum of mq or below the sum of nq, else 0.
int mm_integer_charges(int *qint, const double *uq, const double *vq, const int *type,
                       mmdata_rec *record, int n, int total_charge);

// Charges minimising sum (uq_i q_i + vq_i q_i^2 / 2) under sum q_i = total
// charge. A zero curvature vq_i (or a zero sum of 1/vq) has no such
// minimum: the run stops with a message.
void mm_equalised_charges(double *qe, const double *uq, const double *vq, int n, int total_charge);

// *out = -sum_i c6_i c'_i with c6 of the atoms' "qa" entries (required).
void mm_dispersion_sum(double *out, const double *cprime, const int *type, mmdata_rec *record,
                       int n);

// G[k n + i] = 1 / |r_i - p_k| for the g points p.
void mm_point_charge_potentials(double *G, const double *coords, const double *points, int n,
                                int g);

// Row k (Qx values, Qx = sum_i (Lx_i + 1)^2 - 1): per atom, for l = 1..Lx_i,
// the 2l + 1 interaction values of its rank-l components with a unit
// charge at p_k.
void mm_point_moment_potentials(double *P, const double *coords, const double *points,
                                const int *Lx, int n, int g);

} // namespace talvero
