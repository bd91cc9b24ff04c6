// Checked 16- and 32-bit arithmetic: an overflow raises the runtime's
// overflow failure before anything is stored.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

#include "runtime/failure/failure.h"

namespace tapestrel {

template <std::signed_integral T>
T CheckedAdd(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) Raise(Err::kOverflow);
  return r;
}

template <std::signed_integral T>
T CheckedMul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) Raise(Err::kOverflow);
  return r;
}

// Narrows an integer; a value the target cannot hold is an overflow.
template <std::signed_integral T, std::integral U>
T Narrow(U v) {
  T r;
  if (__builtin_add_overflow(v, U{0}, &r)) Raise(Err::kOverflow);
  return r;
}

template <std::signed_integral T>
T FloatToInt(double rounded) {
  if (!std::isfinite(rounded) ||
      rounded < static_cast<double>(std::numeric_limits<T>::min()) ||
      rounded > static_cast<double>(std::numeric_limits<T>::max()))
    Raise(Err::kOverflow);
  return static_cast<T>(rounded);
}

// Nearest whole number, an exact half going to the even neighbour.
template <std::signed_integral T>
T RoundToEven(double v) {
  return FloatToInt<T>(std::nearbyint(v));  // default rounding mode: to even
}

template <std::signed_integral T>
T TruncateToInt(double v) {
  return FloatToInt<T>(std::trunc(v));
}

}  // namespace tapestrel
