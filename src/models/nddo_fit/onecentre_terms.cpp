/*
 * Places one atom at the origin, builds its packed one-electron matrix H and two-electron
 * supermatrix S once, with the o functions first and the v functions after them, and cuts every
 * one-centre term out of these two. Exchange-correlation contributions go into H and S before any
 * block is read, so the averages and the invariants both contain them. The one-electron blocks are
 * reduced to shell averages first, then a table-driven loop packs the six two-electron classes
 * into the record.
 */
#include "models/nddo_fit/onecentre_terms.hpp"

#include "models/nddo_gaussian/core_hamiltonian.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/xc_expansion.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/one_centre_blocks.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Index into a packed lower triangle, in either order of the arguments: (3,1) and (1,3) both give
// 3*4/2 + 1 = 7.
i64 oc_packed(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Prints on whichever process meets the error, not just the master, and flushes first so that the
// text is out before the run is aborted.
[[noreturn]] void onecentre_stop(const char* text) {
  std::printf("\n NDDO fit: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

void print_values(const char* label, const double* v, int n) {
  if (run_state.master) std::printf("%s:\n", label);
  if (n > 0) out_print_matrix(v, 1, n, 0);
}

// The six classes of one-centre integrals: sets of the four indices (0 o,
// 1 v) and the index symmetries of each class (flag 0: the two indices or
// the two pairs run over one set).
struct OneCentreClass {
  const char* name;
  int sets[4];
  // flag12 and flag34 belong to the first and second index pair, flagP to the exchange of the
  // pairs. In gvovo each pair mixes v and o (1, 1) but the two pairs are alike (0); in gvvoo it is
  // the reverse.
  int flag12, flag34, flagP;
};
constexpr OneCentreClass kClasses[6] = {
    {"goooo", {0, 0, 0, 0}, 0, 0, 0}, {"gvooo", {1, 0, 0, 0}, 1, 0, 1},
    {"gvvoo", {1, 1, 0, 0}, 0, 0, 1}, {"gvovo", {1, 0, 1, 0}, 1, 1, 0},
    {"gvvvo", {1, 1, 1, 0}, 0, 1, 1}, {"gvvvv", {1, 1, 1, 1}, 0, 0, 0}};

} // namespace

void nddo_fit_onecentre(const nddo_atom_type_rec& e, nddo_onecentre_rec& one,
                        const functional_rec* functional) {
  if (e.df != 0 && !functional)
    onecentre_stop("exchange-correlation switch set but no functional given for the one-centre terms");
  // The df switch decides: a functional passed for an element with df 0 is ignored.
  const functional_rec* xc = e.df != 0 ? functional : nullptr;
  const int L = e.L, Lv = e.Lv;
  // A negative Lv means that the element has no v set; nv is then taken as 0 whatever the record
  // holds, so H and S cover the o functions alone.
  const int no = e.no, nv = Lv >= 0 ? e.nv : 0, n = no + nv;
  const i64 nh = i64{n} * (n + 1) / 2;
  // S is a packed triangle over packed pairs: n = 4 gives nh = 10 and 55 elements.
  Vec H(static_cast<std::size_t>(nh)), S(static_cast<std::size_t>(nh * (nh + 1) / 2));
  const double origin[3] = {0.0, 0.0, 0.0};
  const nddo_atom_type_rec* atom = &e;
  nddo_core_hamiltonian(H.data(), origin, &atom, 0, 1, 1, xc ? 0.0 : 1.0);
  nddo_eri_full_packed(S.data(), origin, &atom, 1, 4);
  if (xc) {
    nddo_xc_grid_integrate(nullptr, H.data(), nullptr, origin, &atom, xc, 1e-8, 1);
    nddo_xc_grid_integrate(nullptr, nullptr, S.data(), origin, &atom, xc, 1e-8, 1);
  }
  // Shell averages of the one-electron blocks (rows the first set).
  auto average = [&](double* out, int row_set, int col_set) {
    const int lr = row_set ? Lv : L, lc = col_set ? Lv : L;
    // A missing set gives a count of 0, so nfvo and nfvv are still defined for an element without
    // v functions.
    if (lr < 0 || lc < 0) return 0;
    // A set up to l holds (l+1)^2 functions, for example 4 for l = 1.
    const int nr = (lr + 1) * (lr + 1), nc = (lc + 1) * (lc + 1);
    const int r0 = row_set ? no : 0, c0 = col_set ? no : 0;
    Vec block(static_cast<std::size_t>(nr) * nc);
    for (int c = 0; c < nc; ++c)
      for (int r = 0; r < nr; ++r) block[r + static_cast<std::size_t>(nr) * c] = H[oc_packed(r0 + r, c0 + c)];
    return nddo_shell_diagonal_pack(out, block.data(), lr, lc);
  };
  one.nfoo = average(one.foo, 0, 0);
  one.nfvo = average(one.fvo, 1, 0);
  one.nfvv = average(one.fvv, 1, 1);
  print_values("foo", one.foo, one.nfoo);
  if (Lv >= 0) {
    print_values("fvo", one.fvo, one.nfvo);
    print_values("fvv", one.fvv, one.nfvv);
  }
  int* counts[6] = {&one.ngoooo, &one.ngvooo, &one.ngvvoo, &one.ngvovo, &one.ngvvvo, &one.ngvvvv};
  double* values[6] = {one.goooo, one.gvooo, one.gvvoo, one.gvovo, one.gvvvo, one.gvvvv};
  // These three arrays and kClasses share one order, so a change to one needs the same change in
  // the others.
  const int capacity[6] = {17, 32, 24, 30, 32, 17};
  for (int c = 0; c < 6; ++c) {
    const OneCentreClass& k = kClasses[c];
    int l[4], off[4], dims[4];
    bool present = true;
    for (int s = 0; s < 4; ++s) {
      l[s] = k.sets[s] ? Lv : L;
      off[s] = k.sets[s] ? no : 0;
      dims[s] = (l[s] + 1) * (l[s] + 1);
      present = present && l[s] >= 0;
    }
    *counts[c] = 0;
    // A class that needs the missing v set keeps the count 0 just stored, and its values are left
    // untouched.
    if (!present) continue;
    const int N = nddo_tensor_one_centre_count(l[0], l[1], l[2], l[3], k.flag12, k.flag34, k.flagP);
    // The count is checked before packing, so that a class too large for its array stops the run
    // before anything is written to it.
    if (N > capacity[c]) onecentre_stop("one-centre class larger than its record");
    Vec block(static_cast<std::size_t>(dims[0]) * dims[1] * dims[2] * dims[3]);
    mat_packed4_block_copy(S.data(), block.data(), off[0], off[1], off[2], off[3], dims[0], dims[1],
                           dims[2], dims[3], 1);
    *counts[c] = nddo_tensor_pack_one_centre(values[c], block.data(), l[0], l[1], l[2], l[3],
                                             k.flag12, k.flag34, k.flagP);
    if (c == 0 || Lv >= 0) print_values(k.name, values[c], *counts[c]);
  }
  std::fflush(stdout);
}

} // namespace talvero
