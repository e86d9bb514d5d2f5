// Whole-record products and orbital-energy denominator updates of the
// closed-shell family (N correlated occupied orbitals i, j; V virtual
// orbitals a, b; n basis functions).
//
// Layouts: singles records are replicated V x N matrices, element (a, i) at
// a + V i; a doubles record X[a,b,i,j] is dealt over j with N sub-blocks
// (one per i) of V x V, element (a, b) of sub-block i at a + V b; a voo
// record is dealt over j with blocks of V x N, (a, i) at a + V i; an AO
// doubles record like a doubles record with n x n sub-blocks. The closed-
// shell partner of a doubles quantity is Y~ = 2Y - Y^T (each sub-block
// transposed). Orbital-energy records "ci.eo", "ci.ev" are replicated.
//
// "master" operations work on the master only (the others return at once);
// the others are collective. Scalar results are valid on the master only.
// A division by an orbital-energy difference of magnitude below 1e-12
// stops the run naming the orbitals (1-based within the occupied and the
// virtual set).
#pragma once

namespace talvero {

// master: out[k] = 2 <X[slot a+k], Y[slot b]>, slots of rows * cols doubles.
void drec_dot2_replicated(const char* X, const char* Y, double* out, int a, int b, int count,
                          int rows, int cols);

// master: out[k] += <X[slot a+k], Y[slot b]>, slots of m doubles.
void drec_dot_replicated_add(const char* X, const char* Y, double* out, int a, int b, int count,
                             int m);

// out[k] = sum over all blocks of <X[slot a+k], Y~[slot b]> for k < count;
// count < 0: the -count plain products <X[a+k], Y[b]>. Doubles records.
void drec_dot_distributed(const char* X, const char* Y, double* out, int a, int b, int count,
                          int N, int V);

// out[k] = sum_{j,i} <X[a+k](j, i), 2 Y[b](j, i) - Y[b](i, j)>, (j, i) the
// M-vector of sub-block i in the block of dealt j (N sub-blocks per block).
void drec_dot_distributed_swap(const char* X, const char* Y, double* out, int a, int b, int count,
                               int N, int M);

// master: replicated X, Y of n rows of m (X[p][i] at p m + i):
// Pv[p] -= w sum_i X[p][i] Y[p][i], Qv[i] += w sum_p X[p][i] Y[p][i]; keep
// nonzero starts from the stored Pv (n) and Qv (m), else from zero.
void drec_diagonal_density_update(const char* X, const char* Y, const char* Pv, const char* Qv,
                                  int n, int m, double w, double keep);

// Doubles records X, Y (slot 0): t = w X[a,b,i,j] (Y[a,b,i,j] - Y[b,a,i,j] / 2);
// Pv[i] -= t, Pv[j] -= t, Qv[a] += t, Qv[b] += t; Pv (N) and Qv (V) start
// from keep times the stored records (zero when keep = 0).
void drec_doubles_diagonal_density_update(const char* X, const char* Y, const char* Pv,
                                          const char* Qv, int N, int V, double w, double keep);

// Out (V x N, master) = ev[a] - eo[i] + 2 X[a,a,i,i] - Y[a,a,i,i].
void drec_singles_hamiltonian_diagonal(const char* X, const char* Y, const char* eo, const char* ev,
                                       const char* Out, int N, int V);

// master, singles records: Z = s Z + c (ev[a] - eo[i]) Y (flag >= 0) or
// Z = s Z + c Y / (ev[a] - eo[i]) (flag < 0); s = 0 does not read Z.
void drec_singles_denominator_combine(const char* Z, const char* Y, const char* eo,
                                      const char* ev, int N, int V, double s, double c, int flag);

// Every process; the master's work, inside run_master_only (a zero
// denominator ends every process). Vectors of m: Z = s Z - c D Y (flag >= 0)
// or Z = s Z - c Y / D (flag < 0), elementwise.
void drec_vector_denominator_combine(const char* Z, const char* Y, const char* D, int m, int flag,
                                     double s, double c);

// Doubles records: Z = s Z + c D Y (flag >= 0) or s Z + c Y / D (flag < 0),
// D = ev[a] + ev[b] - eo[i] - eo[j].
void drec_doubles_denominator_combine(const char* Z, const char* Y, const char* eo,
                                      const char* ev, int N, int V, double s, double c, int flag);

// The step of an eigenvector of excitation energy w: Z = Y / max(D - w,
// D / 2) over singles records (master) and over doubles records
// (collective), D the orbital-energy difference of the element (ev[a] -
// eo[i], ev[a] + ev[b] - eo[i] - eo[j]); Z may be Y. A vanishing D stops
// the run as in the unshifted forms.
void drec_singles_shifted_divide(const char* Z, const char* Y, const char* eo, const char* ev,
                                 int N, int V, double w);
void drec_doubles_shifted_divide(const char* Z, const char* Y, const char* eo, const char* ev,
                                 int N, int V, double w);

// voo records (block of j: V x N, (a, i)): the same with D = ev[a] - eo[i] - eo[j].
void drec_voo_denominator_combine(const char* Z, const char* Y, const char* eo, const char* ev,
                                  int N, int V, double s, double c, int flag);

// B(ij) = Cv T(ij) Cv^T (n x n, overwritten) for every pair sub-block, Cv
// the n x V virtual columns c0 + N .. of the n x n-column coefficient record.
void dcc_vv_blocks_to_ao(const char* T, const char* B, const char* coef, int n, int c0, int N,
                         int V);

// T(ij) += Cv^T B(ij) Cv.
void dcc_ao_blocks_to_vv_add(const char* T, const char* B, const char* coef, int n, int c0, int N,
                             int V);

} // namespace talvero
