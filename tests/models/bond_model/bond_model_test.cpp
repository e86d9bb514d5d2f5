// The bond model: record layout and sizes, the "$bmdata" reader and writer,
// the scalar forms and the pair bond order against central differences,
// and the energy and gradient of small molecules against central
// differences, closed forms and invariances.
#include "models/bond_model/bm_bond_order.hpp"
#include "models/bond_model/bm_energy.hpp"
#include "models/bond_model/bm_fields.hpp"
#include "models/bond_model/bm_fit.hpp"
#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_params.hpp"
#include "models/bond_model/bm_terms.hpp"
#include "models/model_jobs.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "molecule/atom_typing.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "bond_model_data.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace bond_model_test {
namespace {

using test::BmMolecule;

class BondModel : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(32, 8); }

  // Reads a group text; null when the reader refuses it.
  static bmdata_rec* read(const std::string& text, std::string* printed = nullptr) {
    std::FILE* f = test::text_file(text);
    bmdata_rec* r = nullptr;
    const std::string out = test::capture_stdout([&] { r = bm_read_params(f, rec::bmdata, 0); });
    std::fclose(f);
    if (printed) *printed = out;
    return r;
  }
  static bmdata_rec* pair_terms() { return read(test::bm_group(test::kBmPairTerms)); }
};

TEST_F(BondModel, RecordSizesAndCopies) {
  EXPECT_EQ(bm_params_bytes(1), 872);
  EXPECT_EQ(bm_params_bytes(2), 2720);
  bmdata_rec* r = pair_terms();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->nd, bm_params_bytes(4));
  std::vector<char> copy(r->nd);
  std::memcpy(copy.data(), static_cast<void*>(r), r->nd);
  auto* c = reinterpret_cast<bmdata_rec*>(copy.data());
  bm_params_fixup(c);
  EXPECT_EQ(c->ob[bm_pair(2, 2)].v[8], 10.0);
  EXPECT_EQ(c->ob[bm_pair(2, 2)].flag, 1);
  EXPECT_EQ(c->ub[bm_pair(1, 2)][0], 0.00025);
  EXPECT_EQ(c->n[3][0], 8);
  int types[3];
  const int labels[3] = {6, 7, 8};
  EXPECT_EQ(bm_map_types(types, labels, r, 3), -1);
  EXPECT_EQ(types[1], -1);
  // Entries shared by symmetry and entries that are not.
  EXPECT_EQ(bm_ec_index(r, 1, 2, 3), bm_ec_index(r, 3, 2, 1));
  EXPECT_NE(bm_ey_index(r, 1, 2, 3), bm_ey_index(r, 3, 2, 1));
  EXPECT_EQ(bm_ez_index(r, 1, 2, 2, 3), bm_ez_index(r, 3, 2, 2, 1));
  EXPECT_EQ(bm_ez_index(r, 1, 2, 3, 0), bm_ez_index(r, 1, 3, 2, 0));
  EXPECT_NE(bm_ez_index(r, 1, 2, 3, 0), bm_ez_index(r, 0, 3, 2, 1));
  mem(r, 0, -1);
}

TEST_F(BondModel, WrittenRecordReadsBack) {
  bmdata_rec* a = read(test::bm_group(test::kBmPairTerms + test::kBmManyBodyTerms));
  ASSERT_NE(a, nullptr);
  a->c0 = 1.0 / 3.0; // not a short decimal: only "%a" keeps it
  EXPECT_EQ(a->ea[1][7], 0.0);
  EXPECT_EQ(a->ea[1][8], 1.0);
  const std::string text = test::capture_stdout([&] { bm_write_params(a, "$bmdata"); });
  bmdata_rec* b = read(text);
  ASSERT_NE(b, nullptr) << text;
  EXPECT_EQ(b->c0, a->c0);
  EXPECT_EQ(b->me, 7);
  EXPECT_EQ(b->nd, a->nd);
  const auto* pa = reinterpret_cast<const char*>(a) + 120;
  const auto* pb = reinterpret_cast<const char*>(b) + 120;
  // Every double of the tables to the printed decimals, every int exactly.
  const std::size_t ob_begin = reinterpret_cast<const char*>(a->ob) - reinterpret_cast<const char*>(a);
  const std::size_t ob_end = reinterpret_cast<const char*>(a->eb) - reinterpret_cast<const char*>(a);
  for (std::size_t k = 0; k + 8 <= static_cast<std::size_t>(a->nd) - 120 - 16 * a->ntypes; k += 8) {
    const std::size_t at = 120 + k;
    if (at >= ob_begin && at < ob_end && (at - ob_begin) % 80 >= 72) continue; // flag and pad
    const std::size_t ez_begin = reinterpret_cast<const char*>(a->ez) - reinterpret_cast<const char*>(a);
    if (at >= ez_begin && (at - ez_begin) % 48 >= 40) continue;
    double x, y;
    std::memcpy(&x, pa + k, 8);
    std::memcpy(&y, pb + k, 8);
    EXPECT_NEAR(x, y, 5e-9) << "byte " << at;
  }
  for (int p = 0; p < bm_pair_count(4); ++p) EXPECT_EQ(a->ob[p].flag, b->ob[p].flag);
  EXPECT_EQ(std::memcmp(a->n, b->n, 16 * 4), 0);
  const bm_ez_entry& wild = b->ez[bm_ez_index(b, 0, 2, 2, 0)];
  EXPECT_EQ(wild.present, 1);
  EXPECT_EQ(wild.v[4], 0.003);
  mem(a, 0, -1);
}

TEST_F(BondModel, MalformedSectionsAreRefused) {
  const std::string head = "m 0 2\nn 1 0 2 1\nn 6 1 5 4\n";
  // Each faulty record is the last line; the refusal names its first word.
  const std::string bodies[] = {
      head + "m 0 2\n",
      "oa 1 1 1 0.5 2 1 2 3 2\n",
      head + "n 8 1 3 2\n",
      head + "oax 1 1 1 0.5 2 1 2 3 2\n",
      head + "ez 1 6 6 1 0.1 0.2 0.3 0.4\n",
      head + "ea 1 -0.5 0.01 5 2 0.02 1.5 0.5 1 2 0.5\n",
      head + "ua 9 1 2 3 4 5 6 7 8 9\n",
  };
  for (const std::string& body : bodies) {
    const std::size_t line = body.rfind('\n', body.size() - 2) + 1;
    const std::string word = body.substr(line, body.find(' ', line) - line);
    std::string out;
    EXPECT_EQ(read(test::bm_group(body), &out), nullptr) << body;
    EXPECT_NE(out.find("'" + word + "' !"), std::string::npos) << out;
  }
  std::string out;
  EXPECT_EQ(read("$other\n$end\n", &out), nullptr);
  EXPECT_NE(out.find("'bmdata' ?"), std::string::npos);
  bmdata_rec* caps = read("$BMDATA\n" + head + "$END\n");
  ASSERT_NE(caps, nullptr);
  mem(caps, 0, -1);
  bmdata_rec* empty = read("$bmdata\nm 3 0\n$end\n");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->nd, 120);
  const std::string text = test::capture_stdout([&] { bm_write_params(empty, "$bmdata"); });
  EXPECT_EQ(text, "$bmdata\nm 3 0\nc0 0x0p+0\n$end\n");
  mem(empty, 0, -1);
}

// The bound of the bond-order Gaussians that the table states is the one
// the reader checks (the table said "at least 13.8" while the reader
// refused 13.8): each stated figure is the constant, a Gaussian at it is
// taken and one just below refused, also through the reader.
TEST_F(BondModel, StatedGaussianBoundIsTheCheckedOne) {
  int stated = 0;
  for (int i = 0; i < data_table_bmdata.nfields; ++i) {
    const DataFieldSpec& f = data_table_bmdata.fields[i];
    const std::string text = f.range_text ? f.range_text : "";
    const std::size_t at = text.find("w c^2 at least ");
    if (at == std::string::npos) continue;
    ++stated;
    EXPECT_EQ(std::strtod(text.c_str() + at + 15, nullptr), kBmFarGaussian) << f.record << " " << f.field;
  }
  EXPECT_EQ(stated, 4);
  EXPECT_TRUE(bm_far_gaussian(1.0, kBmFarGaussian));
  EXPECT_FALSE(bm_far_gaussian(1.0, std::nextafter(kBmFarGaussian, 0.0)));
  const std::string head = "m 0 1\nn 6 1 5 4\n";
  for (const char* width : {"13.8155", "13.8154"}) {
    std::string out;
    bmdata_rec* r = read(test::bm_group(head + "az 6 1.0 0.5 2.0 1 " + width + "\n"), &out);
    EXPECT_EQ(r != nullptr, std::string(width) == "13.8155") << out;
    if (r) mem(r, 0, -1);
  }
}

// Central-difference check of a one-variable form: value -> first -> second.
void check_form_1d(const std::function<void(double*, int, double)>& f, double x, const char* name) {
  const double h = 1e-5;
  double o[3], p[3], m[3];
  f(o, 2, x);
  f(p, 2, x + h);
  f(m, 2, x - h);
  EXPECT_NEAR(o[1], (p[0] - m[0]) / (2 * h), 1e-6 * (1 + std::fabs(o[1]))) << name;
  EXPECT_NEAR(o[2], (p[1] - m[1]) / (2 * h), 1e-6 * (1 + std::fabs(o[2]))) << name;
}

TEST_F(BondModel, ScalarFormsMatchDifferences) {
  const double ea[12] = {-1, 0.01, 5, 2, 0.03, 1.2, 0.4, 0, 1, 1.5, 0.5, 1.2};
  const int32_t nt[4] = {6, 1, 5, 4};
  const double ac[14] = {1.2, 0.3, 0.5, 0.2, 1.5, 1.0, 1.0, 1.2, 1.1, 0.8, 1.0, 1.3, 0.6, 0.7};
  const double ec[7] = {0.02, 0.01, 0.01, 0.5, 2, 1, 1.5};
  const double oa[10] = {2, 2, 2, 4, 3.5, 0.5, 2, 1, 2, 3};
  using F = std::function<void(double*, int, double)>;
  const std::pair<const char*, F> forms[] = {
      {"stair -1", [&](double* o, int k, double x) { bm_sf_stair(o, ea, nt, -1, k, x); }},
      {"stair 0", [&](double* o, int k, double x) { bm_sf_stair(o, ea, nt, 0, k, x); }},
      {"stair 1", [&](double* o, int k, double x) { bm_sf_stair(o, ea, nt, 1, k, x); }},
      {"ramp", [&](double* o, int k, double x) { bm_sf_ramp(o, ea, k, x); }},
      {"fermi 0", [&](double* o, int k, double x) { bm_sf_fermi(o, ea, 0, k, x); }},
      {"fermi 1", [&](double* o, int k, double x) { bm_sf_fermi(o, ea, 1, k, x); }},
      {"ratio", [&](double* o, int k, double x) { bm_sf_ratio_fermi(o, ea, nt, k, x); }},
      {"expm1", [&](double* o, int k, double x) { bm_sf_expm1_fermi(o, ea, k, x); }},
      {"gauss", [&](double* o, int k, double x) { bm_sf_gauss(o, ac, k, x); }},
      {"window", [&](double* o, int k, double x) { bm_sf_window(o, ec, ac, nt, k, x); }},
      {"offset", [&](double* o, int k, double x) { bm_sf_window_offset(o, ec, ac, oa, k, x); }},
      {"fermi amp", [&](double* o, int k, double x) { bm_sf_fermi_amp(o, ec, ac, nt, k, x); }},
      {"ref angle", [&](double* o, int k, double x) { bm_sf_ref_angle(o, k, x, 0.5, 1.2, 1.7); }},
      {"taper", [&](double* o, int k, double x) { bm_taper7(o, k, x, 9.0); }},
      {"vdw", [&](double* o, int k, double x) { bm_vdw_radial(o, k, x, 3e-4, 10, 3.4, 1.6, 1.5); }},
  };
  // Points away from the staircase jumps (x = c - 2k) and the angle switch.
  for (const auto& [name, f] : forms)
    for (double x : {0.37, 1.3, 2.61, 3.7}) check_form_1d(f, x, name);

  // Closed values.
  double o[3];
  bm_sf_stair(o, ea, nt, -1, 2, 6.0);
  EXPECT_EQ(o[0], 0.0);
  bm_sf_stair(o, ea, nt, 0, 2, 6.0);
  EXPECT_EQ(o[0], 0.5);
  bm_sf_stair(o, ea, nt, 1, 2, 6.0);
  EXPECT_EQ(o[0], 6.0 - 0.5 - 4);
  EXPECT_EQ(o[1], 1.0);
  for (double s : {2.0, 2.5, 7.0}) {
    bm_sf_ref_angle(o, 2, s, 0.5, 1.2, 1.7);
    EXPECT_EQ(o[0], std::numbers::pi);
  }
  bm_sf_ref_angle(o, 0, -1, 0.5, 1.2, 1.7);
  EXPECT_DOUBLE_EQ(o[0], std::numbers::pi + 0.5 * (std::exp(-2.4) - 1));
  // The taper and its first three derivatives vanish at the cut-off.
  double at[3], below[3];
  bm_taper7(at, 2, 9.0, 9.0);
  EXPECT_EQ(at[0], 0.0);
  bm_taper7(below, 2, 9.0 - 1e-4, 9.0);
  EXPECT_NEAR(below[0], 0, 1e-12);
  EXPECT_NEAR(below[1], 0, 1e-9);
  EXPECT_NEAR(below[2], 0, 1e-5);
  double b2[3];
  bm_taper7(b2, 2, 9.0 - 2e-4, 9.0);
  EXPECT_NEAR((below[2] - b2[2]) / 1e-4, 0, 1e-3); // the third derivative
  for (const double x : {-1.3, 0.0, 0.4, 2.0}) {
    double p8[3];
    bm_pow8(p8, 2, x);
    EXPECT_DOUBLE_EQ(p8[0], std::pow(x, 8));
    EXPECT_DOUBLE_EQ(p8[1], 8 * std::pow(x, 7));
    EXPECT_DOUBLE_EQ(p8[2], 56 * std::pow(x, 6));
  }
  double pe[5];
  const double eb[12] = {0.15, 0.1, 0.08, 0.3, 1.2};
  bm_sf_pexp_linear(pe, eb, 2, 0, 0.5, 0.25);
  EXPECT_EQ(pe[0], -0.1 * 0.5 - 0.08 * 0.25);
  EXPECT_EQ(pe[1], 0.0);
}

// Gradient and packed Hessian of a several-variable form against differences.
void check_form_nd(const std::function<void(double*, int, const double*)>& f, int nv,
                   const double* x0, const char* name) {
  const double h = 1e-5;
  std::vector<double> o(1 + nv + nv * (nv + 1) / 2), p(o.size()), m(o.size());
  f(o.data(), 2, x0);
  for (int a = 0; a < nv; ++a) {
    std::vector<double> xp(x0, x0 + nv), xm(x0, x0 + nv);
    xp[a] += h;
    xm[a] -= h;
    f(p.data(), 2, xp.data());
    f(m.data(), 2, xm.data());
    EXPECT_NEAR(o[1 + a], (p[0] - m[0]) / (2 * h), 1e-6) << name << " d" << a;
    for (int b = 0; b < nv; ++b) {
      const int lo = a < b ? a : b, hi = a < b ? b : a;
      const int k = 1 + nv + hi * (hi + 1) / 2 + lo;
      EXPECT_NEAR(o[k], (p[1 + b] - m[1 + b]) / (2 * h), 1e-5) << name << " d" << a << b;
    }
  }
}

// The plain-argument forms: closed values at one point and derivatives
// against central differences at several.
TEST_F(BondModel, PlainArgumentFormsMatchClosedFormsAndDifferences) {
  using F = std::function<void(double*, int, double)>;
  struct Case {
    const char* name;
    F f;
    double x, value;
  };
  const double pi = std::numbers::pi;
  const Case cases[] = {
      {"ramp", [](double* o, int k, double x) { bm_sf_ramp_args(o, k, x, 0.7, 1.3); }, 0.9,
       0.7 * 0.9 / (1 + std::exp(-1.3 * 0.9))},
      {"fermi", [](double* o, int k, double x) { bm_sf_fermi_args(o, k, x, 0.4, 1.1); }, 0.9,
       1 / (1 + 0.4 * std::exp(1.1 * 0.9))},
      {"ratio fermi", [](double* o, int k, double x) { bm_sf_ratio_fermi_args(o, k, x, 2.5, -1.2); },
       0.9, 0.9 / 3.4 / (1 + std::exp(-1.2 * 0.9))},
      {"expm1 fermi",
       [](double* o, int k, double x) { bm_sf_expm1_fermi_args(o, k, x, 0.3, 0.8, 1.5); }, 0.9,
       0.3 * (std::exp(0.8 * 0.9) - 1) / (1 + std::exp(1.5 * 0.9))},
      {"power decay", [](double* o, int k, double x) { bm_sf_power_decay_args(o, k, x, 1.7, 2.5); },
       0.9, 1 - std::exp(-1.7 * std::pow(0.9, 2.5))},
      {"exp decay", [](double* o, int k, double x) { bm_sf_exp_decay_args(o, k, 1.3, x); }, 0.9,
       1 - std::exp(-1.3 * 0.9)},
      {"fermi amp", [](double* o, int k, double x) { bm_sf_fermi_amp_args(o, k, x, 0.6, 2.2); },
       0.9, 0.6 / (1 + std::exp(2.2 * 0.9))},
      {"pexp", [](double* o, int k, double x) { bm_sf_pexp_args(o, k, x, 0.2, 0.5, 1.5); }, 0.9,
       -0.2 * 0.9 * std::exp(0.5 * (std::pow(0.9, 1.5) - 1))},
      {"dist exp", [](double* o, int k, double x) { bm_sf_dist_exp_args(o, k, x, 2.0, 0.8, 0.3); },
       2.6, 0.3 * std::exp(0.8 * (2 - 2.6 / 2 - 2 / 2.6))},
      {"pair decay", [](double* o, int k, double x) { bm_pair_decay_args(o, k, x, 2.1, 1.4, 3.0); },
       2.6, std::exp(-1.4 * std::pow(2.6 / 2.1, 3.0))},
      {"gauss", [](double* o, int k, double x) { bm_sf_gauss_args(o, k, x, 1.6); }, 0.9,
       std::exp(-1.6 * 0.81)},
      {"stair", [](double* o, int k, double x) { bm_sf_stair_args(o, k, x, 8.0); }, -0.9,
       0 - std::exp(-8.0 * 0.55 * 0.55)},
  };
  for (const Case& c : cases) {
    double o[3];
    c.f(o, 0, c.x);
    EXPECT_NEAR(o[0], c.value, 1e-14) << c.name;
    for (double x : {c.x, c.x + 0.31, c.x + 0.77}) check_form_1d(c.f, x, c.name);
  }
  double o[3] = {5, 5, 5};
  bm_sf_power_decay_args(o, 2, -0.5, 1.7, 2.5);
  EXPECT_EQ(o[0], 0.0);
  EXPECT_EQ(o[2], 0.0);
  bm_sf_pexp_args(o, 2, 0.0, 0.2, 0.5, 1.5);
  EXPECT_EQ(o[0], 0.0);
  // Several-variable forms.
  const double ws[2] = {-0.35, 0.7}, g3[3] = {1.3, 3.8, 2.1}, cs3[3] = {-0.3, 0.6, 0.8};
  check_form_nd([](double* out, int k, const double* x) {
    bm_sf_angle_well_args(out, k, x[0], x[1], 0.02, 0.5, 1.2, 0.5, 2.0, 0.01);
  }, 2, ws, "angle well");
  check_form_nd([](double* out, int k, const double* x) {
    bm_sf_gauss_exp3_args(out, k, x[0], x[1], x[2], 0.01, 1.0, 0.5, 0.5, 1.0, 0.3, 6);
  }, 3, g3, "gauss exp3");
  check_form_nd([](double* out, int k, const double* x) {
    double full[10];
    bm_sf_cos_poly_args(full, k, x[0], x[1], 0.01, x[2], 0.005);
    full[9] = 0;
    for (int a = 0; a < 10; ++a) out[a] = full[a];
  }, 3, cs3, "cos poly");
  check_form_nd([](double* out, int k, const double* x) { bm_sf_sin_sq_args(out, k, x[0], x[1], 0.003); },
                2, cs3, "sin sq");
  // The angle well at x = cos t with c0 = 0 and s >= 2 (t0 = pi).
  double w[6];
  bm_sf_angle_well_args(w, 0, std::cos(2.0), 2.5, 0.02, 0.5, 1.2, 0.5, 2.0, 0.0);
  EXPECT_NEAR(w[0], 0.02 * (1 - std::exp(-0.5 * (2.0 - pi) * (2.0 - pi))), 1e-14);
  // The series and its polynomial form agree: cos 2t = 2 cos^2 t - 1,
  // cos 3t = 4 cos^3 t - 3 cos t.
  for (const double t : {0.3, 1.4, 2.9}) {
    const double s = 0.36, c = std::sqrt(s) * std::cos(t);
    double series[1], poly[10];
    bm_sf_cos_series_args(series, c, s, 0.01, 0.02, 0.005);
    bm_sf_cos_poly_args(poly, 0, c, s - kBmTorsionGuard, 0.01, 0.02, 0.005);
    EXPECT_NEAR(series[0], poly[0], 1e-13) << t;
    EXPECT_NEAR(series[0],
                0.6 * ((1 + std::cos(t)) * 0.01 + (1 - std::cos(2 * t)) * 0.02 +
                       (1 + std::cos(3 * t)) * 0.005),
                1e-15);
  }
  double gx[10];
  bm_sf_gauss_exp3_args(gx, 0, 1.3, 3.8, 2.1, 0.01, 1.0, 0.5, 0.5, 1.0, 0.3, 6);
  EXPECT_NEAR(gx[0],
              -0.01 * std::exp(-1.0 * 0.64) * (std::exp(0.5 * (1.3 - 3.8)) + std::exp(0.5 * (1.3 - 2.1))) /
                  (1 + std::exp(0.3 * (3.8 + 2.1 - 6))),
              1e-15);
}

TEST_F(BondModel, SeveralVariableFormsMatchDifferences) {
  const double ac[14] = {1.2, 0.3, 0.5, 0.2, 1.5, 1.0, 1.0, 1.2, 1.1, 0.8, 1.0, 1.3, 0.6, 0.7};
  const double ec[7] = {0.02, 0.01, 0.01, 0.5, 2, 1, 1.5};
  const double eb[12] = {0.14, 0.1, 0.08, 0.3, 1.2, 0.5, 0.01, 1.0, 0.5, 0.5, 1.0, 0.3};
  const double ez[5] = {0.01, 0.02, 0.005, 0.5, 0.003};
  const double az[5] = {1.0, 0.5, 2.0, 1.0, 0.8};
  const double oa[10] = {2, 2, 2, 4, 3.5, 0.5, 2, 1, 2, 3};
  const int32_t nA[4] = {6, 1, 5, 4}, nB[4] = {8, 1, 3, 2};
  const double p2[2] = {1.2, 0.9}, p3[3] = {1.3, 3.8, 2.1}, cs[3] = {-0.3, 0.6, 0.8};
  const double well[2] = {-0.35, 0.7}, win[2] = {0.4, 7.3};
  check_form_nd([&](double* o, int k, const double* x) { bm_sf_gauss2(o, ac, k, x[0], x[1]); }, 2,
                p2, "gauss2");
  check_form_nd(
      [&](double* o, int k, const double* x) { bm_sf_angle_well(o, ec, ac, k, x[0], x[1], 0.01); },
      2, well, "angle well");
  check_form_nd([&](double* o, int k, const double* x) {
    bm_sf_window_gauss(o, ez, az, az, oa, oa, x[0], x[1], k);
  }, 2, win, "window gauss");
  check_form_nd([&](double* o, int k, const double* x) {
    bm_sf_gauss_exp3(o, eb, nA, nB, k, x[0], x[1], x[2]);
  }, 3, p3, "gauss exp3");
  check_form_nd([&](double* o, int k, const double* x) {
    double full[10];
    bm_sf_cos_poly(full, ez, x, k, x[2]);
    full[9] = 0;
    for (int a = 0; a < 10; ++a) o[a] = full[a];
  }, 3, cs, "cos poly");
  check_form_nd([&](double* o, int k, const double* x) { bm_sf_sin_sq(o, ez, x, k); }, 2, cs,
                "sin sq");
  double o[6];
  const double flat[2] = {0, 0};
  bm_sf_sin_sq(o, ez, flat, 2);
  EXPECT_TRUE(std::isfinite(o[5]));
}

// Central differences of every entry of the bond-order block.
TEST_F(BondModel, BondOrderMatchesDifferences) {
  bmdata_rec* r = pair_terms();
  ASSERT_NE(r, nullptr);
  const double Ri[3] = {0.1, -0.2, 0.3};
  struct Case {
    int ti, tj;
    double Rj[3], xi, xj;
  };
  const Case cases[] = {{1, 1, {1.3, 0.2, 0.4}, 0.8, 1.1},
                        {2, 2, {2.4, 0.5, -0.3}, 3.4, 3.9},
                        {2, 3, {2.3, -0.6, 0.5}, 3.6, 2.2},
                        {1, 3, {1.5, 0.3, 0.9}, 0.9, 1.8}};
  const double h = 1e-5;
  for (const Case& c : cases) {
    auto bo = [&](bm_bo_result_rec& out, const double* R, double xi, double xj) {
      bm_bond_order(out, R, c.Rj, r->ob[bm_pair(c.ti, c.tj)], r->oa[c.ti], r->oa[c.tj], xi, xj,
                    r->n[c.ti], r->n[c.tj], 2, 2);
    };
    bm_bo_result_rec o, p, m;
    bo(o, Ri, c.xi, c.xj);
    EXPECT_EQ(o.channels, bm_three_channel(r, c.ti, c.tj) ? 3 : 1);
    for (int ch = 0; ch < o.channels; ++ch) {
      const double* a = o.c[ch];
      // Derivatives by x_i (entries 1, 6, 7, 9-11) and x_j (2, 7, 8, 12-14).
      for (int v = 0; v < 2; ++v) {
        bo(p, Ri, c.xi + (v == 0 ? h : 0), c.xj + (v == 1 ? h : 0));
        bo(m, Ri, c.xi - (v == 0 ? h : 0), c.xj - (v == 1 ? h : 0));
        const double* P = p.c[ch];
        const double* M = m.c[ch];
        auto d = [&](int k) { return (P[k] - M[k]) / (2 * h); };
        EXPECT_NEAR(a[1 + v], d(0), 1e-8);
        EXPECT_NEAR(a[v == 0 ? 6 : 7], d(1), 1e-7);
        EXPECT_NEAR(a[v == 0 ? 7 : 8], d(2), 1e-7);
        for (int q = 0; q < 3; ++q) EXPECT_NEAR(a[(v == 0 ? 9 : 12) + q], d(3 + q), 1e-7);
      }
      // Derivatives by R_i.
      for (int q = 0; q < 3; ++q) {
        double Rp[3] = {Ri[0], Ri[1], Ri[2]}, Rm[3] = {Ri[0], Ri[1], Ri[2]};
        Rp[q] += h;
        Rm[q] -= h;
        bo(p, Rp, c.xi, c.xj);
        bo(m, Rm, c.xi, c.xj);
        EXPECT_NEAR(a[3 + q], (p.c[ch][0] - m.c[ch][0]) / (2 * h), 1e-8);
        for (int w = 0; w < 3; ++w) {
          const int lo = q < w ? q : w, hi = q < w ? w : q;
          EXPECT_NEAR(a[15 + hi * (hi + 1) / 2 + lo], (p.c[ch][3 + w] - m.c[ch][3 + w]) / (2 * h),
                      1e-7);
        }
      }
    }
  }
  // Without the slot-9 flag both factors are the logistic product.
  double Fs[10], Fp[10];
  bm_bo_corr_pair(Fs, Fp, r->oa[2], r->oa[3], 4, 2, 1.7, 3.5, 2.1, 0, 2);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(Fs[k], Fp[k]);
  bm_bo_corr_pair(Fs, Fp, r->oa[2], r->oa[3], 4, 2, 1.7, 3.5, 2.1, 1, 2);
  EXPECT_NE(Fs[0], Fp[0]);
  mem(r, 0, -1);
}

// The pieces of the correction factors: the logistic and valence factors in
// closed form and against differences, their combination, and the
// developer check's deviations.
TEST_F(BondModel, CorrectionFactorPieces) {
  const double a = 0.7, b = 2.0, c = 1.1, l1 = 2.5, l2 = 3.0;
  const double lp[2] = {1.3, 0.4}, vp[2] = {3.7, 2.2};
  check_form_nd([&](double* o, int k, const double* x) {
    bm_bo_corr_logistic(o, k, x[0], x[1], b, a, c);
  }, 2, lp, "logistic");
  check_form_nd([&](double* o, int k, const double* x) {
    bm_bo_corr_valence(o, k, x[0], x[1], 4, 2, l1, l2);
  }, 2, vp, "valence");
  double L[6], V[6];
  bm_bo_corr_logistic(L, 0, lp[0], lp[1], b, a, c);
  EXPECT_NEAR(L[0], 1 / (1 + std::exp(b * (lp[1] - c * lp[0] * lp[0]) + a)), 1e-15);
  bm_bo_corr_valence(V, 0, vp[0], vp[1], 4, 2, l1, l2);
  const double f2 = std::exp(-l1 * (vp[0] - 4)) + std::exp(-l1 * (vp[1] - 2));
  const double f3 = -std::log((std::exp(-l2 * (vp[0] - 4)) + std::exp(-l2 * (vp[1] - 2))) / 2) / l2;
  EXPECT_NEAR(V[0], ((4 + f2) / (4 + f2 + f3) + (2 + f2) / (2 + f2 + f3)) / 2, 1e-14);
  // Combination: Fs = F1 L_i L_j, Fp = F1^2 L_i L_j; without lambda1 both L_i L_j.
  double Fs[10], Fp[10], Li[6], Lj[6];
  const double bo = 1.3, xi = 3.7, xj = 2.2, ri = 3.5, rj = 1.8;
  bm_bo_corr_logistic(Li, 0, bo, xi - ri, b, a, c);
  bm_bo_corr_logistic(Lj, 0, bo, xj - rj, b, a, c);
  bm_bo_corr(Fs, Fp, 2, bo, xi, xj, 4, 2, ri, rj, l1, l2, a, b, c);
  EXPECT_NEAR(Fs[0], V[0] * Li[0] * Lj[0], 1e-15);
  EXPECT_NEAR(Fp[0], V[0] * V[0] * Li[0] * Lj[0], 1e-15);
  bm_bo_corr(Fs, Fp, 2, bo, xi, xj, 4, 2, ri, rj, 0, 0, a, b, c);
  EXPECT_NEAR(Fs[0], Li[0] * Lj[0], 1e-15);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(Fs[k], Fp[k]);
  // The developer check: every printed deviation is small.
  bmdata_rec* r = pair_terms();
  const std::string out = test::capture_stdout(
      [&] { bm_bo_corr_check(r->oa[2], r->oa[3], 4, 2, 1, 1.7, 3.5, 2.1); });
  EXPECT_EQ(out.rfind("\nf=", 0), 0u) << out;
  int deviations = 0;
  for (std::size_t at = out.find('('); at != std::string::npos; at = out.find('(', at + 1)) {
    if (out[at + 1] >= '0' && out[at + 1] <= '9' && out[at + 2] == ')') continue; // g(k)
    if (out[at + 2] == ',') continue;                                             // h(k,l)
    EXPECT_LT(std::fabs(std::stod(out.substr(at + 1))), 1e-7) << out;
    ++deviations;
  }
  EXPECT_EQ(deviations, 2 * (3 + 6)) << out;
  const std::string table = test::capture_stdout([&] { bm_sf_stair_table(r->ea[2], r->n[2]); });
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 129);
  EXPECT_EQ(table.rfind("x= 0.00000000 f=", 0), 0u) << table.substr(0, 80);
  mem(r, 0, -1);
}

// One E0 pair: the energy is the two-atom E0 less the atom energies, the
// gradient and block match differences.
TEST_F(BondModel, VdwPairKernel) {
  bmdata_rec* r = pair_terms();
  const int type[2] = {2, 3};
  const double R[6] = {0.1, -0.2, 0.3, 2.4, 0.5, -0.7};
  const double* ub = r->ub[bm_pair(2, 3)];
  double v[10];
  bm_vdw_pair(v, R, R + 3, ub, r->ua[2], r->ua[3], 2);
  const bm_system m{R, type, r, 2};
  EXPECT_NEAR(v[0], bm_e0_energy(m) - r->ea[2][0] - r->ea[3][0], 1e-14);
  const double h = 1e-5;
  for (int b = 0; b < 3; ++b) {
    double P[3] = {R[0], R[1], R[2]}, M[3] = {R[0], R[1], R[2]}, p[4], q[4];
    P[b] += h;
    M[b] -= h;
    bm_vdw_pair(p, P, R + 3, ub, r->ua[2], r->ua[3], 1);
    bm_vdw_pair(q, M, R + 3, ub, r->ua[2], r->ua[3], 1);
    EXPECT_NEAR(v[1 + b], (p[0] - q[0]) / (2 * h), 1e-9);
    for (int a = 0; a < 3; ++a) {
      const int lo = a < b ? a : b, hi = a < b ? b : a;
      EXPECT_NEAR(v[4 + hi * (hi + 1) / 2 + lo], (p[1 + a] - q[1 + a]) / (2 * h), 1e-8);
    }
  }
  mem(r, 0, -1);
}

struct EnergyResult {
  double E = 0;
  std::vector<double> g;
};

EnergyResult energy_of(const bmdata_rec* r, const BmMolecule& mol, const std::vector<double>& xyz,
                       double Q = 0) {
  EnergyResult e;
  e.g.assign(xyz.size(), 0.0);
  bm_energy({.energy = &e.E, .gradient = e.g.data()}, xyz.data(), mol.z.data(), r, Q,
            static_cast<int>(mol.z.size()), 0);
  return e;
}

// The parameter set with only the named parts kept (the others zeroed).
enum Term : unsigned {
  kE0 = 1, kEb = 2, kStab = 4, kEp = 8, kEs = 16, kEq = 32, kEc = 64, kEu = 128, kEy = 256,
  kEz = 512, kAll = 1023
};
void keep_terms(bmdata_rec* r, unsigned keep) {
  const int n = r->ntypes, P = bm_pair_count(n);
  for (int t = 0; t < n; ++t) {
    if (!(keep & kE0)) r->ua[t][3] = 0;
    if (!(keep & kEp)) r->ea[t][1] = 0;
    if (!(keep & kEs)) r->ea[t][4] = 0;
    if (!(keep & kEq)) r->ua[t][0] = 0;
  }
  for (int k = 0; k < n * P; ++k) {
    if (!(keep & kEc)) r->ec[k][0] = 0;
    if (!(keep & kEu)) r->ec[k][1] = r->ec[k][2] = 0;
  }
  if (!(keep & kEy))
    for (int k = 0; k < n * n * n; ++k) r->ey[k][0] = 0;
  if (!(keep & kEz))
    for (int k = 0; k < n * n * P; ++k) r->ez[k].v[0] = r->ez[k].v[1] = r->ez[k].v[2] = r->ez[k].v[4] = 0;
  for (int p = 0; p < P; ++p) {
    if (!(keep & kE0)) r->ub[p][0] = 0;
    if (!(keep & kEb)) r->eb[p][0] = r->eb[p][1] = r->eb[p][2] = 0;
    if (!(keep & kStab)) r->eb[p][6] = 0;
    if (!(keep & kEs)) r->eb[p][5] = 0;
  }
}

std::string every_term_group() {
  return test::bm_group(test::kBmPairTerms + test::kBmAngleTerms + test::kBmEveryTerm);
}

// Gradient and full Hessian against central differences, with every term on
// and with one term at a time; translation invariance of both.
TEST_F(BondModel, DerivativesMatchDifferences) {
  const BmMolecule* molecules[] = {&test::kBmMethane, &test::kBmWater, &test::kBmEthene, &test::kBmButane};
  const unsigned cases[] = {kAll, kE0, kEb, kStab, kEp, kEs, kEq, kEc, kEu, kEy, kEz};
  for (unsigned keep : cases) {
    bmdata_rec* r = read(every_term_group());
    ASSERT_NE(r, nullptr);
    keep_terms(r, keep);
    for (const BmMolecule* mol : molecules) {
      const int n = static_cast<int>(mol->z.size()), n3 = 3 * n;
      double gmax = 1, hmax = 1;
      const std::string out = test::capture_stdout([&] {
        bm_fd_check(mol->xyz.data(), mol->z.data(), r, 0, n, &gmax, &hmax);
      });
      EXPECT_LT(gmax, 1e-7) << "terms " << keep << " atoms " << n;
      EXPECT_LT(hmax, 1e-7) << "terms " << keep << " atoms " << n;
      // The three field components come last, with zero derivatives.
      EXPECT_NE(out.find(" gz= 0.0000000000 ( 0.0000000000)\nH:"), std::string::npos);
      std::vector<double> g(n3), H(n3 * (n3 + 1) / 2);
      double E = 0;
      bm_energy({.energy = &E, .gradient = g.data(), .hessian = H.data()}, mol->xyz.data(),
                mol->z.data(), r, 0, n, 0);
      for (int a = 0; a < 3; ++a) {
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += g[3 * i + a];
        EXPECT_NEAR(sum, 0, 1e-10);
      }
      // Each row summed over the atoms' x (y, z) columns.
      double rowmax = 0;
      for (int p = 0; p < n3; ++p)
        for (int a = 0; a < 3; ++a) {
          double sum = 0;
          for (int i = 0; i < n; ++i) {
            const int c = 3 * i + a, hi = p > c ? p : c, lo = p > c ? c : p;
            sum += H[hi * (hi + 1) / 2 + lo];
          }
          rowmax = std::fmax(rowmax, std::fabs(sum));
        }
      EXPECT_LT(rowmax, 1e-9) << "terms " << keep << " atoms " << n;
    }
    mem(r, 0, -1);
  }
}

// The derivative columns of the six per-atom sums (total derivatives, the
// chain through the lower sums included) against central differences of
// the sums, on ethene (three-channel pairs, so sa and sc are not zero).
TEST_F(BondModel, SumDerivativeColumnsMatchDifferences) {
  bmdata_rec* r = read(every_term_group());
  ASSERT_NE(r, nullptr);
  const BmMolecule& mol = test::kBmEthene;
  const int n = static_cast<int>(mol.z.size()), n3 = 3 * n;
  std::vector<int> type(n);
  ASSERT_EQ(bm_map_types(type.data(), mol.z.data(), r, n), 0);
  // The six sums (s, so, sa, sb, sc, s8; N each) at the positions x, and
  // with J given their columns.
  auto sums = [&](const std::vector<double>& x, std::vector<double>* J) {
    std::vector<double> q(6 * n, 0.0);
    double* Jq[6] = {};
    if (J) {
      J->assign(6 * static_cast<std::size_t>(n3) * n, 0.0);
      for (int k = 0; k < 6; ++k) Jq[k] = J->data() + static_cast<std::size_t>(k) * n3 * n;
    }
    const bm_system m{x.data(), type.data(), r, n};
    double* v = q.data();
    bm_raw_bo_sums(v, Jq[0], m);
    bm_bo_sums(v + n, v + 2 * n, Jq[1], Jq[2], v, Jq[0], m);
    bm_weighted_bo_sums(v + 3 * n, v + 4 * n, Jq[3], Jq[4], v + n, v, Jq[1], Jq[0], m);
    bm_bo8_sums(v + 5 * n, Jq[5], v, Jq[0], m);
    return q;
  };
  std::vector<double> J;
  const std::vector<double> q0 = sums(mol.xyz, &J);
  const std::vector<double> plain = sums(mol.xyz, nullptr);
  for (int k = 0; k < 6 * n; ++k) EXPECT_EQ(q0[k], plain[k]) << k; // the columns change no sum
  // Five-point differences (error O(h^4)).
  const double h = 1e-4;
  double worst = 0;
  for (int c = 0; c < n3; ++c) {
    std::vector<double> q[4];
    const double steps[4] = {h, -h, 2 * h, -2 * h};
    for (int k = 0; k < 4; ++k) {
      std::vector<double> x = mol.xyz;
      x[c] += steps[k];
      q[k] = sums(x, nullptr);
    }
    for (int k = 0; k < 6; ++k)
      for (int a = 0; a < n; ++a) {
        const int e = k * n + a;
        const double num = (8 * (q[0][e] - q[1][e]) - (q[2][e] - q[3][e])) / (12 * h);
        const double an = J[(static_cast<std::size_t>(k) * n3 + c) * n + a];
        worst = std::fmax(worst, std::fabs(an - num) / (1 + std::fabs(num)));
      }
  }
  EXPECT_LT(worst, 1e-8);
  for (int k = 0; k < 6; ++k) EXPECT_GT(std::fabs(q0[k * n]), 1e-6) << "sum " << k;
  mem(r, 0, -1);
}

// The analytic Hessian of each bond-order term (with its chain through the
// per-atom sums) against the exact reference of directional derivatives of
// the analytic gradient with the dual scalar, every term on in the record.
TEST_F(BondModel, AnalyticHessianMatchesDualReference) {
  const BmMolecule* molecules[] = {&test::kBmMethane, &test::kBmWater, &test::kBmEthene,
                                   &test::kBmButane};
  const unsigned terms[] = {kBmTermEb, kBmTermStab, kBmTermEp, kBmTermEs, kBmTermEc,
                            kBmTermEu, kBmTermEy,   kBmTermEz, kBmAllTerms};
  bmdata_rec* r = read(every_term_group());
  ASSERT_NE(r, nullptr);
  for (const BmMolecule* mol : molecules) {
    const int n = static_cast<int>(mol->z.size()), n3 = 3 * n;
    for (unsigned t : terms) {
      std::vector<double> Ha(n3 * (n3 + 1) / 2, 0.0), Hd(Ha);
      bm_bonded_hessian(Ha.data(), mol->xyz.data(), mol->z.data(), r, n, t, false);
      bm_bonded_hessian(Hd.data(), mol->xyz.data(), mol->z.data(), r, n, t, true);
      double scale = 0, dev = 0;
      for (std::size_t k = 0; k < Ha.size(); ++k) {
        scale = std::fmax(scale, std::fabs(Hd[k]));
        dev = std::fmax(dev, std::fabs(Ha[k] - Hd[k]));
      }
      if (t == kBmAllTerms) {
        EXPECT_GT(scale, 0) << "atoms " << n;
      }
      EXPECT_LT(dev, 1e-11 * (1 + scale)) << "terms " << t << " atoms " << n;
    }
  }
  // One atom: no bond order, so no term adds anything.
  std::vector<double> H1(6, 0.0);
  bm_bonded_hessian(H1.data(), test::kBmWater.xyz.data(), test::kBmWater.z.data(), r, 1,
                    kBmAllTerms, false);
  for (double x : H1) EXPECT_EQ(x, 0.0);
  mem(r, 0, -1);
}

// A Hessian run forms the sums' derivative columns in its one energy pass:
// its energy and gradient equal those of a run without the Hessian, bit for
// bit, and the Hessian does not depend on whether the gradient is asked for.
TEST_F(BondModel, HessianRunKeepsEnergyAndGradient) {
  bmdata_rec* r = read(every_term_group());
  ASSERT_NE(r, nullptr);
  for (const BmMolecule* mol : {&test::kBmWater, &test::kBmButane}) {
    const int n = static_cast<int>(mol->z.size()), n3 = 3 * n;
    std::vector<double> g(n3), g1(n3), H(n3 * (n3 + 1) / 2), H1(H.size());
    double E = 0, E1 = 0;
    bm_energy({.energy = &E, .gradient = g.data()}, mol->xyz.data(), mol->z.data(), r, 0, n, 0);
    bm_energy({.energy = &E1, .gradient = g1.data(), .hessian = H.data()}, mol->xyz.data(),
              mol->z.data(), r, 0, n, 0);
    bm_energy({.hessian = H1.data()}, mol->xyz.data(), mol->z.data(), r, 0, n, 0);
    EXPECT_EQ(E1, E) << "atoms " << n;
    for (int k = 0; k < n3; ++k) EXPECT_EQ(g1[k], g[k]) << k;
    for (std::size_t k = 0; k < H.size(); ++k) EXPECT_EQ(H1[k], H[k]) << k;
  }
  mem(r, 0, -1);
}

// Ez skips chains through bonds whose order underflows to 0 when their
// companion weight G(0) is negligible, and the angle sums skip the angles
// through such bonds when their Gaussians are: energy, gradient and Hessian
// equal those without the skips, and the skip happens (fewer bond orders)
// only with narrow weights G centred at BO 1 (G(0) = exp(-60)) on a molecule
// with distant pairs (butane with a water 30 bohr away).
TEST_F(BondModel, FourBodySkipChangesNoResult) {
  BmMolecule far = test::kBmButane;
  for (int a = 0; a < 3; ++a) {
    far.z.push_back(test::kBmWater.z[a]);
    for (int c = 0; c < 3; ++c) far.xyz.push_back(test::kBmWater.xyz[3 * a + c] + (c == 0 ? 30 : 0));
  }
  const BmMolecule* molecules[] = {&test::kBmMethane, &test::kBmWater, &test::kBmEthene,
                                   &test::kBmButane, &far};
  struct Run {
    double E = 0;
    std::vector<double> g, H;
    std::uint64_t calls = 0;
  };
  auto run = [](const bmdata_rec* r, const BmMolecule& mol, bool skip) {
    const int n = static_cast<int>(mol.z.size()), n3 = 3 * n;
    Run out;
    out.g.resize(n3);
    out.H.resize(n3 * (n3 + 1) / 2);
    bm_ez_skip_enabled() = skip;
    const std::uint64_t c0 = bm_bond_order_calls();
    bm_energy({.energy = &out.E, .gradient = out.g.data(), .hessian = out.H.data()},
              mol.xyz.data(), mol.z.data(), r, 0, n, 0);
    out.calls = bm_bond_order_calls() - c0;
    bm_ez_skip_enabled() = true;
    return out;
  };
  // 0: the tests' wide weights; 1: narrow four-body weights; 2: narrow
  // four-body and angle-sum weights.
  for (const int narrow : {0, 1, 2}) {
    bmdata_rec* r = read(every_term_group());
    ASSERT_NE(r, nullptr);
    for (int t = 0; t < r->ntypes && narrow > 0; ++t) {
      r->az[t][3] = 1.0, r->az[t][4] = 60;
      if (narrow == 2) r->ac[t][6] = r->ac[t][10] = 1.0, r->ac[t][9] = r->ac[t][13] = 60;
    }
    for (const BmMolecule* mol : molecules) {
      const Run off = run(r, *mol, false), on = run(r, *mol, true);
      const int n = static_cast<int>(mol->z.size());
      EXPECT_NEAR(on.E, off.E, 1e-12 * (1 + std::fabs(off.E))) << "atoms " << n;
      for (std::size_t k = 0; k < off.g.size(); ++k) EXPECT_NEAR(on.g[k], off.g[k], 1e-12) << k;
      double dev = 0;
      for (std::size_t k = 0; k < off.H.size(); ++k)
        dev = std::fmax(dev, std::fabs(on.H[k] - off.H[k]));
      EXPECT_LT(dev, 1e-12) << "atoms " << n;
      if (narrow && mol == &far) {
        EXPECT_LT(on.calls, off.calls);
      } else if (!narrow) {
        EXPECT_EQ(on.calls, off.calls) << "atoms " << n;
      }
    }
    if (narrow) {
      // The skipping kernels still give an exact gradient and Hessian.
      double gmax = 1, hmax = 1;
      test::capture_stdout([&] {
        bm_fd_check(far.xyz.data(), far.z.data(), r, 0, static_cast<int>(far.z.size()), &gmax,
                    &hmax);
      });
      // The steep angle-sum Gaussians leave differences of the gradient
      // with an error of 3e-7 at the check's step (the same without the
      // skips).
      EXPECT_LT(gmax, 1e-7);
      EXPECT_LT(hmax, narrow == 2 ? 1e-6 : 1e-7);
    }
    mem(r, 0, -1);
  }
}

// The four-body term on a branched alkane and a ring: with Ez alone (beside
// the atom energies) and with every term, with the tests' wide weights and
// with narrow weights (the chains along neighbour lists), the gradient and
// Hessian equal central differences, Ez contributes, and a scrambled atom
// order gives the same energy and the permuted gradient (the set's
// four-body entries are symmetric under reversal of a chain).
TEST_F(BondModel, FourBodyTermOnBranchedAndRingMolecules) {
  bmdata_rec* base = read(every_term_group());
  ASSERT_NE(base, nullptr);
  keep_terms(base, kE0);
  for (const BmMolecule* mol : {&test::kBmIsobutane, &test::kBmCyclopropane}) {
    const int n = static_cast<int>(mol->z.size());
    // Atom k of the scrambled molecule is atom order[k] of the original.
    std::vector<int> order(n);
    for (int k = 0; k < n; ++k) order[k] = (5 * k + 3) % n;
    BmMolecule scrambled;
    for (int k = 0; k < n; ++k) {
      scrambled.z.push_back(mol->z[order[k]]);
      scrambled.xyz.insert(scrambled.xyz.end(), mol->xyz.begin() + 3 * order[k],
                           mol->xyz.begin() + 3 * order[k] + 3);
    }
    const double e0 = energy_of(base, *mol, mol->xyz).E;
    for (const unsigned keep : {unsigned{kE0 | kEz}, unsigned{kAll}})
      for (const bool narrow : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "atoms " << n << " terms " << keep << " narrow "
                                          << narrow);
        bmdata_rec* r = read(every_term_group());
        ASSERT_NE(r, nullptr);
        keep_terms(r, keep);
        if (narrow)
          for (int t = 0; t < r->ntypes; ++t) r->az[t][3] = 1.0, r->az[t][4] = 60;
        double gmax = 1, hmax = 1;
        test::capture_stdout(
            [&] { bm_fd_check(mol->xyz.data(), mol->z.data(), r, 0, n, &gmax, &hmax); });
        EXPECT_LT(gmax, 1e-7);
        EXPECT_LT(hmax, 1e-7);
        const EnergyResult a = energy_of(r, *mol, mol->xyz),
                           b = energy_of(r, scrambled, scrambled.xyz);
        if (keep == (kE0 | kEz)) {
          EXPECT_GT(std::fabs(a.E - e0), 1e-6);
        }
        EXPECT_NEAR(a.E, b.E, 1e-10 * (1 + std::fabs(a.E)));
        for (int k = 0; k < n; ++k)
          for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(b.g[3 * k + c], a.g[3 * order[k] + c], 1e-10) << k << " " << c;
        mem(r, 0, -1);
      }
  }
  mem(base, 0, -1);
}

// Each many-body term switched on alone changes the energy of butane.
TEST_F(BondModel, ManyBodyTermsContribute) {
  bmdata_rec* none = read(every_term_group());
  keep_terms(none, kE0);
  const double base = energy_of(none, test::kBmButane, test::kBmButane.xyz).E;
  for (unsigned term : {kEu, kEy, kEz}) {
    bmdata_rec* r = read(every_term_group());
    keep_terms(r, kE0 | term);
    EXPECT_GT(std::fabs(energy_of(r, test::kBmButane, test::kBmButane.xyz).E - base), 1e-7)
        << term;
    mem(r, 0, -1);
  }
  mem(none, 0, -1);
}

// Torsion values of planar cis and trans chains and a straight angle, and
// the torsion gradients against central differences.
TEST_F(BondModel, TorsionGeometry) {
  const double t1 = 1.1, t2 = 0.8; // the two bond angles at the axis
  const double P3[3] = {0, 0, 0}, P4[3] = {1.5, 0, 0};
  const double P1[3] = {-std::cos(t1), std::sin(t1), 0};
  for (int trans = 0; trans < 2; ++trans) {
    const double P2[3] = {1.5 + 1.3 * std::cos(t2), (trans ? -1.3 : 1.3) * std::sin(t2), 0};
    double v[2];
    bm_torsion_geometry<double>(v, nullptr, nullptr, nullptr, P1, P2, P3, P4);
    const double sines = std::sin(t1) * std::sin(t2);
    EXPECT_NEAR(v[0], trans ? -sines : sines, 1e-14);
    EXPECT_NEAR(v[1], sines * sines, 1e-14);
  }
  const double P[4][3] = {{0.3, 1.1, -0.2}, {2.1, -0.9, 0.7}, {0.1, 0.2, 0.3}, {1.6, -0.1, 0.4}};
  double v[2], d[3][6];
  bm_torsion_geometry<double>(v, d[0], d[1], d[2], P[0], P[1], P[2], P[3]);
  const double h = 1e-6;
  for (int point = 0; point < 3; ++point)
    for (int a = 0; a < 3; ++a) {
      double Q[4][3], vp[2], vm[2];
      std::memcpy(Q, P, sizeof Q);
      Q[point][a] += h;
      bm_torsion_geometry<double>(vp, nullptr, nullptr, nullptr, Q[0], Q[1], Q[2], Q[3]);
      Q[point][a] -= 2 * h;
      bm_torsion_geometry<double>(vm, nullptr, nullptr, nullptr, Q[0], Q[1], Q[2], Q[3]);
      for (int k = 0; k < 2; ++k)
        EXPECT_NEAR(d[point][3 * k + a], (vp[k] - vm[k]) / (2 * h), 1e-8) << point << a << k;
    }
  const double O[3] = {0, 0, 0}, A[3] = {1, 0.2, 0}, B[3] = {-2, -0.4, 0};
  double c;
  bm_angle_cos<double>(&c, nullptr, nullptr, A, B, O);
  EXPECT_NEAR(c, -1, 1e-15);
}

// Second derivatives of the angle cosine and of the torsion values against
// central differences of their analytic first derivatives.
TEST_F(BondModel, GeometrySecondDerivatives) {
  const double h = 1e-6;
  auto sym = [](const double* S, int a, int b) {
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return S[hi * (hi + 1) / 2 + lo];
  };
  const double angles[][3][3] = {{{1.1, 0.2, -0.3}, {-0.4, 1.3, 0.5}, {0.1, -0.1, 0.2}},
                                 {{2.0, 0.1, 0.0}, {-1.9, 0.3, 0.2}, {0.0, 0.0, 0.0}}};
  for (const auto& g : angles) {
    double c, dP[3], dQ[3], PP[6], PQ[9], QQ[6];
    bm_angle_cos(&c, dP, dQ, PP, PQ, QQ, g[0], g[1], g[2]);
    for (int point = 0; point < 2; ++point)
      for (int b = 0; b < 3; ++b) {
        double X[3][3], gp[2][3], gm[2][3], cp, cm;
        std::memcpy(X, g, sizeof X);
        X[point][b] += h;
        bm_angle_cos<double>(&cp, gp[0], gp[1], X[0], X[1], X[2]);
        X[point][b] -= 2 * h;
        bm_angle_cos<double>(&cm, gm[0], gm[1], X[0], X[1], X[2]);
        for (int a = 0; a < 3; ++a) {
          const double dPb = (gp[0][a] - gm[0][a]) / (2 * h), dQb = (gp[1][a] - gm[1][a]) / (2 * h);
          if (point == 0) {
            EXPECT_NEAR(sym(PP, a, b), dPb, 1e-8);
            EXPECT_NEAR(PQ[3 * a + b], dQb, 1e-8); // d2c / dP_b dQ_a
          } else {
            EXPECT_NEAR(PQ[3 * b + a], dPb, 1e-8);
            EXPECT_NEAR(sym(QQ, a, b), dQb, 1e-8);
          }
        }
      }
  }
  // Torsion: blocks (p, q) of the points P1, P2, P3 against differences of
  // the gradient by p along the coordinates of q.
  const double chains[][4][3] = {{{0.3, 1.1, -0.2}, {2.1, -0.9, 0.7}, {0.1, 0.2, 0.3}, {1.6, -0.1, 0.4}},
                                 {{-0.5, 1.2, 0.4}, {2.2, 1.0, -0.6}, {0.0, 0.1, 0.0}, {1.5, 0.0, 0.1}}};
  for (const auto& P : chains) {
    double v[2], d[3][6], hs[3][12], hm[3][18];
    bm_torsion_geometry(v, d[0], d[1], d[2], hs[0], hm[0], hs[1], hm[1], hm[2], hs[2], P[0], P[1],
                        P[2], P[3]);
    const int mixed[3][3] = {{-1, 0, 1}, {0, -1, 2}, {1, 2, -1}}; // h12, h13, h23
    for (int q = 0; q < 3; ++q)
      for (int b = 0; b < 3; ++b) {
        double X[4][3], vp[2], vm[2], dp[3][6], dm[3][6];
        std::memcpy(X, P, sizeof X);
        X[q][b] += h;
        bm_torsion_geometry<double>(vp, dp[0], dp[1], dp[2], X[0], X[1], X[2], X[3]);
        X[q][b] -= 2 * h;
        bm_torsion_geometry<double>(vm, dm[0], dm[1], dm[2], X[0], X[1], X[2], X[3]);
        for (int p = 0; p < 3; ++p)
          for (int val = 0; val < 2; ++val)
            for (int a = 0; a < 3; ++a) {
              const double num = (dp[p][3 * val + a] - dm[p][3 * val + a]) / (2 * h);
              double an;
              if (p == q) an = sym(hs[p] + 6 * val, a, b);
              else if (p < q) an = hm[mixed[p][q]][9 * val + 3 * b + a];
              else an = hm[mixed[p][q]][9 * val + 3 * a + b];
              EXPECT_NEAR(an, num, 1e-7) << "points " << p << q << " value " << val;
            }
      }
  }
  // Null outputs: only the values are written.
  double v[2] = {7, 7};
  bm_torsion_geometry(v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, chains[0][0], chains[0][1], chains[0][2], chains[0][3]);
  double w[2];
  bm_torsion_geometry<double>(w, nullptr, nullptr, nullptr, chains[0][0], chains[0][1],
                              chains[0][2], chains[0][3]);
  EXPECT_EQ(v[0], w[0]);
  EXPECT_EQ(v[1], w[1]);
  double M[9] = {};
  const double a3[3] = {1, 2, 3}, b3[3] = {5, 7, 11};
  bm_outer3_add(M, a3, b3, 2);
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) EXPECT_EQ(M[3 * k + l], 2 * a3[l] * b3[k]);
}

// The pair kernels of E0 and of the charge model: the shielding in closed
// form, the direct Hessians against differences of the direct gradients,
// and d(A q)/dR against differences of the matrix.
TEST_F(BondModel, PairHessianKernels) {
  for (const double r : {0.7, 1.9, 4.2}) {
    for (const double g : {0.0, 1.3}) {
      double o[3], p[3], m[3];
      bm_eq_shielded_r(o, 2, r, g);
      EXPECT_NEAR(o[0], 1 / std::cbrt(r * r * r + g * g * g), 1e-15);
      if (g == 0) {
        EXPECT_NEAR(o[0], 1 / r, 1e-15);
      }
      bm_eq_shielded_r(p, 1, r + 1e-5, g);
      bm_eq_shielded_r(m, 1, r - 1e-5, g);
      EXPECT_NEAR(o[1], (p[0] - m[0]) / 2e-5, 1e-8);
      EXPECT_NEAR(o[2], (p[1] - m[1]) / 2e-5, 1e-8);
    }
  }
  bmdata_rec* r = pair_terms();
  const BmMolecule& mol = test::kBmWater;
  const int n = static_cast<int>(mol.z.size()), n3 = 3 * n;
  std::vector<int> type(n);
  ASSERT_EQ(bm_map_types(type.data(), mol.z.data(), r, n), 0);
  const std::vector<double> q = {-0.4, 0.15, 0.25};
  std::vector<double> H0(n3 * (n3 + 1) / 2, 0.0), Hq(H0), G(n3 * n, 0.0);
  const bm_system m0{mol.xyz.data(), type.data(), r, n};
  bm_e0_hessian(H0.data(), m0);
  bm_eq_hessian(Hq.data(), G.data(), q.data(), m0);
  const double h = 1e-5;
  for (int c = 0; c < n3; ++c) {
    std::vector<double> xp = mol.xyz, xm = mol.xyz;
    xp[c] += h;
    xm[c] -= h;
    const bm_system mp{xp.data(), type.data(), r, n}, mm{xm.data(), type.data(), r, n};
    std::vector<double> ep(n3, 0.0), em(n3, 0.0), qp(n3, 0.0), qm(n3, 0.0);
    bm_e0_gradient(ep.data(), mp);
    bm_e0_gradient(em.data(), mm);
    bm_eq_gradient(qp.data(), q.data(), mp);
    bm_eq_gradient(qm.data(), q.data(), mm);
    for (int k = 0; k < n3; ++k) {
      const int hi = k > c ? k : c, lo = k > c ? c : k;
      EXPECT_NEAR(H0[hi * (hi + 1) / 2 + lo], (ep[k] - em[k]) / (2 * h), 1e-8);
      EXPECT_NEAR(Hq[hi * (hi + 1) / 2 + lo], (qp[k] - qm[k]) / (2 * h), 1e-8);
    }
    std::vector<double> Ap(n * (n + 1) / 2), Am(Ap.size()), chi(n);
    bm_eq_matrix(Ap.data(), chi.data(), mp);
    bm_eq_matrix(Am.data(), chi.data(), mm);
    for (int a = 0; a < n; ++a) {
      double dAq = 0;
      for (int b = 0; b < n; ++b) {
        const int hi = a > b ? a : b, lo = a > b ? b : a;
        dAq += (Ap[hi * (hi + 1) / 2 + lo] - Am[hi * (hi + 1) / 2 + lo]) / (2 * h) * q[b];
      }
      EXPECT_NEAR(G[c * n + a], dAq, 1e-8);
    }
  }
  // A single atom adds nothing.
  double one[6] = {}, g1[3] = {};
  const bm_system m1{mol.xyz.data(), type.data(), r, 1};
  bm_eq_hessian(one, g1, q.data(), m1);
  bm_e0_hessian(one, m1);
  for (double x : one) EXPECT_EQ(x, 0.0);
  for (double x : g1) EXPECT_EQ(x, 0.0);
  mem(r, 0, -1);
}

// An indefinite charge matrix (negative hardness) has no minimising charges:
// the evaluation stops with a message instead of returning a gradient that
// is not the energy's.
TEST_F(BondModel, IndefiniteChargeMatrixStops) {
  bmdata_rec* r = pair_terms();
  for (int t = 0; t < r->ntypes; ++t) r->ua[t][1] = -0.1;
  const BmMolecule& mol = test::kBmWater;
  const auto child = test::run_in_child([&] { energy_of(r, mol, mol.xyz); });
  EXPECT_EQ(child.status, 1);
  EXPECT_NE(child.out.find("not positive definite"), std::string::npos) << child.out;
  mem(r, 0, -1);
}

TEST_F(BondModel, EnergyIsRotationInvariant) {
  bmdata_rec* r = read(every_term_group());
  for (const BmMolecule* mol : {&test::kBmWater, &test::kBmButane}) {
    std::vector<double> moved = mol->xyz;
    test::move_rigidly(moved.data(), static_cast<int>(mol->z.size()), 11, {0.3, -1.2, 2.0});
    EXPECT_NEAR(energy_of(r, *mol, mol->xyz).E, energy_of(r, *mol, moved).E, 1e-10);
  }
  mem(r, 0, -1);
}

// Reversed atom order gives the same energy and the permuted gradient (the
// four-body entries of the set are symmetric under reversal of the chain).
TEST_F(BondModel, EnergyIsPermutationInvariant) {
  bmdata_rec* r = read(every_term_group());
  for (const BmMolecule* mol : {&test::kBmMethane, &test::kBmEthene, &test::kBmButane}) {
    const int n = static_cast<int>(mol->z.size());
    BmMolecule rev;
    for (int i = n - 1; i >= 0; --i) {
      rev.z.push_back(mol->z[i]);
      rev.xyz.insert(rev.xyz.end(), mol->xyz.begin() + 3 * i, mol->xyz.begin() + 3 * i + 3);
    }
    const EnergyResult a = energy_of(r, *mol, mol->xyz), b = energy_of(r, rev, rev.xyz);
    EXPECT_NEAR(a.E, b.E, 1e-10);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.g[3 * i + c], b.g[3 * (n - 1 - i) + c], 1e-10);
  }
  mem(r, 0, -1);
}

TEST_F(BondModel, OneAtomClosedForm) {
  bmdata_rec* r = pair_terms();
  const BmMolecule atom{{8}, {0.1, 0.2, 0.3}};
  const double Q = 1;
  const int t = 3;
  double u[3], v[3], w0[3], w1[3], P[3], Qf[3];
  bm_sf_stair(u, r->ea[t], r->n[t], 0, 0, 0.0);
  bm_sf_ramp(v, r->ea[t], 0, u[0]);
  bm_sf_fermi(w0, r->ea[t], 0, 0, 0.0);
  bm_sf_fermi(w1, r->ea[t], 1, 0, 0.0);
  const double x = 0 - 2 - u[0] * w0[0];
  bm_sf_ratio_fermi(P, r->ea[t], r->n[t], 0, x);
  bm_sf_expm1_fermi(Qf, r->ea[t], 0, x);
  const double Es = w1[0] * Qf[0]; // sb = 0
  const double chi = r->ua[t][0], eta = r->ua[t][1];
  const double expected = r->ea[t][0] + v[0] + Es + chi * Q + eta * Q * Q / 2;
  EXPECT_NEAR(energy_of(r, atom, atom.xyz, Q).E, expected, 1e-12);
  mem(r, 0, -1);
}

TEST_F(BondModel, NeutralChargesSumToZero) {
  bmdata_rec* r = pair_terms();
  const BmMolecule& mol = test::kBmButane;
  const int n = static_cast<int>(mol.z.size());
  std::vector<int> type(n);
  ASSERT_EQ(bm_map_types(type.data(), mol.z.data(), r, n), 0);
  const bm_system m{mol.xyz.data(), type.data(), r, n};
  // Charges minimising chi.q + q.A q/2 at sum q = 0 through a dense solve of
  // the bordered system, against the driver's Eq = chi.q / 2.
  std::vector<double> A(n * (n + 1) / 2), chi(n);
  bm_eq_matrix(A.data(), chi.data(), m);
  const int k = n + 1;
  std::vector<double> M(k * k, 0.0), b(k, 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) M[i * k + j] = M[j * k + i] = A[i * (i + 1) / 2 + j];
    M[i * k + n] = M[n * k + i] = 1;
    b[i] = -chi[i];
  }
  for (int c = 0; c < k; ++c) { // Gauss-Jordan with partial pivoting
    int piv = c;
    for (int i = c + 1; i < k; ++i)
      if (std::fabs(M[i * k + c]) > std::fabs(M[piv * k + c])) piv = i;
    for (int j = 0; j < k; ++j) std::swap(M[c * k + j], M[piv * k + j]);
    std::swap(b[c], b[piv]);
    for (int i = 0; i < k; ++i) {
      if (i == c) continue;
      const double f = M[i * k + c] / M[c * k + c];
      for (int j = 0; j < k; ++j) M[i * k + j] -= f * M[c * k + j];
      b[i] -= f * b[c];
    }
  }
  double sum = 0, chiq = 0;
  for (int i = 0; i < n; ++i) {
    const double q = b[i] / M[i * k + i];
    sum += q;
    chiq += chi[i] * q;
  }
  EXPECT_NEAR(sum, 0, 1e-12);
  bmdata_rec* eq_only = pair_terms();
  keep_terms(eq_only, kEq);
  double E0 = 0;
  for (int i = 0; i < n; ++i) E0 += eq_only->ea[type[i]][0];
  // E0 of the Eq-only set is the atom energies; Eb, Ep, Es are off.
  EXPECT_NEAR(energy_of(eq_only, mol, mol.xyz).E - E0, chiq / 2, 1e-10);
  mem(r, 0, -1);
}

// The job stores the driver's energy and gradient in every mode, the
// Hessian only from mode 2 on ("Hessian" empty before), and no dipole or
// dipole derivatives (the model has no field response); mode 0 prints the
// energy table.
TEST_F(BondModel, JobWritesItsRecords) {
  const BmMolecule& w = test::kBmWater;
  const int n = static_cast<int>(w.z.size()), n3 = 3 * n;
  std::string text = "$molecule units=b\n cartesian\n";
  for (int i = 0; i < n; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, " %d %.17g %.17g %.17g\n", w.z[i], w.xyz[3 * i],
                  w.xyz[3 * i + 1], w.xyz[3 * i + 2]);
    text += line;
  }
  molecule_rec* mol = test::read_molecule(text + "$end\n");
  ASSERT_NE(mol, nullptr);
  mol_store(rec::Molecule, mol);
  bmdata_rec* r = read(every_term_group());
  ASSERT_NE(r, nullptr);
  rec_write(rec::bmdata, 0, r, r->nd);
  std::vector<double> g(n3), H(n3 * (n3 + 1) / 2);
  double E = 0;
  bm_energy({.energy = &E, .gradient = g.data(), .hessian = H.data()}, mol->coords, mol->z, r, 0,
            n, 0);
  for (int mode : {0, 1, 2}) {
    const std::string out = test::capture_stdout([&] { bm_evaluate(mode, 0); });
    EXPECT_EQ(out.find(" E  = ") != std::string::npos, mode == 0) << mode;
    EXPECT_EQ(test::value<double>(rec::Energy), E);
    EXPECT_EQ(test::read_doubles(rec::Gradient, n3), g);
    // The model has no field response: no dipole or dipole derivatives.
    EXPECT_FALSE(rec_exists(rec::Dipole));
    EXPECT_FALSE(rec_exists(rec::DipoleX));
    const bool second = mode >= 2;
    EXPECT_TRUE(test::record_has_size(rec::Hessian, second ? 8 * H.size() : 0)) << mode;
    if (second) {
      EXPECT_EQ(test::read_doubles(rec::Hessian, static_cast<std::int64_t>(H.size())), H);
    }
    // The store keeps a record's size: the results go (newest first) before
    // the Hessian evaluation writes them with their full sizes.
    if (mode == 1)
      for (const char* name : {static_cast<const char*>(rec::Hessian),
                               static_cast<const char*>(rec::Gradient),
                               static_cast<const char*>(rec::Energy)})
        rec_free(name);
  }
  mem(r, 0, -1);
  mem(mol, 0, -1);
}

// Designators: accepted and refused texts, and the returned position.
TEST_F(BondModel, ParameterDesignators) {
  bmdata_rec* r = pair_terms();
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"ea:e:6", true}, {"ea:e:1", true},  {"ea:ee:6", false},
                        {"ea:x:6", false}, {"eb:e:6", false}, {"ea:e:7", false}};
  for (const Case& c : cases) {
    bm_param_entry e[2] = {};
    std::snprintf(e[0].text, sizeof e[0].text, "%s", "ea:e:8");
    std::snprintf(e[1].text, sizeof e[1].text, "%s", c.text);
    EXPECT_EQ(bm_parse_designators(e, r, 2), c.ok ? 2 : -1) << c.text;
    EXPECT_EQ(e[0].p, &r->ea[3][0]);
    EXPECT_EQ(e[0].label[1], 8);
    EXPECT_EQ(e[0].unused[5], -1);
  }
  mem(r, 0, -1);
}

// Parameter derivatives: the step rule, and dE/d ea[t][0] = the number of
// atoms of type t (E is linear in it, the gradient does not depend on it).
TEST_F(BondModel, ParameterDerivatives) {
  bmdata_rec* r = read(every_term_group());
  bm_param_entry e[2] = {};
  std::snprintf(e[0].text, sizeof e[0].text, "%s", "ea:e:1");
  std::snprintf(e[1].text, sizeof e[1].text, "%s", "ea:e:6");
  ASSERT_EQ(bm_parse_designators(e, r, 2), 2);
  const int members[2] = {0, 1}, signs[2] = {1, 0}, bounds[4] = {0, 1, 2, 2};
  const int wanted[3] = {2, 0, 1};
  const double saved = *e[0].p;
  *e[0].p = 250;
  EXPECT_DOUBLE_EQ(bm_param_step(1e-4, e, members, 1), 0.025);
  *e[0].p = 0.3;
  EXPECT_EQ(bm_param_step(1e-4, e, members, 1), 1e-4);
  *e[0].p = saved;
  molecule_rec* mol = test::read_molecule(
      "$molecule units=b\n cartesian\n 6 0.017501 0.022345 1.222966\n 6 0.097370 0.031555 "
      "-1.192587\n 1 -0.035168 1.702293 2.319976\n 1 -0.006033 -1.708384 2.353565\n 1 "
      "-0.025361 1.689968 -2.368994\n 1 0.069216 -1.790021 -2.325605\n$end\n");
  ASSERT_NE(mol, nullptr);
  const int n3 = 18;
  double E = 0, dE[3], block[10];
  std::vector<double> g(n3), dg(3 * n3);
  const bm_param_groups groups{e, members, signs, bounds, wanted, 3};
  bm_param_eval({.energy = &E, .gradient = g.data(), .block10 = block},
                {.energy = dE, .gradient = dg.data()}, 1e-4, mol, r, groups, 0);
  EXPECT_EQ(dE[0], 0.0); // the empty group
  EXPECT_NEAR(dE[1], 4, 1e-7);
  EXPECT_NEAR(dE[2], -2, 1e-7); // the carbon entry moves against its group
  for (double v : dg) EXPECT_NEAR(v, 0, 1e-8);
  EXPECT_EQ(*e[0].p, saved);
  for (double v : block) EXPECT_EQ(v, 0.0);
  double E2 = 0;
  std::vector<double> g2(n3);
  bm_energy({.energy = &E2, .gradient = g2.data()}, test::kBmEthene.xyz.data(),
            test::kBmEthene.z.data(), r, 0, 6, 0);
  EXPECT_NEAR(E, E2, 1e-9);
  mem(mol, 0, -1);
  mem(r, 0, -1);
}

TEST_F(BondModel, FormulaText) {
  const int z[5] = {6, 1, 1, 1, 1};
  EXPECT_STREQ(bm_formula_text(z, 5), "H4C");
}

} // namespace
}  // namespace bond_model_test
} // namespace talvero
