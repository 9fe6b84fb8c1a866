/*
 * Polls a condition until it holds or a deadline passes, with the deadline stretched by a factor
 * chosen when the program is built. The sanitizer macros of GCC and the feature test of Clang both
 * lead to the same factor.
 */
#include "TestSupport/TestWait.h"

#include <thread>

namespace
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif
#else
constexpr int kSlowdown = 1;
#endif
} // namespace

std::chrono::milliseconds TestGuard(int guardMs)
{
    // Widened before multiplying; 120000 ms becomes 480000 ms in a sanitized build.
    return std::chrono::milliseconds(int64_t(guardMs) * kSlowdown);
}

std::chrono::steady_clock::time_point TestGuardDeadline(int guardMs)
{
    return std::chrono::steady_clock::now() + TestGuard(guardMs);
}

bool TestWaitUntil(const std::function<bool()>& done, int guardMs, int pollMs)
{
    const auto deadline = TestGuardDeadline(guardMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return done();
}
