// Coulomb and exchange contraction kernels against a slow element-by-element
// statement of the contribution rules, plus the special cases that pin
// single factors and signs.
#include "integrals/eri/jk_contraction_kernels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace jk_contraction_kernels_test {
namespace {

// Checks the contraction kernels by running them on random integrals and comparing with a
// quadruple loop that applies one integral at a time. A table entry pairs a kernel call with its
// rule: the call gets its pointers from blocks_of, the rule works on the same kind of Mats through
// Ref, and run_reference walks the quartet. Further tests use hand-made or related inputs to pin
// signs, factors, cutoffs and agreement between kernels. The enumerator order indexes the size
// tables in Dims and the pointer tables in blocks_of, so a change here must be repeated in each of
// them.
enum { AB, BA, CD, DC, AC, CA, BC, CB, AD, DA, BD, DB, NBLK };

// Sizes of the four shells of a quartet. A block named XY has the functions of X as rows and those
// of Y as columns, so for {3, 1, 5, 2} CD is 5 x 2 and DC is 2 x 5.
struct Dims {
  int na, nb, nc, nd;
  int rows(int b) const {
    const int r[NBLK] = {na, nb, nc, nd, na, nc, nb, nc, na, nd, nb, nd};
    return r[b];
  }
  int cols(int b) const {
    const int c[NBLK] = {nb, na, nd, nc, nc, na, nc, nb, nd, na, nd, nb};
    return c[b];
  }
};

// Twelve pair blocks with m slots per element.
struct Mats {
  Dims dims;
  int m;
  std::array<std::vector<double>, NBLK> b;
  // At least one element is kept per block, so p() has storage to point at even when a shell size
  // is zero.
  Mats(Dims d, int slots) : dims(d), m(slots) {
    for (int k = 0; k < NBLK; ++k)
      b[k].assign(std::size_t(std::max(d.rows(k) * d.cols(k), 1)) * slots, 0.0);
  }
  // The slot runs fastest, then the row, then the column. With 3 rows and 2 slots, element (1, 2)
  // slot 1 sits at (1 + 3 * 2) * 2 + 1 = 15.
  double& at(int blk, int p, int q, int s) { return b[blk][(p + dims.rows(blk) * q) * m + s]; }
  double* p(int blk) { return b[blk].data(); }
  void randomise(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& x : b)
      for (double& y : x)
        y = u(rng);
  }
};

// One integral v = (ij|kl) and the updates it causes. The rules add to out and read from in; these
// must be separate objects, or a later line would read what an earlier one has just changed.
struct Ref {
  Mats& in;
  Mats& out;
  double v;
  int i, j, k, l;
  // Coulomb pairing (symmetric kernels).
  void coul(double f, int sin, int sout) {
    // Each pair receives the input of the opposite pair. With f = 1, v = 3, ab = 2 and cd = 5, ab
    // gains 15 and cd gains 6.
    out.at(AB, i, j, sout) += f * v * in.at(CD, k, l, sin);
    out.at(CD, k, l, sout) += f * v * in.at(AB, i, j, sin);
  }
  // Exchange joins one bra index with one ket index; the output at such a pair takes the input at
  // the two indices left over, so ac goes with bd and bc with ad.
  void exch(double f, int sin, int sout) {
    out.at(AC, i, k, sout) += f * v * in.at(BD, j, l, sin);
    out.at(BC, j, k, sout) += f * v * in.at(AD, i, l, sin);
    out.at(AD, i, l, sout) += f * v * in.at(BC, j, k, sin);
    out.at(BD, j, l, sout) += f * v * in.at(AC, i, k, sin);
  }
  // The same four products on the transposed blocks, with both index orders swapped. A kernel that
  // keeps both orders needs this and exch together to fill its eight exchange blocks.
  void exch_t(double f, int sin, int sout) {
    out.at(CA, k, i, sout) += f * v * in.at(DB, l, j, sin);
    out.at(CB, k, j, sout) += f * v * in.at(DA, l, i, sin);
    out.at(DA, l, i, sout) += f * v * in.at(CB, k, j, sin);
    out.at(DB, l, j, sout) += f * v * in.at(CA, k, i, sin);
  }
  // Coulomb of the non-symmetric kernels; inputs summed over the given slots.
  void coul_nonsym(double f, const std::vector<int>& sins, int sout) {
    // Both orders of a pair are summed first, since the input need not be symmetric and cd and dc
    // may differ.
    double cd = 0, ab = 0;
    for (int s : sins) {
      cd += in.at(CD, k, l, s) + in.at(DC, l, k, s);
      ab += in.at(AB, i, j, s) + in.at(BA, j, i, s);
    }
    // The one sum goes to both orders of the output pair, so the Coulomb part added to ab and ba
    // is symmetric even when the input is not.
    out.at(AB, i, j, sout) += f * v * cd;
    out.at(BA, j, i, sout) += f * v * cd;
    out.at(CD, k, l, sout) += f * v * ab;
    out.at(DC, l, k, sout) += f * v * ab;
  }
};

// Block lists of the kernels, in the record's member order.
const std::vector<int> kL2 = {AB, CD};
// Exchange without Coulomb: the four blocks that join a bra shell with a ket shell.
const std::vector<int> kL4 = {AC, BC, AD, BD};
const std::vector<int> kL6 = {AB, CD, AC, BC, AD, BD};
const std::vector<int> kL8 = {AC, CA, BC, CB, AD, DA, BD, DB};
// Coulomb blocks in one order but exchange blocks in both. The matching rule uses coul, not
// coul_nonsym, and so leaves ba and dc alone.
const std::vector<int> kL10 = {AB, CD, AC, CA, BC, CB, AD, DA, BD, DB};
const std::vector<int> kL12 = {AB, BA, CD, DC, AC, CA, BC, CB, AD, DA, BD, DB};

// The listed blocks of I as inputs and of O as outputs; the others null.
jk_pair_blocks blocks_of(Mats& I, Mats& O, const std::vector<int>& list) {
  jk_pair_blocks p;
  // Entry b of both tables must be the member for enumerator b; a swapped entry would hand the
  // kernel another block's data, often with a different shape.
  const double** in[NBLK] = {&p.in.ab, &p.in.ba, &p.in.cd, &p.in.dc, &p.in.ac, &p.in.ca,
                             &p.in.bc, &p.in.cb, &p.in.ad, &p.in.da, &p.in.bd, &p.in.db};
  double** out[NBLK] = {&p.out.ab, &p.out.ba, &p.out.cd, &p.out.dc, &p.out.ac, &p.out.ca,
                        &p.out.bc, &p.out.cb, &p.out.ad, &p.out.da, &p.out.bd, &p.out.db};
  for (int b : list) {
    *in[b] = I.p(b);
    *out[b] = O.p(b);
  }
  return p;
}

// One kernel under test: run makes the call for a whole quartet, ref states what a single integral
// contributes. The slot counts size the Mats, so they must cover the highest slot that either of
// the two touches.
struct KernelCase {
  std::string name;
  int min_slots, mout_slots; // per element, for M = 3 (or N = 3)
  int blocks;                // integral blocks (6 for the magnetic kernel)
  std::function<void(const double*, Mats&, Mats&, Dims)> run;
  // e is the integral's position in a group of n values. The magnetic rule needs both to reach the
  // other five groups; the remaining rules work from Ref::v.
  std::function<void(Ref&, const std::vector<double>&, long, long)> ref; // (ref, v, e, n)
};

// Number of densities given to the multi kernels. The slot counts, the kernel calls and the rule
// loops all take it from here.
constexpr int M = 3;

// The Coulomb factors differ by how the input is summed. Where one order of the pair is read the
// multi kernels use 4; where cd and dc are added first it is 2, and 1 when two spin slots are
// added as well. For equal symmetric inputs D all of these come to 4 D.
std::vector<KernelCase> kernel_cases() {
  using V = const std::vector<double>&;
  std::vector<KernelCase> c;
  c.push_back({"irec_jk_block", 1, 1, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_jk_block(v, blocks_of(I, O, kL6), d.na, d.nb, d.nc, d.nd);
               },
               [](Ref& r, V, long, long) {
                 // Coulomb and exchange go to the same slot, so the result is already the combined
                 // J - K.
                 r.coul(1, 0, 0);
                 r.exch(-1, 0, 0);
               }});
  c.push_back({"int2e_stored_jk_kernel", 1, 2, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 int2e_stored_jk_kernel(v, blocks_of(I, O, kL6), d.na, d.nb, d.nc, d.nd);
               },
               [](Ref& r, V, long, long) {
                 // Here the two parts stay apart: Coulomb in slot 0, exchange in slot 1.
                 r.coul(1, 0, 0);
                 r.exch(-1, 0, 1);
               }});
  c.push_back({"int2e_stored_jk_uhf_kernel", 2, 3, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 int2e_stored_jk_uhf_kernel(v, blocks_of(I, O, kL6), d.na, d.nb, d.nc, d.nd);
               },
               [](Ref& r, V, long, long) {
                 // Both input slots add to the one Coulomb slot, while each has an exchange slot
                 // of its own: input 0 goes to slot 1 and input 1 to slot 2.
                 r.coul(1, 0, 0);
                 r.coul(1, 1, 0);
                 r.exch(-1, 0, 1);
                 r.exch(-1, 1, 2);
               }});
  c.push_back({"irec_jk_block_multi", M, M, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_jk_block_multi(v, blocks_of(I, O, kL6), d.na, d.nb, d.nc, d.nd, M);
               },
               [](Ref& r, V, long, long) {
                 for (int s = 0; s < M; ++s) {
                   r.coul(4, s, s);
                   r.exch(-1, s, s);
                 }
               }});
  c.push_back({"irec_jk_block_multi_uhf", 2 * M, 2 * M, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_jk_block_multi_uhf(v, blocks_of(I, O, kL6), d.na, d.nb, d.nc, d.nd, M);
               },
               [](Ref& r, V, long, long) {
                 for (int s = 0; s < 2 * M; ++s) {
                   // Clearing the lowest bit gives the first slot of the pair that s belongs to: s
                   // = 2 and s = 3 both give p = 2. Each slot thus gets the Coulomb part of its
                   // whole pair but the exchange of itself alone.
                   const int p = s & ~1;
                   r.coul(2, p, s);
                   r.coul(2, p + 1, s);
                   r.exch(-1, s, s);
                 }
               }});
  c.push_back({"irec_j_block_multi", M, M, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_j_block_multi(v, blocks_of(I, O, kL2), d.na, d.nb, d.nc, d.nd, M);
               },
               [](Ref& r, V, long, long) {
                 for (int s = 0; s < M; ++s) {
                   r.coul(4, s, s);
                 }
               }});
  c.push_back({"irec_k_block", 1, 1, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_k_block(v, blocks_of(I, O, kL4), d.na, d.nb, d.nc, d.nd);
               },
               [](Ref& r, V, long, long) { r.exch(-1, 0, 0); }});
  c.push_back({"irec_k_block_uhf", 2, 2, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_k_block_uhf(v, blocks_of(I, O, kL4), d.na, d.nb, d.nc, d.nd);
               },
               [](Ref& r, V, long, long) {
                 r.exch(-1, 0, 0);
                 r.exch(-1, 1, 1);
               }});
  c.push_back({"irec_k_block_multi", M, M, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_k_block_multi(v, blocks_of(I, O, kL4), d.na, d.nb, d.nc, d.nd, M);
               },
               [](Ref& r, V, long, long) {
                 for (int s = 0; s < M; ++s) {
                   r.exch(-1, s, s);
                 }
               }});
  c.push_back({"irec_k_block_nonsym", M, M, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_k_block_nonsym(v, blocks_of(I, O, kL8), d.na, d.nb, d.nc, d.nd, M);
               },
               [](Ref& r, V, long, long) {
                 for (int s = 0; s < M; ++s) {
                   r.exch(-1, s, s);
                   r.exch_t(-1, s, s);
                 }
               }});
  c.push_back({"irec_k_block_nonsym_add", M, M, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_k_block_nonsym_add(v, blocks_of(I, O, kL8), d.na, d.nb, d.nc, d.nd, M);
               },
               [](Ref& r, V, long, long) {
                 for (int s = 0; s < M; ++s) {
                   // The sign is the opposite of irec_k_block_nonsym, with the same blocks and
                   // slots. The rule has no cutoff for small integrals;
                   // NonsymAddSkipsIntegralsBelowThreshold tests that.
                   r.exch(1, s, s);
                   r.exch_t(1, s, s);
                 }
               }});
  c.push_back({"irec_jk_block_nonsym", M, M, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_jk_block_nonsym(v, blocks_of(I, O, kL12), d.na, d.nb, d.nc, d.nd, M);
               },
               [](Ref& r, V, long, long) {
                 for (int s = 0; s < M; ++s) {
                   r.coul_nonsym(2, {s}, s);
                   r.exch(-1, s, s);
                   r.exch_t(-1, s, s);
                 }
               }});
  c.push_back({"irec_jk_block_nonsym_uhf", 2 * M, 2 * M, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_jk_block_nonsym_uhf(v, blocks_of(I, O, kL12), d.na, d.nb, d.nc, d.nd, M);
               },
               [](Ref& r, V, long, long) {
                 for (int s = 0; s < 2 * M; ++s) {
                   const int p = s & ~1;
                   // Four inputs are added per output, cd and dc from each slot of the pair, which
                   // is why the factor is 1 and not 2.
                   r.coul_nonsym(1, {p, p + 1}, s);
                   r.exch(-1, s, s);
                   r.exch_t(-1, s, s);
                 }
               }});
  c.push_back({"irec_jk_block_pairs", 2 * M + 1, 2 * M + 1, 1,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_jk_block_pairs(v, blocks_of(I, O, kL10), d.na, d.nb, d.nc, d.nd, M);
               },
               [](Ref& r, V, long, long) {
                 // Slot 0 is an ordinary density with combined Coulomb and exchange. It gets no
                 // exch_t, so slot 0 of ca, cb, da and db must keep its starting value.
                 r.coul(4, 0, 0);
                 r.exch(-1, 0, 0);
                 // The other 2 M slots form two runs. For M = 3, slots 1 to 3 take Coulomb alone
                 // with factor 1.
                 for (int s = 1; s <= M; ++s) {
                   r.coul(1, s, s);
                 }
                 // Slots 4 to 6 take exchange alone, in both index orders and with a plus sign,
                 // unlike slot 0.
                 for (int s = M + 1; s <= 2 * M; ++s) {
                   r.exch(1, s, s);
                   r.exch_t(1, s, s);
                 }
               }});
  c.push_back({"irec_k_block_magnetic", 1, 3, 6,
               [](const double* v, Mats& I, Mats& O, Dims d) {
                 irec_k_block_magnetic(v, blocks_of(I, O, kL4), d.na, d.nb, d.nc, d.nd);
               },
               [](Ref& r, V v, long e, long n) {
                 const int i = r.i, j = r.j, k = r.k, l = r.l;
                 // Output slot t combines groups t and t + 3. The sum p drives ad and bc, the
                 // difference q drives ac and bd: values 0.5 and 0.2 give p = 0.7 and q = 0.3. In
                 // both couplings one block is lowered and its partner raised, so the signs cannot
                 // be merged into one exch call.
                 for (int t = 0; t < 3; ++t) {
                   const double p = v[t * n + e] + v[(t + 3) * n + e];
                   const double q = v[t * n + e] - v[(t + 3) * n + e];
                   r.out.at(AD, i, l, t) -= p * r.in.at(BC, j, k, 0);
                   r.out.at(BC, j, k, t) += p * r.in.at(AD, i, l, 0);
                   r.out.at(AC, i, k, t) -= q * r.in.at(BD, j, l, 0);
                   r.out.at(BD, j, l, t) += q * r.in.at(AC, i, k, 0);
                 }
               }});
  return c;
}

// Adds the rule's contributions to out without clearing it, so the caller must start out from the
// same values as the kernel's output.
void run_reference(const KernelCase& kc, const std::vector<double>& v, Mats& in, Mats& out,
                   Dims d) {
  const long n = long(d.na) * d.nb * d.nc * d.nd;
  for (int l = 0; l < d.nd; ++l)
    for (int k = 0; k < d.nc; ++k)
      for (int j = 0; j < d.nb; ++j)
        for (int i = 0; i < d.na; ++i) {
          // The first shell runs fastest, the order in which the kernels expect their integrals.
          // For {3, 1, 5, 2} the last element i = 2, j = 0, k = 4, l = 1 is 2 + 3 * (4 + 5) = 29,
          // the end of a group of 30.
          const long e = i + d.na * (j + d.nb * (k + long(d.nc) * l));
          Ref r{in, out, v[e], i, j, k, l};
          kc.ref(r, v, e, n);
        }
}

// Every kernel, for shells of different sizes (and one with all sizes 1),
// against the element-by-element rules; outputs start non-zero to check
// that kernels add.
TEST(JkContractionKernels, MatchElementRules) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const KernelCase& kc : kernel_cases())
    for (Dims d : {Dims{3, 1, 5, 2}, Dims{1, 1, 1, 1}, Dims{2, 4, 1, 3}}) {
      // The magnetic kernel reads six groups of integrals, the others one; kc.blocks scales the
      // array accordingly.
      std::vector<double> v(std::size_t(d.na) * d.nb * d.nc * d.nd * kc.blocks);
      for (double& x : v)
        x = u(rng);
      Mats in(d, kc.min_slots), out(d, kc.mout_slots);
      in.randomise(rng);
      out.randomise(rng);
      // The copy has to be taken before the kernel runs, so that both sides add to the same random
      // start. A kernel that overwrites instead of adding then fails.
      Mats expect = out;
      kc.run(v.data(), in, out, d);
      run_reference(kc, v, in, expect, d);
      // All twelve blocks are compared, including those the kernel was not given; a rule that
      // writes to one of them is caught as well.
      for (int b = 0; b < NBLK; ++b)
        for (std::size_t e = 0; e < out.b[b].size(); ++e)
          ASSERT_NEAR(out.b[b][e], expect.b[b][e], 1e-13)
              << kc.name << " dims " << d.na << d.nb << d.nc << d.nd << " block " << b << " at "
              << e;
    }
}

// Four s shells: single products show each factor and sign directly.
TEST(JkContractionKernels, StoredJkSQuartet) {
  const double v = 3.0;
  // Distinct primes, so each expected product tells which input block it came from.
  const double in[6] = {2.0, 5.0, 7.0, 11.0, 13.0, 17.0}; // ab, cd, ac, bc, ad, bd
  double out[6][2] = {};
  jk_pair_blocks p;
  p.in = {.ab = &in[0], .cd = &in[1], .ac = &in[2], .bc = &in[3], .ad = &in[4], .bd = &in[5]};
  p.out = {.ab = out[0], .cd = out[1], .ac = out[2], .bc = out[3], .ad = out[4], .bd = out[5]};
  int2e_stored_jk_kernel(&v, p, 1, 1, 1, 1);
  // Rows follow the order of the inputs, columns are the Coulomb and exchange slots. ab takes 3 *
  // 5 from cd, and ac takes -3 * 17 from bd. The values are small integers, exact in double, so
  // plain equality is right.
  const double expect[6][2] = {{3 * 5, 0},   {3 * 2, 0},   {0, -3 * 17},
                               {0, -3 * 13}, {0, -3 * 11}, {0, -3 * 7}};
  for (int b = 0; b < 6; ++b)
    for (int s = 0; s < 2; ++s)
      EXPECT_EQ(out[b][s], expect[b][s]) << b << " " << s;
}

// The size tried is zero, for shell b. The blocks are built for two functions in each shell, so a
// kernel that wrote anyway would change stored values that the comparison sees.
TEST(JkContractionKernels, NonPositiveSizeLeavesOutputsUntouched) {
  for (const KernelCase& kc : kernel_cases()) {
    const Dims d{2, 0, 2, 2};
    std::vector<double> v(64, 1.0);
    Mats in(Dims{2, 2, 2, 2}, kc.min_slots), out(Dims{2, 2, 2, 2}, kc.mout_slots);
    std::mt19937 rng(1);
    in.randomise(rng);
    out.randomise(rng);
    const Mats before = out;
    kc.run(v.data(), in, out, d);
    EXPECT_EQ(out.b, before.b) << kc.name;
  }
}

// Equal alpha and beta inputs: the uhf Coulomb slot is twice the closed-shell
// one and each exchange slot equals the closed-shell exchange slot.
TEST(JkContractionKernels, UhfWithEqualSpinsMatchesClosedShell) {
  const Dims d{3, 2, 4, 1};
  std::mt19937 rng(9);
  std::vector<double> v(24);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : v)
    x = u(rng);
  // The outputs start at zero here, unlike in MatchElementRules; the factor of two between the
  // kernels holds for what they add, not for a random start.
  Mats one(d, 1), two(d, 2), o2(d, 2), o3(d, 3);
  one.randomise(rng);
  // Each single-density element e is copied to slots 2 e and 2 e + 1, making the two spins equal.
  for (int b = 0; b < NBLK; ++b)
    for (std::size_t e = 0; e < one.b[b].size(); ++e)
      two.b[b][2 * e] = two.b[b][2 * e + 1] = one.b[b][e];
  int2e_stored_jk_kernel(v.data(), blocks_of(one, o2, kL6), d.na, d.nb, d.nc, d.nd);
  int2e_stored_jk_uhf_kernel(v.data(), blocks_of(two, o3, kL6), d.na, d.nb, d.nc, d.nd);
  for (int b : {AB, CD, AC, BC, AD, BD})
    for (std::size_t e = 0; e < one.b[b].size(); ++e) {
      // e counts elements, since one has a single slot. The uhf output has three slots per element
      // and the closed-shell output two, hence 3 e against 2 e.
      EXPECT_DOUBLE_EQ(o3.b[b][3 * e], 2.0 * o2.b[b][2 * e]);
      EXPECT_DOUBLE_EQ(o3.b[b][3 * e + 1], o2.b[b][2 * e + 1]);
      EXPECT_DOUBLE_EQ(o3.b[b][3 * e + 2], o2.b[b][2 * e + 1]);
    }
}

// Symmetric inputs (ba the transpose of ab, ...): the non-symmetric kernel
// adds to ab what the multi kernel adds (2 (D + D) = 4 D).
TEST(JkContractionKernels, NonsymWithSymmetricInputsMatchesMulti) {
  const Dims d{2, 3, 2, 2};
  std::mt19937 rng(4);
  std::vector<double> v(24);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& x : v)
    x = u(rng);
  Mats in(d, M);
  in.randomise(rng);
  // The first block of each pair is the random source, the second is overwritten with its
  // transpose. Listing all six pairs makes the whole input symmetric.
  const std::pair<int, int> mirror[] = {{AB, BA}, {CD, DC}, {AC, CA}, {BC, CB}, {AD, DA}, {BD, DB}};
  for (auto [x, y] : mirror)
    for (int p = 0; p < d.rows(x); ++p)
      for (int q = 0; q < d.cols(x); ++q)
        for (int s = 0; s < M; ++s)
          in.at(y, q, p, s) = in.at(x, p, q, s);
  Mats a(d, M), b(d, M);
  irec_jk_block_multi(v.data(), blocks_of(in, a, kL6), d.na, d.nb, d.nc, d.nd, M);
  irec_jk_block_nonsym(v.data(), blocks_of(in, b, kL12), d.na, d.nb, d.nc, d.nd, M);
  // The six blocks that both kernels fill; the multi kernel is never given the transposed ones.
  for (int blk : {AB, CD, AC, BC, AD, BD})
    for (std::size_t e = 0; e < a.b[blk].size(); ++e)
      EXPECT_NEAR(a.b[blk][e], b.b[blk][e], 1e-14);
}

TEST(JkContractionKernels, NonsymAddSkipsIntegralsBelowThreshold) {
  // The cutoff is on the magnitude and 1e-10 itself still counts: 9.9e-11 adds nothing, while
  // 1e-10 and -1e-10 both contribute.
  for (auto [v, expect] :
       {std::pair{9.9e-11, 0.0}, std::pair{1e-10, 2e-10}, std::pair{-1e-10, -2e-10}}) {
    // With one function per shell each output gets a single product, v times 2. Doubling is exact
    // in floating point, so the results can be compared with EXPECT_EQ.
    double in[8] = {2, 2, 2, 2, 2, 2, 2, 2}, out[8] = {};
    jk_pair_blocks p;
    p.in = {.ac = &in[0], .ca = &in[1], .bc = &in[2], .cb = &in[3],
            .ad = &in[4], .da = &in[5], .bd = &in[6], .db = &in[7]};
    p.out = {.ac = &out[0], .ca = &out[1], .bc = &out[2], .cb = &out[3],
             .ad = &out[4], .da = &out[5], .bd = &out[6], .db = &out[7]};
    irec_k_block_nonsym_add(&v, p, 1, 1, 1, 1, 1);
    for (double o : out)
      EXPECT_EQ(o, expect) << v;
  }
}

// Magnetic kernel: I3..I5 = I0..I2 changes only ad and bc; = -I0..I2 only ac
// and bd.
TEST(JkContractionKernels, MagneticSymmetricAndAntisymmetricParts) {
  const Dims d{2, 1, 3, 2};
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const long n = 12;
  for (double sign : {1.0, -1.0}) {
    std::vector<double> v(6 * n);
    // Groups 0 to 2 are random and groups 3 to 5 repeat them with the chosen sign. One of the sum
    // and the difference is then exactly zero and the other is twice the value.
    for (long e = 0; e < 3 * n; ++e)
      v[e] = u(rng), v[3 * n + e] = sign * v[e];
    Mats in(d, 1), out(d, 3);
    in.randomise(rng);
    irec_k_block_magnetic(v.data(), blocks_of(in, out, kL4), d.na, d.nb, d.nc, d.nd);
    // Absolute values are added so that entries of opposite sign cannot cancel; a zero result
    // means the whole block is zero.
    auto norm = [&](int b) {
      double s = 0;
      for (double x : out.b[b])
        s += std::fabs(x);
      return s;
    };
    if (sign > 0) {
      EXPECT_GT(norm(AD), 0.0);
      EXPECT_GT(norm(BC), 0.0);
      EXPECT_EQ(norm(AC), 0.0);
      EXPECT_EQ(norm(BD), 0.0);
    } else {
      EXPECT_EQ(norm(AD), 0.0);
      EXPECT_EQ(norm(BC), 0.0);
      EXPECT_GT(norm(AC), 0.0);
      EXPECT_GT(norm(BD), 0.0);
    }
    EXPECT_EQ(norm(AB) + norm(CD), 0.0);
  }
}

// The stored-build kernels that take fJ = 1 and fK = -1 as known give the
// bits of the kernels that multiply by the factors, for every quartet of
// shells of 1, 3, 5 and 7 functions, with one and two densities, in both
// builds.
TEST(JkContractionKernels, UnitFactorSquareKernelsKeepTheBits) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int sizes[4] = {1, 3, 5, 7};
  int checked = 0;
  for (const bool wide : {false, true}) {
    // Where the returned setting is not the requested one, that build is passed over instead of
    // testing the other one again under the wrong label.
    if (irec_jk_square_wide(wide) != wide)
      continue;
    // The four base-4 digits of q pick the shell sizes, lowest digit first. q = 27 has digits 3,
    // 2, 1, 0 and gives d = 7, c = 5, b = 3, a = 1.
    for (int q = 0; q < 256; ++q) {
      // Shells d, c, b, a are 0, 1, 2, 3 of a 4 x 4 grid of pair blocks.
      const int n[4] = {sizes[q % 4], sizes[q / 4 % 4], sizes[q / 16 % 4], sizes[q / 64]};
      // Running offsets of the sixteen blocks stored one after another; block x joins shells x / 4
      // and x % 4, and start[16] is the total length.
      std::int64_t start[17] = {0};
      for (int x = 0; x < 16; ++x)
        start[x + 1] = start[x] + std::int64_t(n[x / 4]) * n[x % 4];
      const auto blk = [&](int x, int y) { return start[4 * x + y]; };
      // The order is ab, cd, ac, ad, bc, bd. Here ad comes before bc, unlike in kL6, so the two
      // orders must not be mixed.
      const std::int64_t off[6] = {blk(3, 2), blk(1, 0), blk(3, 1), blk(3, 0), blk(2, 1), blk(2, 0)};
      // Hides the outer M: in this test it is the element count of one whole matrix.
      const std::size_t M = static_cast<std::size_t>(start[16]);
      // out holds four matrices of M elements in a row, for J, J2, KA and KB.
      std::vector<double> v(std::size_t(n[0]) * n[1] * n[2] * n[3]), A(M), B(M), out(4 * M);
      for (auto* x : {&v, &A, &B, &out})
        for (double& e : *x)
          e = u(rng);
      for (const bool two : {false, true}) {
        jk_square_args s;
        s.A = A.data();
        s.B = two ? B.data() : nullptr;
        std::vector<double> got = out, want = out;
        // The output pointers are set again on each call because got and want are separate
        // vectors. Inputs and offsets stay the same, so the unit flag is the sole difference
        // between the two runs.
        const auto run = [&](std::vector<double>& o, bool unit) {
          s.J = o.data();
          s.J2 = o.data() + M;
          s.KA = o.data() + 2 * M;
          s.KB = o.data() + 3 * M;
          const jk_square_kernel k = irec_jk_square_resolve(n[3], n[2], n[1], n[0], two, unit);
          irec_jk_square_run(k, v.data(), off, s);
        };
        run(got, true);
        run(want, false);
        // Compared exactly and over all four matrices, so a write to a second-density output in
        // the one-density run would show if the kernels differ in it.
        for (std::size_t e = 0; e < got.size(); ++e)
          ASSERT_EQ(got[e], want[e]) << "sizes " << n[3] << n[2] << n[1] << n[0] << " two " << two
                                     << " wide " << wide << " at " << e;
        // Without this, two kernels that both did nothing would pass.
        ASSERT_NE(got, out);
        ++checked;
      }
    }
  }
  irec_jk_square_wide(true);
  // One build gives 256 quartets times two density counts, 512 checks. The bound demands that at
  // least one build ran, and two would give 1024.
  EXPECT_GE(checked, 512);
}

} // namespace
}  // namespace jk_contraction_kernels_test
} // namespace talvero
