// Evaluation of one reference molecule: the counting mode against the
// layout, the refusals (steric references, DM at minimal-basis level 1),
// the IM hook's derivative rows through the dispatch against central
// differences of the values, and a name tied with a negative index; the QM
// hook's values against the model itself and its rows against differences;
// the DM hook's rows, which it gives one designator after another, in the
// layout's rows against differences of the dispatched values; the same for
// the MM0 hook with a potential point.
#include "models/model_fit/fit_evaluate.hpp"

#include "dm_model_data.hpp"
#include "fit_im_case.hpp"
#include "mm0_n2_fixtures.hpp"
#include "models/mm0/mm0_writers.hpp"
#include "models/dm/dm_evaluator.hpp"
#include "models/dm/dm_params.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_params/qm_names.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace fit_evaluate_test {
namespace {

class FitEvaluate : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

struct CountCase {
  int N, deriv, G, bonds, single, n, has_four, M, esp_mode, flag_c, level;
};

// Counting mode returns the layout's count and calls no model (the model
// code given is none).
TEST_F(FitEvaluate, CountingModeEqualsTheLayoutCount) {
  const CountCase cases[] = {
      {1, 2, 0, 0, 1, 0, 0, 0, 1, 0, 0},  {3, 1, 4, 3, 0, 4, 1, 5, 2, 1, 2},
      {2, 0, 4, 1, 1, 4, 1, 2, 1, 0, 1}, {4, 2, 9, 6, 0, 5, 0, 3, 1, 1, 0},
  };
  for (const CountCase& c : cases) {
    fit_ref_rec ref;
    ref.N = c.N;
    ref.deriv_level = c.deriv;
    ref.G = c.G;
    ref.bond_count = c.bonds;
    ref.single = c.single;
    ref.n = c.n;
    const int t = c.n * (c.n + 1) / 2;
    ref.r_size = ref.z_size = c.has_four ? t * (t + 1) / 2 : 0;
    ref.M = c.M;
    ref.esp_mode = c.esp_mode;
    fit_eval_args a;
    a.ref = &ref;
    a.model_code = 99;
    a.flag_c = c.flag_c;
    a.level = c.level;
    // Independent sum of the block lengths.
    const int n3 = 3 * c.N;
    int expect = 1 + n3 + 10 + c.N + c.M;
    if (c.deriv >= 2) expect += 9 * c.N + n3 * (n3 + 1) / 2;
    if (c.flag_c) expect += c.G + c.G * (c.G + 1) / 2;
    expect += c.bonds;
    if (c.level >= 1) expect += (c.single ? 1 : 2) * (c.level >= 2 ? 2 : 1) * t + 2 * ref.r_size;
    if (c.esp_mode == 2) expect += c.M * (c.M + 1) / 2;
    EXPECT_EQ(qm_fit_eval_molecule(a), expect);
    EXPECT_EQ(qm_fit_layout(ref, c.flag_c, c.level).count, expect);
  }
}

TEST_F(FitEvaluate, StericReferenceAndDmAtLevelOneAreRefusedWithAMessage) {
  fit_ref_rec ref;
  ref.N = 1;
  ref.M = 4;
  ref.esp_mode = -1;
  fit_eval_args a;
  a.ref = &ref;
  a.model_code = fit_model_im;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        qm_fit_eval_molecule(a);
      },
      ::testing::ExitedWithCode(1), "steric reference");
  ref.esp_mode = 1;
  ref.M = 0;
  std::vector<double> values(64);
  a.values = values.data();
  a.model_code = fit_model_dm;
  a.level = 1;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        qm_fit_eval_molecule(a);
      },
      ::testing::ExitedWithCode(1), "DM model fits minimal-basis levels 0 and 2 only");
}

// Values and rows of one molecule through the dispatch.
struct Eval {
  std::vector<double> values, rows;
};

Eval evaluate(test::fit_im_case& c, int k, const std::vector<int>& relevant, bool rows) {
  const int count = qm_fit_layout(c.refs[k], 0, 0).count;
  const int m = static_cast<int>(relevant.size());
  Eval e;
  e.values.assign(count, 7.0);
  e.rows.assign(static_cast<std::size_t>(count) * m, 7.0);
  int status = 0;
  fit_eval_args a;
  a.values = e.values.data();
  a.derivs = rows ? e.rows.data() : nullptr;
  a.status = &status;
  a.molecule = c.molecules[k];
  a.ref = &c.refs[k];
  a.weights = &c.weights[k];
  a.d1 = 1e-4;
  a.model = c.record.get();
  a.params = c.params.data();
  a.index = c.index.data();
  a.names = c.lists.data();
  a.relevant = relevant.data();
  a.m = m;
  a.nnames = static_cast<int>(c.params.size());
  a.model_code = fit_model_im;
  EXPECT_EQ(qm_fit_eval_molecule(a), count);
  return e;
}

// Moves the names of independent parameter j by delta, as a step of x.
void move(test::fit_im_case& c, int j, double delta) {
  for (int i = c.lists[j]; i < c.lists[j + 1]; ++i) *c.params[i].value += c.index[i] < 0 ? -delta : delta;
}

TEST_F(FitEvaluate, ImRowsThroughTheDispatchMatchDifferencesOfTheValues) {
  test::fit_im_case c = test::fit_im_make_case(1, 0, 0);
  const std::vector<int> relevant = {0, 1, 2};
  const Eval e = evaluate(c, 0, relevant, true);
  const fit_layout L = qm_fit_layout(c.refs[0], 0, 0);
  const int m = 3;
  const double h = 1e-4;
  for (int j = 0; j < m; ++j) {
    move(c, j, h);
    const Eval p = evaluate(c, 0, relevant, false);
    move(c, j, -2 * h);
    const Eval q = evaluate(c, 0, relevant, false);
    move(c, j, h);
    for (int i = 0; i < L.count; ++i) {
      const double fd = (p.values[i] - q.values[i]) / (2 * h);
      EXPECT_NEAR(e.rows[static_cast<std::size_t>(i) * m + j], fd, 1e-7 * (1 + std::fabs(fd))) << i << " " << j;
    }
  }
  // The IM model fills energy, dipole block and potentials; the gradient and
  // charge rows stay zero.
  for (int i = L.gradient; i < L.gradient + L.n_gradient; ++i) EXPECT_EQ(e.values[i], 0.0);
  for (int i = L.charges; i < L.charges + L.n_charges; ++i)
    for (int j = 0; j < m; ++j) EXPECT_EQ(e.rows[static_cast<std::size_t>(i) * m + j], 0.0);
  EXPECT_NE(e.values[L.energy], 0.0);
  EXPECT_NE(e.values[L.esp + 1], 0.0);
}

// A name tied with a negative index moves opposite to its parameter: its
// rows are the negated rows of the same name tied positively.
TEST_F(FitEvaluate, NegativeIndexMovesTheNameTheOppositeWay) {
  test::fit_im_case c = test::fit_im_make_case(1, 0, 0);
  c.params.resize(1);
  std::strcpy(c.params[0].name, "a[W]2");
  qm_im_parse_param_names(c.params.data(), c.record.get(), 1);
  c.lists = {0, 1};
  const double before = *c.params[0].value;
  c.index = {1};
  const Eval plus = evaluate(c, 0, {0}, true);
  c.index = {-1};
  const Eval minus = evaluate(c, 0, {0}, true);
  EXPECT_DOUBLE_EQ(*c.params[0].value, before);
  double largest = 0;
  for (std::size_t i = 0; i < plus.rows.size(); ++i) {
    EXPECT_NEAR(minus.rows[i], -plus.rows[i], 1e-9 * (1 + std::fabs(plus.rows[i])));
    largest = std::max(largest, std::fabs(plus.rows[i]));
  }
  EXPECT_GT(largest, 1e-6);
}

// A model hook's case through the dispatch: one molecule, two independent
// parameters tied to three names (d1 1e-4).
struct HookCase {
  const molecule_rec* molecule;
  const fit_ref_rec* ref;
  const fit_weight_rec* weights;
  void* model;
  int model_code;
  std::vector<fit_param_rec>* params;
  std::vector<int> index, lists, relevant;
  int flag_c = 0;
  bool check_status = false;  // expect status 0 from every call (set to 3 before it)
};

// The values (and, for d not null, the rows) of the case, both filled with
// 5 before the call.
std::vector<double> hook_eval(const HookCase& c, int count, std::vector<double>* d) {
  std::vector<double> v(count, 5.0);
  if (d) d->assign(static_cast<std::size_t>(count) * 2, 5.0);
  int status = c.check_status ? 3 : 0;
  fit_eval_args a;
  a.values = v.data();
  a.derivs = d ? d->data() : nullptr;
  a.status = &status;
  a.molecule = c.molecule;
  a.ref = c.ref;
  a.weights = c.weights;
  a.d1 = 1e-4;
  a.model = c.model;
  a.params = c.params->data();
  a.index = c.index.data();
  a.names = c.lists.data();
  a.relevant = c.relevant.data();
  a.m = 2;
  a.nnames = 3;
  a.model_code = c.model_code;
  a.flag_c = c.flag_c;
  EXPECT_EQ(qm_fit_eval_molecule(a), count);
  if (c.check_status) {
    EXPECT_EQ(status, 0);
  }
  return v;
}

// Checks each of the case's two rows against central differences (step
// 1e-4) of its values to tol (1 + |difference|); returns the largest
// |difference| over the values i for which counted(i) holds.
template <class Counted>
double expect_rows_match_differences(const HookCase& c, int count, const std::vector<double>& rows, double tol,
                                     Counted counted) {
  const double h = 1e-4;
  std::vector<fit_param_rec>& params = *c.params;
  double largest = 0;
  for (int j = 0; j < 2; ++j) {
    const std::vector<double> saved = {*params[0].value, *params[1].value, *params[2].value};
    auto shift = [&](double delta) {
      for (int i = c.lists[j]; i < c.lists[j + 1]; ++i)
        *params[i].value = saved[i] + (c.index[i] < 0 ? -delta : delta);
    };
    shift(h);
    const std::vector<double> p = hook_eval(c, count, nullptr);
    shift(-h);
    const std::vector<double> m = hook_eval(c, count, nullptr);
    shift(0.0);
    for (int i = 0; i < count; ++i) {
      const double fd = (p[i] - m[i]) / (2 * h);
      EXPECT_NEAR(rows[2 * i + j], fd, tol * (1 + std::fabs(fd))) << i << " " << j;
      if (counted(i)) largest = std::max(largest, std::fabs(fd));
    }
  }
  return largest;
}

// The QM hook through the dispatch (one-electron model, two carbons and two
// hydrogens): energy, gradient, dipole, charges and bond orders equal the
// model's own; every row equals the central differences of the values.
TEST_F(FitEvaluate, QmHookValuesAreTheModelsAndRowsMatchDifferences) {
  qmdata_rec* q = test::qm_section_set();
  const std::vector<int> z = {6, 1, 1, 6};
  std::vector<double> xyz = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1};
  std::vector<int> zs = z, fc = {0, 0}, fm = {1, 1};
  molecule_rec mol{};
  mol.natom = 4;
  mol.z = zs.data();
  mol.coords = xyz.data();
  mol.frag_charge = fc.data();
  mol.frag_mult = fm.data();
  fit_ref_rec ref;
  ref.N = 4;
  ref.deriv_level = 1;
  ref.bond_count = 6;
  ref.M = 0;
  fit_weight_rec w = fit_weight_defaults();
  const char* names[3] = {"fa:6:1", "fa:1:0", "eb:1:6:a"};
  std::vector<fit_param_rec> params(3);
  for (int i = 0; i < 3; ++i) std::strcpy(params[i].name, names[i]);
  ASSERT_EQ(qm_resolve_param_names(params.data(), q, 3), 3);
  HookCase c{&mol, &ref, &w, q, fit_model_qm, &params, {1, -2, 2}, {0, 1, 3}, {0, 1}};
  c.check_status = true;
  const fit_layout L = qm_fit_layout(ref, 0, 0);
  std::vector<double> rows;
  const std::vector<double> v = hook_eval(c, L.count, &rows);

  double E = 0;
  std::vector<double> g(12), dip(3), charges(4), bonds(6);
  qm_energy_args e;
  e.energy = &E;
  e.gradient = g.data();
  e.dipole = dip.data();
  e.atom_values = charges.data();
  e.bond_orders = bonds.data();
  e.coords = xyz.data();
  e.z = z.data();
  e.q = q;
  e.natoms = 4;
  qm_energy(e);
  EXPECT_DOUBLE_EQ(v[L.energy], E);
  for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(v[L.gradient + i], g[i]);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v[L.dipole + i], dip[i]);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(v[L.charges + i], charges[i]);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(v[L.bonds + i], bonds[i]);

  const double largest = expect_rows_match_differences(c, L.count, rows, 1e-7, [](int) { return true; });
  EXPECT_GT(largest, 1e-3);
}

TEST_F(FitEvaluate, DmRowsThroughTheDispatchMatchDifferencesOfTheValues) {
  std::FILE* f = test::text_file(test::kDmWaterRecord);
  dmdata_rec* r = nullptr;
  test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
  std::fclose(f);
  ASSERT_NE(r, nullptr);
  std::vector<double> xyz(test::kDmWaterXyz, test::kDmWaterXyz + 9);
  std::vector<int> z(test::kDmWaterZ, test::kDmWaterZ + 3), fc = {0, 0}, fm = {1, 1};
  molecule_rec mol{};
  mol.natom = 3;
  mol.z = z.data();
  mol.coords = xyz.data();
  mol.frag_charge = fc.data();
  mol.frag_mult = fm.data();
  fit_ref_rec ref;
  ref.N = 3;
  ref.deriv_level = 2;
  ref.bond_count = 3;
  ref.G = 12;
  ref.mdf_orders = {1, 1, 1};
  ref.M = 2;
  ref.points = {3.0, 1.0, -2.0, -2.5, 0.5, 3.0};
  fit_weight_rec w = fit_weight_defaults();
  const char* names[3] = {"ua:u:8", "ua:u:1", "ua:v:1"};
  std::vector<fit_param_rec> params(3);
  for (int i = 0; i < 3; ++i) std::strcpy(params[i].name, names[i]);
  ASSERT_EQ(dm_parse_designators(params.data(), r, 3), 3);
  HookCase c{&mol, &ref, &w, r, fit_model_dm, &params, {1, -1, 2}, {0, 2, 3}, {0, 1}};
  c.flag_c = 1;
  const fit_layout L = qm_fit_layout(ref, 1, 0);
  std::vector<double> rows;
  const std::vector<double> v = hook_eval(c, L.count, &rows);
  EXPECT_NE(v[L.energy], 0.0);
  const double largest_grad = expect_rows_match_differences(
      c, L.count, rows, 1e-6, [&](int i) { return i >= L.gradient && i < L.gradient + L.n_gradient; });
  EXPECT_GT(largest_grad, 1e-4);
  mem(r, 0, -1);
}

TEST_F(FitEvaluate, Mm0RowsThroughTheDispatchMatchDifferencesOfTheValues) {
  auto r = test::mm0_n2_params();
  test::mm0_n2_molecule w;
  w.water(0.0, 0.0, 0.0, 0.3);
  w.water(0.4, 0.2, 5.3, 1.1);
  std::vector<int> fc = {0, 0}, fm = {1, 1};
  molecule_rec mol{};
  mol.natom = w.n();
  mol.z = w.z.data();
  mol.coords = w.x.data();
  mol.bond_list = w.klist.data();
  mol.bond_mult = w.kmult.data();
  mol.list_width = w.K;
  mol.frag_charge = fc.data();
  mol.frag_mult = fm.data();
  fit_ref_rec ref;
  ref.N = mol.natom;
  ref.deriv_level = 1;
  ref.M = 1;
  ref.points = {6.0, -1.0, 2.0};
  fit_weight_rec wt = fit_weight_defaults();
  const char* names[3] = {"e(O)", "uq(O)", "vq(H)"};
  std::vector<fit_param_rec> params(3);
  for (int i = 0; i < 3; ++i) std::strcpy(params[i].name, names[i]);
  ASSERT_EQ(mm0_parse_param_names(reinterpret_cast<mm0_param_desc*>(params.data()), r.get(), 3), 3);
  const HookCase c{&mol, &ref, &wt, r.get(), fit_model_mm0, &params, {1, 2, -2}, {0, 1, 3}, {0, 1}};
  const fit_layout L = qm_fit_layout(ref, 0, 0);
  std::vector<double> rows;
  const std::vector<double> v = hook_eval(c, L.count, &rows);
  EXPECT_NE(v[L.esp], 0.0);
  const double largest = expect_rows_match_differences(c, L.count, rows, 1e-6, [&](int i) { return i != L.energy; });
  EXPECT_GT(largest, 1e-4);
}

// The QM hook's minimal-basis blocks at level 2: the model's Fock-like
// matrix, then its density; d order 0 zeroes the density's diagonal atom
// blocks, d order 1 keeps them.
TEST_F(FitEvaluate, QmHookMinimalBasisBlocksAreTheModelsMatrices) {
  qmdata_rec* q = test::qm_section_set();
  std::vector<int> z = {6, 1, 1, 6}, fc = {0, 0}, fm = {1, 1};
  std::vector<double> xyz = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1};
  molecule_rec mol{};
  mol.natom = 4;
  mol.z = z.data();
  mol.coords = xyz.data();
  mol.frag_charge = fc.data();
  mol.frag_mult = fm.data();
  const int nb = 10, np = nb * (nb + 1) / 2;  // C: s and p, H: s
  const std::vector<int> first = {0, 4, 5, 6, 10};
  double E = 0;
  std::vector<double> fock(np), density(np);
  qm_energy_args e;
  e.energy = &E;
  e.fock_out = fock.data();
  e.fock_out_len = np;
  e.density_out = density.data();
  e.coords = xyz.data();
  e.z = z.data();
  e.q = q;
  e.natoms = 4;
  qm_energy(e);
  auto atom_of = [&](int i) {
    int a = 0;
    while (i >= first[a + 1]) ++a;
    return a;
  };
  for (int d_order : {0, 1}) {
    fit_ref_rec ref;
    ref.N = 4;
    ref.n = nb;
    ref.single = 1;
    ref.d_order = d_order;
    ref.basis_offsets.assign(first.begin(), first.end());
    const fit_layout L = qm_fit_layout(ref, 0, 2);
    ASSERT_EQ(L.n_mbf2, 2 * np);
    std::vector<double> v(L.count, 5.0);
    fit_weight_rec w = fit_weight_defaults();
    fit_eval_args a;
    a.values = v.data();
    a.molecule = &mol;
    a.ref = &ref;
    a.weights = &w;
    a.model = q;
    a.model_code = fit_model_qm;
    a.level = 2;
    qm_fit_eval_molecule(a);
    for (int i = 0; i < nb; ++i)
      for (int j = 0; j <= i; ++j) {
        const int k = i * (i + 1) / 2 + j;
        EXPECT_DOUBLE_EQ(v[L.mbf2 + k], fock[k]);
        const double expect = d_order == 0 && atom_of(i) == atom_of(j) ? 0.0 : density[k];
        EXPECT_DOUBLE_EQ(v[L.mbf2 + np + k], expect) << d_order << " " << i << " " << j;
      }
  }
}

} // namespace
} // namespace fit_evaluate_test
} // namespace talvero
