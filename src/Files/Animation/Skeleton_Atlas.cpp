// The skeleton layer's hooks and the atlas text reader.
#include "Files/Animation/Skeleton_Kit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Keeps the callbacks through which a host supplies memory, error output and page textures, and
// turns atlas text into pages and regions. SkelAtlas_Read takes the text line by line, splits a
// line into a key and up to four values, and stores them according to whether a page header or a
// region is open. When the text ends, the pages go to the create callback and the texture
// coordinates follow. The callbacks are shared file-level state read without a lock, so they must
// be set before an atlas is read. Refused text gives one error and null.
SkelAllocFn g_alloc = nullptr;
SkelReallocFn g_realloc = nullptr;
SkelFreeFn g_free = nullptr;
void (*g_errorHook)(const char*) = nullptr;
void (*g_createPage)(SkelAtlasPage*, const char*) = nullptr;
void (*g_disposePage)(SkelAtlasPage*) = nullptr;

} // namespace

// Change the three together and while no block is outstanding, because a block must be released by
// the allocator that made it. Null goes back to the C runtime.
void Skel_SetMemoryHooks(SkelAllocFn alloc, SkelReallocFn realloc, SkelFreeFn free)
{
    g_alloc = alloc;
    g_realloc = realloc;
    g_free = free;
}

void* Skel_Alloc(size_t size, const char* file, int line)
{
    if (g_alloc != nullptr)
        return g_alloc(size, file, line);
    // malloc(0) may return null, which callers would take for running out of memory, so one byte
    // is requested instead.
    return std::malloc(size != 0 ? size : 1);
}

void* Skel_Realloc(void* block, size_t size, const char* file, int line)
{
    if (g_realloc != nullptr)
        return g_realloc(block, size, file, line);
    return std::realloc(block, size != 0 ? size : 1);
}

void Skel_Free(void* block)
{
    if (block == nullptr)
        return;
    if (g_free != nullptr)
        g_free(block);
    else
        std::free(block);
}

void Skel_SetErrorHook(void (*hook)(const char* text))
{
    g_errorHook = hook;
}

// Formats into a fixed buffer, so text past 511 characters is cut. The buffer lives on this stack
// frame: a hook that wants to keep the message must copy it. Without a hook the message is
// dropped.
void Skel_Error(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_errorHook != nullptr)
        g_errorHook(text);
}

void Skel_SetPageCallbacks(void (*create)(SkelAtlasPage*, const char*), void (*dispose)(SkelAtlasPage*))
{
    g_createPage = create;
    g_disposePage = dispose;
}

namespace
{

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

struct Span
{
    const char* begin;
    const char* end;
    bool Empty() const { return begin == end; }
    // The lengths are compared first, so "size" matches neither "sizes" nor "siz".
    bool Is(const char* word) const
    {
        const size_t n = std::strlen(word);
        return size_t(end - begin) == n && std::memcmp(begin, word, n) == 0;
    }
};

Span Trim(Span s)
{
    while (s.begin < s.end && IsSpace(*s.begin))
        ++s.begin;
    while (s.end > s.begin && IsSpace(s.end[-1]))
        --s.end;
    return s;
}

// The comma-separated values after "key:" (at most four).
int SplitValues(Span value, Span out[4])
{
    // The result is at least 1, because even an empty value yields one empty span; callers may
    // therefore read out[0] freely. "2, 4,6" gives the spans "2", "4" and "6". Anything after a
    // fourth value is ignored.
    int n = 0;
    const char* p = value.begin;
    while (n < 4)
    {
        const char* comma = p;
        while (comma < value.end && *comma != ',')
            ++comma;
        out[n++] = Trim(Span{p, comma});
        if (comma >= value.end)
            break;
        p = comma + 1;
    }
    return n;
}

// Copies the span so that strtol finds a terminator; twelve characters and the zero fit the
// buffer. The limit of one thousand million also lets two parsed values be added within 32 bits.
// *out is written only on success.
bool ParseInt(Span s, int32_t* out)
{
    if (s.Empty() || s.end - s.begin > 12)
        return false;
    char buffer[16];
    std::memcpy(buffer, s.begin, size_t(s.end - s.begin));
    buffer[s.end - s.begin] = '\0';
    char* end = nullptr;
    const long v = std::strtol(buffer, &end, 10);
    if (end == buffer || *end != '\0' || v < -1000000000L || v > 1000000000L)
        return false;
    *out = int32_t(v);
    return true;
}

// "key: a, b[, c, d]" with `count` integers.
bool Ints(const Span values[4], int n, int count, int32_t* out)
{
    if (n < count)
        return false;
    for (int i = 0; i < count; ++i)
        if (!ParseInt(values[i], &out[i]))
            return false;
    return true;
}

class AtlasReader
{
public:
    AtlasReader(const char* text, size_t length) : m_p(text), m_end(text + length) {}

    // Trim also removes the '\r' of a "\r\n" ending. A last line without a newline is still
    // returned, and the line number then belongs to the line just handed out, counting from 1.
    bool NextLine(Span* line)
    {
        if (m_p >= m_end)
            return false;
        const char* start = m_p;
        while (m_p < m_end && *m_p != '\n')
            ++m_p;
        *line = Trim(Span{start, m_p});
        if (m_p < m_end)
            ++m_p;
        ++m_lineNumber;
        return true;
    }
    int LineNumber() const { return m_lineNumber; }

private:
    const char* m_p;
    const char* m_end;
    int m_lineNumber = 0;
};

// Only the first colon splits the line, so later ones stay in the value. False means there is no
// colon, which marks a page or region name.
bool SplitKey(Span line, Span* key, Span values[4], int* count)
{
    const char* colon = line.begin;
    while (colon < line.end && *colon != ':')
        ++colon;
    if (colon >= line.end)
        return false;
    *key = Trim(Span{line.begin, colon});
    *count = SplitValues(Trim(Span{colon + 1, line.end}), values);
    return true;
}

// Whether page i holds the renderer object of an earlier page (pages are
// few, so a look back over them is enough).
bool SharesEarlierPage(const SkelAtlas& atlas, size_t i)
{
    const intptr_t object = atlas.pages[i].rendererObject;
    if (object == 0)
        return false;
    for (size_t j = 0; j < i; ++j)
        if (atlas.pages[j].rendererObject == object)
            return true;
    return false;
}

} // namespace

SkelAtlas* SkelAtlas_Read(const char* text, size_t length, const char* directory)
{
    if (text == nullptr)
    {
        Skel_Error("Atlas text is missing");
        return nullptr;
    }
    SkelAtlas* atlas = Skel_New<SkelAtlas>();
    if (atlas == nullptr)
        return nullptr;
    atlas->directory = directory != nullptr ? directory : "";
    AtlasReader reader(text, length);
    Span line;
    bool inPage = false;     // a page is open (no blank line since)
    bool pageHeader = false; // its key lines are still being read
    // Points into atlas->regions, so it is valid only until the next emplace_back there;
    // finishRegion clears it before that happens.
    SkelAtlasRegion* region = nullptr;
    bool regionHasOffsets = false;
    // Disposes of the whole atlas, including pages already created, and returns the null that the
    // caller passes on.
    const auto fail = [&](const char* what)
    {
        Skel_Error("Error reading atlas line %d: %s", reader.LineNumber(), what);
        SkelAtlas_Dispose(atlas);
        return nullptr;
    };
    // A region without "orig" or "offsets" is taken as untrimmed: with a size of 20 by 30 its
    // original size also becomes 20 by 30. "offset" alone does not change that.
    const auto finishRegion = [&]()
    {
        if (region != nullptr && !regionHasOffsets)
        {
            region->originalWidth = region->width;
            region->originalHeight = region->height;
        }
        region = nullptr;
    };
    while (reader.NextLine(&line))
    {
        // Checked before parsing, since a zero byte would end a number early in ParseInt and let
        // "12", zero, "x" pass as 12.
        if (std::memchr(line.begin, '\0', size_t(line.end - line.begin)) != nullptr)
            return fail("a zero byte in the text");
        if (line.Empty())
        {
            finishRegion();
            inPage = false;
            continue;
        }
        Span key, values[4];
        int count = 0;
        const bool keyed = SplitKey(line, &key, values, &count);
        if (!inPage)
        {
            // A page name (it may contain no ':').
            if (keyed)
                return fail("a page must start with its file name");
            if (atlas->pages.size() >= size_t(kSkelAtlasMaxPages))
                return fail("more pages than an atlas may have (1024)");
            atlas->pages.emplace_back();
            atlas->pages.back().name.assign(line.begin, line.end);
            inPage = true;
            pageHeader = true;
            continue;
        }
        SkelAtlasPage& page = atlas->pages.back();
        if (!keyed)
        {
            // Must come before emplace_back, which may move the regions and leave the old pointer
            // dangling.
            finishRegion();
            pageHeader = false;
            atlas->regions.emplace_back();
            region = &atlas->regions.back();
            region->name.assign(line.begin, line.end);
            region->page = int32_t(atlas->pages.size()) - 1;
            regionHasOffsets = false;
            continue;
        }
        int32_t v[4] = {};
        // "size" means the page size here and the region size further down; the first region name
        // switches the meaning.
        if (pageHeader)
        {
            if (key.Is("size"))
            {
                if (!Ints(values, count, 2, v) || v[0] < 0 || v[1] < 0)
                    return fail("bad page size");
                page.width = v[0];
                page.height = v[1];
            }
            else if (key.Is("pma"))
                page.pma = values[0].Is("true");
            // format, filter, repeat and unknown keys are hints only.
            continue;
        }
        if (region == nullptr)
            return fail("a key outside a region");
        if (key.Is("bounds"))
        {
            if (!Ints(values, count, 4, v) || v[2] < 0 || v[3] < 0)
                return fail("bad region bounds");
            region->x = v[0];
            region->y = v[1];
            region->width = v[2];
            region->height = v[3];
        }
        else if (key.Is("xy"))
        {
            if (!Ints(values, count, 2, v))
                return fail("bad region position");
            region->x = v[0];
            region->y = v[1];
        }
        else if (key.Is("size"))
        {
            if (!Ints(values, count, 2, v) || v[0] < 0 || v[1] < 0)
                return fail("bad region size");
            region->width = v[0];
            region->height = v[1];
        }
        else if (key.Is("offsets"))
        {
            if (!Ints(values, count, 4, v))
                return fail("bad region offsets");
            region->offsetX = v[0];
            region->offsetY = v[1];
            region->originalWidth = v[2];
            region->originalHeight = v[3];
            regionHasOffsets = true;
        }
        else if (key.Is("offset"))
        {
            if (!Ints(values, count, 2, v))
                return fail("bad region offset");
            region->offsetX = v[0];
            region->offsetY = v[1];
        }
        else if (key.Is("orig"))
        {
            if (!Ints(values, count, 2, v))
                return fail("bad region original size");
            region->originalWidth = v[0];
            region->originalHeight = v[1];
            regionHasOffsets = true;
        }
        else if (key.Is("rotate"))
        {
            if (values[0].Is("true"))
                region->degrees = 90;
            else if (values[0].Is("false"))
                region->degrees = 0;
            else if (!ParseInt(values[0], &region->degrees))
                return fail("bad region rotation");
        }
        else if (key.Is("index"))
        {
            if (!ParseInt(values[0], &region->index))
                return fail("bad region index");
        }
        // split, pad and unknown keys are not used.
    }
    // The text may end without a blank line, so the last region is closed here.
    finishRegion();
    // A page line may cost a texture of its own, so a few lines of text
    // could ask for many large textures: all pages of one atlas together
    // hold no more texels than the largest single image may (a texture that
    // pages share counts once).
    int64_t texels = 0;
    for (size_t i = 0; i < atlas->pages.size() && g_createPage != nullptr; ++i)
    {
        SkelAtlasPage& page = atlas->pages[i];
        SkelStr path = atlas->directory;
        path += page.name;
        // The callback gets the page itself and may change its size or set rendererObject, so both
        // are read only afterwards.
        g_createPage(&page, path.c_str());
        if (SharesEarlierPage(*atlas, i))
            continue;
        texels += int64_t(page.width > 0 ? page.width : 0) * (page.height > 0 ? page.height : 0);
        if (texels > kSkelAtlasMaxTexels)
            return fail("the pages hold more texels than an atlas may");
    }
    // Runs after the create callbacks because it divides by the page sizes they may have changed.
    SkelAtlas_ComputeUVs(atlas);
    return atlas;
}

// A region turned by 90 degrees lies in the page with width and height swapped. With x 10, width
// 20, height 30 and a page 100 wide, u2 is 40/100 when turned and 30/100 otherwise. An unknown
// page size divides by 1.
void SkelAtlas_ComputeUVs(SkelAtlas* atlas)
{
    for (SkelAtlasRegion& region : atlas->regions)
    {
        const SkelAtlasPage& page = atlas->pages[size_t(region.page)];
        const float pw = page.width > 0 ? float(page.width) : 1.0f;
        const float ph = page.height > 0 ? float(page.height) : 1.0f;
        region.u = float(region.x) / pw;
        region.v = float(region.y) / ph;
        if (region.degrees == 90)
        {
            region.u2 = float(region.x + region.height) / pw;
            region.v2 = float(region.y + region.width) / ph;
        }
        else
        {
            region.u2 = float(region.x + region.width) / pw;
            region.v2 = float(region.y + region.height) / ph;
        }
    }
}

// A renderer object shared by several pages is passed to the callback once, with the first page
// holding it. Pages whose object is 0 are passed too, so the callback must accept them.
void SkelAtlas_Dispose(SkelAtlas* atlas)
{
    if (atlas == nullptr)
        return;
    if (g_disposePage != nullptr)
        for (size_t i = 0; i < atlas->pages.size(); ++i)
            if (!SharesEarlierPage(*atlas, i))
                g_disposePage(&atlas->pages[i]);
    Skel_Delete(atlas);
}

// The result points into the atlas and lives no longer than it. With equal names the first region
// wins.
const SkelAtlasRegion* SkelAtlas_FindRegion(const SkelAtlas* atlas, const char* name)
{
    if (atlas == nullptr || name == nullptr)
        return nullptr;
    for (const SkelAtlasRegion& region : atlas->regions)
        if (region.name == name)
            return &region;
    return nullptr;
}
