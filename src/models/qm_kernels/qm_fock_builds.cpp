// Dense Fock builds from the block tensor.
#include "models/qm_kernels/qm_fock_builds.hpp"

#include "models/qm_kernels/qm_exchange_contractions.hpp"
#include "models/qm_kernels/qm_second_set_walk.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Pairs i >= j of n items; nested, it gives the length of a packed pair-by-pair block, such as 55
// for 4 functions.
i64 tri_fock_builds(i64 n) { return n * (n + 1) / 2; }

// Symmetric packed index, used for function pairs and again for pairs of pairs. Swapping the
// arguments gives the same place, so callers need not order them.
i64 pk_fock_builds(i64 i, i64 j) {
  const i64 hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

// The walk over the first-set part: calls the four visitors with the
// sub-block pointer and the atoms.
struct block_walk {
  // Block starts: s[a] to s[a + 1] spans the first set of atom a and s[n_at + a] to s[n_at + a +
  // 1] its second set. s[n_at] is the end of the first set and the start of the second.
  const int* s;
  int n_at;
  int n(int a) const { return s[a + 1] - s[a]; }
  // Hands each visitor the start of its sub-block and does the offset arithmetic itself, so the
  // visitors cannot shift the walk. The result is the length of the first-set part, which callers
  // use as the start of the second-set part.
  template <class One, class PairPair, class Hyb>
  i64 run(const double* t, One&& one, PairPair&& pairpair, Hyb&& hybrid) const {
    if (n_at < 1) return 0;
    i64 off = 0;
    one(t + off, 0);
    off += tri_fock_builds(tri_fock_builds(n(0)));
    for (int A = 1; A < n_at; ++A) {
      const i64 nA = n(A), TA = tri_fock_builds(nA);
      for (int B = 0; B < A; ++B) {
        const i64 nB = n(B), TB = tri_fock_builds(nB);
        pairpair(t + off, A, B);
        off += TA * TB;
        hybrid(t + off, A, A, B);  // [AA|AB]
        off += TA * nA * nB;
        hybrid(t + off, B, A, B);  // [BB|AB]
        off += TB * nA * nB;
        // The [AB|AB] slot is stepped over without a visitor, so its contents do not reach the
        // Coulomb or exchange builds or the export.
        off += tri_fock_builds(nA * nB);
      }
      one(t + off, A);
      off += tri_fock_builds(TA);
    }
    return off;
  }
};

// Weighted pair densities of atom a: w_p P(i, j), w = 2 off the diagonal.
void pair_density_fock_builds(std::vector<double>& d, const double* P, int s0, int na) {
  // Each entry is rewritten below, so the vector can be reused for atoms of different size without
  // clearing.
  d.resize(static_cast<std::size_t>(tri_fock_builds(na)));
  for (int i = 0, p = 0; i < na; ++i)
    for (int j = 0; j <= i; ++j, ++p) d[static_cast<std::size_t>(p)] = (i == j ? 1.0 : 2.0) * P[pk_fock_builds(s0 + i, s0 + j)];
}

// Adds one value per pair i >= k to the packed matrix. No factor 2 is applied, because a packed
// entry is a single matrix element.
void add_pairs(double* F, const std::vector<double>& j, int s0, int na) {
  for (int i = 0, p = 0; i < na; ++i)
    for (int k = 0; k <= i; ++k, ++p) F[pk_fock_builds(s0 + i, s0 + k)] += j[static_cast<std::size_t>(p)];
}

// Dense block (rows of atom r, columns of atom c), row-major.
void gather(std::vector<double>& x, const double* P, int r0, int nr, int c0, int nc) {
  // The symmetric index lets the block lie on either side of the diagonal; for equal ranges the
  // result is the full square with both triangles filled.
  x.resize(static_cast<std::size_t>(nr) * nc);
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nc; ++j) x[static_cast<std::size_t>(i) * nc + j] = P[pk_fock_builds(r0 + i, c0 + j)];
}

// Walks the second-set part (level 2) and calls op(sub-block, its entries).
template <class Op>
i64 walk_second_fock_builds(const double* tensor, const int* s, int n_at, Op&& op) {
  // Counts from the tensor pointer passed in, which therefore has to point at the second-set part
  // and not at the whole store.
  i64 off = 0;
  for (const qm_tensor_sub_block& b : qm_second_set_sub_blocks(s, n_at, 2)) {
    op(b, tensor + off);
    off += b.size();
  }
  return off;
}

} // namespace

// Adds J(P) to F. A stored element links two pairs and is used in both directions, once for the
// potential on its first pair and once for that on its second. The weighted densities from
// pair_density_fock_builds account for the two orders within a pair, so the sums run over stored
// pairs.
std::int64_t qm_fock_coulomb_blocks(double* F, const double* P, const double* tensor, const int* s, int n_at) {
  const block_walk w{s, n_at};
  std::vector<double> dA, dB, jA, jB, jm;
  auto one = [&](const double* t, int A) {
    const int nA = w.n(A);
    const i64 TA = tri_fock_builds(nA);
    pair_density_fock_builds(dA, P, s[A], nA);
    jA.assign(static_cast<std::size_t>(TA), 0.0);
    for (i64 p = 0, at = 0; p < TA; ++p)
      for (i64 q = 0; q <= p; ++q, ++at) {
        const double v = t[at];
        jA[static_cast<std::size_t>(p)] += v * dA[static_cast<std::size_t>(q)];
        // An element with p != q is stored once but acts both ways: for p = 1, q = 0 it takes
        // dA[0] to jA[1] and dA[1] to jA[0]. On p = q a second addition would count the same term
        // twice.
        if (q != p) jA[static_cast<std::size_t>(q)] += v * dA[static_cast<std::size_t>(p)];
      }
    add_pairs(F, jA, s[A], nA);
  };
  auto pairpair = [&](const double* t, int A, int B) {
    const int nA = w.n(A), nB = w.n(B);
    const i64 TA = tri_fock_builds(nA), TB = tri_fock_builds(nB);
    pair_density_fock_builds(dA, P, s[A], nA);
    pair_density_fock_builds(dB, P, s[B], nB);
    jA.assign(static_cast<std::size_t>(TA), 0.0);
    jB.assign(static_cast<std::size_t>(TB), 0.0);
    for (i64 p = 0; p < TA; ++p) {
      const double* row = t + p * TB;
      double sA = 0.0;
      const double dp = dA[static_cast<std::size_t>(p)];
      // One pass over the row serves both atoms: it is scaled by the density of A for jB and
      // dotted with the density of B for the entry of jA.
      for (i64 q = 0; q < TB; ++q) {
        jB[static_cast<std::size_t>(q)] += row[q] * dp;
        sA += row[q] * dB[static_cast<std::size_t>(q)];
      }
      jA[static_cast<std::size_t>(p)] += sA;
    }
    add_pairs(F, jA, s[A], nA);
    add_pairs(F, jB, s[B], nB);
  };
  // Sub-block [XX|AB] with the pair on atom X.
  auto hybrid = [&](const double* t, int X, int A, int B) {
    const int nX = w.n(X), nA = w.n(A), nB = w.n(B);
    const i64 TX = tri_fock_builds(nX), m = static_cast<i64>(nA) * nB;
    pair_density_fock_builds(dA, P, s[X], nX);
    gather(jm, P, s[A], nA, s[B], nB);  // P(A, B), row-major
    jA.assign(static_cast<std::size_t>(TX), 0.0);
    // Borrows jB as the buffer for the A, B potential. This is possible because pairpair clears jB
    // again before using it.
    std::vector<double>& jab = jB;
    jab.assign(static_cast<std::size_t>(m), 0.0);
    for (i64 p = 0; p < TX; ++p) {
      const double* row = t + p * m;
      const double dp = dA[static_cast<std::size_t>(p)];
      double sX = 0.0;
      for (i64 c = 0; c < m; ++c) {
        jab[static_cast<std::size_t>(c)] += row[c] * dp;
        sX += row[c] * jm[static_cast<std::size_t>(c)];
      }
      // jm holds P(A, B) without a pair weight, so the 2 accounts for (a, b) and (b, a). jab needs
      // no such factor, because dA is already weighted.
      jA[static_cast<std::size_t>(p)] += 2.0 * sX;
    }
    add_pairs(F, jA, s[X], nX);
    // B < A, so the block lies entirely below the diagonal and each of its packed entries is
    // touched once.
    for (int a = 0; a < nA; ++a)
      for (int b = 0; b < nB; ++b) F[pk_fock_builds(s[A] + a, s[B] + b)] += jab[static_cast<std::size_t>(a) * nB + b];
  };
  return w.run(tensor, one, pairpair, hybrid);
}

std::int64_t qm_fock_coulomb_blocks_set2(double* F, const double* P, const double* tensor, const int* s,
                                         int n_at) {
  return walk_second_fock_builds(tensor, s, n_at, [&](const qm_tensor_sub_block& b, const double* t) {
    qm_sub_block_coulomb(F, P, t, b);
  });
}

// Here the tensor holds one sub-block per atom, back to back: the atom's first-set pairs against
// its first-by-second-set products. Terms between atoms are not part of it.
std::int64_t qm_fock_coulomb_onecentre_set2(double* F, const double* P, const double* tensor, const int* s,
                                            int n_at) {
  i64 off = 0;
  for (int a = 0; a < n_at; ++a) {
    const int n1 = s[a + 1] - s[a];
    // Both function ranges of this class are the first set of atom a; the mixed class below
    // combines that range with the atom's second set.
    const qm_tensor_class pair{s[a], n1, s[a], n1, false};
    const qm_tensor_class mixed{s[a], n1, s[n_at + a], s[n_at + a + 1] - s[n_at + a], true};
    const qm_tensor_sub_block b{pair, mixed, false};
    qm_sub_block_coulomb(F, P, tensor + off, b);
    off += b.size();
  }
  return off;
}

std::int64_t qm_fock_coulomb(double* F, const double* P, const double* tensor, const int* s, int n_at,
                             int second) {
  const i64 first = qm_fock_coulomb_blocks(F, P, tensor, s, n_at);
  if (second <= 0) return first;
  // The second-set part begins right behind the first, at the length the first build returned.
  // Both builds add into the same F.
  return qm_fock_coulomb_blocks_set2(F, P, tensor + first, s, n_at);
}

// Adds f K(P) to F, with K(j, l) the sum over i, k of (ij|kl) P(i, k). Each visited sub-block is
// unpacked into a dense T so that the contraction kernels can run over plain rows, and the result
// is folded back into packed F by add_block or add_sym.
std::int64_t qm_fock_exchange(double* F, const double* P, const double* tensor, const int* s, int n_at,
                              double f) {
  const block_walk w{s, n_at};
  std::vector<double> T, D, K, S, KT;
  auto add_block = [&](int r, int c, const std::vector<double>& k, int nr, int nc) {
    for (int i = 0; i < nr; ++i)
      for (int j = 0; j < nc; ++j) {
        // On a diagonal block the computed K contains both (i, j) and (j, i), which share a packed
        // entry; adding both would double the off-diagonal elements.
        if (r == c && j > i) continue;
        F[pk_fock_builds(s[r] + i, s[c] + j)] += f * k[static_cast<std::size_t>(i) * nc + j];
      }
  };
  // Adds S plus its transpose, since an [XX|AB] element acts with its two pairs in either order
  // and yields S(i, k) and S(k, i). A diagonal value of 3 therefore enters as 6 f.
  auto add_sym = [&](int r, const std::vector<double>& k, int n) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        F[pk_fock_builds(s[r] + i, s[r] + j)] +=
            f * (k[static_cast<std::size_t>(i) * n + j] + k[static_cast<std::size_t>(j) * n + i]);
  };
  auto one = [&](const double* t, int A) {
    const int n = w.n(A);
    // The full fourth power is stored here: 9 functions need 6561 doubles, against 45 * 46 / 2 =
    // 1035 packed ones.
    T.resize(static_cast<std::size_t>(n) * n * n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l)
            T[((static_cast<std::size_t>(i) * n + j) * n + k) * n + l] = t[pk_fock_builds(pk_fock_builds(i, j), pk_fock_builds(k, l))];
    gather(D, P, s[A], n, s[A], n);
    K.assign(static_cast<std::size_t>(n) * n, 0.0);
    qm_contract_exchange_rows(T.data(), D.data(), K.data(), n, n, n, n);
    add_block(A, A, K, n, n);
  };
  auto pairpair = [&](const double* t, int A, int B) {
    const int nA = w.n(A), nB = w.n(B);
    const i64 TB = tri_fock_builds(nB);
    // Each pair is opened to a full square, but the order stays A pair first, B pair last. The
    // images with the pairs swapped would yield K(B, A), which shares its packed entries with K(A,
    // B) and must not be added again.
    T.resize(static_cast<std::size_t>(nA) * nA * nB * nB);
    for (int i = 0; i < nA; ++i)
      for (int j = 0; j < nA; ++j)
        for (int k = 0; k < nB; ++k)
          for (int l = 0; l < nB; ++l)
            T[((static_cast<std::size_t>(i) * nA + j) * nB + k) * nB + l] = t[pk_fock_builds(i, j) * TB + pk_fock_builds(k, l)];
    gather(D, P, s[A], nA, s[B], nB);
    K.assign(static_cast<std::size_t>(nA) * nB, 0.0);
    qm_contract_exchange_rows(T.data(), D.data(), K.data(), nB, nB, nA, nA);
    add_block(A, B, K, nA, nB);
  };
  auto hybrid = [&](const double* t, int X, int A, int B) {
    const int nX = w.n(X), nA = w.n(A), nB = w.n(B);
    T.resize(static_cast<std::size_t>(nX) * nX * nA * nB);
    for (int i = 0; i < nX; ++i)
      for (int j = 0; j < nX; ++j) {
        // The A by B part is already rectangular in the store, so it is copied as one run. (i, j)
        // and (j, i) read the same source, which makes T symmetric in its first two indices.
        const double* src = t + pk_fock_builds(i, j) * nA * nB;
        std::copy(src, src + static_cast<std::size_t>(nA) * nB,
                  T.begin() + static_cast<std::ptrdiff_t>((static_cast<std::size_t>(i) * nX + j) * nA * nB));
      }
    // X is either A or B, as block_walk::run passes it. In both cases the sub-block contributes to
    // K between the atoms and to K within X, which takes two contractions with two different
    // density blocks.
    if (X == A) {
      // (A, A, A, B): rows with P(A, A) give K(A, B); dots with P(A, B) give S on (A, A).
      gather(D, P, s[A], nA, s[A], nA);
      K.assign(static_cast<std::size_t>(nA) * nB, 0.0);
      qm_contract_exchange_rows(T.data(), D.data(), K.data(), nB, nA, nA, nA);
      add_block(A, B, K, nA, nB);
      gather(D, P, s[A], nA, s[B], nB);
      // S is cleared separately from K because the kernels add into their output.
      S.assign(static_cast<std::size_t>(nA) * nA, 0.0);
      qm_contract_exchange_dots(T.data(), D.data(), S.data(), nB, nA, nA, nA);
      add_sym(A, S, nA);
    } else {
      // (B, B, A, B): dots with P(B, B) give K(B, A); rows with P(B, A) give S on (B, B).
      gather(D, P, s[B], nB, s[B], nB);
      K.assign(static_cast<std::size_t>(nB) * nA, 0.0);
      qm_contract_exchange_dots(T.data(), D.data(), K.data(), nB, nA, nB, nB);
      // K(B, A) lands on the packed entries of K(A, B).
      KT.resize(static_cast<std::size_t>(nA) * nB);
      for (int b = 0; b < nB; ++b)
        for (int a = 0; a < nA; ++a) KT[static_cast<std::size_t>(a) * nB + b] = K[static_cast<std::size_t>(b) * nA + a];
      add_block(A, B, KT, nA, nB);
      gather(D, P, s[B], nB, s[A], nA);
      S.assign(static_cast<std::size_t>(nB) * nB, 0.0);
      qm_contract_exchange_rows(T.data(), D.data(), S.data(), nB, nA, nB, nB);
      add_sym(B, S, nB);
    }
  };
  return w.run(tensor, one, pairpair, hybrid);
}

// The second-set counterpart of qm_fock_exchange. tensor has to point at the start of the
// second-set part, and f scales the contribution in the same way.
std::int64_t qm_fock_exchange_blocks_set2(double* F, const double* P, const double* tensor, const int* s,
                                          int n_at, double f) {
  return walk_second_fock_builds(tensor, s, n_at, [&](const qm_tensor_sub_block& b, const double* t) {
    qm_sub_block_exchange(F, P, t, b, f);
  });
}

std::int64_t qm_fock_exchange_full(double* F, const double* P, const double* tensor, const int* s, int n_at,
                                   int second, double f) {
  const i64 first = qm_fock_exchange(F, P, tensor, s, n_at, f);
  if (second <= 0) return first;
  // Uses the length of the first part as an offset; the walk counts the unread [AB|AB] slots in
  // it, so it is the true start of the second part.
  return qm_fock_exchange_blocks_set2(F, P, tensor + first, s, n_at, f);
}

// Probes the exchange build with one packed density element at a time and compares each element of
// F with the value formed directly from the expanded tensor. It prints a line per comparison, so
// the output grows with the fourth power of n: 5 functions give 15 * 15 = 225 lines.
void qm_fock_exchange_check(const double* tensor, const int* s, int n_at) {
  if (n_at < 1) return;
  const int n = s[2 * n_at];
  std::printf("N=%d\n", n);
  const i64 np = tri_fock_builds(n);
  std::vector<double> tau(static_cast<std::size_t>(tri_fock_builds(np))), P(static_cast<std::size_t>(np)),
      F(static_cast<std::size_t>(np));
  // The [AB|AB] places stay zero in tau, which agrees with the build because it does not read
  // those slots either.
  qm_export_coulomb_blocks(tau.data(), tensor, s, n_at, 4, 1);
  auto t = [&](i64 a, i64 b, i64 c, i64 d) { return tau[static_cast<std::size_t>(pk_fock_builds(pk_fock_builds(a, b), pk_fock_builds(c, d)))]; };
  double worst = 0.0;
  int bad = 0;
  for (int c = 0; c < n; ++c)
    for (int d = 0; d <= c; ++d) {
      // The builds add into F, so it has to be cleared along with P before each probe.
      std::fill(P.begin(), P.end(), 0.0);
      std::fill(F.begin(), F.end(), 0.0);
      // One packed entry stands for P(c, d) and P(d, c), so for c != d the probe is a symmetric
      // matrix with two ones.
      P[static_cast<std::size_t>(pk_fock_builds(c, d))] = 1.0;
      const i64 first = qm_fock_exchange(F.data(), P.data(), tensor, s, n_at, 1.0);
      qm_fock_exchange_blocks_set2(F.data(), P.data(), tensor + first, s, n_at, 1.0);
      for (int r = 0; r < n; ++r)
        for (int i = 0; i <= r; ++i) {
          const double v = F[static_cast<std::size_t>(pk_fock_builds(r, i))];
          // With two ones in the density K(r, i) has two terms, (id|rc) and (rd|ic). For c = d
          // they are the same term, which must count once.
          const double g = t(i, d, r, c) + (c != d ? t(r, d, i, c) : 0.0);
          std::printf("%2d %2d %2d %2d %12.8lf (%11.8lf)\n", i, r, d, c, v, v - g);
          worst = std::max(worst, std::fabs(v - g));
          // Counts deviations above 1e-8; the summary line then gives the largest deviation and
          // this count.
          if (std::fabs(v - g) > 1e-8) ++bad;
        }
    }
  std::printf("max=%12.8lf n=%d\n", worst, bad);
  std::fflush(stdout);
}

// Expands the store into a packed matrix over all index pairs, so that an element can be found
// without knowing the walk. out must hold np (np + 1) / 2 doubles, with np counted over both sets
// if second is nonzero and over the first set otherwise; 5 functions give np = 15 and 120 doubles.
void qm_export_coulomb_blocks(double* out, const double* tensor, const int* s, int n_at, int mode, int second) {
  if (n_at < 1) return;
  const i64 n = second ? s[2 * n_at] : s[n_at], np = tri_fock_builds(n);
  // Elements the walk does not deliver keep this zero: the [AB|AB] slots, and for a mode below 2
  // the second-set sub-blocks outside the linear part.
  std::fill(out, out + tri_fock_builds(np), 0.0);
  const block_walk w{s, n_at};
  // Assigns instead of adding, so reaching an element through two images is harmless. The
  // symmetric indices accept the functions in either order.
  auto put = [&](i64 m, i64 nn, i64 l, i64 ss, double v) { out[pk_fock_builds(pk_fock_builds(m, nn), pk_fock_builds(l, ss))] = v; };
  auto one = [&](const double* t, int A) {
    const int nA = w.n(A);
    // Runs over all pairs on both sides, so an element with different pairs is written twice with
    // the same value.
    for (int i = 0; i < nA; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < nA; ++k)
          for (int l = 0; l <= k; ++l) put(s[A] + i, s[A] + j, s[A] + k, s[A] + l, t[pk_fock_builds(pk_fock_builds(i, j), pk_fock_builds(k, l))]);
  };
  auto pairpair = [&](const double* t, int A, int B) {
    const int nA = w.n(A), nB = w.n(B);
    const i64 TB = tri_fock_builds(nB);
    for (int i = 0; i < nA; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < nB; ++k)
          for (int l = 0; l <= k; ++l) put(s[A] + i, s[A] + j, s[B] + k, s[B] + l, t[pk_fock_builds(i, j) * TB + pk_fock_builds(k, l)]);
  };
  auto hybrid = [&](const double* t, int X, int A, int B) {
    const int nX = w.n(X), nA = w.n(A), nB = w.n(B);
    for (int i = 0; i < nX; ++i)
      for (int j = 0; j <= i; ++j)
        for (int a = 0; a < nA; ++a)
          for (int b = 0; b < nB; ++b)
            put(s[X] + i, s[X] + j, s[A] + a, s[B] + b, t[(pk_fock_builds(i, j) * nA + a) * nB + b]);
  };
  // Fills the first-set elements and also yields the offset at which the second-set part starts.
  const i64 first = w.run(tensor, one, pairpair, hybrid);
  if (!second) return;
  // The second-set part: all of it for mode 2 and above, else the part
  // linear in the second set.
  i64 off = first;
  for (const qm_tensor_sub_block& b : qm_second_set_sub_blocks(s, n_at, mode >= 2 ? 2 : 1)) {
    // at already contains off, so it indexes the whole tensor and not the sub-block.
    qm_for_sub_block_elements(b, off, [&](i64 at, int g1, int h1, int g2, int h2) { put(g1, h1, g2, h2, tensor[at]); });
    off += b.size();
  }
}

} // namespace talvero
