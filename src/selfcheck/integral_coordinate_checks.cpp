#include "selfcheck/integral_coordinate_checks.hpp"

#include "numeric/kernels/divided_differences.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

void test_pivot_pattern() {
  constexpr int side = 5, n = side * side * side;
  MemDoubles A(std::int64_t(n) * (n + 1) / 2);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const int di = p / 25 - q / 25, dj = (p / 5) % 5 - (q / 5) % 5, dk = p % 5 - q % 5;
      A.data()[std::int64_t(p) * (p + 1) / 2 + q] = di * di + dj * dj + dk * dk <= 1 ? 1.0 : 0.0;
    }
  out_print_sparsity(A.data(), n, 0, 0.0);
  mat_packed_pivot_sweep(A.data(), n);
  out_print_sparsity(A.data(), n, 0, 0.0);
}

} // namespace talvero
