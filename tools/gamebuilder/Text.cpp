/*
 * Turns text into numbered lines of word and string tokens, then turns tokens into names, numbers,
 * bytes and key=value pairs. TokenizeAll cuts the text at newlines and hands each piece to
 * Tokenize, which stores the line number in the Line it returns. The parsers take that Line along
 * with the token, so whatever they reject leaves through its fail as an Error with the right
 * number. Since fail does not return, code after a check can rely on what was checked. Nothing is
 * kept between calls.
 */
#include "gamebuilder/Text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace gamebuilder
{

Error::Error(int line, const std::string& message)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + message : message), m_line(line),
      m_message(message)
{
}

namespace
{

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Line Tokenize(std::string_view text, int number)
{
    Line line;
    line.number = number;
    size_t i = 0;
    while (i < text.size())
    {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f')
        {
            ++i;
            continue;
        }
        if (c == ';' || c == '#')
            break;
        if (c == '"')
        {
            Token t;
            t.kind = Token::Kind::String;
            ++i;
            bool closed = false;
            while (i < text.size())
            {
                char d = text[i++];
                if (d == '"')
                {
                    closed = true;
                    break;
                }
                if (d != '\\')
                {
                    t.text.push_back(d);
                    continue;
                }
                // A backslash as the last character leaves the loop with closed still false, so it
                // is reported as an unterminated string.
                if (i >= text.size())
                    break;
                char e = text[i++];
                switch (e)
                {
                case 'n':
                    t.text.push_back('\n');
                    break;
                case 't':
                    t.text.push_back('\t');
                    break;
                case 'r':
                    t.text.push_back('\r');
                    break;
                case '\\':
                    t.text.push_back('\\');
                    break;
                case '"':
                    t.text.push_back('"');
                    break;
                case '\'':
                    t.text.push_back('\'');
                    break;
                case 'x':
                {
                    // Each digit is bounds-checked on its own, so an escape cut short by the end
                    // of the line gives -1 and is refused. \x41 gives 4 * 16 + 1 = 65, the letter
                    // A.
                    int hi = i < text.size() ? HexDigit(text[i]) : -1;
                    int lo = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
                    if (hi < 0 || lo < 0)
                        line.fail("bad \\x escape in string (two hex digits expected)");
                    if (hi == 0 && lo == 0)
                        line.fail("a string cannot hold a NUL byte");
                    t.text.push_back(static_cast<char>(hi * 16 + lo));
                    i += 2;
                    break;
                }
                default:
                    line.fail(std::string("unknown escape \\") + e + " in string");
                }
            }
            if (!closed)
                line.fail("unterminated string");
            line.tokens.push_back(std::move(t));
            continue;
        }
        // The character here is not a stop character, so the word gets at least one character and
        // the outer loop moves on. A quote also ends a word, which splits key="text" into the word
        // key= and a string token, the form ParseKeyValues looks for.
        size_t start = i;
        while (i < text.size())
        {
            char d = text[i];
            if (d == ' ' || d == '\t' || d == '\r' || d == '\v' || d == '\f' || d == '"' || d == ';' ||
                d == '#')
                break;
            ++i;
        }
        line.tokens.push_back(Token{Token::Kind::Word, std::string(text.substr(start, i - start))});
    }
    return line;
}

std::vector<Line> TokenizeAll(std::string_view text, int firstLine)
{
    std::vector<Line> lines;
    int number = firstLine;
    size_t pos = 0;
    while (pos <= text.size())
    {
        size_t nl = text.find('\n', pos);
        std::string_view one =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        Line l = Tokenize(one, number);
        if (!l.tokens.empty())
            lines.push_back(std::move(l));
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
        // Dropped lines still count: "a\n\nb" gives lines numbered 1 and 3.
        ++number;
    }
    return lines;
}

bool IsIdentifier(std::string_view s)
{
    if (s.empty())
        return false;
    if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// Takes an optional sign, then decimal digits or 0x and hex digits, and builds the magnitude in
// 128 bits before applying the sign. -9223372036854775808 has the magnitude 2^63, which int64_t
// cannot hold, yet it passes when min allows it.
int64_t ParseInt(const Line& line, const Token& t, int64_t min, int64_t max, const char* what)
{
    if (!t.isWord() || t.text.empty())
        line.fail(std::string("expected a number for ") + what);
    const std::string& s = t.text;
    size_t i = 0;
    bool negative = false;
    if (s[i] == '-' || s[i] == '+')
    {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X'))
    {
        base = 16;
        i += 2;
    }
    // Catches a lone sign and a bare 0x, which have no digits left.
    if (i >= s.size())
        line.fail("bad number '" + s + "' for " + what);
    unsigned __int128 value = 0;
    for (; i < s.size(); ++i)
    {
        // HexDigit serves base 10 as well: the a in 12a gives 10, which is not below the base and
        // is refused.
        int d = HexDigit(s[i]);
        if (d < 0 || d >= base)
            line.fail("bad number '" + s + "' for " + what);
        value = value * base + d;
        // Checked after each digit, so value is at most 2^64 before the next multiplication and
        // cannot overflow 128 bits, however long the word is.
        if (value > (static_cast<unsigned __int128>(1) << 64))
            line.fail("number '" + s + "' out of range for " + what);
    }
    __int128 v = negative ? -static_cast<__int128>(value) : static_cast<__int128>(value);
    if (v < min || v > max)
        line.fail("number " + s + " out of range for " + what + " (" + std::to_string(min) + " to " +
                  std::to_string(max) + ")");
    return static_cast<int64_t>(v);
}

double ParseDouble(const Line& line, const Token& t, const char* what)
{
    if (!t.isWord() || t.text.empty())
        line.fail(std::string("expected a number for ") + what);
    const std::string& s = t.text;
    if (s == "inf" || s == "+inf")
        return HUGE_VAL;
    if (s == "-inf")
        return -HUGE_VAL;
    if (s == "nan")
        return std::nan("");
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(s.c_str(), &end);
    // strtod must consume the whole word. It would also accept spellings such as infinity or NAN;
    // the letter test refuses them, leaving only the exact forms handled above.
    if (end != s.c_str() + s.size() || s.find_first_of("nNiI") != std::string::npos)
        line.fail("bad number '" + s + "' for " + what);
    return d;
}

std::string ParseName(const Line& line, const Token& t, const char* what)
{
    if (t.kind == Token::Kind::String)
    {
        if (t.text.empty())
            line.fail(std::string("empty ") + what);
        return t.text;
    }
    if (!IsIdentifier(t.text))
        line.fail(std::string("bad ") + what + " '" + t.text + "' (a name or a quoted string expected)");
    return t.text;
}

std::vector<uint8_t> ParseHexBytes(const Line& line, size_t first)
{
    std::vector<uint8_t> out;
    for (size_t k = first; k < line.size(); ++k)
    {
        const Token& t = line[k];
        if (!t.isWord() || t.text.size() % 2 != 0)
            line.fail("bad hex bytes '" + t.text + "' (pairs of hex digits expected)");
        // The even length checked above keeps i + 1 in range. Pairs do not span tokens: "0 0" is
        // refused, while "00ff 10" gives three bytes.
        for (size_t i = 0; i < t.text.size(); i += 2)
        {
            int hi = HexDigit(t.text[i]), lo = HexDigit(t.text[i + 1]);
            if (hi < 0 || lo < 0)
                line.fail("bad hex bytes '" + t.text + "' (pairs of hex digits expected)");
            out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    }
    return out;
}

std::vector<KeyValue> ParseKeyValues(const Line& line, size_t first,
                                     std::initializer_list<std::string_view> allowed)
{
    std::vector<KeyValue> out;
    for (size_t k = first; k < line.size(); ++k)
    {
        const Token& t = line[k];
        // The first '=' splits the word, so a=b=c has the key a and the value b=c.
        size_t eq = t.isWord() ? t.text.find('=') : std::string::npos;
        // key="text": the quoted string follows the word as its own token.
        const bool quoted = eq != std::string::npos && eq + 1 == t.text.size() && k + 1 < line.size() &&
                            line[k + 1].kind == Token::Kind::String;
        if (eq == std::string::npos || eq == 0 || (eq + 1 == t.text.size() && !quoted))
            line.fail("expected key=value, got '" + t.text + "'");
        std::string key = t.text.substr(0, eq);
        bool known = false;
        for (std::string_view a : allowed)
            known = known || a == key;
        if (!known)
        {
            std::string list;
            for (std::string_view a : allowed)
                list += (list.empty() ? "" : ", ") + std::string(a);
            line.fail("unknown key '" + key + "' (expected one of: " + list + ")");
        }
        for (const KeyValue& kv : out)
            if (kv.key == key)
                line.fail("key '" + key + "' given twice");
        // ++k consumes the string token, so the loop does not take it for the next pair. key=""
        // therefore gives an empty string value, while key= with no string after it was refused
        // above.
        if (quoted)
            out.push_back(KeyValue{key, line[++k]});
        else
            out.push_back(KeyValue{key, Token{Token::Kind::Word, t.text.substr(eq + 1)}});
    }
    return out;
}

} // namespace gamebuilder
