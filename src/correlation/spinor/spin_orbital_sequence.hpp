// The spin-orbital SCF, MP2 and CISD sequence of the two-spinor path: full
// in-core complex arrays over the N spinors, one process.
//
// N x N matrices column-major (element (p, q) at p + N q); the four-index
// array V(p, q, r, s) = (pq|rs) at p + N q + N^2 r + N^3 s in the charge-
// cloud order of spinor_stream.hpp. Orbital spaces: nc core columns, No
// active occupied, Nv = N - nc - No virtual; the SCF treats all nc + No
// occupied alike, MP2 and CISD correlate the active ones.
//
// Amplitude layouts (o active occupied, v virtual): T1, R1, Fvo (a, i) at
// a + v i; Foo (i, j) at i + o j; Fvv (a, b) at a + v b; T2, R2
// (a, b, i, j) at a + v b + v^2 i + v^2 o j; antisymmetrised blocks
// W(p1, p2, p3, p4) = <p1 p2||p3 p4> at p1 + d1 (p2 + d2 (p3 + d3 p4)),
// named by their spaces (Woooo, Wvovo, Wvvvv, Wvooo, Wvvvo).
#pragma once

#include <complex>

namespace talvero {

using so_complex = std::complex<double>;

// Records of the sequence (master), created and freed by mcm_sn_run.
struct sn_records {
  const char* overlap;     // "Snn", packed Hermitian
  const char* hamiltonian; // "Hnn", packed Hermitian
  const char* stream;      // "Vnnnn", every process's integral stream
  const char* orbitals;    // "Ca", N x N
};

// Collective entry, one process only (more stop the run with a message).
// Prints " Nc=%d No=%d Nv=%d N=%d\n", then runs the SCF (rewriting the
// orbital record with canonical orbitals), MP2 and CISD, each from the
// nuclear repulsion energy enuc. *energy receives the CISD total energy.
void mcm_sn_run(const sn_records& r, int N, double enuc, int nc, int No, double* energy = nullptr);
// Collective: the stop of mcm_sn_run for more than one process, for a
// check before any integral.
void mcm_sn_require_one_process();

// Full copies of the packed "Snn" and "Hnn" and the full integral array of
// the stream into "ci_Snn", "ci_Hnn" and "ci_Vnnnn" (master; collective for
// the stream).
void mcm_sn_fill_records(const sn_records& r, int N);

// The methods over "ci_Snn", "ci_Hnn", "ci_Vnnnn" and the orbital record.
// *energy holds the nuclear repulsion energy on entry and receives the
// reference energy (SCF), E0 (MP2, CISD). The MP2 energy E2 and the CISD
// total energy go to *e2 and *total when given.
void mcm_sn_scf(const char* orbitals, double* energy, int nocc, int N);
void mcm_sn_mp2(const char* orbitals, double* energy, int nc, int No, int N, double* e2 = nullptr);
void mcm_sn_cisd(const char* orbitals, double* energy, int nc, int No, int N,
                 double* total = nullptr);

// Kernels.
// F(p,q) += sum_rs V(p,q,r,s) conj(D(r,s)).
void mcm_so_coulomb_add(so_complex* F, const so_complex* D, const so_complex* V, int N);
// F(p,q) -= sum_rs V(p,s,r,q) conj(D(r,s)).
void mcm_so_exchange_add(so_complex* F, const so_complex* D, const so_complex* V, int N);
// M = Cl^H F Cr (nl x nr).
void mcm_so_fock_block(so_complex* M, const so_complex* F, const so_complex* Cl,
                       const so_complex* Cr, int N, int nl, int nr);
// The block's orbitals (N x count) made to diagonalise C^H F C, phase-fixed
// (largest element real and positive) and sorted by the energies e.
void mcm_so_canonicalize_block(const so_complex* F, so_complex* C, double* e, int N, int count);
// W(p1,p2,p3,p4) = sum_pqrs conj(C1(p,p1)) conj(C2(r,p2)) C3(q,p3) C4(s,p4)
//                  [V(p,q,r,s) - V(r,q,p,s)].
struct so_transform_spaces {
  const so_complex* C1;
  const so_complex* C2;
  const so_complex* C3;
  const so_complex* C4;
  int d1, d2, d3, d4;
};
void mcm_so_antisym_transform(so_complex* W, const so_complex* V, const so_transform_spaces& s,
                              int N);
// For i (outer) and a (inner) with z = X(a, i) != 0, theta = |z|,
// s = sin(theta)/theta z: C_i := cos(theta) C_i + s C_a,
// C_a := cos(theta) C_a - conj(s) C_i (old).
void mcm_so_rotate_orbitals(so_complex* Co, so_complex* Cv, const so_complex* X, int N, int o,
                            int v);
// T1(a,i) += R1(a,i) / (Re Foo(i,i) - Re Fvv(a,a)).
void mcm_so_update_singles(so_complex* T1, const so_complex* R1, const so_complex* Foo,
                           const so_complex* Fvv, int o, int v);
// T2(a,b,i,j) += R2(a,b,i,j) / (Re Foo(i,i) + Re Foo(j,j) - Re Fvv(a,a) - Re Fvv(b,b)).
void mcm_so_update_doubles(so_complex* T2, const so_complex* R2, const so_complex* Foo,
                           const so_complex* Fvv, int o, int v);

// The CISD residual terms, added to R1 and R2 (sums over k, l occupied and
// c, d virtual; the singles-doubles and ring couplings are the adjoints of
// the doubles-singles and ring couplings, so that the CI matrix stays
// Hermitian for complex spinors):
//   r1_from_t1: [Fvv(a,c) T1(c,i) - Foo(k,i) T1(a,k)] - Wvovo(a,k,c,i) T1(c,k)
//   r1_from_t2: conj(Fvo(c,k)) T2(a,c,i,k) - 1/2 conj(Wvooo(c,i,l,k)) T2(c,a,l,k)
//               + 1/2 conj(Wvvvo(c,d,a,k)) T2(c,d,i,k)
//   r2_from_t1: P(ij) P(ab) Fvo(a,i) T1(b,j) - Wvooo(a,k,i,j) T1(b,k)
//               - Wvooo(b,k,j,i) T1(a,k) + Wvvvo(b,a,c,i) T1(c,j) + Wvvvo(a,b,c,j) T1(c,i)
//   r2_from_t2: P(ab) Fvv(a,c) T2(c,b,i,j) - P(ij) Foo(k,i) T2(a,b,k,j)
//               + 1/2 Woooo(i,j,k,l) T2(a,b,k,l) + 1/2 Wvvvv(a,b,c,d) T2(c,d,i,j)
//               + P(ij) P(ab) conj(Wvovo(c,i,a,k)) T2(c,b,j,k)
// (the Fock terms only with Foo given).
struct so_cisd_blocks {
  const so_complex* Fvo;
  const so_complex* Foo; // null: the Fock terms are left out
  const so_complex* Fvv;
  const so_complex* Woooo;
  const so_complex* Wvovo;
  const so_complex* Wvvvv;
  const so_complex* Wvooo;
  const so_complex* Wvvvo;
};
void mcm_so_cisd_r1_from_t1(so_complex* R1, const so_complex* T1, const so_cisd_blocks& b, int o,
                            int v);
void mcm_so_cisd_r1_from_t2(so_complex* R1, const so_complex* T2, const so_cisd_blocks& b, int o,
                            int v);
void mcm_so_cisd_r2_from_t1(so_complex* R2, const so_complex* T1, const so_cisd_blocks& b, int o,
                            int v);
void mcm_so_cisd_r2_from_t2(so_complex* R2, const so_complex* T2, const so_cisd_blocks& b, int o,
                            int v);

} // namespace talvero
