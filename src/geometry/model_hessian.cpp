// Placeholder until the model Hessian and its term kernels are built.
#include "geometry/model_hessian.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Yields no table entry for any index, so there is no pointer for a caller to keep.
const mm_ah* path_model_hessian_element(int) { run_not_available("model Hessian (path_model_hessian_element)"); }
// Reports directly instead of calling the parameter and assembly entries below, so the message
// names the entry that was called.
void path_model_hessian(double*, const double*, const int*, int) { run_not_available("model Hessian (path_model_hessian)"); }
// The pointer array is not filled; its elements must not be followed on the strength of this call.
void path_model_hessian_params(const mm_ah**, double*, const int*, int) { run_not_available("model Hessian (path_model_hessian_params)"); }
// Reads neither the parameter pointers nor the two integer lists.
void path_model_hessian_assemble(double*, const double*, const mm_ah* const*, const int*, const int*, int) { run_not_available("model Hessian (path_model_hessian_assemble)"); }
// The three block routines leave the matrix alone and differ only in the name they report.
void path_mh_add_sym_block(double*, const double*, int, int, double) { run_not_available("model Hessian (path_mh_add_sym_block)"); }
void path_mh_add_block(double*, const double*, int, int, double) { run_not_available("model Hessian (path_mh_add_block)"); }
void path_mh_add_block_lower(double*, const double*, int, int, double) { run_not_available("model Hessian (path_mh_add_block_lower)"); }
// Computes no exponential; the call has to end the function, as no value is returned.
double path_mh_damped_exp(double, double, double) { run_not_available("model Hessian (path_mh_damped_exp)"); }
// The block is not zeroed either, so its earlier contents remain.
void path_mh_stretch_block(double*, const double*, const double*, double, double) { run_not_available("model Hessian (path_mh_stretch_block)"); }
// The block set is passed by reference and keeps the caller's values.
void path_mh_bend_blocks(mh_blocks3&, double, double, double, double, const double*, const double*, const double*) { run_not_available("model Hessian (path_mh_bend_blocks)"); }
// Shares its argument list with the torsion routine below; the reported name shows which was
// called.
void path_mh_oop_blocks(mh_blocks4&, double, double, double, double, double, double, const double*, const double*, const double*, const double*) { run_not_available("model Hessian (path_mh_oop_blocks)"); }
void path_mh_torsion_blocks(mh_blocks4&, double, double, double, double, double, double, const double*, const double*, const double*, const double*) { run_not_available("model Hessian (path_mh_torsion_blocks)"); }
// The check routines take only const pointers and plain numbers, so they have no output argument
// to carry a result.
void path_mh_check_bend(const double*, const double*, const double*, double, double, double, double, double) { run_not_available("model Hessian (path_mh_check_bend)"); }
void path_mh_check_oop(const double*, const double*, const double*, const double*, double, double, double, double, double, double, double) { run_not_available("model Hessian (path_mh_check_oop)"); }
void path_mh_check_torsion(const double*, const double*, const double*, const double*, double, double, double, double, double, double, double) { run_not_available("model Hessian (path_mh_check_torsion)"); }
// Adds nothing to the output vector and does not use the scalar.
void path_model_hessian_apply(double*, const double*, const double*, const int*, int, int, double) { run_not_available("model Hessian (path_model_hessian_apply)"); }
// Does not reach the apply routine; the report comes before any iteration.
void path_model_hessian_solve(double*, const double*, const double*, const int*, int, int, double, double) { run_not_available("model Hessian (path_model_hessian_solve)"); }
// The term lists are taken by reference and not walked.
void path_model_hessian_apply_local(double*, const double*, const double*, const mm_ah* const*, const mh_term_lists&, int, int) { run_not_available("model Hessian (path_model_hessian_apply_local)"); }
// The three mm0 routines take the same arguments and leave the Hessian unchanged; each reports for
// its own kind of term.
void path_mm0_stretch_hessian(double*, const double*, const int*, const mm0_hessian_params&, int) { run_not_available("model Hessian (path_mm0_stretch_hessian)"); }
void path_mm0_bend_hessian(double*, const double*, const int*, const mm0_hessian_params&, int) { run_not_available("model Hessian (path_mm0_bend_hessian)"); }
void path_mm0_torsion_oop_hessian(double*, const double*, const int*, const mm0_hessian_params&, int) { run_not_available("model Hessian (path_mm0_torsion_oop_hessian)"); }

} // namespace talvero
