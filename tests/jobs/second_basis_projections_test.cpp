// The overlaps with a second basis that the correlated dispatchers make
// before the reference: "proj_Sfp" (orbital basis by second basis) and the
// packed "proj_Spp" against the closed form of s Gaussians on two centres;
// without a second basis nothing is made.
#include "jobs/correlated_common.hpp"

#include "integrals/one_electron/relativistic_matrices.hpp"
#include "integrals/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace second_basis_projections_test {
namespace {

using correlated::Settings;
using correlated::second_basis_projections;

constexpr double kR = 1.4; // bohr between the two atoms, along z

// Exponents of the single-primitive s shells on atom 0 and atom 1.
const std::vector<std::vector<double>> kOrbital = {{1.2, 0.3}, {0.9}};
const std::vector<std::vector<double>> kSecond = {{0.5}, {2.0, 0.25}};

struct Function {
  double exponent, z;
};

std::vector<Function> functions(const std::vector<std::vector<double>>& sets) {
  std::vector<Function> f;
  for (int atom = 0; atom < 2; ++atom)
    for (double a : sets[atom]) f.push_back({a, atom * kR});
  return f;
}

// Overlap of the s Gaussians exp(-a r^2) and exp(-b r^2) (the shells of
// the test builder keep their coefficient 1 unnormalised).
double overlap(const Function& p, const Function& q) {
  const double a = p.exponent, b = q.exponent, d = p.z - q.z;
  return std::pow(3.14159265358979323846 / (a + b), 1.5) * std::exp(-a * b / (a + b) * d * d);
}

std::vector<shell_input_rec> shells(const std::vector<double>& exponents) {
  std::vector<shell_input_rec> s;
  for (double a : exponents) s.push_back(test::shell_input(0, {a}, {1.0}));
  return s;
}

class SecondBasisProjections : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(16, 16);
    const char* molecule = "$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n";
    // The second basis first, kept as "Basis1"; then the orbital basis.
    test::store_molecule_and_basis(molecule, {shells(kSecond[0]), shells(kSecond[1])}, {0, 1});
    molecule_rec* mol = mol_load(0, rec::Molecule);
    bas_store(rec::Basis1, bas_load(0, rec::Basis, mol));
    mem(mol, 0, -1);
    test::store_molecule_and_basis(molecule, {shells(kOrbital[0]), shells(kOrbital[1])}, {0, 1});
  }
};

TEST_F(SecondBasisProjections, RecordsHoldTheOverlaps) {
  const std::vector<Function> f = functions(kOrbital), g = functions(kSecond);
  const int n = static_cast<int>(f.size()), e = static_cast<int>(g.size());
  Settings c;
  c.dual = 1;
  c.nbasis1 = e;
  c.s.nbasis = n;
  c.s.cutij[0] = 1e-14;
  test::capture_stdout([&] { second_basis_projections(c); });
  const std::vector<double> cross = test::read_doubles(rec::proj_Sfp, std::int64_t{n} * e);
  for (int m = 0; m < n; ++m)
    for (int p = 0; p < e; ++p)
      EXPECT_NEAR(cross[m + std::int64_t{n} * p], overlap(f[m], g[p]), 1e-13) << m << " " << p;
  const std::vector<double> packed =
      test::read_doubles(rec::proj_Spp, std::int64_t{e} * (e + 1) / 2);
  for (int p = 0; p < e; ++p)
    for (int q = 0; q <= p; ++q)
      EXPECT_NEAR(packed[p * (p + 1) / 2 + q], overlap(g[p], g[q]), 1e-13) << p << " " << q;
}

// With the scalar-relativistic Hamiltonian the overlaps are of the kind of
// its "S", the metric-type S_LL + 1/2 T_SS: a second basis equal to the
// orbital basis gives that matrix in both records.
TEST_F(SecondBasisProjections, ScalarRelativisticOverlapsAreTheMetricType) {
  test::make_stored_basis_relativistic();
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  bas_store(rec::Basis1, basis);
  const int n = basis->nf;
  const std::int64_t U = std::int64_t{n} * (n + 1) / 2;
  std::vector<double> S(static_cast<std::size_t>(U));
  test::capture_stdout([&] { int1e_overlap_rel(S.data(), basis, 1, 1e-14); });
  mem(mol, 0, -1);
  Settings c;
  c.dual = 1;
  c.nbasis1 = n;
  c.s.nbasis = n;
  c.s.four = 1;
  c.s.cutij[0] = 1e-14;
  test::capture_stdout([&] { second_basis_projections(c); });
  const std::vector<double> cross = test::read_doubles(rec::proj_Sfp, std::int64_t{n} * n);
  const std::vector<double> packed = test::read_doubles(rec::proj_Spp, U);
  double largest = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const double s = S[std::int64_t{p} * (p + 1) / 2 + q];
      EXPECT_NEAR(packed[std::int64_t{p} * (p + 1) / 2 + q], s, 1e-13) << p << " " << q;
      EXPECT_NEAR(cross[p + std::int64_t{n} * q], s, 1e-13) << p << " " << q;
      EXPECT_NEAR(cross[q + std::int64_t{n} * p], s, 1e-13) << p << " " << q;
      if (p == q) largest = std::max(largest, std::fabs(s - 1.0));
    }
  // The small-component part makes the metric differ from the plain overlap.
  EXPECT_GT(largest, 1e-6);
}

TEST_F(SecondBasisProjections, NothingWithoutASecondBasis) {
  Settings c;
  c.dual = 0;
  c.nbasis1 = 3;
  c.s.nbasis = 3;
  second_basis_projections(c);
  EXPECT_FALSE(rec_exists(rec::proj_Sfp));
  EXPECT_FALSE(rec_exists(rec::proj_Spp));
}

} // namespace
} // namespace second_basis_projections_test
} // namespace talvero
