// Local three-index records: block-sparse (fit function | basis or orbital
// index) quantities held as a layout record (int32 tables and lists) and a
// value record (dense blocks, fit index fastest, column-major), each
// process with its own share in its own scratch store.
//
// Segments: the basis functions are grouped into nA AO segments (offA), the
// fit functions into nB fit segments (offB); orbitals are segments of one.
// A list is an ascending run of segment numbers in a slot as wide as the
// number of segments of its kind; entries past its count are not read.
//
// Row layout (`lri_row_layout_rec`): nocc, nA, nB, nRows, offA[nA+1],
// offB[nB+1], rowSeg[nA], tO[nRows], tB[nRows], listO[nRows x nocc],
// listB[nRows x nB]. Values: per row, per function of its segment, the
// block (fit functions of listB) x (listO orbitals).
// Orbital layout (`lri_orbital_layout_rec`): nocc, nA, nB, offA, offB,
// blockOff[nocc+1], tA[nocc], tB[nocc], listA[nocc x nA], listB[nocc x nB].
// Values: per orbital at blockOff (doubles), (fit of listB) x (AO of listA).
// Owned layout (`lri_owned_layout_rec`): nocc, nOwned, nA, nB, offA, offB,
// blockOff[nOwned+1], owned[nOwned], tA, tB, listA[nOwned x nA],
// listB[nOwned x nB]; created with room for nOwned = nocc.
// Target layout (`lri_target_layout_rec`): nocc, nOwned, nt, nB, offB,
// blockOff[nOwned+1], owned[nOwned], tT[nOwned], tB[nOwned],
// listT[nOwned x nt], listB[nOwned x nB]. Values: per owned orbital,
// (fit of listB) x (listed target columns).
#pragma once
#include "runtime/record_name.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// Ascending union of two ascending lists into out (room for na + nb);
// returns its length.
int lri_sorted_list_union(const int* a, int na, const int* b, int nb, int* out);

// Owners of nocc orbitals over P processes from the size table S (entry
// (o, p) at o + nocc p): cyclic start, then pairwise exchanges that raise
// the data already on each owner (at most 32 sweeps). Serial.
void lri_balance_owners(const int* S, int* w, int nocc, int P);

// In-memory forms of the layouts (read and written whole).
struct lri_row_layout {
  int nocc = 0, nA = 0, nB = 0, nRows = 0;
  std::vector<int> offA, offB, rowSeg, tO, tB, listO, listB;
};
struct lri_orbital_layout {
  int nocc = 0, nA = 0, nB = 0;
  std::vector<int> offA, offB, tA, tB, listA, listB;
  std::vector<std::int64_t> blockOff; // stored as int32 (doubles)
};
struct lri_owned_layout {
  int nocc = 0, nOwned = 0, nA = 0, nB = 0;
  std::vector<int> offA, offB, owned, tA, tB, listA, listB;
  std::vector<std::int64_t> blockOff;
};
struct lri_target_layout {
  int nocc = 0, nOwned = 0, nt = 0, nB = 0;
  std::vector<int> offB, owned, tT, tB, listT, listB;
  std::vector<std::int64_t> blockOff;
};

// Grouped target layout: nocc, nOwned, nt, nB, offT[nt+1], offB[nB+1],
// then the tables of the target layout, listT holding target groups.
struct lri_grouped_target_layout : lri_target_layout {
  std::vector<int> offT;
};

lri_row_layout lri_read_row_layout(const char* name);
lri_grouped_target_layout lri_read_grouped_target_layout(const char* name);
lri_orbital_layout lri_read_orbital_layout(const char* name);
lri_owned_layout lri_read_owned_layout(const char* name);
lri_target_layout lri_read_target_layout(const char* name);

// Collective "RmnnCno": (m|n' n) of the integral layout (`ri_sparse3_rec`)
// with C(n', o), the k columns of the N-row coefficient record from column
// c0 (read by the master), to the row form (m|o n). Column o is kept for an
// AO segment when max |C(n, o)| over its functions is not below threshold.
void lri_transform_rmnn_cno(record_name<double> out_values, record_name<int> out_layout,
                            record_name<double> in_values, record_name<mixed_layout> in_layout, record_name<double> coef,
                            int c0, double threshold, int k);

// Collective: the pair-fit coefficients (`lri_pair_fit_rec`: layout and
// values as in local_exchange_blocks.hpp) with C(n', o), k columns from c0,
// to the row form (m|o n); row i is the own atom i, its partner atoms serve
// as its AO list and as its fit list (offB = the fit offsets of the atoms).
// Screening of the columns per atom as "RmnnCno".
void lri_transform_pair_fit_cno(record_name<double> out_values, record_name<int> out_layout,
                                record_name<double> in_values, record_name<int> in_layout, record_name<double> coef,
                                int c0, double threshold, int k);

// Serial: out := the packed sub-matrix of the packed matrix over the
// functions of the nblocks ascending blocks (block b: off[b] .. off[b+1]-1),
// in compact numbering.
void lri_packed_submatrix_by_shells(const double* packed, double* out, const int* off,
                                    const int* blocks, int nblocks);

// Serial: for every destination row number that also stands in the source
// row list, the indices covered by both rows' segment lists (two partitions
// doff, soff of one index range) are copied from source to destination;
// other entries are left as they are. A row holds the functions of its
// listed segments one after the other; rows are dst_stride (src_stride)
// apart. Both row lists and both segment lists are ascending.
void lri_copy_matched_rows(double* dst, const double* src, const int* doff, const int* soff,
                           const int* dseg, const int* sseg, const int* drows, const int* srows,
                           int nds, int nss, int ndr, int nsr, long long dst_stride,
                           long long src_stride);

// "Rmon_sort" kernel: the block of function c (counted within the row's
// segment) of row r of R, (fit functions of the row's fit list) x (its tO
// listed orbitals), goes column by column into the blocks of its listed
// orbitals o0 <= o < o1, held in chunk from O.blockOff[o0] on: the column
// lands at the position of this function among the orbital's AO
// functions, each fit segment at its place in the orbital's fit list.
// Stops the run when the row's segment or one of its fit segments is
// missing from an orbital's lists.
void lri_scatter_row_block_to_orbitals(double* chunk, const double* block, const lri_row_layout& R,
                                       int r, int c, const lri_orbital_layout& O, int o0, int o1);

// "Pmon_sort" kernel: the block of orbital o (O's layout) goes into the
// blocks of the rows r0 <= r < r1 held in chunk (row r from rowOff[r] -
// rowOff[r0] on, rowOff in doubles) whose orbital list holds o and whose
// segment stands in o's AO list: for every function of the row's segment,
// the fit segments common to both fit lists land in o's column of that
// function's block. Other entries are left as they are.
void lri_scatter_orbital_block_to_rows(double* chunk, const double* block,
                                       const lri_orbital_layout& O, int o, const lri_row_layout& R,
                                       const std::int64_t* rowOff, int r0, int r1);

// Collective "Rmon_sort": the row form to the orbital form, on each process
// for its own rows. The orbital blocks are built in groups that fit into
// the memory left on the memory stack (less one input block); the run
// stops when a single orbital block does not fit.
void lri_sort_rmon(const char* out_values, const char* out_layout, const char* in_values,
                   const char* in_layout);

// Collective "Rmno_sort": every orbital gets one owning process (balanced
// by lri_balance_owners over the block sizes), which receives and unites
// the blocks of all processes into one block over the united lists. With
// owners_from (an owned layout of the same orbitals) the orbitals keep the
// owners of that layout, so that two chains pair up block by block.
void lri_sort_rmno(record_name<double> out_values, record_name<int> out_layout, record_name<double> in_values,
                   record_name<int> in_layout, record_name<int> owners_from = no_record);

// Collective "Pmno_sort", the reverse of "Rmno_sort": every process's part
// of the owned blocks returns to it and overwrites its orbital value record
// (whose layout "Rmno_sort" read).
void lri_sort_pmno(const char* in_values, const char* in_layout, const char* out_values,
                   const char* out_layout);

// Collective "Pmon_sort", the reverse of "Rmon_sort": the row value record
// (layout unchanged) is overwritten from the orbital blocks, built in
// groups of rows as "Rmon_sort" builds its orbital blocks.
void lri_sort_pmon(const char* in_values, const char* in_layout, const char* out_values,
                   const char* out_layout);

// Collective "RmnoCnv": the owned (m|n o) with C(n, v), k columns from c0,
// to the target form (m|v o); the target list of an orbital is the union
// of the columns kept (max |C| >= threshold) for its AO segments.
void lri_transform_rmno_cnv(record_name<double> out_values, record_name<int> out_layout,
                            record_name<double> in_values, record_name<int> in_layout, record_name<double> coef,
                            int c0, double threshold, int k);

// Collective "RmnoCnn": the owned (m|n o) with the whole N x N coefficient
// record and nt target groups (offsets from the int record `groups`,
// nt + 1 values) to the grouped target form; group g is kept for AO
// segment s when the sum of C(n, t)^2 over n of s and t of g is not below
// threshold^2, an orbital's groups are the union over its AO segments, and
// coefficients of groups not kept for a segment count as zero. Prints the
// patterns "Kn:", "Kc:" and "Kv:".
void lri_transform_rmno_cnn(record_name<double> out_values, record_name<int> out_layout,
                            record_name<double> in_values, record_name<int> in_layout, record_name<double> coef,
                            record_name<int> groups, double threshold, int nt);

// Collective, backward "RmnoCnn": P(m|n o) = sum_t P(m|t o) C(n, t) over
// the listed groups with the same screening, overwriting the owned value
// record (the exact transpose of lri_transform_rmno_cnn).
void lri_back_transform_pmvo_cnn(record_name<double> in_values, record_name<int> in_layout,
                                 record_name<double> out_values, record_name<int> out_layout, record_name<double> coef,
                                 double threshold);

// Collective grouped contraction: Y(n, t) = sum over the owned orbitals of
// all processes of sum_m R(m|n o) P(m|t o), N x N, written by the master at
// the start of the result record and printed under "Ynv:".
void lri_contract_rmno_ynv_groups(record_name<double> p_values, record_name<int> p_layout,
                                  record_name<double> r_values, record_name<int> r_layout, record_name<double> result);

// Collective "PmvoCnv", backward: P(m|n o) = sum_t P(m|t o) C(n, c0 + t)
// over each owned orbital's target list, overwriting the owned value
// record (in its layout) at the functions of the orbital's AO segments.
void lri_back_transform_pmvo_cnv(record_name<double> in_values, record_name<int> in_layout,
                                 record_name<double> out_values, record_name<int> out_layout, record_name<double> coef,
                                 int c0);

// Collective "RmnoYnv": Y(n, t) = sum over the owned orbitals of all
// processes of sum_m R(m|n o) P(m|t o), N x k (k the target count), summed
// onto the master, which writes it at column c0 of the result record; with
// add != 0 the stored columns are added to (everywhere, not only where this
// contraction reaches).
void lri_contract_rmno_ynv(record_name<double> p_values, record_name<int> p_layout, record_name<double> r_values,
                           record_name<int> r_layout, record_name<double> result, int c0, int add);

// Collective "PmonCno", backward: P(m|n' n) = sum_o P(m|o n) C(n', c0 + o)
// over each row's orbital list, at the row's partner functions n',
// overwriting the integral-layout value record.
void lri_back_transform_pmon_cno(record_name<double> in_values, record_name<int> in_layout,
                                 record_name<double> out_values, record_name<mixed_layout> out_layout, record_name<double> coef,
                                 int c0);

// Collective "RmnnCno" contraction: Y(n', o) = sum over rows, row functions
// n and fit functions m of R(m|n' n) P(m|o n), N x nocc (nocc from the row
// layout), summed onto the master, which writes it at column c0 of the
// result record.
void lri_contract_rmnn_yno(record_name<double> p_values, record_name<int> p_layout, record_name<double> r_values,
                           record_name<mixed_layout> r_layout, record_name<double> result, int c0);

// Serial: out(s, j) (nA x k, column-major) = sum over the functions n of
// AO segment s of |C(n, j)|, C column-major with N = off[nA] rows.
void lri_segment_abs_sums(double* out, const double* C, const int* off, int nA, int k);

// Collective sparsity estimate: the master reads nA and the AO segment
// offsets of the integral layout, the packed nA x nA segment-pair estimates
// QNN of `estimates` and the first k columns of the coefficient record, and
// writes Q = QNN Cno (nA x k, Cno from lri_segment_abs_sums) at the start
// of `out` (created when missing); it prints the patterns of QNN, Cno and Q
// under "Qnn:", "Cno:" and "Qno:" (threshold 1e-6).
void lri_estimate_qno(const char* out, const char* estimates, const char* coef,
                      const char* int_layout, int k);

} // namespace talvero
