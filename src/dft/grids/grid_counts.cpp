// Lebedev order table, cubic logarithmic radial map and the radial-grid
// descriptor's allocation and storage.
#include "dft/grids/grid_counts.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstring>

namespace talvero {

namespace {

// Entry k serves the orders 2k and 2k + 1: the point count of the usable
// rule of order 2k + 1, or minus the count of the scheme's rule of that order
// where no usable rule exists.
constexpr int kOrderTable[66] = {
    0,     6,     14,    26,    38,    50,    -74,   86,    110,   146,   170,
    194,   -230,  -266,  302,   350,   -386,  434,   -482,  -530,  590,   -650,
    -698,  770,   -830,  -890,  974,   -1046, -1118, 1202,  -1274, -1358, 1454,
    -1538, -1622, 1730,  -1814, -1910, 2030,  -2126, -2222, 2354,  -2450, -2558,
    2702,  -2810, -2930, 3074,  -3182, -3314, 3470,  -3590, -3722, 3890,  -4010,
    -4154, 4334,  -4466, -4610, 4802,  -4934, -5090, 5294,  -5438, -5606, 5810};

// Appends bytes to a record at a running offset.
struct RecordStream {
  // Only the pointer is kept, so the name must outlive the stream.
  const char* name;
  std::int64_t offset = 0;
  // Pieces follow each other without padding, so the order and sizes of the calls are the record's
  // layout. An empty piece writes nothing and leaves the offset where it was.
  void put(const void* data, std::int64_t bytes) {
    if (bytes > 0) rec_write(name, offset, data, bytes);
    offset += bytes;
  }
};

} // namespace

int grid_lebedev_count(int order) {
  if (order < 2 || order > GRID_LEBEDEV_MAX_ORDER) return 0;
  // Halving maps an even order to the entry of the odd one above it: 4 and 5 both give 14. Callers
  // must expect negative entries.
  return kOrderTable[order >> 1];
}

int grid_lebedev_order(int n) {
  if (n < 1) return -1;
  // A rule of order o has about (o + 1)^2 / 3 points, so the search starts at the inverted
  // estimate, made odd. For n = 110 that is 17, which matches at once. For n = 74 it is 13, whose
  // entry is -74, so nothing matches and the result is -1.
  int o = static_cast<int>(std::sqrt(3.0 * n) - 1.0) | 1;
  for (; o <= GRID_LEBEDEV_MAX_ORDER; o += 2)
    if (o >= 2 && kOrderTable[o >> 1] == n) return o;
  return -1;
}

std::string grid_lebedev_count_list(int above) {
  std::string list;
  int listed = 0, next = 0;
  for (int order = 3; order <= GRID_LEBEDEV_MAX_ORDER; order += 2) {
    const int count = grid_lebedev_count(order);
    if (count <= 0) continue;  // no usable rule of this order
    if (listed++ < 8) list += (list.empty() ? "" : ", ") + std::to_string(count);
    // The usable counts rise with the order, so the first one above the limit is also the
    // smallest. The loop runs on after eight entries to find it.
    if (next == 0 && above > 0 && count > above) next = count;
  }
  list += ", ...";
  if (next > 0) list += "; the next above is " + std::to_string(next);
  return list;
}

void grid_radial_log3(double* r, double* dr, int n, int i, double alpha) {
  // For i from 0 to n - 1, q lies strictly between 0 and 1, so neither r = 0 nor the infinite end
  // is reached. With n = 1, q = 0.5 and r = 0.134 alpha.
  const double q = static_cast<double>(i + 1) / static_cast<double>(n + 1);
  const double p = q * q * q;
  *r = -alpha * std::log1p(-p);
  *dr = alpha * 3.0 * q * q / (static_cast<double>(n + 1) * (1.0 - p));
}

int grid_radial_count_for_accuracy(int table, double accuracy) {
  const double scale = std::log(accuracy) / std::log(1e-6);
  // Accuracies of 1e-6 or looser keep the table's count; the negated test also sends a NaN this
  // way.
  if (!(scale > 1.0)) return table;
  // A table count of 40 at 1e-8 gives 53.3 and so 54. The small subtraction keeps a product that
  // should be whole, such as 60 at 1e-9, from being rounded up to 61 by floating-point error.
  return static_cast<int>(std::ceil(table * scale - 1e-9));
}

radial_grid_rec* grid_radial_desc_alloc(int natom, int nradial) {
  const std::int64_t a = natom, b = nradial;
  // Rounded up to a multiple of 8 so that the doubles after the header stay aligned; the integers
  // go last because they need less.
  constexpr std::int64_t header = (sizeof(radial_grid_rec) + 7) / 8 * 8;
  const std::int64_t doubles = 12 * a + 2 * b;  // 3 per-atom arrays, rotations, radii, weights
  const std::int64_t ints = (a + 1) + a + b;    // first points, base orders, angular counts
  char* block = static_cast<char*>(mem(nullptr, header + 8 * doubles + 4 * ints, 1));
  auto* d = reinterpret_cast<radial_grid_rec*>(block);
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  auto* x = reinterpret_cast<double*>(block + header);
  d->orientation_exponents = x;
  d->partition_scales = x + a;
  d->cutoff_radii = x + 2 * a;
  d->rotations = x + 3 * a;
  d->radii = x + 12 * a;
  d->weights = x + 12 * a + b;
  auto* k = reinterpret_cast<int*>(x + doubles);
  // For 2 atoms and 5 radial points the integers are 3 first points, 2 base orders from index 3
  // and 5 angular counts from index 5.
  d->first_points = k;
  d->base_orders = k + a + 1;
  d->angular_counts = k + 2 * a + 1;
  d->natom = natom;
  d->nradial = nradial;
  return d;
}

std::int64_t grid_radial_desc_stored_size(int natom, int nradial) {
  // The 56 bytes are three counts, the extra first point and five doubles; an atom adds two
  // integers and 12 doubles, a radial point one integer and two doubles. This must equal the sum
  // of the pieces grid_radial_desc_store writes: 364 bytes for 2 atoms and 5 points.
  return 56 + 104 * static_cast<std::int64_t>(natom) + 20 * static_cast<std::int64_t>(nradial);
}

void grid_radial_desc_store(const char* name, const radial_grid_rec* desc) {
  const std::int64_t a = desc->natom, b = desc->nradial;
  // The record is created at its full size before the first piece goes in. The header's pointers
  // are not stored, as they hold only for this block in memory.
  rec_alloc(name, grid_radial_desc_stored_size(desc->natom, desc->nradial));
  RecordStream s{name};
  s.put(&desc->natom, 4);
  s.put(&desc->nradial, 4);
  s.put(&desc->total_points, 4);
  s.put(desc->first_points, 4 * (a + 1));
  s.put(desc->base_orders, 4 * a);
  s.put(desc->angular_counts, 4 * b);
  s.put(&desc->partition_exponent, 8);
  s.put(&desc->partition_scale_factor, 8);
  s.put(&desc->spacing, 8);
  s.put(&desc->accuracy, 8);
  s.put(&desc->threshold, 8);
  s.put(desc->orientation_exponents, 8 * a);
  s.put(desc->partition_scales, 8 * a);
  s.put(desc->cutoff_radii, 8 * a);
  s.put(desc->rotations, 72 * a);
  s.put(desc->radii, 8 * b);
  s.put(desc->weights, 8 * b);
}

} // namespace talvero
