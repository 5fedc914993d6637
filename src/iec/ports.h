// Port and cable detection: the parallel ports the BIOS lists, the X1541-family
// cable types, the port that answers with a drive, and the choice of the port
// that carries the parallel cable.
#pragma once

#include "iec/bus.h"

namespace iec {

// Wirings of the three cable types, in detection order.
inline constexpr CableMasks XE1541_LINES{0x01, 0x02, 0x08, 0x04, 0x10, 0x20, 0x80, 0x40, 0x04, 0x80};
inline constexpr CableMasks XA1541_LINES{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x0B, 0x80};
inline constexpr CableMasks XM1541_LINES{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x04, 0x80};
inline constexpr char cableSpec[4] = "EAM";  // letter per cable type, detection order

void set_xe(Bus& bus);
void set_xa(Bus& bus);
void set_xm(Bus& bus);

// Finds the drive: resets every listed port with every cable type in turn and
// probes for a device answering ATN. True with the cable's masks and both
// ports set (and CLK asserted) when one answered; the messages say which.
bool detect_ports(Bus& bus);
// True when a device answers ATN on the port at base `port` with the masks
// loaded now; `serportval` must point at that port's image.
bool scan_xe1541(Bus& bus, int port);
// Selects port index n (below lpt_num) for the parallel cable and switches its
// data lines to input, printing "Port n: base "; false for any other n.
bool set_par_port(Bus& bus, int n);

}  // namespace iec
