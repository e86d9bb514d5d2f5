// Finite-difference check of the DM model's analytic derivatives over the
// coordinates and the external field.
#include "models/dm/dm_evaluator.hpp"

#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace {

// Compares analytic first and second derivatives with central differences over 3N coordinates
// followed by three field components. evaluate gathers energy, gradient and, on request, the full
// packed Hessian into a model_point. dm_check_model_derivatives takes one reference point with
// second derivatives, then two gradient-only points per variable. Energy differences test the
// gradient and gradient differences test the Hessian; the largest deviations are printed and
// returned.
struct model_point {
  double E = 0;
  std::vector<double> g;   // 3N coordinates, then the field (the dipole)
  std::vector<double> H;   // packed over the same n variables
};

// Energy, gradient and (when wanted) Hessian over coordinates and field.
model_point evaluate(const std::vector<double>& v, const int* Z, const dmdata_rec* dm, int Q,
                     int N, bool second) {
  const int n3 = 3 * N, n = n3 + 3;
  model_point p;
  p.g.assign(n, 0.0);
  // These buffers stay empty for the displaced points, where null pointers are passed instead and
  // no second derivatives are requested.
  std::vector<double> hx(second ? static_cast<std::size_t>(n3) * (n3 + 1) / 2 : 0),
      dx(second ? 3 * static_cast<std::size_t>(n3) : 0);
  double fr[6] = {0, 0, 0, 0, 0, 0};
  const bool computed = dm_energy({.energy = &p.E,
                                   .gradient = p.g.data(),
                                   .dipole = p.g.data() + n3,
                                   .hessian = second ? hx.data() : nullptr,
                                   .dipole_deriv = second ? dx.data() : nullptr,
                                   .field_response = second ? fr : nullptr,
                                   .field = v.data() + n3,
                                   .coordinates = v.data(),
                                   .atomic_numbers = Z,
                                   .params = dm,
                                   .charge = Q,
                                   .n_atoms = N});
  if (!computed) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "DM model: model code %d has no energy to check the derivatives of!", dm->me);
    std::printf("%s\n", text);
    run_abort();
  }
  if (!second) return p;
  p.H.assign(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  // Valid only for i >= j. The field rows follow all coordinate rows, so the mixed entries written
  // below meet this without a swap.
  auto at = [&](int i, int j) -> double& {
    return p.H[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
  };
  for (int i = 0; i < n3; ++i)
    for (int j = 0; j <= i; ++j) at(i, j) = hx[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
  // Field rows: d2E/dF_k dX_c = d mu_k / dX_c, and the field-field block.
  for (int k = 0; k < 3; ++k) {
    // dx stores three dipole components per coordinate, so it is read transposed. For N = 2 the
    // blocks hold 21 + 18 + 6 = 45 entries, the packed size for n = 9.
    for (int c = 0; c < n3; ++c) at(n3 + k, c) = dx[3 * static_cast<std::size_t>(c) + k];
    for (int l = 0; l <= k; ++l) at(n3 + k, n3 + l) = fr[k * (k + 1) / 2 + l];
  }
  return p;
}

} // namespace

dm_derivative_deviation dm_check_model_derivatives(const double* field, const double* R,
                                                   const int* Z, const dmdata_rec* dm, int Q,
                                                   int N) {
  // The divisor 2 * 2^-10 equals 1/512, which is why the differences below are multiplied by 512.
  // Changing the step requires changing that factor in both places.
  constexpr double kStep = 0.0009765625; // 2^-10
  const int n3 = 3 * N, n = n3 + 3;
  std::vector<double> v(n, 0.0);
  std::copy(R, R + n3, v.begin());
  if (field) std::copy(field, field + 3, v.begin() + n3);
  const model_point ref = evaluate(v, Z, dm, Q, N, true);
  std::printf("\nE=%18.15lf\n", ref.E);
  std::vector<double> Hn(ref.H.size(), 0.0);
  dm_derivative_deviation dev;
  static const char axis[3] = {'x', 'y', 'z'};
  for (int i = 0; i < n; ++i) {
    const double x0 = v[i];
    v[i] = x0 + kStep;
    const model_point plus = evaluate(v, Z, dm, Q, N, false);
    v[i] = x0 - kStep;
    const model_point minus = evaluate(v, Z, dm, Q, N, false);
    // Restoring the saved value, rather than adding the step back, keeps rounding from carrying
    // over into later variables.
    v[i] = x0;
    const double gn = (plus.E - minus.E) * 512.0;
    // Displacing variable i yields a whole row of second derivatives, of which only the lower
    // triangle is kept to match the packed reference.
    for (int j = 0; j <= i; ++j)
      Hn[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = (plus.g[j] - minus.g[j]) * 512.0;
    // The field starts at index 3N, a multiple of three, so i % 3 names its axes correctly too.
    std::printf(" g%c=%13.10lf (%13.10lf)\n", axis[i % 3], ref.g[i], ref.g[i] - gn);
    std::fflush(stdout);
    dev.gmax = std::max(dev.gmax, std::fabs(ref.g[i] - gn));
  }
  std::printf("H:\n");
  out_print_matrix(ref.H.data(), n, 0, 0);
  for (std::size_t k = 0; k < Hn.size(); ++k) {
    // Hn now holds numeric minus analytic values, the opposite sign to the gradient deviations
    // printed above.
    Hn[k] -= ref.H[k];
    dev.hmax = std::max(dev.hmax, std::fabs(Hn[k]));
  }
  std::printf("d:\n");
  out_print_matrix(Hn.data(), n, 0, 0);
  std::printf("gmax=%14.12lf\n", dev.gmax);
  std::printf("hmax=%14.12lf\n", dev.hmax);
  return dev;
}

} // namespace talvero
