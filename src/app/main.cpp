// Brindlecast: a desktop video player that plays whole folders and keeps a library about them.

#include "app/BrindlecastApp.h"

int main(int argc, char** argv)
{
    return brc::BrindlecastApp::run(argc, argv);
}
