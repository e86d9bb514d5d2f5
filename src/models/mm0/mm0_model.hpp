// The MM0 model call, its dispatch by the record's model number, the atom
// typing and neighbour lists the variants share, the bond-order variant
// (model 3), the driver of theory MM0 and its finite-difference check.
#pragma once

#include "models/mm0/mm0_params.hpp"

namespace talvero {

// The values every model variant takes (null: the output is not wanted).
struct mm0_model_call {
  double* energy = nullptr;
  double* dipole = nullptr;          // 3
  double* gradient = nullptr;        // 3N
  double* polarisability = nullptr;  // 6, packed
  double* dipole_derivs = nullptr;   // 9N: 3i + a, coordinate i, field component a
  double* hessian = nullptr;         // packed 3N
  double* scalar = nullptr;          // 1
  double* potentials = nullptr;      // B
  double* point_response = nullptr;  // packed B
  const double* points = nullptr;    // B x 3
  double* multipoles = nullptr;      // 16N
  double* bond_orders = nullptr;     // N(N-1)/2, pair i > j at i(i-1)/2 + j
  const double* field = nullptr;     // 3
  const double* coords = nullptr;    // N x 3, bohr
  const int* z = nullptr;            // N
  const char* type_names = nullptr;  // N x 32, or null
  const int* klist = nullptr;        // N x K, -1 ends a list
  const int* kmult = nullptr;        // N x K
  const mm0data_rec* params = nullptr;
  int charge = 0;
  int K = 0;
  int n = 0;
  int npoints = 0;
  int print = 0;
};

// Models 2 and MM0_N2 make their charges from the set alone (q0, the
// integer after ':' of a type name, qb twice for every bond with an entry of
// its own): true when they sum to the molecule's charge (to 1e-6), else the
// master prints which sum differs from which charge.
bool mm0_charges_match(double sum, int charge, const char* model);
// The same test for any model whose charges come from its set (MM, MM_1):
// the master prints the model, the two numbers and where the charges come
// from (sources).
bool model_charges_match(double sum, int charge, const char* model, const char* sources);

// The first atom whose type gives no charge-cloud exponent (column 'a0'
// of the "atom" block not above 0), or -1: the models with charges damp
// the Coulomb terms with it, and 0 takes a type's charges out of them, also
// between molecules far apart. The refusal names the atom, its type and the
// column.
int mm0_atom_without_cloud(const int* types, const mm0data_rec* p, int n);
void mm0_print_atom_without_cloud(const int* types, const mm0data_rec* p, int k, const char* model);
// The columns of the molecule's entries that depend on others: a radial
// switch of exponent 0 weighs every pair fully, however far apart (the
// charge flows q0r and hq0r of a bond entry need its aq0 above 0, the
// shifts ur and vr of a pair entry its aru and arv), and a charge-dependent
// polarisability divides by the charge cq where it vanishes. False, with
// the refusal printed when print is set, when one is refused.
bool mm0_entries_consistent(const int* types, const mm0data_rec* p, int n, bool print);
// The checks of the models with charges (all but 3 and -2) on the typed
// molecule: the charge-cloud exponents and the entries; false with the
// refusal printed when print is set.
bool mm0_charge_model_ready(const int* types, const mm0data_rec* p, int n, const char* model, bool print);

// Types by name (cut at ':', the integer after it into colon when given)
// or by "@Z" slots, in table order; an atom without one prints "'%s'" and
// stops the run. With lists, lists[k] holds the atoms of type k and -1, and
// lists[k+1] starts behind it (lists[0] set by the caller to N + T ints).
void mm0_assign_types(int* types, int* colon, int** lists, const int* z, const char* names,
                      const mm0data_rec* params, int n);
// The first atom that no type matches (-1 when every atom has one), and
// the stop's lines for atom k: its name in quotes, then the atom, its
// element, its type name and the data file.
int mm0_untyped_atom(const int* z, const char* names, const mm0data_rec* params, int n);
void mm0_print_untyped_atom(const int* z, const char* names, int k);

// Neighbour lists of L entries per atom (L = 0: only counted): the listed
// neighbours whose (type, multiplicity) has a slot at the atom's type, then
// every other atom within the mean r0 of the two types (all when it is not
// positive), with multiplicity 0. Returns the largest count of one atom.
int mm0_build_neighbours(int* lists, int* mults, const int* klist, const int* kmult,
                         const double* coords, const int* types, const mm0data_rec* params, int L,
                         int K, int n);

// f(r) of a bond-order term: 1 - exp(-e), e = exp(-b (r - c)), or with the
// cut-off d > 0 the form that vanishes from r = d on.
void mm0_bond_order_radial(double* f0, double* f1, double* f2, double r, double b, double c,
                           double d);
// f(|A - B|) with the gradient and packed Hessian by A; 0 when c <= 0.
void mm0_bond_order_term(double* value, double* grad, double* hess, const double* A,
                         const double* B, double c, double b, double d);
// Pair bond orders term(rbo0, abo0) + 2 term(rbo1, abo1) of all pairs i > j.
void mm0_pair_bond_orders(double* out, const double* coords, const int* types,
                          const mm0data_rec* params, int n);
// Per-atom sums of the bond orders over the neighbour lists.
void mm0_atom_valences(double* out, const double* coords, const int* types, const int* lists,
                       const mm0data_rec* params, int L, int n);

// Model 3: valences (printed) and pair bond orders; energy and every other
// output zero.
void mm0_bond_order_model(const mm0_model_call& call);

// Runs the variant named by the record's model number.
void mm0_model_dispatch(const mm0_model_call& call);

// Whether the model's energy takes the outside field: every model but the
// bond-order model (3) and the model Hessian (-2), which have no charges,
// so no dipole and no field term.
bool mm0_model_reads_field(int model);
// The model number of the stored record "mm0data" (master); false when
// there is no such record.
bool mm0_stored_model(int* model);

// Compares the analytic first and second derivatives by the 3N coordinates
// and the 3 field components with central differences; prints the lines and
// "gmax=" and "hmax=".
void mm0_check_derivatives(const mm0_model_call& call);

// Theory MM0 (variant 0) and MM0_N2 (variant 2): loads the molecule and the
// record, evaluates and stores "Energy", "Dipole", "Gradient", "Hessian" and
// "DipoleX". Collective.
void mm0_driver(int mode, int variant);

} // namespace talvero
