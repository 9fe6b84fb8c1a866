/*
 * Renders the queue of asynchronous events as plain values that tests can compare and print.
 * Draining pops each entry, runs its completion to get an event kind and a map index, then has the
 * map written out as text. That text is built from a sorted copy, so expected strings don't depend
 * on the map's own order.
 */
#include "IO_EventTestSupport.h"

#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_Services.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsMap.h"

#include <cmath>
#include <map>
#include <ostream>

std::ostream& operator<<(std::ostream& out, const QueuedEvent& e)
{
    return out << e.kind << " {" << e.entries << "}";
}

std::string MapEntries(int32_t index)
{
    std::map<std::string, std::string> entries;
    const bool found = g_DataServices.mapForEach(
        index,
        [](const RValue* key, const RValue* value, void* user)
        {
            auto& out = *static_cast<std::map<std::string, std::string>*>(user);
            // Keys that aren't strings all become "?", so several of them collapse into one entry.
            const std::string k = RValue_Kind(key) == KIND_STRING ? key->str->Text() : "?";
            std::string v;
            // Whole numbers print without decimals, 3.0 as "3"; others get six, 0.5 as "0.500000".
            if (RValue_Kind(value) == KIND_STRING)
                v = value->str != nullptr ? value->str->Text() : "";
            else if (value->real == std::floor(value->real))
                v = std::to_string(int64_t(value->real));
            else
                v = std::to_string(value->real);
            out[k] = v;
        },
        &entries);
    if (!found)
        return "<no map>";
    std::string text;
    for (const auto& [k, v] : entries)
        text += (text.empty() ? "" : " ") + k + "=" + v;
    return text;
}

std::vector<QueuedEvent> DrainQueuedEvents()
{
    std::vector<QueuedEvent> out;
    HttpMutexScope http;
    DsMutexScope ds;
    while (HTTP_REQ_CONTEXT* entry = Async_PopFirst())
    {
        int32_t map = -1;
        const int32_t kind = entry->m_completion(entry, entry->m_userData, &map);
        out.push_back({kind, MapEntries(map)});
        // Runs after the map has been copied to text and before the entry it receives is deleted.
        entry->m_cleanup(entry);
        delete entry;
    }
    return out;
}

size_t Occurrences(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}
