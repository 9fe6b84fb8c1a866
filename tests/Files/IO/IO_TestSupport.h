// The input layer running on the test device: IO_Init with a clean state
// and a first update before each test (the first update fills the live
// state from the step state, so what arrives before it is not kept),
// everything back to nothing after it.
#pragma once

#include "Files/IO/InputDevice/InputDevice_Test.h"
#include "Files/IO/IO_Main.h"

#include <gtest/gtest.h>

class InputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IO_Reset();
        IO_Init();
        IO_Update();
    }
    void TearDown() override { IO_Reset(); }

    TestInputDevice device;
};
