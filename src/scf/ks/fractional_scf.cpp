// SCF with fractional occupations.
#include "scf/ks/fractional_scf.hpp"

#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "numeric/records/diis.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ri/fit_solver.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Depth of the DIIS history. It fixes the size of the overlap triangle B (15 elements) and of the
// records "scf_FI" and "scf_GI" (5 packed matrices each), so all three follow from this one
// number.
constexpr int kHistory = 5;

// Being negative, this type also makes scf_frac_occupations read the occupations instead of
// smearing them.
constexpr int kAnalysisMode = -4;  // ttype of the single pass from the BF basis

// Null until a higher layer installs it through scf_set_start_orbitals; the loop aborts in the
// analysis mode while it is null.
scf_start_orbitals_fn start_orbitals_service = nullptr;

// Length of a packed lower triangle of order n, and equally the offset of its row n: element (i,
// j) with j <= i lies at pk(i) + j. For n = 3 the length is 6 and the last diagonal element has
// index 5.
i64 pk_fractional_scf(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// A record that already exists keeps its length and contents, so results of an earlier run are
// overwritten in place; a new one gets 8 bytes per double.
void ensure_fractional_scf(const char* name, i64 doubles) {
  if (!rec_exists(name)) rec_alloc(name, 8 * doubles);
}

// Everything one pass needs besides the records.
struct frac_state {
  const scf_data_rec* scf;
  const functional_rec* functional;
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  basis_rec* fit = nullptr;
  grid_rec* grid = nullptr;
  int n = 0, nfit = 0;
  // P is the length of a packed orbital-basis matrix, msize that of the factored fit metric, which
  // depends on scf.invert; both count doubles, while record offsets and lengths are in bytes.
  i64 P = 0, msize = 0;
  double e_nn = 0.0;
  bool dft = false;
  double x = 0.0;  // exact-exchange fraction
  // DIIS on the master.
  int nvec = 0, slot = -1;
  // Packed lower triangle of the overlaps between stored error matrices, indexed by history slot
  // and not by age. The slot starts at -1 so that the first stored pair goes to slot 0.
  std::vector<double> B = std::vector<double>(pk_fractional_scf(kHistory), 0.0);
};

// The fitted exchange's set-up: the atom owners and partner lists and the
// packed inverse "VMM" of the factored metric A (master), column by column
// through the same solve as the Coulomb fit, so that both see one metric.
void exchange_set_up(const frac_state& L, const double* A) {
  const scf_data_rec& s = *L.scf;
  ri_fit_integrals_args lists;
  lists.molecule = rec::Molecule;
  lists.basis = rec::Basis;
  lists.fit_basis = rec::Basis2;
  lists.estimates = rec::QNN;
  lists.owners = rec::Kpr;
  lists.atom_pairs = rec::Krr;
  lists.threshold = s.cutij[0];
  ri_fit_integrals_driver(lists);
  // The integral driver above runs on every process; the inversion below needs the metric, which
  // the master holds.
  if (!run_state.master) return;
  const int M = L.nfit;
  const i64 mm = static_cast<i64>(M) * M;
  std::vector<double> X(static_cast<std::size_t>(mm), 0.0), V(static_cast<std::size_t>(pk_fractional_scf(M)));
  // Unit right-hand sides: solving A X = 1 in place turns X into the inverse of the metric.
  for (int P = 0; P < M; ++P) X[static_cast<i64>(P) * M + P] = 1.0;
  scf_fit_metric_solve(s.vcut[0], A, X.data(), X.data(), M, M, s.invert);
  // The numerical inverse is symmetric only to rounding, so the two mirror elements are averaged
  // before the lower triangle is packed.
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q)
      V[pk_fractional_scf(P) + Q] = 0.5 * (X[static_cast<i64>(P) * M + Q] + X[static_cast<i64>(Q) * M + P]);
  ensure_fractional_scf(rec::VMM, pk_fractional_scf(M));
  rec_write(rec::VMM, 0, V.data(), 8 * pk_fractional_scf(M));
}

// One-electron matrices, nuclear repulsion, the factored fit metric and the
// work records; the starting orbitals (the installed BF basis in the
// analysis mode, else "Ca" made orthonormal) kept as "C0".
void set_up(frac_state& L, const scf_fractional_records& names, scf_fractional_result& out) {
  const scf_data_rec& s = *L.scf;
  double moments[9];
  int1e_stv_driver(rec::Molecule, names.ecp, rec::Basis, rec::S, rec::H, no_record, s.cutij[0],
                   no_record, no_record, no_record, no_record, no_record, &L.e_nn, nullptr, moments, 0);
  // The driver's nuclear repulsion is made the same on every process before it enters the energy.
  message(&L.e_nn, 1, MSG_DOUBLE, 0, 'b');
  // The dipole matrices x, y, z as "Sxyz" (an earlier run may have left a
  // longer record with the second moments after them).
  {
    double* M = mem_take_doubles_master(3 * L.P);
    int1e_dipole(M, L.basis, s.cutij[0]);
    if (run_state.master) {
      ensure_fractional_scf(rec::Sxyz, 3 * L.P);
      rec_write(rec::Sxyz, 0, M, 8 * 3 * L.P);
    }
    mem_give_master(M);
  }
  // The size has to be known before the buffer is taken, and fitted_terms uses it again to read
  // "invA" back in every pass.
  L.msize = scf_fit_metric_size(L.nfit, s.invert);
  double* A = mem_take_doubles_master(L.msize);
  int2e_aux_coulomb_metric(A, L.fit, 0, 0.0);
  scf_fit_metric_factor(A, L.nfit, s.invert);
  // This has to follow the factorisation, because the inverse is obtained by solves with the
  // factored A, and has to come before A is given back.
  if (L.x != 0.0) exchange_set_up(L, A);
  const i64 nn = static_cast<i64>(L.n) * L.n;
  if (run_state.master) {
    ensure_fractional_scf(rec::invA, L.msize);
    rec_write(rec::invA, 0, A, 8 * L.msize);
    // Records made through ensure_fractional_scf outlive the run as results; those made by
    // rec_alloc below are work space that release_fractional_scf frees in reverse order, under the
    // same test on L.x.
    for (const char* r : {rec::Da.text, rec::Fa.text}) ensure_fractional_scf(r, L.P);
    for (const char* r : {rec::d.text, rec::da.text, rec::fa.text}) ensure_fractional_scf(r, L.nfit);
    if (L.x != 0.0) {
      rec_alloc(rec::FKa, 8 * L.P);
      rec_alloc(rec::scf_Co, 8 * nn);
    }
    rec_alloc(rec::C0, 8 * nn);
    rec_alloc(rec::scf_F, 8 * L.P);
    rec_alloc(rec::scf_G, 8 * L.P);
    rec_alloc(rec::scf_FI, 8 * kHistory * L.P);
    rec_alloc(rec::scf_GI, 8 * kHistory * L.P);
  }
  mem_give_master(A);
  // Both branches need "S", and the service also "Sxyz", so the orbitals come after the
  // one-electron part.
  if (s.ttype == kAnalysisMode)
    start_orbitals_service(rec::Ca, rec::S, rec::Sxyz, rec::Molecule, rec::Basis, &out.Nc,
                           &out.No, &out.Nv);
  else
    orth_rec_orthogonalize(rec::S, rec::Ca, L.n);
  // "Ca" changes with each diagonalisation, while "C0" stays fixed. Fock matrices of different
  // passes are thus expressed in one basis and can be subtracted and mixed by the DIIS.
  if (run_state.master) rec_copy(rec::C0, rec::Ca, 0, 0, 8 * nn);
}

// Fitted Coulomb and exchange-correlation terms of the density "Da" (per
// spin; the total density is twice it): the Kohn-Sham matrix "Fa" and the
// energy terms. Returns E - E_nn - 2 Tr(Da H) on the master.
double fitted_terms(frac_state& L, int it, int grid_adapt, double* Ex, double* Ec) {
  const bool master = run_state.master != 0;
  const scf_data_rec& s = *L.scf;
  const i64 nf = L.nfit, P = L.P;
  // One block holds the packed matrix D, then four vectors of fit length: projections d,
  // coefficients c, potential v and the atomic coefficients. Off the master the pointers are null.
  double* D = mem_take_doubles_master(P + 4 * nf + 1);
  double* d = master ? D + P : nullptr;
  double* c = master ? d + nf : nullptr;
  double* v = master ? c + nf : nullptr;
  double* atomic = master ? v + nf : nullptr;
  if (master) rec_read(rec::Da, 0, D, 8 * P);
  int2e_coulomb_fit_rhs(D, d, L.basis, L.fit, 1, 0.0, s.cutij[0]);
  // The Coulomb energy is half the product of total coefficients and total projections: 0.5 *
  // (2c).(2d) = 2 c.d. A spin product c.d of 3 therefore gives 6.
  double e_coul = 0.0;
  double* A = mem_take_doubles_master(L.msize);
  if (master) {
    rec_read(rec::invA, 0, A, 8 * L.msize);
    scf_fit_metric_solve(s.vcut[0], A, c, d, L.nfit, 1, s.invert);
    rec_write(rec::d, 0, d, 8 * nf);
    rec_write(rec::da, 0, c, 8 * nf);
    // Total coefficients and projections are twice the spin ones.
    e_coul = 2.0 * vec_dot(c, d, nf);
  }
  *Ex = *Ec = 0.0;
  if (L.dft) {
    // The grid is adapted once, to the density of the first pass, and then stays as it is, so that
    // energies and potentials of later passes refer to the same points.
    if (it == 0 && grid_adapt != 0) {
      if (master) rec_read(rec::atomic_d, 0, atomic, 8 * nf);
      grid_construct(L.mol, L.fit, L.grid, c, c, atomic, *L.functional, 1, 1);
      if (master) {
        mol_store_grid(rec::Grid, L.grid);
        std::printf(" grid: %8d  %3d\n", L.grid->npoints[0], L.grid->construct[0]);
      }
    }
    // Read after the possible rebuild, which can change the number of points.
    const int np = L.grid->npoints[0];
    double* W = mem_take_doubles_master(np + 1);
    // The weights are computed in the first pass and stored; later passes read them back, as the
    // grid no longer changes.
    if (it == 0) {
      grid_xc_weights(L.mol, L.fit, L.grid, W, nullptr, atomic, 1);
      if (master) {
        ensure_fractional_scf(rec::grid_W, np);
        rec_write(rec::grid_W, 0, W, 8 * static_cast<i64>(np));
      }
    } else if (master) {
      rec_read(rec::grid_W, 0, W, 8 * static_cast<i64>(np));
    }
    // Closed shell: the same coefficients c serve as alpha and beta density, and the same v
    // receives both potentials.
    grid_xc_energy_potential(L.mol, L.fit, L.grid, W, c, c, v, v, Ex, Ec, *L.functional, 1, 1,
                             1);
    mem_give_master(W);
    // Turns the projections of the potential on the fit functions into expansion coefficients, in
    // place and with the same metric as the density fit.
    if (master) scf_fit_metric_solve(s.vcut[0], A, v, v, L.nfit, 1, s.invert);
  } else if (master) {
    // Without a functional v starts from zero, so the matrix built below holds the Coulomb term
    // alone.
    std::fill_n(v, nf, 0.0);
  }
  if (master) {
    // Adding the total density's coefficients 2c to those of the exchange-correlation potential
    // lets a single three-index contraction build both contributions to the Fock matrix.
    vec_axpy(v, c, nf, 2.0);
    rec_write(rec::fa, 0, v, 8 * nf);
    // The density in D is no longer needed; the core Hamiltonian replaces it, and the fitted
    // potential is added on top to give "Fa".
    rec_read(rec::H, 0, D, 8 * P);
  }
  mem_give_master(A);
  int2e_coulomb_fit_jmat(D, v, L.basis, L.fit, 1, 0.0, s.cutij[0]);
  if (master) rec_write(rec::Fa, 0, D, 8 * P);
  mem_give_master(D);
  return e_coul + *Ex + *Ec;
}

// The fitted exact exchange of the occupations: "FKa" = -K of the first
// nocc orbitals scaled by the square roots of their occupations (the
// exchange of "Da"), added with the fraction x to "Fa". Returns its energy
// x Tr(Da FKa) on the master.
double fitted_exchange_fractional_scf(const frac_state& L, const char* occupations, int nocc) {
  const scf_data_rec& s = *L.scf;
  // With orbitals scaled by sqrt(occ), the plain sum over orbitals gives the weighted density: an
  // occupation of 0.25 scales the orbital by 0.5, and the product of two such factors restores
  // 0.25.
  scf_frac_scale_orbitals(rec::scf_Co, rec::Ca, occupations, L.n, nocc);
  // Primitive pairs screened as in the other integral-direct exchange builds.
  ri_half_transform_direct(rec::scf_Vmno, rec::scf_Co, rec::Molecule, rec::Basis, rec::Basis2,
                           rec::Kpr, 1e-3 * s.cutij[0], rec::Krr, 0, nocc, 1, 0);
  ri_exchange_matrix(rec::FKa, rec::scf_Vmno, rec::VMM, nocc, 0);
  // Freed in every pass, since the number of occupied orbitals, and with it the record's size, can
  // change in the next one.
  rec_free(rec::scf_Vmno);
  if (!run_state.master) return 0.0;
  MemDoubles work(3 * L.P);
  double* D = work.data();
  double* K = D + L.P;
  double* F = K + L.P;
  rec_read(rec::Da, 0, D, 8 * L.P);
  rec_read(rec::FKa, 0, K, 8 * L.P);
  rec_read(rec::Fa, 0, F, 8 * L.P);
  // "FKa" already carries the minus sign of exchange, so it is added with +x. "Fa" must have been
  // written by fitted_terms before.
  vec_axpy(F, K, L.P, L.x);
  rec_write(rec::Fa, 0, F, 8 * L.P);
  // No further factor appears: the two spins give 2 and the two-electron energy 1/2, which cancel.
  return L.x * mat_trace_product(D, K, L.n, 0, 0);
}

// Master: DIIS on the Fock matrix in the basis "C0"; returns the largest
// element of its change since the last diagonalised matrix (0 on the first
// pass).
double diis_step(frac_state& L, int it) {
  // On the first pass "scf_G" has not been written yet, so there is no previous matrix to compare
  // with, and "scf_F" is diagonalised as it stands.
  if (it == 0) return 0.0;
  const i64 P = L.P;
  MemDoubles work(3 * P);
  double* F = work.data();
  double* G = F + P;
  double* X = G + P;
  rec_read(rec::scf_F, 0, F, 8 * P);
  rec_read(rec::scf_G, 0, G, 8 * P);
  // "scf_G" holds minus the matrix diagonalised last, so the sum is the change. With elements
  // -0.50 before and -0.48 now, G becomes 0.50 - 0.48 = 0.02.
  vec_axpy(G, F, P, 1.0);
  double g = 0.0;
  for (i64 q = 0; q < P; ++q) g = std::max(g, std::fabs(G[q]));
  L.nvec = std::min(kHistory, L.nvec + 1);
  // The slots form a ring: passes 1 to 5 fill slots 0 to 4, and pass 6 returns to slot 0 and
  // overwrites the oldest pair.
  L.slot = L.slot + 1 < L.nvec ? L.slot + 1 : 0;
  rec_write(rec::scf_FI, 8 * L.slot * P, F, 8 * P);
  rec_write(rec::scf_GI, 8 * L.slot * P, G, 8 * P);
  // Only the overlaps with the new error matrix change, so one row and column of B is refreshed.
  // For slot 1 and k = 3 the pair is (3, 1), stored at 6 + 1 = 7.
  for (int k = 0; k < L.nvec; ++k) {
    rec_read(rec::scf_GI, 8 * k * P, X, 8 * P);
    const double b = mat_trace_product(G, X, L.n, 0, 0);
    const int i = std::max(k, L.slot), j = std::min(k, L.slot);
    L.B[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = b;
  }
  double w[kHistory];
  diis_coefficients(L.B.data(), w, L.nvec);
  // F is rebuilt from the history, which already contains the new matrix, and replaces "scf_F" for
  // the diagonalisation that follows.
  std::fill_n(F, P, 0.0);
  for (int k = 0; k < L.nvec; ++k) {
    rec_read(rec::scf_FI, 8 * k * P, X, 8 * P);
    vec_axpy(F, X, P, w[k]);
  }
  rec_write(rec::scf_F, 0, F, 8 * P);
  // The measure returned is that of the new matrix before mixing, so convergence is judged on the
  // real change and not on the extrapolated one.
  return g;
}

void release_fractional_scf(const frac_state& L) {
  if (!run_state.master) return;
  for (const char* r : {rec::scf_GI.text, rec::scf_FI.text, rec::scf_G.text, rec::scf_F.text,
                        rec::C0.text})
    rec_free(r);
  if (L.x != 0.0) {
    rec_free(rec::scf_Co);
    rec_free(rec::FKa);
  }
}

// Master, analysis mode: "ea" = the diagonal of the packed "scf_F".
void write_diagonal_energies(const frac_state& L) {
  MemDoubles f(L.P);
  rec_read(rec::scf_F, 0, f.data(), 8 * L.P);
  std::vector<double> e(static_cast<std::size_t>(L.n));
  // The last element of packed row i is its diagonal: i = 0, 1, 2 read indices 0, 2, 5.
  for (int i = 0; i < L.n; ++i) e[static_cast<std::size_t>(i)] = f.data()[pk_fractional_scf(i + 1) - 1];
  rec_write(rec::ea, 0, e.data(), 8 * static_cast<i64>(L.n));
}

} // namespace

// Returning the old pointer lets a caller put it back later. The pointer belongs to the process,
// so each process has to install its own.
scf_start_orbitals_fn scf_set_start_orbitals(scf_start_orbitals_fn f) {
  const scf_start_orbitals_fn old = start_orbitals_service;
  start_orbitals_service = f;
  return old;
}

int scf_frac_occupations(const char* occ_rec, const char* e_rec, int n, int ttype, double N,
                         double t) {
  int nocc = 0;
  if (run_state.master) {
    std::vector<double> occ(n), e(n);
    // Given occupations may have gaps; the count runs to the last positive one. For 1, 0, 0.5, 0
    // it is 3, and the empty second orbital stays inside the range.
    if (ttype < 0) {
      rec_read(occ_rec, 0, occ.data(), 8 * static_cast<i64>(n));
      for (int i = 0; i < n; ++i)
        if (occ[i] > 0.0) nocc = i + 1;
    } else {
      rec_read(e_rec, 0, e.data(), 8 * static_cast<i64>(n));
      nocc = spf_fermi_occupations(occ.data(), e.data(), n, ttype, t, N);
      ensure_fractional_scf(occ_rec, n);
      rec_write(occ_rec, 0, occ.data(), 8 * static_cast<i64>(n));
    }
  }
  // The broadcast comes before the test, so every process sees a negative count and enters the
  // stop together.
  message(&nocc, 1, MSG_INT, 0, 'b');
  if (nocc < 0) {
    if (run_state.master)
      std::printf("\n fractional-occupation SCF: the orbital energies or the width are not"
                  " finite, so no occupations follow from them; no result\n");
    run_stop_all();
  }
  return nocc;
}

void scf_frac_rotate_to_eigenbasis(const char* C_out, const char* C_basis, const char* F_rec,
                                   const char* e_rec, int n) {
  const i64 nn = static_cast<i64>(n) * n;
  // One block for the packed F, three n x n matrices (eigenvectors, basis, product) and the n
  // eigenvalues. Off the master F is null, and the tests below pass the null on.
  double* F = mem_take_doubles_master(pk_fractional_scf(n) + 3 * nn + n);
  double* V = F ? F + pk_fractional_scf(n) : nullptr;
  double* C = V ? V + nn : nullptr;
  double* R = C ? C + nn : nullptr;
  double* e = R ? R + nn : nullptr;
  // Both inputs are read completely before any output is written, so C_out may name the same
  // record as C_basis.
  if (run_state.master) {
    rec_read(F_rec, 0, F, 8 * pk_fractional_scf(n));
    rec_read(C_basis, 0, C, 8 * nn);
  }
  eig_sym_mpi(F, V, e, n);
  // Eigenvector k is column k of V: R = C V.
  mat_mult(C, V, R, n, n, n, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) {
    rec_write(C_out, 0, R, 8 * nn);
    rec_write(e_rec, 0, e, 8 * static_cast<i64>(n));
  }
  mem_give_master(F);
}

void scf_frac_scale_orbitals(const char* out_rec, const char* C_rec, const char* occ_rec, int n,
                             int m) {
  // With no orbitals to scale, out_rec is left untouched. Otherwise it must already exist with
  // room for n * m doubles.
  if (!run_state.master || m < 1) return;
  const i64 nm = static_cast<i64>(n) * m;
  std::vector<double> C(static_cast<std::size_t>(nm)), occ(static_cast<std::size_t>(m));
  rec_read(C_rec, 0, C.data(), 8 * nm);
  rec_read(occ_rec, 0, occ.data(), 8 * static_cast<i64>(m));
  for (int j = 0; j < m; ++j)
    vec_scale(C.data() + static_cast<i64>(j) * n, n, std::sqrt(std::fabs(occ[j])));
  rec_write(out_rec, 0, C.data(), 8 * nm);
}

void scf_frac_print_occupations(const char* occ_rec, const char* e_rec, int nocc) {
  if (!run_state.master || nocc < 1) return;
  std::vector<double> occ(nocc), e(nocc);
  rec_read(occ_rec, 0, occ.data(), 8 * static_cast<i64>(nocc));
  rec_read(e_rec, 0, e.data(), 8 * static_cast<i64>(nocc));
  // Leading full orbitals are skipped, and everything after them up to nocc is listed. Occupations
  // 1, 1, 0.7, 0.2 print orbitals 3 and 4; if all are 1, nothing is printed.
  int first = 0;
  while (first < nocc && occ[first] >= 1.0) ++first;
  for (int i = first; i < nocc; ++i)
    std::printf(" i=%3d e=%11.8lf o=%10.8lf\n", i + 1, e[i], occ[i]);
}

scf_fractional_result scf_fractional_loop(const scf_fractional_records& names,
                                          const scf_data_rec& scf,
                                          const functional_rec& functional, int maxit,
                                          int grid_adapt) {
  const bool analysis = scf.ttype == kAnalysisMode;
  // The job layer installs the start orbitals before any task.
  if (analysis && start_orbitals_service == nullptr) run_abort();
  timer_op("SCF", '0');
  timer_op("SCF", '-');
  frac_state L;
  L.scf = &scf;
  L.functional = &functional;
  L.mol = mol_load(1, rec::Molecule);
  L.basis = bas_load(1, rec::Basis, L.mol);
  L.fit = bas_load(1, rec::Basis2, L.mol);
  // Without exchange scale and correlation code no grid is loaded, and fitted_terms leaves out its
  // grid part.
  L.dft = functional.x_scale != 0.0 || functional.c_code != 0;
  L.x = functional.exx_fraction;
  L.grid = L.dft ? mol_load_grid(1, rec::Grid) : nullptr;
  L.n = L.basis->nf;
  L.nfit = L.fit->nf;
  L.P = pk_fractional_scf(L.n);
  scf_fractional_result out;
  set_up(L, names, out);

  const bool master = run_state.master != 0;
  // Electrons per spin, since occupations run from 0 to 1 per spatial orbital. With na = nb = 5
  // and fraction 1 the occupations sum to 4.5.
  const double N = 0.5 * (scf.na + scf.nb - scf.fraction);
  for (int it = 0; it < maxit; ++it) {
    // The energies come from the previous diagonalisation; on the first pass they are those the
    // caller left in "ea", unless the occupations are given.
    out.nocc = scf_frac_occupations(names.occupations, rec::ea, L.n, scf.ttype, N,
                                    scf.temperature);
    scf_weighted_density(rec::Da, rec::Ca, names.occupations, L.n, out.nocc);
    double e_one = 0.0, Ex = 0.0, Ec = 0.0;
    if (master) {
      MemDoubles dh(2 * L.P);
      rec_read(rec::Da, 0, dh.data(), 8 * L.P);
      rec_read(rec::H, 0, dh.data() + L.P, 8 * L.P);
      e_one = mat_trace_product(dh.data(), dh.data() + L.P, L.n, 0, 0);
    }
    // This call writes "Fa" afresh, so it has to precede the exchange, which adds to it, and the
    // transformation to the basis "C0".
    double e_two = fitted_terms(L, it, grid_adapt, &Ex, &Ec);
    if (L.x != 0.0) e_two += fitted_exchange_fractional_scf(L, names.occupations, out.nocc);
    scf_transform_packed_to_mo(rec::scf_F, nullptr, rec::Fa, rec::C0, L.n, L.n);
    int converged = 0;
    if (master) {
      if (analysis) write_diagonal_energies(L);
      // "Da" is the density of one spin, hence the factor 2 on the one-electron trace; e_two
      // already counts both spins.
      out.energy = 2.0 * e_one + L.e_nn + e_two;
      const double g = diis_step(L, it);
      // The first pass returns a change of 0 for want of a predecessor, so it must not count as
      // converged.
      converged = it > 0 && g <= scf.convergence[0] ? 1 : 0;
      std::printf(" It=%2d%c E=%16.10lf g=%10.8lf no=%d\n", it, converged ? '*' : ':',
                  out.energy, g, out.nocc);
      std::fflush(stdout);
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    out.converged = converged;
    // Leaving before the rotation keeps "Ca" and "ea" matched to the occupations, density and
    // energy of this pass.
    if (converged || analysis) break;
    scf_frac_rotate_to_eigenbasis(rec::Ca, rec::C0, rec::scf_F, rec::ea, L.n);
    if (master) {
      MemDoubles f(L.P);
      rec_read(rec::scf_F, 0, f.data(), 8 * L.P);
      // Stores minus the matrix just diagonalised, after the DIIS mixing, so that diis_step gets
      // the change in the next pass by a plain addition.
      vec_scale(f.data(), L.P, -1.0);
      rec_write(rec::scf_G, 0, f.data(), 8 * L.P);
    }
  }
  // The energy was summed on the master; after this every process returns the same value.
  message(&out.energy, 1, MSG_DOUBLE, 0, 'b');
  if (master) {
    std::printf(" t=%10.8lf,%d q=%11.8lf\n", scf.temperature, scf.ttype, scf.fraction);
    scf_frac_print_occupations(names.occupations, rec::ea, out.nocc);
    std::fflush(stdout);
  }
  release_fractional_scf(L);
  mem(L.mol, 0, -1);
  timer_op("SCF", '+');
  timer_op("SCF", 'r');
  return out;
}

} // namespace talvero
