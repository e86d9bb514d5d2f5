// Finite-difference check of the QM energy's analytic derivatives with
// respect to the 3N nuclear coordinates and the three components of a
// uniform field: the gradient (and the dipole, the field derivative)
// against central differences of the energy, the Hessian (with the dipole
// derivatives and the polarizability as its coordinate-field and
// field-field blocks) against central differences of the analytic
// gradient. Step 1e-4; every displaced evaluation starts from the
// reference's converged orbitals over the whole orbital space (both sets
// of the combined-set SCF), so that all differences are of one SCF
// solution. Prints " g%c=..." per variable, "H:" and
// "d:" (the analytic Hessian and numeric minus analytic, packed lower
// triangles), "gmax=" and "hmax="; 6N+7 energy evaluations. A model whose
// driver gives no analytic Hessian has its gradient compared alone.
#pragma once

#include "models/qm_params/qm_control.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

struct qm_energy_check_args {
  const int* z = nullptr;
  const double* coords = nullptr;  // 3N, bohr
  const double* field = nullptr;   // 3, or null for a zero field
  const qmdata_rec* q = nullptr;
  const qmctrl_rec* ctrl = nullptr;
  int natoms = 0;
  int charge = 0;
  int multiplicity = 1;
  int closed = 1;
};

struct qm_energy_check_result {
  double gmax = 0.0;   // largest |numeric - analytic| of the gradient
  double hmax = 0.0;   // the same of the Hessian's lower triangle
  bool hessian = false;  // whether the Hessian was compared
};

qm_energy_check_result oos_qm_energy_fd_check(const qm_energy_check_args& a);

} // namespace talvero
