// The generator of the nddo and basis groups: the groups it writes from
// sets of the basis library read back through the data-file reader with
// the element choices made, the published exponents and contraction of the
// sets, the functions of every l orthonormal by the closed-form Gaussian
// overlap, the energy values in the order of the orbitals, and the
// refusals of what a set or the data file cannot hold.
#include "nddo_group_generator.hpp"

#include "models/nddo/nddo_data_file.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_scf/serial_driver.hpp"
#include "models/record_names.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace nddo_group_generator_test {
namespace {

std::string library(const char* name) { return test::source_dir() + "/data/basis/" + name; }

// The groups for the elements, read back for all of them.
std::unique_ptr<nddo_data_rec> generate_and_read(const char* set, const std::vector<int>& Z,
                                                 std::string* text = nullptr) {
  nddo_generator_options o;
  o.library = library(set);
  o.Z = Z;
  std::string groups;
  test::capture_stdout([&] { groups = nddo_generate_groups(o).text; });
  if (text) *text = groups;
  const std::string path = test::write_temp_file(groups, "generated.dat");
  std::vector<int> mask(128, 0);
  for (int z : Z) mask[z] = 1;
  test::capture_stdout([&] { nddo_read_data_file(path.c_str(), rec::nddo_data, mask.data()); });
  auto data = std::make_unique<nddo_data_rec>();
  rec_read_as(rec::nddo_data, data.get(), 1);
  return data;
}

// 4 pi times the radial overlap of r^l exp(-a r^2) and r^l exp(-b r^2).
double overlap(int l, double a, double b) {
  return 4.0 * std::numbers::pi * std::tgamma(l + 1.5) / (2.0 * std::pow(a + b, l + 1.5));
}

// The functions of l of an element in the file's order: core, o, v.
std::vector<const double*> functions(const nddo_atom_type_rec& t, int l) {
  std::vector<const double*> f;
  for (int i = 0; i < (l <= t.lcore ? t.nc[l] : 0); ++i) f.push_back(t.cc[l][i]);
  if (l <= t.L) f.push_back(t.co[l]);
  if (l <= t.Lv) f.push_back(t.cv[l]);
  return f;
}
std::vector<double> energies(const nddo_atom_type_rec& t, int l) {
  std::vector<double> e;
  for (int i = 0; i < (l <= t.lcore ? t.nc[l] : 0); ++i) e.push_back(t.ec[l][i]);
  if (l <= t.L) e.push_back(t.eo[l]);
  if (l <= t.Lv) e.push_back(t.ev[l]);
  return e;
}

TEST(NddoGroupGenerator, ElementsOfTheSplitValenceSetsReadBack) {
  test::init_runtime(200, 200);
  struct Case {
    const char* set;
    int Z, L, Lv, nval, ncore, ne0, ne1;
    std::vector<int> np; // primitives per l
  };
  // 6-31G*: H s 4 (3 + 1); C, O s 10 (6 + 3 + 1), p 4 (3 + 1), d 1.
  const Case cases[] = {
      {"6-31G*", 1, 0, 0, 1, 0, 1, 0, {4}},
      {"6-31G*", 6, 1, 2, 4, 1, 2, 2, {10, 4, 1}},
      {"6-31G*", 8, 1, 2, 6, 1, 2, 4, {10, 4, 1}},
      {"STO-3G", 1, 0, -1, 1, 0, 1, 0, {3}},
      {"STO-3G", 6, 1, -1, 4, 1, 2, 2, {6, 3}},
  };
  for (const char* set : {"6-31G*", "STO-3G"}) {
    std::vector<int> Z;
    for (const Case& c : cases)
      if (std::string(c.set) == set) Z.push_back(c.Z);
    std::string text;
    const auto d = generate_and_read(set, Z, &text);
    EXPECT_NE(text.find("J. Chem. Phys."), std::string::npos) << "references of " << set;
    ASSERT_EQ(d->ntypes, static_cast<int>(Z.size()));
    for (const Case& c : cases) {
      if (std::string(c.set) != set) continue;
      SCOPED_TRACE(std::string(set) + " Z=" + std::to_string(c.Z));
      const nddo_atom_type_rec& t = d->atom_type[d->type_of_Z[c.Z]];
      EXPECT_EQ(t.L, c.L);
      EXPECT_EQ(t.Lv, c.Lv);
      EXPECT_EQ(t.nval, c.nval);
      EXPECT_EQ(t.ncore, c.ncore);
      EXPECT_EQ(t.ne[0], c.ne0);
      if (c.L > 0) {
        EXPECT_EQ(t.ne[1], c.ne1);
      }
      EXPECT_EQ(t.ncore_el, 2 * c.ncore);
      for (std::size_t l = 0; l < c.np.size(); ++l) {
        const int L = static_cast<int>(l);
        EXPECT_EQ(t.np[l], c.np[l]);
        // Orthonormal functions of every l, by the closed-form overlap.
        const auto f = functions(t, L);
        ASSERT_FALSE(f.empty());
        for (std::size_t i = 0; i < f.size(); ++i)
          for (std::size_t j = 0; j < f.size(); ++j) {
            double s = 0.0;
            for (int p = 0; p < t.np[l]; ++p)
              for (int q = 0; q < t.np[l]; ++q)
                s += f[i][p] * f[j][q] * overlap(L, t.alpha[l][p], t.alpha[l][q]);
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10) << "l=" << l << " " << i << "," << j;
          }
        // Energy values in the order of the orbitals: core below o below v.
        const auto e = energies(t, L);
        for (std::size_t i = 1; i < e.size(); ++i) EXPECT_LT(e[i - 1], e[i]);
      }
      // Occupied o levels are bound.
      for (int l = 0; l <= t.L; ++l)
        if (t.ne[l] > 0) {
          EXPECT_LT(t.eo[l], 0.0);
        }
    }
  }
}

TEST(NddoGroupGenerator, PublishedExponentsAndContraction) {
  test::init_runtime(200, 200);
  // STO-3G hydrogen (Hehre, Stewart and Pople, J. Chem. Phys. 51, 2657
  // (1969)): one contracted s function, so the o function is the published
  // contraction itself.
  const double a[3] = {3.42525091, 0.62391373, 0.1688554};
  const double c[3] = {0.15432897, 0.53532814, 0.44463454};
  const auto d = generate_and_read("STO-3G", {1});
  const nddo_atom_type_rec& h = d->atom_type[d->type_of_Z[1]];
  ASSERT_EQ(h.np[0], 3);
  double scale = 0.0;
  for (int k = 0; k < 3; ++k) {
    int p = 0;
    while (p < 3 && std::abs(h.alpha[0][p] - a[k]) > 1e-12) ++p;
    ASSERT_LT(p, 3) << "exponent " << a[k];
    // The published coefficients multiply normalised primitives.
    const double norm = 1.0 / std::sqrt(overlap(0, a[k], a[k]));
    const double ratio = h.co[0][p] / (c[k] * norm);
    if (k == 0) scale = ratio;
    EXPECT_NEAR(ratio, scale, 1e-7 * std::abs(scale));
  }
  EXPECT_GT(scale, 0.0);
  // 6-31G hydrogen (Hehre, Ditchfield and Pople, J. Chem. Phys. 56, 2257
  // (1972)): the inner three and the outer exponent.
  const auto e = generate_and_read("6-31G", {1});
  const nddo_atom_type_rec& h2 = e->atom_type[e->type_of_Z[1]];
  const double b[4] = {0.1612778, 0.6401217, 2.8253937, 18.731137};
  ASSERT_EQ(h2.np[0], 4);
  for (int p = 0; p < 4; ++p) EXPECT_NEAR(h2.alpha[0][p], b[p], 1e-12);
}

TEST(NddoGroupGenerator, GaussianVariantOfTheGeneratedGroups) {
  // The generated groups alone (switches of the exact-integral SCF over o
  // and v, df = 1) select the Gaussian SCF with the exchange-correlation
  // expansion, which converges; with df = 0 water with frozen 1s cores
  // converges, its gradient equals central differences and the forces sum
  // to zero.
  const std::vector<int> Z = {8, 1, 1};
  const std::vector<double> xyz = {0.0, 0.0, 0.0, 1.43, 0.0, 1.1, -1.4, 0.1, 1.05};
  auto run = [&](const nddo_data_rec* d, const std::vector<double>& x, int level) {
    nddo_serial_input in;
    in.natom = 3;
    in.coords = x.data();
    in.Z = Z.data();
    in.data = d;
    in.level = level;
    in.print = 0;
    return nddo_serial_driver(in);
  };
  {
    test::init_runtime(200, 200);
    const auto d = generate_and_read("6-31G", {1, 8});
    const nddo_serial_result x = run(d.get(), xyz, 1);
    EXPECT_EQ(x.variant, 9);
    EXPECT_EQ(x.unconverged, 0);
    EXPECT_TRUE(std::isfinite(x.energy));
  }
  test::init_runtime(200, 200);
  const auto d = generate_and_read("6-31G", {1, 8});
  for (int t = 0; t < d->ntypes; ++t) d->atom_type[t].df = 0;
  const nddo_serial_result r = run(d.get(), xyz, 2);
  EXPECT_EQ(r.variant, 9);
  EXPECT_EQ(r.unconverged, 0);
  EXPECT_TRUE(std::isfinite(r.energy));
  test::expect_gradient_coordinates(
      [&](const std::vector<double>& x) { return run(d.get(), x, 1).energy; }, xyz, r.gradient,
      {3, 8}, 1e-6, 1e-4);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(r.gradient[c] + r.gradient[3 + c] + r.gradient[6 + c], 0.0, 1e-9);
}

TEST(NddoGroupGenerator, Refusals) {
  struct Case {
    const char* set;
    std::vector<int> Z;
    int lv;
    const char* text;
  };
  const Case cases[] = {
      {"STO-3G", {55}, -2, "element 55 outside 1..54"},
      {"STO-3G", {1, 1}, -2, "element 1 given twice"},
      {"STO-3G", {6}, 1, "shells of l = 0, the functions need 3"},  // no second s
      {"6-31G", {37}, -2, "no set for element 37"},
      {"STO-3G", {1}, 3, "Lv must lie in -1..2"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(200, 200);
      nddo_generator_options o;
      o.library = library(c.set);
      o.Z = c.Z;
      o.lv = c.lv;
      nddo_generate_groups(o);
    });
    EXPECT_EQ(r.status, 1) << c.text << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace nddo_group_generator_test
} // namespace talvero
