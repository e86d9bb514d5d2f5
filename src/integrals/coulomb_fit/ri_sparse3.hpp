// Sparse three-index fit records (`ri_sparse3_rec`): the three-centre
// integrals (m n|P) of the rows a process owns, as a layout record (int32)
// and a value record (doubles) in its own scratch store, with the readers
// of the fitted Coulomb build.
//
// Layout record: nS, nSf, the orbital shell offsets (nS + 1), the fit shell
// offsets (nSf + 1), nRows, the row shells (nS slots, the first nRows
// used), then per row nA, listA (nS slots), nB, listB (nSf slots): the
// listed partner shells and fit shells, increasing. Exactly
// 5 + 2 nS + nSf + nRows (nS + nSf + 2) int32.
// Value record: per row, per function c of the row shell, a block of
// NA x NB doubles (NA, NB the functions of the listed shells), fit function
// fastest: element (j, P) is (c j|P).
//
// Rows: all shells of the atoms dealt to the process (each atom to the
// process with the smallest function-pair count so far), increasing. A
// partner shell is listed when some |(c j|P)| > threshold, a fit shell when
// one of its functions passes that test with a listed partner; the stored
// block is the full product of the listed shells. Both orders of a shell
// pair are stored (row m lists n and row n lists m).
#pragma once
#include "runtime/record_name.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct basis_rec;

// Reader of a layout header (also the header of the records derived from
// it): sizes, offsets and row shells, and the per-row lists read in turn.
struct ri_sparse3_layout {
  int nS = 0, nSf = 0, nRows = 0;
  std::vector<std::int32_t> offA, offB, rowShell;
  std::int64_t next = 0; // int32 offset of the next row record
  // The current row: its shell, listed partner and fit shells, and their
  // function counts.
  int g = 0, tA = 0, tB = 0, mA = 0, mB = 0;
  std::vector<std::int32_t> listA, listB;

  explicit ri_sparse3_layout(const char* name);
  int N() const { return offA[nS]; }
  int M() const { return offB[nSf]; }
  std::int64_t header_ints() const;
  std::int64_t row_functions() const; // L: functions of the row shells
  void read_row(const char* name, int r);
  void count_functions();
};

// Counts of one process: listed (partner, fit) shell couples and stored
// integrals.
struct ri_sparse3_counts {
  std::int64_t blocks = 0;
  std::int64_t integrals = 0;
};

// Collective: every process writes its own pair of records (the layout
// record with its exact size, the value record with room for the dense
// rows). owner: the process of each atom's rows (-1: none), or null to deal
// the atoms by function-pair count. partners: natom x natom ints, each
// atom's partner atoms ended by -1 when fewer than natom ("Krr"); only
// those pairs are computed (null: every atom). Primitive screening at
// 0.001 threshold. dual != 0: the integrals of the scalar-relativistic pair
// densities (the product of the two functions plus 1/4 the scalar product
// of their gradients, each with its own contraction).
ri_sparse3_counts ri_sparse3_write(const char* layout_rec, const char* value_rec,
                                   const basis_rec* orbital, const basis_rec* fit,
                                   double threshold, const int* owner = nullptr,
                                   const int* partners = nullptr, int dual = 0);

// Record names and settings of the RI set-up (null names: not written).
struct ri_fit_integrals_args {
  const char* molecule = nullptr;
  const char* basis = nullptr;
  const char* fit_basis = nullptr;
  const char* estimates = nullptr;  // "QNN": packed shell-pair estimates (master)
  const char* owners = nullptr;     // "Kpr": owner process of each atom's rows
  const char* atom_pairs = nullptr; // "Krr": significant partner atoms per atom
  double threshold = 1e-10;         // cutij
  double fit_cut = 0.0;             // vcut (local fit only)
  const char* fit_shells = nullptr; // "mm_b": first fit function per fit shell
  const char* nuclear_potential = nullptr; // "vmq"
  const char* local_index = nullptr;       // "IC" / "ICmnn"
  const char* local_values = nullptr;      // "Cmnn"
  const char* layout = nullptr;            // "IMNN"
  const char* values = nullptr;            // "VMNN"
  const char* magnetic_layout = nullptr;   // "IhMNN"
  const char* magnetic_values = nullptr;   // "VhMNN"
  int four = 0;
  int routine = 1;
};

// Collective RI set-up: estimates, owners and atom-pair lists, the fit
// shell table, the fit nuclear potential, the two-centre pair fit of every
// listed atom pair (local_index / local_values, constraint mode 3, fit_cut
// the metric eigenvalue cut-off) and the sparse three-index records, with
// the per-process and total counts and the sparsity line; then, when both
// magnetic names are given, the magnetic pair of int2e_fit3c_store_magnetic
// with its counts (a nonzero `four` stops the run). A nonzero Hamiltonian
// code (four) writes the three-index records of the scalar-relativistic
// pair densities.
void ri_fit_integrals_driver(const ri_fit_integrals_args& args);

// Collective: adds to the gradient record (3 natom doubles, master) the
// derivative terms of the three-centre integrals traced with the quantity
// the value record holds in the layout of the layout record (after an RI
// SCF's gradient preparation, the three-index gradient quantity): the
// records, owners ("Kpr"), partner lists ("Krr"), threshold, Hamiltonian
// code (passed as the dual flag) and routine selector of args, which must
// be those the records were written with. routine != 0 takes the engine
// by angular-momentum blocks, 0 the one by atom triples (the same result).
// With the pair-fit records named (local_index, local_values holding the
// energy's derivatives with respect to the coefficients) their part is
// added first (gint_fit2c_grad, mode 3, fit_cut). Timer "Coulomb-type
// Gradient".
void ri_coulomb_metric_gradient(const ri_fit_integrals_args& args, const char* gradient_rec);

// Collective fitted Coulomb matrix: D = D1 (+ D2 when named), gamma =
// (P|mn) D_mn, c = V^-1 gamma (V^-1 the packed inverse metric record),
// written to c_rec when named; J_mn = sum_P (mn|P) c_P written by the
// master.
void ri_coulomb_matrix(record_name<double> J_rec, record_name<double> D1_rec, record_name<double> D2_rec,
                       record_name<mixed_layout> layout_rec, record_name<double> value_rec, record_name<double> Vinv_rec,
                       record_name<double> c_rec);

// Collective. gamma_k,P = sum_mn (P|mn) D_k,mn for c packed densities
// (master's record, c N(N+1)/2 doubles); the master writes c fit vectors of
// M doubles.
void ri_fit_density_projection(const char* layout_rec, const char* value_rec,
                               const char* density_rec, const char* fit_vector_rec, int c);

// Collective. J_k,mn = sum_P (mn|P) d_k,P for c fit vectors (master's
// record); the master writes c packed Coulomb matrices.
void ri_coulomb_from_fit_vectors(const char* layout_rec, const char* value_rec,
                                 const char* coulomb_rec, const char* fit_vector_rec, int c);

// The same for one vector (the output record first).
void ri_coulomb_from_one_fit_vector(const char* coulomb_rec, const char* layout_rec,
                                    const char* value_rec, const char* fit_vector_rec);

// Collective: the master writes the dense array, (ij|P) for j <= i at
// (i(i+1)/2 + j) M + P, M N(N+1)/2 doubles (zeros where nothing is stored).
void ri_sparse3_expand(const char* layout_rec, const char* value_rec, const char* output_rec);

} // namespace talvero
