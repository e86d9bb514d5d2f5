// The reference Coulomb matrix over atom pairs: the pair lists of an outer
// row (i, 0 ... i) stay while the inner rows (k, 0 ... k), k <= i, are
// built in turn; every unordered couple of atom pairs is met once, on the
// process of the larger outer atom.
#include "integrals/eri/coulomb_matrix.hpp"

#include "integrals/eri/direct_coulomb.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct PairList {
  prim_pair_rec* list = nullptr;
  int n = 0;
};

struct WorkCoulombMatrix {
  const basis_rec* basis;
  int nsets;
  i64 U;
  const double* D;
  double* J;
  double* blocks; // nsets density blocks, nsets Coulomb blocks, one scratch block
  double threshold;

  // The list of atoms (a, b), b <= a, with its pair densities.
  PairList prepare(int a, int b) const {
    PairList p;
    const int* first = basis->atom_first;
    const int nfa = first[a + 1] - first[a], nfb = first[b + 1] - first[b];
    if (nfa == 0 || nfb == 0) return p;
    const double* A = basis->coords + 3 * a;
    const double* B = basis->coords + 3 * b;
    gint_pairs_by_exponent(&p.list, &p.n, B, A, basis->sets[b], basis->sets[a], threshold, 0,
                           nsets, nsets, a - b);
    if (p.n == 0) return p;
    const i64 size = static_cast<i64>(nfa) * nfb;
    const int n = basis->nf;
    for (int s = 0; s < nsets; ++s) {
      // The mirror block (b, a) is never visited: off-diagonal blocks count
      // twice.
      mat_block_copy(const_cast<double*>(D + s * U), blocks + s * size, n, n, 0, first[b],
                     first[a], nfb, nfa, 1);
      if (a != b) vec_scale(blocks + s * size, size, 2.0);
    }
    gint_prim_2c_value(p.list, nullptr, B, A, basis->sets[b], basis->sets[a], blocks, p.n, nsets);
    return p;
  }

  // Turns the list's potentials into Coulomb blocks of (a, b) added to J.
  void add_blocks(const PairList& p, int a, int b) const {
    const int* first = basis->atom_first;
    const int nfa = first[a + 1] - first[a], nfb = first[b + 1] - first[b];
    const i64 size = static_cast<i64>(nfa) * nfb;
    double* Jb = blocks + nsets * size;
    double* cur = Jb + nsets * size;
    gint_prim_2c_value_b(p.list, nullptr, basis->coords + 3 * b, basis->coords + 3 * a,
                         basis->sets[b], basis->sets[a], Jb, p.n, nsets);
    const int n = basis->nf;
    for (int s = 0; s < nsets; ++s) {
      mat_block_copy(J + s * U, cur, n, n, 0, first[b], first[a], nfb, nfa, 1);
      vec_axpy(cur, Jb + s * size, size, 1.0);
      mat_block_copy(J + s * U, cur, n, n, 0, first[b], first[a], nfb, nfa, 0);
    }
  }
};

} // namespace

void gint_coulomb_matrix_2c(double* J, const double* D, const basis_rec* basis, int nsets,
                            double threshold) {
  timer_op("Coulomb Matrix", '-');
  const int N = basis->natom;
  const i64 U = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const i64 m2 = static_cast<i64>(basis->nf_max) * basis->nf_max;
  double* blocks = mem_take_doubles((1 + 4 * static_cast<i64>(nsets)) * m2 + 1);
  double* dens = nullptr;
  double* own = nullptr;
  if (!run_state.master) {
    dens = mem_take_doubles(nsets * U + 1);
    own = mem_take_doubles(nsets * U + 1);
    vec_fill(own, nsets * U, 0.0);
  }
  double* Dw = run_state.master ? const_cast<double*>(D) : dens;
  double* Jw = run_state.master ? J : own;
  message(Dw, static_cast<int>(nsets * U), MSG_DOUBLE, 0, 'b');
  const WorkCoulombMatrix w{basis, nsets, U, Dw, Jw, blocks, threshold};

  std::vector<PairList> outer(N), inner(N);
  for (int i = run_state.rank; i < N; i += run_state.nproc) {
    for (int j = 0; j <= i; ++j) outer[j] = w.prepare(i, j);
    for (int k = 0; k <= i; ++k) {
      for (int l = 0; l <= k; ++l) inner[l] = w.prepare(k, l);
      for (int j = 0; j <= i; ++j) {
        if (outer[j].n == 0) continue;
        for (int l = 0; l <= (k == i ? j : k); ++l) {
          if (inner[l].n == 0) continue;
          const int both = (k == i && l == j) ? 0 : 1;
          int2e_direct_coulomb_kernel(inner[l].list, outer[j].list, inner[l].n, outer[j].n, nsets,
                                      both, threshold);
        }
      }
      for (int l = k; l >= 0; --l)
        if (inner[l].n > 0) {
          w.add_blocks(inner[l], k, l);
          mem(inner[l].list, 0, -1);
        }
    }
    for (int j = i; j >= 0; --j)
      if (outer[j].n > 0) {
        w.add_blocks(outer[j], i, j);
        mem(outer[j].list, 0, -1);
      }
  }
  message(Jw, static_cast<int>(nsets * U), MSG_DOUBLE, 0, '+');
  mem(blocks, 0, -1);
  timer_op("Coulomb Matrix", '+');
}

} // namespace talvero
