// The Fock operator of the triples space on triples held in factored form,
// W(i,j,k,a,b,c) = sum_e Cyc[T2(e,a,k,j) B(b,c,e,i)] - sum_m Cyc[T2(c,b,m,i)
// A(a,m,k,j)] (Cyc: the nine cyclic relabellings of i,j,k and of a,b,c),
// projected back onto A and B. No triples array is formed: the quarter
// Y = (FW)/4 is formed at one tuple at a time from Fock-dressed copies of the
// factors, or written out as direct sums.
#include "correlation/spin_orbital/so_kernels.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdint>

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
void dress(Dressed& w, const double* A, const double* B, const double* T2, const double* Foo,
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

} // namespace

void so_factored_triples_fock_product_by_triple(double* P, double* Q, const double* A,
                                                const double* B, const double* T2,
                                                const double* Foo, const double* Fvv, so_dims d) {
  const int no = d.no, nv = d.nv;
  if (no == 0 || nv == 0) return;
  const so_index ix(d);
  Dressed w(d);
  dress(w, A, B, T2, Foo, Fvv, d);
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

} // namespace talvero
