// The triples kernels of the CCSDT equations on packed triples arrays
// (so_triples_storage.hpp): each computes what its full-array namesake of
// so_triples.hpp and so_kernels.hpp computes, with the same sums in the
// same order, writes the ordered element of each tuple it visits into a
// packed target (no copies, no repeated indices) and reads a triples
// operand through the blocks of a packed array.
#pragma once

#include "correlation/spin_orbital/so_triples_storage.hpp"

namespace talvero {

// so_t3_update_denominators on packed T3 and R3.
void so_t3_packed_update_denominators(double* T3, const double* R3, const double* Foo,
                                      const double* Fvv, double shift, so_dims d);

// so_vvvooo_add_scaled_vo_vvoo_product into a packed T3.
void so_t3_packed_add_scaled_vo_vvoo_product(double* T3, const double* S, const double* D,
                                             double x, so_dims d);

// so_t3_residual_from_t2 into a packed R3.
void so_t3_packed_residual_from_t2(double* R3, const double* T2, const double* Fvo,
                                   const double* Rvooo, const double* Rvvvo, so_dims d);

// The ring sums of a triples-linear term, sum_pq sum_em W(e,o_q,v_p,m)
// X(v_p -> e, o_q -> m), of an operator W at e + Nv o + Nv No x + Nv^2 No m:
// Ring[W; X]. The three kernels below that hold such sums (the
// triples-linear term subtracts Ring[Rvovo; T3], the singles-triples term
// adds x Ring[D71; T3] and the doubles-triples term Ring[K; X] with its
// vovo intermediate K) leave them out, with their one-index Fock-like terms
// (which act as rings, so_ring_add_one_index), when ring_operator is given
// and write there instead the operator whose rings they leave out, so that
// a caller can sum the operators and form the rings of one array once
// (so_t3_packed_rings).

// so_t3_residual_t3_linear into a packed R3.
void so_t3_packed_residual_t3_linear(double* R3, const so_t3_block_source& T3, const double* Foo,
                                     const double* Fvv, const double* Roooo, const double* Rvovo,
                                     const double* Rvvvv, so_dims d,
                                     double* ring_operator = nullptr);

// so_t3_residual_t1_t3 into a packed R3.
void so_t3_packed_residual_t1_t3(double* R3, const double* T1, const so_t3_block_source& T3,
                                 const double* Fvo, const double* Rvooo, const double* Rvvvo,
                                 double x, so_dims d, double* ring_operator = nullptr);

// so_t3_residual_t2_t2 into a packed R3.
void so_t3_packed_residual_t2_t2(double* R3, const double* X, const double* Y, const double* Fvo,
                                 const double* Rvooo, const double* Rvvvo, double x, so_dims d);

// so_t3_residual_t2_t3 into a packed R3.
void so_t3_packed_residual_t2_t3(double* R3, const double* Y, const so_t3_block_source& X,
                                 const double* V, so_dims d, double* ring_operator = nullptr);

// R3 += x Ring[W; X] (packed R3, X through its blocks; W conserving spin
// as Rvovo does, or the spins unknown).
void so_t3_packed_rings(double* R3, const so_t3_block_source& X, const double* W, double x,
                        so_dims d);

// R3 += x Ring[W; Y^D], Y^D the product of the singles Y and the doubles D
// (so_vvvooo_add_scaled_vo_vvoo_product), without forming it: through four
// intermediates of W with Y and one of W with D.
void so_t3_packed_rings_of_product(double* R3, const double* W, const double* Y, const double* D,
                                   double x, so_dims d);

// so_t2_residual_t1_t3, so_t1_residual_from_t3 and so_t2_residual_from_t3
// with a packed triples operand.
void so_t2_packed_residual_t1_t3(double* R2, const double* T1, const so_t3_block_source& T3,
                                 const double* W, double x, so_dims d);
void so_t1_packed_residual_from_t3(double* R1, const so_t3_block_source& T3, const double* W,
                                   so_dims d);
void so_t2_packed_residual_from_t3(double* R2, const so_t3_block_source& T3, const double* Fvo,
                                   const double* Rvooo, const double* Rvvvo, so_dims d);

} // namespace talvero
