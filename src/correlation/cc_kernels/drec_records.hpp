// Distributed and replicated records of the closed-shell correlated family.
//
// A record is described by five counts (dim_a, dim_b, dim_c, dealt, slots).
// Its pair size m is dim_a * dim_b, or dim_a (dim_a + 1) / 2 when dim_b is -1
// (a packed symmetric pair, element (p, q), p >= q, at p(p+1)/2 + q). One
// value of the dealt (last) index holds a block of m * dim_c doubles: dim_c
// sub-blocks of m doubles, dense sub-blocks column-major.
//
// Distributed record (dim_c or dealt nonzero): value i of the dealt index
// lives on process i mod P at local position i div P; a process holds
// L = drec_local_count(dealt) blocks per slot, slot k starting at block k L.
// Replicated record (dim_c = dealt = 0): the master holds slots * m doubles
// (slot k at k m), every other process an 8-byte placeholder.
//
// Every process creates every record, in the same order. Sizes and offsets
// are 64-bit throughout.
#pragma once

#include <cstdint>

namespace talvero {

// The five counts of a record's layout.
struct drec_layout_rec {
  int dim_a;
  int dim_b; // -1: the first two indices form a packed symmetric pair
  int dim_c;
  int dealt; // 0 together with dim_c = 0: replicated
  int slots;
};

// Doubles of one pair block: dim_a * dim_b, or dim_a (dim_a + 1) / 2 for
// dim_b = -1.
std::int64_t drec_pair_size(int dim_a, int dim_b);

// Values i < dealt held by this process (i mod P = own rank).
int drec_local_count(int dealt);

// Owning process of dealt value i, and whether it is this one.
int drec_owner(int i);
bool drec_owns(int i);

// Element offset of the block of dealt value i in slot k of this process's
// share (blocks of `block` doubles, dealt count `dealt`); i must be owned.
std::int64_t drec_block_offset(int i, std::int64_t block, int dealt, int slot);

// Bytes this process's share of the layout takes. A layout with a negative
// count, or whose size does not fit in 63 bits, stops the run naming the
// record.
std::int64_t drec_local_bytes(const char* name, const drec_layout_rec& layout);

// Creates the record (or checks the size of an existing one, which stops
// the run on a mismatch) at the top of the scratch store; returns the bytes
// of this process's share. No message.
std::int64_t drec_create(const char* name, int dim_a, int dim_b, int dim_c, int dealt, int slots);

// Master only: dst[slot dst_slot] = scale dst[slot dst_slot]
//   + sum_{k < count} weights[k] src[slot src_slot + k],
// slots of rows * cols doubles of replicated records. scale = 0 does not
// read dst, a zero weight skips its slot. Other processes return at once.
void drec_combine_replicated(const char* dst, const char* src, const double* weights, int dst_slot,
                             int src_slot, int count, double scale, int rows, int cols);

// Collective: the same combination over distributed records whose block
// per dealt value holds dealt * width doubles. Only the master's weights
// and scale are used (broadcast first).
void drec_combine_distributed(const char* dst, const char* src, const double* weights,
                              int dst_slot, int src_slot, int count, double scale, int dealt,
                              int width);

// Collective: the same for blocks of dealt square side x side sub-blocks;
// with transpose nonzero each source sub-block A enters as 2A - A^T (the
// source record is not changed).
void drec_combine_square_blocks(const char* dst, const char* src, const double* weights,
                                int dst_slot, int src_slot, int count, double scale, int dealt,
                                int side, int transpose);

} // namespace talvero
