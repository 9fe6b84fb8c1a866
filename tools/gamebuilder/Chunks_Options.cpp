// OPTN and LANG, and the debug-information file.
#include "gamebuilder/Build.h"

namespace gamebuilder
{

namespace
{

// Writes the options and language chunks, and builds the separate debug file as a plain byte
// vector. WriteOptn has two layouts that share the constants list at the end: one stores the flags
// as a single 64-bit word, the other spreads them over separate words with the help of Bit.
// BuildDebugFile does not use Chunk: it first sorts the debug records by code entry index, then
// appends to one buffer through small lambdas and patches lengths and offsets once they are known.
bool Bit(const OptionsChunk& o, int n)
{
    return ((o.flags >> n) & 1) != 0;
}

void Constants(BuildContext& ctx, Chunk& c, const OptionsChunk& o)
{
    c.U32(static_cast<uint32_t>(o.constants.size()));
    for (const auto& [name, value] : o.constants)
    {
        ctx.StringRef(c, name);
        ctx.StringRef(c, value);
    }
}

} // namespace

void WriteOptn(BuildContext& ctx, Chunk& c)
{
    // The options must be present, as they are dereferenced without a test.
    const OptionsChunk& o = *ctx.game.options;
    if (!o.oldLayout)
    {
        c.I32(o.marker);
        c.I32(o.layoutVersion);
        c.U64(o.flags);
        c.I32(o.valueA);
        c.I32(o.windowColour);
        c.Zeros(12);
        c.I32(o.valueB);
        c.I32(o.valueC);
        c.Zeros(8);
        ctx.StringRef(c, o.textD);
        c.I32(o.optionE);
        Constants(ctx, c, o);
        return;
    }
    // Old layout: 35 words, then the constants.
    auto word = [&](int option) { c.U32(Bit(o, option) ? 1 : 0); };
    // Each flag becomes a full word of 0 or 1: flags of 5 give 1, 0, 1, 0, 0 for these five bits.
    for (int option = 0; option <= 4; ++option)
        word(option);
    c.I32(o.valueA);
    word(5);
    word(6);
    c.I32(o.windowColour);
    c.Zeros(16); // 0x24 to 0x30
    // The bit numbers do not run on without gaps: bits 7 and 19 have no word in this layout.
    word(8);
    c.I32(o.valueB);
    for (int option = 9; option <= 14; ++option)
        word(option);
    c.I32(o.valueC);
    word(15);
    word(16);
    c.Zeros(8); // 0x60, 0x64
    ctx.StringRef(c, o.textD);
    word(17);
    c.I32(o.optionE);
    word(18);
    c.Zeros(4); // 0x78
    word(20);
    word(21);
    word(22);
    word(23);
    Constants(ctx, c, o);
}

void WriteLang(BuildContext& ctx, Chunk& c)
{
    const LanguageChunk& l = *ctx.game.languages;
    c.U32(0);
    c.I32(static_cast<int32_t>(l.languages.size()));
    c.I32(static_cast<int32_t>(l.keys.size()));
    for (const OptString& key : l.keys)
        ctx.StringRef(c, key);
    for (const LanguageEntry& language : l.languages)
    {
        // Strings carry no key of their own and are matched to the keys by position. The key count
        // is stored once for all languages, so a short list would make the next language start at
        // the wrong place.
        if (language.strings.size() != l.keys.size())
            throw Error(language.line, "a language needs one string per key (" +
                                           std::to_string(l.keys.size()) + "), got " +
                                           std::to_string(language.strings.size()));
        ctx.StringRef(c, language.name);
        ctx.StringRef(c, language.region);
        for (const OptString& text : language.strings)
            ctx.StringRef(c, text);
    }
}

std::vector<uint8_t> GameFile::BuildDebugFile() const
{
    BuildContext ctx(*this);
    const uint32_t entries = static_cast<uint32_t>(ctx.Entries().size());
    // Reorders the debug records by code entry; an entry without a record stays null, and the
    // lambdas below test for that.
    std::vector<const DebugCodeInfo*> byIndex(entries, nullptr);
    for (const DebugCodeInfo& d : debug.codes)
    {
        const uint32_t index = ctx.CodeIndex(d.code);
        if (index >= entries)
            throw Error(d.code.line, "debug information for code entry " + std::to_string(index) +
                                         ", which the file does not hold");
        if (byIndex[index] != nullptr)
            throw Error(d.code.line, "debug information given twice for code entry " + std::to_string(index));
        byIndex[index] = &d;
    }

    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v)
    {
        // Lowest byte first, whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Overwrites four bytes that are already in the buffer and does not extend it, so the place
    // must have been reserved with u32 first.
    auto put = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto text = [&](const std::string& t)
    {
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
        // Pads to a 4-byte boundary after the NUL: from an aligned start "ab" takes 4 bytes and
        // "abcd" takes 8.
        while (out.size() % 4)
            out.push_back(0);
    };
    auto chunk = [&](const char* tag, auto&& body)
    {
        out.insert(out.end(), tag, tag + 4);
        const size_t length = out.size();
        u32(0);
        body();
        // The length leaves out the tag and the length word itself, so a body of 12 bytes stores
        // 12.
        put(length, static_cast<uint32_t>(out.size() - length - 4));
    };
    // A table of n record offsets, each record {u32 offset of a text}.
    auto textTable = [&](const std::vector<const OptString*>& texts)
    {
        u32(static_cast<uint32_t>(texts.size()));
        const size_t table = out.size();
        for (size_t i = 0; i < texts.size(); ++i)
            u32(0);
        for (size_t i = 0; i < texts.size(); ++i)
        {
            // A missing text keeps the 0 already in its table slot and gets no record.
            if (texts[i] == nullptr || !*texts[i])
                continue;
            put(table + 4 * i, static_cast<uint32_t>(out.size()));
            const size_t record = out.size();
            u32(0);
            put(record, static_cast<uint32_t>(out.size()));
            text(**texts[i]);
        }
    };

    out = {'Z', 'D', 'B', 'G'};
    u32(0);
    chunk("DBGI",
          [&]
          {
              u32(entries);
              uint32_t tables = 0;
              // Entries with lines are numbered in order and the others get 0xFFFFFFFF: if only
              // entries 0 and 2 of three have lines, the words are 0, 0xFFFFFFFF, 1 and tables
              // ends at 2.
              for (const DebugCodeInfo* d : byIndex)
                  u32(d != nullptr && d->hasLines ? tables++ : 0xFFFFFFFFu);
              u32(tables);
              const size_t offsets = out.size();
              for (uint32_t i = 0; i < tables; ++i)
                  u32(0);
              uint32_t j = 0;
              // Must walk the entries in the same order and with the same test as the numbering
              // above, so that j matches the table numbers.
              for (const DebugCodeInfo* d : byIndex)
              {
                  if (d == nullptr || !d->hasLines)
                      continue;
                  put(offsets + 4 * j++, static_cast<uint32_t>(out.size()));
                  // Counts words, not pairs: three lines store 6.
                  u32(static_cast<uint32_t>(d->lines.size() * 2));
                  for (const auto& [offset, position] : d->lines)
                  {
                      u32(offset);
                      u32(position);
                  }
              }
          });
    chunk("INST",
          [&]
          {
              std::vector<const OptString*> names;
              for (const OptString& n : debug.instanceNames)
                  names.push_back(&n);
              textTable(names);
          });
    chunk("SCPT",
          [&]
          {
              std::vector<const OptString*> sources(entries, nullptr);
              for (uint32_t i = 0; i < entries; ++i)
                  if (byIndex[i] != nullptr)
                      sources[i] = &byIndex[i]->source;
              textTable(sources);
          });
    // The total size is known only now; it leaves out the 8 bytes of tag and size word.
    put(4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

} // namespace gamebuilder
