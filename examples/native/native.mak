; native: a small program for the machine txmake runs on, built with the
; host toolchain (its folder first on PATH: txmake-toolchain host), then run as ./stats
; Comments stand on lines of their own, except after options.

[GlobalCompile]
-o -iinclude -dversion=2 -dgreeting=^hello    ; ^h gives H: GREETING is Hello

[Compile]
src/main.c
src/stats.c
src/table.c

[GlobalAssemble]
-g -iinclude            ; the assembler source #includes native.h

[Assemble]
src/sum_pair.s

[Link]
src/main.o src/stats.o
src/table.o src/sum_pair.o

[LinkLibraries]
; sqrt comes from the maths library: -lm
m

[GlobalLink]
-m                      ; also write stats.map

[Output]
stats
