// Transfer, Fock build and pair density over the sparse NDDO slabs.
#include "models/nddo_sparse/sparse_kernels.hpp"

#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Either order of a and b gives the same slot, for instance (1, 3) and (3, 1) both give 3*4/2 + 1
// = 7, so callers need not sort their indices. The product is formed in std::size_t because it can
// pass the int range.
inline std::size_t sparse_pk(int a, int b) {
  const std::size_t hi = static_cast<std::size_t>(std::max(a, b)), lo = static_cast<std::size_t>(std::min(a, b));
  return hi * (hi + 1) / 2 + lo;
}

int nf_of(const nddo_sparse_layout& lay, int i) { return lay.F[i + 1] - lay.F[i]; }

// Functions of the lower neighbours of atom i (the rows of its one-electron piece).
int lower_functions(const nddo_sparse_layout& lay, int i) {
  // The neighbour list ends with i itself, so the atom's own block is counted too. Times nf_of(i)
  // this is the length of the atom's piece: 4 functions on i and lower neighbours with 1 and 4
  // give (1 + 4 + 4) * 4 = 36 values.
  int e = 0;
  for (int k = 0; k < lay.lists.L[i]; ++k) e += nf_of(lay, lay.lists.list(i)[k]);
  return e;
}

std::size_t packed_size(const nddo_sparse_layout& lay) {
  const std::size_t nf = static_cast<std::size_t>(lay.F[lay.lists.natom()]);
  return nf * (nf + 1) / 2;
}

void check_packed(std::span<const double> m, const nddo_sparse_layout& lay) {
  if (run_state.master && m.size() < packed_size(lay)) {
    std::printf(" packed matrix too small for the sparse slabs\n");
    run_abort();
  }
}

// piece <-> packed for atom i; to_packed selects the direction.
void copy_piece(double* piece, std::span<double> packed, const nddo_sparse_layout& lay, int i,
                bool to_packed) {
  // Sub-blocks follow the neighbour list, and within one the functions of j run fastest. The own
  // block (j = i) is a full square whose two triangles share packed elements, so on the way to
  // packed the later value stays: with two functions, piece[2] replaces piece[1].
  const int ni = nf_of(lay, i);
  for (int k = 0; k < lay.lists.L[i]; ++k) {
    const int j = lay.lists.list(i)[k], nj = nf_of(lay, j);
    for (int nu = 0; nu < ni; ++nu)
      for (int mu = 0; mu < nj; ++mu) {
        double& x = piece[nu * nj + mu];
        double& y = packed[sparse_pk(lay.F[i] + nu, lay.F[j] + mu)];
        if (to_packed) y = x;
        else x = y;
      }
    piece += static_cast<std::size_t>(ni) * nj;
  }
}

// Global functions of the near-pair union set of atoms j <= i.
std::vector<int> union_functions(const nddo_sparse_layout& lay, int j, int i) {
  std::vector<int> u;
  // For j = i the functions enter once. For j < i those of j come first, which keeps the global
  // indices ascending, so that the pairs built from them have a >= b.
  if (j != i)
    for (int a = lay.F[j]; a < lay.F[j + 1]; ++a) u.push_back(a);
  for (int a = lay.F[i]; a < lay.F[i + 1]; ++a) u.push_back(a);
  return u;
}

// Function pairs (a >= b) of a set in storage order.
std::vector<std::pair<int, int>> function_pairs(const std::vector<int>& f) {
  std::vector<std::pair<int, int>> p;
  for (std::size_t a = 0; a < f.size(); ++a)
    for (std::size_t b = 0; b <= a; ++b) p.emplace_back(f[a], f[b]);
  return p;
}

std::vector<int> atom_functions(const nddo_sparse_layout& lay, int i) {
  std::vector<int> f;
  for (int a = lay.F[i]; a < lay.F[i + 1]; ++a) f.push_back(a);
  return f;
}

// Walks every stored element of the owned near- and far-pair blocks with
// its global functions and symmetry weight; visit(pos_in_slab, near, a, b,
// c, d, w) with near = 1 for the near-pair slab.
template <class Visit>
void walk_slabs(const nddo_sparse_layout& lay, Visit&& visit) {
  const int N = lay.lists.natom();
  // Positions are counted, not computed from the indices, so the loop order here is the slab
  // layout. Atoms of other owners are skipped before counting, which makes the position local to
  // this process.
  std::size_t at = 0;
  for (int i = 0; i < N; ++i) {
    if (lay.owners[i] != run_state.rank) continue;
    for (int k = 0; k < lay.lists.L[i]; ++k) {
      const auto pairs = function_pairs(union_functions(lay, lay.lists.list(i)[k], i));
      for (std::size_t ab = 0; ab < pairs.size(); ++ab)
        for (std::size_t cd = 0; cd <= ab; ++cd) {
          const auto [a, b] = pairs[ab];
          const auto [c, d] = pairs[cd];
          // An element stands for up to eight index permutations; each coincidence halves that
          // number and the weight. (ab|cd) with four different functions has weight 1, (aa|bb)
          // 0.25 and (aa|aa) 0.125, in the ratio 8 : 2 : 1 of their distinct permutations.
          const double w = (a == b ? 0.5 : 1.0) * (c == d ? 0.5 : 1.0) * (ab == cd ? 0.5 : 1.0);
          visit(at++, 1, a, b, c, d, w);
        }
    }
  }
  std::vector<char> near(static_cast<std::size_t>(N), 0);
  // The far-pair blocks are a separate slab, so counting starts again at zero.
  at = 0;
  for (int i = 0; i < N; ++i) {
    if (lay.owners[i] != run_state.rank) continue;
    for (int k = 0; k < lay.lists.L[i]; ++k) near[lay.lists.list(i)[k]] = 1;
    const auto pi = function_pairs(atom_functions(lay, i));
    for (int k = 0; k < i; ++k) {
      if (near[k]) continue;
      const auto pkk = function_pairs(atom_functions(lay, k));
      // The two pairs sit on different atoms and cannot coincide, hence no third factor in the
      // weight.
      for (const auto& [a, b] : pi)
        for (const auto& [c, d] : pkk) visit(at++, 0, a, b, c, d, (a == b ? 0.5 : 1.0) * (c == d ? 0.5 : 1.0));
    }
    // Clearing just the flags set for this atom lets the next one reuse the array without a pass
    // over N entries.
    for (int k = 0; k < lay.lists.L[i]; ++k) near[lay.lists.list(i)[k]] = 0;
  }
}

// The master's densities on every process (one or two packed arrays).
struct shared_densities {
  std::vector<double> a, b;
  // These point into a and b. Moving the struct keeps them valid because a moved vector hands over
  // its buffer; a copy would still point into the source object.
  const double* pa = nullptr;
  const double* pb = nullptr;
};

shared_densities broadcast_densities(const nddo_sparse_densities& P, const nddo_sparse_layout& lay) {
  const std::size_t np = packed_size(lay);
  int closed = P.closed != 0;
  // The master's flag decides for every process. It has to arrive before the densities, since it
  // determines whether a second broadcast follows and the number of broadcasts must agree
  // everywhere.
  message(&closed, 1, MSG_INT, 0, 'b');
  shared_densities s;
  s.a.assign(np, 0.0);
  if (run_state.master) std::copy(P.Pa.begin(), P.Pa.begin() + static_cast<std::ptrdiff_t>(np), s.a.begin());
  message_long(s.a.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, 'b');
  // In the closed shell pb aliases pa. Readers then need no special case for beta, and the Fock
  // build recognises the closed shell by the equal pointers.
  s.pa = s.pb = s.a.data();
  if (!closed) {
    s.b.assign(np, 0.0);
    if (run_state.master) std::copy(P.Pb.begin(), P.Pb.begin() + static_cast<std::ptrdiff_t>(np), s.b.begin());
    message_long(s.b.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, 'b');
    s.pb = s.b.data();
  }
  return s;
}

void check_slabs(std::size_t near_size, std::size_t far_size, const nddo_sparse_layout& lay) {
  // walk_slabs hands out positions without a bound check, so both sizes are compared with the
  // layout before a slab is touched.
  const std::int64_t v1 = nddo_sparse_v_counts(nullptr, lay.F, lay.lists, lay.owners, 0);
  const std::int64_t v2 = nddo_sparse_v_counts(nullptr, lay.F, lay.lists, lay.owners, 1);
  if (near_size < static_cast<std::size_t>(v1) || far_size < static_cast<std::size_t>(v2)) {
    std::printf(" two-electron slabs smaller than their layout\n");
    run_abort();
  }
}

} // namespace

void nddo_sparse_dense_transfer(std::span<double> packed, std::span<double> slab,
                                const nddo_sparse_layout& lay, int direction) {
  const int N = lay.lists.natom();
  const bool master = run_state.master;
  check_packed(packed, lay);
  if (static_cast<std::int64_t>(slab.size()) < nddo_sparse_h_counts(nullptr, lay.F, lay.lists, lay.owners)) {
    std::printf(" one-electron slab smaller than its layout\n");
    run_abort();
  }
  // The pieces cover near pairs alone, so elements between far atoms would otherwise keep their
  // old content.
  if (master && direction < 1) std::fill(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_size(lay)), 0.0);
  std::size_t at = 0;
  std::vector<double> temp;
  for (int i = 0; i < N; ++i) {
    const int owner = lay.owners[i];
    // An atom that no process holds has no piece to move.
    if (owner < 0) continue;
    const bool mine = owner == run_state.rank;
    if (!mine && !master) continue;
    const int count = lower_functions(lay, i) * nf_of(lay, i);
    if (mine) {
      // Atoms ascend on every process and the slab offset grows for owned atoms only. Therefore
      // the n-th message between an owner and the master concerns the same atom on both sides;
      // another loop order on one side would mix up pieces.
      double* piece = slab.data() + at;
      if (master) copy_piece(piece, packed, lay, i, direction < 1);
      else if (direction < 1) message(piece, count, MSG_DOUBLE, 0, 's');
      else message(piece, count, MSG_DOUBLE, 0, 'r');
      at += static_cast<std::size_t>(count);
    } else {
      temp.assign(static_cast<std::size_t>(count), 0.0);
      if (direction < 1) {
        message(temp.data(), count, MSG_DOUBLE, owner, 'r');
        copy_piece(temp.data(), packed, lay, i, true);
      } else {
        copy_piece(temp.data(), packed, lay, i, false);
        message(temp.data(), count, MSG_DOUBLE, owner, 's');
      }
    }
  }
}

void nddo_sparse_fock_build(std::span<double> J, std::span<double> Ka, std::span<double> Kb,
                            const nddo_sparse_densities& P, std::span<const double> near,
                            std::span<const double> far, const nddo_sparse_layout& lay) {
  check_packed(J, lay);
  check_packed(Ka, lay);
  if (!P.closed) check_packed(Kb, lay);
  check_slabs(near.size(), far.size(), lay);
  const shared_densities s = broadcast_densities(P, lay);
  const bool open = s.pb != s.pa;
  const std::size_t np = packed_size(lay);
  std::vector<double> j(np, 0.0), ka(np, 0.0), kb(open ? np : 0, 0.0), total(np);
  for (std::size_t q = 0; q < np; ++q) total[q] = s.pa[q] + s.pb[q];
  auto add_k = [](double* K, const double* D, int a, int b, int c, int d, double w) {
    // The exchange of one stored element reaches four index pairings. Here w is the integral
    // already multiplied by its symmetry weight.
    K[sparse_pk(a, c)] -= w * D[sparse_pk(b, d)];
    K[sparse_pk(b, d)] -= w * D[sparse_pk(a, c)];
    K[sparse_pk(a, d)] -= w * D[sparse_pk(b, c)];
    K[sparse_pk(b, c)] -= w * D[sparse_pk(a, d)];
  };
  walk_slabs(lay, [&](std::size_t pos, int is_near, int a, int b, int c, int d, double w) {
    const double g = (is_near ? near[pos] : far[pos]) * w;
    j[sparse_pk(a, b)] += g * total[sparse_pk(c, d)];
    j[sparse_pk(c, d)] += g * total[sparse_pk(a, b)];
    add_k(ka.data(), s.pa, a, b, c, d, g);
    if (open) add_k(kb.data(), s.pb, a, b, c, d, g);
  });
  // Each process holds the contributions of its own blocks, and the sum is formed on the master.
  // Every process must reach these calls, so the early return comes after them.
  message_long(j.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, '+');
  message_long(ka.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, '+');
  if (open) message_long(kb.data(), static_cast<std::int64_t>(np), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  // The weights counted each diagonal element half.
  const int nf = lay.F[lay.lists.natom()];
  for (int m = 0; m < nf; ++m) {
    j[sparse_pk(m, m)] *= 2;
    ka[sparse_pk(m, m)] *= 2;
    if (open) kb[sparse_pk(m, m)] *= 2;
  }
  for (std::size_t q = 0; q < np; ++q) {
    // Swapping c and d gives the same Coulomb term, which the walk adds once, hence the 2;
    // exchange has its four pairings written out. Check with one function and one integral g: the
    // weight 0.125 gives j = 0.25 g P, doubled on the diagonal and again here to g P, while ka =
    // -0.5 g D becomes -g D.
    J[q] = 2 * j[q];
    Ka[q] = ka[q];
    if (open) Kb[q] = kb[q];
  }
}

void nddo_sparse_pair_density(const nddo_sparse_densities& P, std::span<double> near,
                              std::span<double> far, const nddo_sparse_layout& lay) {
  check_slabs(near.size(), far.size(), lay);
  const shared_densities s = broadcast_densities(P, lay);
  walk_slabs(lay, [&](std::size_t pos, int is_near, int a, int b, int c, int d, double w) {
    const double* A = s.pa;
    const double* B = s.pb;
    // The factor 2 matches the two exchange pairings per spin below, so that one common prefactor
    // 2 w serves both parts. One function with A = B = 1 gives coulomb 8, exchange 4 and 2 * 0.125
    // * 4 = 1: two paired electrons repel with exactly one integral.
    const double coulomb = 2 * (A[sparse_pk(a, b)] + B[sparse_pk(a, b)]) * (A[sparse_pk(c, d)] + B[sparse_pk(c, d)]);
    const double exchange = A[sparse_pk(a, c)] * A[sparse_pk(b, d)] + A[sparse_pk(a, d)] * A[sparse_pk(b, c)] +
                            B[sparse_pk(a, c)] * B[sparse_pk(b, d)] + B[sparse_pk(a, d)] * B[sparse_pk(b, c)];
    (is_near ? near[pos] : far[pos]) = 2 * w * (coulomb - exchange);
  });
}

} // namespace talvero
