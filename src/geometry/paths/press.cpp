// PRESS: moves the atoms along one fixed direction until the energy reaches
// a target, by Newton steps on the energy along the direction limited by a
// trust radius on the largest atomic displacement; afterwards it can write
// further geometries along the same direction at growing distances.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// The master fills this from the input through read_press. The other processes receive just steps
// by broadcast and keep the defaults in the remaining fields, so code that uses those fields has
// to run on the master.
struct PressSettings {
  double target = HUGE_VAL;
  Vec v;
  int sign = -1;
  double tol = 1e-6, trust = 0.25;
  int steps = 12;
  double radius[2] = {1.0, 4.0};
  int nadd = 0;
  // Longest displacement of a single atom in the normalised v. A step d along v therefore moves
  // the farthest-going atom by vmax * |d| bohr, which is the quantity the trust radius limits.
  double vmax = 0;
};

// The loop length comes from a, so b must hold at least as many elements.
double dot_press(const Vec& a, const Vec& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The key names here have to match the names that read_press binds to its variables.
constexpr InpKeySpec kPressKeys[] = {
    inp_real("energy").in(inp_span(-1e6, 1e6)).def("- (needed)").unit("hartree").means(
        "the target energy"),
    inp_real("vector").sized("3 N").in(inp_span(-1e6, 1e6)).def("0").means(
        "the direction the structure is pressed along (Cartesian, per atom)"),
    inp_int("sign")
        .in(inp_span(-1, 1))
        .or_(inp_below(-1), "as -1")
        .or_(inp_above(1), "as 1")
        .def("-1")
        .means("the sense of the full trust step taken when the slope has the wrong sign: -1"
               " against the vector, 1 along it (a larger size is held to the trust radius); 0:"
               " every step a Newton step, and a search that meets no slope stops"),
    inp_real("tolerance").in(inp_above_to(0, 1)).def("1e-6").unit("hartree").means(
        "convergence on the energy"),
    inp_real("trust").in(inp_above_to(0, 10)).def("0.25").unit("bohr").means("the trust radius"),
    inp_int("steps").in(inp_span(1, 100000)).def("12").means("the step limit"),
    inp_real("radius", 2).in(inp_span(0, 1e4)).def("1, 4").unit("bohr").means(
        "the inner and outer radius of the search"),
    inp_int("nadd").in(inp_span(0, 100000)).def("0").means("added points"),
};

PressSettings read_press(const molecule_rec* mol) {
  PressSettings p;
  const int n = 3 * mol->natom;
  // Zeros mark a direction that was not given; the length test further down replaces them with a
  // default.
  p.v.assign(n, 0.0);
  if (inp_read_group(stdin, inp_table_press,
                     {{"energy", &p.target},
                      {"vector", p.v.data(), n},
                      {"sign", &p.sign},
                      {"tolerance", &p.tol},
                      {"trust", &p.trust},
                      {"steps", &p.steps},
                      {"radius", p.radius},
                      {"nadd", &p.nadd}}) != 0)
    run_abort();
  // The accepted span for energy ends at 1e6, so an infinite value means the key was left out.
  if (p.target == HUGE_VAL) {
    std::printf("\n PRESS needs the target energy: $press energy=<hartree> $end\n");
    run_abort();
  }
  // Written as a negated comparison so that a NaN length also falls back to the default direction.
  if (!(dot_press(p.v, p.v) > 0)) {
    // The first fragment moves along -z, the rest along +z.
    const int n1 = mol->nfrag > 1 ? mol->frag_natom[0] : mol->natom;
    for (int i = 0; i < mol->natom; ++i) p.v[3 * i + 2] = i < n1 ? -1.0 : 1.0;
  }
  // With unit length, the gradient's projection on v is the slope per bohr of d. Two one-atom
  // fragments with the default direction give z components of -0.7071 and 0.7071, hence vmax =
  // 0.7071.
  const double norm = std::sqrt(dot_press(p.v, p.v));
  for (double& x : p.v) x /= norm;
  for (int i = 0; i < mol->natom; ++i)
    p.vmax = std::max(p.vmax, std::sqrt(p.v[3 * i] * p.v[3 * i] + p.v[3 * i + 1] * p.v[3 * i + 1] +
                                        p.v[3 * i + 2] * p.v[3 * i + 2]));
  return p;
}

// One step after an evaluation; returns 1 when converged.
int press_step(const PressSettings& p, molecule_rec* mol, int it) {
  const int n = 3 * mol->natom;
  double E = 0;
  Vec G(n);
  rec_read_as(rec::Energy, &E, 1);
  rec_read_as(rec::Gradient, G.data(), n);
  const double g = dot_press(G, p.v), gnorm = std::sqrt(dot_press(G, G));
  double d = 0;
  // With sign = -1 and g = 0.05 the product is negative, so the step is a full one against the
  // vector: trust 0.25 and vmax 0.7071 give d = -0.3536. With sign = 0 this branch is never taken.
  if (p.sign * g < 0) {
    d = p.sign * p.trust / p.vmax;
  } else if (g != 0) {
    // Newton step on the energy: 0.01 hartree below the target with g = -0.05 gives d = -0.2.
    d = (p.target - E) / g;
  } else if (p.sign != 0) {
    // No slope to follow: a full trust step in the given sense.
    d = p.sign * p.trust / p.vmax;
  } else if (E != p.target) {
    // Neither a slope nor a sense: no step reaches the target.
    std::printf("\n Step %d: e=%13.10lf and no slope along the vector: with sign=0 the search"
                " has no sense to step in; give `$press sign=1` or `-1`\n",
                it, E - p.target);
    run_abort();
  }
  // Shortens long Newton steps, which a small slope easily produces, and also full steps from a
  // sign beyond 1 in size. The direction of d is kept.
  if (p.vmax * std::abs(d) > p.trust) d = std::copysign(p.trust / p.vmax, d);
  const int converged = std::abs(d) <= p.tol;
  // The last column is the cosine between gradient and direction: 1 or -1 means the whole gradient
  // lies along v. A zero gradient prints 0 instead of dividing by zero.
  std::printf("\n Step %d%c e=%13.10lf g=%11.8lf d=%11.8lf c=%11.8lf\n", it, converged ? '*' : ':',
              E - p.target, g, d, gnorm > 0 ? g / gnorm : 0.0);
  // A converged step is not applied, so the geometry written under "MOL>" is the one that E was
  // evaluated at.
  if (!converged) {
    for (int k = 0; k < n; ++k) mol->coords[k] += d * p.v[k];
    // opt_job_evaluate is handed no geometry, so the moved coordinates have to be in the record
    // before the next cycle.
    mol_store(rec::Molecule, mol);
    out_print_molecule(mol->z, mol->coords, mol->natom, 0);
    out_write_molecule_group(stdout, mol, "mol>", 0);
  } else {
    out_write_molecule_group(stdout, mol, "MOL>", 0);
    std::printf("MOL> Energy = %17.10lf\n", E);
  }
  std::fflush(stdout);
  return converged;
}

// Geometries beyond the converged point: the largest atomic displacement
// of the k-th one is r1 (2^(k/r2) - 1) / 2.
void further_geometries(const PressSettings& p, molecule_rec* mol) {
  const int n = 3 * mol->natom;
  double previous = 0;
  for (int k = 1; k <= p.nadd; ++k) {
    // With the default radii 1 and 4, k = 4 gives c = 1 and a largest displacement of 0.5 bohr; k
    // = 8 gives c = 3 and 1.5 bohr. expm1 keeps precision when the exponent is small.
    const double c = p.radius[0] * std::expm1(k * std::log(2.0) / p.radius[1]);
    // The coordinates accumulate from point to point, so just the growth since the previous
    // distance is added. These geometries are printed but not stored, which leaves the molecule
    // record at the converged point.
    const double step = (c - previous) * 0.5 / p.vmax;
    previous = c;
    for (int i = 0; i < n; ++i) mol->coords[i] += step * p.v[i];
    out_print_molecule(mol->z, mol->coords, mol->natom, 0);
    char tag[16];
    std::snprintf(tag, sizeof tag, "MOL%02d>", k);
    out_write_molecule_group(stdout, mol, tag, 0);
  }
}

} // namespace

void path_press_task() {
  PressSettings p;
  molecule_rec* mol = nullptr;
  // The master's steps run while the others wait: a stop in them ends
  // every process.
  run_master_only([&] {
    // The molecule must be loaded first, because read_press sizes the direction by its atom count.
    mol = mol_load(0, rec::Molecule);
    p = read_press(mol);
  });
  // Every process needs the same loop bound, since all of them take part in each evaluation.
  message(&p.steps, 1, MSG_INT, 0, 'b');
  int converged = 0;
  for (int it = 0; it < p.steps; ++it) {
    opt_job_evaluate(1);
    run_master_only([&] { converged = press_step(p, mol, it); });
    // Sharing the flag makes all processes leave the loop after the same number of evaluations.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  run_master_only([&] {
    if (converged) further_geometries(p, mol);
    if (!converged && p.steps > 0) {
      std::printf("\n the press search is not converged in %d steps: the target energy is not"
                  " reached;\n raise `$press steps=`\n", p.steps);
      opt_note_unconverged_search();
    }
    mem(mol, 0, -1);
    std::fflush(stdout);
  });
}

const InpGroupTable inp_table_press = inp_group_table("press", "press", "PRESS", kPressKeys);

} // namespace talvero
