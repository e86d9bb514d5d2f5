// Density and field gradients at the nuclei from the potential of the
// electrons minus that of the other nuclei, V = phi_el - sum_B Z_B/r_B, and
// its derivatives: the density is -lap V / 4 pi (Poisson), the field-gradient
// tensor the traceless part of the second derivatives. The ten values per
// nucleus: V; V_x, V_y, V_z; V_xx, V_yy, V_zz, V_xy, V_xz, V_yz.
#include "properties/nuclear_density_efg.hpp"

#include "integrals/one_electron/density_potential.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "properties/electrostatic_potential.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr double kFourPi = 12.566370614359172;
constexpr int kValues = 10;  // V; V_x, V_y, V_z; V_xx, V_yy, V_zz, V_xy, V_xz, V_yz

// Master: D = D_alpha + D_beta (mode >= 0) or D_alpha - D_beta.
void read_density(double* D, const char* alpha, const char* beta, int mode, i64 nn) {
  double* Db = mem_take_doubles(nn);
  rec_read(alpha, 0, D, nn * 8);
  rec_read(beta, 0, Db, nn * 8);
  const double s = mode < 0 ? -1.0 : 1.0;
  for (i64 i = 0; i < nn; ++i) D[i] += s * Db[i];
  mem(Db, 0, -1);
}

void print_report(const double* V, const molecule_rec* mol, int mode) {
  const int nat = mol->natom;
  std::printf("\n %s Density at the Nuclei:\n", mode >= 0 ? "Total" : "Spin");
  for (int k = 0; k < nat; ++k) {
    const double* v = V + kValues * k;
    std::printf(" %3d  %2s    %10.6lf\n", k + 1, mol_element_symbol(std::abs(mol->z[k])),
                -(v[4] + v[5] + v[6]) / kFourPi);
  }
  std::printf("\n Electric Field Gradient Tensors:\n");
  for (int k = 0; k < nat; ++k) {
    const double* v = V + kValues * k;
    // Packed xx, xy, yy, xz, yz, zz.
    const double Q[6] = {(2.0 * v[4] - v[5] - v[6]) / 3.0, v[7], (2.0 * v[5] - v[6] - v[4]) / 3.0,
                         v[8], v[9], (2.0 * v[6] - v[4] - v[5]) / 3.0};
    double A[6], axes[9], w[3];
    for (int i = 0; i < 6; ++i) A[i] = Q[i];
    eig_jacobi(A, axes, w, 3, 0);
    std::printf(" atom %3d %3s:                     eigenvalues: %10.6lf %10.6lf %10.6lf\n", k + 1,
                mol_element_symbol(std::abs(mol->z[k])), w[0], w[1], w[2]);
    std::printf(" %10.6lf                           axes (x): %10.6lf %10.6lf %10.6lf\n", Q[0],
                axes[0], axes[3], axes[6]);
    std::printf(" %10.6lf %10.6lf                axes (y): %10.6lf %10.6lf %10.6lf\n", Q[1], Q[2],
                axes[1], axes[4], axes[7]);
    std::printf(" %10.6lf %10.6lf %10.6lf     axes (z): %10.6lf %10.6lf %10.6lf\n", Q[3], Q[4],
                Q[5], axes[2], axes[5], axes[8]);
  }
  std::printf("\n");
  std::fflush(stdout);
}

} // namespace

void prop_nuclear_density_efg(const char* molecule, const char* basis_name, const char* alpha,
                              const char* beta, int mode, int four) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int nat = mol->natom;
  const i64 nn = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  double* V = mem_take_doubles_master(static_cast<i64>(kValues) * nat + 1);
  double* D = mem_take_doubles_master(nn + 1);
  if (run_state.master) {
    read_density(D, alpha, beta, mode, nn);
    for (i64 i = 0; i < static_cast<i64>(kValues) * nat; ++i) V[i] = 0.0;
    if (mode > 0)
      prop_nuclear_potential_at_points(V, mol->coords, mol->coords, mol->charge, 2, nat, nat);
  }
  if (four != 0)
    int1e_density_potential_at_nuclei_rel(mol, basis, D, V, 2);
  else
    int1e_density_potential_at_nuclei(mol, basis, D, V, 2);
  if (run_state.master) print_report(V, mol, mode);
  mem(mol, 0, -1);
}

} // namespace talvero
