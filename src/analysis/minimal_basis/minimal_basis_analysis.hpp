// Orbital analyses against a small reference set of functions: the
// orbital-energy-weighted operator in an orthonormalised minimal basis,
// effective minimal valence orbitals, and the split of the virtual space
// into the part that overlaps a given basis and the rest, each part
// canonicalised.
//
// Orbital records hold n vectors of length n (vector i at i*n); energies n
// doubles; overlap and Fock-type matrices are packed n x n (element (i, j),
// i >= j, at i(i+1)/2 + j). All four routines are collective (matrix
// products and diagonalisations spread over the processes): every process
// passes the same sizes; records are read, rearranged and written by the
// master at offset 0 unless stated. Singular reference metrics give
// non-finite results (no test).
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// C_rec: n orbitals, p_rec their energies, B_rec h reference vectors, S_rec
// the packed overlap. With B' = B (B^T S B)^(-1/2) and Y = Phi^T S B', the
// operator G = Y^T diag(p) Y (h x h) is diagonalised: U_out receives the h
// eigenvectors (h*h doubles, eigenvalues ascending), e_out the h
// eigenvalues.
void orth_rec_minimal_basis_fock(record_name<double> U_out, record_name<double> e_out, record_name<double> C_rec,
                                 record_name<double> p_rec, record_name<double> B_rec, record_name<double> S_rec, int n,
                                 int h);

// B_rec: j core then c valence reference vectors, S-orthonormal; the first
// j + k orbitals are occupied. The j occupied orbitals that project most on
// the core are set aside; the valence projections Q' of the other k
// (orthonormalised) and the energy-weighted virtual projections form the
// effective valence operator F = (1 - Q'Q'^T) F_virt (1 - Q'Q'^T) +
// Q' diag(e) Q'^T (c x c). Its eigenvectors and eigenvalues go to U_out
// (c*c doubles) and e_out (c doubles): first the k that overlap Q' most,
// then the others, each group ascending.
void orth_rec_minimal_valence_fock(record_name<double> U_out, record_name<double> e_out, record_name<double> C_rec,
                                   record_name<double> p_rec, record_name<double> B_rec, record_name<double> S_rec, int n,
                                   int j, int c, int k);

// Orbitals 0 ... j-1 of C_rec are copied to out_rec; the nv = n - j others
// are split into the mv = mb - j dimensional part that overlaps the mb
// vectors of B_rec most (B given so that C^T B are overlaps; packed metric
// M_rec) and the rest, the coupling of the two parts in the packed Fock
// matrix F_rec removed, and re-canonicalised: orbitals whose weight in the
// overlapping part is at least 0.5 first, then the others, each group in
// ascending orbital energy; written after the first j. mv is taken within
// 0 ... nv.
void orth_rec_split_virtuals(record_name<double> out_rec, record_name<double> C_rec, record_name<double> F_rec,
                             record_name<double> B_rec, record_name<double> M_rec, int j, int n, int mb);

// Variant with B_rec holding plain basis-function coefficients: the
// virtuals are ordered by their weight in the span of B, the Fock coupling
// between the first mv and the other virtuals is dropped, and the
// eigenvectors are taken in pivot order, each part ascending. Prints "ev:"
// with the nv eigenvalues and "Cnv:" with the n x nv orbitals.
void orth_rec_split_virtuals_blocked(record_name<double> out_rec, record_name<double> C_rec, record_name<double> F_rec,
                                     record_name<double> B_rec, record_name<double> M_rec, int j, int n, int mb);

} // namespace talvero
