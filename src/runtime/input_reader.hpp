// Input group reader and small text helpers. Groups open with "$name" and
// close with "$end"; keys match by prefix against the caller's table.
#pragma once

#include "runtime/input_keys.hpp"

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace talvero {

// One accepted key: name (lower case), kind, count (elements for numbers,
// destination bytes for strings) and destination (null: accept and discard).
// A numeric key may name the range [lo, hi] of its values: a value outside
// it is refused (-2) with a message that gives the range. A row made from a
// declared table (spec) takes the values, words and numbers the table
// accepts, lo and hi narrowing the first interval where the system sets it.
struct InpKey {
  const char* key;
  int type;
  int count;
  void* dest;
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  const InpKeySpec* spec = nullptr;
};

// A reader's variable for one key of its group's table: the destination,
// its count where the system gives it (-1: the table's), and the bounds of
// the first interval where they follow from the system (within).
struct InpBind {
  const char* key;
  void* dest;
  int type;
  int count = -1;
  double lo = -kInpInf;
  double hi = kInpInf;
  InpBind(const char* k, int* d, int n = -1) : key(k), dest(d), type(INP_INT), count(n) {}
  InpBind(const char* k, double* d, int n = -1) : key(k), dest(d), type(INP_DOUBLE), count(n) {}
  InpBind(const char* k, char* d, int bytes) : key(k), dest(d), type(INP_STRING), count(bytes) {}
  template <std::size_t N>
  InpBind(const char* k, char (&d)[N]) : key(k), dest(d), type(INP_STRING), count(static_cast<int>(N)) {}
  InpBind within(double l, double h) const {
    InpBind b = *this;
    b.lo = l;
    b.hi = h;
    return b;
  }
};

// Reads every occurrence of the group. 0 on success or when absent;
// -1 unknown key, -2 unreadable value or one outside the key's range,
// -3 missing "$end" (message printed).
int inp_read_group(std::FILE* file, const char* group, std::initializer_list<InpKey> rows);
int inp_read_group(std::FILE* file, const char* group, const InpKey* rows, int n);
// The same through a declared table: every key of the table is taken (a key
// no variable is bound to is read and dropped), checked against what the
// table accepts. A binding of a key the table lacks, or of another kind, is
// a fault of the reader (-1, message printed).
int inp_read_group(std::FILE* file, const InpGroupTable& table, std::initializer_list<InpBind> binds);
int inp_read_group(std::FILE* file, const InpGroupTable& table, const InpBind* binds, int n);
// A value that a reader of its own syntax has read (the molecule group's
// header), checked against element k of the key in its table: false, with
// the reader's message, when the table does not take it.
bool inp_check_value(const InpGroupTable& table, const char* key, long long k, double value);
// The refusal of a value that the table takes but the system does not (a
// step below the SCF precision, a charge beyond the electrons), in the
// reader's form: the group, the key, what is accepted and the value.
void inp_refuse_value(const char* group, const char* key, const std::string& accepted,
                      const std::string& value);
void inp_refuse_value(const char* group, const char* key, const std::string& accepted, double value);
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
