// Compiled as a unit of the system is (with the include paths of the emulated PC's unit), this
// file must not build: the system cannot reach the host's headers.
#include "pc/pc.h"
#include "host/core/output_file.h"

int SystemUnitThatReachesTheHost() { return pc::CardSettings{}.Port; }
