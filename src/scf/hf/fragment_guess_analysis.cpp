// Localised-orbital analysis of the fragment guess: Boys-localised orbitals
// of the atomic-orbital model Hamiltonian, their centroids and their atom
// and fragment populations.
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/initial_guess.hpp"
#include "scf/local/orbital_localization.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_jobs.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kBohrToAngstrom = 0.529177249;

i64 packed_size_fragment_guess_analysis(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// Master: T (packed m x m) = A^T M A for the packed n x n M; W is n x m work.
// Collective through the products.
void to_atomic_orbitals(const double* M, const double* A, double* W, double* T, int n, int m) {
  mat_mult(M, A, W, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(A, W, T, m, n, m, 1.0, 0.0, -1, 1, 0);
}

// Master: the coordinates and centroid table in angstrom.
void print_centroids(const molecule_rec* mol, const double* centroids, int na) {
  std::printf(" Atomic Coordinates:\n");
  for (int a = 0; a < mol->natom; ++a)
    std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", mol->z[a], mol->coords[3 * a] * kBohrToAngstrom,
                mol->coords[3 * a + 1] * kBohrToAngstrom, mol->coords[3 * a + 2] * kBohrToAngstrom);
  for (int i = 0; i < na; ++i)
    std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", 0, centroids[3 * i] * kBohrToAngstrom,
                centroids[3 * i + 1] * kBohrToAngstrom, centroids[3 * i + 2] * kBohrToAngstrom);
  std::printf(" #\n");
}

// Master: Mulliken populations of the na orbitals G (m x na, SG = S G) on
// every atom (its atomic-orbital range) and every fragment; both printed.
void print_populations(const molecule_rec* mol, const basis_rec* basis, const double* G,
                       const double* SG, int m, int na) {
  const int N = mol->natom, M = mol->nfrag > 0 ? mol->nfrag : 1;
  MemDoubles pop(static_cast<i64>(N) * na);
  MemDoubles fpop(static_cast<i64>(M) * na);
  for (i64 k = 0; k < static_cast<i64>(M) * na; ++k) fpop[k] = 0.0;
  for (int i = 0; i < na; ++i) {
    const double* g = G + static_cast<i64>(i) * m;
    const double* sg = SG + static_cast<i64>(i) * m;
    for (int a = 0; a < N; ++a) {
      double p = 0.0;
      for (int mu = basis->atom_active[a]; mu < basis->atom_active[a + 1]; ++mu) p += g[mu] * sg[mu];
      pop[a + static_cast<i64>(i) * N] = p;
      const int f = mol->nfrag > 0 ? mol->frag_of[a] : 0;
      fpop[f + static_cast<i64>(i) * M] += p;
    }
  }
  std::printf("pop:\n");
  out_print_matrix(pop.data(), N, na, 0);
  std::printf("pop:\n");
  out_print_matrix(fpop.data(), M, na, 0);
}

} // namespace

void lri_fragment_guess_analysis() {
  const bool master = run_state.master;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  int na = master ? [] {
    int v = 0;
    rec_read_as(rec::Na, &v, 1);
    return v;
  }() : 0;
  message(&na, 1, MSG_INT, 0, 'b');
  const int n = basis->nf, m = basis->nf_active;
  if (na < 0 || na > m) {
    if (master)
      std::printf("\n fragment guess analysis: %d occupied orbitals, but the atomic-orbital basis "
                  "holds %d\n",
                  na, m);
    run_stop_all();
  }
  // Atomic orbitals (n x m) and their overlap, model Hamiltonian and dipoles.
  double* S = mem_take_doubles_master(packed_size_fragment_guess_analysis(n));
  double* A = mem_take_doubles_master(static_cast<i64>(n) * m + 1);
  double* W = mem_take_doubles_master(static_cast<i64>(n) * m + 1);
  double* Sm = mem_take_doubles_master(packed_size_fragment_guess_analysis(m) + 1);
  double* H = mem_take_doubles_master(packed_size_fragment_guess_analysis(m) + 1);
  double* G = mem_take_doubles_master(static_cast<i64>(m) * m + 1);
  double* SG = mem_take_doubles_master(static_cast<i64>(m) * m + 1);
  double* e = mem_take_doubles_master(m + 1);
  double* D = mem_take_doubles_master(3 * packed_size_fragment_guess_analysis(n));
  double* X = mem_take_doubles_master(3 * packed_size_fragment_guess_analysis(na) + 1);
  double* U = mem_take_doubles_master(static_cast<i64>(na) * na + 1);
  double* cen = mem_take_doubles_master(3 * static_cast<i64>(na) + 1);
  int1e_overlap(S, basis, 1e-15);
  // The master's columns while the others wait: its stop ends every process.
  if (m > 0) run_master_only([&] { scf_atomic_orbital_columns(A, nullptr, basis, 0, 3); });
  if (m > 0) to_atomic_orbitals(S, A, W, Sm, n, m);
  if (master) scf_minimal_model_fock(H, Sm, basis, mol->z);
  if (m > 0) {
    eig_sym_mpi(H, G, e, m);
    mat_mult(Sm, G, SG, m, m, m, 1.0, 0.0, 0, 1, 1);
    orth_gram_schmidt_mpi(G, SG, m, m);
  }
  int1e_dipole(D, basis, 1e-15);
  // X_k = G_occ^T (A^T D_k A) G_occ, the atomic-orbital dipole in H's place.
  for (int k = 0; k < 3 && na > 0; ++k) {
    double* Dk = master ? D + k * packed_size_fragment_guess_analysis(n) : nullptr;
    double* Xk = master ? X + k * packed_size_fragment_guess_analysis(na) : nullptr;
    to_atomic_orbitals(Dk, A, W, H, n, m);
    mat_mult(H, G, SG, m, m, na, 1.0, 0.0, 0, 1, 1);
    mat_mult(G, SG, Xk, na, m, na, 1.0, 0.0, -1, 1, 0);
  }
  if (master) {
    lri_boys_jacobi_sweeps(X, U, cen, na, 1e-10);
    print_centroids(mol, cen, na);
  }
  if (na > 0) {
    mat_mult(G, U, W, m, na, na, 1.0, 0.0, 1, 1, 1);
    mat_mult(Sm, W, SG, m, m, na, 1.0, 0.0, 0, 1, 1);
  }
  if (master) print_populations(mol, basis, W, SG, m, na);
  mem_give_master(S);
  mem(mol, 0, -1);
}

} // namespace talvero
