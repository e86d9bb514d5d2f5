// Three-index integrals of the scalar-relativistic pair densities (orbital
// shells with a second coefficient set) from the atom-row builder and the
// sparse writer, both on the atom-triple kernels, against the angular-block
// columns of the in-memory tensor: the same (P|mn); the second set
// changes them, and without it the forms equal the plain integrals.
#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"

#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include "fit_projection_support.hpp"
#include "molecules.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace relativistic_three_index_test {
namespace {

using i64 = std::int64_t;

std::vector<double> kCoords = {0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9};

// Orbital bases of three atoms (one heavy, two light) whose second
// coefficient set is scaled by `second` (0: none).
basis_rec* orbital_basis(double second) {
  const auto shells = [second](bool heavy) {
    std::vector<shell_input_rec> s;
    if (heavy) {
      s.push_back(shell_input(0, {6.0, 1.3}, {0.3, 0.7}, {1.0, 0.8 * second}));
      s.push_back(shell_input(0, {0.3}, {1.0}, {1.0, 0.6 * second}));
      s.push_back(shell_input(1, {2.2, 0.45}, {0.5, 0.8}, {1.0, -0.6 * second}));
      s.push_back(shell_input(2, {0.9}, {1.0}, {1.0, 0.5 * second}));
    } else {
      s.push_back(shell_input(0, {3.1, 0.55}, {0.35, 0.85}, {1.0, 1.2 * second}));
      s.push_back(shell_input(1, {0.7}, {1.0}, {1.0, 0.9 * second}));
    }
    return s;
  };
  const auto h = shells(true), l = shells(false);
  const shell_set_rec* os[2] = {bas_shell_set_build(h.data(), static_cast<int>(h.size()), 0),
                                bas_shell_set_build(l.data(), static_cast<int>(l.size()), 0)};
  const int index[3] = {0, 1, 1};
  return bas_build(3, index, os, kCoords.data());
}

basis_rec* fit_basis() {
  const shell_set_rec* fs[2] = {make_shell_set(fit_elements()[0]),
                                make_shell_set(fit_elements()[1])};
  const int index[3] = {0, 1, 1};
  return bas_build(3, index, fs, kCoords.data());
}

// (P|mn), m >= n, at (m(m+1)/2 + n) nfit + P, from the angular-block
// columns of the in-memory tensor (one process: every pair).
std::vector<double> columns_reference(const basis_rec* orbital, const basis_rec* fit, int dual) {
  std::vector<i64> cols;
  const large_vector T = ri_three_index_columns(orbital, fit, 0.0, cols, dual);
  const int M = fit->nf;
  const i64 np = static_cast<i64>(orbital->nf) * (orbital->nf + 1) / 2;
  EXPECT_EQ(static_cast<i64>(cols.size()), np);
  std::vector<double> out(static_cast<std::size_t>(np * M), 0.0);
  for (std::size_t c = 0; c < cols.size(); ++c)
    for (int P = 0; P < M; ++P)
      out[static_cast<std::size_t>(cols[c] * M + P)] = T[static_cast<i64>(P) * cols.size() + c];
  return out;
}

// The same from the rows of every atom.
std::vector<double> from_rows(const basis_rec* orbital, const basis_rec* fit, int dual) {
  const int N = orbital->nf, M = fit->nf;
  std::vector<double> out(static_cast<std::size_t>(N) * (N + 1) / 2 * M, 0.0), rows;
  for (int h = 0; h < orbital->natom; ++h) {
    const int nfh = orbital->sets[h]->nf, fh = orbital->atom_first[h];
    rows.assign(static_cast<std::size_t>(nfh) * N * M, 0.0);
    int2e_coulomb3c_atom_rows(orbital, fit, h, nullptr, 0, 0.0, rows.data(), dual);
    for (int a = 0; a < nfh; ++a)
      for (int n = 0; n <= fh + a; ++n)
        std::copy_n(rows.data() + (static_cast<i64>(a) * N + n) * M, M,
                    out.data() + (static_cast<i64>(fh + a) * (fh + a + 1) / 2 + n) * M);
  }
  return out;
}

// The same from the sparse records, expanded.
std::vector<double> from_sparse(const basis_rec* orbital, const basis_rec* fit, int dual) {
  const int N = orbital->nf, M = fit->nf;
  const i64 n = static_cast<i64>(N) * (N + 1) / 2 * M;
  ri_sparse3_write(rec::IMNN, rec::VMNN, orbital, fit, 0.0, nullptr, nullptr, dual);
  rec_alloc(rec::test::dense, 8 * n);
  ri_sparse3_expand(rec::IMNN, rec::VMNN, rec::test::dense);
  std::vector<double> out(static_cast<std::size_t>(n));
  rec_read(rec::test::dense, 0, out.data(), 8 * n);
  for (const char* r : {rec::test::dense.text, rec::VMNN.text, rec::IMNN.text}) rec_free(r);
  return out;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
  return d;
}

TEST(RelativisticThreeIndex, AtomRowsAndSparseRecordsMatchTheBlockColumns) {
  init_runtime(256, 64);
  basis_rec* fit = fit_basis();
  basis_rec* dual = orbital_basis(1.0);
  basis_rec* none = orbital_basis(0.0);
  const std::vector<double> ref = columns_reference(dual, fit, 1);
  const std::vector<double> plain = columns_reference(dual, fit, 0);
  // The second set matters here.
  EXPECT_GT(largest_difference(ref, plain), 1e-3);
  EXPECT_LT(largest_difference(from_rows(dual, fit, 1), ref), 1e-12);
  EXPECT_LT(largest_difference(from_sparse(dual, fit, 1), ref), 1e-12);
  // Without a second set the relativistic forms are the plain integrals.
  const std::vector<double> bare = columns_reference(none, fit, 0);
  EXPECT_LT(largest_difference(from_rows(none, fit, 1), bare), 1e-12);
  EXPECT_LT(largest_difference(from_sparse(none, fit, 1), bare), 1e-12);
}

} // namespace
}  // namespace relativistic_three_index_test
} // namespace talvero::test
