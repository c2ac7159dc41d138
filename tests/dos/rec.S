# REC.COM, the program the test schedules start: it appends one line to
# RUNS.LOG in the current directory, its own path as DOS gives it, a bar,
# and its command tail byte for byte ("C:\REC.COM| /F"), and ends with
# status 0; started under a name that begins with FAIL, with status 1.
        .code16
        .text
        .globl _start
_start: cld
        movw 0x2C, %ax                  # the environment; the path follows
        movw %ax, %es                   # its double zero and a count word
        xorw %di, %di
1:      cmpw $0, %es:(%di)
        je 2f
        incw %di
        jmp 1b
2:      addw $4, %di
        movw %di, path
        movw %di, base
        movw %di, %si
3:      movb %es:(%si), %al             # its length, and where its name begins
        testb %al, %al
        jz 4f
        incw %si
        cmpb $'\\', %al
        jne 3b
        movw %si, base
        jmp 3b
4:      subw %di, %si
        movw %si, pathlen
        movw $log, %dx
        movw $0x3D01, %ax
        int $0x21
        jnc 5f
        xorw %cx, %cx
        movb $0x3C, %ah
        int $0x21
        jc fail
5:      movw %ax, %bx
        movw $0x4202, %ax
        xorw %cx, %cx
        xorw %dx, %dx
        int $0x21
        pushw %ds
        pushw %es
        popw %ds
        movw %cs:path, %dx
        movw %cs:pathlen, %cx
        movb $0x40, %ah
        int $0x21
        popw %ds
        movw $bar, %dx
        movw $1, %cx
        movb $0x40, %ah
        int $0x21
        movw $0x81, %dx
        movb 0x80, %cl
        xorb %ch, %ch
        movb $0x40, %ah
        int $0x21
        movw $crlf, %dx
        movw $2, %cx
        movb $0x40, %ah
        int $0x21
        movb $0x3E, %ah
        int $0x21
        movw base, %si                  # FAIL*: status 1
        movw $0x4C00, %ax
        cmpl $0x4C494146, %es:(%si)
        jne 6f
        movb $1, %al
6:      int $0x21
fail:   movw $0x4C02, %ax
        int $0x21

log:    .asciz "RUNS.LOG"
bar:    .ascii "|"
crlf:   .ascii "\r\n"
path:   .word 0
pathlen: .word 0
base:   .word 0
