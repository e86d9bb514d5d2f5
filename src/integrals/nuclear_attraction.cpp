// Nuclear-attraction matrices (plain, relativistic components, field
// derivative): row atoms are dealt cyclically over the processes; each
// builds the strip(s) of its row atom (all atom blocks (c, d), c <= d) from
// the pair lists, the potential kernel and the driver's contraction, and the
// master adds or writes the strips into the packed outputs in row-atom
// order, so every element is computed by exactly one process.
#include "integrals/nuclear_attraction.hpp"

#include "integrals/boys.hpp"
#include "integrals/cartesian_tables.hpp"
#include "integrals/hermite_coulomb.hpp"
#include "integrals/potential_matrices.hpp"
#include "integrals/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/matrix_storage.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

constexpr const char* kTimer = "One-Electron Integrals";
constexpr double kInvPi32 = 0.17958712212516656; // pi^(-3/2)

double* take(std::int64_t doubles) { return static_cast<double*>(mem(nullptr, doubles * 8, 1)); }

} // namespace

void int1e_potential_kernel(prim_pair_rec* pairs, const double* positions,
                            const double* exponents, const double* weights, int npairs,
                            int ncentre, int zero) {
  double* work = take(HERMITE_WORK_DOUBLES);
  double* seq = work;
  double* table = work + 41;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  for (int k = 0; k < npairs; ++k) {
    prim_pair_rec& r = pairs[k];
    const int L = r.Lsum;
    const int len = gint_ncomp(L);
    if (zero != 0) vec_fill(r.buf2, static_cast<std::int64_t>(ncentre) * len, 0.0);
    const double scale = -r.K * kInvPi32;
    for (int c = 0; c < ncentre; ++c) {
      const double* C = positions + 3 * c;
      const double PC[3] = {r.P[0] - C[0], r.P[1] - C[1], r.P[2] - C[2]};
      const double R2 = PC[0] * PC[0] + PC[1] * PC[1] + PC[2] * PC[2];
      const double zeta = exponents[c];
      const double alpha = zeta == 0.0 ? r.p : r.p * zeta / (r.p + zeta);
      gint_boys(seq, L, R2, alpha, scale);
      irec_hermite_r(table, seq, PC, L);
      irec_gather_dot(r.buf2 + static_cast<std::int64_t>(c) * len, table, weights + c, codes, len,
                      1);
    }
  }
  mem(work, 0, -1);
}

namespace {

constexpr int kAngular = -1;

// The nuclear-attraction drivers. rel 0: the plain matrix added to out.
// rel = 1, 2, 5: the relativistic components (V_L, then W_1 ... W_4 over the
// small-component coefficients, each W times 1/4); 1 adds V_L + W_1/4 to
// out, 2 and 5 overwrite that many matrices. rel = kAngular: the three
// field-derivative matrices added to code-2 matrices.
void nuclear_driver(double* out, const basis_rec* basis, const molecule_rec* mol, int rel,
                    double threshold) {
  timer_op(kTimer, '-');
  const int natom = basis->natom;
  const int n = basis->nf;
  const int nfmax = basis->nf_max;
  const int nproc = run_state.nproc, rank = run_state.rank;
  const bool master = run_state.master != 0;
  const int* first = basis->atom_first;
  const double* coords = basis->coords;
  const std::int64_t U = static_cast<std::int64_t>(n) * (n + 1) / 2;
  const bool angular = rel == kAngular;
  const int ncomp = angular ? 3 : (rel <= 1 ? 1 : rel);            // output matrices
  const int nmulti = angular ? 3 : (rel == 0 ? 1 : (rel > 2 ? rel : 2)); // contracted blocks
  const int raise = rel == 0 ? 0 : (angular ? 1 : 2);
  const bool accumulate = rel <= 1;
  const std::int64_t strip_size = static_cast<std::int64_t>(n) * nfmax;
  const std::int64_t block_size = static_cast<std::int64_t>(nfmax) * nfmax;

  double* strip = take(ncomp * strip_size);
  double* back = accumulate ? take(strip_size) : nullptr;
  double* block = take(nmulti * block_size);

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
                               basis->sets[d], threshold, raise, 1, 0, c - d);
        if (npairs == 0) continue;
        if (rel != kAngular && rel != 0 && rel != 1 && rel != 2 && rel != 5) run_abort();
        for (int a = 0; a < mol->natom; ++a)
          int1e_potential_kernel(pairs, mol->coords + 3 * a, mol->nuc_exponent + a,
                                 mol->charge + a, npairs, 1, 0);
        const std::int64_t nb = static_cast<std::int64_t>(nfc) * nfd;
        if (angular) {
          gint_prim_2c_cross_r(pairs, coords + 3 * c, coords + 3 * d, basis->sets[c],
                               basis->sets[d], block, npairs, 1);
        } else if (rel == 0) {
          gint_prim_2c_value_b(pairs, nullptr, coords + 3 * c, coords + 3 * d, basis->sets[c],
                               basis->sets[d], block, npairs, 1);
        } else {
          gint_prim_2c_multi(pairs, nullptr, coords + 3 * c, coords + 3 * d, basis->sets[c],
                             basis->sets[d], block, npairs, nmulti, 1, 1);
          vec_scale(block + nb, (nmulti - 1) * nb, 0.25);
          if (rel == 1) vec_axpy(block, block + nb, nb, 1.0);
        }
        mem(pairs, 0, -1);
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
        if (accumulate) {
          const int code = angular ? 2 : 0;
          mat_block_copy(dest, back, n, n, code, 0, first[e], rows, nfe, 1);
          vec_axpy(back, strip + k * part, part, 1.0);
          mat_block_copy(dest, back, n, n, code, 0, first[e], rows, nfe, 0);
        } else {
          // The cross-product components are antisymmetric: written with
          // storage code 2 so that every slot holds the element m < n, also
          // within the diagonal atom blocks.
          const int code = k >= 2 ? 2 : 0;
          mat_block_copy(dest, strip + k * part, n, n, code, 0, first[e], rows, nfe, 0);
        }
      }
    }
  }

  mem(strip, 0, -1);
  timer_op(kTimer, '+');
}

} // namespace

void int1e_nuclear_attraction(double* out, const basis_rec* basis, const molecule_rec* mol,
                              double threshold) {
  nuclear_driver(out, basis, mol, 0, threshold);
}

void int1e_nuclear_attraction_rel(double* out, const basis_rec* basis, const molecule_rec* mol,
                                  int mode, double threshold) {
  nuclear_driver(out, basis, mol, mode, threshold);
}

void int1e_nuclear_angular(double* out, const basis_rec* basis, const molecule_rec* mol,
                           double threshold) {
  nuclear_driver(out, basis, mol, kAngular, threshold);
}

} // namespace talvero
