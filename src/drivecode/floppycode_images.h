// The drive program, assembled for each drive model (src/drivecode/floppycode.s):
// 992 bytes loaded at $0300, entered at $0300; the first 988 are uploaded. The
// fast pass's build (FASTPASS) is 1024 bytes, of which the first 1006 are uploaded.
#pragma once

extern const unsigned char floppycode1541[992];
extern const unsigned char floppycode1571[992];
extern const unsigned char floppycode_fast1541[1024];
extern const unsigned char floppycode_fast1571[1024];
