// The NDDO data file: a small hand-written file read for two of its
// elements (the others, more than five in all, read past), the stored
// values against the file and the closed-form primitive norms, the printed
// groups read back into the same records, and the refusal of what the
// record cannot hold or the grammar does not allow.
#include "models/nddo/nddo_data_file.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/record_names.hpp"

#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace nddo_data_file_test {
namespace {

const char* const kElements = R"($nddo
 eq=1 df=0 vo=1 bf=0 nr=2,0 s=1
 atom=1 L=0 ne=1 E0=-0.5
 atom=7 L=1 ne=2,3 nc=1 E0=-54.0
 atom=6 L=1,1 ne=2,2 nc=1 E0=-37.8 r0=1.2
 atom=9 L=1 ne=2,5 nc=1 E0=-99.0
 atom=10 L=1 ne=2,6 nc=1 E0=-128.0
 atom=11 L=0 ne=1 nc=2,1 E0=-161.0
 atom=8 L=1 ne=2,4 nc=1 E0=-75.0
$end
)";

// An entry opens with Z and its highest l. Each l then gives the number of primitives, the number
// of functions and one energy per function, followed by rows of an exponent and one coefficient
// per function. For Z=6 the s block "3 3" holds three primitives for a core, an o and a v
// function; the p block "2 2" has no core function, hence only two columns.
const char* const kBasis = R"($basis
1 0
 2 1 -0.5
 1.5 0.4
 0.3 0.7
7 0
 1 1 -0.3
 1.0 1.0
6 1
 3 3 -11.0 -0.7 0.2
 10.0 0.5 0.1 0.0
 2.0 0.5 0.6 0.3
 0.5 0.0 0.5 0.8
 2 2 -0.4 0.3
 1.0 0.6 0.2
 0.3 0.5 0.9
$end
)";

// Terms for O stand among those for H and C, although the tests that select only H and C have no
// type for O. Under atom=1,6 the key sooij comes twice, which makes two records of one key, and
// gooooiijj carries m= and q= where gooooiiij does not. Pairs name the smaller Z first, a rule
// that one refusal case breaks on purpose.
const char* const kTerms = R"($nddo1
 atom=6 foo=-1.5,-1.1 goooo=0.5,0.4,0.3
 atom=8 foo=-2.0
$end
$nddo2
 atom=1,6
 eij: n=2 a=1.1 c=0.5,0.1
 sooij: n=1 a=0.9 c=0.3
 sooij: n=2 a=0.8 c=0.2,-0.05
 fooii: n=0 a=0.7
 gooooiijj: n=1 a=0.5 m=1 q=2.0 c=0.1
 gooooiiij: n=1 a=0.6 c=0.2
 atom=6,8
 sooij: n=1 a=0.9 c=0.3
 atom=6,6
 svoij: n=1 a=1.3 c=0.25
$end
$nddo3
 atom=1,6,1
 fooij: n=1,1,2 a=0.5,0.3 c=0.1,0.2
 fvoijk: n=1,1,1 a=0.4,0.2 c=0.7
 atom=1,8,6
 fooij: n=1,1,1 a=0.5,0.3 c=0.1
$end
)";

std::string data_file() {
  std::string text(kElements);
  text.append(kBasis).append(kTerms);
  return text;
}

// Returns a fresh copy owned by the caller. It needs an earlier nddo_read_data_file into
// rec::nddo_data, and since the copy does not follow the store, a test can keep one result while a
// second read replaces the record.
std::unique_ptr<nddo_data_rec> read_back() {
  auto data = std::make_unique<nddo_data_rec>();
  rec_read_as(rec::nddo_data, data.get(), 1);
  return data;
}

// Reads the file for H and C.
void read_text(const std::string& text) {
  // The mask is indexed by Z, and a nonzero entry selects the element.
  const std::string path = test::write_temp_file(text, "nddo.dat");
  std::vector<int> mask(128, 0);
  mask[1] = mask[6] = 1;
  nddo_read_data_file(path.c_str(), rec::nddo_data, mask.data());
}
// The same; returns what was printed.
std::string read_file(const std::string& text) {
  // Use this one where the reader is expected to succeed. Inside a child process read_text is
  // called directly, so that the message stays in the output the child hands back.
  return test::capture_stdout([&] { read_text(text); });
}

TEST(NddoDataFile, ReadsTheSelectedElements) {
  test::init_runtime(160, 160);
  const std::string out = read_file(data_file());
  // The star marks a selected element and (2) counts them; the names follow the file's order, not
  // Z. The lines below likewise name groups with elements outside the selection, such as CO and
  // HOC.
  EXPECT_NE(out.find(" eq=1 df=0 vo=1 bf=0 nr=2,0 s=1\n *H N *C F Ne Na O (2)\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find(" H N C\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" HC CO CC\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" HCH HOC\n"), std::string::npos) << out;
  const auto d = read_back();
  EXPECT_EQ(d->ntypes, 2);
  // Elements that are in the file but not selected, such as N at Z=7, map to -1 just like elements
  // the file does not have.
  for (int Z = 0; Z <= NDDO_MAX_Z; ++Z) EXPECT_EQ(d->type_of_Z[Z], Z == 1 ? 0 : Z == 6 ? 1 : -1) << Z;
  const nddo_atom_type_rec &h = d->atom_type[0], &c = d->atom_type[1];
  // H gives a single L, so it has no v functions: Lv is -1 and nv is 0. Without nc= its lcore is
  // -1 as well, and without r0= the value is 1.0.
  EXPECT_EQ(h.Lv, -1);
  EXPECT_EQ(h.nv, 0);
  EXPECT_EQ(h.lcore, -1);
  EXPECT_EQ(h.r0, 1.0);
  EXPECT_EQ(c.L, 1);
  EXPECT_EQ(c.Lv, 1);
  // ne=2,2 adds up to 4 valence electrons; nc=1 is one core s function with 2 electrons, which
  // together make Z=6. With L=1 the o functions number 1 + 3 = 4, and the v functions the same.
  EXPECT_EQ(c.nval, 4);
  EXPECT_EQ(c.lcore, 0);
  EXPECT_EQ(c.ncore, 1);
  EXPECT_EQ(c.ncore_el, 2);
  EXPECT_EQ(c.no, 4);
  EXPECT_EQ(c.nv, 4);
  EXPECT_EQ(c.E0, -37.8);
  EXPECT_EQ(c.r0, 1.2);
  EXPECT_EQ(c.vo, 1);
  EXPECT_EQ(c.nr[0], 2);
  EXPECT_EQ(c.np[0], 3);
  EXPECT_EQ(c.np[1], 2);
  // Energies: core, o, v in the file's order.
  EXPECT_EQ(c.ec[0][0], -11.0);
  EXPECT_EQ(c.eo[0], -0.7);
  EXPECT_EQ(c.ev[0], 0.2);
  EXPECT_EQ(c.eo[1], -0.4);
  EXPECT_EQ(c.ev[1], 0.3);
  // Coefficients times the primitive norm, (2a/pi)^(3/4) for s and
  // (2 (2a)^(5/2) / (3 pi^(3/2)))^(1/2) for p, and the function made of
  // norm 1: over the file's coefficients d, N^-1/2 with N = sum d_i d_j
  // (2 sqrt(a_i a_j) / (a_i + a_j))^(l + 3/2), the overlap of two
  // normalised primitives.
  const double pi = std::numbers::pi;
  auto ns = [&](double a) { return std::pow(2 * a / pi, 0.75); };
  auto np = [&](double a) { return std::sqrt(2 * std::pow(2 * a, 2.5) / (3 * std::pow(pi, 1.5))); };
  // The diagonal terms have overlap 1, so only the mixed ones need the power. For the p function
  // with a = 1.0, 0.3 and d = 0.2, 0.9 the overlap is (2 sqrt(0.3) / 1.3)^2.5 = 0.6518, so N =
  // 0.04 + 0.81 + 2 x 0.18 x 0.6518 = 1.0847 and the factor is 0.9602.
  auto scale = [](const std::vector<double>& a, const std::vector<double>& d, int l) {
    double n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      for (std::size_t j = 0; j < a.size(); ++j)
        n += d[i] * d[j] * std::pow(2 * std::sqrt(a[i] * a[j]) / (a[i] + a[j]), l + 1.5);
    return 1 / std::sqrt(n);
  };
  const std::vector<double> cs = {10.0, 2.0, 0.5}, cp = {1.0, 0.3};
  // The last index is the primitive, and the file's columns run core, o, v. So cc[0][0][1] comes
  // from the row of exponent 2.0, first column, and co[0][2] from the row of exponent 0.5, second
  // column. The factor needs the whole column, not just the coefficient tested.
  EXPECT_NEAR(c.cc[0][0][1], 0.5 * ns(2.0) * scale(cs, {0.5, 0.5, 0.0}, 0), 1e-14);
  EXPECT_NEAR(c.co[0][2], 0.5 * ns(0.5) * scale(cs, {0.1, 0.6, 0.5}, 0), 1e-14);
  // The file's coefficient is 0.0, and scaling must leave it exactly 0, hence the zero tolerance.
  EXPECT_NEAR(c.cv[0][0], 0.0, 0.0);
  EXPECT_NEAR(c.cv[1][1], 0.9 * np(0.3) * scale(cp, {0.2, 0.9}, 1), 1e-14);
  EXPECT_EQ(c.alpha[1][0], 1.0);
  EXPECT_NEAR(h.co[0][0], 0.4 * ns(1.5) * scale({1.5, 0.3}, {0.4, 0.7}, 0), 1e-14);
  // One-centre values.
  EXPECT_EQ(d->onecentre[1].nfoo, 2);
  EXPECT_EQ(d->onecentre[1].ngoooo, 3);
  EXPECT_EQ(d->onecentre[1].goooo[2], 0.3);
  EXPECT_EQ(d->onecentre[0].nfoo, 0);
  // Pairs: H-C with eij, two overlap records, a marked key; C-C.
  const nddo_pair_rec& hc = d->pair[nddo_pair_index(0, 1)];
  // The file gives no q= for eij, so this value is set by the reader; 4.0 equals the product of
  // the valence electrons, 1 for H and 4 for C.
  EXPECT_EQ(hc.eij.q, 4.0);
  EXPECT_EQ(hc.eij.n, 2);
  EXPECT_EQ(hc.eij.c[1], 0.1);
  EXPECT_EQ(hc.nterm[NDDO_SOOIJ], 2);
  // Records of a repeated key keep the order of the file: entry 1 is the one with n=2 and
  // c=0.2,-0.05.
  EXPECT_EQ(nddo_pair_terms(hc, NDDO_SOOIJ)[1].c[1], -0.05);
  EXPECT_EQ(hc.nterm[NDDO_FOOII], 1);
  const int g = nddo_pair_key_find("gooooiijj");
  EXPECT_EQ(hc.nterm[g], 1);
  EXPECT_EQ(nddo_pair_terms(hc, g)[0].m, 1);
  EXPECT_EQ(nddo_pair_terms(hc, g)[0].q, 2.0);
  EXPECT_EQ(d->pair[nddo_pair_index(1, 1)].nterm[NDDO_SVOIJ], 1);
  // The file has no atom=1,1 entry, so the H-H pair must exist with a count of zero.
  EXPECT_EQ(d->pair[nddo_pair_index(0, 0)].nterm[NDDO_SOOIJ], 0);
  // Triple H C in the field of H: index 0 + 2 * pair_index(0, 1).
  const nddo_triple_rec& t = d->triple[nddo_triple_index(0, 1, 0, 2)];
  EXPECT_EQ(t.nfoo, 1);
  EXPECT_EQ(t.nfvo, 1);
  EXPECT_EQ(t.fooij[0].c[1], 0.2);
  EXPECT_EQ(t.fvoij[0].c[0], 0.7);
}

// The record is filled in place in a store in memory (over bytes an earlier
// record left there) and written whole to a store in files: the same bytes.
TEST(NddoDataFile, SameRecordInMemoryAndInFiles) {
  test::init_runtime(160, 160);
  const std::int64_t bytes = sizeof(nddo_data_rec);
  const std::vector<unsigned char> stale(static_cast<std::size_t>(bytes), 0xab);
  // Fills the memory with 0xab and gives it back, so that any byte the reader leaves unset would
  // show up in the comparison below.
  rec_write(rec::test::a, 0, stale.data(), bytes);
  rec_free(rec::test::a);
  read_file(data_file());
  const auto in_memory = read_back();
  // From here on the store keeps its records in files, so the same text is read through the other
  // way of writing.
  rec_open(test::make_temp_dir().c_str(), 1);
  read_file(data_file());
  const auto in_files = read_back();
  // memcmp also covers padding and unused slots, so the reader has to give every byte of the
  // record a fixed value, not only the fields it fills from the file.
  EXPECT_EQ(std::memcmp(in_memory.get(), in_files.get(), sizeof(nddo_data_rec)), 0);
  EXPECT_EQ(in_files->pair[nddo_pair_index(0, 1)].nterm[NDDO_SOOIJ], 2);
  // The last term slot of the last pair holds no data from this file, so it must read as zero and
  // not as the 0xab pattern.
  EXPECT_EQ(in_memory->pair[NDDO_PAIRS - 1].term[NDDO_PAIR_TERMS - 1].a, 0.0);
}

TEST(NddoDataFile, StandardInputAndNoSelectedElement) {
  // An empty name reads standard input, which stays open.
  const std::string path = test::write_temp_file(data_file(), "nddo.dat");
  // The child process keeps the change of stdin away from the other tests. Its exit codes 3, 4 and
  // 5 tell a failed freopen, an unusable stdin and a wrong type count apart, and none of them is
  // the status 1 of a refusal.
  const auto r = test::run_in_child([&] {
    test::init_runtime(160, 160);
    if (!std::freopen(path.c_str(), "r", stdin)) std::exit(3);
    std::vector<int> mask(128, 0);
    mask[6] = 1;
    nddo_read_data_file("", rec::nddo_data, mask.data());
    // Going back and reading the first character, the '$' of $nddo, works only if the reader has
    // left the stream open.
    std::rewind(stdin);
    if (std::fgetc(stdin) != '$') std::exit(4);
    if (read_back()->ntypes != 1) std::exit(5);
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" nddo data file: ''\n"), std::string::npos) << r.out;
  // No element of the file selected: no types.
  test::init_runtime(160, 160);
  std::vector<int> mask(128, 0);
  // Z=16 does not occur in the file. This is a valid read that gives an empty record, not a stop.
  mask[16] = 1;
  test::capture_stdout([&] { nddo_read_data_file(path.c_str(), rec::nddo_data, mask.data()); });
  const auto d = read_back();
  EXPECT_EQ(d->ntypes, 0);
  for (int Z = 0; Z <= NDDO_MAX_Z; ++Z) EXPECT_EQ(d->type_of_Z[Z], -1);
}

TEST(NddoDataFile, PrintedGroupsReadBack) {
  test::init_runtime(160, 160);
  read_file(data_file());
  const auto first = read_back();
  std::string printed = test::capture_stdout([&] {
    nddo_print_onecentre_group(first.get());
    nddo_print_twocentre_group(first.get());
    nddo_print_threecentre_group(first.get());
  });
  EXPECT_NE(printed.find("\natom=1,6\neij: n= 2 a=1.1000000000 c= 5.0000000000e-01, 1.0000000000e-01\n"),
            std::string::npos) << printed;
  EXPECT_NE(printed.find("gooooiijj: n= 1 a=0.5000000000 m=1 q= 2.0000000000e+00 c= 1.0000000000e-01\n"),
            std::string::npos) << printed;
  // The printed groups take the place of kTerms. The element and basis groups must still come
  // first from the original text, since the print calls above write only the term groups.
  read_file(std::string(kElements) + kBasis + printed);
  const auto second = read_back();
  for (int t = 0; t < 2; ++t) {
    const nddo_onecentre_rec &a = first->onecentre[t], &b = second->onecentre[t];
    EXPECT_EQ(a.nfoo, b.nfoo);
    EXPECT_EQ(a.ngoooo, b.ngoooo);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.goooo[k], b.goooo[k], 1e-8);
  }
  // C-C holds an svoij record only: not printed.
  EXPECT_EQ(first->pair[2].nterm[NDDO_SVOIJ], 1);
  // The pair loop below stops before index 2 for this reason: C-C differs between the two records
  // by design.
  EXPECT_EQ(second->pair[2].nterm[NDDO_SVOIJ], 0);
  for (int p = 0; p < 2; ++p) {
    const nddo_pair_rec &a = first->pair[p], &b = second->pair[p];
    EXPECT_EQ(a.eij.n, b.eij.n);
    EXPECT_NEAR(a.eij.a, b.eij.a, 1e-10);
    for (int k = 0; k < NDDO_PAIR_KEYS; ++k) {
      // ASSERT rather than EXPECT, because the loop below indexes both records with the count of
      // the first.
      ASSERT_EQ(a.nterm[k], b.nterm[k]) << p << " " << k;
      for (int r = 0; r < a.nterm[k]; ++r) {
        const nddo_fit_term_rec &x = nddo_pair_terms(a, k)[r], &y = nddo_pair_terms(b, k)[r];
        EXPECT_EQ(x.n, y.n);
        EXPECT_EQ(x.m, y.m);
        // The tolerance is relative, to suit ten decimals in exponent form, where rounding changes
        // a value by at most 5e-11 of its size. A q or c of zero therefore has to come back
        // exactly.
        EXPECT_NEAR(x.q, y.q, 1e-10 * std::fabs(x.q));
        EXPECT_NEAR(x.a, y.a, 1e-10);
        for (int c = 0; c < x.n; ++c) EXPECT_NEAR(x.c[c], y.c[c], 1e-10 * std::fabs(x.c[c]));
      }
    }
  }
  const nddo_triple_rec &a = first->triple[nddo_triple_index(0, 1, 0, 2)],
                        &b = second->triple[nddo_triple_index(0, 1, 0, 2)];
  EXPECT_EQ(a.nfoo, b.nfoo);
  EXPECT_EQ(a.nfvo, b.nfvo);
  EXPECT_NEAR(a.fooij[0].c[1], b.fooij[0].c[1], 1e-11);
  EXPECT_NEAR(a.fvoij[0].a[1], b.fvoij[0].a[1], 1e-10);
  // The element group: switches, one line per element entry key.
  const std::string atoms = test::capture_stdout([&] { nddo_print_atom_group(first.get(), "$nddo"); });
  // Only the selected H and C are printed. The switch ecp shows its value -1 although the file
  // does not set it, while the r0 of H, which the file leaves out too, is not printed.
  EXPECT_EQ(atoms,
            "$nddo\neq=1 df=0 vo=1 bf=0 nr=2,0 s=1\necp=-1\n\natom=1\nL=0 ne=1\nE0=-0.50000000\n"
            "\natom=6\nL=1,1 ne=2,2\nnc=1\nE0=-37.80000000\nr0= 1.20000000\n\n$end\n");
}

TEST(NddoDataFile, PseudopotentialGroup) {
  // Each list is a count followed by triples of coefficient, power and exponent. For Z=6 the lists
  // have 0, 1 and 2 terms; the checks below find the second under index 0 and the third under
  // index 1, so the empty first list belongs to neither.
  const std::string ecp = "$ecp\n 6 2 2\n 0\n 1 1.5 2 3.0\n 2 -0.5 2 1.0 0.25 1 0.5\n 8 2 1 0 0\n$end\n";
  std::string text = data_file();
  // The switch goes on a line of its own, which moves every later line of the file down by one.
  text.replace(text.find(" s=1\n"), 5, " s=1\n ecp=1\n");
  test::init_runtime(160, 160);
  const std::string out = read_file(text + ecp);
  EXPECT_NE(out.find(" C O\n"), std::string::npos) << out;
  const auto d = read_back();
  const nddo_atom_type_rec& c = d->atom_type[1];
  EXPECT_EQ(c.ecp, 1);
  // The potential stands in for the two core electrons, so ncore_el is 0 here where the plain file
  // gives 2.
  EXPECT_EQ(c.ncore_el, 0);
  EXPECT_EQ(c.lcore, 1);
  EXPECT_EQ(c.necp[0], 1);
  EXPECT_EQ(c.necp[1], 2);
  EXPECT_EQ(c.ecp_c[1][1], 0.25);
  EXPECT_EQ(c.ecp_n[1][1], 1);
  EXPECT_EQ(c.ecp_a[1][1], 0.5);
  // Replaced electrons that disagree with the valence electrons.
  std::string bad = text + ecp;
  // With 3 electrons replaced, carbon would keep 6 - 3 = 3, but ne=2,2 asks for 4. With the 2 of
  // the good text the numbers agree.
  bad.replace(bad.find(" 6 2 2"), 6, " 6 3 2");
  const auto r = test::run_in_child([&] {
    test::init_runtime(160, 160);
    read_text(bad);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("group $ecp, line 56: Z=6: the replaced electrons disagree"), std::string::npos)
      << r.out;
}

// The base file with one piece of text replaced.
std::string changed(const std::string& from, const std::string& to) {
  std::string s = data_file();
  const std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(NddoDataFile, RefusesWhatTheRecordCannotHold) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Each case makes one change and expects one message. Several touch elements that are not
  // selected, such as atom=7 and atom=11, so entries that are read past are still checked. A
  // mistyped atom= is taken as a key of the entry before it, which is why " atem=1,8,6" is
  // reported under HCH.
  const Case cases[] = {
      {changed("atom=6 L=1,1", "atom=6 L=3,1"), "group '$nddo', line 5, record 'atom=6', field 'L': read 3, expected a whole number from 0 to 2"},
      {changed("nc=2,1", "nc=2,2"), "atom=11: nc=2 for l=1 is not smaller than 2 for l=0"},
      {changed("nc=2,1", "nc=7"), "record 'atom=11', field 'nc': read 7, expected a whole number from 0 to 6"},
      {changed("atom=10 L=1", "atom=99 L=1"), "record 'atom', field 'atom': read 99, expected a whole number from 1 to 54"},
      {changed("atom=1 L=0 ne=1", "atom=1 L=0"), "atom=1: 'E0' stands where ne= belongs"},
      {changed("ne=2,3 nc=1", "ne=2 nc=1"), "atom=7: ne= needs 2 values"},
      // A mistyped key is named where it stands.
      {changed("df=0", "dg=0"), "line 2: 'dg' stands where df= belongs: the settings line is eq= df="},
      {changed("nr=2,0 s=1", "nr=2 s=1"), "line 2: 's' stands where the second value of nr=a,b belongs"},
      {changed("atom=1 L=0", "atom=1 Lx=0"), "line 3: atom=1: 'Lx' stands where L= belongs"},
      {changed("E0=-37.8 r0=1.2", "E00=-37.8 r0=1.2"), "line 5: atom=6: 'E00' stands where E0= belongs"},
      {changed("E0=-37.8 r0=1.2", "E0=-37.8 r00=1.2"), "line 5: 'r00' stands where the next entry's atom= or a"
                                                       " key of the entry before belongs"},
      {changed("atom=6 foo=", "atom=6 fooo="), "group $nddo1, line 29: 'fooo' stands where atom= or a key of"
                                               " the entry before belongs"},
      {changed("goooo=0.5,0.4,0.3", "goooo=0.5,0.4,0.3 fvo=1"), "group $nddo1, line 29: 'fvo' stands where"},
      {changed(" atom=1,6\n", " atoms=1,6\n"), "group $nddo2, line 33: 'atoms' stands where an entry atom=Zi,Zj"},
      {changed(" atom=1,8,6", " atem=1,8,6"), "group $nddo3, line 49: HCH: unknown three-centre key atem"},
      // A function without coefficients carries no electron.
      {changed(" 1.5 0.4\n 0.3 0.7", " 1.5 0\n 0.3 0"), "record '1 l=0', field 'coefficient': function 1 of l=0"
                                                         " (the o function) has norm 0"},
      {changed("6 1\n 3 3", "6 1\n 3 2"), "group $basis, line 20: Z=6 l=0: 2 functions where"},
      {changed("6 1\n 3 3", "6 1\n 33 3"), "group '$basis', line 20, record '6 l=0', field 'np': read 33, expected a whole number from 0 to 32"},
      {changed("sooij: n=1 a=0.9 c=0.3\n sooij", "sxxij: n=1 a=0.9 c=0.3\n sooij"),
       "group $nddo2, line 35: HC: unknown key sxxij"},
      {changed("m=1 q=2.0 c=0.1", "c=0.1"), "gooooiijj: needs m= q="},
      {changed("n=2 a=0.8 c=0.2,-0.05", "n=2 a=0.8 c=0.2"), "sooij: needs 2 coefficients c="},
      {changed("n=2 a=0.8 c=0.2,-0.05", "n=16 a=0.8 c=0.2"), "record 'sooij (sf term of HC)', field 'n': read 16, expected a whole number from 0 to 15"},
      {changed("atom=1,6\n eij", "atom=6,1\n eij"), "atom=6,1: atom i is the one of smaller"},
      {changed("fvoijk", "fvojik"), "HCH: unknown three-centre key fvojik"},
      {changed("goooo=0.5,0.4,0.3", "goooo=0.5,0.4,0.3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"),
       "atom=6: more than 17 values of goooo"},
      {changed(" atom=8 foo=-2.0\n$end", " atom=8 foo=-2.0"), "group $nddo1, line 31: no $end"},
  };
  for (const Case& c : cases) {
    // A refusal ends the process with status 1, so each case runs in its own child and the loop
    // can go on to the next.
    const auto r = test::run_in_child([&] {
      test::init_runtime(160, 160);
      read_text(c.text);
    });
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // Six selected elements; a file that cannot be opened.
  const auto six = test::run_in_child([&] {
    test::init_runtime(160, 160);
    const std::string path = test::write_temp_file(data_file(), "nddo.dat");
    // Every element is selected. The file lists Z = 1, 7, 6, 9, 10 and then 11, so the sixth entry
    // is the one that the message names, before O is reached.
    std::vector<int> mask(128, 1);
    nddo_read_data_file(path.c_str(), rec::nddo_data, mask.data());
  });
  EXPECT_EQ(six.status, 1);
  EXPECT_NE(six.out.find("atom=11: the data hold at most 5 elements"), std::string::npos) << six.out;
  const auto missing = test::run_in_child([&] {
    test::init_runtime(160, 160);
    std::vector<int> mask(128, 1);
    nddo_read_data_file("/nonexistent/nddo.dat", rec::nddo_data, mask.data());
  });
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("\n file '/nonexistent/nddo.dat'?\n"), std::string::npos);
}

} // namespace
}  // namespace nddo_data_file_test
} // namespace talvero
