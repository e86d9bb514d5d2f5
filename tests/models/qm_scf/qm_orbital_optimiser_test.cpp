// The orbital optimiser's two-set storage (the pair matrix and the
// second-order mixing of a secondary set, plain and normalised) on water
// with the model terms of a synthetic set and a synthetic secondary set
// (cross tensor, mixed core block and levels): it converges, and the
// converged orbitals are stationary (central differences of the energy
// along orbital rotations) in the closed-shell, restricted open-shell and
// unrestricted forms; with a vanishing coupling the mixing adds nothing.
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_orbital_optimiser.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "qm_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace qm_orbital_optimiser_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {8, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
// The primary set has 4 + 1 + 1 = 6 functions and the secondary set 2 + 1 + 1 = 4; NP = 6 * 7 / 2
// = 21 is the length of a packed lower triangle over the primary set. The literal lists in TwoSet
// depend on these sizes.
constexpr int N = 3, NB = 6, NS = 4, NP = 21;

// Holds the optimiser's inputs at one geometry. A copy owns its vectors and shares only q, so a
// test can displace the tensors of a copy without touching the original.
struct TwoSet {
  const qmdata_rec* q;
  std::vector<int> s = std::vector<int>(2 * N + 1);
  Vec D0 = Vec(NB), H = Vec(NP), w = Vec(NP, 0.0), tensor, onecentre, cubic, cross, Hps, levels;
  // The shell sizes 1 + 3 + 1 + 1 cover the six primary functions; a zero ends the list.
  std::vector<int> shells = {1, 3, 1, 1, 0};
  TwoSet() {
    q = test::qm_section_set(test::qm_section_with(
        "r0 1 3.2", "r0 1 3.2\nag6 1 0 3.0 2.5\nag6 8 0 2.5 3.0\nag6 8 1 -2.0 2.8",
        test::qm_section_with("m 1 0 0 0", "m 2 K 0 0 0", test::QM_HO_SCF_SECTION)));
    qm_function_layout l;
    // The layout writes its offsets straight into s, so the tensor sizes and the secondary offsets
    // below depend on the next call having run.
    l.off1 = s.data();
    qm_function_offsets(l, Z.data(), q, N);
    // Secondary functions (synthetic): two on O, one on each H.
    const int ns[N] = {2, 1, 1};
    // The secondary ranges continue from s[N] = 6, so s ends up as 0 4 5 6 8 9 10.
    for (int a = 0; a < N; ++a) s[N + a + 1] = s[N + a] + ns[a];
    qm_reference_occupations(D0.data(), Z.data(), q, N);
    qm_build_1e_first(H.data(), POS.data(), Z.data(), q, N, 0);
    qm_pair_coupling_matrix(w.data(), POS.data(), Z.data(), q, N);
    std::int64_t t1 = 0, t2 = 0, o1 = 0, o2 = 0, c3 = 0;
    qm_block_tensor_sizes(&t1, &t2, s.data(), N, 2);
    tensor.assign(static_cast<std::size_t>(t1), 0.0);
    qm_build_block_tensor(tensor.data(), POS.data(), Z.data(), q, N, 1);
    qm_onecentre_tensor_sizes(&o1, &o2, s.data(), N);
    onecentre.assign(static_cast<std::size_t>(o1), 0.0);
    qm_onecentre_tensors_first(onecentre.data(), POS.data(), Z.data(), q, N);
    qm_cubic_tensor_size(&c3, s.data(), N);
    cubic.assign(static_cast<std::size_t>(c3), 0.0);
    qm_cubic_tensors(cubic.data(), POS.data(), Z.data(), q, N);
    // The cross tensor's size follows from both halves of s, so s must be complete here. The fixed
    // seeds make every run use the same numbers, and the factors 0.05 and 0.15 keep the synthetic
    // coupling small.
    cross = test::random_vec(static_cast<std::size_t>(qm_cross_tensor_size(s.data(), N)), 161u);
    for (double& x : cross) x *= 0.05;
    Hps = test::random_vec(NB * NS, 162u);
    for (double& x : Hps) x *= 0.15;
    // Six primary levels, then four secondary ones. Each secondary level lies above the primary
    // ones; the smallest gap is 0.6 - (-0.5) = 1.1.
    levels = {-1.2, -0.7, -0.65, -0.6, -0.5, -0.5, 0.6, 0.8, 0.9, 0.9};
  }
};

// Owns the buffers that the optimiser fills through pointers. The status starts at -1 so that a
// run which never sets it cannot pass for a converged one.
struct Result {
  double energy = 0;
  int status = -1;
  Vec C, e, products, pair_weights, mixed_products;
};

// Runs the optimiser on t from the given orbitals, or from those of the core matrix if start is
// null. With outer = 0 it takes no step and returns the energy at the starting orbitals, which is
// how the tests get their difference quotients. scale multiplies the mixed core block and the
// cross tensor together.
Result optimise(const TwoSet& t, int na, int nb, int restricted, int normalised, const Vec* start, int outer = 64,
                double scale = 1.0, int inner = 12, int print = 0, int storage = -1) {
  Result r;
  r.products.assign(t.tensor.size(), 0.0);
  r.pair_weights.assign(NP, 0.0);
  r.mixed_products.assign(t.cross.size(), 0.0);
  // Restricted runs have one orbital set; unrestricted runs have two, stored one after the other
  // with NB * NB elements each.
  const int sets = restricted ? 1 : 2;
  r.C.assign(sets * NB * NB, 0.0);
  r.e.assign(sets * NB, 0.0);
  if (start) {
    r.C = *start;
  } else {
    // The diagonalisation works on a copy, so the core matrix passed to the optimiser below is the
    // unmodified one.
    Vec h = t.H;
    eig_jacobi(h.data(), r.C.data(), r.e.data(), NB, 0);
    // Both spins start from the same orbitals; they can only separate through their different
    // occupations.
    if (sets == 2) std::copy(r.C.begin(), r.C.begin() + NB * NB, r.C.begin() + NB * NB);
  }
  Vec F(NP), f(NP), h(NP), m(NP), Hps = t.Hps;
  for (double& x : Hps) x *= scale;
  Vec cross = t.cross;
  for (double& x : cross) x *= scale;
  qm_optimiser_args a;
  a.f0 = 0.05;
  a.exchange_scale = 1.0;
  a.tolerance = 1e-11;
  // The argument struct holds bare pointers into r, t and the local vectors, so all of these have
  // to outlive the call and must not be resized before it.
  a.energy = &r.energy;
  a.orbitals = r.C.data();
  a.orbital_energies = r.e.data();
  a.F = F.data();
  a.f = f.data();
  a.h = h.data();
  a.m = m.data();
  a.core = t.H.data();
  a.coulomb = t.tensor.data();
  a.onecentre = t.onecentre.data();
  a.cubic = t.cubic.data();
  a.reference = t.D0.data();
  a.pattern = t.s.data();
  a.core_mixed = Hps.data();
  a.cross = cross.data();
  a.pair = t.w.data();
  a.levels = t.levels.data();
  a.shells = t.shells.data();
  a.status = &r.status;
  a.na = na;
  a.nb = nb;
  a.n = NB;
  a.ns = NS;
  a.natoms = N;
  a.storage = storage;
  a.products = r.products.data();
  a.pair_weights = r.pair_weights.data();
  a.mixed_products = r.mixed_products.data();
  a.exchange = 1;
  a.restricted = restricted;
  a.normalised = normalised;
  a.inner = inner;
  a.outer = outer;
  a.print = print;
  qm_orbital_optimiser(a);
  return r;
}

// Mixes orbitals p and q of one set by the angle t. Orbital p is the run of NB coefficients
// starting at p * NB. Since cos² + sin² = 1, orthonormal orbitals stay orthonormal, so the energy
// at the result is that of a valid determinant.
Vec rotated(const Vec& C, std::size_t set, int p, int q, double t) {
  Vec out = C;
  double* a = out.data() + set * NB * NB + static_cast<std::size_t>(p) * NB;
  double* b = out.data() + set * NB * NB + static_cast<std::size_t>(q) * NB;
  for (int x = 0; x < NB; ++x) {
    // Both old values are read first because each new one needs the pair.
    const double u = a[x], v = b[x];
    a[x] = std::cos(t) * u - std::sin(t) * v;
    b[x] = std::cos(t) * v + std::sin(t) * u;
  }
  return out;
}

TEST(QmOrbitalOptimiser, TwoSetStorageIsStationary) {
  test::init_runtime();
  const TwoSet t;
  // The pairs join orbitals of different occupation, as mixing equally occupied ones leaves the
  // energy unchanged. With na = 4 and nb = 3 restricted, orbital 3 is singly occupied, so {3, 2}
  // is single with double, {4, 1} empty with double and {5, 3} empty with single.
  struct Case {
    int na, nb, restricted;
    std::vector<std::vector<int>> pairs;  // set, virtual-like, occupied-like
  } cases[] = {{4, 4, 1, {{0, 4, 3}, {0, 5, 0}}},
               {4, 3, 1, {{0, 3, 2}, {0, 4, 1}, {0, 5, 3}}},
               {4, 3, 0, {{0, 4, 3}, {1, 3, 2}, {1, 5, 0}}}};
  for (int normalised = 0; normalised <= 1; ++normalised)
    for (const Case& c : cases) {
      SCOPED_TRACE(normalised * 100 + c.na * 10 + c.restricted);
      const Result r = optimise(t, c.na, c.nb, c.restricted, normalised, nullptr);
      ASSERT_EQ(r.status, 0);
      const double h = 1e-3;
      for (const auto& p : c.pairs) {
        const Vec plus = rotated(r.C, p[0], p[1], p[2], h), minus = rotated(r.C, p[0], p[1], p[2], -h);
        const double ep = optimise(t, c.na, c.nb, c.restricted, normalised, &plus, 0).energy;
        const double em = optimise(t, c.na, c.nb, c.restricted, normalised, &minus, 0).energy;
        const double e0 = optimise(t, c.na, c.nb, c.restricted, normalised, &r.C, 0).energy;
        // The evaluation without steps must reproduce the converged energy; otherwise the
        // differences below would belong to another function.
        EXPECT_NEAR(e0, r.energy, 1e-12);
        EXPECT_LT(std::fabs(ep - em) / (2 * h), 1e-6);
        // A positive second difference shows a minimum along this rotation, where a zero slope
        // alone would also allow a maximum.
        EXPECT_GT(ep + em - 2 * e0, 0.0);
      }
    }
  // A vanishing coupling: the same energy with either mixing.
  const double e1 = optimise(t, 4, 4, 1, 0, nullptr, 64, 0.0).energy;
  // With scale = 0 the mixed core block and the cross tensor vanish while the pair matrix stays,
  // so the normalisation has nothing left to act on.
  const double e2 = optimise(t, 4, 4, 1, 1, nullptr, 64, 0.0).energy;
  EXPECT_NEAR(e1, e2, 1e-10);
}

// The gradient weights are the derivatives of the energy with respect to
// the tensor elements at fixed orbitals (central differences along random
// changes of the block tensor, of the pair matrix off the atom-diagonal
// blocks and of the cross tensor), closed and open shells, two-set and
// primary-set storage.
TEST(QmOrbitalOptimiser, GradientWeightsAreTensorDerivatives) {
  test::init_runtime();
  const TwoSet t;
  struct Case {
    int na, nb, restricted, storage;
  } cases[] = {{4, 4, 1, -1}, {4, 3, 1, -1}, {4, 3, 0, -1}, {4, 3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.na * 100 + c.restricted * 10 - c.storage);
    const Result r = optimise(t, c.na, c.nb, c.restricted, 1, nullptr, 64, 1.0, 12, 0, c.storage);
    ASSERT_EQ(r.status, 0);
    const double h = 1e-4;
    // Displaces one member of two copies by ±h d and returns the slope of the energy. The orbitals
    // stay at r.C because outer is 0, so only the explicit dependence on the tensor is measured.
    auto along = [&](Vec TwoSet::*member, const Vec& d) {
      TwoSet p = t, m = t;
      for (std::size_t k = 0; k < d.size(); ++k) {
        (p.*member)[k] += h * d[k];
        (m.*member)[k] -= h * d[k];
      }
      const double ep = optimise(p, c.na, c.nb, c.restricted, 1, &r.C, 0, 1.0, 12, 0, c.storage).energy;
      const double em = optimise(m, c.na, c.nb, c.restricted, 1, &r.C, 0, 1.0, 12, 0, c.storage).energy;
      return (ep - em) / (2 * h);
    };
    auto dot = [](const Vec& a, const Vec& b) {
      double s = 0;
      for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
      return s;
    };
    const Vec dt = test::random_vec(t.tensor.size(), 171u);
    EXPECT_NEAR(along(&TwoSet::tensor, dt), dot(r.products, dt), 1e-8);
    if (c.storage < 0) {
      Vec dw = test::random_vec(NP, 172u);
      // Zeroes the atom-diagonal blocks of the packed direction: the 10 elements of O and one for
      // each H, which leaves 9 of 21. Element (4, 0), at index 4 * 5 / 2 + 0 = 10, is the first
      // one kept.
      const int off[4] = {0, 4, 5, 6};
      for (int a = 0; a < N; ++a)
        for (int i = off[a]; i < off[a + 1]; ++i)
          for (int j = off[a]; j <= i; ++j) dw[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = 0.0;
      EXPECT_NEAR(along(&TwoSet::w, dw), dot(r.pair_weights, dw), 1e-8);
      const Vec dc = test::random_vec(t.cross.size(), 173u);
      EXPECT_NEAR(along(&TwoSet::cross, dc), dot(r.mixed_products, dc), 1e-8);
      // Keeps the comparison above from passing merely because both sides vanish.
      EXPECT_GT(std::fabs(dot(r.mixed_products, dc)), 1e-4);
    }
  }
}

// The iteration limits: no evaluation limit (only the energy and gradient
// at the start), one evaluation (no step: n=-1) and no trial vectors.
TEST(QmOrbitalOptimiser, IterationLimits) {
  test::init_runtime();
  const TwoSet t;
  struct Case {
    int outer, inner, status;
    const char* line;
  } cases[] = {{0, 12, 0, "  E="}, {1, 12, 1, " n=-1\n"}, {64, 0, 1, " n=0\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outer * 100 + c.inner);
    // The optimiser prints its progress with print = 1, so it runs in a child whose output can be
    // searched. r.status is the child's exit status; the optimiser's own status comes back through
    // the printed line.
    const test::ChildResult r = test::run_in_child([&] {
      const Result res = optimise(t, 4, 4, 1, 0, nullptr, c.outer, 1.0, c.inner, 1);
      std::printf("status=%d\n", res.status);
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status=" + std::to_string(c.status) + "\n"), std::string::npos) << r.out;
  }
}

} // namespace qm_orbital_optimiser_test
} // namespace talvero
