// Density-fit data of given densities: the Coulomb metric and overlap of the
// fit basis, the projections of the densities on the fit functions and the
// charges and first moments of the fit functions, left in named records for
// the jobs and report options that fit or analyse densities.
#pragma once

namespace talvero {

// Record names (null: not wanted) and counts of one set-up.
struct ri_density_fit_request {
  const char* molecule;
  const char* basis;        // orbital basis
  const char* fit_basis;
  const char* densities;    // count packed n x n densities, one after another
  const char* metric;       // out: packed (P|Q), then the packed fit-basis overlap
  const char* projections;  // out: (P|D_i), M doubles per density
  const char* moments;      // out: integral, x, y, z moments of each fit function (4 M)
  const char* nuclear_charges = nullptr; // out: the nuclear charge of every atom
  const char* radial_factors = nullptr;  // out: radial moment factor of each fit function
  const char* labels = nullptr;          // out: (atom, l, radial index, component) per function
  double* energy = nullptr;              // out: Coulomb energy Tr(J D_1) / 2 of the first density
  int count = 1;
  int four = 0;
};

// Collective: every process passes the same request; the master reads the
// densities and writes the records in the order metric, projections,
// moments, nuclear charges, radial factors, labels (radial factors and labels
// only when a label record is named). The energy is returned on every process.
void ri_density_fit_setup(const ri_density_fit_request& r);

} // namespace talvero
