// First-order change of the four-centre integrals with a uniform magnetic
// field for basis functions with London phase factors, stored per process
// in the layout of the stored integral record (eri_record.hpp) with six
// value groups per shell quartet.
//
// With Q_k(xy) = [(R_x - R_y) x r]_k chi_x chi_y (R_x, R_y the centres of
// the two functions, r the electron position about the coordinate origin),
// a stored block (a b | c d) of n = nf(a) nf(b) nf(c) nf(d) values holds six
// groups of n values, each in the value order of the plain record:
//   groups 0, 1, 2: (ab | Q_x(cd)), (ab | Q_y(cd)), (ab | Q_z(cd));
//   groups 3, 4, 5: (Q_x(ab) | cd), (Q_y(ab) | cd), (Q_z(ab) | cd);
// all times the block weight of the plain record. Each quartet is stored
// once: b <= a and d <= c; the bra atom pair is the higher one and, within
// one atom pair, pair (c, d) is not above pair (a, b).
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

#include <cstdint>

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// Collective. Writes this process's record `name`; estimate_name (or null)
// receives the shell-pair estimates on the master. The count arrays (P + 1
// entries each) hold on return, on the master, the blocks and values (6n
// per block) written per process and in entry P their totals. Quartets whose
// largest of the 6n values is not above thr are dropped. Timer "Magnetic
// Two-Electron Integrals".
void int2e_eri_store_magnetic(const char* name, const char* estimate_name, const basis_rec* basis,
                              std::int64_t* integral_counts, std::int64_t* block_counts,
                              double thr);

// Primitive-pair records with four sets per function pair (the product,
// then ((R2 - R1) x r)_x,y,z times the product, R1 and R2 the record's first
// and second centre). Record 1 is the ket pair (c, d), record 2 the bra pair
// (a, b). Returns 1 (out untouched) when thr >= |sqrt(rho) pf|; otherwise
// out receives six blocks of m1 m2 values [bra pair][ket pair]: blocks 0 to
// 2 (set 0 of record 2 | set k of record 1), blocks 3 to 5 (set k of record
// 2 | set 0 of record 1), k = 1, 2, 3. work: magnetic_kernel_work doubles.
// one_centre: bit 1 when the ket pair, bit 2 when the bra pair lies on one
// centre (its magnetic sets vanish and its blocks are set to 0 unevaluated).
int int2e_eri_prim_kernel_magnetic(double* out, const prim_pair_rec* r1, const prim_pair_rec* r2,
                                   int m1, int m2, double thr, double* work, int one_centre = 0);
std::int64_t magnetic_kernel_work(int m1, int m2, int L1, int L2);

// Contracted quartets of the shells of L = la on atom i, lb on j, lc on k,
// ld on l from the by-L lists list1 (first atom l, second k; N1 records) and
// list2 (first atom j, second i; N2 records) without contraction
// coefficients. out (zeroed first): n_i n_j n_k n_l 6f doubles, f =
// (2la+1)(2lb+1)(2lc+1)(2ld+1), shell of i slowest, then j, k, l; each
// quartet's 6f values are the six groups of the stored record. Coefficients:
// the first matrix of each shell set. one_centre as for the kernel.
void int2e_eri_block_contract_magnetic(double* out, const prim_pair_rec* list1,
                                       const prim_pair_rec* list2, const shell_set_rec* set_l,
                                       const shell_set_rec* set_k, double thr,
                                       const shell_set_rec* set_j, const shell_set_rec* set_i,
                                       int N1, int N2, int ld, int lc, int lb, int la,
                                       int one_centre = 0);

} // namespace talvero
