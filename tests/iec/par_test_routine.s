; Test routine for the host's parallel transfers, 1541 wiring: the cable on
; VIA1 port A ($1801, direction $1803), the handshake on VIA1 port B ($1800).
; Commands arrive as bytes: 1 = echo (receive b, send b EOR $FF),
; 2 = full track stream, 3 = stream that stops after 100 bytes.
PORTB = $1800
PDATA = $1801
PDDR  = $1803
PAGE  = $C0
LIMIT = $C1

        .org $0300
start:  sei
        lda #$0F
        sta PORTB          ; hold DATA: idle between exchanges
main:   jsr recv
        cmp #1
        beq echo
        cmp #2
        beq full
        cmp #3
        beq short
        jmp main

echo:   jsr recv
        eor #$FF
        jsr send
        jmp main

full:   lda #0             ; 0 = no early stop
        beq setlim
short:  lda #100
setlim: sta LIMIT
        lda #0
        jsr send           ; lead byte
        lda #$FF
        sta PORTB          ; DATA low before byte 0
        lda #32
        sta PAGE
        ldy #0
loop:   tya
        eor PAGE
        sta PDATA          ; byte k = (k mod 256) EOR pages left
        tya
        and #1
        bne odd
        lda #$00           ; even index: release DATA
        beq strobe
odd:    lda #$FF           ; odd index: pull DATA
strobe: sta PORTB
        iny
        beq wrap
        cpy LIMIT          ; never 0 here, so only the short stream stops
        bne loop
        jmp main           ; stopped: DATA stays as the last byte left it
wrap:   dec PAGE
        bne loop
        lda #$00
        sta PORTB          ; release DATA after the last byte
        lda #0
        jsr send           ; completion byte
        jmp main

; Receives one byte into A.
recv:   ldx #$00
        stx PDDR
r1:     bit PORTB
        bpl r1             ; wait for ATN asserted
        ldx #$10
        stx PORTB          ; release DATA: ready
r2:     bit PORTB
        bmi r2             ; wait for ATN released: byte valid
        lda PDATA
        ldx #$0F
        stx PORTB          ; taken
        rts

; Sends the byte in A.
send:   ldx #$FF
        stx PDDR
s1:     bit PORTB
        bpl s1
        sta PDATA
        ldx #$10
        stx PORTB          ; byte valid
s2:     bit PORTB
        bmi s2
        ldx #$0F
        stx PORTB
        rts
