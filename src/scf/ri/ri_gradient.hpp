// Record-to-record contractions of the derivative integrals of density
// fitting with density-like quantities, for the nuclear gradients of
// density-fitted energies. Each reads a gradient record (3 natom doubles,
// x, y, z per atom, hartree/bohr) on the master, adds the contribution of
// the integral engine to it and writes it back. All are collective; only
// the master reads and writes records.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/ecp_record.hpp"

namespace talvero {

// The two-centre term traced with block `block` of a packed fit-space
// matrix record (blocks of nfit(nfit+1)/2 doubles): x < 0 the overlap
// derivative of the fit basis (neglect threshold 2^-64); x >= 0 the
// derivative of the two-centre integrals of selector -1 (kind <= 0) or the
// kind itself, with parameter x. Kinds 2, 3 and 4 scale the matrix by
// 1/(k! x^3) first, the scale with which those matrices are built. Timer
// "Coulomb-type Gradient", reset first.
void ri_metric_gradient(const char* matrix_rec, const char* gradient_rec, const char* molecule_name,
                        const char* fit_basis_name, int block, int kind, double x);

// The three-centre term of the fitted Coulomb energy, integral-direct:
// sum_s c_s . (P|mn)' D_s for the c packed densities of density_rec and the
// c fit vectors of fitvec_rec (nfit each). thr: neglect threshold.
// relativistic != 0 selects the relativistic engine (one component per
// density: large and small-component densities both D).
void ri_coulomb_gradient_direct(record_name<double> fitvec_rec, record_name<double> density_rec,
                                record_name<double> gradient_rec, record_name<molecule_rec> molecule_name,
                                record_name<basis_rec> orbital_basis_name, record_name<basis_rec> fit_basis_name,
                                double thr, int c, int relativistic);

// The three-centre term of a half-transformed record (each process its own)
// with the orbital coefficient columns a ... a + b - 1 of coef_rec, over
// the atoms each process owns: the owner table and partner lists are the
// records atom_rec (natom ints) and pair_rec (natom^2 ints), read on the
// master and broadcast; dual: the two-set pair densities. Timer
// "Coulomb-type Gradient", reset first and reported at the end.
void ri_three_centre_derivative(record_name<mixed_layout> half_rec, record_name<double> coef_rec,
                                record_name<double> gradient_rec, record_name<molecule_rec> molecule_name,
                                record_name<basis_rec> orbital_basis_name, record_name<basis_rec> fit_basis_name,
                                double thr, record_name<int> atom_rec, record_name<int> pair_rec, int a,
                                int b, int dual);

// Records and settings of the RI Hartree-Fock gradient.
struct ri_hf_gradient_args {
  record_name<molecule_rec> molecule{};
  record_name<basis_rec> basis{};
  record_name<basis_rec> fit_basis{};
  record_name<double> Vinv{};     // packed inverse fit metric
  record_name<int> owners{};   // owner process of each atom's rows (natom ints)
  record_name<int> pairs{};    // partner atoms of each atom (natom^2 ints, -1 ended)
  record_name<double> Ca{};
  record_name<double> Cb{};       // beta orbitals (unrestricted), else Ca
  record_name<double> Da{};
  record_name<double> Db{};
  record_name<double> W{};        // energy-weighted density
  record_name<ecp_atom_rec> ecp{};
  record_name<double> gradient{}; // written (3 natom doubles)
  const double* field = nullptr;
  // Left by the stored-integral solver's gradient preparation (null: the
  // integral-direct form): the sparse three-index records, the value record
  // holding the three-index gradient quantity, and the two-index term.
  record_name<mixed_layout> layout{};
  record_name<double> values{};
  record_name<double> PMM{};
  // Local-exchange reference: the pair-fit records holding the energy's
  // derivatives with respect to the coefficients (their fit's eigenvalue
  // cut-off fit_cut), with PMM and, for the robust form, the stored records
  // above (the plain form names no stored records). Freed at the end.
  record_name<int> local_index{};
  record_name<double> local_values{};
  double fit_cut = 0.0;
  double threshold = 1e-10;
  int Na = 0, Nb = 0, closed = 1;
  int routine = 1;                // three-centre gradient engine (v_alg)
  // The scalar-relativistic Hamiltonian (four = 1): its one-electron
  // derivative families and the three-centre integrals of its pair
  // densities in the Coulomb and exchange terms.
  int dual = 0;
};

// The nuclear gradient of the RI Hartree-Fock energy with fitted Coulomb and
// exchange: one-electron terms and nuclear repulsion, the three-centre terms
// of Coulomb (fit coefficients c = V^-1 gamma) and exchange (Z_ij =
// V^-1 (P|ij) per spin), and the metric term traced with -1/2 c c^T +
// 1/2 sum_ij Z_ij Z_ij^T per spin. With the records of the stored-integral
// gradient preparation, the metric term is traced with PMM and the
// three-centre terms are those of the value record, whose records (PMM,
// then the value and layout records) are freed at the end; otherwise the
// three-centre integrals are recomputed. Collective; the master writes the
// gradient record.
void ri_hf_gradient(const ri_hf_gradient_args& a);

// The fitted-exchange part of that gradient alone, times scale (the
// exact-exchange fraction of a hybrid functional): the three-centre
// exchange terms of the recomputed integrals and their metric term, added to
// a.gradient. Reads a.Vinv, a.owners, a.pairs, a.Ca (a.Cb unless closed);
// the one-electron, Coulomb and density records are not used. omega > 0:
// the exchange of the range-separated metric V^-1 (V - b U) V^-1, U the
// metric of erfc(r/omega)/r, whose derivative adds the U-metric term.
// Collective.
void ri_exchange_gradient(const ri_hf_gradient_args& a, double scale, double omega = 0.0,
                          double b = 0.0);

} // namespace talvero
