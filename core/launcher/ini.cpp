/*
 * Parses INI text into a map of sections and expands %(name)s references when a value is asked
 * for. parseInto walks the text through one LineReader: readKeyName splits off the key, and
 * readValue takes the rest of the line, drawing further lines from the same reader when a quoted
 * or continued value runs on. Values are stored as written, so IniFile::value runs a fresh
 * Expander at each lookup that needs one. parseIntAutoBase is independent of the parser and works
 * on number text alone.
 */
#include "core/launcher/ini.h"

#include "core/common/file_io.h"
#include "core/common/text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace vorn {

namespace {

using Keys = IniFile::Keys;

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";
// Whichever of the two comes first ends an unquoted key: "a:b=c" is key "a" with value "b=c".
constexpr std::string_view keyValueDelimiters = "=:";
constexpr std::string_view tripleQuote = R"(""")";
constexpr std::string_view backquote = "`";

// A settings file must not be able to hang the launcher or exhaust its memory with references
// that multiply or nest without end.
constexpr int maxReferenceDepth = 99;
// Counts substitutions over one whole expansion, nested ones included.
constexpr std::size_t maxSubstitutions = 4096;
// Compared before each substitution and not while text is copied, so a result can end up longer
// than this by the text appended after the last check.
constexpr std::size_t maxExpandedSize = std::size_t{1} << 20;

// A line as error texts quote it: without its line ending.
std::string quoted(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// Hands out lines with their '\n' kept; after the last line it keeps handing out empty ones.
class LineReader final {
public:
    explicit LineReader(std::string_view text)
        : text(text)
    {
    }

    // Becomes true as the last line is handed out, so the caller still has to process the line it
    // has just received.
    bool atEnd() const { return ended; }

    std::string_view next()
    {
        const std::size_t newline = text.find('\n', pos);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        // A text ending in '\n' yields one more, empty line before the end is reported: "a\n"
        // gives "a\n" and then "".
        ended = newline == std::string_view::npos;
        const std::string_view line = text.substr(pos, end - pos);
        pos = end;
        return line;
    }

private:
    std::string_view text;
    std::size_t pos = 0;
    bool ended = false;
};

struct KeyName {
    std::string name;
    // Offset in the line just past the delimiter, where readValue begins.
    std::size_t valueStart = 0;
};

// `line` must not be empty, because its first character is read unchecked; parseInto skips empty
// lines before calling. Quoting a key lets its name contain '=' or ':'.
Result<KeyName> readKeyName(std::string_view line)
{
    std::string_view quote;
    if (line.front() == '"') {
        // Two triple quotes take six characters, so a shorter line cannot hold a triple-quoted
        // name and is read with a single quote mark.
        quote = line.size() > 6 && line.starts_with(tripleQuote) ? tripleQuote : "\"";
    } else if (line.front() == '`') {
        quote = backquote;
    }

    if (!quote.empty()) {
        const std::size_t close = line.find(quote, quote.size());
        if (close == std::string_view::npos) {
            return Error{"missing closing key quote: " + quoted(line)};
        }
        // The search starts after the closing quote, and text between that quote and the delimiter
        // is dropped: "a=b" x = 1, with the quotes written, gives the key a=b.
        const std::size_t delimiter = line.find_first_of(keyValueDelimiters, close + quote.size());
        if (delimiter == std::string_view::npos) {
            return Error{"key-value delimiter not found: " + quoted(line)};
        }
        const std::string_view name = line.substr(quote.size(), close - quote.size());
        return KeyName{std::string(trimSpace(name)), delimiter + 1};
    }

    const std::size_t delimiter = line.find_first_of(keyValueDelimiters);
    if (delimiter == std::string_view::npos) {
        return Error{"key-value delimiter not found: " + quoted(line)};
    }
    // The line arrives with its leading space removed, so a delimiter at position 0 means that no
    // name was written.
    if (delimiter == 0) {
        return Error{"empty key name: " + quoted(line)};
    }
    return KeyName{std::string(trimSpace(line.substr(0, delimiter))), delimiter + 1};
}

// `firstLine` is the value text from its opening quote; `value` what follows that quote.
Result<std::string> readQuotedLines(std::string_view firstLine, std::string_view value,
                                    std::string_view quote, LineReader& in)
{
    std::string text(value);
    for (;;) {
        const std::string_view next = in.next();
        // The last quote on the line closes the value, so earlier ones on that line stay part of
        // the text and whatever follows the last is dropped.
        const std::size_t close = next.rfind(quote);
        if (close != std::string_view::npos) {
            text += next.substr(0, close);
            return text;
        }
        text += next;
        // Checked after the search for the quote, so that a value closed on the very last line is
        // still accepted.
        if (in.atEnd()) {
            return Error{"missing closing key quote from " + quoted(firstLine) + " to " +
                         quoted(next)};
        }
    }
}

// Joins lines for as long as each ends in a backslash. Each line is trimmed and added without a
// separator, so "a\", "  b\" and "c" give "abc". Comment marks and quotes on the continuation
// lines are kept as text. An empty line ends the value, and so does the end of the input, where
// the reader hands out empty lines.
std::string readContinuedLines(std::string_view start, LineReader& in)
{
    std::string text(start);
    for (;;) {
        const std::string_view next = trimSpace(in.next());
        if (next.empty()) {
            return text;
        }
        text += next;
        if (text.back() != '\\') {
            return text;
        }
        text.pop_back();
    }
}

// True for exactly one enclosing pair. A text such as 'a' or 'b' begins and ends with the quote
// too, but its second quote is not the last character, so it is left whole.
bool hasSurroundingQuotes(std::string_view text, char quote)
{
    return text.size() >= 2 && text.front() == quote && text.back() == quote &&
           text.find(quote, 1) == text.size() - 1;
}

Result<std::string> readValue(std::string_view afterDelimiter, LineReader& in)
{
    // Trimming on the left alone keeps the line ending, which a value that spans several quoted
    // lines needs as part of its text. A value of nothing but white space becomes empty here.
    std::string_view text = trimLeftSpace(afterDelimiter);
    if (text.empty()) {
        return std::string();
    }

    std::string_view quote;
    if (text.size() > 3 && text.starts_with(tripleQuote)) {
        quote = tripleQuote;
    } else if (text.front() == '`') {
        quote = backquote;
    }
    if (!quote.empty()) {
        const std::string_view inside = text.substr(quote.size());
        // Taking the last quote on the line allows the same quote inside the value; a comment
        // after the closing quote is dropped with the rest of the line.
        const std::size_t close = inside.rfind(quote);
        if (close == std::string_view::npos) {
            return readQuotedLines(text, inside, quote, in);
        }
        return std::string(inside.substr(0, close));
    }

    text = trimSpace(text);
    // The cut comes before ordinary quotes are examined, so '#' and ';' end the value even between
    // single or double quotes. Backquoted and triple-quoted values have returned above and keep
    // both characters.
    if (const std::size_t comment = text.find_first_of("#;"); comment != std::string_view::npos) {
        text = trimSpace(text.substr(0, comment));
    }
    // Tested after the comment is gone, so a backslash in front of a comment still continues the
    // value.
    if (!text.empty() && text.back() == '\\') {
        text.remove_suffix(1);
        return readContinuedLines(text, in);
    }
    if (hasSurroundingQuotes(text, '\'') || hasSurroundingQuotes(text, '"')) {
        text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
}

Status parseInto(std::string_view text, IniFile::Sections& sections)
{
    // Left in place, the byte order mark would become part of the first key or hide a leading '['.
    if (text.starts_with(utf8Bom)) {
        text.remove_prefix(utf8Bom.size());
    }
    // The pointer stays valid while sections are added, because std::map does not move its
    // elements. A header that appears again returns to the existing section, and a repeated key
    // replaces the earlier value.
    Keys* section = &sections[std::string(IniFile::defaultSection)];
    LineReader in(text);
    while (!in.atEnd()) {
        const std::string_view line = trimLeftSpace(in.next());
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }

        if (line.front() == '[') {
            // The last ']' closes the header, so a name may contain one: "[a]b]" names "a]b". The
            // name is not trimmed, and spaces inside the brackets count.
            const std::size_t close = line.rfind(']');
            if (close == std::string_view::npos) {
                return Error{"unclosed section: " + quoted(line)};
            }
            const std::string_view name = line.substr(1, close - 1);
            if (name.empty()) {
                return Error{"empty section name"};
            }
            section = &sections[std::string(name)];
            continue;
        }

        auto key = readKeyName(line);
        if (!key) {
            return key.error();
        }
        // This may consume further lines from `in`, so the next turn of the loop starts after the
        // whole value.
        auto value = readValue(line.substr(key->valueStart), in);
        if (!value) {
            return value.error();
        }
        // Reached with a quoted name that is empty or blank, such as "" = 1; readKeyName rejects
        // the unquoted case itself.
        if (key->name.empty()) {
            return Error{"error creating new key: empty key name"};
        }
        (*section)[std::move(key->name)] = std::move(*value);
    }
    return {};
}

// `begin` is the position of '%' and `end` the one just past the 's'. `name` is a view into the
// searched text, so that text must outlive the reference.
struct Reference {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view name;
};

// The first %(name)s at or after `from`; the name is one or more characters other than ')'.
std::optional<Reference> findReference(std::string_view text, std::size_t from)
{
    for (std::size_t pos = text.find("%(", from); pos != std::string_view::npos;) {
        const std::size_t close = text.find(')', pos + 2);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For "%(a)s" at position 0, `close` is 3 and the 's' is at 4, which gives begin 0, end 5
        // and the name "a". An empty name, as in "%()s", is no reference.
        if (close > pos + 2 && close + 1 < text.size() && text[close + 1] == 's') {
            return Reference{pos, close + 2, text.substr(pos + 2, close - pos - 2)};
        }
        // Any later "%(" before `close` ends at that same ')' and cannot start a reference either;
        // skipping past it keeps the scan linear.
        pos = text.find("%(", close + 1);
    }
    return std::nullopt;
}

// Expands the references of one value read from `context`. Keys are identified by the address of
// their stored value; a key already being expanded is a loop and its reference stays as written.
class Expander final {
public:
    Expander(const Keys& context, const Keys* defaults)
        : context(context)
        , defaults(defaults)
    {
    }

    // Good for one call, since the result is moved out. `raw` must be the string stored in the map
    // and not a copy, or its address would not reveal a loop.
    std::string run(const std::string& raw)
    {
        expand(raw, 0);
        return std::move(out);
    }

private:
    const std::string* lookUp(std::string_view name) const
    {
        // The value being expanded at this moment. A key that refers to its own name skips itself
        // in `context` and finds the default section's value, so path = %(path)s/x can extend a
        // default. Names inside a default value are also looked up in `context` first.
        const std::string* reading = active.back();
        if (const auto found = context.find(name);
            found != context.end() && &found->second != reading) {
            return &found->second;
        }
        if (defaults != nullptr) {
            if (const auto found = defaults->find(name); found != defaults->end()) {
                return &found->second;
            }
        }
        return nullptr;
    }

    bool withinBounds()
    {
        // Both quantities only grow during a run, so once a bound is met the remaining references
        // are copied as written.
        exhausted = exhausted || substitutions >= maxSubstitutions || out.size() >= maxExpandedSize;
        return !exhausted;
    }

    // Appends `text` to `out` with its references replaced, calling itself for each target.
    // `active` holds the chain of values now open; a target already in it would recurse without
    // end.
    void expand(const std::string& text, int depth)
    {
        active.push_back(&text);
        std::size_t pos = 0;
        while (const auto reference = findReference(text, pos)) {
            out.append(text, pos, reference->begin - pos);
            const std::string* target = lookUp(reference->name);
            const bool looping = target != nullptr &&
                                 std::find(active.begin(), active.end(), target) != active.end();
            if (target != nullptr && !looping && depth < maxReferenceDepth && withinBounds()) {
                ++substitutions;
                expand(*target, depth + 1);
            } else {
                // Unknown names, loops and references beyond a bound stay visible in the result as
                // they were written, and no error is raised.
                out.append(text, reference->begin, reference->end - reference->begin);
            }
            pos = reference->end;
        }
        // Appends what follows the last reference, or the whole text when it has none.
        out.append(text, pos);
        active.pop_back();
    }

    const Keys& context;
    const Keys* defaults;
    std::vector<const std::string*> active;
    std::size_t substitutions = 0;
    bool exhausted = false;
    std::string out;
};

} // namespace

// Gathers the digits as an unsigned magnitude of up to 2^63 and applies the sign at the end, which
// lets the lowest 64-bit value through.
std::optional<std::int64_t> parseIntAutoBase(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }

    // Setting this bit turns upper-case ASCII letters into lower case, and no character other than
    // a letter lands in 'a' to 'z'.
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    unsigned base = 10;
    // A separator must sit between two digits; a base prefix, or a lone leading 0, counts as one.
    bool afterDigit = false;
    // "0x1F" gives 31 and "010" gives 8. A lone "0" leaves no digits and gives 0. A bare "0x" is
    // too short to count as prefixed, so its 'x' is later rejected as an octal digit.
    if (text.front() == '0') {
        const char marker = text.size() >= 3 ? lower(text[1]) : '\0';
        const bool prefixed = marker == 'x' || marker == 'o' || marker == 'b';
        base = marker == 'x' ? 16 : marker == 'b' ? 2 : 8;
        text.remove_prefix(prefixed ? 2 : 1);
        afterDigit = true;
    }

    bool afterSeparator = false;
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    for (const char c : text) {
        if (c == '_') {
            // Rejects a leading underscore and two in a row; one at the end is caught after the
            // loop.
            if (!afterDigit) {
                return std::nullopt;
            }
            afterDigit = false;
            afterSeparator = true;
            continue;
        }
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            digit = static_cast<unsigned>(lower(c) - 'a') + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= base) {
            return std::nullopt;
        }
        // Tests for overflow before multiplying. In base 10 with magnitude 922337203685477580, the
        // digit 8 just reaches 2^63 and passes, while 9 makes the quotient one smaller and fails.
        if (magnitude > (limit - digit) / base) {
            return std::nullopt;
        }
        magnitude = magnitude * base + digit;
        afterDigit = true;
        afterSeparator = false;
    }
    if (afterSeparator) {
        return std::nullopt;
    }
    if (negative) {
        // 2^63 does not fit a signed 64-bit integer, so the lowest value cannot be made by
        // negating a positive one.
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude == limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

Result<IniFile> IniFile::parse(std::string_view text)
{
    IniFile file;
    if (auto status = parseInto(text, file.sections); !status.ok()) {
        return status.error();
    }
    return file;
}

Result<IniFile> IniFile::load(const std::string& path)
{
    auto text = readWholeFile(path);
    if (!text) {
        return text.error();
    }
    return parse(*text);
}

std::string IniFile::value(std::string_view section, std::string_view key) const
{
    const auto found = sections.find(section);
    if (found == sections.end()) {
        return {};
    }
    const Keys& keys = found->second;
    const auto entry = keys.find(key);
    if (entry == keys.end()) {
        return {};
    }
    // Values without the opening of a reference are returned directly, which spares setting up an
    // Expander.
    if (entry->second.find("%(") == std::string::npos) {
        return entry->second;
    }
    // When the requested section is the default one, both maps are the same. A key that refers to
    // itself then finds its own value again, and the loop check leaves the reference as written.
    const auto defaults = sections.find(defaultSection);
    return Expander(keys, defaults == sections.end() ? nullptr : &defaults->second)
        .run(entry->second);
}

} // namespace vorn
