; korvath drive program: runs in the RAM of a 1541 or 1571 (in 1541 mode, 1 MHz)
; and serves numbered commands from the PC over the parallel cable.
;
; Build: ca65 [-D DRIVE1571] floppycode.s; ld65 -C floppycode.cfg. The two builds
; differ only in the address of the parallel port. With -D FASTPASS (linked with
; floppycode_fast.cfg) the fast pass's build: the same program with command 18,
; which sets the length of the track stream. With -D DOUBLESIDED (1571 only,
; linked with floppycode_d71.cfg) the build for double-sided disks, normal and
; fast pass alike: command 18 and command 19, which selects the head; the
; hand-back selects side 0.
;
; Cycle counts in comments are drive cycles (1 us). "T" is the first cycle of
; the instruction that saw the byte-ready flag (V, set through SO). A branch on
; V samples the flag in its second cycle.
;
; Zero page:
;   $C0, $C1  scratch (masks, counters, pointer, completion byte of a stream)
;   $C2       halftrack under the head (36 at start-up)
;   $C3-$C8   interval buckets 0..5 of the density statistics
;   $22       firmware's current track, written when the drive is handed back

.setcpu "6502"

.ifdef DRIVE1571
PAR     = $4001         ; CIA port B: the parallel cable
PDDR    = $4003
.else
PAR     = $1801         ; VIA1 port A: the parallel cable
PDDR    = $1803
.endif

SIDE    = $1801         ; 1571: VIA1 port A, bit 2 the side select (1 = side 1)
SIDEDDR = $1803
IEC     = $1800         ; VIA1 port B: bit 7 ATN in; bits 1, 3, 4 DATA, CLK, ATN ack out
IECPCR  = $180C
DC      = $1C00         ; VIA2 port B: 0-1 stepper, 2 motor, 3 LED, 5-6 bit rate, 7 SYNC (0 = sync)
GCR     = $1C01         ; VIA2 port A: GCR byte latch
GCRDDR  = $1C03
DCPCR   = $1C0C         ; $EE read mode, $CE write mode; byte-ready sets V in both

ZP0     = $C0
ZP1     = $C1
HTRACK  = $C2
BUCKET  = $C3

.ifdef DOUBLESIDED
FASTPASS     = 1
COMMANDS     = 20
DISPATCH_AT  = $06E8
.elseif .defined(FASTPASS)
COMMANDS     = 19
DISPATCH_AT  = $06C4
.else
COMMANDS     = 18
DISPATCH_AT  = $06B4
.endif

LEAD_BYTE    = $00      ; first reply of the read commands 3 and 8; dropped
CAPACITY_FROM = $D8     ; command 12 counts from $D8D8
SYNC_BUDGET  = 80       ; sync wait: 80 x 256 polls of 11 cycles, 225,000 cycles (1.1 revolutions)

; Results of a command whose wait for the disk ran out.
RES_NO_SYNC  = $40      ; the sync mark waited for did not come
RES_NO_BYTE  = $80      ; no byte-ready came (sync never ended, or no write clock)

.segment "CODE"

; ---------------------------------------------------------------------------
; Start-up: entered at $0300 by the firmware's memory-execute command.
start:
        sei                     ; (decimal mode is off when the firmware jumps here)
        lda #$EE                ; read mode
        sta DCPCR
        lda #$0B
        sta IECPCR
        lda DC
        and #$F3                ; motor and LED off
        sta DC
        lda #36                 ; the firmware left the head on track 18
        sta HTRACK              ; 36 is also the start-up byte (the host drops it)
main:   ldx #$45                ; whatever a handler left on the stack goes
        txs
        jsr send                ; start-up byte, later the completion byte
        jsr get_command         ; enters the handler, which returns here
        jmp main

; ---------------------------------------------------------------------------
; Read commands and the track stream.
;
; The stream: 32 pages of 256 bytes, each byte put on the cable and strobed
; by toggling DATA ($00 for bytes 0, 2, 4 ..., $FF for bytes 1, 3, 5 ...).
; A holds the strobe level, X the byte, Y counts the bytes of a page.
; The wait chain has seven polls; command 5 rewrites the loop's closing
; branches to enter it further on: after a real byte 7/5/4/3 polls, after an
; inserted $FF 5/3/2/1 polls for densities 0-3. As uploaded, both enter at
; the head (7 polls).
;
; Real-byte path: 24 cycles from the poll that saw the flag to the next poll.
; Inserted $FF: 23 cycles from falling out of the chain to the next poll, so
; its pace is 23 + 2 x polls: 33/29/27/25 (37 as uploaded). The last of the
; three extra polls is 14 cycles after the last chain poll: a byte-ready up
; to 24 + 2 x (polls - 1) + 14 cycles after the previous one (+1 by phase)
; still goes out as itself.
; End of a page: +7 cycles on the real-byte path, +9 on the inserted path.
;
; Entry at stream_at with A = completion byte, or at read_sync (sync mark
; first); $C0 = 32 (set by send_lead).

; 15: mark byte; lead byte = the mark; the stream starts after the sync mark
; that follows the first sync whose first byte is the mark. At most 256 syncs
; are tried; then (or when a wait runs out) the stream follows the next sync
; and the completion byte is $40.
cmd_read_mark:
        jsr recv
        sta mark+1
        jsr send_lead
        sta ZP1                 ; 256 tries
rm_again:
        jsr sync_first
        bcs rm_miss
mark:   cmp #$00                ; the mark, rewritten
        beq rm_found
        dec ZP1
        bne rm_again
rm_miss:
        lda #RES_NO_SYNC
        bne read_sync
rm_found:
        lda #$00
        beq read_sync

; 8: lead byte, then the stream from wherever the head is.
cmd_read_nosync:
        jsr send_lead0
        beq stream_at

; 3: lead byte, then the stream from the first byte after a sync mark.
cmd_read:
        jsr send_lead0
read_sync:
        sta ZP1
        jsr wait_sync           ; X/Y: what is left of the budget
        bcc stream_wait
        lda #RES_NO_SYNC        ; no sync: stream from wherever the head is
        bne stream_at
stream_wait:                    ; first byte-ready after the sync, 7-cycle polls
        bvs stream_go
        dex
        bne stream_wait
        dey
        bne stream_wait
        lda #RES_NO_BYTE        ; the sync never ended
stream_at:
        sta ZP1
        clv
stream_go:
first:  ldy #$00                ; bytes of the first page (rewritten by command 18 of the fast build)
        lda #$FF                ; strobe level of the byte before byte 0
chain:  bvs got                 ; +0  (2 when not taken)
        bvs got                 ; +2
        bvs got
        bvs got
        bvs got
        bvs got
        bvs got                 ; +12
ff:     bvs got                 ; F+0   F = falling out of the chain
        eor #$FF                ; F+2   next strobe level
        bvs got_late            ; F+4
        ldx #$FF                ; F+6
        stx PAR                 ; F+8
        bvs got_late            ; F+12  last chance for a late byte
        sta IEC                 ; F+14  strobe
        dey                     ; F+18
ins:    bne chain               ; F+20 -> F+23
        nop                     ; F+22  end of a page: +9 in all
        dec ZP0                 ; F+24
insw:   bne chain               ; F+29 -> F+32
        beq stream_end
got:    ldx GCR                 ; T+3
        clv                     ; T+7
        eor #$FF                ; T+9
        stx PAR                 ; T+11
        sta IEC                 ; T+15  strobe
        dey                     ; T+19
real:   bne chain               ; T+21 -> T+24
        dec ZP0                 ; T+23  end of a page: +7 in all
realw:  bne chain               ; T+28 -> T+31
        beq stream_end
got_late:                       ; the strobe level is already computed
        ldx GCR                 ; T+3
        clv                     ; T+7
        nop                     ; T+9
        stx PAR                 ; T+11
        sta IEC                 ; T+15
        dey                     ; T+19
reall:  bne chain               ; T+21 -> T+24
        dec ZP0                 ; T+23
realwl: bne chain               ; T+28 -> T+31
stream_loop_end:
stream_end:
        sty IEC                 ; Y = 0: DATA released
        lda ZP1
        rts

.assert >chain = >(stream_loop_end - 1), error, "stream loop crosses a page"

; The closing branches and what command 5 adds to the branch byte for each:
; byte $B1 lands on the chain head (after a real byte) or two polls in (after
; an inserted $FF); each +2 of the byte is one poll less.
branch_ops:
        .byte <(real+1), <(realw+1), <(reall+1), <(realwl+1), <(ins+1), <(insw+1)
branch_corr:
        .byte <(chain - (real + 2) + 79), <(chain - (realw + 2) + 79)
        .byte <(chain - (reall + 2) + 79), <(chain - (realwl + 2) + 79)
        .byte <(chain + 4 - (ins + 2) + 79), <(chain + 4 - (insw + 2) + 79)
STREAM_PAGE = (>chain) * 256

; ---------------------------------------------------------------------------
; Byte exchange, drive side. The host asserts ATN; the drive releases DATA
; ($10: ATN acknowledge set, so the hardware does not hold DATA either); the
; host releases ATN; the drive pulls DATA and CLK again ($0F).
;
; recv: returns the host's byte in A. send: sends A (A then holds what the
; lines show, normally the same byte). Both keep Y.
send:   ldx #$FF                ; lines out
        .byte $2C               ; (BIT $00A2: skips the next load)
recv:   ldx #$00                ; lines in
        stx PDDR
@atn:   bit IEC
        bpl @atn                ; wait for ATN
        sta PAR                 ; (only the latch when receiving)
        ldx #$10
        stx IEC                 ; ready / byte valid
@rel:   bit IEC
        bmi @rel                ; ATN released
        lda PAR
        ldx #$0F
        stx IEC                 ; DATA and CLK pulled: taken
        rts

; Sends a lead byte (0, or A), pulls DATA for the stream, and sets the
; stream's page count. Returns A = 0.
send_lead0:
        lda #LEAD_BYTE
send_lead:
        jsr send
        lda #$FF
        sta IEC
pages:  lda #32                 ; (rewritten by command 18 of the fast build)
        sta ZP0
        lda #$00
        rts

; Receives bytes until the preamble 00 55 AA FF, then the command number, and
; enters the handler with RTS. A byte that breaks the preamble is dropped
; (it does not start a new one). Numbers past the last command are dropped as
; well.
; Every handler starts with Y = $FF.
get_command:
        ldy #3
@next:  jsr recv
        cmp preamble,y
        bne get_command
        dey
        bpl @next
        jsr recv
        cmp #COMMANDS
        bcs get_command
        asl a
        tax
        lda dispatch+1,x
        pha
        lda dispatch,x
        pha
        rts

; ---------------------------------------------------------------------------
; 0: step to the halftrack received. 8-bit distance, direction from its bit 7.
; One phase change per halftrack, 8,229 cycles apart:
;   update 27 + delay setup 10 + a first round of 252 passes (8x252-1)
;   + 3 rounds of 256 (3 x 2,047) + outer 4x8-1 + dex/bne 5 = 8,229.
; The last step is followed by the same delay; nothing else settles the head.
cmd_step:
        jsr recv
        cmp HTRACK
        beq step_same
        pha                     ; target
        ldy #$01
        sec
        sbc HTRACK
        bpl @up
        ldy #$FF
        eor #$FF                ; C = 0 (borrow): A = -A
        adc #$01
@up:    tax                     ; steps
step_loop:
        tya                     ; 2
        clc                     ; 2
        adc DC                  ; 4   phase + direction
        and #$03                ; 2
        sta a:ZP1               ; 4   (absolute: one cycle to make 8,229)
        lda DC                  ; 4
        and #$FC                ; 2
        ora ZP1                 ; 3
        sta DC                  ; 4   new phase
        lda #252                ; 2   first round: 252 passes
        sta ZP0                 ; 3
        lda #$04                ; 2
        sta ZP1                 ; 3
@wait:  dec ZP0                 ; 5
        bne @wait               ; 3
        dec ZP1                 ; 5
        bne @wait               ; 3
        dex                     ; 2
        bne step_loop           ; 3
step_loop_end:
        pla
        sta HTRACK
step_same:
        lda #$00
        rts

.assert >step_loop = >(step_loop_end - 1), error, "step loop crosses a page"

; 5: branch byte (stream timing), then AND mask and OR value as command 1.
; Any byte is taken as one of $B1, $B3 ... $BF, so that every closing branch
; lands on an instruction of the loop.
cmd_density:
        jsr recv
        and #$0E
        ora #$B1
        sta ZP0
        ldx #5
@next:  lda ZP0
        clc
        adc branch_corr,x
        ldy branch_ops,x
        sta STREAM_PAGE,y
        dex
        bpl @next
        ; fall through

; 1: VIA2 port B := (port B AND mask) OR value.
cmd_control:
        jsr recv
        sta ZP0
        jsr recv
        sta ZP1
        lda DC
        and ZP0
        ora ZP1
        sta DC
        lda #$00
        rts

; 2: hand the drive back to the firmware.
cmd_reset:
        lda #18
        sta $22
        jmp $EB22

; 9: VIA2 port B.
cmd_get_control:
        lda DC
        rts

; 10: bytes 0..255.
cmd_test_port:
        iny                     ; Y = 0
@next:  tya
        jsr send
        iny
        bne @next
        tya
        rts

; 16: drive RAM $0300-$07FF.
cmd_dump:
        iny                     ; Y = 0
        sty ZP0
        lda #$03
        sta ZP1
@next:  lda (ZP0),y
        jsr send
        iny
        bne @next
        inc ZP1
        lda ZP1
        eor #$08                ; A = 0 at the end
        bne @next
        rts

; ---------------------------------------------------------------------------
; Waits for a sync mark, then reads and drops the latch and clears V.
; Budget: X (from 0) and Y = SYNC_BUDGET rounds of 11-cycle polls.
; C = 0 found, C = 1 not found. X/Y keep what is left for wait_byte.
wait_sync:
        ldx #$00
        ldy #SYNC_BUDGET
@poll:  lda DC                  ; 4
        bpl ws_found            ; 2
        dex                     ; 2
        bne @poll               ; 3
        dey
        bne @poll
        sec
        rts
ws_found:
        lda GCR
        clv
        clc
        rts

; A sync mark and the first byte after it, in A (C = 0); C = 1 if either
; did not come within the budget.
sync_first:
        jsr wait_sync
        bcs @done
@byte:  bvs ws_found
        dex
        bne @byte
        dey
        bne @byte
        sec
@done:  rts

; ---------------------------------------------------------------------------
; 6: sync check. Phase 1: up to 128 x 256 polls of SYNC, 11 cycles each
; (360,000 cycles). Phase 2: 256 byte-readys before a 16-bit count of 8-cycle
; polls runs out (X low byte, going on from phase 1; $C0 high byte, 256
; rounds; 526,000 cycles). The poll's branch back crosses a page: that is its
; eighth cycle (nothing in the loop may touch V, so no SBC). $00 normal, $40
; no sync, $80 sync but no data.
cmd_check_sync:
        lda #128
        sta ZP1
        ldx #$00
cs_p1:  lda DC                  ; 4
        bpl cs_sync             ; 2
        dex                     ; 2
        bne cs_p1               ; 3
        dec ZP1
        bne cs_p1
        lda #RES_NO_SYNC
        rts
cs_sync:
        lda GCR
        clv
        iny                     ; Y = 0: 256 bytes to come
        sty ZP0                 ; 256 rounds
cs_p2:  bvs cs_byte             ; 2
        dex                     ; 2
cs_p2_back:
        bne cs_p2               ; 4 (page crossed)
        dec ZP0
        bne cs_p2
        lda #RES_NO_BYTE
        rts
cs_byte:
        clv
        dey
        bne cs_p2
        tya
        rts

.assert >cs_p1 = >(cs_sync - 1), error, "sync poll crosses a page"
.assert >cs_p2 <> >(cs_p2_back + 2), error, "byte poll must cross a page (8 cycles)"
.assert >cs_p2 = >(cs_p2 + 1), error, "byte poll: BVS split"

; ---------------------------------------------------------------------------
; 7: density statistics. 128 intervals between byte-readys, each measured by
; six polls 2 cycles apart from T+24 (T: the poll that saw the previous one).
; Poll k first to see it: bucket k (interval about 24 + 2k). None: resync.
; Buckets 1..4 are sent, then the completion byte.
;
; Resync: a 3-cycle wait for the next byte-ready; from the pass that sees it
; the counted path runs as from a window poll (8 cycles in, bucket 0, which
; is not sent; Y was raised by one for it), so the first window poll again
; comes 24 cycles later. The wait has no time limit: while the motor runs,
; byte-ready only stays away on a track that is sync all round, which the
; sync check reports as $80. After 255 resyncs (intervals that are never
; counted) the command ends with completion $80.
cmd_stats:
        lda #$00
        ldx #5
@clear: sta BUCKET,x
        dex
        bpl @clear
        sta ZP0                 ; resyncs allowed
        ldy #128                ; intervals to count
st_resync:
        iny                     ; the resync passes through the counted path
        dec ZP0
        beq st_timeout
        clv
@next:  bvc @next               ; T: the pass that falls through
        ldx #0                  ; T+2
        nop                     ; T+4
        nop                     ; T+6
st_count:                       ; T+8
        clv                     ; T+8
        inc BUCKET,x            ; T+10
        dey                     ; T+16
        beq st_done             ; T+18
        nop                     ; T+20
        nop                     ; T+22
st_window:
        bvs st_k0               ; T+24
        bvs st_k1               ; T+26
        bvs st_k2               ; T+28
        bvs st_k3               ; T+30
        bvs st_k4               ; T+32
        bvs st_k5               ; T+34
        jmp st_resync           ; not counted
st_k0:  ldx #0                  ; T'+3
        beq st_count            ; T'+5 -> T'+8
st_k1:  ldx #1
        bne st_count
st_k2:  ldx #2
        bne st_count
st_k3:  ldx #3
        bne st_count
st_k4:  ldx #4
        bne st_count
st_k5:  ldx #5
        bne st_count
st_window_end:
st_timeout:
        lda #RES_NO_BYTE
        .byte $2C               ; (BIT $00A9: skips the next load)
st_done:
        lda #$00
        pha                     ; completion byte
        ldy #1
@next:  lda BUCKET,y
        jsr send
        iny
        cpy #5
        bne @next
        pla
        rts

.assert >st_count = >(st_window_end - 1), error, "interval window crosses a page"

; ---------------------------------------------------------------------------
; 14: the last byte other than $FF before a sync mark. After a sync, the first
; byte, then each following byte other than $FF, becomes the result; a $FF
; byte or 9 polls of 7 cycles without byte-ready end it. $FF if no sync came.
cmd_byte_before_sync:
        jsr sync_first
        bcs bbs_none
bbs_keep:
        tay
        ldx #9
bbs_poll:
        bvs bbs_take            ; 2
        dex                     ; 2
        bne bbs_poll            ; 3
        tya
        rts
bbs_take:
        lda GCR
        clv
        cmp #$FF
        bne bbs_keep
        tya
        rts
bbs_none:
        lda #$FF
        rts

.assert >bbs_poll = >(bbs_take - 1), error, "byte poll crosses a page"

; ---------------------------------------------------------------------------
; Writing. In write mode the shift register takes the latch at each byte-ready
; (which the drive's own bit clock makes, every 8 bit cells); put waits for
; that and refills the latch. A byte not refilled goes out again.

; Waits until the latch is taken (refilling it with the same byte).
wait_w: lda GCR                 ; in write mode the pins show the latch
; Waits until the latch is taken, then puts A into it. Keeps A, X, Y.
put:    bvc put
        clv
        sta GCR
        rts

; For a write-data stream: DATA released as write mode begins, so that the host
; puts the first byte while the bytes before the data go out (for command 11 one
; $55: the first byte is taken some 30 cycles later). Y = 0 after it.
stream_on:
        ldy #$00
        sty IEC
; Latch := A, write mode, port A from $00 to $FF.
write_on:
        sta GCR
        lda #$CE
        sta DCPCR
        dec GCRDDR
        rts

; Write runs from the list at run_list+X: rounds, count (0 = 256), value;
; rounds 0 ends the list. Enter with the first value already in the latch.
; Between runs the first byte of the next one goes into the latch without
; waiting for V: it is stored 40 cycles after the last store of the run
; before, whose byte was taken 17-19 cycles after that store; the next
; byte-ready comes 43-45 cycles after it at density 3, later at the others.
wr_put: bvc wr_put              ; 2
        clv                     ; 2
        sta GCR                 ; 4
wr_count:
        dey                     ; 2
        bne wr_put              ; 3
        dec ZP0                 ; 5
        bne wr_put              ; 2
        inx                     ; 2
        inx                     ; 2
        inx                     ; 2
write_runs:
        lda run_list,x          ; 4
        beq @end                ; 2
        sta ZP0                 ; 3
        ldy run_list+1,x        ; 4
        lda run_list+2,x        ; 4
        clv                     ; 2
        sta GCR                 ; 4
        jmp wr_count            ; (not BVC: a byte-ready may come right now)
@end:   rts

.assert >wr_put = >(write_runs - 1), error, "run writer crosses a page"

; Last byte taken and out, then read mode; A = 0.
write_end:
        jsr wait_w
        jsr wait_w
read_mode:
        lda #$EE
        sta DCPCR
        lda #$00
        sta GCRDDR
        sta IEC
        rts

; Sync flag in A: $FB waits for a sync mark (the write then starts anyway).
write_sync:
        cmp #$FB
        bne @go
        jsr wait_sync
@go:    rts

; 4: leader length L, trailer delay D (0..5), sync flag; then data bytes up to
; a 0. (L+1) x 256 + 1 bytes of $FF, the data, $55, then 5 - D 2-cycle steps.
cmd_write_track:
        jsr recv
        tax
        inx
        stx run_leader          ; L+1 rounds of 256
        jsr recv
        cmp #6
        bcc @delay_ok
        lda #5                  ; more would branch past the steps
@delay_ok:
        sta trailer+1
        jsr recv
        jsr write_sync
        lda #$FF
        jsr stream_on
        ldx #run_leader-run_list
        jsr write_runs          ; one more $FF goes out before the data
        jsr wd_stream           ; A = 0 (end of the list): no escape byte
        lda #$55
        jsr put                 ; last data byte taken, $55 next
        jsr wait_w              ; $55 taken
trailer:
        bvc @steps              ; D, rewritten: skips D steps
@steps: nop
        nop
        nop
        nop
        nop
        jmp read_mode

; 11: sync flag; then data bytes up to a 0, 1 standing for $00, after one $55.
cmd_write_esc:
        jsr recv
        jsr write_sync
        lda #$55
        jsr stream_on
        lda #$01
        jsr wd_stream
        jmp write_end

; 12: 8,192 bytes of $55 and one sync of 5 $FF, then count the bytes from the
; end of the sync until it comes round again, from CAPACITY_FROM x $0101; a
; 16-bit wrap ends the count with 0 (no sync in 10,024 bytes, 1.3 revolutions
; at density 3). Low byte sent, high byte = result.
cmd_capacity:
        ldx #run_capacity-run_list
        jsr write_list
        ldx #CAPACITY_FROM
        stx ZP0
        stx ZP1
@poll:  lda DC                  ; (not BIT: that would overwrite V)
        bpl @done               ; sync again
        bvc @poll
        clv
        inc ZP0
        bne @poll
        inc ZP1
        bne @poll
@done:  lda ZP0
        jsr send
        lda ZP1
        rts

; 13: 512 x $55, 10 x $FF, 7,424 x $55: a track with one sync mark.
cmd_one_sync:
        ldx #run_one_sync-run_list
        bne write_list

; 17: 8,192 bytes of $00: no flux.
cmd_erase:
        ldx #run_erase-run_list

; Write mode, the runs at X, then out and read mode.
write_list:
        lda run_list+2,x        ; first value into the latch
        jsr write_on
        jsr write_runs
        jmp write_end

; Write-data stream, entered with DATA released since write mode began (the
; host has put the first byte) and Y = 0 (stream_on, or the end of a run):
; take a byte from the cable, toggle DATA (the host then puts the next one),
; write it when the latch is free. 0 ends; a byte equal to A on entry (1 for
; command 11; 0, that is none, for command 4) is written as $00. Unrolled for
; the two strobe levels: 23 and 26 cycles per byte (24 and 27 with the escape),
; under the 26-32 of a byte on the disk.
wd_stream:
        sta wd_esc0+1
        sta wd_esc1+1
        lda #$FF
        clv                     ; wait for a fresh byte-ready before the first
wd_even:
        ldx PAR                 ; 4
        beq wd_end              ; 2
wd_esc0:
        cpx #$00                ; 2   escape byte, rewritten
        bne @data               ; 3
        ldx #$00
@data:  sta IEC                 ; 4   taken: DATA pulled
@wait:  bvc @wait               ; 2
        clv                     ; 2
        stx GCR                 ; 4
        ldx PAR
        beq wd_end
wd_esc1:
        cpx #$00
        bne @data1
        ldx #$00
@data1: sty IEC                 ;     taken: DATA released
@wait1: bvc @wait1
        clv
        stx GCR
        bvc wd_even             ; 3
wd_end: rts

.assert >wd_even = >wd_end, error, "write-data loop crosses a page"

run_list:
run_capacity:
        .byte 32, 0, $55,  1, 5, $FF,  0
run_one_sync:
        .byte 2, 0, $55,  1, 10, $FF,  29, 0, $55,  0
run_erase:
        .byte 32, 0, $00,  0
run_leader:
        .byte 1, 0, $FF,  0             ; rounds = L+1, rewritten

.ifdef FASTPASS
; 18: the length of each following track stream: its pages, then the bytes
; of its first page (0 stands for 256 in both); 32 and 256 as uploaded.
cmd_stream_length:
        jsr recv
        sta pages+1
        jsr recv
        sta first+1
        lda #$00
        rts
.endif

.ifdef DOUBLESIDED
; 19: the head: $00 side 0, $04 side 1 (other bits are ignored). The host
; waits for the head to settle.
cmd_side:
        jsr recv
select_side:
        and #$04
        sta ZP0
        lda SIDE
        and #$FB
        ora ZP0
        sta SIDE
        lda SIDEDDR
        ora #$04                ; the line driven from now on
        sta SIDEDDR
        lda #$00
        rts

; 2 of this build: side 0, then the hand-back.
cmd_reset_side0:
        lda #$00
        jsr select_side
        jmp cmd_reset
.endif

code_end:
.assert code_end <= DISPATCH_AT, error, "code runs into the dispatch table"

; ---------------------------------------------------------------------------
.segment "DISPATCH"
dispatch:
        .word cmd_step-1            ; 0
        .word cmd_control-1         ; 1
.ifdef DOUBLESIDED
        .word cmd_reset_side0-1     ; 2
.else
        .word cmd_reset-1           ; 2
.endif
        .word cmd_read-1            ; 3
        .word cmd_write_track-1     ; 4
        .word cmd_density-1         ; 5
        .word cmd_check_sync-1      ; 6
        .word cmd_stats-1           ; 7
        .word cmd_read_nosync-1     ; 8
        .word cmd_get_control-1     ; 9
        .word cmd_test_port-1       ; 10
        .word cmd_write_esc-1       ; 11
        .word cmd_capacity-1        ; 12
        .word cmd_one_sync-1        ; 13
        .word cmd_byte_before_sync-1 ; 14
        .word cmd_read_mark-1       ; 15
        .word cmd_dump-1            ; 16
        .word cmd_erase-1           ; 17
.ifdef FASTPASS
        .word cmd_stream_length-1    ; 18
.endif
.ifdef DOUBLESIDED
        .word cmd_side-1            ; 19
.endif
.assert dispatch = DISPATCH_AT, error, "dispatch table moved"

.segment "PREAMBLE"
preamble:                           ; 00 55 AA FF, matched from the end
        .byte $FF, $AA, $55, $00
.assert preamble = DISPATCH_AT + 2 * COMMANDS, error, "preamble moved"

.ifndef FASTPASS
.segment "TAIL"
        .byte $00, $00, $00, $00
.endif
