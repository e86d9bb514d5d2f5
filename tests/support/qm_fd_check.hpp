// The QM driver's finite-difference check (print 7) at tight SCF
// convergence, for the model tests.
#pragma once

#include "models/qm_model/qm_energy_check.hpp"
#include "models/qm_params/qm_control.hpp"
#include "test_support.hpp"

#include <string>
#include <vector>

namespace talvero::test {

struct qm_fd_check_case {
  int charge = 0, mult = 1, closed = 1;
  const double* field = nullptr;  // 3 components, or null
};

// The check of the set at the geometry (bohr); out receives its printout.
inline qm_energy_check_result qm_fd_check(std::string& out, const qmdata_rec* q, const std::vector<int>& z,
                                          const std::vector<double>& pos, const qm_fd_check_case& c = {}) {
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-13;
  ctrl.iterations[0] = 64;
  qm_energy_check_args a;
  a.z = z.data();
  a.coords = pos.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = static_cast<int>(z.size());
  a.charge = c.charge;
  a.multiplicity = c.mult;
  a.closed = c.closed;
  a.field = c.field;
  qm_energy_check_result r;
  out = capture_stdout([&] { r = oos_qm_energy_fd_check(a); });
  return r;
}

} // namespace talvero::test
