// Magnetic three-centre fit records on any number of processes: the rows
// dealt by the writer's own estimates cover every significant integral
// exactly once, each stored value is the first-moment reference, and the
// counts summed on the master follow the stored rows; the exchange-type
// magnetic build over them equals dense sums of the references also when
// the unperturbed pair's rows are dealt differently.
#include "integrals/local_fit/local_fit_magnetic.hpp"

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_magnetic_response.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include "magnetic_fit_reference.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace local_fit_magnetic_mpi_test {
namespace {

using i64 = std::int64_t;

// All processes make the same collective calls, check their own values, and then sum coverage and
// counts on the master, where the totals are judged.
TEST(LocalFitMagneticMpi, DealtRowsCoverTheReferenceOnce) {
  FitSystem sys({0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  const auto R = magnetic_reference_tensor(sys);
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const double thr = 1e-12;
  const int np = run_state.nproc;
  // One entry per process plus the total at index np. The start value -1 cannot be a count, so an
  // entry that was not filled shows up on the master.
  std::vector<i64> integrals(np + 1, -1), blocks(np + 1, -1);
  int2e_fit3c_store_magnetic(rec::VhMNN, rec::IhMNN, nullptr, sys.orbital, sys.fit, integrals.data(),
                             thr, blocks.data());
  std::vector<double> held(R.size(), 0.0);
  double err = 0.0;
  const auto rows = for_each_magnetic(sys, rec::VhMNN, rec::IhMNN, [&](int k, int a, int b, int P, double v) {
    const std::size_t x = ((static_cast<std::size_t>(k) * nbf + a) * nbf + b) * nfit + P;
    // Holders are counted, not flagged: after the sum over processes a 2 means that an integral
    // was stored twice.
    held[x] += 1.0;
    err = std::max(err, std::fabs(v - R[x]));
  });
  EXPECT_LT(err, 1e-11);
  // Blocks go in the first half and integrals in the second, and a process fills only its own
  // slots, so the sum acts as a gather. With np = 2, rank 1 uses entries 1 and 3.
  std::vector<i64> mine(2 * np, 0);
  for (const auto& row : rows) {
    int TA = 0, TB = 0;
    for (int s : row.listA) TA += sys.orbital->shell_first[s + 1] - sys.orbital->shell_first[s];
    for (int Q : row.listB) TB += sys.fit->shell_first[Q + 1] - sys.fit->shell_first[Q];
    mine[run_state.rank] += static_cast<i64>(row.listA.size()) * row.listB.size();
    // Three components times the listed orbital and fit functions. The size of the row shell
    // itself is no factor: TA = 4 and TB = 10 count 120 for an s row and for a d row alike.
    mine[np + run_state.rank] += 3 * static_cast<i64>(TA) * TB;
  }
  message(mine.data(), 2 * np, MSG_LONG, 0, '+');
  message(held.data(), static_cast<int>(held.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    i64 b = 0, n = 0;
    for (int p = 0; p < np; ++p) {
      EXPECT_EQ(mine[p], blocks[p]) << p;
      EXPECT_EQ(mine[np + p], integrals[p]) << p;
      b += mine[p];
      n += mine[np + p];
    }
    EXPECT_EQ(b, blocks[np]);
    EXPECT_EQ(n, integrals[np]);
    int twice = 0, missing = 0;
    for (std::size_t x = 0; x < R.size(); ++x) {
      twice += held[x] > 1.0;
      // An absent integral is an error only above the threshold; smaller ones may be left out.
      missing += held[x] == 0.0 && std::fabs(R[x]) > thr;
    }
    EXPECT_EQ(0, twice);
    EXPECT_EQ(0, missing);
  }
  rec_free(rec::VhMNN);
  rec_free(rec::IhMNN);
}

TEST(LocalFitMagneticMpi, ExchangeBuildOverDifferentlyDealtRows) {
  FitSystem sys({0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  const auto R = magnetic_reference_tensor(sys);
  const auto T = sys.reference_tensor();
  const int N = sys.nbf(), M = sys.nfit(), n = 2, natom = 3, np = run_state.nproc;
  const i64 NN = static_cast<i64>(sys.packed());
  // The unperturbed pair dealt last atom first, unlike the magnetic writer.
  const std::vector<int> owner = {(natom - 1) % np, (natom - 2) % np, 0};
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0, owner.data());
  std::vector<i64> integrals(np + 1), blocks(np + 1);
  int2e_fit3c_store_magnetic(rec::VhMNN, rec::IhMNN, nullptr, sys.orbital, sys.fit, integrals.data(),
                             1e-14, blocks.data());
  const auto C = random_vec(static_cast<std::size_t>(N) * n, 71);
  // The build only contracts with this matrix, so a random symmetric one in packed form serves as
  // well as a real inverse.
  const auto Vinv = random_vec(static_cast<std::size_t>(M) * (M + 1) / 2, 72);
  rec_alloc(rec::qm_C, 8 * static_cast<i64>(C.size()));
  rec_write(rec::qm_C, 0, C.data(), 8 * static_cast<i64>(C.size()));
  rec_alloc(rec::VMM, 8 * static_cast<i64>(Vinv.size()));
  rec_write(rec::VMM, 0, Vinv.data(), 8 * static_cast<i64>(Vinv.size()));
  // Both transforms use the same two orbitals; the last argument is the number of components, one
  // for the unperturbed integrals and three for the magnetic ones.
  ri_transform_first_index(rec::Vmno, rec::IMNN, rec::VMNN, rec::qm_C, 0, n, 1);
  ri_transform_first_index(rec::Vhmno, rec::IhMNN, rec::VhMNN, rec::qm_C, 0, n, 3);
  rec_alloc(rec::F1mag, 8 * 3 * NN);
  capture_stdout([&] { ri_magnetic_exchange_response(rec::F1mag, rec::Vmno, rec::Vhmno, rec::VMM, n, 3, -1); });
  if (run_state.master) {
    std::vector<double> F(static_cast<std::size_t>(3 * NN));
    rec_read(rec::F1mag, 0, F.data(), 8 * 3 * NN);
    auto vinv = [&](int P, int Q) {
      return Vinv[P >= Q ? static_cast<std::size_t>(P) * (P + 1) / 2 + Q
                         : static_cast<std::size_t>(Q) * (Q + 1) / 2 + P];
    };
    // X(P, v, i) = (P|v i); Y_k(P, r, i) = (P|r i)^(k).
    std::vector<double> X(static_cast<std::size_t>(M) * N * n, 0.0), Y(3 * X.size(), 0.0);
    for (int P = 0; P < M; ++P)
      for (int v = 0; v < N; ++v)
        for (int i = 0; i < n; ++i)
          for (int b = 0; b < N; ++b) {
            const double c = C[static_cast<std::size_t>(i) * N + b];
            X[(static_cast<std::size_t>(P) * N + v) * n + i] +=
                T[(static_cast<std::size_t>(P) * N + v) * N + b] * c;
            for (int k = 0; k < 3; ++k)
              Y[((static_cast<std::size_t>(k) * M + P) * N + v) * n + i] +=
                  R[((static_cast<std::size_t>(k) * N + v) * N + b) * M + P] * c;
          }
    double err = 0.0, big = 0.0;
    for (int k = 0; k < 3; ++k) {
      // A(v, r) sums X(P, v, i) Vinv(P, Q) Y_k(Q, r, i) over P, Q and i, with no screening and no
      // use of symmetry.
      std::vector<double> A(static_cast<std::size_t>(N) * N, 0.0); // A(v, r) at v N + r
      for (int P = 0; P < M; ++P)
        for (int Q = 0; Q < M; ++Q) {
          const double w = vinv(P, Q);
          for (int v = 0; v < N; ++v)
            for (int r = 0; r < N; ++r)
              for (int i = 0; i < n; ++i)
                A[static_cast<std::size_t>(v) * N + r] +=
                    X[(static_cast<std::size_t>(P) * N + v) * n + i] * w *
                    Y[((static_cast<std::size_t>(k) * M + Q) * N + r) * n + i];
        }
      for (int r = 0; r < N; ++r)
        for (int s = 0; s <= r; ++s) {
          // The result is antisymmetric, so the diagonal is zero and the lower triangle is enough.
          // Component k starts at k NN; r = 2, s = 1 is element 2 * 3 / 2 + 1 = 4 within it.
          const double expect = A[static_cast<std::size_t>(r) * N + s] - A[static_cast<std::size_t>(s) * N + r];
          big = std::max(big, std::fabs(expect));
          err = std::max(err, std::fabs(F[k * NN + static_cast<i64>(r) * (r + 1) / 2 + s] - expect));
        }
    }
    // Guards against an empty comparison: if the expected matrices were close to zero, the error
    // would say nothing. It also gives the scale for the relative bound.
    EXPECT_GT(big, 1e-3);
    EXPECT_LT(err, 1e-9 * big);
  }
  // The store is a stack, so the records are released in the reverse order of their creation, from
  // the response back to the unperturbed index.
  rec_free(rec::F1mag);
  rec_free(rec::Vhmno);
  rec_free(rec::Vmno);
  rec_free(rec::VMM);
  rec_free(rec::qm_C);
  rec_free(rec::VhMNN);
  rec_free(rec::IhMNN);
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
}

} // namespace
}  // namespace local_fit_magnetic_mpi_test
} // namespace talvero::test
