// The MM parametrisation hooks: designators resolved to the fields they
// name (alias names, per-type and torsion kinds, malformed and unknown
// names), and the MM_1 results with their parameter derivatives against
// central differences taken here with another step, for parameters that
// move one field or two fields in opposite directions.
#include "models/mm/mm_fit.hpp"

#include "models/mm/mm_drivers.hpp"
#include "runtime/memory_stack.hpp"

#include "mm_driver_fixtures.hpp"
#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace talvero::mm_fit_test {
namespace {

class MmFit : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(32, 8); }
};

fit_param_rec designator(const char* text) {
  fit_param_rec p{};
  std::strncpy(p.name, text, 31);
  return p;
}

// A molecule record over the arrays of a driver molecule (header only: the
// hook reads the atoms, coordinates, type names and lists).
struct mm_fit_molecule {
  test::mm_driver_molecule m;
  molecule_rec rec{};
  int charge[2] = {0, 0};
  explicit mm_fit_molecule(test::mm_driver_molecule mol) : m(std::move(mol)) {
    rec.natom = m.n();
    rec.coords = m.x.data();
    rec.z = m.z.data();
    rec.type_name = m.names.data();
    rec.bond_list = m.klist.data();
    rec.bond_mult = m.kmult.data();
    rec.list_width = m.K;
    rec.name_width = 32;
    rec.frag_charge = charge;
  }
};

test::mm_driver_molecule water_dimer() {
  test::mm_driver_molecule m;
  m.add(8, 'O', 0.0, 0.0, 0.0);
  m.add(1, 'H', 1.8, 0.1, 0.2);
  m.add(1, 'H', -0.5, 1.7, -0.1);
  m.add(8, 'O', 5.3, 0.4, 0.6);
  m.add(1, 'H', 5.9, -1.3, 0.2);
  m.add(1, 'H', 6.1, 1.2, -1.0);
  for (auto [i, j] : {std::pair{0, 1}, {0, 2}, {3, 4}, {3, 5}}) m.bond(i, j);
  return m;
}

const char* kResolveRecord = R"($mmdata
ta
  1 H
  = Hx
  8 O
  6 C
qa { q a } H 0.1 1.0 O -0.2 1.2 C 0.05 1.1
eb { b0 b1 m } O 1 H 0.3 0.4 1 O 2 Hx 0.5 0.6 2 C 2 O 0.7 0.8 1
ec { c0 c1 } H 1 O 1 H 0.21 0.22
ez { c0 c1 m } H 1 C 2 C 1 O 0.11 0.12 1
$end
)";

TEST_F(MmFit, DesignatorsResolveToTheFieldsTheyName) {
  test::mm_record rec(kResolveRecord);
  ASSERT_NE(rec.r, nullptr);
  struct Case {
    const char* text;
    double value; // NaN: does not resolve
    int q[8];
  };
  const double no = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"eb[O:1:H]b0", 0.3, {8, 8, 1, 1, -1, -1, -1, -1}},
      {"eb[O:2:Hx]b1", 0.6, {8, 8, 1, 1, -1, -1, -1, -1}},
      {"eb[C:2:O]b1", 0.8, {6, 6, 8, 8, -1, -1, -1, -1}},
      {"qa[O]q", -0.2, {8, 8, -1, -1, -1, -1, -1, -1}},
      {"qa[C]a", 1.1, {6, 6, -1, -1, -1, -1, -1, -1}},
      {"ec[H:1:O:1:H]c1", 0.22, {1, 1, 8, 8, 1, 1, -1, -1}},
      {"ez[H:1:C:2:C:1:O]c1", 0.12, {1, 1, 6, 6, 6, 6, 8, 8}},
      // Written with the alias Hx: the type's own name does not find it,
      // nor the alias an entry written with the type's name.
      {"eb[O:2:H]b0", no, {}},
      {"eb[O:1:Hx]b0", no, {}},
      {"qa[Hx]q", no, {}},
      {"eb[O:1:H]zz", no, {}},  // unknown field
      {"eb[O:1:H]m", no, {}},   // an int field has no double
      {"eb[O:1:H]", no, {}},    // no field
      {"xx[O]q", no, {}},       // unknown kind
      {"qaO]q", no, {}},        // no "["
      {"[O]q", no, {}},         // no kind
      {"eb[O:1]b0", no, {}},    // too few items
      {"eb[O:1:H:1]b0", no, {}}, // too many
      {"ez[H:1:C:2:C]c0", no, {}},
      {"eb[O:one:H]b0", no, {}}, // connector not a number
      {"eb[O::H]b0", no, {}},
      {"eb[O:3:H]b0", no, {}},   // no such entry
      {"qa[N]q", no, {}},        // no such type
      {"qa[O", no, {}},          // runs into the end
  };
  for (const Case& c : cases) {
    fit_param_rec p = designator(c.text);
    const int got = mm_param_resolve(&p, rec.r, 1);
    if (std::isnan(c.value)) {
      EXPECT_EQ(got, -1) << c.text;
      continue;
    }
    ASSERT_EQ(got, 1) << c.text;
    ASSERT_NE(p.value, nullptr) << c.text;
    EXPECT_EQ(*p.value, c.value) << c.text;
    for (int k = 0; k < 8; ++k) EXPECT_EQ(p.q[k], c.q[k]) << c.text << " " << k;
  }
  // The resolved address is the field itself: writing through it changes
  // what the record's kind view reads.
  fit_param_rec p = designator("eb[C:2:O]b0");
  ASSERT_EQ(mm_param_resolve(&p, rec.r, 1), 1);
  *p.value = 9.5;
  const mm_kind_desc eb = *mm_param_kind(rec.r, 4);
  EXPECT_EQ(eb.entry_values(2)[eb.field_index("b0")], 9.5);

  // A failure gives -(position + 1) and leaves the later designators alone.
  fit_param_rec list[4] = {designator("qa[O]q"), designator("eb[O:1:H]b0"),
                           designator("eb[O:1:H]zz"), designator("qa[H]q")};
  EXPECT_EQ(mm_param_resolve(list, rec.r, 4), -3);
  EXPECT_NE(list[1].value, nullptr);
  EXPECT_EQ(list[3].value, nullptr);
  fit_param_rec bad_first = designator("qa[Hx]q");
  EXPECT_EQ(mm_param_resolve(&bad_first, rec.r, 1), -1);
  list[2] = designator("qa[C]q");
  EXPECT_EQ(mm_param_resolve(list, rec.r, 4), 4);
  EXPECT_EQ(mm_param_resolve(list, rec.r, 0), 0);
}

// The MM_1 values that the derivative test compares, evaluated directly.
struct mm_fit_values {
  std::vector<double> v; // energy, block10, gradient, potentials, then the optional blocks
};

constexpr double kPoints[6] = {2.0, -3.0, 1.5, -2.5, 2.0, -3.5};

std::vector<double> evaluate(mmdata_rec* r, const mm_fit_molecule& mol, bool second) {
  const int n3 = 3 * mol.m.n();
  std::vector<double> v(1 + 10 + n3 + 2 + (second ? n3 * (n3 + 1) / 2 + 3 * n3 : 0), 0.0);
  mm_driver_mm1_io io;
  io.energy = v.data();
  io.dipole = v.data() + 1;
  io.polarisability = v.data() + 4;
  io.dispersion_sum = v.data() + 10;
  io.gradient = v.data() + 11;
  io.potentials = v.data() + 11 + n3;
  io.points = kPoints;
  io.g = 2;
  if (second) {
    io.hessian = v.data() + 13 + n3;
    io.dipole_x = v.data() + 13 + n3 + n3 * (n3 + 1) / 2;
  }
  mm_driver_mm1(io, mol.m.view(), r);
  return v;
}

TEST_F(MmFit, DerivativesMatchCentralDifferencesAndRestoreTheFields) {
  test::mm_record rec(test::mm_driver_params("all"));
  ASSERT_NE(rec.r, nullptr);
  const mm_fit_molecule mol(water_dimer());
  const int n3 = 3 * mol.m.n(), nh = n3 * (n3 + 1) / 2;
  // Fitted parameters: a bond field; the O charge against the H charge; a
  // polarisability; a dispersion coefficient.
  fit_param_rec d[5] = {designator("eb[O:1:H]b0"), designator("qa[O]q"), designator("qa[H]q"),
                        designator("pa[O]a1"), designator("qa[H]c6")};
  ASSERT_EQ(mm_param_resolve(d, rec.r, 5), 5);
  const int members[5] = {0, 1, 2, 3, 4}, signs[5] = {1, 1, 0, 1, 2};
  const int bounds[5] = {0, 1, 3, 4, 5};
  const int wanted[4] = {3, 1, 0, 2}; // the columns follow this list
  const int Q = 4;
  double before[5];
  for (int k = 0; k < 5; ++k) before[k] = *d[k].value;

  double E = 0;
  std::vector<double> block10(10), g(n3), pot(2), H(nh), dx(3 * n3);
  std::vector<double> dE(Q), dB(10 * Q), dG(n3 * Q), dP(2 * Q), dH(nh * Q), dX(3 * n3 * Q);
  mm_fit_outputs out{&E, g.data(), dx.data(), H.data(), block10.data(), pot.data()};
  mm_fit_derivatives der{dE.data(), dG.data(), dX.data(), dH.data(), dB.data(), dP.data()};
  mm_fit_inputs in{kPoints, nullptr, nullptr, nullptr, 2, 0};
  const double h = 1e-4;
  mm_param_derivatives(h, out, der, &mol.rec, rec.r, {d, members, signs, bounds, wanted, Q}, in);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(*d[k].value, before[k]) << k;

  // The base values are those of the model at the parameters.
  const std::vector<double> base = evaluate(rec.r, mol, true);
  EXPECT_EQ(E, base[0]);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block10[i], base[1 + i]);

  // Differences taken here with step 2h (both O and H charges move, in
  // opposite directions, for the tied parameter).
  const double t = 2 * h;
  for (int j = 0; j < Q; ++j) {
    const int p = wanted[j];
    auto shift = [&](double s) {
      for (int k = bounds[p]; k < bounds[p + 1]; ++k) *d[members[k]].value += signs[k] >= 1 ? s : -s;
    };
    shift(t);
    const std::vector<double> plus = evaluate(rec.r, mol, true);
    shift(-2 * t);
    const std::vector<double> minus = evaluate(rec.r, mol, true);
    for (int k = 0; k < 5; ++k) *d[k].value = before[k];
    auto fd = [&](int i) { return (plus[i] - minus[i]) / (2 * t); };
    double scale = 1e-3;
    for (std::size_t i = 0; i < plus.size(); ++i) scale = std::max(scale, std::fabs(fd(static_cast<int>(i))));
    const double tol = 1e-6 * scale;
    EXPECT_NEAR(dE[j], fd(0), tol) << j;
    EXPECT_GT(std::fabs(dE[j]), 1e-6) << j;
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(dB[i * Q + j], fd(1 + i), tol) << j << " " << i;
    for (int i = 0; i < n3; ++i) EXPECT_NEAR(dG[i * Q + j], fd(11 + i), tol) << j << " " << i;
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(dP[i * Q + j], fd(11 + n3 + i), tol) << j << " " << i;
    for (int i = 0; i < nh; ++i) EXPECT_NEAR(dH[i * Q + j], fd(13 + n3 + i), tol) << j << " " << i;
    for (int i = 0; i < 3 * n3; ++i)
      EXPECT_NEAR(dX[i * Q + j], fd(13 + n3 + nh + i), tol) << j << " " << i;
  }
  // The tied parameter is the difference of the two single-field ones.
  fit_param_rec single[2] = {designator("qa[O]q"), designator("qa[H]q")};
  ASSERT_EQ(mm_param_resolve(single, rec.r, 2), 2);
  const int one[2] = {0, 1}, pos[2] = {1, 1}, sb[3] = {0, 1, 2}, w2[2] = {0, 1};
  std::vector<double> sE(2);
  mm_param_derivatives(h, {&E}, {sE.data()}, &mol.rec, rec.r, {single, one, pos, sb, w2, 2}, in);
  EXPECT_NEAR(dE[1], sE[0] - sE[1], 1e-7 * (std::fabs(sE[0]) + std::fabs(sE[1])));
}

TEST_F(MmFit, WithoutDerivativeOutputsOnlyTheBaseEvaluationRuns) {
  test::mm_record rec(test::mm_driver_params("all"));
  ASSERT_NE(rec.r, nullptr);
  const mm_fit_molecule mol(water_dimer());
  const int n3 = 3 * mol.m.n();
  fit_param_rec d = designator("qa[O]q");
  ASSERT_EQ(mm_param_resolve(&d, rec.r, 1), 1);
  const double before = *d.value;
  const int members[1] = {0}, signs[1] = {1}, bounds[2] = {0, 1}, wanted[1] = {0};
  double E = 0;
  std::vector<double> block10(10, 7.0), g(n3), pot(2), pairs(15, 7.0);
  const double mark = -12345.0;
  std::vector<double> dG(n3, mark), dB(10, mark);
  mm_fit_outputs out{&E, g.data(), nullptr, nullptr, block10.data(), pot.data()};
  out.pairs = pairs.data();
  mm_fit_derivatives der{nullptr, dG.data(), nullptr, nullptr, dB.data()};
  mm_param_derivatives(1e-4, out, der, &mol.rec, rec.r, {&d, members, signs, bounds, wanted, 1},
                       {kPoints, nullptr, nullptr, nullptr, 2, 0});
  EXPECT_EQ(*d.value, before);
  const std::vector<double> base = evaluate(rec.r, mol, false);
  EXPECT_EQ(E, base[0]);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(block10[i], base[1 + i]);
  for (int i = 0; i < n3; ++i) EXPECT_EQ(g[i], base[11 + i]);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(pot[i], base[11 + n3 + i]);
  for (double v : pairs) EXPECT_EQ(v, 0.0); // a block the model does not compute
  for (double v : dG) EXPECT_EQ(v, mark);
  for (double v : dB) EXPECT_EQ(v, mark);
}

} // namespace
} // namespace talvero::mm_fit_test
