// A record on its way into a structure that no one else holds yet (a map's
// new entry, a room's new layer): given back on every way out, an error
// raised included, until the structure has taken it.
#pragma once

template <typename T, void (*GiveBack)(T*)> class HeldUntilTaken
{
public:
    explicit HeldUntilTaken(T* record) : m_record(record) {}
    ~HeldUntilTaken()
    {
        if (m_record != nullptr)
            GiveBack(m_record);
    }
    HeldUntilTaken(const HeldUntilTaken&) = delete;
    HeldUntilTaken& operator=(const HeldUntilTaken&) = delete;
    void Taken() { m_record = nullptr; }

private:
    T* m_record;
};
