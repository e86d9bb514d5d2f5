// Stored three-centre spinor Coulomb integrals: the index record of owned
// and significant shells, and the values against the spinor form of the
// ordinary three-centre integrals of the independent reference (large
// components only); a contracted block with small components against the
// primitive couples summed element by element.
#include "integrals/coulomb_fit/coulomb3c_dirac.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace coulomb3c_dirac_test {
namespace {

class Coulomb3cDirac : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 16); }
};

shell_set_rec* set_of(const std::vector<std::pair<int, std::vector<std::array<double, 5>>>>& sh,
                      int four) {
  std::vector<shell_input_rec> in(sh.size());
  for (std::size_t k = 0; k < sh.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = sh[k].first;
    in[k].n = static_cast<int>(sh[k].second.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = sh[k].second[p][0];
      for (int m = 0; m < 4; ++m) in[k].coef[m][p] = sh[k].second[p][1 + m];
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), four);
}

TEST_F(Coulomb3cDirac, LargeSOnlyValuesAreSpinorFormsOfOrdinaryIntegrals) {
  // Orbital: atom 0 two s shells, atom 1 one; large components only.
  shell_set_rec* o0 = set_of({{0, {{1.2, 0.7, 0, 0.7, 0}, {0.4, 0.5, 0, 0.5, 0}}},
                              {0, {{0.3, 1.0, 0, 1.0, 0}}}},
                             2);
  shell_set_rec* o1 = set_of({{0, {{0.8, 1.0, 0, 1.0, 0}}}}, 2);
  // Fit: single primitives s, p, d on atom 0 and s on atom 1.
  shell_set_rec* f0 = set_of({{0, {{2.0, 1, 0, 0, 0}}}, {1, {{1.1, 1, 0, 0, 0}}},
                              {2, {{0.9, 1, 0, 0, 0}}}},
                             0);
  shell_set_rec* f1 = set_of({{0, {{1.5, 1, 0, 0, 0}}}}, 0);
  double coords[6] = {0.0, 0.0, 0.0, 0.3, -0.2, 1.4};
  const shell_set_rec* osets[2] = {o0, o1};
  const shell_set_rec* fsets[2] = {f0, f1};
  const int idx[2] = {0, 1};
  const basis_rec* orb = bas_build(2, idx, osets, coords);
  const basis_rec* fit = bas_build(2, idx, fsets, coords);
  const int owner[2] = {0, 0};
  const int partners[4] = {0, 1, 1, 0}; // full rows
  std::int64_t ic[2] = {6, 0}, bc[2] = {0, 0};
  int2e_coulomb3c_dirac(rec::test::TestVm, rec::test::TestIm, orb, fit, owner, partners, 1e-10, ic, bc);

  const int b = 3, a = 4, nfit = 1 + 3 + 5 + 1;
  std::vector<std::int32_t> index((a + 2 * b + 3 * (b + a + 2) + 5));
  rec_read(rec::test::TestIm, 0, index.data(), 4 * static_cast<std::int64_t>(index.size()));
  EXPECT_EQ(index[0], b);
  EXPECT_EQ(index[1], a);
  EXPECT_EQ(std::vector<std::int32_t>(index.begin() + 2, index.begin() + 6),
            (std::vector<std::int32_t>{0, 2, 4, 6}));
  EXPECT_EQ(index[3 + a + b], nfit);
  EXPECT_EQ(index[4 + a + b], 3); // owned shells
  // Spinor pattern of a unit scalar s-s value.
  const double one = 1.0;
  std::vector<double> pattern(8);
  int2e_spinor_blocks_from_real(pattern.data(), &one, nullptr, nullptr, nullptr, 0, 0, 1);
  const auto ref = [&](const basis_rec* bs, int shell, bool fit_side) {
    int atom = 0;
    while (bs->atom_first_shell[atom + 1] <= shell) ++atom;
    const shell_set_rec* set = bs->sets[atom];
    const int local = shell - bs->atom_first_shell[atom];
    test::RefShell r{set->shell_l[local], {}, {}, {coords[3 * atom], coords[3 * atom + 1], coords[3 * atom + 2]}};
    for (int e = 0; e < set->ne; ++e)
      if (const double c = set->c1[e * set->ns + local]; c != 0.0) {
        r.exps.push_back(fit_side ? set->exponent[e] / 2 : set->exponent[e]);
        r.coefs.push_back(c);
      }
    return r;
  };
  std::int64_t pos = 5 + a + 2 * b, vpos = 0, total = 0;
  double worst = 0.0, largest = 0.0;
  for (int own = 0; own < 3; ++own) {
    const int* e = index.data() + pos;
    pos += b + a + 2;
    const int n_o = e[0], n_f = e[b + 1];
    EXPECT_EQ(n_o, 3);
    EXPECT_EQ(n_f, a);
    const int S = 2 * n_o, F = nfit;
    std::vector<double> v(2 * 2 * S * F);
    rec_read(rec::test::TestVm, vpos, v.data(), 16 * 2 * S * F);
    vpos += 16 * 2 * S * F;
    total += 2 * S * F;
    for (int t = 0; t < n_o; ++t) {
      const int partner = e[1 + t];
      for (int Q = 0; Q < n_f; ++Q) {
        const int fq = e[b + 2 + Q];
        test::RefShell fs = ref(fit, fq, true);
        test::RefShell half{0, fs.exps, {1.0}, fs.centre};
        const auto r = test::eri_reference(ref(orb, own, false), ref(orb, partner, false), fs, half);
        const int f0q = fit->shell_first[fq], w = fit->shell_first[fq + 1] - f0q;
        for (int q = 0; q < 2; ++q)
          for (int p = 0; p < 2; ++p)
            for (int m = 0; m < w; ++m)
              for (int c = 0; c < 2; ++c) {
                const double got = v[2 * ((q * S + 2 * t + p) * F + f0q + m) + c];
                const double want = r[m] * pattern[2 * (p + 2 * q) + c];
                worst = std::max(worst, std::fabs(got - want));
                largest = std::max(largest, std::fabs(want));
              }
      }
    }
  }
  EXPECT_LT(worst, 1e-11);
  EXPECT_GT(largest, 1e-2);
  EXPECT_EQ(ic[0], total);
  EXPECT_EQ(ic[1], total);
  EXPECT_EQ(bc[1], 3 * 3 * a);
  rec_free(rec::test::TestVm);
  rec_free(rec::test::TestIm);
}

// p shells with small components: each element of the contracted block is
// the sum over primitive couples of the large and small spinor rows times
// the coefficients its own and partner spinors take by j.
TEST_F(Coulomb3cDirac, ContractedBlockWeightsEachSpinorByItsJ) {
  shell_set_rec* own = set_of({{1, {{0.9, 0.6, 0.3, 0.5, -0.2}, {0.4, 0.5, -0.4, 0.7, 0.6}}}}, 2);
  shell_set_rec* partner = set_of({{1, {{1.1, 1.0, 0.8, 0.9, 1.2}}}}, 2);
  shell_set_rec* fset = set_of({{1, {{1.3, 0.8, 0, 0, 0}, {0.6, -0.5, 0, 0, 0}}}}, 0);
  const double I[3] = {0.0, 0.1, -0.2}, A[3] = {0.5, -0.4, 0.9}, C[3] = {-0.7, 0.3, 0.4};
  prim_pair_rec* pairs = nullptr;
  int np = 0;
  gint_pairs_lblock(&pairs, &np, partner, own, A, I, 0.0, 1, 1, 2, 5);
  gint_pairexp_stl(pairs, partner, own, A, I, np, 0.0, 1, 1);
  prim_centre_rec* fits = nullptr;
  int nf = 0;
  gint_onecentre_lblock(&fits, &nf, fset, C, 1, 1);
  gint_onecentre_sph(fits, nf, fset, C, 1);
  ASSERT_EQ(np, 2);
  ASSERT_EQ(nf, 2);
  const int sub = 6 * 6 * 3;
  std::vector<double> out(2 * sub), expect(2 * sub, 0.0), ll(2 * sub), ss(2 * sub);
  gint_3c_lblock_spinor(out.data(), {pairs, fits, own, partner, fset, np, nf, 1, 1, 1}, 0.0);
  for (int k = 0; k < np; ++k)
    for (int f = 0; f < nf; ++f) {
      ASSERT_EQ(int2e_coulomb3c_dirac_prim(ll.data(), ss.data(), &fits[f], &pairs[k], 1, 1, 0.0, 1), 0);
      const int eo = pairs[k].ib, ep = pairs[k].ia;
      const double cf = fset->c1[fits[f].ia];
      for (int q = 0; q < 6; ++q)
        for (int p = 0; p < 6; ++p) {
          const bool mo = q < 2, mp = p < 2;
          const double wl = cf * (mo ? own->c1[eo] : own->c3[eo]) * (mp ? partner->c1[ep] : partner->c3[ep]);
          const double ws = cf * 0.25 * (mo ? own->c2[eo] : own->c4[eo]) *
                            (mp ? partner->c2[ep] : partner->c4[ep]);
          for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 2; ++c) {
              const int src = 2 * (i + 3 * (p + 6 * q)) + c;
              expect[2 * ((q * 6 + p) * 3 + i) + c] += wl * ll[src] + ws * ss[src];
            }
        }
    }
  double worst = 0.0, largest = 0.0;
  for (int k = 0; k < 2 * sub; ++k) {
    worst = std::max(worst, std::fabs(out[k] - expect[k]));
    largest = std::max(largest, std::fabs(expect[k]));
  }
  EXPECT_LT(worst, 1e-13 * largest);
  EXPECT_GT(largest, 1e-2);
  // An empty pair list leaves the block zero.
  std::fill(out.begin(), out.end(), 7.0);
  gint_3c_lblock_spinor(out.data(), {pairs, fits, own, partner, fset, 0, nf, 1, 1, 1}, 0.0);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

// An atom owned elsewhere gets no index entries; a partner row ended early
// limits the significant orbital shells to the listed partners; a
// threshold above every value keeps entries with no shells and no values.
TEST_F(Coulomb3cDirac, OwnersPartnerListsAndEmptyEntries) {
  shell_set_rec* o0 = set_of({{0, {{1.2, 0.7, 0.2, 0.7, 0.2}}}, {1, {{0.8, 0.6, 0.3, 0.5, 0.4}}}}, 2);
  shell_set_rec* f0 = set_of({{0, {{2.0, 1, 0, 0, 0}}}, {1, {{1.1, 1, 0, 0, 0}}}}, 0);
  double coords[6] = {0.0, 0.0, 0.0, 0.3, -0.2, 1.4};
  const shell_set_rec* osets[1] = {o0};
  const shell_set_rec* fsets[1] = {f0};
  const int idx[2] = {0, 0};
  const basis_rec* orb = bas_build(2, idx, osets, coords);
  const basis_rec* fit = bas_build(2, idx, fsets, coords);
  const int b = 4, a = 4;
  for (const double thr : {1e-10, 1e6}) {
    const int owner[2] = {0, -1};
    const int partners[4] = {1, -1, 0, 1};
    std::int64_t ic[2] = {4, 0}, bc[2] = {0, 0};
    int2e_coulomb3c_dirac(rec::test::TestVm, rec::test::TestIm, orb, fit, owner, partners, thr, ic, bc);
    std::vector<std::int32_t> index(a + 2 * b + 2 * (b + a + 2) + 5);
    rec_read(rec::test::TestIm, 0, index.data(), 4 * static_cast<std::int64_t>(index.size()));
    EXPECT_EQ(index[4 + a + b], 2); // g: the two shells of atom 0
    const int* e = index.data() + 5 + a + 2 * b;
    for (int own = 0; own < 2; ++own, e += b + a + 2) {
      if (thr > 1.0) {
        EXPECT_EQ(e[0], 0);
        EXPECT_EQ(e[b + 1], 0);
      } else {
        EXPECT_EQ(e[0], 2); // the shells of atom 1 only
        EXPECT_EQ(e[1], 2);
        EXPECT_EQ(e[2], 3);
        EXPECT_EQ(e[b + 1], a);
      }
    }
    // rows of both owned shells (2 + 6) x spinors of atom 1 (8) x all fit functions (8)
    const std::int64_t expect = thr > 1.0 ? 0 : (2 + 6) * 8 * 8;
    EXPECT_EQ(ic[1], expect);
    rec_free(rec::test::TestVm);
    rec_free(rec::test::TestIm);
  }
}

} // namespace
}  // namespace coulomb3c_dirac_test
} // namespace talvero
