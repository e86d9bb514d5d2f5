// Local-orbital analyses of the model correlated family (test words ATLOC
// and RLOCAL): orbitals of the occupied and virtual spaces projected from
// each atom's basis functions with the MP2 energy over these redundant,
// non-orthogonal sets, and the Foster-Boys localised symmetrically
// orthogonalised basis with its centroids.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct mcm_atomic_local_args {
  record_name<double> co_out, cv_out;  // local occupied and virtual orbitals (rows)
  record_name<int> no_out, nv_out;     // cumulative counts per atom, NA + 1
  record_name<double> orbitals;        // n orbitals, orbital by orbital
  record_name<double> overlap;         // packed overlap
  record_name<int> offsets;            // first basis function of each atom, NA + 1
  int n = 0, nc = 0, no = 0, natoms = 0;
};

// For every atom the atom's orthonormalised functions projected onto the
// active occupied (virtual) space; the eigenvectors of the projected overlap
// with eigenvalue >= 0.5 (>= 0.03) become local orbitals of norm 1. Prints
// the eigenvalues and vectors of each atom ("so:", "Co:", "sv:", "Cv:") and
// writes the four output records (the orbital records, when new, with room
// for n orbitals).
void mcm_atomic_local_orbitals(const mcm_atomic_local_args& a);

struct mcm_local_mp2_result {
  double energy = 0.0;  // Hylleraas functional at the last step
  int steps = 0;
  bool converged = false;
};

struct mcm_local_mp2_args {
  record_name<double> S, H, V;         // "ci_Snn", "ci_Hnn", "ci_Vnnnn"
  record_name<double> orbitals;
  record_name<double> co, cv;          // local orbitals from mcm_atomic_local_orbitals
  record_name<int> no, nv;
  int n = 0, nc = 0, no_active = 0, natoms = 0;
};

// MP2 amplitudes over the local orbitals by preconditioned conjugate
// gradients (at most 32 steps, stop at <Z, Z> < 1e-8), printing the
// " xx=", " xg=", " xy=", " E =" and " gg=" lines of every step.
mcm_local_mp2_result mcm_atomic_local_mp2(const mcm_local_mp2_args& a);

// X = S^(-1/2), the Boys rotation U of the orthogonalised functions (dipole
// record: packed x, y, z back to back) and B = X U with the centroids of its
// columns (printed, then as an atom list in angstrom). B (n x n, column k
// the coefficients of localised function k) goes to b_out when not null.
void mcm_boys_local_basis(record_name<double> overlap, record_name<double> dipoles, int n,
                          double* b_out = nullptr);

} // namespace talvero
