// ISOGRID task driver: reads `isogrid` twice (settings, then the start
// positions), runs the optimisation and prints the result sections.
#include "analysis/density/isogrid_job.hpp"
#include "analysis/analysis_jobs.hpp"

#include "analysis/density/isogrid.hpp"
#include "methods/method_table.hpp"
#include "molecule/molecule_record.hpp"
#include "analysis/record_names.hpp"
#include "molecule/record_names.hpp"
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

using i64 = std::int64_t;

// Adds the length factor s to the optimiser's settings. It stays out of isogrid_settings because
// the master uses it up when it scales the start positions, so it is not broadcast or passed on.
struct IsogridInput {
  isogrid_settings set;
  double s = 1.0;
};

// The or_ texts promise what out-of-range values turn into, and plain code below keeps those
// promises: read_settings handles p, iter and m, read_positions handles e. Change a text and its
// code together.
constexpr InpKeySpec kIsogridKeys[] = {
    inp_real("d", 2)
        .in(inp_above_to(0, 1))
        .in(inp_at_most(1e6))
        .def("- (needed); 0")
        .means("isodensity value f (electrons per bohr^3) and the projection exponent a (0 or less:"
               " the plain density). A grid needs f: the default 0 places the surface at no"
               " distance the points reach"),
    inp_real("p")
        .in(inp_span(-100, 100))
        .or_(inp_above(100), "no grid")
        .def("-2")
        .means("exponent of the pair energy r^p; p >= 0 means that no grid is made"),
    inp_real("e")
        .in(inp_span(0, 1e3))
        .or_(inp_below(0), "no annealing, as 0")
        .def("0")
        .means("annealing temperature T; T <= 0 means no annealing"),
    inp_int("iter", 3)
        .in(inp_span(1, 1000000))
        .or_(inp_at_most(0), "1")
        .in(inp_span(0, 1000000))
        .or_(inp_below(0), "none, as 0")
        .def("256, 0, 0")
        .means("Newton steps per cycle (at least 1: the stage's projection gives the points their"
               " frames and curvatures); annealing steps per cycle (0 or less: no annealing);"
               " annealing cycles, each with its Newton stage, before the last Newton stage from"
               " the best points (0 or less: that stage alone)"),
    inp_int("n").in(inp_span(-1, 100000)).or_(inp_below(-1), "nothing, as -1").def("-1").means(
        "number of points; n < 1 means nothing is done"),
    inp_int("m")
        .in(inp_span(0, 100000))
        .or_(inp_below(0), "no symmetry, as 0")
        .def("0")
        .means("number of symmetry-unique points; 0 means no symmetry"),
    inp_real("r").sized("3 n").in(inp_span(-1e4, 1e4)).def("0").means(
        "start positions of the n points"),
    inp_real("c").sized("3 m").in(inp_span(-1e4, 1e4)).def("0").means(
        "start positions of the m unique points"),
    inp_real("s").in(inp_above_to(0, 1e4)).def("1").means(
        "factor applied to r and c (for example to turn angstrom into bohr)"),
};

// First reading: the settings without r and c.
void read_settings(IsogridInput& in) {
  isogrid_settings& t = in.set;
  // Without an n in the input the count stays at -1 instead of the struct's 0, and the task
  // returns it as "nothing done".
  t.n = -1;
  const int rc = inp_read_group(stdin, inp_table_isogrid,
                                {{"d", t.fa},
                                 {"p", &t.p},
                                 {"e", &t.T},
                                 {"iter", t.iter},
                                 {"n", &t.n},
                                 {"m", &t.m},
                                 {"s", &in.s}});
  if (rc != 0) run_abort();
  // A non-negative exponent cancels the grid by way of n, which also switches off the check on d
  // below: an input with p=0 and no d is accepted.
  if (t.p >= 0.0) t.n = -1;
  // A Newton stage takes one step at least (its projection gives the
  // points their frames); fewer annealing steps or cycles are none, and a
  // negative m no symmetry.
  t.iter[0] = std::max(t.iter[0], 1);
  // For example iter=0,-3,-1 becomes 1,0,0.
  t.iter[1] = std::max(t.iter[1], 0);
  t.iter[2] = std::max(t.iter[2], 0);
  t.m = std::max(t.m, 0);
  // Written as a negated comparison so that a NaN is refused along with zero and negative values.
  // The square root in read_positions relies on this check.
  if (t.n >= 1 && !(t.fa[0] > 0.0)) {
    std::printf("\n ISOGRID needs the isodensity value of its surface: `$isogrid d=` (electrons"
                " per bohr^3, 0.001 for instance)\n");
    run_abort();
  }
}

// Second reading: the start positions r (n points) and c (m points),
// unscaled.
void read_point_lists(IsogridInput& in, std::vector<double>& r, std::vector<double>& c) {
  // Needs n >= 1, which both callers test first: a count of -1 would wrap to a huge size in the
  // unsigned arithmetic. The arrays r and c can be read only now because their lengths, 3n and 3m,
  // come from the first reading. The extra element keeps data() pointing at real storage when m is
  // 0.
  isogrid_settings& t = in.set;
  r.assign(3 * static_cast<std::size_t>(t.n) + 1, 0.0);
  c.assign(3 * static_cast<std::size_t>(t.m) + 1, 0.0);
  in.s = 1.0;
  const int rc = inp_read_group(stdin, inp_table_isogrid,
                                {{"r", r.data(), 3 * t.n}, {"c", c.data(), 3 * t.m}, {"s", &in.s}});
  if (rc != 0) run_abort();
}

// The start positions, scaled by s, into the records.
void read_positions(IsogridInput& in) {
  isogrid_settings& t = in.set;
  std::vector<double> r, c;
  read_point_lists(in, r, c);
  for (double& v : r) v *= in.s;
  for (double& v : c) v *= in.s;
  // Without electrons the surface value is handed on as its square root, for example 0.0016 as
  // 0.04. prop_isogrid_task squares it again before printing, so the two places must change
  // together.
  if (!t.electron) t.fa[0] = std::sqrt(t.fa[0]);
  // Annealing needs both a positive temperature and at least one step. With T=0, iter=256,50,4
  // becomes 256,0,0; with T=0.5, iter=256,0,4 loses its cycles too, since they would have no steps
  // to run.
  if (t.T <= 0.0)
    t.iter[1] = t.iter[2] = 0;
  else if (t.iter[1] <= 0)
    t.iter[2] = 0;
  // Room for 14 doubles per point, though only the 3 coordinates are filled here: with n=100,
  // 11200 bytes are allocated and 2400 written. The optimiser puts positions, frames and
  // curvatures in the same record.
  rec_alloc(rec::iso_r, 112 * static_cast<i64>(t.n));
  rec_write(rec::iso_r, 0, r.data(), 24 * static_cast<i64>(t.n));
  // The 8 spare bytes keep the record from having zero length when m is 0.
  rec_alloc(rec::iso_c, 24 * static_cast<i64>(t.m) + 8);
  rec_write(rec::iso_c, 0, c.data(), 24 * static_cast<i64>(t.m));
}

// The format must take one string and then three doubles; it is passed as a variable, so a
// mismatch is easily missed.
void line3(const char* tag, const char* format, const double* x) {
  std::printf(format, tag, x[0], x[1], x[2]);
}

} // namespace

// Runs both readings and drops the results, so input errors stop the run without any record being
// written or any point being moved.
void prop_check_isogrid_input() {
  IsogridInput in;
  read_settings(in);
  std::vector<double> r, c;
  if (in.set.n >= 1) read_point_lists(in, r, c);
}

int prop_isogrid_task() {
  IsogridInput in;
  isogrid_settings& t = in.set;
  // The master reads while the others wait: its stops end every process.
  run_master_only([&] {
    // One byte longer than the 64 that are read, so the name stays terminated even when it fills
    // the record.
    char theory[65] = {};
    rec_read(rec::theory, 0, theory, 64);
    const method_entry* e = method_find(theory);
    // A method that is not found counts as one with electrons.
    t.electron = e && e->no_electrons ? 0 : 1;
    read_settings(in);
  });
  // Only the master has read n, so it is shared before the test: every process must take the same
  // branch, or some would wait in the later broadcasts.
  message(&t.n, 1, MSG_INT, 0, 'b');
  if (t.n < 1) return t.n;
  run_master_only([&] { read_positions(in); });
  // Packed after read_positions, so the others receive the adjusted fa and iter. The threshold is
  // not sent: no input key sets it, and each process holds the same default.
  double d[5] = {t.fa[0], t.fa[1], t.p, t.T, t.tolerance};
  int k[5] = {t.electron, t.m, t.iter[0], t.iter[1], t.iter[2]};
  message(d, 5, MSG_DOUBLE, 0, 'b');
  message(k, 5, MSG_INT, 0, 'b');
  t.fa[0] = d[0];
  t.fa[1] = d[1];
  t.p = d[2];
  t.T = d[3];
  t.tolerance = d[4];
  t.electron = k[0];
  t.m = k[1];
  for (int i = 0; i < 3; ++i) t.iter[i] = k[2 + i];
  // The electron density comes from the basis and the density record; the model density takes the
  // frep record in place of the basis and no density.
  prop_isogrid_optimise(rec::Molecule, t.electron ? rec::Basis.text : rec::frep.text,
                        t.electron ? rec::D : no_record, rec::iso_r, rec::iso_c, t);
  if (run_state.master) {
    if (!t.electron) t.fa[0] *= t.fa[0];
    prop_isogrid_write(rec::Molecule, rec::Energy, rec::iso_r, rec::iso_c, "ig>", "mg>", t.p, "m>",
                       t.fa, t.n, t.m);
    // The records were allocated on the master alone and are freed there, after the printing has
    // read them.
    rec_free(rec::iso_c);
    rec_free(rec::iso_r);
  }
  return t.n;
}

void prop_isogrid_write(const char* molecule, const char* energy, const char* points,
                        const char* unique, const char* tag, const char* point_tag, double p,
                        const char* molx_tag, const double* fa, int n, int m) {
  molecule_rec* mol = mol_load(0, molecule);
  double E = 0.0;
  rec_read(energy, 0, &E, 8);
  // One block holds positions, frames and curvatures in turn: for n=10 the frames start at element
  // 30 and the curvatures at 120, 140 in all.
  std::vector<double> v(14 * static_cast<std::size_t>(n) + 1), c(3 * static_cast<std::size_t>(m) + 1);
  rec_read(points, 0, v.data(), 112 * static_cast<i64>(n));
  if (m > 0) rec_read(unique, 0, c.data(), 24 * static_cast<i64>(m));
  const double* x = v.data();
  const double* F = x + 3 * static_cast<i64>(n);
  const double* K = F + 9 * static_cast<i64>(n);
  const char* pos = "%s %12.8lf %12.8lf %12.8lf\n";

  // This section uses the input's own keys. The positions are already scaled and no s is printed,
  // so reading it back applies the factor 1.
  std::printf("%s$isogrid\n", tag);
  std::printf("%s d=%12.10lf", tag, fa[0]);
  if (fa[1] != 0.0) std::printf(",%12.10lf", fa[1]);
  std::printf("\n%s p=%11.8lf\n%s n=%d\n%s r=\n", tag, p, tag, n, tag);
  for (int i = 0; i < n; ++i) line3(tag, pos, x + 3 * static_cast<i64>(i));
  if (m > 0) {
    std::printf("%s m=%d\n%s c=\n", tag, m, tag);
    for (int i = 0; i < m; ++i) line3(tag, pos, c.data() + 3 * static_cast<i64>(i));
  }
  std::printf("%s$end\n%s\n", tag, tag);

  std::printf("%s %2d %3d\n", point_tag, mol->natom, n);
  for (int a = 0; a < mol->natom; ++a) {
    const double* R = mol->coords + 3 * static_cast<i64>(a);
    std::printf("%s%3d %12.8lf %12.8lf %12.8lf\n", point_tag, mol->z[a], R[0], R[1], R[2]);
  }
  // Four lines per point: position, t1 with its curvature k1, t2 with k2, then the normal.
  for (int i = 0; i < n; ++i) {
    const double* Fi = F + 9 * static_cast<i64>(i);
    const double* Ki = K + 2 * static_cast<i64>(i);
    line3(point_tag, "%s%12.8lf %12.8lf %12.8lf\n", x + 3 * static_cast<i64>(i));
    for (int a = 0; a < 2; ++a)
      std::printf("%s%12.8lf %12.8lf %12.8lf  %11.8lf\n", point_tag, Fi[3 * a], Fi[3 * a + 1],
                  Fi[3 * a + 2], Ki[a]);
    line3(point_tag, "%s%12.8lf %12.8lf %12.8lf\n", Fi + 6);
  }

  // Here N counts the atoms and M the grid points; the z list further down holds the surface
  // normals, not coordinates.
  std::printf("%s$molx\n%s E=%13.10lf\n%s N=%d M=%d\n%s q=\n", molx_tag, molx_tag, E, molx_tag,
              mol->natom, n, molx_tag);
  for (int a = 0; a < mol->natom; ++a) std::printf("%s %3d\n", molx_tag, mol->z[a]);
  std::printf("%s r=\n", molx_tag);
  for (int a = 0; a < mol->natom; ++a) line3(molx_tag, pos, mol->coords + 3 * static_cast<i64>(a));
  std::printf("%s x=\n", molx_tag);
  for (int i = 0; i < n; ++i) line3(molx_tag, pos, x + 3 * static_cast<i64>(i));
  std::printf("%s z=\n", molx_tag);
  for (int i = 0; i < n; ++i)
    line3(molx_tag, "%s %11.8lf %11.8lf %11.8lf\n", F + 9 * static_cast<i64>(i) + 6);
  std::printf("%s$end\n", molx_tag);
  std::fflush(stdout);
  mem(mol, 0, -1);
}

// The readers above use this table before its definition, through an earlier declaration.
const InpGroupTable inp_table_isogrid = inp_group_table("isogrid", "isogrid", "ISOGRID", kIsogridKeys);

} // namespace talvero
