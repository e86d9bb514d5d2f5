// The second-set part of the QM model's dense block tensor as a sequence of
// sub-blocks, and the Coulomb-type and exchange-type Fock contributions of
// one sub-block over packed matrices of both sets.
//
// A sub-block joins two index classes. A one-block class is the function
// pairs of one block (one atom, one set) with i >= j, member p(i, j) =
// i(i+1)/2 + j; a mixed class joins two different blocks X and Y, members
// x n_Y + y in that orientation only. A sub-block of a class with itself is
// stored packed over its members (p(r, c)); two different classes are stored
// first class slow (r M_2 + c). This covers the 8-fold, pair x pair, pair x
// mixed, composite packed and full mixed x mixed forms of the block tensor.
//
// The second-set part, for each atom A in order: for each earlier atom B
// (level above 1 all rows, level 1 only those marked *)
//   [A1A1|B2B2] [B1B1|A2A2] [A2A2|B2B2] [A1A1|B1B2]* [B1B1|A1A2]*
//   [A2A2|B1B2] [B2B2|A1A2] [A1A2|B1B2]
// then A's [A1A1|A2A2] [A2A2|A2A2] [A1A1|A1A2]* [A2A2|A1A2] [A1A2|A1A2].
// Block starts s hold 2 n_at + 1 entries (second-set starts counted over
// both sets).
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct qm_tensor_class {
  int x0 = 0, nx = 0;  // first block: start and size
  int y0 = 0, ny = 0;  // second block of a mixed class
  bool mixed = false;
  std::int64_t members() const {
    return mixed ? static_cast<std::int64_t>(nx) * ny : static_cast<std::int64_t>(nx) * (nx + 1) / 2;
  }
};

struct qm_tensor_sub_block {
  qm_tensor_class c1, c2;
  bool self = false;  // c1 with itself (c2 unused)
  std::int64_t size() const {
    const std::int64_t m = c1.members();
    return self ? m * (m + 1) / 2 : m * c2.members();
  }
};

// The sub-blocks of the second-set part in their order (empty ones
// included; none for n_at < 1). The list is kept for later calls with the
// same block starts; the reference stays valid until sixteen other patterns
// have been asked for on the same thread.
const std::vector<qm_tensor_sub_block>& qm_second_set_sub_blocks(const int* s, int n_at, int level);

// Calls f(offset, g1, h1, g2, h2) for every stored element of the sub-block
// with the global functions of its two members (g, h ordered as stored).
template <class F>
void qm_for_sub_block_elements(const qm_tensor_sub_block& b, std::int64_t offset, F&& f) {
  auto member = [](const qm_tensor_class& c, std::int64_t id, int& g, int& h) {
    if (c.mixed) {
      g = c.x0 + static_cast<int>(id / c.ny);
      h = c.y0 + static_cast<int>(id % c.ny);
      return;
    }
    int i = 0;
    while (static_cast<std::int64_t>(i + 1) * (i + 2) / 2 <= id) ++i;
    g = c.x0 + i;
    h = c.x0 + static_cast<int>(id - static_cast<std::int64_t>(i) * (i + 1) / 2);
  };
  const std::int64_t m1 = b.c1.members();
  int g1 = 0, h1 = 0, g2 = 0, h2 = 0;
  if (b.self) {
    for (std::int64_t r = 0, at = offset; r < m1; ++r) {
      member(b.c1, r, g1, h1);
      for (std::int64_t c = 0; c <= r; ++c, ++at) {
        member(b.c1, c, g2, h2);
        f(at, g1, h1, g2, h2);
      }
    }
    return;
  }
  const std::int64_t m2 = b.c2.members();
  for (std::int64_t r = 0, at = offset; r < m1; ++r) {
    member(b.c1, r, g1, h1);
    for (std::int64_t c = 0; c < m2; ++c, ++at) {
      member(b.c2, c, g2, h2);
      f(at, g1, h1, g2, h2);
    }
  }
}

// F += J(P) and F += f K(P) of one sub-block t over packed F and P of both
// sets (K_mn = sum tau(ml|ns) P_ls, both sums over ordered pairs).
void qm_sub_block_coulomb(double* F, const double* P, const double* t, const qm_tensor_sub_block& b);
void qm_sub_block_exchange(double* F, const double* P, const double* t, const qm_tensor_sub_block& b, double f);

} // namespace talvero
