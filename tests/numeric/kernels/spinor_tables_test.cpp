/*
 * Checks the spin-orbit coefficient tables and the transforms that take spinor blocks to spin
 * components over real harmonics. The tables are first tested for unitarity, angular momentum and
 * closed-form columns; later tests then use them in plain loops as the reference for the optimized
 * kernels. The ket stage, the bra stage and finally the four-index transform that chains them are
 * compared with that reference on random blocks. Matrices are column-major, and outputs that must
 * stay untouched are prefilled with a marker value.
 */
#include "numeric/kernels/spinor_tables.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace spinor_tables_test {
namespace {

using cd = std::complex<double>;
using cvec = std::vector<cd>;
using test::random_cvec;
const cd I1(0, 1);

// std::complex<double> is guaranteed to be laid out as real part then imaginary part, so the
// vector can be handed to the kernels as interleaved doubles.
double* raw(cvec& v) { return reinterpret_cast<double*>(v.data()); }
const double* raw(const cvec& v) { return reinterpret_cast<const double*>(v.data()); }

// T_alpha(l) and T_beta(l): (2l+1) x (4l+2), column-major.
struct Tables {
  int g, n;
  cvec T[2];
};

// Copies both tables into vectors; for l = 1 each holds 3 x 6 complex values. l must be 0 to 9,
// because for 10 the kernel returns null pointers and there would be nothing to copy from.
Tables tables(int l) {
  const double *pa = nullptr, *pb = nullptr;
  spf_spin_orbit_tables(&pa, &pb, l);
  Tables t{2 * l + 1, 4 * l + 2, {}};
  const auto* a = reinterpret_cast<const cd*>(pa);
  const auto* b = reinterpret_cast<const cd*>(pb);
  t.T[0].assign(a, a + t.g * t.n);
  t.T[1].assign(b, b + t.g * t.n);
  return t;
}

void expect_close(cd got, cd want, const std::string& what, double tol = 1e-14) {
  // Written as a negated <= so that a NaN, for which each comparison is false, is reported as a
  // failure.
  if (!(std::abs(got - want) <= tol)) ADD_FAILURE() << what << ": " << got << " expected " << want;
}

// Y = T1 X T2^H for T1 (g1 x n1), X (n1 x n2), T2 (g2 x n2): g1 x g2.
cvec sandwich(const Tables& t1, int s1, const cvec& X, const Tables& t2, int s2) {
  // s1 and s2 pick the alpha (0) or beta (1) table on each side. The direct double sum over
  // spinors is slow but shares no intermediate step with the kernels.
  cvec Y(t1.g * t2.g);
  for (int mu = 0; mu < t1.g; ++mu)
    for (int nu = 0; nu < t2.g; ++nu) {
      cd sum = 0;
      for (int k = 0; k < t1.n; ++k)
        for (int l = 0; l < t2.n; ++l)
          sum += t1.T[s1][mu + k * t1.g] * X[k + l * t1.n] * std::conj(t2.T[s2][nu + l * t2.g]);
      Y[mu + nu * t1.g] = sum;
    }
  return Y;
}

// Component comp (0 s, 1 z, 2 x, 3 y) of the spinor block X.
cvec component(int comp, const Tables& t1, const cvec& X, const Tables& t2) {
  // The first letter is the spin on the row side, the second the spin on the column side.
  // Components s and z need only the equal-spin blocks, x and y only the mixed ones.
  const cvec aa = sandwich(t1, 0, X, t2, 0), bb = sandwich(t1, 1, X, t2, 1);
  const cvec ab = sandwich(t1, 0, X, t2, 1), ba = sandwich(t1, 1, X, t2, 0);
  cvec R(aa.size());
  for (std::size_t q = 0; q < R.size(); ++q) {
    switch (comp) {
    case 0:
      R[q] = aa[q] + bb[q];
      break;
    case 1:
      R[q] = I1 * (bb[q] - aa[q]);
      break;
    case 2:
      R[q] = I1 * (ab[q] + ba[q]);
      break;
    default:
      R[q] = ba[q] - ab[q];
      break;
    }
  }
  return R;
}

// [T_alpha; T_beta] is unitary for every l, and each spinor column is an
// eigenvector of J_z = L_z + S_z with m_j = +-(2t+1)/2 in the stated order.
TEST(SpinorTables, UnitaryWithDefiniteMj) {
  for (int l = 0; l <= 9; ++l) {
    const Tables t = tables(l);
    const int g = t.g, n = t.n;
    // Stacks the alpha rows over the beta rows. Since 2g = n the result is square, so both U^H U
    // and U U^H can be compared with the identity.
    auto U = [&](int r, int kappa) {
      return r < g ? t.T[0][r + kappa * g] : t.T[1][r - g + kappa * g];
    };
    double worst = 0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        cd cols = 0, rows = 0;
        for (int r = 0; r < n; ++r) {
          cols += std::conj(U(r, p)) * U(r, q);
          rows += U(p, r) * std::conj(U(q, r));
        }
        const double id = p == q ? 1.0 : 0.0;
        worst = std::max({worst, std::abs(cols - id), std::abs(rows - id)});
      }
    EXPECT_LT(worst, 1e-14) << "l=" << l;
    // L_z h_{2m-1} = i m h_{2m}, L_z h_{2m} = -i m h_{2m-1}; S_z = +-1/2.
    for (int kappa = 0; kappa < n; ++kappa) {
      // The first 2l columns and the remaining 2l + 2 each count t from 0 in pairs of +m_j and
      // -m_j. For l = 1 the columns have m_j = 1/2, -1/2, 1/2, -1/2, 3/2, -3/2.
      const int t2 = kappa < 2 * l ? kappa / 2 : (kappa - 2 * l) / 2;
      const double mj = (kappa % 2 == 0 ? 1 : -1) * (t2 + 0.5);
      for (int s = 0; s < 2; ++s) {
        const cd* c = &t.T[s][kappa * g];
        for (int mu = 0; mu < g; ++mu) {
          cd lz = 0;
          if (mu > 0) {
            const int m = (mu + 1) / 2;
            // Acts on coefficients, not functions: the h_{2m-1} coefficient of L_z f comes from
            // the h_{2m} coefficient of f, and the reverse. mu = 1, 2 belong to m = 1 and mu = 3,
            // 4 to m = 2; mu = 0 has m = 0 and contributes nothing.
            lz = mu % 2 == 1 ? -I1 * double(m) * c[mu + 1] : I1 * double(m) * c[mu - 1];
          }
          const cd jz = lz + (s == 0 ? 0.5 : -0.5) * c[mu];
          expect_close(jz, mj * c[mu],
                       "J_z l=" + std::to_string(l) + " kappa=" + std::to_string(kappa));
        }
      }
    }
  }
  // The pointers start non-null and are not dereferenced, so finding null afterwards shows that
  // the call itself wrote them.
  const double *pa = reinterpret_cast<const double*>(1), *pb = pa;
  spf_spin_orbit_tables(&pa, &pb, 10);
  EXPECT_EQ(pa, nullptr);
  EXPECT_EQ(pb, nullptr);
}

TEST(SpinorTables, ClosedFormColumns) {
  const double r2 = 1 / std::sqrt(2.0), r3 = 1 / std::sqrt(3.0);
  const Tables t0 = tables(0);
  EXPECT_EQ(t0.T[0], (cvec{1.0, 0.0}));
  EXPECT_EQ(t0.T[1], (cvec{0.0, 1.0}));
  // l = 1, column 0: alpha -1/sqrt3 h0; beta 1/sqrt3 h1 + i/sqrt3 h2.
  const Tables t1 = tables(1);
  const cvec a0(t1.T[0].begin(), t1.T[0].begin() + 3), b0(t1.T[1].begin(), t1.T[1].begin() + 3);
  // m_j = +1/2 pairs alpha with m = 0 and beta with m = 1. The squared moduli add up to 3 * 1/3 =
  // 1.
  const cvec wa0{-r3, 0, 0}, wb0{0, r3, cd(0, r3)};
  for (int mu = 0; mu < 3; ++mu) {
    expect_close(a0[mu], wa0[mu], "l=1 col 0 alpha");
    expect_close(b0[mu], wb0[mu], "l=1 col 0 beta");
  }
  // l = 1, column 4: alpha 1/sqrt2 h1 + i/sqrt2 h2, no beta part.
  const cvec wa4{0, r2, cd(0, r2)};
  for (int mu = 0; mu < 3; ++mu) {
    expect_close(t1.T[0][mu + 4 * 3], wa4[mu], "l=1 col 4 alpha");
    expect_close(t1.T[1][mu + 4 * 3], 0.0, "l=1 col 4 beta");
  }
  // l = 2, column 8 (m_j = +5/2): alpha on P_2 only.
  const Tables t2 = tables(2);
  for (int mu = 0; mu < 5; ++mu) {
    // mu = 3 and 4 are the m = 2 pair, and 2 + 1/2 = 5/2 needs spin alpha. Column 8 follows from
    // the ordering: (8 - 4)/2 = 2, even, so m_j = +5/2.
    const cd want = mu == 3 ? cd(r2, 0) : mu == 4 ? cd(0, r2) : cd(0, 0);
    expect_close(t2.T[0][mu + 8 * 5], want, "l=2 col 8 alpha");
    expect_close(t2.T[1][mu + 8 * 5], 0.0, "l=2 col 8 beta");
  }
}

// Input of the ket stage: per spinor pair e, 2*count values (P_i at 2i, Q_i
// at 2i+1).
cvec interleave(const std::vector<cvec>& P, const std::vector<cvec>& Q, int pairs) {
  const int count = static_cast<int>(P.size());
  cvec in(pairs * 2 * count);
  for (int e = 0; e < pairs; ++e)
    for (int i = 0; i < count; ++i) {
      // With count = 3, pair e = 1 starts at 6: P_0[1] is at 6, Q_0[1] at 7 and P_1[1] at 8.
      in[e * 2 * count + 2 * i] = P[i][e];
      in[e * 2 * count + 2 * i + 1] = Q[i][e];
    }
  return in;
}

TEST(SpinorTables, BlockToPauliMatchesReference) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(41);
  // The last shell pair has two different nonzero l, so swapping la and lb or transposing a block
  // would show up.
  const int shells[][2] = {{0, 0}, {1, 0}, {1, 2}};
  for (const auto& sh : shells) {
    const int la = sh[0], lb = sh[1];
    const Tables ta = tables(la), tb = tables(lb);
    const int count = 3, pairs = ta.n * tb.n, res = ta.g * tb.g;
    std::vector<cvec> P, Q;
    for (int i = 0; i < count; ++i) {
      P.push_back(random_cvec(rng, pairs));
      Q.push_back(random_cvec(rng, pairs));
    }
    const cvec in = interleave(P, Q, pairs);
    std::vector<cvec> out(4, cvec(count * res));
    spf_spinor_block_to_pauli(raw(in), raw(out[0]), raw(out[1]), raw(out[2]), raw(out[3]), la, lb,
                              count);
    for (int comp = 0; comp < 4; ++comp)
      for (int i = 0; i < count; ++i) {
        // Q goes through the same transform as P and is conjugated only afterwards. Conjugating Q
        // first would give something else, because the tables are complex. In the output the block
        // index i runs fastest, inside each harmonic pair e.
        const cvec R = component(comp, ta, P[i], tb), T = component(comp, ta, Q[i], tb);
        for (int e = 0; e < res; ++e)
          expect_close(out[comp][i + e * count], R[e] + std::conj(T[e]),
                       "la=" + std::to_string(la) + " lb=" + std::to_string(lb) +
                           " comp=" + std::to_string(comp));
      }
    // out_z null: only out_s is formed.
    const cd sentinel(-9, 9);
    cvec s(count * res), x(count * res, sentinel), y(count * res, sentinel);
    spf_spinor_block_to_pauli(raw(in), raw(s), nullptr, raw(x), raw(y), la, lb, count);
    // Exact equality: leaving out the other components must not change how out_s is computed. x
    // and y are valid pointers here, yet they must keep the sentinel because z is null.
    EXPECT_EQ(s, out[0]);
    EXPECT_EQ(x, cvec(count * res, sentinel));
    EXPECT_EQ(y, cvec(count * res, sentinel));
  }
}

// Spin-orbital blocks O_ss' taken to the spinor basis (X = sum T_s^H O_ss'
// T_s') and back through the four components give O again.
TEST(SpinorTables, SpinorToRealAndBackIsIdentity) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(42);
  for (int la = 0; la <= 3; ++la)
    for (int lb : {0, 2, 9}) {
      const Tables ta = tables(la), tb = tables(lb);
      const int ga = ta.g, gb = tb.g;
      cvec O[2][2];
      for (auto& row : O)
        for (auto& b : row) b = random_cvec(rng, ga * gb);
      cvec X(ta.n * tb.n, 0.0);
      for (int s = 0; s < 2; ++s)
        for (int t = 0; t < 2; ++t)
          for (int k = 0; k < ta.n; ++k)
            for (int l = 0; l < tb.n; ++l) {
              cd sum = 0;
              for (int mu = 0; mu < ga; ++mu)
                for (int nu = 0; nu < gb; ++nu)
                  sum += std::conj(ta.T[s][mu + k * ga]) * O[s][t][mu + nu * ga] *
                         tb.T[t][nu + l * gb];
              X[k + l * ta.n] += sum;
            }
      // A zero Q removes the conjugated part, leaving the plain transform of X. The round trip
      // relies on the rows of the stacked tables being orthonormal, as the unitarity test checks.
      const cvec in = interleave({X}, {cvec(X.size(), 0.0)}, ta.n * tb.n);
      std::vector<cvec> c(4, cvec(ga * gb));
      spf_spinor_block_to_pauli(raw(in), raw(c[0]), raw(c[1]), raw(c[2]), raw(c[3]), la, lb, 1);
      for (int e = 0; e < ga * gb; ++e) {
        const cd s = c[0][e], z = c[1][e], x = c[2][e], y = c[3][e];
        const std::string tag = "la=" + std::to_string(la) + " lb=" + std::to_string(lb);
        // Inverts the definitions in component(): i z = aa - bb and s = aa + bb give the
        // equal-spin blocks, while -i x = ab + ba and y = ba - ab give the mixed ones.
        expect_close((s + I1 * z) / 2.0, O[0][0][e], tag + " aa", 1e-13);
        expect_close((s - I1 * z) / 2.0, O[1][1][e], tag + " bb", 1e-13);
        expect_close((-I1 * x - y) / 2.0, O[0][1][e], tag + " ab", 1e-13);
        expect_close((-I1 * x + y) / 2.0, O[1][0][e], tag + " ba", 1e-13);
      }
    }
}

TEST(SpinorTables, BraStageKeepsRealParts) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(43);
  const int lr = 1, lt = 2, count = 2;
  const Tables tr = tables(lr), tt = tables(lt);
  const int block = tr.n * tt.n, res = tr.g * tt.g;
  const cvec in = random_cvec(rng, count * block);
  std::vector<std::vector<double>> out(4, std::vector<double>(count * res, 5.0));
  spf_spinor_bra_to_pauli(raw(in), out[0].data(), out[1].data(), out[2].data(), out[3].data(), lr,
                          lt, count);
  for (int i = 0; i < count; ++i) {
    // Here the blocks are contiguous and i is the slow index in both input and output, the
    // opposite of the ket stage, where i runs fastest in the output.
    const cvec X(in.begin() + i * block, in.begin() + (i + 1) * block);
    for (int comp = 0; comp < 4; ++comp) {
      const cvec R = component(comp, tr, X, tt);
      // The input is complex but the outputs are real arrays, so the imaginary part of the
      // component is dropped.
      for (int e = 0; e < res; ++e) EXPECT_NEAR(out[comp][i * res + e], R[e].real(), 1e-14);
    }
  }
  // A null input does nothing.
  std::vector<double> s(count * res, 5.0);
  spf_spinor_bra_to_pauli(nullptr, s.data(), nullptr, nullptr, nullptr, lr, lt, count);
  EXPECT_EQ(s, std::vector<double>(count * res, 5.0));
}

TEST(SpinorTables, FourIndexTransformComposesBothStages) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(44);
  const int lr = 1, lt = 0, la = 0, lb = 1;
  const Tables tr = tables(lr), tt = tables(lt), ta = tables(la), tb = tables(lb);
  // w is both the number of bra spinor pairs and the count given to the ket stage. With these
  // shells w = 6 * 2 = 12, kets = 2 * 6 = 12, and each of the 16 outputs holds 3 * 3 = 9 doubles.
  const int w = tr.n * tt.n, kets = ta.n * tb.n, gab = ta.g * tb.g, grt = tr.g * tt.g;
  // Ket blocks P_i, Q_i for every bra spinor pair i.
  std::vector<cvec> P, Q;
  for (int i = 0; i < w; ++i) {
    P.push_back(random_cvec(rng, kets));
    Q.push_back(random_cvec(rng, kets));
  }
  const cvec in = interleave(P, Q, kets);
  std::vector<std::vector<double>> out(16, std::vector<double>(grt * gab, 3.0));
  std::vector<double*> ptr(16);
  for (int q = 0; q < 16; ++q) ptr[q] = out[q].data();
  spf_spinor_integrals_to_real(raw(in), ptr.data(), lr, lt, la, lb);
  for (int kc = 0; kc < 4; ++kc) {
    // Ket component of harmonic pair p: the w bra values, one per block i.
    std::vector<cvec> K(gab, cvec(w));
    for (int i = 0; i < w; ++i) {
      const cvec R = component(kc, ta, P[i], tb), T = component(kc, ta, Q[i], tb);
      // Regroups the ket results: for a fixed harmonic pair p, the values over i form one complex
      // spinor block, which is just what the bra transform expects. K stays complex, since taking
      // real parts before the bra stage would lose terms.
      for (int p = 0; p < gab; ++p) K[p][i] = R[p] + std::conj(T[p]);
    }
    // The ket component is the slow output index: array 6 = 4 * 1 + 2 is ket z with bra x. Within
    // an array, the bra harmonic pair e runs fastest.
    for (int bc = 0; bc < 4; ++bc)
      for (int p = 0; p < gab; ++p) {
        const cvec R = component(bc, tr, K[p], tt);
        for (int e = 0; e < grt; ++e)
          EXPECT_NEAR(out[4 * kc + bc][p * grt + e], R[e].real(), 1e-13) << kc << "," << bc;
      }
  }
  // Null fifth array: only the ket s stage; null second array: bra s only.
  std::vector<std::vector<double>> o2(16, std::vector<double>(grt * gab, 3.0));
  for (int q = 0; q < 16; ++q) ptr[q] = o2[q].data();
  ptr[4] = nullptr;
  ptr[1] = nullptr;
  spf_spinor_integrals_to_real(raw(in), ptr.data(), lr, lt, la, lb);
  EXPECT_EQ(o2[0], out[0]);
  // Arrays 2, 3 and 5 to 15 had valid pointers, so their intact 3.0 shows that the two null
  // entries switch off whole stages, not just their own arrays.
  for (int q = 2; q < 16; ++q)
    if (q != 4) {
      EXPECT_EQ(o2[q], std::vector<double>(grt * gab, 3.0)) << q;
    }
}

} // namespace
}  // namespace spinor_tables_test
} // namespace talvero
