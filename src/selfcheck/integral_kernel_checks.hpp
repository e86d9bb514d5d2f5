// Consistency checks of integral kernels, called by hand: nuclear-attraction
// derivative matrices and the local-fit Coulomb Hessian against central
// differences, the gradient of a two-spinor four-centre quartet against
// central differences, and the three-centre Coulomb tensors, their dual
// (two-operator) form and their gradients by the exponent-pair kernels
// against the per-angular-momentum builders. Each prints its differences
// whatever their size and returns the largest one.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct basis_rec;
struct molecule_rec;
struct shell_set_rec;

// d V / d X (one packed matrix per nuclear coordinate, in chunks of two
// atoms) against central differences (step 1e-4) of the nuclear-attraction
// matrix; "r(%2d)=" per coordinate. relativistic != 0: the V_L + W_1/4 forms.
// Collective over "Molecule", "Basis" and "Basis2"; the master prints.
double test_nuclear_attraction_deriv_fd(int relativistic);

// Records and settings of the local-fit Coulomb Hessian check: the
// molecule and the two bases, the stored index and values records, the
// per-atom list and the atoms x atoms table (32-bit integers), handed
// unchanged to the stored gradient and Hessian.
struct coulomb_fit_hessian_records {
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<basis_rec> fit_basis;
  record_name<mixed_layout> index;
  record_name<double> values;
  record_name<int> atom_list;  // one owner per atom
  double threshold = 0.0;
  record_name<int> pair_table; // atoms x atoms partner lists
  int dual = 0;
};

// Packed Hessian against central differences (step 1e-4) of the stored
// gradient: prints "H:", "num:" with one row per coordinate and "diff:"
// with the packed difference. Collective; the master prints.
double test_coulomb_fit_hessian_fd(const coulomb_fit_hessian_records& records);

// One two-spinor four-centre shell-type quartet (1 2 | 3 4): shell sets,
// centres, angular momenta, and a complex density D laid out as its block
// (integrals/eri/spinor_quartet.hpp).
struct spinor_quartet_check {
  const double* D = nullptr;
  const shell_set_rec* set[4] = {};
  const double* pos[4] = {};
  int L[4] = {};
  double threshold = 0.0;
};

// The 12 centre derivatives of Re <D, block> against central differences
// (step 1e-4) of that trace: "L=%d,%d,%d,%d: g=" with the largest
// difference, then the analytic row and the difference row (12 values
// each). Serial; returns the largest difference.
double test_spinor_quartet_grad_fd(const spinor_quartet_check& check);

// Fit atom F and orbital atoms A, B of the three-centre checks (shell sets
// and positions); the tensor holds nF nA nB values [a][b][P], P fastest.
struct three_centre_atoms {
  const shell_set_rec* setF = nullptr;
  const shell_set_rec* setA = nullptr;
  const shell_set_rec* setB = nullptr;
  const double* posF = nullptr;
  const double* posA = nullptr;
  const double* posB = nullptr;
  double threshold = 0.0;
};

// Value tensor: exponent-pair route against the per-(LA, LB) builder;
// "rmax=".
double test_3c_block_routes(const three_centre_atoms& atoms);
// Six gradient components (B, then A) of the test density v (v_0 = 1,
// v_i = cos 3i) contracted with the tensor: the exponent-pair route against
// the atom gradient builder and against the derivative tensor times v; two
// "rmax=" lines, the larger difference returned.
double test_3c_grad_routes(const three_centre_atoms& atoms);
// Two-operator tensor (product plus 0.25 times the second operator on the
// second coefficient set) by the two routes; "rmax=".
double test_3c_dual_block_routes(const three_centre_atoms& atoms);
// Its gradient with v by the two routes: "gkij:" (builder), "gijk:"
// (exponent-pair route), "rmax=".
double test_3c_dual_grad_routes(const three_centre_atoms& atoms);

} // namespace talvero
