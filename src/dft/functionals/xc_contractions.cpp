// Contractions of XC derivative blocks with perturbed densities.
#include "dft/functionals/xc_contractions.hpp"

#include <array>
#include <cstddef>

#include "dft/functionals/xc_blocks.hpp"

namespace talvero {

namespace {

using idx4 = std::array<std::array<int, 4>, 4>;
using idx44 = std::array<idx4, 4>;

// Entry tables of the blocks for full (unordered) index tuples, built from
// the layout functions once at compile time.
constexpr idx4 make_d2() {
  idx4 t{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = xc_d2_index(i, j);
  return t;
}
// Unlike make_d2, this table is not symmetric, because the first index belongs to spin a and the
// second to spin b: [1][2] gives 7 + 0 + 3 = 10 while [2][1] gives 7 + 1 + 0 = 8.
constexpr idx4 make_d2ab() {
  idx4 t{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = xc_d2ab_index(i, j);
  return t;
}
constexpr idx44 make_d3(int which) {
  idx44 t{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k)
        t[i][j][k] = which == 0   ? xc_d3_index(i, j, k)
                     : which == 1 ? xc_d3aab_index(i, j, k)
                                  : xc_d3abb_index(i, j, k);
  return t;
}

constexpr idx4 kD2 = make_d2();
constexpr idx4 kD2ab = make_d2ab();  // [a index][b index]
constexpr idx44 kD3 = make_d3(0);
constexpr idx44 kD3aab = make_d3(1);  // [a][a][b]
constexpr idx44 kD3abb = make_d3(2);  // [a][b][b]

// The 10 unordered pairs (p <= q) of one spin in block order.
struct pair_list {
  int p[10], q[10];
};
// Inverts xc_d2_index, so a loop over entries e can recover the variable pair. Loop order and
// block order differ: (1,3) is visited right after (1,2), yet it lands at entry 7 while (1,2) sits
// at 5 and (2,2) at 6.
constexpr pair_list make_pairs() {
  pair_list l{};
  for (int p = 0; p < 4; ++p)
    for (int q = p; q < 4; ++q) {
      const int e = xc_d2_index(p, q);
      l.p[e] = p;
      l.q[e] = q;
    }
  return l;
}
constexpr pair_list kPairs = make_pairs();

} // namespace

double xc_pair_dot(const double* ua, const double* ub, const double* va, const double* vb, int g) {
  if (!g) return ub[0] * vb[0] + ua[0] * va[0];
  return ua[0] * va[0] + ua[1] * va[1] + ua[2] * va[2] + ua[3] * va[3] + ub[0] * vb[0] +
         ub[1] * vb[1] + ub[2] * vb[2] + ub[3] * vb[3];
}

// Each result is complete in local storage before the first write, so out_a and out_b may be the
// same arrays as va and vb, in the density-only branch as well.
void xc_response_contract(double* out_a, double* out_b, const double* d2aa, const double* d2ab,
                          const double* d2bb, const double* va, const double* vb, int g) {
  if (!g) {
    const double a = d2aa[0] * va[0] + d2ab[0] * vb[0];
    const double b = d2ab[0] * va[0] + d2bb[0] * vb[0];
    out_a[0] = a;
    out_b[0] = b;
    return;
  }
  double ra[4], rb[4];
  for (int i = 0; i < 4; ++i) {
    double sa = 0.0, sb = 0.0;
    for (int j = 0; j < 4; ++j) {
      sa += d2aa[kD2[i][j]] * va[j] + d2ab[kD2ab[i][j]] * vb[j];
      // The beta row needs the transpose of d2ab. The summed alpha variable j therefore goes first
      // in kD2ab and the fixed beta variable i second; swapping them would be wrong for a block
      // without alpha-beta symmetry.
      sb += d2ab[kD2ab[j][i]] * va[j] + d2bb[kD2[i][j]] * vb[j];
    }
    ra[i] = sa;
    rb[i] = sb;
  }
  for (int i = 0; i < 4; ++i) {
    out_a[i] = ra[i];
    out_b[i] = rb[i];
  }
}

void xc_response_contract3(double* out_aa, double* out_ab, double* out_bb, const double* d3aaa,
                           const double* d3aab, const double* d3abb, const double* d3bbb,
                           const double* va, const double* vb, int g) {
  if (!g) {
    const double aa = d3aaa[0] * va[0] + d3aab[0] * vb[0];
    const double ab = d3aab[0] * va[0] + d3abb[0] * vb[0];
    const double bb = d3abb[0] * va[0] + d3bbb[0] * vb[0];
    out_aa[0] = aa;
    out_ab[0] = ab;
    out_bb[0] = bb;
    return;
  }
  // The three results are gathered here first, so an output may overlap an input vector or block.
  double raa[10], rab[16], rbb[10];
  for (int e = 0; e < 10; ++e) {
    const int p = kPairs.p[e], q = kPairs.q[e];
    double saa = 0.0, sbb = 0.0;
    for (int k = 0; k < 4; ++k) {
      saa += d3aaa[kD3[p][q][k]] * va[k] + d3aab[kD3aab[p][q][k]] * vb[k];
      // In kD3abb the single alpha variable comes first, so the contracted alpha index k leads and
      // the beta pair p, q follows.
      sbb += d3abb[kD3abb[k][p][q]] * va[k] + d3bbb[kD3[p][q][k]] * vb[k];
    }
    raa[e] = saa;
    rbb[e] = sbb;
  }
  // p is an alpha and q a beta variable, so (p, q) and (q, p) are different entries and all 16 are
  // computed, unlike the 10 unordered pairs above.
  for (int p = 0; p < 4; ++p)
    for (int q = 0; q < 4; ++q) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k)
        s += d3aab[kD3aab[p][k][q]] * va[k] + d3abb[kD3abb[p][q][k]] * vb[k];
      rab[kD2ab[p][q]] = s;
    }
  for (int e = 0; e < 10; ++e) {
    out_aa[e] = raa[e];
    out_bb[e] = rbb[e];
  }
  for (int e = 0; e < 16; ++e) out_ab[e] = rab[e];
}

void xc_closed_shell_kernel2(double* out, const double* d2aa, const double* d2ab, int g) {
  if (!g) {
    out[0] = d2aa[0] + d2ab[0];
    return;
  }
  // Averaging d2ab with its transpose makes the matrix symmetric even if the mixed block is not.
  // With i = j = 0 the average is d2ab[0], which agrees with the density-only branch.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      out[4 * i + j] = d2aa[kD2[i][j]] + 0.5 * (d2ab[kD2ab[i][j]] + d2ab[kD2ab[j][i]]);
}

void xc_closed_shell_kernel3_contract(double* out, const double* d3aaa, const double* d3aab,
                                      const double* M, int g) {
  if (!g) {
    // This is the general sum at i = j = k = 0, where the three mixed terms of Z all read
    // d3aab[0].
    out[0] = (d3aaa[0] + 3.0 * d3aab[0]) * M[0];
    return;
  }
  double r[4];
  for (int i = 0; i < 4; ++i) {
    double s = 0.0;
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) {
        // Derivatives with three gradient indices are left out.
        if (i != 0 && j != 0 && k != 0) continue;
        // The three d3aab terms put the single beta variable at k, j and i in turn. Of the 64
        // index triples, the 27 with three gradient indices were skipped above, so 37 contribute.
        const double z = d3aaa[kD3[i][j][k]] + d3aab[kD3aab[i][j][k]] +
                         d3aab[kD3aab[i][k][j]] + d3aab[kD3aab[j][k][i]];
        s += z * M[4 * j + k];
      }
    r[i] = s;
  }
  for (int i = 0; i < 4; ++i) out[i] = r[i];
}

void xc_response_energy_point(double* sum, const double* d1a, const double* d1b,
                              const double* d2aa, const double* d2ab, const double* d2bb,
                              const double* pa, const double* pb, const double* qa,
                              const double* qb, int g) {
  // Zero initialisation matters when g is 0, because the contraction then fills element 0 only.
  double ka[4] = {}, kb[4] = {};
  xc_response_contract(ka, kb, d2aa, d2ab, d2bb, qa, qb, g);
  *sum += xc_pair_dot(d1a, d1b, pa, pb, g) + 0.25 * xc_pair_dot(ka, kb, qa, qb, g);
}

void xc_gradient_point_terms(double* out, const xc_deriv_blocks& d,
                             const xc_gradient_point_operands& v, int g, int count) {
  double Pa[4] = {}, Pb[4] = {}, Qa[4] = {}, Qb[4] = {}, Ra[4] = {}, Rb[4] = {};
  double Taa[10] = {}, Tab[16] = {}, Tbb[10] = {};
  xc_response_contract(Pa, Pb, d.d2aa, d.d2ab, d.d2bb, v.pa, v.pb, g);
  // D3 is applied to q in two steps: this call yields T, laid out like second-order blocks, and
  // the next call contracts T with q again through the ordinary second-order routine.
  xc_response_contract3(Taa, Tab, Tbb, d.d3aaa, d.d3aab, d.d3abb, d.d3bbb, v.qa, v.qb, g);
  xc_response_contract(Qa, Qb, Taa, Tab, Tbb, v.qa, v.qb, g);
  xc_response_contract(Ra, Rb, d.d2aa, d.d2ab, d.d2bb, v.qa, v.qb, g);
  // C_i enters with d1 + P + Q/4, E_i with d1, G_i with R/2.
  double Sa[4] = {}, Sb[4] = {}, Ha[4] = {}, Hb[4] = {};
  // The weights combine everything that multiplies the same record, so each of the count records
  // costs three dot products and no further block contraction. A count of zero or less writes
  // nothing.
  const int nc = g ? 4 : 1;
  for (int c = 0; c < nc; ++c) {
    Sa[c] = d.d1a[c] + Pa[c] + 0.25 * Qa[c];
    Sb[c] = d.d1b[c] + Pb[c] + 0.25 * Qb[c];
    Ha[c] = 0.5 * Ra[c];
    Hb[c] = 0.5 * Rb[c];
  }
  for (int i = 0; i < count; ++i) {
    // The cast comes before the multiplication, so the offset is formed in size_t and not in int.
    const std::size_t o = 8 * static_cast<std::size_t>(i);
    out[i] = xc_pair_dot(Sa, Sb, v.Ca + o, v.Cb + o, g) +
             xc_pair_dot(d.d1a, d.d1b, v.Ea + o, v.Eb + o, g) +
             xc_pair_dot(Ha, Hb, v.Ga + o, v.Gb + o, g);
  }
}

} // namespace talvero
