// The member selector of the scalar-relativistic four-block kernel family,
// shared by the matrix and derivative builders.
#pragma once

namespace talvero {

struct shell_set_rec;

// value: 1 component; moment: 4; deriv: 3; moment_deriv: 16; second: 6;
// moment2: 10 (component orders as in relativistic_matrices.hpp).
enum class rel_kind { value, moment, deriv, moment_deriv, second, moment2 };

void int1e_rel_block_kernel(rel_kind kind, double* B1, double* B2, double* B3, double* B4,
                            const shell_set_rec* P, const shell_set_rec* Q, double threshold,
                            const double* R1, const double* R2);

} // namespace talvero
