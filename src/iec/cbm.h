// The bus access functions the rest of the program calls: one small function
// per bus request (each one cbm_ioctl call), and the status read, command and
// memory upload over the drive's command channel.
//
// What the program relies on from the drive's own firmware (its ROM DOS):
//
//   use              what is sent                          what is relied on
//   command channel  LISTEN/TALK dev, secondary 15         takes commands when listening,
//                                                          gives its status text when talking
//   memory write     "M-W" lo hi n, n bytes (n <= 32),     the bytes land in drive RAM from
//                    all within one LISTEN                 that address on
//   memory execute   "M-E" lo hi                           the drive CPU jumps to that address
//   identification   A9 73 4C C1 E6 written to $0300,      ROM $E6C1, entered with A = $73,
//                    then "M-E" $0300                      puts the identification message
//                                                          (code 73) into the status channel
//                                                          and the drive stays ready to talk
//   status read      TALK secondary 15, bytes until EOI    a line starting with a decimal
//                                                          code; in the identification message
//                                                          character 18 is '7' on a 1571 only
//   mode             "U0>M0"                               a 1571 runs as a 1541 at 1 MHz
//   initialise       "I0"                                  the head then stands on track 18
//                                                          (halftrack 36)
//   program start    nothing                               VIA1 port B bits 1 (DATA out),
//                                                          3 (CLOCK out), 4 (ATN ack) are
//                                                          outputs; VIA2 port A is an input
//   hand-back        drive command 2: 18 into $22, then    the firmware resumes; nothing more
//                    JMP $EB22                             (the bus reset follows at once)
//
// No result of the memory commands, "U0>M0" or "I0" is examined.
#pragma once

#include "iec/bus.h"

namespace iec {

BusResult cbm_listen(Bus& bus, unsigned char dev, unsigned char secadr);
BusResult cbm_talk(Bus& bus, unsigned char dev, unsigned char secadr);
BusResult cbm_unlisten(Bus& bus);
BusResult cbm_untalk(Bus& bus);
BusResult cbm_reset(Bus& bus);
// One byte each way over the parallel cable with the ATN/DATA handshake. A read
// gives 0..255 (0 after a timeout, see cbm_parallel_timed_out); a write gives
// 0, or not_acknowledged after a timeout.
int cbm_parallel_burst_read(Bus& bus);
BusResult cbm_parallel_burst_write(Bus& bus, unsigned char b);

// Status text of the command channel into buf (NUL-terminated, at most
// bufsize - 1 characters); returns its leading number. Without a drive buf
// holds "99, DRIVER ERROR,00,00\r" and the result is 99.
int cbm_device_status(Bus& bus, unsigned char dev, char* buf, int bufsize);
// Sends a DOS command on channel 15: 0 when all bytes went out, 1 when the data
// write fell short, the LISTEN error when the device did not answer. len 0
// takes strlen(cmd).
BusResult cbm_exec_command(Bus& bus, unsigned char dev, const void* cmd, int len);
// Writes size bytes into drive memory from addr on in "M-W" chunks of at most
// 32 bytes; gives size, or the error of the first failed write.
BusResult cbm_upload(Bus& bus, unsigned char dev, int addr, const void* data, int size);

}  // namespace iec
