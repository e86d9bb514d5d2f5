/*
 * Measures how far the fitted three-centre blocks lie from directly computed ones, printing the
 * reference and the deviation. The entry function runs the same comparison twice, at the caller's
 * positions and then at a reoriented copy with equal distances. A deviation that appears in only
 * one pass therefore points to the handling of orientation rather than of distance. The larger
 * result of the two passes is returned.
 */
#include "models/nddo_scf/three_centre_fock_check.hpp"

#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_scf/fitted_hamiltonian.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {
namespace {

double fock_check_distance(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// The four set pairs of the first and second atom and their fitted keys.
struct fock_check_sets {
  const char* name;
  int set_i, set_j;
};
// Entry k must describe the same set pair as keys[k] in fock_check_terms, because the loop uses
// one index for both.
constexpr fock_check_sets kFockCheckSets[4] = {{"oo", 0, 0}, {"vo", 1, 0}, {"ov", 0, 1}, {"vv", 1, 1}};

const nddo_triple_term_rec* fock_check_terms(const nddo_triple_rec& t, int k) {
  const nddo_triple_term_rec* keys[4] = {t.fooij, t.fvoij, t.fovij, t.fvvij};
  return keys[k];
}

// One geometry: positions, distances and the four compared blocks.
double fock_check_geometry(const double* Pi, const double* Pj, const double* Pk,
                      const nddo_three_centre_atoms& a, const nddo_triple_rec& triple) {
  std::printf("ri=%9.6lf,%9.6lf,%9.6lf\n", Pi[0], Pi[1], Pi[2]);
  std::printf("rj=%9.6lf,%9.6lf,%9.6lf\n", Pj[0], Pj[1], Pj[2]);
  std::printf("rk=%9.6lf,%9.6lf,%9.6lf\n", Pk[0], Pk[1], Pk[2]);
  std::printf("rij=%9.6lf rik=%9.6lf rjk=%9.6lf\n", fock_check_distance(Pi, Pj), fock_check_distance(Pi, Pk),
              fock_check_distance(Pj, Pk));
  double worst = 0.0;
  for (int k = 0; k < 4; ++k) {
    const fock_check_sets& sp = kFockCheckSets[k];
    const int la = sp.set_i ? a.ei->Lv : a.ei->L, lb = sp.set_j ? a.ej->Lv : a.ej->L;
    // A negative limit means an empty set; limits 1 and 2 give a 4 x 9 block. An empty block still
    // prints its heading and a zero maximum.
    const int rows = la >= 0 ? (la + 1) * (la + 1) : 0, cols = lb >= 0 ? (lb + 1) * (lb + 1) : 0;
    const std::int64_t size = static_cast<std::int64_t>(rows) * cols;
    MemDoubles ref(size), fit(size);
    double big = 0.0;
    if (size > 0) {
      nddo_threecentre_potential_block(ref.data(), Pi, Pj, Pk, a.ei, a.ej, 1.0, a.ek, sp.set_i,
                                       sp.set_j, 0);
      nddo_three_centre_block(fit.data(), Pi, Pj, Pk, fock_check_terms(triple, k), la, lb);
      for (std::int64_t e = 0; e < size; ++e) {
        // The difference replaces the fitted values in place, so the second matrix printed is
        // fitted minus direct.
        fit[e] -= ref[e];
        big = std::max(big, std::fabs(fit[e]));
      }
    }
    std::printf("F%s:\n", sp.name);
    if (size > 0) out_print_matrix(ref.data(), rows, cols, 0);
    std::printf("max(%s)=%12.10lf\n", sp.name, big);
    if (size > 0) out_print_matrix(fit.data(), rows, cols, 0);
    worst = std::max(worst, big);
  }
  return worst;
}

} // namespace

double nddo_three_centre_fock_test(const nddo_three_centre_atoms& atoms,
                                   const nddo_triple_rec& triple) {
  std::printf("(%d,%d;%d)\n", atoms.ei->Z, atoms.ej->Z, atoms.ek->Z);
  double worst = fock_check_geometry(atoms.Pi, atoms.Pj, atoms.Pk, atoms, triple);
  // The standard orientation: the pair on the z axis, the third atom in the
  // xz plane with x >= 0.
  const double R = fock_check_distance(atoms.Pi, atoms.Pj), Rik = fock_check_distance(atoms.Pi, atoms.Pk),
               Rjk = fock_check_distance(atoms.Pj, atoms.Pk);
  // Follows from Rjk^2 - Rik^2 = 2 R z, with R nonzero. For R = 4, Rik = 3, Rjk = 5: z = 2, q =
  // -0.5, rho2 = 12 * 0.75 = 9, so k lies at (3, 0, 2).
  const double z = (Rjk - Rik) * (Rik + Rjk) / (2.0 * R);
  const double q = (Rik - Rjk) / R;
  const double rho2 = ((Rik + Rjk) * (Rik + Rjk) - R * R) / 4.0 * (1.0 - q * q);
  // For collinear atoms rounding can leave rho2 slightly negative; the clamp keeps the root from
  // becoming NaN.
  const double rho = std::sqrt(std::max(rho2, 0.0));
  const double Pi[3] = {0.0, 0.0, 0.5 * R}, Pj[3] = {0.0, 0.0, -0.5 * R}, Pk[3] = {rho, 0.0, z};
  worst = std::max(worst, fock_check_geometry(Pi, Pj, Pk, atoms, triple));
  std::fflush(stdout);
  return worst;
}

} // namespace talvero
