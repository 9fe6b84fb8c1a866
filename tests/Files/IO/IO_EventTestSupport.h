// The asynchronous events the input layer queued, taken off the list in
// order, each as its kind and its map's entries ("key=value", by key).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QueuedEvent
{
    int32_t kind;
    std::string entries; // "a=1 b=text"
    bool operator==(const QueuedEvent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const QueuedEvent& e);

// Unlinks and frees every queued entry.
std::vector<QueuedEvent> DrainQueuedEvents();
// A map's entries as QueuedEvent::entries writes them.
std::string MapEntries(int32_t map);
// How often the piece stands in the text.
size_t Occurrences(const std::string& text, const std::string& piece);
