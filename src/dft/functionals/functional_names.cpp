// Functional-name parser and record set-up helpers.
#include "dft/functionals/functional_names.hpp"
#include "methods/method_table.hpp"

#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

constexpr double kKappaPbe = 0.804;
constexpr double kVvC = 0.0093;
constexpr double kVvB = 5.9;

// A rule ending in "(" matches the name without the parenthesis exactly and
// every name that begins with the whole rule; other rules match exactly.
bool rule_matches(const char* name, const char* rule) {
  const std::size_t len = std::strlen(rule);
  if (len > 0 && rule[len - 1] == '(') {
    return std::strncmp(name, rule, len) == 0 ||
           (std::strncmp(name, rule, len - 1) == 0 && name[len - 1] == '\0');
  }
  return std::strcmp(name, rule) == 0;
}

// Codes and exchange mixing shared by the rows.
void set_codes(functional_rec* f, int type, std::uint32_t x, std::uint32_t c) {
  f->xc_type = type;
  f->x_code = x;
  f->c_code = c;
}

void set_mix(functional_rec* f, double exx, double xs) {
  f->exx_fraction = exx;
  f->x_scale = xs;
}

// Range-separated PBE family: codes 32/3, both mixing factors 1, x_param 3,
// kappa 0.804.
void set_lpbe(functional_rec* f) {
  set_codes(f, 1, XC_X_LPBE, XC_C_PBE);
  set_mix(f, 1.0, 1.0);
  f->x_param = 3.0;
  f->p[0] = kKappaPbe;
}

void set_vv(functional_rec* f) {
  f->vv_c = kVvC;
  f->vv_b = kVvB;
}

void set_c6(functional_rec* f, int np, int nd, int ne) {
  f->np = np;
  f->nd = nd;
  f->ne = ne;
}

void set_b88_hybrid(functional_rec* f, std::uint32_t c, double p0, double cw) {
  set_codes(f, 1, XC_X_B88, c);
  set_mix(f, 0.2, 0.8);
  f->p[0] = p0;
  f->p[1] = 0.0042;
  f->p[2] = cw;
}

bool order_ok(int v) { return v >= 0 && v <= XC_POLY_MAX_ORDER; }

// The name being parsed and the record it fills. The families below are
// tried in a fixed order, every matching rule applying its settings, so
// that a later rule may refine what an earlier one set.
struct name_parse {
  functional_rec* f;
  const char* name;
  bool is(const char* rule) const { return rule_matches(name, rule); }
};

// The fields that every name determines start from neutral values; `p`, `n`
// and `zero` stay the caller's, since rules read them (the PBE1_1 fraction
// from p[0], the expansion orders from n).
void reset_parsed_fields(functional_rec* f) {
  f->exx_fraction = 0.0;
  f->x_scale = 1.0;
  f->x_param = 0.0;
  f->np = f->nd = f->ne = f->nl_vv1 = 0;
  f->reserved_432 = 0;
  f->xc_type = -1;
  f->poly_flag = 0;
  f->variant = 0;
}

// Exact exchange alone, local and plain gradient-corrected functionals.
void parse_local_and_gga(const name_parse& m) {
  functional_rec* f = m.f;
  const auto is = [&m](const char* rule) { return m.is(rule); };
  if (is("HF")) { set_codes(f, 0, XC_X_NONE, XC_C_NONE); set_mix(f, 1.0, 0.0); }
  if (is("S")) set_codes(f, 0, XC_X_SLATER, XC_C_NONE);
  if (is("S_1") || is("S_2")) {
    set_codes(f, 0, XC_X_SLATER, XC_C_NONE);
    f->variant = is("S_1") ? 1 : 2;
  }
  if (is("LSD")) set_codes(f, 0, XC_X_SLATER, XC_C_LSD);
  if (is("VWN")) set_codes(f, 0, XC_X_SLATER, XC_C_VWN_RPA);
  if (is("VWN5")) set_codes(f, 0, XC_X_SLATER, XC_C_VWN5);
  if (is("B")) set_codes(f, 1, XC_X_B88, XC_C_NONE);
  if (is("A")) set_codes(f, 1, XC_X_B88_A, XC_C_NONE);
  if (is("BLYP")) set_codes(f, 1, XC_X_B88, XC_C_LYP);
  if (is("SLYP0")) set_codes(f, 0, XC_X_SLATER, XC_C_SLYP0);
  if (is("OLYP")) set_codes(f, 1, XC_X_OPTX, XC_C_LYP);
  if (is("PBEX0C")) set_codes(f, 1, XC_X_PBE, XC_C_NONE);
  if (is("PBE")) set_codes(f, 1, XC_X_PBE, XC_C_PBE);
  if (is("PBE_1") || is("PBE_2")) {
    set_codes(f, 1, XC_X_PBE, XC_C_PBE);
    f->variant = is("PBE_1") ? 1 : 2;
  }
  if (is("MPBE")) set_codes(f, 1, XC_X_MPBE, XC_C_PBE);
  if (is("BPBE")) set_codes(f, 1, XC_X_B88_PBE, XC_C_PBE);
}

// rPW86 exchange with PBE correlation, alone and with the VV10-type
// nonlocal correlation forms.
void parse_rpw86(const name_parse& m) {
  functional_rec* f = m.f;
  const char* name = m.name;
  const auto is = [&m](const char* rule) { return m.is(rule); };
  if (is("RPW86PBE") || is("RPW86PBEVV") || is("RPW86PBEVV2") || is("RPW86PBEVV2A(") ||
      is("RPW86PBEVV1(")) {
    set_codes(f, 1, XC_X_RPW86, XC_C_PBE);
    f->rpw86[0] = 0.12345679012345678;  // 10/81
    f->rpw86[1] = 17.33;
    f->rpw86[2] = 0.1634706085807311;
  }
  if (is("RPW86PBEVV")) { f->np = 3; set_vv(f); }
  if (is("RPW86PBEVV2")) { f->np = 2; set_vv(f); }
  if (is("RPW86PBEVV2A(")) {
    set_c6(f, 2, 1, 1);
    set_vv(f);
    std::sscanf(name, "RPW86PBEVV2A(%lf ,%lf)", &f->vv_c, &f->vv_b);
  }
  if (is("RPW86PBEVV1(")) {
    f->np = 1;
    f->nl_vv1 = 1;
    f->vv_c = kVvC;  // vv_b is left as the caller set it
    f->nl_param1 = 4.0;
    std::sscanf(name, "RPW86PBEVV1(%lf ,%lf)", &f->vv_c, &f->nl_param1);
  }
}

// PBE hybrids with their exact-exchange fraction, and the attenuated and
// range-separated exchange forms with their range parameter.
void parse_pbe_hybrids_and_range_separated(const name_parse& m) {
  functional_rec* f = m.f;
  const char* name = m.name;
  const auto is = [&m](const char* rule) { return m.is(rule); };
  if (is("PBE1(")) {
    set_codes(f, 1, XC_X_PBE_KAPPA, XC_C_PBE);
    f->exx_fraction = 0.25;
    f->p[0] = kKappaPbe;
    std::sscanf(name, "PBE1(%lf ,%lf)", &f->exx_fraction, &f->p[0]);
    f->x_scale = 1.0 - f->exx_fraction;
  }
  if (is("PBE1_1") || is("PBE1_2")) {
    set_codes(f, 1, XC_X_PBE, XC_C_PBE);
    const double exx = f->p[0] != 0.0 ? f->p[0] : 0.25;
    set_mix(f, exx, 1.0 - exx);
    f->variant = is("PBE1_1") ? 1 : 2;
  }

  // "AS" alone is not a functional: this rule is a prefix only.
  if (std::strncmp(name, "AS(", 3) == 0) {
    set_codes(f, 0, XC_X_ATT_LDA, XC_C_NONE);
    set_mix(f, 1.0, 1.0);
    f->x_param = 3.0;
    std::sscanf(name, "AS(%lf)", &f->x_param);
  }
  if (is("ASPBE(")) {
    set_codes(f, 1, XC_X_ATT_LDA, XC_C_PBE);
    set_mix(f, 1.0, 1.0);
    f->x_param = 3.0;
    std::sscanf(name, "ASPBE(%lf)", &f->x_param);
  }
  if (is("LPBE(")) {
    set_lpbe(f);
    std::sscanf(name, "LPBE(%lf)", &f->x_param);
  }
  if (is("LRPBE(")) {
    set_lpbe(f);
    f->x_code = XC_X_LRPBE;
    std::sscanf(name, "LRPBE(%lf)", &f->x_param);
  }
  if (is("APBE(")) {
    set_lpbe(f);
    f->x_code = XC_X_ATT_LDA_PBE;
    std::sscanf(name, "APBE(%lf ,%lf)", &f->x_param, &f->p[0]);
  }
  if (is("A1PBE(")) {
    set_lpbe(f);
    f->x_code = XC_X_HOLE_PBE;
    std::sscanf(name, "A1PBE(%lf ,%lf)", &f->x_param, &f->p[0]);
  }
}

// PBE and range-separated PBE with the VV10-type nonlocal correlation of
// C6 forms 2 and 3 and their model variants.
void parse_vv_forms(const name_parse& m) {
  functional_rec* f = m.f;
  const char* name = m.name;
  const auto is = [&m](const char* rule) { return m.is(rule); };
  if (is("PBEVV(")) {
    set_codes(f, 1, XC_X_PBE, XC_C_PBE);
    set_mix(f, 0.0, 1.0);
    f->np = 3;
    set_vv(f);
    std::sscanf(name, "PBEVV(%lf ,%lf)", &f->vv_c, &f->vv_b);
  }
  if (is("LPBEVV(")) {
    set_lpbe(f);
    f->np = 3;
    set_vv(f);
    std::sscanf(name, "LPBEVV(%lf)", &f->x_param);
  }
  if (is("LPBEVV2(")) {
    set_lpbe(f);
    f->np = 2;
    set_vv(f);
    std::sscanf(name, "LPBEVV2(%lf)", &f->x_param);
  }
  if (is("LPBEVV2A(")) {
    set_lpbe(f);
    set_c6(f, 2, 1, 1);
    set_vv(f);
    std::sscanf(name, "LPBEVV2A(%lf ,%lf ,%lf)", &f->x_param, &f->vv_c, &f->vv_b);
  }
  if (is("LPBEVV2AC(")) {
    set_lpbe(f);
    set_c6(f, 2, 2, 1);
    f->nl_param1 = 4.0;
    set_vv(f);
    std::sscanf(name, "LPBEVV2AC(%lf ,%lf ,%lf ,%lf)", &f->nl_param1, &f->x_param, &f->vv_c,
                &f->vv_b);
  }
  if (is("LPBEVV2A1(")) {
    set_lpbe(f);
    set_c6(f, 2, 1, 2);
    set_vv(f);
    std::sscanf(name, "LPBEVV2A1(%lf ,%lf ,%lf)", &f->x_param, &f->vv_c, &f->vv_b);
  }
  if (is("LPBEVV2A3(")) {
    set_lpbe(f);
    set_c6(f, 2, 1, 3);
    f->nl_param1 = 4.0;
    set_vv(f);
    std::sscanf(name, "LPBEVV2A3(%lf ,%lf ,%lf ,%lf)", &f->nl_param1, &f->x_param, &f->vv_c,
                &f->vv_b);
  }
}

// Range-separated PBE with the C6 model forms 4 and the VV1 local term;
// exact exchange with a bare C6 term.
void parse_c6_model_forms(const name_parse& m) {
  functional_rec* f = m.f;
  const char* name = m.name;
  const auto is = [&m](const char* rule) { return m.is(rule); };
  if (is("LPBEVV2A4(")) {
    set_lpbe(f);
    set_c6(f, 4, 1, 4);
    f->nl_param1 = 4.0;
    set_vv(f);
    std::sscanf(name, "LPBEVV2A4(%lf ,%lf ,%lf ,%lf)", &f->nl_param1, &f->x_param, &f->vv_c,
                &f->vv_b);
  }
  if (is("LPBEVVV0")) {
    set_lpbe(f);
    set_c6(f, 4, 1, 4);
    f->nl_param1 = 4.0;
    set_vv(f);
  }
  if (is("LPBEVV2A4C(")) {
    set_lpbe(f);
    set_c6(f, 4, 2, 4);
    f->nl_param1 = 4.0;
    f->nl_param2 = 1.3853985113968192;
    set_vv(f);
    std::sscanf(name, "LPBEVV2A4C(%lf ,%lf ,%lf ,%lf ,%lf)", &f->nl_param1, &f->nl_param2,
                &f->x_param, &f->vv_c, &f->vv_b);
  }
  if (is("LPBEVVV")) {
    set_lpbe(f);
    set_c6(f, 4, 2, 4);
    f->nl_param1 = 4.0;
    f->nl_param2 = 4.0;
    set_vv(f);
  }
  if (is("LPBEVV1(")) {
    set_lpbe(f);
    f->np = 1;
    f->nl_vv1 = 1;
    f->vv_c = kVvC;  // vv_b is left as the caller set it
    f->nl_param1 = 4.0;
    std::sscanf(name, "LPBEVV1(%lf ,%lf ,%lf)", &f->x_param, &f->vv_c, &f->nl_param1);
  }
  if (is("HF6(")) {
    set_codes(f, 0, XC_X_NONE, XC_C_NONE);
    set_mix(f, 1.0, 0.0);
    f->np = 1;
    f->vv_c = 1.0;
    f->vv_b = 1.0;
    f->nl_param1 = 1.0;
    std::sscanf(name, "HF6(%lf ,%lf ,%lf)", &f->vv_c, &f->vv_b, &f->nl_param1);
  }
}

// Exact exchange with a correlation functional, and the B88 hybrids.
void parse_exact_exchange_hybrids(const name_parse& m) {
  functional_rec* f = m.f;
  const auto is = [&m](const char* rule) { return m.is(rule); };
  if (is("HFLSD")) { set_codes(f, 0, XC_X_NONE, XC_C_LSD); set_mix(f, 1.0, 0.0); }
  if (is("HFPBE")) { set_codes(f, 1, XC_X_NONE, XC_C_PBE); set_mix(f, 1.0, 0.0); }
  if (is("B2PBE")) set_b88_hybrid(f, XC_C_LSD_WPBE, 0.00378, 1.0);
  if (is("B3PBE")) set_b88_hybrid(f, XC_C_LSD_WPBE, 0.00378, 0.81);
  if (is("HFLYP")) { set_codes(f, 1, XC_X_NONE, XC_C_LYP); set_mix(f, 1.0, 0.0); }
  if (is("B1LYP")) set_b88_hybrid(f, XC_C_WLYP_VWN, 0.0042, 1.0);
  if (is("B2LYP")) set_b88_hybrid(f, XC_C_WLYP_VWN, 0.00378, 1.0);
  if (is("B3LYP")) set_b88_hybrid(f, XC_C_WLYP_VWN, 0.00378, 0.81);
  if (is("B3LYP_PW")) set_b88_hybrid(f, XC_C_WLYP_LSD, 0.00378, 0.81);
}

// Polynomial expansions. The orders index fixed arrays of 8 powers and the
// coefficients live in p[32]: orders outside 0..8 or more than 32
// coefficients make the name invalid instead of overrunning them.
void parse_polynomial(const name_parse& m) {
  functional_rec* f = m.f;
  const auto is = [&m](const char* rule) { return m.is(rule); };
  const int L = f->n[0], M = f->n[1], N = f->n[2];
  if (is("VGGA") || is("VGGA#1")) {
    const bool one = is("VGGA#1");
    set_codes(f, 1, XC_X_POLY, XC_C_NONE);
    f->poly_flag = 1;
    f->n[4] = one ? XC_POLY_VGGA1 : XC_POLY_VGGA;
    if (order_ok(L) && order_ok(M) && order_ok(N)) {
      f->poly_count = one ? N * (L * M + 1) + 2 : L * M * N + 2;
      if (f->poly_count > XC_POLY_MAX_COUNT) f->xc_type = -1;
    } else {
      f->xc_type = -1;
    }
  }
  if (is("VT2")) {
    set_codes(f, 2, XC_X_POLY, XC_C_NONE);
    f->poly_flag = 1;
    f->n[4] = XC_POLY_VT2;
    if (order_ok(L) && order_ok(M)) {
      f->poly_count = L * M;
      if (f->poly_count > XC_POLY_MAX_COUNT) f->xc_type = -1;
    } else {
      f->xc_type = -1;
    }
  }
}

} // namespace

const xc_name_family XC_FUNCTIONAL_FAMILIES[5] = {
    {"local and gradient-corrected",
     "HF S S_1 S_2 LSD VWN VWN5 B A BLYP SLYP0 OLYP PBEX0C PBE PBE_1 PBE_2 MPBE BPBE RPW86PBE"},
    {"hybrids (PBE1 is PBE with 25% exact exchange)",
     "PBE1(a,kappa) PBE1_1 PBE1_2 B1LYP B2LYP B3LYP B3LYP_PW B2PBE B3PBE HFLSD HFPBE HFLYP"},
    {"range-separated exchange", "AS(w) ASPBE(w) LPBE(w) LRPBE(w) APBE(w,kappa) A1PBE(w,kappa)"},
    {"nonlocal correlation",
     "RPW86PBEVV RPW86PBEVV2 RPW86PBEVV2A(c,b) RPW86PBEVV1(c,p) PBEVV(c,b) LPBEVV(w) "
     "LPBEVV2(w) LPBEVV2A(w,c,b) LPBEVV2AC(p,w,c,b) LPBEVV2A1(w,c,b) LPBEVV2A3(p,w,c,b) "
     "LPBEVV2A4(p,w,c,b) LPBEVV2A4C(p,q,w,c,b) LPBEVVV0 LPBEVVV LPBEVV1(w,c,p) HF6(c,b,p)"},
    {"expansions (orders from the key n)", "VGGA VGGA#1 VT2"},
};

std::string_view xc_functional_common_name(std::string_view name) {
  struct alias {
    std::string_view name, ours;
  };
  static constexpr alias kAliases[] = {{"PBE0", "PBE1"}, {"PBEH", "PBE1"}, {"PBE1PBE", "PBE1"}};
  for (const alias& a : kAliases)
    if (name == a.name) return a.ours;
  return {};
}

int xc_functional_parse(functional_rec* f, const char* name) {
  reset_parsed_fields(f);
  const name_parse m{f, name};
  parse_local_and_gga(m);
  parse_rpw86(m);
  parse_pbe_hybrids_and_range_separated(m);
  parse_vv_forms(m);
  parse_c6_model_forms(m);
  parse_exact_exchange_hybrids(m);
  parse_polynomial(m);
  return f->xc_type == -1 ? -1 : 0;
}

void xc_functional_record_init(functional_rec* rec) {
  std::memset(rec, 0, sizeof *rec);
  rec->zero[0] = -1.0;
  rec->zero[1] = -1.0;
  rec->rho_floor = 0x1p-50;
}

const char* xc_functional_default_name(const char* theory, int dft_level) {
  if (dft_level <= 0) return "HF";
  const method_entry* e = method_find(theory);
  return e && !e->default_functional.empty() ? e->default_functional.data() : "PBE";
}

// The exact-integral SCF (level 2) screens only where the density is below
// about 1e-10: a cut-off of 2^-24 alone moved its water B3LYP energy by 2e-6
// and PBE by 1.5e-7, more than the grid error, while 2^-34 moves them by
// 1e-9.
void xc_functional_resolve_cutoffs(functional_rec* rec, int dft_level) {
  const bool b88_like = rec->x_code == XC_X_B88 || rec->x_code == XC_X_OPTX;
  if (rec->zero[0] < 0.0) rec->zero[0] = dft_level == 2 ? 0x1p-34 : b88_like ? 0x1p-16 : 0x1p-17;
  if (rec->zero[1] < 0.0) rec->zero[1] = dft_level == 2 ? 0.0 : b88_like ? 0x1p-13 : 0x1p-14;
}

} // namespace talvero
