// Commodore bus access through the PC's parallel port: calibrated busy-wait,
// port and cable detection, the IEC serial bus protocol with its dispatcher
// `cbm_ioctl`, and the handshaked parallel byte exchange (requests 15 and 16).
//
// The IEC lines (ATN, CLK, DATA, RESET) sit on the control register (outputs)
// and status register (inputs) of `serport`, wired by an X1541-family cable;
// the 8-bit parallel cable sits on the data register of `parport`. "Asserted"
// means pulled low on the bus.
#pragma once

namespace bus {

inline constexpr int MAX_PORTS = 3;  // the BIOS equipment byte counts at most 3

// Ports as the BIOS reports them.
extern int lpt_num;         // 0..3
extern int lpt[MAX_PORTS];  // base addresses, BIOS order
// Control-register image per port: a set IEC line bit means the PC asserts
// that line, whatever the cable; bit 0x20 is the data direction (1 = input).
// The register is never read back: every write sends the whole image.
extern unsigned char portval[MAX_PORTS];

extern int serport;                // base of the port carrying the IEC lines
extern unsigned char* serportval;  // its portval entry
extern int parport;                // base of the port carrying the parallel cable
extern unsigned char* parportval;  // its portval entry (may equal serportval)

// Line masks of the detected cable; OUTMASK is XORed into the image when it is
// written, INMASK into the status byte when it is read.
extern int ATN_OUT, CLK_OUT, DATA_OUT, RESET_OUT;
extern int ATN_IN, CLK_IN, DATA_IN, RESET_IN;
extern int OUTMASK, INMASK;

extern const char cableSpec[4];  // "EAM": letter per cable type, detection order

extern int tickspersec;  // delay-port reads per second; 1000000 until calibrated

// IEC protocol state.
extern int eoi;        // the talker signalled end-or-identify; reads return 0
extern int irq_count;  // per-byte EOI selector of the writer

// Bounds of the waits that a working drive always ends. The IEC ones cover a
// listener that takes a moment to get ready or a talker preparing its answer
// (milliseconds on a working drive); the parallel one covers the slowest drive
// command reply (a sync check on a killer track answers after about 0.9 s).
inline constexpr int IEC_TIMEOUT_SECONDS = 3;
inline constexpr int PARALLEL_TIMEOUT_SECONDS = 2;

}  // namespace bus

// Timing.
void calibrate();
void msleep(unsigned n);  // about 1.5 n microseconds (the unit is the microsecond)

// Port and cable detection.
int detect_ports();
int scan_xe1541(int port);
void set_xe();
void set_xa();
void set_xm();
int set_par_port(int n);

// IEC serial bus.
int cbm_ioctl(int fd, unsigned request, unsigned arg);
int cbm_iec_raw_write(const unsigned char* buf, int count, int atn, int talk);
int cbm_raw_write(int fd, const unsigned char* buf, int count);
int cbm_raw_read(int fd, unsigned char* buf, int size);
// Ready-to-send exchange before each byte: 1 when the listener answered, 0 when
// it did not within IEC_TIMEOUT_SECONDS (interrupts are then enabled again).
int wait_for_listener();
int send_byte(int b);  // 1 when the byte was acknowledged
void do_reset();

// Request codes of cbm_ioctl.
enum CbmRequest : unsigned {
    CBMCTRL_TALK = 0,
    CBMCTRL_LISTEN = 1,
    CBMCTRL_UNTALK = 2,
    CBMCTRL_UNLISTEN = 3,
    CBMCTRL_RESET = 6,
    CBMCTRL_PAR_READ = 15,
    CBMCTRL_PAR_WRITE = 16,
};

// Error results of the bus layer.
inline constexpr int CBM_ENODEV = -21;  // no device answered ATN
inline constexpr int CBM_EIO = -15;     // a byte was not acknowledged
inline constexpr int CBM_EINVAL = -14;  // unknown request

// The parallel byte exchange waits at most PARALLEL_TIMEOUT_SECONDS for each
// DATA change. On a timeout the exchange is abandoned with ATN released and the
// data lines as inputs; a read then yields 0, a write -15, and this flag is
// set until cleared. The drive layer queries it to tell a dead drive program
// from a real answer.
bool cbm_parallel_timed_out();
void cbm_parallel_clear_timeout();
