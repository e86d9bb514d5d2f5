// Small distributed sparse block matrices for the tests of the large-system
// QM kernels: random structurally symmetric atom-pair patterns, dense
// matrices in column-major order, and the blocks of the entries one process
// owns filled straight from the dense matrix.
#pragma once

#include "models/qm_large/qm_pattern_algebra.hpp"
#include "models/qm_large/qm_sparse_exchange.hpp"
#include "models/qm_large/qm_sparse_multiply.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace talvero::test {

struct sparse_pattern {
  std::vector<int> columns, rows{0};
  int n() const { return static_cast<int>(rows.size()) - 1; }
  qm_pair_pattern view() const { return {columns.data(), rows.data(), n()}; }
  bool has(int i, int j) const {
    for (int e = rows[i]; e < rows[i + 1]; ++e)
      if (columns[e] == j) return true;
    return false;
  }
};

// Pattern from a predicate on (row, column), rows ascending.
template <class Keep>
sparse_pattern pattern_where(int n, Keep&& keep) {
  sparse_pattern p;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      if (keep(i, j)) p.columns.push_back(j);
    p.rows.push_back(static_cast<int>(p.columns.size()));
  }
  return p;
}

// Structurally symmetric pattern with every diagonal entry; an off-diagonal
// pair is kept with probability `keep`.
inline sparse_pattern random_symmetric_pattern(int n, unsigned seed, double keep) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<char> on(static_cast<std::size_t>(n) * n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      if (j == i || u(rng) < keep) on[i * n + j] = on[j * n + i] = 1;
  return pattern_where(n, [&](int i, int j) { return on[i * n + j] != 0; });
}

inline sparse_pattern lower_part(const sparse_pattern& p) {
  return pattern_where(p.n(), [&](int i, int j) { return j <= i && p.has(i, j); });
}

// The pattern of the product: (i, h) when some k has (i, k) in b and (k, h) in a.
inline sparse_pattern product_pattern(const sparse_pattern& b, const sparse_pattern& a) {
  const int n = b.n();
  return pattern_where(n, [&](int i, int h) {
    for (int e = b.rows[i]; e < b.rows[i + 1]; ++e)
      if (a.has(b.columns[e], h)) return true;
    return false;
  });
}

inline std::vector<int> function_offsets(const std::vector<int>& sizes) {
  std::vector<int> off(1, 0);
  for (int s : sizes) off.push_back(off.back() + s);
  return off;
}

// Random dense rows x cols matrix; symmetric when asked (rows == cols).
inline std::vector<double> random_dense(int rows, int cols, unsigned seed, bool symmetric) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> M(static_cast<std::size_t>(rows) * cols);
  for (double& x : M) x = u(rng);
  if (symmetric)
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < c; ++r) M[r + c * rows] = M[c + r * rows];
  return M;
}

// Block storage of a pattern with its pointer table.
struct sparse_blocks {
  std::vector<double> data;
  std::vector<double*> table;
  sparse_blocks(const int* off1, const int* off2, const qm_pair_pattern& p) {
    data.assign(static_cast<std::size_t>(qm_block_layout(nullptr, off1, off2, p, 0)), 0.0);
    table.assign(static_cast<std::size_t>(p.row_offsets[p.n]) + 1, nullptr);
    table[0] = data.data();
    if (p.row_offsets[p.n] > 0) qm_block_layout(table.data(), off1, off2, p, 0);
  }
  double** get() { return table.data(); }
};

// Element (a, b) of the block of entry (i, j) read from the dense N1 x N2
// column-major M: M(off1[j] + b, off2[i] + a).
inline double dense_element(const std::vector<double>& M, const int* off1, const int* off2, int n, int i, int j,
                            int a, int b) {
  return M[static_cast<std::size_t>(off1[j] + b) + static_cast<std::size_t>(off2[i] + a) * off1[n]];
}

inline void fill_from_dense(sparse_blocks& s, const std::vector<double>& M, const int* off1, const int* off2,
                            const qm_pair_pattern& p) {
  for (int i = 0; i < p.n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      const int j = p.columns[e], qi = off2[i + 1] - off2[i], pj = off1[j + 1] - off1[j];
      for (int a = 0; a < qi; ++a)
        for (int b = 0; b < pj; ++b) s.table[e][a * pj + b] = dense_element(M, off1, off2, p.n, i, j, a, b);
    }
}

// Largest difference between the blocks and the dense matrix.
inline double block_error(const sparse_blocks& s, const std::vector<double>& M, const int* off1, const int* off2,
                          const qm_pair_pattern& p) {
  double worst = 0.0;
  for (int i = 0; i < p.n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      const int j = p.columns[e], qi = off2[i + 1] - off2[i], pj = off1[j + 1] - off1[j];
      for (int a = 0; a < qi; ++a)
        for (int b = 0; b < pj; ++b) {
          const double d = s.table[e][a * pj + b] - dense_element(M, off1, off2, p.n, i, j, a, b);
          worst = d < 0 ? std::max(worst, -d) : std::max(worst, d);
        }
    }
  return worst;
}

// Column-major product C = A B (m x k times k x n).
inline std::vector<double> dense_product(const std::vector<double>& A, const std::vector<double>& B, int m, int k,
                                         int n) {
  std::vector<double> C(static_cast<std::size_t>(m) * n, 0.0);
  for (int c = 0; c < n; ++c)
    for (int l = 0; l < k; ++l)
      for (int r = 0; r < m; ++r) C[r + c * m] += A[r + l * m] * B[l + c * k];
  return C;
}

// Contiguous domains: atom i belongs to process i P / n.
inline std::vector<int> domain_owners(int n, int nproc) {
  std::vector<int> owner(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) owner[i] = i * nproc / n;
  return owner;
}

// A matrix on a global pattern distributed by the entry owners: this
// process's entries (lower triangle only when `lower`) with their blocks
// taken from the dense matrix.
struct distributed_case {
  sparse_pattern global, local;
  std::vector<int> owners;
  sparse_blocks blocks;
  distributed_case(const sparse_pattern& g, std::vector<int> entry_owners, bool lower, const std::vector<double>& M,
                   const int* off1, const int* off2)
      : global(g), local(select(g, entry_owners, lower)), owners(std::move(entry_owners)),
        blocks(off1, off2, local.view()) {
    fill_from_dense(blocks, M, off1, off2, local.view());
  }
  qm_distributed_matrix matrix() { return {blocks.get(), local.view(), global.view(), owners.data()}; }
  static sparse_pattern select(const sparse_pattern& g, const std::vector<int>& owners, bool lower) {
    sparse_pattern p;
    p.rows.assign(static_cast<std::size_t>(g.n()) + 1, 0);
    const int count = qm_select_owned_entries(nullptr, p.rows.data(), g.view(), owners.data(), run_state.rank, !lower);
    p.columns.assign(static_cast<std::size_t>(count), 0);
    qm_select_owned_entries(p.columns.data(), p.rows.data(), g.view(), owners.data(), run_state.rank, !lower);
    return p;
  }
};

// Balanced owners of a structurally symmetric pattern.
inline std::vector<int> balanced_owners(const sparse_pattern& g, const std::vector<int>& atom_owners) {
  std::vector<int> owners(g.columns.size());
  qm_assign_entry_owners(owners.data(), g.view(), atom_owners.data(), run_state.nproc, 0);
  return owners;
}

// A symmetric lower-triangle matrix distributed over the processes by the
// balanced rule (contiguous atom domains), blocks from the dense matrix.
inline distributed_case symmetric_case(const sparse_pattern& full, const std::vector<double>& M, const int* off) {
  const std::vector<int> atoms = domain_owners(full.n(), run_state.nproc);
  return distributed_case(full, balanced_owners(full, atoms), true, M, off, off);
}

// The dense symmetric matrix of a lower-triangle block set gathered on every
// process (the blocks and their mirrors), for checks against references.
inline std::vector<double> dense_of_lower(const std::vector<double>& gathered_packed, int N) {
  std::vector<double> D(static_cast<std::size_t>(N) * N);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      const int a = std::max(r, c), b = std::min(r, c);
      D[r + c * N] = gathered_packed[static_cast<std::size_t>(a) * (a + 1) / 2 + b];
    }
  return D;
}

// A symmetric Hamiltonian H = V diag(e) V^T with the Ne lowest levels below
// -1 and the others above +1 (V orthogonal from a Jacobi solve of a random
// symmetric matrix, passed in by the caller), and its aufbau projector.
struct gapped_hamiltonian {
  std::vector<double> H, projector;
};
inline gapped_hamiltonian make_gapped_hamiltonian(const std::vector<double>& V, int N, int ne) {
  gapped_hamiltonian g;
  g.H.assign(static_cast<std::size_t>(N) * N, 0.0);
  g.projector.assign(g.H.size(), 0.0);
  for (int k = 0; k < N; ++k) {
    const double e = k < ne ? -1.5 + 0.1 * k : 1.0 + 0.15 * (k - ne);
    for (int c = 0; c < N; ++c)
      for (int r = 0; r < N; ++r) {
        const double vv = V[r + k * N] * V[c + k * N];
        g.H[r + c * N] += e * vv;
        if (k < ne) g.projector[r + c * N] += vv;
      }
  }
  return g;
}

// Symmetric atom matrices grouped by a map that does not follow the atom
// order, each atom pair owned by the owner of its group pair.
struct grouped_symmetric {
  std::vector<int> sizes, map, in_group, group_off, off;
  int n = 0, ng = 0;
  qm_grouping g;
  grouped_symmetric(std::vector<int> atom_sizes, std::vector<int> group_of)
      : sizes(std::move(atom_sizes)), map(std::move(group_of)), off(function_offsets(sizes)) {
    n = static_cast<int>(sizes.size());
    ng = *std::max_element(map.begin(), map.end()) + 1;
    std::vector<int> fill(static_cast<std::size_t>(ng), 0);
    in_group.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      in_group[i] = fill[map[i]];
      fill[map[i]] += sizes[i];
    }
    group_off = function_offsets(fill);
    g.map = map.data();
    for (int k = 0; k < 3; ++k) {
      g.in_group[k] = in_group.data();
      g.group_offsets[k] = group_off.data();
    }
    g.groups = ng;
  }
  // The operand on the atom pattern `atoms` with the dense matrix M.
  struct operand {
    sparse_pattern group_full, group_local, atom_local;
    std::vector<int> group_owners;
    sparse_blocks blocks;
    qm_grouped_operand view(int orientation) {
      qm_grouped_operand o;
      o.blocks = blocks.get();
      o.atom_local = atom_local.view();
      o.group_local = group_local.view();
      o.group_global = group_full.view();
      o.group_owners = group_owners.data();
      o.orientation = orientation;
      return o;
    }
  };
  operand make(const sparse_pattern& atoms, const std::vector<double>& M) const {
    const sparse_pattern gf = pattern_where(ng, [&](int a, int b) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          if (map[i] == a && map[j] == b && atoms.has(i, j)) return true;
      return false;
    });
    const std::vector<int> gown = balanced_owners(gf, domain_owners(ng, run_state.nproc));
    std::vector<int> aown(atoms.columns.size());
    qm_pattern_group_lookup(aown.data(), atoms.view(), gown.data(), gf.view(), map.data(), ng);
    const sparse_pattern local = distributed_case::select(atoms, aown, true);
    operand o{gf, distributed_case::select(gf, gown, true), local, gown,
              sparse_blocks(off.data(), off.data(), local.view())};
    fill_from_dense(o.blocks, M, off.data(), off.data(), o.atom_local.view());
    return o;
  }
};

} // namespace talvero::test
