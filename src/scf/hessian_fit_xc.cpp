#include "scf/hessian_fit_xc.hpp"

#include "runtime/run.hpp"

namespace talvero {

void scf_hess_coulomb_xc(const scf_hess_coulomb_xc_records&, const scf_data_rec&,
                         const functional_rec&, int) {
  run_not_available("fitted Coulomb and exchange-correlation second derivatives "
                    "(scf_hess_coulomb_xc)");
}

} // namespace talvero
