// Parameters of the IM fragment model: rigid fragment templates with point
// charges, dispersion and repulsion centres on points attached to them, and
// per template pair a block of repulsion corrections. One fixed-size flat
// record without pointers; its text form is the group "imdata".
#pragma once

#include "models/model_parameters.hpp"
#include "models/qm_params/fit_param_rec.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

constexpr int IM_MAX_TEMPLATES = 16;
constexpr int IM_MAX_ATOMS = 16;
constexpr int IM_MAX_POINTS = 64;
constexpr int IM_MAX_CLASSES = 64;
constexpr int IM_NAME_WIDTH = 32;
constexpr int IM_PAIR_BLOCKS = IM_MAX_TEMPLATES * (IM_MAX_TEMPLATES + 1) / 2;
constexpr int IM_PAIR_BLOCK_SIZE = IM_MAX_CLASSES * IM_MAX_CLASSES;

struct im_template_rec {
  char name[IM_NAME_WIDTH];
  char atom_label[IM_MAX_ATOMS][IM_NAME_WIDTH];
  int32_t z[IM_MAX_ATOMS];
  int32_t point_class[IM_MAX_POINTS];     // 0-based
  double atom_xyz[IM_MAX_ATOMS][3];       // centred on the atoms' mean
  double point_xyz[IM_MAX_POINTS][3];     // same frame
  double c[IM_MAX_CLASSES];               // per class: charge
  double d[IM_MAX_CLASSES];               // dispersion coefficient
  double a[IM_MAX_CLASSES];               // exponent
  double b[IM_MAX_CLASSES];               // repulsion coefficient
  double e;                               // fragment energy
  double h;                               // deformation force constant
  int32_t q;                              // fragment charge
  int32_t natom;
  int32_t npoint;
  int32_t nclass;                         // largest 1-based class of a point
};
static_assert(sizeof(im_template_rec) == 4864);

struct imdata_rec {
  im_template_rec templ[IM_MAX_TEMPLATES];
  // Block of the unordered template pair (i, j), i >= j, at i(i+1)/2 + j:
  // an n_i x n_j matrix, rows belonging to the template of higher index i;
  // for i == j the packed lower triangle of template i's classes.
  double pair[IM_PAIR_BLOCKS][IM_PAIR_BLOCK_SIZE];
  int32_t count;  // templates read; -1 after a failed read
  int32_t spare;
};
static_assert(sizeof(imdata_rec) == IMDATA_BYTES);

// Index of the pair block of templates i and j (either order).
inline int im_pair_block_index(int i, int j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// Writes the record as the text group: the header line, the templates, the
// nonzero pair blocks and "$end".
void qm_im_write(std::FILE* out, const char* header, const imdata_rec* record);

// Binds each descriptor's name ("c[T]k", "d[T]k", "a[T]k", "b[T]k" for a
// class coefficient, "b[T1:T2]k" for element k of a pair block) to its
// double and clears its atomic-number ranges. Returns count when every name
// is bound, else -(i + 1) for the first name i that cannot be bound.
int qm_im_parse_param_names(fit_param_rec* params, imdata_rec* record, int count);

// Index of the template of that name, -1 when the record has none.
int qm_im_find_template(const imdata_rec* record, const char* name);

} // namespace talvero
