// Hartree-Fock shielding tensors with London orbitals: independent of where
// the molecule sits (translation, rotation), the closed-shell atom's Lamb
// value with no paramagnetic part, and the shift lines of the printers.
#include "properties/nmr_shielding.hpp"

#include "../scf/hf_loops_test_support.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/response/magnetic_fock.hpp"
#include "scf/record_names.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "molecules.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace nmr_shielding_test {
namespace {

using test::hf::AngstromAtom;

constexpr double kLight = 137.0359895; // ppm conversion of these checks

struct Result {
  std::vector<double> tensors; // 9 per atom, atomic units
  double e_nuclear = 0.0;      // Tr(D (H - T)), the electron-nucleus energy
  std::string out;
};

// HF reference with the magnetic integrals, the magnetic Fock step and the
// shieldings, all in this process.
Result shieldings(const std::vector<AngstromAtom>& atoms, const char* set, int na) {
  test::init_runtime(64, 64);
  const std::vector<test::StageAtom> bohr = test::hf::to_bohr(atoms);
  test::store_stage_inputs(bohr, set);
  const int n = test::read_ints(rec::Nbasis, 1)[0];
  double enuc = 0.0, moments[9] = {};
  Result res;
  res.out += test::capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, rec::H, rec::T, 1e-14, no_record, no_record,
                     no_record, no_record, no_record, &enuc, nullptr, moments, 0);
  });
  test::hf::hf_core_guess(n, {}, false);
  scf_hf_reference_input in;
  in.scf.natom = static_cast<int>(atoms.size());
  in.scf.na = in.scf.nb = na;
  in.scf.nbasis = n;
  in.scf.restrict_ = 1;
  in.scf.cutij[0] = 1e-14;
  in.scf.iterations[0] = 100;
  in.threshold = 1e-10;
  in.magnetic = 1;
  res.tensors.assign(9 * atoms.size(), 0.0);
  res.out += test::capture_stdout([&] {
    const scf_hf_reference_result r = scf_hf_run_reference(in);
    const std::int64_t NN = std::int64_t(n) * (n + 1) / 2;
    rec_alloc(rec::D1mag, 8 * 3 * NN);
    scf_density_build(rec::D1mag, nullptr, rec::Ca, n, na);
    scf_mag_fock_stored(rec::Fh, rec::D1mag, r.magnetic_eri, n);
    const nmr_stored_records names{rec::Molecule, rec::Basis, rec::Ca, rec::ea,
                                   rec::Hh,       rec::Fh,    r.eri};
    prop_nmr_shielding_stored(names, n, na, 1e-14, res.tensors.data());
  });
  const std::int64_t NN = std::int64_t(n) * (n + 1) / 2;
  const auto D = test::read_doubles(rec::D, NN), H = test::read_doubles(rec::H, NN),
             T = test::read_doubles(rec::T, NN);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const std::int64_t x = std::int64_t(p) * (p + 1) / 2 + q;
      res.e_nuclear += (p == q ? 1.0 : 2.0) * D[x] * (H[x] - T[x]);
    }
  return res;
}

double isotropic(const Result& r, int atom) {
  const double* t = r.tensors.data() + 9 * atom;
  return (t[0] + t[4] + t[8]) / 3.0 * 1e6 / (kLight * kLight);
}

std::vector<AngstromAtom> moved(std::vector<AngstromAtom> atoms, std::uint32_t seed,
                                const std::array<double, 3>& shift) {
  std::vector<double> xyz;
  for (const AngstromAtom& a : atoms) xyz.insert(xyz.end(), {a.x, a.y, a.z_coord});
  test::move_rigidly(xyz.data(), static_cast<int>(atoms.size()), seed, shift);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    atoms[i].x = xyz[3 * i];
    atoms[i].y = xyz[3 * i + 1];
    atoms[i].z_coord = xyz[3 * i + 2];
  }
  return atoms;
}

// The isotropic shieldings do not change when the molecule is shifted far
// from the coordinate origin or turned, and symmetry-equal nuclei agree.
TEST(NmrShielding, IsotropicValuesIndependentOfPlacement) {
  const Result base = shieldings(test::hf::water(), "6-31G", 5);
  const Result shifted = shieldings(moved(test::hf::water(), 0, {3.1, -4.7, 2.3}), "6-31G", 5);
  const Result turned = shieldings(moved(test::hf::water(), 7, {0.4, 0.9, -1.2}), "6-31G", 5);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(isotropic(shifted, a), isotropic(base, a), 1e-6) << a;
    EXPECT_NEAR(isotropic(turned, a), isotropic(base, a), 1e-6) << a;
  }
  EXPECT_NEAR(isotropic(base, 1), isotropic(base, 2), 1e-8);
  // Plausible magnitudes: oxygen near 330 ppm, the protons near 32 ppm.
  EXPECT_GT(isotropic(base, 0), 300.0);
  EXPECT_LT(isotropic(base, 0), 360.0);
  EXPECT_GT(isotropic(base, 1), 29.0);
  EXPECT_LT(isotropic(base, 1), 35.0);
}

// One closed-shell atom away from the origin: no paramagnetic part, and the
// diamagnetic tensor is (1/3c^2) <sum 1/r> times the unit tensor (Lamb),
// <sum 1/r> = -E_ne / Z from the density.
TEST(NmrShielding, ClosedShellAtomGivesLambValue) {
  const Result r = shieldings({{10, 0.3, -0.2, 0.5}}, "6-31G", 5);
  const double lamb = -r.e_nuclear / 10.0 / 3.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(r.tensors[i + 3 * j], i == j ? lamb : 0.0, 1e-9) << i << j;
  const std::size_t para = r.out.find(" Paramagnetic Contribution:\n Atom   1 Ne: isotropic=");
  ASSERT_NE(para, std::string::npos) << r.out;
  EXPECT_NEAR(std::stod(r.out.substr(para + 52, 10)), 0.0, 1e-12) << r.out;
}

// Shift lines: reference minus isotropic; no reference (or an element beyond
// the table) prints minus the isotropic value; points get no shift line.
TEST(NmrShielding, ShiftLinesUseTheReferenceTable) {
  test::init_runtime(16, 16);
  const double unit = kLight * kLight / 1e6; // one ppm in the printers' units
  std::vector<double> t(27, 0.0);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) t[9 * k + 4 * i] = (10.0 * (k + 1)) * unit;
  std::vector<double> ref(100, 0.0), iso(3);
  ref[1] = 31.0;
  const int z[2] = {1, 104};
  const std::string out = test::capture_stdout(
      [&] { prop_print_shielding_shifts(t.data(), iso.data(), ref.data(), z, 2, 3, kLight); });
  EXPECT_NEAR(iso[2], 30.0, 1e-9);
  EXPECT_NE(out.find(" Atom   1  H: isotropic=   10.0000  shift=   21.0000\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(": isotropic=   20.0000  shift=  -20.0000\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Point    1 : isotropic=   30.0000"), std::string::npos) << out;
  EXPECT_EQ(out.find("shift=  -30.0000"), std::string::npos) << out;
}

} // namespace
}  // namespace nmr_shielding_test
} // namespace talvero
