#pragma once

// Tables of fixed entries found by indexing with an enumerator.

#include <cstddef>

namespace base {

// Whether every entry of `table` sits at the position of its `id`, and every
// enumerator up to `last` has its entry: a compile-time check for tables
// that are indexed by their enumeration.
template <typename Entry, size_t N, typename Enum>
constexpr bool IndexedByEnumeration(const Entry (&table)[N], Enum last) {
  if (N != static_cast<size_t>(last) + 1) return false;
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(table[i].id) != i) return false;
  }
  return true;
}

}  // namespace base
