// The basis library file of the `control` group: names in any letter case,
// paths taken as given, the environment folder and the library list of a
// name that is not there.
#include "input/basis_library.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace talvero {
namespace basis_library_test {
namespace {

struct Lookup {
  std::string path, out;
  bool found = false;
};

Lookup look_up(const char* name) {
  Lookup l;
  l.out = test::capture_stdout([&] { l.path = inp_basis_library_path(name, &l.found); });
  return l;
}

TEST(BasisLibrary, NamesPathsAndTheLibraryList) {
  const std::string dir = test::make_temp_dir();
  for (const char* f : {"cc-pVDZ", "STO-3G", "6-31G*"}) std::ofstream(dir + "/" + f) << "$basis\n";
  ::setenv("basis", dir.c_str(), 1);
  ::setenv("HOME", "/home/u", 1);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"cc-pVDZ", dir + "/cc-pVDZ"},
      {"CC-PVDZ", dir + "/cc-pVDZ"},
      {"sto-3g", dir + "/STO-3G"},
      {"6-31g*", dir + "/6-31G*"},
      {"", ""},
      {"./my.lib", "./my.lib"},
      {"/abs/my.lib", "/abs/my.lib"},
      {"~/lib/x", "/home/u//lib/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Lookup l = look_up(c.name);
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.path, c.path);
    EXPECT_EQ(l.out, "");
  }
  const Lookup missing = look_up("cc-pvtz");
  EXPECT_FALSE(missing.found);
  // One letter off a set of the library: the nearest name, then the list.
  EXPECT_EQ(missing.out, "\n basis set 'cc-pvtz' not found in the library " + dir +
                             "\n did you mean cc-pVDZ?\n the library has: 6-31G*, STO-3G,"
                             " cc-pVDZ\n");
  ::unsetenv("basis");
}

// Without the environment variable a file of that name in the working
// folder is taken as given; other names go to the installed library.
TEST(BasisLibrary, WithoutTheVariable) {
  ::unsetenv("basis");
  const std::string dir = test::make_temp_dir();
  std::ofstream(dir + "/mine") << "$basis\n";
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  Lookup l = look_up("mine");
  EXPECT_TRUE(l.found);
  EXPECT_EQ(l.path, "mine");
  const std::string source = test::source_dir() + "/data/basis";
  bool installed = false;
  for (const char* const* f = inp_installed_basis_folders(); *f; ++f) installed |= *f == source;
  EXPECT_TRUE(installed);
}

} // namespace
}  // namespace basis_library_test
} // namespace talvero
