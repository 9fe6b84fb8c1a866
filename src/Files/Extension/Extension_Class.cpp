/*
 * Builds and frees the tree of extension records: a package owns its files and a file owns its
 * functions, held as pointers in arrays. Both levels grow and shrink through ResizeOwned, and each
 * destructor resizes its array to 0 before freeing its own strings, so deleting a package frees
 * everything below it.
 */
#include "Files/Extension/Extension_Class.h"

#include "Files/Code/Code_RValue.h"
#include "Files/Support/Support_Random.h"
#include "Platform/MemoryManager.h"

#include <cstdio>

// The old text is freed before the new one is copied, so text must not point into *field.
void Extension_SetString(char** field, const char* text)
{
    MemFree(*field);
    *field = DuplicateString(text);
}

namespace
{
// Resizes an array of owned records: the ones from n on are destroyed, new
// empty ones fill up to n.
template <typename T> bool ResizeOwned(TArray<T*>& items, int32_t n)
{
    if (n < 0)
        return false;
    // Records are deleted while their pointers are still in the array. Going from 5 to 3 deletes
    // items 3 and 4, and the filling loop below then has nothing to do.
    for (int32_t i = n; i < items.Count(); ++i)
        delete items[i];
    const int32_t old = items.Count();
    if (!items.Resize(n))
        return false;
    for (int32_t i = old; i < n; ++i)
        items[i] = new T();
    return true;
}
} // namespace

CExtensionFunction::CExtensionFunction()
    : m_name(nullptr), m_externalName(nullptr), m_kind(0), m_id(0), m_argCount(-1), m_returnType(2),
      m_help(nullptr)
{
    for (int32_t& t : m_argTypes)
        t = EXTENSION_TYPE_REAL;
}

CExtensionFunction::~CExtensionFunction()
{
    MemFree(m_name);
    MemFree(m_externalName);
    MemFree(m_help);
}

int32_t CExtensionFunction::GetArgType(int32_t i) const
{
    return i >= 0 && i < EXTENSION_MAX_ARG_TYPES ? m_argTypes[i] : EXTENSION_TYPE_REAL;
}

void CExtensionFunction::SetArgType(int32_t i, int32_t type)
{
    if (i >= 0 && i < EXTENSION_MAX_ARG_TYPES)
        m_argTypes[i] = type;
}

CExtensionFile::CExtensionFile() : m_fileName(nullptr), m_kind(0), m_initName(nullptr), m_finalName(nullptr)
{
}

CExtensionFile::~CExtensionFile()
{
    ResizeFunctions(0);
    MemFree(m_fileName);
    MemFree(m_initName);
    MemFree(m_finalName);
}

bool CExtensionFile::ResizeFunctions(int32_t n)
{
    return ResizeOwned(m_functions, n);
}

CExtensionPackage::CExtensionPackage() : m_kept1(nullptr), m_name(nullptr), m_kept2(nullptr)
{
    // A placeholder until the record is read.
    char name[16];
    // Four letters, at most 10 digits and the end mark take 15 of the 16 bytes.
    snprintf(name, sizeof name, "temp%u", Random_Int(999));
    m_name = DuplicateString(name);
}

CExtensionPackage::~CExtensionPackage()
{
    ResizeFiles(0);
    MemFree(m_kept1);
    MemFree(m_name);
    MemFree(m_kept2);
}

bool CExtensionPackage::ResizeFiles(int32_t n)
{
    return ResizeOwned(m_files, n);
}
