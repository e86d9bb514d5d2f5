// Two-spinor nuclear potential and its gradient in the frame of the
// two-spinor fitted Coulomb drivers: row atoms dealt i mod nproc, pair
// blocks (j, i), j <= i; the nuclei's Hermite potentials are contracted into
// (or traced with) two complex components per pair, large and small.
#include "integrals/one_electron/spinor_potential.hpp"

#include "integrals/coulomb_fit/fit_coulomb_spinor.hpp"
#include "integrals/coulomb_fit/fit_driver_frame.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "integrals/pairs/potential_spinor.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>

namespace talvero {

namespace {
using i64 = std::int64_t;
}

void int1e_spinor_potential(double* H, const basis_rec* basis, const molecule_rec* mol,
                            double thr) {
  timer_op("One-Electron Integrals", '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = basis->natom, nbf = basis->nf;
  const i64 A = basis->nf_max;
  const int* first = basis->atom_first;
  const double* coords = basis->coords;

  // Two strips of 2 nbf x 2 A complex numbers, 8 nbf A doubles each, then room for two 2 A x 2 A
  // complex pair blocks. nf_max must not be smaller than the function count of any atom, or a pair
  // block would overrun.
  double* strip = mem_take_doubles(16 * nbf * A + 16 * A * A + 1);
  double* spare = strip + 8 * nbf * A;
  double* block = spare + 8 * nbf * A;

  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    vec_fill(strip, 8 * i64{f1} * ni, 0.0);
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, basis->sets[j],
                             basis->sets[i], thr, 2, 1, 0, j - i);
      if (npairs == 0) continue;
      // The potentials of all nuclei go into the same pair records first, so the costly step to
      // basis functions runs once per atom pair and not once per nucleus.
      for (int a = 0; a < mol->natom; ++a)
        int1e_potential_kernel(pairs, mol->coords + 3 * a, mol->nuc_exponent + a,
                               mol->charge + a, npairs, 1, 0);
      gint_prim_2c_spinor(pairs, npairs, coords + 3 * j, coords + 3 * i, basis->sets[j],
                          basis->sets[i], block, 1);
      mem(pairs, 0, -1);
      const i64 size = 4 * i64{nj} * ni;
      // The small component lies 2 size doubles after the large one: with nj = 3 and ni = 5, size
      // is 60 complex elements and it starts at double 120. Only the first block, now V_large + W
      // / 4, goes on into the strip.
      vec_caxpy(block, block + 2 * size, static_cast<int>(size), 0.25, 0.0);
      mat_cblock_copy(strip, block, 2 * f1, 2 * ni, 1, 2 * g0, 0, 2 * nj, 2 * ni, 0);
    }
    // Reached for an atom without functions too, since ni > 0 is tested in the inner loop and does
    // not skip the row.
    spinor_frame_add_strips(H, strip, spare, first, natom, nbf, 1, i);
  }
  mem(mark, 0, -1);
  timer_op("One-Electron Integrals", '+');
}

void int1e_spinor_potential_grad(double* grad, const double* D, const basis_rec* basis,
                                 const molecule_rec* mol, double thr) {
  timer_op("One-Electron Gradient", '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = basis->natom, nbf = basis->nf;
  const i64 A = basis->nf_max;
  const int* first = basis->atom_first;
  const double* coords = basis->coords;

  double* strip = mem_take_doubles(8 * nbf * A + 16 * A * A + 1);
  double* block = strip + 8 * nbf * A;
  double* g = fit_frame_take_result(grad, 3 * natom);

  for (int i = run_state.rank; i < natom; i += run_state.nproc) {
    spinor_frame_row_strips(D, strip, first, natom, nbf, 1, i);
    const int f1 = first[i + 1], ni = first[i + 1] - first[i];
    for (int j = 0; j <= i && ni > 0; ++j) {
      const int g0 = first[j], nj = first[j + 1] - first[j];
      if (nj == 0) continue;
      const i64 size = 4 * i64{nj} * ni;
      mat_cblock_copy(strip, block, 2 * f1, 2 * ni, 1, 2 * g0, 0, 2 * nj, 2 * ni, 1);
      // Both components are traced with the same density, so it is duplicated and the factor 1/4
      // of W is put on the second copy. Blocks with j < i also stand for their Hermitian mirror,
      // which has the same real trace: the weights are 2 and 0.5 there, 1 and 0.25 on the
      // diagonal.
      vec_copy(block + 2 * size, block, 2 * size);
      vec_scale(block + 2 * size, 2 * size, 0.25);
      if (j != i) vec_scale(block, 4 * size, 2.0);
      prim_pair_rec* pairs = nullptr;
      int npairs = 0;
      gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, basis->sets[j],
                             basis->sets[i], thr, 3, 6, 0, j - i);
      if (npairs == 0) continue;
      // The reverse of the matrix build: the density is folded into the pair records once, and
      // each nucleus is then evaluated against them.
      gint_prim_1e_stl_spinor_grad(pairs, npairs, coords + 3 * j, coords + 3 * i, basis->sets[j],
                                   basis->sets[i], block, 1);
      for (int a = 0; a < mol->natom; ++a) {
        if (mol->charge[a] == 0.0) continue;
        double v[6];
        int1e_potential_grad_kernel(v, mol->coords + 3 * a, pairs, npairs, 6,
                                    mol->nuc_exponent[a], -mol->charge[a]);
        for (int x = 0; x < 3; ++x) {
          g[3 * j + x] += v[x];
          g[3 * i + x] += v[3 + x];
          // Moving both centres and the nucleus together changes nothing, so the nucleus takes
          // minus the sum: 0.3 and -0.1 on the centres give it -0.2. This also holds when a equals
          // i or j. Atoms must be numbered alike in the basis and molecule records, as g is
          // indexed by both.
          g[3 * a + x] -= v[x] + v[3 + x];
        }
      }
      mem(pairs, 0, -1);
    }
  }
  fit_frame_sum_result(g, 3 * natom);
  mem(mark, 0, -1);
  timer_op("One-Electron Gradient", '+');
}

} // namespace talvero
