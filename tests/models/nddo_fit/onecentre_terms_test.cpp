// One-centre terms of an element: the fitted model's own expansion of the
// stored invariants (nddo_onecentre_eri_add, the shell-diagonal form) must
// give back the element's Gaussian one-centre supermatrix and one-electron
// matrix, for s-only, s p with v functions and s p d without v functions.
#include "models/nddo_fit/onecentre_terms.hpp"

#include "models/nddo_gaussian/core_hamiltonian.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/pair_eri.hpp"
#include "nddo_gauss_elements.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero {
namespace onecentre_terms_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

TEST(NddoOneCentreTerms, ModelExpansionGivesBackTheGaussianAtom) {
  test::init_runtime(32, 8);
  const auto el = test::nddo_gauss_elements();
  for (const nddo_atom_type_rec* e : {el.H.get(), el.C.get(), el.O.get()}) {
    SCOPED_TRACE(e->Z);
    nddo_onecentre_rec one;
    std::memset(static_cast<void*>(&one), 0, sizeof one);
    nddo_fit_onecentre(*e, one, nullptr);
    const int no = e->no, nv = e->Lv >= 0 ? e->nv : 0, n = no + nv;
    EXPECT_EQ(one.nfoo, e->L + 1);
    EXPECT_EQ(one.nfvv, e->Lv + 1);
    EXPECT_EQ(one.nfvo, e->Lv >= 0 ? std::min(e->L, e->Lv) + 1 : 0);
    if (e->Lv < 0) {
      EXPECT_EQ(one.ngvooo + one.ngvvoo + one.ngvovo + one.ngvvvo + one.ngvvvv, 0);
    }
    const i64 nh = i64{n} * (n + 1) / 2, ns = nh * (nh + 1) / 2;
    Vec exact(ns), model(ns, 0.0);
    const double origin[3] = {0, 0, 0};
    nddo_eri_full_packed(exact.data(), origin, &e, 1, 4);
    nddo_onecentre_eri_add(model.data(), n, &one, 0, no, e->L, e->Lv, 1.0);
    double largest = 0.0;
    for (i64 k = 0; k < ns; ++k) {
      EXPECT_NEAR(model[k], exact[k], 1e-10) << k;
      largest = std::max(largest, std::fabs(exact[k]));
    }
    EXPECT_GT(largest, 0.1);
    // The one-electron matrix of the lone atom is shell-diagonal.
    Vec H(nh);
    nddo_core_hamiltonian(H.data(), origin, &e, 0, 1, 1, 1.0);
    struct Part {
      const double* v;
      int row_set, col_set;
    };
    for (const Part& p : {Part{one.foo, 0, 0}, Part{one.fvo, 1, 0}, Part{one.fvv, 1, 1}}) {
      const int lr = p.row_set ? e->Lv : e->L, lc = p.col_set ? e->Lv : e->L;
      if (lr < 0 || lc < 0) continue;
      const int nr = (lr + 1) * (lr + 1), nc = (lc + 1) * (lc + 1);
      Vec block(static_cast<std::size_t>(nr) * nc);
      nddo_shell_diagonal_expand(block.data(), p.v, lr, lc);
      const int r0 = p.row_set ? no : 0, c0 = p.col_set ? no : 0;
      for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) {
          const int gr = r0 + r, gc = c0 + c;
          const i64 at = gr >= gc ? i64{gr} * (gr + 1) / 2 + gc : i64{gc} * (gc + 1) / 2 + gr;
          EXPECT_NEAR(block[r + static_cast<std::size_t>(nr) * c], H[at], 1e-10) << r << "," << c;
        }
    }
  }
}

} // namespace
} // namespace onecentre_terms_test
} // namespace talvero
