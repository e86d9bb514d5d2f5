// Density-fitted Coulomb and exchange of the complex two-spinor SCF, from
// every process's three-index record pair written by the Dirac-Coulomb
// three-index stage:
//   index record (int32): ns, nf, first[ns+1] (spinors), ffirst[nf+1]
//   (fit functions), nrows, rows[ns]; per row shell a slot of ncol,
//   cols[ns] (ascending, both sides of the diagonal), nfit, fits[nf];
//   value record (complex): per row shell, per spinor mu, a w x v
//   column-major block B(P; mu, nu) over the listed fit functions (rows)
//   and column spinors, B(P; mu, nu) = (P | conj(nu) mu).
// M fit functions; the inverse metric packed symmetric (M(M+1)/2 doubles).
#pragma once

namespace talvero {

// Collective: the master writes v_P = Re sum B(P; mu, nu) D(mu, nu) of its
// packed density (M doubles).
void mcm_ri_fit_rhs(const char* index, const char* values, const char* density, const char* out);

// Collective: the master writes the packed J(nu, mu) = sum_P d_P B(P; mu, nu)
// of its fit coefficients d (M doubles).
void mcm_ri_coulomb_matrix(const char* index, const char* values, const char* out,
                           const char* coefficients);

// Collective: the master writes the packed -K, K(nu, mu) = sum_i sum_PQ
// conj(X(P; nu, i)) Vinv(P, Q) X(Q; mu, i), X(P; mu, i) =
// sum_nu B(P; mu, nu) conj(C(nu, i)) over the first `nocc` orbitals.
// Orbitals are taken bt at a time (bt > 0 forces it; else from the
// smallest free memory of all processes).
// Collective: this process's half-transformed pair for the `a` orbitals
// from column t0 of the master's orbital record, X(P; mu, i) =
// sum_nu B(P; mu, nu) conj(C(nu, t0 + i)). Index record (int32): ns, nf,
// first[ns+1], ffirst[nf+1], nrows, rows[ns], then per row shell nfit and
// fits[nf]; value record: per row shell, per spinor mu, a w x a complex
// block (w the listed fit functions, fit index fastest). Both records are
// created here.
void mcm_ri_transform_mno(const char* out_index, const char* out_values, const char* index,
                          const char* values, const char* orbitals, int t0, int a);

void mcm_ri_exchange_matrix(const char* out, const char* index, const char* values,
                            const char* inverse_metric, const char* orbitals, int nocc, int bt = 0);

// Collective: the dense three-index array R[pair M + P] = B(P; mu, nu) with
// pair = mu N + nu (full != 0, N^2 pairs) or mu(mu+1)/2 + nu for nu <= mu
// (full = 0), summed over the processes; the master prints "%s:\n" with
// the name of `out` and R as M rows of complex values, and writes R to
// `out` (created here).
void mcm_ri_dump_three_index(const char* index, const char* values, const char* out, int full);

} // namespace talvero
