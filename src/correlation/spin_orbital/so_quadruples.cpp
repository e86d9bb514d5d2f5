// Quadruples from products of doubles, and the doubles densities.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"

#include <array>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct Permutation {
  std::array<int, 4> p;
  int sign;
};

// The 24 permutations of four positions with their signs.
std::array<Permutation, 24> permutations4() {
  std::array<Permutation, 24> out{};
  std::array<int, 4> p = {0, 1, 2, 3};
  int n = 0;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c)
        for (int e = 0; e < 4; ++e) {
          if (a == b || a == c || a == e || b == c || b == e || c == e) continue;
          p = {a, b, c, e};
          int inversions = 0;
          for (int x = 0; x < 4; ++x)
            for (int y = x + 1; y < 4; ++y) inversions += p[x] > p[y] ? 1 : 0;
          out[n++] = {p, inversions % 2 == 0 ? 1 : -1};
        }
  return out;
}

// The six ways of giving two of four ordered letters to the first factor:
// its pair, the other pair (both ascending) and the parity.
struct Split {
  int p1, p2, p3, p4, sign;
};
constexpr Split kSplits[6] = {{0, 1, 2, 3, 1},  {0, 2, 1, 3, -1}, {0, 3, 1, 2, 1},
                              {1, 2, 0, 3, 1},  {1, 3, 0, 2, -1}, {2, 3, 0, 1, 1}};

} // namespace

void so_t4_add_scaled_t2_t2_product(double* T4, const double* A, const double* B, double x,
                                    so_dims d) {
  const int no = d.no, nv = d.nv;
  if (no < 4 || nv < 4) return;
  const i64 V = nv, VV = d.vv(), VVO = VV * no;
  const i64 V4 = d.vvvv();
  const i64 O = no;
  static const std::array<Permutation, 24> perms = permutations4();
  auto t2 = [&](const double* X, int a, int b, int i, int j) { return X[a + V * b + VV * i + VVO * j]; };
  auto t4 = [&](const int* v, const int* o) {
    return v[0] + V * (v[1] + V * (v[2] + V * v[3])) + V4 * (o[0] + O * (o[1] + O * (o[2] + O * o[3])));
  };
  int o[4], v[4];
  for (o[3] = 0; o[3] < no; ++o[3])
    for (o[2] = 0; o[2] < o[3]; ++o[2])
      for (o[1] = 0; o[1] < o[2]; ++o[1])
        for (o[0] = 0; o[0] < o[1]; ++o[0])
          for (v[3] = 0; v[3] < nv; ++v[3])
            for (v[2] = 0; v[2] < v[3]; ++v[2])
              for (v[1] = 0; v[1] < v[2]; ++v[1])
                for (v[0] = 0; v[0] < v[1]; ++v[0]) {
                  double s = 0.0;
                  for (const Split& R : kSplits)
                    for (const Split& P : kSplits)
                      s += double(P.sign * R.sign) *
                           t2(A, v[P.p1], v[P.p2], o[R.p1], o[R.p2]) *
                           t2(B, v[P.p3], v[P.p4], o[R.p3], o[R.p4]);
                  const double value = T4[t4(v, o)] + x * s;
                  for (const Permutation& pi : perms) {
                    const int pv[4] = {v[pi.p[0]], v[pi.p[1]], v[pi.p[2]], v[pi.p[3]]};
                    for (const Permutation& rho : perms) {
                      const int po[4] = {o[rho.p[0]], o[rho.p[1]], o[rho.p[2]], o[rho.p[3]]};
                      T4[t4(pv, po)] = double(pi.sign * rho.sign) * value;
                    }
                  }
                }
}

void so_density_from_doubles(const double* A, const double* B, double* Doo, double* Dvv,
                             double* Poooo, double* Pvovo, double* Pvvvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  const i64 V = nv, VV = d.vv(), VVO = VV * no, K = d.vo();
  auto at = [&](const double* X, int a, int b, int i, int j) { return X[a + V * b + VV * i + VVO * j]; };
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c)
          for (int e = 0; e < nv; ++e)
            s += at(A, c, e, k, i) * at(B, c, e, k, j) + at(B, c, e, k, i) * at(A, c, e, k, j);
      Doo[i + i64(no) * j] -= 0.25 * s;
    }
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k)
          for (int c = 0; c < nv; ++c)
            s += at(A, a, c, k, l) * at(B, b, c, k, l) + at(B, a, c, k, l) * at(A, b, c, k, l);
      Dvv[a + V * b] += 0.25 * s;
    }
  if (d.vvoo() == 0) return;
  // Poooo(ij, kl) += 1/16 [A^T B + B^T A]; Pvvvv(ab, cd) += 1/16 [A B^T + B A^T].
  if (Poooo) {
    mat_mult_blocked(A, B, Poooo, int(d.oo()), int(VV), int(d.oo()), 1.0 / 16, 1.0, -1, 1, 1);
    mat_mult_blocked(B, A, Poooo, int(d.oo()), int(VV), int(d.oo()), 1.0 / 16, 1.0, -1, 1, 1);
  }
  if (Pvvvv) {
    mat_mult_blocked(A, B, Pvvvv, int(VV), int(d.oo()), int(VV), 1.0 / 16, 1.0, 1, -1, 1);
    mat_mult_blocked(B, A, Pvvvv, int(VV), int(d.oo()), int(VV), 1.0 / 16, 1.0, 1, -1, 1);
  }
  if (Pvovo)
    for (int j = 0; j < no; ++j)
      for (int b = 0; b < nv; ++b)
        for (int i = 0; i < no; ++i)
          for (int a = 0; a < nv; ++a) {
            double s = 0.0;
            for (int m = 0; m < no; ++m)
              for (int c = 0; c < nv; ++c)
                s += at(A, b, c, i, m) * at(B, a, c, j, m) + at(B, b, c, i, m) * at(A, a, c, j, m);
            Pvovo[(a + V * i) + K * (b + V * j)] -= 0.5 * s;
          }
}

} // namespace talvero
