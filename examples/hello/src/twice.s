; unsigned char __fastcall__ twice(unsigned char x): the argument comes in A,
; the result goes back in A with X as its (zero) high byte.
        .export _twice
_twice: asl a
        ldx #0
        rts
