// The text form of the fragment templates ("$mmfrag"): element radii
// (" a Z r [A]"), pair radii (" b Z1 Z2 r [A]") and templates
// (" @ name code N L nx", then N atom descriptions and nx sign conditions).
#include "models/mm0/mm_fragments.hpp"

#include "models/model_parameters.hpp"
#include "runtime/input_reader.hpp"

#include <cctype>
#include <cstring>
#include <string>

namespace talvero {

// Parses the fragment template group of an open text file into one zero-filled record and
// completes its pair radius table. mm_read_fragments clears the record, finds the group and calls
// read_group, which tries the three line forms in turn and passes the lines after an "@" line to
// read_template. Reading is free-format and depends on the file position, so a probe that does not
// match leaves its word or character for the next one. Errors print a message and travel back as
// false or -1.
static_assert(sizeof(mmfrag_rec) == MMFRAG_BYTES);

namespace {

constexpr double kBohrAngstrom = 0.529177249;

} // namespace

// A failed read also returns false with the position restored, so a group that runs into the end
// of the file finishes in read_group's error path, not as a normal end.
bool mm_text_at_end(std::FILE* f) {
  const long pos = std::ftell(f);
  char word[65] = {};
  if (std::fscanf(f, "%64s", word) != 1) {
    std::fseek(f, pos, SEEK_SET);
    return false;
  }
  inp_to_lower(word);
  if (std::strcmp(word, "$end") == 0) return true;
  std::fseek(f, pos, SEEK_SET);
  return false;
}

bool mm_text_take_char(std::FILE* f, char c) {
  int ch;
  while ((ch = std::fgetc(f)) != EOF && std::isspace(ch)) {
  }
  if (ch == c) return true;
  if (ch != EOF) std::ungetc(ch, f);
  return false;
}

void mm_text_skip_comment(std::FILE* f) {
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n')
    if (c == '$') {
      std::ungetc(c, f);
      break;
    }
}

namespace {

// One template after its "@" line; false after an error (message printed).
bool read_template(std::FILE* f, mm_fragment& t) {
  const int N = t.natom, L = t.nslot;
  int slot = 0;
  t.nbr_start[0] = 0;
  for (int a = 0; a < N; ++a) {
    int z = 0;
    if (std::fscanf(f, "%d", &z) != 1) {
      std::printf("%s: q\n", t.name);
      return false;
    }
    if (z < 0 || z > MMFRAG_MAX_Z) {
      std::printf("%s: Z=%d ?\n", t.name, z);
      return false;
    }
    t.element[a] = z;
    const int first = slot;
    int term = 0;
    for (;;) {
      int n = 0;
      if (std::fscanf(f, "%d", &n) != 1) {
        std::printf("%s: k\n", t.name);
        return false;
      }
      if (n <= 0) {
        term = n;
        break;
      }
      if (n > N) {
        std::printf("%s: atom %d ?\n", t.name, n);
        return false;
      }
      if (slot >= L) {
        std::printf("%s: >\n", t.name);
        return false;
      }
      t.nbr[slot++] = n - 1;
    }
    // The terminator is 0 or minus the number of further bonds allowed beyond the listed
    // neighbours. The list 2 3 ended by -2 gives m = 2 and a range of 4 to 4; a following _-1
    // lowers the minimum to 2 + 1 = 3.
    const int m = slot - first;
    t.bond_range[a][1] = m - term;
    t.bond_range[a][0] = m - term;
    int s = 0;
    if (term < 0 && std::fscanf(f, " _%d", &s) == 1) t.bond_range[a][0] = m - s;
    t.owned[a] = mm_text_take_char(f, '*') ? 0 : 1;
    // Without a ':' the label stays empty and the orders stay 0 from the cleared record, which
    // also supplies the terminator that the copy below leaves out.
    if (mm_text_take_char(f, ':')) {
      char label[64] = {};
      if (std::fscanf(f, "%63s", label) != 1 || std::strlen(label) >= sizeof t.label[a]) {
        std::printf("%s: a\n", t.name);
        return false;
      }
      std::memcpy(t.label[a], label, std::strlen(label));
      for (int k = first; k < slot; ++k)
        if (std::fscanf(f, "%d", &t.nbr_order[k]) != 1) {
          std::printf("%s: b\n", t.name);
          return false;
        }
    }
    t.nbr_start[a + 1] = slot;
  }
  for (int c = 0; c < t.ncond; ++c) {
    int* q = t.cond[c];
    // The sign code comes first in the text but is stored last, in q[4]. The atoms go to q[0] to
    // q[3] and become 0-based once all four have passed the range check.
    bool ok = std::fscanf(f, "%d%d%d%d%d", &q[4], &q[0], &q[1], &q[2], &q[3]) == 5;
    for (int k = 0; k < 4 && ok; ++k) ok = q[k] >= 1 && q[k] <= N;
    if (!ok) {
      std::printf("%s: +\n", t.name);
      return false;
    }
    for (int k = 0; k < 4; ++k) q[k] -= 1;
  }
  return true;
}

// The lines of the group up to "$end"; the count of templates read, or -1.
int read_group(std::FILE* f, mmfrag_rec* r) {
  int count = 0;
  while (!mm_text_at_end(f)) {
    int z1 = 0, z2 = 0;
    double v = 0.0;
    char unit[2] = {};
    // A mismatch on the leading letter leaves it unread for the next form. The count tells the
    // unit: 2 is a bare value in bohr, 3 one followed by A and converted.
    int n = std::fscanf(f, " a %d %lf %1[A]", &z1, &v, unit);
    if (n >= 2) {
      if (z1 < 0 || z1 > MMFRAG_MAX_Z) {
        std::printf("error!\n");
        return -1;
      }
      r->radius[z1] = n == 3 ? v / kBohrAngstrom : v;
      continue;
    }
    n = std::fscanf(f, " b %d %d %lf %1[A]", &z1, &z2, &v, unit);
    if (n >= 3) {
      if (z1 < 0 || z1 > MMFRAG_MAX_Z || z2 < 0 || z2 > MMFRAG_MAX_Z) {
        std::printf("error!\n");
        return -1;
      }
      r->pair_radius[mm_element_pair(z1, z2)] = n == 4 ? v / kBohrAngstrom : v;
      continue;
    }
    char name[64] = {};
    int code = 0, N = 0, L = 0, nx = 0;
    if (std::fscanf(f, " @ %63s%d%d%d%d", name, &code, &N, &L, &nx) != 5) {
      std::printf("error!\n");
      return -1;
    }
    // read_template relies on these bounds to stay inside the fixed arrays of mm_fragment.
    if (N < 1 || N > MMFRAG_MAX_ATOMS || L < 0 || L > MMFRAG_MAX_SLOTS || nx < 0 ||
        nx > MMFRAG_MAX_CONDITIONS || std::strlen(name) >= sizeof r->frag[0].name) {
      std::printf("error: %s: N=%d L=%d nx=%d\n", name, N, L, nx);
      return -1;
    }
    if (count == MMFRAG_MAX_FRAGMENTS) {
      std::printf("error: %s: more than %d fragments\n", name, MMFRAG_MAX_FRAGMENTS);
      return -1;
    }
    mm_fragment& t = r->frag[count];
    std::memcpy(t.name, name, std::strlen(name));
    t.code = code;
    t.natom = N;
    t.nslot = L;
    t.ncond = nx;
    // A template counts once its "@" line is read: the ones read before an
    // error stay in the record.
    ++count;
    if (!read_template(f, t)) return -1;
  }
  return count;
}

} // namespace

int mm_read_fragments(std::FILE* f, const char* group, mmfrag_rec* r) {
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  std::rewind(f);
  if (!inp_find_group(f, group, 1)) return 0;
  // A negative value marks a pair without a radius of its own, so an explicit 0 survives the fill
  // below.
  for (double& p : r->pair_radius) p = -1.0;
  r->nfrag = -1;
  const int count = read_group(f, r);
  if (count < 0) return -1;
  r->nfrag = count;
  for (int z2 = 0; z2 <= MMFRAG_MAX_Z; ++z2)
    for (int z1 = 0; z1 <= z2; ++z1) {
      double& p = r->pair_radius[mm_element_pair(z1, z2)];
      if (p >= 0.0) continue;
      // Default from the element radii: two radii of 1 bohr give 1 + 1 + 1/2 = 2.5. A zero radius
      // on either side gives 0 and keeps the division defined.
      const double a = r->radius[z1], b = r->radius[z2];
      p = (a > 0.0 && b > 0.0) ? a + b + a * b / (a + b) : 0.0;
    }
  return count;
}

} // namespace talvero
