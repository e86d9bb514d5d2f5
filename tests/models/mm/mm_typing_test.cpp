// Atom, site and pair-list set-up and atom typing by fragment templates:
// site types and formal charges, ranks, owners, bonded and near lists, bond
// codes; template embeddings and claims on water and methane, the written
// labels, bond orders and k-lists, and the connectivity checks.
#include "models/mm/mm_params.hpp"
#include "models/mm/mm_sites.hpp"
#include "models/mm/mm_typing.hpp"
#include "input/record_names.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include "molecules.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace talvero::mm_typing_test {
namespace {

class MmTyping : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }

  // Indexing may hand back another pointer, so the result replaces r. A failed read is reported
  // here but still returns null, and the caller has to assert before using the record.
  static mmdata_rec* params(const std::string& body) {
    std::FILE* f = test::text_file("$mmdata\n" + body + "$end\n");
    mmdata_rec* r = nullptr;
    test::capture_stdout([&] {
      r = mm_read_params(f, "mmdata");
      if (r) r = mm_params_index(r);
    });
    std::fclose(f);
    EXPECT_NE(r, nullptr) << body;
    return r;
  }

  static std::unique_ptr<mmfrag_rec> templates(const std::string& body) {
    auto t = std::make_unique<mmfrag_rec>();
    std::FILE* f = test::text_file("$mmfrag\n" + body + "$end\n");
    test::capture_stdout([&] { mm_read_fragments(f, "mmfrag", t.get()); });
    std::fclose(f);
    EXPECT_GT(t->nfrag, 0) << body;
    return t;
  }

  // Type names are stored at a fixed stride of name_width characters, zero terminated.
  static std::string type_of(const molecule_rec* mol, int i) {
    return std::string(mol->type_name + mol->name_width * i);
  }
};

// Radii giving O-H and C-H bonds (pair radii about 2.1 bohr) but no H-H.
const char* const kRadii = " a 1 0.8\n a 6 1.0\n a 8 0.9\n a 11 1.0\n";

// O-H is sqrt(1.43^2 + 1.11^2) = 1.81 bohr and H-H is 2.86 bohr, so a distance test with a limit
// near 2.1 finds the two O-H bonds alone. The three atoms cover the three forms of a user type: a
// full name, a bare colon suffix and none.
const char* const kWater = R"($molecule units=b connect=3
 cartesian
 8  0.0  0.0  0.0  type=OX
 1  1.43 0.0  1.11 type=:+1
 1 -1.43 0.0  1.11
$end
)";

TEST_F(MmTyping, SiteTypesRanksOwnersAndLists) {
  mmdata_rec* r = params(R"(ta
 1 H
 8 O
 7 @N
 = Nx
 6 C
qa { q } O -0.7 Nx -1.2
pa { L L1 Lt } O 2 1 1
)");
  ASSERT_NE(r, nullptr);
  // The part after the colon is the total charge of the site, from which the truncated parameter
  // charge is taken to give the formal one. The types are H 0, O 1, @N 2 and C 3; the alias Nx
  // shares type 2, so its charge -1.2 applies to the nitrogen.
  const int z[4] = {8, 7, 1, 6};
  char names[4][32] = {"O:-1", "Q:-1", "H", "C"};
  int type[4], formal[4];
  mm_assign_site_types(type, formal, z, names[0], r, 4);
  EXPECT_EQ(type[0], 1);
  EXPECT_EQ(type[1], 2); // "Q" unknown: the element wildcard of nitrogen
  EXPECT_EQ(type[3], 3);
  EXPECT_EQ(formal[0], -1); // -1 - trunc(-0.7)
  EXPECT_EQ(formal[1], 0);  // -1 - trunc(-1.2)
  EXPECT_EQ(formal[2], 0);
  // The totals are sums over the sites: Q = 2 * 4 = 8 for rank 2, Q1 = Qt = 1 * 3 = 3 for rank 1,
  // and St = 1 counts the ranks of Lt.
  int L[4], L1[4], Lt[4], Q, Q1, Qt, St;
  mm_site_ranks(L, L1, Lt, &Q, &Q1, &Qt, &St, type, r, 4);
  EXPECT_EQ(L[0], 2);
  EXPECT_EQ(L1[0], 1);
  EXPECT_EQ(Lt[0], 1);
  EXPECT_EQ(L[2] + L1[2] + Lt[2], 0); // no pa entry
  EXPECT_EQ(Q, 8);
  EXPECT_EQ(Q1, 3);
  EXPECT_EQ(Qt, 3);
  EXPECT_EQ(St, 1);
  // The Cartesian count includes the charge: 1 + 3 + 6 = 10 for the rank 2 oxygen and 1 for each
  // of the three sites of rank 0.
  EXPECT_EQ(mm_cart_total(L, 4), 10 + 3);
  int owner[4];
  const int t2[4] = {0, 1, 0, 0};
  // Owners are dealt out in turn within a type, so that a type is spread evenly. Atoms 0, 2 and 3
  // of type 0 go to 0, 1, 0, and atom 1 of type 1 starts again at 0.
  mm_owner_by_type(owner, t2, 2, 4, 2);
  EXPECT_EQ(std::vector<int>(owner, owner + 4), (std::vector<int>{0, 0, 1, 0}));
  // No fa entry: named, no radius.
  double R[4];
  int radii = 0;
  const std::string out = test::capture_stdout([&] { radii = mm_neighbour_radii(R, type, r, 4); });
  EXPECT_EQ(radii, -1);
  EXPECT_NE(out.find(" type O has no fa entry (neighbour radius of atom 1)\n"), std::string::npos);

  // A partner with multiplicity 0 is neither bonded nor near.
  const int K = 3;
  // One row of K entries per atom, ended by -1. Atom 0 lists 1 and 2, but its pair with 2 has
  // multiplicity 0 from both sides.
  const int klist[3 * K] = {1, 2, -1, 0, -1, -1, 0, -1, -1};
  const int kmult[3 * K] = {1, 0, 0, 1, 0, 0, 0, 0, 0};
  int offsets[4], counts[3], partner[4], code[4];
  // With null outputs the call just returns the number of entries, two for one bond listed from
  // both ends. The second call fills the arrays.
  EXPECT_EQ(mm_bond_lists(nullptr, nullptr, nullptr, nullptr, klist, kmult, K, 3), 2);
  mm_bond_lists(partner, code, offsets, counts, klist, kmult, K, 3);
  EXPECT_EQ(std::vector<int>(offsets, offsets + 4), (std::vector<int>{0, 1, 2, 2}));
  EXPECT_EQ(partner[0], 1);
  EXPECT_EQ(counts[2], 0);
  // The lists are compacted in place and the offsets rewritten. Row 0 loses itself, 1 and 2 and
  // becomes empty; row 1 keeps 2 and row 2 keeps 1. The multiplicities are not passed, so a
  // partner of multiplicity 0 is dropped too.
  int near_off[4] = {0, 3, 5, 7};
  int near[7] = {0, 1, 2, 0, 2, 0, 1};
  EXPECT_EQ(mm_exclude_bonded(near, near_off, klist, K, 3), 2);
  EXPECT_EQ(std::vector<int>(near, near + 2), (std::vector<int>{2, 1}));
  EXPECT_EQ(std::vector<int>(near_off, near_off + 4), (std::vector<int>{0, 0, 1, 2}));
  mem(r, 0, -1);
}

TEST_F(MmTyping, BondWithoutParameterClassStops) {
  mmdata_rec* r = params("ta\n 1 H\n 8 O\neb { b0 } O 1 H 1.0 O 2 H 2.0\n");
  ASSERT_NE(r, nullptr);
  const int type[2] = {1, 0};
  // Atom 0 lists atom 1 twice, with orders 2 and 1, to look up both classes in one call.
  const int offsets[3] = {0, 2, 3};
  const int partner[3] = {1, 1, 0};
  int code[3] = {2, 1, 1};
  mm_bond_codes(code, partner, offsets, type, r, 2);
  EXPECT_EQ(std::vector<int>(code, code + 3), (std::vector<int>{2, 1, 1}));
  // Order 3 has no O-H entry. The call ends the process, so it runs in a child; the message counts
  // atoms from 1.
  code[1] = 3;
  const test::ChildResult c =
      test::run_in_child([&] { mm_bond_codes(code, partner, offsets, type, r, 2); });
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find(" bond 1-2 (types O-H, order 3) has no parameters\n"), std::string::npos)
      << c.out;
  mem(r, 0, -1);
}

TEST_F(MmTyping, WaterTemplateTypesAndRewritesTheBonds) {
  // A template line gives the element, the partners counted from 1 and a terminator, then the
  // label and the bond orders. A terminator of 0 asks for exactly the listed bonds, while -1 in
  // other templates lets the atom have more.
  const auto t = templates(std::string(kRadii) +
                           " @ water 0 3 4 0\n 8 2 3 0 : OW 1 1\n 1 1 0 : HW 1\n 1 1 0 : HW 1\n");
  molecule_rec* mol = test::read_molecule(kWater);
  ASSERT_NE(mol, nullptr);
  int result = -1;
  const std::string out = test::capture_stdout([&] { result = mm_type_molecule(mol, *t, 3, true); });
  EXPECT_EQ(result, 0) << out;
  // The two embeddings differ by exchanging the hydrogens. The first claims the atoms (+); the
  // second covers the same atoms and is a repeat (.), so one match is counted.
  EXPECT_EQ(out, "+.\nfrag: water 1\n");
  EXPECT_EQ(type_of(mol, 0), "OX");    // the user's type stays
  EXPECT_EQ(type_of(mol, 1), "HW:+1"); // a colon suffix follows the label
  EXPECT_EQ(type_of(mol, 2), "HW");
  // The k-lists are rebuilt from the template: rows of K partners ended by -1, with the orders at
  // the same positions in bond_mult. Row 0 is oxygen and row 1, from index K, the first hydrogen.
  const int K = mol->list_width;
  EXPECT_EQ(mol->bond_list[0], 1);
  EXPECT_EQ(mol->bond_list[1], 2);
  EXPECT_EQ(mol->bond_list[2], -1);
  EXPECT_EQ(mol->bond_mult[0], 1);
  EXPECT_EQ(mol->bond_list[K], 0);
  EXPECT_EQ(mol->bond_mult[K], 1);
  EXPECT_EQ(mol->bond_list[K + 1], -1);
  mem(mol, 0, -1);

  // c = 4: numbered labels.
  mol = test::read_molecule(kWater);
  test::capture_stdout([&] { result = mm_type_molecule(mol, *t, 4, false); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(type_of(mol, 2), "HW#1");
  mem(mol, 0, -1);
}

TEST_F(MmTyping, UnclaimedAtomsAndDifferingBonds) {
  struct Case {
    std::string frag;
    int c;
    int result;
    std::vector<std::string> printed;
  };
  // Result 1 means that atoms stay untyped and 2 that bonds differ from the input. In the printed
  // molecule a line with a slash separates the typed atoms from the untyped ones, so in the last
  // case nothing stands between it and the end.
  const Case cases[] = {
      // An O-H template: the second embedding meets the claimed O with the
      // other H and is rejected; that H stays untyped.
      {" @ oh 0 2 2 0\n 8 2 -1 : O 1\n 1 1 0 : H 1\n", 3, 1,
       {"+?\nfrag: oh 1\n", "0>$molecule unit=b cart\n0>  8", "0>/\n0>  1  -1.43000000"}},
      // Context atoms claim nothing.
      {" @ w 0 3 4 0\n 8 2 3 0 : O 1 1\n 1 1 0 * : H 1\n 1 1 0 * : H 1\n", 3, 1, {"0>/\n"}},
      // c = -1: the input multiplicity 2 differs from the template order 1.
      {" @ water 0 3 4 0\n 8 2 3 0 : OW 1 1\n 1 1 0 : HW 1\n 1 1 0 : HW 1\n", -1, 2,
       {" i,j =    3,    1 b =   2,   1\n", "1>$molecule unit=b cart\n",
        "type=water:1\n1>/\n1>$end\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frag);
    const auto t = templates(std::string(kRadii) + c.frag);
    std::string text = kWater;
    // Comparing multiplicities needs k-lists in the input, which kWater does not write. The double
    // bond to atom 3 is given in the rows of both its atoms.
    if (c.c < 0) {
      text = "$molecule units=b\n cartesian\n 8 0 0 0 k=2,3(2)\n 1 1.43 0 1.11 k=1\n"
             " 1 -1.43 0 1.11 k=1(2)\n$end\n";
    }
    molecule_rec* mol = test::read_molecule(text);
    ASSERT_NE(mol, nullptr);
    int result = -1;
    const std::string out =
        test::capture_stdout([&] { result = mm_type_molecule(mol, *t, c.c, true); });
    EXPECT_EQ(result, c.result) << out;
    for (const std::string& s : c.printed) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    mem(mol, 0, -1);
  }
}

// Distance bonds: ions far from the water (two, for an even electron count)
// have none, and only a template atom without bonds claims them; one moved
// next to the oxygen bonds to it, so that neither template fits there and
// atoms stay untyped.
TEST_F(MmTyping, AtomWithoutDistanceBondsNeedsABondlessTemplateAtom) {
  const std::string water = " @ water 0 3 4 0\n 8 2 3 0 : OW 1 1\n 1 1 0 : HW 1\n 1 1 0 : HW 1\n";
  const std::string ion = " @ ion 0 1 1 0\n 11 0 : NA\n";
  // In the last case one sodium is 1.5 bohr from the oxygen. That gives the oxygen a third bond,
  // which the water template excludes, and the sodium a first one, which the ion template
  // excludes.
  const struct {
    std::string frag, sodium;
    int result;
  } cases[] = {{water + ion, " 11 0 0 30.0\n 11 0 30.0 0\n", 0},
               {water, " 11 0 0 30.0\n 11 0 30.0 0\n", 1},
               {water + ion, " 11 0 0 -1.5\n 11 0 30.0 0\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frag + c.sodium);
    const auto t = templates(std::string(kRadii) + c.frag);
    std::string text = kWater;
    // The ions go in before the end of the group, after the water, so they become atoms 3 and 4.
    text.insert(text.find("$end"), c.sodium);
    molecule_rec* mol = test::read_molecule(text);
    ASSERT_NE(mol, nullptr);
    int result = -1;
    const std::string out = test::capture_stdout([&] { result = mm_type_molecule(mol, *t, 3, false); });
    EXPECT_EQ(result, c.result) << out;
    if (c.result == 0) {
      EXPECT_EQ(type_of(mol, 3), "NA");
      EXPECT_EQ(type_of(mol, 4), "NA");
      EXPECT_EQ(type_of(mol, 2), "HW");
    }
    mem(mol, 0, -1);
  }
}

TEST_F(MmTyping, MethaneHasTwentyFourEmbeddingsOfOneCarbonAndThreeHydrogens) {
  const auto t = templates(std::string(kRadii) +
                           " @ ch3 0 4 6 0\n 6 2 3 4 -1 : C 1 1 1\n 1 1 0 : H 1\n 1 1 0 : H 1\n"
                           " 1 1 0 : H 1\n");
  // The hydrogens sit on alternate corners of a cube: C-H is 1.19 * sqrt(3) = 2.06 bohr and H-H
  // 1.19 * sqrt(8) = 3.37 bohr, so just the four C-H bonds are found.
  const double a = 1.19;
  molecule_rec* mol = test::read_molecule(
      "$molecule units=b connect=2\n cartesian\n 6 0 0 0\n 1 " + std::to_string(a) + " " +
      std::to_string(a) + " " + std::to_string(a) + "\n 1 -" + std::to_string(a) + " -" +
      std::to_string(a) + " " + std::to_string(a) + "\n 1 -" + std::to_string(a) + " " +
      std::to_string(a) + " -" + std::to_string(a) + "\n 1 " + std::to_string(a) + " -" +
      std::to_string(a) + " -" + std::to_string(a) + "\n$end\n");
  ASSERT_NE(mol, nullptr);
  const int n = mol->natom;
  std::vector<int> offsets(n + 1), counts(n);
  // The first pass, without a partner array, sets offsets and counts and returns the size to
  // allocate. Four bonds listed from both ends make 8. The second pass reads the same offsets.
  const int total = mm_distance_bonds(nullptr, offsets.data(), counts.data(), mol->z, mol->coords,
                                      t->pair_radius, n);
  EXPECT_EQ(total, 8);
  std::vector<int> partner(total);
  mm_distance_bonds(partner.data(), offsets.data(), nullptr, mol->z, mol->coords, t->pair_radius, n);
  EXPECT_EQ(std::vector<int>(partner.begin(), partner.begin() + 4), (std::vector<int>{1, 2, 3, 4}));
  // The graph holds pointers into mol and the vectors above, so these must stay alive and
  // unresized while it is used.
  const mm_bond_graph g{mol->z, counts.data(), partner.data(), offsets.data(), n};
  std::vector<int> matches;
  EXPECT_EQ(mm_fragment_embeddings(matches, g, t->frag[0]), 24);
  // Distinct ordered triples of the four hydrogens.
  std::vector<std::vector<int>> seen;
  // An embedding is a row of four atom indices in template order, carbon first. The three
  // hydrogens can be chosen in 4 * 3 * 2 = 24 ordered ways; sorting brings equal rows together so
  // that unique would find a duplicate.
  for (int m = 0; m < 24; ++m) {
    std::vector<int> e(matches.begin() + 4 * m, matches.begin() + 4 * m + 4);
    EXPECT_EQ(e[0], 0);
    seen.push_back(e);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  mm_match_set s;
  const std::string out =
      test::capture_stdout([&] { s = mm_match_fragments(g, mol->coords, *t, true); });
  // After the first claim, the 3! - 1 = 5 other orders of the same three hydrogens are repeats.
  // The remaining 24 - 6 = 18 include the fourth hydrogen next to claimed atoms and are rejected,
  // which leaves that one atom with claim -1.
  EXPECT_EQ(test::count_of(out, "+"), 1);
  EXPECT_EQ(test::count_of(out, "."), 5);
  EXPECT_EQ(test::count_of(out, "?"), 18);
  EXPECT_EQ(s.nmatch[0], 1);
  EXPECT_EQ(std::count(s.claims.begin(), s.claims.end(), -1), 1);
  mem(mol, 0, -1);

  // A lone atom far from the others has no bonds: only a template atom with
  // no bonds claims it.
  const auto ion = templates(std::string(kRadii) + " @ ion 0 1 0 0\n 11 0 : Na\n");
  mol = test::read_molecule("$molecule units=b connect=2\n cartesian\n 11 0 0 0\n 11 0 0 9\n$end\n");
  int result = -1;
  test::capture_stdout([&] { result = mm_type_molecule(mol, *ion, 3, false); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(type_of(mol, 1), "Na");
  mem(mol, 0, -1);
}

// The job set-up's entry: the stored molecule typed and stored back, or the
// stop after an untyped atom.
TEST_F(MmTyping, AssignTypesStoresTheTypedMoleculeOrStops) {
  struct Case {
    std::string frag;
    int status;
    std::string printed;
  };
  const Case cases[] = {
      {" @ water 0 3 4 0\n 8 2 3 0 : OW 1 1\n 1 1 0 : HW 1\n 1 1 0 : HW 1\n", 0, "<$molecule"},
      {" @ oh 0 2 2 0\n 8 2 -1 : O 1\n 1 1 0 : H 1\n", 1, "+?\nfrag: oh 1\n"},
  };
  for (const Case& c : cases) {
    const auto t = templates(std::string(kRadii) + c.frag);
    // An untyped atom ends the process, so the whole sequence runs in a child. Both records have
    // to be stored before mm_assign_types, which receives their names and no pointers.
    const test::ChildResult r = test::run_in_child([&] {
      molecule_rec* mol = test::read_molecule(kWater);
      mol_store(rec::Molecule, mol);
      mem(mol, 0, -1);
      rec_write(rec::mmfrag, 0, t.get(), sizeof(mmfrag_rec));
      mm_assign_types(rec::Molecule, rec::mmfrag);
      // Loading the molecule again shows that the typed one was stored back. This is not reached
      // in the case that stops.
      molecule_rec* typed = mol_load(0, rec::Molecule);
      std::printf("[%s]\n", typed->type_name + typed->name_width * 2);
    });
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("[HW]\n"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(" mmtype ?\n"), std::string::npos) << r.out;
    }
  }
}

} // namespace
} // namespace talvero::mm_typing_test
