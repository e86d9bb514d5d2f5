// The terms of the CCSD residual that carry two, three or four factors of the
// singles, written out power by power instead of folded into effective
// doubles, and the one-pass bilinear doubles residual. Plain loop nests over
// full index ranges; no symmetry of the operands is assumed.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Ix = so_index;


void zero_singles_powers(double* p, i64 n) {
  for (i64 k = 0; k < n; ++k) p[k] = 0.0;
}

} // namespace

// Adds x times the terms with one factor of A1 and one of B1. B1 is folded into Qvv, Qoo and
// sigma, and A1 carries what is left, so exchanging the two arguments changes the result in
// general. R1 is accumulated and must not overlap A1, which is read while R1 is written. Fvo is
// read without a null test.
void so_t1_residual_t1_quadratic(double* R1, const double* A1, const double* B1, const double* Fvo,
                                 const double* Rvooo, const double* Rvvvo, double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles Qoo(d.oo()), Qvv(d.vv());
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c < nv; ++c) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int e = 0; e < nv; ++e) s += Rvvvo[ix.vvvo(c, e, a, k)] * B1[ix.vo(e, k)];
      Qvv[ix.vv(c, a)] = s;
    }
  // Qoo(k,i) collects what replaces hole i by hole k: B1 closed with the Fock block over a
  // particle, and B1 closed with Rvooo over a particle and a hole. Both share the subtraction
  // below.
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      double s = 0.0;
      for (int c = 0; c < nv; ++c) s += B1[ix.vo(c, i)] * Fvo[ix.vo(c, k)];
      for (int l = 0; l < no; ++l)
        for (int c = 0; c < nv; ++c) s += B1[ix.vo(c, l)] * Rvooo[ix.vooo(c, i, l, k)];
      Qoo[ix.oo(k, i)] = s;
    }
  // B1 and Fvo use the same vo layout, so one flat loop forms their dot product.
  double sigma = 0.0;
  for (i64 p = 0; p < d.vo(); ++p) sigma += B1[p] * Fvo[p];
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = sigma * A1[ix.vo(a, i)];
      for (int c = 0; c < nv; ++c) s += A1[ix.vo(c, i)] * Qvv[ix.vv(c, a)];
      for (int k = 0; k < no; ++k) s -= Qoo[ix.oo(k, i)] * A1[ix.vo(a, k)];
      R1[ix.vo(a, i)] += x * s;
    }
}

void so_t1_residual_t1_cubic(double* R1, const double* A1, const double* B1, const double* C1,
                             const double* Rvvoo, double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles Qoo(d.oo()), q1(d.vo()), Qvv(d.vv()), h(d.vo());
  // q1(a,i) = sum_ck V(a,c,i,k) A1(c,k); h(c,l) = sum_dk V(c,d,l,k) C1(d,k).
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0, t = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) {
          s += Rvvoo[ix.vvoo(a, c, i, k)] * A1[ix.vo(c, k)];
          t += Rvvoo[ix.vvoo(a, c, i, k)] * C1[ix.vo(c, k)];
        }
      q1[ix.vo(a, i)] = s;
      h[ix.vo(a, i)] = t;
    }
  // Qoo(k,i) = sum_d h(d,k) B1(d,i); Qvv(c,a) = sum_l h(c,l) B1(a,l).
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      double s = 0.0;
      for (int e = 0; e < nv; ++e) s += h[ix.vo(e, k)] * B1[ix.vo(e, i)];
      Qoo[ix.oo(k, i)] = s;
    }
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c < nv; ++c) {
      double s = 0.0;
      for (int l = 0; l < no; ++l) s += h[ix.vo(c, l)] * B1[ix.vo(a, l)];
      Qvv[ix.vv(c, a)] = s;
    }
  // The trace of Qoo is the contraction of V with B1 and C1, and it alone is halved. sigma2
  // contracts V with A1 and C1 and keeps its full weight.
  double sigma1 = 0.0, sigma2 = 0.0;
  for (int k = 0; k < no; ++k) sigma1 += Qoo[ix.oo(k, k)];
  sigma1 *= 0.5;
  for (i64 p = 0; p < d.vo(); ++p) sigma2 += C1[p] * q1[p];
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = sigma1 * A1[ix.vo(a, i)] + sigma2 * B1[ix.vo(a, i)];
      for (int k = 0; k < no; ++k) s -= Qoo[ix.oo(k, i)] * A1[ix.vo(a, k)];
      for (int c = 0; c < nv; ++c) s -= Qvv[ix.vv(c, a)] * A1[ix.vo(c, i)];
      // Here A1 sits inside q1 and the free indices lie on B1 and C1, so neither Qoo nor Qvv can
      // supply this term and it is summed directly.
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s -= q1[ix.vo(c, k)] * B1[ix.vo(a, k)] * C1[ix.vo(c, i)];
      R1[ix.vo(a, i)] += x * s;
    }
}

// Adds x times the terms with one factor of A and one of B. B is contracted first, into p, R and
// Q, and A closes the remaining index in the final loop. Foo and Fvv are read without a null test,
// and Out must not overlap A.
void so_t2_residual_t1_quadratic(double* Out, const double* A, const double* B, const double* Foo,
                                 const double* Fvv, const double* Roooo, const double* Rvovo,
                                 const double* Rvvvv, double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles p(d.vo()), Q(d.vooo()), R(d.vvvo());
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int c = 0; c < nv; ++c) s += Fvv[ix.vv(a, c)] * B[ix.vo(c, i)];
      for (int k = 0; k < no; ++k) s -= Foo[ix.oo(i, k)] * B[ix.vo(a, k)];
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s -= Rvovo[ix.vovo(a, k, c, i)] * B[ix.vo(c, k)];
      p[ix.vo(a, i)] = s;
    }
  // R(a,b,c,i) = sum_e Rvvvv(a,b,c,e) B(e,i).
  zero_singles_powers(R.data(), d.vvvo());
  // The first three indices of Rvvvv and of R are contiguous, so a fixed e and i reduce the
  // contraction to adding be times one block of nv cubed elements. R has to be cleared first
  // because several e add into the same block, and a zero be contributes nothing and is skipped.
  for (int i = 0; i < no; ++i)
    for (int e = 0; e < nv; ++e) {
      const double be = B[ix.vo(e, i)];
      if (be == 0.0) continue;
      const double* src = Rvvvv + ix.vvvv(0, 0, 0, e);
      double* dst = R.data() + ix.vvvo(0, 0, 0, i);
      for (i64 q = 0; q < d.vv() * nv; ++q) dst[q] += be * src[q];
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int m = 0; m < no; ++m) s += B[ix.vo(a, m)] * Roooo[ix.oooo(m, k, i, j)];
          // The explicit 2 matches the weight of the ladder terms. For A = B and antisymmetric
          // Roooo and Rvvvv, the two signed ladder sums in the final loop are equal and so count
          // double, whereas the ring part would appear once.
          for (int e = 0; e < nv; ++e)
            s += 2.0 * (B[ix.vo(e, j)] * Rvovo[ix.vovo(a, k, e, i)] -
                        B[ix.vo(e, i)] * Rvovo[ix.vovo(a, k, e, j)]);
          Q[ix.vooo(a, k, i, j)] = s;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 2.0 * so_vo_pair(A, p.data(), ix, a, b, i, j);
          for (int e = 0; e < nv; ++e)
            s += A[ix.vo(e, i)] * R[ix.vvvo(a, b, e, j)] - A[ix.vo(e, j)] * R[ix.vvvo(a, b, e, i)];
          for (int m = 0; m < no; ++m)
            s += A[ix.vo(b, m)] * Q[ix.vooo(a, m, i, j)] - A[ix.vo(a, m)] * Q[ix.vooo(b, m, i, j)];
          Out[ix.vvoo(a, b, i, j)] += x * s;
        }
}

// Adds x times the terms with one factor of A and two of B, in three groups: the Fock block F,
// then the vvvo block U, then the vooo block V. The groups reuse u, w, R and S, so a group must
// finish its update of Out before the next one starts.
void so_t2_residual_t1_cubic(double* Out, const double* A, const double* B, const double* F,
                             const double* V, const double* U, double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles P(d.vvoo()), Q(d.vvoo()), R(d.vooo()), S(d.vooo()), P2(d.oooo()), P3(d.oooo()),
      u(d.vo()), O(d.oo()), w(d.vo());
  auto A_ = [&](int a, int i) { return A[ix.vo(a, i)]; };
  auto B_ = [&](int a, int i) { return B[ix.vo(a, i)]; };

  // Fock group.
  auto fock_oo = [&](const double* X) {
    double t = 0.0;
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k) {
        double s = 0.0;
        for (int e = 0; e < nv; ++e) s += F[ix.vo(e, k)] * X[ix.vo(e, i)];
        O[ix.oo(k, i)] = s;
      }
    for (int i = 0; i < no; ++i) t += O[ix.oo(i, i)];
    return t;
  };
  auto o_times_b = [&](double* out, double f) {
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double s = 0.0;
        for (int k = 0; k < no; ++k) s += O[ix.oo(k, i)] * B_(a, k);
        out[ix.vo(a, i)] = f * s;
      }
  };
  // The order of these four calls matters: u must be taken from O while it holds F with B, before
  // the second fock_oo replaces it by F with A. Both products are then closed with B, so u has two
  // factors of B, and w has one of A and one of B.
  const double t1 = fock_oo(B);
  o_times_b(u.data(), -1.0);
  const double t2 = fock_oo(A);
  o_times_b(w.data(), 2.0);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          const double s = t1 * so_vo_pair(A, B, ix, a, b, i, j) +
                           t2 * (B_(a, i) * B_(b, j) - B_(a, j) * B_(b, i)) +
                           so_vo_pair(A, u.data(), ix, a, b, i, j) -
                           so_vo_pair(w.data(), B, ix, a, b, i, j);
          Out[ix.vvoo(a, b, i, j)] += 2.0 * x * s;
        }

  // vvvo group: P(a,k,b,j) = sum_e U(e,b,a,k) A(e,j), Q likewise with B.
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double sp = 0.0, sq = 0.0;
          for (int e = 0; e < nv; ++e) {
            const double uu = U[ix.vvvo(e, b, a, k)];
            sp += uu * A_(e, j);
            sq += uu * B_(e, j);
          }
          P[ix.vovo(a, k, b, j)] = sp;
          Q[ix.vovo(a, k, b, j)] = sq;
        }
  // R(a,k,i,j) = 2 sum_e B(e,j) Q(a,k,e,i); S(a,k,i,j) = sum_e B(e,i) P(a,k,e,j).
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double sr = 0.0, ss = 0.0;
          for (int e = 0; e < nv; ++e) {
            sr += B_(e, j) * Q[ix.vovo(a, k, e, i)];
            ss += B_(e, i) * P[ix.vovo(a, k, e, j)];
          }
          R[ix.vooo(a, k, i, j)] = 2.0 * sr;
          S[ix.vooo(a, k, i, j)] = ss;
        }
  // The traces close different indices of R and S, yet in both the hole k ends on a B factor. The
  // free index i then stays on the other B in u and on A in w.
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double su = 0.0, sw = 0.0;
      for (int k = 0; k < no; ++k) {
        su += R[ix.vooo(a, k, i, k)];
        sw += S[ix.vooo(a, k, k, i)];
      }
      u[ix.vo(a, i)] = su;
      w[ix.vo(a, i)] = 2.0 * sw;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s1 = so_vo_pair(A, u.data(), ix, a, b, i, j);
          double s2 = so_vo_pair(B, w.data(), ix, a, b, i, j);
          // R holds B twice and is antisymmetric in i and j when U is antisymmetric in its first
          // two indices, so exchanging a and b is enough for s1. S mixes A with B and lacks that
          // symmetry, so s2 spells out the four signed orders.
          for (int m = 0; m < no; ++m) {
            s1 += A_(a, m) * R[ix.vooo(b, m, i, j)] - A_(b, m) * R[ix.vooo(a, m, i, j)];
            s2 += B_(b, m) * S[ix.vooo(a, m, i, j)] + B_(a, m) * S[ix.vooo(b, m, j, i)] -
                  B_(b, m) * S[ix.vooo(a, m, j, i)] - B_(a, m) * S[ix.vooo(b, m, i, j)];
          }
          Out[ix.vvoo(a, b, i, j)] += x * s1 + 2.0 * x * s2;
        }

  // vooo group: P3(p,q,r,s) = sum_e B(e,p) V(e,q,r,s), P2 likewise with A;
  // R(a,k,i,j) = sum_m B(a,m) P3(i,j,m,k), S(a,k,i,j) = sum_m B(a,m) P2(i,j,m,k).
  for (int s_ = 0; s_ < no; ++s_)
    for (int r = 0; r < no; ++r)
      for (int q = 0; q < no; ++q)
        for (int p_ = 0; p_ < no; ++p_) {
          double s3 = 0.0, s2 = 0.0;
          for (int e = 0; e < nv; ++e) {
            const double vv = V[ix.vooo(e, q, r, s_)];
            s3 += B_(e, p_) * vv;
            s2 += A_(e, p_) * vv;
          }
          P3[ix.oooo(p_, q, r, s_)] = s3;
          P2[ix.oooo(p_, q, r, s_)] = s2;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) {
          double sr = 0.0, ss = 0.0;
          for (int m = 0; m < no; ++m) {
            sr += B_(a, m) * P3[ix.oooo(i, j, m, k)];
            ss += B_(a, m) * P2[ix.oooo(i, j, m, k)];
          }
          R[ix.vooo(a, k, i, j)] = sr;
          S[ix.vooo(a, k, i, j)] = ss;
        }
  // R and S now hold the vooo group, and both traces close the second and third indices. The -2
  // here meets the subtraction at the end: the traced R enters Out with -2 times -2x, that is 4x,
  // and the traced S with -2 times -x, that is 2x.
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double su = 0.0, sw = 0.0;
      for (int k = 0; k < no; ++k) {
        su += R[ix.vooo(a, k, k, i)];
        sw += S[ix.vooo(a, k, k, i)];
      }
      u[ix.vo(a, i)] = -2.0 * su;
      w[ix.vo(a, i)] = -2.0 * sw;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s1 = so_vo_pair(A, u.data(), ix, a, b, i, j);
          double s2 = so_vo_pair(B, w.data(), ix, a, b, i, j);
          // Unlike in the vvvo group, R is not antisymmetric in i and j here, since i sits on a B
          // factor and j on V directly. Both sums therefore need the four signed orders.
          for (int m = 0; m < no; ++m) {
            s1 += A_(b, m) * R[ix.vooo(a, m, j, i)] + A_(a, m) * R[ix.vooo(b, m, i, j)] -
                  A_(a, m) * R[ix.vooo(b, m, j, i)] - A_(b, m) * R[ix.vooo(a, m, i, j)];
            s2 += B_(a, m) * S[ix.vooo(b, m, i, j)] + B_(b, m) * S[ix.vooo(a, m, j, i)] -
                  B_(a, m) * S[ix.vooo(b, m, j, i)] - B_(b, m) * S[ix.vooo(a, m, i, j)];
          }
          Out[ix.vvoo(a, b, i, j)] -= 2.0 * x * s1 + x * s2;
        }
}

// Adds x times the terms with A, B, T and W once each. The pair product D stands in for a doubles
// array, and the ladder and ring steps run twice, once with W contracted into D and once into T.
// Out must not overlap A, B or T.
void so_t2_residual_t1_squared_t2(double* Out, const double* A, const double* B, const double* T,
                                  const double* W, double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles P(d.oooo()), Q(d.vvoo()), Rm(d.oo()), S(d.vv()), D(d.vvoo()), G(d.vvoo()),
      X(d.vo()), Y(d.vo());
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) D[ix.vvoo(a, b, i, j)] = so_vo_pair(A, B, ix, a, b, i, j);
  const i64 VV = d.vv(), OO = d.oo();

  // Ladders: P(k,l,i,j) = 1/2 sum_cd W(c,d,k,l) Z(c,d,i,j), then
  // Out(a,b,i,j) += x/2 sum_kl L(a,b,k,l) P(k,l,i,j).
  auto ladder = [&](const double* Z, const double* L) {
    // The zero factor on the old P makes this product overwrite it, while the second product adds
    // to Out. The two factors of 0.5 give 0.25 in total, because the pairs c,d and k,l are both
    // summed over full ranges.
    so_matmul(W, true, Z, false, P.data(), OO, VV, OO, 0.5, 0.0);
    so_matmul(L, false, P.data(), false, Out, VV, OO, OO, 0.5 * x, 1.0);
  };
  ladder(D.data(), T);
  ladder(T, D.data());

  // Ring intermediate Q(a,k,b,j) = 1/2 sum_me W(a,e,k,m) Z(b,e,j,m) with its
  // traces R(j,i) = sum_c Q(c,j,c,i), S(a,b) = sum_k Q(a,k,b,k), r = tr R.
  auto ring = [&](const double* Z) {
    for (int j = 0; j < no; ++j)
      for (int b = 0; b < nv; ++b)
        for (int k = 0; k < no; ++k)
          for (int a = 0; a < nv; ++a) {
            double s = 0.0;
            for (int m = 0; m < no; ++m)
              for (int e = 0; e < nv; ++e) s += W[ix.vvoo(a, e, k, m)] * Z[ix.vvoo(b, e, j, m)];
            Q[ix.vovo(a, k, b, j)] = 0.5 * s;
          }
    double r = 0.0;
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j) {
        double s = 0.0;
        for (int c = 0; c < nv; ++c) s += Q[ix.vovo(c, j, c, i)];
        Rm[ix.oo(j, i)] = s;
      }
    for (int i = 0; i < no; ++i) r += Rm[ix.oo(i, i)];
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        double s = 0.0;
        for (int k = 0; k < no; ++k) s += Q[ix.vovo(a, k, b, k)];
        S[ix.vv(a, b)] = s;
      }
    return r;
  };

  // Ring of the pair product D, applied to T.
  const double r = ring(D.data());
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          // r already contains the 0.5 from Q, so the full contraction of W and D reaches T with
          // 0.25. S and Rm contain the same 0.5 and are used as they are.
          double s = 0.5 * r * T[ix.vvoo(a, b, i, j)];
          for (int e = 0; e < nv; ++e)
            s -= S[ix.vv(e, a)] * T[ix.vvoo(e, b, i, j)] + S[ix.vv(e, b)] * T[ix.vvoo(a, e, i, j)];
          for (int m = 0; m < no; ++m)
            s -= Rm[ix.oo(m, i)] * T[ix.vvoo(a, b, m, j)] +
                 Rm[ix.oo(m, j)] * T[ix.vvoo(a, b, i, m)];
          Out[ix.vvoo(a, b, i, j)] += x * s;
        }
  // This call needs Q from the ring of D, so it has to come before ring(T) overwrites Q, Rm and S.
  so_add_ring_products(Out, T, Q.data(), x, d);

  // Ring of T, applied to the pair product of A and B. X, Y collect the
  // singles that pair with B (from A) and with A (from B):
  // X = -(S'^T A + A R') + Z_A, Y = -(S'^T B + B R') + Z_B.
  const double rp = ring(T);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double sx = 0.0, sy = 0.0;
      for (int e = 0; e < nv; ++e) {
        sx -= S[ix.vv(e, a)] * A[ix.vo(e, i)];
        sy -= S[ix.vv(e, a)] * B[ix.vo(e, i)];
      }
      for (int m = 0; m < no; ++m) {
        sx -= A[ix.vo(a, m)] * Rm[ix.oo(m, i)];
        sy -= B[ix.vo(a, m)] * Rm[ix.oo(m, i)];
      }
      for (int m = 0; m < no; ++m)
        for (int e = 0; e < nv; ++e) {
          sx += Q[ix.vovo(e, m, a, i)] * A[ix.vo(e, m)];
          sy += Q[ix.vovo(e, m, a, i)] * B[ix.vo(e, m)];
        }
      X[ix.vo(a, i)] = sx;
      Y[ix.vo(a, i)] = sy;
    }
  // G(a,i,b,j) = sum_em Q(e,m,a,i) (A(b,m) B(e,j) + B(b,m) A(e,j)), held in
  // the vovo layout.
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          // G covers the case where the summed e and m of Q fall on different singles. Both
          // assignments, A with m and B with e and the reverse, are added, so exchanging A and B
          // leaves G unchanged.
          double s = 0.0;
          for (int m = 0; m < no; ++m) {
            const double am = A[ix.vo(b, m)], bm = B[ix.vo(b, m)];
            for (int e = 0; e < nv; ++e)
              s += Q[ix.vovo(e, m, a, i)] * (am * B[ix.vo(e, j)] + bm * A[ix.vo(e, j)]);
          }
          G[ix.vovo(a, i, b, j)] = s;
        }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double v = 0.5 * rp * D[ix.vvoo(a, b, i, j)] + so_vo_pair(X.data(), B, ix, a, b, i, j) +
                     so_vo_pair(A, Y.data(), ix, a, b, i, j);
          // G has no exchange symmetry of its own; the four signed placements give v a change of
          // sign when i and j or a and b are exchanged.
          v += G[ix.vovo(a, j, b, i)] + G[ix.vovo(b, i, a, j)] - G[ix.vovo(a, i, b, j)] -
               G[ix.vovo(b, j, a, i)];
          Out[ix.vvoo(a, b, i, j)] += x * v;
        }
}

// Assigns R, unlike the routines above, which accumulate. The result is Y plus the terms linear in
// X plus the bilinear terms in X and Y. R must not overlap an input, since elements written early
// would be read again for later ones. Foo and Fvv are read without a null test.
void so_t2_residual_full_bilinear(double* R, const double* W, const double* X, const double* Foo,
                                  const double* Fvv, const double* Roooo, const double* Y,
                                  const double* Rvovo, const double* Rvvvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  // Sums the products of U, W and V for one output element over four full indices. The two ring
  // terms without a fraction are half of the four placements; the second call with U and V
  // exchanged brings the others. A zero element of W is skipped because it multiplies all seven
  // terms.
  auto q = [&](const double* U, const double* V, int a, int b, int i, int j) {
    double s = 0.0;
    for (int n = 0; n < no; ++n)
      for (int m = 0; m < no; ++m)
        for (int f = 0; f < nv; ++f)
          for (int e = 0; e < nv; ++e) {
            const double w = W[ix.vvoo(e, f, m, n)];
            if (w == 0.0) continue;
            s += 0.25 * U[ix.vvoo(a, b, m, n)] * w * V[ix.vvoo(e, f, i, j)] +
                 U[ix.vvoo(e, b, m, j)] * w * V[ix.vvoo(a, f, i, n)] +
                 U[ix.vvoo(a, e, m, j)] * w * V[ix.vvoo(b, f, i, n)] -
                 0.5 * w * V[ix.vvoo(a, f, m, n)] * U[ix.vvoo(e, b, i, j)] -
                 0.5 * w * V[ix.vvoo(b, f, m, n)] * U[ix.vvoo(a, e, i, j)] -
                 0.5 * w * V[ix.vvoo(e, f, i, n)] * U[ix.vvoo(a, b, m, j)] -
                 0.5 * w * V[ix.vvoo(e, f, j, n)] * U[ix.vvoo(a, b, i, m)];
          }
    return s;
  };
  // Just i <= j and a <= b are computed, and the other elements follow by sign. For no = nv = 2
  // this makes 9 of the 16 elements, and the single one off both diagonals fills four places.
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          double r = Y[ix.vvoo(a, b, i, j)];
          for (int e = 0; e < nv; ++e)
            r += X[ix.vvoo(e, b, i, j)] * Fvv[ix.vv(a, e)] +
                 X[ix.vvoo(a, e, i, j)] * Fvv[ix.vv(b, e)];
          for (int m = 0; m < no; ++m)
            r -= Foo[ix.oo(i, m)] * X[ix.vvoo(a, b, m, j)] +
                 Foo[ix.oo(j, m)] * X[ix.vvoo(a, b, i, m)];
          for (int f = 0; f < nv; ++f)
            for (int e = 0; e < nv; ++e)
              r += 0.5 * X[ix.vvoo(e, f, i, j)] * Rvvvv[ix.vvvv(e, f, a, b)];
          // Here e and m take the slots of the particle and the hole that they replace in X, so
          // the four ring terms share one minus sign.
          for (int m = 0; m < no; ++m)
            for (int e = 0; e < nv; ++e)
              r -= Rvovo[ix.vovo(e, i, a, m)] * X[ix.vvoo(e, b, m, j)] +
                   Rvovo[ix.vovo(e, i, b, m)] * X[ix.vvoo(a, e, m, j)] +
                   Rvovo[ix.vovo(e, j, a, m)] * X[ix.vvoo(e, b, i, m)] +
                   Rvovo[ix.vovo(e, j, b, m)] * X[ix.vvoo(a, e, i, m)];
          for (int n = 0; n < no; ++n)
            for (int m = 0; m < no; ++m)
              r += 0.5 * X[ix.vvoo(a, b, m, n)] * Roooo[ix.oooo(m, n, i, j)];
          r += q(X, Y, a, b, i, j) + q(Y, X, a, b, i, j);
          // With a = b or i = j, some of the four writes below hit the same element with opposite
          // signs. Setting v to zero makes their order irrelevant and gives the value that
          // antisymmetry requires.
          const double v = (a == b || i == j) ? 0.0 : r;
          R[ix.vvoo(a, b, i, j)] = v;
          R[ix.vvoo(b, a, i, j)] = -v;
          R[ix.vvoo(a, b, j, i)] = -v;
          R[ix.vvoo(b, a, j, i)] = v;
        }
}

} // namespace talvero
