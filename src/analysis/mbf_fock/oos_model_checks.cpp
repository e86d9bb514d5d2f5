// Finite-difference checks of the block-model products and residual
// derivatives.
#include "analysis/mbf_fock/oos_model_checks.hpp"

#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_products.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "analysis/mbf_fock/oos_fit_common.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The reciprocal of this step appears below as plain numbers: 0.5 * 65536.0 and 32768.0 both stand
// for 1 / (2 step). A changed step has to reach those factors too, or the differenced values come
// out scaled wrongly.
constexpr double kOosModelChecksStep = 1.0 / 65536.0; // 2^-16

// Null targets are accepted when there are no blocks. Otherwise the message is flushed before the
// run stops, so that it is not lost in the output buffer.
void require_targets(const double* t, int nblk, const char* where) {
  if (t || nblk <= 0) return;
  std::printf("\n %s: per-block trace targets are required\n", where);
  std::fflush(stdout);
  run_abort();
}

} // namespace

void oos_density_dot_check(const double* R, const double* e, const double* M, const double* t,
                           const int* off, int nblk) {
  if (nblk < 0) nblk = 0;
  require_targets(t, nblk, "density product check");
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  // Packed length of D, formed in 64 bits because N (N + 1) leaves the 32-bit range from N = 46341
  // on; N = 4 gives 10 elements.
  const i64 T = i64{z.N} * (z.N + 1) / 2;
  MemDoubles work(T + nblk + nblk);
  double* D = work.data();
  double* tc = D + T;
  double* g = tc + nblk;

  double E = 0.0;
  if (nblk > 0) {
    // M is passed twice: it defines the model density and is also the matrix traced against it.
    // The next call builds D itself, which gives a second route to the same E.
    oos_model_density_dot(&E, R, e, M, M, t, off, nblk);
    mbfx_block_denominator_density(D, M, t, R, e, off, nblk);
  }
  std::printf("E = %15.10lf (%13.10lf)\n", E, mat_trace_product(M, D, z.N, 0, 0) - E);
  if (nblk > 0) {
    oos_density_trace_slope(g, R, e, M, off, nblk);
    // t is read-only, so the targets are displaced one at a time in the copy tc.
    vec_copy(tc, t, nblk);
  }
  for (int i = 1; i <= nblk; ++i) {
    double Ep = 0.0, Em = 0.0;
    tc[i - 1] = t[i - 1] + kOosModelChecksStep;
    oos_model_density_dot(&Ep, R, e, M, M, tc, off, nblk);
    tc[i - 1] = t[i - 1] - kOosModelChecksStep;
    oos_model_density_dot(&Em, R, e, M, M, tc, off, nblk);
    // The entry is taken from t again instead of being stepped back, so no rounding is left in it
    // when the next block is displaced.
    tc[i - 1] = t[i - 1];
    std::printf("g(%2d) = %12.8lf (%12.8lf)\n", i, g[i - 1],
                g[i - 1] - (Ep - Em) * 0.5 * 65536.0);
  }
  std::fflush(stdout);
}

namespace {

// The quantities the residual check differences at one displaced point.
struct DisplacedValues {
  double E = 0.0;
  // r and ux point into the caller's work array, with room for len and nblk values.
  double* r = nullptr;
  double* ux = nullptr;
};

// Rc, ec = R, e moved by the step u (angles by plane rotations, energies
// added); then Tr(D M), the residual and the target slopes there.
void evaluate_displaced(DisplacedValues& v, double* Rc, double* ec, const double* u,
                        const double* R, const double* e, const double* M, const double* t,
                        const int* off, int nblk, int flag, const OosFitSizes& z) {
  // Each evaluation starts from the undisplaced R and e, so the plus and minus steps do not
  // accumulate in Rc and ec.
  vec_copy(Rc, R, z.nX);
  vec_copy(ec, e, z.N);
  mbfx_apply_block_rotations(Rc, u, off, nblk);
  vec_axpy(ec, u + z.nrot, z.N, 1.0);
  oos_model_density_dot(&v.E, Rc, ec, M, M, t, off, nblk);
  oos_idem_residual(v.r, Rc, ec, M, t, off, nblk, flag);
  oos_density_trace_slope(v.ux, Rc, ec, M, off, nblk);
}

} // namespace

void oos_residual_derivs_check(const double* R, const double* e, const double* M,
                               const double* t, const int* off, int nblk, int flag) {
  if (nblk < 0) nblk = 0;
  require_targets(t, nblk, "residual derivative check");
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  const int len = z.len;
  // Six vectors of len (d, r, rp, rm, u, Ja), one copy each of R and e, and three vectors of nblk
  // (uxp, uxm, uxa).
  MemDoubles work(6 * i64{len} + z.nX + z.N + 3 * i64{nblk});
  double* d = work.data();
  double* r = d + len;
  double* rp = r + len;
  double* rm = rp + len;
  double* u = rm + len;
  double* Ja = u + len;
  double* Rc = Ja + len;
  double* ec = Rc + z.nX;
  double* uxp = ec + z.N;
  double* uxm = uxp + nblk;
  double* uxa = uxm + nblk;

  vec_copy(Rc, R, z.nX);
  vec_copy(ec, e, z.N);
  // d is laid out like u: nrot angles first, then the N orbital energies.
  oos_density_dot_vjp_rot(d, d + z.nrot, Rc, ec, M, M, t, off, nblk);
  oos_idem_residual(r, Rc, ec, M, t, off, nblk, flag);
  mbfx_print_packed_blocks(r, off, nblk);
  double m = 0.0;

  vec_fill(u, len, 0.0);
  for (int i = 1; i <= len; ++i) {
    DisplacedValues p{0.0, rp, uxp}, q{0.0, rm, uxm};
    u[i - 1] = kOosModelChecksStep;
    evaluate_displaced(p, Rc, ec, u, R, e, M, t, off, nblk, flag, z);
    u[i - 1] = -kOosModelChecksStep;
    evaluate_displaced(q, Rc, ec, u, R, e, M, t, off, nblk, flag, z);
    // evaluate_displaced left the minus point in Rc and ec; the analytic derivatives below belong
    // to the undisplaced point.
    vec_copy(Rc, R, z.nX);
    vec_copy(ec, e, z.N);

    const double dn = (p.E - q.E) * 0.5 * 65536.0;
    // A unit direction makes the Jacobian product return column i itself, without a factor of the
    // step.
    u[i - 1] = 1.0;
    oos_idem_residual_jvp_rot(Ja, Rc, ec, u, u + z.nrot, M, t, off, nblk, flag);
    std::printf("%3d: %12.8lf (%12.8lf)\n", i, d[i - 1], d[i - 1] - dn);
    out_print_matrix(Ja, 1, len, 0);
    // rp is reused for the error, since the plus residual is not needed after this.
    for (int k = 0; k < len; ++k) rp[k] = Ja[k] - (rp[k] - rm[k]) * 32768.0;
    out_print_matrix(rp, 1, len, 0);
    const double mi = oos_max_abs_or_nan(rp, len);
    // std::max(m, mi) would drop a NaN in mi but keeps one already in m, so only mi needs the
    // test.
    m = std::isnan(mi) ? mi : std::max(m, mi); // a NaN stays

    oos_density_trace_slope_jvp_rot(uxa, Rc, ec, u, u + z.nrot, M, off, nblk);
    // The entry is cleared after both directional products have used it; the next pass again moves
    // one parameter.
    u[i - 1] = 0.0;
    std::printf("     ux:\n");
    out_print_matrix(uxa, 1, nblk, 0);
    for (int b = 0; b < nblk; ++b) uxp[b] = uxa[b] - (uxp[b] - uxm[b]) * 32768.0;
    out_print_matrix(uxp, 1, nblk, 0);
  }
  std::printf("max = %12.10lf\n", m);
  std::fflush(stdout);
}

} // namespace talvero
