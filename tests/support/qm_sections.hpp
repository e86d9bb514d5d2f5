// Small synthetic "$qmdata" sections for the QM model tests (H with one s
// shell, C with s and p) and their loader. No physical parameter set: smooth
// exponents and small values that switch the terms on.
#pragma once

#include "models/qm_params/qm_mirror_records.hpp"
#include "models/qm_params/qm_record.hpp"
#include "models/qm_params/qm_text.hpp"

#include "input/record_names.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace talvero::test {

// Reference-energy and core parameters of H and C.
inline const char* const QM_HC_SECTION = R"($qmdata
m 0 0 0 0
n 1 0 -1 1
n 6 1 -1 2 2
ea 1 -0.45
ea 6 -5.2
aeb 1 0.8
aeb 6 1.3
r0 1 2.2
r0 6 2.8
agb 1 0 0.9
agb 6 0 1.1
agb 6 1 0.8
ga 1 0 0 0 0 0 0.62
ga 6 0 0 0 0 0 0.55
ga 6 0 0 1 1 0 0.48
ga 6 1 1 1 1 0 0.44
ga 6 1 1 1 1 2 0.21
ga 6 0 1 0 1 1 0.13
ha 1 0 0 0 0 0 0 0 0 0 -0.05
ha 6 0 0 0 0 0 0 0 0 0 -0.04
ha 6 0 0 0 0 1 1 0 0 0 -0.03
ha 6 0 0 1 1 1 1 0 0 0 -0.02
ha 6 1 1 1 1 1 1 0 0 0 -0.015
eb 1 1 a* 0.3 0.1 0.02 1.4
eb 1 6 b* 0.5 0.2 0.01 1.2 0.1
eb 6 6 a* 0.7 0.1 0.0 1.1
gb 1 1 0 0 0 0 0 0 0 a* 0.4 0.1 0.0 0.9
gb 1 6 0 0 0 0 0 0 0 a* 0.35 0.05 0.01 1.0
gb 1 6 0 0 1 1 0 0 0 b* 0.3 0.02 0.0 0.95 0.0
gb 6 6 0 0 0 0 0 0 0 a* 0.3 0.1 0.0 0.8
gb 6 6 0 0 1 1 0 0 0 a* 0.28 0.05 0.0 0.85
gb 6 6 1 1 0 0 0 0 0 a* 0.28 0.05 0.0 0.85
gb 6 6 1 1 1 1 0 0 0 a* 0.25 0.03 0.01 0.9
fa 1 0 -0.5
fa 6 0 -0.8
fa 6 1 -0.3
afb 1 0 0.9 1.1
afb 6 0 1.2 0.8
afb 6 1 0.7 1.3
aub 1 0 0.6 0.9
aub 6 0 0.5 1.1
aub 6 1 0.4 0.7
bub 1 0.8 1.2
bub 6 0.9 0.6
fb 1 1 0 0 0 a* -0.4 0.1 0.02 1.1
fb 1 6 0 0 0 a* -0.5 0.2 0.01 0.9
fb 1 6 0 1 0 b* -0.3 0.1 0.03 1.0 0.2
fb 6 6 0 0 0 a* -0.6 0.1 0.0 0.8
fb 6 6 0 1 0 a* -0.4 0.05 0.01 0.85
fb 6 6 1 0 0 a* -0.4 0.05 0.01 0.85
fb 6 6 1 1 0 b* 0.3 0.1 0.0 0.9 0.1
fb 6 6 1 1 1 a* -0.2 0.05 0.0 0.95
ub 1 1 0 0 0 a* 0.1 0.0 0.0 0.7
ub 1 6 0 0 0 a* 0.15 0.02 0.0 0.8
ub 6 1 0 0 0 a* 0.2 0.01 0.0 0.9
ub 6 1 0 1 1 b* 0.1 0.05 0.0 0.8 0.1
ub 6 1 1 1 0 a* 0.12 0.0 0.01 0.75
ub 6 6 0 0 0 a* 0.1 0.0 0.0 0.6
ub 6 6 0 1 1 a* 0.08 0.01 0.0 0.65
ub 6 6 1 1 0 a* 0.09 0.0 0.0 0.7
$end
)";

// A two-electron model (model 1) of H (one s shell) and O (s and p): the
// core terms of the set above with O in place of C, plus one-centre
// tensors, two-centre Coulomb and multipole records, hybrid (three
// functions on one atom) and field records, and third-order one-centre
// terms, so that every term of the SCF is switched on. Synthetic values, no physical set.
inline const char* const QM_HO_SCF_SECTION = R"($qmdata
m 1 0 0 0
n 1 0 -1 1
n 8 1 -1 2 4
ea 1 -0.45
ea 8 -14.2
aeb 1 0.8
aeb 8 1.3
r0 1 3.2
r0 8 3.6
agb 1 0 0.9
agb 8 0 1.1
agb 8 1 0.8
ayb 1 0 1.0 0.9
ayb 8 0 1.1 1.0
ayb 8 1 0.9 1.2
byb 1 0 0.8 1.1
byb 8 0 1.2 0.9
byb 8 1 1.0 1.0
avb 1 0 1.0 1.0
avb 8 0 0.9 1.1
avb 8 1 1.1 0.9
bvb 1 0.8 1.0
bvb 8 1.2 0.9
ga 1 0 0 0 0 0 0.62
ga 8 0 0 0 0 0 0.75
ga 8 0 0 1 1 0 0.58
ga 8 1 1 1 1 0 0.54
ga 8 1 1 1 1 2 0.23
ga 8 0 1 0 1 1 0.15
za 1 0 0 0 0 0 0.62
za 8 0 0 0 0 0 0.75
za 8 0 0 1 1 0 0.58
za 8 1 1 1 1 0 0.54
za 8 1 1 1 1 2 0.23
za 8 0 1 0 1 1 0.15
ha 1 0 0 0 0 0 0 0 0 0 -0.05
ha 8 0 0 0 0 0 0 0 0 0 -0.04
ha 8 0 0 0 0 1 1 0 0 0 -0.03
ha 8 0 0 1 1 1 1 0 0 0 -0.02
ha 8 1 1 1 1 1 1 0 0 0 -0.015
ha 8 1 1 1 1 1 1 2 2 2 0.01
ha 8 0 0 0 1 0 1 0 1 1 0.012
qa 8 0 1 1 0.45
qa 8 1 1 2 0.3
eb 1 1 a* 0.3 0.1 0.02 1.4
eb 1 8 b* 0.5 0.2 0.01 1.2 0.1
eb 8 8 a* 0.7 0.1 0.0 1.1
gb 1 1 0 0 0 0 0 0 0 a* 0.4 0.1 0.0 0.9
gb 1 8 0 0 0 0 0 0 0 a* 0.35 0.05 0.01 1.0
gb 1 8 0 0 1 1 0 0 0 a* 0.3 0.02 0.0 0.95
gb 1 8 0 0 0 1 0 1 0 a* 0.2 0.05 0.0 1.1
gb 1 8 0 0 1 1 0 2 0 a* 0.1 0.02 0.0 1.2
gb 8 8 0 0 0 0 0 0 0 a* 0.3 0.1 0.0 0.8
gb 8 8 0 0 1 1 0 0 0 a* 0.28 0.05 0.0 0.85
gb 8 8 1 1 0 0 0 0 0 a* 0.28 0.05 0.0 0.85
gb 8 8 1 1 1 1 0 0 0 a* 0.25 0.03 0.01 0.9
gb 8 8 0 1 0 1 1 1 0 a* 0.15 0.02 0.0 1.0
gb 8 8 0 1 0 1 1 1 1 a* 0.12 0.01 0.0 1.05
gb 8 8 0 0 0 1 0 1 0 a* 0.18 0.0 0.01 0.95
yb 1 1 0 0 0 0 0 0 0 a* 0.08 0.01 0.0 1.2
yb 1 8 0 0 0 0 0 0 0 a* 0.06 0.02 0.0 1.1
yb 1 8 0 1 0 1 1 0 0 a* 0.05 0.0 0.01 1.3
yb 1 8 0 0 1 1 0 0 0 a* 0.04 0.01 0.0 1.0
yb 8 1 0 0 0 0 0 0 0 a* 0.07 0.01 0.0 1.2
yb 8 1 1 0 0 0 0 0 0 a* 0.03 0.02 0.0 1.1
yb 8 8 0 0 0 0 0 0 0 a* 0.05 0.01 0.0 1.0
yb 8 8 1 1 0 1 1 2 1 a* 0.02 0.0 0.01 1.2
yb 8 8 0 1 1 1 0 1 0 a* 0.03 0.01 0.0 1.1
vb 1 1 0 0 0 0 0 0 0 a* 0.02 0.01 0.0 0.9
vb 1 8 0 0 0 0 0 0 0 a* 0.03 0.0 0.0 1.0
vb 8 1 0 0 0 0 0 0 0 a* 0.02 0.01 0.0 1.1
vb 8 1 0 0 1 1 0 0 0 a* 0.015 0.0 0.0 1.0
vb 8 8 1 1 1 1 0 0 0 a* 0.01 0.0 0.0 0.9
vb 8 8 0 1 0 1 1 1 0 a* 0.01 0.005 0.0 1.1
fa 1 0 -0.5
fa 8 0 -1.1
fa 8 1 -0.55
afb 1 0 0.9 1.1
afb 8 0 1.2 0.8
afb 8 1 0.7 1.3
fb 1 1 0 0 0 a* -0.4 0.1 0.02 1.1
fb 1 8 0 0 0 a* -0.5 0.2 0.01 0.9
fb 1 8 0 1 0 b* -0.3 0.1 0.03 1.0 0.2
fb 8 8 0 0 0 a* -0.6 0.1 0.0 0.8
fb 8 8 0 1 0 a* -0.4 0.05 0.01 0.85
fb 8 8 1 0 0 a* -0.4 0.05 0.01 0.85
fb 8 8 1 1 0 b* 0.3 0.1 0.0 0.9 0.1
fb 8 8 1 1 1 a* -0.2 0.05 0.0 0.95
$end
)";

// The text without the record lines of the given keys.
inline std::string qm_without_records(const std::string& text, std::initializer_list<const char*> keys) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    bool drop = false;
    for (const char* k : keys) drop = drop || line.rfind(std::string(k) + " ", 0) == 0;
    if (!drop) kept += line + "\n";
    at = end + 1;
  }
  return kept;
}

// The set above as model 2 with exchange and pair coupling ("ag6" lines),
// without its hybrid ("yb") and third-order one-centre ("ha") records: the
// two-electron model of the large-system SCF, which has neither term.
inline std::string qm_large_two_electron_section() {
  std::string text(QM_HO_SCF_SECTION);
  text.replace(text.find("m 1 0 0 0"), 9, "m 2 K 0 0 0");
  text.replace(text.find("r0 8 3.6\n"), 9, "r0 8 3.6\nag6 1 0 0.3 0.9\nag6 8 0 0.2 1.1\nag6 8 1 -0.25 0.8\n");
  return qm_without_records(text, {"yb", "ha"});
}

// Reads a section into a new set on the memory stack.
inline qmdata_rec* qm_section_set(const std::string& text = QM_HC_SECTION) {
  std::FILE* f = text_file(text);
  qmdata_rec* q = nullptr;
  read_qmdata(&q, f, rec::qmdata.text, 0);
  std::fclose(f);
  return q;
}

// The section with one line replaced (the first occurrence of `from`).
inline std::string qm_section_with(const std::string& from, const std::string& to,
                                   std::string text = QM_HC_SECTION) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Bond records ("fb") of the large-system sets below, which keep a level gap
// at size. With the bond records of the sets above the one-electron levels
// of an alkane chain form a band that closes at the C p level (gap 5e-3
// hartree at C4H10, 1.5e-4 at C32H66), and a water's O-H antibonding level
// lies close above its lone pair: a density cut-off needs a gap. Here every
// exponent is doubled (the couplings beyond the bonded neighbours fade) and
// the X-H and C-C amplitudes are raised, so that the bonds split their
// levels by more than the bands spread. Synthetic values, no physical set.
inline const char* const QM_LARGE_GAPPED_HC_BONDS = R"(fb 1 1 0 0 0 a* -0.4 0.1 0.02 2.2
fb 1 6 0 0 0 a* -30 12 0.6 1.8
fb 1 6 0 1 0 b* -45 15 4.5 2 0.2
fb 6 6 0 0 0 a* -1.8 0.3 0 1.6
fb 6 6 0 1 0 a* 60 -7.5 -1.5 1.7
fb 6 6 1 0 0 a* 60 -7.5 -1.5 1.7
fb 6 6 1 1 0 b* -90 -30 0 1.8 0.1
fb 6 6 1 1 1 a* -0.2 0.05 0 1.9
)";
inline const char* const QM_LARGE_GAPPED_HO_BONDS = R"(fb 1 1 0 0 0 a* -0.4 0.1 0.02 2.2
fb 1 8 0 0 0 a* -15 6 0.3 1.8
fb 1 8 0 1 0 b* -18 6 1.8 2 0.2
fb 8 8 0 0 0 a* -0.6 0.1 0 1.6
fb 8 8 0 1 0 a* -0.4 0.05 0.01 1.7
fb 8 8 1 0 0 a* -0.4 0.05 0.01 1.7
fb 8 8 1 1 0 b* 0.3 0.1 0 1.8 0.1
fb 8 8 1 1 1 a* -0.2 0.05 0 1.9
)";

// The text with its bond records ("fb") replaced by `bonds`, which take
// the place of the first one.
inline std::string qm_with_bond_records(const std::string& text, const std::string& bonds) {
  std::string kept;
  bool placed = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("fb ", 0) != 0)
      kept += line + "\n";
    else if (!placed)
      kept += bonds;
    placed = placed || line.rfind("fb ", 0) == 0;
    at = end + 1;
  }
  return kept;
}

// The large-system sets with a level gap at size: the H/C set as the
// two-electron model 2 with exchange, without its third-order one-centre
// records, and the large-system H/O set above, each with the bond records
// above. With the dense model alkane chains keep a gap of 0.66 to 0.67
// hartree (C4H10 to C66H134) and randomly turned water clusters one of
// 0.79 to 0.68 (8 to 134 waters), their highest level below the one-centre
// mu of the large-system SCF.
inline std::string qm_large_gapped_hc_section() {
  const std::string text = qm_section_with("m 0 0 0 0", "m 2 K 0 0 0", QM_HC_SECTION);
  return qm_with_bond_records(qm_without_records(text, {"ha"}), QM_LARGE_GAPPED_HC_BONDS);
}

inline std::string qm_large_gapped_ho_section() {
  return qm_with_bond_records(qm_large_two_electron_section(), QM_LARGE_GAPPED_HO_BONDS);
}

// The H/C set with three-body form terms (e kind "ec") for every centre and
// neighbour pair, one record of each form (power with 5 and 30
// coefficients, the flagged power factor, secant, Laguerre cube, angular).
// With `off` every first exponent is 0, which switches the terms off.
inline std::string qm_section_ec(bool off = false) {
  std::string lines = R"(ec 1 1 1 o 0.3 -0.1 0.05 0.02 -0.01 A1=0.6 0.5 0.4 1.5 1.5 2.0
ec 1 1 6 B 0.2 0.05 -0.03 0.01 0.0 0.04 -0.02 0.01 0.0 0.0 -0.01 0.02 0.0 0.01 0.0 0.005 0.0 0.0 0.0 0.0 0.002 0.001 0.0 0.0 0.0 0.001 0.0 0.0 0.0 0.0 A1=0.5 0.5 0.3 2.0 2.0 2.2
ec 1 6 1 b 0.25 0.08 -0.04 0.02 0.01 A1=0.55 0.45 0.35 1.8 2.1 2.4 1
ec 1 6 6 a 0.15 -0.2 0.1 A1=0.5 0.6 2.0 1.9
ec 6 6 1 c 0.2 0.05 0.01 -0.03 0.02 0.0 0.01 0.0 0.0 0.04 -0.01 0.0 0.02 0.01 0.0 0.0 0.0 0.0 0.01 0.0 0.0 0.0 0.005 0.0 0.0 0.0 0.0 A1=0.4 0.5 0.3
ec 6 6 6 o 0.2 0.1 -0.05 0.01 0.02 A1=0.5 0.5 0.45 1.9 1.9 2.1
)";
  for (std::size_t at = lines.find("A1="); at != std::string::npos; at = lines.find("A1=")) {
    const std::size_t end = lines.find(' ', at);
    lines.replace(at, end - at, off ? "0.0" : lines.substr(at + 3, end - at - 3));
  }
  std::string text = qm_section_with("m 0 0 0 0", "m 0 ec 0 0");
  return qm_section_with("$end", lines + "$end", text);
}

// The set with the plain core (the `d` option of model 0): the plain
// levels, per-shell pairs and pair records "fda", "afdb", "fdb" copied from
// the first-set lines "fa", "afb", "fb" of the text.
inline std::string qm_section_d(std::string text = QM_HC_SECTION) {
  std::string copies;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    for (const char* w : {"fa ", "afb ", "fb "})
      if (line.rfind(w, 0) == 0) {
        const std::string word(w);
        copies += word.substr(0, word.size() - 2) + 'd' + word.substr(word.size() - 2) + line.substr(word.size()) + "\n";
      }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  text = qm_section_with("$end", copies + "$end", text);
  return qm_section_with("m 0 ", "m 0 d ", text);
}

// The diagonal-block product records "uo" of hydrogen (1) and the heavy
// element `z` ("6" or "8"), one line per entry. Synthetic values, no
// physical set.
inline std::string qm_uo_records(const std::string& z) {
  std::string text = R"(uo 1 1 0 0 0 a* 0.1 0.02 0.0 0.8
uo 1 Z 0 0 0 a* 0.12 0.0 0.01 0.9
uo Z 1 0 0 0 a* 0.1 0.01 0.0 0.85
uo Z 1 0 1 1 a* 0.08 0.0 0.01 0.9
uo Z 1 1 0 1 a* 0.06 0.02 0.0 1.0
uo Z 1 1 1 0 a* 0.09 0.0 0.0 0.8
uo Z 1 1 1 2 b* 0.05 0.01 0.0 0.9 0.1
uo Z Z 0 0 0 a* 0.07 0.0 0.01 0.95
uo Z Z 0 1 1 a* 0.05 0.01 0.0 1.0
uo Z Z 1 0 1 a* 0.06 0.0 0.0 0.9
uo Z Z 1 1 0 a* 0.08 0.02 0.0 0.85
uo Z Z 1 1 2 a* 0.04 0.0 0.01 1.0
)";
  for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at + z.size()))
    text.replace(at, 1, z);
  return text;
}

// The third-set records of the pair product terms ("aff", "afo", "aof",
// "cf", "cu", "fo", "fs") of H and the element z with s and p shells.
inline std::string qm_three_centre_records(const std::string& z) {
  std::string text = R"(aff 1 0 0.35
aff Z 0 0.3
aff Z 1 0.45
afo 1 0 0.9 1.1
afo Z 0 1.1 0.9
afo Z 1 0.8 1.2
aof 1 0 1.0 0.8
aof Z 0 0.9 1.0
aof Z 1 1.2 0.7
cf 1 0 0.7
cf Z 0 0.5
cf Z 1 -0.4
cu 1 0 0.6
cu Z 0 0.4
cu Z 1 0.3
fo 1 1 0 0 0 a* -0.3 0.1 0.02 1.0
fo 1 Z 0 0 0 a* -0.25 0.05 0.0 0.9
fo 1 Z 0 1 0 b* 0.2 0.1 0.01 1.1 0.1
fo Z 1 0 0 0 a* -0.2 0.1 0.0 1.1
fo Z 1 1 0 0 a* 0.15 0.05 0.01 0.95
fo Z Z 0 0 0 a* -0.3 0.0 0.01 0.85
fo Z Z 0 1 0 a* 0.1 0.02 0.0 1.0
fo Z Z 1 0 0 a* 0.12 0.0 0.01 0.9
fo Z Z 1 1 0 a* -0.2 0.05 0.0 0.95
fo Z Z 1 1 1 a* 0.1 0.02 0.0 1.05
fs 1 1 0 0 0 a* -0.2 0.05 0.01 1.1
fs 1 Z 0 0 0 a* -0.3 0.0 0.02 0.95
fs 1 Z 0 1 0 a* 0.15 0.05 0.0 1.0
fs Z 1 0 0 0 a* -0.25 0.05 0.0 1.0
fs Z 1 1 0 0 b* 0.1 0.0 0.01 0.9 0.2
fs Z Z 0 0 0 a* -0.2 0.1 0.0 0.9
fs Z Z 0 1 0 a* 0.15 0.0 0.01 0.95
fs Z Z 1 0 0 a* 0.1 0.05 0.0 1.1
fs Z Z 1 1 0 a* -0.15 0.0 0.02 1.0
fs Z Z 1 1 1 a* 0.05 0.01 0.0 1.1
)";
  for (std::size_t at = text.find('Z'); at != std::string::npos; at = text.find('Z', at + z.size()))
    text.replace(at, 1, z);
  return text;
}

// The H/C set with three-centre product terms of the core matrix: the pair
// form `f_word` ("fo", "fs" or the scaled "fb", "0" for none) and the
// diagonal form "uo", over a third set (s on H, s and p on C), with the
// pair-factor exponents "aff" of the scaled form. Synthetic values, no
// physical set.
inline std::string qm_section_three_centre(const std::string& f_word = "fo") {
  std::string t = qm_section_with("m 0 0 0 0", "m 0 0 " + f_word + " uo");
  t = qm_section_with("n 1 0 -1 1", "n 1 0 -1 0 1", t);
  t = qm_section_with("n 6 1 -1 2 2", "n 6 1 -1 1 2 2", t);
  return qm_section_with("$end", qm_three_centre_records("6") + qm_uo_records("6") + "$end", t);
}

// The H/C set with three-centre element terms of the core matrix: "fc" for
// the pair blocks and "uc" for the diagonal blocks, records of the secant,
// power and angular forms for every entry triple (one form per triple).
// With `off` every first exponent is 0, which switches the terms off.
// Synthetic values, no physical set.
inline std::string qm_section_element(bool off = false) {
  std::string lines = R"(fc 1 1 1 0 0 0 0 o 0.06 -0.02 0.01 0.005 0.0 A1=0.6 0.6 0.4 1.6 1.6 2.0
fc 1 1 6 0 0 0 0 b 0.05 0.02 -0.01 0.01 0.0 A1=0.5 0.5 0.3 1.8 1.8 2.2
fc 1 6 1 0 0 0 0 a 0.04 -0.03 0.02 A1=0.55 0.5 1.7 1.9
fc 1 6 1 0 1 0 0 a 0.03 0.02 -0.01 A1=0.5 0.6 1.8 2.0
fc 1 6 1 0 1 0 1 a -0.02 0.01 0.01 A1=0.6 0.5 1.9 1.7
fc 1 6 6 0 0 0 0 o 0.05 0.01 -0.02 0.0 0.01 A1=0.5 0.55 0.45 1.9 2.0 2.1
fc 1 6 6 0 1 0 0 o -0.04 0.02 0.0 0.01 0.0 A1=0.55 0.5 0.4 1.8 1.9 2.0
fc 1 6 6 0 1 0 1 o 0.03 0.0 0.01 0.0 0.005 A1=0.6 0.5 0.5 2.0 1.8 2.2
fc 6 6 1 0 0 0 0 b 0.05 -0.01 0.02 0.0 0.01 A1=0.5 0.5 0.4 1.9 1.9 2.1 1
fc 6 6 1 1 0 0 0 b 0.04 0.02 0.0 0.01 0.0 A1=0.45 0.5 0.35 2.0 1.8 2.2
fc 6 6 1 1 0 1 0 b -0.03 0.01 0.01 0.0 0.0 A1=0.5 0.45 0.4 1.8 2.0 2.0
fc 6 6 1 0 1 0 0 b 0.035 0.0 -0.01 0.01 0.0 A1=0.5 0.5 0.3 1.9 2.1 2.1
fc 6 6 1 0 1 0 1 b 0.02 0.01 0.0 0.0 0.01 A1=0.55 0.5 0.4 2.0 1.9 2.0
fc 6 6 1 1 1 0 0 b 0.03 -0.02 0.01 0.0 0.0 A1=0.5 0.55 0.35 1.9 1.9 2.2
fc 6 6 1 1 1 1 0 b 0.02 0.01 0.0 0.01 0.0 A1=0.45 0.5 0.4 2.1 1.9 2.0
fc 6 6 1 1 1 0 1 b -0.025 0.0 0.01 0.0 0.005 A1=0.5 0.45 0.45 1.9 2.0 2.1
fc 6 6 1 1 1 1 1 b 0.015 0.01 0.0 0.0 0.0 A1=0.5 0.5 0.4 2.0 2.0 2.0
fc 6 6 1 1 1 -1 1 b 0.01 -0.005 0.0 0.0 0.0 A1=0.55 0.5 0.35 1.8 2.0 2.1
fc 6 6 6 0 0 0 0 a 0.05 0.02 -0.01 A1=0.5 0.5 1.9 1.9
fc 6 6 6 1 0 1 0 a 0.03 -0.01 0.01 A1=0.55 0.5 2.0 1.8
fc 6 6 6 1 1 -1 1 a 0.02 0.01 0.0 A1=0.5 0.55 1.8 2.0
uc 1 1 1 0 0 0 0 o 0.04 0.01 -0.01 0.0 0.005 A1=0.6 0.6 0.4 1.7 1.7 2.0
uc 1 1 6 0 0 0 0 a 0.03 -0.02 0.01 A1=0.5 0.55 1.8 1.9
uc 1 6 6 0 0 0 0 b 0.05 0.01 0.0 -0.01 0.0 A1=0.5 0.5 0.4 1.9 1.9 2.1
uc 6 1 1 0 0 0 0 b 0.04 0.02 -0.01 0.0 0.01 A1=0.55 0.55 0.4 1.8 1.8 2.0
uc 6 1 1 0 1 1 0 b 0.03 -0.01 0.01 0.0 0.0 A1=0.5 0.5 0.35 1.9 1.9 2.1
uc 6 1 1 0 1 1 1 b 0.02 0.01 0.0 0.01 0.0 A1=0.5 0.45 0.4 2.0 1.8 2.0
uc 6 1 1 1 1 0 0 b -0.03 0.01 0.0 0.0 0.01 A1=0.45 0.5 0.4 1.9 2.0 2.0
uc 6 1 1 1 1 2 0 b 0.02 0.0 0.01 0.0 0.0 A1=0.5 0.5 0.45 1.8 1.9 2.2
uc 6 1 1 1 1 2 1 b 0.015 0.01 0.0 0.0 0.0 A1=0.5 0.55 0.4 2.0 1.9 2.1
uc 6 1 1 1 1 2 2 b -0.01 0.005 0.0 0.0 0.0 A1=0.55 0.5 0.35 1.9 2.0 2.0
uc 6 1 6 0 0 0 0 o 0.04 -0.01 0.01 0.0 0.0 A1=0.5 0.5 0.4 1.9 2.0 2.1
uc 6 1 6 0 1 1 1 o 0.02 0.01 0.0 0.005 0.0 A1=0.55 0.5 0.45 1.8 1.9 2.0
uc 6 1 6 1 1 0 0 o -0.02 0.0 0.01 0.0 0.0 A1=0.5 0.55 0.4 2.0 1.8 2.1
uc 6 1 6 1 1 2 1 o 0.015 0.005 0.0 0.0 0.0 A1=0.5 0.5 0.5 1.9 1.9 2.0
uc 6 6 6 0 0 0 0 a 0.04 0.01 -0.02 A1=0.5 0.5 1.9 1.9
uc 6 6 6 0 1 1 0 a 0.02 -0.01 0.01 A1=0.55 0.5 2.0 1.8
uc 6 6 6 1 1 2 2 a 0.015 0.01 0.0 A1=0.5 0.55 1.8 2.0
)";
  for (std::size_t at = lines.find("A1="); at != std::string::npos; at = lines.find("A1=")) {
    const std::size_t end = lines.find(' ', at);
    lines.replace(at, end - at, off ? "0.0" : lines.substr(at + 3, end - at - 3));
  }
  std::string text = qm_section_with("m 0 0 0 0", "m 0 0 fc uc");
  return qm_section_with("$end", lines + "$end", text);
}

// Fills every radial record of the pair table `slot` (ordered tables when
// `square`) with smooth synthetic values of the exponential form: exponent
// 0.7 + ..., small polynomial coefficients scaled by `amplitude`, a shift,
// and the harmonic scale mean. No physical set.
inline void qm_fill_pair_records(qmdata_rec* q, int slot, bool square, double amplitude) {
  const int nt = q->n_types;
  int count = 0;
  auto fill = [&](int index, int r, int c) {
    qm_radial_rec* rec = qm_pair_blocks(q, slot)[index];
    for (int k = 0; k < qm_pair_block_length(q, slot, r, c); ++k, ++count) {
      const double x = 0.37 * count + 0.11 * slot;
      rec[k].d[0] = 0.7 + 0.15 * std::sin(x);
      rec[k].d[1] = amplitude * (0.8 + 0.3 * std::cos(1.3 * x));
      rec[k].d[2] = amplitude * 0.05 * std::sin(2.1 * x);
      rec[k].d[3] = amplitude * 0.02 * std::cos(0.7 * x);
      rec[k].d[4] = 0.1 * std::sin(1.7 * x);
      rec[k].form = 0;
      rec[k].marks = 1;
    }
  };
  // A record of two atoms of one type takes its mirror's values, as the
  // reader requires (the energy may not depend on the order of the atoms).
  auto mirror_same_type = [&](int t) {
    int e = 0;
    while (e < q->n_entries && q->type_of_entry[e] != t) ++e;
    if (e == q->n_entries) return;
    qm_radial_rec* rec = qm_pair_blocks(q, slot)[qm_packed(t, t)];
    for (int k = 0; k < qm_pair_block_length(q, slot, t, t); ++k) {
      const int m = qm_mirror_record_index(q, slot, e, e, k);
      if (m >= 0 && m < k) rec[k] = rec[m];
    }
  };
  for (int r = 0; r < nt; ++r)
    for (int c = 0; c <= r; ++c) {
      if (!square) {
        fill(qm_packed(r, c), r, c);
        if (r == c) mirror_same_type(r);
        continue;
      }
      fill(r * nt + c, r, c);
      if (r != c) fill(c * nt + r, c, r);
    }
}

// Per-shell (scale, prefactor) pairs of slot for every entry, shells 0..L
// of the set that `lmax` gives (l1, l2 or l3 of the record).
inline void qm_fill_shell_pairs(qmdata_rec* q, int slot, const int* lmax, double scale) {
  for (int e = 0; e < q->n_entries; ++e)
    for (int l = 0; l <= lmax[e]; ++l)
      qm_entry_pairs(q, slot)[e][l] = {scale * (0.9 + 0.1 * l + 0.05 * e), 1.0 - 0.1 * l + 0.05 * e};
}

// The H/C set with three-centre product terms (`qm_section_three_centre`)
// and a second function set (s on H, s and p on C). After loading, fill
// its second-set and chain records with qm_fill_second_set.
inline std::string qm_section_second_set(const std::string& f_word = "fo") {
  std::string t = qm_section_three_centre(f_word);
  t = qm_section_with("n 1 0 -1 0 1", "n 1 0 0 0 1", t);
  return qm_section_with("n 6 1 -1 1 2 2", "n 6 1 1 1 2 2", t);
}

// Synthetic records of the second set (pair and field elements between the
// sets and within the second set, their per-shell pairs and the
// neighbours' probes) and of the chain links "us" and "so" of the
// diagonal blocks.
inline void qm_fill_second_set(qmdata_rec* q) {
  qm_fill_pair_records(q, QS_F1B, true, -0.3);
  qm_fill_pair_records(q, QS_F2B, false, -0.25);
  qm_fill_pair_records(q, QS_U1B, true, 0.08);
  qm_fill_pair_records(q, QS_U2B, true, 0.1);
  qm_fill_pair_records(q, QS_US, true, 0.2);
  qm_fill_pair_records(q, QS_SO, false, 0.3);
  qm_fill_shell_pairs(q, QS_AF0B, q->l1, 1.0);
  qm_fill_shell_pairs(q, QS_AF1B, q->l2, 0.8);
  qm_fill_shell_pairs(q, QS_AU0B, q->l1, 0.6);
  qm_fill_shell_pairs(q, QS_AU1B, q->l2, 0.5);
  for (int e = 0; e < q->n_entries; ++e) qm_pairs(q, QS_BU1B)[e] = {0.9 + 0.1 * e, 0.8 + 0.2 * e};
}

// The pair-coupling records "ag6" of the H/O set with the "r0 1 3.2" line
// they follow (the text that replaces that line).
inline const char* const QM_HO_PAIR_COUPLING = "r0 1 3.2\nag6 1 0 3.0 2.5\nag6 8 0 2.5 3.0\nag6 8 1 -2.0 2.8";

// The H/O set in the self-consistent models: model 1 with exchange, models
// 2 and 3 with the pair coupling as well, and the core-orbital model -1
// with the pair coupling (its orbitals from the plain core matrix).
struct QmHoModels {
  std::string exchange, model2, model3, core;
};

inline QmHoModels qm_ho_models() {
  QmHoModels m;
  m.exchange = qm_section_with("m 1 0 0 0", "m 1 K 0 0 0", QM_HO_SCF_SECTION);
  m.model2 = qm_section_with("r0 1 3.2", QM_HO_PAIR_COUPLING,
                             qm_section_with("m 1 K 0 0 0", "m 2 K 0 0 0", m.exchange));
  m.model3 = qm_section_with("m 2 K", "m 3 K", m.model2);
  m.core = qm_section_with("r0 1 3.2", QM_HO_PAIR_COUPLING,
                           qm_section_with("m 1 0 0 0", "m -1 K 0 0 0", qm_section_d(QM_HO_SCF_SECTION)));
  return m;
}

// The set with every hybrid record ("yb") switched off (its exponent, the
// fourth number after the form mark, 0): the sparse two-electron forms
// store no [AA|AB] sub-blocks, so without them the sparse and dense builds
// hold the same terms.
inline std::string qm_without_hybrids(std::string text) {
  for (std::size_t at = text.find("\nyb "); at != std::string::npos; at = text.find("\nyb ", at + 1)) {
    std::size_t mark = text.find("a* ", at) + 3;
    for (int skip = 0; skip < 3; ++skip) mark = text.find(' ', mark) + 1;
    const std::size_t end = text.find_first_of(" \n", mark);
    text.replace(mark, end - mark, "0.0");
  }
  return text;
}

} // namespace talvero::test
