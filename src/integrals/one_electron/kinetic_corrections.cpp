// The `kinetic` group of the ECP library: per element Z a term count N and N
// pairs (coefficient, exponent), stored as local terms of power 2.
#include "integrals/one_electron/kinetic_corrections.hpp"

#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

[[noreturn]] void format_error() {
  std::printf(" error\n");
  run_abort();
}

} // namespace

ecp_atom_rec* ecp_read_kinetic_corrections(std::FILE* file, const int* z, int n) {
  std::rewind(file);
  if (!inp_find_group(file, "kinetic", 1)) return nullptr;
  const int count = n > 0 ? n : 0;
  auto* recs = static_cast<ecp_atom_rec*>(
      mem(nullptr, static_cast<std::int64_t>(count) * sizeof(ecp_atom_rec), 1));
  // Template: kind -2, no channels, no terms.
  ecp_atom_rec buffer;
  std::memset(static_cast<void*>(&buffer), 0, sizeof buffer);
  buffer.kind = -2;
  buffer.lmax = -1;
  for (int i = 0; i < count; ++i) recs[i] = buffer;

  // One buffer for all entries: slots beyond the current count keep what an
  // earlier entry left there; they are never read.
  while (!inp_find_group(file, "end", 0)) {
    int zz = 0, terms = 0;
    if (std::fscanf(file, "%d%d", &zz, &terms) != 2) format_error();
    // The local terms run on through the channel slots: 40 in all.
    if (terms < 0 || terms > ECP_MAX_KINETIC_TERMS) {
      std::printf("\n kinetic corrections of element %d: %d terms, allowed 0 to %d\n", zz, terms,
                  ECP_MAX_KINETIC_TERMS);
      run_abort();
    }
    buffer.nterms[0] = terms;
    for (int i = 0; i < terms; ++i) {
      const int row = i / ECP_MAX_TERMS, col = i % ECP_MAX_TERMS;
      if (std::fscanf(file, "%lf%lf", &buffer.coef[row][col], &buffer.expo[row][col]) != 2)
        format_error();
      buffer.power[row][col] = 2;
    }
    for (int i = 0; i < count; ++i)
      if (z[i] == zz) recs[i] = buffer;
  }
  return recs;
}

void ecp_print_kinetic_corrections(const ecp_atom_rec* records, const int* z, int n) {
  if (n < 1) return;
  std::printf("\n Kinetic energy corrections:\n");
  for (int i = 0; i < n; ++i) {
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j)
      seen = z[j] == z[i] && std::memcmp(&records[j], &records[i], sizeof(ecp_atom_rec)) == 0;
    if (!seen) std::printf(" atomic number %3d: N = %2d\n", z[i], records[i].nterms[0]);
  }
}

} // namespace talvero
