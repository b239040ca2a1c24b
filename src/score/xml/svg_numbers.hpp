#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cantaro::score {

// "%g": at most six significant digits, no trailing zeros or point, exponent
// form (sign, two digits at least) below 1e-4 and from 1e6 up.
std::string format_general(double value);

// The shortest text that reads back as the same double; whole numbers keep
// one decimal place, exponent form below 1e-4 and from 1e16 up.
std::string format_shortest(double value);

// A number in decimal notation (sign, digits, fraction, exponent), blanks
// around it allowed; none for anything else.
std::optional<double> parse_decimal(std::string_view text);

// parse_decimal, but a text that is not a number is an error
// (std::invalid_argument naming the text).
double to_double(std::string_view text);

}  // namespace cantaro::score
