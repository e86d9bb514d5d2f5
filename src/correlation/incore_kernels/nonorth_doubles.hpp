// The closed-shell MP2 doubles operator over non-orthogonal occupied and
// virtual orbitals (overlaps So, Sv and Fock matrices Fo, Fv, all symmetric)
// and an approximate inverse exact within the orbitals of every pair of
// orbital groups.
//
// Doubles arrays are [i][j][a][b] (o, o, v, v). The operator
//   G[i][j][a][b] = sum_mncd T[m][n][c][d] (So[m][i] So[n][j] (Sv[c][a] Fv[d][b]
//                   + Fv[c][a] Sv[d][b]) - Sv[c][a] Sv[d][b] (So[m][i] Fo[n][j]
//                   + Fo[m][i] So[n][j]))
// reduces to (F_aa + F_bb - F_ii - F_jj) T for unit overlaps and diagonal
// Fock matrices, so the MP2 equations read K + A(T) = 0.
#pragma once

namespace talvero {

// G = A(T) (overwritten) by one-index steps, cost o^2 v^2 (o + v). Equal to
// the direct sum for pair-symmetric T (T[i][j][a][b] = T[j][i][b][a]).
void ick_t2_nonorth_action(double* G, const double* T, const double* So, const double* Sv,
                           const double* Fo, const double* Fv, int o, int v);

// G = A(T) (overwritten) summed directly over the four indices (o^4 v^4).
void ick_t2_nonorth_action_direct(double* G, const double* T, const double* So,
                                  const double* Sv, const double* Fo, const double* Fv, int o,
                                  int v);

// F = P(D) (overwritten). Group q owns the occupied orbitals no[q] ..
// no[q+1]-1 and the virtual ones nv[q] .. nv[q+1]-1; o = no[g], v = nv[g].
// For every ordered pair of groups (p outer, q inner) the orbitals of q
// (then p, when p != q) are made orthonormal and pseudo-canonical (overlap
// eigenvalues >= 0.1 kept), D restricted to them is divided by
// e_r + e_s - e_alpha - e_beta and written back to F, overwriting earlier
// pairs. Elements spanning more than two groups stay 0.
void ick_group_pair_precondition(double* F, const double* D, const double* So,
                                 const double* Sv, const double* Fo, const double* Fv,
                                 const int* no, const int* nv, int g);

} // namespace talvero
