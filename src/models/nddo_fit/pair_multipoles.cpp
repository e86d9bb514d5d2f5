/*
 * Tabulates, for each product of two functions on A and two on B, the coefficients of their
 * interaction by multipole power. The three entry points resolve the function sets through the
 * same helper, so the number of powers, the size and the layout agree. The caller allocates by
 * nddo_pair_product_size before asking for the table, which is then filled one shell quadruple at
 * a time.
 */
#include "models/nddo_fit/pair_multipoles.hpp"

#include "integrals/hermite/pair_hermite.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/multipole_z.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Number of Cartesian components of all orders up to L: L = 2 gives 3*4*5/6 = 10, that is 1 + 3 +
// 6.
int ncomp(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }

struct Sets {
  nddo_gauss_set s[4];
  int L[4], n[4];
  Sets(const nddo_atom_type_rec& A, const nddo_atom_type_rec& B, const nddo_pair_product_sets& x)
      : s{{&A, x.a1}, {&A, x.a2}, {&B, x.b1}, {&B, x.b2}} {
    for (int k = 0; k < 4; ++k) {
      L[k] = s[k].lmax();
      n[k] = s[k].count();
    }
  }
  // One empty set leaves no products at all, so each entry point tests this before it uses the l
  // values.
  bool empty() const { return n[0] == 0 || n[1] == 0 || n[2] == 0 || n[3] == 0; }
};

} // namespace

int nddo_pair_product_powers(const nddo_atom_type_rec& A, const nddo_atom_type_rec& B,
                             const nddo_pair_product_sets& sets) {
  const Sets z(A, B, sets);
  return z.empty() ? 0 : 1 + z.L[0] + z.L[1] + z.L[2] + z.L[3];
}

std::int64_t nddo_pair_product_size(const nddo_atom_type_rec& A, const nddo_atom_type_rec& B,
                                    const nddo_pair_product_sets& sets) {
  const Sets z(A, B, sets);
  // The first factor is widened so that the whole product is formed in 64 bits. Four sets of 4
  // functions with highest l = 1 need 256 * 5 = 1280 values.
  return z.empty() ? 0 : i64{z.n[0]} * z.n[1] * z.n[2] * z.n[3] * (1 + z.L[0] + z.L[1] + z.L[2] + z.L[3]);
}

int nddo_pair_product_table(double* out, const nddo_atom_type_rec& A, const nddo_atom_type_rec& B,
                            const nddo_pair_product_sets& sets) {
  const Sets z(A, B, sets);
  if (z.empty()) return 0;
  const int H = 1 + z.L[0] + z.L[1] + z.L[2] + z.L[3];
  const i64 n1 = z.n[0], n2 = z.n[1], n3 = z.n[2], n4 = z.n[3];
  // Quadruples of lower l write fewer than H powers, and their remaining entries must read as
  // zero.
  std::fill(out, out + n1 * n2 * n3 * n4 * H, 0.0);
  // Largest shell-pair expansions and their interaction block.
  const int LA = z.L[0] + z.L[1], LB = z.L[2] + z.L[3];
  const i64 mA = i64{2 * z.L[0] + 1} * (2 * z.L[1] + 1), mB = i64{2 * z.L[2] + 1} * (2 * z.L[3] + 1);
  std::vector<double> ea(static_cast<std::size_t>(ncomp(LA) * mA));
  std::vector<double> eb(static_cast<std::size_t>(ncomp(LB) * mB));
  std::vector<double> c(static_cast<std::size_t>(mA * mB * (LA + LB + 1)));
  for (int l4 = 0; l4 <= z.L[3]; ++l4)
    for (int l3 = 0; l3 <= z.L[2]; ++l3) {
      const nddo_gauss_set &s3 = z.s[2], &s4 = z.s[3];
      // The expansion on B does not depend on l1 and l2, so it is made once here and reused for
      // all shell pairs on A.
      gint_onecentre_contracted_exp(eb.data(), s3.exps(l3), s4.exps(l4), s3.coef(l3), s4.coef(l4),
                                    s3.np(l3), s4.np(l4), l3, l4);
      const int e = (2 * l3 + 1) * (2 * l4 + 1);
      for (int l2 = 0; l2 <= z.L[1]; ++l2)
        for (int l1 = 0; l1 <= z.L[0]; ++l1) {
          const nddo_gauss_set &s1 = z.s[0], &s2 = z.s[1];
          gint_onecentre_contracted_exp(ea.data(), s1.exps(l1), s2.exps(l2), s1.coef(l1),
                                        s2.coef(l2), s1.np(l1), s2.np(l2), l1, l2);
          const int d = (2 * l1 + 1) * (2 * l2 + 1);
          const int nL = l1 + l2 + l3 + l4 + 1;
          nddo_multipole_interaction_z(c.data(), ea.data(), eb.data(), l1 + l2, l3 + l4, d, e);
          // Expansion i = m2 (2l1+1) + m1 on A, k = m4 (2l3+1) + m3 on B.
          for (int m4 = 0; m4 <= 2 * l4; ++m4)
            for (int m3 = 0; m3 <= 2 * l3; ++m3)
              for (int m2 = 0; m2 <= 2 * l2; ++m2)
                for (int m1 = 0; m1 <= 2 * l1; ++m1) {
                  const int i = m2 * (2 * l1 + 1) + m1, k = m4 * (2 * l3 + 1) + m3;
                  // Shell l starts at l*l within its set, so l = 1 and m = 2 is function 3.
                  const i64 f1 = l1 * l1 + m1, f2 = l2 * l2 + m2, f3 = l3 * l3 + m3,
                            f4 = l4 * l4 + m4;
                  // The destination has the fixed stride H, while the source block is packed with
                  // the stride nL of this quadruple.
                  double* dst = out + (((f4 * n3 + f3) * n2 + f2) * n1 + f1) * H;
                  const double* src = c.data() + (i64{k} * d + i) * nL;
                  std::copy(src, src + nL, dst);
                }
        }
    }
  return H;
}

} // namespace talvero
