/*
 * Builds the potential of the atoms between Gaussian functions of half-atom pairs, as single
 * blocks, packed matrices and a gradient. The block routines handle one triple of A, B and a third
 * atom C, in one slice or, with deriv, six. potential_terms sums the core terms of one C; the
 * potential matrix, its gradient and the three-centre block all go through it, so they agree on
 * what the potential holds. The model-density potential is kept apart and enters the three-centre
 * block and nddo_density_potential_add. The matrix and gradient routines visit each unordered
 * half-atom pair once and accumulate into the caller's array.
 */
#include "models/nddo_gaussian/gauss_potential.hpp"

#include "integrals/centre_blocks/twocentre_blocks.hpp"
#include "models/nddo_gaussian/frozen_core.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/shell_pair_list.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Sum of every potential term of atom C over the half-atom pair (A, B) into
// out (cleared first); part: scratch of the same size.
void potential_terms(double* out, double* part, const nddo_core_term_args& x, i64 values) {
  // The attraction must come first: it clears out and writes straight into it, while each later
  // term goes to part and is added.
  nddo_gauss_attraction_block(out, x.posA, x.posB, x.posC, x.atomA, x.atomB, x.atomC, x.setA,
                              x.setB, x.deriv);
  auto add = [&] {
    for (i64 k = 0; k < values; ++k) out[k] += part[k];
  };
  // ncore_el also raises the charge in the attraction block, so these two terms are the
  // counterpart of that extra charge.
  if (x.atomC->ncore_el != 0) {
    nddo_core_coulomb_matrix(part, x);
    add();
    nddo_core_exchange_matrix(part, x);
    add();
  }
  // An atom gets either the pseudopotential or the projector. The projector block is all zeros for
  // an atom without core functions, so the add below needs no test.
  if (x.atomC->ecp > 0)
    nddo_ecp_matrix(part, x);
  else
    nddo_gauss_core_projector_block(part, x.posA, x.posB, x.posC, x.atomA, x.atomB, x.atomC,
                                    x.setA, x.setB, x.deriv);
  add();
}

} // namespace

void nddo_gauss_attraction_block(double* out, const double* posA, const double* posB,
                                 const double* posC, const nddo_atom_type_rec* atomA,
                                 const nddo_atom_type_rec* atomB, const nddo_atom_type_rec* atomC,
                                 int setA, int setB, int deriv) {
  const nddo_gauss_set A{atomA, setA}, B{atomB, setB};
  const int nA = A.count(), nB = B.count();
  const i64 size = static_cast<i64>(nA) * nB;
  const int nslice = deriv ? 6 : 1;
  std::fill(out, out + nslice * size, 0.0);
  // Explicit core electrons count with the valence: nval 4 and ncore_el 2 give q = -6.
  const double q = -static_cast<double>(atomC->nval + atomC->ncore_el);
  for (int lB = 0; lB <= B.lmax(); ++lB)
    for (int lA = 0; lA <= A.lmax(); ++lA) {
      const nddo_shell_pair_list ab(posA, posB, nddo_set_shell(A, lA), nddo_set_shell(B, lB),
                                    deriv);
      // A shell pair with an empty list keeps the zeros of the fill above, so out is complete in
      // any case.
      if (ab.count() <= 0) continue;
      const int wa = 2 * lA + 1, wb = 2 * lB + 1, m = wa * wb;
      MemDoubles v(static_cast<i64>(deriv ? 7 : 1) * m);
      if (deriv)
        int2e_pair_point_grad_kernel(v.data(), posC, ab.head(), ab.count(), m);
      else
        int2e_pair_point_kernel(v.data(), posC, ab.head(), ab.count(), m);
      for (int s = 0; s < nslice; ++s) {
        const double* src = v.data() + static_cast<i64>(deriv ? s + 1 : 0) * m;
        // Shell l starts at l * l, the number of functions in the shells below it. With nA = 4, lA
        // = 1, lB = 2, the element a = 0, b = 1 lands at (4 + 1) * 4 + 1 = 21 of its slice.
        for (int b = 0; b < wb; ++b)
          for (int a = 0; a < wa; ++a)
            out[s * size + static_cast<i64>(lB * lB + b) * nA + lA * lA + a] = q * src[b * wa + a];
      }
    }
}

// Multiplies two core-overlap blocks and sums over the core functions of C. Each block carries
// sqrt(-e_c), so the product has the whole factor -e_c.
void nddo_gauss_core_projector_block(double* out, const double* posA, const double* posB,
                                     const double* posC, const nddo_atom_type_rec* atomA,
                                     const nddo_atom_type_rec* atomB,
                                     const nddo_atom_type_rec* atomC, int setA, int setB,
                                     int deriv) {
  const int nA = nddo_gauss_set{atomA, setA}.count(), nB = nddo_gauss_set{atomB, setB}.count();
  const i64 size = static_cast<i64>(nA) * nB;
  const int nslice = deriv ? 6 : 1;
  std::fill(out, out + nslice * size, 0.0);
  const int nc = atomC->ncore;
  // The overlap routine writes nothing when C has no core functions, so P and Q could not be used
  // below; the cleared out is then the result.
  if (size == 0 || atomC->lcore < 0 || nc <= 0) return;
  const int ncomp = deriv ? 4 : 1;
  // Value and (with deriv) the three derivatives of each core-overlap block.
  MemDoubles P(static_cast<i64>(ncomp) * nA * nc), Q(static_cast<i64>(ncomp) * nB * nc);
  nddo_gauss_core_overlap_block(P.data(), posA, posC, atomA, atomC, setA, 0);
  nddo_gauss_core_overlap_block(Q.data(), posB, posC, atomB, atomC, setB, 0);
  if (deriv) {
    nddo_gauss_core_overlap_block(P.data() + static_cast<i64>(nA) * nc, posA, posC, atomA, atomC,
                                  setA, 1);
    nddo_gauss_core_overlap_block(Q.data() + static_cast<i64>(nB) * nc, posB, posC, atomB, atomC,
                                  setB, 1);
  }
  for (int s = 0; s < nslice; ++s) {
    // Product rule, one factor differentiated at a time: s = 1 pairs block 2 of P (d/dAy) with the
    // value of Q, s = 4 the value of P with block 2 of Q (d/dBy). Without deriv both use block 0.
    const double* p = P.data() + static_cast<i64>(deriv && s < 3 ? s + 1 : 0) * nA * nc;
    const double* q = Q.data() + static_cast<i64>(deriv && s >= 3 ? s - 2 : 0) * nB * nc;
    for (int c = 0; c < nc; ++c)
      for (int b = 0; b < nB; ++b) {
        const double qb = q[static_cast<i64>(c) * nB + b];
        if (qb == 0.0) continue;
        double* o = out + s * size + static_cast<i64>(b) * nA;
        const double* pc = p + static_cast<i64>(c) * nA;
        for (int a = 0; a < nA; ++a) o[a] += pc[a] * qb;
      }
  }
}

// Spreading a shell's electrons evenly makes the density spherical: ne[1] = 2 puts 2/3 on each of
// the functions 1, 2 and 3.
void nddo_atom_function_occupations(double* occ, const nddo_atom_type_rec* atom) {
  for (int l = 0; l <= atom->L; ++l)
    for (int m = 0; m <= 2 * l; ++m) occ[l * l + m] = atom->ne[l] / (2.0 * l + 1.0);
}

// Coulomb and exchange need separate integral blocks because they pair the centres differently,
// (AB|CC) and (AC|BC). Both are then contracted over the diagonal c = c' with the occupations of
// C.
void nddo_density_potential_block(double* out, const double* posA, const double* posB,
                                  const double* posC, const nddo_atom_type_rec* atomA,
                                  const nddo_atom_type_rec* atomB, double x,
                                  const nddo_atom_type_rec* atomC, int setA, int setB, int deriv) {
  const int nA = nddo_gauss_set{atomA, setA}.count(), nB = nddo_gauss_set{atomB, setB}.count();
  const int nC = nddo_gauss_set{atomC, 0}.count();
  const i64 size = static_cast<i64>(nA) * nB;
  const int nslice = deriv ? 6 : 1;
  std::fill(out, out + nslice * size, 0.0);
  if (size == 0 || nC == 0) return;
  MemDoubles occ(nC);
  nddo_atom_function_occupations(occ.data(), atomC);
  // The integral blocks have room for every pair c, c' although the diagonal alone is read, so
  // memory grows with nC squared: size 16 and nC 9 need 1296 doubles, or 15552 with the twelve
  // derivative slices.
  const i64 quad = size * nC * nC;
  const int nq = deriv ? 12 : 1;
  MemDoubles IJ(nq * quad);
  nddo_gauss_eri_args j;
  j.pos[0] = posA; j.pos[1] = posB; j.pos[2] = posC; j.pos[3] = posC;
  j.atom[0] = atomA; j.atom[1] = atomB; j.atom[2] = atomC; j.atom[3] = atomC;
  j.set[0] = setA; j.set[1] = setB;
  j.deriv = deriv;
  j.same_cd = 1; // only c = c' is read
  nddo_gauss_eri_block(IJ.data(), j);
  // (ab|cc) at a + nA (b + nB (c + nC c)).
  for (int s = 0; s < nslice; ++s) {
    const double* src = IJ.data() + static_cast<i64>(deriv ? s : 0) * quad;
    for (int c = 0; c < nC; ++c) {
      const double w = occ[c];
      if (w == 0.0) continue;
      // Diagonal blocks lie nC + 1 apart: with nC = 4, c = 2 reads block 10.
      const double* blk = src + (c + static_cast<i64>(nC) * c) * size;
      for (i64 k = 0; k < size; ++k) out[s * size + k] += w * blk[k];
    }
  }
  // Without exchange the second integral block, as large as the first, is not computed.
  if (x == 0.0) return;
  MemDoubles IK(nq * quad);
  nddo_gauss_eri_args k;
  k.pos[0] = posA; k.pos[1] = posC; k.pos[2] = posB; k.pos[3] = posC;
  k.atom[0] = atomA; k.atom[1] = atomC; k.atom[2] = atomB; k.atom[3] = atomC;
  k.set[0] = setA; k.set[2] = setB;
  k.deriv = deriv;
  k.same_bd = 1; // only c = c' is read
  nddo_gauss_eri_block(IK.data(), k);
  // (ac|bc') at a + nA (c + nC (b + nB c')); B is the third atom here.
  for (int s = 0; s < nslice; ++s) {
    // Derivative slices come in threes by centre position. B stands third here, so s = 3 reads
    // slice 6, and slices 3 to 5, which belong to C, are passed over. In the Coulomb block B is
    // second and s needs no shift.
    const double* src = IK.data() + static_cast<i64>(deriv ? (s < 3 ? s : s + 3) : 0) * quad;
    for (int c = 0; c < nC; ++c) {
      const double w = -0.5 * x * occ[c];
      if (w == 0.0) continue;
      for (int b = 0; b < nB; ++b)
        for (int a = 0; a < nA; ++a)
          out[s * size + static_cast<i64>(b) * nA + a] +=
              w * src[a + static_cast<i64>(nA) * (c + static_cast<i64>(nC) * (b + static_cast<i64>(nB) * c))];
    }
  }
}

void nddo_threecentre_potential_block(double* out, const double* posA, const double* posB,
                                      const double* posC, const nddo_atom_type_rec* atomA,
                                      const nddo_atom_type_rec* atomB, double x,
                                      const nddo_atom_type_rec* atomC, int setA, int setB,
                                      int deriv) {
  const int nA = nddo_gauss_set{atomA, setA}.count(), nB = nddo_gauss_set{atomB, setB}.count();
  const i64 values = static_cast<i64>(nA) * nB * (deriv ? 6 : 1);
  MemDoubles part(values);
  const nddo_core_term_args t{posA, posB, posC, atomA, atomB, atomC, setA, setB, deriv};
  // part serves as scratch inside this call, so the density block can reuse it only afterwards.
  potential_terms(out, part.data(), t, values);
  nddo_density_potential_block(part.data(), posA, posB, posC, atomA, atomB, x, atomC, setA, setB,
                               deriv);
  for (i64 q = 0; q < values; ++q) out[q] += part[q];
}

// P receives a potential here, not a density. What is added depends on the atoms' fixed
// occupations, not on the old contents of P.
void nddo_density_potential_add(double* P, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int n, int with_v) {
  const nddo_gauss_layout g(atoms, n, with_v != 0);
  for (int i = 0; i < g.H; ++i)
    for (int j = 0; j <= i; ++j) {
      const int ni = g.size(i), nj = g.size(j);
      if (ni == 0 || nj == 0) continue;
      const i64 size = static_cast<i64>(nj) * ni;
      // The block of rows j and columns i, read, added to and written back.
      MemDoubles buf(size), part(size);
      for (int b = 0; b < ni; ++b)
        for (int a = 0; a < nj; ++a)
          buf[static_cast<i64>(b) * nj + a] = P[nddo_gauss_packed(g.start[j] + a, g.start[i] + b)];
      // Rows belong to j, so j's atom and set are passed as A and i's as B; this order must match
      // the layout of buf.
      const int A = g.atom(j), B = g.atom(i);
      for (int C = 0; C < n; ++C) {
        nddo_density_potential_block(part.data(), coords + 3 * A, coords + 3 * B, coords + 3 * C,
                                     atoms[A], atoms[B], 1.0, atoms[C], g.set(j), g.set(i), 0);
        for (i64 k = 0; k < size; ++k) buf[k] += part[k];
      }
      // A diagonal block holds each element twice: its upper half is written.
      for (int b = 0; b < ni; ++b)
        for (int a = 0; a < (i == j ? b + 1 : nj); ++a)
          P[nddo_gauss_packed(g.start[j] + a, g.start[i] + b)] = buf[static_cast<i64>(b) * nj + a];
    }
}

void nddo_gauss_potential_matrix(double* M, const double* coords,
                                 const nddo_atom_type_rec* const* atoms, int n, int with_v) {
  const nddo_gauss_layout g(atoms, n, with_v != 0);
  for (int j = 0; j < g.H; ++j)
    for (int i = 0; i <= j; ++i) {
      const int ni = g.size(i), nj = g.size(j);
      if (ni == 0 || nj == 0) continue;
      const i64 size = static_cast<i64>(ni) * nj;
      // The first half of buf collects the sum over C. The second takes one C at a time, because
      // potential_terms clears its output and would erase the sum.
      MemDoubles buf(2 * size), part(size);
      std::fill(buf.data(), buf.data() + size, 0.0);
      for (int C = 0; C < n; ++C) {
        const nddo_core_term_args x{coords + 3 * g.atom(i), coords + 3 * g.atom(j), coords + 3 * C,
                                    atoms[g.atom(i)],        atoms[g.atom(j)],       atoms[C],
                                    g.set(i),                g.set(j),               0};
        potential_terms(buf.data() + size, part.data(), x, size);
        for (i64 k = 0; k < size; ++k) buf[k] += buf[size + k];
      }
      for (int b = 0; b < nj; ++b)
        for (int a = 0; a < ni; ++a) {
          const int p = g.start[j] + b, q = g.start[i] + a;
          // In a diagonal block (a, b) and (b, a) share one packed element, which += would
          // otherwise count twice. In other blocks i < j puts every q below p, so nothing is
          // skipped.
          if (q > p) continue;
          M[nddo_gauss_packed(p, q)] += buf[static_cast<i64>(b) * ni + a];
        }
    }
}

void nddo_gauss_potential_matrix_grad(const double* P, double* grad, const double* coords,
                                      const nddo_atom_type_rec* const* atoms, int n, int with_v) {
  const nddo_gauss_layout g(atoms, n, with_v != 0);
  for (int j = 0; j < g.H; ++j)
    for (int i = 0; i <= j; ++i) {
      const int ni = g.size(i), nj = g.size(j);
      if (ni == 0 || nj == 0) continue;
      const i64 size = static_cast<i64>(ni) * nj;
      MemDoubles D(size), terms(6 * size), part(6 * size);
      // The energy sums over all p and q but the loop over i <= j, so an off-diagonal block also
      // stands for its transpose. The o and v sets of one atom are different half-atoms and get
      // the 2 as well.
      const double f = i != j ? 2.0 : 1.0;
      for (int b = 0; b < nj; ++b)
        for (int a = 0; a < ni; ++a)
          D[static_cast<i64>(b) * ni + a] = f * P[nddo_gauss_packed(g.start[j] + b, g.start[i] + a)];
      const int ai = g.atom(i), aj = g.atom(j);
      for (int C = 0; C < n; ++C) {
        // With all three centres on one atom the block does not change when the atom moves, so it
        // has no gradient.
        if (C == ai && C == aj) continue;
        const nddo_core_term_args x{coords + 3 * ai, coords + 3 * aj, coords + 3 * C,
                                    atoms[ai],       atoms[aj],       atoms[C],
                                    g.set(i),        g.set(j),        1};
        potential_terms(terms.data(), part.data(), x, 6 * size);
        for (int s = 0; s < 6; ++s) {
          double d = 0.0;
          for (i64 k = 0; k < size; ++k) d += D[k] * terms[s * size + k];
          // Moving all centres together changes nothing, so C takes minus each slice. When C is
          // also A's atom, the slices s < 3 cancel on it, and B's slices leave equal and opposite
          // contributions on the two atoms.
          const int atom = s < 3 ? ai : aj;
          grad[3 * atom + s % 3] += d;
          grad[3 * C + s % 3] -= d;
        }
      }
    }
}

} // namespace talvero
