// The distributed sparse two-electron builds of the open-shell SCF against
// the dense builds, on every process count: for a set with hybrid records
// (whose sub-blocks neither form holds), the pass energy, the total and spin Fock matrices and the mixed density blocks of
// qm_open_build, and the two-electron nuclear gradient, agree to rounding, for unrestricted, restricted open and
// closed shells, without and with a second function set, with stored and
// with rebuilt (direct) terms. Water with a hydrogen atom beyond every
// cut-off: its pairs carry two-electron terms only.
#include "models/qm_open/qm_open_model.hpp"
#include "models/qm_open/qm_open_sparse.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"

#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero::qm_open_sparse_mpi_test {
namespace {

using Vec = std::vector<double>;

double max_diff(const Vec& a, const Vec& b) {
  EXPECT_EQ(a.size(), b.size());
  double m = 0.0;
  for (std::size_t x = 0; x < std::min(a.size(), b.size()); ++x) m = std::max(m, std::abs(a[x] - b[x]));
  return m;
}

double max_abs(const Vec& a) {
  double m = 0.0;
  for (double v : a) m = std::max(m, std::abs(v));
  return m;
}

void compare_builds(const qmdata_rec* q, int with_second_set) {
  const std::vector<int> z = {8, 1, 1, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.3, -0.4, 14.0};
  const int N = 4;
  const bool master = run_state.master != 0;
  struct Case {
    int mult, restricted;
  };
  for (const Case cs : {Case{2, 0}, Case{2, 1}, Case{3, 1}, Case{1, 1}}) {
    const int charge = cs.mult == 2 ? 0 : 1;
    const qm_open_counts k = qm_open_count(z.data(), q, N, charge, cs.mult, cs.restricted);
    ASSERT_STREQ(qm_open_count_fault(k, cs.mult), "");
    ASSERT_EQ(k.n2 > 0, with_second_set != 0);
    qm_open_model m;
    qm_open_setup(m, pos.data(), nullptr, z.data(), q, N, k, 0);
    // Orbitals: those of the core matrix, turned by fixed small angles so
    // that every density block is filled.
    const std::size_t n = static_cast<std::size_t>(k.n), sets = k.unrestricted ? 2 : 1;
    Vec C(sets * n * n, 0.0), e(n, 0.0), A(m.H);
    eig_sym_mpi(A.data(), C.data(), e.data(), k.n);
    if (master) {
      if (sets == 2) std::copy(C.begin(), C.begin() + static_cast<long>(n * n), C.begin() + static_cast<long>(n * n));
      Vec t(static_cast<std::size_t>(k.n_rot));
      for (std::size_t r = 0; r < t.size(); ++r) t[r] = 0.15 * std::sin(1.7 * static_cast<double>(r) + 0.4);
      qm_open_rotate(k, C.data(), t.data());
    }
    qm_open_model dense = m;
    if (master) qm_open_store_tensors(dense);
    qm_open_fock fd;
    qm_open_build(dense, C.data(), fd);
    for (int direct = 0; direct < 2; ++direct) {
      SCOPED_TRACE(::testing::Message() << "mult " << cs.mult << " restricted " << cs.restricted << " direct "
                                        << direct);
      const qm_open_sparse_builds builds(pos.data(), z.data(), q, N, direct);
      qm_open_model sparse = m;
      sparse.builds = &builds;
      qm_open_fock fs;
      qm_open_build(sparse, C.data(), fs);
      if (!master) continue;
      EXPECT_NEAR(fs.E, fd.E, 1e-10);
      EXPECT_LT(max_diff(fs.F, fd.F), 1e-10);
      EXPECT_LT(max_diff(fs.Fs, fd.Fs), 1e-10);
      EXPECT_LT(max_diff(fs.W, fd.W), 1e-10);
      EXPECT_LT(max_diff(fs.Ws, fd.Ws), 1e-10);
      if (k.open) {
        EXPECT_GT(max_abs(fd.Fs), 1e-3);
      }
      if (with_second_set) {
        EXPECT_GT(max_abs(fd.W), 1e-4);
      }
    }
    // The one- and two-electron gradients over the processes' shares of the
    // pairs against the dense ones at the same densities.
    const std::size_t len = 3 * static_cast<std::size_t>(N);
    Vec gd1(len, 0.0), gd2(len, 0.0);
    const double* Wd = with_second_set ? fd.W.data() : nullptr;
    const double* Wsd = with_second_set ? fd.Ws.data() : nullptr;
    if (master) {
      qm_open_nuclear_gradient(dense, fd.D.data(), fd.Ds.data(), gd1.data(), 1, Wd, Wsd);
      qm_open_nuclear_gradient(dense, fd.D.data(), fd.Ds.data(), gd2.data(), 2, Wd, Wsd);
    }
    for (int direct = 0; direct < 2; ++direct) {
      SCOPED_TRACE(::testing::Message() << "gradient: mult " << cs.mult << " restricted " << cs.restricted
                                        << " direct " << direct);
      const qm_open_sparse_builds builds(pos.data(), z.data(), q, N, direct);
      qm_open_model sparse = m;
      sparse.builds = &builds;
      qm_open_fock fs;
      qm_open_build(sparse, C.data(), fs);
      const double* Ds = k.open ? fs.Ds.data() : nullptr;
      const double* W = with_second_set ? fs.W.data() : nullptr;
      const double* Ws = with_second_set ? fs.Ws.data() : nullptr;
      Vec gs1(len, 0.0), gs2(len, 0.0);
      qm_open_sparse_gradient(sparse, builds, fs.D.data(), Ds, gs1.data(), W, Ws, 1);
      qm_open_sparse_gradient(sparse, builds, fs.D.data(), Ds, gs2.data(), W, Ws, 2);
      if (!master) continue;
      EXPECT_LT(max_diff(gs1, gd1), 1e-10);
      EXPECT_LT(max_diff(gs2, gd2), 1e-10);
      EXPECT_GT(max_abs(gd1), 1e-3);
      EXPECT_GT(max_abs(gd2), 1e-3);
    }
  }
}

TEST(QmOpenSparseMpi, SparseBuildsEqualTheDenseOnesOnEveryProcessCount) {
  compare_builds(test::qm_section_set(test::qm_ho_models().model2), 0);
}

TEST(QmOpenSparseMpi, SparseBuildsEqualTheDenseOnesWithASecondSet) {
  qmdata_rec* q = test::qm_second_set_tensor_set(
      test::qm_second_set_lines(test::qm_ho_models().model2));
  test::qm_fill_second_set(q);
  compare_builds(q, 1);
}

} // namespace
} // namespace talvero::qm_open_sparse_mpi_test
