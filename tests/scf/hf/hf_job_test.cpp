// The Hartree-Fock reference end to end: energies and <S^2> against the
// reference table, the summary records against traces of the density, the
// dipole components that symmetry makes zero, the orbitals file against the
// orbital records, the integral records left to the caller, and the stop of
// a reference that does not converge.
#include "scf/hf/hf_job.hpp"

#include "../hf_loops_test_support.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace hf_job_test {
namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Master: the molecule and basis records, "S" and "H" for the
// core-Hamiltonian start in "Ca" (and "Cb"), and the reference input.
scf_hf_reference_input prepare(const std::vector<test::hf::AngstromAtom>& atoms, const char* set,
                               int Na, int Nb, int restricted, int maxit) {
  const std::vector<test::StageAtom> bohr = test::hf::to_bohr(atoms);
  test::store_stage_inputs(bohr, set);
  const int n = test::read_ints(rec::Nbasis, 1)[0];
  double enuc = 0.0, moments[9] = {};
  test::capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, rec::H, no_record, 1e-14, no_record, no_record,
                     no_record, no_record, no_record, &enuc, nullptr, moments, 0);
  });
  test::hf::hf_core_guess(n, {}, !restricted);
  scf_hf_reference_input in;
  in.scf.natom = static_cast<int>(atoms.size());
  in.scf.na = Na;
  in.scf.nb = Nb;
  in.scf.nbasis = n;
  in.scf.restrict_ = restricted;
  in.scf.cutij[0] = 1e-14;
  in.scf.iterations[0] = maxit;
  in.threshold = 1e-8;
  return in;
}

double read_double(const char* name) { return test::read_doubles(name, 1)[0]; }

// Tr(A B) of two packed symmetric records.
double packed_trace(const char* a, const char* b, int n) {
  const std::int64_t pk = std::int64_t(n) * (n + 1) / 2;
  const auto A = test::read_doubles(a, pk), B = test::read_doubles(b, pk);
  double t = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const std::size_t x = std::size_t(p) * (p + 1) / 2 + q;
      t += (p == q ? 1.0 : 2.0) * A[x] * B[x];
    }
  return t;
}

struct Case {
  const char* name;
  std::vector<test::hf::AngstromAtom> (*atoms)();
  const char* set;
  int Na, Nb, restricted;
  double total, one_electron, two_electron, s2;
};

TEST(HfJob, ReferenceEnergiesRecordsAndOrbitalsFile) {
  const Case cases[] = {
      {"water STO-3G RHF", test::hf::water, "STO-3G", 5, 5, 1, -74.96302313852732,
       -122.36141789708499, 38.208860999964195, kNone},
      {"OH cc-pVDZ UHF", test::hf::hydroxyl, "cc-pVDZ", 5, 4, 0, -75.39384603346424, kNone, kNone,
       0.7545996663},
      {"OH cc-pVDZ ROHF", test::hf::hydroxyl, "cc-pVDZ", 5, 4, 1, -75.39001038923324, kNone,
       kNone, kNone},
  };
  const std::string dir = test::make_temp_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    scf_hf_reference_input in = prepare(c.atoms(), c.set, c.Na, c.Nb, c.restricted, 100);
    const int n = in.scf.nbasis;
    const std::string file = dir + "/hf.orb";
    std::snprintf(in.scfsave, sizeof in.scfsave, "%s", file.c_str());
    scf_hf_reference_result r;
    const std::string out = test::capture_stdout([&] { r = scf_hf_run_reference(in); });

    EXPECT_NEAR(r.e_total, c.total, 1e-7) << out;
    EXPECT_EQ(read_double(rec::Energy), r.e_total);
    EXPECT_EQ(read_double(rec::ESCF), r.e_total);
    const double et = read_double(rec::ET), ev = read_double(rec::Ev);
    EXPECT_NEAR(et, packed_trace(rec::D, rec::T, n), 1e-10);
    if (!std::isnan(c.one_electron)) {
      EXPECT_NEAR(et + ev, c.one_electron, 1e-7);
      EXPECT_NEAR(read_double(rec::EJ) + read_double(rec::Ex), c.two_electron, 1e-7);
    }
    // Both molecules are symmetric under the rotation by pi about z, which
    // the orbitals keep: the dipole has a z component only, and the xz and
    // yz parts of the quadrupole vanish (order xx, yy, zz, xy, xz, yz).
    const auto moments = test::read_doubles(rec::Dipole, 9);
    EXPECT_NEAR(moments[0], 0.0, 1e-8);
    EXPECT_NEAR(moments[1], 0.0, 1e-8);
    EXPECT_GT(std::fabs(moments[2]), 0.1);
    EXPECT_NEAR(moments[7], 0.0, 1e-8);
    EXPECT_NEAR(moments[8], 0.0, 1e-8);
    EXPECT_NE(out.find(" SCF Total Energy = "), std::string::npos) << out;

    if (std::isnan(c.s2)) {
      EXPECT_EQ(out.find("Spin Squared"), std::string::npos) << out;
    } else {
      const std::regex line("\n Spin Squared = +(\\S+) \\( *(\\S+)\\)\n");
      std::smatch m;
      ASSERT_TRUE(std::regex_search(out, m, line)) << out;
      const double s2 = std::stod(m[1]);
      EXPECT_NEAR(s2, c.s2, 2e-6);
      EXPECT_NEAR(std::stod(m[2]), s2 - 0.75, 2e-6);
    }

    // The orbitals file: n, then energies and orbitals of alpha and beta
    // (the alpha set twice when restricted).
    std::ifstream f(file, std::ios::binary);
    std::int32_t count = 0;
    f.read(reinterpret_cast<char*>(&count), 4);
    ASSERT_EQ(count, n);
    const std::int64_t sq = std::int64_t(n) * n;
    std::vector<double> block(2 * (n + sq));
    f.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size() * 8));
    ASSERT_TRUE(f.good());
    const auto ea = test::read_doubles(rec::ea, n), Ca = test::read_doubles(rec::Ca, sq);
    const auto eb = c.restricted ? ea : test::read_doubles(rec::eb, n);
    const auto Cb = c.restricted ? Ca : test::read_doubles(rec::Cb, sq);
    EXPECT_EQ(0, std::memcmp(&block[0], ea.data(), n * 8));
    EXPECT_EQ(0, std::memcmp(&block[n], Ca.data(), sq * 8));
    EXPECT_EQ(0, std::memcmp(&block[n + sq], eb.data(), n * 8));
    EXPECT_EQ(0, std::memcmp(&block[2 * n + sq], Cb.data(), sq * 8));

    // The stored integrals stay for the caller; no magnetic ones.
    ASSERT_NE(r.eri, nullptr);
    EXPECT_STREQ(r.eri, rec::VNNNN);
    EXPECT_TRUE(rec_exists(rec::VNNNN));
    EXPECT_EQ(r.magnetic_eri, nullptr);
  }
}

// A reference stopped at the iteration limit ends the run after saying so;
// no summary is printed.
TEST(HfJob, UnconvergedReferenceStopsTheRun) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(64, 64);
    const scf_hf_reference_input in = prepare(test::hf::water(), "STO-3G", 5, 5, 1, 2);
    scf_hf_run_reference(in);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" SCF not converged after 2 iterations\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n Hartree-Fock reference not converged: no energy is reported\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("SCF Total Energy"), std::string::npos) << r.out;
}

} // namespace
}  // namespace hf_job_test
} // namespace talvero
