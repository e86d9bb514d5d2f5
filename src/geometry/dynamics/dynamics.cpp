// DYNAMIC and DYNAMICN2: fictitious dynamics with unit masses whose energy
// above the lowest point met follows a programme of energy per degree of
// freedom. The master owns the positions and velocities and prints; every
// process takes part in the one gradient evaluation per step.
#include "geometry/coordinates/fixed_coordinates.hpp"
#include "geometry/dynamics/dynamics.hpp"

#include "geometry/coordinates/ic_constraints.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

double dot_dynamics(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

struct Programme {
  double t[2];
  double e[3];
  double dt;
};

// The energy programme: ramp lengths, energies per degree of freedom, the
// time step (unit masses, atomic units).
constexpr InpKeySpec kDynamicKeys[] = {
    inp_real("t", 2).in(inp_span(0, 1e7)).def("10, 100").means(
        "t0: length of the first ramp; t1: length of the second ramp"),
    inp_real("e", 3)
        .in(inp_span(0, 10))
        .or_(inp_below(0), "no rescaling: constant energy")
        .def("0.0001, 0.001, 0.001")
        .unit("hartree")
        .means("e0, e1, e2: target energy per degree of freedom at time 0, at t0 and at t0 + t1"),
    inp_real("dt").in(inp_above_to(0, 100)).def("0.5").means("time step"),
    inp_real("box", 5)
        .in(inp_span(-1e4, 1e4))
        .def("0, 0, 0, 0, 0")
        .unit("bohr")
        .means("wall sphere: centre cx, cy, cz, radius r, force constant a; the wall is active only"
               " when a > 0"),
    inp_int("print").def("0").means("accepted; it has no effect"),
};

constexpr InpKeySpec kDynamicN2Keys[] = {
    inp_real("t", 2).in(inp_span(0, 1e7)).def("100, 100").means(
        "t0: length of the first ramp; t1: length of the second ramp"),
    inp_real("e", 3)
        .in(inp_span(0, 10))
        .or_(inp_below(0), "no rescaling: constant energy")
        .def("0.001, 0.003, 0")
        .unit("hartree")
        .means("e0, e1, e2: target energy per degree of freedom at time 0, at t0 and at t0 + t1"),
    inp_real("dt").in(inp_above_to(0, 100)).def("0.1").means("time step"),
};

// Steps of the programme; a step that is not positive or a run too long to
// count stops with a message.
int checked_step_count(const Programme& p) {
  const int Nt = opt_dynamic_step_count(p.t[0], p.t[1], p.dt);
  if (Nt == INT_MIN) {
    std::printf("\n dynamic: the time step dt must be positive and the run (t) finite and"
                " shorter than %d steps (dt=%g t=%g,%g)\n",
                INT_MAX, p.dt, p.t[0], p.t[1]);
    run_abort();
  }
  return Nt;
}

// Energy and gradient of the evaluation just made.
double read_energy_gradient(double* G, int n) {
  double U = 0;
  rec_read_as(rec::Energy, &U, 1);
  rec_read_as(rec::Gradient, G, n);
  return U;
}

// Rescales V toward the programme; returns the factor.
double rescale(double* V, int n, double Nf, double e, double U0, double U) {
  const double T = 0.5 * dot_dynamics(V, V, n);
  const double s = opt_dynamic_scale_factor(Nf, e, U0, T, U);
  const double f = std::sqrt(s);
  for (int i = 0; i < n; ++i) V[i] *= f;
  return s;
}

void print_step(double t, double U, double sT, double s) {
  std::printf(" t=%8.4lf U=%10.6lf T=%10.6lf E=%10.6lf s=%8.6lf\n", t, U, sT, U + sT, s);
  std::fflush(stdout);
}

// At a stable step velocity Verlet keeps U + T up to small oscillations; a
// step too large for the surface (short vibrational periods, as on the
// reduced-unit 6-12 surface) makes it explode, which the rescaling would
// otherwise hide. The change the integrator alone makes to U + T over a step
// (T before rescaling against the rescaled T of the step before) is watched;
// the first one larger than the largest kinetic energy met so far (before or
// after rescaling; the current one alone would be near zero at a turning
// point) and than the noise of the energies (1e-8 of |U|) is reported once.
//
// Once warned, the run is stopped when the energy that the rescaling steers
// (U - U0 + T) is no longer finite or lies more than kBlowUpFactor above the
// largest energy of the programme (or the kinetic scale at the warning):
// the rescaling can then no longer hold the programme and the trajectory
// has blown up.
constexpr double kBlowUpFactor = 10.0;

struct EnergyWatch {
  bool started = false, warned = false;
  double last = 0, scale = 0, warned_scale = 0;
  void check(double U, double T, double Tscaled, double t, double dt) {
    if (started && !warned) {
      const double change = U + T - last;
      if (!(std::abs(change) <= std::max(scale, 1e-8 * std::abs(U)))) {
        std::printf("\n dynamic: warning: the energy changed by %.3le in the step to t=%.4lf,"
                    " more than the kinetic energy: the time step dt=%g is too large for this"
                    " surface\n",
                    change, t, dt);
        warned = true;
        warned_scale = scale;
      }
    }
    started = true, last = U + Tscaled, scale = std::max({scale, T, Tscaled});
  }
  // Master: true (with the message) when the trajectory has blown up at
  // step i: E the programme's energy of the step, most the largest one of
  // the programme.
  bool blown_up(double E, double most, int i, double t, double dt) const {
    const double limit = kBlowUpFactor * std::max(most, warned_scale);
    if (!warned || E <= limit) return false;
    std::printf("\n dynamic: the trajectory has blown up at step %d (t=%.4lf): its energy %.3le"
                " is far above\n the %.3le of the programme, and the rescaling cannot bring it"
                " back; lower the time step\n dt=%g (ten times smaller, say)\n",
                i + 1, t, E, most, dt);
    std::fflush(stdout);
    return true;
  }
};

// Master: true (with the message) when the step's energies are no finite
// numbers: a time step far too large for the surface (velocities of one
// kick beyond the range of doubles), or a programme whose largest energy
// Nf e (`peak`) is none.
bool step_not_finite(double U, double Ts, double s, double peak, int i, double t, double dt) {
  if (std::isfinite(U) && std::isfinite(Ts) && std::isfinite(s)) return false;
  if (!std::isfinite(peak))
    std::printf("\n dynamic: at step %d (t=%.4lf) the kinetic energy is not a finite number: the"
                " energies e of the programme times the degrees of freedom exceed the range of"
                " numbers; lower e\n",
                i + 1, t);
  else
    std::printf("\n dynamic: at step %d (t=%.4lf) the kinetic energy is not a finite number: the"
                " time step dt=%g is too large for this surface; lower it\n",
                i + 1, t, dt);
  std::fflush(stdout);
  return true;
}

// Master: true (with the message) when the drift of step i left a position
// that is not a finite number, which no evaluation could take.
bool positions_not_finite(const double* X, int n, int i, double t, double dt) {
  if (vec_all_finite(X, n)) return false;
  std::printf("\n dynamic: step %d (t=%.4lf) moved the atoms to positions that are not finite"
              " numbers: the time step dt=%g is too large for this surface; lower it\n",
              i + 1, t, dt);
  std::fflush(stdout);
  return true;
}

// The largest energy Nf e of the programme.
double programme_peak(const Programme& p, double Nf) {
  return Nf * std::max({p.e[0], p.e[1], p.e[2]});
}

// Master state of a DYNAMIC run.
struct DynamicRun {
  molecule_rec* mol = nullptr;
  Programme p{{10, 100}, {0.0001, 0.001, 0.001}, 0.5};
  double box[5] = {0, 0, 0, 0, 0};
  int L = 0;
  std::vector<int> list;
  Vec targets;
  int n = 0;
  double Nf = 1;
  Vec V, G, B;
  double c[6] = {};
  double U0 = 0;
  int steps = 0;
  EnergyWatch watch;
};

int dynamic_setup(DynamicRun& r) {
  r.mol = mol_load(0, rec::Molecule);
  r.n = 3 * r.mol->natom;
  r.L = opt_read_fixed_coordinates(r.list, r.targets, r.mol);
  int print = 0;
  if (inp_read_group(stdin, inp_table_dynamic,
                     {{"t", r.p.t}, {"e", r.p.e}, {"dt", &r.p.dt}, {"box", r.box}, {"print", &print}}) != 0)
    run_abort();
  const int free = r.n - 6 - r.L;
  r.Nf = free > 0 ? free : 1;
  const int Nt = r.steps = checked_step_count(r.p);
  // The degrees of freedom are those the energy programme counts (E =
  // Nf e): 3N - 6 - K, at least 1.
  std::printf("\n\n dynamic: N=%d K=%d Nf=%d\n t=%10.6lf,%10.6lf e=%10.8lf,%10.8lf,%10.8lf\n"
              " Nt=%d\n\n",
              r.n, r.L, static_cast<int>(r.Nf), r.p.t[0], r.p.t[1], r.p.e[0], r.p.e[1], r.p.e[2], Nt);
  if (r.box[4] > 0)
    std::printf(" box=%9.6lf,%9.6lf,%9.6lf r=%10.6lf a=%8.6lf\n", r.box[0], r.box[1], r.box[2],
                r.box[3], r.box[4]);
  std::fflush(stdout);
  if (r.L > 0)
    opt_constraint_solve(r.mol->coords, nullptr, r.targets.data(), r.list.data(), r.n, r.L, 1e-8, 0,
                         5);
  r.V.assign(r.n, 0.0);
  r.G.assign(r.n, 0.0);
  r.B.assign(6 * static_cast<std::size_t>(r.n), 0.0);
  return Nt;
}

// Everything of step i after the evaluation; true when the trajectory has
// blown up.
bool dynamic_step(DynamicRun& r, int i, double t) {
  const int n = r.n;
  double* X = r.mol->coords;
  double U = read_energy_gradient(r.G.data(), n);
  const bool wall = r.box[4] > 0;
  if (wall) {
    double Ur = 0;
    opt_dynamic_sphere_wall(&U, r.G.data(), &Ur, X, r.box, r.mol->natom);
    if (Ur != 0) std::printf("Ur=%11.8lf\n", Ur);
  }
  if (i == 0) {
    r.U0 = U;
  } else if (U < r.U0) {
    std::printf("U0=%15.8lf\n", U);
    r.U0 = U;
  }
  // With the wall the translations stay free: the wall holds the atoms.
  const int k = mol_rigid_body_modes(r.B.data(), X, n);
  const double* basis = wall ? r.B.data() + 3 * static_cast<std::size_t>(n) : r.B.data();
  const int kb = wall ? std::max(0, k - 3) : k;
  opt_dynamic_project(r.G.data(), r.c, basis, kb, n);
  if (r.L > 0) opt_constraint_project(r.G.data(), X, r.list.data(), n, r.L, 1e-8);
  opt_dynamic_half_kick(r.V.data(), r.G.data(), r.p.dt, n);
  opt_dynamic_project(r.V.data(), r.c, basis, kb, n);
  if (r.L > 0) opt_constraint_project(r.V.data(), X, r.list.data(), n, r.L, 1e-8);
  const double e = opt_dynamic_energy_target(r.p.t, r.p.e, t);
  const double T = 0.5 * dot_dynamics(r.V.data(), r.V.data(), n);
  const double s = rescale(r.V.data(), n, r.Nf, e, r.U0, U);
  const double Ts = 0.5 * dot_dynamics(r.V.data(), r.V.data(), n);
  if (step_not_finite(U - r.U0, Ts, s, programme_peak(r.p, r.Nf), i, t, r.p.dt)) return true;
  print_step(t, U - r.U0, Ts, s);
  r.watch.check(U, T, Ts, t, r.p.dt);
  if (r.watch.blown_up(U - r.U0 + Ts, programme_peak(r.p, r.Nf), i, t, r.p.dt)) return true;
  opt_dynamic_drift(X, r.V.data(), r.G.data(), r.p.dt, n);
  if (r.L > 0)
    opt_constraint_solve(X, nullptr, r.targets.data(), r.list.data(), n, r.L, 1e-8, 0, 5);
  // The last step's drift is not evaluated.
  return i + 1 < r.steps && positions_not_finite(X, n, i, t, r.p.dt);
}

// Master state of a DYNAMICN2 run.
struct N2Run {
  molecule_rec* mol = nullptr;
  Programme p{{100, 100}, {0.001, 0.003, 0}, 0.1};
  int n = 0;
  double Nf = 0;
  Vec X, V, G, Gp, B;
  double c[6] = {};
  double U0 = 0;
  int steps = 0;
  EnergyWatch watch;
};

int n2_setup(N2Run& r) {
  r.mol = mol_load(0, rec::Molecule);
  r.n = 3 * r.mol->natom;
  if (inp_read_group(stdin, inp_table_dynamic_n2, {{"t", r.p.t}, {"e", r.p.e}, {"dt", &r.p.dt}}) != 0)
    run_abort();
  r.Nf = r.n - 6;
  const int Nt = r.steps = checked_step_count(r.p);
  std::printf("\n\n dynamic: t=%10.6lf,%10.6lf e=%8.10lf,%8.10lf,%8.10lf\n Nt=%d\n\n", r.p.t[0],
              r.p.t[1], r.p.e[0], r.p.e[1], r.p.e[2], Nt);
  std::fflush(stdout);
  r.X.assign(r.mol->coords, r.mol->coords + r.n);
  r.V.assign(r.n, 0.0);
  r.G.assign(r.n, 0.0);
  r.Gp.assign(r.n, 0.0);
  r.B.assign(6 * static_cast<std::size_t>(r.n), 0.0);
  return Nt;
}

// Projects V on the rigid-body basis and reports any rigid-body content.
void n2_project_velocity(N2Run& r, int k) {
  opt_dynamic_project(r.V.data(), r.c, r.B.data(), k, r.n);
  if (dot_dynamics(r.c, r.c, k) > 1e-10) {
    std::printf("cz=");
    out_print_matrix(r.c, 1, k, 0);
  }
}

bool n2_step(N2Run& r, int i, double t) {
  const int n = r.n;
  double* V = r.V.data();
  const double U = read_energy_gradient(r.G.data(), n);
  r.U0 = i == 0 ? U : std::min(r.U0, U);
  const int k = mol_rigid_body_modes(r.B.data(), r.X.data(), n);
  opt_dynamic_project(r.G.data(), r.c, r.B.data(), k, n);
  double s = 1, T = 0;
  if (i == 0) {
    // Start downhill with the kinetic energy of the programme; no start
    // velocity when that is not defined (no force, no degrees of freedom).
    const double gg = dot_dynamics(r.G.data(), r.G.data(), n);
    const double want = r.Nf * r.p.e[0];
    const double alpha = gg > 0 && want > 0 ? std::sqrt(want / (0.5 * gg)) : 0.0;
    for (int j = 0; j < n; ++j) V[j] = -alpha * r.G[j];
    n2_project_velocity(r, k);
  } else {
    for (int j = 0; j < n; ++j) V[j] -= 0.5 * r.p.dt * (r.G[j] - r.Gp[j]);
    n2_project_velocity(r, k);
    T = 0.5 * dot_dynamics(V, V, n);
    s = rescale(V, n, r.Nf, opt_dynamic_energy_target(r.p.t, r.p.e, t), r.U0, U);
  }
  const double Ts = 0.5 * dot_dynamics(V, V, n);
  if (step_not_finite(U - r.U0, Ts, s, programme_peak(r.p, r.Nf), i, t, r.p.dt)) return true;
  print_step(t, U - r.U0, Ts, s);
  r.watch.check(U, T, Ts, t, r.p.dt);
  if (r.watch.blown_up(U - r.U0 + Ts, programme_peak(r.p, r.Nf), i, t, r.p.dt)) return true;
  const double dt = r.p.dt;
  for (int j = 0; j < n; ++j) {
    r.X[j] += dt * V[j] - 0.5 * dt * dt * r.G[j];
    V[j] -= dt * r.G[j];
  }
  r.Gp = r.G;
  return i + 1 < r.steps && positions_not_finite(r.X.data(), n, i, t, dt);
}

} // namespace

void opt_dynamic_sphere_wall(double* U, double* G, double* Ur, const double* X, const double* box,
                             int N) {
  *Ur = 0;
  const double a = box[4], r = box[3];
  if (N < 1 || !(a > 0)) return;
  for (int j = 0; j < N; ++j) {
    const double* x = X + 3 * j;
    const double d3[3] = {x[0] - box[0], x[1] - box[1], x[2] - box[2]};
    const double d = std::sqrt(d3[0] * d3[0] + d3[1] * d3[1] + d3[2] * d3[2]);
    if (!(d - r > 0)) continue;
    *U += 0.5 * a * (d - r) * (d - r);
    *Ur -= a * (d - r);
    for (int c = 0; c < 3; ++c) G[3 * j + c] += a * (d - r) / d * d3[c];
  }
}

double opt_dynamic_energy_target(const double* t, const double* e, double time) {
  if (time < t[0]) return e[0] + (e[1] - e[0]) * time / t[0];
  if (t[1] == 0) return e[1]; // no second ramp
  return e[1] + (e[2] - e[1]) * (time - t[0]) / t[1];
}

double opt_dynamic_scale_factor(double Nf, double e, double U0, double T, double U) {
  if (!(T > 0)) return 1.0;
  // (Nf e + U0 - T - U) / T + 1, arranged without cancellation.
  const double s = (Nf * e - (U - U0)) / T;
  return s > 0 ? s : 1.0;
}

void opt_dynamic_project(double* v, double* c, const double* B, int k, int n) {
  for (int a = 0; a < k; ++a) c[a] = dot_dynamics(B + static_cast<std::size_t>(a) * n, v, n);
  for (int a = 0; a < k; ++a) {
    const double* b = B + static_cast<std::size_t>(a) * n;
    for (int i = 0; i < n; ++i) v[i] -= c[a] * b[i];
  }
}

void opt_dynamic_half_kick(double* V, const double* G, double dt, int n) {
  for (int i = 0; i < n; ++i) V[i] -= 0.5 * dt * G[i];
}

void opt_dynamic_drift(double* X, double* V, const double* G, double dt, int n) {
  for (int i = 0; i < n; ++i) X[i] += dt * V[i];
  for (int i = 0; i < n; ++i) X[i] -= 0.5 * dt * dt * G[i];
  for (int i = 0; i < n; ++i) V[i] -= 0.5 * dt * G[i];
}

int opt_dynamic_step_count(double t0, double t1, double dt) {
  if (!(dt > 0)) return INT_MIN;
  // Steps at t = 0, dt, ..., the last at the end of the programme: a length
  // that is a whole number of steps up to rounding (1000 steps of 0.001
  // make 1 only within rounding) counts as one; otherwise the last step is
  // the one before the end.
  const double q = (t0 + t1) / dt;
  if (!std::isfinite(q) || q >= static_cast<double>(INT_MAX) - 1) return INT_MIN;
  if (q < 0) return 0;
  const double whole = std::round(q);
  const double steps = std::abs(q - whole) <= 1e-9 * std::max(1.0, q) ? whole : std::floor(q);
  return static_cast<int>(steps) + 1;
}

void opt_dynamic_job() {
  DynamicRun r;
  int Nt = 0;
  // A refused group stops every process, not through an abort.
  run_master_only([&] { Nt = dynamic_setup(r); });
  message(&Nt, 1, MSG_INT, 0, 'b');
  for (int i = 0; i < Nt; ++i) {
    const double t = i * r.p.dt;  // not summed: the last step lands on the end
    if (run_state.master) {
      mol_store(rec::Molecule, r.mol);
      out_print_molecule(r.mol->z, r.mol->coords, r.mol->natom, 0);
    }
    opt_job_evaluate(1);
    int stop = 0;
    if (run_state.master) stop = dynamic_step(r, i, t) ? 1 : 0;
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) run_stop_all();
  }
  if (run_state.master) mem(r.mol, 0, -1);
  std::fflush(stdout);
}

void opt_dynamic_n2_job() {
  N2Run r;
  int Nt = 0;
  run_master_only([&] { Nt = n2_setup(r); });
  message(&Nt, 1, MSG_INT, 0, 'b');
  for (int i = 0; i < Nt; ++i) {
    const double t = i * r.p.dt;
    if (run_state.master) {
      std::copy(r.X.begin(), r.X.end(), r.mol->coords);
      mol_store(rec::Molecule, r.mol);
      out_print_molecule(r.mol->z, r.mol->coords, r.mol->natom, 0);
    }
    opt_job_evaluate(1);
    int stop = 0;
    if (run_state.master) stop = n2_step(r, i, t) ? 1 : 0;
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) run_stop_all();
  }
  if (run_state.master) mem(r.mol, 0, -1);
  std::fflush(stdout);
}

const InpGroupTable inp_table_dynamic = inp_group_table("dynamic", "dynamic", "DYNAMIC", kDynamicKeys);
const InpGroupTable inp_table_dynamic_n2 =
    inp_group_table("dynamic", "dynamic-n2", "DYNAMICN2", kDynamicN2Keys);

} // namespace talvero
