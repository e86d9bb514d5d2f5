// Checked numbers of the model data groups ($bmdata, $dmdata, $mmdata,
// $mm0data, $qmdata, the NDDO groups) and of the fit references. Every
// reader takes its numbers through these, so that a value that is not a
// number, not finite or outside what its field can mean is refused with one
// line naming the file, the group, the record and what is expected.
#pragma once

#include <cstdio>
#include <string>

namespace talvero {

// The data file whose group is being read, named by the refusals; the
// loader sets it for the time of one read. Null or empty: the input itself.
class DataFileScope {
public:
  explicit DataFileScope(const char* file);
  ~DataFileScope();
  DataFileScope(const DataFileScope&) = delete;
  DataFileScope& operator=(const DataFileScope&) = delete;

private:
  const char* previous_;
};

// The file as the refusals name it: "data file 'name'" or "the input".
std::string data_file_shown();

// The largest magnitude a model parameter may have: beyond it the products
// of the energy terms keep no digit of the energy (1e308 overflows them).
constexpr double DATA_MAGNITUDE = 1e15;

// Where a value stands: the group (without '$'), the record (its key word
// with the labels read so far, such as "eb 1 8"), the field and, for the
// formats whose records span lines, the line of the file.
struct DataPlace {
  const char* group;
  std::string record;
  std::string field = "";
  int line = 0;
};

// What a real field can mean.
enum class DataReal { any, positive, non_negative };

// Prints the refusal
// "\n <file>, group '$g'[, line n], record 'r'[, field 'f']: <what>\n".
void data_refuse_print(const DataPlace& at, const std::string& what);

// Whether the readers take v for a field of that kind, and what they take
// in words ("a finite number of 0 or more (at most 1e+15)").
bool data_real_fits(double v, DataReal kind);
const char* data_real_expected(DataReal kind);

// Checks of a value read by the caller's own scanner; false with the
// refusal printed.
bool data_check_real(double v, const DataPlace& at, DataReal kind = DataReal::any);
bool data_check_int(long long v, const DataPlace& at, long long lo, long long hi);

// The next number of the file; false with the refusal printed when it is
// missing, not a number or outside its field's range.
bool data_read_real(std::FILE* f, double& v, const DataPlace& at, DataReal kind = DataReal::any);
bool data_read_reals(std::FILE* f, double* v, int count, const DataPlace& at,
                     DataReal kind = DataReal::any);
bool data_read_int(std::FILE* f, int& v, const DataPlace& at, long long lo, long long hi);

} // namespace talvero
