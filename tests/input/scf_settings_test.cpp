// The `scf`, `integral` and `dft` groups: defaults, derived and clamped
// values, the settings block, the stored records and the stops.
#include "input/scf_settings.hpp"

#include "dft/functionals/functional_names.hpp"
#include "dft/record_names.hpp"
#include "input/molecule_group.hpp"
#include "input/record_names.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "molecule/record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace scf_settings_test {
namespace {

using test::record_has_size;
using test::set_input;
using test::value;
using test::values;

// Water in bohr: O (core 1s), two H; 10 electrons.
constexpr const char* kWater =
    "$molecule units=B cartesian\n 8 0 0 0\n 1 0 1.4 1.1\n 1 0 -1.4 1.1\n$end\n";

// What the control reader and the earlier set-up steps would have stored.
struct Job {
  std::string theory = "HF";
  std::string groups;  // scf, integral, dft groups
  std::string molecule = kWater;
  int nbasis = 7;
  int fit = 0;
  int nfit = 0;
  int four = 0;
  int dual = 0;
  int nbasis1 = 0;
  double a137 = 137.035999;
};

// Fresh store, molecule and per-atom records, control records, input.
void prepare(const Job& j) {
  test::init_runtime(16, 16);
  set_input(j.molecule + j.groups);
  test::capture_stdout([&] {
    ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0);
    inp_read_atoms(rec::Atoms, rec::Molecule, j.theory.c_str());
  });
  char theory[64] = {};
  std::strncpy(theory, j.theory.c_str(), 63);
  const int necp[2] = {0, 0};
  rec_write(rec::theory, 0, theory, 64);
  rec_write(rec::four, 0, &j.four, 4);
  rec_write(rec::Necp, 0, necp, 8);
  rec_write(rec::dual, 0, &j.dual, 4);
  rec_write(rec::Nbasis, 0, &j.nbasis, 4);
  if (j.dual) rec_write(rec::Nbasis1, 0, &j.nbasis1, 4);
  rec_write(rec::fit, 0, &j.fit, 4);
  rec_write(rec::Nfit, 0, &j.nfit, 4);
  rec_write(rec::a137, 0, &j.a137, 8);
}

// Runs the reader; returns what it printed.
std::string run(const Job& j) {
  prepare(j);
  return test::capture_stdout([] { inp_read_scf_settings(); });
}

scf_data_rec scf_data() {
  scf_data_rec d{};
  rec_read(rec::scf_data, 0, &d, sizeof d);
  return d;
}

functional_rec functional() {
  functional_rec f{};
  rec_read(rec::functional, 0, &f, sizeof f);
  return f;
}

TEST(ScfSettingsTest, ClosedShellHartreeFockDefaults) {
  const std::string out = run(Job{});
  EXPECT_EQ(out,
            "\n +---------------------------------------\n"
            " | Number of atoms                      3\n"
            " | Charge of molecule                   0\n"
            " | Spin multiplicity                    1\n"
            " | Number of alpha electrons            5\n"
            " | Number of beta  electrons            5\n"
            " | Number of core  electrons            2\n"  // the 1s pair of oxygen
            " | Theoretical Method                  HF\n"
            " | Orbitals: restricted closed shell (RHF)\n"
            " | Dimension of wavefunction basis      7\n"
            " | Hamiltonian: non-relativistic\n"
            " +---------------------------------------\n"
            " scf: conv = 1.0e-06, 1.0e-03; iter=64,16; xmax = 0.12500; 0s; n1=12\n"
            " cut-off for S,T,V integrals: 1.0e-10 (1.0e-08)\n");

  const scf_data_rec d = scf_data();
  EXPECT_EQ(d.temperature, 0.0);
  EXPECT_EQ(d.fraction, 0.0);
  EXPECT_EQ(d.wv, 16.0);
  EXPECT_EQ(d.aw, 0.0);
  EXPECT_EQ(d.convergence[0], 1e-6);
  EXPECT_EQ(d.convergence[1], 1e-3);
  EXPECT_EQ(d.xmax, 0.125);
  EXPECT_EQ(d.fixed_quarter, 0.25);
  EXPECT_EQ(d.eemin, 1e-6);
  EXPECT_EQ(d.cutij[0], 1e-10);
  EXPECT_DOUBLE_EQ(d.cutij[1], 1e-8);
  EXPECT_EQ(d.vcut[0], 1.0 / 65536.0);
  EXPECT_EQ(d.vcut[1], 1.0 / 65536.0);
  EXPECT_EQ(d.natom, 3);
  EXPECT_EQ(d.na, 5);
  EXPECT_EQ(d.nb, 5);
  EXPECT_EQ(d.ncore, 1);
  EXPECT_EQ(d.nbasis, 7);
  EXPECT_EQ(d.nfit, 0);
  EXPECT_EQ(d.four, 0);
  EXPECT_EQ(d.necp, 0);
  EXPECT_EQ(d.restrict_, 1);
  EXPECT_EQ(d.ttype, 0);
  EXPECT_EQ(d.iterations[0], 64);
  EXPECT_EQ(d.iterations[1], 16);
  EXPECT_EQ(d.n1, 12);
  EXPECT_EQ(d.procedure, 1);
  EXPECT_EQ(d.diagm, 2);
  EXPECT_EQ(d.d1small, 0);
  EXPECT_EQ(d.invert, 2);
  EXPECT_EQ(d.mab[0], 0);
  EXPECT_EQ(d.mab[1], 0);

  EXPECT_EQ(values<int>(rec::Na, 2), (std::vector<int>{5, 5}));
  EXPECT_EQ(values<int>(rec::Nb, 2), (std::vector<int>{5, 5}));
  EXPECT_EQ(values<int>(rec::Ncore, 2), (std::vector<int>{1, 1}));
  EXPECT_EQ(values<int>(rec::Nactive, 2), (std::vector<int>{7, 7}));  // O 2s2p, H 1s, H 1s
  EXPECT_EQ(value<int>(rec::No), 0);
  EXPECT_EQ(value<int>(rec::restrict), 1);
  EXPECT_EQ(value<int>(rec::closed), 1);
  EXPECT_EQ(value<int>(rec::direct), 0);
  EXPECT_EQ(value<int>(rec::v_typ), 1);
  EXPECT_EQ(value<int>(rec::v_alg), 1);
  EXPECT_EQ(value<int>(rec::fitxc), 0);
  EXPECT_EQ(values<double>(rec::scf_Gmax, 2), (std::vector<double>{1e-6, 1e-3}));
  EXPECT_EQ(value<int>(rec::scf_iter), 0);
  EXPECT_EQ(values<int>(rec::scf_diag, 2), (std::vector<int>{2, 2}));
  for (const char* e : {rec::Enn, rec::ET, rec::Ev, rec::EJ, rec::Ex, rec::Ec, rec::ESCF, rec::Q1})
    EXPECT_EQ(value<double>(e), 0.0) << e;
  EXPECT_EQ(value<std::int64_t>(rec::NevalF), 0);
  EXPECT_EQ(value<int>(rec::grid), 0);
  EXPECT_EQ(value<int>(rec::ns_i), -1);
  EXPECT_EQ(value<int>(rec::ns_n), 3);
  EXPECT_EQ(value<double>(rec::ns_d), 0.0);
  const std::vector<double> occ{1, 1, 1, 1, 1, 0, 0};
  EXPECT_EQ(values<double>(rec::oa, 7), occ);
  EXPECT_EQ(values<double>(rec::ob, 7), occ);

  // Theory HF parses the name "HF": full exact exchange, no DFT exchange.
  const functional_rec f = functional();
  EXPECT_EQ(f.exx_fraction, 1.0);
  EXPECT_EQ(f.x_code, XC_X_NONE);
  EXPECT_EQ(f.zero[0], 0x1p-17);
  EXPECT_EQ(f.zero[1], 0x1p-14);
  EXPECT_EQ(f.rho_floor, 0x1p-50);

  // Packed matrices of 7 functions: t = 28.
  EXPECT_TRUE(record_has_size(rec::Da, 8 * 28));
  EXPECT_TRUE(record_has_size(rec::H0, 8 * 28));
  EXPECT_TRUE(record_has_size(rec::S, 8 * 28));
  EXPECT_TRUE(record_has_size(rec::ns_v, 8 * 3));
  EXPECT_EQ(rec_exists(rec::d6), 0);
}

TEST(ScfSettingsTest, ConvergencePair) {
  struct Case {
    const char* group;
    double c0, c1;
  } cases[] = {
      {"", 1e-6, 1e-3},
      {"$scf conv=1e-8 $end", 1e-8, 1e-3},
      {"$scf conv=1e-14,1e-9 $end", 1e-12, 1e-9},
      {"$scf conv=-1,1e-5 $end", 1e-6, 1e-3},
      {"$scf conv=1e-5 $end", 1e-5, 1000 * 1e-5},
      {"$scf conv=1e-4,1e-6 $end", 1e-4, 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    Job j;
    j.groups = c.group;
    run(j);
    const scf_data_rec d = scf_data();
    EXPECT_EQ(d.convergence[0], c.c0);
    EXPECT_EQ(d.convergence[1], c.c1);
    EXPECT_EQ(values<double>(rec::scf_Gmax, 2), (std::vector<double>{c.c0, c.c1}));
  }
}

TEST(ScfSettingsTest, IntegralCutOffs) {
  struct Case {
    const char* group;
    const char* theory;
    double t0, t1;
  } cases[] = {
      {"", "HF", 1e-10, 100 * 1e-10},
      {"", "DFT", 1e-10, 10000 * 1e-10},
      {"$integral cutij=1e-12 $end", "HF", 1e-12, 100 * 1e-12},
      {"$integral cutij=1e-12 $end", "DFT", 1e-12, 10000 * 1e-12},
      {"$integral cutij=1e-12,1e-9 $end", "HF", 1e-10, 1e-9},
      {"$integral cutij=1e-20 $end", "HF", 1e-15, 100 * 1e-15},
      {"$integral cutij=-1,1e-7 $end", "DFT", 1e-10, 1e-7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " " + c.theory);
    Job j;
    j.theory = c.theory;
    j.groups = c.group;
    run(j);
    const scf_data_rec d = scf_data();
    EXPECT_EQ(d.cutij[0], c.t0);
    EXPECT_EQ(d.cutij[1], c.t1);
  }
}

TEST(ScfSettingsTest, ProcedureAndIterations) {
  struct Case {
    const char* theory;
    int fit;
    const char* group;
    int code, iterations;
  } cases[] = {
      {"HF", 0, "$scf procedure=diis $end", -1, 64},
      {"HF", 0, "$scf proc=Diis iter=10 $end", -1, 10},
      {"HF", 0, "$scf ttype=1 $end", -1, 64},
      {"HF", 0, "$scf procedure=nr $end", 2, 32},
      {"DFT", 'V', "", 2, 32},
      {"DFT", 'V', "$scf procedure=bfgs $end", 1, 64},
      {"DFT", 'V', "$scf fitxc=0 $end", 1, 64},
      {"RIDFT", 'V', "", 1, 64},
      {"HF", 'V', "", 1, 64},  // fitxc is cleared for theories without DFT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.group);
    Job j;
    j.theory = c.theory;
    j.fit = c.fit;
    j.groups = c.group;
    run(j);
    const scf_data_rec d = scf_data();
    EXPECT_EQ(d.procedure, c.code);
    EXPECT_EQ(d.iterations[0], c.iterations);
    EXPECT_EQ(d.iterations[1], 16);
  }
}

TEST(ScfSettingsTest, FunctionalNamesAndFitFlag) {
  struct Case {
    const char* theory;
    const char* group;
    int fit;
    std::uint32_t x_code;
    double exx;
    int fitxc;
    double z0, z1;
  } cases[] = {
      {"HF", "$scf fitxc=1 $end", 0, XC_X_NONE, 1.0, 0, 0x1p-17, 0x1p-14},
      {"DFT", "", 'V', XC_X_PBE, 0.0, 'V', 0x1p-17, 0x1p-14},
      {"RIDFT", "", 'V', XC_X_PBE_KAPPA, 0.25, 'V', 0x1p-17, 0x1p-14},
      {"DFT", "$dft functional=blyp $end", 0, XC_X_B88, 0.0, 0, 0x1p-16, 0x1p-13},
      {"DFT", "$dft func=olyp zero=1e-9 $end", 0, XC_X_OPTX, 0.0, 0, 1e-9, 0x1p-13},
      {"DFT_N4", "", 0, XC_X_PBE, 0.0, 0, 0x1p-34, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.group);
    Job j;
    j.theory = c.theory;
    j.fit = c.fit;
    j.groups = c.group;
    run(j);
    const functional_rec f = functional();
    EXPECT_EQ(f.x_code, c.x_code);
    EXPECT_EQ(f.exx_fraction, c.exx);
    EXPECT_EQ(f.zero[0], c.z0);
    EXPECT_EQ(f.zero[1], c.z1);
    EXPECT_EQ(value<int>(rec::fitxc), c.fitxc);
  }
  // Keys p and n land in the record at bytes 128 and 448.
  Job j;
  j.theory = "DFT";
  j.groups = "$dft p(3)=0.5 n=1,2 $end";
  run(j);
  const functional_rec f = functional();
  EXPECT_EQ(f.p[2], 0.5);
  EXPECT_EQ(f.n[0], 1);
  EXPECT_EQ(f.n[1], 2);
  EXPECT_EQ(value<int>(rec::direct), 1);  // theory DFT computes integrals directly
  EXPECT_EQ(value<int>(rec::grid), 1);
  EXPECT_EQ(value<int>(rec::grid_adapt), 1);
  EXPECT_EQ(value<int>(rec::grid_new), 1);
  EXPECT_EQ(scf_data().xmax, 0.25);
}

TEST(ScfSettingsTest, OpenShellRestrictionAndCoreKey) {
  const std::string radical =
      "$molecule units=B mult=2 cartesian\n 8 0 0 0\n 1 0 0 1.8\n$end\n";
  struct Case {
    const char* group;
    int restrict_, closed, ncore0, ncore1;
    const char* orbitals;  // the settings block names the determinant
  } cases[] = {
      {"", 0, 0, 1, 1, "unrestricted (UHF)"},
      {"$scf ttype=1 $end", 1, 0, 1, 1, "restricted open shell (ROHF)"},
      {"$scf restrict=1 $end", 1, 0, 1, 1, "restricted open shell (ROHF)"},
      {"$scf co=2,1 $end", 0, 0, 2, 1, "unrestricted (UHF)"},  // "co" is core, not convergence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    Job j;
    j.molecule = radical;
    j.groups = c.group;
    const std::string out = run(j);
    EXPECT_NE(out.find(std::string(" | Orbitals: ") + c.orbitals + "\n"), std::string::npos) << out;
    EXPECT_EQ(value<int>(rec::restrict), c.restrict_);
    EXPECT_EQ(value<int>(rec::closed), c.closed);
    EXPECT_EQ(values<int>(rec::Ncore, 2), (std::vector<int>{c.ncore0, c.ncore1}));
    const scf_data_rec d = scf_data();
    EXPECT_EQ(d.restrict_, c.restrict_);
    EXPECT_EQ(d.ncore, c.ncore0);
    EXPECT_EQ(d.na, 5);
    EXPECT_EQ(d.nb, 4);
    EXPECT_EQ(d.convergence[0], 1e-6);
    // Occupations: four doubly, one singly occupied.
    EXPECT_EQ(values<double>(rec::oa, 7), (std::vector<double>{1, 1, 1, 1, 0.5, 0, 0}));
  }
}

TEST(ScfSettingsTest, ElectronCountsOfFragmentsAndEcp) {
  // Fragment 0: water cation (charge 1, doublet); fragment 1: neon.
  Job j;
  j.molecule =
      "$molecule units=B charge=1 mult=2 cartesian\n charge=1 mult=2\n 8 0 0 0\n"
      " 1 0 1.4 1.1\n 1 0 -1.4 1.1\n / \n 10 6 0 0\n$end\n";
  j.nbasis = 12;  // room for the 8 alpha electrons
  prepare(j);
  // Let the ECP replace two orbitals of neon: four electrons fewer.
  std::vector<atom_config_rec> atoms = values<atom_config_rec>(rec::Atoms, 4);
  atoms[3].n_ecp_orbitals = 2;
  rec_write(rec::Atoms, 0, atoms.data(), 4 * sizeof(atom_config_rec));
  test::capture_stdout([] { inp_read_scf_settings(); });
  // Whole: 10 + 10 - 4 - 1 = 15 electrons, doublet: Na 8, Nb 7.
  // Fragment 0: 10 - 1 = 9 electrons, doublet: Na 5, Nb 4.
  EXPECT_EQ(values<int>(rec::Na, 2), (std::vector<int>{8, 5}));
  EXPECT_EQ(values<int>(rec::Nb, 2), (std::vector<int>{7, 4}));
  EXPECT_EQ(values<int>(rec::Ncore, 2), (std::vector<int>{2, 1}));    // O 1s, Ne 1s
  EXPECT_EQ(values<int>(rec::Nactive, 2), (std::vector<int>{12, 7}));  // Ne 2s2p = 5
}

TEST(ScfSettingsTest, DensityFunctionalBlockWithFitAndRelativity) {
  Job j;
  j.theory = "DFT";
  j.fit = 'V';
  j.nfit = 20;
  j.groups = "$integral vcut=1e-4,1e-3 $end $scf d1small=7 $end";
  EXPECT_EQ(run(j),
            "\n +---------------------------------------\n"
            " | Number of atoms                      3\n"
            " | Charge of molecule                   0\n"
            " | Spin multiplicity                    1\n"
            " | Number of alpha electrons            5\n"
            " | Number of beta  electrons            5\n"
            " | Number of core  electrons            2\n"  // the 1s pair of oxygen
            " | Theoretical Method                 DFT\n"
            " | Orbitals: restricted closed shell (RKS)\n"
            " | Approximation to E(xc)             PBE\n"
            " | Dimension of wavefunction basis      7\n"
            " | Dimension of   auxiliary  basis     20\n"
            " | Hamiltonian: non-relativistic\n"
            " +---------------------------------------\n"
            " scf: conv = 1.0e-06, 1.0e-03; iter=32,16; xmax = 0.25000; 1s; n1=12\n"
            " cut-off for S,T,V integrals: 1.0e-10 (1.0e-06)\n"
            " inv=2: v = 1.0e-04, 1.0e-03\n"
            " d0 = 7.6e-06, 6.1e-05\n");
  EXPECT_EQ(scf_data().d1small, 1);
  EXPECT_TRUE(record_has_size(rec::da, 8 * 20));
  EXPECT_TRUE(record_has_size(rec::fa, 16 * 20));
  EXPECT_TRUE(record_has_size(rec::s, 32 * 20));
  EXPECT_TRUE(record_has_size(rec::ub, 8));
  EXPECT_TRUE(record_has_size(rec::d6, 64 * 20));

  // Equal vcut values print once; invert 0 hides the line.
  j.groups = "$integral inv=1 $end $scf d1small=1 $end";
  EXPECT_NE(run(j).find(" inv=1: v = 1.5e-05\n d0"), std::string::npos);
  EXPECT_EQ(scf_data().d1small, 0);
  j.groups = "$integral invert=0 $end";
  EXPECT_EQ(run(j).find(" inv="), std::string::npos);

  // Scalar-relativistic, second basis, three copies per spin (TDDFT).
  j = Job{};
  j.theory = "TDDFT";
  j.four = 1;
  j.dual = 1;
  j.nbasis1 = 9;
  const std::string out = run(j);
  EXPECT_NE(out.find(" | Dimension of wavefunction basis      7\n"
                     " | dimension of wavefunction basis      9\n"
                     " | Hamiltonian: scalar-relativistic\n"
                     " | Speed of Light = 137.0359990000\n"
                     " +---------------------------------------\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(record_has_size(rec::Fb, 3 * 8 * 28));
  EXPECT_TRUE(record_has_size(rec::D, 8 * 28));

  // Dirac-Coulomb: complex blocks.
  j = Job{};
  j.four = 2;
  EXPECT_NE(run(j).find(" | Hamiltonian: Dirac-Coulomb\n"), std::string::npos);
  EXPECT_TRUE(record_has_size(rec::Da, 16 * 28));
  EXPECT_TRUE(record_has_size(rec::H0, 32 * 28));
  EXPECT_TRUE(record_has_size(rec::W, 16 * 28));
}

TEST(ScfSettingsTest, ErrorsStopTheRun) {
  struct Case {
    const char* theory;
    const char* group;
    const char* message;
  } cases[] = {
      {"DFT", "$dft functional=nosuch $end", "\n unknown 'NOSUCH'\n"},
      {"HF", "$scf bogus=1 $end", "unknown name bogus"},
      {"HF", "$integral cutij=x $end", "reading variable 'cutij'"},
      {"HF", "$dft functional=pbe zero=1e-9 ", "no '$end'"},
      {"DFT", "$dft functional=b3lyp $end", "hybrid"},
      {"DFT", "$dft functional=rpw86pbevv1(0.0093,0) $end",
       "damping length 0 is not a positive number"},
      {"DFT", "$dft functional=rpw86pbevv1(0.0093,-2) $end",
       "damping length -2 is not a positive number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    Job j;
    j.theory = c.theory;
    j.groups = c.group;
    prepare(j);
    const test::ChildResult r = test::run_in_child([] { inp_read_scf_settings(); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // The hybrid is fine for RIDFT.
  Job j;
  j.theory = "RIDFT";
  j.groups = "$dft functional=b3lyp $end";
  run(j);
  EXPECT_GT(functional().exx_fraction, 0.0);
}

} // namespace
}  // namespace scf_settings_test
} // namespace talvero
