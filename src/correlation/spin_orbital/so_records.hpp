// The record set of the spin-orbital family (theory words "S_..."): the
// Fock and antisymmetrised integral blocks over the correlated spin
// orbitals, the amplitudes, the left vectors and the response densities.
//
// Spin orbitals: occupied i < No are the non-core alpha occupied orbitals,
// then the beta ones; virtual a < Nv the alpha virtual orbitals, then the
// beta ones. An array is named by the letters of its indices (o occupied,
// v virtual) from the fastest-varying to the slowest: element (a, b, i, j)
// of a vvoo array lies at a + Nv (b + Nv (i + No j)). Arrays are held in
// full; integral element (p, q, r, s) is <pq||rs> = <pq|rs> - <pq|sr>.
// Doubles arrays are antisymmetric in both index pairs, with zero diagonals.
#pragma once

#include "correlation/record_names.hpp"

#include <array>
#include <cstdint>

namespace talvero {

// The occupied and virtual spin-orbital counts. Every kernel of the family
// takes its sizes as one so_dims after its arrays and its scale, so a scale
// and a count cannot trade places in a call.
struct so_dims {
  int no = 0, nv = 0;
  // The alpha spin orbitals among them (the first noa occupied and the first
  // nva virtual ones), or -1 when the spins are not known. Kernels use the
  // spins only where the arrays show the exact zeros of spin conservation.
  int noa = -1, nva = -1;
  std::int64_t oo() const { return std::int64_t(no) * no; }
  std::int64_t vv() const { return std::int64_t(nv) * nv; }
  std::int64_t vo() const { return std::int64_t(nv) * no; }
  std::int64_t vvoo() const { return vv() * oo(); }
  std::int64_t oooo() const { return oo() * oo(); }
  std::int64_t vooo() const { return vo() * oo(); }
  std::int64_t vvvo() const { return vv() * vo(); }
  std::int64_t vvvv() const { return vv() * vv(); }
};

// Column-major offsets of the spin-orbital blocks (first index fastest).
struct so_index {
  std::int64_t V, O, VV, VVO, VO, VOO;
  explicit so_index(so_dims d)
      : V(d.nv), O(d.no), VV(d.vv()), VVO(d.vv() * d.no), VO(d.vo()), VOO(d.vo() * d.no) {}
  std::int64_t vvoo(int a, int b, int i, int j) const { return a + V * b + VV * i + VVO * j; }
  std::int64_t vo(int a, int i) const { return a + V * i; }
  std::int64_t oo(int k, int i) const { return k + O * i; }
  std::int64_t vv(int e, int a) const { return e + V * a; }
  std::int64_t vooo(int c, int k, int i, int j) const { return c + V * k + VO * i + VOO * j; }
  std::int64_t vovo(int a, int i, int b, int j) const { return a + V * i + VO * b + VO * V * j; }
  std::int64_t vvvo(int a, int b, int c, int k) const { return a + V * b + VV * c + VV * V * k; }
  std::int64_t vvvv(int a, int b, int c, int e) const { return a + V * b + VV * c + VV * V * e; }
  std::int64_t oooo(int p, int q, int r, int s) const { return p + O * (q + O * (r + O * s)); }
};

// The antisymmetrised product of two vo arrays at one vvoo element:
// [X^Y](a,b,i,j) = X(a,i) Y(b,j) + Y(a,i) X(b,j) - X(a,j) Y(b,i) - Y(a,j) X(b,i).
inline double so_vo_pair(const double* X, const double* Y, const so_index& x, int a, int b, int i,
                         int j) {
  return X[x.vo(a, i)] * Y[x.vo(b, j)] + Y[x.vo(a, i)] * X[x.vo(b, j)] -
         X[x.vo(a, j)] * Y[x.vo(b, i)] - Y[x.vo(a, j)] * X[x.vo(b, i)];
}

// The spin-orbital counts of a reference: N orbitals of each spin, ncore
// frozen ones, na and nb correlated occupied ones.
struct so_orbitals {
  int N = 0, ncore = 0, na = 0, nb = 0;
  int va() const { return N - ncore - na; }
  int vb() const { return N - ncore - nb; }
  so_dims dims() const { return {na + nb, va() + vb(), na, va()}; }
};

// The 22 records, in the order the entry creates them and hands them on.
struct so_record_set {
  record_name<double> Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv;
  record_name<double> Tvo, Tvvoo, Zvo, Zvvoo;
  record_name<double> Doo, Dvo, Dvv, Poooo, Pvooo, Pvvoo, Pvovo, Pvvvo, Pvvvv;
};

// The names in that order.
std::array<record_name<double>, 22> so_record_list(const so_record_set& r);

// The set of the family's record names ("ci_Foo" ... "ci_Pvvvv").
so_record_set so_default_records();

// Doubles of each record of the set for the counts d, in the order of the
// set.
void so_record_sizes(so_dims d, std::int64_t sizes[22]);

// Bytes of the whole record set.
std::int64_t so_record_set_bytes(so_dims d);

// Creates the 22 records (rec_alloc) with their sizes; frees them in reverse
// order.
void so_create_records(const so_record_set& r, so_dims d);
void so_free_records(const so_record_set& r);

} // namespace talvero
