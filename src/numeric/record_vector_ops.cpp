// Placeholder until the record vector operations are built.
#include "numeric/record_vector_ops.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Will read both operand ranges into work space, combine them and write dst.
void vec_rec_axpby(const char*, const char*, const char*, int, int, int, double, double, int) {
  run_not_available("linear combination of records (vec_rec_axpby)");
}

} // namespace talvero
