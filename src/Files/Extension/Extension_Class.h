// The extension tree of the game data file: packages of native library
// files, each naming the functions scripts call by name. All strings are
// private copies that the records free.
#pragma once

#include "Platform/Platform_Array.h"

#include <cstdint>

// Argument and return type code of an extension function: 1 is a string,
// every other code a real.
constexpr int32_t EXTENSION_TYPE_STRING = 1;
constexpr int32_t EXTENSION_TYPE_REAL = 2;
constexpr int32_t EXTENSION_MAX_ARG_TYPES = 16;

// Replaces *field with a private copy of text (null stays null).
void Extension_SetString(char** field, const char* text);

class CExtensionFunction
{
public:
    CExtensionFunction();
    virtual ~CExtensionFunction();
    CExtensionFunction(const CExtensionFunction&) = delete;
    CExtensionFunction& operator=(const CExtensionFunction&) = delete;

    // Type i of the arguments; 2 (real) outside 0..15, where setting is ignored.
    int32_t GetArgType(int32_t i) const;
    void SetArgType(int32_t i, int32_t type);

    char* m_name;         // the name scripts call it by
    char* m_externalName; // the library symbol
    int32_t m_kind;       // call kind: 12, or anything else
    int32_t m_id;         // global id; called as function index 500000 + id
    int32_t m_argCount;   // -1 in a new record
    int32_t m_argTypes[EXTENSION_MAX_ARG_TYPES];
    int32_t m_returnType;
    char* m_help; // never set by the loader
};

class CExtensionFile
{
public:
    CExtensionFile();
    virtual ~CExtensionFile();
    CExtensionFile(const CExtensionFile&) = delete;
    CExtensionFile& operator=(const CExtensionFile&) = delete;

    // Destroys the functions from n on and appends new empty ones up to n.
    bool ResizeFunctions(int32_t n);
    int32_t FunctionCount() const { return m_functions.Count(); }
    CExtensionFunction* Function(int32_t i) const { return m_functions[i]; }

    char* m_fileName; // the library as the game ships it
    int32_t m_kind;   // stored, read by nothing
    char* m_initName;
    char* m_finalName;
    TArray<CExtensionFunction*> m_functions;
};

class CExtensionPackage
{
public:
    CExtensionPackage();
    virtual ~CExtensionPackage();
    CExtensionPackage(const CExtensionPackage&) = delete;
    CExtensionPackage& operator=(const CExtensionPackage&) = delete;

    bool ResizeFiles(int32_t n);
    int32_t FileCount() const { return m_files.Count(); }
    CExtensionFile* File(int32_t i) const { return m_files[i]; }

    char* m_kept1; // the record's second string, read by nothing
    char* m_name;
    char* m_kept2; // the record's third string, read by nothing
    TArray<CExtensionFile*> m_files;
};
