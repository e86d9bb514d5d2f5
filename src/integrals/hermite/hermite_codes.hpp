// The Hermite index codes of gint_cart_tables, fetched once per program.
#pragma once

#include "integrals/shells/cartesian_tables.hpp"

namespace talvero {

inline const int* gint_hermite_codes() {
  static const int* const codes = [] {
    const int* c = nullptr;
    gint_cart_tables(nullptr, nullptr, &c);
    return c;
  }();
  return codes;
}

} // namespace talvero
