/*
 * Ties the 22 record names to their sizes and creates or frees the records as a set. Names and
 * sizes meet only by position: the name list, the default set and the size table must all follow
 * the member order of so_record_set. Reordering one alone would give records the wrong length
 * without a compile error.
 */
#include "correlation/spin_orbital/so_records.hpp"

#include "runtime/scratch_store.hpp"

namespace talvero {

std::array<record_name<double>, 22> so_record_list(const so_record_set& r) {
  return {r.Foo,   r.Fvo,   r.Fvv,   r.Roooo, r.Rvooo, r.Rvvoo, r.Rvovo, r.Rvvvo,
          r.Rvvvv, r.Tvo,   r.Tvvoo, r.Zvo,   r.Zvvoo, r.Doo,   r.Dvo,   r.Dvv,
          r.Poooo, r.Pvooo, r.Pvvoo, r.Pvovo, r.Pvvvo, r.Pvvvv};
}

so_record_set so_default_records() {
  return {rec::ci_Foo,   rec::ci_Fvo,   rec::ci_Fvv,   rec::ci_Roooo, rec::ci_Rvooo,
          rec::ci_Rvvoo, rec::ci_Rvovo, rec::ci_Rvvvo, rec::ci_Rvvvv, rec::ci_Tvo,
          rec::ci_Tvvoo, rec::ci_Zvo,   rec::ci_Zvvoo, rec::ci_Doo,   rec::ci_Dvo,
          rec::ci_Dvv,   rec::ci_Poooo, rec::ci_Pvooo, rec::ci_Pvvoo, rec::ci_Pvovo,
          rec::ci_Pvvvo, rec::ci_Pvvvv};
}

void so_record_sizes(so_dims d, std::int64_t s[22]) {
  // vvoo stands twice because the vovo block, next in order, has the same Nv^2 No^2 elements.
  const std::int64_t blocks[9] = {d.oo(),   d.vo(),   d.vv(),   d.oooo(), d.vooo(),
                                  d.vvoo(), d.vvoo(), d.vvvo(), d.vvvv()};
  for (int k = 0; k < 9; ++k) s[k] = blocks[k];
  s[9] = d.vo();
  s[10] = d.vvoo();
  s[11] = d.vo();
  s[12] = d.vvoo();
  // The densities repeat the nine block shapes, from slot 13 on, after the four amplitude and
  // left-vector slots.
  for (int k = 0; k < 9; ++k) s[13 + k] = blocks[k];
}

std::int64_t so_record_set_bytes(so_dims d) {
  std::int64_t s[22], total = 0;
  so_record_sizes(d, s);
  // Eight bytes per double. For no = 2, nv = 4 the nine blocks hold 588 doubles, so the total is 2
  // * 588 + 144 = 1320 doubles, or 10560 bytes.
  for (std::int64_t x : s) total += 8 * x;
  return total;
}

void so_create_records(const so_record_set& r, so_dims d) {
  std::int64_t s[22];
  so_record_sizes(d, s);
  const auto names = so_record_list(r);
  for (int k = 0; k < 22; ++k) rec_alloc(names[k], 8 * s[k]);
}

void so_free_records(const so_record_set& r) {
  const auto names = so_record_list(r);
  for (int k = 21; k >= 0; --k) rec_free(names[k]);
}

} // namespace talvero
