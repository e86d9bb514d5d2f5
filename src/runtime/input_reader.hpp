// Input group reader and small text helpers. Groups open with "$name" and
// close with "$end"; keys match by prefix against the caller's table.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace talvero {

// Key kinds of a table row.
enum : int { INP_STRING = 0, INP_INT = 1, INP_DOUBLE = 2 };

// One accepted key: name (lower case), kind, count (elements for numbers,
// destination bytes for strings) and destination (null: accept and discard).
// A numeric key may name the range [lo, hi] of its values: a value outside
// it is refused (-2) with a message that gives the range.
struct InpKey {
  const char* key;
  int type;
  int count;
  void* dest;
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
};

// Reads every occurrence of the group. 0 on success or when absent;
// -1 unknown key, -2 unreadable value or one outside the key's range,
// -3 missing "$end" (message printed).
int inp_read_group(std::FILE* file, const char* group, std::initializer_list<InpKey> rows);
int inp_read_group(std::FILE* file, const char* group, const InpKey* rows, int n);
int inp_find_group(std::FILE* file, const char* name, int scan);
// The groups of the file (standard input) that no reader has looked for so
// far, in input order; lower case, without '$'.
std::vector<std::string> inp_unread_groups(std::FILE* file);
// The line (1-based) of the first '$' that no group name follows (a blank or
// the end of the file after it), outside quoted values; 0 when there is none.
int inp_lone_dollar_line(std::FILE* file);
// 0 text, 1 empty (blanks only), 2 not text (control or zero bytes).
int inp_text_kind(std::FILE* file);
// 1 when the word is on, -1 when off, 0 when absent in a '+'/'-' list.
int inp_has_option(const char* list, const char* word);
void inp_to_upper(char* s);
void inp_to_lower(char* s);
int inp_unique_element_sets(int* z_out, char* names_out, int* map, const int* z, const char* names,
                            int width, int n);
void inp_core_shells(int* out, int z, int level);
// A library selector " key = word" (such as " default = name" or " set = a|b"):
// 1 when read into value, 0 when the next word does not start with the key's
// first letter (nothing consumed), -1 when it starts so but is not the setting.
int inp_read_library_setting(std::FILE* file, const char* key, std::string& value);
int find_fixed_name(const char* table, const char* name, int width, int count);

} // namespace talvero
