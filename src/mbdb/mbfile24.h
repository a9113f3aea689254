// The file record of this layout.
#ifndef VELDRANE_MBFILE24_H
#define VELDRANE_MBFILE24_H

#include "veldrane.h"

struct MBFile24 : MBFile {
};

#endif
