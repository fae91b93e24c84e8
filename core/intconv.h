#pragma once

#include <cstdint>
#include <string_view>

namespace quembry {

// Optional sign and decimal digits after leading blanks; nothing may follow, and the value
// must fit 32 bits. Otherwise throws Error("'TEXT' is not a valid integer value").
int32_t strToInt(std::string_view ansiText);

} // namespace quembry
