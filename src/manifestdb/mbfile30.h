// The file record of this layout.
#ifndef VELDRANE_MBFILE30_H
#define VELDRANE_MBFILE30_H

#include "veldrane.h"

struct MBFile30 : MBFile {
};

#endif
