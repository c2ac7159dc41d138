# KT.COM, the harness's own DOS tool.
#   KT /K FILE   loads the keys of FILE (installing itself resident the first
#                time): its first word is a count T, the next T words go into
#                the BIOS keyboard buffer at once (type-ahead), and every word
#                after them is one key (scan code << 8 | character) handed
#                over when a program waits for a key and the buffer is empty.
#                Before each key it saves the text screen and the cursor.
#                When the keys run out, the next wait gets Ctrl-C, every later one n.
#   KT /D FILE   writes what the resident copy saw since the last /K: seven
#                words (screens saved, keys handed over, waits past the last
#                key; times the speaker was switched on, timer ticks it was
#                on, the highest count and the status of PIT channel 2 then),
#                then each saved screen as 4000 bytes of character and
#                attribute, the cursor (column, row), the call that waited
#                (AH, interrupt; 0800h: the speaker was switched on) and the
#                key handed over.
#   KT /S FILE   writes the current text screen and the cursor (4002 bytes).
#   KT /A DATE   sets DOS's date to DATE, YYYYMMDD.
# A wait is a read of int 16h (AH 00h, 10h) with the buffer empty, or the
# second test in a row (int 16h AH 01h, 11h; int 21h AH 0Bh, 06h with DL
# FFh) that finds it empty: a single test is how a program throws away
# type-ahead, and must not get a key.
        .code16
        .text
        .globl _start
_start: jmp install

        .set MAXKEYS, 128
        .set MAXSNAPS, 32
        .set SNAPPARAS, 251             # 4016 bytes: 4008 used
old16:  .long 0
old21:  .long 0
old08:  .long 0
counts:                                 # the header /D writes
nsnaps: .word 0
given:  .word 0
exhaust: .word 0
tones:  .word 0                         # times the speaker was found switched on
tone_ticks: .word 0                     # timer ticks it was found on
tone_max: .word 0                       # the highest count PIT channel 2 gave then
tone_status: .word 0                    # channel 2's read-back status then
        .set COUNTS, . - counts
tone_on: .word 0                        # cleared by /K too
nkeys:  .word 0
polls:  .word 0
snapseg: .word 0
trig:   .word 0
curkey: .word 0
keys:   .fill MAXKEYS*2, 1, 0

# A wait on interrupt NUMBER (AH the call): the key is handed over.
        .macro GIVE number
        movb %ah, %cs:trig
        movb $\number, %cs:trig+1
        call give
        .endm

# A test of the buffer on interrupt NUMBER: the second in a row that finds
# it empty is a wait, and gets a key; one that finds a key starts the count
# again. Then on to the handler the interrupt had, at OLD.
        .macro POLL number, old
        call empty
        jnz 2f
        incw %cs:polls
        cmpw $2, %cs:polls
        jb 1f
        GIVE \number
2:      movw $0, %cs:polls
1:      ljmpw *%cs:\old
        .endm

hook16:
        cmpb $0xE7, %ah
        je query
        cmpb $0x00, %ah
        je wait16
        cmpb $0x10, %ah
        je wait16
        cmpb $0x01, %ah
        je poll16
        cmpb $0x11, %ah
        je poll16
        ljmpw *%cs:old16
query:  movw %cs, %ax
        movw %ax, %es
        movw $0x4B54, %ax
        iretw
wait16: call empty
        jnz 1f
        GIVE 0x16
1:      movw $0, %cs:polls
        ljmpw *%cs:old16
poll16: POLL 0x16, old16

hook21:
        cmpb $0x0B, %ah
        je poll21
        cmpb $0x06, %ah
        jne 1f
        cmpb $0xFF, %dl
        jne 1f
poll21: POLL 0x21, old21

# The timer tick: while the speaker is on (port 61h bits 0 and 1), count
# the ticks; when it has just been switched on, read channel 2's count
# many times (its highest is the divisor, so the tone's frequency) and its
# status, and save the screen (the call recorded as 0800h).
hook08:
        pushw %ax
        inb $0x61, %al
        andb $3, %al
        cmpb $3, %al
        je 1f
        movw $0, %cs:tone_on
        popw %ax
        ljmpw *%cs:old08
1:      incw %cs:tone_ticks
        cmpw $0, %cs:tone_on
        jne 3f
        movw $1, %cs:tone_on
        incw %cs:tones
        pushw %bx
        pushw %cx
        movw $4000, %cx
2:      movb $0x80, %al
        outb %al, $0x43
        inb $0x42, %al
        movb %al, %bl
        inb $0x42, %al
        movb %al, %bh
        cmpw %cs:tone_max, %bx
        jbe 4f
        movw %bx, %cs:tone_max
4:      loop 2b
        movb $0xE8, %al
        outb %al, $0x43
        inb $0x42, %al
        movb %al, %cs:tone_status
        popw %cx
        popw %bx
        movw $0x0800, %cs:trig
        movw $0, %cs:curkey
        call snapshot
3:      popw %ax
        ljmpw *%cs:old08

# ZF set when the BIOS keyboard buffer is empty.
empty:  pushw %ds
        pushw %ax
        movw $0x40, %ax
        movw %ax, %ds
        movw 0x1A, %ax
        cmpw 0x1C, %ax
        popw %ax
        popw %ds
        ret

# Saves the screen and puts the next key into the BIOS buffer; past the
# last key, Ctrl-C once, then n.
give:   pushw %ax
        pushw %bx
        movw %cs:given, %bx
        cmpw %cs:nkeys, %bx
        jb 1f
        movw $0x316E, %ax
        cmpw $0, %cs:exhaust
        jne 5f
        movw $0x2E03, %ax
5:      movw %ax, %cs:curkey
        incw %cs:exhaust
        jmp 2f
1:      shlw $1, %bx
        movw %cs:keys(%bx), %ax
        movw %ax, %cs:curkey
        incw %cs:given
2:      inb $0x61, %al                  # a key wait ends a tone for the count
        andb $3, %al
        cmpb $3, %al
        je 6f
        movw $0, %cs:tone_on
6:      call snapshot
        pushw %ds
        pushw %es
        pushw %cs
        popw %ds
        call stuff
        popw %es
        popw %ds
        popw %bx
        popw %ax
        ret

# Saves the screen, the cursor, trig and curkey, while there is room.
snapshot:
        pushaw
        pushw %ds
        pushw %es
        cld
        movw %cs, %ax
        movw %ax, %ds
        movw nsnaps, %ax
        cmpw $MAXSNAPS, %ax
        jae 3f
        movw $SNAPPARAS, %cx
        mulw %cx
        addw snapseg, %ax
        movw %ax, %es
        xorw %di, %di
        pushw %ds
        movw $0xB800, %ax
        movw %ax, %ds
        xorw %si, %si
        movw $2000, %cx
        rep movsw
        movw $0x40, %ax
        movw %ax, %ds
        movw 0x50, %ax
        stosw
        popw %ds
        movw trig, %ax
        stosw
        movw curkey, %ax
        stosw
        incw nsnaps
3:      popw %es
        popw %ds
        popaw
        ret

# Puts the key curkey (in the segment DS) at the tail of the BIOS buffer;
# the key 0 is Ctrl-Break, which also sets the BIOS's break flag.
stuff:  movw $0x40, %ax
        movw %ax, %es
        movw %es:0x1C, %bx
        movw curkey, %ax
        testw %ax, %ax
        jnz 2f
        orb $0x80, %es:0x71
2:
        movw %ax, %es:(%bx)
        addw $2, %bx
        cmpw %es:0x82, %bx
        jb 1f
        movw %es:0x80, %bx
1:      movw %bx, %es:0x1C
        ret
resident_end:

# ---- the transient part ----
install:
        cld
        movw $0x81, %si
1:      lodsb
        cmpb $' ', %al
        je 1b
        cmpb $'/', %al
        jne usage
        lodsb
        andb $0xDF, %al
        movb %al, %bl                   # the command letter
2:      lodsb
        cmpb $' ', %al
        je 2b
        cmpb $0x0D, %al
        je usage
        leaw -1(%si), %dx               # the file name
3:      lodsb
        cmpb $' ', %al
        je 4f
        cmpb $0x0D, %al
        jne 3b
4:      movb $0, -1(%si)
        cmpb $'K', %bl
        je cmd_keys
        cmpb $'D', %bl
        je cmd_dump
        cmpb $'S', %bl
        je cmd_screen
        cmpb $'A', %bl
        je cmd_date
usage:  movw $msg_usage, %dx
fail:   movw %dx, %si                   # a message: its length, then its text
        movb (%si), %cl
        xorb %ch, %ch
        incw %dx
        movw $2, %bx
        movb $0x40, %ah
        int $0x21
        movw $0x4C02, %ax
        int $0x21

cmd_keys:
        movw $0x3D00, %ax               # read the key file into buf
        int $0x21
        jc nofile
        movw %ax, %bx
        movw $buf, %dx
        movw $(MAXKEYS*2+2+64), %cx
        movb $0x3F, %ah
        int $0x21
        jc nofile
        shrw $1, %ax
        movw %ax, %bp                   # words read
        movb $0x3E, %ah
        int $0x21
        movb $0xE7, %ah                 # ES = the resident copy, if there is one
        int $0x16
        cmpw $0x4B54, %ax
        je 5f
        pushw %cs
        popw %es
5:      movw $buf, %si                  # type-ahead first
        lodsw
        movw %ax, %dx
        decw %bp
6:      testw %dx, %dx
        jz 7f
        testw %bp, %bp
        jz 7f
        lodsw
        movw %ax, %cx
        movb $0x05, %ah
        int $0x16
        decw %dx
        decw %bp
        jmp 6b
7:      cmpw $MAXKEYS, %bp
        jbe 8f
        movw $MAXKEYS, %bp
8:      movw %bp, %cx
        movw %bp, %es:nkeys
        movw $keys, %di
        rep movsw
        xorw %ax, %ax
        movw $counts, %di
        movw $(COUNTS / 2 + 1), %cx
        rep stosw
        movw %ax, %es:polls
        movw %es, %ax
        movw %cs, %bx
        cmpw %ax, %bx
        je 9f
        movw $0x4C00, %ax               # loaded into the resident copy
        int $0x21
9:      movw %cs, %ax                   # install: snapshots after the code
        addw $((resident_end - _start + 0x100 + 15) / 16), %ax
        movw %ax, snapseg
        movw $0x3516, %ax
        int $0x21
        movw %bx, old16
        movw %es, old16+2
        movw $0x3521, %ax
        int $0x21
        movw %bx, old21
        movw %es, old21+2
        movw $hook16, %dx
        movw $0x2516, %ax
        int $0x21
        movw $hook21, %dx
        movw $0x2521, %ax
        int $0x21
        movw $0x3508, %ax
        int $0x21
        movw %bx, old08
        movw %es, old08+2
        movw $hook08, %dx
        movw $0x2508, %ax
        int $0x21
        movw $((resident_end - _start + 0x100 + 15) / 16 + MAXSNAPS * SNAPPARAS), %dx
        movw $0x3100, %ax
        int $0x21

nofile: movw $msg_nofile, %dx
        jmp fail

cmd_dump:
        movb $0xE7, %ah
        int $0x16
        cmpw $0x4B54, %ax
        jne noinst
        call create                     # BX = the new file
        pushw %es
        popw %ds
        movw $counts, %dx
        movw $COUNTS, %cx
        call write
        movw nsnaps, %bp
        movw snapseg, %ax
1:      testw %bp, %bp
        jz 2f
        movw %ax, %ds
        xorw %dx, %dx
        movw $4006, %cx
        call write
        movw %ds, %ax
        addw $SNAPPARAS, %ax
        decw %bp
        jmp 1b
2:      jmp close

cmd_screen:
        call create
        movw $0x40, %ax
        movw %ax, %ds
        movw 0x50, %ax
        movw %ax, %cs:cursor
        movw $0xB800, %ax
        movw %ax, %ds
        xorw %dx, %dx
        movw $4000, %cx
        call write
        pushw %cs
        popw %ds
        movw $cursor, %dx
        movw $2, %cx
        call write
close:  movb $0x3E, %ah
        int $0x21
        movw $0x4C00, %ax
        int $0x21

cmd_date:
        movw %dx, %si
        movw $4, %cx
        call digits
        pushw %ax
        movw $2, %cx
        call digits
        movb %al, %dh
        movw $2, %cx
        call digits
        movb %al, %dl
        popw %cx
        movb $0x2B, %ah
        int $0x21
        testb %al, %al
        jnz nodate
        movw $0x4C00, %ax
        int $0x21
nodate: movw $msg_nodate, %dx
        jmp fail

# AX = the number of the CX decimal digits at SI (SI moves past them).
digits: xorw %ax, %ax
        xorw %bx, %bx
1:      imulw $10, %ax, %ax
        movb (%si), %bl
        incw %si
        subb $'0', %bl
        addw %bx, %ax
        loop 1b
        ret

noinst: movw $msg_noinst, %dx
        jmp fail

create: xorw %cx, %cx                   # DS:DX names the file
        movb $0x3C, %ah
        int $0x21
        jc nocreate
        movw %ax, %bx
        ret
write:  movb $0x40, %ah                 # CX bytes from DS:DX to BX
        int $0x21
        jc nowrite
        cmpw %ax, %cx
        jne nowrite
        ret
nocreate:
nowrite:
        pushw %cs
        popw %ds
        movw $msg_write, %dx
        jmp fail

cursor: .word 0
        .macro message name, text
\name: .byte 2f - 1f
1:      .ascii "\text"
2:
        .endm
        message msg_usage, "KT: usage: KT /K|/D|/S FILE\r\n"
        message msg_nofile, "KT: cannot read the key file\r\n"
        message msg_noinst, "KT: the key feeder is not resident\r\n"
        message msg_write, "KT: cannot write the file\r\n"
        message msg_nodate, "KT: DOS refused the date\r\n"
buf:
