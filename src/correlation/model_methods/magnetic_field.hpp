// Finite-field magnetic calculation on complex orbitals: the Hamiltonian
// in a uniform field B and nuclear magnetic moments m (London orbitals, to
// first order in B and m plus the bilinear B-m term), a closed-shell
// complex Hartree-Fock SCF with DIIS over full in-core arrays, and the
// driver that forms d2E/(dB_b dm_(a,k)) by central differences.
//
// Complex N x N matrices are column-major (element (p, q) at p + N q), the
// four-index array V(p, q, r, s) = (pq|rs) at p + N q + N^2 r + N^3 s, and
// orbital o is column o of C.
#pragma once

#include "runtime/record_name.hpp"

#include <complex>
#include <cstdint>
#include <string_view>

namespace talvero {

using mcm_complex = std::complex<double>;

// The records a Hamiltonian assembly reads.
struct mcm_rm_records {
  record_name<double> overlap;            // "S", packed
  record_name<double> hamiltonian;        // "H", packed
  record_name<double> overlap_field;      // "Sh", 3 packed antisymmetric
  record_name<double> hamiltonian_field;  // "Hh", 3 packed antisymmetric
  record_name<double> moment;             // "Vqm", 3 packed antisymmetric per atom
  record_name<double> moment_field;       // "Vqmh", 9 packed symmetric per atom (3k + b)
  record_name<mixed_layout> eri;          // "VNNNN", stored integral record
  record_name<mixed_layout> eri_field;    // "VhNNNN", magnetic variant
};

// Kernels adding into a full complex matrix M (or V) with a real factor x.
// Packed symmetric values v(i, j), i >= j, to the real parts of (i, j) and
// (j, i), once on the diagonal.
void mcm_add_packed_real(mcm_complex* M, const double* packed, int N, double x);
// Packed antisymmetric values (slot (i, j), i > j, holding element (j, i)):
// +x v to the imaginary part of (j, i), -x v to that of (i, j); diagonal
// slots ignored.
void mcm_add_packed_imag_antisym(mcm_complex* M, const double* packed, int N, double x);
// The real packed-packed array into all N^4 elements of V (overwriting).
void mcm_unpack_eri_complex(mcm_complex* V, const double* packed, int N);
// One pair-by-pair array of mcm_load_magnetic_eri times x into the
// imaginary parts of V.
void mcm_add_magnetic_eri(mcm_complex* V, const double* D, int N, double x);

// Assembles S(B), H(B, m) and V(B) from the records (B[3], m[3 nat]).
// Collective over the expansions of the integral records.
void mcm_rm_build_hamiltonian(mcm_complex* S, mcm_complex* H, mcm_complex* V,
                              const mcm_rm_records& r, const double* B, const double* m, int N,
                              int nat);

// F(p, q) += 2 sum_rs V(p, q, r, s) conj(D(r, s)).
void mcm_complex_coulomb_add(mcm_complex* F, const mcm_complex* D, const mcm_complex* V, int N);
// F(p, q) -= sum_rs V(p, s, r, q) conj(D(r, s)).
void mcm_complex_exchange_add(mcm_complex* F, const mcm_complex* D, const mcm_complex* V, int N);

struct mcm_rm_scf_args {
  const mcm_complex* S;
  const mcm_complex* H;
  const mcm_complex* V;
  mcm_complex* C; // start orbitals in, final orbitals out
  int N = 0;
  int nocc = 0;
  double enuc = 0.0;
  double thr = 0.0;
  int max_iter = 0;
};

// Closed-shell complex SCF: the orbitals are orthonormalised in S, then
// each iteration builds D = C_occ C_occ^H, F = H + 2J - K, the energy, the
// gradient G = X - X^H with X = C0^H F D S C0 in the fixed start basis C0,
// prints "it=%3d: E=%16.10lf g=%12.10lf" and stops at max |G| <= thr;
// otherwise the DIIS-extrapolated Fock matrix (five entries) is
// diagonalised in the current orbitals. energy receives the energy of the
// last iteration. Returns false when the limit is reached unconverged.
bool mcm_rm_hf_scf(const mcm_rm_scf_args& a, double* energy);

// The method of the word after "RM_": "HF" runs mcm_rm_hf_scf with
// threshold 2^-20 and at most 32 iterations; returns false when it did not
// converge. Other words are refused before (mcm_rm_method_known).
bool mcm_rm_method(const mcm_rm_scf_args& a, std::string_view word, double* energy);
bool mcm_rm_method_known(std::string_view word);

struct mcm_rm_run_args {
  mcm_rm_records records;
  record_name<double> orbitals; // "Ca", real start orbitals
  double enuc = 0.0;
  std::string_view word;        // the theory word less "RM_"
  int nat = 0;
  int N = 0;
  int ncore = 0;
  int nact = 0;
  double h = 0.03125;           // field and moment displacement
};

// One process only (stops with a message otherwise). Evaluates the energy
// at B = m = 0, then for each field component b at B_b = +-h and every
// moment component j at m_j = +-h, each evaluation starting from the
// previous orbitals, and prints R(j, b) = [E(+,+) - E(+,-) - E(-,+) +
// E(-,-)] / (4 h^2) as 3 nat rows and 3 columns. R (or null) receives the
// matrix column-major; e0 (or null) the energy at B = m = 0. An
// unconverged evaluation stops the run with a message.
void mcm_rm_field_moment_derivs(const mcm_rm_run_args& a, double* R = nullptr,
                                double* e0 = nullptr);

} // namespace talvero
