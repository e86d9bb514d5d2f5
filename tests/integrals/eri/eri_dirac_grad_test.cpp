// Gradient of the stored spinor two-electron integrals: the back-transform of
// the spinor blocks is the adjoint of the forward transform, and the
// gradient of a density record equals central differences of the stored
// integrals traced with the same density, with no net force.
#include "integrals/eri/eri_dirac.hpp"
#include "integrals/eri/eri_dirac_blocks.hpp"

#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace eri_dirac_grad_test {
namespace {

using i64 = std::int64_t;

class EriDiracGrad : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 16); }
};

// Sum of out_k x_k against Re sum conj(Y) T(x) for random real blocks x and a
// random complex Y, over angular momenta and the scalar-only variants.
TEST_F(EriDiracGrad, BackTransformIsTheAdjointOfTheSpinorTransform) {
  struct Case {
    int l1, l2, l3, l4;
    bool bra_spin, ket_spin; // (l3, l4) groups, (l1, l2) slots
  };
  const Case cases[] = {{0, 0, 0, 0, true, true}, {1, 0, 0, 1, true, true},
                        {1, 2, 1, 0, true, false}, {0, 1, 2, 1, false, true},
                        {2, 1, 1, 1, false, false}, {1, 1, 2, 2, true, true}};
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case& c : cases) {
    const i64 n12 = (2 * c.l1 + 1) * (2 * c.l2 + 1), n34 = (2 * c.l3 + 1) * (2 * c.l4 + 1);
    const i64 blk = n12 * n34, nout = 2 * 16 * n12 * n34;
    std::vector<double> x(16 * blk), y(2 * nout), tx(2 * nout), back(16 * blk, 0.0);
    for (double& v : x) v = u(gen);
    for (double& v : y) v = u(gen);
    const double* in[16] = {};
    double* out[16] = {};
    for (int g = 0; g < (c.bra_spin ? 4 : 1); ++g)
      for (int s = 0; s < (c.ket_spin ? 4 : 1); ++s) {
        in[4 * g + s] = x.data() + (4 * g + s) * blk;
        out[4 * g + s] = back.data() + (4 * g + s) * blk;
      }
    int2e_spinor_eri_transform(tx.data(), in, c.l1, c.l2, c.l3, c.l4);
    mat_spinor_block_adjoint(y.data(), out, c.l1, c.l2, c.l3, c.l4);
    double lhs = 0.0, rhs = 0.0, scale = 0.0;
    for (int k = 0; k < 16; ++k) {
      if (in[k] == nullptr) continue;
      // transform blocks: (l1 l2) pair fastest; back blocks: (l3 l4) slow.
      for (i64 e = 0; e < blk; ++e) lhs += back[k * blk + e] * x[k * blk + e];
    }
    for (i64 m = 0; m < nout; ++m) {
      rhs += y[2 * m] * tx[2 * m] + y[2 * m + 1] * tx[2 * m + 1];
      scale += std::fabs(y[2 * m] * tx[2 * m]) + std::fabs(y[2 * m + 1] * tx[2 * m + 1]);
    }
    EXPECT_NEAR(lhs, rhs, 1e-12 * scale) << c.l1 << c.l2 << c.l3 << c.l4;
  }
}

shell_set_rec* spinor_set(const std::vector<std::pair<int, std::vector<std::array<double, 5>>>>& sh) {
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
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

struct Item {
  std::int32_t h[4];
  i64 offset, n; // byte offset of the values, complex values
};

std::vector<Item> items_of(const char* name) {
  i64 counts[2];
  rec_read(name, 0, counts, 16);
  std::int32_t sizes[2];
  rec_read(name, 16, sizes, 8);
  std::vector<std::int32_t> first(sizes[1] + 1);
  rec_read(name, 24, first.data(), 4 * (i64{sizes[1]} + 1));
  i64 pos = 24 + 4 * (i64{sizes[1]} + 1);
  std::vector<Item> out;
  for (i64 k = 0; k < counts[0]; ++k) {
    Item it{};
    rec_read(name, pos, it.h, 16);
    it.n = 2;
    for (int x : it.h) it.n *= first[x + 1] - first[x];
    it.offset = pos + 16;
    pos = it.offset + 16 * it.n;
    out.push_back(it);
  }
  return out;
}

// The density element m of the item with header h (complex), the same at
// every geometry.
std::array<double, 2> density_of(const std::int32_t* h, i64 m) {
  const double t = 1.0 + h[0] + 3.0 * h[1] + 7.0 * h[2] + 13.0 * h[3];
  return {std::sin(0.37 * t + 0.61 * m), std::cos(0.53 * t - 0.29 * m)};
}

// Re sum D I over the items of a record (the stored, weighted values).
double traced(const char* name) {
  double sum = 0.0;
  for (const Item& it : items_of(name)) {
    std::vector<double> v(2 * it.n);
    rec_read(name, it.offset, v.data(), 16 * it.n);
    for (i64 m = 0; m < it.n; ++m) {
      const auto d = density_of(it.h, m);
      sum += d[0] * v[2 * m] - d[1] * v[2 * m + 1];
    }
  }
  return sum;
}

void store(const char* name, const basis_rec* basis, int nblocks) {
  std::vector<int> owner(nblocks * (nblocks + 1) / 2, 0);
  std::int64_t ic[2] = {1, 0}, bc[2] = {1, 0};
  int2e_eri_dirac(name, basis, owner.data(), ic, bc, 1e-14, 1e-16);
}

struct GradCase {
  std::vector<const shell_set_rec*> sets;
  std::vector<double> coords;
  int nblocks;
  bool long_record; // longer than one staging buffer
};

// The gradient of a density record against central differences of the
// stored integrals traced with the same density, and no net force.
void check_against_differences(const GradCase& c) {
  const int natom = static_cast<int>(c.sets.size()), n3 = 3 * natom;
  std::vector<int> idx(static_cast<std::size_t>(natom));
  for (int a = 0; a < natom; ++a) idx[a] = a;
  const char* kRecord = "TestSpinorEriGrad";
  const char* kShifted = "TestSpinorEriShift";
  std::vector<double> at = c.coords;
  const basis_rec* basis = bas_build(natom, idx.data(), c.sets.data(), at.data());
  store(kRecord, basis, c.nblocks);
  const std::vector<Item> items = items_of(kRecord);
  i64 units = 0;
  for (const Item& it : items) units += 1 + it.n;
  if (c.long_record) {
    ASSERT_GT(units, 32768); // items straddle a refill
  }
  for (const Item& it : items) {
    std::vector<double> v(2 * it.n);
    for (i64 m = 0; m < it.n; ++m) {
      const auto d = density_of(it.h, m);
      v[2 * m] = d[0];
      v[2 * m + 1] = d[1];
    }
    rec_write(kRecord, it.offset, v.data(), 16 * it.n);
  }
  std::vector<double> grad(static_cast<std::size_t>(n3), 0.25);
  int2e_eri_dirac_grad(kRecord, basis, grad.data(), 1e-14);
  double net[3] = {0.0, 0.0, 0.0}, size = 0.0;
  for (int k = 0; k < n3; ++k) {
    grad[k] -= 0.25;
    net[k % 3] += grad[k];
    size = std::max(size, std::fabs(grad[k]));
  }
  ASSERT_GT(size, 1e-3);
  for (double n : net) EXPECT_NEAR(n, 0.0, 1e-10 * size);
  const double h = 1e-4;
  for (int k = 0; k < n3; ++k) {
    double f[2];
    for (int sgn = 0; sgn < 2; ++sgn) {
      std::vector<double> moved = c.coords;
      moved[k] += sgn == 0 ? h : -h;
      const basis_rec* b = bas_build(natom, idx.data(), c.sets.data(), moved.data());
      store(kShifted, b, c.nblocks);
      ASSERT_EQ(items_of(kShifted).size(), items.size());
      f[sgn] = traced(kShifted);
      rec_free(kShifted);
    }
    EXPECT_NEAR(grad[k], (f[0] - f[1]) / (2 * h), 1e-7 * std::max(1.0, size)) << "coordinate "
                                                                               << k;
  }
  rec_free(kRecord);
}

// Three atoms with s and p shells and small components (the record is longer
// than one staging buffer, consecutive block quartets share bra or ket
// blocks); and an atom with four uncontracted p shells, more than one run
// of the (p p|p p) block quartet holds at once, so its items are regrouped
// run by run.
TEST_F(EriDiracGrad, GradientMatchesDifferencesOfTracedIntegrals) {
  shell_set_rec* s0 = spinor_set({{0, {{1.1, 0.6, 0.3, 0.6, 0.3}}},
                                  {1, {{0.9, 0.7, 0.2, 0.5, -0.4}, {0.3, 0.4, 0.6, 0.3, 0.1}}}});
  shell_set_rec* s1 = spinor_set({{1, {{0.7, 1.0, 0.5, 0.8, 0.9}}}});
  shell_set_rec* s2 = spinor_set({{1, {{0.5, 0.8, -0.6, 0.7, 0.4}}}});
  shell_set_rec* p4 = spinor_set({{1, {{2.0, 1.0, 1.0, 1.0, 1.0}}},
                                  {1, {{0.9, 1.0, 0.8, 1.0, 0.8}}},
                                  {1, {{0.4, 1.0, 1.0, 0.7, 1.0}}},
                                  {1, {{0.18, 1.0, 0.6, 1.0, 0.5}}}});
  shell_set_rec* s3 = spinor_set({{0, {{0.8, 1.0, 0.7, 1.0, 0.7}}}});
  ASSERT_LT(eri_dirac_shell_run(4 * 6 * 6 * 6 * 6), 4);
  const GradCase cases[] = {
      // blocks (0, s), (0, p), (1, s: none), (1, p), (2, s: none), (2, p)
      {{s0, s1, s2}, {0.0, 0.0, 0.0, 0.4, -0.3, 1.3, -0.9, 0.5, 0.2}, 6, true},
      // blocks (0, s: none), (0, p), (1, s)
      {{p4, s3}, {0.1, -0.2, 0.0, 0.5, 0.7, 1.1}, 3, false}};
  for (const GradCase& c : cases) check_against_differences(c);
}

// A record without items (nothing owned) leaves the gradient as it was.
TEST_F(EriDiracGrad, EmptyRecordLeavesTheGradientUnchanged) {
  shell_set_rec* s0 = spinor_set({{1, {{0.9, 0.7, 0.2, 0.5, -0.4}}}});
  const shell_set_rec* sets[1] = {s0};
  const int idx[2] = {0, 0};
  double coords[6] = {0.0, 0.0, 0.0, 0.4, -0.3, 1.3};
  const basis_rec* basis = bas_build(2, idx, sets, coords);
  // Blocks (0, s: none), (0, p), (1, s: none), (1, p): 10 packed pairs.
  std::vector<int> owner(10, -1);
  std::int64_t ic[2] = {0, 0}, bc[2] = {0, 0};
  int2e_eri_dirac("TestSpinorEriEmpty", basis, owner.data(), ic, bc, 1e-12, 1e-14);
  EXPECT_EQ(bc[1], 0);
  std::vector<double> grad = {1, 2, 3, 4, 5, 6};
  int2e_eri_dirac_grad(rec::test::TestSpinorEriEmpty, basis, grad.data(), 1e-12);
  EXPECT_EQ(grad, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  rec_free(rec::test::TestSpinorEriEmpty);
}

} // namespace
}  // namespace eri_dirac_grad_test
} // namespace talvero
