// Small densities of known spectrum and a reader of printed matrices for the
// tests of the block-density reports, purification and penalty fit.
#pragma once

#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero::test {

// An orthogonal n x n matrix (column-major): the eigenvectors of a random
// symmetric matrix.
inline std::vector<double> spectrum_basis(int n, unsigned seed) {
  const std::vector<double> S = random_symmetric(n, seed);
  std::vector<double> A(static_cast<std::size_t>(n) * n), w, V;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i + j * n] = A[j + i * n] = S[pk(i, j)];
  jacobi_eigen(A, n, w, &V);
  return V;
}

// Packed U diag(occ) U^T for the column-major n x n U.
inline std::vector<double> packed_with_spectrum(const std::vector<double>& U,
                                                const std::vector<double>& occ, int n) {
  std::vector<double> P(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < n; ++k) P[pk(i, j)] += U[i + k * n] * occ[k] * U[j + k * n];
  return P;
}

// The first count numbers printed after the first occurrence of label at or
// after position from (characters that start no number, such as the
// separators of partitioned matrices, are skipped). Fewer when the text ends.
inline std::vector<double> numbers_after(const std::string& text, const std::string& label,
                                         std::size_t count, std::size_t from = 0) {
  std::vector<double> v;
  std::size_t at = text.find(label, from);
  if (at == std::string::npos) return v;
  const char* p = text.c_str() + at + label.size();
  while (*p != '\0' && v.size() < count) {
    char* end = nullptr;
    const double x = std::strtod(p, &end);
    if (end == p || std::isalpha(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    v.push_back(x);
    p = end;
  }
  return v;
}

} // namespace talvero::test
