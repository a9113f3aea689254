// The file record of this layout.
#ifndef VELDRANE_MBFILE10_H
#define VELDRANE_MBFILE10_H

#include "veldrane.h"

struct MBFile10 : MBFile {
};

#endif
