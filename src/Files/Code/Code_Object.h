// ZrObjectBase, the base of every script-visible object that the collector
// reclaims: member storage keyed by variable id, the prototype, the property
// hooks, the weak-reference list and the collector header; the object table
// that numbers live objects; the per-kind free lists; and the by-name member
// setters that engine code uses to build script-visible objects.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>

class CWeakRef;
class MemberMap;
struct DeferredReleaseList;

enum ObjectKind : int32_t
{
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR = 2,
    OBJECT_KIND_SCRIPTREF = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7, // root container and the collector proxies of engine objects
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCE_INSTANCE = 9,
    OBJECT_KIND_SEQUENCE_TRACK = 10,
    OBJECT_KIND_ANIMCURVE = 11,
    OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
    OBJECT_KIND_CURVE_POINT = 13,
    OBJECT_KIND_KEYFRAME_STORE = 14,
    OBJECT_KIND_KEYFRAME = 15,
    OBJECT_KIND_TRACK_KEY = 16,
    OBJECT_KIND_TRACK_EVAL_NODE = 18,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_FILTER_HOST = 21,
    OBJECT_KIND_EFFECT_INSTANCE = 22,
};
constexpr int OBJECT_KIND_COUNT = 23;

// Object flags.
constexpr uint32_t OBJECT_FLAG_EXTENSIBLE = 0x1;
constexpr uint32_t OBJECT_FLAG_DISPOSED = 0x2;    // dispose member called by the collector
constexpr uint32_t OBJECT_FLAG_CONSTRUCTOR = 0x4; // function object usable with new
// Weak references point at the object: their list is kept beside the object
// (see ZrObjectBase::WeakList), since few objects ever have one.
constexpr uint32_t OBJECT_FLAG_WEAK_REFS = 0x8;
constexpr uint32_t OBJECT_FLAG_GREY = 0x10;       // on the collector's grey stack
// Set whenever the object is put in a remembered set of the collector and
// kept through retirement and reuse of its cell: an object without it is in
// no remembered set, so dropping it needs no search of the sets.
constexpr uint32_t OBJECT_FLAG_REMEMBERED = 0x20;

// The member id that no variable has (all 27 bits of a variable operand's
// id set): what code names a variable with when no name could be linked,
// as the debugger's watches do for names the game never uses. No object
// ever holds a member of it, so a read finds nothing set and a write
// stores nothing.
constexpr int32_t OBJECT_MEMBER_ID_NONE = 0x07FFFFFF;

// Property-layer hooks.
using GetOwnPropertyHook = void (*)(ZrObjectBase* object, RValue* result, const char* name);
using DeletePropertyHook = void (*)(ZrObjectBase* object, RValue* result, const char* name, bool strict);
using DefineOwnPropertyHook = int (*)(ZrObjectBase* object, const char* name, RValue* descriptor,
                                      bool throwFlag);

// The property-layer hooks of an object, shared by every object with the
// same three: objects refer to one interned record (ObjectHooks_Intern) by
// its number.
struct ObjectHooks
{
    GetOwnPropertyHook getOwnProperty;
    DeletePropertyHook deleteProperty;
    DefineOwnPropertyHook defineOwnProperty;
    uint8_t index; // in g_ObjectHooksByIndex
};
// The one record holding these three hooks (made on first use, kept for the
// process); null when all three are null. The hooks are the program's own
// functions, so their combinations are few: past 255 of them a new one is
// refused with a log line and null.
const ObjectHooks* ObjectHooks_Intern(GetOwnPropertyHook getOwnProperty, DeletePropertyHook deleteProperty,
                                      DefineOwnPropertyHook defineOwnProperty);
// Interned records by number; entry 0 is null (no hooks).
extern const ObjectHooks* g_ObjectHooksByIndex[256];

// Getter and setter of property objects, with the signature of compiled
// script functions: (self, other, result, argument count, argument pointers).
using PropertyFn = RValue* (*)(ZrObjectBase* self, ZrObjectBase* other, RValue* result, int argc,
                               RValue** args);

// The root class of the object model.
class CInstanceBase
{
public:
    virtual ~CInstanceBase() = default;
};

class ZrObjectBase : public CInstanceBase
{
public:
    // Not registered: subclass constructors call Register, AllocObject does.
    // Inline, so that a subclass's own words of the record are written once.
    ZrObjectBase(uint32_t memberCount, uint32_t defaultMemberKind)
        : m_tableSlot(-1), m_kind(OBJECT_KIND_STRUCT), m_flags(OBJECT_FLAG_EXTENSIBLE),
          m_hooksIndex(0), m_generation(0), m_defaultMemberKindCode(0), m_lastMarkCycle(0),
          m_memberCount(memberCount), m_prototype(nullptr), m_freePrev(nullptr), m_members(nullptr),
          m_className(nullptr)
    {
        SetDefaultMemberKind(defaultMemberKind);
    }
    ~ZrObjectBase() override;
    ZrObjectBase(const ZrObjectBase&) = delete;
    // Objects of exactly this record's size come from a pool of cells of
    // that size (the manager's next size class up would waste a quarter of
    // each); subclasses of any other size are blocks of the manager.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);
    ZrObjectBase& operator=(const ZrObjectBase&) = delete;

    // --- Virtual operations, in slot order after the two destructor slots. ---

    // The member cell of id for reading: own map, then the prototype's map
    // (one level), else a new empty own cell. When the member is a property
    // object and getterResult is given, the getter runs for this object into
    // *getterResult (a value the caller owns, undefined on entry, and
    // releases) and getterResult is returned; with null the property cell
    // itself is returned.
    virtual RValue* GetMemberRef(int32_t id, RValue* getterResult);
    // The own member cell of id for writing; a new cell takes a copy of the
    // prototype's value when the prototype holds one.
    virtual RValue* GetOwnMemberRef(int32_t id);
    // Collector traversal; true when the object was traversed by this call.
    virtual bool Mark(uint32_t* bitmap, int32_t bitCount);
    virtual void MarkSelf(uint32_t* bitmap, int32_t bitCount);
    virtual void MarkReferenced(uint32_t* bitmap, int32_t bitCount);
    // Retirement: the base clears weak references and releases the members;
    // subclasses release their members and delete themselves.
    virtual void Clear(bool keepSmallMap);
    virtual void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list);
    // Nulls the target of every weak reference to this object, frees the list.
    virtual void ClearWeakRefs();
    // While the game runs: a copy of the member "@@Dispose@@" when present;
    // otherwise a KIND_UNSET value.
    virtual RValue GetDisposeMember();

    // --- Members ---

    // The cell of id in the member map or null (makes the empty map).
    RValue* FindMember(int32_t id);
    // The cell of id, adding an empty one when absent; null only when no
    // cell can be had.
    RValue* GetOrCreateMember(int32_t id);
    // The cell of id without creating anything (no map, no cell); null when absent.
    RValue* PeekMember(int32_t id) const;
    bool HasMember(const char* name) const;
    RValue* FindMemberByName(const char* name);
    RValue* GetOrCreateMemberByName(const char* name);
    bool IsExtensible() const { return (m_flags & OBJECT_FLAG_EXTENSIBLE) != 0; }

    // By-name setters: nothing unless the object is extensible.
    void SetMemberObject(const char* name, ZrObjectBase* object, uint32_t flags);
    void SetMemberBool(const char* name, bool value, uint32_t flags);
    void SetMemberInt(const char* name, int32_t value, uint32_t flags);
    void SetMemberReal(const char* name, double value, uint32_t flags);
    void SetMemberInt64(const char* name, int64_t value, uint32_t flags);
    void SetMemberString(const char* name, const char* text, uint32_t flags);
    void SetMemberPtr(const char* name, void* pointer, uint32_t flags);
    void SetMemberValue(const char* name, const RValue* value, uint32_t flags);
    // A property object (this object as context unless useNullContext) under
    // the builtin-variable index of name or its instance-variable id.
    void SetMemberProperty(const char* name, bool useNullContext, PropertyFn getter, PropertyFn setter,
                           uint32_t flags);

    // --- Property-layer hooks (null when the object has none) ---
    GetOwnPropertyHook GetOwnPropertyFn() const
    {
        const ObjectHooks* hooks = Hooks();
        return hooks != nullptr ? hooks->getOwnProperty : nullptr;
    }
    DeletePropertyHook DeletePropertyFn() const
    {
        const ObjectHooks* hooks = Hooks();
        return hooks != nullptr ? hooks->deleteProperty : nullptr;
    }
    DefineOwnPropertyHook DefineOwnPropertyFn() const
    {
        const ObjectHooks* hooks = Hooks();
        return hooks != nullptr ? hooks->defineOwnProperty : nullptr;
    }
    void SetHooks(GetOwnPropertyHook getOwnProperty, DeletePropertyHook deleteProperty,
                  DefineOwnPropertyHook defineOwnProperty)
    {
        SetHooksRecord(ObjectHooks_Intern(getOwnProperty, deleteProperty, defineOwnProperty));
    }
    void SetGetOwnPropertyFn(GetOwnPropertyHook hook) { SetHooks(hook, DeletePropertyFn(), DefineOwnPropertyFn()); }

    // --- Weak references pointing at this object ---
    void AddWeakRef(CWeakRef* weakRef);
    void RemoveWeakRef(CWeakRef* weakRef);

    // --- Retirement ---

    // Retires this object: a method object is deleted; pooled kinds (0, 2
    // and 4) are cleared and go back on their free list; every other kind is
    // cleared and deleted. The object must not be used afterwards.
    void Free(bool keepSmallMap);
    // Releases the slot array and the member map's cells (into the deferred
    // list when one is given) and drops the prototype.
    void ReleaseMembers(bool keepSmallMap, DeferredReleaseList* list);
    // Takes an object-table slot and the new-object generation, and widens
    // that generation's slot range (made by every subclass constructor and
    // by AllocObject).
    void Register();

    // Kind of a new member cell: a value kind or KIND_UNSET, which stands
    // for any number past the value kinds too. Kept as the kind plus one,
    // with 0 for KIND_UNSET.
    uint32_t DefaultMemberKind() const { return uint32_t(int32_t(m_defaultMemberKindCode) - 1) & KIND_MASK; }
    void SetDefaultMemberKind(uint32_t kind)
    {
        kind &= KIND_MASK;
        m_defaultMemberKindCode = kind < kDefaultKindCodes - 1 ? uint8_t(kind + 1) : 0;
    }

    // The weak references to this object (null when it has none).
    uint32_t WeakRefCount() const;
    CWeakRef** WeakRefs() const;
    bool HasWeakRefs() const { return (m_flags & OBJECT_FLAG_WEAK_REFS) != 0; }
    // The shared hook record, null for none.
    const ObjectHooks* Hooks() const { return g_ObjectHooksByIndex[m_hooksIndex]; }
    void SetHooksRecord(const ObjectHooks* hooks) { m_hooksIndex = hooks != nullptr ? hooks->index : 0; }

    // The weak references to an object, made with the first one: few
    // objects have any.
    struct WeakRefList
    {
        CWeakRef** refs;
        uint32_t count;
    };

    // The list of weak references to this object; null unless
    // OBJECT_FLAG_WEAK_REFS is set.
    WeakRefList* WeakList() const;

    // --- Fields, in record order (56 bytes with the virtual table: one
    // pool cell, and an array with its two inline elements makes 88; a
    // struct made and dropped within one event stays in memory until the
    // next collection, so every word counts) ---
    // What the collector's sweep reads of every dead object (table slot,
    // kind, flags with the weak-reference flag, generation) lies together
    // near the start.
    int32_t m_tableSlot; // -1 when the object holds no object-table slot
    int8_t m_kind;           // ObjectKind
    uint8_t m_flags;
    uint8_t m_hooksIndex; // in g_ObjectHooksByIndex
    uint8_t m_generation : 3;            // 0 .. GC_GENERATION_COUNT - 1
    uint8_t m_defaultMemberKindCode : 5; // see DefaultMemberKind
    uint32_t m_lastMarkCycle;
    // An array object (OBJECT_KIND_ARRAY) has no declared members, prototype,
    // free-list or locals links or class name: its own fields (the names of
    // RefDynamicArrayOfRValue's) share those words, so that an array with its
    // inline elements is 88 bytes. m_members stays null in an array, since
    // walks over every object read it; a walk over every object that reads
    // any of the shared words checks the kind first.
    union
    {
        uint32_t m_memberCount; // declared member count
        int32_t refs;           // array: values referring to it (steers copy-on-write only)
    };
    // A live object's prototype; a retired object on its kind's free list
    // has none, and the same field links it to the next one there.
    union
    {
        ZrObjectBase* m_prototype;
        ZrObjectBase* m_freeNext;
        int64_t owner; // array: 0 = no owner yet
    };
    union
    {
        ZrObjectBase* m_freePrev; // also the enclosing locals link of a live locals object
        // Array: a memory-manager block, or the inline elements; null while
        // empty. Code that puts a block of its own here does so only while
        // it is null.
        RValue* items;
    };
    MemberMap* m_members; // variable id -> member cell (the map's own or the member-cell pool's)
    union
    {
        const char* m_className; // not owned
        int32_t length;          // array: elements
    };

private:
    static constexpr uint32_t kDefaultKindCodes = 32;
    // Takes the weak-reference list away from the object (null when none).
    WeakRefList* TakeWeakList();
    RValue* NewMemberCell(int32_t id);
    RValue* SetterCell(const char* name);
};

// A plain object of the given kind from that kind's free list, or a new one;
// registered, without a slot array.
ZrObjectBase* AllocObject(uint32_t memberCount, uint32_t defaultMemberKind, int32_t kind);
// Deletes every pooled object and empties the free lists.
void FreeObjectPools();
// Deletes the pooled objects of each kind after its first keep ones.
void ObjectFreeLists_Trim(int32_t keep);
// Gives the cells the calling thread keeps of the object, array and
// member-map pools back to them (a thread that made or dropped objects and
// ends).
void ObjectPools_ReturnThreadCells();
// Gives back to the memory manager the blocks of the object, array and
// member-map pools whose cells are all free (the calling thread's own
// cells go back first); the bytes given back.
int64_t ObjectPools_GiveBackFreeBlocks();
// Head of the free list of a kind (retired objects of kinds 0, 2 and 4).
ZrObjectBase* ObjectFreeList(int32_t kind);
// Makes head (or null) the first object of a kind's free list, its back link
// nulled; the frame tick and the collector's hand-over rearrange the lists.
void ObjectFreeList_SetHead(int32_t kind, ZrObjectBase* head);

// Set when the main loop starts, cleared when the game ends or quits;
// GetDisposeMember yields nothing while it is clear.
extern bool g_bGameRunning;

// --- Object table: every registered live object by slot ---
struct ObjectTableRecord
{
    ZrObjectBase** entries;
    int32_t capacity;
    int32_t liveCount;
    int32_t scanHint; // lowest index that may be free
    // Slots given back, handed out first. It holds at most freeCapacity of
    // them (which stops growing at 65536); slots it has no room for, and the
    // new slots of a grown table, are found by scanning from scanHint.
    int32_t* freeStack;
    int32_t freeCount;
    int32_t freeCapacity;
    // Slots the entries' reserved address space holds (the table grows in
    // place up to it); 0 when the entries are a block of the memory manager.
    int64_t reservedCapacity;
};
extern ObjectTableRecord ObjectTable;

int32_t ObjectTable_Insert(ZrObjectBase* object);
void ObjectTable_Remove(int32_t slot);
// As ObjectTable_Remove, for a slot inside the table that holds an object.
inline void ObjectTable_RemoveAt(int32_t slot)
{
    ObjectTable.entries[slot] = nullptr;
    if (ObjectTable.freeCount < ObjectTable.freeCapacity)
        ObjectTable.freeStack[ObjectTable.freeCount++] = slot;
    if (slot < ObjectTable.scanHint)
        ObjectTable.scanHint = slot;
    --ObjectTable.liveCount;
}
// After a collection the game asked for: a table more than four times
// larger than its live objects gives back the slots above the last live one,
// down to twice the live objects, with the collector's bit for each (its
// entries' memory too, where they are a block of the memory manager). A
// game that filled its memory with objects and let go of them would
// otherwise keep a table of its fullest size. Nothing changes where the
// smaller arrays cannot be had; no error is raised.
void ObjectTable_GiveBackSlots();
// Frees the table's arrays (at exit); the objects are not touched.
void ObjectTable_Destroy();
// An empty table of its first size (128 slots, slot 0 handed out first);
// every object must be gone.
void ObjectTable_Reset();

// --- Text of objects ---

// Native "toString" of engine-object prototypes: "{ name : value, ... }"
// over the object and its prototype chain.
void PrototypeToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

struct StringBuilder
{
    char* text; // memory-manager block, NUL-terminated
    int32_t capacity;
    int32_t length;
};
void StringBuilder_Init(StringBuilder* builder, int32_t capacity);
void StringBuilder_Free(StringBuilder* builder);
void StringBuilder_AppendText(StringBuilder* builder, const char* text);
// Appends the value's text form; undefined raises "unable to add undefined
// to a string" and appends nothing.
void StringBuilder_AppendValue(StringBuilder* builder, const RValue* value);

// The instance-variable count of the game file's variable chunk, which sizes
// new structs and methods (2 when the chunk gives 0).
extern int32_t g_VariableInstanceCount;
inline uint32_t Variable_StructMemberCapacity()
{
    return g_VariableInstanceCount > 0 ? uint32_t(g_VariableInstanceCount) : 2u;
}

// The object that holds the global variables (and serves as global scope);
// made while the game data file loads, null before.
extern ZrObjectBase* g_pGlobalObject;
