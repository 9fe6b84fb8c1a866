// The input layer running on the test device: IO_Init with a clean state
// before each test, everything back to nothing after it.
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
    }
    void TearDown() override { IO_Reset(); }

    TestInputDevice device;
};
