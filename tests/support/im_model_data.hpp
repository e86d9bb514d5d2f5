// Small IM parameter groups for the tests: a three-atom template W with
// three point classes and a charged two-atom template M with two (its points
// on the bond axis, so that its placement does not depend on the turn about
// that axis), their mixed pair block and W's own triangle.
#pragma once

#include "models/im_model/im_record.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace talvero::test {

// W: its class charges add up to 0.3 over the points with q = 0, and its
// last class has two points.
inline const std::string im_template_w =
    "@ W\n"
    "  8  0.0  0.0  0.1 O\n"
    "  1  1.4  0.0 -0.9 H1\n"
    "  1 -1.4  0.0 -0.9 H2\n"
    "x\n"
    "  1  0.0  0.0  0.3\n"
    "  2  1.3  0.0 -0.8\n"
    "  2 -1.3  0.0 -0.8\n"
    "  3  0.0  0.5  0.0\n"
    "  3  0.0 -0.5  0.0\n"
    "e -76.0 h 0.05 q 0\n"
    "c\n"
    " -0.6 1.0 1.2 0.5\n"
    "  0.3 0.4 1.5 0.3\n"
    "  0.15 0.2 0.9 0.2\n";

inline const std::string im_template_m =
    "@ M\n"
    "  6  0.0  0.0  0.0 C\n"
    "  8  2.1  0.3  0.0 O\n"
    "x\n"
    "  1  0.7  0.1  0.0\n"
    "  2  1.4  0.2  0.0\n"
    "e -112.0 h 0.1 q 1\n"
    "c\n"
    "  0.4 0.8 1.0 0.6\n"
    "  0.5 0.6 1.1 0.4\n";

// For each class of M the three values of W's classes, then W's triangle.
inline const std::string im_pair_blocks =
    "& W M\n"
    "  0.11 0.12 0.13\n"
    "  0.21 0.22 0.23\n"
    "& W W\n"
    "  0.01\n"
    "  0.02 0.03\n"
    "  0.04 0.05 0.06\n";

inline std::string im_group(const std::string& items) { return "$imdata\n" + items + "$end\n"; }

// The group read into a new record (not normalised).
inline std::unique_ptr<imdata_rec> im_read_text(const std::string& text, std::string* out = nullptr) {
  auto record = std::make_unique<imdata_rec>();
  std::FILE* f = text_file(text);
  const std::string printed = capture_stdout([&] { qm_im_read(f, "imdata", record.get()); });
  std::fclose(f);
  if (out != nullptr) *out = printed;
  return record;
}

} // namespace talvero::test
