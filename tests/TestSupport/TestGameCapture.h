// Runs a test game in a real window under Xvfb and reads the window back
// once the game has printed "ready": the shape every pixel test of a whole
// game takes.
#pragma once

#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestGoldenImage.h"
#include "TestSupport/TestXServer.h"

#include <functional>
#include <string>

// Runs the source; once it prints "ready", finds the window named
// windowName, captures it into *image, then calls afterCapture (when given:
// to act on the window further) and closes the window as a user would.
TestGameRun RunTestGameAndCapture(const std::string& source, const std::string& windowName, TestImage* image,
                                  const std::function<void(TestXClient&, unsigned long window)>& afterCapture = {});
