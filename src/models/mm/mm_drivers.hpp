// The drivers of the polarisable MM force field: theory MM on every process
// (energy, gradient, dipole) and theory MM_1 on one process (also the
// Hessian, the dipole derivatives, the polarisability, potentials at points
// with a charge refit, and the site report), and the theory entry that
// loads the molecule and the parameter record and stores the results.
#pragma once

#include "models/mm/mm_driver_setup.hpp"
#include "models/mm/mm_params.hpp"

namespace talvero {

// Theory MM, collective. On return the master holds the total energy, the
// gradient (3N) and the dipole (charges, permanent and induced moments);
// the other processes hold partial sums. Every process gets the sum of the
// atoms' charges when charge_sum is given.
void mm_driver_mm(double* energy, double* dipole, double* gradient, const mm_molecule_view& m,
                  mmdata_rec* record,
                  double* charge_sum = nullptr);

// Optional outputs and inputs of theory MM_1 (null: not asked for). Every
// output given is overwritten.
struct mm_driver_mm1_io {
  double* energy = nullptr;         // required
  double* dipole = nullptr;         // 3
  double* gradient = nullptr;       // 3N
  double* polarisability = nullptr; // packed 3 x 3 (xx, xy, yy, xz, yz, zz) of d2E/df2
  double* dipole_x = nullptr;       // 3N x 3: d dipole_c / d x_k at 3k + c
  double* hessian = nullptr;        // packed 3N x 3N; switches on every derivative matrix
  double* dispersion_sum = nullptr; // -sum_i c6_i (q_i - cq_i)
  double* potentials = nullptr;     // g values at the points
  const double* target = nullptr;   // g target potentials of the charge refit
  const double* weights = nullptr;  // g weights of the refit
  const double* points = nullptr;   // 3g
  double* equalised = nullptr;      // N equalised charges of the integer model
  double* charge_sum = nullptr;     // the sum of the atoms' charges
  const double* field = nullptr;    // uniform external field (3)
  int total_charge = 0;
  int g = 0;
  int report = 0; // nonzero: print the site report
};
void mm_driver_mm1(const mm_driver_mm1_io& io, const mm_molecule_view& m, mmdata_rec* record);

// Prints analytic against central-difference first and second derivatives
// of the MM_1 energy over the 3N coordinates and the 3 field components
// (step 1e-4), then "gmax=" and "hmax=".
void mm_fd_check(const double* field, const mm_molecule_view& m, mmdata_rec* record,
                 int total_charge);

// The theory entry: variant 0 theory MM_1 (master alone), 1 theory MM
// (every process); mode < 0 (MM_1: the check above), 0 energy, 1 gradient,
// 2 Hessian (MM_1 only). Writes "Energy", "Dipole", "Gradient" and, for
// MM_1, "Hessian" and "DipoleX" (empty below mode 2).
void mm_evaluate(int mode, int variant);

} // namespace talvero
