// Coulomb and exchange contractions of one shell quartet of integrals with
// matrices held in the block-pair layout.
//
// Integral block: (ab|cd) over na, nb, nc, nd functions, element (i, j, k, l)
// at i + na (j + nb (k + nc l)); every integral contributes once in each
// orientation listed, so a block standing for all permutations of a unique
// quartet comes weighted (1/2 for equal shells of a pair, 1/2 for equal
// pairs).
//
// Pair blocks: one pointer per pair block; block (x, y) holds element
// (i, j) at i + nx j, each element m consecutive doubles (its slots).
// Transposed blocks (ba, ca, ...) get their own pointers. The kernels take
// them as one jk_pair_blocks record: the input blocks in `in`, the output
// blocks in `out`.
//
// For an integral v of functions i, j, k, l of a, b, c, d:
//   Coulomb:    out ab(i,j) += v in cd(k,l);  out cd(k,l) += v in ab(i,j)
//   exchange:   out ac(i,k) += v in bd(j,l);  out bc(j,k) += v in ad(i,l)
//               out ad(i,l) += v in bc(j,k);  out bd(j,l) += v in ac(i,k)
//   transposed: out ca(k,i) += v in db(l,j);  out cb(k,j) += v in da(l,i)
//               out da(l,i) += v in cb(k,j);  out db(l,j) += v in ca(k,i)
// each with the kernel's factor. Outputs are added to, never cleared; output
// pointers may coincide (equal shells), inputs must not overlap outputs.
// A non-positive size leaves every output untouched.
#pragma once

#include <cstdint>

namespace talvero {

// One pointer per pair block and orientation. The members run in the order
// of the lists below, so each list can be written with designated
// initializers.
template <class T>
struct jk_block_list {
  T* ab = nullptr;
  T* ba = nullptr;
  T* cd = nullptr;
  T* dc = nullptr;
  T* ac = nullptr;
  T* ca = nullptr;
  T* bc = nullptr;
  T* cb = nullptr;
  T* ad = nullptr;
  T* da = nullptr;
  T* bd = nullptr;
  T* db = nullptr;
};

// Input and output pair blocks of one quartet. A kernel reads only the
// blocks of its list, in and out alike; the others may stay null.
struct jk_pair_blocks {
  jk_block_list<const double> in;
  jk_block_list<double> out;
};

// Lists: L6 = ab, cd, ac, bc, ad, bd; L4 = ac, bc, ad, bd; L2 = ab, cd;
// L8 = ac, ca, bc, cb, ad, da, bd, db; L10 = ab, cd, then L8;
// L12 = ab, ba, cd, dc, then L8.

// 1 / 1 slot (L6): Coulomb +1, exchange -1 into whatever outputs are passed.
void irec_jk_block(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd);

// 1 / 1 slot (L6): Coulomb fJ, exchange fK (the quartet's weights folded in).
void irec_jk_block_scaled(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                          int nd, double fJ, double fK);

// 1 / 2 slots (L6): Coulomb +1 into slot 0 of ab, cd; exchange -1 into
// slot 1.
void int2e_stored_jk_kernel(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                            int nd);

// 2 (alpha, beta) / 3 (J, K alpha, K beta) (L6): slot 0 of ab, cd += v
// (alpha + beta); slots 1 and 2 of the exchange outputs -= v alpha and
// v beta.
void int2e_stored_jk_uhf_kernel(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                                int nd);

// M / M (L6): per slot Coulomb +4, exchange -1.
void irec_jk_block_multi(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                         int M);

// 2M / 2M (L6, M slot pairs s0, s1): both slots of ab, cd += 2 v (s0 + s1)
// of the input; exchange -1 slot by slot.
void irec_jk_block_multi_uhf(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                             int nd, int M);

// M / M: Coulomb +4 only (L2).
void irec_j_block_multi(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                        int M);

// 1 / 1: exchange -1 only (L4).
void irec_k_block(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd);

// 2 / 2: exchange -1 slot by slot (L4).
void irec_k_block_uhf(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd);

// M / M: exchange -1 on M-vectors (L4).
void irec_k_block_multi(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                        int M);

// M / M: exchange and transposed exchange -1 (L8).
void irec_k_block_nonsym(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                         int M);

// M / M: exchange and transposed exchange +1 (L8); integrals with
// |v| < 1e-10 are skipped.
void irec_k_block_nonsym_add(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                             int nd, int M);

// M / M (L12): ab and ba += 2 v (cd + dc), cd and dc += 2 v (ab + ba);
// exchange and transposed exchange -1.
void irec_jk_block_nonsym(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                          int M);

// 2M / 2M (L12, M slot pairs): both slots of a pair in ab, ba, cd, dc += v
// times (s0 + s1) of both orientations of the partner; exchange and
// transposed exchange -1 slot by slot.
void irec_jk_block_nonsym_uhf(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                              int nd, int M);

// 2N+1 / 2N+1 (L10): slot 0 Coulomb +4 and exchange -1; slots 1..N Coulomb
// +1; slots N+1..2N exchange and transposed exchange +1.
void irec_jk_block_pairs(const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd,
                         int N);

// Six integral components I0..I5 (one block each) / 1 / 3 slots (x, y, z)
// (L4): slot t: ad -= (It + It+3) bc; bc += (It + It+3) ad;
// ac -= (It - It+3) bd; bd += (It - It+3) ac.
void irec_k_block_magnetic(const double* v, const jk_pair_blocks& p, int na, int nb, int nc,
                           int nd);

// Contraction of one stored block used by the stored builds, over matrices
// in the block-pair layout with each block row-major: block (x, y) holds
// element (i, j) (i of x, j of y) at i ny + j. Densities must be symmetric
// (both blocks (x, y) and (y, x) filled); accumulators are not (the caller
// folds both triangles). The block (ab|cd) has na, nb, nc, nd functions with
// d fastest: value (ia, ib, ic, id) at ((ia nb + ib) nc + ic) nd + id; off
// holds the offsets of the pair blocks ab, cd, ac, ad, bc, bd, the same in
// every matrix. For a value v, with P the Coulomb density (A, or A + B when
// B is given):
//   Coulomb:  J(c,d) += fJ v P(a,b);  J(a,b) += fJ v P(c,d)   (J and J2)
//   exchange: K(b,d) += fK v X(a,c);  K(b,c) += fK v X(a,d)
//             K(a,d) += fK v X(b,c);  K(a,c) += fK v X(b,d)
// with (X, K) = (A, KA) and, when B is given, also (B, KB). J2 may be null;
// outputs may coincide with one another (never with A or B).
struct jk_square_args {
  const double* A = nullptr;
  const double* B = nullptr; // second density or null
  double* J = nullptr;
  double* J2 = nullptr; // second Coulomb output or null
  double* KA = nullptr;
  double* KB = nullptr; // exchange of B (used when B is given)
  double fJ = 1.0;
  double fK = -1.0;
};

// Block offsets in off: ab, cd, ac, ad, bc, bd.
enum { JK_AB, JK_CD, JK_AC, JK_AD, JK_BC, JK_BD };

// The block values are read with unaligned loads: v may point into an
// in-memory record at any byte offset.
void irec_jk_square_block(const double* v, int na, int nb, int nc, int nd,
                          const std::int64_t* off, const jk_square_args& s);

// The kernel irec_jk_square_block runs for blocks of na, nb, nc, nd functions
// with (two) or without a second density, chosen once for a run of many such
// blocks (the build selected by irec_jk_square_wide at that time):
// irec_jk_square_run(k, v, off, s) then does what irec_jk_square_block(v, na,
// nb, nc, nd, off, s) does. With unit the kernel takes fJ = 1 and fK = -1
// as known (it adds the Coulomb sums and subtracts the exchange sums, which
// gives the same bits as the products by the factors), for argument sets
// with those factors only (jk_square_unit).
using jk_square_fn = void (*)(const double*, int, int, const std::int64_t*,
                              const jk_square_args&);
struct jk_square_kernel {
  jk_square_fn fn = nullptr; // null: the general loop of irec_jk_square_block
  bool swap = false;         // fn takes the ab and cd blocks in each other's roles
  int na = 0, nb = 0, nc = 0, nd = 0;
};
jk_square_kernel irec_jk_square_resolve(int na, int nb, int nc, int nd, bool two,
                                        bool unit = false);
inline bool jk_square_unit(const jk_square_args& s) {
  return s.fJ == 1.0 && s.fK == -1.0;
}
void irec_jk_square_general(const double* v, int na, int nb, int nc, int nd,
                            const std::int64_t* off, const jk_square_args& s);

inline void irec_jk_square_run(const jk_square_kernel& k, const double* v,
                               const std::int64_t* off, const jk_square_args& s) {
  if (k.swap) {
    // One value per (a, b): (c, a), (c, b), (d, a), (d, b) of a single c and
    // d are the elements of the blocks (a, c), (b, c), (a, d), (b, d).
    const std::int64_t swapped[6] = {off[JK_CD], off[JK_AB], off[JK_AC],
                                     off[JK_BC], off[JK_AD], off[JK_BD]};
    k.fn(v, 1, 1, swapped, s);
  } else if (k.fn) {
    k.fn(v, k.na, k.nb, off, s);
  } else {
    irec_jk_square_general(v, k.na, k.nb, k.nc, k.nd, off, s);
  }
}

// Selects the build of irec_jk_square_block: the 256-bit one (AVX2, the
// default where the processor has it) or the portable one. Both perform the
// same operations in the same order, so the results agree bit for bit.
// Returns whether the 256-bit build is in use; process-wide, not to be
// switched while a contraction runs.
bool irec_jk_square_wide(bool on);

} // namespace talvero
