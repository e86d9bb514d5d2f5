// Coulomb, exact-exchange and exchange-correlation stages of the SCF
// derivatives over the integral-direct routines.
#include "scf/gradient/derivative_stages.hpp"

#include "integrals/eri/direct_coulomb.hpp"
#include "integrals/eri/direct_exchange.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/gradient/two_electron_gradient.hpp"
#include "molecule/record_names.hpp"
#include "scf/ks/xc_for_densities.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grid_integrals/xc_matrix_d1.hpp"
#include "dft/grid_integrals/xc_hessian.hpp"
#include "molecule/grid_record.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Molecule and basis of the stage (broadcast), released newest first.
struct Loaded {
  molecule_rec* mol;
  basis_rec* basis;
  // The initialisers run in declaration order, so the molecule is loaded before bas_load receives
  // it; swapping the two members would pass an unset pointer.
  Loaded() : mol(mol_load(1, rec::Molecule)), basis(bas_load(1, rec::Basis, mol)) {}
  // Only the molecule is handed to mem. The basis was taken after it and has no release of its
  // own, so this relies on the stack giving back everything newer along with the older block.
  ~Loaded() { mem(mol, 0, -1); }
  int natom() const { return mol->natom; }
  i64 np() const { return static_cast<i64>(basis->nf) * (basis->nf + 1) / 2; }
};

// Counts and offsets are in doubles and become bytes here: n = 6 at offset 12 reads 48 bytes from
// byte 96. Off the master nothing happens, so x may be null there.
void read_master(const char* name, double* x, i64 n, i64 offset = 0) {
  if (run_state.master) rec_read(name, 8 * offset, x, 8 * n);
}
// Same units as read_master; the other processes may pass null because their x is not touched.
void write_master(const char* name, const double* x, i64 n, i64 offset = 0) {
  if (run_state.master) rec_write(name, 8 * offset, x, 8 * n);
}

// A record's n doubles plus a density's np on the master; the stage adds
// the routine's result to the first part.
void additive_stage(const char* target, const char* density, i64 n, const char* timer,
                    void (*routine)(double*, const double*, const basis_rec*, double), double cut) {
  if (timer) timer_op(timer, '0');
  {
    // The inner block ends the life of L before the timer is closed, so the release of molecule
    // and basis falls inside the timed span.
    Loaded L;
    const i64 np = L.np();
    // A positive n is the count itself, 0 stands for a gradient and a negative n for one packed
    // matrix per coordinate. With 2 atoms and nf = 3 (np = 6), n = 0 gives 6 and n = -1 gives 36.
    const i64 count = n > 0 ? n : 3 * static_cast<i64>(L.natom()) * (n < 0 ? np : 1);
    double* T = mem_take_doubles_master(count + np);
    read_master(target, T, count);
    // T + count is formed on the master only; the other processes pass null for the density, here
    // and to the routine.
    read_master(density, run_state.master ? T + count : nullptr, np);
    routine(T, run_state.master ? T + count : nullptr, L.basis, cut);
    write_master(target, T, count);
    mem_give_master(T);
  }
  if (timer) timer_op(timer, 'r');
}

// Unit offsets and the owner table of the (atom, L) unit pairs.
struct Units {
  int n = 0;
  // Start of the single allocation that also holds offsets, so releasing owner releases both;
  // offsets must not be released separately.
  int* owner = nullptr;   // n(n+1)/2
  int* offsets = nullptr; // n + 1
};

Units take_units(const basis_rec* basis) {
  Units u;
  // With a null array the call only returns the number of units, which sizes the allocation; the
  // second call below fills in the offsets.
  u.n = bas_block_offsets(nullptr, basis->sets, basis->natom);
  const i64 pairs = static_cast<i64>(u.n) * (u.n + 1) / 2;
  // One block of 4-byte ints: the pair table, then n + 1 offsets. For n = 4 that is 10 + 5 ints,
  // or 60 bytes, with offsets starting at int 10.
  u.owner = static_cast<int*>(mem(nullptr, 4 * (pairs + u.n + 1), 1));
  u.offsets = u.owner + pairs;
  bas_block_offsets(u.offsets, basis->sets, basis->natom);
  return u;
}

// Estimates and owner table: computed and written, or read and broadcast.
void estimates_and_owners(const basis_rec* basis, double* Q, const Units& u,
                          const scf_exchange_stage& x, int estimate) {
  const int S = basis->nshell;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  const i64 pairs = static_cast<i64>(u.n) * (u.n + 1) / 2;
  if (estimate != 0) {
    timer_op("integral estimates", '0');
    timer_op("integral estimates", '-');
    gint_schwarz_estimates(basis, Q, x.cut);
    // Q is shared before the screening so that every process works from the same estimates. The
    // owner table is not broadcast in this branch, because gint_screen_pairs runs on every
    // process.
    message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, 'b');
    // Two arrays of nproc + 1 64-bit counters in one block, the second starting at nproc + 1. For
    // 4 processes that is 10 counters, or 80 bytes. They serve the screening call only and are
    // released right after it.
    auto* counts = static_cast<i64*>(mem(nullptr, 16 * (static_cast<i64>(run_state.nproc) + 1), 1));
    std::fill(counts, counts + 2 * (run_state.nproc + 1), 0);
    gint_screen_pairs(Q, basis->shell_first, u.offsets, u.owner, counts,
                      counts + run_state.nproc + 1, x.cut, S, u.n, 1);
    mem(counts, 0, -1);
    timer_op("integral estimates", '+');
    timer_op("integral estimates", 'r');
    // These two records are what later stages read when they call with estimate 0, so they have to
    // be written before such a stage runs.
    if (run_state.master) {
      rec_write(x.estimates, 0, Q, 8 * nq);
      rec_write(x.owners, 0, u.owner, 4 * pairs);
    }
  } else {
    // Needs both records from an earlier run of the other branch with the same basis, since the
    // lengths read follow from the current shell and unit counts.
    if (run_state.master) {
      rec_read(x.estimates, 0, Q, 8 * nq);
      rec_read(x.owners, 0, u.owner, 4 * pairs);
    }
    message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, 'b');
    message(u.owner, static_cast<int>(pairs), MSG_INT, 0, 'b');
  }
}

// Density components in the block-pair layout: component c of m is matrix
// c of a (restricted) or matrix c/2 of a (even c) or b (odd c).
void lay_out_densities(double* X, double* M, const char* a, const char* b, const basis_rec* basis,
                       const i64* boff, int m, bool restricted) {
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  // M is scratch for one packed matrix and is overwritten on each pass. Unrestricted with m = 4,
  // the components are a's matrix 0, b's matrix 0, a's matrix 1 and b's matrix 1.
  for (int c = 0; c < m; ++c) {
    if (restricted)
      read_master(a, M, np, c * np);
    else
      read_master(c % 2 == 0 ? a : b, M, np, (c / 2) * np);
    // Only the master has read the record; the broadcast gives every process the full density
    // before it is copied into X.
    message(M, static_cast<int>(np), MSG_DOUBLE, 0, 'b');
    mat_block_layout_copy(M, X, basis->shell_first, boff, c, m, 0, 1, basis->nshell, 0, 1);
  }
}

// Packed sum over processes of slot c of m of a block-pair result (M): the
// matrix is the area plus its transpose, so the diagonal counts twice.
void gather_result(double* M, double* X, const basis_rec* basis, const i64* boff, int c, int m) {
  const i64 n = basis->nf;
  const i64 np = n * (n + 1) / 2;
  // Same copy as in lay_out_densities but in the other direction, from the block-pair area to the
  // packed matrix, as chosen by the last argument.
  mat_block_layout_copy(M, X, basis->shell_first, boff, c, m, 0, 1, basis->nshell, 0, 0);
  // Element (i, i) sits at i(i+1)/2 + i, so 0, 2, 5 for the first three. Doubling each process's
  // share before the sum gives the same result as doubling the total.
  for (i64 i = 0; i < n; ++i) M[i * (i + 1) / 2 + i] *= 2.0;
  // Collective, so every process has to call gather_result for the same slots in the same order,
  // even though only the master uses M afterwards.
  message(M, static_cast<int>(np), MSG_DOUBLE, 0, '+');
}

i64* block_offsets(const basis_rec* basis) {
  const int S = basis->nshell;
  // S*S + 1 64-bit offsets followed by S + 1 ints that mat_block_pair_offsets also needs. For S =
  // 3 that is 80 + 16 bytes. Putting the wider type first keeps both parts aligned, and callers
  // use only the offsets.
  auto* boff = static_cast<i64*>(mem(nullptr, 8 * (static_cast<i64>(S) * S + 1) + 4 * (S + 1), 1));
  mat_block_pair_offsets(boff, reinterpret_cast<int*>(boff + static_cast<i64>(S) * S + 1),
                         basis->shell_first, S);
  return boff;
}

// Molecule, basis and grid of an exchange-correlation stage (broadcast),
// released newest first.
struct LoadedGrid {
  molecule_rec* mol;
  basis_rec* basis;
  grid_rec* grid;
  explicit LoadedGrid(const scf_xc_stage& s)
      : mol(mol_load(1, s.molecule)), basis(bas_load(1, s.basis, mol)),
        grid(mol_load_grid(1, s.grid)) {}
  // As in Loaded, releasing the molecule also gives back the basis and grid taken after it.
  ~LoadedGrid() { mem(mol, 0, -1); }
  i64 np() const { return static_cast<i64>(basis->nf) * (basis->nf + 1) / 2; }
};

// Master: the densities a (and b when open) into D; closed shells hand the
// same array to the routine for both spins.
void read_spin_densities(double* D, const char* a, const char* b, i64 n, bool closed) {
  // D needs room for n doubles when closed and 2n when open. The closed case never looks at b, so
  // that name may be null.
  read_master(a, D, n);
  if (!closed) read_master(b, D + n, n);
}

// The adaptive grid for the densities, stored under its name; the master
// reports the point counts and levels of the sets built.
void construct_grid(LoadedGrid& L, const scf_xc_stage& s, const double* Da, const double* Db,
                    bool both_sets) {
  // Runs on every process and changes L.grid in place, so point counts taken from the grid before
  // this call no longer hold.
  grid_construct_adaptive(L.basis, L.grid, Da, Db, s.restricted, both_sets ? 2 : 1,
                          &s.functional);
  if (!run_state.master) return;
  mol_store_grid(s.grid, L.grid);
  std::printf(" grid: %8d  %3d\n", L.grid->npoints[0], L.grid->construct[0]);
  if (both_sets) std::printf("       %8d  %3d\n", L.grid->npoints[1], L.grid->construct[1]);
  std::fflush(stdout);
}

} // namespace

void scf_stage_coulomb_matrices(const char* target, const char* density, int k, double cut) {
  Loaded L;
  const i64 np = L.np();
  // The k results come first and the k densities after them. The extra double keeps the request
  // above zero even for k = 0.
  double* T = mem_take_doubles_master(2 * k * np + 1);
  double* D = run_state.master ? T + k * np : nullptr;
  // The result area is cleared instead of being read from the record, so this stage replaces the
  // target where the gradient and derivative stages add to theirs.
  if (run_state.master) std::fill(T, T + k * np, 0.0);
  read_master(density, D, k * np);
  gint_coulomb_4c_matrix(T, D, L.basis, k, cut);
  write_master(target, T, k * np);
  mem_give_master(T);
}

void scf_stage_coulomb_gradient(const char* gradient, const char* density, double cut) {
  // The 0 makes additive_stage use 3 doubles per atom as the length.
  additive_stage(gradient, density, 0, "Coulomb-type Gradient", gint_coulomb_4c_gradient, cut);
}

void scf_stage_coulomb_hessian(const char* hessian, const char* density, double cut) {
  timer_op("Coulomb-type 2nd Derivatives", '0');
  Loaded L;
  const i64 n3 = 3 * static_cast<i64>(L.natom());
  // A packed triangle over coordinates, a length additive_stage cannot derive from its n codes: 2
  // atoms give n3 = 6 and nh = 21.
  const i64 nh = n3 * (n3 + 1) / 2;
  double* H = mem_take_doubles_master(nh + L.np());
  read_master(hessian, H, nh);
  read_master(density, run_state.master ? H + nh : nullptr, L.np());
  gint_coulomb_4c_hessian(H, run_state.master ? H + nh : nullptr, L.basis, cut);
  write_master(hessian, H, nh);
  mem_give_master(H);
  timer_op("Coulomb-type 2nd Derivatives", 'r');
}

void scf_stage_coulomb_deriv_matrices(const char* target, const char* density, double cut) {
  // The -1 makes additive_stage use three packed matrices per atom as the length.
  additive_stage(target, density, -1, "Coulomb-type 1st Derivatives", gint_coulomb_4c_matrix_deriv,
                 cut);
}

void scf_stage_coulomb_gradient_tmp(const char* density, double cut) {
  // The record is added to, not replaced, so its starting contents are part of the result and the
  // caller has to set them first.
  scf_stage_coulomb_gradient(rec::G_tmp, density, cut);
}

void scf_stage_coulomb_matrix_tmp(const char* density, double cut) {
  // Unlike the gradient variant, this replaces the record, so nothing has to be cleared
  // beforehand.
  scf_stage_coulomb_matrices(rec::H_tmp, density, 1, cut);
}

void scf_stage_exchange_matrices(const char* target_a, const char* target_b,
                                 const char* density_a, const char* density_b,
                                 const scf_exchange_stage& x, int estimate, int k, int add,
                                 const char* coulomb_target) {
  // A Coulomb target is honoured for a single density only; for any other k the name is ignored
  // and that record is not written.
  const bool with_j = coulomb_target != nullptr && k == 1;
  Loaded L;
  const basis_rec* basis = L.basis;
  const int S = basis->nshell;
  const i64 n = basis->nf, np = L.np();
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  // Taken before Q, the offsets and the work area, so that the single release of u.owner at the
  // end covers all of them. Keep it the first allocation after L.
  const Units u = take_units(basis);
  double* Q = mem_take_doubles(nq + 1);
  estimates_and_owners(basis, Q, u, x, estimate);
  i64* boff = block_offsets(basis);
  const bool restricted = x.restricted != 0;
  const int m = restricted ? k : 2 * k;
  const i64 nj = with_j ? n * n : 0;
  // One area split in order into densities X, results R, the optional Coulomb area J, and two
  // packed matrices M and old. With n = 3, m = 2 and no J, that is 18 + 18 + 0 + 6 + 6 = 48
  // doubles.
  double* X = mem_take_doubles(2 * m * n * n + nj + 2 * np);
  double* R = X + m * n * n;
  double* J = R + m * n * n;
  double* M = J + nj;
  double* old = M + np;
  lay_out_densities(X, M, density_a, density_b, basis, boff, m, restricted);
  // R and J are adjacent, so one fill clears both; X already holds the densities and must not be
  // touched.
  std::fill(R, R + m * n * n + nj, 0.0);
  if (with_j) {
    gint_direct_exchange(R, X, x.op, basis, boff, u.owner, x.cut, m, 1.0, 0, J);
    // J is a single matrix whatever the spin case, hence slot 0 of 1. R is left as it is for the
    // exchange loop below.
    gather_result(M, J, basis, boff, 0, 1);
    if (run_state.master) {
      // In the restricted case the input is one spin's density, half of the total, so the Coulomb
      // matrix is doubled. x.scale is not applied to it.
      if (restricted) vec_scale(M, np, 2.0);
      rec_write(coulomb_target, 0, M, 8 * np);
    }
  } else {
    // The result is scaled by x.scale afterwards.
    const double coulomb = x.coulomb != 0.0 && x.scale != 0.0 ? x.coulomb / x.scale : 0.0;
    // Dividing by x.scale cancels the later scaling: coulomb = 1 with scale = -0.5 passes -2, and
    // -2 times -0.5 gives 1 again. With a zero scale the factor is set to 0 to avoid the division,
    // and the Coulomb part drops out.
    gint_direct_exchange(R, X, x.op, basis, boff, u.owner, x.cut, m, coulomb,
                         restricted ? 0 : 1);
  }
  for (int c = 0; c < m; ++c) {
    // Must stay outside the master test, because it ends in a sum over all processes.
    gather_result(M, R, basis, boff, c, m);
    const char* target = restricted || c % 2 == 0 ? target_a : target_b;
    // Position within the spin's own record: for c = 3 unrestricted the target is b and the offset
    // is one matrix, np doubles, as c / 2 = 1.
    const i64 offset = (restricted ? c : c / 2) * np;
    if (run_state.master) {
      vec_scale(M, np, x.scale);
      // Scaling comes first, so the old contents are added unscaled. Without add the record is
      // overwritten and never read.
      if (add != 0) {
        rec_read(target, 8 * offset, old, 8 * np);
        vec_axpy(M, old, np, 1.0);
      }
      rec_write(target, 8 * offset, M, 8 * np);
    }
  }
  // Also gives back Q, the block offsets and the work area, all taken after the owner table; it
  // has to come before L is destroyed.
  mem(u.owner, 0, -1);
}

void scf_stage_exchange_estimates(const scf_exchange_stage& x) {
  Loaded L;
  const int S = L.basis->nshell;
  const Units u = take_units(L.basis);
  double* Q = mem_take_doubles(static_cast<i64>(S) * (S + 1) / 2 + 1);
  // The fixed 1 forces computing and writing; of the settings only the two record names and the
  // cut are used.
  estimates_and_owners(L.basis, Q, u, x, 1);
  mem(u.owner, 0, -1);
}

void scf_stage_exchange_gradient(const char* gradient, const char* density_a,
                                 const char* density_b, const scf_exchange_stage& x) {
  const char* timer = "Two-Electron Gradient";
  timer_op(timer, '0');
  {
    Loaded L;
    const basis_rec* basis = L.basis;
    const int S = basis->nshell;
    const i64 n = basis->nf, np = L.np();
    const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
    const i64 n3 = 3 * static_cast<i64>(L.natom());
    const Units u = take_units(basis);
    double* Q = mem_take_doubles(nq + 1);
    // The 0 reads the stored tables, so an estimates run or a matrix stage with estimate != 0 must
    // have written them for this basis.
    estimates_and_owners(basis, Q, u, x, 0);
    i64* boff = block_offsets(basis);
    const bool restricted = x.restricted != 0;
    const int m = restricted ? 1 : 2;
    // Taken on every process, since each needs the densities. G exists everywhere too, but holds
    // the gradient only on the master, and the others pass null to the routine.
    double* X = mem_take_doubles(m * n * n + np + n3);
    double* M = X + m * n * n;
    double* G = M + np;
    lay_out_densities(X, M, density_a, density_b, basis, boff, m, restricted);
    read_master(gradient, G, n3);
    // The cut is tightened by a factor of 1000, so 1e-10 becomes 1e-13. The Hessian stage uses the
    // same factor; change both together.
    scf_grad_exchange_lblocks(run_state.master ? G : nullptr, X, basis, boff, u.owner, x.op,
                              x.scale, x.cut * 1e-3, restricted ? 1 : 0);
    write_master(gradient, G, n3);
    mem(u.owner, 0, -1);
  }
  timer_op(timer, 'r');
}

void scf_stage_exchange_deriv_matrices(const char* target_a, const char* target_b,
                                       const char* density_a, const char* density_b,
                                       const scf_exchange_stage& x) {
  const char* timer = "Two-Electron 1st Derivatives";
  timer_op(timer, '0');
  {
    Loaded L;
    const basis_rec* basis = L.basis;
    const int S = basis->nshell;
    const i64 n = basis->nf, np = L.np();
    const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
    const int n3 = 3 * L.natom();
    const Units u = take_units(basis);
    double* Q = mem_take_doubles(nq + 1);
    estimates_and_owners(basis, Q, u, x, 0);
    i64* boff = block_offsets(basis);
    const bool restricted = x.restricted != 0;
    const int m = restricted ? 1 : 2;
    // One result matrix per coordinate and spin: 2 atoms unrestricted give 2 * 6 = 12.
    const int slots = m * n3;
    // The result area dominates and exists on every process: with 12 slots and n = 10 it takes
    // 1200 doubles, against 200 for the two densities.
    double* X = mem_take_doubles(m * n * n + slots * n * n + 2 * np);
    double* R = X + m * n * n;
    double* M = R + slots * n * n;
    double* old = M + np;
    lay_out_densities(X, M, density_a, density_b, basis, boff, m, restricted);
    std::fill(R, R + slots * n * n, 0.0);
    // The result is added times x.scale.
    const double coulomb = x.coulomb != 0.0 && x.scale != 0.0 ? x.coulomb / x.scale : 0.0;
    // The Coulomb factor is divided by the scale as in the matrix stage, because the axpy below
    // multiplies the whole result by x.scale.
    gint_direct_exchange_deriv(R, X, x.op, basis, boff, u.owner, x.cut, restricted ? 1 : 0,
                               coulomb);
    for (int j = 0; j < m; ++j)
      for (int q = 0; q < n3; ++q) {
        // The spins alternate within each coordinate in R, so q = 4 for spin b (j = 1) is slot 9.
        // In the records each spin has its own target, with coordinate q at q * np doubles.
        gather_result(M, R, basis, boff, restricted ? q : 2 * q + j, slots);
        const char* target = j == 0 ? target_a : target_b;
        if (run_state.master) {
          rec_read(target, 8 * q * np, old, 8 * np);
          // Here old is the accumulator, so only the new part is scaled and earlier contributions
          // keep their value.
          vec_axpy(old, M, np, x.scale);
          rec_write(target, 8 * q * np, old, 8 * np);
        }
      }
    mem(u.owner, 0, -1);
  }
  timer_op(timer, 'r');
}

void scf_stage_exchange_hessian(const char* hessian, const char* density_a,
                                const char* density_b, const scf_exchange_stage& x) {
  const char* timer = "Two-Electron 2nd Derivatives";
  timer_op(timer, '0');
  {
    Loaded L;
    const basis_rec* basis = L.basis;
    const int S = basis->nshell;
    const i64 n = basis->nf, np = L.np();
    const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
    const i64 n3 = 3 * static_cast<i64>(L.natom());
    const i64 nh = n3 * (n3 + 1) / 2;
    const Units u = take_units(basis);
    double* Q = mem_take_doubles(nq + 1);
    estimates_and_owners(basis, Q, u, x, 0);
    i64* boff = block_offsets(basis);
    const bool restricted = x.restricted != 0;
    const int m = restricted ? 1 : 2;
    // H follows the densities and M and is allocated on every process, though only the master's
    // copy is read, passed on and written back.
    double* X = mem_take_doubles(m * n * n + np + nh);
    double* M = X + m * n * n;
    double* H = M + np;
    lay_out_densities(X, M, density_a, density_b, basis, boff, m, restricted);
    // The record already holds other contributions; loading it first lets the write below put back
    // the sum.
    read_master(hessian, H, nh);
    // The primitive threshold of the exchange gradient stage, so that the
    // two agree to differences.
    gint_eri_hessian(run_state.master ? H : nullptr, X, x.op, basis, boff, u.owner, x.scale,
                     x.cut * 1e-3, restricted ? 1 : 0, x.coulomb != 0.0 ? 1 : 0);
    write_master(hessian, H, nh);
    mem(u.owner, 0, -1);
  }
  timer_op(timer, 'r');
}

void scf_stage_xc_potential(const char* target_a, const char* target_b, const char* density_a,
                            const char* density_b, const scf_xc_stage& s,
                            const scf_xc_weights& w, double* ex, double* ec) {
  LoadedGrid L(s);
  const bool closed = s.restricted != 0;
  const i64 np = L.np();
  const int spins = closed ? 1 : 2;
  // Densities first, then result matrices: D and F when closed, a, b, Fa and Fb when open, each np
  // doubles.
  double* D = mem_take_doubles_master(2 * spins * np);
  double* F = run_state.master ? D + spins * np : nullptr;
  read_spin_densities(D, density_a, density_b, np, closed);
  // In the closed case the b pointers equal the a pointers, so the routine sees one density and
  // one matrix under both names.
  double* Db = run_state.master ? D + (closed ? 0 : np) : nullptr;
  double* Fb = run_state.master ? F + (closed ? 0 : np) : nullptr;
  // Has to come before W is taken, because the adaptive construction can change npoints[0], which
  // sizes W and the weight records.
  if (w.construct != 0) construct_grid(L, s, D, Db, w.second != nullptr);
  double* W = mem_take_doubles_master(static_cast<i64>(L.grid->npoints[0]) + 1);
  if (w.new_weights != 0) {
    if (w.second != nullptr) {
      double* W1 = mem_take_doubles_master(static_cast<i64>(L.grid->npoints[1]) + 1);
      // The final argument is 0 for the second set and 1 for the main one, the reverse of the
      // npoints index, so the two must not be matched up by number.
      grid_build_points(W1, nullptr, nullptr, L.basis, L.grid, 0);
      write_master(w.second, W1, L.grid->npoints[1]);
      mem_give_master(W1);
    }
    grid_build_points(W, nullptr, nullptr, L.basis, L.grid, 1);
    // The main name may be null when weights are computed, as they are then used from memory only.
    // The other branch needs it to name a record with npoints[0] weights.
    if (w.main != nullptr) write_master(w.main, W, L.grid->npoints[0]);
  } else {
    read_master(w.main, W, L.grid->npoints[0]);
  }
  double e[2] = {0.0, 0.0};
  grid_xc_energy_matrices(&e[0], &e[1], F, Fb, D, Db, L.basis, L.grid, W, &s.functional,
                          s.restricted, 1);
  // The target records are never read in this stage, so whatever they held is replaced.
  write_master(target_a, F, np);
  if (!closed) write_master(target_b, Fb, np);
  // Either energy pointer may be null. On the other processes the caller's variables keep their
  // old values.
  if (run_state.master) {
    if (ex) *ex = e[0];
    if (ec) *ec = e[1];
  }
  mem_give_master(W);
  mem_give_master(D);
}

void scf_stage_xc_response(record_name<double> target_a, record_name<double> target_b, record_name<double> perturbed_a,
                           record_name<double> perturbed_b, record_name<double> density_a, record_name<double> density_b,
                           const scf_xc_stage& s, record_name<double> weights, int k) {
  LoadedGrid L(s);
  const bool closed = s.restricted != 0;
  const i64 np = L.np();
  const i64 kn = static_cast<i64>(k) * np;
  const int spins = closed ? 1 : 2;
  const i64 npts = L.grid->npoints[0];
  // Per spin: density, k perturbed densities, k targets; then the weights.
  double* D = mem_take_doubles_master(spins * (np + 2 * kn) + npts + 1);
  double *Da = nullptr, *Db = nullptr, *Pa = nullptr, *Pb = nullptr, *Fa = nullptr, *Fb = nullptr,
         *W = nullptr;
  // The pointers stay null off the master. Open shell with np = 6 and k = 2 (kn = 12) gives Da 0,
  // Db 6, Pa 12, Pb 24, Fa 36, Fb 48 and W 60 as offsets into D.
  if (run_state.master) {
    Da = D;
    Pa = Da + spins * np;
    Fa = Pa + spins * kn;
    W = Fa + spins * kn;
    // Closed shells let the b pointers alias the a ones, which is why the b records are neither
    // read nor written below.
    Db = closed ? Da : Da + np;
    Pb = closed ? Pa : Pa + kn;
    Fb = closed ? Fa : Fa + kn;
  }
  read_spin_densities(Da, density_a, density_b, np, closed);
  read_master(perturbed_a, Pa, kn);
  read_master(target_a, Fa, kn);
  if (!closed) {
    read_master(perturbed_b, Pb, kn);
    read_master(target_b, Fb, kn);
  }
  // The length comes from the loaded grid, so the weight record must belong to that same grid;
  // nothing is rebuilt here.
  read_master(weights, W, npts);
  grid_xc_response_matrices(Fa, Fb, Pa, Pb, Da, Db, L.basis, L.grid, W, &s.functional,
                            s.restricted, k);
  write_master(target_a, Fa, kn);
  if (!closed) write_master(target_b, Fb, kn);
  mem_give_master(D);
}

void scf_stage_xc_gradient(record_name<double> gradient, record_name<double> density_a, record_name<double> density_b,
                           record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<grid_rec> grid,
                           functional_rec functional, int restricted) {
  // Passes the record names straight through, without loading a record or starting a timer here as
  // the neighbouring stages do.
  scf_xc_gradient_on_grid(gradient, density_a, density_b, molecule, basis, grid, functional,
                          restricted);
}

void scf_stage_xc_hessian(const char* hessian, const char* density_a, const char* density_b,
                          const scf_xc_stage& s) {
  const char* timer = "Ex. - Corr.  2nd Derivatives";
  timer_op(timer, '0');
  {
    LoadedGrid L(s);
    const bool closed = s.restricted != 0;
    const i64 np = L.np();
    const i64 n3 = 3 * static_cast<i64>(L.mol->natom), hp = n3 * (n3 + 1) / 2;
    // The Hessian triangle comes first, then one or two packed densities. Only the first hp
    // doubles of the record are read and written, so anything stored after them is kept.
    double* H = mem_take_doubles_master(hp + (closed ? 1 : 2) * np);
    double *Da = nullptr, *Db = nullptr;
    if (run_state.master) {
      Da = H + hp;
      Db = closed ? Da : Da + np;
    }
    read_master(hessian, H, hp);
    read_spin_densities(Da, density_a, density_b, np, closed);
    // Gets no weight array, unlike the response stage, so a weight record plays no part here.
    grid_xc_hessian(H, Da, Db, L.basis, L.grid, &s.functional, s.restricted);
    write_master(hessian, H, hp);
    mem_give_master(H);
  }
  timer_op(timer, 'r');
}

void scf_stage_xc_deriv_matrices(const char* target_a, const char* target_b,
                                 const char* density_a, const char* density_b,
                                 const scf_xc_stage& s) {
  const char* timer = "Ex. - Corr.  1st Derivatives";
  timer_op(timer, '0');
  {
    LoadedGrid L(s);
    const bool closed = s.restricted != 0;
    const i64 np = L.np();
    const i64 n3 = 3 * static_cast<i64>(L.mol->natom);
    const int spins = closed ? 1 : 2;
    // Per spin, n3 derivative matrices plus one density. For 2 atoms, open shell and np = 6 this
    // is 2 * 7 * 6 = 84 doubles, with Fb at 36, Da at 72 and Db at 78.
    double* F = mem_take_doubles_master(spins * (n3 + 1) * np);
    double *Fa = F, *Fb = nullptr, *Da = nullptr, *Db = nullptr;
    if (run_state.master) {
      // A closed shell passes null for the b result here, not an alias of Fa as in the potential
      // and response stages, while Db still aliases Da.
      Fb = closed ? nullptr : Fa + n3 * np;
      Da = Fa + spins * n3 * np;
      Db = closed ? Da : Da + np;
    }
    // The targets are loaded before the routine runs because its contribution is added to them.
    read_master(target_a, Fa, n3 * np);
    if (!closed) read_master(target_b, Fb, n3 * np);
    read_spin_densities(Da, density_a, density_b, np, closed);
    grid_xc_matrix_d1(Fa, Fb, Da, Db, L.basis, L.grid, &s.functional, s.restricted);
    write_master(target_a, Fa, n3 * np);
    if (!closed) write_master(target_b, Fb, n3 * np);
    mem_give_master(F);
  }
  timer_op(timer, 'r');
}

} // namespace talvero
