// Line tokenizer and literal parsing shared by the assembler and the source reader.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gamebuilder
{

// Every failure of the builder: a message and, when it comes from a source
// line, that line's number (0 when there is none).
class Error : public std::runtime_error
{
public:
    Error(int line, const std::string& message);
    int line() const { return m_line; }
    const std::string& message() const { return m_message; }

private:
    int m_line;
    std::string m_message;
};

struct Token
{
    enum class Kind
    {
        Word,
        String
    };
    Kind kind = Kind::Word;
    std::string text; // a string token holds its unescaped text

    bool isWord() const { return kind == Kind::Word; }
    bool isWord(std::string_view w) const { return kind == Kind::Word && text == w; }
};

struct Line
{
    int number = 0;
    std::vector<Token> tokens;

    size_t size() const { return tokens.size(); }
    const Token& operator[](size_t i) const { return tokens[i]; }
    [[noreturn]] void fail(const std::string& message) const { throw Error(number, message); }
};

// Splits one source line into words and double-quoted strings; ';' and '#'
// outside a string start a comment.
Line Tokenize(std::string_view text, int number);

// Splits a whole text into lines (\n or \r\n) and tokenizes each; empty lines
// are dropped.
std::vector<Line> TokenizeAll(std::string_view text, int firstLine = 1);

bool IsIdentifier(std::string_view s);

// Literals; each reports a bad value through line.fail with `what` naming it.
int64_t ParseInt(const Line& line, const Token& t, int64_t min, int64_t max, const char* what);
double ParseDouble(const Line& line, const Token& t, const char* what);
// A name: an identifier word or a string token.
std::string ParseName(const Line& line, const Token& t, const char* what);
// Hex bytes from the tokens starting at `first`: "00 ff" or "00ff" or mixed.
std::vector<uint8_t> ParseHexBytes(const Line& line, size_t first);

// key=value words from position `first` on; every key must be in `allowed`.
struct KeyValue
{
    std::string key;
    Token value;
};
std::vector<KeyValue> ParseKeyValues(const Line& line, size_t first,
                                     std::initializer_list<std::string_view> allowed);

} // namespace gamebuilder
