// Every process walks the same stages (the timers are collective); the
// master alone holds the dense matrices, the orbitals and the optimiser,
// and the convergence flag is broadcast after every pass so that all
// processes leave the loop together.
#include "models/qm_open/qm_scf_open.hpp"

#include "analysis/mbf_fock/mbfx_entry.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_large/qm_terms_decay.hpp"
#include "models/qm_open/qm_open_model.hpp"
#include "models/qm_open/qm_open_sparse.hpp"
#include "models/qm_scf/qm_density_reports.hpp"
#include "numeric/linear_algebra/lowest_eigen.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

[[noreturn]] void refuse_all(const char* text) {
  if (run_state.master) {
    std::printf("\n QM_N3: %s\n", text);
    std::fflush(stdout);
  }
  run_stop_all();
}

// Checks that every process can make alike (all hold the same input).
void check_input(const qm_open_counts& k, const qmctrl_rec& c, int mult, int start) {
  const char* fault = qm_open_count_fault(k, mult);
  if (fault[0] != '\0') refuse_all(fault);
  if (c.iterations[0] < 0) refuse_all("the iteration limit must be 0 or more");
  if (!(c.convergence[0] >= 0.0)) refuse_all("the convergence threshold must be 0 or more");
  if (start) return;
  char text[160];
  auto check_pair = [&](int lo, int hi, const char* spin) {
    if (lo < 0 || hi > k.n - 1 || lo == hi) {
      std::snprintf(text, sizeof text, "the %s start mixing names orbitals %d and %d, outside 1 .. %d", spin, lo + 1,
                    hi + 1, k.n);
      refuse_all(text);
    }
  };
  if (c.amix[0] != 0.0) check_pair(k.na - 1 - c.ijmix[0], k.na + c.ijmix[1], k.unrestricted ? "alpha" : "orbital");
  if (k.unrestricted && c.amix[1] != 0.0) check_pair(k.nb - 1 - c.ijmix[2], k.nb + c.ijmix[3], "beta");
}

double clamped(const double* e, int i, int n) { return e[std::clamp(i, 0, n - 1)]; }

// Orthonormalises the n vectors of length n in order (modified
// Gram-Schmidt); a vector that loses its norm stops the run.
void orthonormalise(double* C, int n) {
  for (int k = 0; k < n; ++k) {
    double* ck = C + static_cast<std::size_t>(k) * n;
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < k; ++j) {
        const double* cj = C + static_cast<std::size_t>(j) * n;
        double s = 0.0;
        for (int p = 0; p < n; ++p) s += cj[p] * ck[p];
        for (int p = 0; p < n; ++p) ck[p] -= s * cj[p];
      }
    double s = 0.0;
    for (int p = 0; p < n; ++p) s += ck[p] * ck[p];
    if (!(s > 1e-20)) {
      std::printf("\n QM_N3: the start orbitals are linearly dependent (orbital %d)\n", k + 1);
      std::fflush(stdout);
      run_abort();
    }
    s = 1.0 / std::sqrt(s);
    for (int p = 0; p < n; ++p) ck[p] *= s;
  }
}

struct scf_state {
  const qm_open_model* m = nullptr;
  const qmctrl_rec* c = nullptr;
  double* C = nullptr;
  double* e = nullptr;
  qm_open_fock f;
  Vec g, step, precond, g_prev, Hg_prev, s_prev, U, V;
  int hist = 0, max_hist = 0;
  bool restart = false;  // the next pass starts the quasi-Newton history afresh
};

// Collective: the core orbitals are diagonalised over the processes.
void start_orbitals(scf_state& s, int start) {
  const bool master = run_state.master != 0;
  const qm_open_counts& k = s.m->k;
  const int n = k.n;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const int sets = k.unrestricted ? 2 : 1;
  if (start) {
    // The master's while the others wait: its stop ends every process.
    run_master_only([&] {
      for (int set = 0; set < sets; ++set) orthonormalise(s.C + set * nn, n);
    });
    return;
  }
  Vec A(master ? s.m->H : Vec());
  eig_sym_mpi(A.data(), s.C, s.e, n);
  if (!master) return;
  if (s.c->print & 8) {
    double ea = 0.0, eb = 0.0;
    for (int i = 0; i < k.na; ++i) ea += s.e[i];
    for (int i = 0; i < k.nb; ++i) eb += s.e[i];
    std::printf(" E0a = %15.10lf\n", ea);
    std::printf(" E0b = %15.10lf\n", eb);
    std::printf(" ea: %8.5lf %8.5lf\n", clamped(s.e, k.na - 1, n), clamped(s.e, k.na, n));
    std::printf(" eb: %8.5lf %8.5lf\n", clamped(s.e, k.nb - 1, n), clamped(s.e, k.nb, n));
  }
  if (k.unrestricted) {
    std::copy(s.C, s.C + nn, s.C + nn);
    std::copy(s.e, s.e + n, s.e + n);
  }
  const double pi = std::numbers::pi;
  auto mix = [&](double* set, int a, int b, double angle) {
    const double t = pi * angle;
    vec_plane_rotate(set + static_cast<std::size_t>(a) * n, set + static_cast<std::size_t>(b) * n, n, std::sin(t),
                     std::cos(t));
  };
  if (s.c->amix[0] != 0.0) mix(s.C, k.na - 1 - s.c->ijmix[0], k.na + s.c->ijmix[1], s.c->amix[0]);
  if (k.unrestricted && s.c->amix[1] != 0.0)
    mix(s.C + nn, k.nb - 1 - s.c->ijmix[2], k.nb + s.c->ijmix[3], s.c->amix[1]);
}

// Collective (the subspace diagonalisations); the data on the master.
void canonicalise(scf_state& s) {
  const bool master = run_state.master != 0;
  const qm_open_counts& k = s.m->k;
  const int n = k.n;
  const std::size_t nn = static_cast<std::size_t>(n) * n, np = s.f.F.size();
  auto block = [&](const double* F, int set, int o0, int m) {
    double* C = master ? s.C + set * nn + static_cast<std::size_t>(o0) * n : nullptr;
    double* e = master ? s.e + set * n + o0 : nullptr;
    qm_subspace_canonicalise(F, C, e, n, m);
  };
  if (k.unrestricted) {
    Vec Fa(np), Fb(np);
    for (std::size_t x = 0; x < np; ++x) {
      Fa[x] = s.f.F[x] + s.f.Fs[x];
      Fb[x] = s.f.F[x] - s.f.Fs[x];
    }
    block(Fa.data(), 0, 0, k.na);
    block(Fa.data(), 0, k.na, n - k.na);
    block(Fb.data(), 1, 0, k.nb);
    block(Fb.data(), 1, k.nb, n - k.nb);
    return;
  }
  block(s.f.F.data(), 0, 0, k.nb);
  block(s.f.F.data(), 0, k.nb, k.ns);
  block(s.f.F.data(), 0, k.na, n - k.na);
}

double dot(const Vec& a, const Vec& b) {
  double t = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) t += a[i] * b[i];
  return t;
}

// The inverse-Hessian product of one history pair (u, v) applied to g.
void apply_pair(Vec& step, const double* u, const double* v, const Vec& g) {
  double a = 0.0, b = 0.0;
  for (std::size_t i = 0; i < g.size(); ++i) {
    a += u[i] * g[i];
    b += v[i] * g[i];
  }
  for (std::size_t i = 0; i < g.size(); ++i) step[i] += (a + b) * u[i] + a * v[i];
}

// One pass on the master after the Fock build, the canonicalisation (pass
// 0 and the last pass) and the orbital gradient; returns whether it
// converged.
bool pass(scf_state& s, int it, bool last) {
  const qm_open_counts& k = s.m->k;
  const int nr = k.n_rot;
  const bool restricted = !k.unrestricted;
  const bool fresh = it == 0 || s.restart;
  if (fresh) {
    qm_open_energy_differences(k, s.e, s.precond.data());
    double low = 0.0;
    for (int r = 0; r < nr; ++r) low = r == 0 ? s.precond[0] : std::min(low, s.precond[r]);
    const double shift = std::max(0.0, 0.25 - low);
    for (int r = 0; r < nr; ++r) s.precond[r] = 1.0 / (s.precond[r] + shift);
    if (restricted)
      for (int r = k.ns * k.nb; r < k.ns * k.nb + (k.n - k.na) * k.nb; ++r) s.precond[r] *= 0.5;
    s.hist = 0;
  }
  double gmax = 0.0;
  for (int r = 0; r < nr; ++r) gmax = std::max(gmax, std::abs(s.g[r]));
  if (restricted) gmax *= 0.5;
  std::printf("it=%2d: E=%15.10lf g=%12.10lf", it, s.f.E, gmax);
  if (last) {
    std::printf("\n");
    std::fflush(stdout);
    return true;
  }
  for (int r = 0; r < nr; ++r) s.step[r] = s.precond[r] * s.g[r];
  const std::size_t len = static_cast<std::size_t>(nr);
  for (int h = 0; h < s.hist; ++h) apply_pair(s.step, &s.U[h * len], &s.V[h * len], s.g);
  if (!fresh && s.hist < s.max_hist) {
    Vec y(len), Hy(len);
    for (std::size_t r = 0; r < len; ++r) {
      y[r] = s.g_prev[r] - s.g[r];
      Hy[r] = s.Hg_prev[r] - s.step[r];
    }
    const double r1 = dot(y, Hy), r2 = dot(y, s.s_prev);
    const double rho = r2 != 0.0 ? -1.0 / r2 : 0.0;
    const double c = (1.0 + r1 * rho) * rho;
    if (r2 != 0.0 && std::isfinite(c) && c > 0.0) {
      const double sc = std::sqrt(c);
      double* u = &s.U[s.hist * len];
      double* v = &s.V[s.hist * len];
      for (std::size_t r = 0; r < len; ++r) {
        u[r] = sc * s.s_prev[r];
        v[r] = (rho / sc) * Hy[r];
      }
      ++s.hist;
      apply_pair(s.step, u, v, s.g);
    }
  }
  s.g_prev = s.g;
  s.Hg_prev = s.step;
  double x = 0.0;
  for (int r = 0; r < nr; ++r) {
    s.step[r] = -s.step[r];
    x = std::max(x, std::abs(s.step[r]));
  }
  if (x > 0.25) {
    for (int r = 0; r < nr; ++r) s.step[r] *= 0.25 / x;
    x = 0.25;
  }
  s.s_prev = s.step;
  const double eps = s.c->convergence[0];
  const bool converged = gmax <= eps && x <= eps;
  std::printf(" x=%12.10lf\n", x);
  if (converged) std::printf("converged!\n");
  std::fflush(stdout);
  qm_open_rotate(k, s.C, s.step.data());
  return converged;
}

// Lowest curvature of the energy along the orbital rotations at the
// converged orbitals (collective): a Davidson search on the master whose
// products are forward differences of the orbital gradient, one Fock build
// each with every process taking part. The converged state is a minimum
// only when it is not negative; x receives its direction on the master.
double lowest_curvature(scf_state& s, double threshold, Vec& x) {
  const qm_open_model& m = *s.m;
  const qm_open_counts& k = m.k;
  const bool master = run_state.master != 0;
  const int nr = k.n_rot;
  const std::size_t nc = static_cast<std::size_t>(k.n) * k.n * (k.unrestricted ? 2 : 1);
  constexpr double h = 1e-4;
  qm_open_fock ft;
  Vec Ct(master ? nc : 0), gt(master ? static_cast<std::size_t>(nr) : 0);
  auto gradient_at = [&](double* C) {
    qm_open_build(m, C, ft);
    qm_open_orbital_gradient(k, C, ft.F.data(), ft.Fs.data(), master ? gt.data() : nullptr);
  };
  double theta = 0.0;
  if (master) {
    Vec diag(static_cast<std::size_t>(nr));
    qm_open_energy_differences(k, s.e, diag.data());
    // A closed shell in the unrestricted form (equal spins, no spin density)
    // is searched over the rotations alike in both spins only: breaking its
    // spin symmetry is the choice of the start (the start mixing), not of
    // the SCF.
    double spin = 0.0;
    for (double v : s.f.Ds) spin = std::max(spin, std::abs(v));
    eig_lowest_args a;
    a.n = nr;
    a.diagonal = diag.data();
    a.threshold = threshold;
    a.paired = k.unrestricted && k.na == k.nb && spin < 1e-8;
    a.residual = 1e-3;
    a.max_vectors = 30;
    Vec t(static_cast<std::size_t>(nr));
    a.product = [&](const double* v, double* out) {
      int flag = 1;
      message(&flag, 1, MSG_INT, 0, 'b');
      std::copy(s.C, s.C + nc, Ct.begin());
      for (int r = 0; r < nr; ++r) t[static_cast<std::size_t>(r)] = h * v[r];
      qm_open_rotate(k, Ct.data(), t.data());
      gradient_at(Ct.data());
      for (int r = 0; r < nr; ++r) out[r] = (gt[static_cast<std::size_t>(r)] - s.g[static_cast<std::size_t>(r)]) / h;
    };
    x.assign(static_cast<std::size_t>(nr), 0.0);
    theta = nr > 0 ? eig_lowest_davidson(a, x.data()) : 0.0;
    int flag = 0;
    message(&flag, 1, MSG_INT, 0, 'b');
  } else {
    while (true) {
      int flag = 0;
      message(&flag, 1, MSG_INT, 0, 'b');
      if (!flag) break;
      gradient_at(s.C);
    }
  }
  message(&theta, 1, MSG_DOUBLE, 0, 'b');
  return theta;
}

void final_lines(const scf_state& s) {
  const qm_open_counts& k = s.m->k;
  const int n = k.n;
  const double* e = s.e;
  if (!k.open) {
    std::printf(" e: %8.5lf %8.5lf\n", clamped(e, k.nb - 1, n), clamped(e, k.nb, n));
  } else if (k.unrestricted) {
    const double* eb = e + n;
    std::printf(" ea: %8.5lf %8.5lf\n", clamped(e, k.na - 1, n), clamped(e, k.na, n));
    std::printf(" eb: %8.5lf %8.5lf\n", clamped(eb, k.nb - 1, n), clamped(eb, k.nb, n));
    // <S^2> = (Na + Nb)/2 + Ns^2/4 - sum of the squared overlaps of the
    // occupied alpha and beta orbitals.
    const double* Cb = s.C + static_cast<std::size_t>(n) * n;
    double sum = 0.0;
    for (int i = 0; i < k.na; ++i)
      for (int j = 0; j < k.nb; ++j) {
        double o = 0.0;
        for (int p = 0; p < n; ++p) o += s.C[static_cast<std::size_t>(i) * n + p] * Cb[static_cast<std::size_t>(j) * n + p];
        sum += o * o;
      }
    const double ns = k.na - k.nb;
    // Rounding noise must not print as -0.000000.
    auto tidy = [](double v) { return std::abs(v) < 1e-12 ? 0.0 : v; };
    const double s2 = 0.5 * (k.na + k.nb) + 0.25 * ns * ns - sum;
    std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", tidy(s2), tidy(s2 - 0.25 * ns * (ns + 2.0)));
  } else {
    if (k.nb > 0) std::printf(" eo: %8.5lf\n", e[k.nb - 1]);
    if (k.ns > 0) std::printf(" es: %8.5lf\n", e[k.nb]);
    if (k.ns > 1) std::printf(" es: %8.5lf\n", e[k.na - 1]);
    if (n > k.na) std::printf(" ev: %8.5lf\n", e[k.na]);
  }
  std::fflush(stdout);
}

void reports(const scf_state& s, const double* coords, const int* Z, int natoms) {
  const qm_open_model& m = *s.m;
  const qm_open_counts& k = m.k;
  const int n = k.n, print = s.c->print;
  const double* Ds = k.open ? s.f.Ds.data() : nullptr;
  if (print == 2) qm_print_atom_charges(s.f.D.data(), Ds, m.ref.data(), m.offsets.data(), Z, natoms);
  if (print == 3) {
    out_print_columns(s.C, s.e, n, n);
    if (k.unrestricted) out_print_columns(s.C + static_cast<std::size_t>(n) * n, s.e + n, n, n);
  }
  if (print == 4) {
    std::printf("D:\n");
    out_print_matrix(s.f.D.data(), n, 0, 6);
  }
  if (print == 5) qm_print_pair_blocks(0.0625, s.f.D.data(), Ds, coords, m.offsets.data(), Z, natoms);
  if (print == 99) qm_density_decay_report(s.f.D.data(), coords, nullptr, m.offsets.data(), natoms);
  std::fflush(stdout);
}

void timed(const char* name, int op0, int op1) {
  timer_op(name, op0);
  if (op1) timer_op(name, op1);
}

} // namespace

bool qm_scf_open(double* E, double* grad, double* dipole, double* C, double* e, const double* coords,
                 const double* field, const int* Z, const qmdata_rec* qmdata, const qmctrl_rec* qmctrl, int natoms,
                 int charge, int mult, int restricted, int start) {
  const qmctrl_rec& c = *qmctrl;
  const qm_open_counts k = qm_open_count(Z, qmdata, natoms, charge, mult, restricted);
  check_input(k, c, mult, start);
  const std::string core_fault = qm_core_records_fault(qmdata, Z, natoms, false);
  if (!core_fault.empty()) refuse_all(core_fault.c_str());
  const bool master = run_state.master != 0;
  if (master) {
    std::printf("\n SCF: No=%d,%d N=%d N1=%d\n", k.na, k.nb, k.n, k.n2);
    std::fflush(stdout);
  }
  double zero_field[3] = {0, 0, 0};
  const bool with_field = field && std::max({std::abs(field[0]), std::abs(field[1]), std::abs(field[2])}) > 0.0;
  // The one-electron terms on every process: the distributed two-electron
  // builds hand every process the whole result, and each runs the same
  // assembly and fold on it. The pair tensors and pair coupling blocks of
  // this process's share of the atom pairs are stored here (direct 0) or
  // rebuilt at every build.
  qm_open_model m;
  timed("H", '0', '-');
  qm_open_setup(m, coords, with_field ? field : zero_field, Z, qmdata, natoms, k, c.direct);
  if (!with_field) m.field = nullptr;
  timed("H", '+', 'r');
  timed("R", '0', '-');
  const qm_open_sparse_builds builds(coords, Z, qmdata, natoms, c.direct);
  m.builds = &builds;
  timed("R", '+', 'r');

  timed("J", '0', 0);
  timed("SCF", '0', '-');
  scf_state s;
  s.m = &m;
  s.c = &c;
  s.C = C;
  s.e = e;
  const int maxit = c.iterations[0];
  if (master) {
    const std::size_t nr = static_cast<std::size_t>(k.n_rot);
    for (Vec* v : {&s.g, &s.step, &s.precond, &s.g_prev, &s.Hg_prev, &s.s_prev}) v->assign(nr, 0.0);
    s.max_hist = maxit;
    s.U.assign(nr * static_cast<std::size_t>(maxit), 0.0);
    s.V.assign(nr * static_cast<std::size_t>(maxit), 0.0);
  }
  start_orbitals(s, start);
  int converged = 0;
  // A converged state that a rotation of the orbitals would lower (a state
  // stationary by symmetry alone, such as a hole in the wrong orbital of a
  // symmetric start) is left along that rotation and converged again.
  int kicks_left = 3;
  constexpr double negative_curvature = 1e-4, kick_angle = 0.125;
  // The iteration limit holds for each descent: the descent from a lower
  // state found by the stability test has its own.
  int limit = maxit;
  for (int it = 0; it <= limit; ++it) {
    const bool last = converged != 0 || it == limit;
    timer_op("J", '-');
    qm_open_build(m, C, s.f);
    timer_op("J", '+');
    if (it == 0 || last || s.restart) canonicalise(s);
    qm_open_orbital_gradient(k, C, s.f.F.data(), s.f.Fs.data(), master ? s.g.data() : nullptr);
    int flag = 0;
    if (master) flag = pass(s, it, last) ? 1 : 0;
    s.restart = false;
    message(&flag, 1, MSG_INT, 0, 'b');
    if (last) {
      if (converged == 0 || kicks_left == 0 || it == limit) break;
      Vec x;
      const double lambda = lowest_curvature(s, negative_curvature, x);
      if (lambda >= -negative_curvature) break;
      --kicks_left;
      converged = 0;
      limit = it + maxit;
      if (master) {
        std::printf(" lowest orbital Hessian eigenvalue %.6f: the state is not a minimum, following it down\n", lambda);
        std::fflush(stdout);
        for (double& v : x) v *= kick_angle;
        qm_open_rotate(k, C, x.data());
      }
      s.restart = true;
      continue;
    }
    converged = flag;
  }
  timer_op("SCF", '+');
  timer_op("J", 'r');
  timer_op("SCF", 'r');
  if (master) {
    *E = s.f.E;
    final_lines(s);
  }

  // The minimal-basis Fock analysis of the final Fock matrix ends the run.
  if (c.print > 99) {
    std::vector<int> offs(m.offsets.begin(), m.offsets.begin() + natoms + 1);
    mbfx_controls x;
    for (int i = 0; i < 2; ++i) x.distance[i] = c.distance[i];
    for (int i = 0; i < 5; ++i) x.penalty[i] = c.penalty[i];
    x.print = c.print;
    mbfx_analysis(master ? s.f.F.data() : nullptr, coords, Z, offs.data(), x, k.na, natoms);
    run_finish();
  }

  const double* W = k.n2 > 0 ? s.f.W.data() : nullptr;
  const double* Ws = k.n2 > 0 ? s.f.Ws.data() : nullptr;
  if (master) qm_open_dipole(m, s.f.D.data(), dipole, W);
  timed("Hx", '0', '-');
  qm_open_sparse_gradient(m, builds, s.f.D.data(), k.open ? s.f.Ds.data() : nullptr, grad, W, Ws, 1);
  timed("Hx", '+', 'r');
  timed("Rx", '0', '-');
  qm_open_sparse_gradient(m, builds, s.f.D.data(), k.open ? s.f.Ds.data() : nullptr, grad, W, Ws, 2);
  timed("Rx", '+', 'r');
  run_master_only([&] {
    double gmax = 0.0;
    for (int a = 0; a < natoms; ++a)
      gmax = std::max(gmax, std::sqrt(grad[3 * a] * grad[3 * a] + grad[3 * a + 1] * grad[3 * a + 1] +
                                      grad[3 * a + 2] * grad[3 * a + 2]));
    std::printf(" gmax = %10.8lf\n", gmax);
    reports(s, coords, Z, natoms);
  });
  return converged != 0;
}

} // namespace talvero
