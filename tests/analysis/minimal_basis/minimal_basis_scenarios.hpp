// Synthetic orbital sets with known answers for the minimal-basis and
// virtual-space analyses, shared by the serial and the multi-process tests.
// Every process calls a scenario (the routines are collective); records are
// written, checked and freed on the master.
#pragma once

#include "../../numeric/jacobi_reference.hpp"
#include "../../numeric/record_test_reference.hpp"
#include "analysis/minimal_basis/minimal_basis_analysis.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace talvero::ref {

// A packed overlap S = X^T X (X unit upper triangular plus noise) and n
// S-orthonormal vectors O = X^-1 Q (Q orthogonal); euclidean: S = I, O = Q.
struct Frame {
  int n = 0;
  Mat Sp, S, O;
  const double* o(int i) const { return O.data() + static_cast<std::size_t>(i) * n; }
};

inline Frame make_frame(int n, unsigned seed, bool euclidean = false) {
  Frame f;
  f.n = n;
  const std::size_t N = n;
  const Mat Q = orthonormalize(random_values(N * N, seed), {}, n, n);
  if (euclidean) {
    f.S = identity(n);
    f.O = Q;
  } else {
    Mat X = random_values(N * N, seed + 1, -0.3, 0.3);
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t j = 0; j < i; ++j) X[i + j * N] = 0;
      X[i + i * N] = 1.0 + 0.5 * static_cast<double>(i % 3);
    }
    f.S = mul(X, X, n, n, n, true, false);
    f.O.assign(N * N, 0.0);
    for (std::size_t c = 0; c < N; ++c)
      for (std::size_t i = N; i-- > 0;) {
        double s = Q[i + c * N];
        for (std::size_t j = i + 1; j < N; ++j) s -= X[i + j * N] * f.O[j + c * N];
        f.O[i + c * N] = s / X[i + i * N];
      }
  }
  f.Sp = pack(f.S, n);
  return f;
}

// Column a*o_p + b*o_q appended to M.
inline void push_combo(Mat& M, const Frame& f, int p, double a, int q = -1, double b = 0) {
  for (int i = 0; i < f.n; ++i) M.push_back(a * f.o(p)[i] + (q >= 0 ? b * f.o(q)[i] : 0.0));
}

inline void free_records(std::initializer_list<const char*> newest_first) {
  for (const char* r : newest_first) rec_free(r);
}

// Minimal-basis operator for h random reference vectors, checked against
// G = Y^T diag(p) Y, Y = Phi^T S B (B^T S B)^-1/2 formed with a Jacobi inverse
// square root; h == n with B = the orbitals returns the sorted energies.
inline void scenario_minimal_basis(int n, int h, bool b_is_orbitals) {
  const Frame f = make_frame(n, 101);
  Mat p = random_values(n, 102, -2.0, 3.0);
  const Mat B = b_is_orbitals ? f.O : random_values(static_cast<std::size_t>(n) * h, 103);
  if (run_state.master) {
    put(rec::S, f.Sp);
    put(rec::qm_C, f.O);
    put(rec::p, p);
    put(rec::test::B, B);
  }
  orth_rec_minimal_basis_fock(rec::Cm, rec::em, rec::qm_C, rec::p, rec::test::B, rec::S, n, h);
  if (!run_state.master) return;
  const Mat U = get(rec::Cm, static_cast<std::size_t>(h) * h), e = get(rec::em, h);
  free_records({rec::em, rec::Cm, rec::test::B, rec::p, rec::qm_C, rec::S});
  for (int k = 1; k < h; ++k) EXPECT_LE(e[k - 1], e[k]);
  EXPECT_LT(max_diff(mul(U, U, h, h, h, true), identity(h)), 1e-11);
  if (b_is_orbitals) {
    std::sort(p.begin(), p.end());
    for (int k = 0; k < h; ++k) EXPECT_NEAR(e[k], p[k], 1e-10);
    return;
  }
  const Mat SB = mul(f.S, B, n, n, h);
  const Mat Mi = jacobi_inverse_sqrt(mul(B, SB, h, n, h, true), h);
  const Mat Y = mul(f.O, mul(SB, Mi, n, h, h), n, n, h, true);
  Mat Yp = Y;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < h; ++c) Yp[i + static_cast<std::size_t>(c) * n] *= p[i];
  const Mat G = mul(Y, Yp, h, n, h, true);
  const Mat GU = mul(G, U, h, h, h);
  for (int k = 0; k < h; ++k)
    for (int i = 0; i < h; ++i)
      EXPECT_NEAR(GU[i + static_cast<std::size_t>(k) * h], e[k] * U[i + static_cast<std::size_t>(k) * h], 1e-10);
}

// Effective minimal valence orbitals. One core function o_0 and three
// valence functions (o_1, o_2, o_3) W; the occupied orbitals are a valence
// orbital leaking into o_5 (listed first) and the core orbital; the
// virtuals split o_2 with o_4, fill o_3, carry the occupied orbital's o_1
// remainder (removed by the projection) and span the rest. With k = 0 the
// first orbital is the core one and the virtuals alone define the operator.
inline void scenario_minimal_valence(int n, bool with_valence_occupied) {
  const Frame f = make_frame(n, 201);
  const Mat W = orthonormalize(random_values(9, 202), {}, 3, 3);
  const double al = 0.4, th = 0.3, eo = 0.45;
  Mat B, C, p;
  push_combo(B, f, 0, 1.0);
  for (int m = 0; m < 3; ++m) {
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int a = 0; a < 3; ++a) s += f.o(1 + a)[i] * W[a + 3 * m];
      B.push_back(s);
    }
  }
  std::vector<double> expect_e;
  std::vector<int> expect_dir; // valence direction a (o_{1+a}) of each eigenvector
  int k = 0;
  if (with_valence_occupied) {
    k = 1;
    push_combo(C, f, 1, std::cos(al), 5, std::sin(al)), p.push_back(eo);
    push_combo(C, f, 0, 1.0), p.push_back(-10.0);
    push_combo(C, f, 2, std::cos(th), 4, std::sin(th)), p.push_back(0.5);
    push_combo(C, f, 2, -std::sin(th), 4, std::cos(th)), p.push_back(2.0);
    push_combo(C, f, 3, 1.0), p.push_back(0.3);
    push_combo(C, f, 1, -std::sin(al), 5, std::cos(al)), p.push_back(1.5);
    push_combo(C, f, 6, 1.0), p.push_back(3.0);
    // Occupied-like first, then ascending.
    expect_e = {eo, 0.3, 0.5 * std::cos(th) * std::cos(th) + 2.0 * std::sin(th) * std::sin(th)};
    expect_dir = {0, 2, 1};
  } else {
    push_combo(C, f, 0, 1.0), p.push_back(-10.0);
    push_combo(C, f, 1, 1.0), p.push_back(0.7);
    push_combo(C, f, 2, 1.0), p.push_back(0.2);
    push_combo(C, f, 3, std::cos(th), 4, std::sin(th)), p.push_back(-0.1);
    push_combo(C, f, 3, -std::sin(th), 4, std::cos(th)), p.push_back(1.0);
    push_combo(C, f, 5, 1.0), p.push_back(2.5);
    push_combo(C, f, 6, 1.0), p.push_back(3.0);
    const double e3 = -0.1 * std::cos(th) * std::cos(th) + std::sin(th) * std::sin(th);
    expect_e = {e3, 0.2, 0.7};
    expect_dir = {2, 1, 0};
  }
  for (int i = 7; i < n; ++i) push_combo(C, f, i, 1.0), p.push_back(4.0 + i);
  if (run_state.master) {
    put(rec::S, f.Sp);
    put(rec::qm_C, C);
    put(rec::p, p);
    put(rec::test::B, B);
  }
  orth_rec_minimal_valence_fock(rec::Cma, rec::ema, rec::qm_C, rec::p, rec::test::B, rec::S, n, 1, 3, k);
  if (!run_state.master) return;
  const Mat U = get(rec::Cma, 9), e = get(rec::ema, 3);
  free_records({rec::ema, rec::Cma, rec::test::B, rec::p, rec::qm_C, rec::S});
  for (int l = 0; l < 3; ++l) {
    EXPECT_NEAR(e[l], expect_e[l], 1e-11) << l;
    // Eigenvector l is +-(row expect_dir[l] of W), i.e. W^T e_a.
    double d = 0;
    for (int m = 0; m < 3; ++m) d += U[m + 3 * l] * W[expect_dir[l] + 3 * m];
    EXPECT_NEAR(std::fabs(d), 1.0, 1e-11) << l;
  }
}

// Virtual split. Orbitals: o_0, o_1 occupied, the virtuals (o_2 ... o_n-1)
// rotated by a random orthogonal R. The reference set spans o_0, o_1 and
// (with mv = 2) o_2, o_3 up to occupied admixtures, so the overlapping part
// is span(o_2, o_3). The Fock operator is O^-T Fo O^-1 (Fo in the o basis):
// the new orbitals are the eigenvectors of Fo on span(o_2, o_3), then on the
// rest, each ascending. mv = 0 gives the canonical virtuals.
inline void scenario_split_virtuals(int n, int mv, bool blocked) {
  const Frame f = make_frame(n, 301, blocked);
  const int j = 2, nv = n - j, mb = j + mv;
  const std::size_t N = n;
  const Mat R = orthonormalize(random_values(static_cast<std::size_t>(nv) * nv, 302), {}, nv, nv);
  Mat C(f.O.begin(), f.O.begin() + j * N);
  for (int l = 0; l < nv; ++l)
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int a = 0; a < nv; ++a) s += f.o(j + a)[i] * R[a + static_cast<std::size_t>(l) * nv];
      C.push_back(s);
    }
  Mat Fo = unpack(random_sym_packed(n, 303), n);
  for (int i = 0; i < n; ++i) Fo[i * (N + 1)] += 0.7 * i;
  // F = S O Fo O^T S, so that o_a^T F o_b = Fo(a, b).
  const Mat SO = mul(f.S, f.O, n, n, n);
  const Mat F = mul(SO, mul(Fo, SO, n, n, n, false, true), n, n, n);
  Mat b;
  push_combo(b, f, 0, 1.0, 1, 0.2);
  push_combo(b, f, 1, 1.0);
  if (mv == 2) {
    push_combo(b, f, 2, 1.0, 0, 0.3);
    push_combo(b, f, 3, 1.0, 1, -0.4);
  }
  const Mat Sb = mul(f.S, b, n, n, mb);
  const Mat M = pack(mul(b, Sb, mb, n, mb, true), mb);
  if (run_state.master) {
    put(rec::qm_C, C);
    put(rec::F, pack(F, n));
    put(rec::test::B, blocked ? b : Sb);
    put(rec::test::M, M);
  }
  std::string printed;
  if (blocked) {
    printed = test::capture_stdout(
        [&] { orth_rec_split_virtuals_blocked(rec::test::Cno, rec::qm_C, rec::F, rec::test::B, rec::test::M, j, n, mb); });
  } else {
    orth_rec_split_virtuals(rec::test::Cno, rec::qm_C, rec::F, rec::test::B, rec::test::M, j, n, mb);
  }
  if (!run_state.master) return;
  const Mat Cout = get(rec::test::Cno, N * N);
  free_records({rec::test::Cno, rec::test::M, rec::test::B, rec::F, rec::qm_C});
  if (blocked) {
    EXPECT_NE(printed.find("ev:"), std::string::npos);
    EXPECT_NE(printed.find("Cnv:"), std::string::npos);
  }
  for (std::size_t i = 0; i < j * N; ++i) EXPECT_EQ(Cout[i], C[i]);
  // Expected energies: the two blocks of Fo.
  auto block = [&](int first, int count) {
    Mat A(static_cast<std::size_t>(count) * count);
    for (int a = 0; a < count; ++a)
      for (int c = 0; c < count; ++c) A[a + static_cast<std::size_t>(c) * count] = Fo[(first + a) + (first + c) * N];
    return jacobi_values(A, count);
  };
  Mat expect = mv ? block(2, 2) : Mat{};
  const Mat rest = block(2 + mv, nv - mv);
  expect.insert(expect.end(), rest.begin(), rest.end());
  // Overlaps, Fock elements and o-components of the new virtuals.
  const Mat X(Cout.begin() + j * N, Cout.end());
  const Mat XSX = mul(X, mul(f.S, X, n, n, nv), nv, n, nv, true);
  const Mat XFX = mul(X, mul(F, X, n, n, nv), nv, n, nv, true);
  const Mat OSX = mul(SO, X, n, n, nv, true);
  for (int l = 0; l < nv; ++l) {
    for (int m = 0; m <= l; ++m) {
      const std::size_t e = l + static_cast<std::size_t>(m) * nv;
      EXPECT_NEAR(XSX[e], l == m ? 1.0 : 0.0, 1e-10) << l << " " << m;
      // Within each part the orbitals are canonical; the coupling between
      // the parts is what the split removes, so it is not checked.
      if ((l < mv) == (m < mv)) {
        EXPECT_NEAR(XFX[e], l == m ? expect[l] : 0.0, 1e-9) << l << " " << m;
      }
    }
    // Support: the first mv in span(o_2, o_3), the others outside it, all
    // off the occupied o_0, o_1.
    for (int a = 0; a < n; ++a) {
      const bool inside = a >= 2 && a < 2 + mv;
      const bool allowed = a >= 2 && (l < mv ? inside : !inside);
      if (!allowed) {
        EXPECT_NEAR(OSX[a + static_cast<std::size_t>(l) * n], 0.0, 1e-10) << l << " " << a;
      }
    }
  }
}

} // namespace talvero::ref
