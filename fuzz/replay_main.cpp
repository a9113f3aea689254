// SPDX-License-Identifier: Apache-2.0
// A main() for a fuzz target without libFuzzer: replays every file at or below its arguments
// (files or corpus folders) once, e.g. under valgrind or in a build without clang.
#include "replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    int total = 0;
    for (int i = 1; i < argc; ++i) {
        const int n =
            vreplay::replay(vreplay::corpusFiles(QString::fromLocal8Bit(argv[i])), &LLVMFuzzerTestOneInput);
        if (n < 0)
            return 1;
        total += n;
    }
    std::printf("replayed %d inputs\n", total);
    return 0;
}
