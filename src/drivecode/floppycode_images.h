// The drive program, assembled for each drive model (src/drivecode/floppycode.s):
// 992 bytes loaded at $0300, entered at $0300; the first 988 are uploaded. The
// fast pass's build (FASTPASS) is 1024 bytes, of which the first 1006 are uploaded.
// The 1571's double-sided build (DOUBLESIDED: the fast build's commands and the
// side select) is 1044 bytes, all uploaded.
#pragma once

extern const unsigned char floppycode1541[992];
extern const unsigned char floppycode1571[992];
extern const unsigned char floppycode_fast1541[1024];
extern const unsigned char floppycode_fast1571[1024];
extern const unsigned char floppycode_d71_1571[1044];
