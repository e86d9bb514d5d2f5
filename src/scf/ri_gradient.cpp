// RI gradient contractions: load the molecule and bases, read the inputs
// and the gradient on the master, let the engine add its term, write the
// gradient back.
#include "scf/ri_gradient.hpp"

#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/local_fit/local_fit_derivatives.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimer = "Coulomb-type Gradient";
constexpr double kOverlapNeglect = 0x1p-64; // 5.421010862427522e-20

} // namespace

// Read, add, write back: the master loads one packed matrix and the gradient so far, the engine
// adds its term to g, and the whole gradient goes back to its record. The molecule and fit basis
// are loaded before the master-only block because natom and nfit set the sizes.
void ri_metric_gradient(const char* matrix_rec, const char* gradient_rec, const char* molecule_name,
                        const char* fit_basis_name, int block, int kind, double x) {
  timer_op(kTimer, '0');
  timer_op(kTimer, '-');
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* fit = bas_load(1, fit_basis_name, mol);
  const int natom = mol->natom, nfit = fit->nf;
  const i64 packed = static_cast<i64>(nfit) * (nfit + 1) / 2;
  double* W = mem_take_doubles_master(packed + 3 * static_cast<i64>(natom));
  // The gradient sits right behind the matrix in the same allocation, so giving back W releases
  // both. Other processes pass a null g to the engine.
  double* g = run_state.master ? W + packed : nullptr;
  if (run_state.master) {
    // The record holds packed matrices back to back, and block picks one. With nfit = 100 a matrix
    // has 5050 doubles, so block 2 starts at byte 80800.
    rec_read(matrix_rec, 8 * packed * block, W, 8 * packed);
    // The scale of the matrices of kinds 2, 3 and 4, as they were built.
    if (kind >= 2 && kind <= 4) {
      // With kind 3 and x = 0.5 the divisor is 6 * 0.125 = 0.75. These kinds need a nonzero x,
      // since it is divided by.
      const double factorial = kind == 2 ? 2.0 : kind == 3 ? 6.0 : 24.0;
      vec_scale(W, packed, 1.0 / (factorial * x * x * x));
    }
    rec_read(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  }
  // The sign of x selects the integrals: negative means overlap, while zero and positive values go
  // to the fit-metric engine, where kinds of 0 and below are all passed as -1.
  if (x < 0.0)
    int1e_overlap_grad(g, W, fit, kOverlapNeglect);
  else
    int2e_coulomb_fit_grad_fitmat(g, W, fit, kind <= 0 ? -1 : kind, x);
  if (run_state.master) rec_write(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  mem_give_master(W);
  mem(mol, 0, -1);
  timer_op(kTimer, '+');
}

// Takes c densities and their c fit vectors in one engine call, and adds to the gradient already
// in the record.
void ri_coulomb_gradient_direct(const char* fitvec_rec, const char* density_rec,
                                const char* gradient_rec, const char* molecule_name,
                                const char* orbital_basis_name, const char* fit_basis_name,
                                double thr, int c, int relativistic) {
  // Tested before anything is loaded or the gradient record is touched.
  if (relativistic != 0)
    run_not_available("relativistic fitted Coulomb gradient (int2e_coulomb_fit_grad_rel)");
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* orbital = bas_load(1, orbital_basis_name, mol);
  basis_rec* fit = bas_load(1, fit_basis_name, mol);
  const int natom = mol->natom, nbf = orbital->nf, nfit = fit->nf;
  const i64 packed = static_cast<i64>(nbf) * (nbf + 1) / 2;
  // One allocation in the order densities, fit vectors, gradient. For nbf = 10, nfit = 30, c = 2
  // and natom = 3 it has 110 + 60 + 9 = 179 doubles, with v at 110 and g at 170.
  double* D = mem_take_doubles_master(c * packed + static_cast<i64>(c) * nfit + 3 * natom);
  double* v = run_state.master ? D + c * packed : nullptr;
  double* g = run_state.master ? v + static_cast<i64>(c) * nfit : nullptr;
  if (run_state.master) {
    rec_read(density_rec, 0, D, 8 * c * packed);
    rec_read(fitvec_rec, 0, v, 8 * static_cast<i64>(c) * nfit);
    rec_read(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  }
  int2e_coulomb_fit_grad(g, D, v, orbital, fit, c, 0.0, thr);
  if (run_state.master) rec_write(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  mem_give_master(D);
  mem(mol, 0, -1);
}

// The half-transformed and coefficient records go to the engine by name; only the atom and pair
// lists and the gradient are read here.
void ri_three_centre_derivative(const char* half_rec, const char* coef_rec,
                                const char* gradient_rec, const char* molecule_name,
                                const char* orbital_basis_name, const char* fit_basis_name,
                                double thr, const char* atom_rec, const char* pair_rec, int a,
                                int b, int dual) {
  timer_op(kTimer, '0');
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* orbital = bas_load(1, orbital_basis_name, mol);
  basis_rec* fit = bas_load(1, fit_basis_name, mol);
  const int natom = mol->natom;
  // Taken on every process, unlike the gradient: natom ints for Kpr, then natom * natom for Krr.
  // Three atoms need 12 ints, or 48 bytes.
  auto* lists = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(natom) + natom * natom), 1));
  int* Kpr = lists;
  int* Krr = lists + natom;
  double* g = mem_take_doubles_master(3 * static_cast<i64>(natom));
  if (run_state.master) {
    rec_read(atom_rec, 0, Kpr, 4 * static_cast<i64>(natom));
    rec_read(pair_rec, 0, Krr, 4 * static_cast<i64>(natom) * natom);
    rec_read(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  }
  // Only the master has read the lists, so both must be broadcast before the engine call;
  // elsewhere their contents would be undefined.
  message(Krr, natom * natom, MSG_INT, 0, 'b');
  message(Kpr, natom, MSG_INT, 0, 'b');
  int2e_coulomb_fit_grad_halftrans(half_rec, coef_rec, orbital, fit, g, Kpr, thr, Krr, a, b, dual);
  if (run_state.master) rec_write(gradient_rec, 0, g, 8 * 3 * static_cast<i64>(natom));
  mem(mol, 0, -1);
  timer_op(kTimer, 'r');
}

} // namespace talvero
