// Integral stage drivers of the conventional path and the two-spinor
// one-electron stages; the two-spinor two-electron stages name their
// missing kernels.
#include "integrals/integral_stages.hpp"

#include "integrals/eri/eri_gradient_drivers.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "integrals/one_electron/spinor_potential.hpp"
#include "integrals/nuclear_repulsion.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/matrix_storage.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kOneElectron = "One-Electron Integrals";
constexpr const char* kEcpTimer = "ECP Integrals";

void master_print(const char* text) {
  if (!run_state.master) return;
  std::printf("%s", text);
  std::fflush(stdout);
}

// The per-atom exponents of the nuclei (zero: point nuclei), taken from the
// memory stack.
const double* nuclear_exponents(const molecule_rec* mol) {
  double* zeta = mem_take_doubles(mol->natom + 1);
  for (int a = 0; a < mol->natom; ++a)
    zeta[a] = mol->nuc_model != 0 ? mol->nuc_exponent[a] : 0.0;
  return zeta;
}

} // namespace

void gint_stage_stv_spinor(const char* molecule, const char* basis, const char* overlap,
                           const char* hamiltonian, const char* kinetic, double* enuc,
                           double threshold) {
  timer_op(kOneElectron, '0');
  master_print("\n S,T,V Integrals:\n");
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* b = bas_load(1, basis, mol);
  const i64 M = static_cast<i64>(b->nf) * (2 * b->nf + 1); // complex elements
  double* out = nullptr;
  if (run_state.master) {
    *enuc = gint_nuclear_repulsion(nullptr, nullptr, mol->coords, mol->charge, mol->natom);
    out = mem_take_doubles(2 * M + 1);
  }
  int1e_spinor_matrix(b, out, threshold);
  if (run_state.master) rec_write(overlap, 0, out, 16 * M);
  int1e_spinor_matrix2(b, out, threshold);
  if (run_state.master) rec_write(kinetic, 0, out, 16 * M);
  int1e_spinor_potential(out, b, mol, threshold);
  if (run_state.master) {
    rec_write(hamiltonian, 0, out, 16 * M);
    mem(out, 0, -1);
  }
  mem(mol, 0, -1);
  timer_op(kOneElectron, 'r');
}

void gint_stage_stv_spinor_grad(const char* molecule, const char* basis, const char* density,
                                const char* weighted_density, const char* gradient,
                                double threshold) {
  constexpr const char* kTimer = "One-Electron Gradient";
  timer_op(kTimer, '0');
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* b = bas_load(1, basis, mol);
  const i64 M = static_cast<i64>(b->nf) * (2 * b->nf + 1);
  const int N = mol->natom;
  double* g = nullptr;
  double* D = nullptr;
  if (run_state.master) {
    g = mem_take_doubles(3 * static_cast<i64>(N) + 2 * M + 1);
    D = g + 3 * N;
    gint_nuclear_repulsion(g, nullptr, mol->coords, mol->charge, N);
    rec_read(weighted_density, 0, D, 16 * M);
  }
  int1e_spinor_grad(g, D, b, threshold);
  if (run_state.master) rec_read(density, 0, D, 16 * M);
  int1e_spinor_grad2(g, D, b, threshold);
  int1e_spinor_potential_grad(g, D, b, mol, threshold);
  if (run_state.master) {
    rec_write(gradient, 0, g, 24 * static_cast<i64>(N));
    mem(g, 0, -1);
  }
  mem(mol, 0, -1);
  timer_op(kTimer, 'r');
}

void gint_stage_eri_spinor(const char*, const char*, const char*, const char*, double) {
  run_not_available("two-spinor four-index integrals (int2e_eri_dirac)");
}

void gint_stage_eri_spinor_grad(const char*, const char*, const char*, const char*, double) {
  run_not_available("two-spinor two-electron gradient (int2e_eri_dirac_grad)");
}

void gint_stage_coulomb3c_spinor(const char*, const char*, const char*, const char*, const char*,
                                 const char*, double, const char*, const char*, const char*) {
  run_not_available("two-spinor three-index integrals (int2e_coulomb3c_dirac)");
}

void gint_stage_projection_overlap(const char* molecule, const char* basis_a,
                                   const char* basis_b, const char* cross, const char* overlap_b,
                                   int relativistic, double threshold) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* A = bas_load(1, basis_a, mol);
  basis_rec* B = bas_load(1, basis_b, mol);
  timer_op(kOneElectron, '0');
  if (relativistic != 0) {
    // Metric-type overlaps S_LL + 1/2 T_SS; the builders time themselves.
    const i64 cross_size = static_cast<i64>(A->nf) * B->nf;
    const i64 packed = static_cast<i64>(B->nf) * (B->nf + 1) / 2;
    double* M = run_state.master ? mem_take_doubles(cross_size + packed + 1) : nullptr;
    int1e_overlap_rel_mixed(A, B, M, 1, threshold);
    int1e_overlap_rel(M ? M + cross_size : nullptr, B, 1, threshold);
    if (run_state.master) {
      rec_write(cross, 0, M, 8 * cross_size);
      rec_write(overlap_b, 0, M + cross_size, 8 * packed);
      mem(M, 0, -1);
    }
    mem(mol, 0, -1);
    return;
  }
  timer_op(kOneElectron, '-');
  if (run_state.master) {
    const int nA = A->nf, nB = B->nf;
    const i64 cross_size = static_cast<i64>(nA) * nB;
    double* M = mem_take_doubles(cross_size + static_cast<i64>(nB) * (nB + 1) / 2 + 1);
    double* Sb = M + cross_size;
    i64 largest = 1;
    for (int a = 0; a < A->natom; ++a)
      for (int b = 0; b < B->natom; ++b)
        largest = std::max<i64>(largest, static_cast<i64>(A->sets[a]->nf) * B->sets[b]->nf);
    double* block = mem_take_doubles(largest);
    for (int a = 0; a < A->natom; ++a)
      for (int b = 0; b < B->natom; ++b) {
        const int fa = A->sets[a]->nf, fb = B->sets[b]->nf;
        if (fa == 0 || fb == 0) continue;
        int1e_overlap_block(block, A->sets[a], B->sets[b], A->coords + 3 * a, B->coords + 3 * b,
                            threshold);
        mat_block_copy(M, block, nA, nB, 1, A->atom_first[a], B->atom_first[b], fa, fb, 0);
      }
    mem(block, 0, -1);
    int1e_overlap(Sb, B, threshold);
    rec_write(cross, 0, M, 8 * cross_size);
    rec_write(overlap_b, 0, Sb, 8 * (static_cast<i64>(nB) * (nB + 1) / 2));
    mem(M, 0, -1);
  }
  timer_op(kOneElectron, '+');
  mem(mol, 0, -1);
}

void gint_stage_vqmh(const char* molecule, const char* basis, const char* vqm, const char* vqmh,
                     double threshold) {
  master_print("\n Vqmh Integrals:\n");
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* b = bas_load(1, basis, mol);
  const int N = mol->natom;
  const i64 U = static_cast<i64>(b->nf) * (b->nf + 1) / 2;
  const double* zeta = nuclear_exponents(mol);
  double* out = run_state.master ? mem_take_doubles(9 * N * U + 1) : nullptr;
  timer_op(kOneElectron, '0');
  int1e_potential_cross_per_centre(out, b, mol->coords, zeta, N, threshold);
  if (run_state.master) rec_write(vqm, 0, out, 8 * 3 * N * U);
  int1e_potential_tensor_per_centre(out, b, mol->coords, zeta, N, threshold);
  if (run_state.master) rec_write(vqmh, 0, out, 8 * 9 * N * U);
  timer_op(kOneElectron, 'r');
  mem(mol, 0, -1);
}

void gint_stage_vq(const char* molecule, const char* basis, const char* ecp, const char* out_name,
                   int relativistic, double threshold) {
  master_print("\n Vq Integrals:\n");
  if (relativistic != 0) {
    master_print("\n per-nucleus potential matrices: no relativistic form\n");
    run_abort();
  }
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* b = bas_load(1, basis, mol);
  const int N = mol->natom;
  const i64 U = static_cast<i64>(b->nf) * (b->nf + 1) / 2;
  const double* zeta = nuclear_exponents(mol);
  double* out = run_state.master ? mem_take_doubles(N * U + 1) : nullptr;
  double* weights = mem_take_doubles(N + 1);
  vec_copy(weights, mol->charge, N);
  timer_op(kOneElectron, '0');
  int1e_potential_per_centre(out, b, mol->coords, weights, zeta, N, threshold);
  timer_op(kOneElectron, 'r');
  if (ecp != nullptr) {
    // Each atom's local and semi-local ECP terms go into its own matrix.
    timer_op(kEcpTimer, '0');
    const i64 bytes = static_cast<i64>(N) * sizeof(ecp_atom_rec);
    auto* E = static_cast<ecp_atom_rec*>(mem(nullptr, bytes, 1));
    if (run_state.master) rec_read(ecp, 0, E, bytes);
    message(E, static_cast<int>(bytes), MSG_CHAR, 0, 'b');
    if (N > 0 && E[0].kind < 1) {
      master_print("\n per-nucleus potential matrices: kinetic-energy corrections have no"
                   " per-atom form\n");
      run_abort();
    }
    ecp_local_matrix_by_atom(out, b, E, threshold);
    ecp_semilocal_matrix(out, b, E, 1);
    mem(E, 0, -1);
    timer_op(kEcpTimer, 'r');
  }
  if (run_state.master) rec_write(out_name, 0, out, 8 * N * U);
  mem(mol, 0, -1);
}

void gint_stage_eri_grad(const char* molecule, const char* basis, const char* record,
                         const char* gradient, int relativistic, int layout, double threshold) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* b = bas_load(1, basis, mol);
  const int N = mol->natom;
  double* g = run_state.master ? mem_take_doubles(3 * N) : nullptr;
  if (run_state.master) rec_read(gradient, 0, g, 8 * 3 * N);
  timer_op("Two-Electron Gradient", '0');
  if (relativistic != 0 && layout == 1)
    int2e_grad_stored_lblock_rel(record, g, b, threshold);
  else if (relativistic != 0)
    int2e_grad_stored_atompair_rel(record, g, b, threshold);
  else if (layout == 1)
    int2e_grad_stored_lblock(record, g, b, threshold);
  else if (b->type != 0)
    int2e_grad_stored_atompair(record, g, b, threshold);
  else
    int2e_grad_stored_shellpair(record, g, b, threshold);
  timer_op("Two-Electron Gradient", 'r');
  if (run_state.master) rec_write(gradient, 0, g, 8 * 3 * N);
  mem(mol, 0, -1);
}

} // namespace talvero
