/*
 * Starts libsodium before any command can use it, then hands over to the command line.
 */
#include "Commands.h"

#include <sodium.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "vexo-authd: libsodium cannot start\n");
        return 2;
    }
    return vexoauthd::RunCommandLine(argc, argv);
}
