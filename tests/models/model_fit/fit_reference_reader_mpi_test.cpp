// The master reads a reference file; every process receives the same sizes
// and the same broadcast values, whatever the process count.
#include "models/model_fit/fit_reference_reader.hpp"

#include "geometry/coordinates/internal_coordinates.hpp"

#include "models/qm_params/qm_valence.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::fit_reference_reader_mpi_test {
namespace {

// The step is subtracted where the index is a multiple of three, so ramp(9, 0.01, 0.002) starts
// 0.01, 0.012, 0.014, 0.004 instead of rising steadily. Seventeen digits carry the doubles through
// text unchanged, and the leading blank lets the list follow "g =" directly.
std::string ramp(int n, double first, double step) {
  std::ostringstream s;
  s.precision(17);
  for (int i = 0; i < n; ++i) s << ' ' << first + step * i * (i % 3 == 0 ? -1 : 1);
  return s.str();
}

// The master's copy of v on every process, compared with the own one.
template <typename T>
void expect_as_master(const std::vector<T>& v, int type, const char* what) {
  std::vector<T> master(v);
  int size = int(v.size());
  // The size travels first because the second broadcast needs one length on all processes. Process
  // 0 is the sender, so its comparison holds trivially and the check has its force on the others.
  // An empty vector skips the second broadcast.
  message(&size, 1, MSG_INT, 0, 'b');
  ASSERT_EQ(size, int(v.size())) << what;
  if (size) message(master.data(), size, type, 0, 'b');
  EXPECT_EQ(master, v) << what << " on process " << run_state.rank;
}

TEST(FitReferenceReaderMpi, EveryProcessGetsTheBroadcastRecord) {
  std::vector<int> z = {8, 1, 1};
  std::vector<double> xyz = {0.0, 0.0, 0.2, 0.0, 1.4, -0.9, 0.1, -1.45, -0.85};
  molecule_rec mol{};
  mol.natom = 3;
  mol.z = z.data();
  mol.coords = xyz.data();
  std::vector<int> table(103);
  qm_copy_valence_lmax(table.data(), 102);
  // Only the master's path names a file.
  std::string path = "not-read-here";
  // The list lengths are packed triangles: h has 45 = 9 * 10 / 2 values for nine coordinates, fa
  // and fb 21 = 6 * 7 / 2 for six functions. The other processes keep the placeholder name, so
  // what they hold after the read did not come from a file of their own.
  if (run_state.master)
    path = test::write_temp_file(
        "$energy e = -76 g =" + ramp(9, 0.01, 0.002) + " h =" + ramp(45, 0.3, 0.01) +
            " $end\n$esp n = 2 r = 1 0 0 0 1 0 w = 1 2 v = 0.5 0.25 u = 1 2 3 $end\n"
            "$mbf n = 6 0 kw = 2 ew = 0.125 q = 0.5 fa =" + ramp(21, -1.0, 0.07) +
            " fb =" + ramp(21, 0.5, -0.03) + " o = 1 2 3 4 5 6 $end\n"
            "$mdf l = 0 0 0 d = 1 2 3 v = 1*6 w = 2*6 $end\n$e2r6 e = 4 $end\n"
            "$geometry fix = 1 1 2 0 0 $end\n",
        "ref.inp");
  // Must precede the read: the $geometry group holds a fixed bond, and the reader stops on such a
  // list when no evaluator is installed.
  qm_fit_set_ic_services({.evaluate = ic_evaluate, .bmatrix_multiply = ic_bmatrix_multiply});
  fit_ref_rec ref;
  ref.n_alpha = 3;
  ref.n_beta = 2;
  const int n = qm_fit_read_reference(path.c_str(), &ref, &mol, nullptr, "", table.data(), 0.02, 1);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(ref.esp_mode, 2);
  EXPECT_EQ(ref.M, 2);
  EXPECT_EQ(ref.G, 3);
  EXPECT_EQ(ref.single, 0);
  EXPECT_EQ(ref.kw, 2);
  EXPECT_EQ(ref.ew, 0.125);
  EXPECT_EQ(ref.q, 0.5);
  // The square root of the value 4 in the $e2r6 group.
  EXPECT_EQ(ref.c6, 2.0);
  EXPECT_EQ(ref.esp_pairs.size(), 3u);
  expect_as_master(ref.gradient_metric, MSG_DOUBLE, "metric");
  expect_as_master(ref.mdf_metric, MSG_DOUBLE, "mdf metric");
  expect_as_master(ref.mdf_orders, MSG_INT, "mdf orders");
  expect_as_master(ref.points, MSG_DOUBLE, "points");
  expect_as_master(ref.point_weights, MSG_DOUBLE, "weights");
  expect_as_master(ref.point_values, MSG_DOUBLE, "values");
  expect_as_master(ref.eigenvectors, MSG_DOUBLE, "vectors");
  expect_as_master(ref.eigenvalues, MSG_DOUBLE, "eigenvalues");
  expect_as_master(ref.o_values, MSG_DOUBLE, "o");
  expect_as_master(ref.basis_offsets, MSG_INT, "offsets");
  const std::vector<int> sizes = {ref.N, ref.M, ref.n, ref.n_x, ref.G, ref.bond_count, ref.r_size,
                                  int(ref.hessian.size()), int(ref.esp_pairs.size())};
  expect_as_master(sizes, MSG_INT, "sizes");
  EXPECT_EQ(ref.mdf_metric, std::vector<double>(6, 1.0));
  double trace = 0;
  // Entry i * (i + 1) / 2 + i is the diagonal of a packed triangle: 0, 2, 5, 9 and so on up to 44.
  for (int i = 0; i < 9; ++i) trace += ref.gradient_metric[i * (i + 1) / 2 + i];
  EXPECT_GT(trace, 0.0);
}

} // namespace
} // namespace talvero::fit_reference_reader_mpi_test
