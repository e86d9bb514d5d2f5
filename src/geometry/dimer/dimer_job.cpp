// DIMER: searches over the position and orientation of fragment B relative
// to the fixed fragment A, both rigid. Every process follows the same control
// flow on the broadcast fragment data; the master alone stores the placed
// geometry, reads the evaluated energy and gradient and writes the output.
#include "geometry/dimer/dimer_config.hpp"
#include "geometry/dimer/dimer_grid.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "molecule/geometry_classes.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace talvero {

namespace {

// The initial values are what a key left out of the input keeps. The -1 entries mean "not given":
// read_dimer_group replaces those of delta, while iterations stays -1 until the chosen search sets
// its own default.
struct DimerInput {
  char job[32] = "press";
  char file[128] = "";
  int order = 5, iterations = -1, analytic = 1, print = 0;
  double distance = 3.0, radius = 0.25, step = 0.25, trust = 0.25, gradient = 0.01;
  double energy[2] = {0, 0}, tolerance[2] = {1e-6, 1e-5}, delta[2] = {-1, -1};
};

// The names must agree with those bound in read_dimer_group, and the text lengths with the arrays
// in DimerInput. The def() texts are descriptive, some of them not even numbers, so a changed
// default has to be changed in DimerInput as well.
constexpr InpKeySpec kDimerKeys[] = {
    inp_text("job", 32).def("`press`").means(
        "the search: `press` (contact along a direction), `extremal`, `point` (stationary point of"
        " the net force), `global-min`, `global-path` and the other `global` words (grid"
        " pipelines over orientations); another word: the iso-energy search"),
    inp_int("order").in(inp_span(0, 131)).or_(inp_below(0), "one search, as 0").def("5").means(
        "the Lebedev order of the start grid over orientations (0 or less: one search from the"
        " input geometry)"),
    inp_real("distance").in(inp_above_to(0, 1000)).def("3").unit("bohr").means(
        "the start distance of the fragments"),
    inp_real("radius").in(inp_above_to(0, 100)).def("0.25").unit("bohr").means(
        "the shell spacing of the global grids"),
    inp_real("step").in(inp_above_to(0, 10)).def("0.25").unit("bohr").means("the step of a search"),
    inp_real("trust").in(inp_above_to(0, 10)).def("0.25").unit("bohr").means("the trust radius"),
    inp_real("gradient").in(inp_above_to(0, 10)).def("0.01").unit("hartree/bohr").means(
        "the contact force of `press`"),
    inp_real("energy", 2).in(inp_span(-1e3, 1e3)).def("0, 0").unit("hartree").means(
        "the target energies of the iso-energy search"),
    inp_int("iterations")
        .in(inp_span(1, 1000000))
        .or_(inp_below(0), "the default")
        .def("64 (grids 20)")
        .means("iteration limit of a search"),
    inp_real("tolerance", 2).in(inp_above_to(0, 1)).def("1e-6, 1e-5").means(
        "convergence of the searches"),
    inp_real("delta", 2)
        .in(inp_above_to(0, 1))
        .or_(inp_below(0), "the default")
        .def("1e-4; the first")
        .means("difference steps of the parameter Hessian"),
    inp_int("analytic")
        .nonzero_on("as 1")
        .def("1")
        .means("nonzero: parameter Hessians from the analytic Cartesian Hessian; 0: differences of"
               " gradients"),
    inp_text("file", 128).def("-").means("file-name pattern of the structures (one integer conversion)"),
    inp_int("print").def("0").means("read and kept; no line depends on it"),
};

// Fills in from the group, aborting the run when the reader reports an error, and then normalises
// the values so that later code need not handle the "not given" forms of order, analytic and
// delta.
void read_dimer_group(DimerInput& in) {
  if (inp_read_group(stdin, inp_table_dimer,
                     {{"job", in.job},
                      {"order", &in.order},
                      {"distance", &in.distance},
                      {"radius", &in.radius},
                      {"step", &in.step},
                      {"trust", &in.trust},
                      {"gradient", &in.gradient},
                      {"energy", in.energy},
                      {"iterations", &in.iterations},
                      {"tolerance", in.tolerance},
                      {"delta", in.delta},
                      {"analytic", &in.analytic},
                      {"file", in.file},
                      {"print", &in.print}}) != 0)
    run_abort();
  if (in.order < 0) in.order = 0;
  in.analytic = in.analytic != 0 ? 1 : 0;
  // delta[0] has to be settled first because delta[1] falls back to it: delta = 1e-3 alone gives
  // 1e-3 for both, and no delta gives 1e-4 for both.
  if (in.delta[0] < 0) in.delta[0] = 1e-4;
  if (in.delta[1] < 0) in.delta[1] = in.delta[0];
  // Guarantees termination even if a text fills its whole array; job is later compared with
  // strcmp.
  in.job[31] = in.file[127] = '\0';
}

// A file pattern holds one integer conversion (flags, width and precision
// allowed) and otherwise only "%%".
bool integer_pattern(const char* f) {
  // The pattern later becomes the format of an snprintf call with exactly one int argument, so
  // anything that would read another argument or type must be refused. "opt%03d" passes; "%s",
  // "%ld", "%*d" and a pattern without a conversion do not.
  int conversions = 0;
  for (const char* c = f; *c; ++c) {
    if (*c != '%') continue;
    if (c[1] == '%') {
      ++c;
      continue;
    }
    ++c;
    while (*c && std::strchr("-+ #0123456789.", *c)) ++c;
    // The test for the end of the string is needed because strchr also finds the terminating zero,
    // so a pattern ending in "%" would otherwise count as a conversion.
    if (!*c || !std::strchr("dixXuo", *c)) return false;
    ++conversions;
  }
  return conversions == 1;
}

// Settings that would make a search loop without moving or size its grid
// from an infinite count.
void check_dimer_input(const DimerInput& in) {
  // The comparisons are written negated so that a NaN, for which every ordered comparison is
  // false, is refused too. A distance of 0 is allowed.
  if (!(in.trust > 0) || !(in.step > 0) || !(in.radius > 0) || !(in.distance >= 0)) {
    std::printf("\n $dimer: trust, step and radius must be positive and distance not negative\n");
    run_abort();
  }
  if (in.file[0] && !integer_pattern(in.file)) {
    std::printf("\n $dimer file='%s'? one integer conversion (such as %%d) is needed\n", in.file);
    run_abort();
  }
}

void print_rows(const double* x, int n) {
  for (int k = 0; k < n; ++k)
    std::printf("%15.10lf%15.10lf%15.10lf\n", x[3 * k], x[3 * k + 1], x[3 * k + 2]);
}

// mol is set on the master alone and stays null elsewhere, so code that touches it must run under
// a master check. sys points into X0: X0 must keep its storage once broadcast has built sys.
struct Job {
  molecule_rec* mol = nullptr;
  DimerInput in;
  std::vector<double> X0;
  int nA = 0, nB = 0, kA = 0, kB = 0;
  double rA = 0, rB = 0, rm = 0, u0[7] = {};
  DimerSystem sys;
};

// Master: reads the molecule and the group and sets up the fragments.
void setup_master(Job& j) {
  j.mol = mol_load(0, rec::Molecule);
  if (j.mol->nfrag != 2) {
    std::printf(" Nf=%d?\n DIMER moves a rigid fragment against another, and the molecule has %d"
                " fragment%s: give two, a `/` line between their atoms in `$molecule`\n",
                j.mol->nfrag, j.mol->nfrag, j.mol->nfrag == 1 ? "" : "s");
    run_abort();
  }
  // The fragment sizes fix the layout used throughout: A's 3 nA coordinates come first, and B's
  // start at offset 3 nA.
  j.nA = j.mol->frag_natom[0], j.nB = j.mol->frag_natom[1];
  j.X0.resize(3 * static_cast<std::size_t>(j.nA + j.nB));
  opt_dimer_setup_fragments(j.X0.data(), j.mol->coords, j.u0, &j.rA, &j.rB, &j.kA, &j.kB, j.nA,
                            j.nB);
  std::printf(" n=%d,%d\n Nr=%d,%d\n", j.kA, j.kB, j.nA, j.nB);
  std::printf("r0=%12.7lf:\n", j.rA);
  print_rows(j.X0.data(), j.nA);
  std::printf("r0=%12.7lf:\n", j.rB);
  print_rows(j.X0.data() + 3 * j.nA, j.nB);
  read_dimer_group(j.in);
  check_dimer_input(j.in);
  // rm is the largest separation the grids use and the limit for path tracing. With rA = 2, rB =
  // 1.5 and distance = 3 it is 6.5.
  j.rm = j.rA + j.rB + j.in.distance;
  std::fflush(stdout);
}

// Gives every process the same numbers, so that all of them take the same branches later. The
// packing and unpacking orders must match slot by slot. The file pattern is not sent, because only
// the master opens files.
void broadcast(Job& j) {
  int ints[7] = {j.nA, j.nB, j.kA, j.kB, j.in.order, j.in.iterations, j.in.analytic};
  message(ints, 7, MSG_INT, 0, 'b');
  j.nA = ints[0], j.nB = ints[1], j.kA = ints[2], j.kB = ints[3];
  j.in.order = ints[4], j.in.iterations = ints[5], j.in.analytic = ints[6];
  double d[18] = {j.in.distance, j.in.radius, j.in.step, j.in.trust, j.in.gradient,
                  j.in.energy[0], j.in.energy[1], j.in.tolerance[0], j.in.tolerance[1],
                  j.in.delta[0], j.in.delta[1], j.rm, j.u0[0], j.u0[1], j.u0[2], j.u0[3],
                  j.u0[4], j.u0[5]};
  message(d, 18, MSG_DOUBLE, 0, 'b');
  // The array d has 18 slots, 12 settings and six values of u0, so the seventh value travels
  // separately.
  double u6 = j.u0[6];
  message(&u6, 1, MSG_DOUBLE, 0, 'b');
  j.in.distance = d[0], j.in.radius = d[1], j.in.step = d[2], j.in.trust = d[3];
  j.in.gradient = d[4], j.in.energy[0] = d[5], j.in.energy[1] = d[6];
  j.in.tolerance[0] = d[7], j.in.tolerance[1] = d[8], j.in.delta[0] = d[9], j.in.delta[1] = d[10];
  j.rm = d[11];
  for (int k = 0; k < 6; ++k) j.u0[k] = d[12 + k];
  j.u0[6] = u6;
  message(j.in.job, 32, MSG_CHAR, 0, 'b');
  // The atom counts have arrived by now, which gives the receivers the right size; on the master
  // the resize changes nothing.
  j.X0.resize(3 * static_cast<std::size_t>(j.nA + j.nB));
  message(j.X0.data(), 3 * (j.nA + j.nB), MSG_DOUBLE, 0, 'b');
  // Built last, because the resize above may move the storage that sys points to.
  j.sys = DimerSystem{j.X0.data(), j.nA, j.nB, j.kA, j.kB};
}

// The molecule's energy surface: the master stores the coordinates, all
// evaluate (mode 1: gradient, mode 2: also the Hessian H), the master reads
// the records and the results are broadcast.
void record_evaluate(Job& j, const double* x, double* E, double* g, double* H) {
  // A collective step: every process must call it equally often and in the same order, or the
  // broadcasts no longer pair up. On the master each call overwrites the molecule's coordinates
  // with the trial geometry.
  const int n3 = 3 * (j.nA + j.nB);
  // Size of the packed lower triangle, formed in 64 bits: six atoms give n3 = 18 and 171 elements.
  const std::int64_t nh = static_cast<std::int64_t>(n3) * (n3 + 1) / 2;
  if (run_state.master) {
    std::copy(x, x + n3, j.mol->coords);
    mol_store(rec::Molecule, j.mol);
  }
  opt_job_evaluate(H ? 2 : 1);
  if (run_state.master) {
    rec_read_as(rec::Energy, E, 1);
    rec_read_as(rec::Gradient, g, n3);
    if (H) rec_read_as(rec::Hessian, H, nh);
  }
  message(E, 1, MSG_DOUBLE, 0, 'b');
  message(g, n3, MSG_DOUBLE, 0, 'b');
  if (H) message(H, static_cast<int>(nh), MSG_DOUBLE, 0, 'b');
}

// With `analytic` the second derivatives come from the evaluated Cartesian
// Hessians, else from differences of gradients.
DimerSurface record_surface(Job& j) {
  // The lambdas hold j by reference, so the surface must not outlive the Job; opt_dimer_job keeps
  // both as locals and declares the Job first.
  DimerSurface s([&j](const double* x, double* E, double* g) {
    record_evaluate(j, x, E, g, nullptr);
  });
  // Leaving hessian empty is the whole switch: opt_dimer_evaluate takes the difference formulas
  // when the surface has none.
  if (j.in.analytic)
    s.hessian = [&j](const double* x, double* E, double* g, double* H) {
      record_evaluate(j, x, E, g, H);
    };
  return s;
}

// Master: A's body-frame atoms and B placed from the configuration.
void place_into(Job& j, double* x, const double* q) {
  // A is the fixed fragment, so its atoms are copied unchanged and only B is rotated and shifted.
  // x must hold 3(nA + nB) doubles.
  std::copy(j.X0.begin(), j.X0.begin() + 3 * j.nA, x);
  double qw[7], basis[16];
  // The rotation routine takes a writable configuration, so it works on a copy and the caller's q
  // stays as it is.
  std::copy_n(q, 7, qw);
  opt_rigid_rotation_with_derivatives(x + 3 * j.nA, nullptr, nullptr, j.X0.data() + 3 * j.nA, qw,
                                      basis, nullptr, j.kA, j.kB, j.nB);
}

DimerPointSettings point_settings(const Job& j) {
  DimerPointSettings s;
  // delta is passed as a pointer into j, not as values, so the settings are usable only as long as
  // j exists.
  s.trust = j.in.trust, s.tolerance = j.in.tolerance[0], s.delta = j.in.delta;
  s.max_iterations = j.in.iterations;
  return s;
}

// Every process runs the search, since each energy evaluation inside it is collective; only the
// master goes on to the output. The iteration default must be set before point_settings copies it.
void single_search(Job& j, const DimerSurface& surface) {
  if (j.in.iterations < 0) j.in.iterations = 64;
  double q[7], E = j.in.energy[0], F = 0.0;
  std::copy_n(j.u0, 7, q);
  DimerPointSettings s = point_settings(j);
  int res;
  if (!std::strcmp(j.in.job, "extremal")) {
    res = opt_dimer_extremal_iterate(s, &E, &F, q, j.sys, surface);
  } else if (!std::strcmp(j.in.job, "point")) {
    s.objective_F = s.squared = true;
    res = opt_dimer_point_iterate(s, &E, q, j.sys, surface);
  } else if (!std::strcmp(j.in.job, "press")) {
    res = opt_dimer_press_search(j.in.gradient, j.in.trust, j.in.tolerance[0], &E, q, j.sys,
                                 surface);
  } else {
    // Any other word ends up here, including the grid words when order is 0.
    res = opt_dimer_energy_search(j.in.energy[0], j.in.trust, j.in.tolerance[0], &E, q, j.sys,
                                  surface);
  }
  if (!run_state.master) return;
  // The searches drop such a configuration without a word of their own.
  if (res == -2)
    std::printf("\n $dimer: two atoms came within 1.0 bohr of each other; the search stopped"
                " there\n");
  if (res == -3)
    std::printf("\n $dimer: the energy or its derivatives at a configuration are not finite"
                " numbers;\n the search stopped there, and the configuration below is no result\n");
  // The molecule still holds the geometry of the last evaluation, which need not be the final
  // configuration, so q is placed again before printing.
  place_into(j, j.mol->coords, q);
  out_print_molecule(j.mol->z, j.mol->coords, j.mol->natom, 0);
  // The upper-case prefix is written only for a converged result, which lets a reader of the
  // output tell the two apart.
  out_write_molecule_group(stdout, j.mol, res == 0 ? "MOL>" : "mol>", 0);
  if (res != 0) {
    if (res == -1)
      std::printf("\n the dimer search is not converged in %d iterations: the configuration"
                  " above is no\n result; raise `$dimer iterations=`\n", j.in.iterations);
    opt_note_unconverged_search();
  }
}

// Master: distinct structures sorted by F, printed and written.
void write_results(Job& j, std::vector<double>& U, std::vector<double>& E,
                   std::vector<double>& F) {
  const int n = j.nA + j.nB;
  int nu = static_cast<int>(U.size() / 7);
  std::printf(" Nu=%d\n", nu);
  std::vector<double> geo(3 * static_cast<std::size_t>(n) * nu);
  for (int u = 0; u < nu; ++u) place_into(j, geo.data() + 3 * n * u, U.data() + 7 * u);
  std::vector<int> keep(nu);
  // Each pass compacts U, geo, E and F together, so index k means the same structure in all four.
  // The second pass works on what the first one left.
  for (int pass = 0; pass < 2 && nu > 0; ++pass) {
    const int m = mol_unique_geometries(geo.data(), j.mol->z, keep.data(), n, nu,
                                        j.in.tolerance[1]);
    for (int k = 0; k < m; ++k) {
      // Moving entries forward in place relies on keep listing indices in ascending order, so that
      // keep[k] >= k and nothing is overwritten before it is read: keep = {0, 2, 3} fills slot 1
      // from 2 and slot 2 from 3.
      std::copy_n(U.data() + 7 * keep[k], 7, U.data() + 7 * k);
      std::copy_n(geo.data() + 3 * n * keep[k], 3 * n, geo.data() + 3 * n * k);
      E[k] = E[keep[k]], F[k] = F[keep[k]];
    }
    nu = m;
    std::printf(" Nu=%d\n", nu);
  }
  std::vector<int> order(nu);
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices rather than the arrays. Being stable, the sort leaves equal F in their earlier
  // order, which matters for `global-min`, where every F is 0.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return F[a] < F[b]; });
  for (int u : order) {
    std::printf("E=%15.10lf F=%12.10lf u=", E[u], F[u]);
    for (int k = 0; k < 7; ++k) std::printf("%15.10lf", U[7 * u + k]);
    std::printf("\n");
  }
  int c = 0;
  for (int u : order) {
    ++c;
    std::copy_n(geo.data() + 3 * n * u, 3 * n, j.mol->coords);
    out_print_molecule(j.mol->z, j.mol->coords, n, 0);
    out_write_molecule_group(stdout, j.mol, "mol>", 1);
    if (!j.in.file[0]) continue;
    char name[128];
    // integer_pattern has checked that the pattern consumes just this one int. Numbers start at 1
    // in the order of increasing F, so "dimer%02d" names the structure with the lowest F dimer01.
    std::snprintf(name, sizeof name, j.in.file, c);
    std::printf(" > %s\n", name);
    OutputFile file(name, " geometry file '%s'?");
    out_write_molecule_group(file.stream(), j.mol, "", 1);
    file.close();
  }
  std::fflush(stdout);
}

void grid_search(Job& j, const DimerSurface& surface) {
  if (j.in.iterations < 0) j.in.iterations = 20;
  const bool global = !std::strncmp(j.in.job, "global", 6);
  // Only the `global` words use several shells: rm = 6.5 with radius = 0.25 gives 26. Other jobs
  // get a single shell, which lies at rm.
  const double shells = global ? std::floor(j.rm / j.in.radius) : 1.0;
  // The cap is applied while the count is still a double, since converting an out-of-range double
  // to int is undefined. The value kDimerMaxGrid + 1 just marks "too many" for the test below.
  const int Nr = shells > kDimerMaxGrid ? kDimerMaxGrid + 1 : static_cast<int>(shells);
  std::vector<double> U, E, F;
  int nu = 0;
  if (run_state.master) {
    nu = Nr > kDimerMaxGrid ? -2 : opt_dimer_start_grid(U, j.in.order, j.kA, j.kB, j.rm, Nr);
    if (nu == -1) std::printf("L=%d?\n", j.in.order);
    if (nu == -2) std::printf("\n $dimer: the start grid of order %d has more than %d configurations\n",
                              j.in.order, kDimerMaxGrid);
  }
  // The count goes out before it is tested, so a negative one stops every process and not just the
  // master, which would leave the others waiting in the next broadcast.
  message(&nu, 1, MSG_INT, 0, 'b');
  if (nu < 0) run_stop_all();
  U.resize(7 * static_cast<std::size_t>(nu));
  message(U.data(), 7 * nu, MSG_DOUBLE, 0, 'b');
  DimerPointSettings s = point_settings(j);
  if (!std::strcmp(j.in.job, "global-path")) {
    DimerPathSettings p;
    p.point = s, p.step = j.in.step, p.distinct = j.in.tolerance[1], p.rm = j.rm;
    p.window[0] = j.in.energy[0], p.window[1] = j.in.energy[1];
    int nend = 0;
    std::vector<std::vector<int>> paths;
    opt_dimer_trace_paths(U, &nend, paths, p, j.sys, surface);
    if (!run_state.master) return;
    const int n = j.nA + j.nB, total = static_cast<int>(U.size() / 7);
    std::printf(" Nu=%d\n", total);
    std::vector<double> x(3 * static_cast<std::size_t>(n));
    for (std::size_t p = 0; p < paths.size(); ++p) {
      std::printf(" path %4zu:\n", p);
      for (int m : paths[p]) {
        // The end points sit behind the extremal points in U: with total = 10 and nend = 2, member
        // -1 is entry 8 and member -2 is entry 9.
        const int u = m >= 0 ? m : total - nend + (-m - 1);
        place_into(j, x.data(), U.data() + 7 * u);
        out_print_molecule(j.mol->z, x.data(), n, 0);
      }
    }
    return;
  }
  if (!std::strcmp(j.in.job, "global-min")) {
    s.max_iterations = 20;
    opt_dimer_global_min(U, E, j.in.energy, j.in.tolerance[1], s, j.sys, surface);
    // F still needs one value per structure, because write_results compacts and sorts it along
    // with E.
    F.assign(E.size(), 0.0); // not evaluated: the order of discovery
  } else {
    // Reached by every remaining word, so the default input (`press` at order 5) runs this
    // pipeline on the single shell. An energy of 0 selects the highest contact energy as the
    // level.
    DimerContactSettings c;
    c.point = s, c.pressure = j.in.gradient, c.target = j.in.energy[0];
    c.distinct = j.in.tolerance[1];
    opt_dimer_contact_pipeline(U, E, F, c, j.sys, surface);
  }
  run_master_only([&] { write_results(j, U, E, F); });
}

} // namespace

// The order is fixed: the master reads and checks the input, broadcast makes the other processes
// equal to it, and only then can the surface and the searches be used, since both depend on the
// broadcast counts and settings.
void opt_dimer_job() {
  Job j;
  run_master_only([&] { setup_master(j); });
  broadcast(j);
  const DimerSurface surface = record_surface(j);
  if (j.in.order <= 0) single_search(j, surface);
  else grid_search(j, surface);
}

const InpGroupTable inp_table_dimer = inp_group_table("dimer", "dimer", "DIMER", kDimerKeys);

} // namespace talvero
