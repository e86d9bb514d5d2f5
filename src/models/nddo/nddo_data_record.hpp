// The NDDO parameter record "nddo_data": every parameter of the NDDO method
// for at most five elements (basis, electron counts, switches, constant
// energy, one-centre values), the fitted functions of the distance of every
// pair of element types and the fitted three-centre functions of every pair
// in the field of a third type. One block without pointers, moved between
// processes and through the scratch store as raw bytes; its layout is fixed
// by the static assertions below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvero {

constexpr int NDDO_MAX_TYPES = 5;            // element types of one record
constexpr int NDDO_MAX_Z = 54;               // largest atomic number
constexpr int NDDO_MAX_L = 3;                // l range of the per-l arrays
constexpr int NDDO_MAX_SET_L = 2;            // largest L and Lv the key capacities hold
constexpr int NDDO_MAX_PRIMITIVES = 32;      // primitives per l
constexpr int NDDO_MAX_CORE_SHELLS = 6;      // core functions per l
constexpr int NDDO_MAX_ECP_TERMS = 4;        // terms per ECP channel
constexpr int NDDO_MAX_FIT_COEFFICIENTS = 15; // polynomial coefficients of a fitted term
constexpr int NDDO_MAX_TRIPLE_TERMS = 45;    // three-centre records per key
constexpr int NDDO_MAX_TRIPLE_COEFFICIENTS = 729;
constexpr int NDDO_PAIR_KEYS = 69;           // keys of a pair block
constexpr int NDDO_PAIR_TERMS = 20252;       // records of all keys of a pair block
constexpr int NDDO_PAIRS = NDDO_MAX_TYPES * (NDDO_MAX_TYPES + 1) / 2;
constexpr int NDDO_TRIPLES = NDDO_PAIRS * NDDO_MAX_TYPES;

// Per element type (9,952 bytes).
struct nddo_atom_type_rec {
  int Z;         // atomic number 1..54
  int nval;      // valence electrons, the sum of ne[0..L]; the core charge
  int ncore_el;  // core electrons kept explicitly (2 ncore without an ECP switch)
  int lcore;     // highest l of the core shells (-1 none); with an ECP: channels - 1
  int L;         // highest l of the o set
  int Lv;        // highest l of the v set (-1: none)
  int ncore;     // core functions, sum of (2l+1) nc[l]
  int no;        // o functions (L+1)^2
  int nv;        // v functions (Lv+1)^2
  int ecp;       // ECP switch of the file (-1 when absent)
  int ne[4];     // valence electrons per l
  int np[4];     // primitives per l
  int nc[4];     // core shells per l
  int necp[4];   // ECP terms per channel
  int ecp_n[4][4]; // power of r of each ECP term, [channel][term]
  int reserved_168[2];
  int eq, df, vo, bf; // global switches of the settings line
  int nr[2];
  int s;
  int reserved_204;
  double E0;            // constant energy of the atom (hartree)
  double alpha[4][32];  // primitive exponents per l
  double co[4][32];     // o function per l over normalised primitives
  double cv[4][32];     // v function per l
  double cc[4][6][32];  // core functions per l
  double eo[4];         // energy values of the o, v and core functions
  double ev[4];
  double ec[4][6];
  double ecp_a[4][4];   // ECP exponents, [channel][term]
  double ecp_c[4][4];   // ECP coefficients
  double r0;            // per-element parameter (1.0 by default)
};

// Per element type: one-centre values (1,352 bytes).
struct nddo_onecentre_rec {
  int nfoo, nfvo, nfvv;
  int ngoooo, ngvooo, ngvvoo, ngvovo, ngvvvo, ngvvvv;
  int reserved_36;
  double foo[4], fvo[4], fvv[4];
  double goooo[17];
  double gvooo[32];
  double gvvoo[24];
  double gvovo[30];
  double gvvvo[32];
  double gvvvv[17];
};

// One fitted function of the distance r (144 bytes): exp(-a r) sum_k c_k r^k
// over k < n, with the long-range term of order m and weight q where a key
// carries one.
struct nddo_fit_term_rec {
  int n;
  int m;
  double q;
  double a;
  double c[15];
};

// Per unordered pair of types (2,916,712 bytes): the record counts of the
// 69 keys, the core-core term and the records of all keys, key after key in
// the order of nddo_pair_keys with the capacities given there.
struct nddo_pair_rec {
  int nterm[NDDO_PAIR_KEYS];
  int reserved_276;
  nddo_fit_term_rec eij;
  nddo_fit_term_rec term[NDDO_PAIR_TERMS];
};

// One fitted function of three variables (5,872 bytes):
// exp(-2 a[0] s - a[1] r) sum c[i + n0 (j + n1 k)] t^i s^j r^k.
struct nddo_triple_term_rec {
  int n[3];
  int reserved_12;
  double a[2];
  double reserved_32;
  double c[729];
};

// Per pair of types and a third type (1,058,008 bytes).
struct nddo_triple_rec {
  int nfoo, nfvo, nfov, nfvv;
  int reserved_16[258];
  nddo_triple_term_rec fooij[45];
  nddo_triple_term_rec fvoij[45];
  nddo_triple_term_rec fovij[45];
  nddo_triple_term_rec fvvij[45];
};

// The whole record (123,158,024 bytes).
struct nddo_data_rec {
  int ntypes;
  int type_of_Z[NDDO_MAX_Z + 1];
  nddo_atom_type_rec atom_type[NDDO_MAX_TYPES];
  nddo_onecentre_rec onecentre[NDDO_MAX_TYPES];
  nddo_pair_rec pair[NDDO_PAIRS];
  nddo_triple_rec triple[NDDO_TRIPLES];
};

static_assert(sizeof(nddo_atom_type_rec) == 9952);
static_assert(offsetof(nddo_atom_type_rec, ecp_n) == 104);
static_assert(offsetof(nddo_atom_type_rec, df) == 180);
static_assert(offsetof(nddo_atom_type_rec, E0) == 208);
static_assert(offsetof(nddo_atom_type_rec, alpha) == 216);
static_assert(offsetof(nddo_atom_type_rec, co) == 1240);
static_assert(offsetof(nddo_atom_type_rec, cv) == 2264);
static_assert(offsetof(nddo_atom_type_rec, cc) == 3288);
static_assert(offsetof(nddo_atom_type_rec, ecp_a) == 9688);
static_assert(offsetof(nddo_atom_type_rec, ecp_c) == 9816);
static_assert(offsetof(nddo_atom_type_rec, r0) == 9944);
static_assert(sizeof(nddo_onecentre_rec) == 1352);
static_assert(offsetof(nddo_onecentre_rec, foo) == 40);
static_assert(offsetof(nddo_onecentre_rec, goooo) == 136);
static_assert(offsetof(nddo_onecentre_rec, gvooo) == 272);
static_assert(offsetof(nddo_onecentre_rec, gvvoo) == 528);
static_assert(offsetof(nddo_onecentre_rec, gvovo) == 720);
static_assert(offsetof(nddo_onecentre_rec, gvvvo) == 960);
static_assert(offsetof(nddo_onecentre_rec, gvvvv) == 1216);
static_assert(sizeof(nddo_fit_term_rec) == 144);
static_assert(offsetof(nddo_pair_rec, eij) == 280);
static_assert(offsetof(nddo_pair_rec, term) == 424);
static_assert(sizeof(nddo_pair_rec) == 2916712);
static_assert(sizeof(nddo_triple_term_rec) == 5872);
static_assert(offsetof(nddo_triple_term_rec, c) == 40);
static_assert(offsetof(nddo_triple_rec, fooij) == 1048);
static_assert(sizeof(nddo_triple_rec) == 1058008);
static_assert(offsetof(nddo_data_rec, atom_type) == 224);
static_assert(offsetof(nddo_data_rec, onecentre) == 49984);
static_assert(offsetof(nddo_data_rec, pair) == 56744);
static_assert(sizeof(nddo_data_rec) == 123158024);

// The keys of a pair block in record order. A key names a quantity by its
// letter: s overlap, f one-electron, g two-electron; then the function sets
// (o or v) of its indices and the atoms (i the first atom of the pair, the
// one with the smaller atomic number; j the second) that carry them.
struct nddo_pair_key {
  const char* name;
  int capacity;  // records the block holds for the key
  int first;     // index of the key's first record in nddo_pair_rec::term
  bool tail;     // g key with the long-range term (m, q) of the iijj class
};

// Key positions of the record (index into nddo_pair_rec::nterm).
enum nddo_pair_key_index : int {
  NDDO_SOOIJ = 0, NDDO_SVOIJ, NDDO_SOVIJ, NDDO_SVVIJ,
  NDDO_FOOIJ, NDDO_FVOIJ, NDDO_FOVIJ, NDDO_FVVIJ,
  NDDO_FOOII, NDDO_FVOII, NDDO_FVVII, NDDO_FOOJJ, NDDO_FVOJJ, NDDO_FVVJJ,
  NDDO_FIRST_G_KEY = 14,
};

inline constexpr nddo_pair_key nddo_pair_keys[NDDO_PAIR_KEYS] = {
    {"sooij", 14, 0, false},
    {"svoij", 14, 14, false},
    {"sovij", 14, 28, false},
    {"svvij", 14, 42, false},
    {"fooij", 14, 56, false},
    {"fvoij", 14, 70, false},
    {"fovij", 14, 84, false},
    {"fvvij", 14, 98, false},
    {"fooii", 10, 112, false},
    {"fvoii", 14, 122, false},
    {"fvvii", 10, 136, false},
    {"foojj", 10, 146, false},
    {"fvojj", 14, 156, false},
    {"fvvjj", 10, 170, false},
    {"gooooiiii", 110, 180, false},
    {"goooojjjj", 110, 290, false},
    {"gooooiijj", 179, 400, true},
    {"gooooiiij", 399, 579, false},
    {"gooooijjj", 399, 978, false},
    {"gooooijij", 332, 1377, false},
    {"gvoooiiii", 259, 1709, false},
    {"gvooojjjj", 259, 1968, false},
    {"gvoooiijj", 259, 2227, true},
    {"gvooojjii", 259, 2486, true},
    {"gvoooiiij", 569, 2745, false},
    {"gvooojjij", 569, 3314, false},
    {"gvoooijii", 399, 3883, false},
    {"gvooojiii", 399, 4282, false},
    {"gvoooijjj", 399, 4681, false},
    {"gvooojijj", 399, 5080, false},
    {"gvoooijij", 569, 5479, false},
    {"gvooojiij", 569, 6048, false},
    {"gvvooiiii", 179, 6617, false},
    {"gvvoojjjj", 179, 6796, false},
    {"gvovoiiii", 216, 6975, false},
    {"gvovojjjj", 216, 7191, false},
    {"gvvooiijj", 179, 7407, true},
    {"gvvoojjii", 179, 7586, true},
    {"gvovoiijj", 376, 7765, true},
    {"gvvooiiij", 399, 8141, false},
    {"gvvoojjij", 399, 8540, false},
    {"gvvooijii", 399, 8939, false},
    {"gvvooijjj", 399, 9338, false},
    {"gvovoijii", 569, 9737, false},
    {"gvovoijjj", 569, 10306, false},
    {"gvovojiii", 569, 10875, false},
    {"gvovojijj", 569, 11444, false},
    {"gvvooijij", 569, 12013, false},
    {"gvovoijij", 332, 12582, false},
    {"gvovojiji", 332, 12914, false},
    {"gvovojiij", 569, 13246, false},
    {"gvvvoiiii", 259, 13815, false},
    {"gvvvojjjj", 259, 14074, false},
    {"gvvvoiijj", 259, 14333, true},
    {"gvvvojjii", 259, 14592, true},
    {"gvvvoiiij", 399, 14851, false},
    {"gvvvojjij", 399, 15250, false},
    {"gvvvoiiji", 399, 15649, false},
    {"gvvvojjji", 399, 16048, false},
    {"gvvvoijii", 569, 16447, false},
    {"gvvvoijjj", 569, 17016, false},
    {"gvvvoijij", 569, 17585, false},
    {"gvvvoijji", 569, 18154, false},
    {"gvvvviiii", 110, 18723, false},
    {"gvvvvjjjj", 110, 18833, false},
    {"gvvvviijj", 179, 18943, true},
    {"gvvvviiij", 399, 19122, false},
    {"gvvvvijjj", 399, 19521, false},
    {"gvvvvijij", 332, 19920, false},
};

// Every key's records follow the previous key's; together they fill the block.
constexpr bool nddo_pair_keys_contiguous() {
  int first = 0;
  for (const nddo_pair_key& k : nddo_pair_keys) {
    if (k.first != first) return false;
    first += k.capacity;
  }
  return first == NDDO_PAIR_TERMS;
}
static_assert(nddo_pair_keys_contiguous());
constexpr std::int64_t nddo_pair_key_offset(int k) {
  return 424 + 144 * static_cast<std::int64_t>(nddo_pair_keys[k].first);
}
static_assert(nddo_pair_key_offset(NDDO_SVOIJ) == 2440);
static_assert(nddo_pair_key_offset(14) == 26344);
static_assert(nddo_pair_key_offset(NDDO_PAIR_KEYS - 1) == 2868904);

// Index of a key by name; -1 when it names none.
int nddo_pair_key_find(const char* name);

// The records of key k of a pair block (const and mutable).
inline const nddo_fit_term_rec* nddo_pair_terms(const nddo_pair_rec& p, int k) {
  return p.term + nddo_pair_keys[k].first;
}
inline nddo_fit_term_rec* nddo_pair_terms(nddo_pair_rec& p, int k) {
  return p.term + nddo_pair_keys[k].first;
}

// Pair block of types a and b: h(h+1)/2 + l, h = max, l = min.
constexpr int nddo_pair_index(int a, int b) {
  const int h = a > b ? a : b, l = a > b ? b : a;
  return h * (h + 1) / 2 + l;
}

// Triple block of the pair of types (a, b) in the field of type c.
constexpr int nddo_triple_index(int a, int b, int c, int ntypes) {
  return c + ntypes * nddo_pair_index(a, b);
}

static_assert(nddo_pair_index(3, 1) == 7 && nddo_pair_index(1, 3) == 7);
static_assert(nddo_triple_index(2, 0, 1, 3) == 10);

// The element block of atomic number Z, or null when the record has no type
// for it (Z outside 1..54 included).
const nddo_atom_type_rec* nddo_atom_type_of(const nddo_data_rec* data, int Z);

// Stops the run with " atom %d" and the element when an atom's element has
// no type in the record (atomic number outside 1..54 included).
void nddo_check_atom_types(const nddo_data_rec* data, const int* Z, int natom);

// Addresses of the parameters named by the selectors ("<Z>e0" the constant
// energy of element Z; "<a>:<b>aqq" and "<a>:<b>cqq" the exponent and first
// coefficient of the core-core term of the pair block of types a and b;
// numbers 1..5). Returns the number of distinct addresses, collected in the
// order first found, or minus the position of the first selector whose
// numbers are out of range or whose element is not in the record (or has
// bf < 0); a selector whose name matches nothing is skipped.
int nddo_select_parameters(nddo_data_rec* data, const char* const* selectors, int count,
                           double** addresses);

} // namespace talvero
