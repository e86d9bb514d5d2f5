// Typed names of scratch records. Every record name of the program is
// declared once, as a constant of namespace talvero::rec in the record_names.hpp
// of the folder that owns its meaning, together with the layout of the
// record: a misspelt name does not compile, and the typed read and write
// below accept only buffers of the declared layout.
#pragma once

#include <cstdint>
#include <type_traits>

#include "runtime/scratch_store.hpp"

namespace talvero {

// Layout of records whose bytes hold data of several kinds (headers, counts
// and arrays, or parameter blobs that their own readers interpret): such
// records are read and written in bytes only.
struct mixed_layout;

// Stands for "no record" where a function takes an optional record name:
// the one spelling of a null name (its text is then null).
struct no_record_t {
  explicit constexpr no_record_t() = default;
};
inline constexpr no_record_t no_record{};

// Name of a record laid out as consecutive elements of T. Converts to the
// record's text, so it goes wherever a record name is passed as const char*.
// A text becomes a name only explicitly (names built at run time), so a
// string literal cannot stand in for a declared name.
template <class T>
struct record_name {
  const char* text = nullptr;
  constexpr record_name() = default;
  constexpr record_name(no_record_t) {}
  explicit constexpr record_name(const char* name) : text(name) {}
  constexpr operator const char*() const { return text; }
};

// True for layouts of records that hold one block written and read by their
// own store and load functions (with pointers recomputed after a load): the
// typed read and write refuse them.
template <class T>
inline constexpr bool record_has_loader = false;

// A layout the typed read and write accept: not mixed, not a loaded block,
// copyable as bytes.
template <class T>
concept record_layout = !std::is_same_v<T, mixed_layout> && !record_has_loader<T> &&
                        std::is_trivially_copyable_v<T>;

// Reads count elements from element first on; the buffer must have the
// record's layout.
template <record_layout T>
void rec_read_as(record_name<T> name, std::type_identity_t<T>* out, std::int64_t count,
                 std::int64_t first = 0) {
  constexpr auto size = static_cast<std::int64_t>(sizeof(T));
  rec_read(name.text, first * size, out, count * size);
}

// Writes count elements from element first on; the buffer must have the
// record's layout.
template <record_layout T>
void rec_write_as(record_name<T> name, const std::type_identity_t<T>* in, std::int64_t count,
                  std::int64_t first = 0) {
  constexpr auto size = static_cast<std::int64_t>(sizeof(T));
  rec_write(name.text, first * size, in, count * size);
}

// The record made in a memory store with count zero elements, to be filled
// in place; null for a store in files (see rec_place).
template <record_layout T>
T* rec_place_as(record_name<T> name, std::int64_t count) {
  return static_cast<T*>(rec_place(name.text, count * static_cast<std::int64_t>(sizeof(T))));
}

// Elements [first, first + count) of the record read in place in a memory
// store; null for a store in files, and where the elements do not lie
// aligned for T (records in memory start on the 8-byte grid, so only an
// offset off the grid of T, or T aligned wider than 8, leaves them
// unaligned): the caller reads them into a buffer then (see rec_view).
template <record_layout T>
const T* rec_view_as(record_name<T> name, std::int64_t count, std::int64_t first = 0) {
  constexpr auto size = static_cast<std::int64_t>(sizeof(T));
  const void* v = rec_view(name.text, first * size, count * size);
  if (reinterpret_cast<std::uintptr_t>(v) % alignof(T) != 0) return nullptr;
  return static_cast<const T*>(v);
}

} // namespace talvero
