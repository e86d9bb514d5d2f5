// The DIIS SCF of the QM model (model 1) through the energy driver: the
// converged Fock matrix commutes with its density and is the derivative of
// an energy functional written out here from the reference energy, the core
// matrix, the expanded two-electron tensor and the third-order tensors; invariance of the energy to
// rotation and atom order; open shells with equal spins equal closed shells;
// smeared occupations count the electrons; the closed form of H2 with
// integer occupations; the circular history; converged orbitals rebuilt
// without iterations give the same energy, and a start that is already
// self-consistent still takes a second pass; orbitals and energies kept in
// the save file (the energies those of the final orbitals), rebuilt once
// with occupations smeared over the saved energies, give the same energy;
// with a second function set the tensor exports over both sets give the
// energy and Fock matrix of the DIIS build and of model 1's SCF, those of
// the reference-energy mode agree with them off the one-centre blocks;
// and the refusals.
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_diis_scf.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "report/result_writers.hpp"
#include "runtime/record_name.hpp"
#include "scf/hf/initial_guess.hpp"
#include "scf/record_names.hpp"

#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace qm_diis_scf_test {
namespace {

using Vec = std::vector<double>;

long long pk(long long i, long long j) {
  const long long hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

const std::vector<int> Z_WATER = {8, 1, 1};
const Vec POS_WATER = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};

struct ScfRun {
  double energy = 0;
  int status = -1;
  // fock and tau over the whole orbital space (both sets of model 1), the
  // densities over the first set; orbitals_all n x n per spin.
  Vec fock, density, tau, onecentre, occupied_energies, orbitals, orbitals_all;
};

struct ScfInput {
  std::vector<int> z = Z_WATER;
  Vec pos = POS_WATER;
  int charge = 0, mult = 1, closed = 1, driver_mode = 1, iterate = 1, print = 0;
  double offset = 0.0;
  const double* start_occupations = nullptr;
  const double* start_orbitals = nullptr;
  bool gradient = false;
  long long tau_len = -1;  // length of the exports; -1: over the whole orbital space
};

ScfRun run(const qmdata_rec* q, const ScfInput& in) {
  ScfRun r;
  const int natoms = static_cast<int>(in.z.size());
  const int n = qm_orbital_space_size(in.z.data(), q, natoms);
  const long long np = n * (n + 1) / 2;
  r.fock.assign(static_cast<std::size_t>(np), 0.0);
  r.density.assign(2 * static_cast<std::size_t>(np), 0.0);
  const long long tau_len = in.tau_len < 0 ? np * (np + 1) / 2 : in.tau_len;
  r.tau.assign(static_cast<std::size_t>(np * (np + 1) / 2), 0.0);
  r.onecentre.assign(r.tau.size(), 0.0);
  Vec e(2 * static_cast<std::size_t>(n)), grad(3 * in.z.size());
  static qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-10;  // the Fock matrix to 1e-10 between the last two passes
  qm_energy_args a;
  a.energy = &r.energy;
  a.status = &r.status;
  a.fock_out = r.fock.data();
  a.fock_out_len = np;
  a.density_out = r.density.data();
  a.coulomb_export = r.tau.data();
  a.coulomb_export_len = tau_len;
  a.onecentre_export = r.onecentre.data();
  a.onecentre_export_len = tau_len;
  a.orbital_energies = e.data();
  a.gradient = in.gradient ? grad.data() : nullptr;
  a.start_occupations = in.start_occupations;
  r.orbitals.assign(2 * static_cast<std::size_t>(n) * n, 0.0);
  r.orbitals_all.assign(r.orbitals.size(), 0.0);
  a.start_orbitals = in.start_orbitals;
  a.orbitals_out = r.orbitals.data();
  a.orbitals_out_all = r.orbitals_all.data();
  a.coords = in.pos.data();
  a.z = in.z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = natoms;
  a.charge = in.charge;
  a.multiplicity = in.mult;
  a.closed = in.closed;
  a.driver_mode = in.driver_mode;
  a.iterate = in.iterate;
  a.electron_offset = in.offset;
  a.print = in.print;
  qm_energy(a);
  return r;
}

// f(a, b, x, y, at) for every symmetry-distinct index quadruple of n
// functions (a >= b, x >= y, pair (x, y) not after pair (a, b)) at its
// place in the packed four-index array.
template <class F>
void for_each_quadruple(int n, F f) {
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      for (int x = 0; x < n; ++x)
        for (int y = 0; y <= x; ++y)
          if (pk(x, y) <= pk(a, b)) f(a, b, x, y, static_cast<std::size_t>(pk(pk(a, b), pk(x, y))));
}

// D = 2 sum of c c^T over the first `occupied` of the n x n orbitals C (packed).
Vec closed_density(const Vec& C, int n, int occupied) {
  Vec D(static_cast<std::size_t>(pk(n - 1, n - 1) + 1), 0.0);
  for (int k = 0; k < occupied; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        D[static_cast<std::size_t>(pk(i, j))] +=
            2.0 * C[static_cast<std::size_t>(k * n + i)] * C[static_cast<std::size_t>(k * n + j)];
  return D;
}

double trace(const Vec& packed, int n, std::size_t at = 0) {
  double t = 0;
  for (int i = 0; i < n; ++i) t += packed[at + static_cast<std::size_t>(pk(i, i))];
  return t;
}

// Largest element of F D - D F (packed symmetric inputs).
double commutator(const Vec& F, const Vec& D, int n, std::size_t at = 0) {
  double worst = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double c = 0;
      for (int k = 0; k < n; ++k)
        c += F[static_cast<std::size_t>(pk(i, k))] * D[at + static_cast<std::size_t>(pk(k, j))] -
             D[at + static_cast<std::size_t>(pk(i, k))] * F[static_cast<std::size_t>(pk(k, j))];
      worst = std::max(worst, std::fabs(c));
    }
  return worst;
}

class QmDiisScf : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// The energy functional of the DIIS SCF over the n functions of both sets,
// written out from the reference energy, the core matrix, the exported
// two-centre tensor and the third-order tensors:
//   E(D) = E0 + tr(H D) + 1/2 sum C(mn|ls) dD_mn dD_ls
//          + 1/6 sum over each atom's first-set functions of T3(mn, ls, uv) dD_mn dD_ls dD_uv,
// dD = D - diag(D0), all sums over ordered indices. The exported tensor
// carries the cubic terms contracted with the final dD on each atom's
// (aa|aa) block, tau = C + sum_uv T3(., ., uv) dD_uv: taking them off
// leaves the Coulomb tensor C of the energy.
struct DiisFunctional {
  int n = 0, N = 0;
  std::vector<int> s;  // block starts of both sets (2N + 1)
  Vec H, D0, T3, C;
  double E0 = 0, cubic_part = 0;

  DiisFunctional(const qmdata_rec* q, const std::vector<int>& z, const Vec& pos, const Vec& tau,
                 const Vec& D_final)
      : N(static_cast<int>(z.size())), s(test::qm_block_starts(q, z)) {
    n = s[static_cast<std::size_t>(2 * N)];
    const int nb = s[static_cast<std::size_t>(N)];
    H.assign(static_cast<std::size_t>(pk(n - 1, n - 1) + 1), 0.0);
    D0.assign(static_cast<std::size_t>(n), 0.0);
    qm_reference_energy(&E0, pos.data(), z.data(), q, N, 0);
    if (n > nb) {
      qm_build_1e_matrix(H.data(), pos.data(), z.data(), q, N, 0);
    } else {
      qm_build_1e_first(H.data(), pos.data(), z.data(), q, N, 0);
    }
    qm_reference_occupations(D0.data(), z.data(), q, N);
    std::int64_t size3 = 0;
    qm_cubic_tensor_size(&size3, s.data(), N);
    T3.assign(static_cast<std::size_t>(size3), 0.0);
    EXPECT_EQ(qm_cubic_tensors(T3.data(), pos.data(), z.data(), q, N), size3);
    C = tau;
    const Vec dD = delta(D_final);
    std::int64_t at = 0;
    for (int A = 0; A < N; ++A) {
      const int o = s[static_cast<std::size_t>(A)], m = s[static_cast<std::size_t>(A) + 1] - o;
      for (int a = o; a < o + m; ++a)
        for (int b = o; b <= a; ++b)
          for (int c = o; c < o + m; ++c)
            for (int d = o; d <= c; ++d) {
              if (pk(c, d) > pk(a, b)) continue;
              double add = 0;
              for (int f = o; f < o + m; ++f)
                for (int g = o; g < o + m; ++g)
                  add += t3(at, pk(a - o, b - o), pk(c - o, d - o), pk(f - o, g - o)) * full(dD, f, g);
              C[static_cast<std::size_t>(pk(pk(a, b), pk(c, d)))] -= add;
            }
      at += block3(m);
    }
  }
  static std::int64_t block3(int m) {
    const std::int64_t t = m * (m + 1) / 2;
    return t * (t + 1) * (t + 2) / 6;
  }
  static double full(const Vec& p, int a, int b) { return p[static_cast<std::size_t>(pk(a, b))]; }
  double t3(std::int64_t at, long long P, long long Q, long long R) const {
    long long v[3] = {P, Q, R};
    std::sort(v, v + 3);
    return T3[static_cast<std::size_t>(at + v[2] * (v[2] + 1) * (v[2] + 2) / 6 + v[1] * (v[1] + 1) / 2 + v[0])];
  }
  Vec delta(const Vec& D) const {
    Vec dD = D;
    for (int i = 0; i < n; ++i) dD[static_cast<std::size_t>(pk(i, i))] -= D0[static_cast<std::size_t>(i)];
    return dD;
  }
  double energy(const Vec& D) {
    double e = E0;
    const Vec dD = delta(D);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) {
        e += full(H, a, b) * full(D, a, b);
        for (int c = 0; c < n; ++c)
          for (int d = 0; d < n; ++d)
            e += 0.5 * C[static_cast<std::size_t>(pk(pk(a, b), pk(c, d)))] * full(dD, a, b) * full(dD, c, d);
      }
    std::int64_t at = 0;
    double e3 = 0;
    for (int A = 0; A < N; ++A) {
      const int o = s[static_cast<std::size_t>(A)], m = s[static_cast<std::size_t>(A) + 1] - o;
      for (int a = o; a < o + m; ++a)
        for (int b = o; b < o + m; ++b)
          for (int c = o; c < o + m; ++c)
            for (int d = o; d < o + m; ++d)
              for (int f = o; f < o + m; ++f)
                for (int g = o; g < o + m; ++g)
                  e3 += t3(at, pk(a - o, b - o), pk(c - o, d - o), pk(f - o, g - o)) * full(dD, a, b) *
                        full(dD, c, d) * full(dD, f, g);
      at += block3(m);
    }
    cubic_part = e3 / 6.0;
    return e + e3 / 6.0;
  }
  // The functional at D equals the SCF's energy, and its derivative by each
  // element is the SCF's Fock matrix (twice off the diagonal).
  void expect_stationary_point(const Vec& D, double scf_energy, const Vec& fock) {
    EXPECT_NEAR(energy(D), scf_energy, 1e-10);
    EXPECT_GT(std::fabs(cubic_part), 1e-6);
    const double h = 1e-4;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        Vec up = D, down = D;
        up[static_cast<std::size_t>(pk(i, j))] += h;
        down[static_cast<std::size_t>(pk(i, j))] -= h;
        const double fd = (energy(up) - energy(down)) / (2 * h);
        EXPECT_NEAR(fd, (i == j ? 1.0 : 2.0) * fock[static_cast<std::size_t>(pk(i, j))], 1e-7) << i << " " << j;
      }
  }
};

TEST_F(QmDiisScf, StationaryAndFockIsTheDensityDerivative) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const int n = 6;
  const ScfRun r = run(q, ScfInput{});
  ASSERT_EQ(r.status, 0);
  EXPECT_LT(commutator(r.fock, r.density, n), 1e-8);
  // Smeared occupations hold the 8 electrons: alpha density traces to 4.
  EXPECT_NEAR(trace(r.density, n), 4.0, 1e-12);
  Vec D(r.density.begin(), r.density.begin() + 21);
  for (double& v : D) v *= 2.0;
  DiisFunctional f(q, Z_WATER, POS_WATER, r.tau, D);
  f.expect_stationary_point(D, r.energy, r.fock);
}

// With a second function set the exports cover both sets when their length
// is that over both: the energy functional over all n functions, from the
// exported tensor, gives the energy and Fock matrix of one build (integer
// occupations of general orbitals over both sets, those of a first run:
// D from the first four); exports of the first set's length are the
// first-set corner of the full ones, and the full one-centre export holds
// the mixed one-centre blocks besides.
TEST_F(QmDiisScf, SecondSetExportsGiveTheEnergyAndFock) {
  const qmdata_rec* q = test::qm_second_set_ho_set("m 1 0 0 0");
  ScfInput in;
  in.driver_mode = -4;
  const double occ[6] = {1, 1, 1, 1, 0, 0};
  in.start_occupations = occ;
  const ScfRun first = run(q, in);
  in.start_orbitals = first.orbitals_all.data();
  in.iterate = 0;
  const ScfRun r = run(q, in);
  ASSERT_EQ(r.status, 0);
  const int n = 12, nb = 6;
  ASSERT_EQ(r.fock.size(), static_cast<std::size_t>(n * (n + 1) / 2));
  const Vec D = closed_density(r.orbitals_all, n, 4);
  DiisFunctional f(q, Z_WATER, POS_WATER, r.tau, D);
  ASSERT_EQ(f.n, n);
  f.expect_stationary_point(D, r.energy, r.fock);
  double second = 0;
  for (int a = nb; a < n; ++a)
    for (int b = 0; b <= a; ++b) second = std::max(second, std::fabs(f.C[static_cast<std::size_t>(pk(pk(a, b), 0))]));
  EXPECT_GT(second, 1e-3);

  ScfInput corner = in;
  corner.tau_len = 21 * 22 / 2;
  const ScfRun c = run(q, corner);
  ASSERT_EQ(c.status, 0);
  EXPECT_NEAR(c.energy, r.energy, 1e-12);
  int mixed = 0;
  for_each_quadruple(n, [&](int a, int b, int x, int y, std::size_t at) {
    if (a < nb) {
      EXPECT_NEAR(c.tau[at], r.tau[at], 1e-13) << a << b << x << y;
      EXPECT_EQ(c.onecentre[at], r.onecentre[at]) << a << b << x << y;
    } else if (r.onecentre[at] != 0.0) {
      // (s_a p_a | p_a p_a): one second-set index, of one atom.
      EXPECT_TRUE(b < nb && x < nb && y < nb) << a << b << x << y;
      ++mixed;
    }
  });
  EXPECT_GT(mixed, 0);
}

// Model 1's SCF (driver mode 0) exports the same tensors: over both sets
// they give its energy and its Fock matrix as the derivative of the energy
// functional at its converged density.
TEST_F(QmDiisScf, ModelOneScfExportsTheTensorsOfItsEnergy) {
  const qmdata_rec* q = test::qm_second_set_ho_set("m 1 0 0 0");
  ScfInput in;
  in.driver_mode = 0;
  const ScfRun r = run(q, in);
  ASSERT_EQ(r.status, 0);
  const int n = 12;
  const Vec D = closed_density(r.orbitals_all, n, 4);
  DiisFunctional f(q, Z_WATER, POS_WATER, r.tau, D);
  ASSERT_EQ(f.n, n);
  f.expect_stationary_point(D, r.energy, r.fock);
}

// The reference-energy mode (driver mode -5) exports the two-centre tensor
// of the DIIS path over both sets, but for three atoms without the
// one-centre parameter tensors and without the cubic terms: every element
// whose four indices do not all lie on one atom agrees; the first set's
// length gives the first-set corner.
TEST_F(QmDiisScf, ReferenceModeExportsTheScfTwoCentreTensor) {
  const qmdata_rec* q = test::qm_second_set_ho_set("m 1 0 0 0");
  const ScfRun scf = run(q, ScfInput{});
  const std::vector<int> s = test::qm_block_starts(q, Z_WATER);
  const int n = s[6], nb = s[3];
  auto atom_of = [&](int i) {
    for (int A = 0; A < 3; ++A)
      if ((i >= s[static_cast<std::size_t>(A)] && i < s[static_cast<std::size_t>(A) + 1]) ||
          (i >= s[static_cast<std::size_t>(3 + A)] && i < s[static_cast<std::size_t>(4 + A)]))
        return A;
    return -1;
  };
  auto reference_export = [&](long long len) {
    Vec tau(scf.tau.size(), 0.0);
    double e = 0;
    qm_energy_args a;
    a.energy = &e;
    a.coulomb_export = tau.data();
    a.coulomb_export_len = len;
    a.coords = POS_WATER.data();
    a.z = Z_WATER.data();
    a.q = q;
    a.natoms = 3;
    a.driver_mode = -5;
    qm_energy(a);
    return tau;
  };
  const Vec full = reference_export(static_cast<long long>(scf.tau.size()));
  const Vec corner = reference_export(21 * 22 / 2);
  int compared = 0;
  for_each_quadruple(n, [&](int a, int b, int x, int y, std::size_t at) {
    if (a < nb) {
      EXPECT_EQ(corner[at], full[at]);
    }
    const int A = atom_of(a);
    if (atom_of(b) == A && atom_of(x) == A && atom_of(y) == A) return;
    EXPECT_NEAR(full[at], scf.tau[at], 1e-14) << a << b << x << y;
    if (a >= nb && full[at] != 0.0) ++compared;
  });
  EXPECT_GT(compared, 100);
}

TEST_F(QmDiisScf, RotationAndAtomOrderInvariance) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const ScfRun base = run(q, ScfInput{});
  ASSERT_EQ(base.status, 0);
  const double ax[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3}, c = std::cos(1.1), s = std::sin(1.1);
  ScfInput rotated;
  for (std::size_t a = 0; a < 3; ++a) {
    const double* p = &POS_WATER[3 * a];
    const double d = ax[0] * p[0] + ax[1] * p[1] + ax[2] * p[2];
    const double x[3] = {ax[1] * p[2] - ax[2] * p[1], ax[2] * p[0] - ax[0] * p[2], ax[0] * p[1] - ax[1] * p[0]};
    for (int k = 0; k < 3; ++k) rotated.pos[3 * a + k] = c * p[k] + s * x[k] + (1 - c) * d * ax[k] + 0.4 * k;
  }
  const ScfRun r = run(q, rotated);
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.energy, base.energy, 1e-9);
  // Hydrogens first, oxygen last.
  ScfInput permuted;
  permuted.pos.clear();
  permuted.z.clear();
  for (int a : {2, 1, 0}) {
    permuted.z.push_back(Z_WATER[static_cast<std::size_t>(a)]);
    for (int k = 0; k < 3; ++k) permuted.pos.push_back(POS_WATER[3 * static_cast<std::size_t>(a) + k]);
  }
  const ScfRun p = run(q, permuted);
  EXPECT_EQ(p.status, 0);
  EXPECT_NEAR(p.energy, base.energy, 1e-9);
}

TEST_F(QmDiisScf, OpenShells) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  ScfInput open;
  open.closed = 0;
  const ScfRun closed = run(q, ScfInput{}), two = run(q, open);
  EXPECT_NEAR(two.energy, closed.energy, 1e-10);
  for (int i = 0; i < 21; ++i) EXPECT_NEAR(two.density[21 + static_cast<std::size_t>(i)], two.density[static_cast<std::size_t>(i)], 1e-10);
  // The OH radical: 4 alpha and 3 beta electrons on one set of orbitals.
  ScfInput oh;
  oh.z = {8, 1};
  oh.pos = {0.0, 0.0, 0.0, 0.4, -0.3, 1.75};
  oh.mult = 2;
  oh.closed = 0;
  const ScfRun r = run(q, oh);
  ASSERT_EQ(r.status, 0);
  EXPECT_NEAR(trace(r.density, 5), 4.0, 1e-12);
  EXPECT_NEAR(trace(r.density, 5, 15), 3.0, 1e-12);
  EXPECT_LT(commutator(r.fock, r.density, 5), 1e-8);
  EXPECT_LT(commutator(r.fock, r.density, 5, 15), 1e-8);
  // An electron offset removed before smearing.
  ScfInput less;
  less.offset = 1.0;
  EXPECT_NEAR(trace(run(q, less).density, 6), 3.5, 1e-12);
}

TEST_F(QmDiisScf, HydrogenMoleculeWithIntegerOccupations) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  ScfInput h2;
  h2.z = {1, 1};
  h2.pos = {0.1, 0.2, -0.3, 0.1, 0.2, 1.1};
  h2.driver_mode = -4;
  const double occ[2] = {1.0, 0.0};
  h2.start_occupations = occ;
  const ScfRun r = run(q, h2);
  ASSERT_EQ(r.status, 0);
  // By symmetry the occupied orbital is (1, 1)/sqrt 2 and F is H plus equal
  // one-centre shifts; the delta density has only the cross element, which
  // no stored tensor element pairs with itself: E = E0 + 2 (H11 + H12).
  double E0 = 0;
  Vec H(3);
  qm_reference_energy(&E0, h2.pos.data(), h2.z.data(), q, 2, 0);
  qm_build_1e_first(H.data(), h2.pos.data(), h2.z.data(), q, 2, 0);
  ASSERT_LT(H[1], 0.0);
  EXPECT_NEAR(r.energy, E0 + 2.0 * (H[0] + H[1]), 1e-12);
  EXPECT_NEAR(r.density[1], 0.5, 1e-12);
}

TEST_F(QmDiisScf, IterationLimitZeroAndTheHistory) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const test::ChildResult c = test::run_in_child([&] {
    ScfInput in;
    in.driver_mode = -4;
    in.iterate = 0;
    in.print = 1;
    const double occ[6] = {1, 1, 1, 1, 0, 0};
    in.start_occupations = occ;
    run(q, in);
  });
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_NE(c.out.find(" it= 0:"), std::string::npos) << c.out;
  EXPECT_EQ(c.out.find(" it= 1"), std::string::npos) << c.out;
  const int slots[8] = {0, 1, 2, 3, 4, 0, 1, 2};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(qm_diis_slot(k, 5), slots[k]) << k;
}

TEST_F(QmDiisScf, Refusals) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  ScfInput no_occ;
  no_occ.driver_mode = -4;
  ScfInput no_iter;
  no_iter.iterate = 0;
  ScfInput grad;
  grad.gradient = true;
  ScfInput odd_length;
  odd_length.tau_len = 100;
  ScfInput two_set;
  two_set.driver_mode = 0;
  struct Case {
    ScfInput in;
    const char* message;
  };
  const Case cases[] = {
      {no_occ, "needs smeared occupations"},
      {no_iter, "needs start occupations"},
      {grad, "the DIIS SCF (a driver mode of model 1) gives no nuclear gradient"},
      {odd_length, "a two-centre tensor export of 100 values: 231 over both function sets or 231 over the first"},
      {two_set, "the two-centre tensor export comes from model 1, its DIIS mode and the reference-energy mode"},
  };
  const qmdata_rec* model2 = test::qm_section_set(test::qm_ho_models().model2);
  for (const Case& c : cases) {
    const test::ChildResult r =
        test::run_in_child([&] { run(c.in.driver_mode == 0 ? model2 : q, c.in); });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

TEST_F(QmDiisScf, ConvergedStartAndSelfConsistentStart) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  // The converged orbitals of water and their smeared occupations
  // (f_k = C_k^T D_alpha C_k), rebuilt once without iterations: the same
  // energy and a Fock matrix that no longer changes.
  ScfInput first;
  const ScfRun done = run(q, first);
  ASSERT_EQ(done.status, 0);
  const int n = 6;
  Vec occ(n, 0.0);
  double electrons = 0;
  for (int k = 0; k < n; ++k) {
    const double* c = done.orbitals.data() + static_cast<std::size_t>(k) * n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) occ[static_cast<std::size_t>(k)] += c[i] * done.density[static_cast<std::size_t>(pk(i, j))] * c[j];
    electrons += 2.0 * occ[static_cast<std::size_t>(k)];
  }
  ASSERT_NEAR(electrons, 8.0, 1e-10);
  ASSERT_GT(occ[4], 1e-6);  // the smearing reaches the lowest empty level
  first.start_occupations = occ.data();
  ScfInput again = first;
  again.iterate = 0;
  again.print = 1;
  again.start_orbitals = done.orbitals.data();
  ScfRun rebuilt;
  const test::ChildResult c = test::run_in_child([&] {
    rebuilt = run(q, again);
    double change = 0;
    for (std::size_t k = 0; k < done.fock.size(); ++k) change = std::max(change, std::fabs(rebuilt.fock[k] - done.fock[k]));
    std::printf("E=%.14f dF=%.3e\n", rebuilt.energy, change);
  });
  ASSERT_EQ(c.status, 0) << c.out;
  std::smatch m;
  EXPECT_NE(c.out.find(" it= 0:"), std::string::npos) << c.out;
  EXPECT_EQ(c.out.find(" it= 1"), std::string::npos) << c.out;
  ASSERT_TRUE(std::regex_search(c.out, m, std::regex("\nE=(-?[0-9.]+) dF=([-+.e0-9]+)\n"))) << c.out;
  EXPECT_NEAR(std::stod(m[1].str()), done.energy, 1e-10);
  EXPECT_LT(std::stod(m[2].str()), 1e-8);
  // One H atom (a doublet: its electron in the alpha s function) holds its
  // reference density: no two-electron term, the first build is already self-consistent,
  // and the second pass confirms it.
  const test::ChildResult h = test::run_in_child([&] {
    ScfInput atom;
    atom.z = {1};
    atom.pos = {0.0, 0.0, 0.0};
    atom.mult = 2;
    atom.closed = 0;
    atom.print = 1;
    const ScfRun r = run(q, atom);
    std::printf("status=%d\n", r.status);
  });
  ASSERT_EQ(h.status, 0) << h.out;
  const std::size_t zero = h.out.find(" it= 0:"), one = h.out.find(" it= 1*");
  EXPECT_NE(zero, std::string::npos) << h.out;
  EXPECT_NE(one, std::string::npos) << h.out;
  EXPECT_LT(zero, one);
  EXPECT_EQ(h.out.find(" it= 2"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("status=0\n"), std::string::npos) << h.out;
}

TEST_F(QmDiisScf, SaveFileRebuildsTheEnergyInOnePass) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  // Water with smeared occupations, converged.
  const int n = 6;
  ScfInput first;
  ScfRun done;
  Vec energies(2 * static_cast<std::size_t>(n));
  {
    done.fock.assign(21, 0.0);
    done.orbitals.assign(2 * static_cast<std::size_t>(n) * n, 0.0);
    qmctrl_rec ctrl;
    qm_scf_option_defaults(&ctrl);
    ctrl.convergence[0] = 1e-10;
    qm_energy_args a;
    a.energy = &done.energy;
    a.status = &done.status;
    a.fock_out = done.fock.data();
    a.fock_out_len = 21;
    a.orbital_energies = energies.data();
    a.orbitals_out = done.orbitals.data();
    a.coords = first.pos.data();
    a.z = first.z.data();
    a.q = q;
    a.ctrl = &ctrl;
    a.natoms = 3;
    a.driver_mode = 1;
    qm_energy(a);
  }
  ASSERT_EQ(done.status, 0);
  // The orbital energies are those of the final orbitals: C_k^T F C_k.
  for (int k = 0; k < n; ++k) {
    const double* c = done.orbitals.data() + static_cast<std::size_t>(k) * n;
    double e = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) e += c[i] * done.fock[static_cast<std::size_t>(pk(i, j))] * c[j];
    EXPECT_NEAR(energies[static_cast<std::size_t>(k)], e, 1e-8) << k;
  }
  // Through the binary save file of the QM entry and back.
  const std::string path = test::make_temp_dir() + "/water.orb";
  rec_write_as(rec::Ca, done.orbitals.data(), n * n);
  rec_write_as(rec::ea, energies.data(), n);
  out_write_orbitals(path.c_str(), rec::Ca.text, rec::Ca.text, rec::ea.text, rec::ea.text, n);
  const Vec zeros(static_cast<std::size_t>(n) * n, 0.0);
  rec_write_as(rec::Ca, zeros.data(), n * n);
  rec_write_as(rec::ea, zeros.data(), n);
  ASSERT_EQ(scf_guess_read_vectors(path.c_str(), rec::Ca, rec::Ca, rec::ea, rec::ea, record_name<int>{},
                                   record_name<int>{}, n),
            0);
  Vec start(static_cast<std::size_t>(n) * n), saved_e(static_cast<std::size_t>(n));
  rec_read_as(rec::Ca, start.data(), n * n);
  rec_read_as(rec::ea, saved_e.data(), n);
  EXPECT_EQ(start, Vec(done.orbitals.begin(), done.orbitals.begin() + n * n));
  EXPECT_EQ(saved_e, Vec(energies.begin(), energies.begin() + n));
  // The saved orbitals with the occupations smeared over the saved
  // energies (4 pairs, width 0.25), built once: the converged energy and a
  // Fock matrix that no longer changes, from one pass.
  Vec occ(static_cast<std::size_t>(n));
  spf_fermi_occupations(occ.data(), saved_e.data(), n, 2, 0.25, 4.0);
  ScfInput again = first;
  again.start_orbitals = start.data();
  again.start_occupations = occ.data();
  again.iterate = 0;
  again.print = 1;
  const test::ChildResult c = test::run_in_child([&] {
    const ScfRun r = run(q, again);
    double change = 0;
    for (std::size_t k = 0; k < done.fock.size(); ++k) change = std::max(change, std::fabs(r.fock[k] - done.fock[k]));
    std::printf("E=%.14f dF=%.3e\n", r.energy, change);
  });
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_NE(c.out.find(" it= 0:"), std::string::npos) << c.out;
  EXPECT_EQ(c.out.find(" it= 1"), std::string::npos) << c.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(c.out, m, std::regex("\nE=(-?[0-9.]+) dF=([-+.e0-9]+)\n"))) << c.out;
  EXPECT_NEAR(std::stod(m[1].str()), done.energy, 1e-10);
  EXPECT_LT(std::stod(m[2].str()), 1e-8);
}

} // namespace
}  // namespace qm_diis_scf_test
} // namespace talvero
