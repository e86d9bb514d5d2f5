// Distributed sparse block matrices against dense products over the same
// block patterns: products, transposed additions, gathers and reductions on
// any process count, with rows dealt unevenly and an empty box.
#include "models/nddo_sparse/dist_block_matrix.hpp"

#include "dense_reference.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace dist_block_matrix_mpi_test {
namespace {

using Vec = std::vector<double>;

struct Layout {
  std::vector<int> size, owner, off;
  int nf = 0;
};

Layout layout(std::vector<int> size, int deal) {
  Layout L;
  L.size = std::move(size);
  const int n = static_cast<int>(L.size.size()), P = run_state.nproc;
  L.off.assign(n + 1, 0);
  for (int i = 0; i < n; ++i) {
    L.off[i + 1] = L.off[i] + L.size[i];
    // deal 0: round robin; 1: all on the last process; 2: blocks of rows.
    L.owner.push_back(deal == 0 ? i % P : deal == 1 ? P - 1 : std::min(P - 1, i * P / n));
  }
  L.nf = L.off[n];
  return L;
}

// Rows with |i - j| <= band (band < 0: full), plus a few far blocks.
nddo_block_pattern pattern(const Layout& L, int band, int extra) {
  const int n = static_cast<int>(L.size.size());
  std::vector<std::vector<int>> rows(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (band < 0 || std::abs(i - j) <= band || (extra && (i + 2 * j) % 5 == 0)) rows[i].push_back(j);
  return nddo_block_pattern::from_rows(L.size, L.owner, rows);
}

bool in_pattern(const nddo_block_pattern& p, int i, int j) {
  for (int k = 0; k < p.ncols(i); ++k)
    if (p.row(i)[k] == j) return true;
  return false;
}

// Dense row-major nf x nf matrix of the same random values on every
// process, zero outside the pattern; fills the owned blocks.
Vec fill(nddo_block_matrix& M, const Layout& L, unsigned seed, bool symmetric) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  Vec D(static_cast<std::size_t>(L.nf) * L.nf);
  for (int r = 0; r < L.nf; ++r)
    for (int s = 0; s < L.nf; ++s) D[r * L.nf + s] = u(g);
  if (symmetric)
    for (int r = 0; r < L.nf; ++r)
      for (int s = 0; s < r; ++s) D[s * L.nf + r] = D[r * L.nf + s];
  const nddo_block_pattern& p = M.pattern();
  const int n = p.n();
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const bool held = in_pattern(p, i, j);
      for (int r = 0; r < L.size[i]; ++r)
        for (int s = 0; s < L.size[j]; ++s) {
          double& x = D[(L.off[i] + r) * L.nf + L.off[j] + s];
          if (!held) x = 0;
        }
    }
  for (int i = 0; i < n; ++i) {
    if (!M.owned(i)) continue;
    for (int k = 0; k < p.ncols(i); ++k) {
      const int j = p.row(i)[k];
      double* b = M.block(i, k);
      for (int r = 0; r < L.size[i]; ++r)
        for (int s = 0; s < L.size[j]; ++s) b[r * L.size[j] + s] = D[(L.off[i] + r) * L.nf + L.off[j] + s];
    }
  }
  return D;
}

// All blocks as a dense row-major matrix on the master (zero elsewhere).
Vec collect(const nddo_block_matrix& M, const Layout& L) {
  Vec D(static_cast<std::size_t>(L.nf) * L.nf, 0.0);
  const nddo_block_pattern& p = M.pattern();
  for (int i = 0; i < p.n(); ++i) {
    if (!M.owned(i)) continue;
    for (int k = 0; k < p.ncols(i); ++k) {
      const int j = p.row(i)[k];
      const double* b = M.block(i, k);
      for (int r = 0; r < L.size[i]; ++r)
        for (int s = 0; s < L.size[j]; ++s) D[(L.off[i] + r) * L.nf + L.off[j] + s] = b[r * L.size[j] + s];
    }
  }
  message(D.data(), static_cast<int>(D.size()), MSG_DOUBLE, 0, '+');
  return D;
}

void mask(Vec& D, const nddo_block_pattern& p, const Layout& L) {
  for (int i = 0; i < p.n(); ++i)
    for (int j = 0; j < p.n(); ++j)
      if (!in_pattern(p, i, j))
        for (int r = 0; r < L.size[i]; ++r)
          for (int s = 0; s < L.size[j]; ++s) D[(L.off[i] + r) * L.nf + L.off[j] + s] = 0;
}

double max_diff(const Vec& a, const Vec& b) {
  double m = 0;
  for (std::size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return m;
}

struct Case {
  std::vector<int> size;
  int deal, band_a, band_b, band_c;
};

TEST(NddoDistBlock, ProductsAndTransposesEqualDenseResults) {
  const std::vector<Case> cases = {
      {{3, 2, 0, 4, 1, 3}, 0, 1, 1, -1}, // an empty box, full product pattern
      {{3, 2, 0, 4, 1, 3}, 1, 1, 2, 1},  // every row on one process, products dropped
      {{2, 5, 3, 1, 2, 4, 3}, 2, -1, 1, 2},
      {{1}, 0, -1, -1, -1},
  };
  for (const Case& c : cases) {
    const Layout L = layout(c.size, c.deal);
    const nddo_block_pattern pa = pattern(L, c.band_a, 1), pb = pattern(L, c.band_b, 0),
                             pc = pattern(L, c.band_c, 0);
    nddo_block_matrix A(pa), B(pb), C(pc);
    const Vec Ad = fill(A, L, 11, false), Bd = fill(B, L, 12, false), Cd = fill(C, L, 13, false);
    const double alpha = 0.7, beta = -1.3;
    nddo_dist_block_multiply(B, A, C, alpha, beta);
    Vec want(Cd.size());
    for (int r = 0; r < L.nf; ++r)
      for (int s = 0; s < L.nf; ++s) {
        double t = 0;
        for (int q = 0; q < L.nf; ++q) t += Ad[r * L.nf + q] * Bd[q * L.nf + s];
        want[r * L.nf + s] = alpha * t + beta * Cd[r * L.nf + s];
      }
    mask(want, pc, L);
    const Vec got = collect(C, L);
    if (run_state.master) {
      EXPECT_LT(max_diff(got, want), 1e-12) << "multiply, deal " << c.deal;
    }

    // beta = 0 overwrites even where the product has no contribution.
    nddo_block_matrix E(pc);
    for (double& x : E.data()) x = std::nan("");
    nddo_dist_block_multiply(B, A, E, 1.0, 0.0);
    Vec prod(want.size());
    for (int r = 0; r < L.nf; ++r)
      for (int s = 0; s < L.nf; ++s) {
        double t = 0;
        for (int q = 0; q < L.nf; ++q) t += Ad[r * L.nf + q] * Bd[q * L.nf + s];
        prod[r * L.nf + s] = t;
      }
    mask(prod, pc, L);
    const Vec got0 = collect(E, L);
    if (run_state.master) {
      EXPECT_LT(max_diff(got0, prod), 1e-12) << "multiply beta 0";
    }

    // Y += a X^T where Y's pattern and X's mirror both hold the block.
    nddo_block_matrix Y(pb);
    const Vec Yd = fill(Y, L, 14, false);
    nddo_dist_block_add_transpose(Y, A, -0.6);
    Vec wantY = Yd;
    for (int r = 0; r < L.nf; ++r)
      for (int s = 0; s < L.nf; ++s) wantY[r * L.nf + s] += -0.6 * Ad[s * L.nf + r];
    mask(wantY, pb, L);
    // Blocks whose mirror A lacks keep their value (Ad is zero there).
    const Vec gotY = collect(Y, L);
    if (run_state.master) {
      EXPECT_LT(max_diff(gotY, wantY), 1e-12) << "add transpose";
    }

    // Product pattern: the blocks where the block structure of A B is non-zero.
    const nddo_block_pattern pab = nddo_dist_block_product_pattern(pb, pa);
    for (int i = 0; i < pa.n(); ++i)
      for (int j = 0; j < pa.n(); ++j) {
        bool any = false;
        for (int k = 0; k < pa.n(); ++k) any = any || (in_pattern(pa, i, k) && in_pattern(pb, k, j));
        EXPECT_EQ(in_pattern(pab, i, j), any) << i << " " << j;
      }
  }
}

TEST(NddoDistBlock, ReductionsGatherAndAxpyEqualDenseValues) {
  const Layout L = layout({2, 3, 0, 1, 4}, 0);
  const nddo_block_pattern full = pattern(L, -1, 0), band = pattern(L, 1, 0);
  nddo_block_matrix S(full), T(full), Bm(band);
  const Vec Sd = fill(S, L, 21, true), Td = fill(T, L, 22, true), Bd = fill(Bm, L, 23, true);
  double tr = 0, dot = 0, mx = 0;
  for (int r = 0; r < L.nf; ++r) tr += Sd[r * L.nf + r];
  for (std::size_t k = 0; k < Sd.size(); ++k) {
    dot += Sd[k] * Td[k];
    mx = std::max(mx, std::fabs(Sd[k]));
  }
  const double t = nddo_dist_block_trace(S), d = nddo_dist_block_dot(S, T), m = nddo_dist_block_max_abs(S);
  Vec packed(run_state.master ? static_cast<std::size_t>(L.nf) * (L.nf + 1) / 2 : 0);
  nddo_dist_block_gather_packed(packed, S);
  if (run_state.master) {
    EXPECT_NEAR(t, tr, 1e-12);
    EXPECT_NEAR(d, dot, 1e-12); // Tr(S T) of two symmetric matrices
    EXPECT_EQ(m, mx);
    for (int r = 0; r < L.nf; ++r)
      for (int s = 0; s <= r; ++s) EXPECT_EQ(packed[test::packed_at(r, s)], Sd[r * L.nf + s]);
  }
  // Axpy between different patterns changes only the common blocks; the
  // band matrix then scales to exact zeros over NaN.
  nddo_dist_block_axpy(Bm, S, 2.5);
  Vec want = Bd;
  for (std::size_t k = 0; k < want.size(); ++k) want[k] += 2.5 * Sd[k];
  mask(want, band, L);
  const Vec got = collect(Bm, L);
  if (run_state.master) {
      EXPECT_LT(max_diff(got, want), 1e-14);
    }
  nddo_dist_block_shift_diagonal(Bm, 1.0);
  const double t2 = nddo_dist_block_trace(Bm);
  if (run_state.master) {
    double tw = L.nf;
    for (int r = 0; r < L.nf; ++r) tw += want[r * L.nf + r];
    EXPECT_NEAR(t2, tw, 1e-12);
  }
  for (double& x : Bm.data()) x = std::nan("");
  nddo_dist_block_scale(Bm, 0.0);
  for (double x : Bm.data()) EXPECT_EQ(x, 0.0);
  // An upper-only pattern gathers to zero.
  std::vector<std::vector<int>> upper(L.size.size());
  for (int i = 0; i < static_cast<int>(L.size.size()); ++i)
    for (int j = i + 1; j < static_cast<int>(L.size.size()); ++j) upper[i].push_back(j);
  const nddo_block_pattern pu = nddo_block_pattern::from_rows(L.size, L.owner, upper);
  nddo_block_matrix U(pu);
  for (double& x : U.data()) x = 1.0;
  nddo_dist_block_gather_packed(packed, U);
  if (run_state.master) {
    for (double x : packed) EXPECT_EQ(x, 0.0);
  }
}

TEST(NddoDistBlock, BoxBlocksFromLowerAtomBlocks) {
  // Five atoms in three boxes, not in atom order; the atom matrix holds the
  // lower blocks within two atoms of the diagonal.
  const std::vector<int> asize = {2, 1, 3, 0, 2};
  const std::vector<int> atoms = {2, 0, 4, 1, 3}, box_start = {0, 2, 3, 5};
  const int na = 5, nbox = 3, P = run_state.nproc;
  std::vector<int> aoff(na + 1, 0);
  for (int a = 0; a < na; ++a) aoff[a + 1] = aoff[a] + asize[a];
  const int nf = aoff[na];
  std::vector<std::vector<int>> arows(na);
  std::vector<int> aown;
  for (int a = 0; a < na; ++a) {
    aown.push_back(a % P);
    for (int b = std::max(0, a - 2); b <= a; ++b) arows[a].push_back(b);
  }
  const nddo_block_pattern pa = nddo_block_pattern::from_rows(asize, aown, arows);
  std::vector<int> bsize(nbox, 0), bown;
  std::vector<std::vector<int>> brows(nbox);
  for (int I = 0; I < nbox; ++I) {
    for (int x = box_start[I]; x < box_start[I + 1]; ++x) bsize[I] += asize[atoms[x]];
    bown.push_back((nbox - 1 - I) % P);
    for (int J = 0; J < nbox; ++J) brows[I].push_back(J);
  }
  const nddo_block_pattern pb = nddo_block_pattern::from_rows(bsize, bown, brows);
  // A symmetric matrix over the atom functions; the atom blocks hold it.
  std::mt19937 g(9);
  std::uniform_real_distribution<double> u(-1, 1);
  Vec S(static_cast<std::size_t>(nf) * nf);
  for (int r = 0; r < nf; ++r)
    for (int s = 0; s <= r; ++s) S[r * nf + s] = S[s * nf + r] = u(g);
  nddo_block_matrix A(pa), Bx(pb);
  for (int a = 0; a < na; ++a) {
    if (!A.owned(a)) continue;
    for (int k = 0; k < pa.ncols(a); ++k) {
      const int b = pa.row(a)[k];
      for (int r = 0; r < asize[a]; ++r)
        for (int s = 0; s < asize[b]; ++s) A.block(a, k)[r * asize[b] + s] = S[(aoff[a] + r) * nf + aoff[b] + s];
    }
  }
  for (double& x : Bx.data()) x = std::nan("");
  nddo_dist_block_from_atom_blocks(Bx, A, atoms, box_start);
  for (int I = 0; I < nbox; ++I) {
    if (!Bx.owned(I)) continue;
    for (int J = 0; J < nbox; ++J) {
      const double* blk = Bx.block(I, J);
      int r = 0;
      for (int x = box_start[I]; x < box_start[I + 1]; ++x) {
        const int a = atoms[x];
        int c = 0;
        for (int y = box_start[J]; y < box_start[J + 1]; ++y) {
          const int b = atoms[y];
          const bool held = std::abs(a - b) <= 2;
          for (int p = 0; p < asize[a]; ++p)
            for (int q = 0; q < asize[b]; ++q)
              EXPECT_EQ(blk[(r + p) * bsize[J] + c + q], held ? S[(aoff[a] + p) * nf + aoff[b] + q] : 0.0);
          c += asize[b];
        }
        r += asize[a];
      }
    }
  }
}

} // namespace
}  // namespace dist_block_matrix_mpi_test
} // namespace talvero
