// Electrostatic potential at points: the nuclear part on the master, the
// electronic part by the collective integral routine, the sum negated so
// that the electrons count negative; the charge fit and the Gauss-law charge
// of the potential map.
#include "properties/electrostatic_potential.hpp"
#include "properties/property_jobs.hpp"

#include "analysis/charges/point_charge_fit.hpp"
#include "analysis/density/isodensity.hpp"
#include "integrals/one_electron/density_potential.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "report/result_writers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Evaluates the molecular potential on a set of points and turns it into atomic charges, or adds
// outside point charges to a one-electron matrix. The nuclear sum is kept as the potential energy
// U of an electron, negative near nuclei; the integral routine adds the electrons on top, and a
// final negation gives the electrostatic potential. Data pass between steps through named records
// that only the master reads and writes, while the integral calls are entered by the whole group.
// The map task runs surface, potential and report in that order, each step reading the records of
// the one before.
constexpr const char* kEspTimer = "electrostatic potential";
constexpr double kFourPi = 12.566370614359172;

void start_timer(int n) {
  timer_op(kEspTimer, '0');
  timer_op(kEspTimer, '-');
  if (run_state.master) std::printf("\n Electrostatic Potential: N=%d\n", n);
}

void stop_timer() {
  timer_op(kEspTimer, '+');
  timer_op(kEspTimer, 'r');
}

// Offsets and lengths of rec_read are in bytes, hence the factors of 8. A count of 0 or less gives
// an empty vector and leaves the record untouched.
std::vector<double> read_doubles(const char* name, i64 n, i64 first = 0) {
  std::vector<double> v(static_cast<std::size_t>(n > 0 ? n : 0));
  if (n > 0) rec_read(name, 8 * first, v.data(), 8 * n);
  return v;
}

// Task POTENTIAL: the surface of the point charges. The isodensity value
// and the Gaussian exponent as in the SCF's group, and the point count.
constexpr InpKeySpec kEspmapPotentialKeys[] = {
    kEspmapSurfaceKey,
    inp_int("n").in(inp_span(0, 5810)).def("302").means(
        "the number of surface points: the point count of a Lebedev rule"),
};

} // namespace

// Adds to out, so the caller has to clear it first. For Z = 1 and d = (2, 0, 0) the block gains U
// = -0.5, dU/dx = 0.25, d2U/dx2 = -0.25 and d2U/dy2 = d2U/dz2 = 0.125.
void prop_nuclear_potential_at_points(double* out, const double* points, const double* coords,
                                      const double* charges, int level, int n, int natom) {
  // Doubles per point; a level above 2 behaves as 2.
  const int b = level <= 0 ? 1 : (level == 1 ? 4 : 10);
  for (int i = 0; i < n; ++i) {
    double* u = out + static_cast<i64>(b) * i;
    const double* p = points + 3 * static_cast<i64>(i);
    for (int a = 0; a < natom; ++a) {
      const double d[3] = {p[0] - coords[3 * a], p[1] - coords[3 * a + 1],
                           p[2] - coords[3 * a + 2]};
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      // Avoids dividing by zero for a point exactly on a nucleus; a point merely close to one
      // still counts in full.
      if (r2 == 0.0) continue;
      const double Z = charges[a];
      const double r = std::sqrt(r2);
      u[0] -= Z / r;
      if (level < 1) continue;
      const double s3 = Z / (r2 * r);
      // The derivative of -Z/r is +Z d/r^3, so the gradient is added while U and the second
      // derivatives are subtracted.
      for (int c = 0; c < 3; ++c) u[1 + c] += s3 * d[c];
      if (level < 2) continue;
      // Z/r^5. The three diagonal terms below sum to zero, as Laplace's equation demands away from
      // the nucleus.
      const double s = s3 / r2;
      const double xx = d[0] * d[0], yy = d[1] * d[1], zz = d[2] * d[2];
      u[4] -= (2.0 * xx - yy - zz) * s;
      u[5] -= (2.0 * yy - zz - xx) * s;
      u[6] -= (2.0 * zz - xx - yy) * s;
      u[7] -= 3.0 * d[0] * d[1] * s;
      u[8] -= 3.0 * d[0] * d[2] * s;
      u[9] -= 3.0 * d[1] * d[2] * s;
    }
  }
}

void prop_esp_at_points(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> density,
                        record_name<mixed_layout> points, record_name<double> output, int n, double threshold, int level,
                        int relativistic) {
  start_timer(n);
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* bas = bas_load(1, basis, mol);
  // Levels above 1 are cut to 1: this routine delivers at most the gradient, 4 doubles per point.
  const int L = level >= 1 ? 1 : 0;
  const int b = L == 1 ? 4 : 1;
  const i64 nn = n > 0 ? n : 0;
  std::vector<double> D, xyz, work;
  if (run_state.master) {
    D = read_doubles(density, static_cast<i64>(bas->nf) * (bas->nf + 1) / 2);
    xyz = read_doubles(points, 3 * nn);
    // Must start at zero, because both the nuclear and the electronic part are accumulated here.
    // Off the master the vectors stay empty.
    work.assign(static_cast<std::size_t>(b * nn), 0.0);
    prop_nuclear_potential_at_points(work.data(), xyz.data(), mol->coords, mol->charge, L, n,
                                     mol->natom);
  }
  int1e_density_potential_at_points(work.data(), xyz.data(), D.data(), bas, L, n, threshold,
                                    relativistic);
  if (run_state.master) {
    // Point-major blocks (U, dU/dx, dU/dy, dU/dz) become all potentials,
    // then the gradients point by point, each negated.
    std::vector<double> v(static_cast<std::size_t>(b * nn));
    for (i64 i = 0; i < nn; ++i) {
      // With n = 2 and b = 4, work[0] and work[4] go to v[0] and v[1], the gradient of point 1 to
      // v[2..4] and that of point 2 to v[5..7].
      v[i] = -work[b * i];
      for (int c = 0; c < b - 1; ++c) v[nn + 3 * i + c] = -work[b * i + 1 + c];
    }
    if (nn > 0) rec_write(output, 0, v.data(), 8 * b * nn);
  }
  mem(mol, 0, -1);
  stop_timer();
}

void prop_add_point_charges(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> matrix,
                            record_name<mixed_layout> points, record_name<double> charges, double* energy,
                            double threshold, int n, int relativistic) {
  start_timer(n);
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* bas = bas_load(1, basis, mol);
  const i64 nn = n > 0 ? n : 0;
  const i64 U = static_cast<i64>(bas->nf) * (bas->nf + 1) / 2;
  std::vector<double> H, xyz, q;
  if (run_state.master) {
    // The stored matrix is read first and written back below, so the integrals come on top of its
    // former contents.
    H = read_doubles(matrix, U);
    xyz = read_doubles(points, 3 * nn);
    q = read_doubles(charges, nn);
    std::vector<double> c(static_cast<std::size_t>(nn), 0.0);
    prop_nuclear_potential_at_points(c.data(), xyz.data(), mol->coords, mol->charge, 0, n,
                                     mol->natom);
    // c is minus the sum of Z/r, so subtracting q c adds q Z/r. For q = -0.5 at 2 bohr from Z = 8,
    // c = -4 and the energy changes by -2. The repulsion among the point charges themselves is not
    // included.
    for (i64 i = 0; i < nn; ++i) *energy -= q[i] * c[i];
  }
  int1e_point_charge_matrix(H.data(), q.data(), xyz.data(), bas, n, relativistic, threshold);
  if (run_state.master && U > 0) rec_write(matrix, 0, H.data(), 8 * U);
  mem(mol, 0, -1);
  stop_timer();
}

double prop_gauss_enclosed_charge(const double* gradient, const double* normals,
                                  const double* weights, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* g = gradient + 3 * static_cast<i64>(i);
    const double* u = normals + 3 * static_cast<i64>(i);
    s += weights[i] * (g[0] * u[0] + g[1] * u[1] + g[2] * u[2]);
  }
  // The outward field is minus the gradient, hence the sign. A unit charge at the centre of a unit
  // sphere has grad V . n = -1 and weights summing to 4 pi, which gives 1.
  return -(1.0 / kFourPi) * s;
}

void prop_esp_charge_report(const char* molecule, const char* points, const char* values, int n,
                            int print_charge) {
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, molecule);
  const i64 nn = n > 0 ? n : 0;
  // Seven doubles per point: 3n coordinates, n weights, 3n normals.
  const std::vector<double> rwg = read_doubles(points, 7 * nn);
  // Potentials first, gradients from offset n. The full 4n doubles are read even without
  // print_charge, so the values must come from a level 1 run.
  const std::vector<double> vg = read_doubles(values, 4 * nn);
  const double* xyz = rwg.data();
  const double* w = xyz + 3 * nn;
  const double* normals = w + nn;
  if (print_charge)
    std::printf("\n charge = %15.12lf\n",
                prop_gauss_enclosed_charge(vg.data() + nn, normals, w, n));
  // Residual in the first column, potential in the second.
  std::vector<double> rv(static_cast<std::size_t>(2 * nn));
  std::vector<double> q(static_cast<std::size_t>(mol->natom));
  prop_fit_point_charges(rv.data(), vg.data(), xyz, w, mol->coords, q.data(), n, mol->natom);
  for (i64 i = 0; i < nn; ++i) rv[nn + i] = vg[i];
  std::printf("v:\n");
  out_print_matrix(rv.data(), n, 2, 0);
  // The same geometry is written twice, first with the potential, then with the residual, which
  // fills the first n doubles of rv.
  out_write_atomic_coordinates(stdout, mol->z, mol->coords, xyz, vg.data(), mol->natom, n);
  out_write_atomic_coordinates(stdout, mol->z, mol->coords, xyz, rv.data(), mol->natom, n);
  std::fflush(stdout);
  mem(mol, 0, -1);
}

void prop_espmap_isodensity() {
  double d[2] = {1e-4, 0.0};
  int n = 302;
  if (run_state.master &&
      inp_read_group(stdin, inp_table_espmap_potential, {{"d", d}, {"n", &n}}) != 0)
    run_abort();
  // Only the master reads the input; n and d are broadcast before the test so that the ranks take
  // the same branch.
  message(&n, 1, MSG_INT, 0, 'b');
  message(d, 2, MSG_DOUBLE, 0, 'b');
  if (n < 0) {
    if (run_state.master) std::printf("\n espmap: n = %d?\n", n);
    run_abort();
  }
  prop_isodensity_surface(rec::Molecule, rec::Basis, rec::D, rec::iso_rwg, d, n, 1e-10, 1e-16, 0);
  // The charge report reads the gradient too (the enclosed charge is not
  // printed here, but the value record keeps one layout).
  if (run_state.master) rec_alloc(rec::iso_v, 32 * static_cast<i64>(n));
  prop_esp_at_points(rec::Molecule, rec::Basis, rec::D, rec::iso_rwg, rec::iso_v, n, 1e-16, 1, 0);
  if (run_state.master) out_write_esp_group(rec::iso_rwg, rec::iso_v, nullptr, n);
  prop_esp_charge_report(rec::Molecule, rec::iso_rwg, rec::iso_v, n, 0);
}

// The key names in this table have to match the names "d" and "n" bound to variables in the
// reading call above.
const InpGroupTable inp_table_espmap_potential = inp_group_table(
    "espmap", "espmap-potential", "task POTENTIAL (after the SCF's own reading)", kEspmapPotentialKeys);

} // namespace talvero
