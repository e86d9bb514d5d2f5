// Record steps of the relaxed local-fit MP2 over three-index records with
// one occupied index (occupied half transforms of the stored integrals,
// ri_half3_rec, or of the pair-local fit coefficients, block-row records
// of the same byte layout), the occupied-by-occupied slice records (slice
// i, nfit x ncol, on process i mod nprocs) and small master records.
//
// Dense matrices are column-major; packed symmetric matrices hold (i, j),
// i >= j, at i(i+1)/2 + j; occupied-virtual vectors hold one row of nv
// virtual entries per occupied orbital (virtual index fastest). The
// collective steps must be called by every process; master records are
// read and written by the master only.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Collective. Back-transforms the virtual index of the ni slices of `in`
// (nfit x nv each) with the columns c0 .. c0+nv-1 of the coefficient record:
// out(P, m, i) = sum_a in_i(P, a) C(m, c0 + a), laid out like `partner`
// (out is created); and adds to columns c0 .. c0+nv-1 of the nbf x nbf
// record Y (master) Y(m, c0 + a) += sum_i sum_P partner(P, m, i) in_i(P, a),
// the partner's columns read in batches sized by the free work memory.
void ri_ov_transform_sliced(record_name<double> in, record_name<double> out, record_name<double> partner,
                            record_name<double> coef, record_name<double> Y, int c0, int ni, int nv);

// Collective. Y(n, c0 + k) += sum_m sum_P X(P, m, k) (P|m n) over the
// ncol columns of the half-transformed record X (rows those of the stored
// three-index pair layout/values) into the nbf-row matrix record out
// (master); X is read in batches of columns sized by the free work memory.
void ri_contract_three_index_gamma(const char* X, const char* layout, const char* values,
                                   const char* out, int c0, int ncol);

// Collective. Y(n, c0 + k) = -sum_m sum_PQ (P|m n) W_PQ B(Q, m, k) over the
// ncol columns of the half-transformed record B (rows those of the stored
// pair layout/values), W the packed symmetric fit matrix of its record:
// columns c0 .. c0+ncol-1 of the nbf-row record out (master) are
// overwritten.
void ri_contract_three_index_metric(const char* out, const char* layout, const char* values,
                                    const char* B, const char* W, int c0, int ncol);

// Collective. In place, every block of the half-transformed record X (the
// w columns of one row function over the row's listed fit shells) becomes
// F_row times it, F_row the packed fit matrix F restricted to those shells.
void ri_rec_local_metric_multiply(const char* X, const char* F, int w);

// Master. The ov vector x (at element offset `offset` of X) turned into
// the columns Dna = scale C_v x (nbf x na, written over the first nbf na
// doubles of Dna) and the packed density Da = Dna C_o^T + C_o Dna^T.
void ri_rec_three_product(const char* X, long long offset, const char* C, const char* Da,
                          const char* Dna, int nbf, int na, double scale);

// Master. out[offset + a + nv k] += alpha (C_v^T (J C_o + F))_ak, J packed
// nbf x nbf, F the first nbf na doubles of its record (nbf x na).
void ri_rec_ov_block(const char* out, const char* F, const char* J, const char* C, int nbf,
                     int na, long long offset, double alpha);

// Master. Inserts the ov solution x (at element offset `offset` of X) into
// the packed MO density, D_ak = -x_ak / 2, adds the SCF occupation 2 to
// its occupied diagonal, and adds the orbital-energy terms to the packed
// MO energy-weighted density: W_ak -= x_ak e_k / 2, W_kk += 2 e_k.
void ri_rec_mo_density_denominators(const char* D, const char* W, const char* X,
                                    const char* e, int nbf, int na, long long offset);

// Master. Dna = C P (nbf x nbf) and Da = C P C^T (packed) of the packed MO
// matrix P.
void ri_rec_packed_sandwich(const char* P, const char* C, const char* Dna, const char* Da,
                            int nbf);

// Master. out1 = [out1 +] a1 C P C^T and out2 = [out2 +] a2 C P C^T
// (packed) of the packed MO matrix P; out2 may be null.
void ri_rec_packed_sandwich_accumulate(const char* P, const char* C, const char* out1, double a1,
                                       const char* out2, double a2, int nbf, int accumulate);

} // namespace talvero
