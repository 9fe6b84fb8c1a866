// Machine-bound ds_map files (ds_map_secure_*): an 80-character header
// that this machine computes from its identity, followed by the base64 of
// the map's JSON text and its terminating zero byte. A file copied to
// another machine does not load. The content is only encoded, not
// encrypted: it binds a save to a machine, it does not hide it.
//
// The header is the HMAC-SHA-512 of the machine id (Platform_GetMachineId)
// under the game's key, its first 40 bytes as lower-case hexadecimal: the
// machine id itself never reaches the file. The key is the setting
// "SecureMapKey" of options.ini's [Linux] section, "Talvexion ds_map_secure"
// when the game sets none.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kSecureHeaderLength = 80;
extern const char* const kSecureDefaultKey;

// The header for a machine id and key (80 characters).
std::string DsSecure_HeaderFor(const std::string& machineId, const std::string& key);
// This machine's header under the game's key.
std::string DsSecure_Header();
// The secure form of the map ("{ }" as its JSON text when the index names
// no map).
std::string DsSecure_Encode(int32_t mapIndex);
// A new map from the secure form's bytes; -1 when the header is not this
// machine's or the rest decodes to no JSON object.
int32_t DsSecure_Decode(const uint8_t* bytes, size_t length);

// ds_map_secure_save: the secure form into the save-area file; false when
// it could not be written.
bool DsSecure_Save(int32_t mapIndex, const char* fileName);
// ds_map_secure_load: the new map's index, or -1.
int32_t DsSecure_Load(const char* fileName);
