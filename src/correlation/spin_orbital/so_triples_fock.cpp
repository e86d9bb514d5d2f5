// The Fock operator of the triples space on triples held in factored form,
// W(i,j,k,a,b,c) = sum_e Cyc[T2(e,a,k,j) B(b,c,e,i)] - sum_m Cyc[T2(c,b,m,i)
// A(a,m,k,j)] (Cyc: the nine cyclic relabellings of i,j,k and of a,b,c),
// projected back onto A and B. No triples array is formed: the quarter
// Y = (FW)/4, a sum of products of a factor and a Fock-dressed factor, is
// contracted with the outer doubles through four-index intermediates, or
// formed at one tuple at a time, or written out as direct sums.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The virtual rotations (p,q,r) and occupied images (x,y,z) of a tuple, as
// positions into (a,b,c) and (i,j,k).
constexpr int kVirt[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
constexpr int kOcc[3][3] = {{0, 2, 1}, {2, 1, 0}, {1, 0, 2}};

// The dressed copies tF, tO (vvoo), aF, aO (vooo) and bF, bO (vvvo), each
// with the factor 1/4, held in one block.
struct Dressed {
  MemDoubles block;
  double *tF, *tO, *aF, *aO, *bF, *bO;
  explicit Dressed(so_dims d)
      : block(2 * (d.vvoo() + d.vooo() + d.vvvo())), tF(block.data()), tO(tF + d.vvoo()),
        aF(tO + d.vvoo()), aO(aF + d.vooo()), bF(aO + d.vooo()), bO(bF + d.vvvo()) {}
};

// tF(a,b,i,j) = 1/4 sum_e Fvv(a,e) T2(e,b,i,j), tO(a,b,i,j) = -1/4 sum_m
// Foo(i,m) T2(a,b,m,j); aF, aO with Fvv on the first and Foo on the third
// index of A; bF, bO with Fvv on the first and Foo on the fourth index of B.
void dress_triples_fock(Dressed& w, const double* A, const double* B, const double* T2, const double* Foo,
           const double* Fvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  const so_index ix(d);
  auto fvv = [&](int a, int e) { return Fvv[ix.vv(a, e)]; };
  auto foo = [&](int i, int m) { return Foo[ix.oo(i, m)]; };
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double f = 0.0, o = 0.0;
          for (int e = 0; e < nv; ++e) f += fvv(a, e) * T2[ix.vvoo(e, b, i, j)];
          for (int m = 0; m < no; ++m) o += foo(i, m) * T2[ix.vvoo(a, b, m, j)];
          w.tF[ix.vvoo(a, b, i, j)] = 0.25 * f;
          w.tO[ix.vvoo(a, b, i, j)] = -0.25 * o;
        }
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a) {
          double f = 0.0, o = 0.0;
          for (int e = 0; e < nv; ++e) f += fvv(a, e) * A[ix.vooo(e, i, j, k)];
          for (int m = 0; m < no; ++m) o += foo(j, m) * A[ix.vooo(a, i, m, k)];
          w.aF[ix.vooo(a, i, j, k)] = 0.25 * f;
          w.aO[ix.vooo(a, i, j, k)] = -0.25 * o;
        }
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double f = 0.0, o = 0.0;
          for (int e = 0; e < nv; ++e) f += fvv(a, e) * B[ix.vvvo(e, b, c, i)];
          for (int m = 0; m < no; ++m) o += foo(i, m) * B[ix.vvvo(a, b, c, m)];
          w.bF[ix.vvvo(a, b, c, i)] = 0.25 * f;
          w.bO[ix.vvvo(a, b, c, i)] = -0.25 * o;
        }
}

// The dressed copies read from their block.
struct StoredCopies {
  const Dressed& w;
  so_index ix;
  double tF(int a, int b, int i, int j) const { return w.tF[ix.vvoo(a, b, i, j)]; }
  double tO(int a, int b, int i, int j) const { return w.tO[ix.vvoo(a, b, i, j)]; }
  double aF(int a, int i, int j, int k) const { return w.aF[ix.vooo(a, i, j, k)]; }
  double aO(int a, int i, int j, int k) const { return w.aO[ix.vooo(a, i, j, k)]; }
  double bF(int a, int b, int c, int i) const { return w.bF[ix.vvvo(a, b, c, i)]; }
  double bO(int a, int b, int c, int i) const { return w.bO[ix.vvvo(a, b, c, i)]; }
};

// The dressed copies as their defining sums, with the Fock blocks read
// transposed (Fvv(e,a) for Fvv(a,e), Foo(m,i) for Foo(i,m)).
struct DirectSums {
  const double *A, *B, *T2, *Foo, *Fvv;
  so_dims d;
  so_index ix;
  double tF(int a, int b, int i, int j) const {
    double s = 0.0;
    for (int e = 0; e < d.nv; ++e) s += Fvv[ix.vv(e, a)] * T2[ix.vvoo(e, b, i, j)];
    return 0.25 * s;
  }
  double tO(int a, int b, int i, int j) const {
    double s = 0.0;
    for (int m = 0; m < d.no; ++m) s += Foo[ix.oo(m, i)] * T2[ix.vvoo(a, b, m, j)];
    return -0.25 * s;
  }
  double aF(int a, int i, int j, int k) const {
    double s = 0.0;
    for (int e = 0; e < d.nv; ++e) s += Fvv[ix.vv(e, a)] * A[ix.vooo(e, i, j, k)];
    return 0.25 * s;
  }
  double aO(int a, int i, int j, int k) const {
    double s = 0.0;
    for (int m = 0; m < d.no; ++m) s += Foo[ix.oo(m, j)] * A[ix.vooo(a, i, m, k)];
    return -0.25 * s;
  }
  double bF(int a, int b, int c, int i) const {
    double s = 0.0;
    for (int e = 0; e < d.nv; ++e) s += Fvv[ix.vv(e, a)] * B[ix.vvvo(e, b, c, i)];
    return 0.25 * s;
  }
  double bO(int a, int b, int c, int i) const {
    double s = 0.0;
    for (int m = 0; m < d.no; ++m) s += Foo[ix.oo(m, i)] * B[ix.vvvo(a, b, c, m)];
    return -0.25 * s;
  }
};

// Y(i,j,k,a,b,c) = (FW)/4 at one tuple: over the nine combinations of the
// virtual rotations (p,q,r) and occupied images (x,y,z), each term of W
// (sum_n A(p,n,x,y) T2(q,r,n,z) and sum_e B(p,q,e,x) T2(e,r,y,z), in their
// antisymmetrised forms) with the Fock block acting on one of its six outer
// indices through the dressed copy of the factor that carries it.
template <class Copies>
double quarter_fock_image(const Copies& w, const double* A, const double* B, const double* T2,
                          const int occ[3], const int vir[3], so_dims d) {
  const so_index ix(d);
  double y = 0.0;
  for (int n = 0; n < d.no; ++n)
    for (const auto& pv : kVirt)
      for (const auto& po : kOcc) {
        const int p = vir[pv[0]], q = vir[pv[1]], r = vir[pv[2]];
        const int x = occ[po[0]], yy = occ[po[1]], z = occ[po[2]];
        y += A[ix.vooo(p, n, x, yy)] * (w.tF(q, r, n, z) - w.tF(r, q, n, z) + w.tO(r, q, z, n)) -
             T2[ix.vvoo(r, q, n, z)] * (w.aF(p, n, x, yy) + w.aO(p, n, x, yy) - w.aO(p, n, yy, x));
      }
  for (int e = 0; e < d.nv; ++e)
    for (const auto& pv : kVirt)
      for (const auto& po : kOcc) {
        const int p = vir[pv[0]], q = vir[pv[1]], r = vir[pv[2]];
        const int x = occ[po[0]], yy = occ[po[1]], z = occ[po[2]];
        y += T2[ix.vvoo(e, r, yy, z)] * (w.bF(p, q, e, x) - w.bF(q, p, e, x) + w.bO(p, q, e, x)) -
             B[ix.vvvo(p, q, e, x)] * (w.tF(r, e, yy, z) + w.tO(e, r, z, yy) - w.tO(e, r, yy, z));
      }
  return y;
}

// An array with named indices (fastest first): lower-case letters i..n for
// occupied, a..f for virtual spin orbitals.
struct Named {
  const double* x;
  const char* idx;
};

int extent(char c, so_dims d) { return (c >= 'i' && c <= 'n') ? d.no : d.nv; }

using v2u = double __attribute__((vector_size(16), aligned(8), may_alias));

// c[i] += v[i] * x, element by element (two lanes at a time).
void add_scaled_column(double* __restrict c, const double* __restrict v, double x, i64 n) {
  const v2u xx = {x, x};
  i64 i = 0;
  for (; i + 4 <= n; i += 4) {
    v2u c0 = *reinterpret_cast<v2u*>(c + i), c1 = *reinterpret_cast<v2u*>(c + i + 2);
    c0 += *reinterpret_cast<const v2u*>(v + i) * xx;
    c1 += *reinterpret_cast<const v2u*>(v + i + 2) * xx;
    *reinterpret_cast<v2u*>(c + i) = c0;
    *reinterpret_cast<v2u*>(c + i + 2) = c1;
  }
  for (; i < n; ++i) c[i] += v[i] * x;
}

// Copies between a packed array, whose indices are the labels of list
// (first fastest), and an array with strides st[k] along list[k]: to the
// packed array times scale (gather), or back from it (scatter).
void pack(double* packed, const char* list, const double* src, const i64* st, double scale,
          so_dims d) {
  const int n = int(std::strlen(list));
  int size[16], at[16] = {};
  i64 total = 1;
  for (int k = 0; k < n; ++k) total *= size[k] = extent(list[k], d);
  i64 off = 0;
  for (i64 pos = 0; pos < total; ++pos) {
    packed[pos] = scale * src[off];
    for (int k = 0; k < n; ++k) {
      off += st[k];
      if (++at[k] < size[k]) break;
      off -= st[k] * size[k];
      at[k] = 0;
    }
  }
}

void unpack_triples_fock(const double* packed, const char* list, double* dst, const i64* st, so_dims d) {
  const int n = int(std::strlen(list));
  int size[16], at[16] = {};
  i64 total = 1;
  for (int k = 0; k < n; ++k) total *= size[k] = extent(list[k], d);
  i64 off = 0;
  for (i64 pos = 0; pos < total; ++pos) {
    dst[off] = packed[pos];
    for (int k = 0; k < n; ++k) {
      off += st[k];
      if (++at[k] < size[k]) break;
      off -= st[k] * size[k];
      at[k] = 0;
    }
  }
}

// out(o) += s sum over the indices of X and Y absent from o of X Y (each
// index at most once per array). Every element of out receives its terms
// (s X) Y one at a time in the order of the summed indices (the first named
// fastest), as a plain loop over all indices would add them; only the order
// between different elements of out is free. The indices of out fall into
// batch (also in X and Y), X-side (in X, or in neither) and Y-side (in Y)
// groups; out, s X and Y are packed so that the larger side runs as a
// contiguous inner loop of updates C += v * c, with the summed indices
// outermost.
void contract_into(double* out, const char* o, Named X, Named Y, double s, so_dims d) {
  auto has = [](const char* t, char c) { return std::strchr(t, c) != nullptr; };
  char labels[16];
  int n = 0;
  for (const char* t : {o, X.idx, Y.idx})
    for (const char* c = t; *c; ++c)
      if (std::find(labels, labels + n, *c) == labels + n) labels[n++] = *c;
  for (int k = 0; k < n; ++k)
    if (extent(labels[k], d) == 0) return;
  // Strides of a label in an array with named indices (0 if absent).
  auto stride_in = [&](const char* t, char c) {
    i64 step = 1;
    for (const char* q = t; *q; ++q) {
      if (*q == c) return step;
      step *= extent(*q, d);
    }
    return i64{0};
  };
  char xside[16], yside[16], batch[16], summed[16];
  int nxs = 0, nys = 0, nbt = 0, nsm = 0;
  i64 nx = 1, ny = 1, nb = 1;
  for (int k = 0; k < n; ++k) {
    const char c = labels[k];
    const i64 e = extent(c, d);
    if (!has(o, c)) summed[nsm++] = c;
    else if (has(X.idx, c) && has(Y.idx, c)) batch[nbt++] = c, nb *= e;
    else if (has(Y.idx, c)) yside[nys++] = c, ny *= e;
    else xside[nxs++] = c, nx *= e;
  }
  xside[nxs] = yside[nys] = batch[nbt] = summed[nsm] = 0;
  // The vector operand (inner loop) and the scalar one.
  const bool x_inner = nx >= ny;
  const Named V = x_inner ? X : Y, S = x_inner ? Y : X;
  const char* inner = x_inner ? xside : yside;
  const char* outer = x_inner ? yside : xside;
  const i64 ni = x_inner ? nx : ny, nj = x_inner ? ny : nx;
  const double v_scale = x_inner ? s : 1.0, s_scale = x_inner ? 1.0 : s;
  // Packed layouts: V [inner][batch][V's summed], S [outer][batch][S's
  // summed], C [inner][outer][batch].
  char vlist[16], slist[16], clist[16];
  auto join = [](char* dst, std::initializer_list<const char*> parts) {
    int m = 0;
    for (const char* t : parts)
      for (const char* c = t; *c; ++c) dst[m++] = *c;
    dst[m] = 0;
  };
  char vsum[16], ssum[16];
  int nvs = 0, nss = 0;
  i64 nvsum = 1, nssum = 1;
  for (int k = 0; k < nsm; ++k) {
    if (has(V.idx, summed[k])) vsum[nvs++] = summed[k], nvsum *= extent(summed[k], d);
    if (has(S.idx, summed[k])) ssum[nss++] = summed[k], nssum *= extent(summed[k], d);
  }
  vsum[nvs] = ssum[nss] = 0;
  join(vlist, {inner, batch, vsum});
  join(slist, {outer, batch, ssum});
  join(clist, {inner, outer, batch});
  i64 st[16];
  MemDoubles Vp(ni * nb * nvsum), Sp(nj * nb * nssum), C(ni * nj * nb);
  for (int k = 0; vlist[k]; ++k) st[k] = stride_in(V.idx, vlist[k]);
  pack(Vp.data(), vlist, V.x, st, v_scale, d);
  for (int k = 0; slist[k]; ++k) st[k] = stride_in(S.idx, slist[k]);
  pack(Sp.data(), slist, S.x, st, s_scale, d);
  for (int k = 0; clist[k]; ++k) st[k] = stride_in(o, clist[k]);
  pack(C.data(), clist, out, st, 1.0, d);
  // The summed indices in their order, with their offsets in Vp and Sp.
  i64 ssize[16], svst[16], ssst[16];
  for (int k = 0; k < nsm; ++k) {
    ssize[k] = extent(summed[k], d);
    i64 step = ni * nb;
    svst[k] = 0;
    for (int q = 0; q < nvs; ++q) {
      if (vsum[q] == summed[k]) svst[k] = step;
      step *= extent(vsum[q], d);
    }
    step = nj * nb;
    ssst[k] = 0;
    for (int q = 0; q < nss; ++q) {
      if (ssum[q] == summed[k]) ssst[k] = step;
      step *= extent(ssum[q], d);
    }
  }
  int at[16] = {};
  i64 vo = 0, so = 0;
  for (;;) {
    for (i64 b = 0; b < nb; ++b)
      for (i64 j = 0; j < nj; ++j) {
        add_scaled_column(C.data() + ni * (j + nj * b), Vp.data() + vo + ni * b,
                          Sp[so + j + nj * b], ni);
      }
    int k = 0;
    for (; k < nsm; ++k) {
      vo += svst[k];
      so += ssst[k];
      if (++at[k] < ssize[k]) break;
      vo -= svst[k] * ssize[k];
      so -= ssst[k] * ssize[k];
      at[k] = 0;
    }
    if (k == nsm) break;
  }
  unpack_triples_fock(C.data(), clist, out, st, d);
}

int shared(const char* a, const char* b) {
  int n = 0;
  for (const char* c = a; *c; ++c) n += std::strchr(b, *c) != nullptr;
  return n;
}

// out(o) += s sum O X Y over the indices absent from o: O first with the
// factor it shares at least two indices with (a four-index intermediate,
// time of the sixth power), then the rest.
void contract3(double* out, const char* o, Named O, Named F1, Named F2, double s, so_dims d) {
  const bool first = shared(O.idx, F1.idx) >= 2;
  const Named near = first ? F1 : F2, far = first ? F2 : F1;
  // The intermediate keeps the indices of O and near that far or o carries.
  char keep[16];
  int n = 0;
  i64 size = 1;
  for (const char* t : {O.idx, near.idx})
    for (const char* c = t; *c; ++c)
      if ((std::strchr(far.idx, *c) || std::strchr(o, *c)) && std::find(keep, keep + n, *c) == keep + n) {
        keep[n++] = *c;
        size *= extent(*c, d);
      }
  keep[n] = 0;
  MemDoubles I(size);
  std::fill(I.data(), I.data() + size, 0.0);
  contract_into(I.data(), keep, O, near, 1.0, d);
  contract_into(out, o, {I.data(), keep}, far, s, d);
}

} // namespace

void so_factored_triples_fock_product_by_triple(double* P, double* Q, const double* A,
                                                const double* B, const double* T2,
                                                const double* Foo, const double* Fvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  Dressed w(d);
  dress_triples_fock(w, A, B, T2, Foo, Fvv, d);
  const StoredCopies copies{w, ix};
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b)
            for (int c = 0; c < nv; ++c) {
              const int occ[3] = {i, j, k}, vir[3] = {a, b, c};
              const double y = quarter_fock_image(copies, A, B, T2, occ, vir, d);
              for (int n = 0; n < no; ++n) P[ix.vooo(c, n, k, j)] -= T2[ix.vvoo(b, a, n, i)] * y;
              for (int e = 0; e < nv; ++e) Q[ix.vvvo(b, c, e, k)] += T2[ix.vvoo(e, a, j, i)] * y;
            }
}

void so_factored_triples_fock_product_direct(double* P, double* Q, const double* A,
                                             const double* B, const double* T2, const double* Foo,
                                             const double* Fvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  const DirectSums sums{A, B, T2, Foo, Fvv, d, ix};
  // P(c,n,k,j) -= sum_iab T2(b,a,n,i) Y(i,j,k,a,b,c), element by element.
  for (int j = 0; j < no; ++j)
    for (int k = 0; k < no; ++k)
      for (int n = 0; n < no; ++n)
        for (int c = 0; c < nv; ++c) {
          double s = 0.0;
          for (int i = 0; i < no; ++i)
            for (int b = 0; b < nv; ++b)
              for (int a = 0; a < nv; ++a) {
                const double t = T2[ix.vvoo(b, a, n, i)];
                if (t == 0.0) continue;
                const int occ[3] = {i, j, k}, vir[3] = {a, b, c};
                s += t * quarter_fock_image(sums, A, B, T2, occ, vir, d);
              }
          P[ix.vooo(c, n, k, j)] -= s;
        }
  // Q(b,c,e,k) += sum_ija T2(e,a,j,i) Y(i,j,k,a,b,c).
  for (int k = 0; k < no; ++k)
    for (int e = 0; e < nv; ++e)
      for (int c = 0; c < nv; ++c)
        for (int b = 0; b < nv; ++b) {
          double s = 0.0;
          for (int i = 0; i < no; ++i)
            for (int j = 0; j < no; ++j)
              for (int a = 0; a < nv; ++a) {
                const double t = T2[ix.vvoo(e, a, j, i)];
                if (t == 0.0) continue;
                const int occ[3] = {i, j, k}, vir[3] = {a, b, c};
                s += t * quarter_fock_image(sums, A, B, T2, occ, vir, d);
              }
          Q[ix.vvvo(b, c, e, k)] += s;
        }
}

void so_factored_triples_fock_product(double* P, double* Q, const double* A, const double* B,
                                      const double* T2, const double* Foo, const double* Fvv,
                                      so_dims d) {
  const int no = d.no, nv = d.nv;
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  Dressed w(d);
  dress_triples_fock(w, A, B, T2, Foo, Fvv, d);
  // The dressed factors of the four kinds of products of Y:
  // G1(q,r,n,z) = tF(q,r,n,z) - tF(r,q,n,z) + tO(r,q,z,n),
  // G2(p,n,x,y) = aF(p,n,x,y) + aO(p,n,x,y) - aO(p,n,y,x),
  // G3(p,q,e,x) = bF(p,q,e,x) - bF(q,p,e,x) + bO(p,q,e,x),
  // G4(r,e,y,z) = tF(r,e,y,z) + tO(e,r,z,y) - tO(e,r,y,z).
  MemDoubles G1(d.vvoo()), G2(d.vooo()), G3(d.vvvo()), G4(d.vvoo());
  for (int z = 0; z < no; ++z)
    for (int n = 0; n < no; ++n)
      for (int r = 0; r < nv; ++r)
        for (int q = 0; q < nv; ++q) {
          G1[ix.vvoo(q, r, n, z)] = w.tF[ix.vvoo(q, r, n, z)] - w.tF[ix.vvoo(r, q, n, z)] +
                                    w.tO[ix.vvoo(r, q, z, n)];
          G4[ix.vvoo(q, r, n, z)] = w.tF[ix.vvoo(q, r, n, z)] + w.tO[ix.vvoo(r, q, z, n)] -
                                    w.tO[ix.vvoo(r, q, n, z)];
        }
  for (int y = 0; y < no; ++y)
    for (int x = 0; x < no; ++x)
      for (int n = 0; n < no; ++n)
        for (int p = 0; p < nv; ++p)
          G2[ix.vooo(p, n, x, y)] = w.aF[ix.vooo(p, n, x, y)] + w.aO[ix.vooo(p, n, x, y)] -
                                    w.aO[ix.vooo(p, n, y, x)];
  for (int x = 0; x < no; ++x)
    for (int e = 0; e < nv; ++e)
      for (int q = 0; q < nv; ++q)
        for (int p = 0; p < nv; ++p)
          G3[ix.vvvo(p, q, e, x)] = w.bF[ix.vvvo(p, q, e, x)] - w.bF[ix.vvvo(q, p, e, x)] +
                                    w.bO[ix.vvvo(p, q, e, x)];
  // Each of the 36 products of Y (nine combinations of the virtual rotations
  // (p,q,r) and occupied images (x,y,z), four kinds), contracted with the
  // outer doubles of P and of Q: P(c,n,k,j) -= sum T2(b,a,n,i) Y and
  // Q(b,c,e,k) += sum T2(e,a,j,i) Y, Y summed over m (the n of the products)
  // and f (their e).
  const char vir[3] = {'a', 'b', 'c'}, occ[3] = {'i', 'j', 'k'};
  for (const auto& pv : kVirt)
    for (const auto& po : kOcc) {
      const char p = vir[pv[0]], q = vir[pv[1]], r = vir[pv[2]];
      const char x = occ[po[0]], y = occ[po[1]], z = occ[po[2]];
      const char a1[] = {p, 'm', x, y, 0}, g1[] = {q, r, 'm', z, 0};
      const char t2[] = {r, q, 'm', z, 0}, g2[] = {p, 'm', x, y, 0};
      const char t3[] = {'f', r, y, z, 0}, g3[] = {p, q, 'f', x, 0};
      const char b4[] = {p, q, 'f', x, 0}, g4[] = {r, 'f', y, z, 0};
      const struct {
        Named X, Z;
        double sign;
      } kinds[4] = {{{A, a1}, {G1.data(), g1}, 1.0},
                    {{T2, t2}, {G2.data(), g2}, -1.0},
                    {{T2, t3}, {G3.data(), g3}, 1.0},
                    {{B, b4}, {G4.data(), g4}, -1.0}};
      for (const auto& k : kinds) {
        contract3(P, "cnkj", {T2, "bani"}, k.X, k.Z, -k.sign, d);
        contract3(Q, "bcek", {T2, "eaji"}, k.X, k.Z, k.sign, d);
      }
    }
}

} // namespace talvero
