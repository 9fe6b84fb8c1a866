/*
 * Reads the test library's recorded state by looking up its exported functions by name and calling
 * them through casts that must match its signatures.
 */
#include "Files/Extension/Extension_TestSupport.h"

#include <dlfcn.h>
#include <stdexcept>

namespace exttest
{

void* Symbol(const char* name)
{
    // Opened on the first call and never closed here, so the library's counters carry over between
    // tests until Reset.
    static void* handle = dlopen(LibraryPath(), RTLD_LAZY);
    if (handle == nullptr)
        throw std::runtime_error(std::string("cannot open the test extension: ") + dlerror());
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("the test extension has no ") + name);
    return symbol;
}

// Points at the library's own copy, which Reset zeroes.
const ZrRunnerInterface* SavedTable()
{
    return reinterpret_cast<const ZrRunnerInterface* (*)()>(Symbol("ext_saved_table"))();
}
unsigned long SavedSize()
{
    return reinterpret_cast<unsigned long (*)()>(Symbol("ext_saved_size"))();
}
// Gives -1 for an unknown name.
int Count(const char* what)
{
    return reinterpret_cast<int (*)(const char*)>(Symbol("ext_count"))(what);
}
void* const* Callbacks()
{
    return reinterpret_cast<void* const* (*)()>(Symbol("ext_callbacks"))();
}
// Copied, so the text outlives a later Reset.
std::string PreGraphicsArgument()
{
    return reinterpret_cast<const char* (*)()>(Symbol("ext_pregraphics_argument"))();
}
void Reset()
{
    reinterpret_cast<void (*)()>(Symbol("ext_reset"))();
}

} // namespace exttest
