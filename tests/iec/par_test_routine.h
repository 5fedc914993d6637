// The drive-side test routine of the parallel transfer tests, 1541 wiring
// (cable on VIA1 port A $1801/$1803, handshake on VIA1 port B $1800), loaded
// and entered at $0300. Assembled from par_test_routine.s with
//   ca65 par_test_routine.s && ld65 -t none -S 0x300 -o routine.bin par_test_routine.o
// Commands, one byte each: 1 = echo (receive b, send b EOR $FF); 2 = track
// stream: lead byte 0, 8192 bytes where byte k = (k mod 256) EOR (32 - k / 256),
// completion byte 0; 3 = the same stream stopping after 100 bytes.
#pragma once

#include <cstdint>

namespace par_test {

inline constexpr uint16_t LOAD = 0x0300;
inline constexpr uint8_t CMD_ECHO = 1, CMD_STREAM = 2, CMD_SHORT_STREAM = 3;

inline constexpr uint8_t ROUTINE[] = {
    0x78,              // 0300  start: sei
    0xA9, 0x0F,        // 0301  lda #$0F
    0x8D, 0x00, 0x18,  // 0303  sta PORTB ; hold DATA: idle between exchanges
    0x20, 0x6A, 0x03,  // 0306  main: jsr recv
    0xC9, 0x01,        // 0309  cmp #1
    0xF0, 0x0B,        // 030B  beq echo
    0xC9, 0x02,        // 030D  cmp #2
    0xF0, 0x12,        // 030F  beq full
    0xC9, 0x03,        // 0311  cmp #3
    0xF0, 0x12,        // 0313  beq short
    0x4C, 0x06, 0x03,  // 0315  jmp main
    0x20, 0x6A, 0x03,  // 0318  echo: jsr recv
    0x49, 0xFF,        // 031B  eor #$FF
    0x20, 0x87, 0x03,  // 031D  jsr send
    0x4C, 0x06, 0x03,  // 0320  jmp main
    0xA9, 0x00,        // 0323  full: lda #0 ; 0 = no early stop
    0xF0, 0x02,        // 0325  beq setlim
    0xA9, 0x64,        // 0327  short: lda #100
    0x85, 0xC1,        // 0329  setlim: sta LIMIT
    0xA9, 0x00,        // 032B  lda #0
    0x20, 0x87, 0x03,  // 032D  jsr send ; lead byte
    0xA9, 0xFF,        // 0330  lda #$FF
    0x8D, 0x00, 0x18,  // 0332  sta PORTB ; DATA low before byte 0
    0xA9, 0x20,        // 0335  lda #32
    0x85, 0xC0,        // 0337  sta PAGE
    0xA0, 0x00,        // 0339  ldy #0
    0x98,              // 033B  loop: tya
    0x45, 0xC0,        // 033C  eor PAGE
    0x8D, 0x01, 0x18,  // 033E  sta PDATA ; byte k = (k mod 256) EOR pages left
    0x98,              // 0341  tya
    0x29, 0x01,        // 0342  and #1
    0xD0, 0x04,        // 0344  bne odd
    0xA9, 0x00,        // 0346  lda #$00 ; even index: release DATA
    0xF0, 0x02,        // 0348  beq strobe
    0xA9, 0xFF,        // 034A  odd: lda #$FF ; odd index: pull DATA
    0x8D, 0x00, 0x18,  // 034C  strobe: sta PORTB
    0xC8,              // 034F  iny
    0xF0, 0x07,        // 0350  beq wrap
    0xC4, 0xC1,        // 0352  cpy LIMIT ; never 0 here, so only the short stream stops
    0xD0, 0xE5,        // 0354  bne loop
    0x4C, 0x06, 0x03,  // 0356  jmp main ; stopped: DATA stays as the last byte left it
    0xC6, 0xC0,        // 0359  wrap: dec PAGE
    0xD0, 0xDE,        // 035B  bne loop
    0xA9, 0x00,        // 035D  lda #$00
    0x8D, 0x00, 0x18,  // 035F  sta PORTB ; release DATA after the last byte
    0xA9, 0x00,        // 0362  lda #0
    0x20, 0x87, 0x03,  // 0364  jsr send ; completion byte
    0x4C, 0x06, 0x03,  // 0367  jmp main
    0xA2, 0x00,        // 036A  recv: ldx #$00
    0x8E, 0x03, 0x18,  // 036C  stx PDDR
    0x2C, 0x00, 0x18,  // 036F  r1: bit PORTB
    0x10, 0xFB,        // 0372  bpl r1 ; wait for ATN asserted
    0xA2, 0x10,        // 0374  ldx #$10
    0x8E, 0x00, 0x18,  // 0376  stx PORTB ; release DATA: ready
    0x2C, 0x00, 0x18,  // 0379  r2: bit PORTB
    0x30, 0xFB,        // 037C  bmi r2 ; wait for ATN released: byte valid
    0xAD, 0x01, 0x18,  // 037E  lda PDATA
    0xA2, 0x0F,        // 0381  ldx #$0F
    0x8E, 0x00, 0x18,  // 0383  stx PORTB ; taken
    0x60,              // 0386  rts
    0xA2, 0xFF,        // 0387  send: ldx #$FF
    0x8E, 0x03, 0x18,  // 0389  stx PDDR
    0x2C, 0x00, 0x18,  // 038C  s1: bit PORTB
    0x10, 0xFB,        // 038F  bpl s1
    0x8D, 0x01, 0x18,  // 0391  sta PDATA
    0xA2, 0x10,        // 0394  ldx #$10
    0x8E, 0x00, 0x18,  // 0396  stx PORTB ; byte valid
    0x2C, 0x00, 0x18,  // 0399  s2: bit PORTB
    0x30, 0xFB,        // 039C  bmi s2
    0xA2, 0x0F,        // 039E  ldx #$0F
    0x8E, 0x00, 0x18,  // 03A0  stx PORTB
    0x60,              // 03A3  rts
};

inline uint8_t stream_byte(int k) { return static_cast<uint8_t>((k & 0xFF) ^ (32 - k / 256)); }

}  // namespace par_test
