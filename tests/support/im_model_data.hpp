// Small IM parameter groups for the tests: a three-atom template W with
// three point classes and a charged two-atom template M with two (its points
// on the bond axis, so that its placement does not depend on the turn about
// that axis), their mixed pair block and W's own triangle.
#pragma once

#include "models/im_model/im_model.hpp"
#include "models/im_model/im_record.hpp"
#include "molecule/molecule_record.hpp"
#include "test_support.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

using im_mat = std::array<double, 9>;  // row-major

// Rotation by angle about the (unnormalised) axis, by Rodrigues' formula.
inline im_mat im_rotation(double ax, double ay, double az, double angle) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  const double x = ax / n, y = ay / n, z = az / n, c = std::cos(angle), s = std::sin(angle), C = 1 - c;
  return {c + x * x * C,     x * y * C - z * s, x * z * C + y * s, y * x * C + z * s, c + y * y * C,
          y * z * C - x * s, z * x * C - y * s, z * y * C + x * s, c + z * z * C};
}

inline std::array<double, 3> im_apply(const im_mat& R, const double* y, const double* t) {
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = R[3 * i] * y[0] + R[3 * i + 1] * y[1] + R[3 * i + 2] * y[2] + t[i];
  return out;
}

// One placed instance: template, instance number, rotation, translation.
struct im_instance {
  int templ;
  int number;
  im_mat R;
  std::array<double, 3> t;
};

// Atoms of placed instances with their type labels T:L#n.
struct im_molecule {
  std::vector<double> xyz;
  std::vector<int> z;
  std::vector<char> labels;
  int N = 0;
  void add(const imdata_rec& r, const im_instance& in) {
    const im_template_rec& tp = r.templ[in.templ];
    for (int a = 0; a < tp.natom; ++a) {
      const auto x = im_apply(in.R, tp.atom_xyz[a], in.t.data());
      xyz.insert(xyz.end(), x.begin(), x.end());
      z.push_back(tp.z[a]);
      labels.resize(labels.size() + MOL_NAME_WIDTH, '\0');
      std::snprintf(labels.data() + static_cast<std::size_t>(N) * MOL_NAME_WIDTH, MOL_NAME_WIDTH, "%s:%s#%d",
                    tp.name, tp.atom_label[a], in.number);
      ++N;
    }
  }
  void set_label(int atom, const char* label) {
    std::memset(labels.data() + static_cast<std::size_t>(atom) * MOL_NAME_WIDTH, 0, MOL_NAME_WIDTH);
    std::strcpy(labels.data() + static_cast<std::size_t>(atom) * MOL_NAME_WIDTH, label);
  }
};

// The two templates W and M with their pair blocks, normalised.
inline std::unique_ptr<imdata_rec> im_record_wm() {
  auto r = im_read_text(im_group(im_template_w + im_template_m + im_pair_blocks));
  qm_im_normalise(r.get());
  return r;
}

inline std::vector<im_instance> im_three_instances() {
  return {{0, 1, im_rotation(1, 2, 3, 0.7), {0.3, -0.2, 0.5}},
          {1, 2, im_rotation(-1, 0.5, 2, 2.1), {5.5, 1.0, -0.4}},
          {0, 3, im_rotation(0, 1, -1, -1.3), {-1.2, 4.8, 2.0}}};
}

} // namespace talvero::test
