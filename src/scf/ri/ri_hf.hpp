// Density-fitted (RI) Hartree-Fock: Coulomb and exchange matrices from the
// in-memory fitted tensor B (ri_fit_integrals.hpp), and the RI-HF SCF
// solver, the quasi-Newton rotation loop of the conventional Hartree-Fock
// solver with these matrices.
//
// With B_Q the packed symmetric matrix of fitted row Q:
//   J[D]_mn = sum_Q B_Q,mn gamma_Q,  gamma_Q = sum_ls B_Q,ls D_ls
//   K[C]_mn = sum_Q sum_i (B_Q C)_mi (B_Q C)_ni
// which are (mn|ls) D_ls and (ml|ns) (C C^T)_ls with the fitted integrals
// (mn|ls) = sum_PQ (mn|P) V^-1_PQ (Q|ls).
#pragma once

#include "molecule/record_names.hpp"
#include "scf/hf/hf_loops.hpp"
#include "scf/record_names.hpp"

#include <vector>

namespace talvero {

struct ri_fit_tensor;

// The builds keep their scratch in t.work between calls.

// Collective. D (packed, n(n+1)/2) on every process; J (packed) summed onto
// the master's array (the other processes may pass null). Timer "Coulomb
// Matrix".
void ri_tensor_coulomb_matrix(ri_fit_tensor& t, const double* D, double* J);

// Collective. C: the o occupied columns (n x o, column-major) on every
// process; K[C] (packed) summed onto the master's array. o = 0 gives zero.
// Timer "Exchange Matrix".
void ri_tensor_exchange_matrix(ri_fit_tensor& t, const double* C, int o, double* K);

// Collective. P: count dense n x n matrices (n^2 apart, read on the
// master); K_c = sum_Q B_Q P_c B_Q (the exchange matrix of a general
// density, for either storage order) summed onto the master's K (count n^2
// doubles; the other processes may pass null).
void ri_tensor_exchange_dense(ri_fit_tensor& t, const double* P, int count, double* K);

// Both in one pass over the rows: J[D] and K[Ca] (and K[Cb] when Cb is
// given, else Kb is not written), summed onto the master's arrays.
void ri_tensor_jk(ri_fit_tensor& t, const double* D, const double* Ca, int oa, const double* Cb,
                  int ob, double* J, double* Ka, double* Kb);

// Fock build of one iteration (collective): from the densities and the
// orbitals of the loop (records on the master), FJ = 2 J[Da] (closed shell)
// or J[Da + Db], Fa = -K[Ca occupied], Fb = -K[Cb occupied] (the first Nb
// columns of Ca when restricted open-shell).
void ri_fock_jk(ri_fit_tensor& t, record_name<double> FJ, record_name<double> Fa, record_name<double> Fb,
                record_name<double> Da, record_name<double> Db, record_name<double> Ca, record_name<double> Cb, int n, int Na,
                int Nb, int closed);

// The RI-HF SCF solver with DIIS steps: each pass stores the Fock matrix
// (the effective one of a restricted open shell) and its commutator error in
// the orbitals of the start ("diisCa"/"diisCb") in one of 8 circular slots,
// extrapolates with the DIIS weights and diagonalises; the pass after the
// error norm fell below the threshold (or after the limit) diagonalises the
// current Fock matrix alone and ends the loop. Collective; the result as for
// the rotation solver (status converged or not).
scf_hf_result ri_scf_solver_diis(const scf_hf_records& rec, const scf_hf_settings& set,
                                 ri_fit_tensor& t);

// The RI-HF SCF solver: scf_hf_loop with the fitted Fock build over t.
scf_hf_result ri_scf_solver(const scf_hf_records& rec, const scf_hf_settings& set,
                            ri_fit_tensor& t);

// Records and screening threshold of the RI-HF solver with the exchange over
// Boys-localised occupied orbitals: the sparse (P|mn) layout and values,
// the packed inverse fit metric (master), the dipole matrices of the
// localisation, and the work records of the localised orbitals (Na x n,
// master) and of the screened half transformation (every process, one
// pass at a time).
struct ri_localized_records {
  record_name<mixed_layout> layout = rec::IMNN;
  record_name<double> values = rec::VMNN;
  record_name<double> metric = rec::VMM;
  record_name<double> Sxyz = rec::Sxyz;
  record_name<double> loc = rec::loc_Ca;
  record_name<mixed_layout> screened = rec::Vmno;
  // Columns of (P|m k) below it are dropped per row (0 keeps every one).
  double threshold = 0.0;
};

// The rotation loop of ri_scf_solver, closed shells only, with the Fock
// build over the sparse three-index records: in every pass the occupied
// columns of the orbitals are localised (Foster-Boys), the Coulomb matrix
// is fitted from the density and the full exchange matrix is built from
// the screened (P|m k) of the localised orbitals. The exchange matrix does
// not depend on a rotation among the occupied orbitals, so with the
// threshold 0 the energy is that of ri_scf_solver with the same fit.
// Timers "Localization", "Coulomb Matrix", "Transformation (m|nn) ->
// (m|no)" and "Exchange Matrix". Collective; an open shell stops the run
// (not available). Its work records are freed before it returns.
scf_hf_result ri_scf_solver_localized(const scf_hf_records& rec, const scf_hf_settings& set,
                                      const ri_localized_records& loc);

// Records and threshold of the integral-direct RI-HF Fock build: the bases,
// the packed inverse fit metric (for the gradient), the atom owners and
// partner lists, the work records (total density, fit coefficients) and
// the factor of the inverse metric, which the builds apply rather than the
// inverse itself (the products through W are the better conditioned).
struct ri_direct_records {
  record_name<molecule_rec> Molecule = rec::Molecule;
  record_name<basis_rec> Basis = rec::Basis;
  record_name<basis_rec> Basis2 = rec::Basis2;
  record_name<double> Vinv = rec::VMM;
  record_name<int> owners = rec::Kpr;
  record_name<int> pairs = rec::Krr;
  record_name<double> DJ = rec::DJ;
  record_name<double> dJ = rec::dJ;
  double threshold = 1e-10; // integral neglect threshold (cutij)
  int nfit = 0;             // fit functions
  int naux = 0;             // rows of the factor
  std::vector<double> W;    // factor of V^-1 = W^T W, naux x nfit row-major, every process
  int lower = 0;            // nonzero: W is lower triangular (naux = nfit)
  int dual = 0;             // three-centre integrals of the scalar-relativistic pair densities
};

// Fock build of ri_fock_jk with the three-centre integrals recomputed:
// DJ = Da + Db (2 Da for a closed shell) projected onto the fit basis, dJ =
// W^T (W gamma), FJ = J[dJ]; the exchange from the factor applied to the
// half-transformed rows of the occupied columns. Two passes of the
// integrals: the projection with the exchange of every spin, then the
// Coulomb matrix. Timers "Exchange Matrix" (the first pass) and "Coulomb
// Matrix" (the fit and the second). Collective; the work records are
// created and freed here.
void ri_fock_jk_direct(const ri_direct_records& d, record_name<double> FJ, record_name<double> Fa,
                       record_name<double> Fb, record_name<double> Da, record_name<double> Db, record_name<double> Ca,
                       record_name<double> Cb, int n, int Na, int Nb, int closed);

// The RI-HF SCF solver with the three-centre integrals recomputed in every
// iteration: scf_hf_loop with ri_fock_jk_direct.
scf_hf_result ri_scf_solver_direct(const scf_hf_records& rec, const scf_hf_settings& set,
                                   const ri_direct_records& d);

// Gradient intermediates of the RI-HF solvers. Distributed slice records
// (ri_mo3_dist_rec): slice i, an Nfit x width matrix with (P|j i) at
// P + Nfit j, lies on process i mod nprocs at element offset
// (i div nprocs) Nfit width. Two-index records are packed Nfit x Nfit.
// All are collective; the master reads and writes the master's records.

// Coulomb part of a closed or restricted open shell: gamma_P = sum_i n_i
// (P|i i) over the Na slices of Vmoo (width Na), n_i = 2 for i < Nb and 1
// up to Na; c = Vinv gamma; *ej = gamma.c / 2 (every process); PMM =
// -c c^T / 2 (written over the master's record); Pmoo (created, width Na)
// holds n_i c in column i of slice i and zeros elsewhere.
void ri_coulomb_energy_sliced(const char* Vmoo, const char* Vinv, const char* Pmoo,
                              const char* PMM, double* ej, int Na, int Nb, int M);

// The same for unrestricted orbitals: gamma over both spins' slices with
// n_i = 1; PmooA (Na slices of width Na) and PmooB (Nb of width Nb).
void ri_coulomb_energy_sliced_uhf(record_name<double> VmooA, record_name<double> VmooB, record_name<double> Vinv,
                                  record_name<double> PmooA, record_name<double> PmooB, record_name<double> PMM,
                                  double* ej, int Na, int Nb, int M);

// Exchange part over the own slices i < nslices of Vmoo (slices of `width`
// columns; the first ncols columns are used): B_i the M x ncols block, W_i
// = -Vinv B_i; E = sum_i B_i.W_i / 2; the two-index term T = sum_i W_i
// W_i^T / 2 (form 1) or -sum_i B_i B_i^T / 2 (form 0); the first ncols
// columns of slice i of Pmoo become x W_i, added to what they hold when
// accumulate is set (otherwise Pmoo is created, zero beyond ncols). The
// master adds x E to *acc and x T to PMM.
void ri_exchange_energy_sliced(const char* Vmoo, const char* Vinv, const char* Pmoo,
                               const char* PMM, double* acc, int accumulate, double x, int form,
                               int ncols, int nslices, int width, int M);

// Records and counts of the stored-integral gradient preparation.
struct ri_gradient_prep_args {
  record_name<molecule_rec> molecule{};
  record_name<basis_rec> basis{};
  record_name<basis_rec> fit_basis{};
  record_name<int> owners{};   // "Kpr"
  record_name<int> pairs{};    // "Krr"
  record_name<mixed_layout> layout{};   // "IMNN", written here
  record_name<double> values{};   // "VMNN", written here, left as the gradient quantity
  record_name<double> Vinv{};     // packed inverse fit metric
  record_name<double> PMM{};      // two-index term, created on the master
  record_name<double> Ca{};
  record_name<double> Cb{};       // unrestricted only
  double threshold = 1e-10;       // cutij
  int Na = 0, Nb = 0, restricted = 1, nfit = 0;
  int dual = 0;                   // records of the scalar-relativistic pair densities
};

// The gradient intermediates of the stored-integral RI-HF solvers from the
// converged orbitals: the sparse three-index records over the set-up's
// owners and partner atoms (the SCF itself reads the in-memory fitted
// tensor), (P|m i) and (P|i j) per
// spin, the Coulomb and exchange parts, and the back-transformations that
// overwrite the value record with the three-index gradient quantity
// Gamma(m n, P) = c_P D_mn + sum_spin x sum_ij C_mi C_nj W_ij,P. Left for
// the gradient: the layout and value records (every process) and PMM
// (master, newest); the slice and half records are freed. Returns the
// fitted Coulomb energy of the orbitals.
double ri_scf_gradient_intermediates(const ri_gradient_prep_args& a);

} // namespace talvero
