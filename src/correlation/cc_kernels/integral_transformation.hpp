// The conventional integral transformation of the closed-shell family: Fock
// blocks, orbital energies and the seventeen integral classes from the
// stored AO integrals, the AO Fock matrix and the MO coefficients; and the
// helpers between distributed four-index records and packed arrays.
//
// Orbital columns: Nc core [0, Nc), No active occupied [Nc, Nc + No),
// Nv virtual [Nc + No, Nc + No + Nv). An integral record "ci.R" + pqrs holds
// <pq|rs> = (pr|qs), the fourth letter dealt (n an AO index); the slice
// layouts (z fastest in [x][y][z]) and values:
//   Rnnno [mu][nu>=la] (nu la|mu i)     Rnnnv [mu][nu>=la] (nu la|mu a)
//   Rnnoo [j][mu][nu]  (nu j|mu i)      Rnono [j][nu>=la]  (nu la|j i)
//   Rnvno [a][nu>=la]  (nu la|a i)      Rnvnv [b][nu>=la]  (nu la|b a)
//   Rnooo [j][k][nu]   (nu j|k i)       Rnvoo [j][a][nu]   (nu j|a i)
//   Rnovo [j][a][nu]   (nu a|j i)       Rnvvo [b][a][nu]   (nu b|a i)
//   Rnvvv [c][b][nu]   (nu c|b a)       Roooo [j][k][l]    (l j|k i)
//   Rvooo [j][k][a]    (a j|k i)        Rvvoo [j][a][b]    (b j|a i)
//   Rvovo [j][a][b]    (b a|j i)        Rvvvo [b][a][c]    (c b|a i)
//   Rvvvv [c][b][d]    (d c|b a)
// (dealt over i for the occupied and over a for Rnnnv, Rnvnv, Rnvvv, Rvvvv).
#pragma once

namespace talvero {

// The record names of one transformation; a class that is not selected may
// have a null name. Fock blocks (replicated, column-major): Fno = F Co,
// Fnv = F Cv, Fnc = F Cc, Foo = Co^T Fno, Fvo = Cv^T Fno, Fvv = Cv^T Fnv,
// Fcc = Cc^T Fnc, Foc = Co^T Fnc, Fvc = Cv^T Fnc; eo, ev, ec their diagonals.
struct dcc_transformation_records {
  const char* eri;  // the process's stored AO integral record
  const char* fock; // packed AO Fock matrix
  const char* coef; // N x M coefficient record
  const char *Fnc, *Fno, *Fnv, *Fcc, *Foc, *Fvc, *Foo, *Fvo, *Fvv, *ec, *eo, *ev;
  const char *Rnnno, *Rnnnv, *Rnnoo, *Rnono, *Rnvno, *Rnvnv, *Rnooo, *Rnvoo, *Rnovo, *Rnvvo,
      *Rnvvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
};

// The standard names ("ci.Fno", ..., "ci.Rvvvv") with the given sources.
dcc_transformation_records dcc_standard_transformation_records(const char* eri, const char* fock,
                                                               const char* coef);

// Collective. singles != 0 adds the core and mixed Fock blocks and the
// classes with three occupied or three virtual MO indices; level 2, 3 or 4
// (4 adds the classes with a virtual dealt AO pair: Rnnnv, Rnvnv, Rnvvv,
// Rvvvv); print 0 silent, 1 header and total time, 2 also each class. Every
// record filled is created here, or its size checked when it exists.
void dcc_integral_transformation(const dcc_transformation_records& r, int N, int Nc, int No, int Nv,
                                 int singles, int level, int print);

// Master only: out (N x count) = F times the columns first .. of coef (F
// packed at byte 0 of fock).
void dcc_packed_times_mo_columns(const char* out, const char* fock, const char* coef, int N,
                                 int first, int count);
// Master only: out (b x c) = K^T X, K the columns first .. first + b - 1 of
// coef, X the first N x c values of in.
void dcc_mo_columns_transpose_times(const char* out, const char* in, const char* coef, int N,
                                    int first, int b, int c);
// Master only: the a diagonal elements of the a x a matrix in `in`.
void dcc_matrix_diagonal(const char* out, const char* in, int a);

// Collective: the four-index record over n orbitals laid out as "ci.Roooo"
// ((i j|k l) at l + n j + n^2 k of slice i) gathered into the replicated
// packed array of Q(Q+1)/2 values, Q = n(n+1)/2, (pq|rs) at
// PQ(PQ+1)/2 + RS for PQ >= RS (PQ = p(p+1)/2 + q, p >= q). Slices travel to
// the master one at a time; only the master holds the array.
void dcc_gather_packed_eri(const char* out, const char* in, int n);
// Collective: the inverse, every slice of the distributed record written
// from the master's packed array (sent to its owner one at a time).
void dcc_scatter_packed_eri(const char* in, const char* out, int n);
// Master only: the packed form of a b x b symmetric matrix, and back.
void dcc_pack_square_record(const char* out, const char* in, int b);
void dcc_unpack_square_record(const char* in, const char* out, int a);

} // namespace talvero
