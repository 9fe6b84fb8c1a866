// CRoom, as far as the instance lists go: every instance of the running
// room is held by exactly one of its two lists, the active list (sorted by
// ascending depth; later insertions after equal depths) and the deactivated
// list (in order of deactivation). The room's other contents (size, views,
// layers, instance definitions, creation code, physics world) and the
// creation and removal of instances in it come with the room table.
#pragma once

#include <cstdint>

class CInstance;

class CRoom
{
public:
    CRoom() = default;
    // The lists are not released here: instances leave them through their
    // own retirement.
    ~CRoom() = default;
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Inserts into the active list by depth: walking from the last instance
    // towards the first, after the first whose sort depth is at or below
    // the instance's depth, else first. The sort depth becomes the depth.
    // An instance held by another list leaves it first.
    void InsertByDepth(CInstance* instance);
    // Takes the instance out of whichever list of this room holds it without
    // releasing it; its root is removed. Nothing when no list holds it.
    void UnlinkInstance(CInstance* instance);
    // Moves reactivated instances (flag 0x2 clear) from the deactivated list
    // into the active list by depth, back into their object's lists; then
    // deactivated ones (flag 0x2 set) from the active list to the end of the
    // deactivated list, out of their object's lists.
    void UpdateActivation();

    // Unlinks from the active list (count lowered, links cleared); nothing
    // when the active list does not hold the instance.
    void UnlinkActive(CInstance* instance);

    CInstance* m_pActiveFirst = nullptr;
    CInstance* m_pActiveLast = nullptr;
    int32_t m_activeCount = 0;
    CInstance* m_pDeactivatedFirst = nullptr;
    CInstance* m_pDeactivatedLast = nullptr;
    int32_t m_deactivatedCount = 0;
    bool m_bPersistent = false;
    // Set when an activation flag changed; the drawing and collision layers
    // rebuild what they keep per list.
    bool m_bActiveListDirty = false;
    bool m_bDeactivatedListDirty = false;

private:
    void UnlinkDeactivated(CInstance* instance);
    void AppendDeactivated(CInstance* instance);
};

// The room that runs; null before the first room starts.
extern CRoom* Run_Room;
