// Products of a singles-and-doubles weight set with a singles-and-doubles
// amplitude set through the doubles array alone or through the Fock and the
// oooo, vovo and vvvv blocks: the two routes of the test products of the
// second CCSD arrangement.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

} // namespace

// Adds to R1 the terms that hold D, S2 and W once each, and to R2 those that hold S1, S2 and W
// once each, through contracted arrays that keep the loop nests to five indices. A null R1 or R2
// skips that half, so D matters just for R1 and S1 just for R2. Both outputs are accumulated, so
// their starting values come from the caller. They must not overlap S1, S2 or W, which are still
// read after the first results are written.
void so_sd_products_vvoo(double* R1, double* R2, const double* S1, const double* D,
                         const double* S2, const double* W, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  // Both halves share this scratch. Each half assigns its elements before reading them, so no
  // value passes from the R1 half to the R2 half and the initial contents do not matter.
  MemDoubles G(d.oo()), H(d.vo()), K(d.vv());
  if (R1) {
    // G(k,i) takes its first index from D and its second from W, and it is not symmetric when D
    // and W differ, so the order has to match the use below. The full sum over c and e meets an
    // antisymmetric pair twice, which the 0.5 at the point of use takes back.
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k) {
        double s = 0.0;
        for (int l = 0; l < no; ++l)
          for (int e = 0; e < nv; ++e)
            for (int c = 0; c < nv; ++c) s += D[ix.vvoo(c, e, k, l)] * W[ix.vvoo(c, e, i, l)];
        G[ix.oo(k, i)] = s;
      }
    for (int a = 0; a < nv; ++a)
      for (int c = 0; c < nv; ++c) {
        double s = 0.0;
        for (int l = 0; l < no; ++l)
          for (int k = 0; k < no; ++k)
            for (int e = 0; e < nv; ++e) s += D[ix.vvoo(c, e, k, l)] * W[ix.vvoo(a, e, k, l)];
        K[ix.vv(c, a)] = s;
      }
    // H(c,k) closes one particle-hole pair of D with S2 and leaves the other open for W. Such a
    // sum repeats no pair, so it enters R1 with no fraction.
    for (int k = 0; k < no; ++k)
      for (int c = 0; c < nv; ++c) {
        double s = 0.0;
        for (int l = 0; l < no; ++l)
          for (int e = 0; e < nv; ++e) s += D[ix.vvoo(c, e, k, l)] * S2[ix.vo(e, l)];
        H[ix.vo(c, k)] = s;
      }
    // The trace of K is the full contraction of D with W. If D(0,1,0,1) = d and W(0,1,0,1) = w are
    // the sole independent elements of antisymmetric arrays, the four signed copies give t = 4dw,
    // and the factor 0.25 below restores dw.
    double t = 0.0;
    for (int c = 0; c < nv; ++c) t += K[ix.vv(c, c)];
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double s = 0.25 * S2[ix.vo(a, i)] * t;
        for (int k = 0; k < no; ++k) s -= 0.5 * S2[ix.vo(a, k)] * G[ix.oo(k, i)];
        for (int c = 0; c < nv; ++c) s -= 0.5 * S2[ix.vo(c, i)] * K[ix.vv(c, a)];
        for (int k = 0; k < no; ++k)
          for (int c = 0; c < nv; ++c) s += H[ix.vo(c, k)] * W[ix.vvoo(a, c, i, k)];
        R1[ix.vo(a, i)] += s;
      }
  }
  if (R2) {
    // H, G and K are refilled with S1 in the place that D had above: H closes W with S1, while G
    // and K join S1 to S2 over a particle and over a hole.
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double s = 0.0;
        for (int k = 0; k < no; ++k)
          for (int c = 0; c < nv; ++c) s += W[ix.vvoo(a, c, i, k)] * S1[ix.vo(c, k)];
        H[ix.vo(a, i)] = s;
      }
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k) {
        double s = 0.0;
        for (int c = 0; c < nv; ++c) s += S1[ix.vo(c, k)] * S2[ix.vo(c, i)];
        G[ix.oo(k, i)] = s;
      }
    for (int a = 0; a < nv; ++a)
      for (int c = 0; c < nv; ++c) {
        double s = 0.0;
        for (int k = 0; k < no; ++k) s += S1[ix.vo(c, k)] * S2[ix.vo(a, k)];
        K[ix.vv(c, a)] = s;
      }
    // The trace of G is the plain dot product of S1 and S2. Singles have no repeated pairs, so u
    // multiplies W without a fraction, unlike t above.
    double u = 0.0;
    for (int k = 0; k < no; ++k) u += G[ix.oo(k, k)];
    auto s2 = [&](int a, int i) { return S2[ix.vo(a, i)]; };
    auto h = [&](int a, int i) { return H[ix.vo(a, i)]; };
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            // The four signed products make the S2 and H part change sign when a and b or i and j
            // are exchanged. For a = b the first two terms cancel, and so do the last two.
            double s = s2(a, i) * h(b, j) - s2(b, i) * h(a, j) - s2(a, j) * h(b, i) +
                       s2(b, j) * h(a, i) + u * W[ix.vvoo(a, b, i, j)];
            // In G and K the first index belongs to S1 and the second to S2. The summed index
            // therefore goes into the slot of W that it replaces, and the free index of the result
            // sits on S2.
            for (int k = 0; k < no; ++k)
              s -= G[ix.oo(k, i)] * W[ix.vvoo(a, b, k, j)] + G[ix.oo(k, j)] * W[ix.vvoo(a, b, i, k)];
            for (int c = 0; c < nv; ++c)
              s -= K[ix.vv(c, a)] * W[ix.vvoo(c, b, i, j)] + K[ix.vv(c, b)] * W[ix.vvoo(a, c, i, j)];
            R2[ix.vvoo(a, b, i, j)] += s;
          }
  }
}

// First applies the Fock and four-index blocks to T1 and T2, then contracts amplitudes, images and
// dressed blocks with the weights, and last assembles the outputs. S1 receives terms linear in Z2
// and S2 terms linear in Z1; each term also has one factor of T1 and one of T2. Both outputs are
// accumulated, and neither may overlap T1 or T2, which are read during assembly.
void so_sd_products_all_blocks(double* S1, double* S2, const double* Z1, const double* Z2,
                               const double* T1, const double* T2, const double* Foo,
                               const double* Fvv, const double* Roooo, const double* Rvovo,
                               const double* Rvvvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  const i64 K = d.vo(), M = d.vvoo();
  // The stages below assign these arrays in full before they are read, so the order of the stages
  // matters but the initial contents do not. Xvovo is allocated with the vvoo size because both
  // layouts hold the same number of elements: 36 for no = 2 and nv = 3.
  MemDoubles h1(K), g1(K), g2(K), g3(K), svo(K), Yoo(d.oo()), Zoo(d.oo()), Uoo(d.oo()),
      Voo(d.oo()), Yvv(d.vv()), Zvv(d.vv()), Uvv(d.vv()), Vvv(d.vv()), Wvooo(d.vooo()),
      Mvooo(d.vooo()), Kvooo(d.vooo()), Wvvvo(d.vvvo()), Xoooo(d.oooo()), Noooo(d.oooo()),
      h2(M), Xvovo(M), Yvvoo(M);
  auto t1 = [&](int a, int i) { return T1[ix.vo(a, i)]; };
  auto z1 = [&](int a, int i) { return Z1[ix.vo(a, i)]; };
  auto t2 = [&](int a, int b, int i, int j) { return T2[ix.vvoo(a, b, i, j)]; };
  auto z2 = [&](int a, int b, int i, int j) { return Z2[ix.vvoo(a, b, i, j)]; };
  auto vovo = [&](int a, int i, int b, int j) { return Rvovo[ix.vovo(a, i, b, j)]; };
  auto H2 = [&](int a, int b, int i, int j) { return h2[ix.vvoo(a, b, i, j)]; };
  auto wvvvo = [&](int a, int b, int c, int i) { return Wvvvo[ix.vvvo(a, b, c, i)]; };
  auto wvooo = [&](int a, int k, int i, int j) { return Wvooo[ix.vooo(a, k, i, j)]; };
  auto kvooo = [&](int a, int k, int i, int j) { return Kvooo[ix.vooo(a, k, i, j)]; };
  auto xvovo = [&](int a, int k, int c, int i) { return Xvovo[ix.vovo(a, k, c, i)]; };

  // h1 and h2: the Hamiltonian blocks applied to the amplitudes.
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      // A null Fvv or Foo drops its terms, here and in h2. The four-index blocks have no such test
      // and must be supplied.
      if (Fvv)
        for (int c = 0; c < nv; ++c) s += Fvv[ix.vv(a, c)] * t1(c, i);
      if (Foo)
        for (int k = 0; k < no; ++k) s -= Foo[ix.oo(i, k)] * t1(a, k);
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s -= vovo(a, k, c, i) * t1(c, k);
      h1[ix.vo(a, i)] = s;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          if (Fvv)
            for (int e = 0; e < nv; ++e)
              s += Fvv[ix.vv(a, e)] * t2(e, b, i, j) + Fvv[ix.vv(b, e)] * t2(a, e, i, j);
          if (Foo)
            for (int m = 0; m < no; ++m)
              s -= Foo[ix.oo(i, m)] * t2(a, b, m, j) + Foo[ix.oo(j, m)] * t2(a, b, i, m);
          // The sums over m,n and e,f run over full ranges, so an antisymmetric pair is counted
          // twice; the 0.5 in both ladder terms corrects for that.
          for (int n = 0; n < no; ++n)
            for (int m = 0; m < no; ++m) s += 0.5 * Roooo[ix.oooo(i, j, m, n)] * t2(a, b, m, n);
          for (int f = 0; f < nv; ++f)
            for (int e = 0; e < nv; ++e) s += 0.5 * Rvvvv[ix.vvvv(a, b, e, f)] * t2(e, f, i, j);
          // The four ring terms are one term with i and j, a and b, or both exchanged. Some signs
          // look reversed because t2(e,a,i,m) stands for -t2(a,e,i,m); changing an index order
          // here means changing the sign with it.
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e)
              s += vovo(e, j, b, m) * t2(e, a, i, m) + vovo(e, i, b, m) * t2(e, a, m, j) -
                   vovo(e, i, a, m) * t2(e, b, m, j) - vovo(e, j, a, m) * t2(e, b, i, m);
          h2[ix.vvoo(a, b, i, j)] = s;
        }
  // Products of the amplitudes with the weights.
  double sigma1 = 0.0, tau = 0.0, sigma2 = 0.0, sigma3 = 0.0;
  // Yvvoo leaves one particle-hole pair open on T2 (a,i) and one on Z2 (b,j), so its two halves
  // are not interchangeable. The scalars sigma1 and tau are unscaled full contractions and take
  // their 0.25 in the singles output.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e) s += t2(a, e, i, m) * z2(b, e, j, m);
          Yvvoo[ix.vvoo(a, b, i, j)] = s;
          sigma1 += t2(a, b, i, j) * z2(a, b, i, j);
          tau += H2(a, b, i, j) * z2(a, b, i, j);
        }
  // Yoo and Zoo carry the amplitude index first and the weight index second, while Uoo has Z1
  // first and T1 second. The vv arrays below follow the same convention, and the output loops
  // depend on it.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double y = 0.0, z = 0.0, u = 0.0;
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e)
          for (int c = 0; c < nv; ++c) {
            y += t2(c, e, i, m) * z2(c, e, j, m);
            z += H2(c, e, i, m) * z2(c, e, j, m);
          }
      for (int c = 0; c < nv; ++c) u += z1(c, i) * t1(c, j);
      Yoo[ix.oo(i, j)] = y;
      Zoo[ix.oo(i, j)] = z;
      Uoo[ix.oo(i, j)] = u;
    }
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double y = 0.0, z = 0.0, u = 0.0;
      for (int n = 0; n < no; ++n)
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e) {
            y += t2(a, e, m, n) * z2(b, e, m, n);
            z += H2(a, e, m, n) * z2(b, e, m, n);
          }
      for (int m = 0; m < no; ++m) u += z1(a, m) * t1(b, m);
      Yvv[ix.vv(a, b)] = y;
      Zvv[ix.vv(a, b)] = z;
      Uvv[ix.vv(a, b)] = u;
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double p = 0.0, q = 0.0, r = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) {
          p += t2(a, c, i, k) * z1(c, k);
          q += z2(a, c, i, k) * t1(c, k);
          r += H2(a, c, i, k) * z1(c, k);
        }
      g1[ix.vo(a, i)] = p;
      g2[ix.vo(a, i)] = q;
      g3[ix.vo(a, i)] = r;
      sigma2 += z1(a, i) * t1(a, i);
      sigma3 += h1[ix.vo(a, i)] * z1(a, i);
    }
  // The vvvv, vovo and oooo blocks dressed with T1.
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int f = 0; f < nv; ++f) s += Rvvvv[ix.vvvv(a, b, c, f)] * t1(f, i);
          // The explicit exchange of a and b keeps Wvvvo antisymmetric in its first two indices
          // when Rvvvv is. The 0.5 and 0.25 factors on sums over that pair rely on this.
          for (int m = 0; m < no; ++m)
            s += t1(a, m) * vovo(b, m, c, i) - t1(b, m) * vovo(a, m, c, i);
          Wvvvo[ix.vvvo(a, b, c, i)] = s;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m) s += t1(a, m) * Roooo[ix.oooo(m, k, i, j)];
          // Here the exchange is in i and j, so Wvooo is antisymmetric in its last two indices
          // when Roooo is.
          for (int e = 0; e < nv; ++e)
            s += vovo(a, k, e, i) * t1(e, j) - vovo(a, k, e, j) * t1(e, i);
          Wvooo[ix.vooo(a, k, i, j)] = s;
        }
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += z1(e, k) * wvvvo(a, e, c, i);
          Xvovo[ix.vovo(a, k, c, i)] = s;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += z1(e, l) * wvooo(e, k, i, j);
          Xoooo[ix.oooo(l, k, i, j)] = s;
        }
  // Voo needs the finished Xoooo. Closing its first and last indices contracts Z1 with Wvooo over
  // both a particle and a hole; Vvv below closes Xvovo in the same way, with a minus sign.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double s = 0.0;
      for (int c = 0; c < nv; ++c) s += h1[ix.vo(c, i)] * z1(c, j);
      for (int k = 0; k < no; ++k) s += Xoooo[ix.oooo(k, j, i, k)];
      Voo[ix.oo(i, j)] = s;
    }
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int m = 0; m < no; ++m) s += h1[ix.vo(a, m)] * z1(b, m) - xvovo(a, m, b, m);
      Vvv[ix.vv(a, b)] = s;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          // Mvooo sums over the pair e,f and is later summed over the pair l,k with T2. Both are
          // counted twice, so the 0.25 stored here covers the two together. Kvooo sums over a
          // single particle and needs no factor.
          double s = 0.0, u = 0.0;
          for (int f = 0; f < nv; ++f)
            for (int e = 0; e < nv; ++e) s += wvvvo(e, f, a, k) * z2(e, f, i, j);
          for (int e = 0; e < nv; ++e) u += z1(e, k) * t2(a, e, i, j);
          Mvooo[ix.vooo(a, k, i, j)] = 0.25 * s;
          Kvooo[ix.vooo(a, k, i, j)] = u;
        }
  // svo gathers the parts of the singles output that share a final contraction with T2, so h1,
  // Wvvvo and Wvooo must be complete before this loop.
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s += z2(a, c, i, k) * h1[ix.vo(c, k)];
      for (int k = 0; k < no; ++k)
        for (int f = 0; f < nv; ++f)
          for (int e = 0; e < nv; ++e) s += 0.5 * z2(e, f, i, k) * wvvvo(e, f, a, k);
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int e = 0; e < nv; ++e) s += 0.5 * z2(e, a, l, k) * wvooo(e, i, l, k);
      svo[ix.vo(a, i)] = s;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) {
          double s = 0.0;
          for (int f = 0; f < nv; ++f)
            for (int e = 0; e < nv; ++e) s += t2(e, f, k, l) * z2(e, f, i, j);
          Noooo[ix.oooo(k, l, i, j)] = s;
        }

  // Singles output.
  auto H1 = [&](int a, int i) { return h1[ix.vo(a, i)]; };
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.25 * sigma1 * H1(a, i) + 0.25 * tau * t1(a, i);
      for (int k = 0; k < no; ++k)
        s -= 0.5 * H1(a, k) * Yoo[ix.oo(i, k)] + 0.5 * Zoo[ix.oo(i, k)] * t1(a, k);
      for (int c = 0; c < nv; ++c)
        s -= 0.5 * H1(c, i) * Yvv[ix.vv(a, c)] + 0.5 * Zvv[ix.vv(a, c)] * t1(c, i);
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c)
          s += g2[ix.vo(c, k)] * H2(a, c, i, k) + t2(a, c, i, k) * svo[ix.vo(c, k)];
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l) {
          for (int e = 0; e < nv; ++e)
            s += t2(a, e, l, k) * Mvooo[ix.vooo(e, i, l, k)] +
                 Yvvoo[ix.vvoo(a, e, l, k)] * wvooo(e, l, k, i);
          // This term has no e index and has to stay outside the e loop, or it would be added nv
          // times.
          s += 0.5 * Yoo[ix.oo(k, l)] * wvooo(a, k, i, l);
        }
      for (int e = 0; e < nv; ++e)
        for (int c = 0; c < nv; ++c) s -= 0.5 * wvvvo(a, e, c, i) * Yvv[ix.vv(c, e)];
      for (int k = 0; k < no; ++k)
        for (int e = 0; e < nv; ++e)
          for (int c = 0; c < nv; ++c) s += Yvvoo[ix.vvoo(c, e, i, k)] * wvvvo(a, e, c, k);
      // Noooo already sums over e,f, and m,l is a second pair counted twice, hence 0.25.
      for (int l = 0; l < no; ++l)
        for (int m = 0; m < no; ++m)
          for (int k = 0; k < no; ++k)
            s += 0.25 * Noooo[ix.oooo(k, i, m, l)] * wvooo(a, k, m, l);
      S1[ix.vo(a, i)] += s;
    }

  // Doubles output, every element as written.
  auto G1 = [&](int a, int i) { return g1[ix.vo(a, i)]; };
  auto G3 = [&](int a, int i) { return g3[ix.vo(a, i)]; };
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = t1(a, i) * G3(b, j) + t1(b, j) * G3(a, i) - G3(a, j) * t1(b, i) -
                     G3(b, i) * t1(a, j);
          s += G1(a, i) * H1(b, j) + G1(b, j) * H1(a, i) - H1(b, i) * G1(a, j) -
               H1(a, j) * G1(b, i);
          s += sigma3 * t2(a, b, i, j) + sigma2 * H2(a, b, i, j);
          // T2 and H2 appear with exchanged indices to absorb a sign: Uoo(m,j) H2(a,b,m,i) equals
          // -Uoo(m,j) H2(a,b,i,m). This holds for antisymmetric doubles.
          for (int m = 0; m < no; ++m)
            s += Uoo[ix.oo(m, j)] * H2(a, b, m, i) + Uoo[ix.oo(m, i)] * H2(a, b, j, m) +
                 t2(a, b, m, i) * Voo[ix.oo(j, m)] + t2(a, b, j, m) * Voo[ix.oo(i, m)] +
                 G1(b, m) * wvooo(a, m, i, j) - G1(a, m) * wvooo(b, m, i, j);
          for (int e = 0; e < nv; ++e)
            s += Uvv[ix.vv(e, a)] * H2(b, e, i, j) + Uvv[ix.vv(e, b)] * H2(a, e, j, i) +
                 t2(e, a, i, j) * Vvv[ix.vv(b, e)] + t2(b, e, i, j) * Vvv[ix.vv(a, e)] +
                 G1(e, i) * wvvvo(a, b, e, j) - G1(e, j) * wvvvo(a, b, e, i);
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e)
              s += t2(a, e, m, i) * xvovo(b, m, e, j) + t2(e, b, m, i) * xvovo(a, m, e, j) +
                   t2(a, e, j, m) * xvovo(b, m, e, i) + t2(e, b, j, m) * xvovo(a, m, e, i) -
                   wvvvo(a, b, e, m) * kvooo(e, m, i, j);
          // The last term sums over full m and n without a 0.5. In Xoooo(n,m,i,j) n comes from Z1
          // and m from Wvooo, so exchanging them gives a different element and not a repeated one.
          for (int n = 0; n < no; ++n)
            for (int m = 0; m < no; ++m)
              s += kvooo(b, n, m, i) * wvooo(a, m, j, n) + kvooo(b, n, j, m) * wvooo(a, m, i, n) -
                   wvooo(b, m, i, n) * kvooo(a, n, j, m) - wvooo(b, m, j, n) * kvooo(a, n, m, i) +
                   t2(a, b, m, n) * Xoooo[ix.oooo(n, m, i, j)];
          S2[ix.vvoo(a, b, i, j)] += s;
        }
}

} // namespace talvero
