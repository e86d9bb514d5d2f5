// Basis records: shell-set building, block layout, the molecular record,
// store/load, cut-off radii, the function table and classes, the fit
// parameters and the tagged printout.
#include "molecule/basis_record.hpp"

#include "dft/basis_values/shell_cutoffs.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "spherical_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace basis_record_test {
namespace {

using test::gaussian_radial_integral;

// Coefficient sets c, 2c, -c and c/2.
shell_input_rec make_shell(int L, std::vector<double> a, std::vector<double> c) {
  return test::shell_input(L, a, c, {1.0, 2.0, -1.0, 0.5});
}

// The coefficients form a dense matrix with one row per exponent and ns columns. With ns = 4,
// exponent 3 and shell 2 are at 3 * 4 + 2 = 14.
double& c1(shell_set_rec* s, int e, int shell) { return s->c1[e * s->ns + shell]; }

// Exact comparison works because the builder stores the input exponents unchanged. An absent
// exponent gives -1, which must not be used as a row index.
int exponent_index(const shell_set_rec* s, double a) {
  for (int e = 0; e < s->ne; ++e)
    if (s->exponent[e] == a) return e;
  return -1;
}

// Expected block bytes of a shell set.
int expected_set_size(int four, int lmax, int ne, int ns, int nf) {
  // Above four = 1 the function dimension doubles: 10 functions give d = 10 for four 0 or 1, and d
  // = 20 for 2 or 3.
  const long long d = four > 1 ? 2LL * nf : nf;
  // Counts 4-byte words, so a double costs two. For lmax 1, 3 exponents, 2 shells and 4 functions
  // with d = 4 this is 67 + 32 + 16 + 21 + 54 + 4 + 5 = 199 words, or 796 bytes, which the next
  // line rounds up to 800.
  const long long words = 67 + 2 * d * d + 4 * d + 7LL * ne + 9LL * ne * ns + 2LL * ns + 5LL * lmax;
  return static_cast<int>((4 * words + 7) / 8 * 8);
}

class BasisRecordTest : public ::testing::Test {
protected:
  // GoogleTest runs this before each TEST_F body, so the runtime is set up before the first set is
  // built.
  void SetUp() override { test::init_runtime(32, 16); }
};

// Input order p, s, d, s; the exponent 3.0 is shared by the p and first s shell.
std::vector<shell_input_rec> mixed_shells() {
  // The input is deliberately not sorted by L. After building, the p shell is number 2, the first
  // s shell 0, the d shell 3 and the last s shell 1; the tests below index by these numbers.
  return {make_shell(1, {3.0, 0.7}, {0.4, 0.6}), make_shell(0, {10.0, 3.0}, {0.3, 0.8}),
          make_shell(2, {0.9}, {1.0}), make_shell(0, {0.2}, {1.0})};
}

TEST_F(BasisRecordTest, ShellsOrderedByLAndSharedExponentStoredOnce) {
  auto in = mixed_shells();
  shell_set_rec* s = bas_shell_set_build(in.data(), 4, 0);
  EXPECT_EQ(s->lmax, 2);
  EXPECT_EQ(s->ns, 4);
  EXPECT_EQ(s->nf, 1 + 1 + 3 + 5);
  // Six exponents go in, but 3.0 occurs twice, which leaves five. They are stored in ascending
  // order whatever the order of the shells.
  ASSERT_EQ(s->ne, 5);
  const double want[] = {0.2, 0.7, 0.9, 3.0, 10.0};
  for (int e = 0; e < 5; ++e) EXPECT_EQ(s->exponent[e], want[e]);
  // s (10, 3), s (0.2), p, d: each L keeps input order.
  const int L[] = {0, 0, 1, 2}, first[] = {0, 1, 2, 5, 10};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s->shell_l[k], L[k]);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(s->shell_first[k], first[k]);
  const int count[] = {2, 1, 1}, lfirst[] = {0, 2, 3, 4};
  // A freshly built set has every shell active and none in the core; tests that need another split
  // must change these counts themselves.
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(s->l_count[l], count[l]);
    EXPECT_EQ(s->l_active[l], count[l]);
    EXPECT_EQ(s->l_core[l], 0);
  }
  for (int l = 0; l < 4; ++l) EXPECT_EQ(s->l_first[l], lfirst[l]);
  // Coefficients at (exponent, shell), all four sets.
  const int e3 = exponent_index(s, 3.0);
  // Shell 0 is the s shell (10, 3) and shell 2 the p shell, so the row of the shared exponent
  // holds 0.8 and 0.4. Shell 1 does not use 3.0 and reads as 0.0 there.
  EXPECT_EQ(c1(s, e3, 0), 0.8);
  EXPECT_EQ(c1(s, e3, 2), 0.4);
  EXPECT_EQ(c1(s, e3, 1), 0.0);
  // The other sets are scaled copies at the same positions: 2 * 0.8 = 1.6, -1 * 0.4 = -0.4 and 0.5
  // * 0.4 = 0.2.
  EXPECT_EQ(s->c2[e3 * 4 + 0], 1.6);
  EXPECT_EQ(s->c3[e3 * 4 + 2], -0.4);
  EXPECT_EQ(s->c4[e3 * 4 + 2], 0.2);
  EXPECT_EQ(s->coef_a, s->c1);
  EXPECT_EQ(s->coef_b, s->c2);
  // The shared exponent lists both shells; the L range spans s and p.
  EXPECT_EQ(s->exp_nshell[e3], 2);
  // Each exponent has a row of ns slots, of which the first exp_nshell are in use, here shells 0
  // and 2.
  EXPECT_EQ(s->exp_shells[e3 * 4 + 0], 0);
  EXPECT_EQ(s->exp_shells[e3 * 4 + 1], 2);
  EXPECT_EQ(s->exp_lmin[e3], 0);
  EXPECT_EQ(s->exp_lmax[e3], 1);
  const int e9 = exponent_index(s, 0.9);
  EXPECT_EQ(s->exp_lmin[e9], 2);
  EXPECT_EQ(s->exp_lmax[e9], 2);
  EXPECT_EQ(s->npairs, 6);
  mem(s, 0, -1);
}

TEST_F(BasisRecordTest, BlockSizeAndArraysFollowTheFormula) {
  struct Case {
    int four;
    std::vector<shell_input_rec> shells;
    int lmax, ne, ns, nf;
  } cases[] = {
      {0, {}, -1, 0, 0, 0},
      {0, mixed_shells(), 2, 5, 4, 10},
      {1, mixed_shells(), 2, 5, 4, 10},
      {2, mixed_shells(), 2, 5, 4, 10},
      {3, {make_shell(3, {1.0, 2.0, 4.0}, {1, 1, 1})}, 3, 3, 1, 7},
  };
  for (auto& c : cases) {
    // For the first case the vector is empty and data() may be null; with a count of 0 the builder
    // still returns a valid header with lmax -1.
    shell_set_rec* s = bas_shell_set_build(c.shells.data(), static_cast<int>(c.shells.size()), c.four);
    const int size = expected_set_size(c.four, c.lmax, c.ne, c.ns, c.nf);
    EXPECT_EQ(s->size, size) << "four " << c.four;
    EXPECT_EQ(bas_shell_set_size(c.four, c.lmax, c.ne, c.ns, c.nf), size);
    EXPECT_EQ(s->size % 8, 0);
    EXPECT_EQ(s->lmax, c.lmax);
    EXPECT_EQ(s->four, c.four);
    // Doubles from byte 240, the integer arrays after them, the last one
    // ending where the unrounded formula ends.
    const char* base = reinterpret_cast<const char*>(s);
    EXPECT_EQ(reinterpret_cast<const char*>(s->exponent) - base, 240);
    const long long d = c.four > 1 ? 2LL * c.nf : c.nf;
    // work_v2 is the last array of doubles and has d elements; exp_lmax must start right behind
    // it, without a gap.
    EXPECT_EQ(reinterpret_cast<const char*>(s->work_v2 + d) ,
              reinterpret_cast<const char*>(s->exp_lmax));
    const long long end = reinterpret_cast<const char*>(s->l_electrons + c.lmax + 1) - base;
    // l_electrons has lmax + 1 entries, none for lmax -1. Its end may fall short of the block size
    // only by the padding that rounds up to 8 bytes.
    EXPECT_LE(end, size);
    EXPECT_GT(end, size - 8);
    mem(s, 0, -1);
  }
}

// Two element sets: A = mixed_shells, B = one s and one p shell.
struct TwoSets {
  // Both sets come from one build_two_sets call, sets[0] first. The tests pass only sets[0] to mem
  // at the end, so the order of building matters.
  shell_set_rec* sets[2];
};

TwoSets build_two_sets() {
  // The input vectors die when this function returns, so the sets must hold their own copies of
  // exponents and coefficients.
  auto a = mixed_shells();
  auto b = std::vector<shell_input_rec>{make_shell(0, {5.0, 1.0}, {0.5, 0.5}),
                                        make_shell(1, {0.8}, {1.0})};
  TwoSets t;
  t.sets[0] = bas_shell_set_build(a.data(), 4, 0);
  t.sets[1] = bas_shell_set_build(b.data(), 2, 0);
  bas_shell_normalize(t.sets[0], 0);
  bas_shell_normalize(t.sets[1], 0);
  return t;
}

void expect_same_set(const shell_set_rec* x, const shell_set_rec* y) {
  ASSERT_EQ(x->size, y->size);
  ASSERT_EQ(x->ne, y->ne);
  ASSERT_EQ(x->ns, y->ns);
  // Everything after the header is position-independent data.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(x) + sizeof(shell_set_rec),
                        reinterpret_cast<const char*>(y) + sizeof(shell_set_rec),
                        static_cast<std::size_t>(x->size) - sizeof(shell_set_rec)),
            0);
  // The byte comparison skips the header and so cannot see a wrong pointer there. Reading through
  // exponent and c1 checks that these pointers lead to the right places in each block.
  for (int e = 0; e < x->ne; ++e) EXPECT_EQ(x->exponent[e], y->exponent[e]);
  for (int k = 0; k < x->ne * x->ns; ++k) EXPECT_EQ(x->c1[k], y->c1[k]);
}

void expect_pointers_inside(const basis_rec* b) {
  const char* lo = reinterpret_cast<const char*>(b);
  const char* hi = lo + b->size;
  for (int a = 0; a < b->natom; ++a) {
    const shell_set_rec* s = b->sets[a];
    const char* p[] = {reinterpret_cast<const char*>(s),
                       reinterpret_cast<const char*>(s->exponent),
                       reinterpret_cast<const char*>(s->c4),
                       reinterpret_cast<const char*>(s->l_electrons)};
    for (const char* q : p) {
      EXPECT_GE(q, lo);
      EXPECT_LT(q, hi);
    }
    // The sets lie back to back in atom order, and sets has natom + 1 entries: for the last atom,
    // sets[a + 1] points just past its block.
    EXPECT_EQ(reinterpret_cast<const char*>(b->sets[a + 1]) - reinterpret_cast<const char*>(s),
              s->size);
  }
  // This is the address one past the last entry of shell_first, so it may equal the end of the
  // block.
  EXPECT_LE(reinterpret_cast<const char*>(b->shell_first + b->nshell + 1), hi);
}

TEST_F(BasisRecordTest, MolecularRecordLayoutAndOffsets) {
  TwoSets t = build_two_sets();
  const int map[] = {1, 0, 1};
  double coords[9] = {};
  basis_rec* b = bas_build(3, map, t.sets, coords);
  const int S = 2 + 4 + 2;
  // The set pointers take natom + 1 slots rounded up to an even number: 3 atoms need 4, 4 atoms
  // would take 6. With S = 8 the part without the sets is 128 + 32 + 24 + 4 * 29 = 300 bytes.
  const int expected = 128 + 8 * ((3 + 2) / 2 * 2) + 8 * 3 + 4 * (S + 5 * 3 + 6) +
                       t.sets[1]->size * 2 + t.sets[0]->size;
  EXPECT_EQ(b->size, expected);
  EXPECT_EQ(bas_record_size(3, S, t.sets[1]->size * 2 + t.sets[0]->size), expected);
  EXPECT_EQ(b->natom, 3);
  EXPECT_EQ(b->nshell, S);
  EXPECT_EQ(b->nf, 4 + 10 + 4);
  EXPECT_EQ(b->nf_active, 18);
  EXPECT_EQ(b->lmax, 2);
  EXPECT_EQ(b->nf_max, 10);
  // The record keeps the caller's pointer instead of copying the coordinates, so the array must
  // live as long as the basis.
  EXPECT_EQ(b->coords, coords);
  EXPECT_EQ(reinterpret_cast<char*>(b->sets[0]) - reinterpret_cast<char*>(b), 128 + 8 * 4);
  // Atoms 0 and 2 use the same element set, yet each gets a full copy in the record.
  for (int a = 0; a < 3; ++a) expect_same_set(b->sets[a], t.sets[map[a]]);
  expect_pointers_inside(b);
  // All are running sums over atoms B, A, B: functions 4, 10, 4; shells 2, 4, 2; and squared
  // function counts 16, 100, 16, which give 16, 116, 132.
  const int first[] = {0, 4, 14, 18}, shell0[] = {0, 2, 6, 8}, nf2[] = {0, 16, 116, 132};
  for (int a = 0; a < 4; ++a) {
    EXPECT_EQ(b->atom_first[a], first[a]);
    EXPECT_EQ(b->atom_active[a], first[a]);
    EXPECT_EQ(b->atom_first_shell[a], shell0[a]);
    EXPECT_EQ(b->atom_nf2[a], nf2[a]);
  }
  // Each shell adds 2L + 1 functions: s and p of the first atom give 1 and 4, then s, s, p, d give
  // 5, 6, 9, 14, and the last atom ends at 15 and 18.
  const int shell_first[] = {0, 1, 4, 5, 6, 9, 14, 15, 18};
  for (int k = 0; k <= S; ++k) EXPECT_EQ(b->shell_first[k], shell_first[k]);

  // Shell and block offsets.
  std::vector<int> offsets(S + 1, -1);
  // A null array asks only for the count. The filled array has one entry more than the returned
  // number, for the end offset.
  EXPECT_EQ(bas_shell_offsets(nullptr, b), S);
  EXPECT_EQ(bas_shell_offsets(offsets.data(), b), S);
  for (int k = 0; k <= S; ++k) EXPECT_EQ(offsets[k], shell_first[k]);
  std::vector<int> blocks(8, -1);
  // A block is all shells of one L on one atom, and the offsets count shells. The middle atom has
  // two s shells, so its first block goes from 2 to 4; the last entry is the total of 8 shells.
  EXPECT_EQ(bas_block_offsets(nullptr, b->sets, 3), 2 + 3 + 2);
  EXPECT_EQ(bas_block_offsets(blocks.data(), b->sets, 3), 7);
  const int want_blocks[] = {0, 1, 2, 4, 5, 6, 7, 8};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(blocks[k], want_blocks[k]);
  mem(t.sets[0], 0, -1);
}

TEST_F(BasisRecordTest, StoreAndLoadRoundTrip) {
  TwoSets t = build_two_sets();
  const int map[] = {0, 1, 1, 0};
  double coords[12] = {};
  basis_rec* b = bas_build(4, map, t.sets, coords);
  // bas_build gets neither value, so they are set by hand to let the round trip show that both are
  // stored.
  b->type = 2;
  b->c137 = 137.035999;
  bfg_shell_cutoff_radii(b, 1e-10);
  bas_store(rec::Basis, b);
  int stored = 0;
  // The record starts with the total size as a 4-byte integer, so a reader can learn the length
  // before fetching the rest.
  rec_read(rec::Basis, 0, &stored, 4);
  EXPECT_EQ(stored, b->size);

  alignas(8) char mol_bytes[sizeof(molecule_rec)] = {};
  auto* mol = reinterpret_cast<molecule_rec*>(mol_bytes);
  double mol_coords[12] = {};
  mol->coords = mol_coords;
  basis_rec* l = bas_load(0, rec::Basis, mol);
  EXPECT_EQ(l->coords, mol_coords);
  EXPECT_EQ(l->size, b->size);
  EXPECT_EQ(l->type, 2);
  EXPECT_EQ(l->c137, 137.035999);
  expect_pointers_inside(l);
  for (int a = 0; a < 4; ++a) {
    expect_same_set(l->sets[a], b->sets[a]);
    EXPECT_EQ(l->atom_radius2[a], b->atom_radius2[a]);
    EXPECT_EQ(l->atom_first[a + 1], b->atom_first[a + 1]);
  }
  mem(t.sets[0], 0, -1);
}

TEST_F(BasisRecordTest, CutoffRadii) {
  auto in = std::vector<shell_input_rec>{make_shell(0, {2.0, 0.5}, {1.0, 1.0})};
  shell_set_rec* s = bas_shell_set_build(in.data(), 1, 0);
  const int map[] = {0, 0};
  double coords[6] = {};
  basis_rec* b = bas_build(2, map, &s, coords);
  // The squared radius of an exponent is ln(1 / threshold) / alpha. Here ln(1e14) = 32.236, giving
  // 64.472 for 0.5 and 16.118 for 2.0. The return value is the largest radius, not squared:
  // sqrt(64.472) = 8.029.
  EXPECT_NEAR(bfg_shell_cutoff_radii(b, 1e-14), 8.029469634031459, 1e-13);
  for (int a = 0; a < 2; ++a) {
    EXPECT_NEAR(b->sets[a]->exp_radius2[0], 64.47238260383328, 1e-13);
    EXPECT_NEAR(b->sets[a]->exp_radius2[1], 16.11809565095832, 1e-13);
    // An atom takes the radius of its most diffuse primitive, exponent 0.5, which is at index 0
    // because exponents ascend.
    EXPECT_NEAR(b->atom_radius2[a], 64.47238260383328, 1e-13);
  }
  // Halving the threshold adds ln 2 / alpha.
  bfg_shell_cutoff_radii(b, 0.5e-14);
  // Index 1 is exponent 2.0, so the gain is ln 2 / 2 = 0.347. The second call replaces the radii
  // of the first.
  EXPECT_NEAR(b->sets[1]->exp_radius2[1], 16.11809565095832 + std::log(2.0) / 2.0, 1e-13);
  // A basis without atoms: 0, nothing written.
  basis_rec* empty = bas_build(0, nullptr, nullptr, nullptr);
  EXPECT_EQ(bfg_shell_cutoff_radii(empty, 1e-14), 0.0);
  mem(s, 0, -1);
}

TEST_F(BasisRecordTest, FunctionTableClassesAndOccupations) {
  // s, s, s, p, p, d for one atom, then s, p for a second atom.
  auto a = std::vector<shell_input_rec>{
      make_shell(0, {9.0}, {1}), make_shell(0, {3.0}, {1}), make_shell(0, {1.0}, {1}),
      make_shell(1, {2.0}, {1}), make_shell(1, {0.5}, {1}), make_shell(2, {0.7}, {1})};
  auto bsh = std::vector<shell_input_rec>{make_shell(0, {1.5, 0.4}, {0.5, 0.5}),
                                          make_shell(1, {0.6}, {1})};
  shell_set_rec* sets[2] = {bas_shell_set_build(a.data(), 6, 0), bas_shell_set_build(bsh.data(), 2, 0)};
  // Atom 0: one core s, one more active s and p; 2 + 2 s electrons, 3 p.
  shell_set_rec* s0 = sets[0];
  // These counts are edited before bas_build, which copies the sets into the record. l_active
  // includes the core shells: two active s shells with one in the core leave one valence s shell.
  s0->l_core[0] = 1;
  s0->l_active[0] = 2;
  s0->l_active[1] = 1;
  s0->l_active[2] = 0;
  // The function totals must agree with the shell counts above: one core s function, and two s
  // functions plus one p shell, 1 + 1 + 3 = 5, active.
  s0->nf_core = 1;
  s0->nf_active = 1 + 1 + 3;
  s0->l_electrons[0] = 4;
  s0->l_electrons[1] = 3;
  sets[1]->l_electrons[0] = 1;
  const int map[] = {0, 1};
  double coords[6] = {};
  basis_rec* b = bas_build(2, map, sets, coords);
  ASSERT_EQ(b->nf, 14 + 4);

  // Each function has four integers: atom, L, number of the shell within that L, and component.
  // Atom 0 has s functions 0 to 2, p 3 to 8 and d 9 to 13; atom 1 starts at 14.
  std::vector<int> desc(4 * 18);
  std::vector<double> moments(18);
  bas_function_table(desc.data(), moments.data(), b);
  // Function 6 (0-based): atom 0, second p shell, component 0.
  EXPECT_EQ(desc[4 * 6 + 0], 0);
  EXPECT_EQ(desc[4 * 6 + 1], 1);
  EXPECT_EQ(desc[4 * 6 + 2], 1);
  EXPECT_EQ(desc[4 * 6 + 3], 0);
  EXPECT_EQ(desc[4 * 13 + 3], 4); // last d component
  EXPECT_EQ(desc[4 * 17 + 0], 1);
  // Moment sums: sum_e c_e R(2L + 2, a_e).
  EXPECT_NEAR(moments[0], gaussian_radial_integral(2, 9.0), 1e-14);
  EXPECT_NEAR(moments[16], gaussian_radial_integral(4, 0.6), 1e-12);
  EXPECT_NEAR(moments[14],
              0.5 * gaussian_radial_integral(2, 1.5) + 0.5 * gaussian_radial_integral(2, 0.4),
              1e-12);
  std::vector<double> by_l(3);
  // The last argument raises the radial power: with 2, L = 0 uses R(4) and L = 1 uses R(6), where
  // the function table used R(2) and R(4).
  bas_shell_coef_by_l(by_l.data(), sets[1], 2);
  EXPECT_NEAR(by_l[0],
              0.5 * gaussian_radial_integral(4, 1.5) + 0.5 * gaussian_radial_integral(4, 0.4),
              1e-12);
  EXPECT_NEAR(by_l[1], gaussian_radial_integral(6, 0.6), 1e-12);

  // The fill value -1 marks untouched entries, so the checks just past the core and virtual lists
  // show that nothing more was written.
  std::vector<int> core(18, -1), valence(18, -1), virt(18, -1);
  bas_shell_classes(core.data(), valence.data(), virt.data(), b->sets, 2);
  // Atom 0: core {0}; valence {1, 3, 4, 5}; virtual {2, 6, 7, 8, 9..13};
  // atom 1 (all active, no core): valence {14 .. 17}.
  EXPECT_EQ(core[0], 0);
  EXPECT_EQ(core[1], -1);
  const int want_valence[] = {1, 3, 4, 5, 14, 15, 16, 17};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(valence[k], want_valence[k]);
  const int want_virtual[] = {2, 6, 7, 8, 9, 10, 11, 12, 13};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(virt[k], want_virtual[k]);
  EXPECT_EQ(virt[9], -1);

  std::vector<double> occ(18, -1.0);
  // The electrons of each L fill its shells in order, spread evenly over the components. Four s
  // electrons give 2, 2, 0; three p electrons put 1 in each component of the first p shell and
  // none in the second.
  bas_atomic_occupations(occ.data(), b->sets, 2);
  const double want_occ[] = {2, 2, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  for (int k = 0; k < 18; ++k) EXPECT_DOUBLE_EQ(occ[k], want_occ[k]) << k;
  mem(sets[0], 0, -1);
}

TEST_F(BasisRecordTest, FitParameterList) {
  TwoSets t = build_two_sets();
  const int map[] = {0, 1};
  double coords[6] = {};
  basis_rec* b = bas_build(2, map, t.sets, coords);
  int ne = 0, slots = 0, count = 0;
  // With null arrays the call only reports the counts, which the second call needs to size its
  // four arrays.
  bas_fit_parameters(b, nullptr, nullptr, nullptr, nullptr, &ne, &slots, &count);
  // Set A: 5 exponents, shells with 2, 1, 2, 1 coefficients; set B: 3
  // exponents, shells with 2 and 1.
  EXPECT_EQ(ne, 5 + 3);
  EXPECT_EQ(slots, 5 * 4 + 3 * 2);
  // All exponents are parameters, but each shell leaves out its first nonzero coefficient, so n
  // coefficients add n - 1. That gives 8 + 2 + 1 = 11.
  EXPECT_EQ(count, 8 + (1 + 0 + 1 + 0) + (1 + 0));
  std::vector<double> ge(ne), gc(slots);
  std::vector<double*> params(count), matching(count);
  // params points into the basis itself, and matching holds, at the same index, the address of the
  // corresponding slot in ge or gc.
  bas_fit_parameters(b, ge.data(), gc.data(), params.data(), matching.data(), &ne, &slots, &count);
  EXPECT_EQ(params[0], b->sets[0]->exponent);
  EXPECT_EQ(params[5], b->sets[1]->exponent);
  EXPECT_EQ(matching[7], ge.data() + 7);
  // First coefficient parameter: shell 0 of atom 0 (exponents 3, 10), the
  // second nonzero coefficient (exponent 10 at index 4).
  EXPECT_EQ(params[8], b->sets[0]->c1 + 4 * 4 + 0);
  EXPECT_EQ(matching[8], gc.data() + 4 * 4 + 0);
  // Last: atom 1, s shell, exponent 5 (index 2) after exponent 1.
  EXPECT_EQ(params[10], b->sets[1]->c1 + 2 * 2 + 0);
  // The slots of set A come first, 5 * 4 = 20, so those of the second atom start at 20. Its
  // exponents are 0.8, 1 and 5, which puts 5.0 in row 2 of a matrix with 2 columns.
  EXPECT_EQ(matching[10], gc.data() + 20 + 2 * 2 + 0);

  // A shell without coefficients stops the run.
  auto z = std::vector<shell_input_rec>{make_shell(0, {1.0}, {0.0})};
  // The zero coefficient ends the process, so the call runs in a child and the test goes on to
  // check its exit status and output.
  auto r = test::run_in_child([&] {
    shell_set_rec* s = bas_shell_set_build(z.data(), 1, 0);
    const int one[] = {0};
    basis_rec* bz = bas_build(1, one, &s, coords);
    int a1, a2, a3;
    bas_fit_parameters(bz, nullptr, nullptr, nullptr, nullptr, &a1, &a2, &a3);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " zero c");
  mem(t.sets[0], 0, -1);
}

TEST_F(BasisRecordTest, TaggedOutputListsEachElementOnce) {
  TwoSets t = build_two_sets();
  // This set is not passed through bas_shell_normalize and goes in with 0.7; the printout is still
  // expected to show 1.0 for its only primitive.
  auto h = std::vector<shell_input_rec>{make_shell(0, {1.0}, {0.7})};
  shell_set_rec* sets[3] = {t.sets[0], t.sets[1], bas_shell_set_build(h.data(), 1, 0)};
  const int map[] = {0, 2, 2, 1};
  // The charges are per atom and must fit map: 8 has set A, both atoms with 1 share the single s
  // set, and 7 has set B. The headers expected below pair each charge with its shell count: 4, 1
  // and 2.
  int z[] = {8, 1, 1, 7};
  double coords[12] = {};
  basis_rec* b = bas_build(4, map, sets, coords);
  alignas(8) char mol_bytes[sizeof(molecule_rec)] = {};
  auto* mol = reinterpret_cast<molecule_rec*>(mol_bytes);
  mol->z = z;
  const std::string out = test::capture_stdout([&] { bas_print_tagged(mol, b, 0); });
  auto count = [&](const std::string& s) {
    int n = 0;
    // The search resumes one character after each hit, so a repeated header would be counted and
    // fail the test.
    for (auto p = out.find(s); p != std::string::npos; p = out.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("bas>          08   4\n"), 1);
  EXPECT_EQ(count("bas>          01   1\n"), 1);
  EXPECT_EQ(count("bas>          07   2\n"), 1);
  // One normalised primitive: its primitive coefficient is 1.
  EXPECT_NE(out.find("bas>\nbas>          01   1\nbas>\nbas> 0  1   1.00000000e+00   1.00000000e+00\nbas>\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.substr(0, 5), "\nbas>");
  mem(t.sets[0], 0, -1);
}

} // namespace
}  // namespace basis_record_test
} // namespace talvero
