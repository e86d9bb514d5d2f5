// Placeholders until the model subsystems' parameter parsers are built:
// every call stops the run naming the parser. These readers run on the
// master while the others wait, so their stop goes through run_abort.
#include "models/model_parameters.hpp"

#include "runtime/run.hpp"

namespace talvero {

void qm_im_read(std::FILE*, const char*, imdata_rec*) {
  run_not_available_alone("IM model parameter reader (qm_im_read)");
}

void qm_im_normalise(imdata_rec*) {
  run_not_available_alone("IM model normalisation (qm_im_normalise)");
}

} // namespace talvero
