// The bond model's angle sums Eu1 and Eu2, the three-body term Ey, the
// four-body term Ez with its companion sum, and the torsion geometry.
#include "models/bond_model/bm_forms.hpp"
#include "models/bond_model/bm_terms.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

namespace {

template <class T>
T dot3(const T* a, const T* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Adds u * v[0..2] to the gradient of atom a.
template <class T>
void add_atom(T* grad, int a, const T& u, const T* v) {
  for (int c = 0; c < 3; ++c) grad[3 * a + c] += u * v[c];
}

} // namespace

template <class T>
void bm_torsion_geometry(T* out, bm_arg<T>* d1, bm_arg<T>* d2, bm_arg<T>* d3, const T* P1,
                         const T* P2, const T* P3, const T* P4) {
  T a[3], b[3], c[3];
  for (int k = 0; k < 3; ++k) a[k] = P1[k] - P3[k], b[k] = P2[k] - P4[k], c[k] = P3[k] - P4[k];
  const T aa = dot3(a, a), bb = dot3(b, b), cc = dot3(c, c);
  const T ab = dot3(a, b), ac = dot3(a, c), bc = dot3(b, c);
  // (a x c).(b x c) = (a.b)(c.c) - (a.c)(b.c); |a x c|^2 = |a|^2 |c|^2 - (a.c)^2.
  const T N0 = ab * cc - ac * bc, D0 = bm_sqrt(aa * bb) * cc;
  const T v0 = N0 / D0;
  const T Sa = 1 - ac * ac / (aa * cc), Sb = 1 - bc * bc / (bb * cc);
  out[0] = v0;
  out[1] = Sa * Sb;
  if (!d1) return;
  for (int k = 0; k < 3; ++k) {
    // Derivatives by a, b and c.
    const T n_a = b[k] * cc - c[k] * bc, n_b = a[k] * cc - c[k] * ac;
    const T n_c = 2 * c[k] * ab - a[k] * bc - b[k] * ac;
    const T v0_a = n_a / D0 - v0 * a[k] / aa, v0_b = n_b / D0 - v0 * b[k] / bb;
    const T v0_c = n_c / D0 - v0 * 2 * c[k] / cc;
    const T Sa_a = -2 * ac * c[k] / (aa * cc) + 2 * ac * ac * a[k] / (aa * aa * cc);
    const T Sa_c = -2 * ac * a[k] / (aa * cc) + 2 * ac * ac * c[k] / (aa * cc * cc);
    const T Sb_b = -2 * bc * c[k] / (bb * cc) + 2 * bc * bc * b[k] / (bb * bb * cc);
    const T Sb_c = -2 * bc * b[k] / (bb * cc) + 2 * bc * bc * c[k] / (bb * cc * cc);
    const T v1_a = Sb * Sa_a, v1_b = Sa * Sb_b, v1_c = Sb * Sa_c + Sa * Sb_c;
    d1[k] = v0_a;
    d1[3 + k] = v1_a;
    d2[k] = v0_b;
    d2[3 + k] = v1_b;
    d3[k] = v0_c - v0_a;
    d3[3 + k] = v1_c - v1_a;
  }
}

void bm_outer3_add(double* M, const double* a, const double* b, double x) {
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) M[3 * k + l] += x * a[l] * b[k];
}

namespace {

// A value with its gradient and dense Hessian in six variables: the torsion
// values as functions of the dot products of the three chain vectors.
struct Jet6 {
  double v = 0, g[6] = {}, h[36] = {};
};

Jet6 jet6_variable(int k, double x) {
  Jet6 j;
  j.v = x;
  j.g[k] = 1;
  return j;
}

Jet6 operator*(const Jet6& a, const Jet6& b) {
  Jet6 c;
  c.v = a.v * b.v;
  for (int p = 0; p < 6; ++p) c.g[p] = a.g[p] * b.v + a.v * b.g[p];
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q < 6; ++q)
      c.h[6 * p + q] = a.h[6 * p + q] * b.v + a.v * b.h[6 * p + q] + a.g[p] * b.g[q] +
                       a.g[q] * b.g[p];
  return c;
}

Jet6 operator-(const Jet6& a, const Jet6& b) {
  Jet6 c;
  c.v = a.v - b.v;
  for (int p = 0; p < 6; ++p) c.g[p] = a.g[p] - b.g[p];
  for (int p = 0; p < 36; ++p) c.h[p] = a.h[p] - b.h[p];
  return c;
}

// f(a) from f, f', f'' at a.v.
Jet6 compose6(const Jet6& a, double f, double f1, double f2) {
  Jet6 c;
  c.v = f;
  for (int p = 0; p < 6; ++p) c.g[p] = f1 * a.g[p];
  for (int p = 0; p < 6; ++p)
    for (int q = 0; q < 6; ++q) c.h[6 * p + q] = f1 * a.h[6 * p + q] + f2 * a.g[p] * a.g[q];
  return c;
}

Jet6 operator/(const Jet6& a, const Jet6& b) {
  const double r = 1 / b.v;
  return a * compose6(b, r, -r * r, 2 * r * r * r);
}

Jet6 one_minus(const Jet6& a) {
  Jet6 c = compose6(a, 1 - a.v, -1, 0);
  return c;
}

Jet6 jet6_sqrt(const Jet6& a) {
  const double r = std::sqrt(a.v);
  return compose6(a, r, 0.5 / r, -0.25 / (r * a.v));
}

} // namespace

void bm_torsion_geometry(double* out, double* d1, double* d2, double* d3, double* h11, double* h12,
                         double* h22, double* h13, double* h23, double* h33, const double* P1,
                         const double* P2, const double* P3, const double* P4) {
  bm_torsion_geometry<double>(out, d1, d2, d3, P1, P2, P3, P4);
  if (!d1 || !h11) return;
  double vec[3][3]; // a, b, c
  for (int k = 0; k < 3; ++k)
    vec[0][k] = P1[k] - P3[k], vec[1][k] = P2[k] - P4[k], vec[2][k] = P3[k] - P4[k];
  // The dot products aa, bb, cc, ab, ac, bc: the vectors they pair and,
  // for the derivative of each by one of its vectors, the other one.
  constexpr int pairs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
  Jet6 x[6];
  for (int k = 0; k < 6; ++k)
    x[k] = jet6_variable(k, dot3(vec[pairs[k][0]], vec[pairs[k][1]]));
  const Jet6& aa = x[0];
  const Jet6& bb = x[1];
  const Jet6& cc = x[2];
  const Jet6& ab = x[3];
  const Jet6& ac = x[4];
  const Jet6& bc = x[5];
  const Jet6 f[2] = {(ab * cc - ac * bc) / (jet6_sqrt(aa * bb) * cc),
                     one_minus(ac * ac / (aa * cc)) * one_minus(bc * bc / (bb * cc))};
  // Gradient of dot product k by vector X (zero when X is not one of its two).
  auto grad_of = [&](int k, int X, double* g) {
    const int p = pairs[k][0], q = pairs[k][1];
    for (int c = 0; c < 3; ++c) g[c] = 0;
    if (p == X)
      for (int c = 0; c < 3; ++c) g[c] += vec[q][c];
    if (q == X)
      for (int c = 0; c < 3; ++c) g[c] += vec[p][c];
  };
  double gv[6][3][3];
  for (int k = 0; k < 6; ++k)
    for (int X = 0; X < 3; ++X) grad_of(k, X, gv[k][X]);
  for (int val = 0; val < 2; ++val) {
    // M[X][Y]: the block d2f / dX dY of the vectors a, b, c.
    double M[3][3][9] = {};
    // w[X][l] = sum over k of f_kl d(dot k)/dX; only the three dot
    // products that contain a vector depend on it.
    double w[3][6][3] = {};
    for (int X = 0; X < 3; ++X)
      for (int k = 0; k < 6; ++k) {
        if (pairs[k][0] != X && pairs[k][1] != X) continue;
        for (int l = 0; l < 6; ++l)
          for (int c = 0; c < 3; ++c) w[X][l][c] += f[val].h[6 * k + l] * gv[k][X][c];
      }
    for (int X = 0; X < 3; ++X)
      for (int Y = 0; Y < 3; ++Y) {
        for (int l = 0; l < 6; ++l)
          if (pairs[l][0] == Y || pairs[l][1] == Y) bm_outer3_add(M[X][Y], w[X][l], gv[l][Y], 1);
        // The constant second derivatives of the dot products.
        for (int k = 0; k < 6; ++k) {
          const int p = pairs[k][0], q = pairs[k][1];
          const double w = (p == X && q == Y ? 1.0 : 0.0) + (q == X && p == Y ? 1.0 : 0.0);
          if (w != 0)
            for (int c = 0; c < 3; ++c) M[X][Y][4 * c] += w * f[val].g[k];
        }
      }
    // By P1 = a, P2 = b and P3 (d/dP3 = d/dc - d/da).
    double B13[9], B23[9], B33[9];
    for (int e = 0; e < 9; ++e) {
      B13[e] = M[0][2][e] - M[0][0][e];
      B23[e] = M[1][2][e] - M[1][0][e];
      B33[e] = M[2][2][e] - M[2][0][e] - M[0][2][e] + M[0][0][e];
      h12[9 * val + e] = M[0][1][e];
      h13[9 * val + e] = B13[e];
      h23[9 * val + e] = B23[e];
    }
    int k = 0;
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a <= b; ++a, ++k) {
        h11[6 * val + k] = M[0][0][3 * b + a];
        h22[6 * val + k] = M[1][1][3 * b + a];
        h33[6 * val + k] = B33[3 * b + a];
      }
  }
}

namespace {

// True when the raw decays of the pair (a, b) are 0 in every channel: its
// bond order is then exactly 0 with all its derivatives. Decided from the
// positions' values alone, so that every kernel order skips the same terms.
template <class T>
bool null_pair(const bm_system_t<T>& m, int a, int b) {
  const bmdata_rec* p = m.rec;
  const int ta = m.type[a], tb = m.type[b];
  double A[3], B[3], raw[3];
  for (int c = 0; c < 3; ++c) A[c] = bm_value(m.R[3 * a + c]), B[c] = bm_value(m.R[3 * b + c]);
  const int channels = bm_three_channel(p, ta, tb) ? 3 : 1;
  bm_pair_decay(raw, A, B, p->ob[bm_pair(ta, tb)], p->oa[ta], p->oa[tb], channels, 0);
  for (int c = 0; c < channels; ++c)
    if (raw[c] != 0) return false;
  return true;
}

// One angle j-i-k of the two angle sums: the factors and their derivatives.
template <class T>
struct AngleSums {
  T Eu1, Eu2;
  T dso_i, dso_j, dso_k; // derivatives by the corrected sums
  T A_j, A_k;            // derivatives by BO_ij and BO_ik
};

template <class T>
AngleSums<T> angle_sums(const bm_system_t<T>& m, const double* ec, const T* so, int i, int j, int k,
                        const T& bj, const T& bk) {
  const bmdata_rec* p = m.rec;
  const int t = m.type[i];
  const double* ac = p->ac[t];
  T Gj[3], Gk[3], W[3], Kj[6], Kk[6], F[3];
  bm_sf_gauss(Gj, ac, 1, bj);
  bm_sf_gauss(Gk, ac, 1, bk);
  bm_sf_window(W, ec, ac, p->n[t], 1, so[i]);
  bm_sf_gauss2(Kj, ac, 1, bj, so[j]);
  bm_sf_gauss2(Kk, ac, 1, bk, so[k]);
  bm_sf_fermi_amp(F, ec, ac, p->n[t], 1, so[i]);
  AngleSums<T> a;
  a.Eu1 = Gj[0] * Gk[0] * W[0];
  a.Eu2 = Kj[0] * Kk[0] * F[0];
  a.dso_i = Gj[0] * Gk[0] * W[1] + Kj[0] * Kk[0] * F[1];
  a.dso_j = Kj[2] * Kk[0] * F[0];
  a.dso_k = Kk[2] * Kj[0] * F[0];
  a.A_j = Gj[1] * Gk[0] * W[0] + Kj[1] * Kk[0] * F[0];
  a.A_k = Gk[1] * Gj[0] * W[0] + Kk[1] * Kj[0] * F[0];
  return a;
}

// True when both Gaussians of the angle sums at a centre of type t are
// below kBmEzNullWeight at bond order 0 (each peaks at 1 and the other
// factors are bounded by twice the amplitudes, so an angle through a null
// bond then adds at most twice that fraction of its amplitude).
bool light_sum_centre(const bmdata_rec* p, int t) {
  const double* ac = p->ac[t];
  return ac[9] > 0 && ac[13] > 0 && ac[12] >= 0 &&
         std::exp(-ac[9] * ac[6] * ac[6]) < kBmEzNullWeight &&
         std::exp(-ac[13] * ac[10] * ac[10]) < kBmEzNullWeight;
}

// Visits every angle j-i-k (j > k, both not i) whose sum amplitudes are not
// both 0, with the total bond orders of (j, i) and (k, i) at orders (e, f),
// each pair computed once per centre. At a light centre (above) the angles
// through a null bond are skipped, so that the angles of a molecule grow
// with its atom count; the others are visited in the same order.
template <class T, typename Fn>
void each_sum_angle(const bm_system_t<T>& m, const T* s, int e, int f, Fn fn) {
  const bmdata_rec* p = m.rec;
  std::vector<bm_bo_result<T>> bonds(m.n > 0 ? m.n : 1);
  std::vector<int> partners;
  partners.reserve(m.n > 0 ? m.n : 1);
  const bool skip = bm_ez_skip_enabled();
  for (int i = 0; i < m.n; ++i) {
    const bool light = skip && light_sum_centre(p, m.type[i]);
    partners.clear();
    for (int a = 0; a < m.n; ++a)
      if (a != i && !(light && null_pair(m, a, i))) partners.push_back(a);
    bool computed = false;
    for (std::size_t pj = 1; pj < partners.size(); ++pj) {
      const int j = partners[pj];
      for (std::size_t pk = 0; pk < pj; ++pk) {
        const int k = partners[pk];
        const double* ec = p->ec[bm_ec_index(p, m.type[j], m.type[i], m.type[k])];
        if (ec[1] == 0 && ec[2] == 0) continue;
        if (!computed) {
          for (const int a : partners) bm_pair_total_order(bonds[a], m, s, a, i, e, f);
          computed = true;
        }
        fn(i, j, k, ec, bonds[j], bonds[k]);
      }
    }
  }
}

} // namespace

template <class T>
void bm_ec_extra_energy(T* Eu1, T* Eu2, T* dso, T* ds, const T* so, const T* s,
                        const bm_system_t<T>& m) {
  T e1 = 0, e2 = 0;
  each_sum_angle(m, s, 0, 1,
                 [&](int i, int j, int k, const double* ec, const bm_bo_result<T>& bj,
                     const bm_bo_result<T>& bk) {
                   const AngleSums<T> a = angle_sums(m, ec, so, i, j, k, bj.c[0][0], bk.c[0][0]);
                   e1 += a.Eu1;
                   e2 += a.Eu2;
                   dso[i] += a.dso_i;
                   dso[j] += a.dso_j;
                   dso[k] += a.dso_k;
                   ds[j] += a.A_j * bj.c[0][1];
                   ds[k] += a.A_k * bk.c[0][1];
                   ds[i] += a.A_j * bj.c[0][2] + a.A_k * bk.c[0][2];
                 });
  *Eu1 = e1;
  *Eu2 = e2;
}

template <class T>
void bm_ec_extra_gradient(T* grad, const T* so, const T* s, const bm_system_t<T>& m) {
  each_sum_angle(m, s, 1, 0,
                 [&](int i, int j, int k, const double* ec, const bm_bo_result<T>& bj,
                     const bm_bo_result<T>& bk) {
                   const AngleSums<T> a = angle_sums(m, ec, so, i, j, k, bj.c[0][0], bk.c[0][0]);
                   bm_add_pair_gradient(grad, j, i, a.A_j, bj.c[0] + 3);
                   bm_add_pair_gradient(grad, k, i, a.A_k, bk.c[0] + 3);
                 });
}

namespace {

// True when some third type has a switched-on ey entry with centre type tb
// and bonded partner type ti.
bool any_ey(const bmdata_rec* p, int tb, int ti) {
  for (int tj = 0; tj < p->ntypes; ++tj)
    if (p->ey[bm_ey_index(p, tj, tb, ti)][0] != 0) return true;
  return false;
}

// Visits every (b, i, j) with a switched-on entry; the bond order of (i, b)
// is computed once per (b, i) by bond(), the triple visited by fn. bond()
// returns false when the order is 0: its damping factor is then 0 for every
// entry, below kBmAngleDampCutoff, and no triple of (b, i) adds anything.
template <class T, typename Bond, typename Fn>
void each_ey_triple(const bm_system_t<T>& m, Bond bond, Fn fn) {
  const bmdata_rec* p = m.rec;
  for (int b = 0; b < m.n; ++b)
    for (int i = 0; i < m.n; ++i) {
      if (i == b || !any_ey(p, m.type[b], m.type[i])) continue;
      if (!bond(b, i)) continue;
      for (int j = 0; j < m.n; ++j) {
        if (j == i || j == b) continue;
        const double* ey = p->ey[bm_ey_index(p, m.type[j], m.type[b], m.type[i])];
        if (ey[0] != 0) fn(b, i, j, ey);
      }
    }
}

} // namespace

template <class T>
T bm_ey_energy(T* ds, const T* s, const bm_system_t<T>& m) {
  T E = 0;
  bm_bo_result<T> r;
  each_ey_triple(
      m, [&](int b, int i) {
        bm_pair_total_order(r, m, s, i, b, 0, 1);
        return bm_value(r.c[0][0]) != 0;
      },
      [&](int b, int i, int j, const double* ey) {
        T F[kBmBoBlock], G[4], c;
        bm_sf_exp_decay_chain(F, r.c[0], ey, 0, 1);
        if (bm_value(F[0]) < kBmAngleDampCutoff) return;
        bm_sf_dist_exp(G, m.R + 3 * j, m.R + 3 * b, ey, 0);
        bm_angle_cos(&c, nullptr, nullptr, m.R + 3 * j, m.R + 3 * i, m.R + 3 * b);
        const T Q = 0.25 * (c - 1) * (c - 1);
        E += Q * F[0] * G[0];
        ds[i] += Q * G[0] * F[1];
        ds[b] += Q * G[0] * F[2];
      });
  return E;
}

template <class T>
void bm_ey_gradient(T* grad, const T* s, const bm_system_t<T>& m) {
  bm_bo_result<T> r;
  each_ey_triple(
      m, [&](int b, int i) {
        bm_pair_total_order(r, m, s, i, b, 1, 0);
        return bm_value(r.c[0][0]) != 0;
      },
      [&](int b, int i, int j, const double* ey) {
        T F[kBmBoBlock], G[4], c, dj[3], di[3];
        bm_sf_exp_decay_chain(F, r.c[0], ey, 1, 0);
        if (bm_value(F[0]) < kBmAngleDampCutoff) return;
        bm_sf_dist_exp(G, m.R + 3 * j, m.R + 3 * b, ey, 1);
        bm_angle_cos(&c, dj, di, m.R + 3 * j, m.R + 3 * i, m.R + 3 * b);
        const T Q = 0.25 * (c - 1) * (c - 1), Q1 = 0.5 * (c - 1);
        for (int a = 0; a < 3; ++a) {
          const T Vj = Q1 * F[0] * G[0] * dj[a] + Q * F[0] * G[1 + a];
          const T Vi = Q1 * F[0] * G[0] * di[a] + Q * G[0] * F[3 + a];
          grad[3 * j + a] += Vj;
          grad[3 * i + a] += Vi;
          grad[3 * b + a] -= Vj + Vi;
        }
      });
}

namespace {

// Bond factors of one chain bond: F = 1 - exp(-kappa BO), G the Gaussian of
// BO, as the leading W entries of bond-order blocks (sum derivatives [1],
// [2], Cartesian [3..5]; the whole block for second derivatives).
template <class T, int W = 6>
struct ChainBond {
  T F[W], G[W];
};

// Per atom, in ascending order, the atoms whose chain bond with it is not
// null for Ez (see kBmEzNullWeight); every other atom when skipping is off
// or no type pair can be null. A chain j-l-k-i runs along three such bonds,
// so the quadruples of a molecule grow with its atom count.
struct EzNeighbours {
  std::vector<int> start, atom;
  const int* begin(int a) const { return atom.data() + start[static_cast<std::size_t>(a)]; }
  const int* end(int a) const { return atom.data() + start[static_cast<std::size_t>(a) + 1]; }
  // Position of b in the list of a (b must be a neighbour of a).
  std::size_t slot(int a, int b) const {
    return static_cast<std::size_t>(std::lower_bound(begin(a), end(a), b) - atom.data());
  }
};

// The chain bonds of every ordered neighbour pair (a first, b second),
// filled on first use: each pair's bond order is computed once per kernel
// call.
template <class T, int W = 6>
class ChainTable {
public:
  ChainTable(const bm_system_t<T>& m, const EzNeighbours& nb, const T* s, int e, int f)
      : m_(m), nb_(nb), s_(s), e_(e), f_(f) {}
  const ChainBond<T, W>& at(int a, int b) {
    if (bonds_.empty()) fill();
    return bonds_[nb_.slot(a, b)];
  }

private:
  void fill() {
    const int n = m_.n, oc = e_ > 2 ? 2 : e_, os = f_ > 2 ? 2 : f_;
    const bmdata_rec* p = m_.rec;
    bonds_.resize(nb_.atom.size());
    bm_bo_result<T> r;
    T F[kBmBoBlock], G[kBmBoBlock];
    for (int a = 0; a < n; ++a)
      for (const int* q = nb_.begin(a); q != nb_.end(a); ++q) {
        const int b = *q;
        bm_pair_total_order(r, m_, s_, a, b, e_, f_);
        bm_sf_exp_decay_pair_chain(F, r.c[0], p->az[m_.type[a]], p->az[m_.type[b]], oc, os);
        bm_sf_gauss_pair_chain(G, r.c[0], p->az[m_.type[a]], p->az[m_.type[b]], oc, os);
        ChainBond<T, W>& cb = bonds_[static_cast<std::size_t>(q - nb_.atom.data())];
        for (int k = 0; k < W; ++k) cb.F[k] = F[k], cb.G[k] = G[k];
      }
  }
  const bm_system_t<T>& m_;
  const EzNeighbours& nb_;
  const T* s_;
  int e_, f_;
  std::vector<ChainBond<T, W>> bonds_;
};

// The chain factors of the central bond.
template <class T, int W>
void chain_bond(ChainBond<T, W>& cb, const bm_bo_result<T>& r, const bmdata_rec* p, int ta, int tb,
                int oc, int os) {
  T F[kBmBoBlock], G[kBmBoBlock];
  bm_sf_exp_decay_pair_chain(F, r.c[0], p->az[ta], p->az[tb], oc, os);
  bm_sf_gauss_pair_chain(G, r.c[0], p->az[ta], p->az[tb], oc, os);
  for (int k = 0; k < W; ++k) cb.F[k] = F[k], cb.G[k] = G[k];
}

// Central bond (l first, k second): the total order in block 0 and the pi
// channel alone in block 1 (zero when the pair has no pi channels).
template <class T>
void central_bond(bm_bo_result<T>& r, const bm_system_t<T>& m, const T* s, int l, int k, int e,
                  int f) {
  bm_pair_bond_order(r, m, s, l, k, e, f);
  const int count = e >= 2 ? kBmBoBlock : (e >= 1 ? 6 : 3);
  if (r.channels == 3) {
    for (int c = 0; c < count; ++c) r.c[0][c] += r.c[1][c] + r.c[2][c];
  } else {
    for (int c = 0; c < count; ++c) r.c[1][c] = 0;
  }
}

// True when some quadruple of central pair types (tl, tk) with partner type
// ti of k can have an entry.
bool any_ez(const bmdata_rec* p, int tw, int tl, int tk, int ti) {
  for (int tj = 0; tj < p->ntypes; ++tj)
    if (bm_ez_chain_entry(p, tw, tj, tl, tk, ti)) return true;
  return false;
}

// The neighbour lists of Ez, decided from the positions' values alone so
// that every kernel order skips the same chains.
template <class T>
EzNeighbours ez_neighbours(const bm_system_t<T>& m) {
  const bmdata_rec* p = m.rec;
  const int n = m.n, nt = p->ntypes;
  // G(0) of the companion weight per type pair.
  std::vector<char> light(static_cast<std::size_t>(nt) * nt, 0);
  bool any = false;
  for (int ta = 0; ta < nt; ++ta)
    for (int tb = 0; tb < nt; ++tb) {
      const double w = (p->az[ta][4] + p->az[tb][4]) / 2, c = (p->az[ta][3] + p->az[tb][3]) / 2;
      light[ta * nt + tb] = std::exp(-w * c * c) < kBmEzNullWeight;
      any = any || light[ta * nt + tb];
    }
  any = any && bm_ez_skip_enabled();
  std::vector<std::vector<int>> lists(static_cast<std::size_t>(n));
  for (int b = 1; b < n; ++b)
    for (int a = 0; a < b; ++a) {
      const int ta = m.type[a], tb = m.type[b];
      if (any && light[ta * nt + tb] && null_pair(m, a, b)) continue;
      lists[static_cast<std::size_t>(a)].push_back(b);
      lists[static_cast<std::size_t>(b)].push_back(a);
    }
  EzNeighbours nb;
  nb.start.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int a = 0; a < n; ++a) {
    std::vector<int>& l = lists[static_cast<std::size_t>(a)];
    std::sort(l.begin(), l.end());
    nb.start[static_cast<std::size_t>(a) + 1] = nb.start[static_cast<std::size_t>(a)] + static_cast<int>(l.size());
    nb.atom.insert(nb.atom.end(), l.begin(), l.end());
  }
  return nb;
}

// Values and derivatives of one quadruple at the bond blocks given.
template <class T>
struct Quad {
  T T1[9], T2[6], x[6], cs[2];
};

// Visits every chain j-l-k-i with an entry: central(k, l) once per central
// pair, ik(k, l, i) once per partner of k, jl(...) once per quadruple.
template <class T, typename Central, typename Ik, typename Fn>
void each_quadruple(const bm_system_t<T>& m, const EzNeighbours& nb, Central central, Ik ik,
                    Fn fn) {
  const bmdata_rec* p = m.rec;
  const int tw = bm_type_index(p, 0), nt = p->ntypes;
  // Central type pairs (tl, tk) that have an entry for some partner types.
  std::vector<char> central_on(static_cast<std::size_t>(nt) * nt, 0);
  for (int tl = 0; tl < nt; ++tl)
    for (int tk = 0; tk < nt; ++tk)
      for (int ti = 0; ti < nt && !central_on[tl * nt + tk]; ++ti)
        central_on[tl * nt + tk] = any_ez(p, tw, tl, tk, ti);
  // Chains through a null bond add nothing: only neighbours are visited,
  // in ascending order as over all atoms.
  for (int k = 1; k < m.n; ++k)
    for (const int* pl = nb.begin(k); pl != nb.end(k) && *pl < k; ++pl) {
      const int l = *pl;
      if (!central_on[m.type[l] * nt + m.type[k]]) continue;
      central(k, l);
      for (const int* pi = nb.begin(k); pi != nb.end(k); ++pi) {
        const int i = *pi;
        if (i == l) continue;
        if (!any_ez(p, tw, m.type[l], m.type[k], m.type[i])) continue;
        ik(k, l, i);
        for (const int* pj = nb.begin(l); pj != nb.end(l); ++pj) {
          const int j = *pj;
          if (j == i || j == k) continue;
          const double* ez = bm_ez_chain_entry(p, tw, m.type[j], m.type[l], m.type[k], m.type[i]);
          if (ez) fn(k, l, i, j, ez);
        }
      }
    }
}

} // namespace

const double* bm_ez_chain_entry(const bmdata_rec* p, int tw, int tj, int tl, int tk, int ti) {
  const bm_ez_entry* e = &p->ez[bm_ez_index(p, tj, tk, tl, ti)];
  if (!e->present) {
    if (tw < 0) return nullptr;
    e = &p->ez[bm_ez_index(p, tw, tk, tl, tw)];
  }
  const double* v = e->v;
  if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[4] == 0) return nullptr;
  return v;
}

bool& bm_ez_skip_enabled() {
  static bool on = true;
  return on;
}

template <class T>
void bm_ez_energy(T* Ez, T* Ez2, T* dso, T* ds, const T* so, const T* s, const bm_system_t<T>& m) {
  const bmdata_rec* p = m.rec;
  T e1 = 0, e2 = 0;
  bm_bo_result<T> rlk;
  ChainBond<T> lk;
  const EzNeighbours nb = ez_neighbours(m);
  ChainTable<T> table(m, nb, s, 0, 1);
  const ChainBond<T>* ik_bond = nullptr;
  each_quadruple(
      m, nb,
      [&](int k, int l) {
        central_bond(rlk, m, s, l, k, 0, 1);
        chain_bond(lk, rlk, p, m.type[l], m.type[k], 0, 1);
      },
      [&](int k, int, int i) { ik_bond = &table.at(i, k); },
      [&](int k, int l, int i, int j, const double* ez) {
        const ChainBond<T>& ikb = *ik_bond;
        const ChainBond<T>& jl = table.at(j, l);
        const int tl = m.type[l], tk = m.type[k];
        T cs[2], x[6], T1[9], T2[6];
        bm_torsion_geometry<T>(cs, nullptr, nullptr, nullptr, m.R + 3 * j, m.R + 3 * i, m.R + 3 * l,
                               m.R + 3 * k);
        bm_sf_window_gauss(x, ez, p->az[tl], p->az[tk], p->oa[tl], p->oa[tk], rlk.c[1][0],
                           so[k] + so[l], 1);
        bm_sf_cos_poly(T1, ez, cs, 1, x[0]);
        bm_sf_sin_sq(T2, ez, cs, 0);
        const T F3 = lk.F[0] * ikb.F[0] * jl.F[0], G3 = lk.G[0] * ikb.G[0] * jl.G[0];
        e1 += F3 * T1[0];
        e2 += G3 * T2[0];
        const T w = F3 * T1[3];
        dso[k] += w * x[2];
        dso[l] += w * x[2];
        ds[l] += w * x[1] * rlk.c[1][1];
        ds[k] += w * x[1] * rlk.c[1][2];
        // Each chain bond (first atom a, second atom b) through F and G.
        const T uF[3] = {T1[0] * ikb.F[0] * jl.F[0], T1[0] * lk.F[0] * jl.F[0],
                         T1[0] * lk.F[0] * ikb.F[0]};
        const T uG[3] = {T2[0] * ikb.G[0] * jl.G[0], T2[0] * lk.G[0] * jl.G[0],
                         T2[0] * lk.G[0] * ikb.G[0]};
        const ChainBond<T>* bonds[3] = {&lk, &ikb, &jl};
        const int first[3] = {l, i, j}, second[3] = {k, k, l};
        for (int q = 0; q < 3; ++q) {
          ds[first[q]] += uF[q] * bonds[q]->F[1] + uG[q] * bonds[q]->G[1];
          ds[second[q]] += uF[q] * bonds[q]->F[2] + uG[q] * bonds[q]->G[2];
        }
      });
  *Ez = e1;
  *Ez2 = e2;
}

template <class T>
void bm_ez_gradient(T* grad, const T* so, const T* s, const bm_system_t<T>& m) {
  const bmdata_rec* p = m.rec;
  bm_bo_result<T> rlk;
  ChainBond<T> lk;
  const EzNeighbours nb = ez_neighbours(m);
  ChainTable<T> table(m, nb, s, 1, 0);
  const ChainBond<T>* ik_bond = nullptr;
  each_quadruple(
      m, nb,
      [&](int k, int l) {
        central_bond(rlk, m, s, l, k, 1, 0);
        chain_bond(lk, rlk, p, m.type[l], m.type[k], 1, 0);
      },
      [&](int k, int, int i) { ik_bond = &table.at(i, k); },
      [&](int k, int l, int i, int j, const double* ez) {
        const ChainBond<T>& ikb = *ik_bond;
        const ChainBond<T>& jl = table.at(j, l);
        const int tl = m.type[l], tk = m.type[k];
        T cs[2], dj[6], di[6], dl[6], x[6], T1[9], T2[6];
        bm_torsion_geometry<T>(cs, dj, di, dl, m.R + 3 * j, m.R + 3 * i, m.R + 3 * l, m.R + 3 * k);
        bm_sf_window_gauss(x, ez, p->az[tl], p->az[tk], p->oa[tl], p->oa[tk], rlk.c[1][0],
                           so[k] + so[l], 1);
        bm_sf_cos_poly(T1, ez, cs, 1, x[0]);
        bm_sf_sin_sq(T2, ez, cs, 1);
        const T F3 = lk.F[0] * ikb.F[0] * jl.F[0], G3 = lk.G[0] * ikb.G[0] * jl.G[0];
        // Through the torsion values, per unit of their derivatives.
        const T wc = F3 * T1[1] + G3 * T2[1], ws = F3 * T1[2] + G3 * T2[2];
        const T uFlk = T1[0] * ikb.F[0] * jl.F[0], uGlk = T2[0] * ikb.G[0] * jl.G[0];
        const T uFik = T1[0] * lk.F[0] * jl.F[0], uGik = T2[0] * lk.G[0] * jl.G[0];
        const T uFjl = T1[0] * lk.F[0] * ikb.F[0], uGjl = T2[0] * lk.G[0] * ikb.G[0];
        const T wpi = F3 * T1[3] * x[1];
        for (int a = 0; a < 3; ++a) {
          const T bjl = uFjl * jl.F[3 + a] + uGjl * jl.G[3 + a];
          const T Vj = wc * dj[a] + ws * dj[3 + a] + bjl;
          const T Vi = wc * di[a] + ws * di[3 + a] + uFik * ikb.F[3 + a] + uGik * ikb.G[3 + a];
          const T Vl = wc * dl[a] + ws * dl[3 + a] + uFlk * lk.F[3 + a] + uGlk * lk.G[3 + a] +
                       wpi * rlk.c[1][3 + a] - bjl;
          grad[3 * j + a] += Vj;
          grad[3 * i + a] += Vi;
          grad[3 * l + a] += Vl;
          grad[3 * k + a] -= Vj + Vi + Vl;
        }
      });
}

namespace {

// The local variables of an angle or a three-body triple: atoms a0, a1, a2.
bm_local_vars three_atoms(int a0, int a1, int a2) {
  bm_local_vars lv;
  lv.atoms = 3;
  lv.atom[0] = a0, lv.atom[1] = a1, lv.atom[2] = a2;
  return lv;
}

} // namespace

void bm_ec_extra_hessian(const bm_hessian_sink& sink, const double* so, const double* s,
                         const bm_system& m) {
  using J = bm_ljet<15>;
  const bmdata_rec* p = m.rec;
  each_sum_angle(m, s, 2, 2,
                 [&](int i, int j, int k, const double* ec, const bm_bo_result_rec& bj,
                     const bm_bo_result_rec& bk) {
                   // Variables: atoms i, j, k; raw sums of j, k, i; so of i, j, k.
                   const int t = m.type[i];
                   const double* ac = p->ac[t];
                   bm_local_vars lv = three_atoms(i, j, k);
                   const int xj = lv.add_sum(kBmQs, j), xk = lv.add_sum(kBmQs, k),
                             xi = lv.add_sum(kBmQs, i);
                   const int oi = lv.add_sum(kBmQso, i), oj = lv.add_sum(kBmQso, j),
                             ok = lv.add_sum(kBmQso, k);
                   const J Bj = bm_lj_bond<15>(bj.c[0], 3, 0, xj, xi);
                   const J Bk = bm_lj_bond<15>(bk.c[0], 6, 0, xk, xi);
                   const J Oi = bm_lj_variable<15>(oi, so[i]), Oj = bm_lj_variable<15>(oj, so[j]),
                           Ok = bm_lj_variable<15>(ok, so[k]);
                   double gj[3], gk[3], w[3], kj[6], kk[6], f[3];
                   bm_sf_gauss(gj, ac, 2, Bj.v);
                   bm_sf_gauss(gk, ac, 2, Bk.v);
                   bm_sf_window(w, ec, ac, p->n[t], 2, so[i]);
                   bm_sf_gauss2(kj, ac, 2, Bj.v, so[j]);
                   bm_sf_gauss2(kk, ac, 2, Bk.v, so[k]);
                   bm_sf_fermi_amp(f, ec, ac, p->n[t], 2, so[i]);
                   const J* aj[2] = {&Bj, &Oj};
                   const J* ak[2] = {&Bk, &Ok};
                   const J E = bm_lj_compose(Bj, gj[0], gj[1], gj[2]) *
                                   bm_lj_compose(Bk, gk[0], gk[1], gk[2]) *
                                   bm_lj_compose(Oi, w[0], w[1], w[2]) +
                               bm_lj_compose(aj, kj) * bm_lj_compose(ak, kk) *
                                   bm_lj_compose(Oi, f[0], f[1], f[2]);
                   bm_lj_scatter(sink, lv, E);
                 });
}

void bm_ey_hessian(const bm_hessian_sink& sink, const double* s, const bm_system& m) {
  using J = bm_ljet<11>;
  bm_bo_result_rec r;
  each_ey_triple(
      m, [&](int b, int i) {
        bm_pair_total_order(r, m, s, i, b, 2, 2);
        return bm_value(r.c[0][0]) != 0;
      },
      [&](int b, int i, int j, const double* ey) {
        double F[kBmBoBlock], G[10], c, dj[3], di[3], PP[6], PQ[9], QQ[6];
        bm_sf_exp_decay_chain(F, r.c[0], ey, 2, 2);
        if (F[0] < kBmAngleDampCutoff) return;
        // Variables: atoms b, i, j; raw sums of i and b.
        bm_local_vars lv = three_atoms(b, i, j);
        const int xi = lv.add_sum(kBmQs, i), xb = lv.add_sum(kBmQs, b);
        bm_sf_dist_exp(G, m.R + 3 * j, m.R + 3 * b, ey, 2);
        bm_angle_cos(&c, dj, di, PP, PQ, QQ, m.R + 3 * j, m.R + 3 * i, m.R + 3 * b);
        const J C = bm_lj_angle<11>(c, dj, di, PP, PQ, QQ, 6, 3, 0);
        const J Q = bm_lj_compose(C, 0.25 * (c - 1) * (c - 1), 0.5 * (c - 1), 0.5);
        bm_lj_scatter(sink, lv,
                      Q * bm_lj_bond<11>(F, 3, 0, xi, xb) * bm_lj_pair_form<11>(G, 6, 0));
      });
}

namespace {

// Torsion value `val` of bm_torsion_geometry as a jet in the Cartesian
// variables of P1 .. P4 (offsets o[0] .. o[3]); the derivatives by P4
// follow from translation invariance.
template <int NV>
bm_ljet<NV> torsion_jet(int val, const double* out, const double* const* d,
                        const double* const* hs, const double* const* hm, const int* o) {
  bm_ljet<NV> j;
  j.v = out[val];
  for (int a = 0; a < 3; ++a) {
    double sum = 0;
    for (int X = 0; X < 3; ++X) {
      j.g[o[X] + a] = d[X][3 * val + a];
      sum += d[X][3 * val + a];
    }
    j.g[o[3] + a] = -sum;
  }
  // B[X][Y][3b + a] = d2 / dP_X,a dP_Y,b.
  double B[4][4][9];
  const int mixed[3][3] = {{-1, 0, 1}, {0, -1, 2}, {1, 2, -1}}; // h12, h13, h23
  for (int X = 0; X < 3; ++X)
    for (int Y = 0; Y < 3; ++Y)
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) {
          double v;
          if (X == Y) {
            const int lo = a < b ? a : b, hi = a < b ? b : a;
            v = hs[X][6 * val + hi * (hi + 1) / 2 + lo];
          } else if (X < Y) {
            v = hm[mixed[X][Y]][9 * val + 3 * b + a];
          } else {
            v = hm[mixed[X][Y]][9 * val + 3 * a + b];
          }
          B[X][Y][3 * b + a] = v;
        }
  for (int X = 0; X < 3; ++X)
    for (int e = 0; e < 9; ++e) B[X][3][e] = -(B[X][0][e] + B[X][1][e] + B[X][2][e]);
  for (int X = 0; X < 3; ++X)
    for (int b = 0; b < 3; ++b)
      for (int a = 0; a < 3; ++a) B[3][X][3 * b + a] = B[X][3][3 * a + b];
  for (int e = 0; e < 9; ++e) B[3][3][e] = -(B[0][3][e] + B[1][3][e] + B[2][3][e]);
  for (int X = 0; X < 4; ++X)
    for (int Y = 0; Y < 4; ++Y)
      for (int b = 0; b < 3; ++b)
        for (int a = 0; a < 3; ++a) j.h[(o[X] + a) * NV + o[Y] + b] = B[X][Y][3 * b + a];
  return j;
}

} // namespace

void bm_ez_hessian(const bm_hessian_sink& sink, const double* so, const double* s,
                   const bm_system& m) {
  using J = bm_ljet<18>;
  const bmdata_rec* p = m.rec;
  bm_bo_result_rec rlk;
  ChainBond<double, kBmBoBlock> lk;
  const EzNeighbours nb = ez_neighbours(m);
  ChainTable<double, kBmBoBlock> table(m, nb, s, 2, 2);
  // Variables: atoms j, i, l, k (offsets 0, 3, 6, 9); raw sums of j, i, l,
  // k (12 .. 15); corrected sums of k and l (16, 17).
  constexpr int cj = 0, ci = 3, cl = 6, ck = 9, xj = 12, xi = 13, xl = 14, xk = 15;
  J Flk, Glk, Pi, FF, GG, Osum, X;
  const double* x_entry = nullptr; // the entry X was formed with
  double x[6];
  each_quadruple(
      m, nb,
      [&](int k, int l) {
        central_bond(rlk, m, s, l, k, 2, 2);
        chain_bond(lk, rlk, p, m.type[l], m.type[k], 2, 2);
        Flk = bm_lj_bond<18>(lk.F, cl, ck, xl, xk);
        Glk = bm_lj_bond<18>(lk.G, cl, ck, xl, xk);
        Pi = bm_lj_bond<18>(rlk.c[1], cl, ck, xl, xk);
        Osum = bm_lj_variable<18>(16, so[k]) + bm_lj_variable<18>(17, so[l]);
        x_entry = nullptr;
      },
      [&](int k, int, int i) {
        const ChainBond<double, kBmBoBlock>& ikb = table.at(i, k);
        FF = Flk * bm_lj_bond<18>(ikb.F, ci, ck, xi, xk);
        GG = Glk * bm_lj_bond<18>(ikb.G, ci, ck, xi, xk);
      },
      [&](int k, int l, int i, int j, const double* ez) {
        const ChainBond<double, kBmBoBlock>& jl = table.at(j, l);
        const int tl = m.type[l], tk = m.type[k];
        bm_local_vars lv;
        lv.atoms = 4;
        lv.atom[0] = j, lv.atom[1] = i, lv.atom[2] = l, lv.atom[3] = k;
        lv.add_sum(kBmQs, j), lv.add_sum(kBmQs, i), lv.add_sum(kBmQs, l), lv.add_sum(kBmQs, k);
        lv.add_sum(kBmQso, k), lv.add_sum(kBmQso, l);
        double cs[2], d[3][6], hs[3][12], hm[3][18];
        bm_torsion_geometry(cs, d[0], d[1], d[2], hs[0], hm[0], hs[1], hm[1], hm[2], hs[2],
                            m.R + 3 * j, m.R + 3 * i, m.R + 3 * l, m.R + 3 * k);
        const double* dv[3] = {d[0], d[1], d[2]};
        const double* hsv[3] = {hs[0], hs[1], hs[2]};
        const double* hmv[3] = {hm[0], hm[1], hm[2]};
        const int off[4] = {cj, ci, cl, ck};
        const J C = torsion_jet<18>(0, cs, dv, hsv, hmv, off);
        const J S2 = torsion_jet<18>(1, cs, dv, hsv, hmv, off);
        // Within a central bond, x depends on the quadruple only through its
        // entry (the width ez[3]).
        if (ez != x_entry) {
          bm_sf_window_gauss(x, ez, p->az[tl], p->az[tk], p->oa[tl], p->oa[tk], rlk.c[1][0],
                             so[k] + so[l], 2);
          const J* ax[2] = {&Pi, &Osum};
          X = bm_lj_compose(ax, x);
          x_entry = ez;
        }
        double t1[9], t2[6];
        bm_sf_cos_poly(t1, ez, cs, 2, x[0]);
        bm_sf_sin_sq(t2, ez, cs, 2);
        // T1 is linear in x: its xx entry is 0.
        const double T1[10] = {t1[0], t1[1], t1[2], t1[3], t1[4], t1[5], t1[6], t1[7], t1[8], 0};
        const J* a1[3] = {&C, &S2, &X};
        const J* a2[2] = {&C, &S2};
        const J E = FF * bm_lj_bond<18>(jl.F, cj, cl, xj, xl) * bm_lj_compose(a1, T1) +
                    GG * bm_lj_bond<18>(jl.G, cj, cl, xj, xl) * bm_lj_compose(a2, t2);
        bm_lj_scatter(sink, lv, E);
      });
}

#define TALVERO_BM_MANY_BODY(T)                                                                    \
  template void bm_torsion_geometry<T>(T*, bm_arg<T>*, bm_arg<T>*, bm_arg<T>*, const T*, const T*, \
                                       const T*, const T*);                                        \
  template void bm_ec_extra_energy<T>(T*, T*, T*, T*, const T*, const T*, const bm_system_t<T>&);  \
  template void bm_ec_extra_gradient<T>(T*, const T*, const T*, const bm_system_t<T>&);            \
  template T bm_ey_energy<T>(T*, const T*, const bm_system_t<T>&);                                 \
  template void bm_ey_gradient<T>(T*, const T*, const bm_system_t<T>&);                            \
  template void bm_ez_energy<T>(T*, T*, T*, T*, const T*, const T*, const bm_system_t<T>&);        \
  template void bm_ez_gradient<T>(T*, const T*, const T*, const bm_system_t<T>&);
TALVERO_BM_MANY_BODY(double)
TALVERO_BM_MANY_BODY(bm_dual)
#undef TALVERO_BM_MANY_BODY

} // namespace talvero
