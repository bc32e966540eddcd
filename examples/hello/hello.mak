; hello: a small program for the 6502 simulator (run it with: sim65 hello.prg)
; A comment after an entry would leave blanks at the end of the entry, so
; comments stand on lines of their own, except after options.

[GlobalCompile]
-o -dversion=3          ; optimise, and define VERSION as 3

[Compile]
; letters are lowered: this is src/main.c
src/Main.c
src/greet.c

[GlobalAssemble]
-g                      ; debug information

[Assemble]
src/twice.s

[Link]
src/main.o src/greet.o
src/twice.o

[LinkLibraries]
; the C runtime of the simulator target
sim6502.lib

[GlobalLink]
-m                      ; also write hello.prg.map

[Output]
hello.prg
