/*
 * Runs the analysis as a fixed chain of timed phases that work on one shared projection_state.
 * Atomic functions are chosen per atom and their contractions optimised, and their core and
 * valence columns become the matrix B. Each spin treated then gets an adapted matrix in Bp and an
 * orthonormal one in Bf, whose valence block is localised before the results are written. Between
 * these steps evaluate() turns the current matrix into MBF-basis matrices, densities and reports.
 * The order matters, because a phase reads what earlier ones left in the state.
 */
#include "analysis/mbf/projection_analysis.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/atom_model.hpp"
#include "analysis/mbf/atom_sets.hpp"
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
#include "analysis/mbf/span_completion.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_radial_matrices.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;
using i64 = std::int64_t;

constexpr double contraction_tolerance = 5.960464477539063e-08; // 2^-24
constexpr double localisation_tolerance_projection_analysis = 2.3283064365386963e-10; // 2^-32

// State of one analysis, shared by its phases.
struct projection_state : mbf_driver_state {
  // Held by reference, so the caller's argument record must outlive the state.
  const mbf_projection_args& a;
  std::vector<int> NcA, NoA; // core and valence functions per atom
  double Ea = 0.0;
  // B is common to both spins. Bp and Bf are per spin, and a closed-shell run fills only element
  // 0, so code for the second spin must then use index 0.
  dvec B, Bp[2], Bf[2]; // AO x MBF matrices (master)
  dvec rinv;            // 1/r per MBF
  explicit projection_state(const mbf_projection_args& args) : a(args) { closed = args.closed; }
};

void load_inputs_projection_analysis(projection_state& s) {
  const mbf_projection_args& a = s.a;
  mbf_driver_load(s, a.molecule, a.basis, a.ecp);
  // The number of moment matrices, which evaluate() passes on to the moment transform; the record
  // named by a.moments must hold as many.
  s.q = a.level > 1 ? 9 : 3;
}

// The per-atom arrays are filled while the totals are counted. Later loops over atoms rely on them
// to find an atom's columns.
void build_classes(projection_state& s) {
  s.NcA.assign(static_cast<std::size_t>(s.K), 0);
  s.NoA = s.NcA;
  s.Nc = mbf_count_functions(s.NcA.data(), s.cls.c.data(), s.cls.lmax.data(), nullptr, s.K);
  s.No = mbf_count_functions(s.NoA.data(), s.cls.o.data(), s.cls.lmax.data(), nullptr, s.K);
  s.N = mbf_count_functions(nullptr, s.cls.n.data(), s.cls.lmax.data(), nullptr, s.K);
  s.M = s.Nc + s.No;
  // The classes must account for the whole basis, since N becomes the row count of the AO matrices
  // and sets the length of the records read later. The test is made by every process and only the
  // message is limited to the master.
  if (s.N != s.basis->nf) {
    if (s.master) std::printf("\n MBF: the shell classes count %d functions, the basis %d\n", s.N, s.basis->nf);
    run_stop_all();
  }
  if (!s.master) return;
  mbf_driver_print_classes(s, "MBF", s.a.na, s.a.nb);
}

void free_atom_functions_projection_analysis(projection_state& s) {
  const int* const* n = s.cls.n.data();
  const int* lmax = s.cls.lmax.data();
  mbf_free_atom_orbitals(s.free_atom_blocks(), s.cls, s.free_atom_system(), s.master);
  if (!s.master) return;
  mbf_atom_energy(&s.Ea, nullptr, nullptr, s.Cat, nullptr, s.HA, s.a.w, n, s.cls.c.data(),
                  s.cls.o.data(), lmax, s.K, 0);
  // Ea carries the factor w, which is divided out for printing: -7.5 with w = 0.1 prints as -75.
  // With w = 0 the division is impossible and both lines are left out.
  if (s.a.w != 0.0) {
    std::printf(" w = %10.8lf\n", s.a.w);
    std::printf(" Ea=%14.10lf\n", s.Ea / s.a.w);
  }
}

// Mode -2: the atomic functions of the input group "$at_c" (keyed by the
// atomic numbers), checked and re-orthonormalised; any fault stops the run.
void read_atom_coefficients(projection_state& s) {
  int status = 0;
  if (s.master) {
    mbf_atom_sets t;
    t.blocks = &s.Cat;
    t.n = s.cls.n.data();
    t.c = s.cls.c.data();
    t.o = s.cls.o.data();
    t.lmax = s.cls.lmax.data();
    t.keys = s.Z.data();
    t.count = s.K;
    int filled = 0;
    t.filled = &filled;
    const int rc = mbf_read_atom_sets(stdin, "at_c", t);
    if (rc < 0) {
      status = 1;
    } else if (rc > 0 || filled != s.K) {
      // A group without entries returns 0 too: count what was filled.
      std::printf("\n MBF2: \"$at_c\" gives coefficients for %d of the %d atoms"
                  " (entries listed twice count twice)\n", filled, s.K);
      status = 1;
    } else {
      std::printf(" read ca\n");
      const int bad = mbf_check_complete_blocks(s.Cat, s.e, s.HA, s.SA, s.cls.n.data(),
                                                s.cls.c.data(), s.cls.o.data(),
                                                s.cls.lmax.data(), s.K);
      if (bad != 0) {
        std::printf("\n MBF2: %d coefficient block%s of \"$at_c\" failed the check\n", bad,
                    bad == 1 ? "" : "s");
        status = 1;
      }
    }
  }
  // The input is read on the master alone, so its verdict is broadcast; every process then takes
  // the same branch and none goes on into a later collective call by itself.
  message(&status, 1, MSG_INT, 0, 'b');
  if (status != 0) run_stop_all();
}

void read_orbitals_projection_analysis(projection_state& s) {
  const mbf_projection_args& a = s.a;
  // Set before the early return, because the other processes also pass nocc to later collective
  // calls.
  s.nocc[0] = a.na;
  s.nocc[1] = a.nb;
  if (!s.master) return;
  const int N = s.N;
  s.S.resize(mbf_packed(N));
  rec_read(a.overlap, 0, s.S.data(), static_cast<i64>(s.S.size()) * 8);
  const record_name<double> crec[2] = {a.Ca, a.Cb}, erec[2] = {a.ea, a.eb}, orec[2] = {a.oa, a.ob};
  for (int sp = 0; sp < s.nspin(); ++sp) {
    s.C[sp].resize(mbf_sz(N, N));
    s.eps[sp].resize(static_cast<std::size_t>(N));
    rec_read(crec[sp], 0, s.C[sp].data(), static_cast<i64>(s.C[sp].size()) * 8);
    rec_read(erec[sp], 0, s.eps[sp].data(), static_cast<i64>(N) * 8);
    s.occ[sp].assign(static_cast<std::size_t>(N), 0.0);
    // The first nocc orbitals count as fully occupied unless an occupation record is named, which
    // then overwrites the whole vector. Even so, only the first nocc entries enter E0 and the
    // density.
    for (int i = 0; i < std::min(s.nocc[sp], N); ++i) s.occ[sp][i] = 1.0;
    if (orec[sp].text) rec_read(orec[sp], 0, s.occ[sp].data(), static_cast<i64>(N) * 8);
  }
  // Only spin 0 was read in this case; the copy lets the loops over two spins run unchanged.
  if (a.closed) {
    s.C[1] = s.C[0];
    s.eps[1] = s.eps[0];
    s.occ[1] = s.occ[0];
  }
  // E0 is the occupation-weighted sum of orbital energies, not a total energy. One closed-shell
  // orbital at -0.5 gives -0.5 per spin and E0 = -1.0. The class energies are later printed
  // relative to it.
  for (int sp = 0; sp < 2; ++sp) {
    s.E0s[sp] = 0.0;
    for (int i = 0; i < std::min(s.nocc[sp], N); ++i) s.E0s[sp] += s.eps[sp][i] * s.occ[sp][i];
  }
  s.E0 = s.E0s[0] + s.E0s[1];
  std::printf(" E0=%14.10lf\n", s.E0);
}

// Decides what s.Cat holds from here on. Mode 0 with basis type 2 comes first and wins even when w
// is not zero. Otherwise a non-zero w keeps the functions already in Cat, and w = 0 replaces them
// by natural orbitals of the density, which is why the orbitals must have been read before.
void choose_atomic_functions(projection_state& s) {
  const int N = s.N;
  const bool read = s.a.mode < -1;
  if (s.basis->type == 2 && s.a.mode == 0) {
    if (s.master) std::printf(" atomic functions: the basis shells\n");
    mbf_set_identity_blocks(s.Cat, s.cls.n.data(), s.cls.lmax.data(), s.K);
    return;
  }
  if (s.a.w != 0.0) {
    if (s.master)
      std::printf(" atomic functions: %s\n", read ? "read from $at_c" : "free-atom model");
    return;
  }
  // Without the atomic energy term the density decides, also over read ones.
  if (s.master)
    std::printf(" atomic functions: density natural orbitals%s\n",
                read ? " (the $at_c coefficients were checked, not used: aw = 0)" : "");
  // Atom-block natural functions of the total density.
  dvec D = s.work(mbf_packed(N));
  for (int sp = 0; sp < 2; ++sp) {
    const int m = std::min(s.nocc[sp], N);
    dvec Cs = s.work(mbf_sz(N, std::max(m, 1)));
    if (s.master && m > 0) {
      std::copy(s.C[sp].begin(), s.C[sp].begin() + static_cast<std::ptrdiff_t>(mbf_sz(N, m)), Cs.begin());
      mat_scale_rows(Cs.data(), nullptr, s.occ[sp].data(), N, m);
    }
    // The factor 0 for the first spin overwrites D and the factor 1 for the second adds to it. As
    // the columns of Cs already carry the occupations, D becomes the total density.
    if (m > 0) mat_mult(Cs.data(), s.C[sp].data(), D.data(), N, m, N, 1.0, sp == 0 ? 0.0 : 1.0, 1, -1, 0);
  }
  mbf_atom_natural_orbitals(s.Cat, &s.e, D.data(), s.S.data(), s.cls.n.data(), s.cls.lmax.data(), s.K);
}

void optimise_contractions(projection_state& s) {
  mbf_contract_args c = mbf_driver_contract_args(s);
  c.w = s.a.w;
  c.tol = contraction_tolerance;
  // These locals are handed over by address and must stay alive until the Newton call returns; E
  // enters with the reference value E0.
  double E = s.E0, E2 = 0.0;
  c.E = &E;
  c.E2 = &E2;
  c.maxit = s.a.mode == 1 ? 32 : 1;
  mbf_contract_newton(c);
}

void signs_and_radii(projection_state& s) {
  if (s.master) mbf_free_atom_moments(s.free_atom_blocks(), s.cls, s.free_atom_system());
}

void class_couplings(projection_state& s) {
  for (int split : {1, 0}) {
    mbf_class_pt2_args p;
    p.Fa = s.F[0].data();
    p.Fb = s.F[1].data();
    p.S = s.S.data();
    p.X = &s.Cat;
    p.wa = s.occ[0].data();
    p.wb = s.occ[1].data();
    p.n_l = s.cls.n.data();
    p.c = s.cls.c.data();
    p.o = s.cls.o.data();
    p.v = s.cls.v.data();
    p.lmax = s.cls.lmax.data();
    p.count = s.K;
    p.na = s.nocc[0];
    p.nb = s.nocc[1];
    p.two_spin = s.a.closed ? 0 : 1;
    p.split = split;
    double E = 0.0;
    mbf_class_pt2_analysis(&E, p);
    if (s.master) std::printf(" E    = %13.10lf\n", E - s.E0);
  }
}

// Fixes the column order that later code indexes by: the core functions of all atoms first, then
// all valence functions. The valence choice starts after the core counts, so no function is taken
// twice, and rinv is filled in the same two steps so that its entry i belongs to column i.
void build_mbf_matrix(projection_state& s) {
  if (!s.master) return;
  mbf_molecule mol;
  mol.tables = s.cls.kept();
  mol.natom = s.K;
  s.B.assign(mbf_sz(s.N, s.M), 0.0);
  mbf_column_choice core, valence;
  core.columns = s.cls.c.data();
  valence.first_a = s.cls.c.data();
  valence.columns = s.cls.o.data();
  const int nc = mbf_build_ao_mbf_matrix(s.B.data(), &s.Cat, mol, core);
  // The valence block starts right behind the nc core columns; with N = 20 and nc = 2 that is
  // element 40 of the column-major matrix.
  mbf_build_ao_mbf_matrix(s.B.data() + mbf_sz(s.N, nc), &s.Cat, mol, valence);
  s.rinv.assign(static_cast<std::size_t>(s.M), 0.0);
  const int k = mbf_inverse_component_scales(s.rinv.data(), s.r, nullptr, s.cls.c.data(), mol);
  mbf_inverse_component_scales(s.rinv.data() + k, s.r, s.cls.c.data(), s.cls.o.data(), mol);
}

// MBF-basis matrices of one stage and their densities.
struct stage {
  // The index is the spin. XM stays empty unless moments were asked for. SP is a full M x M
  // matrix, whose diagonal atom_populations() sums, while P is packed.
  dvec SM[2], HM[2], XM[2], P[2], SP[2];
};

// Matrix listings of the print flag, labelled function by function.
enum class listing { none, start, adapted, final_basis };

// A columns value of 0 goes with the packed symmetric matrices, M with the rectangular N x M ones.
// A null c with the shell counts as o labels rows by basis functions.
void list_matrix(const char* title, const double* a, const int* const* c, const int* const* o,
                 const projection_state& s, int columns) {
  std::printf("%s:\n", title);
  mbf_print_packed_by_function(a, c, o, s.cls.lmax.data(), s.K, columns);
}

// The AO matrices: overlap, Fock matrices and the first three moments.
void list_ao_matrices(const projection_state& s) {
  if (!s.a.print || !s.master) return;
  const int* const* n = s.cls.n.data();
  list_matrix("Snn", s.S.data(), nullptr, n, s, 0);
  list_matrix("Hnna", s.F[0].data(), nullptr, n, s, 0);
  if (!s.a.closed) list_matrix("Hnnb", s.F[1].data(), nullptr, n, s, 0);
  const std::size_t p = mbf_packed(s.N);
  for (int k = 0; k < 3; ++k) {
    const char title[] = {'S', 'n', 'n', "xyz"[k], '\0'};
    list_matrix(title, s.X.data() + k * p, nullptr, n, s, 0);
  }
}

// The AO x MBF matrices of a stage and its MBF-basis matrices.
void list_stage(const projection_state& s, const dvec* Bs, const stage& st, listing kind) {
  if (kind == listing::none || !s.a.print || !s.master) return;
  const int* const* n = s.cls.n.data();
  const int* const* c = s.cls.c.data();
  const int* const* o = s.cls.o.data();
  // Both spins still share one B here, so B and its overlap are listed once and only the Fock
  // matrix can have a second version.
  if (kind == listing::start) {
    list_matrix("Bnmo", Bs[0].data(), nullptr, n, s, s.M);
    list_matrix("Smmo", st.SM[0].data(), c, o, s, 0);
    list_matrix("Hmma", st.HM[0].data(), c, o, s, 0);
    if (!s.a.closed) list_matrix("Hmmb", st.HM[1].data(), c, o, s, 0);
    return;
  }
  const std::size_t p = mbf_packed(s.M);
  for (int sp = 0; sp < s.nspin(); ++sp) {
    const char x = sp == 0 ? 'a' : 'b';
    const char bt[] = {kind == listing::final_basis ? 'C' : 'B', 'n', 'm', x, '\0'};
    const char st_[] = {'S', 'm', 'm', x, '\0'}, ht[] = {'H', 'm', 'm', x, '\0'};
    list_matrix(bt, Bs[sp].data(), nullptr, n, s, s.M);
    list_matrix(st_, st.SM[sp].data(), c, o, s, 0);
    list_matrix(ht, st.HM[sp].data(), c, o, s, 0);
    // The adapted stages are evaluated without moments, so XM is empty there and must not be
    // indexed.
    if (kind != listing::final_basis) continue;
    for (int k = 0; k < 3; ++k) {
      const char mt[] = {'S', 'm', 'm', "xyz"[k], x, '\0'};
      list_matrix(mt, st.XM[sp].data() + k * p, c, o, s, 0);
    }
  }
}

// Transforms S, F (and with moments the multipole matrices) to the basis of
// each spin's B, evaluates the frozen-core solution (nc frozen functions)
// and, with report, prints populations, multipoles and bond orders.
stage evaluate(projection_state& s, const dvec* Bs, int nc, bool moments, int report, double* bonds,
               listing kind) {
  stage st;
  const int M = s.M;
  for (int sp = 0; sp < 2; ++sp) {
    // In a closed-shell run the second spin is copied from the first. This saves the transforms
    // and keeps Bs[1] from being read, which Bp and Bf do not fill in that case. Both entries must
    // exist, as the density step and the reports take two spins.
    const int bs = s.a.closed ? 0 : sp;
    if (sp == 0 || !s.a.closed) {
      st.SM[sp] = mbf_driver_transform(s, s.S.data(), Bs[bs].data(), M);
      st.HM[sp] = mbf_driver_transform(s, s.F[bs].data(), Bs[bs].data(), M);
      if (moments) st.XM[sp] = mbf_driver_transform_moments(s, Bs[bs].data(), M, s.q);
    } else {
      st.SM[1] = st.SM[0];
      st.HM[1] = st.HM[0];
      st.XM[1] = st.XM[0];
    }
  }
  list_stage(s, Bs, st, kind);
  for (int sp = 0; sp < 2; ++sp) {
    st.P[sp] = s.work(mbf_packed(M));
    st.SP[sp] = s.work(mbf_sz(M, M));
    // A local copy goes into the call, so s.E0s keeps its reference value for the next stage.
    double E = s.E0s[sp];
    mbf_frozen_core_energy(&E, st.P[sp].data(), st.SP[sp].data(), st.HM[sp].data(), st.SM[sp].data(),
                           s.occ[sp].data(), M, nc, s.nocc[sp], 0);
  }
  if (!s.master || !report) return st;
  mbf_print_populations(st.SP[0].data(), st.SP[1].data(), s.Zd.data(), s.cls.c.data(),
                        s.cls.o.data(), s.cls.lmax.data(), s.K);
  if (moments) {
    mbf_multipole_args m;
    m.Pa = st.P[0].data();
    m.Pb = st.P[1].data();
    m.Sa = st.SM[0].data();
    m.Sb = st.SM[1].data();
    m.Xa = st.XM[0].data();
    m.Xb = st.XM[1].data();
    m.Z = s.Zd.data();
    m.R = s.mol->coords;
    m.ncA = s.NcA.data();
    m.noA = s.NoA.data();
    m.count = s.K;
    m.level = s.a.level;
    mbf_print_multipoles(m);
  }
  mbf_print_bond_matrix(bonds, st.SP[0].data(), st.SP[1].data(), s.NcA.data(), s.NoA.data(), s.K);
  return st;
}

// Leads from the common B to one basis per spin in three steps, each followed by an evaluation:
// completing the span with the occupied orbitals, orthonormalising with the core columns set
// apart, and a weighted orthonormalisation of the valence columns. The first evaluation freezes no
// functions, the other two freeze the Nc core ones.
void adapt_to_orbitals(projection_state& s, double* bonds) {
  for (int sp = 0; sp < s.nspin(); ++sp) {
    s.Bp[sp] = s.work(mbf_sz(s.N, s.M));
    mbf_span_completion_shifted(s.a.vmix, s.Bp[sp].data(), s.B.data(), s.C[sp].data(), s.S.data(),
                                s.occ[sp].data(), s.NcA.data(), s.NoA.data(), s.K, s.N, s.M,
                                s.nocc[sp]);
  }
  evaluate(s, s.Bp, 0, false, 1, bonds, listing::adapted);
  for (int sp = 0; sp < s.nspin(); ++sp)
    mbf_orthonormalize_partitioned(s.Bp[sp].data(), s.Bp[sp].data(), s.S.data(), s.NoA.data(), s.K,
                                   s.N, s.M, s.Nc);
  evaluate(s, s.Bp, s.Nc, false, 1, bonds, listing::adapted);
  for (int sp = 0; sp < s.nspin(); ++sp) {
    s.Bf[sp] = s.work(mbf_sz(s.N, s.M));
    // The weighted step below takes valence columns only, so the core columns are carried over
    // unchanged.
    if (s.master) std::copy(s.Bp[sp].begin(), s.Bp[sp].begin() + static_cast<std::ptrdiff_t>(mbf_sz(s.N, s.Nc)), s.Bf[sp].begin());
    const std::size_t v = s.master ? mbf_sz(s.N, s.Nc) : 0;
    mbf_orthonormalize_weighted(s.Bf[sp].data() + v, s.Bp[sp].data() + v,
                                s.rinv.data() + (s.master ? s.Nc : 0), s.S.data(), s.N, s.No);
  }
  evaluate(s, s.Bf, s.Nc, true, 1, bonds, listing::none);
}

void localise(projection_state& s) {
  const int N = s.N, No = s.No;
  for (int sp = 0; sp < s.nspin(); ++sp) {
    // Points into Bf behind the core columns. The localisation sees the No valence functions
    // alone, so its rotation R is No x No and cannot mix core with valence.
    double* Bv = s.Bf[sp].data() + (s.master ? mbf_sz(N, s.Nc) : 0);
    // Three moment matrices are taken whatever the multipole level, since the localisation works
    // on bond dipoles.
    dvec Xv = mbf_driver_transform_moments(s, Bv, No, 3);
    dvec R = s.work(mbf_sz(No, No));
    const int rc = mbf_minimize_bond_dipoles(localisation_tolerance_projection_analysis, R.data(), Xv.data(),
                                             s.mol->coords, s.NoA.data(), s.K, 64, 64);
    if (rc < 0) {
      if (s.master) std::printf("\n MBF: the bond-dipole localisation did not converge\n");
      run_stop_all();
    }
    if (s.a.print && s.master) {
      std::printf("C%c:\n", sp == 0 ? 'a' : 'b');
      out_print_matrix(R.data(), No, No, 0);
    }
    // B''_v R, then the per-atom polar alignment with the valence columns of B.
    mbf_driver_align_valence(s, Bv, R.data(), s.B.data() + s.off(mbf_sz(N, s.Nc)), s.NoA.data());
  }
}

// Per-atom electron populations (both spins) of a stage: the diagonal of
// S D summed over each atom's core and valence functions. Every process
// receives them.
void atom_populations(const projection_state& s, const stage& st, double* q) {
  std::fill(q, q + s.K, 0.0);
  if (s.master) {
    // Both counters run over the whole molecule and are not reset per atom, which matches the
    // core-first column order. With NcA = {1, 1} and NoA = {4, 4}, Nc is 2: atom 0 sums the
    // diagonal elements 0 and 2 to 5, atom 1 sums 1 and 6 to 9.
    int ic = 0, iv = s.Nc;
    const std::size_t M = static_cast<std::size_t>(s.M);
    for (int A = 0; A < s.K; ++A) {
      for (int k = 0; k < s.NcA[A]; ++k, ++ic)
        q[A] += st.SP[0][ic + ic * M] + st.SP[1][ic + ic * M];
      for (int k = 0; k < s.NoA[A]; ++k, ++iv)
        q[A] += st.SP[0][iv + iv * M] + st.SP[1][iv + iv * M];
    }
  }
  message(q, s.K, MSG_DOUBLE, 0, 'b');
}

void hand_over(projection_state& s) {
  const mbf_projection_args& a = s.a;
  const i64 bytes = static_cast<i64>(mbf_sz(s.N, s.M)) * 8;
  if (s.master) {
    if (a.coef_a.text) rec_write(a.coef_a, 0, s.Bf[0].data(), bytes);
    if (a.coef_b.text) rec_write(a.coef_b, 0, s.Bf[a.closed ? 0 : 1].data(), bytes);
  }
  // One entry per atom pair plus a spare, so that a single atom still has a valid array: K = 3
  // gives 3 pairs and 4 entries, K = 1 gives no pair and 1 entry. The write below stores at least
  // one value and relies on this.
  dvec bonds(static_cast<std::size_t>(s.K) * (s.K > 0 ? s.K - 1 : 0) / 2 + 1, 0.0);
  // Fock matrices of the final basis, then the final evaluation.
  mbf_driver_write_fock(s, s.Bf, a.fock_a, a.fock_b);
  const stage last = evaluate(s, s.Bf, s.Nc, true, 1, bonds.data(), listing::final_basis);
  if (a.populations) atom_populations(s, last, a.populations);
  if (s.master && a.bonds.text) {
    const i64 nb = static_cast<i64>(s.K) * (s.K - 1) / 2;
    rec_write(a.bonds, 0, bonds.data(), std::max<i64>(nb, 1) * 8);
    mbf_print_bond_orders(bonds.data(), s.mol->coords, nullptr, s.K);
  }
}

} // namespace

void mbf_projection_analysis(const mbf_projection_args& a) {
  const mbf_phase_timer total("MBF Analysis");
  projection_state s(a);
  {
    const mbf_phase_timer t("MBF Atomic Functions");
    load_inputs_projection_analysis(s);
    build_classes(s);
    free_atom_functions_projection_analysis(s);
    if (a.mode < -1) read_atom_coefficients(s);
    int dims[4] = {s.N, s.Nc, s.No, a.w != 0.0};
    message(dims, 4, MSG_INT, 0, 'b');
    if (a.Nc) *a.Nc = s.Nc;
    if (a.No) *a.No = s.No;
    // The order from here is fixed: the orbitals supply the density that may define the atomic
    // functions, and the listing needs the Fock and moment matrices.
    read_orbitals_projection_analysis(s);
    choose_atomic_functions(s);
    mbf_driver_fock_and_moments(s, a.moments);
    list_ao_matrices(s);
  }
  {
    const mbf_phase_timer t("MBF Contractions");
    optimise_contractions(s);
  }
  dvec bonds(static_cast<std::size_t>(s.K) * (s.K > 0 ? s.K - 1 : 0) / 2 + 1, 0.0);
  {
    const mbf_phase_timer t("MBF Class Energies");
    signs_and_radii(s);
    class_couplings(s);
    build_mbf_matrix(s);
  }
  {
    const mbf_phase_timer t("MBF Span and Orthonormalisation");
    const dvec start[2] = {s.B, s.B};
    evaluate(s, start, 0, false, 1, bonds.data(), listing::start);
    adapt_to_orbitals(s, bonds.data());
  }
  {
    const mbf_phase_timer t("MBF Localisation");
    localise(s);
  }
  {
    const mbf_phase_timer t("MBF Final Basis");
    hand_over(s);
  }
  // Comes last because the localisation and the bond-order print still read coordinates through
  // s.mol.
  mem(s.mol, 0, -1);
}

} // namespace talvero
