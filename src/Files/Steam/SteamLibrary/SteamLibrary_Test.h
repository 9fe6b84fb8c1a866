// The Steam library edge's test backend: the library's name opens the
// stand-in library built with the tests (tests/Files/Steam/StandIn) from the
// path given, or nothing at all (an empty path: the library is missing).
// Installed for the scope of a TestSteamLibraryScope.
#pragma once

#include "Files/Steam/SteamLibrary/SteamLibrary.h"

#include <string>

class TestSteamLibraryScope
{
public:
    explicit TestSteamLibraryScope(const std::string& standInPath);
    ~TestSteamLibraryScope();
    TestSteamLibraryScope(const TestSteamLibraryScope&) = delete;
    TestSteamLibraryScope& operator=(const TestSteamLibraryScope&) = delete;

    // The entry point then does not resolve, as in a library without it.
    void HideEntryPoint(const std::string& name);
    // How often the runner opened and closed the library.
    int Opens() const;
    int Closes() const;
};
