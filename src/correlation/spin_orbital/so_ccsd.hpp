// Spin-orbital CCSD: the energy and residual at given amplitudes, their
// change along a step, and the driver.
#pragma once

#include "correlation/spin_orbital/so_dispatch.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

// The Fock and integral blocks as arrays.
struct so_blocks_view {
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvovo, *V, *Rvvvo, *Rvvvv;
};

// The nine Fock and integral blocks of a call read into memory-stack arrays,
// taken in member order (so anything taken later is released first).
struct so_loaded_blocks {
  MemDoubles Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv;
  explicit so_loaded_blocks(const so_call& c);
  so_blocks_view view() const {
    return {Foo.data(),   Fvo.data(),   Fvv.data(),   Roooo.data(), Rvooo.data(),
            Rvovo.data(), Rvvoo.data(), Rvvvo.data(), Rvvvv.data()};
  }
};

// The terms linear in the singles Y1 and the doubles Y2 (the singles and
// doubles blocks of H applied to a reference-free CI vector), added to R1
// and R2.
void so_add_sd_linear_terms(double* R1, double* R2, const double* Y1, const double* Y2,
                            const so_blocks_view& b, so_dims d);

// Overwrites R1, R2 with the CCSD residual at (T1, T2) and *E with the
// energy <Fvo, T1> + 1/4 <V, T2 + 1/2 T1^T1>.
void so_ccsd_residual(double* E, double* R1, double* R2, const double* T1, const double* T2,
                      const so_blocks_view& b, so_dims d);

// The same energy and residual as so_ccsd_residual, formed without the
// effective doubles: one kernel per power of the singles, up to the fourth.
void so_ccsd_residual_by_powers(double* E, double* R1, double* R2, const double* T1,
                                const double* T2, const so_blocks_view& b, so_dims d);

// Overwrites (Y1, Y2) with the derivative of so_ccsd_residual at (T1, T2) in
// the direction (X1, X2).
void so_ccsd_residual_derivative(double* Y1, double* Y2, const double* T1, const double* T2,
                                 const double* X1, const double* X2, const so_blocks_view& b,
                                 so_dims d);
// The same with the pair ladders of b's Roooo and Rvvvv formed by the caller
// (ladder may be null).
struct so_ladder_pairs;
void so_ccsd_residual_derivative(double* Y1, double* Y2, const double* T1, const double* T2,
                                 const double* X1, const double* X2, const so_blocks_view& b,
                                 const so_ladder_pairs* ladder, so_dims d);
// And with the vvvo pairs of b's Rvvvo as well (either may be null).
struct so_vvvo_pairs;
void so_ccsd_residual_derivative(double* Y1, double* Y2, const double* T1, const double* T2,
                                 const double* X1, const double* X2, const so_blocks_view& b,
                                 const so_ladder_pairs* ladder, const so_vvvo_pairs* vvvo,
                                 so_dims d);

// CCSD amplitudes to a residual norm of 1e-10 (at most 256 passes, each
// the exact residual and a Jacobi step from the DIIS combination of the
// passes); writes "ci_Tvo" and "ci_Tvvoo" and stores the energy.
// Amplitudes that miss the threshold stop the run with a message.
void so_ccsd_run(const so_call& c);

// CCSD in the second arrangement: T2 holds t2 + T1^T1 (so the energy is
// <Fvo, T1> + 1/4 <V, T2>), plain Jacobi steps to a residual norm of 1e-10
// (at most 128 passes); writes "ci_Tvo" and "ci_Tvvoo" in that arrangement
// and stores the energy. Amplitudes that miss the threshold stop the run
// with a message.
void so_ccsd_2_run(const so_call& c);

// The left-vector residual of the second arrangement at the converged
// amplitudes (T1, T2 = t2 + T1^T1) and energy E, overwriting G1, G2:
// (1 - ZT) (Fvo, V) + the terms linear in Z through the blocks and the
// non-linear terms, minus E Z, ZT = <Z, T>_w. U and W are vvoo work arrays.
void so_ccsd_2_left_residual(double* G1, double* G2, const double* Z1, const double* Z2,
                             const double* T1, const double* T2, double E,
                             const so_blocks_view& b, double* U, double* W, so_dims d);

// After so_ccsd_2_run: the left vectors ("ci_Zvo", "ci_Zvvoo", threshold
// 1e-10, at most 128 passes, a miss reported), the nine response densities
// written to their records, " HD=" their contraction with the blocks (the
// energy again), and Doo and Dvv printed.
void so_ccsd_2_response_run(const so_call& c);

// Work arrays of the stored-triples route: a vvoo array, the triples
// ((Nv No)^3) and the quadruples ((Nv No)^4).
struct so_n8_work {
  double *X2, *T3, *T4;
};

// The CCSD projections with the doubles in the second arrangement (T2 =
// t2 + T1^T1), the products of amplitudes through explicit triples T3 =
// T1 T2 - 2/3 T1 (T1^T1) and quadruples T4 = 1/2 T2 T2 - 1/3 (T1^T1)^2:
// U1, U2 overwritten with the projections before the unlinked E T is taken
// off, *E = (<Fvo, T1> + 1/4 <V, T2> + <U, T>_w) / (1 + <T, T>_w).
void so_ccsd_n8_residual(double* E, double* U1, double* U2, const double* T1, const double* T2,
                         const so_blocks_view& b, const so_n8_work& w, so_dims d);

// The CCSD equations through the stored triples and quadruples: one
// amplitude pass from the first-order amplitudes (its " E =" is not a
// converged CCSD energy, and the output says so), one pass of the left
// vector, the analytic densities (Doo, Dvv printed) and the Dvo, Pvooo,
// Pvvvo and Pvvoo blocks printed before and after they are formed again
// from unit perturbations of the non-linear terms. Stores no energy, writes
// no record.
void so_ccsd_n8_run(const so_call& c);

// After so_ccsd_run: the left vectors of the CCSD energy ("ci_Zvo",
// "ci_Zvvoo"), the nine response densities (the derivatives of the energy by
// the blocks of the same letters), " HD=" their contraction with the blocks
// (the CCSD energy again), and Doo and Dvv printed.
void so_ccsd_response_run(const so_call& c);

} // namespace talvero
