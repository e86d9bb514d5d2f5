// The three-space kernels of the model CC02 on random blocks (one core, two
// occupied, three virtual orbitals): zero steps and zero multipliers add
// nothing and the additions are linear in them; at T = 0 the right-hand
// side is twice the Fock couplings of the reference (formed in the test
// from the blocks) and a quarter of the exchange block, and the residuals
// are the Fock block and the exchange block; with zero inputs the density
// blocks gain exactly the reference part.
#include "correlation/incore_kernels/three_space.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace three_space_test {

using Vec = std::vector<double>;
// Three different sizes, so a mix-up of two spaces changes a stride or a block length: "cooo" has
// 8 elements, "ovvv" 54.
constexpr int kNc = 1, kNo = 2, kNv = 3;

// A letter other than c or o counts as virtual; nothing checks the names.
int count(char s) { return s == 'c' ? kNc : s == 'o' ? kNo : kNv; }

// Random blocks (not symmetric: every element is read as named).
struct Blocks {
  // Owns the numbers that the pointers in b refer to. A copied Blocks would still point into the
  // store of its source.
  std::vector<Vec> store;
  ick_three_space_blocks b;
  Blocks() {
    b.nc = kNc;
    b.no = kNo;
    b.nv = kNv;
    // The tables names and slots are matched by position, so an entry must be added, removed or
    // moved in both, and the count 27 kept in step. The letters of a name give the shape of its
    // block, slowest index first.
    const char* names[] = {"cc",   "co",   "cv",   "oo",   "ov",   "vv",   "cccc",
                           "ccco", "cccv", "coco", "ccoo", "cocv", "ccov", "cvcv",
                           "ccvv", "cooo", "coov", "covo", "cvov", "covv", "cvvv",
                           "oooo", "ooov", "ovov", "oovv", "ovvv", "vvvv"};
    const double** slots[] = {&b.hcc,  &b.hco,  &b.hcv,  &b.hoo,  &b.hov,  &b.hvv,  &b.cccc,
                              &b.ccco, &b.cccv, &b.coco, &b.ccoo, &b.cocv, &b.ccov, &b.cvcv,
                              &b.ccvv, &b.cooo, &b.coov, &b.covo, &b.cvov, &b.covv, &b.cvvv,
                              &b.oooo, &b.ooov, &b.ovov, &b.oovv, &b.ovvv, &b.vvvv};
    store.reserve(27);
    for (int k = 0; k < 27; ++k) {
      std::size_t size = 1;
      for (const char* c = names[k]; *c; ++c) size *= count(*c);
      // One seed per block, so blocks of equal size such as "coov" and "covo" (12 elements each)
      // hold different numbers.
      store.push_back(test::random_vec(size, 100 + k));
      *slots[k] = store.back().data();
    }
  }
};

// Amplitudes, steps, multipliers and results share this layout. The members start at zero, so a
// default Set serves as the zero input.
struct Set {
  Vec co = Vec(kNc * kNo), cv = Vec(kNc * kNv), ov = Vec(kNo * kNv),
      t2 = Vec(kNo * kNo * kNv * kNv);
};

// Uses the four seeds from seed to seed + 3; the callers stay ten apart, so no two sets share a
// seed.
Set random_set(unsigned seed, double scale) {
  Set s;
  unsigned k = seed;
  for (Vec* x : {&s.co, &s.cv, &s.ov, &s.t2}) {
    *x = test::random_vec(x->size(), k++);
    for (double& y : *x) y *= scale;
  }
  return s;
}

// Joins the parts in a fixed order, so an index in a failure message can be located: 0-1 co, 2-4
// cv, 5-10 ov, 11-46 t2.
Vec flat(const Set& s) {
  Vec v;
  for (const Vec* x : {&s.co, &s.cv, &s.ov, &s.t2}) v.insert(v.end(), x->begin(), x->end());
  return v;
}

TEST(ThreeSpace, LinearKernelsAreLinearInTheirStep) {
  const Blocks B;
  const Set T = random_set(1, 0.1), X = random_set(11, 1.0);
  for (bool multipliers : {false, true}) {
    SCOPED_TRACE(multipliers);
    // The target w is taken by value: the kernel adds to a private copy, and each call starts from
    // the numbers its caller gave.
    auto apply = [&](const Set& x, Set w) {
      if (multipliers)
        ick_three_space_linear_terms(w.co.data(), w.cv.data(), w.ov.data(), w.t2.data(),
                                     T.t2.data(), x.co.data(), x.cv.data(), x.ov.data(),
                                     x.t2.data(), B.b);
      else
        ick_three_space_response(w.co.data(), w.cv.data(), w.ov.data(), w.t2.data(), T.t2.data(),
                                 x.co.data(), x.cv.data(), x.ov.data(), x.t2.data(), B.b);
      return flat(w);
    };
    const Set W0 = random_set(21, 1.0);
    // Exact comparison: a zero step may not change even the last bit of a nonzero target.
    EXPECT_EQ(apply(Set{}, W0), flat(W0));
    Set X2 = X;
    for (Vec* v : {&X2.co, &X2.cv, &X2.ov, &X2.t2})
      for (double& y : *v) y *= 2.0;
    // Starting from zero targets, the results are the bare additions, without an offset that would
    // spoil the factor of two.
    const Vec once = apply(X, Set{}), twice = apply(X2, Set{});
    double size = 0.0;
    for (std::size_t k = 0; k < once.size(); ++k) {
      EXPECT_NEAR(twice[k], 2.0 * once[k], 1e-12 * (1.0 + std::fabs(once[k]))) << k;
      size += std::fabs(once[k]);
    }
    // Keeps the comparison above from passing on zeros alone, as it would for a kernel that adds
    // nothing.
    EXPECT_GT(size, 1.0);
  }
}

TEST(ThreeSpace, ZeroAmplitudesGiveTheReferenceQuantities) {
  const Blocks B;
  const ick_three_space_blocks& b = B.b;
  const Set T;
  // The Fock couplings of the reference written out from the blocks.
  auto at4 = [](const double* x, const char* s, int p, int q, int r, int t) {
    // Row-major position; the count of the first letter is not needed. For "covo" at (0, 1, 2, 1):
    // ((0 * 2 + 1) * 3 + 2) * 2 + 1 = 11, the last of 12 elements.
    return x[((std::size_t(p) * count(s[1]) + q) * count(s[2]) + r) * count(s[3]) + t];
  };
  Vec Fcv(kNc * kNv), Fov(kNo * kNv);
  for (int i = 0; i < kNc; ++i)
    for (int a = 0; a < kNv; ++a) {
      // Coulomb terms enter with 2, exchange terms with -1. The blocks have no symmetry, so an
      // element equal by symmetry for real integrals would give another number here. With one core
      // orbital both core reads hit the same element, leaving it once.
      double f = b.hcv[i * kNv + a];
      for (int k = 0; k < kNc; ++k)
        f += 2 * at4(b.cccv, "cccv", k, i, k, a) - at4(b.cccv, "cccv", k, k, i, a);
      for (int p = 0; p < kNo; ++p)
        f += 2 * at4(b.covo, "covo", i, p, a, p) - at4(b.coov, "coov", i, p, p, a);
      Fcv[i * kNv + a] = f;
    }
  for (int p = 0; p < kNo; ++p)
    for (int a = 0; a < kNv; ++a) {
      double f = b.hov[p * kNv + a];
      for (int k = 0; k < kNc; ++k)
        f += 2 * at4(b.cocv, "cocv", k, p, k, a) - at4(b.ccov, "ccov", k, k, p, a);
      // Both terms come from the same block; for q == p they read the same element and leave it
      // once.
      for (int q = 0; q < kNo; ++q)
        f += 2 * at4(b.ooov, "ooov", q, p, q, a) - at4(b.ooov, "ooov", q, q, p, a);
      Fov[p * kNv + a] = f;
    }
  // The targets start from random numbers, so the checks also require that the kernel overwrites
  // them instead of adding.
  Set Z = random_set(31, 1.0);
  ick_three_space_gradient(Z.co.data(), Z.cv.data(), Z.ov.data(), Z.t2.data(), T.t2.data(), b);
  for (double z : Z.co) EXPECT_EQ(z, 0.0);
  for (std::size_t k = 0; k < Fcv.size(); ++k) EXPECT_NEAR(Z.cv[k], 2 * Fcv[k], 1e-13);
  for (std::size_t k = 0; k < Fov.size(); ++k) EXPECT_NEAR(Z.ov[k], 2 * Fov[k], 1e-13);
  for (std::size_t k = 0; k < Z.t2.size(); ++k) EXPECT_NEAR(Z.t2[k], 0.25 * b.oovv[k], 1e-15);
  Set R = random_set(41, 1.0);
  double e0 = 1.0, e2 = 1.0;
  Vec Fcc(kNc * kNc), Foo(kNo * kNo), Fvv(kNv * kNv);
  ick_three_space_fock_residuals(&e0, &e2, R.co.data(), R.cv.data(), R.ov.data(), R.t2.data(),
                                 Fcc.data(), Foo.data(), Fvv.data(), T.t2.data(), b);
  // Started at 1.0, so zero shows that the kernel set it.
  EXPECT_EQ(e2, 0.0);
  for (std::size_t k = 0; k < Fcv.size(); ++k) EXPECT_NEAR(R.cv[k], Fcv[k], 1e-13);
  for (std::size_t k = 0; k < Fov.size(); ++k) EXPECT_NEAR(R.ov[k], Fov[k], 1e-13);
  for (std::size_t k = 0; k < R.t2.size(); ++k) EXPECT_EQ(R.t2[k], b.oovv[k]);
}

TEST(ThreeSpace, ZeroInputsGiveTheReferenceDensities) {
  std::vector<Vec> store;
  ick_three_space_density_blocks d;
  d.nc = kNc;
  d.no = kNo;
  d.nv = kNv;
  // Same naming as in Blocks, but without cvov, covv, cvvv and vvvv, hence 23 entries.
  const char* names[] = {"cc",   "co",   "cv",   "oo",   "ov",   "vv",   "cccc", "ccco", "cccv",
                         "coco", "ccoo", "cocv", "ccov", "cvcv", "ccvv", "cooo", "coov", "covo",
                         "oooo", "ooov", "ovov", "oovv", "ovvv"};
  double** slots[] = {&d.Dcc,   &d.Dco,   &d.Dcv,   &d.Doo,   &d.Dov,   &d.Dvv,
                      &d.Gcccc, &d.Gccco, &d.Gcccv, &d.Gcoco, &d.Gccoo, &d.Gcocv,
                      &d.Gccov, &d.Gcvcv, &d.Gccvv, &d.Gcooo, &d.Gcoov, &d.Gcovo,
                      &d.Goooo, &d.Gooov, &d.Govov, &d.Goovv, &d.Govvv};
  store.reserve(23);
  for (int k = 0; k < 23; ++k) {
    std::size_t size = 1;
    for (const char* c = names[k]; *c; ++c) size *= count(*c);
    // Starts at zero because the kernel adds to the blocks; what they hold afterwards is its
    // contribution alone.
    store.emplace_back(size, 0.0);
    *slots[k] = store.back().data();
  }
  const Set zero;
  // The zero doubles fill two arguments; both are only read, so sharing one array is harmless.
  ick_three_space_densities(d, zero.t2.data(), zero.co.data(), zero.cv.data(), zero.ov.data(),
                            zero.t2.data());
  // Unit diagonals in Dcc and Doo; Gcoco[P][i][P][i] = 4, Gccoo[P][P][i][i] =
  // -2; the 2/-1 patterns of Gcccc and Goooo; nothing else.
  for (int k = 0; k < 23; ++k) {
    const std::string s = names[k];
    const Vec& x = store[k];
    for (std::size_t e = 0; e < x.size(); ++e) {
      double want = 0.0;
      if (s.size() == 2) {
        const int p = int(e) / count(s[1]), q = int(e) % count(s[1]);
        if ((s == "cc" || s == "oo") && p == q) want = 1.0;
      } else {
        // Undoes the row-major position, last index first. For "ccoo" and e = 3: t = 1, q2 = 1, q1
        // = 0, p = 0, so p == q1 and q2 == t, and -2 is expected.
        std::size_t r = e;
        const int t = int(r % count(s[3]));
        r /= count(s[3]);
        const int q2 = int(r % count(s[2]));
        r /= count(s[2]);
        const int q1 = int(r % count(s[1]));
        const int p = int(r / count(s[1]));
        // The two patterns overlap when all indices agree: in "oooo" [0][1][0][1] is 2,
        // [0][0][1][1] is -1 and [0][0][0][0] is 2 - 1 = 1.
        if (s == "cccc" || s == "oooo") want = (p == q2 && q1 == t ? 2.0 : 0.0) - (p == q1 && q2 == t ? 1.0 : 0.0);
        // The mixed blocks carry twice the 2 and -1 of the blocks within one space.
        if (s == "coco" && p == q2 && q1 == t) want = 4.0;
        if (s == "ccoo" && p == q1 && q2 == t) want = -2.0;
      }
      EXPECT_EQ(x[e], want) << s << " " << e;
    }
  }
}

} // namespace three_space_test
} // namespace talvero
