// Plain-loop reference of the four-component DIIS error vector, shared by
// the serial and the multi-process tests.
#pragma once

#include "../record_test_reference.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"
#include "properties/record_names.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <vector>

namespace talvero::ref4c {

using ref::Mat;

// The Fock operator of the four-component error vector, term by term:
// g_dst += sign * mat * c_src; mat 0..4 the F_j, 5 Pi, 6 Pi^T.
struct Term4c {
  int dst, mat, sign, src;
};
inline const Term4c kTerms[] = {
    {1, 0, 1, 1}, {1, 5, 1, 3}, {2, 0, 1, 2}, {2, 5, 1, 4}, {5, 0, 1, 5}, {5, 5, 1, 7},
    {6, 0, 1, 6}, {6, 5, 1, 8}, {3, 1, 1, 3}, {3, 6, 1, 1}, {3, 2, 1, 4}, {3, 3, 1, 8},
    {3, 4, -1, 7}, {4, 1, 1, 4}, {4, 6, 1, 2}, {4, 2, -1, 3}, {4, 3, -1, 7}, {4, 4, -1, 8},
    {7, 1, 1, 7}, {7, 6, 1, 5}, {7, 2, -1, 8}, {7, 3, 1, 4}, {7, 4, 1, 3}, {8, 1, 1, 8},
    {8, 6, 1, 6}, {8, 2, 1, 7}, {8, 3, -1, 3}, {8, 4, 1, 4}};
inline const int kPairs[36][2] = {{1, 1}, {1, 2}, {2, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 3}, {3, 4},
                           {4, 4}, {5, 5}, {5, 6}, {6, 6}, {5, 7}, {5, 8}, {6, 7}, {6, 8}, {7, 7},
                           {7, 8}, {8, 8}, {1, 5}, {1, 6}, {2, 5}, {2, 6}, {1, 7}, {1, 8}, {2, 7},
                           {2, 8}, {3, 5}, {3, 6}, {4, 5}, {4, 6}, {3, 7}, {3, 8}, {4, 7}, {4, 8}};
inline bool large(int a) { return a == 1 || a == 2 || a == 5 || a == 6; }

struct FourComponentInput {
  int n, nocc;
  double c;
  Mat SL, SS;       // diagonals
  Mat F[5];         // dense; F2..F4 antisymmetric
  Mat Fpk[5];       // as stored
  Mat Pi;           // dense n x n
  Mat raw;          // nocc spinors of 8n doubles

  // Dense operator block j (F1 with the -2c^2 S_S shift) or Pi / Pi^T.
  Mat op(int mat) const {
    if (mat == 5) return Pi;
    Mat A(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double v = mat == 6 ? Pi[j + i * n] : F[mat][i + j * n];
        A[i + j * n] = v - (mat == 1 && i == j ? 2.0 * c * c * SS[i] : 0.0);
      }
    return A;
  }
  void store() const {
    const std::size_t m = static_cast<std::size_t>(n) * (n + 1) / 2;
    Mat Ss(2 * m, 0.0);
    for (int i = 0; i < n; ++i) {
      Ss[ref::pk(i, i)] = SL[i];
      Ss[m + ref::pk(i, i)] = SS[i];
    }
    ref::put(rec::S, Ss);
    Mat Fall;
    for (const Mat& f : Fpk) Fall.insert(Fall.end(), f.begin(), f.end());
    ref::put(rec::F, Fall);
    ref::put(rec::test::P, Pi);
    ref::put(rec::qm_C, raw);
  }
  double cblock(int a, int p, int i) const {
    const int q = (a - 1) / 2;
    return raw[static_cast<std::size_t>(i) * 8 * n + 2 * q * n + 2 * p + (a - 1) % 2];
  }
};

inline FourComponentInput make_input(int n, int nocc, double c, unsigned seed) {
  FourComponentInput in;
  in.n = n;
  in.nocc = nocc;
  in.c = c;
  in.SL = ref::random_values(n, seed, 0.5, 2.0);
  in.SS = ref::random_values(n, seed + 1, 0.5, 2.0);
  for (int j = 0; j < 5; ++j) {
    in.Fpk[j] = ref::random_sym_packed(n, seed + 2 + j);
    in.F[j].assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        const double v = in.Fpk[j][ref::pk(p, q)];
        // F0, F1 symmetric; F2..F4 antisymmetric with the upper triangle
        // stored (the diagonal slot is never used).
        in.F[j][p + q * n] = j < 2 ? v : p < q ? v : p > q ? -v : 0.0;
      }
  }
  in.Pi = ref::random_values(static_cast<std::size_t>(n) * n, seed + 8);
  in.raw = ref::random_values(static_cast<std::size_t>(8) * n * nocc, seed + 9);
  return in;
}

// The error vector by plain loops: S diagonal, so S^(+-1/2) are diagonal.
inline Mat residual_4c_reference(const FourComponentInput& in) {
  const int n = in.n, no = in.nocc;
  std::vector<Mat> cb(9, Mat(static_cast<std::size_t>(n) * no)), gb(9, Mat(cb[1].size(), 0.0));
  for (int a = 1; a <= 8; ++a)
    for (int i = 0; i < no; ++i)
      for (int p = 0; p < n; ++p) cb[a][p + i * n] = in.cblock(a, p, i);
  for (const Term4c& t : kTerms) {
    const Mat A = in.op(t.mat);
    const Mat prod = ref::mul(A, cb[t.src], n, n, no);
    for (std::size_t x = 0; x < prod.size(); ++x) gb[t.dst][x] += t.sign * prod[x];
  }
  for (int a = 1; a <= 8; ++a)
    for (int i = 0; i < no; ++i)
      for (int p = 0; p < n; ++p) {
        const double s = large(a) ? in.SL[p] : in.SS[p];
        cb[a][p + i * n] *= std::sqrt(s);
        gb[a][p + i * n] /= std::sqrt(s);
      }
  Mat v;
  for (const auto& pr : kPairs) {
    const int a = pr[0], b = pr[1];
    Mat E = ref::mul(cb[a], gb[b], n, no, n, false, true);
    const Mat E2 = ref::mul(gb[a], cb[b], n, no, n, false, true);
    for (std::size_t x = 0; x < E.size(); ++x) E[x] -= E2[x];
    if (a != b) {
      v.insert(v.end(), E.begin(), E.end());
    } else {
      Mat P(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < q; ++p) P[ref::pk(p, q)] = E[p + q * n]; // element (p, q), p < q
      v.insert(v.end(), P.begin(), P.end());
    }
  }
  return v;
}

} // namespace talvero::ref4c
