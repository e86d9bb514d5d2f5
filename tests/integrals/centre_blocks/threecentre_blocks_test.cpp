// Atom builders of the three-centre integrals (A B | C): the value tensor
// against the quadrature reference, the seven-component tensors against the
// values and central differences of them, the dual builder with a zero
// second coefficient set against the plain one, and the second-derivative
// sums against central differences of the gradient sums.
#include "integrals/centre_blocks/threecentre_blocks.hpp"

#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include "../coulomb_fit/fit_projection_support.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace threecentre_blocks_test {
namespace {

using i64 = std::int64_t;
using Pos = std::array<double, 3>;

enum class Kind { value, dual, grad, hess };

// Pair lists of atoms (B, A) by slot LB + 10 LA and the fit lists of C by
// L, on the memory stack until the object goes.
struct Lists {
  prim_pair_rec* pairs[100] = {};
  int pair_counts[100] = {};
  prim_centre_rec* fits[12] = {};
  int fit_counts[12] = {};
  void* mark = nullptr;
  Lists(const shell_set_rec* sa, const shell_set_rec* sb, const shell_set_rec* sc, const Pos& a,
        const Pos& b, const Pos& c, Kind kind) {
    mark = mem(nullptr, 8, 1);
    const int extra = kind == Kind::grad ? 1 : kind == Kind::hess || kind == Kind::dual ? 2 : 0;
    const int copies = kind == Kind::grad ? 7 : kind == Kind::hess ? 28 : kind == Kind::dual ? 2 : 1;
    gint_pairs_by_l(pairs, pair_counts, sb, sa, b.data(), a.data(), 0.0, extra, copies);
    if (kind == Kind::grad) gint_pairexp_by_l_grad(pairs, pair_counts, sb, sa, b.data(), a.data());
    if (kind == Kind::hess) gint_pairexp_by_l_hess(pairs, pair_counts, sb, sa, b.data(), a.data());
    if (kind == Kind::value) gint_pairexp_by_l(pairs, pair_counts, sb, sa, b.data(), a.data());
    if (kind == Kind::dual)
      for (int LA = 0; LA <= sa->lmax; ++LA)
        for (int LB = 0; LB <= sb->lmax; ++LB) {
          const int slot = LB + 10 * LA;
          if (pair_counts[slot] > 0)
            gint_pairexp_value2(pairs[slot], sb, sa, b.data(), a.data(), pair_counts[slot], 0.0,
                                LB, LA);
        }
    gint_onecentre_by_l(fits, fit_counts, sc, c.data(), 1);
    gint_onecentre_sph_by_l(fits, fit_counts, sc);
  }
  ~Lists() { mem(mark, 0, -1); }
};

struct Triple {
  FitSystem sys{{0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 2.0}, {0, 1, 1}, orbital_elements(),
                fit_elements()};
  const shell_set_rec* sa = sys.orbital->sets[0];
  const shell_set_rec* sb = sys.orbital->sets[1];
  const shell_set_rec* sc = sys.fit->sets[2];
  Pos a{0.0, 0.0, 0.0}, b{0.4, -0.3, 1.5}, c{-1.2, 0.9, 2.0};
  i64 size() const { return i64{sa->nf} * sb->nf * sc->nf; }
  std::vector<double> tensor(const Pos& pa, const Pos& pb, Kind kind) const {
    const int comps = kind == Kind::grad ? 7 : 1;
    std::vector<double> T(static_cast<std::size_t>(comps * size()));
    const Lists l(sa, sb, sc, pa, pb, c, kind);
    if (kind == Kind::grad)
      gint_3c_atoms_block_deriv(T.data(), sc, sb, sa, l.fits, l.pairs, 0.0, l.fit_counts, l.pair_counts);
    else if (kind == Kind::dual)
      gint_3c_atoms_block_dual(T.data(), sc, sb, sa, l.fits, l.pairs, 0.0, l.fit_counts, l.pair_counts);
    else
      gint_3c_atoms_block(T.data(), sc, sb, sa, l.fits, l.pairs, 0.0, l.fit_counts, l.pair_counts);
    return T;
  }
};

TEST(ThreeCentreBlocks, ValuesSevenComponentsAndDual) {
  init_runtime(64, 4);
  const Triple s;
  const int nfA = s.sa->nf, nfB = s.sb->nf, nfC = s.sc->nf, N = s.sys.nbf();
  const int fB = s.sys.orbital->atom_first[1], fC = s.sys.fit->atom_first[2];
  const std::vector<double> ref = s.sys.reference_tensor();
  const std::vector<double> T = s.tensor(s.a, s.b, Kind::value);
  for (int x = 0; x < nfA; ++x)
    for (int y = 0; y < nfB; ++y)
      for (int z = 0; z < nfC; ++z) {
        const double r = ref[(static_cast<std::size_t>(fC + z) * N + x) * N + fB + y];
        EXPECT_NEAR(T[(i64{x} * nfB + y) * nfC + z], r, 1e-9 * (1.0 + std::fabs(r)));
      }
  // The shell sets of the fixture have no second coefficient set: the dual
  // builder gives the plain values.
  const std::vector<double> D = s.tensor(s.a, s.b, Kind::dual);
  for (i64 k = 0; k < s.size(); ++k) EXPECT_NEAR(D[k], T[k], 1e-12 * (1.0 + std::fabs(T[k])));
  // Value component and central differences (B's centre, then A's).
  const std::vector<double> G = s.tensor(s.a, s.b, Kind::grad);
  for (i64 k = 0; k < s.size(); ++k) EXPECT_NEAR(G[k], T[k], 1e-12 * (1.0 + std::fabs(T[k])));
  const double h = 1e-4;
  for (int comp = 1; comp < 7; ++comp) {
    Pos a1 = s.a, a2 = s.a, b1 = s.b, b2 = s.b;
    const int axis = (comp - 1) % 3;
    if (comp <= 3) {
      b1[axis] += h;
      b2[axis] -= h;
    } else {
      a1[axis] += h;
      a2[axis] -= h;
    }
    const std::vector<double> Tp = s.tensor(a1, b1, Kind::value), Tm = s.tensor(a2, b2, Kind::value);
    for (i64 k = 0; k < s.size(); ++k) {
      const double fd = (Tp[k] - Tm[k]) / (2 * h);
      EXPECT_NEAR(G[comp * s.size() + k], fd, 1e-6 * (1.0 + std::fabs(fd))) << comp << " " << k;
    }
  }
}

// Second-derivative sums against differences of the gradient sums: with
// respect to B_x, the BB xx sum (0) and the mixed sums d2/(dA_u dB_x) (12 + 3u).
TEST(ThreeCentreBlocks, HessianSumsMatchGradientDifferences) {
  init_runtime(64, 4);
  const Triple s;
  const std::vector<double> Dens = random_vec(s.size(), 81);
  auto grad = [&](const Pos& pb) {
    const Lists l(s.sa, s.sb, s.sc, s.a, pb, s.c, Kind::grad);
    std::array<double, 6> g{};
    gint_3c_atoms_grad(Dens.data(), g.data(), s.sc, s.sb, s.sa, l.fits, l.pairs, 0.0, l.fit_counts,
                       l.pair_counts);
    return g;
  };
  std::array<double, 21> hs{};
  {
    const Lists l(s.sa, s.sb, s.sc, s.a, s.b, s.c, Kind::hess);
    gint_3c_atoms_hess(Dens.data(), hs.data(), s.sc, s.sb, s.sa, l.fits, l.pairs, 0.0,
                       l.fit_counts, l.pair_counts);
  }
  const double h = 1e-4;
  Pos bp = s.b, bm = s.b;
  bp[0] += h;
  bm[0] -= h;
  const std::array<double, 6> gp = grad(bp), gm = grad(bm);
  const double bbxx = (gp[0] - gm[0]) / (2 * h);
  EXPECT_NEAR(hs[0], bbxx, 1e-5 * (1.0 + std::fabs(bbxx)));
  for (int u = 0; u < 3; ++u) {
    const double mixed = (gp[3 + u] - gm[3 + u]) / (2 * h);
    EXPECT_NEAR(hs[12 + 3 * u], mixed, 1e-5 * (1.0 + std::fabs(mixed))) << u;
  }
}

} // namespace
}  // namespace threecentre_blocks_test
} // namespace talvero::test
