// A small closed-shell model for the density-penalty SCF check: an
// orthonormal basis of five functions, a positive Coulomb tensor
// (pq|rs) = sum_k L_k(pq) L_k(rs) with symmetric L_k (so J is a metric and
// the penalty is a true distance), a one-electron Hamiltonian with spread
// diagonal and a reference density of rotated orbitals. The dense oracles
// build the Fock matrix and the aufbau density straight from the tensor.
#pragma once

#include "../integrals/eri/stored_jk_test_support.hpp"
#include "jacobi_eigen.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "selfcheck/density_penalty_scf.hpp"
#include "test_record_names.hpp"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero::test::penalty {

using Mat = std::vector<double>;
constexpr int kN = 5, kA = 2;
constexpr std::int64_t kNp = std::int64_t(kN) * (kN + 1) / 2;

inline density_penalty_records records() {
  density_penalty_records r;
  r.H0 = rec::H;
  r.integrals = rec::test::jk_V;
  r.D0 = rec::D;
  r.F = rec::test::t_F;
  r.Cmo = rec::test::Cmo;
  r.e = rec::test::e;
  return r;
}

struct model {
  SymTensor t;
  Mat H0, D0; // packed
};

inline model make_model() {
  model m;
  m.t.first = {0, 2, 3, 5};
  m.t.N = kN;
  m.t.T.assign(std::size_t(kN) * kN * kN * kN, 0.0);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int k = 0; k < 6; ++k) {
    Mat L(kN * kN);
    for (int p = 0; p < kN; ++p)
      for (int q = 0; q <= p; ++q) L[p * kN + q] = L[q * kN + p] = (p == q ? 0.6 : 0.0) + u(gen);
    for (int p = 0; p < kN; ++p)
      for (int q = 0; q < kN; ++q)
        for (int r = 0; r < kN; ++r)
          for (int s = 0; s < kN; ++s)
            m.t.T[((std::size_t(p) * kN + q) * kN + r) * kN + s] += L[p * kN + q] * L[r * kN + s];
  }
  m.H0.assign(kNp, 0.0);
  const double diag[kN] = {-2.0, -1.4, 0.3, 0.9, 1.6};
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q <= p; ++q) m.H0[tri_index(p, q)] = (p == q ? diag[p] : 0.0) + 0.3 * u(gen);
  // Reference orbitals: eigenvectors of a random symmetric matrix.
  Mat R(kN * kN), w, V;
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q <= p; ++q) R[p * kN + q] = R[q * kN + p] = u(gen);
  jacobi_eigen(R, kN, w, &V);
  m.D0.assign(kNp, 0.0);
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q <= p; ++q)
      for (int i = 0; i < kA; ++i) m.D0[tri_index(p, q)] += V[p + kN * i] * V[q + kN * i];
  return m;
}

// Stores the inputs (integral quartets dealt round-robin over the
// processes) and the start orbitals, the unit matrix.
inline void store(const model& m) {
  const int P = run_state.nproc, me = run_state.rank;
  write_sym_record(rec::test::jk_V, m.t, [&](int number) { return number % P == me; });
  if (!run_state.master) return;
  const density_penalty_records r = records();
  Mat C(kN * kN, 0.0);
  for (int p = 0; p < kN; ++p) C[p * kN + p] = 1.0;
  auto put = [](record_name<double> name, const double* data, std::int64_t count) {
    rec_alloc(name, 8 * count);
    rec_write_as(name, data, count);
  };
  put(r.H0, m.H0.data(), kNp);
  put(r.D0, m.D0.data(), kNp);
  put(r.Cmo, C.data(), std::int64_t(kN) * kN);
  rec_alloc(r.F, 8 * kNp);
  rec_alloc(r.e, 8 * kN);
}

inline Mat read(record_name<double> name, std::int64_t count) {
  Mat x(count);
  rec_read_as(name, x.data(), count);
  return x;
}

// D = C_o C_o^T over the first kA columns (column-major C).
inline Mat occupied_density(const Mat& C) {
  Mat D(kNp, 0.0);
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q <= p; ++q)
      for (int i = 0; i < kA; ++i) D[tri_index(p, q)] += C[p + kN * i] * C[q + kN * i];
  return D;
}

// F = H0 + (1 - 1/N) J[2 D0] + J[2 lambda (D - D0)] from the tensor.
inline Mat dense_fock(const model& m, const Mat& D, double lambda) {
  Mat X(kNp);
  for (std::int64_t q = 0; q < kNp; ++q) X[q] = 2 * (1 - 0.5 / kA) * m.D0[q] + 2 * lambda * (D[q] - m.D0[q]);
  Mat F = coulomb_explicit(m.t, X);
  for (std::int64_t q = 0; q < kNp; ++q) F[q] += m.H0[q];
  return F;
}

// The projector on the kA lowest eigenvectors of the packed matrix F.
inline Mat aufbau_density(const Mat& F) {
  Mat A(kN * kN), w, V;
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q < kN; ++q) A[p * kN + q] = F[tri_index(p, q)];
  jacobi_eigen(A, kN, w, &V);
  return occupied_density(V);
}

inline double distance(const Mat& A, const Mat& B) {
  double s = 0;
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q < kN; ++q) {
      const double d = A[tri_index(p, q)] - B[tri_index(p, q)];
      s += d * d;
    }
  return std::sqrt(s);
}

} // namespace talvero::test::penalty
