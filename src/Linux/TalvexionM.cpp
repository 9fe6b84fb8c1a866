#include <cstdio>

// Until the runner host lands, the runner only announces itself.
int TalvexionMain(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::printf("Talvexion runner\n");
    return 0;
}
