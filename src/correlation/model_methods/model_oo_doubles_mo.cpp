// The CC02 routines in the orbital basis: blocks of the core Hamiltonian
// and of the integrals over the core, occupied and virtual spaces, handed to
// the three-space kernels; the density blocks transformed back.
#include "correlation/incore_kernels/three_space.hpp"
#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/model_methods/model_oo_doubles.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// The orbital rows and counts of the spaces c, o and v.
struct Spaces {
  // The pointers look into the caller's C and own nothing, so the input array must outlive this
  // object.
  const double* row[3];
  int cnt[3];
  int n;
  explicit Spaces(const mcm_oo_input& in) : n(in.n) {
    // nv is not passed in; it is what remains of the n rows after core and occupied, so nc + no
    // must not exceed n.
    const int nv = in.n - in.nc - in.no;
    row[0] = in.C;
    row[1] = in.C + i64(in.nc) * in.n;
    row[2] = in.C + i64(in.nc + in.no) * in.n;
    cnt[0] = in.nc;
    cnt[1] = in.no;
    cnt[2] = nv;
  }
  // There is no check of the letter: whatever is not 'c' or 'o' counts as virtual.
  static int index(char s) { return s == 'c' ? 0 : s == 'o' ? 1 : 2; }
  // Element count of a block from its letters, for two or four indices alike. With nc = 2, no = 3
  // and nv = 5, "coov" gives 2*3*3*5 = 90; one empty space makes it 0, which callers use to skip
  // the transformation.
  i64 size(std::string_view name) const {
    i64 s = 1;
    for (char x : name) s *= cnt[index(x)];
    return s;
  }
};

using BlockMember = const double* ick_three_space_blocks::*;
// Ties the letters of a block to the field of the kernel's view that holds its pointer, so the
// constructor of ThreeSpace can fill the view in a loop.
struct NamedBlock {
  std::string_view name;
  BlockMember member;
};
// A requested name is looked up here by its exact spelling; a name without an entry would be
// transformed but its pointer never set.
constexpr NamedBlock kBlocksOoDoublesMo[] = {
    {"cccc", &ick_three_space_blocks::cccc}, {"ccco", &ick_three_space_blocks::ccco},
    {"cccv", &ick_three_space_blocks::cccv}, {"coco", &ick_three_space_blocks::coco},
    {"ccoo", &ick_three_space_blocks::ccoo}, {"cocv", &ick_three_space_blocks::cocv},
    {"ccov", &ick_three_space_blocks::ccov}, {"cvcv", &ick_three_space_blocks::cvcv},
    {"ccvv", &ick_three_space_blocks::ccvv}, {"cooo", &ick_three_space_blocks::cooo},
    {"coov", &ick_three_space_blocks::coov}, {"covo", &ick_three_space_blocks::covo},
    {"cvov", &ick_three_space_blocks::cvov}, {"covv", &ick_three_space_blocks::covv},
    {"cvvv", &ick_three_space_blocks::cvvv}, {"oooo", &ick_three_space_blocks::oooo},
    {"ooov", &ick_three_space_blocks::ooov}, {"ovov", &ick_three_space_blocks::ovov},
    {"oovv", &ick_three_space_blocks::oovv}, {"ovvv", &ick_three_space_blocks::ovvv},
    {"vvvv", &ick_three_space_blocks::vvvv}};
constexpr NamedBlock kOneIndex[] = {
    {"cc", &ick_three_space_blocks::hcc}, {"co", &ick_three_space_blocks::hco},
    {"cv", &ick_three_space_blocks::hcv}, {"oo", &ick_three_space_blocks::hoo},
    {"ov", &ick_three_space_blocks::hov}, {"vv", &ick_three_space_blocks::hvv}};

// The four orbital sets of the slots C1 .. C4 of a block named slowest
// index first: the fastest index in C1, then the third, second and first.
struct Slots {
  const double* c[4];
  int d[4];
};
Slots slots_of(const Spaces& s, std::string_view name) {
  Slots t{};
  for (int k = 0; k < 4; ++k) {
    // The name is read backwards: for "coov" slot 0 takes the virtual rows from name[3] and slot 3
    // the core rows from name[0].
    const int x = Spaces::index(name[3 - k]);
    t.c[k] = s.row[x];
    t.d[k] = s.cnt[x];
  }
  return t;
}

// The blocks of H and V a routine needs, owned, and the kernel's view of
// them.
struct ThreeSpace {
  // These pointers refer to the buffers in store and are valid only while this object lives; a
  // copy would still point into the buffers of its source.
  ick_three_space_blocks b;
  std::vector<Vec> store;
  ThreeSpace(const mcm_oo_input& in, const Spaces& s, bool all_h,
             std::span<const std::string_view> four) {
    b.nc = s.cnt[0];
    b.no = s.cnt[1];
    b.nv = s.cnt[2];
    store.reserve(32);
    for (const NamedBlock& h : kOneIndex) {
      // Without all_h just the core-virtual and occupied-virtual blocks are built, and the other
      // one-index pointers of b are not set here.
      if (!all_h && h.name != "cv" && h.name != "ov") continue;
      const int X = Spaces::index(h.name[0]), Y = Spaces::index(h.name[1]);
      // At least one element is allocated, so a block over an empty space still has a non-null
      // pointer. Growth of store would move the inner vectors without moving their buffers, so
      // pointers already handed out stay good.
      store.emplace_back(std::max<i64>(s.size(h.name), 1), 0.0);
      // The second letter's space goes in first, the same fastest-index-first order as in the
      // four-index slots.
      if (s.cnt[X] > 0 && s.cnt[Y] > 0)
        mcm_matrix_triple_product(store.back().data(), in.H, s.row[Y], s.row[X], s.n, s.cnt[Y],
                                  s.cnt[X], 0);
      b.*h.member = store.back().data();
    }
    for (std::string_view name : four) {
      store.emplace_back(std::max<i64>(s.size(name), 1), 0.0);
      if (s.size(name) > 0) {
        const Slots t = slots_of(s, name);
        mcm_transform_4index(store.back().data(), in.V, t.c[0], t.c[1], t.c[2], t.c[3], s.n,
                             t.d[0], t.d[1], t.d[2], t.d[3], 0, 0);
      }
      for (const NamedBlock& k : kBlocksOoDoublesMo)
        if (k.name == name) b.*k.member = store.back().data();
    }
  }
};

// The order matters here: mcm_cc02_densities_mo pairs these 17 names by position with its list of
// density pointers, so both must change together.
constexpr std::string_view kResidualBlocks[] = {
    "cccc", "ccco", "cccv", "coco", "ccoo", "cocv", "ccov", "cvcv", "ccvv",
    "cooo", "coov", "covo", "oooo", "ooov", "ovov", "oovv", "ovvv"};
// The residual blocks plus cvov, covv, cvvv and vvvv. The last holds nv^4 numbers and dominates
// the memory when the virtual space is the largest.
constexpr std::string_view kResponseBlocks[] = {
    "cccc", "ccco", "cccv", "coco", "ccoo", "cocv", "ccov", "cvcv", "ccvv", "cooo", "coov",
    "covo", "cvov", "covv", "cvvv", "oooo", "ooov", "ovov", "oovv", "ovvv", "vvvv"};
constexpr std::string_view kGradientBlocks[] = {"cccv", "cocv", "ccov", "coov", "covo",
                                                "covv", "ooov", "oovv", "ovvv"};

} // namespace

void mcm_cc02_residuals_mo(const mcm_oo_input& in, mcm_oo_set& R, mcm_oo_energies& e) {
  const Spaces s(in);
  const ThreeSpace t(in, s, true, kResidualBlocks);
  // The Fock blocks are sized here, whereas the blocks of R must already have the dimensions of
  // the input.
  e.Fcc.assign(i64(s.cnt[0]) * s.cnt[0], 0.0);
  e.Foo.assign(i64(s.cnt[1]) * s.cnt[1], 0.0);
  e.Fvv.assign(i64(s.cnt[2]) * s.cnt[2], 0.0);
  ick_three_space_fock_residuals(&e.e0, &e.e2, R.co.data(), R.cv.data(), R.ov.data(), R.t2.data(),
                                 e.Fcc.data(), e.Foo.data(), e.Fvv.data(), in.T, t.b);
}

void mcm_cc02_linear_terms_mo(const mcm_oo_input& in, mcm_oo_set& W, const mcm_oo_set& X,
                              bool multipliers) {
  const Spaces s(in);
  // Both branches share this full set of blocks, and it is transformed again on every call.
  const ThreeSpace t(in, s, true, kResponseBlocks);
  // The two kernels take the same argument list, so the flag alone decides whether X is read as a
  // trial vector or as multipliers.
  if (multipliers)
    ick_three_space_linear_terms(W.co.data(), W.cv.data(), W.ov.data(), W.t2.data(), in.T,
                                 X.co.data(), X.cv.data(), X.ov.data(), X.t2.data(), t.b);
  else
    ick_three_space_response(W.co.data(), W.cv.data(), W.ov.data(), W.t2.data(), in.T,
                             X.co.data(), X.cv.data(), X.ov.data(), X.t2.data(), t.b);
}

void mcm_cc02_lagrangian_rhs_mo(const mcm_oo_input& in, mcm_oo_set& Z) {
  const Spaces s(in);
  const ThreeSpace t(in, s, false, kGradientBlocks);
  ick_three_space_gradient(Z.co.data(), Z.cv.data(), Z.ov.data(), Z.t2.data(), in.T, t.b);
}

void mcm_cc02_densities_mo(const mcm_oo_input& in, const mcm_oo_set& L, double* D, double* P) {
  const Spaces s(in);
  const int n = in.n;
  const i64 n2 = i64(n) * n;
  ick_three_space_density_blocks d;
  d.nc = s.cnt[0];
  d.no = s.cnt[1];
  d.nv = s.cnt[2];
  std::vector<Vec> store;
  store.reserve(32);
  // Returns a zeroed buffer owned by store, which must therefore live until the back
  // transformations below are done.
  auto make = [&](std::string_view name) {
    store.emplace_back(std::max<i64>(s.size(name), 1), 0.0);
    return store.back().data();
  };
  // Addresses of the pointer fields, so that the loop can set them inside d; the order must match
  // one_names.
  double** one[] = {&d.Dcc, &d.Dco, &d.Dcv, &d.Doo, &d.Dov, &d.Dvv};
  const std::string_view one_names[] = {"cc", "co", "cv", "oo", "ov", "vv"};
  for (int k = 0; k < 6; ++k) *one[k] = make(one_names[k]);
  double** four[] = {&d.Gcccc, &d.Gccco, &d.Gcccv, &d.Gcoco, &d.Gccoo, &d.Gcocv,
                     &d.Gccov, &d.Gcvcv, &d.Gccvv, &d.Gcooo, &d.Gcoov, &d.Gcovo,
                     &d.Goooo, &d.Gooov, &d.Govov, &d.Goovv, &d.Govvv};
  int k = 0;
  for (std::string_view name : kResidualBlocks) *four[k++] = make(name);
  ick_three_space_densities(d, in.T, L.co.data(), L.cv.data(), L.ov.data(), L.t2.data());
  // Cleared once before the loop, because the six blocks are all added into the same matrix.
  std::fill(D, D + n2, 0.0);
  for (int m = 0; m < 6; ++m) {
    const int X = Spaces::index(one_names[m][0]), Y = Spaces::index(one_names[m][1]);
    if (s.cnt[X] > 0 && s.cnt[Y] > 0)
      mcm_symmetric_product_add(*one[m], D, s.row[Y], s.row[X], n, s.cnt[Y], s.cnt[X]);
  }
  // D + D^T: twice the symmetric density.
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < x; ++y) D[i64(x) * n + y] = D[i64(y) * n + x] = D[i64(x) * n + y] + D[i64(y) * n + x];
  // The loop above visits only pairs with y < x, so the diagonal gets its own doubling. Entries
  // 0.3 and 0.1 across the diagonal both become 0.4, and a diagonal 0.5 becomes 1.0.
  for (int x = 0; x < n; ++x) D[i64(x) * n + x] *= 2.0;
  // P collects the contributions of all blocks, so it too is cleared just once, before the first
  // of them.
  std::fill(P, P + n2 * n2, 0.0);
  k = 0;
  for (std::string_view name : kResidualBlocks) {
    // The counter advances before the test for an empty block, which keeps names and pointers in
    // step. With nc = 0 the first twelve blocks are skipped and "oooo" still meets Goooo at
    // position 12, counted from 0.
    const double* G = *four[k++];
    if (s.size(name) == 0) continue;
    const Slots t = slots_of(s, name);
    mcm_back_transform_4index(G, P, t.c[0], t.c[1], t.c[2], t.c[3], n, t.d[0], t.d[1], t.d[2],
                              t.d[3], 0);
  }
}

} // namespace talvero
