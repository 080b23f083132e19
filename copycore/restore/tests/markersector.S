# A partition boot sector for the boot test: it reports on the first serial
# port that it was started, with the drive number in DL and the boot flag of
# the table entry at DS:SI, then stops the machine by a triple fault.
        .code16
        .text
        .globl _start
_start:
        cli
        movb    (%si), %bh              # boot flag of the entry handed over
        movb    %dl, %bl
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    $0x3F8, %dx
        movw    $(0x7C00 + (marker - _start)), %si
        call    put
        movb    %bl, %al
        call    hex
        movb    $' ', %al
        outb    %al, %dx
        movb    %bh, %al
        call    hex
        movb    $'\n', %al
        outb    %al, %dx
        lidt    0x7C00 + (noidt - _start)
        int     $3                      # no interrupt table: the machine resets, and -no-reboot ends it
put:
        lodsb
        testb   %al, %al
        jz      1f
        outb    %al, %dx
        jmp     put
1:      ret
hex:
        movb    %al, %ah
        shrb    $4, %al
        call    digit
        movb    %ah, %al
        andb    $15, %al
digit:
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     2f
        addb    $7, %al
2:      outb    %al, %dx
        ret
noidt:  .word   0
        .long   0
marker: .asciz  "PARTITION-BOOT-SECTOR-REACHED "
        .org    _start + 510
        .byte   0x55, 0xAA
