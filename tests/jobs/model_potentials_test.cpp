// Model potentials: the 6-12 pair potential and the FREP repulsion against
// closed forms and central differences of their own energies, the FREP
// parameter reader and the H0 handler on a closed form of its Hessian.
#include "jobs/model_potentials.hpp"

#include "input/record_names.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace model_potentials_test {
namespace {

using test::read_doubles;
using test::set_model_coordinates;
using test::store_model_molecule;

// Reference 6-12 energy over all pairs.
double lj_reference(const std::vector<double>& x) {
  // The coordinates lie flat, three per atom, so the atom count is a third of the length.
  const std::size_t n = x.size() / 3;
  double e = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) r2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
      // r2 is the squared distance, so the powers -6 and -3 give r^-12 and r^-6. One pair at
      // distance 1 adds 1 - 2 = -1, the lowest value a pair can have.
      e += std::pow(r2, -6.0) - 2.0 * std::pow(r2, -3.0);
    }
  return e;
}

// A distorted 17-atom cluster on a lattice of spacing 1.1 bohr.
std::vector<double> cluster17() {
  std::vector<double> x;
  for (int k = 0; k < 17; ++k) {
    // Atoms fill x first, then y, then z: k = 16 lands on (1, 2, 1), so the upper layer holds
    // eight atoms and the lower nine. The sine and cosine shifts below break the lattice symmetry
    // in a repeatable way, so gradient terms do not cancel by symmetry.
    const int ix = k % 3, iy = (k / 3) % 3, iz = k / 9;
    x.push_back(1.1 * ix + 0.03 * std::sin(1.7 * k + 0.3));
    x.push_back(1.1 * iy + 0.03 * std::cos(2.3 * k + 0.1));
    x.push_back(1.1 * iz + 0.02 * std::sin(0.9 * k + 1.1));
  }
  return x;
}

// Energy and gradient copied out of the records, so they stay valid when a later run writes the
// same records. A Hessian is not carried here; tests that ask for mode 2 read rec::Hessian
// themselves.
struct Results {
  double e;
  std::vector<double> g;
};

// Runs on whatever geometry the molecule record holds, so store_model_molecule or
// set_model_coordinates has to come first. The tests use mode 0 for the energy, 1 for the gradient
// as well and 2 for the Hessian too.
Results run_6_12(int mode) {
  job_pair_potential_6_12(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule, mode);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  // The atom count is copied before the mem call below, and mol is not touched after it.
  const int n = mol->natom;
  mem(mol, 0, -1);
  return {read_doubles(rec::Energy, 1)[0], read_doubles(rec::Gradient, 3 * static_cast<std::size_t>(n))};
}

// Needs the parameters in rec::frep as well as a stored molecule. natom sets how much of the
// gradient is read back, so it must match that molecule.
Results run_frep(int mode, std::size_t natom) {
  job_frep_theory(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule, rec::frep, mode);
  return {read_doubles(rec::Energy, 1)[0], read_doubles(rec::Gradient, 3 * natom)};
}

// Central differences of an energy function over the coordinates.
template <class EnergyFn>
std::vector<double> central_gradient(std::vector<double> x, EnergyFn energy, double h) {
  // x was taken by value, so the shifts below never reach the caller's coordinates. An energy
  // function that stores its argument does leave the last shifted geometry in the molecule record.
  std::vector<double> g(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double x0 = x[k];
    x[k] = x0 + h;
    const double ep = energy(x);
    x[k] = x0 - h;
    const double em = energy(x);
    // The saved value is put back instead of adding h again, which could leave a rounding error in
    // the coordinate for all later differences.
    x[k] = x0;
    g[k] = (ep - em) / (2.0 * h);
  }
  return g;
}

class ModelPotentialTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(ModelPotentialTest, DimerFollowsTheClosedForm) {
  // The distances cover the repulsive side (0.9), the minimum (1.0) and the attractive tail (1.25
  // and 2.0).
  for (double r : {0.9, 1.0, 1.25, 2.0}) {
    SCOPED_TRACE(r);
    store_model_molecule({1, 1}, {0.0, 0.0, 0.0, 0.0, 0.0, r});
    const Results res = run_6_12(1);
    EXPECT_NEAR(res.e, std::pow(r, -12) - 2.0 * std::pow(r, -6), 1e-14);
    const double dedr = -12.0 * std::pow(r, -13) + 12.0 * std::pow(r, -7);
    // Stretching the bond moves the second atom along +z, so it carries +dE/dr and the first atom
    // the opposite. At r = 1 the two terms of dE/dr are -12 and +12 and cancel.
    const std::vector<double> expect = {0.0, 0.0, -dedr, 0.0, 0.0, dedr};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(res.g[k], expect[k], 1e-12) << k;
  }
  // The minimum: E = -1 and no force, also in mode 0.
  store_model_molecule({1, 1}, {0.0, 0.0, 0.0, 0.0, 0.0, 1.0});
  const Results res = run_6_12(0);
  // Exact comparison works here because every power of 1 is exactly 1, which leaves 1 - 2 = -1
  // without rounding.
  EXPECT_EQ(res.e, -1.0);
  for (double g : res.g) EXPECT_EQ(g, 0.0);
}

TEST_F(ModelPotentialTest, ClusterEnergyAndGradientAgainstReferenceAndDifferences) {
  const std::vector<double> x = cluster17();  // blocks 0-7, 8-15 and 16
  store_model_molecule(std::vector<int>(17, 18), x);
  const Results res = run_6_12(1);
  EXPECT_NEAR(res.e, lj_reference(x), 1e-12 * std::fabs(res.e));
  const std::vector<double> fd = central_gradient(
      x,
      [](const std::vector<double>& y) {
        // The potential reads its geometry from the molecule record, so each shifted geometry must
        // be stored before the energy is run.
        set_model_coordinates(y);
        return run_6_12(0).e;
      },
      1e-5);
  for (std::size_t k = 0; k < fd.size(); ++k) EXPECT_NEAR(res.g[k], fd[k], 2e-6) << k;
}

TEST_F(ModelPotentialTest, ClusterHessianAgainstDifferencesOfTheGradient) {
  // Blocks 0-7, 8-15 and 16: diagonal and off-diagonal block pairs.
  std::vector<double> x = cluster17();
  const std::size_t n3 = x.size();
  store_model_molecule(std::vector<int>(17, 18), x);
  run_6_12(2);
  // The Hessian is stored as a packed lower triangle: 51 coordinates give 51 * 52 / 2 = 1326
  // values. This copy is taken before the displaced runs, so they cannot alter it.
  const std::vector<double> H = read_doubles(rec::Hessian, n3 * (n3 + 1) / 2);
  const double h = 1e-5;
  for (std::size_t k = 0; k < n3; ++k) {
    const double x0 = x[k];
    x[k] = x0 + h;
    set_model_coordinates(x);
    const std::vector<double> gp = run_6_12(1).g;
    x[k] = x0 - h;
    set_model_coordinates(x);
    const std::vector<double> gm = run_6_12(1).g;
    x[k] = x0;
    for (std::size_t i = 0; i < n3; ++i) {
      const double fd = (gp[i] - gm[i]) / (2.0 * h);
      // Element (i, k) with i >= k sits at i(i+1)/2 + k, for example (4, 2) at 12. Above the
      // diagonal the indices are swapped, which relies on the symmetry of the Hessian.
      const double analytic = i >= k ? H[i * (i + 1) / 2 + k] : H[k * (k + 1) / 2 + i];
      // The tolerance is absolute for small elements and relative for large ones, since the steep
      // r^-12 wall makes elements of very different size.
      EXPECT_NEAR(analytic, fd, 1e-5 * (1.0 + std::fabs(fd))) << i << " " << k;
    }
  }
}

TEST_F(ModelPotentialTest, BlockKernelsCoverEveryPairOnce) {
  // Two blocks of sizes 3 and 2: the diagonal kernel takes the pairs inside
  // a block, the pair kernel the 6 cross pairs.
  const std::vector<double> x = {0, 0, 0, 1.1, 0, 0, 0, 1.2, 0, 0, 0, 1.3, 1, 1, 1};
  // The three kernel calls add into the same e and g, so both must start at zero.
  double e = 0.0;
  std::vector<double> g(15, 0.0);
  job_lj_block_diagonal(&e, g.data(), x.data(), 0, 3);
  job_lj_block_diagonal(&e, g.data(), x.data(), 3, 2);
  // Each block is given by its first atom and its size. The calls cover 3 + 1 + 6 = 10 pairs,
  // which is all of 5 * 4 / 2; a pair missed or taken twice would show in the energy.
  job_lj_block_pair(&e, g.data(), x.data(), 3, 2, 0, 3);
  EXPECT_NEAR(e, lj_reference(x), 1e-13);
  for (int k = 0; k < 3; ++k) {
    double sum = 0.0;
    // Each pair pushes its two atoms equally in opposite directions, so the gradient summed over
    // atoms vanishes in every direction.
    for (int a = 0; a < 5; ++a) sum += g[3 * a + k];
    EXPECT_NEAR(sum, 0.0, 1e-12);  // no net force
  }
}

// FREP parameters: p(2) = 1.0, p(6) = 1.6, p(8) = 1.3.
void store_frep_parameters() {
  // The vector is indexed by atomic number, and elements not set below keep 0.
  std::vector<double> p(FREP_ENTRIES, 0.0);
  p[2] = 1.0;
  p[6] = 1.6;
  p[8] = 1.3;
  // The length is in bytes, eight for each double.
  rec_write(rec::frep, 0, p.data(), FREP_ENTRIES * 8);
}

TEST_F(ModelPotentialTest, FrepPairAndFragments) {
  store_frep_parameters();
  // Two atoms of different fragments: exp(-2 (r - (p6 + p2)/2)).
  store_model_molecule({6, 2}, {0, 0, 0, 0.3, -0.4, 2.0}, {0, 1});
  const double r = std::sqrt(0.09 + 0.16 + 4.0);
  // The offset 1.3 is the mean of p(6) = 1.6 and p(2) = 1.0. With r = sqrt(4.25), about 2.062, the
  // repulsion is exp(-1.523), about 0.218.
  const double o = std::exp(-2.0 * (r - 1.3));
  Results res = run_frep(1, 2);
  EXPECT_NEAR(res.e, o, 1e-15);
  const double d[3] = {0.3, -0.4, 2.0};
  for (int k = 0; k < 3; ++k) {
    // The energy falls as the atoms separate, so the second atom's gradient points against d and
    // the first atom's along it.
    EXPECT_NEAR(res.g[3 + k], -2.0 * o * d[k] / r, 1e-15);
    EXPECT_NEAR(res.g[k], 2.0 * o * d[k] / r, 1e-15);
  }
  // Mode 0: the same energy, and the gradient record holds zeros.
  res = run_frep(0, 2);
  EXPECT_NEAR(res.e, o, 1e-15);
  for (double g : res.g) EXPECT_EQ(g, 0.0);
  // One fragment: no repulsion at all.
  store_model_molecule({6, 2}, {0, 0, 0, 0.3, -0.4, 2.0}, {0, 0});
  res = run_frep(2, 2);
  EXPECT_EQ(res.e, 0.0);
  for (double g : res.g) EXPECT_EQ(g, 0.0);
  // Six coordinates give 6 * 7 / 2 = 21 packed values. Mode 2 has to write them even though no
  // pair contributes.
  for (double h : read_doubles(rec::Hessian, 21)) EXPECT_EQ(h, 0.0);
}

TEST_F(ModelPotentialTest, FrepGradientAndHessianAgainstDifferences) {
  store_frep_parameters();
  const std::vector<double> x = {0.0, 0.0, 0.0, 1.1, 0.2, -0.3, -0.4, 2.9, 0.5, 0.8, 3.3, -0.6};
  const std::vector<int> z = {8, 2, 6, 2};
  store_model_molecule(z, x, {0, 0, 1, 1});
  // With atoms 0 and 1 in one fragment and 2 and 3 in the other, only the four cross pairs
  // contribute. Atoms of one fragment also test that their mixed Hessian blocks stay zero.
  const Results res = run_frep(2, 4);
  const std::vector<double> h = read_doubles(rec::Hessian, 78);

  const std::vector<double> fd = central_gradient(
      x,
      [](const std::vector<double>& y) {
        set_model_coordinates(y);
        return run_frep(0, 4).e;
      },
      1e-5);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(res.g[k], fd[k], 1e-8) << k;

  // Column k of the Hessian from central differences of the gradient.
  const double step = 1e-5;
  for (int k = 0; k < 12; ++k) {
    // A fresh copy for each column means only coordinate k is ever displaced.
    std::vector<double> y = x;
    y[k] = x[k] + step;
    set_model_coordinates(y);
    const std::vector<double> gp = run_frep(1, 4).g;
    y[k] = x[k] - step;
    set_model_coordinates(y);
    const std::vector<double> gm = run_frep(1, 4).g;
    for (int i = 0; i < 12; ++i) {
      const double numeric = (gp[i] - gm[i]) / (2.0 * step);
      const double analytic = i >= k ? h[i * (i + 1) / 2 + k] : h[k * (k + 1) / 2 + i];
      EXPECT_NEAR(analytic, numeric, 1e-7) << i << "," << k;
    }
  }
}

TEST_F(ModelPotentialTest, FrepProbeAgainstDifferences) {
  std::vector<double> p(FREP_ENTRIES, 0.0);
  p[6] = 1.6;
  p[8] = 1.3;
  const std::vector<double> x = {0.0, 0.0, 0.0, 1.1, 0.2, -0.3};
  const int z[2] = {6, 8};
  const double point[3] = {0.4, 1.5, 0.7};
  double e, g[3], h[6];
  // The probe kernel takes coordinates, atomic numbers and parameters directly, so nothing has to
  // be stored in records for this test.
  job_frep_probe_repulsion(&e, g, h, point, x.data(), z, p.data(), 2);
  double expect_e = 0.0;
  for (int i = 0; i < 2; ++i) {
    double r2 = 0.0;
    for (int k = 0; k < 3; ++k) r2 += (point[k] - x[3 * i + k]) * (point[k] - x[3 * i + k]);
    // The probe point has no parameter of its own, so the offset is half the atom's value alone:
    // 0.8 for Z = 6 and 0.65 for Z = 8.
    expect_e += std::exp(-2.0 * (std::sqrt(r2) - 0.5 * p[z[i]]));
  }
  EXPECT_NEAR(e, expect_e, 1e-15);
  const double step = 1e-5;
  for (int b = 0; b < 3; ++b) {
    double q[3] = {point[0], point[1], point[2]};
    double ep, em, gp[3], gm[3], hs[6];
    q[b] = point[b] + step;
    job_frep_probe_repulsion(&ep, gp, hs, q, x.data(), z, p.data(), 2);
    q[b] = point[b] - step;
    job_frep_probe_repulsion(&em, gm, hs, q, x.data(), z, p.data(), 2);
    EXPECT_NEAR(g[b], (ep - em) / (2.0 * step), 1e-8);
    for (int a = 0; a < 3; ++a) {
      // The 3 by 3 Hessian is packed the same way, six values with (2, 1) at index 4.
      const double analytic = a >= b ? h[a * (a + 1) / 2 + b] : h[b * (b + 1) / 2 + a];
      EXPECT_NEAR(analytic, (gp[a] - gm[a]) / (2.0 * step), 1e-7);
    }
  }
}

TEST_F(ModelPotentialTest, FrepParameterRowsFillAndPrint) {
  struct Case {
    std::string group;
    int result;
    std::string printed;
    std::vector<std::pair<int, double>> expect;  // (Z, p) checked
  };
  const std::string zero_row2 = " 0.00 0.00\n";
  auto row = [](int n, const char* v) {
    std::string s;
    for (int i = 0; i < n; ++i) s += v;
    return s + "\n";
  };
  // Rows for Z = 11 to 102: 8 + 18 + 18 + 32 + 16 = 92 values. With the rows of 2 and 8 before
  // them the printed table has 102 entries; p(0) is not printed.
  const std::string rest = row(8, " 0.00") + row(18, " 0.00") + row(18, " 0.00") +
                           row(32, " 0.00") + row(16, " 0.00");
  // In the second case the list after p(1) runs on into p(2). The -1 given for Z = 6 and the unset
  // members of that row all become 1.2, while rows with no positive value stay zero.
  const Case cases[] = {
      // Carbon alone fills its row.
      {"$frep p(6)=1.7 $end\n", 0, zero_row2 + row(8, " 1.70") + rest,
       {{3, 1.7}, {6, 1.7}, {10, 1.7}, {1, 0.0}, {11, 0.0}, {102, 0.0}}},
      // Given values stay; non-positive ones take the row's largest.
      {"$frep p(1)=0.5,0.8 p(6)=-1 p(7)=1.2 $end\n", 0,
       " 0.50 0.80\n" + row(8, " 1.20") + rest, {{1, 0.5}, {2, 0.8}, {6, 1.2}, {3, 1.2}}},
      // Nothing positive: -1, nothing printed, all zero.
      {"$frep p(6)=0 $end\n", -1, "", {{6, 0.0}, {1, 0.0}}},
      {"$other x=1 $end\n", -1, "", {{6, 0.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    std::FILE* f = test::text_file(c.group);
    // Filled with -5 so that an entry the reader leaves untouched cannot pass for a zero.
    std::vector<double> p(FREP_ENTRIES, -5.0);
    int result = 0;
    const std::string out =
        test::capture_stdout([&] { result = inp_read_frep_parameters(p.data(), f, "frep", 103); });
    std::fclose(f);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, c.printed);
    // Entry 0 belongs to no element and must be zeroed in every case, also when the reader returns
    // -1.
    EXPECT_EQ(p[0], 0.0);
    for (const auto& [z, v] : c.expect) EXPECT_EQ(p[z], v) << z;
  }
}

TEST_F(ModelPotentialTest, FrepGroupFromALibraryFile) {
  // The line of text ahead of the group checks that the reader finds a group that does not open
  // the file.
  const std::string path = test::write_temp_file("text\n$frep p(8)=1.25 p(2)=0.75 $end\n", "lib");
  test::capture_stdout([&] { frep_read_group(path.c_str(), "frep", rec::frep); });
  const std::vector<double> p = read_doubles(rec::frep, FREP_ENTRIES);
  EXPECT_EQ(p[8], 1.25);
  // Z = 5 was not given and takes 1.25 from Z = 8 in the same row, as Z = 1 takes 0.75 from Z = 2.
  // Z = 20 lies in a row without any value and stays 0.
  EXPECT_EQ(p[5], 1.25);
  EXPECT_EQ(p[2], 0.75);
  EXPECT_EQ(p[1], 0.75);
  EXPECT_EQ(p[20], 0.0);

  // The reader ends the process with status 1 on failure, so the call runs in a child and the test
  // itself goes on.
  const test::ChildResult missing =
      test::run_in_child([] { frep_read_group("/nonexistent/library", "frep", rec::frep); });
  EXPECT_EQ(missing.status, 1);
  const std::string bad = test::write_temp_file("$frep q=1 $end\n", "lib");
  const test::ChildResult unreadable =
      test::run_in_child([&] { frep_read_group(bad.c_str(), "frep", rec::frep); });
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.out.find("unknown name q"), std::string::npos);
}

TEST_F(ModelPotentialTest, FrepStopsOnAtomicNumbersOutsideTheTable) {
  store_frep_parameters();
  store_model_molecule({6, 110}, {0, 0, 0, 0, 0, 2.0}, {0, 1});
  const test::ChildResult r = test::run_in_child([] { run_frep(1, 2); });
  EXPECT_EQ(r.status, 1);
  // The message counts atoms from one, so the second atom, at index 1, is reported as atom 2.
  EXPECT_NE(r.out.find("FREP: atom 2 has atomic number 110, outside 0 .. 102"), std::string::npos)
      << r.out;
}

TEST_F(ModelPotentialTest, H0WritesZerosAndTheModelHessian) {
  // H2 along z at 1.4 bohr: the model Hessian has P^s w 1.4^2 = 0.210746 on
  // the zz elements and nothing else.
  store_model_molecule({1, 1}, {0, 0, 0, 0, 0, 1.4});
  job_h0_theory(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule);
  EXPECT_EQ(read_doubles(rec::Energy, 1)[0], 0.0);
  for (double g : read_doubles(rec::Gradient, 6)) EXPECT_EQ(g, 0.0);
  const std::vector<double> h = read_doubles(rec::Hessian, 21);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j) {
      // Indices 2 and 5 are the z coordinates. The diagonal elements are positive and the mixed
      // one, (5, 2), is their negative, so each row sums to zero and moving the whole molecule
      // costs nothing.
      const double expect = i % 3 == 2 && j % 3 == 2 ? (i == j ? 0.210746 : -0.210746) : 0.0;
      // The reference constant is given to six decimals, which sets the tolerance.
      EXPECT_NEAR(h[i * (i + 1) / 2 + j], expect, 1e-6) << i << " " << j;
    }
}

} // namespace
}  // namespace model_potentials_test
} // namespace talvero
