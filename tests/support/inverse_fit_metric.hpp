// The inverse Coulomb metric of the fit basis "Basis2" by the fitted SCF's
// route (metric integrals, then the Cholesky inverse), left in "Vmm"; one
// process.
#pragma once

#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "molecule/record_names.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <cstdint>
#include <vector>

namespace talvero::test {

struct InverseFitMetric {
  std::vector<double> packed; // lower triangle, (P, Q) at P(P+1)/2 + Q

  explicit InverseFitMetric(int M) {
    rec_alloc(rec::Vmm, 8 * static_cast<std::int64_t>(M) * (M + 1) / 2);
    capture_stdout([&] {
      ri_coulomb_metric_integrals(rec::Vmm, rec::Molecule, rec::Basis2, 0);
      ri_invert_coulomb_metric(rec::Vmm, rec::Vmm, 0, M, 0, 1e-12);
    });
    packed = read_doubles(rec::Vmm, static_cast<std::int64_t>(M) * (M + 1) / 2);
  }

  double operator()(int P, int Q) const {
    return P >= Q ? packed[static_cast<std::int64_t>(P) * (P + 1) / 2 + Q]
                  : packed[static_cast<std::int64_t>(Q) * (Q + 1) / 2 + P];
  }
};

} // namespace talvero::test
