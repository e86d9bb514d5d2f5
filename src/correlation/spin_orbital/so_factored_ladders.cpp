// The oooo and vvvv ladders and the vovo ring of the triples-triples
// coupling applied to factored triples and projected onto the factor
// shapes, without a triples array: the operator's image at one occupied
// triple (Nv^3 doubles) is formed from slices of triples elements rebuilt
// from the factors (one occupied triple each, over all virtual triples) and
// contracted at once with the outer doubles of the two projections.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kCycFactoredLadders[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};

// The factors and T2 of the factored triples L(A, B).
struct FactoredTriples {
  const double *A, *B, *T2;
  so_dims d;
  so_index ix;
};

// Projects images H(a,b,c; y) of occupied triples y, given in parts:
// dV(a,m,y1,y2) += -s sum_bc T2(b,c,m,y3) H(a,b,c) and dW(a,b,f,y1) += s
// sum_c T2(f,c,y2,y3) H(b,a,c); finish() adds one element of each
// antisymmetric pair of (dV, dW) to (V, W) and subtracts it from its partner.
struct Projector {
  so_dims d;
  so_index ix;
  const double* T2;
  double s;
  MemDoubles block;
  double *dV, *dW;
  Projector(so_dims d_, const double* T2_, double s_)
      : d(d_), ix(d_), T2(T2_), s(s_), block(d_.vooo() + d_.vvvo()), dV(block.data()),
        dW(block.data() + d_.vooo()) {
    for (i64 x = 0; x < d.vooo() + d.vvvo(); ++x) dV[x] = 0.0;
  }
  void add(const int* y, const double* H) const {
    const int no = d.no, nv = d.nv;
    auto h = [&](int a, int b, int c) { return H[a + i64(nv) * (b + i64(nv) * c)]; };
    for (int m = 0; m < no; ++m)
      for (int a = 0; a < nv; ++a) {
        double f = 0.0;
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < nv; ++b) f += T2[ix.vvoo(b, c, m, y[2])] * h(a, b, c);
        dV[ix.vooo(a, m, y[0], y[1])] -= s * f;
      }
    for (int f = 0; f < nv; ++f)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double g = 0.0;
          for (int c = 0; c < nv; ++c) g += T2[ix.vvoo(f, c, y[1], y[2])] * h(b, a, c);
          dW[ix.vvvo(a, b, f, y[0])] += s * g;
        }
  }
  void finish(double* V, double* W) const {
    const int no = d.no, nv = d.nv;
    for (int k = 0; k < no; ++k)
      for (int j = 0; j <= k; ++j)
        for (int m = 0; m < no; ++m)
          for (int a = 0; a < nv; ++a) {
            const double F = dV[ix.vooo(a, m, j, k)];
            V[ix.vooo(a, m, j, k)] += F;
            V[ix.vooo(a, m, k, j)] -= F;
          }
    for (int i = 0; i < no; ++i)
      for (int f = 0; f < nv; ++f)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a <= b; ++a) {
            const double G = dW[ix.vvvo(a, b, f, i)];
            W[ix.vvvo(a, b, f, i)] += G;
            W[ix.vvvo(b, a, f, i)] -= G;
          }
  }
};

// S(a,b,c) = L(a,b,c; o) for every virtual triple, with scratch of 2 Nv^3.
// Over the three cyclic images (x,y,z) of o, G(p,r,q) = sum_e B(p,r,e,z)
// T2(e,q,x,y) and H(p,q,r) = sum_m A(p,m,x,y) T2(q,r,m,z) are summed as
// contiguous column updates; then S(a,b,c) = G(a,c,b) + G(b,a,c) + G(c,b,a)
// - H(a,b,c) - H(b,c,a) - H(c,a,b), the cyclic rotations of (a,b,c).
void triples_slice(double* S, double* scratch, const FactoredTriples& t3, const int* o) {
  const int nv = t3.d.nv, no = t3.d.no;
  const so_index& ix = t3.ix;
  const i64 V = nv, VV = V * V, n3 = VV * V;
  double* G = scratch;
  double* H = scratch + n3;
  for (i64 x = 0; x < 2 * n3; ++x) scratch[x] = 0.0;
  for (const auto& po : kCycFactoredLadders) {
    const int x = o[po[0]], y = o[po[1]], z = o[po[2]];
    for (int q = 0; q < nv; ++q)
      for (int e = 0; e < nv; ++e) {
        const double t = t3.T2[ix.vvoo(e, q, x, y)];
        const double* Bz = t3.B + ix.vvvo(0, 0, e, z);
        double* Gq = G + VV * q;
        for (i64 pr = 0; pr < VV; ++pr) Gq[pr] += Bz[pr] * t;
      }
    for (int m = 0; m < no; ++m) {
      const double* Am = t3.A + ix.vooo(0, m, x, y);
      const double* Tm = t3.T2 + ix.vvoo(0, 0, m, z);
      for (i64 qr = 0; qr < VV; ++qr) {
        const double t = Tm[qr];
        double* Hqr = H + V * qr;
        for (int p = 0; p < nv; ++p) Hqr[p] += Am[p] * t;
      }
    }
  }
  auto at = [&](int a, int b, int c) { return a + V * b + VV * c; };
  for (int c = 0; c < nv; ++c)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a)
        S[at(a, b, c)] = G[at(a, c, b)] + G[at(b, a, c)] + G[at(c, b, a)] - H[at(a, b, c)] -
                         H[at(b, c, a)] - H[at(c, a, b)];
}

} // namespace

void so_factored_t3_add_oooo_ladder(double* V, double* W, const double* Avooo, const double* Avvvo,
                                    const double* T2, const double* Roooo, so_dims d) {
  const int no = d.no, nv = d.nv;
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  const FactoredTriples t3{Avooo, Avvvo, T2, d, ix};
  const Projector proj(d, T2, 0.125);
  const i64 n3 = d.vv() * nv;
  // Ho(x; y1,y2,y3) = sum_np [R(n,p,y1,y2) T3(x; y3,n,p) + R(n,p,y2,y3)
  // T3(x; y1,n,p) + R(n,p,y3,y1) T3(x; y2,n,p)]: for each q the slices
  // T3(x; q,n,p) serve the three terms whose lone index is q.
  MemDoubles block(d.oo() * n3 + 3 * n3);
  double* Tq = block.data();
  double* H = Tq + d.oo() * n3;
  double* scratch = H + n3;
  for (int q = 0; q < no; ++q) {
    for (int p = 0; p < no; ++p)
      for (int n = 0; n < no; ++n) {
        const int o[3] = {q, n, p};
        triples_slice(Tq + (n + i64(no) * p) * n3, scratch, t3, o);
      }
    for (int r = 0; r < 3; ++r)
      for (int w = 0; w < no; ++w)
        for (int u = 0; u < no; ++u) {
          // y_r = u, y_{r+1} = w, y_{r+2} = q.
          int y[3];
          y[r] = u;
          y[(r + 1) % 3] = w;
          y[(r + 2) % 3] = q;
          for (i64 x = 0; x < n3; ++x) H[x] = 0.0;
          for (int p = 0; p < no; ++p)
            for (int n = 0; n < no; ++n) {
              const double R = Roooo[ix.oooo(n, p, u, w)];
              if (R == 0.0) continue;
              const double* T = Tq + (n + i64(no) * p) * n3;
              for (i64 x = 0; x < n3; ++x) H[x] += R * T[x];
            }
          proj.add(y, H);
        }
  }
  proj.finish(V, W);
}

void so_factored_t3_add_vvvv_ladder(double* V, double* W, const double* Avooo, const double* Avvvo,
                                    const double* T2, const double* Rvvvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  const FactoredTriples t3{Avooo, Avvvo, T2, d, ix};
  const Projector proj(d, T2, 0.125);
  const i64 n3 = d.vv() * nv;
  MemDoubles block(4 * n3);
  double* Ty = block.data();
  double* H = Ty + n3;
  double* scratch = H + n3;
  auto ty = [&](int a, int b, int c) { return Ty[a + i64(nv) * (b + i64(nv) * c)]; };
  // Hv(x1,x2,x3; y) = sum_de [R(d,e,x1,x2) T3(x3,d,e; y) + R(d,e,x2,x3)
  // T3(x1,d,e; y) + R(d,e,x3,x1) T3(x2,d,e; y)] from the slice at y.
  for (int y3 = 0; y3 < no; ++y3)
    for (int y2 = 0; y2 < no; ++y2)
      for (int y1 = 0; y1 < no; ++y1) {
        const int y[3] = {y1, y2, y3};
        triples_slice(Ty, scratch, t3, y);
        i64 at = 0;
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a, ++at) {
              const int x[3] = {a, b, c};
              double s = 0.0;
              for (int r = 0; r < 3; ++r)
                for (int e = 0; e < nv; ++e)
                  for (int dd = 0; dd < nv; ++dd)
                    s += Rvvvv[ix.vvvv(dd, e, x[r], x[(r + 1) % 3])] * ty(x[(r + 2) % 3], dd, e);
              H[at] = s;
            }
        proj.add(y, H);
      }
  proj.finish(V, W);
}

void so_factored_t3_add_vovo_ring(double* V, double* W, const double* Avooo, const double* Avvvo,
                                  const double* T2, const double* Rvovo, so_dims d) {
  const int no = d.no, nv = d.nv;
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  const FactoredTriples t3{Avooo, Avvvo, T2, d, ix};
  const Projector proj(d, T2, 0.25);
  const i64 n3 = d.vv() * nv;
  // Hr(x; y) = -sum_nd sum_st Rvovo(d, y_t, x_s, n) T3(x with x_s -> d;
  // y with y_t -> n), from the slices at y with one occupied index replaced.
  MemDoubles block(3 * i64(no) * n3 + 3 * n3);
  double* S = block.data();
  double* H = S + 3 * i64(no) * n3;
  double* scratch = H + n3;
  for (int y3 = 0; y3 < no; ++y3)
    for (int y2 = 0; y2 < no; ++y2) {
      // The slices with y1 replaced do not depend on y1.
      for (int n = 0; n < no; ++n) {
        const int o[3] = {n, y2, y3};
        triples_slice(S + n * n3, scratch, t3, o);
      }
      for (int y1 = 0; y1 < no; ++y1) {
        const int y[3] = {y1, y2, y3};
        for (int t = 1; t < 3; ++t)
          for (int n = 0; n < no; ++n) {
            int o[3] = {y1, y2, y3};
            o[t] = n;
            triples_slice(S + (t * i64(no) + n) * n3, scratch, t3, o);
          }
        i64 at = 0;
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a, ++at) {
              double s = 0.0;
              for (int t = 0; t < 3; ++t)
                for (int n = 0; n < no; ++n) {
                  const double* St = S + (t * i64(no) + n) * n3;
                  for (int dd = 0; dd < nv; ++dd) {
                    s -= Rvovo[ix.vovo(dd, y[t], a, n)] * St[dd + i64(nv) * (b + i64(nv) * c)];
                    s -= Rvovo[ix.vovo(dd, y[t], b, n)] * St[a + i64(nv) * (dd + i64(nv) * c)];
                    s -= Rvovo[ix.vovo(dd, y[t], c, n)] * St[a + i64(nv) * (b + i64(nv) * dd)];
                  }
                }
              H[at] = s;
            }
        proj.add(y, H);
      }
    }
  proj.finish(V, W);
}

} // namespace talvero
