// The dense QM driver and the two forms of the reference energy, for
// comparing the large-system SCF with the dense model: the large-system
// SCF takes the reference energy over pair lists, the dense driver over
// all pairs, so the two agree after each takes off its own.
#pragma once

#include "models/qm_large/qm_terms_reference.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero::test {

struct qm_test_molecule {
  std::vector<int> z;
  std::vector<double> pos;  // bohr
  int charge = 0;
  int size() const { return static_cast<int>(z.size()); }
};

// The closed-shell dense SCF (theory QM) on this process: energy and
// gradient less the dense reference terms.
inline double qm_dense_less_reference(const qmdata_rec* q, const qm_test_molecule& m, std::vector<double>& g) {
  const int n = m.size();
  double dense = 0.0, ref = 0.0;
  int status = -1;
  std::vector<double> gd(3 * static_cast<std::size_t>(n), 0.0), gr(gd);
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-11;
  ctrl.iterations[0] = 200;
  qm_energy_args a;
  a.energy = &dense;
  a.status = &status;
  a.gradient = gd.data();
  a.coords = m.pos.data();
  a.z = m.z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = n;
  a.charge = m.charge;
  a.multiplicity = 1;
  a.closed = 1;
  a.iterate = 1;
  capture_stdout([&] { qm_energy(a); });
  EXPECT_NE(status, 1);  // 1: not converged (the one-electron model leaves it)
  qm_reference_energy(&ref, m.pos.data(), m.z.data(), q, n, 0);
  qm_reference_gradient(gr.data(), m.pos.data(), m.z.data(), q, n);
  g.assign(gd.size(), 0.0);
  for (std::size_t k = 0; k < gd.size(); ++k) g[k] = gd[k] - gr[k];
  return dense - ref;
}

// The reference energy and gradient over all pairs as lists.
inline double qm_reference_over_lists(const qmdata_rec* q, const qm_test_molecule& m, std::vector<double>& g) {
  const int n = m.size();
  std::vector<int> all, lower, rows{0}, lrows{0};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      all.push_back(j);
      if (j <= i) lower.push_back(j);
    }
    rows.push_back(static_cast<int>(all.size()));
    lrows.push_back(static_cast<int>(lower.size()));
  }
  double e = 0.0;
  qm_reference_energy_lists(&e, m.pos.data(), m.z.data(), q, lower.data(), lrows.data(), all.data(), rows.data(), n);
  g.assign(3 * static_cast<std::size_t>(n), 0.0);
  qm_reference_gradient_lists(g.data(), m.pos.data(), m.z.data(), q, lower.data(), lrows.data(), all.data(),
                              rows.data(), n);
  return e;
}

} // namespace talvero::test
