// The `scf` group of the QM model.
#include "models/qm_params/qm_control.hpp"

#include "runtime/input_reader.hpp"

#include <cstdio>

namespace talvero {

void qm_scf_option_defaults(qmctrl_rec* r) {
  r->convergence[0] = 1e-8;
  r->convergence[1] = 1e-6;
  r->distance[0] = 25.0;
  r->distance[1] = 1.0;
  const double penalty[5] = {1.0, 1.0, 1.0, 0.0, 0.0};
  for (int i = 0; i < 5; ++i) r->penalty[i] = penalty[i];
  r->amix[0] = r->amix[1] = 0.0;
  r->restrict_ = -1;
  r->direct = -1;
  r->iterations[0] = 25;
  r->iterations[1] = 24;
  for (int& v : r->ijmix) v = 0;
  r->print = 1;
}

int qm_read_scf_options(qmctrl_rec* r) {
  qm_scf_option_defaults(r);
  // The order decides abbreviations: "di" is distance, "dir" direct, "i"
  // iterations, "ij" ijmix.
  const int status = inp_read_group(stdin, "scf",
                                    {{"restrict", INP_INT, 1, &r->restrict_},
                                     {"distance", INP_DOUBLE, 2, r->distance},
                                     {"penalty", INP_DOUBLE, 5, r->penalty},
                                     {"direct", INP_INT, 1, &r->direct},
                                     {"iterations", INP_INT, 2, r->iterations},
                                     {"convergence", INP_DOUBLE, 2, r->convergence},
                                     {"ijmix", INP_INT, 4, r->ijmix},
                                     {"amix", INP_DOUBLE, 2, r->amix},
                                     {"print", INP_INT, 1, &r->print}});
  return status == 0 ? 0 : -1;
}

} // namespace talvero
