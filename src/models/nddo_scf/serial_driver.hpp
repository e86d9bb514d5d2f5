// The serial NDDO model of one molecule: atom set-up and electron counts,
// the choice of the model variant from the switches of the parameter
// record, the variant's matrices, SCF and result assembly (energy, nine
// moments, nuclear gradient). Variants over the fitted terms: 1 one-shot
// (eigenvalues of H), 2 the fitted matrices against the Gaussian ones
// (printed; zero energy), 3 SCF over all functions as one set, 4 SCF over
// the o functions with the v functions to second order, 5 SCF over the o
// and v functions orthonormalised as two sets. Over the Gaussian atom
// functions: 6 one-shot over the complete atomic potentials with overlap, 7
// two-body one-shot with a unit metric, 8 and 17 unit-metric SCFs over the
// many-body expansion, 9 and 14 SCFs with the exact integrals, 11 and 12
// the SCF over the o functions with the v functions to second order, 10, 13
// and 16 SCFs in the orthonormal basis over the atomic potentials with the
// many-body supermatrix; 15 (the atom-block model) stops with the
// not-available line of its integral builder.
#pragma once

#include <vector>

namespace talvero {

struct nddo_data_rec;

struct nddo_serial_input {
  int natom = 0;
  const double* coords = nullptr; // 3 per atom, bohr
  const int* Z = nullptr;
  int charge = 0, multiplicity = 1;
  const nddo_data_rec* data = nullptr;
  int limit = 256; // SCF iteration limit
  int level = 1;   // 0 core terms, 1 energy, 2 energy and gradient
  int print = 1;   // 0 silent, 1 iterations, 2 also orbitals and populations
  // Homogeneous field (3 values, or null): the exact Gaussian SCFs add F.r
  // of the cores to the energy and -F.r to the one-electron matrix.
  const double* field = nullptr;
  // Angular accuracy of the exchange-correlation grids (the job keeps
  // 1e-8; a coarser value makes small grids for checks).
  double xc_tol = 1e-8;
  // Input orbitals over the minimal basis (orbital j at guess + j m, m the
  // minimal functions of the molecule; guess_count values, from a table of
  // guess_size x guess_size), or null: when any value is nonzero the
  // self-consistent Gaussian variants start from them.
  const double* guess = nullptr;
  long long guess_count = 0;
  int guess_size = 0;
};

struct nddo_serial_result {
  double energy = 0.0;
  std::vector<double> gradient; // 3 per atom (zeros below level 2)
  double moments[9] = {};       // dipole and second moments (nddo_variant_gives_moments)
  int variant = 0;
  int unconverged = 0;          // SCF runs that ended with gmax > 1e-6
  int unsafe_denominators = 0;  // raised when a v level lies at or below an occupied one
  double comparison[2] = {};    // comparison variant: largest |fitted - Gaussian| of S and H
};

// The variant the switches select (1..17); 0 for a combination no variant
// takes.
int nddo_select_variant(int bf, int eq, int s, int vo, int nr0);

// Whether the variant's energy takes the homogeneous field: the SCFs with
// the exact integrals over the Gaussian functions (9, 11, 12, 14) and the
// atom-block model (15). The others refuse a nonzero field.
bool nddo_variant_reads_field(int variant);
// Whether the variant forms the electric moments: not the fitted variants
// (1, 3, 4, 5), the comparison (2) and the two-body one-shot model (7).
bool nddo_variant_gives_moments(int variant);

// The switches of the record "nddo_data" (those of the element block the
// driver reads them from: the type of the first atom, atomic number z) and
// the variant they select.
struct nddo_switches {
  int eq = 0, df = 0, vo = 0, bf = 0, nr[2] = {0, 0}, s = 0;
  int variant = 0;
};
// Master: false when the record does not exist or has no type for z.
bool nddo_stored_switches(int z, nddo_switches* out);

// Electron counts: Nb = (nel - M + 1)/2, Na = M - 1 + Nb; stops with a
// message naming the charge and multiplicity when they do not fit nel or the
// n functions.
void nddo_electron_counts(int nel, int charge, int multiplicity, int n, int* na, int* nb);

nddo_serial_result nddo_serial_driver(const nddo_serial_input& in);

// The NDDO1 job on one process: "Molecule", "nddo_data" and, for the
// self-consistent Gaussian variants, the input orbitals ("guess_nc",
// "guess_Ca") in; "Energy", "Dipole" (nine moments, by the variants that
// form them) and "Gradient" out. mode 0 energy, otherwise energy and
// gradient.
void nddo_run_serial_job(int mode);

} // namespace talvero
