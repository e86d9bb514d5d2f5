// Fixed-layout report blocks: internal coordinates, gradient, orbital
// energies and classes, CI determinants and an XPM picture of index lists.
#include "report/report_printers.hpp"

#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/output_file.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

// Prints fixed-format report blocks on standard output, formats a wavelength as a string and
// writes a picture file. Printers that work from a record read it whole into a block from mem,
// print from that and hand it back with mem(p, 0, -1) before returning; the others print straight
// from the caller's arrays. The helpers in the unnamed namespace carry the shared work: sums and
// maxima, class listings, record reading and the step to the next combination. Many rows start
// with their newline instead of ending with one, so those blocks need a closing newline.
constexpr double kAngstromPerBohr = 0.529177249;
constexpr double kDegreesPerRadian = 57.29577951308232;
// Sum in index order, and the largest magnitude (NaN never passes the
// comparison), as the report shows them.
double sum_of(const double* v, int n) {
  // Starting from v[0] instead of 0.0 keeps the sign of a lone -0.0. With n of 0 nothing is read,
  // so v may be null.
  double s = n > 0 ? v[0] : 0.0;
  for (int i = 1; i < n; ++i) s += v[i];
  return s;
}

double largest_magnitude(const double* v, std::int64_t n) {
  double m = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    const double a = std::fabs(v[i]);
    m = a > m ? a : m;
  }
  return m;
}

// Values of one orbital class: "%c%4d<fmt>" with a newline before every
// per_line-th value of the class.
void print_class_values(const double* v, int count, int first_number, int per_line,
                        const char* fmt) {
  // i restarts in each class, so a class always begins on a fresh line, while first_number carries
  // the orbital numbering on: with nc = 2 the next class starts at 3. fmt must consume exactly one
  // double.
  for (int i = 0; i < count; ++i) {
    std::printf("%c%4d", i % per_line == 0 ? '\n' : ' ', first_number + i);
    std::printf(fmt, v[i]);
  }
}

// Reads the nc + no + nv doubles of a record into work space (null when empty).
double* read_class_record(const char* record, int total) {
  if (total < 1) return nullptr;
  auto* v = static_cast<double*>(mem(nullptr, static_cast<std::int64_t>(total) * 8, 1));
  rec_read(record, 0, v, static_cast<std::int64_t>(total) * 8);
  return v;
}

// Next combination in colexicographic order (the lowest index advancing
// first); false after the last one.
bool next_colex(std::vector<int>& a, int n) {
  const int k = static_cast<int>(a.size());
  for (int j = 0; j < k; ++j) {
    // Each index may rise only to just below its right neighbour, the last one to n-1, which keeps
    // a strictly ascending. For n = 4 and k = 2 the order is 01, 02, 12, 03, 13, 23, then false.
    // An empty set returns false at once.
    const int limit = j + 1 < k ? a[j + 1] : n;
    if (a[j] + 1 < limit) {
      ++a[j];
      // The indices below the advanced one drop back to their smallest values: from {1,2} index 1
      // moves to 3 and index 0 returns to 0, giving {0,3}.
      for (int i = 0; i < j; ++i) a[i] = i;
      return true;
    }
  }
  return false;
}

} // namespace

void out_print_internal_coords(const int* coords, int ncoord, int ncol,
                               const ic_table_column* columns) {
  static const char* const kind_word[6] = {"", "stretch", "bend", "torsion", "bend-1", "bend-2"};
  auto dash_line = [ncol] {
    std::printf("\n ------------------------------");
    for (int k = 0; k < ncol; ++k) std::printf("------------");
  };
  std::printf("\n INTERNAL COORDINATES");
  dash_line();
  std::printf("\n  No.  Type      i   j   k   l ");
  for (int k = 0; k < ncol; ++k) std::printf("%12s", columns[k].title);
  dash_line();
  for (int c = 0; c < ncoord; ++c) {
    const int* rec = coords + 5 * c;
    const int kind = rec[0];
    // An unknown kind leaves the type column blank. Atoms become 1-based, so an absent atom,
    // stored as -1, shows as 0.
    std::printf("\n %4d %-7s %4d%4d%4d%4d ", c + 1, kind >= 0 && kind <= 5 ? kind_word[kind] : "",
                rec[1] + 1, rec[2] + 1, rec[3] + 1, rec[4] + 1);
    for (int k = 0; k < ncol; ++k) {
      double factor = 1.0;
      if (columns[k].convert) factor = kind == 1 ? kAngstromPerBohr : kDegreesPerRadian;
      std::printf("%12.6lf", columns[k].values[c] * factor);
    }
  }
  dash_line();
  std::printf("\n");
  std::fflush(stdout);
}

void out_print_gradient() {
  int natom = 0;
  rec_read_as(rec::Natom, &natom, 1);
  // A negative atom count is taken as 0, and the widening comes before the multiplication by 3.
  // With a length of 0 no block is taken, g stays null and the maximum prints as 0.
  const std::int64_t len = 3 * static_cast<std::int64_t>(std::max(natom, 0));
  double* g = nullptr;
  if (len > 0) {
    g = static_cast<double*>(mem(nullptr, len * 8, 1));
    rec_read_as(rec::Gradient, g, len);
  }
  std::printf("\n   ============ Gradient of the Energy =========\n");
  for (std::int64_t i = 0; i < len; i += 3)
    std::printf("%16.10lf%16.10lf%16.10lf\n", g[i], g[i + 1], g[i + 2]);
  std::printf("   maximum component =          %16.10lf\n", largest_magnitude(g, len));
  if (g) mem(g, 0, -1);
  std::fflush(stdout);
}

void out_print_orbital_energies(const double* e, int norb, int nocc, int show_occ, int show_virt,
                                const char* label) {
  std::printf("\n One-Electron Energies %s", label);
  std::printf("\n occupied:");
  const int kocc = std::max(0, std::min(nocc, show_occ));
  for (int j = 0; j < kocc; ++j) {
    // The window ends at the highest occupied orbital: nocc = 10 and show_occ = 4 give i = 6 to 9,
    // printed as 7 to 10 in ascending order.
    const int i = nocc - kocc + j;
    std::printf("%c%4d%13.6lf", j % 4 == 0 ? '\n' : ' ', i + 1, e[i]);
  }
  std::printf("\n virtual:");
  // Capped by the virtuals that exist: norb = 12, nocc = 10 and show_virt = 5 show two, numbered
  // 11 and 12.
  const int kvirt = std::max(0, std::min(show_virt, norb - nocc));
  for (int j = 0; j < kvirt; ++j) {
    const int i = nocc + j;
    std::printf("%c%4d%13.6lf", j % 4 == 0 ? '\n' : ' ', i + 1, e[i]);
  }
  std::printf("\n");
  std::fflush(stdout);
}

void out_print_orbital_classes(const char* record, int nc, int no, int nv) {
  // The counts serve as offsets into v, so they must not be negative. Once clamped, a total of 0
  // means all three are 0, and the null pointer from read_class_record is then neither moved nor
  // read.
  nc = std::max(nc, 0), no = std::max(no, 0), nv = std::max(nv, 0);
  double* v = read_class_record(record, nc + no + nv);
  std::printf(" nc=%4d:", nc);
  print_class_values(v, nc, 1, 4, "%15.8lf");
  std::printf("\n no=%4d:", no);
  print_class_values(v + nc, no, nc + 1, 4, "%15.8lf");
  std::printf("\n nv=%4d:", nv);
  print_class_values(v + nc + no, nv, nc + no + 1, 4, "%15.8lf");
  std::printf("\n");
  if (v) mem(v, 0, -1);
  std::fflush(stdout);
}

void out_print_occupation_sums(const char* record, int nc, int no, int nv) {
  nc = std::max(nc, 0), no = std::max(no, 0), nv = std::max(nv, 0);
  double* v = read_class_record(record, nc + no + nv);
  std::printf(" nc=%4d: sum=%12.8lf", nc, sum_of(v, nc));
  print_class_values(v, nc, 1, 5, "%12.8lf");
  std::printf("\n no=%4d: sum=%12.8lf", no, sum_of(v + nc, no));
  print_class_values(v + nc, no, nc + 1, 5, "%12.8lf");
  std::printf("\n nv=%4d: sum=%12.8lf", nv, sum_of(v + nc + no, nv));
  print_class_values(v + nc + no, nv, nc + no + 1, 5, "%12.8lf");
  std::printf("\n");
  if (v) mem(v, 0, -1);
  std::fflush(stdout);
}

void out_print_ci_determinants(const double* c, int nocc, int nvirt, int k, double threshold) {
  // A k-fold excitation needs k occupied and k virtual orbitals. k = 0 passes and visits just
  // c[0], the determinant without any excitation, because both loops run their body before asking
  // for a next combination.
  if (k < 0 || std::min(nocc, nvirt) < k) return;
  std::vector<int> holes(k), particles(k);
  std::string occ(nocc, '1'), virt(nvirt, '0');
  // Holes outer, particles inner, both in colexicographic order: the running
  // index is rank(particles) + binom(nvirt, k) rank(holes).
  std::int64_t index = 0;
  for (int j = 0; j < k; ++j) holes[j] = j;
  do {
    for (int h : holes) occ[h] = '0';
    // The particles restart from the lowest combination for each hole set. With nocc = 2, nvirt =
    // 3 and k = 1, hole 0 covers c[0] to c[2] and hole 1 covers c[3] to c[5], so c[4] prints as 10
    // 010.
    for (int j = 0; j < k; ++j) particles[j] = j;
    do {
      for (int p : particles) virt[p] = '1';
      if (std::fabs(c[index]) > threshold)
        std::printf(" |%s %s|  %9.6lf\n", occ.c_str(), virt.c_str(), c[index]);
      // The index advances for skipped determinants too; otherwise later coefficients would be
      // paired with the wrong strings.
      ++index;
      // Only the k changed characters are put back, so virt is all zeros again before the next set
      // is marked; occ is restored the same way in the outer loop.
      for (int p : particles) virt[p] = '0';
    } while (next_colex(particles, nvirt));
    for (int h : holes) occ[h] = '1';
  } while (next_colex(holes, nocc));
}

void out_write_pattern_xpm(const char* path, const int* const* lists, const int* counts, int n) {
  OutputFile file(path, " picture file '%s'?");
  std::FILE* f = file.stream();
  std::fprintf(f, "/* XPM */\n");
  std::fprintf(f, "static char * a[] = {\n");
  // The XPM header gives width, height, number of colours and characters per pixel. In the two
  // colour lines after it the first character is the pixel code: blank is black, a dot is white.
  std::fprintf(f, "\"%d %d %d %d\",\n", n, n, 2, 1);
  std::fprintf(f, "\"       g #000000\",\n");
  std::fprintf(f, "\".      g #FFFFFF\",\n");
  std::string row;
  for (int i = 0; i < n; ++i) {
    row.assign(static_cast<std::size_t>(n), ' ');
    for (int j = 0; j < counts[i]; ++j) {
      const int col = lists[i][j];
      // Columns outside 0 to n-1 are ignored, and a repeated column sets the same dot again, so
      // the lists need neither sorting nor unique entries.
      if (col >= 0 && col < n) row[static_cast<std::size_t>(col)] = '.';
    }
    std::fprintf(f, i + 1 < n ? "\"%s\",\n" : "\"%s\"};", row.c_str());
  }
  file.close();
}

std::string out_wavelength_field(double excitation, int width, int precision) {
  constexpr double kWavenumbersPerHartree = 219474.6;
  // 1e7 divided by a wavenumber in 1/cm gives nm: 0.1 hartree is 21947.46 1/cm, about 455.6 nm.
  // The test keeps zero out of the division.
  const double nm = excitation > 0.0 ? 1e7 / (kWavenumbersPerHartree * excitation) : 0.0;
  char field[64];
  // A NaN excitation fails the first test, and one so tiny that the quotient overflows to infinity
  // fails the second; both get the dash, padded to the same width so that table columns stay
  // aligned.
  if (excitation > 0.0 && std::isfinite(nm))
    std::snprintf(field, sizeof field, "%*.*f", width, precision, nm);
  else
    std::snprintf(field, sizeof field, "%*s", width, "-");
  return field;
}

} // namespace talvero
