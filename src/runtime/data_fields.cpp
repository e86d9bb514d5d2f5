// Checked numbers of the model data groups: the refusal line and the
// readers that produce it.
#include "runtime/data_fields.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace talvero {

namespace {

// One variable for the whole process that holds the caller's pointer and not a copy of the name.
// The text must therefore stay alive as long as the DataFileScope that set it.
const char* g_data_file = nullptr;

// The shortest form that reads back as v.
std::string shown_real(double v) {
  // 17 significant digits bring back any double, so the loop ends with an exact text at the latest
  // there: 0.25 gives "0.2" at one digit, fails the comparison, and stops at "0.25" with two.
  char b[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(b, sizeof b, "%.*g", digits, v);
    // NaN compares unequal to itself, so without the isfinite test it would run through all 17
    // rounds.
    if (!std::isfinite(v) || std::strtod(b, nullptr) == v) break;
  }
  return b;
}

// The word that stands where a number was expected ("the end of the file"
// when there is none).
std::string next_word(std::FILE* f) {
  // The width 63 leaves the last byte for the terminating NUL. The word is consumed, so the stream
  // stands behind it afterwards.
  char w[64] = {};
  if (std::fscanf(f, "%63s", w) != 1) return "the end of the file";
  return "'" + std::string(w) + "'";
}

// The text with its control bytes written as \xHH: a byte such as NUL
// read from a damaged file would otherwise end or break the line.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte would be negative and fall below 0x20. The cast lets
    // bytes from 0x80 up pass unchanged, while 0x07 becomes the four characters \x07.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) {
      out += c;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    out += hex;
  }
  return out;
}

const char* expected(DataReal kind) {
  switch (kind) {
  case DataReal::positive: return "a finite number above 0 (at most 1e+15)";
  case DataReal::non_negative: return "a finite number of 0 or more (at most 1e+15)";
  case DataReal::any: break;
  }
  return "a finite number (magnitude at most 1e+15)";
}

} // namespace

// The earlier name is kept in previous_, so scopes nest: when an inner one ends, refusals name the
// outer file again. This holds as long as scopes end in the reverse order of their creation.
DataFileScope::DataFileScope(const char* file) : previous_(g_data_file) { g_data_file = file; }
DataFileScope::~DataFileScope() { g_data_file = previous_; }

std::string data_file_shown() {
  if (!g_data_file || !g_data_file[0]) return "the input";
  return "data file '" + std::string(g_data_file) + "'";
}

void data_refuse_print(const DataPlace& at, const std::string& what) {
  // Field and line are left out with their separators when empty or 0; the record is printed in
  // any case, as '' when empty. The group goes to printf as it is and must not be null.
  const std::string field = at.field.empty() ? "" : ", field '" + printable(at.field) + "'";
  const std::string line = at.line > 0 ? ", line " + std::to_string(at.line) : "";
  std::printf("\n %s, group '$%s'%s, record '%s'%s: %s\n", data_file_shown().c_str(), at.group, line.c_str(),
              printable(at.record).c_str(), field.c_str(), printable(what).c_str());
  // Flushed at once so that the refusal is not lost in the buffer if the run ends abruptly after
  // it.
  std::fflush(stdout);
}

bool data_real_fits(double v, DataReal kind) {
  // Infinity and NaN fail here, and the limit itself is taken: 1e15 passes. Zero, also as -0.0,
  // passes for non_negative but not for positive.
  bool ok = std::isfinite(v) && std::fabs(v) <= DATA_MAGNITUDE;
  if (kind == DataReal::positive) ok = ok && v > 0;
  if (kind == DataReal::non_negative) ok = ok && v >= 0;
  return ok;
}

const char* data_real_expected(DataReal kind) { return expected(kind); }

bool data_check_real(double v, const DataPlace& at, DataReal kind) {
  const bool ok = data_real_fits(v, kind);
  if (!ok) data_refuse_print(at, "read " + shown_real(v) + ", expected " + expected(kind));
  return ok;
}

bool data_check_int(long long v, const DataPlace& at, long long lo, long long hi) {
  if (v >= lo && v <= hi) return true;
  data_refuse_print(at, "read " + std::to_string(v) + ", expected a whole number from " +
                            std::to_string(lo) + " to " + std::to_string(hi));
  return false;
}

bool data_read_real(std::FILE* f, double& v, const DataPlace& at, DataReal kind) {
  // Read into a local first, so that v keeps its old value on every refusal.
  double x = 0;
  if (std::fscanf(f, "%lf", &x) != 1) {
    // After a failed conversion of a word such as 'abc' the text still stands in the stream, which
    // is what lets next_word quote it.
    data_refuse_print(at, "read " + next_word(f) + ", expected " + expected(kind));
    return false;
  }
  if (!data_check_real(x, at, kind)) return false;
  v = x;
  return true;
}

bool data_read_reals(std::FILE* f, double* v, int count, const DataPlace& at, DataReal kind) {
  // Stops at the first refusal, so one line is printed at most. The elements before it are already
  // overwritten; a count of 0 reads nothing and succeeds.
  for (int k = 0; k < count; ++k)
    if (!data_read_real(f, v[k], at, kind)) return false;
  return true;
}

bool data_read_int(std::FILE* f, int& v, const DataPlace& at, long long lo, long long hi) {
  long long x = 0;
  if (std::fscanf(f, "%lld", &x) != 1) {
    data_refuse_print(at, "read " + next_word(f) + ", expected a whole number from " +
                              std::to_string(lo) + " to " + std::to_string(hi));
    return false;
  }
  if (!data_check_int(x, at, lo, hi)) return false;
  v = static_cast<int>(x);
  return true;
}

} // namespace talvero
