// ORIENT: the distinct face-to-face contacts of two molecules. Every pair of
// user orientations (centre and axis) and every turn of the first molecule
// about its axis puts the two on a common axis, slides them together to the
// target repulsion, and keeps the arrangements that no earlier one matches
// directly or as its mirror image. Master only.
#include "geometry/coordinates/plane_moments.hpp"
#include "geometry/dimer/orient_contact.hpp"
#include "geometry/geometry_jobs.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/orientation.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace talvero {

namespace {

constexpr double kPiOrient = 3.141592653589793;
// Length of the radius array R in path_orient_scan. Element numbers index it directly, so
// read_geometry admits 1 to 102.
constexpr int kRadii = 103;

// The initial values agree with the defaults stated in kOrientKeys, and the two must be changed
// together. Each text buffer is one longer than the length bound in read_settings, which leaves
// room for the closing null.
struct OrientSettings {
  int lz[2] = {3, 5};
  int nr = 0;
  double r[2] = {1.0, 4.0};
  double e = 0.015625;
  double amax = 0.0625;
  double d0 = 1e-4;
  char file[128] = {};
  char path[128] = {};
  char list[128] = {};
  char set[128] = {};
  char text[1025] = {};
  int print = 1;
};

struct OrientMolecule {
  double e = 0.0;
  int n = 0, m = 0;
  std::vector<int> q, order;
  std::vector<double> r, x, z, frame;
};

// True when fmt holds at most max conversions, each one of the letters in
// kinds (flags, width and precision allowed; "%%" passes).
bool format_fits(const char* fmt, const char* kinds, int max) {
  int count = 0;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // The null test must come first, because strchr also finds the terminating null and would
    // accept a format that ends in a bare "%". A "*" width or a length letter such as "l" is
    // refused here too, as neither is in kinds: "%03d_%d" counts two conversions, "%ld" fails.
    if (!*p || !std::strchr(kinds, *p) || ++count > max) return false;
  }
  return true;
}

// The checked strings later serve as snprintf formats with a fixed argument list, so a surplus or
// wrongly typed conversion would read arguments that are not there. Fewer conversions, or an empty
// string, pass, since unused arguments are ignored.
void check_format(const char* key, const char* fmt, const char* kinds, int max, const char* what) {
  if (format_fits(fmt, kinds, max)) return;
  std::printf("\n $orient %s='%s'? it may hold only %s\n", key, fmt, what);
  run_abort();
}

constexpr InpKeySpec kOrientKeys[] = {
    inp_int("lz", 2).in(inp_span(0, 100)).def("3, 5").means(
        "L: the first molecule is turned about its axis in L + 1 equal steps; the larger of the two"
        " values is the number of angular harmonics analysed per orientation"),
    inp_int("nr").in(inp_span(0, 100000)).or_(inp_below(0), "none, as 0").def("0").means(
        "number of repetitions: written into the second `press` group line and the count of"
        " repetition lists (0 or less: neither)"),
    inp_real("r", 2).in(inp_span(-1e4, 1e4)).def("1, 4").means(
        "the two values written into the second `press` group line"),
    inp_real("e").in(inp_above_to(0, 10)).def("0.015625").unit("hartree").means(
        "target repulsion energy of the contact"),
    inp_real("amax").in(inp_above_to(0, 1)).def("0.0625").means(
        "smallest angular-harmonic amplitude accepted when an orientation's order is sought"),
    inp_real("d0").in(inp_above_to(0, 10)).def("1e-4").unit("bohr").means(
        "largest structure deviation at which two arrangements count as the same"),
    inp_text("file", 127).def("-").means(
        "format of the per-arrangement file names (up to four integer conversions)"),
    inp_text("path", 127).def("-").means(
        "format that turns a file name into a path (one string conversion)"),
    inp_text("list", 127).def("-").means("format of the list-file name (one integer conversion)"),
    inp_text("set", 127).def("-").means("a line written into each `molecule` group"),
    inp_text("text", 1024).def("-").means(
        "text written at the head of each per-arrangement file; every `%` in it becomes `$`"),
    inp_int("print").def("1").means(
        "print level of the contact search: 0 (or less) the result lines, 1 also the last step of"
        " each search, above 1 every step, the axes and the dimers"),
};

// One key list serves both molecules. q, r, x and z take their lengths from n and m, which is why
// the group is read twice, by read_counts and then by read_geometry.
constexpr InpKeySpec kOrientMoleculeKeys[] = {
    inp_real("e").in(inp_span(-1e6, 1e6)).def("0").unit("hartree").means("the molecule's energy"),
    inp_int("n").in(inp_span(1, 100000)).def("0 (needed)").means("number of atoms"),
    inp_int("m").in(inp_span(1, 100000)).def("0 (needed)").means("number of orientations"),
    inp_int("q").sized("n").limits("1 to 102").def("-").means("element numbers of the atoms"),
    inp_real("r").sized("3 n").in(inp_span(-1e4, 1e4)).def("-").unit("bohr").means("atom coordinates"),
    inp_real("x").sized("3 m").in(inp_span(-1e4, 1e4)).def("-").unit("bohr").means(
        "centre of each orientation"),
    inp_real("z").sized("3 m").in(inp_span(-1e4, 1e4)).def("-").means("axis of each orientation"),
};

const InpGroupTable& orient_molecule_table(const char* group) {
  return group[3] == '1' ? inp_table_mol1 : inp_table_mol2;
}

OrientSettings read_settings() {
  OrientSettings s;
  if (inp_read_group(stdin, inp_table_orient,
                     {{"lz", s.lz},
                      {"nr", &s.nr},
                      {"r", s.r},
                      {"e", &s.e},
                      {"amax", &s.amax},
                      {"d0", &s.d0},
                      {"file", s.file, 127},
                      {"path", s.path, 127},
                      {"list", s.list, 127},
                      {"set", s.set, 127},
                      {"text", s.text, 1024},
                      {"print", &s.print}}) != 0)
    run_abort();
  for (char* p = s.text; *p; ++p)
    if (*p == '%') *p = '$';
  // contact_search and write_arrangements divide by L + 1, where L is lz[0], so a value of -1
  // would make the divisor zero.
  if (s.lz[0] < 0 || s.lz[1] < 0) {
    std::printf("\n $orient lz=%d,%d? the counts must not be negative\n", s.lz[0], s.lz[1]);
    run_abort();
  }
  check_format("file", s.file, "di", 4, "up to four integer conversions");
  check_format("path", s.path, "s", 1, "one string conversion");
  check_format("list", s.list, "di", 1, "one integer conversion");
  return s;
}

void read_counts(const char* group, OrientMolecule& m) {
  if (inp_read_group(stdin, orient_molecule_table(group),
                     {{"e", &m.e}, {"n", &m.n}, {"m", &m.m}}) != 0)
    run_abort();
}

// The atoms, centres and axes; element numbers must index the radius table
// and axes are made unit vectors (a zero axis stops the run).
void read_geometry(const char* group, OrientMolecule& m) {
  // The vectors are sized before the group is read, because the read fills them through raw
  // pointers. An element number left at its initial 0 fails the range test below.
  m.q.assign(m.n, 0);
  m.r.assign(3 * m.n, 0.0);
  m.x.assign(3 * m.m, 0.0);
  m.z.assign(3 * m.m, 0.0);
  if (inp_read_group(stdin, orient_molecule_table(group),
                     {{"e", &m.e},
                      {"n", &m.n},
                      {"m", &m.m},
                      {"q", m.q.data(), m.n},
                      {"r", m.r.data(), 3 * m.n},
                      {"x", m.x.data(), 3 * m.m},
                      {"z", m.z.data(), 3 * m.m}}) != 0)
    run_abort();
  for (int a = 0; a < m.n; ++a)
    if (m.q[a] < 1 || m.q[a] >= kRadii) {
      std::printf("\n $%s q: element %d of atom %d? 1 to %d\n", group, m.q[a], a + 1, kRadii - 1);
      run_abort();
    }
  for (int o = 0; o < m.m; ++o) {
    double* z = &m.z[3 * o];
    const double len = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
    // The negated comparison also refuses a NaN length, which a test for len <= 0 would let
    // through.
    if (!(len > 0.0)) {
      std::printf("\n $%s z: axis %d is zero\n", group, o + 1);
      run_abort();
    }
    for (int r = 0; r < 3; ++r) z[r] /= len;
  }
}

// Gives each orientation a nine-value frame and an order. The frame feeds the placement in
// contact_search; the order goes to the printout and the axis display, so it does not reduce the
// number of turns tried. H is the larger lz value, so printing the first L moduli stays inside the
// buffer.
void orient_frames(const OrientSettings& s, OrientMolecule& m, int L, int H) {
  m.order.assign(m.m, 0);
  m.frame.assign(9 * m.m, 0.0);
  std::vector<double> moduli(std::max(H, 1), 0.0);
  for (int o = 0; o < m.m; ++o) {
    m.order[o] = path_orient_about_axis(s.amax, moduli.data(), &m.frame[9 * o], &m.z[3 * o],
                                        &m.x[3 * o], m.r.data(), m.n, H);
    std::printf(" m=%d:\n", m.order[o]);
    if (L > 0) out_print_matrix(moduli.data(), L, 1, 0);
  }
}

// The arrangements lie one after another: number idx starts at x[3 * natom * idx], with the first
// molecule's atoms before the second's, in the order of Z. z[idx] is the separation found for it.
struct Candidates {
  int T = 0, natom = 0, failed = 0;
  std::vector<int> Z;
  std::vector<double> x, z;
};

// The running number is idx = (j * m1.m + i) * (L + 1) + k. write_arrangements decodes it, so the
// loop nesting and that decoding must change together. With L = 3 and m1.m = 2, the indices i = 1,
// j = 1, k = 2 give 14.
Candidates contact_search(const OrientSettings& s, const OrientMolecule& m1,
                          const OrientMolecule& m2, const double* R, int L) {
  Candidates c;
  const int n1 = m1.n, n2 = m2.n;
  c.natom = n1 + n2;
  c.T = (L + 1) * m1.m * m2.m;
  c.Z = m1.q;
  c.Z.insert(c.Z.end(), m2.q.begin(), m2.q.end());
  c.x.assign(3 * static_cast<std::size_t>(c.natom) * c.T, 0.0);
  c.z.assign(c.T, 0.0);
  OrientSearch search;
  search.target = s.e;
  search.print = s.print;
  int idx = 0;
  for (int j = 0; j < m2.m; ++j)
    for (int i = 0; i < m1.m; ++i)
      for (int k = 0; k <= L; ++k, ++idx) {
        double* a = &c.x[3 * static_cast<std::size_t>(c.natom) * idx];
        double* b = a + 3 * n1;
        // For L = 3 the turns are 0, 90, 180 and 270 degrees; the full turn is left out because it
        // would repeat k = 0. The second molecule stays unturned, since the relative angle about
        // the shared axis is what distinguishes arrangements.
        path_orient_place(a, m1.r.data(), &m1.x[3 * i], &m1.frame[9 * i], n1, 0,
                          2.0 * kPiOrient * k / (L + 1));
        // The flip points the second molecule's axis along -z, against the first one's. Both
        // centres now lie at the origin, and the separation search starts from this overlap.
        path_orient_place(b, m2.r.data(), &m2.x[3 * j], &m2.frame[9 * j], n2, 1, 0.0);
        // A failed search is counted and the loop goes on, so path_orient_scan can report the
        // total before it stops the run.
        if (path_orient_separate(&c.z[idx], a, b, m1.q.data(), m2.q.data(), R, n1, n2, search) != 0)
          ++c.failed;
        if (s.print > 1) out_print_molecule(c.Z.data(), a, c.natom, 0);
      }
  return c;
}

// index holds the candidate number of each kept arrangement, and count the number of candidates it
// stands for, itself included. The counts add up to T.
struct Unique {
  std::vector<int> index, count;
};

// One pass in candidate order. A candidate is compared with the kept arrangements, not with those
// already merged into them, and the first match ends its search. Candidate 0 is therefore kept,
// and a different candidate order can change which arrangements survive.
Unique remove_duplicates(const Candidates& c, double d0) {
  Unique u;
  const std::size_t stride = 3 * static_cast<std::size_t>(c.natom);
  for (int k = 0; k < c.T; ++k) {
    const double* xk = &c.x[stride * k];
    bool matched = false;
    for (std::size_t e = 0; e < u.index.size() && !matched; ++e) {
      const double* xe = &c.x[stride * u.index[e]];
      double d = mol_geometry_distance(nullptr, xe, xk, c.Z.data(), c.Z.data(), c.natom, d0, 0);
      // A negative result counts as no match, whatever its size.
      matched = d >= 0.0 && d <= d0;
      if (!matched) {
        const double dm =
            mol_geometry_distance(nullptr, xe, xk, c.Z.data(), c.Z.data(), c.natom, d0, 1);
        matched = dm >= 0.0 && dm <= d0;
        // The sign marks the kind of match in the printed line: 0.00002 is a direct match,
        // -0.00002 one through the mirror image.
        d = -dm;
      }
      if (matched) {
        ++u.count[e];
        std::printf(" => %5d  (d=%11.8lf)\n", static_cast<int>(e) + 1, d);
      }
    }
    if (!matched) {
      u.index.push_back(k);
      u.count.push_back(1);
    }
  }
  std::printf(" unique: %d/%d\n", static_cast<int>(u.index.size()), c.T);
  return u;
}

// name through the "path" format when one is given.
void with_path(char* out, const OrientSettings& s, const char* name) {
  // The path format receives one string argument, the number check_format allowed. out must hold
  // 256 characters; a longer result is cut to fit.
  if (s.path[0] != '\0')
    std::snprintf(out, 256, s.path, name);
  else
    std::snprintf(out, 256, "%s", name);
}

// The list-file name of repetition p (through "path").
void list_name(char* out, const OrientSettings& s, int p) {
  char name[256];
  std::snprintf(name, sizeof name, s.list, p);
  with_path(out, s, name);
}

// Works in two stages: list 0 together with one file per kept arrangement, then lists 1 to nr,
// which name files with p as the last number but do not create them. Without a list format the
// list lines go to standard output; without a file format neither arrangement files nor repetition
// lists are made.
void write_arrangements(const OrientSettings& s, const OrientMolecule& m1,
                        const OrientMolecule& m2, const Candidates& c, const Unique& u, int L) {
  const double e12 = m1.e + m2.e;
  const bool has_file = s.file[0] != '\0', has_list = s.list[0] != '\0';
  char list0[256] = {};
  std::optional<OutputFile> list;
  if (has_list) {
    list_name(list0, s, 0);
    list.emplace(list0, " list file '%s'?");
  }
  std::FILE* out = list ? list->stream() : stdout;
  std::fprintf(out, "&e=%13.10lf\n", e12);
  const std::size_t stride = 3 * static_cast<std::size_t>(c.natom);
  for (std::size_t e = 0; e < u.index.size(); ++e) {
    const int cand = u.index[e];
    // Undoes the numbering of contact_search. For L = 3, m1.m = 2 and cand = 14, 14 / 4 = 3 gives
    // i = 3 % 2 = 1 and j = 3 / 2 = 1, and k = 14 % 4 = 2. Names and printout count i and j from 1
    // but k from 0.
    const int i = (cand / (L + 1)) % m1.m, j = (cand / (L + 1)) / m1.m, k = cand % (L + 1);
    std::printf("ijk=%3d,%3d,%2d m=%3d z=%10.7lf%s", i + 1, j + 1, k, u.count[e], c.z[cand],
                has_file ? " > " : "\n");
    if (!has_file) continue;
    char name[256], full[256];
    std::snprintf(name, sizeof name, s.file, i + 1, j + 1, k, 0);
    // The weight is the share of the candidates that this arrangement stands for: 6 of 24 gives
    // 0.25. Without a list file this line also completes the console line begun with " > "; with
    // one, the full name below does.
    std::fprintf(out, "%s w*%17.15lf\n", name, static_cast<double>(u.count[e]) / c.T);
    with_path(full, s, name);
    if (has_list) std::printf("%s\n", full);
    std::fflush(stdout);
    OutputFile file(full, " arrangement file '%s'?");
    std::FILE* f = file.stream();
    std::fputs(s.text, f);
    std::fprintf(f, "$press E=%13.10lf $end\n", e12 + s.e);
    if (s.nr > 0) std::fprintf(f, "$press n=%d r=%10.8lf,%10.8lf $end\n", s.nr, s.r[0], s.r[1]);
    path_orient_write_dimer(f, c.Z.data(), &c.x[stride * cand], s.set, m1.n, m2.n);
    file.close();
  }
  // List 0 has to be closed before the loop below, which may open the same name again for
  // appending.
  if (list) list->close();
  if (s.nr <= 0 || !has_file) return;
  for (int p = 1; p <= s.nr; ++p) {
    list.reset();
    if (has_list) {
      char name[256];
      list_name(name, s, p);
      // A list format without a conversion yields the same name for p = 0 to nr. Append mode then
      // keeps the lists already written, where replacing would leave just the last one.
      list.emplace(name, " list file '%s'?",
                   std::strcmp(name, list0) == 0 ? OutputFile::Mode::append : OutputFile::Mode::replace);
    }
    out = list ? list->stream() : stdout;
    std::fprintf(out, "&e=%13.10lf\n", e12);
    for (std::size_t e = 0; e < u.index.size(); ++e) {
      const int cand = u.index[e];
      const int i = (cand / (L + 1)) % m1.m, j = (cand / (L + 1)) / m1.m, k = cand % (L + 1);
      char name[256];
      std::snprintf(name, sizeof name, s.file, i + 1, j + 1, k, p);
      std::fprintf(out, "%s w*%12.10lf\n", name, static_cast<double>(u.count[e]) / c.T);
    }
    if (list) list->close();
  }
}

} // namespace

// The stages depend on each other: the counts size the arrays, the geometry gives the frames, and
// the frames and radii give the candidates. Processes other than the master return before reading
// any input.
void path_orient_scan(OrientRadiiReader read_radii) {
  if (!run_state.master) return;
  const OrientSettings s = read_settings();
  const int L = s.lz[0], H = std::max(s.lz[0], s.lz[1]);
  OrientMolecule m1, m2;
  read_counts("mol1", m1);
  read_counts("mol2", m2);
  std::printf("\n Orient: N=%d,%d M=%d,%d L=%d\n", m1.n, m2.n, m1.m, m2.m, L);
  std::printf(" e=%10.8lf\n\n", s.e);
  // n and m stay 0 when their keys are not given. Stopping here keeps m1.m from becoming a zero
  // divisor when candidate numbers are decoded.
  if (m1.n < 1 || m2.n < 1 || m1.m < 1 || m2.m < 1) {
    std::printf(" each molecule needs at least one atom (n) and one orientation (m)\n");
    run_abort();
  }
  read_geometry("mol1", m1);
  read_geometry("mol2", m2);
  std::printf(" mol 1:\n");
  orient_frames(s, m1, L, H);
  std::printf(" mol 2:\n");
  orient_frames(s, m2, L, H);
  if (s.print > 1) {
    path_orient_show_axes(m1.q.data(), m1.r.data(), m1.x.data(), m1.frame.data(), m1.order.data(),
                          m1.n, 0.25, m1.m);
    path_orient_show_axes(m2.q.data(), m2.r.data(), m2.x.data(), m2.frame.data(), m2.order.data(),
                          m2.n, 0.25, m2.m);
  }
  double R[kRadii];
  if (read_radii(R, stdin, "frep", kRadii) < 0) {
    std::printf("\n $frep p: no radius given\n");
    run_abort();
  }
  const Candidates c = contact_search(s, m1, m2, R, L);
  // One failure is enough to stop, since an arrangement that missed the target repulsion would
  // otherwise still be compared, weighted and written.
  if (c.failed > 0) {
    std::printf(" no=%d\n", -c.failed);
    run_abort();
  }
  const Unique u = remove_duplicates(c, s.d0);
  write_arrangements(s, m1, m2, c, u, L);
  const std::size_t stride = 3 * static_cast<std::size_t>(c.natom);
  for (int cand : u.index) out_print_molecule(c.Z.data(), &c.x[stride * cand], c.natom, 0);
  std::fflush(stdout);
}

const InpGroupTable inp_table_orient = inp_group_table("orient", "orient", "ORIENT", kOrientKeys);
const InpGroupTable inp_table_mol1 =
    inp_group_table("mol1", "mol1", "ORIENT: the first molecule", kOrientMoleculeKeys);
const InpGroupTable inp_table_mol2 =
    inp_group_table("mol2", "mol2", "ORIENT: the second molecule", kOrientMoleculeKeys);

} // namespace talvero
