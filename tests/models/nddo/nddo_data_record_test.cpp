// The NDDO parameter record: key table lookups, element lookups and the
// stop on an element without parameters, and the parameter selectors.
#include "models/nddo/nddo_data_record.hpp"

#include "nddo_records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvero {
namespace nddo_data_record_test {
namespace {

TEST(NddoDataRecord, KeysAndElements) {
  EXPECT_EQ(nddo_pair_key_find("sooij"), NDDO_SOOIJ);
  EXPECT_EQ(nddo_pair_key_find("gvvvvijij"), NDDO_PAIR_KEYS - 1);
  EXPECT_EQ(nddo_pair_key_find("gooooiijj"), 16);
  EXPECT_TRUE(nddo_pair_keys[16].tail);
  EXPECT_EQ(nddo_pair_key_find("sooji"), -1);
  int tails = 0;
  for (const nddo_pair_key& k : nddo_pair_keys) tails += k.tail;
  EXPECT_EQ(tails, 9);
  const auto data = test::nddo_test_record();
  EXPECT_EQ(nddo_atom_type_of(data.get(), 6), &data->atom_type[1]);
  for (const int Z : {0, -3, 7, 55}) EXPECT_EQ(nddo_atom_type_of(data.get(), Z), nullptr) << Z;
  const auto r = test::run_in_child([&] {
    const int Z[3] = {1, 8, 16};
    nddo_check_atom_types(data.get(), Z, 3);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n atom 3: element S (Z=16) has no NDDO parameters in the data file\n");
}

TEST(NddoDataRecord, ParameterSelectors) {
  auto data = test::nddo_test_record();
  double* found[4] = {};
  // E0 of hydrogen twice and the first core-core coefficient of the pair of
  // types 1 and 2 (counted from 1): two addresses.
  const char* three[] = {"1e0", "1e0", "1:2cqq"};
  EXPECT_EQ(nddo_select_parameters(data.get(), three, 3, found), 2);
  EXPECT_EQ(found[0], &data->atom_type[0].E0);
  EXPECT_EQ(found[1], &data->pair[nddo_pair_index(0, 1)].eij.c[0]);
  const char* bad_first[] = {"7e0", "1e0"};
  EXPECT_EQ(nddo_select_parameters(data.get(), bad_first, 2, found), 0);
  // An out-of-range pair number at position 1; an unknown name is skipped.
  const char* bad_second[] = {"1xyz", "1:6aqq"};
  EXPECT_EQ(nddo_select_parameters(data.get(), bad_second, 2, found), -1);
  const char* aqq[] = {"1:3aqq"};
  EXPECT_EQ(nddo_select_parameters(data.get(), aqq, 1, found), 1);
  EXPECT_EQ(found[0], &data->pair[nddo_pair_index(0, 2)].eij.a);
}

} // namespace
}  // namespace nddo_data_record_test
} // namespace talvero
