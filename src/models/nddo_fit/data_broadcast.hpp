// The NDDO parameter record sent from the master to every process by its
// used part: the header, the blocks of the element types it holds and the
// pair and triple blocks of those types (the blocks of types ntypes and
// above carry no data). The record is over 100 MB, most of it unused blocks.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <cstdlib>
#include <memory>

namespace talvero {

// A zeroed record from calloc (its untouched pages cost nothing); null
// when there is no memory for it.
struct nddo_data_free {
  void operator()(void* p) const { std::free(p); }
};
using nddo_data_block = std::unique_ptr<nddo_data_rec, nddo_data_free>;
nddo_data_block nddo_data_zeroed();

// The used part of the record "nddo_data" read into data (on one process;
// the unused blocks keep what they hold): a fraction of the whole for a few
// elements.
void nddo_data_read_used(nddo_data_rec& data);

// Collective: the master's record to the others, whose unused blocks keep
// what they hold (zeros for nddo_data_zeroed).
void nddo_data_broadcast(nddo_data_rec& data);

} // namespace talvero
