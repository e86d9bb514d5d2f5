// The triples and quadruples parts of the spin-orbital fourth-order energy,
// summed tuple by tuple without storing a triples or quadruples array.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_stops.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

} // namespace

// Sums W * W / D over every ordered (i, j, k, a, b, c), where W is rebuilt for each tuple from the
// first-order amplitudes. An unordered triple of occupied and of virtual indices turns up 3! * 3!
// = 36 times, hence the final 1/36. E is overwritten, not added to.
void so_mp4_triples_energy(const double* T1, const double* T2, const double* Fvo,
                           const double* Foo, const double* Fvv, const double* Rvvoo,
                           const double* Rvooo, const double* Rvvvo, double* E, so_dims d) {
  const int no = d.no, nv = d.nv;
  // The first index runs fastest. With nv = 4 and no = 2, VV is 16 and VVO is 32, so element (1,
  // 2, 1, 1) of a vvoo block sits at 1 + 8 + 16 + 32 = 57. The strides are 64-bit so that the
  // offset products do not overflow int.
  const i64 V = nv, VV = d.vv(), VVO = VV * no, VVV = VV * nv, VO = d.vo(), VOO = VO * no;
  auto vvoo = [&](const double* X, int a, int b, int i, int j) { return X[a + V * b + VV * i + VVO * j]; };
  auto vo = [&](const double* X, int a, int i) { return X[a + V * i]; };
  double e = 0.0;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b)
            for (int c = 0; c < nv; ++c) {
              const int occ[3] = {i, j, k}, vir[3] = {a, b, c};
              // The nine cyclic images: occupied rotation p, virtual rotation q.
              double w = 0.0;
              // Rotations are even permutations, so no image needs a sign: q = 1 turns (a, b, c)
              // into (b, c, a). Nine images are enough only because the doubles and integral
              // blocks are antisymmetric in their like index pairs; a block without that symmetry
              // would give a wrong W.
              for (int q = 0; q < 3; ++q) {
                const int A = vir[q], B = vir[(q + 1) % 3], C = vir[(q + 2) % 3];
                for (int p = 0; p < 3; ++p) {
                  const int I = occ[p], J = occ[(p + 1) % 3], K = occ[(p + 2) % 3];
                  w += vo(T1, A, I) * vvoo(Rvvoo, C, B, K, J);
                }
              }
              // Counterpart of the T1 * Rvvoo product. Both vanish when T1 and Fvo are zero, which
              // leaves the two contractions below.
              for (int q = 0; q < 3; ++q) {
                const int A = vir[q], B = vir[(q + 1) % 3], C = vir[(q + 2) % 3];
                for (int p = 0; p < 3; ++p) {
                  const int I = occ[p], J = occ[(p + 1) % 3], K = occ[(p + 2) % 3];
                  w += vo(Fvo, A, I) * vvoo(T2, C, B, K, J);
                }
              }
              for (int f = 0; f < nv; ++f)
                for (int q = 0; q < 3; ++q) {
                  const int A = vir[q], B = vir[(q + 1) % 3], C = vir[(q + 2) % 3];
                  for (int p = 0; p < 3; ++p) {
                    const int I = occ[p], J = occ[(p + 1) % 3], K = occ[(p + 2) % 3];
                    w += vvoo(T2, f, A, K, J) * Rvvvo[B + V * C + VV * f + VVV * I];
                  }
                }
              // The occupied contraction enters with a minus sign, opposite to the virtual one
              // over f.
              for (int m = 0; m < no; ++m)
                for (int q = 0; q < 3; ++q) {
                  const int A = vir[q], B = vir[(q + 1) % 3], C = vir[(q + 2) % 3];
                  for (int p = 0; p < 3; ++p) {
                    const int I = occ[p], J = occ[(p + 1) % 3], K = occ[(p + 2) % 3];
                    w -= vvoo(T2, C, B, m, I) * Rvooo[A + V * m + VO * K + VOO * J];
                  }
                }
              // Only Fock diagonals enter D, occupied minus virtual; with no = 4, orbital 2 is
              // read at 2 + 4 * 2 = 10.
              const double den = ((((Foo[i + i64(no) * i] + Foo[j + i64(no) * j]) +
                                    Foo[k + i64(no) * k]) -
                                   Fvv[a + V * a]) -
                                  Fvv[b + V * b]) -
                                 Fvv[c + V * c];
              // Tested before the denominator, so a tuple that contributes nothing cannot trip the
              // check.
              if (w == 0.0) continue;
              so_check_denominator(den, "MP4 triples energy");
              e += w * (w / den);
            }
  *E = e * (1.0 / 36.0);
}

// Holds no intermediate, at the price of no^4 * nv^4 tuples with 36 products each. The ordered sum
// counts a distinct quadruple 4! * 4! = 576 times, which the last factor removes.
void so_mp4_quadruples_energy(const double* T2, const double* Rvvoo, const double* Foo,
                              const double* Fvv, double* E, so_dims d) {
  const int no = d.no, nv = d.nv;
  const i64 V = nv, VV = d.vv(), VVO = VV * no;
  auto at = [&](const double* X, int a, int b, int i, int j) { return X[a + V * b + VV * i + VVO * j]; };
  // Splits (x, y | z, w) of the letters (a, b, c, d) and (i, j, k, l).
  static constexpr int kSplit[6][4] = {{1, 0, 3, 2}, {1, 3, 2, 0}, {2, 0, 1, 3},
                                       {2, 1, 3, 0}, {3, 0, 2, 1}, {3, 2, 1, 0}};
  double e = 0.0;
  int o[4], v[4];
  for (o[0] = 0; o[0] < no; ++o[0])
    for (o[1] = 0; o[1] < no; ++o[1])
      for (o[2] = 0; o[2] < no; ++o[2])
        for (o[3] = 0; o[3] < no; ++o[3])
          for (v[0] = 0; v[0] < nv; ++v[0])
            for (v[1] = 0; v[1] < nv; ++v[1])
              for (v[2] = 0; v[2] < nv; ++v[2])
                for (v[3] = 0; v[3] < nv; ++v[3]) {
                  double w = 0.0;
                  // The first two entries of the rows run through the six pairs out of four
                  // letters, and each row is an even permutation, so all 36 products are added
                  // without signs. For example s = {1, 3, 2, 0} with r = {1, 0, 3, 2} gives T2(b,
                  // d, j, i) * Rvvoo(c, a, l, k).
                  for (const auto& s : kSplit)
                    for (const auto& r : kSplit)
                      w += at(T2, v[s[0]], v[s[1]], o[r[0]], o[r[1]]) *
                           at(Rvvoo, v[s[2]], v[s[3]], o[r[2]], o[r[3]]);
                  if (w == 0.0) continue;
                  double den = 0.0;
                  for (int x = 0; x < 4; ++x) den += Foo[o[x] + i64(no) * o[x]];
                  for (int x = 0; x < 4; ++x) den -= Fvv[v[x] + V * v[x]];
                  so_check_denominator(den, "MP4 quadruples energy");
                  e += w * (w / den);
                }
  *E = e * (1.0 / 576.0);
}

} // namespace talvero
