// Reference energy of the QM model and its nuclear derivatives.
#include "models/qm_model/qm_reference.hpp"

#include "models/nddo_integrals/one_centre_blocks.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_pair_tensor.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_three_centre_radial.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace talvero {

namespace {

// Packed index of an unordered pair: (3, 1) and (1, 3) both give 3 * 4 / 2 + 1 = 7. Applied to two
// such indices it addresses a tensor with 8-fold permutation symmetry.
long long pair_number(long long i, long long j) {
  const long long hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

// Maps an atomic number to its parameter entry and ends the run if there is none. The range is
// tested before the table is read. The term functions below index entry_of_z without a test, so
// the energy, gradient and Hessian functions call this for their atoms first.
int entry_of_reference(const qmdata_rec* q, int z, int atom) {
  const int e = (z >= 0 && z <= QM_MAX_Z) ? q->entry_of_z[z] : -1;
  if (e < 0) {
    std::printf("\n QM model: element %d of atom %d has no parameters in \"qmdata\"\n", z, atom + 1);
    std::fflush(stdout);
    run_abort();
  }
  return e;
}

// Records of one shell quadruple of a two-centre Coulomb list: pairs of
// multipole orders (ka of the outer pair, kb of the inner) with
// min(ka, kb) + 1 axial components each (odd total orders included).
int coulomb_records(int a1, int a2, int b1, int b2) {
  // The orders of a pair run in steps of two from |a1 - a2| to a1 + a2. For (1, 1, 1, 1) both ka
  // and kb take 0 and 2, which gives 1 + 1 + 1 + 3 = 6 records; (1, 0, 1, 0) has the single orders
  // 1 and 1 and gives 2.
  const int alo = std::abs(a1 - a2), ahi = a1 + a2, blo = std::abs(b1 - b2), bhi = b1 + b2;
  int n = 0;
  for (int ka = alo; ka <= ahi; ka += 2)
    for (int kb = blo; kb <= bhi; kb += 2) n += std::min(ka, kb) + 1;
  return n;
}

// Parameter entry, type and shell occupations of one atom. occ points into the parameter record
// and is valid only as long as that is.
struct atom_view {
  int e, t;
  const int* occ;
};

// Packed 3x3 from a radial function of r = |v|: E'' u u^T + E' (1 - u u^T)/r.
void cartesian_derivs(double* out, const double* e, const double* v, int order) {
  // g receives the first derivatives of r and h its packed second derivatives. The order must be 1
  // or 2, since the energy itself needs no conversion and is returned earlier by the caller.
  double r, g[3], h[6];
  qm_distance_derivs(&r, g, h, v, order);
  if (order == 1) {
    for (int k = 0; k < 3; ++k) out[k] = e[1] * g[k];
    return;
  }
  for (int i = 0, p = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j, ++p) out[p] = e[2] * g[i] * g[j] + e[1] * h[p];
}

// Adds f times the symmetric 3x3 block s to atom block (a, b) of the packed Hessian. The atoms may
// come in either order. A diagonal block receives its lower triangle only, an off-diagonal one all
// nine elements. For a = 1, b = 0, p = 0, qq = 2 the target is row 3, column 2, index 8, and the
// source is s[3].
void add_sym_block(double* h, const double* s, int a, int b, double f) {
  for (int p = 0; p < 3; ++p)
    for (int qq = 0; qq < 3; ++qq) {
      const long long row = 3LL * a + p, col = 3LL * b + qq;
      if (a == b && qq > p) continue;
      if (a != b && row < col) continue;
      const int i = std::max(p, qq), j = std::min(p, qq);
      h[pair_number(row, col)] += f * s[i * (i + 1) / 2 + j];
    }
  // With a < b the loop above skipped everything, as its rows all lie above the diagonal; the
  // mirror elements are written here instead.
  if (a < b)
    for (int p = 0; p < 3; ++p)
      for (int qq = 0; qq < 3; ++qq) {
        const int i = std::max(p, qq), j = std::min(p, qq);
        h[pair_number(3LL * b + qq, 3LL * a + p)] += f * s[i * (i + 1) / 2 + j];
      }
}

// Adds f times a general 3x3 block stored by columns, B[p + 3 * qq], with p belonging to atom a
// and qq to atom b. Unlike add_sym_block it keeps B(p, q) and B(q, p) apart, so exchanging a and b
// requires transposing B.
void add_full_block(double* h, const double* B, int a, int b, double f) {
  // On a diagonal block the element and its mirror fall on the same place, so B plus its transpose
  // is added and a diagonal element counts twice.
  if (a == b) {
    for (int p = 0; p < 3; ++p)
      for (int qq = 0; qq <= p; ++qq)
        h[pair_number(3LL * a + p, 3LL * a + qq)] += f * (B[p + 3 * qq] + B[qq + 3 * p]);
    return;
  }
  // Element (3a + p, 3b + q) = B(p, q); the packed triangle holds one of the
  // two mirror elements.
  for (int p = 0; p < 3; ++p)
    for (int qq = 0; qq < 3; ++qq) h[pair_number(3LL * a + p, 3LL * b + qq)] += f * B[p + 3 * qq];
}

// Environment term of centre c perturbed by neighbour x: the tensor energy
// (order 0: out[0]) or its derivatives by the centre's position (order 1:
// out[0..2]; order 2: packed out[0..5]). Zero when no environment line was
// read.
void environment_call(double* out, std::vector<double>& tensor, const double* coords, const int* z,
                      const qmdata_rec* q, int c, int x, int order) {
  // Number of components: the energy, three first derivatives or six packed second derivatives.
  // The tensor buffer holds one full one-centre tensor for each, one after another.
  const int count = order == 0 ? 1 : order == 1 ? 3 : 6;
  std::fill(out, out + count, 0.0);
  if (!q->options.vb_read) return;
  const int ec = q->entry_of_z[z[c]], ex = q->entry_of_z[z[x]];
  const int tc = q->type_of_entry[ec], tx = q->type_of_entry[ex], L = q->l1[ec];
  const double* r0 = qm_doubles(q, QS_R0);
  const long long size = qm_onecentre_8fold_size(L);
  tensor.assign(static_cast<std::size_t>(size * count), 0.0);
  qm_pair_tensor_args a;
  a.out = tensor.data();
  a.pos_a = coords + 3 * c;
  a.pos_b = coords + 3 * x;
  // The table is indexed by an ordered pair of types, the centre's running fastest, so exchanging
  // centre and neighbour selects another record unless the types agree.
  a.records = qm_pair_blocks(q, QS_VB)[tc + q->n_types * tx];
  a.scale = qm_entry_pairs(q, QS_AVB)[ec];
  a.values = &qm_pairs(q, QS_BVB)[ex];
  a.rc = r0[ec] + r0[ex];
  a.L = L;
  a.kmax = 4 * L;
  a.order = order;
  qm_pair_2e_tensor(a);
  // Contracts the tensors with the occupations of the centre, leaving count numbers in out.
  qm_reference_environment_reduce(q, out, tensor.data(), ec, count);
}

// Three-body form term of centre c with the neighbours in the order
// (first, second), written in the layout of the angular term (k first,
// then j).
void form_ordered(double* out, const double* coords, const int* z, const qmdata_rec* q, int c, int j, int k,
                  bool j_first, int order) {
  // The evaluator returns the first neighbour's part before the second's. With k first that is
  // already the layout of out; with j first the two parts are exchanged afterwards.
  const int ec = q->entry_of_z[z[c]], ej = q->entry_of_z[z[j]], ek = q->entry_of_z[z[k]];
  const qm_triad_rec& rec = qm_triads(q)[ec + static_cast<std::int64_t>(q->n_entries) * qm_packed(ej, ek)];
  const int first = j_first ? j : k, second = j_first ? k : j;
  double d[21];
  qm_reference_three_body_form(d, coords + 3 * first, coords + 3 * second, coords + 3 * c, rec, order);
  // Order 2 has 21 values: 6 packed for the first neighbour, 9 mixed and 6 packed for the second.
  const int count = order == 0 ? 1 : order == 1 ? 6 : 21;
  std::copy(d, d + count, out);
  if (!j_first || order == 0) return;
  // First neighbour j: exchange the two neighbours' parts.
  if (order == 1) {
    for (int p = 0; p < 3; ++p) std::swap(out[p], out[3 + p]);
    return;
  }
  // The mixed block has to be transposed as well. It is read from d and not from out, because a
  // transposition within out would overwrite elements still needed.
  for (int s = 0; s < 6; ++s) std::swap(out[s], out[15 + s]);
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 3; ++r) out[6 + p + 3 * r] = d[6 + r + 3 * p];
}

// Three-body form term of centre c with neighbours j and k. The record is
// that of the centre's entry and the neighbour pair, its first neighbour the
// one with the smaller atomic number. Two neighbours of the same element
// take the mean of both orders, so that the energy does not depend on the
// order of the atoms in the molecule.
void form_call(double* out, const double* coords, const int* z, const qmdata_rec* q, int c, int j, int k,
               int order) {
  // Atoms of different elements have a definite order, so one evaluation is enough.
  if (z[j] != z[k]) {
    form_ordered(out, coords, z, q, c, j, k, z[j] < z[k], order);
    return;
  }
  const int count = order == 0 ? 1 : order == 1 ? 6 : 21;
  double a[21], b[21];
  form_ordered(a, coords, z, q, c, j, k, false, order);
  form_ordered(b, coords, z, q, c, j, k, true, order);
  for (int n = 0; n < count; ++n) out[n] = 0.5 * (a[n] + b[n]);
}

// One three-body call of centre c with neighbours k and j; tables from the
// slots sk (for k) and sj (for j).
void three_body_call(double* out, const double* coords, const int* z, const qmdata_rec* q, int c, int j, int k,
                     int sk, int sj, int order) {
  // Returns the energy or the derivatives by the two neighbours, k's part before j's, for both
  // kinds of term. The centre's derivatives are not returned; the callers get them from
  // translational invariance. Kind 3 works from its own triad records and ignores sk and sj.
  const int ec = q->entry_of_z[z[c]], ej = q->entry_of_z[z[j]], ek = q->entry_of_z[z[k]];
  if (q->options.e_kind == 3) {
    form_call(out, coords, z, q, c, j, k, order);
    return;
  }
  const int tc = q->type_of_entry[ec], tj = q->type_of_entry[ej], tk = q->type_of_entry[ek];
  const double* r0 = qm_doubles(q, QS_R0);
  qm_three_body_args a;
  a.rc_k = r0[ec] + r0[ek];
  a.rc_j = r0[ej] + r0[ec];
  a.pos_k = coords + 3 * k;
  a.pos_j = coords + 3 * j;
  a.pos_c = coords + 3 * c;
  a.table_k = qm_pair_blocks(q, sk)[tc + q->n_types * tk];
  a.table_j = qm_pair_blocks(q, sj)[tc + q->n_types * tj];
  a.weights = qm_entry_doubles(q, QS_CE)[ec];
  a.record_k = &qm_pairs(q, QS_BEO)[ek];
  a.record_j = &qm_pairs(q, QS_BEO)[ej];
  a.radial_c = qm_entry_pairs(q, QS_AEO)[ec];
  a.L = q->l3[ec];
  a.order = order;
  qm_reference_three_body_angular(out, a);
}

// Visits every centre c and neighbour pair (j, k), k < j, both other than c,
// with the calls of the e kind: (slots, factor) once for "eo" and "ec", twice with
// the tables exchanged and half weight otherwise.
template <class F>
void for_three_body(const qmdata_rec* q, int natoms, F&& f) {
  // Kind 0 has no three-body term. With three atoms the visits (c, j, k) are (0, 2, 1), (1, 2, 0)
  // and (2, 1, 0), so an unordered neighbour pair is met once per centre.
  if (q->options.e_kind == 0) return;
  for (int c = 0; c < natoms; ++c)
    for (int j = 1; j < natoms; ++j) {
      if (j == c) continue;
      for (int k = 0; k < j; ++k) {
        if (k == c) continue;
        if (q->options.e_kind == 1 || q->options.e_kind == 3) {
          f(c, j, k, QS_EO, QS_EO, 1.0);
        } else {
          // The two tables differ, and which neighbour is called j depends only on atom numbering.
          // Taking both assignments at half weight removes that dependence.
          f(c, j, k, QS_EO, QS_ES, 0.5);
          f(c, j, k, QS_ES, QS_EO, 0.5);
        }
      }
    }
}

// The pair term of atoms i and j with the first atom chosen by atomic number.
void pair_call(double* out, const double* coords, const int* z, const qmdata_rec* q, int i, int j, int order,
               int* first) {
  // The atom with the smaller atomic number comes first; for equal numbers it is j. The
  // derivatives in out are by the position of this first atom, so the caller needs the returned
  // index to choose the sign.
  const int f = z[i] < z[j] ? i : j, s = f == i ? j : i;
  *first = f;
  const int ef = q->entry_of_z[z[f]], es = q->entry_of_z[z[s]];
  const int tf = q->type_of_entry[ef], ts = q->type_of_entry[es];
  const double* aeb = qm_doubles(q, QS_AEB);
  const double* r0 = qm_doubles(q, QS_R0);
  // These values live on the stack here, which is enough because the term is evaluated before the
  // function returns.
  const double p[2] = {aeb[ef], aeb[es]};
  qm_pair_term_args a;
  a.pos_first = coords + 3 * f;
  a.pos_second = coords + 3 * s;
  a.radial = &qm_radials(q, QS_EB)[qm_packed(tf, ts)];
  a.coulomb = qm_pair_blocks(q, QS_GB)[qm_packed(tf, ts)];
  a.pair_values = p;
  a.cutoff = r0[ef] + r0[es];
  a.scales_first = qm_entry_doubles(q, QS_AGB)[ef];
  a.scales_second = qm_entry_doubles(q, QS_AGB)[es];
  a.occ_first = q->valence[ef];
  a.occ_second = q->valence[es];
  a.l_first = q->type_l1[tf];
  a.l_second = q->type_l1[ts];
  // The Coulomb list is stored once per type pair with the higher type index as its outer atom.
  // For equal types the second atom is taken as the outer one.
  a.coulomb_outer_first = tf > ts ? 1 : 0;
  a.order = order;
  qm_reference_pair_term(out, a);
}

} // namespace

// Sum over the centre's angular functions of weight times element with k times element with j. It
// works with the two-centre elements of the pairs (c, k) and (c, j), so the derivatives follow
// from the product rule. A negative L means no functions and leaves out at zero.
void qm_reference_three_body_angular(double* out, const qm_three_body_args& a) {
  const int count = a.order == 0 ? 1 : a.order == 1 ? 6 : 21;
  std::fill(out, out + count, 0.0);
  if (a.L < 0) return;
  // Functions of shells 0 to L: 4 for L = 1 and 16 for L = 3, the largest the buffers below can
  // hold.
  const int n = (a.L + 1) * (a.L + 1);
  // g, then three first and six second derivative vectors by v = c - x.
  double gk[10 * 16] = {}, gj[10 * 16] = {}, w[16];
  auto elements = [&](double* g, const double* pos, const qm_radial_rec* table, const qm_value_pair* rec,
                      double rc) {
    const double probe[2] = {rec->a, rec->c};
    for (int o = 0; o <= a.order; ++o) {
      qm_two_centre_args t;
      // Block 0 is the value, blocks 1 to 3 the first and blocks 4 to 9 the packed second
      // derivatives. Lower orders are computed too, because the product rule needs them.
      t.out = g + n * (o == 0 ? 0 : (o == 1 ? 1 : 4));
      t.pos_a = a.pos_c;
      t.pos_b = pos;
      t.radial = table;
      t.scale_a = a.radial_c;
      t.probe = probe;
      t.rc = rc;
      t.la = a.L;
      t.lb = 0;
      t.full = -1;
      t.code = 1;
      t.order = o;
      qm_two_centre_element(t);
    }
  };
  elements(gk, a.pos_k, a.table_k, a.record_k, a.rc_k);
  elements(gj, a.pos_j, a.table_j, a.record_j, a.rc_j);
  // Spreads the shell weights over the single functions, so that sum can run over one index.
  qm_expand_shell_values(w, a.weights, a.L);
  auto at = [&](const double* g, int block) { return g + n * block; };
  auto sum = [&](const double* x, const double* y) {
    double s = 0.0;
    for (int c = 0; c < n; ++c) s += w[c] * x[c] * y[c];
    return s;
  };
  if (a.order == 0) {
    out[0] = sum(at(gk, 0), at(gj, 0));
    return;
  }
  if (a.order == 1) {
    // By the neighbour's position: d/dx = -d/dv.
    for (int p = 0; p < 3; ++p) {
      out[p] = -sum(at(gk, 1 + p), at(gj, 0));
      out[3 + p] = -sum(at(gk, 0), at(gj, 1 + p));
    }
    return;
  }
  // Two changes of sign cancel, so the second derivatives by the neighbour equal those by v and
  // carry no minus.
  for (int p = 0; p < 6; ++p) {
    out[p] = sum(at(gk, 4 + p), at(gj, 0));
    out[15 + p] = sum(at(gk, 0), at(gj, 4 + p));
  }
  // The element with k does not depend on j and the reverse, so the mixed block is a product of
  // first derivatives. Its row index p belongs to k and its column index qq to j.
  for (int qq = 0; qq < 3; ++qq)
    for (int p = 0; p < 3; ++p) out[6 + p + 3 * qq] = sum(at(gk, 1 + p), at(gj, 1 + qq));
}

// Packs function pairs, then pairs of those pairs. L = 1 has 4 functions, 10 pairs and 55
// elements; a negative L has none.
long long qm_onecentre_8fold_size(int L) {
  if (L < 0) return 0;
  const long long n = (L + 1) * (L + 1), t = n * (n + 1) / 2;
  return t * (t + 1) / 2;
}

// Subtracts the Coulomb interaction of the two atoms' spherical shell occupations from out, which
// holds the energy and its derivatives by r up to a.order. The values already in out are kept, and
// without a Coulomb list nothing changes.
void qm_reference_pair_coulomb(double* out, const qm_pair_term_args& a, double r) {
  if (!a.coulomb) return;
  // Outer and inner atoms of the record walk.
  const bool first_outer = a.coulomb_outer_first != 0;
  const int Lo = first_outer ? a.l_first : a.l_second, Li = first_outer ? a.l_second : a.l_first;
  const int* no = first_outer ? a.occ_first : a.occ_second;
  const int* ni = first_outer ? a.occ_second : a.occ_first;
  const double* so = first_outer ? a.scales_first : a.scales_second;
  const double* si = first_outer ? a.scales_second : a.scales_first;
  const qm_radial_rec* rec = a.coulomb;
  for (int o1 = 0; o1 <= Lo; ++o1)
    for (int o2 = 0; o2 <= o1; ++o2)
      for (int i1 = 0; i1 <= Li; ++i1)
        for (int i2 = 0; i2 <= i1; ++i2) {
          // The list also holds records that are not used here. rec has to move past them for
          // every shell quadruple, or all later shells would read the wrong record.
          const int count = coulomb_records(o1, o2, i1, i2);
          // Equal shells on both sides make the lowest orders ka = kb = 0, and that monopole
          // record is the first of its quadruple, so rec points at it before it is advanced.
          if (o1 == o2 && i1 == i2 && count > 0) {
            const double w = static_cast<double>(no[o1]) * ni[i1];
            if (w != 0.0) {
              double G = 1.0;
              if (so && si && rec->marks != 0) {
                const double x = 2.0 * so[o1], y = 2.0 * si[i1];
                // Combines the two shell scales: 1 and 3 give x = 2, y = 6 and G = 12 / 8 = 1.5.
                // Two zero scales give 0 instead of a division by zero.
                G = x + y == 0.0 ? 0.0 : x * y / (x + y);
              }
              double v[3] = {0, 0, 0};
              qm_coulomb_radial_term(G, r, a.cutoff, &v[0], &v[1], &v[2], rec->d, -1, a.order);
              for (int d = 0; d <= a.order; ++d) out[d] -= w * v[d];
            }
          }
          rec += count;
        }
}

void qm_reference_pair_term(double* out, const qm_pair_term_args& a) {
  // Points from the second atom to the first, which makes the Cartesian derivatives those by the
  // first atom's position; the second atom's are their negatives.
  const double v[3] = {a.pos_first[0] - a.pos_second[0], a.pos_first[1] - a.pos_second[1],
                       a.pos_first[2] - a.pos_second[2]};
  const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  double c = 1.0;
  if (a.pair_values && a.radial->marks != 0) {
    const double s = a.pair_values[0] + a.pair_values[1];
    // Harmonic mean of the two atomic values, for instance 1.5 for 1 and 3, with a zero sum mapped
    // to 0. Without pair values, or with an unmarked record, the factor stays 1.
    c = s == 0.0 ? 0.0 : 2.0 * a.pair_values[0] * a.pair_values[1] / s;
  }
  double e[3] = {0, 0, 0};
  qm_pair_radial_term(&e[0], a.order >= 1 ? &e[1] : nullptr, a.order >= 2 ? &e[2] : nullptr, *a.radial, c, 1.0, r,
                      a.cutoff);
  // The Coulomb part is added while e still holds derivatives by r, so a single conversion to
  // Cartesian components serves both parts.
  qm_reference_pair_coulomb(e, a, r);
  if (a.order == 0) {
    out[0] = e[0];
    return;
  }
  cartesian_derivs(out, e, v, a.order);
}

// Energy of electrons spread evenly over the functions of their shells, with the sign reversed.
// The result overwrites *energy. One s shell with two electrons has c = 2; with exchange and b =
// 1, s is half the element t, and the energy is -t.
void qm_reference_tensor_energy(double b, double* energy, const double* tensor, const int* occ, int L,
                                int exchange) {
  double e = 0.0;
  for (int l1 = 0; l1 <= L; ++l1)
    for (int l2 = 0; l2 <= L; ++l2) {
      if (occ[l1] == 0 || occ[l2] == 0) continue;
      // A function of shell l carries occ / (2l + 1) electrons, and the remaining 2 is the half
      // for counting both orders of a pair.
      const double c = static_cast<double>(occ[l1]) * occ[l2] / (2.0 * (2 * l1 + 1) * (2 * l2 + 1));
      double s = 0.0;
      for (int k = l1 * l1; k < (l1 + 1) * (l1 + 1); ++k)
        for (int kp = l2 * l2; kp < (l2 + 1) * (l2 + 1); ++kp) {
          s += tensor[pair_number(pair_number(k, k), pair_number(kp, kp))];
          // Exchange is taken between electrons of equal spin, half of the total, hence the 0.5
          // besides the scale b.
          if (exchange) s -= 0.5 * b * tensor[pair_number(pair_number(k, kp), pair_number(k, kp))];
        }
      e -= c * s;
    }
  *energy = e;
}

void qm_reference_monopole_energy(double* energy, const double* params, const int* occ, int L) {
  // Walks the list in its order (qm_list_ga): shell quadruples, then orders.
  double e = 0.0;
  int n = 0;
  for (int l1 = 0; l1 <= L; ++l1)
    for (int l2 = 0; l2 <= l1; ++l2)
      for (int l3 = 0; l3 <= l1; ++l3)
        for (int l4 = 0; l4 <= (l3 == l1 ? l2 : l3); ++l4) {
          // Quadruples with an odd sum have no parameters in the list, so they must not advance n.
          if ((l1 + l2 + l3 + l4) % 2 != 0) continue;
          const int lo = std::max(l1 - l2, l3 - l4), hi = std::min(l1 + l2, l3 + l4);
          if (l1 == l2 && l3 == l4 && lo == 0 && hi >= 0) {
            // The list holds only l3 <= l1, so a pair of different shells stands for both orders.
            // For L = 1 the terms use params[0] with weight 1 (s, s), params[2] with weight 2 (p,
            // s) and params[3] with weight 1 (p, p).
            const double w = l3 < l1 ? 2.0 : 1.0;
            e -= 0.5 * w * occ[l1] * occ[l3] * params[n];
          }
          // Advances by the number of orders whether or not the quadruple contributed. For L = 1
          // the five positions are one for ss|ss, one for ps|ps, one for pp|ss and two for pp|pp.
          if (hi >= lo) n += (hi - lo) / 2 + 1;
        }
  *energy = e;
}

// Walks a list of three shell pairs p, q and s in descending order, each pair with its own
// coupling order v, w or u. Only parameters with all three orders zero enter the energy, but n
// counts the others too, so the loops must keep the order of the list. *energy is overwritten.
void qm_reference_cubic_energy(double* energy, const double* params, const int* occ, int L) {
  double e = 0.0;
  int n = 0;
  auto lo_of = [](int a, int b) { return std::abs(a - b); };
  for (int p1 = 0; p1 <= L; ++p1)
    for (int p2 = 0; p2 <= p1; ++p2)
      for (int q1 = 0; q1 <= p1; ++q1)
        for (int q2 = 0; q2 <= (q1 == p1 ? p2 : q1); ++q2)
          for (int s1 = 0; s1 <= q1; ++s1)
            for (int s2 = 0; s2 <= (s1 == q1 ? q2 : s1); ++s2) {
              if ((p1 + p2 + q1 + q2 + s1 + s2) % 2 != 0) continue;
              for (int v = lo_of(p1, p2); v <= p1 + p2; v += 2)
                for (int w = lo_of(q1, q2); w <= q1 + q2; w += 2)
                  for (int u = lo_of(s1, s2); u <= std::min(s1 + s2, v + w); u += 2) {
                    // An order u that cannot couple with v and w has no parameter, so it is left
                    // before n is advanced.
                    if (u < std::abs(v - w)) continue;
                    if (p1 == p2 && q1 == q2 && s1 == s2 && v == 0 && w == 0 && u == 0) {
                      const int equal = (p1 == q1) + (q1 == s1) + (p1 == s1);
                      const double m = equal == 0 ? 6.0 : (equal == 1 ? 2.0 : 1.0);
                      e += m * occ[p1] * occ[q1] * occ[s1] * params[n] / 6.0;
                    }
                    ++n;
                  }
            }
  *energy = e;
}

// Expands the compact parameter list F into single tensor elements. The own flags give indices 1,
// 2 and 3 their own shell limits and choose the storage form. With all flags zero the loops visit
// the shell quadruples in the order of qm_reference_monopole_energy, which reads the same kind of
// list.
void qm_expand_2e_params(double* out, const double* F, int la, int lb, int lc, int ld, int own1, int own3,
                         int own2) {
  if (la < 0 || lb < 0 || lc < 0 || ld < 0) return;
  // Sizes of the sets of the four indices: the 8-fold form has one set
  // throughout; otherwise index 1 runs over la, 2 over lb, 3 over lc, 4 over
  // ld, and the packed pairs are packed over their own set.
  const long long n1 = static_cast<long long>(la + 1) * (la + 1), n2 = static_cast<long long>(lb + 1) * (lb + 1);
  const long long n3 = static_cast<long long>(lc + 1) * (lc + 1);
  const long long t1 = n1 * (n1 + 1) / 2;
  // Position of element (x1 x2 | x3 x4) in the storage of the flag combination.
  auto place = [&](long long x1, long long x2, long long x3, long long x4) -> long long {
    if (own1 && own3) return pair_number(x2 * n1 + x1, x4 * n3 + x3);  // composite packed
    if (own1) return (pair_number(x3, x4) * n2 + x2) * n1 + x1;         // pair x mixed
    if (own2) return pair_number(x3, x4) * t1 + pair_number(x1, x2);    // pair x pair, second slow
    return pair_number(pair_number(x1, x2), pair_number(x3, x4));       // 8-fold
  };
  // Room for four f shells, 2 * 3 + 1 = 7 functions each; shells above 3 do not fit.
  double block[7 * 7 * 7 * 7];
  int n = 0;
  for (int l4 = 0; l4 <= ld; ++l4)
    for (int l3 = 0; l3 <= (own3 ? lc : l4); ++l3)
      for (int l2 = 0; l2 <= (own2 ? lb : l4); ++l2)
        for (int l1 = 0; l1 <= (!own2 && l2 == l4 ? l3 : (own1 ? la : l2)); ++l1) {
          const int d1 = 2 * l1 + 1, d2 = 2 * l2 + 1, d3 = 2 * l3 + 1, d4 = 2 * l4 + 1, D1 = d1 * d2;
          // The return value is the number of parameters taken from F, which places the next
          // quadruple.
          n += nddo_one_centre_4index_expand(block, F + n, l1, l2, l3, l4);
          for (int m4 = 0; m4 < d4; ++m4)
            for (int m3 = 0; m3 < d3; ++m3)
              for (int m2 = 0; m2 < d2; ++m2)
                for (int m1 = 0; m1 < d1; ++m1)
                  out[place(l1 * l1 + m1, l2 * l2 + m2, l3 * l3 + m3, l4 * l4 + m4)] =
                      block[(m1 + d1 * m2) + D1 * (m3 + d3 * m4)];
        }
}

void qm_reference_three_body_form(double* out, const double* x1, const double* x2, const double* xc,
                                  const qm_triad_rec& rec, int order) {
  qm_three_centre_term(out, x1, x2, xc, rec, order);
}

// Two-electron plus cubic energy of one free atom. With k_flag set, the full tensor is built and
// exchange is included; otherwise the order-zero parameters alone are summed. tensor is scratch
// space that the caller can reuse from atom to atom.
double qm_reference_one_centre_energy(const qmdata_rec* q, int e, std::vector<double>& tensor) {
  const int L = q->l1[e];
  const int* occ = q->valence[e];
  const double* ga = qm_entry_doubles(q, QS_GA)[e];
  double two = 0.0, three = 0.0;
  if (q->options.k_flag) {
    tensor.assign(static_cast<std::size_t>(qm_onecentre_8fold_size(L)), 0.0);
    qm_expand_2e_params(tensor.data(), ga, L, L, L, L, 0, 0, 0);
    qm_reference_tensor_energy(q->options.k_scale, &two, tensor.data(), occ, L, 1);
  } else {
    qm_reference_monopole_energy(&two, ga, occ, L);
  }
  qm_reference_cubic_energy(&three, qm_entry_doubles(q, QS_HA)[e], occ, L);
  return two + three;
}

// The energy is linear in the tensor and the occupations are fixed, so the same contraction turns
// derivative tensors into derivatives of the energy. out[k] is overwritten.
void qm_reference_environment_reduce(const qmdata_rec* q, double* out, const double* tensor, int e, int count) {
  const int L = q->l1[e];
  const long long size = qm_onecentre_8fold_size(L);
  for (int k = 0; k < count; ++k)
    qm_reference_tensor_energy(q->options.k_scale, out + k, tensor + k * size, q->valence[e], L, q->options.k_flag);
}

// term_mode selects the parts: 0 or more gives all of them, -1 leaves out the one-centre energies,
// and anything lower keeps only the three-body terms.
void qm_reference_energy(double* energy, const double* coords, const int* z, const qmdata_rec* q, int natoms,
                         int term_mode) {
  *energy = 0.0;
  std::vector<atom_view> atoms(static_cast<std::size_t>(natoms));
  for (int a = 0; a < natoms; ++a) {
    // Checks the atom before any term function uses its entry.
    const int e = entry_of_reference(q, z[a], a);
    atoms[static_cast<std::size_t>(a)] = {e, q->type_of_entry[e], q->valence[e]};
  }
  if (term_mode >= 0) {
    const double* ea = qm_doubles(q, QS_EA);
    std::vector<double> tensor;
    for (const atom_view& at : atoms) *energy += ea[at.e] + qm_reference_one_centre_energy(q, at.e, tensor);
  }
  if (term_mode >= -1) {
    std::vector<double> tensor;
    for (int i = 1; i < natoms; ++i)
      for (int j = 0; j < i; ++j) {
        double v = 0.0;
        int first = 0;
        pair_call(&v, coords, z, q, i, j, 0, &first);
        *energy += v;
        environment_call(&v, tensor, coords, z, q, j, i, 0);
        *energy += v;
        environment_call(&v, tensor, coords, z, q, i, j, 0);
        *energy += v;
      }
  }
  for_three_body(q, natoms, [&](int c, int j, int k, int sk, int sj, double f) {
    double v = 0.0;
    three_body_call(&v, coords, z, q, c, j, k, sk, sj, 0);
    *energy += f * v;
  });
}

namespace {

// Pair and environment terms of the atom pair (i, j), j < i, added to the
// gradient.
void reference_pair_gradient(double* gradient, std::vector<double>& tensor, const double* coords, const int* z,
                             const qmdata_rec* q, int i, int j) {
  double d[3];
  int first = 0;
  pair_call(d, coords, z, q, i, j, 1, &first);
  // d is the derivative by the first atom. If that is i, s = -1 makes atom i receive +d and atom j
  // -d; if it is j, the signs are the other way round.
  const double s = first == i ? -1.0 : 1.0;
  for (int k = 0; k < 3; ++k) {
    gradient[3 * j + k] += s * d[k];
    gradient[3 * i + k] -= s * d[k];
  }
  // Environment of j by i, then of i by j (derivatives by the centre).
  for (const auto& [c, x] : {std::pair{j, i}, std::pair{i, j}}) {
    environment_call(d, tensor, coords, z, q, c, x, 1);
    // The term depends only on the difference of the two positions, so the neighbour gets the
    // opposite derivative.
    for (int k = 0; k < 3; ++k) {
      gradient[3 * c + k] += d[k];
      gradient[3 * x + k] -= d[k];
    }
  }
}

void reference_three_body_gradient(double* gradient, const double* coords, const int* z, const qmdata_rec* q,
                                   int natoms) {
  for_three_body(q, natoms, [&](int c, int j, int k, int sk, int sj, double f) {
    double d[6];
    three_body_call(d, coords, z, q, c, j, k, sk, sj, 1);
    // Moving all three atoms together changes nothing, so the centre takes minus the sum of the
    // two neighbours' derivatives.
    for (int p = 0; p < 3; ++p) {
      gradient[3 * k + p] += f * d[p];
      gradient[3 * j + p] += f * d[3 + p];
      gradient[3 * c + p] -= f * (d[p] + d[3 + p]);
    }
  });
}

} // namespace

// Adds to gradient without clearing it. A single atom has no pair or three-body term and returns
// at once.
void qm_reference_gradient(double* gradient, const double* coords, const int* z, const qmdata_rec* q,
                           int natoms) {
  if (natoms < 2) return;
  for (int a = 0; a < natoms; ++a) entry_of_reference(q, z[a], a);
  std::vector<double> tensor;
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) reference_pair_gradient(gradient, tensor, coords, z, q, i, j);
  reference_three_body_gradient(gradient, coords, z, q, natoms);
}

// Covers only the pairs listed for row i in cols[rows[i]] to cols[rows[i + 1] - 1]. The three-body
// sum is not divided by that list, so a caller adding up several shares must set three_body for
// one of them only.
void qm_reference_gradient_share(double* gradient, const double* coords, const int* z, const qmdata_rec* q,
                                 int natoms, const int* cols, const int* rows, int three_body) {
  if (natoms < 2) return;
  for (int a = 0; a < natoms; ++a) entry_of_reference(q, z[a], a);
  std::vector<double> tensor;
  for (int i = 0; i < natoms; ++i)
    for (int e = rows[i]; e < rows[i + 1]; ++e) {
      const int j = cols[e];
      // Negative entries are passed over, and so are j >= i, so a list that names a pair from both
      // sides still counts it once.
      if (j < 0 || j >= i) continue;
      reference_pair_gradient(gradient, tensor, coords, z, q, i, j);
    }
  if (three_body) reference_three_body_gradient(gradient, coords, z, q, natoms);
}

// Adds the second derivatives to a packed lower triangle of order 3N, which the caller clears.
void qm_reference_hessian(double* hessian, const double* coords, const int* z, const qmdata_rec* q,
                          int natoms) {
  if (natoms < 2) return;
  for (int a = 0; a < natoms; ++a) entry_of_reference(q, z[a], a);
  std::vector<double> tensor;
  for (int i = 1; i < natoms; ++i)
    for (int j = 0; j < i; ++j) {
      double h[6];
      int first = 0;
      pair_call(h, coords, z, q, i, j, 2, &first);
      // A function of the difference of two positions has the same block h on both diagonals and
      // -h between the atoms. This makes the choice of the first atom irrelevant here, unlike in
      // the gradient.
      qm_hess_add_sym(hessian, h, j, j);
      qm_hess_add_sym(hessian, h, i, i);
      qm_hess_sub_sym(hessian, h, j, i);
      for (const auto& [c, x] : {std::pair{j, i}, std::pair{i, j}}) {
        environment_call(h, tensor, coords, z, q, c, x, 2);
        qm_hess_add_sym(hessian, h, j, j);
        qm_hess_add_sym(hessian, h, i, i);
        qm_hess_sub_sym(hessian, h, j, i);
      }
    }
  for_three_body(q, natoms, [&](int c, int j, int k, int sk, int sj, double f) {
    double d[21];
    // d holds the block of k (S1), the mixed block with k in rows and j in columns (M) and the
    // block of j (S2).
    three_body_call(d, coords, z, q, c, j, k, sk, sj, 2);
    const double* S1 = d;
    const double* M = d + 6;
    const double* S2 = d + 15;
    // Full blocks of the centre's rows by chain rule (d/dx_c = -(d/dx_k + d/dx_j)).
    double kc[9], jc[9], cc[6];
    for (int p = 0; p < 3; ++p)
      for (int qq = 0; qq < 3; ++qq) {
        const int i = std::max(p, qq), l = std::min(p, qq), s = i * (i + 1) / 2 + l;
        kc[p + 3 * qq] = -(S1[s] + M[p + 3 * qq]);
        // The row now belongs to j, so the mixed block enters transposed: M[qq + 3 * p].
        jc[p + 3 * qq] = -(S2[s] + M[qq + 3 * p]);
      }
    // Applying the chain rule twice gives the sum of all four neighbour blocks; M and its
    // transpose together are symmetric, so six packed elements are enough.
    for (int p = 0, s = 0; p < 3; ++p)
      for (int qq = 0; qq <= p; ++qq, ++s) cc[s] = S1[s] + S2[s] + M[p + 3 * qq] + M[qq + 3 * p];
    qm_hess_add_sym_scaled(hessian, S1, k, k, f);
    qm_hess_add_sym_scaled(hessian, S2, j, j, f);
    qm_hess_add_sym_scaled(hessian, cc, c, c, f);
    // These three blocks are not symmetric in general and need all nine elements, with rows and
    // columns assigned to the right atoms.
    add_full_block(hessian, M, k, j, f);
    add_full_block(hessian, kc, k, c, f);
    add_full_block(hessian, jc, j, c, f);
  });
}

void qm_hess_add_sym(double* h, const double* block, int a, int b) { add_sym_block(h, block, a, b, 1.0); }
void qm_hess_sub_sym(double* h, const double* block, int a, int b) { add_sym_block(h, block, a, b, -1.0); }
void qm_hess_add_sym_half(double* h, const double* block, int a, int b) { add_sym_block(h, block, a, b, 0.5); }
void qm_hess_sub_sym_half(double* h, const double* block, int a, int b) { add_sym_block(h, block, a, b, -0.5); }
// Passes the larger atom index first. The block is symmetric, so exchanging the atoms does not
// change the result.
void qm_hess_add_sym_scaled(double* h, const double* block, int a, int b, double factor) {
  add_sym_block(h, block, std::max(a, b), std::min(a, b), factor);
}
// For a = b these variants add the block plus its transpose, as add_full_block does; the half
// variants then add exactly the symmetric part of the block.
void qm_hess_add_full(double* h, const double* block, int a, int b) { add_full_block(h, block, a, b, 1.0); }
void qm_hess_sub_full(double* h, const double* block, int a, int b) { add_full_block(h, block, a, b, -1.0); }
void qm_hess_add_full_half(double* h, const double* block, int a, int b) { add_full_block(h, block, a, b, 0.5); }
void qm_hess_sub_full_half(double* h, const double* block, int a, int b) {
  add_full_block(h, block, a, b, -0.5);
}

} // namespace talvero
