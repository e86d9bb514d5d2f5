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

mmdata_rec* mm_read_params(std::FILE*, const char*) {
  run_not_available_alone("MM parameter file reader (mm_read_params)");
}

mmdata_rec* mm_params_index(mmdata_rec*) {
  run_not_available_alone("MM parameter index tables (mm_params_index)");
}

void mm_assign_types(const char*, const char*) {
  run_not_available_alone("MM atom typing (mm_assign_types)");
}

void mm0_read_params(std::FILE*, const char*, mm0data_rec*) {
  run_not_available_alone("MM0 parameter file reader (mm0_read_params)");
}

int mm_read_fragments(std::FILE*, const char*, mmfrag_rec*) {
  run_not_available_alone("MM fragment templates reader (mm_read_fragments)");
}




void qm_im_read(std::FILE*, const char*, imdata_rec*) {
  run_not_available_alone("IM model parameter reader (qm_im_read)");
}

void qm_im_normalise(imdata_rec*) {
  run_not_available_alone("IM model normalisation (qm_im_normalise)");
}

} // namespace talvero
