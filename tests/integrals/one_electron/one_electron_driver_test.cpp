// One-electron stage: the records it writes (S, moments, tables, nuclear
// repulsion with the field term, the core Hamiltonian), their layout against
// translation rules and closed forms, and the relativistic stage.
#include "integrals/one_electron/one_electron_driver.hpp"

#include "../stage_test_support.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace talvero {
namespace one_electron_driver_test {
namespace {

using test::StageAtom;

constexpr double kThreshold = 1e-15;

struct StageOut {
  std::string out;
  double enuc = 0.0;
};

// Runs the stage for S, the moments and the tables; field may be null.
StageOut run_stage(const double* field) {
  StageOut r;
  double moments[9] = {};
  r.out = test::capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, no_record, no_record, kThreshold, rec::Sxyz,
                     no_record, no_record, rec::nr_b, rec::nn_b, &r.enuc, field, moments, 0);
  });
  return r;
}

int basis_count() { return test::read_ints(rec::Nbasis, 1)[0]; }

double nuclear_repulsion_ref(const std::vector<StageAtom>& atoms) {
  double e = 0.0;
  for (std::size_t i = 0; i < atoms.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const double dx = atoms[i].x - atoms[j].x, dy = atoms[i].y - atoms[j].y,
                   dz = atoms[i].z_coord - atoms[j].z_coord;
      e += atoms[i].z * atoms[j].z / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  return e;
}

struct MoleculeCase {
  const char* name;
  std::vector<StageAtom> atoms;
  const char* set;
  std::vector<int> atom_first; // expected first function of each atom, then n
};

const MoleculeCase kCases[] = {
    {"water cc-pVDZ", test::kStageWater, "cc-pVDZ", {0, 14, 19, 24}},
    {"water STO-3G", test::kStageWater, "STO-3G", {0, 5, 6, 7}},
    {"one neon atom", {{10, 0.3, -0.2, 0.1}}, "cc-pVDZ", {0, 14}},
};

// S has a unit diagonal and equals the overlap builder's matrix; the tables
// end in n; the nuclear repulsion is the point-charge sum; nothing but the
// header is printed (the timer is reset, not reported).
TEST(OneElectronStage, WritesOverlapTablesAndRepulsion) {
  for (const MoleculeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    test::store_stage_inputs(c.atoms, c.set);
    const StageOut r = run_stage(nullptr);
    EXPECT_EQ(r.out, "\n S,T,V Integrals:\n");
    const int n = basis_count();
    const std::int64_t U = std::int64_t{n} * (n + 1) / 2;
    const auto S = test::read_doubles(rec::S, U);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(S[i * (i + 1) / 2 + i], 1.0, 1e-10) << i;

    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    std::vector<double> ref(U);
    int1e_overlap(ref.data(), basis, kThreshold);
    EXPECT_EQ(S, ref);
    const int nshell = basis->nshell;
    mem(mol, 0, -1);

    EXPECT_EQ(test::read_ints(rec::nr_b, static_cast<int>(c.atom_first.size())), c.atom_first);
    const auto shells = test::read_ints(rec::nn_b, nshell + 1);
    EXPECT_EQ(shells.front(), 0);
    EXPECT_EQ(shells.back(), n);
    EXPECT_NEAR(r.enuc, nuclear_repulsion_ref(c.atoms), 1e-12);
    EXPECT_FALSE(rec_exists(rec::T) || rec_exists(rec::H) || rec_exists(rec::Sh));
  }
}

// Moments are about the origin, in the order X, Y, Z, XX, YY, ZZ, XY, XZ,
// YZ: moving the molecule by v leaves S unchanged and shifts every moment
// by the binomial rule (XX' = XX + 2 vx X + vx^2 S, XY' = XY + vy X + vx Y
// + vx vy S, ...).
TEST(OneElectronStage, MomentRecordFollowsTheOriginShiftRule) {
  const double v[3] = {0.7, -1.3, 0.45};
  std::vector<double> before, after, S0, S1;
  std::int64_t U = 0;
  for (int pass = 0; pass < 2; ++pass) {
    test::init_runtime(64, 64);
    test::store_stage_inputs(test::kStageWater, "cc-pVDZ", pass ? v : nullptr);
    run_stage(nullptr);
    const int n = basis_count();
    U = std::int64_t{n} * (n + 1) / 2;
    (pass ? after : before) = test::read_doubles(rec::Sxyz, 9 * U);
    (pass ? S1 : S0) = test::read_doubles(rec::S, U);
  }
  for (std::int64_t k = 0; k < U; ++k) EXPECT_NEAR(S1[k], S0[k], 1e-12) << k;
  auto m = [&](const std::vector<double>& M, int block, std::int64_t k) { return M[block * U + k]; };
  // Second-moment blocks (a, b) in record order.
  const int pairs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
  double worst = 0.0;
  for (std::int64_t k = 0; k < U; ++k) {
    const double s = S0[k];
    for (int a = 0; a < 3; ++a)
      worst = std::fmax(worst, std::fabs(m(after, a, k) - (m(before, a, k) + v[a] * s)));
    for (int q = 0; q < 6; ++q) {
      const int a = pairs[q][0], b = pairs[q][1];
      const double expect = m(before, 3 + q, k) + v[b] * m(before, a, k) +
                            v[a] * m(before, b, k) + v[a] * v[b] * s;
      worst = std::fmax(worst, std::fabs(m(after, 3 + q, k) - expect));
    }
  }
  EXPECT_LT(worst, 1e-10);
}

// Two hydrogen atoms in STO-3G: the off-diagonal overlap from the s-s closed
// form over the stored contraction, and the dipole Z element from the
// Gaussian product centre.
TEST(OneElectronStage, HydrogenPairMatchesClosedForms) {
  const double R = 1.4;
  const std::vector<StageAtom> h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, R}};
  test::init_runtime(64, 64);
  test::store_stage_inputs(h2, "STO-3G");
  run_stage(nullptr);
  ASSERT_EQ(basis_count(), 2);
  const auto S = test::read_doubles(rec::S, 3);
  const auto M = test::read_doubles(rec::Sxyz, 27);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const shell_set_rec* set = basis->sets[0];
  double s01 = 0.0, z01 = 0.0, zz00 = 0.0;
  for (int i = 0; i < set->ne; ++i)
    for (int j = 0; j < set->ne; ++j) {
      const double a = set->exponent[i], b = set->exponent[j], p = a + b;
      const double cc = set->c1[i * set->ns] * set->c1[j * set->ns];
      const double s = cc * std::pow(std::numbers::pi / p, 1.5);
      s01 += s * std::exp(-a * b * R * R / p);
      z01 += s * std::exp(-a * b * R * R / p) * (b * R / p);
      zz00 += s / (2.0 * p);
    }
  mem(mol, 0, -1);
  EXPECT_NEAR(S[1], s01, 1e-13);
  EXPECT_NEAR(M[2 * 3 + 1], z01, 1e-13); // Z block, element (1, 0)
  EXPECT_NEAR(M[2 * 3 + 0], 0.0, 1e-15); // Z of atom 0 at the origin
  EXPECT_NEAR(M[5 * 3 + 0], zz00, 1e-13); // ZZ block, element (0, 0)
}

// A field adds the energy of the nuclei in the potential F.r to the
// repulsion; a zero field adds nothing.
TEST(OneElectronStage, FieldAddsTheNuclearTerm) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "STO-3G");
  const double zero[3] = {0.0, 0.0, 0.0}, F[3] = {0.01, -0.02, 0.003};
  const double e0 = run_stage(nullptr).enuc;
  EXPECT_EQ(run_stage(zero).enuc, e0);
  double term = 0.0;
  for (const StageAtom& a : test::kStageWater) term += a.z * (F[0] * a.x + F[1] * a.y + F[2] * a.z_coord);
  EXPECT_NEAR(run_stage(F).enuc, e0 + term, 1e-13);
}

// The core Hamiltonian: T as the kinetic builder gives it, H = T + V with
// V the nuclear-attraction matrix, plus the field term -F.r from the moment
// record of the same call.
TEST(OneElectronStage, CoreHamiltonianIsKineticPlusNuclearAttraction) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  const int n = basis_count();
  const std::int64_t U = std::int64_t{n} * (n + 1) / 2;
  double enuc = 0.0, moments[9] = {};
  const double field[3] = {0.0, 0.0, 0.001};
  test::capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, rec::H, rec::T, kThreshold, rec::Sx, no_record,
                     no_record, no_record, no_record, &enuc, field, moments, 0);
  });
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  std::vector<double> T(U), V(U, 0.0);
  int1e_kinetic(T.data(), basis, kThreshold);
  int1e_nuclear_attraction(V.data(), basis, mol, kThreshold);
  mem(mol, 0, -1);
  EXPECT_EQ(test::read_doubles(rec::T, U), T);
  const std::vector<double> H = test::read_doubles(rec::H, U);
  const std::vector<double> M = test::read_doubles(rec::Sx, 3 * U);
  for (std::int64_t k = 0; k < U; ++k)
    EXPECT_NEAR(H[k], T[k] + V[k] - field[2] * M[2 * U + k], 1e-13) << k;
}

// The fit-model stage writes S and H = T + V and the metric factor; the
// in-core stage fills S, T and H (and the two-electron array).
std::int64_t g_U = 0;
double* g_arrays = nullptr; // in-core S, T, H
void check_incore_or_fit() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const double threshold = g_arrays != nullptr ? 1e-20 : kThreshold;
  std::vector<double> S(g_U), T(g_U), H(g_U);
  int1e_overlap(S.data(), basis, threshold);
  int1e_kinetic(T.data(), basis, threshold);
  H = T;
  int1e_nuclear_attraction(H.data(), basis, mol, threshold);
  bool same = false;
  if (g_arrays != nullptr)
    same = std::vector<double>(g_arrays, g_arrays + g_U) == S &&
           std::vector<double>(g_arrays + g_U, g_arrays + 2 * g_U) == T &&
           std::vector<double>(g_arrays + 2 * g_U, g_arrays + 3 * g_U) == H;
  else
    same = test::read_doubles(rec::S, g_U) == S && test::read_doubles(rec::H, g_U) == H;
  std::printf("%s\n", same ? "written" : "differs");
}

TEST(OneElectronStage, FitAndInCoreStagesWriteTheCoreHamiltonian) {
  for (bool incore : {false, true}) {
    const test::ChildResult r = test::run_in_child([incore] {
      test::init_runtime(64, 64);
      test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
      const int n = basis_count();
      g_U = std::int64_t{n} * (n + 1) / 2;
      double enuc = 0.0;
      if (incore) {
        molecule_rec* mol = mol_load(0, rec::Molecule);
        basis_rec* basis = bas_load(0, rec::Basis, mol);
        g_arrays = static_cast<double*>(mem(nullptr, (3 * g_U + g_U * (g_U + 1) / 2) * 8, 1));
        int1e_stv_incore(mol, basis, &enuc, g_arrays, g_arrays + g_U, g_arrays + 2 * g_U,
                         g_arrays + 3 * g_U);
        check_incore_or_fit();
      } else {
        int1e_stv_fit_driver(rec::Molecule, no_record, rec::Basis, rec::Basis, rec::S, rec::H, kThreshold, rec::test::Vfit,
                             &enuc);
        check_incore_or_fit();
      }
    });
    EXPECT_EQ(r.status, 0) << incore;
    const std::string stop = "written\n";
    ASSERT_GE(r.out.size(), stop.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - stop.size()), stop) << incore << r.out;
  }
}

// The magnetic pair: "Sh" (the antisymmetric overlap matrices) and "Hh",
// the kinetic and nuclear-attraction field derivatives together.
TEST(OneElectronStage, MagneticPairWritesOverlapAndHamiltonianDerivatives) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  const int n = basis_count();
  const std::int64_t U = std::int64_t{n} * (n + 1) / 2;
  test::capture_stdout([] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, no_record, no_record, no_record, kThreshold, no_record,
                     rec::Sh, rec::Hh, no_record, no_record, nullptr, nullptr, nullptr, 0);
  });
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  std::vector<double> L(3 * U), H(3 * U);
  int1e_angmom(L.data(), basis, kThreshold);
  int1e_angmom_deriv(H.data(), basis, kThreshold);
  int1e_nuclear_angular(H.data(), basis, mol, kThreshold);
  mem(mol, 0, -1);
  EXPECT_EQ(test::read_doubles(rec::Sh, 3 * U), L);
  EXPECT_EQ(test::read_doubles(rec::Hh, 3 * U), H);
  EXPECT_FALSE(rec_exists(rec::S));
}

// A property-report call writes only the 9U moment record; an existing
// moment record of another size (not the newest record, which the store
// may resize) stops the run.
TEST(OneElectronStage, MomentRecordAloneAndItsSizeCheck) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "STO-3G");
  const std::string out = test::capture_stdout([] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, no_record, no_record, no_record, kThreshold,
                     rec::mbf_Sx, no_record, no_record, no_record, no_record, nullptr, nullptr, nullptr, 0);
  });
  EXPECT_EQ(out, "\n S,T,V Integrals:\n");
  const int n = basis_count();
  EXPECT_TRUE(rec_exists(rec::mbf_Sx));
  EXPECT_FALSE(rec_exists(rec::S) || rec_exists(rec::nr_b));
  const std::int64_t U = std::int64_t{n} * (n + 1) / 2;
  // All nine matrices are there: the last, YZ, has a nonzero last element.
  const auto M = test::read_doubles(rec::mbf_Sx, 9 * U);
  EXPECT_NE(M[9 * U - 1], 0.0);

  const test::ChildResult r = test::run_in_child([] {
    const double small[4] = {};
    rec_write(rec::test::Sx_small, 0, small, sizeof small);
    rec_write(rec::test::newer, 0, small, sizeof small);
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, no_record, no_record, no_record, kThreshold,
                     rec::test::Sx_small, no_record, no_record, no_record, no_record, nullptr, nullptr, nullptr, 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("\n S,T,V Integrals:\n")) << r.out;
}

// The relativistic stage over a basis without small-component
// coefficients: the summed overlap, dipoles and second moments equal the
// non-relativistic ones.
TEST(OneElectronStage, RelativisticStageWithoutSmallComponents) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "STO-3G");
  run_stage(nullptr);
  const int n = basis_count();
  const std::int64_t U = std::int64_t{n} * (n + 1) / 2;
  const auto S0 = test::read_doubles(rec::S, U);
  const auto M0 = test::read_doubles(rec::Sxyz, 9 * U);
  double moments[9] = {};
  double enuc = 0.0;
  test::capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, no_record, no_record, kThreshold, rec::Sxyz,
                     no_record, no_record, no_record, no_record, &enuc, nullptr, moments, 1);
  });
  const auto S1 = test::read_doubles(rec::S, U);
  const auto M1 = test::read_doubles(rec::Sxyz, 9 * U);
  for (std::int64_t k = 0; k < U; ++k) EXPECT_NEAR(S1[k], S0[k], 1e-14) << k;
  for (std::int64_t k = 0; k < 9 * U; ++k) EXPECT_NEAR(M1[k], M0[k], 1e-13) << k;
}

} // namespace
}  // namespace one_electron_driver_test
} // namespace talvero
