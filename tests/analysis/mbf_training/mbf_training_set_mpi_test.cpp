// The training set on several processes: the tables read on the master
// reach every process, molecules are dealt by cubed size as a plain greedy
// dealing does it, and per-molecule sums come out bit for bit as the
// sequential sum whatever the owners.
#include "analysis/mbf_training/training_set.hpp"

#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_training_set_mpi_test {
namespace {

TEST(MbfTrainingSetMpi, TablesReachEveryProcess) {
  mbf_training_files files;
  if (run_state.master) {
    files.prefix = test::make_temp_dir();
    files.names = {"w", "h"};
    std::ofstream(files.prefix + "/w") << "$nbf q=8,1,1 l=1,0,0 n=3,2, 2, 2 o=5,5 $end\n";
    std::ofstream(files.prefix + "/h") << "$nbf q=1 l=0 n=2 o=1,0 $end\n";
  }
  std::FILE* in = test::text_file("$atom nc(80)=1 no(81)=1 no(10)=1 $end\n");
  mbf_training_shape_args a;
  a.input = in;
  mbf_training_set_rec t;
  test::capture_stdout([&] { mbf_read_training_shapes(&t, files, 2, a); });
  std::fclose(in);
  EXPECT_EQ(t.nf, (std::vector<int>{13, 2}));
  EXPECT_EQ(t.ncs, (std::vector<int>{1, 0}));
  EXPECT_EQ(t.nos, (std::vector<int>{5, 1}));
  EXPECT_EQ(t.occ, (std::vector<int>{5, 5, 1, 0}));
  EXPECT_EQ(t.atoms, (std::vector<int>{8, 1, 1, 1}));
  EXPECT_EQ(t.lmax[8], 1);
  EXPECT_EQ(t.n[8][1], 2);
  EXPECT_EQ(t.no[1][0], 1);
}

TEST(MbfTrainingSetMpi, DealingAndOrderedSums) {
  mbf_training_set_rec t;
  t.nf = {3, 3, 2, 4, 1, 3};
  t.n_mol = static_cast<int>(t.nf.size());
  std::vector<int> owner(t.nf.size(), -1);
  mbf_deal_molecules(owner.data(), t);
  // Greedy by hand: the largest cost first (the first on ties), to the
  // least loaded process (the lowest on ties).
  std::vector<double> load(static_cast<std::size_t>(run_state.nproc), 0.0);
  std::vector<int> expect(t.nf.size(), -1);
  for (std::size_t done = 0; done < t.nf.size(); ++done) {
    int best = -1;
    for (std::size_t i = 0; i < t.nf.size(); ++i)
      if (expect[i] < 0 && (best < 0 || t.nf[i] > t.nf[static_cast<std::size_t>(best)])) best = static_cast<int>(i);
    std::size_t p = 0;
    for (std::size_t q = 1; q < load.size(); ++q)
      if (load[q] < load[p]) p = q;
    expect[static_cast<std::size_t>(best)] = static_cast<int>(p);
    const double c = t.nf[static_cast<std::size_t>(best)];
    load[p] += c * c * c;
  }
  EXPECT_EQ(owner, expect);
  // Values whose sum depends on the order of the additions.
  const std::size_t len = 2;
  const double v[6][2] = {{1e16, 1.0}, {1.0, 3.0}, {-1e16, 1e-3}, {1.0, -3.0}, {0.5, 1e20}, {1.0, -1e20}};
  std::vector<double> slots(t.nf.size() * len, 0.0);
  for (std::size_t i = 0; i < t.nf.size(); ++i)
    if (owner[i] == run_state.rank)
      for (std::size_t k = 0; k < len; ++k) slots[i * len + k] = v[i][k];
  double out[2] = {0.0, 0.0};
  mbf_sum_molecule_slots(out, &slots, t.n_mol, len);
  if (run_state.master) {
    double seq[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < t.nf.size(); ++i)
      for (std::size_t k = 0; k < len; ++k) seq[k] += v[i][k];
    EXPECT_EQ(out[0], seq[0]);
    EXPECT_EQ(out[1], seq[1]);
  }
}

} // namespace
} // namespace mbf_training_set_mpi_test
} // namespace talvero
