// Dense single-process model methods over density-fitted integrals: the
// one-electron matrices, the three-index integrals and the inverse fit
// metric are copied to plain full-matrix records, then the closed-shell
// Fock matrix in the orbital basis ("HF"), the singlet CIS matrix ("CIS")
// or the CIS matrix with the reference and second-order doubles ("CIS2")
// are built by explicit loops and diagonalised; "TEST" and "DECOMP" hand
// the three-index matrices to the fit comparison and the joint
// decomposition.
//
// Layouts: orbitals Phi column-major N x N (Phi_mu,p at mu + N p; core,
// active occupied, virtual columns in that order); R = (P|mu nu) full at
// P + M mu + M N nu (fit index fastest); A the inverse fit metric, full
// M x M; F a full N x N basis-function matrix. Singles vectors: x_ia at
// a + Nv i, i and a counted from the first active occupied and the first
// virtual orbital.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// The five full-matrix records of the test.
struct ri_model_names {
  const char* S = nullptr;    // overlap, N x N
  const char* H = nullptr;    // one-electron Hamiltonian, N x N
  const char* Rnnm = nullptr; // M packed N x N matrices, matrix P at P N(N+1)/2
  const char* Rmnn = nullptr; // (P|mu nu) at P + M mu + M N nu
  const char* Amm = nullptr;  // inverse fit metric, M x M
};

struct ri_model_test_args {
  record_name<double> orbitals{};    // "Ca"
  record_name<double> overlap{};     // packed "S"
  record_name<double> hamiltonian{}; // packed "H"
  record_name<double> dipole{};      // "Sxyz" (fit comparison only)
  record_name<double> values{};      // sparse three-index values ("VMNN")
  record_name<mixed_layout> layout{};      // sparse three-index layout ("IMNN")
  record_name<double> metric{};      // packed inverse fit metric ("VMM")
  record_name<double> fit_moments{}; // charge and dipoles of the fit functions, M x 4 ("s")
  record_name<double> metric_blocks{}; // inverse metric, zero block, metric (fit comparison)
  record_name<int> fit_first{};     // first fit function of every atom ("n_fit")
  record_name<int> orbital_first{}; // first orbital function of every atom ("n_basis")
  const char* word = "";             // the theory word after its prefix
  int natoms = 0;
  int M = 0;  // fit functions
  int N = 0;  // basis functions = orbitals
  int Nc = 0; // frozen core orbitals
  int No = 0; // active occupied orbitals
};

// Single process (more processes stop the run with a message). Prints the
// size line, builds the records, runs the method the word names, frees
// the records.
void ri_model_test(const ri_model_test_args& a);

// Creates and fills the five records from the packed overlap and
// one-electron records, the sparse three-index records and the packed
// inverse metric.
void ri_model_records(const ri_model_names& r, record_name<double> overlap, record_name<double> hamiltonian,
                      record_name<double> values, record_name<mixed_layout> layout, record_name<double> metric, int M, int N);

// Runs "HF", "CIS" or "CIS2"; any other word does nothing.
void ri_model_method(const ri_model_names& r, const char* orbitals, const char* word, int M,
                     int N, int Nc, int No);

void ri_model_fock_check(const ri_model_names& r, const char* orbitals, int M, int N, int Nc,
                         int No);
void ri_model_cis(const ri_model_names& r, const char* orbitals, int M, int N, int Nc, int No);
void ri_model_cis2(const ri_model_names& r, const char* orbitals, int M, int N, int Nc, int No);

// F += J of the density sum_{k<nocc} Phi_k Phi_k^T.
void ri_model_add_coulomb(double* F, const double* Phi, const double* R, const double* A, int M,
                          int N, int nocc);
// F -= K of the same density.
void ri_model_sub_exchange(double* F, const double* Phi, const double* R, const double* A, int M,
                           int N, int nocc);
// sigma += A_CIS x (singlet):
// sigma_ia += sum_b F_ab x_ib - sum_j F_ji x_ja + 2 (ai|jb) x_jb - (ab|ij) x_jb.
// Phi_occ and Phi_vir point at the first active occupied and the first
// virtual column of Phi.
void ri_model_cis_sigma(double* sigma, const double* x, const double* Phi_occ,
                        const double* Phi_vir, const double* F, const double* R, const double* A,
                        int M, int N, int No, int Nv);
// The same sigma by direct summation over basis and fit indices.
void ri_model_cis_sigma_direct(double* sigma, const double* x, const double* Phi_occ,
                               const double* Phi_vir, const double* F, const double* R,
                               const double* A, int M, int N, int No, int Nv);
// Coupling through the doubles amplitudes of the reference weight x0 and
// the singles x: sigma0 and sigma accumulate.
void ri_model_cis2_doubles(double* sigma0, double* sigma, double x0, const double* x,
                           const double* Phi_occ, const double* Phi_vir, const double* F,
                           const double* R, const double* A, int M, int N, int No, int Nv);
// Second-order correction of the singles block: sigma accumulates.
void ri_model_cis2_second_order(double* sigma, const double* x, const double* Phi_occ,
                                const double* Phi_vir, const double* F, const double* R,
                                const double* A, int M, int N, int No, int Nv);

} // namespace talvero
