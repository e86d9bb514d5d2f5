// Result sections in the dollar-group syntax of the input, and the binary
// orbital file.
#include "input/result_writers.hpp"

#include "input/input_reader.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <numbers>
#include <unistd.h>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Coordinates are held in bohr and multiplied by this on output, so a stored 1.889726 prints as
// 1.0.
constexpr double kAngstromPerBohr = 0.529177249;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr int kPerLine = 5;        // orbital coefficients per text line
// With 8 bytes per double this caps the copy buffer of copy_record at 512 KiB, however large the
// record is.
constexpr i64 kChunk = 65536;      // doubles per piece of a binary copy
// For n = 65535 the triangle has 2147450880 elements, just below the int limit of 2147483647; n =
// 65536 would give 2147516416 and overflow.
constexpr int kMaxPackedOrder = 65535; // n(n+1)/2 still counts as an int

// A block of doubles from the memory stack, released on scope exit.
class WorkBlock {
public:
  // At least one double is requested even for n = 0, so an empty matrix needs no special case. The
  // contents are not cleared; a caller that needs zeros has to fill the block.
  explicit WorkBlock(i64 n)
      : data_(static_cast<double*>(mem(nullptr, std::max<i64>(n, 1) * 8, 1))) {}
  ~WorkBlock() { mem(data_, 0, -1); }
  // A copy would release the same block a second time in its destructor.
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  double* data() const { return data_; }
  double& operator[](i64 i) const { return data_[i]; }

private:
  double* data_;
};

// A record of n doubles read whole into work space.
class RecordBlock : public WorkBlock {
public:
  // With n <= 0 the record is not touched, so callers may pass a size of zero without the record
  // being present.
  RecordBlock(const char* name, i64 n) : WorkBlock(n) {
    if (n > 0) rec_read(name, 0, data(), n * 8);
  }
};

// The values of one orbital after "C(%d)=": a new tagged line before every
// group of kPerLine items, a newline after the last. Each item prints
// `width` doubles with the format.
void print_coefficient_lines(const char* tag, const char* format, const double* v, int items,
                             int width) {
  for (int k = 0; k < items; ++k) {
    // The break comes before items 0, 5, 10 and so on, which also ends the "C(%d)=" head line.
    // Seven items give one line of five and one of two; a complex item (width 2) is never split
    // across lines.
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
  // The 64-bit type matters: it makes the byte offset i * len * 8 below a 64-bit product, which
  // would soon overflow as an int for large n.
  const i64 len = static_cast<i64>(n) * width;
  // One buffer of a single orbital is reused for all of them, so the work space grows with n and
  // not with n * n.
  const WorkBlock c(len);
  for (int i = 0; i < n; ++i) {
    rec_read(coefficients, i * len * 8, c.data(), len * 8);
    // The index after C is the 1-based position of the orbital's first coefficient in the whole
    // matrix: with n = 10 the third orbital (i = 2) starts at C(21). It counts coefficients, not
    // doubles, so width does not enter.
    std::printf(energy_head, tag, i + 1, e[i], static_cast<long long>(i) * n + 1);
    print_coefficient_lines(tag, format, c.data(), n, width);
  }
}

// The binary orbital file: created or truncated, owner read and write only.
class OrbitalFile {
public:
  explicit OrbitalFile(const char* path) : path_(path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) file_ = ::fdopen(fd, "wb");
    if (!file_) {
      // When fdopen fails the descriptor still belongs to this code and is closed here; once it
      // succeeds, fclose closes the descriptor together with the stream.
      if (fd >= 0) ::close(fd);
      fail();
    }
  }
  // Covers a scope left without close(). The result of fclose is dropped here, so a caller that
  // wants write errors reported must call close() itself.
  ~OrbitalFile() {
    if (file_) std::fclose(file_);
  }
  OrbitalFile(const OrbitalFile&) = delete;
  OrbitalFile& operator=(const OrbitalFile&) = delete;

  void write(const void* p, std::size_t bytes) {
    // A short write ends the run through fail(), so callers need no status check after each piece.
    if (bytes > 0 && std::fwrite(p, 1, bytes, file_) != bytes) fail();
  }
  // Copies the first n doubles of the record, in pieces.
  void copy_record(const char* name, i64 n) {
    if (n <= 0) return;
    // Small records get a buffer of their own size, larger ones a full chunk.
    const WorkBlock buf(std::min(n, kChunk));
    for (i64 k = 0; k < n; k += kChunk) {
      // The last piece carries the remainder: n = 150000 is copied as 65536, 65536 and 18928
      // doubles.
      const i64 m = std::min(kChunk, n - k);
      rec_read(name, k * 8, buf.data(), m * 8);
      write(buf.data(), static_cast<std::size_t>(m) * 8);
    }
  }
  void close() {
    std::FILE* f = file_;
    // Cleared before fclose, so the destructor cannot close the stream again. Buffered data is
    // flushed by fclose, which is why a full disk may show up here and not in write().
    file_ = nullptr;
    if (std::fclose(f) != 0) fail();
  }

private:
  [[noreturn]] void fail() const {
    std::printf("\n cannot write orbital file %s\n", path_);
    run_abort();
  }
  // Borrowed, not copied: the caller's string must outlive this object, because fail() prints it.
  const char* path_;
  std::FILE* file_ = nullptr;
};

// Compares at most 16 characters, so two names that first differ after the 16th count as the same
// record.
bool same_record(const char* a, const char* b) { return std::strncmp(a, b, 16) == 0; }

// ---- molecule group ----

double dot(const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

// The output must not overlap x or y, since out[0] is stored before x[0] and y[0] are read for the
// other components.
void cross(double* out, const double* x, const double* y) {
  out[0] = x[1] * y[2] - x[2] * y[1];
  out[1] = x[2] * y[0] - x[0] * y[2];
  out[2] = x[0] * y[1] - x[1] * y[0];
}

// Unit vector pointing from y to x. The two points must differ, otherwise the division by a zero
// length yields NaN.
void unit_diff(double* e, const double* x, const double* y) {
  for (int k = 0; k < 3; ++k) e[k] = x[k] - y[k];
  const double len = std::sqrt(dot(e, e));
  for (int k = 0; k < 3; ++k) e[k] /= len;
}

// Internal-coordinate values as the optimiser's coordinate kernels define
// them: bond length, angle at the middle atom, torsion i-j-k-l.
double bond_value(const double* xi, const double* xj) {
  const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
  return std::sqrt(dot(d, d));
}

double angle_value(const double* xi, const double* xj, const double* xk) {
  double e1[3], e2[3], w[3];
  unit_diff(e1, xi, xj);
  unit_diff(e2, xk, xj);
  cross(w, e1, e2);
  double s = std::sqrt(dot(w, w));
  // Rounding can push the sine slightly above 1 near a right angle, where asin would return NaN.
  if (s > 1.0) s = 1.0;
  const double theta = std::asin(s);
  return dot(e1, e2) < 0.0 ? std::numbers::pi - theta : theta;
}

// The torsion is the angle between the normals w1 (atoms i, j, k) and w2 (atoms j, k, l), with cis
// as 0 and a result between -pi and pi. Neither triple may be collinear, because its normal would
// vanish and norms with it.
double torsion_value(const double* xi, const double* xj, const double* xk, const double* xl) {
  double e1[3], e2[3], e3[3], w1[3], w2[3], w12[3];
  unit_diff(e1, xi, xj);
  unit_diff(e2, xj, xk);
  unit_diff(e3, xk, xl);
  cross(w1, e1, e2);
  cross(w2, e2, e3);
  cross(w12, w1, w2);
  const double norms = std::sqrt(dot(w1, w1)) * std::sqrt(dot(w2, w2));
  double s = std::sqrt(dot(w12, w12)) / norms;
  if (s > 1.0) s = 1.0;
  const double c = dot(w1, w2) / norms;
  double phi = std::asin(s);
  // asin alone covers 0..90 degrees. A sine of 0.5 with a negative cosine becomes 180 - 30 = 150
  // degrees, and the next test makes it -150 when e3 points against w1.
  if (c < 0.0) phi = std::numbers::pi - phi;
  if (dot(e3, w1) < 0.0) phi = -phi;
  return phi;
}

// Defaults are left out: charge 0 with multiplicity 1 prints no line at all, charge 1 with
// multiplicity 1 prints just " charge=1", and charge -1 with multiplicity 2 prints both.
void charge_line(std::FILE* out, const char* tag, int charge, int mult) {
  if (charge == 0 && mult == 1) return;
  std::fprintf(out, "%s", tag);
  if (charge != 0) std::fprintf(out, " charge=%d", charge);
  if (mult != 1) std::fprintf(out, " mult=%d", mult);
  std::fprintf(out, "\n");
}

void set_line(std::FILE* out, const char* tag, const molecule_rec* mol, int i) {
  // Names sit in fixed slots of name_width characters, so the previous atom's name is found by
  // stepping back one slot. A line appears only where the name changes: for A, A, B it precedes
  // the first and third atoms.
  const char* name = mol->basis_name + static_cast<std::size_t>(i) * mol->name_width;
  const bool differs =
      i == 0 ? name[0] != '\0'
             : std::strncmp(name, name - mol->name_width,
                            static_cast<std::size_t>(mol->name_width)) != 0;
  if (differs) std::fprintf(out, "%s set=%s\n", tag, name);
}

} // namespace

// ---- matrix groups ----

void out_write_matrix_group(const char* record, const char* group, const char* key,
                            const char* countkey, const char* tag, const char* format,
                            double threshold, int first, int count, int layout) {
  const char* fmt = format ? format : "%+19.12e";
  // The stored matrix has order first + count; the leading rows are read but not printed. With
  // first = 2 and count = 3 the order is 5 and a packed triangle holds 15 doubles.
  const i64 c = static_cast<i64>(first) + count;
  // The sign of layout selects the storage and its magnitude is the number of columns: 0 is a
  // packed lower triangle, positive is column by column, negative is row by row.
  const i64 width = layout < 0 ? -static_cast<i64>(layout) : layout;
  const i64 total = layout == 0 ? c * (c + 1) / 2 : c * width;
  const RecordBlock a(record, total);
  // Changes the work copy, not the record. A threshold of 0 alters nothing, as no magnitude is
  // below it.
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
        // Column indices are shifted by first as well, so the printed block is the trailing
        // triangle. With first = 2 the first value is a[2 * 3 / 2 + 2] = a[5], the diagonal
        // element of row 2.
        std::printf(fmt, a[R * (R + 1) / 2 + first + j]);
      }
    } else if (layout > 0) {
      for (i64 j = 0; j < width; ++j) {
        std::printf(" ");
        // Neighbours in a row lie c doubles apart here, c being the full number of stored rows and
        // not the printed count.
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

int inp_read_matrix_pair(const char* record_a, const char* record_b, const char* group,
                         const char* key_a, const char* key_b, const char* key_n) {
  // The order first: it sizes the matrices. Their keys are accepted and
  // skipped in this pass.
  int n = 0;
  if (inp_read_group(stdin, group,
                     {{key_n, INP_INT, 1, &n},
                      {key_a, INP_DOUBLE, 0, nullptr},
                      {key_b, INP_DOUBLE, 0, nullptr}}) != 0)
    run_abort();
  // Must precede the second pass: the bound keeps m within an int, which the key table there needs
  // for its element counts.
  if (n < 0 || n > kMaxPackedOrder) {
    std::printf("\n %s: %s = %d?\n", group, key_n, n);
    run_abort();
  }
  const i64 m = static_cast<i64>(n) * (n + 1) / 2;
  // Both triangles share one block, the first matrix in the lower half and the second in the
  // upper.
  const WorkBlock a(2 * m);
  double* da = a.data();
  double* db = a.data() + m;
  // Elements the input leaves out have to be zero, both for the records and for the test below
  // that decides whether a matrix was given.
  std::fill(da, da + 2 * m, 0.0);
  // The second pass names the order key again so that it is accepted; the sizes stay those
  // computed from the first pass.
  if (inp_read_group(stdin, group,
                     {{key_n, INP_INT, 1, &n},
                      {key_a, INP_DOUBLE, static_cast<int>(m), da},
                      {key_b, INP_DOUBLE, static_cast<int>(m), db}}) != 0)
    run_abort();

  auto nonzero = [m](const double* x) {
    return std::any_of(x, x + m, [](double v) { return v != 0.0; });
  };
  // The result is 1 when only the first matrix has nonzero elements and is copied to the second, 2
  // when both have, and 0 otherwise. A matrix given explicitly as all zeros counts as not given.
  int result = 0;
  const bool has_a = nonzero(da);
  const bool has_b = nonzero(db);
  if (has_a && !has_b) {
    std::copy(da, da + m, db);
    result = 1;
  } else if (has_a && has_b) {
    result = 2;
  }
  rec_write(record_a, 0, da, m * 8);
  rec_write(record_b, 0, db, m * 8);
  return result;
}

// ---- electrostatic potential ----

void out_write_esp_group(const char* points, const char* values, const char* matrix, int n) {
  const i64 nn = std::max(n, 0);
  // The record holds all 3n coordinates first and then n further values, printed under "w=". For n
  // = 2 the coordinates are p[0] to p[5] and the others p[6] and p[7].
  const RecordBlock p(points, 4 * nn);
  const RecordBlock v(values, nn);
  std::printf("\nesp>$esp\nesp> N=%d\nesp> r=\n", n);
  for (i64 i = 0; i < nn; ++i)
    std::printf("esp> %16.9e %16.9e %16.9e\n", p[3 * i], p[3 * i + 1], p[3 * i + 2]);
  std::printf("esp> w=\n");
  for (i64 i = 0; i < nn; ++i) std::printf("esp> %16.9e\n", p[3 * nn + i]);
  std::printf("esp> v=\n");
  for (i64 i = 0; i < nn; ++i) std::printf("esp> %16.9e\n", v[i]);
  // The matrix is optional: a null name leaves out the "U=" part. It is stored as a packed lower
  // triangle, and row i prints its i + 1 elements.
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

// ---- basis description ----

void out_write_basis_group(const char* molecule, const char* basis, const char* group,
                           const char* group2, const char* tag) {
  molecule_rec* mol = mol_load(0, molecule);
  // The molecule has to be loaded first because the basis is loaded against it.
  const basis_rec* bas = bas_load(0, basis, mol);
  const int natom = mol->natom;

  std::printf("\n%s$%s\n", tag, group);
  std::printf("%s", tag);
  for (int i = 0; i < natom; ++i) std::printf(i == 0 ? "q=%d" : ",%d", mol->z[i]);
  std::printf("\n%s", tag);
  for (int i = 0; i < natom; ++i) std::printf(i == 0 ? "L=%d" : ",%d", bas->sets[i]->lmax);
  std::printf("\n");
  for (int i = 0; i < natom; ++i) {
    const shell_set_rec* set = bas->sets[i];
    std::printf("%s", tag);
    // One line per atom, joined into a single list by trailing commas. Counts 3,2 and 2,1 for two
    // atoms print as "n=3,2," and "  2,1". A negative lmax adds no counts.
    if (set->lmax >= 0) {
      std::printf(i == 0 ? "n=%d" : "  %d", set->l_count[0]);
      for (int l = 1; l <= set->lmax; ++l) std::printf(",%d", set->l_count[l]);
    }
    std::printf(i + 1 < natom ? ",\n" : "\n");
  }
  std::printf("%so=%d,%d\n", tag, mol->na, mol->nb);
  std::printf("%s$end\n", tag);

  if (group2) {
    std::printf("%s$%s\n", tag, group2);
    std::printf("%ss=\n", tag);
    // One buffer serves every atom, so it is sized for the largest ns; starting at 1 keeps the
    // size positive.
    int most = 1;
    for (int i = 0; i < natom; ++i) most = std::max(most, bas->sets[i]->ns);
    const WorkBlock s(most);
    for (int i = 0; i < natom; ++i) {
      const shell_set_rec* set = bas->sets[i];
      if (set->ns > 0) bas_shell_coef_by_l(s.data(), set, 0);
      for (int l = 0; l <= set->lmax; ++l) {
        std::printf("%s", tag);
        // The shells of each l form the half-open range l_first[l] to l_first[l + 1], so l_first
        // needs lmax + 2 entries. An empty range still prints a line with the tag.
        for (int k = set->l_first[l]; k < set->l_first[l + 1]; ++k) std::printf(" %22.15e", s[k]);
        std::printf("\n");
      }
    }
    std::printf("%s$end\n", tag);
  }
  mem(mol, 0, -1);
}

// ---- molecule group ----

void out_write_k_list(std::FILE* stream, const int* entries, const int* multiplicities, int k,
                      int atom) {
  const int* e = entries + static_cast<std::size_t>(atom) * k;
  const int* m = multiplicities + static_cast<std::size_t>(atom) * k;
  // Each atom owns k slots, and a negative entry ends its list early. Entries are 0-based and
  // printed from 1: entries 1, 4, -1 with multiplicities 1, 2 print "  k=2,5(2)".
  for (int s = 0; s < k && e[s] >= 0; ++s) {
    std::fprintf(stream, s == 0 ? "  k=%d" : ",%d", e[s] + 1);
    if (m[s] != 1) std::fprintf(stream, "(%d)", m[s]);
  }
  // Printed even for an empty list, because this newline also finishes the atom line that the
  // caller left open.
  std::fprintf(stream, "\n");
}

void out_write_molecule_group(std::FILE* stream, const molecule_rec* mol, const char* tag,
                              int force_cartesian) {
  std::FILE* out = stream;
  const double unit = mol->report_bohr ? 1.0 : kAngstromPerBohr;
  const int c = mol->natom_cell;
  const int K = mol->list_width;
  std::fprintf(out, "%s$molecule\n", tag);
  // Slot 0 of frag_charge and frag_mult is for the whole molecule; fragment f uses slot f + 1
  // below.
  charge_line(out, tag, mol->frag_charge[0], mol->frag_mult[0]);
  if (mol->report_bohr) std::fprintf(out, "%s unit=b\n", tag);
  if (mol->ncell != 1) {
    std::fprintf(out, "%s periodic\n", tag);
    std::fprintf(out, "%s %12.8lf %12.8lf %12.8lf\n", tag, mol->cell[0] * unit,
                 mol->cell[1] * unit, mol->cell[2] * unit);
    // The last three cell values are angles kept in radians, so they take the degree factor and
    // not the length unit.
    std::fprintf(out, "%s %12.8lf %12.8lf %12.8lf\n", tag, mol->cell[3] * kDegreesPerRadian,
                 mol->cell[4] * kDegreesPerRadian, mol->cell[5] * kDegreesPerRadian);
    std::fprintf(out, "%s %3d %3d %3d\n", tag, mol->cell_repeat[0], mol->cell_repeat[1],
                 mol->cell_repeat[2]);
  }
  auto type_of = [mol](int i) {
    return mol->type_name + static_cast<std::size_t>(i) * mol->name_width;
  };
  auto x = [mol](int i) { return mol->coords + 3 * static_cast<std::size_t>(i); };

  // A zero first kind means there is no z-matrix, so Cartesian output is used even when it was not
  // forced.
  if (mol->zmatrix[0] == 0 || force_cartesian) {
    std::fprintf(out, "%s cartesian\n", tag);
    for (int i = 0; i < c; ++i) {
      const int f = mol->frag_of[i];
      if (i == 0) {
        if (mol->nfrag >= 2) charge_line(out, tag, mol->frag_charge[f + 1], mol->frag_mult[f + 1]);
      } else if (f != mol->frag_of[i - 1]) {
        if (f > 0) std::fprintf(out, "%s /\n", tag);
        if (mol->nfrag >= 2 && f >= 0)
          charge_line(out, tag, mol->frag_charge[f + 1], mol->frag_mult[f + 1]);
      }
      set_line(out, tag, mol, i);
      std::fprintf(out, "%s %3d   %12.8lf %12.8lf %12.8lf", tag, mol->z[i], x(i)[0] * unit,
                   x(i)[1] * unit, x(i)[2] * unit);
      if (type_of(i)[0] != '\0') std::fprintf(out, " type=%s", type_of(i));
      out_write_k_list(out, mol->bond_list, mol->bond_mult, K, i);
    }
  } else {
    // The z-matrix holds one (kind, atom, a, b, c) entry for the second atom,
    // two for the third and three for every further atom.
    std::fprintf(out, "%s z-matrix\n", tag);
    for (int i = 0; i < c; ++i) {
      set_line(out, tag, mol, i);
      const char* type = type_of(i);
      if (i == 0) {
        std::fprintf(out, "%s %3d", tag, mol->z[i]);
        // Each reference takes 19 columns (2 + 3 + 2 + 12), so the first atom pads 3 * 19 = 57,
        // the second 38 and the third 19 to line up the type column.
        if (type[0] != '\0') std::fprintf(out, "%57s type=%s", "", type);
      } else if (i == 1) {
        std::fprintf(out, "%s %3d  %3d  %12.8lf", tag, mol->z[i], 1,
                     bond_value(x(1), x(0)) * unit);
        if (type[0] != '\0') std::fprintf(out, "%38s type=%s", "", type);
      } else {
        // Entries are 5 ints long. The second atom uses ints 0 to 4 and the third 5 to 14, so the
        // fourth (i = 3) starts at 15 = 15 * (i - 2) and the fifth at 30.
        const int* r = i == 2 ? &mol->zmatrix[5] : &mol->zmatrix[15 * (i - 2)];
        const int a = r[2];
        // Values are computed from the current coordinates; the z-matrix supplies just the choice
        // of reference atoms.
        const double da = bond_value(x(i), x(a)) * unit;
        const bool bend = r[5] == 2;
        // A bend entry (kind, atom, a, b) has its new atom at offset 3, r[8]; a stretch entry
        // (kind, atom, b) has it at offset 2, r[7].
        const int b = bend ? r[8] : r[7];
        if (i == 2) {
          if (bend)
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.6lf", tag, mol->z[i], a + 1, da,
                         b + 1, angle_value(x(i), x(a), x(b)) * kDegreesPerRadian);
          else
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.8lf", tag, mol->z[i], a + 1, da,
                         -(b + 1), bond_value(x(i), x(b)) * unit);
          if (type[0] != '\0') std::fprintf(out, "%19s type=%s", "", type);
        } else {
          const bool torsion = r[10] == 3;
          // The third entry: torsion (atom, a, b, c), bend (atom, a, c) or
          // stretch (atom, c).
          const int cc = torsion ? r[14] : (r[10] == 2 ? r[13] : r[12]);
          // A negative atom number marks the alternative kind of value. In the second reference it
          // means a distance instead of an angle; in the third it means an angle or a distance
          // instead of a torsion. With b = 0 a distance is written with atom -1.
          if (bend && torsion)
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.6lf  %3d  %12.6lf", tag, mol->z[i],
                         a + 1, da, b + 1, angle_value(x(i), x(a), x(b)) * kDegreesPerRadian,
                         cc + 1, torsion_value(x(i), x(a), x(b), x(cc)) * kDegreesPerRadian);
          else if (bend)
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.6lf  %3d  %12.6lf", tag, mol->z[i],
                         a + 1, da, b + 1, angle_value(x(i), x(a), x(b)) * kDegreesPerRadian,
                         -(cc + 1), angle_value(x(i), x(a), x(cc)) * kDegreesPerRadian);
          else if (torsion)
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.8lf  %3d  %12.6lf", tag, mol->z[i],
                         a + 1, da, -(b + 1), bond_value(x(i), x(b)) * unit, cc + 1,
                         torsion_value(x(i), x(a), x(b), x(cc)) * kDegreesPerRadian);
          else
            std::fprintf(out, "%s %3d  %3d  %12.8lf  %3d  %12.8lf  %3d  %12.8lf", tag, mol->z[i],
                         a + 1, da, -(b + 1), bond_value(x(i), x(b)) * unit, -(cc + 1),
                         bond_value(x(i), x(cc)) * unit);
          if (type[0] != '\0') std::fprintf(out, " type=%s", type);
        }
      }
      out_write_k_list(out, mol->bond_list, mol->bond_mult, K, i);
    }
  }
  std::fprintf(out, "%s$end\n", tag);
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
  // Extra points share the atom layout but carry atomic number 0 and their value after "u=".
  for (int i = 0; i < n_extra; ++i) {
    const double* x = extra_points + 3 * static_cast<i64>(i);
    std::fprintf(stream, " %3d %12.8lf %12.8lf %12.8lf u=%13.10lf\n", 0,
                 x[0] * kAngstromPerBohr, x[1] * kAngstromPerBohr, x[2] * kAngstromPerBohr,
                 extra_values[i]);
  }
  std::fprintf(stream, " #\n");
}

// ---- orbitals ----

void out_write_orbitals(const char* path, const char* ca, const char* cb, const char* ea,
                        const char* eb, int n) {
  if (!path || !path[0]) return;
  const char* tag = "ce>";
  const char* head = "%s e(%d)=%+22.15e C(%lld)=";
  if (std::strcmp(path, ".") == 0) {
    std::printf("%s$ca\n%s N=%d\n", tag, tag, n);
    print_orbitals(tag, head, " %+22.15e", ca, ea, n, 1);
    std::printf("%s$end\n", tag);
    // When both names denote one record, the second text group would repeat the first and is left
    // out. The binary branch below writes both sets regardless.
    if (!same_record(ca, cb)) {
      std::printf("%s$cb\n%s N=%d\n", tag, tag, n);
      print_orbitals(tag, head, " %+22.15e", cb, eb, n, 1);
      std::printf("%s$end\n", tag);
    }
    return;
  }
  const i64 nn = std::max(n, 0);
  const std::int32_t count = n;
  OrbitalFile file(path);
  // The file is a 4-byte count followed by raw doubles: n energies and n * n coefficients of the
  // first set, then the same for the second. For n = 100 that is 4 + 8 * 20200 = 161604 bytes.
  file.write(&count, sizeof count);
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
    // Width 2 reads and prints each complex coefficient as two consecutive doubles, while the C
    // index still counts whole coefficients.
    print_orbitals(tag, "%s e(%d)=%+22.15e C(%lld)=", " %+22.15e", coefficients, energies, n, 2);
    std::printf("%s$end\n", tag);
    return;
  }
  const i64 nn = std::max(n, 0);
  const std::int32_t count = n;
  OrbitalFile file(path);
  file.write(&count, sizeof count);
  file.copy_record(energies, nn);
  // Two doubles per coefficient: for n = 100 the file has 4 + 800 + 160000 = 160804 bytes.
  file.copy_record(coefficients, 2 * nn * nn);
  file.close();
}

void out_write_ce_group(const char* coefficients, const char* energies, const char* tag,
                        const char* spin, int n) {
  std::printf("%s$ce\n%s N=%d\n", tag, tag, n);
  // With n <= 0 no record is read, but the header and "$end" still frame an empty group.
  if (n > 0) {
    const RecordBlock e(energies, n);
    const WorkBlock c(n);
    for (int i = 0; i < n; ++i) {
      rec_read(coefficients, static_cast<i64>(i) * n * 8, c.data(), static_cast<i64>(n) * 8);
      // The spin text is placed directly after e and C, so "a" gives "ea(1)=" and "Ca(1)=", and an
      // empty text the plain names.
      std::printf("%s e%s(%d)=%+13.10lf C%s(%lld)=", tag, spin, i + 1, e[i], spin,
                  static_cast<long long>(i) * n + 1);
      print_coefficient_lines(tag, " %+12.10lf", c.data(), n, 1);
    }
  }
  std::printf("%s$end\n", tag);
}

} // namespace talvero
