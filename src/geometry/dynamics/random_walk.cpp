// WALK: Metropolis random walk over the molecule's geometries at the
// temperature kT inside a spherical wall of fixed volume, with a blocking
// analysis of the mean wall pressure. Fixed internal coordinates stay at
// their targets through every move. The master draws, decides and keeps the
// statistics; every process takes part in the one evaluation per point.
#include "geometry/coordinates/fixed_coordinates.hpp"
#include "geometry/coordinates/ic_constraints.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/dynamics/sphere_wall.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/small_utilities.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

constexpr double kPiRandomWalk = 3.141592653589793;
constexpr int kMaxLevels = 40;

struct WalkSettings {
  int n[3] = {1024, 0, 0};
  int m = 8;
  int lw = 10;
  double e = 0.001;
  double dx = 0.01;
  double v1[2] = {0, 0};
  double b = 0;
  double hb = 0;
  int seed = 1;
  char fp[16] = "seup";
};

constexpr InpKeySpec kWalkKeys[] = {
    inp_int("n", 3)
        .in(inp_span(1, 1000000000))
        .in(inp_span(0, 1000000000))
        .in(inp_span(0, 30))
        .def("1024, 0, 0")
        .means("(counted, warm-up, k): the walk takes warm-up times 2^k points first (numbered from"
               " -warm-up 2^k, in no average) and then counted times 2^k points (0 on), at most 1e9"
               " points in all: `n=4,8` walks points -8 to 3"),
    inp_int("m").in(inp_span(-1000000, 1000000)).def("8").means(
        "geometry output: every m-th point (m < 0: every |m|-th local energy minimum; 0 never)"),
    inp_int("lw")
        .in(inp_span(0, 40))
        .or_(inp_below(0), "every level, as 0")
        .or_(inp_above(40), "no level, as 40")
        .def("10")
        .means("lowest blocking level printed in the point lines (the levels are at most 40)"),
    inp_real("e").in(inp_above_to(0, 10)).def("0.001").unit("hartree").means(
        "thermal energy per degree of freedom"),
    inp_real("dx").in(inp_above_to(0, 1)).def("0.01").unit("bohr").means("step size"),
    inp_real("v1", 2).in(inp_span(0, 1e12)).def("0, 0").unit("bohr^3").means(
        "volume per atom of the confining sphere of all atoms and of fragment 1"),
    inp_real("b").in(inp_span(0, 1e4)).def("0").unit("bohr").means("wall softness length"),
    inp_real("hb").in(inp_span(0, 1e6)).def("0").means(
        "wall force constant; above 0 switches the confinement on"),
    inp_int("i").in(inp_from(1)).or_(inp_below(1), "1").def("1").means(
        "random seed (a value below 1 is 1)"),
    inp_text("fp", 15).def("`seup`").means("print codes of the point line"),
};

// Master: the walk's settings (a refused one stops the run).
void read_walk(WalkSettings& w) {
  if (inp_read_group(stdin, inp_table_walk,
                     {{"n", w.n},
                      {"m", &w.m},
                      {"lw", &w.lw},
                      {"e", &w.e},
                      {"dx", &w.dx},
                      {"v1", w.v1},
                      {"b", &w.b},
                      {"hb", &w.hb},
                      {"i", &w.seed},
                      {"fp", w.fp, 15}}) != 0)
    run_abort();
  w.seed = std::max(w.seed, 1);
  if (w.n[0] < 1 || w.n[1] < 0 || w.n[2] < 0 || w.n[2] > 30) {
    std::printf("\n $walk n = %d,%d,%d? at least one counted point, no negative count and "
                "a power of two up to 30\n",
                w.n[0], w.n[1], w.n[2]);
    run_abort();
  }
}

// The master's state of the walk.
struct Walk {
  WalkSettings set;
  molecule_rec* mol = nullptr;
  int n = 0, K = 0;
  std::vector<int> list;
  Vec targets;
  Vec accepted, step, grad;
  double V = 0, radius = 0;
  int levels = 1;
  Vec sums, A, B; // blocking: running block sums, sums of block means and of their squares
  double Eacc = 0, Pacc = 0, path = 0, move = 0, psum = 0;
  i64 rejected = 0;
};

void restore_constraints(Walk& w) {
  if (w.K > 0)
    opt_constraint_solve(w.mol->coords, nullptr, w.targets.data(), w.list.data(), w.n, w.K, 1e-8, 0,
                         5);
}

// Master: the settings and the start of the walk (a refused setting stops
// the run).
void set_up(Walk& w, i64 range[2]) {
  w.mol = mol_load(0, rec::Molecule);
  w.n = 3 * w.mol->natom;
  w.K = opt_read_fixed_coordinates(w.list, w.targets, w.mol);
  read_walk(w.set);
  const WalkSettings& s = w.set;
  const i64 j1 = static_cast<i64>(s.n[0]) << s.n[2];
  const i64 j0 = -(static_cast<i64>(s.n[1]) << s.n[2]);
  range[0] = j0;
  range[1] = j1;
  w.V = w.mol->natom * s.v1[0];
  // The wall needs a sphere: a positive volume that is a number.
  if (s.hb > 0 && !(w.V > 0 && std::isfinite(w.V))) {
    std::printf("\n $walk v1=%g: the wall (hb=%g) needs a positive volume per atom whose sphere"
                " (%d atoms times it) is a finite number; give one, or hb=0 for no wall\n",
                s.v1[0], s.hb, w.mol->natom);
    run_abort();
  }
  w.radius = std::cbrt(3 * w.V / (4 * kPiRandomWalk));
  std::printf("\n\n Walk: e=%8.10lf d=%10.8lf L=%ld,%ld;%d\n", s.e, s.dx, static_cast<long>(j1),
              static_cast<long>(j0), s.m);
  std::printf(" V/N = %12.8lf V = %15.8lf r = %14.8lf\n", s.v1[0], w.V, w.radius);
  std::fflush(stdout);
  restore_constraints(w);
  spf_random_uniform48(s.seed);
  w.levels = 1;
  while (w.levels < kMaxLevels && (j1 >> w.levels) != 0) ++w.levels;
  w.sums.assign(w.levels, 0.0);
  w.A.assign(w.levels, 0.0);
  w.B.assign(w.levels, 0.0);
  w.accepted.assign(w.n, 0.0);
  w.step.assign(w.n, 0.0);
  w.grad.assign(w.n, 0.0);
}

// Pressure statistics of counted point j (the sample is the pressure of
// the accepted point).
void count_point(Walk& w, i64 j) {
  w.psum += w.Pacc;
  bool printed = false;
  for (int k = 0; k < w.levels; ++k) {
    w.sums[k] += w.Pacc;
    if (k > 0 && (j + 1) % (i64{1} << k) != 0) continue;
    const double mean = w.sums[k] / static_cast<double>(i64{1} << k);
    w.A[k] += mean;
    w.B[k] += mean * mean;
    w.sums[k] = 0;
    if (k < w.set.lw) continue;
    const i64 nb = (j + 1) >> k;
    if (nb % 2 == 1) {
      std::printf("P%02d> %9ld %14.8e\n", k, static_cast<long>(j + 1), mean);
    } else {
      const double a = w.A[k] / nb, var = std::max(0.0, w.B[k] / nb - a * a);
      std::printf("P%02d> %9ld %14.8e %11.5e\n", k, static_cast<long>(j + 1), mean,
                  std::sqrt(var));
    }
    printed = true;
  }
  if (j != 0 && printed)
    std::printf("m = %10ld %7.5lf\n", static_cast<long>(w.rejected),
                static_cast<double>(w.rejected) / static_cast<double>(j));
  std::fflush(stdout);
}

void point_line(const Walk& w, i64 j, bool accept, double E, double P, double dE) {
  if (w.set.fp[0] == '\0') return;
  std::printf("point %8ld: %c", static_cast<long>(j), accept ? '+' : '-');
  for (const char* c = w.set.fp; *c; ++c) {
    if (*c == 'e') std::printf(" E %15.7lf", E);
    if (*c == 'p') std::printf(" P %10.7lf", P);
    if (*c == 's') std::printf(" s %12.6lf", w.path);
    if (*c == 'u') std::printf(" u %15.7lf", dE);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Master: true (with the message) when point j's energy or wall numbers are
// not finite: a trial step too large for the surface.
bool point_not_finite(const Walk& w, i64 j, double E, double U, double P) {
  if (std::isfinite(E) && std::isfinite(U) && std::isfinite(P)) return false;
  std::printf("\n WALK: at point %ld the energy or the wall's energy and pressure are not"
              " finite numbers (E=%g U=%g P=%g): the random step dx=%g is too large for this"
              " surface; lower it\n",
              static_cast<long>(j), E, U, P, w.set.dx);
  std::fflush(stdout);
  return true;
}

// After the evaluation of point j: the Metropolis decision and the
// statistics; false when the point's numbers are not finite (the message
// printed, nothing counted).
bool decide(Walk& w, i64 j, i64 j0) {
  double E = 0;
  rec_read_as(rec::Energy, &E, 1);
  rec_read_as(rec::Gradient, w.grad.data(), w.n);
  // The spherical wall about the origin: its energy and pressure (both
  // zero without a force constant).
  double U = 0, P = 0;
  if (w.set.hb != 0.0) {
    const double origin[3] = {0, 0, 0};
    double wall[3];
    opt_wall_at_volume(wall, nullptr, w.mol->coords, origin, w.mol->natom, w.V, w.set.b, w.set.hb);
    U = wall[0];
    P = wall[1];
  }
  if (point_not_finite(w, j, E, U, P)) return false;
  const double Et = E + U;
  bool accept = true;
  double dE = 0;
  if (j != j0) {
    dE = Et - w.Eacc;
    if (dE > 0) accept = spf_random_uniform48(0) <= std::exp(-dE / w.set.e);
  }
  if (accept) {
    w.path += w.move;
    w.Pacc = P;
    w.Eacc = Et;
  } else {
    std::copy(w.accepted.begin(), w.accepted.end(), w.mol->coords);
    if (j >= 0) ++w.rejected;
  }
  if (j >= 0) count_point(w, j);
  point_line(w, j, accept, E, P, dE);
  return true;
}

// Every atom moves at random within a ball of radius dx; false (with the
// message) when the trial positions of point j are not finite numbers.
bool trial_move(Walk& w, i64 j) {
  double* x = w.mol->coords;
  std::copy(x, x + w.n, w.accepted.begin());
  for (int i = 0; i < w.n; i += 3) vec_random_in_unit_ball(w.step.data() + i, 3);
  for (double& s : w.step) s *= w.set.dx;
  if (w.K > 0) opt_constraint_project(w.step.data(), x, w.list.data(), w.n, w.K, 1e-8);
  double len = 0;
  for (int i = 0; i < w.n; ++i) {
    x[i] += w.step[i];
    len += w.step[i] * w.step[i];
  }
  w.move = std::sqrt(len);
  restore_constraints(w);
  if (vec_all_finite(x, w.n)) return true;
  std::printf("\n WALK: the trial move to point %ld leaves positions that are not finite"
              " numbers: the random step dx=%g is too large; lower it\n",
              static_cast<long>(j), w.set.dx);
  std::fflush(stdout);
  return false;
}

void finish_random_walk(Walk& w, i64 j1) {
  const double mean = w.psum / static_cast<double>(j1);
  std::printf(" P = %15.12lf\n\n", mean);
  for (int k = 0; k + 1 < w.levels; ++k) {
    const i64 nb = j1 >> k;
    const double a = w.A[k] / nb;
    const double var = std::max(0.0, w.B[k] / nb - a * a) * static_cast<double>(i64{1} << k);
    const double sd = std::sqrt(var), err = sd * std::sqrt(1.0 / static_cast<double>(j1));
    // The relative error of a mean pressure of 0 (no wall) is left out.
    if (mean != 0.0)
      std::printf("dp: %2d %11.8lf %14.12lf %12.10lf\n", k, sd, err, err / mean);
    else
      std::printf("dp: %2d %11.8lf %14.12lf\n", k, sd, err);
  }
  std::fflush(stdout);
  mem(w.mol, 0, -1);
}

} // namespace

void dyn_walk_task() {
  Walk w;
  i64 range[2] = {0, 0};
  // A refused setting stops every process, not through an abort.
  run_master_only([&] { set_up(w, range); });
  message(range, 2 * sizeof(i64), MSG_CHAR, 0, 'b');
  const i64 j0 = range[0], j1 = range[1];
  for (i64 j = j0; j < j1; ++j) {
    if (run_state.master) {
      mol_store(rec::Molecule, w.mol);
      if (j >= 0 && w.set.m > 0 && j % w.set.m == 0)
        out_print_molecule(w.mol->z, w.mol->coords, w.mol->natom, 0);
    }
    opt_job_evaluate(1);
    int lost = 0;
    if (run_state.master) {
      lost = decide(w, j, j0) ? 0 : 1;
      if (!lost && !trial_move(w, j + 1)) lost = 1;
    }
    message(&lost, 1, MSG_INT, 0, 'b');
    if (lost) run_stop_all();
  }
  if (run_state.master) finish_random_walk(w, j1);
}

const InpGroupTable inp_table_walk = inp_group_table("walk", "walk", "WALK", kWalkKeys);

} // namespace talvero
