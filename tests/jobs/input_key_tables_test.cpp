// The declared key tables of the input groups: every table is listed, the
// key tables of docs/input.md are the generated ones, and the tables are
// consistent (unique ids, keys in an order whose prefixes select them,
// defaults and meanings given, ranges that hold their defaults).
#include "jobs/input_tables.hpp"
#include "runtime/input_relations.hpp"

#include "generated_docs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace talvero {
namespace input_key_tables_test {
namespace {

std::string file_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream all;
  all << f.rdbuf();
  return all.str();
}

// Every table defined beside a reader ("const InpGroupTable inp_table_...")
// is in the list that the documentation and the fuzz test walk.
TEST(InputTables, EveryReaderTableIsListed) {
  std::set<std::string> listed;
  for (const InpGroupTable* t : inp_group_tables()) listed.insert(t->id);
  const std::regex defined(R"(const InpGroupTable (inp_table_\w+)\s*=)");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(test::source_dir() + "/src")) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string text = file_text(entry.path().string());
    for (std::sregex_iterator m(text.begin(), text.end(), defined), end; m != end; ++m)
      names.insert((*m)[1]);
  }
  const std::string list = file_text(test::source_dir() + "/src/jobs/input_tables.cpp");
  EXPECT_FALSE(names.empty());
  for (const std::string& n : names)
    EXPECT_NE(list.find("&" + n + ","), std::string::npos) << n << " is not in src/jobs/input_tables.cpp";
  EXPECT_EQ(names.size(), inp_group_tables().size());
}

TEST(InputTables, TablesAreConsistent) {
  std::set<std::string> ids;
  for (const InpGroupTable* t : inp_group_tables()) {
    SCOPED_TRACE(t->id);
    EXPECT_TRUE(ids.insert(t->id).second) << "id listed twice";
    EXPECT_GT(t->nkeys, 0);
    std::set<std::string> keys;
    for (int i = 0; i < t->nkeys; ++i) {
      const InpKeySpec& k = t->keys[i];
      SCOPED_TRACE(k.key);
      EXPECT_TRUE(keys.insert(k.key).second) << "key listed twice";
      // A key listed after another whose name begins with it is never
      // selected by its own name.
      for (int j = 0; j < i; ++j)
        EXPECT_NE(std::string(t->keys[j].key).rfind(k.key, 0), 0u) << "shadowed by " << t->keys[j].key;
      EXPECT_NE(std::string(k.meaning), "");
      EXPECT_NE(std::string(k.fallback), "");
      EXPECT_TRUE(k.count > 0 || k.count_text) << "a count of the system without its text";
      EXPECT_TRUE(k.type != INP_STRING || k.nvalues == 0 || k.number_too);
      EXPECT_TRUE(!k.number_too || k.words);
      // A default that is one number lies in the range of the first value.
      char* end = nullptr;
      const double v = std::strtod(k.fallback, &end);
      if (k.type != INP_STRING && end != k.fallback && *end == '\0' && k.nvalues > 0) {
        EXPECT_TRUE(k.values[0].accepts(v)) << "default " << k.fallback;
      }
    }
  }
}

// The key tables of docs/input.md are the generated ones; regenerate them
// with build/tools/input_table_markdown ID when a table changes.
TEST(InputTables, DocumentedTablesAreTheGeneratedOnes) {
  const std::string doc = file_text(test::source_dir() + "/docs/input.md");
  for (const InpGroupTable* t : inp_group_tables()) {
    const std::optional<std::string> text = test::marked_block(doc, "keys", t->id);
    ASSERT_TRUE(text) << "docs/input.md: no table keys " << t->id;
    EXPECT_EQ(*text, inp_group_markdown(*t)) << t->id;
  }
  // No marker of a table that does not exist.
  for (const std::string& id : test::marked_ids(doc, "keys")) EXPECT_NE(inp_group_table_by_id(id), nullptr) << id;
  // The table of relations.
  const std::optional<std::string> relations = test::marked_block(doc, "relations", "input");
  ASSERT_TRUE(relations) << "docs/input.md: no table relations input";
  EXPECT_EQ(*relations, inp_relations_markdown());
}

// Every relation names a key of a declared table (and a second table, when
// it reads one), says what it holds and carries an input that breaks it.
TEST(InputTables, RelationsNameDeclaredKeys) {
  EXPECT_FALSE(inp_relations().empty());
  for (const InpRelation& r : inp_relations()) {
    SCOPED_TRACE(std::string(r.table) + " " + r.key);
    const InpGroupTable* t = inp_group_table_by_id(r.table);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->find(r.key), nullptr);
    if (r.tables2) {
      EXPECT_NE(inp_group_table_by_id(r.tables2), nullptr);
    }
    EXPECT_NE(std::string(r.holds), "");
    EXPECT_NE(std::string(r.other), "");
    EXPECT_NE(std::string(r.breaking).find("$end"), std::string::npos);
    EXPECT_NE(r.check, nullptr);
  }
}

} // namespace
} // namespace input_key_tables_test
} // namespace talvero
