// The zeroth-order operator steps of the MMP2 words on small random
// closed-shell systems: every objective's gradient against central
// differences of its value and every Hessian product against differences of
// the gradient; the printed difference check of the density fit beside its
// analytic gradient; fits whose target is the first-order result of the
// Fock operator keep H = F, and fourth order then is MP4(SDQ); the
// optimised operators of the words are stationary points of their
// objectives.
#include "correlation/incore/incore_dispatch.hpp"
#include "correlation/incore/incore_mmp2.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "dense_incore_reference.hpp"
#include "finite_difference.hpp"
#include "incore_record_set.hpp"
#include "random_data.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>

namespace talvero {
namespace incore_mmp2_test {
namespace {

using namespace test::dense_incore;
using i64 = std::int64_t;

// A full symmetric n x n matrix of uniform deviates times x.
Vec symmetric(int n, unsigned seed, double x) {
  const Vec p = test::random_symmetric(n, seed);
  Vec A(std::size_t(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      A[std::size_t(i) * n + j] = A[std::size_t(j) * n + i] = x * p[test::pk(i, j)];
  return A;
}

// The first-order amplitudes D(H)^-1 K and the oo, vv blocks of their
// pair densities.
struct first_order {
  Vec T, Doo, Dvv;
};
first_order first_order_of(const System& s, const Vec& Hoo, const Vec& Hvv) {
  first_order f;
  f.T.resize(s.Rvvoo.size());
  f.Doo.assign(Hoo.size(), 0.0);
  f.Dvv.assign(Hvv.size(), 0.0);
  ick_t2_divide_noncanonical(f.T.data(), s.Rvvoo.data(), Hoo.data(), Hvv.data(), s.o, s.v);
  ick_densities_from_t2_pair(f.T.data(), f.T.data(), f.Doo.data(), f.Dvv.data(), nullptr, nullptr,
                             nullptr, nullptr, s.o, s.v);
  return f;
}

struct fixture {
  System s;
  Vec Tccd, Doo, Dvv;
  icc_mmp2_inputs in;
  explicit fixture(const System& s_) : s(s_) {
    const first_order f = first_order_of(s, s.Foo, s.Fvv);
    Tccd = f.T;
    for (double& t : Tccd) t *= 1.15;
    Doo = f.Doo, Dvv = f.Dvv;
    const Vec noo = symmetric(s.o, 5, 0.01), nvv = symmetric(s.v, 6, 0.01);
    for (std::size_t k = 0; k < Doo.size(); ++k) Doo[k] += noo[k];
    for (std::size_t k = 0; k < Dvv.size(); ++k) Dvv[k] += nvv[k];
    in.Foo = s.Foo.data(), in.Fvv = s.Fvv.data(), in.Roooo = s.Roooo.data();
    in.K = s.Rvvoo.data(), in.Rvovo = s.Rvovo.data(), in.Rvvvv = s.Rvvvv.data();
    in.Tccd = Tccd.data(), in.Dref_oo = Doo.data(), in.Dref_vv = Dvv.data();
    in.no = s.o, in.nv = s.v;
  }
};

struct objective_case {
  const char* name;
  icc_mmp2_objective f;
  icc_mmp2_hessian hessian; // null: the objective has no Hessian product
};

const objective_case kObjectives[] = {
    {"linear doubles functional", icc_mmp2_functional, icc_mmp2_hessian_product},
    {"residual norm", icc_mmp2_residual_norm_functional, nullptr},
    {"density fit", icc_mmp2_density_fit, icc_mmp2_density_fit_hessian_product},
    {"amplitude fit", icc_mmp2_amplitude_fit, icc_mmp2_amplitude_fit_hessian_product},
};

// A non-canonical system (full Fock blocks) and an operator H = F + a
// symmetric perturbation with off-diagonal elements in both blocks.
TEST(IncoreMmp2, ObjectivesAgainstDifferences) {
  test::init_runtime(16, 16);
  const fixture x(make_system(2, 3, 29, true, 0.5));
  const int o = x.s.o, v = x.s.v;
  Vec Hoo = x.s.Foo, Hvv = x.s.Fvv;
  const Vec poo = symmetric(o, 7, 0.03), pvv = symmetric(v, 8, 0.03);
  for (std::size_t k = 0; k < Hoo.size(); ++k) Hoo[k] += poo[k];
  for (std::size_t k = 0; k < Hvv.size(); ++k) Hvv[k] += pvv[k];
  const Vec Xoo = symmetric(o, 9, 1.0), Xvv = symmetric(v, 10, 1.0);
  for (const objective_case& c : kObjectives) {
    SCOPED_TRACE(c.name);
    test::capture_stdout([&] {
      Vec Goo(Hoo.size()), Gvv(Hvv.size());
      c.f(x.in, Hoo.data(), Hvv.data(), Goo.data(), Gvv.data());
      // df along the variable of the pair (i, j): both elements move.
      auto along_pair = [&](Vec& H, int n, int i, int j) {
        const double h0 = H[std::size_t(i) * n + j];
        const double d = test::central_difference(
            [&](double t) {
              H[std::size_t(i) * n + j] = H[std::size_t(j) * n + i] = t;
              return c.f(x.in, Hoo.data(), Hvv.data(), nullptr, nullptr);
            },
            h0, 1e-4);
        H[std::size_t(i) * n + j] = H[std::size_t(j) * n + i] = h0;
        return d;
      };
      for (int i = 0; i < o; ++i)
        for (int j = 0; j <= i; ++j)
          EXPECT_NEAR(along_pair(Hoo, o, i, j), (i == j ? 1 : 2) * Goo[std::size_t(i) * o + j],
                      1e-7)
              << "oo " << i << j;
      for (int a = 0; a < v; ++a)
        for (int b = 0; b <= a; ++b)
          EXPECT_NEAR(along_pair(Hvv, v, a, b), (a == b ? 1 : 2) * Gvv[std::size_t(a) * v + b],
                      1e-7)
              << "vv " << a << b;
      if (!c.hessian) return;
      // The change of the gradient along the symmetric direction X.
      Vec Yoo(Hoo.size()), Yvv(Hvv.size());
      c.hessian(x.in, Hoo.data(), Hvv.data(), Xoo.data(), Xvv.data(), Yoo.data(), Yvv.data());
      auto gradient_at = [&](double t, Vec& goo, Vec& gvv) {
        Vec ho = Hoo, hv = Hvv;
        for (std::size_t k = 0; k < ho.size(); ++k) ho[k] += t * Xoo[k];
        for (std::size_t k = 0; k < hv.size(); ++k) hv[k] += t * Xvv[k];
        goo.resize(ho.size());
        gvv.resize(hv.size());
        c.f(x.in, ho.data(), hv.data(), goo.data(), gvv.data());
      };
      const double h = 1e-4;
      Vec g[4][2];
      const double steps[4] = {h, -h, 2 * h, -2 * h};
      for (int k = 0; k < 4; ++k) gradient_at(steps[k], g[k][0], g[k][1]);
      for (int b = 0; b < 2; ++b) {
        const Vec& y = b == 0 ? Yoo : Yvv;
        for (std::size_t k = 0; k < y.size(); ++k) {
          const double fd =
              (8 * (g[0][b][k] - g[1][b][k]) - (g[2][b][k] - g[3][b][k])) / (12 * h);
          EXPECT_NEAR(y[k], fd, 1e-6) << (b == 0 ? "oo " : "vv ") << k;
        }
      }
    });
  }
}

// The difference check of the density fit prints each numerical element
// once (j <= i) beside the analytic blocks, and leaves H as it was.
TEST(IncoreMmp2, GradientCheckPrintsNumericalBesideAnalytic) {
  test::init_runtime(16, 16);
  const fixture x(make_system(2, 3, 31, true, 0.5));
  const int o = x.s.o, v = x.s.v;
  Vec Hoo = x.s.Foo, Hvv = x.s.Fvv;
  const Vec pvv = symmetric(v, 11, 0.02);
  for (std::size_t k = 0; k < Hvv.size(); ++k) Hvv[k] += pvv[k];
  const Vec H0oo = Hoo, H0vv = Hvv;
  Vec Goo(Hoo.size()), Gvv(Hvv.size());
  const std::string out = test::capture_stdout(
      [&] { icc_mmp2_ccd_gradient_check(x.in, Hoo.data(), Hvv.data(), Goo.data(), Gvv.data()); });
  EXPECT_EQ(Hoo, H0oo);
  EXPECT_EQ(Hvv, H0vv);
  const std::regex line(R"((G(oo|vv))\(\s*(\d+),\s*(\d+)\)=\s*(-?[0-9.]+))");
  int count = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it, ++count) {
    const bool oo = (*it)[2] == "oo";
    const int j = std::stoi((*it)[3]), i = std::stoi((*it)[4]), n = oo ? o : v;
    EXPECT_LE(j, i);
    const double analytic = (oo ? Goo : Gvv)[std::size_t(i) * n + j];
    EXPECT_NEAR(std::stod((*it)[5]), analytic, 1e-6) << (*it)[1] << i << j;
  }
  EXPECT_EQ(count, o * (o + 1) / 2 + v * (v + 1) / 2);
}

double run_word(const icc_record_set& r, const char* word, std::string* out = nullptr) {
  double E[2] = {0.0, 0.0};
  icc_method_call call;
  call.records = r;
  call.word = word;
  call.energy = E;
  const std::string text = test::capture_stdout([&] { EXPECT_TRUE(icc_run_method(call)) << word; });
  if (out) *out = text;
  return E[0];
}

Vec read(record_name<double> name, i64 n) {
  Vec x(static_cast<std::size_t>(n));
  rec_read_as(name, x.data(), n);
  return x;
}

void write(record_name<double> name, const Vec& x) {
  rec_write_as(name, x.data(), i64(x.size()));
}

void free_run_records(const icc_record_set& r) {
  for (record_name<double> made : {r.xvv, r.xoo})
    if (rec_exists(made)) rec_free(made);
  icc_free_records(r);
}

// With CCD results equal to the first-order result of F both fits are at
// their minimum (f = 0) from the start: H = F stays, "p:" is zero, and the
// fourth order with it is MP4(SDQ) line for line.
TEST(IncoreMmp2, FitsToTheFockResultKeepTheFockOperator) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 3, 37, false, 0.5);
  const icc_record_set r = test::write_incore_records(s);
  std::string mp4_out;
  const double mp4 = run_word(r, "MP4SDQ", &mp4_out);
  const first_order f = first_order_of(s, s.Foo, s.Fvv);
  for (const bool amplitudes : {false, true}) {
    SCOPED_TRACE(amplitudes ? "amplitude fit" : "density fit");
    write(r.tvvoo, f.T);
    write(r.doo, f.Doo);
    write(r.dvv, f.Dvv);
    write(r.voo, s.Foo);
    write(r.vvv, s.Fvv);
    double e = 0.0;
    const std::string out = test::capture_stdout([&] {
      if (amplitudes)
        icc_solve_mmp2c_ccd(r);
      else
        icc_solve_mmp2_ccd(r);
      icc_solve_pt4sdq(r, &e);
    });
    EXPECT_LT(max_abs_diff(read(r.voo, i64(s.o) * s.o), s.Foo), 1e-12);
    EXPECT_LT(max_abs_diff(read(r.vvv, i64(s.v) * s.v), s.Fvv), 1e-12);
    EXPECT_NE(out.find("iteration  0: f= 0.000000000000000"), std::string::npos) << out;
    EXPECT_EQ(out.find("iteration  1:"), std::string::npos) << out;
    if (amplitudes) {
      EXPECT_TRUE(std::regex_search(out, std::regex(R"(\np:\n\s+0\.0+\s*\n\s+0\.0+\s*\n)")))
          << out;
    }
    EXPECT_NEAR(e, mp4, 1e-11);
    for (const char* label : {" E(2) =", " E(3) =", " E(4)1=", " E(4)2=", " E(4)4="}) {
      const auto value = [&](const std::string& t) {
        return std::stod(t.substr(t.find(label) + std::string(label).size()));
      };
      EXPECT_NEAR(value(out), value(mp4_out), 1e-10) << label;
    }
    rec_free(r.xvv);
    rec_free(r.xoo);
  }
  icc_free_records(r);
}

// The words on a system whose plain iterations converge: the operator each
// leaves in "voo", "vvv" makes the gradient of its objective vanish (in the
// varied directions), MMP2 lowers its functional below that of F and keeps
// Hvv, MMP2(CCD) keeps the trace of Hoo, MMP2C(CCD) keeps Hvv = Fvv.
TEST(IncoreMmp2, WordsLeaveStationaryOperators) {
  test::init_runtime(32, 32);
  const System s = gapped_system(make_system(2, 3, 19, true, 0.5), 0.5);
  const int o = s.o, v = s.v;
  const i64 oo = i64(o) * o, vv = i64(v) * v;
  fixture x(s);
  const icc_record_set r = test::write_incore_records(s);
  // The CCD results the fits start from.
  run_word(r, "CCD_MM");
  const Vec Tccd = read(r.tvvoo, i64(s.Rvvoo.size())), Dccd_oo = read(r.doo, oo),
            Dccd_vv = read(r.dvv, vv);
  x.in.Tccd = Tccd.data(), x.in.Dref_oo = Dccd_oo.data(), x.in.Dref_vv = Dccd_vv.data();
  Vec Goo(oo), Gvv(vv);
  auto max_abs_of = [](const Vec& a) {
    double m = 0.0;
    for (double t : a) m = std::max(m, std::fabs(t));
    return m;
  };
  {
    write(r.voo, s.Foo);
    write(r.vvv, s.Fvv);
    std::string out;
    run_word(r, "MMP2", &out);
    const Vec Hoo = read(r.voo, oo), Hvv = read(r.vvv, vv);
    EXPECT_EQ(Hvv, s.Fvv);
    EXPECT_EQ(out.find("Xvv:"), std::string::npos);
    double f = 0.0, f0 = 0.0;
    test::capture_stdout([&] {
      f = icc_mmp2_functional(x.in, Hoo.data(), Hvv.data(), Goo.data(), Gvv.data());
      f0 = icc_mmp2_functional(x.in, s.Foo.data(), s.Fvv.data(), nullptr, nullptr);
    });
    EXPECT_LT(max_abs_of(Goo), 1e-7);
    EXPECT_LT(f, f0 - 1e-8);
    EXPECT_GT(max_abs_diff(Hoo, s.Foo), 1e-4);
    free_run_records(r);
  }
  const icc_record_set r2 = test::write_incore_records(s);
  {
    write(r2.voo, s.Foo);
    write(r2.vvv, s.Fvv);
    run_word(r2, "MMP2(CCD)");
    const Vec Hoo = read(r2.voo, oo), Hvv = read(r2.vvv, vv);
    icc_mmp2_density_fit(x.in, Hoo.data(), Hvv.data(), Goo.data(), Gvv.data());
    EXPECT_LT(std::max(max_abs_of(Goo), max_abs_of(Gvv)), 1e-7);
    double t = 0.0, t0 = 0.0;
    for (int i = 0; i < o; ++i) {
      t += Hoo[std::size_t(i) * o + i];
      t0 += s.Foo[std::size_t(i) * o + i];
    }
    EXPECT_NEAR(t, t0, 1e-12);
    run_word(r2, "MMP2C(CCD)");
    const Vec Coo = read(r2.voo, oo);
    EXPECT_EQ(read(r2.vvv, vv), s.Fvv);
    icc_mmp2_amplitude_fit(x.in, Coo.data(), s.Fvv.data(), Goo.data(), Gvv.data());
    Vec B(2 * oo);
    icc_mmp2c_basis(s.Foo.data(), o, B.data(), B.data() + oo);
    for (int k = 0; k < 2; ++k) {
      double g = 0.0;
      for (i64 e = 0; e < oo; ++e) g += B[k * oo + e] * Goo[e];
      EXPECT_LT(std::fabs(g), 1e-8) << k;
    }
    EXPECT_GT(max_abs_diff(Coo, s.Foo), 1e-4);
    free_run_records(r2);
  }
}

} // namespace
}  // namespace incore_mmp2_test
} // namespace talvero
