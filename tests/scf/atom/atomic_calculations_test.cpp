// Atomic calculations driver: electron fill, functional adaptation, the
// records it writes for molecules from the basis library (with and without
// a fit basis), atoms stored with negative or zero atomic number, and the
// stops on configurations the basis cannot hold.
#include "scf/atom/atomic_calculations.hpp"

#include "../integrals/stage_test_support.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/record_names.hpp"
#include "input/basis_input.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/atom/atomic_records.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace atomic_calculations_test {
namespace {

using test::StageAtom;

TEST(AtomicCalculations, ShellElectronsFillShellsHighSpinLast) {
  struct Case {
    int electrons, l, n;
    std::vector<double> alpha, beta;
  } cases[] = {
      {4, 0, 3, {1, 1, 0}, {1, 1, 0}},     // carbon s: (1, 1), (1, 1)
      {2, 1, 2, {2, 0}, {0, 0}},           // carbon p: alpha 2, beta 0
      {0, 2, 2, {0, 0}, {0, 0}},           // no electrons
      {7, 1, 2, {3, 1}, {3, 0}},           // one full p shell, one electron more
      {10, 2, 1, {5}, {5}},                // a full d shell
      {3, 0, 2, {1, 1}, {1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<double> a(static_cast<std::size_t>(c.n), -1), b(a);
    ASSERT_EQ(scf_atom_shell_electrons(a.data(), b.data(), c.electrons, c.l, c.n), 0);
    EXPECT_EQ(a, c.alpha) << c.electrons << " " << c.l;
    EXPECT_EQ(b, c.beta) << c.electrons << " " << c.l;
  }
  double a[2], b[2];
  EXPECT_EQ(scf_atom_shell_electrons(a, b, 7, 0, 3), -1); // 3 s shells hold 6
  EXPECT_EQ(scf_atom_shell_electrons(a, b, 1, 1, 0), -1); // no p shell
  EXPECT_EQ(scf_atom_shell_electrons(a, b, -1, 0, 1), -1);
}

functional_rec parsed(const char* name) {
  functional_rec f;
  xc_functional_record_init(&f);
  EXPECT_EQ(xc_functional_parse(&f, name), 0) << name;
  return f;
}

TEST(AtomicCalculations, FunctionalAdaptation) {
  // Hartree-Fock and the expansions become B88 exchange alone; DFT
  // exchange of any functional, hybrids included, runs at full weight.
  for (const char* name : {"HF", "VT2", "VGGA"}) {
    functional_rec f = parsed(name);
    f.p[0] = f.p[1] = 3.0;
    scf_atom_adapt_functional(&f);
    EXPECT_EQ(f.x_code, XC_X_B88) << name;
    EXPECT_EQ(f.c_code, XC_C_NONE) << name;
    EXPECT_EQ(f.xc_type, 1) << name;
    EXPECT_EQ(f.p[0], 0.0) << name;
    EXPECT_EQ(f.p[1], 0.0) << name;
    EXPECT_EQ(f.x_scale, 1.0) << name;
  }
  for (const char* name : {"PBE", "B3LYP", "PBE1"}) {
    const functional_rec f0 = parsed(name);
    functional_rec f = f0;
    scf_atom_adapt_functional(&f);
    EXPECT_EQ(f.x_code, f0.x_code) << name;
    EXPECT_EQ(f.c_code, f0.c_code) << name;
    EXPECT_EQ(f.x_scale, 1.0) << name;
  }
}

// The records the driver reads, for the given atoms and library set.
void store_inputs(const std::vector<StageAtom>& atoms, const char* set, int fit, int diagonalize,
                  const char* functional = "PBE") {
  test::store_stage_inputs(atoms, set);
  const int zero = 0;
  rec_write(rec::four, 0, &zero, 4);
  rec_write(rec::Necp, 0, &zero, 4);
  rec_write(rec::fit, 0, &fit, 4);
  rec_write(rec::fitxc, 0, &fit, 4);
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, functional);
  xc_functional_resolve_cutoffs(&f, 1);
  rec_write(rec::functional, 0, &f, sizeof f);
  std::vector<int> active(1060), core(1060), occupation(1060);
  scf_atom_default_shells(active.data(), core.data(), occupation.data(), 105);
  std::vector<atom_config_rec> config(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    atom_config_rec& a = config[i];
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    const int z = std::abs(atoms[i].z);
    a.lmax_valence = 9;
    bool set_level = false;
    for (int l = 0; l < 10; ++l) {
      a.active[l] = active[static_cast<std::size_t>(10 * z + l)];
      a.core[l] = core[static_cast<std::size_t>(10 * z + l)];
      a.occupation[l] = occupation[static_cast<std::size_t>(10 * z + l)];
      if (!set_level && a.active[l] == a.core[l]) {
        a.lmax_valence = l - 1;
        set_level = true;
      }
    }
    a.diagonalize = diagonalize;
  }
  rec_write(rec::Atoms, 0, config.data(), static_cast<std::int64_t>(config.size() * sizeof(atom_config_rec)));
  if (fit) {
    const std::string file = test::source_dir() + "/data/basis/" + set;
    test::capture_stdout([&] {
      inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr,
                     0, 1, 1, -1);
    });
  }
}

struct Loaded {
  molecule_rec* mol;
  basis_rec* basis;
  Loaded(const char* name = rec::Basis)
      : mol(mol_load(0, rec::Molecule)), basis(bas_load(0, name, mol)) {}
  ~Loaded() { mem(mol, 0, -1); }
};

// Electrons of an s-function expansion: sum over fit functions k of d_k
// times the integral of function k (sum over its primitives c (pi/a)^(3/2)).
double fitted_charge(const basis_rec* fitb, const std::vector<double>& d, int atom) {
  const shell_set_rec* F = fitb->sets[atom];
  double q = 0.0;
  for (int s = 0; s < F->ns; ++s) {
    if (F->shell_l[s] != 0) continue;
    double integral = 0.0;
    for (int e = 0; e < F->ne; ++e)
      integral += F->c1[static_cast<std::size_t>(e) * F->ns + s] *
                  std::pow(std::numbers::pi / F->exponent[e], 1.5);
    q += d[static_cast<std::size_t>(fitb->atom_first[atom] + F->shell_first[s])] * integral;
  }
  return q;
}

// Carbon, hydrogen and an oxygen stored with negative atomic number, with
// the fitted atomic SCF: the stored counts, the fitted densities (the
// oxygen's kept), "da" = "db" = "atomic_d" / 2, and D0 from the stored
// orbitals traces with the overlap to the electrons of the real atoms.
TEST(AtomicCalculations, FittedAtomsFillBasisAndDensities) {
  test::init_runtime(64, 64);
  const std::vector<StageAtom> atoms = {{6, 0, 0, 0}, {1, 0, 0, 2.0}, {-8, 0, 2.5, 0}};
  store_inputs(atoms, "def2-SVP", 1, 0);
  const std::string out = test::capture_stdout([] { scf_atomic_calculations(0); });
  EXPECT_EQ(out.find("atomic solutions"), std::string::npos);

  Loaded in;
  const basis_rec* b = in.basis;
  const shell_set_rec* C = b->sets[0];
  const shell_set_rec* H = b->sets[1];
  const shell_set_rec* O = b->sets[2];
  EXPECT_EQ(C->nf_core, 1);
  EXPECT_EQ(C->nf_active, 5);
  EXPECT_EQ(C->l_star, 1);
  EXPECT_EQ(H->nf_core, 0);
  EXPECT_EQ(H->nf_active, 1);
  EXPECT_EQ(H->l_star, 0);
  EXPECT_EQ(O->nf_core, 0);
  EXPECT_EQ(O->nf_active, 0);
  EXPECT_EQ(O->l_star, -1);
  EXPECT_EQ(b->nf_active, 6);
  EXPECT_EQ(b->nf_core, 1);
  EXPECT_EQ(b->lstar_sum, 5);
  EXPECT_EQ(b->atom_active[0], 0);
  EXPECT_EQ(b->atom_active[1], 5);
  EXPECT_EQ(b->atom_active[2], 6);
  EXPECT_EQ(b->atom_active[3], 6);
  // Carbon's occupations: 1s and 2s doubly, 2p 2/3 per component; the
  // orbital columns are orthonormal in the atom's overlap block.
  double electrons = 0.0;
  for (int j = 0; j < C->nf_active; ++j) electrons += C->work_v2[j];
  EXPECT_NEAR(electrons, 6.0, 1e-12);

  Loaded fit(rec::Basis2);
  const int nfit = fit.basis->nf;
  const auto d = test::read_doubles(rec::atomic_d, nfit);
  const auto da = test::read_doubles(rec::da, nfit);
  const auto db = test::read_doubles(rec::db, nfit);
  for (int k = 0; k < nfit; ++k) {
    EXPECT_EQ(da[static_cast<std::size_t>(k)], 0.5 * d[static_cast<std::size_t>(k)]);
    EXPECT_EQ(db[static_cast<std::size_t>(k)], da[static_cast<std::size_t>(k)]);
  }
  // Only s-type fit functions carry coefficients; each atom's fitted
  // density holds its electrons (a Coulomb fit keeps the charge closely).
  for (int a = 0; a < 3; ++a) {
    const shell_set_rec* F = fit.basis->sets[a];
    for (int s = 0; s < F->ns; ++s) {
      if (F->shell_l[s] == 0) continue;
      for (int m = 0; m < 2 * F->shell_l[s] + 1; ++m)
        EXPECT_EQ(d[static_cast<std::size_t>(fit.basis->atom_first[a] + F->shell_first[s] + m)], 0.0);
    }
  }
  EXPECT_NEAR(fitted_charge(fit.basis, d, 0), 6.0, 0.05);
  EXPECT_NEAR(fitted_charge(fit.basis, d, 1), 1.0, 0.05);
  EXPECT_NEAR(fitted_charge(fit.basis, d, 2), 8.0, 0.05);

  scf_store_atomic_density(rec::Molecule, rec::Basis, rec::D0);
  const int nbf = b->nf;
  const auto D = test::read_doubles(rec::D0, static_cast<std::int64_t>(nbf) * (nbf + 1) / 2);
  std::vector<double> S(D.size());
  int1e_overlap(S.data(), in.basis, 1e-15);
  double trace = 0.0;
  for (int i = 0; i < nbf; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t k = static_cast<std::size_t>(i) * (i + 1) / 2 + j;
      trace += (i == j ? 1.0 : 2.0) * D[k] * S[k];
    }
  EXPECT_NEAR(trace, 7.0, 1e-8);
}

// Without fitting no fit record is written; printing lists every atom.
TEST(AtomicCalculations, WithoutFitNoDensityRecords) {
  test::init_runtime(64, 64);
  store_inputs({{1, 0, 0, 0}, {1, 0, 0, 1.4}}, "STO-3G", 0, 1);
  const std::string out = test::capture_stdout([] { scf_atomic_calculations(1); });
  EXPECT_EQ(rec_exists(rec::atomic_d), 0);
  EXPECT_EQ(rec_exists(rec::da), 0);
  EXPECT_EQ(out.find(" atomic solutions:\n    1  H\n"), 0u) << out;
  EXPECT_NE(out.find("\n    2  H\n"), std::string::npos) << out;
  Loaded in;
  EXPECT_EQ(in.basis->nf_active, 2);
  EXPECT_EQ(in.basis->sets[0]->work_v2[0], 1.0);
}

// An atom of atomic number 0 is left as it is, and the driver adds its
// stored counts.
TEST(AtomicCalculations, AtomicNumberZeroIsSkipped) {
  test::init_runtime(64, 64);
  store_inputs({{1, 0, 0, 0}}, "STO-3G", 0, 1);
  Loaded in;
  shell_set_rec* S = in.basis->sets[0];
  const std::vector<char> before(reinterpret_cast<char*>(S), reinterpret_cast<char*>(S) + S->size);
  atom_config_rec a{};
  a.active[0] = 1;
  a.occupation[0] = 1;
  functional_rec f = parsed("PBE");
  scf_atom_solve(S, nullptr, nullptr, &a, nullptr, 0, 137.0, 0.0, &f, 0, 0);
  EXPECT_EQ(std::memcmp(before.data(), S, before.size()), 0);
}

// Electrons an l cannot hold in the atom's shells stop the run with a
// message; too many core shells are capped at the active ones.
TEST(AtomicCalculations, ConfigurationsBeyondTheBasis) {
  struct Case {
    int l, electrons;
    const char* message;
  } cases[] = {
      {1, 1, "atom Z=1: 1 electrons of l=1 do not fit into its 0 shells of l"},
      {0, 3, "atom Z=1: 3 electrons of l=0 do not fit into its 1 shells of l"},
  };
  for (const Case& c : cases) {
    const auto r = test::run_in_child([&c] {
      test::init_runtime(64, 64);
      store_inputs({{1, 0, 0, 0}}, "STO-3G", 0, 1);
      atom_config_rec a;
      rec_read(rec::Atoms, 0, &a, sizeof a);
      a.occupation[c.l] = c.electrons;
      rec_write(rec::Atoms, 0, &a, sizeof a);
      scf_atomic_calculations(0);
    });
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }

  test::init_runtime(64, 64);
  store_inputs({{6, 0, 0, 0}}, "STO-3G", 0, 1);
  atom_config_rec a;
  rec_read(rec::Atoms, 0, &a, sizeof a);
  a.core[0] = 5; // STO-3G carbon has two s shells
  a.core[1] = 4;
  rec_write(rec::Atoms, 0, &a, sizeof a);
  test::capture_stdout([] { scf_atomic_calculations(0); });
  Loaded in;
  EXPECT_EQ(in.basis->sets[0]->nf_core, 2 + 3);
  EXPECT_EQ(in.basis->sets[0]->nf_active, 5);
}

} // namespace
}  // namespace atomic_calculations_test
} // namespace talvero
