#pragma once

#include <span>
#include <string_view>

namespace quembry {

// A profile that ships inside the program: search/profiles/NAME.json, compiled in.
struct BuiltinProfile {
    const char* name;
    std::string_view json;
};

std::span<const BuiltinProfile> builtinProfiles();

} // namespace quembry
