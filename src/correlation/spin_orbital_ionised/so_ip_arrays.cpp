// Products of ground-state amplitudes with ionised-state sectors and the
// Jacobi steps of the sectors.
#include "correlation/spin_orbital/so_stops.hpp"
#include "correlation/spin_orbital_ionised/so_ip_classes.hpp"
#include "correlation/spin_orbital_ionised/so_ip_kernels.hpp"

namespace talvero {

using namespace so_ip_detail;

// Every (i, j) pair is visited here instead of going through row_2h1p, so the product is added to
// what x2 already holds and both orders come out with opposite signs. With t(a,i) = 0.1, y1(j) =
// 0.5, t(a,j) = 0.2 and y1(i) = 0.4 the element (a,i,j) gains -0.03 x and (a,j,i) gains +0.03 x;
// at i == j the two terms cancel.
void so_ip_2h1p_add_vo_1h_product(double* x2, const double* t, const double* y1, double x,
                                  so_dims d) {
  const sectors s(d);
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int a = 0; a < d.nv; ++a)
        x2[s.x2(a, i, j)] += x * (t[s.vo(a, i)] * y1[j] - t[s.vo(a, j)] * y1[i]);
}

void so_ip_3h2p_add_vo_2h1p_product(double* x3, const double* t, const double* y2, double x,
                                    so_dims d) {
  const sectors s(d);
  // The row evaluates this only for a < b and i < j < k and overwrites the rest of the class, so
  // x3 must hold its running sum in the canonical elements. The occupied indices go round
  // cyclically, which is even, so only the exchange of a and b brings a minus. y2 is read at (k,
  // i) with k > i and therefore has to be filled and antisymmetric in both orders.
  row_3h2p(x3, d, [&](int a, int b, int i, int j, int k) {
    return x * (t[s.vo(a, k)] * y2[s.x2(b, i, j)] + t[s.vo(a, i)] * y2[s.x2(b, j, k)] +
                t[s.vo(a, j)] * y2[s.x2(b, k, i)] - t[s.vo(b, k)] * y2[s.x2(a, i, j)] -
                t[s.vo(b, i)] * y2[s.x2(a, j, k)] - t[s.vo(b, j)] * y2[s.x2(a, k, i)]);
  });
}

void so_ip_3h2p_add_vvoo_1h_product(double* x3, const double* y1, const double* w, double x,
                                    so_dims d) {
  const sectors s(d);
  // The product is antisymmetric only if w is: w is read at (k, i) as well as at (i, j), and no
  // minus sign is written out for the reordered pair.
  row_3h2p(x3, d, [&](int a, int b, int i, int j, int k) {
    return x * (w[s.vvoo(a, b, i, j)] * y1[k] + w[s.vvoo(a, b, j, k)] * y1[i] +
                w[s.vvoo(a, b, k, i)] * y1[j]);
  });
}

void so_ip_4h3p_add_vvoo_2h1p_product(double* x4, const double* w, const double* y2, double x,
                                      so_dims d) {
  const sectors s(d);
  row_4h3p(x4, d, [&](int a, int b, int c, int i, int j, int k, int l) {
    // Pair partitions by even permutations: (a, b | c), (c, a | b),
    // (b, c | a) and (i, j | k, l), (k, i | j, l), (j, k | i, l),
    // (i, l | j, k), (j, l | k, i), (k, l | i, j).
    const int v[3][3] = {{a, b, c}, {c, a, b}, {b, c, a}};
    // Since each row here and in v is an even permutation, all 3 x 6 = 18 products enter with a
    // plus. Reordering a row by a single swap would need a sign of its own.
    const int o[6][4] = {{i, j, k, l}, {k, i, j, l}, {j, k, i, l},
                         {i, l, j, k}, {j, l, k, i}, {k, l, i, j}};
    double z = 0.0;
    for (const auto& q : o)
      for (const auto& p : v) z += w[s.vvoo(p[0], p[1], q[0], q[1])] * y2[s.x2(p[2], q[2], q[3])];
    return x * z;
  });
}

void so_ip_1h_update(double* x1, const double* r1, const double* Foo, double shift, so_dims d) {
  for (int i = 0; i < d.no; ++i) {
    // The 1h diagonal of the operator is -Foo(i,i), so adding r1 / D is the Jacobi step for a
    // residual sigma - E x. With Foo(i,i) = -0.5, shift 0 and r1 = 0.01 the amplitude changes by
    // -0.02.
    const double D = Foo[i + i64(d.no) * i] + shift;
    so_check_denominator(D, "ionised states' one-hole part");
    x1[i] += r1[i] / D;
  }
}

namespace {

double foo(const double* Foo, so_dims d, int i) { return Foo[i + i64(d.no) * i]; }
double fvv(const double* Fvv, so_dims d, int a) { return Fvv[a + i64(d.nv) * a]; }

// Returning D lets the check sit inside the quotient, where it runs before the division.
double checked(double D, const char* what) {
  so_check_denominator(D, what);
  return D;
}

} // namespace

void so_ip_2h1p_update(double* x2, const double* r2, const double* Foo, const double* Fvv,
                       double shift, so_dims d) {
  const sectors s(d);
  // r2 is read only at i < j; the mirrored element of x2 is rewritten as the negative, so rounding
  // cannot make the two orders drift apart.
  row_2h1p(x2, d, [&](int a, int i, int j) {
    const double D = foo(Foo, d, i) + foo(Foo, d, j) - fvv(Fvv, d, a) + shift;
    return r2[s.x2(a, i, j)] / checked(D, "ionised states' two-hole one-particle part");
  });
}

void so_ip_3h2p_update(double* x3, const double* r3, const double* Foo, const double* Fvv,
                       double shift, so_dims d) {
  const sectors s(d);
  row_3h2p(x3, d, [&](int a, int b, int i, int j, int k) {
    const double D = foo(Foo, d, i) + foo(Foo, d, j) + foo(Foo, d, k) - fvv(Fvv, d, a) -
                     fvv(Fvv, d, b) + shift;
    return r3[s.x3(a, b, i, j, k)] / checked(D, "ionised states' three-hole two-particle part");
  });
}

void so_ip_4h3p_update(double* x4, const double* r4, const double* Foo, const double* Fvv,
                       double shift, so_dims d) {
  const sectors s(d);
  // One quotient per canonical element is enough because D does not depend on the order of the
  // indices within a class; its 3! x 4! = 144 stored copies then differ in sign alone.
  row_4h3p(x4, d, [&](int a, int b, int c, int i, int j, int k, int l) {
    const double D = foo(Foo, d, i) + foo(Foo, d, j) + foo(Foo, d, k) + foo(Foo, d, l) -
                     fvv(Fvv, d, a) - fvv(Fvv, d, b) - fvv(Fvv, d, c) + shift;
    return r4[s.x4(a, b, c, i, j, k, l)] / checked(D, "ionised states' four-hole three-particle part");
  });
}

} // namespace talvero
