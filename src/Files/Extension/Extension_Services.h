// The runner-interface services that belong to later subsystems (the data
// structures, buffers, HTTP and sprites). Each subsystem fills its entries at
// start-up; until it does, an entry is a stand-in that logs that the
// service is not available and fails (-1, false, null), never one that
// pretends to succeed. The host's own producers of ds_maps (dialog answers,
// os_get_info) reach the data structures through them too.
#pragma once

#include "Files/Extension/Extension_RunnerInterface.h"

struct ExtensionLaterServices
{
    // Network (HTTP): slots 33-35.
    decltype(ZrRunnerInterface::Http_Get) httpGet;
    decltype(ZrRunnerInterface::Http_Post) httpPost;
    decltype(ZrRunnerInterface::Http_Request) httpRequest;
    // Sprites: asynchronous image loads, slots 36-38.
    decltype(ZrRunnerInterface::Sprite_OnAsyncImageLoaded) spriteOnAsyncImageLoaded;
    decltype(ZrRunnerInterface::SpriteLoadCleanup) spriteLoadCleanup;
    decltype(ZrRunnerInterface::CreateSpriteAsync) createSpriteAsync;
    // Data structures: slots 47-50, 56-60, 66, 72-74. Each takes "DsMutex".
    decltype(ZrRunnerInterface::DsMap_CreateWith) dsMapCreateWith;
    decltype(ZrRunnerInterface::DsMap_AddReal) dsMapAddReal;
    decltype(ZrRunnerInterface::DsMap_AddString) dsMapAddString;
    decltype(ZrRunnerInterface::DsMap_AddInt64) dsMapAddInt64;
    decltype(ZrRunnerInterface::DsList_Create) dsListCreate;
    decltype(ZrRunnerInterface::DsMap_AddList) dsMapAddList;
    decltype(ZrRunnerInterface::DsList_AddMap) dsListAddMap;
    decltype(ZrRunnerInterface::DsMap_Clear) dsMapClear;
    decltype(ZrRunnerInterface::DsList_Clear) dsListClear;
    decltype(ZrRunnerInterface::DsList_AddInt64) dsListAddInt64;
    decltype(ZrRunnerInterface::DsMap_AddBool) dsMapAddBool;
    decltype(ZrRunnerInterface::DsMap_AddValue) dsMapAddValue;
    decltype(ZrRunnerInterface::DsMap_Destroy) dsMapDestroy;
    // Buffers: slots 51-53. The content copies take "g_pBufferMutex".
    decltype(ZrRunnerInterface::BufferGetContent) bufferGetContent;
    decltype(ZrRunnerInterface::BufferSetContent) bufferSetContent;
    decltype(ZrRunnerInterface::Buffer_Create) bufferCreate;
};
extern ExtensionLaterServices g_ExtensionLaterServices;

// Every entry back to its "not available" stand-in.
void ExtensionLaterServices_Reset();

// Filled by the data-structure and buffer layers (their own sources).
void DsMap_InstallExtensionServices();
void Buffer_InstallExtensionServices();
