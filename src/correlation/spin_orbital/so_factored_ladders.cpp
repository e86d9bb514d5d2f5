// The oooo and vvvv ladders and the vovo ring of the triples-triples
// coupling applied to factored triples and projected onto the factor
// shapes, without a triples array: one occupied triple at a time, the
// operator's image is formed over the virtual triples (Nv^3 doubles) from
// triples elements rebuilt from the factors, and contracted at once with the
// outer doubles of the two projections.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kCyc[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};

// One element of L(A, B), from the factors and T2.
struct FactoredTriples {
  const double *A, *B, *T2;
  so_dims d;
  so_index ix;
  double operator()(const int* v, const int* o) const {
    double s = 0.0;
    for (int e = 0; e < d.nv; ++e)
      for (const auto& po : kCyc)
        for (const auto& pv : kCyc)
          s += T2[ix.vvoo(e, v[pv[1]], o[po[0]], o[po[1]])] * B[ix.vvvo(v[pv[0]], v[pv[2]], e, o[po[2]])];
    for (int m = 0; m < d.no; ++m)
      for (const auto& po : kCyc)
        for (const auto& pv : kCyc)
          s -= A[ix.vooo(v[pv[0]], m, o[po[0]], o[po[1]])] * T2[ix.vvoo(v[pv[1]], v[pv[2]], m, o[po[2]])];
    return s;
  }
};

// V(a,m,j,k) += -s sum_ibc T2(b,c,m,i) H(a,b,c; j,k,i) and W(a,b,f,i) +=
// s sum_jkc T2(f,c,j,k) H(b,a,c; i,j,k), one element of each antisymmetric
// pair summed and its partner written negated. image(o, H) fills H(a,b,c)
// at the occupied triple o.
template <class Image>
void project_image(double* V, double* W, const double* T2, double s, so_dims d, Image&& image) {
  const int no = d.no, nv = d.nv;
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  MemDoubles block(d.vooo() + d.vvvo() + d.vv() * nv);
  double* dV = block.data();
  double* dW = dV + d.vooo();
  double* H = dW + d.vvvo();
  for (i64 x = 0; x < d.vooo() + d.vvvo(); ++x) dV[x] = 0.0;
  auto h = [&](int a, int b, int c) { return H[a + i64(nv) * (b + i64(nv) * c)]; };
  for (int y3 = 0; y3 < no; ++y3)
    for (int y2 = 0; y2 < no; ++y2)
      for (int y1 = 0; y1 < no; ++y1) {
        const int o[3] = {y1, y2, y3};
        image(o, H);
        for (int m = 0; m < no; ++m)
          for (int a = 0; a < nv; ++a) {
            double f = 0.0;
            for (int c = 0; c < nv; ++c)
              for (int b = 0; b < nv; ++b) f += T2[ix.vvoo(b, c, m, y3)] * h(a, b, c);
            dV[ix.vooo(a, m, y1, y2)] -= s * f;
          }
        for (int f = 0; f < nv; ++f)
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a) {
              double g = 0.0;
              for (int c = 0; c < nv; ++c) g += T2[ix.vvoo(f, c, y2, y3)] * h(b, a, c);
              dW[ix.vvvo(a, b, f, y1)] += s * g;
            }
      }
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

} // namespace

void so_factored_t3_add_oooo_ladder(double* V, double* W, const double* Avooo, const double* Avvvo,
                                    const double* T2, const double* Roooo, so_dims d) {
  const so_index ix(d);
  const FactoredTriples t3{Avooo, Avvvo, T2, d, ix};
  const int no = d.no, nv = d.nv;
  // Ho(x; y1,y2,y3) = sum_np [R(n,p,y1,y2) T3(x; y3,n,p) + R(n,p,y2,y3)
  // T3(x; y1,n,p) + R(n,p,y3,y1) T3(x; y2,n,p)].
  project_image(V, W, T2, 0.125, d, [&](const int* y, double* H) {
    i64 at = 0;
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a, ++at) {
          const int x[3] = {a, b, c};
          double s = 0.0;
          for (int p = 0; p < no; ++p)
            for (int n = 0; n < no; ++n)
              for (int r = 0; r < 3; ++r) {
                const double R = Roooo[ix.oooo(n, p, y[r], y[(r + 1) % 3])];
                if (R == 0.0) continue;
                const int o[3] = {y[(r + 2) % 3], n, p};
                s += R * t3(x, o);
              }
          H[at] = s;
        }
  });
}

void so_factored_t3_add_vvvv_ladder(double* V, double* W, const double* Avooo, const double* Avvvo,
                                    const double* T2, const double* Rvvvv, so_dims d) {
  const so_index ix(d);
  const FactoredTriples t3{Avooo, Avvvo, T2, d, ix};
  const int nv = d.nv;
  // Hv(x1,x2,x3; y) = sum_de [R(d,e,x1,x2) T3(x3,d,e; y) + R(d,e,x2,x3)
  // T3(x1,d,e; y) + R(d,e,x3,x1) T3(x2,d,e; y)].
  project_image(V, W, T2, 0.125, d, [&](const int* y, double* H) {
    i64 at = 0;
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a, ++at) {
          const int x[3] = {a, b, c};
          double s = 0.0;
          for (int e = 0; e < nv; ++e)
            for (int dd = 0; dd < nv; ++dd)
              for (int r = 0; r < 3; ++r) {
                const double R = Rvvvv[ix.vvvv(dd, e, x[r], x[(r + 1) % 3])];
                if (R == 0.0) continue;
                const int v[3] = {x[(r + 2) % 3], dd, e};
                s += R * t3(v, y);
              }
          H[at] = s;
        }
  });
}

void so_factored_t3_add_vovo_ring(double* V, double* W, const double* Avooo, const double* Avvvo,
                                  const double* T2, const double* Rvovo, so_dims d) {
  const so_index ix(d);
  const FactoredTriples t3{Avooo, Avvvo, T2, d, ix};
  const int no = d.no, nv = d.nv;
  // Hr(x; y) = -sum_nd sum_st Rvovo(d, y_t, x_s, n) T3(x with x_s -> d;
  // y with y_t -> n).
  project_image(V, W, T2, 0.25, d, [&](const int* y, double* H) {
    i64 at = 0;
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a, ++at) {
          const int x[3] = {a, b, c};
          double s = 0.0;
          for (int n = 0; n < no; ++n)
            for (int dd = 0; dd < nv; ++dd)
              for (int ss = 0; ss < 3; ++ss)
                for (int t = 0; t < 3; ++t) {
                  const double R = Rvovo[ix.vovo(dd, y[t], x[ss], n)];
                  if (R == 0.0) continue;
                  int v[3] = {a, b, c}, o[3] = {y[0], y[1], y[2]};
                  v[ss] = dd;
                  o[t] = n;
                  s -= R * t3(v, o);
                }
          H[at] = s;
        }
  });
}

} // namespace talvero
