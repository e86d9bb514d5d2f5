// The per-entry block printer: headings, the skipped absent entry, the
// square block of a flagged entry, vectors, and square or packed blocks,
// each block as the matrix printer prints it with 6 digits.
#include "analysis/mbf/mbf_printers.hpp"

#include "report/matrix_printers.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace mbf_atom_blocks_printer_test {
namespace {

TEST(MbfPrintAtomBlocks, LayoutOfSquareAndPackedBlocks) {
  // Entry 0: l = 0..1, n = (2, 1); entry 1 absent; entry 2: l = 0, n = 1.
  int lmax[3] = {1, -1, 0}, n0[2] = {2, 1}, n2[1] = {1}, none[1] = {0};
  const int* n[3] = {n0, none, n2};
  for (const int square : {1, 0}) {
    mbf_block_table M, v, q;
    mbf_alloc_element_blocks(&M, n, lmax, 3, square ? 1 : 0);
    mbf_alloc_element_blocks(&v, n, lmax, 3, -1);
    mbf_alloc_element_blocks(&q, n, lmax, 3, 1);
    for (std::size_t i = 0; i < M.data.size(); ++i) M.data[i] = 0.25 * static_cast<double>(i + 1);
    for (std::size_t i = 0; i < v.data.size(); ++i) v.data[i] = -1.0 - static_cast<double>(i);
    for (std::size_t i = 0; i < q.data.size(); ++i) q.data[i] = 10.0 + static_cast<double>(i);
    const int flags[3] = {0, 0, 1};
    const std::string out = test::capture_stdout(
        [&] { mbf_print_atom_blocks(M, &v, &q, n, flags, lmax, 3, square, 5); });
    const std::string expected = test::capture_stdout([&] {
      std::printf("\n atom   5:\n L=0\n");
      out_print_matrix(v.at(0, 0), 1, 2, 6);
      std::printf("\n");
      out_print_matrix(M.at(0, 0), 2, square ? 2 : 0, 6);
      std::printf(" L=1\n");
      out_print_matrix(v.at(0, 1), 1, 1, 6);
      std::printf("\n");
      out_print_matrix(M.at(0, 1), 1, square ? 1 : 0, 6);
      std::printf("\n atom   7:\n");
      out_print_matrix(q.at(2, 0), 1, 1, 6);
      std::printf("\n L=0\n");
      out_print_matrix(v.at(2, 0), 1, 1, 6);
      std::printf("\n");
      out_print_matrix(M.at(2, 0), 1, square ? 1 : 0, 6);
      std::printf("\n");
    });
    EXPECT_EQ(out, expected) << square;
    // Square blocks print four values for entry 0's s block, packed ones three.
    EXPECT_NE(out.find(square ? "1.000000" : "0.750000"), std::string::npos) << out;
  }
}

} // namespace
} // namespace mbf_atom_blocks_printer_test
} // namespace talvero
