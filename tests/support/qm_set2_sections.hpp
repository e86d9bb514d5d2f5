// A synthetic "$qmdata" section of H and C with a second function set (s on
// H, s and p on C) in which every one-electron term of the second set is
// switched on: the levels between and within the sets ("f1a", "f2a"), the
// pair elements ("f1b" ordered, "f2b" symmetric), their per-shell pairs
// ("af0b", "af1b"), and the field that a neighbour induces in an atom's
// second-by-first and second-set blocks ("u1b", "u2b", "au0b", "au1b",
// "bu1b"). The first-set lines are those of QM_HC_SECTION. No physical
// parameter set: smooth exponents and small values.
#pragma once

#include "qm_sections.hpp"

#include <string>

namespace talvero::test {

// The second-set lines (keys: second-set atom first for "f1b", the owner
// first for "u1b" and "u2b").
inline const char* const QM_HC_SET2_LINES = R"(f1a 1 0 -0.12
f1a 6 0 -0.15
f1a 6 1 -0.09
f2a 1 0 0.35
f2a 6 0 0.28
f2a 6 1 0.42
af0b 1 0 1.0 0.9
af0b 6 0 0.9 1.1
af0b 6 1 1.1 0.8
af1b 1 0 0.8 1.2
af1b 6 0 1.2 0.7
af1b 6 1 0.9 1.0
au0b 1 0 0.7 0.8
au0b 6 0 0.6 1.0
au0b 6 1 0.8 0.6
au1b 1 0 0.9 0.5
au1b 6 0 0.5 0.9
au1b 6 1 0.7 0.7
bu1b 1 1.1 0.7
bu1b 6 0.8 0.9
f1b 1 1 0 0 0 a* -0.3 0.1 0.02 1.0
f1b 1 6 0 0 0 a* -0.35 0.05 0.01 0.9
f1b 1 6 0 1 0 b* 0.25 0.1 0.0 1.1 0.1
f1b 6 1 0 0 0 a** -0.28 0.02 0.0 0.95
f1b 6 1 1 0 0 a* 0.2 0.05 0.01 1.05
f1b 6 6 0 0 0 a* -0.4 0.1 0.0 0.85
f1b 6 6 1 0 0 a* 0.22 0.0 0.01 0.9
f1b 6 6 0 1 0 b* -0.18 0.05 0.0 1.0 0.15
f1b 6 6 1 1 0 a* 0.3 0.02 0.0 0.95
f1b 6 6 1 1 1 a** -0.15 0.03 0.01 1.1
f2b 1 1 0 0 0 a* -0.25 0.05 0.01 1.05
f2b 1 6 0 0 0 a* -0.3 0.1 0.0 0.95
f2b 1 6 0 1 0 b* 0.2 0.05 0.01 1.0 0.1
f2b 6 6 0 0 0 a* -0.35 0.0 0.02 0.9
f2b 6 6 1 0 0 a* 0.18 0.05 0.0 1.0
f2b 6 6 0 1 0 a* 0.18 0.05 0.0 1.0
f2b 6 6 1 1 0 a** 0.25 0.02 0.0 0.95
f2b 6 6 1 1 1 a* -0.12 0.01 0.01 1.05
u1b 1 1 0 0 0 a* 0.09 0.01 0.0 0.8
u1b 1 6 0 0 0 a* 0.12 0.0 0.01 0.85
u1b 6 1 0 0 0 a* 0.1 0.02 0.0 0.9
u1b 6 1 1 0 1 a* 0.07 0.0 0.01 0.85
u1b 6 1 0 1 1 b* -0.06 0.01 0.0 0.95 0.1
u1b 6 1 1 1 0 a* 0.08 0.0 0.0 0.8
u1b 6 1 1 1 2 a* 0.05 0.01 0.0 0.9
u1b 6 6 0 0 0 a* 0.11 0.0 0.01 0.7
u1b 6 6 1 0 1 a* 0.06 0.02 0.0 0.8
u1b 6 6 0 1 1 a* -0.05 0.0 0.01 0.85
u1b 6 6 1 1 0 a* 0.07 0.01 0.0 0.75
u1b 6 6 1 1 2 b* 0.04 0.0 0.0 0.9 0.1
u2b 1 1 0 0 0 a* 0.1 0.02 0.0 0.75
u2b 1 6 0 0 0 a* 0.13 0.0 0.01 0.8
u2b 6 1 0 0 0 a* 0.12 0.01 0.0 0.85
u2b 6 1 0 1 1 a* 0.06 0.02 0.0 0.9
u2b 6 1 1 1 0 b* 0.09 0.0 0.01 0.8 0.1
u2b 6 1 1 1 2 a* 0.05 0.01 0.0 0.95
u2b 6 6 0 0 0 a* 0.1 0.0 0.0 0.65
u2b 6 6 0 1 1 a* 0.07 0.01 0.0 0.7
u2b 6 6 1 1 0 a* 0.08 0.0 0.01 0.75
u2b 6 6 1 1 2 a* 0.04 0.01 0.0 0.8
)";

// QM_HC_SECTION with the second set declared on the `n` lines and the
// lines above added.
inline std::string qm_set2_section(const std::string& base = QM_HC_SECTION) {
  std::string t = qm_section_with("n 1 0 -1 1", "n 1 0 0 1", base);
  t = qm_section_with("n 6 1 -1 2 2", "n 6 1 1 2 2", t);
  return qm_section_with("$end", std::string(QM_HC_SET2_LINES) + "$end", t);
}

// The set read onto the memory stack.
inline qmdata_rec* qm_set2_set() { return qm_section_set(qm_set2_section()); }

} // namespace talvero::test
