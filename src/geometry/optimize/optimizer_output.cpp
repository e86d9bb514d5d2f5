/*
 * Writes the optimisers' progress and final structure to standard output, and ends the run on a
 * non-finite value. The molecule is only read: coordinates stay in bohr and are scaled as they are
 * printed. The converged report passes its energy as the title of the xyz block.
 */
#include "geometry/optimize/optimizer_output.hpp"

#include "molecule/elements.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {
constexpr double kAngstromPerBohr = 0.529177249;
} // namespace

void opt_print_progress_line(int step, double energy, double change, double gmax, double dmax,
                             double radius) {
  std::printf(" Step %4d: E = %18.10lf  dE = %14.10lf  max|g| = %11.9lf  max|d| = %11.9lf"
              "  trust = %9.6lf\n",
              step + 1, energy, change, gmax, dmax, radius);
}

void opt_require_finite(const double* x, std::int64_t n, const char* what) {
  for (std::int64_t k = 0; k < n; ++k) {
    // NaN and both infinities fail; n = 0 passes silently.
    if (std::isfinite(x[k])) continue;
    std::printf("\n %s is not a finite number (entry %lld of %lld): the run stops with no result\n",
                what, static_cast<long long>(k + 1), static_cast<long long>(n));
    // Flushed first, since an abort may discard buffered output.
    std::fflush(stdout);
    run_abort();
  }
}

void opt_write_xyz_block(const molecule_rec* mol, const char* tag, const char* title) {
  std::printf("%s %d\n%s %s\n", tag, mol->natom, tag, title);
  for (int i = 0; i < mol->natom; ++i) {
    const double* x = mol->coords + 3 * i;
    // The sign of z is dropped, so -8 prints as O; 0 or a number beyond the table prints X,
    // keeping one line per atom.
    const int z = mol->z[i] < 0 ? -mol->z[i] : mol->z[i];
    const char* symbol = z >= 1 && z <= MOL_MAX_ELEMENT ? mol_element_symbol(z) : "X";
    std::printf("%s %-3s %15.10lf %15.10lf %15.10lf\n", tag, symbol, x[0] * kAngstromPerBohr,
                x[1] * kAngstromPerBohr, x[2] * kAngstromPerBohr);
  }
}

void opt_print_converged(const molecule_rec* mol, int steps, double energy) {
  // Printed without adding one, unlike the progress line: callers pass a count.
  std::printf(" OPTIMIZATION CONVERGED in %d steps!\n", steps);
  out_write_molecule_group(stdout, mol, "MOL>", 0);
  std::printf("MOL> Energy = %17.10lf\n", energy);
  char title[64];
  std::snprintf(title, sizeof title, "E = %.10lf", energy);
  opt_write_xyz_block(mol, "xyz>", title);
}

} // namespace talvero
