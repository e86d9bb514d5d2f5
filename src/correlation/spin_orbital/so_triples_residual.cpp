// The stored-triples terms that the factored-triples fit needs: the triples
// numerator of a doubles array, the triples terms linear in the triples and
// the triples denominator step. Each visits a <= b <= c, i <= j <= k, reads
// only that element of the array it writes, stores zero at a repeated index
// and writes the 36 signed copies.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_stops.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct T3At {
  i64 V, VV, V3, O, OO;
  explicit T3At(so_dims d) : V(d.nv), VV(d.vv()), V3(d.vv() * d.nv), O(d.no), OO(d.oo()) {}
  i64 operator()(int a, int b, int c, int i, int j, int k) const {
    return a + V * b + VV * c + V3 * (i + O * j + OO * k);
  }
};

void store36(double* Z, const T3At& t, int a, int b, int c, int i, int j, int k, double v) {
  const int vv[6][3] = {{a, b, c}, {b, c, a}, {c, a, b}, {b, a, c}, {a, c, b}, {c, b, a}};
  const int oo[6][3] = {{i, j, k}, {j, k, i}, {k, i, j}, {j, i, k}, {i, k, j}, {k, j, i}};
  const double neg = -v;
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q < 6; ++q)
      Z[t(vv[p][0], vv[p][1], vv[p][2], oo[q][0], oo[q][1], oo[q][2])] = ((p < 3) == (q < 3)) ? v : neg;
}

template <class F>
void for_tuples(so_dims d, F&& f) {
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j <= k; ++j)
      for (int i = 0; i <= j; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b <= c; ++b)
            for (int a = 0; a <= b; ++a) f(a, b, c, i, j, k, a == b || b == c || i == j || j == k);
}

constexpr int kCyc[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};

} // namespace

void so_t3_update_denominators(double* T3, const double* R3, const double* Foo, const double* Fvv,
                               double shift, so_dims d) {
  const so_index ix(d);
  const T3At t(d);
  for_tuples(d, [&](int a, int b, int c, int i, int j, int k, bool repeated) {
    if (repeated) {
      store36(T3, t, a, b, c, i, j, k, 0.0);
      return;
    }
    const double den = Foo[ix.oo(i, i)] + Foo[ix.oo(j, j)] + Foo[ix.oo(k, k)] - Fvv[ix.vv(a, a)] -
                       Fvv[ix.vv(b, b)] - Fvv[ix.vv(c, c)] + shift;
    so_check_denominator(den, "so_t3_update_denominators");
    const i64 at = t(a, b, c, i, j, k);
    store36(T3, t, a, b, c, i, j, k, T3[at] + R3[at] / den);
  });
}

void so_t3_residual_from_t2(double* R3, const double* T2, const double* Fvo, const double* Rvooo,
                            const double* Rvvvo, so_dims d) {
  const so_index ix(d);
  const T3At t(d);
  for_tuples(d, [&](int a, int b, int c, int i, int j, int k, bool repeated) {
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    double s = 0.0;
    for (const auto& pv : kCyc)
      for (const auto& po : kCyc)
        s += Fvo[ix.vo(v[pv[0]], o[po[0]])] * T2[ix.vvoo(v[pv[1]], v[pv[2]], o[po[1]], o[po[2]])];
    for (int e = 0; e < d.nv; ++e)
      for (const auto& pv : kCyc)
        for (const auto& po : kCyc)
          s += T2[ix.vvoo(e, v[pv[0]], o[po[1]], o[po[2]])] * Rvvvo[ix.vvvo(v[pv[2]], v[pv[1]], e, o[po[0]])];
    for (int l = 0; l < d.no; ++l)
      for (const auto& pv : kCyc)
        for (const auto& po : kCyc)
          s -= Rvooo[ix.vooo(v[pv[0]], l, o[po[0]], o[po[1]])] * T2[ix.vvoo(v[pv[1]], v[pv[2]], l, o[po[2]])];
    const double x = repeated ? 0.0 : R3[t(a, b, c, i, j, k)] + s;
    store36(R3, t, a, b, c, i, j, k, x);
  });
}

void so_t3_residual_t3_linear(double* R3, const double* T3, const double* Foo, const double* Fvv,
                              const double* Roooo, const double* Rvovo, const double* Rvvvv,
                              so_dims d) {
  const so_index ix(d);
  const T3At t(d);
  constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for_tuples(d, [&](int a, int b, int c, int i, int j, int k, bool repeated) {
    if (repeated) {
      store36(R3, t, a, b, c, i, j, k, 0.0);
      return;
    }
    const int v[3] = {a, b, c}, o[3] = {i, j, k};
    auto at = [&](const int* x, const int* y) { return T3[t(x[0], x[1], x[2], y[0], y[1], y[2])]; };
    double s = 0.0;
    if (Fvv)
      for (int e = 0; e < d.nv; ++e)
        for (int p = 0; p < 3; ++p) {
          int x[3] = {a, b, c};
          x[p] = e;
          s += Fvv[ix.vv(e, v[p])] * at(x, o);
        }
    if (Foo)
      for (int m = 0; m < d.no; ++m)
        for (int p = 0; p < 3; ++p) {
          int y[3] = {i, j, k};
          y[p] = m;
          s -= Foo[ix.oo(m, o[p])] * at(v, y);
        }
    double lv = 0.0;
    for (int f = 0; f < d.nv; ++f)
      for (int e = 0; e < d.nv; ++e)
        for (const auto& P : kPairs) {
          int x[3] = {a, b, c};
          x[P[0]] = e;
          x[P[1]] = f;
          lv += Rvvvv[ix.vvvv(e, f, v[P[0]], v[P[1]])] * at(x, o);
        }
    double lo = 0.0;
    for (int n = 0; n < d.no; ++n)
      for (int m = 0; m < d.no; ++m)
        for (const auto& P : kPairs) {
          int y[3] = {i, j, k};
          y[P[0]] = m;
          y[P[1]] = n;
          lo += Roooo[ix.oooo(m, n, o[P[0]], o[P[1]])] * at(v, y);
        }
    double ring = 0.0;
    for (int m = 0; m < d.no; ++m)
      for (int e = 0; e < d.nv; ++e)
        for (int q = 0; q < 3; ++q)
          for (int p = 0; p < 3; ++p) {
            int x[3] = {a, b, c}, y[3] = {i, j, k};
            x[p] = e;
            y[q] = m;
            ring += Rvovo[ix.vovo(e, o[q], v[p], m)] * at(x, y);
          }
    const i64 pos = t(a, b, c, i, j, k);
    store36(R3, t, a, b, c, i, j, k, R3[pos] + s + 0.5 * lv + 0.5 * lo - ring);
  });
}

} // namespace talvero
