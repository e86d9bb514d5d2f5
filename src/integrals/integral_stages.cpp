// Integral stage drivers of the conventional path and of the Dirac-Coulomb
// (two-spinor) path.
#include "integrals/integral_stages.hpp"

#include "integrals/coulomb_fit/coulomb3c_dirac.hpp"
#include "integrals/eri/eri_dirac.hpp"
#include "integrals/eri/eri_gradient_drivers.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "integrals/local_fit/local_fit_writers.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "integrals/one_electron/spinor_potential.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kOneElectron = "One-Electron Integrals";
constexpr const char* kEcpTimer = "ECP Integrals";

// The text goes through a %s format, so a percent sign in it prints literally. The flush puts the
// heading out before the long integral work that follows.
void master_print(const char* text) {
  if (!run_state.master) return;
  std::printf("%s", text);
  std::fflush(stdout);
}

// The per-atom exponents of the nuclei (zero: point nuclei), taken from the
// memory stack.
const double* nuclear_exponents(const molecule_rec* mol) {
  // The extra element keeps the request above zero for a molecule without atoms; the loop sets the
  // first natom entries and leaves the last one unset. The block is not released here: it lies
  // above mol on the memory stack, and the stage's final release of mol covers it.
  double* zeta = mem_take_doubles(mol->natom + 1);
  for (int a = 0; a < mol->natom; ++a)
    zeta[a] = mol->nuc_model != 0 ? mol->nuc_exponent[a] : 0.0;
  return zeta;
}

} // namespace

// Forms three packed spinor matrices in turn in one buffer and writes each to its record before
// the next builder reuses the space. The builders are entered by every process, while the buffer
// exists on the master alone and is null elsewhere. *enuc is likewise set on the master only;
// other processes keep the value they came in with.
void gint_stage_stv_spinor(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> overlap,
                           record_name<double> hamiltonian, record_name<double> kinetic, double* enuc,
                           double threshold) {
  timer_op(kOneElectron, '0');
  master_print("\n S,T,V Integrals:\n");
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* b = bas_load(1, basis, mol);
  // Packed triangle of a matrix of order 2 nf: 2nf (2nf + 1)/2 = nf (2nf + 1). For nf = 3 that is
  // 21 complex elements, hence 42 doubles in the buffer and 16 * 21 = 336 bytes in a record.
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
  // The buffer is not cleared first, so this call receives it still holding the matrix just
  // written under kinetic, and its contents on return become the hamiltonian record. Keep the
  // kinetic step directly before this one.
  int1e_spinor_potential(out, b, mol, threshold);
  if (run_state.master) {
    rec_write(hamiltonian, 0, out, 16 * M);
    mem(out, 0, -1);
  }
  // The basis and the other blocks taken after mol have no release of their own; giving back mol,
  // the first block of the stage, returns the stack to where it stood on entry.
  mem(mol, 0, -1);
  timer_op(kOneElectron, 'r');
}

// Collects the nuclear repulsion term and three electronic terms in one array g of 3 N doubles.
// The density buffer is used twice: first for the weighted density, which int1e_spinor_grad
// contracts, then for the plain density, which the second and the potential terms share. Swapping
// the reads or the calls would pair a term with the wrong density.
void gint_stage_stv_spinor_grad(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> density,
                                record_name<double> weighted_density, record_name<double> gradient,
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
    // One block holds the gradient followed by the packed complex density, so D must not be
    // released by itself. With N = 2 and nf = 3, g takes 6 doubles, D starts at offset 6 and takes
    // 42.
    g = mem_take_doubles(3 * static_cast<i64>(N) + 2 * M + 1);
    D = g + 3 * N;
    gint_nuclear_repulsion(g, nullptr, mol->coords, mol->charge, N);
    rec_read(weighted_density, 0, D, 16 * M);
  }
  int1e_spinor_grad(g, D, b, threshold);
  // Overwrites the weighted density, which is no longer needed once int1e_spinor_grad has
  // returned.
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

namespace {

// Master: the per-process count lines (several processes only), the total
// line and the sparsity line (full / total, left out without integrals).
void print_spinor_counts(const i64* blocks, const i64* integrals, double full) {
  if (!run_state.master) return;
  // Both arrays have P + 1 entries: 0 ... P - 1 per process and the total at index P. A full count
  // of 1000 with 250 integrals in the total prints sparsity=4.0.
  const int P = run_state.nproc;
  if (P > 1)
    for (int p = 0; p < P; ++p)
      std::printf(" %11lld blocks, %12lld integrals on node %2d\n",
                  static_cast<long long>(blocks[p]), static_cast<long long>(integrals[p]), p);
  std::printf(" %11lld blocks, %12lld integrals total\n", static_cast<long long>(blocks[P]),
              static_cast<long long>(integrals[P]));
  if (integrals[P] > 0) std::printf(" sparsity=%3.1lf\n", full / double(integrals[P]));
  std::fflush(stdout);
}

// The two-spinor kernels read all four coefficient matrices of every shell
// set; a basis read for another Hamiltonian has fewer.
void require_spinor_basis(const basis_rec* basis, const char* name) {
  // Atoms without shells (lmax below 0) are passed over, since they have no coefficients to check.
  // Each process runs the same test and aborts by itself; just the message is limited to the
  // master.
  for (int a = 0; a < basis->natom; ++a)
    if (basis->sets[a]->lmax >= 0 && basis->sets[a]->four < 2) {
      if (run_state.master)
        std::printf("\n basis %s has no four-component coefficients (four = %d): the "
                    "Dirac-Coulomb integrals need four >= 2\n",
                    name, basis->sets[a]->four);
      std::fflush(stdout);
      run_abort();
    }
}

} // namespace

// Screens the shell pairs, assigns the blocks to processes and then computes the two-spinor
// repulsion integrals. The estimates must be complete on every process before gint_screen_pairs
// runs, because the owner table and both count arrays come from it and go straight into the
// integral driver.
void gint_stage_eri_spinor(const char* molecule, const char* basis_name, const char* estimates,
                           const char* integrals, double threshold) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  require_spinor_basis(basis, basis_name);
  const int P = run_state.nproc, S = basis->nshell;
  // (atom, L) groups: one per atom and L up to the atom's largest.
  const int G = bas_block_offsets(nullptr, basis->sets, basis->natom);
  // A single block for two integer tables: G (G + 1)/2 owners, one per pair of groups, then the G
  // + 1 group offsets. For G = 4 that is 10 + 5 = 15 integers, 60 bytes, with group_first at
  // offset 10.
  int* owner = static_cast<int*>(mem(nullptr, 4 * (i64{G} * (G + 1) / 2 + G + 1), 1));
  int* group_first = owner + i64{G} * (G + 1) / 2;
  bas_block_offsets(group_first, basis->sets, basis->natom);
  // Two counters of 8 bytes for each process and for the total, blocks first and integrals behind
  // them; the fill below clears both halves at once.
  auto* counts = static_cast<i64*>(mem(nullptr, 16 * i64{P + 1}, 1));
  i64* block_counts = counts;
  i64* integral_counts = counts + P + 1;
  std::fill(counts, counts + 2 * (P + 1), 0);

  timer_op("integral estimates", '0');
  timer_op("integral estimates", '-');
  const i64 nq = i64{S} * (S + 1) / 2;
  double* Q = mem_take_doubles(nq > 0 ? nq : 1);
  gint_schwarz_estimates(basis, Q, threshold);
  // Process 0 hands its estimates to the others, so the screening and the cutoff below start from
  // identical numbers everywhere.
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, 'b');
  gint_screen_pairs(Q, basis->shell_first, group_first, owner, block_counts, integral_counts,
                    threshold, S, G, 1);
  const double qmax = vec_max_abs(Q, nq);
  // In the Schwarz bound an integral is limited by the product of its two pair estimates, so the
  // largest estimate tells how small a partner may be and still matter; the 8 tightens this
  // further. A threshold of 1e-10 with qmax = 5 gives 2.5e-12. If all estimates are zero the plain
  // threshold is used, which avoids the division by zero.
  const double cut = qmax > 0.0 ? threshold / (8.0 * qmax) : threshold;
  if (run_state.master) rec_write(estimates, 0, Q, 8 * nq);
  timer_op("integral estimates", '+');
  timer_op("integral estimates", 'r');

  timer_op("Two-Electron Integrals", '0');
  // The integral counts come before the block counts here, the reverse of gint_screen_pairs. Both
  // have the same pointer type, so the compiler would not notice a swap.
  int2e_eri_dirac(integrals, basis, owner, integral_counts, block_counts, threshold, cut);
  // Formed in double because the count grows as the fourth power of nf. For nf = 3, M = 6 * 7/2 =
  // 21 pairs, and M (M + 1)/2 = 231 integrals would be the full list.
  const double M = 2.0 * basis->nf * (2.0 * basis->nf + 1.0) / 2.0;
  print_spinor_counts(block_counts, integral_counts, M * (M + 1) / 2);
  timer_op("Two-Electron Integrals", 'r');
  mem(mol, 0, -1);
}

// Adds the two-electron part to a gradient record that must already exist, so a stage that writes
// that record has to run earlier.
void gint_stage_eri_spinor_grad(const char* molecule, const char* basis_name,
                                const char* integrals, const char* gradient, double threshold) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  require_spinor_basis(basis, basis_name);
  const int N = mol->natom;
  double* g = mem_take_doubles(3 * i64{N} + 1);
  // The stored gradient is read on the master alone and the other processes start from zero, so
  // the earlier terms are present once across the processes, not once per process.
  std::fill(g, g + 3 * N, 0.0);
  if (run_state.master) rec_read(gradient, 0, g, 8 * 3 * i64{N});
  timer_op("Two-Electron Gradient", '0');
  int2e_eri_dirac_grad(integrals, basis, g, threshold);
  timer_op("Two-Electron Gradient", 'r');
  if (run_state.master) rec_write(gradient, 0, g, 8 * 3 * i64{N});
  mem(mol, 0, -1);
}

// Works out which atom pairs survive screening, then computes the three-index integrals of the
// orbital basis with the fit basis. The records fit_table, owners and partners are optional and
// skipped when null; partners is written only if owners is given too.
void gint_stage_coulomb3c_spinor(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name,
                                 record_name<basis_rec> fit_basis, record_name<double> estimates, record_name<double> owners,
                                 record_name<double> partners, double threshold, record_name<double> fit_table,
                                 record_name<double> index, record_name<double> values) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  require_spinor_basis(basis, basis_name);
  const int P = run_state.nproc, N = mol->natom, S = basis->nshell;
  if (fit_table != nullptr)
    rec_write(fit_table, 0, fit->shell_first, 4 * (i64{fit->nshell} + 1));
  auto* counts = static_cast<i64*>(mem(nullptr, 16 * i64{P + 1}, 1));
  i64* block_counts = counts;
  i64* integral_counts = counts + P + 1;
  std::fill(counts, counts + 2 * (P + 1), 0);
  // N * N partner entries followed by the owner table with N + 1 entries. For N = 3 that is 9 + 4
  // = 13 integers, with owner at offset 9; only the first N owners go to the record.
  int* partner_lists = static_cast<int*>(mem(nullptr, 4 * (i64{N} * N + N + 1), 1));
  int* owner = partner_lists + i64{N} * N;

  timer_op("integral estimates", '0');
  timer_op("integral estimates", '-');
  const i64 nq = i64{S} * (S + 1) / 2;
  double* E = mem_take_doubles(nq > 0 ? nq : 1);
  gint_schwarz_estimates(basis, E, threshold);
  int2e_sparsity_lists(E, basis->shell_first, basis->atom_first_shell, partner_lists, owner,
                       block_counts, threshold, integral_counts, S, N);
  if (run_state.master) {
    rec_write(estimates, 0, E, 8 * nq);
    if (owners != nullptr) {
      rec_write(owners, 0, owner, 4 * i64{N});
      if (partners != nullptr) rec_write(partners, 0, partner_lists, 4 * i64{N} * N);
    }
  }
  // E is the latest block on the stack, so its space can be returned before the integral step
  // while the lists and counters taken earlier stay valid.
  mem(E, 0, -1);
  timer_op("integral estimates", '+');
  timer_op("integral estimates", 'r');

  timer_op("Coulomb-type Integrals", '0');
  int2e_coulomb3c_dirac(values, index, basis, fit, owner, partner_lists, threshold,
                        integral_counts, block_counts);
  // The full count uses the whole square of spinor pairs, not a triangle: 10 fit functions and nf
  // = 3 give 10 * 6 * 6 = 360.
  const double n2 = 2.0 * basis->nf;
  print_spinor_counts(block_counts, integral_counts, double(fit->nf) * n2 * n2);
  timer_op("Coulomb-type Integrals", 'r');
  mem(mol, 0, -1);
}

// Writes the rectangular overlap between two bases and the packed overlap of the second with
// itself. The relativistic branch has both matrices built by calls that every process enters; the
// other branch forms the rectangular one on the master alone, atom pair by atom pair.
void gint_stage_projection_overlap(record_name<molecule_rec> molecule, record_name<basis_rec> basis_a,
                                   record_name<basis_rec> basis_b, record_name<double> cross, record_name<double> overlap_b,
                                   int relativistic, double threshold) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* A = bas_load(1, basis_a, mol);
  basis_rec* B = bas_load(1, basis_b, mol);
  timer_op(kOneElectron, '0');
  if (relativistic != 0) {
    // Metric-type overlaps S_LL + 1/2 T_SS; the builders time themselves.
    const i64 cross_size = static_cast<i64>(A->nf) * B->nf;
    const i64 packed = static_cast<i64>(B->nf) * (B->nf + 1) / 2;
    // Both matrices share one block, the packed one behind the rectangular one: nA = 4 and nB = 3
    // give 12 + 6 doubles, with the second starting at 12.
    double* M = run_state.master ? mem_take_doubles(cross_size + packed + 1) : nullptr;
    int1e_overlap_rel_mixed(A, B, M, 1, threshold);
    // Off the master M is null, and the test passes null on instead of forming an offset from it.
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
    double* M = mem_take_doubles(cross_size + 1);
    // One scratch block sized for the largest atom pair serves the whole double loop. Starting
    // from 1 keeps the request positive when no pair has functions.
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
        // Puts the fa by fb block at the position given by the first function of atom a in A and
        // of atom b in B; each atom pair has its own region of M.
        mat_block_copy(M, block, nA, nB, 1, A->atom_first[a], B->atom_first[b], fa, fb, 0);
      }
    // Released before M because it was taken after it.
    mem(block, 0, -1);
    rec_write(cross, 0, M, 8 * cross_size);
    mem(M, 0, -1);
  }
  // The packed overlap builder times itself, a collective call: every
  // process enters it (the values are formed and written on the master).
  {
    const i64 packed = static_cast<i64>(B->nf) * (B->nf + 1) / 2;
    double* Sb = run_state.master ? mem_take_doubles(packed + 1) : nullptr;
    int1e_overlap(Sb, B, threshold);
    if (run_state.master) {
      rec_write(overlap_b, 0, Sb, 8 * packed);
      mem(Sb, 0, -1);
    }
  }
  timer_op(kOneElectron, '+');
  mem(mol, 0, -1);
}

// Writes two sets of per-centre matrices, 3 and then 9 for each nucleus, from one buffer sized for
// the larger set. With N = 2 and nf = 3 a packed matrix has 6 elements, so the records hold 36 and
// 108 doubles. The first set must be written before the second builder reuses the buffer.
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

// Forms one packed potential matrix per nucleus, N * U doubles in total, and with an ECP record
// passes the same array on to the ECP routines. The record is written once at the end, after these
// contributions.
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
    // The ECP records are read and broadcast as raw bytes, so ecp_atom_rec has to stay a plain
    // structure whose layout agrees with the stored record.
    message(E, static_cast<int>(bytes), MSG_CHAR, 0, 'b');
    // The kind of the first atom's record decides for the whole molecule; the test on N comes
    // first so that E[0] is not read from an empty array.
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

// Reads the gradient so far on the master, lets one of five drivers work on it and writes it back
// to the same record. Off the master g is null, yet each process enters the driver.
void gint_stage_eri_grad(const char* molecule, const char* basis, const char* record,
                         const char* gradient, int relativistic, int layout, double threshold) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* b = bas_load(1, basis, mol);
  const int N = mol->natom;
  double* g = run_state.master ? mem_take_doubles(3 * N) : nullptr;
  if (run_state.master) rec_read(gradient, 0, g, 8 * 3 * N);
  timer_op("Two-Electron Gradient", '0');
  // The order of the tests matters: the basis type is looked at only when relativistic is 0 and
  // layout is not 1. For example, relativistic = 0, layout = 0 and a nonzero type select the
  // atom-pair driver, while layout = 1 with the same basis selects the lblock one.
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
