// Pieces shared by the outer fits of the block model.
#include "analysis/mbf_fock/oos_fit_common.hpp"

#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

OosFitSizes oos_fit_sizes(const int* off, int nblk) {
  OosFitSizes s;
  if (nblk <= 0) return s;
  for (int b = 0; b < nblk; ++b) {
    const int n = off[b + 1] - off[b];
    s.nrot += n * (n - 1) / 2;
    s.nX += n * n;
  }
  s.N = off[nblk];
  s.len = s.nrot + s.N;
  return s;
}

void oos_residual_jacobian_columns(double* J, double* u, const double* R, const double* e,
                                   const double* M, const double* t, double n_total,
                                   const int* off, int nblk, int flag) {
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  vec_fill(u, z.len, 0.0);
  for (int j = 0; j < z.len; ++j) {
    double* col = J + std::int64_t{j} * z.len;
    u[j] = 1.0;
    if (t)
      oos_idem_residual_jvp_rot(col, R, e, u, u + z.nrot, M, t, off, nblk, flag);
    else
      oos_idem_residual_total_jvp_rot(col, R, e, u, u + z.nrot, M, n_total, off, nblk, flag);
    u[j] = 0.0;
  }
}

void oos_regularized_normal_inverse(double* P, double* V, double* h, double* hc, const double* J,
                                    int len, double scale, double threshold, double floor_small) {
  if (len <= 0) return;
  mat_mult(J, J, P, len, len, len, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(P, V, h, len);
  if (run_state.master) {
    const double hmax = std::fabs(h[len - 1]);
    const double floor = hmax < threshold ? floor_small : scale * hmax;
    for (int k = 0; k < len; ++k) hc[k] = std::fabs(h[k]) < floor ? floor : h[k];
    mat_scale_rows_pow(V, hc, len, len, 1);
  }
  mat_mult(V, V, P, len, len, len, 1.0, 0.0, 1, -1, 0);
}

double oos_max_abs_or_nan(const double* x, long long n) {
  for (long long k = 0; k < n; ++k)
    if (std::isnan(x[k])) return x[k];
  return vec_max_abs(x, n);
}

void oos_print_labelled(const char* label, const double* a, int n, int m) {
  std::printf("%s\n", label);
  out_print_matrix(a, n, m, 0);
}

void oos_print_difference_check(const char* label, double* A, const double* An, int N) {
  const long long T = static_cast<long long>(N) * (N + 1) / 2;
  oos_print_labelled(label, An, N, 0);
  vec_axpy(A, An, T, -1.0);
  std::printf("diff: max = %5.0e\n", oos_max_abs_or_nan(A, T));
  out_print_matrix(A, N, 0, 0);
  std::fflush(stdout);
}

void oos_print_fit_blocks(const double* R, const double* e, const int* off, int nblk) {
  std::int64_t at = 0;
  for (int b = 0; b < nblk; ++b) {
    const int n = off[b + 1] - off[b];
    std::printf("a(%2d):\n", b + 1);
    out_print_matrix(e + off[b], 1, n, 0);
    if (R) {
      std::printf("c(%2d):\n", b + 1);
      out_print_matrix(R + at, n, n, 0);
    }
    at += std::int64_t{n} * n;
  }
}

} // namespace talvero
