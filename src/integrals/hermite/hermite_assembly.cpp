/*
 * Turns a handwritten list of signed three-factor products for five operators into the lists for
 * their first and second centre derivatives during compilation, then evaluates one of these lists
 * at the Hermite triples of a component pair. The entry points arrange their table rows in arrays
 * ordered by Kind and hand them to one shared loop. That loop clears the output, loads the factors
 * axis by axis and adds each block at the position that lookup gives for the triple.
 */
#include "integrals/hermite/hermite_assembly.hpp"

#include "numeric/kernels/vector_kernels.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace talvero {

namespace {

// Table kinds, by their numbers of A and B derivatives.
enum Kind : int { kE, kA, kB, kAA, kAB, kBB, kAAB, kABB, kAAAB, kAABB, kABBB, kKinds };

// Both count arrays run parallel to Kind and must keep its order, since kind_of searches them by
// position. Entry 6 is (2, 1), which is kAAB.
constexpr int kNA[kKinds] = {0, 1, 0, 2, 1, 0, 2, 1, 3, 2, 1};
constexpr int kNB[kKinds] = {0, 0, 1, 0, 1, 2, 1, 2, 1, 2, 3};

// Inverse of the two arrays above: raising kAB by A asks for (2, 1) and finds kAAB, while (3, 0)
// has no entry and reaches the throw.
constexpr int kind_of(int na, int nb) {
  for (int k = 0; k < kKinds; ++k)
    if (kNA[k] == na && kNB[k] == nb) return k;
  throw "no table of this kind"; // not a constant expression: stops compilation
}

// One product of an x, a y and a z factor, added to or subtracted from a block.
struct Term {
  int block;
  int sign;
  int k[3];
};

// The five operators' value formulas.
constexpr std::array<Term, 10> kValueTerms = {{{0, +1, {kE, kE, kE}},
                                               {1, +1, {kAB, kE, kE}},
                                               {1, +1, {kE, kAB, kE}},
                                               {1, +1, {kE, kE, kAB}},
                                               {2, +1, {kA, kB, kE}},
                                               {2, -1, {kB, kA, kE}},
                                               {3, +1, {kE, kA, kB}},
                                               {3, -1, {kE, kB, kA}},
                                               {4, +1, {kB, kE, kA}},
                                               {4, -1, {kA, kE, kB}}}};

// Product rule: coordinate c = 3 centre + axis (centre 0 = A, 1 = B) raises
// the kind of that axis's factor.
constexpr Term raise(Term t, int c) {
  // c = 4 means axis 1 and centre B, so {kAB, kE, kE} becomes {kAB, kB, kE}. Sign and block are
  // carried over unchanged.
  int& k = t.k[c % 3];
  k = c < 3 ? kind_of(kNA[k] + 1, kNB[k]) : kind_of(kNA[k], kNB[k] + 1);
  return t;
}

// 10 value terms times 6 coordinates fill the 60 entries exactly. Operator and coordinate are the
// outer loops so that the terms come out in rising block order, which block_starts relies on.
constexpr std::array<Term, 60> make_deriv_terms() {
  std::array<Term, 60> out{};
  int n = 0;
  for (int o = 0; o < 5; ++o)
    for (int c = 0; c < 6; ++c)
      for (const Term& t : kValueTerms)
        if (t.block == o) {
          Term r = raise(t, c);
          r.block = 6 * o + c;
          out[n++] = r;
        }
  return out;
}

// Coordinate pairs of the second-derivative blocks.
constexpr int kHessPairs[21][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 3},
                                   {3, 4}, {4, 4}, {3, 5}, {4, 5}, {5, 5}, {0, 3}, {1, 3},
                                   {2, 3}, {0, 4}, {1, 4}, {2, 4}, {0, 5}, {1, 5}, {2, 5}};

// Operators 0 and 1 have 1 + 3 value terms, and 21 pairs of each make 84. Operators 2 to 4 cannot
// simply be added: raising a kA factor twice by A asks for (3, 0), which has no kind, and
// compilation stops.
constexpr std::array<Term, 84> make_hess_terms() {
  std::array<Term, 84> out{};
  int n = 0;
  for (int o = 0; o < 2; ++o)
    for (int p = 0; p < 21; ++p)
      for (const Term& t : kValueTerms)
        if (t.block == o) {
          // The two raises may meet in one factor or fall on two. {kAB, kE, kE} becomes {kAABB,
          // kE, kE} for pair (0, 3) and {kAAB, kB, kE} for pair (0, 4).
          Term r = raise(raise(t, kHessPairs[p][0]), kHessPairs[p][1]);
          r.block = 21 * o + p;
          out[n++] = r;
        }
  return out;
}

inline constexpr std::array<Term, 10> kValue = kValueTerms;
inline constexpr std::array<Term, 60> kDeriv = make_deriv_terms();
inline constexpr std::array<Term, 84> kHess = make_hess_terms();

// First term of each block (terms come sorted by block), NB + 1 entries.
template <std::size_t N, int NB>
constexpr std::array<int, NB + 1> block_starts(const std::array<Term, N>& terms) {
  // Block b owns the terms s[b] to s[b + 1] - 1, and the extra last entry closes the last block.
  // The value list gives 0, 1, 4, 6, 8, 10.
  std::array<int, NB + 1> s{};
  int q = 0;
  for (int b = 0; b <= NB; ++b) {
    while (q < static_cast<int>(N) && terms[q].block < b) ++q;
    s[b] = q;
  }
  return s;
}

// Kinds read by the first NT terms.
template <std::size_t N>
constexpr std::array<bool, kKinds> kinds_used(const std::array<Term, N>& terms, int NT) {
  // A kind left false here is skipped by load_kinds, so its row pointer may be null.
  std::array<bool, kKinds> used{};
  for (int q = 0; q < NT; ++q)
    for (int a = 0; a < 3; ++a) used[terms[q].k[a]] = true;
  return used;
}

// The term is a compile-time constant, so its kinds become fixed offsets and its sign selects an
// addition or a subtraction without a run-time test.
template <const auto& T, int I>
[[gnu::always_inline]] inline void add_term(double& s, const double* fx, const double* fy,
                                            const double* fz) {
  constexpr Term t = T[I];
  const double v = fx[t.k[0]] * fy[t.k[1]] * fz[t.k[2]];
  if constexpr (t.sign > 0)
    s += v;
  else
    s -= v;
}

template <const auto& T, int Start, std::size_t... Q>
[[gnu::always_inline]] inline double block_sum(const double* fx, const double* fy,
                                               const double* fz, std::index_sequence<Q...>) {
  double s = 0.0;
  (add_term<T, Start + static_cast<int>(Q)>(s, fx, fy, fz), ...);
  return s;
}

// out already points at the triple's position within block 0; the same position in block B lies B
// * stride doubles further on.
template <const auto& T, const auto& Starts, std::size_t... B>
[[gnu::always_inline]] inline void add_blocks(double* out, int stride, const double* fx,
                                              const double* fy, const double* fz,
                                              std::index_sequence<B...>) {
  ((out[static_cast<std::ptrdiff_t>(B) * stride] +=
    block_sum<T, Starts[B]>(fx, fy, fz,
                            std::make_index_sequence<Starts[B + 1] - Starts[B]>{})),
   ...);
}

// Loads the used kinds of one axis at Hermite index t.
template <const auto& Used, std::size_t... K>
[[gnu::always_inline]] inline void load_kinds(double* f, const double* const* rows, int t,
                                              std::index_sequence<K...>) {
  ((Used[K] ? void(f[K] = rows[K][t]) : void()), ...);
}

template <const auto& Used>
[[gnu::always_inline]] inline void load(double* f, const double* const* rows, int t) {
  load_kinds<Used>(f, rows, t, std::make_index_sequence<kKinds>{});
}

// The common loop: clears nblk_clear blocks, then visits every triple with
// t <= nx + H, u <= ny + H, v <= nz + H, t + u + v <= nx + ny + nz + H and
// adds the first NB blocks' formulas at the triple's position.
template <const auto& T, const auto& Starts, const auto& Used, int NB, int H>
void accumulate_assembly(double* out, int nblk_clear, const double* const* rx, const double* const* ry,
                const double* const* rz, int nx, int ny, int nz, const int* lookup, int stride) {
  // Clearing covers nblk_clear blocks even when NB is smaller, which is how the short derivative
  // case leaves blocks 12 to 29 at zero. It precedes the early return so that the output is
  // defined there too.
  vec_fill(out, static_cast<i64>(nblk_clear) * stride, 0.0);
  // A sum below -H leaves that axis without an index, so no triple contributes; sums from -H to -1
  // still run.
  if (nx < -H || ny < -H || nz < -H) return;
  // Each axis may use the whole reach H, but not several at once. With nx = 1, ny = nz = 0 and H =
  // 2, the triples (3, 0, 0) and (1, 2, 0) are visited and (2, 2, 0) is not.
  const int top = nx + ny + nz + H;
  double fx[kKinds] = {}, fy[kKinds] = {}, fz[kKinds] = {};
  for (int t = 0; t <= nx + H; ++t) {
    load<Used>(fx, rx, t);
    for (int u = 0; u <= ny + H && t + u <= top; ++u) {
      load<Used>(fy, ry, u);
      // Neither candidate is negative here, by the early return and by the condition of the u
      // loop.
      const int vmax = nz + H < top - t - u ? nz + H : top - t - u;
      const int* lk = lookup + t + 23 * u;
      for (int v = 0; v <= vmax; ++v) {
        load<Used>(fz, rz, v);
        add_blocks<T, Starts>(out + lk[529 * v], stride, fx, fy, fz,
                              std::make_index_sequence<NB>{});
      }
    }
  }
}

inline constexpr auto kValueStarts = block_starts<10, 5>(kValue);
inline constexpr auto kDerivStarts = block_starts<60, 30>(kDeriv);
inline constexpr auto kHessStarts = block_starts<84, 42>(kHess);
inline constexpr auto kValueUsed = kinds_used(kValue, 10);
inline constexpr auto kDerivUsed = kinds_used(kDeriv, 60);
inline constexpr auto kDerivUsed12 = kinds_used(kDeriv, kDerivStarts[12]);
inline constexpr auto kHessUsed = kinds_used(kHess, 84);
// Should a changed formula make operators 0 or 1 need AA or BB, this stops compilation before the
// 12-block case could read an empty row.
static_assert(!kDerivUsed12[kAA] && !kDerivUsed12[kBB]);

} // namespace

void gint_accum_stl_1d(double* out, const xyz_tables& E, const xyz_tables& A, const xyz_tables& B,
                       const xyz_tables& AB, int nx, int ny, int nz, const int* lookup,
                       int stride) {
  // Slots follow Kind: slot 3 is kAA, which no value term uses, and those after kAB are filled
  // with null by the initialiser.
  const double* rx[kKinds] = {E.x, A.x, B.x, nullptr, AB.x};
  const double* ry[kKinds] = {E.y, A.y, B.y, nullptr, AB.y};
  const double* rz[kKinds] = {E.z, A.z, B.z, nullptr, AB.z};
  accumulate_assembly<kValue, kValueStarts, kValueUsed, 5, 2>(out, 5, rx, ry, rz, nx, ny, nz, lookup,
                                                     stride);
}

void gint_accum_stl_1d_deriv(double* out, const xyz_tables& E, const xyz_tables& A,
                             const xyz_tables& B, const xyz_tables& AA, const xyz_tables& AB,
                             const xyz_tables& BB, const xyz_tables& AAB, const xyz_tables& ABB,
                             int nx, int ny, int nz, const int* lookup, int stride) {
  const double* rx[kKinds] = {E.x, A.x, B.x, AA.x, AB.x, BB.x, AAB.x, ABB.x};
  const double* ry[kKinds] = {E.y, A.y, B.y, AA.y, AB.y, BB.y, AAB.y, ABB.y};
  const double* rz[kKinds] = {E.z, A.z, B.z, AA.z, AB.z, BB.z, AAB.z, ABB.z};
  // The x pointer alone decides for all three axes.
  if (AA.x == nullptr)
    accumulate_assembly<kDeriv, kDerivStarts, kDerivUsed12, 12, 3>(out, 30, rx, ry, rz, nx, ny, nz,
                                                          lookup, stride);
  else
    accumulate_assembly<kDeriv, kDerivStarts, kDerivUsed, 30, 3>(out, 30, rx, ry, rz, nx, ny, nz, lookup,
                                                        stride);
}

void gint_accum_stl_1d_hess(double* out, const xyz_tables& E, const xyz_tables& A,
                            const xyz_tables& B, const xyz_tables& AA, const xyz_tables& AB,
                            const xyz_tables& BB, const xyz_tables& AAB, const xyz_tables& ABB,
                            const xyz_tables& AAAB, const xyz_tables& AABB,
                            const xyz_tables& ABBB, int nx, int ny, int nz, const int* lookup,
                            int stride) {
  // All eleven slots are filled, because the twice-raised terms of operator 1 read each kind.
  const double* rx[kKinds] = {E.x, A.x, B.x, AA.x, AB.x, BB.x,
                              AAB.x, ABB.x, AAAB.x, AABB.x, ABBB.x};
  const double* ry[kKinds] = {E.y, A.y, B.y, AA.y, AB.y, BB.y,
                              AAB.y, ABB.y, AAAB.y, AABB.y, ABBB.y};
  const double* rz[kKinds] = {E.z, A.z, B.z, AA.z, AB.z, BB.z,
                              AAB.z, ABB.z, AAAB.z, AABB.z, ABBB.z};
  accumulate_assembly<kHess, kHessStarts, kHessUsed, 42, 4>(out, 42, rx, ry, rz, nx, ny, nz, lookup,
                                                   stride);
}

} // namespace talvero
