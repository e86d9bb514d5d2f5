// The value fuzz of the declared key tables: every key of every table takes
// the edge values of the numbers (nan, inf, -inf, 1e308, -1e308, 0, -1,
// 1e-320, whole numbers beyond 32 bits). The reader must refuse exactly the
// values the table does not take, naming the group, the key, the value and
// what is accepted. The values a table takes then run in small jobs of the
// groups' own tasks: such a job ends with status 0 and a result section
// free of non-finite numbers, or with status 1 and a message that names
// the key; never otherwise.
#include "energy_job_support.hpp"
#include "jobs/input_tables.hpp"
#include "printed_values.hpp"
#include "runtime/input_reader.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace value_fuzz_e2e {
namespace value_fuzz_test {

using talvero::InpGroupTable;
using talvero::InpKeySpec;
using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const char* const kEdges[] = {"nan",  "inf",    "-inf",       "1e308",       "-1e308",
                              "0",    "-1",     "1e-320",     "2147483648",  "99999999999"};

// Whether the table takes the text as element k of the key (the reader's
// grammar: whole numbers for ints, finite decimals for doubles).
bool table_takes(const InpKeySpec& key, int k, const std::string& text) {
  if (key.type == talvero::INP_STRING) {
    if (!key.words) return true;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string words = std::string("|") + key.words + "|";
    if (words.find("|" + upper + "|") != std::string::npos) return true;
    if (!key.number_too) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(v) && text.find_first_of("ni") == std::string::npos &&
           key.values[0].accepts(v);
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v) || text.find_first_of("ni") != std::string::npos) return false;
  if (key.type == talvero::INP_INT && (v != std::trunc(v) || std::fabs(v) > 2147483647.0)) return false;
  if (key.type == talvero::INP_INT && text.find_first_of(".e") != std::string::npos) return false;
  const talvero::InpValues* e = key.element(k);
  return !e || e->accepts(v);
}

// "key=value", or "key(2)=value" for the second element.
std::string assignment(const InpKeySpec& key, int k, const std::string& value) {
  return std::string(key.key) + (k > 0 ? "(" + std::to_string(k + 1) + ")" : "") + "=" + value;
}

// The elements whose values the table sets apart: the first, and the second
// where it takes other values.
std::vector<int> elements(const InpKeySpec& key) {
  if (key.type != talvero::INP_STRING && key.nvalues > 1) return {0, 1};
  return {0};
}

struct Count {
  int reads = 0, accepted = 0, refused = 0;
};

// Every table, every key, every edge value, read in this process.
TEST(ValueFuzz, EveryTableRefusesWhatItDoesNotTakeAndNamesIt) {
  Count count;
  for (const InpGroupTable* t : talvero::inp_group_tables()) {
    for (int i = 0; i < t->nkeys; ++i) {
      const InpKeySpec& key = t->keys[i];
      for (int k : elements(key)) {
        for (const char* value : kEdges) {
          const std::string text =
              std::string("$") + t->group + " " + assignment(key, k, value) + " $end\n";
          SCOPED_TRACE(t->id + std::string(": ") + text);
          std::FILE* f = talvero::test::text_file(text);
          int rc = 0;
          const std::string out =
              talvero::test::capture_stdout([&] { rc = talvero::inp_read_group(f, *t, {}); });
          std::fclose(f);
          ++count.reads;
          const bool takes = table_takes(key, k, value);
          EXPECT_EQ(rc == 0, takes) << out;
          if (rc == 0) {
            ++count.accepted;
            continue;
          }
          ++count.refused;
          EXPECT_EQ(rc, -2) << out;
          EXPECT_NE(out.find(std::string("*** error in '$") + t->group + "' reading variable '"),
                    std::string::npos) << out;
          EXPECT_NE(out.find(std::string(" '") + key.key + "'"), std::string::npos) << out;
          EXPECT_NE(out.find(value), std::string::npos) << out;
          EXPECT_NE(out.find(" takes "), std::string::npos) << out;
        }
      }
    }
  }
  std::printf(" value fuzz of the tables: %d reads, %d taken, %d refused\n", count.reads,
              count.accepted, count.refused);
  EXPECT_GT(count.refused, count.accepted);
}

// --- jobs ---------------------------------------------------------------

const std::string kSmall = "$system memory=32 disk=-32 $end\n";
const std::string kH2 = "$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n";
const std::string kArgon = "$molecule units=b cartesian\n 18 0.01 0.02 -0.01\n 18 0.0 1.13 1.85\n"
                           " 18 0.01 -1.12 1.86\n$end\n";
// Two more structures of a path of three (the first is kArgon).
const std::string kArgonPath = "$molecule units=b cartesian\n 18 0.01 0.02 -0.11\n 18 0.0 1.15 1.85\n"
                               " 18 0.01 -1.12 1.96\n$end\n$molecule units=b cartesian\n 18 0.01"
                               " 0.02 -0.21\n 18 0.0 1.17 1.85\n 18 0.01 -1.12 2.06\n$end\n";

// A small job of the group's task with the assignment in its group.
struct Fixture {
  const char* id;                        // the table
  std::string (*job)(const std::string& assignment);
  std::vector<std::string> skip = {};    // keys the job does not reach
  const char* result = "eng>";           // the result section of a run that ends normally
};

std::string control_job(const std::string& a) {
  return kSmall + "$control task=energy theory=hf basis=STO-3G " + a + " $end\n" + kH2;
}
std::string hf_job(const char* group, const std::string& a) {
  return kSmall + "$control task=energy theory=hf basis=STO-3G $end\n$" + group + " " + a +
         " $end\n" + kH2;
}
std::string dft_job(const char* group, const std::string& a) {
  return kSmall + "$control task=energy theory=dft basis=STO-3G $end\n$" + group + " " + a +
         " $end\n" + kH2;
}
std::string argon_job(const char* task, const char* group, const std::string& a,
                      const char* extra = "") {
  return kSmall + "$control task=" + task + " theory=6-12 print=energy $end\n$" + group + " " + a +
         " $end\n" + extra + kArgon;
}

const Fixture kFixtures[] = {
    {"control", control_job, {"task", "theory", "basis", "save", "print", "four", "derivative"}},
    {"scf", [](const std::string& a) { return hf_job("scf", a); }},
    {"integral", [](const std::string& a) { return hf_job("integral", a); }},
    {"guess", [](const std::string& a) { return hf_job("guess", a); }, {"read"}},
    {"ci", [](const std::string& a) { return hf_job("ci", a); }},
    {"espmap", [](const std::string& a) { return hf_job("espmap", a); }},
    {"atoms", [](const std::string& a) { return hf_job("atoms", a); }},
    {"confine", [](const std::string& a) { return hf_job("confine", a); }},
    {"anchor", [](const std::string& a) { return hf_job("anchor", a); }},
    {"dft", [](const std::string& a) { return dft_job("dft", a); }, {"functional"}},
    {"grid", [](const std::string& a) { return dft_job("grid", a); }},
    {"optimize", [](const std::string& a) { return argon_job("optimize", "optimize", a); },
     {"state", "saddle", "fix", "value", "coordinates"}},
    {"dynamic", [](const std::string& a) { return argon_job("dynamic", "dynamic", "t=0.5,0.5 " + a); }},
    // The print codes stand in the report as given.
    {"dynamic-thermostat",
     [](const std::string& a) { return argon_job("thermostat", "dynamic", "n=4 i=3 " + a); },
     {"fprint"}},
    {"walk", [](const std::string& a) { return argon_job("walk", "walk", "n=4 " + a); }},
    {"thermo", [](const std::string& a) { return argon_job("hessian", "thermo", a); }},
    {"d2edr2", [](const std::string& a) {
       return kSmall + "$control task=hessian theory=6-12 derivative=numeric print=energy $end\n"
              "$d2edr2 " + a + " $end\n" + kArgon;
     }},
    {"path", [](const std::string& a) { return argon_job("path", "path", a) + kArgonPath; }},
    {"path0", [](const std::string& a) { return argon_job("path0", "path", a) + kArgonPath; }, {},
     "MOL>"},
    {"geometry", [](const std::string& a) {
       return argon_job("dynamic", "geometry", a, "$dynamic t=0.5,0.5 $end\n");
     }},
    {"histo", [](const std::string& a) {
       return argon_job("thermostat", "histo", "variable=1,1,2 step=0.1,5,5 " + a,
                        "$dynamic n=4 i=3 $end\n");
     }},
    {"mcscf", [](const std::string& a) {
       return kSmall + "$control task=energy theory=casscf basis=STO-3G $end\n$mcscf " + a +
              " $end\n" + kH2;
     }},
    {"energy", [](const std::string& a) { return argon_job("optimize", "energy", a); }},
    {"nmr", [](const std::string& a) {
       return kSmall + "$control task=nmr theory=hf basis=STO-3G $end\n$nmr " + a + " $end\n" + kH2;
     }},
};


TEST(ValueFuzz, TakenValuesRunToAResultOrAStopThatNamesTheKey) {
  struct Run {
    std::string what, key, command;
    const char* result;
  };
  std::vector<Run> runs;
  for (const Fixture& fx : kFixtures) {
    const InpGroupTable* t = talvero::inp_group_table_by_id(fx.id);
    ASSERT_NE(t, nullptr) << fx.id;
    for (int i = 0; i < t->nkeys; ++i) {
      const InpKeySpec& key = t->keys[i];
      if (std::find(fx.skip.begin(), fx.skip.end(), key.key) != fx.skip.end()) continue;
      for (int k : elements(key))
        for (const char* value : kEdges) {
          if (!table_takes(key, k, value)) continue;
          const std::string a = assignment(key, k, value);
          runs.push_back({std::string(fx.id) + ": " + a, key.key,
                          job_command(write_temp_file(fx.job(a)), 1, 60), fx.result});
        }
    }
  }
  std::vector<std::string> commands;
  for (const Run& r : runs) commands.push_back(r.command);
  const std::vector<ChildResult> results = talvero::test::run_commands_in_pairs(commands);
  int finished = 0, stopped = 0;
  for (std::size_t j = 0; j < runs.size(); ++j) {
    const ChildResult& r = results[j];
    SCOPED_TRACE(runs[j].what);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.out;
    if (r.status == 0) {
      ++finished;
      EXPECT_NE(r.out.find(runs[j].result), std::string::npos) << r.out;
      EXPECT_FALSE(talvero::test::prints_non_finite(r.out)) << r.out;
    } else {
      ++stopped;
      const std::string& key = runs[j].key;
      EXPECT_TRUE(r.out.find("'" + key + "'") != std::string::npos ||
                  r.out.find("`" + key + "`") != std::string::npos ||
                  r.out.find(key + "=") != std::string::npos ||
                  r.out.find(key + " =") != std::string::npos)
          << r.out;
    }
  }
  std::printf(" value fuzz of the jobs: %zu runs, %d results, %d stops naming the key\n", runs.size(),
              finished, stopped);
}

} // namespace value_fuzz_test
} // namespace value_fuzz_e2e
