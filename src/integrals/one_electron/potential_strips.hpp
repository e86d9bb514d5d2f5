// Row-strip frame of the potential-matrix drivers: row atoms dealt
// cyclically over the processes; each builds the strips of its row atom (all
// atom blocks (c, d), c <= d, from the pair lists, the driver's kernels and
// contraction) and the master adds or writes the strips into the packed
// outputs in row-atom order, so that every element is computed by exactly
// one process.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cstdint>

namespace talvero {

// Shape of one strip driver: pair lists with Hermite raise `raise` and
// `nblocks` potential blocks per pair; per atom pair the fill step leaves
// `ncomp` contracted nf_c x nf_d blocks one after another (from a work area
// of `nwork` blocks); the master adds the strips to (accumulate) or writes
// them over the ncomp packed output matrices, matrix k in storage code
// code[k] (0 symmetric, 2 antisymmetric with the slot of m < n).
struct strip_plan {
  int raise;
  int nblocks;
  int ncomp;
  int nwork;
  bool accumulate;
};

// Row atoms are dealt cyclically; every element of the lower triangle comes
// from exactly one atom pair on one process. fill(pairs, npairs, c, d, block)
// runs the kernels and the contraction of atom pair (c, d); code(k) gives
// the storage code of output k.
template <class Fill, class Code>
inline void strip_driver(double* out, const basis_rec* basis, const strip_plan& plan,
                         double threshold, Fill&& fill, Code&& code) {
  const int natom = basis->natom;
  const int n = basis->nf;
  const int nfmax = basis->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const bool master = run_state.master != 0;
  const int* first = basis->atom_first;
  const double* coords = basis->coords;
  const std::int64_t U = static_cast<std::int64_t>(n) * (n + 1) / 2;
  const int ncomp = plan.ncomp;
  const std::int64_t strip_size = static_cast<std::int64_t>(n) * nfmax;
  const std::int64_t block_size = static_cast<std::int64_t>(nfmax) * nfmax;

  double* strip = mem_take_doubles(ncomp * strip_size);
  double* back = plan.accumulate ? mem_take_doubles(strip_size) : nullptr;
  double* block = mem_take_doubles(plan.nwork * block_size);

  for (int base = 0; base < natom; base += nproc) {
    const int d = base + rank;
    if (d < natom) {
      const int rows = first[d + 1], nfd = first[d + 1] - first[d];
      const std::int64_t part = static_cast<std::int64_t>(rows) * nfd;
      vec_fill(strip, ncomp * part, 0.0);
      for (int c = 0; c <= d; ++c) {
        const int nfc = first[c + 1] - first[c];
        if (nfc == 0 || nfd == 0) continue;
        prim_pair_rec* pairs = nullptr;
        int npairs = 0;
        gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * c, coords + 3 * d, basis->sets[c],
                               basis->sets[d], threshold, plan.raise, plan.nblocks, 0, c - d);
        if (npairs == 0) continue;
        fill(pairs, npairs, c, d, block);
        mem(pairs, 0, -1);
        const std::int64_t nb = static_cast<std::int64_t>(nfc) * nfd;
        for (int k = 0; k < ncomp; ++k)
          mat_block_copy(strip + k * part, block + k * nb, rows, nfd, 1, first[c], 0, nfc, nfd, 0);
      }
      if (!master) message(strip, static_cast<int>(ncomp * part), MSG_DOUBLE, 0, 's');
    }
    if (!master) continue;
    // Strips of atoms base, base + 1, ... from processes 0, 1, ... in turn.
    for (int p = 0; p < nproc && base + p < natom; ++p) {
      const int e = base + p;
      const int rows = first[e + 1], nfe = first[e + 1] - first[e];
      const std::int64_t part = static_cast<std::int64_t>(rows) * nfe;
      if (p != 0) message(strip, static_cast<int>(ncomp * part), MSG_DOUBLE, p, 'r');
      if (part == 0) continue;
      for (int k = 0; k < ncomp; ++k) {
        double* dest = out + k * U;
        // Antisymmetric outputs use storage code 2 so that every slot holds
        // the element m < n, also within the diagonal atom blocks.
        const int cd = code(k);
        if (plan.accumulate) {
          mat_block_copy(dest, back, n, n, cd, 0, first[e], rows, nfe, 1);
          vec_axpy(back, strip + k * part, part, 1.0);
          mat_block_copy(dest, back, n, n, cd, 0, first[e], rows, nfe, 0);
        } else {
          mat_block_copy(dest, strip + k * part, n, n, cd, 0, first[e], rows, nfe, 0);
        }
      }
    }
  }
  mem(strip, 0, -1);
}

} // namespace talvero
