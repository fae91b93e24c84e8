#pragma once

#include "core/errors.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quembry {

// Reads the fields of one JSON object of a file the user may write, naming each mistake by the
// file and the field's path ("baidu.json: results.items[0].select: is missing"). A field never
// asked for is a mistake too (noOtherFields), since a misspelt one would silently do nothing.
// `Self` derives from it, adds the readers of its own, and says in `kWhat` what its objects
// are ("a profile"); object() and objects() give Self.
template <class Self> class JsonFields {
public:
    using Json = nlohmann::json;

    JsonFields(const Json& object, std::string file, std::string path)
        : object_(object), file_(std::move(file)), path_(std::move(path))
    {
        if (!object_.is_object())
            fail(path_.empty() ? "the file" : path_, "must be a JSON object");
    }

    [[noreturn]] void fail(const std::string& field, const std::string& what) const
    {
        throw Error(file_ + ": " + field + ": " + what);
    }
    std::string field(const char* key) const { return path_.empty() ? key : path_ + "." + key; }
    bool has(const char* key) const { return object_.contains(key); }

    std::string text(const char* key, std::optional<std::string> fallback = std::nullopt) const
    {
        seen_.insert(key);
        if (!has(key)) {
            if (fallback)
                return *fallback;
            fail(field(key), "is missing");
        }
        const Json& v = object_.at(key);
        if (!v.is_string())
            fail(field(key), "must be a text");
        return v.template get<std::string>();
    }

    int32_t number(const char* key, int32_t fallback, int32_t lowest, int32_t highest) const
    {
        seen_.insert(key);
        if (!has(key))
            return fallback;
        const Json& v = object_.at(key);
        if (!v.is_number_integer() || v.template get<int64_t>() < lowest || v.template get<int64_t>() > highest)
            fail(field(key),
                 "must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest));
        return static_cast<int32_t>(v.template get<int64_t>());
    }

    bool flag(const char* key, bool fallback) const
    {
        seen_.insert(key);
        if (!has(key))
            return fallback;
        const Json& v = object_.at(key);
        if (!v.is_boolean())
            fail(field(key), "must be true or false");
        return v.template get<bool>();
    }

    // A list of texts that are not empty; none when the field is missing.
    std::vector<std::string> texts(const char* key) const
    {
        seen_.insert(key);
        std::vector<std::string> out;
        if (!has(key))
            return out;
        const Json& v = object_.at(key);
        if (!v.is_array())
            fail(field(key), "must be a list of texts");
        for (size_t i = 0; i < v.size(); ++i) {
            if (!v[i].is_string() || v[i].template get<std::string>().empty())
                fail(field(key) + "[" + std::to_string(i) + "]", "must be a text that is not empty");
            out.push_back(v[i].template get<std::string>());
        }
        return out;
    }

    std::optional<Self> object(const char* key) const
    {
        seen_.insert(key);
        if (!has(key))
            return std::nullopt;
        return Self(object_.at(key), file_, field(key));
    }

    std::vector<Self> objects(const char* key) const
    {
        seen_.insert(key);
        std::vector<Self> out;
        if (!has(key))
            return out;
        const Json& v = object_.at(key);
        if (!v.is_array())
            fail(field(key), "must be a list");
        for (size_t i = 0; i < v.size(); ++i)
            out.emplace_back(v[i], file_, field(key) + "[" + std::to_string(i) + "]");
        return out;
    }

    void noOtherFields() const
    {
        for (const auto& [key, value] : object_.items()) {
            (void)value;
            if (!seen_.contains(key))
                fail(field(key.c_str()), std::string("is not a field of ") + Self::kWhat);
        }
    }

protected:
    // The field's value, marked as read; the caller has checked that it is there.
    const Json& at(const char* key) const
    {
        seen_.insert(key);
        return object_.at(key);
    }

private:
    const Json& object_;
    std::string file_;
    std::string path_;
    mutable std::set<std::string> seen_;
};

} // namespace quembry
