#include "App_Services.h"
#include "Talvexion.h"

// Process entry: everything else lives in the layer libraries so tests can reach it.

int main(int argc, char** argv)
{
    App_InstallServices();
    return TalvexionMain(argc, argv);
}
