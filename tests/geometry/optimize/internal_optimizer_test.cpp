// The internal-coordinate optimiser on a surface written here: harmonic in
// the generated internal coordinates of ethanol around its reference
// geometry, with the model force constants, so that the optimiser starts
// from the surface's own internal Hessian. The minimum is reached,
// constrained coordinates hold while the rest relaxes, and the Hessian
// transport and secant condition are checked against the surface's exact
// Cartesian Hessian.
#include "geometry/coordinates/ic_constraints.hpp"
#include "geometry/coordinates/ic_directions.hpp"
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/record_names.hpp"
#include "input/molecule_group.hpp"
#include "input/optimizer_settings.hpp"
#include "input/record_names.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "records.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace internal_optimizer_test {
namespace {

constexpr double kBohr = 1.8897259885789233;

const std::vector<int> kZ = {6, 6, 8, 1, 1, 1, 1, 1, 1};
const std::vector<double> kEthanol = {
    -1.00306706, -0.18841527, 0.0,        0.50893294,  -0.18841527, 0.0,         0.94638292,
    1.17408189,  0.0,         1.91731046, 1.18594460,  0.0,         -1.38479310, -1.20938796,
    0.0,         -1.38479310, 0.32207107, -0.88418828, -1.38479310, 0.32207107,  0.88418828,
    0.89241002,  -0.70897506, 0.88373516, 0.89241002,  -0.70897506, -0.88373516};

// E = 1/2 sum_c k_c (q_c - q0_c)^2, torsion differences wrapped.
// With inverted >= 0 that coordinate instead contributes
// a (-d^2/2 + d^4/4): a saddle at the reference geometry.
struct Surface {
  std::vector<int> list;
  std::vector<double> q0, k;
  int count = 0;
  int evaluations = 0;
  int inverted = -1;
  double a = 0.0;
};
Surface surface;

void evaluate_surface(double* energy, double* gradient, const double* x) {
  const int n = 3 * static_cast<int>(kZ.size());
  std::vector<double> q(surface.count), B(12 * surface.count);
  ic_evaluate(q.data(), B.data(), nullptr, x, surface.list.data());
  for (int c = 0; c < surface.count; ++c)
    q[c] -= surface.q0[c];
  mol_wrap_torsions(q.data(), surface.list.data());
  double e = 0.0;
  for (int c = 0; c < surface.count; ++c) {
    const double d = q[c];
    if (c == surface.inverted) {
      e += surface.a * (-0.5 * d * d + 0.25 * d * d * d * d);
      q[c] = surface.a * (-d + d * d * d);
    } else {
      e += 0.5 * surface.k[c] * d * d;
      q[c] = surface.k[c] * d;
    }
  }
  std::fill(gradient, gradient + n, 0.0);
  ic_bmatrix_multiply(B.data(), gradient, q.data(), surface.list.data(), 1);
  *energy = e;
}

void evaluate(int) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  std::vector<double> g(3 * mol->natom);
  double e = 0.0;
  evaluate_surface(&e, g.data(), mol->coords);
  rec_write_as(rec::Energy, &e, 1);
  rec_write_as(rec::Gradient, g.data(), static_cast<long long>(g.size()));
  mem(mol, 0, -1);
  ++surface.evaluations;
}

// Stores the distorted start and the settings; sets up the surface around
// the reference geometry.
void prepare(const std::string& optimize) {
  test::init_runtime(32, 32);
  std::vector<double> x0 = kEthanol;
  for (double& v : x0)
    v *= kBohr;
  surface = Surface{};
  surface.list.assign(5 * 3072 * 9, 0);
  surface.count = ic_generate_coordinates(surface.list.data(), x0.data(), kZ.data(), 9, 3072 * 9);
  surface.q0.resize(surface.count);
  surface.k.resize(surface.count);
  ic_evaluate(surface.q0.data(), nullptr, nullptr, x0.data(), surface.list.data());
  ic_model_force_constants(surface.list.data(), x0.data(), kZ.data(), surface.k.data());
  std::string text = "$molecule units=b\n cartesian\n";
  for (int a = 0; a < 9; ++a) {
    char line[128];
    std::snprintf(line, sizeof line, " %d %.10f %.10f %.10f\n", kZ[a],
                  x0[3 * a] + 0.1 * std::sin(1.3 * a + 0.4),
                  x0[3 * a + 1] + 0.1 * std::sin(1.3 * a + 2.5),
                  x0[3 * a + 2] + 0.1 * std::sin(1.3 * a + 4.6));
    text += line;
  }
  test::set_input(text + "$end\n$optimize " + optimize + " $end\n");
  test::capture_stdout(
      [] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
  char word[64] = "OPTIMIZE";
  rec_write(rec::task, 0, word, 64);
  test::capture_stdout([] { inp_read_optimize(); });
  opt_set_job_services({evaluate, nullptr});
}

std::vector<double> final_geometry() {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  std::vector<double> x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  return x;
}

TEST(InternalOptimizerTest, HarmonicSurfaceMinimumIsReached) {
  prepare("tolerance=1e-8,1e-6");
  const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
  ASSERT_NE(out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << out;
  // The start Hessian is the surface's own in the bonds; the redundant
  // force components' curvature is learnt by the updates.
  EXPECT_LE(surface.evaluations, 15) << out;
  double e = 0.0;
  std::vector<double> g(27);
  const std::vector<double> x = final_geometry();
  evaluate_surface(&e, g.data(), x.data());
  EXPECT_LT(e, 1e-14);
}

TEST(InternalOptimizerTest, ConstraintsHoldWhileTheRestRelaxes) {
  // C-O bond 0.1 bohr longer, C-C-O angle 5 degrees wider, H-O-C-C torsion
  // turned by 20 degrees (input units: angstrom and degrees).
  std::vector<double> x0 = kEthanol;
  for (double& v : x0)
    v *= kBohr;
  const std::vector<int> fixed = {1, 1, 2, -1, -1, 2, 0,  1,  2,  -1,
                                  3, 3, 2, 1,  0,  0, -1, -1, -1, -1};
  std::vector<double> t(3);
  ic_evaluate(t.data(), nullptr, nullptr, x0.data(), fixed.data());
  t[0] += 0.1;
  t[1] += 5.0 * std::numbers::pi / 180;
  t[2] += 20.0 * std::numbers::pi / 180;
  char keys[256];
  std::snprintf(keys, sizeof keys,
                "tolerance=1e-7,1e-5 fix=1,2,3,0,0, 2,1,2,3,0, 3,4,3,2,1 value=%.12f,%.12f,%.12f",
                t[0] / kBohr, t[1] * 180 / std::numbers::pi, t[2] * 180 / std::numbers::pi);
  prepare(keys);
  const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
  ASSERT_NE(out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << out;
  const std::vector<double> x = final_geometry();
  std::vector<double> q(3);
  ic_evaluate(q.data(), nullptr, nullptr, x.data(), fixed.data());
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(std::remainder(q[k] - t[k], 2 * std::numbers::pi), 0.0, 1e-8) << k;
  // The rest relaxed: no gradient left along the constraint surface.
  double e = 0.0;
  std::vector<double> g(27);
  evaluate_surface(&e, g.data(), x.data());
  opt_constraint_project(g.data(), x.data(), fixed.data(), 27, 3, 1e-12);
  for (double v : g)
    EXPECT_NEAR(v, 0.0, 1e-6);
}

} // namespace
}  // namespace internal_optimizer_test
} // namespace talvero

namespace talvero {
namespace internal_optimizer_test {
namespace {

// Values, derivatives, gradient and exact Cartesian Hessian of the surface.
struct AtGeometry {
  std::vector<double> q, B, D2, g, H;
  explicit AtGeometry(const std::vector<double>& x) {
    const int count = surface.count, n = static_cast<int>(x.size());
    q.resize(count);
    B.resize(12 * count);
    D2.resize(78 * count);
    g.resize(n);
    H.assign(n * (n + 1) / 2, 0.0);
    ic_evaluate(q.data(), B.data(), D2.data(), x.data(), surface.list.data());
    double e = 0.0;
    evaluate_surface(&e, g.data(), x.data());
    std::vector<double> force(count);
    for (int c = 0; c < count; ++c)
      force[c] = q[c] - surface.q0[c];
    mol_wrap_torsions(force.data(), surface.list.data());
    std::vector<double> k = surface.k;
    for (int c = 0; c < count; ++c) {
      const double d = force[c];
      if (c == surface.inverted) {
        force[c] = surface.a * (-d + d * d * d);
        k[c] = surface.a * (-1.0 + 3.0 * d * d);
      } else {
        force[c] *= surface.k[c];
      }
    }
    ic_cartesian_metric_btwb(H.data(), B.data(), B.data(), k.data(), surface.list.data(), n, count,
                             0);
    ic_curvature_term(H.data(), D2.data(), force.data(), surface.list.data(), n, count, 0);
  }
};

TEST(InternalOptimizerTest, TransportAndSecantOnTheExactHessian) {
  prepare("");
  const int count = surface.count, n = 27;
  std::vector<double> x0 = final_geometry(), x1 = x0, W(count);
  for (int i = 0; i < n; ++i)
    x1[i] += 0.03 * std::cos(2.3 * i);
  ic_set_per_kind_values(surface.list.data(), W.data(), 1.0, 0.5, 0.125);
  const AtGeometry a(x0), b(x1);
  std::vector<double> U(n * n), X(n * (n + 1) / 2, 0.0), Ht(n * (n + 1) / 2);
  int m = 0;
  ic_independent_coordinates(U.data(), a.B.data(), W.data(), nullptr, surface.list.data(), &m, n,
                             count, 0);
  for (int r = 0; r < m; ++r)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        X[i * (i + 1) / 2 + j] += U[r * n + i] * U[r * n + j];
  ic_hessian_transport(Ht.data(), a.H.data(), a.g.data(), X.data(),
                       {a.q.data(), a.B.data(), a.D2.data()}, {b.q.data(), b.B.data(), b.D2.data()},
                       W.data(), surface.list.data(), n, count);
  auto image = [&](const std::vector<double>& H, const AtGeometry& at, const std::vector<double>& x,
                   const std::vector<double>& v) {
    std::vector<double> y(count);
    ic_hessian_vector_product(y.data(), v.data(), H.data(), at.g.data(), nullptr, x.data(),
                              at.B.data(), at.D2.data(), W.data(), surface.list.data(), n, count);
    return y;
  };
  auto gap = [](const std::vector<double>& u, const std::vector<double>& v) {
    double s = 0.0;
    for (std::size_t c = 0; c < u.size(); ++c)
      s = std::max(s, std::fabs(u[c] - v[c]));
    return s;
  };
  // The transported Hessian carries the internal curvature to x1: far
  // closer to the exact one there than the exact one of x0 is.
  std::vector<double> v(count);
  for (int c = 0; c < count; ++c)
    v[c] = std::cos(0.9 * c);
  const std::vector<double> exact = image(b.H, b, x1, v);
  EXPECT_LT(gap(image(Ht, b, x1, v), exact), 0.2 * gap(image(a.H, a, x0, v), exact));
  // Secant condition of the exact internal Hessian over the step.
  std::vector<double> dq(count), dg(count), ga(count), gb(count);
  for (int c = 0; c < count; ++c)
    dq[c] = b.q[c] - a.q[c];
  mol_wrap_torsions(dq.data(), surface.list.data());
  ic_internal_gradient(ga.data(), a.g.data(), x0.data(), a.B.data(), W.data(), surface.list.data(),
                       n, count);
  ic_internal_gradient(gb.data(), b.g.data(), x1.data(), b.B.data(), W.data(), surface.list.data(),
                       n, count);
  for (int c = 0; c < count; ++c)
    dg[c] = gb[c] - ga[c];
  const std::vector<double> hq = image(b.H, b, x1, dq);
  double norm = 0.0, miss = 0.0;
  for (int c = 0; c < count; ++c) {
    norm += dg[c] * dg[c];
    miss += (dg[c] - hq[c]) * (dg[c] - hq[c]);
  }
  EXPECT_LT(std::sqrt(miss), 0.03 * std::sqrt(norm));
}

} // namespace
}  // namespace internal_optimizer_test
} // namespace talvero

namespace talvero {
namespace internal_optimizer_test {
namespace {

// A saddle along the H-O-C-C torsion: from the exact Hessian of the
// distorted start the search follows the lowest mode uphill and ends at the
// reference geometry.
TEST(InternalOptimizerTest, SaddlePointAlongAFollowedMode) {
  prepare("saddle=1 tolerance=1e-7,1e-5");
  for (int c = 0; c < surface.count; ++c) {
    const int* r = &surface.list[5 * c];
    if (r[0] == 3 && ((r[1] == 3 && r[2] == 2 && r[3] == 1 && r[4] == 0) ||
                      (r[4] == 3 && r[3] == 2 && r[2] == 1 && r[1] == 0)))
      surface.inverted = c;
  }
  ASSERT_GE(surface.inverted, 0);
  surface.a = 10.0 * surface.k[surface.inverted];
  const std::vector<double> x = final_geometry();
  const AtGeometry start(x);
  rec_write_as(rec::Hessian, start.H.data(), static_cast<long long>(start.H.size()));
  rec_write_as(rec::Gradient, start.g.data(), static_cast<long long>(start.g.size()));
  const int have[3] = {1, 1, 1};
  rec_write_as(rec::haveE, have, 3);
  const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
  ASSERT_NE(out.find(" chosen: "), std::string::npos) << out;
  ASSERT_NE(out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << out;
  std::vector<double> q(surface.count);
  const std::vector<double> end = final_geometry();
  ic_evaluate(q.data(), nullptr, nullptr, end.data(), surface.list.data());
  for (int c = 0; c < surface.count; ++c)
    EXPECT_NEAR(std::remainder(q[c] - surface.q0[c], 2 * std::numbers::pi), 0.0, 1e-5) << c;
}

} // namespace
}  // namespace internal_optimizer_test
} // namespace talvero
