// The developer tests of the TEST task words: the preconditioned conjugate
// gradients on the fit metric (TEST_V), the two-spinor gradient checks
// (TEST_V44BBA) and the verdict on a TEST word that names no test.
#include "selfcheck/selfcheck_jobs.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_spinor.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "integrals/one_electron/spinor_potential.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Fit functions whose integral over space has a magnitude of at least this
// carry the charge of their atom.
constexpr double kChargedFunction = 0.001;

// Master: the ascending charged fit functions, or an empty list with the
// message printed when their count is not one per atom.
std::vector<int> charged_fit_functions(const double* integrals, int nfit, int natom) {
  std::vector<int> p;
  for (int q = 0; q < nfit; ++q)
    if (std::fabs(integrals[q]) >= kChargedFunction) p.push_back(q);
  if (static_cast<int>(p.size()) != natom) {
    std::printf("\n TEST_V: %d fit functions carry charge (integral of magnitude %g or more);"
                " the preconditioner needs exactly one per atom (%d atoms)\n",
                static_cast<int>(p.size()), kChargedFunction, natom);
    p.clear();
  }
  return p;
}

// Master: B^-1 (packed, nr x nr) of the block of the packed metric V over
// the functions p, through its Jacobi eigenpairs, sum_k v_k v_k^T / |l_k|.
std::vector<double> charged_block_inverse(const double* V, const std::vector<int>& p) {
  const int nr = static_cast<int>(p.size());
  std::vector<double> b(i64{nr} * (nr + 1) / 2 + 1), vec(i64{nr} * nr + 1), lambda(nr + 1);
  for (int k = 0; k < nr; ++k)
    for (int l = 0; l <= k; ++l) b[i64{k} * (k + 1) / 2 + l] = V[i64{p[k]} * (p[k] + 1) / 2 + p[l]];
  eig_jacobi(b.data(), vec.data(), lambda.data(), nr, 0);
  mat_scale_rows_pow(vec.data(), lambda.data(), nr, nr, 1);
  mat_mult_blocked(vec.data(), vec.data(), b.data(), nr, nr, nr, 1.0, 0.0, 1, -1, 0);
  return b;
}

// Master: preconditioned conjugate gradients for V x = -c from x = 0, with
// the residual r = c + V x; prints one line per pass, at most n passes.
void metric_cg(const double* V, const double* c, const std::vector<int>& p, int n) {
  const int nr = static_cast<int>(p.size());
  const std::vector<double> binv = charged_block_inverse(V, p);
  std::vector<double> x(n, 0.0), r(c, c + n), u(n), d(n), d_prev(n), t(n), gathered(nr + 1),
      solved(nr + 1);
  double delta = 0;
  for (int it = 0; it < n; ++it) {
    u = r;
    if (nr > 0) {
      for (int k = 0; k < nr; ++k) gathered[k] = r[p[k]];
      mat_vec_mult(binv.data(), gathered.data(), solved.data(), nr, nr, 0, 1.0, 0.0);
      for (int k = 0; k < nr; ++k) u[p[k]] = solved[k];
    }
    d = u;
    if (it > 0) vec_axpy(d.data(), d_prev.data(), n, -vec_dot(u.data(), t.data(), n) / delta);
    mat_vec_mult(V, d.data(), t.data(), n, n, 0, 1.0, 0.0);
    delta = vec_dot(d.data(), t.data(), n);
    // A zero direction (a zero residual) leaves x where it is.
    const double alpha = delta != 0 ? vec_dot(d.data(), r.data(), n) / delta : 0.0;
    vec_axpy(x.data(), d.data(), n, -alpha);
    vec_axpy(r.data(), t.data(), n, -alpha);
    const double g = vec_max_abs(r.data(), n);
    std::printf(" it=%3d: g=%16.12lf\n", it, g);
    std::fflush(stdout);
    if (g <= 1e-10 || delta == 0) break;
    d_prev = d;
  }
}

// Central difference of an energy along coordinate i of the molecule (every
// process moves its own copy; the value is restored exactly).
template <class Energy>
double central_difference(double* coords, int i, const Energy& energy) {
  const double h = 1e-4, start = coords[i];
  coords[i] = start + h;
  const double plus = energy();
  coords[i] = start - h;
  const double minus = energy();
  coords[i] = start;
  return (plus - minus) / (2 * h);
}

// One gradient check: the analytic gradient g beside g minus the central
// difference of the energy, per coordinate. Returns (master) the largest
// |g_i - h_i| / max(1, |g_i|).
template <class Energy>
double gradient_lines(const double* g, double* coords, int ncoord, const Energy& energy) {
  double worst = 0.0;
  for (int i = 0; i < ncoord; ++i) {
    const double h = central_difference(coords, i, energy);
    if (run_state.master) {
      std::printf(" g(%2d)=%20.10lf (%13.10lf)\n", i, g[i], g[i] - h);
      std::fflush(stdout);
      const double d = std::fabs(g[i] - h) / std::max(1.0, std::fabs(g[i]));
      if (!(d <= worst)) worst = d;  // a NaN stays the worst
    }
  }
  return worst;
}

} // namespace

void test_v_metric_cg(const char* molecule, const char* fit_basis) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  const int natom = mol->natom, n = fit->nf;
  double* work = nullptr;
  if (run_state.master) {
    std::printf("\n Nr=%d N=%d\n", natom, n);
    std::fflush(stdout);
    work = mem_take_doubles(4 * i64{n} + i64{n} * (n + 1) / 2 + 1);
  }
  double* s = work;
  double* V = run_state.master ? work + 4 * i64{n} : nullptr;
  int ok = 1;
  int1e_function_moments(fit, s);
  int2e_aux_coulomb_metric(V, fit, 0, 0.0);
  std::vector<int> p;
  if (run_state.master) {
    p = charged_fit_functions(s, n, natom);
    ok = static_cast<int>(p.size()) == natom ? 1 : 0;
  }
  message(&ok, 1, MSG_INT, 0, 'b');
  if (!ok) run_stop_all();
  if (run_state.master && n > 0) {
    std::vector<double> z(n, 0.0), c(n);
    for (int k = 0; k < natom; ++k) z[p[k]] = mol->charge[k];
    mat_vec_mult(V, z.data(), c.data(), n, n, 0, 1.0, 0.0);
    metric_cg(V, c.data(), p, n);
  }
  mem(mol, 0, -1);
}

int test_v44bba_run(double tolerance) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int order = 2 * basis->nf, nfit = fit->nf, ncoord = 3 * mol->natom;
  const i64 f = i64{order} * (order + 1) / 2;
  double *D = nullptr, *V = nullptr, *c = nullptr, *g = nullptr;
  if (run_state.master) {
    D = mem_take_doubles(4 * f + nfit + ncoord + 1);
    V = D + 2 * f;
    c = V + 2 * f;
    g = c + nfit;
    for (i64 k = 0; k < f; ++k) {
      D[2 * k] = std::cos(double(k));
      D[2 * k + 1] = std::sin(double(k));
    }
    for (int q = 0; q < nfit; ++q) c[q] = q == 0 ? 1.0 : 1.0 + 0.5 * std::sin(double(q));
    vec_fill(g, ncoord, 0.0);
  }
  // Re Tr(D V) of a freshly built operator matrix (master; 0 elsewhere).
  auto energy_of = [&](auto build) {
    if (run_state.master) vec_fill(V, 2 * f, 0.0);
    build();
    return run_state.master ? mat_cpacked_trace_product(D, V, order) : 0.0;
  };
  int1e_spinor_potential_grad(g, D, basis, mol, 1e-30);
  double worst = gradient_lines(g, mol->coords, ncoord, [&] {
    return energy_of([&] { int1e_spinor_potential(V, basis, mol, 1e-30); });
  });
  if (run_state.master) vec_fill(g, ncoord, 0.0);
  int2e_coulomb_fit_grad_spinor(g, D, c, basis, fit, 1, 1e-30);
  const double worst_j = gradient_lines(g, mol->coords, ncoord, [&] {
    return energy_of([&] { int2e_coulomb_fit_jmat_spinor(basis, fit, V, c, 1, 1e-30); });
  });
  if (!(worst_j <= worst)) worst = worst_j;
  int status = 0;
  if (run_state.master && !(worst <= tolerance)) {
    std::printf("\n TEST_V44BBA: largest relative difference %.1e exceeds %.1e\n", worst,
                tolerance);
    std::fflush(stdout);
    status = 1;
  }
  message(&status, 1, MSG_INT, 0, 'b');
  mem(mol, 0, -1);
  return status;
}

std::string test_unknown_word_line(const char* task) {
  char text[200];
  std::snprintf(text, sizeof text,
                " unknown developer test '%.64s': the TEST words are TEST_V, TEST_VINV<n>"
                " and TEST_V44BBA",
                task);
  return text;
}

void test_task_word_run(const char* task) {
  if (std::strncmp(task, "TEST_V44BBA", 64) == 0) {
    if (test_v44bba_run() != 0) run_stop_all();
    return;
  }
  if (run_state.master) std::printf("\n%s\n", test_unknown_word_line(task).c_str());
  run_stop_all();
}

} // namespace talvero
