// The spin-blocked integral transformation: Fock blocks and orbital energies
// of each spin, and the half-transformed and MO two-electron records from
// the stored AO integrals. Every four-index record is dealt over its last
// index. Same-spin MO records ("aa", "bb") hold antisymmetrised integrals
// <pq||rs> = <pq|rs> - <pq|sr>, mixed-spin ones ("ab", "ba") plain <pq|rs> =
// (pr|qs); a name "ci.R" + pqrs + xy reads <p q|r s> with p, r of spin x and
// q, s of spin y. Storage per dealt index, fastest first:
//   Rnnnox (i mu|nu la): packed (nu la), mu      Rnnnvx: the same over a
//   Rnonox (i j|nu la): packed, j                 Rnvnox (a i|nu la): packed, a
//   Rnvnvx (a b|nu la): packed, a (dealt b)
//   Rnooo <mu j|k i>: mu, j, k                    Rnovo <mu j|a i>: mu, a, j
//   Rnvoo <mu a|k i>: mu, a, k                    Rnvvo <mu a|b i>: mu, a, b
//   Rnvvv <mu a|c b>: mu, a, c (dealt b)
//   Roooo <l j|k i>: l, j, k                      Rvooo <a j|k i>: a, j, k
//   Rvvoo <b a|k i>: b, a, k                      Rvovo <b j|a i>: b, a, j
//   Rvvvo <c a|b i>: c, a, b                      Rvvvv <d a|c b>: d, a, c
// (the half-transformed records plain in every spin block). Fock records are
// replicated, column-major: Fnox = F_x C_x(occupied), Fnvx = F_x C_x(virtual),
// Foox, Fvox, Fvvx the MO blocks, eox, evx the diagonals.
#pragma once

namespace talvero {

// The records of one transformation, all created beforehand (record set of
// the family). The names of the vvvv-type classes ((nn|nv), (nn|vv),
// (nv|vv), (vv|vv)) may be null when the class set is not 4.
struct sbcc_transform_records {
  const char* eri; // the process's stored AO integral record
  const char* Fa;  // packed AO Fock matrices
  const char* Fb;
  const char* Ca; // N x N coefficient records
  const char* Cb;
  const char* Fnoa;
  const char* Fnob;
  const char* Fnva;
  const char* Fnvb;
  const char* Fooa;
  const char* Foob;
  const char* Fvoa;
  const char* Fvob;
  const char* Fvva;
  const char* Fvvb;
  const char* eoa;
  const char* eob;
  const char* eva;
  const char* evb;
  const char* Rnnnoa;
  const char* Rnnnob;
  const char* Rnnnva;
  const char* Rnnnvb;
  const char* Rnonoa;
  const char* Rnonob;
  const char* Rnvnoa;
  const char* Rnvnob;
  const char* Rnvnva;
  const char* Rnvnvb;
  const char* Rnoooaa;
  const char* Rnooobb;
  const char* Rnoooab;
  const char* Rnoooba;
  const char* Rnvooaa;
  const char* Rnvoobb;
  const char* Rnvooab;
  const char* Rnovoaa;
  const char* Rnovobb;
  const char* Rnovoab;
  const char* Rnovoba;
  const char* Rnvvoaa;
  const char* Rnvvobb;
  const char* Rnvvoab;
  const char* Rnvvoba;
  const char* Rnvvvaa;
  const char* Rnvvvbb;
  const char* Rnvvvab;
  const char* Rooooaa;
  const char* Roooobb;
  const char* Rooooab;
  const char* Rvoooaa;
  const char* Rvooobb;
  const char* Rvoooab;
  const char* Rvoooba;
  const char* Rvvooaa;
  const char* Rvvoobb;
  const char* Rvvooab;
  const char* Rvovoaa;
  const char* Rvovobb;
  const char* Rvovoab;
  const char* Rvovoba;
  const char* Rvvvoaa;
  const char* Rvvvobb;
  const char* Rvvvoab;
  const char* Rvvvoba;
  const char* Rvvvvaa;
  const char* Rvvvvbb;
  const char* Rvvvvab;
};

// The family's names with the given inputs; class_set 4 also names the
// vvvv-type records, any other value leaves them null.
sbcc_transform_records sbcc_standard_transform_records(const char* eri, const char* Fa,
                                                       const char* Fb, const char* Ca,
                                                       const char* Cb, int class_set);

// Collective. Prints the header, fills the Fock blocks and energies and the
// classes in a fixed order, each under its own timer; class_set 4 makes every
// class, any other value skips the four vvvv-type classes.
void sbcc_integral_transform(const sbcc_transform_records& r, int N, int Nc, int No_a, int No_b,
                             int Nv_a, int Nv_b, int class_set);

// Collective. For each dealt index (count of them) the slice of h blocks
// B_j (N x c, AO index fastest) of in becomes the h blocks X_j = C^T B_j
// (b x c) of out, C the columns first .. first + b - 1 of coef; sign -1
// antisymmetrises each, X_j - X_j^T (b must equal c: otherwise the run stops
// with a message).
void sbcc_transform_block_first_index(const char* out, const char* in, const char* coef, int N,
                                      int first, int b, int c, int h, int count, int sign);

// Collective. For each dealt index, each of the h blocks of inout (g x b
// values, b fastest) loses C^T In_j, In_j the N x b blocks of in and C the
// columns first .. first + g - 1 of coef: Out_j(r, s) -= sum_mu C(mu, r)
// In_j(mu, s).
void sbcc_subtract_exchange_blocks(const char* inout, const char* in, const char* coef, int N,
                                   int first, int b, int g, int h, int count);

} // namespace talvero
