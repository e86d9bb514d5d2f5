// Result sections in the dollar-group syntax of the input, and the binary
// orbital file.
#include "report/result_writers.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Writes results as tagged text groups, a coordinate block for plot files, and orbitals as text or
// as a binary file. Data named by record goes through rec_read, whose offsets and lengths are in
// bytes, into work-space blocks that last for one scope. Matrices and potentials are read whole;
// orbital coefficients pass through one orbital at a time for text and in pieces for the binary
// file, so the full n by n set is not held at once. The text orbital writers share
// print_coefficient_lines, and the binary ones share OrbitalFile.
constexpr double kAngstromPerBohr = 0.529177249;
constexpr int kPerLine = 5;        // orbital coefficients per text line
constexpr i64 kChunk = 65536;      // doubles per piece of a binary copy

// A record of n doubles read whole into work space.
class RecordBlock : public MemDoubles {
public:
  // The base class takes the space before the body runs, so data() is ready for the read. With n
  // of 0 or less nothing is read.
  RecordBlock(const char* name, i64 n) : MemDoubles(n) {
    if (n > 0) rec_read(name, 0, data(), n * 8);
  }
};

// The values of one orbital after "C(%d)=": a new tagged line before every
// group of kPerLine items, a newline after the last. Each item prints
// `width` doubles with the format.
void print_coefficient_lines(const char* tag, const char* format, const double* v, int items,
                             int width) {
  for (int k = 0; k < items; ++k) {
    // The test also holds at k = 0, so coefficients start on the line below the energy. The limit
    // counts items, not doubles: seven real items give lines of 5 and 2, while a full line of
    // complex ones holds ten doubles.
    if (k % kPerLine == 0) std::printf("\n%s", tag);
    for (int w = 0; w < width; ++w) std::printf(format, v[static_cast<i64>(k) * width + w]);
  }
  std::printf("\n");
}

// Orbitals as text: per orbital the energy line and its coefficients (width
// doubles per coefficient), each orbital's coefficients read from the record
// in turn.
void print_orbitals(const char* tag, const char* energy_head, const char* format,
                    const char* coefficients, const char* energies, int n, int width) {
  if (n <= 0) return;
  const RecordBlock e(energies, n);
  const i64 len = static_cast<i64>(n) * width;
  const MemDoubles c(len);
  for (int i = 0; i < n; ++i) {
    // The offset is computed in 64 bits because len is i64. With n = 3 and width 2 an orbital has
    // 6 doubles, so the second one starts at byte 48.
    rec_read(coefficients, i * len * 8, c.data(), len * 8);
    // The last number is the 1-based position of the orbital's first coefficient in the whole set:
    // n = 10 and i = 2 give 21. It counts coefficients, so complex pairs do not double it.
    // energy_head must take a string, an int, a double and a long long, in that order.
    std::printf(energy_head, tag, i + 1, e[i], static_cast<long long>(i) * n + 1);
    print_coefficient_lines(tag, format, c.data(), n, width);
  }
}

// The binary orbital file: created or truncated, owner read and write only.
class OrbitalFile {
public:
  explicit OrbitalFile(const char* path) : file_(path, " orbital file '%s'?", OutputFile::Mode::replace, 0600) {}

  void write(const void* p, std::size_t bytes) {
    // A write that the file did not take stops the run at once.
    if (bytes > 0 && std::fwrite(p, 1, bytes, file_.stream()) != bytes) file_.flush();
  }
  // Copies the first n doubles of the record, in pieces.
  void copy_record(const char* name, i64 n) {
    if (n <= 0) return;
    const MemDoubles buf(std::min(n, kChunk));
    for (i64 k = 0; k < n; k += kChunk) {
      // The last piece may be shorter: 100000 doubles go as 65536 and then 34464. The buffer is
      // never larger than the record part being copied.
      const i64 m = std::min(kChunk, n - k);
      rec_read(name, k * 8, buf.data(), m * 8);
      write(buf.data(), static_cast<std::size_t>(m) * 8);
    }
  }
  void close() { file_.close(); }

private:
  OutputFile file_;
};

// Only the first 16 characters decide, so names that differ later count as the same record.
bool same_record(const char* a, const char* b) { return std::strncmp(a, b, 16) == 0; }


} // namespace

// ---- matrix groups ----

void out_write_matrix_group(const char* record, const char* group, const char* key,
                            const char* countkey, const char* tag, const char* format,
                            double threshold, int first, int count, int layout) {
  const char* fmt = format ? format : "%+19.12e";
  // Rows are addressed within the whole record, so its full order c = first + count is needed for
  // the size and for column-major steps, even though only count rows print.
  const i64 c = static_cast<i64>(first) + count;
  const i64 width = layout < 0 ? -static_cast<i64>(layout) : layout;
  const i64 total = layout == 0 ? c * (c + 1) / 2 : c * width;
  const RecordBlock a(record, total);
  // Only the copy in work space changes; the record keeps its values. Storing 0.0 also drops the
  // sign, so a tiny negative element does not print as -0. NaN fails the comparison and stays
  // visible.
  for (i64 k = 0; k < total; ++k)
    if (std::fabs(a[k]) < threshold) a[k] = 0.0;

  std::printf("%s$%s\n", tag, group);
  if (countkey && countkey[0]) std::printf("%s %s=%d\n", tag, countkey, count);
  std::printf("%s %s=\n", tag, key);
  for (int r = 0; r < count; ++r) {
    const i64 R = static_cast<i64>(first) + r;
    std::printf("%s", tag);
    if (layout == 0) {
      for (i64 j = 0; j <= r; ++j) {
        std::printf(" ");
        // Row R starts at R(R+1)/2 in the packed triangle, and adding first skips the columns
        // before the block. With first = 2 and r = 1, R is 3 and the elements are a[8] and a[9],
        // that is (3,2) and (3,3).
        std::printf(fmt, a[R * (R + 1) / 2 + first + j]);
      }
    } else if (layout > 0) {
      for (i64 j = 0; j < width; ++j) {
        std::printf(" ");
        // Columns are c apart, not count apart: first = 2 and count = 3 give c = 5, so the first
        // printed row has its second value at a[7].
        std::printf(fmt, a[R + j * c]);
      }
    } else {
      for (i64 j = 0; j < width; ++j) {
        std::printf(" ");
        std::printf(fmt, a[R * width + j]);
      }
    }
    std::printf("\n");
  }
  std::printf("%s$end\n", tag);
}

// ---- electrostatic potential ----

void out_write_esp_group(const char* points, const char* values, const char* matrix, int n) {
  const i64 nn = std::max(n, 0);
  // One record holds all coordinates followed by all weights, so the weight of point i is at 3n +
  // i: for two points the weights are p[6] and p[7].
  const RecordBlock p(points, 4 * nn);
  const RecordBlock v(values, nn);
  std::printf("\nesp>$esp\nesp> N=%d\nesp> r=\n", n);
  for (i64 i = 0; i < nn; ++i)
    std::printf("esp> %16.9e %16.9e %16.9e\n", p[3 * i], p[3 * i + 1], p[3 * i + 2]);
  std::printf("esp> w=\n");
  for (i64 i = 0; i < nn; ++i) std::printf("esp> %16.9e\n", p[3 * nn + i]);
  std::printf("esp> v=\n");
  for (i64 i = 0; i < nn; ++i) std::printf("esp> %16.9e\n", v[i]);
  // The matrix is read only when it is wanted and there are points. Its lower triangle prints one
  // row per line, row i with i+1 values.
  if (matrix && nn > 0) {
    const RecordBlock u(matrix, nn * (nn + 1) / 2);
    std::printf("esp> U=\n");
    for (i64 i = 0; i < nn; ++i) {
      std::printf("esp>");
      for (i64 j = 0; j <= i; ++j) std::printf(" %16.9e", u[i * (i + 1) / 2 + j]);
      std::printf("\n");
    }
  }
  std::printf("esp>$end\n");
  std::fflush(stdout);
}

// ---- plot-file coordinates ----

void out_write_atomic_coordinates(std::FILE* stream, const int* atomic_numbers,
                                  const double* coordinates, const double* extra_points,
                                  const double* extra_values, int n, int n_extra) {
  std::fprintf(stream, "\n Atomic Coordinates:\n");
  for (int i = 0; i < n; ++i) {
    const double* x = coordinates + 3 * static_cast<i64>(i);
    std::fprintf(stream, " %3d %12.8lf %12.8lf %12.8lf\n", atomic_numbers[i],
                 x[0] * kAngstromPerBohr, x[1] * kAngstromPerBohr, x[2] * kAngstromPerBohr);
  }
  for (int i = 0; i < n_extra; ++i) {
    const double* x = extra_points + 3 * static_cast<i64>(i);
    // Extra points share the atoms' columns but carry atomic number 0 and a trailing u= value,
    // which tells them apart from atoms. The value is printed unconverted; only the coordinates
    // are scaled.
    std::fprintf(stream, " %3d %12.8lf %12.8lf %12.8lf u=%13.10lf\n", 0,
                 x[0] * kAngstromPerBohr, x[1] * kAngstromPerBohr, x[2] * kAngstromPerBohr,
                 extra_values[i]);
  }
  std::fprintf(stream, " #\n");
}

// ---- orbitals ----

void out_write_orbitals(const char* path, const char* ca, const char* cb, const char* ea,
                        const char* eb, int n) {
  // The null test must come first, since path[0] is read next. Returning here leaves all records
  // unread.
  if (!path || !path[0]) return;
  const char* tag = "ce>";
  const char* head = "%s e(%d)=%+22.15e C(%lld)=";
  if (std::strcmp(path, ".") == 0) {
    std::printf("%s$ca\n%s N=%d\n", tag, tag, n);
    print_orbitals(tag, head, " %+22.15e", ca, ea, n, 1);
    std::printf("%s$end\n", tag);
    // When both names denote one record the beta group is left out, and eb is then not printed
    // either.
    if (!same_record(ca, cb)) {
      std::printf("%s$cb\n%s N=%d\n", tag, tag, n);
      print_orbitals(tag, head, " %+22.15e", cb, eb, n, 1);
      std::printf("%s$end\n", tag);
    }
    return;
  }
  const i64 nn = std::max(n, 0);
  // A fixed 32-bit count keeps the header at 4 bytes whatever the size of int.
  const std::int32_t count = n;
  OrbitalFile file(path);
  file.write(&count, sizeof count);
  // The order of these copies is the file layout, and no offsets are stored. For n = 2 the alpha
  // energies start at byte 4, alpha coefficients at 20, beta energies at 52 and beta coefficients
  // at 68, 100 bytes in all. The beta part is written even if it repeats alpha, so n alone fixes
  // the size.
  file.copy_record(ea, nn);
  file.copy_record(ca, nn * nn);
  file.copy_record(eb, nn);
  file.copy_record(cb, nn * nn);
  file.close();
}

void out_write_complex_orbitals(const char* path, const char* coefficients, const char* energies,
                                int n) {
  if (!path || !path[0]) return;
  const char* tag = "ce>";
  if (std::strcmp(path, ".") == 0) {
    std::printf("%s$vector\n", tag);
    print_orbitals(tag, "%s e(%d)=%+22.15e C(%lld)=", " %+22.15e", coefficients, energies, n, 2);
    std::printf("%s$end\n", tag);
    return;
  }
  const i64 nn = std::max(n, 0);
  const std::int32_t count = n;
  OrbitalFile file(path);
  file.write(&count, sizeof count);
  file.copy_record(energies, nn);
  // Each complex coefficient is two doubles, hence the factor 2: n = 2 gives 4 + 16 + 64 = 84
  // bytes.
  file.copy_record(coefficients, 2 * nn * nn);
  file.close();
}

void out_write_ce_group(const char* coefficients, const char* energies, const char* tag,
                        const char* spin, int n) {
  std::printf("%s$ce\n%s N=%d\n", tag, tag, n);
  if (n > 0) {
    const RecordBlock e(energies, n);
    // One buffer of n doubles is reused for each orbital in turn; only the energies are held for
    // all of them.
    const MemDoubles c(n);
    for (int i = 0; i < n; ++i) {
      rec_read(coefficients, static_cast<i64>(i) * n * 8, c.data(), static_cast<i64>(n) * 8);
      // The spin letter goes into both keys, so this line is printed here, while the coefficient
      // lines come from the shared helper with 10 decimals.
      std::printf("%s e%s(%d)=%+13.10lf C%s(%lld)=", tag, spin, i + 1, e[i], spin,
                  static_cast<long long>(i) * n + 1);
      print_coefficient_lines(tag, " %+12.10lf", c.data(), n, 1);
    }
  }
  std::printf("%s$end\n", tag);
}

} // namespace talvero
