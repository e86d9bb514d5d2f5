// UNIQ: classification of input geometries into structures, the transition
// counts between classes in input order and the class geometries.
#include "geometry/coordinates/unique_structures.hpp"

#include "geometry/geometry_jobs.hpp"
#include "geometry/record_names.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/orientation.hpp"
#include "molecule/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

struct UniqSettings {
  double distance = 0.01;
  // Room for the 127 characters the key accepts and the terminating zero.
  char file[128] = {};
};

// All geometries of the input, 3N doubles each; the first molecule stays
// loaded and carries the atom data of every class geometry.
struct GeometryTable {
  // Stays loaded until the end of path_uniq_task: classify reads its atom types and write_classes
  // reuses its record.
  molecule_rec* first = nullptr;
  int natom = 0;
  int count = 0;
  std::vector<double> xyz;
};

// A new line starts when before is a multiple of 100. The first and the second geometry both pass
// 1, so the first line holds exactly 100 marks.
void progress_mark(int before) {
  std::printf(before % 100 == 0 ? "\n*" : "*");
  std::fflush(stdout);
}

GeometryTable read_geometries(path_molecule_reader read_molecule) {
  GeometryTable t;
  if (read_molecule(rec::Molecule, 1) != 0) {
    std::printf("\n UNIQ needs at least one $molecule group\n");
    run_abort();
  }
  t.first = mol_load(0, rec::Molecule);
  t.natom = t.first->natom;
  t.xyz.assign(t.first->coords, t.first->coords + 3 * t.natom);
  t.count = 1;
  std::printf(" %d atoms\n", t.natom);
  progress_mark(1);
  // Later groups go to a second record name, so the first molecule is not replaced; a nonzero
  // return ends the reading.
  while (read_molecule(rec::Molecule1, t.count + 1) == 0) {
    molecule_rec* mol = mol_load(0, rec::Molecule1);
    // Only the atom count is compared; the types of the first molecule then stand for every
    // geometry.
    if (mol->natom != t.natom) {
      std::printf("\n UNIQ compares structures of one molecule: $molecule group %d has %d atoms,"
                  " the first %d; give every structure with the same atoms in the same order\n",
                  t.count + 1, mol->natom, t.natom);
      run_abort();
    }
    t.xyz.insert(t.xyz.end(), mol->coords, mol->coords + 3 * t.natom);
    mem(mol, 0, -1);
    rec_free(rec::Molecule1);
    progress_mark(t.count);
    ++t.count;
  }
  std::printf("\n %d molecules\n", t.count);
  return t;
}

// A file pattern may hold one integer conversion (%d with an optional
// width, for the class number) and no other '%'.
bool valid_pattern(const char* s, bool* numbered) {
  int conversions = 0;
  for (const char* p = s; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
    // Also rejects %% and a % that ends the string, where returning keeps the loop from stepping
    // past the terminating zero. %03d passes, %-3d does not. The name later becomes an snprintf
    // format with a single int argument, so no other conversion may get through.
    if (*p != 'd') return false;
    ++conversions;
  }
  *numbered = conversions == 1;
  return conversions <= 1;
}

constexpr InpKeySpec kUniqKeys[] = {
    inp_real("distance").in(inp_above_to(0, 100)).def("0.01").unit("bohr").means(
        "the largest root-mean-square distance of two geometries of one class"),
    inp_text("file", 127).def("-").means(
        "the file name of each class's representative, holding one `%d` for the class number"
        " (`-`: standard output)"),
};

UniqSettings read_settings() {
  UniqSettings u;
  if (inp_read_group(stdin, inp_table_uniq,
                     {{"distance", &u.distance}, {"file", u.file, static_cast<int>(sizeof u.file - 1)}}) != 0)
    run_abort();
  std::printf(" d = %12.10lf\n", u.distance);
  if (u.file[0] != '\0') std::printf(" file = \"%s\"\n", u.file);
  bool numbered = false;
  if (std::strcmp(u.file, "-") != 0 && !valid_pattern(u.file, &numbered)) {
    std::printf("\n $uniq file = \"%s\"? the name may hold one %%d for the class number\n",
                u.file);
    run_abort();
  }
  std::fflush(stdout);
  return u;
}

// Class of each geometry (0-based) and the representative of each class.
std::vector<int> classify(const GeometryTable& t, double threshold, std::vector<int>& reps) {
  const long len = 3L * t.natom;
  std::vector<int> cls(t.count);
  for (int i = 0; i < t.count; ++i) {
    const double* g = t.xyz.data() + i * len;
    int found = -1;
    double d = 0;
    // The newest class is tried first, and the first representative within the threshold wins, not
    // the nearest. Members are not compared with each other, so classes depend on input order: at
    // threshold 0.01, a third structure 0.016 from the first starts a new class even if it is
    // 0.008 from the second, which joined the first.
    for (int r = static_cast<int>(reps.size()) - 1; r >= 0 && found < 0; --r) {
      d = path_structure_distance(t.xyz.data() + reps[r] * len, g, t.first->z, t.natom,
                                  threshold);
      // A negative d stands for no distance and must not pass as a small one.
      if (d >= 0 && d <= threshold) found = r;
    }
    if (found >= 0) {
      cls[i] = found;
      std::printf(" %5d =  %5d %16.10lf\n", i + 1, found + 1, d);
    } else {
      cls[i] = static_cast<int>(reps.size());
      reps.push_back(i);
      std::printf(" %5d => %5d\n", i + 1, cls[i] + 1);
    }
    std::fflush(stdout);
  }
  return cls;
}

void print_transitions(const std::vector<int>& cls, int nu) {
  const int M = static_cast<int>(cls.size());
  std::vector<int> mult(std::max(M, 1)), succ(std::max(M, 1)), offs(nu + 1), members(nu);
  path_transition_lists(mult.data(), succ.data(), offs.data(), members.data(), cls.data(), nu, M);
  for (int c = 0; c < nu; ++c) {
    std::printf(" %4d [%4d] :", c + 1, members[c]);
    // Steps within one class are counted in the lists but not printed, so the printed counts can
    // sum to less than the class size.
    for (int k = offs[c]; k < offs[c + 1]; ++k)
      if (succ[k] != c) std::printf(" %4d (%4d)", succ[k] + 1, mult[k]);
    std::printf("\n");
  }
  std::printf("\n");
}

// The class geometries, in the first molecule's record, to the chosen output
// and into the report.
void write_classes(const GeometryTable& t, const std::vector<int>& reps, const UniqSettings& u) {
  const long len = 3L * t.natom;
  molecule_rec* mol = t.first;
  // read_settings admits at most one conversion, so a % here means a numbered name.
  const bool numbered = std::strchr(u.file, '%') != nullptr;
  for (std::size_t k = 0; k < reps.size(); ++k) {
    // The first geometry survives this overwrite because t.xyz holds its own copy.
    std::copy_n(t.xyz.data() + reps[k] * len, len, mol->coords);
    if (std::strcmp(u.file, "-") == 0) {
      out_write_molecule_group(stdout, mol, "MOL>", 0);
    } else if (u.file[0] != '\0') {
      char name[192];
      if (numbered)
        std::snprintf(name, sizeof name, u.file, static_cast<int>(k + 1));
      else
        std::snprintf(name, sizeof name, "%s", u.file);
      // A numbered name gives each class its own file, opened to replace; under a fixed name the
      // classes are appended one after another to the same file.
      OutputFile file(name, " geometry file '%s'?",
                      numbered ? OutputFile::Mode::replace : OutputFile::Mode::append);
      out_write_molecule_group(file.stream(), mol, "", 0);
      file.close();
    }
  }
  for (int r : reps) out_print_molecule(mol->z, t.xyz.data() + r * len, t.natom, 0);
  std::fflush(stdout);
}

} // namespace

double path_structure_distance(const double* a, const double* b, const int* types, int n,
                               double threshold) {
  // The structure and its mirror image are both tried, so enantiomers can share a class; the
  // result is negative only when both distances are.
  const double plain = mol_geometry_distance(nullptr, a, b, types, types, n, threshold, 0);
  const double mirror = mol_geometry_distance(nullptr, a, b, types, types, n, threshold, 1);
  if (plain < 0) return mirror;
  if (mirror < 0) return plain;
  return std::min(plain, mirror);
}

void path_transition_lists(int* mult, int* succ, int* offs, int* members, const int* cls, int nu,
                           int M) {
  for (int c = 0; c < nu; ++c) members[c] = 0;
  for (int k = 0; k < M; ++k) ++members[cls[k]];
  // Bucket the pairs (cls[k], cls[k+1]) by their first class.
  for (int c = 0; c <= nu; ++c) offs[c] = 0;
  // Counts are stored one slot up, so the running sum turns them into bucket starts: classes 0, 1,
  // 0, 1, 1 give counts 2 and 2 and offs 0, 2, 4.
  for (int k = 0; k + 1 < M; ++k) ++offs[cls[k] + 1];
  for (int c = 0; c < nu; ++c) offs[c + 1] += offs[c];
  // A moving copy of the starts; offs itself must keep them for the loop below.
  std::vector<int> fill(offs, offs + nu);
  for (int k = 0; k + 1 < M; ++k) succ[fill[cls[k]]++] = cls[k + 1];
  // Sort each bucket and compress runs into (class, count).
  int out = 0;
  for (int c = 0; c < nu; ++c) {
    // Both bounds are read before offs[c] is rewritten; offs[c + 1] still holds its old value
    // here.
    const int begin = offs[c], end = offs[c + 1];
    std::sort(succ + begin, succ + end);
    offs[c] = out;
    for (int k = begin; k < end;) {
      int j = k;
      while (j < end && succ[j] == succ[k]) ++j;
      // Compression works in place because out never passes k. For the classes 0, 1, 0, 1, 1 the
      // buckets {1, 1} and {0, 1} become succ 1, 0, 1 with mult 2, 1, 1 and offs 0, 1, 3.
      succ[out] = succ[k];
      mult[out] = j - k;
      ++out;
      k = j;
    }
  }
  offs[nu] = out;
}

void path_uniq_task(path_molecule_reader read_molecule) {
  if (!run_state.master) return;
  GeometryTable t = read_geometries(read_molecule);
  const UniqSettings u = read_settings();
  std::vector<int> reps;
  const std::vector<int> cls = classify(t, u.distance, reps);
  const int nu = static_cast<int>(reps.size());
  std::printf("\n %d unique\n\n", nu);
  print_transitions(cls, nu);
  write_classes(t, reps, u);
  // Comes last because write_classes still fills and prints this record.
  mem(t.first, 0, -1);
}

const InpGroupTable inp_table_uniq = inp_group_table("uniq", "uniq", "UNIQ", kUniqKeys);

} // namespace talvero
