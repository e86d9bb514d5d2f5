// Set-up helpers and atom-block helpers of the QM model: offsets, shells and
// electrons read from the entry of each atom's own atomic number (carbon
// next to nitrogen, so a shifted lookup fails), the combined offset form
// 0, 4, 5, 14, 14, a stop for an element without parameters, group offsets,
// the exchange schedule, and the block helpers against dense references
// (X X^T X of blocks of up to 16 functions, block norms, traces).
#include "models/qm_model/qm_blocks.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_params/qm_text.hpp"

#include "input/record_names.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_setup_test {
namespace {

using Vec = std::vector<double>;

qmdata_rec* qsu_set() {
  std::FILE* f = test::text_file(
      "$qmdata\nm 0 0 0 0\nn 1 0 -1 1\nn 6 1 2 2 2\nn 7 2 -1 2 3 0\n$end\n");
  qmdata_rec* q = nullptr;
  read_qmdata(&q, f, rec::qmdata.text, 0);
  std::fclose(f);
  return q;
}

class QmSetup : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmSetup, LayoutFromEachAtomsOwnElement) {
  const qmdata_rec* q = qsu_set();
  const int z[2] = {6, 1};
  int off1[3], off2[3], sizes[2], n1, n2, n3, nel;
  qm_function_layout out;
  out.off1 = off1;
  out.off2 = off2;
  out.sizes1 = sizes;
  out.nfirst = &n1;
  out.nsecond = &n2;
  out.nthird = &n3;
  out.nel = &nel;
  qm_function_offsets(out, z, q, 2);
  EXPECT_EQ((std::vector<int>(off1, off1 + 3)), (std::vector<int>{0, 4, 5}));
  EXPECT_EQ((std::vector<int>(off2, off2 + 3)), (std::vector<int>{0, 9, 9}));
  EXPECT_EQ((std::vector<int>{n1, n2, n3, nel}), (std::vector<int>{5, 9, 0, 5}));
  int combined[5];
  qm_function_layout c;
  c.off1 = combined;
  qm_function_offsets(c, z, q, 2);
  EXPECT_EQ((std::vector<int>(combined, combined + 5)), (std::vector<int>{0, 4, 5, 14, 14}));
  EXPECT_EQ(qm_count_functions(z, q, 2), 5);
  int shells[4];
  EXPECT_EQ(qm_shell_sizes(shells, z, q, 2), 3);
  EXPECT_EQ((std::vector<int>(shells, shells + 4)), (std::vector<int>{1, 3, 1, 0}));
  int ne[2], cap[2];
  qm_atom_electron_counts(ne, cap, z, q, 2);
  EXPECT_EQ((std::vector<int>{ne[0], ne[1], cap[0], cap[1]}), (std::vector<int>{4, 1, 8, 2}));
  double charge[2];
  qm_atom_valence_charges(charge, z, q, 2);
  EXPECT_EQ(charge[0], 4.0);
  // Reference occupations: C 2 | 2/3 x 3, H 1; their sum is the electron count.
  double occ[5];
  EXPECT_EQ(qm_reference_occupations(occ, z, q, 2), 5);
  const double third = 2.0 / 3.0;
  EXPECT_EQ((std::vector<double>(occ, occ + 5)), (std::vector<double>{2.0, third, third, third, 1.0}));
  const int nitrogen[1] = {7};
  EXPECT_EQ(qm_count_functions(nitrogen, q, 1), 9);
  // Helium has no entry.
  const int helium[2] = {1, 2};
  const test::ChildResult r = test::run_in_child([&] { qm_count_functions(helium, q, 2); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("element 2 of atom 2 has no parameters"), std::string::npos) << r.out;
}

TEST(QmSetupPlain, GroupOffsetsAndExchangeSchedule) {
  const int off1[4] = {0, 4, 5, 14};
  const int members[3] = {2, 0, 1}, start[3] = {0, 1, 3};
  int local[3], goff[3];
  qm_group_offsets(local, goff, off1, members, start, 2);
  EXPECT_EQ((std::vector<int>(local, local + 3)), (std::vector<int>{0, 4, 0}));
  EXPECT_EQ((std::vector<int>(goff, goff + 3)), (std::vector<int>{0, 9, 14}));

  int one[1] = {7};
  qm_exchange_schedule(one, nullptr, 1);
  EXPECT_EQ(one[0], -1);
  const int traffic[9] = {0, 3, 1, 2, 0, 0, 4, 1, 0};  // (0,1) 5, (0,2) 5, (1,2) 1
  int p[9];
  qm_exchange_schedule(p, traffic, 3);
  EXPECT_EQ((std::vector<int>(p, p + 9)), (std::vector<int>{1, 2, -1, 0, 2, -1, 0, 1, -1}));
  const int zero[16] = {};
  int q[16];
  qm_exchange_schedule(q, zero, 4);
  for (int v : q) EXPECT_EQ(v, -1);
  // Four processes, two heavy disjoint pairs first: (0,1) 9 and (2,3) 8 share a stage.
  const int t4[16] = {0, 9, 1, 0, 0, 0, 2, 0, 0, 0, 0, 8, 0, 3, 0, 0};
  int s[16];
  qm_exchange_schedule(s, t4, 4);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[8], 3);
  EXPECT_EQ(s[12], 2);
}

// Dense n x n symmetric matrix from packed.
Vec dense(const Vec& p, int n) {
  Vec d(static_cast<std::size_t>(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) d[i * n + j] = d[j * n + i] = p[static_cast<std::size_t>(i * (i + 1) / 2 + j)];
  return d;
}

TEST(QmBlocks, CubeNormsAndTracesAgainstDenseReferences) {
  const int off[4] = {0, 16, 25, 26};  // f-shell atom (16), d (9), s (1)
  const int n = 26;
  Vec p(static_cast<std::size_t>(n * (n + 1) / 2));
  for (std::size_t k = 0; k < p.size(); ++k) p[k] = 0.3 * std::sin(0.7 * static_cast<double>(k) + 0.2);
  Vec cube(p.size());
  qm_block_cube(cube.data(), p.data(), off, 3);
  const Vec d = dense(p, n), dc = dense(cube, n);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j)
      for (int r = off[j]; r < off[j + 1]; ++r)
        for (int c = off[i]; c < off[i + 1]; ++c) {
          double want = 0;
          for (int s = off[i]; s < off[i + 1]; ++s)
            for (int t = off[j]; t < off[j + 1]; ++t) want += d[r * n + s] * d[t * n + s] * d[t * n + c];
          EXPECT_NEAR(dc[r * n + c], want, 1e-12) << r << "," << c;
        }
  // In place, and a partial isometry stays as it is.
  Vec same = p;
  qm_block_cube(same.data(), same.data(), off, 3);
  for (std::size_t k = 0; k < p.size(); ++k) EXPECT_EQ(same[k], cube[k]);
  const int off2[3] = {0, 1, 2};
  Vec iso = {1.0, 0.0, 0.0};  // 2 x 2 identity: every block X X^T X = X
  qm_block_cube(iso.data(), iso.data(), off2, 2);
  EXPECT_EQ(iso, (Vec{1.0, 0.0, 0.0}));

  Vec norms(3), sums(3);
  qm_block_pair_norms(norms.data(), p.data(), p.data(), off, 3);
  qm_block_diag_sums(sums.data(), p.data(), off, 3);
  for (int i = 1; i < 3; ++i)
    for (int j = 0; j < i; ++j) {
      double s = 0;
      for (int r = off[j]; r < off[j + 1]; ++r)
        for (int c = off[i]; c < off[i + 1]; ++c) s += 2 * d[r * n + c] * d[r * n + c];
      EXPECT_NEAR(norms[static_cast<std::size_t>(i * (i - 1) / 2 + j)], s, 1e-13);
    }
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    for (int k = off[i]; k < off[i + 1]; ++k) s += d[k * n + k];
    EXPECT_NEAR(sums[static_cast<std::size_t>(i)], s, 1e-14);
  }
  long long sum = 0, half = 0;
  int big = 0;
  EXPECT_EQ(qm_block_size_stats(&sum, &half, &big, off, 3), (256 + 81 + 1 - 26) / 2);
  EXPECT_EQ(big, 16);
  const int ones[4] = {0, 1, 2, 3};
  EXPECT_EQ(qm_block_size_stats(&sum, nullptr, &big, ones, 3), 3);
  Vec id(1 + 1 + 1);
  qm_block_identity(id.data(), ones, 3);
  EXPECT_EQ(id, (Vec{1, 1, 1}));
}

TEST(QmBlocks, OrbitalTableMarkers) {
  const int off[2] = {0, 2};
  const Vec c = {1, 0, 0, 1}, e = {-0.5, 0.25};
  const std::string out = test::capture_stdout([&] { qm_print_orbitals(c.data(), e.data(), off, 2, 2, 0, 1, 1); });
  EXPECT_NE(out.find("\n          e: -0.50000  0.25000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   i at l  m      1 s      2 v\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   1  1 0  0  1.00000  0.00000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   2  1 1  0  0.00000  1.00000\n"), std::string::npos) << out;
}

} // namespace
}  // namespace qm_setup_test
} // namespace talvero
