#include "analysis/mbf_training/training_set.hpp"

#include "runtime/run.hpp"

namespace talvero {

int mbf_read_file_list(mbf_training_files*, int, int, std::FILE*) {
  run_not_available("training-set files (mbf_read_file_list)");
}
void mbf_read_training_shapes(mbf_training_set_rec*, const mbf_training_files&, int,
                              const mbf_training_shape_args&) {
  run_not_available("training-set files (mbf_read_training_shapes)");
}
void mbf_read_training_matrices(mbf_training_matrices*, const mbf_training_set_rec&,
                                const mbf_training_files&, const char*, const char* const[4],
                                const int[4]) {
  run_not_available("training-set files (mbf_read_training_matrices)");
}
mbf_count_tables mbf_training_count_tables(const mbf_training_set_rec&, bool) { return {}; }
mbf_molecule mbf_training_molecule(const mbf_training_set_rec&, const mbf_count_tables&, int) { return {}; }
void mbf_count_element_atoms(double*, const double*, const mbf_training_set_rec&) {}
void mbf_deal_molecules(int*, const mbf_training_set_rec&) {}

} // namespace talvero
