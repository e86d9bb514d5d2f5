// Basis-set input: the library group forms, set-name selection, the header
// checks and their messages, the record limits, and the shipped library.
#include "input/basis_input.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "spherical_reference.hpp"
#include "test_support.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace talvero {
namespace basis_input_test {
namespace {

using test::gaussian_coulomb_integral;
using test::gaussian_radial_integral;

// Equals the c137 line of kLibrary, which has to agree with the value handed to the reader, since
// a differing pair stops the run. Also the divisor expected in the relativistic coefficients.
constexpr double kC137 = 137.035999173;

struct Atom {
  int z;
  const char* set;
};

// A fresh memory stack and store holding only "Molecule", the atoms on a
// line 2 bohr apart (the basis records of a job are written once).
void store_molecule(const std::vector<Atom>& atoms) {
  // Starts over on purpose, so pointers from an earlier Loaded mean nothing after this call. A
  // test that stores a second molecule ends the scope of its Loaded first.
  test::init_runtime(64, 16);
  const int n = static_cast<int>(atoms.size());
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  // Fields not set in the loop below stay zero. The cast to void* keeps compilers from warning
  // about memset on a class type.
  std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    r[i].z = atoms[i].z;
    r[i].coords[2] = 2.0 * i;
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    // A name longer than the field is cut and still ends in a null byte. An empty name selects the
    // library's default set.
    std::snprintf(r[i].basis_name, sizeof r[i].basis_name, "%s", atoms[i].set);
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  mol_store(rec::Molecule, mol);
  mem(mol, 0, -1);
}

// The defaults describe a non-relativistic orbital-basis read. Tests override single members with
// designated initialisers, which C++ accepts only in declaration order, so a new member must be
// placed where the existing calls still follow that order.
struct Read {
  std::string file;
  const char* group = "basis";
  // Picks the alternative of an atom's set name between the & signs: for "big&fitB", 0 takes big
  // and 1 takes fitB.
  int kind = 0;
  // Chooses the integral that is 1 for a normalised shell: 0 the overlap of the shell with itself,
  // 1 its Coulomb self-interaction. shell_norm takes the same flag, and the two must agree.
  int coulomb = 0;
  // Sets how many coefficients follow an exponent in the library: 0 one, 1 two, 2 two for an s
  // shell and four for a p shell.
  int four = 0;
  double c137 = kC137;
  // Null makes the reader pass over a "nuc =" header line. Otherwise it points to the run's
  // nuclear model, where -1 is replaced by the library's value and 0 conflicts with a library made
  // for model 1.
  int* nuc = nullptr;
};

// Runs the reader into "Basis", "Nbasis" and "n_basis".
void run_reader(const Read& r) {
  // The order here is nuc, four, kind, coulomb and differs from the member order of Read. The last
  // three are all int, so a swap would compile without complaint.
  inp_read_basis(r.file.c_str(), r.group, rec::Basis, rec::Molecule, rec::Nbasis, rec::n_basis, r.c137, r.nuc,
                 r.four, r.kind, r.coulomb, 0);
}

// The reader in this process; returns what it printed.
std::string read_basis(const Read& r) {
  // Suits reads that are expected to succeed. A stop ends the process with status 1 and would take
  // the whole test program with it.
  return test::capture_stdout([&] { run_reader(r); });
}

// The reader in a child process (for the stops).
test::ChildResult read_in_child(const Read& r) {
  return test::run_in_child([&] { run_reader(r); });
}

// Loaded basis with its molecule; released in reverse order on scope exit.
struct Loaded {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  Loaded() {
    // The molecule comes first because bas_load takes it as an argument.
    mol = mol_load(0, rec::Molecule);
    basis = bas_load(0, rec::Basis, mol);
  }
  ~Loaded() { mem(mol, 0, -1); }
  const shell_set_rec* set(int atom) const { return basis->sets[atom]; }
};

// The offset is in bytes and the entries are 4-byte integers, so index 2 reads bytes 8 to 11.
int read_int_record(const char* name, int index = 0) {
  int v = 0;
  rec_read(name, 4 * index, &v, 4);
  return v;
}

// sum_ij c_i c_j I(i, j) for shell s of a set.
double shell_norm(const shell_set_rec* set, int s, int coulomb) {
  // The exponents are shared by all shells of the atom, and c1 is a table with one row per
  // exponent and one column per shell: c1[i * ns + s]. The sum runs over every exponent of the
  // atom, so one that shell s does not use has to carry coefficient 0 there.
  const int L = set->shell_l[s];
  double sum = 0.0;
  for (int i = 0; i < set->ne; ++i)
    for (int j = 0; j < set->ne; ++j) {
      const double a = set->exponent[i], b = set->exponent[j];
      // The power 2L + 2 joins r^L from each primitive with r^2 from the volume element. An s
      // shell with exponents 2.0 and 10.0 has cross terms with power 2 and exponent 12.
      sum += set->c1[i * set->ns + s] * set->c1[j * set->ns + s] *
             (coulomb ? gaussian_coulomb_integral(L, a, b) : gaussian_radial_integral(2 * L + 2, a + b));
    }
  return sum;
}

// In "8 3" the element is followed by its number of shells, and "0 2" gives the angular momentum
// and the number of primitives, then come pairs of exponent and coefficient. "s = 2.0" scales the
// exponents by its square. Blocks ahead of the first "set =" line belong to the default name, and
// a|b gives the blocks after it two names. Line breaks carry no meaning inside an element, as
// $basis2 shows.
const char* kLibrary = R"(
 some text before the group $other x $end
$basis
 c137 = 137.035999173
 type = general
 default = mini
 8 3
   0 2
     10.0  0.4
      2.0  0.7
   0 1 s = 2.0
      0.5  1.0
   1 1
      0.8  1.0
 1 1
   0 2
     3.0 0.5
     0.6 0.6
 set = big|huge
 1 2
   0 1
     1.2 1.0
   1 1
     0.9 1.0
$end
$basis2
 default = fitA
 8 1  0 1  1.0 1.0
 1 1  0 1  2.0 1.0
 set = fitB
 1 2  0 1  3.0 1.0  0 1  0.3 1.0
 set = *
 7 1  1 1  1.0 1.0
$end
)";

class BasisInputTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 16); }
};

// The result is 2 when the list is a lone star, 1 when a name in the list equals alternative k of
// the atom's name, and 0 otherwise. "*|A" counts as an ordinary list and gives 1. An empty entry,
// as in "mini|", matches an empty name, and width limits the characters compared, so "ABC" matches
// "ABCDEF" at width 3.
TEST_F(BasisInputTest, SetNameMatching) {
  struct Case {
    const char* list;
    const char* name;
    int width, k, want;
  } cases[] = {
      {"*", "anything", 32, 0, 2},     {"*", "", 32, 2, 2},          {"A|B", "B", 32, 0, 1},
      {"A|B", "C", 32, 0, 0},          {"A|B", "AB", 32, 0, 0},      {"A", "A&B", 32, 0, 1},
      {"B", "A&B", 32, 1, 1},          {"A", "A&B", 32, 1, 0},       {"C", "A&B&C", 32, 2, 1},
      {"", "", 32, 0, 1},              {"x", "A&B", 32, 2, 0},       {"ABC", "ABCDEF", 3, 0, 1},
      {"mini|", "", 32, 0, 1},         {"*|A", "A", 32, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inp_match_set_name(c.list, c.name, c.width, c.k), c.want)
        << c.list << " / " << c.name << " k=" << c.k;
}

TEST_F(BasisInputTest, SegmentedLibraryGivesNormalisedShells) {
  const std::string file = test::write_temp_file(kLibrary, "lib.txt");
  for (int coulomb = 0; coulomb <= 1; ++coulomb) {
    store_molecule({{8, ""}, {1, ""}, {1, ""}});
    const std::string out = read_basis({.file = file, .coulomb = coulomb});
    EXPECT_EQ(out.find("\n Basis set input: '" + file + "'\n"), 0u) << out;
    EXPECT_EQ(read_int_record(rec::Nbasis), 5 + 1 + 1);
    // Each atom's first function, closed by the total: oxygen has two s shells and one p shell, 2
    // + 3 = 5 functions, and each hydrogen adds one.
    const int first[] = {0, 5, 6, 7};
    for (int a = 0; a < 4; ++a) EXPECT_EQ(read_int_record(rec::n_basis, a), first[a]);
    Loaded l;
    EXPECT_EQ(l.basis->type, BAS_TYPE_GENERAL);
    EXPECT_EQ(l.basis->c137, kC137);
    EXPECT_EQ(l.basis->nf, 7);
    const shell_set_rec* o = l.set(0);
    ASSERT_EQ(o->ns, 3);
    // The scaled exponent 0.5 * 2^2 is stored; exponents ascending.
    const double want[] = {0.8, 2.0, 10.0};
    ASSERT_EQ(o->ne, 3);
    // Exact comparison holds because scaling by 4 does not round. The scaled 0.5 meets the 2.0 of
    // the first shell exactly, so four primitives share three exponents.
    for (int e = 0; e < 3; ++e) EXPECT_EQ(o->exponent[e], want[e]);
    // The second s shell and the first share exponent 2.0.
    EXPECT_EQ(o->exp_nshell[1], 2);
    for (int a = 0; a < 3; ++a)
      for (int s = 0; s < l.set(a)->ns; ++s)
        EXPECT_NEAR(shell_norm(l.set(a), s, coulomb), 1.0, 1e-12) << a << " " << s;
    // Primitive ratio of the contracted s shell: 0.4 : 0.7 of normalised
    // primitives (normalised with the exponent as written).
    const double r10 = o->c1[2 * 3 + 0] * std::sqrt(gaussian_radial_integral(2, 20.0));
    // c1 includes the normalisation of each primitive, and the square root takes it out again. The
    // norm of the whole shell cancels in the ratio below, so the check holds for both values of
    // coulomb, although the factor used is the overlap one.
    const double r2 = o->c1[1 * 3 + 0] * std::sqrt(gaussian_radial_integral(2, 4.0));
    EXPECT_NEAR(r10 / r2, 0.4 / 0.7, 1e-13);
    // Cut-off radii for 1e-14 travel with the record.
    EXPECT_NEAR(o->exp_radius2[0], -std::log(1e-14) / 0.8, 1e-12);
    // The most diffuse exponent sets the radius of the atom: 32.24 / 0.8 gives about 40.3 bohr^2.
    EXPECT_NEAR(l.basis->atom_radius2[0], -std::log(1e-14) / 0.8, 1e-12);
  }
}

TEST_F(BasisInputTest, SummaryLinePerAtom) {
  const std::string file = test::write_temp_file(kLibrary, "lib.txt");
  store_molecule({{8, ""}, {1, "big"}});
  const std::string out = read_basis({.file = file});
  char line[256];
  // Oxygen: 2 s + 1 p shells = 5 functions; exponents 2 (s), 10 (s), 0.8 (p).
  std::snprintf(line, sizeof line, " %4d %3d %2s : %3d / %3d : %-35s / %-35s log2(a) = %+6.2lf, %+6.2lf\n",
                1, 8, "O", 5, 2 + 3, "{ 2, 1}", "{ 2, 1}", std::log2(0.8), std::log2(10.0));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  // The set named big has one s shell and one p shell, 1 + 3 = 4 functions. The log2 range spans
  // all angular momenta, so its lower end, -0.15, comes from the p exponent 0.9 and its upper end,
  // 0.26, from the s exponent 1.2.
  std::snprintf(line, sizeof line, " %4d %3d %2s : %3d / %3d : %-35s / %-35s log2(a) = %+6.2lf, %+6.2lf\n",
                2, 1, "H", 4, 4, "{ 1, 1}", "{ 1, 1}", std::log2(0.9), std::log2(1.2));
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST_F(BasisInputTest, SetListsDefaultsStarAndAlternatives) {
  const std::string file = test::write_temp_file(kLibrary, "lib.txt");
  store_molecule({{1, "huge"}, {1, ""}, {1, "big&fitB"}, {1, "other&fitA"}, {7, "x&y&z"}});
  // Orbital basis (alternative 0): huge and big take the two-shell block,
  // the unnamed atom the default; "other" and nitrogen have no data.
  std::string out = read_basis({.file = file});
  EXPECT_NE(out.find("no data for   1,'other&fitA'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("no data for   7,'x&y&z'\n"), std::string::npos) << out;
  {
    // The inner scope releases this basis before the next store_molecule renews the memory stack.
    Loaded l;
    const int ns[] = {2, 1, 2, 0, 0};
    for (int a = 0; a < 5; ++a) EXPECT_EQ(l.set(a)->ns, ns[a]) << a;
    // An atom without data keeps an empty set, and lmax = -1 lets a loop from l = 0 to lmax run
    // zero times.
    EXPECT_EQ(l.set(3)->lmax, -1);
    EXPECT_EQ(l.basis->nf, 4 + 1 + 4);
  }
  store_molecule({{1, "huge"}, {1, ""}, {1, "big&fitB"}, {1, "other&fitA"}, {7, "x&y&z"}});
  // Fit basis (alternative 1): fitB takes its block, names without a
  // second alternative take the default fitA, '*' serves nitrogen.
  out = read_basis({.file = file, .group = "basis2", .kind = 1, .coulomb = 1, .c137 = 0.0});
  EXPECT_EQ(out.find("no data"), std::string::npos) << out;
  Loaded l;
  const int ns[] = {1, 1, 2, 1, 1};
  for (int a = 0; a < 5; ++a) EXPECT_EQ(l.set(a)->ns, ns[a]) << a;
  EXPECT_EQ(l.set(0)->exponent[0], 2.0);
  EXPECT_EQ(l.set(3)->exponent[0], 2.0);
  EXPECT_EQ(l.set(4)->shell_l[0], 1);
  EXPECT_EQ(l.basis->c137, 0.0);
}

// The same two s contractions and one p shell as gc, canonic and segmented.
TEST_F(BasisInputTest, GcAndCanonicFormsEqualSegmented) {
  // The first primitive of the second contraction has coefficient 0.0, so that both s shells list
  // the same three exponents, as the gc table does.
  const char* seg = "$basis\n 8 3\n 0 3 4.0 0.2 1.0 0.5 0.25 0.3\n 0 3 4.0 0.0 1.0 -0.4 0.25 1.0\n"
                    " 1 1 0.7 1.0\n$end\n";
  // Here the number after the element is the highest angular momentum, not a shell count. Each l
  // then opens with its primitives and contractions, "3 2", followed by rows of an exponent and
  // one coefficient per contraction.
  const char* gc = "$basis\n type = GC\n 8 1\n 3 2\n 4.0 0.2 0.0\n 1.0 0.5 -0.4\n 0.25 0.3 1.0\n"
                   " 1 1\n 0.7 1.0\n$end\n";
  // The canonic form is the gc form with extra numbers after the counts, closed by a star. They
  // must leave the coefficients unchanged, which the comparison at the end checks.
  const char* canonic = "$basis\n type = Canonic\n 8 1\n 3 2 0.1 0.2 *\n 4.0 0.2 0.0\n 1.0 0.5 -0.4\n"
                        " 0.25 0.3 1.0\n 1 1 9.9 *\n 0.7 1.0\n$end\n";
  std::vector<std::vector<double>> coefs;
  const int types[] = {BAS_TYPE_NONE, BAS_TYPE_GC, BAS_TYPE_CANONIC};
  int t = 0;
  for (const char* text : {seg, gc, canonic}) {
    store_molecule({{8, ""}});
    read_basis({.file = test::write_temp_file(text, "lib.txt")});
    Loaded l;
    EXPECT_EQ(l.basis->type, types[t++]);
    const shell_set_rec* s = l.set(0);
    ASSERT_EQ(s->ns, 3);
    ASSERT_EQ(s->ne, 4);
    // Copied out, because the next pass renews the memory that c1 points into.
    coefs.emplace_back(s->c1, s->c1 + s->ne * s->ns);
  }
  for (std::size_t k = 0; k < coefs[0].size(); ++k) {
    EXPECT_DOUBLE_EQ(coefs[1][k], coefs[0][k]) << k;
    EXPECT_DOUBLE_EQ(coefs[2][k], coefs[0][k]) << k;
  }
}

TEST_F(BasisInputTest, RelativisticCoefficientSets) {
  // four = 1: c, c'; four = 2: two for s, four for p.
  const char* one = "$basis\n 1 2\n 0 1 1.0 1.0 0.5\n 1 1 2.0 2.0 3.0\n$end\n";
  const char* two = "$basis\n 1 2\n 0 1 1.0 1.0 0.5\n 1 1 2.0 2.0 3.0 4.0 5.0\n$end\n";
  store_molecule({{1, ""}});
  read_basis({.file = test::write_temp_file(one, "lib.txt"), .four = 1});
  {
    Loaded l;
    const shell_set_rec* s = l.set(0);
    EXPECT_EQ(s->four, 1);
    // The library holds the second coefficient without the factor 1/c: 0.5 over 1.0 is stored as
    // 0.5 / c137. For the p shell 3.0 over 2.0 gives 1.5 / c137.
    EXPECT_NEAR(s->c2[0] / s->c1[0], 0.5 / kC137, 1e-15);
    EXPECT_NEAR(s->c2[3] / s->c1[3], 1.5 / kC137, 1e-15); // p at (exponent 2.0, shell 1)
    EXPECT_EQ(s->c3[0], 0.0);
    EXPECT_EQ(s->c4[3], 0.0);
  }
  store_molecule({{1, ""}});
  read_basis({.file = test::write_temp_file(two, "lib.txt"), .four = 2});
  Loaded l;
  const shell_set_rec* s = l.set(0);
  // An s shell lists only two coefficients, so its second pair repeats the first exactly. The p
  // shell has its own: 4.0 / 2.0 = 2 for c3, and 5.0 / 2.0 = 2.5, again over c137, for c4.
  EXPECT_EQ(s->c3[0], s->c1[0]);
  EXPECT_EQ(s->c4[0], s->c2[0]);
  EXPECT_NEAR(s->c3[3] / s->c1[3], 2.0, 1e-14);
  EXPECT_NEAR(s->c4[3] / s->c1[3], 2.5 / kC137, 1e-15);
  EXPECT_EQ(s->size, bas_shell_set_size(2, 1, 2, 2, 4));
}

TEST_F(BasisInputTest, FiniteNucleusSetting) {
  const char* text = "$basis\n nuc = 1\n 1 1 0 1 1.0 1.0\n$end\n";
  const std::string file = test::write_temp_file(text, "lib.txt");
  store_molecule({{1, ""}});
  int nuc = -1;
  read_basis({.file = file, .nuc = &nuc});
  EXPECT_EQ(nuc, 1);
  // Without a finite-nucleus value the line is ignored.
  store_molecule({{1, ""}});
  read_basis({.file = file});
  int zero = 0;
  auto r = read_in_child({.file = file, .nuc = &zero});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n the basis set of `$basis` was made for nuclear model 1 (its header"
                      " line nuc = 1: Gaussian nuclei of the first mass-number table), and"
                      " `$control nucleus=` gives model 0 (point nuclei): leave out nucleus (the"
                      " library's model then holds) or give nucleus=finite\n"),
            std::string::npos)
      << r.out;
}

// Messages of the stops; each run in a child, exit status 1.
TEST_F(BasisInputTest, FormatErrorsStopWithTheirMessages) {
  // Unreadable data is reported by the last element number read: "8 x" gives 8?, and a group
  // without $end runs out where the next element is expected and gives 0?. A repeated element is
  // reported by the set name that would find two blocks.
  struct Case {
    std::string text;
    std::string file; // overrides the written file when not empty
    const char* group;
    std::string message;
  } cases[] = {
      {"$basis\n c137 = 137.0359895\n 1 1 0 1 1.0 1.0\n$end\n", "", "basis",
       "\n the basis set of `$basis` was made with the speed of light c137 = 137.0359895 (its"
       " header line), and this run takes 137.035999173 (`$control a137`): give"
       " a137=137.0359895, or a basis set made for this one\n"},
      {"$basis\n default = mini\n 1 1 0 1 1.0 1.0\n 1 1 0 1 2.0 1.0\n$end\n", "", "basis",
       "'mini'?\n"},
      {"$basis\n set = a|b\n 1 1 0 1 1.0 1.0\n set = b\n 1 1 0 1 2.0 1.0\n$end\n", "", "basis",
       "'b'?\n"},
      {"$basis\n 8 x\n$end\n", "", "basis", "\n 8?\n"},
      {"$basis\n 1 1 0 1 1.0 1.0\n", "", "basis", "\n 0?\n"},
      {"$basis $end\n", "", "basis9", "\n'basis9'?\n"},
      {"", "/nonexistent/dir/lib", "basis", "\nfile '/nonexistent/dir/lib'?\n"},
  };
  for (const Case& c : cases) {
    // The case with "a|b" and "b" defines hydrogen twice only for the name b, so its atom must
    // carry that name. The other cases use the default set.
    store_molecule({{1, c.text.find("set = a") != std::string::npos ? "b" : ""}});
    const std::string file = c.file.empty() ? test::write_temp_file(c.text, "lib.txt") : c.file;
    auto r = read_in_child({.file = file, .group = c.group});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // Without the c137 line any speed of light is accepted; sto needs four 0.
  store_molecule({{1, ""}});
  read_basis({.file = test::write_temp_file("$basis 1 1 0 1 1.0 1.0 $end", "lib.txt"), .c137 = 1.0});
  auto r = read_in_child(
      {.file = test::write_temp_file("$basis type = sto 1 1 0 1 3 1.2 $end", "lib.txt"), .four = 1});
  EXPECT_EQ(r.status, 1);
}

// A Slater shell of 3 Gaussians with zeta 1.24 is hydrogen's published
// STO-3G 1s (Hehre, Stewart, Pople 1969): exponents 3.42525091,
// 0.62391373, 0.16885540 and contraction 0.15432897, 0.53532814,
// 0.44463454 over normalised primitives.
TEST_F(BasisInputTest, SlaterShellIsItsStoNgExpansion) {
  // A Slater shell reads as angular momentum, principal number, number of Gaussians and zeta, so
  // "0 1 3 1.24" is a 1s shell.
  store_molecule({{1, ""}});
  read_basis({.file = test::write_temp_file("$basis type = sto 1 1 0 1 3 1.24 $end", "lib.txt")});
  Loaded l;
  const shell_set_rec* h = l.set(0);
  ASSERT_EQ(h->ns, 1);
  ASSERT_EQ(h->ne, 3);
  // Listed from the smallest exponent up, the order in which the set stores them.
  const double a[3] = {0.16885540, 0.62391373, 3.42525091};
  const double d[3] = {0.44463454, 0.53532814, 0.15432897};
  // Dividing by the most diffuse primitive cancels the norm of the shell, so the ratios compare
  // with the table whatever overall scale the reader applies.
  const double r0 = h->c1[0] * std::sqrt(gaussian_radial_integral(2, 2 * h->exponent[0]));
  for (int e = 0; e < 3; ++e) {
    EXPECT_NEAR(h->exponent[e], a[e], 1e-7);
    const double r = h->c1[e] * std::sqrt(gaussian_radial_integral(2, 2 * h->exponent[e]));
    EXPECT_NEAR(r / r0, d[e] / d[0], 1e-6);
  }
}

TEST_F(BasisInputTest, ElementsBeyondTheRecordLimitsStop) {
  // One primitive per shell, with exponents 1, 2, 3 and so on. The accepted case of 512 shells
  // therefore has 512 distinct exponents, which shows that the limit of 192 counts the primitives
  // of one shell and not the exponents of an atom.
  auto many_shells = [](int n) {
    std::string t = "$basis\n 1 " + std::to_string(n) + "\n";
    for (int k = 0; k < n; ++k) t += " 0 1 " + std::to_string(1.0 + k) + " 1.0\n";
    return t + "$end\n";
  };
  auto many_primitives = [](int p) {
    std::string t = "$basis\n 1 1\n 0 " + std::to_string(p) + "\n";
    for (int k = 0; k < p; ++k) t += " " + std::to_string(1.0 + k) + " 0.1\n";
    return t + "$end\n";
  };
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {many_shells(513), "\n basis for element 1: more than 512 shells\n"},
      {many_primitives(193), "\n basis for element 1: 193 primitives in a shell (at most 192)\n"},
      {"$basis type=gc 1 0 2 600 1.0", "\n basis for element 1: more than 512 shells\n"},
      {"$basis 1 1 10 1 1.0 1.0 $end", "\n basis for element 1: angular momentum 10 (at most 9)\n"},
      {"$basis 1 1 0 1 -1.0 1.0 $end", "\n basis for element 1: exponent -1?\n"},
      // Tighter than any function: the normalisation and the integrals
      // overflow (the atoms' overlap came out as -nan).
      {"$basis 1 1 0 1 1e308 1.0 $end",
       "\n basis for element 1: exponent 1e+308?\n an exponent takes values up to 1e+12 bohr^-2"},
      {"$basis 1 1 0 1 2e12 1.0 $end", "\n basis for element 1: exponent 2e+12?\n"},
      {"$basis type = sto 1 1 0 1 7 1.2 $end",
       "\n basis for element 1: Slater shell n=1 l=0 with 7 Gaussians has no STO-nG expansion"},
      {"$basis type = sto 1 1 0 1 1 1.2 $end",
       "\n basis for element 1: Slater shell n=1 l=0 with 1 Gaussians has no STO-nG expansion"},
      {"$basis type = sto 1 1 1 1 3 1.2 $end",
       "\n basis for element 1: Slater shell n=1 l=1 with 3 Gaussians has no STO-nG expansion"},
  };
  // One stored molecule serves both loops, because each read runs in a child process. Reads in
  // this process would need a new store each time.
  store_molecule({{1, ""}});
  for (const Case& c : cases) {
    const std::string file = test::write_temp_file(c.text, "lib.txt");
    auto r = read_in_child({.file = file});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // The limits themselves are accepted; an unused element is not limited.
  std::string dropped = many_shells(600);
  // The shell line with exponent 600 contains the same six characters, but find returns the first
  // match, which is the element header. The molecule has no element 2, so its 600 shells are
  // dropped, and the line inserted next gives hydrogen its data.
  dropped.replace(dropped.find(" 1 600"), 6, " 2 600");
  dropped.insert(dropped.find("$end"), " 1 1 0 1 1.0 1.0\n");
  for (const std::string& text :
       {many_shells(512), many_primitives(192), dropped,
        std::string("$basis 1 1 0 1 1e12 1.0 $end")}) {
    auto r = read_in_child({.file = test::write_temp_file(text, "lib.txt")});
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

TEST_F(BasisInputTest, EmptyFileNameReadsTheInput) {
  const std::string path = test::write_temp_file(std::string("$molecule\n$end\n") + kLibrary);
  store_molecule({{8, ""}, {1, "big"}});
  // Both the redirected stdin and the record check stay inside the child. The exit status tells
  // the failures apart: 1 a stop of the reader, 3 the file did not open, 4 a wrong function count.
  auto r = test::run_in_child([&] {
    if (!std::freopen(path.c_str(), "r", stdin)) std::_Exit(3);
    run_reader({.file = ""});
    if (read_int_record(rec::Nbasis) != 5 + 4) std::_Exit(4);
  });
  EXPECT_EQ(r.status, 0) << r.out;
}

// The shipped library, when present: function counts of known molecules
// and a fit set chosen through the second alternative of the set names.
TEST_F(BasisInputTest, ShippedLibraryFunctionCounts) {
  const std::string dir = test::source_dir() + "/data/basis";
  // The part before & names the orbital set and the part after it the fit set. In hri the first
  // part is empty, which leaves the orbital choice to the default.
  const Atom o{8, ""}, h{1, ""}, c{6, ""}, ori{8, "cc-pVDZ&cc-pVDZ-RI"}, hri{1, "&cc-pVDZ-RI"};
  struct Case {
    const char* set;
    std::vector<Atom> atoms;
    // -1 turns both count checks off. For water in cc-pVDZ, oxygen has 6 shells with 14 functions
    // and each hydrogen 3 with 5, giving 12 and 24. The 18 functions of 6-31G* rest on five d
    // functions per shell; six Cartesian ones would make 19.
    int shells, functions;
    const char* group = "basis";
    int kind = 0;
  } cases[] = {
      {"cc-pVDZ", {o, h, h}, 12, 24},
      {"cc-pVDZ", {c, c, c, c, c, c, h, h, h, h, h, h}, 54, 114},
      {"6-31G*", {o, h, h}, 10, 18},
      {"cc-pVDZ", {ori, hri, hri}, -1, -1, "basis2", 1},
  };
  for (const Case& k : cases) {
    const std::string file = dir + "/" + k.set;
    // The skip leaves the test at the first file not found, so later cases do not run either.
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no shipped library " << file;
    store_molecule(k.atoms);
    // Fit sets are normalised in the Coulomb metric and orbital sets by overlap, so the flag
    // follows kind.
    const int coulomb = k.kind;
    const std::string out =
        read_basis({.file = file, .group = k.group, .kind = k.kind, .coulomb = coulomb});
    EXPECT_EQ(out.find("no data"), std::string::npos) << out;
    Loaded l;
    if (k.functions >= 0) {
      EXPECT_EQ(read_int_record(rec::Nbasis), k.functions) << k.set;
      EXPECT_EQ(l.basis->nshell, k.shells) << k.set;
    }
    for (int a = 0; a < l.basis->natom; ++a) {
      // Without this check an atom with an empty set would pass, since the loop over its shells
      // would have nothing to test.
      EXPECT_GT(l.set(a)->ns, 0);
      for (int s = 0; s < l.set(a)->ns; ++s)
        EXPECT_NEAR(shell_norm(l.set(a), s, coulomb), 1.0, 1e-10) << k.set << " atom " << a;
    }
  }
}

} // namespace
}  // namespace basis_input_test
} // namespace talvero
