// RI Hartree-Fock with the exchange fitted over Boys-localised occupied
// orbitals. The Coulomb matrix is the fitted one of the sparse three-index
// records (P|mn) and the packed inverse metric V^-1; in every pass the
// occupied orbitals are localised (L) and the exchange is built orbital by
// orbital inside local domains: (P|mn) -> (P|m k) -> (P|l k) with the
// columns of L kept where the coefficients reach the second cutij value,
// W = -V^-1_sub (P|l k) with V^-1 restricted to the fit shells of k's
// domain, and Y = sum_k (m k|P) W(P, l) = -(K L)_ml, from which the
// exchange matrix is expanded. The pass that diagonalises for the answer
// builds the full matrix -K_mn = -sum_k (m k|P) V^-1_sub (P|n k) instead.
// With the threshold 0 nothing is screened and the energy is that of the
// canonical RI-HF with the same fit set.
#pragma once

#include "scf/hf/hf_loops.hpp"
#include "scf/record_names.hpp"

namespace talvero {

// Serial: for every pair of listed shells (the second not after the first
// in list order) and every function pair (j, k), k <= j, of them, the
// packed target (j, k) += the element of the packed block, which is the
// triangle over the functions of the listed shells in list order.
void ri_packed_scatter_add_by_shells(double* target, const double* block, const int* off,
                                     const int* shells, int count);

// Serial: block (one row per function of the row shells, in list order, one
// column per function of the column shells; column-major with `rows`
// rows) added to the packed target at (max(j, c), min(j, c)); a diagonal
// element (j = c) is added twice.
void ri_packed_scatter_add_rect(double* target, const double* block, const int* off,
                                const int* col_shells, const int* row_shells, int ncol,
                                int nrow);

// Collective "EKoo": for every owned row k of the (P|l k) target layout,
// W = -V^-1_sub B and E(k, l) = B_l . W_l; W is written in row order to
// `out_values` (created). E is summed onto the master, which stores
// sum E at *e_exchange (when not null) and E (s x s, E(k, l) at l + s k)
// into `pairs` (master, existing) when named. metric: packed V^-1.
void ri_local_exchange_pairs(record_name<double> in_values, record_name<double> out_values, record_name<int> layout,
                             record_name<double> metric, record_name<double> pairs, double* e_exchange);

// Collective "ri_FKnn": the full exchange matrix from the owned (P|m k)
// blocks: K = -sum_k B_k^T V^-1_sub B_k (packed, n(n+1)/2), summed onto the
// master and written to `out`.
void ri_local_exchange_matrix(const char* values, const char* layout, const char* metric,
                              const char* out, int n);

// Collective "PKoo": from the W blocks (the output of
// ri_local_exchange_pairs, in the layout record) and the fit coefficients d
// (master's record, read and broadcast), the two-index term
//   M = -a/2 d d^T + x/2 sum_k W_k W_k^T (over each row's fit shells)
// (packed; with a = 0 the master starts from the record's content) summed
// onto the master and written to `two_index`; every W block becomes x W
// plus x times the row's part of d in the column of its own orbital, in
// place.
void ri_local_exchange_gradient_terms(const char* W_values, const char* layout,
                                      const char* two_index, const char* d, double a, double x);

// Record names of the solver.
struct ri_local_hf_records {
  record_name<mixed_layout> layout = rec::IMNN;   // sparse (P|mn) layout
  record_name<double> values = rec::VMNN;   // sparse (P|mn) values
  record_name<double> metric = rec::VMM;     // packed inverse fit metric (master)
  record_name<double> Sxyz = rec::Sxyz;     // dipole matrices of the localisation
  record_name<double> d = rec::d;           // fit coefficients of the total density
  record_name<double> loc[2] = {rec::loc_Ca, rec::loc_Cb};
  record_name<double> Fn[2] = {rec::Fna, rec::Fnb};
  record_name<double> E[2] = {rec::loc_Eaa, rec::loc_Ebb};
  // Chain records per spin: value and layout of each stage.
  using values_name = record_name<double>;
  using index_name = record_name<int>;
  values_name Rman[2] = {rec::Rman, rec::Rmbn};
  index_name Iman[2] = {rec::Iman, rec::Imbn};
  values_name Rmna[2] = {rec::Rmna, rec::Rmnb};
  index_name Imna[2] = {rec::Imna, rec::Imnb};
  values_name RMNa[2] = {rec::RMNa, rec::RMNb};
  index_name IMNa[2] = {rec::IMNa, rec::IMNb};
  values_name Rmaa[2] = {rec::Rmaa, rec::Rmbb};
  index_name Imaa[2] = {rec::Imaa, rec::Imbb};
  values_name Pmaa[2] = {rec::Pmaa, rec::Pmbb};
  record_name<double> PMM = rec::PMM; // two-index gradient term (gradient preparation)
  double threshold = 0.0; // second cutij value: coefficient screening of the domains
  int nfit = 0;
  // After the loop, the chain is run once more over the converged orbitals
  // of each spin and turned into the gradient quantities: "PMM" (created on
  // the master) and the three-index quantity
  // Gamma(P, mn) = d_P D_mn + sum_spin x sum_kl L_mk L_nl W_kl,P (x = 2 for
  // a closed shell, 1 per spin otherwise) written over the value record
  // (its layout unchanged), D the total density.
  int gradient = 0;
};

// The SCF: the quasi-Newton loop of the RI-HF solver with the Fock build
// above (closed shells, restricted open shells, whose beta exchange runs
// over the localised closed-shell orbitals, and unrestricted orbitals).
// Collective.
scf_hf_result ri_hf_local_solver(const scf_hf_records& rec, const scf_hf_settings& set,
                                 const ri_local_hf_records& loc);

} // namespace talvero
