// Helpers of the data-structure tests: the ds builtins registered, a short
// text of any value and of a whole container (to compare with a table), and
// the main log captured.
#pragma once

#include "Files/Function/Function_ValueSupport.h"

#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_DS.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_DsPriority.h"
#include "Files/Support/Support_DsQueue.h"
#include "Files/Support/Support_DsStack.h"

#include <cstdio>
#include <string>

namespace dstest
{

using fntest::Value;

inline void EnsureDsRegistered()
{
    int index;
    if (!FindFunctionIndex("ds_list_create", &index))
        InitDSFunctions();
}

inline Value Ds(const char* name, std::initializer_list<Value> args = {})
{
    EnsureDsRegistered();
    return fntest::Call(name, args);
}

inline std::string DsError(const char* name, std::initializer_list<Value> args = {})
{
    EnsureDsRegistered();
    return fntest::CallError(name, args);
}

// A value as the tables write it: 1.5, "text", undefined, true, i32:3,
// i64:4, [1,2], ptr, struct; a nested flag adds @map or @list.
inline std::string Show(const RValue* v)
{
    if (v == nullptr)
        return "null";
    std::string text;
    char buffer[64];
    switch (v->kind & KIND_MASK)
    {
    case KIND_REAL:
        snprintf(buffer, sizeof buffer, "%.10g", v->real);
        text = buffer;
        break;
    case KIND_STRING:
        text = std::string("\"") + (v->str != nullptr ? v->str->Text() : "") + "\"";
        break;
    case KIND_BOOL:
        text = v->real != 0.0 ? "true" : "false";
        break;
    case KIND_INT32:
        text = "i32:" + std::to_string(v->i32);
        break;
    case KIND_INT64:
        text = "i64:" + std::to_string(v->i64);
        break;
    case KIND_UNDEFINED:
        text = "undefined";
        break;
    case KIND_ARRAY:
        text = "[";
        for (int32_t i = 0; v->arr != nullptr && i < v->arr->length; ++i)
            text += (i > 0 ? "," : "") + Show(&v->arr->items[i]);
        text += "]";
        break;
    case KIND_PTR:
        text = "ptr";
        break;
    case KIND_OBJECT:
        text = "struct";
        break;
    default:
        text = "kind" + std::to_string(v->kind & KIND_MASK);
        break;
    }
    if ((v->kind & KIND_FLAG_MAP) != 0)
        text += "@map";
    if ((v->kind & KIND_FLAG_LIST) != 0)
        text += "@list";
    return text;
}
inline std::string Show(const Value& v)
{
    return Show(&v.Raw());
}

// Containers as text: a stack bottom to top and a queue head to tail
// "(1,2)", a list "[1,2]", a map in iteration order "{k:v,...}", a priority
// queue in entry order "<v/p,...>", a grid row by row "1,2;3,4".
inline std::string ShowStack(const CDS_Stack* s)
{
    std::string t = "(";
    for (int32_t i = 0; i < s->m_count; ++i)
        t += (i > 0 ? "," : "") + Show(&s->m_values[i]);
    return t + ")";
}
inline std::string ShowQueue(const CDS_Queue* q)
{
    std::string t = "(";
    for (int32_t i = q->m_head; i < q->m_tail; ++i)
        t += (i > q->m_head ? "," : "") + Show(&q->m_values[i]);
    return t + ")";
}
inline std::string ShowList(const CDS_List* l)
{
    std::string t = "[";
    for (int32_t i = 0; i < l->Size(); ++i)
        t += (i > 0 ? "," : "") + Show(l->GetValue(i));
    return t + "]";
}
inline std::string ShowMap(const CDS_Map* m)
{
    std::string t = "{";
    bool first = true;
    m->ForEach(
        [&](const DsMapEntry* e)
        {
            t += (first ? "" : ",") + Show(&e->key) + ":" + Show(&e->value);
            first = false;
        });
    return t + "}";
}
inline std::string ShowPriority(const CDS_Priority* p)
{
    std::string t = "<";
    for (int32_t i = 0; i < p->Size(); ++i)
        t += (i > 0 ? "," : "") + Show(&p->m_values[i]) + "/" + Show(&p->m_priorities[i]);
    return t + ">";
}
inline std::string ShowGrid(const CDS_Grid* g)
{
    std::string t;
    for (int32_t y = 0; y < g->Height(); ++y)
    {
        if (y > 0)
            t += ";";
        for (int32_t x = 0; x < g->Width(); ++x)
            t += (x > 0 ? "," : "") + (g->Inside(x, y) ? Show(g->Cell(x, y)) : std::string("-"));
    }
    return t;
}

// The main log's lines while the capture lives.
class ConsoleCapture
{
public:
    ConsoleCapture() : m_old(g_pMainLog) { g_pMainLog = &m_console; }
    ~ConsoleCapture() { g_pMainLog = m_old; }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::string Text() const { return m_console.Text(); }
    void Clear() { m_console.Clear(); }

private:
    TErrStreamConsole m_console;
    tagIConsole* m_old;
};

// A string value for tables (one reference, owned by the Value).
inline Value Str(const char* text)
{
    return Value(text);
}

} // namespace dstest
