// Singly-external couplings of a full-space CI vector: every entry equals
// <D' + x|H|Psi> from the Hamiltonian built determinant by determinant over
// the active and external orbitals, and the trace listing of the worked
// example of three active orbitals and one external one.
#include "correlation/ci/ci_external_coupling.hpp"
#include "correlation/ci/ci_strings.hpp"

#include "ci_reference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace ci_external_coupling_test {
namespace {

// Turns an orbital list into an occupation mask, orbital p setting bit p + shift. Alpha lists use
// shift 0 and beta lists shift N, so with N = 4 the beta list (0 2) sets bits 4 and 6.
std::uint64_t bits_of(const int* list, int count, int shift) {
  std::uint64_t x = 0;
  for (int k = 0; k < count; ++k) x |= std::uint64_t{1} << (list[k] + shift);
  return x;
}

TEST(CiExternalCoupling, EntriesEqualOperatorBuiltElements) {
  const int nact = 3, next = 1, N = nact + next;
  // Both counts stay at least 1, since the string counts below divide by na and nb. A count of 1
  // covers the removal that leaves an empty string.
  const int cases[][2] = {{2, 1}, {1, 2}, {2, 2}, {1, 1}};
  unsigned seed = 5;
  for (const auto& c : cases) {
    const int na = c[0], nb = c[1];
    const test::ActiveIntegrals I = test::random_active_integrals(N, seed++);
    const test::DeterminantBasis b = test::determinant_basis(na, nb, N);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const std::size_t F4 = b.bits.size();
    const std::vector<int> A = dci_tuple_list(nact, na), B = dci_tuple_list(nact, nb);
    const int Na = int(A.size() / na), Nb = int(B.size() / nb);
    const std::vector<double> psi = test::random_vec(static_cast<std::size_t>(Na) * Nb, seed);
    // Psi in the determinant basis of all N orbitals.
    std::vector<double> full(F4, 0.0);
    // Alpha runs fastest in psi. Determinants that occupy the external orbital are never written
    // here and keep coefficient zero.
    for (int ib = 0; ib < Nb; ++ib)
      for (int ia = 0; ia < Na; ++ia)
        full[b.index.at(bits_of(&A[ia * na], na, 0) | bits_of(&B[ib * nb], nb, N))] =
            psi[ia + Na * ib];
    // One row of H times Psi. The determinant must hold na alpha and nb beta electrons to be found
    // in the basis.
    auto element = [&](std::uint64_t det) {
      double v = 0.0;
      const std::size_t row = static_cast<std::size_t>(b.index.at(det));
      for (std::size_t J = 0; J < F4; ++J) v += H[row * F4 + J] * full[J];
      return v;
    };
    const std::vector<int> A1 = dci_tuple_list(nact, na - 1), B1 = dci_tuple_list(nact, nb - 1);
    // With one electron the shortened list holds no integers, yet there is one empty string, so
    // the count is set to 1 instead of dividing by zero.
    const int Na1 = na > 1 ? int(A1.size() / (na - 1)) : 1;
    const int Nb1 = nb > 1 ? int(B1.size() / (nb - 1)) : 1;
    std::vector<double> ca(static_cast<std::size_t>(next) * Na1 * Nb, 0.0);
    std::vector<double> cb(static_cast<std::size_t>(next) * Na * Nb1, 0.0);
    testing::internal::CaptureStdout();
    dci_full_external_coupling(ca.data(), cb.data(), psi.data(), I.h.data(), I.g.data(), 0, na, nb,
                               nact, next);
    testing::internal::GetCapturedStdout();
    // The external orbital has index nact = 3, giving bit 3 for alpha and bit 7 for beta.
    const std::uint64_t x_alpha = std::uint64_t{1} << nact, x_beta = std::uint64_t{1} << (N + nact);
    for (int ib = 0; ib < Nb; ++ib)
      for (int ia = 0; ia < Na1; ++ia) {
        // Alpha (1) left over, the external orbital and beta (0) give 2 + 8 + 16 = 26. No phase is
        // applied, so the kernel must share the sign convention of the basis.
        const std::uint64_t det = (na > 1 ? bits_of(&A1[ia * (na - 1)], na - 1, 0) : 0) | x_alpha |
                                  bits_of(&B[ib * nb], nb, N);
        EXPECT_NEAR(ca[ia + Na1 * ib], element(det), 1e-12) << na << nb << " alpha " << ia << ib;
      }
    for (int ib = 0; ib < Nb1; ++ib)
      for (int ia = 0; ia < Na; ++ia) {
        const std::uint64_t det = bits_of(&A[ia * na], na, 0) |
                                  (nb > 1 ? bits_of(&B1[ib * (nb - 1)], nb - 1, N) : 0) | x_beta;
        EXPECT_NEAR(cb[ia + Na * ib], element(det), 1e-12) << na << nb << " beta " << ia << ib;
      }
  }
}

TEST(CiExternalCoupling, TraceListingOfTheWorkedExample) {
  const int nact = 3, next = 1, N = 4, na = 2, nb = 1;
  const test::ActiveIntegrals I = test::random_active_integrals(N, 9);
  std::vector<double> psi(9, 0.0), ca(3 * 3, 0.0), cb(3, 0.0);
  psi[0] = 1.0;
  testing::internal::CaptureStdout();
  dci_full_external_coupling(ca.data(), cb.data(), psi.data(), I.h.data(), I.g.data(), 0, na, nb,
                             nact, next);
  const std::string out = testing::internal::GetCapturedStdout();
  // Labels count from 1. Putting the external orbital in place of 1 in |12| takes one swap to
  // restore ascending order, hence s=-1; in place of 2 it takes none.
  const char* expected_pass1 =
      "  0: |12|1|\n"
      "     |2 |1| s=-1\n"
      "     |1 |1| s= 1\n"
      "     |  |1| a=1,b=1,c=2, s= 1\n"
      "     |  |1| a=1,b=2,c=2, s= 1\n"
      "     |  |1| a=1,b=3,c=2, s= 1\n"
      "     |2 | | a=1,b=1,c=1, s=-1\n"
      "     |2 | | a=1,b=2,c=1, s=-1\n"
      "     |2 | | a=1,b=3,c=1, s=-1\n"
      "     |1 | | a=1,b=1,c=2, s= 1\n";
  // Searching backwards from position 0 can match only there, so this is a prefix test.
  EXPECT_EQ(out.rfind(expected_pass1, 0), 0u) << out;
  const std::string pass2 = "  0: |12|1|\n     |12| | s= 1\n"
                            "     |2 | | a=1,b=1,c=1, s= 1\n     |2 | | a=1,b=3,c=1, s=-1\n";
  // Starting at 1 skips the header at position 0 and finds the next pass.
  const std::size_t second = out.find("  0: |12|1|\n", 1);
  // Must stop the test here, as compare and substr throw on npos.
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(out.compare(second, pass2.size(), pass2), 0) << out.substr(second);
}

} // namespace
}  // namespace ci_external_coupling_test
} // namespace talvero
