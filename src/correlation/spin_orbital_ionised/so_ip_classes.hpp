// Offsets of the ionised-state sectors and the signed copies of a class:
// every arrangement of the virtual and of the occupied indices of a
// canonical element, with the product of the two permutation parities.
#pragma once

#include "correlation/spin_orbital/so_records.hpp"

#include <cstdint>

namespace talvero::so_ip_detail {

using i64 = std::int64_t;

struct sectors {
  i64 V, O, VV, VVV;
  explicit sectors(so_dims d) : V(d.nv), O(d.no), VV(i64(d.nv) * d.nv), VVV(VV * d.nv) {}
  i64 x2(int a, int i, int j) const { return a + V * (i + O * j); }
  i64 x3(int a, int b, int i, int j, int k) const { return a + V * b + VV * (i + O * (j + O * k)); }
  i64 x4(int a, int b, int c, int i, int j, int k, int l) const {
    return a + V * (b + V * c) + VVV * (i + O * (j + O * (k + O * l)));
  }
  // Block elements, first index fastest.
  i64 vo(int a, int i) const { return a + V * i; }
  i64 oo(int i, int j) const { return i + O * j; }
  i64 vv(int a, int b) const { return a + V * b; }
  i64 vooo(int a, int i, int j, int k) const { return a + V * (i + O * (j + O * k)); }
  i64 vvoo(int a, int b, int i, int j) const { return a + V * b + VV * (i + O * j); }
  i64 vovo(int a, int i, int b, int j) const { return a + V * (i + O * (b + V * j)); }
  i64 vvvo(int a, int b, int c, int i) const { return a + V * b + VV * c + VVV * i; }
  i64 vvvv(int a, int b, int c, int e) const { return a + V * b + VV * c + VVV * e; }
  i64 oooo(int i, int j, int k, int l) const { return i + O * (j + O * (k + O * l)); }
};

// Writes w into every element of the 3h2p class of (a,b,i,j,k) with its sign.
inline void store_3h2p_class(double* s, const sectors& x, int a, int b, int i, int j, int k,
                             double w) {
  const int o[6][3] = {{i, j, k}, {j, k, i}, {k, i, j}, {j, i, k}, {i, k, j}, {k, j, i}};
  for (int p = 0; p < 6; ++p) {
    const double v = p < 3 ? w : -w;
    s[x.x3(a, b, o[p][0], o[p][1], o[p][2])] = v;
    s[x.x3(b, a, o[p][0], o[p][1], o[p][2])] = -v;
  }
}

// The permutations of three and of four positions with their parities.
struct perm3 {
  int p[3];
  int sign;
};
struct perm4 {
  int p[4];
  int sign;
};
inline constexpr perm3 kPerm3[6] = {{{0, 1, 2}, 1},  {{1, 2, 0}, 1},  {{2, 0, 1}, 1},
                                    {{1, 0, 2}, -1}, {{0, 2, 1}, -1}, {{2, 1, 0}, -1}};
inline constexpr perm4 kPerm4[24] = {
    {{0, 1, 2, 3}, 1},  {{0, 1, 3, 2}, -1}, {{0, 2, 1, 3}, -1}, {{0, 2, 3, 1}, 1},
    {{0, 3, 1, 2}, 1},  {{0, 3, 2, 1}, -1}, {{1, 0, 2, 3}, -1}, {{1, 0, 3, 2}, 1},
    {{1, 2, 0, 3}, 1},  {{1, 2, 3, 0}, -1}, {{1, 3, 0, 2}, -1}, {{1, 3, 2, 0}, 1},
    {{2, 0, 1, 3}, 1},  {{2, 0, 3, 1}, -1}, {{2, 1, 0, 3}, -1}, {{2, 1, 3, 0}, 1},
    {{2, 3, 0, 1}, 1},  {{2, 3, 1, 0}, -1}, {{3, 0, 1, 2}, -1}, {{3, 0, 2, 1}, 1},
    {{3, 1, 0, 2}, 1},  {{3, 1, 2, 0}, -1}, {{3, 2, 0, 1}, -1}, {{3, 2, 1, 0}, 1},
};

// Writes w into every element of the 4h3p class of (a,b,c,i,j,k,l) with its
// sign (144 stores).
inline void store_4h3p_class(double* s, const sectors& x, int a, int b, int c, int i, int j,
                             int k, int l, double w) {
  const int v[3] = {a, b, c}, o[4] = {i, j, k, l};
  i64 vpart[6], opart[24];
  double vs[6], os[24];
  for (int p = 0; p < 6; ++p) {
    const perm3& q = kPerm3[p];
    vpart[p] = v[q.p[0]] + x.V * (v[q.p[1]] + x.V * v[q.p[2]]);
    vs[p] = q.sign;
  }
  for (int p = 0; p < 24; ++p) {
    const perm4& q = kPerm4[p];
    opart[p] = x.VVV * (o[q.p[0]] + x.O * (o[q.p[1]] + x.O * (o[q.p[2]] + x.O * o[q.p[3]])));
    os[p] = q.sign;
  }
  for (int p = 0; p < 24; ++p) {
    const double wo = os[p] * w;
    for (int q = 0; q < 6; ++q) s[vpart[q] + opart[p]] = vs[q] * wo;
  }
}

// The frames of the rows: z(...) added at every canonical element (checked
// indices increasing), every other element of its class rewritten from it
// with its sign, classes with coinciding like indices zeroed (z is not
// formed for them).
template <class Z>
void row_2h1p(double* s2, so_dims d, const Z& z) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int a = 0; a < nv; ++a) {
        const double w = i == j ? 0.0 : s2[x.x2(a, i, j)] + z(a, i, j);
        s2[x.x2(a, i, j)] = w;
        s2[x.x2(a, j, i)] = -w;
      }
}

template <class Z>
void row_3h2p(double* s3, so_dims d, const Z& z) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  for (int k = 0; k < no; ++k)
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= j; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a <= b; ++a) {
            const bool zero = a == b || i == j || j == k;
            const double w = zero ? 0.0 : s3[x.x3(a, b, i, j, k)] + z(a, b, i, j, k);
            store_3h2p_class(s3, x, a, b, i, j, k, w);
          }
}

template <class Z>
void row_4h3p(double* s4, so_dims d, const Z& z) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  for (int l = 0; l < no; ++l)
    for (int k = 0; k <= l; ++k)
      for (int j = 0; j <= k; ++j)
        for (int i = 0; i <= j; ++i)
          for (int c = 0; c < nv; ++c)
            for (int b = 0; b <= c; ++b)
              for (int a = 0; a <= b; ++a) {
                const bool zero = a == b || b == c || i == j || j == k || k == l;
                const double w =
                    zero ? 0.0 : s4[x.x4(a, b, c, i, j, k, l)] + z(a, b, c, i, j, k, l);
                store_4h3p_class(s4, x, a, b, c, i, j, k, l, w);
              }
}

} // namespace talvero::so_ip_detail
