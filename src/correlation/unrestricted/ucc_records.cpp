/*
 * Holds the name table of the unrestricted record family and derives block extents, element counts
 * and byte totals from the orbital counts. Creation, release and size totals walk the same table,
 * and a null density name makes all three skip that block. The record store works as a stack, so
 * the release loops run backwards through the order of creation, and a change to one order must be
 * mirrored in the other. The table is built once, on first use, and shared by all callers.
 */
#include "correlation/unrestricted/ucc_records.hpp"

#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

ucc_record_set make_records() {
  using namespace rec;
  ucc_record_set r;
  // Rows follow ucc_pair, columns run alpha, beta; the loops below cast plain integers to the enum
  // and rely on this.
  r.F = {{{ci_Fooa, ci_Foob}, {ci_Fvoa, ci_Fvob}, {ci_Fvva, ci_Fvvb}}};
  // Columns follow ucc_spin, that is aa, ba, bb, ab, which differs from the orders used for
  // creating and freeing.
  r.R = {{{ci_Rooooaa, ci_Rooooba, ci_Roooobb, ci_Rooooab},
          {ci_Rvoooaa, ci_Rvoooba, ci_Rvooobb, ci_Rvoooab},
          {ci_Rvvooaa, ci_Rvvooba, ci_Rvvoobb, ci_Rvvooab},
          {ci_Rvovoaa, ci_Rvovoba, ci_Rvovobb, ci_Rvovoab},
          {ci_Rvvvoaa, ci_Rvvvoba, ci_Rvvvobb, ci_Rvvvoab},
          {ci_Rvvvvaa, ci_Rvvvvba, ci_Rvvvvbb, ci_Rvvvvab}}};
  r.T1 = {ci_Tvoa, ci_Tvob};
  // Order aa, bb, ab: the mixed block is at index 2, whereas ucc_spin::ab is 3, so ucc_spin must
  // not index T2.
  r.T2 = {ci_Tvvooaa, ci_Tvvoobb, ci_Tvvooab};
  r.D = {{{ci_Dooa, ci_Doob}, {ci_Dvoa, ci_Dvob}, {ci_Dvva, ci_Dvvb}}};
  // Exchanging the two electrons maps oooo, vvoo and vvvv onto themselves, so there ba would
  // repeat ab. It turns vooo into ovoo, vovo into ovov and vvvo into vvov, so those classes need
  // both blocks.
  const record_name<double> none{};
  r.P = {{{ci_Pooooaa, none, ci_Poooobb, ci_Pooooab},
          {ci_Pvoooaa, ci_Pvoooba, ci_Pvooobb, ci_Pvoooab},
          {ci_Pvvooaa, none, ci_Pvvoobb, ci_Pvvooab},
          {ci_Pvovoaa, ci_Pvovoba, ci_Pvovobb, ci_Pvovoab},
          {ci_Pvvvoaa, ci_Pvvvoba, ci_Pvvvobb, ci_Pvvvoab},
          {ci_Pvvvvaa, none, ci_Pvvvvbb, ci_Pvvvvab}}};
  return r;
}

// Occupied or virtual count of one spin (0 alpha, 1 beta).
int extent_records(const ucc_dims& d, bool virt, int spin) {
  if (virt) return spin == 0 ? d.va : d.vb;
  return spin == 0 ? d.oa : d.ob;
}

// Index kinds of the four positions of a class (true: virtual).
std::array<bool, 4> kinds_records(ucc_class c) {
  switch (c) {
  case ucc_class::oooo: return {false, false, false, false};
  case ucc_class::vooo: return {true, false, false, false};
  case ucc_class::vvoo: return {true, true, false, false};
  case ucc_class::vovo: return {true, false, true, false};
  case ucc_class::vvvo: return {true, true, true, false};
  case ucc_class::vvvv: return {true, true, true, true};
  }
  return {};
}

// Spins of electron 1 and electron 2.
std::array<int, 2> electrons_records(ucc_spin s) {
  switch (s) {
  case ucc_spin::aa: return {0, 0};
  case ucc_spin::ba: return {1, 0};
  case ucc_spin::bb: return {1, 1};
  case ucc_spin::ab: return {0, 1};
  }
  return {};
}

} // namespace

const ucc_record_set& ucc_records() {
  static const ucc_record_set r = make_records();
  return r;
}

std::int64_t ucc_pair_elements(const ucc_dims& d, ucc_pair k, int spin) {
  // The vo class is virtual first, occupied second: 5 virtuals and 3 occupied orbitals give 9, 15
  // and 25 elements for oo, vo and vv.
  const bool first_virtual = k != ucc_pair::oo, second_virtual = k == ucc_pair::vv;
  return std::int64_t(extent_records(d, first_virtual, spin)) * extent_records(d, second_virtual, spin);
}

std::array<int, 4> ucc_block_extents(const ucc_dims& d, ucc_class c, ucc_spin s) {
  const std::array<bool, 4> v = kinds_records(c);
  const std::array<int, 2> e = electrons_records(s);
  // Positions 1 and 3 take the spin of electron 1, positions 2 and 4 that of electron 2. With oa =
  // 3, ob = 2, va = 5, vb = 6, vvvo gives {5, 6, 5, 2} for ab and {6, 5, 6, 3} for ba.
  return {extent_records(d, v[0], e[0]), extent_records(d, v[1], e[1]), extent_records(d, v[2], e[0]),
          extent_records(d, v[3], e[1])};
}

std::int64_t ucc_block_elements(const ucc_dims& d, ucc_class c, ucc_spin s) {
  const std::array<int, 4> x = ucc_block_extents(d, c, s);
  // The first factor is widened so that the product cannot wrap at 32 bits; 400 orbitals in each
  // position already give 25,600,000,000 elements.
  return std::int64_t(x[0]) * x[1] * x[2] * x[3];
}

std::int64_t ucc_integral_record_bytes(const ucc_dims& d) {
  std::int64_t n = 0;
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) n += ucc_pair_elements(d, ucc_pair(k), s);
  for (int c = 0; c < kUccClasses; ++c)
    for (int s = 0; s < kUccSpins; ++s) n += ucc_block_elements(d, ucc_class(c), ucc_spin(s));
  return 8 * n;
}

// Counts 3 doubles, 6 one-particle and 21 two-particle blocks. The null test has to match the one
// in ucc_create_method_records, or the total no longer equals what is allocated.
std::int64_t ucc_method_record_bytes(const ucc_dims& d) {
  const ucc_record_set& r = ucc_records();
  std::int64_t n = ucc_block_elements(d, ucc_class::vvoo, ucc_spin::aa) +
                   ucc_block_elements(d, ucc_class::vvoo, ucc_spin::bb) +
                   ucc_block_elements(d, ucc_class::vvoo, ucc_spin::ab);
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) n += ucc_pair_elements(d, ucc_pair(k), s);
  for (int c = 0; c < kUccClasses; ++c)
    for (int s = 0; s < kUccSpins; ++s)
      if (r.P[c][s].text) n += ucc_block_elements(d, ucc_class(c), ucc_spin(s));
  return 8 * n;
}

void ucc_create_method_records(const ucc_dims& d) {
  const ucc_record_set& r = ucc_records();
  const ucc_class vvoo = ucc_class::vvoo;
  rec_alloc(r.T2[0], 8 * ucc_block_elements(d, vvoo, ucc_spin::aa));
  rec_alloc(r.T2[1], 8 * ucc_block_elements(d, vvoo, ucc_spin::bb));
  rec_alloc(r.T2[2], 8 * ucc_block_elements(d, vvoo, ucc_spin::ab));
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) rec_alloc(r.D[k][s], 8 * ucc_pair_elements(d, ucc_pair(k), s));
  // Density blocks class by class, spins in the order aa, bb, ab, ba.
  constexpr ucc_spin order[] = {ucc_spin::aa, ucc_spin::bb, ucc_spin::ab, ucc_spin::ba};
  // The spin order here is not the enum order, so the name is looked up through int(s), not by
  // loop position.
  for (int c = 0; c < kUccClasses; ++c)
    for (ucc_spin s : order)
      if (const char* name = r.P[c][int(s)].text)
        rec_alloc(name, 8 * ucc_block_elements(d, ucc_class(c), s));
}

void ucc_free_method_records() {
  const ucc_record_set& r = ucc_records();
  constexpr ucc_spin order[] = {ucc_spin::ba, ucc_spin::ab, ucc_spin::bb, ucc_spin::aa};
  // Exact reverse of creation: last class first, ba before aa, then D, then T2.
  for (int c = kUccClasses - 1; c >= 0; --c)
    for (ucc_spin s : order)
      if (const char* name = r.P[c][int(s)].text) rec_free(name);
  for (int k = 2; k >= 0; --k)
    for (int s = 1; s >= 0; --s) rec_free(r.D[k][s]);
  for (int k = 2; k >= 0; --k) rec_free(r.T2[k]);
}

void ucc_free_integral_records() {
  const ucc_record_set& r = ucc_records();
  // Created per class in the spin order aa, ba, ab, bb.
  constexpr ucc_spin order[] = {ucc_spin::bb, ucc_spin::ab, ucc_spin::ba, ucc_spin::aa};
  // Integral blocks go before the Fock blocks, and their spin order differs from that of the
  // densities, so the two release loops cannot share one order array.
  for (int c = kUccClasses - 1; c >= 0; --c)
    for (ucc_spin s : order) rec_free(r.R[c][int(s)]);
  for (int k = 2; k >= 0; --k)
    for (int s = 1; s >= 0; --s) rec_free(r.F[k][s]);
}

} // namespace talvero
