// Charge equilibration (model 8) against closed forms, the linear system it
// solves, finite differences of its energy and gradient, and invariances;
// the model-Hessian variant (model -2) through the typed model-Hessian
// kernels, with its field mapping.
#include "models/mm0/mm0_qeq.hpp"

#include "finite_difference.hpp"
#include "geometry/model_hessian/model_hessian.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace talvero::mm0_qeq_test {
namespace {

using test::central_difference;

// Parses a parameter body by wrapping it in the $mm0data group and running the real reader on it,
// with the reader's printout swallowed. The caller owns the record; call structures only borrow
// its pointer, so the returned object must outlive every call built from it.
std::unique_ptr<mm0data_rec> params(const std::string& body) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// Every term of the charge equilibration switched on; the cut-off (mean r0)
// lies inside the bonded distances, so both sides of it are visited.
std::string qeq_set(const char* r0_o, const char* r0_h, const char* r0_c) {
  // The r0 values arrive as text and are appended to each row because r0 is the last column of the
  // atom header. With 3.0 for O and 2.0 for H the O-H mean is 2.5, above the 1.81 O-H distance of
  // kWater, while the H-H mean 2.0 is below its 2.86 separation.
  return std::string("model eq 8 nv 3 vmm 0\ntype\n O = @8\n H = @1\n C = @6\n"
                     "atom { e uq vq a0 r0 }\n") +
         " O -0.2 0.30 1.1 1.8 " + r0_o + "\n H -0.05 -0.10 0.9 1.2 " + r0_h +
         "\n C 0.1 0.05 1.0 1.5 " + r0_c + "\n";
}

// Atomic numbers with flat coordinates, three per atom in the same order. Nothing checks that x
// holds 3 * z.size() values, and call_of takes the atom count from z alone.
struct molecule {
  std::vector<int> z;
  std::vector<double> x;
};

const molecule kWater = {{8, 1, 1}, {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.0, 1.11}};
const molecule kMethanol = {{6, 8, 1, 1, 1, 1},
                            {0.0,  0.0,  0.0,  2.69, 0.0,  0.0,  3.20,  1.70,  0.3,
                             -0.7, 1.94, 0.0,  -0.7, -0.97, 1.68, -0.7, -0.97, -1.68}};
// Atoms 3 to 5 form the second water, so its coordinates are indices 9 to 17.
const molecule kWaterDimer = {{8, 1, 1, 8, 1, 1},
                              {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.0, 1.11, 0.3, 0.4, 5.4,
                               0.3, 1.9, 6.3, 0.1, -0.9, 6.6}};

// Coordinates are passed apart from the molecule so that tests can shift or rotate them without
// copying it. The result holds raw pointers into p, m and x, all of which must stay alive and
// unresized until the model has run.
mm0_model_call call_of(const mm0data_rec* p, const molecule& m, const double* x, int charge) {
  mm0_model_call c;
  c.coords = x;
  c.z = m.z.data();
  c.params = p;
  c.n = static_cast<int>(m.z.size());
  c.charge = charge;
  return c;
}

// Requests the energy alone, which makes it the scalar function for the central differences; a
// null field means none is applied.
double energy_at(const mm0data_rec* p, const molecule& m, const std::vector<double>& x,
                 const double* field, int charge) {
  double E = 0.0;
  mm0_model_call c = call_of(p, m, x.data(), charge);
  c.field = field;
  c.energy = &E;
  mm0_qeq_model(c);
  return E;
}

// V_ij without a cut-off from its closed form (cloud order 3).
double coulomb_closed_form(double r, double b) {
  // The bare 1/r less a screening term: r = 1.81 and b = 1.44 give about 0.333 instead of 0.552.
  // The limit for r going to zero is b / 4, but the expression divides by r, so callers must skip
  // the pair of an atom with itself.
  return 1.0 / r -
         std::exp(-b * r) * (1.0 / r + 0.75 * b + b * b * r / 4.0 + b * b * b * r * r / 24.0);
}

TEST(Mm0Qeq, OneAtomTakesTheTotalCharge) {
  const auto p = params(qeq_set("3.0", "2.0", "3.2"));
  const molecule o = {{8}, {0.2, -0.1, 0.4}};
  for (int Q : {0, 1, -2}) {
    double E = 0.0, q = 0.0;
    mm0_model_call c = call_of(p.get(), o, o.x.data(), Q);
    c.energy = &E;
    mm0_qeq_model(c);
    mm0_qeq_charges(&q, c);
    EXPECT_NEAR(q, Q, 1e-14);
    // With one atom nothing can equilibrate, so the energy is e + uq Q + vq Q^2 / 2. For Q = -2
    // this is -0.2 - 0.6 + 2.2 = 1.4; the three charges together separate the constant, linear and
    // quadratic parts.
    EXPECT_NEAR(E, -0.2 + 0.3 * Q + 0.5 * 1.1 * Q * Q, 1e-14);
  }
}

TEST(Mm0Qeq, ChargesSolveTheConstrainedLinearSystem) {
  // r0 = 0: no cut-off, so every element has the closed form.
  const auto p = params(qeq_set("0", "0", "0"));
  const double field[3] = {0.02, -0.01, 0.03};
  // These repeat the uq, vq and a0 columns of qeq_set in the order O, H, C and must change
  // together with it.
  const double uq[3] = {0.30, -0.10, 0.05}, vq[3] = {1.1, 0.9, 1.0}, a0[3] = {1.8, 1.2, 1.5};
  // Maps an atomic number to its column in the arrays above; anything other than 8 or 1 counts as
  // carbon.
  auto kind = [](int z) { return z == 8 ? 0 : z == 1 ? 1 : 2; };
  for (int Q : {0, 1}) {
    const molecule& m = kMethanol;
    const int n = static_cast<int>(m.z.size());
    std::vector<double> q(n);
    mm0_model_call c = call_of(p.get(), m, m.x.data(), Q);
    c.field = field;
    mm0_qeq_charges(q.data(), c);
    double sum = 0.0;
    for (double v : q) sum += v;
    EXPECT_NEAR(sum, Q, 1e-12);
    // V q + u is the same (the multiplier) on every atom.
    std::vector<double> g(n);
    // Rebuilds the derivative of the energy by q_i independently of the model. Under the
    // constraint of a fixed charge sum these derivatives need not vanish, only agree, so the last
    // loop compares them with atom 0 and not with a known number.
    for (int i = 0; i < n; ++i) {
      const int ti = kind(m.z[i]);
      g[i] = uq[ti] + vq[ti] * q[i];
      // The field enters as +q r.f, the same sign that makes the dipole the plain field derivative
      // of the energy in the derivative test.
      for (int k = 0; k < 3; ++k) g[i] += m.x[3 * i + k] * field[k];
      for (int j = 0; j < n; ++j) {
        // The diagonal is already covered by vq, and the closed form would divide by zero here.
        if (j == i) continue;
        const int tj = kind(m.z[j]);
        // The pair exponent is the harmonic mean: O with H gives 2 * 1.8 * 1.2 / 3.0 = 1.44, and
        // two equal atoms keep their own exponent.
        const double b = 2.0 * a0[ti] * a0[tj] / (a0[ti] + a0[tj]);
        const double dx = m.x[3 * i] - m.x[3 * j], dy = m.x[3 * i + 1] - m.x[3 * j + 1],
                     dz = m.x[3 * i + 2] - m.x[3 * j + 2];
        g[i] += coulomb_closed_form(std::sqrt(dx * dx + dy * dy + dz * dz), b) * q[j];
      }
    }
    for (int i = 1; i < n; ++i) EXPECT_NEAR(g[i], g[0], 1e-12) << i;
  }
}

TEST(Mm0Qeq, CoulombElementsAtTheirLimits) {
  // One type without a cloud exponent: no interaction; beyond the cut-off
  // (mean r0 = 1) the bare 1/r.
  const auto p = params("type\n A = @1\n B = @8\natom { a0 r0 } A 0 1  B 1.4 1\n");
  const double x[9] = {0, 0, 0, 0, 0, 2.5, 0, 2.0, 0};
  const int types[3] = {0, 1, 1};
  // Packed lower triangle, element (i, j) at i (i + 1) / 2 + j. Indices 1 and 3 are the pairs of
  // atom 0 with atoms 1 and 2, index 4 is the pair (2, 1), and 0, 2 and 5 are the diagonal.
  double V[6];
  mm0_coulomb_args a;
  a.matrix = V;
  a.coords = x;
  a.types = types;
  a.params = p.get();
  a.n = 3;
  mm0_coulomb_matrix(a);
  EXPECT_EQ(V[1], 0.0);
  EXPECT_EQ(V[3], 0.0);
  EXPECT_NEAR(V[4], 1.0 / std::sqrt(2.5 * 2.5 + 4.0), 1e-15);
  EXPECT_EQ(V[0] + V[2] + V[5], 0.0);
  // A listed bond whose special entry has a negative kvb is left out, in
  // the values and in the derivatives.
  const auto e = params("type\n A = @1\n B = @8\natom { a0 } A 1.0  B 1.4\n"
                        "bond { kvb } B 1 A -1\n");
  // One neighbour slot per atom, with -1 for an empty one. The bond between atoms 0 and 1 is
  // entered from both sides, with multiplicity 1 to match the "B 1 A" key.
  const int K = 1, klist[3] = {1, 0, -1}, kmult[3] = {1, 1, 0};
  // Atom 0 is now a B and atom 1 the A, so the listed pair has the special entry, while the pair
  // (2, 0) is B with B and must survive.
  const int te[3] = {1, 0, 1};
  a.params = e.get();
  a.types = te;
  a.klist = klist;
  a.kmult = kmult;
  a.K = K;
  mm0_coulomb_matrix(a);
  EXPECT_EQ(V[1], 0.0);
  EXPECT_NE(V[3], 0.0);
  // Once a gradient is requested, the matrix argument is read as pair weights instead of being
  // filled, so w has to be set beforehand. Both gradients start from zero.
  double w[6] = {1, 1, 1, 1, 1, 1}, g[9] = {}, gk[9] = {};
  a.matrix = w;
  a.gradient = g;
  mm0_coulomb_matrix(a);
  // The same gradient with only the kept pairs weighted.
  w[1] = 0.0;
  // Without the list the special entry no longer applies, so the zero weight alone removes the
  // pair (1, 0). The remaining terms are the same, which is why exact equality can be asked for.
  a.klist = nullptr;
  a.kmult = nullptr;
  a.gradient = gk;
  mm0_coulomb_matrix(a);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(g[k], gk[k]) << k;
  // Guards against two gradients that agree because both are zero: atom 2 lies along y from atom
  // 0, so their kept pair must give a y component.
  EXPECT_NE(g[1], 0.0);
}

TEST(Mm0Qeq, DerivativesAgreeWithDifferences) {
  const auto p = params(qeq_set("3.0", "2.0", "3.2"));
  const double field[3] = {0.01, 0.02, -0.015};
  const molecule& m = kWaterDimer;
  const int n = 6, n3 = 18;
  // For 18 coordinates the packed Hessian has 18 * 19 / 2 = 171 elements; the dipole derivatives
  // take 9 per atom, three field directions for each coordinate.
  std::vector<double> x = m.x, grad(n3), hess(n3 * (n3 + 1) / 2), dd(9 * n);
  double E = 0.0, dip[3], pol[6];
  mm0_model_call c = call_of(p.get(), m, x.data(), 0);
  c.field = field;
  c.energy = &E;
  c.dipole = dip;
  c.gradient = grad.data();
  c.hessian = hess.data();
  c.dipole_derivs = dd.data();
  c.polarisability = pol;
  mm0_qeq_model(c);
  // Returns one component of the analytic gradient at a changed geometry or field. Differencing it
  // once gives second derivatives with far less rounding error than differencing the energy twice.
  auto grad_at = [&](const std::vector<double>& y, const double* f, int k) {
    std::vector<double> g(n3);
    double e = 0.0;
    mm0_model_call d = call_of(p.get(), m, y.data(), 0);
    d.field = f;
    d.energy = &e;
    d.gradient = g.data();
    mm0_qeq_model(d);
    return g[k];
  };
  // A few coordinates of both molecules.
  for (int i : {0, 4, 11, 16}) {
    auto shifted = [&](double u) {
      std::vector<double> y = x;
      y[i] = u;
      return y;
    };
    EXPECT_NEAR(grad[i],
                central_difference([&](double u) { return energy_at(p.get(), m, shifted(u), field, 0); },
                                   x[i], 1e-4),
                1e-8)
        << i;
    for (int j : {1, 4, 9, 16}) {
      const double num = central_difference([&](double u) { return grad_at(shifted(u), field, j); },
                                            x[i], 1e-4);
      // The pair (i, j) comes in either order but only the lower triangle is stored: i = 0, j = 4
      // is read from 4 * 5 / 2 + 0 = 10.
      const int hi = std::max(i, j), lo = std::min(i, j);
      EXPECT_NEAR(hess[hi * (hi + 1) / 2 + lo], num, 1e-7) << i << " " << j;
    }
  }
  // The dipole: the field derivative of the energy and the charge sum.
  std::vector<double> q(n);
  // The call still carries the field, so these are the charges polarised by it, which the dipole
  // comparison needs.
  mm0_qeq_charges(q.data(), c);
  for (int a = 0; a < 3; ++a) {
    auto shifted_field = [&](double u) {
      double f[3] = {field[0], field[1], field[2]};
      f[a] = u;
      return energy_at(p.get(), m, x, f, 0);
    };
    EXPECT_NEAR(dip[a], central_difference(shifted_field, field[a], 1e-4), 1e-8);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += q[i] * x[3 * i + a];
    EXPECT_NEAR(dip[a], sum, 1e-13);
    // Field derivatives of the gradient and of the dipole.
    for (int i : {2, 9}) {
      auto g_of = [&](double u) {
        double f[3] = {field[0], field[1], field[2]};
        f[a] = u;
        return grad_at(x, f, i);
      };
      EXPECT_NEAR(dd[3 * i + a], central_difference(g_of, field[a], 1e-4), 1e-7);
    }
    for (int b = 0; b <= a; ++b) {
      auto dip_of = [&](double u) {
        double f[3] = {field[0], field[1], field[2]}, d3[3], e;
        f[a] = u;
        mm0_model_call d = call_of(p.get(), m, x.data(), 0);
        d.field = f;
        d.energy = &e;
        d.dipole = d3;
        mm0_qeq_model(d);
        return d3[b];
      };
      // Row a, column b of the packed polarisability is the change of dipole component b with
      // field component a, without a change of sign.
      EXPECT_NEAR(pol[a * (a + 1) / 2 + b], central_difference(dip_of, field[a], 1e-4), 1e-7);
    }
  }
  // Translation: the gradient sums to the force of the field on the charge.
  for (int a = 0; a < 3; ++a) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += grad[3 * i + a];
    // Shifting all atoms changes q r.f by the total charge times the field; the dimer is neutral,
    // so the sum is zero. A charged system would give Q * field[a] here.
    EXPECT_NEAR(s, 0.0, 1e-12);
  }
}

TEST(Mm0Qeq, DerivativeCheckReportsSmallDifferences) {
  const auto p = params(qeq_set("3.0", "2.0", "3.2"));
  const double field[3] = {0.01, -0.02, 0.005};
  mm0_model_call c = call_of(p.get(), kMethanol, kMethanol.x.data(), 1);
  c.field = field;
  const std::string out = test::capture_stdout([&] { mm0_check_derivatives(c); });
  EXPECT_EQ(test::count_of(out, " g"), 21);
  // The starting values lie above the limits, so they cannot pass by themselves if the report is
  // not parsed. If "gmax=" is absent, find returns npos and substr throws, which also fails the
  // test.
  double gmax = 1.0, hmax = 1.0;
  ASSERT_EQ(std::sscanf(out.substr(out.find("gmax=")).c_str(), "gmax=%lf\nhmax=%lf", &gmax, &hmax),
            2)
      << out;
  EXPECT_LT(gmax, 1e-6);
  EXPECT_LT(hmax, 1e-6);
}

TEST(Mm0Qeq, InvariantUnderRotationAndAtomOrder) {
  const auto p = params(qeq_set("3.0", "2.0", "3.2"));
  const molecule& m = kMethanol;
  const int n = 6;
  std::vector<double> q(n), qr(n), qp(n);
  mm0_qeq_charges(q.data(), call_of(p.get(), m, m.x.data(), 0));
  // No field is applied, since a field fixed in space would make the energy depend on the
  // orientation.
  const double E = energy_at(p.get(), m, m.x, nullptr, 0);
  // A rotation about an oblique axis (Rodrigues).
  const double axis[3] = {1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0)};
  const double t = 0.7, ct = std::cos(t), st = std::sin(t);
  std::vector<double> xr(m.x.size());
  for (int i = 0; i < n; ++i) {
    const double* v = &m.x[3 * i];
    const double dot = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
    const double cr[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                          axis[0] * v[1] - axis[1] * v[0]};
    // The formula holds only for an axis of unit length, hence the factors 1 / sqrt(3); cr is the
    // cross product of axis and v.
    for (int k = 0; k < 3; ++k) xr[3 * i + k] = v[k] * ct + cr[k] * st + axis[k] * dot * (1 - ct);
  }
  mm0_qeq_charges(qr.data(), call_of(p.get(), m, xr.data(), 0));
  EXPECT_NEAR(energy_at(p.get(), m, xr, nullptr, 0), E, 1e-12);
  // Atom order reversed.
  molecule rev;
  for (int i = n - 1; i >= 0; --i) {
    // Atom i ends up at position n - 1 - i, and the charges are compared through that same mapping
    // below.
    rev.z.push_back(m.z[i]);
    for (int k = 0; k < 3; ++k) rev.x.push_back(m.x[3 * i + k]);
  }
  mm0_qeq_charges(qp.data(), call_of(p.get(), rev, rev.x.data(), 0));
  EXPECT_NEAR(energy_at(p.get(), rev, rev.x, nullptr, 0), E, 1e-12);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(qr[i], q[i], 1e-12);
    EXPECT_NEAR(qp[n - 1 - i], q[i], 1e-12);
  }
  // A zero field gives the charges without one.
  const double zero[3] = {0.0, 0.0, 0.0};
  mm0_model_call c = call_of(p.get(), m, m.x.data(), 0);
  c.field = zero;
  mm0_qeq_charges(qr.data(), c);
  for (int i = 0; i < n; ++i) EXPECT_EQ(qr[i], q[i]);
}

TEST(Mm0Qeq, PotentialsAtOutsidePointsAreThoseOfTheCharges) {
  const auto p = params(qeq_set("3.0", "2.0", "3.2"));
  const molecule& m = kWater;
  const double pts[6] = {4.0, 1.0, -2.0, -3.0, 5.0, 0.5};
  // The response holds the packed triangle for two points, hence three entries. They start at one
  // so that the zero sum at the end shows that the model wrote them.
  double E, pot[2], resp[3] = {1, 1, 1}, q[3];
  mm0_model_call c = call_of(p.get(), m, m.x.data(), 0);
  c.energy = &E;
  c.points = pts;
  c.npoints = 2;
  c.potentials = pot;
  c.point_response = resp;
  mm0_qeq_model(c);
  mm0_qeq_charges(q, c);
  for (int k = 0; k < 2; ++k) {
    double v = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double dx = pts[3 * k] - m.x[3 * i], dy = pts[3 * k + 1] - m.x[3 * i + 1],
                   dz = pts[3 * k + 2] - m.x[3 * i + 2];
      // Outside points see bare point charges: neither the cloud damping nor the cut-off of the
      // atom pairs enters.
      v += q[i] / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    EXPECT_NEAR(pot[k], v, 1e-14);
  }
  EXPECT_EQ(resp[0] + resp[1] + resp[2], 0.0);
}

TEST(Mm0Qeq, SingularOrIndefiniteMatrixStops) {
  // One atom without hardness: V = 0.
  const auto p = params("model eq 8\ntype\n O = @8\natom { uq vq } O 0.3 0\n");
  const molecule o = {{8}, {0, 0, 0}};
  // The model ends the process on this error, so it runs in a child whose exit status and output
  // are examined.
  test::ChildResult r = test::run_in_child([&] {
    double E;
    mm0_model_call c = call_of(p.get(), o, o.x.data(), 0);
    c.energy = &E;
    mm0_qeq_model(c);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("singular"), std::string::npos) << r.out;
  // A negative hardness: the energy is defined, its derivatives are not.
  const auto n = params("model eq 8\ntype\n O = @8\natom { uq vq } O 0.3 -0.5\n");
  double E = 0.0;
  mm0_model_call c = call_of(n.get(), o, o.x.data(), 1);
  c.energy = &E;
  mm0_qeq_model(c);
  // At Q = 1 the energy is uq + vq / 2 = 0.3 - 0.25 = 0.05. A 1 x 1 matrix of -0.5 can still be
  // inverted, so the energy alone passes.
  EXPECT_NEAR(E, 0.3 - 0.25, 1e-14);
  r = test::run_in_child([&] {
    double g[3];
    // The copy differs from the accepted call only in asking for a gradient, so that request alone
    // triggers the positive-definite check.
    mm0_model_call d = c;
    d.gradient = g;
    mm0_qeq_model(d);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("positive definite"), std::string::npos) << r.out;
}

// The model-Hessian kernels as the jobs layer binds them.
void hessian_terms(double* H, const double* coords, const int* types, const double* fields,
                   const double* inc, int n) {
  // Sized for the three types of kHessianSet. The nine flat fields of each type fill the structure
  // by position, so their order must match the one checked in FieldsComeFromTheirColumns. The
  // vector must outlive prm, which stores only its pointer.
  std::vector<mm0_hessian_type> t(3);
  for (int k = 0; k < 3; ++k) {
    const double* f = fields + MM0_HESSIAN_FIELDS * k;
    t[k] = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
  }
  const mm0_hessian_params prm{t.data(), inc[0], inc[1], inc[2]};
  path_mm0_stretch_hessian(H, coords, types, prm, n);
  path_mm0_bend_hessian(H, coords, types, prm, n);
  path_mm0_torsion_oop_hessian(H, coords, types, prm, n);
}

const char* const kHessianSet = R"(model eq -2
r0 0.5 0.6 0.7
type
 O = @8
 H = @1
 C = @6
atom { a0 ra cq h11 h22 h33 r0 }
 O 1.0 2.4 0.02 0.45 0.15 0.005 3.1
 H 0.8 1.6 0.01 0.35 0.12 0.004 2.3
 C 0.9 2.8 0.03 0.40 0.14 0.006 3.3
)";

TEST(Mm0ModelHessian, FieldsComeFromTheirColumns) {
  const auto p = params(kHessianSet);
  double f[3 * MM0_HESSIAN_FIELDS], inc[3];
  mm0_model_hessian_fields(f, inc, p.get());
  // H: exponents a0 (three times), factors h11 h22 cq h33, radius ra, cut-off r0.
  const double h[MM0_HESSIAN_FIELDS] = {0.8, 0.8, 0.8, 0.35, 0.12, 0.01, 0.004, 1.6, 2.3};
  // H is the second type listed, so its fields start one full row into f. Apart from the repeated
  // a0 its values differ, so swapped columns would show.
  for (int k = 0; k < MM0_HESSIAN_FIELDS; ++k) EXPECT_EQ(f[MM0_HESSIAN_FIELDS + k], h[k]) << k;
  EXPECT_EQ(inc[0], 0.5);
  EXPECT_EQ(inc[1], 0.6);
  EXPECT_EQ(inc[2], 0.7);
}

TEST(Mm0ModelHessian, HessianIsTranslationAndRotationInvariant) {
  const auto p = params(kHessianSet);
  const molecule& m = kMethanol;
  const int n = 6, n3 = 18, nh = n3 * (n3 + 1) / 2;
  // Without the service it stops; without a Hessian output it needs none.
  mm0_set_model_hessian_terms(nullptr);
  // The energy and dipole start at one so that the zeros expected below must have been written by
  // the model.
  double E = 1.0, g[n3], dip[3] = {1, 1, 1};
  mm0_model_call c = call_of(p.get(), m, m.x.data(), 0);
  c.energy = &E;
  c.gradient = g;
  c.dipole = dip;
  mm0_model_dispatch(c);
  EXPECT_EQ(E, 0.0);
  for (double v : g) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(dip[0] + dip[1] + dip[2], 0.0);
  // Starts from ones on purpose: leftover ones would add 6 to each row sum below, so the
  // invariance also shows that earlier contents are cleared.
  std::vector<double> H(nh, 1.0);
  c.hessian = H.data();
  const test::ChildResult r = test::run_in_child([&] { mm0_model_dispatch(c); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("model-Hessian terms of the atom types are not installed"),
            std::string::npos)
      << r.out;
  // The installed function is shared state of the process; the reset at the end of the test keeps
  // it from reaching later ones.
  mm0_set_model_hessian_terms(&hessian_terms);
  mm0_model_dispatch(c);
  auto at = [&](int a, int b) {
    return H[std::max(a, b) * (std::max(a, b) + 1) / 2 + std::min(a, b)];
  };
  double largest = 0.0;
  for (double v : H) largest = std::max(largest, std::fabs(v));
  // A zero Hessian would satisfy both invariances trivially, so a sizeable element is required
  // first.
  EXPECT_GT(largest, 1e-3);
  // A rigid translation is a null vector: every row sums to zero per axis.
  for (int a = 0; a < n3; ++a)
    for (int k = 0; k < 3; ++k) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += at(a, 3 * j + k);
      EXPECT_NEAR(s, 0.0, 1e-12) << a << " " << k;
    }
  // A rotation R of the molecule gives (R x R ... ) H (R x R ...)^T.
  const double t = 0.4, ct = std::cos(t), st = std::sin(t);
  const double R[3][3] = {{ct, -st, 0.0}, {st, ct, 0.0}, {0.0, 0.0, 1.0}};
  std::vector<double> xr(n3), Hr(nh, 0.0);
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      xr[3 * i + a] = 0.0;
      for (int b = 0; b < 3; ++b) xr[3 * i + a] += R[a][b] * m.x[3 * i + b];
    }
  mm0_model_call d = call_of(p.get(), m, xr.data(), 0);
  d.energy = &E;
  d.hessian = Hr.data();
  mm0_model_dispatch(d);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          // Each 3 x 3 atom block transforms as R H R^T, with the unrotated block read through at
          // so that its upper half is available too.
          double v = 0.0;
          for (int e = 0; e < 3; ++e)
            for (int f = 0; f < 3; ++f) v += R[a][e] * at(3 * i + e, 3 * j + f) * R[b][f];
          const int p1 = 3 * i + a, p2 = 3 * j + b;
          // Blocks on the diagonal (i = j) also produce elements above the diagonal, such as a =
          // 0, b = 1, which the packed form does not store.
          if (p2 > p1) continue;
          EXPECT_NEAR(Hr[p1 * (p1 + 1) / 2 + p2], v, 1e-12);
        }
  mm0_set_model_hessian_terms(nullptr);
}

} // namespace
} // namespace talvero::mm0_qeq_test
