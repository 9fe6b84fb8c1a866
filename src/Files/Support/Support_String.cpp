#include "Files/Support/Support_String.h"

#include "Files/Support/Support_DebugLink.h"
#include "Files/Support/Support_UTF8.h"

#include <algorithm>
#include <cstring>
#include <locale.h>
#include <utility>
#include <wctype.h>

namespace
{

const uint8_t* U(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

// Moves on by up to n characters, stopping at the terminator.
const uint8_t* StepChars(const uint8_t* p, int64_t n)
{
    while (n > 0 && *p != 0)
    {
        UTF8_DecodeNext(&p);
        --n;
    }
    return p;
}

// One character back: over continuation bytes to the previous lead byte.
const uint8_t* StepBack(const uint8_t* start, const uint8_t* p)
{
    if (p <= start)
        return start;
    --p;
    while (p > start && (*p & 0xC0) == 0x80)
        --p;
    return p;
}

bool MatchesAt(const uint8_t* p, const uint8_t* sub, int subChars)
{
    return UTF8_CompareN(p, sub, subChars) == 0;
}

// What trying sub at one place may cost, in bytes compared, for the
// debugger's request budget (DebugWorkCheck).
int64_t MatchCost(const uint8_t* sub)
{
    return int64_t(strlen(reinterpret_cast<const char*>(sub))) + 1;
}

// The first position at or after (p, position) where sub matches; 0 when none.
int64_t FindFrom(const uint8_t* p, int64_t position, const uint8_t* sub)
{
    const int subChars = UTF8_Length(sub);
    const int64_t cost = MatchCost(sub);
    DebugWorkCheck work;
    while (*p != 0 && !work.Stop(cost))
    {
        if (MatchesAt(p, sub, subChars))
            return position;
        UTF8_DecodeNext(&p);
        ++position;
    }
    return 0;
}

// Builds a BuiltText: past kMaxStringBytes it stops taking bytes and marks
// the text too long; once the debugger's request that runs it has spent its
// time it stops too and marks the text stopped. Either way it is Full, and
// the loops that fill it end.
class TextOut
{
public:
    void Append(const void* bytes, size_t n)
    {
        if (Full() || n == 0)
            return;
        if (n > kMaxStringBytes - m_built.text.size())
        {
            m_built.tooLong = true;
            return;
        }
        if (Spend(int64_t(n)))
            return;
        m_built.text.append(static_cast<const char*>(bytes), n);
    }
    // Counts work that makes no bytes (comparisons); true once Full.
    bool Spend(int64_t units)
    {
        m_built.stopped = m_work.Stop(units);
        return Full();
    }
    bool Full() const { return m_built.tooLong || m_built.stopped; }
    void Append(const char* text) { Append(text, strlen(text)); }
    void MarkTooLong() { m_built.tooLong = true; }
    void AppendCodePoint(uint32_t cp)
    {
        uint8_t bytes[4];
        uint8_t* end = bytes;
        UTF8_EncodeNext(&end, cp);
        Append(bytes, size_t(end - bytes));
    }
    // Decodes the character at *p, appends it re-encoded and moves past it.
    void CopyChar(const uint8_t** p) { AppendCodePoint(UTF8_DecodeNext(p)); }
    // Copies characters until the terminator or until n have been copied.
    const uint8_t* CopyChars(const uint8_t* p, int64_t n)
    {
        while (n > 0 && *p != 0 && !Full())
        {
            CopyChar(&p);
            --n;
        }
        return p;
    }
    BuiltText Take() { return std::move(m_built); }

private:
    BuiltText m_built;
    DebugWorkCheck m_work;
};

// The user's locale for one conversion, or the C locale when it cannot be
// made. Held per thread (uselocale), so the process-wide locale stays "C".
class UserLocale
{
public:
    UserLocale()
    {
        m_locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        if (m_locale == static_cast<locale_t>(nullptr))
            m_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }
    ~UserLocale()
    {
        if (m_locale != static_cast<locale_t>(nullptr))
            freelocale(m_locale);
    }
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;
    locale_t Get() const { return m_locale; }

private:
    locale_t m_locale;
};

} // namespace

// --- Searching ---

int64_t String_Pos(const char* sub, const char* str)
{
    return *sub == 0 || *str == 0 ? 0 : FindFrom(U(str), 1, U(sub));
}

int64_t String_PosExt(const char* sub, const char* str, int32_t start)
{
    if (start < 0 || *sub == 0 || *str == 0)
        return 0;
    return FindFrom(StepChars(U(str), start), int64_t(start) + 1, U(sub));
}

int64_t String_LastPos(const char* sub, const char* str)
{
    if (*str == 0)
        return 0;
    const uint8_t* s = U(str);
    const int subChars = UTF8_Length(U(sub));
    const int64_t cost = MatchCost(U(sub));
    DebugWorkCheck work;
    const uint8_t* p = StepBack(s, s + strlen(str));
    for (int position = UTF8_Length(s); position >= 1 && !work.Stop(cost); --position)
    {
        if (MatchesAt(p, U(sub), subChars))
            return position;
        if (p == s)
            return 0;
        p = StepBack(s, p);
    }
    return 0;
}

int64_t String_LastPosExt(const char* sub, const char* str, int32_t start)
{
    const uint8_t* s = U(str);
    const int strChars = UTF8_Length(s);
    const int subChars = UTF8_Length(U(sub));
    if (start < 0 || *str == 0 || subChars > strChars)
        return 0;
    const int k = std::min(start, strChars - subChars + 1);
    const int64_t cost = MatchCost(U(sub));
    DebugWorkCheck work;
    const uint8_t* p = StepChars(s, k - 1);
    for (int position = k; position >= 1 && !work.Stop(cost); --position)
    {
        if (MatchesAt(p, U(sub), subChars))
            return position;
        p = StepBack(s, p);
    }
    return 0;
}

int64_t String_Count(const char* sub, const char* str)
{
    const int subChars = UTF8_Length(U(sub));
    const int64_t cost = MatchCost(U(sub));
    DebugWorkCheck work;
    int64_t count = 0;
    const uint8_t* p = U(str);
    while (*p != 0)
    {
        if (work.Stop(cost))
            return 0;
        if (MatchesAt(p, U(sub), subChars))
            ++count;
        UTF8_DecodeNext(&p);
    }
    return count;
}

// --- Characters and bytes ---

int64_t String_OrdAt(const char* str, int32_t index)
{
    const uint8_t* p = StepChars(U(str), std::max<int32_t>(index, 1) - 1);
    return *p != 0 ? int64_t(UTF8_Decode(p)) : -1;
}

int64_t String_ByteAt(const char* str, int32_t index)
{
    const size_t length = strlen(str);
    if (length == 0)
        return 0;
    const size_t i = index < 1 ? 0 : std::min(size_t(index), length) - 1;
    return uint8_t(str[i]);
}

// --- Texts built from a text ---

BuiltText String_Copy(const char* str, int32_t index, int32_t count)
{
    const uint8_t* from = StepChars(U(str), std::max<int32_t>(index, 1) - 1);
    const uint8_t* to = StepChars(from, std::max<int32_t>(count, 0));
    TextOut out;
    out.Append(from, size_t(to - from));
    return out.Take();
}

BuiltText String_CharAt(const char* str, int32_t index)
{
    const uint8_t* p = StepChars(U(str), std::max<int32_t>(index, 1) - 1);
    TextOut out;
    if (*p != 0)
        out.CopyChar(&p);
    return out.Take();
}

BuiltText String_Delete(const char* str, int32_t index, int32_t count)
{
    if (count < 1 || index < 1 || index > UTF8_Length(U(str)))
        return BuiltText{str};
    TextOut out;
    const uint8_t* p = out.CopyChars(U(str), index - 1);
    p = StepChars(p, count);
    out.CopyChars(p, INT64_MAX);
    return out.Take();
}

BuiltText String_Insert(const char* sub, const char* str, int32_t index)
{
    TextOut out;
    const uint8_t* p = out.CopyChars(U(str), std::max<int32_t>(index, 1) - 1);
    out.CopyChars(U(sub), INT64_MAX);
    out.CopyChars(p, INT64_MAX);
    return out.Take();
}

BuiltText String_ChangeCase(const char* str, bool upper)
{
    const uint8_t* p = U(str);
    const UserLocale locale;
    TextOut out;
    while (*p != 0 && !out.Full())
    {
        uint32_t cp = UTF8_DecodeNext(&p);
        const wint_t c = wint_t(cp);
        if (upper ? iswlower_l(c, locale.Get()) : iswupper_l(c, locale.Get()))
            cp = uint32_t(upper ? towupper_l(c, locale.Get()) : towlower_l(c, locale.Get()));
        out.AppendCodePoint(cp);
    }
    return out.Take();
}

BuiltText String_Repeat(const char* str, int32_t count)
{
    BuiltText built;
    const size_t length = strlen(str);
    if (count <= 0 || length == 0)
        return built;
    if (uint64_t(length) * uint64_t(count) > kMaxStringBytes)
    {
        built.tooLong = true;
        return built;
    }
    // Filled by doubling: each pass copies what is there already, so a long
    // result costs one copy of its bytes, not one call per repetition. The
    // copies are of a mebibyte at most, each from the place in the first
    // repetitions where the text's end stands, so that the debugger's
    // request that runs the call can end between them.
    constexpr size_t kPiece = size_t(1) << 20;
    const size_t total = length * size_t(count);
    std::string& text = built.text;
    text.reserve(total);
    text.assign(str, length);
    DebugWorkCheck work;
    while (text.size() < total)
    {
        const size_t from = text.size() % length;
        const size_t n = std::min({text.size() - from, total - text.size(), kPiece});
        text.append(text.data() + from, n);
        if (work.Stop(int64_t(n)))
        {
            built.stopped = true;
            break;
        }
    }
    return built;
}

BuiltText String_Filter(const char* str, bool letters, bool digits)
{
    const uint8_t* p = U(str);
    TextOut out;
    // Characters left out cost their reading too.
    while (*p != 0 && !out.Spend(1))
    {
        const uint32_t cp = UTF8_DecodeNext(&p);
        const bool letter = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
        const bool digit = cp >= '0' && cp <= '9';
        if ((letters && letter) || (digits && digit))
            out.AppendCodePoint(cp);
    }
    return out.Take();
}

BuiltText String_Replace(const char* str, const char* sub, const char* with, bool all)
{
    const size_t subBytes = strlen(sub);
    if (subBytes == 0)
        return BuiltText{str};
    const size_t withBytes = strlen(with);
    TextOut out;
    const uint8_t* p = U(str);
    while (*p != 0 && !out.Spend(int64_t(subBytes)))
    {
        if (strncmp(reinterpret_cast<const char*>(p), sub, subBytes) != 0)
        {
            out.CopyChar(&p);
            continue;
        }
        out.Append(with, withBytes);
        p += subBytes;
        if (!all)
        {
            out.Append(reinterpret_cast<const char*>(p));
            break;
        }
    }
    return out.Take();
}

BuiltText String_HashToNewline(const char* text)
{
    TextOut out;
    bool escaped = false;
    const uint8_t* p = U(text);
    while (*p != 0 && !out.Full())
    {
        const uint32_t cp = UTF8_DecodeNext(&p);
        if (cp == '\\')
        {
            out.AppendCodePoint(cp);
            escaped = true;
        }
        else if (cp == '#' && !escaped)
        {
            out.Append("\r\n", 2);
        }
        else
        {
            out.AppendCodePoint(cp);
            escaped = false;
        }
    }
    return out.Take();
}
