// The sigma blocks of the ionised-state methods over stored sectors: every
// contribution is summed directly from the stored elements, once per class.
#include "correlation/spin_orbital_ionised/so_ip_classes.hpp"
#include "correlation/spin_orbital_ionised/so_ip_kernels.hpp"

namespace talvero {

using namespace so_ip_detail;

// Walks the lower triangle row by row and reads only Foo(j, i) with j <= i, so the packed result
// stands for the whole matrix only when Foo is symmetric. Foo has its first index fastest: with no
// = 3, the pair i = 2, j = 1 reads Foo[7] and lands at 2 * 3 / 2 + 1 = 4. The output holds no (no
// + 1) / 2 doubles and is overwritten, unlike the sigma blocks below, which add.
void so_ip_packed_minus_foo(double* packed, const double* Foo, so_dims d) {
  const int no = d.no;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j <= i; ++j) packed[i64(i) * (i + 1) / 2 + j] = -Foo[j + i64(no) * i];
}

// ---- 1h row -----------------------------------------------------------------

void so_ip_sigma_1h_from_1h(double* s1, const double* c1, const double* Foo, so_dims d) {
  const int no = d.no;
  // Adds into s1 like the other 1h blocks, so the caller clears s1 once before the first of them.
  // The sign is minus because the hole's diagonal energy is -Foo(i, i).
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) s1[i] -= Foo[i + i64(no) * j] * c1[j];
}

// Transpose of so_ip_sigma_2h1p_from_1h under the metric that gives 2h1p elements the weight 1/2.
// A change of sign, factor or index order in one block has to be mirrored in the other, or the
// matrix loses its symmetry.
void so_ip_sigma_1h_from_2h1p(double* s1, const double* c2, const double* Fvo,
                              const double* Rvooo, so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  for (int i = 0; i < no; ++i) {
    double f = 0.0, r = 0.0;
    // Hole i stays fixed in the first occupied slot, so each j names a different class and the
    // Fock sum takes no factor.
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a) f += Fvo[x.vo(a, j)] * c2[x.x2(a, i, j)];
    // Here both holes are summed without restriction. The pairs (j, k) = (0, 1) and (1, 0) give
    // the same product, as integral and vector both change sign, and the 0.5 below counts the pair
    // once.
    for (int k = 0; k < no; ++k)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a) r += Rvooo[x.vooo(a, i, j, k)] * c2[x.x2(a, j, k)];
    s1[i] -= f;
    s1[i] -= 0.5 * r;
  }
}

void so_ip_sigma_1h_from_3h2p(double* s1, const double* c3, const double* Rvvoo, so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  for (int i = 0; i < no; ++i) {
    double z = 0.0;
    // Virtual and occupied pairs both run over their two orders, so every class appears 2 * 2 = 4
    // times with equal value, hence the 0.25. k and j stand in the same order in both factors;
    // reversing them in one alone would flip the sign.
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) z += c3[x.x3(a, b, i, k, j)] * Rvvoo[x.vvoo(a, b, k, j)];
    s1[i] += 0.25 * z;
  }
}

// ---- 2h1p row ---------------------------------------------------------------

void so_ip_sigma_2h1p_from_1h(double* s2, const double* c1, const double* Fvo,
                              const double* Rvooo, so_dims d) {
  const sectors x(d);
  const int no = d.no;
  // The lambda returns the contribution to one element, and row_2h1p does the storing, including
  // the copies of the class. The expression must therefore be antisymmetric in i and j by itself.
  // All row lambdas read the input sector while the output is being written, so the two arrays
  // must not overlap.
  row_2h1p(s2, d, [&](int a, int i, int j) {
    // Exchanging i and j turns this difference into its negative, which the copies of the class
    // rely on.
    double z = c1[j] * Fvo[x.vo(a, i)] - c1[i] * Fvo[x.vo(a, j)];
    for (int l = 0; l < no; ++l) z -= Rvooo[x.vooo(a, l, i, j)] * c1[l];
    return z;
  });
}

void so_ip_sigma_2h1p_from_2h1p(double* s2, const double* c2, const double* Foo,
                                const double* Fvv, const double* Roooo, const double* Rvovo,
                                so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  row_2h1p(s2, d, [&](int a, int i, int j) {
    // One-body part: the diagonal element is Fvv(a, a) - Foo(i, i) - Foo(j, j), the negative of
    // the unshifted denominator in so_ip_2h1p_update.
    double one = 0.0;
    for (int b = 0; b < nv; ++b) one += Fvv[x.vv(a, b)] * c2[x.x2(b, i, j)];
    for (int l = 0; l < no; ++l)
      one -= Foo[x.oo(i, l)] * c2[x.x2(a, l, j)] + Foo[x.oo(j, l)] * c2[x.x2(a, i, l)];
    // The summed hole l takes the slot of the hole it replaces, i in the first term and j in the
    // second, so neither term needs an extra sign. One hole and one virtual are summed, with no
    // pair to count twice, so the ring has no factor.
    double ring = 0.0;
    for (int l = 0; l < no; ++l)
      for (int b = 0; b < nv; ++b)
        ring += Rvovo[x.vovo(b, i, a, l)] * c2[x.x2(b, l, j)] +
                Rvovo[x.vovo(b, j, a, l)] * c2[x.x2(b, i, l)];
    // Both holes are replaced by the ordered pair (m, l), which meets each class twice; the return
    // line halves it.
    double ladder = 0.0;
    for (int l = 0; l < no; ++l)
      for (int m = 0; m < no; ++m) ladder += Roooo[x.oooo(m, l, i, j)] * c2[x.x2(a, m, l)];
    return one - ring + 0.5 * ladder;
  });
}

void so_ip_sigma_2h1p_from_3h2p(double* s2, const double* c3, const double* Fvo,
                                const double* Rvooo, const double* Rvvvo, so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  row_2h1p(s2, d, [&](int a, int i, int j) {
    double f = 0.0;
    for (int l = 0; l < no; ++l)
      for (int b = 0; b < nv; ++b) f += Fvo[x.vo(b, l)] * c3[x.x3(a, b, i, j, l)];
    // v replaces virtual a by the pair (c, b), o replaces hole j or i by a pair of holes. Both sum
    // ordered pairs and share the 0.5 below. In o the integral carries (l, m) while the vector
    // carries m before l; that reversal holds a sign, which is why o enters with plus and v with
    // minus.
    double v = 0.0, o = 0.0;
    for (int l = 0; l < no; ++l)
      for (int b = 0; b < nv; ++b)
        for (int c = 0; c < nv; ++c) v += Rvvvo[x.vvvo(c, b, a, l)] * c3[x.x3(c, b, i, j, l)];
    for (int l = 0; l < no; ++l)
      for (int m = 0; m < no; ++m)
        for (int b = 0; b < nv; ++b)
          o += c3[x.x3(a, b, i, m, l)] * Rvooo[x.vooo(b, j, l, m)] +
               Rvooo[x.vooo(b, i, l, m)] * c3[x.x3(a, b, m, j, l)];
    return -f + 0.5 * (o - v);
  });
}

void so_ip_sigma_2h1p_from_4h3p(double* s2, const double* c4, const double* Rvvoo, so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  row_2h1p(s2, d, [&](int a, int i, int j) {
    // As in the 1h row from 3h2p, two unrestricted pairs, (c, b) and (m, l), meet each class four
    // times. The fixed indices a, i, j keep the leading slots of c4, and the summed ones follow in
    // the integral's order.
    double z = 0.0;
    for (int l = 0; l < no; ++l)
      for (int m = 0; m < no; ++m)
        for (int b = 0; b < nv; ++b)
          for (int c = 0; c < nv; ++c)
            z += c4[x.x4(a, c, b, i, j, m, l)] * Rvvoo[x.vvoo(c, b, m, l)];
    return 0.25 * z;
  });
}

// ---- 3h2p row ---------------------------------------------------------------

void so_ip_sigma_3h2p_from_1h(double* s3, const double* c1, const double* Rvvoo, so_dims d) {
  const sectors x(d);
  row_3h2p(s3, d, [&](int a, int b, int i, int j, int k) {
    // One term for each hole that c1 can supply. The orders (i,j,k), (j,k,i) and (k,i,j) are
    // cyclic, hence even, so all three enter with plus; writing the second integral with (i, k)
    // instead of (k, i) would flip its sign.
    return c1[i] * Rvvoo[x.vvoo(a, b, j, k)] + c1[j] * Rvvoo[x.vvoo(a, b, k, i)] +
           c1[k] * Rvvoo[x.vvoo(a, b, i, j)];
  });
}

void so_ip_sigma_3h2p_from_2h1p(double* s3, const double* c2, const double* Fvo,
                                const double* Rvooo, const double* Rvvvo, so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  row_3h2p(s3, d, [&](int a, int b, int i, int j, int k) {
    // Each row puts one hole first and leaves the other two as a pair. All three are even
    // permutations, so the loops below need no sign for the occupied indices and only exchange a
    // and b with a minus.
    const int cyc[3][3] = {{i, j, k}, {j, k, i}, {k, i, j}};
    double z = 0.0;
    for (const auto& q : cyc)
      z += Fvo[x.vo(a, q[0])] * c2[x.x2(b, q[1], q[2])] -
           Fvo[x.vo(b, q[0])] * c2[x.x2(a, q[1], q[2])];
    // The integral is read as (b, a), which absorbs the minus sign that the 4h3p row writes out
    // for its Rvvvo term in the order (v[0], v[1]). Only e is summed, so no 0.5 appears.
    for (int e = 0; e < nv; ++e)
      for (const auto& q : cyc) z += Rvvvo[x.vvvo(b, a, e, q[0])] * c2[x.x2(e, q[1], q[2])];
    // Hole m sits in the first occupied slot of c2 and q[0] in the second. The bracket is the a, b
    // antisymmetriser, so the whole difference is subtracted.
    for (int m = 0; m < no; ++m)
      for (const auto& q : cyc)
        z -= Rvooo[x.vooo(a, m, q[1], q[2])] * c2[x.x2(b, m, q[0])] -
             Rvooo[x.vooo(b, m, q[1], q[2])] * c2[x.x2(a, m, q[0])];
    return z;
  });
}

void so_ip_sigma_3h2p_from_3h2p(double* s3, const double* c3, const double* Foo,
                                const double* Fvv, const double* Roooo, const double* Rvovo,
                                const double* Rvvvv, so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  row_3h2p(s3, d, [&](int a, int b, int i, int j, int k) {
    double one = 0.0;
    for (int e = 0; e < nv; ++e)
      one += Fvv[x.vv(e, b)] * c3[x.x3(a, e, i, j, k)] + Fvv[x.vv(e, a)] * c3[x.x3(e, b, i, j, k)];
    for (int m = 0; m < no; ++m)
      one -= Foo[x.oo(m, i)] * c3[x.x3(a, b, m, j, k)] + Foo[x.oo(m, j)] * c3[x.x3(a, b, i, m, k)] +
             Foo[x.oo(m, k)] * c3[x.x3(a, b, i, j, m)];
    // The only virtual pair is (a, b); it is replaced by all ordered (e, f), halved on return.
    // Where e equals f the stored element is zero, so no case needs skipping, but c3 must be
    // complete, zeros and copies included.
    double vl = 0.0;
    for (int f = 0; f < nv; ++f)
      for (int e = 0; e < nv; ++e) vl += Rvvvv[x.vvvv(e, f, a, b)] * c3[x.x3(e, f, i, j, k)];
    // Six terms, one for each of the three holes with each of the two virtuals; m and e go into
    // the slots they replace.
    double ring = 0.0;
    for (int m = 0; m < no; ++m)
      for (int e = 0; e < nv; ++e)
        ring += Rvovo[x.vovo(e, i, a, m)] * c3[x.x3(e, b, m, j, k)] +
                Rvovo[x.vovo(e, i, b, m)] * c3[x.x3(a, e, m, j, k)] +
                Rvovo[x.vovo(e, j, a, m)] * c3[x.x3(e, b, i, m, k)] +
                Rvovo[x.vovo(e, j, b, m)] * c3[x.x3(a, e, i, m, k)] +
                Rvovo[x.vovo(e, k, a, m)] * c3[x.x3(e, b, i, j, m)] +
                Rvovo[x.vovo(e, k, b, m)] * c3[x.x3(a, e, i, j, m)];
    // The three hole pairs are (i, j), (j, k) and (i, k). For the last, m and n go to the first
    // and third slots around j, so the order matches the integral without a sign.
    double ol = 0.0;
    for (int n = 0; n < no; ++n)
      for (int m = 0; m < no; ++m)
        ol += Roooo[x.oooo(m, n, i, j)] * c3[x.x3(a, b, m, n, k)] +
              Roooo[x.oooo(m, n, j, k)] * c3[x.x3(a, b, i, m, n)] +
              Roooo[x.oooo(m, n, i, k)] * c3[x.x3(a, b, m, j, n)];
    return one + 0.5 * vl - ring + 0.5 * ol;
  });
}

void so_ip_sigma_3h2p_from_4h3p(double* s3, const double* c4, const double* Fvo,
                                const double* Rvooo, const double* Rvvvo, so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  row_3h2p(s3, d, [&](int a, int b, int i, int j, int k) {
    double f = 0.0;
    for (int m = 0; m < no; ++m)
      for (int e = 0; e < nv; ++e) f += Fvo[x.vo(e, m)] * c4[x.x4(a, b, e, i, j, k, m)];
    // Each term of v puts g in the slot of the virtual it replaces and e in the third; each term
    // of o puts n in the slot of the replaced hole and m last. As in the 2h1p row from 3h2p, o has
    // the integral's (m, n) reversed in the vector, which gives it the opposite sign to v.
    double v = 0.0, o = 0.0;
    for (int m = 0; m < no; ++m)
      for (int e = 0; e < nv; ++e)
        for (int g = 0; g < nv; ++g)
          v += Rvvvo[x.vvvo(g, e, a, m)] * c4[x.x4(g, b, e, i, j, k, m)] +
               Rvvvo[x.vvvo(g, e, b, m)] * c4[x.x4(a, g, e, i, j, k, m)];
    for (int m = 0; m < no; ++m)
      for (int n = 0; n < no; ++n)
        for (int e = 0; e < nv; ++e)
          o += Rvooo[x.vooo(e, i, m, n)] * c4[x.x4(a, b, e, n, j, k, m)] +
               Rvooo[x.vooo(e, j, m, n)] * c4[x.x4(a, b, e, i, n, k, m)] +
               Rvooo[x.vooo(e, k, m, n)] * c4[x.x4(a, b, e, i, j, n, m)];
    return -f + 0.5 * (o - v);
  });
}

// ---- 4h3p row ---------------------------------------------------------------

namespace {

// The orderings of the output indices: one virtual then the other two, two
// then the third; one occupied then the other three, two then the other two
// (all even permutations).
struct orderings {
  // v1 leads with each virtual in turn, v2 with each pair; o4 leads with each hole in turn, o6
  // with each of the six pairs.
  int v1[3][3], v2[3][3], o4[4][4], o6[6][4];
  // The order of the trailing indices matters as much as the leading ones. The row led by j is (j,
  // i, l, k), two exchanges away from (i, j, k, l); (j, i, k, l) would be one exchange, an odd
  // order, and its terms would need a minus that the loops do not apply.
  orderings(int a, int b, int c, int i, int j, int k, int l)
      : v1{{a, b, c}, {b, c, a}, {c, a, b}}, v2{{a, b, c}, {c, a, b}, {b, c, a}},
        o4{{i, j, k, l}, {j, i, l, k}, {k, i, j, l}, {l, j, i, k}},
        o6{{i, j, k, l}, {k, i, j, l}, {j, k, i, l}, {i, l, j, k}, {j, l, k, i}, {k, l, i, j}} {}
};

} // namespace

void so_ip_sigma_4h3p_from_2h1p(double* s4, const double* c2, const double* Rvvoo, so_dims d) {
  const sectors x(d);
  row_4h3p(s4, d, [&](int a, int b, int c, int i, int j, int k, int l) {
    const orderings q(a, b, c, i, j, k, l);
    double z = 0.0;
    // 6 hole pairs times 3 virtual pairs give 18 terms, the integral taking the leading pairs and
    // c2 the rest. No factor is needed, as every partition occurs once.
    for (const auto& o : q.o6)
      for (const auto& v : q.v2)
        z += Rvvoo[x.vvoo(v[0], v[1], o[0], o[1])] * c2[x.x2(v[2], o[2], o[3])];
    return z;
  });
}

void so_ip_sigma_4h3p_from_3h2p(double* s4, const double* c3, const double* Fvo,
                                const double* Rvooo, const double* Rvvvo, so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  row_4h3p(s4, d, [&](int a, int b, int c, int i, int j, int k, int l) {
    const orderings q(a, b, c, i, j, k, l);
    double z = 0.0;
    // The table follows the integral's shape: v1 where it carries one output virtual, v2 where it
    // carries two, o4 and o6 likewise for holes. The Fvo and Rvvvo sums have 4 * 3 = 12 terms
    // each, the Rvooo sum 6 * 3 = 18.
    for (const auto& o : q.o4)
      for (const auto& v : q.v1)
        z += Fvo[x.vo(v[0], o[0])] * c3[x.x3(v[1], v[2], o[1], o[2], o[3])];
    for (int e = 0; e < nv; ++e)
      for (const auto& o : q.o4)
        for (const auto& v : q.v2)
          z -= Rvvvo[x.vvvo(v[0], v[1], e, o[0])] * c3[x.x3(e, v[2], o[1], o[2], o[3])];
    for (int m = 0; m < no; ++m)
      for (const auto& o : q.o6)
        for (const auto& v : q.v1)
          z -= Rvooo[x.vooo(v[0], m, o[0], o[1])] * c3[x.x3(v[1], v[2], m, o[2], o[3])];
    return z;
  });
}

void so_ip_sigma_4h3p_from_4h3p(double* s4, const double* c4, const double* Foo,
                                const double* Fvv, const double* Roooo, const double* Rvovo,
                                const double* Rvvvv, so_dims d) {
  const sectors x(d);
  const int no = d.no, nv = d.nv;
  row_4h3p(s4, d, [&](int a, int b, int c, int i, int j, int k, int l) {
    int v[3] = {a, b, c}, o[4] = {i, j, k, l};
    // Reads c4 at whatever v and o hold at the moment of the call. The loops below write summed
    // indices into these arrays, so each must restore its slots before the next slot or pair is
    // taken; otherwise later terms would read the wrong element.
    auto at = [&] { return c4[x.x4(v[0], v[1], v[2], o[0], o[1], o[2], o[3])]; };
    double one = 0.0;
    for (int P = 0; P < 3; ++P) {
      // The saved index serves twice: as the output index of the Fock element and as the value to
      // put back.
      const int keep = v[P];
      for (int e = 0; e < nv; ++e) {
        v[P] = e;
        one += Fvv[x.vv(e, keep)] * at();
      }
      v[P] = keep;
    }
    for (int Q = 0; Q < 4; ++Q) {
      const int keep = o[Q];
      for (int m = 0; m < no; ++m) {
        o[Q] = m;
        one -= Foo[x.oo(m, keep)] * at();
      }
      o[Q] = keep;
    }
    double vl = 0.0;
    // The pairs P < P2 are (0,1), (0,2) and (1,2). e and f run over both orders within each, so
    // the sum is halved on return.
    for (int P = 0; P < 3; ++P)
      for (int P2 = P + 1; P2 < 3; ++P2) {
        const int k1 = v[P], k2 = v[P2];
        for (int f = 0; f < nv; ++f)
          for (int e = 0; e < nv; ++e) {
            v[P] = e;
            v[P2] = f;
            vl += Rvvvv[x.vvvv(e, f, k1, k2)] * at();
          }
        v[P] = k1;
        v[P2] = k2;
      }
    double ring = 0.0;
    // 4 holes times 3 virtuals give 12 rings. Both slots are overwritten together and put back
    // only after the m and e loops, since ky and kx already hold the output indices.
    for (int Q = 0; Q < 4; ++Q)
      for (int P = 0; P < 3; ++P) {
        const int ky = o[Q], kx = v[P];
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e) {
            o[Q] = m;
            v[P] = e;
            ring += Rvovo[x.vovo(e, ky, kx, m)] * at();
          }
        o[Q] = ky;
        v[P] = kx;
      }
    double ol = 0.0;
    // Six hole pairs, each with ordered (m, n), halved on return like the virtual pairs.
    for (int Q = 0; Q < 4; ++Q)
      for (int Q2 = Q + 1; Q2 < 4; ++Q2) {
        const int k1 = o[Q], k2 = o[Q2];
        for (int n = 0; n < no; ++n)
          for (int m = 0; m < no; ++m) {
            o[Q] = m;
            o[Q2] = n;
            ol += Roooo[x.oooo(m, n, k1, k2)] * at();
          }
        o[Q] = k1;
        o[Q2] = k2;
      }
    return one + 0.5 * vl - ring + 0.5 * ol;
  });
}

} // namespace talvero
