#include "score/svg/svg_drawing.hpp"

#include <array>
#include <cctype>
#include <charconv>

namespace cantaro::score {
namespace {

constexpr std::string_view PATH_COMMANDS = "MLHVCSQTAZ";
constexpr std::size_t MOST_ARGUMENTS = 7;

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ','; }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper_case(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The letters, numbers and brackets of path data or a transform, read one
// at a time; blanks and commas between them are passed over.
class SvgTokens {
public:
    explicit SvgTokens(std::string_view text) : _rest(text) {}

    bool done() {
        skip_separators();
        return _rest.empty();
    }

    // The run of letters that comes next, taken (empty when none does).
    std::string_view word(std::size_t most = std::string_view::npos) {
        skip_separators();
        std::size_t length = 0;
        while (length < _rest.size() && length < most && is_letter(_rest[length])) {
            ++length;
        }
        const std::string_view taken = _rest.substr(0, length);
        _rest.remove_prefix(length);
        return taken;
    }

    bool take(char expected) {
        skip_separators();
        if (_rest.empty() || _rest.front() != expected) {
            return false;
        }
        _rest.remove_prefix(1);
        return true;
    }

    // A number written as SVG writes them; numbers need no separator where
    // a sign or a second point starts the next ("1-2", "1.5.5").
    std::optional<double> number() {
        skip_separators();
        std::string_view text = _rest;
        if (!text.empty() && text.front() == '+') {
            text.remove_prefix(1);
        }
        const std::string_view body = !text.empty() && text.front() == '-' ? text.substr(1) : text;
        if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) {
            return std::nullopt;  // rules out inf, nan and a lone sign
        }
        double value = 0.0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{}) {
            return std::nullopt;
        }
        _rest.remove_prefix(static_cast<std::size_t>(end - _rest.data()));
        return value;
    }

    // An arc's flag, a single 0 or 1 that needs no separator after it.
    std::optional<double> flag() {
        skip_separators();
        if (_rest.empty() || (_rest.front() != '0' && _rest.front() != '1')) {
            return std::nullopt;
        }
        const double value = _rest.front() == '1' ? 1.0 : 0.0;
        _rest.remove_prefix(1);
        return value;
    }

private:
    void skip_separators() {
        while (!_rest.empty() && is_separator(_rest.front())) {
            _rest.remove_prefix(1);
        }
    }

    std::string_view _rest;
};

std::size_t argument_count(char command) {
    switch (command) {
        case 'H':
        case 'V':
            return 1;
        case 'M':
        case 'L':
        case 'T':
            return 2;
        case 'S':
        case 'Q':
            return 4;
        case 'C':
            return 6;
        case 'A':
            return MOST_ARGUMENTS;
        default:
            return 0;
    }
}

using Arguments = std::array<double, MOST_ARGUMENTS>;

std::optional<Arguments> arguments_of(SvgTokens& tokens, char command) {
    Arguments values{};
    for (std::size_t index = 0; index < argument_count(command); ++index) {
        const bool flag = command == 'A' && (index == 3 || index == 4);
        const std::optional<double> value = flag ? tokens.flag() : tokens.number();
        if (!value) {
            return std::nullopt;
        }
        values[index] = *value;
    }
    return values;
}

// Walks path data command by command, keeping the points it passes.
class PathWalk {
public:
    std::vector<SvgPoint> points;

    // One command's step; `command` keeps its case (lower case is relative).
    void step(char command, const Arguments& values) {
        const char kind = upper_case(command);
        const SvgPoint origin = kind == command ? SvgPoint{0.0, 0.0} : _current;
        const auto at = [&](std::size_t index) {
            return SvgPoint{origin.first + values[index], origin.second + values[index + 1]};
        };
        std::optional<SvgPoint> cubic_control;
        std::optional<SvgPoint> quadratic_control;
        switch (kind) {
            case 'M':
                _current = _start = at(0);
                break;
            case 'L':
                _current = at(0);
                break;
            case 'H':
                _current.first = origin.first + values[0];
                break;
            case 'V':
                _current.second = origin.second + values[0];
                break;
            case 'C':
                points.push_back(at(0));
                cubic_control = at(2);
                _current = at(4);
                break;
            case 'S':
                points.push_back(reflected(_cubic_control));
                cubic_control = at(0);
                _current = at(2);
                break;
            case 'Q':
                quadratic_control = at(0);
                _current = at(2);
                break;
            case 'T':
                quadratic_control = reflected(_quadratic_control);
                _current = at(0);
                break;
            default:  // 'A', whose bulge is not followed
                _current = at(5);
                break;
        }
        for (const std::optional<SvgPoint>& control : {cubic_control, quadratic_control}) {
            if (control) {
                points.push_back(*control);
            }
        }
        points.push_back(_current);
        _cubic_control = cubic_control;
        _quadratic_control = quadratic_control;
    }

    void close() {
        _current = _start;
        _cubic_control.reset();
        _quadratic_control.reset();
    }

private:
    // A smooth curve's first control point mirrors the last one about the
    // current point; without a curve before, it is the current point.
    SvgPoint reflected(const std::optional<SvgPoint>& control) const {
        if (!control) {
            return _current;
        }
        return {2 * _current.first - control->first, 2 * _current.second - control->second};
    }

    SvgPoint _current{0.0, 0.0};
    SvgPoint _start{0.0, 0.0};
    std::optional<SvgPoint> _cubic_control;
    std::optional<SvgPoint> _quadratic_control;
};

}  // namespace

std::vector<SvgPoint> path_data_points(std::string_view data) {
    SvgTokens tokens(data);
    PathWalk walk;
    char command = 0;
    while (!tokens.done()) {
        if (const std::string_view letter = tokens.word(1); !letter.empty()) {
            command = letter.front();
            const char kind = upper_case(command);
            if (PATH_COMMANDS.find(kind) == std::string_view::npos || (walk.points.empty() && kind != 'M')) {
                break;
            }
            if (kind == 'Z') {
                walk.close();
                continue;
            }
        } else if (command == 0 || upper_case(command) == 'Z') {
            break;  // numbers with no command to repeat
        }
        const std::optional<Arguments> values = arguments_of(tokens, upper_case(command));
        if (!values) {
            break;
        }
        walk.step(command, *values);
        // The pairs after a move's first are lines.
        if (upper_case(command) == 'M') {
            command = command == 'M' ? 'L' : 'l';
        }
    }
    return std::move(walk.points);
}

std::optional<SvgPlacement> placement_of(std::string_view transform) {
    SvgTokens tokens(transform);
    SvgPlacement placement;
    while (!tokens.done()) {
        const std::string_view name = tokens.word();
        if (!tokens.take('(')) {
            return std::nullopt;
        }
        std::vector<double> values;
        while (const std::optional<double> value = tokens.number()) {
            values.push_back(*value);
        }
        if (!tokens.take(')') || values.empty() || values.size() > 2) {
            return std::nullopt;
        }
        // Functions apply right to left: each one acts inside those before it.
        if (name == "translate") {
            placement.offset_x += placement.scale_x * values[0];
            placement.offset_y += placement.scale_y * (values.size() == 2 ? values[1] : 0.0);
        } else if (name == "scale") {
            placement.scale_x *= values[0];
            placement.scale_y *= values.back();
        } else {
            return std::nullopt;
        }
    }
    return placement;
}

}  // namespace cantaro::score
