// Placeholders until the model subsystems' parameter parsers are built:
// every call stops the run naming the parser. The BM and DM files are read
// by every process; the other readers run on the master while the others
// wait, so their stop goes through run_abort.
#include "models/model_parameters.hpp"

#include "runtime/run.hpp"

namespace talvero {

dmdata_rec* dm_read_dmdata(std::FILE*, const char*, int) {
  run_not_available("DM parameter file reader (dm_read_dmdata)");
}

void qm_im_read(std::FILE*, const char*, imdata_rec*) {
  run_not_available_alone("IM model parameter reader (qm_im_read)");
}

void qm_im_normalise(imdata_rec*) {
  run_not_available_alone("IM model normalisation (qm_im_normalise)");
}

} // namespace talvero
