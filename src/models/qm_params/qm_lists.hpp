// Index lists of the QM parameter set: the ordered angular-momentum tuples
// that a tuple-keyed parameter array is indexed by (value i of the array
// belongs to tuple i of its list). Each generator writes fixed-width byte
// strings, one per tuple, back to back when dest is not null, and returns the
// number of tuples; a negative bound gives 0 and writes nothing.
#pragma once

#include <cstdint>

namespace talvero {

using qm_list_byte = std::uint8_t;

// Entry widths in bytes of the generators' byte strings.
constexpr int QM_LIST_W_GA = 5;  // ga, g20a, g10a, g12a, g11a: l4 l3 l2 l1 L
constexpr int QM_LIST_W_HA = 9;  // ha: l6 l5 l4 l3 l2 l1 k3 k2 k1
constexpr int QM_LIST_W_FB = 3;  // fb, qa, q1a: l2 l1 m|K
constexpr int QM_LIST_W_GB = 7;  // gb, g10b, g11b, vb, yb, wb
constexpr int QM_LIST_W_FC = 4;  // fc: l2 l1 p q (p signed); uc: l2 l1 K m

int qm_list_ga(qm_list_byte* dest, int n);
int qm_list_g20a(qm_list_byte* dest, int x, int y);
int qm_list_g10a(qm_list_byte* dest, int x, int y);
int qm_list_g12a(qm_list_byte* dest, int x, int y);
int qm_list_g11a(qm_list_byte* dest, int x, int y);
int qm_list_ha(qm_list_byte* dest, int n);
int qm_list_fb(qm_list_byte* dest, int x, int y);
int qm_list_qa(qm_list_byte* dest, int n);
int qm_list_q1a(qm_list_byte* dest, int x, int y);
int qm_list_gb(qm_list_byte* dest, int x, int y);
int qm_list_g10b(qm_list_byte* dest, int x, int y, int z);
int qm_list_g11b(qm_list_byte* dest, int w, int x, int y, int z);
int qm_list_vb(qm_list_byte* dest, int n);
int qm_list_yb(qm_list_byte* dest, int x, int y);
int qm_list_wb(qm_list_byte* dest, int x, int y);
int qm_list_fc(qm_list_byte* dest, int x, int y);
int qm_list_uc(qm_list_byte* dest, int n);

// The 500 lists of the parameter set, by list number: the family's first
// number, its generator's arity and its entry width.
struct qm_list_family {
  const char* name; // generator name without "qm_list_"
  int first;        // first list number
  int arity;        // number of bounds (1 to 4)
  int width;        // entry width in bytes
};
// The 17 families in list-number order.
const qm_list_family* qm_list_families();
constexpr int QM_LIST_FAMILIES = 17;
constexpr int QM_LIST_COUNT = 500;

// Family index (0..16) of list number k and its bounds (x fastest: for list
// first + x + 4y + 16z + 64w, args = {x, y, z, w}); runs the generator.
int qm_list_family_of(int list);
void qm_list_args(int list, int args[4]);
int qm_list_run(int list, qm_list_byte* dest);

} // namespace talvero
