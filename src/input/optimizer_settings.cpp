// Optimiser settings: the group `optimize`, the internal-coordinate and
// constraint lists it gives, the options block and the optimiser's records.
#include "input/optimizer_settings.hpp"

#include "geometry/coordinates/internal_coordinates.hpp"
#include "input/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/report_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

// Size of the buffer for the task word, closing zero byte included.
constexpr int kWordBytesOptimizerSettings = 64;
// Reciprocal of kAngstromPerBohr below, as the two angle factors are of each other, so constraint
// values print as they were typed: 1.5 angstrom is held as 2.834589 bohr and printed as 1.5.
// Change the factors of a pair together.
constexpr double kBohrPerAngstromOptimizerSettings = 1.8897259885789233;
constexpr double kRadiansPerDegreeOptimizerSettings = 0.017453292519943295;
constexpr double kAngstromPerBohr = 0.529177249;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kNoValueOptimizerSettings = -1000.0;  // constraint value not given
// Largest step count (the step records grow with it) and trust radius
// (bohr or radians) accepted.
constexpr int kMaxSteps = 100000;
// Bounds both `trust` values through the key table.
constexpr double kMaxTrust = 10.0;

// T is deduced from a reference, so an array is written whole: trust, a double[3], gives a record
// of 24 bytes. A std::vector must not be passed, since sizeof would measure the vector object and
// not its elements; the lists therefore go through rec_write_as.
template <class T>
void write_value_optimizer_settings(const char* name, const T& value) {
  rec_write(name, 0, &value, sizeof value);
}

// Number of atoms that a coordinate of this kind uses.
int atoms_of_kind_optimizer_settings(int kind) { return kind == 1 ? 2 : kind == 2 ? 3 : 4; }

// Counts the entries of a 5-int list up to the first kind 0 (at most
// `capacity` entries) and turns their atom numbers 0-based. A kind outside
// 1..5 or an atom number the kind uses outside 1..natom stops the run:
// every later user of the list indexes the coordinates with them.
int count_and_rebase(int* list, int capacity, int natom, const char* key) {
  // A bend over atoms 1, 2 and 3 arrives as 2,1,2,3,0 and leaves as 2,0,1,2,-1. The list is
  // changed in place, so it must pass through here once; a second pass would shift the atoms
  // again.
  int n = 0;
  // The capacity test comes first, so a completely filled list without a closing 0 is not read
  // past its end.
  for (; n < capacity && list[5 * n] != 0; ++n) {
    int* e = list + 5 * n;
    bool ok = e[0] >= 1 && e[0] <= 5;
    // Just the atoms that the kind uses are checked; the unused places of a stretch or bend may
    // hold anything.
    for (int a = 0; ok && a < atoms_of_kind_optimizer_settings(e[0]); ++a) {
      ok = e[1 + a] >= 1 && e[1 + a] <= natom;
      // Each atom is compared with those before it in the entry, so a stretch 1,3,3 fails at its
      // second atom. Coinciding atoms would leave the coordinate undefined.
      for (int b = 0; ok && b < a; ++b) ok = e[1 + a] != e[1 + b];
    }
    // The entry is printed before it is rebased, so the numbers in the message are the ones the
    // user typed. The fourth letter of key tells the two lists apart: 'r' in "coordinate", 's' in
    // "constraint".
    if (!ok) {
      std::printf("\n %s %d: %d %d %d %d %d?\n", key, n + 1, e[0], e[1], e[2], e[3], e[4]);
      std::printf(" each entry of `$optimize %s=` is a kind (1 stretch, 2 bend, 3 torsion, 4 and 5"
                  " the bend\n components) and the 2, 3 or 4 different atoms it joins, numbered 1"
                  " to %d\n",
                  key[3] == 'r' ? "coordinates" : "fix", natom);
      run_abort();
    }
    // All four places are shifted, used or not, so an unused 0 becomes -1 and adding 1 for
    // printing restores it.
    for (int a = 1; a < 5; ++a) e[a] -= 1;
  }
  return n;
}

// Factor from input units (angstrom, degrees) to bohr or radians.
double input_factor_optimizer_settings(int kind) { return kind > 1 ? kRadiansPerDegreeOptimizerSettings : kBohrPerAngstromOptimizerSettings; }

// The names and value counts here must match the variables bound in inp_read_optimize. The def
// texts are words for the reader of the documentation; the defaults that take effect are the
// initial values of those variables, so both have to be changed together. Sizes such as `960 N`
// likewise repeat the capacities computed there: 192 N entries of 5 integers.
constexpr InpKeySpec kOptimizeKeys[] = {
    inp_int("state", 2).in(inp_span(0, 1023)).def("0, 1").means(
        "the two states of CONICAL (a state pair)"),
    inp_int("cartesian").nonzero_on().def("0; 1 for IRC, IRC4 and PATHX").means(
        "nonzero: the Cartesian optimiser (else redundant internal coordinates)"),
    inp_int("symmetry")
        .nonzero_on()
        .def("0")
        .means("nonzero: only totally symmetric displacements (needs `$molecule symmetry=`);"
               " forces `cartesian=1`"),
    inp_int("coordinates").sized("960 N").limits("kinds 1 to 5, atoms 1 to N").def(
        "generated from the bonds").means(
        "`kind,i,j,k,l,...` (kinds 1 bond, 2 angle, 3 torsion, 4 and 5 linear bend; 0 ends the"
        " list)"),
    inp_int("exact").nonzero_on().def("0").means(
        "nonzero: exact Hessians (analytic where the theory has them, otherwise by central differences"
        " of its gradients, as task HESSIAN takes them: `$d2edr2`)"),
    inp_int("saddle")
        .in(inp_span(-1, 1000))
        .or_(inp_below(-1), "those of negative curvature, as -1")
        .def("0; 1 for IRC and IRC4")
        .means("the number of modes a saddle search follows uphill (1: mode `follow`; negative:"
               " those of negative curvature at the start)"),
    inp_int("gradient").nonzero_on().def("1").means(
        "nonzero: the energy change of a step is judged with its gradient term"),
    inp_real("tolerance", 2)
        .in(inp_span(1e-12, 0.1))
        .in(inp_span(1e-12, 1))
        .or_(inp_below(0), "100 times the first")
        .def("1e-4; 100 times the first")
        .unit("hartree/bohr, bohr")
        .means("convergence: the largest gradient and the largest step. The default optimiser"
               " tests the weighted gradient of its internal coordinates (the `max. gradient ..."
               " (internal)` line, bonds in hartree/bohr) and the largest change of an internal"
               " coordinate (bohr, radians); the Cartesian one (`cartesian=1`) the largest atomic"
               " gradient norm (hartree/bohr) and atomic displacement (bohr). So the largest"
               " atomic gradient norm at an internal-coordinate minimum (the last ` G(max) =`"
               " line) may lie above the tolerance; below 1e-12 the gradients and steps are"
               " rounding"),
    inp_real("trust", 2)
        .in(inp_span(0, kMaxTrust))
        .def("0.125; an eighth of the first")
        .unit("bohr")
        .means("the largest trust radius and the smallest (0: the default); the first step is"
               " held to a quarter of the largest, and it grows by sqrt(2) per good step; a search"
               " that swings between two points near convergence may go below the smallest"
               " (guide.md, OPTIMIZE)"),
    inp_int("steps").in(inp_span(0, kMaxSteps)).def("128").means(
        "the step limit; a run that reaches it ends with status 1"),
    inp_real("radius", 2)
        .in(inp_above_to(0, 10))
        .in(inp_span(0, 10))
        .def("0.1; the first")
        .unit("bohr")
        .means("the path step of IRC and IRC4 (mass-weighted with `massweight`), and of the"
               " second point on (0: the first)"),
    inp_real("bend", 2).in(inp_span(0, 1000)).def("0, 0").means(
        "IRC: the bend force constant of the path and its damping (with `circle=-1`)"),
    inp_int("follow")
        .in(inp_from(0))
        .limits("0 to 3N")
        .def("1")
        .means("the mode a saddle search or IRC follows (1 the lowest; IRC4, and IRC from a minimum"
               " with down=0: one of the 3N-6 vibrations, 3N-5 linear)"),
    inp_int("points").in(inp_span(0, 100000)).def("7; 1000 for IRC and IRC4").means(
        "the points of SCAN and the path tasks (guide.md, Paths)"),
    inp_int("back").nonzero_on().def("0").means(
        "nonzero: IRC and the extremal paths start in the other direction"),
    inp_int("down")
        .in(inp_span(0, 1))
        .or_(inp_below(0), "a mode of a minimum, with the energy-minimum end")
        .or_(inp_above(1), "as 1")
        .def("1")
        .means("IRC: 1 (above 0) the start is a saddle point and the path goes down the gradient;"
               " 0 the path follows mode `follow` of a minimum; negative as 0, and the path ends"
               " where the energy has fallen twice and risen again by more than `de0`, as with"
               " 1"),
    inp_int("local", 2)
        .in(inp_from(0))
        .limits("0 to 3N; following a mode of a minimum (down=0) within the 3N-6 vibrations (3N-5"
                " linear)")
        .def("0, 0")
        .means("IRC: the first mode and the number of modes replaced by localised combinations"),
    inp_int("circle").in(inp_span(-1, 100)).def("1").means(
        "IRC: the form of the hypersphere constraint of a path point (-1 and above 1 need"
        " `bend`)"),
    inp_real("weight", 3).in(inp_above_to(0, 100)).def("1, 0.5, 0.125").means(
        "weights of bonds, angles, torsions"),
    inp_int("massweight").nonzero_on().def("1").means(
        "nonzero: mass-weighted coordinates and trust radii of IRC and PATHR/PATHX"),
    inp_int("maximize").nonzero_on().def("1").means(
        "the minimum-energy path tasks: nonzero maximise along the path"),
    inp_int("minimize", 2).nonzero_on().def("1, 1").means(
        "the minimum-energy path tasks: nonzero minimise across the path (first, later images)"),
    inp_int("cubicfit").nonzero_on().def("0").means(
        "read and kept (nonzero: cubic line fits); no step of this version uses it"),
    inp_int("fix").sized("15 N").limits("kinds 1 to 5, atoms 1 to N").def("-").means(
        "constrained coordinates `kind,i,j,k,l,...`; internal coordinates only: with"
        " `cartesian=1` or `symmetry=1` (the default of IRC, IRC4 and PATHX) the run stops"),
    inp_real("value").sized("6 N").in(inp_span(-1e4, 1e4)).def("the input geometry's").unit(
        "angstrom, degrees").means(
        "the values of the constrained coordinates (first values, then the second values of"
        " STRETCH)"),
    inp_real("energy").in(inp_span(-1e6, 1e6)).def("0").unit("hartree").means(
        "STRETCH: the energy the stretch aims at"),
    inp_real("de0").in(inp_span(-1e6, 1)).def("-1").unit("hartree").means(
        "IRC: the energy rise that ends the path (below 0: 0)"),
    inp_int("fragment").nonzero_on().def("0").means(
        "nonzero: the Cartesian optimiser moves the first fragment alone (its atoms come first;"
        " the others stay where they are); 0: all atoms"),
    inp_int("noise").nonzero_on().def("1").means(
        "nonzero: a new grid is counted as a noise step of the optimiser"),
    inp_int("print").def("0").means(
        "nonzero: more lines per step (the optimiser's Hessian behind `opt>`, the coordinate"
        " list and the step's directions)"),
};

} // namespace

// Refers to the key array of the unnamed namespace, which has static storage and so lasts as long
// as the table.
const InpGroupTable inp_table_optimize = inp_group_table(
    "optimize", "optimize",
    "OPTIMIZE, OPTIMIZE+HESSIAN, SADDLE, SCAN, STRETCH, TRANSIT, IRC, IRC4, CONICAL, LOOP, the"
    " extremal and chain tasks", kOptimizeKeys);

// Works on the master alone. Defaults are set first, the group overwrites them, then dependent
// values are derived, lists checked and rebased, the options printed and the records written. The
// order counts: symmetry decides cartesian, cartesian decides whether constraints are allowed, and
// the number of constraints decides how the value list is split and whether a saddle search
// remains.
void inp_read_optimize() {
  if (!run_state.master) return;

  char task[kWordBytesOptimizerSettings] = {};
  rec_read_as(rec::task, task, kWordBytesOptimizerSettings);
  // Guarantees an end for the string_view below even if the record fills the buffer.
  task[kWordBytesOptimizerSettings - 1] = '\0';
  const std::string_view task_word(task);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int natom = mol->natom;
  // The number of Cartesian coordinates, in 64 bits because the record sizes below multiply it by
  // itself and by the step count.
  const std::int64_t n = 3 * static_cast<std::int64_t>(natom);

  // 1. Task-dependent defaults.
  int cartesian = 0, saddle = 0, points = 7, symmetry = 0;
  // These come before the group is read, so a value given by the user replaces the default of the
  // task. The words are compared whole: IRC4 does not match IRC.
  if (task_word == "IRC" || task_word == "IRC4") {
    cartesian = 1;
    saddle = 1;
    points = 1000;
  } else if (task_word == "PATHX") {
    cartesian = 1;
  }

  // 2. Group `optimize`; the table order decides abbreviations.
  const double modes = static_cast<double>(n);  // the highest mode number
  // The capacities grow with the molecule: 3 atoms allow 576 coordinates and 9 constraints.
  const int coord_capacity = 192 * natom;  // entries of 5 ints
  const int fix_capacity = 3 * natom;
  // The 5 extra integers are not offered to the reader, so a list filled to capacity still ends in
  // an entry of kind 0, which ic_evaluate needs as its end mark.
  std::vector<int> coords(5 * static_cast<std::size_t>(coord_capacity) + 5, 0);
  std::vector<int> fix(5 * static_cast<std::size_t>(fix_capacity), 0);
  // Two values for each possible constraint, 2 * 3 N. The fill value marks those the user left
  // out.
  std::vector<double> value(6 * static_cast<std::size_t>(natom), kNoValueOptimizerSettings);
  int state[2] = {0, 1};
  int exact = 0, gradient = 1, steps = 128, follow = 1, back = 0, down = 1, circle = 1;
  int massweight = 1, maximize = 1, cubicfit = 0, fragment = 0, noise = 1, print = 0;
  int local[2] = {0, 0};
  int minimize[2] = {1, 1};
  double tolerance[2] = {OPT_DEFAULT_GRADIENT_TOLERANCE, -1.0};
  // The input gives the first two, largest and smallest; the third is derived below.
  double trust[3] = {0.0, 0.0, 0.0};
  double radius[2] = {0.1, 0.0};
  double bend[2] = {0.0, 0.0};
  double weight[3] = {1.0, 0.5, 0.125};
  double energy = 0.0, de0 = -1.0;
  // follow and local get their upper limit here and not in the key table, because it depends on
  // the number of atoms. A nonzero result means the group could not be read, and the run stops.
  if (inp_read_group(stdin, inp_table_optimize,
                     {{"state", state},
                      {"cartesian", &cartesian},
                      {"symmetry", &symmetry},
                      {"coordinates", coords.data(), 5 * coord_capacity},
                      {"exact", &exact},
                      {"saddle", &saddle},
                      {"gradient", &gradient},
                      {"tolerance", tolerance},
                      {"trust", trust},
                      {"steps", &steps},
                      {"radius", radius},
                      {"bend", bend},
                      InpBind("follow", &follow).within(0, modes),
                      {"points", &points},
                      {"back", &back},
                      {"down", &down},
                      InpBind("local", local).within(0, modes),
                      {"circle", &circle},
                      {"weight", weight},
                      {"massweight", &massweight},
                      {"maximize", &maximize},
                      {"minimize", minimize},
                      {"cubicfit", &cubicfit},
                      {"fix", fix.data(), 5 * fix_capacity},
                      {"value", value.data(), 6 * natom},
                      {"energy", &energy},
                      {"de0", &de0},
                      {"fragment", &fragment},
                      {"noise", &noise},
                      {"print", &print}}) != 0)
    run_abort();

  // 3. Derived values; every nonzero value of a switch is on.
  for (int* on : {&cartesian, &symmetry, &exact, &gradient, &back, &massweight, &maximize,
                  &minimize[0], &minimize[1], &cubicfit, &fragment, &noise})
    *on = *on != 0 ? 1 : 0;
  // Any negative number means the same as -1, so later code has one value to test.
  saddle = std::max(saddle, -1);
  // Modes are counted from 1 in the input and from 0 in the records: the default 1 is stored as 0,
  // and an input of 0 as -1.
  follow -= 1;
  local[0] -= 1;
  // Has to precede the test of `fix` below, so that symmetry alone is enough to refuse
  // constraints.
  if (symmetry) cartesian = 1;
  // The initial -1 means not given: a first tolerance of 1e-4 then gives 0.01 for the
  // displacement.
  if (tolerance[1] < 0.0) tolerance[1] = 100.0 * tolerance[0];
  if (trust[0] == 0.0) trust[0] = 0.125;
  if (trust[1] == 0.0) trust[1] = 0.125 * trust[0];
  // The starting radius is a quarter of the largest but not below the smallest. With the defaults
  // 0.125 and 0.015625 it is 0.03125; with 0.125 and 0.1 it is 0.1.
  trust[2] = std::max(trust[1], trust[0] / 4.0);
  // A negative value, the default -1 among them, means that no energy rise is tolerated.
  if (de0 < 0.0) de0 = 0.0;

  // 4. Lists, 0-based from here on.
  // The Cartesian optimiser holds no constraints: a run that asks for both
  // stops here rather than return an unconstrained structure as if the
  // constraints had held.
  const int nk = count_and_rebase(coords.data(), coord_capacity, natom, "coordinate");
  // The first kind is enough to see whether a list was given. It is read before the list is
  // checked, so the conflict is reported even when the entries are wrong too.
  if (cartesian && fix[0] != 0) {
    std::printf("\n optimize: fix needs internal coordinates, and this run optimises in Cartesian"
                " coordinates (%s)\n constraints hold only in the internal optimiser:"
                " remove cartesian=1 and symmetry=1, or remove fix\n",
                symmetry ? "symmetry=1" : (task_word == "IRC" || task_word == "IRC4" || task_word == "PATHX")
                                              ? "the default of this task"
                                              : "cartesian=1");
    run_abort();
  }
  // Zero constraints in a Cartesian run make the constraint steps below do nothing and store empty
  // lists.
  const int nf = cartesian ? 0 : count_and_rebase(fix.data(), fix_capacity, natom, "constraint");

  // 5. Coordinate system and constraint values (bohr, radians).
  std::vector<double> rfix(2 * static_cast<std::size_t>(nf) + 1, 0.0);
  const char* label = cartesian ? "cartesian" : "internal";
  if (nf > 0) {
    // A constrained run is a minimisation, even if the input asked for a saddle search.
    saddle = 0;
    const double* first_in = value.data();
    // The second values start right after the nf first ones. For a stretch and a bend,
    // `value=1.5,110,1.8,120` pairs 1.5 with 1.8 angstrom and 110 with 120 degrees. The value
    // array holds 6 N numbers and nf is at most 3 N, so both halves fit.
    const double* second_in = value.data() + nf;
    std::vector<double> start;
    // The geometry is evaluated when at least one first value is missing, so start is filled
    // whenever the loop below reads it.
    if (std::any_of(first_in, first_in + nf, [](double v) { return v == kNoValueOptimizerSettings; })) {
      // The constrained coordinates at the input geometry.
      std::vector<int> list(fix.begin(), fix.begin() + 5 * nf);
      // The constraint list itself has no spare entry, so a copy gets the closing zeros that end
      // the evaluation.
      list.insert(list.end(), 5, 0);
      start.assign(static_cast<std::size_t>(nf), 0.0);
      ic_evaluate(start.data(), nullptr, nullptr, mol->coords, list.data());
    }
    for (int c = 0; c < nf; ++c) {
      const double factor = input_factor_optimizer_settings(fix[5 * c]);
      // Values taken from the geometry are in bohr or radians already and must not be scaled;
      // typed ones are converted, 110 degrees to 1.919862.
      rfix[c] = first_in[c] == kNoValueOptimizerSettings ? start[c] : first_in[c] * factor;
      // Without a second value the target equals the first one, so the constraint stays constant.
      rfix[nf + c] = second_in[c] == kNoValueOptimizerSettings ? rfix[c] : second_in[c] * factor;
      // Both ends are tested, since a later stage may move the coordinate from the first value to
      // the second. The flag tells whether the first value came from the geometry instead of the
      // input.
      ic_require_holdable(fix.data() + 5 * c, c + 1, rfix[c],
                          first_in[c] == kNoValueOptimizerSettings, "`$optimize fix=`");
      ic_require_holdable(fix.data() + 5 * c, c + 1, rfix[nf + c], false, "`$optimize fix=`");
    }
  }

  // 6. Options block.
  std::printf("\n Geometry optimization options:\n Coordinates: %s", label);
  if (cartesian && fragment) std::printf(", fragment: %d/%d", mol->natom_frag0, natom);
  std::printf(
      "\n Tolerance on gradient       = %10.8lf\n Tolerance on displacement   = %10.8lf\n"
      " Trust radius                = %10.8lf (max), %10.8lf (min)\n"
      " Maximum number of steps     = %10d\n",
      tolerance[0], tolerance[1], trust[0], trust[1], steps);
  std::printf(exact ? " Exact hessian used\n" : " Updated hessian used\n");
  // Any nonzero saddle counts, -1 included; follow goes back to counting from 1.
  if (saddle) std::printf(" Saddle point search: follow = %d\n", follow + 1);

  // 7. The listed coordinates at the input geometry.
  if (nk > 0) {
    std::vector<double> q(static_cast<std::size_t>(nk));
    // The list is already 0-based here and still ends in an entry of kind 0.
    ic_evaluate(q.data(), nullptr, nullptr, mol->coords, coords.data());
    const ic_table_column column{"Value", q.data(), 1};
    out_print_internal_coords(coords.data(), nk, 1, &column);
  }

  // 8. Constraints, back in input units.
  for (int c = 0; c < nf; ++c) {
    const int* e = &fix[5 * c];
    // Kinds above 1 are angles, the same split as in the input conversion.
    const double back_factor = e[0] > 1 ? kDegreesPerRadian : kAngstromPerBohr;
    std::printf(
        " constrained variable: type=%d i=%3d j=%3d k=%3d l=%3d, value=%12.6lf, %12.6lf\n", e[0],
        e[1] + 1, e[2] + 1, e[3] + 1, e[4] + 1, rfix[c] * back_factor, rfix[nf + c] * back_factor);
  }
  std::fflush(stdout);

  // 9. Records in table order, then the work records.
  if (radius[1] == 0.0) radius[1] = radius[0];
  // A record takes its size from the type of the variable, so readers must expect the same types:
  // changing an int to a double or resizing an array here changes the stored layout.
  write_value_optimizer_settings(rec::Opt_state, state);
  write_value_optimizer_settings(rec::Opt_cartesian, cartesian);
  write_value_optimizer_settings(rec::Opt_exact, exact);
  write_value_optimizer_settings(rec::Opt_symm, symmetry);
  write_value_optimizer_settings(rec::Opt_gterm, gradient);
  write_value_optimizer_settings(rec::Opt_fragment, fragment);
  write_value_optimizer_settings(rec::Opt_tolerance, tolerance);
  write_value_optimizer_settings(rec::Opt_trust, trust);
  write_value_optimizer_settings(rec::Opt_radius, radius);
  write_value_optimizer_settings(rec::Opt_bend, bend);
  write_value_optimizer_settings(rec::Opt_wr, weight);
  write_value_optimizer_settings(rec::Opt_MaxSteps, steps);
  write_value_optimizer_settings(rec::Opt_saddle, saddle);
  write_value_optimizer_settings(rec::Opt_follow, follow);
  write_value_optimizer_settings(rec::Opt_circle, circle);
  write_value_optimizer_settings(rec::Opt_points, points);
  write_value_optimizer_settings(rec::Opt_massw, massweight);
  write_value_optimizer_settings(rec::Opt_maximize, maximize);
  write_value_optimizer_settings(rec::Opt_minimize, minimize);
  write_value_optimizer_settings(rec::Opt_back, back);
  write_value_optimizer_settings(rec::Opt_down, down);
  write_value_optimizer_settings(rec::Opt_localize, local);
  write_value_optimizer_settings(rec::Opt_en, energy);
  write_value_optimizer_settings(rec::Opt_cubfit, cubicfit);
  write_value_optimizer_settings(rec::Opt_noise, noise);
  write_value_optimizer_settings(rec::Opt_de0, de0);
  write_value_optimizer_settings(rec::Opt_print, print);
  write_value_optimizer_settings(rec::Opt_Nfix, nf);
  // For two constraints this writes 10 integers and 4 doubles, the doubles being both first values
  // followed by both second values.
  rec_write_as(rec::Opt_Kfix, fix.data(), 5 * static_cast<std::int64_t>(nf));
  rec_write_as(rec::Opt_Rfix, rfix.data(), 2 * static_cast<std::int64_t>(nf));
  // The work records start a fresh optimisation: -1 says that no step has been taken yet.
  write_value_optimizer_settings(rec::Opt_step, -1);
  write_value_optimizer_settings(rec::Opt_exits, 0);
  write_value_optimizer_settings(rec::Opt_newgrid, 1);
  write_value_optimizer_settings(rec::Opt_loggmin, 0);
  // The literal is 0.0 and not 0 because its type sets the record size, 8 bytes for a double.
  write_value_optimizer_settings(rec::Opt_dE, 0.0);
  write_value_optimizer_settings(rec::Opt_NK, nk);
  // No list is stored when the user gave none; Opt_NK = 0 tells that. The closing entry is cleared
  // because numbers typed after the ending 0 may still stand in it.
  if (nk > 0) {
    // The list with its closing all-zero entry.
    std::fill(coords.begin() + 5 * nk, coords.begin() + 5 * nk + 5, 0);
    rec_write_as(rec::Opt_K, coords.data(), 5 * static_cast<std::int64_t>(nk) + 5);
  }
  // Widened so that the byte counts below are formed in 64 bits; the largest step count times the
  // coordinates of a big molecule exceeds an int.
  const std::int64_t s = steps;
  // The Cartesian optimiser of a periodic molecule works on one cell's atoms
  // and six cell entries, which may outnumber the 3N coordinates.
  const std::int64_t nx =
      cartesian && mol->ncell > 1 ? std::max<std::int64_t>(n, 3LL * mol->natom_cell + 6) : n;
  // Sizes are in bytes: 4 for each integer, 8 for each double.
  rec_alloc(rec::Opt_kgrid, 4 * s);
  rec_alloc(rec::Opt_E, 8 * s);
  // One geometry more than there are steps, for the starting point. With 3 atoms and 128 steps
  // this is 8 * 9 * 129 = 9288 bytes.
  rec_alloc(rec::Opt_X, 8 * n * (s + 1));
  rec_alloc(rec::Opt_G, 8 * n * (s + 1));
  // One atom in each of two cells shows why nx is needed: n is 6, but 3 * 1 + 6 = 9 entries are
  // used.
  rec_alloc(rec::Opt_Gx, 8 * nx);
  rec_alloc(rec::Opt_Dx, 8 * nx);
  // At least 8 vectors of length nx, and more when saddle asks to follow more than 8 modes; the -1
  // case gets 8.
  rec_alloc(rec::Opt_Tx, 8 * nx * std::max(8, saddle));
  // Needed by internal coordinates alone: a full n by n matrix and a packed triangle, which for n
  // = 9 hold 81 and 45 doubles.
  if (!cartesian) {
    rec_alloc(rec::Opt_Vx, 8 * n * n);
    rec_alloc(rec::Opt_XX, 8 * n * (n + 1) / 2);
  }

  // Gives back the record loaded at the top; mol is read up to the sizes above, so this has to
  // stay last.
  mem(mol, 0, -1);
}

} // namespace talvero
