// Two-electron gradient drivers on any process count: the master's gradient
// equals a serial reference formed from every process's density blocks (one
// kernel call per block; each process forms the part of its own blocks and
// the parts are summed on the master), so 1, 2, 3 and 4 processes give the
// same gradient to rounding.
#include "integrals/eri/eri_gradient_drivers.hpp"

#include "../estimate_test_support.hpp"
#include "eri_gradient_test_support.hpp"
#include "integrals/eri/eri_derivatives.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace eri_gradient_drivers_mpi_test {
namespace {

using test::EriKind;

// One shell quartet of the record. The values are copied out of the reader, so a block stays
// usable after the record is closed.
struct Block {
  int h[4]; // a, b, c, d
  std::vector<double> v;
};

// This process's blocks of the density record.
std::vector<Block> read_blocks(const char* name) {
  eri_record_reader r{};
  eri_record_open(&r, name);
  std::vector<Block> out;
  while (eri_record_next(&r)) out.push_back({{r.a, r.b, r.c, r.d}, {r.values, r.values + r.n}});
  eri_record_close(&r);
  return out;
}

// Serial reference: each block alone as an (atom, L) group, weighted.
std::vector<double> reference_gradient(const basis_rec* basis, const std::vector<Block>& blocks,
                                       double thr, bool rel) {
  std::vector<double> g(3 * basis->natom, 0.0);
  const int S = basis->nshell;
  // For each shell: its atom, its L, and its position among the shells of that L on the atom. With
  // l_first[1] = 2, shell s = 3 of L = 1 has pos 1.
  std::vector<int> atom(S), L(S), pos(S);
  for (int a = 0; a < basis->natom; ++a)
    for (int s = 0; s < basis->sets[a]->ns; ++s) {
      const int x = basis->atom_first_shell[a] + s;
      atom[x] = a;
      L[x] = basis->sets[a]->shell_l[s];
      pos[x] = s - basis->sets[a]->l_first[L[x]];
    }
  const double* xyz = basis->coords;
  for (const Block& b : blocks) {
    const int a = b.h[0], bb = b.h[1], c = b.h[2], d = b.h[3];
    // The record holds G without weights, so the weight of a unique quartet is applied here: one
    // half for each coincidence. A quartet (aa|aa) gets 1/8, (ab|ab) with a != b gets 1/2, and one
    // with no coincidence gets 1.
    const double w = (a == bb ? 0.5 : 1.0) * (c == d ? 0.5 : 1.0) * (a == c && bb == d ? 0.5 : 1.0);
    const int A[4] = {atom[a], atom[bb], atom[c], atom[d]};
    const int Ls[4] = {L[a], L[bb], L[c], L[d]};
    const shell_set_rec* const* S4 = basis->sets;
    int n[4];
    for (int x = 0; x < 4; ++x) n[x] = S4[A[x]]->l_count[Ls[x]];
    const std::size_t m = b.v.size();
    // The kernel takes a whole (atom, L) group quartet. Everything except this block stays zero,
    // so g12 holds this block's contribution alone.
    std::vector<double> G(static_cast<std::size_t>(n[0]) * n[1] * n[2] * n[3] * m, 0.0);
    // Shell a runs slowest and d fastest, with m values per shell quartet. For n = {2, 2, 1, 1},
    // pos[a] = 1 and the others 0, the block starts at 2 * m.
    const std::size_t at = m * (pos[d] + n[3] * (pos[c] + n[2] * (pos[bb] + n[1] * pos[a])));
    for (std::size_t x = 0; x < m; ++x) G[at + x] = w * b.v[x];
    prim_pair_rec *ket = nullptr, *bra = nullptr;
    int nk = 0, nb = 0;
    const int extra = rel ? 3 : 1, sets = rel ? 14 : 7;
    // A thousandth of the driver's threshold (1e-17 for thr = 1e-14), used for the pair lists, the
    // expansions and the kernel alike.
    const double tp = 0.001 * thr;
    // Here ket is the (b, a) pair and bra the (d, c) pair, second shell first. The kernel
    // arguments below keep this order.
    gint_pairs_lblock(&ket, &nk, S4[A[1]], S4[A[0]], xyz + 3 * A[1], xyz + 3 * A[0], tp, Ls[1],
                      Ls[0], extra, sets);
    gint_pairs_lblock(&bra, &nb, S4[A[3]], S4[A[2]], xyz + 3 * A[3], xyz + 3 * A[2], tp, Ls[3],
                      Ls[2], extra, sets);
    // Three components for each of four centres. They stay zero when either pair list is empty, so
    // such a block adds nothing.
    double g12[12] = {};
    if (nk > 0 && nb > 0) {
      if (rel) {
        gint_pairexp_value2_grad(ket, S4[A[1]], S4[A[0]], xyz + 3 * A[1], xyz + 3 * A[0], nk, tp,
                                 Ls[1], Ls[0]);
        gint_pairexp_value2_grad(bra, S4[A[3]], S4[A[2]], xyz + 3 * A[3], xyz + 3 * A[2], nb, tp,
                                 Ls[3], Ls[2]);
        int2e_grad_density_contract_rel(G.data(), g12, bra, ket, S4[A[3]], S4[A[2]], S4[A[1]],
                                        S4[A[0]], nb, nk, Ls[3], Ls[2], Ls[1], Ls[0], tp);
      } else {
        gint_pairexp_grad(ket, S4[A[1]], S4[A[0]], xyz + 3 * A[1], xyz + 3 * A[0], nk, tp, Ls[1],
                          Ls[0]);
        gint_pairexp_grad(bra, S4[A[3]], S4[A[2]], xyz + 3 * A[3], xyz + 3 * A[2], nb, tp, Ls[3],
                          Ls[2]);
        int2e_grad_density_contract(G.data(), g12, nullptr, bra, ket, S4[A[3]], S4[A[2]], S4[A[1]],
                                    S4[A[0]], nb, nk, Ls[3], Ls[2], Ls[1], Ls[0], tp);
      }
    }
    // ket was allocated first, so releasing it on the memory stack also releases bra. bra is
    // released by itself only when there is no ket.
    if (ket != nullptr)
      mem(ket, 0, -1);
    else if (bra != nullptr)
      mem(bra, 0, -1);
    // g12 follows the kernel's centre order d, c, b, a, so g12[5] is the z component for the atom
    // of c. The sum must accumulate because centres may share an atom.
    const int order[4] = {A[3], A[2], A[1], A[0]};
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) g[3 * order[x] + k] += g12[3 * x + k];
  }
  return g;
}

TEST(EriGradientDriversMpi, GradientIndependentOfProcessCount) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5, 0.8, 1.0, -1.2});
  basis_rec* basis = tb.basis;
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* set = basis->sets[a];
    // Derived from c1 alone, so reaching one set through several atoms gives the same result.
    // Zeros stay zero, which keeps each contraction on its own exponents; c1 = 0.5 at x = 5 gives
    // 0.35.
    for (int x = 0; x < set->ne * set->ns; ++x)
      set->c2[x] = set->c1[x] == 0.0 ? 0.0 : 0.6 * set->c1[x] + 0.05 * (x % 4);
  }
  const auto D = test::random_symmetric(basis->nf, 31);
  const double thr = 1e-14;
  // kind fixes the layout of the stored record and rel the reference kernels, so both must suit
  // the driver.
  struct Case {
    EriKind kind;
    void (*driver)(const char*, double*, const basis_rec*, double);
    bool rel;
  };
  const Case cases[] = {{EriKind::lblock, int2e_grad_stored_lblock, false},
                        {EriKind::atompair, int2e_grad_stored_atompair, false},
                        {EriKind::shellpair, int2e_grad_stored_shellpair, false},
                        {EriKind::lblock_rel, int2e_grad_stored_lblock_rel, true},
                        {EriKind::atompair_rel, int2e_grad_stored_atompair_rel, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    test::store_eri_record(c.kind, rec::test::V, basis, thr);
    // Only the block layout of V is used; its integrals are replaced by density elements.
    test::write_density_record("G", "V", D);
    std::vector<double> g(3 * basis->natom, 0.0);
    c.driver("G", g.data(), basis, thr);
    // The reference of this process's blocks, summed over the processes.
    auto ref = reference_gradient(basis, read_blocks("G"), thr, c.rel);
    // Only the master holds the complete sum afterwards, hence the comparison there alone.
    message(ref.data(), static_cast<int>(ref.size()), MSG_DOUBLE, 0, '+');
    if (run_state.master) {
      double scale = 0.0;
      for (double v : ref) scale = std::max(scale, std::fabs(v));
      // The tolerance below is relative to scale, so a vanishing gradient would make the
      // comparison meaningless.
      ASSERT_GT(scale, 1e-3);
      for (std::size_t x = 0; x < g.size(); ++x) EXPECT_NEAR(g[x], ref[x], 1e-12 * scale);
    }
    // The next case stores its records under the same names.
    rec_free(rec::test::G);
    rec_free(rec::test::V);
  }
  mem(tb.mark, 0, -1);
}

} // namespace
}  // namespace eri_gradient_drivers_mpi_test
} // namespace talvero
