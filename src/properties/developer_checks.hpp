// Developer checks that the post-SCF report runs for words of the print
// option list (TEST_VA, TEST_V6, TEST_DF6, TEST_PS2, TEST_PS, TEST_PS1). They sit in a folder of the same
// layer as this one, which this folder may not include, so the job layer
// installs them before it runs a task (a missing one stops the run without
// a message).
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

struct prop_developer_checks {
  // Grid quadrature of two-centre operator matrices of the fit basis
  // (molecule, fit basis, grid, weights, mode, parameter).
  void (*grid_two_centre)(record_name<molecule_rec>, record_name<basis_rec>, record_name<grid_rec>,
                          record_name<double>, int, double) = nullptr;
  // Fit check of the nonlocal correlation (molecule, basis, fit basis,
  // density, grid, weights).
  void (*nonlocal_fit)(record_name<molecule_rec>, record_name<basis_rec>, record_name<basis_rec>,
                       record_name<double>, record_name<grid_rec>, record_name<double>) = nullptr;
  // Collective grid potential-integral check for a grid source (-1 the
  // molecular grid, 0 a descriptor from `gtest`, 1 the stored descriptor).
  void (*grid_potential)(int mode) = nullptr;
};

// Installs the checks (on every process); returns the ones replaced.
prop_developer_checks prop_set_developer_checks(const prop_developer_checks& checks);

// The installed checks.
const prop_developer_checks& prop_installed_developer_checks();

} // namespace talvero
