// Local-fit three-centre gradient. Each process reads its own records once,
// sequentially (own row atoms ascending, within an atom the row shells
// ascending, one index entry and one value block per shell, also for row
// atoms without partners), unpacks D into dense partner blocks and
// evaluates the derivative integrals of every (row atom, partner, fit atom)
// triple; the gradient array is summed onto the master at the end.
#include "integrals/local_fit/local_fit_gradient.hpp"

#include "integrals/centre_blocks/threecentre_blocks.hpp"
#include "integrals/coulomb_fit/fit_driver_frame.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/local_fit/local_fit_engine.hpp"
#include "integrals/local_fit/local_fit_records.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Shared by begin, which makes the opening call, and the closing call of each driver, so that the
// two names cannot drift apart.
constexpr const char* kTimer = "Coulomb-type Gradient";

// Widest L block over the atoms (functions of one L of one atom).
int gradient_widest_l_block(const basis_rec* b) {
  // Starting at 1 keeps the result positive for a basis without functions. An atom with four s and
  // three p shells has block widths 4 and 9 and so contributes 9.
  int w = 1;
  for (int a = 0; a < b->natom; ++a) {
    const shell_set_rec* s = b->sets[a];
    for (int l = 0; l <= s->lmax; ++l) w = w > (2 * l + 1) * s->l_count[l] ? w : (2 * l + 1) * s->l_count[l];
  }
  return w;
}

// Work of the readers: one index entry, the partner list, the partner-block
// pointers and the read buffer of one row shell.
struct reader_work {
  // Holds one index entry at a time; the lists of the current local_fit_row point into it.
  int* entry = nullptr;
  int* partners = nullptr;
  // blocks[q] is the dense block of partners[q]. The pointers refer to the driver's buffer and are
  // set anew by place_blocks for each row block.
  double** blocks = nullptr;
  double* values = nullptr;
};

reader_work take_reader_work(const local_fit_call& c) {
  reader_work w;
  w.entry = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(c.nS) + c.nF + 2), 1));
  w.partners = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(c.natom + 1), 1));
  w.blocks = static_cast<double**>(mem(nullptr, 8 * static_cast<i64>(c.natom + 1), 1));
  // Upper bound for one row shell: TA is at most nbf, TB at most nfit, and the widest shell has 2
  // lmax + 1 functions. These arrays are not released one by one; they go when the driver releases
  // its mark.
  w.values = mem_take_doubles(static_cast<i64>(c.nbf) * c.nfit * (2 * c.orbital->lmax + 1) + 1);
  return w;
}

// Places the partner blocks of rows row functions (zeroed) one after
// another in buffer.
void place_blocks(const local_fit_call& c, reader_work& w, int np, double* buffer, int rows) {
  // For 3 rows, partners with 5 and 9 functions and nfit = 40, the blocks start at 0 and 600 and
  // end at 1680. Distinct partners together have at most nbf functions, which is why the drivers'
  // buffers of rows x nbf x nfit suffice.
  double* at = buffer;
  for (int q = 0; q < np; ++q) {
    const int j = w.partners[q];
    const i64 size = static_cast<i64>(rows) * (c.orbital->atom_first[j + 1] - c.orbital->atom_first[j]) * c.nfit;
    w.blocks[q] = at;
    // Needed at each placement: the buffer is reused, and unpacking writes just the listed
    // entries, so values of the previous row block would otherwise remain in the gaps.
    std::memset(at, 0, sizeof(double) * static_cast<std::size_t>(size));
    at += size;
  }
}

// Checks the records, takes the result array; returns the call.
local_fit_call begin(const char* indexName, const basis_rec* orbital, const basis_rec* fit,
                     const int* Kpr, const int* Krr, double thr, int dual) {
  timer_op(kTimer, '-');
  // Comes before any read because the drivers then walk the records by running byte positions,
  // which are meaningful only if bases and lists match.
  local_fit_check_records(indexName, orbital, fit, Kpr, Krr, -1);
  return local_fit_setup(orbital, fit, Krr, thr, dual);
}

// Reads every row shell of row atom i into partner blocks holding all of
// i's functions (row function = function within atom i).
void read_whole_atom(const local_fit_call& c, reader_work& w, int np, int i, const char* indexName,
                     const char* valuesName, i64* index_at, i64* values_at) {
  // The blocks must already be placed and zeroed for all si->nf rows. Shells are read in ascending
  // order, as stored, and the reads take place even with np = 0, since the positions must pass
  // this atom's entries to reach the next one.
  const basis_rec* ob = c.orbital;
  const shell_set_rec* si = ob->sets[i];
  for (int s = 0; s < si->ns; ++s) {
    const int width = 2 * si->shell_l[s] + 1;
    const local_fit_row row = local_fit_read_row(c, indexName, valuesName, index_at, values_at,
                                                 w.entry, w.values, width);
    local_fit_unpack(c, row, w.values, w.partners, np, w.blocks, si->shell_first[s], width);
  }
}

} // namespace

// Requires listA ascending, because the shells inside [s0, s1) are taken as one run p0 ... p1 - 1.
// With listed shells 1, 4, 5 of 3, 1 and 3 functions and the range [4, 6), p0 = 1, p1 = 3, TA = 7
// and before = 3, so copy r is read from listed row 7 r + 3 onward.
void int2e_block_unpack_listed(const double* src, double* dst, const int* listB,
                               const int* listA, const int* offB, const int* offA, int ld, int nB,
                               int s0, int s1, int nA, int nrep) {
  const int TB = vec_segment_total(offB, listB, nB);
  const int TA = vec_segment_total(offA, listA, nA);
  int p0 = 0;
  while (p0 < nA && listA[p0] < s0) ++p0;
  int p1 = p0;
  while (p1 < nA && listA[p1] < s1) ++p1;
  // Nothing listed in the range or no fit functions: the destination keeps what it held, which is
  // zero after place_blocks.
  if (p1 == p0 || TB == 0) return;
  const int before = vec_segment_total(offA, listA, p0);
  // Counts all functions of the shell range, listed or not, so the copies keep the dense spacing
  // of the partner block.
  const i64 span = offA[s1] - offA[s0];
  for (int r = 0; r < nrep; ++r) {
    // Restarts from the copy's own offset, because the inner loops advance from over the selected
    // shells only and stop short of any listed shells behind p1.
    const double* from = src + (static_cast<i64>(r) * TA + before) * TB;
    for (int p = p0; p < p1; ++p) {
      const int s = listA[p];
      for (int f = offA[s]; f < offA[s + 1]; ++f) {
        double* row = dst + ((f - offA[s0]) + r * span) * ld;
        for (int q = 0; q < nB; ++q) {
          // Source values are contiguous over the listed fit shells, whereas the target column
          // jumps to the shell's place in the full fit basis.
          const int Q = listB[q], width = offB[Q + 1] - offB[Q];
          std::memcpy(row + offB[Q], from, sizeof(double) * width);
          from += width;
        }
      }
    }
  }
}

// Shells of one L must be adjacent within their atom, since shell iA is found at a0 + iA wA. The
// target is filled without gaps and needs nA nB nC wA wB wC doubles.
void int2e_block_gather4(const double* src, double* dst, int ld, int nfB, int P0, int b0, int a0,
                         int wC, int wB, int wA, int nC, int nB, int nA) {
  for (int iA = 0; iA < nA; ++iA)
    for (int iB = 0; iB < nB; ++iB)
      for (int iC = 0; iC < nC; ++iC)
        for (int a = 0; a < wA; ++a)
          for (int b = 0; b < wB; ++b) {
            // For b0 = 4, wB = 3, iB = 1 and b = 2 the partner function is 4 + 3 + 2 = 9. Within
            // one row function, stepping the partner function by one moves ld values.
            const double* from = src + (static_cast<i64>(a0 + iA * wA + a) * nfB + b0 + iB * wB + b) * ld +
                                 P0 + iC * wC;
            std::memcpy(dst, from, sizeof(double) * wC);
            dst += wC;
          }
}

// Holds just one L block of the row atom in memory: the partner blocks are placed, filled shell by
// shell from the records and then evaluated before the next L block overwrites them.
void int2e_coulomb_fit_grad_stored(const char* valuesName, const char* indexName,
                                   const basis_rec* orbital, const basis_rec* fit,
                                   double* gradient, const int* Kpr, double thr, const int* Krr,
                                   int dual) {
  const local_fit_call c = begin(indexName, orbital, fit, Kpr, Krr, thr, dual);
  // Marks the stack level; releasing it at the end returns the work arrays taken after it in one
  // step.
  void* mark = mem(nullptr, 8, 1);
  double* g = fit_frame_take_result(gradient, 3 * static_cast<i64>(c.natom));
  reader_work w = take_reader_work(c);
  double* buffer = mem_take_doubles(static_cast<i64>(c.nbf) * c.nfit * gradient_widest_l_block(orbital) + 1);
  // The row entries follow a header of 2 nS + nF + 5 ints: with nS = 10 and nF = 20 the first is
  // at byte 180. The values record has no header and starts at 0.
  i64 index_at = 4 * (2 * static_cast<i64>(c.nS) + c.nF + 5), values_at = 0;

  for (int i = 0; i < c.natom; ++i) {
    // Rows of other processes are passed over without moving the positions, because this process's
    // records hold its own rows alone.
    if (Kpr[i] != run_state.rank) continue;
    const shell_set_rec* si = orbital->sets[i];
    const int np = local_fit_partners(Krr, c.natom, i, w.partners);
    // Reading by ascending L agrees with the ascending shell order of the records only because an
    // atom's shells are grouped by L. Another loop order would pair values with the wrong shells.
    for (int lA = 0; lA <= si->lmax; ++lA) {
      const int nsh = si->l_count[lA], width = 2 * lA + 1;
      if (nsh == 0) continue;
      place_blocks(c, w, np, buffer, width * nsh);
      for (int q = 0; q < nsh; ++q) {
        const local_fit_row row = local_fit_read_row(c, indexName, valuesName, &index_at,
                                                     &values_at, w.entry, w.values, width);
        // Shell q of the L block fills rows from width q on: the third d shell starts at row 10.
        local_fit_unpack(c, row, w.values, w.partners, np, w.blocks, width * q, width);
      }
      // The first row is 0 because the buffer begins with this L block, not with the atom's first
      // function.
      for (int q = 0; q < np; ++q) local_fit_evaluate(c, i, lA, w.partners[q], w.blocks[q], 0, 1, g);
    }
  }

  // Collective, so processes without row atoms must reach it too. It has to precede the release of
  // mark, which ends the life of the work arrays.
  fit_frame_sum_result(g, 3 * static_cast<i64>(c.natom));
  mem(mark, 0, -1);
  timer_op(kTimer, '+');
}

// Reads the whole row atom first and evaluates afterwards, so the buffer needs nf_max rows instead
// of the widest L block's. The records are read in the same order as in
// int2e_coulomb_fit_grad_stored.
void int2e_coulomb_fit_grad_stored_atom(const char* valuesName, const char* indexName,
                                        const basis_rec* orbital, const basis_rec* fit,
                                        double* gradient, const int* Kpr, double thr,
                                        const int* Krr, int dual) {
  const local_fit_call c = begin(indexName, orbital, fit, Kpr, Krr, thr, dual);
  void* mark = mem(nullptr, 8, 1);
  double* g = fit_frame_take_result(gradient, 3 * static_cast<i64>(c.natom));
  reader_work w = take_reader_work(c);
  double* buffer = mem_take_doubles(static_cast<i64>(c.nbf) * c.nfit * orbital->nf_max + 1);
  i64 index_at = 4 * (2 * static_cast<i64>(c.nS) + c.nF + 5), values_at = 0;

  for (int i = 0; i < c.natom; ++i) {
    if (Kpr[i] != run_state.rank) continue;
    const shell_set_rec* si = orbital->sets[i];
    const int np = local_fit_partners(Krr, c.natom, i, w.partners);
    place_blocks(c, w, np, buffer, si->nf);
    read_whole_atom(c, w, np, i, indexName, valuesName, &index_at, &values_at);
    for (int q = 0; q < np; ++q)
      for (int lA = 0; lA <= si->lmax; ++lA)
        if (si->l_count[lA] > 0)
          local_fit_evaluate(c, i, lA, w.partners[q], w.blocks[q], si->shell_first[si->l_first[lA]],
                             1, g);
  }

  fit_frame_sum_result(g, 3 * static_cast<i64>(c.natom));
  mem(mark, 0, -1);
  timer_op(kTimer, '+');
}

// Works on complete atom triples: the pair lists of atoms i and j are built once and reused for
// all fit atoms, and the density of each triple is cut out as one dense matrix instead of being
// gathered by L blocks.
void int2e_coulomb_fit_grad_stored_atomtriple(const char* valuesName, const char* indexName,
                                              const basis_rec* orbital, const basis_rec* fit,
                                              double* gradient, const int* Kpr, double thr,
                                              const int* Krr, int dual) {
  const local_fit_call c = begin(indexName, orbital, fit, Kpr, Krr, thr, dual);
  void* mark = mem(nullptr, 8, 1);
  double* g = fit_frame_take_result(gradient, 3 * static_cast<i64>(c.natom));
  reader_work w = take_reader_work(c);
  double* buffer = mem_take_doubles(static_cast<i64>(c.nbf) * c.nfit * orbital->nf_max + 1);
  auto** pair_table = static_cast<prim_pair_rec**>(mem(nullptr, 100 * 8, 1));
  auto* pair_counts = static_cast<int*>(mem(nullptr, 100 * 4, 1));
  // One slot more than the L values 0 ... lmax, and at least one: lmax = 4 gives 6 slots, lmax =
  // -1 gives 1.
  const int slots = fit->lmax + 2 > 1 ? fit->lmax + 2 : 1;
  auto** fit_table = static_cast<prim_centre_rec**>(mem(nullptr, 8 * static_cast<i64>(slots), 1));
  auto* fit_counts = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(slots), 1));
  i64 index_at = 4 * (2 * static_cast<i64>(c.nS) + c.nF + 5), values_at = 0;
  const bool two = dual != 0;

  for (int i = 0; i < c.natom; ++i) {
    if (Kpr[i] != run_state.rank) continue;
    const shell_set_rec* si = orbital->sets[i];
    const int np = local_fit_partners(Krr, c.natom, i, w.partners);
    place_blocks(c, w, np, buffer, si->nf);
    read_whole_atom(c, w, np, i, indexName, valuesName, &index_at, &values_at);
    const double* pi = orbital->coords + 3 * i;
    for (int q = 0; q < np; ++q) {
      const int j = w.partners[q];
      const shell_set_rec* sj = orbital->sets[j];
      const double* pj = orbital->coords + 3 * j;
      // A negative lmax means an atom without shells, which has no pairs to build. Its rows have
      // been read by now, so skipping does not disturb the record positions.
      if (si->lmax < 0 || sj->lmax < 0) continue;
      gint_pairs_by_l(pair_table, pair_counts, sj, si, pj, pi, c.thr, two ? 3 : 1, two ? 14 : 7);
      // The first table entry stands for the whole list: if it is null, there are no pairs to
      // evaluate and nothing to release, and the fit-atom loop is skipped.
      if (!pair_table[0]) continue;
      if (two) gint_pairexp_by_l_stl_grad(pair_table, pair_counts, sj, si, pj, pi);
      else gint_pairexp_by_l_grad(pair_table, pair_counts, sj, si, pj, pi);
      const i64 rows = static_cast<i64>(si->nf) * sj->nf;
      for (int k = 0; k < c.natom; ++k) {
        const shell_set_rec* sk = fit->sets[k];
        if (sk->lmax < 0) continue;
        const double* pk = orbital->coords + 3 * k;
        gint_onecentre_by_l(fit_table, fit_counts, sk, pk, 1);
        gint_onecentre_sph_by_l(fit_table, fit_counts, sk);
        // T holds [row function][partner function][fit function of k]. The first two indices are
        // treated as one row index, so with 10 and 5 functions it has 50 rows, cut from the
        // nfit-wide block at column atom_first[k].
        double* T = mem_take_doubles(rows * sk->nf + 1);
        mat_block_copy(w.blocks[q], T, c.nfit, static_cast<int>(rows), 1, fit->atom_first[k], 0,
                       sk->nf, static_cast<int>(rows), 1);
        // Left unset, so this relies on the atom kernels to write all six sums, unlike
        // local_fit_evaluate, which zeroes its sums and gathers over L blocks.
        double sums[6];
        if (two)
          gint_3c_atoms_grad_dual(T, sums, sk, sj, si, fit_table, pair_table, c.thr, fit_counts,
                                  pair_counts);
        else
          gint_3c_atoms_grad(T, sums, sk, sj, si, fit_table, pair_table, c.thr, fit_counts,
                             pair_counts);
        // T was taken after the fit lists and goes with them. The pair lists lie below on the
        // stack and stay for the next fit atom.
        mem(fit_table[0], 0, -1);
        local_fit_assemble(g, sums, j, i, k);
      }
      mem(pair_table[0], 0, -1);
    }
  }

  fit_frame_sum_result(g, 3 * static_cast<i64>(c.natom));
  mem(mark, 0, -1);
  timer_op(kTimer, '+');
}

} // namespace talvero
