# Master boot record code of Duplora: finds the active partition of the table
# behind it, loads that partition's first sector to 0000:7C00 and jumps to it
# with DL the boot drive and DS:SI the partition's table entry, as boot
# sectors expect. Reads by LBA when the BIOS has the disk extensions, else by
# the entry's CHS values. Fits the 440 bytes in front of the disk signature.
#
# Assembled with `as --32` and cut out with `objcopy -O binary`; there is no
# link step, so every absolute address is written as an offset from _start
# plus the address the code runs at after it has moved itself.

        .code16
        .text
        .globl _start

        .set BASE, 0x0600               # where the code moves itself to
        .set LOAD, 0x7C00               # where the BIOS put it, and where the boot sector goes
        .set TABLE, BASE + 0x1BE        # the partition table of the moved copy
        .set RETRIES, 3

_start:
        cli
        xorw    %ax, %ax
        movw    %ax, %ss
        movw    $LOAD, %sp
        movw    %ax, %ds
        movw    %ax, %es
        sti
        cld
        # make room at 7C00 for the partition's boot sector
        movw    $LOAD, %si
        movw    $BASE, %di
        movw    $256, %cx
        rep movsw
        ljmp    $0, $(BASE + (moved - _start))

moved:
        movb    %dl, BASE + (drive - _start)

        # one entry with the boot flag 0x80; every other flag must be 0
        movw    $TABLE, %si
        movw    $4, %cx
        xorw    %bp, %bp
scan:
        movb    (%si), %al
        cmpb    $0x80, %al
        jne     notactive
        testw   %bp, %bp
        jnz     badtable                # two active entries
        movw    %si, %bp
        jmp     nextentry
notactive:
        testb   %al, %al
        jnz     badtable
nextentry:
        addw    $16, %si
        loop    scan
        testw   %bp, %bp
        jnz     readsector
        movw    $(BASE + (msg_noactive - _start)), %si
        jmp     fail

badtable:
        movw    $(BASE + (msg_table - _start)), %si
        jmp     fail

readsector:
        movw    $RETRIES, %di
retry:
        # disk extensions present: read by LBA
        movb    $0x41, %ah
        movw    $0x55AA, %bx
        movb    BASE + (drive - _start), %dl
        int     $0x13
        jc      bychs
        cmpw    $0xAA55, %bx
        jne     bychs
        testb   $1, %cl
        jz      bychs
        movl    8(%bp), %eax
        movl    %eax, BASE + (dap_lba - _start)
        movw    $(BASE + (dap - _start)), %si
        movb    $0x42, %ah
        movb    BASE + (drive - _start), %dl
        int     $0x13
        jnc     loaded
        jmp     again
bychs:
        movw    $0x0201, %ax
        movw    $LOAD, %bx
        movb    1(%bp), %dh
        movw    2(%bp), %cx
        movb    BASE + (drive - _start), %dl
        int     $0x13
        jnc     loaded
again:
        xorw    %ax, %ax                # reset the disk and try again
        movb    BASE + (drive - _start), %dl
        int     $0x13
        decw    %di
        jnz     retry
        movw    $(BASE + (msg_read - _start)), %si
        jmp     fail

loaded:
        cmpw    $0xAA55, LOAD + 510
        jne     nosignature
        movw    %bp, %si
        movb    BASE + (drive - _start), %dl
        ljmp    $0, $LOAD

nosignature:
        movw    $(BASE + (msg_system - _start)), %si

# prints the text at DS:SI and stops
fail:
        lodsb
        testb   %al, %al
        jz      halt
        movb    $0x0E, %ah
        movw    $0x0007, %bx
        int     $0x10
        jmp     fail
halt:
        cli
        hlt
        jmp     halt

drive:  .byte   0x80
        .balign 4
dap:    .byte   0x10, 0                 # size, reserved
        .word   1                       # one sector
        .word   LOAD, 0                 # to 0000:7C00
dap_lba:
        .long   0, 0

msg_noactive:   .asciz "No active partition"
msg_table:      .asciz "Invalid partition table"
msg_read:       .asciz "Error loading boot sector"
msg_system:     .asciz "Missing boot sector"

        # the assembler refuses to move backwards: the code fits in 440 bytes
        .org    _start + 440
