// md5_*, sha1_* and base64_*: digests of texts and files as lower-case hex
// digits, and base64.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Platform.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Digest.h"
#include "Files/Support/Support_UTF8.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// The 16-bit units of the unicode forms: one per code point, little-endian;
// a code point above 0xFFFF gives its low 16 bits, then the bits above.
std::vector<uint8_t> Units(const char* text)
{
    std::vector<uint8_t> bytes;
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(text);
    // Code point 0 ends the loop, so it adds no bytes, and an empty text gives an empty vector.
    while (uint32_t cp = UTF8_DecodeNext(&cursor))
    {
        auto put = [&](uint32_t unit)
        {
            bytes.push_back(uint8_t(unit & 0xFF));
            bytes.push_back(uint8_t((unit >> 8) & 0xFF));
        };
        // No surrogate pairs are made: U+1F600 gives the units 0xF600 and 0x0001, hence the bytes
        // 00 F6 01 00. Changing this would change the digests of such texts.
        put(cp & 0xFFFF);
        if (cp > 0xFFFF)
            put(cp >> 16);
    }
    return bytes;
}

std::string Md5(const uint8_t* bytes, size_t length)
{
    MD5Context context;
    MD5_Init(&context);
    MD5_Update(&context, bytes, length);
    MD5_Final(&context);
    // 16 digest bytes at two digits each, plus the terminating zero.
    char hex[33];
    // Each call writes two digits and a zero, and the next call overwrites that zero; the last one
    // lands in hex[32].
    for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", context.digest[i]);
    return hex;
}

std::string Sha1(const uint8_t* bytes, size_t length)
{
    SHA1Context context;
    SHA1_Reset(&context);
    SHA1_Input(&context, bytes, length);
    SHA1_Result(&context);
    char hex[41];
    // The digest is five 32-bit words. Printing each as a number puts its highest digit first
    // whatever the byte order of the machine, and the padding to eight digits keeps leading zeros,
    // so the text is always 40 digits long.
    for (int i = 0; i < 5; ++i)
        snprintf(hex + 8 * i, 9, "%08x", context.digest[i]);
    return hex;
}

// The file's bytes, from the save area first, then the bundle; false when
// neither holds it.
bool ReadFile(const char* name, std::vector<uint8_t>* out)
{
    int64_t size = 0;
    uint8_t* data = LoadSave_ReadSaveFile(name, &size);
    if (data == nullptr)
        data = LoadSave_ReadBundleFile(name, &size);
    if (data == nullptr)
        return false;
    // The bytes are copied so that the loader's buffer can be released here and the caller has
    // nothing to free. A buffer of size 0 still counts as a found file, which then gets the digest
    // of no bytes.
    out->assign(data, data + size);
    MemFree(data);
    return true;
}

// The digest function is a template argument, so one body serves both MD5 and SHA-1 and each
// instance can be registered as a builtin of its own. The text's bytes are hashed as they are,
// without the terminating zero.
template <std::string (*Digest)(const uint8_t*, size_t)> void Utf8(BuiltinCall& call)
{
    const char* text = BuiltinReadArg<const char*>(call.args, 0);
    SetStringValue(&call.result, Digest(reinterpret_cast<const uint8_t*>(text), strlen(text)).c_str());
}

template <std::string (*Digest)(const uint8_t*, size_t)> void Unicode(BuiltinCall& call)
{
    const std::vector<uint8_t> units = Units(BuiltinReadArg<const char*>(call.args, 0));
    SetStringValue(&call.result, Digest(units.data(), units.size()).c_str());
}

template <std::string (*Digest)(const uint8_t*, size_t)> void File(BuiltinCall& call)
{
    std::vector<uint8_t> bytes;
    const std::string name = BuiltinReadArg<const char*>(call.args, 0);
    // The temporary string from Digest lives until the end of the whole statement, so its c_str()
    // is still valid inside SetStringValue. A file that cannot be read gives an empty text rather
    // than an error.
    SetStringValue(&call.result,
                   ReadFile(name.c_str(), &bytes) ? Digest(bytes.data(), bytes.size()).c_str() : "");
}

void Base64Encode(BuiltinCall& call)
{
    const char* text = BuiltinReadArg<const char*>(call.args, 0);
    const size_t length = strlen(text);
    // Every started group of three bytes becomes four characters, plus one for the terminating
    // zero: 4 bytes give 4 * 2 + 1 = 9, and an empty text gives 1.
    std::vector<char> out(4 * ((length + 2) / 3) + 1);
    Base64_Encode(text, int32_t(length), out.data());
    SetStringValue(&call.result, out.data());
}

// The decoded bytes up to the first zero byte.
void Base64Decode(BuiltinCall& call)
{
    const char* text = BuiltinReadArg<const char*>(call.args, 0);
    const int32_t size = Base64_DecodedLength(text);
    // A length of zero or less still leaves one zero byte, so the result is then an empty text.
    // Otherwise the extra byte ends the decoded data, and size + 1 passed below is the full size
    // of the buffer.
    std::vector<char> out(size_t(size > 0 ? size : 0) + 1, '\0');
    if (size > 0)
        Base64_Decode(text, size + 1, out.data(), true);
    SetStringValue(&call.result, out.data());
}

} // namespace

void InitHashFunctions()
{
    RegisterBuiltin("base64_encode", Builtin_Bind<Base64Encode>, 1);
    RegisterBuiltin("base64_decode", Builtin_Bind<Base64Decode>, 1);
    RegisterBuiltin("md5_string_utf8", Builtin_Bind<Utf8<Md5>>, 1);
    RegisterBuiltin("md5_string_unicode", Builtin_Bind<Unicode<Md5>>, 1);
    RegisterBuiltin("md5_file", Builtin_Bind<File<Md5>>, 1);
    RegisterBuiltin("sha1_string_utf8", Builtin_Bind<Utf8<Sha1>>, 1);
    RegisterBuiltin("sha1_string_unicode", Builtin_Bind<Unicode<Sha1>>, 1);
    RegisterBuiltin("sha1_file", Builtin_Bind<File<Sha1>>, 1);
}
