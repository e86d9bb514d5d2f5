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
#include "table_job_fixtures.hpp"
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
using namespace talvero::test::table_jobs;

const char* const kEdges[] = {"nan",  "inf",    "-inf",       "1e308",       "-1e308",
                              "0",    "-1",     "1e-320",     "2147483648",  "99999999999"};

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
