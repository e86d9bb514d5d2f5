// The density-matrix transformation of the closed-shell family: the MO
// two-particle density blocks left by a density step (in the records that
// held the transformed integrals) taken back to the AO basis along the
// integral-transformation chain, the orbital Lagrangian "ci.Wno" collected on
// the way, and the stored AO integral record rewritten as the AO two-particle
// density for the two-electron gradient.
//
// Energy convention: the two-particle part of the energy is the plain sum
// over the stored elements of every MO density block times its integral
// block; a packed (nu >= lambda) density holds the value of the full
// symmetric matrix (off-diagonal pairs count twice in a sum).
#pragma once

namespace talvero {

// Back-transformation steps, collective. P = coefficient columns first ..
// first + width - 1 (N rows); per own dealt slot, add != 0 adds to the target
// slot, otherwise it is overwritten.
// S_j (width x d), inner blocks: X_j (N x d) = P S_j.
void dcc_left_multiply_blocks(const char* src, const char* dst, const char* coef, int N, int first,
                              int width, int d, int inner, int dealt, int add);
// The transpose of the exchange step of the same-spin transformation: per
// own dealt slot and each of inner blocks S_j (c x width), X_j (N x c) -=
// P S_j^T.
void dcc_subtract_left_times_transposed_blocks(const char* src, const char* dst, const char* coef,
                                               int N, int first, int c, int width, int inner,
                                               int dealt);
// S_j (N x width): X_j (N x N) = S_j P^T.
void dcc_right_multiply_transposed_blocks(const char* src, const char* dst, const char* coef,
                                          int N, int first, int width, int inner, int dealt,
                                          int add);
// S_j (N x width): X_j (packed) = (P S_j^T + S_j P^T) / 2.
void dcc_symmetric_back_blocks(const char* src, const char* dst, const char* coef, int N,
                               int first, int width, int inner, int dealt, int add);
// The same with the inner row stripes j N .. j N + N - 1 of one
// (N inner) x width matrix per slot; the strided form takes inner = N.
void dcc_symmetric_back_blocks_general(const char* src, const char* dst, const char* coef, int N,
                                       int first, int inner, int width, int dealt, int add);
void dcc_symmetric_back_blocks_strided(const char* src, const char* dst, const char* coef, int N,
                                       int first, int width, int dealt, int add);
// Q (npair x N) = S (npair x width) P^T: the first-index shape.
void dcc_back_transform_packed_pairs(const char* src, const char* dst, const char* coef, int N,
                                     int first, int width, int dealt, int add);

// Master only: columns first .. first + c - 1 of out (N rows) = s A M,
// A N x c, M c x c.
void dcc_columns_times_square(const char* out, const char* A, const char* M, int N, int first,
                              int c, double s);
// Master only: packed D = keep D + s/2 (T Cb^T + Cb T^T), T = Ca X, Ca the f
// columns from col_a, Cb the g columns from col_b, X f x g. keep = 0 does not
// read D.
void dcc_ao_density_from_mo_block(const char* out, const char* coef, const char* X, int N,
                                  int col_a, int col_b, double s, double keep, int f, int g);
// Master only: the n x n block of orbitals first .. from the Lagrangian W:
// M = K^T W (K the n coefficient columns, W its n columns), X_ii = d_i and
// X_ij = X_ji = -s (M_ji - M_ij) / (2 (e_j - e_i)) where |e_j - e_i| >
// threshold, else 0; X written to out.
void dcc_pair_response_block(const char* out, const char* W, const char* coef, const char* diag,
                             const char* energies, int N, double s, double threshold, int n,
                             int first);

// The records of one density transformation. The n-index records hold the
// half-transformed integrals on entry and the back-transformed density on
// return; the six MO blocks hold the density (Rvvvv only with level 4,
// Rvooo and Rvvvo only with singles).
struct dcc_density_transform_records {
  const char* quartets = nullptr;
  const char* coef = nullptr;
  const char* W = nullptr;
  // Optional Fock part (all or none).
  const char* Fno = nullptr;
  const char* Fnv = nullptr;
  const char* dao = nullptr;
  const char* Doo = nullptr;
  const char* Dvv = nullptr;
  const char* Rnnno = nullptr;
  const char* Rnnnv = nullptr;
  const char* Rnnoo = nullptr;
  const char* Rnono = nullptr;
  const char* Rnvno = nullptr;
  const char* Rnvnv = nullptr;
  const char* Rnooo = nullptr;
  const char* Rnvoo = nullptr;
  const char* Rnovo = nullptr;
  const char* Rnvvo = nullptr;
  const char* Rnvvv = nullptr;
  const char* Roooo = nullptr;
  const char* Rvooo = nullptr;
  const char* Rvvoo = nullptr;
  const char* Rvovo = nullptr;
  const char* Rvvvo = nullptr;
  const char* Rvvvv = nullptr;
};

// Collective. W (N x N, master) is zeroed and receives the Lagrangian
// contributions W(mu, p) of every level; the density ends in the first-index
// records Rnnno (occupied) and, with level 4, Rnnnv (virtual).
void dcc_density_transform(const dcc_density_transform_records& r, int N, int nc, int o, int v,
                           int singles, int level);

// The same chain over two orbital sets: the molecule's O occupied (columns
// nc ..) and V virtual orbitals (columns nc + O ..), the fragment's o and v
// their leading parts. The fragment's blocks walk the chain above; beside
// them the molecule's exchange density RVVOO goes back through RnVOO and
// RnnOO into RnnnO (O dealt), which also collects the fragment's
// first-index density in the slots of its o orbitals. The Fock part always
// runs over O and V (W += 2 FnO FOO, 2 FnV FVV; dao from FOO and FVV). With
// level 4 the virtual first-index density is Rnnnv over the v orbitals.
struct dcc_local_density_transform_records {
  // The fragment's chain (its optional Fock part is not read): quartets,
  // coef and W are those of the whole transformation, and its first-index
  // record Rnnno is the O-dealt "RnnnO".
  dcc_density_transform_records fragment;
  const char* FnO = nullptr;
  const char* FnV = nullptr;
  const char* dao = nullptr;
  const char* FOO = nullptr;
  const char* FVV = nullptr;
  const char* RnnOO = nullptr;
  const char* RnVOO = nullptr;
  const char* RVVOO = nullptr;
};
void dcc_density_transform_local(const dcc_local_density_transform_records& r, int N, int nc,
                                 int o, int v, int O, int V, int singles, int level);

// The stored-density step: the AO two-particle density over the quartet
// record, from the separable part of the AO densities D0 and D1, the
// first-index density records and, when pair1 / pair2 is set, the AO pair
// terms of (X1, Y1) / (X2, Y2).
struct dcc_stored_density_records {
  const char* quartets = nullptr;
  const char* coef = nullptr;
  const char* D0 = nullptr;
  const char* D1 = nullptr;
  const char* Rnnno = nullptr;
  const char* Rnnnv = nullptr;
  const char* X1 = nullptr;
  const char* Y1 = nullptr;
  const char* X2 = nullptr;
  const char* Y2 = nullptr;
};
void dcc_density_transform_stored(const dcc_stored_density_records& r, int N, int nc, int o, int v,
                                  int level, int pair1, int pair2);

} // namespace talvero
