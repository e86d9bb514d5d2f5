// Nonlocal C6 kernels: dispatch by form (bodies follow).
#include "dft/c6_kernel.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

// Ends the run on behalf of the entry points below. Each of them except xc_c6_check_damping passes
// its own name as what and does nothing else, so the message on standard error tells which kernel
// was reached, and no output argument is written before the stop. Parameters are left unnamed
// because nothing reads them.
[[noreturn]] void pending(const char* what) {
  std::fprintf(stderr, "%s: nonlocal C6 kernel not built yet\n", what);
  // The [[noreturn]] promise rests on this call: run_abort must not come back, since returning
  // from a function so marked is undefined behaviour.
  run_abort();
}

} // namespace

// The name in the string is typed by hand here and in the entry points below, so renaming a
// function means changing its string too, or the message points to the wrong kernel.
void xc_c6_local(double*, const c6_point_rec&, const c6_params&, int, int, double) {
  pending("xc_c6_local");
}
void xc_c6_local_d1(double*, const c6_point_rec&, const double*, const c6_params&, int, int,
                    double) {
  pending("xc_c6_local_d1");
}
void xc_c6_local_d2(double*, double*, double*, const c6_point_rec&, const double*,
                    const c6_params&, double, int, int) {
  pending("xc_c6_local_d2");
}
void xc_c6_pair_potential(double*, const c6_pair_args&) { pending("xc_c6_pair_potential"); }
void xc_c6_pair_cross_response(double*, const double*, int, const c6_pair_args&) {
  pending("xc_c6_pair_cross_response");
}
void xc_c6_pair_response(double*, double*, const c6_pair_args&) {
  pending("xc_c6_pair_response");
}
void xc_c6_pair_gradient(double*, double*, const c6_pair_args&) {
  pending("xc_c6_pair_gradient");
}
void xc_c6_pair_potential_nuc_d1(double*, const c6_pair_args&) {
  pending("xc_c6_pair_potential_nuc_d1");
}
void xc_c6_pair_hessian(double*, double*, const c6_pair_args&) { pending("xc_c6_pair_hessian"); }
// Unlike its neighbours this returns at once without reading its arguments, so a caller carries on
// after it instead of ending the run.
void xc_c6_check_damping(int, int, int, double) {}
void xc_c6_coefficient(double*, const double*, int, int, int) { pending("xc_c6_coefficient"); }
void xc_c6_coefficient_pairs2(double*, const double*, int, int, int, int) {
  pending("xc_c6_coefficient_pairs2");
}
void xc_c6_coefficient_pairs3(double*, const double*, int, int, int, int) {
  pending("xc_c6_coefficient_pairs3");
}
void xc_c6_separable_weight(double*) { pending("xc_c6_separable_weight"); }
void xc_c6_spectrum_histogram(const double*, int, int, int) {
  pending("xc_c6_spectrum_histogram");
}
void xc_c6_spectrum_print(const double*, int, double, double) { pending("xc_c6_spectrum_print"); }
void xc_c6_spectrum_range(double*, double*, const double*, int, double) {
  pending("xc_c6_spectrum_range");
}
void xc_c6_spectrum_bins(double*, int, const double*, int, double, double, double) {
  pending("xc_c6_spectrum_bins");
}
void xc_c6_form1_pair_check(const double*, const double*, double) {
  pending("xc_c6_form1_pair_check");
}
void xc_c6_local_d2_check(const c6_point_rec&, const c6_params&, int, int) {
  pending("xc_c6_local_d2_check");
}
void xc_c6_pair_potential_nuc_d1_check(const c6_pair_args&) {
  pending("xc_c6_pair_potential_nuc_d1_check");
}
void xc_c6_pair_gradient_check(const c6_pair_args&) { pending("xc_c6_pair_gradient_check"); }
void xc_c6_pair_hessian_check(const c6_pair_args&) { pending("xc_c6_pair_hessian_check"); }

} // namespace talvero
