// The functional record ("functional", 480 bytes) and the functional-name
// parser that fills it.
//
// The record is stored and broadcast as raw little-endian bytes; the byte
// offsets below are part of the format (checked by static_asserts). Readers
// take all 480 bytes at once and pass a pointer on.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace talvero {

// Exchange codes (`x_code`).
enum : std::uint32_t {
  XC_X_NONE = 0,
  XC_X_SLATER = 1,
  XC_X_PBE = 2,
  XC_X_MPBE = 4,
  XC_X_RPW86 = 5,
  XC_X_B88 = 8,
  XC_X_B88_PBE = 9,
  XC_X_OPTX = 10,
  XC_X_PBE_KAPPA = 12,    // PBE exchange with kappa = p[0]
  XC_X_B88_A = 13,
  XC_X_ATT_LDA = 16,      // attenuated local exchange
  XC_X_ATT_LDA_PBE = 17,  // attenuated local exchange times the PBE enhancement
  XC_X_HOLE_PBE = 18,     // model-hole short-range PBE exchange
  XC_X_LPBE = 32,
  XC_X_LRPBE = 33,
  XC_X_POLY = 128,        // polynomial expansion (not evaluated by the evaluator)
};

// Correlation codes (`c_code`). c_weight is p[2].
enum : std::uint32_t {
  XC_C_NONE = 0,
  XC_C_LSD = 1,           // PW-type local spin density
  XC_C_VWN_RPA = 2,
  XC_C_PBE = 3,
  XC_C_LYP = 4,
  XC_C_LSD_WPBE = 5,      // LSD + c_weight * PBE gradient term
  XC_C_WLYP_VWN = 6,      // c_weight * LYP + (1 - c_weight) * VWN (RPA)
  XC_C_WLYP_LSD = 7,      // c_weight * LYP + (1 - c_weight) * LSD
  XC_C_VWN5 = 8,
  XC_C_SLYP0 = 9,
};

// Forms of the polynomial-expansion functionals (`poly_form` = n[4]).
enum : std::int32_t { XC_POLY_VGGA = 0, XC_POLY_VGGA1 = 1, XC_POLY_VT2 = 2 };

// Largest expansion order per variable and largest coefficient count.
inline constexpr int XC_POLY_MAX_ORDER = 8;
inline constexpr int XC_POLY_MAX_COUNT = 32;

struct functional_rec {
  double exx_fraction;          //   0 fraction of exact exchange mixed in by the SCF
  double x_scale;               //   8 factor on DFT exchange (energy and derivatives)
  double x_param;               //  16 parameter of exchange codes 16, 17, 18, 32, 33
  double rpw86[3];              //  24 a, b, c of the rPW86 enhancement (code 5)
  unsigned char reserved_48[40];//  48 zero
  // 88 .. 127: the C6 parameter block of the nonlocal correlation, five
  // contiguous doubles (vv_c, vv_b, unused, nl_param1, nl_param2).
  double vv_c;                  //  88 VV10 gradient coefficient C
  double vv_b;                  //  96 VV10 short-range parameter b
  double reserved_104;          // 104 zero
  double nl_param1;             // 112 damping length a of the pair kernels
  double nl_param2;             // 120 second parameter of the nonlocal variants
  double p[32];                 // 128 key `p`; p[2] is c_weight
  double zero[2];               // 384 key `zero`: small-density cut-offs
  double rho_floor;             // 400 floor of the screened density (2^-50)
  std::uint32_t x_code;         // 408 exchange form
  std::uint32_t c_code;         // 412 correlation form
  std::int32_t np;              // 416 C6 form number (0 none, 1 .. 4)
  std::int32_t nd;              // 420 mode of the C6 model form
  std::int32_t ne;              // 424 pair-kernel variant of the C6 model
  std::int32_t nl_vv1;          // 428 1: VV1 local term
  std::int32_t reserved_432;    // 432 set to 0 by the parser
  std::int32_t xc_type;         // 436 -1 unrecognised, 0 local, 1 gradient, 2 VT2
  std::int32_t poly_flag;       // 440 1 for the polynomial-expansion functionals
  std::int32_t variant;         // 444 1 or 2 for names ending "_1" / "_2"
  std::int32_t n[5];            // 448 key `n`: expansion orders; n[4] is `poly_form` (464)
  std::int32_t reserved_468;    // 468 zero
  std::int32_t poly_count;      // 472 number of expansion coefficients
  std::int32_t reserved_476;    // 476 zero
};

static_assert(std::endian::native == std::endian::little, "functional_rec is little-endian");
static_assert(std::is_standard_layout_v<functional_rec> && std::is_trivially_copyable_v<functional_rec>);
static_assert(sizeof(functional_rec) == 480);
static_assert(offsetof(functional_rec, x_scale) == 8);
static_assert(offsetof(functional_rec, x_param) == 16);
static_assert(offsetof(functional_rec, rpw86) == 24);
static_assert(offsetof(functional_rec, vv_c) == 88);
static_assert(offsetof(functional_rec, vv_b) == 96);
static_assert(offsetof(functional_rec, reserved_104) == 104);
static_assert(offsetof(functional_rec, nl_param1) == 112);
static_assert(offsetof(functional_rec, nl_param2) == 120);
static_assert(offsetof(functional_rec, p) == 128);
static_assert(offsetof(functional_rec, zero) == 384);
static_assert(offsetof(functional_rec, rho_floor) == 400);
static_assert(offsetof(functional_rec, x_code) == 408);
static_assert(offsetof(functional_rec, c_code) == 412);
static_assert(offsetof(functional_rec, np) == 416);
static_assert(offsetof(functional_rec, nd) == 420);
static_assert(offsetof(functional_rec, ne) == 424);
static_assert(offsetof(functional_rec, nl_vv1) == 428);
static_assert(offsetof(functional_rec, xc_type) == 436);
static_assert(offsetof(functional_rec, poly_flag) == 440);
static_assert(offsetof(functional_rec, variant) == 444);
static_assert(offsetof(functional_rec, n) == 448);
static_assert(offsetof(functional_rec, n) + 4 * sizeof(std::int32_t) == 464);  // poly_form
static_assert(offsetof(functional_rec, poly_count) == 472);

// Fills the fields that the upper-case, NUL-terminated functional name
// determines (codes, exchange mixing, parameters, C6 settings, expansion
// settings); `p`, `n` and `zero` are the caller's. Returns 0, or -1 when the
// name matches no rule or (expansion names) when an order of n[0..2] used by
// the form lies outside 0..8 or the coefficient count exceeds 32; xc_type is
// then -1. Never prints, never stops.
int xc_functional_parse(functional_rec* rec, const char* name);

// The names xc_functional_parse accepts, by family, for the messages about a
// name it does not know. A name followed by "(...)" takes optional numbers
// in parentheses (the range parameter w, mixing or kernel parameters); AS
// takes them always.
struct xc_name_family {
  const char* title;
  const char* names;  // separated by blanks
};
extern const xc_name_family XC_FUNCTIONAL_FAMILIES[5];

// The name of this program's functional for a common name that it spells
// otherwise (upper case: PBE0 is PBE1); empty for other names.
std::string_view xc_functional_common_name(std::string_view name);

// Record set-up helpers for the SCF settings reader.
// Zeroes the record, marks both cut-offs as not given (-1) and sets the
// density floor 2^-50.
void xc_functional_record_init(functional_rec* rec);
// Functional name used when the input gives none: "PBE1" for the theory word
// "RIDFT", "PBE" for any other theory of DFT level 1 or 2, "HF" for level 0.
const char* xc_functional_default_name(const char* theory, int dft_level);
// Replaces negative cut-offs by the defaults for the DFT level (2 for
// "DFT_N4") and the exchange code: zero[0] 2^-34 (level 2), 2^-16 (codes 8,
// 10), else 2^-17; zero[1] 0 (level 2), 2^-13 (codes 8, 10), else 2^-14.
void xc_functional_resolve_cutoffs(functional_rec* rec, int dft_level);

} // namespace talvero
