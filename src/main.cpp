// Process entry: everything else lives in the core library so tests can reach it.
int TalvexionMain(int argc, char** argv);

int main(int argc, char** argv)
{
    return TalvexionMain(argc, argv);
}
