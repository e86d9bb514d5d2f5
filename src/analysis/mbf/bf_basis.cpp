/*
 * Builds an orthonormal set of atom-assigned functions in three classes, core, valence and
 * virtual, and writes the coefficients to the scratch store. Unit vectors of the class shells are
 * orthonormalised class by class, then the valence and virtual columns are localised and turned
 * back towards their unit vectors. The matrices live on the master; the other processes pass null
 * or empty pointers and follow the same sequence of collective calls.
 */
#include "analysis/mbf/bf_basis.hpp"

#include "analysis/mbf/bond_dipoles.hpp"
#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/mbf_printers.hpp"
#include "analysis/mbf/mbf_transforms.hpp"
#include "analysis/mbf/orthonormalize.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;
using i64 = std::int64_t;


constexpr double localisation_tolerance_bf_basis = 9.094947017729282e-13; // 2^-40

// Localises the m class columns K (N x m) by their bond dipoles and turns
// each atom's functions to the largest overlap with its unit vectors U.
void localise_and_align(double* K, const double* U, const double* S, const double* M,
                        const double* R_atoms, const int* per_atom, int natom, int N, int m) {
  const bool master = run_state.master != 0;
  // m is the same on every process, so all of them leave here together and no collective call is
  // left waiting.
  if (m < 1) return;
  auto work = [&](std::size_t n) { return master ? dvec(n) : dvec(); };
  dvec Mc = work(3 * mbf_packed(m)), T = work(mbf_sz_clamped(N, m));
  for (int c = 0; c < 3; ++c) {
    // For each of the three components T = M_c K and then K^T T give the moment matrix over the m
    // class columns, stored packed.
    mat_mult(master ? M + mbf_packed(N) * c : nullptr, K, T.data(), N, N, m, 1.0, 0.0, 0, 1, 1);
    mat_mult(K, T.data(), master ? Mc.data() + mbf_packed(m) * c : nullptr, m, N, m, 1.0, 0.0, -1, 1, 0);
  }
  dvec Uo = work(mbf_sz_clamped(m, m)), Kc = work(mbf_sz_clamped(N, m)), W = work(mbf_sz_clamped(m, m));
  mbf_minimize_bond_dipoles(localisation_tolerance_bf_basis, Uo.data(), Mc.data(), R_atoms, per_atom, natom, 32, 64);
  // K is both factor and result of the next product, so the factor is copied first.
  if (master) std::copy(K, K + mbf_sz_clamped(N, m), Kc.begin());
  mat_mult(Kc.data(), Uo.data(), K, N, m, m, 1.0, 0.0, 1, 1, 1);
  mat_mult(S, K, T.data(), N, N, m, 1.0, 0.0, 0, 1, 1);
  // W = U^T S K holds the overlaps of the unit vectors with the localised columns. It is taken
  // after the localisation because it must describe the columns that are rotated below.
  mat_mult(U, T.data(), W.data(), m, N, m, 1.0, 0.0, -1, 1, 1);
  if (master) {
    mbf_block_polar_rotation(W.data(), W.data(), per_atom, natom);
    std::copy(K, K + mbf_sz_clamped(N, m), Kc.begin());
  }
  mat_mult(Kc.data(), W.data(), K, N, m, m, 1.0, 0.0, 1, 1, 1);
}

} // namespace

void mbf_bf_basis(const mbf_bf_basis_args& a) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, a.molecule);
  basis_rec* basis = bas_load(1, a.basis, mol);
  const int K = basis->natom;
  std::vector<const shell_set_rec*> sets(basis->sets, basis->sets + K);
  mbf_class_tables cls;
  mbf_build_shell_classes(cls, sets.data(), K);
  std::vector<int> NcA(static_cast<std::size_t>(K)), NoA(NcA), NvA(NcA);
  int dims[4] = {0, 0, 0, 0};
  dims[0] = mbf_count_functions(NcA.data(), cls.c.data(), cls.lmax.data(), nullptr, K);
  dims[1] = mbf_count_functions(NoA.data(), cls.o.data(), cls.lmax.data(), nullptr, K);
  dims[2] = mbf_count_functions(NvA.data(), cls.v.data(), cls.lmax.data(), nullptr, K);
  dims[3] = mbf_count_functions(nullptr, cls.n.data(), cls.lmax.data(), nullptr, K);
  if (master) {
    std::printf("\n BF: Nc=%d No=%d Nv=%d\n", dims[0], dims[1], dims[2]);
    std::vector<int> Z(mol->z, mol->z + K);
    mbf_print_atom_classes(cls.n.data(), cls.c.data(), cls.o.data(), Z.data(), cls.lmax.data(), K, 1);
  }
  // The dimensions are exchanged before any is used, as the collective steps need equal sizes and
  // equal early returns on all processes.
  message(dims, 4, MSG_INT, 0, 'b');
  const int Nc = dims[0], No = dims[1], Nv = dims[2], N = dims[3];
  if (a.Nc) *a.Nc = Nc;
  if (a.No) *a.No = No;
  if (a.Nv) *a.Nv = Nv;
  // Unit vectors of the class shells, then the class-wise orthonormalisation.
  dvec B, Kb, S, M;
  if (master) {
    // Columns are ordered core, valence, virtual: Nc = 1, No = 4, Nv = 8 puts valence at column 1
    // and virtual at column 5 of N = 13.
    B.assign(mbf_sz_clamped(N, N), 0.0);
    mbf_molecule m;
    m.tables = cls.all();
    m.natom = K;
    mbf_column_choice core, valence, virt;
    // The first_a and first_b tables give the shells to skip per l: with c = 1, o = 1, v = 1 the
    // core takes shell 0, valence shell 1 and virtual shell 2.
    core.columns = cls.c.data();
    valence.first_a = cls.c.data();
    valence.columns = cls.o.data();
    virt.first_a = cls.c.data();
    virt.first_b = cls.o.data();
    virt.columns = cls.v.data();
    mbf_build_ao_mbf_matrix(B.data(), nullptr, m, core);
    mbf_build_ao_mbf_matrix(B.data() + mbf_sz_clamped(N, Nc), nullptr, m, valence);
    mbf_build_ao_mbf_matrix(B.data() + mbf_sz_clamped(N, Nc + No), nullptr, m, virt);
    // B keeps the plain unit vectors, which serve as alignment targets after Kb has been changed.
    Kb = B;
    S.resize(mbf_packed(N));
    rec_read(a.overlap, 0, S.data(), static_cast<i64>(S.size()) * 8);
    M.resize(3 * mbf_packed(N));
    rec_read(a.moments, 0, M.data(), static_cast<i64>(M.size()) * 8);
  }
  auto col = [&](dvec& X, int c) { return master ? X.data() + mbf_sz_clamped(N, c) : nullptr; };
  // Each call runs from the start of its class to the last column and names the class size last.
  // Later calls no longer receive the earlier columns, so the order core, valence, virtual has to
  // stay.
  mbf_orthonormalize_partitioned(Kb.data(), Kb.data(), S.data(), nullptr, K, N, N, Nc);
  mbf_orthonormalize_partitioned(col(Kb, Nc), col(Kb, Nc), S.data(), nullptr, K, N, No + Nv, No);
  mbf_orthonormalize_partitioned(col(Kb, Nc + No), col(Kb, Nc + No), S.data(), nullptr, K, N, Nv, Nv);
  // Valence and virtual columns are treated separately, so functions mix only within their class;
  // the core columns stay as orthonormalised. The per-atom counts must add up to the number of
  // columns passed.
  localise_and_align(col(Kb, Nc), col(B, Nc), S.data(), M.data(), mol->coords, NoA.data(), K, N, No);
  localise_and_align(col(Kb, Nc + No), col(B, Nc + No), S.data(), M.data(), mol->coords, NvA.data(),
                     K, N, Nv);
  if (master) rec_write(a.out, 0, Kb.data(), static_cast<i64>(Kb.size()) * 8);
  // Released last, since the coordinates and shell sets of the loaded records are used up to the
  // localisation.
  mem(mol, 0, -1);
}

} // namespace talvero
