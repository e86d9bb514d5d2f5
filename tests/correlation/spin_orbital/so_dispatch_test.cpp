// The method dispatcher of the spin-orbital family with stub drivers: which
// driver and follow-up each word reaches, with which state argument; words
// that name no method (lower case, trailing blanks, a leftover "S_") run
// nothing; a word whose driver is missing runs nothing either.
#include "correlation/spin_orbital/so_dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero::so_dispatch_tests {
namespace so_dispatch_test {
namespace {

std::vector<std::string> calls;

template <int K>
void stub(const so_call& c) {
  calls.push_back("m" + std::to_string(K) + " state=" + std::to_string(c.state));
  *c.energy = K;
}
template <int K>
void follow(const so_call& c) {
  calls.push_back("f" + std::to_string(K) + " state=" + std::to_string(c.state));
}

template <std::size_t... M, std::size_t... F>
so_driver_table make_stubs(std::index_sequence<M...>, std::index_sequence<F...>) {
  so_driver_table t;
  ((t.method[M] = stub<int(M)>), ...);
  ((t.follow_up[F] = follow<int(F)>), ...);
  return t;
}

so_driver_table all_stubs() {
  return make_stubs(std::make_index_sequence<std::size_t(so_method::count)>{},
                    std::make_index_sequence<std::size_t(so_follow_up::count)>{});
}

std::string m(so_method x) { return "m" + std::to_string(int(x)) + " state=0"; }
std::string f(so_follow_up x, int state = 0) {
  return "f" + std::to_string(int(x)) + " state=" + std::to_string(state);
}

TEST(SpinOrbitalDispatch, WordsReachTheirDrivers) {
  const so_driver_table stubs = all_stubs();
  struct Case {
    const char* word;
    int IE, NE;
    so_dispatch_status status;
    std::vector<std::string> expect;
  } cases[] = {
      {"MP2", 0, 1, so_dispatch_status::ran, {m(so_method::mp2)}},
      {"MP4", 0, 1, so_dispatch_status::ran, {m(so_method::mp4)}},
      {"MP4_N8", 0, 1, so_dispatch_status::ran, {m(so_method::mp4_n8)}},
      {"CCD_N8", 0, 1, so_dispatch_status::ran, {m(so_method::ccd_n8)}},
      {"CISD", 0, 1, so_dispatch_status::ran, {m(so_method::cisd)}},
      {"CISD", 0, 2, so_dispatch_status::ran, {m(so_method::cisd_states)}},
      {"CISD", 0, 0, so_dispatch_status::ran, {m(so_method::cisd_states)}},
      {"CCSD", 0, 1, so_dispatch_status::ran,
       {m(so_method::ccsd), f(so_follow_up::ccsd_response)}},
      {"CCSD_2", 0, 1, so_dispatch_status::ran,
       {m(so_method::ccsd_2), f(so_follow_up::ccsd_2_response)}},
      {"CC2", 0, 1, so_dispatch_status::ran, {m(so_method::cc2)}},
      {"CC2", -2, 1, so_dispatch_status::ran, {m(so_method::cc2)}},
      {"CC2", 3, 1, so_dispatch_status::ran,
       {m(so_method::cc2), f(so_follow_up::cc2_excited, 2)}},
      // The ionised words run the CCSD_2 amplitudes first.
      {"CCSDSDI", 0, 3, so_dispatch_status::ran,
       {m(so_method::ccsd_2), f(so_follow_up::ccsdsdi)}},
      {"CCSDSDI_N7", 0, 3, so_dispatch_status::ran,
       {m(so_method::ccsd_2), f(so_follow_up::ccsdsdi_n7)}},
      {"CISDSD_T", 0, 2, so_dispatch_status::ran, {m(so_method::cisdsd_t)}},
      {"mp2", 0, 1, so_dispatch_status::unknown, {}},
      {"MP2 ", 0, 1, so_dispatch_status::unknown, {}},
      {"S_MP2", 0, 1, so_dispatch_status::unknown, {}},
      {"", 0, 1, so_dispatch_status::unknown, {}},
      {"CCSDX", 0, 1, so_dispatch_status::unknown, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " IE=" + std::to_string(c.IE) +
                 " NE=" + std::to_string(c.NE));
    calls.clear();
    double e = -1.0;
    so_call call;
    call.energy = &e;
    call.IE = c.IE;
    call.NE = c.NE;
    EXPECT_EQ(dispatch_spin_orbital_method(c.word, call, stubs), c.status);
    EXPECT_EQ(calls, c.expect);
    // The slot holds what the stub of the first driver stored, or its value.
    if (c.expect.empty()) {
      EXPECT_EQ(e, -1.0);
    }
  }
}

// Every method word of the family is one entry (two for CISD), in the
// order of comparison; a missing driver or follow-up runs nothing.
TEST(SpinOrbitalDispatch, MissingDriversRunNothing) {
  EXPECT_EQ(so_method_words().size(), 44u);
  so_driver_table t = all_stubs();
  t.follow_up[std::size_t(so_follow_up::cc2_excited)] = nullptr;
  t.method[std::size_t(so_method::ccd)] = nullptr;
  double e = 0.0;
  so_call call;
  call.energy = &e;
  for (auto [word, IE, status] :
       {std::tuple{"CC2", 1, so_dispatch_status::not_available},
        std::tuple{"CC2", 0, so_dispatch_status::ran},
        std::tuple{"CCD", 0, so_dispatch_status::not_available}}) {
    calls.clear();
    call.IE = IE;
    EXPECT_EQ(dispatch_spin_orbital_method(word, call, t), status) << word << IE;
    EXPECT_EQ(calls.empty(), status == so_dispatch_status::not_available) << word << IE;
  }
  // The drivers of this version.
  const so_driver_table& built = so_default_drivers();
  for (const char* word : {"MP2", "MP4", "MP4_N8", "MP4T", "CCD", "CCD_N8", "CCSD_2", "CCSD",
                           "CC2", "CCSD_N8", "CCSDSD", "CCSDSD_N8", "CCSDT", "CCSDT_N9", "CISDT",
                           "CISDT1", "CIS", "CID", "CISD", "CIS2DT", "CIS2", "CISS", "CIS3", "CIDS",
                           "CISDI", "CISDTI", "CISDTQI", "CIS2I", "CCSDSDI", "CCSDSDI_N7",
                           "CISDTQ", "CI12345", "CIDD_N10", "CIDD", "CISDSD", "CISDSD_T"})
    EXPECT_TRUE(so_method_available(*so_find_method(word, 1), built, 0)) << word;
  // The words that give no energy of their own say why.
  for (const so_method_word& w : so_method_words()) {
    const bool none = w.word == "CCSD_N8" || w.word == "MP4T" || w.word == "CIS2DT" ||
                      w.word == "CIS2" || w.word == "CISS" || w.word == "CIDS" ||
                      w.word == "CISDI" || w.word == "CISDTI" || w.word == "CISDTQI" ||
                      w.word == "CIS2I" || w.word == "CISDSD_N10" || w.word == "CISDSD_T_N10" ||
                      w.word == "CISDSD" || w.word == "CISDSD_T" ||
                      w.word == "CISDSD_P" || w.word == "CISDSD_T_P" || w.word == "CISSD" ||
                      w.word == "CISSD_N8" || w.word == "CISSD1";
    EXPECT_EQ(w.no_energy.empty(), !none) << w.word;
  }
  EXPECT_TRUE(so_method_available(*so_find_method("CISD", 3), built, 0));
  // Every word of the table has its driver.
  for (const so_method_word& w : so_method_words())
    EXPECT_TRUE(so_method_available(w, built, 0)) << w.word;
  // The CC2 excited state and the response after the second CCSD
  // arrangement are in it.
  EXPECT_TRUE(so_method_available(*so_find_method("CC2", 1), built, 1));
  EXPECT_NE(built.follow_up[std::size_t(so_follow_up::ccsd_2_response)], nullptr);
}

} // namespace
}  // namespace so_dispatch_test
} // namespace talvero::so_dispatch_tests
