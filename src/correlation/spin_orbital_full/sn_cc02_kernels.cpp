/*
 * Evaluates, over explicit blocks of integrals, the energy and the stationarity conditions of
 * first-order doubles with rotating orbitals, then the linear equations for their multipliers and
 * the densities those multipliers give. Control runs in that order: the first routine is iterated
 * until its residuals vanish, the right-hand side and multiplier residual then take the converged
 * T2, and the densities take T2 with the solved multipliers. The routines keep no state between
 * calls and share only the block layouts and sign conventions. Two-electron blocks are read as
 * antisymmetrised integrals, which the factors 1/2 and 1/4 and many swapped index orders rely on.
 * The forms without a core reuse the core code with a core count of zero where they can.
 */
#include "correlation/spin_orbital_full/sn_cc02_kernels.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Flat index of a two- and a four-index block with the given dimensions.
struct ix2 {
  // Only the leading extent is kept, because the last one never enters the index; the caller's
  // loops must keep q in range.
  i64 d1;
  i64 operator()(i64 p, i64 q) const { return p + d1 * q; }
};
// The first index runs fastest, and the extent of the last index is not stored. With V = 4 and O =
// 2, vvoo{4, 4, 2} maps (1, 2, 1, 1) to 1 + 4 * (2 + 4 * (1 + 2 * 1)) = 57 of 64 elements.
struct ix4 {
  i64 d1, d2, d3;
  i64 operator()(i64 p, i64 q, i64 r, i64 s) const { return p + d1 * (q + d2 * (r + d3 * s)); }
};

} // namespace

// Every output is assigned, not accumulated. T2 is still read while R2 is being written, so the
// two must not share storage. With nc = 0 the core loops are empty, and the core blocks of h, g
// and out are not touched.
void so_cc02c_energy_and_residuals(so_cc02_evaluation& out, const double* T2,
                                   const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                                   so_cc02_counts cnt) {
  const i64 C = cnt.nc, O = cnt.No, V = cnt.Nv;
  const ix2 cc{C}, oc{O}, vc{V}, oo{O}, vo{V}, vv{V};
  const ix4 cccc{C, C, C}, occc{O, C, C}, vccc{V, C, C}, ococ{O, C, O}, vcoc{V, C, O},
      vcvc{V, C, V}, oooc{O, O, O}, vooc{V, O, O}, oooo{O, O, O}, vooo{V, O, O}, vovo{V, O, V},
      vvoo{V, V, O}, vvvo{V, V, V};
  // Fvo has no slot in the evaluation, yet Rvo needs the whole block at once for its T2
  // contraction, so it is held here.
  MemDoubles fvo(V * O);

  double E0 = 0.0;
  for (i64 I = 0; I < C; ++I) E0 += h.cc[cc(I, I)];
  for (i64 i = 0; i < O; ++i) E0 += h.oo[oo(i, i)];
  // The sum visits (I, J) and (J, I), hence the half; the I = J terms are zero for antisymmetrised
  // integrals. The core-occupied sum below meets each pair once and so takes no half.
  for (i64 J = 0; J < C; ++J)
    for (i64 I = 0; I < C; ++I) E0 += 0.5 * g.cccc[cccc(I, J, I, J)];
  for (i64 I = 0; I < C; ++I)
    for (i64 i = 0; i < O; ++i) E0 += g.ococ[ococ(i, I, i, I)];
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i) E0 += 0.5 * g.oooo[oooo(i, j, i, j)];
  // Each set of two virtuals and two occupied occurs in four index orders with equal products, as
  // the signs of T2 and of the integral cancel; the quarter undoes that. One flat loop suffices
  // because both arrays have the same layout.
  double E2 = 0.0;
  for (i64 e = 0; e < V * V * O * O; ++e) E2 += 0.25 * T2[e] * g.vvoo[e];
  out.E0 = E0;
  out.E2 = E2;

  // Each Fock block is the one-electron block plus the integrals with one index pair summed over
  // core and occupied orbitals. Virtual orbitals are not summed over.
  for (i64 J = 0; J < C; ++J)
    for (i64 I = 0; I < C; ++I) {
      double s = h.cc[cc(I, J)];
      for (i64 K = 0; K < C; ++K) s += g.cccc[cccc(I, K, J, K)];
      for (i64 i = 0; i < O; ++i) s += g.ococ[ococ(i, I, i, J)];
      out.Fcc[cc(I, J)] = s;
    }
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i) {
      double s = h.oo[oo(i, j)];
      for (i64 I = 0; I < C; ++I) s += g.ococ[ococ(i, I, j, I)];
      for (i64 k = 0; k < O; ++k) s += g.oooo[oooo(i, k, j, k)];
      out.Foo[oo(i, j)] = s;
    }
  for (i64 b = 0; b < V; ++b)
    for (i64 a = 0; a < V; ++a) {
      double s = h.vv[vv(a, b)];
      for (i64 I = 0; I < C; ++I) s += g.vcvc[vcvc(a, I, b, I)];
      for (i64 i = 0; i < O; ++i) s += g.vovo[vovo(a, i, b, i)];
      out.Fvv[vv(a, b)] = s;
    }
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a) {
      double s = h.vo[vo(a, i)];
      for (i64 I = 0; I < C; ++I) s += g.vcoc[vcoc(a, I, i, I)];
      for (i64 j = 0; j < O; ++j) s += g.vooo[vooo(a, j, i, j)];
      fvo[vo(a, i)] = s;
    }
  for (i64 I = 0; I < C; ++I) {
    for (i64 i = 0; i < O; ++i) {
      double s = h.oc[oc(i, I)];
      for (i64 J = 0; J < C; ++J) s += g.occc[occc(i, J, I, J)];
      // This is <ij||Ij> with both index pairs swapped, which leaves the sign as it is; the stored
      // block has its core index last.
      for (i64 j = 0; j < O; ++j) s += g.oooc[oooc(j, i, j, I)];
      out.Roc[oc(i, I)] = s;
    }
    for (i64 a = 0; a < V; ++a) {
      double s = h.vc[vc(a, I)];
      for (i64 J = 0; J < C; ++J) s += g.vccc[vccc(a, J, I, J)];
      // The block holds <ai||iI>, the negative of the <ai||Ii> that the Fock sum needs, so it is
      // subtracted. Adding it would reverse the field of the occupied orbitals.
      for (i64 i = 0; i < O; ++i) s -= g.vooc[vooc(a, i, i, I)];
      out.Rvc[vc(a, I)] = s;
    }
  }
  // The gradient is Fvo, its coupling through T2, and T2 contracted with the vooo and vvvo
  // integrals. The halves in the last two offset the double visit of the pairs (j, k) and (b, c).
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a) {
      double s = fvo[vo(a, i)];
      for (i64 j = 0; j < O; ++j)
        for (i64 b = 0; b < V; ++b) s += T2[vvoo(a, b, i, j)] * fvo[vo(b, j)];
      // Both T2 and the integral have one pair swapped relative to the same term in the multiplier
      // right-hand side; the two sign changes cancel, so the terms are equal.
      for (i64 k = 0; k < O; ++k)
        for (i64 j = 0; j < O; ++j)
          for (i64 b = 0; b < V; ++b) s -= 0.5 * T2[vvoo(a, b, j, k)] * g.vooo[vooo(b, i, k, j)];
      for (i64 j = 0; j < O; ++j)
        for (i64 c = 0; c < V; ++c)
          for (i64 b = 0; b < V; ++b)
            s += 0.5 * T2[vvoo(b, c, i, j)] * g.vvvo[vvvo(b, c, a, j)];
      out.Rvo[vo(a, i)] = s;
    }
  // The doubles residual reads the Fock blocks just written to out, so it has to come after them.
  const double *Foo = out.Foo, *Fvv = out.Fvv;
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i)
      for (i64 b = 0; b < V; ++b)
        for (i64 a = 0; a < V; ++a) {
          // For diagonal Fock blocks this vanishes at the integral over Foo(i,i) + Foo(j,j) -
          // Fvv(a,a) - Fvv(b,b). With occupied energies -0.5, virtual energies 0.5 and an integral
          // of 0.1, the residual is 0.1 + 2 t, zero at t = -0.05. Off-diagonal elements enter
          // through the full sums over k and c.
          double s = g.vvoo[vvoo(a, b, i, j)];
          for (i64 k = 0; k < O; ++k)
            s -= Foo[oo(i, k)] * T2[vvoo(a, b, k, j)] + Foo[oo(j, k)] * T2[vvoo(a, b, i, k)];
          for (i64 c = 0; c < V; ++c)
            s += Fvv[vv(a, c)] * T2[vvoo(c, b, i, j)] + Fvv[vv(b, c)] * T2[vvoo(a, c, i, j)];
          out.R2[vvoo(a, b, i, j)] = s;
        }
}

// Z receives the derivatives of E0 + E2 with respect to the orbital rotations and to the single
// elements of T2. It is overwritten, whereas the multiplier residual for the core case adds to its
// output.
void so_cc02c_multiplier_rhs(const so_cc02_parameter_blocks& Z, const double* T2,
                             const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                             so_cc02_counts cnt) {
  const i64 C = cnt.nc, O = cnt.No, V = cnt.Nv;
  const ix2 oc{O}, vc{V}, vo{V};
  const ix4 vccc{V, C, C}, vcoc{V, C, O}, vooc{V, O, O}, oovc{O, O, V}, vvoc{V, V, O},
      vooo{V, O, O}, vvoo{V, V, O}, vvvo{V, V, V};
  vec_fill(Z.oc, O * C, 0.0);
  vec_fill(Z.vc, V * C, 0.0);
  vec_fill(Z.vo, V * O, 0.0);
  vec_fill(Z.vvoo, V * V * O * O, 0.0);
  // Mixing core with occupied orbitals leaves the determinant energy E0 unchanged, so this block
  // has only the E2 part and no Fock term.
  for (i64 I = 0; I < C; ++I) {
    for (i64 i = 0; i < O; ++i) {
      double s = 0.0;
      for (i64 j = 0; j < O; ++j)
        for (i64 b = 0; b < V; ++b)
          for (i64 a = 0; a < V; ++a) s += T2[vvoo(a, b, j, i)] * g.vvoc[vvoc(a, b, j, I)];
      Z.oc[oc(i, I)] = -0.5 * s;
    }
    for (i64 a = 0; a < V; ++a) {
      double s = 2.0 * h.vc[vc(a, I)];
      // For antisymmetrised integrals the difference is twice the first term, for example 0.3 -
      // (-0.3) = 0.6. Together with the doubled h and vooc terms, s is therefore 2 Fvc, the
      // derivative of E0.
      for (i64 J = 0; J < C; ++J) s += g.vccc[vccc(a, J, I, J)] - g.vccc[vccc(a, J, J, I)];
      for (i64 i = 0; i < O; ++i) s -= 2.0 * g.vooc[vooc(a, i, i, I)];
      double t = 0.0;
      for (i64 j = 0; j < O; ++j)
        for (i64 i = 0; i < O; ++i)
          for (i64 b = 0; b < V; ++b) t += T2[vvoo(b, a, i, j)] * g.oovc[oovc(i, j, b, I)];
      Z.vc[vc(a, I)] = s - 0.5 * t;
    }
  }
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a) {
      // The first three sums make 2 Fvo. The two T2 sums that follow are the change of the vvoo
      // integrals in E2 when a virtual index turns occupied (minus) or an occupied one turns
      // virtual (plus).
      double s = 2.0 * h.vo[vo(a, i)];
      for (i64 I = 0; I < C; ++I) s += 2.0 * g.vcoc[vcoc(a, I, i, I)];
      for (i64 j = 0; j < O; ++j) s += g.vooo[vooo(a, j, i, j)] - g.vooo[vooo(a, j, j, i)];
      for (i64 k = 0; k < O; ++k)
        for (i64 j = 0; j < O; ++j)
          for (i64 b = 0; b < V; ++b) s -= 0.5 * T2[vvoo(b, a, j, k)] * g.vooo[vooo(b, i, j, k)];
      for (i64 j = 0; j < O; ++j)
        for (i64 c = 0; c < V; ++c)
          for (i64 b = 0; b < V; ++b)
            s += 0.5 * T2[vvoo(b, c, i, j)] * g.vvvo[vvvo(b, c, a, j)];
      Z.vo[vo(a, i)] = s;
    }
  // The quarter is that of E2, differentiated as if all elements of T2 were independent.
  for (i64 e = 0; e < V * V * O * O; ++e) Z.vvoo[e] = 0.25 * g.vvoo[e];
}

void so_cc02_multiplier_rhs(const so_cc02_parameter_blocks& Z, const double* T2,
                            const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                            so_cc02_counts cnt) {
  const i64 O = cnt.No, V = cnt.Nv;
  const ix2 vo{V};
  const ix4 vooo{V, O, O}, vvoo{V, V, O}, vvvo{V, V, V};
  vec_fill(Z.vo, V * O, 0.0);
  vec_fill(Z.vvoo, V * V * O * O, 0.0);
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a) {
      double s = 2.0 * h.vo[vo(a, i)];
      for (i64 j = 0; j < O; ++j) s += 2.0 * g.vooo[vooo(a, j, i, j)];
      for (i64 k = 0; k < O; ++k)
        for (i64 j = 0; j < O; ++j)
          for (i64 b = 0; b < V; ++b) s -= 0.5 * T2[vvoo(b, a, j, k)] * g.vooo[vooo(b, i, j, k)];
      for (i64 j = 0; j < O; ++j)
        for (i64 c = 0; c < V; ++c)
          for (i64 b = 0; b < V; ++b)
            s += 0.5 * T2[vvoo(b, c, i, j)] * g.vvvo[vvvo(b, c, a, j)];
      Z.vo[vo(a, i)] = s;
    }
  for (i64 e = 0; e < V * V * O * O; ++e) Z.vvoo[e] = 0.25 * g.vvoo[e];
}

// Adds to R the terms linear in the multipliers, so R must hold the caller's starting value on
// entry, zero or a right-hand side. With all multipliers zero, nothing is added. The constant part
// comes from so_cc02c_multiplier_rhs.
void so_cc02c_multiplier_residual(const so_cc02_parameter_blocks& R, const double* T2,
                                  const so_cc02_multiplier_blocks& L,
                                  const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                                  so_cc02_counts cnt) {
  const i64 C = cnt.nc, O = cnt.No, V = cnt.Nv;
  const ix2 cc{C}, oc{O}, vc{V}, oo{O}, vo{V}, vv{V};
  const ix4 cccc{C, C, C}, occc{O, C, C}, vccc{V, C, C}, ococ{O, C, O}, vcoc{V, C, O},
      vocc{V, O, C}, vcvc{V, C, V}, vvcc{V, V, C}, oooc{O, O, O}, vooc{V, O, O}, oovc{O, O, V},
      vovc{V, O, V}, vvoc{V, V, O}, vvvc{V, V, V}, oooo{O, O, O}, vooo{V, O, O}, vovo{V, O, V},
      vvoo{V, V, O}, vvvo{V, V, V}, vvvv{V, V, V}, ooovc{O, O, V};
  const double *Loc = L.oc, *Lvc = L.vc, *Lvo = L.vo, *L2 = L.vvoo;
  // Intermediates, in one scratch block.
  const i64 sizes[16] = {C * C, O * O,     V * V,     O * C,         V * C,        V * O,
                         O * O, V * V,     V * O,     O * C,         O * O,        V * O * O * O,
                         V * O * O * O,    V * V * V * O, O * O * V * C, V * V * O * C};
  // The scratch is cut in the order of sizes, which must match the order in which part is unpacked
  // below: sizes[11] = V * O * O * O, for instance, is the extent of Wvooo. A new intermediate
  // needs its entry in both lists and a larger count.
  i64 total = 0;
  for (const i64 s : sizes) total += s;
  MemDoubles scratch(total);
  double* p = scratch.data();
  double* part[16];
  for (int t = 0; t < 16; ++t) {
    part[t] = p;
    p += sizes[t];
  }
  double *Fcc = part[0], *Foo = part[1], *Fvv = part[2], *Foc = part[3], *Fvc = part[4],
         *Fvo = part[5], *Xoo = part[6], *Xvv = part[7], *Yvo = part[8], *Aoc = part[9],
         *Aoo = part[10], *Wvooo = part[11], *Gvooo = part[12], *Gvvvo = part[13],
         *Goovc = part[14], *Gvvoc = part[15];
  // The intermediates borrow the indexers of integral blocks with the same shape; the names only
  // tie each array to its layout.
  const ix4 &wvooo = vooo, &gvooo = vooo, &gvvvo = vvvo, &goovc = ooovc, &gvvoc = vvoc;

  // These Fock blocks repeat the contractions of so_cc02c_energy_and_residuals, and Foc and Fvc
  // are its Roc and Rvc. A change to one routine must be carried to the other, or the multipliers
  // would no longer belong to the residuals being solved.
  for (i64 J = 0; J < C; ++J)
    for (i64 I = 0; I < C; ++I) {
      double s = h.cc[cc(I, J)];
      for (i64 K = 0; K < C; ++K) s += g.cccc[cccc(I, K, J, K)];
      for (i64 i = 0; i < O; ++i) s += g.ococ[ococ(i, I, i, J)];
      Fcc[cc(I, J)] = s;
    }
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i) {
      double s = h.oo[oo(i, j)];
      for (i64 I = 0; I < C; ++I) s += g.ococ[ococ(i, I, j, I)];
      for (i64 k = 0; k < O; ++k) s += g.oooo[oooo(i, k, j, k)];
      Foo[oo(i, j)] = s;
    }
  for (i64 b = 0; b < V; ++b)
    for (i64 a = 0; a < V; ++a) {
      double s = h.vv[vv(a, b)];
      for (i64 I = 0; I < C; ++I) s += g.vcvc[vcvc(a, I, b, I)];
      for (i64 i = 0; i < O; ++i) s += g.vovo[vovo(a, i, b, i)];
      Fvv[vv(a, b)] = s;
    }
  for (i64 I = 0; I < C; ++I) {
    for (i64 i = 0; i < O; ++i) {
      double s = h.oc[oc(i, I)];
      for (i64 J = 0; J < C; ++J) s += g.occc[occc(i, J, I, J)];
      for (i64 j = 0; j < O; ++j) s += g.oooc[oooc(j, i, j, I)];
      Foc[oc(i, I)] = s;
    }
    for (i64 a = 0; a < V; ++a) {
      double s = h.vc[vc(a, I)];
      for (i64 J = 0; J < C; ++J) s += g.vccc[vccc(a, J, I, J)];
      for (i64 i = 0; i < O; ++i) s -= g.vooc[vooc(a, i, i, I)];
      Fvc[vc(a, I)] = s;
    }
  }
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a) {
      double s = h.vo[vo(a, i)];
      for (i64 I = 0; I < C; ++I) s += g.vcoc[vcoc(a, I, i, I)];
      for (i64 j = 0; j < O; ++j) s -= g.vooo[vooo(a, j, j, i)];
      Fvo[vo(a, i)] = s;
    }
  // Xoo is symmetric by construction and is minus the weight of Foo in the multiplier terms of the
  // doubles equation; Xvv is the matching weight of Fvv. The symmetric parts of goo and gvv in the
  // densities are -Xoo and Xvv.
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i) {
      double s = 0.0;
      for (i64 k = 0; k < O; ++k)
        for (i64 b = 0; b < V; ++b)
          for (i64 a = 0; a < V; ++a)
            s += T2[vvoo(a, b, j, k)] * L2[vvoo(a, b, i, k)] +
                 T2[vvoo(a, b, i, k)] * L2[vvoo(a, b, j, k)];
      Xoo[oo(i, j)] = s;
    }
  for (i64 b = 0; b < V; ++b)
    for (i64 a = 0; a < V; ++a) {
      double s = 0.0;
      for (i64 j = 0; j < O; ++j)
        for (i64 i = 0; i < O; ++i)
          for (i64 c = 0; c < V; ++c)
            s += T2[vvoo(b, c, i, j)] * L2[vvoo(a, c, i, j)] +
                 T2[vvoo(a, c, i, j)] * L2[vvoo(b, c, i, j)];
      Xvv[vv(a, b)] = s;
    }
  // Rvo contains Fvo plus T2 times Fvo, so summing Lvo against both is the same as summing Yvo
  // against Fvo. This is why Yvo, not Lvo, multiplies the Fock blocks below.
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a) {
      double s = Lvo[vo(a, i)];
      for (i64 j = 0; j < O; ++j)
        for (i64 b = 0; b < V; ++b) s += T2[vvoo(a, b, i, j)] * Lvo[vo(b, j)];
      Yvo[vo(a, i)] = s;
    }
  // The same contraction as the core-occupied right-hand side, without its factor -0.5.
  for (i64 I = 0; I < C; ++I)
    for (i64 i = 0; i < O; ++i) {
      double s = 0.0;
      for (i64 j = 0; j < O; ++j)
        for (i64 b = 0; b < V; ++b)
          for (i64 a = 0; a < V; ++a) s += T2[vvoo(a, b, j, i)] * g.vvoc[vvoc(a, b, j, I)];
      Aoc[oc(i, I)] = s;
    }
  // The trace of Aoo is 4 E2, which gives a quick check after a change here.
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i) {
      double s = 0.0;
      for (i64 k = 0; k < O; ++k)
        for (i64 b = 0; b < V; ++b)
          for (i64 a = 0; a < V; ++a) s += T2[vvoo(a, b, j, k)] * g.vvoo[vvoo(a, b, i, k)];
      Aoo[oo(i, j)] = s;
    }
  // In W the second index comes from the multiplier and the last two from T2, so W changes sign
  // when j and k are swapped. In G the multiplier supplies the third index.
  for (i64 k = 0; k < O; ++k)
    for (i64 j = 0; j < O; ++j)
      for (i64 i = 0; i < O; ++i)
        for (i64 a = 0; a < V; ++a) {
          double w = 0.0, q = 0.0;
          for (i64 b = 0; b < V; ++b) {
            w += T2[vvoo(a, b, j, k)] * Lvo[vo(b, i)];
            q += g.vovo[vovo(a, i, b, k)] * Lvo[vo(b, j)];
          }
          Wvooo[wvooo(a, i, j, k)] = w;
          Gvooo[gvooo(a, i, j, k)] = q;
        }
  // Contracting vvvv with Lvo first costs V^4 O operations; doing it inside the rotation loop
  // below would cost V^4 O^2.
  for (i64 i = 0; i < O; ++i)
    for (i64 c = 0; c < V; ++c)
      for (i64 b = 0; b < V; ++b)
        for (i64 a = 0; a < V; ++a) {
          double s = 0.0;
          for (i64 d = 0; d < V; ++d) s += g.vvvv[vvvv(a, b, c, d)] * Lvo[vo(d, i)];
          Gvvvo[gvvvo(a, b, c, i)] = s;
        }
  // Goovc and Gvvoc fold Lvo into the integrals with a single core index, so that the rotation
  // loops need only a contraction with T2.
  for (i64 I = 0; I < C; ++I)
    for (i64 a = 0; a < V; ++a)
      for (i64 j = 0; j < O; ++j)
        for (i64 i = 0; i < O; ++i) {
          double s = 0.0;
          for (i64 b = 0; b < V; ++b) s += g.vovc[vovc(b, j, a, I)] * Lvo[vo(b, i)];
          Goovc[goovc(i, j, a, I)] = s;
        }
  for (i64 I = 0; I < C; ++I)
    for (i64 i = 0; i < O; ++i)
      for (i64 b = 0; b < V; ++b)
        for (i64 a = 0; a < V; ++a) {
          double s = 0.0;
          for (i64 c = 0; c < V; ++c) s += g.vvvc[vvvc(a, b, c, I)] * Lvo[vo(c, i)];
          Gvvoc[gvvoc(a, b, i, I)] = s;
        }

  // Core-occupied rotations.
  for (i64 I = 0; I < C; ++I)
    for (i64 i = 0; i < O; ++i) {
      double s = 0.0;
      // For diagonal Fock blocks the first two sums reduce to (Foo(i,i) - Fcc(I,I)) Loc(i,I): with
      // -1 and -20 the factor is 19.
      for (i64 J = 0; J < C; ++J) s -= Loc[oc(i, J)] * Fcc[cc(I, J)];
      for (i64 j = 0; j < O; ++j) s += Loc[oc(j, I)] * Foo[oo(j, i)];
      for (i64 a = 0; a < V; ++a)
        s += Lvc[vc(a, I)] * Fvo[vo(a, i)] - Fvc[vc(a, I)] * Yvo[vo(a, i)];
      for (i64 j = 0; j < O; ++j) s += 2.0 * Foc[oc(j, I)] * Xoo[oo(i, j)];
      // The first product is halved because j and k form an antisymmetric pair in both factors; in
      // the second they do not, so it counts in full.
      for (i64 k = 0; k < O; ++k)
        for (i64 j = 0; j < O; ++j)
          for (i64 a = 0; a < V; ++a)
            s += 0.5 * g.oovc[oovc(j, k, a, I)] * Wvooo[wvooo(a, i, j, k)] +
                 g.vooc[vooc(a, j, k, I)] * Wvooo[wvooo(a, j, k, i)];
      for (i64 j = 0; j < O; ++j)
        for (i64 b = 0; b < V; ++b)
          for (i64 a = 0; a < V; ++a)
            s += -0.5 * T2[vvoo(a, b, j, i)] * Gvvoc[gvvoc(a, b, j, I)] +
                 2.0 * g.vvoc[vvoc(a, b, j, I)] * L2[vvoo(a, b, i, j)];
      R.oc[oc(i, I)] += s;
    }
  // Core-virtual rotations.
  for (i64 I = 0; I < C; ++I)
    for (i64 a = 0; a < V; ++a) {
      double s = 0.0;
      for (i64 i = 0; i < O; ++i) {
        s += Loc[oc(i, I)] * Fvo[vo(a, i)];
        for (i64 J = 0; J < C; ++J)
          s -= (g.vocc[vocc(a, i, J, I)] + g.vcoc[vcoc(a, J, i, I)]) * Loc[oc(i, J)];
      }
      for (i64 J = 0; J < C; ++J) s -= Lvc[vc(a, J)] * Fcc[cc(I, J)];
      for (i64 b = 0; b < V; ++b) s += Lvc[vc(b, I)] * Fvv[vv(b, a)];
      for (i64 i = 0; i < O; ++i)
        s += -Foc[oc(i, I)] * Yvo[vo(a, i)] - 0.5 * Lvo[vo(a, i)] * Aoc[oc(i, I)];
      for (i64 b = 0; b < V; ++b) s -= 2.0 * Fvc[vc(b, I)] * Xvv[vv(a, b)];
      // The response of Fvc(b,J) to the same rotation is <ba||JI> + <bI||Ja>; the second is read
      // from vcvc with its last pair swapped, hence the minus. The next sum does the same for Fvo,
      // weighted by Yvo.
      for (i64 J = 0; J < C; ++J)
        for (i64 b = 0; b < V; ++b)
          s += (g.vvcc[vvcc(b, a, J, I)] - g.vcvc[vcvc(b, I, a, J)]) * Lvc[vc(b, J)];
      for (i64 i = 0; i < O; ++i)
        for (i64 b = 0; b < V; ++b)
          s += (g.vvoc[vvoc(b, a, i, I)] - g.vovc[vovc(a, i, b, I)]) * Yvo[vo(b, i)];
      // The response of Foo consists of two integrals, <ia||jI> and <iI||ja>. Because Xoo is
      // symmetric they give equal sums, so one integral with a factor 2 covers both.
      for (i64 j = 0; j < O; ++j)
        for (i64 i = 0; i < O; ++i) s += 2.0 * g.vooc[vooc(a, i, j, I)] * Xoo[oo(i, j)];
      for (i64 c = 0; c < V; ++c)
        for (i64 b = 0; b < V; ++b) s += 2.0 * g.vvvc[vvvc(b, a, c, I)] * Xvv[vv(b, c)];
      for (i64 k = 0; k < O; ++k)
        for (i64 j = 0; j < O; ++j)
          for (i64 i = 0; i < O; ++i)
            s -= 0.5 * g.oooc[oooc(i, j, k, I)] * Wvooo[wvooo(a, k, i, j)];
      for (i64 j = 0; j < O; ++j)
        for (i64 i = 0; i < O; ++i)
          for (i64 b = 0; b < V; ++b)
            s += T2[vvoo(a, b, i, j)] * Goovc[goovc(i, j, b, I)] +
                 2.0 * g.oovc[oovc(i, j, b, I)] * L2[vvoo(a, b, i, j)];
      R.vc[vc(a, I)] += s;
    }
  // Occupied-virtual rotations.
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a) {
      double s = 0.0;
      for (i64 I = 0; I < C; ++I)
        s += Loc[oc(i, I)] * Fvc[vc(a, I)] - Lvc[vc(a, I)] * Foc[oc(i, I)];
      // With the Fvv sum below, the diagonal part is (Fvv(a,a) - Foo(i,i)) Yvo(a,i), the
      // occupied-virtual counterpart of the core-occupied difference above.
      for (i64 j = 0; j < O; ++j)
        s += -Foo[oo(i, j)] * Yvo[vo(a, j)] - 0.5 * Lvo[vo(a, j)] * Aoo[oo(i, j)];
      for (i64 b = 0; b < V; ++b) s += Fvv[vv(b, a)] * Yvo[vo(b, i)];
      // With no core this loop is empty, which lets the callers without a core pass null for Loc
      // and Lvc.
      for (i64 I = 0; I < C; ++I) {
        for (i64 j = 0; j < O; ++j)
          s += (g.vooc[vooc(a, j, i, I)] + g.oovc[oovc(i, j, a, I)]) * Loc[oc(j, I)];
        for (i64 b = 0; b < V; ++b)
          s -= (g.vvoc[vvoc(b, a, i, I)] + g.vovc[vovc(b, i, a, I)]) * Lvc[vc(b, I)];
      }
      for (i64 j = 0; j < O; ++j) s -= 2.0 * Fvo[vo(a, j)] * Xoo[oo(i, j)];
      for (i64 b = 0; b < V; ++b) s -= 2.0 * Fvo[vo(b, i)] * Xvv[vv(a, b)];
      for (i64 j = 0; j < O; ++j)
        for (i64 b = 0; b < V; ++b)
          s += (g.vvoo[vvoo(b, a, j, i)] - g.vovo[vovo(b, i, a, j)]) * Yvo[vo(b, j)];
      for (i64 k = 0; k < O; ++k)
        for (i64 j = 0; j < O; ++j) s += 2.0 * g.vooo[vooo(a, j, k, i)] * Xoo[oo(j, k)];
      for (i64 c = 0; c < V; ++c)
        for (i64 b = 0; b < V; ++b) s += 2.0 * g.vvvo[vvvo(b, a, c, i)] * Xvv[vv(b, c)];
      for (i64 l = 0; l < O; ++l)
        for (i64 k = 0; k < O; ++k)
          for (i64 j = 0; j < O; ++j)
            s += 0.5 * g.oooo[oooo(i, j, k, l)] * Wvooo[wvooo(a, j, k, l)];
      for (i64 k = 0; k < O; ++k)
        for (i64 j = 0; j < O; ++j)
          for (i64 b = 0; b < V; ++b)
            s += -0.5 * g.vvoo[vvoo(b, a, j, k)] * Wvooo[wvooo(b, i, j, k)] -
                 g.vovo[vovo(b, j, a, k)] * Wvooo[wvooo(b, j, i, k)] +
                 T2[vvoo(a, b, j, k)] * Gvooo[gvooo(b, i, j, k)] +
                 2.0 * g.vooo[vooo(b, i, j, k)] * L2[vvoo(a, b, j, k)];
      // T2 has i and j swapped and Gvvvo has b and c swapped relative to the energy gradient; the
      // signs cancel, so neither swap may be removed alone.
      for (i64 j = 0; j < O; ++j)
        for (i64 c = 0; c < V; ++c)
          for (i64 b = 0; b < V; ++b)
            s += 0.5 * T2[vvoo(b, c, j, i)] * Gvvvo[gvvvo(c, b, a, j)] +
                 2.0 * g.vvvo[vvvo(b, c, a, j)] * L2[vvoo(b, c, i, j)];
      R.vo[vo(a, i)] += s;
    }
  // Doubles.
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i)
      for (i64 b = 0; b < V; ++b)
        for (i64 a = 0; a < V; ++a) {
          // The product is spread with alternating signs over the four index orders, each with a
          // quarter. Lvo(a,i) = 0.4 and Fvo(b,j) = 0.2 alone give 0.02 at (a,b,i,j) and -0.02 at
          // (b,a,i,j). Loc and Lvc are absent because the core gradients contain no T2.
          double s = 0.25 * (Lvo[vo(a, i)] * Fvo[vo(b, j)] - Lvo[vo(b, i)] * Fvo[vo(a, j)] -
                             Lvo[vo(a, j)] * Fvo[vo(b, i)] + Lvo[vo(b, j)] * Fvo[vo(a, i)]);
          // The quarter covers only the Lvo terms. The L2 terms are the transpose of the Fock
          // terms in R2 and keep their full weight.
          for (i64 k = 0; k < O; ++k)
            s += 0.25 * (g.vooo[vooo(a, k, j, i)] * Lvo[vo(b, k)] -
                         g.vooo[vooo(b, k, j, i)] * Lvo[vo(a, k)]) -
                 (L2[vvoo(a, b, k, j)] * Foo[oo(k, i)] + L2[vvoo(a, b, i, k)] * Foo[oo(k, j)]);
          for (i64 c = 0; c < V; ++c)
            s += 0.25 * (g.vvvo[vvvo(a, b, c, j)] * Lvo[vo(c, i)] -
                         g.vvvo[vvvo(a, b, c, i)] * Lvo[vo(c, j)]) +
                 L2[vvoo(c, b, i, j)] * Fvv[vv(c, a)] + L2[vvoo(a, c, i, j)] * Fvv[vv(c, b)];
          R.vvoo[vvoo(a, b, i, j)] += s;
        }
}

void so_cc02_multiplier_residual(const so_cc02_parameter_blocks& R, const double* T2,
                                 const so_cc02_multiplier_blocks& L,
                                 const so_cc02_one_electron& h, const so_cc02_two_electron& g,
                                 so_cc02_counts cnt) {
  // The CC02C terms without a core space: every core sum is empty.
  const so_cc02_counts c{0, cnt.No, cnt.Nv};
  // Clearing first makes this form overwrite its output, unlike the routine it calls. The casts
  // keep the products in 64 bits: 300 virtual and 160 occupied orbitals give 2304000000 elements,
  // beyond a 32-bit int.
  vec_fill(R.vo, i64(c.Nv) * c.No, 0.0);
  vec_fill(R.vvoo, i64(c.Nv) * c.Nv * c.No * c.No, 0.0);
  so_cc02c_multiplier_residual({nullptr, nullptr, R.vo, R.vvoo}, T2,
                               {nullptr, nullptr, L.vo, L.vvoo}, h, g, c);
}

// Adds to P, so the caller must clear the blocks first. Each term of the energy and of the
// multiplier-weighted residuals is placed at the index order in which its integral is read,
// without signed copies, so the two-particle blocks are meant for contraction with antisymmetrised
// integrals.
void so_cc02c_densities(const so_cc02_density_blocks& P, const double* T2,
                        const so_cc02_multiplier_blocks& L, so_cc02_counts cnt) {
  const i64 C = cnt.nc, O = cnt.No, V = cnt.Nv;
  const ix2 cc{C}, oc{O}, vc{V}, oo{O}, vo{V}, vv{V};
  const ix4 cccc{C, C, C}, occc{O, C, C}, vccc{V, C, C}, ococ{O, C, O}, vcoc{V, C, O},
      vcvc{V, C, V}, oooc{O, O, O}, vooc{V, O, O}, oooo{O, O, O}, vooo{V, O, O}, vovo{V, O, V},
      vvoo{V, V, O}, vvvo{V, V, V};
  const double *Loc = L.oc, *Lvc = L.vc, *L1 = L.vo, *L2 = L.vvoo;
  // Correlation parts of Doo and Dvv (twice one half of the symmetric
  // pair) and the full Dvo; each is also copied to its spectator blocks.
  MemDoubles goo(O * O), gvv(V * V), dvo(V * O);
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i) {
      double s = 0.0;
      for (i64 k = 0; k < O; ++k)
        for (i64 b = 0; b < V; ++b)
          for (i64 a = 0; a < V; ++a) s += L2[vvoo(a, b, i, k)] * T2[vvoo(a, b, j, k)];
      // The factor here and the one in gvv are opposite, so the traces cancel: if the full sum of
      // L2 times T2 is 0.01, goo has trace -0.02 and gvv 0.02. The electron count stays that of
      // the determinant.
      goo[oo(i, j)] = -2.0 * s;
    }
  for (i64 b = 0; b < V; ++b)
    for (i64 a = 0; a < V; ++a) {
      double s = 0.0;
      for (i64 j = 0; j < O; ++j)
        for (i64 i = 0; i < O; ++i)
          for (i64 c = 0; c < V; ++c) s += L2[vvoo(a, c, i, j)] * T2[vvoo(b, c, i, j)];
      gvv[vv(a, b)] = 2.0 * s;
    }
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a) {
      double s = L1[vo(a, i)];
      for (i64 j = 0; j < O; ++j)
        for (i64 b = 0; b < V; ++b) s += T2[vvoo(a, b, i, j)] * L1[vo(b, j)];
      dvo[vo(a, i)] = s;
    }

  // The unit diagonal is the determinant's own density; goo is the correction from the doubles.
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i) P.Doo[oo(i, j)] += (i == j ? 1.0 : 0.0) + goo[oo(i, j)];
  for (i64 e = 0; e < V * V; ++e) P.Dvv[e] += gvv[e];
  for (i64 e = 0; e < V * O; ++e) P.Dvo[e] += dvo[e];
  for (i64 K = 0; K < C; ++K) {
    P.Dcc[cc(K, K)] += 1.0;
    for (i64 i = 0; i < O; ++i) P.Doc[oc(i, K)] += Loc[oc(i, K)];
    for (i64 a = 0; a < V; ++a) P.Dvc[vc(a, K)] += Lvc[vc(a, K)];
  }

  // Two-particle blocks over the occupied and virtual spaces.
  for (i64 j = 0; j < O; ++j)
    for (i64 i = 0; i < O; ++i) {
      // The half reproduces the 1/2 <ij||ij> of E0. The k loop then pairs goo with the
      // two-electron part of Foo, so an element (i,k,i,k) holds 0.5 + goo(i,i), for example 0.48
      // at goo = -0.02.
      P.Poooo[oooo(i, j, i, j)] += 0.5;
      for (i64 k = 0; k < O; ++k) P.Poooo[oooo(i, k, j, k)] += goo[oo(i, j)];
    }
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a)
      for (i64 k = 0; k < O; ++k) P.Pvooo[vooo(a, k, i, k)] += dvo[vo(a, i)];
  // The weight of the vooo integrals in Rvo, with the same swapped last pair (k, m) and the same
  // -0.5 as there.
  for (i64 m = 0; m < O; ++m)
    for (i64 k = 0; k < O; ++k)
      for (i64 i = 0; i < O; ++i)
        for (i64 b = 0; b < V; ++b) {
          double s = 0.0;
          for (i64 a = 0; a < V; ++a) s += T2[vvoo(a, b, m, k)] * L1[vo(a, i)];
          P.Pvooo[vooo(b, i, k, m)] -= 0.5 * s;
        }
  for (i64 b = 0; b < V; ++b)
    for (i64 a = 0; a < V; ++a)
      for (i64 k = 0; k < O; ++k) P.Pvovo[vovo(a, k, b, k)] += gvv[vv(a, b)];
  // The quarter of T2 comes from E2, and L2 from the bare integral in R2.
  for (i64 e = 0; e < V * V * O * O; ++e) P.Pvvoo[e] += 0.25 * T2[e] + L2[e];
  for (i64 i = 0; i < O; ++i)
    for (i64 c = 0; c < V; ++c)
      for (i64 b = 0; b < V; ++b)
        for (i64 a = 0; a < V; ++a) {
          double s = 0.0;
          for (i64 m = 0; m < O; ++m) s += T2[vvoo(a, b, m, i)] * L1[vo(c, m)];
          P.Pvvvo[vvvo(a, b, c, i)] += 0.5 * s;
        }

  // Blocks with core indices.
  for (i64 K = 0; K < C; ++K) {
    for (i64 M = 0; M < C; ++M) P.Pcccc[cccc(K, M, K, M)] += 0.5;
    // Each core-occupied pair enters E0 once, so the unit part is 1 here against 0.5 in the blocks
    // where both indices run over the same space.
    for (i64 j = 0; j < O; ++j)
      for (i64 i = 0; i < O; ++i)
        P.Pococ[ococ(i, K, j, K)] += (i == j ? 1.0 : 0.0) + goo[oo(i, j)];
    for (i64 i = 0; i < O; ++i) {
      const double l = Loc[oc(i, K)];
      for (i64 M = 0; M < C; ++M) P.Poccc[occc(i, M, K, M)] += l;
      // The index order and sign follow the Foc sum over oooc; the vooc entry further down is
      // subtracted for the same reason as in Fvc.
      for (i64 k = 0; k < O; ++k) P.Poooc[oooc(k, i, k, K)] += l;
    }
    for (i64 a = 0; a < V; ++a) {
      const double l = Lvc[vc(a, K)];
      for (i64 M = 0; M < C; ++M) P.Pvccc[vccc(a, M, K, M)] += l;
      for (i64 k = 0; k < O; ++k) P.Pvooc[vooc(a, k, k, K)] -= l;
    }
    for (i64 i = 0; i < O; ++i)
      for (i64 a = 0; a < V; ++a) P.Pvcoc[vcoc(a, K, i, K)] += dvo[vo(a, i)];
    for (i64 b = 0; b < V; ++b)
      for (i64 a = 0; a < V; ++a) P.Pvcvc[vcvc(a, K, b, K)] += gvv[vv(a, b)];
  }
}

// Clears just the eight blocks that the core-free form fills and then accumulates into them. The
// zero core count keeps the null core multipliers and the core blocks of P from being accessed,
// even if cnt.nc is not zero.
void so_cc02_densities(const so_cc02_density_blocks& P, const double* T2,
                       const so_cc02_multiplier_blocks& L, so_cc02_counts cnt) {
  const i64 O = cnt.No, V = cnt.Nv;
  vec_fill(P.Doo, O * O, 0.0);
  vec_fill(P.Dvo, V * O, 0.0);
  vec_fill(P.Dvv, V * V, 0.0);
  vec_fill(P.Poooo, O * O * O * O, 0.0);
  vec_fill(P.Pvooo, V * O * O * O, 0.0);
  vec_fill(P.Pvovo, V * O * V * O, 0.0);
  vec_fill(P.Pvvoo, V * V * O * O, 0.0);
  vec_fill(P.Pvvvo, V * V * V * O, 0.0);
  so_cc02c_densities(P, T2, {nullptr, nullptr, L.vo, L.vvoo}, {0, cnt.No, cnt.Nv});
}

} // namespace talvero
