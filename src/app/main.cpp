// Brindlecast: a desktop video player that plays whole folders and keeps a library about them.

#include "app/BrindlecastApp.h"

#include <malloc.h>

int main(int argc, char** argv)
{
    // The player runs some forty threads (mpv's, the render thread, the pools). glibc would give
    // most of them an allocation pool of their own, each keeping what its thread freed, such as
    // the buffers of reading a large profile: tens of megabytes held for the life of the process.
    // Two pools are plenty for a program whose hot paths do not allocate.
    ::mallopt(M_ARENA_MAX, 2);
    return brc::BrindlecastApp::run(argc, argv);
}
