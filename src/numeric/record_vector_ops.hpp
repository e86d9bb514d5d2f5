// Vector operations on named records of the scratch store.
#pragma once

namespace talvero {

// dst[offD .. offD+n-1] = a*A[offA ..] + b*B[offB ..] (doubles; offsets in
// elements). A or B may be null when its factor is 0.
void vec_rec_axpby(const char* dst, const char* a_name, const char* b_name, int off_d, int off_a,
                   int off_b, double a, double b, int n);

} // namespace talvero
