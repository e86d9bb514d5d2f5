// Synthetic overlap and orbital records with closed-form answers, shared by
// the spin-squared and the orbital-population tests.
#pragma once

#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero::test::orbitals {

using Matrix = std::vector<double>;  // column-major

// A random symmetric positive definite m x m overlap-like matrix (unit
// diagonal) and a basis of m columns orthonormal in its metric.
struct Metric {
  int m;
  Matrix S;  // dense
  Matrix C;  // S-orthonormal columns
};

inline Metric make_metric(int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  Metric r{m, Matrix(m * m, 0.0), Matrix(m * m, 0.0)};
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) r.S[i + j * m] = r.S[j + i * m] = i == j ? 1.0 : u(gen) / m;
  // Gram-Schmidt of random vectors in the S inner product.
  auto dot = [&](const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) s += a[i] * r.S[i + j * m] * b[j];
    return s;
  };
  for (int k = 0; k < m; ++k) {
    double* c = &r.C[k * m];
    for (int i = 0; i < m; ++i) c[i] = u(gen) + (i == k ? 1.0 : 0.0);
    for (int l = 0; l < k; ++l) {
      const double p = dot(&r.C[l * m], c);
      for (int i = 0; i < m; ++i) c[i] -= p * r.C[l * m + i];
    }
    const double n = std::sqrt(dot(c, c));
    for (int i = 0; i < m; ++i) c[i] /= n;
  }
  return r;
}

inline std::vector<double> packed(const Matrix& A, int m) {
  std::vector<double> p;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(A[i + j * m]);
  return p;
}

inline void write(const char* name, const std::vector<double>& v) {
  rec_write(name, 0, v.data(), static_cast<std::int64_t>(v.size()) * 8);
}

// Columns of C picked by index.
inline Matrix columns(const Metric& g, std::vector<int> pick) {
  Matrix out;
  for (int k : pick) out.insert(out.end(), g.C.begin() + k * g.m, g.C.begin() + (k + 1) * g.m);
  return out;
}

// Master: unit overlap ("mpi.S") and orbitals that are the unit vectors
// ("mpi.Ca", "mpi.Cb"), with the beta orbital 2 rotated by angle t into
// function 120 (m > 120).
inline void write_rotated_unit_records(int m, double t) {
  if (!run_state.master) return;
  std::vector<double> S(m * (m + 1) / 2, 0.0), C(m * m, 0.0);
  for (int i = 0; i < m; ++i) S[i * (i + 1) / 2 + i] = 1.0, C[i * m + i] = 1.0;
  rec_write(rec::test::mpi_S, 0, S.data(), static_cast<std::int64_t>(S.size()) * 8);
  rec_write(rec::test::mpi_Ca, 0, C.data(), static_cast<std::int64_t>(C.size()) * 8);
  C[2 * m + 2] = std::cos(t);
  C[2 * m + 120] = std::sin(t);
  rec_write(rec::test::mpi_Cb, 0, C.data(), static_cast<std::int64_t>(C.size()) * 8);
}

} // namespace talvero::test::orbitals
