// Two-electron integral stage on several processes: J and K built over the
// per-process records equal the explicit contraction of the union of the
// records' integrals (the serial test checks those against the reference),
// and the master prints the count lines per process. Records that hold only
// part of the integrals, the rest deferred to every Fock build, give the
// matrices of the complete records.
#include "integrals/eri/eri_stage.hpp"

#include "../stage_test_support.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/message.hpp"
#include "stored_jk_test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace eri_stage_mpi_test {
namespace {

TEST(EriStageMpi, RecordsOfAllProcessesGiveReferenceJandK) {
  const int P = run_state.nproc;
  test::store_stage_inputs(test::kStageWater, "STO-3G", nullptr, rec::test::es_Molecule, rec::test::es_Basis,
                           rec::test::es_Nbasis);
  const std::string out = test::capture_stdout([] {
    int2e_stored_driver(rec::test::es_Molecule, rec::test::es_Basis, rec::test::es_QNN, rec::test::es_V, no_record, 0, 1e-12, 1, 1);
  });
  // The union of the records: every process unweights its blocks into a
  // full tensor; the blocks of different processes do not overlap.
  test::SymTensor t;
  {
    eri_record_reader r;
    eri_record_open(&r, "es_V");
    t.first.assign(r.shell_first, r.shell_first + r.nshell + 1);
    t.N = t.first.back();
    const int n = t.N;
    t.T.assign(std::size_t(n) * n * n * n, 0.0);
    const int* f = r.shell_first;
    while (eri_record_next(&r)) {
      const double w = (r.a == r.b ? 0.5 : 1.0) * (r.c == r.d ? 0.5 : 1.0) *
                       (r.a == r.c && r.b == r.d ? 0.5 : 1.0);
      std::int64_t x = 0;
      for (int ia = f[r.a]; ia < f[r.a + 1]; ++ia)
        for (int ib = f[r.b]; ib < f[r.b + 1]; ++ib)
          for (int ic = f[r.c]; ic < f[r.c + 1]; ++ic)
            for (int id = f[r.d]; id < f[r.d + 1]; ++id) {
              const double v = r.values[x++] / w;
              for (auto [p, q, u, s] : {std::array{ia, ib, ic, id}, std::array{ib, ia, ic, id},
                                        std::array{ia, ib, id, ic}, std::array{ib, ia, id, ic},
                                        std::array{ic, id, ia, ib}, std::array{id, ic, ia, ib},
                                        std::array{ic, id, ib, ia}, std::array{id, ic, ib, ia}})
                t.T[((std::size_t(p) * n + q) * n + u) * n + s] = v;
            }
    }
    eri_record_close(&r);
    message(t.T.data(), static_cast<int>(t.T.size()), MSG_DOUBLE, 0, '+');
  }
  const int N = t.N;
  const auto D = test::random_packed(N, 5);
  if (run_state.master)
    rec_write(rec::test::es_D, 0, D.data(), 8 * std::int64_t(D.size()));
  int2e_stored_jk(nullptr, rec::test::es_F, rec::test::es_D, rec::test::es_V, N);
  double worst = 0;
  if (run_state.master) {
    const auto J = test::coulomb_explicit(t, D), K = test::exchange_explicit(t, D);
    const auto F = test::read_doubles(rec::test::es_F, D.size());
    for (std::size_t i = 0; i < D.size(); ++i)
      worst = std::max(worst, std::fabs(F[i] - (2 * J[i] - K[i])));
    for (int p = 0; p < P && P > 1; ++p) {
      char tail[32];
      std::snprintf(tail, sizeof tail, " integrals on node %2d\n", p);
      EXPECT_NE(out.find(tail), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("on node") != std::string::npos, P > 1) << out;
    EXPECT_NE(out.find(" integrals total\n"), std::string::npos) << out;
  }
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_LT(worst, 1e-9) << "processes " << P;
  // Newest first: the master's result, every process's record, the inputs.
  if (run_state.master)
    rec_free(rec::test::es_F);
  if (run_state.master)
    rec_free(rec::test::es_D);
  rec_free(rec::test::es_V);
  if (run_state.master)
    for (const char* name : {"es_QNN", "es_Basis", "es_Nbasis", "es_Molecule"})
      rec_free(name);
}

// Scratch too small for the records: about 0.6 of the integrals are stored
// (the processes deal the bra pairs among them as they go), the rest are
// computed again in the Coulomb and exchange builds; closed- and open-shell
// matrices equal those of the complete records to round-off, whatever the
// process count.
TEST(EriStageMpi, DeferredQuartetsGiveTheMatricesOfCompleteRecords) {
  const int P = run_state.nproc;
  test::store_stage_inputs(test::kStageWater, "cc-pVDZ", nullptr, rec::test::ed_Molecule, rec::test::ed_Basis,
                           rec::test::ed_Nbasis);
  int N = 0;
  if (run_state.master) rec_read(rec::test::ed_Nbasis, 0, &N, 4);
  message(&N, 1, MSG_INT, 0, 'b');
  const auto A = test::random_packed(N, 7), B = test::random_packed(N, 8);
  const std::int64_t np = std::int64_t(A.size());
  if (run_state.master) {
    rec_write(rec::test::ed_A, 0, A.data(), 8 * np);
    rec_write(rec::test::ed_B, 0, B.data(), 8 * np);
  }
  const auto store = [&](int* fallback, int2e_deferred_quartets* deferred) {
    return test::capture_stdout([&] {
      int2e_stored_driver(rec::test::ed_Molecule, rec::test::ed_Basis, rec::test::ed_QNN, rec::test::ed_V, no_record, 0, 1e-12, 1, 1,
                          fallback, deferred);
    });
  };
  // The matrices of one set of records, in memory on the master.
  const auto matrices = [&](const int2e_deferred_quartets* deferred) {
    int2e_stored_jk(rec::test::ed_J, rec::test::ed_K, rec::test::ed_A, rec::test::ed_V, N, deferred);
    int2e_stored_jk_uhf(rec::test::ed_uJ, rec::test::ed_Ka, rec::test::ed_Kb, rec::test::ed_A, rec::test::ed_B, rec::test::ed_V, N, deferred);
    std::vector<std::vector<double>> m;
    if (run_state.master) {
      for (const char* name : {rec::test::ed_J, rec::test::ed_K, rec::test::ed_uJ, rec::test::ed_Ka, rec::test::ed_Kb})
        m.push_back(test::read_doubles(name, np));
      for (const char* name : {rec::test::ed_Kb, rec::test::ed_Ka, rec::test::ed_uJ, rec::test::ed_K, rec::test::ed_J}) rec_free(name);
    }
    return m;
  };

  const std::int64_t before = rec_free_space();
  store(nullptr, nullptr);
  std::int64_t record = before - rec_free_space();
  message(&record, 1, MSG_LONG, 0, '+');
  message(&record, 1, MSG_LONG, 0, 'b');
  const auto complete = matrices(nullptr);
  rec_free(rec::test::ed_V);

  // Each process keeps room for 0.6 of an even share besides the reserve.
  const std::int64_t fill =
      rec_free_space() - int2e_scf_reserve_bytes(N) - std::int64_t(0.6 * double(record) / P);
  rec_alloc(rec::test::ed_fill, fill);
  int fallback = -1;
  int2e_deferred_quartets deferred;
  const std::string out = store(&fallback, &deferred);
  EXPECT_EQ(fallback, 0);
  ASSERT_FALSE(deferred.empty()) << out;
  EXPECT_GT(deferred.fraction, 0.2);
  EXPECT_LT(deferred.fraction, 0.6);
  if (run_state.master) {
    EXPECT_NE(out.find("recomputed in every Fock build"), std::string::npos);
  }
  const auto partial = matrices(&deferred);
  if (run_state.master) {
    for (std::size_t m = 0; m < complete.size(); ++m)
      for (std::int64_t i = 0; i < np; ++i)
        ASSERT_NEAR(partial[m][i], complete[m][i], 1e-12) << "matrix " << m << ", processes " << P;
  }
  rec_free(rec::test::ed_V);
  rec_free(rec::test::ed_fill);
  if (run_state.master)
    for (const char* name : std::initializer_list<const char*>{rec::test::ed_QNN, rec::test::ed_B, rec::test::ed_A, rec::test::ed_Basis, rec::test::ed_Nbasis, rec::test::ed_Molecule})
      if (rec_exists(name)) rec_free(name);
}

} // namespace
}  // namespace eri_stage_mpi_test
} // namespace talvero
