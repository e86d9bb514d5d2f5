/*
 * Runs the phases of one analysis in a fixed order over a single mpbf_state that each phase fills
 * further. Shell contractions give the starting blocks, a Newton run relaxes them per atom, and
 * core_order turns the result into the column matrix Mf. projected_sets then carries Mf onto the
 * SCF orbitals as P, which is localised, aligned and used for the Fock output. Most dense data
 * sits on the master, while the numerical kernels are entered by every process, so early returns
 * for the others come only where no such call follows. A closed-shell run works on spin 0 and
 * copies the result to spin 1.
 */
#include "analysis/mbf/mpbf_analysis.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/bond_dipoles.hpp"
#include "analysis/mbf/class_energies.hpp"
#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/contraction_newton.hpp"
#include "analysis/mbf/free_atoms.hpp"
#include "analysis/mbf/mbf_driver_common.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/mbf_printers.hpp"
#include "analysis/mbf/mbf_transforms.hpp"
#include "analysis/mbf/orthonormalize.hpp"
#include "analysis/mbf/polarised_helpers.hpp"
#include "analysis/mbf/polarised_newton.hpp"
#include "analysis/mbf/shell_projection.hpp"
#include "analysis/mbf/span_completion.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;
using i64 = std::int64_t;

constexpr double penalty_weight = 0.00390625;            // 2^-8
constexpr double reference_weight = 1.52587890625e-05;   // 2^-16
// Shared by both Newton runs, the one on the shell contractions and the one on the polarised
// functions, as is max_evaluations.
constexpr double step_tolerance = 5.960464477539063e-08; // 2^-24
constexpr double localisation_tolerance = 9.094947017729282e-13; // 2^-40
constexpr int max_evaluations = 32;

// State of one analysis, shared by its phases (Cat: the shell contractions).
struct mpbf_state : mbf_driver_state {
  // Held by reference, so the caller's argument struct has to outlive the state.
  const mbf_mpbf_args& a;
  // The counts k stores raw pointers into these three vectors; resizing them after
  // load_and_classify would leave k dangling.
  std::vector<int> n, c, v; // functions per atom: all, core, valence
  // Shell contractions as they stand before the Newton run; penalty_data hands them out as the
  // reference blocks.
  mbf_block_table Dref;
  // Both have N rows and M = Nc + No columns, the core columns of all atoms first, then the
  // valence columns atom by atom.
  dvec Mf, P[2]; // AO x MPBF matrices (master)
  mbf_polar_counts k;
  explicit mpbf_state(const mbf_mpbf_args& args) : a(args) { closed = args.closed; }
};

std::vector<mbf_atom_shell_counts> atom_counts(const mpbf_state& s) {
  std::vector<mbf_atom_shell_counts> t(static_cast<std::size_t>(s.K));
  for (int A = 0; A < s.K; ++A) t[A] = {s.cls.n[A], s.cls.c[A], s.cls.o[A], s.cls.lmax[A]};
  return t;
}

void load_and_classify(mpbf_state& s) {
  mbf_driver_load(s, s.a.molecule, s.a.basis, s.a.ecp);
  s.n.assign(static_cast<std::size_t>(s.K), 0);
  // Gives all three vectors their final size before their addresses go into k below.
  s.c = s.v = s.n;
  s.N = mbf_count_functions(s.n.data(), s.cls.n.data(), s.cls.lmax.data(), nullptr, s.K);
  s.Nc = mbf_count_functions(s.c.data(), s.cls.c.data(), s.cls.lmax.data(), nullptr, s.K);
  s.No = mbf_count_functions(s.v.data(), s.cls.o.data(), s.cls.lmax.data(), nullptr, s.K);
  s.M = s.Nc + s.No;
  s.k.n = s.n.data();
  s.k.c = s.c.data();
  s.k.v = s.v.data();
  s.k.natoms = s.K;
  s.k.split = 0;
  // Code 1 is a function count that disagrees with the basis, code 2 an occupation that cannot
  // hold the core or exceeds N. With Nc = 2, an open-shell run with Na = 3 and Nb = 1 gets code 2.
  // Later phases rely on this, since they use Na - Nc and Nb - Nc as column counts.
  int bad = s.N != s.basis->nf ? 1 : 0;
  // The core orbitals are chosen among the occupied ones of each spin.
  if (!bad && (s.a.na < s.Nc || (!s.a.closed && s.a.nb < s.Nc) || s.a.na > s.N || s.a.nb > s.N)) bad = 2;
  // Every process evaluates the test and reaches the stop; only the printing is left to the
  // master.
  if (bad) {
    if (s.master && bad == 1)
      std::printf("\n MPBF: the shell classes count %d functions, the basis %d\n", s.N, s.basis->nf);
    if (s.master && bad == 2)
      std::printf("\n MPBF: %d core functions need as many occupied orbitals of each spin"
                  " (Na=%d Nb=%d)\n", s.Nc, s.a.na, s.a.nb);
    run_stop_all();
  }
  if (s.master) {
    mbf_driver_print_classes(s, "MPBF", s.a.na, s.a.nb);
    std::printf(" ws = %10.8lf\n", penalty_weight);
  }
  if (s.a.Nc) *s.a.Nc = s.Nc;
  if (s.a.No) *s.a.No = s.No;
}

void read_orbitals(mpbf_state& s) {
  const mbf_mpbf_args& a = s.a;
  // Set before the master-only return, because the later phases size their calls by nocc on every
  // process.
  s.nocc[0] = a.na;
  s.nocc[1] = a.nb;
  if (!s.master) return;
  const int N = s.N;
  s.S.resize(mbf_packed(N));
  rec_read(a.overlap, 0, s.S.data(), static_cast<i64>(s.S.size()) * 8);
  const record_name<double> crec[2] = {a.Ca, a.Cb}, erec[2] = {a.ea, a.eb};
  for (int sp = 0; sp < s.nspin(); ++sp) {
    s.C[sp].resize(mbf_sz(N, N));
    s.eps[sp].resize(static_cast<std::size_t>(N));
    rec_read(crec[sp], 0, s.C[sp].data(), static_cast<i64>(s.C[sp].size()) * 8);
    rec_read(erec[sp], 0, s.eps[sp].data(), static_cast<i64>(N) * 8);
  }
  // The loop below runs over both spins, so a closed run needs the second set of orbital energies
  // here.
  if (a.closed) s.C[1] = s.C[0], s.eps[1] = s.eps[0];
  for (int sp = 0; sp < 2; ++sp) {
    s.occ[sp].assign(static_cast<std::size_t>(N), 0.0);
    s.E0s[sp] = 0.0;
    // Occupations are exactly 1 for the first nocc orbitals and 0 above, so E0s is the plain sum
    // of the occupied orbital energies of that spin.
    for (int i = 0; i < s.nocc[sp]; ++i) s.occ[sp][i] = 1.0, s.E0s[sp] += s.eps[sp][i];
  }
  s.E0 = s.E0s[0] + s.E0s[1];
  std::printf(" E0=%14.10lf\n", s.E0);
}

void shell_contractions(mpbf_state& s) {
  mbf_free_atom_orbitals(s.free_atom_blocks(), s.cls, s.free_atom_system(), s.master);
  double E_atom = 0.0;
  if (s.master) {
    mbf_free_atom_moments(s.free_atom_blocks(), s.cls, s.free_atom_system());
    mbf_atom_energy(&E_atom, nullptr, nullptr, s.Cat, nullptr, s.HA, reference_weight,
                    s.cls.n.data(), s.cls.c.data(), s.cls.o.data(), s.cls.lmax.data(), s.K, 0);
  }
  // Has to sit between the free-atom orbitals and the Newton run: earlier the blocks are not
  // filled, later they would no longer be the free-atom reference.
  s.Dref = s.Cat;
  mbf_contract_args c = mbf_driver_contract_args(s);
  c.w = reference_weight;
  c.tol = step_tolerance;
  double E = s.E0;
  c.E = &E;
  c.E2 = &E_atom;
  c.maxit = max_evaluations;
  mbf_contract_newton(c);
  if (s.master) mbf_free_atom_moments(s.free_atom_blocks(), s.cls, s.free_atom_system());
}

// The result does not own its data: it points into Sptr, the state's blocks and its class tables.
// The caller must keep Sptr alive and unchanged as long as the penalty is in use, which is why it
// is passed in and not a local.
mbf_shell_atoms penalty_data(const mpbf_state& s, std::vector<std::vector<const double*>>& Sptr) {
  mbf_shell_atoms p;
  p.ws = penalty_weight;
  p.w_ref = reference_weight;
  Sptr.assign(static_cast<std::size_t>(s.K), {});
  p.R.assign(static_cast<std::size_t>(s.K), {});
  for (int A = 0; A < s.K; ++A) {
    for (int l = 0; l <= s.cls.lmax[A]; ++l) {
      Sptr[A].push_back(s.SA.at(A, l));
      p.R[A].push_back(s.Dref.at(A, l));
    }
    mbf_shell_atom_rec r;
    // Taken only after the loop over l has finished, since a push_back may move the buffer. The
    // entries run from l = 0 without gaps, so lmax = 2 gives three pointers, with block l at index
    // l.
    r.S = Sptr[A].data();
    r.n_l = s.cls.n[A];
    r.c_l = s.cls.c[A];
    r.o_l = s.cls.o[A];
    r.lmax = s.cls.lmax[A];
    p.atoms.push_back(r);
  }
  return p;
}

void print_blocks(const mpbf_state& s, const mbf_polar_blocks& B, const mbf_polar_blocks& eps) {
  if (!s.master) return;
  mbf_print_atom_matrices(B.at.data(), eps.at.data(), s.n.data(), s.c.data(), s.v.data(), s.K);
}

// Energies, populations and bond orders of the current projected sets.
void energy_pass(mpbf_state& s) {
  // Called three times, after each of the two orthonormalisations and on the final sets. It reads
  // P but does not change it, and starts each spin's energy from the SCF sum E0s.
  const int M = s.M;
  dvec SM[2], HM[2], Pd[2], SP[2];
  for (int sp = 0; sp < 2; ++sp) {
    if (sp == 0 || !s.a.closed) {
      SM[sp] = mbf_driver_transform(s, s.S.data(), s.P[sp].data(), M);
      HM[sp] = mbf_driver_transform(s, s.F[sp].data(), s.P[sp].data(), M);
    } else {
      // Only the transformed matrices are reused for a closed shell; the energy call below still
      // runs for spin 1, because the populations and bond orders take both SP matrices.
      SM[1] = SM[0];
      HM[1] = HM[0];
    }
    Pd[sp] = s.work(mbf_packed(M));
    SP[sp] = s.work(mbf_sz(M, M));
    double E = s.E0s[sp];
    mbf_frozen_core_energy(&E, Pd[sp].data(), SP[sp].data(), HM[sp].data(), SM[sp].data(),
                           s.occ[sp].data(), M, s.Nc, s.nocc[sp], 0);
  }
  if (!s.master) return;
  mbf_print_populations(SP[0].data(), SP[1].data(), s.Zd.data(), s.cls.c.data(), s.cls.o.data(),
                        s.cls.lmax.data(), s.K);
  // One entry for each pair of atoms plus one spare, so that the buffer is never empty: three
  // atoms give 3 * 2 / 2 + 1 = 4, a single atom gives 1.
  dvec bonds(static_cast<std::size_t>(s.K) * (s.K > 0 ? s.K - 1 : 0) / 2 + 1, 0.0);
  mbf_print_bond_matrix(bonds.data(), SP[0].data(), SP[1].data(), s.c.data(), s.v.data(), s.K);
}

void polarised_functions(mpbf_state& s, mbf_polar_blocks& B, mbf_polar_blocks& eps) {
  // The shell contractions expanded over their components, class order.
  if (s.master) {
    const std::vector<mbf_atom_shell_counts> t = atom_counts(s);
    // Starting point of the Newton run: the blocks begin as pure shell contractions and become
    // general combinations of the atom's functions only there.
    for (int A = 0; A < s.K; ++A) mbf_expand_basis_matrix(B.at[A], s.Cat, A, t[A]);
  }
  std::vector<std::vector<const double*>> Sptr;
  const mbf_shell_atoms pen = penalty_data(s, Sptr);
  double E = s.E0;
  mbf_mpbf_newton_args n;
  n.B = &B;
  n.eps = &eps;
  n.E = &E;
  n.energy.Fa = s.F[0].data();
  n.energy.Fb = s.F[1].data();
  n.energy.S = s.S.data();
  n.energy.occ_a = s.occ[0].data();
  n.energy.occ_b = s.occ[1].data();
  n.energy.k = s.k;
  n.energy.na = s.nocc[0];
  n.energy.nb = s.nocc[1];
  n.energy.two_spin = s.a.closed ? 0 : 1;
  n.penalty = &pen;
  n.tol = step_tolerance;
  n.maxit = max_evaluations;
  mbf_mpbf_newton(n);
  // The Newton run is entered by every process; everything after it works on the master's blocks
  // alone.
  if (!s.master) return;
  print_blocks(s, B, eps);
  // Best shell contractions of the polarised functions, canonical in the
  // model Hamiltonian within their classes.
  mbf_shell_projection(B.at, s.e, s.Cat, pen, 1);
  mbf_natural_blocks_args nb;
  nb.X = &s.Cat;
  nb.e = &s.e;
  nb.A = &s.HA;
  nb.n_l = s.cls.n.data();
  nb.c = s.cls.c.data();
  nb.o = s.cls.o.data();
  nb.lmax = s.cls.lmax.data();
  nb.count = s.K;
  nb.split = 1;
  mbf_atom_natural_blocks(nb);
  mbf_free_atom_moments(s.free_atom_blocks(), s.cls, s.free_atom_system());
  mbf_print_atom_overlaps(B.at, s.Cat, s.SA, atom_counts(s));
}

// Core scores and orbital order per spin; the polarised functions ordered
// by their weight in the core orbitals and aligned with the shell functions.
void core_order(mpbf_state& s, mbf_polar_blocks& B, mbf_polar_blocks& eps) {
  const int N = s.N, Nc = s.Nc;
  // At least one column is allocated, so the buffers stay non-empty for a system without core
  // functions.
  dvec Mc = s.work(mbf_sz(N, std::max(Nc, 1)));
  if (s.master) {
    mbf_molecule mol;
    mol.tables = s.cls.kept();
    mol.natom = s.K;
    mbf_column_choice core;
    core.columns = s.cls.c.data();
    mbf_build_ao_mbf_matrix(Mc.data(), &s.Cat, mol, core);
  }
  dvec Q[2];
  for (int sp = 0; sp < s.nspin(); ++sp) {
    const int na = s.nocc[sp];
    dvec scores = s.work(static_cast<std::size_t>(std::max(na, 1)));
    mbf_projection_norms(scores.data(), s.S.data(), Mc.data(), s.C[sp].data(), N, Nc, na);
    if (s.master) {
      std::printf("sc:\n");
      out_print_matrix(scores.data(), na, 1, 8);
      // Brings the Nc occupied orbitals with the largest core scores to the front, energies along
      // with them. projected_sets depends on this order when it takes columns 0..Nc as core and
      // the rest up to nocc as occupied valence. The occupations need no reordering, being all 1
      // in this range.
      mbf_move_largest_first(s.C[sp].data(), s.eps[sp].data(), scores.data(), N, Nc, na - Nc);
    }
    Q[sp] = s.work(mbf_sz(N, std::max(Nc, 1)));
    // Overlap times the leading Nc orbitals, so it must follow the reordering.
    if (Nc > 0) mat_mult(s.S.data(), s.C[sp].data(), Q[sp].data(), N, N, Nc, 1.0, 0.0, 0, 1, 1);
  }
  // Only the spin 0 orbitals were reordered in a closed run, so the copy made on reading is stale
  // and is renewed.
  if (s.a.closed && s.master) s.C[1] = s.C[0], s.eps[1] = s.eps[0];
  if (!s.master) return;
  const dvec& Qb = s.a.closed ? Q[0] : Q[1];
  mbf_core_order(B.at, eps.at, Q[0].data(), Qb.data(), s.k, Nc);
  std::printf("\noc:\n");
  print_blocks(s, B, eps);
  const std::vector<mbf_atom_shell_counts> t = atom_counts(s);
  for (int A = 0; A < s.K; ++A) mbf_atom_orthonormalize(B.at[A], eps.at[A], s.Cat, s.SA, A, t[A], 1);
  print_blocks(s, B, eps);
  mbf_print_atom_overlaps(B.at, s.Cat, s.SA, t);
  // M: the core columns of every atom, then the valence columns.
  s.Mf.assign(mbf_sz(N, s.M), 0.0);
  const std::vector<int> zero(static_cast<std::size_t>(s.K), 0);
  // Sized for the larger of the two column sets, as it is filled twice. With N = 10, Nc = 2 and No
  // = 5 it holds 50 numbers; the first copy moves 20 to the start of Mf, the second 50 to offset
  // 20, filling its 70.
  dvec part(mbf_sz(N, std::max(s.No, s.Nc)));
  mbf_block_gather_columns(part.data(), B.at, s.n.data(), zero.data(), s.c.data(), s.K);
  std::copy(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(mbf_sz(N, Nc)), s.Mf.begin());
  mbf_block_gather_columns(part.data(), B.at, s.n.data(), s.c.data(), s.v.data(), s.K);
  std::copy(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(mbf_sz(N, s.No)),
            s.Mf.begin() + static_cast<std::ptrdiff_t>(mbf_sz(N, Nc)));
  std::printf("Bnmo:\n");
  out_print_matrix(s.Mf.data(), N, s.M, 8);
}

void projected_sets(mpbf_state& s) {
  const int N = s.N, Nc = s.Nc, No = s.No;
  for (int sp = 0; sp < s.nspin(); ++sp) {
    s.P[sp] = s.work(mbf_sz(N, s.M));
    const std::size_t v = s.off(mbf_sz(N, Nc));
    // Core functions are matched with exactly Nc core orbitals, so no virtual ones are offered
    // here.
    mbf_span_completion(s.P[sp].data(), s.Mf.data(), s.C[sp].data(), s.S.data(), s.c.data(), s.K,
                        N, Nc, Nc, 0);
    // Starts at column Nc of both matrices. With N = 10, Nc = 2, No = 5 and nocc = 5, the call
    // gets 3 occupied valence and 5 virtual orbitals for 5 functions.
    mbf_span_completion(s.P[sp].data() + v, s.Mf.data() + v, s.C[sp].data() + v, s.S.data(),
                        s.v.data(), s.K, N, No, s.nocc[sp] - Nc, N - s.nocc[sp]);
    mbf_orthonormalize_partitioned(s.P[sp].data(), s.P[sp].data(), s.S.data(), s.v.data(), s.K, N,
                                   s.M, Nc);
  }
  if (s.a.closed && s.master) s.P[1] = s.P[0];
  energy_pass(s);
  for (int sp = 0; sp < s.nspin(); ++sp) {
    const std::size_t v = s.off(mbf_sz(N, Nc));
    // Acts on the valence columns only; the core columns keep the result of the partitioned step.
    mbf_orthonormalize_weighted(s.P[sp].data() + v, s.P[sp].data() + v, nullptr, s.S.data(), N, No);
  }
  if (s.a.closed && s.master) s.P[1] = s.P[0];
  energy_pass(s);
}

void localise_and_align_mpbf_analysis(mpbf_state& s) {
  const int N = s.N, No = s.No;
  for (int sp = 0; sp < s.nspin(); ++sp) {
    double* Pv = s.P[sp].data() + s.off(mbf_sz(N, s.Nc));
    dvec Xv = mbf_driver_transform_moments(s, Pv, No, 3);
    dvec R = s.work(mbf_sz(No, No));
    const int rc = mbf_minimize_bond_dipoles(localisation_tolerance, R.data(), Xv.data(),
                                             s.mol->coords, s.v.data(), s.K, 32, 64);
    // A failed convergence is reported but does not stop the run; the alignment goes on with R as
    // the minimiser left it.
    if (rc < 0 && s.master) std::printf(" MPBF: the bond-dipole localisation stopped unconverged\n");
    mbf_driver_align_valence(s, Pv, R.data(), s.Mf.data() + s.off(mbf_sz(N, s.Nc)), s.v.data());
  }
  if (s.a.closed && s.master) s.P[1] = s.P[0];
}

void hand_over_mpbf_analysis(mpbf_state& s) {
  mbf_driver_write_fock(s, s.P, s.a.fock_a, s.a.fock_b);
  energy_pass(s);
}

} // namespace

void mbf_mpbf_analysis(const mbf_mpbf_args& a) {
  const mbf_phase_timer total("MPBF Analysis");
  mpbf_state s(a);
  load_and_classify(s);
  read_orbitals(s);
  mbf_driver_fock_and_moments(s, s.a.moments);
  {
    const mbf_phase_timer t("MPBF Shell Contractions");
    shell_contractions(s);
  }
  // Built from the counts in k, hence after load_and_classify, and declared outside the timed
  // blocks because two phases share them.
  mbf_polar_blocks B(s.k), eps(s.k);
  {
    const mbf_phase_timer t("MPBF Polarised Functions");
    polarised_functions(s, B, eps);
  }
  {
    const mbf_phase_timer t("MPBF Projected Sets");
    core_order(s, B, eps);
    projected_sets(s);
    localise_and_align_mpbf_analysis(s);
    hand_over_mpbf_analysis(s);
  }
  // Stays behind the last phase, as the localisation still reads the coordinates through s.mol.
  mem(s.mol, 0, -1);
}

} // namespace talvero
