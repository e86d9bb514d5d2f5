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

void read_qmdata(qmdata_rec**, std::FILE*, const char*, int) {
  run_not_available_alone("QM parameter file reader (read_qmdata)");
}

void qm_store_param_blob(const qmdata_rec*, const char*) {
  run_not_available_alone("QM parameter record (qm_store_param_blob)");
}

int qm_read_scf_options(qmctrl_rec*) {
  run_not_available_alone("QM model options (qm_read_scf_options)");
}

void qm_im_read(std::FILE*, const char*, imdata_rec*) {
  run_not_available_alone("IM model parameter reader (qm_im_read)");
}

void qm_im_normalise(imdata_rec*) {
  run_not_available_alone("IM model normalisation (qm_im_normalise)");
}

} // namespace talvero
