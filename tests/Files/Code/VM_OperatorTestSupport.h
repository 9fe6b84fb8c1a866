// Calling one operator handler on a stack of typed entries made by hand, so
// that a test sees the exact entry kind a handler leaves (which a program's
// result, always a whole value, would hide).
#pragma once

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMStack.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

namespace optest
{

// One stack entry: the type code and its payload. Strings are made when the
// entry is pushed; the handler owns them from then on.
struct Entry
{
    int type = VM_TYPE_DOUBLE;
    double d = 0;
    float f = 0;
    int64_t l = 0; // i, b and l entries
    RValue v = {}; // v entries (a string value's text is in text)
    std::string text;
    bool nullString = false; // an s entry (or string value) without a record
    // Above -1: the string record claims this many bytes of text while it
    // holds only `text`. It stands in for a text too long to make in a test:
    // a handler must refuse it by its length before it reads a byte.
    int64_t claimedLength = -1;
};

inline Entry D(double d)
{
    Entry e;
    e.type = VM_TYPE_DOUBLE;
    e.d = d;
    return e;
}
inline Entry F(float f)
{
    Entry e;
    e.type = VM_TYPE_FLOAT;
    e.f = f;
    return e;
}
inline Entry I(int32_t i)
{
    Entry e;
    e.type = VM_TYPE_INT;
    e.l = i;
    return e;
}
inline Entry L(int64_t l)
{
    Entry e;
    e.type = VM_TYPE_LONG;
    e.l = l;
    return e;
}
inline Entry B(int32_t b)
{
    Entry e;
    e.type = VM_TYPE_BOOL;
    e.l = b;
    return e;
}
inline Entry S(const char* text)
{
    Entry e;
    e.type = VM_TYPE_STRING;
    if (text == nullptr)
        e.nullString = true;
    else
        e.text = text;
    return e;
}
// An entry of a type that takes no stack space (u, or a code above 7).
inline Entry NoEntry(int type)
{
    Entry e;
    e.type = type;
    return e;
}
inline Entry V(uint32_t kind, int64_t payload = 0)
{
    Entry e;
    e.type = VM_TYPE_VARIABLE;
    e.v.i64 = payload;
    e.v.flags = 0;
    e.v.kind = kind;
    return e;
}
inline Entry VReal(double d)
{
    Entry e = V(KIND_REAL);
    e.v.real = d;
    return e;
}
inline Entry VBool(double d)
{
    Entry e = V(KIND_BOOL);
    e.v.real = d;
    return e;
}
inline Entry VInt32(int32_t i)
{
    Entry e = V(KIND_INT32);
    e.v.i32 = i;
    return e;
}
inline Entry VInt64(int64_t i)
{
    return V(KIND_INT64, i);
}
inline Entry VString(const char* text)
{
    Entry e = V(KIND_STRING);
    e.text = text;
    return e;
}
// A string entry (or value) whose record claims `length` bytes.
inline Entry Claiming(Entry e, int64_t length)
{
    e.claimedLength = length;
    return e;
}
inline Entry VPtr(const void* p)
{
    Entry e = V(KIND_PTR);
    e.v.ptr = const_cast<void*>(p);
    return e;
}
inline Entry VObject(void* p)
{
    Entry e = V(KIND_OBJECT);
    e.v.ptr = p;
    return e;
}

inline const char* TypeName(int type)
{
    return VM_TypeLetter(type);
}

inline std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    os << TypeName(e.type) << ":";
    switch (e.type)
    {
    case VM_TYPE_DOUBLE:
        return os << e.d;
    case VM_TYPE_FLOAT:
        return os << e.f;
    case VM_TYPE_STRING:
        return os << '"' << e.text << '"';
    case VM_TYPE_VARIABLE:
        if (e.v.kind == KIND_STRING)
            return os << "string \"" << e.text << '"';
        if (e.v.kind == KIND_REAL || e.v.kind == KIND_BOOL)
            return os << "kind " << e.v.kind << " " << e.v.real;
        return os << "kind " << e.v.kind << " " << e.v.i64;
    default:
        return os << e.l;
    }
}

// What a handler left: the entries it consumed, what it pushed, or the text
// of the error it raised.
struct Outcome
{
    std::string error;      // "" when none
    int64_t pushed = 0;     // bytes pushed where the operands were (negative: fewer)
    uint8_t bytes[16] = {}; // the top entry's bytes
    uint8_t* top = nullptr;

    RValue Value() const
    {
        RValue v;
        memcpy(static_cast<void*>(&v), bytes, 16);
        return v;
    }
    double Double() const
    {
        double d;
        memcpy(&d, bytes, 8);
        return d;
    }
    float Float() const
    {
        float f;
        memcpy(&f, bytes, 4);
        return f;
    }
    int32_t Int() const
    {
        int32_t i;
        memcpy(&i, bytes, 4);
        return i;
    }
    int64_t Long() const
    {
        int64_t l;
        memcpy(&l, bytes, 8);
        return l;
    }
    RefString* String() const
    {
        RefString* s;
        memcpy(&s, bytes, sizeof s);
        return s;
    }
};

// The text an operator raised. A script-level error (a ReferenceError the
// ECMAScript-style operators throw) that nothing catches ends as "Unable to
// find a handler for exception ..."; the error's own message is then read
// from the thrown value, which is still pending.
inline std::string RaisedText(const ZrTXSException& e)
{
    const std::string text = e.Message();
    if (text.rfind("Unable to find a handler for exception", 0) == 0 && VM_Resume.value.kind == KIND_OBJECT &&
        VM_Resume.value.obj != nullptr)
    {
        if (const RValue* message = VM_Resume.value.obj->FindMemberByName("message");
            message != nullptr && message->kind == KIND_STRING && message->str != nullptr)
            return message->str->Text();
    }
    return text;
}

// A VM stack block and an execution context around it.
class Harness
{
public:
    Harness()
    {
        memset(&m_context, 0, sizeof m_context);
        VM_ClearLocalCache(&m_context);
        m_context.stackLow = m_block;
        m_context.stackStart = m_block + sizeof m_block - 64;
        m_context.pendingLocals = -1;
        // A decoding of no code: a jump lands at index 0.
        m_offsetMap[0] = 0;
        m_decoded.record.offsetMap = m_offsetMap;
        m_decoded.record.starts = m_offsetMap;
        m_context.handlers = m_decoded.handlers;
        m_sp = m_context.stackStart;
    }
    VMExec* Context() { return &m_context; }
    // The record of the context's (empty) decoding.
    VMDecodedHeader& Code() { return m_decoded.record; }
    uint8_t* Sp() const { return m_sp; }

    void Push(const Entry& e)
    {
        switch (e.type)
        {
        case VM_TYPE_DOUBLE:
            m_sp -= 8;
            memcpy(m_sp, &e.d, 8);
            break;
        case VM_TYPE_FLOAT:
            m_sp -= 4;
            memcpy(m_sp, &e.f, 4);
            break;
        case VM_TYPE_INT:
        case VM_TYPE_BOOL:
        {
            const int32_t i = int32_t(e.l);
            m_sp -= 4;
            memcpy(m_sp, &i, 4);
            break;
        }
        case VM_TYPE_LONG:
            m_sp -= 8;
            memcpy(m_sp, &e.l, 8);
            break;
        case VM_TYPE_STRING:
        {
            RefString* s = e.nullString ? nullptr : MakeRecord(e);
            m_sp -= 8;
            memcpy(m_sp, &s, sizeof s);
            break;
        }
        case VM_TYPE_VARIABLE:
        {
            RValue v = e.v;
            if (v.kind == KIND_STRING)
                v.str = e.nullString ? nullptr : MakeRecord(e);
            m_sp -= 16;
            memcpy(m_sp, static_cast<const void*>(&v), 16);
            break;
        }
        default:
            break;
        }
    }

    static RefString* MakeRecord(const Entry& e)
    {
        RefString* s = RefString::Make(e.text.c_str());
        if (e.claimedLength >= 0)
            s->length = int32_t(e.claimedLength);
        return s;
    }

    // Runs the handler with sp at the current top; the stack position
    // before the operands were pushed is `base`.
    Outcome Run(VMHandler handler, uint32_t word, uint8_t* base)
    {
        Outcome out;
        try
        {
            uint8_t* sp = handler(word, m_sp, m_operand, &m_context);
            out.top = sp;
            out.pushed = base - sp;
            memcpy(out.bytes, sp, 16);
            m_sp = sp;
        }
        catch (const ZrTXSException& e)
        {
            out.error = RaisedText(e);
        }
        return out;
    }

    // The word after the instruction (a following branch, for instance).
    void SetOperand(const uint8_t* operand) { m_operand = operand; }

private:
    alignas(16) uint8_t m_block[4096] = {};
    int32_t m_offsetMap[1] = {};
    struct
    {
        VMDecodedHeader record;
        VMHandler handlers[1];
    } m_decoded = {};
    VMExec m_context;
    uint8_t* m_sp;
    const uint8_t* m_operand = nullptr;
};

// Runs a two-operand handler over (left, right) with the instruction word
// made from opcode, the two entries' types and the mode.
inline Outcome Binary(VMHandler handler, uint8_t opcode, const Entry& left, const Entry& right, int mode = 0,
                      uint32_t extraBits = 0)
{
    Harness h;
    uint8_t* base = h.Sp();
    h.Push(left);
    h.Push(right);
    const uint32_t word = VM_MakeModeWord(opcode, right.type, left.type, mode) | extraBits;
    return h.Run(handler, word, base);
}

inline Outcome Unary(VMHandler handler, uint8_t opcode, const Entry& operand, int mode = 0, int target = 0)
{
    Harness h;
    uint8_t* base = h.Sp();
    h.Push(operand);
    const uint32_t word = VM_MakeModeWord(opcode, operand.type, target, mode);
    return h.Run(handler, word, base);
}

// The outcome matches the expected entry: same kind of entry in place of
// the operands and the same value. Strings are compared by text and
// released.
inline std::string Mismatch(const Outcome& out, const Entry& expected)
{
    if (!out.error.empty())
        return "raised \"" + out.error + "\"";
    const int64_t size = VM_StackEntrySize(expected.type);
    if (out.pushed != size)
        return "pushed " + std::to_string(out.pushed) + " bytes, expected a ." + TypeName(expected.type) +
               " entry";
    auto sameDouble = [](double a, double b)
    { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); };
    switch (expected.type)
    {
    case VM_TYPE_DOUBLE:
        return sameDouble(out.Double(), expected.d) ? "" : "double " + std::to_string(out.Double());
    case VM_TYPE_FLOAT:
        return sameDouble(out.Float(), expected.f) ? "" : "float " + std::to_string(out.Float());
    case VM_TYPE_INT:
    case VM_TYPE_BOOL:
        return out.Int() == int32_t(expected.l) ? "" : "int " + std::to_string(out.Int());
    case VM_TYPE_LONG:
        return out.Long() == expected.l ? "" : "long " + std::to_string(out.Long());
    case VM_TYPE_STRING:
    {
        RefString* s = out.String();
        const std::string text = s != nullptr && s->text != nullptr ? s->text : "<null>";
        const int refs = s != nullptr ? s->refs : 0;
        if (s != nullptr)
            s->Release();
        if (refs != 1)
            return "string with " + std::to_string(refs) + " references";
        return text == expected.text ? "" : "string \"" + text + "\"";
    }
    default:
    {
        RValue v = out.Value();
        std::string why;
        if ((v.kind & KIND_MASK) != expected.v.kind)
            why = "value of kind " + std::to_string(v.kind);
        else if (v.kind == KIND_STRING)
        {
            const std::string text = v.str != nullptr && v.str->text != nullptr ? v.str->text : "<null>";
            if (text != expected.text)
                why = "string value \"" + text + "\"";
        }
        else if (v.kind == KIND_REAL || v.kind == KIND_BOOL)
        {
            if (!sameDouble(v.real, expected.v.real))
                why = "real value " + std::to_string(v.real);
        }
        else if (v.kind == KIND_INT32)
        {
            if (v.i32 != expected.v.i32)
                why = "int32 value " + std::to_string(v.i32);
        }
        else if (v.i64 != expected.v.i64)
        {
            why = "value payload " + std::to_string(v.i64);
        }
        RValue_Free(&v);
        return why;
    }
    }
}

// Expectation of a table row: an entry, or an error text.
struct Expect
{
    Entry entry;
    const char* error = nullptr;
};
inline Expect Gives(const Entry& e)
{
    return Expect{e, nullptr};
}
inline Expect Raises(const char* text)
{
    return Expect{Entry{}, text};
}

inline std::string Check(const Outcome& out, const Expect& expected)
{
    if (expected.error != nullptr)
    {
        if (out.error == expected.error)
            return "";
        if (out.error.empty())
        {
            // Release what was pushed before reporting.
            if (out.pushed == 16)
            {
                RValue v = out.Value();
                RValue_Free(&v);
            }
            return "raised nothing";
        }
        return "raised \"" + out.error + "\"";
    }
    return Mismatch(out, expected.entry);
}

} // namespace optest
