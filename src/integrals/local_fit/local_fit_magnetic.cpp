// Magnetic three-centre fit records by contracted shell pairs.
#include "integrals/local_fit/local_fit_magnetic.hpp"

#include "integrals/atom_dealing.hpp"
#include "integrals/boys.hpp"
#include "integrals/cartesian_tables.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/integral_estimates.hpp"
#include "integrals/local_fit/local_fit_pair_kernel.hpp"
#include "integrals/local_fit/local_fit_shellpair.hpp"
#include "integrals/onecentre_hermite.hpp"
#include "integrals/pair_hermite.hpp"
#include "integrals/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kSets = 4; // product, then the x, y, z cross-product sets

// Packed shell-pair estimates on every process.
std::vector<double> shell_pair_estimates(const basis_rec* orbital, const char* estimateName,
                                         double thr) {
  const i64 n = i64{orbital->nshell} * (orbital->nshell + 1) / 2;
  std::vector<double> E(static_cast<std::size_t>(n), 0.0);
  gint_schwarz_estimates(orbital, run_state.master ? E.data() : nullptr, thr);
  if (run_state.master && estimateName && n > 0) rec_write(estimateName, 0, E.data(), 8 * n);
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(E.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, 0,
            'b');
  return E;
}

} // namespace

void int2e_fit3c_magnetic_kernel(double* out, const prim_centre_rec* fits,
                                 const prim_pair_rec* pairs, int m1, int m2, int nP, int nPair) {
  const i64 plane = static_cast<i64>(nPair) * nP;
  std::memset(out, 0, sizeof(double) * 3 * static_cast<std::size_t>(plane));
  if (m1 <= 0 || m2 <= 0) return;
  int2e_fit3c_pair_accumulate(
      fits, pairs, m1, m2, nP,
      [&](const prim_pair_rec& p, const double* acc, int h2, irec_dot_fn dot) {
        for (int v = 0; v < nPair; ++v)
          for (int k = 0; k < 3; ++k) {
            const double* block = p.buf + (static_cast<i64>(v) * kSets + 1 + k) * h2;
            double* o = out + k * plane + static_cast<i64>(v) * nP;
            for (int u = 0; u < nP; ++u) o[u] += dot(acc + static_cast<i64>(u) * h2, block);
          }
      });
}

void int2e_fit3c_store_magnetic(const char* valuesName, const char* indexName,
                                const char* estimateName, const basis_rec* orbital,
                                const basis_rec* fit, i64* integrals, double thr, i64* blocks) {
  timer_op("Coulomb-type Integrals", '-');
  const int natom = orbital->natom, nS = orbital->nshell, nF = fit->nshell;
  const int nbf = orbital->nf, nfit = fit->nf, nproc = run_state.nproc, rank = run_state.rank;

  // Estimates, the pair threshold and the dealing of the row atoms.
  const std::vector<double> E = shell_pair_estimates(orbital, estimateName, thr);
  double W = 0.0;
  for (double e : E) W = std::max(W, std::fabs(e));
  const double thr_p = W > 0.0 ? thr / (8.0 * W) : thr;
  std::vector<int> owner(static_cast<std::size_t>(natom), -1);
  gint_deal_atoms_by_estimates(E.data(), orbital->shell_first, orbital->atom_first_shell,
                               owner.data(), blocks, integrals, thr, nS, natom);

  // Rows and records. The values record holds the predicted count or every
  // function of the own atoms with every orbital and fit function, whichever
  // is larger: rows are kept by value, which the estimates may understate.
  std::vector<int> rows;
  i64 room = 0;
  int2e_fit3c_owned_rows(orbital, owner.data(), rank, rows, room);
  const i64 head = int2e_fit3c_write_index_header(indexName, orbital, fit, rows);
  rec_alloc(valuesName, 8 * std::max<i64>(1, 3 * i64{nfit} * std::max(room, integrals[rank])));
  std::fill_n(blocks, nproc, 0);
  std::fill_n(integrals, nproc, 0);

  void* mark = mem(nullptr, 8, 1);
  std::vector<prim_centre_rec**> ftab(static_cast<std::size_t>(natom));
  std::vector<int*> fcnt(static_cast<std::size_t>(natom));
  for (int k = 0; k < natom; ++k) {
    gint_onecentre_by_shell(&ftab[k], &fcnt[k], fit->sets[k], fit->coords + 3 * k, 0, 1);
    gint_onecentre_sph_coef(ftab[k], fit->sets[k]);
  }
  // Row buffer: [component][row function][orbital function][fit function].
  const int G = 2 * std::max(orbital->lmax, 0) + 1, wf = 2 * std::max(fit->lmax, 0) + 1;
  const i64 slab = static_cast<i64>(G) * nbf * nfit;
  std::vector<double> row(3 * static_cast<std::size_t>(slab)), out(row.size()),
      kb(3 * static_cast<std::size_t>(G) * G * wf);
  std::vector<int> fitFlags(nF), orbFlags(nS), listA(nS), listB(nF);
  std::vector<std::int32_t> entry(static_cast<std::size_t>(nS) + nF + 2);
  std::vector<prim_pair_rec**> ptab(static_cast<std::size_t>(natom));
  std::vector<int*> pcnt(static_cast<std::size_t>(natom));
  i64 index_at = head, values_at = 0, nblocks = 0, nints = 0;

  for (int i = 0; i < natom; ++i) {
    if (owner[i] != rank) continue;
    const shell_set_rec* si = orbital->sets[i];
    const double* pi = orbital->coords + 3 * i;
    void* lists = mem(nullptr, 8, 1);
    // Partner shell first, row shell second: the expansions carry
    // ((R_i - R_j) x r) times the product.
    for (int j = 0; j < natom; ++j) {
      gint_pairs_by_shell(&ptab[j], &pcnt[j], orbital->sets[j], si, orbital->coords + 3 * j, pi,
                          thr_p, 1, kSets);
      gint_pairexp_shellpairs_magnetic(ptab[j], orbital->sets[j], si, orbital->coords + 3 * j, pi);
    }
    for (int s = 0; s < si->ns; ++s) {
      const int ws = 2 * si->shell_l[s] + 1;
      std::fill(fitFlags.begin(), fitFlags.end(), 0);
      std::fill(orbFlags.begin(), orbFlags.end(), 0);
      for (int j = 0; j < natom; ++j) {
        const shell_set_rec* sj = orbital->sets[j];
        for (int u = 0; u < sj->ns; ++u) {
          const int slot = s * sj->ns + u, gu = orbital->atom_first_shell[j] + u;
          if (pcnt[j][slot] == 0) continue;
          const int wu = 2 * sj->shell_l[u] + 1, b0 = orbital->shell_first[gu];
          const i64 plane = static_cast<i64>(ws) * wu;
          for (int k = 0; k < natom; ++k) {
            const shell_set_rec* sk = fit->sets[k];
            for (int Q = 0; Q < sk->ns; ++Q) {
              const int gQ = fit->atom_first_shell[k] + Q, wq = 2 * sk->shell_l[Q] + 1;
              const int P0 = fit->shell_first[gQ];
              int2e_fit3c_magnetic_kernel(kb.data(), ftab[k][Q], ptab[j][slot], fcnt[k][Q],
                                          pcnt[j][slot], wq, ws * wu);
              if (vec_max_abs(kb.data(), 3 * plane * wq) > thr) {
                fitFlags[gQ] = 1;
                orbFlags[gu] = 1;
              }
              for (int c = 0; c < 3; ++c)
                for (int a = 0; a < ws; ++a)
                  for (int b = 0; b < wu; ++b)
                    std::memcpy(row.data() + c * slab + (static_cast<i64>(a) * nbf + b0 + b) * nfit + P0,
                                kb.data() + ((c * plane) + static_cast<i64>(a) * wu + b) * wq,
                                sizeof(double) * wq);
            }
          }
        }
      }
      const int nB = gint_nonzero_index(fitFlags.data(), listB.data(), nF);
      const int nA = gint_nonzero_index(orbFlags.data(), listA.data(), nS);
      const int TA = vec_segment_total(orbital->shell_first, listA.data(), nA);
      const int TB = vec_segment_total(fit->shell_first, listB.data(), nB);
      int2e_fit3c_write_entry(indexName, index_at, nS, entry, listA.data(), nA, listB.data(),
                              nB);
      double* o = out.data();
      for (int a = 0; a < ws; ++a)
        for (int c = 0; c < 3; ++c)
          for (int p = 0; p < nA; ++p)
            for (int b = orbital->shell_first[listA[p]]; b < orbital->shell_first[listA[p] + 1]; ++b)
              for (int q = 0; q < nB; ++q) {
                const int Q = listB[q], w = fit->shell_first[Q + 1] - fit->shell_first[Q];
                std::memcpy(o, row.data() + c * slab + (static_cast<i64>(a) * nbf + b) * nfit +
                                   fit->shell_first[Q],
                            sizeof(double) * w);
                o += w;
              }
      const i64 n = 3 * static_cast<i64>(ws) * TA * TB;
      if (n > 0) rec_write(valuesName, 8 * values_at, out.data(), 8 * n);
      values_at += n;
      nblocks += static_cast<i64>(nA) * nB;
      nints += 3 * static_cast<i64>(TA) * TB;
    }
    mem(lists, 0, -1);
  }
  mem(mark, 0, -1);
  int2e_fit3c_sum_counts(blocks, integrals, nblocks, nints);
  timer_op("Coulomb-type Integrals", '+');
}

} // namespace talvero
