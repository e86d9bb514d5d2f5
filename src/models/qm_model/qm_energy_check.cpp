// Finite-difference check of the QM energy derivatives.
#include "models/qm_model/qm_energy_check.hpp"

#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Index of element (r, c) in a packed lower triangle stored row by row. The arguments may come in
// either order: (4, 2) and (2, 4) both give 4 * 5 / 2 + 2 = 12.
std::size_t pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

[[noreturn]] void stop(const char* text) {
  std::printf("\n QM model: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

} // namespace

qm_energy_check_result oos_qm_energy_fd_check(const qm_energy_check_args& c) {
  // The variables are the 3N coordinates followed by the three field components, L in all; h
  // counts their packed second derivatives. Three atoms give n3 = 9, L = 12 and h = 78.
  const int N = c.natoms, n3 = 3 * N, L = n3 + 3;
  const std::size_t h = static_cast<std::size_t>(L) * (L + 1) / 2;
  const int nb = qm_count_functions(c.z, c.q, N);
  const int nall = qm_orbital_space_size(c.z, c.q, N);
  const std::size_t state = static_cast<std::size_t>(c.closed ? 1 : 2) * nb * nb;
  const std::size_t state_all = static_cast<std::size_t>(c.closed ? 1 : 2) * nall * nall;
  qm_energy_check_result out;
  out.hessian = qm_has_analytic_hessian(c.q);
  // The point: the coordinates, then the field.
  std::vector<double> x(static_cast<std::size_t>(L), 0.0), g(x), gn(x), gp(x), gm(x);
  std::copy(c.coords, c.coords + n3, x.begin());
  if (c.field) std::copy(c.field, c.field + 3, x.begin() + n3);
  std::vector<double> H(h, 0.0), Hn(h, 0.0), A(6, 0.0), B(static_cast<std::size_t>(3 * n3), 0.0), S(state, 0.0),
      S_all(state_all, 0.0);

  qm_energy_args r;
  double energy = 0.0;
  int status = 0;
  r.energy = &energy;
  r.status = &status;
  r.z = c.z;
  r.q = c.q;
  r.ctrl = c.ctrl;
  r.natoms = N;
  r.charge = c.charge;
  r.multiplicity = c.multiplicity;
  r.closed = c.closed;
  // Both pointers look into x, so changing one element of x moves an atom or the field for the
  // next qm_energy call with the arguments left alone. x must keep its storage until the last
  // call.
  r.coords = x.data();
  r.field = x.data() + n3;

  // Reference: gradient, field derivatives and the second derivatives; its
  // converged orbitals start every displaced evaluation.
  qm_energy_args ref = r;
  ref.gradient = g.data();
  // The dipole lands in the last three gradient slots, where it is compared as the derivative of
  // the energy by the field.
  ref.dipole = g.data() + n3;
  if (out.hessian) {
    ref.hessian = H.data();  // the leading packed part of order 3N
    ref.dipole_derivs = B.data();
    ref.polarizability = A.data();
  }
  ref.orbitals_out = S.data();
  ref.orbitals_out_all = S_all.data();
  ref.print = 1;
  qm_energy(ref);
  if (status != 0) stop("the SCF did not converge at the reference point of the derivative check");
  // The coordinate-field and field-field blocks.
  for (int i = 0; i < n3; ++i)
    for (int k = 0; k < 3; ++k) H[pk(n3 + k, i)] = B[static_cast<std::size_t>(3 * i + k)];
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l) H[pk(n3 + k, n3 + l)] = A[pk(k, l)];

  // Copied from r and not from ref: the displaced runs request no second derivatives and no
  // orbital output, so S and S_all stay as the reference run wrote them.
  qm_energy_args d = r;
  d.gradient = gp.data();
  d.dipole = gp.data() + n3;
  // The whole orbital space too, so that a displaced run of the combined-set
  // SCF stays on the reference's solution (the driver paths without that
  // output leave S_all zero).
  d.start_orbitals = S.data();
  if (std::any_of(S_all.begin(), S_all.end(), [](double v) { return v != 0.0; })) d.start_orbitals_all = S_all.data();
  d.print = 0;
  const double step = 1e-4;
  // Runs the driver at the current x. The energy is returned by value, so the result for +step
  // survives the run for -step, which overwrites the shared variable.
  auto evaluate = [&](std::vector<double>& into) {
    d.gradient = into.data();
    d.dipole = into.data() + n3;
    qm_energy(d);
    if (status != 0) stop("the SCF did not converge at a displaced point of the derivative check");
    return energy;
  };
  for (int i = 0; i < L; ++i) {
    const double x0 = x[static_cast<std::size_t>(i)];
    x[static_cast<std::size_t>(i)] = x0 + step;
    const double ep = evaluate(gp);
    x[static_cast<std::size_t>(i)] = x0 - step;
    const double em = evaluate(gm);
    // Restores the saved value instead of adding the step back, so no rounding error is carried
    // into the next variable.
    x[static_cast<std::size_t>(i)] = x0;
    gn[static_cast<std::size_t>(i)] = (ep - em) / (2.0 * step);
    // Gradient elements up to i are enough, since row i of the packed triangle ends at its
    // diagonal.
    for (int j = 0; j <= i; ++j)
      Hn[pk(i, j)] = (gp[static_cast<std::size_t>(j)] - gm[static_cast<std::size_t>(j)]) * (0.5 / step);
    std::printf(" g%c=%13.10lf (%13.10lf)\n", "xyz"[i % 3], g[static_cast<std::size_t>(i)],
                g[static_cast<std::size_t>(i)] - gn[static_cast<std::size_t>(i)]);
    std::fflush(stdout);
  }
  for (int i = 0; i < L; ++i)
    out.gmax = std::max(out.gmax, std::fabs(gn[static_cast<std::size_t>(i)] - g[static_cast<std::size_t>(i)]));
  if (out.hessian) {
    std::printf("H:\n");
    out_print_matrix(H.data(), L, 0, 0);
    // From here Hn holds numeric minus analytic, the values of the second printout and of hmax.
    for (std::size_t k = 0; k < h; ++k) Hn[k] -= H[k];
    std::printf("d:\n");
    out_print_matrix(Hn.data(), L, 0, 0);
    for (double v : Hn) out.hmax = std::max(out.hmax, std::fabs(v));
  } else {
    std::printf(" QM model %d has no analytic Hessian: the gradient alone is compared\n", c.q->options.model);
  }
  std::printf("gmax=%14.12lf\n", out.gmax);
  if (out.hessian) std::printf("hmax=%14.12lf\n", out.hmax);
  std::fflush(stdout);
  return out;
}

} // namespace talvero
