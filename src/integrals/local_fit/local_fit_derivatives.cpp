// Local-fit Hessian, half-transformed gradient and per-shell-pair gradient.
#include "integrals/local_fit/local_fit_derivatives.hpp"

#include "integrals/coulomb_fit/fit_driver_frame.hpp"
#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/local_fit/local_fit_engine.hpp"
#include "integrals/local_fit/local_fit_gradient.hpp"
#include "integrals/local_fit/local_fit_records.hpp"
#include "integrals/pairs/atom_dealing.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerGradient = "Coulomb-type Gradient";
constexpr const char* kTimerHessian = "Coulomb-type 2nd derivatives";
constexpr double kInv2Pi52 = 0.028582178201868143; // 1/(2 pi^(5/2))

// Size of the leading block of 4-byte integers, and so the offset of the first row. For nS = 10
// and nF = 20 it is 4 * 45 = 180 bytes.
i64 header_bytes(const local_fit_call& c) { return 4 * (2 * static_cast<i64>(c.nS) + c.nF + 5); }

// Partner blocks of rows row functions (zeroed), one after another.
void place_blocks(const local_fit_call& c, const int* partners, int np, double** blocks,
                  double* buffer, int rows) {
  // The buffer is reused from atom to atom, so zeroing matters: positions that the unpacking does
  // not reach would otherwise keep values of the previous atom.
  double* at = buffer;
  for (int q = 0; q < np; ++q) {
    const int j = partners[q];
    const i64 size =
        static_cast<i64>(rows) * (c.orbital->atom_first[j + 1] - c.orbital->atom_first[j]) * c.nfit;
    blocks[q] = at;
    std::memset(at, 0, sizeof(double) * static_cast<std::size_t>(size));
    at += size;
  }
}

// Starts from 1, so the buffer sized with it is not empty even for a basis without shells.
int widest_l_block(const basis_rec* b) {
  int w = 1;
  for (int a = 0; a < b->natom; ++a) {
    const shell_set_rec* s = b->sets[a];
    for (int l = 0; l <= s->lmax; ++l)
      if ((2 * l + 1) * s->l_count[l] > w) w = (2 * l + 1) * s->l_count[l];
  }
  return w;
}

} // namespace

// For each pair primitive, the potential of all fit primitives is first summed in acc, in the
// Hermite components of the pair, and only then contracted with the six derivative blocks. The
// contraction thus runs m2 times and not m1 * m2 times. The result is laid out as
// [derivative][pair component][fit component], fit fastest.
void int2e_pair_centre_grad6_kernel(double* out, const prim_centre_rec* list1,
                                    const prim_pair_rec* list2, int m1, int m2, int c1, int c2) {
  // Zeroed before the early return, so an empty list gives a zero block and not leftovers in the
  // caller's work array.
  std::memset(out, 0, sizeof(double) * 6 * static_cast<std::size_t>(c1) * c2);
  if (m1 <= 0 || m2 <= 0) return;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  // The Hermite order is read from the first record only, so all records of a list must share the
  // same Lsum.
  const int L1 = list1[0].Lsum, h1 = gint_ncomp(L1);
  const int L2 = list2[0].Lsum, h2 = gint_ncomp(L2);
  // One allocation serves four uses: the accumulator, the sequence, the table and the sign-changed
  // fit coefficients. With c1 = 3 and h2 = 10, seq starts at 30 and table at 71. Releasing acc
  // frees them all.
  double* acc = mem_take_doubles(static_cast<i64>(c1) * h2 + HERMITE_WORK_DOUBLES + h1);
  double* seq = acc + static_cast<i64>(c1) * h2;
  double* table = seq + 41;
  double* ket = seq + HERMITE_WORK_DOUBLES;
  const irec_dot_fn dot = irec_dot_kernels[L2];
  for (int r = 0; r < m2; ++r) {
    const prim_pair_rec& p = list2[r];
    std::memset(acc, 0, sizeof(double) * static_cast<std::size_t>(c1) * h2);
    for (int q = 0; q < m1; ++q) {
      const prim_centre_rec& f = list1[q];
      const double PQ[3] = {p.P[0] - f.P[0], p.P[1] - f.P[1], p.P[2] - f.P[2]};
      const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
      // The reduced exponent of the two Gaussians; exponents 2 and 3 give 6 / 5 = 1.2.
      const double mu = p.p * f.p / (p.p + f.p);
      gint_boys(seq, L1 + L2, R2, mu, p.K * f.K * kInv2Pi52);
      irec_hermite_r(table, seq, PQ, L1 + L2);
      for (int u = 0; u < c1; ++u) {
        // The Hermite expansion on the second centre carries a factor of -1 for each odd order.
        // The signs are changed in a copy because the record is used again for the next pair
        // primitive and by later calls.
        std::memcpy(ket, f.buf + static_cast<i64>(u) * h1, sizeof(double) * h1);
        irec_negate_odd(ket, L1);
        irec_gather_dot(acc + static_cast<i64>(u) * h2, table, ket, codes, h2, h1);
      }
    }
    for (int v = 0; v < c2; ++v)
      for (int b = 0; b < 6; ++b) {
        // Each pair component owns seven consecutive blocks of h2 values. The first is skipped and
        // the next six are the derivatives. For v = 2, b = 3 and h2 = 10 the block starts at (14 +
        // 1 + 3) * 10 = 180.
        const double* block = p.buf + (static_cast<i64>(v) * 7 + 1 + b) * h2;
        double* o = out + (static_cast<i64>(b) * c2 + v) * c1;
        for (int u = 0; u < c1; ++u) o[u] += dot(acc + static_cast<i64>(u) * h2, block);
      }
  }
  mem(acc, 0, -1);
}

void int2e_coulomb_fit_hess_stored(const char* valuesName, const char* indexName,
                                   const basis_rec* orbital, const basis_rec* fit, double* H,
                                   const int* Kpr, double thr, const int* Krr, int dual) {
  timer_op(kTimerHessian, '-');
  local_fit_check_records(indexName, orbital, fit, Kpr, Krr, -1);
  const local_fit_call c = local_fit_setup(orbital, fit, Krr, thr, dual);
  void* mark = mem(nullptr, 8, 1);
  // The Hessian is a packed triangle over 3 * natom coordinates: three atoms give dim = 9 and 45
  // values.
  const i64 dim = 3 * static_cast<i64>(c.natom);
  double* result = fit_frame_take_result(H, dim * (dim + 1) / 2);
  auto* entry = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(c.nS) + c.nF + 2), 1));
  auto* partners = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(c.natom + 1), 1));
  auto** blocks = static_cast<double**>(mem(nullptr, 8 * static_cast<i64>(c.natom + 1), 1));
  double* values = mem_take_doubles(static_cast<i64>(c.nbf) * c.nfit * (2 * orbital->lmax + 1) + 1);
  // Sized for all rows of the largest atom, since the blocks below hold a whole atom and not one L
  // block.
  double* buffer = mem_take_doubles(static_cast<i64>(c.nbf) * c.nfit * orbital->nf_max + 1);
  i64 index_at = header_bytes(c), values_at = 0;

  for (int i = 0; i < c.natom; ++i) {
    // The file positions do not move for an atom of another rank, so the records this rank reads
    // must hold its own atoms only, in ascending order.
    if (Kpr[i] != run_state.rank) continue;
    const shell_set_rec* si = orbital->sets[i];
    const int np = local_fit_partners(Krr, c.natom, i, partners);
    place_blocks(c, partners, np, blocks, buffer, si->nf);
    // The rows are read one after another through two running offsets. Every shell must be read,
    // in order, or all later rows would be taken from the wrong place.
    for (int s = 0; s < si->ns; ++s) {
      const int width = 2 * si->shell_l[s] + 1;
      const local_fit_row row = local_fit_read_row(c, indexName, valuesName, &index_at, &values_at,
                                                   entry, values, width);
      local_fit_unpack(c, row, values, partners, np, blocks, si->shell_first[s], width);
    }
    // Evaluation waits until all shells of the atom are unpacked, because one call covers all
    // shells of an L value. The argument 2 asks for second derivatives, where the gradient driver
    // passes 1.
    for (int q = 0; q < np; ++q)
      for (int lA = 0; lA <= si->lmax; ++lA)
        if (si->l_count[lA] > 0)
          local_fit_evaluate(c, i, lA, partners[q], blocks[q], si->shell_first[si->l_first[lA]], 2,
                             result);
  }

  fit_frame_sum_result(result, dim * (dim + 1) / 2);
  mem(mark, 0, -1);
  timer_op(kTimerHessian, '+');
}

void int2e_coulomb_fit_grad_halftrans(const char* XName, const char* coefName,
                                      const basis_rec* orbital, const basis_rec* fit,
                                      double* gradient, const int* Kpr, double thr, const int* Krr,
                                      int k0, int n_o, int dual) {
  timer_op(kTimerGradient, '-');
  local_fit_check_records(XName, orbital, fit, Kpr, Krr, n_o);
  const local_fit_call c = local_fit_setup(orbital, fit, Krr, thr, dual);
  void* mark = mem(nullptr, 8, 1);
  const int natom = c.natom, nbf = c.nbf, nfit = c.nfit, nS = c.nS;
  // A negative n_o counts as an empty batch; the extra element in the allocations below keeps
  // their sizes above zero.
  const int no = n_o > 0 ? n_o : 0;
  double* g = fit_frame_take_result(gradient, 3 * static_cast<i64>(natom));
  // The coefficient batch, read by the master and broadcast.
  double* C = mem_take_doubles(static_cast<i64>(no) * nbf + 1);
  // The file holds nbf coefficients per orbital, one orbital after another. With k0 = 2, nbf = 100
  // and three orbitals, 2400 bytes are read from byte 1600.
  if (run_state.master && no > 0)
    rec_read(coefName, 8 * static_cast<i64>(k0) * nbf, C, 8 * static_cast<i64>(no) * nbf);
  message(C, no * nbf, MSG_DOUBLE, 0, 'b');
  auto* ints = static_cast<int*>(mem(nullptr, 4 * (2 * static_cast<i64>(nS) + c.nF + 2), 1));
  int* listA = ints;
  int* listB = ints + nS + 1; // nB, then the fit shells
  auto* partners = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(natom + 1), 1));
  auto** blocks = static_cast<double**>(mem(nullptr, 8 * static_cast<i64>(natom + 1), 1));
  const int G = 2 * orbital->lmax + 1;
  double* Cl = mem_take_doubles(static_cast<i64>(nbf) * no + 1);     // TA x n_o
  double* X = mem_take_doubles(static_cast<i64>(nfit) * no + 1);     // TB x n_o
  double* D = mem_take_doubles(static_cast<i64>(G) * nbf * nfit + 1); // per row function TB x TA
  // The blocks are built one L value at a time, so the widest L block is enough here, where the
  // Hessian needs the largest atom.
  double* buffer = mem_take_doubles(static_cast<i64>(nbf) * nfit * widest_l_block(orbital) + 1);
  i64 at = header_bytes(c);

  for (int i = 0; i < natom; ++i) {
    if (Kpr[i] != run_state.rank) continue;
    const shell_set_rec* si = orbital->sets[i];
    const int np = local_fit_partners(Krr, natom, i, partners);
    // Every shell of every partner atom, in partner order.
    int nA = 0;
    // The half-transformed records carry no list of orbital shells, since that index has been
    // replaced by the orbital k. Transforming back yields every partner function, so all partner
    // shells are listed.
    for (int q = 0; q < np; ++q)
      for (int s = orbital->atom_first_shell[partners[q]];
           s < orbital->atom_first_shell[partners[q] + 1]; ++s)
        listA[nA++] = s;
    const int TA = vec_segment_total(orbital->shell_first, listA, nA);
    // Coefficients of the listed functions: Cl(b, k) = c(b, k0 + k).
    for (int k = 0; k < no; ++k) {
      // Packs the partner functions without gaps, in the order of listA, which the unpacking
      // relies on. If the partners own functions 0 to 4 and 10 to 14, TA is 10 and function 10
      // moves to row 5.
      int row = 0;
      for (int p = 0; p < nA; ++p) {
        const int f0 = orbital->shell_first[listA[p]], f1 = orbital->shell_first[listA[p] + 1];
        std::memcpy(Cl + static_cast<i64>(k) * TA + row, C + static_cast<i64>(k) * nbf + f0,
                    sizeof(double) * (f1 - f0));
        row += f1 - f0;
      }
    }
    for (int lA = 0; lA <= si->lmax; ++lA) {
      const int nsh = si->l_count[lA], width = 2 * lA + 1;
      if (nsh == 0) continue;
      // Each L value gets freshly zeroed blocks in the same buffer, so the evaluation below must
      // finish before the next lA starts.
      place_blocks(c, partners, np, blocks, buffer, width * nsh);
      for (int q = 0; q < nsh; ++q) {
        // The fit list takes nF + 1 integers on file however few shells are listed. With nF = 20,
        // width = 3, no = 5 and TB = 12, one shell takes 84 + 3 * 480 = 1524 bytes.
        rec_read(XName, at, listB, 4 * (static_cast<i64>(c.nF) + 1));
        at += 4 * (static_cast<i64>(c.nF) + 1);
        const int nB = listB[0];
        const int TB = vec_segment_total(fit->shell_first, listB + 1, nB);
        for (int a = 0; a < width; ++a) {
          if (no > 0 && TB > 0) rec_read(XName, at, X, 8 * static_cast<i64>(no) * TB);
          // Advances even when nothing is read; the step is then zero, so the offset still matches
          // the file.
          at += 8 * static_cast<i64>(no) * TB;
          // D_a = X_a Cl^T: TB x TA, fit fastest ([b][P]).
          if (TA > 0 && TB > 0)
            mat_mult_blocked(X, Cl, D + static_cast<i64>(a) * TA * TB, TB, no, TA, 1.0, 0.0, 1, -1,
                             1);
        }
        local_fit_row row;
        row.nA = nA;
        row.listA = listA;
        row.nB = nB;
        row.listB = listB + 1;
        row.TA = TA;
        row.TB = TB;
        // The blocks hold this L value only, so shell q starts at row width * q, and the
        // evaluation below starts at row 0.
        local_fit_unpack(c, row, D, partners, np, blocks, width * q, width);
      }
      for (int q = 0; q < np; ++q) local_fit_evaluate(c, i, lA, partners[q], blocks[q], 0, 1, g);
    }
  }

  fit_frame_sum_result(g, 3 * static_cast<i64>(natom));
  mem(mark, 0, -1);
  timer_op(kTimerGradient, '+');
}

void int2e_coulomb_fit_grad_shellpair(const char* valuesName, const char* indexName,
                                      const char* estimateName, const basis_rec* orbital,
                                      const basis_rec* fit, double* gradient, double thr) {
  timer_op(kTimerGradient, '-');
  void* mark = mem(nullptr, 8, 1);
  const int natom = orbital->natom, nS = orbital->nshell, nF = fit->nshell;
  const int nbf = orbital->nf, nfit = fit->nf, nproc = run_state.nproc;
  double* g = fit_frame_take_result(gradient, 3 * static_cast<i64>(natom));
  const i64 npacked = static_cast<i64>(nS) * (nS + 1) / 2;
  double* E = mem_take_doubles(npacked + 1);
  // Every rank must work from the same estimates, because each one deals the atoms for itself
  // below and the ranks have to agree on the owners.
  if (run_state.master) rec_read(estimateName, 0, E, 8 * npacked);
  message(E, static_cast<int>(npacked), MSG_DOUBLE, 0, 'b');
  const double largest = vec_max_abs(E, npacked);
  // The pair threshold is tightened by the largest estimate: thr = 1e-10 and a largest value of
  // 12.5 give 1e-12. If all estimates are zero, the plain threshold avoids a division by zero.
  const double thr_p = largest > 0.0 ? thr / (8.0 * largest) : thr;
  auto* owner = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(natom), 1));
  auto* counts = static_cast<i64*>(mem(nullptr, 16 * static_cast<i64>(nproc), 1));
  // The owners take the place of Kpr in the other drivers. Each rank reads only its own rows in
  // sequence, so this dealing must give the same owners as when the records were written.
  gint_deal_atoms_by_estimates(E, orbital->shell_first, orbital->atom_first_shell, owner, counts,
                               counts + nproc, thr, nS, natom);
  local_fit_check_records(indexName, orbital, fit, owner, nullptr, -1);
  const local_fit_call c = local_fit_setup(orbital, fit, nullptr, thr, 0);

  // One-centre records of every fit shell, coefficients folded in.
  auto** ftab = static_cast<prim_centre_rec***>(mem(nullptr, 8 * static_cast<i64>(natom), 1));
  auto** fcnt = static_cast<int**>(mem(nullptr, 8 * static_cast<i64>(natom), 1));
  for (int k = 0; k < natom; ++k) {
    // The fit shells are placed at the orbital basis's coordinates, so both bases must list the
    // same atoms in the same order.
    gint_onecentre_by_shell(&ftab[k], &fcnt[k], fit->sets[k], orbital->coords + 3 * k, 0, 1);
    gint_onecentre_sph_coef(ftab[k], fit->sets[k]);
  }
  auto* entry = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(nS) + nF + 2), 1));
  auto* flagA = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(nS) + nF), 1));
  // Both flag arrays share one allocation, which lets a single memset clear them for each row.
  int* flagB = flagA + nS;
  const int G = 2 * orbital->lmax + 1, lfmax = fit->lmax > 0 ? fit->lmax : 0;
  double* values = mem_take_doubles(static_cast<i64>(G) * nbf * nfit + 1);
  double* dense = mem_take_doubles(static_cast<i64>(G) * nbf * nfit + 1);
  // Largest triple of shells: with orbital lmax = 2 and fit lmax = 4 it is 5 * 5 * 9 = 225 values,
  // and work holds seven such blocks plus one element.
  const i64 wmax = static_cast<i64>(G) * G * (2 * lfmax + 1);
  double* work = mem_take_doubles(7 * wmax + 1); // D triple block, six derivative blocks
  auto** ptab = static_cast<prim_pair_rec***>(mem(nullptr, 8 * static_cast<i64>(natom), 1));
  auto** pcnt = static_cast<int**>(mem(nullptr, 8 * static_cast<i64>(natom), 1));
  i64 index_at = header_bytes(c), values_at = 0;

  for (int i = 0; i < natom; ++i) {
    if (owner[i] != run_state.rank) continue;
    const shell_set_rec* si = orbital->sets[i];
    const double* pi = orbital->coords + 3 * i;
    void* lists = mem(nullptr, 8, 1);
    for (int j = 0; j < natom; ++j) {
      // Builds the pair lists of atom i with every atom j once, for all shells s below. The table
      // entries are overwritten for the next i, after the mark has released the old lists.
      gint_pairs_by_shell(&ptab[j], &pcnt[j], orbital->sets[j], si, orbital->coords + 3 * j, pi,
                          thr_p, 1, 7);
      gint_pairexp_shellpairs_grad(ptab[j], orbital->sets[j], si, orbital->coords + 3 * j, pi);
    }
    for (int s = 0; s < si->ns; ++s) {
      const int ws = 2 * si->shell_l[s] + 1;
      const local_fit_row row = local_fit_read_row(c, indexName, valuesName, &index_at, &values_at,
                                                   entry, values, ws);
      std::memset(flagA, 0, sizeof(int) * (static_cast<std::size_t>(nS) + nF));
      for (int p = 0; p < row.nA; ++p) flagA[row.listA[p]] = 1;
      for (int p = 0; p < row.nB; ++p) flagB[row.listB[p]] = 1;
      // Dense D(a, b, P) per row function: nbf x nfit, fit fastest.
      std::memset(dense, 0, sizeof(double) * static_cast<std::size_t>(ws) * nbf * nfit);
      // The stored values are packed as [row function][listed orbital function][listed fit
      // function], so one pointer moving forward reads them. These loops must keep that nesting.
      const double* from = values;
      for (int a = 0; a < ws; ++a)
        for (int p = 0; p < row.nA; ++p)
          for (int b = orbital->shell_first[row.listA[p]]; b < orbital->shell_first[row.listA[p] + 1];
               ++b)
            for (int q = 0; q < row.nB; ++q) {
              const int Q = row.listB[q], w = fit->shell_first[Q + 1] - fit->shell_first[Q];
              // Expanding to full indices lets the shell loops below address a block directly. For
              // nbf = 10, nfit = 30, a = 1, b = 2 and a fit shell starting at 6, the target is 12
              // * 30 + 6 = 366.
              std::memcpy(dense + (static_cast<i64>(a) * nbf + b) * nfit + fit->shell_first[Q], from,
                          sizeof(double) * w);
              from += w;
            }
      for (int j = 0; j < natom; ++j) {
        const shell_set_rec* sj = orbital->sets[j];
        for (int t = 0; t < sj->ns; ++t) {
          const int gt = orbital->atom_first_shell[j] + t;
          // The pair lists of atom j are ordered by the shell of i first: with five shells on j, s
          // = 2 and t = 3 give slot 13.
          const int slot = s * sj->ns + t;
          // Skips a partner shell that the row does not list, for which the dense values are zero,
          // and a shell pair whose primitives were all screened out.
          if (!flagA[gt] || pcnt[j][slot] == 0) continue;
          const prim_pair_rec* pairs = ptab[j][slot];
          const int wt = 2 * sj->shell_l[t] + 1, c2 = ws * wt;
          for (int k = 0; k < natom; ++k) {
            const shell_set_rec* sk = fit->sets[k];
            double sums[6] = {};
            bool any = false;
            for (int Qk = 0; Qk < sk->ns; ++Qk) {
              const int gQ = fit->atom_first_shell[k] + Qk;
              if (!flagB[gQ] || fcnt[k][Qk] == 0) continue;
              const int wq = 2 * sk->shell_l[Qk] + 1, P0 = fit->shell_first[gQ];
              double* Dw = work;
              double* out = work + wmax;
              // [row m][partner m][fit m], the pair components' order.
              for (int a = 0; a < ws; ++a)
                for (int b = 0; b < wt; ++b)
                  std::memcpy(Dw + (static_cast<i64>(a) * wt + b) * wq,
                              dense + (static_cast<i64>(a) * nbf + orbital->shell_first[gt] + b) * nfit + P0,
                              sizeof(double) * wq);
              int2e_pair_centre_grad6_kernel(out, ftab[k][Qk], pairs, fcnt[k][Qk], pcnt[j][slot], wq,
                                             c2);
              // Each derivative occupies c2 * wq consecutive values; with c2 = 9 and wq = 5,
              // derivative 2 starts at 90. The sums collect all fit shells of atom k before they
              // go to the gradient.
              for (int d = 0; d < 6; ++d)
                sums[d] += vec_dot(out + static_cast<i64>(d) * c2 * wq, Dw, static_cast<i64>(c2) * wq);
              any = true;
            }
            // The atoms are passed as j, i, k because the pair records were built with j as first
            // centre and i as second; the order of the six sums depends on it.
            if (any) local_fit_assemble(g, sums, j, i, k);
          }
        }
      }
    }
    mem(lists, 0, -1);
  }

  // Each rank has added only the atoms it owns, so the gradient is complete only after this sum,
  // which ranks without atoms reach as well.
  fit_frame_sum_result(g, 3 * static_cast<i64>(natom));
  mem(mark, 0, -1);
  timer_op(kTimerGradient, '+');
}

} // namespace talvero
