// Record wrappers of the integral-direct fitted Coulomb drivers.
#include "integrals/coulomb_fit/ri_direct_fit.hpp"

#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Holds the molecule and the two basis sets of one driver call. The molecule is loaded first
// because both basis loads take it. Copying is disabled since a second destructor run would
// release the same molecule block again.
struct Bases {
  molecule_rec* mol = nullptr;
  basis_rec* orbital = nullptr;
  basis_rec* fit = nullptr;
  Bases(const char* molecule, const char* basis, const char* fit_basis) {
    mol = mol_load(1, molecule);
    orbital = bas_load(1, basis, mol);
    fit = bas_load(1, fit_basis, mol);
  }
  ~Bases() { mem(mol, 0, -1); }
  Bases(const Bases&) = delete;
  Bases& operator=(const Bases&) = delete;
};

} // namespace

void ri_fit_density_direct(record_name<double> fit_vector_rec, record_name<double> density_rec,
                           record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                           record_name<basis_rec> fit_basis_rec, int c, double threshold, int relativistic) {
  // Loaded on every process, not just the master, because the integral routines below take the
  // bases everywhere.
  const Bases b(molecule_rec, basis_rec_name, fit_basis_rec);
  const i64 np = i64{b.orbital->nf} * (b.orbital->nf + 1) / 2, M = b.fit->nf;
  // The c densities lie back to back in packed form, and so do the c fit vectors. With 3 orbital
  // functions, 10 fit functions and c = 2, np = 6, D has 12 doubles and d has 20. Both stay empty
  // off the master.
  std::vector<double> D(run_state.master ? static_cast<std::size_t>(np * c) : 0),
      d(run_state.master ? static_cast<std::size_t>(M * c) : 0);
  if (run_state.master && !D.empty()) rec_read(density_rec, 0, D.data(), 8 * np * c);
  // The 0.0 in the non-relativistic call is the operator parameter and selects the plain 1/r
  // interaction.
  if (relativistic != 0)
    int2e_coulomb_fit_rhs_rel(D.data(), d.data(), b.orbital, b.fit, c, 1, threshold);
  else
    int2e_coulomb_fit_rhs(D.data(), d.data(), b.orbital, b.fit, c, 0.0, threshold);
  if (run_state.master && !d.empty()) rec_write(fit_vector_rec, 0, d.data(), 8 * M * c);
}

void ri_coulomb_matrix_direct(record_name<double> coulomb_rec, record_name<double> fit_vector_rec,
                              record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                              record_name<basis_rec> fit_basis_rec, int c, double threshold,
                              int relativistic) {
  // Mirror image of ri_fit_density_direct: the fit vectors are the input and the packed matrices
  // the output, with the same sizes and the same rule that the records are touched on the master
  // alone.
  const Bases b(molecule_rec, basis_rec_name, fit_basis_rec);
  const i64 np = i64{b.orbital->nf} * (b.orbital->nf + 1) / 2, M = b.fit->nf;
  std::vector<double> J(run_state.master ? static_cast<std::size_t>(np * c) : 0, 0.0),
      d(run_state.master ? static_cast<std::size_t>(M * c) : 0);
  if (run_state.master && !d.empty()) rec_read(fit_vector_rec, 0, d.data(), 8 * M * c);
  if (relativistic != 0)
    int2e_coulomb_fit_jmat_rel(J.data(), d.data(), b.orbital, b.fit, c, 1, threshold);
  else
    int2e_coulomb_fit_jmat(J.data(), d.data(), b.orbital, b.fit, c, 0.0, threshold);
  if (run_state.master && !J.empty()) rec_write(coulomb_rec, 0, J.data(), 8 * np * c);
}

namespace {

// message takes an int count, so long arrays go out in runs of at most 2^28 doubles. An array of
// 600000000 takes two full runs and one of 63129088. The number of runs follows from the local
// size, so v must have the same length on every process before the call.
void broadcast_doubles(std::vector<double>& v) {
  const i64 n = static_cast<i64>(v.size());
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, 0,
            'b');
}

// Same splitting and the same equal-length rule as broadcast_doubles. The callers here read v
// afterwards on the master alone.
void sum_doubles_onto_master(std::vector<double>& v) {
  const i64 n = static_cast<i64>(v.size());
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, 0,
            '+');
}

// The atom owners and each atom's partner list (ended by -1 when shorter
// than natom), read on the master and broadcast.
struct AtomLists {
  // partners is a natom x natom table with the list of atom h in row h. Both arrays start at -1,
  // so an entry that is not filled counts as no owner or as the end of a list.
  std::vector<int> owner, partners;
  int natom = 0;
  AtomLists(const char* owners_rec, const char* pairs_rec, int n) : natom(n) {
    owner.assign(static_cast<std::size_t>(n), -1);
    partners.assign(static_cast<std::size_t>(n) * n, -1);
    if (run_state.master) {
      rec_read(pairs_rec, 0, partners.data(), 4 * static_cast<i64>(n) * n);
      rec_read(owners_rec, 0, owner.data(), 4 * static_cast<i64>(n));
    }
    message(partners.data(), n * n, MSG_INT, 0, 'b');
    message(owner.data(), n, MSG_INT, 0, 'b');
  }
  // Stops at the first negative entry, so a valid partner behind a -1 would be ignored. With natom
  // = 3 the row 0, 2, -1 gives 2, and a full row gives natom.
  int partner_count(int h) const {
    int k = 0;
    while (k < natom && partners[static_cast<std::size_t>(h) * natom + k] >= 0) ++k;
    return k;
  }
  const int* partners_of(int h) const {
    return partners.data() + static_cast<std::size_t>(h) * natom;
  }
};

// Opens a process's half-transformed record for the row shells of its own
// atoms (owner[h] == rank) and nc columns and writes the layout header; the
// row shells, the offset after the header and the fit-shell list that
// precedes each row shell's blocks come back.
struct Half3Layout {
  // at is a byte offset and the place of the next write. The writers advance it themselves after
  // each list and block, so it must grow by exactly the bytes written. fit_list starts with its
  // count, followed by the shell numbers.
  std::vector<std::int32_t> rows;
  i64 at = 0;
  std::vector<std::int32_t> fit_list;
};

Half3Layout half3_begin(const char* out_rec, const basis_rec* orbital, const basis_rec* fit,
                        const int* owner, int nc) {
  const int M = fit->nf, nS = orbital->nshell, nSf = fit->nshell;
  Half3Layout out;
  std::vector<std::int32_t>& rows = out.rows;
  // L counts the basis functions in the own row shells; it sets the size of the floating-point
  // part of the record.
  i64 L = 0;
  for (int h = 0; h < orbital->natom; ++h)
    if (owner[h] == run_state.rank)
      for (int s = orbital->atom_first_shell[h]; s < orbital->atom_first_shell[h + 1]; ++s) {
        rows.push_back(s);
        L += orbital->shell_first[s + 1] - orbital->shell_first[s];
      }
  // Header length in ints: two shell counts, nS + 1 and nSf + 1 function offsets, the row count
  // and nS row slots. For nS = 3 and nSf = 4 this is 2 + 4 + 5 + 1 + 3 = 15.
  const i64 head = 5 + 2 * i64{nS} + nSf;
  const i64 nrows = static_cast<i64>(rows.size());
  // The full size is reserved up front: the header, one list of 1 + nSf ints per row shell, and M
  // x nc doubles for each own function. A change to what the writers put out must be matched here.
  rec_alloc(out_rec, 4 * (head + nrows * (1 + i64{nSf})) + 8 * L * M * nc);
  std::vector<std::int32_t> h32;
  h32.push_back(nS);
  h32.push_back(nSf);
  h32.insert(h32.end(), orbital->shell_first, orbital->shell_first + nS + 1);
  h32.insert(h32.end(), fit->shell_first, fit->shell_first + nSf + 1);
  h32.push_back(static_cast<std::int32_t>(nrows));
  // Unused row slots are padded with 0, so the header length does not depend on how many shells
  // the process owns. Readers must go by the row count in front of the slots, as 0 is also a valid
  // shell number.
  for (int s = 0; s < nS; ++s) h32.push_back(s < nrows ? rows[s] : 0);
  rec_write(out_rec, 0, h32.data(), 4 * head);
  out.at = 4 * head;
  // Lists all fit shells in order, so the blocks that follow are dense in P.
  out.fit_list.resize(static_cast<std::size_t>(nSf) + 1);
  out.fit_list[0] = nSf;
  for (int f = 0; f < nSf; ++f) out.fit_list[f + 1] = f;
  return out;
}

// The process's half-transformed record: the layout header, then per row
// shell of the own atoms every fit shell listed and one M x b block per
// function, (P|m i) at P + M i.
void half_transform(const char* out_rec, const char* coef_rec, const Bases& b,
                    const AtomLists& lists, double threshold, int c0, int nc) {
  const basis_rec* orbital = b.orbital;
  const basis_rec* fit = b.fit;
  const int N = orbital->nf, M = fit->nf;
  // C holds nc coefficient columns of N values, read from column c0 on; the byte offset skips the
  // c0 columns before them.
  std::vector<double> C(static_cast<std::size_t>(N) * nc);
  if (run_state.master && !C.empty())
    rec_read(coef_rec, 8 * i64{N} * c0, C.data(), 8 * i64{N} * nc);
  broadcast_doubles(C);
  Half3Layout layout = half3_begin(out_rec, orbital, fit, lists.owner.data(), nc);
  i64& at = layout.at;
  const std::vector<std::int32_t>& fit_list = layout.fit_list;
  std::vector<double> W, X(static_cast<std::size_t>(M) * nc);
  // Atoms and their shells are visited in the same ascending order in which half3_begin listed
  // them. The blocks carry no row number, so a different order would attach them to the wrong
  // shells.
  for (int h = 0; h < orbital->natom; ++h) {
    if (lists.owner[h] != run_state.rank) continue;
    const int nfh = orbital->sets[h]->nf, fh = orbital->atom_first[h];
    // Room for the atom's rows, indexed as P + M (n + N (m - fh)). The buffer is reused from atom
    // to atom.
    W.resize(static_cast<std::size_t>(nfh) * N * M);
    int2e_coulomb3c_atom_rows(orbital, fit, h, lists.partners_of(h), lists.partner_count(h),
                              threshold, W.data());
    for (int s = orbital->atom_first_shell[h]; s < orbital->atom_first_shell[h + 1]; ++s) {
      rec_write(out_rec, at, fit_list.data(), 4 * static_cast<i64>(fit_list.size()));
      at += 4 * static_cast<i64>(fit_list.size());
      for (int m = orbital->shell_first[s]; m < orbital->shell_first[s + 1]; ++m) {
        // The row's M x N block (P fastest) times the coefficient columns.
        if (nc > 0 && M > 0)
          mat_mult_blocked(W.data() + i64{m - fh} * N * M, C.data(), X.data(), M, N, nc, 1.0, 0.0,
                           1, 1, 1);
        // Written as a dense M x nc block. The offset moves on by the same size, also when it is 0
        // because there are no columns or no fit functions.
        rec_write(out_rec, at, X.data(), 8 * static_cast<i64>(X.size()));
        at += 8 * static_cast<i64>(X.size());
      }
    }
  }
}

// Y_mi = sum_P sum_n (P|mn) A(P|n i) over the rows n of this process's half
// record of nc columns, summed over processes; the master writes Y (N x nc)
// at column c0 of out_rec.
void back_contract(const char* half_rec, const char* out_rec, const Bases& b,
                   const AtomLists& lists, double threshold, int c0, int nc) {
  const basis_rec* orbital = b.orbital;
  const basis_rec* fit = b.fit;
  const int N = orbital->nf, M = fit->nf;
  std::vector<double> Y(static_cast<std::size_t>(N) * nc, 0.0);
  // The layout comes from the record's own header rather than from the basis records, so the row
  // shells and function offsets used for reading are those that were written.
  ri_sparse3_layout layout(half_rec);
  // Own rows of the record by function: (P, i) at P + M i, dense in P.
  std::vector<double> A(static_cast<std::size_t>(N) * M * nc, 0.0);
  // Marks the functions whose rows were found in the record. This, not the owner list, decides
  // which atoms are recomputed below.
  std::vector<char> present(static_cast<std::size_t>(N), 0);
  i64 at = 4 * layout.header_ints();
  std::vector<std::int32_t> head(static_cast<std::size_t>(layout.nSf) + 1);
  std::vector<double> block;
  for (int row = 0; row < layout.nRows; ++row) {
    rec_read(half_rec, at, head.data(), 4 * static_cast<i64>(head.size()));
    at += 4 * static_cast<i64>(head.size());
    // Each row shell brings its own list of fit shells. The list is set before count_functions,
    // and the function total mB is read after it, since it gives the column length of the blocks
    // that follow.
    layout.tB = head[0];
    std::copy(head.begin() + 1, head.end(), layout.listB.begin());
    layout.tA = 0;
    layout.count_functions();
    const int NB = layout.mB, g = layout.rowShell[row];
    block.resize(static_cast<std::size_t>(NB) * nc);
    // One NB x nc block per function of the row shell, read one after another; the offset advances
    // even when the block is empty, which keeps it in step.
    for (int m = layout.offA[g]; m < layout.offA[g + 1]; ++m) {
      if (!block.empty()) rec_read(half_rec, at, block.data(), 8 * static_cast<i64>(block.size()));
      at += 8 * static_cast<i64>(block.size());
      present[m] = 1;
      for (int i = 0; i < nc; ++i) {
        double* x = A.data() + (i64{m} * nc + i) * M;
        // q walks the compressed column while P takes the true fit index. If the listed shells
        // cover the functions 0 and 4 to 6, entries 0 to 3 go to x[0], x[4], x[5] and x[6], and
        // the rest of x stays zero.
        int q = 0;
        for (int t = 0; t < layout.tB; ++t)
          for (int P = layout.offB[layout.listB[t]]; P < layout.offB[layout.listB[t] + 1]; ++P)
            x[P] = block[q++ + i64{NB} * i];
      }
    }
  }
  std::vector<double> W;
  for (int h = 0; h < orbital->natom; ++h) {
    const int nfh = orbital->sets[h]->nf, fh = orbital->atom_first[h];
    // Testing the atom's first function is enough as long as the record holds whole atoms, which
    // is how half3_begin chooses the rows.
    if (nfh == 0 || !present[fh]) continue;
    W.resize(static_cast<std::size_t>(nfh) * N * M);
    int2e_coulomb3c_atom_rows(orbital, fit, h, lists.partners_of(h), lists.partner_count(h),
                              threshold, W.data());
    // The transposed M x N block of row n times the M x nc block of A gives the contribution to
    // all N rows of Y. This relies on (P|mn) = (P|nm). The second 1.0 adds to Y instead of
    // replacing it.
    for (int n = fh; n < fh + nfh; ++n)
      if (nc > 0 && M > 0)
        mat_mult_blocked(W.data() + i64{n - fh} * N * M, A.data() + i64{n} * nc * M, Y.data(), N,
                         M, nc, 1.0, 1.0, -1, 1, 1);
  }
  sum_doubles_onto_master(Y);
  // Writes nc columns at their place in a wider matrix, so calls with different column ranges can
  // fill one record piece by piece.
  if (run_state.master && !Y.empty())
    rec_write(out_rec, 8 * i64{N} * c0, Y.data(), 8 * static_cast<i64>(Y.size()));
}

// Packed symmetric matrix as a full N x N array.
std::vector<double> unpacked(const std::vector<double>& P, int N) {
  std::vector<double> F(static_cast<std::size_t>(N) * N);
  // Each packed element goes to both triangles. For m = 2 and n = 1 it is element 2 * 3 / 2 + 1 =
  // 4, stored at F[2N + 1] and F[N + 2].
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n)
      F[i64{m} * N + n] = F[i64{n} * N + m] = P[i64{m} * (m + 1) / 2 + n];
  return F;
}

// Runs fn(h, rows) for every atom h of this process with its recomputed
// rows (P|mn), m of h, n of its partners: rows[a][n][P]. lower: only the
// partners up to h itself (the lists are increasing), the rows of the other
// partners left zero.
template <class Fn>
void for_own_rows(const Bases& b, const AtomLists& lists, double threshold, Fn fn,
                  bool lower = false, int dual = 0) {
  const basis_rec* orbital = b.orbital;
  // A single buffer serves all atoms, so fn must use or copy the rows before it returns; the next
  // atom overwrites them.
  std::vector<double> W;
  for (int h = 0; h < orbital->natom; ++h) {
    if (lists.owner[h] != run_state.rank) continue;
    const int nfh = orbital->sets[h]->nf;
    if (nfh == 0) continue;
    const int* partners = lists.partners_of(h);
    int count = lists.partner_count(h);
    // Cuts the list from its end, which is right only for ascending partners. For h = 2 and the
    // partners 0, 2, 5 the count drops from 3 to 2.
    if (lower)
      while (count > 0 && partners[count - 1] > h) --count;
    W.resize(static_cast<std::size_t>(nfh) * orbital->nf * b.fit->nf);
    int2e_coulomb3c_atom_rows(orbital, b.fit, h, partners, count, threshold, W.data(), dual);
    fn(h, W.data());
  }
}

} // namespace

void ri_coulomb_matrix_rows(record_name<double> coulomb_rec, record_name<double> fit_vector_rec,
                            record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                            record_name<basis_rec> fit_basis_rec, record_name<int> owners_rec, double threshold,
                            record_name<int> atom_pairs_rec, int dual) {
  const Bases b(molecule_rec, basis_rec_name, fit_basis_rec);
  const AtomLists lists(owners_rec, atom_pairs_rec, b.orbital->natom);
  const int N = b.orbital->nf, M = b.fit->nf;
  std::vector<double> c(static_cast<std::size_t>(M));
  if (run_state.master && M > 0) rec_read(fit_vector_rec, 0, c.data(), 8 * i64{M});
  // Every process needs the whole fit vector, since the contraction runs over all P for each of
  // its rows.
  broadcast_doubles(c);
  // Rows m of the own atoms: J_mn = sum_P (P|mn) c_P. Only n <= m is kept,
  // so only the partner atoms up to m's own are computed.
  std::vector<double> rowsJ(static_cast<std::size_t>(N) * N, 0.0);
  // Each row block is used transposed, N x M, times the vector c, which fills row fh + a of rowsJ
  // in one product. The flag true requests the lower partners alone.
  for_own_rows(
      b, lists, threshold,
      [&](int h, const double* W) {
        const int fh = b.orbital->atom_first[h], nfh = b.orbital->sets[h]->nf;
        for (int a = 0; a < nfh; ++a)
          if (M > 0)
            mat_mult_blocked(W + i64{a} * N * M, c.data(), rowsJ.data() + i64{fh + a} * N, N, M,
                             1, 1.0, 0.0, -1, 1, 1);
      },
      true, dual);
  // Rows of other processes' atoms are still zero here, so the sum over processes assembles the
  // triangle without double counting, given that each atom has one owner. Elements with n > m
  // inside the own atom were computed too but are dropped.
  std::vector<double> J(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0);
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n) J[i64{m} * (m + 1) / 2 + n] = rowsJ[i64{m} * N + n];
  sum_doubles_onto_master(J);
  if (run_state.master && !J.empty())
    rec_write(coulomb_rec, 0, J.data(), 8 * static_cast<i64>(J.size()));
}

namespace {

// The exchange of one orbital set over the rows of the own atoms: Y[i]
// (naux x N, column m) = W (P|m i), summed onto the master, then -K =
// -sum_i Y_i^T Y_i (and -K over the first nsub columns apart).
struct ExchangeRows {
  // Keeps a reference to the set and the bare pointer W, so both must outlive the object. slice is
  // the size of one Y[i], naux x N, and Y holds nc of them in a row on every process.
  const ri_exchange_rows_set& set;
  int N, M, naux;
  const double* W;
  i64 slice;
  std::vector<double> C, Y, X, T;

  // Broadcasts the coefficients, so all processes must construct their objects in the same order
  // and with the same sizes.
  ExchangeRows(const ri_exchange_rows_set& s, int n, int m, const double* w, int na)
      : set(s), N(n), M(m), naux(na), W(w), slice(i64{na} * n) {
    const int nc = set.nc;
    C.resize(static_cast<std::size_t>(N) * nc);
    if (run_state.master && !C.empty())
      rec_read(set.coef_rec, 0, C.data(), 8 * static_cast<i64>(C.size()));
    broadcast_doubles(C);
    Y.assign(static_cast<std::size_t>(slice * nc), 0.0);
    X.resize(static_cast<std::size_t>(M) * nc);
    T.resize(static_cast<std::size_t>(naux) * nc);
  }

  // X_a = (P|a i) side by side for the atom's functions a, then the factor
  // applied to all of them in one product.
  void add_rows(const basis_rec* orbital, int h, const double* rows) {
    const int fh = orbital->atom_first[h], nfh = orbital->sets[h]->nf, nc = set.nc;
    if (M == 0 || nc == 0 || naux == 0 || nfh == 0) return;
    // The nfh functions with nc columns each are treated as one wide matrix, which lets a single
    // product apply W to all of them. X and T grow to the largest atom met and are not shrunk;
    // smaller atoms use the front part.
    const i64 width = i64{nfh} * nc;
    if (static_cast<i64>(X.size()) < width * M) X.resize(static_cast<std::size_t>(width * M));
    if (static_cast<i64>(T.size()) < width * naux) T.resize(static_cast<std::size_t>(width * naux));
    for (int a = 0; a < nfh; ++a)
      mat_mult_blocked(rows + i64{a} * N * M, C.data(), X.data() + i64{a} * M * nc, M, N, nc, 1.0,
                       0.0, 1, 1, 1);
    // W is taken transposed: it is stored with the fit index running fastest, M values for each of
    // the naux rows of the factor.
    mat_mult_blocked(W, X.data(), T.data(), naux, M, static_cast<int>(width), 1.0, 0.0, -1, 1, 1);
    // T runs over i within each function a, while Y is ordered by i first. With nc = 2, column 2
    // of T belongs to a = 1, i = 0 and goes to column fh + 1 of slice 0.
    for (int a = 0; a < nfh; ++a)
      for (int i = 0; i < nc; ++i) {
        const double* t = T.data() + (i64{a} * nc + i) * naux;
        std::copy(t, t + naux, Y.begin() + i * slice + i64{fh + a} * naux);
      }
  }

  void finish() {
    // Must follow the last add_rows: Y[i] is complete only when the columns of all atoms are
    // together, and K is quadratic in it, so partial K matrices from the processes could not
    // simply be added.
    sum_doubles_onto_master(Y);
    if (!run_state.master) return;
    const int nc = set.nc, nsub = set.nsub;
    std::vector<double> K(static_cast<std::size_t>(N) * N, 0.0), K2;
    const auto accumulate = [&](std::vector<double>& out, int i0, int i1) {
      for (int i = i0; i < i1; ++i)
        if (naux > 0)
          mat_mult_blocked(Y.data() + i * slice, Y.data() + i * slice, out.data(), N, naux, N, 1.0,
                           1.0, -1, 1, 1);
    };
    // Splitting the columns avoids computing the first nsub twice. With nc = 5 and nsub = 2, K2
    // takes columns 0 and 1, K takes 2 to 4, and adding K2 completes K. This needs 0 <= nsub <=
    // nc. Without a K2 record nsub plays no part.
    if (set.K2_rec) {
      K2.assign(K.size(), 0.0);
      accumulate(K2, 0, nsub);
      accumulate(K, nsub, nc);
      for (std::size_t k = 0; k < K.size(); ++k) K[k] += K2[k];
    } else {
      accumulate(K, 0, nc);
    }
    // The minus sign of the exchange enters here, while the accumulated matrices stay positive.
    // Y^T Y is symmetric, so the lower triangle holds everything.
    const auto write_packed = [&](const char* name, const std::vector<double>& full) {
      std::vector<double> P(static_cast<std::size_t>(N) * (N + 1) / 2);
      for (int m = 0; m < N; ++m)
        for (int n = 0; n <= m; ++n) P[i64{m} * (m + 1) / 2 + n] = -full[i64{m} * N + n];
      rec_write(name, 0, P.data(), 8 * static_cast<i64>(P.size()));
    };
    write_packed(set.K_rec, K);
    if (set.K2_rec) write_packed(set.K2_rec, K2);
  }
};

// The projection gamma_P = sum_mn (P|mn) D_mn over the rows of the own
// atoms, summed onto the master, who writes it.
struct ProjectionRows {
  // F is the density as a full square, because add_rows needs whole columns of it, and gamma
  // collects the process's share over its atoms.
  int N, M;
  std::vector<double> F, gamma;

  ProjectionRows(const char* density_rec, int n, int m) : N(n), M(m) {
    std::vector<double> D(static_cast<std::size_t>(N) * (N + 1) / 2);
    if (run_state.master && !D.empty())
      rec_read(density_rec, 0, D.data(), 8 * static_cast<i64>(D.size()));
    broadcast_doubles(D);
    F = unpacked(D, N);
    gamma.assign(static_cast<std::size_t>(M), 0.0);
  }

  // gamma += (M x N row block of function m) times column m of D.
  void add_rows(const basis_rec* orbital, int h, const double* W) {
    const int fh = orbital->atom_first[h], nfh = orbital->sets[h]->nf;
    // Both triangles of D enter, so no factor 2 is applied to off-diagonal pairs. The rows must
    // therefore come from for_own_rows with lower off; with it on, half of the pairs would be
    // missing.
    for (int a = 0; a < nfh; ++a)
      if (M > 0)
        mat_mult_blocked(W + i64{a} * N * M, F.data() + i64{fh + a} * N, gamma.data(), M, N, 1,
                         1.0, 1.0, 1, 1, 1);
  }

  // The sum is entered by every process, also by one without atoms, whose gamma is still zero.
  void finish(const char* fit_vector_rec) {
    sum_doubles_onto_master(gamma);
    if (run_state.master && M > 0) rec_write(fit_vector_rec, 0, gamma.data(), 8 * i64{M});
  }
};

} // namespace

void ri_exchange_rows(record_name<double> K_rec, record_name<double> K2_rec, record_name<double> coef_rec,
                      record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                      record_name<basis_rec> fit_basis_rec, record_name<int> owners_rec, double threshold,
                      record_name<int> atom_pairs_rec, int nc, int nsub, const double* W, int naux) {
  const Bases b(molecule_rec, basis_rec_name, fit_basis_rec);
  const AtomLists lists(owners_rec, atom_pairs_rec, b.orbital->natom);
  // A named local, since ExchangeRows keeps a reference to it until finish.
  const ri_exchange_rows_set set{K_rec, K2_rec, coef_rec, nc, nsub};
  ExchangeRows x(set, b.orbital->nf, b.fit->nf, W, naux);
  for_own_rows(b, lists, threshold,
               [&](int h, const double* rows) { x.add_rows(b.orbital, h, rows); });
  x.finish();
}

void ri_fit_density_rows(record_name<double> fit_vector_rec, record_name<double> density_rec,
                         record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                         record_name<basis_rec> fit_basis_rec, record_name<int> owners_rec, double threshold,
                         record_name<int> atom_pairs_rec) {
  const Bases b(molecule_rec, basis_rec_name, fit_basis_rec);
  const AtomLists lists(owners_rec, atom_pairs_rec, b.orbital->natom);
  ProjectionRows projection(density_rec, b.orbital->nf, b.fit->nf);
  for_own_rows(b, lists, threshold,
               [&](int h, const double* rows) { projection.add_rows(b.orbital, h, rows); });
  projection.finish(fit_vector_rec);
}

void ri_fit_density_exchange_rows(const ri_density_exchange_rows_args& a) {
  const Bases b(a.molecule, a.basis, a.fit_basis);
  const AtomLists lists(a.owners, a.atom_pairs, b.orbital->natom);
  const int N = b.orbital->nf, M = b.fit->nf;
  // The constructors of the projection and of the sets broadcast data, so this order, like that of
  // the finish calls at the end, has to be the same on all processes.
  ProjectionRows projection(a.density_rec, N, M);
  std::vector<ExchangeRows> sets;
  sets.reserve(a.sets.size());
  // The objects refer to the elements of a.sets, which must stay in place until the last finish.
  for (const ri_exchange_rows_set& s : a.sets) sets.emplace_back(s, N, M, a.W, a.naux);
  // The three-index rows are computed once per atom and shared by the projection and all exchange
  // sets, instead of once for each of them. lower stays false because both contractions need the
  // full partner lists.
  for_own_rows(
      b, lists, a.threshold,
      [&](int h, const double* rows) {
        projection.add_rows(b.orbital, h, rows);
        for (ExchangeRows& x : sets) x.add_rows(b.orbital, h, rows);
      },
      false, a.dual);
  projection.finish(a.fit_vector_rec);
  for (ExchangeRows& x : sets) x.finish();
}

void ri_half3_write_dense(const char* out_rec, const basis_rec* orbital, const basis_rec* fit,
                          const int* owner, const double* X, int nc) {
  const int M = fit->nf;
  Half3Layout layout = half3_begin(out_rec, orbital, fit, owner, nc);
  i64& at = layout.at;
  const std::vector<std::int32_t>& fit_list = layout.fit_list;
  const std::vector<std::int32_t>& rows = layout.rows;
  // Doubles per orbital function: nc columns of M fit values.
  const i64 block = i64{M} * nc;
  for (const std::int32_t s : rows) {
    rec_write(out_rec, at, fit_list.data(), 4 * static_cast<i64>(fit_list.size()));
    at += 4 * static_cast<i64>(fit_list.size());
    // X is indexed by the function number in the whole basis, so the own shells are picked from
    // their global places. Functions of one shell are adjacent there, and one write covers them
    // all.
    const i64 f0 = orbital->shell_first[s], f1 = orbital->shell_first[s + 1];
    if (block > 0) rec_write(out_rec, at, X + f0 * block, 8 * (f1 - f0) * block);
    at += 8 * (f1 - f0) * block;
  }
}

void ri_half3_write_columns(const char* out_rec, const basis_rec* orbital, const basis_rec* fit,
                            const int* owner, const double* const* columns, int nc) {
  const int M = fit->nf;
  Half3Layout layout = half3_begin(out_rec, orbital, fit, owner, nc);
  i64& at = layout.at;
  const std::vector<std::int32_t>& fit_list = layout.fit_list;
  const i64 block = i64{M} * nc;
  std::vector<double> buffer;
  // Counts the own functions already written. columns[i] holds the own functions without gaps,
  // unlike the globally indexed X of ri_half3_write_dense. With own shells of 1 and 3 functions,
  // the second one reads the local columns 1 to 3, wherever it stands in the basis.
  i64 l = 0;
  for (const std::int32_t s : layout.rows) {
    rec_write(out_rec, at, fit_list.data(), 4 * static_cast<i64>(fit_list.size()));
    at += 4 * static_cast<i64>(fit_list.size());
    const i64 n = orbital->shell_first[s + 1] - orbital->shell_first[s];
    buffer.resize(static_cast<std::size_t>(n * block));
    // Regroups from one array per column i to one M x nc block per function, the order that
    // back_contract reads.
    for (i64 f = 0; f < n; ++f)
      for (int i = 0; i < nc; ++i)
        std::copy(columns[i] + (l + f) * M, columns[i] + (l + f + 1) * M,
                  buffer.data() + f * block + i64{M} * i);
    if (block > 0) rec_write(out_rec, at, buffer.data(), 8 * n * block);
    at += 8 * n * block;
    l += n;
  }
}

void ri_half_transform_direct(record_name<mixed_layout> record_a, record_name<double> record_b,
                              record_name<molecule_rec> molecule_rec, record_name<basis_rec> basis_rec_name,
                              record_name<basis_rec> fit_basis_rec, record_name<int> owners_rec,
                              double threshold, record_name<int> atom_pairs_rec, int a, int b,
                              int variant, int) {
  const Bases bases(molecule_rec, basis_rec_name, fit_basis_rec);
  const AtomLists lists(owners_rec, atom_pairs_rec, bases.orbital->natom);
  // The records change roles with the direction. Forward, record_b supplies the coefficients and
  // record_a receives the half-transformed integrals; backward, record_a is read and record_b
  // receives Y. In both cases a is the first column in record_b and b the number of columns. The
  // last, unnamed argument is ignored.
  if (variant != 0)
    half_transform(record_a, record_b, bases, lists, threshold, a, b);
  else
    back_contract(record_a, record_b, bases, lists, threshold, a, b);
}

} // namespace talvero
