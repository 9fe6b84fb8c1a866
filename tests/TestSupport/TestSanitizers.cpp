// Suppressions of the test program under ThreadSanitizer. OpenAL Soft, which
// some audio tests drive directly as the peer to compare with, is not built
// for the sanitizer: its threads hand data over through atomics the
// sanitizer cannot see, so what it reports inside that library is not ours.
// Without the sanitizer nothing calls this.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libopenal.so.1\n";
}
