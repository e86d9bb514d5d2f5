// Back-transformations of dealt two-particle densities on every process
// count: the chain distribute -> first -> second -> third equals the dense
// three-index back-transformation written out here (and gives c0 c0 c0 for a
// single element), and the doubles density back-transformation equals its
// closed form. Each process checks its own slots.
#include "correlation/incore/incore_pdm.hpp"
#include "runtime/run.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/record_name.hpp"
#include "runtime/scratch_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace incore_pdm_mpi_test {
namespace {

using test::packed_at;

constexpr record_name<double> kCoef{"t.pdm.C"};
constexpr record_name<double> kGamma{"t.pdm.Gamma"};
constexpr record_name<double> kB{"t.pdm.B"};
constexpr record_name<double> kR1{"t.pdm.R1"};
constexpr record_name<double> kR2{"t.pdm.R2"};
constexpr record_name<double> kR3{"t.pdm.R3"};
constexpr record_name<double> kA{"t.pdm.A"};
constexpr record_name<double> kE{"t.pdm.E"};
constexpr record_name<double> kO{"t.pdm.O"};

// The used columns 1 to 4 leave orbital 0 and orbitals 5 and 6 outside the range, so an offset
// that is dropped or counted from the wrong end changes the results.
constexpr int kN = 7, kNc = 1, kNo = 4;

// Length of a packed lower triangle with diagonal: tri(4) = 10 pairs of used orbitals, tri(7) = 28
// pairs of functions, tri(10) = 55 pairs of pairs.
std::size_t tri(std::size_t x) { return x * (x + 1) / 2; }

// Number of indices j below kNo with j % nproc == rank; slot t holds j = rank + t * nproc. With
// three processes the counts are 2, 1 and 1; a rank of kNo or above gets 0.
int local_slots() {
  return (run_state.nproc + kNo - run_state.rank - 1) / run_state.nproc;
}

// Coefficients of kN orbitals; the columns kNc .. kNc+kNo-1 are used.
std::vector<double> orbitals() { return test::random_vec(std::size_t(kN) * kN, 41); }
// k counts from the first used column and mu runs fastest, so c_at(C, 0, 0) is C[7].
double c_at(const std::vector<double>& C, int k, int mu) { return C[std::size_t(kNc + k) * kN + mu]; }

// R3 of index j by the dense sum over i, k, l of c_i c_k c_l Gamma((ij),(kl)).
double dense_r3(const std::vector<double>& C, const std::vector<double>& G, int j, int lam, int mu,
                int nu) {
  // i, k and l run over their full ranges, so both orders of a pair contribute and off-diagonal
  // elements need no factor of two.
  double s = 0.0;
  for (int i = 0; i < kNo; ++i)
    for (int k = 0; k < kNo; ++k)
      for (int l = 0; l < kNo; ++l)
        s += c_at(C, i, lam) * c_at(C, k, mu) * c_at(C, l, nu) *
             G[packed_at(int(packed_at(i, j)), int(packed_at(k, l)))];
  return s;
}

TEST(PdmBacktransformMpi, ChainEqualsTheDenseBackTransformation) {
  const std::vector<double> C = orbitals();
  const std::size_t u = tri(kNo), npk = tri(kN), gsize = tri(u);
  // Block 1 of two is the density; a single element ((00),(00)) = 1, and a
  // random density symmetric under pair exchange.
  std::vector<double> single(gsize, 0.0);
  // Only i = j = k = l = 0 survives in the sums, so R3 is a product of three coefficients at j = 0
  // and zero for every other j.
  single[0] = 1.0;
  struct Case {
    const char* what;
    std::vector<double> gamma;
  } cases[] = {{"single element", single}, {"random", test::random_vec(gsize, 42)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (run_state.master) {
      test::write_doubles(kCoef, C);
      // Block 0 is filled with 9.0, so distributing the wrong block cannot pass the exact
      // comparison of B.
      std::vector<double> two(2 * gsize, 9.0);
      std::copy(c.gamma.begin(), c.gamma.end(), two.begin() + gsize);
      test::write_doubles(kGamma, two);
    }
    // Each step reads the record the previous one wrote, so the four calls must keep this order on
    // every process.
    icc_pdm_distribute(kGamma, kB, 1, kNo);
    icc_pdm_backtransform_first(kB, kR1, kCoef, kN, kNc, kNo);
    icc_pdm_backtransform_second(kR1, kR2, kCoef, kN, kNc, kNo);
    icc_pdm_backtransform_third(kR2, kR3, kCoef, kN, kNc, kNo);
    const int L = local_slots();
    const std::vector<double> B = test::read_doubles(kB, std::int64_t(L) * kNo * u);
    const std::vector<double> R3 = test::read_doubles(kR3, std::int64_t(L) * kN * npk);
    double worst = 0.0, worst_b = 0.0;
    // A process without slots skips the loop and passes with both maxima at zero.
    for (int t = 0; t < L; ++t) {
      const int j = run_state.rank + t * run_state.nproc;
      for (int i = 0; i < kNo; ++i)
        for (std::size_t q = 0; q < u; ++q)
          worst_b = std::max(worst_b, std::fabs(B[(t * kNo + i) * u + q] -
                                                c.gamma[packed_at(int(packed_at(i, j)), int(q))]));
      for (int lam = 0; lam < kN; ++lam)
        for (int mu = 0; mu < kN; ++mu)
          for (int nu = 0; nu <= mu; ++nu) {
            // lam has its full range, while mu and nu share a packed triangle because the density
            // is symmetric in k and l.
            const double got = R3[(t * kN + lam) * npk + packed_at(mu, nu)];
            const double want =
                c.gamma == single
                    ? (j == 0 ? c_at(C, 0, lam) * c_at(C, 0, mu) * c_at(C, 0, nu) : 0.0)
                    : dense_r3(C, c.gamma, j, lam, mu, nu);
            worst = std::max(worst, std::fabs(got - want));
          }
    }
    // Dealing only copies elements, so equality is exact here; the transformed values need a
    // tolerance.
    EXPECT_EQ(worst_b, 0.0);
    EXPECT_LT(worst, 1e-12);
    rec_free(kR3);
    rec_free(kR2);
    rec_free(kR1);
    rec_free(kB);
  }
}

TEST(PdmBacktransformMpi, DoublesDensityBackTransformation) {
  const std::vector<double> C = orbitals();
  const std::size_t npk = tri(kN), N = kN;
  const int P = run_state.nproc, r = run_state.rank, L = local_slots();
  // The whole A[j][k][lambda][mu] and E[j][k][pp], each process writing its slots.
  const std::vector<double> A = test::random_vec(kNo * kNo * N * N, 43);
  // Fixed seeds give every process the same whole arrays, so each can cut out its slots and form
  // its reference without communication.
  const std::vector<double> E = test::random_vec(kNo * kNo * npk, 44);
  if (run_state.master) test::write_doubles(kCoef, C);
  const std::size_t as = kNo * N * N, es = kNo * npk;
  rec_alloc(kA, 8 * std::int64_t(L * as));
  rec_alloc(kE, 8 * std::int64_t(L * es));
  for (int t = 0; t < L; ++t) {
    const int j = r + t * P;
    // Offsets and lengths in the record are bytes and follow the local slot t, while the source
    // follows the global j. On rank 1 of 2, slot 1 is j = 3: byte 1568 of the record, element 588
    // of A.
    rec_write(kA, 8 * std::int64_t(t * as), A.data() + j * as, 8 * std::int64_t(as));
    rec_write(kE, 8 * std::int64_t(t * es), E.data() + j * es, 8 * std::int64_t(es));
  }
  icc_cid_density_backtransform(kA, kE, kO, kCoef, kN, kNc, 0.0, kNo);
  const std::vector<double> O = test::read_doubles(kO, std::int64_t(L * N * npk));
  double worst = 0.0;
  for (int t = 0; t < L; ++t) {
    const std::size_t j = r + t * P;
    for (int lam = 0; lam < kN; ++lam)
      for (int mu = 0; mu < kN; ++mu)
        for (int nu = 0; nu <= mu; ++nu) {
          double want = 0.0;
          for (int k = 0; k < kNo; ++k) {
            const double* Ak = A.data() + j * as + k * N * N + lam * N;
            // The A term is averaged over exchange of mu and nu because the result stores only nu
            // <= mu. The E term is already packed in that pair and takes lam from the coefficient
            // instead.
            want += 0.5 * (Ak[mu] * c_at(C, k, nu) + c_at(C, k, mu) * Ak[nu]) +
                    E[j * es + k * npk + packed_at(mu, nu)] * c_at(C, k, lam);
          }
          worst = std::max(worst, std::fabs(O[(t * N + lam) * npk + packed_at(mu, nu)] - want));
        }
  }
  EXPECT_LT(worst, 1e-12);
}

} // namespace
}  // namespace incore_pdm_mpi_test
} // namespace talvero
