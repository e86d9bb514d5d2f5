// The IM parameter record's text form: reader, normalisation, writer and the
// binding of parametrisation names to its values.
#include "models/im_model/im_record.hpp"

#include "runtime/input_reader.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

namespace talvero {

namespace {

// Reads one name word; names that do not fit the record's 32-byte fields
// (31 characters and the terminator) are refused with a message.
bool im_text_read_name(std::FILE* f, char* out) {
  // The buffer is much wider than a record field, so an overlong name is seen at its real length
  // and refused instead of being cut: 31 characters pass, 32 do not.
  char word[256];
  if (std::fscanf(f, " %255s", word) != 1) return false;
  if (std::strlen(word) >= static_cast<std::size_t>(IM_NAME_WIDTH)) {
    std::printf(" IM: name '%s' is longer than %d characters\n", word, IM_NAME_WIDTH - 1);
    return false;
  }
  std::strcpy(out, word);
  return true;
}

// One template item (after "@"): name, atoms, "x" and points, e h q, "c"
// and the class lines.
bool im_text_read_template(std::FILE* f, im_template_rec& t) {
  if (!im_text_read_name(f, t.name)) return false;
  int n = 0;
  // The atom list carries no count. It ends at the first line that does not start with an integer,
  // normally the "x", which the failed %d leaves in the stream for the scan below. A seventeenth
  // atom also ends the loop, and its number then fails that scan, so the template is refused.
  while (n < IM_MAX_ATOMS) {
    int z = 0;
    double x = 0, y = 0, w = 0;
    char label[256];
    if (std::fscanf(f, "%d%lf%lf%lf%255s", &z, &x, &y, &w, label) != 5) break;
    if (std::strlen(label) >= static_cast<std::size_t>(IM_NAME_WIDTH)) {
      std::printf(" IM: name '%s' is longer than %d characters\n", label, IM_NAME_WIDTH - 1);
      return false;
    }
    t.z[n] = z;
    t.atom_xyz[n][0] = x, t.atom_xyz[n][1] = y, t.atom_xyz[n][2] = w;
    std::strcpy(t.atom_label[n], label);
    ++n;
  }
  t.natom = n;
  char letter[2];
  if (n == 0 || std::fscanf(f, " %1[x]", letter) != 1) return false;
  int m = 0, nclass = 0;
  while (m < IM_MAX_POINTS) {
    int k = 0;
    double x = 0, y = 0, w = 0;
    if (std::fscanf(f, "%d%lf%lf%lf", &k, &x, &y, &w) != 4) break;
    if (k < 1 || k > IM_MAX_CLASSES) return false;
    t.point_class[m] = k - 1;
    t.point_xyz[m][0] = x, t.point_xyz[m][1] = y, t.point_xyz[m][2] = w;
    // The largest class number in use sets how many coefficient lines must follow: points of
    // classes 1 and 3 alone still need three lines.
    if (k > nclass) nclass = k;
    ++m;
  }
  t.npoint = m;
  t.nclass = nclass;
  if (m == 0) return false;
  if (std::fscanf(f, " e %lf h %lf q %d", &t.e, &t.h, &t.q) != 3) return false;
  if (std::fscanf(f, " %1[c]", letter) != 1) return false;
  for (int k = 0; k < nclass; ++k)
    if (std::fscanf(f, "%lf%lf%lf%lf", &t.c[k], &t.d[k], &t.a[k], &t.b[k]) != 4) return false;
  return true;
}

// One pair-block item (after "&"): two defined names, then per class of the
// second template the values for the classes of the first.
bool im_text_read_pair(std::FILE* f, imdata_rec* r, int defined) {
  char first[IM_NAME_WIDTH], second[IM_NAME_WIDTH];
  if (!im_text_read_name(f, first) || !im_text_read_name(f, second)) return false;
  int i = -1, j = -1;
  // Only templates read before this item can match, so a pair block must follow both of its
  // templates. With a repeated name the first one wins.
  for (int k = 0; k < defined; ++k) {
    if (i < 0 && std::strcmp(r->templ[k].name, first) == 0) i = k;
    if (j < 0 && std::strcmp(r->templ[k].name, second) == 0) j = k;
  }
  if (i < 0 || j < 0) return false;
  std::printf(" %-16s %-16s\n", first, second);
  double* block = r->pair[im_pair_block_index(i, j)];
  const int ni = r->templ[i].nclass, nj = r->templ[j].nclass;
  for (int l = 0; l < nj; ++l) {
    const int count = i == j ? l + 1 : ni;
    for (int m = 0; m < count; ++m) {
      double v = 0;
      if (std::fscanf(f, "%lf", &v) != 1) return false;
      // The file runs over the second template's classes l, while storage puts the higher template
      // index in the rows. With ni = 2, nj = 3, l = 1 and m = 0 the value goes to 2 when i < j and
      // to 1 when i > j. In a diagonal block l = 2, m = 1 goes to 3 + 1 = 4.
      const int at = i == j ? l * (l + 1) / 2 + m : i < j ? l * ni + m : m * nj + l;
      block[at] = v;
    }
  }
  return true;
}

} // namespace

void qm_im_read(std::FILE* file, const char* group, imdata_rec* record) {
  // Zeroing first gives pair blocks absent from the text the value zero and leaves count at 0 when
  // the group is not found. From there count is -1 until the whole group has been read, so an
  // early return marks the record as failed.
  std::memset(record, 0, sizeof *record);
  std::rewind(file);
  if (!inp_find_group(file, group, 1)) return;
  record->count = -1;
  int n = 0;
  while (!inp_find_group(file, "end", 0)) {
    char letter[2];
    if (std::fscanf(file, " %1[@&]", letter) != 1) return;
    if (letter[0] == '@') {
      // The limit is tested before templ[n] is touched. n counts complete templates and is also
      // what a pair item may refer to.
      if (n == IM_MAX_TEMPLATES) {
        std::printf(" IM: more than %d templates in '$%s'\n", IM_MAX_TEMPLATES, group);
        return;
      }
      im_template_rec& t = record->templ[n];
      if (!im_text_read_template(file, t)) return;
      std::printf(" %-16s N=%2d M=%2d E=%14.8lf\n", t.name, t.natom, t.npoint, t.e);
      ++n;
    } else if (!im_text_read_pair(file, record, n)) {
      return;
    }
  }
  record->count = n;
}

// Repeating the call changes nothing beyond rounding, since the centre is then zero and the
// charges already add up. The fit relies on this by calling it before every evaluation. A count of
// 0 or -1 leaves the record alone.
void qm_im_normalise(imdata_rec* record) {
  for (int k = 0; k < record->count; ++k) {
    im_template_rec& t = record->templ[k];
    if (t.natom <= 0) continue;
    double centre[3] = {0, 0, 0};
    for (int a = 0; a < t.natom; ++a)
      for (int i = 0; i < 3; ++i) centre[i] += t.atom_xyz[a][i];
    for (double& c : centre) c /= t.natom;
    for (int a = 0; a < t.natom; ++a)
      for (int i = 0; i < 3; ++i) t.atom_xyz[a][i] -= centre[i];
    // The points move by the atoms' centre, not their own, which keeps them in place relative to
    // the atoms.
    for (int p = 0; p < t.npoint; ++p)
      for (int i = 0; i < 3; ++i) t.point_xyz[p][i] -= centre[i];
    // The last class's charge makes the point charges add up to q.
    const int last = t.nclass - 1;
    if (last < 0) continue;
    double sum = 0;
    int in_last = 0;
    for (int p = 0; p < t.npoint; ++p) {
      sum += t.c[t.point_class[p]];
      if (t.point_class[p] == last) ++in_last;
    }
    // The excess is shared by the points of the last class: q = 0, a sum of 0.2 and two such
    // points lower its charge by 0.1. That charge is therefore dependent, and a change made to it
    // alone is undone here.
    if (in_last > 0) t.c[last] += (t.q - sum) / in_last;
  }
}

void qm_im_write(std::FILE* out, const char* header, const imdata_rec* record) {
  std::fprintf(out, "%s\n\n", header);
  // A failed record, with count -1, is written as the header and "$end" alone.
  const int n = record->count > 0 ? record->count : 0;
  for (int k = 0; k < n; ++k) {
    const im_template_rec& t = record->templ[k];
    std::fprintf(out, "@ %s\n", t.name);
    for (int a = 0; a < t.natom; ++a)
      std::fprintf(out, "%3d %14.10lf %14.10lf %14.10lf %s\n", t.z[a], t.atom_xyz[a][0], t.atom_xyz[a][1],
                   t.atom_xyz[a][2], t.atom_label[a]);
    std::fprintf(out, "x\n");
    for (int p = 0; p < t.npoint; ++p)
      std::fprintf(out, "%3d %14.10lf %14.10lf %14.10lf\n", t.point_class[p] + 1, t.point_xyz[p][0],
                   t.point_xyz[p][1], t.point_xyz[p][2]);
    std::fprintf(out, "e %16.10lf\n", t.e);
    std::fprintf(out, "h %12.10lf\n", t.h);
    std::fprintf(out, "q %d\n", t.q);
    std::fprintf(out, "c\n");
    for (int c = 0; c < t.nclass; ++c)
      std::fprintf(out, " %13.10lf %12.10lf %12.10lf %13.10lf\n", t.c[c], t.d[c], t.a[c], t.b[c]);
    std::fprintf(out, "\n");
  }
  for (int j = 0; j < n; ++j) {
    const int nj = record->templ[j].nclass;
    // With i <= j the first name has the lower index, so the rows printed are the stored rows and
    // the reader puts each value back in the same place.
    for (int i = 0; i <= j; ++i) {
      const int ni = record->templ[i].nclass;
      const double* block = record->pair[im_pair_block_index(i, j)];
      const int size = i == j ? nj * (nj + 1) / 2 : nj * ni;
      bool nonzero = false;
      // A block of exact zeros can be left out because the reader starts from a zeroed record.
      for (int k = 0; k < size && !nonzero; ++k) nonzero = block[k] != 0.0;
      if (!nonzero) continue;
      std::fprintf(out, "& %s %s\n", record->templ[i].name, record->templ[j].name);
      for (int l = 0; l < nj; ++l) {
        const int row = i == j ? l * (l + 1) / 2 : l * ni;
        const int count = i == j ? l + 1 : ni;
        for (int m = 0; m < count; ++m) std::fprintf(out, " %13.10lf", block[row + m]);
        std::fprintf(out, "\n");
      }
      std::fprintf(out, "\n");
    }
  }
  std::fprintf(out, "$end\n");
}

int qm_im_find_template(const imdata_rec* record, const char* name) {
  for (int k = 0; k < record->count; ++k)
    if (std::strcmp(record->templ[k].name, name) == 0) return k;
  return -1;
}

namespace {

// The double a name "x[T]k" or "b[T1:T2]k" stands for, or null.
double* im_text_bind_name(const char* name, imdata_rec* r) {
  const char letter = name[0];
  if (letter == '\0' || name[1] != '[') return nullptr;
  const char* close = std::strchr(name + 2, ']');
  if (close == nullptr) return nullptr;
  const std::string inside(name + 2, close);
  const char* digits = close + 1;
  // strtol would accept a sign or leading blanks, so the first character is checked here and the
  // end of the number below.
  if (*digits < '0' || *digits > '9') return nullptr;
  char* end = nullptr;
  const long k = std::strtol(digits, &end, 10);
  if (*end != '\0' || k < 1) return nullptr;
  const std::size_t colon = inside.find(':');
  if (colon == std::string::npos) {
    const int t = qm_im_find_template(r, inside.c_str());
    if (t < 0 || k > r->templ[t].nclass) return nullptr;
    im_template_rec& tp = r->templ[t];
    switch (letter) {
    case 'c': return &tp.c[k - 1];
    case 'd': return &tp.d[k - 1];
    case 'a': return &tp.a[k - 1];
    case 'b': return &tp.b[k - 1];
    default: return nullptr;
    }
  }
  if (letter != 'b') return nullptr;
  const int t1 = qm_im_find_template(r, inside.substr(0, colon).c_str());
  const int t2 = qm_im_find_template(r, inside.substr(colon + 1).c_str());
  if (t1 < 0 || t2 < 0) return nullptr;
  const long n1 = r->templ[t1].nclass, n2 = r->templ[t2].nclass;
  // This is the number of stored elements: 2 and 3 classes give 6, and one template of 3 classes
  // paired with itself also gives 6.
  const long size = t1 == t2 ? n1 * (n1 + 1) / 2 : n1 * n2;
  if (k > size) return nullptr;
  // k counts in storage order, whichever way round the names are given, so both orders bind the
  // same double. With 2 classes in template 0 and 3 in template 1, k = 4 is row 1, column 1.
  return &r->pair[im_pair_block_index(t1, t2)][k - 1];
}

} // namespace

int qm_im_parse_param_names(fit_param_rec* params, imdata_rec* record, int count) {
  for (int i = 0; i < count; ++i) {
    for (int& q : params[i].q) q = -1;
    double* v = im_text_bind_name(params[i].name, record);
    // A failure on the third name returns -3, and the first two stay bound. The bound pointers
    // lead into the record, which must stay in place while they are used.
    if (v == nullptr) return -(i + 1);
    params[i].value = v;
  }
  return count;
}

} // namespace talvero
