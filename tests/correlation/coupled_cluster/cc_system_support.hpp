// Records of a closed-shell system for the amplitude-solver tests: a random
// system of the dense determinant references written as the integral, Fock
// and orbital-energy records of the conventional transformation, and the
// conversions between the dense amplitude arrays ([i][a], [i][j][a][b]) and
// the record tensors (T1[a,i], T2[a,b,i,j], first index fastest).
#pragma once

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/record_names.hpp"
#include "dense_cc_reference.hpp"
#include "dense_incore_reference.hpp"
#include "runtime/scratch_store.hpp"

#include <vector>

namespace talvero::test::ccsolve {

using cc::Tensor;
namespace di = dense_incore;

inline Tensor singles_tensor(const di::Vec& x, int o, int v) {
  Tensor T({v, o});
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) T(a, i) = x[std::size_t(i) * v + a];
  return T;
}

inline Tensor doubles_tensor(const di::Vec& x, int o, int v) {
  const di::Ix ix{o, v};
  Tensor T({v, v, o, o});
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) T(a, b, i, j) = x[ix.oovv(i, j, a, b)];
  return T;
}

// Writes the integral records (all seven classes), "ci.Fvo" and, canonical:
// "ci.eo" and "ci.ev" (the diagonals); otherwise "ci.Foo" and "ci.Fvv".
inline void put_system(const di::System& s, bool canonical = true) {
  const int o = s.o, v = s.v;
  const ActiveIntegrals& I = s.ints;
  auto e = [&](int p, int q, int r, int t) { return di::eri(I, p, q, r, t); };
  Tensor oooo({o, o, o, o}), vooo({v, o, o, o}), vvoo({v, v, o, o}), vovo({v, v, o, o}),
      vvvo({v, v, v, o}), vvvv({v, v, v, v});
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k) {
        for (int l = 0; l < o; ++l) oooo(l, k, j, i) = e(l, j, k, i);
        for (int a = 0; a < v; ++a) vooo(a, k, j, i) = e(o + a, j, k, i);
      }
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          vvoo(b, a, j, i) = e(o + b, j, o + a, i);
          vovo(b, a, j, i) = e(o + b, o + a, j, i);
        }
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        for (int c = 0; c < v; ++c) vvvo(c, a, b, i) = e(o + c, o + b, o + a, i);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b)
      for (int c = 0; c < v; ++c)
        for (int d = 0; d < v; ++d) vvvv(d, b, c, a) = e(o + d, o + c, o + b, o + a);
  cc::put_dist(rec::dcc_Roooo, oooo);
  cc::put_dist(rec::dcc_Rvooo, vooo);
  cc::put_dist(rec::dcc_Rvvoo, vvoo);
  cc::put_dist(rec::dcc_Rvovo, vovo);
  cc::put_dist(rec::dcc_Rvvvo, vvvo);
  cc::put_dist(rec::dcc_Rvvvv, vvvv);
  cc::put_rep(rec::dcc_Fvo, singles_tensor(s.Fvo, o, v));
  Tensor Foo({o, o}), Fvv({v, v}), eo({o}), ev({v});
  for (int i = 0; i < o; ++i) {
    eo(i) = s.Foo[std::size_t(i) * o + i];
    for (int j = 0; j < o; ++j) Foo(i, j) = s.Foo[std::size_t(i) * o + j];
  }
  for (int a = 0; a < v; ++a) {
    ev(a) = s.Fvv[std::size_t(a) * v + a];
    for (int b = 0; b < v; ++b) Fvv(a, b) = s.Fvv[std::size_t(a) * v + b];
  }
  if (canonical) {
    cc::put_rep(rec::dcc_eo, eo);
    cc::put_rep(rec::dcc_ev, ev);
  } else {
    cc::put_rep(rec::dcc_Foo, Foo);
    cc::put_rep(rec::dcc_Fvv, Fvv);
  }
}

// Frees what put_system wrote, in reverse order.
inline void free_system(bool canonical = true) {
  if (canonical) {
    rec_free(rec::dcc_ev);
    rec_free(rec::dcc_eo);
  } else {
    rec_free(rec::dcc_Fvv);
    rec_free(rec::dcc_Foo);
  }
  for (const char* name : {rec::dcc_Fvo.text, rec::dcc_Rvvvv.text, rec::dcc_Rvvvo.text,
                           rec::dcc_Rvovo.text, rec::dcc_Rvvoo.text, rec::dcc_Rvooo.text,
                           rec::dcc_Roooo.text})
    rec_free(name);
}

} // namespace talvero::test::ccsolve
