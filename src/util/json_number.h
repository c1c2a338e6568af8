#pragma once

// Numbers in the page's JSON the way the page expects them: floating-point values in the
// shortest decimal form that reads back as the same value, always with a fraction or exponent
// (0.0, 0.25, 245.0), and null when the value is not finite.

#include <nlohmann/json.hpp>

namespace halvo::util {

// A 32-bit value written in its own shortest form: 0.8f is written 0.8, not 0.800000011920929.
nlohmann::ordered_json f32_number(float value);

// A 64-bit value; null when not finite.
nlohmann::ordered_json f64_number(double value);

// Dumps JSON for the page: invalid UTF-8 in a text becomes U+FFFD instead of failing.
std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace halvo::util
