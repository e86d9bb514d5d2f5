// The density-fitted driver of the closed-shell MP, CI and CC words: the
// record set of the word, the density-fitted transformation, and the same
// method blocks as the conventional dispatcher (with the four-virtual
// integral record for the ladder), then every record freed in reverse
// order. It returns with the total energy in E[0].
#pragma once

#include "methods/method_table.hpp"

namespace talvero {

struct ri_fit_tensor;

// One call; every process passes the same values (energies and the
// reference energy are read and written on the master only).
struct dcc_ri_driver_args {
  // Either the fitted tensor of the reference (its rows on every process;
  // the three records below are then not read) or the three-index records
  // with the inverse metric.
  const ri_fit_tensor* tensor = nullptr;
  const char* layout = nullptr;         // three-index block layout (per process)
  const char* values = nullptr;         // three-index values (per process)
  const char* inverse_metric = nullptr; // packed V^-1 of the fit basis (master)
  const char* fock = nullptr;           // packed AO Fock matrix
  const char* coef = nullptr;           // MO coefficients
  const double* ref_energy = nullptr;
  double* energies = nullptr; // E[0] receives the total energy
  dcc_method method = dcc_method::none;
  const char* word = "";
  int n_core = 0, n_occ = 0, n_virt = 0, n_orb = 0;
  int n_fit = 0;     // fit functions K (with a tensor: its row count naux)
  int max_iter = 0;  // `ci` iterations
  int diis_size = 5; // `ci` ndiis, first value
  double thresholds[2] = {1e-6, 1e-6};
};

// Whether the density-fitted driver runs the method.
bool dcc_ri_method_runs(dcc_method m);

// Collective. Stops the run with a message, before any record is created,
// for a method the driver does not run, orbital counts that leave no
// occupied or virtual orbital, or solver settings out of range.
void dcc_ri_correlated_driver(const dcc_ri_driver_args& a);

} // namespace talvero
