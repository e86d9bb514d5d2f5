// Two-particle density kernels against the formulas written out element by
// element, over a table of shell sizes; the unrestricted kernel with equal
// spins against the restricted one.
#include "integrals/eri/tpdm_kernels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace tpdm_kernels_test {
namespace {

// A symmetric density over the functions of four shells (sizes n), m spin
// components, in the pair-block layout: block (x, y) element (i, j).
struct Density {
  // The shells lie end to end in the whole matrix: sizes {3, 1, 5, 3} give first = {0, 3, 4, 9}
  // and N = 12.
  std::array<int, 4> n, first;
  int N, m;
  std::vector<double> full; // N x N x m
  std::vector<std::vector<double>> blocks;
  Density(std::array<int, 4> sizes, int comps, unsigned seed) : n(sizes), m(comps) {
    N = 0;
    for (int s = 0; s < 4; ++s) first[s] = N, N += n[s];
    full.assign(static_cast<std::size_t>(N) * N * m, 0.0);
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // The lower triangle is drawn and mirrored in one statement, separately for each component, so
    // at(p, q, c) equals at(q, p, c) exactly.
    for (int c = 0; c < m; ++c)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) full[(p * N + q) * m + c] = full[(q * N + p) * m + c] = u(g);
    // Element (i, j), component c of block (x, y) lands at (j n[x] + i) m + c: component fastest,
    // then the row function. The blocks are copies, so a later edit of full does not reach them.
    blocks.resize(16);
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y)
        for (int j = 0; j < n[y]; ++j)
          for (int i = 0; i < n[x]; ++i)
            for (int c = 0; c < m; ++c) blocks[4 * x + y].push_back(at(first[x] + i, first[y] + j, c));
  }
  double at(int p, int q, int c) const { return full[(p * N + q) * m + c]; }
  const double* block(int x, int y) const { return blocks[4 * x + y].data(); }
};

// fn(e, a, b, c, d) for every element e of the output block of shells of
// sizes s, a .. d its functions in the whole matrix (shells from first).
template <class F>
void each_element(const std::array<int, 4>& s, const std::array<int, 4>& first, F&& fn) {
  // The first index runs fastest. With s = {3, 1, 5, 3}, (i, j, k, l) = (2, 0, 1, 0) gives e = 2 +
  // 3 (0 + 1 (1 + 0)) = 5.
  for (int l = 0; l < s[3]; ++l)
    for (int k = 0; k < s[2]; ++k)
      for (int j = 0; j < s[1]; ++j)
        for (int i = 0; i < s[0]; ++i)
          fn(i + s[0] * (j + s[1] * (k + s[2] * l)), first[0] + i, first[1] + j, first[2] + k,
             first[3] + l);
}

TEST(TpdmKernels, MatchTheirFormulas) {
  // Unequal sizes expose swapped indices or strides, which equal sizes alone could hide.
  const std::array<int, 4> sizes[] = {{1, 1, 1, 1}, {3, 1, 5, 3}, {5, 7, 3, 1}, {7, 7, 7, 7}};
  for (const auto& s : sizes) {
    const Density r(s, 1, 11), u(s, 2, 12);
    const int total = s[0] * s[1] * s[2] * s[3];
    // The outputs start at 0.5 and the expected values include it, so a kernel that overwrote its
    // output instead of adding to it would fail.
    std::vector<double> out_r(total, 0.5), out_u(total, 0.5), k_r(total, 0.5), k_u(total, 0.5);
    // The exchange-only kernels need just the four blocks that join a bra shell (0 or 1) to a ket
    // shell (2 or 3). The full kernels below also take (0, 1) and (2, 3).
    irec_tpdm_k_rhf(k_r.data(), r.block(0, 2), r.block(1, 2), r.block(0, 3), r.block(1, 3), s[0],
                    s[1], s[2], s[3]);
    irec_tpdm_k_uhf(k_u.data(), u.block(0, 2), u.block(1, 2), u.block(0, 3), u.block(1, 3), s[0],
                    s[1], s[2], s[3]);
    irec_tpdm_rhf(out_r.data(), r.block(0, 1), r.block(2, 3), r.block(0, 2), r.block(1, 2),
                  r.block(0, 3), r.block(1, 3), s[0], s[1], s[2], s[3]);
    irec_tpdm_uhf(out_u.data(), u.block(0, 1), u.block(2, 3), u.block(0, 2), u.block(1, 2),
                  u.block(0, 3), u.block(1, 3), s[0], s[1], s[2], s[3]);
    for (int l = 0; l < s[3]; ++l)
      for (int k = 0; k < s[2]; ++k)
        for (int j = 0; j < s[1]; ++j)
          for (int i = 0; i < s[0]; ++i) {
            const int a = r.first[0] + i, b = r.first[1] + j, c = r.first[2] + k, d = r.first[3] + l;
            const double kr =
                -4 * (r.at(a, c, 0) * r.at(b, d, 0) + r.at(b, c, 0) * r.at(a, d, 0));
            // Exchange couples equal spins only, at -2 per spin. Two equal spins add up to the -4
            // of the restricted formula.
            double ku = 0.0;
            for (int t = 0; t < 2; ++t)
              ku -= 2 * (u.at(a, c, t) * u.at(b, d, t) + u.at(b, c, t) * u.at(a, d, t));
            const double er = 0.5 + 16 * r.at(a, b, 0) * r.at(c, d, 0) + kr;
            // The Coulomb part uses the spin-summed density. With equal spins it is 4 (2D)(2D) =
            // 16 D D, the restricted factor above.
            const double eu =
                0.5 + 4 * (u.at(a, b, 0) + u.at(a, b, 1)) * (u.at(c, d, 0) + u.at(c, d, 1)) + ku;
            const int e = i + s[0] * (j + s[1] * (k + s[2] * l));
            EXPECT_NEAR(out_r[e], er, 1e-12);
            EXPECT_NEAR(out_u[e], eu, 1e-12);
            EXPECT_NEAR(k_r[e], 0.5 + kr, 1e-12);
            EXPECT_NEAR(k_u[e], 0.5 + ku, 1e-12);
          }
  }
}

TEST(TpdmKernels, EqualSpinsGiveTheRestrictedBlock) {
  const std::array<int, 4> s = {3, 5, 1, 3};
  const Density r(s, 1, 5);
  // Both spin components equal to the restricted density.
  Density u(s, 2, 5);
  // The random values from the constructor are replaced in full, but the blocks still hold them
  // until they are refilled below.
  for (int p = 0; p < r.N; ++p)
    for (int q = 0; q < r.N; ++q)
      for (int c = 0; c < 2; ++c) u.full[(p * r.N + q) * 2 + c] = r.at(p, q, 0);
  // Clearing first matters because push_back would otherwise append behind the old values, and the
  // kernels read from the start of a block. The refill must keep the constructor's loop order.
  u.blocks.assign(16, {});  // blocks of the edited matrix
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      for (int j = 0; j < s[y]; ++j)
        for (int i = 0; i < s[x]; ++i)
          for (int c = 0; c < 2; ++c) u.blocks[4 * x + y].push_back(u.at(u.first[x] + i, u.first[y] + j, c));
  const int total = s[0] * s[1] * s[2] * s[3];
  std::vector<double> out_r(total, 0.0), out_u(total, 0.0);
  irec_tpdm_rhf(out_r.data(), r.block(0, 1), r.block(2, 3), r.block(0, 2), r.block(1, 2),
                r.block(0, 3), r.block(1, 3), s[0], s[1], s[2], s[3]);
  irec_tpdm_uhf(out_u.data(), u.block(0, 1), u.block(2, 3), u.block(0, 2), u.block(1, 2),
                u.block(0, 3), u.block(1, 3), s[0], s[1], s[2], s[3]);
  for (int e = 0; e < total; ++e) EXPECT_NEAR(out_u[e], out_r[e], 1e-12);
}

// Components per element: (D, P, T) or (Da, Db, Pa, Pb, Ta, Tb); D and P
// symmetric, T a general matrix. Pair blocks as above, block (x, y) element
// (i, j) = X(first x + i, first y + j).
struct ExcitedDensity {
  // The matrix full is what the formulas read through at(), while the kernels read blocks. The two
  // agree only as long as rebuild() follows an edit of full.
  std::array<int, 4> n, first;
  int N, m;
  std::vector<double> full;
  std::vector<std::vector<double>> blocks;
  // The first nsym components are symmetric (by default D and P).
  ExcitedDensity(std::array<int, 4> sizes, int comps, unsigned seed, int nsym = -1)
      : n(sizes), m(comps) {
    N = 0;
    for (int s = 0; s < 4; ++s) first[s] = N, N += n[s];
    full.assign(static_cast<std::size_t>(N) * N * m, 0.0);
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // A negative nsym asks for the default: m = 3 gives 2 and m = 6 gives 4, leaving T general. An
    // explicit 0 makes all components general.
    if (nsym < 0) nsym = 2 * m / 3;
    for (int c = 0; c < m; ++c)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) {
          // Symmetric components draw the lower triangle and mirror it below; general ones draw
          // the full square.
          if (c < nsym && q > p) continue;
          full[(p * N + q) * m + c] = u(g);
          if (c < nsym) full[(q * N + p) * m + c] = full[(p * N + q) * m + c];
        }
    rebuild();
  }
  // Repeats the block layout of Density from the current full. Pointers obtained earlier from
  // block() or all() are no longer valid afterwards.
  void rebuild() {
    blocks.assign(16, {});
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y < 4; ++y)
        for (int j = 0; j < n[y]; ++j)
          for (int i = 0; i < n[x]; ++i)
            for (int c = 0; c < m; ++c) blocks[4 * x + y].push_back(at(first[x] + i, first[y] + j, c));
  }
  double at(int p, int q, int c) const { return full[(p * N + q) * m + c]; }
  const double* block(int x, int y) const { return blocks[4 * x + y].data(); }
  // Both orders of a pair are passed because T is not symmetric: block (y, x) supplies T(c, a)
  // where block (x, y) supplies T(a, c). The initialiser is positional, so its order must match
  // the fields of tpdm_excited_blocks.
  tpdm_excited_blocks all() const {
    return {block(0, 1), block(1, 0), block(2, 3), block(3, 2), block(0, 2), block(2, 0),
            block(1, 2), block(2, 1), block(0, 3), block(3, 0), block(1, 3), block(3, 1)};
  }
};

// The excited-state kernels term by term, written in the spin-orbital form
// of the unrestricted kernel: the restricted one is the unrestricted one
// with both spins equal, and the last check ties each to the ground-state
// kernels when P = T = 0.
double unrestricted_formula(const ExcitedDensity& u, int a, int b, int c, int d) {
  // Sums the two spins of one quantity; k is 0 for D, 2 for P and 4 for T.
  auto S = [&](int p, int q, int k) { return u.at(p, q, k) + u.at(p, q, k + 1); };
  // T enters as T plus its transpose, so this part is unchanged when a and b, or c and d, are
  // swapped, as it must be for a real (ab|cd).
  double v = 4 * S(a, b, 0) * S(c, d, 0) + 4 * (S(a, b, 0) * S(c, d, 2) + S(a, b, 2) * S(c, d, 0)) +
             2 * (S(a, b, 4) + S(b, a, 4)) * (S(c, d, 4) + S(d, c, 4));
  for (int s = 0; s < 2; ++s) {
    auto D = [&](int p, int q) { return u.at(p, q, s); };
    auto P = [&](int p, int q) { return u.at(p, q, 2 + s); };
    auto T = [&](int p, int q) { return u.at(p, q, 4 + s); };
    // These exchange terms stay within one spin s. D and P need no transposed terms, being
    // symmetric.
    v -= 2 * (D(a, c) * D(b, d) + D(b, c) * D(a, d));
    v -= 2 * (D(a, c) * P(b, d) + P(a, c) * D(b, d) + D(b, c) * P(a, d) + P(b, c) * D(a, d));
    // The products of transposes make the T part symmetric under exchanging the bra pair with the
    // ket pair.
    v -= 2 * (T(a, c) * T(b, d) + T(c, a) * T(d, b) + T(b, c) * T(a, d) + T(c, b) * T(d, a));
  }
  return v;
}

TEST(TpdmKernels, ExcitedStateBlocksMatchTheirFormulas) {
  const std::array<int, 4> sizes[] = {{1, 1, 1, 1}, {3, 1, 5, 3}, {5, 3, 1, 7}};
  for (const auto& s : sizes) {
    const int total = s[0] * s[1] * s[2] * s[3];
    const ExcitedDensity r(s, 3, 21);
    ExcitedDensity u(s, 6, 22), same(s, 6, 23);
    // c / 2 sends components 0 and 1 to D, 2 and 3 to P, 4 and 5 to T, so both spins carry the
    // restricted values.
    for (int p = 0; p < r.N; ++p)
      for (int q = 0; q < r.N; ++q)
        for (int c = 0; c < 6; ++c) same.full[(p * r.N + q) * 6 + c] = r.at(p, q, c / 2);
    same.rebuild();
    std::vector<double> out_r(total, 0.25), out_u(total, 0.25), out_same(total, 0.25);
    irec_tpdm_rhf_excited(out_r.data(), r.all(), s[0], s[1], s[2], s[3]);
    irec_tpdm_uhf_excited(out_u.data(), u.all(), s[0], s[1], s[2], s[3]);
    irec_tpdm_uhf_excited(out_same.data(), same.all(), s[0], s[1], s[2], s[3]);
    // The offsets depend on the sizes alone, so r.first serves u and same too.
    each_element(s, r.first, [&](int e, int a, int b, int c, int d) {
      EXPECT_NEAR(out_u[e], 0.25 + unrestricted_formula(u, a, b, c, d), 1e-12);
      // The restricted kernel is checked through the unrestricted formula on the spin-doubled
      // matrix, so no second formula is needed.
      EXPECT_NEAR(out_r[e], 0.25 + unrestricted_formula(same, a, b, c, d), 1e-12);
      EXPECT_NEAR(out_same[e], out_r[e], 1e-12);
    });
  }
  // Without difference and transition densities: the ground-state kernels.
  const std::array<int, 4> s = {3, 2, 1, 4};
  const int total = 24;
  ExcitedDensity r(s, 3, 31), u(s, 6, 32);
  // p runs over the N^2 matrix elements as a flat index, with the components of an element
  // adjacent: 3p + 1 and 3p + 2 are P and T in the restricted case.
  for (int p = 0; p < r.N * r.N; ++p) {
    r.full[3 * p + 1] = r.full[3 * p + 2] = 0.0;
    for (int c = 2; c < 6; ++c) u.full[6 * p + c] = 0.0;
  }
  r.rebuild();
  u.rebuild();
  // The ground-state kernels expect one or two values per element instead of three or six, so the
  // D components are pulled out of the blocks and packed end to end.
  std::vector<double> Dr, Du;
  for (int q = 0; q < 16; ++q) {
    std::vector<double> br, bu;
    for (std::size_t e = 0; e < r.blocks[q].size(); e += 3) br.push_back(r.blocks[q][e]);
    // The first two of six components are the D values of the two spins, kept adjacent as the
    // unrestricted kernel reads them.
    for (std::size_t e = 0; e < u.blocks[q].size(); e += 6)
      bu.insert(bu.end(), {u.blocks[q][e], u.blocks[q][e + 1]});
    Dr.insert(Dr.end(), br.begin(), br.end());
    Du.insert(Du.end(), bu.begin(), bu.end());
  }
  // Prefix sums locate the packed blocks. Block 0 has 3 x 3 elements and block 1 has 3 x 2, so
  // off_r starts 0, 9, 15 and off_u, with two values per element, 0, 18, 30.
  std::array<std::size_t, 17> off_r{}, off_u{};
  for (int q = 0; q < 16; ++q) {
    off_r[q + 1] = off_r[q] + r.blocks[q].size() / 3;
    off_u[q + 1] = off_u[q] + 2 * (u.blocks[q].size() / 6);
  }
  // These return pointers into Dr and Du, which must not grow from here on.
  auto br = [&](int x, int y) { return Dr.data() + off_r[4 * x + y]; };
  auto bu = [&](int x, int y) { return Du.data() + off_u[4 * x + y]; };
  std::vector<double> ex_r(total, 0.0), ex_u(total, 0.0), gr(total, 0.0), gu(total, 0.0);
  irec_tpdm_rhf_excited(ex_r.data(), r.all(), s[0], s[1], s[2], s[3]);
  irec_tpdm_uhf_excited(ex_u.data(), u.all(), s[0], s[1], s[2], s[3]);
  irec_tpdm_rhf(gr.data(), br(0, 1), br(2, 3), br(0, 2), br(1, 2), br(0, 3), br(1, 3), s[0], s[1],
                s[2], s[3]);
  irec_tpdm_uhf(gu.data(), bu(0, 1), bu(2, 3), bu(0, 2), bu(1, 2), bu(0, 3), bu(1, 3), s[0], s[1],
                s[2], s[3]);
  for (int e = 0; e < total; ++e) {
    EXPECT_NEAR(ex_r[e], gr[e], 1e-12);
    EXPECT_NEAR(ex_u[e], gu[e], 1e-12);
  }
}

// The correlated-density kernels: (X, Y) pairs per spin, the CAS-SCF block
// with K active-pair terms and the K general amplitude pairs, each against
// its formula over whole matrices.
TEST(TpdmKernels, CorrelatedDensityBlocksMatchTheirFormulas) {
  const std::array<int, 4> sizes[] = {{1, 1, 1, 1}, {3, 1, 5, 3}, {5, 3, 1, 6}};
  const int K = 3;
  for (const auto& s : sizes) {
    const int total = s[0] * s[1] * s[2] * s[3];
    // Components are (X, Y) for r, and X, Y of one spin then of the other for u. The CAS set has
    // two such pairs at 0 to 3, then K first and K second partners, 2K + 4 = 10 in all. The
    // amplitudes have nsym = 0 and are general.
    const ExcitedDensity r(s, 2, 41, 2), u(s, 4, 42, 4), cas(s, 2 * K + 4, 43, 2 * K + 4),
        amp(s, 2 * K, 44, 0);
    // out_cas starts at 7.0 and its expected value leaves that out: this kernel overwrites, while
    // the other three add to the 0.25.
    std::vector<double> out_r(total, 0.25), out_u(total, 0.25), out_cas(total, 7.0),
        out_amp(total, 0.25);
    auto six = [&](const ExcitedDensity& x, auto kernel, double* out) {
      kernel(out, x.block(0, 1), x.block(2, 3), x.block(0, 2), x.block(1, 2), x.block(0, 3),
             x.block(1, 3), s[0], s[1], s[2], s[3]);
    };
    six(r, irec_tpdm_cross_rhf, out_r.data());
    six(u, irec_tpdm_cross_uhf, out_u.data());
    irec_tpdm_cas(out_cas.data(), cas.block(0, 1), cas.block(2, 3), cas.block(0, 2),
                  cas.block(1, 2), cas.block(0, 3), cas.block(1, 3), s[0], s[1], s[2], s[3], K);
    // The amplitudes are not symmetric, so both orders of the four bra-ket pairs are passed.
    // Blocks (0, 1) and (2, 3) are absent because the formula has no Coulomb-like product.
    irec_tpdm_amplitude(out_amp.data(), amp.block(0, 2), amp.block(2, 0), amp.block(1, 2),
                        amp.block(2, 1), amp.block(0, 3), amp.block(3, 0), amp.block(1, 3),
                        amp.block(3, 1), s[0], s[1], s[2], s[3], K);
    each_element(s, r.first, [&](int e, int a, int b, int c, int d) {
      // Separable pair (X, Y) at components (x, x + 1).
      auto coulomb = [&](const ExcitedDensity& z, int x) {
        return z.at(a, b, x) * z.at(c, d, x + 1) + z.at(a, b, x + 1) * z.at(c, d, x);
      };
      // Symmetrised in X and Y, so X = Y = D gives twice the usual exchange pair; the prefactors
      // below are half the Hartree-Fock ones for that reason.
      auto exchange = [&](const ExcitedDensity& z, int x) {
        auto X = [&](int p, int q) { return z.at(p, q, x); };
        auto Y = [&](int p, int q) { return z.at(p, q, x + 1); };
        return X(a, c) * Y(b, d) + Y(a, c) * X(b, d) + X(b, c) * Y(a, d) +
               Y(b, c) * X(a, d);
      };
      // For X = Y = D this is 16 D D - 4 (...), the restricted ground-state formula.
      const double er = 8 * coulomb(r, 0) - 2 * exchange(r, 0);
      // The spins of one quantity lie two apart: X at 0 and 2, Y at 1 and 3.
      auto S = [&](int p, int q, int x) { return u.at(p, q, x) + u.at(p, q, x + 2); };
      const double eu = 2 * (S(a, b, 0) * S(c, d, 1) + S(a, b, 1) * S(c, d, 0)) -
                        exchange(u, 0) - exchange(u, 2);
      double ecas = 4 * (coulomb(cas, 0) + coulomb(cas, 2)) - exchange(cas, 0) -
                    exchange(cas, 2);
      double eamp = 0.0;
      for (int t = 0; t < K; ++t) {
        // Partner t sits K components further on: with K = 3 and t = 1 the pair is components 5
        // and 8. These terms have no exchange part.
        ecas += 4 * (cas.at(a, b, 4 + t) * cas.at(c, d, 4 + K + t) +
                     cas.at(c, d, 4 + t) * cas.at(a, b, 4 + K + t));
        auto U = [&](int p, int q) { return amp.at(p, q, t); };
        auto V = [&](int p, int q) { return amp.at(p, q, K + t); };
        // Four products with U and V interchanged, then the same with both matrices transposed,
        // eight terms per t.
        eamp += U(a, c) * V(b, d) + V(a, c) * U(b, d) + U(c, a) * V(d, b) +
                V(c, a) * U(d, b) + U(b, c) * V(a, d) + V(b, c) * U(a, d) +
                U(c, b) * V(d, a) + V(c, b) * U(d, a);
      }
      EXPECT_NEAR(out_r[e], 0.25 + er, 1e-12);
      EXPECT_NEAR(out_u[e], 0.25 + eu, 1e-12);
      EXPECT_NEAR(out_cas[e], ecas, 1e-12);
      EXPECT_NEAR(out_amp[e], 0.25 + eamp, 1e-12);
    });
  }
}

TEST(TpdmKernels, CorrelatedDensityEdgeCases) {
  const std::array<int, 4> s = {3, 2, 4, 1};
  const int total = 24;
  // Equal spins: the unrestricted separable block is the restricted one.
  const ExcitedDensity r(s, 2, 51, 2);
  ExcitedDensity u(s, 4, 52, 4);
  // c % 2 copies X to components 0 and 2 and Y to 1 and 3, because the spin is the slower index
  // here, unlike in the excited-state layout.
  for (int p = 0; p < r.N * r.N; ++p)
    for (int c = 0; c < 4; ++c) u.full[4 * p + c] = r.full[2 * p + c % 2];
  u.rebuild();
  std::vector<double> out_r(total, 0.0), out_u(total, 0.0);
  irec_tpdm_cross_rhf(out_r.data(), r.block(0, 1), r.block(2, 3), r.block(0, 2), r.block(1, 2),
                      r.block(0, 3), r.block(1, 3), s[0], s[1], s[2], s[3]);
  irec_tpdm_cross_uhf(out_u.data(), u.block(0, 1), u.block(2, 3), u.block(0, 2), u.block(1, 2),
                      u.block(0, 3), u.block(1, 3), s[0], s[1], s[2], s[3]);
  for (int e = 0; e < total; ++e) EXPECT_NEAR(out_u[e], out_r[e], 1e-12);
  // With X = Y = D the separable block is the Hartree-Fock one.
  ExcitedDensity same(s, 2, 53, 2);
  // Y is overwritten with X, which keeps both symmetric; rebuild() then carries the change into
  // the blocks.
  for (int p = 0; p < r.N * r.N; ++p) same.full[2 * p + 1] = same.full[2 * p];
  same.rebuild();
  std::vector<double> d(same.full.size() / 2);
  for (std::size_t p = 0; p < d.size(); ++p) d[p] = same.full[2 * p];
  // The Hartree-Fock kernel takes one value per element, so every second value of the
  // two-component blocks is kept.
  std::vector<std::vector<double>> db(16);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 4; ++y)
      for (std::size_t e = 0; e < same.blocks[4 * x + y].size(); e += 2)
        db[4 * x + y].push_back(same.blocks[4 * x + y][e]);
  auto D = [&](int x, int y) { return db[4 * x + y].data(); };
  std::vector<double> out_x(total, 0.0), out_hf(total, 0.0);
  irec_tpdm_cross_rhf(out_x.data(), same.block(0, 1), same.block(2, 3), same.block(0, 2),
                      same.block(1, 2), same.block(0, 3), same.block(1, 3), s[0], s[1], s[2], s[3]);
  irec_tpdm_rhf(out_hf.data(), D(0, 1), D(2, 3), D(0, 2), D(1, 2), D(0, 3), D(1, 3), s[0], s[1],
                s[2], s[3]);
  for (int e = 0; e < total; ++e) EXPECT_NEAR(out_x[e], out_hf[e], 1e-12);
  // A zero size leaves the output untouched, the overwriting kernel too.
  std::vector<double> keep(total, 3.0);
  // The component counts match the K = 2 passed below: 2K = 4 for the amplitudes and 2K + 4 = 8
  // for the CAS block.
  const ExcitedDensity amp(s, 4, 54, 0), cas(s, 8, 55, 8);
  // The four calls share one buffer and put the empty size in a different position each time.
  irec_tpdm_cross_rhf(keep.data(), r.block(0, 1), r.block(2, 3), r.block(0, 2), r.block(1, 2),
                      r.block(0, 3), r.block(1, 3), s[0], 0, s[2], s[3]);
  irec_tpdm_cross_uhf(keep.data(), u.block(0, 1), u.block(2, 3), u.block(0, 2), u.block(1, 2),
                      u.block(0, 3), u.block(1, 3), s[0], s[1], s[2], 0);
  irec_tpdm_cas(keep.data(), cas.block(0, 1), cas.block(2, 3), cas.block(0, 2), cas.block(1, 2),
                cas.block(0, 3), cas.block(1, 3), 0, s[1], s[2], s[3], 2);
  // A negative size counts as empty too.
  irec_tpdm_amplitude(keep.data(), amp.block(0, 2), amp.block(2, 0), amp.block(1, 2),
                      amp.block(2, 1), amp.block(0, 3), amp.block(3, 0), amp.block(1, 3),
                      amp.block(3, 1), s[0], s[1], -1, s[3], 2);
  // Exact comparison is right here, since an untouched value has no rounding error.
  for (double v : keep) EXPECT_EQ(v, 3.0);
}

} // namespace
}  // namespace tpdm_kernels_test
} // namespace talvero
