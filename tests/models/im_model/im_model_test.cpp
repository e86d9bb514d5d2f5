// The IM model's evaluation: atom assignment, placement, energy, dipole, C6
// value and potential against values formed here from the placed templates,
// its invariances, and the parametrisation hook's derivatives against closed
// forms.
#include "im_model_data.hpp"
#include "models/im_model/im_model.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/superposition.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace talvero {
namespace im_model_test {

using Mat = test::im_mat;
using Instance = test::im_instance;
using Molecule = test::im_molecule;

inline Mat rotation(double ax, double ay, double az, double angle) { return test::im_rotation(ax, ay, az, angle); }
inline std::array<double, 3> apply(const Mat& R, const double* y, const double* t) { return test::im_apply(R, y, t); }
inline std::unique_ptr<imdata_rec> record() { return test::im_record_wm(); }
inline std::vector<Instance> three_instances() { return test::im_three_instances(); }

// The pair element of classes k (template ti) and l (template tj), from the
// values as the test group gives them.
double pair_element(int ti, int k, int tj, int l) {
  static const double wm[2][3] = {{0.11, 0.12, 0.13}, {0.21, 0.22, 0.23}};  // [class of M][class of W]
  static const double ww[3][3] = {{0.01}, {0.02, 0.03}, {0.04, 0.05, 0.06}};
  if (ti == 0 && tj == 0) return ww[std::max(k, l)][std::min(k, l)];
  if (ti == 0 && tj == 1) return wm[l][k];
  if (ti == 1 && tj == 0) return wm[k][l];
  return 0.0;
}

double tang_toennies6(double y) {
  double sum = 0, term = 1;
  for (int k = 0; k <= 6; ++k) sum += term, term *= y / (k + 1);
  return 1 - std::exp(-y) * sum;
}

// Energy of exactly placed instances, summed point by point.
double reference_energy(const imdata_rec& r, const std::vector<Instance>& inst) {
  double E = 0;
  for (const Instance& in : inst) E += r.templ[in.templ].e;
  for (std::size_t i = 0; i < inst.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const im_template_rec &A = r.templ[inst[i].templ], &B = r.templ[inst[j].templ];
      for (int p = 0; p < A.npoint; ++p)
        for (int s = 0; s < B.npoint; ++s) {
          const auto P = apply(inst[i].R, A.point_xyz[p], inst[i].t.data());
          const auto Q = apply(inst[j].R, B.point_xyz[s], inst[j].t.data());
          const double rr = std::hypot(P[0] - Q[0], P[1] - Q[1], P[2] - Q[2]);
          const int k = A.point_class[p], l = B.point_class[s];
          const double x = 2 * A.a[k] * B.a[l] / (A.a[k] + B.a[l]);
          E += A.c[k] * B.c[l] * (1 - std::exp(-x * rr)) / rr -
               A.d[k] * B.d[l] * tang_toennies6(x * rr) / std::pow(rr, 6) +
               (pair_element(inst[i].templ, k, inst[j].templ, l) + A.b[k] * B.b[l]) * std::exp(-x * rr);
        }
    }
  return E;
}

double energy(const Molecule& m, const imdata_rec& r) {
  double E = 0;
  qm_im_energy(&E, nullptr, nullptr, nullptr, nullptr, 0, m.xyz.data(), m.z.data(), m.labels.data(), &r, m.N);
  return E;
}

} // namespace im_model_test

class ImModel : public ::testing::Test {
 protected:
  void SetUp() override { test::init_runtime(); }
};

// One exactly placed instance: E = e, and dipole, C6 value and potential of
// its point charges alone; displaced atoms add h times their least-squares
// deviation from the best-superposed template.
TEST_F(ImModel, OneInstanceGivesTemplateEnergyAndPointCharges) {
  using namespace im_model_test;
  auto r = record();
  const im_template_rec& w = r->templ[0];
  const Instance in{0, 1, rotation(0.3, -1, 0.2, 1.9), {1.0, -2.0, 0.5}};
  Molecule m;
  m.add(*r, in);
  const double pts[6] = {4.0, 0.5, -1.0, -2.0, 3.0, 2.5};
  double E = 0, mu[3], c6 = 0, V[2];
  qm_im_energy(&E, mu, &c6, V, pts, 2, m.xyz.data(), m.z.data(), m.labels.data(), r.get(), m.N);
  EXPECT_NEAR(E, -76.0, 1e-12);
  double mu_ref[3] = {0, 0, 0}, V_ref[2] = {0, 0};
  for (int p = 0; p < w.npoint; ++p) {
    const auto P = apply(in.R, w.point_xyz[p], in.t.data());
    const double q = w.c[w.point_class[p]];
    for (int i = 0; i < 3; ++i) mu_ref[i] += q * P[i];
    for (int k = 0; k < 2; ++k) V_ref[k] += q / std::hypot(pts[3 * k] - P[0], pts[3 * k + 1] - P[1], pts[3 * k + 2] - P[2]);
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(mu[i], mu_ref[i], 1e-12);
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(V[k], V_ref[k], 1e-12);
  EXPECT_NEAR(c6, 1.0 + 2 * 0.4 + 2 * 0.2, 1e-14);

  Molecule bent = m;
  const double shift[9] = {0.05, -0.02, 0.01, -0.03, 0.04, 0.02, 0.01, 0.0, -0.06};
  for (int k = 0; k < 9; ++k) bent.xyz[k] += shift[k];
  double f = 0;
  std::vector<double> tpl(&w.atom_xyz[0][0], &w.atom_xyz[0][0] + 9);
  mol_superpose_value(&f, tpl.data(), bent.xyz.data(), nullptr, 3);
  EXPECT_GT(f, 1e-4);
  EXPECT_NEAR(energy(bent, *r), -76.0 + w.h * f, 1e-10);
}

// Three instances: the energy summed point by point here; the same under a
// rigid motion of the molecule, a reordering of its atoms and a renumbering
// of its instances (the triangle element of classes (k, l) is that of
// (l, k)).
TEST_F(ImModel, PairTermsAndInvariances) {
  using namespace im_model_test;
  auto r = record();
  std::vector<Instance> inst = three_instances();
  Molecule m;
  for (const Instance& in : inst) m.add(*r, in);
  const double E_ref = reference_energy(*r, inst);
  EXPECT_NEAR(energy(m, *r), E_ref, 1e-11);
  EXPECT_GT(std::abs(E_ref - (2 * -76.0 - 112.0)), 1e-3);

  const Mat G = rotation(2, -1, 0.5, 0.9);
  const double shift[3] = {-3.0, 1.5, 7.0};
  Molecule moved = m;
  for (int a = 0; a < m.N; ++a) {
    const auto x = apply(G, &m.xyz[3 * a], shift);
    std::copy(x.begin(), x.end(), moved.xyz.begin() + 3 * a);
  }
  EXPECT_NEAR(energy(moved, *r), E_ref, 1e-11);

  Molecule reversed;
  for (int k = 2; k >= 0; --k) {
    Instance in = inst[k];
    in.number = 3 - k;
    reversed.add(*r, in);
  }
  std::vector<int> order = {7, 2, 5, 0, 3, 6, 1, 4};  // a permutation of the atoms
  Molecule shuffled;
  shuffled.N = reversed.N;
  shuffled.labels.resize(reversed.labels.size());
  for (int a : order) {
    shuffled.xyz.insert(shuffled.xyz.end(), reversed.xyz.begin() + 3 * a, reversed.xyz.begin() + 3 * a + 3);
    shuffled.z.push_back(reversed.z[a]);
  }
  for (int i = 0; i < shuffled.N; ++i)
    std::memcpy(shuffled.labels.data() + i * MOL_NAME_WIDTH, reversed.labels.data() + order[i] * MOL_NAME_WIDTH,
                MOL_NAME_WIDTH);
  EXPECT_NEAR(energy(shuffled, *r), E_ref, 1e-11);
}

// Labels that do not describe complete instances of known templates are
// refused, and the evaluation stops the run with a message.
TEST_F(ImModel, IncompleteInstancesAreRefused) {
  using namespace im_model_test;
  auto r = record();
  Molecule base;
  for (const Instance& in : three_instances()) base.add(*r, in);
  std::vector<int> sorted(base.N), starts(base.N + 1), templ(base.N);
  ASSERT_EQ(qm_im_assign_atoms(sorted.data(), starts.data(), templ.data(), base.z.data(), base.labels.data(),
                               r.get(), base.N),
            3);
  EXPECT_EQ(std::vector<int>(starts.begin(), starts.begin() + 4), (std::vector<int>{0, 3, 5, 8}));
  EXPECT_EQ(std::vector<int>(templ.begin(), templ.begin() + 3), (std::vector<int>{0, 1, 0}));
  struct Case {
    int atom;
    const char* label;
    int z;  // 0: keep
  } cases[] = {
      {0, "W:O", 0},     // no instance number
      {0, "W:O#", 0},    // empty instance number
      {0, "WO#1", 0},    // no ":"
      {0, "X:O#1", 0},   // no such template
      {0, "W:N#1", 0},   // no such template atom
      {0, "W:O#1", 7},   // wrong atomic number
      {0, "W:O#4", 0},   // instance 1 left incomplete
      {5, "W:O#4", 0},   // instance 3 incomplete
      {3, "W:O#2", 8},   // instance 2 mixes templates
  };
  for (const Case& c : cases) {
    Molecule m = base;
    m.set_label(c.atom, c.label);
    if (c.z != 0) m.z[c.atom] = c.z;
    EXPECT_EQ(qm_im_assign_atoms(sorted.data(), starts.data(), templ.data(), m.z.data(), m.labels.data(), r.get(),
                                 m.N),
              -1)
        << c.label;
  }
  // Instances 1 and 3 without a 2.
  Molecule gap;
  gap.add(*r, three_instances()[0]);
  gap.add(*r, three_instances()[2]);
  const test::ChildResult stop = test::run_in_child([&] { energy(gap, *r); });
  EXPECT_EQ(stop.status, 1);
  EXPECT_NE(stop.out.find("do not form complete instances"), std::string::npos) << stop.out;
}

// The hook's values are the model's; its derivative columns are exact here:
// a pair-block element enters the energy with the sum of e^(-x r) over its
// class pairs; a W charge moves the dipole and the potential by its points
// minus half the last class's two points (the normalisation keeps W neutral),
// with the opposite sign for a name tied negatively; the last class's own
// charge has no effect.
TEST_F(ImModel, FitHookDerivativesMatchClosedForms) {
  using namespace im_model_test;
  auto r = record();
  std::vector<Instance> inst = three_instances();
  Molecule m;
  for (const Instance& in : inst) m.add(*r, in);
  molecule_rec mol{};
  mol.natom = m.N;
  mol.z = m.z.data();
  mol.coords = m.xyz.data();
  mol.type_name = m.labels.data();
  fit_param_rec params[3] = {};
  std::strcpy(params[0].name, "b[W:M]2");
  std::strcpy(params[1].name, "c[W]1");
  std::strcpy(params[2].name, "c[W]3");
  ASSERT_EQ(qm_im_parse_param_names(params, r.get(), 3), 3);
  const int index[3] = {1, -2, 3}, names[4] = {0, 1, 2, 3}, relevant[3] = {0, 1, 2};
  const double pts[3] = {2.0, 7.0, -3.0};
  double E = 0, D[10] = {}, V = 0, dE[3], dD[30], dV[3];
  im_fit_eval_args a;
  a.energy = &E, a.dipole = D, a.esp = &V;
  a.d_energy = dE, a.d_dipole = dD, a.d_esp = dV;
  a.molecule = &mol;
  a.record = r.get();
  a.params = params, a.index = index, a.names = names, a.relevant = relevant, a.m = 3;
  a.d1 = 1e-3;
  a.points = pts, a.M = 1;
  qm_im_fit_evaluate(a);

  EXPECT_NEAR(E, reference_energy(*r, inst), 1e-11);
  EXPECT_DOUBLE_EQ(r->templ[0].c[0], -0.6);
  const im_template_rec &W = r->templ[0], &Mt = r->templ[1];
  double dE0 = 0, dmu[3] = {0, 0, 0}, dv = 0;
  for (int i : {0, 2}) {
    for (int p = 0; p < W.npoint; ++p) {
      const auto P = apply(inst[i].R, W.point_xyz[p], inst[i].t.data());
      const double weight = W.point_class[p] == 0 ? 1.0 : W.point_class[p] == 2 ? -0.5 : 0.0;
      for (int c = 0; c < 3; ++c) dmu[c] -= weight * P[c];
      dv -= weight / std::hypot(pts[0] - P[0], pts[1] - P[1], pts[2] - P[2]);
      if (W.point_class[p] != 1) continue;
      for (int s = 0; s < Mt.npoint; ++s) {
        if (Mt.point_class[s] != 0) continue;
        const auto Q = apply(inst[1].R, Mt.point_xyz[s], inst[1].t.data());
        dE0 += std::exp(-1.2 * std::hypot(P[0] - Q[0], P[1] - Q[1], P[2] - Q[2]));
      }
    }
  }
  EXPECT_NEAR(dE[0], dE0, 1e-9);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(dD[3 * c + 0], 0.0, 1e-9);
    EXPECT_NEAR(dD[3 * c + 1], dmu[c], 1e-9);
    EXPECT_NEAR(dD[3 * c + 2], 0.0, 1e-9);
  }
  EXPECT_NEAR(dV[1], dv, 1e-9);
  EXPECT_NEAR(dV[2], 0.0, 1e-9);
  for (int k = 3; k < 10; ++k) EXPECT_NEAR(dD[3 * k + 1], 0.0, 1e-9);
}

} // namespace talvero
