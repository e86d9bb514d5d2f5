// The H/O two-electron parameter set of qm_sections.hpp with a second
// function set (s on H, s and p on O) and synthetic records of every
// second-set two-electron table: the pair tables between and within the
// sets, the one-centre lists, the amplitudes and the per-shell scales of
// the mixed blocks. Smooth small values that switch every term on; no
// physical set.
#pragma once

#include "models/qm_model/qm_setup.hpp"
#include "models/qm_params/qm_record.hpp"
#include "models/qm_params/qm_text.hpp"

#include "qm_sections.hpp"
#include "qm_set2_sections.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test {

// The 2 n + 1 block starts of both function sets of the atoms z.
inline std::vector<int> qm_block_starts(const qmdata_rec* q, const std::vector<int>& z) {
  std::vector<int> s(2 * z.size() + 1);
  qm_function_layout layout;
  layout.off1 = s.data();
  qm_function_offsets(layout, z.data(), q, static_cast<int>(z.size()));
  return s;
}

// Dense reference of the Coulomb and exchange terms of element (m, v):
// j = sum_ls tau(mv|ls) P_ls, k = sum_ls tau(ml|vs) P_ls over the n
// functions, tau(a, b, c, d) and p(a, b) given as callables.
template <class Tau, class Dens>
void qm_dense_coulomb_exchange(const Tau& tau, const Dens& p, int n, int m, int v, double& j, double& k) {
  j = 0;
  k = 0;
  for (int l = 0; l < n; ++l)
    for (int g = 0; g < n; ++g) {
      j += tau(m, v, l, g) * p(l, g);
      k += tau(m, l, v, g) * p(l, g);
    }
}

// An H/O section (QM_HO_SCF_SECTION or a variant of it with the same `n`
// lines) with the second set declared on its `n` lines.
inline std::string qm_second_set_lines(const std::string& base) {
  const std::string t = qm_section_with("n 1 0 -1 1", "n 1 0 0 1", base);
  return qm_section_with("n 8 1 -1 2 4", "n 8 1 1 2 4", t);
}

// The one-electron second-set lines of the H/C set (QM_HC_SET2_LINES), put
// on oxygen.
inline std::string qm_second_set_oxygen_lines() {
  std::string t = QM_HC_SET2_LINES;
  for (std::size_t at = t.find(" 6 "); at != std::string::npos; at = t.find(" 6 ", at + 2)) t[at + 1] = '8';
  for (std::size_t at = t.find(" 6\n"); at != std::string::npos; at = t.find(" 6\n", at + 2)) t[at + 1] = '8';
  return t;
}

// QM_HO_SCF_SECTION with the second set declared on the `n` lines.
inline std::string qm_second_set_tensor_section() { return qm_second_set_lines(QM_HO_SCF_SECTION); }

// The set of the text (by default the section above) with the synthetic
// second-set two-electron records filled in.
inline qmdata_rec* qm_second_set_tensor_set(const std::string& text = qm_second_set_tensor_section()) {
  qmdata_rec* q = qm_section_set(text);
  qm_fill_pair_records(q, QS_G20B, true, 0.6);
  qm_fill_pair_records(q, QS_G10B, true, 0.5);
  qm_fill_pair_records(q, QS_G12B, true, 0.4);
  qm_fill_pair_records(q, QS_G22B, false, 0.7);
  qm_fill_pair_records(q, QS_G11B, false, 0.3);
  int count = 0;
  for (int e = 0; e < q->n_entries; ++e) {
    for (int slot : {QS_G20A, QS_G22A, QS_G10A, QS_G12A, QS_G11A, QS_Z10A, QS_Q1A, QS_Q2A}) {
      const int n = qm_list_count_of(q, qm_key_list(q, slot, e, -1));
      for (int k = 0; k < n; ++k, ++count) qm_entry_doubles(q, slot)[e][k] = 0.3 + 0.2 * std::sin(0.7 * count + slot);
    }
    for (int l = 0; l <= q->l1[e]; ++l) qm_entry_doubles(q, QS_AG0B)[e][l] = 0.9 + 0.1 * l + 0.05 * e;
    for (int l = 0; l <= q->l2[e]; ++l) qm_entry_doubles(q, QS_AG1B)[e][l] = 0.8 + 0.15 * l + 0.03 * e;
  }
  return q;
}

// A set text without the third-order ("ha") tensors, which the open-shell
// SCF of the QM model does not have, and the spin one-centre ("za") ones.
inline std::string qm_without_third_order(const std::string& text) { return qm_without_records(text, {"ha", "za"}); }

// The H/O set of model 3 (exchange, pair coupling, the shell-normalised
// fold of the second set) without third-order and spin one-centre tensors,
// with the second function set and its one- and two-electron records;
// model_line "m 2 K" gives model 2 (the plain fold) on the same records;
// hybrids 0 switches the hybrid records off (qm_without_hybrids), -1
// leaves them out.
inline qmdata_rec* qm_ho_model3_second_set(const char* model_line = "m 3 K", int hybrids = 1) {
  std::string t = qm_second_set_lines(qm_without_third_order(qm_section_with("m 3 K", model_line, qm_ho_models().model3)));
  if (hybrids == 0) t = qm_without_hybrids(t);
  if (hybrids < 0) t = qm_without_records(t, {"yb"});
  t = qm_section_with("$end", qm_second_set_oxygen_lines() + "$end", t);
  return qm_second_set_tensor_set(t);
}

// The H/O set with both sets' one- and two-electron terms and its model
// line "m 1 0 0 0" replaced by model_line; the core-orbital model takes its
// orbitals from the plain core matrix.
inline qmdata_rec* qm_second_set_ho_set(const std::string& model_line,
                                        std::string text = qm_second_set_tensor_section()) {
  text = qm_section_with("$end", qm_second_set_oxygen_lines() + "$end", text);
  text = qm_section_with("m 1 0 0 0", model_line, text);
  if (model_line.rfind("m -1", 0) == 0) text = qm_section_d(text);
  return qm_second_set_tensor_set(text);
}

// The two-electron set of the large-system SCF (qm_large_two_electron_section)
// with the second set (s on H, s and p on O) and its one- and two-electron
// records, on the model line `model` (of the form "m 2 K 0 0 0"), with the
// shift f0 of the level gaps; third: also the third set (s on H, s and p
// on O) with the pair product terms "fo" and the diagonal-block terms "uo"
// of the core matrix. A model line with the `d` option ("m 2 K d 0 0 0")
// brings the plain core's records, copied from the first set's.
inline qmdata_rec* qm_large_second_set(const std::string& model, const std::string& f0, bool third) {
  std::string t = qm_second_set_lines(qm_large_two_electron_section());
  if (model.find(" d ") != std::string::npos) t = qm_section_d(t);
  std::string line = model;
  if (third) {
    line = model.substr(0, model.size() - 3) + "fo uo";
    t = qm_section_with("n 1 0 0 1", "n 1 0 0 0 1", t);
    t = qm_section_with("n 8 1 1 2 4", "n 8 1 1 1 2 4", t);
    t = qm_section_with("$end", qm_three_centre_records("8") + qm_uo_records("8") + "$end", t);
  }
  t = qm_section_with("m 2 K 0 0 0", line, t);
  t = qm_section_with("$end", qm_second_set_oxygen_lines() + "f0 " + f0 + "\n$end", t);
  return qm_second_set_tensor_set(t);
}

} // namespace talvero::test
