// The ionised-state sigma terms with ground-state amplitudes: the 3h2p and
// 4h3p products of the amplitudes with a 1h or 2h1p vector contracted with
// the Hamiltonian blocks through intermediates of at most Nv^3, No^3,
// Nv^2 No or No^2 Nv doubles, formed once per call.
#include "correlation/spin_orbital_ionised/so_ip_classes.hpp"
#include "correlation/spin_orbital_ionised/so_ip_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

using namespace so_ip_detail;

// Adds x times the 1h part of T1 times c2 contracted with Rvvoo. The integrals are first
// contracted with c2 to q(a) and with T1 to P(a,i), each at a cost of No^2 Nv^2, so the loop over
// i never touches four-index data. The result is accumulated: s1 is not cleared here.
void so_ip_sigma_1h_from_2h1p_t1(double* s1, const double* T1, const double* c2,
                                 const double* Rvvoo, double x, so_dims d) {
  const sectors s(d);
  const int no = d.no, nv = d.nv;
  MemDoubles work(i64(nv) * (no + 1));
  double* q = work.data();
  double* P = q + nv;
  for (int a = 0; a < nv; ++a) {
    double z = 0.0;
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int b = 0; b < nv; ++b) z += c2[s.x2(b, k, j)] * Rvvoo[s.vvoo(a, b, k, j)];
    q[a] = z;
  }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double z = 0.0;
      for (int k = 0; k < no; ++k)
        for (int b = 0; b < nv; ++b) z += T1[s.vo(b, k)] * Rvvoo[s.vvoo(a, b, i, k)];
      P[s.vo(a, i)] = z;
    }
  for (int i = 0; i < no; ++i) {
    double u = 0.0, v = 0.0;
    for (int a = 0; a < nv; ++a) u += q[a] * T1[s.vo(a, i)];
    for (int j = 0; j < no; ++j)
      for (int b = 0; b < nv; ++b) v += P[s.vo(b, j)] * c2[s.x2(b, j, i)];
    // The sum in q runs over j and k in both orders. When c2 and Rvvoo both change sign under that
    // swap, the two orders give equal products and the half counts each pair once. P(b,j)
    // c2(b,j,i) has no such pair and keeps full weight.
    s1[i] += 0.5 * x * u;
    s1[i] += x * v;
  }
}

// Gets the hole-to-hole coupling of Y and X without forming it as a matrix: X is applied to c1
// first, giving P(a,b,j), and Y then closes the sum. This costs No^2 Nv^2 operations and Nv^2 No
// doubles of scratch. s1 and c1 must be distinct, since c1 is read after s1 has begun to change.
void so_ip_sigma_1h_from_1h_t2(double* s1, const double* Y, const double* c1, const double* X,
                               double x, so_dims d) {
  const sectors s(d);
  const int no = d.no, nv = d.nv;
  const i64 vv = i64(nv) * nv;
  MemDoubles work(vv * no);
  double* P = work.data();
  for (int j = 0; j < no; ++j)
    for (i64 ab = 0; ab < vv; ++ab) {
      double z = 0.0;
      for (int l = 0; l < no; ++l) z += X[ab + vv * (j + i64(no) * l)] * c1[l];
      P[ab + vv * j] = z;
    }
  const double dot = vec_dot(Y, X, d.vvoo());
  for (int i = 0; i < no; ++i) {
    double z = 0.0;
    for (int j = 0; j < no; ++j)
      for (i64 ab = 0; ab < vv; ++ab) z += Y[ab + vv * (i + i64(no) * j)] * P[ab + vv * j];
    s1[i] += 0.25 * x * c1[i] * dot;
    // The sign is positive because P contracts the second occupied index of X while Y has its
    // summed index second as well. Turning X(a,b,j,l) into -X(a,b,l,j) gives the minus sign that
    // so_ip_sigma_1h_from_1h_t2_oo writes out.
    s1[i] += 0.5 * x * z;
  }
}

// For X antisymmetric in its occupied pair this gives the same result as
// so_ip_sigma_1h_from_1h_t2, but through an explicit No x No matrix: only No^2 doubles of scratch,
// at No^3 Nv^2 operations.
void so_ip_sigma_1h_from_1h_t2_oo(double* s1, const double* Y, const double* c1,
                                  const double* X, double x, so_dims d) {
  const int no = d.no;
  const i64 vv = i64(d.nv) * d.nv;
  MemDoubles work(i64(no) * no);
  double* G = work.data();
  // G(j, i) = sum_kab X(a,b,i,k) Y(a,b,j,k).
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      double z = 0.0;
      for (int k = 0; k < no; ++k)
        z += vec_dot(X + vv * (i + i64(no) * k), Y + vv * (j + i64(no) * k), vv);
      G[j + i64(no) * i] = z;
    }
  // The trace of G is the full contraction of X with Y, so no separate dot product is needed.
  double dot = 0.0;
  for (int i = 0; i < no; ++i) dot += G[i + i64(no) * i];
  for (int i = 0; i < no; ++i) {
    double z = 0.0;
    for (int j = 0; j < no; ++j) z += G[i + i64(no) * j] * c1[j];
    // With two occupied orbitals and antisymmetric X and Y, let D be the product for one ordered
    // pair. Then dot = 2D and G(i,i) = D, and the two terms cancel: 0.25 * 2D - 0.5 * D = 0. A
    // double excitation uses both electrons, so none is left to ionise.
    s1[i] += 0.25 * x * c1[i] * dot;
    s1[i] += 0.5 * x * -z;
  }
}

// Works in three independent stages, one for each of Fvo, Rvvvo and Rvooo, each forming its
// intermediates and then adding to s2. Because c2 is read again in later stages, s2 must be a
// different array.
void so_ip_sigma_2h1p_from_2h1p_t1(double* s2, const double* T1, const double* c2,
                                   const double* Fvo, const double* Rvooo, const double* Rvvvo,
                                   double x, so_dims d) {
  const sectors s(d);
  const int no = d.no, nv = d.nv;
  const i64 O = no, V = nv;
  // The total must equal the sum of the nine slices cut below: two each of O, O^2, V^2 and V^2 O,
  // and one of O^3. A new intermediate has to be added to both.
  MemDoubles work(2 * O + 2 * O * O + 2 * V * V + 2 * V * V * O + O * O * O);
  double* p = work.data();
  double* q = p + O;
  double* r = q + O * O;
  double* sv = r + V * V;
  double* rv = sv + V * V * O;
  double* P3 = rv + V * V;
  double* po = P3 + O * O * O;
  double* so = po + O;
  double* qo = so + V * V * O;
  // Fock stage.
  for (int i = 0; i < no; ++i) {
    double z = 0.0;
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a) z += c2[s.x2(a, i, j)] * Fvo[s.vo(a, j)];
    p[i] = z;
  }
  // q(j,i) keeps the occupied index of T1 second and that of Fvo first; the dot products rely on
  // the virtual index being contiguous in both arrays.
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) q[j + O * i] = vec_dot(T1 + V * i, Fvo + V * j, V);
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) {
      double z = 0.0;
      for (int k = 0; k < no; ++k) z += T1[s.vo(a, k)] * Fvo[s.vo(b, k)];
      r[b + V * a] = z;
    }
  // f is the full contraction of T1 with Fvo, taken from the diagonal of q. It multiplies c2 as a
  // whole, and the q and r sums subtract the parts in which an index is exchanged between T1 and
  // c2.
  double f = 0.0;
  for (int i = 0; i < no; ++i) f += q[i + O * i];
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double z = c2[s.x2(a, i, j)] * f + p[i] * T1[s.vo(a, j)] - T1[s.vo(a, i)] * p[j];
        for (int l = 0; l < no; ++l)
          z -= q[l + O * i] * c2[s.x2(a, l, j)] + q[l + O * j] * c2[s.x2(a, i, l)];
        for (int b = 0; b < nv; ++b) z -= r[b + V * a] * c2[s.x2(b, i, j)];
        s2[s.x2(a, i, j)] += x * z;
      }
  // Rvvvo stage: sv(a,b,j) = sum_lc c2(c,l,j) Rvvvo(a,c,b,l),
  // rv(a,b) = sum_kc T1(c,k) Rvvvo(a,c,b,k).
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        double z = 0.0;
        for (int l = 0; l < no; ++l)
          for (int c = 0; c < nv; ++c) z += c2[s.x2(c, l, j)] * Rvvvo[s.vvvo(a, c, b, l)];
        sv[a + V * (b + V * j)] = z;
      }
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double z = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) z += T1[s.vo(c, k)] * Rvvvo[s.vvvo(a, c, b, k)];
      rv[a + V * b] = z;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double z = 0.0;
        // The contracted b is the first index of rv and sv, while the external a is the third
        // index of Rvvvo. The two sv terms are each other's image under exchange of i and j, which
        // keeps the update antisymmetric when c2 is.
        for (int b = 0; b < nv; ++b)
          z += c2[s.x2(b, i, j)] * rv[b + V * a] + sv[b + V * (a + V * j)] * T1[s.vo(b, i)] -
               T1[s.vo(b, j)] * sv[b + V * (a + V * i)];
        s2[s.x2(a, i, j)] += x * z;
      }
  // Rvooo stage: P3(k,i,j) = sum_lc c2(c,l,k) Rvooo(c,i,l,j),
  // po(i) = sum_j P3(j,i,j), so(a,b,i) = sum_lm c2(a,m,l) Rvooo(b,i,m,l),
  // qo(i,j) = sum_kc T1(c,k) Rvooo(c,i,k,j).
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int k = 0; k < no; ++k) {
        double z = 0.0;
        for (int l = 0; l < no; ++l)
          for (int c = 0; c < nv; ++c) z += c2[s.x2(c, l, k)] * Rvooo[s.vooo(c, i, l, j)];
        P3[k + O * (i + O * j)] = z;
      }
  // po closes the remaining occupied pair of P3, which saves a second pass over Rvooo.
  for (int i = 0; i < no; ++i) {
    double z = 0.0;
    for (int j = 0; j < no; ++j) z += P3[j + O * (i + O * j)];
    po[i] = z;
  }
  for (int i = 0; i < no; ++i)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        double z = 0.0;
        for (int l = 0; l < no; ++l)
          for (int m = 0; m < no; ++m) z += c2[s.x2(a, m, l)] * Rvooo[s.vooo(b, i, m, l)];
        so[a + V * (b + V * i)] = z;
      }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      double z = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) z += T1[s.vo(c, k)] * Rvooo[s.vooo(c, i, k, j)];
      qo[i + O * j] = z;
    }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double h = T1[s.vo(a, j)] * po[i] - po[j] * T1[s.vo(a, i)];
        for (int b = 0; b < nv; ++b)
          h += T1[s.vo(b, i)] * so[a + V * (b + V * j)] - so[a + V * (b + V * i)] * T1[s.vo(b, j)];
        double z = 0.0;
        for (int l = 0; l < no; ++l)
          z += c2[s.x2(a, j, l)] * qo[i + O * l] + T1[s.vo(a, l)] * P3[i + O * (j + O * l)] -
               P3[j + O * (i + O * l)] * T1[s.vo(a, l)] - qo[j + O * l] * c2[s.x2(a, i, l)];
        // po and so each sum over an occupied pair in both orders, so they take one half: equal
        // contributions of 0.2 from (l,m) = (0,1) and (1,0) add to 0.4 and count as 0.2. P3 and qo
        // in z carry a single free sum and full weight.
        s2[s.x2(a, i, j)] += 0.5 * x * h;
        s2[s.x2(a, i, j)] += x * z;
      }
}

// Contracts c1 with Fvo, Rvvvo and Rvooo first (S, P, Q), and X with the same blocks into R(a,i),
// so the final loop combines only these and X. Terms with R keep the hole of c1 as i or j; terms
// with S, P and Q have it summed into the integrals.
void so_ip_sigma_2h1p_from_1h_t2(double* s2, const double* X, const double* c1,
                                 const double* Fvo, const double* Rvooo, const double* Rvvvo,
                                 double x, so_dims d) {
  const sectors s(d);
  const int no = d.no, nv = d.nv;
  const i64 O = no, V = nv;
  MemDoubles work(V * V * V + V + O * O * V + O * V);
  double* S = work.data();
  double* P = S + V;
  double* Q = P + V * V * V;
  double* R = Q + O * O * V;
  for (int a = 0; a < nv; ++a) {
    double z = 0.0;
    for (int l = 0; l < no; ++l) z += Fvo[s.vo(a, l)] * c1[l];
    S[a] = z;
  }
  // The three leading indices are walked as one flat index, which requires the contracted occupied
  // index to be the slowest in Rvvvo, and likewise in Rvooo below.
  for (i64 abc = 0; abc < V * V * V; ++abc) {
    double z = 0.0;
    for (int l = 0; l < no; ++l) z += Rvvvo[abc + V * V * V * l] * c1[l];
    P[abc] = z;
  }
  for (i64 aij = 0; aij < O * O * V; ++aij) {
    double z = 0.0;
    for (int l = 0; l < no; ++l) z += Rvooo[aij + O * O * V * l] * c1[l];
    Q[aij] = z;
  }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double f = 0.0, v = 0.0, o = 0.0;
      for (int k = 0; k < no; ++k)
        for (int b = 0; b < nv; ++b) f += X[s.vvoo(a, b, i, k)] * Fvo[s.vo(b, k)];
      for (int k = 0; k < no; ++k)
        for (int b = 0; b < nv; ++b)
          for (int c = 0; c < nv; ++c) v += X[s.vvoo(c, b, i, k)] * Rvvvo[s.vvvo(c, b, a, k)];
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int c = 0; c < nv; ++c) o += Rvooo[s.vooo(c, i, l, k)] * X[s.vvoo(c, a, l, k)];
      // The factor 2 cancels the 0.5 applied to h, so the Fock part ends with weight 1 while v and
      // o, which sum over a pair in both orders, end with one half. For f = 0.3, v = 0.2, o = 0.1,
      // R is 0.7 and contributes 0.35 = 0.3 + 0.1 - 0.05.
      R[s.vo(a, i)] = 2.0 * f + v - o;
    }
  // The Fvo term with S carries its full weight: it is the part of the
  // 3h2p Fock term that the doubled sum in R does not reach.
  constexpr double w = 1.0;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double h = c1[j] * R[s.vo(a, i)] - c1[i] * R[s.vo(a, j)];
        for (int b = 0; b < nv; ++b)
          for (int c = 0; c < nv; ++c) h -= P[c + V * (b + V * a)] * X[s.vvoo(c, b, i, j)];
        double f = 0.0;
        for (int b = 0; b < nv; ++b) f += S[b] * X[s.vvoo(a, b, i, j)];
        double z = 0.0;
        for (int l = 0; l < no; ++l)
          for (int b = 0; b < nv; ++b)
            z += X[s.vvoo(a, b, j, l)] * Q[s.x2(b, i, l)] -
                 X[s.vvoo(a, b, i, l)] * Q[s.x2(b, j, l)];
        double& out = s2[s.x2(a, i, j)];
        out += 0.5 * x * h;
        out -= w * x * f;
        out += x * z;
      }
}

// Each of the six terms pairs X or c2 with one intermediate of Rvvoo: P, Vq and Q have absorbed
// c2, U and Ov have absorbed X. This keeps the product of X and c2 from ever being stored. s2 must
// not overlap c2, which is read throughout the final loop.
void so_ip_sigma_2h1p_from_2h1p_t2(double* s2, const double* X, const double* c2,
                                   const double* Rvvoo, double x, so_dims d) {
  const sectors s(d);
  const int no = d.no, nv = d.nv;
  const i64 O = no, V = nv;
  MemDoubles work(V * V * V + V + O * O * V + V * V + O * O);
  double* P = work.data();
  double* Vq = P + V * V * V;
  double* Q = Vq + V;
  double* U = Q + O * O * V;
  double* Ov = U + V * V;
  // P(a,b,c) = sum_lm Rvvoo(b,c,m,l) c2(a,m,l).
  for (int c = 0; c < nv; ++c)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        double z = 0.0;
        for (int l = 0; l < no; ++l)
          for (int m = 0; m < no; ++m) z += Rvvoo[s.vvoo(b, c, m, l)] * c2[s.x2(a, m, l)];
        P[a + V * (b + V * c)] = z;
      }
  // Q(a,k,i) = sum_lb Rvvoo(a,b,k,l) c2(b,i,l).
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k)
      for (int a = 0; a < nv; ++a) {
        double z = 0.0;
        for (int l = 0; l < no; ++l)
          for (int b = 0; b < nv; ++b) z += Rvvoo[s.vvoo(a, b, k, l)] * c2[s.x2(b, i, l)];
        Q[s.x2(a, k, i)] = z;
      }
  // Setting the two occupied indices of Q equal and summing yields the full contraction of Rvvoo
  // with c2 except for one virtual index.
  for (int a = 0; a < nv; ++a) {
    double z = 0.0;
    for (int k = 0; k < no; ++k) z += Q[s.x2(a, k, k)];
    Vq[a] = z;
  }
  // U(a,b) = sum_klc Rvvoo(b,c,l,k) X(a,c,l,k).
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      double z = 0.0;
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int c = 0; c < nv; ++c) z += Rvvoo[s.vvoo(b, c, l, k)] * X[s.vvoo(a, c, l, k)];
      U[a + V * b] = z;
    }
  // O(j,i) = sum_kbc Rvvoo(c,b,k,i) X(c,b,k,j).
  const i64 vv = V * V;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      double z = 0.0;
      for (int k = 0; k < no; ++k)
        z += vec_dot(Rvvoo + vv * (k + O * i), X + vv * (k + O * j), vv);
      // The first index of Ov belongs to X and the second to Rvvoo; the final loop contracts the
      // second one with c2, so the order matters.
      Ov[j + O * i] = z;
    }
  double e = 0.0;
  for (int i = 0; i < no; ++i) e += Ov[i + O * i];
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        double t1 = 0.0, t2 = 0.0, t3 = 0.0, t4 = 0.0, t5 = 0.0;
        for (int b = 0; b < nv; ++b)
          for (int c = 0; c < nv; ++c) t1 += P[a + V * (c + V * b)] * X[s.vvoo(c, b, i, j)];
        for (int b = 0; b < nv; ++b) t2 += Vq[b] * X[s.vvoo(a, b, i, j)];
        for (int l = 0; l < no; ++l)
          for (int b = 0; b < nv; ++b)
            t3 += X[s.vvoo(a, b, i, l)] * Q[s.x2(b, l, j)] +
                  Q[s.x2(b, l, i)] * X[s.vvoo(a, b, l, j)];
        for (int b = 0; b < nv; ++b) t4 += c2[s.x2(b, i, j)] * U[a + V * b];
        for (int l = 0; l < no; ++l)
          t5 += c2[s.x2(a, i, l)] * Ov[j + O * l] + Ov[i + O * l] * c2[s.x2(a, l, j)];
        double& out = s2[s.x2(a, i, j)];
        // The weights follow from how many index pairs are summed in both orders. P with X repeats
        // a virtual and an occupied pair, four equal copies, hence 0.25, as for e. Vq, U and Ov
        // repeat one pair, hence 0.5, and Q none, hence 1.
        out += 0.25 * x * t1;
        out += 0.5 * x * t2;
        out += x * -t3;
        out += 0.5 * x * -t4;
        out += 0.5 * x * -t5;
        out += 0.25 * x * c2[s.x2(a, i, j)] * e;
      }
}

} // namespace talvero
