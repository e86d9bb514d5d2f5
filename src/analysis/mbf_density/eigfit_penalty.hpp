// Density penalty objective over the packed elements of a symmetric density
// P (c = N(N+1)/2 values):
//   f(P) = Tr(QP) + w ||R||^2 + wq sum_b (tr_b P - q_b)^2,
// R = P^2 - P over the whole matrix (flag 0) or only its diagonal blocks
// (flag 1), computed with the collective matrix product (modes 0, 1) or
// block by block on the master (modes 2, 3; mode 3 keeps in an off-diagonal
// block of P^2 only the terms through one of its two blocks). Gradients and
// Hessian-vector products are packed like P and are derivatives with
// respect to the independent elements (an off-diagonal value counts for
// both mirror elements). Q may be null in the value routines (no Tr(QP)).
// Offsets: count + 1 ints, block b = functions offsets[b] .. offsets[b+1]-1.
#pragma once

namespace talvero {

// Modes 0 / 1 (flag). Collective: every process calls them with the same
// sizes; f, G and HV are written on the master only, whose data count.
void oos_idempotency_penalty_value_grad(double* f, double* G, const double* P, const double* Q,
                                        const int* offsets, int flag, int count, double w);
void oos_idempotency_penalty_hessvec(double* HV, const double* dP, const double* P,
                                     const int* offsets, int flag, int count, double w);
// Modes 2 / 3 (flag 0 / 1): serial, on the calling process. Q is not used by
// the Hessian-vector product.
void oos_idempotency_penalty_value_grad_blocked(double* f, double* G, const double* P,
                                                const double* Q, const int* offsets, int flag,
                                                int count, double w);
void oos_idempotency_penalty_hessvec_blocked(double* HV, const double* dP, const double* P,
                                             const double* Q, const int* offsets, int flag,
                                             int count, double w);
// f += wq sum_b r_b^2, r_b = tr_b P - q_b, and 2 wq r_b added to every
// diagonal element of block b in G.
void oos_block_population_penalty(double* f, double* G, const double* P, const double* q,
                                  const int* offsets, int count, double wq);
// HV: 2 wq tr_b dP added to every diagonal element of block b.
void oos_block_population_penalty_hessvec(double* HV, const double* dP, const int* offsets,
                                          int count, double wq);
// The mode dispatch (modes 0 .. 3) plus the population term when wq > 0 on
// the master. Every process calls them; in modes 2 and 3 the other
// processes return at once. Q and q are not used by the Hessian-vector
// product apart from the population term's offsets.
void oos_density_penalty_value_grad(double* f, double* G, const double* P, const double* Q,
                                    const double* q, const int* offsets, int mode, int count,
                                    double w, double wq);
void oos_density_penalty_hessvec(double* HV, const double* dP, const double* P, const double* Q,
                                 const double* q, const int* offsets, int mode, int count,
                                 double w, double wq);

} // namespace talvero
