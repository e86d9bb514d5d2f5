/*
 * Allocates, reads and broadcasts the parameter record by its filled parts, whose lengths follow
 * from the number of types. Reading and sending must use the same counts, and the number of types
 * has to be in place before the counts are formed.
 */
#include "models/nddo_fit/data_broadcast.hpp"

#include "models/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace talvero {

nddo_data_block nddo_data_zeroed() {
  // calloc pairs with the std::free in the deleter; no constructor runs.
  return nddo_data_block(static_cast<nddo_data_rec*>(std::calloc(1, sizeof(nddo_data_rec))));
}

void nddo_data_read_used(nddo_data_rec& data) {
  using i64 = std::int64_t;
  const char* base = reinterpret_cast<const char*>(&data);
  auto part = [&](auto* first, i64 count) {
    const i64 offset = reinterpret_cast<const char*>(first) - base;
    rec_read(rec::nddo_data.text, offset, first, count * static_cast<i64>(sizeof *first));
  };
  // Everything ahead of atom_type, including ntypes, which the next line needs.
  rec_read(rec::nddo_data.text, 0, &data, static_cast<i64>(offsetof(nddo_data_rec, atom_type)));
  const i64 t = std::clamp(data.ntypes, 0, NDDO_MAX_TYPES);
  const i64 pairs = t * (t + 1) / 2;
  part(data.atom_type, t);
  part(data.onecentre, t);
  part(data.pair, pairs);
  // Three types give 6 pairs and 18 triples.
  part(data.triple, pairs * t);
}

void nddo_data_broadcast(nddo_data_rec& data) {
  using i64 = std::int64_t;
  // Goes first because each process works out its block lengths from it.
  message(&data.ntypes, 1, MSG_INT, 0, 'b');
  message(data.type_of_Z, NDDO_MAX_Z + 1, MSG_INT, 0, 'b');
  const i64 t = std::clamp(data.ntypes, 0, NDDO_MAX_TYPES);
  const i64 pairs = t * (t + 1) / 2;
  auto bytes = [](auto* first, i64 count) {
    message_long(first, count * static_cast<i64>(sizeof *first), MSG_CHAR, 0, 'b');
  };
  bytes(data.atom_type, t);
  bytes(data.onecentre, t);
  bytes(data.pair, pairs);
  bytes(data.triple, pairs * t);
}

} // namespace talvero
