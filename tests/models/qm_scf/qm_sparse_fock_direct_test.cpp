// Per-entry pair tensors of the QM model and the sparse Fock builds over
// them, stored and on the fly, against the dense builds of the block
// tensor: water and a far hydrogen atom. The dense tensor has its [AA|AB]
// and [BB|AB] sub-blocks zeroed (the sparse forms store none) and the
// pairs that a pattern lacks zeroed; then the sparse Coulomb blocks and
// exchange entry blocks equal the dense ones for the full, a cut-off and a
// diagonal-only pattern. The direct builds equal the stored ones; entry
// (g, i) holds the transpose of (i, g); beyond the cut-off the H-H block
// is 1/r with tail +1 and zero with tail -1; a second call adds again and a
// missing partner of mode +2 stops the run. With second-set functions the
// cross modes (+1 and -1, stored and on the fly) equal the dense cross-set
// builds over the cross tensor, for the full and a cut-off pattern.
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_sparse_fock.hpp"

#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace qm_sparse_fock_direct_test {

using Vec = std::vector<double>;
using i64 = std::int64_t;

i64 pk(i64 i, i64 j) {
  const i64 hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}
i64 tri(i64 n) { return n * (n + 1) / 2; }

// Water and a hydrogen atom 14 bohr away (beyond every cut-off).
constexpr int NAT = 4;
const std::vector<int> Z = {8, 1, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.3, -0.4, 14.0};

struct Pattern {
  std::vector<int> cols, rows{0};
  bool has(int i, int j) const {
    for (int e = rows[i]; e < rows[i + 1]; ++e)
      if (cols[e] == j) return true;
    return false;
  }
};

Pattern pattern_where(const std::function<bool(int, int)>& keep) {
  Pattern p;
  for (int i = 0; i < NAT; ++i) {
    for (int j = 0; j < NAT; ++j)
      if (keep(i, j)) p.cols.push_back(j);
    p.rows.push_back(static_cast<int>(p.cols.size()));
  }
  return p;
}

double distance(int a, int b) {
  double s = 0;
  for (int c = 0; c < 3; ++c) s += (POS[3 * a + c] - POS[3 * b + c]) * (POS[3 * a + c] - POS[3 * b + c]);
  return std::sqrt(s);
}

class QmSparseFockDirect : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime();
    q = test::qm_section_set(test::QM_HO_SCF_SECTION);
    s.assign(2 * NAT + 1, 0);
    qm_function_layout layout;
    layout.off1 = s.data();
    qm_function_offsets(layout, Z.data(), q, NAT);
    n = s[NAT];
    const double* r0 = qm_doubles(q, QS_R0);
    near = pattern_where([&](int i, int j) {
      return i == j || distance(i, j) < r0[q->entry_of_z[Z[i]]] + r0[q->entry_of_z[Z[j]]];
    });
    P = test::random_vec(static_cast<std::size_t>(tri(n)), 77u);
  }
  int nf(int a) const { return s[a + 1] - s[a]; }

  // The dense block tensor without hybrid sub-blocks and without the pair
  // blocks of the pairs that `keep` lacks.
  Vec dense_tensor(const Pattern& keep) const {
    std::int64_t size1 = 0, size2 = 0;
    qm_block_tensor_sizes(&size1, &size2, s.data(), NAT, 1);
    Vec t(static_cast<std::size_t>(size1));
    qm_build_block_tensor(t.data(), POS.data(), Z.data(), q, NAT, 1);
    i64 off = tri(tri(nf(0)));
    for (int A = 1; A < NAT; ++A) {
      for (int B = 0; B < A; ++B) {
        const i64 pair = tri(nf(A)) * tri(nf(B)), hybrid = (tri(nf(A)) + tri(nf(B))) * nf(A) * nf(B);
        if (!keep.has(A, B)) std::fill(t.begin() + off, t.begin() + off + pair, 0.0);
        std::fill(t.begin() + off + pair, t.begin() + off + pair + hybrid, 0.0);
        off += pair + hybrid + tri(static_cast<i64>(nf(A)) * nf(B));
      }
      off += tri(tri(nf(A)));
    }
    EXPECT_EQ(off, size1);
    return t;
  }

  // Stored tensors of a pattern, with the near pairs as environment.
  std::vector<Vec> stored(const Pattern& p, int tail) const {
    std::vector<Vec> blocks;
    std::vector<double*> ptr;
    for (int i = 0; i < NAT; ++i)
      for (int e = p.rows[i]; e < p.rows[i + 1]; ++e)
        blocks.emplace_back(static_cast<std::size_t>(qm_pair_2e_entry_size(Z.data(), q, i, p.cols[e], 0)), -9.0);
    for (Vec& b : blocks) ptr.push_back(b.data());
    qm_build_pair_2e_tensors(ptr.data(), POS.data(), Z.data(), q, p.cols.data(), p.rows.data(), near.cols.data(),
                             near.rows.data(), 0, NAT, tail);
    return blocks;
  }

  // Per-atom blocks of P (full squares) and per-entry blocks (A, B).
  std::vector<Vec> atom_blocks(const Vec& M) const {
    std::vector<Vec> v(NAT);
    for (int A = 0; A < NAT; ++A)
      for (int i = 0; i < nf(A); ++i)
        for (int j = 0; j < nf(A); ++j) v[A].push_back(M[pk(s[A] + i, s[A] + j)]);
    return v;
  }
  std::vector<Vec> entry_blocks(const Vec& M, const Pattern& p) const {
    std::vector<Vec> v;
    for (int A = 0; A < NAT; ++A)
      for (int e = p.rows[A]; e < p.rows[A + 1]; ++e) {
        const int B = p.cols[e];
        Vec b;
        for (int i = 0; i < nf(A); ++i)
          for (int j = 0; j < nf(B); ++j) b.push_back(M[pk(s[A] + i, s[B] + j)]);
        v.push_back(b);
      }
    return v;
  }

  const qmdata_rec* q = nullptr;
  std::vector<int> s;
  int n = 0;
  Pattern near;
  Vec P;
};

std::vector<double*> ptrs(std::vector<Vec>& v) {
  std::vector<double*> p;
  for (Vec& b : v) p.push_back(b.data());
  return p;
}
std::vector<const double*> cptrs(const std::vector<Vec>& v) {
  std::vector<const double*> p;
  for (const Vec& b : v) p.push_back(b.data());
  return p;
}
double max_diff(const std::vector<Vec>& a, const std::vector<Vec>& b) {
  double worst = 0;
  EXPECT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
    EXPECT_EQ(a[k].size(), b[k].size());
    for (std::size_t x = 0; x < a[k].size() && x < b[k].size(); ++x) worst = std::max(worst, std::fabs(a[k][x] - b[k][x]));
  }
  return worst;
}
std::vector<Vec> zeros_like(const std::vector<Vec>& v) {
  std::vector<Vec> z;
  for (const Vec& b : v) z.emplace_back(b.size(), 0.0);
  return z;
}

TEST_F(QmSparseFockDirect, StoredAndDirectBuildsEqualTheDenseBuilds) {
  const Pattern lower = pattern_where([](int i, int j) { return j <= i; });
  const Pattern near_lower = pattern_where([&](int i, int j) { return j <= i && near.has(i, j); });
  const Pattern diagonal = pattern_where([](int i, int j) { return i == j; });
  ASSERT_FALSE(near_lower.has(3, 1));
  ASSERT_TRUE(near_lower.has(2, 1));
  std::vector<std::vector<Vec>> coulomb;
  for (const Pattern* p : {&lower, &near_lower, &diagonal}) {
    SCOPED_TRACE(p->cols.size());
    const Vec t = dense_tensor(*p);
    Vec J(P.size(), 0.0), K(P.size(), 0.0);
    qm_fock_coulomb_blocks(J.data(), P.data(), t.data(), s.data(), NAT);
    qm_fock_exchange(K.data(), P.data(), t.data(), s.data(), NAT, 1.0);
    const std::vector<Vec> want_j = atom_blocks(J), want_k = entry_blocks(K, *p);
    const std::vector<Vec> Pa = atom_blocks(P), Pe = entry_blocks(P, *p);
    const std::vector<Vec> tensors = stored(*p, 1);
    const std::vector<const double*> tp = cptrs(tensors), pa = cptrs(Pa), pe = cptrs(Pe);
    const qm_sparse_pattern view{p->cols.data(), p->rows.data()};
    // Stored.
    std::vector<Vec> Ja = zeros_like(Pa), Ke = zeros_like(Pe);
    std::vector<double*> jp = ptrs(Ja), kp = ptrs(Ke);
    qm_sparse_fock_coulomb(jp.data(), pa.data(), tp.data(), s.data(), nullptr, p->cols.data(), p->rows.data(), 0, NAT);
    qm_sparse_fock_exchange(kp.data(), pe.data(), tp.data(), s.data(), nullptr, view, view, view, 0, NAT);
    EXPECT_LT(max_diff(Ja, want_j), 1e-12);
    EXPECT_LT(max_diff(Ke, want_k), 1e-12);
    // On the fly.
    std::vector<Vec> Jd = zeros_like(Pa), Kd = zeros_like(Pe);
    std::vector<double*> jdp = ptrs(Jd), kdp = ptrs(Kd);
    EXPECT_EQ(qm_sparse_fock_coulomb_direct(jdp.data(), pa.data(), POS.data(), Z.data(), q, p->cols.data(),
                                            p->rows.data(), near.cols.data(), near.rows.data(), 0, NAT),
              NAT);
    EXPECT_EQ(qm_sparse_fock_exchange_direct(kdp.data(), pe.data(), POS.data(), Z.data(), q, p->cols.data(),
                                             p->rows.data(), near.cols.data(), near.rows.data(), 0, NAT),
              NAT);
    EXPECT_LT(max_diff(Jd, Ja), 1e-13);
    EXPECT_LT(max_diff(Kd, Ke), 1e-13);
    EXPECT_GT(max_diff(Ke, zeros_like(Ke)), 0.1);
    coulomb.push_back(Ja);
  }
  // The pair terms count: the water pairs, and the 1/r tails of the far atom.
  EXPECT_GT(max_diff(coulomb[0], coulomb[2]), 0.1);
  EXPECT_GT(max_diff(coulomb[0], coulomb[1]), 1e-3);
}

TEST_F(QmSparseFockDirect, DirectEqualsStoredOverTheFullPatternAndAddsTwice) {
  const Pattern full = pattern_where([](int, int) { return true; });
  const std::vector<Vec> tensors = stored(full, 1);
  const std::vector<Vec> Pe = entry_blocks(P, full), Pa = atom_blocks(P);
  const std::vector<const double*> tp = cptrs(tensors), pe = cptrs(Pe), pa = cptrs(Pa);
  const qm_sparse_pattern view{full.cols.data(), full.rows.data()};
  std::vector<Vec> Ks = zeros_like(Pe), Kd = zeros_like(Pe), Js = zeros_like(Pa), Jd = zeros_like(Pa);
  std::vector<double*> ks = ptrs(Ks), kd = ptrs(Kd), js = ptrs(Js), jd = ptrs(Jd);
  qm_sparse_fock_exchange(ks.data(), pe.data(), tp.data(), s.data(), nullptr, view, view, view, 0, NAT);
  qm_sparse_fock_coulomb(js.data(), pa.data(), tp.data(), s.data(), nullptr, full.cols.data(), full.rows.data(), 0, NAT);
  for (int pass = 0; pass < 2; ++pass) {
    qm_sparse_fock_exchange_direct(kd.data(), pe.data(), POS.data(), Z.data(), q, full.cols.data(), full.rows.data(),
                                   near.cols.data(), near.rows.data(), 0, NAT);
    qm_sparse_fock_coulomb_direct(jd.data(), pa.data(), POS.data(), Z.data(), q, full.cols.data(), full.rows.data(),
                                  near.cols.data(), near.rows.data(), 0, NAT);
  }
  for (auto* v : {&Ks, &Js})
    for (Vec& b : *v)
      for (double& x : b) x *= 2.0;
  EXPECT_LT(max_diff(Kd, Ks), 1e-13);
  EXPECT_LT(max_diff(Jd, Js), 1e-13);
  // Entry (g, i) holds the transpose of (i, g), i's pair slow in each.
  std::vector<int> at(NAT * NAT, -1);
  for (int i = 0; i < NAT; ++i)
    for (int e = full.rows[i]; e < full.rows[i + 1]; ++e) at[i * NAT + full.cols[e]] = e;
  double worst = 0;
  for (int i = 0; i < NAT; ++i)
    for (int g = 0; g < NAT; ++g) {
      if (g == i) continue;
      const Vec& a = tensors[at[i * NAT + g]];
      const Vec& b = tensors[at[g * NAT + i]];
      for (i64 x = 0; x < tri(nf(i)); ++x)
        for (i64 y = 0; y < tri(nf(g)); ++y) worst = std::max(worst, std::fabs(a[x * tri(nf(g)) + y] - b[y * tri(nf(i)) + x]));
    }
  EXPECT_LT(worst, 1e-14);
}

TEST_F(QmSparseFockDirect, TailModesBeyondTheCutoffAndMissingPartner) {
  // H atoms 1 and 3 are beyond their cut-off: 1/r with tail +1, zero with -1.
  const Pattern pair = pattern_where([](int i, int j) { return i == 3 && j == 1; });
  const double r = distance(1, 3);
  EXPECT_NEAR(stored(pair, 1)[0][0], 1.0 / r, 1e-15);
  EXPECT_EQ(stored(pair, -1)[0][0], 0.0);
  // Mode +2 over a pattern without the transposed entries stops the run.
  const Pattern lower = pattern_where([](int i, int j) { return j <= i; });
  const test::ChildResult res = test::run_in_child([&] {
    std::vector<Vec> out(lower.cols.size(), Vec(64, 0.0)), in = out;
    std::vector<double*> op = ptrs(out);
    const std::vector<const double*> ip = cptrs(in);
    qm_sparse_fock_exchange_direct(op.data(), ip.data(), POS.data(), Z.data(), q, lower.cols.data(),
                                   lower.rows.data(), nullptr, nullptr, 2, NAT);
  });
  EXPECT_EQ(res.status, 1);
}

// Cross modes with a second function set: the dense cross tensor (its pair
// sub-blocks of the pairs a pattern lacks zeroed) against the per-entry
// cross tensors.
class QmSparseFockCross : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime();
    q = test::qm_second_set_tensor_set();
    s = test::qm_block_starts(q, Z);
    n1 = s[NAT];
    n2 = s[2 * NAT] - n1;
    const double* r0 = qm_doubles(q, QS_R0);
    near = pattern_where([&](int i, int j) {
      return i == j || distance(i, j) < r0[q->entry_of_z[Z[i]]] + r0[q->entry_of_z[Z[j]]];
    });
  }
  int nf(int a) const { return s[a + 1] - s[a]; }
  int mf(int a) const { return s[NAT + a + 1] - s[NAT + a]; }
  // Element (sigma of atom a's second set, lambda) of an N1 x N2 cross matrix.
  double x(const Vec& v, int a, int b2, int lambda) const {
    return v[static_cast<std::size_t>(lambda) * n2 + (s[NAT + a] - n1) + b2];
  }
  Vec dense_cross(const Pattern& keep) const {
    Vec t(static_cast<std::size_t>(qm_cross_tensor_size(s.data(), NAT)));
    const i64 size = qm_build_block_tensor_set2(t.data(), POS.data(), Z.data(), q, NAT, 1, 1);
    EXPECT_EQ(size, static_cast<i64>(t.size()));
    i64 off = 0;
    for (int A = 0; A < NAT; ++A) {
      for (int B = 0; B < A; ++B) {
        const i64 len = tri(nf(A)) * nf(B) * mf(B) + tri(nf(B)) * nf(A) * mf(A);
        if (!keep.has(A, B)) std::fill(t.begin() + off, t.begin() + off + len, 0.0);
        off += len;
      }
      off += tri(nf(A)) * nf(A) * mf(A);
    }
    EXPECT_EQ(off, size);
    return t;
  }
  std::vector<Vec> stored_cross(const Pattern& p) const {
    std::vector<Vec> blocks;
    for (int i = 0; i < NAT; ++i)
      for (int e = p.rows[i]; e < p.rows[i + 1]; ++e)
        blocks.emplace_back(static_cast<std::size_t>(qm_pair_2e_entry_size(Z.data(), q, i, p.cols[e], 1)), -9.0);
    std::vector<double*> ptr = ptrs(blocks);
    qm_build_pair_2e_tensors(ptr.data(), POS.data(), Z.data(), q, p.cols.data(), p.rows.data(), nullptr, nullptr, 1,
                             NAT, 1);
    return blocks;
  }
  const qmdata_rec* q = nullptr;
  std::vector<int> s;
  int n1 = 0, n2 = 0;
  Pattern near;
};

TEST_F(QmSparseFockCross, CrossModesEqualTheDenseCrossSetBuilds) {
  ASSERT_GT(n2, 0);
  const Vec P = test::random_vec(static_cast<std::size_t>(tri(n1)), 91u);
  const Vec X = test::random_vec(static_cast<std::size_t>(n1) * n2, 92u);
  const Pattern lower = pattern_where([](int i, int j) { return j <= i; });
  const Pattern near_lower = pattern_where([&](int i, int j) { return j <= i && near.has(i, j); });
  ASSERT_FALSE(near_lower.has(3, 0));
  const int* s2 = s.data() + NAT;
  std::vector<std::vector<Vec>> coulomb;
  for (const Pattern* p : {&lower, &near_lower}) {
    SCOPED_TRACE(p->cols.size());
    const Vec t = dense_cross(*p);
    Vec Jm(X.size(), 0.0), Km(X.size(), 0.0), Jb(P.size(), 0.0), Kb(P.size(), 0.0);
    qm_fock_coulomb_mixed(Jm.data(), P.data(), t.data(), s.data(), NAT);
    qm_fock_exchange_mixed(Km.data(), P.data(), t.data(), s.data(), NAT, 1.0);
    qm_fock_coulomb_from_cross(Jb.data(), X.data(), t.data(), s.data(), NAT);
    qm_fock_exchange_from_cross(Kb.data(), X.data(), t.data(), s.data(), NAT, 1.0);
    // Per-atom and per-entry blocks of P and X, and the wanted outputs.
    std::vector<Vec> Pa(NAT), Xa(NAT), wantJm(NAT), wantJb(NAT), Pe, Xe, wantKm, wantKb;
    for (int A = 0; A < NAT; ++A)
      for (int i = 0; i < nf(A); ++i) {
        for (int j = 0; j < nf(A); ++j) {
          Pa[A].push_back(P[pk(s[A] + i, s[A] + j)]);
          wantJb[A].push_back(Jb[pk(s[A] + i, s[A] + j)]);
        }
        for (int b = 0; b < mf(A); ++b) {
          Xa[A].push_back(x(X, A, b, s[A] + i));
          wantJm[A].push_back(x(Jm, A, b, s[A] + i));
        }
      }
    for (int A = 0; A < NAT; ++A)
      for (int e = p->rows[A]; e < p->rows[A + 1]; ++e) {
        const int B = p->cols[e];
        Vec pb, kb, xb, km;
        for (int i = 0; i < nf(A); ++i) {
          for (int j = 0; j < nf(B); ++j) {
            pb.push_back(P[pk(s[A] + i, s[B] + j)]);
            kb.push_back(Kb[pk(s[A] + i, s[B] + j)]);
          }
          for (int b = 0; b < mf(B); ++b) {
            xb.push_back(x(X, B, b, s[A] + i));
            km.push_back(x(Km, B, b, s[A] + i));
          }
        }
        if (B != A)
          for (int j = 0; j < nf(B); ++j)
            for (int a = 0; a < mf(A); ++a) {
              xb.push_back(x(X, A, a, s[B] + j));
              km.push_back(x(Km, A, a, s[B] + j));
            }
        Pe.push_back(pb);
        wantKb.push_back(kb);
        Xe.push_back(xb);
        wantKm.push_back(km);
      }
    const std::vector<Vec> tensors = stored_cross(*p);
    const std::vector<const double*> tp = cptrs(tensors);
    const qm_sparse_pattern view{p->cols.data(), p->rows.data()};
    for (int mode : {1, -1}) {
      SCOPED_TRACE(mode);
      const std::vector<Vec>& in_a = mode > 0 ? Pa : Xa;
      const std::vector<Vec>& in_e = mode > 0 ? Pe : Xe;
      const std::vector<Vec>& want_j = mode > 0 ? wantJm : wantJb;
      const std::vector<Vec>& want_k = mode > 0 ? wantKm : wantKb;
      const std::vector<const double*> ia = cptrs(in_a), ie = cptrs(in_e);
      std::vector<Vec> Js = zeros_like(want_j), Ks = zeros_like(want_k), Jd = Js, Kd = Ks;
      std::vector<double*> js = ptrs(Js), ks = ptrs(Ks), jd = ptrs(Jd), kd = ptrs(Kd);
      qm_sparse_fock_coulomb(js.data(), ia.data(), tp.data(), s.data(), s2, p->cols.data(), p->rows.data(), mode, NAT);
      qm_sparse_fock_exchange(ks.data(), ie.data(), tp.data(), s.data(), s2, view, view, view, mode, NAT);
      EXPECT_LT(max_diff(Js, want_j), 1e-12);
      EXPECT_LT(max_diff(Ks, want_k), 1e-12);
      qm_sparse_fock_coulomb_direct(jd.data(), ia.data(), POS.data(), Z.data(), q, p->cols.data(), p->rows.data(),
                                    nullptr, nullptr, mode, NAT);
      qm_sparse_fock_exchange_direct(kd.data(), ie.data(), POS.data(), Z.data(), q, p->cols.data(), p->rows.data(),
                                     nullptr, nullptr, mode, NAT);
      EXPECT_LT(max_diff(Jd, Js), 1e-13);
      EXPECT_LT(max_diff(Kd, Ks), 1e-13);
      EXPECT_GT(max_diff(Ks, zeros_like(Ks)), 1e-3);
      if (mode > 0) coulomb.push_back(Js);
    }
  }
  // The cut-off drops pair terms that count (the far atom's tails).
  EXPECT_GT(max_diff(coulomb[0], coulomb[1]), 1e-6);
}

} // namespace qm_sparse_fock_direct_test
} // namespace talvero
