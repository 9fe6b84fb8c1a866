/*
 * Turns a map into a text that begins with a header tied to this machine, and back. Saving runs
 * from JSON text through base64 to the file, with the header in front; loading recomputes the
 * header, compares it and only then decodes the rest. Both directions take the header from
 * DsSecure_Header, so a change of machine id or key makes earlier files fail to load.
 */
#include "Files/Support/Support_DsSecure.h"

#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_LoadGame.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_DsJson.h"
#include "Files/Support/Support_IniFile.h"
#include "Platform/MemoryManager.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>
#include <vector>

const char* const kSecureDefaultKey = "Talvexion ds_map_secure";

namespace
{

// Read again on each call, so a key changed in the options takes effect with the next header.
std::string GameKey()
{
    if (g_pOptionsIni != nullptr)
        return g_pOptionsIni->ReadString("Linux", "SecureMapKey", kSecureDefaultKey);
    return kSecureDefaultKey;
}

} // namespace

std::string DsSecure_HeaderFor(const std::string& machineId, const std::string& key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha512(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(machineId.data()),
         machineId.size(), digest, &length);
    std::string header;
    char hex[3];
    // Each digest byte gives two digits, so 80 characters use 40 of the 64 bytes SHA-512 yields.
    // The byte 10 becomes "0a".
    for (int i = 0; i < kSecureHeaderLength / 2; ++i)
    {
        snprintf(hex, sizeof hex, "%02x", digest[i]);
        header += hex;
    }
    return header;
}

std::string DsSecure_Header()
{
    return DsSecure_HeaderFor(Platform_GetMachineId(), GameKey());
}

std::string DsSecure_Encode(int32_t mapIndex)
{
    std::string json;
    if (!Json_EncodeMap(mapIndex, &json))
        json = "{ }";
    // The text's terminating zero is part of what is encoded.
    std::vector<char> base64(4 * ((json.size() + 1 + 2) / 3) + 1);
    // For "{ }" the input is 4 bytes with its zero, which makes two groups: 8 characters, plus one
    // for the terminator, is the size of the buffer above.
    Base64_Encode(json.c_str(), int32_t(json.size() + 1), base64.data());
    return DsSecure_Header() + base64.data();
}

int32_t DsSecure_Decode(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length < size_t(kSecureHeaderLength))
        return -1;
    const std::string header = DsSecure_Header();
    // Group by group, as the header's ten groups of eight digits.
    for (int group = 0; group < kSecureHeaderLength / 8; ++group)
    {
        if (memcmp(bytes + group * 8, header.data() + group * 8, 8) != 0)
            return -1;
    }
    const std::string text(reinterpret_cast<const char*>(bytes) + kSecureHeaderLength,
                           length - size_t(kSecureHeaderLength));
    // Eight base64 characters hold at most 6 bytes, and this gives 9 * 3 / 4 + 4 = 10, so there is
    // room to spare.
    const size_t capacity = ((length - size_t(kSecureHeaderLength) + 1) * 3) / 4 + 4;
    std::vector<char> json(capacity, '\0');
    Base64_Decode(text.c_str(), int32_t(capacity - 1), json.data(), true);
    // Whatever was decoded, the JSON parser meets a terminating zero inside the buffer.
    json.back() = '\0';
    return Json_DecodeToMap(json.data(), -1);
}

bool DsSecure_Save(int32_t mapIndex, const char* fileName)
{
    const std::string bytes = DsSecure_Encode(mapIndex);
    return LoadSave_WriteFile(fileName, bytes.data(), bytes.size());
}

int32_t DsSecure_Load(const char* fileName)
{
    int64_t size = 0;
    uint8_t* bytes = LoadSave_ReadSaveFile(fileName, &size);
    if (bytes == nullptr)
        return -1;
    const int32_t map = DsSecure_Decode(bytes, size_t(size));
    // The decoder worked on its own copy of the text, so the file's bytes can go whatever the
    // result.
    MemFree(bytes);
    return map;
}
