#pragma once
// Floating-point values as whole numbers.

namespace kavro {

// Truncated toward zero and limited to the range of int; 0 for a value
// that is not a number.
int truncate_to_int(double value);

}  // namespace kavro
