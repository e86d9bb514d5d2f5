// Fixtures of the spherical-atom tests: even-tempered shell sets, s-type fit
// sets, functionals by name, per-l block storage, and a slow reference
// solver of the generalised symmetric eigenproblem.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "integrals/one_electron/radial_integrals.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"

#include "jacobi_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvero::test {

// One single-primitive shell of angular momentum L per exponent.
inline void add_even_tempered(std::vector<shell_input_rec>& in, int L, int count, double first,
                              double ratio) {
  for (int k = 0; k < count; ++k) {
    shell_input_rec s{};
    s.L = L;
    s.n = 1;
    s.exponent[0] = first * std::pow(ratio, k);
    s.coef[0][0] = 1.0;
    in.push_back(s);
  }
}

// Even-tempered orbital set, shells normalised; counts[l] shells of l from
// exponent first[l] with the given ratio. Memory-stack block.
inline shell_set_rec* even_tempered_set(const std::vector<int>& counts,
                                        const std::vector<double>& first, double ratio,
                                        int four = 0) {
  std::vector<shell_input_rec> in;
  for (std::size_t l = 0; l < counts.size(); ++l)
    add_even_tempered(in, static_cast<int>(l), counts[l], first[l], ratio);
  shell_set_rec* set = bas_shell_set_build(in.data(), static_cast<int>(in.size()), four);
  bas_shell_normalize(set, 0);
  return set;
}

// s-type fit set of unit-coefficient Gaussians exp(-f r^2).
inline shell_set_rec* fit_set(const std::vector<double>& exponents) {
  std::vector<shell_input_rec> in;
  for (double f : exponents) {
    shell_input_rec s{};
    s.L = 0;
    s.n = 1;
    s.exponent[0] = f;
    s.coef[0][0] = 1.0;
    in.push_back(s);
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

inline std::vector<double> geometric(int count, double first, double ratio) {
  std::vector<double> v(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) v[static_cast<std::size_t>(k)] = first * std::pow(ratio, k);
  return v;
}

// Functional record of a name, with full-weight DFT exchange.
inline functional_rec functional_by_name(const char* name) {
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, name);
  xc_functional_resolve_cutoffs(&f, 1);
  f.x_scale = 1.0;
  return f;
}

// Per-l (or per-block) storage: n x n matrices and n-vectors with pointer
// tables in the form the atomic routines take.
struct Blocks {
  std::vector<int> n;
  std::vector<std::vector<double>> mat, vec1, vec2, vec3;
  std::vector<double*> m, v1, v2, v3;
  explicit Blocks(std::vector<int> sizes) : n(std::move(sizes)) {
    for (int k : n) {
      mat.emplace_back(static_cast<std::size_t>(k * k), 0.0);
      vec1.emplace_back(static_cast<std::size_t>(k), 0.0);
      vec2.emplace_back(static_cast<std::size_t>(k), 0.0);
      vec3.emplace_back(static_cast<std::size_t>(k), 0.0);
    }
    point();
  }
  // Copies own their data: the pointer tables are rebuilt.
  Blocks(const Blocks& o) : n(o.n), mat(o.mat), vec1(o.vec1), vec2(o.vec2), vec3(o.vec3) {
    point();
  }
  Blocks& operator=(const Blocks&) = delete;

 private:
  void point() {
    m.clear();
    v1.clear();
    v2.clear();
    v3.clear();
    for (std::size_t b = 0; b < n.size(); ++b) {
      m.push_back(mat[b].data());
      v1.push_back(vec1[b].data());
      v2.push_back(vec2[b].data());
      v3.push_back(vec3[b].data());
    }
  }
};

inline std::vector<int> shells_per_l(const shell_set_rec* S) {
  return std::vector<int>(S->l_count, S->l_count + S->lmax + 1);
}

// Dense symmetric n x n (row-major) from a packed lower triangle.
inline std::vector<double> unpack(const double* P, int n) {
  std::vector<double> A(static_cast<std::size_t>(n * n));
  for (int i = 0, ij = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++ij) A[i * n + j] = A[j * n + i] = P[ij];
  return A;
}

// Eigenvalues of H c = e S c (dense row-major): Cholesky S = L L^T and the
// Jacobi eigenvalues of L^-1 H L^-T.
inline std::vector<double> generalised_eigenvalues(const std::vector<double>& H,
                                                   const std::vector<double>& S, int n) {
  std::vector<double> L(static_cast<std::size_t>(n * n), 0.0);
  for (int j = 0; j < n; ++j) {
    double d = S[j * n + j];
    for (int k = 0; k < j; ++k) d -= L[j * n + k] * L[j * n + k];
    L[j * n + j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = S[i * n + j];
      for (int k = 0; k < j; ++k) s -= L[i * n + k] * L[j * n + k];
      L[i * n + j] = s / L[j * n + j];
    }
  }
  // Y = L^-1 H (forward substitution per column), A = L^-1 Y^T.
  auto forward = [&](std::vector<double> B) {
    for (int c = 0; c < n; ++c)
      for (int i = 0; i < n; ++i) {
        double s = B[i * n + c];
        for (int k = 0; k < i; ++k) s -= L[i * n + k] * B[k * n + c];
        B[i * n + c] = s / L[i * n + i];
      }
    return B;
  };
  std::vector<double> Y = forward(H);
  std::vector<double> Yt(static_cast<std::size_t>(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Yt[i * n + j] = Y[j * n + i];
  return jacobi_eigenvalues(forward(Yt), n);
}

} // namespace talvero::test
