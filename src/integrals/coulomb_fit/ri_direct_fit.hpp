// Integral-direct fitted Coulomb steps over named records: the projection
// of densities onto the fit basis and the Coulomb matrices of fit vectors,
// with the three-centre integrals recomputed on every call.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <vector>

namespace talvero {

struct basis_rec;

// Collective: the master reads c packed densities (N(N+1)/2 each) and
// writes c fit vectors gamma_P = sum_mn (P|mn) D_mn (M each) at offset 0.
// relativistic != 0: the relativistic projection with one component per
// density (large and small-component densities both D).
void ri_fit_density_direct(record_name<double> fit_vector_rec, record_name<double> density_rec,
                           record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                           record_name<basis_rec> fit_basis_rec, int c, double threshold, int relativistic);

// Collective: the master reads c fit vectors and writes c packed Coulomb
// matrices J_mn = sum_P (mn|P) c_P at offset 0; relativistic as above.
void ri_coulomb_matrix_direct(record_name<double> coulomb_rec, record_name<double> fit_vector_rec,
                              record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                              record_name<basis_rec> fit_basis_rec, int c, double threshold,
                              int relativistic);

// The same projection and Coulomb matrix for one density (one fit vector)
// from the exact three-centre rows of each process's own atoms (owners and
// partner lists as for ri_half_transform_direct), without the density
// screening and far-field forms of the drivers above, so that they repeat
// the stored integrals' results to rounding.
void ri_fit_density_rows(record_name<double> fit_vector_rec, record_name<double> density_rec,
                         record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                         record_name<basis_rec> fit_basis_rec, record_name<int> owners_rec, double threshold,
                         record_name<int> atom_pairs_rec);

// The Coulomb matrix keeps J_mn for n <= m only, so each atom's rows are
// computed with its partner atoms up to itself. dual != 0: the rows of the
// scalar-relativistic pair densities (int2e_coulomb3c_atom_rows).
void ri_coulomb_matrix_rows(record_name<double> coulomb_rec, record_name<double> fit_vector_rec,
                            record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                            record_name<basis_rec> fit_basis_rec, record_name<int> owners_rec, double threshold,
                            record_name<int> atom_pairs_rec, int dual = 0);

// Collective: the exchange matrices of the first nc orbital columns of
// coef_rec (dense, Nbf rows) from the exact rows of each process's own
// atoms, through the factor W of the inverse metric (naux x nfit,
// row-major, on every process): K = sum_i Y_i^T Y_i, Y_i = W (P|m i). The
// master writes -K (packed) to K_rec; with K2_rec, -K over the first nsub
// columns to K2_rec as well.
void ri_exchange_rows(record_name<double> K_rec, record_name<double> K2_rec, record_name<double> coef_rec,
                      record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                      record_name<basis_rec> fit_basis_rec, record_name<int> owners_rec, double threshold,
                      record_name<int> atom_pairs_rec, int nc, int nsub, const double* W, int naux);

// One orbital set of the exchange from the exact rows: -K over the nc
// columns of coef_rec into K_rec and, when K2_rec is named, -K over the
// first nsub columns into K2_rec (as ri_exchange_rows).
struct ri_exchange_rows_set {
  const char* K_rec = nullptr;
  const char* K2_rec = nullptr;
  const char* coef_rec = nullptr;
  int nc = 0;
  int nsub = 0;
};

// The density projection of ri_fit_density_rows and the exchange of
// ri_exchange_rows for each orbital set, from one computation of the rows:
// the same results as those calls, with one integral pass instead of one
// per call. The Coulomb matrix of the fit vector needs the whole
// projection first, so it stays a pass of its own.
struct ri_density_exchange_rows_args {
  const char* fit_vector_rec = nullptr;
  const char* density_rec = nullptr;
  std::vector<ri_exchange_rows_set> sets;
  const char* molecule = nullptr;
  const char* basis = nullptr;
  const char* fit_basis = nullptr;
  const char* owners = nullptr;
  const char* atom_pairs = nullptr;
  double threshold = 0.0;
  const double* W = nullptr; // factor of the inverse metric, naux x nfit
  int naux = 0;
  int dual = 0;              // rows of the scalar-relativistic pair densities
};
void ri_fit_density_exchange_rows(const ri_density_exchange_rows_args& args);

// Collective, the three-centre integrals recomputed over the atoms each
// process owns (owners_rec: natom ints; atom_pairs_rec: natom x natom ints,
// each atom's partner atoms ended by -1 when fewer than natom; both read on
// the master). variant != 0: record_a becomes this process's
// half-transformed record (ri_half3_rec, every fit shell listed) of
// (P|m i) = sum_n (P|mn) C_ni over the columns i = a ... a + b - 1 of the
// coefficient record record_b (dense, Nbf rows). variant 0: record_a is
// such a record of b columns; Y_mi = sum_P sum_n (P|mn) A(P|n i), summed
// over processes, is written by the master into record_b at column a.
// The last argument is unused by the non-relativistic integrals.
void ri_half_transform_direct(record_name<mixed_layout> record_a, record_name<double> record_b,
                              record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                              record_name<basis_rec> fit_basis_rec, record_name<int> owners_rec,
                              double threshold, record_name<int> atom_pairs_rec, int a, int b,
                              int variant, int flag);

// Writes this process's half-transformed record (ri_half3_rec, every fit
// shell listed) from X: for each function m of the atoms this process owns
// (owner[atom] == rank), the M x nc block at X + m M nc, (P|m i) at P + M i;
// the other rows of X are not read.
void ri_half3_write_dense(const char* out_rec, const basis_rec* orbital, const basis_rec* fit,
                          const int* owner, const double* X, int nc);

// The same record from the own rows alone, one column at a time:
// columns[i] is the M x L matrix of column i over the functions of the
// owned atoms in increasing order ((P|m i) at P + M l, l the function's
// place among them).
void ri_half3_write_columns(const char* out_rec, const basis_rec* orbital, const basis_rec* fit,
                            const int* owner, const double* const* columns, int nc);

} // namespace talvero
